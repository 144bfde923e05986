#include "vfs/desktop-file.h"
#include "vfs/errors.h"
#include "vfs/type-helpers.h"
#include "vfs/uri-unescape.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "util/ref-ptr.h"
#include "tests/common/test-env.h"
#include "vfs/path.h"

namespace {

using morvek::GCharPtr;
using morvek::GErrorPtr;

struct UnescapeCase {
  const char *in;
  const char *illegal;
  bool refuse_ascii;
  const char *out;  // nullptr: fails
};

TEST(VfsPrivate, UnescapeUri) {
  const UnescapeCase cases[] = {
      {"plain", nullptr, false, "plain"},     {"%41", nullptr, false, "A"},
      {"a%20b%2fc", nullptr, false, "a b/c"}, {"%2F", "/", false, nullptr},
      {"%2f", "/", false, nullptr},           {"%4", nullptr, false, nullptr},
      {"%", nullptr, false, nullptr},         {"x%g1", nullptr, false, nullptr},
      {"%00", nullptr, false, nullptr},       {"%41", nullptr, true, nullptr},
      {"%7F", nullptr, true, nullptr},        {"%1F%80%FF", nullptr, true, "\x1f\x80\xff"},
      {"%23%3F", "/", false, "#?"},           {"", nullptr, false, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    GError *error = nullptr;
    GCharPtr out(_morvek_vfs_unescape_uri(c.in, c.illegal, c.refuse_ascii, &error));
    GErrorPtr owned(error);
    if (c.out == nullptr) {
      EXPECT_EQ(out, nullptr);
      ASSERT_TRUE(g_error_matches(error, G_CONVERT_ERROR, G_CONVERT_ERROR_BAD_URI));
      EXPECT_STREQ(error->message, "Invalidly escaped characters");
    } else {
      EXPECT_STREQ(out.get(), c.out);
      EXPECT_EQ(error, nullptr);
    }
  }
}

TEST(VfsPrivate, ErrorsFromErrno) {
  GError *error = nullptr;
  _morvek_vfs_set_g_error_from_errno(&error, ENOENT);
  ASSERT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT));
  EXPECT_STREQ(error->message, g_strerror(ENOENT));
  g_clear_error(&error);

  errno = ENOSPC;
  _morvek_vfs_set_g_error_from_current_errno(&error);
  ASSERT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOSPC));
  EXPECT_STREQ(error->message, g_strerror(ENOSPC));
  g_clear_error(&error);

  _morvek_vfs_set_g_error_from_errno_format(&error, EEXIST, "Failed to create \"%s\"", "x");
  ASSERT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_EXIST));
  EXPECT_EQ(std::string(error->message), std::string("Failed to create \"x\": ") + g_strerror(EEXIST));
  g_clear_error(&error);

  _morvek_vfs_set_g_error_from_errno_format(nullptr, EEXIST, "ignored %d", 1);  // no error wanted

  _morvek_vfs_set_g_error_not_supported(&error);
  ASSERT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOSYS));
  EXPECT_STREQ(error->message, "Operation not supported");
  g_clear_error(&error);
}

TEST(VfsPrivate, CheckOnlyLocal) {
  _morvek_vfs_path_init();
  GList *list = nullptr;
  MorvekVfsPath *local = morvek_vfs_path_new("/a", nullptr);
  MorvekVfsPath *trashed = morvek_vfs_path_new("trash:///b", nullptr);
  list = g_list_prepend(list, local);
  EXPECT_TRUE(_morvek_vfs_check_only_local(list, nullptr));
  EXPECT_TRUE(_morvek_vfs_check_only_local(nullptr, nullptr));
  list = g_list_append(list, trashed);
  GError *error = nullptr;
  EXPECT_FALSE(_morvek_vfs_check_only_local(list, &error));
  EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOSYS));
  g_clear_error(&error);
  morvek_vfs_path_list_free(list);
  _morvek_vfs_path_shutdown();
}

// The values are released last first, so that a later value may borrow from an earlier one.
TEST(VfsPrivate, ValueArrayFreeUnsetsLastFirst) {
  std::vector<int> order;
  GValue *values = g_new0(GValue, 3);
  for (int i = 0; i < 3; ++i) {
    g_value_init(&values[i], G_TYPE_OBJECT);
    GObject *object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    auto *record = new std::pair<std::vector<int> *, int>(&order, i);
    g_object_weak_ref(
        object,
        [](gpointer data, GObject *) {
          auto *r = static_cast<std::pair<std::vector<int> *, int> *>(data);
          r->first->push_back(r->second);
          delete r;
        },
        record);
    g_value_take_object(&values[i], object);
  }
  _morvek_vfs_g_value_array_free(values, 3);
  EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));
}

struct Dummy {
  GObject parent;
};
struct DummyClass {
  GObjectClass parent;
};

