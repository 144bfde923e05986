// The custom actions provider: the menu actions it makes for a selection, and what activating one
// runs, where, and what the views are told afterwards.
#include <glib/gstdio.h>

#include <fstream>

#include "extensions/menu-provider.h"
#include "extensions/preferences-provider.h"
#include "extensions/provider-factory.h"
#include "plugins/uca/chooser.h"
#include "plugins/uca/provider.h"
#include "tests/plugins/uca/uca-test.h"
#include "vfs/monitor.h"

namespace {

using namespace uca_test;
using morvek::test::read_file;
using morvek::test::TempDir;

// One test's share of the plug-in: a reference each on the default model and on a provider, plus a
// toplevel to stand in for the menu's window. Rows go in through model and come back as actions
// from provider. The tests expect exact numbers of actions, so rows must not outlive their test.
struct Fixture {
  MorvekUcaModel *model;
  MorvekUcaProvider *provider;
  GtkWidget *window;

  Fixture() {
    use_plugin();
    model = morvek_uca_model_get_default();
    provider = MORVEK_UCA_PROVIDER(g_object_new(MORVEK_UCA_TYPE_PROVIDER, nullptr));
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  }
  ~Fixture() {
    // A test that destroys the window itself has to set this field to null, or it would be
    // destroyed a second time here.
    if (window != nullptr) gtk_widget_destroy(window);
    g_object_unref(provider);
    g_object_unref(model);
  }
  // The caller owns the returned list and a reference on each action in it, and releases both with
  // free_actions. No matching row gives a null list.
  GList *file_actions(GList *files) {
    return morvekx_menu_provider_get_file_actions(MORVEKX_MENU_PROVIDER(provider), GTK_WINDOW(window), files);
  }
};

void free_actions(GList *actions) { g_list_free_full(actions, g_object_unref); }

std::vector<std::string> names_of(GList *actions) {
  std::vector<std::string> names;
  for (GList *lp = actions; lp != nullptr; lp = lp->next) names.emplace_back(gtk_action_get_name(GTK_ACTION(lp->data)));
  return names;
}

// Goes through the factory instead of the fixture. Each list carries its own references, so the
// one provider found in both is released twice, once with each list.
TEST(UcaProvider, FactoryOffersOneProviderForMenusAndPreferencesButNoDropActions) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  morvek_vfs_init();
  morvekx_provider_factory_register_builtin(morvek_uca_initialize, morvek_uca_shutdown, morvek_uca_list_types);
  MorvekxProviderFactory *factory = morvekx_provider_factory_get_default();
  GList *menu = morvekx_provider_factory_list_providers(factory, MORVEKX_TYPE_MENU_PROVIDER);
  GList *prefs = morvekx_provider_factory_list_providers(factory, MORVEKX_TYPE_PREFERENCES_PROVIDER);
  ASSERT_EQ(g_list_length(menu), 1u);
  ASSERT_EQ(g_list_length(prefs), 1u);
  // The same pointer in both lists shows that a single object serves both interfaces.
  EXPECT_EQ(menu->data, prefs->data);
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(menu->data), "MorvekUcaProvider");

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  Files folder{{"/tmp", "inode/directory"}};
  MorvekUcaModel *model = morvek_uca_model_get_default();
  // The default pattern "*" and type mask 0x3f let this row match, so the null drop list below
  // cannot come from a lack of candidates.
  add_action(model, "any", "x %F");
  EXPECT_EQ(morvekx_menu_provider_get_dnd_actions(MORVEKX_MENU_PROVIDER(menu->data), GTK_WINDOW(window),
                                                  MORVEKX_FILE_INFO(folder.get()->data), folder.get()),
            nullptr);
  g_object_unref(model);
  gtk_widget_destroy(window);
  g_list_free_full(menu, g_object_unref);
  g_list_free_full(prefs, g_object_unref);
  g_object_unref(factory);
}

