#include "browser/folder.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "vfs/monitor.h"
#include "vfs/vfs.h"

using namespace morvek::test;

namespace {

std::string name_of(gpointer file) { return morvek_file_get_display_name(MORVEK_FILE(file)); }

std::set<std::string> names(GList *files) {
  std::set<std::string> out;
  for (GList *lp = files; lp; lp = lp->next) out.insert(name_of(lp->data));
  return out;
}

// Every announcement of a folder, by name.
struct Record {
  std::multiset<std::string> added;
  std::multiset<std::string> removed;
  int added_signals = 0;
  int removed_signals = 0;
  bool destroyed = false;
};

class FolderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { morvek_vfs_init(); }

  void TearDown() override {
    if (folder) g_object_unref(folder);
    if (dir_file) g_object_unref(dir_file);
  }

  MorvekFolder *open(const std::string &where) {
    MorvekVfsPath *p = morvek_vfs_path_new(where.c_str(), nullptr);
    dir_file = morvek_file_get_for_path(p, nullptr);
    morvek_vfs_path_unref(p);
    EXPECT_NE(dir_file, nullptr);
    folder = morvek_folder_get_for_file(dir_file);
    g_signal_connect(folder, "files-added", G_CALLBACK(+[](MorvekFolder *, GList *files, Record *r) {
                       ++r->added_signals;
                       for (GList *lp = files; lp; lp = lp->next) r->added.insert(name_of(lp->data));
                     }),
                     &record);
    g_signal_connect(folder, "files-removed", G_CALLBACK(+[](MorvekFolder *, GList *files, Record *r) {
                       ++r->removed_signals;
                       for (GList *lp = files; lp; lp = lp->next) r->removed.insert(name_of(lp->data));
                     }),
                     &record);
    g_signal_connect(folder, "destroy", G_CALLBACK(+[](GtkObject *, Record *r) { r->destroyed = true; }), &record);
    return folder;
  }

  // Lets pending monitor deliveries (200 ms after a kernel event) run out.
  static void settle() {
    morvek::test::run_main_loop_for(500);
  }
  static void sh(const std::string &script) {
    CommandResult r = run_command({"sh", "-c", script});
    ASSERT_EQ(r.status, 0) << script << ": " << r.err;
  }

  TempDir dir;
  MorvekFile *dir_file = nullptr;
  MorvekFolder *folder = nullptr;
  Record record;
};

