/*
 * Drives the trash backend against real files on disk and checks both what the calls return and
 * what is left in the "files" and "info" folders. Tests usually write a file in the fixture's
 * temporary directory, move it into the trash and get back the entry's URI, which later steps turn
 * into a path again to query, restore or delete the entry. Entry names and counts are asserted
 * exactly, so a test needs a trash that holds no entries of its names beforehand. A second fixture
 * mounts a tmpfs over the temporary directory, so that source and trash lie on different file
 * systems and a plain move cannot work.
 */
#include "vfs/io-trash.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "tests/common/test-env.h"
#include "vfs/vfs.h"
#include "vfs/io.h"
#include "vfs/transfer-job.h"

using namespace morvek::test;

namespace {

struct PathDeleter {
  // A unique_ptr does not call its deleter for a null pointer, so a URI that could not be parsed
  // needs no check here.
  void operator()(MorvekVfsPath *path) const { morvek_vfs_path_unref(path); }
};
using PathPtr = std::unique_ptr<MorvekVfsPath, PathDeleter>;

// The result is null when the string is refused as a path; the test for paths that leave the trash
// relies on that.
PathPtr path_of(const std::string &s) { return PathPtr(morvek_vfs_path_new(s.c_str(), nullptr)); }

std::string text_of(MorvekVfsPath *path) {
  gchar *s = morvek_vfs_path_dup_uri(path);
  std::string out = s;
  g_free(s);
  return out;
}

// Uses lstat, so a symbolic link counts as present even if its target is gone. Any lstat failure,
// not just a missing file, reads as absent.
bool exists(const std::string &path) {
  struct stat sb {};
  return lstat(path.c_str(), &sb) == 0;
}

// Common ground for the tests: the local folder of trash index 0 and a temporary directory for the
// files to be trashed.
class Trash : public ::testing::Test {
 protected:
  // The derived fixture inherits this, so the initialisation runs once for each of the two suites
  // and has to stand a second call in the same process.
  static void SetUpTestSuite() {
    // Brought up as the program does, so that the MIME database lives across the tests.
    morvek_vfs_init();
  }
  void SetUp() override {
    gchar *dir = _morvek_vfs_io_trash_get_trash_dir(0, nullptr);
    trash = dir;
    g_free(dir);
  }

  // Moves a local file into the trash; returns the entry's trash URI ("" on failure).
  std::string trash_file(const std::string &file, GError **error = nullptr) {
    PathPtr source = path_of(file);
    PathPtr root(morvek_vfs_path_get_for_trash());
    PathPtr target(morvek_vfs_path_relative(root.get(), morvek_vfs_path_get_name(source.get())));
    MorvekVfsPath *real = nullptr;
    if (!_morvek_vfs_io_ops_move_file(source.get(), target.get(), &real, error)) return "";
    std::string uri = text_of(real);
    morvek_vfs_path_unref(real);
    return uri;
  }

