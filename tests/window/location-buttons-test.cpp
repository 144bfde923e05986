/*
 * Checks the bar that shows the current folder's path as a row of buttons, one for each component.
 * The fixture puts the bar in a real, focused window; go() sets a folder and lets the main loop
 * run, and the tests then read the buttons through their private fields. Folder requests from the
 * bar gather in changes. Clicks and key parts of a drag are made up as events or signals on a
 * button's toggle, while a refused drop comes from a helper process. The context menu is inspected
 * by a timeout that fires while the menu is open.
 */
#include "window/location-buttons.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window/location-buttons-private.h"
#include "browser/startup.h"
#include "tests/common/file-helpers.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/widget-helpers.h"
#include "tests/common/test-env.h"
#include "tests/window/drop-sources.h"
#include "vfs/path.h"
#include "vfs/vfs.h"
#include "window/application.h"
#include "window/window.h"

using morvek::test::run_main_loop_for;
using morvek::test::wait_until;

using namespace morvek::test;

namespace {

// The folders of the browser windows that the application holds.
std::vector<std::string> opened_windows(MorvekApplication *application) {
  std::vector<std::string> out;
  GList *windows = morvek_application_get_windows(application);
  for (GList *lp = windows; lp; lp = lp->next)
    out.push_back(path_of(morvek_window_get_current_directory(MORVEK_WINDOW(lp->data))));
  g_list_free(windows);
  return out;
}

class LocationButtons : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    morvek_vfs_init();
    morvek_startup_register_transforms();
  }
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    application = morvek_application_get_default();
    g_mkdir_with_parents((dir_ / "a/b/c/d/e").c_str(), 0755);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Wide, so that the row fits without scrolling; the scrolling test shrinks the window itself.
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, -1);
    bar = morvek_location_buttons_new();
    gtk_container_add(GTK_CONTAINER(window), bar);
    gtk_widget_show_all(window);
    morvek::test::give_window_focus(window);
    // Only records the request: nothing here answers it by setting the folder, as a window might.
    g_signal_connect(bar, "change-directory", G_CALLBACK(+[](MorvekNavigator *, MorvekFile *file, gpointer data) {
                       static_cast<LocationButtons *>(data)->changes.push_back(path_of(file));
                     }),
                     this);
  }
  void TearDown() override {
    if (window) gtk_widget_destroy(window);
    GList *windows = morvek_application_get_windows(application);
    // The list is this function's own, so destroying windows while walking it does not disturb the
    // walk.
    for (GList *lp = windows; lp; lp = lp->next) gtk_widget_destroy(GTK_WIDGET(lp->data));
    g_list_free(windows);
    g_object_unref(application);
  }

  // Drops its file reference once the bar has been told, then gives the bar time to settle. A
  // failed ASSERT leaves just this helper, and the test goes on after it.
  void go(const std::string &path) {
    MorvekFile *file = file_for(path);
    ASSERT_NE(file, nullptr);
    morvek_navigator_set_current_directory(MORVEK_NAVIGATOR(bar), file);
    g_object_unref(file);
    run_main_loop_for(30);
  }
  // gtk_container_foreach passes over internal children, which keeps the scroll arrows out;
  // sliders() uses gtk_container_forall to reach them.
  std::vector<MorvekLocationButton *> buttons() {
    std::vector<MorvekLocationButton *> out;
    gtk_container_foreach(
        GTK_CONTAINER(bar),
        [](GtkWidget *w, gpointer data) {
          static_cast<std::vector<MorvekLocationButton *> *>(data)->push_back(MORVEK_LOCATION_BUTTON(w));
        },
        &out);
    return out;
  }
  std::vector<std::string> button_paths() {
    std::vector<std::string> out;
    for (auto *b : buttons()) out.push_back(path_of(b->file));
    return out;
  }
  // Null when the path has no button. The button belongs to the bar, so the pointer is good only
  // as long as the row keeps it.
  MorvekLocationButton *button_for(const std::string &path) {
    for (auto *b : buttons())
      if (path_of(b->file) == path) return b;
    return nullptr;
  }
  // Joins the paths of the active buttons, so a second active one would give a string that matches
  // no expected folder and fail the comparison.
  std::string active_path() {
    std::string out;
    for (auto *b : buttons())
      if (b->active) out += path_of(b->file);
    return out;
  }
  // The path components of p, root first, as the buttons list them deepest first.
  static std::vector<std::string> chain(std::string p) {
    std::vector<std::string> out;
    // Yields the deepest folder first: "/usr/share" gives "/usr/share", "/usr", "/". Cutting
    // "/usr" at its slash leaves an empty string, which becomes "/" and ends the loop; the root is
    // then added once, also when p is "/" from the start.
    while (p.size() > 1) {
      out.push_back(p);
      p = p.substr(0, p.rfind('/'));
      if (p.empty()) p = "/";
    }
    out.push_back("/");
    return out;
  }
  // The location buttons are not GtkButtons themselves, and gtk_container_forall does not descend
  // into them, so their toggles stay out and the two arrows remain.
  std::vector<GtkWidget *> sliders() {
    std::vector<GtkWidget *> out;
    gtk_container_forall(
        GTK_CONTAINER(bar),
        [](GtkWidget *w, gpointer data) {
          if (GTK_IS_BUTTON(w)) static_cast<std::vector<GtkWidget *> *>(data)->push_back(w);
        },
        &out);
    return out;
  }

  TempDir dir_;
  GtkWidget *window = nullptr;
  MorvekApplication *application = nullptr;
  GtkWidget *bar = nullptr;
  std::vector<std::string> changes;
};

