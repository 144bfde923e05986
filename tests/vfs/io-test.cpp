/*
 * Runs VFS file operations on real files in a temporary directory and checks both what they report
 * and what they leave on disk. Path handles are owned by smart pointers, except for result paths
 * handed back through an out parameter, which the tests release themselves. Expected failures come
 * back in a GError, which is compared and then cleared, since the next call needs it to be null
 * again. The last test also turns the default main context, through which the events of a move
 * reach its callback.
 */
#include "vfs/io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <utility>

#include "tests/common/test-env.h"
#include "vfs/vfs.h"
#include "vfs/io-trash.h"
#include "vfs/monitor.h"

using namespace morvek::test;

namespace {

// Gives the reference back at scope exit, so a failed ASSERT that returns early from a test still
// releases its paths.
struct PathDeleter {
  void operator()(MorvekVfsPath *path) const { morvek_vfs_path_unref(path); }
};
using PathPtr = std::unique_ptr<MorvekVfsPath, PathDeleter>;

PathPtr path_of(const std::string &s) { return PathPtr(morvek_vfs_path_new(s.c_str(), nullptr)); }

// The duplicated string belongs to the caller and must go to g_free, so it is copied into a
// std::string first.
std::string string_of(MorvekVfsPath *path) {
  gchar *s = morvek_vfs_path_dup_string(path);
  std::string out = s;
  g_free(s);
  return out;
}

class Io : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Brought up as the program does, so that the MIME database lives across the tests.
    morvek_vfs_init();
  }
  // gtest builds a new fixture object for each test, so files made by one test are not seen by the
  // next.
  TempDir dir;
};

// Neither an existing file nor a dangling link is ever replaced, by a move or by a rename.
TEST_F(Io, MoveAndRenameNeverReplaceATarget) {
  write_file(dir / "source", "keep me");
  write_file(dir / "file", "existing");
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
  // A second hard link is the same inode under another name, but another entry: no rename may
  // take it for the file's own name spelled otherwise.
  ASSERT_EQ(link((dir / "source").c_str(), (dir / "hard").c_str()), 0);
  PathPtr source = path_of(dir / "source");
  for (const char *name : {"file", "dangling", "hard"}) {
    SCOPED_TRACE(name);
    PathPtr target = path_of(dir / name);
    GError *error = nullptr;
    EXPECT_FALSE(_morvek_vfs_io_ops_move_file(source.get(), target.get(), nullptr, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_EXIST));
    // Both full paths and the system's text for EEXIST belong to the message, so a change of
    // wording fails here even if the error code stays right.
    const std::string expected =
        "Failed to move \"" + dir / "source" + "\" to \"" + dir / name + "\": " + g_strerror(EEXIST);
    EXPECT_EQ(error->message, expected);
    g_clear_error(&error);

    // The rename takes a bare name rather than a path, so each name stands for the entry beside
    // the source in the same folder.
    MorvekVfsInfo *info = morvek_vfs_info_new_for_path(source.get(), nullptr);
    EXPECT_FALSE(morvek_vfs_info_rename(info, name, &error));
    EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_EXIST));
    g_clear_error(&error);
    morvek_vfs_info_unref(info);
  }
  EXPECT_EQ(read_file(dir / "source"), "keep me");
  EXPECT_EQ(read_file(dir / "file"), "existing");
  EXPECT_EQ(read_file(dir / "hard"), "keep me");
  // readlink adds no terminator, hence the zeroed buffer with one byte spared. The link text
  // "nowhere" has 7 characters, so a result of 7 shows that the entry is still a link with a text
  // of that length.
  char buffer[16] = {};
  EXPECT_EQ(readlink((dir / "dangling").c_str(), buffer, sizeof(buffer) - 1), 7);

  // The same source can still be moved to a free name after all the refusals. The path returned in
  // real is a reference of the caller's own.
  PathPtr target = path_of(dir / "moved");
  MorvekVfsPath *real = nullptr;
  GError *error = nullptr;
  ASSERT_TRUE(_morvek_vfs_io_ops_move_file(source.get(), target.get(), &real, &error)) << error->message;
  EXPECT_TRUE(morvek_vfs_path_equal(real, target.get()));
  morvek_vfs_path_unref(real);
  EXPECT_EQ(read_file(dir / "moved"), "keep me");
}

