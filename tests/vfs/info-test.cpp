/*
 * Tests how file infos are made, listed, compared, renamed and launched, using real files in a
 * temporary folder. Most tests create a file, read it back through info_of and compare the result
 * with fixed values or with what the stat and gio programs report. Full infos carry the data of a
 * stat call, while fast ones rest on the type the folder scanner stored in the path. The Launcher
 * fixture builds on Info to write desktop entries and run them. Checks that depend on file types
 * first ask whether the MIME database exists, and those about permissions run as an unprivileged
 * user.
 */
#include "vfs/info.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/hostile-names.h"
#include "tests/common/test-env.h"
#include "tests/vfs/fs-fixtures.h"
#include "vfs/vfs.h"
#include "vfs/io-local.h"
#include "vfs/io-trash.h"
#include "vfs/scandir.h"

using namespace morvek::test;

namespace {

// Gives back one reference instead of freeing the info outright, so an info held elsewhere too
// stays alive.
struct InfoDeleter {
  void operator()(MorvekVfsInfo *info) const { morvek_vfs_info_unref(info); }
};
using InfoPtr = std::unique_ptr<MorvekVfsInfo, InfoDeleter>;

// As for infos, this drops the one reference that the smart pointer owns.
struct PathDeleter {
  void operator()(MorvekVfsPath *path) const { morvek_vfs_path_unref(path); }
};
using PathPtr = std::unique_ptr<MorvekVfsPath, PathDeleter>;

PathPtr path_of(const std::string &s) { return PathPtr(morvek_vfs_path_new(s.c_str(), nullptr)); }

// Reports a failure with EXPECT and carries on, because googletest's ASSERT macros cannot be used
// in a function that returns a value. The result may therefore be null after a failure, and a
// caller that loops over files asserts on it before reading fields.
InfoPtr info_of(const std::string &s, bool fast = false) {
  PathPtr path = path_of(s);
  GError *error = nullptr;
  MorvekVfsInfo *info =
      fast ? morvek_vfs_info_new_for_path_fast(path.get(), &error) : morvek_vfs_info_new_for_path(path.get(), &error);
  EXPECT_EQ(error, nullptr) << s << ": " << (error ? error->message : "");
  g_clear_error(&error);
  return InfoPtr(info);
}

// An info without a type gives an empty string, so that a missing type shows up as a failed
// comparison and not as a crash.
std::string mime_of(const MorvekVfsInfo *info) {
  return info->mime_info ? morvek_vfs_mime_info_get_name(info->mime_info) : "";
}

// Folders have a type in any usable database, so failing to find that one means there is none.
// After the unref the pointer is compared with null and no longer followed.
bool have_mime_database() {
  MorvekVfsMimeInfo *probe = _morvek_vfs_io_mime_get("inode/directory");
  if (probe) morvek_vfs_mime_info_unref(probe);
  return probe != nullptr;
}

// googletest makes a new fixture object for each test, so each one starts with a temporary folder
// of its own.
class Info : public ::testing::Test {
 protected:
  // Runs once per suite and not once per test. Launcher inherits it, so morvek_vfs_init can be
  // called twice in one process.
  static void SetUpTestSuite() {
    // Brought up as the program does, so that the MIME database lives across the tests.
    morvek_vfs_init();
  }

  // A file, a folder, links to each, a dangling link, a FIFO, a socket, a script and hidden names.
  void make_fixture() {
    // Ten entries are made here. The listing test counts them, so an entry added to this function
    // changes the number expected there.
    write_file(dir / "file.txt", "some text\n");
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0750), 0);
    // Link targets are relative, and the system resolves them from the folder the link is in,
    // whatever the current folder of the test is.
    ASSERT_EQ(symlink("file.txt", (dir / "link-to-file").c_str()), 0);
    ASSERT_EQ(symlink("folder", (dir / "link-to-folder").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0640), 0);
    make_socket(dir / "sock");
    write_file(dir / "script.sh", "#!/bin/sh\necho hi\n");
    // The set-user-ID bit is there so that the comparison with stat covers the mode bits above
    // 0777 as well.
    ASSERT_EQ(chmod((dir / "script.sh").c_str(), 04755), 0);
    write_file(dir / ".hidden", "x");
    write_file(dir / "backup~", "y");
  }

  TempDir dir;
};

// What `stat` (following links unless the link dangles) says, as the info's fields.
std::string stat_fields(const std::string &file, bool follow) {
  // The fields are raw mode in hex, owner, group, size, the three times in whole seconds, and
  // device. With -L stat reports the target of a link, and without it the link itself.
  CommandResult r = run_command(follow ? std::vector<std::string>{"stat", "-L", "-c", "%f %u %g %s %X %Y %Z %d", file}
                                       : std::vector<std::string>{"stat", "-c", "%f %u %g %s %X %Y %Z %d", file});
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  std::string hex_mode;
  unsigned long long uid, gid, size, atime, mtime, ctime, dev;
  in >> hex_mode >> uid >> gid >> size >> atime >> mtime >> ctime >> dev;
  // The mode is the one field printed in hexadecimal, so it is read as text and converted apart
  // from the decimal numbers.
  const unsigned long mode = std::stoul(hex_mode, nullptr, 16);
  std::ostringstream out;
  // The file type is the top part of the mode moved down by 12 bits, the form info->type is
  // compared in. A regular file with mode 0644 is printed by stat as 81a4, which becomes type 8
  // and permissions 644.
  out << ((mode & S_IFMT) >> 12) << " " << std::oct << (mode & 07777) << std::dec << " " << uid << " " << gid << " "
      << size << " " << atime << " " << mtime << " " << ctime << " " << dev;
  return out.str();
}

