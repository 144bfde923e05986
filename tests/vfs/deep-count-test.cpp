/*
 * Counts the files, folders, unreadable folders and bytes below a path with a deep-count job, and
 * compares the last status with find, lstat or fixed numbers. count() starts the job, connects its
 * signals and runs the main loop until "finished"; the handlers run inside that loop and add to
 * the Outcome that count() returns. A test can pass a function to act on the job at each status,
 * which is how cancelling is tried. The fixture starts and shuts down the library around each
 * test, while the permissions test does so in a child process.
 */
#include "vfs/deep-count-job.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/common/test-env.h"
#include "vfs/vfs.h"

using namespace morvek::test;

namespace {

// Equality leaves out the arrival time, so expected values simply give 0 for it.
struct Status {
  guint64 size;
  guint files, folders, unreadable;
  gint64 at;  // monotonic microseconds
  bool operator==(const Status &o) const {
    return size == o.size && files == o.files && folders == o.folders && unreadable == o.unreadable;
  }
};

// gtest uses this to print a Status when a comparison fails; it finds it because it is in the same
// namespace as the type.
std::ostream &operator<<(std::ostream &out, const Status &s) {
  return out << "{size " << s.size << ", files " << s.files << ", folders " << s.folders << ", unreadable "
             << s.unreadable << "}";
}

struct Outcome {
  std::vector<Status> statuses;
  std::vector<std::string> errors;
  int finished = 0;
  gint64 started = 0, ended = 0;
  // Called in the main thread on each status, with the job.
  std::function<void(MorvekVfsJob *)> on_status;
};

// The status is stored before the callback runs, so one that cancels the job is itself on record.
void on_status_ready(MorvekVfsJob *job, guint64 size, guint files, guint folders, guint unreadable, Outcome *run) {
  run->statuses.push_back(Status{size, files, folders, unreadable, g_get_monotonic_time()});
  if (run->on_status) run->on_status(job);
}

// Counts path on the pool and runs the main loop until the job has finished.
Outcome count(const std::string &path_text, MorvekVfsDeepCountFlags flags = MORVEK_VFS_DEEP_COUNT_FLAGS_NONE,
              std::function<void(MorvekVfsJob *)> on_status = {}) {
  Outcome run;
  run.on_status = std::move(on_status);
  MorvekVfsPath *path = morvek_vfs_path_new(path_text.c_str(), nullptr);
  EXPECT_NE(path, nullptr) << path_text;
  // Taken before the job exists, so that the elapsed time covers every status.
  run.started = g_get_monotonic_time();
  GError *error = nullptr;
  MorvekVfsJob *job = morvek_vfs_deep_count(path, flags, &error);
  morvek_vfs_path_unref(path);
  EXPECT_TRUE(MORVEK_VFS_IS_DEEP_COUNT_JOB(job));
  // The handlers are connected after the job was started. This relies on signals being emitted
  // from the main loop, which does not turn until the wait below.
  g_signal_connect(job, "status-ready", G_CALLBACK(on_status_ready), &run);
  // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast. Only
  // the message text is kept, so nothing refers to the GError once the handler returns.
  g_signal_connect(job, "error",
                   G_CALLBACK(+[](MorvekVfsJob *, GError *e, Outcome *r) { r->errors.push_back(e->message); }), &run);
  // The loop below blocks until there is something to dispatch and ends after the iteration in
  // which this count leaves 0.
  g_signal_connect(job, "finished", G_CALLBACK(+[](MorvekVfsJob *, Outcome *r) { ++r->finished; }), &run);
  while (run.finished == 0) g_main_context_iteration(nullptr, TRUE);
  run.ended = g_get_monotonic_time();
  // The handlers point at the local Outcome, so the job may be let go of only once it has finished
  // emitting.
  g_object_unref(job);
  return run;
}

// A folder's own size differs between file systems, so expected totals measure it here instead of
// giving a number. By default a link's own size is returned, not its target's.
guint64 size_of(const std::string &path, bool follow = false) {
  struct stat st {};
  EXPECT_EQ(follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st), 0) << path;
  return st.st_size;
}

