#include "vfs/transfer-job.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/test-env.h"
#include "tests/vfs/fs-fixtures.h"
#include "vfs/io-trash.h"
#include "vfs/monitor.h"

using namespace morvek::test;

namespace {

bool run_until(const std::function<bool()> &done, int timeout_ms = 60000) {
  const gint64 end = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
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

std::string text_of(MorvekVfsPath *path) {
  gchar *s = morvek_vfs_path_dup_string(path);
  std::string out(s);
  g_free(s);
  return out;
}

// Everything a transfer told the main thread, with scripted answers.
struct Transfer {
  // Answers to "ask-replace" by the target's name; 0 when the name is not listed.
  std::map<std::string, guint> replace;
  std::vector<guint> ask_answers;  // consumed in order; CANCEL when used up
  std::function<void(MorvekVfsJob *, double)> on_percent;
  // Run on the main thread while the job waits for the answer, before the answer is given; with
  // answer_replace, it gives the replace answers instead of the table.
  std::function<void(const std::string &message)> on_ask;
  std::function<guint(const std::string &name)> answer_replace;

  std::vector<std::string> asked;
  std::vector<std::string> replaced;
  std::vector<std::pair<int, std::string>> errors;  // code, message
  std::vector<std::vector<std::string>> new_files;
  std::vector<double> percents;
  bool finished = false;

  bool run(std::vector<std::pair<std::string, std::string>> pairs, bool move) {
    GList *sources = nullptr, *targets = nullptr;
    for (auto &[s, t] : pairs) {
      sources = g_list_append(sources, P(s));
      targets = g_list_append(targets, P(t));
    }
    GError *error = nullptr;
    MorvekVfsJob *job = morvek_vfs_transfer_job_new(sources, targets, move, &error);
    morvek_vfs_path_list_free(sources);
    morvek_vfs_path_list_free(targets);
    EXPECT_NE(job, nullptr) << (error ? error->message : "");
    if (!job) return false;
    g_signal_connect(job, "ask", G_CALLBACK(+[](MorvekVfsJob *, const gchar *m, guint, Transfer *t) -> guint {
                       t->asked.push_back(m);
                       if (t->on_ask) t->on_ask(m);
                       if (t->ask_answers.empty()) return MORVEK_VFS_JOB_RESPONSE_CANCEL;
                       guint a = t->ask_answers.front();
                       t->ask_answers.erase(t->ask_answers.begin());
                       return a;
                     }),
                     this);
    g_signal_connect(job, "ask-replace",
                     G_CALLBACK(+[](MorvekVfsJob *, MorvekVfsInfo *, MorvekVfsInfo *target, Transfer *t) -> guint {
                       const std::string name = morvek_vfs_path_get_name(target->path);
                       t->replaced.push_back(name);
                       if (t->answer_replace) return t->answer_replace(name);
                       auto it = t->replace.find(name);
                       return it == t->replace.end() ? 0u : it->second;
                     }),
                     this);
    g_signal_connect(
        job, "error",
        G_CALLBACK(+[](MorvekVfsJob *, GError *e, Transfer *t) { t->errors.emplace_back(e->code, e->message); }), this);
    g_signal_connect(job, "new-files", G_CALLBACK(+[](MorvekVfsJob *, GList *l, Transfer *t) {
                       std::vector<std::string> names;
                       for (GList *lp = l; lp; lp = lp->next)
                         names.push_back(text_of(static_cast<MorvekVfsPath *>(lp->data)));
                       t->new_files.push_back(names);
                     }),
                     this);
    g_signal_connect(job, "percent", G_CALLBACK(+[](MorvekVfsJob *job, gdouble p, Transfer *t) {
                       t->percents.push_back(p);
                       if (t->on_percent) t->on_percent(job, p);
                     }),
                     this);
    g_signal_connect(job, "finished", G_CALLBACK(+[](MorvekVfsJob *, Transfer *t) { t->finished = true; }), this);
    morvek_vfs_job_launch(job);
    g_object_unref(job);
    return run_until([&] { return finished; });
  }
};

CommandResult sh(const std::string &script, const std::string &cwd = {}) {
  CommandResult r = run_command({"sh", "-c", script}, {}, cwd);
  EXPECT_EQ(r.status, 0) << script << "\n" << r.err;
  return r;
}

// Type, mode, size (but of folders, which file systems count in their own ways), modification time
// and link text of every entry, as find prints them.
std::string listing(const std::string &dir) {
  return sh("{ find . ! -type d -printf '%P %y %m %s %T@ %l\\n'; find . -type d -printf '%P %y %m %T@\\n'; }"
            " | LC_ALL=C sort",
            dir)
      .out;
}

// Same contents and same metadata, with `diff -r` and `find` as the judges.
void expect_same_tree(const std::string &a, const std::string &b) {
  EXPECT_EQ(listing(a), listing(b));
  CommandResult r = run_command({"diff", "-r", "--no-dereference", a, b});
  // diff compares no named pipes; it only notes that both are pipes, which the listing checked.
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    EXPECT_NE(line.find(" is a fifo while file "), std::string::npos) << line;
  EXPECT_LE(r.status, 1) << r.err;
}

// Contents that tell every file and every offset apart.
std::string pattern(const std::string &name, size_t size) {
  std::string data(size, '\0');
  guint32 x = g_str_hash(name.c_str()) | 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data[i] = static_cast<char>(x);
  }
  return data;
}

bool exists(const std::string &p) {
  struct stat sb {};
  return lstat(p.c_str(), &sb) == 0;
}

ino_t inode_of(const std::string &p) {
  struct stat sb {};
  EXPECT_EQ(lstat(p.c_str(), &sb), 0) << p;
  return sb.st_ino;
}

class TransferJob : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { _morvek_vfs_path_init(); }
  // The library holds the shared monitor from start-up to shut-down; so do the tests.
  void SetUp() override {
    monitor = morvek_vfs_monitor_get_default();
    _morvek_vfs_job_init();
  }
  void TearDown() override {
    _morvek_vfs_job_shutdown();
    g_object_unref(monitor);
  }

  // Files of several sizes (one past the mapping limit), folders, a relative and a dangling link
  // and a named pipe, every entry with a time of whole seconds.
  void make_tree(const std::string &root) {
    mkdir(root.c_str(), 0755);
    mkdir((root + "/sub").c_str(), 0750);
    mkdir((root + "/sub/deeper").c_str(), 0700);
    mkdir((root + "/empty").c_str(), 0555);
    write_file(root + "/zero", "");
    write_file(root + "/small", pattern("small", 1000));
    write_file(root + "/sub/mid", pattern("mid", 200000));
    write_file(root + "/sub/deeper/big", pattern("big", 8 * 1024 * 1024 + 1));
    chmod((root + "/sub/mid").c_str(), 0640);
    symlink("small", (root + "/link").c_str());
    symlink("nowhere", (root + "/sub/dangling").c_str());
    mkfifo((root + "/sub/fifo").c_str(), 0600);
    sh("find . -depth -exec touch -h -d @1234567890 {} +", root);
  }

  TempDir dir;
  MorvekVfsMonitor *monitor = nullptr;
};

TEST_F(TransferJob, CopiedTreeEqualsWhatCpMakes) {
  make_tree(dir / "src");
  mkdir((dir / "dst").c_str(), 0755);
  mkdir((dir / "ref").c_str(), 0755);
  sh("cp -a src ref/src", dir.path());
  Transfer t;
  ASSERT_TRUE(t.run({{dir / "src", dir / "dst/src"}}, false));
  EXPECT_TRUE(t.errors.empty()) << t.errors[0].second;
  EXPECT_TRUE(t.asked.empty());
  expect_same_tree(dir / "dst/src", dir / "ref/src");
  EXPECT_EQ(t.new_files, (std::vector<std::vector<std::string>>{{dir / "dst/src"}}));
  for (double p : t.percents) EXPECT_TRUE(p >= 0 && p <= 100) << p;
}