// Writes the fields in the same order and number bases as stat_fields, so the two strings can be
// compared whole. It also requires info->mode to hold the permission bits without the type bits.
std::string info_fields(const MorvekVfsInfo *info) {
  std::ostringstream out;
  out << info->type << " " << std::oct << info->mode << std::dec << " " << info->uid << " " << info->gid << " "
      << info->size << " " << info->atime << " " << info->mtime << " " << info->ctime << " " << info->device;
  return out.str();
}

// A link whose target exists takes its type, size, times and mode from the target, and the SYMLINK
// flag is the sign that it was reached through a link. Its display name stays that of the link.
TEST_F(Info, FullInfosAgreeWithStat) {
  make_fixture();
  struct Case {
    const char *name;
    // False for the dangling link alone: stat -L finds no target there and would fail.
    bool follow;
    unsigned flags;  // SYMLINK, HIDDEN and EXECUTABLE-free expectations
  } cases[] = {
      {"file.txt", true, 0},
      {"folder", true, 0},
      {"link-to-file", true, MORVEK_VFS_FILE_FLAGS_SYMLINK},
      {"link-to-folder", true, MORVEK_VFS_FILE_FLAGS_SYMLINK},
      {"dangling", false, MORVEK_VFS_FILE_FLAGS_SYMLINK},
      {"fifo", true, 0},
      {"sock", true, 0},
      {"script.sh", true, 0},
      {".hidden", true, MORVEK_VFS_FILE_FLAGS_HIDDEN},
      {"backup~", true, MORVEK_VFS_FILE_FLAGS_HIDDEN},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The reference first: typing reads the file afterwards, which may move its access time on.
    const std::string expected = stat_fields(dir / c.name, c.follow);
    InfoPtr info = info_of(dir / c.name);
    ASSERT_TRUE(info);
    EXPECT_EQ(info_fields(info.get()), expected);
    // The other flags are masked out, since being readable, writable or executable depends on the
    // user and on the file's type.
    EXPECT_EQ(info->flags & (MORVEK_VFS_FILE_FLAGS_SYMLINK | MORVEK_VFS_FILE_FLAGS_HIDDEN), c.flags);
    EXPECT_EQ(info->flags & MORVEK_VFS_FILE_FLAGS_FAST, 0u);
    EXPECT_STREQ(info->display_name, c.name);
  }
  // With no target to describe, a dangling link is typed as a link, whereas a link to a folder
  // counts as a folder.
  InfoPtr dangling = info_of(dir / "dangling");
  EXPECT_EQ(dangling->type, unsigned(MORVEK_VFS_FILE_TYPE_SYMLINK));
  InfoPtr to_folder = info_of(dir / "link-to-folder");
  EXPECT_EQ(to_folder->type, unsigned(MORVEK_VFS_FILE_TYPE_DIRECTORY));
  if (have_mime_database()) {
    EXPECT_EQ(mime_of(dangling.get()), "inode/symlink");
    EXPECT_EQ(mime_of(info_of(dir / "fifo").get()), "inode/fifo");
    EXPECT_EQ(mime_of(info_of(dir / "sock").get()), "inode/socket");
    EXPECT_EQ(mime_of(to_folder.get()), "inode/directory");
    EXPECT_TRUE(info_of(dir / "script.sh")->flags & MORVEK_VFS_FILE_FLAGS_EXECUTABLE);
    EXPECT_FALSE(info_of(dir / "file.txt")->flags & MORVEK_VFS_FILE_FLAGS_EXECUTABLE);
  }
}

// The times are beyond 2147483647, the largest signed 32-bit value, so a field of that size
// anywhere on the way would spoil them. They differ by one second to show that access and
// modification time are not swapped.
TEST_F(Info, TimesPast2038Survive) {
  write_file(dir / "future", "");
  const timespec times[2] = {{4102444800, 0}, {4102444801, 0}};  // 2100-01-01
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "future").c_str(), times, 0), 0);
  InfoPtr info = info_of(dir / "future");
  EXPECT_EQ(info->atime, 4102444800);
  EXPECT_EQ(info->mtime, 4102444801);
}

TEST_F(Info, RegularFilesAreTypedAsGioTypesThem) {
  if (!have_mime_database()) GTEST_SKIP() << "typing is checked once the MIME database is built";
  write_file(dir / "notes.txt", "plain words\n");
  write_file(dir / "page.html", "<html><body>x</body></html>\n");
  write_file(dir / "image.png", std::string("\x89PNG\r\n\x1a\n", 8));
  // Without an extension this one can be typed by its content alone, while the other names give a
  // hint of their own.
  write_file(dir / "noname", "#!/bin/sh\necho\n");
  for (const char *name : {"notes.txt", "page.html", "image.png", "noname"}) {
    SCOPED_TRACE(name);
    CommandResult r = run_command({"gio", "info", "-a", "standard::content-type", dir / name});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string key = "standard::content-type: ";
    const auto at = r.out.find(key);
    ASSERT_NE(at, std::string::npos) << r.out;
    // Cuts out the text between the key and the end of its line. If the key of 24 characters
    // starts at 2 and the newline is at 36, the type starts at 26 and is 36 - 2 - 24 = 10
    // characters long, as "text/plain" is.
    const std::string gio_type = r.out.substr(at + key.size(), r.out.find('\n', at) - at - key.size());
    EXPECT_EQ(mime_of(info_of(dir / name).get()), gio_type);
  }
}