TEST(VfsPrivate, RegisterSimpleType) {
  const GType type = _morvek_vfs_g_type_register_simple(G_TYPE_OBJECT, "MorvekVfsTestDummy", sizeof(DummyClass),
                                                        nullptr, sizeof(Dummy), nullptr, G_TYPE_FLAG_ABSTRACT);
  ASSERT_NE(type, G_TYPE_INVALID);
  EXPECT_STREQ(g_type_name(type), "MorvekVfsTestDummy");
  EXPECT_TRUE(G_TYPE_IS_ABSTRACT(type));
  EXPECT_EQ(g_type_parent(type), G_TYPE_OBJECT);
  GTypeQuery query;
  g_type_query(type, &query);
  EXPECT_EQ(query.class_size, sizeof(DummyClass));
  EXPECT_EQ(query.instance_size, sizeof(Dummy));
}

class DesktopFile : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LANGUAGE", "de_DE:fr", 1);
    setenv("LANG", "C", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
  }
  bool set(const std::string &key, const std::string &value, GError **error) {
    return _morvek_vfs_desktop_file_set_value(file_.c_str(), key.c_str(), value.c_str(), error);
  }
  morvek::test::TempDir dir_;
  std::string file_ = dir_ / "app.desktop";
};

// A localised name for one of the user's languages is what the user sees, so that one changes;
// every other line, comments and translations included, stays.
TEST_F(DesktopFile, RewritesTheLocalisedKeyAndKeepsTheEntrysMode) {
  morvek::test::write_file(file_,
                           "# a comment\n[Desktop Entry]\nType=Application\nName=Plain\nName[fr]=Français\n"
                           "Name[it]=Italiano\nIcon=old\nExec=true\n");
  ASSERT_EQ(chmod(file_.c_str(), 0751), 0);
  // Written through a symbolic link, the launcher behind it changes and the link stays a link.
  const std::string link = dir_ / "link.desktop";
  ASSERT_EQ(symlink(file_.c_str(), link.c_str()), 0);

  GError *error = nullptr;
  ASSERT_TRUE(_morvek_vfs_desktop_file_set_value(link.c_str(), "Name", "Neu\nZeile", &error)) << error->message;
  ASSERT_TRUE(set("Icon", "new-icon", &error)) << error->message;
  const std::string text = morvek::test::read_file(file_);
  EXPECT_NE(text.find("# a comment"), std::string::npos) << text;
  EXPECT_NE(text.find("Name=Plain\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Name[fr]=Neu\\nZeile\n"), std::string::npos) << text;  // escaped, one line
  EXPECT_NE(text.find("Name[it]=Italiano\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Icon=new-icon\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Icon=old"), std::string::npos) << text;

  struct stat after {};
  ASSERT_EQ(stat(file_.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0751u);
  ASSERT_EQ(lstat(link.c_str(), &after), 0);
  EXPECT_TRUE(S_ISLNK(after.st_mode));
  // Nothing is left of the temporary file.
  EXPECT_EQ(morvek::test::run_command({"sh", "-c", "ls -A \"$0\" | wc -l", dir_.path()}).out, "2\n");

  const auto check = morvek::test::run_command({"desktop-file-validate", file_});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// A launcher that is not simply the user's own file (another owner, a folder the user may not
// write, a second hard link) is rewritten in place: the owner, the links and the mode stay, and
// the change is made rather than refused.
TEST_F(DesktopFile, OtherPeoplesAndLinkedEntriesAreRewrittenInPlace) {
  const std::string text = "[Desktop Entry]\nType=Application\nName=Old\nExec=true\n";
  auto inode_of = [](const std::string &path) {
    struct stat sb {};
    EXPECT_EQ(stat(path.c_str(), &sb), 0) << path;
    return sb;
  };

  // Hard links keep sharing the new text.
  morvek::test::write_file(file_, text);
  const std::string second = dir_ / "second.desktop";
  ASSERT_EQ(link(file_.c_str(), second.c_str()), 0);
  const ino_t inode = inode_of(file_).st_ino;
  GError *error = nullptr;
  ASSERT_TRUE(set("Name", "Linked", &error)) << error->message;
  EXPECT_EQ(inode_of(file_).st_ino, inode);
  EXPECT_NE(morvek::test::read_file(second).find("Name=Linked\n"), std::string::npos);
  unlink(second.c_str());

  // Another user's writable launcher, in a folder that user may write: it stays theirs. (The
  // unprivileged part runs in a child that repeats the steps before it.)
  morvek::test::write_file(file_, text);
  ASSERT_EQ(chmod(file_.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  EXPECT_TRUE(morvek::test::run_as_nobody([&] {
    GError *e = nullptr;
    EXPECT_TRUE(set("Name", "Theirs", &e)) << (e ? e->message : "");
    g_clear_error(&e);
    EXPECT_EQ(inode_of(file_).st_uid, 0u);
    EXPECT_EQ(inode_of(file_).st_mode & 07777, 0666u);
    EXPECT_NE(morvek::test::read_file(file_).find("Name=Theirs\n"), std::string::npos);
  }));

  // A writable launcher in a folder the user may not write.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  EXPECT_TRUE(morvek::test::run_as_nobody([&] {
    GError *e = nullptr;
    EXPECT_TRUE(set("Name", "Shared \u00e9", &e)) << (e ? e->message : "");
    g_clear_error(&e);
    EXPECT_NE(morvek::test::read_file(file_).find("Name=Shared \u00e9\n"), std::string::npos);
    EXPECT_EQ(inode_of(file_).st_mode & 07777, 0666u);
  }));
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);

  // A shorter text leaves nothing of the longer one behind.
  ASSERT_TRUE(set("Name", "S", &error)) << error->message;
  morvek::test::write_file(second, text);
  ASSERT_EQ(link(file_.c_str(), (dir_ / "third.desktop").c_str()), 0);
  ASSERT_TRUE(set("Exec", "x", &error)) << error->message;
  EXPECT_EQ(morvek::test::read_file(file_), "[Desktop Entry]\nType=Application\nName=S\nExec=x\n");
  unlink(second.c_str());
  unlink((dir_ / "third.desktop").c_str());
}