guint64 number_from(const std::string &command) {
  CommandResult r = run_command({"/bin/sh", "-c", command});
  EXPECT_EQ(r.status, 0) << command << ": " << r.err;
  // Reads the leading number and ignores the newline after it. Output without a number makes
  // stoull throw, which gtest reports as a failure.
  return std::stoull(r.out);
}

class DeepCount : public ::testing::Test {
 protected:
  void SetUp() override { morvek_vfs_init(); }
  void TearDown() override { morvek_vfs_shutdown(); }

  // 10,000 files of assorted sizes in 20 folders of 10 folders each.
  std::string make_big_tree() {
    const std::string top = dir / "big";
    for (int d = 0; d < 20; ++d)
      for (int e = 0; e < 10; ++e) {
        const std::string sub = top + "/d" + std::to_string(d) + "/e" + std::to_string(e);
        g_mkdir_with_parents(sub.c_str(), 0755);
        // The size is the file's running index modulo 997, so sizes go from 0 to 996 and some
        // files are empty: index 997 gives 0, the last index 9999 gives 29.
        for (int f = 0; f < 50; ++f)
          write_file(sub + "/f" + std::to_string(f), std::string((d * 500 + e * 50 + f) % 997, 'x'));
      }
    return top;
  }

  TempDir dir;
};

}  // namespace

TEST_F(DeepCount, TotalsMatchFindOnALargeTree) {
  const std::string top = make_big_tree();
  Outcome run = count(top);
  ASSERT_TRUE(run.errors.empty()) << run.errors[0];
  ASSERT_EQ(run.finished, 1);
  ASSERT_FALSE(run.statuses.empty());
  const std::string q = "'" + top + "'";
  // -mindepth 1 leaves out the start folder, which the job does not count either. The sizes of the
  // folders below it are part of the total, so the first command has no type filter.
  const Status expected{number_from("find " + q + " -mindepth 1 -printf '%s\\n' | awk '{s+=$1} END {print s}'"),
                        guint(number_from("find " + q + " -mindepth 1 ! -type d | wc -l")),
                        guint(number_from("find " + q + " -mindepth 1 -type d | wc -l")), 0, 0};
  EXPECT_EQ(expected.files, 10000u);
  EXPECT_EQ(run.statuses.back(), expected);
}

TEST_F(DeepCount, IntermediateStatusesAreRateLimited) {
  const std::string top = make_big_tree();
  Outcome run = count(top);
  ASSERT_GE(run.statuses.size(), 2u) << "one status before the first entry, one at the end";
  // The final status is left out because it may follow the one before it at once.
  const size_t intermediate = run.statuses.size() - 1;
  const gint64 elapsed = run.ended - run.started;
  // One status is allowed at the start and one for each full quarter second: 600000 us gives
  // 600000 / 250000 + 1 = 3, at 0, 250 and 500 ms.
  EXPECT_LE(intermediate, size_t(elapsed / 250000 + 1)) << "elapsed " << elapsed << " us";
  for (size_t n = 1; n < intermediate; ++n)
    EXPECT_GE(run.statuses[n].at - run.statuses[n - 1].at, 250000) << "status " << n;
  // Totals only grow.
  for (size_t n = 1; n < run.statuses.size(); ++n) EXPECT_GE(run.statuses[n].files, run.statuses[n - 1].files);
}

TEST_F(DeepCount, CancelStillGivesAFinalStatus) {
  const std::string top = make_big_tree();
  // Cancels from within the first status, which comes before any entry is counted. The function
  // runs again on the final status, so cancelling a second time must do no harm.
  Outcome run = count(top, MORVEK_VFS_DEEP_COUNT_FLAGS_NONE, [](MorvekVfsJob *job) { morvek_vfs_job_cancel(job); });
  EXPECT_TRUE(run.errors.empty());
  EXPECT_EQ(run.finished, 1);
  // The status that cancelled it, then the final one with what was counted so far.
  ASSERT_EQ(run.statuses.size(), 2u);
  EXPECT_LT(run.statuses.back().files, 10000u);
}