// Source and target are the same path, which asks for a duplicate under a new name. Each result is
// left in place, so the second round finds the first name taken: "doc" gives "copy of doc", then
// "another copy of doc". For "folder" the first name is occupied beforehand, so the rounds start
// one name later.
TEST_F(Io, CopyOntoItselfMakesTheNextFreeDuplicate) {
  write_file(dir / "doc", "d");
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "copy of folder").c_str(), 0755), 0);
  write_file(dir / "copy of folder/inside", "i");
  const struct {
    const char *name;
    const char *first;
    const char *second;
  } cases[] = {{"doc", "copy of doc", "another copy of doc"},
               // An existing duplicate folder is skipped, never merged into.
               {"folder", "another copy of folder", "third copy of folder"}};
  for (const auto &c : cases) {
    PathPtr source = path_of(dir / c.name);
    for (const char *expected : {c.first, c.second}) {
      MorvekVfsPath *real = nullptr;
      GError *error = nullptr;
      ASSERT_TRUE(_morvek_vfs_io_ops_copy_file(source.get(), source.get(), &real, nullptr, nullptr, &error))
          << error->message;
      EXPECT_EQ(string_of(real), dir / expected);
      morvek_vfs_path_unref(real);
    }
  }
  // The file "inside" exists only in the older "copy of folder", so finding it in the new
  // duplicate would mean that the wrong folder had been copied.
  struct stat sb {};
  EXPECT_EQ(stat((dir / "another copy of folder/inside").c_str(), &sb), -1);
  PathPtr doc = path_of(dir / "doc");
  MorvekVfsPath *real = nullptr;
  ASSERT_TRUE(_morvek_vfs_io_ops_link_file(doc.get(), doc.get(), &real, nullptr));
  EXPECT_EQ(string_of(real), dir / "link to doc");
  morvek_vfs_path_unref(real);
}

TEST_F(Io, MkdirAndRemoveHonourTheirFlags) {
  PathPtr folder = path_of(dir / "new");
  GError *error = nullptr;
  // The first call creates the folder, the second meets it and is excused by the flag, and the
  // third meets it without the flag and must fail.
  ASSERT_TRUE(_morvek_vfs_io_ops_mkdir(folder.get(), 0755, MORVEK_VFS_IO_OPS_NONE, &error));
  EXPECT_TRUE(_morvek_vfs_io_ops_mkdir(folder.get(), 0755, MORVEK_VFS_IO_OPS_IGNORE_EEXIST, &error));
  EXPECT_FALSE(_morvek_vfs_io_ops_mkdir(folder.get(), 0755, MORVEK_VFS_IO_OPS_NONE, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_EXIST));
  EXPECT_EQ(std::string(error->message), "Failed to create directory \"" + dir / "new" + "\": " + g_strerror(EEXIST));
  g_clear_error(&error);

  EXPECT_TRUE(_morvek_vfs_io_ops_remove(folder.get(), MORVEK_VFS_IO_OPS_NONE, &error));
  EXPECT_TRUE(_morvek_vfs_io_ops_remove(folder.get(), MORVEK_VFS_IO_OPS_IGNORE_ENOENT, &error));
  EXPECT_FALSE(_morvek_vfs_io_ops_remove(folder.get(), MORVEK_VFS_IO_OPS_NONE, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT));
  EXPECT_EQ(std::string(error->message), std::string("Failed to remove \"new\": ") + g_strerror(ENOENT));
  g_clear_error(&error);

  // The starting values differ from the expected ones, so outputs left untouched could not pass
  // for 5 bytes and a regular file.
  guint64 size = 1;
  MorvekVfsFileType type = MORVEK_VFS_FILE_TYPE_UNKNOWN;
  write_file(dir / "five", "12345");
  PathPtr five = path_of(dir / "five");
  EXPECT_TRUE(_morvek_vfs_io_ops_get_file_size_and_type(five.get(), &size, &type, &error));
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(type, MORVEK_VFS_FILE_TYPE_REGULAR);
  // The folder was removed above, which makes this query fail.
  EXPECT_FALSE(_morvek_vfs_io_ops_get_file_size_and_type(folder.get(), &size, &type, &error));
  EXPECT_TRUE(g_str_has_prefix(error->message, "Failed to determine file info for \"file://"));
  g_clear_error(&error);
}

// A set drops repeats and arrival order, so the test depends only on which events came for which
// names.
void record_event(MorvekVfsMonitor *, MorvekVfsMonitorHandle *, MorvekVfsMonitorEvent event, MorvekVfsPath *,
                  MorvekVfsPath *event_path, gpointer user_data) {
  auto *events = static_cast<std::set<std::pair<int, std::string>> *>(user_data);
  events->emplace(event, morvek_vfs_path_get_name(event_path));
}

TEST_F(Io, ChangesAreFedToTheMonitor) {
  write_file(dir / "a", "a");
  MorvekVfsMonitor *monitor = morvek_vfs_monitor_get_default();
  std::set<std::pair<int, std::string>> events;
  PathPtr folder = path_of(dir.path());
  // The callback keeps the bare address of events, so the handle is removed before that set goes
  // out of scope.
  MorvekVfsMonitorHandle *handle = morvek_vfs_monitor_add_directory(monitor, folder.get(), record_event, &events);

  PathPtr a = path_of(dir / "a");
  PathPtr b = path_of(dir / "b");
  ASSERT_TRUE(_morvek_vfs_io_ops_move_file(a.get(), b.get(), nullptr, nullptr));
  const std::set<std::pair<int, std::string>> expected = {{MORVEK_VFS_MONITOR_EVENT_CREATED, "b"},
                                                          {MORVEK_VFS_MONITOR_EVENT_DELETED, "a"}};
  // The iteration does not block, so the deadline of two seconds is checked on every turn. The set
  // only grows: one unexpected event keeps it unequal until time runs out, and the comparison
  // below then prints it.
  const gint64 deadline = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
  while (events != expected && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(events, expected);
  morvek_vfs_monitor_remove(monitor, handle);
  g_object_unref(monitor);
}

}  // namespace
