/*
 * Checks the plug-in's renamers as a group, through the provider, the registered enumerations, the
 * saved settings, the change signals and the settings widgets. Properties go in as strings and
 * come back through save as key and value pairs, so the round trip covers the text form of enums
 * and numbers. Enum values double as row numbers in the choice lists, which is why both order and
 * numbering are checked. Instances are released by the tests that obtain them.
 */
#include <gtest/gtest.h>

#include <set>

#include "plugins/sbr/enum-types.h"
#include "plugins/sbr/insert-renamer.h"
#include "plugins/sbr/remove-renamer.h"
#include "tests/common/gtk-helpers.h"
#include "tests/plugins/sbr/test-support.h"

using namespace morvek::sbr_test;

namespace {

class SbrPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    // Renamers are themselves GTK widgets, so without a display each test is skipped in SetUp and
    // its body never runs.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
};

}  // namespace

TEST_F(SbrPlugin, ProviderHandsOutSixNewRenamersPerCallInTheDialogsOrder) {
  MorvekxRenamerProvider *p = provider();
  ASSERT_NE(p, nullptr);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"MorvekSbrDateRenamer", "Insert Date / Time"},   {"MorvekSbrCaseRenamer", "Uppercase / Lowercase"},
      {"MorvekSbrInsertRenamer", "Insert / Overwrite"}, {"MorvekSbrNumberRenamer", "Numbering"},
      {"MorvekSbrRemoveRenamer", "Remove Characters"},  {"MorvekSbrReplaceRenamer", "Search & Replace"},
  };
  // Both lists stay alive to the end, so that a reused address cannot hide a shared instance.
  std::set<gpointer> seen;
  GList *calls[2];
  // Iterating by reference stores each returned list in calls, so the release loop after the
  // comparison finds both.
  for (GList *&renamers : calls) {
    renamers = morvekx_renamer_provider_get_renamers(p);
    ASSERT_EQ(g_list_length(renamers), expected.size());
    size_t i = 0;
    for (GList *l = renamers; l; l = l->next, i++) {
      MorvekxRenamer *renamer = MORVEKX_RENAMER(l->data);
      EXPECT_EQ(G_OBJECT_TYPE_NAME(renamer), expected[i].first);
      EXPECT_EQ(morvekx_renamer_get_name(renamer), expected[i].second);
      EXPECT_EQ(morvekx_renamer_get_help_url(renamer), nullptr);
      // New widgets start with a floating reference; it must already be sunk here, because the
      // caller owns each element and ends with a plain g_object_unref.
      EXPECT_FALSE(g_object_is_floating(renamer));
      seen.insert(renamer);
    }
  }
  // Two calls with six renamers each give 12 distinct addresses only if no instance is shared
  // between or within the calls.
  EXPECT_EQ(seen.size(), 12u);
  for (GList *renamers : calls) g_list_free_full(renamers, g_object_unref);
  g_object_unref(p);
}

