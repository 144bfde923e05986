/*
 * Checks two readers of MIME rules, one over text files and one over a binary cache, through the
 * same provider calls. MimeFixture runs update-mime-database and the text reader opens its output;
 * fixture_model turns the same rules into a CacheModel, which CacheWriter lays out as version 1.0
 * bytes for the cache reader. answers() puts a fixed set of questions to a provider and returns
 * one text, so both readers can be compared in one step. Other tests feed hand-written, cut or
 * altered bytes to the parsers, or compare results with gio and the system's MIME folder. The last
 * test covers text sniffing alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "util/ref-ptr.h"
#include "tests/common/test-env.h"
#include "vfs/mime-cache.h"
#include "vfs/mime-legacy.h"

using morvek::RefPtr;
using morvek::test::TempDir;

namespace {

using Provider = RefPtr<MorvekVfsMimeProvider>;

// Lookups that find nothing return null; turning that into "" lets expectations compare plain
// strings. A null and an empty answer look the same afterwards, so a test that cares about the
// difference must compare the raw pointer.
std::string str(const gchar *s) { return s ? s : ""; }

// Runs update-mime-database on the test package in a fresh folder; the result is a real "mime"
// folder with globs, aliases, subclasses, magic, per-type XML files and a (1.2) mime.cache.
class MimeFixture {
 public:
  // gtest's ASSERT macros cannot be used in a constructor, so a failed step here is only recorded
  // and the test goes on. The tests therefore check with ASSERT_TRUE that a provider came out
  // before they use it.
  MimeFixture() {
    std::string packages = dir_ / "mime/packages";
    g_mkdir_with_parents(packages.c_str(), 0755);
    std::string xml = morvek::test::read_file(std::string(morvek::test::fixtures()) + "/mime/packages/morvek-test.xml");
    EXPECT_FALSE(xml.empty());
    morvek::test::write_file(packages + "/morvek-test.xml", xml);
    auto r = morvek::test::run_command({"update-mime-database", mime()});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // The parent of mime(). XDG_DATA_DIRS wants this folder, because its readers append "mime"
  // themselves, while update-mime-database and morvek_vfs_mime_legacy_new are given the "mime"
  // folder itself.
  std::string data_dir() const { return dir_.path(); }
  std::string mime() const { return dir_ / "mime"; }

 private:
  TempDir dir_;
};

// The database's order of questions for a file name: literal, then each suffix from the leftmost
// stop character (exact case first, then folded), then glob patterns.
std::string type_by_name(MorvekVfsMimeProvider *p, const std::string &name) {
  // A literal ends the search at once, so "special.mvk" gets its own type although ".mvk" would
  // match as well.
  if (const gchar *t = morvek_vfs_mime_provider_lookup_literal(p, name.c_str())) return t;
  GList *stops = morvek_vfs_mime_provider_get_stop_characters(p);
  std::string found;
  // Going from the left tries longer suffixes first: for "a.mvk.zz" the lookup at index 1 asks for
  // ".mvk.zz" and wins before index 5 could ask for ".zz".
  for (gsize i = 0; i < name.size() && found.empty(); i++) {
    // The cast to guchar matters where char is signed: a byte such as 0xc3 would otherwise be
    // widened to a huge number instead of 195. The list holds characters stored in the pointers
    // themselves, so they are compared as pointers.
    if (!g_list_find(stops, GUINT_TO_POINTER(guint(guchar(name[i]))))) continue;
    // Both passes run at one position before the search moves right, so a folded match of a longer
    // suffix beats an exact match of a shorter one.
    for (gboolean fold : {gboolean(FALSE), gboolean(TRUE)}) {
      if (const gchar *t = morvek_vfs_mime_provider_lookup_suffix(p, name.c_str() + i, fold)) {
        found = t;
        break;
      }
    }
  }
  // Frees the list nodes only; the elements are numbers and own nothing.
  g_list_free(stops);
  if (!found.empty()) return found;
  return str(morvek_vfs_mime_provider_lookup_glob(p, name.c_str()));
}

// The length comes from the string's size, so data may contain NUL bytes. Callers that do not care
// about the priority leave the pointer null.
std::string type_by_data(MorvekVfsMimeProvider *p, const std::string &data, gint *priority = nullptr) {
  return str(morvek_vfs_mime_provider_lookup_data(p, data.data(), data.size(), priority));
}

// The returned count is used as the end of the range, so it has to be the number of entries stored
// and never more than the capacity. The names are copied into strings, which leaves the result
// independent of the provider.
std::vector<std::string> parents_of(MorvekVfsMimeProvider *p, const gchar *type, guint capacity = 16) {
  std::vector<const gchar *> out(capacity);
  guint n = morvek_vfs_mime_provider_lookup_parents(p, type, out.data(), capacity);
  return {out.begin(), out.begin() + n};
}

// A legacy provider over hand-written files, for the cases that update-mime-database never writes.
Provider legacy_from(const std::string &globs, const std::string &magic = {}, const std::string &aliases = {}) {
  // The three parsers fill one empty provider. The buffers passed to them end with this function
  // while the provider lives on, so nothing it keeps may point into them. Without magic text the
  // vector is empty and its data pointer may be null, with size 0.
  Provider p = Provider::adopt(_morvek_vfs_mime_legacy_new_empty());
  auto *l = MORVEK_VFS_MIME_LEGACY(p.get());
  _morvek_vfs_mime_legacy_parse_globs(l, globs.data(), globs.size());
  _morvek_vfs_mime_legacy_parse_aliases(l, aliases.data(), aliases.size());
  // A heap copy of exactly the right size, so that a read past the end is caught by ASan.
  std::vector<guint8> bytes(magic.begin(), magic.end());
  morvek_vfs_mime_legacy_parse_magic(l, bytes.data(), bytes.size());
  return p;
}

// Magic file text: the header, then sections of "[priority:type]" and matchlet lines.
std::string magic_file(const std::string &body) { return std::string("MIME-Magic\0\n", 12) + body; }
// Encodes a magic value as a two-byte length, high byte first, followed by the raw bytes: "TIE"
// becomes 00 03 54 49 45. The length is needed because a value may itself contain newlines or
// NULs. Only sizes up to 65535 fit.
std::string value(const std::string &bytes) {
  return std::string{char(bytes.size() >> 8), char(bytes.size() & 0xff)} + bytes;
}

// Collects critical messages of the library's log domain.
class VfsLog {
 public:
  VfsLog() {
    // The handler gets this object's address, so a VfsLog has to stay where it was built. Warnings
    // are collected along with criticals.
    id_ = g_log_set_handler(
        "morvek-vfs", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        [](const gchar *, GLogLevelFlags, const gchar *message, gpointer self) {
          static_cast<VfsLog *>(self)->text += std::string(message) + "\n";
        },
        this);
  }
  // Without the removal a later message would be written into a destroyed object.
  ~VfsLog() { g_log_remove_handler("morvek-vfs", id_); }
  std::string text;

 private:
  guint id_;
};

/* ------------------------------------------------------------------------------ legacy files --- */