  // Local path of the trash folder; the data lies below it in "files" and the records in "info".
  std::string trash;
  TempDir dir;
};

TEST_F(Trash, TrashingWritesAByteExactRecordReadableByOthers) {
  write_file(dir / "a b", "first");
  ASSERT_EQ(trash_file(dir / "a b"), "trash:///0-a%20b");
  EXPECT_FALSE(exists(dir / "a b"));
  EXPECT_EQ(read_file(trash + "/files/a b"), "first");

  const std::string record = read_file(trash + "/info/a b.trashinfo");
  gchar *escaped = g_uri_escape_string((dir / "a b").c_str(), "/", FALSE);
  // The escaped path goes into the pattern as literal text, so its dots, plus signs and percent
  // signs get a backslash first: "%20" becomes "\%20". Since regex_match has to cover the whole
  // record, an extra line or a missing final newline fails as well.
  const std::regex shape(
      "\\[Trash Info\\]\nPath=" + std::regex_replace(std::string(escaped), std::regex("[.+%]"), "\\$&") +
      "\nDeletionDate=\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\n");
  EXPECT_TRUE(std::regex_match(record, shape)) << record;
  g_free(escaped);

  // Reads the record with a script outside the library, so that a mistake shared by the library's
  // own writer and reader would still show. The first line of its output is compared with the
  // original path.
  CommandResult r = run_command(
      {"python3", std::string(MORVEK_SOURCE_DIR) + "/tests/vfs/trashinfo.py", trash + "/info/a b.trashinfo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), dir / "a b");

  // A second file of that name gets the next free entry; both show the name they had.
  write_file(dir / "a b", "second");
  ASSERT_EQ(trash_file(dir / "a b"), "trash:///0-a%20b$1");
  EXPECT_TRUE(exists(trash + "/info/a b$1.trashinfo"));
  for (const char *entry : {"a b", "a b$1"}) {
    // This constructor takes the trash index and the raw entry name, so the space and the "$1" are
    // passed unescaped here, unlike in a URI.
    PathPtr path(_morvek_vfs_io_trash_path_new(0, entry, nullptr));
    const std::string entry_record = read_file(trash + "/info/" + entry + ".trashinfo");
    GError *error = nullptr;
    MorvekVfsInfo *info = morvek_vfs_info_new_for_path(path.get(), &error);
    ASSERT_NE(info, nullptr) << error->message;
    EXPECT_STREQ(info->display_name, "a b");
    gchar *original = morvek_vfs_info_get_metadata(info, MORVEK_VFS_METADATA_TRASH_ORIGINAL_PATH, nullptr);
    EXPECT_STREQ(original, (dir / "a b").c_str());
    g_free(original);
    gchar *date = morvek_vfs_info_get_metadata(info, MORVEK_VFS_METADATA_TRASH_DELETION_DATE, nullptr);
    // The metadata must carry the date exactly as the record spells it, because it is searched for
    // as text between the key and the line end.
    EXPECT_NE(entry_record.find(std::string("DeletionDate=") + date + "\n"), std::string::npos);
    g_free(date);
    morvek_vfs_info_unref(info);
  }
}

TEST_F(Trash, ANameThatIsNotValidTextShowsAsItWasNotAsItsEntry) {
  // The bytes 0xff and 0xfe never occur in UTF-8, so this name cannot be shown as it stands.
  const std::string name = "bad\xff\xfeutf";
  write_file(dir / "other", "x");
  ASSERT_EQ(trash_file(dir / "other"), "trash:///0-other");
  // The second one of a name gets a numbered entry: its shown name must still be its own.
  for (int i = 0; i < 2; ++i) {
    write_file(dir / name, "x");
    ASSERT_NE(trash_file(dir / name), "");
  }
  // GLib turns the invalid bytes into something displayable, so this is the shown form and not the
  // raw name. Both entries must give it, the second without its "$1".
  gchar *expected = g_filename_display_name(name.c_str());
  for (const std::string &entry : {name, name + "$1"}) {
    PathPtr path(_morvek_vfs_io_trash_path_new(0, entry.c_str(), nullptr));
    GError *error = nullptr;
    MorvekVfsInfo *info = morvek_vfs_info_new_for_path(path.get(), &error);
    ASSERT_NE(info, nullptr) << error->message;
    EXPECT_STREQ(info->display_name, expected) << entry;
    morvek_vfs_info_unref(info);
  }
  g_free(expected);
}

TEST_F(Trash, EntryNameIsFreeInBothFolders) {
  // A file in "files" without a record (left by another program) is never taken over.
  ASSERT_EQ(g_mkdir_with_parents((trash + "/files").c_str(), 0700), 0);
  write_file(trash + "/files/report", "someone else's");
  write_file(dir / "report", "mine");
  // The name "report" is free in "info" but taken in "files". Checking the records alone would
  // pick it and overwrite the stranger's data, so the entry has to move on to "report$1".
  EXPECT_EQ(trash_file(dir / "report"), "trash:///0-report$1");
  EXPECT_EQ(read_file(trash + "/files/report"), "someone else's");
  EXPECT_FALSE(exists(trash + "/info/report.trashinfo"));
}

TEST_F(Trash, NamesAsLongAsAFileSystemTakesAreTrashedAndRestoredWhole) {
  // 255 bytes, two bytes a character but the last: the record name would pass the limit unless
  // the entry is cut, and a cut through a character would leave a name that is not text.
  const std::string name = [] {
    // Gives 127 characters of two bytes each, 254 bytes, and the final "x" makes 255.
    std::string n;
    while (n.size() < 254) n += "\xc3\xa9";
    return n + "x";
  }();
  ASSERT_EQ(name.size(), 255u);
  std::vector<std::string> uris;
  for (const char *content : {"first", "second"}) {
    write_file(dir / name, content);
    GError *error = nullptr;
    uris.push_back(trash_file(dir / name, &error));
    ASSERT_FALSE(uris.back().empty()) << error->message;
    EXPECT_FALSE(exists(dir / name));
  }
  EXPECT_NE(uris[0], uris[1]);
  for (size_t i = 0; i < uris.size(); ++i) {
    // Dropping two characters removes "0-", which fits because the trash index has a single digit
    // here.
    PathPtr entry = path_of(uris[i]);
    // Top-level entries are named "<trash index>-<entry>".
    const std::string entry_name = std::string(morvek_vfs_path_get_name(entry.get())).substr(2);
    // The suffix ".trashinfo" takes 10 bytes, which leaves at most 245 for the entry, including
    // any "$1" of the second file. As 245 is odd, a plain cut there would split a two-byte
    // character; the UTF-8 check below catches that.
    EXPECT_LE(entry_name.size() + strlen(".trashinfo"), 255u) << entry_name;
    EXPECT_TRUE(exists(trash + "/info/" + entry_name + ".trashinfo")) << entry_name;
    EXPECT_TRUE(g_utf8_validate(entry_name.c_str(), -1, nullptr)) << entry_name;
    GError *error = nullptr;
    MorvekVfsInfo *info = morvek_vfs_info_new_for_path(entry.get(), &error);
    ASSERT_NE(info, nullptr) << error->message;
    // The entry itself has been shortened, so the full name can only come from the path kept in
    // the record.
    EXPECT_EQ(info->display_name, name);
    morvek_vfs_info_unref(info);
  }
  // Each comes back under its whole name, with its own data.
  PathPtr first = path_of(uris[0]);
  // Both sources have been moved away from this path, so the restore meets no existing file.
  PathPtr back = path_of(dir / name);
  MorvekVfsPath *real = nullptr;
  GError *error = nullptr;
  ASSERT_TRUE(_morvek_vfs_io_ops_move_file(first.get(), back.get(), &real, &error)) << error->message;
  morvek_vfs_path_unref(real);
  EXPECT_EQ(read_file(dir / name), "first");
}

TEST_F(Trash, FilesTrashedByGioAreListedWithTheirNames) {
  write_file(dir / "from gio.txt", "g");
  CommandResult r = run_command({"gio", "trash", dir / "from gio.txt"});
  // A missing or failing gio tool says nothing about the code under test, so the test is skipped
  // instead of failed.
  if (r.status != 0) GTEST_SKIP() << "gio trash failed: " << r.err;
  PathPtr root(morvek_vfs_path_get_for_trash());
  GError *error = nullptr;
  GList *infos = _morvek_vfs_io_trash_listdir(root.get(), &error);
  ASSERT_EQ(error, nullptr);
  ASSERT_EQ(g_list_length(infos), 1u);
  auto *info = static_cast<MorvekVfsInfo *>(infos->data);
  EXPECT_STREQ(info->display_name, "from gio.txt");
  EXPECT_EQ(info->size, 1u);
  gchar *original = morvek_vfs_info_get_metadata(info, MORVEK_VFS_METADATA_TRASH_ORIGINAL_PATH, &error);
  EXPECT_STREQ(original, (dir / "from gio.txt").c_str());
  g_free(original);
  morvek_vfs_info_list_free(infos);

  // The entry is still in the trash, so the root must report the icon for a full one.
  MorvekVfsInfo *root_info = morvek_vfs_info_new_for_path(root.get(), nullptr);
  EXPECT_STREQ(morvek_vfs_info_get_custom_icon(root_info), "gnome-fs-trash-full");
  EXPECT_STREQ(root_info->display_name, "Trash");
  morvek_vfs_info_unref(root_info);
}

TEST_F(Trash, RestoringOntoAnExistingFileKeepsTheEntry) {
  write_file(dir / "doc", "trashed");
  const std::string uri = trash_file(dir / "doc");
  ASSERT_FALSE(uri.empty());
  write_file(dir / "doc", "new one");
  PathPtr source = path_of(uri);
  PathPtr target = path_of(dir / "doc");
  GError *error = nullptr;
  // A refused restore must change nothing on either side: the new file keeps its content, and data
  // and record stay in the trash. The same source path is used again below, so the entry must also
  // remain reachable under its old URI.
  EXPECT_FALSE(_morvek_vfs_io_ops_move_file(source.get(), target.get(), nullptr, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_EXIST)) << error->message;
  // GLib expects an error pointer to be null when it is passed to a call, so it is cleared before
  // being used again.
  g_clear_error(&error);
  EXPECT_EQ(read_file(dir / "doc"), "new one");
  EXPECT_EQ(read_file(trash + "/files/doc"), "trashed");
  EXPECT_TRUE(exists(trash + "/info/doc.trashinfo"));

  // Restoring to a free name brings the data back and forgets the record.
  PathPtr free_target = path_of(dir / "doc restored");
  MorvekVfsPath *real = nullptr;
  ASSERT_TRUE(_morvek_vfs_io_ops_move_file(source.get(), free_target.get(), &real, &error)) << error->message;
  morvek_vfs_path_unref(real);
  EXPECT_EQ(read_file(dir / "doc restored"), "trashed");
  EXPECT_FALSE(exists(trash + "/files/doc"));
  EXPECT_FALSE(exists(trash + "/info/doc.trashinfo"));
}

TEST_F(Trash, PathsThatLeaveTheTrashAreRefused) {
  // The cases cover ".." below an entry, ".." and "." as the entry itself, an index that is not a
  // number, an empty entry, an empty index, and an index of eleven digits, which is too large for
  // 32 bits.
  for (const char *uri : {"trash:///0-x/../../etc", "trash:///0-../etc", "trash:///0-./x", "trash:///x-a",
                          "trash:///0-", "trash:///-a", "trash:///99999999999-a"}) {
    SCOPED_TRACE(uri);
    PathPtr path = path_of(uri);
    if (!path) continue;  // refused by the parser already
    GError *error = nullptr;
    gchar *local = _morvek_vfs_io_trash_path_to_local(path.get(), &error);
    // The value is streamed only if the check fails, which is when it is not null.
    EXPECT_EQ(local, nullptr) << local;
    g_free(local);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_INVAL));
    EXPECT_NE(std::string(error->message).find("does not refer to a valid resource in the trash"), std::string::npos);
    g_error_free(error);
  }
  // The counterpart to the refused URIs: an ordinary path below an entry maps to the same path
  // below "files". The test creates no such entry, so the mapping must work without the file being
  // there.
  PathPtr deep = path_of("trash:///0-x/a/b");
  gchar *local = _morvek_vfs_io_trash_path_to_local(deep.get(), nullptr);
  EXPECT_EQ(std::string(local), trash + "/files/x/a/b");
  g_free(local);
}

TEST_F(Trash, DeletingRemovesTheRecordAndRefusesFullFolders) {
  ASSERT_EQ(mkdir((dir / "tree").c_str(), 0755), 0);
  write_file(dir / "tree/leaf", "x");
  const std::string uri = trash_file(dir / "tree");
  ASSERT_EQ(uri, "trash:///0-tree");
  PathPtr entry = path_of(uri);
  GError *error = nullptr;
  // A folder that still has content is refused with the plain system text for ENOTEMPTY, so the
  // caller has to empty it first.
  EXPECT_FALSE(_morvek_vfs_io_trash_delete(entry.get(), &error));
  EXPECT_STREQ(error->message, g_strerror(ENOTEMPTY));
  g_clear_error(&error);
  PathPtr leaf = path_of(uri + "/leaf");
  EXPECT_TRUE(_morvek_vfs_io_ops_remove(leaf.get(), MORVEK_VFS_IO_OPS_NONE, &error));
  // The record belongs to the top-level entry. Removing something inside the folder must keep it,
  // or the folder could no longer be restored; it goes only when the folder itself does.
  EXPECT_TRUE(exists(trash + "/info/tree.trashinfo"));
  EXPECT_TRUE(_morvek_vfs_io_ops_remove(entry.get(), MORVEK_VFS_IO_OPS_NONE, &error));
  EXPECT_FALSE(exists(trash + "/files/tree"));
  EXPECT_FALSE(exists(trash + "/info/tree.trashinfo"));
}

TEST_F(Trash, WithinTheTrashIsRefused) {
  write_file(dir / "f", "x");
  PathPtr a = path_of(trash_file(dir / "f"));
  // No entry "g" exists, so the refusal does not come from a name clash but from both ends lying
  // in the trash.
  PathPtr b = path_of("trash:///0-g");
  GError *error = nullptr;
  EXPECT_FALSE(_morvek_vfs_io_ops_move_file(a.get(), b.get(), nullptr, &error));
  EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_IO));
  EXPECT_NE(std::string(error->message).find("Cannot move or copy files within the trash"), std::string::npos);
  g_clear_error(&error);
  // Linking fails with a different code from moving: NOSYS says the operation is not supported at
  // all, while the move above gives IO.
  EXPECT_FALSE(_morvek_vfs_io_ops_link_file(a.get(), b.get(), nullptr, &error));
  EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOSYS));
  EXPECT_TRUE(g_str_has_suffix(error->message, ": Operation not supported"));
  g_clear_error(&error);
}

