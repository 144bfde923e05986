/*
 * Exercises local file copying, link making and duplicate naming on real files, and checks what
 * ends up on disk. A test prepares a source in its own temporary folder, hands it with a target to
 * the fixture's copy(), and reads back a Result holding the return value, the GError and the byte
 * counts passed to the progress callback. That callback is also how tests step into a running
 * copy, to cancel it or to change the source halfway. Some tests change ownership or mount a file
 * system, which needs a privileged user.
 */
#include "vfs/io-local-xfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/test-env.h"

using namespace morvek::test;

namespace {

// gtest calls SetUpTestSuite once for each suite, so path setup runs for Copy and again for
// CopySizes when both run in one process.
class Copy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { _morvek_vfs_path_init(); }

  // The caller owns the returned path and has to unref it. A null path is recorded with EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  static MorvekVfsPath *path(const std::string &text) {
    MorvekVfsPath *p = morvek_vfs_path_new(text.c_str(), nullptr);
    EXPECT_NE(p, nullptr) << text;
    return p;
  }

  // Owns the error, so it is handed around by reference: two copies would free the same GError.
  // The error has no initial value, so copy() must fill in a Result before it is destroyed.
  struct Result {
    bool ok;
    GError *error;
    std::vector<gint64> reports;
    ~Result() {
      if (error) g_error_free(error);
    }
  };

  // Copies with a progress callback that records every report and answers with answer(report).
  static void copy(const std::string &from, const std::string &to, Result &r, bool merge = false,
                   std::function<bool(gint64)> answer = nullptr) {
    // The callback is a plain C function pointer, so the lambda below cannot capture anything; the
    // Result and the answer function reach it through the user data pointer.
    struct Ctx {
      Result *r;
      std::function<bool(gint64)> answer;
    } ctx{&r, std::move(answer)};
    MorvekVfsPath *s = path(from), *t = path(to);
    // A GError pointer has to be null before it is passed to a function that may set it.
    r.error = nullptr;
    r.ok = _morvek_vfs_io_local_xfer_copy(
        s, t,
        [](gint64 n, gpointer data) -> gboolean {
          auto *c = static_cast<Ctx *>(data);
          c->r->reports.push_back(n);
          // Without an answer function every report is answered with "go on".
          return c->answer ? c->answer(n) : TRUE;
        },
        &ctx, merge, &r.error);
    morvek_vfs_path_unref(s);
    morvek_vfs_path_unref(t);
  }

  // Reports are increments, not running totals, so they have to be added up to give the bytes
  // copied.
  static gint64 sum(const std::vector<gint64> &v) {
    gint64 total = 0;
    for (auto n : v) total += n;
    return total;
  }

  // Each byte depends on its absolute position, so data that lands at the wrong offset shows up in
  // a comparison. The product alone repeats every 256 bytes; the shift adds one more every 512, so
  // byte 0 is 0, byte 256 is 0 again, but byte 512 is 1. The whole pattern repeats after 131072
  // bytes.
  static void write_pattern(int fd, off_t offset, size_t n) {
    std::vector<char> data(n);
    for (size_t i = 0; i < n; i++) data[i] = static_cast<char>((offset + i) * 131 + ((offset + i) >> 9));
    // A failing ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(pwrite(fd, data.data(), n, offset), static_cast<ssize_t>(n));
  }

  // utimes takes the access time first, then the modification time. The two differ so that a copy
  // that swaps them is noticed.
  static void set_times(const std::string &p) {
    const struct timeval tv[2] = {{1000000007, 0}, {1100000009, 0}};
    ASSERT_EQ(utimes(p.c_str(), tv), 0);
  }

  TempDir dir;
};

struct SizeCase {
  const char *name;
  off_t size;
  // Data extents (offset, length) written into an otherwise sparse file; empty means all data.
  std::vector<std::pair<off_t, size_t>> extents;
};

class CopySizes : public Copy, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(CopySizes, KeepsContentTimesAndReportsEveryByte) {
  const SizeCase &c = GetParam();
  std::string src = dir / "src", dst = dir / "dst";
  int fd = open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
  ASSERT_GE(fd, 0);
  if (c.extents.empty()) {
    if (c.size > 0) write_pattern(fd, 0, static_cast<size_t>(c.size));
  } else {
    // The full length is set first, so whatever the extents do not cover, the tail included, stays
    // a hole.
    ASSERT_EQ(ftruncate(fd, c.size), 0);
    for (auto [off, len] : c.extents) write_pattern(fd, off, len);
  }
  close(fd);
  // Set after the last write, which would otherwise move the modification time again.
  set_times(src);

