/*
 * Drives the folder tree pane inside a real GTK window and checks what it shows, which folders it
 * asks to open and what its keys and menu do on disk. The fixture sends synthetic clicks and keys
 * and records the requested folders without following them, so a test moves the pane itself
 * through go(). Folder contents and job results arrive through the main loop, so checks on them
 * poll with wait_until or let the loop run first. Timeouts that answer menus and dialogs are
 * installed before the click or key that opens them, because that call returns after they are
 * done.
 */
#include "window/tree-pane.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "browser/preferences.h"
#include "browser/tree-model.h"
#include "dialogs/create-dialog.h"
#include "window/application.h"
#include "window/tree-view.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "tests/window/drop-sources.h"
#include "vfs/path.h"
#include "vfs/vfs.h"

using namespace morvek::test;

namespace {

// Copies the path into a std::string before freeing the C string, so the result needs no release
// and can be compared directly.
std::string path_of(MorvekFile *file) {
  gchar *s = morvek_vfs_path_dup_string(morvek_file_get_path(file));
  std::string out(s);
  g_free(s);
  return out;
}

class TreePaneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { morvek_vfs_init(); }

  void SetUp() override {
    // gtk_init_check reports a missing display instead of ending the process, so the assertion can
    // turn it into a test failure.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // Held for the test as start-up holds it for the program: its windows and jobs go with it.
    application = morvek_application_get_default();
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 400);
    // The container takes over the new widget's floating reference, so destroying the window later
    // takes the pane and its view along.
    pane = morvek_tree_pane_new();
    gtk_container_add(GTK_CONTAINER(window), pane);
    view = gtk_bin_get_child(GTK_BIN(pane));
    // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
    // can cast; the fixture travels as the data argument.
    g_signal_connect(pane, "change-directory", G_CALLBACK(+[](GtkWidget *, MorvekFile *dir, gpointer data) {
                       static_cast<TreePaneTest *>(data)->opened.push_back(path_of(dir));
                     }),
                     this);
    gtk_widget_show_all(window);
    // No window manager hands out focus; tell the window it has it.
    GdkEvent *event = gdk_event_new(GDK_FOCUS_CHANGE);
    // gdk_event_free drops a reference on the event's window, so the event must be given one of
    // its own.
    event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->focus_change.in = TRUE;
    gtk_widget_send_focus_change(window, event);
    gdk_event_free(event);
    run_main_loop_for(50);
  }
  // The window goes before the application reference, and the short loop run afterwards lets
  // pending idle work finish before the next test builds its own window.
  void TearDown() override {
    gtk_widget_destroy(window);
    g_object_unref(application);
    run_main_loop_for(20);
  }

  // Creates the folder under home() with its missing parents and returns the absolute path.
  // Folders that already exist are left as they are, so mk("one/other") after mk("one/two") adds
  // just one folder.
  static std::string mk(const std::string &relative) {
    const std::string path = home() + "/" + relative;
    g_mkdir_with_parents(path.c_str(), 0755);
    return path;
  }
  // The caller owns the returned file and must unref it, as go() does.
  static MorvekFile *file_for(const std::string &path) {
    MorvekVfsPath *p = morvek_vfs_path_new(path.c_str(), nullptr);
    MorvekFile *file = morvek_file_get_for_path(p, nullptr);
    morvek_vfs_path_unref(p);
    return file;
  }
  // Moves the pane the way its window would, through the navigator interface. This adds nothing to
  // opened. A failed assertion leaves go() but not the test that called it.
  void go(const std::string &path) {
    MorvekFile *file = file_for(path);
    ASSERT_NE(file, nullptr) << path;
    morvek_navigator_set_current_directory(MORVEK_NAVIGATOR(pane), file);
    g_object_unref(file);
  }

  GtkTreeView *tv() const { return GTK_TREE_VIEW(view); }
  GtkTreeModel *tm() const { return gtk_tree_view_get_model(tv()); }

  // The local path of the cursor's row, "" without one.
  std::string cursor() const {
    // The tree view hands out a newly allocated path, or leaves NULL when there is no cursor;
    // row_path frees it here through its second argument.
    GtkTreePath *path = nullptr;
    gtk_tree_view_get_cursor(tv(), &path, nullptr);
    if (!path) return "";
    return row_path(path, true);
  }
  // Gives "" for a path outside the model and for a row that carries no file. With free_it set,
  // the path is consumed and must not be used again.
  std::string row_path(GtkTreePath *path, bool free_it = false) const {
    GtkTreeIter iter;
    std::string out;
    if (gtk_tree_model_get_iter(tm(), &iter, path)) {
      MorvekFile *file = nullptr;
      // Reading an object column adds a reference, which is dropped below once the path has been
      // copied out.
      gtk_tree_model_get(tm(), &iter, MORVEK_TREE_MODEL_COLUMN_FILE, &file, -1);
      if (file) {
        out = path_of(file);
        g_object_unref(file);
      }
    }
    if (free_it) gtk_tree_path_free(path);
    return out;
  }
  // The tree path of the row with this local path (a new path), or NULL.
  GtkTreePath *find(const std::string &target, GtkTreeIter *parent = nullptr) const {
    // Searches depth first and tests a row before its children. Each recursion has its own
    // iterator, so the outer one stays valid as the parent. The walk covers rows the model holds
    // at that moment, also under collapsed parents, and loads nothing.
    GtkTreeIter iter;
    for (gboolean ok = gtk_tree_model_iter_children(tm(), &iter, parent); ok;
         ok = gtk_tree_model_iter_next(tm(), &iter)) {
      GtkTreePath *path = gtk_tree_model_get_path(tm(), &iter);
      if (row_path(path) == target) return path;
      gtk_tree_path_free(path);
      if (GtkTreePath *below = find(target, &iter)) return below;
    }
    return nullptr;
  }
  // Means that the model has the row, not that it is in sight: a row under a collapsed parent
  // counts too.
  bool shown(const std::string &target) const {
    GtkTreePath *path = find(target);
    if (path) gtk_tree_path_free(path);
    return path != nullptr;
  }
  void expand(const std::string &target) {
    GtkTreePath *path = find(target);
    ASSERT_NE(path, nullptr) << target;
    // FALSE opens this one level. The loop run below gives the children time to be listed, though
    // callers still wait for the row they need.
    gtk_tree_view_expand_row(tv(), path, FALSE);
    gtk_tree_path_free(path);
    run_main_loop_for(300);
  }

  // Sends a press and a release to the middle of the row's first cell. For button 3 the call also
  // spans the popup menu and a dialog opened from it, which is why tests can check the answers
  // directly afterwards.
  void click(const std::string &target, guint button, guint state = 0) {
    GtkTreePath *path = find(target);
    ASSERT_NE(path, nullptr) << target;
    GdkRectangle area;
    // The area is measured in the bin window's coordinates, so the events below must name that
    // same window.
    gtk_tree_view_get_cell_area(tv(), path, gtk_tree_view_get_column(tv(), 0), &area);
    gtk_tree_path_free(path);
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent *event = gdk_event_new(type);
      event->button.window = GDK_WINDOW(g_object_ref(gtk_tree_view_get_bin_window(tv())));
      event->button.send_event = TRUE;
      // Clicks far apart in time, so that the tree view sees no double-click. A menu's pointer grab
      // is refused for a time later than the server's, so the button that opens menus clicks "now".
      event_time += 10000;
      event->button.time = button == 3 ? GDK_CURRENT_TIME : event_time;
      event->button.x = area.x + area.width / 2;
      event->button.y = area.y + area.height / 2;
      event->button.button = button;
      event->button.state = state;
      event->button.device = gdk_device_get_core_pointer();
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
  }
  void key(guint keyval, guint state) {
    // The event is addressed to the top-level window, which passes keys on to its focus widget, so
    // the view must hold the focus first.
    gtk_widget_grab_focus(view);
    GdkEvent *event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = state;
    GdkKeymapKey *keys = nullptr;
    gint n_keys = 0;
    // GTK also looks at the hardware keycode when it matches key bindings, so the first key that
    // yields this keyval is filled in. Without such a key the code stays 0.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_default(), keyval, &keys, &n_keys) && n_keys > 0)
      event->key.hardware_keycode = guint16(keys[0].keycode);
    g_free(keys);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }

  MorvekApplication *application = nullptr;
  GtkWidget *window = nullptr;
  GtkWidget *pane = nullptr;
  GtkWidget *view = nullptr;
  // Paths the pane asked its window to open, oldest first. Nothing acts on them, so the pane's own
  // current folder does not change through a click.
  std::vector<std::string> opened;
  // Time stamp of the last synthetic click, advanced by click() for presses and releases alike.
  guint32 event_time = 1;
};

