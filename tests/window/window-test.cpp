/*
 * Opens real browser windows through the application object and checks how they choose a view,
 * save folder settings, handle bookmarks, arrange their bars and keep their history. Tests act on
 * a window mostly by activating its named actions, then read the result from the window, the
 * preferences, the shortcuts model or a dump of the metafile. The Window fixture supplies the
 * application and a temporary folder, and its helpers run the main loop after each step so that
 * queued work is done before a check. Where a dialog is expected, its answer has to be queued
 * before the action that raises it. Preferences and the files in the home folder are shared
 * between tests, so a test sets those it depends on.
 */
#include "window/window.h"

#include <glib/gstdio.h>
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "browser/gtk-extensions.h"
#include "browser/metafile.h"
#include "browser/shortcuts-model.h"
#include "browser/preferences.h"
#include "browser/startup.h"
#include "browser/view.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "tests/common/widget-helpers.h"
#include "tests/vfs/fs-fixtures.h"
#include "vfs/vfs.h"
#include "window/application.h"
#include "window/location-buttons.h"
#include "window/location-entry.h"
#include "window/shortcuts-pane.h"
#include "window/shortcuts-view.h"

using namespace morvek::test;

namespace {

// Reads the one message dialog the driver meets into shown, expects it in front of window, and
// closes it.
void read_and_close_message(DialogDriver &driver, MorvekWindow *window, std::string &shown) {
  // The step runs later, when the dialog appears, and writes through the reference. So shown has
  // to live at least until the driver has run its step.
  driver.then([&shown, window](GtkWidget *dialog) {
    shown = message_text(dialog);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  });
}

// Returns a new reference that the caller has to drop, or null when the text does not parse as a
// path or no file object can be had for it.
MorvekFile *file_for(const std::string &path) {
  MorvekVfsPath *vfs_path = morvek_vfs_path_new(path.c_str(), nullptr);
  MorvekFile *file = vfs_path ? morvek_file_get_for_path(vfs_path, nullptr) : nullptr;
  if (vfs_path) morvek_vfs_path_unref(vfs_path);
  return file;
}

std::string path_of(MorvekFile *file) {
  // A null file gets a readable text that equals no real path, so comparisons against an expected
  // folder fail cleanly and messages can still print it.
  if (!file) return "(none)";
  gchar *text = morvek_vfs_path_dup_string(morvek_file_get_path(file));
  std::string out = text;
  g_free(text);
  return out;
}

// An unset string property reads as an empty string. The value is a copy made by g_object_get and
// is freed here.
std::string pref_string(const char *name) {
  gchar *value = nullptr;
  MorvekPreferences *preferences = morvek_preferences_get_default();
  g_object_get(preferences, name, &value, nullptr);
  g_object_unref(preferences);
  std::string out = value ? value : "";
  g_free(value);
  return out;
}

void set_pref(const char *name, const char *value) {
  MorvekPreferences *preferences = morvek_preferences_get_default();
  g_object_set(preferences, name, value, nullptr);
  g_object_unref(preferences);
}

// The mask is a set of scope bits: 1 covers the folder alone, and 7 also covers its children and
// deeper descendants. A failed assertion leaves just this helper, and the calling test goes on.
void store(const std::string &where, MorvekMetafileKey key, const char *value, const char *def, int mask) {
  MorvekFile *file = file_for(where);
  ASSERT_NE(file, nullptr) << where;
  morvek_file_set_metadata(file, key, value, def, MorvekMetafileScope(mask));
  g_object_unref(file);
}

// Every record of the metafile as tdbdump prints it: key -> escaped data.
std::map<std::string, std::string> dump() {
  const std::string database = home() + "/.cache/Morvek/metafile.tdb";
  CommandResult r = run_command({"tdbdump", database});
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> records;
  std::string key;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at);
    // The last line may lack a newline; taking the end of the output instead still yields it, and
    // the next start then lies past the end and stops the loop.
    if (end == std::string::npos) end = r.out.size();
    std::string line = r.out.substr(at, end - at);
    at = end + 1;
    // Takes the text between the quotes. For key(4) = "/tmp" the marker is found at 7, so the text
    // starts at 10, and its length is 15 - 7 - 4 = 4: three characters of marker and the closing
    // quote are left out.
    auto text = [&] { return line.substr(line.find("= \"") + 3, line.size() - line.find("= \"") - 4); };
    if (line.rfind("key(", 0) == 0) key = text();
    // A record's key line comes before its data line, so key still holds the name this data
    // belongs to.
    if (line.rfind("data(", 0) == 0) records[key] = text();
  }
  return records;
}