  Result r;
  copy(src, dst, r);
  // gtest evaluates the streamed message only when the check fails, so the null error of a
  // successful copy is not touched.
  ASSERT_TRUE(r.ok) << r.error->message;

  struct stat s, d;
  ASSERT_EQ(stat(src.c_str(), &s), 0);
  ASSERT_EQ(stat(dst.c_str(), &d), 0);
  EXPECT_EQ(d.st_size, c.size);
  EXPECT_EQ(d.st_mtime, 1100000009);
  EXPECT_EQ(d.st_atime, 1000000007);
  EXPECT_EQ(d.st_mode & 07777, 0640u);
  // Holes count as progress too: the 1 GiB sparse case holds about 3 MiB of data but must still
  // report 1 GiB.
  EXPECT_EQ(sum(r.reports), c.size);
  if (c.size == 0) {
    EXPECT_TRUE(r.reports.empty());
  }
  // Holes stay holes: the copy takes no more room than the original (give or take a block or two).
  if (!c.extents.empty()) {
    // st_blocks counts units of 512 bytes on Linux, so 64 allows 32 KiB of slack.
    EXPECT_LE(d.st_blocks, s.st_blocks + 64);
  }
  // Compared last, since reading the copy moves its access time.
  auto cmp = run_command({"cmp", src, dst});
  EXPECT_EQ(cmp.status, 0) << cmp.out << cmp.err;
}

// The first sparse case has its last data at 1 GiB - 300 MiB, leaving a long hole up to the end.
// The second starts 4000 bytes before 512 MiB and writes 4017, which ends exactly at the file size
// of 512 MiB + 17. The names may hold only letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    Sizes, CopySizes,
    ::testing::Values(SizeCase{"Empty", 0, {}}, SizeCase{"OneByte", 1, {}}, SizeCase{"EightMiB", 8388608, {}},
                      SizeCase{"EightMiBAndOne", 8388609, {}},
                      SizeCase{"SparseEndingInHole",
                               off_t{1} << 30,
                               {{0, 5000}, {200 << 20, 3 << 20}, {(off_t{1} << 30) - (300 << 20), 70000}}},
                      SizeCase{"SparseEndingInData", (off_t{512} << 20) + 17, {{(off_t{512} << 20) - 4000, 4017}}}),
    [](const auto &info) { return std::string(info.param.name); });

// A FIFO has to be made anew, not read: opening one for reading blocks until a writer comes.
TEST_F(Copy, FifoGivesFifoAndSocketIsRefused) {
  std::string fifo = dir / "fifo", sock = dir / "sock";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0620), 0);
  Result r;
  copy(fifo, dir / "fifo-copy", r);
  ASSERT_TRUE(r.ok) << r.error->message;
  struct stat st;
  ASSERT_EQ(lstat((dir / "fifo-copy").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  g_strlcpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path);
  // bind() is what creates the socket file that is then used as the source.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  Result r2;
  copy(sock, dir / "sock-copy", r2);
  close(s);
  EXPECT_FALSE(r2.ok);
  ASSERT_NE(r2.error, nullptr);
  EXPECT_TRUE(g_error_matches(r2.error, G_FILE_ERROR, G_FILE_ERROR_INVAL));
  EXPECT_STREQ(r2.error->message, "Special files cannot be copied");
  EXPECT_NE(lstat((dir / "sock-copy").c_str(), &st), 0);
}

