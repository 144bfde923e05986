/*
 * Checks the VFS file monitor on real temporary folders. A test adds watches, causes changes
 * either by feeding events to the monitor or by touching the disk, often from a child process, and
 * then turns the GLib main loop, since callbacks are delivered from there. Most tests let the
 * fixture's callback append to one shared event list and count the matches by handle, event and
 * URI. Watches must be in place before the change, and the list is cleared between phases so that
 * earlier events do not count twice.
 */
#include "vfs/monitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/test-env.h"

using namespace morvek::test;

namespace {

// One callback as the test saw it. The paths are kept as URI text, so they can be compared after
// the callback has returned without holding on to its path objects.
struct Event {
  MorvekVfsMonitorHandle *handle;
  MorvekVfsMonitorEvent event;
  std::string handle_path;
  std::string event_path;
  gint64 at;  // monotonic microseconds
};

std::string text(MorvekVfsPath *path) {
  gchar *s = morvek_vfs_path_dup_uri(path);
  std::string out = s;
  g_free(s);
  return out;
}

// Each test gets its own fixture, with a new folder and empty lists. TearDown runs before the
// members are destroyed, so the watches are removed before the temporary folder goes.
class Monitor : public ::testing::Test {
 protected:
  // Runs once per test suite, and MonitorSharedWatch inherits it, so a full run calls the
  // initialiser twice.
  static void SetUpTestSuite() { _morvek_vfs_path_init(); }

  void SetUp() override { monitor = morvek_vfs_monitor_get_default(); }
  void TearDown() override {
    // Handles go before the reference to the monitor they belong to. One that a test has already
    // removed must not be in this list any more.
    for (auto *h : handles) morvek_vfs_monitor_remove(monitor, h);
    g_object_unref(monitor);
  }

  // The caller owns the returned path and must unref it.
  static MorvekVfsPath *path(const std::string &s) { return morvek_vfs_path_new(s.c_str(), nullptr); }
  // Gives a local path the form in which record() stores paths, so that the two compare equal.
  static std::string uri(const std::string &local) {
    MorvekVfsPath *p = path(local);
    std::string out = text(p);
    morvek_vfs_path_unref(p);
    return out;
  }

  // The user data must be the fixture itself, as watch() passes it.
  static void record(MorvekVfsMonitor *, MorvekVfsMonitorHandle *handle, MorvekVfsMonitorEvent event,
                     MorvekVfsPath *handle_path, MorvekVfsPath *event_path, gpointer data) {
    static_cast<Monitor *>(data)->events.push_back(
        Event{handle, event, text(handle_path), text(event_path), g_get_monotonic_time()});
  }

  MorvekVfsMonitorHandle *watch(const std::string &local, bool directory) {
    MorvekVfsPath *p = path(local);
    auto *h = morvek_vfs_monitor_add_fso(monitor, p, record, directory, this);
    morvek_vfs_path_unref(p);
    EXPECT_NE(h, nullptr);
    handles.push_back(h);
    return h;
  }
  // Erasing the handle keeps TearDown from removing it a second time.
  void unwatch(MorvekVfsMonitorHandle *h) {
    morvek_vfs_monitor_remove(monitor, h);
    std::erase(handles, h);
  }

  // Reports an event as the program itself would, without the kernel: the file need not exist or
  // change on disk.
  void feed(MorvekVfsMonitorEvent event, const std::string &local) {
    MorvekVfsPath *p = path(local);
    morvek_vfs_monitor_feed(monitor, event, p);
    morvek_vfs_path_unref(p);
  }

  // Runs the main loop for ms milliseconds.
  static void spin(guint ms) {
    // Always runs for the full time, even if events arrive early, which makes it fit for showing
    // that nothing more comes. The timeout fires once and removes itself.
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(
        ms,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop *>(l));
          return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
  }

