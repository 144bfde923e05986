/*
 * Checks the MIME info record: its name and the parts cut from it, hash, equality, reference
 * counting, and the comment and icon name that it looks up once and then caches. Comments are
 * tested by two routes, through a record that searches the user's compiled MIME data, and by
 * handing XML straight to the parser. Icon names are resolved against small themes written to a
 * temporary folder. Because of the caches, a test must set the locale or theme before the first
 * lookup and use a fresh record for a fresh answer. The locale belongs to the whole process, so
 * the test that switches language sets it back to "C".
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/test-env.h"
#include "vfs/mime-info.h"

using morvek::test::TempDir;

namespace {

// Gives back one reference instead of deleting, so a record lives on while others hold it. An
// InfoPtr must therefore own exactly one reference, and extra ones taken in a test need their own
// release.
struct InfoDeleter {
  void operator()(MorvekVfsMimeInfo *info) const { morvek_vfs_mime_info_unref(info); }
};
using InfoPtr = std::unique_ptr<MorvekVfsMimeInfo, InfoDeleter>;
// The length -1 stands for a NUL-terminated name; a positive length takes that many bytes.
InfoPtr info(const char *name) { return InfoPtr(morvek_vfs_mime_info_new(name, -1)); }

// Takes ownership of a returned string and frees it. Null becomes "(null)", so a lookup that fails
// cannot pass for one that returns an empty string.
std::string take(gchar *s) {
  std::string out = s ? s : "(null)";
  g_free(s);
  return out;
}

// Collects critical messages of the library's log domain.
class VfsLog {
 public:
  // Registers this object's address as the handler's data, so the object has to stay in place,
  // uncopied, until the destructor removes the handler. Lower log levels are not collected.
  VfsLog() {
    id_ = g_log_set_handler(
        "morvek-vfs", GLogLevelFlags(G_LOG_LEVEL_CRITICAL),
        [](const gchar *, GLogLevelFlags, const gchar *message, gpointer self) {
          static_cast<VfsLog *>(self)->text += std::string(message) + "\n";
        },
        this);
  }
  ~VfsLog() { g_log_remove_handler("morvek-vfs", id_); }
  std::string text;

 private:
  guint id_;
};

TEST(MimeInfo, NamesHashAndIdentity) {
  // The name is split at its first slash, so "application/vnd.a/b" has the subtype "vnd.a/b".
  // Without a slash, both parts are the whole name.
  struct Case {
    const char *name, *media, *subtype;
  } cases[] = {
      {"text/plain", "text", "plain"},
      {"application/vnd.a/b", "application", "vnd.a/b"},
      {"noslash", "noslash", "noslash"},
      {"", "", ""},
  };
  for (const Case &c : cases) {
    InfoPtr i = info(c.name);
    EXPECT_STREQ(morvek_vfs_mime_info_get_name(i.get()), c.name);
    EXPECT_EQ(take(morvek_vfs_mime_info_get_media(i.get())), c.media);
    EXPECT_EQ(take(morvek_vfs_mime_info_get_subtype(i.get())), c.subtype);
    guint h = 0;
    // Recomputes the hash on its own: the first character, then times 31 plus the next one. "te"
    // gives 116 * 31 + 101 = 3697. Long names wrap around in the unsigned type, and the empty name
    // stays 0.
    for (const char *p = c.name; *p; p++) h = p == c.name ? guint(*p) : h * 31 + guint(*p);
    EXPECT_EQ(morvek_vfs_mime_info_hash(i.get()), h) << c.name;
  }

  // The first 10 bytes are "text/plain", so the rest must not get into the record. It is a
  // separate record from the one made next, which makes the equality check below one of names, not
  // of pointers.
  InfoPtr part(morvek_vfs_mime_info_new("text/plainXYZ", 10));
  EXPECT_STREQ(morvek_vfs_mime_info_get_name(part.get()), "text/plain");
  InfoPtr a = info("text/plain"), b = info("text/html");
  EXPECT_TRUE(morvek_vfs_mime_info_equal(a.get(), part.get()));
  EXPECT_FALSE(morvek_vfs_mime_info_equal(a.get(), b.get()));

  // The boxed type's copy takes a reference to the same record.
  gpointer copy = g_boxed_copy(MORVEK_VFS_TYPE_MIME_INFO, a.get());
  EXPECT_EQ(copy, a.get());
  g_boxed_free(MORVEK_VFS_TYPE_MIME_INFO, copy);
  // The list gets references of its own, because freeing it releases one per entry; a and b keep
  // theirs.
  GList *list = g_list_append(nullptr, morvek_vfs_mime_info_ref(a.get()));
  list = g_list_append(list, morvek_vfs_mime_info_ref(b.get()));
  morvek_vfs_mime_info_list_free(list);
  EXPECT_STREQ(morvek_vfs_mime_info_get_name(a.get()), "text/plain");  // still alive: ASan would tell
}

/* --------------------------------------------------------------------------------- comments --- */