TEST_F(LocationButtons, GoingUpKeepsDeeperButtonsAndDownFolderGoesBack) {
  go(dir_ / "a/b/c");
  EXPECT_EQ(button_paths(), chain(dir_ / "a/b/c"));
  EXPECT_EQ(active_path(), dir_ / "a/b/c");

  go(dir_ / "a");
  EXPECT_EQ(button_paths(), chain(dir_ / "a/b/c"));
  EXPECT_EQ(active_path(), dir_ / "a");
  EXPECT_EQ(path_of(morvek_navigator_get_current_directory(MORVEK_NAVIGATOR(bar))), dir_ / "a");

  GtkUIManager *ui_manager = gtk_ui_manager_new();
  morvek_component_set_ui_manager(MORVEK_COMPONENT(bar), ui_manager);
  GtkAction *down = nullptr;
  // The groups appear once the bar has a manager. The list belongs to the manager and is not freed
  // here.
  for (GList *l = gtk_ui_manager_get_action_groups(ui_manager); l; l = l->next)
    if (!down) down = gtk_action_group_get_action(GTK_ACTION_GROUP(l->data), "location-buttons-down-folder");
  ASSERT_NE(down, nullptr);
  gtk_action_activate(down);
  EXPECT_EQ(active_path(), dir_ / "a/b");
  // The first entry comes from go(dir_ / "a"): moving to a folder whose button already shows is
  // announced too, while the first go(), which built the row, is not. The second is one step down
  // from a towards c.
  EXPECT_EQ(changes, (std::vector<std::string>{dir_ / "a", dir_ / "a/b"}));

  morvek_component_set_ui_manager(MORVEK_COMPONENT(bar), nullptr);
  EXPECT_EQ(gtk_ui_manager_get_action_groups(ui_manager), nullptr);
  g_object_unref(ui_manager);

  // A folder off the shown path replaces every button.
  go("/usr/share");
  EXPECT_EQ(button_paths(), chain("/usr/share"));
  EXPECT_EQ(active_path(), "/usr/share");
}