// Entries are sized through their folder's descriptor near the top and by whole paths deep down;
// either way every byte is counted once, so the bar ends at exactly 100.
// Deep enough that the folders below some depth are no longer held open, in the size walk as in
// the copy.
TEST_F(TransferJob, DeepTreeIsSizedAndCopiedWhole) {
  std::string folder = dir / "src";
  mkdir(folder.c_str(), 0755);
  for (int level = 0; level < 300; ++level) {
    write_file(folder + "/f", pattern("f" + std::to_string(level), 1000 + level));
    folder += "/d";
    mkdir(folder.c_str(), 0700 + level % 8);
  }
  sh("find . -depth -exec touch -h -d @1234567890 {} +", dir / "src");
  Transfer t;
  ASSERT_TRUE(t.run({{dir / "src", dir / "dst"}}, false));
  EXPECT_TRUE(t.errors.empty());
  expect_same_tree(dir / "dst", dir / "src");
  ASSERT_FALSE(t.percents.empty());
  EXPECT_EQ(t.percents.back(), 100.0);
}

TEST_F(TransferJob, CopyOntoItselfTakesTheNextDuplicateName) {
  mkdir((dir / "d").c_str(), 0755);
  write_file(dir / "d/inside", "x");
  for (const char *expected : {"copy of d", "another copy of d"}) {
    Transfer t;
    ASSERT_TRUE(t.run({{dir / "d", dir / "d"}}, false));
    EXPECT_EQ(t.new_files, (std::vector<std::vector<std::string>>{{dir / expected}}));
    EXPECT_EQ(read_file(dir / expected + "/inside"), "x");
  }
}

TEST_F(TransferJob, MoveWithinOneFileSystemIsOneRenamePerPair) {
  make_tree(dir / "src");
  write_file(dir / "single", "s");
  mkdir((dir / "dst").c_str(), 0755);
  const ino_t folder = inode_of(dir / "src"), inner = inode_of(dir / "src/sub/mid"), file = inode_of(dir / "single");
  Transfer t;
  ASSERT_TRUE(t.run({{dir / "src", dir / "dst/src"}, {dir / "single", dir / "dst/single"}}, true));
  EXPECT_TRUE(t.errors.empty());
  EXPECT_FALSE(exists(dir / "src"));
  EXPECT_EQ(inode_of(dir / "dst/src"), folder);
  EXPECT_EQ(inode_of(dir / "dst/src/sub/mid"), inner);
  EXPECT_EQ(inode_of(dir / "dst/single"), file);
  // No size walk: the byte progress never started.
  EXPECT_TRUE(t.percents.empty());
  ASSERT_EQ(t.new_files.size(), 1u);
  EXPECT_EQ(t.new_files[0], (std::vector<std::string>{dir / "dst/single", dir / "dst/src"}));
}

TEST_F(TransferJob, MoveToAnotherFileSystemCopiesThenRemovesTheSource) {
  Tmpfs fs(dir / "mnt", "64m");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs";
  make_tree(dir / "src");
  sh("cp -a src ref", dir.path());
  Transfer t;
  ASSERT_TRUE(t.run({{dir / "src", dir / "mnt/src"}}, true));
  EXPECT_TRUE(t.errors.empty()) << t.errors[0].second;
  EXPECT_TRUE(t.asked.empty());
  expect_same_tree(dir / "mnt/src", dir / "ref");
  EXPECT_FALSE(exists(dir / "src"));
  EXPECT_EQ(t.new_files, (std::vector<std::vector<std::string>>{{dir / "mnt/src"}}));
}

class TransferJobKind : public TransferJob, public ::testing::WithParamInterface<bool> {};

// Every file of the source tree in ref is whole at its source, or whole at its target; with
// copy, every source is whole.
void expect_nothing_lost(const std::string &ref, const std::string &src, const std::string &dst, bool copy) {
  CommandResult files = sh("find . -type f -printf '%P\\n'", ref);
  std::istringstream in(files.out);
  int checked = 0;
  for (std::string name; std::getline(in, name); ++checked) {
    const std::string want = read_file(ref + "/" + name);
    const bool at_source = exists(src + "/" + name) && read_file(src + "/" + name) == want;
    const bool at_target = exists(dst + "/" + name) && read_file(dst + "/" + name) == want;
    if (copy)
      EXPECT_TRUE(at_source) << name;
    else
      EXPECT_TRUE(at_source || at_target) << name << " is lost";
  }
  EXPECT_GT(checked, 0);
}

TEST_P(TransferJobKind, FullDiskEndsWithOneErrorAndKeepsTheSources) {
  const bool move = GetParam();
  Tmpfs fs(dir / "mnt", "1m");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs";
  mkdir((dir / "src").c_str(), 0755);
  for (const char *name : {"a", "b", "c"}) write_file(dir / "src" + "/" + name, pattern(name, 400 * 1024));
  sh("cp -a src ref", dir.path());
  Transfer t;
  ASSERT_TRUE(t.run({{dir / "src", dir / "mnt/src"}}, move));
  ASSERT_EQ(t.errors.size(), 1u);
  EXPECT_EQ(t.errors[0].first, G_FILE_ERROR_NOSPC) << t.errors[0].second;
  EXPECT_TRUE(t.asked.empty());
  expect_nothing_lost(dir / "ref", dir / "src", dir / "mnt/src", !move);
}

TEST_P(TransferJobKind, CancelKeepsTheSourcesAndNoPartialTarget) {
  const bool move = GetParam();
  Tmpfs fs(dir / "mnt", "128m");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs";
  mkdir((dir / "src").c_str(), 0755);
  write_file(dir / "src/first", pattern("first", 1000));
  write_file(dir / "src/big", pattern("big", 48 * 1024 * 1024));
  sh("cp -a src ref", dir.path());
  Transfer t;
  t.on_percent = [](MorvekVfsJob *job, double p) {
    if (p > 5) morvek_vfs_job_cancel(job);
  };
  ASSERT_TRUE(t.run({{dir / "src/first", dir / "mnt/first"}, {dir / "src/big", dir / "mnt/big"}}, move));
  EXPECT_TRUE(t.errors.empty());
  EXPECT_TRUE(t.new_files.empty());
  EXPECT_FALSE(exists(dir / "mnt/big"));
  EXPECT_EQ(read_file(dir / "src/big"), read_file(dir / "ref/big"));
  expect_nothing_lost(dir / "ref", dir / "src", dir / "mnt", !move);
}

