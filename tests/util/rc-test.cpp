/*
 * Tests the rc key-file functions from the outside: a case writes a small text file into a
 * temporary folder, opens a handle on it, and checks what the reads return or the exact bytes a
 * save leaves behind. A changed writable handle is saved by a flush or by being closed, so tests
 * that look at the file flush first, reset the handle, or let an inner scope close it. Two
 * parameter tables cover the line grammar and the choice of translation, and plain tests cover
 * single files. A fixture with a system folder and a user folder covers layered configuration. The
 * locale is shared by the whole process and is read when a handle is opened, so it must be set
 * before that.
 */
#include "util/rc.h"

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "util/resource.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"

using morvek::test::LogCapture;
using morvek::test::read_file;
using morvek::test::TempDir;
using morvek::test::write_file;

namespace {

// Closing also saves unsaved changes, so the place where an RcPtr ends decides when the file is
// written.
struct RcCloser {
  void operator()(YorbRc *rc) const {
    if (rc) yorb_rc_close(rc);
  }
};
using RcPtr = std::unique_ptr<YorbRc, RcCloser>;

// Takes ownership of strv and frees the array with its strings. A null array gives an empty
// vector, so a missing group and an empty one look the same here; tests that must tell them apart
// compare the raw pointer with nullptr.
std::vector<std::string> to_vector(gchar **strv) {
  std::vector<std::string> out;
  for (gchar **s = strv; s && *s; ++s) out.emplace_back(*s);
  g_strfreev(strv);
  return out;
}

// Names come in the order readdir gives them, unsorted, so comparing with a fixed list is reliable
// only for a single expected name. A folder that cannot be opened gives an empty list.
std::vector<std::string> files_in(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(d);
  }
  return names;
}

// One input text with the results expected from it. The name becomes part of the test's name, so
// it must be unique in the table and hold only letters, digits or underscores.
struct GrammarCase {
  const char *name;
  const char *text;
  const char *group;  // nullptr: the default group
  // The complete key list of the group, in order, so an extra key fails the case as well as a
  // missing one.
  std::vector<std::string> keys;
  // nullptr: only the key list is checked.
  const char *key;
  const char *value;  // expected plain value of key
};

class RcGrammar : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(RcGrammar, LineGivesGroupKeyAndValue) {
  const GrammarCase &c = GetParam();
  TempDir dir;
  write_file(dir / "f.rc", c.text);
  RcPtr rc(yorb_rc_simple_open((dir / "f.rc").c_str(), TRUE));
  ASSERT_TRUE(rc);
  // The listing takes its group as an argument and does not depend on the current group, which is
  // set only for the value read below.
  EXPECT_EQ(to_vector(yorb_rc_get_entries(rc.get(), c.group)), c.keys);
  if (c.key) {
    yorb_rc_set_group(rc.get(), c.group);
    const gchar *value = yorb_rc_read_entry_untranslated(rc.get(), c.key, nullptr);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, c.value);
  }
}

// The texts pass through C++ escaping first. In BackslashProtectsOneTrailingSpace the file holds
// ab, one backslash and three blanks: the backslash keeps the first blank, the other two are
// trimmed, and the value is "ab" plus one blank. In LeadingEqualsBelongsToKey the search for the
// separator skips the first character, so "=x=1" has the key "=x", while "=y" has no separator
// left and is ignored. In UnclosedHeaderKeepsPreviousGroup "[B" opens nothing, so y lands in A.
INSTANTIATE_TEST_SUITE_P(
    Lines, RcGrammar,
    ::testing::Values(
        GrammarCase{"OneCharacterKey", "a=1\n", nullptr, {"a"}, "a", "1"},
        GrammarCase{"BlanksAroundKeyAndValue", "  key \t=   value  \t\n", nullptr, {"key"}, "key", "value"},
        GrammarCase{"EscapedTrailingSpaceKept", "k=x\\ \n", nullptr, {"k"}, "k", "x "},
        GrammarCase{"KnownEscapes", "k=a\\tb\\nc\\rd\\\\e\\ f\n", nullptr, {"k"}, "k", "a\tb\nc\rd\\e f"},
        GrammarCase{"UnknownEscapeStays", "k=a\\db\\;c\n", nullptr, {"k"}, "k", "a\\db\\;c"},
        GrammarCase{"FinalBackslashStays", "k=ab\\\n", nullptr, {"k"}, "k", "ab\\"},
        GrammarCase{"BackslashProtectsOneTrailingSpace", "k=ab\\   \n", nullptr, {"k"}, "k", "ab "},
        GrammarCase{"CarriageReturnDropped", "k=v\r\n", nullptr, {"k"}, "k", "v"},
        GrammarCase{"EmptyValue", "k=\n", nullptr, {"k"}, "k", ""},
        GrammarCase{"LeadingEqualsBelongsToKey", "=x=1\n=y\n", nullptr, {"=x"}, "=x", "1"},
        GrammarCase{"NoEqualsIgnored", "justtext\n", nullptr, {}, nullptr, nullptr},
        GrammarCase{
            "CommentsAreWholeLines", "# a=1\n   #b=2\nc=3 # not a comment\n", nullptr, {"c"}, "c", "3 # not a comment"},
        GrammarCase{"RepeatedKeyKeepsPlaceTakesLastValue", "k=1\nj=2\nk=3\n", nullptr, {"k", "j"}, "k", "3"},
        GrammarCase{"HeaderTextAfterBracketIgnored", "[G] trailing\nk=v\n", "G", {"k"}, "k", "v"},
        GrammarCase{"EmptyGroupName", "[]\nk=v\n", "", {"k"}, "k", "v"},
        GrammarCase{"UnclosedHeaderKeepsPreviousGroup", "[A]\nx=1\n[B\ny=2\n", "A", {"x", "y"}, "y", "2"},
        GrammarCase{"KeysBeforeHeaderInDefaultGroup", "top=1\n[A]\nx=2\n", nullptr, {"top"}, "top", "1"},
        GrammarCase{"EmptyLocaleIgnored", "k=1\nk[]=2\n", nullptr, {"k"}, "k", "1"},
        GrammarCase{"LocalisedLineIsNotAPlainKey", "k=1\nk[de]=2\n", nullptr, {"k"}, "k", "1"}),
    [](const ::testing::TestParamInfo<GrammarCase> &info) { return std::string(info.param.name); });