  // Runs the main loop until pred holds or ms milliseconds passed; returns pred().
  template <typename Pred>
  static bool spin_until(Pred pred, guint ms) {
    // The product is computed in 32 bits, so ms must stay below about 4.29 million. The iteration
    // does not block, so the deadline is checked about every millisecond even when no event comes.
    gint64 end = g_get_monotonic_time() + ms * 1000;
    while (!pred() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
    // Asks once more, so an event delivered by the last iteration still counts. The predicate may
    // run many times and should have no side effects.
    return pred();
  }

  size_t count(MorvekVfsMonitorHandle *h, MorvekVfsMonitorEvent e, const std::string &event_uri) const {
    size_t n = 0;
    for (auto &ev : events) n += ev.handle == h && ev.event == e && ev.event_path == event_uri;
    return n;
  }

  MorvekVfsMonitor *monitor = nullptr;
  std::vector<MorvekVfsMonitorHandle *> handles;
  std::vector<Event> events;
  TempDir dir;
};

// Three feeds to two handles give four callbacks: each handle hears one CREATED, as the repeated
// one is merged, and one DELETED. The deletion does not cancel the creation before it.
TEST_F(Monitor, FedEventsArriveOnceShortlyAfter) {
  std::string file = dir / "new";
  auto *folder = watch(dir.path(), true);
  auto *self = watch(file, false);
  gint64 fed = g_get_monotonic_time();
  feed(MORVEK_VFS_MONITOR_EVENT_CREATED, file);
  feed(MORVEK_VFS_MONITOR_EVENT_CREATED, file);
  feed(MORVEK_VFS_MONITOR_EVENT_DELETED, file);
  spin(150);

  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(count(folder, MORVEK_VFS_MONITOR_EVENT_CREATED, uri(file)), 1u);
  EXPECT_EQ(count(folder, MORVEK_VFS_MONITOR_EVENT_DELETED, uri(file)), 1u);
  EXPECT_EQ(count(self, MORVEK_VFS_MONITOR_EVENT_CREATED, uri(file)), 1u);
  EXPECT_EQ(count(self, MORVEK_VFS_MONITOR_EVENT_DELETED, uri(file)), 1u);
  for (auto &ev : events) {
    EXPECT_EQ(ev.handle_path, uri(ev.handle == folder ? dir.path() : file));
    // In microseconds: at least 5 ms, so the callback does not run inside the feed, and less than
    // 100 ms. The 150 ms spin covers that whole window.
    EXPECT_GE(ev.at - fed, 5000);
    EXPECT_LT(ev.at - fed, 100000);
  }
  // A file handle does not hear about its own children.
  events.clear();
  feed(MORVEK_VFS_MONITOR_EVENT_CREATED, file + "/child");
  spin(50);
  // The folder handle stays silent too, since the child lies two levels below it.
  EXPECT_TRUE(events.empty());
}

TEST_F(Monitor, KernelEventsFromOtherProcesses) {
  std::string a = dir / "a", b = dir / "b";
  write_file(a, "");
  // The cases run in order and each needs the files left by the one before: a is moved to b, moved
  // back and then removed. An append is expected under the folder's own path, the others under the
  // file's.
  struct Case {
    const char *script;
    MorvekVfsMonitorEvent event;
    std::string path;
  } cases[] = {
      {"touch c", MORVEK_VFS_MONITOR_EVENT_CREATED, dir / "c"},
      {"echo x >> a", MORVEK_VFS_MONITOR_EVENT_CHANGED, dir.path()},
      {"mv a b", MORVEK_VFS_MONITOR_EVENT_DELETED, a},
      {"mv b a", MORVEK_VFS_MONITOR_EVENT_CREATED, a},
      {"rm a", MORVEK_VFS_MONITOR_EVENT_DELETED, a},
  };
  auto *folder = watch(dir.path(), true);
  for (auto &c : cases) {
    SCOPED_TRACE(c.script);
    events.clear();
    gint64 start = g_get_monotonic_time();
    // The command has ended before the loop turns, so its events are waiting by then. The scripts
    // use relative names and rely on the working directory given here.
    ASSERT_EQ(run_command({"sh", "-c", c.script}, {}, dir.path()).status, 0);
    EXPECT_TRUE(spin_until([&] { return count(folder, c.event, uri(c.path)) > 0; }, 1000));
    if (!events.empty()) {
      // The 0.6 s include the time taken to start and run the shell.
      EXPECT_LT(events.front().at - start, 600000);
    }
    spin(20);
    // A burst on one file collapses into one callback.
    EXPECT_EQ(count(folder, c.event, uri(c.path)), 1u);
  }
}

// A write to a file in a watched folder tells the folder that it changed, and names the file too,
// so that its owner can read the file again.
TEST_F(Monitor, AWriteInAWatchedFolderNamesTheFileWrittenTo) {
  // Written before the watch is added, so the append is the only change the folder can report.
  write_file(dir / "log", "");
  auto *folder = watch(dir.path(), true);
  ASSERT_EQ(run_command({"sh", "-c", "echo more >> log"}, {}, dir.path()).status, 0);
  EXPECT_TRUE(spin_until(
      [&] {
        return count(folder, MORVEK_VFS_MONITOR_EVENT_CHANGED, uri(dir.path())) == 1 &&
               count(folder, MORVEK_VFS_MONITOR_EVENT_CHANGED, uri(dir / "log")) == 1;
      },
      1000));
}

TEST_F(Monitor, DeletedFolderReportsItselfAndLeavesOthersWorking) {
  std::string sub = dir / "sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  auto *doomed = watch(sub, true);
  auto *folder = watch(dir.path(), true);
  ASSERT_EQ(run_command({"rmdir", sub}).status, 0);
  EXPECT_TRUE(spin_until([&] { return count(doomed, MORVEK_VFS_MONITOR_EVENT_DELETED, uri(sub)) == 1; }, 1000));
  EXPECT_TRUE(spin_until([&] { return count(folder, MORVEK_VFS_MONITOR_EVENT_DELETED, uri(sub)) == 1; }, 1000));
  // The handle is removed after its folder has gone; the watch on the parent must still deliver
  // afterwards.
  unwatch(doomed);
  events.clear();
  ASSERT_EQ(run_command({"touch", dir / "later"}).status, 0);
  EXPECT_TRUE(spin_until([&] { return count(folder, MORVEK_VFS_MONITOR_EVENT_CREATED, uri(dir / "later")); }, 1000));
}

// The parameter tells which handle is removed: true drops the file handle and keeps the folder
// handle, false the reverse.
class MonitorSharedWatch : public Monitor, public ::testing::WithParamInterface<bool> {};

// The kernel gives a folder watched as a file and as a folder one watch descriptor; removing either
// handle must not silence the other.
TEST_P(MonitorSharedWatch, SurvivesRemovalOfEitherHandle) {
  auto *as_folder = watch(dir.path(), true);
  auto *as_file = watch(dir.path(), false);
  ASSERT_EQ(run_command({"touch", dir / "one"}).status, 0);
  EXPECT_TRUE(spin_until(
      [&] {
        return count(as_folder, MORVEK_VFS_MONITOR_EVENT_CREATED, uri(dir / "one")) == 1 &&
               count(as_file, MORVEK_VFS_MONITOR_EVENT_CREATED, uri(dir / "one")) == 1;
      },
      1000));

  auto *kept = GetParam() ? as_folder : as_file;
  unwatch(GetParam() ? as_file : as_folder);
  events.clear();
  ASSERT_EQ(run_command({"touch", dir / "two"}).status, 0);
  EXPECT_TRUE(spin_until([&] { return count(kept, MORVEK_VFS_MONITOR_EVENT_CREATED, uri(dir / "two")) == 1; }, 1000));
  ASSERT_EQ(run_command({"rm", dir / "two"}).status, 0);
  EXPECT_TRUE(spin_until([&] { return count(kept, MORVEK_VFS_MONITOR_EVENT_DELETED, uri(dir / "two")) == 1; }, 1000));
  // The list was cleared after the removal, so any event for the other handle would mean that it
  // is still being served.
  for (auto &ev : events) EXPECT_EQ(ev.handle, kept);
}

INSTANTIATE_TEST_SUITE_P(Removed, MonitorSharedWatch, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "FileHandle" : "FolderHandle"; });

// More changes than the kernel keeps while the program is busy: the events it threw away cannot be
// told, so every watch hears that its own path changed and its owner can read it again.
TEST_F(Monitor, KernelQueueOverflowTellsEveryWatchThatItChanged) {
  const long limit = inotify_queue_limit();
  // The test creates 500 files more than the limit, for example 16884 for a limit of 16384, so a
  // very large limit is skipped, as is one that is not positive.
  if (limit <= 0 || limit > 200000) GTEST_SKIP() << "inotify queue limit " << limit;

  std::string busy = dir / "busy", quiet = dir / "quiet";
  ASSERT_EQ(mkdir(busy.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(quiet.c_str(), 0755), 0);
  auto *flooded = watch(busy, true);
  auto *other = watch(quiet, true);
  // The main loop does not run meanwhile, so nothing is read from the kernel's queue.
  for (long i = 0; i < limit + 500; i++) {
    // Each file has a new name, because inotify merges identical events in a row and repeated ones
    // might never fill the queue.
    std::string name = busy + "/f" + std::to_string(i);
    int fd = open(name.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  EXPECT_TRUE(spin_until(
      [&] {
        // Nothing happened in the quiet folder, yet it must hear once as well: the lost events
        // could have been about it.
        return count(flooded, MORVEK_VFS_MONITOR_EVENT_CHANGED, uri(busy)) == 1 &&
               count(other, MORVEK_VFS_MONITOR_EVENT_CHANGED, uri(quiet)) == 1;
      },
      5000));
}

// A stick pulled out (its file system unmounted) leaves the watched paths naming other folders or
// none: each watch on it hears that its path changed, so the shown folder does not stay as it was.
TEST_F(Monitor, UnmountTellsTheWatchesOnTheFileSystemThatTheyChanged) {
  std::string point = dir / "stick";
  ASSERT_EQ(mkdir(point.c_str(), 0755), 0);
  // Mounting usually needs privileges, so a refusal skips the test.
  if (run_command({"mount", "-t", "tmpfs", "-o", "size=1m", "none", point}).status != 0)
    GTEST_SKIP() << "cannot mount a file system here";
  ASSERT_EQ(mkdir((point + "/inside").c_str(), 0755), 0);
  // The watches come after the mount, otherwise they would attach to the empty folder underneath
  // it.
  auto *on_point = watch(point, true);
  auto *below = watch(point + "/inside", true);
  auto *elsewhere = watch(dir.path(), true);
  const int unmounted = run_command({"umount", point}).status;
  // Detaches the mount lazily before the assertion leaves the test, so a failed unmount does not
  // stay behind in the temporary folder.
  if (unmounted != 0) run_command({"umount", "-l", point});
  ASSERT_EQ(unmounted, 0);
  EXPECT_TRUE(spin_until(
      [&] {
        return count(on_point, MORVEK_VFS_MONITOR_EVENT_CHANGED, uri(point)) == 1 &&
               count(below, MORVEK_VFS_MONITOR_EVENT_CHANGED, uri(point + "/inside")) == 1;
      },
      2000));
  spin(50);
  // This watch is on the parent folder, outside the unmounted file system, and must hear nothing.
  // The spin before it gives a stray event time to arrive.
  for (auto &ev : events) EXPECT_NE(ev.handle, elsewhere) << ev.event_path;
}

// The main thread runs the loop and delivers, while a worker feeds events and waits. The callback
// sleeps 60 ms between its two counters, so a wait that returned too early would find finished
// behind. The counters are atomic because both threads use them.
TEST_F(Monitor, WaitFromWorkerReturnsOnlyAfterCallbacksRan) {
  struct Shared {
    std::atomic<int> started{0}, finished{0};
  } shared;
  MorvekVfsPath *p = path(dir.path());
  auto *h = morvek_vfs_monitor_add_directory(
      monitor, p,
      [](MorvekVfsMonitor *, MorvekVfsMonitorHandle *, MorvekVfsMonitorEvent, MorvekVfsPath *, MorvekVfsPath *,
         gpointer data) {
        auto *s = static_cast<Shared *>(data);
        s->started++;
        g_usleep(60000);
        s->finished++;
      },
      &shared);
  handles.push_back(h);

  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  std::atomic<bool> ok_idle{false}, ok_busy{false}, ok_pending{false};
  std::thread worker([&] {
    // Nothing queued: returns at once.
    morvek_vfs_monitor_wait(monitor);
    ok_idle = shared.started == 0;
    // Queued but not yet delivered.
    feed(MORVEK_VFS_MONITOR_EVENT_CREATED, dir / "x");
    feed(MORVEK_VFS_MONITOR_EVENT_CREATED, dir / "y");
    morvek_vfs_monitor_wait(monitor);
    // x and y are different paths, so their events are not merged and both callbacks must have
    // ended.
    ok_pending = shared.finished == 2;
    // A wait that begins while a delivery is in progress waits for it too.
    feed(MORVEK_VFS_MONITOR_EVENT_DELETED, dir / "x");
    while (shared.started < 3) g_usleep(500);
    // The third callback has started by now and is most likely still in its sleep, so no event is
    // queued but one delivery is unfinished.
    morvek_vfs_monitor_wait(monitor);
    ok_busy = shared.finished == 3;
    // Quits from an idle source, so the call happens on the main thread inside the running loop.
    g_idle_add(
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop *>(l));
          return G_SOURCE_REMOVE;
        },
        loop);
  });
  g_main_loop_run(loop);
  // Joined before the loop is released and the results are read, as the worker uses both.
  worker.join();
  g_main_loop_unref(loop);
  morvek_vfs_path_unref(p);
  EXPECT_TRUE(ok_idle);
  EXPECT_TRUE(ok_pending);
  EXPECT_TRUE(ok_busy);
}

TEST_F(Monitor, NoHandleBelowProcAndDevAndOnlyFedEventsForTrash) {
  for (const char *p : {"/proc/self", "/dev/null"}) {
    MorvekVfsPath *path = morvek_vfs_path_new(p, nullptr);
    // A refused path yields a null handle, so there is nothing to remove later.
    EXPECT_EQ(morvek_vfs_monitor_add_file(monitor, path, record, this), nullptr) << p;
    morvek_vfs_path_unref(path);
  }
  MorvekVfsPath *trash = morvek_vfs_path_get_for_trash();
  auto *h = morvek_vfs_monitor_add_directory(monitor, trash, record, this);
  ASSERT_NE(h, nullptr);
  handles.push_back(h);
  MorvekVfsPath *item = morvek_vfs_path_relative(trash, "0-x");
  morvek_vfs_monitor_feed(monitor, MORVEK_VFS_MONITOR_EVENT_DELETED, item);
  spin(50);
  // The item need not exist in the trash: the fed event alone must reach the folder's handle,
  // exactly once.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event_path, "trash:///0-x");
  morvek_vfs_path_unref(item);
  morvek_vfs_path_unref(trash);
}

}  // namespace
