/*
 * Checks the drop menu and the carrying out of a drop. The fixture installs recorders in place of
 * the transfer and error functions and registers a small built-in plug-in whose menu provider
 * offers one extra action. For morvek_dnd_ask, which blocks while its menu is up, a timer callback
 * finds the menu, notes its items and picks one. For morvek_dnd_perform, the tests look at the
 * return value and at what the recorders caught, or at the output of a program that received the
 * dropped paths.
 */
#include "browser/dnd.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "extensions/menu-provider.h"
#include "extensions/provider-factory.h"
#include "tests/common/test-env.h"
#include "vfs/vfs.h"

using namespace morvek::test;

namespace {

struct Transfer {
  std::vector<std::string> sources;
  std::string target;
  GdkDragAction action;
  GClosure *closure;
};
std::vector<Transfer> transfers;
std::vector<std::string> errors;

std::string string_of(MorvekVfsPath *path) {
  gchar *s = morvek_vfs_path_dup_string(path);
  std::string r = s;
  g_free(s);
  return r;
}

gboolean record_transfer(gpointer, GList *sources, MorvekVfsPath *target, GdkDragAction action, GClosure *closure) {
  Transfer t{{}, string_of(target), action, closure};
  for (GList *lp = sources; lp != nullptr; lp = lp->next)
    t.sources.push_back(string_of(static_cast<MorvekVfsPath *>(lp->data)));
  transfers.push_back(t);
  return TRUE;
}

void record_error(gpointer, const GError *, const gchar *message) { errors.emplace_back(message); }

// A menu provider offering one drop action and counting the files it was shown.
GType provider_type;
int provider_calls;
guint provider_files;
bool extension_activated;

// Stands in for an extension: it counts its calls and the files passed, and returns a list with
// one fresh action whose activation sets extension_activated.
GList *provider_dnd_actions(MorvekxMenuProvider *, GtkWindow *window, MorvekxFileInfo *, GList *files) {
  EXPECT_TRUE(GTK_IS_WINDOW(window));
  provider_calls++;
  provider_files = g_list_length(files);
  GtkAction *action = gtk_action_new("test-extract", "Extract here", nullptr, nullptr);
  g_signal_connect(action, "activate", G_CALLBACK(+[](GtkAction *) { extension_activated = true; }), nullptr);
  return g_list_append(nullptr, action);
}

void provider_iface_init(gpointer iface, gpointer) {
  static_cast<MorvekxMenuProviderInterface *>(iface)->get_dnd_actions = provider_dnd_actions;
}

void plugin_initialize(MorvekxProviderPlugin *plugin) {
  static const GTypeInfo info = {sizeof(GObjectClass), nullptr, nullptr, nullptr, nullptr, nullptr,
                                 sizeof(GObject),      0,       nullptr, nullptr};
  static const GInterfaceInfo menu_info = {provider_iface_init, nullptr, nullptr};
  // The interface can be added just after this call, because it is attached to the type id that
  // the registration returns.
  provider_type =
      morvekx_provider_plugin_register_type(plugin, G_TYPE_OBJECT, "TestDndMenuProvider", &info, GTypeFlags(0));
  morvekx_provider_plugin_add_interface(plugin, provider_type, MORVEKX_TYPE_MENU_PROVIDER, &menu_info);
}
void plugin_shutdown() {}
// Hands out the address of the global itself, an array of one element that stays valid for the
// whole run.
void plugin_list_types(const GType **types, gint *n_types) {
  *types = &provider_type;
  *n_types = 1;
}

// What a popped-up menu showed, and the item to choose in it ("" closes it without a choice).
struct MenuPick {
  std::string choose;
  std::vector<std::string> items;
  bool seen = false;
};

// Separators are tested first because they are menu items too. An item with a named icon becomes
// label plus icon, as in "_Copy here [stock_folder-copy]", and one without keeps its bare label,
// as in "_Link here".
std::string describe_item(GtkWidget *item) {
  if (GTK_IS_SEPARATOR_MENU_ITEM(item)) return "---";
  std::string text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
  if (GTK_IS_IMAGE_MENU_ITEM(item)) {
    GtkWidget *image = gtk_image_menu_item_get_image(GTK_IMAGE_MENU_ITEM(item));
    if (GTK_IS_IMAGE(image) && gtk_image_get_storage_type(GTK_IMAGE(image)) == GTK_IMAGE_ICON_NAME) {
      const gchar *icon = nullptr;
      gtk_image_get_icon_name(GTK_IMAGE(image), &icon, nullptr);
      text += std::string(" [") + icon + "]";
    }
  }
  return text;
}

// Called every 10 ms from the loop that runs inside morvek_dnd_ask. It asks to be called again
// until a menu is up, then does its work once and removes itself.
gboolean pick_from_menu(gpointer data) {
  auto *pick = static_cast<MenuPick *>(data);
  GList *toplevels = gtk_window_list_toplevels();
  GtkMenu *menu = nullptr;
  for (GList *lp = toplevels; lp != nullptr && menu == nullptr; lp = lp->next) {
    // A popped-up menu is the child of a toplevel window of its own. The mapped check passes over
    // menus that exist but are not showing.
    GtkWidget *child = gtk_bin_get_child(GTK_BIN(lp->data));
    if (GTK_IS_MENU(child) && gtk_widget_get_mapped(child)) menu = GTK_MENU(child);
  }
  g_list_free(toplevels);
  if (menu == nullptr) return G_SOURCE_CONTINUE;

  pick->seen = true;
  GtkWidget *chosen = nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList *lp = children; lp != nullptr; lp = lp->next) {
    std::string text = describe_item(GTK_WIDGET(lp->data));
    // Matching the start of the text lets a test write "_Move here" for "_Move here
    // [stock_folder-move]". An empty choice would match every item, so it is ruled out first.
    if (!pick->choose.empty() && text.rfind(pick->choose, 0) == 0) chosen = GTK_WIDGET(lp->data);
    pick->items.push_back(text);
  }
  g_list_free(children);
  // The items are noted before this point because either branch closes the menu and so lets
  // morvek_dnd_ask return.
  if (chosen != nullptr)
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), chosen, TRUE);
  else
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
  return G_SOURCE_REMOVE;
}

class DndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    morvek_vfs_init();
    morvekx_provider_factory_register_builtin(plugin_initialize, plugin_shutdown, plugin_list_types);
  }

  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    transfers.clear();
    errors.clear();
    provider_calls = 0;
    extension_activated = false;
    _morvek_dnd_set_transfer_func(record_transfer);
    _morvek_dnd_set_show_error_func(record_error);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window);
  }

  // After a skipped SetUp the window is still null and the lists are empty, so each step has to
  // cope with that.
  void TearDown() override {
    if (window != nullptr) gtk_widget_destroy(window);
    for (MorvekFile *f : held) g_object_unref(f);
    morvek_vfs_path_list_free(paths);
  }

  // Existing content is left alone, so a script written earlier keeps its text and mode. Besides
  // the disk file this makes the file object, and held keeps that object alive until TearDown,
  // which is what lets the menu find it for a source.
  MorvekFile *file(const std::string &name, bool folder = false) {
    const std::string p = dir / name;
    if (folder)
      g_mkdir_with_parents(p.c_str(), 0755);
    else if (!g_file_test(p.c_str(), G_FILE_TEST_EXISTS))
      write_file(p, "x");
    MorvekVfsPath *path = morvek_vfs_path_new(p.c_str(), nullptr);
    MorvekFile *f = morvek_file_get_for_path(path, nullptr);
    morvek_vfs_path_unref(path);
    EXPECT_NE(f, nullptr) << p;
    held.push_back(f);
    return f;
  }
  // Adds just a path: neither a disk file nor a file object is made, so a test decides separately
  // whether a source has one.
  void add_source(const std::string &name) {
    MorvekVfsPath *path = morvek_vfs_path_new((dir / name).c_str(), nullptr);
    paths = g_list_append(paths, path);
  }

  GdkDragAction ask(MorvekFile *folder, GdkDragAction actions, MenuPick &pick) {
    guint id = g_timeout_add(10, pick_from_menu, &pick);
    GdkDragAction result = morvek_dnd_ask(window, folder, paths, GDK_CURRENT_TIME, actions);
    // A callback that has seen the menu has already removed its timer. One that hasn't must be
    // removed here, or it would later write to a pick that no longer exists.
    if (!pick.seen) g_source_remove(id);
    EXPECT_TRUE(pick.seen) << "the menu never showed";
    return result;
  }

  TempDir dir;
  GtkWidget *window = nullptr;
  GList *paths = nullptr;
  std::vector<MorvekFile *> held;
};