// Compiles the test package into the user's data folder, where the comment lookup searches.
void install_fixture_mime() {
  std::string mime = std::string(g_get_user_data_dir()) + "/mime";
  g_mkdir_with_parents((mime + "/packages").c_str(), 0755);
  morvek::test::write_file(
      mime + "/packages/morvek-test.xml",
      morvek::test::read_file(std::string(morvek::test::fixtures()) + "/mime/packages/morvek-test.xml"));
  // The tool reads the XML under packages and writes the compiled type files next to that folder,
  // so the package must be in place before it runs.
  auto r = morvek::test::run_command({"update-mime-database", mime});
  // A failure returns from this helper alone; the calling test carries on and then fails in its
  // own checks.
  ASSERT_EQ(r.status, 0) << r.err;
}

// The parameter is a locale and the comment expected under it.
class MimeInfoComment : public ::testing::TestWithParam<std::pair<const char *, const char *>> {};

TEST_P(MimeInfoComment, IsLocalisedFromTheTypeFile) {
  install_fixture_mime();
  auto [locale, expected] = GetParam();
  // The locale has to be set before the first comment lookup, since the record keeps the text it
  // finds. A locale that is not installed fails the test.
  ASSERT_NE(setlocale(LC_ALL, locale), nullptr) << locale;
  InfoPtr i = info("text/x-morvek-source");
  const gchar *comment = morvek_vfs_mime_info_get_comment(i.get());
  EXPECT_STREQ(comment, expected);
  EXPECT_EQ(morvek_vfs_mime_info_get_comment(i.get()), comment);  // cached
  setlocale(LC_ALL, "C");
}

INSTANTIATE_TEST_SUITE_P(Locales, MimeInfoComment,
                         ::testing::Values(std::pair{"C", "Morvek source"},
                                           std::pair{"de_DE.UTF-8", "Morvek-Quelltext"},
                                           std::pair{"fr_FR.UTF-8", "Source Morvek"}));

TEST(MimeInfo, CommentWithoutTypeFile) {
  setlocale(LC_ALL, "C");
  InfoPtr ext = info("application/x-extension-foo");
  // The ending after "x-extension-" is turned into the description, with no type file involved.
  EXPECT_STREQ(morvek_vfs_mime_info_get_comment(ext.get()), "foo document");
  InfoPtr plain = info("application/x-morvek-nothing");
  // No copy: the record's own name serves, and is not freed twice.
  EXPECT_EQ(morvek_vfs_mime_info_get_comment(plain.get()), morvek_vfs_mime_info_get_name(plain.get()));
}

TEST(MimeInfo, CommentIsPublishedOnceAcrossThreads) {
  install_fixture_mime();
  InfoPtr i = info("text/x-morvek-source");
  std::vector<const gchar *> seen(8);
  std::vector<std::thread> threads;
  // The vector has its full size beforehand, so the elements do not move while threads write to
  // them. Capturing slot by reference binds to the element itself, so it stays valid after the
  // loop step ends.
  for (auto &slot : seen) threads.emplace_back([&] { slot = morvek_vfs_mime_info_get_comment(i.get()); });
  for (auto &t : threads) t.join();
  // Equal pointers, not just equal text: whichever thread finishes first, the callers must share
  // one string.
  for (const gchar *c : seen) EXPECT_EQ(c, seen[0]);
  EXPECT_STREQ(seen[0], "Morvek source");
}