TEST_F(DeepCount, SymbolicLinkLoopEndsWhenLinksAreFollowed) {
  const std::string top = dir / "top";
  ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((top + "/a").c_str(), 0755), 0);
  write_file(top + "/f1", std::string(10, 'x'));
  write_file(top + "/a/f2", std::string(20, 'x'));
  // Link texts are resolved from the folder that holds them, so "up" leads to top and "self" to a.
  ASSERT_EQ(symlink("..", (top + "/a/up").c_str()), 0);
  ASSERT_EQ(symlink(".", (top + "/a/self").c_str()), 0);
  // The folder a is added twice, for itself and for "self", and top once, for "up". Both runs give
  // the same size, as a link adds its target's size either way; only the split into files and
  // folders changes.
  const guint64 a = size_of(top + "/a"), t = size_of(top);

  Outcome followed = count(top, MORVEK_VFS_DEEP_COUNT_FLAGS_FOLLOW_SYMLINKS);
  EXPECT_TRUE(followed.errors.empty());
  ASSERT_FALSE(followed.statuses.empty());
  // "a" is walked once; the links back to folders already walked count as folders, unwalked.
  EXPECT_EQ(followed.statuses.back(), (Status{30 + a + a + t, 2, 3, 0, 0}));

  // Not followed, the links are files of their targets' sizes.
  Outcome plain = count(top);
  ASSERT_FALSE(plain.statuses.empty());
  EXPECT_EQ(plain.statuses.back(), (Status{30 + a + a + t, 4, 1, 0, 0}));
}

// Deeper than a path text can name, and deeper than the walk keeps folders open, with a followed
// link down there whose ".." is not the folder it was found in.
TEST_F(DeepCount, TreesDeeperThanAPathCanNameAreCountedWhole) {
  const std::string top = dir / "deep", elsewhere = dir / "elsewhere";
  ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((elsewhere + "/inside").c_str(), 0755), 0);
  write_file(elsewhere + "/inside/g", std::string(7, 'x'));
  // 70 levels of 120 characters plus a slash make 8470, well over Linux's path limit of 4096. The
  // tree is therefore built with calls relative to an open folder.
  const std::string long_name(120, 'd');
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < 70; ++level) {
    ASSERT_EQ(mkdirat(fd, "leaf", 0755), 0);
    const int file = openat(fd, "f", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    // The name only serves as a supply of bytes; its 120 characters cover the largest file, 70
    // bytes at the last level.
    ASSERT_EQ(write(file, long_name.data(), level + 1), level + 1);
    close(file);
    if (level == 50) {
      ASSERT_EQ(symlinkat(elsewhere.c_str(), fd, "jump"), 0);
    }
    ASSERT_EQ(mkdirat(fd, long_name.c_str(), 0755), 0);
    const int next = openat(fd, long_name.c_str(), O_RDONLY | O_DIRECTORY);
    // The parent is closed once the child is open, so only one folder is held open at a time.
    close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
  }
  close(fd);

  const std::string q = "'" + top + "'";
  const std::string sum = " -printf '%s\\n' | awk '{s+=$1} END {print s}'";
  // Not followed, the link is a file of its target's size (find gives the link's own).
  Outcome plain = count(top);
  EXPECT_TRUE(plain.errors.empty());
  ASSERT_FALSE(plain.statuses.empty());
  // find adds the length of the link's text, which is elsewhere.size(). That is taken off and the
  // size of the folder it leads to put in its place.
  EXPECT_EQ(plain.statuses.back(),
            (Status{number_from("find " + q + " -mindepth 1" + sum) - elsewhere.size() + size_of(elsewhere),
                    guint(number_from("find " + q + " -mindepth 1 ! -type d | wc -l")),
                    guint(number_from("find " + q + " -mindepth 1 -type d | wc -l")), 0, 0}));
  // Each of the 70 levels adds two folders, "leaf" and the long-named one.
  EXPECT_EQ(plain.statuses.back().folders, 140u);

  // Followed, the link is the folder it leads to, holding one folder and one file of 7 bytes (find -L
  // cannot go this deep).
  Outcome followed = count(top, MORVEK_VFS_DEEP_COUNT_FLAGS_FOLLOW_SYMLINKS);
  EXPECT_TRUE(followed.errors.empty());
  ASSERT_FALSE(followed.statuses.empty());
  const Status &p = plain.statuses.back();
  // The file count stays the same: "jump" is no longer a file, but g is one more. The two extra
  // folders are elsewhere and inside. The size of elsewhere is already in the unfollowed total, so
  // only inside and the 7 bytes of g are added.
  EXPECT_EQ(followed.statuses.back(),
            (Status{p.size + size_of(elsewhere + "/inside") + 7, p.files, p.folders + 2, 0, 0}));
  // Deeper than the path limit: removed as a shell's rm would.
  run_command({"rm", "-rf", top});
}

