/*
 * Runs the library's file jobs on real trees and checks both what a job reports and what it leaves
 * on disk. A test builds files in dir, launches a job, connects a JobRun to its signals with watch
 * and then calls wait, which spins the main context until "finished" arrives. On the way the
 * handlers record errors, questions and announced files and answer the questions from a script.
 * Some tests run as the nobody user, so that permissions count, and others mount file systems to
 * check where a delete stops.
 */
#include "vfs/simple-job.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/test-env.h"
#include "tests/vfs/fs-fixtures.h"
#include "vfs/info.h"
#include "vfs/monitor.h"

using namespace morvek::test;

namespace {

// Spins the main context on the calling thread until done returns true or the time is up, and
// returns false in the second case. done is asked before the first iteration, so a condition
// already met costs no wait.
bool run_until(const std::function<bool()> &done, int timeout_ms = 30000) {
  const gint64 end = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
  // The iteration below blocks until some source is ready. This 10 ms timer wakes it, so the
  // deadline is looked at even if the job stays silent. It returns CONTINUE and so lives until
  // g_source_remove.
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  while (!done()) {
    if (g_get_monotonic_time() > end) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

MorvekVfsPath *P(const std::string &text) { return morvek_vfs_path_new(text.c_str(), nullptr); }

GList *paths(std::initializer_list<std::string> texts) {
  GList *list = nullptr;
  for (const auto &t : texts) list = g_list_append(list, P(t));
  return list;
}

std::vector<std::string> strings(GList *path_list) {
  std::vector<std::string> out;
  for (GList *lp = path_list; lp; lp = lp->next) {
    gchar *s = morvek_vfs_path_dup_string(static_cast<MorvekVfsPath *>(lp->data));
    out.push_back(s);
    g_free(s);
  }
  return out;
}

// Everything a simple job told the main thread, with scripted answers to its questions.
struct JobRun {
  // Used from the front, one for each question. When none is left the answer is cancel, so a
  // question the test did not expect is still answered and shows in asked.
  std::vector<guint> answers;
  std::function<void()> on_ask;  // runs before each answer
  std::vector<std::string> asked;
  std::vector<std::string> errors;
  std::vector<std::vector<std::string>> new_files;
  std::vector<int> infos;
  bool finished = false;

  // Call it after the launch and before the main context runs again, or early signals may be
  // missed. The handlers get this as their data, so the JobRun must stay in place until the job
  // has finished. The plus turns each lambda into a plain function pointer for G_CALLBACK, which
  // works because they capture nothing.
  void watch(MorvekVfsJob *job) {
    g_signal_connect(job, "ask", G_CALLBACK(+[](MorvekVfsJob *, const gchar *m, guint, JobRun *r) -> guint {
                       r->asked.push_back(m);
                       // Runs while the job waits for its answer, so a test can change the disk
                       // between a failure and the retry.
                       if (r->on_ask) r->on_ask();
                       if (r->answers.empty()) return MORVEK_VFS_JOB_RESPONSE_CANCEL;
                       guint a = r->answers.front();
                       r->answers.erase(r->answers.begin());
                       return a;
                     }),
                     this);
    g_signal_connect(job, "error",
                     G_CALLBACK(+[](MorvekVfsJob *, GError *e, JobRun *r) { r->errors.push_back(e->message); }), this);
    g_signal_connect(job, "new-files",
                     G_CALLBACK(+[](MorvekVfsJob *, GList *l, JobRun *r) { r->new_files.push_back(strings(l)); }),
                     this);
    g_signal_connect(job, "infos-ready", G_CALLBACK(+[](MorvekVfsJob *, GList *l, JobRun *r) -> gboolean {
                       r->infos.push_back(int(g_list_length(l)));
                       return FALSE;
                     }),
                     this);
    g_signal_connect(job, "finished", G_CALLBACK(+[](MorvekVfsJob *, JobRun *r) { r->finished = true; }), this);
  }
  // Drops the reference the launch returned, so a test must not use job after this. What the
  // JobRun recorded stays.
  void wait(MorvekVfsJob *job) {
    ASSERT_TRUE(run_until([&] { return finished; }));
    g_object_unref(job);
  }
};

// Gives one sorted line for each entry below dir and one for dir itself, whose %P is empty: that
// is the line " d 755". The sort is needed because find prints in the order a folder is read.
// format stands in single quotes for the shell and so must hold none.
std::string find_listing(const std::string &dir, const std::string &format = "%P %y %m\\n") {
  CommandResult r = run_command({"sh", "-c", "find . -printf '" + format + "' | sort"}, {}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Uses lstat, so a link gives its own mode. The mask drops the file type: 0100644 becomes 0644,
// while setuid, setgid and sticky bits stay.
mode_t mode_of(const std::string &p) {
  struct stat sb {};
  EXPECT_EQ(lstat(p.c_str(), &sb), 0) << p;
  return sb.st_mode & 07777;
}

class SimpleJob : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { _morvek_vfs_path_init(); }
  // The library holds the shared monitor from start-up to shut-down; so do the tests.
  void SetUp() override {
    monitor = morvek_vfs_monitor_get_default();
    _morvek_vfs_job_init();
  }
  // Undoes SetUp in reverse: the jobs go first, while the monitor is still held.
  void TearDown() override {
    _morvek_vfs_job_shutdown();
    g_object_unref(monitor);
  }
  MorvekVfsMonitor *monitor = nullptr;

  // t/ a sub/ sub/b sub/fifo, and links from inside to a file and a folder outside the tree.
  void make_tree() {
    // The modes are 0700 and 0600, so a job that sets others shows at each entry it reached. Files
    // get theirs by chmod, whatever write_file gave them. The links have absolute targets and lead
    // to out, beside t.
    mkdir((dir / "t").c_str(), 0700);
    mkdir((dir / "t/sub").c_str(), 0700);
    write_file(dir / "t/a", "a");
    write_file(dir / "t/sub/b", "b");
    chmod((dir / "t/a").c_str(), 0600);
    chmod((dir / "t/sub/b").c_str(), 0600);
    mkfifo((dir / "t/sub/fifo").c_str(), 0600);
    mkdir((dir / "out").c_str(), 0700);
    write_file(dir / "out/secret", "s");
    chmod((dir / "out/secret").c_str(), 0600);
    symlink((dir / "out/secret").c_str(), (dir / "t/link-file").c_str());
    symlink((dir / "out").c_str(), (dir / "t/sub/link-dir").c_str());
  }

  MorvekVfsJob *chmod_job(GList *list, guint dir_mode, guint file_mode, gboolean recursive) {
    // 6 counts the type and value pairs after it. The compiler cannot check them, so a pair added
    // or left out needs the count changed too. The folder mode and the file mode each follow a
    // 0777, which has the nine rwx bits of user, group and others set.
    return morvek_vfs_simple_job_launch(_morvek_vfs_io_jobs_chmod, 6, MORVEK_VFS_TYPE_PATH_LIST, list,
                                        MORVEK_VFS_TYPE_FILE_MODE, 0777, MORVEK_VFS_TYPE_FILE_MODE, dir_mode,
                                        MORVEK_VFS_TYPE_FILE_MODE, 0777, MORVEK_VFS_TYPE_FILE_MODE, file_mode,
                                        G_TYPE_BOOLEAN, recursive);
  }

  TempDir dir;
};

TEST_F(SimpleJob, RecursiveChmodSetsFolderAndFileModesAndLeavesLinkTargets) {
  make_tree();
  GList *list = paths({dir / "t"});
  JobRun run;
  MorvekVfsJob *job = chmod_job(list, 0755, 0644, TRUE);
  run.watch(job);
  run.wait(job);
  EXPECT_TRUE(run.errors.empty());
  EXPECT_TRUE(run.asked.empty());
  // The first line is t itself. The fifo gets the file mode, and the links show 777, which is what
  // Linux reports for a link whatever happens to its target.
  EXPECT_EQ(find_listing(dir / "t"),
            " d 755\n"
            "a f 644\n"
            "link-file l 777\n"
            "sub d 755\n"
            "sub/b f 644\n"
            "sub/fifo p 644\n"
            "sub/link-dir l 777\n");
  EXPECT_EQ(mode_of(dir / "out/secret"), 0600u);
  EXPECT_EQ(mode_of(dir / "out"), 0700u);
  morvek_vfs_path_list_free(list);
}

TEST_F(SimpleJob, NonRecursiveChmodTouchesOnlyTheGivenPaths) {
  make_tree();
  GList *list = paths({dir / "t", dir / "t/link-file"});
  JobRun run;
  MorvekVfsJob *job = chmod_job(list, 0750, 0640, FALSE);
  run.watch(job);
  run.wait(job);
  EXPECT_EQ(mode_of(dir / "t"), 0750u);
  EXPECT_EQ(mode_of(dir / "t/a"), 0600u);
  EXPECT_EQ(mode_of(dir / "t/sub"), 0700u);
  // A link given by name stands for what it points to.
  EXPECT_EQ(mode_of(dir / "out/secret"), 0640u);
  morvek_vfs_path_list_free(list);
}

TEST_F(SimpleJob, RecursiveChownChangesLinksThemselvesNotTheirTargets) {
  make_tree();
  GList *list = paths({dir / "t"});
  JobRun run;
  // The user is set and the group is -1, which leaves it alone as in chown(2), so the listing
  // shows user 65534 with group 0. The links show the new owner too, while out and secret stay
  // with user 0.
  MorvekVfsJob *job = morvek_vfs_simple_job_launch(_morvek_vfs_io_jobs_chown, 4, MORVEK_VFS_TYPE_PATH_LIST, list,
                                                   G_TYPE_INT, int(kNobodyId), G_TYPE_INT, -1, G_TYPE_BOOLEAN, TRUE);
  run.watch(job);
  run.wait(job);
  EXPECT_TRUE(run.errors.empty());
  const std::string listing = find_listing(dir / "t", "%P %U %G\\n");
  EXPECT_EQ(listing,
            " 65534 0\na 65534 0\nlink-file 65534 0\nsub 65534 0\nsub/b 65534 0\nsub/fifo 65534 0\n"
            "sub/link-dir 65534 0\n");
  EXPECT_EQ(find_listing(dir / "out", "%P %U\\n"), " 0\nsecret 0\n");
  morvek_vfs_path_list_free(list);
}

TEST_F(SimpleJob, ChangingTheGroupOfAVanishedFileAsksNothing) {
  // gone was never made. A path that is no longer there counts as nothing to do: neither a
  // question nor an error.
  GList *list = paths({dir / "gone"});
  JobRun run;
  MorvekVfsJob *job = morvek_vfs_simple_job_launch(_morvek_vfs_io_jobs_chown, 4, MORVEK_VFS_TYPE_PATH_LIST, list,
                                                   G_TYPE_INT, -1, G_TYPE_INT, int(kNobodyId), G_TYPE_BOOLEAN, FALSE);
  run.watch(job);
  run.wait(job);
  EXPECT_TRUE(run.asked.empty());
  EXPECT_TRUE(run.errors.empty());
  morvek_vfs_path_list_free(list);
}

TEST_F(SimpleJob, CollectedTreesListContentsBeforeTheirFolders) {
  make_tree();
  mkdir((dir / "u").c_str(), 0700);
  write_file(dir / "u/c", "c");
  GList *given = paths({dir / "t", dir / "u", dir / "gone"});
  // Made but not launched: the collector is called directly on the test's own thread, with the job
  // just as an argument.
  auto *job = static_cast<MorvekVfsJob *>(g_object_new(MORVEK_VFS_TYPE_SIMPLE_JOB, nullptr));
  GError *error = nullptr;
  GList *list = _morvek_vfs_io_jobs_pathlist(job, given, &error);
  ASSERT_EQ(error, nullptr);
  const std::vector<std::string> order = strings(list);
  EXPECT_EQ(order.size(), 10u);  // the 6 entries of t, t, u/c, u, gone
  // rfind(x, 0) == 0 means starts with x. An entry that begins with an earlier one plus a slash
  // lies inside it and comes too late: t/sub/b after t/sub would fail.
  for (size_t i = 0; i < order.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      EXPECT_NE(order[i].rfind(order[j] + "/", 0), 0u) << order[j] << " stands before its content " << order[i];
  // The link to a folder stands for itself: nothing of what it points to is collected.
  for (const auto &p : order) EXPECT_EQ(p.find("link-dir/"), std::string::npos) << p;
  morvek_vfs_path_list_free(list);
  morvek_vfs_path_list_free(given);
  g_object_unref(job);
}

TEST_F(SimpleJob, DeleteRemovesTheWholeTreeButNothingALinkPointsTo) {
  make_tree();
  GList *list = paths({dir / "t"});
  JobRun run;
  MorvekVfsJob *job = morvek_vfs_simple_job_launch(_morvek_vfs_io_jobs_unlink, 1, MORVEK_VFS_TYPE_PATH_LIST, list);
  run.watch(job);
  run.wait(job);
  EXPECT_TRUE(run.errors.empty());
  EXPECT_TRUE(run.asked.empty());
  // The first, empty line is dir itself. t is gone with its links and fifo, while out and secret,
  // which the links led to, are left.
  EXPECT_EQ(find_listing(dir.path(), "%P\\n"), "\nout\nout/secret\n");
  morvek_vfs_path_list_free(list);
}

// What is mounted inside a tree being deleted is no part of it: the mount point's removal fails
// as the kernel makes it fail, is asked about, and nothing on the mounted file system goes. The
// same when the given folder is itself a mount point.
// A subvolume has a device of its own but no mount of its own: a delete goes into it as into any
// folder, as `rm -r` does, rather than leaving it behind as if it were a mounted file system.
TEST_F(SimpleJob, DeleteGoesIntoASubvolume) {
  const std::string image = dir / "image", top = dir / "mnt";
  mkdir(top.c_str(), 0755);
  write_file(image, "");
  ASSERT_EQ(truncate(image.c_str(), 160 << 20), 0);
  if (run_command({"mkfs.btrfs", "-q", image}).status != 0) GTEST_SKIP() << "no mkfs.btrfs";
  if (run_command({"mount", "-o", "loop", image, top}).status != 0) GTEST_SKIP() << "cannot mount a btrfs image";
  // Unmounts when the test is left, also by a failed ASSERT. As a local it is destroyed before the
  // fixture's dir. MNT_DETACH takes the mount out of the tree even if something still uses it.
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{top};
  mkdir((top + "/d").c_str(), 0755);
  ASSERT_EQ(run_command({"btrfs", "-q", "subvolume", "create", top + "/d/sub"}).status, 0);
  write_file(top + "/d/sub/f", "f");
  write_file(top + "/d/a", "a");
  GList *list = paths({top + "/d"});
  JobRun run;
  MorvekVfsJob *job = morvek_vfs_simple_job_launch(_morvek_vfs_io_jobs_unlink, 1, MORVEK_VFS_TYPE_PATH_LIST, list);
  run.watch(job);
  run.wait(job);
  morvek_vfs_path_list_free(list);
  EXPECT_TRUE(run.errors.empty()) << ::testing::PrintToString(run.errors);
  EXPECT_TRUE(run.asked.empty()) << ::testing::PrintToString(run.asked);
  EXPECT_FALSE(g_file_test((top + "/d").c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(SimpleJob, DeleteNeverEntersAMountPoint) {
  mkdir((dir / "real").c_str(), 0755);
  write_file(dir / "real/keep", "real");
  mkdir((dir / "d").c_str(), 0755);
  mkdir((dir / "d/sub").c_str(), 0755);
  write_file(dir / "d/sub/gone", "x");
  Tmpfs other(dir / "d/sub/tmp", "1m");
  if (!other.mounted()) GTEST_SKIP() << "cannot mount a tmpfs";
  write_file(dir / "d/sub/tmp/keep", "tmpfs");
  mkdir((dir / "d/sub/tmp/deeper").c_str(), 0755);
  mkdir((dir / "d/bound").c_str(), 0755);
  // A bind mount shows the same device: only the mount tells it apart.
  ASSERT_EQ(mount((dir / "real").c_str(), (dir / "d/bound").c_str(), nullptr, MS_BIND, nullptr), 0);
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{dir / "d/bound"};

  const std::string busy = std::string(": ") + g_strerror(EBUSY);
  // For d/bound the one question is about the mount point. For d, tmp and bound fail as busy, and
  // then sub and d fail because each still holds a mount point, which makes four questions. So the
  // busy text is looked for with tmp and bound alone.
  struct Case {
    const char *given;
    std::vector<std::string> asked;  // the names asked about, in any order
  } cases[] = {
      {"d/bound", {"bound"}},
      {"d", {"tmp", "bound", "sub", "d"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.given);
    GList *list = paths({dir / c.given});
    JobRun run;
    // Yes means skip here. Eight answers are more than the four questions expected, so the count
    // below is not cut short by a cancel.
    run.answers.assign(8, MORVEK_VFS_JOB_RESPONSE_YES);
    MorvekVfsJob *job = morvek_vfs_simple_job_launch(_morvek_vfs_io_jobs_unlink, 1, MORVEK_VFS_TYPE_PATH_LIST, list);
    run.watch(job);
    run.wait(job);
    morvek_vfs_path_list_free(list);
    EXPECT_TRUE(run.errors.empty());
    ASSERT_EQ(run.asked.size(), c.asked.size()) << ::testing::PrintToString(run.asked);
    for (const std::string &name : c.asked) {
      const std::string prefix = "Failed to remove \"" + name + "\"";
      EXPECT_EQ(std::count_if(run.asked.begin(), run.asked.end(),
                              [&](const std::string &m) { return m.rfind(prefix, 0) == 0; }),
                1)
          << name << " in " << ::testing::PrintToString(run.asked);
    }
    for (const std::string &m : run.asked) {
      if (m.rfind("Failed to remove \"tmp\"", 0) == 0 || m.rfind("Failed to remove \"bound\"", 0) == 0) {
        EXPECT_NE(m.find(busy), std::string::npos) << m;
      }
    }
    EXPECT_EQ(read_file(dir / "real/keep"), "real");
    EXPECT_EQ(read_file(dir / "d/sub/tmp/keep"), "tmpfs");
    EXPECT_EQ(access((dir / "d/sub/tmp/deeper").c_str(), F_OK), 0);
  }
  // Everything else of the tree went.
  EXPECT_NE(access((dir / "d/sub/gone").c_str(), F_OK), 0);
}

TEST_F(SimpleJob, SkipAndRetryAsUnprivilegedUser) {
  write_file(dir / "root-file", "r");
  mkdir((dir / "mine").c_str(), 0755);
  mkdir((dir / "mine/locked").c_str(), 0755);
  write_file(dir / "mine/locked/x", "x");
  // nobody owns the tree under mine and may chmod it later, but root-file stays root's. The chmod
  // to 0555 then takes write permission from locked, without which x cannot be unlinked.
  for (const char *p : {"mine", "mine/locked", "mine/locked/x"})
    ASSERT_EQ(chown((dir / p).c_str(), kNobodyId, kNobodyId), 0);
  chmod((dir / "mine/locked").c_str(), 0555);

  EXPECT_TRUE(run_as_nobody([&] {
    // Idle pool threads of earlier tests in this process did not survive the fork.
    g_thread_pool_set_max_unused_threads(0);
    // Permissions of a file of another user: retry asks again, skip goes on.
    GList *list = paths({dir / "root-file"});
    JobRun run;
    // The retry fails for the same reason and asks again, and yes then skips the file: two
    // questions and no error.
    run.answers = {MORVEK_VFS_JOB_RESPONSE_RETRY, MORVEK_VFS_JOB_RESPONSE_YES};
    MorvekVfsJob *job = chmod_job(list, 0700, 0600, FALSE);
    run.watch(job);
    run.wait(job);
    ASSERT_EQ(run.asked.size(), 2u);
    EXPECT_EQ(run.asked[0],
              "Failed to change permissions of \"root-file\": Operation not permitted.\n\nDo you want to skip it?");
    EXPECT_TRUE(run.errors.empty());
    morvek_vfs_path_list_free(list);

    // Deleting from a folder without write permission: the retry after unlocking it succeeds.
    list = paths({dir / "mine"});
    JobRun del;
    // One answer is enough, because on_ask restores write permission before the answer goes back.
    // A second question would be answered with cancel and break the count of 1.
    del.answers = {MORVEK_VFS_JOB_RESPONSE_RETRY};
    del.on_ask = [&] { chmod((dir / "mine/locked").c_str(), 0755); };
    job = morvek_vfs_simple_job_launch(_morvek_vfs_io_jobs_unlink, 1, MORVEK_VFS_TYPE_PATH_LIST, list);
    del.watch(job);
    del.wait(job);
    ASSERT_EQ(del.asked.size(), 1u);
    EXPECT_NE(del.asked[0].find("Failed to remove \"x\""), std::string::npos) << del.asked[0];
    EXPECT_NE(access((dir / "mine").c_str(), F_OK), 0);
    morvek_vfs_path_list_free(list);
  }));
  EXPECT_EQ(mode_of(dir / "root-file"), 0644u);
}

TEST_F(SimpleJob, AFolderThatCannotBeReadEndsTheJobWithAnErrorNamingIt) {
  // Root's folder with mode 0700: nobody cannot even list it, so the job cannot tell what there is
  // to delete.
  mkdir((dir / "locked").c_str(), 0700);
  write_file(dir / "locked/x", "x");
  EXPECT_TRUE(run_as_nobody([&] {
    g_thread_pool_set_max_unused_threads(0);
    GList *list = paths({dir / "locked"});
    JobRun run;
    MorvekVfsJob *job = morvek_vfs_simple_job_launch(_morvek_vfs_io_jobs_unlink, 1, MORVEK_VFS_TYPE_PATH_LIST, list);
    run.watch(job);
    run.wait(job);
    EXPECT_TRUE(run.asked.empty());
    // Unlike a file that cannot be removed, this is not put as a question but reported as an
    // error, with the last name of the folder.
    EXPECT_EQ(run.errors, std::vector<std::string>{"Failed to read folder \"locked\": Permission denied"});
    morvek_vfs_path_list_free(list);
  }));
  EXPECT_EQ(access((dir / "locked/x").c_str(), F_OK), 0);
}

// Another user's process swaps a folder of the tree for a link to elsewhere after the tree was
// collected: the change must not follow it. The question about a file of root, which the second
// given tree holds and which comes first, is when the swap happens.
TEST_F(SimpleJob, RecursiveChangesNeverFollowAFolderSwappedForALink) {
  for (const char *p : {"t", "t/sub", "out", "u"}) mkdir((dir / p).c_str(), 0755);
  for (const char *p : {"t/sub/b", "out/b", "u/first"}) write_file(dir / p, "x");
  // u/first is not in this list and stays root's, so changing it fails for nobody and raises the
  // question during which the swap is made.
  for (const char *p : {"t", "t/sub", "t/sub/b", "out", "u"})
    ASSERT_EQ(chown((dir / p).c_str(), kNobodyId, kNobodyId), 0);
  // The user's own file, still in root's group, which the group change below could change.
  ASSERT_EQ(chown((dir / "out/b").c_str(), kNobodyId, 0), 0);
  chmod((dir / "out/b").c_str(), 0600);

  EXPECT_TRUE(run_as_nobody([&] {
    g_thread_pool_set_max_unused_threads(0);
    const std::string sub = dir / "t/sub";
    struct Case {
      const char *what;
      std::function<MorvekVfsJob *(GList *)> launch;
    } cases[] = {
        {"mode", [&](GList *l) { return chmod_job(l, 0700, 0640, TRUE); }},
        {"group",
         [&](GList *l) {
           return morvek_vfs_simple_job_launch(_morvek_vfs_io_jobs_chown, 4, MORVEK_VFS_TYPE_PATH_LIST, l, G_TYPE_INT,
                                               -1, G_TYPE_INT, int(kNobodyId), G_TYPE_BOOLEAN, TRUE);
         }},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      // The tree as collected: t/sub a folder holding b.
      unlink(sub.c_str());
      // In the second round sub is still the link to out: unlink takes the link away and mkdir
      // makes a real folder. In the first round sub is a folder already, so both calls fail and
      // change nothing.
      mkdir(sub.c_str(), 0755);
      write_file(sub + "/b", "x");
      GList *list = paths({dir / "t", dir / "u"});
      JobRun run;
      run.answers = {MORVEK_VFS_JOB_RESPONSE_YES};
      // By now the job has collected t/sub/b but not changed it. After the swap that path leads to
      // out/b, which nobody owns and could change, so permissions alone would not stop a job that
      // goes by the name.
      run.on_ask = [&] {
        remove_tree(sub);
        ASSERT_EQ(symlink((dir / "out").c_str(), sub.c_str()), 0);
      };
      MorvekVfsJob *job = c.launch(list);
      run.watch(job);
      run.wait(job);
      ASSERT_EQ(run.asked.size(), 1u);
      EXPECT_NE(run.asked[0].find("\"first\""), std::string::npos) << run.asked[0];
      struct stat sb {};
      ASSERT_EQ(lstat((dir / "out/b").c_str(), &sb), 0);
      // A followed link would show as 0640 on b and 0700 on out in the first case, and as the
      // group of nobody on b in the second.
      EXPECT_EQ(sb.st_mode & 07777, 0600u);
      EXPECT_EQ(sb.st_gid, 0u);
      ASSERT_EQ(lstat((dir / "out").c_str(), &sb), 0);
      EXPECT_EQ(sb.st_mode & 07777, 0755u);
      morvek_vfs_path_list_free(list);
    }
  }));
}

// A change of the one file a caller showed is made only while the name still leads to that file:
// the owner of the folder may put a link to someone else's file in its place at any moment.
TEST_F(SimpleJob, ChangesOfAShownFileRefuseAnotherFileInItsPlace) {
  mkdir((dir / "m").c_str(), 0755);
  mkdir((dir / "m/a").c_str(), 0755);
  mkdir((dir / "m/a/t").c_str(), 0755);
  mkdir((dir / "other").c_str(), 0755);
  mkdir((dir / "other/t").c_str(), 0755);
  write_file(dir / "other/t/f", "f");
  chmod((dir / "other/t/f").c_str(), 0600);
  write_file(dir / "secret", "s");
  chmod((dir / "secret").c_str(), 0640);
  write_file(dir / "motd", "m");
  chmod((dir / "motd").c_str(), 0640);
  const std::string doc = dir / "m/doc";
  // Uses stat and so follows links, unlike mode_of: for a link it gives the device and inode of
  // the file the name leads to.
  auto seen_of = [](const std::string &p) {
    struct stat sb {};
    EXPECT_EQ(stat(p.c_str(), &sb), 0) << p;
    return sb;
  };
  // Hands the job the device and inode recorded earlier along with the name. The four numbers lie
  // in the last octal digit, so they concern the permissions of other users: 05 is read and
  // search, 04 is read.
  auto mode_job = [](const std::string &p, const struct stat &seen, gboolean recursive) {
    MorvekVfsPath *path = P(p);
    MorvekVfsJob *job = morvek_vfs_change_mode_of_seen(path, seen.st_dev, seen.st_ino, MorvekVfsFileMode(07),
                                                       MorvekVfsFileMode(05), MorvekVfsFileMode(06),
                                                       MorvekVfsFileMode(04), recursive, nullptr);
    morvek_vfs_path_unref(path);
    return job;
  };
  auto group_job = [](const std::string &p, const struct stat &seen, gboolean recursive) {
    MorvekVfsPath *path = P(p);
    MorvekVfsJob *job =
        morvek_vfs_change_group_of_seen(path, seen.st_dev, seen.st_ino, kNobodyId, recursive, nullptr);
    morvek_vfs_path_unref(path);
    return job;
  };
  // Order of use: show, a launch with nothing swapped, swap, then a second launch with the same
  // recorded identity. changed names the file that would be hit if the second launch went by the
  // name alone.
  struct Case {
    const char *what;
    std::function<struct stat()> show;  // makes what is shown, returns its identity
    std::function<void()> swap;         // what the folder's owner does after that
    std::function<MorvekVfsJob *(const struct stat &)> launch;
    std::string changed;  // the file that must (not) change
  };
  const std::function<MorvekVfsJob *(const struct stat &)> mode_of_doc = [&](const struct stat &s) {
    return mode_job(doc, s, FALSE);
  };
  const std::function<struct stat()> show_doc = [&] {
    write_file(doc, "d");
    return seen_of(doc);
  };
  const std::function<void()> doc_to_secret = [&] {
    unlink(doc.c_str());
    symlink((dir / "secret").c_str(), doc.c_str());
  };
  const Case cases[] = {
      {"a file swapped for a link, mode", show_doc, doc_to_secret, mode_of_doc, dir / "secret"},
      {"a file swapped for a link, group", show_doc, doc_to_secret,
       [&](const struct stat &s) { return group_job(doc, s, FALSE); }, dir / "secret"},
      {"a shown link led elsewhere",
       [&] {
         // What was shown is motd, reached through the link. Pointing doc to secret changes the
         // inode the name leads to, though doc is a link both times.
         symlink((dir / "motd").c_str(), doc.c_str());
         return seen_of(doc);
       },
       doc_to_secret, mode_of_doc, dir / "secret"},
      {"a folder above a shown folder swapped for a link, recursive",
       [&] { return seen_of(dir / "m/a/t"); },
       [&] {
         // The last part of the path, t, is a real folder before and after. The change is higher
         // up: m/a becomes a link to other, so m/a/t now leads to other/t and a recursive change
         // would reach f.
         rename((dir / "m/a").c_str(), (dir / "m/a-old").c_str());
         symlink((dir / "other").c_str(), (dir / "m/a").c_str());
       },
       [&](const struct stat &s) { return mode_job(dir / "m/a/t", s, TRUE); }, dir / "other/t/f"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const struct stat seen = c.show();
    // Unswapped, the change is made; swapped, it is refused and nothing changes.
    for (bool swapped : {false, true}) {
      if (swapped) c.swap();
      // Taken after the swap and right before the launch, so that a difference later on comes from
      // the job.
      const struct stat was = seen_of(c.changed);
      JobRun run;
      MorvekVfsJob *job = c.launch(seen);
      ASSERT_NE(job, nullptr);
      run.watch(job);
      run.wait(job);
      EXPECT_TRUE(run.asked.empty());
      const struct stat now = seen_of(c.changed);
      if (!swapped) {
        EXPECT_TRUE(run.errors.empty()) << run.errors[0];
        continue;
      }
      ASSERT_EQ(run.errors.size(), 1u);
      EXPECT_NE(run.errors[0].find("Another file has taken its place since it was shown"), std::string::npos)
          << run.errors[0];
      EXPECT_EQ(now.st_mode, was.st_mode);
      EXPECT_EQ(now.st_gid, was.st_gid);
    }
    // Puts the folder back for the next case. Where a case made no doc, unlink just fails. m/a-old
    // is there only after m/a was swapped, and the link has to go first, as a folder cannot be
    // renamed onto it.
    unlink(doc.c_str());
    if (access((dir / "m/a-old").c_str(), F_OK) == 0) {
      unlink((dir / "m/a").c_str());
      rename((dir / "m/a-old").c_str(), (dir / "m/a").c_str());
    }
  }
  EXPECT_EQ(mode_of(dir / "secret"), 0640u);
  EXPECT_EQ(mode_of(dir / "other/t/f"), 0600u);
  EXPECT_EQ(mode_of(dir / "other/t"), 0755u);
}

TEST_F(SimpleJob, CreateLinkAndMkdirAnnounceNewFiles) {
  write_file(dir / "src", "data");
  struct Case {
    const char *name;
    std::function<MorvekVfsJob *()> launch;
    std::vector<std::string> announced;
  };
  GList *create_list = paths({dir / "e1", dir / "e2"});
  GList *mkdir_list = paths({dir / "d1", dir / "d1/d2"});
  GList *link_sources = paths({dir / "src", dir / "src"});
  GList *link_targets = paths({dir / "ln", dir / "src"});
  const Case cases[] = {
      {"create",
       [&] {
         return morvek_vfs_simple_job_launch(_morvek_vfs_io_jobs_create, 1, MORVEK_VFS_TYPE_PATH_LIST, create_list);
       },
       {dir / "e1", dir / "e2"}},
      {"mkdir",
       [&] {
         return morvek_vfs_simple_job_launch(_morvek_vfs_io_jobs_mkdir, 1, MORVEK_VFS_TYPE_PATH_LIST, mkdir_list);
       },
       {dir / "d1", dir / "d1/d2"}},
      // A link onto its own source gets a name of its own.
      {"link",
       [&] {
         return morvek_vfs_simple_job_launch(_morvek_vfs_io_jobs_link, 2, MORVEK_VFS_TYPE_PATH_LIST, link_sources,
                                             MORVEK_VFS_TYPE_PATH_LIST, link_targets);
       },
       {dir / "ln", dir / "link to src"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    JobRun run;
    MorvekVfsJob *job = c.launch();
    run.watch(job);
    run.wait(job);
    EXPECT_TRUE(run.errors.empty()) << (run.errors.empty() ? "" : run.errors[0]);
    // One signal comes for the whole job, with the files in the order given, rather than one for
    // each file.
    ASSERT_EQ(run.new_files.size(), 1u);
    EXPECT_EQ(run.new_files[0], c.announced);
    for (const auto &p : c.announced) EXPECT_EQ(access(p.c_str(), F_OK), 0) << p;
  }
  EXPECT_EQ(read_file(dir / "ln"), "data");
  EXPECT_EQ(read_file(dir / "e1"), "");
  for (GList *l : {create_list, mkdir_list, link_sources, link_targets}) morvek_vfs_path_list_free(l);
}

TEST_F(SimpleJob, CreatingAnExistingFileAsksToOverwrite) {
  // Yes means overwrite in this question, while in the questions about a failure it means skip.
  // Each round writes the text anew, so the second does not depend on the first.
  for (guint answer : {MORVEK_VFS_JOB_RESPONSE_NO, MORVEK_VFS_JOB_RESPONSE_YES}) {
    write_file(dir / "f", "keep me");
    GList *list = paths({dir / "f"});
    JobRun run;
    run.answers = {answer};
    MorvekVfsJob *job = morvek_vfs_simple_job_launch(_morvek_vfs_io_jobs_create, 1, MORVEK_VFS_TYPE_PATH_LIST, list);
    run.watch(job);
    run.wait(job);
    ASSERT_EQ(run.asked.size(), 1u);
    EXPECT_EQ(run.asked[0], "The file \"f\" already exists.\n\nDo you want to overwrite it?");
    EXPECT_EQ(read_file(dir / "f"), answer == MORVEK_VFS_JOB_RESPONSE_YES ? "" : "keep me");
    morvek_vfs_path_list_free(list);
  }
}

TEST_F(SimpleJob, MakingAnExistingFolderEndsWithAnErrorNamingIt) {
  mkdir((dir / "there").c_str(), 0755);
  // there fails first and ends the job, so later is not made and no files are announced.
  GList *list = paths({dir / "there", dir / "later"});
  JobRun run;
  MorvekVfsJob *job = morvek_vfs_simple_job_launch(_morvek_vfs_io_jobs_mkdir, 1, MORVEK_VFS_TYPE_PATH_LIST, list);
  run.watch(job);
  run.wait(job);
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_NE(run.errors[0].find("Failed to create directory \"" + (dir / "there") + "\""), std::string::npos)
      << run.errors[0];
  EXPECT_NE(access((dir / "later").c_str(), F_OK), 0);
  EXPECT_TRUE(run.new_files.empty());
  morvek_vfs_path_list_free(list);
}

TEST_F(SimpleJob, ListingReportsInfosAndNothingForAnEmptyFolder) {
  mkdir((dir / "full").c_str(), 0755);
  mkdir((dir / "empty").c_str(), 0755);
  write_file(dir / "full/a", "a");
  write_file(dir / "full/b", "b");
  for (const char *name : {"full", "empty"}) {
    MorvekVfsPath *path = P(dir / name);
    JobRun run;
    MorvekVfsJob *job = morvek_vfs_simple_job_launch(_morvek_vfs_io_jobs_listdir, 1, MORVEK_VFS_TYPE_PATH, path);
    run.watch(job);
    run.wait(job);
    EXPECT_TRUE(run.errors.empty());
    // The two files come in a single signal. For the empty folder no signal comes at all, rather
    // than one with an empty list.
    EXPECT_EQ(run.infos, std::string(name) == "full" ? std::vector<int>{2} : std::vector<int>{});
    morvek_vfs_path_unref(path);
  }
}

}  // namespace