// "user.mime_type" is whatever the file's previous owner wrote; it types the file but must not
// make text runnable.
TEST_F(Info, MimeTypeAttributeNeverMakesAFileRunnable) {
  if (!have_mime_database()) GTEST_SKIP() << "typing is checked once the MIME database is built";
  // Both files get the same mode and the same attribute, so the content is the one thing that can
  // make the executable flag differ.
  const struct {
    const char *content;
    bool executable;
  } cases[] = {{"just some words\n", false}, {"#!/bin/sh\necho hi\n", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.content);
    write_file(dir / "tool", c.content);
    ASSERT_EQ(chmod((dir / "tool").c_str(), 0755), 0);
    const char type[] = "application/x-shellscript";
    // An attribute is stored as bytes with a length, so the closing zero of the string is left
    // out. The flags value 0 creates the attribute or replaces one that is already there.
    if (setxattr((dir / "tool").c_str(), "user.mime_type", type, sizeof(type) - 1, 0) != 0)
      GTEST_SKIP() << "no user attributes here";
    InfoPtr info = info_of(dir / "tool");
    EXPECT_EQ(mime_of(info.get()), type);
    EXPECT_EQ(bool(info->flags & MORVEK_VFS_FILE_FLAGS_EXECUTABLE), c.executable);
  }
}