TEST_F(LocationButtons, RootShowsOnlyAnIconHomeBothOthersOnlyTheName) {
  go(home() + "/..");
  go(dir_.path());
  MorvekFile *home_file = file_for(home());
  go(home());
  g_mkdir((home() + "/plain").c_str(), 0755);
  go(home() + "/plain");
  g_object_unref(home_file);

  struct Case {
    std::string path;
    bool label, image;
  } cases[] = {{"/", false, true}, {home(), true, true}, {home() + "/plain", true, false}};
  for (const Case &c : cases) {
    MorvekLocationButton *b = button_for(c.path);
    ASSERT_NE(b, nullptr) << c.path;
    EXPECT_EQ(bool(gtk_widget_get_visible(b->label)), c.label) << c.path;
    EXPECT_EQ(bool(gtk_widget_get_visible(b->image)), c.image) << c.path;
  }
  // Only the current folder's name is bold.
  EXPECT_NE(gtk_label_get_attributes(GTK_LABEL(button_for(home() + "/plain")->label)), nullptr);
  EXPECT_EQ(gtk_label_get_attributes(GTK_LABEL(button_for(home())->label)), nullptr);
}

TEST_F(LocationButtons, ABrokenOffFolderTakesItsButtonAndDeeperOnesAlong) {
  go(dir_ / "a/b/c");
  MorvekLocationButton *b = button_for(dir_ / "a/b");
  ASSERT_NE(b, nullptr);
  // As when the file monitor sees the folder deleted.
  morvek_file_destroy(b->file);
  // Destroying the file of b removes the buttons of b and c at once, so the pointer b must not be
  // used from here on.
  EXPECT_EQ(button_paths(), chain(dir_ / "a"));
}

TEST_F(LocationButtons, ClickingAButtonGoesThereAndMiddleClickOpensAWindow) {
  go(dir_ / "a/b");
  MorvekLocationButton *a = button_for(dir_ / "a");
  gtk_button_clicked(GTK_BUTTON(a->toggle));
  EXPECT_EQ(changes, std::vector<std::string>{dir_ / "a"});
  EXPECT_EQ(active_path(), dir_ / "a");

  GdkEvent *event = gdk_event_new(GDK_BUTTON_PRESS);
  // gdk_event_free releases the window of the event, so the event needs a reference of its own.
  event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(a->toggle)));
  event->button.button = 2;
  event->button.device = gdk_device_get_core_pointer();
  gtk_widget_event(a->toggle, event);
  // The inconsistent look marks the middle press and must last just until the release.
  EXPECT_TRUE(gtk_toggle_button_get_inconsistent(GTK_TOGGLE_BUTTON(a->toggle)));
  // Press and release share one event structure, so changing the type is enough to reuse it.
  event->type = GDK_BUTTON_RELEASE;
  gtk_widget_event(a->toggle, event);
  gdk_event_free(event);
  EXPECT_FALSE(gtk_toggle_button_get_inconsistent(GTK_TOGGLE_BUTTON(a->toggle)));
  EXPECT_EQ(opened_windows(application), std::vector<std::string>{dir_ / "a"});

  EXPECT_FALSE(morvek_location_bar_accept_focus(MORVEK_LOCATION_BAR(bar), "~"));
}