TEST(RcSimple, MissingGroupHasNoEntries) {
  TempDir dir;
  write_file(dir / "f.rc", "[A]\nk=v\n");
  RcPtr rc(yorb_rc_simple_open((dir / "f.rc").c_str(), TRUE));
  // A missing group gives a null list, not an empty one.
  EXPECT_EQ(yorb_rc_get_entries(rc.get(), "B"), nullptr);
  EXPECT_FALSE(yorb_rc_has_group(rc.get(), "B"));
  // The default group counts as present even when the file has no keys before its first header,
  // and the group list shows it as "[NULL]".
  EXPECT_TRUE(yorb_rc_has_group(rc.get(), nullptr));
  EXPECT_EQ(to_vector(yorb_rc_get_groups(rc.get())), (std::vector<std::string>{"[NULL]", "A"}));
}

// The saved form: default group first without a header, localised values after their key in
// ascending locale order, empty groups left out, one empty line after each group. A translation
// seen before its plain key keeps the key's place.
TEST(RcSimple, SaveWritesCanonicalForm) {
  TempDir dir;
  write_file(dir / "f.rc",
             "[G]\n"
             "Other[de]=before its plain key\n"
             "Name=B\n"
             "Name[fr]=F\n"
             "Name[de]=D\n"
             "Name[de]=D2\n"
             "Other=o\n"
             "[Empty]\n"
             "[G]\n"
             "Late=l\n");
  {
    // The inner scope closes the handle, and so saves, before the file is read back.
    RcPtr rc(yorb_rc_simple_open((dir / "f.rc").c_str(), FALSE));
    ASSERT_TRUE(rc);
    EXPECT_FALSE(yorb_rc_is_dirty(rc.get()));
    yorb_rc_write_entry(rc.get(), "top", "1");  // default group is current after opening
  }
  // The second [G] header continues the first group, so Late joins it at the end. The repeated
  // Name[de] keeps only D2, and de is written before fr although the file had them the other way
  // round.
  EXPECT_EQ(read_file(dir / "f.rc"),
            "top=1\n"
            "\n"
            "[G]\n"
            "Other=o\n"
            "Other[de]=before its plain key\n"
            "Name=B\n"
            "Name[de]=D2\n"
            "Name[fr]=F\n"
            "Late=l\n"
            "\n");
}

TEST(RcSimple, EscapedValuesRoundTrip) {
  // Values that a plain copy into the file would damage: outer blanks would be trimmed, a line
  // break would end the entry, and a literal backslash followed by n would come back as a line
  // break. The last three look like a header, an entry and a comment, but must stay plain text
  // after the equals sign.
  const std::vector<std::string> values = {
      " lead", "trail ",   "  both  ",       "tab\tnew\nline\rcr", "ends\\", "\\ ", "x\\d",
      "",      "mid  dle", "trailing tab\t", "literal \\n",        "\\\\",   " ",   "a \\ b",
      "[G]",   "k=v",      "#hash",
  };
  TempDir dir;
  std::string path = dir / "f.rc";
  {
    RcPtr rc(yorb_rc_simple_open(path.c_str(), FALSE));
    yorb_rc_set_group(rc.get(), "Values");
    for (size_t i = 0; i < values.size(); ++i)
      yorb_rc_write_entry(rc.get(), ("k" + std::to_string(i)).c_str(), values[i].c_str());
  }
  RcPtr rc(yorb_rc_simple_open(path.c_str(), TRUE));
  ASSERT_TRUE(rc);
  yorb_rc_set_group(rc.get(), "Values");
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_STREQ(yorb_rc_read_entry(rc.get(), ("k" + std::to_string(i)).c_str(), "<missing>"), values[i].c_str())
        << "value " << i;
  // The reads above would not notice a surplus key, such as one made from a piece of a broken
  // value; the count does.
  EXPECT_EQ(to_vector(yorb_rc_get_entries(rc.get(), "Values")).size(), values.size());
}

TEST(RcSimple, HundredKilobyteValueRoundTrips) {
  std::string value;
  // Each word with an index divisible by 7 ends in a tab and a backslash instead of a blank, which
  // spreads characters that need escaping over the whole length. The two blanks added at the end
  // survive only if the last one is protected.
  for (int i = 0; value.size() < 100 * 1024; ++i) value += "word" + std::to_string(i) + (i % 7 ? " " : "\t\\");
  value += "  ";
  TempDir dir;
  std::string path = dir / "f.rc";
  {
    RcPtr rc(yorb_rc_simple_open(path.c_str(), FALSE));
    yorb_rc_write_entry(rc.get(), "big", value.c_str());
    // A second key after the long one shows that reading goes on at the right place.
    yorb_rc_write_entry(rc.get(), "after", "1");
  }
  RcPtr rc(yorb_rc_simple_open(path.c_str(), TRUE));
  EXPECT_EQ(yorb_rc_read_entry(rc.get(), "big", ""), value);
  // A piece of the long line must not have been read as a line of its own.
  EXPECT_EQ(to_vector(yorb_rc_get_entries(rc.get(), nullptr)), (std::vector<std::string>{"big", "after"}));
}

