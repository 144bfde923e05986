/*
 * Builds the browser window class: its menus, signals, properties and key bindings, and the widget
 * layout for either a desktop or an ordinary window. Instance setup creates the action group and
 * the UI manager first, since the launcher, menubar and saved toggles all work through them, and
 * it ends by queueing an idle job that merges extension preferences. Folder changes from the
 * property, the launcher and disposal converge on morvek_window_set_current_directory. Dispose
 * cancels queued work and clears the folder while the helper objects still exist; finalize then
 * disconnects from those objects and drops the references.
 */
#include "window/window.h"

#include <gdk/gdkkeysyms.h>
#include <glib/gi18n.h>

#include "browser/startup.h"
#include "browser/throbber.h"
#include "browser/view.h"
#include "extensions/preferences-provider.h"
#include "util/check.h"
#include "widgets/binding.h"
#include "window/views/compact-view.h"
#include "window/views/details-view.h"
#include "window/views/icon-view.h"
#include "window/views/thumbnails-view.h"
#include "window/statusbar.h"
#include "window/window-private.h"

// GObject reserves property id 0, so PROP_0 only pushes the real ids up to start at 1.
enum {
  PROP_0,
  PROP_CURRENT_DIRECTORY,
  PROP_SHOW_HIDDEN,
  PROP_UI_MANAGER,
  PROP_ZOOM_LEVEL,
  PROP_DESKTOP_WINDOW,
};

// The values index window_signals, and LAST_SIGNAL is its length, so a new signal must go before
// LAST_SIGNAL.
enum { BACK, RELOAD, TOGGLE_SIDEPANE, ZOOM_IN, ZOOM_OUT, ZOOM_RESET, GO_UP, LAST_SIGNAL };

G_DEFINE_TYPE(MorvekWindow, morvek_window, GTK_TYPE_WINDOW)

