/*
 * Builds replacement renamers from property texts, feeds them names and compares what comes back.
 * The two table tests go through run_table, which makes a fresh renamer for each row so that no
 * setting carries over. The tests of refused input mostly keep one renamer and change its
 * properties in steps, checking the search entry's tooltip and colours along with the resulting
 * name. Plain mode is expected to replace every match, expression mode just the first.
 */
#include <gtest/gtest.h>
#include <regex.h>

#include "tests/common/gtk-helpers.h"
#include "tests/plugins/sbr/test-support.h"

using namespace morvek::sbr_test;

namespace {

class SbrReplaceRenamer : public ::testing::Test {
 protected:
  // Renamers are widgets, so none can be made before GTK is up; a skip in here also keeps the test
  // body from running.
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
};

// Properties left out of props keep the renamer's defaults, so a row without regexp runs in plain
// mode and one without case-sensitive ignores case.
struct Case {
  Props props;
  std::string name;
  std::string expected;
};

// A failed ASSERT_NE leaves only this function: the remaining rows are dropped, but the calling
// test goes on.
void run_table(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    MorvekxRenamer *renamer = make("MorvekSbrReplaceRenamer", c.props);
    ASSERT_NE(renamer, nullptr);
    std::string where;
    for (const auto &[k, v] : c.props) where += k + "=" + v + " ";
    EXPECT_EQ(process(renamer, c.name), c.expected) << where << "on " << c.name;
    g_object_unref(renamer);
  }
}

Props re(const std::string &pattern, const std::string &replacement) {
  return {{"regexp", "TRUE"}, {"pattern", pattern}, {"replacement", replacement}};
}

}  // namespace

// Matches are taken from the left and do not overlap: in "aaa" the pattern "aa" takes the first
// two letters and one is left over, giving "ba".
TEST_F(SbrReplaceRenamer, PlainTextReplacesEveryOccurrenceLeftmostFirst) {
  run_table({
      {{}, "banana", "banana"},
      {{{"pattern", "a"}, {"replacement", "X"}}, "banana", "bXnXnX"},
      {{{"pattern", "a"}, {"replacement", "X"}}, "BANANA", "BXNXNX"},
      {{{"pattern", "a"}, {"replacement", "X"}, {"case-sensitive", "TRUE"}}, "BANANA", "BANANA"},
      {{{"pattern", "aa"}, {"replacement", "b"}}, "aaa", "ba"},
      // No replacement removes the text; a pattern longer than what is left never matches.
      {{{"pattern", "an"}}, "banana", "ba"},
      {{{"pattern", "nab"}, {"replacement", "X"}}, "bana", "bana"},
      // Plain mode takes the characters that mean something in an expression literally.
      {{{"pattern", "a.c"}, {"replacement", "$1"}}, "abc a.c", "abc $1"},
      // Case folding works on Unicode characters.
      {{{"pattern", "ä"}, {"replacement", "ae"}}, "ÄRGER mit ä", "aeRGER mit ae"},
      {{{"pattern", "日本"}, {"replacement", "ß"}}, "日本語日本", "ß語ß"},
  });
}

// A group that took no part gives nothing, so "$2" on "ac" yields "[]c", while "$+" falls back to
// the last group that did match. An unknown reference such as "$q" vanishes, also when its
// character has several bytes ("$é"). A lone "$" at the end and a bare "&" stay literal.
TEST_F(SbrReplaceRenamer, RegularExpressionsReplaceTheFirstMatchWithReferences) {
  run_table({
      {re("(a)(b)?", "[$2]"), "ac", "[]c"},
      {re("(a)(b)?", "[$+]"), "ac", "[a]c"},
      {re("(a)(b)", "[$+]"), "abc", "[b]c"},
      {re("o", "<$'>"), "foo.txt", "f<o.txt>o.txt"},
      {re("o", "<$`>"), "foo.txt", "f<f>o.txt"},
      {re("o", "<\\&>"), "foo.txt", "f<o>o.txt"},
      {re("x", "$q"), "axb", "ab"},
      {re("x", "$$"), "axb", "a$b"},
      {re("x", "\\\\"), "axb", "a\\b"},
      {re("x", "$"), "axb", "a$b"},
      {re("([a-z]+)-([0-9]+)", "\\2_$1"), "img-042.jpg", "042_img.jpg"},
      // Only the first match.
      {re("[0-9]", "#"), "a1b2", "a#b2"},
      {re("z", "Y"), "abc", "abc"},
      // Case-insensitive unless asked otherwise.
      {re("ABC", "x"), "abc", "x"},
      {{{"regexp", "TRUE"}, {"pattern", "ABC"}, {"replacement", "x"}, {"case-sensitive", "TRUE"}}, "abc", "abc"},
      // Replacements keep the name's characters whole.
      {re("(ö)+", "[&]"), "föö", "f[&]"},
      {re("(ö)+", "[$&]"), "föö", "f[öö]"},
      {re("ö", "$é"), "föö", "fö"},
  });
}