// Any file in a folder named *.desktop is read while the folder is listed: one of many keys or
// groups (some megabytes, a few kilobytes once packed) must read in time linear in its size. Each
// line used to be compared with every earlier one, which took hours for two million keys.
TEST(RcSimple, ManyKeysAndGroupsReadInLinearTime) {
  TempDir dir;
  const std::string path = dir / "many.desktop";
#ifdef __SANITIZE_ADDRESS__
  // Every allocation there unwinds its whole stack; fewer lines still take the comparisons of
  // each with the earlier ones far beyond the bound.
  const int keys = 40000, groups = 15000;
#else
  const int keys = 300000, groups = 100000;
#endif
  std::string text = "[Desktop Entry]\nName=Many\n";
  for (int i = 0; i < keys; ++i) text += "K" + std::to_string(i) + "=v" + std::to_string(i) + "\n";
  for (int i = 0; i < groups; ++i) text += "[G" + std::to_string(i) + "]\nk=" + std::to_string(i) + "\n";
  // Goes back to the first group after all the others and replaces an early key, so both lookups
  // must reach far behind the latest line.
  text += "[Desktop Entry]\nK7=again\n";
  write_file(path, text);
  for (const gboolean readonly : {gboolean(TRUE), gboolean(FALSE)}) {
    // Processor time rather than elapsed time, so that other load on the machine does not count.
    // Only the opening is measured.
    const gint64 start = morvek::test::process_cpu_time_us();
    RcPtr rc(yorb_rc_simple_open(path.c_str(), readonly));
    ASSERT_TRUE(rc);
    // Some 40 ms of processor time here; the comparisons of every line with the earlier ones took
    // minutes.
    EXPECT_LT(morvek::test::process_cpu_time_us() - start, 10 * G_USEC_PER_SEC);
    yorb_rc_set_group(rc.get(), "Desktop Entry");
    EXPECT_STREQ(yorb_rc_read_entry(rc.get(), "Name", nullptr), "Many");
    // The last key and the last group have the most lines before them, and reading them shows that
    // nothing was cut off to gain speed.
    const std::string last = std::to_string(keys - 1);
    EXPECT_STREQ(yorb_rc_read_entry(rc.get(), ("K" + last).c_str(), nullptr), ("v" + last).c_str());
    EXPECT_STREQ(yorb_rc_read_entry(rc.get(), "K7", nullptr), "again");
    const std::string last_group = std::to_string(groups - 1);
    yorb_rc_set_group(rc.get(), ("G" + last_group).c_str());
    EXPECT_STREQ(yorb_rc_read_entry(rc.get(), "k", nullptr), last_group.c_str());
  }
}

// A file of gigabytes named *.desktop (sparse: it costs nothing on disk) is refused at once rather
// than read whole into memory, while a launcher of an ordinary size still reads.
TEST(RcSimple, AFileOfGigabytesIsRefusedWithoutBeingRead) {
  TempDir dir;
  const std::string path = dir / "huge.desktop";
  write_file(path, "[Desktop Entry]\nName=Huge\n");
  // Extends the file to 8 GiB without writing data. The cast comes before the shift because 8 <<
  // 30 does not fit in an int.
  ASSERT_EQ(truncate(path.c_str(), off_t(8) << 30), 0);
  for (const gboolean readonly : {gboolean(TRUE), gboolean(FALSE)}) {
    const gint64 start = morvek::test::process_cpu_time_us();
    RcPtr rc(yorb_rc_simple_open(path.c_str(), readonly));
    EXPECT_FALSE(rc);
    EXPECT_LT(morvek::test::process_cpu_time_us() - start, G_USEC_PER_SEC / 2);
  }
  // Cutting the file to 1 MiB keeps the two text lines at the start, followed by zero bytes. The
  // padding must not stop the entry before it from being read.
  ASSERT_EQ(truncate(path.c_str(), 1 << 20), 0);
  RcPtr rc(yorb_rc_simple_open(path.c_str(), TRUE));
  ASSERT_TRUE(rc);
  yorb_rc_set_group(rc.get(), "Desktop Entry");
  EXPECT_STREQ(yorb_rc_read_entry(rc.get(), "Name", nullptr), "Huge");
}

// Deleting and re-adding keys and groups keeps every lookup right.
TEST(RcSimple, DeletedKeysAndGroupsCanComeBack) {
  TempDir dir;
  const std::string path = dir / "f.rc";
  write_file(path, "[A]\na=1\nb=2\n[B]\nc=3\n");
  RcPtr rc(yorb_rc_simple_open(path.c_str(), FALSE));
  ASSERT_TRUE(rc);
  yorb_rc_set_group(rc.get(), "A");
  yorb_rc_delete_entry(rc.get(), "a", FALSE);
  EXPECT_FALSE(yorb_rc_has_entry(rc.get(), "a"));
  EXPECT_STREQ(yorb_rc_read_entry(rc.get(), "b", nullptr), "2");
  // Writing the key again must make a fresh entry that lookups find, not revive the old value.
  yorb_rc_write_entry(rc.get(), "a", "back");
  EXPECT_STREQ(yorb_rc_read_entry(rc.get(), "a", nullptr), "back");
  yorb_rc_delete_group(rc.get(), "B", FALSE);
  EXPECT_FALSE(yorb_rc_has_group(rc.get(), "B"));
  // Selecting B by name after its deletion starts from nothing: the old c=3 must not return.
  yorb_rc_set_group(rc.get(), "B");
  EXPECT_FALSE(yorb_rc_has_entry(rc.get(), "c"));
  yorb_rc_write_entry(rc.get(), "c", "new");
  yorb_rc_flush(rc.get());
  // A key that comes back goes to the end of its group, so a now follows b.
  EXPECT_EQ(read_file(path), "[A]\nb=2\na=back\n\n[B]\nc=new\n\n");
}

