// What happens when the window's folder changes: the view class, flags and zoom chosen for the
// folder, the view switch, the scroll position kept per folder, the window geometry, the folder
// settings stored in the metafile, a typed location, and the default handlers of the action
// signals.
#include <glib/gi18n.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "browser/gtk-extensions.h"
#include "browser/metafile.h"
#include "browser/path-entry.h"
#include "browser/view.h"
#include "dialogs/dialogs.h"
#include "dialogs/location-dialog.h"
#include "util/check.h"
#include "util/ref-ptr.h"
#include "vfs/ref-traits.h"
#include "widgets/binding.h"
#include "widgets/compat.h"
#include "window/location-bar.h"
#include "window/window-private.h"

using morvek::GErrorPtr;
using morvek::InfoPtr;
using morvek::out;
using morvek::PathPtr;
using morvek::RefPtr;

namespace {

// Doubles as a marker in choose_view_type: a "default-view" preference with this text means that
// the class in "last-view" is used instead.
constexpr const gchar *kDefaultViewType = "void";
constexpr const gchar *kDefaultZoom = "32";
constexpr const gchar *kDefaultGeometry = "";
// The text form of 3, that is icon (1) plus name (2); view_flags_of and view_switch fall back to
// the same number.
constexpr const gchar *kDefaultViewFlags = "3";

void view_switch(MorvekWindow *window);

// One member stands for the whole radio group: the current value is read and set through it, and
// "changed" is connected to it.
GtkRadioAction *view_radio(MorvekWindow *window) {
  return GTK_RADIO_ACTION(gtk_action_group_get_action(window->action_group, "view-as-icons"));
}

// The whole text as one decimal integer.
bool parse_int(const gchar *text, gint *value) {
  // Empty text needs its own test: strtol would return 0 for it with end already at the
  // terminator, and it would pass as a valid zero.
  if (text == nullptr || *text == '\0') return false;
  gchar *end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  const long v = strtol(text, &end, 10);
  // "32" passes; "32px" fails because end stops at the "p"; "99999999999" fails either in strtol
  // or against G_MAXINT, depending on the width of long. On failure *value is left as it was.
  if (errno != 0 || *end != '\0' || v < G_MININT || v > G_MAXINT) return false;
  *value = gint(v);
  return true;
}

// Runs when a folder is set and again on each "changed" signal of that folder, so the title, the
// icon and the "empty-trash" action follow a rename or a change in the folder's size.
void update_title(MorvekWindow *window) {
  MorvekFile *folder = window->current_directory;
  if (folder == nullptr) return;
  gchar *title = g_strdup_printf("%s - %s", morvek_file_get_display_name(folder), _("File Manager"));
  gtk_window_set_title(GTK_WINDOW(window), title);
  g_free(title);
  if (GdkPixbuf *icon =
          morvek_icon_factory_load_file_icon(window->icon_factory, folder, MORVEK_FILE_ICON_STATE_DEFAULT, 48)) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    // The window holds its own reference to the icon, so the one from the factory is dropped here.
    g_object_unref(icon);
  }
  MorvekVfsPath *path = morvek_file_get_path(folder);
  // A folder inside the trash has the trash scheme too, but it also has a parent; only the root
  // shows the action.
  const bool trash_root =
      morvek_vfs_path_get_scheme(path) == MORVEK_VFS_PATH_SCHEME_TRASH && morvek_vfs_path_get_parent(path) == nullptr;
  if (GtkAction *action = gtk_action_group_get_action(window->action_group, "empty-trash")) {
    gtk_action_set_visible(action, trash_root);
    gtk_action_set_sensitive(action, morvek_file_get_size(folder) > 0);
  }
}