// Gives each test the application object and a temporary folder of its own. The file system and
// the settings transforms are set up once for the suite, before the first window needs them.
// Windows a test leaves open are destroyed in TearDown.
class Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    morvek_vfs_init();
    morvek_startup_register_transforms();
  }
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    application = morvek_application_get_default();
  }
  void TearDown() override {
    GList *windows = morvek_application_get_windows(application);
    for (GList *lp = windows; lp; lp = lp->next) gtk_widget_destroy(GTK_WIDGET(lp->data));
    g_list_free(windows);
    // Destroying windows can queue more work. It has to run while the application still exists, so
    // the reference is dropped only after this.
    flush_main_loop();
    g_object_unref(application);
  }

  MorvekWindow *open(const std::string &folder) {
    MorvekFile *file = file_for(folder);
    // An ASSERT cannot be used in a function that returns a value, so a bad path is recorded as a
    // failure and the call goes on.
    EXPECT_NE(file, nullptr) << folder;
    GtkWidget *window = morvek_application_open_window_here(application, file, nullptr);
    g_object_unref(file);
    flush_main_loop();
    return MORVEK_WINDOW(window);
  }
  void go(MorvekWindow *window, const std::string &folder) {
    MorvekFile *file = file_for(folder);
    ASSERT_NE(file, nullptr) << folder;
    morvek_window_set_current_directory(window, file);
    g_object_unref(file);
    flush_main_loop();
  }
  // Looks through the window's action groups and activates the first action of that name. A name
  // that no group knows does nothing and reports nothing, so a misspelt one shows up only in the
  // checks that follow.
  static void activate(MorvekWindow *window, const char *action_name) {
    GtkUIManager *ui = nullptr;
    g_object_get(window, "ui-manager", &ui, nullptr);
    // The list of groups belongs to the UI manager and must not be freed; only the reference to
    // the manager itself is dropped below.
    for (GList *lp = gtk_ui_manager_get_action_groups(ui); lp; lp = lp->next)
      if (GtkAction *action = gtk_action_group_get_action(GTK_ACTION_GROUP(lp->data), action_name)) {
        gtk_action_activate(action);
        break;
      }
    g_object_unref(ui);
    flush_main_loop();
  }
  static std::string view_type(MorvekWindow *window) {
    GtkWidget *view = _morvek_window_get_view(window);
    return view ? G_OBJECT_TYPE_NAME(view) : "(none)";
  }
  // Returns -1 when the window has no view, a value that no set of flags in these tests has.
  static int view_flags(MorvekWindow *window) {
    gint flags = -1;
    if (GtkWidget *view = _morvek_window_get_view(window)) g_object_get(view, "view-flags", &flags, nullptr);
    return flags;
  }
  static int zoom(MorvekWindow *window) {
    gint level = -1;
    g_object_get(window, "zoom-level", &level, nullptr);
    return level;
  }

  MorvekApplication *application = nullptr;
  TempDir dir;
};

// Each case opens a window on one folder after its setup has run. The records stay in place
// between cases, so the order matters: the descendant case has no setup and lives on what the case
// before it stored for the parent.
TEST_F(Window, ViewClassZoomAndFlagsFollowTheFolderSettingsInOrder) {
  // The flags are bits: 1 shows icons, 2 names and 4 metadata. So 3 is icons with names, 7 adds
  // the metadata, and 15 has one more bit set.
  struct Case {
    const char *name;
    std::function<void(const std::string &base)> setup;
    const char *folder;
    const char *type;
    int flags;
    int zoom_size;  // the stored icon size whose level is expected, or 0 for the class's own level
  } cases[] = {
      {"the folder's own record beats default-view",
       [](const std::string &b) {
         // The default is set to a different class on purpose, so that a details view can only
         // have come from the folder's record.
         set_pref("default-view", "MorvekCompactView");
         store(b + "/own", MORVEK_METAFILE_KEY_VIEW_TYPE, "MorvekDetailsView", "void", 1);
       },
       "own", "MorvekDetailsView", 3, 0},
      {"a parent saved recursively reaches its child",
       [](const std::string &b) {
         store(b + "/parent", MORVEK_METAFILE_KEY_VIEW_TYPE, "MorvekCompactView", "void", 7);
         store(b + "/parent", MORVEK_METAFILE_KEY_ZOOM, "64", "32", 7);
         store(b + "/parent", MORVEK_METAFILE_KEY_VIEW_FLAGS, "7", "3", 7);
       },
       "parent/child", "MorvekCompactView", 7, 64},
      {"... and every descendant", nullptr, "parent/child/deeper", "MorvekCompactView", 7, 64},
      {"a child's own record beats its parent's",
       [](const std::string &b) {
         // Only the class is stored here. The expected 7 and 64 still come from the parent's
         // records, which shows that each key is looked up by itself.
         store(b + "/parent/mine", MORVEK_METAFILE_KEY_VIEW_TYPE, "MorvekThumbnailsView", "void", 1);
       },
       "parent/mine", "MorvekThumbnailsView", 7, 64},
      {"default-view when no record names a class",
       [](const std::string &) { set_pref("default-view", "MorvekCompactView"); }, "plain", "MorvekCompactView", 3, 0},
      {"default-view \"void\" falls through to last-view; thumbnails start with all flags",
       [](const std::string &) {
         // With "void" the default names no class, and the choice passes on to last-view.
         set_pref("default-view", "void");
         set_pref("last-view", "MorvekThumbnailsView");
       },
       "plain", "MorvekThumbnailsView", 15, 0},
      {"a name that is no view class gives the icon view",
       [](const std::string &b) { store(b + "/odd", MORVEK_METAFILE_KEY_VIEW_TYPE, "GtkButton", "void", 1); }, "odd",
       "MorvekIconView", 3, 0},
      {"unparsable flags give 3",
       [](const std::string &b) {
         store(b + "/badflags", MORVEK_METAFILE_KEY_VIEW_TYPE, "MorvekIconView", "void", 1);
         // The trailing letter makes the whole value invalid; it must not be read as 7.
         store(b + "/badflags", MORVEK_METAFILE_KEY_VIEW_FLAGS, "7x", "3", 1);
       },
       "badflags", "MorvekIconView", 3, 0},
  };
  const std::string base = dir.path();
  for (const char *folder : {"own", "parent/child/deeper", "parent/mine", "plain", "odd", "badflags"})
    g_mkdir_with_parents((base + "/" + folder).c_str(), 0755);

  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what an earlier case did to the preferences. The metafile records are left alone,
    // since later cases build on them.
    set_pref("default-view", "void");
    set_pref("last-view", "MorvekIconView");
    if (c.setup) c.setup(base);
    // A fresh window each time: a window that once took its class from a folder keeps doing so.
    MorvekWindow *window = open(base + "/" + c.folder);
    EXPECT_EQ(view_type(window), c.type);
    EXPECT_EQ(view_flags(window), c.flags);
    // A size of 0 skips the check, because the level then depends on the class's own default.
    if (c.zoom_size) {
      EXPECT_EQ(zoom(window), int(morvek_zoom_level_from_icon_size(c.zoom_size)));
    }
    gtk_widget_destroy(GTK_WIDGET(window));
    flush_main_loop();
  }
}