TEST(MimeLegacy, TypesNamesOfUpdateMimeDatabaseOutput) {
  MimeFixture fx;
  Provider p = Provider::adopt(morvek_vfs_mime_legacy_new(fx.mime().c_str()));
  ASSERT_TRUE(p);
  struct Case {
    const char *name, *type;
  } cases[] = {
      {"x.mvk", "text/x-morvek-source"},
      {"special.mvk", "application/x-morvek-special"},  // literal beats suffix
      {"morvek-1.mvk", "text/x-morvek-source"},         // suffix beats glob
      {"morvek-notes", "text/x-morvek-log"},            // glob
      {"a.mvk.zz", "application/x-morvek-packed"},      // the longer suffix starts further left
      {"b.zz", "application/x-morvek-zz"},
      {"A.MVK", "text/x-morvek-source"},  // folded pass
      {"plain.qqq", ""},
      {"mvk", ""},
  };
  // Each expected type depends on the order in type_by_name as well as on the provider:
  // "morvek-1.mvk" fits a suffix and a glob, and the suffix is asked first. "mvk" has no stop
  // character, so no suffix lookup happens for it.
  for (const Case &c : cases) EXPECT_EQ(type_by_name(p.get(), c.name), c.type) << c.name;

  // With folding off the capitals find nothing, which shows that "A.MVK" above got its type from
  // the folded pass.
  EXPECT_EQ(str(morvek_vfs_mime_provider_lookup_suffix(p.get(), ".MVK", FALSE)), "");
  // ".mv" is a node of the tree on the way to ".mvk", but no rule ends there.
  EXPECT_EQ(str(morvek_vfs_mime_provider_lookup_suffix(p.get(), ".mv", FALSE)), "");

  GList *stops = morvek_vfs_mime_provider_get_stop_characters(p.get());
  // Every suffix rule of the fixture starts with a dot, so the dot is listed once however many
  // rules there are. ASSERT is needed because the next line reads the first node.
  ASSERT_EQ(g_list_length(stops), 1u);
  EXPECT_EQ(GPOINTER_TO_UINT(stops->data), guint('.'));
  g_list_free(stops);
}

TEST(MimeLegacy, AliasesAndParents) {
  MimeFixture fx;
  Provider p = Provider::adopt(morvek_vfs_mime_legacy_new(fx.mime().c_str()));
  ASSERT_TRUE(p);
  EXPECT_EQ(str(morvek_vfs_mime_provider_lookup_alias(p.get(), "application/x-morvek-old")), "text/x-morvek-source");
  EXPECT_EQ(str(morvek_vfs_mime_provider_lookup_alias(p.get(), "text/x-morvek-source")), "");
  EXPECT_EQ(parents_of(p.get(), "application/x-morvek-packed"),
            (std::vector<std::string>{"application/x-morvek-zz", "application/x-morvek-archive"}));
  // With room for one parent the lookup stores the first and stops, instead of writing past the
  // array or reporting the full count of two.
  EXPECT_EQ(parents_of(p.get(), "application/x-morvek-packed", 1),
            (std::vector<std::string>{"application/x-morvek-zz"}));
  EXPECT_EQ(parents_of(p.get(), "text/x-morvek-source"), (std::vector<std::string>{"text/plain"}));
  // The provider reports only parents that the files state; it does not add text/plain for a type
  // merely because its name starts with "text/".
  EXPECT_TRUE(parents_of(p.get(), "text/x-morvek-log").empty());

  // A later alias line replaces an earlier one.
  Provider q = legacy_from("a/b:x\n", {}, "# c\nold/x a/one\n  old/x\ta/two\r\nlonely\n");
  // The second line also shows what the parser strips: leading blanks, a tab as separator and a
  // carriage return at the end. "lonely" has no second field, so it defines nothing.
  EXPECT_EQ(str(morvek_vfs_mime_provider_lookup_alias(q.get(), "old/x")), "a/two");
  EXPECT_EQ(str(morvek_vfs_mime_provider_lookup_alias(q.get(), "lonely")), "");
}

// One piece of content and its expected type, where "" means no match. The data is a std::string
// so that it can hold NUL bytes. The priority is compared only by
// MatchesMagicOfUpdateMimeDatabaseOutput; the other users check the type alone.
struct DataCase {
  const char *what;
  std::string data;
  const char *type;
  gint priority;
};

TEST(MimeLegacy, MatchesMagicOfUpdateMimeDatabaseOutput) {
  MimeFixture fx;
  Provider p = Provider::adopt(morvek_vfs_mime_legacy_new(fx.mime().c_str()));
  ASSERT_TRUE(p);
  const DataCase cases[] = {
      {"plain value", "MVKA1234", "application/x-morvek-magic", 50},
      {"higher priority first", "PRIO", "application/x-morvek-high", 60},
      {"range start", "xxRNG", "application/x-morvek-ranged", 50},
      {"range end", "xxxxxxRNG", "application/x-morvek-ranged", 50},
      {"past the range", "xxxxxxxRNG", "", 0},
      {"mask", "\x1a\x2b", "application/x-morvek-masked", 50},
      {"mask keeps its bits", "\x20\x2b", "", 0},
      {"first child", "NESTONE", "application/x-morvek-nested", 50},
      {"grandchild", "NESTTWO!", "application/x-morvek-nested", 50},
      {"grandchild missing", "NESTTWO?", "", 0},
      {"no child", "NESTXXX", "", 0},
      {"value cut by the data", "MVK", "", 0},
  };
  // The range cases test offsets 2 to 6: two or six leading x's match, seven do not. The masked
  // rule has value 10 20 under mask f0 f0, so 1a 2b is reduced to 10 20 and matches, while 20 2b
  // keeps 20 in its first byte and fails.
  for (const DataCase &c : cases) {
    gint priority = 0;
    EXPECT_EQ(type_by_data(p.get(), c.data, &priority), c.type) << c.what;
    // After a miss the content of the priority is not part of what is tested, so it is compared
    // only when a type is expected.
    if (*c.type) {
      EXPECT_EQ(priority, c.priority) << c.what;
    }
  }
  // "RNG" at offsets 2..6 reaches byte 10.
  EXPECT_EQ(morvek_vfs_mime_provider_get_max_buffer_extents(p.get()), 10u);
}