TEST_F(SbrPlugin, EnumerationsAreRegisteredByNameWithTheirListTexts) {
  // g_type_from_name finds only types that are already registered, so the provider is obtained
  // first and dropped at once.
  g_object_unref(provider());
  const std::vector<std::pair<const char *, std::vector<std::pair<const char *, const char *>>>> tables = {
      {"MorvekSbrCaseRenamerMode",
       {{"MORVEK_SBR_CASE_RENAMER_MODE_LOWER", "lowercase"},
        {"MORVEK_SBR_CASE_RENAMER_MODE_UPPER", "UPPERCASE"},
        {"MORVEK_SBR_CASE_RENAMER_MODE_CAMEL", "Camelcase"}}},
      {"MorvekSbrInsertMode",
       {{"MORVEK_SBR_INSERT_MODE_INSERT", "Insert"}, {"MORVEK_SBR_INSERT_MODE_OVERWRITE", "Overwrite"}}},
      {"MorvekSbrNumberMode",
       {{"MORVEK_SBR_NUMBER_MODE_123", "1, 2, 3, ..."},
        {"MORVEK_SBR_NUMBER_MODE_010203", "01, 02, 03, ..."},
        {"MORVEK_SBR_NUMBER_MODE_001002003", "001, 002, 003, ..."},
        {"MORVEK_SBR_NUMBER_MODE_000100020003", "0001, 0002, 0003, ..."},
        {"MORVEK_SBR_NUMBER_MODE_ABC", "a, b, c, d, ..."}}},
      {"MorvekSbrOffsetMode",
       {{"MORVEK_SBR_OFFSET_MODE_LEFT", "From the front (left)"},
        {"MORVEK_SBR_OFFSET_MODE_RIGHT", "From the back (right)"}}},
      {"MorvekSbrTextMode",
       {{"MORVEK_SBR_TEXT_MODE_OTN", "Old Name - Text - Number"},
        {"MORVEK_SBR_TEXT_MODE_NTO", "Number - Text - Old Name"},
        {"MORVEK_SBR_TEXT_MODE_TN", "Text - Number"},
        {"MORVEK_SBR_TEXT_MODE_NT", "Number - Text"}}},
      {"MorvekSbrDateMode",
       {{"MORVEK_SBR_DATE_MODE_NOW", "Current"},
        {"MORVEK_SBR_DATE_MODE_ATIME", "Date Accessed"},
        {"MORVEK_SBR_DATE_MODE_MTIME", "Date Modified"}}},
  };
  for (const auto &[type_name, values] : tables) {
    const GType type = g_type_from_name(type_name);
    ASSERT_TRUE(G_TYPE_IS_ENUM(type)) << type_name;
    auto *klass = static_cast<GEnumClass *>(g_type_class_ref(type));
    ASSERT_EQ(klass->n_values, values.size()) << type_name;
    for (guint i = 0; i < klass->n_values; i++) {
      // Values must run from 0 without gaps: offset mode RIGHT has the value 1 and is also row 1
      // of its combo box.
      EXPECT_EQ(klass->values[i].value, gint(i));
      EXPECT_STREQ(klass->values[i].value_name, values[i].first);
      EXPECT_STREQ(klass->values[i].value_nick, values[i].second);
    }
    g_type_class_unref(klass);
  }
}