TEST_F(DndTest, AskOffersTheDragsActionsAndReturnsTheChoice) {
  MorvekFile *folder = file("folder", true);
  add_source("never-looked-up");  // no file object: the providers are not asked

  // The full menu in order. The cases take subsets of it by index: a drag without the move action
  // shows items 0, 2, 3 and 4.
  const std::vector<std::string> all = {"_Copy here [stock_folder-copy]", "_Move here [stock_folder-move]",
                                        "_Link here", "---", "gtk-cancel"};
  struct Case {
    GdkDragAction actions;
    const char *choose;
    GdkDragAction result;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK),
       "gtk-cancel",
       GdkDragAction(0),
       {all[0], all[2], all[3], all[4]}},
      {GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK),
       "_Link here",
       GDK_ACTION_LINK,
       {all[0], all[2], all[3], all[4]}},
      {GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK | GDK_ACTION_ASK), "_Move here",
       GDK_ACTION_MOVE, all},
      {GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE), "", GdkDragAction(0), {all[0], all[1], all[3], all[4]}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("choose ") + c.choose);
    // The pick is made anew for each case, so items and the seen flag from the previous menu don't
    // carry over.
    MenuPick pick{c.choose, {}};
    EXPECT_EQ(ask(folder, c.actions, pick), c.result);
    EXPECT_EQ(pick.items, c.items);
  }
  EXPECT_EQ(provider_calls, 0);
}

TEST_F(DndTest, AskOffersExtensionActionsOnlyWhenEverySourceHasAFileObject) {
  MorvekFile *folder = file("folder", true);
  file("a");
  file("b");
  add_source("a");
  add_source("b");

  MenuPick pick{"Extract here", {}};
  EXPECT_EQ(ask(folder, GDK_ACTION_COPY, pick), GdkDragAction(0)) << "an extension's action is not a drag action";
  EXPECT_EQ(pick.items,
            (std::vector<std::string>{"_Copy here [stock_folder-copy]", "---", "Extract here", "---", "gtk-cancel"}));
  EXPECT_EQ(provider_calls, 1);
  EXPECT_EQ(provider_files, 2u);
  EXPECT_TRUE(extension_activated);

  // One source without a file object is enough to drop the extension's item, although a and b
  // still have theirs. The provider's call count therefore stays at 1.
  add_source("c");  // exists on disk, but no file object has been made for it
  write_file(dir / "c", "x");
  MenuPick second{"", {}};
  ask(folder, GDK_ACTION_COPY, second);
  EXPECT_EQ(second.items, (std::vector<std::string>{"_Copy here [stock_folder-copy]", "---", "gtk-cancel"}));
  EXPECT_EQ(provider_calls, 1);
}

