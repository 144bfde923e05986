// What copies, moves, links and deletes must never do to data, whatever lies in their way: replace a
// file by a link to itself, leave a partial file under a real name, lose what `mv` keeps across file
// systems, or delete outside the tree they were given.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/test-env.h"
#include "tests/vfs/fs-fixtures.h"
#include "vfs/io-local-xfer.h"
#include "vfs/monitor.h"
#include "vfs/simple-job.h"
#include "vfs/transfer-job.h"

using namespace morvek::test;

namespace {

MorvekVfsPath *P(const std::string &text) { return morvek_vfs_path_new(text.c_str(), nullptr); }

GList *path_list(const std::vector<std::string> &texts) {
  GList *list = nullptr;
  for (const auto &t : texts) list = g_list_append(list, P(t));
  return list;
}

bool exists(const std::string &p) {
  struct stat sb {};
  return lstat(p.c_str(), &sb) == 0;
}

CommandResult sh(const std::string &script, const std::string &cwd = {}) {
  CommandResult r = run_command({"sh", "-c", script}, {}, cwd);
  EXPECT_EQ(r.status, 0) << script << "\n" << r.err;
  return r;
}

// Every question and error of a job, answering YES to all (the most destructive answer), with a
// hook that runs inside the first question, while the job waits.
struct JobRun {
  std::function<void()> on_first_question;
  std::vector<std::string> asked;
  std::vector<std::string> errors;
  bool finished = false;

  void answer() {
    if (asked.size() == 1 && on_first_question) on_first_question();
  }

  void wait(MorvekVfsJob *job) {
    g_signal_connect(job, "ask", G_CALLBACK(+[](MorvekVfsJob *, const gchar *m, guint, JobRun *r) -> guint {
                       r->asked.push_back(m);
                       r->answer();
                       return MORVEK_VFS_JOB_RESPONSE_YES;
                     }),
                     this);
    g_signal_connect(job, "ask-replace",
                     G_CALLBACK(+[](MorvekVfsJob *, MorvekVfsInfo *, MorvekVfsInfo *target, JobRun *r) -> guint {
                       r->asked.push_back(std::string("replace ") + morvek_vfs_path_get_name(target->path));
                       r->answer();
                       return MORVEK_VFS_JOB_RESPONSE_YES;
                     }),
                     this);
    g_signal_connect(job, "error",
                     G_CALLBACK(+[](MorvekVfsJob *, GError *e, JobRun *r) { r->errors.push_back(e->message); }), this);
    g_signal_connect(job, "finished", G_CALLBACK(+[](MorvekVfsJob *, JobRun *r) { r->finished = true; }), this);
    const gint64 end = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
    while (!finished && g_get_monotonic_time() < end)
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    EXPECT_TRUE(finished);
    g_object_unref(job);
  }
};

enum class Op { kCopy, kMove, kLink, kDelete };

const char *op_name(Op op) {
  switch (op) {
    case Op::kCopy:
      return "copy";
    case Op::kMove:
      return "move";
    case Op::kLink:
      return "link";
    case Op::kDelete:
      return "delete";
  }
  return "";
}

// Runs one operation on pairs of paths (for a delete, the sources alone) to its end.
void run(Op op, const std::vector<std::string> &sources, const std::vector<std::string> &targets, JobRun &r) {
  GList *s = path_list(sources), *t = path_list(targets);
  MorvekVfsJob *job = nullptr;
  if (op == Op::kCopy || op == Op::kMove) {
    job = morvek_vfs_transfer_job_new(s, t, op == Op::kMove, nullptr);
    if (job) morvek_vfs_job_launch(job);
  } else if (op == Op::kLink) {
    job = morvek_vfs_simple_job_launch(_morvek_vfs_io_jobs_link, 2, MORVEK_VFS_TYPE_PATH_LIST, s,
                                       MORVEK_VFS_TYPE_PATH_LIST, t);
  } else {
    job = morvek_vfs_simple_job_launch(_morvek_vfs_io_jobs_unlink, 1, MORVEK_VFS_TYPE_PATH_LIST, s);
  }
  morvek_vfs_path_list_free(s);
  morvek_vfs_path_list_free(t);
  ASSERT_NE(job, nullptr);
  r.wait(job);
}

class CopySafety : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { _morvek_vfs_path_init(); }
  void SetUp() override {
    monitor = morvek_vfs_monitor_get_default();
    _morvek_vfs_job_init();
  }
  void TearDown() override {
    _morvek_vfs_job_shutdown();
    g_object_unref(monitor);
  }
  MorvekVfsMonitor *monitor = nullptr;
  TempDir dir;
};