INSTANTIATE_TEST_SUITE_P(CopyAndMove, TransferJobKind, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Move" : "Copy"; });

TEST_P(TransferJobKind, SameFileThroughALinkedFolderIsNeverRemoved) {
  const bool move = GetParam();
  mkdir((dir / "A").c_str(), 0755);
  write_file(dir / "A/f", "precious");
  symlink("A", (dir / "L").c_str());
  Transfer t;
  t.replace = {{"f", MORVEK_VFS_JOB_RESPONSE_YES}};
  t.ask_answers = {MORVEK_VFS_JOB_RESPONSE_YES, MORVEK_VFS_JOB_RESPONSE_YES};
  ASSERT_TRUE(t.run({{dir / "A/f", dir / "L/f"}}, move));
  EXPECT_EQ(read_file(dir / "A/f"), "precious");
  EXPECT_TRUE(t.replaced.empty());
  if (!move) {
    // A copy onto itself, as in one folder.
    EXPECT_EQ(read_file(dir / "A/copy of f"), "precious");
    EXPECT_TRUE(t.errors.empty());
  }
}

// Sources of one name from two folders (dropped together from another program) meet in the target:
// the entry the job put there first is never offered for replacing by the second, which in a move
// would destroy the first file, its source being gone already. A file that was there before still is.
TEST_F(TransferJob, WhatTheJobPutInPlaceIsNotReplacedByAnotherSourceOfTheSameName) {
  Tmpfs fs(dir / "mnt", "1m");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs";
  struct Case {
    const char *name;
    std::string root;  // where the sources lie: the target's file system or another one
    bool move;
  };
  int round = 0;
  for (const Case &c : {Case{"move", dir.path(), true}, Case{"move from another file system", dir / "mnt", true},
                        Case{"copy", dir.path(), false}}) {
    SCOPED_TRACE(c.name);
    const std::string base = c.root + "/r" + std::to_string(++round), dst = dir / ("dst" + std::to_string(round));
    for (const std::string &d : {base, base + "/a", base + "/b", base + "/a/d", base + "/b/d", dst, dst + "/d"})
      mkdir(d.c_str(), 0755);
    write_file(base + "/a/f", "first");
    write_file(base + "/b/f", "second");
    write_file(base + "/a/d/g", "first g");
    write_file(base + "/b/d/g", "second g");
    write_file(base + "/b/d/old", "new old");
    write_file(dst + "/d/old", "theirs");
    Transfer t;
    t.answer_replace = [](const std::string &) { return guint(MORVEK_VFS_JOB_RESPONSE_YES); };
    t.ask_answers = {MORVEK_VFS_JOB_RESPONSE_YES, MORVEK_VFS_JOB_RESPONSE_YES};
    ASSERT_TRUE(t.run({{base + "/a/f", dst + "/f"},
                       {base + "/b/f", dst + "/f"},
                       {base + "/a/d", dst + "/d"},
                       {base + "/b/d", dst + "/d"}},
                      c.move));
    EXPECT_EQ(read_file(dst + "/f"), "first");
    EXPECT_EQ(read_file(dst + "/d/g"), "first g");
    EXPECT_EQ(read_file(base + "/b/f"), "second");
    EXPECT_EQ(read_file(base + "/b/d/g"), "second g");
    // Only the file that was there before was offered for replacing, and replaced.
    EXPECT_EQ(t.replaced, std::vector<std::string>{"old"});
    EXPECT_EQ(read_file(dst + "/d/old"), "new old");
    ASSERT_EQ(t.asked.size(), 2u) << ::testing::PrintToString(t.asked);
    EXPECT_NE(t.asked[0].find("just made from another file"), std::string::npos) << t.asked[0];
  }
}

// A move onto another name of the same file cannot be made, and must not read as made; the same
// entry reached through a linked folder has simply nothing to move.
TEST_F(TransferJob, MoveOntoAnotherNameOfTheSameFileIsTold) {
  for (const char *d : {"a", "b"}) mkdir((dir / d).c_str(), 0755);
  write_file(dir / "a/x", "x");
  ASSERT_EQ(link((dir / "a/x").c_str(), (dir / "b/x").c_str()), 0);
  ASSERT_EQ(symlink("a", (dir / "L").c_str()), 0);
  struct Case {
    const char *target;
    size_t questions;
  };
  for (const Case &c : {Case{"b/x", 1}, Case{"L/x", 0}}) {
    SCOPED_TRACE(c.target);
    Transfer t;
    t.ask_answers = {MORVEK_VFS_JOB_RESPONSE_YES};
    ASSERT_TRUE(t.run({{dir / "a/x", dir / c.target}}, true));
    ASSERT_EQ(t.asked.size(), c.questions) << ::testing::PrintToString(t.asked);
    if (c.questions > 0) EXPECT_NE(t.asked[0].find("are the same file"), std::string::npos) << t.asked[0];
    EXPECT_TRUE(t.errors.empty());
    EXPECT_EQ(read_file(dir / "a/x"), "x");
    EXPECT_EQ(read_file(dir / "b/x"), "x");
  }
}

TEST_F(TransferJob, CopyOfAHardLinkOntoItsOtherNameLandsInTheFolderCopiedInto) {
  for (const char *folder : {"dst", "other"}) mkdir((dir / folder).c_str(), 0755);
  write_file(dir / "dst/keep.txt", "precious");
  ASSERT_EQ(link((dir / "dst/keep.txt").c_str(), (dir / "other/keep.txt").c_str()), 0);
  write_file(dir / "dst/copy of keep.txt", "an earlier copy");
  Transfer t;
  ASSERT_TRUE(t.run({{dir / "other/keep.txt", dir / "dst/keep.txt"}}, false));
  EXPECT_TRUE(t.errors.empty());
  EXPECT_TRUE(t.replaced.empty());
  EXPECT_EQ(read_file(dir / "dst/another copy of keep.txt"), "precious");
  EXPECT_EQ(read_file(dir / "dst/copy of keep.txt"), "an earlier copy");
  EXPECT_EQ(read_file(dir / "dst/keep.txt"), "precious");
  EXPECT_FALSE(exists(dir / "other/copy of keep.txt"));
}

TEST_F(TransferJob, RawIndexDoesNotHideEntriesFromACopy) {
  mkdir((dir / "src").c_str(), 0755);
  for (const char *name : {"a", "b", "c"}) write_file(dir / "src" + "/" + name, name);
  write_file(dir / "src/this-directory-raw-index", "a\n");
  sh("find . -depth -exec touch -h -d @1234567890 {} +", dir / "src");
  Transfer t;
  ASSERT_TRUE(t.run({{dir / "src", dir / "dst"}}, false));
  EXPECT_TRUE(t.errors.empty());
  expect_same_tree(dir / "dst", dir / "src");
}

TEST_F(TransferJob, TargetInsideItsOwnSourceIsRefusedBeforeAnythingIsWritten) {
  mkdir((dir / "A").c_str(), 0755);
  mkdir((dir / "A/sub").c_str(), 0755);
  write_file(dir / "A/sub/f", "f");
  symlink("A/sub", (dir / "L").c_str());
  // A target already there as a link into the source is merged into, which is the source itself.
  mkdir((dir / "dst").c_str(), 0755);
  symlink("../A/sub", (dir / "dst/A").c_str());
  const std::string before = listing(dir / "A");
  struct Case {
    std::string target;
    bool move;
  };
  for (const Case &c :
       {Case{dir / "A/sub/A", false}, Case{dir / "A/sub/A", true}, Case{dir / "L/A", false}, Case{dir / "L/A", true},
        Case{dir / "dst/A", false}, Case{dir / "dst/A", true}}) {
    SCOPED_TRACE(c.target + (c.move ? " move" : " copy"));
    Transfer t;
    ASSERT_TRUE(t.run({{dir / "A", c.target}}, c.move));
    ASSERT_EQ(t.errors.size(), 1u);
    EXPECT_EQ(t.errors[0].second,
              std::string("The folder \"A\" cannot be ") + (c.move ? "moved" : "copied") + " into itself");
    EXPECT_EQ(listing(dir / "A"), before);
  }
}

TEST_F(TransferJob, FailedRenameOnOneFileSystemIsNotTurnedIntoACopy) {
  mkdir((dir / "P").c_str(), 0755);
  mkdir((dir / "Q").c_str(), 0755);
  write_file(dir / "P/f", "f");
  for (const char *p : {"P", "Q", "P/f"}) ASSERT_EQ(chown((dir / p).c_str(), kNobodyId, kNobodyId), 0);
  chmod((dir / "P").c_str(), 0555);
  EXPECT_TRUE(run_as_nobody([&] {
    // Idle pool threads of earlier tests in this process did not survive the fork.
    g_thread_pool_set_max_unused_threads(0);
    Transfer t;
    t.ask_answers = {MORVEK_VFS_JOB_RESPONSE_YES};
    ASSERT_TRUE(t.run({{dir / "P/f", dir / "Q/f"}}, true));
    ASSERT_EQ(t.asked.size(), 1u);
    EXPECT_NE(t.asked[0].find("Permission denied"), std::string::npos) << t.asked[0];
  }));
  EXPECT_FALSE(exists(dir / "Q/f"));
  EXPECT_EQ(read_file(dir / "P/f"), "f");
}

// The kernel refuses to rename across mounts, also where both show one device (a bind mount of a
// folder of the same file system), and an overlay refuses to rename a folder of its lower layer: in
// both, the move is made by copying, as between two file systems.
TEST_F(TransferJob, MoveThatTheKernelCallsCrossDeviceOnOneDeviceIsCopied) {
  struct Case {
    const char *name;
    std::string source, target;  // below dir
    std::string from_text;       // what the moved file or tree holds, "f" at its top
  };
  mkdir((dir / "real").c_str(), 0755);
  mkdir((dir / "real/in").c_str(), 0755);
  mkdir((dir / "real/tree").c_str(), 0755);
  write_file(dir / "real/file", "file");
  write_file(dir / "real/tree/f", "tree");
  mkdir((dir / "bound").c_str(), 0755);
  if (mount((dir / "real/in").c_str(), (dir / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot bind mount";
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } bound{dir / "bound"};
  for (const char *d : {"lower", "lower/folder", "lower/into", "upper", "work", "merged"})
    mkdir((dir / d).c_str(), 0755);
  write_file(dir / "lower/folder/f", "lower");
  const std::string layers = "lowerdir=" + dir / "lower" + ",upperdir=" + dir / "upper" + ",workdir=" + dir / "work";
  const bool overlay = mount("overlay", (dir / "merged").c_str(), "overlay", 0, layers.c_str()) == 0;
  Unmount merged{overlay ? dir / "merged" : std::string()};

  std::vector<Case> cases = {
      {"file into a bind mount", "real/file", "bound/file", "file"},
      {"folder into a bind mount", "real/tree", "bound/tree", "tree"},
  };
  if (overlay) cases.push_back({"overlay folder of the lower layer", "merged/folder", "merged/into/folder", "lower"});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Transfer t;
    ASSERT_TRUE(t.run({{dir / c.source, dir / c.target}}, true));
    EXPECT_TRUE(t.asked.empty()) << ::testing::PrintToString(t.asked);
    EXPECT_TRUE(t.errors.empty()) << t.errors[0].second;
    EXPECT_FALSE(exists(dir / c.source));
    const std::string top = dir / c.target;
    EXPECT_EQ(read_file(c.from_text == "file" ? top : top + "/f"), c.from_text);
  }

  SCOPED_TRACE("into the trash from a bind mount");
  _morvek_vfs_io_trash_init();
  write_file(dir / "bound/g", "g");
  Transfer t;
  ASSERT_TRUE(t.run({{dir / "bound/g", "trash:///g"}}, true));
  EXPECT_TRUE(t.asked.empty()) << ::testing::PrintToString(t.asked);
  EXPECT_FALSE(exists(dir / "real/in/g"));
  EXPECT_EQ(read_file(std::string(g_get_user_data_dir()) + "/Trash/files/g"), "g");
  _morvek_vfs_io_trash_shutdown();
}

// A file that another program writes to while it is moved to another file system (a log, a download
// under way) must not be removed with what its copy does not hold: it stays, whole, where it was.
TEST_F(TransferJob, FileWrittenToWhileItIsMovedStaysWhole) {
  Tmpfs fs(dir / "mnt", "96m");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs";
  mkdir((dir / "dst").c_str(), 0755);
  mkdir((dir / "mnt/folder").c_str(), 0755);
  for (const char *name : {"mnt/log", "mnt/folder/log"}) {
    SCOPED_TRACE(name);
    write_file(dir / name, std::string(32 * 1024 * 1024, 'x'));
    // Appends a numbered line every half millisecond until the job has ended.
    std::atomic<bool> stop{false};
    std::atomic<int> lines{0};
    std::thread writer([&] {
      FILE *f = fopen((dir / name).c_str(), "a");
      while (!stop) {
        fprintf(f, "line %d\n", lines.load());
        fflush(f);
        ++lines;
        g_usleep(500);
      }
      fclose(f);
    });
    while (lines < 5) g_usleep(1000);
    const std::string top = std::string(name) == "mnt/log" ? "log" : "folder";
    Transfer t;
    t.ask_answers = {MORVEK_VFS_JOB_RESPONSE_YES};
    const bool ran = t.run({{dir / ("mnt/" + top), dir / ("dst/" + top)}}, true);
    stop = true;
    writer.join();
    ASSERT_TRUE(ran);
    ASSERT_EQ(t.asked.size(), 1u);
    EXPECT_NE(t.asked[0].find("changed while it was moved"), std::string::npos) << t.asked[0];
    const std::string kept = read_file(dir / name);
    EXPECT_EQ(kept.size() > 32 * 1024 * 1024 ? kept.substr(kept.rfind("line ", kept.size() - 2)) : std::string(),
              "line " + std::to_string(lines - 1) + "\n")
        << "every line written is in the file";
    EXPECT_FALSE(exists(dir / "dst/log"));
    EXPECT_FALSE(exists(dir / "dst/folder/log"));
  }
}

// A mount point cannot be renamed; moving it is refused as the kernel refuses it, rather than made
// by emptying the file system mounted there into the target.
TEST_F(TransferJob, MountPointsAreRefusedOrReported) {
  Tmpfs other(dir / "other", "1m");
  if (!other.mounted()) GTEST_SKIP() << "cannot mount a tmpfs";
  mkdir((dir / "real").c_str(), 0755);
  mkdir((dir / "dst").c_str(), 0755);
  write_file(dir / "other/f", "other");
  write_file(dir / "real/f", "real");
  mkdir((dir / "bound").c_str(), 0755);
  ASSERT_EQ(mount((dir / "real").c_str(), (dir / "bound").c_str(), nullptr, MS_BIND, nullptr), 0);
  for (const char *mount_point : {"other", "bound"}) {
    SCOPED_TRACE(mount_point);
    Transfer t;
    t.ask_answers = {MORVEK_VFS_JOB_RESPONSE_YES};
    ASSERT_TRUE(t.run({{dir / mount_point, dir / ("dst/" + std::string(mount_point))}}, true));
    ASSERT_EQ(t.asked.size(), 1u);
    EXPECT_NE(t.asked[0].find(g_strerror(EBUSY)), std::string::npos) << t.asked[0];
    EXPECT_FALSE(exists(dir / ("dst/" + std::string(mount_point))));
  }
  umount2((dir / "bound").c_str(), MNT_DETACH);
  EXPECT_EQ(read_file(dir / "other/f"), "other");
  EXPECT_EQ(read_file(dir / "real/f"), "real");
}

// Another folder shown at a folder for the life of the object.
class Bound : public Mounted {
 public:
  Bound(const std::string &from, const std::string &at) : Mounted(at) {
    mounted_ = mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
};

// A move made by copying leaves a file system mounted below the moved folder where it is, asked
// about as the mount point's own move would be; the mount point and the folders above it stay,
// the rest moves. A copy goes through the mount as through any folder.
TEST_F(TransferJob, MountPointBelowAMovedFolderStaysWhole) {
  Tmpfs other(dir / "other", "4m");
  if (!other.mounted()) GTEST_SKIP() << "cannot mount a tmpfs";
  _morvek_vfs_io_trash_init();
  const std::string trash = std::string(g_get_user_data_dir()) + "/Trash/files";
  mkdir((dir / "dst").c_str(), 0755);
  struct Case {
    const char *name;
    bool move, bind;     // a move or a copy; the mount a bind mount or a tmpfs of its own
    std::string target;  // the folder's target, and its local name
    std::string at;
    guint answer;
  };
  const std::vector<Case> cases = {
      {"moved to another file system, skipped", true, true, dir / "dst/a", dir / "dst/a", MORVEK_VFS_JOB_RESPONSE_YES},
      {"trashed, skipped", true, false, "trash:///b", trash + "/b", MORVEK_VFS_JOB_RESPONSE_YES},
      {"moved, cancelled", true, true, dir / "dst/c", dir / "dst/c", MORVEK_VFS_JOB_RESPONSE_CANCEL},
      {"copied", false, false, dir / "dst/d", dir / "dst/d", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir / "other" + "/" + std::string(1, c.at.back());
    const std::string real = dir / ("real-" + std::string(1, c.at.back()));
    mkdir(folder.c_str(), 0755);
    mkdir((folder + "/in").c_str(), 0755);
    write_file(folder + "/own", "own");
    write_file(folder + "/in/own", "in");
    mkdir(real.c_str(), 0755);
    std::unique_ptr<Mounted> stick;
    if (c.bind)
      stick = std::make_unique<Bound>(real, folder + "/in/stick");
    else
      stick = std::make_unique<Tmpfs>(folder + "/in/stick", "1m");
    ASSERT_TRUE(stick->mounted());
    write_file(folder + "/in/stick/photo", "precious");

    Transfer t;
    if (c.answer != 0) t.ask_answers = {c.answer};
    ASSERT_TRUE(t.run({{folder, c.target}}, c.move));
    EXPECT_EQ(read_file(folder + "/in/stick/photo"), "precious");
    if (!c.move) {
      EXPECT_TRUE(t.asked.empty()) << ::testing::PrintToString(t.asked);
      EXPECT_EQ(read_file(c.at + "/in/stick/photo"), "precious");
      continue;
    }
    ASSERT_EQ(t.asked.size(), 1u) << ::testing::PrintToString(t.asked);
    EXPECT_NE(t.asked[0].find("stick"), std::string::npos) << t.asked[0];
    EXPECT_NE(t.asked[0].find(g_strerror(EBUSY)), std::string::npos) << t.asked[0];
    EXPECT_TRUE(t.errors.empty()) << t.errors[0].second;
    EXPECT_FALSE(exists(c.at + "/in/stick"));
    if (c.answer == MORVEK_VFS_JOB_RESPONSE_CANCEL) {
      EXPECT_FALSE(exists(c.at));
      EXPECT_EQ(read_file(folder + "/own"), "own");
      EXPECT_EQ(read_file(folder + "/in/own"), "in");
    } else {
      EXPECT_EQ(read_file(c.at + "/own"), "own");
      EXPECT_EQ(read_file(c.at + "/in/own"), "in");
      EXPECT_FALSE(exists(folder + "/own"));
      EXPECT_FALSE(exists(folder + "/in/own"));
    }
  }
  _morvek_vfs_io_trash_shutdown();
}

// A folder that cannot be read ends the copy before anything is written, with its name in the
// message: in a large tree the reason alone would not tell which one.
TEST_F(TransferJob, UnreadableFolderIsNamedInTheError) {
  mkdir((dir / "t").c_str(), 0755);
  mkdir((dir / "t/ok").c_str(), 0755);
  mkdir((dir / "t/bad").c_str(), 0700);
  write_file(dir / "t/ok/f", "f");
  mkdir((dir / "dst").c_str(), 0755);
  ASSERT_EQ(chown((dir / "dst").c_str(), kNobodyId, kNobodyId), 0);
  EXPECT_TRUE(run_as_nobody([&] {
    g_thread_pool_set_max_unused_threads(0);
    Transfer t;
    ASSERT_TRUE(t.run({{dir / "t", dir / "dst/t"}}, false));
    ASSERT_EQ(t.errors.size(), 1u);
    EXPECT_EQ(t.errors[0].first, G_FILE_ERROR_ACCES);
    EXPECT_EQ(t.errors[0].second, "Failed to read folder \"" + dir / "t/bad" + "\": Permission denied");
    EXPECT_FALSE(exists(dir / "dst/t"));
  }));
}

// A move from another file system whose source cannot be removed (someone else's file in a sticky
// folder) takes its copy back once the removal is skipped: the file stays where it was, only there.
TEST_F(TransferJob, MoveWhoseSourceCannotBeRemovedTakesItsCopyBack) {
  Tmpfs fs(dir / "mnt", "1m");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs";
  mkdir((dir / "mnt/sub").c_str(), 0755);
  for (const char *p : {"mnt", "mnt/sub"}) chmod((dir / p).c_str(), 01777);
  write_file(dir / "mnt/sub/theirs", "theirs");
  write_file(dir / "mnt/sub/mine", "mine");
  write_file(dir / "mnt/theirs", "top");
  mkdir((dir / "dst").c_str(), 0755);
  for (const char *p : {"mnt/sub/mine", "dst"}) ASSERT_EQ(chown((dir / p).c_str(), kNobodyId, kNobodyId), 0);
  EXPECT_TRUE(run_as_nobody([&] {
    g_thread_pool_set_max_unused_threads(0);
    Transfer t;
    t.ask_answers = {MORVEK_VFS_JOB_RESPONSE_YES, MORVEK_VFS_JOB_RESPONSE_YES, MORVEK_VFS_JOB_RESPONSE_YES};
    ASSERT_TRUE(t.run({{dir / "mnt/theirs", dir / "dst/theirs"}, {dir / "mnt/sub", dir / "dst/sub"}}, true));
    EXPECT_TRUE(t.errors.empty()) << t.errors[0].second;
    // The top file, the other user's file in the folder, and the folder (another user's too).
    ASSERT_EQ(t.asked.size(), 3u) << ::testing::PrintToString(t.asked);
    for (const std::string &question : t.asked)
      EXPECT_NE(question.find("Operation not permitted"), std::string::npos) << question;
    EXPECT_EQ(read_file(dir / "mnt/theirs"), "top");
    EXPECT_EQ(read_file(dir / "mnt/sub/theirs"), "theirs");
    EXPECT_FALSE(exists(dir / "dst/theirs"));
    EXPECT_FALSE(exists(dir / "dst/sub/theirs"));
    // What could be moved was moved, and the folder holding it stays at both ends.
    EXPECT_FALSE(exists(dir / "mnt/sub/mine"));
    EXPECT_EQ(read_file(dir / "dst/sub/mine"), "mine");
  }));
}

TEST_F(TransferJob, ReplaceSkipAndRetryFollowTheAnswers) {
  mkdir((dir / "src").c_str(), 0755);
  for (const char *name : {"a", "b", "c"}) write_file(dir / "src" + "/" + name, std::string("new ") + name);
  // A socket cannot be copied: its failure asks to skip.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock = dir / "src/sock";
  ASSERT_LT(sock.size(), sizeof(addr.sun_path));
  strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
  close(fd);
  mkdir((dir / "dst").c_str(), 0755);
  write_file(dir / "dst/a", "old a");
  write_file(dir / "dst/b", "old b");

  Transfer t;
  t.replace = {{"a", MORVEK_VFS_JOB_RESPONSE_YES}, {"b", MORVEK_VFS_JOB_RESPONSE_NO}};
  t.ask_answers = {MORVEK_VFS_JOB_RESPONSE_RETRY, MORVEK_VFS_JOB_RESPONSE_YES};
  ASSERT_TRUE(t.run({{dir / "src", dir / "dst"}}, false));
  EXPECT_TRUE(t.errors.empty());
  EXPECT_EQ(read_file(dir / "dst/a"), "new a");
  EXPECT_EQ(read_file(dir / "dst/b"), "old b");
  EXPECT_EQ(read_file(dir / "dst/c"), "new c");
  EXPECT_FALSE(exists(dir / "dst/sock"));
  std::sort(t.replaced.begin(), t.replaced.end());
  EXPECT_EQ(t.replaced, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(t.asked.size(), 2u);  // the retry asked again
  EXPECT_NE(t.asked[0].find("Special files cannot be copied"), std::string::npos) << t.asked[0];
  EXPECT_NE(t.asked[0].find(".\n\nDo you want to skip it?"), std::string::npos);
}

TEST_F(TransferJob, RootFoldersAreRefused) {
  GList *sources = g_list_append(nullptr, P("/"));
  GList *targets = g_list_append(nullptr, P((dir / "x").c_str()));
  GError *error = nullptr;
  EXPECT_EQ(morvek_vfs_transfer_job_new(sources, targets, FALSE, &error), nullptr);
  EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOSYS));
  g_clear_error(&error);
  morvek_vfs_path_list_free(sources);
  morvek_vfs_path_list_free(targets);
}

// Runs a move in a child process and kills it at a random moment, again and again: whatever the
// moment, every file is whole at its source or at its target.
TEST_F(TransferJob, MoveKilledAtAnyMomentLosesNothing) {
  Tmpfs fs(dir / "mnt", "64m");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs";
  const guint32 seed = g_random_int();
  SCOPED_TRACE("seed " + std::to_string(seed));
  GRand *rand = g_rand_new_with_seed(seed);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    remove_tree(dir / "src");
    remove_tree(dir / "ref");
    sh("rm -rf mnt/* ", dir.path());
    mkdir((dir / "src").c_str(), 0755);
    for (int d = 0; d < 4; ++d) {
      const std::string folder = dir / "src/d" + std::to_string(d);
      mkdir(folder.c_str(), 0755);
      for (int f = 0; f < 10; ++f) {
        const std::string name = folder + "/f" + std::to_string(f);
        write_file(name, pattern(name, 16 * 1024 * (1 + f)));
      }
    }
    write_file(dir / "src/large", pattern("large", 12 * 1024 * 1024));
    sh("cp -a src ref", dir.path());

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_thread_pool_set_max_unused_threads(0);
      Transfer t;
      t.run({{dir / "src", dir / "mnt/src"}}, true);
      _exit(t.errors.empty() ? 0 : 1);
    }
    g_usleep(g_rand_int_range(rand, 0, 60) * 1000);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    expect_nothing_lost(dir / "ref", dir / "src", dir / "mnt/src", false);
  }
  g_rand_free(rand);
}

}  // namespace