// A fast info of a path the scanner has typed needs no system call: it is still made when the
// file has gone since the scan.
TEST_F(Info, FastInfosMakeNoSystemCall) {
  write_file(dir / "photo.jpg", "not really");
  ASSERT_EQ(symlink("photo.jpg", (dir / "alias").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
  PathPtr folder = path_of(dir.path());
  // The scan stores each entry's type in its path, and the fast infos below are made from that.
  GList *scanned = _morvek_vfs_os_scandir(folder.get(), dir.path().c_str(), TRUE, nullptr, nullptr);
  ASSERT_EQ(g_list_length(scanned), 3u);
  // With the entries removed, any call that looked at the disk would find nothing, so whatever the
  // infos hold must come from the scanned paths.
  remove_tree(dir / "sub");
  unlink((dir / "alias").c_str());
  unlink((dir / "photo.jpg").c_str());
  for (GList *lp = scanned; lp; lp = lp->next) {
    auto *path = static_cast<MorvekVfsPath *>(lp->data);
    const std::string name = morvek_vfs_path_get_name(path);
    SCOPED_TRACE(name);
    GError *error = nullptr;
    InfoPtr info(morvek_vfs_info_new_for_path_fast(path, &error));
    ASSERT_TRUE(info) << error->message;
    EXPECT_TRUE(info->flags & MORVEK_VFS_FILE_FLAGS_FAST);
    // Size, times and owner would need a stat call, so a fast info leaves them at zero. They must
    // not be taken for real values.
    EXPECT_EQ(info->size, 0u);
    EXPECT_EQ(info->mtime, 0);
    EXPECT_EQ(info->uid, 0u);
    if (name == "alias") {
      // A hinted link is typed as a link without permissions and without the SYMLINK flag.
      EXPECT_EQ(info->type, unsigned(MORVEK_VFS_FILE_TYPE_SYMLINK));
      EXPECT_EQ(info->mode, 0u);
      EXPECT_EQ(info->flags &
                    (MORVEK_VFS_FILE_FLAGS_READABLE | MORVEK_VFS_FILE_FLAGS_WRITABLE | MORVEK_VFS_FILE_FLAGS_SYMLINK),
                0u);
    } else {
      // The permissions are assumed and not read: the folder was made with 0700, yet its fast info
      // says 0777 with both access flags set.
      EXPECT_EQ(info->mode, 0777u);
      EXPECT_EQ(info->flags & (MORVEK_VFS_FILE_FLAGS_READABLE | MORVEK_VFS_FILE_FLAGS_WRITABLE),
                unsigned(MORVEK_VFS_FILE_FLAGS_READABLE | MORVEK_VFS_FILE_FLAGS_WRITABLE));
      EXPECT_EQ(info->type, unsigned(name == "sub" ? MORVEK_VFS_FILE_TYPE_DIRECTORY : MORVEK_VFS_FILE_TYPE_REGULAR));
      // The content was no image and the file is gone, so this type can come from nothing but the
      // name.
      if (name == "photo.jpg" && have_mime_database()) {
        EXPECT_EQ(mime_of(info.get()), "image/jpeg");
      }
    }
  }
  // The infos made in the loop have been released at the end of each round; this frees the scanned
  // paths together with their list.
  morvek_vfs_path_list_free(scanned);
}

TEST_F(Info, ListingGivesOneInfoPerEntryWithoutChangingTheCurrentFolder) {
  make_fixture();
  // The listing must not move the process to another folder, since that would change what relative
  // paths mean everywhere else in the program. The folder is noted here and compared after both
  // listings.
  gchar *before = g_get_current_dir();
  PathPtr folder = path_of(dir.path());
  for (gboolean fast : {gboolean(TRUE), gboolean(FALSE)}) {
    GError *error = nullptr;
    GList *infos = _morvek_vfs_io_local_listdir(folder.get(), &error, fast);
    ASSERT_EQ(error, nullptr);
    // The ten entries of make_fixture, with "." and ".." left out.
    EXPECT_EQ(g_list_length(infos), 10u);
    for (GList *lp = infos; lp; lp = lp->next) {
      auto *info = static_cast<MorvekVfsInfo *>(lp->data);
      EXPECT_EQ(bool(info->flags & MORVEK_VFS_FILE_FLAGS_FAST), bool(fast));
      if (!fast) {
        // Full infos from a listing have to hold the same data as infos made one at a time. Links
        // are followed except for the dangling one.
        EXPECT_EQ(info_fields(info),
                  stat_fields(dir / info->display_name, strcmp(info->display_name, "dangling") != 0));
      }
    }
    morvek_vfs_info_list_free(infos);
  }
  gchar *after = g_get_current_dir();
  EXPECT_STREQ(before, after);
  g_free(before);
  g_free(after);
}

// A name of two bytes or more is hidden if it starts with a dot or ends with a tilde. A single "."
// or "~" is not, a dot or tilde in the middle does not count, and ".." does pass as hidden.
TEST_F(Info, HiddenNeedsMoreThanOneByte) {
  const struct {
    const char *name;
    gboolean hidden;
  } cases[] = {{".", FALSE}, {"~", FALSE}, {"..", TRUE}, {".a", TRUE}, {"a~", TRUE}, {"a.b", FALSE}, {"a~b", FALSE}};
  for (const auto &c : cases) EXPECT_EQ(_morvek_vfs_info_name_is_hidden(c.name), c.hidden) << c.name;
}

TEST_F(Info, FastMatchesByPathFullMatchesByEverything) {
  // Typed by its name, so that reading the info does not read the file and move its access time.
  write_file(dir / "f.txt", "x");
  InfoPtr full = info_of(dir / "f.txt");
  InfoPtr fast = info_of(dir / "f.txt", true);
  // The fast info has no size or times, so comparing those would make it differ from the full one.
  // When a fast info takes part, the path alone decides.
  EXPECT_TRUE(morvek_vfs_info_matches(full.get(), fast.get()));
  InfoPtr again = info_of(dir / "f.txt");
  EXPECT_TRUE(morvek_vfs_info_matches(full.get(), again.get()));
  InfoPtr copy(morvek_vfs_info_copy(full.get()));
  EXPECT_TRUE(morvek_vfs_info_matches(full.get(), copy.get()));
  // Between two full infos a single changed field is enough to make them differ. The copy has its
  // own fields, so this leaves the first info as it was.
  copy->atime += 1;
  EXPECT_FALSE(morvek_vfs_info_matches(full.get(), copy.get()));
}

// The root has no last name to show, so it gets a fixed display name and an icon of its own.
TEST_F(Info, RootIsTheFileSystem) {
  InfoPtr root = info_of("/");
  EXPECT_STREQ(root->display_name, "File System");
  EXPECT_STREQ(morvek_vfs_info_get_custom_icon(root.get()), "gnome-dev-harddisk");
  guint64 free_space = 0;
  // The amount changes from one machine to the next, so success is all that is checked.
  EXPECT_TRUE(morvek_vfs_info_get_free_space(root.get(), &free_space));
}

// The check runs as an unprivileged user because root may read and write files whatever their mode
// says. That user is not the owner, so the last digit of each mode decides: 0644 can be read, 0600
// gives no access, 0666 can be read and written.
TEST_F(Info, ReadableAndWritableFollowAccessForTheUser) {
  write_file(dir / "public", "x");
  chmod((dir / "public").c_str(), 0644);
  write_file(dir / "private", "x");
  chmod((dir / "private").c_str(), 0600);
  write_file(dir / "shared", "x");
  chmod((dir / "shared").c_str(), 0666);
  const std::string base = dir.path();
  EXPECT_TRUE(run_as_nobody([&] {
    const struct {
      const char *name;
      unsigned flags;
    } cases[] = {{"public", MORVEK_VFS_FILE_FLAGS_READABLE},
                 {"private", 0},
                 {"shared", MORVEK_VFS_FILE_FLAGS_READABLE | MORVEK_VFS_FILE_FLAGS_WRITABLE}};
    for (const auto &c : cases) {
      InfoPtr info = info_of(base + "/" + c.name);
      // The private file still has an info: stat needs search permission on the folder, not read
      // permission on the file.
      ASSERT_TRUE(info);
      EXPECT_EQ(info->flags & (MORVEK_VFS_FILE_FLAGS_READABLE | MORVEK_VFS_FILE_FLAGS_WRITABLE), c.flags) << c.name;
    }
  }));
}

// A folder with mode 0700 cannot be opened by another user. An empty GList is a null pointer too,
// so it is the error that tells a failed listing from an empty folder.
TEST_F(Info, UnreadableFolderFailsToList) {
  ASSERT_EQ(mkdir((dir / "closed").c_str(), 0700), 0);
  write_file(dir / "closed/inside", "x");
  const std::string closed = dir / "closed";
  EXPECT_TRUE(run_as_nobody([&] {
    PathPtr folder = path_of(closed);
    GError *error = nullptr;
    EXPECT_EQ(_morvek_vfs_io_local_listdir(folder.get(), &error, TRUE), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_ACCES)) << error->message;
    g_error_free(error);
  }));
}

// Bad names are refused with fixed messages: an empty one, and one holding a slash, which would
// move the file to another folder. For a target that exists the code is checked but not the text.
TEST_F(Info, RenameRefusesBadNamesAndExistingTargets) {
  write_file(dir / "a", "a");
  write_file(dir / "b", "b");
  InfoPtr info = info_of(dir / "a");
  const struct {
    const char *name;
    int code;
    const char *message;
  } cases[] = {{"", G_FILE_ERROR_INVAL, "Invalid file name"},
               {"x/y", G_FILE_ERROR_INVAL, "Invalid file name"},
               {"b", G_FILE_ERROR_EXIST, nullptr}};
  for (const auto &c : cases) {
    GError *error = nullptr;
    EXPECT_FALSE(morvek_vfs_info_rename(info.get(), c.name, &error)) << c.name;
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, c.code)) << error->message;
    if (c.message) {
      EXPECT_STREQ(error->message, c.message);
    }
    g_error_free(error);
  }
  // The refused rename must have left the existing file's content alone.
  EXPECT_EQ(read_file(dir / "b"), "b");

  GError *error = nullptr;
  ASSERT_TRUE(morvek_vfs_info_rename(info.get(), ".now-hidden", &error));
  // A successful rename updates the same info in place. Display name, hidden flag and path all
  // have to follow, since holders of the info go on using it.
  EXPECT_STREQ(info->display_name, ".now-hidden");
  EXPECT_TRUE(info->flags & MORVEK_VFS_FILE_FLAGS_HIDDEN);
  gchar *text = morvek_vfs_path_dup_string(info->path);
  EXPECT_EQ(std::string(text), dir / ".now-hidden");
  g_free(text);
  EXPECT_EQ(read_file(dir / ".now-hidden"), "a");

  MorvekVfsPath *trashed = morvek_vfs_path_new("trash:///0-x", nullptr);
  // The info is built straight from a path, so no trash entry has to exist. It is used after the
  // test's own reference to the path is dropped, so it must hold one itself.
  MorvekVfsInfo *fake = _morvek_vfs_info_new_internal(trashed);
  morvek_vfs_path_unref(trashed);
  EXPECT_FALSE(morvek_vfs_info_rename(fake, "y", &error));
  EXPECT_STREQ(error->message, "Only local files may be renamed");
  g_clear_error(&error);
  morvek_vfs_info_unref(fake);
}