// The shown folder vanished: the nearest ancestor that is still a folder takes its place.
void folder_destroyed(MorvekFile *folder, MorvekWindow *window) {
  // Only the folder on show matters; a late signal from another one must not move the window.
  if (folder != window->current_directory) return;
  for (MorvekVfsPath *path = morvek_vfs_path_get_parent(morvek_file_get_path(folder)); path != nullptr;
       path = morvek_vfs_path_get_parent(path)) {
    // Each ancestor is queried anew through its path, and one that cannot be read or is not a
    // directory is passed over. With /a/b/c gone and /a/b gone as well, the window ends up at /a.
    // If no ancestor qualifies, the window is left as it is.
    InfoPtr info = InfoPtr::adopt(morvek_vfs_info_new_for_path(path, nullptr));
    if (!info || info->type != MORVEK_VFS_FILE_TYPE_DIRECTORY) continue;
    RefPtr<MorvekFile> ancestor = RefPtr<MorvekFile>::adopt(morvek_file_get_for_info(info.get()));
    morvek_window_set_current_directory(window, ancestor.get());
    return;
  }
}

// The view class for folder, by the first rule that names one.
GType choose_view_type(MorvekWindow *window, MorvekFile *folder) {
  // The desktop window takes the class with radio value 0, whatever the folder or the preferences
  // say.
  if (window->desktop) return _morvek_window_view_type(0);
  gchar *name = nullptr;
  if (const gchar *stored = morvek_file_get_metadata(folder, MORVEK_METAFILE_KEY_VIEW_TYPE, nullptr)) {
    name = g_strdup(stored);
    // view_switch reads this and then leaves "last-view" alone, so a class stored for one folder
    // does not become the general preference.
    window->view_from_folder = TRUE;
  } else {
    g_object_get(window->preferences, "default-view", &name, nullptr);
  }
  if (name == nullptr || strcmp(name, kDefaultViewType) == 0) {
    g_free(name);
    g_object_get(window->preferences, "last-view", &name, nullptr);
  }
  // The lookup by name finds only registered types.
  for (gint i = 0; i < MORVEK_WINDOW_N_VIEW_TYPES; ++i) _morvek_window_view_type(i);
  GType type = name ? g_type_from_name(name) : G_TYPE_INVALID;
  g_free(name);
  // A name from the metafile or the preferences may be unknown, or name a type that is no view,
  // such as "GtkLabel". Either case falls back to the class at index 0, so the result can be
  // created as a view.
  if (type == G_TYPE_INVALID || !g_type_is_a(type, MORVEK_TYPE_VIEW)) type = _morvek_window_view_type(0);
  return type;
}

void view_loading_changed(GtkWidget *view, GParamSpec *, MorvekWindow *window) {
  // An unrealized window has no GdkWindow to carry a cursor.
  if (!gtk_widget_get_realized(GTK_WIDGET(window))) return;
  GdkWindow *gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (morvek_view_get_loading(MORVEK_VIEW(view))) {
    GdkCursor *cursor = gdk_cursor_new_for_display(gtk_widget_get_display(GTK_WIDGET(window)), GDK_WATCH);
    gdk_window_set_cursor(gdk_window, cursor);
    // The GdkWindow keeps its own reference to the cursor, so this one can go at once.
    gdk_cursor_unref(cursor);
  } else {
    // With no cursor of its own the window goes back to the one of its parent, the normal pointer.
    gdk_window_set_cursor(gdk_window, nullptr);
  }
}

void view_start_open_location(GtkWidget *, const gchar *initial_text, MorvekWindow *window) {
  morvek_window_open_location(window, initial_text);
}

// Ties a toggle action to its bit in the view's "view-flags". Both directions use the table:
// view_flags_changed sets the toggles from the bits, and _morvek_window_view_flag_toggled sets a
// bit from its toggle.
struct FlagToggle {
  const gchar *action;
  gint bit;
};
constexpr FlagToggle kFlagToggles[] = {
    {"show-icon", 1},
    {"show-name", 2},
    {"show-metadata", 4},
    {"show-thumbnail", 8},
};