// Goes through one window in order: a choice by hand is remembered as last-view, then a folder
// picks the class, and a later choice by hand in an ordinary folder changes the view but no longer
// last-view.
TEST_F(Window, AViewChosenByAFolderStopsTheHandChoiceFromChangingLastView) {
  g_mkdir((dir / "plain").c_str(), 0755);
  g_mkdir((dir / "own").c_str(), 0755);
  store(dir / "own", MORVEK_METAFILE_KEY_VIEW_TYPE, "MorvekDetailsView", "void", 1);
  set_pref("default-view", "void");
  set_pref("last-view", "MorvekIconView");

  MorvekWindow *window = open(dir / "plain");
  activate(window, "view-as-compact-list");
  EXPECT_EQ(view_type(window), "MorvekCompactView");
  EXPECT_EQ(pref_string("last-view"), "MorvekCompactView");

  go(window, dir / "own");
  EXPECT_EQ(view_type(window), "MorvekDetailsView");
  // This folder has no record, yet the window remembers that a folder has once chosen its view.
  // That is why last-view below is still the compact view and not the thumbnails.
  go(window, dir / "plain");
  activate(window, "view-as-thumbnails");
  EXPECT_EQ(view_type(window), "MorvekThumbnailsView");
  EXPECT_EQ(pref_string("last-view"), "MorvekCompactView");
}

TEST_F(Window, SavingFolderSettingsWritesTheChosenScopes) {
  g_mkdir((dir / "one").c_str(), 0755);
  g_mkdir((dir / "tree").c_str(), 0755);
  set_pref("default-view", "void");
  set_pref("last-view", "MorvekIconView");
  MorvekWindow *window = open(dir / "one");
  activate(window, "view-as-detailed-list");
  // A value other than the default has to be set, since defaults are not written to the record, as
  // the flags below show.
  morvek_window_set_zoom_level(window, MORVEK_ZOOM_LEVEL_LARGE);
  activate(window, "save-folder-settings");

  auto records = dump();
  // A missing record gives an empty string here, and the searches below then fail instead of
  // crashing.
  const std::string own = records[dir / "one"];
  // tdbdump prints an unprintable byte as a backslash and two hex digits. Each setting is a key
  // byte followed by its text, here byte 1 for the view class, then 2 for the zoom, 3 for the
  // geometry and 4 for the flags.
  EXPECT_NE(own.find("\\01MorvekDetailsView"), std::string::npos) << own;
  // The zoom is stored as an icon size and not as the number of the level, so the expected text
  // goes through the same conversion.
  const std::string zoom = "\\02" + std::to_string(int(morvek_zoom_level_to_icon_size(MORVEK_ZOOM_LEVEL_LARGE)));
  EXPECT_NE(own.find(zoom), std::string::npos) << own;
  EXPECT_NE(own.find("\\03"), std::string::npos) << "geometry: " << own;
  // The default flags are not stored; neither are scopes that were not asked for.
  EXPECT_EQ(own.find("\\04"), std::string::npos) << own;
  EXPECT_EQ(records.count(dir / "one/*/"), 0u);
  EXPECT_EQ(records.count(dir / "one/**/"), 0u);

  go(window, dir / "tree");
  activate(window, "view-as-compact-list");
  // Adds 4 to the usual flags of 3. The 7 differs from the default and is therefore written.
  activate(window, "show-metadata");
  activate(window, "save-folder-settings-recursively");
  records = dump();
  for (const std::string &key : {dir / "tree", dir / "tree/*/", dir / "tree/**/"}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(records.count(key), 1u);
    EXPECT_NE(records[key].find("\\01MorvekCompactView"), std::string::npos) << records[key];
    // This is byte 04 followed by the character 7, the flags value, and not one octal number.
    EXPECT_NE(records[key].find("\\047"), std::string::npos) << records[key];
    EXPECT_EQ(records[key].find("\\03"), std::string::npos) << "no geometry: " << records[key];
  }

  // A new window on a folder below takes what was saved.
  g_mkdir((dir / "tree/below").c_str(), 0755);
  MorvekWindow *other = open(dir / "tree/below");
  EXPECT_EQ(view_type(other), "MorvekCompactView");
  EXPECT_EQ(view_flags(other), 7);
}

