/*
 * Tests the renamer base class through a subclass that keeps its settings in properties. Saving
 * turns those properties into a map from key to text, and loading feeds such a map back into an
 * instance, so most expectations compare fields or maps after a round trip. The other tests cover
 * the default name, the argument checks of processing, and the actions and change signal. Each
 * test owns the renamers it makes and unrefs them at its end.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "extensions/renamer.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/renamer-settings.h"
#include "tests/extensions/test-objects.h"

using morvek::test::LogCapture;

namespace {

using Settings = morvek::test::RenamerSettings;

Settings save(MorvekxRenamer *renamer) { return morvek::test::save_renamer(renamer); }
void load(MorvekxRenamer *renamer, const Settings &settings) { morvek::test::load_renamer(renamer, settings); }

class Renamer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
  // A new renamer owned by the caller.
  static MorvekxRenamer *make(const char *first_property = nullptr, ...) {
    va_list args;
    va_start(args, first_property);
    auto *r = MORVEKX_RENAMER(g_object_new_valist(TEST_TYPE_RENAMER, first_property, args));
    va_end(args);
    // The new renamer is floating. Sinking it gives the caller one ordinary reference to drop.
    return MORVEKX_RENAMER(g_object_ref_sink(r));
  }
};

}  // namespace

TEST_F(Renamer, SavesTheSubclassPropertiesAndAFreshInstanceReadsThemBack) {
  // Every value differs from the default of its property, so a setting that was not restored
  // cannot pass by chance.
  MorvekxRenamer *renamer = make("start-offset", 42u, "start-offset-mode", TEST_MODE_SUFFIX, "case-sensitive", TRUE,
                                 "shift", -3, "text", "x y", "ratio", 2.5, nullptr);
  morvekx_renamer_set_help_url(renamer, "http://help");
  // Keys are the property names in camel case: "start-offset" becomes "StartOffset". Enumerations
  // are stored by value name, not by number.
  const Settings saved = save(renamer);
  // The base class's own properties and the widget's are never settings; a double has no
  // string-to-value transform, so saving it would only write what can never be read back.
  const Settings expected = {
      {"StartOffset", "42"}, {"StartOffsetMode", "TEST_MODE_SUFFIX"}, {"CaseSensitive", "TRUE"}, {"Shift", "-3"},
      {"Text", "x y"},
  };
  EXPECT_EQ(saved, expected);

  MorvekxRenamer *fresh = make();
  load(fresh, saved);
  TestRenamer *t = TEST_RENAMER(fresh);
  EXPECT_EQ(t->start_offset, 42u);
  EXPECT_EQ(t->start_offset_mode, TEST_MODE_SUFFIX);
  EXPECT_TRUE(t->case_sensitive);
  EXPECT_EQ(t->shift, -3);
  EXPECT_STREQ(t->text, "x y");
  EXPECT_EQ(save(fresh), saved);
  // The help URL was set on the first renamer, but it is no setting and so does not travel with
  // the map.
  EXPECT_EQ(morvekx_renamer_get_help_url(fresh), nullptr);

  g_object_unref(fresh);
  g_object_unref(renamer);
}

TEST_F(Renamer, LoadFollowsTheSettingsRulesAndLeavesMissingKeysAlone) {
  MorvekxRenamer *renamer = make("text", "kept", nullptr);
  // Any boolean text but "FALSE" is on; an unknown enumeration name is the table's last value.
  load(renamer, {{"CaseSensitive", "yes"}, {"StartOffsetMode", "TEST_MODE_GONE"}, {"Name", "Other"}});
  TestRenamer *t = TEST_RENAMER(renamer);
  EXPECT_TRUE(t->case_sensitive);
  EXPECT_EQ(t->start_offset_mode, TEST_MODE_BOTH);
  // The map has no key for the offset, so the 1 from instance initialisation stays.
  EXPECT_EQ(t->start_offset, 1u);
  EXPECT_STREQ(t->text, "kept");
  // "Name" matches a property of the base class, which loading passes over just as saving does.
  EXPECT_STREQ(morvekx_renamer_get_name(renamer), "TestRenamer");
  g_object_unref(renamer);
}

TEST_F(Renamer, IsNamedAfterItsTypeUnlessGivenAName) {
  MorvekxRenamer *unnamed = make();
  MorvekxRenamer *named = make("name", "Numbering", nullptr);
  EXPECT_STREQ(morvekx_renamer_get_name(unnamed), "TestRenamer");
  EXPECT_STREQ(morvekx_renamer_get_name(named), "Numbering");
  g_object_unref(named);
  g_object_unref(unnamed);
}

// The first case has neither a file nor a renamer, and the message names the file: that check
// comes first. The byte 0xff cannot occur in valid UTF-8, while the last text ends in two
// well-formed two-byte characters.
TEST_F(Renamer, ProcessRefusesBadArgumentsInOrder) {
  MorvekxRenamer *renamer = make();
  TestFile *file = test_file_new("a.txt", FALSE);
  auto *info = MORVEKX_FILE_INFO(file);
  struct Case {
    MorvekxRenamer *renamer;
    MorvekxFileInfo *file;
    const char *text;
    const char *expression;  // NULL: accepted
  } cases[] = {
      {nullptr, nullptr, "a", "MORVEKX_IS_FILE_INFO (file)"},
      {nullptr, info, "a", "MORVEKX_IS_RENAMER (renamer)"},
      {renamer, info, nullptr, "text != NULL"},
      {renamer, info, "bad \xff", "g_utf8_validate (text, -1, NULL)"},
      {renamer, info, "gr\xc3\xbc\xc3\x9f", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expression ? c.expression : "valid");
    LogCapture log({"morvekx"}, G_LOG_LEVEL_MASK);
    if (c.expression != nullptr)
      log.expect("morvekx", G_LOG_LEVEL_CRITICAL, std::string("*morvekx_renamer_process:*'") + c.expression + "'*");
    gchar *result = morvekx_renamer_process(c.renamer, c.file, c.text, 0);
    // TestRenamer overrides no processing slot, so accepted text comes back unchanged as a new
    // string.
    if (c.expression == nullptr)
      EXPECT_STREQ(result, c.text);
    else
      EXPECT_EQ(result, nullptr);
    log.check();
    // Refused calls return null, which g_free() accepts.
    g_free(result);
  }
  g_object_unref(file);
  g_object_unref(renamer);
}

TEST_F(Renamer, ActionsAcceptNoWindowAndChangedReachesHandlers) {
  MorvekxRenamer *renamer = make();
  LogCapture log({"morvekx"});
  // This message belongs to the second call. The first passes no window at all, which is allowed.
  log.expect("morvekx", G_LOG_LEVEL_CRITICAL, "*morvekx_renamer_get_actions:*'window == NULL || GTK_IS_WINDOW (window)'*");
  EXPECT_EQ(morvekx_renamer_get_actions(renamer, nullptr, nullptr), nullptr);
  GObject *plain = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  EXPECT_EQ(morvekx_renamer_get_actions(renamer, reinterpret_cast<GtkWindow *>(plain), nullptr), nullptr);
  log.check();
  g_object_unref(plain);

  int changed = 0;
  g_signal_connect(renamer, "changed", G_CALLBACK(+[](MorvekxRenamer *, int *n) { ++*n; }), &changed);
  morvekx_renamer_changed(renamer);
  EXPECT_EQ(changed, 1);
  g_object_unref(renamer);
}
