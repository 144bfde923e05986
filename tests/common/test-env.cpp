#include "tests/common/test-env.h"

#include <fcntl.h>
#include <grp.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <glib.h>

namespace morvek::test {

namespace {
std::string g_home;
}

void set_up_home() {
  char templ[] = "/tmp/morvek-test-XXXXXX";
  if (!mkdtemp(templ)) {
    perror("mkdtemp");
    std::exit(2);
  }
  g_home = templ;
  // The folder must be reachable by the unprivileged helper, which runs with the same HOME.
  chmod(templ, 0755);
  const std::pair<const char *, const char *> dirs[] = {
      {"XDG_DATA_HOME", "/.local/share"},
      {"XDG_CONFIG_HOME", "/.config"},
      {"XDG_CACHE_HOME", "/.cache"},
      {"XDG_RUNTIME_DIR", "/.run"},
  };
  setenv("HOME", templ, 1);
  for (auto [var, sub] : dirs) {
    std::string p = g_home + sub;
    g_mkdir_with_parents(p.c_str(), 0700);
    setenv(var, p.c_str(), 1);
  }
  setenv("TMPDIR", templ, 1);
  unsetenv("QUEMBRIT_PREFIX");
}

void tear_down_home() {
  if (!g_home.empty()) remove_tree(g_home);
}

const std::string &home() { return g_home; }

TempDir::TempDir() {
  std::string templ = g_home + "/tmp-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  path_ = buf.data();
  chmod(path_.c_str(), 0777);
}

TempDir::~TempDir() { remove_tree(path_); }

void remove_tree(const std::string &path) {
  if (path.empty()) return;
  nftw(
      path.c_str(),
      [](const char *p, const struct stat *, int flag, struct FTW *) {
        if (flag == FTW_DP)
          rmdir(p);
        else
          unlink(p);
        return 0;
      },
      32, FTW_DEPTH | FTW_PHYS);
}

void write_file(const std::string &path, const std::string &contents) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(f.good()) << "cannot write " << path;
  f << contents;
}

std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool run_as_nobody(const std::function<void()> &body) {
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobodyId) != 0 || setuid(kNobodyId) != 0) _exit(3);
    body();
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

CommandResult run_command(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                          const std::string &cwd) {
  CommandResult result;
  std::vector<char *> args;
  for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);

  gchar **envp = g_get_environ();
  for (auto &e : env) {
    auto eq = e.find('=');
    if (eq == std::string::npos)
      envp = g_environ_unsetenv(envp, e.c_str());
    else
      envp = g_environ_setenv(envp, e.substr(0, eq).c_str(), e.c_str() + eq + 1, TRUE);
  }
  gchar *out = nullptr, *err = nullptr;
  gint wait_status = 0;
  GError *error = nullptr;
  gboolean ok = g_spawn_sync(cwd.empty() ? nullptr : cwd.c_str(), args.data(), envp,
                             GSpawnFlags(G_SPAWN_SEARCH_PATH), nullptr, nullptr, &out, &err, &wait_status, &error);
  g_strfreev(envp);
  if (!ok) {
    ADD_FAILURE() << "spawn " << argv[0] << ": " << error->message;
    g_error_free(error);
    return result;
  }
  result.out = out ? out : "";
  result.err = err ? err : "";
  g_free(out);
  g_free(err);
  if (WIFEXITED(wait_status))
    result.status = WEXITSTATUS(wait_status);
  else if (WIFSIGNALED(wait_status))
    result.signal = WTERMSIG(wait_status);
  return result;
}

bool have_display() {
  const char *d = g_getenv("DISPLAY");
  return d && *d;
}

}  // namespace morvek::test