// Settings the user asked to keep that the disk had no room for must not pass for saved.
TEST_F(Window, SavingFolderSettingsOnAFullDiskSaysSo) {
  const std::string cache = home() + "/.cache/Morvek";
  ASSERT_EQ(g_mkdir_with_parents(cache.c_str(), 0700), 0);
  // A tiny file system mounted over the cache folder limits the space for the metafile and leaves
  // the rest of the disk alone.
  Tmpfs disk(cache, "8k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount tmpfs";
  g_mkdir((dir / "one").c_str(), 0755);
  MorvekWindow *window = open(dir / "one");
  activate(window, "view-as-detailed-list");
  // Asks for far more than the 8k there is, so it fails after using up what is left; its status is
  // of no interest. It comes after the window is open, so that the shortage hits the save.
  run_command({"sh", "-c", "head -c 65536 /dev/zero > '" + cache + "/filler'"});

  std::string shown;
  DialogDriver driver(GTK_TYPE_MESSAGE_DIALOG);
  read_and_close_message(driver, window, shown);
  activate(window, "save-folder-settings");
  EXPECT_TRUE(driver.all_done()) << "the failure was not shown";
  EXPECT_NE(shown.find("Failed to save the folder settings"), std::string::npos) << shown;
  EXPECT_NE(shown.find(g_strerror(ENOSPC)), std::string::npos) << shown;
}

// A bookmark that cannot be stored stays for this session, and the user is told it will not last.
TEST_F(Window, ABookmarkThatCannotBeSavedIsKeptAndReported) {
  g_mkdir((dir / "m").c_str(), 0755);
  MorvekWindow *window = open(dir / "m");
  // Tells whether the folder has a row that the user may change, which is what a bookmark is. A
  // folder without a row leaves the flag FALSE.
  auto bookmarked = [&] {
    MorvekFile *file = file_for(dir / "m");
    GtkTreeIter iter;
    MorvekShortcutsModel *model = morvek_shortcuts_model_get_default();
    gboolean mutable_row = FALSE;
    if (morvek_shortcuts_model_iter_for_file(model, file, &iter))
      gtk_tree_model_get(GTK_TREE_MODEL(model), &iter, MORVEK_SHORTCUTS_MODEL_COLUMN_MUTABLE, &mutable_row, -1);
    g_object_unref(model);
    g_object_unref(file);
    return mutable_row == TRUE;
  };
  ASSERT_FALSE(bookmarked());
  // The home folder belongs to root: the unprivileged user cannot write the bookmarks file there.
  EXPECT_TRUE(run_as_nobody([&] {
    std::string shown;
    DialogDriver driver(GTK_TYPE_MESSAGE_DIALOG);
    read_and_close_message(driver, window, shown);
    LogCapture log({"Morvek"});
    // The model also logs a warning when the write fails. It is announced here as expected, and
    // check() then verifies that it came.
    log.expect("Morvek", G_LOG_LEVEL_WARNING, "*Failed to open*for writing*");
    activate(window, "add-bookmark");
    log.check();
    EXPECT_TRUE(driver.all_done()) << "the failure was not shown";
    EXPECT_NE(shown.find("could not be saved"), std::string::npos) << shown;
    EXPECT_NE(shown.find(g_strerror(EACCES)), std::string::npos) << shown;
    // The row is looked up again after the failed save: a failure to write must not take the
    // bookmark out of the model.
    EXPECT_TRUE(bookmarked()) << "the pane must keep what the user added";
  }));
}

// Renaming a bookmark in the side pane while its file cannot be written keeps the new name for
// this session and says that it will not last.
TEST_F(Window, ABookmarkRenameThatCannotBeSavedIsKeptAndReported) {
  g_mkdir((dir / "r").c_str(), 0755);
  MorvekWindow *window = open(dir / "r");
  // This runs while the bookmarks file can still be written, so the bookmark itself is saved and
  // only the rename below fails.
  activate(window, "add-bookmark");
  // The renaming goes through the side pane's list, so the shortcuts pane is brought up unless it
  // is there already.
  if (!MORVEK_IS_SHORTCUTS_PANE(_morvek_window_get_side_pane(window))) activate(window, "view-side-pane-shortcuts");
  GtkWidget *view = find_first(GTK_WIDGET(window), MORVEK_TYPE_SHORTCUTS_VIEW);
  ASSERT_NE(view, nullptr);
  MorvekShortcutsModel *model = morvek_shortcuts_model_get_default();
  MorvekFile *file = file_for(dir / "r");
  GtkTreeIter iter;
  ASSERT_TRUE(morvek_shortcuts_model_iter_for_file(model, file, &iter));
  g_object_unref(file);
  // Reads the name from the model through the iterator found above, so it shows what the model
  // holds after the edit and not what the cell was told.
  auto row_name = [&] {
    gchar *name = nullptr;
    gtk_tree_model_get(GTK_TREE_MODEL(model), &iter, MORVEK_SHORTCUTS_MODEL_COLUMN_NAME, &name, -1);
    std::string out = name ? name : "";
    g_free(name);
    return out;
  };
  GtkTreePath *path = gtk_tree_model_get_path(GTK_TREE_MODEL(model), &iter);
  // The "edited" signal names its row by a path in text form, so the path is turned into a string
  // that lasts until the signal is sent.
  gchar *path_string = gtk_tree_path_to_string(path);
  gtk_tree_path_free(path);
  GtkCellRenderer *text = nullptr;
  GList *cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(gtk_tree_view_get_column(GTK_TREE_VIEW(view), 0)));
  // The column can hold other renderers besides the one for the name, so the text renderer is
  // picked by type. The list is freed afterwards, but the renderers belong to the column.
  for (GList *l = cells; l; l = l->next)
    if (GTK_IS_CELL_RENDERER_TEXT(l->data)) text = GTK_CELL_RENDERER(l->data);
  g_list_free(cells);
  ASSERT_NE(text, nullptr);

  EXPECT_TRUE(run_as_nobody([&] {
    std::string shown;
    DialogDriver driver(GTK_TYPE_MESSAGE_DIALOG);
    read_and_close_message(driver, window, shown);
    LogCapture log({"Morvek"});
    log.expect("Morvek", G_LOG_LEVEL_WARNING, "*Failed to open*for writing*");
    // What the text cell reports when the user finishes editing the name.
    g_signal_emit_by_name(text, "edited", path_string, "Renamed");
    log.check();
    EXPECT_TRUE(driver.all_done()) << "the failure was not shown";
    EXPECT_NE(shown.find("The bookmark was renamed but could not be saved"), std::string::npos) << shown;
    EXPECT_NE(shown.find(g_strerror(EACCES)), std::string::npos) << shown;
    EXPECT_EQ(row_name(), "Renamed") << "the pane must keep the name the user gave";
  }));
  g_free(path_string);
  g_object_unref(model);
}

