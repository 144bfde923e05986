/*
 * Drives the preferences dialog through its widgets and checks that changes made there reach the
 * settings object and the settings file, and that changes to the object show in the widgets. A
 * test finds a widget by its caption in the widget tree, acts on it, reads the property back and
 * polls the file, which may be written later. The fixture holds the shared state: a reference to
 * the default settings object and a pointer to the open dialog that turns null when the dialog is
 * destroyed. Values that decide how the dialog starts are set before it is opened.
 */
#include "dialogs/preferences-dialog.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "browser/enum-types.h"
#include "browser/preferences.h"
#include "browser/startup.h"
#include "widgets/link-label.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "vfs/vfs.h"

using morvek::test::run_main_loop_for;
using morvek::test::wait_until;

using namespace morvek::test;

namespace {

std::string settings_file() { return home() + "/.config/Morvek/morvekrc"; }

// Whether the settings file, as last written, holds the line.
bool stored(const std::string &line) {
  // The newline on both sides makes this a match of a whole line, so a key that is the tail of a
  // longer key cannot pass for it. The file is read again on each poll.
  return wait_until([&] { return read_file(settings_file()).find("\n" + line + "\n") != std::string::npos; });
}

// Appends widget and then its descendants, parents before children. gtk_container_forall also
// visits a container's internal children, which gtk_container_foreach leaves out.
void collect(GtkWidget *widget, std::vector<GtkWidget *> &out) {
  out.push_back(widget);
  // The lambda captures nothing so that it converts to a plain GtkCallback; the vector travels
  // through the data pointer instead.
  if (GTK_IS_CONTAINER(widget))
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget *child, gpointer data) { collect(child, *static_cast<std::vector<GtkWidget *> *>(data)); }, &out);
}

// The widget of the type that matches, or NULL.
GtkWidget *find(GtkWidget *root, GType type, const std::function<bool(GtkWidget *)> &match = {}) {
  // The root itself is a candidate too, and the first hit in parent-before-child order wins. The
  // type check accepts derived types, and an empty match accepts any widget of the type.
  std::vector<GtkWidget *> all;
  collect(root, all);
  for (GtkWidget *w : all)
    if (G_TYPE_CHECK_INSTANCE_TYPE(w, type) && (!match || match(w))) return w;
  return nullptr;
}

// Asking for toggle buttons covers check and radio buttons, which derive from them. The label is
// compared with its mnemonic underscore, which is all that tells "Show Icon _Emblems" from "Show
// Icon E_mblems".
GtkWidget *find_button(GtkWidget *root, const std::string &label) {
  return find(root, GTK_TYPE_TOGGLE_BUTTON,
              [&](GtkWidget *w) { return g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), label.c_str()) == 0; });
}

// Compares the label as it was set, underscores included; gtk_label_get_text would return it
// without them.
GtkWidget *find_label(GtkWidget *root, const std::string &text) {
  return find(root, GTK_TYPE_LABEL,
              [&](GtkWidget *w) { return g_strcmp0(gtk_label_get_label(GTK_LABEL(w)), text.c_str()) == 0; });
}

// The combo that a caption label names.
GtkWidget *find_combo(GtkWidget *root, const std::string &caption) {
  // A combo has no caption of its own, so the way to it is the label's mnemonic link. An unknown
  // caption gives null, as does a label without such a link.
  GtkWidget *label = find_label(root, caption);
  return label ? gtk_label_get_mnemonic_widget(GTK_LABEL(label)) : nullptr;
}

