#include "vfs/io-local-xfer.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/test-env.h"
#include "tests/vfs/fs-fixtures.h"

using namespace morvek::test;

namespace {

// A regular file is copied one of three ways by its size (one buffer, the kernel's copy, the
// kernel's copy into blocks reserved ahead where that pays); each way is tried at its edges, into
// a file system of each kind.
class XferWays : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { _morvek_vfs_path_init(); }

  struct Copied {
    bool ok = false;
    std::string message;
    gint64 reported = 0;
  };

  // Copies from to to; on_report runs at each progress report.
  static Copied copy(const std::string &from, const std::string &to, const std::function<void()> &on_report = {}) {
    struct Ctx {
      Copied *c;
      const std::function<void()> *on_report;
    };
    Copied c;
    Ctx ctx{&c, &on_report};
    MorvekVfsPath *s = morvek_vfs_path_new(from.c_str(), nullptr), *t = morvek_vfs_path_new(to.c_str(), nullptr);
    GError *error = nullptr;
    c.ok = _morvek_vfs_io_local_xfer_copy(
        s, t,
        [](gint64 n, gpointer data) -> gboolean {
          auto *x = static_cast<Ctx *>(data);
          x->c->reported += n;
          if (*x->on_report) (*x->on_report)();
          return TRUE;
        },
        &ctx, FALSE, &error);
    if (error != nullptr) c.message = error->message;
    g_clear_error(&error);
    morvek_vfs_path_unref(s);
    morvek_vfs_path_unref(t);
    return c;
  }

  static std::string content(size_t size, unsigned seed) {
    std::string data(size, '\0');
    guint32 x = seed * 2654435761u + 1;
    for (auto &c : data) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    return data;
  }

  // The names in folder, sorted, each followed by a newline.
  static std::string entries(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
      while (const dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto &n : names) out += n + "\n";
    return out;
  }

  TempDir dir;
};

TEST_F(XferWays, EveryWayGivesTheWholeFileWithItsModeTimesAndProgress) {
  ExtImage ext(dir / "image", dir / "ext", "32M");
  Tmpfs tmp(dir / "tmp", "32M");
  if (!ext.mounted() || !tmp.mounted()) GTEST_SKIP() << "cannot mount the file systems";
  const size_t sizes[] = {1, 131071, 131072, 131073, 1048576, 1048577, 3 * 1048576 + 7};
  for (const char *fs : {"ext", "tmp"}) {
    for (size_t size : sizes) {
      SCOPED_TRACE(std::string(fs) + " " + std::to_string(size));
      const std::string source = dir / "source", target = dir / fs + "/copy";
      const std::string data = content(size, static_cast<unsigned>(size));
      write_file(source, data);
      ASSERT_EQ(chmod(source.c_str(), 0751), 0);
      const struct timespec times[2] = {{1000000007, 123456789}, {1100000009, 987654321}};
      ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

      const Copied c = copy(source, target);
      ASSERT_TRUE(c.ok) << c.message;
      EXPECT_EQ(c.reported, static_cast<gint64>(size));
      struct stat st;
      ASSERT_EQ(stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_size, static_cast<off_t>(size));
      EXPECT_EQ(st.st_mode & 07777, 0751u);
      EXPECT_EQ(st.st_mtim.tv_sec, 1100000009);
      EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
      EXPECT_EQ(st.st_atim.tv_sec, 1000000007);
      EXPECT_EQ(st.st_atim.tv_nsec, 123456789);
      // Blocks reserved ahead are all used: the copy takes the room of its data (and a little).
      EXPECT_LE(st.st_blocks * 512, static_cast<blkcnt_t>(size) + 64 * 1024);
      EXPECT_TRUE(read_file(target) == data);
      EXPECT_EQ(entries(dir / fs), std::string(strcmp(fs, "ext") == 0 ? "copy\nlost+found\n" : "copy\n"));
      ASSERT_EQ(unlink(target.c_str()), 0);
    }
  }
}

// A source that shrinks while it is copied into blocks reserved for its whole size fails the
// copy, and nothing of the copy, full size or not, is left under any name.
TEST_F(XferWays, SourceShrunkDuringAReservedCopyLeavesNothing) {
  ExtImage ext(dir / "image", dir / "ext", "32M");
  if (!ext.mounted()) GTEST_SKIP() << "cannot mount an ext4 image";
  const std::string source = dir / "source";
  write_file(source, content(8 * 1048576, 3));
  bool shrunk = false;
  const Copied c = copy(source, dir / "ext/copy", [&] {
    if (!shrunk) std::thread([&] { ASSERT_EQ(truncate(source.c_str(), 4096), 0); }).join();
    shrunk = true;
  });
  ASSERT_TRUE(shrunk);
  EXPECT_FALSE(c.ok);
  EXPECT_TRUE(g_str_has_prefix(c.message.c_str(), "Failed to read data from \"")) << c.message;
  EXPECT_EQ(entries(dir / "ext"), "lost+found\n");
}

}  // namespace
