/*
 * Checks the string and allocation helpers, mostly through tables of inputs and exact results.
 * Returned strings go straight into owning pointers, while calls that must refuse their arguments
 * are compared with NULL directly. Log messages are part of the contract: a `LogCapture` is told
 * what to expect before the call and is checked after it. The encoding test changes the locale of
 * the whole process, and the "C" locale it sets last stays in force when it ends.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "util/ref-ptr.h"
#include "widgets/strings.h"
#include "tests/common/gtk-helpers.h"

using morvek::GCharPtr;

namespace {

// Friday, 5 January 2024, 00:07:09. Day, hour, minute and second are all below ten, so every kind
// of padding shows. Nothing normalises the structure, so the weekday (Sunday is 0) and the day of
// the year (counted from 0, so 4 prints as 005) must be kept in step with the date by hand.
struct tm friday_just_after_midnight() {
  struct tm tm {};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 5;
  tm.tm_hour = 0;
  tm.tm_min = 7;
  tm.tm_sec = 9;
  tm.tm_wday = 5;
  tm.tm_yday = 4;
  return tm;
}

// `expected` is the full text even when a warning is due, because an odd format is reported and
// still produces output.
struct StrftimeCase {
  const char *format;
  const char *expected;
  const char *warning;  // a part of the expected warning, or "" for none
};

void PrintTo(const StrftimeCase &c, std::ostream *os) { *os << '"' << c.format << '"'; }

class Strftime : public ::testing::TestWithParam<StrftimeCase> {};

TEST_P(Strftime, FormatsWithFlagsAndReportsOddFormats) {
  const auto &c = GetParam();
  struct tm tm = friday_just_after_midnight();
  morvek::test::LogCapture log({"zub"}, G_LOG_LEVEL_MASK);
  // The capture is active for every case, so a format with no warning listed also fails if it logs
  // something. The level mask accepts the message at any level.
  if (*c.warning != '\0') log.expect("zub", G_LOG_LEVEL_MASK, std::string("*") + c.warning + "*");
  GCharPtr out(zub_strdup_strftime(c.format, &tm));
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out.get(), c.expected) << "format " << c.format;
  log.check();
}

// `-` removes the padding zeros and `_` turns them into spaces, so 005 becomes 5 or two spaces and
// 5. An unfinished modifier at the end is dropped from the output, while a lone trailing % is
// kept.
INSTANTIATE_TEST_SUITE_P(
    Table, Strftime,
    ::testing::Values(StrftimeCase{"%d", "05", ""}, StrftimeCase{"%-d", "5", ""}, StrftimeCase{"%_d", " 5", ""},
                      // A single zero is the whole number and stays.
                      StrftimeCase{"%H", "00", ""}, StrftimeCase{"%-H", "0", ""}, StrftimeCase{"%_H", " 0", ""},
                      // Three digits: every leading zero but the last digit.
                      StrftimeCase{"%j", "005", ""}, StrftimeCase{"%-j", "5", ""}, StrftimeCase{"%_j", "  5", ""},
                      StrftimeCase{"%-M:%S", "7:09", ""}, StrftimeCase{"%Y-%m-%d", "2024-01-05", ""},
                      StrftimeCase{"%Od.%Ey", "05.24", ""}, StrftimeCase{"100%%", "100%", ""},
                      StrftimeCase{"%A %-B", "Friday January", "modifier for non-numeric escape code %-B"},
                      StrftimeCase{"%e", " 5", "non-standard escape code %e"},
                      StrftimeCase{"ends with %", "ends with %", "Trailing %"},
                      StrftimeCase{"%d %E", "05 ", "Unfinished %E modifier"},
                      StrftimeCase{"%d %-", "05 ", "Unfinished %- modifier"}));

// The check mark is what matters here: it has to survive the way into the locale's encoding and
// back again.
TEST(StrftimeEncoding, ConvertsThroughTheLocaleEncoding) {
  struct tm tm = friday_just_after_midnight();
  ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
  GCharPtr out(zub_strdup_strftime("Tag %-d \u2713", &tm));
  EXPECT_STREQ(out.get(), "Tag 5 \u2713");

  // An ASCII locale cannot hold the format: the call fails instead of mangling it.
  ASSERT_NE(setlocale(LC_ALL, "C"), nullptr);
  EXPECT_EQ(zub_strdup_strftime("Tag %-d \u2713", &tm), nullptr);
}

TEST(StrIsEqual, TreatsNullAsItsOwnValue) {
  struct {
    const char *a, *b;
    gboolean equal;
  } cases[] = {{nullptr, nullptr, TRUE}, {nullptr, "", FALSE}, {"", nullptr, FALSE},
               {"", "", TRUE},           {"abc", "abc", TRUE}, {"abc", "abd", FALSE}};
  for (const auto &c : cases) {
    // Equal literals may share one address. The copy gives the second string its own, so a
    // comparison of pointers alone could not pass.
    std::string copy = c.b ? c.b : "";
    EXPECT_EQ(zub_str_is_equal(c.a, c.b ? copy.c_str() : nullptr), c.equal)
        << (c.a ? c.a : "NULL") << " vs " << (c.b ? c.b : "NULL");
  }
}

// In "aaa" the first two letters match and the search goes on after them, leaving one a: "ba".
// Inserted text is not searched again, so replacing a with aa ends and turns "aa" into "aaaa". An
// empty pattern matches nothing.
TEST(StrReplace, ReplacesNonOverlappingFromTheLeft) {
  struct {
    const char *str, *pattern, *replacement, *expected;
  } cases[] = {
      {"aaa", "aa", "b", "ba"},  {"Jo & Co &", "&", "Smith", "Jo Smith Co Smith"},
      {"abc", "", "z", "abc"},   {"", "a", "b", ""},
      {"abab", "ab", "", ""},    {"xyz", "q", "r", "xyz"},
      {"aa", "a", "aa", "aaaa"},
  };
  for (const auto &c : cases) {
    GCharPtr out(zub_str_replace(c.str, c.pattern, c.replacement));
    EXPECT_STREQ(out.get(), c.expected) << c.str << " / " << c.pattern;
  }
  morvek::test::LogCapture log({"zub"}, G_LOG_LEVEL_MASK);
  log.expect("zub", G_LOG_LEVEL_CRITICAL, "zub_str_replace: assertion 'str != NULL' failed");
  log.expect("zub", G_LOG_LEVEL_CRITICAL, "zub_str_replace: assertion 'pattern != NULL' failed");
  log.expect("zub", G_LOG_LEVEL_CRITICAL, "zub_str_replace: assertion 'replacement != NULL' failed");
  EXPECT_EQ(zub_str_replace(nullptr, "a", "b"), nullptr);
  EXPECT_EQ(zub_str_replace("a", nullptr, "b"), nullptr);
  EXPECT_EQ(zub_str_replace("a", "a", nullptr), nullptr);
  log.check();
}

// A mark is dropped and the character after it is kept as it is, even if that is another
// underscore. In "___" the first is dropped, the second kept and the third, with nothing after it,
// dropped, which leaves "_".
TEST(StrElideUnderscores, DropsEachMnemonicMarkOnly) {
  struct {
    const char *text, *expected;
  } cases[] = {
      {"_File", "File"}, {"Save _As", "Save As"}, {"a__b", "a_b"}, {"end_", "end"}, {"_\u00e9t\u00e9", "\u00e9t\u00e9"},
      {"___", "_"},      {"plain", "plain"},      {"", ""}};
  for (const auto &c : cases) {
    GCharPtr out(zub_str_elide_underscores(c.text));
    EXPECT_STREQ(out.get(), c.expected) << c.text;
  }
}

TEST(Strndupv, CopiesTheFirstStringsOnly) {
  const char *source[] = {"a", "b", "c", nullptr};
  // The cast only fits the parameter type. The result holds its own copies, so freeing it does not
  // touch the literals.
  morvek::GStrvPtr two(zub_strndupv(const_cast<gchar **>(source), 2));
  ASSERT_EQ(g_strv_length(two.get()), 2u);
  EXPECT_STREQ(two.get()[0], "a");
  EXPECT_STREQ(two.get()[1], "b");
  EXPECT_NE(two.get()[0], source[0]);

  morvek::GStrvPtr none(zub_strndupv(const_cast<gchar **>(source), 0));
  // Asking for no strings gives an empty, NULL-terminated list. NULL itself is kept for a refused
  // count such as -1.
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none.get()[0], nullptr);

  morvek::test::LogCapture log({"zub"}, G_LOG_LEVEL_MASK);
  log.expect("zub", G_LOG_LEVEL_CRITICAL, "*num >= 0*");
  EXPECT_EQ(zub_strndupv(const_cast<gchar **>(source), -1), nullptr);
  log.check();
}

TEST(InternString, GivesOneCanonicalCopy) {
  std::string dynamic = "zub-test-key";
  const gchar *interned = zub_intern_string(dynamic.c_str());
  EXPECT_NE(interned, dynamic.c_str());
  // The text is already interned, so the earlier pointer comes back and not the address of this
  // literal. That is what lets interned strings be compared by pointer.
  EXPECT_EQ(zub_intern_static_string("zub-test-key"), interned);
  EXPECT_EQ(zub_intern_string(nullptr), nullptr);
}

TEST(MallocN, AllocatesTheProductOrDiesOnOverflow) {
  EXPECT_EQ(zub_malloc_n(0, 12345), nullptr);
  auto *ints = static_cast<int *>(zub_malloc0_n(sizeof(int), 16));
  ASSERT_NE(ints, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(ints[i], 0);
  // The block may move, so the old pointer is replaced. The zero fill covered only the first 16
  // integers, so the added ones must be written before they are read.
  ints = static_cast<int *>(zub_realloc_n(ints, sizeof(int), 32));
  ints[31] = 7;
  g_free(ints);

  // The smallest count whose product with 4 no longer fits: with a 64-bit size it is 2^62, and 4 *
  // 2^62 wraps to 0. An unchecked multiplication would then ask for no memory at all. Each death
  // check runs its call in a child process, so the test itself goes on.
  const gsize too_many = G_MAXSIZE / 4 + 1;
  EXPECT_DEATH(zub_malloc_n(4, too_many), "zub_malloc_n: OOM: Allocation of too many objects or too big objects");
  EXPECT_DEATH(zub_malloc0_n(4, too_many), "zub_malloc_n: OOM");
  EXPECT_DEATH(zub_realloc_n(nullptr, 4, too_many), "zub_realloc_n: OOM: .* objects of size 4");
}

}  // namespace