TEST(UcaProvider, FileActionsFollowRowOrderWithFreshNamesAndHoldTheirProvider) {
  Fixture f;
  add_action(f.model, "Text one", "one %f", "*.txt", MORVEK_UCA_FILE_KIND_TEXT, "first tip");
  add_action(f.model, "Images", "img %f", "*.png", MORVEK_UCA_FILE_KIND_IMAGE);
  add_action(f.model, "Text two", "two %f", "*", MORVEK_UCA_FILE_KIND_TEXT);
  Files files{{"/t/a.txt", "text/plain"}};
  // Taken before any action exists, as the baseline for the two comparisons below.
  const guint refs_before = G_OBJECT(f.provider)->ref_count;

  GList *first = f.file_actions(files.get());
  // The list keeps row order while the numbers run backwards: "Text one" is action-2 and "Text
  // two" is action-1. The image row does not match and uses up no number.
  EXPECT_EQ(names_of(first), (std::vector<std::string>{"MorvekUca::action-2", "MorvekUca::action-1"}));
  ASSERT_EQ(g_list_length(first), 2u);
  GtkAction *action = GTK_ACTION(first->data);
  EXPECT_STREQ(gtk_action_get_label(action), "Text one");
  // g_object_get hands out a copy of the string, which the test has to free.
  gchar *tooltip = nullptr;
  g_object_get(action, "tooltip", &tooltip, nullptr);
  EXPECT_STREQ(tooltip, "first tip");
  g_free(tooltip);
  EXPECT_STREQ(gtk_action_get_label(GTK_ACTION(first->next->data)), "Text two");
  for (GList *lp = first; lp != nullptr; lp = lp->next)
    EXPECT_EQ(g_object_get_data(G_OBJECT(lp->data), "morvekx-object-list"), f.provider);
  EXPECT_GT(G_OBJECT(f.provider)->ref_count, refs_before);

  // Asked again while the first list is still alive, the provider goes on counting to 3 and 4, so
  // actions of two menus never share a name here.
  GList *second = f.file_actions(files.get());
  EXPECT_EQ(names_of(second), (std::vector<std::string>{"MorvekUca::action-4", "MorvekUca::action-3"}));
  free_actions(first);
  free_actions(second);
  EXPECT_EQ(G_OBJECT(f.provider)->ref_count, refs_before) << "released with the actions";

  // The third row's "*" accepts this name, but its kind is text and the MIME type is not, so
  // pattern and kind must both match. The result is then a null list.
  Files none{{"/t/a.bin", "application/octet-stream"}};
  EXPECT_EQ(f.file_actions(none.get()), nullptr);
}

// Counts the "changed" events fed for a folder itself.
struct FolderWatch {
  // Initialised before the constructor body runs, which already needs it to add the directory.
  MorvekVfsMonitor *monitor = morvek_vfs_monitor_get_default();
  MorvekVfsPath *path;
  MorvekVfsMonitorHandle *handle;
  int changed = 0;

  explicit FolderWatch(const std::string &folder) {
    path = morvek_vfs_path_new(folder.c_str(), nullptr);
    // The callback gets this object's address, so a watch must stay where it was built until its
    // destructor has removed the handle.
    handle = morvek_vfs_monitor_add_directory(
        monitor, path,
        [](MorvekVfsMonitor *, MorvekVfsMonitorHandle *, MorvekVfsMonitorEvent event, MorvekVfsPath *handle_path,
           MorvekVfsPath *event_path, gpointer self) {
          // Events for entries inside the folder carry another path than the handle and are not
          // counted. Creating where.log in a watched folder, for example, adds nothing by that
          // event.
          if (event == MORVEK_VFS_MONITOR_EVENT_CHANGED && morvek_vfs_path_equal(handle_path, event_path))
            static_cast<FolderWatch *>(self)->changed++;
        },
        this);
  }
  ~FolderWatch() {
    // The handle goes first, so that no later event reaches a counter that no longer exists.
    morvek_vfs_monitor_remove(monitor, handle);
    morvek_vfs_path_unref(path);
    g_object_unref(monitor);
  }
};

TEST(UcaProvider, CommandsRunInTheFolderOfTheFileOrInTheFolderItselfAndRefreshIt) {
  Fixture f;
  TempDir dir;
  // The space in the name shows that the folder reaches the command as one whole path.
  const std::string docs = dir / "my docs";
  ASSERT_EQ(g_mkdir(docs.c_str(), 0700), 0);
  // Appending makes each run leave one more line, so the log tells both how often the command ran
  // and in which folder.
  add_action(f.model, "Where", "pwd >> where.log", "*", 0x3f);
  // The watch has to be in place before the action is activated, or an early event could be
  // missed.
  FolderWatch watch(docs);

  // a.txt is never created. The command does not use it, and just its parent folder decides where
  // the command runs.
  Files file{{docs + "/a.txt", "text/plain"}};
  GList *actions = f.file_actions(file.get());
  ASSERT_EQ(g_list_length(actions), 1u);
  gtk_action_activate(GTK_ACTION(actions->data));
  // The action may be released as soon as it is activated; the command and the refresh after it
  // must not depend on it.
  free_actions(actions);
  // The log and the event arrive separately, so the wait asks for both. The checks below repeat
  // the condition, so a wait that ends without it fails the test.
  morvek::test::wait_until([&] { return read_file(docs + "/where.log") == docs + "\n" && watch.changed >= 1; });
  EXPECT_EQ(read_file(docs + "/where.log"), docs + "\n");
  // The feed, and possibly the kernel's word on the new log as well.
  EXPECT_GE(watch.changed, 1);
  // The first run may have counted more than one event, so the second is measured against this
  // value and not against a fixed 2.
  const int after_first = watch.changed;

  // The selected folder is now docs itself. Running in its parent would put the line in another
  // log, and this one would not grow to two lines.
  Files folder{{docs, "inode/directory"}};
  actions = morvekx_menu_provider_get_folder_actions(MORVEKX_MENU_PROVIDER(f.provider), GTK_WINDOW(f.window),
                                                     MORVEKX_FILE_INFO(folder.get()->data));
  ASSERT_EQ(g_list_length(actions), 1u);
  EXPECT_NE(g_object_get_data(G_OBJECT(actions->data), "morvek-uca-folder"), nullptr);
  gtk_action_activate(GTK_ACTION(actions->data));
  free_actions(actions);
  const std::string both = docs + "\n" + docs + "\n";
  morvek::test::wait_until([&] { return read_file(docs + "/where.log") == both && watch.changed > after_first; });
  EXPECT_EQ(read_file(docs + "/where.log"), both);
  EXPECT_GT(watch.changed, after_first);
}