TEST_F(DesktopFile, Failures) {
  GError *error = nullptr;
  morvek::test::write_file(file_, "[Other Group]\nName=x\n");
  EXPECT_FALSE(set("Name", "y", &error));
  ASSERT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_INVAL));
  EXPECT_STREQ(error->message, "Invalid desktop file");
  g_clear_error(&error);
  EXPECT_EQ(morvek::test::read_file(file_), "[Other Group]\nName=x\n");

  EXPECT_FALSE(_morvek_vfs_desktop_file_set_value((dir_ / "missing.desktop").c_str(), "Name", "y", &error));
  EXPECT_NE(error, nullptr);
  g_clear_error(&error);

  // Readable but not writable: the system's error comes back with its file-error code.
  morvek::test::write_file(file_, "[Desktop Entry]\nName=x\n");
  chmod(file_.c_str(), 0444);
  EXPECT_TRUE(morvek::test::run_as_nobody([&] {
    GError *e = nullptr;
    EXPECT_FALSE(set("Name", "y", &e));
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(g_error_matches(e, G_FILE_ERROR, G_FILE_ERROR_ACCES)) << e->message;
    EXPECT_STREQ(e->message, g_strerror(EACCES));
    g_error_free(e);
  }));
  EXPECT_EQ(morvek::test::read_file(file_), "[Desktop Entry]\nName=x\n");
}

// Any file named *.desktop is read when shown or opened in the properties, so neither a FIFO (the
// reader would wait for a writer forever) nor a sparse file of gigabytes may be read; an entry
// that is whole is read as before.
TEST_F(DesktopFile, WhatIsNoLauncherIsRefusedUnread) {
  const std::string fifo = dir_ / "fifo.desktop", huge = dir_ / "huge.desktop";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  morvek::test::write_file(huge, "[Desktop Entry]\nName=huge\n");
  ASSERT_EQ(truncate(huge.c_str(), off_t(8) << 30), 0);
  const struct {
    std::string file;
    GFileError code;
  } cases[] = {{fifo, G_FILE_ERROR_INVAL}, {huge, G_FILE_ERROR_FAILED}, {dir_.path(), G_FILE_ERROR_ISDIR}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    const gint64 start = g_get_monotonic_time();
    GError *error = nullptr;
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> key_file(g_key_file_new(), g_key_file_free);
    EXPECT_FALSE(_morvek_vfs_desktop_file_load(key_file.get(), c.file.c_str(), G_KEY_FILE_NONE, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, c.code)) << error->message;
    g_clear_error(&error);
    EXPECT_FALSE(_morvek_vfs_desktop_file_set_value(c.file.c_str(), "Name", "y", &error));
    EXPECT_NE(error, nullptr);
    g_clear_error(&error);
    EXPECT_LT(g_get_monotonic_time() - start, 2 * G_USEC_PER_SEC);
  }
  struct stat st;
  ASSERT_EQ(stat(huge.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, off_t(8) << 30);

  GError *error = nullptr;
  morvek::test::write_file(file_, "[Desktop Entry]\nName=app\n");
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> key_file(g_key_file_new(), g_key_file_free);
  ASSERT_TRUE(_morvek_vfs_desktop_file_load(key_file.get(), file_.c_str(), G_KEY_FILE_NONE, &error));
  morvek::GCharPtr name(g_key_file_get_string(key_file.get(), "Desktop Entry", "Name", nullptr));
  EXPECT_STREQ(name.get(), "app");
}

}  // namespace