namespace {

guint window_signals[LAST_SIGNAL];

// A menu element without a name takes its action as its name, which is why code can address
// "/main-menu/edit-menu/placeholder-custom-preferences". Placeholders are invisible slots that
// later merges fill, and GtkUIManager hides separators that have nothing to separate. Renaming a
// menu, the menubar or a placeholder here also means changing the path strings used with
// gtk_ui_manager_get_widget and gtk_ui_manager_add_ui.
const gchar kUiDescription[] =
    "<ui>"
    "<menubar name=\"main-menu\">"
    "<menu action=\"file-menu\">"
    "<menuitem action=\"open-new-window\"/>"
    "<placeholder name=\"placeholder-create-actions\"/>"
    "<separator/>"
    "<placeholder name=\"placeholder-launcher\"/>"
    "<separator/>"
    "<menu action=\"sendto-menu\">"
    "<placeholder name=\"placeholder-sendto-sidepane\"/>"
    "<placeholder name=\"placeholder-sendto-actions\"/>"
    "</menu>"
    "<separator/>"
    "<placeholder name=\"placeholder-file-properties\"/>"
    "<separator/>"
    "<menuitem action=\"empty-trash\"/>"
    "<separator/>"
    "<menuitem action=\"close-all-windows\"/>"
    "<menuitem action=\"close\"/>"
    "</menu>"
    "<menu action=\"edit-menu\">"
    "<placeholder name=\"placeholder-edit-clipboard-actions\"/>"
    "<separator/>"
    "<placeholder name=\"placeholder-edit-select-actions\"/>"
    "<separator/>"
    "<placeholder name=\"placeholder-edit-alter-actions\"/>"
    "<separator/>"
    "<placeholder name=\"placeholder-custom-preferences\"/>"
    "<menuitem action=\"preferences\"/>"
    "</menu>"
    "<menu action=\"view-menu\">"
    "<menuitem action=\"reload\"/>"
    "<menuitem action=\"save-folder-settings\"/>"
    "<menuitem action=\"save-folder-settings-recursively\"/>"
    "<separator/>"
    "<menu action=\"view-location-selector-menu\">"
    "<menuitem action=\"view-location-selector-pathbar\"/>"
    "<menuitem action=\"view-location-selector-toolbar\"/>"
    "</menu>"
    "<menu action=\"view-side-pane-menu\">"
    "<menuitem action=\"view-side-pane-shortcuts\"/>"
    "<menuitem action=\"view-side-pane-tree\"/>"
    "</menu>"
    "<menuitem action=\"view-statusbar\"/>"
    "<menuitem action=\"view-toolbar\"/>"
    "<separator/>"
    "<menuitem action=\"show-hidden\"/>"
    "<separator/>"
    "<placeholder name=\"placeholder-view-items-actions\"/>"
    "<separator/>"
    "<menuitem action=\"zoom-in\"/>"
    "<menuitem action=\"zoom-out\"/>"
    "<menuitem action=\"zoom-reset\"/>"
    "<separator/>"
    "<menuitem action=\"show-icon\"/>"
    "<menuitem action=\"show-name\"/>"
    "<menuitem action=\"show-metadata\"/>"
    "<menuitem action=\"show-thumbnail\"/>"
    "<separator/>"
    "<menuitem action=\"view-as-icons\"/>"
    "<menuitem action=\"view-as-detailed-list\"/>"
    "<menuitem action=\"view-as-compact-list\"/>"
    "<menuitem action=\"view-as-thumbnails\"/>"
    "</menu>"
    "<menu action=\"go-menu\">"
    "<menuitem action=\"open-parent\"/>"
    "<menuitem action=\"open-parent-in-same-window\"/>"
    "<menuitem action=\"back\"/>"
    "<menuitem action=\"forward\"/>"
    "<menuitem action=\"open-location\"/>"
    "<separator/>"
    "<menuitem action=\"open-home\"/>"
    "<menuitem action=\"open-trash\"/>"
    "<menuitem action=\"open-desktop\"/>"
    "<menuitem action=\"open-documents\"/>"
    "<menuitem action=\"open-downloads\"/>"
    "<menuitem action=\"open-music\"/>"
    "<menuitem action=\"open-pictures\"/>"
    "<menuitem action=\"open-videos\"/>"
    "<menuitem action=\"open-public\"/>"
    "<menuitem action=\"open-templates\"/>"
    "<separator/>"
    "<placeholder name=\"placeholder-bookmarks\"/>"
    "<separator/>"
    "<menuitem action=\"add-bookmark\"/>"
    "</menu>"
    "<menu action=\"help-menu\">"
    "<menuitem action=\"contents\"/>"
    "<menuitem action=\"about\"/>"
    "</menu>"
    "</menubar>"
    "<popup name=\"file-context-menu\">"
    "<placeholder name=\"placeholder-launcher\"/>"
    "<separator/>"
    "<menu action=\"sendto-menu\">"
    "<placeholder name=\"placeholder-sendto-sidepane\"/>"
    "<placeholder name=\"placeholder-sendto-actions\"/>"
    "</menu>"
    "<separator/>"
    "<placeholder name=\"placeholder-clipboard-actions\"/>"
    "<separator/>"
    "<placeholder name=\"placeholder-edit-actions\"/>"
    "<separator/>"
    "<placeholder name=\"placeholder-custom-actions\"/>"
    "<separator/>"
    "<placeholder name=\"placeholder-file-actions\"/>"
    "</popup>"
    "<popup name=\"bookmark-context-menu\">"
    "<menuitem action=\"remove-this-bookmark\"/>"
    "<menuitem action=\"rename-this-bookmark\"/>"
    "</popup>"
    "<toolbar name=\"location-toolbar\">"
    "<toolitem action=\"back\"/>"
    "<toolitem action=\"forward\"/>"
    "<toolitem action=\"open-parent\"/>"
    "<toolitem action=\"reload\"/>"
    "<separator/>"
    "<toolitem action=\"open-home\"/>"
    "</toolbar>"
    "</ui>";

// Runs once from the idle source queued at the end of morvek_window_init. It adds each provider's
// actions to the window's action group and places a menu item for each in the edit menu. A plain
// GLib idle callback runs without the GDK lock, so it takes the lock itself and must release it
// before returning.
gboolean merge_custom_preferences(gpointer user_data) {
  auto *window = MORVEK_WINDOW(user_data);
  gdk_threads_enter();
  GList *providers =
      morvekx_provider_factory_list_providers(window->provider_factory, MORVEKX_TYPE_PREFERENCES_PROVIDER);
  if (providers != nullptr) {
    // A single merge id covers the items of all providers, so dispose can remove them in one call.
    // It is allocated only when there is a provider; otherwise the field stays 0, which dispose
    // reads as nothing to remove.
    window->custom_preferences_merge_id = gtk_ui_manager_new_merge_id(window->ui_manager);
    for (GList *pp = providers; pp; pp = pp->next) {
      GList *actions =
          morvekx_preferences_provider_get_actions(MORVEKX_PREFERENCES_PROVIDER(pp->data), GTK_WINDOW(window));
      for (GList *ap = actions; ap; ap = ap->next) {
        gtk_action_group_add_action(window->action_group, GTK_ACTION(ap->data));
        // The action's name serves both as the item's name in the UI tree and as the key that
        // finds the action in the group. The final FALSE appends, so items keep the order in which
        // the providers returned them.
        gtk_ui_manager_add_ui(window->ui_manager, window->custom_preferences_merge_id,
                              "/main-menu/edit-menu/placeholder-custom-preferences",
                              gtk_action_get_name(GTK_ACTION(ap->data)), gtk_action_get_name(GTK_ACTION(ap->data)),
                              GTK_UI_MANAGER_MENUITEM, FALSE);
      }
      // The action group holds its own reference to each added action, so releasing the list's
      // references leaves the menu items working.
      g_list_free_full(actions, g_object_unref);
    }
    g_list_free_full(providers, g_object_unref);
  }
  gdk_threads_leave();
  return G_SOURCE_REMOVE;
}

// Destroy notify of the idle source. GLib calls it both after the callback has returned
// G_SOURCE_REMOVE and when dispose removes the source early, so the id is reset on either path and
// never names a dead source.
void merge_custom_preferences_destroyed(gpointer user_data) {
  MORVEK_WINDOW(user_data)->custom_preferences_idle_id = 0;
}

// Sends the window home before a volume goes away if the current folder is the mount point or is
// related to it by path. It does nothing when no folder is shown, the volume has no mount point,
// or the file cache has no entry for that mount point.
void volume_pre_unmount(MorvekVfsVolumeManager *, MorvekVfsVolume *volume, MorvekWindow *window) {
  if (window->current_directory == nullptr) return;
  MorvekVfsPath *mount_point = morvek_vfs_volume_get_mount_point(volume);
  if (mount_point == nullptr) return;
  MorvekFile *file = morvek_file_cache_lookup(mount_point);
  if (file == nullptr) return;
  MorvekVfsPath *current = morvek_file_get_path(window->current_directory);
  if (file == window->current_directory || morvek_vfs_path_is_ancestor(current, morvek_file_get_path(file))) {
    // Activating the menu action takes the same route as the user choosing it, so the folder
    // change isn't duplicated here.
    if (GtkAction *action = gtk_action_group_get_action(window->action_group, "open-home")) gtk_action_activate(action);
  }
}

// Registers one action signal without arguments that returns a boolean. RUN_LAST puts the class
// handler at offset after ordinarily connected handlers, and the accumulator stops the emission at
// the first TRUE. A connected handler that returns TRUE therefore replaces the default behaviour,
// while FALSE lets it run. G_SIGNAL_ACTION lets key bindings emit the signal.
void add_signal(GObjectClass *klass, guint id, const gchar *name, glong offset) {
  window_signals[id] = g_signal_new(g_intern_static_string(name), G_TYPE_FROM_CLASS(klass),
                                    GSignalFlags(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION), offset,
                                    g_signal_accumulator_true_handled, nullptr, nullptr, G_TYPE_BOOLEAN, 0);
}

}  // namespace