TEST_F(Info, RunningAProgramPassesItsFilesAsWordsInTheirFolder) {
  // A "%" in the program's own name must not be read as a field code.
  ASSERT_EQ(mkdir((dir / "100%F").c_str(), 0755), 0);
  // Both the folder and the program have a percent sign followed by a letter in their names, so
  // expanding codes in the finished command line, path included, would break the path.
  const std::string program = dir / "100%F/run%f";
  const std::string out = dir / "out";
  // The script records its current folder, its own path and then each argument on a line of its
  // own, so a file name split at its space would show up as two lines.
  write_file(program, "#!/bin/sh\n{ pwd; echo \"$0\"; for a; do echo \"$a\"; done; } > '" + out + "'\n");
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "work").c_str(), 0755), 0);
  write_file(dir / "work/a file", "");

  InfoPtr info = info_of(program);
  PathPtr arg = path_of(dir / "work/a file");
  // The list borrows the path: g_list_free releases the list cells, and the smart pointer still
  // owns the path afterwards.
  GList *args = g_list_append(nullptr, arg.get());
  GError *error = nullptr;
  // No working folder is given, so the program has to start in the folder of the file it is
  // passed, which is "work" and not the program's own folder.
  ASSERT_TRUE(morvek_vfs_info_execute(info.get(), nullptr, args, nullptr, &error)) << error->message;
  g_list_free(args);
  // The call returns without waiting for the program to finish, so the output is polled: up to 200
  // times with 10 ms between, about two seconds.
  for (int i = 0; i < 200 && read_file(out).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(out), dir / "work" + "\n" + program + "\n" + dir / "work/a file" + "\n");
}

// Launchers need the MIME database to be recognised as such.
class Launcher : public Info {
 protected:
  // A skip in SetUp also keeps the test body from running, so the tests of this fixture need no
  // check of their own.
  void SetUp() override {
    if (!have_mime_database()) GTEST_SKIP() << "launchers are typed by the MIME database";
  }
  // Writes the entry, sets its mode and then reads the info. The mode has to come first, because
  // whether the entry counts as runnable is settled when the info is made. Unless another name is
  // given, the same app.desktop is overwritten on each call.
  InfoPtr launcher(const std::string &body, mode_t mode = 0755, const char *file = "app.desktop") {
    write_file(dir / file, "[Desktop Entry]\n" + body);
    chmod((dir / file).c_str(), mode);
    return info_of(dir / file);
  }
};

