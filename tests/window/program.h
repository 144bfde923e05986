// The built executable as a user meets it: started in a fresh home of its own on the test's X
// display, driven with xdotool and read back through window titles, window properties, the rc file
// and the disk.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/common/test-env.h"

namespace morvek::test {

class Program {
 public:
  Program();
  ~Program();
  Program(const Program &) = delete;
  Program &operator=(const Program &) = delete;

  // The home folder of the program; its XDG folders lie below it as usual.
  const std::string &home() const { return home_.path(); }
  std::string operator/(const std::string &name) const { return home_.path() + "/" + name; }

  // Starts the program with the arguments in folder cwd (the home when empty).
  void start(const std::vector<std::string> &args, const std::string &cwd = {});
  // Waits until the program ends; its exit status, or -1 when it did not end in time.
  int wait_exit(int timeout_ms = 10000);
  bool running();
  const std::string &out() { return out_ = read_file(out_file_); }
  const std::string &err() { return err_ = read_file(err_file_); }

  // The visible windows of the program whose title matches the regular expression.
  std::vector<std::string> windows(const std::string &name_regex = ".");
  // The first such window, waiting for it; "" when none came in time.
  std::string wait_window(const std::string &name_regex, int timeout_ms = 20000);
  // Waits until some visible window's name matches exactly; false when none did in time.
  bool wait_title(const std::string &title, int timeout_ms = 20000);
  std::string title(const std::string &window);
  // Focuses window and types the keys (xdotool key syntax), one argument each.
  void key(const std::string &window, const std::vector<std::string> &keys);
  void type(const std::string &window, const std::string &text);
  // The text of an X property of the window, as xprop prints it.
  std::string xprop(const std::string &window, const std::string &property);
  // The program's rc file text.
  std::string rc();
  // Waits until the rc file holds the line.
  bool wait_rc(const std::string &line, int timeout_ms = 5000);

  // Closes the program's windows as a user would and waits for its end; TRUE when it then ended
  // with status 0 (else it is terminated).
  bool quit();

  // What a failure report needs: the windows and their titles, whether the program runs or how it
  // ended, the end of its error output and, while it runs, every thread's stack.
  std::string describe();

 private:
  TempDir home_;
  std::string out_file_, err_file_, out_, err_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// Runs body with the interval in between, until it is true or the time is up.
bool poll_until(const std::function<bool()> &done, int timeout_ms, int interval_ms = 50);

}  // namespace morvek::test
