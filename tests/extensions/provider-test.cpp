/*
 * Runs the public provider functions against one test provider and checks reference counts,
 * argument checks and the handling of an empty slot. A call goes through the public function to
 * the interface slot, which builds the objects, and the public function then ties each of them to
 * the provider. The tests see those ties as extra references on the provider and as a call counter
 * that must stay at zero when a call is refused. TearDown expects a single reference on the
 * provider, so a test has to release all it was handed.
 */
#include <gtest/gtest.h>

#include <functional>

#include "extensions/menu-provider.h"
#include "extensions/preferences-provider.h"
#include "extensions/property-page-provider.h"
#include "extensions/property-page.h"
#include "extensions/renamer-provider.h"
#include "tests/common/gtk-helpers.h"
#include "tests/extensions/test-objects.h"

using morvek::test::LogCapture;

// One provider implementing all four interfaces. It hands out two fresh objects from each slot it
// fills and leaves get_dnd_actions empty; renamers come back floating or not as asked.
G_BEGIN_DECLS
#define TEST_TYPE_PROVIDER (test_provider_get_type())
G_DECLARE_FINAL_TYPE(TestProvider, test_provider, TEST, PROVIDER, GObject)
G_END_DECLS

struct _TestProvider {
  GObject __parent__;
  // Counts the slots that ran, which is how a test can tell a refused call from one that reached
  // the provider and came back empty.
  gint calls;
  // Chooses whether the renamers slot sinks its objects or hands them out floating.
  gboolean sink_renamers;
};

namespace {

// Shared by the three action slots. A GtkAction is a plain GObject and never floating, so each new
// action carries one reference that passes to the caller with the list.
GList *two_actions(TestProvider *provider) {
  provider->calls++;
  GList *actions = nullptr;
  for (const char *name : {"first", "second"})
    actions = g_list_append(actions, gtk_action_new(name, name, nullptr, nullptr));
  return actions;
}

GList *file_actions(MorvekxMenuProvider *p, GtkWindow *, GList *) { return two_actions(TEST_PROVIDER(p)); }
GList *folder_actions(MorvekxMenuProvider *p, GtkWindow *, MorvekxFileInfo *) { return two_actions(TEST_PROVIDER(p)); }
GList *preferences_actions(MorvekxPreferencesProvider *p, GtkWindow *) { return two_actions(TEST_PROVIDER(p)); }

// A new page is a floating widget. Sinking it here leaves one ordinary reference, which the caller
// takes over with the list.
GList *pages(MorvekxPropertyPageProvider *p, GList *) {
  TEST_PROVIDER(p)->calls++;
  GList *list = nullptr;
  for (const char *label : {"One", "Two"})
    list = g_list_append(list, g_object_ref_sink(morvekx_property_page_new(label)));
  return list;
}

// Both settings leave a reference count of one. They differ only in whether that reference is
// still floating, which is the difference the public function has to even out.
GList *renamers(MorvekxRenamerProvider *p) {
  TestProvider *provider = TEST_PROVIDER(p);
  provider->calls++;
  GList *list = nullptr;
  for (int i = 0; i < 2; i++) {
    gpointer renamer = g_object_new(TEST_TYPE_RENAMER, nullptr);
    if (provider->sink_renamers) g_object_ref_sink(renamer);
    list = g_list_append(list, renamer);
  }
  return list;
}

void menu_init(MorvekxMenuProviderInterface *iface) {
  iface->get_file_actions = file_actions;
  iface->get_folder_actions = folder_actions;
}
void preferences_init(MorvekxPreferencesProviderInterface *iface) { iface->get_actions = preferences_actions; }
void page_init(MorvekxPropertyPageProviderInterface *iface) { iface->get_pages = pages; }
void renamer_init(MorvekxRenamerProviderInterface *iface) { iface->get_renamers = renamers; }

}  // namespace

G_DEFINE_TYPE_WITH_CODE(TestProvider, test_provider, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(MORVEKX_TYPE_MENU_PROVIDER, menu_init)
                            G_IMPLEMENT_INTERFACE(MORVEKX_TYPE_PREFERENCES_PROVIDER, preferences_init)
                                G_IMPLEMENT_INTERFACE(MORVEKX_TYPE_PROPERTY_PAGE_PROVIDER, page_init)
                                    G_IMPLEMENT_INTERFACE(MORVEKX_TYPE_RENAMER_PROVIDER, renamer_init))