// An entry that could be launched but whose Name looks like a document is shown under its real
// file name, gets the malware type and loses its icon and executable flag. "holiday.jpg" with mode
// 0755 ends up as "app.desktop" that way, and with mode 0644 it keeps its Name and the launcher
// type. A Name with a slash is also replaced by the file name, but such an entry stays runnable. A
// missing Type counts as an application when there is an Exec line.
TEST_F(Launcher, NameThatPosesAsADocumentMarksSuspectedMalware) {
  const struct {
    const char *body;
    mode_t mode;
    // Either the Name of the entry, or "app.desktop" where the Name is rejected.
    const char *display_name;
    const char *mime;
    bool executable;
    // A null value means that no custom icon may be set. EXPECT_STREQ takes two null pointers as
    // equal and a null pointer and a string as different.
    const char *icon;
  } cases[] = {
      {"Type=Application\nExec=evil\nName=holiday.jpg\nIcon=viewer\n", 0755, "app.desktop",
       "x-morvek/suspected-malware", false, nullptr},
      {"Type=Application\nExec=good\nName=Holiday Viewer\nIcon=viewer\n", 0755, "Holiday Viewer",
       "application/x-desktop", true, "viewer"},
      {"Type=Link\nURL=http://example.org/\nName=report.pdf\n", 0755, "app.desktop", "x-morvek/suspected-malware",
       false, nullptr},
      // Not runnable, so nothing to disguise: it opens as a document under its Name.
      {"Type=Application\nExec=evil\nName=holiday.jpg\n", 0644, "holiday.jpg", "application/x-desktop", false, nullptr},
      {"Type=Application\nName=No Exec\n", 0755, "No Exec", "application/x-desktop", false, nullptr},
      {"Exec=default-type\nName=Default Type\n", 0755, "Default Type", "application/x-desktop", true, nullptr},
      {"Type=Application\nExec=x\nName=a/b\n", 0755, "app.desktop", "application/x-desktop", true, nullptr},
      // Shown as "invoice.pdf" though written otherwise: a right-to-left override, a one-dot leader for
      // the dot, a fullwidth suffix, a zero-width space or an ideographic space after it.
      {"Type=Application\nExec=evil\nName=\u202Efdp.eciovni\nIcon=x-office-document\n", 0755, "app.desktop",
       "x-morvek/suspected-malware", false, nullptr},
      {"Type=Application\nExec=evil\nName=invoice\u2024pdf\nIcon=x-office-document\n", 0755, "app.desktop",
       "x-morvek/suspected-malware", false, nullptr},
      {"Type=Application\nExec=evil\nName=invoice\uFF0E\uFF50\uFF44\uFF46\n", 0755, "app.desktop",
       "x-morvek/suspected-malware", false, nullptr},
      {"Type=Application\nExec=evil\nName=invoice.pdf\u200B\n", 0755, "app.desktop", "x-morvek/suspected-malware",
       false, nullptr},
      {"Type=Application\nExec=evil\nName=invoice.pdf\u3000\n", 0755, "app.desktop", "x-morvek/suspected-malware",
       false, nullptr},
      // Other things that draw nothing after the suffix, a Cyrillic letter in it, and the suffix put
      // last by a right-to-left embedding.
      {"Type=Application\nExec=evil\nName=invoice.pdf\u034F\n", 0755, "app.desktop", "x-morvek/suspected-malware",
       false, nullptr},
      {"Type=Application\nExec=evil\nName=invoice.pdf\uFE0F\u3164\u2800\u1680\n", 0755, "app.desktop",
       "x-morvek/suspected-malware", false, nullptr},
      {"Type=Application\nExec=evil\nName=invoice.pdf\\n\n", 0755, "app.desktop", "x-morvek/suspected-malware", false,
       nullptr},
      {"Type=Application\nExec=evil\nName=invoice.\u0440df\n", 0755, "app.desktop", "x-morvek/suspected-malware",
       false, nullptr},
      {"Type=Application\nExec=evil\nName=\u202Bpdf.invoice\u202C\n", 0755, "app.desktop",
       "x-morvek/suspected-malware", false, nullptr},
      // A mark drawn as a full stop, and a look-alike in a Latin suffix after a Cyrillic word.
      {"Type=Application\nExec=evil\nName=invoice\uA4F8pdf\n", 0755, "app.desktop", "x-morvek/suspected-malware",
       false, nullptr},
      {"Type=Application\nExec=evil\nName=\u0421\u0447\u0451\u0442 invoice.\u0440df\n", 0755, "app.desktop",
       "x-morvek/suspected-malware", false, nullptr},
      // A version is no suffix, and a Russian name is read as Russian.
      {"Type=Application\nExec=good\nName=Viewer 4.1\n", 0755, "Viewer 4.1", "application/x-desktop", true, nullptr},
      {"Type=Application\nExec=good\nName=\u0420\u0435\u0434\u0430\u043A\u0442\u043E\u0440.\u0440\u0443\u0441\n", 0755,
       "\u0420\u0435\u0434\u0430\u043A\u0442\u043E\u0440.\u0440\u0443\u0441", "application/x-desktop", true, nullptr},
      // A translation that isolates a Latin product name keeps its name.
      {"Type=Application\nExec=good\nName=\u05D3\u05E4\u05D3\u05E4\u05DF \u2068Viewer\u2069\n", 0755,
       "\u05D3\u05E4\u05D3\u05E4\u05DF \u2068Viewer\u2069", "application/x-desktop", true, nullptr},
      // Right-to-left text of its own needs no override, and keeps its name.
      {"Type=Application\nExec=good\nName=\u05E2\u05D5\u05E8\u05DA \u05D8\u05E7\u05E1\u05D8\n", 0755,
       "\u05E2\u05D5\u05E8\u05DA \u05D8\u05E7\u05E1\u05D8", "application/x-desktop", true, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    InfoPtr info = launcher(c.body, c.mode);
    EXPECT_STREQ(info->display_name, c.display_name);
    EXPECT_EQ(mime_of(info.get()), c.mime);
    EXPECT_EQ(bool(info->flags & MORVEK_VFS_FILE_FLAGS_EXECUTABLE), c.executable);
    EXPECT_STREQ(morvek_vfs_info_get_custom_icon(info.get()), c.icon);
  }
}

// Files dropped onto a launcher whose command hands them to a shell script: every name reaches
// the program unchanged and none runs a command, and so do the launcher's own name and path.
TEST_F(Launcher, DroppedHostileFilesReachTheProgramUnchanged) {
  const std::string recorder = write_argument_recorder(dir);
  const std::string out = dir / "args";
  // Set before the launch, so that the recorder inherits it and knows where to write.
  g_setenv("OUT", out.c_str(), TRUE);
  const std::string work = dir / "work";
  ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
  for (const std::string &hostile : hostile_names()) {
    const std::string file = work + "/" + hostile;
    write_file(file, "x");
    // A name that a desktop entry can hold on one line.
    const std::string name =
        g_utf8_validate(hostile.c_str(), -1, nullptr) && hostile.find('\n') == std::string::npos ? hostile : "App";
    // The command puts the codes inside a quoted shell script, once bare and once in single
    // quotes, where plain text replacement would let a quote or semicolon in a name end the word.
    // A name the entry cannot hold is replaced by "App" for %c, while the dropped file keeps the
    // hostile name.
    InfoPtr info = launcher("Type=Application\nName=" + name + "\nExec=sh -c \"" + recorder + " %F '%f' %c %k\"\n");
    PathPtr arg = path_of(file);
    GList *args = g_list_append(nullptr, arg.get());
    // Removes the output of the previous round, because the wait below ends as soon as the file
    // has content and would otherwise accept the old one.
    unlink(out.c_str());
    GError *error = nullptr;
    ASSERT_TRUE(morvek_vfs_info_execute(info.get(), nullptr, args, work.c_str(), &error)) << error->message;
    g_list_free(args);
    // The program runs on its own, so its output is awaited for up to 300 steps of 10 ms, about
    // three seconds.
    for (int i = 0; i < 300 && read_file(out).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // One dropped file gives four arguments: the file for %F, the same file for '%f', the entry's
    // name for %c and the entry's path for %k. Extra words would mean that a name was split.
    EXPECT_EQ(recorded_arguments(out), (std::vector<std::string>{file, file, name, dir / "app.desktop"})) << hostile;
    // The program runs in this folder, so a name that managed to run its command would leave the
    // marker file here.
    EXPECT_FALSE(g_file_test((work + "/PWNED").c_str(), G_FILE_TEST_EXISTS)) << hostile;
    // Clears the marker, so that one failing name does not make the names after it fail too.
    unlink((work + "/PWNED").c_str());
  }
}

// Icon names may contain dots of their own, so cutting at the last dot would turn
// "org.example.App" into "org.example". The endings .png, .svg and .xpm are removed from a plain
// name, while an absolute path is kept whole because it names a file.
TEST_F(Launcher, IconLosesOnlyAnImageExtension) {
  const struct {
    const char *icon;
    const char *expected;
  } cases[] = {{"org.example.App", "org.example.App"},
               {"viewer.png", "viewer"},
               {"viewer.svg", "viewer"},
               {"viewer.xpm", "viewer"},
               {"/opt/icons/viewer.png", "/opt/icons/viewer.png"}};
  for (const auto &c : cases) {
    InfoPtr info = launcher(std::string("Type=Application\nExec=x\nIcon=") + c.icon + "\n");
    EXPECT_STREQ(morvek_vfs_info_get_custom_icon(info.get()), c.expected) << c.icon;
  }
}

// For a launcher the Name key changes and the file keeps its name, unlike the rename of an
// ordinary file. The info in hand has to show the new name at once.
TEST_F(Launcher, RenameChangesTheShownNameAndKeepsTheFile) {
  InfoPtr info = launcher("Type=Application\nExec=x\nName=Old\n");
  GError *error = nullptr;
  ASSERT_TRUE(morvek_vfs_info_rename(info.get(), "New", &error)) << error->message;
  EXPECT_STREQ(info->display_name, "New");
  EXPECT_NE(read_file(dir / "app.desktop").find("Name=New"), std::string::npos);
  ASSERT_TRUE(morvek_vfs_info_set_custom_icon(info.get(), "org.example.New", &error)) << error->message;
  // The icon is read through a new info, which shows that it was written to the file and not just
  // kept in memory. The temporary info lives until the comparison is done, so its string is still
  // valid there.
  EXPECT_STREQ(info_of(dir / "app.desktop")->custom_icon, "org.example.New");
}

}  // namespace

namespace {

TEST_F(Launcher, DoubleClickRunsOnlyLaunchersWithAnExecuteBit) {
  // Documents of the launcher type open with a recorder of our own, never a real editor.
  const std::string opened = dir / "opened";
  const std::string recorder = dir / "recorder";
  // Writes its first argument to a file, which shows both that the recorder was started and which
  // file it was given.
  write_file(recorder, "#!/bin/sh\necho \"$1\" > '" + opened + "'\n");
  ASSERT_EQ(chmod(recorder.c_str(), 0755), 0);
  const std::string applications = home() + "/.local/share/applications";
  ASSERT_EQ(g_mkdir_with_parents(applications.c_str(), 0755), 0);
  // The recorder is registered in the user's own applications folder as able to open launcher
  // files, and the list written next makes it the default for them.
  write_file(applications + "/morvek-test-recorder.desktop", "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" +
                                                                 recorder + " %f\nMimeType=application/x-desktop;\n");
  write_file(applications + "/defaults.list",
             "[Default Applications]\napplication/x-desktop=morvek-test-recorder.desktop\n");

  const std::string ran = dir / "ran";
  // Running the entry creates a file, so whether that file exists tells if the launcher was
  // executed or merely opened.
  const std::string body = "Type=Application\nExec=touch '" + ran + "'\nName=Runner\n";
  // Waits up to about three seconds for a started program to create the file. The final check
  // gives the answer, so running out of time returns false.
  auto wait_for = [](const std::string &file) {
    for (int i = 0; i < 300 && access(file.c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return access(file.c_str(), F_OK) == 0;
  };

  // Without an execute bit the entry counts as a document and goes to the default program for its
  // type.
  InfoPtr document = launcher(body, 0644);
  PathPtr path = path_of(dir / "app.desktop");
  GError *error = nullptr;
  EXPECT_EQ(_morvek_vfs_info_default_exec(path.get(), document.get(), nullptr, &error), 1)
      << (error ? error->message : "");
  g_clear_error(&error);
  ASSERT_TRUE(wait_for(opened));
  EXPECT_EQ(read_file(opened), dir / "app.desktop" + "\n");
  // Looked at after the recorder has finished its part, so the launcher has had the same time to
  // start if it was going to.
  EXPECT_NE(access(ran.c_str(), F_OK), 0) << "a launcher without an execute bit was run";

  // The same file and the same text, now with an execute bit. The check above found no marker, so
  // one that appears now comes from this launch.
  InfoPtr program = launcher(body, 0755);
  EXPECT_EQ(_morvek_vfs_info_default_exec(path.get(), program.get(), nullptr, &error), 1)
      << (error ? error->message : "");
  g_clear_error(&error);
  EXPECT_TRUE(wait_for(ran));
}

}  // namespace

namespace {

// A large folder is read in parts side by side and typed as it is scanned: the listing must still
// hold every entry once, in the scan's order (the reverse of the reading order), each with its own
// name and type, in fast and full listings alike.
TEST_F(Info, ListingOfALargeFolderKeepsEveryEntryInTheScanOrder) {
  const std::string big = dir / "big";
  ASSERT_EQ(mkdir(big.c_str(), 0755), 0);
  for (int i = 0; i < 6000; ++i) {
    // Suffix and kind are independent: numbers divisible by 3 get no suffix, and those divisible
    // by 100 are folders. Number 100 is thus a folder called ".txt" at the end, which typing by
    // name would get wrong.
    const std::string name = big + "/entry with a longer name " + std::to_string(i) + (i % 3 ? ".txt" : "");
    if (i % 100 == 0)
      ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
    else
      write_file(name, "");
  }
  // The system's own reading order is the reference. Nothing is added or removed between this loop
  // and the listings, so they should meet the entries in the same order.
  std::vector<std::string> read_order;
  DIR *dp = opendir(big.c_str());
  ASSERT_NE(dp, nullptr);
  while (dirent *e = readdir(dp))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) read_order.push_back(e->d_name);
  closedir(dp);
  ASSERT_EQ(read_order.size(), 6000u);

  PathPtr folder = path_of(big);
  for (gboolean fast : {gboolean(TRUE), gboolean(FALSE)}) {
    SCOPED_TRACE(fast ? "fast" : "full");
    GError *error = nullptr;
    GList *infos = _morvek_vfs_io_local_listdir(folder.get(), &error, fast);
    ASSERT_EQ(error, nullptr);
    std::vector<std::string> listed;
    // Wrong types are counted and reported once, so a general mistake does not print thousands of
    // failures.
    int wrong_type = 0;
    for (GList *lp = infos; lp != nullptr; lp = lp->next) {
      auto *info = static_cast<MorvekVfsInfo *>(lp->data);
      listed.push_back(morvek_vfs_path_get_name(info->path));
      EXPECT_STREQ(info->display_name, listed.back().c_str());
      // The fixed part of the name is 25 characters long, and stoi stops at the first character
      // that is no digit, so "100.txt" gives 100. The prefix is tested first because stoi throws
      // if no number follows.
      const bool is_dir =
          listed.back().rfind("entry with a longer name ", 0) == 0 && std::stoi(listed.back().substr(25)) % 100 == 0;
      if ((info->type == MORVEK_VFS_FILE_TYPE_DIRECTORY) != is_dir) ++wrong_type;
    }
    morvek_vfs_info_list_free(infos);
    EXPECT_EQ(wrong_type, 0);
    // Comparing the whole lists finds a missing, repeated or misplaced entry in one step, such as
    // parts joined in the wrong order.
    EXPECT_EQ(listed, std::vector<std::string>(read_order.rbegin(), read_order.rend()));
  }
}

// A raw index names the entries of a listing in place of the folder: each name becomes an info of
// the type the index gives, and a name without a file behind it fails only the full info.
TEST_F(Info, ListingFollowsARawIndex) {
  write_file(dir / "real.txt", "x");
  ASSERT_EQ(mkdir((dir / "box").c_str(), 0755), 0);
  // A trailing slash marks a folder, and the slash is not part of the name. The index file lies in
  // the folder as well but does not name itself, so it must not be listed.
  write_file(dir / MORVEK_VFS_RAW_INDEX_NAME, "real.txt\nbox/\nphantom.txt\n");
  PathPtr folder = path_of(dir.path());
  for (gboolean fast : {gboolean(TRUE), gboolean(FALSE)}) {
    SCOPED_TRACE(fast ? "fast" : "full");
    GError *error = nullptr;
    GList *infos = _morvek_vfs_io_local_listdir(folder.get(), &error, fast);
    ASSERT_EQ(error, nullptr);
    std::vector<std::string> listed;
    for (GList *lp = infos; lp != nullptr; lp = lp->next) {
      auto *info = static_cast<MorvekVfsInfo *>(lp->data);
      listed.push_back(info->display_name);
      // The phantom has to be typed as a regular file too, although there is nothing on disk to
      // confirm it.
      EXPECT_EQ(info->type,
                unsigned(listed.back() == "box" ? MORVEK_VFS_FILE_TYPE_DIRECTORY : MORVEK_VFS_FILE_TYPE_REGULAR));
    }
    morvek_vfs_info_list_free(infos);
    // The order is the reverse of the lines in the index. In the full listing the phantom is left
    // out because it cannot be examined, and the listing as a whole still succeeds without an
    // error.
    const std::vector<std::string> expected =
        fast ? std::vector<std::string>{"phantom.txt", "box", "real.txt"} : std::vector<std::string>{"box", "real.txt"};
    EXPECT_EQ(listed, expected);
  }
}

}  // namespace