// `B/report -> ../A/report` put onto `A/report`: whatever the answers, the report stays, and the
// replace question is never put.
TEST_F(CopySafety, LinkOntoWhatItLeadsToIsRefusedAsTheSameFile) {
  for (Op op : {Op::kCopy, Op::kMove, Op::kLink}) {
    SCOPED_TRACE(op_name(op));
    remove_tree(dir / "A");
    remove_tree(dir / "B");
    mkdir((dir / "A").c_str(), 0755);
    mkdir((dir / "B").c_str(), 0755);
    write_file(dir / "A/report", "the only copy");
    ASSERT_EQ(symlink("../A/report", (dir / "B/report").c_str()), 0);
    JobRun r;
    run(op, {dir / "B/report"}, {dir / "A/report"}, r);
    EXPECT_TRUE(r.asked.empty()) << r.asked[0];
    ASSERT_EQ(r.errors.size(), 1u);
    struct stat sb {};
    ASSERT_EQ(lstat((dir / "A/report").c_str(), &sb), 0);
    EXPECT_TRUE(S_ISREG(sb.st_mode));
    EXPECT_EQ(read_file(dir / "A/report"), "the only copy");
    EXPECT_EQ(read_file(dir / "B/report"), "the only copy");
  }
}

// The same inside a tree: a link in the source folder that leads to its namesake in the target.
TEST_F(CopySafety, LinkInsideATreeOntoWhatItLeadsToIsNeverReplaced) {
  mkdir((dir / "A").c_str(), 0755);
  mkdir((dir / "B").c_str(), 0755);
  write_file(dir / "A/report", "the only copy");
  ASSERT_EQ(symlink("../A/report", (dir / "B/report").c_str()), 0);
  JobRun r;
  run(Op::kCopy, {dir / "B"}, {dir / "A"}, r);
  for (const std::string &q : r.asked) EXPECT_EQ(q.find("replace"), std::string::npos) << q;
  EXPECT_EQ(read_file(dir / "A/report"), "the only copy");
}

TEST_F(CopySafety, FolderIsNotLinkedIntoItself) {
  mkdir((dir / "A").c_str(), 0755);
  mkdir((dir / "A/sub").c_str(), 0755);
  ASSERT_EQ(symlink("A/sub", (dir / "L").c_str()), 0);
  for (const std::string &target : {dir / "A/link", dir / "A/sub/link", dir / "L/link"}) {
    SCOPED_TRACE(target);
    JobRun r;
    run(Op::kLink, {dir / "A"}, {target}, r);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0], "The folder \"A\" cannot be linked into itself");
    EXPECT_FALSE(exists(target));
  }
  // Beside itself it is a link like any other.
  JobRun r;
  run(Op::kLink, {dir / "A"}, {dir / "beside"}, r);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_TRUE(exists(dir / "beside/sub"));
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

// Every regular file under target is byte for byte its namesake under source.
void expect_only_whole_files(const std::string &source, const std::string &target) {
  CommandResult files = sh("find . -type f -printf '%P\\n'", target);
  std::istringstream in(files.out);
  for (std::string name; std::getline(in, name);)
    EXPECT_TRUE(read_file(target + "/" + name) == read_file(source + "/" + name)) << name << " is partial";
}

// A copy killed at any moment leaves each target file whole or absent, never partial.
TEST_F(CopySafety, KilledCopyLeavesNoPartialFile) {
  mkdir((dir / "src").c_str(), 0755);
  for (int f = 0; f < 8; ++f) write_file(dir / "src/f" + std::to_string(f), pattern(std::to_string(f), 96 * 1024));
  write_file(dir / "src/large", pattern("large", 48 * 1024 * 1024));
  for (int moment_ms : {0, 1, 3, 8, 20, 50}) {
    SCOPED_TRACE("killed after " + std::to_string(moment_ms) + " ms");
    remove_tree(dir / "dst");
    mkdir((dir / "dst").c_str(), 0755);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_thread_pool_set_max_unused_threads(0);
      JobRun r;
      std::vector<std::string> sources, targets;
      for (const char *name : {"f0", "f1", "f2", "large", "f3", "f4", "f5", "f6", "f7"}) {
        sources.push_back(dir / "src/" + name);
        targets.push_back(dir / "dst/" + name);
      }
      run(Op::kCopy, sources, targets, r);
      _exit(0);
    }
    g_usleep(moment_ms * 1000);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    expect_only_whole_files(dir / "src", dir / "dst");
  }
}

