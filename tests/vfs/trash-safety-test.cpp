// The trash under attack: failures that must not turn into copies, the folders that hold the trash,
// hostile records, and records left without their entries.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <string>
#include <vector>

#include "tests/common/test-env.h"
#include "tests/vfs/fs-fixtures.h"
#include "vfs/io-trash.h"
#include "vfs/io.h"
#include "vfs/simple-job.h"
#include "vfs/transfer-job.h"
#include "vfs/vfs.h"

using namespace morvek::test;

namespace {

struct PathDeleter {
  void operator()(MorvekVfsPath *path) const { morvek_vfs_path_unref(path); }
};
using PathPtr = std::unique_ptr<MorvekVfsPath, PathDeleter>;

PathPtr path_of(const std::string &s) { return PathPtr(morvek_vfs_path_new(s.c_str(), nullptr)); }

PathPtr trash_child(const std::string &name) {
  PathPtr root(morvek_vfs_path_get_for_trash());
  return PathPtr(morvek_vfs_path_relative(root.get(), name.c_str()));
}

bool exists(const std::string &path) {
  struct stat sb {};
  return lstat(path.c_str(), &sb) == 0;
}

std::vector<std::string> names_in(const std::string &folder) {
  std::vector<std::string> names;
  if (GDir *dir = g_dir_open(folder.c_str(), 0, nullptr)) {
    for (const gchar *name; (name = g_dir_read_name(dir)) != nullptr;) names.push_back(name);
    g_dir_close(dir);
  }
  return names;
}

// Sets or clears the immutable flag, which makes every change inside a folder fail, even for root.
bool set_immutable(const std::string &path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return ok;
}

// Runs a job to its end; questions are answered by `answer`, and every one is recorded.
struct JobRun {
  guint answer = MORVEK_VFS_JOB_RESPONSE_YES;
  std::vector<std::string> asked;
  std::vector<std::string> errors;
  bool finished = false;

  void wait(MorvekVfsJob *job) {
    g_signal_connect(job, "ask", G_CALLBACK(+[](MorvekVfsJob *, const gchar *m, guint, JobRun *r) -> guint {
                       r->asked.push_back(m);
                       return r->answer;
                     }),
                     this);
    g_signal_connect(job, "error",
                     G_CALLBACK(+[](MorvekVfsJob *, GError *e, JobRun *r) { r->errors.push_back(e->message); }), this);
    g_signal_connect(job, "finished", G_CALLBACK(+[](MorvekVfsJob *, JobRun *r) { r->finished = true; }), this);
    const gint64 end = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
    while (!finished && g_get_monotonic_time() < end)
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    EXPECT_TRUE(finished);
    g_object_unref(job);
  }
};

// Trashes path as the window does, through a move into the trash under name, and waits for it.
JobRun trash_through_move(const std::string &path, const std::string &name) {
  GList *sources = g_list_append(nullptr, morvek_vfs_path_new(path.c_str(), nullptr));
  GList *targets = g_list_append(nullptr, trash_child(name).release());
  MorvekVfsJob *job = morvek_vfs_transfer_job_new(sources, targets, TRUE, nullptr);
  morvek_vfs_path_list_free(sources);
  morvek_vfs_path_list_free(targets);
  JobRun r;
  morvek_vfs_job_launch(job);
  r.wait(job);
  return r;
}

class TrashSafety : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { morvek_vfs_init(); }
  void SetUp() override {
    gchar *dir = _morvek_vfs_io_trash_get_trash_dir(0, nullptr);
    trash = dir;
    g_free(dir);
    remove_tree(trash);
    ASSERT_EQ(g_mkdir_with_parents((trash + "/files").c_str(), 0700), 0);
    ASSERT_EQ(g_mkdir_with_parents((trash + "/info").c_str(), 0700), 0);
  }

  std::string trash;
  TempDir dir;
};