namespace {

// Clears the slot only if it still points at the dying widget. If a pane A was replaced by B in
// the same slot before A is destroyed, A's signal finds B there and leaves it alone.
void tracked_widget_destroyed(GtkWidget *widget, GtkWidget **slot) {
  if (*slot == widget) *slot = nullptr;
}

}  // namespace

// Stores the widget and has the slot reset to null on destruction, so later null checks on the
// field are reliable. No reference is taken. The slot's address is kept as signal data, so it must
// stay valid for as long as the widget can emit "destroy".
void _morvek_window_track_widget(GtkWidget *widget, GtkWidget **slot) {
  *slot = widget;
  g_signal_connect(widget, "destroy", G_CALLBACK(tracked_widget_destroyed), slot);
}

// Copies the view's text to the statusbar at once. A queued update is cancelled first because this
// call already does its work. Without a statusbar or a view there is nothing to copy, but the
// queued source is still dropped.
void _morvek_window_update_statusbar_text(MorvekWindow *window) {
  if (window->statusbar_text_id != 0) {
    g_source_remove(window->statusbar_text_id);
    window->statusbar_text_id = 0;
  }
  if (window->statusbar == nullptr || window->view == nullptr) return;
  morvek_statusbar_set_text(MORVEK_STATUSBAR(window->statusbar),
                            morvek_view_get_statusbar_text(MORVEK_VIEW(window->view)));
}