// The link's target does not exist, so the copy can only succeed by repeating the link text and
// not by following it.
TEST_F(Copy, SymlinkFolderAndLink) {
  std::string folder = dir / "folder", link = dir / "link";
  ASSERT_EQ(mkdir(folder.c_str(), 0500), 0);
  ASSERT_EQ(symlink("some/where", link.c_str()), 0);

  Result r;
  copy(link, dir / "link-copy", r);
  ASSERT_TRUE(r.ok) << r.error->message;
  gchar *text = g_file_read_link((dir / "link-copy").c_str(), nullptr);
  EXPECT_STREQ(text, "some/where");
  g_free(text);

  // Folders get owner read and write so that their contents can be copied in.
  Result r2;
  copy(folder, dir / "folder-copy", r2);
  ASSERT_TRUE(r2.ok) << r2.error->message;
  struct stat st;
  ASSERT_EQ(stat((dir / "folder-copy").c_str(), &st), 0);
  // 0500 | 0600 = 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // Both copies rely on folder-copy being there from the step above: merging accepts an existing
  // folder, a plain copy refuses it.
  Result merged, refused;
  copy(folder, dir / "folder-copy", merged, true);
  EXPECT_TRUE(merged.ok);
  copy(folder, dir / "folder-copy", refused, false);
  EXPECT_FALSE(refused.ok);
  ASSERT_NE(refused.error, nullptr);
  EXPECT_TRUE(g_error_matches(refused.error, G_FILE_ERROR, G_FILE_ERROR_EXIST));
  EXPECT_TRUE(g_str_has_prefix(refused.error->message, "Failed to create directory \"")) << refused.error->message;

  MorvekVfsPath *s = path(folder), *t = path(dir / "ln");
  GError *error = nullptr;
  ASSERT_TRUE(_morvek_vfs_io_local_xfer_link(s, t, &error));
  text = g_file_read_link((dir / "ln").c_str(), nullptr);
  // Comparing with a std::string compares the text: the link holds the full source path.
  EXPECT_EQ(text, folder);
  g_free(text);
  morvek_vfs_path_unref(s);
  morvek_vfs_path_unref(t);
}

TEST_F(Copy, ExistingTargetIsNeverTouched) {
  std::string src = dir / "src", other = dir / "other";
  write_file(src, "new contents");
  write_file(other, "precious");
  // Each make() puts something different in the target's place. All four must give the same error,
  // including the dangling link, for which a check that follows links would find nothing.
  struct Case {
    const char *name;
    std::function<void(const std::string &)> make;
  } cases[] = {
      {"file", [&](const std::string &t) { write_file(t, "precious"); }},
      {"link to another file", [&](const std::string &t) { ASSERT_EQ(symlink(other.c_str(), t.c_str()), 0); }},
      {"dangling link", [&](const std::string &t) { ASSERT_EQ(symlink((dir / "nowhere").c_str(), t.c_str()), 0); }},
      {"folder", [&](const std::string &t) { ASSERT_EQ(mkdir(t.c_str(), 0700), 0); }},
  };
  int i = 0;
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string target = dir / ("target" + std::to_string(i++));
    c.make(target);
    Result r;
    copy(src, target, r);
    EXPECT_FALSE(r.ok);
    ASSERT_NE(r.error, nullptr);
    EXPECT_TRUE(g_error_matches(r.error, G_FILE_ERROR, G_FILE_ERROR_EXIST)) << r.error->message;
    EXPECT_EQ(r.error->message, "The file \"" + target + "\" already exists");
    // Following the link in the second case would overwrite "other", and in the third would create
    // "nowhere".
    EXPECT_EQ(read_file(other), "precious");
    EXPECT_NE(access((dir / "nowhere").c_str(), F_OK), 0);
  }
  EXPECT_EQ(read_file(dir / "target0"), "precious");
}

// With 10 bytes the first report may already cover the whole file, and refusing it must still
// remove the target.
TEST_F(Copy, CancelLeavesNoTarget) {
  for (off_t size : {off_t{10}, off_t{8388609}}) {
    SCOPED_TRACE(size);
    std::string src = dir / "src", dst = dir / "dst";
    int fd = open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    write_pattern(fd, 0, static_cast<size_t>(size));
    close(fd);
    Result r;
    copy(src, dst, r, false, [](gint64) { return false; });
    EXPECT_FALSE(r.ok);
    ASSERT_NE(r.error, nullptr);
    EXPECT_TRUE(g_error_matches(r.error, G_FILE_ERROR, G_FILE_ERROR_INTR));
    EXPECT_EQ(r.reports.size(), 1u);
    EXPECT_NE(access(dst.c_str(), F_OK), 0);
  }
}