TEST_F(DndTest, PerformOnAFolderStartsTheChosenTransfer) {
  MorvekFile *folder = file("folder", true);
  add_source("a");
  add_source("b");
  GClosure *closure = g_cclosure_new(G_CALLBACK(+[] {}), nullptr, nullptr);
  // The extra reference survives the sink, so the test owns the closure through all three
  // transfers and releases it itself.
  g_closure_sink(g_closure_ref(closure));

  for (GdkDragAction action : {GDK_ACTION_COPY, GDK_ACTION_MOVE, GDK_ACTION_LINK}) {
    transfers.clear();
    EXPECT_TRUE(morvek_dnd_perform(window, folder, paths, action, closure));
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].action, action);
    EXPECT_EQ(transfers[0].target, dir / "folder");
    EXPECT_EQ(transfers[0].sources, (std::vector<std::string>{dir / "a", dir / "b"}));
    EXPECT_EQ(transfers[0].closure, closure);
  }
  transfers.clear();
  // These values name no single transfer: a private or default action, or a question that should
  // have been settled by the menu before. Each must return FALSE without reaching the recorder.
  for (GdkDragAction action : {GDK_ACTION_PRIVATE, GDK_ACTION_ASK, GDK_ACTION_DEFAULT})
    EXPECT_FALSE(morvek_dnd_perform(window, folder, paths, action, nullptr));
  EXPECT_TRUE(transfers.empty());
  g_closure_unref(closure);

  // Without the application's transfer function nothing can start, and that is no success.
  _morvek_dnd_set_transfer_func(nullptr);
  // The expectation has to be set before the call that logs the warning, and the assert after it
  // fails if the warning did not come. SetUp installs the recorder again for the next test.
  g_test_expect_message("Morvek", G_LOG_LEVEL_WARNING, "*transfer function*");
  EXPECT_FALSE(morvek_dnd_perform(window, folder, paths, GDK_ACTION_COPY, nullptr));
  g_test_assert_expected_messages();
}

TEST_F(DndTest, PerformRefusesAFolderDroppedIntoItselfOrBelowIt) {
  file("folder/sub", true);
  // The harmless source comes first, so the test also shows that one bad source stops the whole
  // drop and not just its own part.
  add_source("other");
  add_source("folder");
  for (const char *target : {"folder", "folder/sub"}) {
    SCOPED_TRACE(target);
    errors.clear();
    for (GdkDragAction action : {GDK_ACTION_COPY, GDK_ACTION_MOVE})
      EXPECT_FALSE(morvek_dnd_perform(window, file(target, true), paths, action, nullptr));
    // Errors are emptied for each target, and copy and move each report one, which makes two.
    EXPECT_EQ(errors, (std::vector<std::string>(2, "Failed to launch operation")));
  }
  EXPECT_TRUE(transfers.empty());
}

TEST_F(DndTest, PerformRunsAnExecutableWithTheDroppedPaths) {
  const std::string out = dir / "args";
  // The script writes to a temporary name and renames it when done, so the waiting loop below
  // can't find a half-written file.
  write_file(dir / "prog", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + out + ".tmp'\nmv '" + out +
                               ".tmp' '" + out + "'\n");
  chmod((dir / "prog").c_str(), 0755);
  // Its executable bit is set but its interpreter doesn't exist, so the launch itself fails and
  // has to be reported.
  write_file(dir / "broken.sh", "#!/nonexistent/interpreter\n");
  chmod((dir / "broken.sh").c_str(), 0755);
  // The blank in this name shows that each path travels as one argument: the script must print two
  // lines, not three.
  add_source("a b");
  add_source("c");

  EXPECT_TRUE(morvek_dnd_perform(window, file("prog"), paths, GDK_ACTION_COPY, nullptr));
  // The program runs on its own after the call returns, so its output is polled for every 10 ms,
  // for at most 5 seconds.
  const gint64 end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (!g_file_test(out.c_str(), G_FILE_TEST_EXISTS) && g_get_monotonic_time() < end) g_usleep(10000);
  EXPECT_EQ(read_file(out), dir / "a b" + "\n" + dir / "c" + "\n");

  EXPECT_FALSE(morvek_dnd_perform(window, file("broken.sh"), paths, GDK_ACTION_COPY, nullptr));
  EXPECT_EQ(errors, std::vector<std::string>{"Failed to execute file \"broken.sh\""});

  errors.clear();
  // The helper creates this file without an executable bit. As neither a folder nor a program it
  // is no drop target, and it is turned down without an error message.
  EXPECT_FALSE(morvek_dnd_perform(window, file("plain.txt"), paths, GDK_ACTION_COPY, nullptr));
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(transfers.empty());
}

}  // namespace