// In the C locale no translation is ever chosen for reading, yet a writable handle must still hold
// them all, or its save would drop the Name[de] and Name[fr_FR] lines.
TEST(RcSimple, RewriteInCLocaleKeepsTranslations) {
  setlocale(LC_ALL, "C");
  TempDir dir;
  std::string path = dir / "app.desktop";
  write_file(path, "[Desktop Entry]\nName=Files\nName[de]=Dateien\nName[fr_FR]=Fichiers\n");
  {
    RcPtr rc(yorb_rc_simple_open(path.c_str(), FALSE));
    ASSERT_STREQ(yorb_rc_get_locale(rc.get()), "C");
    yorb_rc_set_group(rc.get(), "Desktop Entry");
    EXPECT_STREQ(yorb_rc_read_entry(rc.get(), "Name", nullptr), "Files");
    yorb_rc_write_entry(rc.get(), "Exec", "morvek");
  }
  EXPECT_EQ(read_file(path), "[Desktop Entry]\nName=Files\nName[de]=Dateien\nName[fr_FR]=Fichiers\nExec=morvek\n\n");
}

TEST(RcSimple, MissingFileReadOnlyIsNullWritableCreatesOnSave) {
  TempDir dir;
  std::string path = dir / "new.rc";
  // For a missing file the mode decides: read-only gives null, writable gives an empty handle that
  // can be filled.
  EXPECT_EQ(yorb_rc_simple_open(path.c_str(), TRUE), nullptr);
  RcPtr rc(yorb_rc_simple_open(path.c_str(), FALSE));
  ASSERT_TRUE(rc);
  yorb_rc_flush(rc.get());
  EXPECT_FALSE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) << "a clean handle saves nothing";
  yorb_rc_write_int_entry(rc.get(), "n", -12);
  // The write made the handle dirty, so closing it creates the file.
  rc.reset();
  EXPECT_EQ(read_file(path), "n=-12\n\n");
}

// A write does not compare the new value with the stored one: writing v over v still makes the
// handle dirty. The rewrite shows in the empty line that a save adds after the group.
TEST(RcSimple, SameValueMarksDirtyAndRewrites) {
  TempDir dir;
  std::string path = dir / "f.rc";
  write_file(path, "k=v\n");  // not the canonical form, so a rewrite shows
  RcPtr rc(yorb_rc_simple_open(path.c_str(), FALSE));
  yorb_rc_write_entry(rc.get(), "k", "v");
  EXPECT_TRUE(yorb_rc_is_dirty(rc.get()));
  yorb_rc_flush(rc.get());
  EXPECT_FALSE(yorb_rc_is_dirty(rc.get()));
  EXPECT_EQ(read_file(path), "k=v\n\n");
}

TEST(RcSimple, SaveKeepsModeAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::string path = dir / "f.rc";
  write_file(path, "k=1\n");
  // A mode that a newly created file would hardly get by default, so a save that replaces the file
  // without copying the mode is noticed.
  chmod(path.c_str(), 0604);
  RcPtr rc(yorb_rc_simple_open(path.c_str(), FALSE));
  yorb_rc_write_entry(rc.get(), "k", "2");
  rc.reset();
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  // A second name here would be a temporary file left beside the target.
  EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"f.rc"}));
}

TEST(RcSimple, DeleteGroupEmptiesDefaultAndCurrentUnlinksOthers) {
  TempDir dir;
  std::string path = dir / "f.rc";
  write_file(path, "top=1\n[A]\na=1\n[B]\nb=1\n[C]\nc=1\n");
  RcPtr rc(yorb_rc_simple_open(path.c_str(), FALSE));
  // Deleting a group that does not exist changes nothing and must not cause a save.
  yorb_rc_delete_group(rc.get(), "Nope", FALSE);
  EXPECT_FALSE(yorb_rc_is_dirty(rc.get()));
  // B is made current before it is deleted, so it is emptied but stays listed and selected. A is
  // not current and vanishes from the list, while the default group is emptied and stays.
  yorb_rc_set_group(rc.get(), "B");
  yorb_rc_delete_group(rc.get(), "B", FALSE);
  yorb_rc_delete_group(rc.get(), "A", FALSE);
  yorb_rc_delete_group(rc.get(), nullptr, FALSE);
  EXPECT_TRUE(yorb_rc_is_dirty(rc.get()));
  EXPECT_EQ(to_vector(yorb_rc_get_groups(rc.get())), (std::vector<std::string>{"[NULL]", "B", "C"}));
  EXPECT_STREQ(yorb_rc_get_group(rc.get()), "B");
  EXPECT_FALSE(yorb_rc_has_entry(rc.get(), "b"));
  rc.reset();
  // The emptied default group and B have no entries left to write, so only C reaches the file.
  EXPECT_EQ(read_file(path), "[C]\nc=1\n\n");
}

