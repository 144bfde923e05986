/*
 * Drives the text renamers through properties given as strings and compares the names they
 * produce. The table tests hand their rows to run_table, which builds a new renamer for each row,
 * sends one name through it and drops it, so no setting carries over from one row to the next. The
 * remove renamer is also put into a window, where one instance goes through a series of settings
 * while its spin buttons and its change signal are watched. The renamers are GTK widgets, so the
 * suite is skipped where no display can be opened.
 */
#include <gtest/gtest.h>

#include "tests/plugins/sbr/test-support.h"

using namespace morvek::sbr_test;

namespace {

class SbrTextRenamers : public ::testing::Test {
 protected:
  void SetUp() override {
    // gtk_init_check reports failure where gtk_init would end the process, and a skip raised in
    // SetUp also keeps the test body from running.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
};

struct Case {
  Props props;
  std::string name;
  std::string expected;
};

// The ASSERT in here leaves this helper, not the test that called it: rows after a renamer that
// could not be made are not tried.
void run_table(const char *type, const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    MorvekxRenamer *renamer = make(type, c.props);
    ASSERT_NE(renamer, nullptr);
    std::string where;
    // Only for the failure message, which would otherwise not tell apart rows that use the same
    // name.
    for (const auto &[k, v] : c.props) where += k + "=" + v + " ";
    EXPECT_EQ(process(renamer, c.name), c.expected) << type << " " << where << "on " << c.name;
    g_object_unref(renamer);
  }
}

constexpr const char *kRight = "MORVEK_SBR_OFFSET_MODE_RIGHT";

}  // namespace

// Both offsets name gaps between characters, and what lies between them is cut: 1 and 3 on
// "abcdef" remove "bc". Counted from the back, 0 is the end of the name, so a start of 2 from the
// front with an end of 0 from the back leaves "ab".
TEST_F(SbrTextRenamers, RemoveCutsBetweenTwoCharacterPositions) {
  run_table(
      "MorvekSbrRemoveRenamer",
      {
          // The defaults remove the first character.
          {{}, "abcdef", "bcdef"},
          {{{"start-offset", "1"}, {"end-offset", "3"}}, "abcdef", "adef"},
          {{{"start-offset", "2"}, {"end-offset", "0"}, {"end-offset-mode", kRight}}, "abcdef", "ab"},
          {{{"start-offset", "2"}, {"end-offset", "6"}}, "abcdef", "ab"},
          {{{"start-offset", "3"}, {"end-offset", "3"}}, "abcdef", "abcdef"},
          {{{"start-offset", "0"}, {"end-offset", "1"}, {"end-offset-mode", kRight}}, "abc", "c"},
          // An offset from the back past the start, or an end past the name, leaves it alone.
          {{{"start-offset", "5"}, {"start-offset-mode", kRight}}, "abc", "abc"},
          {{{"start-offset", "1"}, {"end-offset", "7"}}, "abcdef", "abcdef"},
          // Characters, not bytes.
          {{{"start-offset", "1"}, {"end-offset", "3"}}, "äöüß", "äß"},
          {{{"start-offset", "2"}, {"start-offset-mode", kRight}, {"end-offset", "0"}, {"end-offset-mode", kRight}},
           "日本語です",
           "日本語"},
      });
}