TEST_F(SbrReplaceRenamer, AnInvalidExpressionIsShownAndLeavesNamesAlone) {
  MorvekxRenamer *renamer = make("MorvekSbrReplaceRenamer", re("(", "x"));
  ASSERT_NE(renamer, nullptr);
  // The renamer came from make with a reference of its own, so it outlives the window's
  // destruction and still needs the unref at the end.
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(renamer));
  gtk_widget_show_all(window);
  // Relies on the search entry being the first entry in reading order.
  GtkWidget *search = find_all(GTK_WIDGET(renamer), GTK_TYPE_ENTRY)[0];

  // The expected message comes from the C library itself, since its wording differs between
  // libraries and locales.
  regex_t probe;
  const int error = regcomp(&probe, "(", REG_EXTENDED | REG_ICASE);
  ASSERT_NE(error, 0);
  char message[256];
  regerror(error, &probe, message, sizeof(message));
  gchar *tooltip = gtk_widget_get_tooltip_text(search);
  EXPECT_STREQ(tooltip, message);
  g_free(tooltip);
  EXPECT_TRUE(painted_invalid(search));
  EXPECT_EQ(process(renamer, "a(b"), "a(b");

  // Plain mode does not compile, so it finds the parenthesis literally.
  set(renamer, {{"regexp", "FALSE"}});
  EXPECT_EQ(process(renamer, "a(b"), "axb");
  EXPECT_FALSE(painted_invalid(search));

  set(renamer, {{"regexp", "TRUE"}});
  // The pattern has been "(" all along; the mode switch alone has to bring the error back.
  EXPECT_TRUE(painted_invalid(search));
  set(renamer, {{"pattern", "\\("}});
  EXPECT_FALSE(painted_invalid(search));
  // A valid expression must also put the ordinary tooltip back in place of the error text.
  tooltip = gtk_widget_get_tooltip_text(search);
  EXPECT_STREQ(tooltip, "Enter the text to search for in the file names.");
  g_free(tooltip);
  EXPECT_EQ(process(renamer, "a(b"), "axb");
  gtk_widget_destroy(window);
  g_object_unref(renamer);
}

