/*
 * Checks the location bar made of a text entry and a button that opens a menu of places. The
 * fixture puts it in a focused window, starts it in a temporary folder and records two outcomes:
 * folder requests in changes, and launch failures in errors through a replaced error function.
 * Tests put text in the entry, press Escape or activate it, then read back the text, the selection
 * and those two lists. For the menu they queue a timeout first and then click, since the callback
 * has to inspect and close the menu before the click returns.
 */
#include "window/location-entry.h"

#include <gdk/gdkkeysyms.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/dnd.h"
#include "browser/path-entry.h"
#include "browser/startup.h"
#include "tests/common/file-helpers.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/widget-helpers.h"
#include "tests/common/test-env.h"
#include "vfs/path.h"
#include "vfs/vfs.h"

using morvek::test::run_main_loop_for;
using morvek::test::wait_until;

using namespace morvek::test;

namespace {

// Global because record_error is a plain function with no pointer to the fixture. SetUp empties it
// so that nothing carries over from the test before.
std::vector<std::string> errors;

void record_error(gpointer, const GError *, const gchar *message) { errors.emplace_back(message); }

class LocationEntry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    morvek_vfs_init();
    morvek_startup_register_transforms();
  }
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    errors.clear();
    _morvek_dnd_set_show_error_func(record_error);
    g_mkdir((dir_ / "sub").c_str(), 0755);
    // Content no program claims, so that launching it has no application to run.
    write_file(dir_ / "blob.zzq", std::string("\x01\x02\x03\x00\xff", 5));

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    bar = morvek_location_entry_new();
    gtk_container_add(GTK_CONTAINER(window), bar);
    gtk_widget_show_all(window);
    morvek::test::give_window_focus(window);

    directory = file_for(dir_.path());
    ASSERT_NE(directory, nullptr);
    morvek_navigator_set_current_directory(MORVEK_NAVIGATOR(bar), directory);
    // Connected after the starting folder is set, so changes holds just what the test itself
    // causes.
    g_signal_connect(bar, "change-directory", G_CALLBACK(+[](MorvekNavigator *, MorvekFile *file, gpointer data) {
                       static_cast<LocationEntry *>(data)->changes.push_back(path_of(file));
                     }),
                     this);
    run_main_loop_for(20);
  }
  void TearDown() override {
    // A skip in SetUp still runs TearDown, and both pointers are then null.
    if (window) gtk_widget_destroy(window);
    if (directory) g_object_unref(directory);
    _morvek_dnd_set_show_error_func(nullptr);
  }

  GtkWidget *entry() { return MORVEK_LOCATION_ENTRY(bar)->path_entry; }
  std::string text() { return gtk_entry_get_text(GTK_ENTRY(entry())); }
  // Empty when nothing is selected. The bounds count characters, and gtk_editable_get_chars
  // returns a copy that has to be freed.
  std::string selection() {
    gint start = 0, end = 0;
    if (!gtk_editable_get_selection_bounds(GTK_EDITABLE(entry()), &start, &end)) return "";
    gchar *chars = gtk_editable_get_chars(GTK_EDITABLE(entry()), start, end);
    std::string out = chars;
    g_free(chars);
    return out;
  }
  // Replaces the whole text and puts the cursor at the end, where typing would leave it, then runs
  // the main loop so that the entry can follow up.
  void type(const std::string &typed) {
    gtk_entry_set_text(GTK_ENTRY(entry()), typed.c_str());
    gtk_editable_set_position(GTK_EDITABLE(entry()), -1);
    run_main_loop_for(30);
  }
  // The key goes to the toplevel, which passes it to the focused widget, so a test has to focus
  // the entry first.
  void send_key(guint keyval) { morvek::test::send_key(gtk_widget_get_window(window), keyval); }
  // Relies on the menu button being the last child of the bar.
  GtkWidget *button() {
    GList *children = gtk_container_get_children(GTK_CONTAINER(bar));
    GtkWidget *last = GTK_WIDGET(g_list_last(children)->data);
    g_list_free(children);
    return last;
  }

  TempDir dir_;
  GtkWidget *window = nullptr;
  GtkWidget *bar = nullptr;
  MorvekFile *directory = nullptr;
  std::vector<std::string> changes;
};

