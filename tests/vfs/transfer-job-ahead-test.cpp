#include "vfs/transfer-job-ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/test-env.h"
#include "tests/vfs/fs-fixtures.h"
#include "vfs/io-local-xfer.h"

using namespace morvek::test;

namespace {

constexpr size_t kSize = 64 * 1024;

class CopyAheadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { _morvek_vfs_path_init(); }

  void SetUp() override {
    mkdir((dir / "src").c_str(), 0755);
    for (int i = 0; i < 8; ++i) {
      names.push_back("f" + std::to_string(i));
      write_file(dir / "src/" + names.back(), std::string(kSize, static_cast<char>('a' + i)));
      MorvekVfsPath *path = morvek_vfs_path_new((dir / "src/" + names.back()).c_str(), nullptr);
      struct stat sb {};
      lstat((dir / "src/" + names.back()).c_str(), &sb);
      sources.push_back(path);
      stats.push_back(sb);
    }
  }
  void TearDown() override {
    for (MorvekVfsPath *path : sources) morvek_vfs_path_unref(path);
    _morvek_vfs_io_local_xfer_forget_folders();
  }

  // The bytes the files of the mount at folder take, named or not.
  static guint64 used(const std::string &folder) {
    struct statvfs vfs {};
    EXPECT_EQ(statvfs(folder.c_str(), &vfs), 0);
    return guint64(vfs.f_blocks - vfs.f_bfree) * vfs.f_frsize;
  }

  static std::vector<std::string> entries(const std::string &folder) {
    std::vector<std::string> out;
    if (DIR *d = opendir(folder.c_str())) {
      while (const dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
      closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir;
  std::vector<std::string> names;
  std::vector<MorvekVfsPath *> sources;
  std::vector<struct stat> stats;
};

// Files made ahead are seen by nobody and take room only until they are named or dropped: held
// back, they give their room back at once and are made again when their turn comes; a part is
// not begun before the job reaches it; what is never taken leaves nothing.
TEST_F(CopyAheadTest, FilesMadeAheadAreUnseenAndGiveTheirRoomBack) {
  Tmpfs fs(dir / "mnt", "2m");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs";
  const std::string target = dir / "mnt/dst";
  mkdir(target.c_str(), 0755);
  const int dirfd = open(target.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirfd, 0);
  const guint64 empty = used(dir / "mnt");
  auto wait_for_use = [&](guint64 bytes) {
    const gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (used(dir / "mnt") - empty < bytes && g_get_monotonic_time() < end) g_usleep(1000);
    return used(dir / "mnt") - empty;
  };
  {
    morvek::CopyAhead ahead(2);
    morvek::CopyAheadBatch batch(&ahead, dirfd, -1);
    for (size_t i = 0; i < sources.size(); ++i) batch.add(sources[i], stats[i], i < 6 ? 0 : 1);
    batch.start();

    gint64 size = 0;
    int fd = batch.take(&size);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(size, gint64(kSize));
    // The whole first part is made ahead, out of sight.
    EXPECT_GE(wait_for_use(6 * kSize), 6 * kSize);
    EXPECT_TRUE(entries(target).empty());

    batch.hold_back();
    EXPECT_EQ(used(dir / "mnt") - empty, kSize);
    ASSERT_TRUE(_morvek_vfs_io_local_xfer_publish_small(fd, dirfd, "f0"));

    // A name that is taken is never replaced; the file made for it is gone.
    write_file(target + "/f1", "theirs");
    fd = batch.take(&size);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(_morvek_vfs_io_local_xfer_publish_small(fd, dirfd, "f1"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_file(target + "/f1"), "theirs");

    for (int i = 2; i < 6; ++i) {
      fd = batch.take(&size);
      ASSERT_GE(fd, 0) << i;
      ASSERT_TRUE(_morvek_vfs_io_local_xfer_publish_small(fd, dirfd, names[i].c_str()));
    }
    g_usleep(100 * 1000);
    EXPECT_LT(used(dir / "mnt") - empty, 6 * kSize) << "the next part was begun early";
    batch.advance();
    EXPECT_GE(wait_for_use(7 * kSize), 7 * kSize);
  }
  // The last two were made and never taken.
  EXPECT_LT(used(dir / "mnt") - empty, 6 * kSize);
  close(dirfd);
  EXPECT_EQ(entries(target), (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4", "f5"}));
  for (int i = 0; i < 6; ++i)
    if (i != 1) EXPECT_TRUE(read_file(target + "/" + names[i]) == read_file(dir / "src/" + names[i])) << i;
}

// Only the file that was looked at is made ahead: one swapped or grown since is left to the job.
TEST_F(CopyAheadTest, EntryThatChangedSinceItWasLookedAtIsLeftToTheJob) {
  mkdir((dir / "dst").c_str(), 0755);
  const int dirfd = open((dir / "dst").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirfd, 0);
  write_file(dir / "src/f1", std::string(MORVEK_VFS_IO_LOCAL_XFER_SMALL_FILE + 1, 'x'));
  write_file(dir / "src/other", "another file of that name");
  rename((dir / "src/other").c_str(), (dir / "src/f2").c_str());
  {
    morvek::CopyAhead ahead(1);
    morvek::CopyAheadBatch batch(&ahead, dirfd, -1);
    for (int i = 0; i < 3; ++i) batch.add(sources[i], stats[i], 0);
    batch.start();
    gint64 size = 0;
    const int fd = batch.take(&size);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(batch.take(&size), -1);
    EXPECT_EQ(batch.take(&size), -1);
  }
  close(dirfd);
  EXPECT_TRUE(entries(dir / "dst").empty());
}

}  // namespace
