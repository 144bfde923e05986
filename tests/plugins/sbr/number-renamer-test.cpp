#include <gtest/gtest.h>

#include "tests/plugins/sbr/test-support.h"

using namespace morvek::sbr_test;

namespace {

class SbrNumberRenamer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
};

}  // namespace

// Each case numbers a list of names from index 0.
TEST_F(SbrNumberRenamer, NumbersTheListFromTheStartValue) {
  struct Case {
    Props props;
    std::vector<std::string> names;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{}, {"a", "b", "c"}, {"1. a", "2. b", "3. c"}},
      {{{"mode", "MORVEK_SBR_NUMBER_MODE_001002003"},
        {"start", "9"},
        {"text-mode", "MORVEK_SBR_TEXT_MODE_TN"},
        {"text", "img"}},
       {"x", "y", "z"},
       {"img009", "img010", "img011"}},
      {{{"mode", "MORVEK_SBR_NUMBER_MODE_010203"},
        {"start", "0"},
        {"text-mode", "MORVEK_SBR_TEXT_MODE_OTN"},
        {"text", "-"}},
       {"föö", "bär"},
       {"föö-00", "bär-01"}},
      // Wider numbers are not cut.
      {{{"mode", "MORVEK_SBR_NUMBER_MODE_000100020003"}, {"start", "12345"}, {"text", ""}},
       {"a", "b"},
       {"12345a", "12346b"}},
      {{{"mode", "MORVEK_SBR_NUMBER_MODE_000100020003"},
        {"start", "7"},
        {"text-mode", "MORVEK_SBR_TEXT_MODE_NT"},
        {"text", "_x"}},
       {"a"},
       {"0007_x"}},
      // What strtoul takes as a whole is a start value.
      {{{"start", " +5"}, {"text", ""}}, {"a"}, {"5a"}},
      {{{"start", "-0"}, {"text", ""}}, {"a"}, {"0a"}},
      // Numbers count on past 32 bits rather than begin again at 0.
      {{{"start", "4294967295"}, {"text", ""}}, {"a", "b"}, {"4294967295a", "4294967296b"}},
      {{{"mode", "MORVEK_SBR_NUMBER_MODE_001002003"}, {"start", "4294967295"}, {"text", ""}},
       {"a", "b"},
       {"4294967295a", "4294967296b"}},
      // A negative start (which strtoul turns into its largest values) and one beyond 32 bits are
      // no start.
      {{{"start", "-1"}}, {"a", "b"}, {"a", "b"}},
      {{{"start", " -5"}}, {"a"}, {"a"}},
      {{{"start", "-18446744069414584321"}}, {"a"}, {"a"}},
      {{{"start", "4294967296"}}, {"a"}, {"a"}},
      {{{"start", "99999999999999999999"}}, {"a"}, {"a"}},
      // Letters stop at the last one of their case.
      {{{"mode", "MORVEK_SBR_NUMBER_MODE_ABC"}, {"start", "x"}, {"text-mode", "MORVEK_SBR_TEXT_MODE_NT"}, {"text", ""}},
       {"1", "2", "3", "4", "5"},
       {"x", "y", "z", "z", "z"}},
      {{{"mode", "MORVEK_SBR_NUMBER_MODE_ABC"}, {"start", "X"}, {"text-mode", "MORVEK_SBR_TEXT_MODE_NT"}, {"text", ""}},
       {"1", "2", "3", "4", "5"},
       {"X", "Y", "Z", "Z", "Z"}},
      // Invalid start values leave every name as it was.
      {{{"start", "1x"}}, {"a", "b"}, {"a", "b"}},
      {{{"start", ""}}, {"a"}, {"a"}},
      {{{"mode", "MORVEK_SBR_NUMBER_MODE_ABC"}, {"start", "ab"}}, {"a"}, {"a"}},
      {{{"mode", "MORVEK_SBR_NUMBER_MODE_ABC"}, {"start", "1"}}, {"a"}, {"a"}},
      {{{"mode", "MORVEK_SBR_NUMBER_MODE_ABC"}, {"start", "ä"}}, {"a"}, {"a"}},
  };
  for (const Case &c : cases) {
    MorvekxRenamer *renamer = make("MorvekSbrNumberRenamer", c.props);
    ASSERT_NE(renamer, nullptr);
    std::vector<std::string> got;
    for (guint i = 0; i < c.names.size(); i++) got.push_back(process(renamer, c.names[i], i));
    EXPECT_EQ(got, c.expected) << "start " << c.props.size();
    g_object_unref(renamer);
  }
}

TEST_F(SbrNumberRenamer, LettersNeverWrapOnHugeIndices) {
  MorvekxRenamer *renamer = make(
      "MorvekSbrNumberRenamer",
      {{"mode", "MORVEK_SBR_NUMBER_MODE_ABC"}, {"start", "x"}, {"text-mode", "MORVEK_SBR_TEXT_MODE_NT"}, {"text", ""}});
  ASSERT_NE(renamer, nullptr);
  EXPECT_EQ(process(renamer, "a", G_MAXUINT), "z");
  g_object_unref(renamer);
}

TEST_F(SbrNumberRenamer, AnInvalidStartIsShownOnItsEntry) {
  MorvekxRenamer *renamer = make("MorvekSbrNumberRenamer");
  ASSERT_NE(renamer, nullptr);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(renamer));
  gtk_widget_show_all(window);
  auto entries = find_all(GTK_WIDGET(renamer), GTK_TYPE_ENTRY);
  ASSERT_EQ(entries.size(), 2u);
  GtkWidget *start_entry = entries[0];
  EXPECT_EQ(gtk_entry_get_max_length(GTK_ENTRY(start_entry)), 4);
  EXPECT_FALSE(painted_invalid(start_entry));

  int changed = 0;
  g_signal_connect(renamer, "changed", G_CALLBACK(+[](MorvekxRenamer *, int *n) { ++*n; }), &changed);
  // Typed into the entry, as a user does.
  gtk_entry_set_text(GTK_ENTRY(start_entry), "1x");
  EXPECT_TRUE(painted_invalid(start_entry));
  EXPECT_EQ(changed, 1);
  // A letter is a valid start only in the alphabetic mode.
  gtk_entry_set_text(GTK_ENTRY(start_entry), "b");
  EXPECT_TRUE(painted_invalid(start_entry));
  set(renamer, {{"mode", "MORVEK_SBR_NUMBER_MODE_ABC"}});
  EXPECT_FALSE(painted_invalid(start_entry));
  EXPECT_EQ(changed, 3);
  gtk_widget_destroy(window);
  g_object_unref(renamer);
}

// A renamer that starts out invalid (settings read from a file) shows it when first displayed.
TEST_F(SbrNumberRenamer, AnInvalidLoadedStartIsShownAtFirstDisplay) {
  MorvekxRenamer *renamer = make("MorvekSbrNumberRenamer");
  ASSERT_NE(renamer, nullptr);
  load(renamer, {{"Start", "zz"}});
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(renamer));
  gtk_widget_show_all(window);
  EXPECT_TRUE(painted_invalid(find_all(GTK_WIDGET(renamer), GTK_TYPE_ENTRY)[0]));
  gtk_widget_destroy(window);
  g_object_unref(renamer);
}