// How another process takes the place of a folder the copy made, while the copy fills it.
enum class Swap { kLinkForRemoved, kLinkForRenamed, kOtherFolder };

class TransferJobSwap : public TransferJob, public ::testing::WithParamInterface<Swap> {};

// The copy made dst/A and is filling it when dst/A is swapped (at the first skip question, which
// a socket in whichever of d1 and d2 comes first asks, so that the other one is still to come).
// Outside data, which holds files of the same names, is never written, replaced, re-moded or
// removed, whatever the user answers.
TEST_P(TransferJobSwap, FolderTheCopyMadeIsNeverLeftForAnother) {
  const Swap swap = GetParam();
  for (const char *d : {"d1", "d2"}) {
    const std::string folder = dir / "src/A/" + d;
    ASSERT_EQ(g_mkdir_with_parents(folder.c_str(), 0755), 0);
    make_socket(folder + "/sock");
    write_file(folder + "/f", pattern(d, 100));
    write_file(folder + "/big", pattern(d, 3 * 1024 * 1024));
    symlink("f", (folder + "/link").c_str());
    chmod(folder.c_str(), 0700);
    ASSERT_EQ(g_mkdir_with_parents((dir / "victim/" + d).c_str(), 0755), 0);
    write_file(dir / "victim/" + d + "/f", "precious");
    write_file(dir / "victim/" + d + "/big", "precious too");
  }
  sh("touch -d @1234567890 victim/d1 victim/d2 victim/d1/f victim/d2/f && cp -a victim ref", dir.path());
  mkdir((dir / "dst").c_str(), 0755);

  Transfer t;
  bool swapped = false;
  t.on_ask = [&](const std::string &) {
    if (swapped) return;
    swapped = true;
    switch (swap) {
      case Swap::kLinkForRemoved:
        sh("rm -rf dst/A && ln -s ../victim dst/A", dir.path());
        break;
      case Swap::kLinkForRenamed:
        sh("mv dst/A dst/A.moved && ln -s ../victim dst/A", dir.path());
        break;
      case Swap::kOtherFolder:
        sh("mv dst/A dst/A.moved && mv victim dst/A", dir.path());
        break;
    }
  };
  t.ask_answers.assign(32, MORVEK_VFS_JOB_RESPONSE_YES);  // skip
  t.answer_replace = [](const std::string &) -> guint { return MORVEK_VFS_JOB_RESPONSE_YES; };
  ASSERT_TRUE(t.run({{dir / "src/A", dir / "dst/A"}}, false));
  ASSERT_TRUE(swapped);
  EXPECT_TRUE(t.replaced.empty()) << ::testing::PrintToString(t.replaced);
  expect_same_tree(swap == Swap::kOtherFolder ? dir / "dst/A" : dir / "victim", dir / "ref");

  // What went on after the swap went into the folder the copy made, or, once that was removed,
  // nowhere: each entry then failed as in a removed folder.
  if (swap == Swap::kLinkForRemoved) {
    bool gone = false;
    for (const std::string &question : t.asked)
      gone = gone || question.find("No such file or directory") != std::string::npos;
    EXPECT_TRUE(gone) << ::testing::PrintToString(t.asked);
  } else {
    for (const char *d : {"d1", "d2"}) {
      EXPECT_TRUE(read_file(dir / "dst/A.moved/" + d + "/f") == pattern(d, 100)) << d;
      EXPECT_TRUE(read_file(dir / "dst/A.moved/" + d + "/big") == pattern(d, 3 * 1024 * 1024)) << d;
      struct stat sb {};
      EXPECT_EQ(lstat((dir / "dst/A.moved/" + d).c_str(), &sb), 0);
      EXPECT_EQ(sb.st_mode & 07777, 0700u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Swaps, TransferJobSwap,
                         ::testing::Values(Swap::kLinkForRemoved, Swap::kLinkForRenamed, Swap::kOtherFolder),
                         [](const auto &info) {
                           switch (info.param) {
                             case Swap::kLinkForRemoved: return "LinkForRemovedFolder";
                             case Swap::kLinkForRenamed: return "LinkForRenamedFolder";
                             case Swap::kOtherFolder: break;
                           }
                           return "OtherFolder";
                         });

// Replace removes the entry the question was about, in the folder the copy was filling: not what
// a link that took that folder's place leads to, nor another entry that took the file's place.
TEST_F(TransferJob, ReplaceRemovesOnlyTheEntryTheQuestionWasAbout) {
  for (const char *d : {"src/M", "dst/M", "victim"}) ASSERT_EQ(g_mkdir_with_parents((dir / d).c_str(), 0755), 0);
  write_file(dir / "src/M/f", "new");
  write_file(dir / "dst/M/f", "old");
  write_file(dir / "victim/f", "precious");
  {
    Transfer t;
    t.answer_replace = [&](const std::string &) -> guint {
      if (t.replaced.size() == 1) sh("mv dst/M dst/M.moved && ln -s ../victim dst/M", dir.path());
      return MORVEK_VFS_JOB_RESPONSE_YES;
    };
    ASSERT_TRUE(t.run({{dir / "src/M", dir / "dst/M"}}, false));
    EXPECT_TRUE(t.errors.empty()) << t.errors[0].second;
    EXPECT_EQ(t.replaced.size(), 1u);
    EXPECT_EQ(read_file(dir / "victim/f"), "precious");
    EXPECT_EQ(read_file(dir / "dst/M.moved/f"), "new");
  }
  sh("rm dst/M && mv dst/M.moved dst/M && echo -n old > dst/M/f", dir.path());
  {
    // Another process writes a file of its own in the old one's place while the user decides:
    // that file is asked about anew, and kept when the user says no.
    Transfer t;
    t.answer_replace = [&](const std::string &) -> guint {
      if (t.replaced.size() > 1) return MORVEK_VFS_JOB_RESPONSE_NO;
      sh("echo -n theirs > dst/M/g && mv dst/M/g dst/M/f", dir.path());
      return MORVEK_VFS_JOB_RESPONSE_YES;
    };
    ASSERT_TRUE(t.run({{dir / "src/M", dir / "dst/M"}}, false));
    EXPECT_TRUE(t.errors.empty()) << t.errors[0].second;
    EXPECT_EQ(t.replaced.size(), 2u);
    EXPECT_EQ(read_file(dir / "dst/M/f"), "theirs");
  }
}

// Large files copied into an ext file system (where the kernel's copy is not a clone) arrive whole,
// and a full disk or a cancel leaves nothing partial behind.
TEST_F(TransferJob, LargeFilesIntoAnExtFileSystem) {
  ExtImage fs(dir / "image", dir / "mnt", "24M");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount an ext4 image";
  mkdir((dir / "src").c_str(), 0755);
  write_file(dir / "src/a", pattern("a", 6 * 1024 * 1024 + 12345));
  write_file(dir / "src/b", pattern("b", 9 * 1024 * 1024));
  sh("cp -a src ref", dir.path());
  {
    Transfer t;
    ASSERT_TRUE(t.run({{dir / "src", dir / "mnt/one"}}, false));
    EXPECT_TRUE(t.errors.empty()) << t.errors[0].second;
    expect_same_tree(dir / "mnt/one", dir / "ref");
  }
  {
    Transfer t;
    t.on_percent = [](MorvekVfsJob *job, double p) {
      if (p > 5) morvek_vfs_job_cancel(job);
    };
    ASSERT_TRUE(t.run({{dir / "src/b", dir / "mnt/b"}}, false));
    EXPECT_TRUE(t.errors.empty());
    EXPECT_FALSE(exists(dir / "mnt/b"));
  }
  {
    // The second copy does not fit beside the first.
    Transfer t;
    ASSERT_TRUE(t.run({{dir / "src", dir / "mnt/two"}}, false));
    ASSERT_EQ(t.errors.size(), 1u);
    EXPECT_EQ(t.errors[0].first, G_FILE_ERROR_NOSPC) << t.errors[0].second;
    CommandResult left = sh("find two -type f | wc -l", dir / "mnt");
    for (const char *name : {"a", "b"})
      if (exists(dir / "mnt/two/" + name))
        EXPECT_TRUE(read_file(dir / "mnt/two/" + name) == read_file(dir / "ref/" + name)) << name << " is partial";
    EXPECT_LT(std::stoi(left.out), 2);
  }
}

namespace {

// The entries of a folder in the order its listing gives them, which is the order a copy takes
// them in.
std::vector<std::string> listing_order(const std::string &folder) {
  std::vector<std::string> names;
  DIR *d = opendir(folder.c_str());
  EXPECT_NE(d, nullptr) << folder;
  if (d == nullptr) return names;
  while (const dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  return names;
}

std::vector<std::string> sorted_entries(const std::string &folder) {
  std::vector<std::string> names = listing_order(folder);
  std::sort(names.begin(), names.end());
  return names;
}

// Names of the form f<i> with contents of 1-16 KiB told apart by name, in folder.
std::vector<std::string> make_small_files(const std::string &folder, int n, size_t unit = 1000) {
  g_mkdir_with_parents(folder.c_str(), 0755);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    names.push_back("f" + std::to_string(i));
    write_file(folder + "/" + names.back(), pattern(folder + names.back(), unit * (1 + i % 16)));
  }
  return names;
}

}  // namespace

// Many small files of one folder, with every kind of mode, their own times and user attributes,
// between subfolders and files of other kinds, arrive as cp makes them, under any umask.
TEST_F(TransferJob, SmallFilesOfAFolderKeepTheirModesTimesAndAttributes) {
  const mode_t modes[] = {0644, 0600, 0755, 0444, 0, 04755, 02750, 01777, 0640};
  for (mode_t mask : {022, 077}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    remove_tree(dir / "src");
    remove_tree(dir / "dst");
    remove_tree(dir / "ref");
    std::vector<std::string> names = make_small_files(dir / "src", 60);
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string file = dir / "src/" + names[i];
      if (i % 3 == 0) {
        const std::string value = "v" + std::to_string(i);
        ASSERT_EQ(setxattr(file.c_str(), "user.note", value.data(), value.size(), 0), 0);
      }
      chmod(file.c_str(), modes[i % G_N_ELEMENTS(modes)]);
    }
    make_small_files(dir / "src/sub1", 5);
    make_small_files(dir / "src/sub2/deeper", 5);
    write_file(dir / "src/large", pattern("large", 300 * 1024));
    symlink("f1", (dir / "src/link").c_str());
    sh("find . -depth -exec touch -h -d @1234567890.25 {} + && cp -a src ref", dir.path());
    const mode_t old_mask = umask(mask);
    Transfer t;
    const bool ran = t.run({{dir / "src", dir / "dst"}}, false);
    umask(old_mask);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(t.errors.empty()) << t.errors[0].second;
    EXPECT_TRUE(t.asked.empty() && t.replaced.empty());
    expect_same_tree(dir / "dst", dir / "ref");
    for (size_t i = 0; i < names.size(); i += 3) {
      char value[32] = {};
      const ssize_t n = getxattr((dir / "dst/" + names[i]).c_str(), "user.note", value, sizeof value - 1);
      EXPECT_EQ(std::string(value, std::max<ssize_t>(n, 0)), "v" + std::to_string(i)) << names[i];
    }
  }
}

// While the user answers a question about one entry of a folder of small files, the folder holds
// exactly the entries that come before it; the answer decides about the rest as it would if each
// were copied only when its turn came: files that another process puts in their places meanwhile
// are asked about, in order, and a cancel leaves nothing of those after it.
class TransferJobSmallFiles : public TransferJob, public ::testing::WithParamInterface<MorvekVfsJobResponse> {};

TEST_P(TransferJobSmallFiles, QuestionsComeInOrderAndAnswersDecideAboutTheRest) {
  const MorvekVfsJobResponse answer = GetParam();
  make_small_files(dir / "src/A", 80);
  make_socket(dir / "src/A/sock");
  mkdir((dir / "dst").c_str(), 0755);
  const std::vector<std::string> order = listing_order(dir / "src/A");
  const auto at = std::find(order.begin(), order.end(), "sock");
  const std::vector<std::string> before(order.begin(), at), after(at + 1, order.end());

  Transfer t;
  std::vector<std::string> present;
  t.on_ask = [&](const std::string &) {
    if (!present.empty()) return;
    present = sorted_entries(dir / "dst/A");
    for (const std::string &name : after) write_file(dir / "dst/A/" + name, "theirs");
  };
  t.ask_answers = {static_cast<guint>(answer)};
  t.answer_replace = [](const std::string &) -> guint { return MORVEK_VFS_JOB_RESPONSE_NO; };
  ASSERT_TRUE(t.run({{dir / "src/A", dir / "dst/A"}}, false));
  EXPECT_TRUE(t.errors.empty()) << t.errors[0].second;
  ASSERT_EQ(t.asked.size(), 1u);

  std::vector<std::string> expected = before;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(present, expected);
  for (const std::string &name : before)
    EXPECT_TRUE(read_file(dir / "dst/A/" + name) == read_file(dir / "src/A/" + name)) << name;
  for (const std::string &name : after) EXPECT_EQ(read_file(dir / "dst/A/" + name), "theirs") << name;
  EXPECT_FALSE(exists(dir / "dst/A/sock"));
  if (answer == MORVEK_VFS_JOB_RESPONSE_CANCEL) {
    EXPECT_TRUE(t.replaced.empty());
    EXPECT_TRUE(t.new_files.empty());
  } else {
    EXPECT_EQ(t.replaced, after);
    EXPECT_EQ(t.new_files.size(), 1u);
  }
  expected.insert(expected.end(), after.begin(), after.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_entries(dir / "dst/A"), expected);
}

INSTANTIATE_TEST_SUITE_P(Answers, TransferJobSmallFiles,
                         ::testing::Values(MORVEK_VFS_JOB_RESPONSE_YES, MORVEK_VFS_JOB_RESPONSE_CANCEL),
                         [](const auto &info) { return info.param == MORVEK_VFS_JOB_RESPONSE_YES ? "Skip" : "Cancel"; });

// A folder of small files that a full disk, or a cancel, cuts short: the copy holds the files up
// to that point, each whole, and none after it; the disk was filled as far as those files go.
TEST_F(TransferJob, SmallFilesCutShortLeaveTheFilesBeforeThePoint) {
  Tmpfs fs(dir / "mnt", "1m");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs";
  make_small_files(dir / "src/A", 150, 4096);
  const std::vector<std::string> order = listing_order(dir / "src/A");
  auto expect_prefix = [&](const std::string &copy) {
    const std::vector<std::string> present = sorted_entries(copy);
    size_t n = 0;
    while (n < order.size() && exists(copy + "/" + order[n])) ++n;
    EXPECT_EQ(present.size(), n) << "the copy holds files after the point";
    for (size_t i = 0; i < n; ++i)
      EXPECT_TRUE(read_file(copy + "/" + order[i]) == read_file(dir / "src/A/" + order[i])) << order[i];
    return n;
  };
  {
    Transfer t;
    ASSERT_TRUE(t.run({{dir / "src/A", dir / "mnt/full"}}, false));
    ASSERT_EQ(t.errors.size(), 1u);
    EXPECT_EQ(t.errors[0].first, G_FILE_ERROR_NOSPC) << t.errors[0].second;
    EXPECT_TRUE(t.asked.empty());
    const size_t n = expect_prefix(dir / "mnt/full");
    ASSERT_LT(n, order.size());
    struct statvfs vfs {};
    ASSERT_EQ(statvfs((dir / "mnt").c_str(), &vfs), 0);
    struct stat next {};
    ASSERT_EQ(stat((dir / "src/A/" + order[n]).c_str(), &next), 0);
    EXPECT_LT(guint64(vfs.f_bavail) * vfs.f_frsize, guint64(next.st_size)) << order[n] << " would have fit";
  }
  {
    Transfer t;
    t.on_percent = [](MorvekVfsJob *job, double p) {
      if (p > 20) morvek_vfs_job_cancel(job);
    };
    ASSERT_TRUE(t.run({{dir / "src/A", dir / "cancelled"}}, false));
    EXPECT_TRUE(t.errors.empty());
    EXPECT_TRUE(t.new_files.empty());
    const size_t n = expect_prefix(dir / "cancelled");
    EXPECT_LT(n, order.size());
  }
}

// Copied by a user without privileges: every file arrives whole and is the user's, who can write
// to a copy of someone else's file and keeps the mode of their own.
TEST_F(TransferJob, SmallFilesAreCopiedWholeByAnUnprivilegedUser) {
  const std::vector<std::string> names = make_small_files(dir / "src", 40);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string file = dir / "src/" + names[i];
    if (i % 2 == 0) {
      chmod(file.c_str(), 0444);
    } else {
      ASSERT_EQ(chown(file.c_str(), kNobodyId, kNobodyId), 0);
      chmod(file.c_str(), 0400);
    }
  }
  mkdir((dir / "out").c_str(), 0755);
  ASSERT_EQ(chown((dir / "out").c_str(), kNobodyId, kNobodyId), 0);
  EXPECT_TRUE(run_as_nobody([&] {
    g_thread_pool_set_max_unused_threads(0);
    Transfer t;
    ASSERT_TRUE(t.run({{dir / "src", dir / "out/copy"}}, false));
    EXPECT_TRUE(t.errors.empty()) << t.errors[0].second;
    EXPECT_TRUE(t.asked.empty());
    EXPECT_EQ(sorted_entries(dir / "out/copy"), sorted_entries(dir / "src"));
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string copy = dir / "out/copy/" + names[i];
      EXPECT_TRUE(read_file(copy) == read_file(dir / "src/" + names[i])) << names[i];
      struct stat sb {};
      ASSERT_EQ(lstat(copy.c_str(), &sb), 0);
      EXPECT_EQ(sb.st_uid, kNobodyId);
      EXPECT_EQ(sb.st_mode & 07777, i % 2 == 0 ? 0644u : 0400u) << names[i];
    }
  }));
}