// The children of this process that have ended but were not reaped.
int zombie_children() {
  int zombies = 0;
  // Linux lists children per thread, under the thread that started them, so the tasks are walked
  // one by one.
  GDir *tasks = g_dir_open("/proc/self/task", 0, nullptr);
  while (const gchar *tid = tasks != nullptr ? g_dir_read_name(tasks) : nullptr) {
    std::ifstream children(std::string("/proc/self/task/") + tid + "/children");
    for (int pid; children >> pid;) {
      const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
      // The state letter follows the command name, which stands in parentheses and may contain
      // some itself. In "42 (a) b) Z" the last one is at index 8, and the state at index 10.
      const size_t paren = stat.rfind(')');
      if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z') zombies++;
    }
  }
  if (tasks != nullptr) g_dir_close(tasks);
  return zombies;
}

// The slow command starts first and ends last, so it is no longer the latest one when it finishes.
TEST(UcaProvider, OnlyTheLatestCommandRefreshesItsFolderButEveryCommandIsReaped) {
  Fixture f;
  TempDir dir;
  const std::string slow = dir / "slow", fast = dir / "fast";
  ASSERT_EQ(g_mkdir(slow.c_str(), 0700), 0);
  ASSERT_EQ(g_mkdir(fast.c_str(), 0700), 0);
  // The patterns keep the rows apart: slow.txt matches just this one and fast.txt just the next,
  // which gives one action per file.
  add_action(f.model, "Slow", "sleep 0.3", "slow*", 0x3f);
  add_action(f.model, "Fast", "true", "fast*", 0x3f);
  FolderWatch slow_watch(slow), fast_watch(fast);

  for (const std::string &file : {slow + "/slow.txt", fast + "/fast.txt"}) {
    Files files{{file, "text/plain"}};
    GList *actions = f.file_actions(files.get());
    ASSERT_EQ(g_list_length(actions), 1u);
    gtk_action_activate(GTK_ACTION(actions->data));
    free_actions(actions);
  }
  // 800 ms outlast the 0.3 s sleep, and the main loop has to run for the end of a command to be
  // noticed.
  morvek::test::run_main_loop_for(800);
  // An exact count works here because "true" writes nothing into the folder, which leaves the
  // refresh as the one event.
  EXPECT_EQ(fast_watch.changed, 1);
  EXPECT_EQ(slow_watch.changed, 0);
  EXPECT_EQ(zombie_children(), 0);
}

// The action is made while its row exists and activated after the row is gone. It must then
// neither run the old command nor report an error.
TEST(UcaProvider, ActionOfADeletedRowDoesNothing) {
  Fixture f;
  TempDir dir;
  add_action(f.model, "Touch", "touch touched", "*", 0x3f);
  Files files{{dir / "a.txt", "text/plain"}};
  GList *actions = f.file_actions(files.get());
  ASSERT_EQ(g_list_length(actions), 1u);
  GtkTreeIter iter;
  ASSERT_TRUE(gtk_tree_model_get_iter_first(GTK_TREE_MODEL(f.model), &iter));
  morvek_uca_model_remove(f.model, &iter);
  bool dialog = false;
  when_shown(GTK_TYPE_MESSAGE_DIALOG, [&](GtkWidget *w) {
    dialog = true;
    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CLOSE);
  });
  gtk_action_activate(GTK_ACTION(actions->data));
  free_actions(actions);
  // A command started by mistake would need time to create its file, so the loop runs on before
  // the absence is checked.
  morvek::test::run_main_loop_for(300);
  EXPECT_FALSE(dialog);
  EXPECT_FALSE(g_file_test((dir / "touched").c_str(), G_FILE_TEST_EXISTS));
}