TEST_F(FolderTest, TwoRequestsGiveOneFolderListedOnce) {
  write_file(dir / "a", "");
  write_file(dir / "b", "");
  open(dir.path());
  MorvekFolder *again = morvek_folder_get_for_file(dir_file);
  EXPECT_EQ(again, folder);
  g_object_unref(again);
  EXPECT_EQ(names(morvek_folder_get_files(folder)), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(morvek_folder_get_corresponding_file(folder), dir_file);
  EXPECT_FALSE(morvek_folder_get_loading(folder));
}

TEST_F(FolderTest, OutsideChangesArriveAndUnchangedFilesKeepTheirObjects) {
  for (const char *n : {"keep", "gone", "moved"}) write_file(dir / n, "");
  open(dir.path());
  std::map<std::string, MorvekFile *> before;
  for (GList *lp = morvek_folder_get_files(folder); lp; lp = lp->next)
    before[name_of(lp->data)] = MORVEK_FILE(lp->data);
  MorvekFile *keep = MORVEK_FILE(g_object_ref(before["keep"]));

  sh("cd '" + dir.path() + "' && touch new && rm gone && mv moved renamed");
  ASSERT_TRUE(morvek::test::wait_until([&] {
    return names(morvek_folder_get_files(folder)) == std::set<std::string>{"keep", "new", "renamed"};
  })) << "the folder did not follow the shell";
  settle();
  EXPECT_EQ(record.added, (std::multiset<std::string>{"new", "renamed"}));
  EXPECT_EQ(record.removed, (std::multiset<std::string>{"gone", "moved"}));

  // A full reload finds nothing new and keeps every object.
  record = Record{};
  morvek_folder_reload(folder);
  EXPECT_TRUE(record.added.empty());
  EXPECT_TRUE(record.removed.empty());
  bool still_held = false;
  for (GList *lp = morvek_folder_get_files(folder); lp; lp = lp->next) still_held |= lp->data == keep;
  EXPECT_TRUE(still_held) << "an unchanged file got a new object";
  g_object_unref(keep);
}

TEST_F(FolderTest, ReloadAnnouncesDifferencesOnce) {
  for (const char *n : {"a", "b", "c"}) write_file(dir / n, "");
  open(dir.path());
  // Taken away from the monitor so that only the reload can tell.
  sh("cd '" + dir.path() + "' && rm a b && touch d e f");
  record = Record{};
  morvek_folder_reload(folder);
  EXPECT_EQ(record.added_signals, 1);
  EXPECT_EQ(record.added, (std::multiset<std::string>{"d", "e", "f"}));
  EXPECT_EQ(record.removed, (std::multiset<std::string>{"a", "b"}));
  EXPECT_EQ(names(morvek_folder_get_files(folder)), (std::set<std::string>{"c", "d", "e", "f"}));
  settle();
  EXPECT_EQ(names(morvek_folder_get_files(folder)), (std::set<std::string>{"c", "d", "e", "f"}))
      << "late monitor events changed a reloaded folder";

  // A second comparison starts clean: what the first one saw listed can still vanish.
  sh("cd '" + dir.path() + "' && rm c d");
  record = Record{};
  morvek_folder_reload(folder);
  EXPECT_TRUE(record.added.empty());
  EXPECT_EQ(record.removed, (std::multiset<std::string>{"c", "d"}));
  EXPECT_EQ(names(morvek_folder_get_files(folder)), (std::set<std::string>{"e", "f"}));
}

TEST_F(FolderTest, CreatedFileInEmptyFolderIsAdded) {
  open(dir.path());
  EXPECT_EQ(morvek_folder_get_files(folder), nullptr);
  EXPECT_EQ(record.added_signals, 0) << "an empty listing announced files";
  sh("touch '" + (dir / "first") + "'");
  EXPECT_TRUE(morvek::test::wait_until([&] { return record.added.count("first") == 1; }));
}

// Another program writing to a file that the folder holds (a download, a log): the file object
// must learn of it, or its size and date stay as they were when it was first read, even after a
// reload of the folder.
TEST_F(FolderTest, AFileWrittenByAnotherProgramIsReadAgain) {
  write_file(dir / "log", "x");
  open(dir.path());
  MorvekVfsPath *path = morvek_vfs_path_new((dir / "log").c_str(), nullptr);
  MorvekFile *log = morvek_file_cache_lookup(path);
  morvek_vfs_path_unref(path);
  ASSERT_NE(log, nullptr);
  morvek_file_refresh_if_stale(log);
  ASSERT_EQ(morvek_file_get_size(log), 1u);
  int changes = 0;
  g_signal_connect(log, "changed", G_CALLBACK(+[](MorvekFile *, int *n) { ++*n; }), &changes);
  sh("head -c 5000 /dev/zero >> '" + (dir / "log") + "'");
  EXPECT_TRUE(morvek::test::wait_until([&] { return changes > 0; }, 2000)) << "no change reached the file";
  morvek_file_refresh_if_stale(log);
  EXPECT_EQ(morvek_file_get_size(log), 5001u);
  g_signal_handlers_disconnect_matched(log, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &changes);
}

// A folder replaced by a file of the same name while something still holds the folder's file
// object (a window's history, another view): the object found again by the name must say "file".
TEST_F(FolderTest, ANameTakenByAnotherKindOfFileShowsTheNewKind) {
  for (bool through_events : {true, false}) {
    SCOPED_TRACE(through_events ? "monitor events" : "reload");
    const std::string name = through_events ? "by-events" : "by-reload";
    ASSERT_EQ(g_mkdir((dir / name).c_str(), 0755), 0);
    if (!folder) open(dir.path());
    morvek_folder_reload(folder);
    MorvekVfsPath *path = morvek_vfs_path_new((dir / name).c_str(), nullptr);
    MorvekFile *held = morvek_file_cache_lookup(path);
    ASSERT_NE(held, nullptr);
    g_object_ref(held);
    ASSERT_TRUE(morvek_file_is_directory(held));
    sh("rmdir '" + (dir / name) + "' && echo data > '" + (dir / name) + "'");
    if (!through_events) morvek_folder_reload(folder);
    settle();
    MorvekFile *now = morvek_file_cache_lookup(path);
    ASSERT_NE(now, nullptr);
    EXPECT_FALSE(morvek_file_is_directory(now));
    bool listed = false;
    for (GList *lp = morvek_folder_get_files(folder); lp; lp = lp->next) listed |= lp->data == now;
    EXPECT_TRUE(listed);
    g_object_unref(held);
    morvek_vfs_path_unref(path);
  }
}

TEST_F(FolderTest, DeletingTheFolderItselfDestroysIt) {
  ASSERT_EQ(mkdir((dir / "victim").c_str(), 0755), 0);
  write_file(dir / "victim/inside", "");
  open(dir / "victim");
  sh("rm -rf '" + (dir / "victim") + "'");
  EXPECT_TRUE(morvek::test::wait_until([&] { return record.destroyed; })) << "the folder outlived its directory";
}

TEST_F(FolderTest, OwnOperationFedToTheMonitorAddsTheFileAtOnce) {
  open(dir.path());
  write_file(dir / "made-here", "");
  MorvekVfsPath *made = morvek_vfs_path_new((dir / "made-here").c_str(), nullptr);
  MorvekVfsMonitor *monitor = morvek_vfs_monitor_get_default();
  morvek_vfs_monitor_feed(monitor, MORVEK_VFS_MONITOR_EVENT_CREATED, made);
  // A fed event is delivered within 10 ms, a kernel event only after 200 ms.
  EXPECT_TRUE(morvek::test::wait_until([&] { return record.added.count("made-here") == 1; }, 120))
      << "the fed event did not add the file before the kernel's event could";
  settle();
  EXPECT_EQ(record.added.count("made-here"), 1u) << "the kernel's event added the file a second time";
  EXPECT_EQ(g_list_length(morvek_folder_get_files(folder)), 1u);
  g_object_unref(monitor);
  morvek_vfs_path_unref(made);
}

// The files a copy feeds in one go reach the holders in one announcement, so that a view sorts
// them in once rather than once per file.
TEST_F(FolderTest, FilesFedTogetherAreAnnouncedTogether) {
  open(dir.path());
  MorvekVfsMonitor *monitor = morvek_vfs_monitor_get_default();
  std::multiset<std::string> made;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "copy-" + std::to_string(i);
    write_file(dir / name, "");
    MorvekVfsPath *path = morvek_vfs_path_new((dir / name).c_str(), nullptr);
    morvek_vfs_monitor_feed(monitor, MORVEK_VFS_MONITOR_EVENT_CREATED, path);
    morvek_vfs_path_unref(path);
    made.insert(name);
  }
  EXPECT_TRUE(morvek::test::wait_until([&] { return record.added.size() >= made.size(); }, 2000));
  settle();
  EXPECT_EQ(record.added, made);
  EXPECT_EQ(record.added_signals, 1);
  EXPECT_EQ(names(morvek_folder_get_files(folder)), std::set<std::string>(made.begin(), made.end()));
  g_object_unref(monitor);
}

