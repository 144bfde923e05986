/*
 * Tests the MIME database on generated data folders and on the system's own, and checks many
 * answers against gio. The first part types names, files and raw data; the second, built on the
 * Applications fixture, finds, orders, sets, adds and removes the applications of a type. The
 * default database is shared within a process and reads its folders from the environment, so each
 * test sets XDG_DATA_DIRS and initialises the path code before its first call of database().
 * Lookups return references, and the small helpers turn them into strings and release them, so the
 * tests compare plain values.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "util/ref-ptr.h"
#include "tests/common/test-env.h"
#include "tests/vfs/mime-samples.h"
#include "vfs/mime-database.h"
#include "vfs/path.h"

using morvek::RefPtr;
using morvek::test::read_file;
using morvek::test::TempDir;
using morvek::test::write_file;

namespace {

std::string user_data() { return morvek::test::home() + "/.local/share"; }

// A data folder whose "mime" folder update-mime-database made from the shared test package. The
// search list is fixed before anything reads it (each test is a process of its own).
class FixtureData {
 public:
  explicit FixtureData(bool with_system = false) {
    // Comes before any database call. The folder "applications" is made here as well, so that
    // fixtures can put entries into it before the database looks at it.
    _morvek_vfs_path_init();
    std::string packages = dir_ / "mime/packages";
    g_mkdir_with_parents(packages.c_str(), 0755);
    write_file(packages + "/morvek-test.xml",
               read_file(std::string(morvek::test::fixtures()) + "/mime/packages/morvek-test.xml"));
    // The database reads the files this tool generates and not the package itself. A failure here
    // would make later checks fail for no visible reason, hence the tool's error text in the
    // message.
    auto r = morvek::test::run_command({"update-mime-database", dir_ / "mime"});
    EXPECT_EQ(r.status, 0) << r.err;
    g_mkdir_with_parents((dir_ / "applications").c_str(), 0755);
    dirs_ = with_system ? dir_.path() + ":/usr/share" : dir_.path();
    g_setenv("XDG_DATA_DIRS", dirs_.c_str(), TRUE);
  }
  std::string path() const { return dir_.path(); }
  std::string operator/(const std::string &name) const { return dir_ / name; }
  // The environment under which gio sees the same folders.
  std::vector<std::string> env() const { return {"XDG_DATA_DIRS=" + dirs_, "XDG_DATA_HOME=" + user_data()}; }

 private:
  // The folder is removed together with this object, so the fixture must outlive every lookup made
  // on it.
  TempDir dir_;
  std::string dirs_;
};

// Gives back the reference from get_default, also when a failed ASSERT leaves the test early.
struct DatabaseDeleter {
  void operator()(MorvekVfsMimeDatabase *db) const { g_object_unref(db); }
};
using Database = std::unique_ptr<MorvekVfsMimeDatabase, DatabaseDeleter>;
Database database() { return Database(morvek_vfs_mime_database_get_default()); }

// Uses up the caller's reference. The name is copied first, because it belongs to the record and
// may go with it. Null becomes "(null)", so a failed lookup shows in the comparison and does not
// crash.
std::string take_name(MorvekVfsMimeInfo *info) {
  std::string name = info ? morvek_vfs_mime_info_get_name(info) : "(null)";
  if (info) morvek_vfs_mime_info_unref(info);
  return name;
}

// Looks at the name alone; no file of that name has to exist.
std::string by_name(MorvekVfsMimeDatabase *db, const std::string &name) {
  return take_name(morvek_vfs_mime_database_get_info_for_name(db, name.c_str()));
}
// With `fast` set the type comes from the name alone; otherwise the file's attribute and content
// are consulted too.
std::string by_file(MorvekVfsMimeDatabase *db, const std::string &path, bool fast = false) {
  return take_name(morvek_vfs_mime_database_get_info_for_file_po(db, path.c_str(), nullptr, fast));
}

// Cuts the value out of gio's output: the line "standard::content-type: text/plain" gives
// "text/plain". When the key is absent the result carries gio's error text, so the failed
// comparison explains itself.
std::string gio_type(const std::string &path, const std::vector<std::string> &env) {
  auto r = morvek::test::run_command({"gio", "info", "-a", "standard::content-type", path}, env);
  const std::string key = "standard::content-type: ";
  size_t at = r.out.find(key);
  if (at == std::string::npos) return "(gio: " + r.err + ")";
  size_t end = r.out.find('\n', at);
  return r.out.substr(at + key.size(), end - at - key.size());
}

// Copies the names before it frees the list together with the references in it; the caller must
// not use `list` afterwards.
std::vector<std::string> names_of(GList *list) {
  std::vector<std::string> out;
  for (GList *l = list; l; l = l->next)
    out.push_back(morvek_vfs_mime_info_get_name(static_cast<MorvekVfsMimeInfo *>(l->data)));
  morvek_vfs_mime_info_list_free(list);
  return out;
}

// Consumes `list` as names_of does, here with one g_object_unref for each application.
std::vector<std::string> ids_of(GList *list) {
  std::vector<std::string> out;
  for (GList *l = list; l; l = l->next)
    out.push_back(morvek_vfs_mime_application_get_desktop_id(MORVEK_VFS_MIME_APPLICATION(l->data)));
  g_list_free_full(list, g_object_unref);
  return out;
}

// `extra` lands after MimeType but still in the main group, so it can add keys such as Hidden; it
// has to bring its own line end.
std::string desktop_entry(const std::string &exec, const std::string &types, const std::string &extra = "") {
  return "[Desktop Entry]\nType=Application\nName=App\nExec=" + exec + "\nMimeType=" + types + "\n" + extra;
}

// A type without a default gives "(none)", so the tests can compare a string in each case. The id
// is copied before the application is released.
std::string default_id(MorvekVfsMimeDatabase *db, const char *type) {
  MorvekVfsMimeInfo *info = morvek_vfs_mime_database_get_info(db, type);
  MorvekVfsMimeApplication *app = morvek_vfs_mime_database_get_default_application(db, info);
  morvek_vfs_mime_info_unref(info);
  if (!app) return "(none)";
  std::string id = morvek_vfs_mime_application_get_desktop_id(app);
  g_object_unref(app);
  return id;
}

struct NameCase {
  const char *name;
  const char *type;
  bool gio_agrees;  // false where the fixture's own rules conflict and gio resolves them otherwise
};

TEST(MimeDatabase, TypesNamesByLiteralThenSuffixThenGlob) {
  FixtureData data;
  auto db = database();
  // The rows pit one kind of rule against another: special.mvk fits a literal name and a suffix,
  // morvek-notes.mvk a suffix and a glob. For a.mvk.zz the longer suffix wins over .zz, and
  // LOUD.MVK matches once it is folded to lower case.
  const NameCase cases[] = {
      {"special.mvk", "application/x-morvek-special", true},  // literal beats the suffix rule
      {"notes.mvk", "text/x-morvek-source", true},
      {"morvek-notes.mvk", "text/x-morvek-source", false},  // suffix beats the glob
      {"morvek-notes", "text/x-morvek-log", true},          // glob
      {"a.mvk.zz", "application/x-morvek-packed", true},    // the double suffix in full mode
      {"b.zz", "application/x-morvek-zz", true},
      {"LOUD.MVK", "text/x-morvek-source", true},          // only through the folded pass
      {"unknown.qqq", "application/octet-stream", false},  // gio sniffs the content instead
  };
  TempDir files;
  for (const auto &c : cases) {
    EXPECT_EQ(by_name(db.get(), c.name), c.type) << c.name;
    if (!c.gio_agrees) continue;
    // by_name needs no file, but gio does. The content is plain words, so it gives gio no magic to
    // go by.
    write_file(files / c.name, "some words\n");
    EXPECT_EQ(gio_type(files / c.name, data.env()), c.type) << c.name;
  }
  // The fast file lookup tries the last suffix only, and remembers it.
  EXPECT_EQ(by_file(db.get(), files / "a.mvk.zz", true), "application/x-morvek-zz");
  EXPECT_EQ(by_file(db.get(), files / "c.mvk.zz", true), "application/x-morvek-zz");
  // The suffix remembered by the fast lookups must not answer for the full one, which still finds
  // the double suffix.
  EXPECT_EQ(by_file(db.get(), files / "a.mvk.zz", false), "application/x-morvek-packed");
  EXPECT_EQ(by_file(db.get(), files / "LOUD.MVK", true), "text/x-morvek-source");
}

TEST(MimeDatabase, InternsRecordsAndResolvesAliases) {
  FixtureData data;
  auto db = database();
  MorvekVfsMimeInfo *a = morvek_vfs_mime_database_get_info(db.get(), "text/x-morvek-new");
  MorvekVfsMimeInfo *b = morvek_vfs_mime_database_get_info(db.get(), "text/x-morvek-new");
  MorvekVfsMimeInfo *alias = morvek_vfs_mime_database_get_info(db.get(), "application/x-morvek-old");
  MorvekVfsMimeInfo *source = morvek_vfs_mime_database_get_info_for_name(db.get(), "x.mvk");
  // One record exists per type, so the pointers themselves are compared. An alias leads to the
  // record of the type it stands for, here the one that the .mvk suffix gives.
  EXPECT_EQ(a, b);
  EXPECT_EQ(alias, source);
  // A type name needs exactly one slash; with none or with two the answer is the general binary
  // type and not null.
  EXPECT_EQ(take_name(morvek_vfs_mime_database_get_info(db.get(), "noslash")), "application/octet-stream");
  EXPECT_EQ(take_name(morvek_vfs_mime_database_get_info(db.get(), "a/b/c")), "application/octet-stream");
  // Each lookup added a reference, so a and b are both released although they are the same record.
  for (auto *info : {a, b, alias, source}) morvek_vfs_mime_info_unref(info);
}

// The content is a std::string and not a C string, because some rows hold zero bytes.
struct ContentCase {
  const char *name;
  std::string content;
  mode_t mode;
  const char *attribute;  // nullptr: none
  const char *type;
};

TEST(MimeDatabase, TypesFilesWithoutNameRuleByAttributeAndContent) {
  FixtureData data;
  auto db = database();
  // The length is given because the third byte is zero; without it the string would end after two
  // bytes.
  const std::string binary("\x01\x02\x00\xff\xfe", 5);
  // The suffix .qqq has no rule, so the other sources decide. The attribute beats the magic
  // content and may be an alias, and one that is no type at all gives octet-stream without a look
  // at the words inside. An empty file counts as text. The last three rows hold the same bytes:
  // the executable bit makes a program, otherwise the type is built from the suffix in lower case,
  // or from the whole name if it has no dot.
  const ContentCase cases[] = {
      {"marked.qqq", "MVKA magic says otherwise", 0644, "image/x-morvek-attr", "image/x-morvek-attr"},
      {"aliased.qqq", "words\n", 0644, "application/x-morvek-old", "text/x-morvek-source"},
      {"junk-attr.qqq", "words\n", 0644, "not a type", "application/octet-stream"},
      {"magic.qqq", "MVKA and more", 0644, nullptr, "application/x-morvek-magic"},
      {"notes.qqq", "plain words\n", 0644, nullptr, "text/plain"},
      {"empty.qqq", "", 0644, nullptr, "text/plain"},
      {"tool.qqq", binary, 0755, nullptr, "application/x-executable"},
      {"data.QQQ", binary, 0644, nullptr, "application/x-extension-qqq"},
      {"noext", binary, 0644, nullptr, "application/x-extension-noext"},
  };
  TempDir files;
  for (const auto &c : cases) {
    std::string path = files / c.name;
    write_file(path, c.content);
    // The mode has to be set after writing; it is all that tells the content of tool.qqq from that
    // of data.QQQ.
    chmod(path.c_str(), c.mode);
    if (c.attribute) {
      // The attribute is stored without a terminating zero. The call needs a file system with user
      // attributes, and the test stops here if it fails.
      ASSERT_EQ(setxattr(path.c_str(), "user.mime_type", c.attribute, strlen(c.attribute), 0), 0);
    }
    EXPECT_EQ(by_file(db.get(), path), c.type) << c.name;
  }
  // A file that cannot be read still gets a type from its suffix, folded to lower case.
  EXPECT_EQ(by_file(db.get(), files / "missing.Zip9"), "application/x-extension-zip9");
  // The fast lookup never opens the file.
  EXPECT_EQ(by_file(db.get(), files / "marked.qqq", true), "application/octet-stream");

  MorvekVfsMimeInfo *magic = morvek_vfs_mime_database_get_info_for_data(db.get(), "PRIO", 4);
  EXPECT_EQ(take_name(magic), "application/x-morvek-high");  // priority 60 beats 40
  // Raw data has no name, so the bytes that gave an extension type above end as octet-stream here.
  EXPECT_EQ(take_name(morvek_vfs_mime_database_get_info_for_data(db.get(), binary.data(), binary.size())),
            "application/octet-stream");
}

TEST(MimeDatabase, FifoIsTypedWithoutBlocking) {
  FixtureData data;
  auto db = database();
  TempDir files;
  ASSERT_EQ(mkfifo((files / "pipe").c_str(), 0644), 0);
  // Opening a FIFO for reading waits for a writer, and none ever comes here, so a lookup that
  // opened it would hang the test. The type is built from the name instead.
  EXPECT_EQ(by_file(db.get(), files / "pipe"), "application/x-extension-pipe");
}

TEST(MimeDatabase, TypesRealFilesThroughTheSystemDatabase) {
  g_setenv("XDG_DATA_DIRS", "/usr/share", TRUE);
  _morvek_vfs_path_init();
  auto db = database();
  // The first literal is split after \x7f because the "E" that follows is a hex digit and would be
  // taken into the escape. The lengths are passed for the sake of the zero bytes. The header gets
  // its 16 identification bytes, then the little-endian file type 2, an executable, and zeros up
  // to 128 bytes.
  std::string elf(
      "\x7f"
      "ELF\x02\x01\x01",
      7);
  elf.resize(16, '\0');
  elf += std::string("\x02\x00\x3e\x00\x01\x00\x00\x00", 8);
  elf.resize(128, '\0');
  const struct {
    const char *name;
    std::string content;
    const char *type;
  } cases[] = {
      {"a.html", "<html><body>x</body></html>\n", "text/html"},
      {"a.iso", "x", "application/x-cd-image"},
      {"a.png", "\x89PNG\r\n\x1a\n", "image/png"},
      {"a.pdf", "%PDF-1.4\n", "application/pdf"},
      {"a.tar.gz", "\x1f\x8b\x08", "application/x-compressed-tar"},
      {"Makefile", "all:\n\ttrue\n", "text/x-makefile"},
      {"script", "#!/bin/sh\necho hi\n", "application/x-shellscript"},
      {"prog", elf, "application/x-executable"},
  };
  TempDir files;
  std::vector<std::string> env = {"XDG_DATA_DIRS=/usr/share", "XDG_DATA_HOME=" + user_data()};
  for (const auto &c : cases) {
    write_file(files / c.name, c.content);
    // Each file is checked twice, against the expected type and against gio on the same folders. A
    // failure of the second check alone means that the system's data differs from what the table
    // expects.
    EXPECT_EQ(by_file(db.get(), files / c.name), c.type) << c.name;
    EXPECT_EQ(gio_type(files / c.name, env), c.type) << c.name;
  }
}

// Suffixes that several types share: the full lookup lets the content choose among the types of
// the name, the heaviest first when it cannot; the fast lookup never reads and takes the heaviest.
TEST(MimeDatabase, ContentChoosesAmongTheTypesOfAnAmbiguousName) {
  g_setenv("XDG_DATA_DIRS", "/usr/share", TRUE);
  _morvek_vfs_path_init();
  auto db = database();
  TempDir files;
  std::vector<std::string> env = {"XDG_DATA_DIRS=/usr/share", "XDG_DATA_HOME=" + user_data()};
  // Each sample is read in full, so the content can settle which of the types sharing the suffix
  // is meant.
  for (const auto &sample : morvek::test::mime_samples()) {
    write_file(files / sample.name, sample.content);
    EXPECT_EQ(by_file(db.get(), files / sample.name), sample.type) << sample.name;
    EXPECT_EQ(gio_type(files / sample.name, env), sample.type) << sample.name;
  }
  // The same files under names that fit their content alone, and content no magic rule knows.
  const std::pair<const char *, const char *> fast_cases[] = {
      {"video.ts", "text/vnd.trolltech.linguist"}, {"catalog.mo", "application/x-gettext-translation"},
      {"pgp.key", "application/vnd.apple.keynote"}, {"key.asc", "text/plain"},
      {"game.wad", "application/x-doom-wad"},
  };
  for (auto [name, type] : fast_cases) EXPECT_EQ(by_file(db.get(), files / name, true), type) << name;
  // None of these three is settled by magic. plain.m and ordered.json are text, while the four
  // bytes in binary.ts fit no type of that suffix, so the heaviest one stands.
  write_file(files / "plain.m", "x = 1;\n");
  write_file(files / "binary.ts", std::string("\x01\x02\x03\x00", 4));
  write_file(files / "ordered.json", "{\"a\": 1}\n");
  EXPECT_EQ(by_file(db.get(), files / "plain.m"), "text/x-objcsrc");
  EXPECT_EQ(by_file(db.get(), files / "binary.ts"), "text/vnd.trolltech.linguist");
  EXPECT_EQ(by_file(db.get(), files / "ordered.json"), "application/json");
  for (const char *name : {"plain.m", "binary.ts", "ordered.json"})
    EXPECT_EQ(gio_type(files / name, env), by_file(db.get(), files / name)) << name;
  // A name that several rules give with different weights: the heaviest by name.
  EXPECT_EQ(by_name(db.get(), "libx.so.1"), "application/x-sharedlib");
  EXPECT_EQ(by_name(db.get(), "a.py"), "text/x-python");
}

// A package whose weights and priorities tell the steps apart: the weights order the types of a
// name, the content chooses among them, and a sure magic rule overrides the name.
TEST(MimeDatabase, WeightsOrderTheTypesOfANameAndContentChooses) {
  _morvek_vfs_path_init();
  TempDir data;
  const std::string packages = data / "mime/packages";
  g_mkdir_with_parents(packages.c_str(), 0755);
  // Two types share *.wgt: a binary one of weight 60 and a text one of weight 40 with a magic
  // rule. The type "sure" has no name rule at all and can win through its content alone.
  write_file(packages + "/weights.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-mvk-heavy"><glob pattern="*.wgt" weight="60"/></mime-type>
  <mime-type type="text/x-mvk-light">
    <glob pattern="*.wgt" weight="40"/>
    <magic priority="50"><match type="string" offset="0" value="LIGHT"/></magic>
  </mime-type>
  <mime-type type="application/x-mvk-sure">
    <magic priority="90"><match type="string" offset="0" value="SURE"/></magic>
  </mime-type>
  <mime-type type="text/x-mvk-case"><glob pattern="*.Mvq" case-sensitive="true"/></mime-type>
</mime-info>
)");
  auto r = morvek::test::run_command({"update-mime-database", data / "mime"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Set once the tool has built the folder and before database() reads it. /usr/share is left out,
  // so no installed rule can interfere.
  g_setenv("XDG_DATA_DIRS", data.path().c_str(), TRUE);
  auto db = database();
  const std::vector<std::string> env = {"XDG_DATA_DIRS=" + data.path(), "XDG_DATA_HOME=" + user_data()};
  const struct {
    const char *name;
    std::string content;
    const char *type;
  } cases[] = {
      {"light.wgt", "LIGHT words\n", "text/x-mvk-light"},       // the content names the lighter type
      {"words.wgt", "other words\n", "text/x-mvk-light"},       // text: the first type that is text
      {"binary.wgt", std::string("\x01\x02\x00\x03", 4), "application/x-mvk-heavy"},  // nothing: the heaviest
      {"sure.wgt", "SURE of it\n", "application/x-mvk-sure"},   // a sure rule overrides the name
      {"exact.Mvq", "x\n", "text/x-mvk-case"},
  };
  TempDir files;
  for (const auto &c : cases) {
    write_file(files / c.name, c.content);
    EXPECT_EQ(by_file(db.get(), files / c.name), c.type) << c.name;
    EXPECT_EQ(gio_type(files / c.name, env), c.type) << c.name;
  }
  // Without content the weights alone decide, 60 over 40. The fast lookup agrees even for
  // light.wgt, whose content names the lighter type in the full lookup.
  EXPECT_EQ(by_name(db.get(), "any.wgt"), "application/x-mvk-heavy");
  EXPECT_EQ(by_file(db.get(), files / "light.wgt", true), "application/x-mvk-heavy");
  // The pattern *.Mvq is marked case-sensitive, so the folded pass must not match it in either
  // spelling.
  EXPECT_EQ(by_name(db.get(), "upper.MVQ"), "application/octet-stream");
  EXPECT_EQ(by_name(db.get(), "lower.mvq"), "application/octet-stream");
}

TEST(MimeDatabase, ChainHoldsParentsInOrderThenTextThenOctetStream) {
  FixtureData data;
  auto db = database();
  // Returns the names of the type and of the types it falls back to, in the order in which
  // applications are searched for.
  auto chain = [&](const char *type) {
    MorvekVfsMimeInfo *info = morvek_vfs_mime_database_get_info(db.get(), type);
    auto names = names_of(morvek_vfs_mime_database_get_infos_for_info(db.get(), info));
    morvek_vfs_mime_info_unref(info);
    return names;
  };
  using V = std::vector<std::string>;
  // Parents come nearest first, followed by theirs. text/plain is added for text types alone, and
  // octet-stream ends each chain once, even the one that starts with it.
  EXPECT_EQ(chain("application/x-morvek-packed"), (V{"application/x-morvek-packed", "application/x-morvek-zz",
                                                     "application/x-morvek-archive", "application/octet-stream"}));
  EXPECT_EQ(chain("text/x-morvek-source"), (V{"text/x-morvek-source", "text/plain", "application/octet-stream"}));
  EXPECT_EQ(chain("text/x-morvek-log"), (V{"text/x-morvek-log", "text/plain", "application/octet-stream"}));
  EXPECT_EQ(chain("application/octet-stream"), (V{"application/octet-stream"}));
}

TEST(MimeDatabase, StoreLinesFollowTheFileRules) {
  // Only text/a yields an entry. The comment line, the value that starts with a blank, the value
  // without any id and the type with a capital letter are dropped, while blanks before a type are
  // allowed. The second text/a line replaces the first, and its value ends at the tab.
  auto entries = morvek::mimedb::parse_store(
      "[Default Applications]\n"
      "# comment=x.desktop\n"
      "  text/a=one.desktop;;two.desktop;\n"
      "text/b= blank.desktop\n"
      "text/c=;\n"
      "Text/d=upper.desktop\n"
      "text/a=three.desktop\tand the rest\n");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, "text/a");
  EXPECT_EQ(entries[0].second, std::vector<std::string>{"three.desktop"});
  // The group header is not needed for a line to count, and the empty item between the two
  // semicolons is skipped.
  entries = morvek::mimedb::parse_store("text/a=one.desktop;;two.desktop;\n");
  EXPECT_EQ(entries[0].second, (std::vector<std::string>{"one.desktop", "two.desktop"}));
}

// Applications for the fixture's types: a system folder and the user's folder, each with its
// defaults.list and the mimeinfo.cache that update-desktop-database makes.
class Applications : public ::testing::Test {
 protected:
  // The commands are common programs because the loader refuses an entry whose program it cannot
  // find. dup.desktop has the command of a.desktop on purpose. System and user name different
  // defaults for the zz type, b and a, so the order of the two lists becomes visible.
  void SetUp() override {
    std::string sys = data_ / "applications";
    write_file(sys + "/a.desktop", desktop_entry("true %f", "application/x-morvek-zz;"));
    write_file(sys + "/b.desktop", desktop_entry("cat %f", "application/x-morvek-zz;"));
    write_file(sys + "/dup.desktop", desktop_entry("true %f", "application/x-morvek-zz;"));
    write_file(sys + "/p.desktop", desktop_entry("echo %f", "application/x-morvek-packed;"));
    write_file(sys + "/hidden.desktop", desktop_entry("ls %f", "application/x-morvek-zz;"));
    write_file(sys + "/e.desktop", desktop_entry("head %f", "application/x-morvek-special;"));
    write_file(sys + "/f.desktop", desktop_entry("tail %f", "application/x-morvek-special;"));
    write_file(sys + "/defaults.list",
               "[Default Applications]\napplication/x-morvek-zz=b.desktop\napplication/x-morvek-special=f.desktop\n");
    // Builds the mimeinfo.cache from the entries, so it must run after they are written. The
    // user's folder gets none at this point.
    run_update(sys);
    std::string user = user_data() + "/applications";
    g_mkdir_with_parents(user.c_str(), 0700);
    // A user's hidden copy takes the system entry away.
    write_file(user + "/hidden.desktop", desktop_entry("ls %f", "application/x-morvek-zz;", "Hidden=true\n"));
    write_file(user + "/defaults.list", "[Default Applications]\napplication/x-morvek-zz=a.desktop\n");
  }
  static void run_update(const std::string &folder) {
    auto r = morvek::test::run_command({"update-desktop-database", folder});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The ids are copied out in the order the database gives them, which is part of what the tests
  // check.
  std::vector<std::string> applications(MorvekVfsMimeDatabase *db, const char *type) {
    MorvekVfsMimeInfo *info = morvek_vfs_mime_database_get_info(db, type);
    auto ids = ids_of(morvek_vfs_mime_database_get_applications(db, info));
    morvek_vfs_mime_info_unref(info);
    return ids;
  }
  FixtureData data_;
};

TEST_F(Applications, DefaultsComeFirstInChainOrderAndCommandsOnce) {
  auto db = database();
  auto zz = applications(db.get(), "application/x-morvek-zz");
  // The user's default, the system's default, then the cache; dup.desktop runs a's command.
  ASSERT_GE(zz.size(), 2u);
  // hidden.desktop is still in the system's cache but must not appear, since the user's copy hides
  // it. The set and the size together rule out repeats.
  EXPECT_EQ(zz[0], "a.desktop");
  EXPECT_EQ(zz[1], "b.desktop");
  EXPECT_EQ(std::set<std::string>(zz.begin(), zz.end()), (std::set<std::string>{"a.desktop", "b.desktop"}));
  EXPECT_EQ(zz.size(), 2u);

  // The parent's applications follow the type's own.
  EXPECT_EQ(applications(db.get(), "application/x-morvek-packed"),
            (std::vector<std::string>{"a.desktop", "b.desktop", "p.desktop"}));
  EXPECT_EQ(default_id(db.get(), "application/x-morvek-zz"), "a.desktop");
  // The packed type has no default of its own. Its parent's default comes before p.desktop, which
  // is merely registered for the type itself.
  EXPECT_EQ(default_id(db.get(), "application/x-morvek-packed"), "a.desktop");
  EXPECT_EQ(default_id(db.get(), "application/x-morvek-magic"), "(none)");
}

TEST_F(Applications, AgreesWithGio) {
  auto db = database();
  auto r = morvek::test::run_command({"gio", "mime", "application/x-morvek-special"}, data_.env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(": f.desktop\n"), std::string::npos) << r.out;
  std::set<std::string> registered;
  size_t at = r.out.find("Registered applications:\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  // Collects the lines after the heading as long as they start with a tab, and drops the tab and
  // the line end from each.
  for (size_t line = r.out.find('\n', at) + 1; line < r.out.size() && r.out[line] == '\t';) {
    size_t end = r.out.find('\n', line);
    registered.insert(r.out.substr(line + 1, end - line - 1));
    line = end + 1;
  }
  EXPECT_EQ(default_id(db.get(), "application/x-morvek-special"), "f.desktop");
  auto ours = applications(db.get(), "application/x-morvek-special");
  // Compared as sets, because the order in which gio prints the applications is not at issue.
  EXPECT_EQ(std::set<std::string>(ours.begin(), ours.end()), registered);
}

// The caller owns the returned reference: adopt it or unref it. An id that cannot be loaded gives
// null.
MorvekVfsMimeApplication *load(const char *id) { return morvek_vfs_mime_application_new_from_desktop_id(id); }

TEST_F(Applications, SettingDefaultsKeepsEarlierChoicesBehind) {
  auto db = database();
  MorvekVfsMimeInfo *info = morvek_vfs_mime_database_get_info(db.get(), "application/x-morvek-special");
  // The user's line starts out missing and becomes "e", then "f;e", then "e;f". Setting an
  // application that is already listed moves it to the front and does not list it twice. The line
  // for the zz type has to survive these writes.
  for (const char *id : {"e.desktop", "f.desktop", "e.desktop"}) {
    RefPtr<MorvekVfsMimeApplication> app = RefPtr<MorvekVfsMimeApplication>::adopt(load(id));
    ASSERT_TRUE(app);
    GError *error = nullptr;
    EXPECT_TRUE(morvek_vfs_mime_database_set_default_application(db.get(), info, app.get(), &error));
    EXPECT_EQ(error, nullptr);
  }
  morvek_vfs_mime_info_unref(info);
  const std::string folder = user_data() + "/applications";
  EXPECT_EQ(read_file(folder + "/defaults.list"),
            "[Default Applications]\napplication/x-morvek-zz=a.desktop\n"
            "application/x-morvek-special=e.desktop;f.desktop\n");
  EXPECT_EQ(default_id(db.get(), "application/x-morvek-special"), "e.desktop");
  GDir *dir = g_dir_open(folder.c_str(), 0, nullptr);
  // g_dir_read_name leaves out "." and "..", so a name with a leading dot would be a temporary
  // file left behind by a write.
  for (const gchar *name; (name = g_dir_read_name(dir));) EXPECT_EQ(name[0] == '.', false) << name;
  g_dir_close(dir);
}

TEST_F(Applications, FailedWriteKeepsTheOldFile) {
  const std::string folder = user_data() + "/applications";
  const std::string before = read_file(folder + "/defaults.list");
  // The unprivileged child may read the folders but not write the applications folder.
  for (std::string p = folder; p.size() > 1;) {
    // Walks from the applications folder up to, but not including, the root and lets everyone
    // enter each folder. Without this the child would fail on reaching the folder and not on
    // writing to it, and the error code would prove nothing.
    chmod(p.c_str(), 0755);
    morvek::GCharPtr parent(g_path_get_dirname(p.c_str()));
    p = parent.get();
  }
  EXPECT_TRUE(morvek::test::run_as_nobody([&] {
    auto db = database();
    MorvekVfsMimeInfo *info = morvek_vfs_mime_database_get_info(db.get(), "application/x-morvek-special");
    MorvekVfsMimeApplication *app = load("e.desktop");
    ASSERT_NE(app, nullptr);
    GError *error = nullptr;
    // The failure must be reported as a permission error, and the comparison after the child has
    // ended shows that the list was not cut short by the attempt.
    EXPECT_FALSE(morvek_vfs_mime_database_set_default_application(db.get(), info, app, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, G_FILE_ERROR_ACCES);
    g_error_free(error);
    g_object_unref(app);
    morvek_vfs_mime_info_unref(info);
  }));
  EXPECT_EQ(read_file(folder + "/defaults.list"), before);
}

TEST_F(Applications, LaunchersAreAddedValidAndRemoved) {
  auto db = database();
  MorvekVfsMimeInfo *info = morvek_vfs_mime_database_get_info(db.get(), "application/x-morvek-magic");
  const std::string folder = user_data() + "/applications";
  std::vector<MorvekVfsMimeApplication *> added;
  // The second command carries a line end followed by a key. Written as it is, that would add a
  // Terminal key to the launcher.
  for (const char *exec : {"cat", "od -c\nTerminal=true"}) {
    GError *error = nullptr;
    MorvekVfsMimeApplication *app = morvek_vfs_mime_database_add_application(db.get(), info, "viewer", exec, &error);
    ASSERT_NE(app, nullptr) << (error ? error->message : "");
    added.push_back(app);
  }
  // The same name is used twice, so the second launcher gets a number and does not overwrite the
  // first.
  EXPECT_STREQ(morvek_vfs_mime_application_get_desktop_id(added[0]), "viewer-usercreated.desktop");
  EXPECT_STREQ(morvek_vfs_mime_application_get_desktop_id(added[1]), "viewer-usercreated-1.desktop");
  EXPECT_EQ(read_file(folder + "/viewer-usercreated.desktop"),
            "[Desktop Entry]\nEncoding=UTF-8\nType=Application\nNoDisplay=true\nName=viewer\nExec=cat\n"
            "MimeType=application/x-morvek-magic\n");
  // The newline stays inside the Exec value.
  EXPECT_EQ(read_file(folder + "/viewer-usercreated-1.desktop").find("\nTerminal="), std::string::npos);
  for (const char *name : {"viewer-usercreated.desktop", "viewer-usercreated-1.desktop"}) {
    auto r = morvek::test::run_command({"desktop-file-validate", folder + "/" + name});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  // Adding an application also refreshes the cache, without which the new launcher would not be
  // found for its type.
  std::string cache = read_file(folder + "/mimeinfo.cache");
  EXPECT_NE(cache.find("application/x-morvek-magic="), std::string::npos) << cache;
  EXPECT_NE(cache.find("viewer-usercreated-1.desktop"), std::string::npos) << cache;
  EXPECT_EQ(applications(db.get(), "application/x-morvek-magic").size(), 2u);

  // A new error pointer that starts as null, as GLib requires; it stays null through the
  // successful removal and is filled by the refused one.
  GError *error = nullptr;
  EXPECT_TRUE(morvek_vfs_mime_database_remove_application(db.get(), added[0], &error));
  EXPECT_FALSE(g_file_test((folder + "/viewer-usercreated.desktop").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_EQ(applications(db.get(), "application/x-morvek-magic"),
            std::vector<std::string>{"viewer-usercreated-1.desktop"});

  // This entry lies in the system folder and was not made by the user, so removing it is refused
  // with an error.
  MorvekVfsMimeApplication *system = load("e.desktop");
  EXPECT_FALSE(morvek_vfs_mime_database_remove_application(db.get(), system, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, G_FILE_ERROR_INVAL);
  g_error_free(error);
  g_object_unref(system);
  // added[0] is released too: removing the application deleted its file but not the test's
  // reference.
  for (auto *app : added) g_object_unref(app);
  morvek_vfs_mime_info_unref(info);
}

// The defaults list as another process would read it back: type -> ids.
std::map<std::string, std::vector<std::string>> defaults_as_read() {
  // Goes through the file and not through the database, so it shows what was really written.
  std::map<std::string, std::vector<std::string>> table;
  for (auto &[type, ids] : morvek::mimedb::parse_store(read_file(user_data() + "/applications/defaults.list")))
    table[type] = ids;
  return table;
}

// A launcher made from a custom command is named after its program, whatever that name holds; the
// choice to make it the default must come back from the file, not be cut at a blank or a ";".
TEST_F(Applications, LaunchersOfAnyProgramNameReadBackAsTheDefault) {
  auto db = database();
  MorvekVfsMimeInfo *info = morvek_vfs_mime_database_get_info(db.get(), "application/x-morvek-magic");
  // These names hold what the list format or the entry format uses itself: blanks, ";", "=" and a
  // tab, besides letters outside ASCII. The literal is split after \xa9 because the "d" that
  // follows would be read as part of the escape.
  for (const char *name : {"run tool", "\xc3\xa9" "diteur", "a;b", "x=y", "tab\there"}) {
    GError *error = nullptr;
    RefPtr<MorvekVfsMimeApplication> app = RefPtr<MorvekVfsMimeApplication>::adopt(
        morvek_vfs_mime_database_add_application(db.get(), info, name, "true", &error));
    ASSERT_TRUE(app) << name << ": " << (error ? error->message : "");
    ASSERT_TRUE(morvek_vfs_mime_database_set_default_application(db.get(), info, app.get(), &error)) << name;
    const std::string id = morvek_vfs_mime_application_get_desktop_id(app.get());
    auto table = defaults_as_read();
    // Guards front(), which must not be called on an empty list. The [] lookup adds an empty entry
    // if the type had no line.
    ASSERT_FALSE(table["application/x-morvek-magic"].empty()) << name;
    EXPECT_EQ(table["application/x-morvek-magic"].front(), id) << name;
    // Loading by the id from the file proves that the id still names the launcher, and that the
    // name comes back unchanged.
    RefPtr<MorvekVfsMimeApplication> again = RefPtr<MorvekVfsMimeApplication>::adopt(load(id.c_str()));
    ASSERT_TRUE(again) << id;
    EXPECT_STREQ(morvek_vfs_mime_handler_get_name(MORVEK_VFS_MIME_HANDLER(again.get())), name);
  }
  morvek_vfs_mime_info_unref(info);
}

// A type named after a hostile file's suffix must not write lines of its own into the defaults
// list: a newline there would make the choice the default of every file without one.
TEST_F(Applications, DefaultsForTypesNamedByFilesStayOnTheirOwnLine) {
  auto db = database();
  TempDir dir;
  const std::vector<std::string> names = {"evil.q\nzz", "evil.q=zz", "evil.q\rzz", "evil.q;text", "Evil"};
  // The types that may have a line in the list. The first one is there from SetUp, and others join
  // when their default was accepted.
  std::set<std::string> lines = {"application/x-morvek-zz"};
  for (const std::string &name : names) {
    // Bytes that are neither text nor known to a magic rule, so the type is built from the name,
    // odd characters included.
    write_file(dir / name, std::string("\x01\x02\x03\xff\xfe", 5));
    MorvekVfsMimeInfo *info = morvek_vfs_mime_database_get_info_for_file(db.get(), (dir / name).c_str(), nullptr);
    const std::string type = morvek_vfs_mime_info_get_name(info);
    ASSERT_EQ(type.rfind("application/x-extension-", 0), 0u) << type;
    RefPtr<MorvekVfsMimeApplication> app = RefPtr<MorvekVfsMimeApplication>::adopt(load("f.desktop"));
    GError *error = nullptr;
    // Either result is accepted. A refusal must come with an error, and a success must show up as
    // a line for exactly this type.
    const gboolean set = morvek_vfs_mime_database_set_default_application(db.get(), info, app.get(), &error);
    if (!set) {
      ASSERT_NE(error, nullptr);
      g_clear_error(&error);
    }
    // A launcher made for it by a custom command claims that one type, or is not made.
    RefPtr<MorvekVfsMimeApplication> launcher = RefPtr<MorvekVfsMimeApplication>::adopt(
        morvek_vfs_mime_database_add_application(db.get(), info, "tool", "true", &error));
    if (launcher) {
      const gchar *const *types = morvek_vfs_mime_application_get_mime_types(launcher.get());
      ASSERT_NE(types, nullptr) << type;
      // g_strv_length counts up to the closing null, so the pointer pair covers the whole array.
      // More than one item would mean that the type name was split at a ";".
      EXPECT_EQ(std::vector<std::string>(types, types + g_strv_length(const_cast<gchar **>(types))),
                std::vector<std::string>{type});
    } else {
      ASSERT_NE(error, nullptr) << type;
      g_clear_error(&error);
    }
    morvek_vfs_mime_info_unref(info);
    if (set) lines.insert(type);
    // Checked after each name, so the message points at the one that brought in a foreign line.
    for (const auto &[key, ids] : defaults_as_read()) EXPECT_EQ(lines.count(key), 1u) << "a line for \"" << key << "\"";
  }
}

// Another instance of the program sets a default and this one sets another before it has heard of
// that: the defaults list keeps both.
TEST_F(Applications, DefaultsSetByTwoProcessesAtOnceAreBothKept) {
  auto db = database();
  // Makes the database read the list now, so that it holds the old content in memory when the file
  // is replaced below.
  EXPECT_EQ(default_id(db.get(), "application/x-morvek-zz"), "a.desktop");
  const std::string list = user_data() + "/applications/defaults.list";
  write_file(list + ".new", "[Default Applications]\napplication/x-morvek-zz=b.desktop\n");
  // Renaming over the list swaps it in one step, as another process would. No main loop runs
  // between here and the next write, so this process has had no notice of the change.
  ASSERT_EQ(rename((list + ".new").c_str(), list.c_str()), 0);
  MorvekVfsMimeInfo *info = morvek_vfs_mime_database_get_info(db.get(), "application/x-morvek-special");
  RefPtr<MorvekVfsMimeApplication> app = RefPtr<MorvekVfsMimeApplication>::adopt(load("e.desktop"));
  GError *error = nullptr;
  // The write has to start from the file as it is now. Starting from memory would put a.desktop
  // back for the zz type and lose the other choice.
  EXPECT_TRUE(morvek_vfs_mime_database_set_default_application(db.get(), info, app.get(), &error));
  morvek_vfs_mime_info_unref(info);
  auto table = defaults_as_read();
  EXPECT_EQ(table["application/x-morvek-zz"], std::vector<std::string>{"b.desktop"});
  EXPECT_EQ(table["application/x-morvek-special"], std::vector<std::string>{"e.desktop"});
}

TEST_F(Applications, FollowsReplacedStoreFiles) {
  auto db = database();
  EXPECT_EQ(default_id(db.get(), "application/x-morvek-zz"), "a.desktop");
  const std::string list = user_data() + "/applications/defaults.list";
  // Three replacements in a row, since a watch tied to the first file could miss the second one.
  // Each id differs from the one before, so an old answer cannot pass.
  for (const char *id : {"b.desktop", "a.desktop", "b.desktop"}) {
    write_file(list + ".new", std::string("[Default Applications]\napplication/x-morvek-zz=") + id + "\n");
    ASSERT_EQ(rename((list + ".new").c_str(), list.c_str()), 0);
    // File notifications arrive through the main context, so the loop runs it without blocking and
    // sleeps 10 ms between looks, for at most five seconds. The check after the loop reports a
    // timeout as a wrong id.
    gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (default_id(db.get(), "application/x-morvek-zz") != id && g_get_monotonic_time() < deadline)
      g_main_context_iteration(nullptr, FALSE), g_usleep(10000);
    EXPECT_EQ(default_id(db.get(), "application/x-morvek-zz"), id);
  }
}

}  // namespace