// Without a view the answer is 3, icon and name, so that callers need no case of their own.
gint view_flags_of(MorvekWindow *window) {
  gint flags = 3;
  if (window->view) g_object_get(window->view, "view-flags", &flags, nullptr);
  return flags;
}

// Brings the four toggles in line with the view. With flags 7, "show-icon", "show-name" and
// "show-metadata" end up active and "show-thumbnail" inactive.
void view_flags_changed(GtkWidget *, GParamSpec *, MorvekWindow *window) {
  const gint flags = view_flags_of(window);
  // Moving a toggle emits "toggled", which would write flags back to the view while the other
  // toggles still show the old state. The guard makes _morvek_window_view_flag_toggled ignore
  // these moves.
  window->toggle_guard = TRUE;
  for (const FlagToggle &t : kFlagToggles) {
    auto *action = GTK_TOGGLE_ACTION(gtk_action_group_get_action(window->action_group, t.action));
    // The comparison with 0 turns the masked bit into TRUE or FALSE; a raw 8 would never equal the
    // toggle's state.
    const gboolean on = (flags & t.bit) != 0;
    if (action && gtk_toggle_action_get_active(action) != on) gtk_toggle_action_set_active(action, on);
  }
  window->toggle_guard = FALSE;
}

// Replaces the view with a new one of the class the radio group names. It takes that class and the
// folder from the window, so the radio value and current_directory must both be set before it
// runs.
void view_switch(MorvekWindow *window) {
  RefPtr<MorvekFile> first;
  if (window->view != nullptr) {
    // Has to be asked before the old view is destroyed; the new view scrolls to this file at the
    // end, so switching the class keeps the place in the folder.
    first = RefPtr<MorvekFile>::adopt(_morvek_window_first_visible_file(window));
    gtk_widget_destroy(window->view);
    // GtkUIManager applies changes lazily; those still pending are carried out before the new view
    // is built on the same manager.
    gtk_ui_manager_ensure_update(window->ui_manager);
  }

  const GType type = _morvek_window_view_type(gtk_radio_action_get_current_value(view_radio(window)));
  if (type == G_TYPE_NONE || G_TYPE_IS_ABSTRACT(type)) return;

  // Tracking sets window->view to the new widget and clears it when the widget is destroyed, so
  // the pointer does not dangle after the destroy above.
  _morvek_window_track_widget(GTK_WIDGET(g_object_new(type, "ui-manager", window->ui_manager, nullptr)), &window->view);
  g_signal_connect(window->view, "notify::loading", G_CALLBACK(view_loading_changed), window);
  g_signal_connect(window->view, "start-open-location", G_CALLBACK(view_start_open_location), window);
  g_signal_connect_swapped(window->view, "change-directory", G_CALLBACK(morvek_window_set_current_directory), window);
  g_signal_connect(window->view, "notify::view-flags", G_CALLBACK(view_flags_changed), window);

  // The class at index 3 starts with all four flags on (1 + 2 + 4 + 8 = 15), the others with icon
  // and name. A number stored for the folder overrides this; stored text that is not a number
  // gives 3, for index 3 too.
  gint flags = _morvek_window_view_index(type) == 3 ? 15 : 3;
  if (window->current_directory != nullptr) {
    const gchar *stored = morvek_file_get_metadata(window->current_directory, MORVEK_METAFILE_KEY_VIEW_FLAGS, nullptr);
    if (stored != nullptr && !parse_int(stored, &flags)) flags = 3;
  }
  g_object_set(window->view, "view-flags", flags, nullptr);

  zub_binding_new(G_OBJECT(window), "current-directory", G_OBJECT(window->view), "current-directory");
  zub_binding_new(G_OBJECT(window), "show-hidden", G_OBJECT(window->view), "show-hidden");
  if (window->throbber) zub_binding_new(G_OBJECT(window->view), "loading", G_OBJECT(window->throbber), "animated");
  zub_binding_new(G_OBJECT(window->view), "selected-files", G_OBJECT(window->launcher), "selected-files");
  zub_mutual_binding_new(G_OBJECT(window->view), "zoom-level", G_OBJECT(window), "zoom-level");
  gtk_box_pack_end(GTK_BOX(window->view_box), window->view, TRUE, TRUE, 0);
  gtk_widget_grab_focus(window->view);
  gtk_widget_show(window->view);
  for (GtkWidget *other : {window->location_buttons, window->location_entry, window->sidepane})
    if (other) zub_binding_new(G_OBJECT(window->view), "selected-files", G_OBJECT(other), "selected-files");
  _morvek_window_follow_statusbar_text(window);
  // Called directly so that the toggles match the new view even if setting its flags brought no
  // notification.
  view_flags_changed(window->view, nullptr, window);

  if (first) morvek_view_scroll_to_file(MORVEK_VIEW(window->view), first.get(), FALSE, TRUE, 0.0f, 0.0f);
  // Neither the desktop's fixed class nor a window where a folder's stored class was used may
  // change what other windows open with.
  if (!window->desktop && !window->view_from_folder)
    g_object_set(window->preferences, "last-view", g_type_name(type), nullptr);
}