// A folder that cannot be renamed into the trash on its own file system is left as it was: no copy
// of it lands in the trash, and it is not emptied.
TEST_F(TrashSafety, FailedTrashingOnOneFileSystemIsNotTurnedIntoACopy) {
  mkdir((dir / "P").c_str(), 0755);
  mkdir((dir / "P/folder").c_str(), 0755);
  write_file(dir / "P/folder/inside", "keep");
  if (!set_immutable(dir / "P", true)) GTEST_SKIP() << "no immutable folders here";
  const JobRun r = trash_through_move(dir / "P/folder", "folder");
  set_immutable(dir / "P", false);
  ASSERT_EQ(r.asked.size(), 1u);
  EXPECT_NE(r.asked[0].find(g_strerror(EPERM)), std::string::npos) << r.asked[0];
  EXPECT_EQ(read_file(dir / "P/folder/inside"), "keep");
  EXPECT_TRUE(names_in(trash + "/files").empty());
  EXPECT_TRUE(names_in(trash + "/info").empty());
}

// A folder trashed from another file system is copied into the trash. When the trash's disk fills
// up half-way, the files copied so far must still be in the folder: in the trash alone they would go
// with the next emptying, which is what a user does about a full disk, while the trashing failed.
TEST_F(TrashSafety, TrashingThatRunsOutOfRoomLeavesTheFolderWhole) {
  Tmpfs room(trash, "1m");
  if (!room.mounted()) GTEST_SKIP() << "cannot mount a tmpfs";
  for (const char *d : {"/files", "/info"}) ASSERT_EQ(mkdir((trash + d).c_str(), 0700), 0);
  struct Case {
    const char *name;
    std::vector<size_t> sizes;  // of the folder's files
    bool fits;
  };
  for (const Case &c : {Case{"too large", {300000, 300000, 600000}, false}, Case{"fits", {1000, 2000}, true}}) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir / c.name;
    mkdir(folder.c_str(), 0755);
    mkdir((folder + "/sub").c_str(), 0755);
    std::vector<std::string> files;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      files.push_back(folder + (i % 2 ? "/sub/f" : "/f") + std::to_string(i));
      write_file(files.back(), std::string(c.sizes[i], char('a' + i)));
    }
    const JobRun r = trash_through_move(folder, c.name);
    EXPECT_TRUE(r.asked.empty()) << r.asked[0];
    if (c.fits) {
      EXPECT_TRUE(r.errors.empty()) << r.errors[0];
      EXPECT_FALSE(exists(folder));
      EXPECT_TRUE(read_file(trash + "/files/fits/sub/f1") == std::string(2000, 'b'));
      EXPECT_TRUE(exists(trash + "/info/fits.trashinfo"));
      continue;
    }
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_NE(r.errors[0].find(g_strerror(ENOSPC)), std::string::npos) << r.errors[0];
    for (size_t i = 0; i < files.size(); ++i)
      EXPECT_TRUE(read_file(files[i]) == std::string(c.sizes[i], char('a' + i))) << files[i] << " is gone or changed";
  }
}

TEST_F(TrashSafety, FoldersThatHoldTheTrashAreNotTrashed) {
  const std::string data_home = g_get_user_data_dir();
  for (const std::string &folder : {trash, trash + "/files", data_home, home()}) {
    SCOPED_TRACE(folder);
    PathPtr source = path_of(folder);
    PathPtr target = trash_child(morvek_vfs_path_get_name(source.get()));
    for (bool copy : {false, true}) {
      GError *error = nullptr;
      const gboolean ok = copy ? _morvek_vfs_io_ops_copy_file(source.get(), target.get(), nullptr, nullptr, nullptr,
                                                              &error)
                               : _morvek_vfs_io_ops_move_file(source.get(), target.get(), nullptr, &error);
      EXPECT_FALSE(ok);
      EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_INVAL)) << (error ? error->message : "");
      g_clear_error(&error);
    }
    EXPECT_TRUE(exists(trash + "/files"));
    EXPECT_TRUE(names_in(trash + "/info").empty());
  }
  // Beside the trash, a folder goes in as usual.
  mkdir((dir / "plain").c_str(), 0755);
  PathPtr source = path_of(dir / "plain");
  PathPtr target = trash_child("plain");
  GError *error = nullptr;
  EXPECT_TRUE(_morvek_vfs_io_ops_move_file(source.get(), target.get(), nullptr, &error)) << error->message;
}

