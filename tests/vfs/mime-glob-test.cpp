// The legacy provider rules most glob patterns out by their literal parts before it runs fnmatch.
// These tests hold it to the plain rule: the type of the first pattern, in file order, that
// fnmatch matches.
#include <fnmatch.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <locale.h>

#include <random>
#include <string>
#include <vector>

#include "util/ref-ptr.h"
#include "vfs/mime-legacy.h"

namespace {

using Provider = morvek::RefPtr<MorvekVfsMimeProvider>;

// Patterns that stay globs (a wildcard, and not a plain "*.suffix"), with brackets, escapes,
// unterminated brackets, runs of stars and non-ASCII bytes around their literal parts.
const char *const kPatterns[] = {"*.so.[0-9]*",
                                 "sconscript.*",
                                 "*~",
                                 "*.anim[1-9j]",
                                 "*,v",
                                 "*%",
                                 "*.[1-9]",
                                 "[0-9][0-9][0-9].vdr",
                                 "makefile.*",
                                 "readme*",
                                 "*[]ab",
                                 "a[",
                                 "*\\*",
                                 "x*y*z",
                                 "[!a]*q",
                                 "*[[:digit:]]",
                                 "?",
                                 "*?",
                                 "\\*x",
                                 "*\\",
                                 "a*b\\",
                                 "[]x]*w",
                                 "[a-]*-",
                                 "*ab*ab",
                                 "ab*ba",
                                 "*\xc3\xa9*",
                                 "caf[\xc3\xa9]",
                                 "*.t?t",
                                 "[*]*star",
                                 "*[.]dot",
                                 "pre*",
                                 "*post",
                                 "**double",
                                 "*[",
                                 "*]",
                                 "a]*",
                                 "*a]",
                                 "[\\]]*",
                                 "*\\?",
                                 "\xff*",
                                 "*\xc3",
                                 "*.[",
                                 "*.a\\b",
                                 "*[a",
                                 "[a*",
                                 "*x[!]]",
                                 "*.tar.*",
                                 "?.?",
                                 "*?.??"};

// Names close to the patterns, and short random strings over the bytes the patterns use.
std::vector<std::string> names() {
  // The fixed names keep the edge cases in the run whatever the random part yields: the empty
  // name, lone wildcard characters, a trailing backslash, and bytes that are not valid UTF-8. The
  // name "\xff" "abc" is written as two literals because a hex escape takes in every hex digit
  // that follows, and a, b and c are hex digits.
  std::vector<std::string> out = {"",
                                  "a",
                                  "q",
                                  "aq",
                                  "bq",
                                  "x",
                                  "xyz",
                                  "xaybz",
                                  "libfoo.so.1",
                                  "libfoo.so.x",
                                  "a.so.1.2",
                                  "sconscript.py",
                                  "file~",
                                  "~",
                                  "f.anim1",
                                  "f.animj",
                                  "f.anim0",
                                  "RCS,v",
                                  "100%",
                                  "page.3",
                                  "page.10",
                                  "123.vdr",
                                  "12.vdr",
                                  "makefile.am",
                                  "readme",
                                  "readme.txt",
                                  "[]ab",
                                  "x]ab",
                                  "aab",
                                  "a[",
                                  "*",
                                  "x*",
                                  "ab",
                                  "abc\\",
                                  "a*b\\",
                                  "a\\",
                                  "wxw",
                                  "]w",
                                  "a-",
                                  "--",
                                  "abab",
                                  "xabab",
                                  "abba",
                                  "aba",
                                  "caf\xc3\xa9",
                                  "cafe",
                                  "x\xc3\xa9y",
                                  "x.txt",
                                  "x.tat",
                                  "*star",
                                  "xstar",
                                  ".dot",
                                  "adot",
                                  "prefix",
                                  "post",
                                  "xpost",
                                  "double",
                                  "x[",
                                  "x]",
                                  "a]",
                                  "xa]",
                                  "]x",
                                  "\\x",
                                  "?",
                                  "a?",
                                  "\xff",
                                  "\xff"
                                  "abc",
                                  "a\xc3",
                                  "\xc3\xa9\xc3",
                                  "*x",
                                  "a.[",
                                  "x.a\\b",
                                  "x.ab",
                                  "[a",
                                  "a.tar.gz",
                                  "a.b",
                                  "ab.cd",
                                  "x]",
                                  "xx]",
                                  "a1",
                                  "a.1",
                                  "9"};
  // The seed is fixed and the engine's output is laid down by the C++ standard, so a failing name
  // turns up again on the next run. Plain remainders are used below because the results of the
  // standard distributions differ between libraries.
  std::mt19937 random(20240611);
  // Sixteen bytes, mostly characters with a meaning in patterns. The last two form one UTF-8
  // character but are drawn independently, so names also contain halves of it, which are invalid
  // in a UTF-8 locale.
  const std::string alphabet = "ab.*?[]\\~x9%,-\xc3\xa9";
  for (int i = 0; i < 4000; ++i) {
    std::string name;
    // The length is 0 to 8, so empty names and repeats do occur; both are harmless, as each name
    // is checked on its own.
    for (int n = random() % 9; n > 0; --n) name += alphabet[random() % alphabet.size()];
    out.push_back(name);
  }
  return out;
}

// Gives the reference answer: "x/g" and the index of the first matching pattern, or an empty
// string when none matches. For "readme.txt" the loop stops at index 9, "readme*", and returns
// "x/g9", although "*?" further down matches as well. The result depends on the current locale
// through fnmatch, so call it under the same locale as the lookup it is compared with.
std::string plain_scan(const std::string &name) {
  for (gsize i = 0; i < G_N_ELEMENTS(kPatterns); ++i)
    if (fnmatch(kPatterns[i], name.c_str(), 0) == 0) return "x/g" + std::to_string(i);
  return "";
}

// Builds a provider from the whole table and compares its answer with plain_scan for each name.
// The caller sets the locale first, and parsing, lookup and reference scan then run under it. A
// failed ASSERT leaves just this helper, so the caller still gets to restore its locale.
void expect_plain_answers() {
  std::string globs;
  // Writes one "type:pattern" line per table entry, in table order, such as "x/g2:*~". The index
  // makes each type unique, so an answer tells which pattern won. Entry 15, "*[[:digit:]]", has
  // colons of its own, so its line must be split at the first colon: the name "a1" has to give
  // "x/g15".
  for (gsize i = 0; i < G_N_ELEMENTS(kPatterns); ++i) globs += "x/g" + std::to_string(i) + ":" + kPatterns[i] + "\n";
  Provider p = Provider::adopt(_morvek_vfs_mime_legacy_new_empty());
  _morvek_vfs_mime_legacy_parse_globs(MORVEK_VFS_MIME_LEGACY(p.get()), globs.data(), globs.size());
  // Every pattern is a glob: no name of the list is a literal or suffix rule.
  ASSERT_EQ(morvek_vfs_mime_provider_lookup_literal(p.get(), "a["), nullptr);
  gsize matched = 0;
  for (const std::string &name : names()) {
    // A lookup without a match returns null, which is mapped to the empty string that plain_scan
    // uses for the same outcome. The comparison is by content, and a mismatch does not end the
    // loop, so one run lists the failing names together.
    const gchar *ours = morvek_vfs_mime_provider_lookup_glob(p.get(), name.c_str());
    const std::string expected = plain_scan(name);
    EXPECT_EQ(ours ? ours : "", expected) << "name \"" << name << "\"";
    matched += !expected.empty();
  }
  EXPECT_GT(matched, 200u);  // the table exercises matches, not only misses
}

TEST(MimeLegacyGlobs, FirstMatchAsAPlainScanInTheCLocale) {
  // The string must be copied: a later setlocale call may overwrite the buffer that this pointer
  // refers to.
  const std::string saved = setlocale(LC_ALL, nullptr);
  ASSERT_TRUE(setlocale(LC_ALL, "C"));
  // In this locale one byte is one character, so "?" does not match the two bytes "\xc3\xa9";
  // "*?", one entry later, does.
  expect_plain_answers();
  setlocale(LC_ALL, saved.c_str());
}

// fnmatch compares characters, not bytes, in a UTF-8 locale.
TEST(MimeLegacyGlobs, FirstMatchAsAPlainScanInAUtf8Locale) {
  const std::string saved = setlocale(LC_ALL, nullptr);
  // A failed setlocale leaves the locale as it was, so skipping here needs no restore.
  if (!setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  // The expected values shift with the locale too: "\xc3\xa9" is now one character, so a name made
  // of just these bytes matches "?" at index 16 instead of "*?" at index 17.
  expect_plain_answers();
  setlocale(LC_ALL, saved.c_str());
}

// Patterns added by a later parse are found in file order with the earlier ones.
TEST(MimeLegacyGlobs, LaterParsesKeepFileOrder) {
  // One provider takes both parses, so the second call has to add to the rules of the first and
  // not replace them.
  Provider p = Provider::adopt(_morvek_vfs_mime_legacy_new_empty());
  MorvekVfsMimeLegacy *legacy = MORVEK_VFS_MIME_LEGACY(p.get());
  const std::string first = "x/first:*o\n";
  const std::string second = "x/second:*oo\nx/third:f*\n";
  _morvek_vfs_mime_legacy_parse_globs(legacy, first.data(), first.size());
  _morvek_vfs_mime_legacy_parse_globs(legacy, second.data(), second.size());
  // "foo" matches all three patterns, "*o", "*oo" and "f*". The one parsed first wins, not the
  // longest or the latest.
  EXPECT_STREQ(morvek_vfs_mime_provider_lookup_glob(p.get(), "foo"), "x/first");
  // "fx" matches just "f*", the last line of the second parse, which shows that the whole later
  // text was taken in.
  EXPECT_STREQ(morvek_vfs_mime_provider_lookup_glob(p.get(), "fx"), "x/third");
  EXPECT_EQ(morvek_vfs_mime_provider_lookup_glob(p.get(), "xx"), nullptr);
}

}  // namespace