TEST_F(SbrTextRenamers, RemovePaintsBothPositionsWhileStartIsNotBeforeEnd) {
  MorvekxRenamer *renamer = make("MorvekSbrRemoveRenamer");
  ASSERT_NE(renamer, nullptr);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(renamer));
  gtk_widget_show_all(window);
  const auto spins = find_all(GTK_WIDGET(renamer), GTK_TYPE_SPIN_BUTTON);
  // Must be an ASSERT, because the lambda below indexes both entries.
  ASSERT_EQ(spins.size(), 2u);
  const auto both_painted = [&](bool painted) {
    return painted_invalid(spins[0]) == painted && painted_invalid(spins[1]) == painted;
  };
  EXPECT_TRUE(both_painted(false));

  // The steps build on each other, as one renamer is used throughout. After 3/3 and 3/4 the start
  // moves to the very back (invalid), then the end becomes 4 from the back, still before the
  // start, and finally a start of 5 from the back precedes it.
  struct Step {
    Props props;
    bool invalid;
  };
  // Order without a name: every position from the front comes before every one from the back, and
  // a larger offset from the back comes earlier.
  const std::vector<Step> steps = {
      {{{"start-offset", "3"}, {"end-offset", "3"}}, true},
      {{{"end-offset", "4"}}, false},
      {{{"start-offset", "0"}, {"start-offset-mode", kRight}}, true},
      {{{"end-offset-mode", kRight}}, true},
      {{{"start-offset", "5"}}, false},
  };
  for (const Step &step : steps) {
    int changed = 0;
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    const gulong id =
        g_signal_connect(renamer, "changed", G_CALLBACK(+[](MorvekxRenamer *, int *n) { ++*n; }), &changed);
    set(renamer, step.props);
    // The handler holds the address of a counter local to this iteration, so it has to go before
    // the next one begins.
    g_signal_handler_disconnect(renamer, id);
    // Each property in a step differs from its current value and is expected to emit the signal
    // once.
    EXPECT_EQ(changed, int(step.props.size()));
    EXPECT_TRUE(both_painted(step.invalid)) << step.props[0].first;
  }
  gtk_widget_destroy(window);
  g_object_unref(renamer);
}

// Overwriting replaces as many characters as the text has and may run past the end: "XY" at 1
// turns "abcd" into "aXYd", at 3 into "abcXY". An offset equal to the length still appends, one
// more leaves the name alone.
TEST_F(SbrTextRenamers, InsertPutsTheTextAtAPositionOrWritesOverIt) {
  constexpr const char *kOverwrite = "MORVEK_SBR_INSERT_MODE_OVERWRITE";
  run_table("MorvekSbrInsertRenamer", {
                                          // Without text there is nothing to do; a new renamer inserts at the front.
                                          {{}, "abc", "abc"},
                                          {{{"text", "X"}}, "abc", "Xabc"},
                                          {{{"text", "X"}, {"offset", "0"}, {"offset-mode", kRight}}, "abc", "abcX"},
                                          {{{"text", "X"}, {"offset", "1"}, {"offset-mode", kRight}}, "abc", "abXc"},
                                          {{{"text", "X"}, {"offset", "3"}}, "abc", "abcX"},
                                          {{{"text", "X"}, {"offset", "4"}}, "abc", "abc"},
                                          {{{"text", "X"}, {"offset", "4"}, {"offset-mode", kRight}}, "abc", "abc"},
                                          {{{"text", "XY"}, {"offset", "1"}, {"mode", kOverwrite}}, "abcd", "aXYd"},
                                          {{{"text", "XY"}, {"offset", "3"}, {"mode", kOverwrite}}, "abcd", "abcXY"},
                                          {{{"text", "–é"}, {"offset", "1"}, {"mode", kOverwrite}}, "äöüß", "ä–éß"},
                                          {{{"text", "ß"}, {"offset", "2"}}, "日本語", "日本ß語"},
                                      });
}

// Upper case may lengthen a name, as "ß" becomes "SS". In camel mode a letter is raised at the
// start, after white space and after a digit, which gives "3Rd", but not after a hyphen; the other
// letters are lowered.
TEST_F(SbrTextRenamers, CaseConvertsWithUnicodeRules) {
  constexpr const char *kUpper = "MORVEK_SBR_CASE_RENAMER_MODE_UPPER";
  constexpr const char *kCamel = "MORVEK_SBR_CASE_RENAMER_MODE_CAMEL";
  run_table("MorvekSbrCaseRenamer", {
                                        {{}, "HeLLo ÄÖÜ", "hello äöü"},
                                        {{{"mode", kUpper}}, "straße", "STRASSE"},
                                        {{{"mode", kUpper}}, "élan", "ÉLAN"},
                                        {{{"mode", kCamel}}, "hello wORLD", "Hello World"},
                                        {{{"mode", kCamel}}, "3rd place", "3Rd Place"},
                                        {{{"mode", kCamel}}, "foo-bar baz", "Foo-bar Baz"},
                                        {{{"mode", kCamel}}, "  éCOLE\tÜBER", "  École\tÜber"},
                                    });
}