TEST_F(LocationEntry, ShowsCurrentDirectoryAndIgnoresComponentProperties) {
  EXPECT_EQ(text(), dir_.path() + "/");
  EXPECT_EQ(morvek_navigator_get_current_directory(MORVEK_NAVIGATOR(bar)), directory);

  int notified = 0;
  g_signal_connect_swapped(bar, "notify::current-directory", G_CALLBACK(+[](int *n) { ++*n; }), &notified);
  MorvekFile *sub = file_for(dir_ / "sub");
  g_object_set(bar, "current-directory", sub, nullptr);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(text(), dir_ / "sub" + "/");
  // Setting the same folder again is no change.
  morvek_navigator_set_current_directory(MORVEK_NAVIGATOR(bar), sub);
  EXPECT_EQ(notified, 1);
  g_object_unref(sub);

  GtkUIManager *ui_manager = gtk_ui_manager_new();
  g_object_set(bar, "ui-manager", ui_manager, nullptr);
  // Both start as non-null addresses, so the nulls read back show that the getter wrote them: the
  // manager just set is not reported.
  gpointer read_manager = &notified, read_files = &notified;
  g_object_get(bar, "ui-manager", &read_manager, "selected-files", &read_files, nullptr);
  EXPECT_EQ(read_manager, nullptr);
  EXPECT_EQ(read_files, nullptr);
  g_object_unref(ui_manager);
  EXPECT_TRUE(MORVEK_IS_LOCATION_BAR(bar));
}

TEST_F(LocationEntry, EscapeRestoresTheFolderAndSelectsIt) {
  gtk_widget_grab_focus(entry());
  type("/somewhere/else");
  send_key(GDK_KEY_Escape);
  EXPECT_EQ(text(), dir_.path() + "/");
  EXPECT_EQ(selection(), dir_.path() + "/");
}

TEST_F(LocationEntry, AcceptFocusWithAndWithoutText) {
  // Focus starts on the button, so finding it in the entry afterwards shows that the call moved
  // it.
  gtk_widget_grab_focus(button());
  EXPECT_TRUE(morvek_location_bar_accept_focus(MORVEK_LOCATION_BAR(bar), "~"));
  EXPECT_TRUE(gtk_widget_has_focus(entry()));
  EXPECT_EQ(text(), "~");
  // With a text the cursor stands after its one character and nothing is selected, so typing goes
  // on from "~". With null, below, the text stays and is selected whole, so typing replaces it.
  EXPECT_EQ(gtk_editable_get_position(GTK_EDITABLE(entry())), 1);
  EXPECT_EQ(selection(), "");

  type(dir_.path() + "/");
  gtk_widget_grab_focus(button());
  EXPECT_TRUE(morvek_location_bar_accept_focus(MORVEK_LOCATION_BAR(bar), nullptr));
  EXPECT_TRUE(gtk_widget_has_focus(entry()));
  EXPECT_EQ(selection(), dir_.path() + "/");
}

TEST_F(LocationEntry, ActivatingAFolderChangesToIt) {
  gtk_widget_grab_focus(entry());
  type(dir_ / "sub");
  ASSERT_NE(morvek_path_entry_get_current_file(MORVEK_PATH_ENTRY(entry())), nullptr);
  gtk_widget_activate(entry());
  EXPECT_EQ(changes, std::vector<std::string>{dir_ / "sub"});
  EXPECT_TRUE(gtk_widget_has_focus(entry()));
  // The position counts characters and not bytes, hence g_utf8_strlen.
  EXPECT_EQ(gtk_editable_get_position(GTK_EDITABLE(entry())), gint(g_utf8_strlen(text().c_str(), -1)));
  EXPECT_TRUE(errors.empty());
}

TEST_F(LocationEntry, ActivatingAFileThatFailsToLaunchReportsAndRestoresTheFolder) {
  gtk_widget_grab_focus(entry());
  type(dir_ / "blob.zzq");
  ASSERT_NE(morvek_path_entry_get_current_file(MORVEK_PATH_ENTRY(entry())), nullptr);
  gtk_widget_activate(entry());
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(errors, std::vector<std::string>{"Failed to launch \"blob.zzq\""});
  EXPECT_EQ(text(), dir_.path() + "/");
}