// Expressions the matcher would take seconds to minutes over for each long name are refused like
// invalid ones, while counted repetitions of a sane size and escapes still work.
TEST_F(SbrReplaceRenamer, ExpressionsThatWouldHoldTheWindowUpAreRefused) {
  struct Case {
    const char *pattern;
    const char *refusal;  // NULL: taken
    const char *name, *expected;
  };
  const std::string a250(250, 'a');
  // Nested counts multiply: "(a{1,100}){1,100}" allows 10,000 copies and is refused,
  // "(a{1,10}){1,10}" allows 100 and is taken. A backslash inside brackets is an ordinary
  // character, so "[\1]" is a set holding "1" and no back-reference, and escaped braces are no
  // count.
  const Case cases[] = {
      {"(.*)(.*)(.*)\\3\\2\\1", "Back-references are not supported", "", ""},
      {"(a)\\1", "Back-references are not supported", "aa", "aa"},
      {"((a{1,200}){1,200}){1,50}", "The expression repeats too much", "a", "a"},
      {"(a{1,100}){1,100}", "The expression repeats too much", "a", "a"},
      {"(x{2,}){1000}", "The expression repeats too much", "x", "x"},
      {".{1,255}", nullptr, "abc", "X"},
      {"(a{1,10}){1,10}", nullptr, "baab", "bXb"},
      {"a{2}", nullptr, "baaab", "bXab"},
      {"[\\1]", nullptr, "a1b", "aXb"},
      {"[[:digit:]]{3}", nullptr, "ab1234", "abX4"},
      {"\\.\\{1\\}", nullptr, "a.{1}", "aX"},
  };
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // One renamer serves all rows, so a row that is taken also shows that the previous refusal has
  // been cleared. The replacement "X" stays set throughout.
  MorvekxRenamer *renamer = make("MorvekSbrReplaceRenamer", re("x", "X"));
  ASSERT_NE(renamer, nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(renamer));
  gtk_widget_show_all(window);
  GtkWidget *search = find_all(GTK_WIDGET(renamer), GTK_TYPE_ENTRY)[0];
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    set(renamer, {{"pattern", c.pattern}});
    gchar *tooltip = gtk_widget_get_tooltip_text(search);
    EXPECT_STREQ(tooltip, c.refusal ? c.refusal : "Enter the text to search for in the file names.");
    g_free(tooltip);
    EXPECT_EQ(painted_invalid(search), c.refusal != nullptr);
    EXPECT_EQ(process(renamer, c.name), c.expected);
    // Had "(a{1,100}){1,100}" been run, it would have matched all 250 letters and given "X"; an
    // unchanged name shows that it was not applied.
    if (c.refusal) {
      EXPECT_EQ(process(renamer, a250), a250);
    }
  }
  gtk_widget_destroy(window);
  g_object_unref(renamer);
}

// "\xc3" opens a two-byte character that never follows and "\xff" occurs nowhere in UTF-8, so both
// setters must complain and keep the old values.
TEST_F(SbrReplaceRenamer, TextThatIsNotUtf8IsRefused) {
  MorvekxRenamer *renamer = make("MorvekSbrReplaceRenamer", {{"pattern", "a"}, {"replacement", "b"}});
  ASSERT_NE(renamer, nullptr);
  // The expectations have to be in place before set, because the criticals are raised inside it.
  morvek::test::LogCapture criticals({"morvek-sbr"}, G_LOG_LEVEL_CRITICAL);
  criticals.expect("morvek-sbr", G_LOG_LEVEL_CRITICAL, "*g_utf8_validate (pattern, -1, NULL)*");
  criticals.expect("morvek-sbr", G_LOG_LEVEL_CRITICAL, "*g_utf8_validate (replacement, -1, NULL)*");
  set(renamer, {{"pattern", "\xc3"}, {"replacement", "\xff"}});
  criticals.check();
  // The saved settings still hold "a" and "b", so neither bad text got through.
  EXPECT_EQ(save(renamer),
            (Settings{{"Pattern", "a"}, {"Replacement", "b"}, {"Regexp", "FALSE"}, {"CaseSensitive", "FALSE"}}));
  g_object_unref(renamer);
}

// In a locale whose matcher works on bytes, "." matches half of "é"; such a cut gives no name.
TEST_F(SbrReplaceRenamer, AMatchInsideACharacterLeavesTheNameAlone) {
  const char *old = setlocale(LC_ALL, nullptr);
  // Copied before the next setlocale call, which may overwrite the string that the first one
  // returned.
  std::string saved = old ? old : "C";
  setlocale(LC_ALL, "C");
  MorvekxRenamer *renamer = make("MorvekSbrReplaceRenamer", re("^.", "X"));
  ASSERT_NE(renamer, nullptr);
  // "é" is the bytes C3 A9. Replacing just C3 would leave a stray A9, which is not valid UTF-8, so
  // the name comes back whole; "ab" then shows that the expression does match in this locale.
  EXPECT_EQ(process(renamer, "éa"), "éa");
  EXPECT_EQ(process(renamer, "ab"), "Xb");
  g_object_unref(renamer);
  // The locale belongs to the whole process, so later tests would otherwise run in "C".
  setlocale(LC_ALL, saved.c_str());
}
