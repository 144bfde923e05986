#include "tests/common/test-env.h"

#include <fcntl.h>
#include <grp.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include <glib.h>

namespace morvek::test {

namespace {
std::string g_home;
}

void set_up_home() {
  char templ[] = "/tmp/morvek-test-XXXXXX";
  // The unprivileged child cannot remove its home; its parent made it and removes it.
  const char *given = getenv("MORVEK_TEST_HOME");
  if (given != nullptr && strlen(given) < sizeof templ) {
    strcpy(templ, given);
  } else if (!mkdtemp(templ)) {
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

// A forked copy of a threaded test process may hang on a lock another thread held at the fork,
// so the unprivileged run re-executes the test binary on the same test instead (as GLib's
// g_test_trap_subprocess does). The child runs the test again from its start, as root, in a
// fresh home; at the same call it drops to the unprivileged user, runs the body and exits with
// its verdict. Earlier calls of the test were run by the parent and are passed over.
bool run_as_nobody(const std::function<void()> &body) {
  static std::map<std::string, int> calls;
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
  const int call = ++calls[test];

  if (const char *wanted = getenv("MORVEK_TEST_NOBODY_CALL")) {
    if (call < atoi(wanted)) return true;
    fflush(stdout);
    fflush(stderr);
    if (setgroups(0, nullptr) != 0 || setgid(kNobodyId) != 0 || setuid(kNobodyId) != 0) _exit(3);
    body();
    const bool failed = ::testing::Test::HasFailure();
    fflush(stdout);
    fflush(stderr);
    _exit(failed ? 1 : 0);
  }

  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0 || test.empty()) {
    ADD_FAILURE() << "run_as_nobody: cannot re-execute the test";
    return false;
  }
  self[n] = '\0';
  fflush(stdout);
  fflush(stderr);
  const std::string filter = "--gtest_filter=" + test;
  char child_home[] = "/tmp/morvek-test-XXXXXX";
  if (!mkdtemp(child_home)) {
    ADD_FAILURE() << "run_as_nobody: mkdtemp: " << std::strerror(errno);
    return false;
  }
  // Everything the child needs is built before the fork: after it, only exec may run.
  gchar **envp = g_get_environ();
  envp = g_environ_setenv(envp, "MORVEK_TEST_HOME", child_home, TRUE);
  envp = g_environ_setenv(envp, "MORVEK_TEST_CHILD", "1", TRUE);
  envp = g_environ_setenv(envp, "MORVEK_TEST_NOBODY_CALL", std::to_string(call).c_str(), TRUE);
  // The child shares this process's X server rather than starting one of its own.
  envp = g_environ_setenv(envp, "MORVEK_TEST_OWN_DISPLAY", "0", TRUE);
  char *const argv[] = {self, const_cast<char *>(filter.c_str()), nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    execve(self, argv, envp);
    _exit(127);
  }
  g_strfreev(envp);
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  remove_tree(child_home);
  return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string asan_options_without_leak_check() {
  const char *current = getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (current ? current : "") + ":detect_leaks=0";
}

bool in_malloc_slice_child() {
  if (getenv("MORVEK_SLICE_CHILD") != nullptr) return true;
  const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  EXPECT_GT(n, 0);
  if (n <= 0 || test == nullptr) return false;
  self[n] = '\0';
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  CommandResult child = run_command({self, "--gtest_filter=" + name},
                                    {"MORVEK_SLICE_CHILD=1", "G_SLICE=always-malloc", "MORVEK_TEST_CHILD=1",
                                     "MORVEK_TEST_OWN_DISPLAY=0", asan_options_without_leak_check()});
  EXPECT_EQ(child.status, 0) << child.out << child.err;
  return false;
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

gint64 process_cpu_time_us() {
  struct timespec ts {};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return gint64(ts.tv_sec) * G_USEC_PER_SEC + ts.tv_nsec / 1000;
}

long inotify_queue_limit() {
  gchar *text = nullptr;
  if (!g_file_get_contents("/proc/sys/fs/inotify/max_queued_events", &text, nullptr, nullptr)) return 0;
  const long limit = strtol(text, nullptr, 10);
  g_free(text);
  return std::max(limit, 0L);
}

}  // namespace morvek::test