namespace {

int open_descriptors() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

guint64 used_bytes(const std::string &mount) {
  struct statvfs vfs {};
  EXPECT_EQ(statvfs(mount.c_str(), &vfs), 0);
  return guint64(vfs.f_blocks - vfs.f_bfree) * vfs.f_frsize;
}

}  // namespace

// A cancel that comes while the job waits for a file being made ahead leaves neither a descriptor
// nor the room of an unnamed file behind: the target holds exactly what its named files take.
TEST_F(TransferJob, CancelledCopiesOfSmallFilesLeaveNoDescriptorOrRoomBehind) {
  Tmpfs fs(dir / "mnt", "64m");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs";
  make_small_files(dir / "src/A", 400, 4096);
  const guint64 empty = used_bytes(dir / "mnt");
  const int before = open_descriptors();
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string copy = dir / "mnt/c";
    Transfer t;
    const double at = 5 + round * 7;
    t.on_percent = [at](MorvekVfsJob *job, double p) {
      if (p > at) morvek_vfs_job_cancel(job);
    };
    ASSERT_TRUE(t.run({{dir / "src/A", copy}}, false));
    EXPECT_EQ(open_descriptors(), before);
    guint64 named = 0;
    for (const std::string &name : sorted_entries(copy)) {
      struct stat sb {};
      ASSERT_EQ(lstat((copy + "/" + name).c_str(), &sb), 0);
      named += guint64(sb.st_blocks) * 512;
    }
    // The folder itself takes no blocks on this file system.
    EXPECT_EQ(used_bytes(dir / "mnt") - empty, named);
    remove_tree(copy);
  }
}