static void test_provider_class_init(TestProviderClass *) {}
// Nothing to set up: GObject clears instance memory, so calls starts at 0 and sink_renamers at
// FALSE.
static void test_provider_init(TestProvider *) {}

namespace {

class Providers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    provider = TEST_PROVIDER(g_object_new(TEST_TYPE_PROVIDER, nullptr));
    window = GTK_WINDOW(g_object_ref_sink(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    file = test_file_new("a.txt", FALSE);
    folder = test_file_new("dir", TRUE);
    files = g_list_append(nullptr, file);
  }
  void TearDown() override {
    // After a skipped SetUp there is nothing to release.
    if (provider == nullptr) return;
    // The list holds the bare file pointer without a reference, so freeing it and dropping the
    // file are separate steps.
    g_list_free(files);
    g_object_unref(folder);
    g_object_unref(file);
    gtk_widget_destroy(GTK_WIDGET(window));
    g_object_unref(window);
    // An object that a test forgot to release would still hold the provider and show here as a
    // higher count.
    EXPECT_EQ(G_OBJECT(provider)->ref_count, 1u);
    g_object_unref(provider);
  }
  // Starts at 1, the fixture's own reference, and grows by one for each living object tied to the
  // provider.
  guint provider_refs() const { return G_OBJECT(provider)->ref_count; }

  TestProvider *provider = nullptr;
  GtkWindow *window = nullptr;
  TestFile *file = nullptr, *folder = nullptr;
  GList *files = nullptr;
};

}  // namespace

TEST_F(Providers, EveryHandedOutObjectHoldsTheProviderUntilItDies) {
  struct Case {
    const char *what;
    std::function<GList *()> call;
  };
  // The calls are wrapped in lambdas so that the loop can read the reference count before each of
  // them runs.
  const Case cases[] = {
      {"file actions",
       [&] { return morvekx_menu_provider_get_file_actions(MORVEKX_MENU_PROVIDER(provider), window, files); }},
      {"folder actions",
       [&] {
         return morvekx_menu_provider_get_folder_actions(MORVEKX_MENU_PROVIDER(provider), window,
                                                         MORVEKX_FILE_INFO(folder));
       }},
      {"preferences actions",
       [&] { return morvekx_preferences_provider_get_actions(MORVEKX_PREFERENCES_PROVIDER(provider), window); }},
      {"property pages",
       [&] { return morvekx_property_page_provider_get_pages(MORVEKX_PROPERTY_PAGE_PROVIDER(provider), files); }},
  };
  for (const Case &c : cases) {
    const guint before = provider_refs();
    GList *objects = c.call();
    ASSERT_EQ(g_list_length(objects), 2u) << c.what;
    // Two objects hold the provider once each, so the count goes from 1 to 3.
    EXPECT_EQ(provider_refs(), before + 2) << c.what;
    for (GList *lp = objects; lp; lp = lp->next) {
      // The tie is object data under this key. It disappears when the object is finalised, and the
      // reference to the provider goes with it.
      EXPECT_EQ(g_object_get_data(G_OBJECT(lp->data), "morvekx-object-list"), provider) << c.what;
      // The caller is the sole owner, so the single unref per object below is enough to finalise
      // it.
      EXPECT_EQ(G_OBJECT(lp->data)->ref_count, 1u) << c.what;
    }
    g_list_free_full(objects, g_object_unref);
    EXPECT_EQ(provider_refs(), before) << c.what;
  }
}