// A copy that fails half-way (a full disk) leaves nothing of itself behind.
TEST_F(CopySafety, FailedCopyLeavesNothing) {
  Tmpfs fs(dir / "mnt", "1m");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs";
  write_file(dir / "big", pattern("big", 3 * 1024 * 1024));
  MorvekVfsPath *s = P(dir / "big"), *t = P(dir / "mnt/big");
  GError *error = nullptr;
  EXPECT_FALSE(_morvek_vfs_io_local_xfer_copy(s, t, nullptr, nullptr, FALSE, &error));
  EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOSPC)) << (error ? error->message : "");
  g_clear_error(&error);
  morvek_vfs_path_unref(s);
  morvek_vfs_path_unref(t);
  EXPECT_EQ(sh("ls -A", dir / "mnt").out, "");
}

// Files that tell a size of 0 but have content (the kernel's text files) come along whole, as `cat`
// reads them; their bytes were not counted in advance, so the progress counts none of them.
TEST_F(CopySafety, FilesWithoutASizeAreCopiedToTheirEnd) {
  write_file(dir / "empty", "");
  for (const std::string &source : std::vector<std::string>{"/proc/sys/kernel/osrelease", "/proc/version", dir / "empty"}) {
    SCOPED_TRACE(source);
    struct stat sb {};
    if (stat(source.c_str(), &sb) != 0) continue;
    ASSERT_EQ(sb.st_size, 0);
    const CommandResult cat = run_command({"cat", source});
    ASSERT_EQ(cat.status, 0);
    ASSERT_EQ(cat.out.empty(), source == dir / "empty");
    remove_tree(dir / "copy");
    MorvekVfsPath *s = P(source), *t = P(dir / "copy");
    gint64 reported = 0;
    GError *error = nullptr;
    EXPECT_TRUE(_morvek_vfs_io_local_xfer_copy(
        s, t,
        +[](gint64 n, gpointer data) -> gboolean {
          *static_cast<gint64 *>(data) += n;
          return TRUE;
        },
        &reported, FALSE, &error))
        << (error ? error->message : "");
    g_clear_error(&error);
    morvek_vfs_path_unref(s);
    morvek_vfs_path_unref(t);
    EXPECT_EQ(read_file(dir / "copy"), cat.out);
    EXPECT_EQ(reported, 0);
  }

  // Through a job, among a file whose size was counted: the bar ends at 100, never past it.
  write_file(dir / "sized", pattern("sized", 5000));
  mkdir((dir / "dst").c_str(), 0755);
  JobRun r;
  std::vector<double> percents;
  GList *s = path_list({"/proc/version", dir / "sized"}), *t = path_list({dir / "dst/version", dir / "dst/sized"});
  MorvekVfsJob *job = morvek_vfs_transfer_job_new(s, t, FALSE, nullptr);
  morvek_vfs_path_list_free(s);
  morvek_vfs_path_list_free(t);
  ASSERT_NE(job, nullptr);
  g_signal_connect(job, "percent",
                   G_CALLBACK(+[](MorvekVfsJob *, gdouble p, std::vector<double> *all) { all->push_back(p); }),
                   &percents);
  morvek_vfs_job_launch(job);
  r.wait(job);
  EXPECT_TRUE(r.errors.empty()) << r.errors[0];
  EXPECT_EQ(read_file(dir / "dst/version"), run_command({"cat", "/proc/version"}).out);
  EXPECT_EQ(read_file(dir / "dst/sized"), pattern("sized", 5000));
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100.0);
}