// What a record may be and name: only a small regular file, read without following links or
// waiting, whose "Path" leads somewhere outside the trash; a relative one is relative to the data
// home that holds the trash.
TEST_F(TrashSafety, RecordsAreReadWithCareAndMustNameAPlaceOutsideTheTrash) {
  const std::string data_home = g_get_user_data_dir();
  const std::string record = trash + "/info/entry.trashinfo";
  write_file(trash + "/files/entry", "e");
  auto plain = [](const std::string &path) { return "[Trash Info]\nPath=" + path + "\nDeletionDate=2020-01-01T00:00:00\n"; };
  struct Case {
    const char *what;
    std::function<void()> make;
    const char *original;  // NULL: refused
  };
  const std::vector<Case> cases = {
      {"relative", [&] { write_file(record, plain("docs/a%20b")); }, "docs/a b"},
      {"absolute", [&] { write_file(record, plain("/srv/x")); }, "/srv/x"},
      {"empty", [&] { write_file(record, plain("")); }, nullptr},
      {"dot", [&] { write_file(record, plain(".")); }, nullptr},
      {"up and back", [&] { write_file(record, plain("docs/..")); }, nullptr},
      {"into the trash, relative", [&] { write_file(record, plain("Trash/files/other")); }, nullptr},
      {"into the trash, around", [&] { write_file(record, plain("../share/Trash/info/x")); }, nullptr},
      {"into the trash, absolute", [&] { write_file(record, plain(trash + "/files/entry")); }, nullptr},
      {"link to a device", [&] { ASSERT_EQ(symlink("/dev/zero", record.c_str()), 0); }, nullptr},
      {"pipe", [&] { ASSERT_EQ(mkfifo(record.c_str(), 0600), 0); }, nullptr},
      {"too large", [&] { write_file(record, plain("/srv/x") + std::string(70 * 1024, '#')); }, nullptr},
  };
  PathPtr entry = trash_child("0-entry");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    unlink(record.c_str());
    c.make();
    gchar *original = nullptr;
    GError *error = nullptr;
    const gint64 start = g_get_monotonic_time();
    const gboolean ok = _morvek_vfs_io_trash_get_trash_info(entry.get(), &original, nullptr, &error);
    EXPECT_LT(g_get_monotonic_time() - start, G_USEC_PER_SEC);
    if (c.original == nullptr) {
      EXPECT_FALSE(ok) << original;
      EXPECT_NE(error, nullptr);
    } else {
      ASSERT_TRUE(ok) << error->message;
      const std::string want = c.original[0] == '/' ? c.original : data_home + "/" + c.original;
      EXPECT_EQ(original, want);
    }
    g_free(original);
    g_clear_error(&error);
  }
  unlink(record.c_str());
}

// An orphan record as a program that died half-way leaves it: written some minutes ago.
void write_old_record(const std::string &record) {
  write_file(record, "[Trash Info]\nPath=/gone\nDeletionDate=2020-01-01T00:00:00\n");
  const time_t then = time(nullptr) - 600;
  const struct utimbuf times = {then, then};
  ASSERT_EQ(utime(record.c_str(), &times), 0);
}

void empty_trash() {
  GList *roots = g_list_append(nullptr, morvek_vfs_path_get_for_trash());
  MorvekVfsJob *job =
      morvek_vfs_simple_job_launch(_morvek_vfs_io_jobs_unlink, 1, MORVEK_VFS_TYPE_PATH_LIST, roots);
  morvek_vfs_path_list_free(roots);
  JobRun r;
  r.wait(job);
  EXPECT_TRUE(r.asked.empty());
}