// A source that drops although a button refused what it offers still hears that the drop failed.
TEST_F(LocationButtons, ADropOfSomethingElseIsAnsweredAsFailed) {
  go(dir_ / "a/b");
  run_main_loop_for(100);
  MorvekLocationButton *a = button_for(dir_ / "a");
  ASSERT_NE(a, nullptr);
  GtkAllocation allocation;
  gtk_widget_get_allocation(a->toggle, &allocation);
  // The toggle has no window of its own for gtk_widget_get_window to return, so its allocation
  // counts from the origin of its parent's window. With x 40 and width 60 the middle is 70, and
  // root_point() adds the place of that window on the screen.
  const auto [x, y] = root_point(gtk_widget_get_window(a->toggle), allocation.x + allocation.width / 2,
                                 allocation.y + allocation.height / 2);
  // True says merely that an answer came; that the drop failed shows in the missing copy and in
  // the unchanged folder.
  EXPECT_TRUE(forced_drop_is_answered(window, x, y, "text/plain", "/etc/hostname", dir_.path()));
  EXPECT_FALSE(g_file_test((dir_ / "a/hostname").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_TRUE(changes.empty());
}

TEST_F(LocationButtons, ArrowsScrollARowThatDoesNotFit) {
  gtk_window_resize(GTK_WINDOW(window), 1, 1);
  gtk_widget_set_size_request(bar, -1, -1);
  go(dir_ / "a/b/c/d/e");
  // The bar asks only for its widest button and the arrows, so a window that small leaves most
  // buttons out.
  GtkRequisition request;
  gtk_widget_size_request(bar, &request);
  gtk_widget_set_size_request(window, request.width, -1);
  gtk_window_resize(GTK_WINDOW(window), request.width, 40);
  run_main_loop_for(100);
  std::vector<GtkWidget *> arrows = sliders();
  ASSERT_EQ(arrows.size(), 2u);
  GtkWidget *left = arrows[0], *right = arrows[1];
  EXPECT_TRUE(gtk_widget_get_child_visible(left));
  EXPECT_TRUE(gtk_widget_get_child_visible(right));
  // The front is the deepest folder and the back is the root. The row starts at the deep end, so
  // the right arrow has nowhere to go and the left one leads towards the root.
  auto all = buttons();
  EXPECT_TRUE(gtk_widget_get_child_visible(GTK_WIDGET(all.front())));
  EXPECT_FALSE(gtk_widget_get_child_visible(GTK_WIDGET(all.back())));
  EXPECT_FALSE(gtk_widget_is_sensitive(right));
  EXPECT_TRUE(gtk_widget_is_sensitive(left));

  // Holding the left arrow keeps scrolling until the root button shows.
  GdkEvent *event = gdk_event_new(GDK_BUTTON_PRESS);
  event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(left)));
  event->button.button = 1;
  event->button.device = gdk_device_get_core_pointer();
  gtk_widget_event(left, event);
  run_main_loop_for(50);
  EXPECT_FALSE(gtk_widget_get_child_visible(GTK_WIDGET(all.front())));
  EXPECT_TRUE(gtk_widget_has_focus(left));
  // Allows 200 ms for each button and 200 more, so 8 buttons get 1800 ms. At the root the arrow
  // turns insensitive although it is still held down.
  run_main_loop_for(200 * guint(all.size()) + 200);
  EXPECT_TRUE(gtk_widget_get_child_visible(GTK_WIDGET(all.back())));
  EXPECT_FALSE(gtk_widget_is_sensitive(left));
  event->type = GDK_BUTTON_RELEASE;
  gtk_widget_event(left, event);
  gdk_event_free(event);

  // The click that the release produces does not scroll again; the next one moves back towards
  // the deepest folder.
  gtk_button_clicked(GTK_BUTTON(left));
  run_main_loop_for(50);
  EXPECT_FALSE(gtk_widget_is_sensitive(left));
  gtk_button_clicked(GTK_BUTTON(right));
  run_main_loop_for(50);
  EXPECT_TRUE(gtk_widget_is_sensitive(left));
  EXPECT_FALSE(gtk_widget_get_child_visible(GTK_WIDGET(all.back())));
}

TEST_F(LocationButtons, DraggingAButtonCarriesItsFolder) {
  go(dir_ / "a/b");
  MorvekLocationButton *a = button_for(dir_ / "a");
  // Takes the place of the selection that GTK would pass in. No drag is under way: the handler is
  // reached by emitting the signal with a null context.
  GtkSelectionData data{};
  data.target = gdk_atom_intern_static_string("text/uri-list");
  g_signal_emit_by_name(a->toggle, "drag-data-get", nullptr, &data, 0u, 0u);
  // A format of 8 means that bytes were set. The zeroed struct would still have 0, and the test
  // stops before it reads the data.
  ASSERT_EQ(data.format, 8);
  std::string text(reinterpret_cast<const char *>(data.data), size_t(data.length));
  // gtk_selection_data_set allocates the bytes, and as the struct is the test's own, the test has
  // to free them.
  g_free(data.data);
  GList *paths = morvek_vfs_path_list_from_string(text.c_str(), nullptr);
  ASSERT_EQ(g_list_length(paths), 1u);
  gchar *dropped = morvek_vfs_path_dup_string(static_cast<MorvekVfsPath *>(paths->data));
  EXPECT_EQ(std::string(dropped), dir_ / "a");
  g_free(dropped);
  morvek_vfs_path_list_free(paths);
}

