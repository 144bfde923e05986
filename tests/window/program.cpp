/*
 * Starts the built executable as a child process in a temporary home and watches it from outside,
 * through X command-line tools and the files it writes. start() records the child's pid; running()
 * collects its end without blocking and turns pid_ into status_, so the waits, the window searches
 * and the destructor depend on those two fields. The waits share poll_until(), which repeats a
 * check up to a deadline. Once the child is collected, window searches come back empty.
 */
#include "tests/window/program.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace morvek::test {

// The check comes before the deadline test, so done runs at least once even with a timeout of 0. A
// check that itself takes long can overrun the time.
bool poll_until(const std::function<bool()> &done, int timeout_ms, int interval_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
  }
  return true;
}

namespace {

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

Program::Program() {
  out_file_ = home_ / ".program-out";
  err_file_ = home_ / ".program-err";
  for (const char *dir : {".config", ".local/share", ".cache", ".run"}) {
    const std::string path = home_ / dir;
    g_mkdir_with_parents(path.c_str(), 0700);
  }
}

Program::~Program() {
  // describe() calls running(), which may collect an ended child and reset pid_, so pid_ is tested
  // again before the kill. A program that was never started is not described.
  if (::testing::Test::HasFailure() && (pid_ > 0 || status_ != -1)) std::cerr << describe();
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void Program::start(const std::vector<std::string> &args, const std::string &cwd) {
  ASSERT_EQ(pid_, -1) << "started twice";
  std::vector<std::string> env = {
      "HOME=" + home(),
      "XDG_CONFIG_HOME=" + (home_ / ".config"),
      "XDG_DATA_HOME=" + (home_ / ".local/share"),
      "XDG_CACHE_HOME=" + (home_ / ".cache"),
      "XDG_RUNTIME_DIR=" + (home_ / ".run"),
      "NO_AT_BRIDGE=1",
  };
  const std::string dir = cwd.empty() ? home() : cwd;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // putenv keeps the pointer instead of copying, so each string needs memory that stays until
    // exec.
    for (const std::string &e : env) putenv(strdup(e.c_str()));
    // _exit leaves without running the test process's exit handlers or flushing its copied
    // buffers. A failed chdir shows up as status 126, a failed exec as 127.
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int out = open(out_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(binary()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary(), argv.data());
    _exit(127);
  }
  pid_ = pid;
}

bool Program::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    // A child ended by a signal has no exit code and is stored as -1, the value wait_exit() also
    // gives on a timeout.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A collected pid may be reused by the system, so it is forgotten at once and no later kill
    // can hit a stranger.
    pid_ = -1;
    return false;
  }
  return true;
}

int Program::wait_exit(int timeout_ms) {
  if (!poll_until([&] { return !running(); }, timeout_ms)) return -1;
  return status_;
}

std::vector<std::string> Program::windows(const std::string &name_regex) {
  if (pid_ <= 0) return {};
  // xdotool's own name matching is loose; the titles are matched here.
  CommandResult r = run_command({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid_), "--name", ""});
  std::vector<std::string> out;
  // The search is unanchored: the default "." takes a window with any title, while ".*" also takes
  // one whose title is empty.
  const std::regex pattern(name_regex);
  for (const std::string &w : lines_of(r.out)) {
    // The root window and the toolkit's 1x1 group leader are no windows of the user's.
    const std::string info = run_command({"xwininfo", "-id", w}).out;
    if (info.find("(the root window)") != std::string::npos || info.find("-geometry 1x1+") != std::string::npos)
      continue;
    if (std::regex_search(title(w), pattern)) out.push_back(w);
  }
  return out;
}

std::string Program::wait_window(const std::string &name_regex, int timeout_ms) {
  std::string found;
  poll_until(
      [&] {
        auto w = windows(name_regex);
        if (!w.empty()) found = w.front();
        return !found.empty();
      },
      timeout_ms);
  return found;
}

bool Program::wait_title(const std::string &title_text, int timeout_ms) {
  return poll_until(
      [&] {
        for (const std::string &w : windows())
          if (title(w) == title_text) return true;
        return false;
      },
      timeout_ms);
}

std::string Program::title(const std::string &window) {
  return trimmed(run_command({"xdotool", "getwindowname", window}).out);
}

void Program::key(const std::string &window, const std::vector<std::string> &keys) {
  // Without a window argument xdotool sends the keys to whatever has the focus, so the focus must
  // have arrived first; --sync waits for that.
  run_command({"xdotool", "windowfocus", "--sync", window});
  std::vector<std::string> argv = {"xdotool", "key", "--delay", "60"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  run_command(argv);
}

void Program::type(const std::string &window, const std::string &text) {
  run_command({"xdotool", "windowfocus", "--sync", window});
  run_command({"xdotool", "type", "--delay", "20", text});
}

std::string Program::xprop(const std::string &window, const std::string &property) {
  return trimmed(run_command({"xprop", "-id", window, property}).out);
}

std::string Program::rc() { return read_file(home_ / ".config/Morvek/morvekrc"); }

bool Program::wait_rc(const std::string &line, int timeout_ms) {
  // The added newlines make the match a whole line, the first one included: "LastSidePane=void"
  // does not match "LastSidePane=voided".
  return poll_until([&] { return ("\n" + rc()).find("\n" + line + "\n") != std::string::npos; }, timeout_ms);
}

bool Program::quit() {
  // "Close All Windows" ends the program as a user would; a dialog goes with Escape.
  const auto browsers = windows(" - File Manager$");
  if (!browsers.empty())
    key(browsers.front(), {"ctrl+shift+w"});
  else
    for (const std::string &w : windows()) key(w, {"Escape"});
  // An end with another status is a failure too, but then pid_ is already -1 and no signal is
  // sent.
  if (wait_exit(5000) == 0) return true;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    wait_exit(3000);
  }
  return false;
}

std::string Program::describe() {
  std::string text = "-- the program in " + home() + "\n";
  // Asked first, because it refreshes pid_ and status_ for the lines below.
  const bool alive = running();
  text += alive ? "running as " + std::to_string(pid_) + "\n" : "ended with status " + std::to_string(status_) + "\n";
  for (const std::string &w : windows()) text += "window " + w + " [" + title(w) + "]\n";
  std::string errors = err();
  if (errors.size() > 4000) errors = "..." + errors.substr(errors.size() - 4000);
  text += "error output:\n" + errors;
  gchar *gdb = alive ? g_find_program_in_path("gdb") : nullptr;
  if (gdb != nullptr)
    text += run_command({"gdb", "-p", std::to_string(pid_), "-batch", "-nx", "-ex", "thread apply all bt"}).out;
  g_free(gdb);
  return text;
}

}  // namespace morvek::test