// Answers the next message dialog with its primary text recorded.
struct MessageCatcher {
  std::string text;
  // The timer holds the address of this object, so the catcher must stay in place until its
  // destructor removes the source. The source is still there to remove because tick keeps
  // returning G_SOURCE_CONTINUE.
  guint timer = g_timeout_add(10, tick, this);
  ~MessageCatcher() { g_source_remove(timer); }
  // Runs from whichever main loop is active, including the nested one of a modal dialog, which is
  // how a dialog can be answered while the code that opened it is still blocked.
  static gboolean tick(gpointer data) {
    auto *self = static_cast<MessageCatcher *>(data);
    GList *toplevels = gtk_window_list_toplevels();
    for (GList *l = toplevels; l; l = l->next)
      if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
        gchar *text = nullptr;
        // g_object_get hands out a copy of the string, which is freed below once the std::string
        // has its own.
        g_object_get(l->data, "text", &text, nullptr);
        self->text = text ? text : "";
        g_free(text);
        gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_CLOSE);
      }
    g_list_free(toplevels);
    return G_SOURCE_CONTINUE;
  }
};

class PreferencesDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    morvek_vfs_init();
    morvek_startup_register_transforms();
  }
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    preferences = morvek_preferences_get_default();
  }
  // A dialog that the test destroyed itself has already set the pointer to null, so it is not
  // destroyed twice.
  void TearDown() override {
    if (dialog) gtk_widget_destroy(dialog);
    // The condition never holds, so the main loop gets the full wait before the settings reference
    // is dropped.
    wait_until([] { return false; }, 50);
    g_object_unref(preferences);
  }

  void open(GtkWindow *parent = nullptr) {
    dialog = morvek_preferences_dialog_new(parent);
    // Destroying the dialog clears this pointer. That lets TearDown tell whether one is left, lets
    // a test see the dialog go, and lets one test open several dialogs in turn.
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer *>(&dialog));
    gtk_widget_show(dialog);
  }
  // Like open, but the caller states whether the back end and the volume manager are present, so
  // both outcomes can be tested in one build.
  void open_with_volume_support(gboolean backend, gboolean volman) {
    dialog = _morvek_preferences_dialog_new_for_volume_support(nullptr, backend, volman);
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer *>(&dialog));
    gtk_widget_show(dialog);
  }

  // Serves boolean, enumeration and unsigned properties as well, since GObject returns each of
  // them through an int-sized location.
  gint get_int(const char *name) {
    gint value = 0;
    g_object_get(preferences, name, &value, nullptr);
    return value;
  }
  std::string get_string(const char *name) {
    gchar *value = nullptr;
    g_object_get(preferences, name, &value, nullptr);
    // A null string reads as "(null)", which keeps it apart from an empty one.
    std::string out = value ? value : "(null)";
    g_free(value);
    return out;
  }
  static bool active(GtkWidget *button) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button)); }

  MorvekPreferences *preferences = nullptr;
  GtkWidget *dialog = nullptr;
};

TEST_F(PreferencesDialog, EveryCheckButtonFollowsItsSettingBothWays) {
  struct Case {
    // The key is spelled out because it does not always follow from the property name:
    // "mouseup-menu" is stored as MouseUpMenu.
    const char *label, *property, *key;
  } cases[] = {
      {"Sort _folders before files", "misc-folders-first", "MiscFoldersFirst"},
      {"_Show thumbnails", "misc-show-thumbnails", "MiscShowThumbnails"},
      {"_Text beside icons", "misc-text-beside-icons", "MiscTextBesideIcons"},
      {"Show Icon _Emblems", "shortcuts-icon-emblems", "ShortcutsIconEmblems"},
      {"Show Icon E_mblems", "tree-icon-emblems", "TreeIconEmblems"},
      {"Always open in _new window", "always-new-window", "AlwaysNewWindow"},
      {"Open each window in a new _process", "in-new-process", "InNewProcess"},
      {"Backspace behaves as in _ROX for URL bar", "rox-backspace", "RoxBackspace"},
      {"Only releasing right mouse button pops _up context menu", "mouseup-menu", "MouseUpMenu"},
      {"CTRL+MOUSE WHEEL UP _zooms in rather than CTRL+MOUSE WHEEL DOWN", "sane-wheel-zoom", "SaneWheelZoom"},
  };
  open();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.property);
    GtkWidget *button = find_button(dialog, c.label);
    ASSERT_NE(button, nullptr);
    // The starting value is read, not assumed, so the case holds for either default; the expected
    // value is its opposite.
    const bool before = get_int(c.property);
    EXPECT_EQ(active(button), before);

    gtk_button_clicked(GTK_BUTTON(button));
    EXPECT_EQ(bool(get_int(c.property)), !before);
    EXPECT_TRUE(stored(std::string(c.key) + "=" + (before ? "FALSE" : "TRUE")));

    // A change made elsewhere shows at once.
    g_object_set(preferences, c.property, before, nullptr);
    EXPECT_EQ(active(button), before);
  }
}

