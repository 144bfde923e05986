// Shared test support: every test process gets its own HOME and XDG folders (set up by the shared
// main before any test runs, removed at exit), and helpers to run code as an unprivileged user and to
// run the built executable.
#pragma once

#include <glib.h>

#include <functional>
#include <string>
#include <vector>

namespace morvek::test {

// The temporary folder that serves as HOME for this process; XDG_DATA_HOME, XDG_CONFIG_HOME,
// XDG_CACHE_HOME and XDG_RUNTIME_DIR lie below it (.local/share, .config, .cache, .run).
const std::string &home();

// A fresh temporary folder below the test home, removed (recursively) on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Recursive removal, as `rm -rf`.
void remove_tree(const std::string &path);
// Writes a whole file (created or truncated); fails the test on error.
void write_file(const std::string &path, const std::string &contents);
// Reads a whole file; an empty string when it cannot be read.
std::string read_file(const std::string &path);

// The uid and gid the unprivileged helper drops to.
constexpr unsigned kNobodyId = 65534;

// Runs body as uid/gid 65534, so that permission checks apply even though the suite runs as root:
// the test binary is re-executed on the current test, which runs again from its start and drops
// privileges at this call. Gtest assertions inside body are reported by the child; returns TRUE
// when it exited 0 and reported no failure. Use as EXPECT_TRUE(run_as_nobody([&] { ... })).
// What body does to the process (not to the disk) is not seen by the caller.
bool run_as_nobody(const std::function<void()> &body);

struct CommandResult {
  int status = -1;      // exit status, or -1 when the child did not exit normally
  int signal = 0;       // the signal that ended it, if any
  std::string out;      // standard output
  std::string err;      // standard error
};

// Runs argv (argv[0] searched in PATH unless it holds a '/') with the given environment changes
// ("NAME=value" sets, "NAME" unsets) and waits; standard input is /dev/null.
CommandResult run_command(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
                          const std::string &cwd = {});

// "ASAN_OPTIONS=..." as this process has them, with leak checking off. A child run with
// G_SLICE=always-malloc looks for freed memory in use; there every object the toolkit caches in
// its slices would show as a leak.
std::string asan_options_without_leak_check();

// Widgets come from GLib's slice allocator, which the address checker cannot see into. A test of
// freed widgets starts with `if (!in_malloc_slice_child()) return;`: outside such a child it runs
// itself again in one that takes every object from malloc, reports that run and returns false.
bool in_malloc_slice_child();

// The built executable.
inline const char *binary() { return MORVEK_BINARY; }
inline const char *fixtures() { return MORVEK_FIXTURES; }

// True when an X display is reachable through $DISPLAY.
bool have_display();

// Microseconds of processor time this process has used, in all its threads. A bound on work is
// checked with it rather than with the clock: a loaded machine stretches the clock time of any
// step, but not the processor time the step itself takes.
gint64 process_cpu_time_us();

// How many events the kernel keeps for a watcher before it throws the rest away; 0 when unknown.
long inotify_queue_limit();

}  // namespace morvek::test