// Type, exact mode, size, times to the nanosecond, link text, user attributes and which names
// share an inode, for every entry.
std::string metadata(const std::string &root) {
  CommandResult r = sh("find . -printf '%P\\t%y\\t%m\\t%s\\t%T@\\t%A@\\t%l\\t%n\\t%i\\n' | LC_ALL=C sort", root);
  std::istringstream in(r.out);
  std::map<std::string, std::string> first_name_of_inode;
  std::ostringstream out;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    if (f.size() < 9) continue;
    if (f[1] == "d") f[3] = "-";  // folders count their size in their own ways
    if (f[1] == "d" || f[1] == "l") f[5] = "-";  // reading them touches their access time
    const std::string inode = f[8];
    const std::string shared = first_name_of_inode.emplace(inode, f[0]).first->second;
    out << f[0] << " " << f[1] << " " << f[2] << " " << f[3] << " " << f[4] << " " << f[5] << " " << f[6] << " "
        << f[7] << " same-as:" << shared;
    if (f[1] == "f" || f[1] == "d") {
      const std::string path = root + "/" + f[0];
      char names[1024];
      const ssize_t n = llistxattr(path.c_str(), names, sizeof names);
      std::vector<std::string> attrs;
      for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(strlen(names + at)) + 1) {
        if (strncmp(names + at, "user.", 5) != 0) continue;
        char value[256] = {};
        const ssize_t v = lgetxattr(path.c_str(), names + at, value, sizeof value - 1);
        attrs.push_back(std::string(names + at) + "=" + std::string(value, v > 0 ? v : 0));
      }
      std::sort(attrs.begin(), attrs.end());
      for (auto &a : attrs) out << " " << a;
    }
    out << "\n";
  }
  return out.str();
}

// A move to another file system keeps what `mv` keeps.
TEST_F(CopySafety, MoveAcrossFileSystemsKeepsWhatMvKeeps) {
  Tmpfs fs(dir / "mnt", "16m");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs";
  write_file(dir / "mnt/probe", "");
  if (setxattr((dir / "mnt/probe").c_str(), "user.probe", "1", 1, 0) != 0) GTEST_SKIP() << "no user attributes";
  const mode_t old_mask = umask(077);
  mkdir((dir / "src").c_str(), 0755);
  mkdir((dir / "src/d").c_str(), 0755);
  write_file(dir / "src/open", pattern("open", 5000));
  write_file(dir / "src/d/setid", "s");
  write_file(dir / "src/d/tagged", pattern("tagged", 20000));
  chmod((dir / "src/open").c_str(), 0777);
  chmod((dir / "src/d/setid").c_str(), 04751);
  chmod((dir / "src/d").c_str(), 0751);
  ASSERT_EQ(link((dir / "src/open").c_str(), (dir / "src/d/hard").c_str()), 0);
  ASSERT_EQ(setxattr((dir / "src/d/tagged").c_str(), "user.tag", "blue", 4, 0), 0);
  ASSERT_EQ(setxattr((dir / "src/d").c_str(), "user.folder", "x", 1, 0), 0);
  symlink("open", (dir / "src/link").c_str());
  mkfifo((dir / "src/fifo").c_str(), 0640);
  const std::string stamp =
      "find . -depth -exec touch -h -d '2009-02-13 23:31:30.123456789' {} +; touch -a -d @1000000000.5 open";
  sh(stamp, dir / "src");
  sh("cp -a src ref && mkdir mnt/ref && mv ref mnt/ref/src", dir.path());
  const std::string want = metadata(dir / "mnt/ref/src");
  // The copy read the sources, which moved their access times on.
  sh(stamp, dir / "src");

  JobRun r;
  run(Op::kMove, {dir / "src"}, {dir / "mnt/src"}, r);
  umask(old_mask);
  EXPECT_TRUE(r.errors.empty()) << r.errors[0];
  EXPECT_TRUE(r.asked.empty()) << r.asked[0];
  EXPECT_FALSE(exists(dir / "src"));
  EXPECT_EQ(metadata(dir / "mnt/src"), want);
  EXPECT_EQ(run_command({"diff", "-r", "--no-dereference", dir / "mnt/src", dir / "mnt/ref/src"}).out,
            "File " + dir / "mnt/src/fifo is a fifo while file " + dir / "mnt/ref/src/fifo is a fifo\n");
}

// The copy has the source's exact mode whatever the umask takes away from new files.
TEST_F(CopySafety, CopyKeepsTheExactModeUnderAnyUmask) {
  for (mode_t mask : {022, 077, 0, 0777}) {
    const mode_t old_mask = umask(mask);
    for (mode_t mode : {0777, 0640, 0600, 04755, 02710, 0}) {
      SCOPED_TRACE(std::to_string(mask) + " " + std::to_string(mode));
      remove_tree(dir / "dst");
      mkdir((dir / "dst").c_str(), 0700);
      write_file(dir / "src", "x");
      chmod((dir / "src").c_str(), mode);
      MorvekVfsPath *s = P(dir / "src"), *t = P(dir / "dst/copy");
      GError *error = nullptr;
      EXPECT_TRUE(_morvek_vfs_io_local_xfer_copy(s, t, nullptr, nullptr, FALSE, &error)) << error->message;
      morvek_vfs_path_unref(s);
      morvek_vfs_path_unref(t);
      struct stat sb {};
      ASSERT_EQ(stat((dir / "dst/copy").c_str(), &sb), 0);
      EXPECT_EQ(sb.st_mode & 07777, mode);
      unlink((dir / "src").c_str());
    }
    umask(old_mask);
  }
}