// Likewise the files that go in one burst: a folder emptied of many files costs its holders one
// walk, not one per file (one per file froze a window of 100,000 files for minutes).
TEST_F(FolderTest, FilesDeletedTogetherAreAnnouncedTogether) {
  std::set<std::string> kept, gone;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "f-" + std::to_string(i);
    write_file(dir / name, "");
    (i % 4 ? gone : kept).insert(name);
  }
  open(dir.path());
  ASSERT_EQ(g_list_length(morvek_folder_get_files(folder)), 60u);
  MorvekVfsMonitor *monitor = morvek_vfs_monitor_get_default();
  for (const auto &name : gone) {
    ASSERT_EQ(g_unlink((dir / name).c_str()), 0);
    MorvekVfsPath *path = morvek_vfs_path_new((dir / name).c_str(), nullptr);
    morvek_vfs_monitor_feed(monitor, MORVEK_VFS_MONITOR_EVENT_DELETED, path);
    morvek_vfs_path_unref(path);
  }
  EXPECT_TRUE(morvek::test::wait_until([&] { return record.removed.size() >= gone.size(); }, 2000));
  settle();
  EXPECT_EQ(std::set<std::string>(record.removed.begin(), record.removed.end()), gone);
  EXPECT_EQ(record.removed.size(), gone.size());
  EXPECT_EQ(record.removed_signals, 1);
  EXPECT_EQ(names(morvek_folder_get_files(folder)), kept);
  g_object_unref(monitor);
}

// Another program removing more files than the kernel keeps events for while the window is busy:
// the folder must end up as the disk is, not keep the files whose events were thrown away.
TEST_F(FolderTest, EventsLostByTheKernelStillLeaveTheFolderAsTheDiskIs) {
  const long limit = inotify_queue_limit();
  if (limit <= 0 || limit > 200000) GTEST_SKIP() << "inotify queue limit " << limit;

  const long count = limit + 500;
  for (long i = 0; i < count; ++i) write_file(dir / ("f" + std::to_string(i)), "");
  open(dir.path());
  ASSERT_EQ(g_list_length(morvek_folder_get_files(folder)), guint(count));
  // Nothing reads the kernel's queue meanwhile, as in a window busy with something else.
  for (long i = 0; i < count; ++i) ASSERT_EQ(g_unlink((dir / ("f" + std::to_string(i))).c_str()), 0);
  write_file(dir / "late", "");
  EXPECT_TRUE(morvek::test::wait_until(
      [&] { return names(morvek_folder_get_files(folder)) == std::set<std::string>{"late"}; }, 10000))
      << g_list_length(morvek_folder_get_files(folder)) << " files held";
}

}  // namespace