TEST_F(PreferencesDialog, DefaultViewComboMapsViewTypeNames) {
  g_object_set(preferences, "default-view", "MorvekThumbnailsView", nullptr);
  open();
  GtkWidget *combo = find_combo(dialog, "View _new folders using:");
  ASSERT_NE(combo, nullptr);
  // A view the combo does not list counts as the last active one.
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(combo)), 3);

  const char *names[] = {"MorvekIconView", "MorvekDetailsView", "MorvekCompactView", "void"};
  // Each step changes the active entry: 3, 1, 0, 2, 3. Setting the entry that is already active
  // emits no "changed", so starting with 3 would leave "MorvekThumbnailsView" in the setting.
  for (int i : {1, 0, 2, 3}) {
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), i);
    EXPECT_EQ(get_string("default-view"), names[i]);
  }
  EXPECT_TRUE(stored("DefaultView=void"));

  g_object_set(preferences, "default-view", "MorvekCompactView", nullptr);
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(combo)), 2);
}

TEST_F(PreferencesDialog, EnumerationCombosMapTheirValues) {
  g_object_set(preferences, "shortcuts-icon-size", MORVEK_ICON_SIZE_WAV, "tree-icon-size", MORVEK_ICON_SIZE_LARGE,
               nullptr);
  open();
  GtkWidget *shortcuts = find_combo(dialog, "_Icon Size:");
  GtkWidget *tree = find_combo(dialog, "Icon _Size:");
  GtkWidget *date = find_combo(dialog, "_Format:");
  // This combo is found by elimination: it is the first one that is none of the four with a
  // caption. A further combo placed before it in the dialog would be picked instead.
  GtkWidget *permissions = find(dialog, GTK_TYPE_COMBO_BOX, [&](GtkWidget *w) {
    return w != shortcuts && w != tree && w != date && w != find_combo(dialog, "View _new folders using:");
  });
  ASSERT_TRUE(shortcuts && tree && date && permissions);

  // Sizes beyond the largest entry show no entry, and showing none changes nothing.
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(shortcuts)), -1);
  EXPECT_EQ(get_int("shortcuts-icon-size"), MORVEK_ICON_SIZE_WAV);
  // The large size is entry 4, which is 64 in the table below.
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(tree)), 4);

  const gint sizes[] = {16, 24, 36, 48, 64, 96, 128};
  for (int i = 0; i < 7; i++) {
    gtk_combo_box_set_active(GTK_COMBO_BOX(shortcuts), i);
    EXPECT_EQ(get_int("shortcuts-icon-size"), sizes[i]);
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(tree), 0);
  EXPECT_EQ(get_int("tree-icon-size"), MORVEK_ICON_SIZE_SMALLEST);
  // The loop above ended on entry 6, so the value 128 is what the file holds, written by its
  // enumeration name and not as a number.
  EXPECT_TRUE(stored("ShortcutsIconSize=MORVEK_ICON_SIZE_LARGEST"));
  EXPECT_TRUE(stored("TreeIconSize=MORVEK_ICON_SIZE_SMALLEST"));
  g_object_set(preferences, "tree-icon-size", MORVEK_ICON_SIZE_LARGER, nullptr);
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(tree)), 5);

  // The date samples are listed in the order of the styles.
  EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_combo_box_get_model(GTK_COMBO_BOX(date)), nullptr), 4);
  gtk_combo_box_set_active(GTK_COMBO_BOX(date), 3);
  EXPECT_EQ(get_int("misc-date-style"), MORVEK_DATE_STYLE_ISO);
  EXPECT_TRUE(stored("MiscDateStyle=MORVEK_DATE_STYLE_ISO"));
  g_object_set(preferences, "misc-date-style", MORVEK_DATE_STYLE_SHORT, nullptr);
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(date)), 1);

  // The permissions combo goes ask, folder only, folder and contents.
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(permissions)), 0);
  gtk_combo_box_set_active(GTK_COMBO_BOX(permissions), 1);
  EXPECT_EQ(get_int("misc-recursive-permissions"), MORVEK_RECURSIVE_PERMISSIONS_NEVER);
  EXPECT_TRUE(stored("MiscRecursivePermissions=MORVEK_RECURSIVE_PERMISSIONS_NEVER"));
  gtk_combo_box_set_active(GTK_COMBO_BOX(permissions), 2);
  EXPECT_EQ(get_int("misc-recursive-permissions"), MORVEK_RECURSIVE_PERMISSIONS_ALWAYS);
  g_object_set(preferences, "misc-recursive-permissions", MORVEK_RECURSIVE_PERMISSIONS_ASK, nullptr);
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(permissions)), 0);
}