void radio_changed(GtkRadioAction *, GtkRadioAction *, MorvekWindow *window) { view_switch(window); }

// Timer callback that stores the window size in the preferences once resizing has paused. GLib
// runs it outside the GDK lock, hence the enter and leave around the body.
gboolean save_geometry(gpointer user_data) {
  auto *window = MORVEK_WINDOW(user_data);
  gdk_threads_enter();
  gboolean remember = FALSE;
  g_object_get(window->preferences, "misc-remember-geometry", &remember, nullptr);
  // The size of a folder with its own stored geometry belongs to that folder and must not become
  // the general last size.
  const bool own_geometry =
      window->current_directory != nullptr &&
      morvek_file_get_metadata(window->current_directory, MORVEK_METAFILE_KEY_GEOMETRY, nullptr) != nullptr;
  GdkWindow *gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  // A maximized or fullscreen size is not one the user chose for a normal window, so it is not
  // remembered.
  const bool plain = gdk_window != nullptr && (gdk_window_get_state(gdk_window) &
                                               (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) == 0;
  if (remember && !own_geometry && gtk_widget_get_visible(GTK_WIDGET(window)) && plain) {
    gint width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    g_object_set(window->preferences, "last-window-width", width, "last-window-height", height, nullptr);
  }
  gdk_threads_leave();
  return G_SOURCE_REMOVE;
}

// Runs both when the timer has fired and when g_source_remove cancels it, so the id never names a
// source that is gone.
void save_geometry_destroyed(gpointer user_data) { MORVEK_WINDOW(user_data)->save_geometry_timer_id = 0; }

// The first text entry below widget, or NULL.
GtkWidget *find_entry(GtkWidget *widget) {
  if (GTK_IS_ENTRY(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget *found = nullptr;
  for (GList *lp = children; lp && !found; lp = lp->next) found = find_entry(GTK_WIDGET(lp->data));
  g_list_free(children);
  return found;
}

}  // namespace

MorvekFile *_morvek_window_first_visible_file(MorvekWindow *window) {
  MorvekFile *first = nullptr;
  if (window->view && morvek_view_get_visible_range(MORVEK_VIEW(window->view), &first, nullptr)) return first;
  return nullptr;
}

// Leaves the old folder, then sets up the new one: view class, signals, title, actions,
// notification, and last the folder's zoom and scroll position. NULL leaves the window without a
// folder. A file that is not a directory is refused before anything of the old folder is touched.
void morvek_window_set_current_directory(MorvekWindow *window, MorvekFile *current_directory) {
  MK_RETURN_IF_FAIL(MORVEK_IS_WINDOW(window));
  MK_RETURN_IF_FAIL(current_directory == nullptr || MORVEK_IS_FILE(current_directory));
  if (window->current_directory == current_directory) return;

  if (current_directory != nullptr) {
    morvek_file_mark_stale(current_directory);
    if (!morvek_file_is_directory(current_directory)) {
      // Whoever asked (the history stepping back to a folder deleted since) may already have moved
      // to the folder refused: the bound parts take the one still shown again.
      g_object_notify(G_OBJECT(window), "current-directory");
      gchar *uri = morvek_vfs_path_dup_uri(morvek_file_get_path(current_directory));
      morvek_dialogs_show_error(window, nullptr, _("Failed to open folder \"%s\""), uri);
      g_free(uri);
      return;
    }
  }

  // Held for the call: a vanished folder's handlers may drop the last other reference.
  RefPtr<MorvekFile> folder(current_directory);
  if (window->current_directory != nullptr) {
    // The table takes over the reference to the first visible file and gets a new one for the
    // folder, so both stay valid after the window has left.
    if (MorvekFile *first = _morvek_window_first_visible_file(window))
      g_hash_table_replace(window->scroll_to_files, g_object_ref(window->current_directory), first);
    // Without this, a folder left behind would go on retitling the window when it changes.
    g_signal_handlers_disconnect_by_func(window->current_directory, reinterpret_cast<gpointer>(update_title), window);
    g_signal_handlers_disconnect_by_func(window->current_directory, reinterpret_cast<gpointer>(folder_destroyed),
                                         window);
    g_object_unref(window->current_directory);
    window->current_directory = nullptr;
  }
  // True until a first folder has been shown; only that one restores the geometry and builds the
  // view by a direct call.
  const bool first_folder = !window->view_switch_connected;

  if (current_directory != nullptr) {
    // Set before the view class is applied, because view_switch and
    // _morvek_window_restore_geometry read the folder's metadata through this field.
    window->current_directory = MORVEK_FILE(g_object_ref(current_directory));
    const GType type = choose_view_type(window, current_directory);
    if (first_folder) _morvek_window_restore_geometry(window);
    gint index = _morvek_window_view_index(type);
    if (index < 0) index = 0;
    // For later folders a new value emits "changed", which runs view_switch; an equal value leaves
    // the present view in place.
    zub_gtk_radio_action_set_current_value(view_radio(window), index);
    if (first_folder) {
      // The first view is made by hand: if the radio value already equals index there is no
      // "changed", and no view would appear. Connecting the signal only afterwards avoids building
      // the view twice.
      view_switch(window);
      g_signal_connect(view_radio(window), "changed", G_CALLBACK(radio_changed), window);
      window->view_switch_connected = TRUE;
    }
    g_signal_connect_swapped(current_directory, "changed", G_CALLBACK(update_title), window);
    g_signal_connect(current_directory, "destroy", G_CALLBACK(folder_destroyed), window);
    update_title(window);
  }

  if (window->view) gtk_widget_grab_focus(window->view);
  if (GtkAction *action = gtk_action_group_get_action(window->action_group, "open-new-window"))
    gtk_action_set_sensitive(action, current_directory != nullptr);
  if (GtkAction *action = gtk_action_group_get_action(window->action_group, "open-parent"))
    gtk_action_set_sensitive(
        action,
        current_directory != nullptr && morvek_vfs_path_get_parent(morvek_file_get_path(current_directory)) != nullptr);
  if (GtkAction *action = gtk_action_group_get_action(window->action_group, "open-parent-in-same-window"))
    gtk_action_set_visible(action, FALSE);

  // The property bindings pass the new folder on to the view and the other bound parts here, after
  // the window's own state is complete.
  g_object_notify(G_OBJECT(window), "current-directory");

  // The folder's own zoom goes to the view only once the view shows the folder, so that the view
  // sees the folder's zoom entry and leaves its class's zoom preference alone.
  if (current_directory != nullptr) {
    gint size = 0;
    if (parse_int(morvek_file_get_metadata(current_directory, MORVEK_METAFILE_KEY_ZOOM, nullptr), &size))
      morvek_window_set_zoom_level(window, morvek_zoom_level_from_icon_size(size));

    // Returning to a folder visited before brings back the file that was at the top when the
    // window left it.
    if (window->view != nullptr)
      if (auto *file = static_cast<MorvekFile *>(g_hash_table_lookup(window->scroll_to_files, current_directory)))
        morvek_view_scroll_to_file(MORVEK_VIEW(window->view), file, FALSE, TRUE, 0.0f, 0.0f);
  }
}

void morvek_window_set_zoom_level(MorvekWindow *window, MorvekZoomLevel zoom_level) {
  MK_RETURN_IF_FAIL(MORVEK_IS_WINDOW(window));
  MK_RETURN_IF_FAIL(zoom_level >= MORVEK_ZOOM_LEVEL_SMALLEST && zoom_level < MORVEK_N_ZOOM_LEVELS);
  // The zoom is bound both ways between window and view; stopping at an equal value keeps a change
  // from echoing between them.
  if (window->zoom_level == zoom_level) return;
  window->zoom_level = zoom_level;
  morvek_gtk_action_group_set_action_sensitive(window->action_group, "zoom-in", zoom_level < MORVEK_N_ZOOM_LEVELS - 1);
  morvek_gtk_action_group_set_action_sensitive(window->action_group, "zoom-out", zoom_level > 0);
  g_object_notify(G_OBJECT(window), "zoom-level");
}

void morvek_window_scroll_to_file(MorvekWindow *window, MorvekFile *file, gboolean select, gboolean use_align,
                                  gfloat row_align, gfloat col_align) {
  MK_RETURN_IF_FAIL(MORVEK_IS_WINDOW(window));
  MK_RETURN_IF_FAIL(MORVEK_IS_FILE(file));
  if (window->view != nullptr)
    morvek_view_scroll_to_file(MORVEK_VIEW(window->view), file, select, use_align, row_align, col_align);
}

// Works out the new flags from the view's current ones and the toggle's state, then sets them on
// the view, whose notification brings the toggles in line. An action not in the table leaves bit
// at 0 and changes nothing.
void _morvek_window_view_flag_toggled(GtkToggleAction *action, MorvekWindow *window) {
  if (window->toggle_guard) return;
  gint bit = 0;
  for (const FlagToggle &t : kFlagToggles)
    if (strcmp(t.action, gtk_action_get_name(GTK_ACTION(action))) == 0) bit = t.bit;
  const gint current = view_flags_of(window);
  const gint flags = gtk_toggle_action_get_active(action) ? (current | bit) : (current & ~bit);
  if ((bit == 1 || bit == 2) && (flags & 3) == 0) {
    // Icons and names cannot both be off.
    gtk_toggle_action_set_active(action, TRUE);
    return;
  }
  if (flags != current && window->view != nullptr) g_object_set(window->view, "view-flags", flags, nullptr);
}

// Here -1 means not known. A stored "10x20,800x600" moves the window to 10, 20 and sizes it 800 by
// 600: the position comes first.
void _morvek_window_restore_geometry(MorvekWindow *window) {
  gint x = -1, y = -1, width = -1, height = -1;
  if (window->current_directory != nullptr) {
    const gchar *stored = morvek_file_get_metadata(window->current_directory, MORVEK_METAFILE_KEY_GEOMETRY, nullptr);
    // A partial match such as "10x20" has filled only x and y, so all four are reset and the last
    // window size applies without a move.
    if (stored != nullptr && *stored != '\0' && sscanf(stored, "%dx%d,%dx%d", &x, &y, &width, &height) != 4)
      x = y = width = height = -1;
  }
  if (width == -1) g_object_get(window->preferences, "last-window-width", &width, nullptr);
  if (height == -1) g_object_get(window->preferences, "last-window-height", &height, nullptr);
  // GTK accepts only sizes above zero.
  gtk_window_resize(GTK_WINDOW(window), MAX(width, 1), MAX(height, 1));
  if (x != -1 && y != -1) gtk_window_move(GTK_WINDOW(window), x, y);
}

gboolean _morvek_window_configure_event(GtkWidget *widget, GdkEventConfigure *event) {
  auto *window = MORVEK_WINDOW(widget);
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  // The allocation still holds the size before this event, as the parent handler has not run yet;
  // the comparison must come before chaining up. A plain move keeps the size and starts no timer.
  if (allocation.width != event->width || allocation.height != event->height) {
    // Each new size restarts the one-second wait, so dragging a border stores the size once at the
    // end. Removing the old source also clears the id, which must happen before the new id is
    // assigned.
    if (window->save_geometry_timer_id != 0) g_source_remove(window->save_geometry_timer_id);
    if (gtk_widget_get_visible(widget))
      window->save_geometry_timer_id = g_timeout_add_full(300, 1000, save_geometry, window, save_geometry_destroyed);
  }
  return GTK_WIDGET_CLASS(g_type_class_peek(GTK_TYPE_WINDOW))->configure_event(widget, event);
}

// Writes the view class, zoom and flags for the scopes in the mask, and the geometry only when the
// mask is exactly the folder itself, since a window position makes no sense for a wider scope.
void _morvek_window_save_folder_settings(MorvekWindow *window, guint scope_mask) {
  MorvekFile *folder = window->current_directory;
  if (folder == nullptr) return;
  gchar *zoom = g_strdup_printf("%d", gint(morvek_zoom_level_to_icon_size(window->zoom_level)));
  gchar *flags = g_strdup_printf("%d", view_flags_of(window));
  gint x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  // The same layout that _morvek_window_restore_geometry parses; the two must change together.
  gchar *geometry = g_strdup_printf("%dx%d,%dx%d", x, y, width, height);
  const gchar *type_name = window->view ? G_OBJECT_TYPE_NAME(window->view) : kDefaultViewType;
  const auto scopes = MorvekMetafileScope(scope_mask);
  RefPtr<MorvekMetafile> metafile = RefPtr<MorvekMetafile>::adopt(morvek_metafile_get_default());
  MorvekVfsPath *path = morvek_file_get_path(folder);
  GErrorPtr error;
  // The user asked for these to be kept: a store that fails (a full disk) must be told, not logged.
  const bool saved =
      morvek_metafile_store(metafile.get(), path, MORVEK_METAFILE_KEY_VIEW_TYPE, type_name, kDefaultViewType, scopes,
                            out(error)) &&
      morvek_metafile_store(metafile.get(), path, MORVEK_METAFILE_KEY_ZOOM, zoom, kDefaultZoom, scopes, out(error)) &&
      morvek_metafile_store(metafile.get(), path, MORVEK_METAFILE_KEY_VIEW_FLAGS, flags, kDefaultViewFlags, scopes,
                            out(error)) &&
      (scope_mask != MORVEK_METAFILE_SCOPE_SELF ||
       morvek_metafile_store(metafile.get(), path, MORVEK_METAFILE_KEY_GEOMETRY, geometry, kDefaultGeometry,
                             MORVEK_METAFILE_SCOPE_SELF, out(error)));
  if (!saved) morvek_dialogs_show_error(window, error.get(), "%s", _("Failed to save the folder settings"));
  g_free(geometry);
  g_free(flags);
  g_free(zoom);
}

// A location bar that accepts the focus takes the text, and the call ends there. Otherwise a modal
// dialog asks: a chosen folder opens in this window, while any other file is launched.
void morvek_window_open_location(MorvekWindow *window, const gchar *initial_text) {
  MK_RETURN_IF_FAIL(MORVEK_IS_WINDOW(window));
  for (GtkWidget *bar : {window->location_buttons, window->location_entry})
    if (bar != nullptr && morvek_location_bar_accept_focus(MORVEK_LOCATION_BAR(bar), initial_text)) return;

  GtkWidget *dialog = morvek_location_dialog_new();
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(window));
  morvek_location_dialog_set_selected_file(MORVEK_LOCATION_DIALOG(dialog), window->current_directory);
  if (initial_text != nullptr) {
    // The dialog has to be on screen before its entry can take the focus. The text is set after
    // that, and position -1 puts the cursor behind it, so typing continues the text instead of
    // replacing it.
    gtk_widget_show_now(dialog);
    if (GtkWidget *entry = find_entry(dialog)) {
      gtk_widget_grab_focus(entry);
      gtk_entry_set_text(GTK_ENTRY(entry), initial_text);
      gtk_editable_set_position(GTK_EDITABLE(entry), -1);
    }
  }
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
    // Takes a reference of its own, so the file stays valid whatever the dialog does with its
    // selection.
    RefPtr<MorvekFile> file(morvek_location_dialog_get_selected_file(MORVEK_LOCATION_DIALOG(dialog)));
    if (file && morvek_file_is_directory(file.get())) {
      morvek_window_set_current_directory(window, file.get());
    } else if (file) {
      // Hidden first so that the modal dialog is not in the way of the launched program or of an
      // error message.
      gtk_widget_hide(dialog);
      GErrorPtr error;
      if (!morvek_file_launch(file.get(), window, out(error)))
        morvek_dialogs_show_error(window, error.get(), _("Failed to launch \"%s\""),
                                  morvek_file_get_display_name(file.get()));
    }
  }
  gtk_widget_destroy(dialog);
}