// A file too large to be made ahead, among small ones, meets the free room it would meet if each
// file were copied only when its turn came: it fits when it does, and the disk fills further on.
TEST_F(TransferJob, LargeFileAmongSmallOnesMeetsTheRoomLeftByTheFilesBeforeIt) {
  Tmpfs fs(dir / "mnt", "1m");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs";
  g_mkdir_with_parents((dir / "src/A").c_str(), 0755);
  for (int i = 0; i < 60; ++i) write_file(dir / "src/A/f" + std::to_string(i), pattern("f" + std::to_string(i), 16384));
  const std::vector<std::string> order = listing_order(dir / "src/A");
  // Rewritten in place, so the listing keeps its order: the twenty-sixth entry becomes large.
  const std::string large = order[25];
  write_file(dir / "src/A/" + large, pattern("large", 300 * 1024));
  Transfer t;
  ASSERT_TRUE(t.run({{dir / "src/A", dir / "mnt/A"}}, false));
  ASSERT_EQ(t.errors.size(), 1u);
  EXPECT_EQ(t.errors[0].first, G_FILE_ERROR_NOSPC) << t.errors[0].second;
  EXPECT_TRUE(read_file(dir / "mnt/A/" + large) == read_file(dir / "src/A/" + large)) << "did not fit";
  size_t n = 0;
  while (n < order.size() && exists(dir / "mnt/A/" + order[n])) ++n;
  EXPECT_GT(n, 26u);
  EXPECT_EQ(sorted_entries(dir / "mnt/A").size(), n);
}