TEST_F(PreferencesDialog, ClickActivationRadiosAndDelaySlider) {
  // The test needs a known start: double click active and the slider at 500. The timeout property
  // is unsigned, hence the u suffix in the argument list.
  g_object_set(preferences, "misc-single-click", FALSE, "misc-single-click-timeout", 500u, nullptr);
  open();
  GtkWidget *single = find_button(dialog, "_Single click to activate items");
  GtkWidget *dbl = find_button(dialog, "_Double click to activate items");
  GtkWidget *scale = find(dialog, GTK_TYPE_HSCALE);
  ASSERT_TRUE(single && dbl && scale);
  GtkWidget *block = gtk_widget_get_parent(gtk_widget_get_parent(scale));
  ASSERT_TRUE(GTK_IS_ALIGNMENT(block));

  EXPECT_FALSE(active(single));
  EXPECT_TRUE(active(dbl));
  // gtk_widget_is_sensitive also counts the ancestors, so this holds whether the slider or a
  // container around it is switched off.
  EXPECT_FALSE(gtk_widget_is_sensitive(scale));

  gtk_button_clicked(GTK_BUTTON(single));
  EXPECT_TRUE(get_int("misc-single-click"));
  EXPECT_TRUE(gtk_widget_is_sensitive(scale));
  EXPECT_TRUE(stored("MiscSingleClick=TRUE"));
  gtk_button_clicked(GTK_BUTTON(dbl));
  EXPECT_FALSE(get_int("misc-single-click"));
  EXPECT_FALSE(gtk_widget_is_sensitive(scale));
  g_object_set(preferences, "misc-single-click", TRUE, nullptr);
  EXPECT_TRUE(active(single));
  EXPECT_FALSE(active(dbl));

  // The arrow keys move the delay in steps of 100.
  EXPECT_EQ(gtk_range_get_value(GTK_RANGE(scale)), 500.0);
  // The slider must be on the visible notebook page to be mapped, and it needs the focus because
  // GTK hands key events to the focus widget of the window.
  gtk_notebook_set_current_page(GTK_NOTEBOOK(find(dialog, GTK_TYPE_NOTEBOOK)), 2);
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(scale); }));
  gtk_window_present(GTK_WINDOW(dialog));
  gtk_widget_grab_focus(scale);
  ASSERT_TRUE(gtk_test_widget_send_key(scale, GDK_KEY_Right, GdkModifierType(0)));
  wait_until([&] { return get_int("misc-single-click-timeout") != 500; });
  EXPECT_EQ(get_int("misc-single-click-timeout"), 600);
  EXPECT_TRUE(stored("MiscSingleClickTimeout=600"));
  // Also moves the slider well away from where the press below lands, so that the wait after it
  // can see a change.
  g_object_set(preferences, "misc-single-click-timeout", 1500u, nullptr);
  EXPECT_EQ(gtk_range_get_value(GTK_RANGE(scale)), 1500.0);

  // So does the mouse: the middle button puts the slider under the pointer, then it is dragged.
  GtkAllocation allocation;
  gtk_widget_get_allocation(scale, &allocation);
  guint32 time = 1;
  auto mouse = [&](GdkEventType type, double fraction) {
    GdkEvent *event = gdk_event_new(type);
    // The range takes its pointer events on an input window of its own over its allocation.
    event->button.window = GDK_WINDOW(g_object_ref(GTK_RANGE(scale)->event_window));
    event->button.send_event = TRUE;
    event->button.time = time += 100;
    event->button.x = allocation.width * fraction;
    event->button.y = allocation.height / 2.0;
    event->button.button = 2;
    // The state describes the buttons before the event: none at the press, the middle one during
    // the motion and the release.
    event->button.state = type == GDK_BUTTON_PRESS ? 0 : GDK_BUTTON2_MASK;
    event->button.device = gdk_device_get_core_pointer();
    // Motion and button events share one union, and is_hint lies where button was written. Without
    // this reset the 2 would mark the motion as a hint on a little-endian machine.
    if (type == GDK_MOTION_NOTIFY) event->motion.is_hint = FALSE;
    gtk_main_do_event(event);
    gdk_event_free(event);
  };
  mouse(GDK_BUTTON_PRESS, 0.37);
  wait_until([&] { return get_int("misc-single-click-timeout") != 1500; });
  const int pressed = get_int("misc-single-click-timeout");
  mouse(GDK_MOTION_NOTIFY, 0.61);
  wait_until([&] { return get_int("misc-single-click-timeout") != pressed; });
  const int dragged = get_int("misc-single-click-timeout");
  mouse(GDK_BUTTON_RELEASE, 0.61);
  // The pointer positions do not fall on round values, so this shows that mouse moves are rounded
  // to hundreds too.
  for (int value : {pressed, dragged}) EXPECT_EQ(value % 100, 0) << value;
  EXPECT_EQ(gtk_range_get_value(GTK_RANGE(scale)), double(dragged));
  // The expected values are the pointer fractions of 2000: 0.37 gives 740 and 0.61 gives 1220. The
  // tolerance leaves room for the rounding and for the slider's own width.
  EXPECT_NEAR(pressed, 740, 150);
  EXPECT_NEAR(dragged, 1220, 150);
}