// Goes through the "back" action instead of the history itself, so a key press and the menu item
// take the same path. FALSE tells the caller that nothing was done, as in the handlers below.
gboolean _morvek_window_real_back(MorvekWindow *window) {
  GtkAction *action = morvek_gtk_ui_manager_get_action_by_name(window->ui_manager, "back");
  if (action == nullptr) return FALSE;
  gtk_action_activate(action);
  return TRUE;
}

gboolean _morvek_window_real_reload(MorvekWindow *window) {
  if (window->view == nullptr) return FALSE;
  morvek_view_reload(MORVEK_VIEW(window->view));
  return TRUE;
}

gboolean _morvek_window_real_zoom_in(MorvekWindow *window) {
  // The check keeps the level plus one inside the range that morvek_window_set_zoom_level demands;
  // at the largest level nothing happens.
  if (window->zoom_level >= MORVEK_N_ZOOM_LEVELS - 1) return FALSE;
  morvek_window_set_zoom_level(window, MorvekZoomLevel(window->zoom_level + 1));
  return TRUE;
}

gboolean _morvek_window_real_zoom_out(MorvekWindow *window) {
  if (window->zoom_level <= 0) return FALSE;
  morvek_window_set_zoom_level(window, MorvekZoomLevel(window->zoom_level - 1));
  return TRUE;
}

gboolean _morvek_window_real_zoom_reset(MorvekWindow *window) {
  if (window->view == nullptr) return FALSE;
  morvek_view_reset_zoom_level(MORVEK_VIEW(window->view));
  return TRUE;
}

// Opens the parent through _morvek_window_open_folder, so "always-new-window" is respected. A
// folder without a parent leads to the error dialog, and the result is TRUE in every case.
gboolean _morvek_window_real_go_up(MorvekWindow *window) {
  if (window->current_directory == nullptr) return TRUE;
  GErrorPtr error;
  RefPtr<MorvekFile> parent = RefPtr<MorvekFile>::adopt(morvek_file_get_parent(window->current_directory, out(error)));
  if (parent)
    _morvek_window_open_folder(window, parent.get());
  else
    morvek_dialogs_show_error(window, error.get(), _("Failed to open parent folder"));
  return TRUE;
}