// Scrolls down a long folder, notes the first visible file, leaves, comes back with "back" and
// expects the same file to be first again.
TEST_F(Window, ReturningToAFolderScrollsToTheFileFirstInViewWhenItWasLeft) {
  g_mkdir((dir / "many").c_str(), 0755);
  g_mkdir((dir / "else").c_str(), 0755);
  // Numbering from 1000 gives each name four digits, f1000 to f1299, so sorting by text and by
  // number agree. The small window below cannot show 300 files at once, so there is something to
  // scroll.
  for (int i = 0; i < 300; ++i) write_file(dir / ("many/f" + std::to_string(1000 + i)), "");
  set_pref("default-view", "MorvekIconView");
  MorvekWindow *window = open(dir / "many");
  gtk_window_resize(GTK_WINDOW(window), 500, 300);
  GtkWidget *view = _morvek_window_get_view(window);
  ASSERT_NE(view, nullptr);
  MorvekFile *target = file_for(dir / "many/f1200");
  ASSERT_TRUE(wait_until([&] {
    // The scroll is repeated on each try, because one made before the files are listed and laid
    // out may have no effect.
    morvek_window_scroll_to_file(window, target, FALSE, TRUE, 0.0f, 0.0f);
    MorvekFile *first = nullptr;
    // A first file other than f1000 proves that the view has really moved away from the top.
    const bool ok = morvek_view_get_visible_range(MORVEK_VIEW(view), &first, nullptr) && first != nullptr &&
                    path_of(first) != dir / "many/f1000";
    if (first) g_object_unref(first);
    return ok;
  }));
  MorvekFile *first_before = nullptr;
  ASSERT_TRUE(morvek_view_get_visible_range(MORVEK_VIEW(view), &first_before, nullptr));
  // Whatever file is first is taken as the reference. It need not be f1200, because the row layout
  // decides where the scroll can stop.
  const std::string before = path_of(first_before);
  g_object_unref(first_before);

  go(window, dir / "else");
  activate(window, "back");
  EXPECT_EQ(path_of(morvek_window_get_current_directory(window)), dir / "many");
  // The view is fetched again, since changing folders may have replaced the widget.
  view = _morvek_window_get_view(window);
  std::string after;
  EXPECT_TRUE(wait_until([&] {
    MorvekFile *first = nullptr;
    morvek_view_get_visible_range(MORVEK_VIEW(view), &first, nullptr);
    // While nothing is listed yet the first file is null and this becomes "(none)", which never
    // equals the path noted before, so the wait goes on.
    after = path_of(first);
    if (first) g_object_unref(first);
    return after == before;
  })) << before
      << " != " << after;
  g_object_unref(target);
}

TEST_F(Window, AClosedWindowIsFinalizedWithItsParts) {
  g_mkdir((dir / "x").c_str(), 0755);
  FinalizeCheck check;
  MorvekWindow *window = open(dir / "x");
  // The pane and the view are switched before they are watched, so the watched objects are the
  // ones the window holds when it is closed.
  activate(window, "view-side-pane-tree");
  activate(window, "view-as-detailed-list");
  check.watch(window, "window");
  check.watch(_morvek_window_get_view(window), "view");
  check.watch(_morvek_window_get_side_pane(window), "side pane");
  gtk_widget_destroy(GTK_WIDGET(window));
  // Fails if something still holds a reference to the window, its view or its side pane after the
  // window has been destroyed.
  check.check();
}

// Whether any widget below widget is of the type.
bool has_descendant(GtkWidget *widget, GType type) {
  // The widget itself counts as a match too. Internal children that a container does not list are
  // not searched.
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return true;
  if (!GTK_IS_CONTAINER(widget)) return false;
  GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
  bool found = false;
  for (GList *lp = children; lp && !found; lp = lp->next) found = has_descendant(GTK_WIDGET(lp->data), type);
  g_list_free(children);
  return found;
}

TEST_F(Window, OnlyTheFirstWindowAfterStartUpIsTheDesktopAndItHasNoBars) {
  g_mkdir((dir / "desk").c_str(), 0755);
  set_pref("last-view", "MorvekDetailsView");
  // The flag is used up by the first window opened after it, so the order of the next two calls
  // decides which one becomes the desktop.
  morvek_startup_set_desktop_flag(TRUE);
  MorvekWindow *desktop = open(dir / "desk");
  MorvekWindow *plain = open(dir / "desk");
  gboolean is_desktop = FALSE;
  g_object_get(desktop, "desktop-window", &is_desktop, nullptr);
  EXPECT_TRUE(is_desktop);
  g_object_get(plain, "desktop-window", &is_desktop, nullptr);
  EXPECT_FALSE(is_desktop);

  EXPECT_EQ(gtk_window_get_type_hint(GTK_WINDOW(desktop)), GDK_WINDOW_TYPE_HINT_DESKTOP);
  // The entry type is in the list so that a location entry outside a toolbar would be found as
  // well.
  for (GType bar : {GTK_TYPE_MENU_BAR, GTK_TYPE_TOOLBAR, GTK_TYPE_STATUSBAR, GTK_TYPE_ENTRY})
    EXPECT_FALSE(has_descendant(GTK_WIDGET(desktop), bar)) << g_type_name(bar);
  EXPECT_EQ(_morvek_window_get_side_pane(desktop), nullptr);
  EXPECT_TRUE(has_descendant(GTK_WIDGET(plain), GTK_TYPE_MENU_BAR));
  // The desktop always shows icons and its view choice is nobody's last view.
  EXPECT_EQ(view_type(desktop), "MorvekIconView");
  // An ordinary window on the same folder follows last-view. This shows that the icon view above
  // comes from being the desktop and not from the folder.
  EXPECT_EQ(view_type(plain), "MorvekDetailsView");
  EXPECT_EQ(pref_string("last-view"), "MorvekDetailsView");
}

// The first widget below widget of the type, or NULL.
GtkWidget *find_descendant(GtkWidget *widget, GType type) {
  // Searches depth first, each child's whole subtree before the next child. The result is borrowed
  // from its container, so it must be looked up again after the window's parts have been rebuilt.
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget *found = nullptr;
  for (GList *lp = children; lp && !found; lp = lp->next) found = find_descendant(GTK_WIDGET(lp->data), type);
  g_list_free(children);
  return found;
}

