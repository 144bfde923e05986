#include <gtest/gtest.h>

#include <libintl.h>

#include <string>
#include <vector>

#include "widgets/compat.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"

namespace {

// The text domain binding and the once-flag are process state: each case runs in a fresh copy of
// this test program, so that it passes the same whether run alone or after other tests.
bool in_fresh_process() {
  if (g_getenv("ZUB_I18N_FRESH") != nullptr) return true;
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  auto result = morvek::test::run_command({"/proc/self/exe", filter}, {"ZUB_I18N_FRESH=1"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
  return false;
}

TEST(I18nInit, KeepsTheBindingThatStartUpMade) {
  if (!in_fresh_process()) return;
  bindtextdomain(GETTEXT_PACKAGE, "/opt/morvek-test/share/locale");
  _zub_i18n_init();
  EXPECT_STREQ(bindtextdomain(GETTEXT_PACKAGE, nullptr), "/opt/morvek-test/share/locale");
  EXPECT_STREQ(bind_textdomain_codeset(GETTEXT_PACKAGE, nullptr), "UTF-8");
}

TEST(I18nInit, KeepsAMarkedBindingEvenAtTheSystemFolder) {
  if (!in_fresh_process()) return;
  bindtextdomain(GETTEXT_PACKAGE, "/usr/share/locale");
  bind_textdomain_codeset(GETTEXT_PACKAGE, "ISO-8859-1");
  _zub_i18n_mark_bound();
  _zub_i18n_init();
  EXPECT_STREQ(bind_textdomain_codeset(GETTEXT_PACKAGE, nullptr), "ISO-8859-1");
}

TEST(I18nInit, BindsTheSystemFolderWhenUnbound) {
  if (!in_fresh_process()) return;
  _zub_i18n_init();
  EXPECT_STREQ(bindtextdomain(GETTEXT_PACKAGE, nullptr), "/usr/share/locale");
  EXPECT_STREQ(bind_textdomain_codeset(GETTEXT_PACKAGE, nullptr), "UTF-8");
}

struct RadioGroup {
  RadioGroup() {
    GSList *group = nullptr;
    for (int value : {10, 20, 30}) {
      GtkRadioAction *action =
          gtk_radio_action_new(("radio-" + std::to_string(value)).c_str(), nullptr, nullptr, nullptr, value);
      gtk_radio_action_set_group(action, group);
      group = gtk_radio_action_get_group(action);
      g_signal_connect(action, "toggled", G_CALLBACK(+[](GtkToggleAction *, int *n) { ++*n; }), &toggles);
      actions.push_back(action);
    }
  }
  ~RadioGroup() {
    for (auto *a : actions) g_object_unref(a);
  }
  std::vector<bool> active() const {
    std::vector<bool> states;
    for (auto *a : actions) states.push_back(gtk_toggle_action_get_active(GTK_TOGGLE_ACTION(a)));
    return states;
  }
  std::vector<GtkRadioAction *> actions;
  int toggles = 0;
};

TEST(RadioActionSetCurrentValue, ActivatesTheMatchingMemberOrNone) {
  RadioGroup radio;
  // Any member reaches the whole group.
  zub_gtk_radio_action_set_current_value(radio.actions[0], 30);
  EXPECT_EQ(radio.active(), (std::vector<bool>{false, false, true}));
  zub_gtk_radio_action_set_current_value(radio.actions[2], 20);
  EXPECT_EQ(radio.active(), (std::vector<bool>{false, true, false}));

  radio.toggles = 0;
  zub_gtk_radio_action_set_current_value(radio.actions[1], 99);
  EXPECT_EQ(radio.active(), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(radio.toggles, 1) << "the member that was active hears that it is not any more";
  for (auto *a : radio.actions) EXPECT_EQ(g_slist_length(gtk_radio_action_get_group(a)), 3u);

  // From a group with nothing active, a known value still selects its member.
  zub_gtk_radio_action_set_current_value(radio.actions[0], 10);
  EXPECT_EQ(radio.active(), (std::vector<bool>{true, false, false}));
}

bool init_display() { return gtk_init_check(nullptr, nullptr); }

std::vector<std::string> preview_uris;
int previews_made;

TEST(FileChooserThumbnailPreview, InstallsTheRegisteredPreviewAndFeedsIt) {
  if (!init_display()) GTEST_SKIP() << "no display";
  GtkWidget *plain = gtk_file_chooser_widget_new(GTK_FILE_CHOOSER_ACTION_OPEN);
  g_object_ref_sink(plain);
  zub_gtk_file_chooser_add_thumbnail_preview(GTK_FILE_CHOOSER(plain));
  EXPECT_EQ(gtk_file_chooser_get_preview_widget(GTK_FILE_CHOOSER(plain)), nullptr)
      << "without a registered preview nothing is installed";

  _zub_thumbnail_preview_register(
      [] {
        ++previews_made;
        return gtk_image_new();
      },
      [](GtkWidget *, const gchar *uri) { preview_uris.emplace_back(uri ? uri : "(none)"); });
  GtkWidget *chooser = gtk_file_chooser_widget_new(GTK_FILE_CHOOSER_ACTION_OPEN);
  g_object_ref_sink(chooser);
  zub_gtk_file_chooser_add_thumbnail_preview(GTK_FILE_CHOOSER(chooser));
  GtkWidget *preview = gtk_file_chooser_get_preview_widget(GTK_FILE_CHOOSER(chooser));
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(previews_made, 1);
  EXPECT_TRUE(GTK_IS_IMAGE(preview));
  EXPECT_TRUE(gtk_widget_get_visible(preview));
  EXPECT_TRUE(gtk_file_chooser_get_preview_widget_active(GTK_FILE_CHOOSER(chooser)));
  EXPECT_FALSE(gtk_file_chooser_get_use_preview_label(GTK_FILE_CHOOSER(chooser)));
  EXPECT_EQ(preview_uris.size(), 1u) << "fed once at once";
  g_signal_emit_by_name(chooser, "update-preview");
  EXPECT_EQ(preview_uris.size(), 2u);

  gtk_widget_destroy(chooser);
  g_object_unref(chooser);
  gtk_widget_destroy(plain);
  g_object_unref(plain);
  _zub_thumbnail_preview_register(nullptr, nullptr);
}

TEST(ObjectDestroyLater, OwnsAFloatingObjectAndDestroysItFromTheMainLoop) {
  if (!init_display()) GTEST_SKIP() << "no display";
  GtkWidget *label = gtk_label_new("later");
  bool destroyed = false;
  g_signal_connect(label, "destroy", G_CALLBACK(+[](GtkWidget *, bool *d) { *d = true; }), &destroyed);
  morvek::test::FinalizeCheck finalized;
  finalized.watch(label);

  zub_zub_object_destroy_later(GTK_OBJECT(label));
  EXPECT_FALSE(g_object_is_floating(label));
  EXPECT_FALSE(destroyed);
  morvek::test::flush_main_loop();
  EXPECT_TRUE(destroyed);
  finalized.check();

  // An owned object simply gains a reference.
  GObject *plain = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  EXPECT_EQ(zub_gtk_object_ref_sink(plain), plain);
  EXPECT_EQ(plain->ref_count, 2u);
  g_object_unref(plain);
  g_object_unref(plain);
}

}  // namespace