TEST_F(DeepCount, WhatEachKindOfEntryAdds) {
  // make() builds the entry at the path it is given and returns what to count, which may be a link
  // beside it. expected() gets the original path again and measures the folder sizes from there.
  struct Case {
    const char *what;
    std::function<std::string(const std::string &)> make;  // returns the path to count
    MorvekVfsDeepCountFlags flags;
    std::function<Status(const std::string &)> expected;
  };
  const auto none = MORVEK_VFS_DEEP_COUNT_FLAGS_NONE, follow = MORVEK_VFS_DEEP_COUNT_FLAGS_FOLLOW_SYMLINKS;
  const auto two_files = [](const std::string &d) {
    mkdir(d.c_str(), 0755);
    write_file(d + "/a", std::string(10, 'x'));
    write_file(d + "/b", std::string(10, 'x'));
    return d;
  };
  const auto with_sub = [](const std::string &d) {
    mkdir(d.c_str(), 0755);
    mkdir((d + "/sub").c_str(), 0755);
    write_file(d + "/sub/c", std::string(7, 'x'));
    return d;
  };
  // The target is placed beside the start folder, so its contents are reached only through the
  // link.
  const auto with_dir_link = [](const std::string &d) {
    mkdir(d.c_str(), 0755);
    mkdir((d + "-target").c_str(), 0755);
    write_file(d + "-target/t", std::string(5, 'x'));
    symlink((d + "-target").c_str(), (d + "/link").c_str());
    return d;
  };
  const Case cases[] = {
      {"two files", two_files, none,
       [](const std::string &) {
         // The start folder adds neither its size nor itself to the totals.
         return Status{20, 2, 0, 0, 0};
       }},
      {"subfolder", with_sub, none,
       [](const std::string &d) {
         return Status{7 + size_of(d + "/sub"), 1, 1, 0, 0};
       }},
      {"dangling link",
       [](const std::string &d) {
         mkdir(d.c_str(), 0755);
         symlink("nowhere-at-all", (d + "/dangling").c_str());
         return d;
       },
       none,
       [](const std::string &) {
         // With no target to measure, the link adds its own size, the 14 characters of
         // "nowhere-at-all".
         return Status{14, 1, 0, 0, 0};
       }},
      {"folder link", with_dir_link, none,
       [](const std::string &d) {
         // Unfollowed, the link is a file that has the size of the folder it leads to.
         return Status{size_of(d + "-target"), 1, 0, 0, 0};
       }},
      {"folder link followed", with_dir_link, follow,
       [](const std::string &d) {
         return Status{size_of(d + "-target") + 5, 1, 1, 0, 0};
       }},
      {"single file",
       [](const std::string &d) {
         write_file(d, std::string(42, 'x'));
         return d;
       },
       none,
       [](const std::string &) {
         // A start that is a file counts itself, unlike a start folder.
         return Status{42, 1, 0, 0, 0};
       }},
      {"link to the start folder",
       [&](const std::string &d) {
         two_files(d);
         symlink(d.c_str(), (d + "-link").c_str());
         return d + "-link";
       },
       none,
       [](const std::string &) {
         // The start is followed even without the flag, so the result is that of the two files in
         // the folder.
         return Status{20, 2, 0, 0, 0};
       }},
  };
  int n = 0;
  for (const Case &c : cases) {
    const std::string start = c.make(dir / ("case" + std::to_string(n++)));
    Outcome run = count(start, c.flags);
    EXPECT_TRUE(run.errors.empty()) << c.what;
    ASSERT_FALSE(run.statuses.empty()) << c.what;
    // n has already moved on, so n - 1 gives the folder this case was built in.
    EXPECT_EQ(run.statuses.back(), c.expected(dir / ("case" + std::to_string(n - 1)))) << c.what;
    EXPECT_EQ(run.finished, 1) << c.what;
  }
}