TEST_F(LocationEntry, NothingHappensWhenTheTextNamesNoFile) {
  gtk_widget_grab_focus(entry());
  // Even the parent folder does not exist here. Activating must neither ask for a folder nor
  // report an error.
  type(dir_ / "missing/deeper");
  gtk_widget_activate(entry());
  EXPECT_TRUE(changes.empty());
  EXPECT_TRUE(errors.empty());
}

TEST_F(LocationEntry, ForwardsTheFolderMenuRequest) {
  int popups = 0;
  g_signal_connect_swapped(bar, "popup-folder-menu", G_CALLBACK(+[](int *n) { ++*n; }), &popups);
  g_signal_emit_by_name(entry(), "popup-folder-menu");
  EXPECT_EQ(popups, 1);
}

struct MenuSeen {
  std::vector<std::string> items;  // labels; "---" for a separator
  bool button_active = false;
  // Has to be set before the menu opens, as inspect_menu reads its state without a check.
  GtkToggleButton *button = nullptr;
  std::string activate;  // label of the item to activate, or empty to just close
};

// Timeout callback that polls until a menu holds the grab, then copies the labels and the button's
// state while the menu is up. Picking the item and deactivating both close the menu, which lets
// the click that opened it return.
gboolean inspect_menu(gpointer data) {
  auto *seen = static_cast<MenuSeen *>(data);
  GtkWidget *grab = gtk_grab_get_current();
  if (!GTK_IS_MENU(grab)) return G_SOURCE_CONTINUE;
  seen->button_active = gtk_toggle_button_get_active(seen->button);
  GtkWidget *target = nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(grab));
  for (GList *l = children; l; l = l->next) {
    GtkWidget *item = GTK_WIDGET(l->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
      seen->items.emplace_back("---");
      continue;
    }
    std::string label = gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(item))));
    if (label == seen->activate) target = item;
    seen->items.push_back(label);
  }
  g_list_free(children);
  if (target)
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(grab), target, TRUE);
  else
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(grab));
  return G_SOURCE_REMOVE;
}

TEST_F(LocationEntry, ShortcutsMenuListsTheModelAndGoesToThePickedFolder) {
  g_mkdir((home() + "/Marked").c_str(), 0755);
  // A line of the bookmarks file is an escaped URI, a space and the label.
  gchar *uri = g_filename_to_uri((home() + "/Marked").c_str(), nullptr, nullptr);
  write_file(home() + "/.gtk-bookmarks", std::string(uri) + " Pinned\n");
  g_free(uri);

  MenuSeen seen;
  seen.button = GTK_TOGGLE_BUTTON(button());
  // Items carry the folder's own name, not the bookmark's label.
  seen.activate = "Marked";
  // Queued before the click, since gtk_button_clicked comes back only after the menu has closed.
  g_timeout_add(20, inspect_menu, &seen);
  gtk_button_clicked(GTK_BUTTON(button()));

  // The bookmark follows the separator that ends the system places and volumes.
  ASSERT_GE(seen.items.size(), 3u);
  EXPECT_EQ(seen.items.back(), "Marked");
  EXPECT_EQ(seen.items[seen.items.size() - 2], "---");
  // Seen while the menu was up the button is pressed in; once the menu has gone it must be
  // released again.
  EXPECT_TRUE(seen.button_active);
  EXPECT_FALSE(gtk_toggle_button_get_active(seen.button));
  EXPECT_EQ(changes, std::vector<std::string>{home() + "/Marked"});
}

TEST_F(LocationEntry, ClosingTheShortcutsMenuChangesNothing) {
  // With no label in activate the callback picks nothing and just closes the menu. The recorded
  // items show that it did open.
  MenuSeen seen;
  seen.button = GTK_TOGGLE_BUTTON(button());
  g_timeout_add(20, inspect_menu, &seen);
  gtk_button_clicked(GTK_BUTTON(button()));
  EXPECT_FALSE(seen.items.empty());
  EXPECT_FALSE(gtk_toggle_button_get_active(seen.button));
  EXPECT_TRUE(changes.empty());
}

}  // namespace