// A target folder swapped for a link to elsewhere between two files of a copy: the next file is
// not written through the link.
TEST_F(CopySafety, TargetFolderSwappedForALinkTakesNoMoreFiles) {
  mkdir((dir / "dst").c_str(), 0755);
  mkdir((dir / "dst/sub").c_str(), 0755);
  mkdir((dir / "victim").c_str(), 0755);
  write_file(dir / "a", "first");
  write_file(dir / "b", "second");
  auto copy = [&](const char *from, const char *to, GError **error) {
    MorvekVfsPath *s = P(dir / from), *t = P(dir / to);
    const gboolean ok = _morvek_vfs_io_local_xfer_copy(s, t, nullptr, nullptr, FALSE, error);
    morvek_vfs_path_unref(s);
    morvek_vfs_path_unref(t);
    return ok;
  };
  GError *error = nullptr;
  ASSERT_TRUE(copy("a", "dst/sub/a", &error)) << error->message;
  remove_tree(dir / "dst/sub");
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "dst/sub").c_str()), 0);
  EXPECT_FALSE(copy("b", "dst/sub/b", &error));
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) << error->message;
  g_clear_error(&error);
  EXPECT_FALSE(exists(dir / "victim/b"));
}

// Makes a removal of path fail for as long as the tmpfs stays mounted on it.
struct BusyFolder {
  Tmpfs fs;
  explicit BusyFolder(const std::string &path) : fs(path, "64k") {}
};

// A folder swapped for a link to elsewhere while the job waits for an answer: the delete and the
// removal of moved sources go on relative to the folders they scanned and touch nothing outside.
TEST_F(CopySafety, SwappedFolderNeverLeadsARemovalOutside) {
  for (Op op : {Op::kDelete, Op::kMove}) {
    SCOPED_TRACE(op_name(op));
    for (const char *p : {"t", "outside", "dst"}) remove_tree(dir / p);
    Tmpfs dst(dir / "dst", "16m");
    mkdir((dir / "t").c_str(), 0755);
    mkdir((dir / "t/sub").c_str(), 0755);
    write_file(dir / "t/sub/victim", "inside");
    mkdir((dir / "outside").c_str(), 0755);
    write_file(dir / "outside/victim", "must stay");
    std::vector<std::string> sources, targets;
    // A first entry whose failure asks a question: a busy mount point for the delete, a socket
    // (which cannot be copied) for the move.
    std::unique_ptr<BusyFolder> busy;
    if (op == Op::kDelete) {
      busy = std::make_unique<BusyFolder>(dir / "busy");
      if (!busy->fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs";
      sources = {dir / "t", dir / "busy"};
    } else {
      if (!dst.mounted()) GTEST_SKIP() << "cannot mount a tmpfs";
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      const std::string sock = dir / "sock";
      ASSERT_LT(sock.size(), sizeof(addr.sun_path));
      strcpy(addr.sun_path, sock.c_str());
      unlink(sock.c_str());
      ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
      close(fd);
      sources = {sock, dir / "t"};
      targets = {dir / "dst/sock", dir / "dst/t"};
    }
    JobRun r;
    r.on_first_question = [&] {
      ASSERT_EQ(rename((dir / "t/sub").c_str(), (dir / "old-sub").c_str()), 0);
      ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "t/sub").c_str()), 0);
    };
    run(op, sources, targets, r);
    ASSERT_FALSE(r.asked.empty());
    EXPECT_EQ(read_file(dir / "outside/victim"), "must stay");
    if (op == Op::kDelete) {
      EXPECT_FALSE(exists(dir / "t/sub"));
    }
    // What a move did not copy is not removed either.
    if (op == Op::kMove) {
      EXPECT_EQ(read_file(dir / "old-sub/victim"), "inside");
    }
    remove_tree(dir / "old-sub");
    unlink((dir / "sock").c_str());
    busy.reset();
    rmdir((dir / "busy").c_str());
  }
}

}  // namespace