TEST_F(Window, WithTheToolbarOnTheEntryGoesIntoItAndTheButtonsStayAbove) {
  g_mkdir((dir / "x").c_str(), 0755);
  MorvekPreferences *preferences = morvek_preferences_get_default();
  // Set before the window is opened, because the test checks the arrangement that it is built
  // with.
  g_object_set(preferences, "show-toolbar", TRUE, "show-buttons-location-bar", TRUE, "show-entry-location-bar", TRUE,
               nullptr);
  g_object_unref(preferences);
  MorvekWindow *window = open(dir / "x");
  GtkWidget *entry = find_descendant(GTK_WIDGET(window), MORVEK_TYPE_LOCATION_ENTRY);
  GtkWidget *buttons = find_descendant(GTK_WIDGET(window), MORVEK_TYPE_LOCATION_BUTTONS);
  ASSERT_TRUE(entry && buttons);
  EXPECT_NE(gtk_widget_get_ancestor(entry, GTK_TYPE_TOOLBAR), nullptr);
  EXPECT_EQ(gtk_widget_get_ancestor(buttons, GTK_TYPE_TOOLBAR), nullptr);

  // Without the entry the buttons take the toolbar; without the toolbar both leave it.
  activate(window, "view-location-selector-toolbar");
  EXPECT_EQ(find_descendant(GTK_WIDGET(window), MORVEK_TYPE_LOCATION_ENTRY), nullptr);
  // The buttons may have been rebuilt or moved by the action, so the earlier pointer is not used
  // again.
  buttons = find_descendant(GTK_WIDGET(window), MORVEK_TYPE_LOCATION_BUTTONS);
  ASSERT_NE(buttons, nullptr);
  EXPECT_NE(gtk_widget_get_ancestor(buttons, GTK_TYPE_TOOLBAR), nullptr);
  activate(window, "view-toolbar");
  EXPECT_EQ(find_descendant(GTK_WIDGET(window), GTK_TYPE_TOOLBAR), nullptr);
  buttons = find_descendant(GTK_WIDGET(window), MORVEK_TYPE_LOCATION_BUTTONS);
  ASSERT_NE(buttons, nullptr);
}

// Follows the flag bits: hiding icons takes 1 from 3 and leaves 2. Hiding names as well would
// leave neither, so it is refused and the value stays 2. Metadata then adds 4, which gives 6.
TEST_F(Window, IconsAndNamesCannotBothBeTurnedOff) {
  g_mkdir((dir / "x").c_str(), 0755);
  set_pref("default-view", "MorvekIconView");
  MorvekWindow *window = open(dir / "x");
  EXPECT_EQ(view_flags(window), 3);
  activate(window, "show-icon");
  EXPECT_EQ(view_flags(window), 2);
  activate(window, "show-name");
  EXPECT_EQ(view_flags(window), 2);
  activate(window, "show-metadata");
  EXPECT_EQ(view_flags(window), 6);
  // The toggles follow the view.
  GtkUIManager *ui = nullptr;
  g_object_get(window, "ui-manager", &ui, nullptr);
  // The refused action had already been activated, so the menu item must have been set back to
  // agree with the view, which still shows names.
  GtkWidget *item = gtk_ui_manager_get_widget(ui, "/main-menu/view-menu/show-name");
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)));
  g_object_unref(ui);
}

TEST_F(Window, TheBookmarksMenuIsRebuiltOnlyWhenARowsNameChanges) {
  g_mkdir((dir / "m").c_str(), 0755);
  // Written before the window opens, so that the bookmark is in the menu from the start. The text
  // after the address is the bookmark's label.
  write_file(home() + "/.gtk-bookmarks", "file://" + dir / "m" + " first\n");
  MorvekWindow *window = open(dir / "m");
  GtkUIManager *ui = nullptr;
  g_object_get(window, "ui-manager", &ui, nullptr);
  // Looks the action up by name on each call, since a rebuild replaces the action object behind
  // the name.
  auto bookmark_action = [&] { return morvek_gtk_ui_manager_get_action_by_name(ui, "open-bookmark-1"); };
  GtkAction *before = bookmark_action();
  ASSERT_NE(before, nullptr);
  // Watched, so that a new action at the old one's address cannot pass for it.
  g_object_add_weak_pointer(G_OBJECT(before), reinterpret_cast<gpointer *>(&before));

  MorvekShortcutsModel *model = morvek_shortcuts_model_get_default();
  GtkTreeModel *tree = GTK_TREE_MODEL(model);
  GtkTreeIter iter;
  bool found = false;
  for (gboolean valid = gtk_tree_model_get_iter_first(tree, &iter); valid && !found;
       valid = gtk_tree_model_iter_next(tree, &iter)) {
    MorvekFile *file = nullptr;
    gtk_tree_model_get(tree, &iter, MORVEK_SHORTCUTS_MODEL_COLUMN_FILE, &file, -1);
    found = file && path_of(file) == dir / "m" && gtk_tree_model_iter_n_children(tree, nullptr) > 0;
    if (file) g_object_unref(file);
    // Leaves before the loop's step runs, which would move the iterator on to the row after the
    // one found.
    if (found) break;
  }
  ASSERT_TRUE(found);
  // A change that leaves the name alone (an icon, a volume's state) keeps the menu.
  GtkTreePath *path = gtk_tree_model_get_path(tree, &iter);
  // Sends the change signal without changing anything, which stands for an update that leaves the
  // name as it was.
  gtk_tree_model_row_changed(tree, path, &iter);
  gtk_tree_path_free(path);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(bookmark_action(), before);

  ASSERT_TRUE(morvek_shortcuts_model_rename(model, &iter, "second", nullptr));
  flush_main_loop();
  // The weak pointer is cleared when the old action is finalized, so null here means that the
  // rebuild really let go of it.
  EXPECT_EQ(before, nullptr);
  GtkAction *after = bookmark_action();
  ASSERT_NE(after, nullptr);
  EXPECT_STREQ(gtk_action_get_label(after), "second");
  // If the check above failed, the action is still alive and would later write to this local
  // variable, so the weak pointer is taken off.
  if (before) g_object_remove_weak_pointer(G_OBJECT(before), reinterpret_cast<gpointer *>(&before));
  g_object_unref(model);
  g_object_unref(ui);
}