// Keeps the statusbar in step with the current view; window->view must be set before the call.
// Connecting with the window as the object means the handler goes away with the window, and the
// swapped flag passes the window as the first argument. The direct call at the end fetches the
// text the view already has, for which no notification will come.
void _morvek_window_follow_statusbar_text(MorvekWindow *window) {
  g_signal_connect_object(window->view, "notify::statusbar-text", G_CALLBACK(+[](MorvekWindow *window) {
                            // A nonzero id means an update is already queued, so bursts collapse:
                            // three notifications before the idle source runs lead to one
                            // statusbar update, which reads the latest text.
                            if (window->statusbar_text_id != 0 || window->statusbar == nullptr) return;
                            // This GDK variant holds the GDK lock around the callback, so unlike
                            // merge_custom_preferences the lambda doesn't take it. The window is
                            // passed without a reference, which is why dispose must remove a
                            // pending source.
                            window->statusbar_text_id =
                                gdk_threads_add_idle_full(G_PRIORITY_HIGH_IDLE, [](gpointer data) -> gboolean {
                                  auto *window = MORVEK_WINDOW(data);
                                  // Cleared before the update call, which would otherwise see a
                                  // pending id and try to remove the source that is running right
                                  // now.
                                  window->statusbar_text_id = 0;
                                  _morvek_window_update_statusbar_text(window);
                                  return G_SOURCE_REMOVE;
                                }, window, nullptr);
                          }),
                          window, G_CONNECT_SWAPPED);
  _morvek_window_update_statusbar_text(window);
}

// Maps a view index to its widget class, and G_TYPE_NONE marks an index with no view.
// _morvek_window_view_index inverts this table by searching it, so a new view needs a case here
// and a matching MORVEK_WINDOW_N_VIEW_TYPES.
GType _morvek_window_view_type(gint index) {
  switch (index) {
    case 0:
      return MORVEK_TYPE_ICON_VIEW;
    case 1:
      return MORVEK_TYPE_DETAILS_VIEW;
    case 2:
      return MORVEK_TYPE_COMPACT_VIEW;
    case 3:
      return MORVEK_TYPE_THUMBNAILS_VIEW;
    default:
      return G_TYPE_NONE;
  }
}

// Finds the index by trying each one in turn: for the compact view, indices 0 and 1 don't match
// and 2 is returned. An unknown type gives -1.
gint _morvek_window_view_index(GType type) {
  // G_TYPE_NONE is also the "no such view" answer of _morvek_window_view_type, so it is rejected
  // first and can't be taken for a real match.
  if (type == G_TYPE_NONE || type == G_TYPE_INVALID) return -1;
  for (gint i = 0; i < MORVEK_WINDOW_N_VIEW_TYPES; ++i)
    if (_morvek_window_view_type(i) == type) return i;
  return -1;
}