// update-mime-database never writes these, but a magic file may hold them.
TEST(MimeLegacy, MagicOrderWordsAndIndents) {
  // In a matchlet line the number before ">" is the indent (none means 0) and the number after it
  // the offset. After the value, "&" brings a mask, "~" the word size and "+" the range length.
  // The empty line before the last section also has to be skipped without losing that section.
  std::string body = "[50:a/first]\n>0=" + value("TIE") + "\n" +   //
                     "[50:a/second]\n>0=" + value("TIE") + "\n" +  // equal priority: the later section wins
                     "[50:a/word]\n>0=" + value("\x12\x34") + "~2\n" + "[50:a/sibling]\n>0=" + value("S") +
                     "\n1>1=" + value("1") + "\n>0=" + value("V") + "\n" + "[50:a/deep-first]\n1>0=" + value("D") +
                     "\n" + "[50:a/empty-range]\n>0=" + value("E") + "+0\n" + "\n" +
                     "[50:a/wordmask]\n>0=" + value("\xab\xcd") + "&" + std::string("\x00\xff", 2) + "~2\n";
  // With word size 2 the bytes of value and mask are swapped in pairs. Value ab cd with mask 00 ff
  // becomes cd ab with ff 00, so the data cd 00 matches. If the mask stayed as written, the second
  // byte 00 would be compared with ab and fail.
  Provider p = legacy_from("a/b:x\n", magic_file(body));
  const DataCase cases[] = {
      {"tie", "TIE", "a/second", 50},
      {"word reversed", "\x34\x12", "a/word", 50},
      {"word as written", "\x12\x34", "", 0},
      {"second top-level matchlet after a failing one with children", "V", "a/sibling", 50},
      {"child of the first matchlet", "S1", "a/sibling", 50},
      {"first matchlet must have indent 0", "D", "", 0},
      {"range length 0 tests nothing", "E", "", 0},
      {"mask reversed with its word", std::string("\xcd\x00", 2), "a/wordmask", 50},
  };
  // For "V" the first matchlet of a/sibling fails, its indented child has to be skipped with it,
  // and the next matchlet of indent 0 then matches. For "S1" the first matchlet matches and its
  // child finds "1" at offset 1.
  for (const DataCase &c : cases) EXPECT_EQ(type_by_data(p.get(), c.data), c.type) << c.what;
}

TEST(MimeLegacy, MalformedMagicDropsOnlyItsSection) {
  // This section follows each bad one, so it is found only if the parser picks up again at the
  // next section header.
  const std::string good = "[40:a/good]\n>0=" + value("G") + "\n";
  struct Case {
    const char *what;
    std::string bad;
  } cases[] = {
      {"word size 3", "[50:a/bad]\n>0=" + value("B") + "~3\n"},
      {"value not a multiple of the word", "[50:a/bad]\n>0=" + value("BAD") + "~2\n"},
      {"missing offset", "[50:a/bad]\n>=" + value("B") + "\n"},
      {"junk before the newline", "[50:a/bad]\n>0=" + value("B") + "junk\n"},
      {"offset beyond 32 bits", "[50:a/bad]\n>4294967296=" + value("B") + "\n"},
      {"64 digits", "[50:a/bad]\n>" + std::string(64, '0') + "=" + value("B") + "\n"},
      {"absurd indent", "[50:a/bad]\n100000>0=" + value("B") + "\n"},
      {"header without bracket", "[50:a/bad\n>0=" + value("B") + "\n"},
      {"header without colon", "[50 a/bad]\n>0=" + value("B") + "\n"},
      {"text between sections", "garbage line\n"},
  };
  // Some of these would match "B" if their numbers were taken carelessly: 4294967296 is 2 to the
  // power 32 and wraps to offset 0 in 32 bits, and 64 zeros also read as offset 0. The lookup of
  // "B" shows that the section is gone, and that of "G" that parsing went on.
  for (const Case &c : cases) {
    Provider p = legacy_from("a/b:x\n", magic_file(c.bad + good));
    EXPECT_EQ(type_by_data(p.get(), "B"), "") << c.what;
    EXPECT_EQ(type_by_data(p.get(), "G"), "a/good") << c.what;
  }

  // Truncated inside a value or a mask: the parse ends and nothing of the open section is kept.
  std::string truncated[] = {
      magic_file(good + "[50:a/bad]\n>0=" + value("LONG").substr(0, 4)),
      magic_file(good + "[50:a/bad]\n>0=" + value("LONG") + "&LO"),
      magic_file(good + "[50:a/bad]\n>0=\x00"),
      std::string("MIME-Magic\0\n", 12).substr(0, 11),
      "MIME-Magik" + std::string("\0\n", 2) + good,
  };
  // In the first text the length says four bytes but only "LO" follows; in the second the mask
  // stops after two of four bytes. The last two spoil the header, one by leaving out its newline
  // and one by a wrong letter, so no section of theirs may be read at all.
  for (const std::string &m : truncated) {
    Provider p = legacy_from("a/b:x\n", m);
    EXPECT_EQ(type_by_data(p.get(), "LONG"), "");
  }
  // A section completed before the cut stays usable; only the open one is lost.
  Provider p = legacy_from("a/b:x\n", truncated[0]);
  EXPECT_EQ(type_by_data(p.get(), "G"), "a/good");
}

TEST(MimeLegacy, GlobsLineForms) {
  // The types differ so that each answer names the line it came from. Lines with an empty type, an
  // empty pattern, no colon or invalid UTF-8 must not disturb their neighbours.
  Provider p = legacy_from(
      "# comment\n"
      ":*.colon\n"
      "\n"
      "   text/plain:*.txt\n"
      "text/x-second:*.txt\n"  // a later rule for the same suffix loses
      "text/x-star:*.txt*\n"
      "text/x-readme:README\n"
      "text/x-other:README\n"
      "text/x-crlf:*.crlf\r\n"
      "text/x-empty:\n"
      "no-colon-here\n"
      "text/x-q:file?.q\n"
      "text/x-star-dot:*.\n"
      "text/x-utf8:*.\xc3\xa9t\xc3\xa9\n"
      "text/x-bad-utf8:*.\xff\xfe\n");
  struct Case {
    const char *name, *type;
  } cases[] = {
      {"a.txt", "text/plain"},
      {"a.txtold", "text/x-star"},
      {"README", "text/x-readme"},
      {"b.crlf", "text/x-crlf"},
      {"file1.q", "text/x-q"},
      {"x.colon", ""},
      {"a.", "text/x-star-dot"},
      {"\xc3\xa9.\xc3\xa9t\xc3\xa9", "text/x-utf8"},
      {"E.\xc3\x89T\xc3\x89", "text/x-utf8"},  // folded pass lowers non-ASCII letters too
  };
  // "a.txtold" has no suffix rule, so it falls through to the glob "*.txt*", while "a.txt" stops
  // at the suffix before that glob is asked. The pattern "*." counts as a suffix of just the dot,
  // which is why "a." has a type.
  for (const Case &c : cases) EXPECT_EQ(type_by_name(p.get(), c.name), c.type) << c.name;
  // A suffix pattern must not be stored as a literal too, or a file really named "*.txt" would be
  // matched by the wrong kind of rule.
  EXPECT_EQ(str(morvek_vfs_mime_provider_lookup_literal(p.get(), "*.txt")), "");
}