TEST_F(PreferencesDialog, VolumeManagementWithoutBackEndShowsHintAndSwitchesOff) {
  // The setting has to start switched on, or finding it off after opening would prove nothing.
  ASSERT_TRUE(get_int("misc-volume-management"));
  open();
  EXPECT_NE(
      find_label(dialog, "Build quembrit-vfs with HAL support to use\nthe volume management support in Quembrit."),
      nullptr);
  EXPECT_EQ(find_button(dialog, "Enable _Volume Management"), nullptr);
  EXPECT_FALSE(get_int("misc-volume-management"));
  EXPECT_TRUE(stored("MiscVolumeManagement=FALSE"));
  gtk_widget_destroy(dialog);

  // Switched on again so that the second dialog, with a back end but no volume manager, has
  // something to switch off.
  g_object_set(preferences, "misc-volume-management", TRUE, nullptr);
  open_with_volume_support(TRUE, FALSE);
  EXPECT_NE(find_label(dialog,
                       "Install the \"quembrit-volman\" package to use\nthe volume management support in "
                       "Quembrit."),
            nullptr);
  EXPECT_FALSE(get_int("misc-volume-management"));
}

TEST_F(PreferencesDialog, ConfigureLinkSpawnsTheVolumeManagerFromThePath) {
  TempDir bin;
  const std::string record = bin / "record";
  // The stub writes its own path and then each argument on a line of its own, so the record shows
  // which program ran and with what.
  write_file(bin / "quembrit-volman", "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record + "'\n");
  chmod((bin / "quembrit-volman").c_str(), 0755);
  // Copied into a string because the pointer from g_getenv may not survive the g_setenv calls
  // below.
  const std::string old_path = g_getenv("PATH");

  open_with_volume_support(TRUE, TRUE);
  GtkWidget *check = find_button(dialog, "Enable _Volume Management");
  GtkWidget *link = find(dialog, SEXY_TYPE_URL_LABEL);
  ASSERT_TRUE(check && link);
  EXPECT_EQ(active(check), bool(get_int("misc-volume-management")));
  gtk_button_clicked(GTK_BUTTON(check));
  EXPECT_FALSE(get_int("misc-volume-management"));
  EXPECT_FALSE(gtk_widget_is_sensitive(link));
  gtk_button_clicked(GTK_BUTTON(check));
  EXPECT_TRUE(gtk_widget_is_sensitive(link));

  // The path changes after the dialog has opened, so the program must be looked up when the link
  // is activated.
  g_setenv("PATH", bin.path().c_str(), TRUE);
  g_signal_emit_by_name(link, "url-activated", "volman-config:");
  // Waits for the content, not for the file: the shell creates the file empty before printf writes
  // to it.
  EXPECT_TRUE(wait_until([&] { return read_file(record).find("--configure") != std::string::npos; }));
  EXPECT_EQ(read_file(record), bin / "quembrit-volman\n--configure\n");

  // Without the program the user is told, not left guessing.
  g_setenv("PATH", "/nonexistent", TRUE);
  {
    // The text is compared right after the signal returns, so the message has to be shown and
    // answered within the handler, where the catcher's timer fires.
    MessageCatcher catcher;
    g_signal_emit_by_name(link, "url-activated", "volman-config:");
    EXPECT_EQ(catcher.text, "Failed to display the volume management settings.");
  }
  g_setenv("PATH", old_path.c_str(), TRUE);
}

TEST_F(PreferencesDialog, PlacedOnParentWithinItsMonitor) {
  struct Case {
    gint parent_x, parent_y;
    bool at_right_edge;
  } cases[] = {{200, 100, false}, {1100, 100, true}};
  GdkScreen *screen = gdk_screen_get_default();
  GdkRectangle monitor;
  gdk_screen_get_monitor_geometry(screen, 0, &monitor);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.parent_x);
    GtkWidget *parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(parent), 600, 500);
    gtk_window_move(GTK_WINDOW(parent), c.parent_x, c.parent_y);
    gtk_widget_show(parent);
    wait_until([&] { return gtk_widget_get_mapped(parent); });

    open(GTK_WINDOW(parent));
    gint x, y, width, height;
    gtk_window_get_position(GTK_WINDOW(dialog), &x, &y);
    gtk_window_get_size(GTK_WINDOW(dialog), &width, &height);
    if (c.at_right_edge)
      EXPECT_EQ(x + width, monitor.x + monitor.width);
    else
      EXPECT_EQ(x, c.parent_x + (600 - width) / 2);
    // A dialog taller than its parent can be centred above the monitor: a height of 800 gives 100
    // - 150 = -50, and the monitor's top is used instead.
    EXPECT_EQ(y, std::max(monitor.y, c.parent_y + (500 - height) / 2));
    gtk_widget_destroy(dialog);
    gtk_widget_destroy(parent);
  }
}

TEST_F(PreferencesDialog, HelpKeepsTheDialogAndCloseDestroysIt) {
  open();
  EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(dialog)));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "File Manager Preferences");
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_HELP);
  // Had the help response destroyed the dialog, the weak pointer would be null here.
  ASSERT_NE(dialog, nullptr);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  wait_until([&] { return dialog == nullptr; });
  EXPECT_EQ(dialog, nullptr);
  // The bindings went with the widgets: the settings stay free to change.
  g_object_set(preferences, "misc-folders-first", FALSE, "shortcuts-icon-size", MORVEK_ICON_SIZE_LARGE,
               "misc-single-click", TRUE, nullptr);
  EXPECT_FALSE(get_int("misc-folders-first"));
}

}  // namespace