TEST(MimeInfo, CommentChoice) {
  // A longer language match beats a shorter one wherever it stands: under "de_DE.UTF-8", "de_DE"
  // wins over the "de" before and after it. Ties differ by kind: of two "fr" comments the first
  // stays, while of two untagged ones under "C" the last wins. Text counts only directly inside a
  // comment that is itself directly inside the root, hence "AC".
  struct Case {
    const char *what, *locale, *xml, *comment;
  } cases[] = {
      {"exact match after the plain one", "de_DE.UTF-8",
       "<mime-type><comment>Plain</comment><comment xml:lang=\"de_DE.UTF-8\">Genau</comment></mime-type>", "Genau"},
      {"exact match before the plain one", "de_DE.UTF-8",
       "<mime-type><comment xml:lang=\"de_DE.UTF-8\">Genau</comment><comment>Plain</comment></mime-type>", "Genau"},
      {"better prefix wins", "de_DE.UTF-8",
       "<mime-type><comment xml:lang=\"de\">Sprache</comment><comment "
       "xml:lang=\"de_DE\">Land</comment><comment xml:lang=\"de\">Wieder</comment></mime-type>",
       "Land"},
      {"first of equal score", "fr_FR.UTF-8",
       "<mime-type><comment xml:lang=\"fr\">Un</comment><comment xml:lang=\"fr\">Deux</comment></mime-type>", "Un"},
      {"other languages ignored", "C",
       "<mime-type><comment>One</comment><comment xml:lang=\"de\">Eins</comment><comment>Two</comment></mime-type>",
       "Two"},
      {"markup inside a comment is left out", "C",
       "<mime-type><glob pattern=\"*.x\"><comment>No</comment></glob><comment>A<b>B</b>C</comment></mime-type>", "AC"},
      {"no comment", "C", "<mime-type><glob pattern=\"*.x\"/></mime-type>", ""},
  };
  for (const Case &c : cases) {
    GError *error = nullptr;
    EXPECT_EQ(take(_morvek_vfs_mime_parser_parse_comment_text(c.xml, strlen(c.xml), c.locale, &error)), c.comment)
        << c.what;
    EXPECT_EQ(error, nullptr) << c.what;
    g_clear_error(&error);
  }

  GError *error = nullptr;
  const char *wrong_root = "<mime-info><comment>x</comment></mime-info>";
  EXPECT_EQ(_morvek_vfs_mime_parser_parse_comment_text(wrong_root, strlen(wrong_root), "C", &error), nullptr);
  // Fatal, because the lines below read through the pointer.
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, G_MARKUP_ERROR, G_MARKUP_ERROR_UNKNOWN_ELEMENT));
  EXPECT_STREQ(error->message, "Unknown element <mime-info>");
  // Frees the error and resets the pointer to null, which GLib requires before it is passed to
  // another call.
  g_clear_error(&error);
  const char *broken = "<mime-type><comment>x</mime-type>";
  EXPECT_EQ(_morvek_vfs_mime_parser_parse_comment_text(broken, strlen(broken), "C", &error), nullptr);
  EXPECT_NE(error, nullptr);
  g_clear_error(&error);
  EXPECT_EQ(_morvek_vfs_mime_parser_parse_comment("/nonexistent/x.xml", &error), nullptr);
  EXPECT_NE(error, nullptr);
  g_clear_error(&error);
  // The markup parser reports success together with an error for a NUL byte in CDATA: that is a
  // failure, also for a caller that does not ask for the error, and no comment from such a file.
  const std::string nul("<mime-type><comment><![CDATA[a\0b]]></comment></mime-type>", 57);
  // The 57 bytes counted out above include the NUL: 11 + 9 + 9 + 3 + 3 + 10 + 12. Without an
  // explicit length the string would end at the NUL and be merely truncated XML, which fails for
  // another reason.
  EXPECT_EQ(_morvek_vfs_mime_parser_parse_comment_text(nul.data(), nul.size(), "C", &error), nullptr);
  EXPECT_NE(error, nullptr);
  g_clear_error(&error);
  EXPECT_EQ(_morvek_vfs_mime_parser_parse_comment_text(nul.data(), nul.size(), "C", nullptr), nullptr);
  TempDir dir;
  morvek::test::write_file(dir / "nul.xml", nul);
  EXPECT_EQ(_morvek_vfs_mime_parser_parse_comment((dir / "nul.xml").c_str(), nullptr), nullptr);
}

/* ------------------------------------------------------------------------------- icon names --- */

// An icon theme that holds exactly the given icon names (besides the toolkit's built-in icons, such
// as "text-x-generic", which every theme reports).
class IconTheme {
 public:
  explicit IconTheme(std::initializer_list<const char *> icons) {
    std::string root = dir_ / "morvek-test";
    g_mkdir_with_parents((root + "/48x48/mimetypes").c_str(), 0755);
    // GTK looks for icons just in the folders that index.theme lists, so this path must match the
    // one the files are written to.
    morvek::test::write_file(root + "/index.theme",
                             "[Icon Theme]\nName=morvek-test\nDirectories=48x48/mimetypes\n\n"
                             "[48x48/mimetypes]\nSize=48\nContext=MimeTypes\nType=Fixed\n");
    // One byte is no valid image, but a lookup by name goes by the file name and does not load the
    // picture.
    for (const char *icon : icons) morvek::test::write_file(root + "/48x48/mimetypes/" + icon + ".png", "x");
    theme_ = gtk_icon_theme_new();
    const gchar *path[] = {dir_.path().c_str()};
    // Replaces the default search path, so icons installed on the machine cannot change the
    // results.
    gtk_icon_theme_set_search_path(theme_, path, 1);
    gtk_icon_theme_set_custom_theme(theme_, "morvek-test");
  }
  ~IconTheme() { g_object_unref(theme_); }
  GtkIconTheme *get() const { return theme_; }