// Puts the temporary directory on its own file system, so that a rename into the trash fails with
// EXDEV. Mounting needs privileges, and without them the tests are skipped.
class TrashOtherFileSystem : public Trash {
 protected:
  void SetUp() override {
    Trash::SetUp();
    if (mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
    // Set only after the mount has worked. TearDown also runs for a skipped test, and the flag
    // keeps it from unmounting something that was never mounted.
    mounted = true;
  }
  void TearDown() override {
    // A detaching unmount works even if something still holds a file open there. It happens before
    // the fixture's members are destroyed, so the mount is out of the way when dir goes.
    if (mounted) umount2(dir.path().c_str(), MNT_DETACH);
  }
  bool mounted = false;
};

TEST_F(TrashOtherFileSystem, MoveFailsCleanlyAndCopyLeavesAValidRecord) {
  write_file(dir / "far away", "data on tmpfs");
  GError *error = nullptr;
  EXPECT_EQ(trash_file(dir / "far away", &error), "");
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_str_has_suffix(error->message, g_strerror(EXDEV))) << error->message;
  g_clear_error(&error);
  // A record left by the failed move would describe a file that is still in its place.
  EXPECT_FALSE(exists(trash + "/info/far away.trashinfo"));

  // What the transfer job does next: copy into the trash, then delete the source.
  PathPtr source = path_of(dir / "far away");
  // Names the exact entry to create, index included, where trash_file gives only a name below the
  // root.
  PathPtr target(_morvek_vfs_io_trash_path_new(0, "far away", nullptr));
  MorvekVfsPath *real = nullptr;
  ASSERT_TRUE(_morvek_vfs_io_ops_copy_file(source.get(), target.get(), &real, nullptr, nullptr, &error))
      << error->message;
  EXPECT_EQ(text_of(real), "trash:///0-far%20away");
  morvek_vfs_path_unref(real);
  EXPECT_EQ(read_file(trash + "/files/far away"), "data on tmpfs");
  CommandResult r = run_command(
      {"python3", std::string(MORVEK_SOURCE_DIR) + "/tests/vfs/trashinfo.py", trash + "/info/far away.trashinfo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), dir / "far away");

  // A copy that fails (a socket cannot be copied) leaves neither data nor record behind.
  const std::string sock = dir / "sock";
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
  // Binding created the socket's node in the file system, and closing the descriptor leaves it
  // there as the source of the copy.
  close(fd);
  PathPtr sock_path = path_of(sock);
  PathPtr sock_target(_morvek_vfs_io_trash_path_new(0, "sock", nullptr));
  EXPECT_FALSE(_morvek_vfs_io_ops_copy_file(sock_path.get(), sock_target.get(), nullptr, nullptr, nullptr, &error));
  g_clear_error(&error);
  EXPECT_FALSE(exists(trash + "/info/sock.trashinfo"));
  EXPECT_FALSE(exists(trash + "/files/sock"));
}

// Trashing from another file system a file the user may read but not remove (someone else's, in a
// sticky folder) copies it into the trash first; once the removal is refused and skipped, neither
// the copy nor its record stays: the trash shows nothing that was never trashed.
TEST_F(TrashOtherFileSystem, WhatCannotBeRemovedLeavesNoEntry) {
  // With the sticky bit on the folder, an unprivileged user can remove only files they own, even
  // though everybody may write there. So "mine", given to nobody below, can go, while "theirs"
  // stays with the user running the test.
  chmod(dir.path().c_str(), 01777);
  write_file(dir / "theirs", "theirs");
  write_file(dir / "mine", "mine");
  ASSERT_EQ(chown((dir / "mine").c_str(), kNobodyId, kNobodyId), 0);
  // The job runs as nobody and must be able to write to the trash, so both folders are created
  // first and then handed over with the whole ".local" tree.
  for (const char *sub : {"/files", "/info"}) g_mkdir_with_parents((trash + sub).c_str(), 0700);
  ASSERT_EQ(run_command({"chown", "-R", "65534:65534", home() + "/.local"}).status, 0);
  EXPECT_TRUE(run_as_nobody([&] {
    // Idle pool threads of earlier tests in this process did not survive the fork.
    g_thread_pool_set_max_unused_threads(0);
    PathPtr root(morvek_vfs_path_get_for_trash());
    GList *sources = nullptr, *targets = nullptr;
    // Sources and targets are appended together, so that the file and its place in the trash have
    // the same position in both lists.
    for (const char *name : {"theirs", "mine"}) {
      sources = g_list_append(sources, morvek_vfs_path_new((dir / name).c_str(), nullptr));
      targets = g_list_append(targets, morvek_vfs_path_relative(root.get(), name));
    }
    MorvekVfsJob *job = morvek_vfs_transfer_job_new(sources, targets, TRUE, nullptr);
    morvek_vfs_path_list_free(sources);
    morvek_vfs_path_list_free(targets);
    ASSERT_NE(job, nullptr);
    struct Seen {
      std::vector<std::string> asked, errors;
      bool finished = false;
    } seen;
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    // The cast drops the types, so the parameters must match the signal's own arguments followed
    // by the user data.
    g_signal_connect(job, "ask", G_CALLBACK(+[](MorvekVfsJob *, const gchar *m, guint, Seen *s) -> guint {
                       s->asked.push_back(m);
                       return MORVEK_VFS_JOB_RESPONSE_YES;
                     }),
                     &seen);
    g_signal_connect(job, "error", G_CALLBACK(+[](MorvekVfsJob *, GError *e, Seen *s) { s->errors.push_back(e->message); }),
                     &seen);
    g_signal_connect(job, "finished", G_CALLBACK(+[](MorvekVfsJob *, Seen *s) { s->finished = true; }), &seen);
    morvek_vfs_job_launch(job);
    // The test gives up its reference while the job is running and still waits for "finished", so
    // the launched job must stay alive without it.
    g_object_unref(job);
    // The signals arrive while the default main context is iterated, so a plain wait would never
    // see them. Iterating without blocking lets the 60-second limit be checked each round, and the
    // 1 ms sleep avoids a busy loop when nothing is pending.
    const gint64 end = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
    while (!seen.finished && g_get_monotonic_time() < end)
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    ASSERT_TRUE(seen.finished);
    EXPECT_TRUE(seen.errors.empty()) << seen.errors[0];
    // Exactly one question is expected: the refused removal of "theirs". It comes through "ask"
    // and not through "error", and "mine" raises none.
    ASSERT_EQ(seen.asked.size(), 1u);
    EXPECT_NE(seen.asked[0].find("Operation not permitted"), std::string::npos) << seen.asked[0];
    EXPECT_EQ(read_file(dir / "theirs"), "theirs");
    EXPECT_FALSE(exists(trash + "/files/theirs"));
    EXPECT_FALSE(exists(trash + "/info/theirs.trashinfo"));
    // The file that could go went, with its record.
    EXPECT_FALSE(exists(dir / "mine"));
    EXPECT_EQ(read_file(trash + "/files/mine"), "mine");
    EXPECT_TRUE(exists(trash + "/info/mine.trashinfo"));
  }));
}

TEST_F(Trash, RecordReaderUndoesEscapesAndRefusesBrokenOnes) {
  // Relative paths are resolved against the "/top" passed below, so "docs/x" gives "/top/docs/x",
  // while an absolute path ignores it; "rel" is then appended to either. An escaped slash is
  // refused because it would add a path component, an escaped zero byte because it would end the
  // string early, and "%4" because it lacks a digit. A missing Path or a missing group is refused
  // too.
  const struct {
    const char *text;
    const char *original;  // nullptr: refused
  } cases[] = {
      {"[Trash Info]\nPath=/home/u/a%20b\nDeletionDate=2024-01-02T03:04:05\n", "/home/u/a b/rel"},
      {"[Trash Info]\nPath=docs/x\nDeletionDate=2024-01-02T03:04:05\n", "/top/docs/x/rel"},
      {"[Trash Info]\nPath=/a%2Fb\nDeletionDate=2024-01-02T03:04:05\n", nullptr},
      {"[Trash Info]\nPath=/a%00b\nDeletionDate=2024-01-02T03:04:05\n", nullptr},
      {"[Trash Info]\nPath=/a%4\nDeletionDate=2024-01-02T03:04:05\n", nullptr},
      {"[Trash Info]\nDeletionDate=2024-01-02T03:04:05\n", nullptr},
      {"no group\n", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from null lets the frees at the end run for refused records as well, whether or not
    // the parser has set anything.
    gchar *original = nullptr, *date = nullptr;
    GError *error = nullptr;
    const gboolean ok =
        _morvek_vfs_io_trash_parse_trash_info(c.text, strlen(c.text), "/top", "rel", &original, &date, &error);
    if (c.original) {
      ASSERT_TRUE(ok) << error->message;
      EXPECT_STREQ(original, c.original);
      EXPECT_STREQ(date, "2024-01-02T03:04:05");
    } else {
      EXPECT_FALSE(ok);
      EXPECT_NE(error, nullptr);
    }
    g_free(original);
    g_free(date);
    g_clear_error(&error);
  }
}

}  // namespace