TEST(RcSimple, TypedReadsAndWrites) {
  TempDir dir;
  std::string path = dir / "f.rc";
  write_file(path, "t1=ON\nt2=Yes\nt3=true\nf=1\nn=42x\nneg=-7\nnone=abc\nbig=99999999999999999999\nl=a,b,,c\n");
  RcPtr rc(yorb_rc_simple_open(path.c_str(), TRUE));
  for (const char *key : {"t1", "t2", "t3"}) EXPECT_TRUE(yorb_rc_read_bool_entry(rc.get(), key, FALSE)) << key;
  // "1" is not one of the words read as true. The key exists, so the result is FALSE and the
  // fallback TRUE is not used.
  EXPECT_FALSE(yorb_rc_read_bool_entry(rc.get(), "f", TRUE));
  EXPECT_TRUE(yorb_rc_read_bool_entry(rc.get(), "missing", TRUE));
  // The number ends at the first character that is not a digit: 42x gives 42.
  EXPECT_EQ(yorb_rc_read_int_entry(rc.get(), "n", 5), 42);
  EXPECT_EQ(yorb_rc_read_int_entry(rc.get(), "neg", 5), -7);
  // Text without any digits gives 0, not the fallback 5. The fallback is for a missing key or, as
  // with big below, a number out of range.
  EXPECT_EQ(yorb_rc_read_int_entry(rc.get(), "none", 5), 0);
  EXPECT_EQ(yorb_rc_read_int_entry(rc.get(), "big", 5), 5);
  EXPECT_EQ(yorb_rc_read_int_entry(rc.get(), "missing", 5), 5);
  // The list is split at each comma, and the two commas in a row give an empty item instead of
  // being merged.
  EXPECT_EQ(to_vector(yorb_rc_read_list_entry(rc.get(), "l", nullptr)), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(yorb_rc_read_list_entry(rc.get(), "missing", nullptr), nullptr);

  // A read-only handle takes no writes and never saves.
  yorb_rc_write_entry(rc.get(), "t1", "off");
  // The stored value is still ON, so the dropped write shows as TRUE.
  EXPECT_TRUE(yorb_rc_read_bool_entry(rc.get(), "t1", FALSE));
  EXPECT_TRUE(yorb_rc_is_readonly(rc.get()));
  EXPECT_FALSE(yorb_rc_is_dirty(rc.get()));
}

TEST(RcSimple, ListAndBoolWritesUseTheirSeparators) {
  TempDir dir;
  std::string path = dir / "f.rc";
  {
    RcPtr rc(yorb_rc_simple_open(path.c_str(), FALSE));
    const gchar *items[] = {"x", "y z", nullptr};
    // A null separator stands for a comma. The item "y z" shows that a blank inside an item does
    // not split or quote it.
    yorb_rc_write_list_entry(rc.get(), "l", const_cast<gchar **>(items), nullptr);
    yorb_rc_write_list_entry(rc.get(), "s", const_cast<gchar **>(items), ";");
    yorb_rc_write_bool_entry(rc.get(), "b", TRUE);
  }
  EXPECT_EQ(read_file(path), "l=x,y z\ns=x;y z\nb=true\n\n");
}

TEST(RcSimple, BadArgumentsLogNamedPreconditions) {
  TempDir dir;
  RcPtr rc(yorb_rc_simple_open((dir / "f.rc").c_str(), FALSE));
  // Capture starts after the handle is opened, and the expected messages are registered before the
  // calls that log them.
  LogCapture log({"libyorb4util"});
  log.expect("libyorb4util", G_LOG_LEVEL_CRITICAL, "*yorb_rc_write_entry: assertion 'value != NULL' failed*");
  log.expect("libyorb4util", G_LOG_LEVEL_CRITICAL, "*yorb_rc_read_entry: assertion 'key != NULL' failed*");
  log.expect("libyorb4util", G_LOG_LEVEL_CRITICAL, "*yorb_rc_get_groups: assertion 'rc != NULL' failed*");
  yorb_rc_write_entry(rc.get(), "k", nullptr);
  // Even with a null key the caller gets its fallback back, not null.
  EXPECT_EQ(yorb_rc_read_entry(rc.get(), nullptr, "fb"), std::string("fb"));
  EXPECT_EQ(yorb_rc_get_groups(nullptr), nullptr);
  log.check();
  // The refused write leaves the handle clean, so closing it has nothing to save.
  EXPECT_FALSE(yorb_rc_is_dirty(rc.get()));
}

// expected is what a localised read must give; the untranslated read must give "plain" in each
// case.
struct LocaleCase {
  const char *locale;
  const char *lines;  // localised lines after Name=plain
  const char *expected;
};

class RcLocale : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(RcLocale, ReadPicksBestMatchingTranslation) {
  const LocaleCase &c = GetParam();
  // A null result means the system lacks this locale, and the process locale is then unchanged, so
  // skipping leaves nothing to undo.
  if (!setlocale(LC_MESSAGES, c.locale)) GTEST_SKIP() << c.locale << " is not available";
  TempDir dir;
  std::string path = dir / "f.rc";
  write_file(path, std::string("[G]\nName=plain\n") + c.lines);
  // Read-only and writable handles must choose the same translation.
  for (gboolean readonly : {gboolean(TRUE), gboolean(FALSE)}) {
    RcPtr rc(yorb_rc_simple_open(path.c_str(), readonly));
    yorb_rc_set_group(rc.get(), "G");
    EXPECT_STREQ(yorb_rc_read_entry(rc.get(), "Name", nullptr), c.expected) << "readonly " << readonly;
    EXPECT_STREQ(yorb_rc_read_entry_untranslated(rc.get(), "Name", nullptr), "plain");
  }
  // The setting belongs to the whole process, so it is put back for the tests that follow.
  setlocale(LC_MESSAGES, "C");
}

// For de_DE.UTF-8 the full name is preferred, then de_DE, then de, wherever the lines stand in the
// file. A tag for another country (de_AT) or one longer than the locale (de_DE.UTF-8@euro) does
// not match, and the read falls back to the plain value. In the C locale even a Name[C] line is
// passed over.
INSTANTIATE_TEST_SUITE_P(
    Locales, RcLocale,
    ::testing::Values(LocaleCase{"de_DE.UTF-8", "Name[de]=de\nName[de_DE]=de_DE\nName[de_DE.UTF-8]=full\nName[fr]=fr\n",
                                 "full"},
                      LocaleCase{"de_DE.UTF-8", "Name[de]=de\nName[fr]=fr\nName[de_DE]=de_DE\n", "de_DE"},
                      LocaleCase{"de_DE.UTF-8", "Name[de]=de\nName[de_AT]=at\n", "de"},
                      LocaleCase{"de_DE.UTF-8", "Name[fr]=fr\nName[de_DE.UTF-8@euro]=longer\n", "plain"},
                      LocaleCase{"fr_FR.UTF-8", "Name[de]=de\nName[fr]=fr\nName[fr_CA]=ca\n", "fr"},
                      LocaleCase{"C", "Name[de]=de\nName[C]=c\n", "plain"}));

TEST(RcSimple, HandleLocaleIsTakenAtOpen) {
  if (!setlocale(LC_MESSAGES, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not available";
  TempDir dir;
  // Translations listed before their plain key, as many installed desktop entries have them.
  write_file(dir / "f.rc", "Name[de]=Wert\nName=plain\nOrphan[de]=x\n");
  RcPtr rc(yorb_rc_simple_open((dir / "f.rc").c_str(), TRUE));
  // Switching after the open shows that the handle keeps its own locale: the read below still
  // gives Wert.
  setlocale(LC_MESSAGES, "C");
  EXPECT_STREQ(yorb_rc_get_locale(rc.get()), "de_DE.UTF-8");
  EXPECT_STREQ(yorb_rc_read_entry(rc.get(), "Name", nullptr), "Wert");
  // A translation without any plain key is no entry of its own.
  EXPECT_EQ(to_vector(yorb_rc_get_entries(rc.get(), nullptr)), std::vector<std::string>{"Name"});
  EXPECT_EQ(yorb_rc_read_entry(rc.get(), "Orphan", nullptr), nullptr);
  EXPECT_FALSE(yorb_rc_has_entry(rc.get(), "Orphan"));
}

// A save on a full disk must leave the old file whole, say so, and stay dirty for the next try.
TEST(RcSimple, SaveOnFullDiskFailsAndKeepsOldFile) {
  TempDir dir;
  std::string mnt = dir / "mnt";
  mkdir(mnt.c_str(), 0755);
  // A tiny file system of its own makes the disk full on demand. Mounting needs privileges, so the
  // test is skipped where they are missing.
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount tmpfs: " << strerror(errno);
  // Declared before the handle and after dir, so on leaving the test the handle closes first, then
  // the mount goes, and the temporary folder is removed last. This also holds when an assertion
  // returns early. MNT_DETACH lets the unmount succeed even if something still has a file open
  // there.
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mnt};

  std::string path = mnt + "/f.rc";
  const std::string old = "[G]\nk=old\nName=x\nName[de]=y\n\n";
  write_file(path, old);
  RcPtr rc(yorb_rc_simple_open(path.c_str(), FALSE));
  yorb_rc_set_group(rc.get(), "G");
  // 200 KiB cannot fit into the 64 KiB file system, so the save fails while writing, not while
  // opening.
  yorb_rc_write_entry(rc.get(), "k", std::string(200 * 1024, 'x').c_str());
  {
    LogCapture log({"libyorb4util"});
    // Not a programming error: a warning that names the cause.
    log.expect("libyorb4util", G_LOG_LEVEL_WARNING,
               "*Unable to write to file " + path + ".*: " + g_strerror(ENOSPC));
    yorb_rc_flush(rc.get());
    log.check();
  }
  EXPECT_TRUE(yorb_rc_is_dirty(rc.get()));
  EXPECT_EQ(read_file(path), old);
  // The unfinished new file must be removed too, or it would keep the little space the next
  // attempt needs.
  EXPECT_EQ(files_in(mnt), (std::vector<std::string>{"f.rc"}));

  // Once the value fits, the next flush succeeds.
  yorb_rc_write_entry(rc.get(), "k", "new");
  yorb_rc_flush(rc.get());
  EXPECT_FALSE(yorb_rc_is_dirty(rc.get()));
  EXPECT_EQ(read_file(path), "[G]\nk=new\nName=x\nName[de]=y\n\n");
}

TEST(RcSimple, UnwritableFolderReportsOpenFailure) {
  TempDir dir;
  std::string path = dir / "f.rc";
  write_file(path, "k=old\n");
  // Takes away write permission on the folder, so no new file can be created in it although f.rc
  // itself is unchanged.
  chmod(dir.path().c_str(), 0555);
  // Permission bits do not hold root back, so the body runs as an unprivileged user.
  EXPECT_TRUE(morvek::test::run_as_nobody([&] {
    RcPtr rc(yorb_rc_simple_open(path.c_str(), FALSE));
    ASSERT_TRUE(rc);
    yorb_rc_write_entry(rc.get(), "k", "new");
    LogCapture log({"libyorb4util"});
    log.expect("libyorb4util", G_LOG_LEVEL_CRITICAL, "*Unable to open file " + path + ".*Permission denied*");
    yorb_rc_flush(rc.get());
    log.check();
    EXPECT_TRUE(yorb_rc_is_dirty(rc.get()));
    // The failed flush leaves the handle dirty. Dropping the change keeps the close from trying
    // another save and logging again once log is gone.
    yorb_rc_rollback(rc.get());
  }));
  EXPECT_EQ(read_file(path), "k=old\n");
}

// GLib's key-file reader is the outside reference for desktop entries.
TEST(RcSimple, AgreesWithGKeyFileOnInstalledDesktopEntries) {
  const char *locale = "de_DE.UTF-8";
  if (!setlocale(LC_MESSAGES, locale)) GTEST_SKIP() << locale << " is not available";
  GDir *apps = g_dir_open("/usr/share/applications", 0, nullptr);
  if (!apps) GTEST_SKIP() << "no desktop entries installed";
  // Only the escapes both readers give the same meaning; GKeyFile rejects or treats others as
  // list syntax.
  auto shared_escapes_only = [](const char *raw) {
    // Steps over two characters at a time, so the second half of an escaped backslash is not taken
    // for the start of a new escape. strchr also finds the terminating zero, hence the separate
    // test of p[1]: a value ending in a lone backslash returns false before p + 2 could pass its
    // end.
    for (const char *p = strchr(raw, '\\'); p; p = strchr(p + 2, '\\'))
      if (!strchr("ntr\\", p[1]) || p[1] == '\0') return false;
    return true;
  };
  int compared = 0, translated = 0;
  while (const char *name = g_dir_read_name(apps)) {
    if (!g_str_has_suffix(name, ".desktop")) continue;
    std::string path = std::string("/usr/share/applications/") + name;
    GKeyFile *kf = g_key_file_new();
    // Files the reference cannot load, or that lack the main group, offer nothing to compare. The
    // short circuit asks for the group only after a successful load.
    if (!g_key_file_load_from_file(kf, path.c_str(), G_KEY_FILE_KEEP_TRANSLATIONS, nullptr) ||
        !g_key_file_has_group(kf, "Desktop Entry")) {
      g_key_file_free(kf);
      continue;
    }
    RcPtr rc(yorb_rc_simple_open(path.c_str(), TRUE));
    ASSERT_TRUE(rc) << path;
    yorb_rc_set_group(rc.get(), "Desktop Entry");
    gchar **keys = g_key_file_get_keys(kf, "Desktop Entry", nullptr, nullptr);
    for (gchar **key = keys; *key; ++key) {
      // GKeyFile lists Name[de] as a key of its own; translations are compared below through their
      // plain key.
      if (strchr(*key, '[')) continue;
      gchar *raw = g_key_file_get_value(kf, "Desktop Entry", *key, nullptr);
      const char *ours = yorb_rc_read_entry_untranslated(rc.get(), *key, nullptr);
      ASSERT_NE(ours, nullptr) << path << " " << *key;
      // g_key_file_get_value returns the text with its escapes undecoded, so it equals our value
      // only when it has no backslash. Otherwise the decoded string is compared.
      if (!strchr(raw, '\\')) {
        EXPECT_STREQ(ours, raw) << path << " " << *key;
        ++compared;
      } else if (shared_escapes_only(raw)) {
        gchar *plain = g_key_file_get_string(kf, "Desktop Entry", *key, nullptr);
        EXPECT_STREQ(ours, plain) << path << " " << *key;
        g_free(plain);
        ++compared;
      }
      gchar *theirs = g_key_file_get_locale_string(kf, "Desktop Entry", *key, locale, nullptr);
      gchar *theirs_raw = nullptr;
      // Looks for the raw line the reference would choose, most specific first. It is needed
      // because theirs falls back to the plain value when there is no translation, and because its
      // escapes are already decoded and can no longer be checked.
      for (const char *variant : {"de_DE.UTF-8", "de_DE", "de"}) {
        if (theirs_raw) break;
        std::string localised = std::string(*key) + "[" + variant + "]";
        theirs_raw = g_key_file_get_value(kf, "Desktop Entry", localised.c_str(), nullptr);
      }
      if (theirs && theirs_raw && shared_escapes_only(theirs_raw)) {
        EXPECT_STREQ(yorb_rc_read_entry(rc.get(), *key, nullptr), theirs) << path << " " << *key << "[de]";
        ++translated;
      }
      g_free(theirs_raw);
      g_free(theirs);
      g_free(raw);
    }
    g_strfreev(keys);
    g_key_file_free(kf);
  }
  g_dir_close(apps);
  // Without this a run that compared nothing would count as a pass.
  if (compared == 0) GTEST_SKIP() << "no desktop entry could be compared";
  RecordProperty("compared", compared);
  RecordProperty("translated", translated);
  setlocale(LC_MESSAGES, "C");
}

// The layered configuration: a system folder pushed at the end of the CONFIG search list stands
// below the user's folder, which the test environment puts in the temporary home.
class RcConfig : public ::testing::Test {
 protected:
  // Must run before a handle is opened, since the search list has to hold the system folder by
  // then. For the test ReadOnlyIgnoresWrites the resource is
  // morvek-ReadOnlyIgnoresWrites/layer.rc, found both below system_ and below .config in the home.
  // Only the system side gets its folder here.
  void SetUp() override {
    yorb_resource_push_path(YORB_RESOURCE_CONFIG, system_.path().c_str());
    // One resource folder per test, so that tests sharing a process and its home stay apart.
    folder_ = std::string("morvek-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    mkdir((system_ / folder_).c_str(), 0755);
    resource_ = folder_ + "/layer.rc";
    user_file_ = morvek::test::home() + "/.config/" + resource_;
  }
  // Undoes the push of SetUp, so the list does not keep a path to a folder that system_ is about
  // to delete.
  void TearDown() override { yorb_resource_pop_path(YORB_RESOURCE_CONFIG); }
  std::string user_folder() { return morvek::test::home() + "/.config/" + folder_; }
  std::string system_file() { return system_ / resource_; }
  void write_system(const std::string &text) { write_file(system_file(), text); }
  // Creates the user's folder on demand, so that a test which never calls this starts without one.
  void write_user(const std::string &text) {
    g_mkdir_with_parents(user_folder().c_str(), 0700);
    write_file(user_file_, text);
  }
  RcPtr open(gboolean readonly) {
    return RcPtr(yorb_rc_config_open(YORB_RESOURCE_CONFIG, resource_.c_str(), readonly));
  }

  TempDir system_;
  std::string folder_;
  std::string resource_;
  std::string user_file_;
};

TEST_F(RcConfig, UserOverridesSystemAndDeletionRevealsItOnReopen) {
  write_system("[G]\nk=system\nonly=sys\n");
  write_user("[G]\nk=user\n");
  {
    RcPtr rc = open(FALSE);
    ASSERT_TRUE(rc);
    // Holds only while the process locale is C, so tests that switch it have to switch back.
    EXPECT_STREQ(yorb_rc_get_locale(rc.get()), "C");
    yorb_rc_set_group(rc.get(), "G");
    EXPECT_STREQ(yorb_rc_read_entry(rc.get(), "k", nullptr), "user");
    EXPECT_STREQ(yorb_rc_read_entry(rc.get(), "only", nullptr), "sys");
    EXPECT_TRUE(yorb_rc_has_entry(rc.get(), "only"));
    yorb_rc_delete_entry(rc.get(), "k", TRUE);
    yorb_rc_delete_entry(rc.get(), "only", TRUE);  // lives in the system file only
    yorb_rc_write_entry(rc.get(), "new", "n");
  }
  // The system file is unchanged to the byte, without even the empty line that a save would add.
  EXPECT_EQ(read_file(system_file()), "[G]\nk=system\nonly=sys\n");
  // k was removed from the user layer and only was never in it, so new is all that is left to
  // save.
  EXPECT_EQ(read_file(user_file_), "[G]\nnew=n\n\n");
  RcPtr rc = open(TRUE);
  yorb_rc_set_group(rc.get(), "G");
  // With the user's k gone, a new handle finds the system value again.
  EXPECT_STREQ(yorb_rc_read_entry(rc.get(), "k", nullptr), "system");
  EXPECT_STREQ(yorb_rc_read_entry(rc.get(), "only", nullptr), "sys");
}

TEST_F(RcConfig, GroupsAndEntriesAreUnionsInFirstSeenOrder) {
  write_system("top=s\n[B]\nb2=1\nb1=1\n[S]\ns=1\n");
  write_user("[A]\na=1\n[B]\nb1=1\nb3=1\n");
  RcPtr rc = open(TRUE);
  // The user layer is listed first: A and B come from it, then the system adds S. In B the user
  // gives b1 and b3, and the system adds only b2, because b1 is already listed.
  EXPECT_EQ(to_vector(yorb_rc_get_groups(rc.get())), (std::vector<std::string>{"[NULL]", "A", "B", "S"}));
  EXPECT_EQ(to_vector(yorb_rc_get_entries(rc.get(), "B")), (std::vector<std::string>{"b1", "b3", "b2"}));
  EXPECT_EQ(to_vector(yorb_rc_get_entries(rc.get(), nullptr)), (std::vector<std::string>{"top"}));
  EXPECT_EQ(yorb_rc_get_entries(rc.get(), "Z"), nullptr);
  EXPECT_TRUE(yorb_rc_has_group(rc.get(), "S"));
  EXPECT_FALSE(yorb_rc_has_group(rc.get(), "Z"));
}

TEST_F(RcConfig, ReadOnlyIgnoresWrites) {
  write_user("[G]\nk=user\n");
  RcPtr rc = open(TRUE);
  EXPECT_TRUE(yorb_rc_is_readonly(rc.get()));
  yorb_rc_set_group(rc.get(), "G");
  yorb_rc_write_entry(rc.get(), "k", "changed");
  EXPECT_STREQ(yorb_rc_read_entry(rc.get(), "k", nullptr), "user");
  EXPECT_FALSE(yorb_rc_is_dirty(rc.get()));
  rc.reset();
  // No empty line after the group, so the file was not rewritten on closing.
  EXPECT_EQ(read_file(user_file_), "[G]\nk=user\n");
}

TEST_F(RcConfig, SettingSystemGroupAloneWritesNothingButMakesTheFolder) {
  write_system("[S]\ns=1\n");
  RcPtr rc = open(FALSE);
  EXPECT_FALSE(yorb_rc_is_readonly(rc.get()));
  // S exists only in the system layer. Selecting it must make it readable without marking the user
  // layer as changed.
  yorb_rc_set_group(rc.get(), "S");
  EXPECT_STREQ(yorb_rc_get_group(rc.get()), "S");
  EXPECT_STREQ(yorb_rc_read_entry(rc.get(), "s", nullptr), "1");
  EXPECT_FALSE(yorb_rc_is_dirty(rc.get()));
  rc.reset();
  EXPECT_TRUE(g_file_test(user_folder().c_str(), G_FILE_TEST_IS_DIR));
  EXPECT_FALSE(g_file_test(user_file_.c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(RcConfig, WritableUserLayerKeepsAllTranslations) {
  if (!setlocale(LC_MESSAGES, "fr_FR.UTF-8")) GTEST_SKIP() << "fr_FR.UTF-8 is not available";
  write_system("[G]\nName=sys\nName[de]=sys-de\nName[fr]=sys-fr\n");
  write_user("[G]\nName=user\nName[de]=user-de\n");
  {
    RcPtr rc = open(FALSE);
    yorb_rc_set_group(rc.get(), "G");
    // The user's plain value wins over the system's translation: the layers are tried in turn.
    EXPECT_STREQ(yorb_rc_read_entry(rc.get(), "Name", nullptr), "user");
    // Any change makes the save rewrite the whole user file, which is what puts its other lines at
    // risk.
    yorb_rc_write_entry(rc.get(), "Other", "o");
  }
  // Name[de] survives although the handle reads in French, and none of the system's lines are
  // copied into the user's file.
  EXPECT_EQ(read_file(user_file_), "[G]\nName=user\nName[de]=user-de\nOther=o\n\n");
  setlocale(LC_MESSAGES, "C");
}

// Each of the three calls below breaks one precondition, logs one message and returns null. A name
// ending in a slash would mean a folder, not a file.
TEST(RcConfigOpen, BadResourceNamesAreRejected) {
  LogCapture log({"libyorb4util"});
  log.expect("libyorb4util", G_LOG_LEVEL_CRITICAL, "*assertion 'resource != NULL' failed*");
  log.expect("libyorb4util", G_LOG_LEVEL_CRITICAL, "*assertion 'strlen (resource) > 0' failed*");
  log.expect("libyorb4util", G_LOG_LEVEL_CRITICAL,
             "*_yorb_rc_config_new: assertion 'resource[strlen (resource) - 1] != '/'' failed*");
  EXPECT_EQ(yorb_rc_config_open(YORB_RESOURCE_CONFIG, nullptr, TRUE), nullptr);
  EXPECT_EQ(yorb_rc_config_open(YORB_RESOURCE_CONFIG, "", TRUE), nullptr);
  EXPECT_EQ(yorb_rc_config_open(YORB_RESOURCE_CONFIG, "Morvek/", TRUE), nullptr);
  log.check();
}

}  // namespace