// A renamer that arrives floating must be sunk on the way out, while one the provider has already
// sunk must not gain a second reference. Either way the caller ends up with one ordinary
// reference.
TEST_F(Providers, RenamersReachTheCallerWithExactlyOneReference) {
  for (gboolean sink : {gboolean(FALSE), gboolean(TRUE)}) {
    provider->sink_renamers = sink;
    GList *list = morvekx_renamer_provider_get_renamers(MORVEKX_RENAMER_PROVIDER(provider));
    ASSERT_EQ(g_list_length(list), 2u);
    // The fixture's reference plus one for each of the two renamers.
    EXPECT_EQ(provider_refs(), 3u) << "sunk by provider: " << sink;
    for (GList *lp = list; lp; lp = lp->next) {
      EXPECT_FALSE(g_object_is_floating(lp->data)) << "sunk by provider: " << sink;
      EXPECT_EQ(G_OBJECT(lp->data)->ref_count, 1u) << "sunk by provider: " << sink;
    }
    // Dropping the caller's one reference finalises the renamers and with them the ties.
    g_list_free_full(list, g_object_unref);
    EXPECT_EQ(provider_refs(), 1u) << "sunk by provider: " << sink;
  }
}

// All arguments are valid here, so the null result comes from the slot that the provider leaves
// unset and not from an argument check.
TEST_F(Providers, AnEmptySlotOffersNothingQuietly) {
  LogCapture log({"morvekx"}, G_LOG_LEVEL_MASK);
  EXPECT_EQ(
      morvekx_menu_provider_get_dnd_actions(MORVEKX_MENU_PROVIDER(provider), window, MORVEKX_FILE_INFO(folder), files),
      nullptr);
  log.check();
  EXPECT_EQ(provider->calls, 0);
}

// Every case spoils one argument and keeps the others valid, so the check named in the message can
// only be the one meant.
TEST_F(Providers, RefusedArgumentsNameTheCheckAndSkipTheProvider) {
  struct Case {
    const char *function, *expression;
    std::function<GList *()> call;
  };
  auto *menu = MORVEKX_MENU_PROVIDER(provider);
  // A real object of the wrong type, which a type check can inspect and reject without reading
  // stray memory.
  GObject *plain = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  const Case cases[] = {
      {"morvekx_menu_provider_get_file_actions", "MORVEKX_IS_MENU_PROVIDER (provider)",
       [&] {
         // The checked cast macro would complain about the wrong type itself, before the function
         // under test gets to see it.
         return morvekx_menu_provider_get_file_actions(reinterpret_cast<MorvekxMenuProvider *>(plain), window, files);
       }},
      {"morvekx_menu_provider_get_file_actions", "GTK_IS_WINDOW (window)",
       [&] { return morvekx_menu_provider_get_file_actions(menu, nullptr, files); }},
      {"morvekx_menu_provider_get_file_actions", "files != NULL",
       [&] { return morvekx_menu_provider_get_file_actions(menu, window, nullptr); }},
      {"morvekx_menu_provider_get_folder_actions", "morvekx_file_info_is_directory (folder)",
       [&] { return morvekx_menu_provider_get_folder_actions(menu, window, MORVEKX_FILE_INFO(file)); }},
      {"morvekx_menu_provider_get_dnd_actions", "MORVEKX_IS_FILE_INFO (folder)",
       [&] { return morvekx_menu_provider_get_dnd_actions(menu, window, nullptr, files); }},
      {"morvekx_preferences_provider_get_actions", "GTK_IS_WINDOW (window)",
       [&] {
         return morvekx_preferences_provider_get_actions(MORVEKX_PREFERENCES_PROVIDER(provider),
                                                         reinterpret_cast<GtkWindow *>(plain));
       }},
      {"morvekx_property_page_provider_get_pages", "files != NULL",
       [&] { return morvekx_property_page_provider_get_pages(MORVEKX_PROPERTY_PAGE_PROVIDER(provider), nullptr); }},
      {"morvekx_renamer_provider_get_renamers", "MORVEKX_IS_RENAMER_PROVIDER (provider)",
       [&] { return morvekx_renamer_provider_get_renamers(nullptr); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + c.expression);
    LogCapture log({"morvekx"});
    // The first case gives "*morvekx_menu_provider_get_file_actions:*'MORVEKX_IS_MENU_PROVIDER
    // (provider)'*". The expression must match the source text of the check, down to the space
    // before the parenthesis.
    log.expect("morvekx", G_LOG_LEVEL_CRITICAL, std::string("*") + c.function + ":*'" + c.expression + "'*");
    EXPECT_EQ(c.call(), nullptr);
    log.check();
  }
  // None of the refused calls got as far as a slot.
  EXPECT_EQ(provider->calls, 0);
  g_object_unref(plain);
}
