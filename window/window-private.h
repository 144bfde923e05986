// The instance of MorvekWindow and the functions its source files share. The window is split by
// subject: construction, actions and menus (window.cpp, window-actions.cpp, window-bookmarks.cpp)
// and folders, views and settings (window-folders.cpp).
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "browser/icon-factory.h"
#include "browser/launcher.h"
#include "browser/preferences.h"
#include "browser/shortcuts-model.h"
#include "browser/clipboard-manager.h"
#include "extensions/provider-factory.h"
#include "vfs/volume-manager.h"
#include "window/history.h"
#include "window/window.h"

struct _MorvekWindow {
  GtkWindow __parent__;

  MorvekxProviderFactory *provider_factory;
  guint custom_preferences_merge_id;
  guint bookmark_items_merge_id;
  // Held between realize and unrealize.
  MorvekClipboardManager *clipboard;
  MorvekPreferences *preferences;
  MorvekIconFactory *icon_factory;
  GtkActionGroup *action_group;
  GtkUIManager *ui_manager;
  MorvekVfsVolumeManager *volume_manager;

  GtkWidget *table;
  GtkWidget *throbber;
  GtkWidget *paned;
  GtkWidget *sidepane;
  GtkWidget *view_box;
  GtkWidget *view;
  GtkWidget *statusbar;
  GtkWidget *location_buttons;
  GtkWidget *location_entry;
  GtkWidget *location_toolbar;

  MorvekHistory *history;
  MorvekLauncher *launcher;
  MorvekFile *current_directory;
  MorvekZoomLevel zoom_level;
  guint custom_preferences_idle_id;
  guint save_geometry_timer_id;
  // Folder -> first visible file when the window last left it; both referenced.
  GHashTable *scroll_to_files;
  // What "toggle-sidepane" brings back; G_TYPE_INVALID before its first use.
  GType remembered_sidepane_type;
  gboolean desktop;
  // Set once a folder chose the view class; the choice by hand then no longer changes "last-view".
  gboolean view_from_folder;
  MorvekShortcutsModel *shortcuts_model;
  GtkAccelGroup *bookmark_accel_group;
  gint bookmark_row_offset;
  // Set while the window itself moves a view-flags toggle.
  gboolean toggle_guard;
  // The names of the shortcuts rows when the bookmarks were last built, by row.
  std::vector<std::string> *bookmark_names;
  // A rebuild of the bookmarks waiting for a burst of row changes to end.
  guint bookmark_rebuild_id;
  // Whether the view radio group's "changed" leads to the view switch yet.
  gboolean view_switch_connected;
  // The statusbar's text is read from the view once the changes of a burst are over.
  guint statusbar_text_id;
};

// Keeps *slot pointing at widget until the widget is destroyed, then clears it.
void _morvek_window_track_widget(GtkWidget *widget, GtkWidget **slot);

// The four view classes of the radio actions, by the actions' values.
enum { MORVEK_WINDOW_N_VIEW_TYPES = 4 };
GType _morvek_window_view_type(gint index);
// The radio value of type; -1 when it is none of the four.
gint _morvek_window_view_index(GType type);

// Shows the view's "statusbar-text" in the statusbar: now, and again after each change, once
// the main loop is idle. A view's text may cost a walk over every row, and a paste or a selection
// of thousands of files changes it thousands of times in one go.
void _morvek_window_follow_statusbar_text(MorvekWindow *window);
void _morvek_window_update_statusbar_text(MorvekWindow *window);

// window-actions.cpp
void _morvek_window_add_actions(MorvekWindow *window);
void _morvek_window_install_location_bars(MorvekWindow *window);
void _morvek_window_install_sidepane(MorvekWindow *window, GType type);
// Opens folder through the launcher: here, unless "always-new-window" asks for a new window.
void _morvek_window_open_folder(MorvekWindow *window, MorvekFile *folder);
// The side pane types, by the names that "last-side-pane" holds; G_TYPE_NONE when not built.
GType _morvek_window_shortcuts_pane_type(void);
GType _morvek_window_tree_pane_type(void);

// window-bookmarks.cpp
void _morvek_window_connect_bookmarks(MorvekWindow *window);
void _morvek_window_disconnect_bookmarks(MorvekWindow *window);
void _morvek_window_rebuild_bookmarks(MorvekWindow *window);
void _morvek_window_connect_proxy(GtkUIManager *manager, GtkAction *action, GtkWidget *proxy, MorvekWindow *window);
void _morvek_window_disconnect_proxy(GtkUIManager *manager, GtkAction *action, GtkWidget *proxy, MorvekWindow *window);

// window-folders.cpp
void _morvek_window_restore_geometry(MorvekWindow *window);
void _morvek_window_save_folder_settings(MorvekWindow *window, guint scope_mask);
void _morvek_window_view_flag_toggled(GtkToggleAction *action, MorvekWindow *window);
gboolean _morvek_window_configure_event(GtkWidget *widget, GdkEventConfigure *event);
gboolean _morvek_window_real_back(MorvekWindow *window);
gboolean _morvek_window_real_reload(MorvekWindow *window);
gboolean _morvek_window_real_zoom_in(MorvekWindow *window);
gboolean _morvek_window_real_zoom_out(MorvekWindow *window);
gboolean _morvek_window_real_zoom_reset(MorvekWindow *window);
gboolean _morvek_window_real_go_up(MorvekWindow *window);
gboolean _morvek_window_real_toggle_sidepane(MorvekWindow *window);
// The first visible file of the view (new reference), or NULL.
MorvekFile *_morvek_window_first_visible_file(MorvekWindow *window);