// What each renamer saves with changed settings, and that a fresh instance reads it back.
TEST_F(SbrPlugin, SettingsSurviveASaveAndLoadThroughTheBaseClass) {
  struct Case {
    const char *type;
    Props props;
    Settings saved;
  };
  // The expected settings also list properties the case leaves alone, such as EndOffsetMode with
  // its LEFT default. 4294967295 is the largest 32-bit unsigned value and would not survive a pass
  // through a signed int.
  const std::vector<Case> cases = {
      {"MorvekSbrRemoveRenamer",
       {{"start-offset", "2"}, {"start-offset-mode", "MORVEK_SBR_OFFSET_MODE_RIGHT"}, {"end-offset", "4294967295"}},
       {{"StartOffset", "2"},
        {"StartOffsetMode", "MORVEK_SBR_OFFSET_MODE_RIGHT"},
        {"EndOffset", "4294967295"},
        {"EndOffsetMode", "MORVEK_SBR_OFFSET_MODE_LEFT"}}},
      {"MorvekSbrInsertRenamer",
       {{"mode", "MORVEK_SBR_INSERT_MODE_OVERWRITE"}, {"offset", "3"}, {"text", "ä b"}},
       {{"Mode", "MORVEK_SBR_INSERT_MODE_OVERWRITE"},
        {"Offset", "3"},
        {"OffsetMode", "MORVEK_SBR_OFFSET_MODE_LEFT"},
        {"Text", "ä b"}}},
      {"MorvekSbrCaseRenamer",
       {{"mode", "MORVEK_SBR_CASE_RENAMER_MODE_CAMEL"}},
       {{"Mode", "MORVEK_SBR_CASE_RENAMER_MODE_CAMEL"}}},
      {"MorvekSbrReplaceRenamer",
       {{"pattern", "(a+)"}, {"replacement", "[$1]"}, {"regexp", "TRUE"}, {"case-sensitive", "TRUE"}},
       {{"Pattern", "(a+)"}, {"Replacement", "[$1]"}, {"Regexp", "TRUE"}, {"CaseSensitive", "TRUE"}}},
      {"MorvekSbrDateRenamer",
       {{"mode", "MORVEK_SBR_DATE_MODE_MTIME"}, {"format", "%H:%M"}, {"offset-mode", "MORVEK_SBR_OFFSET_MODE_RIGHT"}},
       {{"Mode", "MORVEK_SBR_DATE_MODE_MTIME"},
        {"Format", "%H:%M"},
        {"Offset", "0"},
        {"OffsetMode", "MORVEK_SBR_OFFSET_MODE_RIGHT"}}},
      {"MorvekSbrNumberRenamer",
       {{"mode", "MORVEK_SBR_NUMBER_MODE_ABC"}, {"start", "c"}, {"text-mode", "MORVEK_SBR_TEXT_MODE_NT"}},
       {{"Mode", "MORVEK_SBR_NUMBER_MODE_ABC"},
        {"Start", "c"},
        {"Text", ". "},
        {"TextMode", "MORVEK_SBR_TEXT_MODE_NT"}}},
  };
  for (const Case &c : cases) {
    MorvekxRenamer *renamer = make(c.type, c.props);
    ASSERT_NE(renamer, nullptr);
    const Settings saved = save(renamer);
    EXPECT_EQ(saved, c.saved) << c.type;
    // The second instance starts with defaults, so the changed values in its own save can only
    // come from load.
    MorvekxRenamer *fresh = make(c.type);
    load(fresh, saved);
    EXPECT_EQ(save(fresh), c.saved) << c.type;
    g_object_unref(fresh);
    g_object_unref(renamer);
  }
}

TEST_F(SbrPlugin, SettersTellOfRealChangesOnlyAndRefuseOtherObjects) {
  MorvekxRenamer *renamer = make("MorvekSbrInsertRenamer");
  ASSERT_NE(renamer, nullptr);
  int changed = 0, notified = 0;
  // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
  // can cast.
  g_signal_connect(renamer, "changed", G_CALLBACK(+[](MorvekxRenamer *, int *n) { ++*n; }), &changed);
  g_signal_connect(renamer, "notify::text", G_CALLBACK(+[](GObject *, GParamSpec *, int *n) { ++*n; }), &notified);
  auto *insert = MORVEK_SBR_INSERT_RENAMER(renamer);
  // NULL on a new renamer counts as no change, so neither signal fires.
  morvek_sbr_insert_renamer_set_text(insert, nullptr);
  EXPECT_EQ(changed + notified, 0);
  morvek_sbr_insert_renamer_set_text(insert, "x");
  // Setting the same text again is silent, so both counters stay at 1.
  morvek_sbr_insert_renamer_set_text(insert, "x");
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(notified, 1);
  {
    morvek::test::LogCapture criticals({"morvek-sbr"}, G_LOG_LEVEL_CRITICAL);
    criticals.expect("morvek-sbr", G_LOG_LEVEL_CRITICAL, "*g_utf8_validate (text, -1, NULL)*");
    // The byte 0xff never occurs in valid UTF-8, so the setter's check refuses the text and logs
    // the expected critical.
    morvek_sbr_insert_renamer_set_text(insert, "bad \xff");
    criticals.check();
    MorvekxRenamer *other = make("MorvekSbrCaseRenamer");
    criticals.expect("morvek-sbr", G_LOG_LEVEL_CRITICAL, "*MORVEK_SBR_IS_REMOVE_RENAMER (remove_renamer)*");
    // reinterpret_cast skips the checking cast macro, so the getter's own type check is reached;
    // it logs and returns 0.
    EXPECT_EQ(morvek_sbr_remove_renamer_get_start_offset(reinterpret_cast<MorvekSbrRemoveRenamer *>(other)), 0u);
    criticals.check();
    g_object_unref(other);
  }
  // The refused text has replaced nothing and raised no signal.
  EXPECT_STREQ(morvek_sbr_insert_renamer_get_text(insert), "x");
  EXPECT_EQ(changed, 1);
  g_object_unref(renamer);
}