static void morvek_window_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  auto *window = MORVEK_WINDOW(object);
  switch (prop_id) {
    case PROP_CURRENT_DIRECTORY:
      g_value_set_object(value, window->current_directory);
      break;
    // The toggle action is the only store of this state; there is no separate field to keep in
    // step. If the action is missing, the property reads as FALSE.
    case PROP_SHOW_HIDDEN: {
      GtkAction *action = gtk_action_group_get_action(window->action_group, "show-hidden");
      g_value_set_boolean(value, action && gtk_toggle_action_get_active(GTK_TOGGLE_ACTION(action)));
      break;
    }
    case PROP_UI_MANAGER:
      g_value_set_object(value, window->ui_manager);
      break;
    case PROP_ZOOM_LEVEL:
      g_value_set_enum(value, window->zoom_level);
      break;
    case PROP_DESKTOP_WINDOW:
      g_value_set_boolean(value, window->desktop);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

// Only the two writable properties have a case. Both go through the public setters, so
// g_object_set and bindings have the same effect as a direct call. A null object value is passed
// on as null, which shows no folder.
static void morvek_window_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  auto *window = MORVEK_WINDOW(object);
  switch (prop_id) {
    case PROP_CURRENT_DIRECTORY:
      morvek_window_set_current_directory(window, MORVEK_FILE(g_value_get_object(value)));
      break;
    case PROP_ZOOM_LEVEL:
      morvek_window_set_zoom_level(window, MorvekZoomLevel(g_value_get_enum(value)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

// The clipboard manager belongs to a display, so it is fetched at realize and given back at
// unrealize. This pair may run more than once in a window's life.
static void morvek_window_realize(GtkWidget *widget) {
  auto *window = MORVEK_WINDOW(widget);
  GTK_WIDGET_CLASS(morvek_window_parent_class)->realize(widget);
  window->clipboard = morvek_clipboard_manager_get_for_display(gtk_widget_get_display(widget));
  g_signal_connect_swapped(window->clipboard, "changed", G_CALLBACK(gtk_widget_queue_draw), widget);
}

static void morvek_window_unrealize(GtkWidget *widget) {
  auto *window = MORVEK_WINDOW(widget);
  if (window->clipboard) {
    // Function and data together pick out just this window's handler, so other users of the same
    // clipboard manager keep theirs. It has to go before the reference is dropped, since the
    // manager may outlive the window.
    g_signal_handlers_disconnect_by_func(window->clipboard, reinterpret_cast<gpointer>(gtk_widget_queue_draw), widget);
    g_object_unref(window->clipboard);
    window->clipboard = nullptr;
  }
  GTK_WIDGET_CLASS(morvek_window_parent_class)->unrealize(widget);
}

// GObject may run dispose more than once, so each step checks its field and leaves it in a state
// that makes a second pass harmless. Queued sources go first because their callbacks use the
// window without holding a reference.
static void morvek_window_dispose(GObject *object) {
  auto *window = MORVEK_WINDOW(object);
  if (window->statusbar_text_id != 0) {
    g_source_remove(window->statusbar_text_id);
    window->statusbar_text_id = 0;
  }
  if (window->save_geometry_timer_id != 0) {
    g_source_remove(window->save_geometry_timer_id);
    window->save_geometry_timer_id = 0;
  }
  // The id isn't zeroed here because removing the source calls merge_custom_preferences_destroyed,
  // which does it.
  if (window->custom_preferences_idle_id != 0) g_source_remove(window->custom_preferences_idle_id);
  if (window->custom_preferences_merge_id != 0) {
    gtk_ui_manager_remove_ui(window->ui_manager, window->custom_preferences_merge_id);
    window->custom_preferences_merge_id = 0;
  }
  // Passing null goes through the normal setter while the UI manager, launcher and other helpers
  // are still alive; by finalize it would be too late for that.
  if (window->ui_manager != nullptr) morvek_window_set_current_directory(window, nullptr);
  G_OBJECT_CLASS(morvek_window_parent_class)->dispose(object);
}

// Several of these objects can outlive the window, so handlers carrying the window as data are
// disconnected before each reference is dropped. Otherwise a later signal would call back into
// freed memory.
static void morvek_window_finalize(GObject *object) {
  auto *window = MORVEK_WINDOW(object);
  g_signal_handlers_disconnect_matched(window->ui_manager, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, window);
  g_object_unref(window->ui_manager);
  g_signal_handlers_disconnect_matched(window->volume_manager, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, window);
  g_object_unref(window->volume_manager);
  _morvek_window_disconnect_bookmarks(window);
  if (window->bookmark_accel_group) g_object_unref(window->bookmark_accel_group);
  g_object_unref(window->action_group);
  g_object_unref(window->icon_factory);
  g_signal_handlers_disconnect_matched(window->launcher, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, window);
  g_object_unref(window->launcher);
  g_signal_handlers_disconnect_matched(window->history, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, window);
  g_object_unref(window->history);
  g_object_unref(window->provider_factory);
  g_object_unref(window->preferences);
  g_hash_table_destroy(window->scroll_to_files);
  g_object_unref(window->shortcuts_model);
  delete window->bookmark_names;
  G_OBJECT_CLASS(morvek_window_parent_class)->finalize(object);
}

static void morvek_window_class_init(MorvekWindowClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->dispose = morvek_window_dispose;
  gobject_class->finalize = morvek_window_finalize;
  gobject_class->get_property = morvek_window_get_property;
  gobject_class->set_property = morvek_window_set_property;

  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->realize = morvek_window_realize;
  widget_class->unrealize = morvek_window_unrealize;
  widget_class->configure_event = _morvek_window_configure_event;

  klass->back = _morvek_window_real_back;
  klass->reload = _morvek_window_real_reload;
  klass->toggle_sidepane = _morvek_window_real_toggle_sidepane;
  klass->zoom_in = _morvek_window_real_zoom_in;
  klass->zoom_out = _morvek_window_real_zoom_out;
  klass->zoom_reset = _morvek_window_real_zoom_reset;
  klass->go_up = _morvek_window_real_go_up;

  // The names, nicks and blurbs are string literals, so GObject may keep the pointers instead of
  // copying them.
  const auto flags = GParamFlags(G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(gobject_class, PROP_CURRENT_DIRECTORY,
                                  g_param_spec_object("current-directory", "current-directory", "current-directory",
                                                      MORVEK_TYPE_FILE, GParamFlags(flags | G_PARAM_READWRITE)));
  g_object_class_install_property(
      gobject_class, PROP_SHOW_HIDDEN,
      g_param_spec_boolean("show-hidden", "show-hidden", "show-hidden", FALSE, GParamFlags(flags | G_PARAM_READABLE)));
  g_object_class_install_property(gobject_class, PROP_UI_MANAGER,
                                  g_param_spec_object("ui-manager", "ui-manager", "ui-manager", GTK_TYPE_UI_MANAGER,
                                                      GParamFlags(flags | G_PARAM_READABLE)));
  g_object_class_install_property(gobject_class, PROP_ZOOM_LEVEL,
                                  g_param_spec_enum("zoom-level", "zoom-level", "zoom-level", MORVEK_TYPE_ZOOM_LEVEL,
                                                    MORVEK_ZOOM_LEVEL_NORMAL, GParamFlags(flags | G_PARAM_READWRITE)));
  g_object_class_install_property(gobject_class, PROP_DESKTOP_WINDOW,
                                  g_param_spec_boolean("desktop-window", "desktop-window", "desktop-window", FALSE,
                                                       GParamFlags(flags | G_PARAM_READABLE)));

  add_signal(gobject_class, BACK, "back", G_STRUCT_OFFSET(MorvekWindowClass, back));
  add_signal(gobject_class, RELOAD, "reload", G_STRUCT_OFFSET(MorvekWindowClass, reload));
  add_signal(gobject_class, TOGGLE_SIDEPANE, "toggle-sidepane", G_STRUCT_OFFSET(MorvekWindowClass, toggle_sidepane));
  add_signal(gobject_class, ZOOM_IN, "zoom-in", G_STRUCT_OFFSET(MorvekWindowClass, zoom_in));
  add_signal(gobject_class, ZOOM_OUT, "zoom-out", G_STRUCT_OFFSET(MorvekWindowClass, zoom_out));
  add_signal(gobject_class, ZOOM_RESET, "zoom-reset", G_STRUCT_OFFSET(MorvekWindowClass, zoom_reset));
  add_signal(gobject_class, GO_UP, "go-up", G_STRUCT_OFFSET(MorvekWindowClass, go_up));

  // Bindings name the signals, so a key press goes through the same emission as
  // g_signal_emit_by_name and can be intercepted by a connected handler.
  GtkBindingSet *binding_set = gtk_binding_set_by_class(klass);
  gtk_binding_entry_add_signal(binding_set, GDK_KEY_F5, GdkModifierType(0), "reload", 0);
  gtk_binding_entry_add_signal(binding_set, GDK_KEY_F9, GdkModifierType(0), "toggle-sidepane", 0);
  gtk_binding_entry_add_signal(binding_set, GDK_KEY_KP_Add, GDK_CONTROL_MASK, "zoom-in", 0);
  gtk_binding_entry_add_signal(binding_set, GDK_KEY_KP_Subtract, GDK_CONTROL_MASK, "zoom-out", 0);
  gtk_binding_entry_add_signal(binding_set, GDK_KEY_KP_0, GDK_CONTROL_MASK, "zoom-reset", 0);
  // With Num Lock off the keypad 0 key reports KP_Insert, so both symbols are bound to make Ctrl+0
  // on the keypad work in either state.
  gtk_binding_entry_add_signal(binding_set, GDK_KEY_KP_Insert, GDK_CONTROL_MASK, "zoom-reset", 0);
  // GtkWindow offers a key to the focused widget before its own bindings, so BackSpace in a
  // focused text entry deletes a character and does not go up a folder.
  gtk_binding_entry_add_signal(binding_set, GDK_KEY_BackSpace, GdkModifierType(0), "go-up", 0);
}

// The order matters here: actions come before the UI description that refers to them, the UI
// manager before the launcher and menubar, and the layout before the toggles whose handlers work
// on it. GObject zero-fills the instance, so widget fields not set here start as null.
static void morvek_window_init(MorvekWindow *window) {
  window->desktop = morvek_startup_take_desktop_flag();
  window->view_from_folder = FALSE;
  window->location_toolbar = nullptr;
  window->zoom_level = MORVEK_ZOOM_LEVEL_NORMAL;
  window->remembered_sidepane_type = G_TYPE_INVALID;
  window->bookmark_names = new std::vector<std::string>();

  window->shortcuts_model = morvek_shortcuts_model_get_default();
  _morvek_window_connect_bookmarks(window);

  window->provider_factory = morvekx_provider_factory_get_default();
  window->preferences = morvek_preferences_get_default();
  // Keys are compared by pointer, so the same file object must be used for lookup. The table
  // releases one reference for the key and one for the value when an entry goes, so whoever
  // inserts must hand over a reference for each.
  window->scroll_to_files = g_hash_table_new_full(g_direct_hash, g_direct_equal, g_object_unref, g_object_unref);
  window->volume_manager = morvek_vfs_volume_manager_get_default();
  g_signal_connect(window->volume_manager, "volume-pre-unmount", G_CALLBACK(volume_pre_unmount), window);
  window->icon_factory = morvek_icon_factory_get_default();

  window->action_group = gtk_action_group_new("MorvekWindow");
  // GTK translates entry labels as they are added to a group, so the domain must be set before
  // _morvek_window_add_actions.
  gtk_action_group_set_translation_domain(window->action_group, GETTEXT_PACKAGE);
  _morvek_window_add_actions(window);

  window->ui_manager = gtk_ui_manager_new();
  // Connected before any UI is added, so that the handlers see the proxies of the static menus as
  // well as those merged later.
  g_signal_connect(window->ui_manager, "connect-proxy", G_CALLBACK(_morvek_window_connect_proxy), window);
  g_signal_connect(window->ui_manager, "disconnect-proxy", G_CALLBACK(_morvek_window_disconnect_proxy), window);
  gtk_ui_manager_insert_action_group(window->ui_manager, window->action_group, 0);
  GError *error = nullptr;
  // The function returns 0 on a parse error. The description is compiled in, so a failure is a
  // programming error, and g_error ends the program.
  if (gtk_ui_manager_add_ui_from_string(window->ui_manager, kUiDescription, -1, &error) == 0)
    g_error("Failed to merge MorvekWindow menus: %s", error->message);
  // Bookmarks get a merge id of their own, so their items can be replaced without touching the
  // static menus.
  window->bookmark_items_merge_id = gtk_ui_manager_new_merge_id(window->ui_manager);
  _morvek_window_rebuild_bookmarks(window);
  gtk_window_add_accel_group(GTK_WINDOW(window), gtk_ui_manager_get_accel_group(window->ui_manager));

  window->launcher = morvek_launcher_new(window->desktop, nullptr);
  morvek_launcher_set_widget(window->launcher, GTK_WIDGET(window));
  morvek_component_set_ui_manager(MORVEK_COMPONENT(window->launcher), window->ui_manager);
  zub_binding_new(G_OBJECT(window), "current-directory", G_OBJECT(window->launcher), "current-directory");
  // This is the way back from the launcher: the binding above hands it the window's folder, and
  // this signal lets it ask for another. The swapped connection puts the window first, matching
  // the setter's parameters, so no wrapper is needed.
  g_signal_connect_swapped(window->launcher, "change-directory", G_CALLBACK(morvek_window_set_current_directory),
                           window);

  if (window->desktop) {
    GdkScreen *screen = gtk_widget_get_screen(GTK_WIDGET(window));
    const gint width = gdk_screen_get_width(screen);
    const gint height = gdk_screen_get_height(screen);
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DESKTOP);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (width != 0) {
      GdkGeometry geometry = {};
      // Equal minimum and maximum pin the window to the screen: on a 1920 by 1080 screen both are
      // 1920 by 1080, so it can't be resized.
      geometry.min_width = geometry.max_width = geometry.base_width = width;
      geometry.min_height = geometry.max_height = geometry.base_height = height;
      gtk_window_set_geometry_hints(
          GTK_WINDOW(window), nullptr, &geometry,
          GdkWindowHints(GDK_HINT_POS | GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE | GDK_HINT_BASE_SIZE));
    }
    window->table = gtk_table_new(6, 1, FALSE);
    gtk_container_add(GTK_CONTAINER(window), window->table);
    gtk_widget_show(window->table);
    window->paned = gtk_hpaned_new();
    gtk_container_set_border_width(GTK_CONTAINER(window->paned), 0);
    // The pane takes row 4 of the table in both kinds of window, so code that places something
    // relative to it needn't tell them apart. No menubar or throbber is created in this branch,
    // and those parts stay null.
    gtk_table_attach(GTK_TABLE(window->table), window->paned, 0, 1, 4, 5, GtkAttachOptions(GTK_EXPAND | GTK_FILL),
                     GtkAttachOptions(GTK_EXPAND | GTK_FILL), 0, 0);
    gtk_widget_show(window->paned);
    window->view_box = gtk_vbox_new(FALSE, 6);
    gtk_paned_pack2(GTK_PANED(window->paned), window->view_box, TRUE, FALSE);
    gtk_widget_show(window->view_box);
  } else {
    _morvek_window_restore_geometry(window);
    window->table = gtk_table_new(6, 1, FALSE);
    gtk_container_add(GTK_CONTAINER(window), window->table);
    gtk_widget_show(window->table);

    GtkWidget *menubar = gtk_ui_manager_get_widget(window->ui_manager, "/main-menu");
    gtk_table_attach(GTK_TABLE(window->table), menubar, 0, 1, 0, 1, GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL,
                     0, 0);
    gtk_widget_show(menubar);

    // A menubar accepts only menu items, so an empty item carries the throbber. It is insensitive
    // so that it can't be opened, and right-justified to sit at the far end of the bar.
    GtkWidget *item = gtk_menu_item_new();
    gtk_widget_set_sensitive(item, FALSE);
    gtk_menu_item_set_right_justified(GTK_MENU_ITEM(item), TRUE);
    gtk_menu_shell_append(GTK_MENU_SHELL(menubar), item);
    gtk_widget_show(item);
    window->throbber = morvek_throbber_new();
    gtk_container_add(GTK_CONTAINER(item), window->throbber);
    gtk_widget_show(window->throbber);

    window->paned = gtk_hpaned_new();
    gtk_container_set_border_width(GTK_CONTAINER(window->paned), 0);
    gtk_table_attach(GTK_TABLE(window->table), window->paned, 0, 1, 4, 5, GtkAttachOptions(GTK_EXPAND | GTK_FILL),
                     GtkAttachOptions(GTK_EXPAND | GTK_FILL), 0, 0);
    gtk_widget_show(window->paned);
    gint position = 0;
    g_object_get(window->preferences, "last-separator-position", &position, nullptr);
    // The saved position is applied before the binding is made, so the binding starts from the
    // stored value and not from that of a new, unplaced pane.
    gtk_paned_set_position(GTK_PANED(window->paned), position);
    zub_binding_new(G_OBJECT(window->paned), "position", G_OBJECT(window->preferences), "last-separator-position");

    window->view_box = gtk_vbox_new(FALSE, 6);
    gtk_paned_pack2(GTK_PANED(window->paned), window->view_box, TRUE, FALSE);
    gtk_widget_show(window->view_box);

    gboolean buttons = FALSE, entry = FALSE;
    g_object_get(window->preferences, "show-buttons-location-bar", &buttons, "show-entry-location-bar", &entry,
                 nullptr);
    gtk_toggle_action_set_active(
        GTK_TOGGLE_ACTION(gtk_action_group_get_action(window->action_group, "view-location-selector-pathbar")),
        buttons);
    gtk_toggle_action_set_active(
        GTK_TOGGLE_ACTION(gtk_action_group_get_action(window->action_group, "view-location-selector-toolbar")), entry);
    // A toggle that stays off calls no handler; the bars must still be set up once.
    if (!buttons && !entry) _morvek_window_install_location_bars(window);

    gchar *last_side_pane = nullptr;
    g_object_get(window->preferences, "last-side-pane", &last_side_pane, nullptr);
    const gchar *toggle = nullptr;
    if (g_strcmp0(last_side_pane, "MorvekShortcutsPane") == 0)
      toggle = "view-side-pane-shortcuts";
    else if (g_strcmp0(last_side_pane, "MorvekTreePane") == 0)
      toggle = "view-side-pane-tree";
    g_free(last_side_pane);
    // A null or unrecognised saved name leaves toggle null, and the window opens without a side
    // pane. The pointer refers to a string literal, so freeing last_side_pane beforehand doesn't
    // affect it.
    if (toggle)
      gtk_toggle_action_set_active(GTK_TOGGLE_ACTION(gtk_action_group_get_action(window->action_group, toggle)), TRUE);

    gboolean statusbar = FALSE, toolbar = FALSE;
    g_object_get(window->preferences, "last-statusbar-visible", &statusbar, "show-toolbar", &toolbar, nullptr);
    gtk_toggle_action_set_active(GTK_TOGGLE_ACTION(gtk_action_group_get_action(window->action_group, "view-statusbar")),
                                 statusbar);
    gtk_toggle_action_set_active(GTK_TOGGLE_ACTION(gtk_action_group_get_action(window->action_group, "view-toolbar")),
                                 toolbar);
  }

  // In GLib a larger number means a lower priority, so at 320 this waits behind default idle work,
  // which runs at 200. The window is passed without a reference; dispose removes the source if it
  // hasn't run yet.
  window->custom_preferences_idle_id =
      g_idle_add_full(320, merge_custom_preferences, window, merge_custom_preferences_destroyed);
}

// No reference is added, so a caller that keeps the file beyond the next folder change must take
// its own.
MorvekFile *morvek_window_get_current_directory(MorvekWindow *window) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_WINDOW(window), nullptr);
  return window->current_directory;
}

GtkWidget *_morvek_window_get_view(MorvekWindow *window) { return window->view; }
GtkWidget *_morvek_window_get_side_pane(MorvekWindow *window) { return window->sidepane; }