// A start that cannot be found gives an error in place of a status, yet "finished" still comes;
// count() would wait forever without it.
TEST_F(DeepCount, MissingStartReportsTheSystemErrorAndNoStatus) {
  Outcome run = count(dir / "not-there");
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_EQ(run.errors[0], g_strerror(ENOENT));
  EXPECT_TRUE(run.statuses.empty());
  EXPECT_EQ(run.finished, 1);
}

TEST_F(DeepCount, TrashCountsItselfAndEveryTrashedEntry) {
  // The entries are put straight into the trash folder. The exact totals need it to hold nothing
  // else beforehand.
  const std::string files = std::string(g_get_user_data_dir()) + "/Trash/files";
  g_mkdir_with_parents((files + "/old-folder").c_str(), 0700);
  write_file(files + "/old-file", std::string(3, 'x'));
  write_file(files + "/old-folder/inner", std::string(4, 'x'));
  Outcome run = count("trash:///");
  EXPECT_TRUE(run.errors.empty()) << run.errors[0];
  ASSERT_FALSE(run.statuses.empty());
  // The two folders are old-folder and the trash itself, which adds to the folder count but not to
  // the size. The bytes are 3 + 4 for the files plus old-folder's own size.
  EXPECT_EQ(run.statuses.back(), (Status{7 + size_of(files + "/old-folder"), 2, 2, 0, 0}));
}

// As an unprivileged user, so that permissions apply; the library is brought up in the child, whose
// pool must not be one that the parent started threads for.
TEST(DeepCountPermissions, UnreadableFoldersAreCountedAndTheWalkGoesOn) {
  TempDir dir;
  const std::string top = dir / "top";
  ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
  // Mode 0700 shuts out everyone but the owner, so the unprivileged child can see this folder but
  // not list it.
  ASSERT_EQ(mkdir((top + "/closed").c_str(), 0700), 0);
  write_file(top + "/closed/secret", "hidden");
  write_file(top + "/open", std::string(9, 'x'));
  ASSERT_EQ(mkdir((dir / "shut").c_str(), 0700), 0);
  const guint64 closed = size_of(top + "/closed");
  // The outcomes exist only in the child's memory, so the checks on them have to be made in there.
  EXPECT_TRUE(run_as_nobody([&] {
    morvek_vfs_init();
    Outcome run = count(top);
    EXPECT_TRUE(run.errors.empty());
    ASSERT_FALSE(run.statuses.empty());
    // The closed folder counts as unreadable and not as a folder, but its own size is still added:
    // 9 + closed bytes, with "open" as the one file.
    EXPECT_EQ(run.statuses.back(), (Status{9 + closed, 1, 0, 1, 0}));

    Outcome shut = count(dir / "shut");
    // When the start itself cannot be read there is nothing to total, so the job gives an error
    // and no status. Below the start, the same condition only raises the unreadable count.
    EXPECT_EQ(shut.errors, std::vector<std::string>{"Failed to read folder contents"});
    EXPECT_TRUE(shut.statuses.empty());
    morvek_vfs_shutdown();
  }));
}