TEST_F(Copy, SourceTruncatedMeanwhileIsAnErrorNotACrash) {
  std::string src = dir / "src";
  int fd = open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  write_pattern(fd, 0, 8 << 20);
  close(fd);
  Result r;
  bool truncated = false;
  // The first report has to come before all 8 MiB are read, or the truncation would be too late to
  // matter. Joining the thread makes sure the file is short before the copy goes on.
  copy(src, dir / "dst", r, false, [&](gint64) {
    if (!truncated) {
      // Someone else shortens the file while the copy is under way.
      std::thread([&] { ASSERT_EQ(truncate(src.c_str(), 4096), 0); }).join();
      truncated = true;
    }
    return true;
  });
  ASSERT_TRUE(truncated);
  EXPECT_FALSE(r.ok);
  ASSERT_NE(r.error, nullptr);
  EXPECT_TRUE(g_str_has_prefix(r.error->message, "Failed to read data from \"")) << r.error->message;
}

TEST_F(Copy, ForeignReadOnlySourceGivesWritableCopy) {
  std::string src = dir / "src";
  write_file(src, "x");
  ASSERT_EQ(chmod(src.c_str(), 0444), 0);
  ASSERT_EQ(chown(src.c_str(), kNobodyId, kNobodyId), 0);
  Result r;
  copy(src, dir / "dst", r);
  ASSERT_TRUE(r.ok) << r.error->message;
  struct stat st;
  ASSERT_EQ(stat((dir / "dst").c_str(), &st), 0);
  // 0444 gains owner write: 0444 | 0200 = 0644.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(Copy, FullDiskIsAWriteError) {
  std::string mnt = dir / "mnt";
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  std::string src = dir / "src";
  int fd = open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // 1 MiB cannot fit in the 64 KiB file system, so the copy runs out of space partway.
  write_pattern(fd, 0, 1 << 20);
  close(fd);
  Result r;
  copy(src, mnt + "/dst", r);
  // Unmounted before the checks, since a failing ASSERT would return and leave the mount behind.
  umount(mnt.c_str());
  EXPECT_FALSE(r.ok);
  ASSERT_NE(r.error, nullptr);
  EXPECT_TRUE(g_error_matches(r.error, G_FILE_ERROR, G_FILE_ERROR_NOSPC)) << r.error->message;
  EXPECT_TRUE(g_str_has_prefix(r.error->message, "Failed to write data to \"")) << r.error->message;
}

// n picks the wording: 1 plain, 2 "another", 3 "third", then "4th" and so on. When copying, an
// earlier copy prefix is replaced, so "17th copy of a.txt" with n = 2 gives "another copy of
// a.txt"; "th copy of" lacks a number and stays part of the name. When linking, existing prefixes
// are kept, hence "link to link to a.txt".
TEST_F(Copy, DuplicateNames) {
  struct Case {
    const char *name;
    guint n;
    bool link;
    const char *expected;
  } cases[] = {
      {"a.txt", 1, false, "copy of a.txt"},
      {"a.txt", 3, false, "third copy of a.txt"},
      {"a.txt", 4, false, "4th copy of a.txt"},
      {"copy of a.txt", 2, false, "another copy of a.txt"},
      {"third copy of a.txt", 1, false, "copy of a.txt"},
      {"17th copy of a.txt", 2, false, "another copy of a.txt"},
      {"th copy of a.txt", 1, false, "copy of th copy of a.txt"},
      {"a.txt", 2, true, "another link to a.txt"},
      {"link to a.txt", 1, true, "link to link to a.txt"},
      {"copy of a.txt", 12, true, "12th link to copy of a.txt"},
  };
  MorvekVfsPath *folder = path(dir.path());
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The sources are not created on disk; the new name comes from the old name alone.
    MorvekVfsPath *source = morvek_vfs_path_relative(folder, c.name);
    MorvekVfsPath *next = _morvek_vfs_io_local_xfer_next_path(source, folder, c.n, c.link, nullptr);
    ASSERT_NE(next, nullptr);
    EXPECT_STREQ(morvek_vfs_path_get_name(next), c.expected);
    EXPECT_TRUE(morvek_vfs_path_equal(morvek_vfs_path_get_parent(next), folder));
    morvek_vfs_path_unref(next);
    morvek_vfs_path_unref(source);
  }
  morvek_vfs_path_unref(folder);
}

}  // namespace