// The current folders of the browser windows the application holds.
std::vector<std::string> window_folders() {
  std::vector<std::string> out;
  MorvekApplication *application = morvek_application_get_default();
  // The list cells are freed below but the windows in it are not, while each folder read from the
  // property comes with a reference to drop. Windows without a folder are left out.
  GList *windows = morvek_application_get_windows(application);
  for (GList *l = windows; l; l = l->next) {
    MorvekFile *folder = nullptr;
    g_object_get(l->data, "current-directory", &folder, nullptr);
    if (folder) out.push_back(path_of(folder));
    if (folder) g_object_unref(folder);
  }
  g_list_free(windows);
  g_object_unref(application);
  return out;
}

// Answers the first open dialog of the type once it appears: fills its first text entry with
// text (when given) and responds. Records whether it saw one.
struct DialogAnswer {
  GType type;
  gint response;
  // NULL leaves the dialog's entries alone; a text requires a dialog that contains an entry.
  const char *text = nullptr;
  bool seen = false;
};

// Returns the first entry in depth-first order, or NULL. The loop condition ends the search at the
// first hit, so later entries of a dialog stay untouched.
GtkWidget *find_entry(GtkWidget *widget) {
  if (GTK_IS_ENTRY(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget *found = nullptr;
  for (GList *l = children; l && !found; l = l->next) found = find_entry(GTK_WIDGET(l->data));
  g_list_free(children);
  return found;
}

// Timeout callback that returns TRUE to be called again until a visible dialog of the type exists,
// then answers it and returns FALSE, which removes the timeout. The DialogAnswer must stay alive
// until then.
gboolean answer_dialog(gpointer data) {
  auto *answer = static_cast<DialogAnswer *>(data);
  GList *toplevels = gtk_window_list_toplevels();
  GtkWidget *dialog = nullptr;
  for (GList *l = toplevels; l; l = l->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, answer->type) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      dialog = GTK_WIDGET(l->data);
  g_list_free(toplevels);
  if (dialog == nullptr) return TRUE;
  if (answer->text) gtk_entry_set_text(GTK_ENTRY(find_entry(dialog)), answer->text);
  answer->seen = true;
  gtk_dialog_response(GTK_DIALOG(dialog), answer->response);
  return FALSE;
}

bool exists(const std::string &path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

TEST_F(TreePaneTest, PanePassesFolderAndHiddenFlagToItsViewAndKeepsNoSelection) {
  EXPECT_TRUE(MORVEK_IS_SIDE_PANE(pane));
  EXPECT_TRUE(MORVEK_IS_TREE_VIEW(view));
  // Setting the same value twice below must give a single notification, so the counter has to stop
  // at 1.
  int notified = 0;
  g_signal_connect(pane, "notify::show-hidden", G_CALLBACK(+[](GObject *, GParamSpec *, int *n) { ++*n; }), &notified);
  morvek_side_pane_set_show_hidden(MORVEK_SIDE_PANE(pane), TRUE);
  morvek_side_pane_set_show_hidden(MORVEK_SIDE_PANE(pane), TRUE);
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(morvek_side_pane_get_show_hidden(MORVEK_SIDE_PANE(pane)));
  gboolean view_hidden = FALSE;
  g_object_get(view, "show-hidden", &view_hidden, nullptr);
  EXPECT_TRUE(view_hidden);

  go(home());
  EXPECT_EQ(path_of(morvek_navigator_get_current_directory(MORVEK_NAVIGATOR(view))), home());

  // Both pointers start as non-null markers, so reading NULL proves that the getter wrote it. For
  // "ui-manager" it also shows that the pane did not keep the manager set just before.
  gpointer files = reinterpret_cast<gpointer>(1), ui = reinterpret_cast<gpointer>(1);
  GtkUIManager *manager = gtk_ui_manager_new();
  g_object_set(pane, "ui-manager", manager, nullptr);
  g_object_get(pane, "selected-files", &files, "ui-manager", &ui, nullptr);
  EXPECT_EQ(files, nullptr);
  EXPECT_EQ(ui, nullptr);
  g_object_unref(manager);
}

TEST_F(TreePaneTest, FollowsTheWindowDownToADeepFolder) {
  // Four nested folders make the pane load level after level before it can place the cursor;
  // "one/other" is the sibling that has to stay collapsed.
  const std::string deep = mk("one/two/three/four");
  mk("one/other");
  go(deep);
  EXPECT_TRUE(wait_until([&] { return cursor() == deep; })) << "cursor on " << cursor();
  // Every level on the way was expanded, none beside it.
  for (const char *level : {"one", "one/two", "one/two/three"}) {
    GtkTreePath *path = find(home() + "/" + level);
    ASSERT_NE(path, nullptr) << level;
    EXPECT_TRUE(gtk_tree_view_row_expanded(tv(), path)) << level;
    gtk_tree_path_free(path);
  }
  GtkTreePath *other = find(home() + "/one/other");
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(gtk_tree_view_row_expanded(tv(), other));
  gtk_tree_path_free(other);

  // Going back up moves the cursor to the shallower row.
  go(home() + "/one");
  EXPECT_TRUE(wait_until([&] { return cursor() == home() + "/one"; }));
}

TEST_F(TreePaneTest, HiddenFoldersShowOnlyOnTheWayToTheCurrentFolder) {
  // Two hidden levels lie on the way to a visible folder, while .elsewhere is hidden and off the
  // way, so the two cases can be told apart.
  const std::string inner = mk(".outer/.inner/plain");
  mk(".elsewhere");
  mk("visible");
  go(home());
  expand(home());
  // Waiting for the visible folder first makes the absence checks meaningful: home's children have
  // arrived by then.
  EXPECT_TRUE(wait_until([&] { return shown(home() + "/visible"); }));
  EXPECT_FALSE(shown(home() + "/.outer"));
  EXPECT_FALSE(shown(home() + "/.elsewhere"));

  go(inner);
  EXPECT_TRUE(wait_until([&] { return cursor() == inner; })) << "cursor on " << cursor();
  EXPECT_TRUE(shown(home() + "/.outer"));
  EXPECT_TRUE(shown(home() + "/.outer/.inner"));
  EXPECT_FALSE(shown(home() + "/.elsewhere"));

  // With the setting on, being off the way to the current folder no longer hides .elsewhere.
  morvek_side_pane_set_show_hidden(MORVEK_SIDE_PANE(pane), TRUE);
  EXPECT_TRUE(wait_until([&] { return shown(home() + "/.elsewhere"); }));
}

TEST_F(TreePaneTest, LeftClickOpensAFolderAndActivationTogglesAndOpens) {
  const std::string a = mk("a");
  // Gives the row a child; GTK does not expand a row without children, and the Return presses
  // below rely on it.
  mk("a/sub");
  mk("b");
  go(home());
  expand(home());
  ASSERT_TRUE(wait_until([&] { return shown(a); }));

  click(a, 1);
  // Checked without running the loop, so the request has to be made while the click itself is
  // dispatched.
  ASSERT_EQ(opened, std::vector<std::string>{a});
  EXPECT_EQ(cursor(), a);

  // A middle click opens a new window instead of changing this one's folder.
  click(home() + "/b", 2);
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(window_folders(), std::vector<std::string>{home() + "/b"});
  // A click with Control held only selects.
  click(a, 1, GDK_CONTROL_MASK);
  EXPECT_EQ(opened.size(), 1u);

  GtkTreePath *path = find(a);
  ASSERT_NE(path, nullptr);
  gtk_tree_view_set_cursor(tv(), path, nullptr, FALSE);
  // The first Return expands the row and the second collapses it, and both ask for the folder
  // again.
  key(GDK_KEY_Return, 0);
  EXPECT_TRUE(gtk_tree_view_row_expanded(tv(), path));
  key(GDK_KEY_Return, 0);
  EXPECT_FALSE(gtk_tree_view_row_expanded(tv(), path));
  gtk_tree_path_free(path);
  // One entry comes from the left click and two from Return; the middle click and the Control
  // click added none.
  EXPECT_EQ(opened, (std::vector<std::string>{a, a, a}));
}

TEST_F(TreePaneTest, DeleteKeyLeavesAModifiedViewAcceleratorToShift) {
  const std::string trashed = mk("trashed");
  go(trashed);
  ASSERT_TRUE(wait_until([&] { return cursor() == trashed; }));

  // A plain Delete moves the folder to the trash without asking.
  key(GDK_KEY_Delete, 0);
  EXPECT_TRUE(wait_until([&] { return !exists(trashed); }));
  // Being gone from its place is not enough: the folder must turn up in the trash under home().
  EXPECT_TRUE(exists(home() + "/.local/share/Trash/files/trashed"));

  const std::string doomed = mk("doomed");
  go(doomed);
  ASSERT_TRUE(wait_until([&] { return cursor() == doomed; }));
  // Binds the view's delete action to Ctrl+Delete. From here on a plain Delete or keypad Delete
  // must leave the folder alone. The accelerator map is global to the process, so the entry
  // outlasts this test.
  gtk_accel_map_add_entry("<Actions>/MorvekStandardView/delete", GDK_KEY_Delete, GDK_CONTROL_MASK);
  key(GDK_KEY_Delete, 0);
  key(GDK_KEY_KP_Delete, 0);
  // Nothing is expected to happen, so there is no condition to wait for; the pause gives a
  // mistaken deletion time to show.
  run_main_loop_for(300);
  EXPECT_TRUE(exists(doomed));

  // Shift asks first, then deletes for good.
  DialogAnswer answer{GTK_TYPE_MESSAGE_DIALOG, GTK_RESPONSE_YES};
  // Installed before the key press because key() returns after the confirmation has been answered,
  // as the check of seen right after it requires.
  g_timeout_add(50, answer_dialog, &answer);
  key(GDK_KEY_Delete, GDK_SHIFT_MASK);
  EXPECT_TRUE(answer.seen);
  EXPECT_TRUE(wait_until([&] { return !exists(doomed); }));
  // Absence from the trash tells a permanent deletion from a second move to the trash.
  EXPECT_FALSE(exists(home() + "/.local/share/Trash/files/doomed"));
}

// Activates the item of the open popup menu whose label is label; records every shown label.
struct MenuPick {
  // Compared with the raw label, so it must include the mnemonic underscore, as in "Create
  // _Folder...".
  std::string label;
  std::vector<std::string> seen;
  bool done = false;
};

// Timeout callback that polls like answer_dialog until a menu exists. A popup menu is the child of
// a top-level window of its own, so it is found through the list of toplevels.
gboolean pick_from_menu(gpointer data) {
  auto *pick = static_cast<MenuPick *>(data);
  GList *toplevels = gtk_window_list_toplevels();
  GtkWidget *menu = nullptr;
  for (GList *l = toplevels; l; l = l->next) {
    GtkWidget *child = gtk_bin_get_child(GTK_BIN(l->data));
    // Without a window manager the popup may fail to grab and stay unmapped; its items still work.
    if (child && GTK_IS_MENU(child)) menu = child;
  }
  g_list_free(toplevels);
  if (menu == nullptr) return TRUE;
  GList *items = gtk_container_get_children(GTK_CONTAINER(menu));
  GtkWidget *chosen = nullptr;
  for (GList *l = items; l; l = l->next) {
    GtkWidget *label = gtk_bin_get_child(GTK_BIN(l->data));
    // Skips separators, which have no label child, and hidden items, so seen holds what a user
    // could read in the menu.
    if (!label || !GTK_IS_LABEL(label) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
    pick->seen.push_back(gtk_label_get_label(GTK_LABEL(label)));
    if (pick->seen.back() == pick->label) chosen = GTK_WIDGET(l->data);
  }
  g_list_free(items);
  // A missing label closes the menu rather than leaving it open, so that the click which opened it
  // can return and the test can fail on its own checks.
  if (chosen)
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), chosen, TRUE);
  else
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
  pick->done = true;
  return FALSE;
}

TEST_F(TreePaneTest, CreatingAFolderFromTheMenuOpensItWhenTheJobReportsIt) {
  const std::string parent = mk("parent");
  go(parent);
  ASSERT_TRUE(wait_until([&] { return cursor() == parent; }));

  DialogAnswer name{MORVEK_TYPE_CREATE_DIALOG, GTK_RESPONSE_OK, "made"};
  MenuPick pick;
  pick.label = "Create _Folder...";
  // Both timeouts poll, so the delays merely set the first look: the menu is tried from 100 ms and
  // the dialog from 150 ms, and either waits if its target is not there yet.
  g_timeout_add(100, pick_from_menu, &pick);
  g_timeout_add(150, answer_dialog, &name);
  click(parent, 3);
  ASSERT_TRUE(pick.done);
  for (const char *label : {"_Open", "Open in New Window", "Create _Folder...", "Cu_t", "_Copy", "_Paste Into Folder",
                            "_Delete", "_Rename...", "P_roperties..."})
    EXPECT_NE(std::find(pick.seen.begin(), pick.seen.end(), label), pick.seen.end()) << label;
  // These entries belong to other kinds of rows, so an ordinary folder's menu must not show them.
  for (const char *label : {"_Mount Volume", "_Empty Trash"})
    EXPECT_EQ(std::find(pick.seen.begin(), pick.seen.end(), label), pick.seen.end()) << label;
  EXPECT_TRUE(name.seen);

  // The job reports the new folder as its one new path, and the window goes there.
  const std::string child = parent + "/made";
  EXPECT_TRUE(wait_until([&] { return opened == std::vector<std::string>{child}; })) << ::testing::PrintToString(opened);
  EXPECT_TRUE(g_file_test(child.c_str(), G_FILE_TEST_IS_DIR));
}

TEST_F(TreePaneTest, AFolderCreatedAfterTheWindowMovedOnOpensNothing) {
  const std::string parent = mk("parent");
  go(parent);
  ASSERT_TRUE(wait_until([&] { return cursor() == parent; }));
  DialogAnswer name{MORVEK_TYPE_CREATE_DIALOG, GTK_RESPONSE_OK, "late"};
  MenuPick pick;
  pick.label = "Create _Folder...";
  g_timeout_add(100, pick_from_menu, &pick);
  g_timeout_add(150, answer_dialog, &name);
  click(parent, 3);
  ASSERT_TRUE(name.seen);
  // The window goes elsewhere before the job can report.
  go(home());
  EXPECT_TRUE(wait_until([&] { return exists(parent + "/late"); }));
  // The folder on disk proves that the job did its work; the extra time lets its report come in
  // before opened is checked.
  run_main_loop_for(300);
  EXPECT_TRUE(opened.empty()) << ::testing::PrintToString(opened);
}

// Processor time this process has used, in milliseconds.
long cpu_ms() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  // Microseconds are summed before the division so that their carry is kept: 1.25 s of user time
  // and 0.8 s of system time give 1000 + 1050000 / 1000 = 2050.
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000L +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000L;
}

// Runs the main loop for a second; the processor time it took.
long busy_ms_of_idle_second() {
  const long before = cpu_ms();
  const gint64 end = g_get_monotonic_time() + G_USEC_PER_SEC;
  // Sleeps 2 ms when nothing was ready to run. A source that is ready again and again skips the
  // sleep, and the result then nears 1000 instead of staying close to 0.
  while (g_get_monotonic_time() < end)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  return cpu_ms() - before;
}

TEST_F(TreePaneTest, ReachesAFolderBehindASymbolicLink) {
  const std::string deep = mk("real/deep");
  // The cursor must land on the path as asked for, through alias, and not on the resolved path
  // through real.
  ASSERT_EQ(symlink((home() + "/real").c_str(), (home() + "/alias").c_str()), 0);
  go(home() + "/alias/deep");
  EXPECT_TRUE(wait_until([&] { return cursor() == home() + "/alias/deep"; })) << "cursor on " << cursor();
  EXPECT_LT(busy_ms_of_idle_second(), 300);
}

// A folder the user may enter but not list stops the walk at the closest row, without spinning.
// A source that drops although the tree refused what it offers still hears that the drop failed.
TEST_F(TreePaneTest, ADropOfSomethingElseIsAnsweredAsFailed) {
  go(home());
  GtkTreePath *path = find(home());
  ASSERT_NE(path, nullptr);
  GdkRectangle area;
  gtk_tree_view_get_cell_area(tv(), path, gtk_tree_view_get_column(tv(), 0), &area);
  gtk_tree_path_free(path);
  // The centre of home's row, converted from the bin window because the cell area is measured
  // there.
  const auto [x, y] =
      root_point(gtk_tree_view_get_bin_window(tv()), area.x + area.width / 2, area.y + area.height / 2);
  TempDir scratch;
  EXPECT_TRUE(forced_drop_is_answered(window, x, y, "text/plain", "/etc/hostname", scratch.path()));
  // Dropped on home, /etc/hostname would arrive under this name, so a refused drop must leave no
  // such file.
  EXPECT_FALSE(g_file_test((home() + "/hostname").c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(TreePaneTest, StopsAtAFolderThatCannotBeListed) {
  // Other users need to read and enter home for the walk to get as far as the locked folder.
  chmod(home().c_str(), 0755);
  const std::string locked = mk("locked");
  mk("locked/inner");
  // Mode 0711 lets other users enter the folder but not list it, so its inner folder exists and
  // can be opened yet gets no row.
  chmod(locked.c_str(), 0711);
  // Permission bits do not hold root back, so the body runs under an unprivileged user for the
  // mode to matter.
  EXPECT_TRUE(run_as_nobody([&] {
    go(locked + "/inner");
    EXPECT_TRUE(wait_until([&] { return cursor() == locked; })) << "cursor on " << cursor();
    EXPECT_LT(busy_ms_of_idle_second(), 300);
    // Checked again after the idle second, because the cursor must also stay at the closest row it
    // reached.
    EXPECT_EQ(cursor(), locked);
  }));
}

// Each window's tree hides hidden folders by its own setting, whatever becomes of the others.
TEST_F(TreePaneTest, EachTreeFiltersForItself) {
  mk(".secret");
  mk("open");
  GtkWidget *other_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *other = morvek_tree_pane_new();
  gtk_container_add(GTK_CONTAINER(other_window), other);
  gtk_widget_show_all(other_window);
  morvek_side_pane_set_show_hidden(MORVEK_SIDE_PANE(other), TRUE);
  GtkTreeView *other_view = GTK_TREE_VIEW(gtk_bin_get_child(GTK_BIN(other)));
  // The first top-level row is home's, and its children are what other_shows looks through.
  GtkTreePath *first = gtk_tree_path_new_first();
  gtk_tree_view_expand_row(other_view, first, FALSE);
  gtk_tree_path_free(first);

  go(home());
  expand(home());
  ASSERT_TRUE(wait_until([&] { return shown(home() + "/open"); }));
  EXPECT_FALSE(shown(home() + "/.secret"));
  // The other tree, which shows hidden folders, has it.
  GtkTreeModel *other_model = gtk_tree_view_get_model(other_view);
  // find() and shown() read the fixture's own tree, so the second tree needs its own lookup. It
  // goes one level deep, through the children of the first row, and must run before that window is
  // destroyed.
  auto other_shows = [&](const std::string &name) {
    GtkTreeIter top, child;
    if (!gtk_tree_model_get_iter_first(other_model, &top)) return false;
    for (gboolean ok = gtk_tree_model_iter_children(other_model, &child, &top); ok;
         ok = gtk_tree_model_iter_next(other_model, &child)) {
      MorvekFile *file = nullptr;
      gtk_tree_model_get(other_model, &child, MORVEK_TREE_MODEL_COLUMN_FILE, &file, -1);
      const bool match = file && path_of(file) == home() + "/" + name;
      if (file) g_object_unref(file);
      if (match) return true;
    }
    return false;
  };
  EXPECT_TRUE(wait_until([&] { return other_shows(".secret"); }));

  // Closing the other window leaves this tree's filter alone.
  gtk_widget_destroy(other_window);
  // Filtering again after the other pane is gone, and adding a new hidden folder, tests both
  // existing rows and later arrivals against this tree's own setting.
  morvek_tree_model_refilter(MORVEK_TREE_MODEL(tm()));
  mk(".secret2");
  run_main_loop_for(500);
  EXPECT_FALSE(shown(home() + "/.secret"));
  EXPECT_FALSE(shown(home() + "/.secret2"));
  // A positive check beside the two negative ones: an emptied tree would pass those as well.
  EXPECT_TRUE(shown(home() + "/open"));
}

}  // namespace