TEST(MimeLegacy, WeightedGlobsKeepEveryTypeWithItsWeightAndCase) {
  Provider p = Provider::adopt(_morvek_vfs_mime_legacy_new_empty());
  const std::string globs2 =
      "# weight:type:pattern:flags\n"
      "80:application/x-heavy:*.amb\n"
      "50:text/x-one:*.amb\n"
      "50:text/x-two:*.amb\n"
      "50:text/x-one:*.amb\n"  // the same rule again counts once
      "50:text/x-cs:*.C:cs\n"
      "50:text/x-lit:Exact:cs\n"
      "50:text/x-lower:lower\n"
      "40:text/x-glob:glob-*:future,cs\n"
      "x:text/x-badweight:*.bad\n"
      "50::*.notype\n"
      "50:text/x-nopattern:\n";
  _morvek_vfs_mime_legacy_parse_globs2(MORVEK_VFS_MIME_LEGACY(p.get()), globs2.data(), globs2.size());
  // Writes the matches as "type=weight" in the order the provider gives them, so one comparison
  // checks types, weights, order and count. The array holds eight entries, more than the fixture
  // has for any one pattern; a longer list would need a larger array and capacity.
  auto matches = [&](MorvekVfsMimeNameRule rule, const char *text, gboolean folded) {
    MorvekVfsMimeNameMatch m[8];
    guint n = morvek_vfs_mime_provider_lookup_name_matches(p.get(), rule, text, folded, m, 8);
    std::string out;
    for (guint i = 0; i < n; ++i) out += std::string(out.empty() ? "" : " ") + m[i].type + "=" + std::to_string(m[i].weight);
    return out;
  };
  // Four lines name this suffix but three matches come back, since the repeated text/x-one rule is
  // dropped.
  EXPECT_EQ(matches(MORVEK_VFS_MIME_NAME_SUFFIX, ".amb", FALSE), "application/x-heavy=80 text/x-one=50 text/x-two=50");
  EXPECT_EQ(matches(MORVEK_VFS_MIME_NAME_SUFFIX, ".C", FALSE), "text/x-cs=50");
  // A rule flagged cs is kept as written and left out of folded lookups, so neither ".c" nor a
  // folded ".C" may reach it.
  EXPECT_EQ(matches(MORVEK_VFS_MIME_NAME_SUFFIX, ".c", TRUE), "");
  EXPECT_EQ(matches(MORVEK_VFS_MIME_NAME_LITERAL, "Exact", FALSE), "text/x-lit=50");
  EXPECT_EQ(matches(MORVEK_VFS_MIME_NAME_LITERAL, "lower", TRUE), "text/x-lower=50");
  // "cs" is recognised inside a comma-separated list, and the unknown word beside it does not
  // spoil the line. The next check shows the flag took effect: the folded lookup finds nothing.
  EXPECT_EQ(matches(MORVEK_VFS_MIME_NAME_GLOB, "glob-a", FALSE), "text/x-glob=40");
  EXPECT_EQ(matches(MORVEK_VFS_MIME_NAME_GLOB, "glob-a", TRUE), "");
  // A weight that is not a number and a missing type each drop their line rather than giving a
  // rule with weight 0 or an empty type.
  EXPECT_EQ(matches(MORVEK_VFS_MIME_NAME_SUFFIX, ".bad", FALSE), "");
  EXPECT_EQ(matches(MORVEK_VFS_MIME_NAME_SUFFIX, ".notype", FALSE), "");
  // The single lookups give the first rule, which the file lists heaviest first.
  EXPECT_EQ(type_by_name(p.get(), "x.amb"), "application/x-heavy");
  EXPECT_EQ(type_by_name(p.get(), "x.c"), "");

  // A folder with both files reads the weighted one.
  TempDir dir;
  morvek::test::write_file(dir / "globs", "text/x-old:*.amb\n");
  morvek::test::write_file(dir / "globs2", "50:text/x-new:*.amb\n");
  Provider folder = Provider::adopt(morvek_vfs_mime_legacy_new(dir.path().c_str()));
  ASSERT_TRUE(folder);
  EXPECT_EQ(type_by_name(folder.get(), "x.amb"), "text/x-new");
}

TEST(MimeLegacy, LongLinesAreReadInBufferSizedPieces) {
  // A 2047-byte piece ends the first "line"; the rest is read as a line of its own.
  std::string globs = "text/x-long:" + std::string(2047 - 12, 'a') + "text/x-tail:*.tail\n";
  // "text/x-long:" is 12 bytes, and 2035 letters bring the piece to exactly 2047. Changing that
  // type name without the sum would move the cut. If the line were read whole, its pattern would
  // run on to "*.tail" as one glob that "x.tail" does not match.
  Provider p = legacy_from(globs);
  EXPECT_EQ(type_by_name(p.get(), "x.tail"), "text/x-tail");
}

TEST(MimeLegacy, MissingGlobsGivesNoProvider) {
  TempDir dir;
  // An empty folder gives null. With globs alone, as below, a provider is made, and the files that
  // are absent simply contribute no magic, which leaves the extent at 0.
  EXPECT_EQ(morvek_vfs_mime_legacy_new(dir.path().c_str()), nullptr);
  morvek::test::write_file(dir / "globs", "text/x-a:*.a\n");
  Provider p = Provider::adopt(morvek_vfs_mime_legacy_new(dir.path().c_str()));
  ASSERT_TRUE(p);
  EXPECT_EQ(type_by_name(p.get(), "x.a"), "text/x-a");
  EXPECT_EQ(type_by_data(p.get(), "anything"), "");
  EXPECT_EQ(morvek_vfs_mime_provider_get_max_buffer_extents(p.get()), 0u);
}

TEST(MimeLegacy, SystemFiles) {
  // Needs the shared MIME database installed on the machine; the expected types are those of its
  // rules.
  Provider p = Provider::adopt(morvek_vfs_mime_legacy_new("/usr/share/mime"));
  ASSERT_TRUE(p);
  struct Case {
    const char *name, *type;
  } cases[] = {
      {"a.html", "text/html"}, {"a.htm", "text/html"},       {"a.iso", "application/x-cd-image"},
      {"a.png", "image/png"},  {"a.pdf", "application/pdf"}, {"a.tar.gz", "application/x-compressed-tar"},
      {"a.PNG", "image/png"},
  };
  // "a.tar.gz" depends on the search from the left: ".tar.gz" is asked before ".gz" could answer.
  for (const Case &c : cases) EXPECT_EQ(type_by_name(p.get(), c.name), c.type) << c.name;
  EXPECT_EQ(type_by_data(p.get(), "\x89PNG\r\n\x1a\n"), "image/png");
  EXPECT_EQ(type_by_data(p.get(), "%PDF-1.4\n"), "application/pdf");
  EXPECT_GT(morvek_vfs_mime_provider_get_max_buffer_extents(p.get()), 256u);
  EXPECT_EQ(parents_of(p.get(), "application/x-compressed-tar"), (std::vector<std::string>{"application/gzip"}));
  EXPECT_EQ(str(morvek_vfs_mime_provider_lookup_alias(p.get(), "application/x-pdf")), "application/pdf");
  // This platform's cache is of a newer version than the reader knows.
  EXPECT_EQ(morvek_vfs_mime_cache_new("/usr/share/mime"), nullptr);
}

