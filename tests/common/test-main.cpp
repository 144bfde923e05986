// The main of every test executable: a fresh HOME and XDG folders for the process, set before any
// library code can read the environment, and removed when the tests end. With
// MORVEK_TEST_OWN_DISPLAY set (ctest sets it), the process also gets an X server of its own, so
// that tests running side by side never take each other's keyboard focus or selections.
//
// The libraries keep process-wide singletons (preferences, monitor, MIME database, icon factories)
// for the life of the process, as the program does. So that a binary passes when it runs whole, in
// any order, each test runs in a re-executed child of its own (as GLib's g_test_trap_subprocess
// does), with a fresh home: the parent only selects, orders and reports. A run that selects one
// test, `--gtest_list_tests`, and the children themselves run in-process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <glib.h>

namespace morvek::test {
void set_up_home();
void tear_down_home();
}  // namespace morvek::test

namespace {

pid_t g_xserver = -1;

// A server that has just come up does not always act on SIGTERM; it gets a few seconds, then
// SIGKILL, so that no test process waits for it for ever.
void stop_server(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

void stop_display() {
  if (g_xserver > 0) {
    stop_server(g_xserver);
    g_xserver = -1;
  }
}

// Starts Xvfb on a free display number (it reports the number through -displayfd once it
// accepts connections) and points DISPLAY at it; on any failure the inherited DISPLAY stays.
void start_display() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  if (pid == 0) {
    // The server must not outlive a test process that crashes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int fd = dup(fds[1]);  // without close-on-exec
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::string fd_text = std::to_string(fd);
    // -noreset: a server that resets when its last client leaves refuses whoever connects then,
    // as a program a test starts between two xdotool calls.
    execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0",
           "1280x1024x24", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  struct pollfd p = {fds[0], POLLIN, 0};
  char c;
  while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    stop_server(pid);
    return;
  }
  g_xserver = pid;
  setenv("DISPLAY", (":" + number).c_str(), 1);
  unsetenv("XAUTHORITY");
}

// gtest's filter syntax: positive patterns, then '-' and negative ones, each ':'-separated, with
// '*' and '?' as the only wild cards.
bool filter_matches(const std::string &filter, const std::string &name) {
  const auto dash = filter.find('-');
  const std::string positive = dash == std::string::npos ? filter : filter.substr(0, dash);
  const std::string negative = dash == std::string::npos ? std::string() : filter.substr(dash + 1);
  auto any = [&](const std::string &patterns) {
    gchar **list = g_strsplit(patterns.c_str(), ":", -1);
    bool hit = false;
    for (gchar **p = list; *p != nullptr && !hit; ++p) hit = **p != '\0' && g_pattern_match_simple(*p, name.c_str());
    g_strfreev(list);
    return hit;
  };
  return (positive.empty() || any(positive)) && !any(negative);
}

struct Child {
  std::string name;
  pid_t pid = -1;
  int out = -1;
  std::string output;
  gint64 started = 0;
};

// As ctest's per-test limit: a test that hangs is killed and counted as failed.
constexpr gint64 kChildLimitUs = 300 * G_USEC_PER_SEC;

// Runs every selected test in a child of its own, up to `jobs` at a time; a child that runs beside
// others gets an X server of its own, so that none takes another's focus.
int run_children(const std::string &self, const std::vector<std::string> &tests, const std::vector<std::string> &extra,
                 unsigned jobs) {
  std::vector<std::string> failed;
  std::vector<Child> running;
  size_t next = 0;
  auto start = [&](const std::string &name) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      setenv("MORVEK_TEST_CHILD", "1", 1);
      if (jobs > 1) setenv("MORVEK_TEST_OWN_DISPLAY", "1", 1);
      std::vector<std::string> args = {self, "--gtest_filter=" + name};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char *> argv;
      for (auto &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(self.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    running.push_back({name, pid, fds[0], {}, g_get_monotonic_time()});
    return true;
  };
  while (next < tests.size() || !running.empty()) {
    while (next < tests.size() && running.size() < jobs) {
      if (!start(tests[next])) failed.push_back(tests[next]);
      ++next;
    }
    // Drain every child's output, then reap those that closed it.
    std::vector<struct pollfd> fds;
    for (auto &c : running) fds.push_back({c.out, POLLIN, 0});
    if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
    for (auto &c : running) {
      if (c.pid > 0 && g_get_monotonic_time() - c.started > kChildLimitUs) {
        c.output += "[  TIMEOUT ] " + c.name + " killed after 300 s\n";
        kill(c.pid, SIGKILL);
        c.started = G_MAXINT64 / 2;
      }
    }
    for (size_t i = 0; i < running.size();) {
      Child &c = running[i];
      bool closed = false;
      if (fds[i].revents & (POLLIN | POLLHUP)) {
        char buf[4096];
        ssize_t n = read(c.out, buf, sizeof buf);
        if (n > 0)
          c.output.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
          closed = true;
      }
      if (!closed) {
        ++i;
        continue;
      }
      close(c.out);
      int status = 0;
      while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
      }
      // A child whose filter matched nothing would pass without having run the test.
      const bool ran = c.output.find("[==========] 1 test from 1 test suite ran.") != std::string::npos;
      const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && ran;
      if (!ok) failed.push_back(c.name);
      fwrite(c.output.data(), 1, c.output.size(), stdout);
      if (!ok && WIFSIGNALED(status)) printf("[  CRASHED ] %s (signal %d)\n", c.name.c_str(), WTERMSIG(status));
      fflush(stdout);
      running.erase(running.begin() + static_cast<long>(i));
      fds.erase(fds.begin() + static_cast<long>(i));
    }
  }
  printf("[==========] %zu tests ran, each in a process of its own.\n", tests.size());
  printf("[  PASSED  ] %zu tests.\n", tests.size() - failed.size());
  if (!failed.empty()) {
    printf("[  FAILED  ] %zu tests, listed below:\n", failed.size());
    for (auto &f : failed) printf("[  FAILED  ] %s\n", f.c_str());
  }
  return failed.empty() ? 0 : 1;
}

// The tests this run selects, in the order it runs them; `in_process` tells that the run goes ahead
// in this process instead (a listing, a repeated run, or at most one test).
std::vector<std::string> selected_tests(int argc, char **argv, std::vector<std::string> *extra, bool *in_process) {
  std::string filter = ::testing::GTEST_FLAG(filter);
  const bool shuffle = ::testing::GTEST_FLAG(shuffle);
  const bool also_disabled = ::testing::GTEST_FLAG(also_run_disabled_tests);
  *in_process = ::testing::GTEST_FLAG(list_tests) || ::testing::GTEST_FLAG(repeat) != 1;
  for (int i = 1; i < argc; ++i) extra->push_back(argv[i]);
  std::vector<std::string> tests;
  auto *unit = ::testing::UnitTest::GetInstance();
  for (int s = 0; s < unit->total_test_suite_count(); ++s) {
    const auto *suite = unit->GetTestSuite(s);
    for (int t = 0; t < suite->total_test_count(); ++t) {
      const auto *info = suite->GetTestInfo(t);
      std::string name = std::string(suite->name()) + "." + info->name();
      const bool disabled = name.rfind("DISABLED_", 0) == 0 || std::strncmp(info->name(), "DISABLED_", 9) == 0;
      if (disabled && !also_disabled) continue;
      if (filter_matches(filter, name)) tests.push_back(name);
    }
  }
  if (shuffle) {
    unsigned seed = static_cast<unsigned>(::testing::GTEST_FLAG(random_seed));
    if (seed == 0) seed = static_cast<unsigned>(g_get_real_time());
    printf("Note: Randomizing tests' orders with a seed of %u .\n", seed);
    std::shuffle(tests.begin(), tests.end(), std::mt19937(seed));
  }
  if (tests.size() <= 1) *in_process = true;
  return tests;
}

}  // namespace

int main(int argc, char **argv) {
  // Before the tests are registered: parameter tables may name files below the home.
  morvek::test::set_up_home();
  ::testing::InitGoogleTest(&argc, argv);
  if (getenv("MORVEK_TEST_CHILD") == nullptr) {
    std::vector<std::string> extra;
    bool in_process = false;
    std::vector<std::string> tests = selected_tests(argc, argv, &extra, &in_process);
    char self[4096];
    const ssize_t n = in_process ? -1 : readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      self[n] = '\0';
      const char *jobs_text = getenv("MORVEK_TEST_JOBS");
      const unsigned jobs = jobs_text ? static_cast<unsigned>(std::max(1, atoi(jobs_text))) : 1;
      const int rc = run_children(self, tests, extra, jobs);
      morvek::test::tear_down_home();
      return rc;
    }
  }
  const char *own = getenv("MORVEK_TEST_OWN_DISPLAY");
  if (own && *own && std::string(own) != "0") start_display();
  int rc = RUN_ALL_TESTS();
  stop_display();
  morvek::test::tear_down_home();
  return rc;
}