TEST_F(Window, ABookmarksFileRewrittenWithManyEntriesIsTakenInOneRebuild) {
  g_mkdir((dir / "m").c_str(), 0755);
  MorvekWindow *window = open(dir / "m");
  GtkUIManager *ui = nullptr;
  g_object_get(window, "ui-manager", &ui, nullptr);
  // Another program writes the file: the model reports one new row per line. Rebuilding the menu
  // for each of them made this take minutes.
  std::string bookmarks;
  // The lines name the same folder but carry different labels, and each becomes a row of its own.
  // The number in the label matches the bookmark's position.
  for (int i = 1; i <= 1500; ++i) bookmarks += "file://" + dir / "m" + " name" + std::to_string(i) + "\n";
  write_file(home() + "/.gtk-bookmarks", bookmarks);
  // Waiting for the last entry means that the whole file has been taken in. The 30 seconds are the
  // real check here: a rebuild for each of the 1500 rows would not finish in that time.
  EXPECT_TRUE(wait_until([&] { return morvek_gtk_ui_manager_get_action_by_name(ui, "open-bookmark-1500") != nullptr; },
                         30000));
  GtkWidget *item = gtk_ui_manager_get_widget(ui, "/main-menu/go-menu/placeholder-bookmarks/open-bookmark-1500");
  ASSERT_NE(item, nullptr);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(item)))), "name1500");
  g_object_unref(ui);
}

TEST_F(Window, AShownFolderThatVanishesGivesWayToItsNearestExistingAncestor) {
  g_mkdir_with_parents((dir / "a/b/c").c_str(), 0755);
  MorvekWindow *window = open(dir / "a/b/c");
  EXPECT_EQ(path_of(morvek_window_get_current_directory(window)), dir / "a/b/c");
  // Removes c together with its parent b, so going up one level is not enough and a is the nearest
  // folder left.
  CommandResult r = run_command({"rm", "-rf", dir / "a/b"});
  ASSERT_EQ(r.status, 0);
  // The window learns of the deletion while the main loop runs, so the change of folder is waited
  // for and not expected at once.
  EXPECT_TRUE(wait_until([&] { return path_of(morvek_window_get_current_directory(window)) == dir / "a"; }, 5000))
      << path_of(morvek_window_get_current_directory(window));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "a - File Manager");
}

// Back to a folder that was deleted meanwhile is refused; the history must still stand where the
// window does, or the folder shown is lost from it and the dead one comes back on the next step.
TEST_F(Window, ARefusedFolderLeavesTheHistoryWhereTheWindowIs) {
  for (const char *name : {"one", "two", "three", "four"}) ASSERT_EQ(g_mkdir((dir / name).c_str(), 0755), 0);
  MorvekWindow *window = open(dir / "one");
  go(window, dir / "two");
  go(window, dir / "three");
  // The window shows three and has two directly behind it in the history, so the next step back
  // runs into the missing folder.
  ASSERT_EQ(g_rmdir((dir / "two").c_str()), 0);
  {
    DialogDriver driver(GTK_TYPE_MESSAGE_DIALOG);
    std::string shown;
    read_and_close_message(driver, window, shown);
    activate(window, "back");
    EXPECT_TRUE(driver.all_done());
    EXPECT_NE(shown.find("two"), std::string::npos) << shown;
  }
  EXPECT_EQ(path_of(morvek_window_get_current_directory(window)), dir / "three");
  // Visiting four records the folder that is left in the history. If the refused step had moved
  // the history, three would be missing and the next "back" would end somewhere else.
  go(window, dir / "four");
  {
    DialogDriver driver(GTK_TYPE_MESSAGE_DIALOG);
    // No answer is queued this time, because a step back to three, which exists, should raise no
    // dialog.
    activate(window, "back");
  }
  EXPECT_EQ(path_of(morvek_window_get_current_directory(window)), dir / "three");
}