TEST(MimeLegacy, AgreesWithGio) {
  MimeFixture fx;
  Provider p = Provider::adopt(morvek_vfs_mime_legacy_new(fx.mime().c_str()));
  ASSERT_TRUE(p);
  // An empty home folder keeps the user's own MIME rules out of gio's answer, and XDG_DATA_DIRS
  // names only the fixture, so both sides work from the same rules.
  TempDir files, empty_home;
  // Each file has content: gio calls every empty file text/plain.
  std::map<std::string, std::string> cases = {
      {"x.mvk", "hello\n"},       {"special.mvk", "hello\n"},  {"a.mvk.zz", "hello\n"},    {"b.zz", "hello\n"},
      {"A.MVK", "hello\n"},       {"morvek-notes", "hello\n"}, {"magic.bin", "MVKA...."},  {"prio.bin", "PRIO...."},
      {"ranged.bin", "xxxxRNGx"}, {"nested.bin", "NESTTWO!"},  {"masked.bin", "\x1f\x2f"},
  };
  for (const auto &[name, content] : cases) {
    morvek::test::write_file(files / name, content);
    std::string ours = type_by_name(p.get(), name);
    // Content is asked only when the name says nothing. "magic.bin" has no name rule and is
    // decided by its first bytes, while "x.mvk" never reaches the magic.
    if (ours.empty()) ours = type_by_data(p.get(), content);
    auto r = morvek::test::run_command({"gio", "info", "-a", "standard::content-type", files / name},
                                       {"XDG_DATA_DIRS=" + fx.data_dir(), "XDG_DATA_HOME=" + empty_home.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The newline after the type anchors the search, so a longer type that merely starts with ours
    // does not pass.
    EXPECT_NE(r.out.find("standard::content-type: " + ours + "\n"), std::string::npos) << name << ": " << r.out;
  }
}

/* -------------------------------------------------------------------------------- mime.cache --- */

struct CacheMatchlet {
  // range is the number of offsets tried, not the last one: start 2 with range 5 tests offsets 2
  // to 6, and range 0 tests none. An empty mask means no mask. Otherwise it must be as long as the
  // value, because the file stores a single length for both.
  guint32 start, range;
  std::string value, mask;
  std::vector<CacheMatchlet> children;
};
// CacheWriter does not sort these, so the order in the model is the order in the file.
// fixture_model lists them from priority 60 down to 40.
struct CacheMatch {
  guint32 priority;
  std::string type;
  std::vector<CacheMatchlet> matchlets;
};
using Pairs = std::vector<std::pair<std::string, std::string>>;
// The defaults describe a version 1.0 file without rules, so a test fills in only what it is
// about.
struct CacheModel {
  guint16 major = 1, minor = 0;
  Pairs aliases, literals, suffixes, globs;
  std::vector<std::pair<std::string, std::vector<std::string>>> parents;
  std::vector<CacheMatch> magic;
  guint32 max_extent = 0;
};

// Writes a cache in the version 1.0 layout: header, then each list with its strings after it.
class CacheWriter {
 public:
  // Takes the model by value because it sorts two of the lists. The header is reserved first and
  // each slot is filled once its list has been placed and its offset is known. Output is appended
  // to out_, which is never cleared, so each file needs a fresh CacheWriter.
  std::string write(CacheModel m) {
    reserve(32);
    out_[0] = char(m.major >> 8), out_[1] = char(m.major), out_[2] = char(m.minor >> 8), out_[3] = char(m.minor);
    // std::string compares as unsigned bytes, the same order as strcmp, so names with bytes above
    // 0x7f are sorted as a C reader would expect.
    auto by_key = [](const auto &a, const auto &b) { return a.first < b.first; };
    std::sort(m.aliases.begin(), m.aliases.end(), by_key);
    std::sort(m.literals.begin(), m.literals.end(), by_key);
    put(4, pair_list(m.aliases));
    put(8, parent_list(m.parents));
    put(12, pair_list(m.literals));
    put(16, suffix_tree(m.suffixes));
    put(20, pair_list(m.globs));
    put(24, magic_list(m.magic, m.max_extent));
    // Four zero bytes are a namespace list with count 0; the header needs a valid offset even
    // though there are no entries.
    guint32 ns = reserve(4);
    put(28, ns);
    return out_;
  }

 private:
  // A node with an empty type is only a step towards longer suffixes. std::map keeps the children
  // in order of code point, and level() writes them in that order.
  struct Trie {
    std::string type;
    std::map<gunichar, Trie> kids;
  };
  // Returns an offset rather than a pointer because out_ may move each time it grows. The space is
  // zero-filled, which bytes() relies on for its terminator.
  guint32 reserve(gsize n) {
    gsize at = out_.size();
    out_.append(n, '\0');
    return guint32(at);
  }
  // Writes high byte first whatever the host's order: 0x120 becomes 00 00 01 20. The four bytes
  // must have been reserved before.
  void put(guint32 at, guint32 v) {
    for (int i = 0; i < 4; i++) out_[at + i] = char(v >> (24 - 8 * i));
  }
  guint32 bytes(const std::string &s) {
    guint32 at = reserve(s.size() + 1);
    memcpy(&out_[at], s.data(), s.size());
    return at;
  }
  // A count followed by two offsets per entry, key then value. The whole table is reserved before
  // the strings are added, so entries stay next to each other: entry 1 is at byte 12 of the list,
  // and the strings follow the table.
  guint32 pair_list(const Pairs &list) {
    guint32 at = reserve(4 + 8 * list.size());
    put(at, guint32(list.size()));
    for (gsize i = 0; i < list.size(); i++) {
      put(at + 4 + 8 * i, bytes(list[i].first));
      put(at + 8 + 8 * i, bytes(list[i].second));
    }
    return at;
  }
  guint32 parent_list(const std::vector<std::pair<std::string, std::vector<std::string>>> &list) {
    guint32 at = reserve(4 + 8 * list.size());
    put(at, guint32(list.size()));
    for (gsize i = 0; i < list.size(); i++) {
      put(at + 4 + 8 * i, bytes(list[i].first));
      // The second offset of an entry leads to a counted list of its own, since a type may have
      // several parents: 4 bytes for the count and 4 for each name.
      guint32 ps = reserve(4 + 4 * list[i].second.size());
      put(ps, guint32(list[i].second.size()));
      for (gsize j = 0; j < list[i].second.size(); j++) put(ps + 4 + 4 * j, bytes(list[i].second[j]));
      put(at + 8 + 8 * i, ps);
    }
    return at;
  }
  // Siblings must lie side by side, 16 bytes each, because a parent stores only their count and
  // first offset. The level is therefore reserved as a whole before the recursion appends deeper
  // levels behind it.
  guint32 level(const std::map<gunichar, Trie> &nodes) {
    guint32 at = reserve(16 * nodes.size());
    gsize i = 0;
    for (const auto &[c, node] : nodes) {
      guint32 n = at + 16 * guint32(i++);
      put(n, c);
      put(n + 4, bytes(node.type));
      put(n + 8, guint32(node.kids.size()));
      put(n + 12, node.kids.empty() ? 0 : level(node.kids));
    }
    return at;
  }
  // The tree is walked from the first character of the suffix. ".ab" and ".abcd" share the nodes
  // for ".", "a" and "b"; the "c" node gets no type because no rule ends there.
  guint32 suffix_tree(const Pairs &suffixes) {
    Trie root;
    for (const auto &[key, type] : suffixes) {
      Trie *t = &root;
      for (const gchar *p = key.c_str(); *p; p = g_utf8_next_char(p)) t = &t->kids[g_utf8_get_char(p)];
      // The first rule for a suffix keeps its place, as in the text reader, where a later rule for
      // the same suffix loses.
      if (t->type.empty()) t->type = type;
    }
    guint32 at = reserve(8);
    put(at, guint32(root.kids.size()));
    put(at + 4, root.kids.empty() ? 0 : level(root.kids));
    return at;
  }
  // Each matchlet takes 32 bytes, with the child count at byte 24 and the child offset at byte 28.
  // The two tests with looping children patch exactly these words, so a change of layout must be
  // carried over to them.
  guint32 matchlets(const std::vector<CacheMatchlet> &list) {
    guint32 at = reserve(32 * list.size());
    for (gsize i = 0; i < list.size(); i++) {
      const CacheMatchlet &m = list[i];
      guint32 n = at + 32 * guint32(i);
      put(n, m.start);
      put(n + 4, m.range);
      // Word size 1, so the values are compared as they stand, without swapping.
      put(n + 8, 1);
      put(n + 12, guint32(m.value.size()));
      put(n + 16, bytes(m.value));
      put(n + 20, m.mask.empty() ? 0 : bytes(m.mask));
      put(n + 24, guint32(m.children.size()));
      put(n + 28, m.children.empty() ? 0 : matchlets(m.children));
    }
    return at;
  }
  guint32 magic_list(const std::vector<CacheMatch> &list, guint32 max_extent) {
    guint32 at = reserve(12);
    // The matches directly follow the 12-byte head, but the reader is still led there by the
    // offset stored at byte 8.
    guint32 first = reserve(16 * list.size());
    put(at, guint32(list.size()));
    put(at + 4, max_extent);
    put(at + 8, first);
    for (gsize i = 0; i < list.size(); i++) {
      guint32 n = first + 16 * guint32(i);
      put(n, list[i].priority);
      put(n + 4, bytes(list[i].type));
      put(n + 8, guint32(list[i].matchlets.size()));
      put(n + 12, matchlets(list[i].matchlets));
    }
    return at;
  }
  std::string out_;
};

// The fixture's rules as update-mime-database wrote them into the text files, plus its magic
// (the text files hold that in a form only the code under test reads).
CacheModel fixture_model(const MimeFixture &fx) {
  CacheModel m;
  gchar **lines = g_strsplit(morvek::test::read_file(fx.mime() + "/globs").c_str(), "\n", -1);
  for (gchar **l = lines; *l; l++) {
    std::string line = *l;
    gsize colon = line.find(':');
    if (line.empty() || line[0] == '#' || colon == std::string::npos) continue;
    std::string type = line.substr(0, colon), pattern = line.substr(colon + 1);
    // A pattern without wildcards is a literal. One that starts with "*." and has no further
    // wildcard is a suffix, kept without its star: "*.mvk" becomes ".mvk". The rest, such as
    // "morvek-*", stay globs.
    if (pattern.find_first_of("*?[") == std::string::npos)
      m.literals.emplace_back(pattern, type);
    else if (pattern.rfind("*.", 0) == 0 && pattern.find_first_of("*?[", 1) == std::string::npos)
      m.suffixes.emplace_back(pattern.substr(1), type);
    else
      m.globs.emplace_back(pattern, type);
  }
  g_strfreev(lines);
  auto pairs = [&](const char *file) {
    Pairs out;
    gchar **ls = g_strsplit(morvek::test::read_file(fx.mime() + "/" + file).c_str(), "\n", -1);
    for (gchar **l = ls; *l; l++) {
      std::string line = *l;
      gsize sp = line.find(' ');
      // Splits at the first space; the empty piece after the last newline has none and is skipped.
      if (sp != std::string::npos) out.emplace_back(line.substr(0, sp), line.substr(sp + 1));
    }
    g_strfreev(ls);
    return out;
  };
  m.aliases = pairs("aliases");
  // Collects the parents of one type under one entry in file order, which matters because
  // answers() lists them in order. insert returns the iterator to the new entry, as the old one is
  // no longer valid once the vector has grown.
  for (const auto &[type, parent] : pairs("subclasses")) {
    auto it = std::find_if(m.parents.begin(), m.parents.end(), [&](const auto &e) { return e.first == type; });
    if (it == m.parents.end()) it = m.parents.insert(m.parents.end(), {type, {}});
    it->second.push_back(parent);
  }
  // "PRIO" fits two rules: "O" at offset 3 with priority 60 and the whole word with priority 40.
  // The higher one has to win, which the order of this list provides.
  m.magic = {
      {60, "application/x-morvek-high", {{3, 1, "O", "", {}}}},
      {50, "application/x-morvek-ranged", {{2, 5, "RNG", "", {}}}},
      {50,
       "application/x-morvek-nested",
       {{0, 1, "NEST", "", {{4, 1, "ONE", "", {}}, {4, 1, "TWO", "", {{7, 1, "!", "", {}}}}}}}},
      {50, "application/x-morvek-masked", {{0, 1, "\x10\x20", "\xf0\xf0", {}}}},
      {50, "application/x-morvek-magic", {{0, 1, "MVKA", "", {}}}},
      {40, "application/x-morvek-low", {{0, 1, "PRIO", "", {}}}},
  };
  // The furthest byte a rule can touch: start 2 plus range 5 plus the three bytes of "RNG". It is
  // worked out by hand, so it must follow a change of the magic above, or the extent line in
  // answers() will differ.
  m.max_extent = 10;
  return m;
}

// Includes names that stop halfway: "a.mv" ends on an inner node and "morvek-" leaves nothing for
// a star to match. For "x.mvk.zz.mvk" the two suffixes further left fail before the last ".mvk"
// answers.
const char *const kNames[] = {"x.mvk", "special.mvk", "morvek-1.mvk", "morvek-notes", "a.mvk.zz", "b.zz",
                              "A.MVK", "plain.qqq",   "mvk",          ".mvk",         "a.mv",     "a.MVK.ZZ",
                              "",      "morvek-",     "x.mvk.zz.mvk"};
// These are read as C strings, so an entry containing a NUL byte would be cut there.
const char *const kData[] = {"MVKA1234", "PRIO",     "xxRNG",    "xxxxxxRNG", "xxxxxxxRNG", "\x1a\x2b", "\x20\x2b",
                             "NESTONE",  "NESTTWO!", "NESTTWO?", "NESTXXX",   "MVK",        "",         "O"};
const char *const kTypes[] = {"application/x-morvek-old", "text/x-morvek-source", "application/x-morvek-packed",
                              "text/x-morvek-log", "no/such"};

// Every question of the fixture, answered as one comparable text.
std::string answers(MorvekVfsMimeProvider *p) {
  std::string all;
  for (const char *name : kNames) all += std::string("name ") + name + " -> " + type_by_name(p, name) + "\n";
  for (const char *data : kData) {
    // The priority is printed only with a type, so whatever a provider leaves in it after a miss
    // cannot make two texts differ.
    gint priority = -1;
    std::string t = type_by_data(p, data, &priority);
    all += std::string("data ") + data + " -> " + t + " " + (t.empty() ? "" : std::to_string(priority)) + "\n";
  }
  for (const char *type : kTypes) {
    all += std::string("alias ") + type + " -> " + str(morvek_vfs_mime_provider_lookup_alias(p, type)) + "\n";
    for (const std::string &parent : parents_of(p, type)) all += std::string("parent ") + type + " " + parent + "\n";
  }
  GList *stops = morvek_vfs_mime_provider_get_stop_characters(p);
  for (GList *l = stops; l; l = l->next) all += "stop " + std::to_string(GPOINTER_TO_UINT(l->data)) + "\n";
  g_list_free(stops);
  all += "extent " + std::to_string(morvek_vfs_mime_provider_get_max_buffer_extents(p)) + "\n";
  return all;
}

TEST(MimeCache, AnswersAsTheLegacyFilesOfTheSameRules) {
  MimeFixture fx;
  Provider legacy = Provider::adopt(morvek_vfs_mime_legacy_new(fx.mime().c_str()));
  ASSERT_TRUE(legacy);
  TempDir dir;
  morvek::test::write_file(dir / "mime.cache", CacheWriter().write(fixture_model(fx)));
  Provider cache = Provider::adopt(morvek_vfs_mime_cache_new(dir.path().c_str()));
  ASSERT_TRUE(cache);
  EXPECT_TRUE(MORVEK_VFS_IS_MIME_CACHE(cache.get()));
  EXPECT_EQ(answers(cache.get()), answers(legacy.get()));
  // Equal texts alone would also pass if both providers found nothing; one known answer rules that
  // out.
  EXPECT_NE(answers(cache.get()).find("name a.mvk.zz -> application/x-morvek-packed"), std::string::npos);
}

TEST(MimeCache, RefusesOtherVersionsAndShortFiles) {
  TempDir dir;
  EXPECT_EQ(morvek_vfs_mime_cache_new(dir.path().c_str()), nullptr);
  CacheModel m;
  m.literals = {{"x", "a/b"}};
  // Only major 1 with minor 0 is accepted; a newer minor version is refused as firmly as another
  // major one.
  for (auto [major, minor, ok] : {std::tuple{1, 0, true}, {1, 1, false}, {1, 2, false}, {2, 0, false}, {0, 0, false}}) {
    m.major = guint16(major), m.minor = guint16(minor);
    morvek::test::write_file(dir / "mime.cache", CacheWriter().write(m));
    Provider p = Provider::adopt(morvek_vfs_mime_cache_new(dir.path().c_str()));
    EXPECT_EQ(bool(p), ok) << major << "." << minor;
  }
  // The version takes four bytes, so files of zero, one and three bytes end before it can be read.
  for (const std::string &bytes : {std::string(), std::string(1, '\0'), std::string("\x00\x01\x00", 3)}) {
    morvek::test::write_file(dir / "mime.cache", bytes);
    EXPECT_EQ(morvek_vfs_mime_cache_new(dir.path().c_str()), nullptr);
  }
  morvek::test::write_file(dir / "mime.cache", std::string("\x00\x01\x00\x00", 4));
  Provider header_only = Provider::adopt(morvek_vfs_mime_cache_new(dir.path().c_str()));
  ASSERT_TRUE(header_only);  // accepted, but every list lies outside the file
  // The temporary provider lives until the end of the full expression, so its raw pointer is still
  // valid while answers() runs.
  EXPECT_EQ(answers(header_only.get()), answers(Provider::adopt(_morvek_vfs_mime_legacy_new_empty()).get()));
}

TEST(MimeCache, TruncatedAndCorruptedFilesStayInBounds) {
  MimeFixture fx;
  const std::string full = CacheWriter().write(fixture_model(fx));
  // Every prefix of the file: each is read from a heap block of exactly its size.
  for (gsize n = 0; n <= full.size(); n++) {
    // The copy is declared before the provider, so it is destroyed after it and stays valid during
    // the lookups.
    std::vector<guint8> bytes(full.begin(), full.begin() + n);
    Provider p = Provider::adopt(_morvek_vfs_mime_cache_new_for_data(bytes.data(), bytes.size()));
    // The answers are ignored on purpose: the test is that no read leaves the block, which ASan
    // would report. Prefixes too short for the version may give no provider.
    if (p) answers(p.get());
  }
  // Every word replaced by offsets and counts that point outside, or just inside the end.
  for (guint32 bad : {0xffffffffu, 0x7fffffffu, guint32(full.size() - 1), guint32(full.size() - 4)}) {
    // Starts at 4 to leave the version intact; that is why a provider must come out each time. The
    // four values differ in how they go wrong: the two large ones can overflow when a size is
    // added or multiplied, while near the end there is room for one byte or for a single word.
    for (gsize at = 4; at + 4 <= full.size(); at += 4) {
      // A new copy each time, so that just one word is wrong.
      std::vector<guint8> bytes(full.begin(), full.end());
      for (int i = 0; i < 4; i++) bytes[at + i] = guint8(bad >> (24 - 8 * i));
      Provider p = Provider::adopt(_morvek_vfs_mime_cache_new_for_data(bytes.data(), bytes.size()));
      ASSERT_TRUE(p);
      answers(p.get());
    }
  }
  // A file of one string without its terminator.
  std::vector<guint8> open_string(full.begin(), full.end());
  // The header's offsets stay valid but lead to words of 0x41414141, counts and offsets far beyond
  // the end, and no string finds a terminator.
  std::fill(open_string.begin() + 32, open_string.end(), 'A');
  Provider p = Provider::adopt(_morvek_vfs_mime_cache_new_for_data(open_string.data(), open_string.size()));
  answers(p.get());
}

TEST(MimeCache, MagicChildrenThatLoopEndWithoutMatch) {
  CacheModel m;
  m.magic = {{50, "a/loop", {{0, 1, "L", "", {{0, 1, "L", "", {}}}}}}};
  std::string bytes = CacheWriter().write(m);
  // Point the child's children at the top-level matchlet: a loop.
  guint32 magic = (guint8(bytes[24]) << 24) | (guint8(bytes[25]) << 16) | (guint8(bytes[26]) << 8) | guint8(bytes[27]);
  // Reads a word high byte first, the reverse of CacheWriter::put. The casts keep a signed char
  // from spilling its sign into the higher bytes.
  auto word = [&](guint32 at) {
    return (guint32(guint8(bytes[at])) << 24) | (guint8(bytes[at + 1]) << 16) | (guint8(bytes[at + 2]) << 8) |
           guint8(bytes[at + 3]);
  };
  // Follows the offsets that magic_list and matchlets wrote: the list's first match, that match's
  // matchlets, then the top matchlet's children.
  guint32 first_match = word(magic + 8), top = word(first_match + 12), child = word(top + 28);
  auto set = [&](guint32 at, guint32 v) {
    for (int i = 0; i < 4; i++) bytes[at + i] = char(v >> (24 - 8 * i));
  };
  set(child + 24, 1);
  set(child + 28, top);
  Provider p = Provider::adopt(_morvek_vfs_mime_cache_new_for_data(bytes.data(), bytes.size()));
  ASSERT_TRUE(p);
  // Every matchlet on the loop matches "L" and has a child, so no path reaches a matchlet without
  // children, which is what would complete a match. The reader has to give up and report nothing.
  EXPECT_EQ(type_by_data(p.get(), "L"), "");
}

TEST(MimeCache, CraftedMagicCostsBoundedWork) {
  // Under 1 KiB: a matchlet whose three children are two copies of a subtree that points back at
  // the same three children, and a long value that nearly matches all along a long range. Every
  // path through the shared children is tried, each ending in the costly one.
  const std::string costly = std::string(499, 'A') + "B";
  CacheModel m;
  m.magic = {{50, "a/crafted", {{0, 1, "A", "", {{0, 1, "A", "", {}}, {0, 1, "A", "", {}}, {0, 4096, costly, "", {}}}}}}};
  std::string bytes = CacheWriter().write(m);
  // Keeps the example honest: the work asked for below comes from a file of at most 1024 bytes.
  ASSERT_LE(bytes.size(), 1024u);
  auto word = [&](guint32 at) {
    return (guint32(guint8(bytes[at])) << 24) | (guint8(bytes[at + 1]) << 16) | (guint8(bytes[at + 2]) << 8) |
           guint8(bytes[at + 3]);
  };
  auto set = [&](guint32 at, guint32 v) {
    for (int i = 0; i < 4; i++) bytes[at + i] = char(v >> (24 - 8 * i));
  };
  guint32 magic = word(24), top = word(word(magic + 8) + 12), children = word(top + 28);
  // The first two of the three 32-byte children are given the whole group of three as their own
  // children, so the number of paths doubles with each level. The third, with the costly value, is
  // left alone.
  for (guint32 copy : {children, children + 32}) {
    set(copy + 24, 3);
    set(copy + 28, children);
  }
  Provider p = Provider::adopt(_morvek_vfs_mime_cache_new_for_data(bytes.data(), bytes.size()));
  ASSERT_TRUE(p);
  // Against 4096 A's the 500-byte value has room at 3597 offsets and agrees for 499 bytes at each
  // before its final "B" fails. One visit can therefore cost about 1.8 million comparisons.
  const std::string data(4096, 'A');
  gint64 start = g_get_monotonic_time();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(type_by_data(p.get(), data), "");
  // The bound covers all three lookups together. It is generous, meant to tell limited work from
  // work that grows with the number of paths.
  EXPECT_LT(g_get_monotonic_time() - start, 3 * G_USEC_PER_SEC);
  // The same rules without the loop match at once.
  const std::string plain = CacheWriter().write(m);
  // Only the written bytes were patched, not the model, so writing it again gives the file without
  // the loop. The first child is then a matchlet without children and completes the match.
  Provider unlooped = Provider::adopt(_morvek_vfs_mime_cache_new_for_data(plain.data(), plain.size()));
  EXPECT_EQ(type_by_data(unlooped.get(), data), "a/crafted");
}

TEST(MimeCache, RangesMasksAndNonUtf8Suffix) {
  CacheModel m;
  m.suffixes = {{".ab", "a/ab"}, {".abcd", "a/abcd"}, {".AB", "a/upper"}};
  m.magic = {{50, "a/one", {{0, 1, "X", "", {}}}},
             {50, "a/four", {{0, 4, "Y", "", {}}}},
             {50, "a/none", {{0, 0, "Z", "", {}}}},
             {50, "a/mask", {{0, 1, "\x80", "\xc0", {}}}}};
  std::string bytes = CacheWriter().write(m);
  Provider p = Provider::adopt(_morvek_vfs_mime_cache_new_for_data(bytes.data(), bytes.size()));
  ASSERT_TRUE(p);
  const DataCase cases[] = {
      {"range 1 at 0", "X", "a/one", 50},
      {"range 1 tests offset 0 only", "-X", "", 0},
      {"range 4, last", "---Y", "a/four", 50},
      {"range 4, past", "----Y", "", 0},
      {"range 0", "Z", "", 0},
      {"mask", "\xbf", "a/mask", 50},
  };
  // Range 4 tests offsets 0 to 3, so "Y" is found after three dashes but not after four. For the
  // mask, bf under c0 leaves 80, which is the value.
  for (const DataCase &c : cases) EXPECT_EQ(type_by_data(p.get(), c.data), c.type) << c.what;

  EXPECT_EQ(str(morvek_vfs_mime_provider_lookup_suffix(p.get(), ".abc", FALSE)), "");  // node without type
  EXPECT_EQ(str(morvek_vfs_mime_provider_lookup_suffix(p.get(), ".abcd", FALSE)), "a/abcd");
  EXPECT_EQ(str(morvek_vfs_mime_provider_lookup_suffix(p.get(), ".AB", FALSE)), "a/upper");
  // Folding lowers the text asked for, not the rules: ".aB" becomes ".ab" and finds a/ab, and the
  // capital rule ".AB" is reached only by an exact lookup.
  EXPECT_EQ(str(morvek_vfs_mime_provider_lookup_suffix(p.get(), ".aB", TRUE)), "a/ab");

  VfsLog log;
  // Compared as a pointer, since str() would hide the difference between null and an empty string.
  // The byte ff cannot occur in UTF-8, so the lookup refuses the text before walking the tree.
  EXPECT_EQ(morvek_vfs_mime_provider_lookup_suffix(p.get(), ".a\xff", FALSE), nullptr);
  EXPECT_NE(log.text.find("morvek_vfs_mime_cache_lookup_suffix"), std::string::npos) << log.text;
  // The message quotes the function's name and the text of its check, so renaming the function or
  // rewording the condition makes these two expectations fail.
  EXPECT_NE(log.text.find("g_utf8_validate (suffix, -1, NULL)"), std::string::npos) << log.text;
}

/* ------------------------------------------------------------------------------ text sniffing --- */

TEST(MimeText, LooksLikeText) {
  struct Case {
    // NUL bytes need the std::string form with an explicit length; a plain literal would end at
    // the first one. A character cut off by the end of the data still counts as text, but c3
    // followed by 28 does not, since 28 cannot continue a character.
    std::string data;
    bool text;
  } cases[] = {
      {"", true},
      {"plain words\n\ttab", true},
      {"caf\xc3\xa9", true},
      {"caf\xc3", true},   // cut inside the last character
      {"\xe2\x82", true},  // two of three bytes
      {std::string("a\0b", 3), false},
      {std::string("a\0", 2), false},  // a NUL at the end is no partial character
      {"\xff\xfe", false},
      {"\xc3\x28 more", false},
  };
  // Non-ASCII text must be recognised even in the C locale, so the answer may not depend on the
  // character set of the process.
  setlocale(LC_ALL, "C");
  for (const Case &c : cases)
    EXPECT_EQ(bool(morvek_vfs_mime_data_looks_like_text(c.data.data(), c.data.size())), c.text) << c.data;
}

}  // namespace