TEST_F(TrashSafety, EmptyingTheTrashRemovesOrphanRecordsToo) {
  write_file(dir / "file", "f");
  PathPtr source = path_of(dir / "file");
  PathPtr target = trash_child("file");
  ASSERT_TRUE(_morvek_vfs_io_ops_move_file(source.get(), target.get(), nullptr, nullptr));
  write_old_record(trash + "/info/gone.trashinfo");
  empty_trash();
  EXPECT_TRUE(names_in(trash + "/files").empty());
  EXPECT_TRUE(names_in(trash + "/info").empty());
}

// A folder trashed on its own file system takes what is mounted inside it along. Emptying the
// trash removes the folder's own files, and the mount point stays with what is mounted there.
TEST_F(TrashSafety, EmptyingTheTrashLeavesWhatIsMountedInsideAnEntry) {
  mkdir((dir / "real").c_str(), 0755);
  write_file(dir / "real/keep", "keep");
  ASSERT_EQ(g_mkdir_with_parents((trash + "/files/d/m").c_str(), 0755), 0);
  write_file(trash + "/files/d/own", "own");
  write_file(trash + "/info/d.trashinfo", "[Trash Info]\nPath=/tmp/d\nDeletionDate=2026-01-01T00:00:00\n");
  if (mount((dir / "real").c_str(), (trash + "/files/d/m").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot bind-mount here";
  GList *roots = g_list_append(nullptr, morvek_vfs_path_get_for_trash());
  MorvekVfsJob *job = morvek_vfs_simple_job_launch(_morvek_vfs_io_jobs_unlink, 1, MORVEK_VFS_TYPE_PATH_LIST, roots);
  morvek_vfs_path_list_free(roots);
  JobRun r;
  r.wait(job);
  umount2((trash + "/files/d/m").c_str(), MNT_DETACH);
  EXPECT_EQ(read_file(dir / "real/keep"), "keep");
  ASSERT_FALSE(r.asked.empty());
  EXPECT_NE(r.asked[0].find(g_strerror(EBUSY)), std::string::npos) << r.asked[0];
  EXPECT_FALSE(exists(trash + "/files/d/own"));
}

// Emptying the trash while files are being trashed: a copy into the trash (from another file
// system) names its entry only when it ends, and another program writes its record just before it
// moves its file in. Neither record may be taken for an orphan, or the file arrives in the trash
// with nothing that says where it came from.
TEST_F(TrashSafety, EmptyingTheTrashKeepsTheRecordsOfTrashingsUnderWay) {
  write_old_record(trash + "/info/gone.trashinfo");
  write_file(trash + "/info/other.trashinfo", "[Trash Info]\nPath=/tmp/other\nDeletionDate=2026-01-01T00:00:00\n");
  write_file(dir / "big", std::string(1 << 20, 'b'));
  PathPtr source = path_of(dir / "big");
  PathPtr target = trash_child("big");
  MorvekVfsPath *real = nullptr;
  GError *error = nullptr;
  // The emptying runs while the copy is under way, at its first progress report.
  bool emptied = false;
  auto progress = +[](gint64, gpointer data) -> gboolean {
    auto *done = static_cast<bool *>(data);
    if (!*done) {
      *done = true;
      _morvek_vfs_io_trash_remove_orphan_records();
    }
    return TRUE;
  };
  ASSERT_TRUE(_morvek_vfs_io_trash_copy_file(source.get(), target.get(), &real, progress, &emptied, &error))
      << (error ? error->message : "");
  ASSERT_TRUE(emptied);
  gchar *original = nullptr;
  EXPECT_TRUE(_morvek_vfs_io_trash_get_trash_info(real, &original, nullptr, nullptr));
  EXPECT_EQ(original ? std::string(original) : "", dir / "big");
  g_free(original);
  morvek_vfs_path_unref(real);
  EXPECT_TRUE(exists(trash + "/info/other.trashinfo"));
  EXPECT_FALSE(exists(trash + "/info/gone.trashinfo"));

  // Once the trashing is over, its record belongs to its entry as any other.
  empty_trash();
  EXPECT_TRUE(names_in(trash + "/files").empty());
  EXPECT_EQ(names_in(trash + "/info"), std::vector<std::string>{"other.trashinfo"});
}

}  // namespace