TEST(UcaProvider, LaunchFailuresAreShownOverTheWindow) {
  Fixture f;
  struct Case {
    const char *command;
    std::string file;
    const char *secondary;
  };
  // The first row has no command at all. The second has a valid one, but the file's folder does
  // not exist, so it cannot serve as working directory, and the message has to name it.
  const Case cases[] = {
      {nullptr, "/tmp/a.txt", "Command not configured."},
      {"true", "/no/such/folder/a.txt", "/no/such/folder"},
  };
  for (const Case &c : cases) {
    add_action(f.model, "Broken", c.command, "*", 0x3f);
    Files files{{c.file, "text/plain"}};
    GList *actions = f.file_actions(files.get());
    ASSERT_EQ(g_list_length(actions), 1u) << c.file;
    std::string texts;
    GtkWindow *parent = nullptr;
    // Set up before the activation, because the dialog runs its own loop inside it. When
    // gtk_action_activate returns, the dialog has been answered and texts and parent are filled.
    when_shown(GTK_TYPE_MESSAGE_DIALOG, [&](GtkWidget *w) {
      texts = texts_of(w);
      parent = gtk_window_get_transient_for(GTK_WINDOW(w));
      gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CLOSE);
    });
    gtk_action_activate(GTK_ACTION(actions->data));
    free_actions(actions);
    EXPECT_NE(texts.find("Failed to launch action \"Broken\"."), std::string::npos) << texts;
    EXPECT_NE(texts.find(c.secondary), std::string::npos) << texts;
    EXPECT_EQ(parent, GTK_WINDOW(f.window));
    GtkTreeIter iter;
    ASSERT_TRUE(gtk_tree_model_get_iter_first(GTK_TREE_MODEL(f.model), &iter));
    // Without this the next pass would find two matching rows and fail the check for a single
    // action.
    morvek_uca_model_remove(f.model, &iter);
  }

  // With the menu's window gone, the message has no parent.
  add_action(f.model, "Broken", nullptr, "*", 0x3f);
  Files files{{"/tmp/a.txt", "text/plain"}};
  GList *actions = f.file_actions(files.get());
  gtk_widget_destroy(f.window);
  f.window = nullptr;
  bool shown = false;
  // Starts as a non-null dummy that is never followed, so that a null at the end can come only
  // from the dialog itself.
  GtkWindow *parent = reinterpret_cast<GtkWindow *>(&shown);
  when_shown(GTK_TYPE_MESSAGE_DIALOG, [&](GtkWidget *w) {
    shown = true;
    parent = gtk_window_get_transient_for(GTK_WINDOW(w));
    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CLOSE);
  });
  gtk_action_activate(GTK_ACTION(actions->data));
  free_actions(actions);
  EXPECT_TRUE(shown);
  EXPECT_EQ(parent, nullptr);
}

TEST(UcaProvider, PreferencesActionOpensTheChooserForItsWindow) {
  Fixture f;
  GList *actions =
      morvekx_preferences_provider_get_actions(MORVEKX_PREFERENCES_PROVIDER(f.provider), GTK_WINDOW(f.window));
  ASSERT_EQ(g_list_length(actions), 1u);
  GtkAction *action = GTK_ACTION(actions->data);
  EXPECT_STREQ(gtk_action_get_name(action), "MorvekUca::manage-actions");
  EXPECT_STREQ(gtk_action_get_label(action), "Configure c_ustom actions...");
  EXPECT_EQ(gtk_action_get_stock_id(action), nullptr);
  gtk_action_activate(action);

  GtkWidget *chooser = nullptr;
  // The list belongs to the caller but the windows in it do not, hence g_list_free without
  // releasing the elements.
  GList *toplevels = gtk_window_list_toplevels();
  for (GList *lp = toplevels; lp != nullptr; lp = lp->next)
    if (MORVEK_UCA_IS_CHOOSER(lp->data)) chooser = GTK_WIDGET(lp->data);
  g_list_free(toplevels);
  ASSERT_NE(chooser, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(chooser));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), GTK_WINDOW(f.window));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Custom Actions");

  // The chooser goes with its window, and the action then opens nothing more.
  g_object_add_weak_pointer(G_OBJECT(chooser), reinterpret_cast<gpointer *>(&chooser));
  gtk_widget_destroy(f.window);
  f.window = nullptr;
  EXPECT_EQ(chooser, nullptr);
  // The test still holds the action after its window is gone, so activating it must cope with the
  // missing window.
  gtk_action_activate(action);
  toplevels = gtk_window_list_toplevels();
  for (GList *lp = toplevels; lp != nullptr; lp = lp->next) EXPECT_FALSE(MORVEK_UCA_IS_CHOOSER(lp->data));
  g_list_free(toplevels);
  free_actions(actions);
}

}  // namespace