 private:
  // Declared before theme_, and destroyed after the destructor body has released the theme that
  // points into this folder.
  TempDir dir_;
  GtkIconTheme *theme_;
};

TEST(MimeInfo, IconNameCandidates) {
  // The rows fix the order of candidates: the specific name, then the generic one for the media
  // type, then "gnome-fs-regular", and last "gnome-mime-application-octet-stream", which is
  // returned even if the theme lacks it. Inode types skip "gnome-fs-regular", as the second row
  // shows.
  struct Case {
    std::initializer_list<const char *> icons;
    const char *type, *icon;
  } cases[] = {
      {{"gnome-fs-directory"}, "inode/directory", "gnome-fs-directory"},
      {{"gnome-fs-regular"}, "inode/directory", "gnome-mime-application-octet-stream"},
      {{"gnome-fs-directory"}, "inode/symlink", "gnome-mime-application-octet-stream"},
      {{"gnome-fs-fifo", "gnome-fs-socket"}, "inode/socket", "gnome-fs-socket"},
      {{"image-png", "image-x-generic"}, "image/png", "image-png"},
      {{"video-x-generic"}, "video/mp4", "video-x-generic"},
      {{"model-x-generic"}, "model/x-foo", "model-x-generic"},
      {{"gnome-mime-message-x-foo", "gnome-mime-message"}, "message/x-foo", "gnome-mime-message-x-foo"},
      {{"gnome-mime-message", "gnome-fs-regular"}, "message/x-foo", "gnome-mime-message"},
      {{"gnome-fs-regular"}, "video/mp4", "gnome-fs-regular"},
      {{}, "video/mp4", "gnome-mime-application-octet-stream"},
  };
  for (const Case &c : cases) {
    IconTheme theme(c.icons);
    InfoPtr i = info(c.type);
    EXPECT_STREQ(morvek_vfs_mime_info_lookup_icon_name(i.get(), theme.get()), c.icon) << c.type;
  }
}

TEST(MimeInfo, IconNameIsCachedUntilInvalidated) {
  IconTheme generic({"video-x-generic"}), specific({"video-mp4"});
  InfoPtr a = info("video/mp4"), b = info("video/mp4");
  const gchar *name = morvek_vfs_mime_info_lookup_icon_name(a.get(), generic.get());
  // The shared generic name is one string for all records, never a copy.
  EXPECT_EQ(morvek_vfs_mime_info_lookup_icon_name(b.get(), generic.get()), name);
  // The cached name is returned even though another theme is passed and that theme has a better
  // icon; the cache does not record which theme it came from.
  EXPECT_STREQ(morvek_vfs_mime_info_lookup_icon_name(a.get(), specific.get()), "video-x-generic");
  _morvek_vfs_mime_info_invalidate_icon_name(a.get());
  EXPECT_STREQ(morvek_vfs_mime_info_lookup_icon_name(a.get(), specific.get()), "video-mp4");
  _morvek_vfs_mime_info_invalidate_icon_name(a.get());  // frees the copy
  _morvek_vfs_mime_info_invalidate_icon_name(a.get());  // nothing left to free
  // b drops its last reference with a fixed name cached: only the record is freed (ASan checks).
}

TEST(MimeInfo, IconNameChecksItsArguments) {
  VfsLog log;
  IconTheme theme({});
  EXPECT_EQ(morvek_vfs_mime_info_lookup_icon_name(nullptr, theme.get()), nullptr);
  InfoPtr i = info("text/plain");
  // A real object of the wrong type, since the type check has to read the instance's class. Null
  // would not test that path.
  GObject *not_a_theme = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  EXPECT_EQ(morvek_vfs_mime_info_lookup_icon_name(i.get(), reinterpret_cast<GtkIconTheme *>(not_a_theme)), nullptr);
  g_object_unref(not_a_theme);
  // Both failed calls add to the same text, so each message is searched for and not compared as a
  // whole.
  EXPECT_NE(log.text.find("morvek_vfs_mime_info_lookup_icon_name: assertion 'info != NULL' failed"), std::string::npos)
      << log.text;
  EXPECT_NE(log.text.find("assertion 'GTK_IS_ICON_THEME (icon_theme)' failed"), std::string::npos) << log.text;
}

}  // namespace
