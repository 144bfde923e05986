// The program's bulk-rename mode, run as a user starts it from a shell.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "tests/common/test-env.h"
#include "tests/common/widget-helpers.h"
#include "tests/common/gtk-helpers.h"

using namespace morvek::test;

namespace {

// The program's bulk-rename mode, run as the user starts it: the dialog stands alone on the
// display, and the program ends with status 0 when it closes.
TEST(BulkRenameMode, StandaloneDialogOpensAndTheProgramExitsZeroWhenItCloses) {
  TempDir dir;
  write_file(dir / "a.txt", "a");
  write_file(dir / "b.txt", "b");
  const std::string a = dir / "a.txt", b = dir / "b.txt";
  const gchar *argv[] = {morvek::test::binary(), "-B", a.c_str(), b.c_str(), nullptr};
  GPid pid = 0;
  GError *error = nullptr;
  ASSERT_TRUE(g_spawn_async(dir.path().c_str(), const_cast<gchar **>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                            nullptr, &pid, &error))
      << (error ? error->message : "");
  int status = -1;
  bool exited = false;
  auto reaped = [&] {
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
    return exited;
  };

  std::string window;
  ASSERT_TRUE(wait_until([&] {
    window = morvek::test::run_command({"xdotool", "search", "--onlyvisible", "--name", "^Bulk Rename"}).out;
    return !window.empty() || reaped();
  })) << "no bulk rename window";
  ASSERT_FALSE(exited) << "exited early with " << status;
  window = window.substr(0, window.find('\n'));
  if (const char *folder = g_getenv("MORVEK_TEST_SCREENSHOT")) {
    run_main_loop_for(800);
    morvek::test::run_command({"import", "-window", "root", std::string(folder) + "/bulk-rename.png"});
  }
  // Closing the dialog the way the keyboard does ends the program.
  morvek::test::run_command({"xdotool", "windowfocus", "--sync", window});
  morvek::test::run_command({"xdotool", "key", "--clearmodifiers", "ctrl+w"});
  EXPECT_TRUE(wait_until(reaped, 15000));
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
