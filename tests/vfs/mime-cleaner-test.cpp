/*
 * Runs the launcher cleaner as a separate process on a made-up home and compares the files it
 * leaves behind. Each test fills the user's and the system's applications folders under one
 * temporary root, calls run(), and then reads the launchers, defaults.list and mimeinfo.cache. The
 * folders reach the child through its environment, so everything must be written before run() is
 * called. The cases cover a folder that needs work, one that needs none and one that cannot be
 * used.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/common/test-env.h"

using morvek::test::read_file;
using morvek::test::TempDir;
using morvek::test::write_file;

namespace {

bool exists(const std::string &path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

// Two launchers made with the same `exec` differ in nothing but their types, which is what makes
// them duplicates to merge.
std::string launcher(const std::string &exec, const std::string &types) {
  return "[Desktop Entry]\nEncoding=UTF-8\nType=Application\nNoDisplay=true\nName=x\nExec=" + exec +
         "\nMimeType=" + types + "\n";
}

// A home with its own user and system data folders, and the cleaner run on it as the program runs
// it: a process of its own through the internal-command interface.
class Cleaner : public ::testing::Test {
 protected:
  void SetUp() override {
    g_mkdir_with_parents(apps().c_str(), 0700);
    g_mkdir_with_parents((root_ / "sys/applications/kde4").c_str(), 0755);
    g_mkdir_with_parents((root_ / "home/bin").c_str(), 0755);
  }
  std::string apps() const { return root_ / "data/applications"; }
  std::string sys() const { return root_ / "sys/applications"; }
  // The three variables point the child at folders below root_, so the real home and the installed
  // applications play no part.
  morvek::test::CommandResult run() {
    return morvek::test::run_command(
        {morvek::test::binary(), "--internal-command", "quembrit-vfs-mime-cleaner-1"},
        {"HOME=" + root_ / "home", "XDG_DATA_HOME=" + root_ / "data", "XDG_DATA_DIRS=" + root_ / "sys"});
  }
  TempDir root_;
};

// The first two launchers share a command and become one with both types. "gone" names a program
// that does not exist and "noexec" has no command, so both go.
TEST_F(Cleaner, MergesDuplicatesDropsObsoleteAndKeepsWhatStillLoads) {
  write_file(apps() + "/tool-usercreated.desktop", launcher("cat %f", "text/x-a;"));
  write_file(apps() + "/tool-usercreated-1.desktop", launcher("cat %f", "text/x-b;"));
  write_file(apps() + "/gone-usercreated.desktop", launcher("/nonexistent/prog %f", "text/x-c;"));
  write_file(apps() + "/noexec-usercreated.desktop", "[Desktop Entry]\nType=Application\nName=x\n");
  write_file(root_ / "home/bin/tool", "#!/bin/sh\n");
  chmod((root_ / "home/bin/tool").c_str(), 0755);
  // $HOME has to be expanded with the child's home, where the tool was just made; otherwise this
  // launcher would look obsolete too.
  write_file(apps() + "/mine-usercreated.desktop", launcher("$HOME/bin/tool %f", "text/x-f;"));
  // The trailing "~" makes this a backup file and not a launcher, so it stays although its command
  // is as dead as that of "gone".
  write_file(apps() + "/gone-usercreated.desktop~", launcher("/nonexistent/prog %f", "text/x-c;"));
  write_file(sys() + "/kde4/foo.desktop", launcher("cat %f", "text/x-d;"));
  // For text/x-b the removed duplicate is replaced by the launcher it was merged into, which is
  // listed already, so one id is left. The id kde4-foo.desktop counts as present through
  // kde4/foo.desktop in the system folder. A type whose ids are all missing, such as text/x-e,
  // loses its line.
  write_file(apps() + "/defaults.list",
             "[Default Applications]\n"
             "text/x-a=tool-usercreated.desktop\n"
             "text/x-b=tool-usercreated-1.desktop;tool-usercreated.desktop;\n"
             "text/x-d=kde4-foo.desktop;missing.desktop\n"
             "text/x-e=missing.desktop\n"
             "text/x-f=mine-usercreated.desktop\n");

  auto r = run();
  ASSERT_EQ(r.status, 0) << r.err;

  std::string merged = read_file(apps() + "/tool-usercreated.desktop");
  EXPECT_NE(merged.find("\nMimeType=text/x-a;text/x-b;\n"), std::string::npos) << merged;
  EXPECT_NE(merged.find("\nExec=cat %f\n"), std::string::npos) << merged;
  EXPECT_FALSE(exists(apps() + "/tool-usercreated-1.desktop"));
  EXPECT_FALSE(exists(apps() + "/gone-usercreated.desktop"));
  EXPECT_FALSE(exists(apps() + "/noexec-usercreated.desktop"));
  EXPECT_TRUE(exists(apps() + "/mine-usercreated.desktop"));
  EXPECT_TRUE(exists(apps() + "/gone-usercreated.desktop~"));
  EXPECT_EQ(read_file(apps() + "/defaults.list"),
            "[Default Applications]\n"
            "text/x-a=tool-usercreated.desktop\n"
            "text/x-b=tool-usercreated.desktop\n"
            "text/x-d=kde4-foo.desktop\n"
            "text/x-f=mine-usercreated.desktop\n");
  // The desktop database was refreshed: the merged launcher now handles both types.
  std::string cache = read_file(apps() + "/mimeinfo.cache");
  EXPECT_NE(cache.find("text/x-b=tool-usercreated.desktop;"), std::string::npos) << cache;
  EXPECT_EQ(cache.find("gone-usercreated"), std::string::npos) << cache;
}

TEST_F(Cleaner, LeavesATidyFolderUntouched) {
  write_file(apps() + "/tool-usercreated.desktop", launcher("cat %f", "text/x-a;"));
  const std::string list = apps() + "/defaults.list";
  write_file(list, "[Default Applications]\ntext/x-a=tool-usercreated.desktop\n");
  struct stat before;
  ASSERT_EQ(stat(list.c_str(), &before), 0);

  auto r = run();
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat after;
  ASSERT_EQ(stat(list.c_str(), &after), 0);
  // Replacing the file by a rename would give it a new inode, so an equal number shows that the
  // list was not rewritten even with the same content.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_FALSE(exists(apps() + "/mimeinfo.cache"));  // nothing changed, so nothing was run
}

TEST_F(Cleaner, FailsWhenTheFolderCannotBeEntered) {
  // A data folder that is a file: the applications folder can be neither made nor entered.
  morvek::test::remove_tree(root_ / "data");
  // A plain file now stands where the data folder should be, so no folder can be made below it.
  write_file(root_ / "data", "");
  auto r = run();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("morvek-vfs-mime-cleaner: Failed to determine the user's applications directory.\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