// The widgets follow the settings and the settings follow the widgets.
TEST_F(SbrPlugin, SettingsWidgetsAreBoundBothWays) {
  MorvekxRenamer *renamer = make("MorvekSbrInsertRenamer");
  ASSERT_NE(renamer, nullptr);
  auto spins = find_all(GTK_WIDGET(renamer), GTK_TYPE_SPIN_BUTTON);
  auto combos = find_all(GTK_WIDGET(renamer), GTK_TYPE_COMBO_BOX);
  std::vector<GtkWidget *> entries;
  // A GtkSpinButton is also a GtkEntry, so the search for entries returns the offset's spin button
  // too, which is left out here.
  for (GtkWidget *w : find_all(GTK_WIDGET(renamer), GTK_TYPE_ENTRY))
    if (!GTK_IS_SPIN_BUTTON(w)) entries.push_back(w);
  ASSERT_EQ(spins.size(), 1u);
  ASSERT_EQ(combos.size(), 2u);
  ASSERT_EQ(entries.size(), 1u);
  GtkWidget *mode_combo = combos[0], *offset_mode_combo = combos[1];

  set(renamer, {{"offset", "7"}, {"offset-mode", "MORVEK_SBR_OFFSET_MODE_RIGHT"}, {"text", "abc"}});
  EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(spins[0])), 7);
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(offset_mode_combo)), 1);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entries[0])), "abc");

  // A double holds 4294967295 exactly. The result is read from the saved settings because
  // gtk_spin_button_get_value_as_int cannot return a number this large.
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(spins[0]), 4294967295.0);
  gtk_combo_box_set_active(GTK_COMBO_BOX(mode_combo), 1);
  gtk_entry_set_text(GTK_ENTRY(entries[0]), "");
  // OffsetMode still holds the RIGHT from the earlier set call; the other three values come from
  // the widgets.
  EXPECT_EQ(save(renamer), (Settings{{"Mode", "MORVEK_SBR_INSERT_MODE_OVERWRITE"},
                                     {"Offset", "4294967295"},
                                     {"OffsetMode", "MORVEK_SBR_OFFSET_MODE_RIGHT"},
                                     {"Text", ""}}));
  g_object_unref(renamer);
}

TEST_F(SbrPlugin, ChoiceListsShowTheTranslatedTextsInValueOrder) {
  MorvekxRenamer *renamer = make("MorvekSbrNumberRenamer");
  ASSERT_NE(renamer, nullptr);
  auto combos = find_all(GTK_WIDGET(renamer), GTK_TYPE_COMBO_BOX);
  ASSERT_FALSE(combos.empty());
  GtkTreeModel *model = gtk_combo_box_get_model(GTK_COMBO_BOX(combos[0]));
  ASSERT_EQ(gtk_tree_model_iter_n_children(model, nullptr), 5);
  GtkTreeIter iter;
  // Row 4 is the last of five and matches the enum value of the alphabetic mode, which is 4.
  ASSERT_TRUE(gtk_tree_model_iter_nth_child(model, &iter, nullptr, 4));
  gchar *text = nullptr;
  // Column 0 holds the shown text; the model returns a newly allocated copy, hence the g_free, and
  // -1 ends the argument list.
  gtk_tree_model_get(model, &iter, 0, &text, -1);
  EXPECT_STREQ(text, "a, b, c, d, ...");
  g_free(text);
  g_object_unref(renamer);
}