// A folder deleted since, stepped to either way, is refused and forgotten: the folders beyond it
// stay reachable both ways, and no later step runs into it again.
TEST_F(Window, ARefusedStepKeepsEveryOtherFolderOfTheHistory) {
  for (const bool forward : {false, true}) {
    SCOPED_TRACE(forward ? "forward" : "back");
    const std::string base = dir / (forward ? "f" : "b");
    // The empty name comes first and creates the base folder that the others are made in. Each
    // round has its own base, so the folder removed in one does not affect the other.
    for (const char *name : {"", "/one", "/two", "/three", "/four"})
      ASSERT_EQ(g_mkdir((base + name).c_str(), 0755), 0);
    MorvekWindow *window = open(base + "/one");
    for (const char *name : {"/two", "/three", "/four"}) go(window, base + name);
    // Puts the window right beside two: three steps back from four reach one, with two next going
    // forward, and a single step back reaches three, with two next going back.
    if (forward)
      for (int i = 0; i < 3; ++i) activate(window, "back");
    else
      activate(window, "back");
    const std::string from = forward ? base + "/one" : base + "/three";
    ASSERT_EQ(path_of(morvek_window_get_current_directory(window)), from);
    ASSERT_EQ(g_rmdir((base + "/two").c_str()), 0);
    {
      DialogDriver driver(GTK_TYPE_MESSAGE_DIALOG);
      std::string shown;
      read_and_close_message(driver, window, shown);
      activate(window, forward ? "forward" : "back");
      EXPECT_TRUE(driver.all_done());
      EXPECT_NE(shown.find("two"), std::string::npos) << shown;
    }
    EXPECT_EQ(path_of(morvek_window_get_current_directory(window)), from);
    DialogDriver no_dialog(GTK_TYPE_MESSAGE_DIALOG);
    // After the refusal two is gone from the history. From one, forward now goes to three and
    // four, and back returns to three and then to one. From three, back goes to one and forward
    // returns to three.
    const std::vector<std::string> steps =
        forward ? std::vector<std::string>{"forward", "forward", "back", "back"} : std::vector<std::string>{"back", "forward"};
    const std::vector<std::string> expected =
        forward ? std::vector<std::string>{"/three", "/four", "/three", "/one"} : std::vector<std::string>{"/one", "/three"};
    for (size_t i = 0; i < steps.size(); ++i) {
      activate(window, steps[i].c_str());
      EXPECT_EQ(path_of(morvek_window_get_current_directory(window)), base + expected[i]) << "after " << steps[i];
    }
  }
}

TEST_F(Window, BookmarksGetTheirAcceleratorsByNumber) {
  // 31 bookmarks; the fifth one's name holds a slash and an underscore.
  std::string bookmarks;
  // There is one bookmark more than there are shortcuts, so the case without a shortcut is covered
  // too. Only the fifth gets a label; the others have just an address.
  for (int i = 1; i <= 31; ++i) {
    const std::string folder = dir / ("b" + std::to_string(i));
    g_mkdir(folder.c_str(), 0755);
    bookmarks += "file://" + folder + (i == 5 ? " a/b_c" : "") + "\n";
  }
  write_file(home() + "/.gtk-bookmarks", bookmarks);
  g_mkdir((dir / "start").c_str(), 0755);
  MorvekWindow *window = open(dir / "start");

  // Bookmarks are grouped by ten, with the digit 0 standing for the tenth: 1 to 10 use Ctrl, 11 to
  // 20 Alt, 21 to 30 both together. So 20 is Alt+0, and 31 has an entry in the map but no key.
  struct Accel {
    int n;
    guint key;
    GdkModifierType mods;
  } accels[] = {
      {1, GDK_KEY_1, GDK_CONTROL_MASK},
      {10, GDK_KEY_0, GDK_CONTROL_MASK},
      {11, GDK_KEY_1, GDK_MOD1_MASK},
      {20, GDK_KEY_0, GDK_MOD1_MASK},
      {21, GDK_KEY_1, GdkModifierType(GDK_CONTROL_MASK | GDK_MOD1_MASK)},
      {30, GDK_KEY_0, GdkModifierType(GDK_CONTROL_MASK | GDK_MOD1_MASK)},
      {31, 0, GdkModifierType(0)},
  };
  for (const Accel &a : accels) {
    SCOPED_TRACE(a.n);
    GtkAccelKey key = {};
    const std::string path = "<Actions>/MorvekWindow/open-bookmark-" + std::to_string(a.n);
    ASSERT_TRUE(gtk_accel_map_lookup_entry(path.c_str(), &key));
    EXPECT_EQ(key.accel_key, a.key);
    // Other modifier bits are masked out, so only Ctrl and Alt are compared.
    EXPECT_EQ(key.accel_mods & (GDK_CONTROL_MASK | GDK_MOD1_MASK), a.mods);
  }

  // The main keyboard's digits and the keypad's open the same bookmarks.
  GdkWindow *gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  // The modifiers give the group of ten and the key gives the digit: Alt with keypad 2 is 10 + 2 =
  // 12, and Ctrl+Alt with keypad 0 is 30.
  struct Key {
    guint keyval;
    GdkModifierType mods;
    int n;
  } keys[] = {
      {GDK_KEY_2, GDK_CONTROL_MASK, 2},
      {GDK_KEY_KP_3, GDK_CONTROL_MASK, 3},
      {GDK_KEY_KP_2, GDK_MOD1_MASK, 12},
      {GDK_KEY_KP_0, GdkModifierType(GDK_CONTROL_MASK | GDK_MOD1_MASK), 30},
  };
  for (const Key &k : keys) {
    SCOPED_TRACE(k.n);
    // With Num Lock on (Mod2), as keypad digits are typed.
    tap_key(gdk_window, k.keyval, GdkModifierType(k.mods | GDK_MOD2_MASK));
    // Each key leads to a folder different from the one before, so the wait cannot succeed on a
    // folder that was already shown.
    EXPECT_TRUE(wait_until(
        [&] { return path_of(morvek_window_get_current_directory(window)) == dir / ("b" + std::to_string(k.n)); },
        3000))
        << path_of(morvek_window_get_current_directory(window));
  }

  // The slashed name is a menu item of its own, showing its underscore, and opens its folder.
  GtkUIManager *ui = nullptr;
  g_object_get(window, "ui-manager", &ui, nullptr);
  GtkWidget *item = gtk_ui_manager_get_widget(ui, "/main-menu/go-menu/placeholder-bookmarks/open-bookmark-5");
  ASSERT_NE(item, nullptr);
  // If the underscore were taken as the mark of a mnemonic, the label's text would be "a/bc".
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(item)))), "a/b_c");
  // The window shows b30 at this point, so arriving in b5 can only come from this menu item.
  gtk_menu_item_activate(GTK_MENU_ITEM(item));
  EXPECT_TRUE(wait_until([&] { return path_of(morvek_window_get_current_directory(window)) == dir / "b5"; }, 3000));
  g_object_unref(ui);
}

}  // namespace