// The same for the entries that take next to nothing but an inode: a link or an empty file among
// small files on a file system out of inodes fits where it fitted before.
TEST_F(TransferJob, EntryWithoutDataAmongSmallFilesMeetsTheInodesLeftBeforeIt) {
  for (const std::string kind : {"link", "empty"}) {
    SCOPED_TRACE(kind);
    TempDir here;
    Tmpfs fs(here / "mnt", "16m,nr_inodes=40");
    if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs";
    make_small_files(here / "src/A", 60, 1024);
    const std::vector<std::string> order = listing_order(here / "src/A");
    // Made anew in place of the twenty-first entry, which keeps the order of the listing.
    const std::string odd = here / "src/A/" + order[20];
    unlink(odd.c_str());
    if (kind == "link")
      ASSERT_EQ(symlink("f1", odd.c_str()), 0);
    else
      write_file(odd, "");
    ASSERT_EQ(listing_order(here / "src/A"), order);
    Transfer t;
    ASSERT_TRUE(t.run({{here / "src/A", here / "mnt/A"}}, false));
    ASSERT_EQ(t.errors.size(), 1u);
    EXPECT_EQ(t.errors[0].first, G_FILE_ERROR_NOSPC) << t.errors[0].second;
    struct stat sb {};
    EXPECT_EQ(lstat((here / "mnt/A/" + order[20]).c_str(), &sb), 0) << "did not fit";
    size_t n = 0;
    while (n < order.size() && exists(here / "mnt/A/" + order[n])) ++n;
    EXPECT_GT(n, 21u);
    EXPECT_EQ(sorted_entries(here / "mnt/A").size(), n);
  }
}