// create_visible and trash_visible start as the opposite of what the test expects, so they pass
// only once the callback has read the actions.
struct MenuState {
  GtkActionGroup *group = nullptr;
  bool shown = false;
  bool open_sensitive = true, create_visible = false, trash_visible = true;
  std::string open_tooltip, create_tooltip;
};

// Timeout callback that polls until a menu holds the GTK grab, reads the actions while it is up
// and then closes it. Closing it is what lets the button press return.
gboolean inspect_context_menu(gpointer data) {
  auto *state = static_cast<MenuState *>(data);
  GtkWidget *grab = gtk_grab_get_current();
  if (!GTK_IS_MENU(grab)) return G_SOURCE_CONTINUE;
  auto action = [state](const char *name) { return gtk_action_group_get_action(state->group, name); };
  auto tooltip = [](GtkAction *a) {
    gchar *text = nullptr;
    g_object_get(a, "tooltip", &text, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
  };
  state->shown = true;
  state->open_sensitive = gtk_action_get_sensitive(action("location-buttons-open"));
  state->open_tooltip = tooltip(action("location-buttons-open"));
  state->create_visible = gtk_action_get_visible(action("location-buttons-create-folder"));
  state->create_tooltip = tooltip(action("location-buttons-create-folder"));
  state->trash_visible = gtk_action_get_visible(action("location-buttons-empty-trash"));
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(grab));
  return G_SOURCE_REMOVE;
}

TEST_F(LocationButtons, ContextMenuActsOnTheButtonsFolder) {
  go(dir_ / "a/b");
  GtkUIManager *ui_manager = gtk_ui_manager_new();
  morvek_component_set_ui_manager(MORVEK_COMPONENT(bar), ui_manager);
  MenuState state;
  state.group = GTK_ACTION_GROUP(gtk_ui_manager_get_action_groups(ui_manager)->data);

  auto right_click = [&](MorvekLocationButton *button) {
    GdkEvent *event = gdk_event_new(GDK_BUTTON_PRESS);
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(button->toggle)));
    event->button.button = 3;
    event->button.device = gdk_device_get_core_pointer();
    // Set before the press, because the press returns only after the menu has closed. If no menu
    // came up, the source is still waiting and is removed below, or it would later write to a
    // state that is gone.
    const guint id = g_timeout_add(20, inspect_context_menu, &state);
    gtk_widget_event(button->toggle, event);
    gdk_event_free(event);
    if (!state.shown) g_source_remove(id);
  };

  // The tooltips must name the clicked folder "a" and not the current folder "b".
  right_click(button_for(dir_ / "a"));
  ASSERT_TRUE(state.shown);
  EXPECT_TRUE(state.open_sensitive);
  EXPECT_EQ(state.open_tooltip, "Open \"a\" in this window");
  EXPECT_TRUE(state.create_visible);
  EXPECT_EQ(state.create_tooltip, "Create a new folder in \"a\"");
  EXPECT_FALSE(state.trash_visible);

  // Open goes to the folder of the button last clicked on.
  gtk_action_activate(gtk_action_group_get_action(state.group, "location-buttons-open"));
  EXPECT_EQ(changes, std::vector<std::string>{dir_ / "a"});

  morvek_component_set_ui_manager(MORVEK_COMPONENT(bar), nullptr);
  g_object_unref(ui_manager);
}

}  // namespace
