// The main of every test executable: a fresh HOME and XDG folders for the process, set before any
// library code can read the environment, and removed when the tests end. With
// MORVEK_TEST_OWN_DISPLAY set (ctest sets it), the process also gets an X server of its own, so
// that tests running side by side never take each other's keyboard focus or selections.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace morvek::test {
void set_up_home();
void tear_down_home();
}  // namespace morvek::test

namespace {

pid_t g_xserver = -1;

void stop_display() {
  if (g_xserver > 0) {
    kill(g_xserver, SIGTERM);
    waitpid(g_xserver, nullptr, 0);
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
    execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
           static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  struct pollfd p = {fds[0], POLLIN, 0};
  char c;
  while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return;
  }
  g_xserver = pid;
  setenv("DISPLAY", (":" + number).c_str(), 1);
  unsetenv("XAUTHORITY");
}

}  // namespace

int main(int argc, char **argv) {
  morvek::test::set_up_home();
  const char *own = getenv("MORVEK_TEST_OWN_DISPLAY");
  if (own && *own && std::string(own) != "0") start_display();
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  stop_display();
  morvek::test::tear_down_home();
  return rc;
}
