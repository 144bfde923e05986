/*
 * Implements the abstract scrolled window that shows a folder's files in a child widget supplied
 * by a subclass, and serves the navigator, component and view interfaces for it. A directory
 * becomes a folder in the list model, which the child displays; the folder's loading state reaches
 * the view through a binding, and work asked for while loading is held in the private part until
 * loading ends. Selection changes, from the child or from code, end in one routine that rebuilds
 * the selected files, the actions and the status text. Subclass differences are reached through
 * class hooks such as select_path and scroll_to_path, so the child must exist before the
 * constructor finishes. What depends on the display is taken at realize and given back at
 * unrealize, and dispose undoes the rest in a fixed order.
 */
#include "window/views/standard-view.h"

#include <gdk/gdkkeysyms.h>
#include <glib/gi18n.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "browser/folder.h"
#include "browser/gtk-extensions.h"
#include "browser/icon-renderer.h"
#include "browser/meta-renderer.h"
#include "browser/metafile.h"
#include "dialogs/dialogs.h"
#include "util/check.h"
#include "util/gobject.h"
#include "window/views/standard-view-private.h"

using morvek::RefPtr;

namespace {

// Zero is reserved by GObject as a property id, hence the unused first entry. Loading is installed
// by this class, while the other properties override those of the interfaces.
enum {
  PROP_0,
  PROP_CURRENT_DIRECTORY,
  PROP_LOADING,
  PROP_SELECTED_FILES,
  PROP_SHOW_HIDDEN,
  PROP_STATUSBAR_TEXT,
  PROP_UI_MANAGER,
  PROP_ZOOM_LEVEL,
  PROP_VIEW_FLAGS,
};

enum { START_OPEN_LOCATION, DELETE_SELECTED_FILES, LAST_SIGNAL };
// Filled in by class_init with the ids that g_signal_emit needs.
guint view_signals[LAST_SIGNAL];

void navigator_init(gpointer g_iface, gpointer);
void component_init(gpointer g_iface, gpointer);
void view_iface_init(gpointer g_iface, gpointer);

}  // namespace

namespace {

// The interfaces have to be on the type before class_init runs, because
// g_object_class_override_property looks up the properties it overrides in them.
void add_interfaces(GType type) {
  const GInterfaceInfo navigator_info = {navigator_init, nullptr, nullptr};
  const GInterfaceInfo component_info = {component_init, nullptr, nullptr};
  const GInterfaceInfo view_info = {view_iface_init, nullptr, nullptr};
  g_type_add_interface_static(type, MORVEK_TYPE_NAVIGATOR, &navigator_info);
  g_type_add_interface_static(type, MORVEK_TYPE_COMPONENT, &component_info);
  g_type_add_interface_static(type, MORVEK_TYPE_VIEW, &view_info);
}

}  // namespace

MORVEK_DEFINE_ABSTRACT_TYPE_WITH_CXX_PRIVATE_AND_CODE(MorvekStandardView, morvek_standard_view,
                                                      GTK_TYPE_SCROLLED_WINDOW, MorvekStandardViewPrivate,
                                                      add_interfaces(g_define_type_id))

_MorvekStandardViewPrivate::~_MorvekStandardViewPrivate() {
  // These are plain pointers that have no RefPtr to release them. Each path list is freed together
  // with its paths, and any of them may still be set if the view goes away in the middle of a
  // drag, a drop or a load.
  if (drag_path_list) morvek_vfs_path_list_free(drag_path_list);
  if (drop_path_list) morvek_vfs_path_list_free(drop_path_list);
  if (new_files_path_list) morvek_vfs_path_list_free(new_files_path_list);
  if (select_after_delete_path) gtk_tree_path_free(select_after_delete_path);
}

namespace morvek::views {

// NULL both when no folder is set and once dispose has cleared the model, so callers must check
// the result.
MorvekFile *current_directory(MorvekStandardView *view) {
  MorvekFolder *folder = view->model ? morvek_list_model_get_folder(view->model) : nullptr;
  return folder ? morvek_folder_get_corresponding_file(folder) : nullptr;
}

GtkWidget *child_of(MorvekStandardView *view) { return gtk_bin_get_child(GTK_BIN(view)); }

// No file counts as not writable, so a view without a directory can be asked as well.
bool file_is_writable(MorvekFile *file) {
  return file && (morvek_file_get_vfs_flags(file) & MORVEK_VFS_FILE_FLAGS_WRITABLE) != 0;
}

bool file_is_trashed(MorvekFile *file) {
  return file && morvek_vfs_path_get_scheme(morvek_file_get_path(file)) == MORVEK_VFS_PATH_SCHEME_TRASH;
}

void change_selection_at_once(MorvekStandardView *view, const std::function<void()> &change) {
  // Selecting row by row would recompute the selection, the actions and the status for every
  // row: a change of many rows would cost their number squared. The view hears of it once.
  // The objects whose selection signal tells the view of a changed selection: the item widget,
  // and for a tree view its selection object.
  std::vector<GObject *> sources;
  if (GtkWidget *child = child_of(view)) {
    sources.push_back(G_OBJECT(child));
    if (GTK_IS_TREE_VIEW(child)) sources.push_back(G_OBJECT(gtk_tree_view_get_selection(GTK_TREE_VIEW(child))));
  }
  auto handler = reinterpret_cast<gpointer>(morvek_standard_view_selection_changed);
  const auto match = GSignalMatchType(G_SIGNAL_MATCH_FUNC | G_SIGNAL_MATCH_DATA);
  // Matching on both the function and the view leaves other listeners on the same objects
  // connected and running. The unblock below must use the same match, since GObject counts blocks
  // and a handler left blocked would stay silent.
  for (GObject *source : sources) g_signal_handlers_block_matched(source, match, 0, 0, nullptr, handler, view);
  change();
  for (GObject *source : sources) g_signal_handlers_unblock_matched(source, match, 0, 0, nullptr, handler, view);
  // Called even if nothing changed in the end. It also cancels the new-files closure, so a
  // selection made by code replaces a pending one just as a click does.
  morvek_standard_view_selection_changed(view);
}

}  // namespace morvek::views

using namespace morvek::views;

namespace {

MorvekStandardViewClass *klass_of(MorvekStandardView *view) { return MORVEK_STANDARD_VIEW_GET_CLASS(view); }

void notify_loading_and_status(MorvekStandardView *view) {
  // Freezing holds both notifications back until the thaw, so a listener to either one runs when
  // both values are current.
  g_object_freeze_notify(G_OBJECT(view));
  g_object_notify(G_OBJECT(view), "loading");
  g_object_notify(G_OBJECT(view), "statusbar-text");
  g_object_thaw_notify(G_OBJECT(view));
}

// Only drops the cached text. get_statusbar_text builds it again when somebody next asks, so
// several changes in a row cost one rebuild at most for each reading.
void clear_status(MorvekStandardView *view) {
  g_free(view->statusbar_text);
  view->statusbar_text = nullptr;
  g_object_notify(G_OBJECT(view), "statusbar-text");
}

void select_paths_as_files(MorvekStandardView *view, GList *files) {
  if (!view->model) return;
  auto *klass = klass_of(view);
  change_selection_at_once(view, [&] {
    // The old selection goes even if none of the files has a row; the return below leaves only the
    // lambda, and the view is still updated afterwards.
    klass->unselect_all(view);
    GList *paths = morvek_list_model_get_paths_for_files(view->model, files);
    if (!paths) return;
    // The list comes in reverse row order: the row that sorts first is the last entry.
    GtkTreePath *first = static_cast<GtkTreePath *>(g_list_last(paths)->data);
    // The cursor is set before the rows are selected, because moving the cursor in a GTK tree view
    // replaces the selection with that one row. With files in rows 2, 5 and 9 the list reads 9, 5,
    // 2: the cursor goes to 2, all three are selected, and the view scrolls to 9.
    klass->set_cursor(view, first, FALSE);
    for (GList *lp = paths; lp; lp = lp->next) klass->select_path(view, static_cast<GtkTreePath *>(lp->data));
    klass->scroll_to_path(view, static_cast<GtkTreePath *>(paths->data), FALSE, 0.0f, 0.0f);
    g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  });
}

void apply_new_files(MorvekStandardView *view, GList *path_list) {
  GList *files = nullptr;
  for (GList *lp = path_list; lp; lp = lp->next) {
    // The cache lookup lends the file, so the list is later freed without releasing its entries. A
    // path the cache does not know is skipped.
    MorvekFile *file = morvek_file_cache_lookup(static_cast<MorvekVfsPath *>(lp->data));
    if (file) files = g_list_prepend(files, file);
  }
  // With none of the files known, the present selection and the focus stay as they are.
  if (!files) return;
  select_paths_as_files(view, files);
  g_list_free(files);
  if (GtkWidget *child = child_of(view)) gtk_widget_grab_focus(child);
}

void scroll_to_file_now(MorvekStandardView *view, MorvekFile *file, gboolean select, gboolean use_align,
                        gfloat row_align, gfloat col_align) {
  // A one-element list on the stack, enough for the lookup and not to be freed.
  GList single = {file, nullptr, nullptr};
  GList *paths = morvek_list_model_get_paths_for_files(view->model, &single);
  // The file has no row, for instance because it is not in this folder; neither the scroll
  // position nor the selection changes.
  if (!paths) return;
  auto *path = static_cast<GtkTreePath *>(paths->data);
  auto *klass = klass_of(view);
  klass->scroll_to_path(view, path, use_align, row_align, col_align);
  if (select) {
    klass->unselect_all(view);
    klass->select_path(view, path);
  }
  g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
}

void set_loading(MorvekStandardView *view, gboolean loading) {
  // Reduces any non-zero gboolean to TRUE, so that the comparison below does not take two true
  // values for a change.
  loading = !!loading;
  if (view->loading == loading) return;
  // Set before the pending work runs, so that code reached from there sees a view that has
  // finished loading and acts at once instead of queueing again.
  view->loading = loading;
  MorvekStandardViewPrivate *priv = view->priv;
  if (!loading) {
    if (priv->scroll_to_file) {
      RefPtr<MorvekFile> file = std::move(priv->scroll_to_file);
      scroll_to_file_now(view, file.get(), priv->scroll_to_select, priv->scroll_to_use_align,
                         priv->scroll_to_row_align, priv->scroll_to_col_align);
    }
    // Done after the scroll, so that if both are pending the new files end up selected and in
    // view.
    if (priv->new_files_path_list) {
      // Taken out of the private part first: applying the list changes the selection and runs
      // other code, which must not find the same list still pending.
      GList *list = std::exchange(priv->new_files_path_list, nullptr);
      apply_new_files(view, list);
      morvek_vfs_path_list_free(list);
    }
  }
  // Comes last, so listeners that react to the end of loading find the pending scroll and
  // selection already done.
  notify_loading_and_status(view);
}

void apply_view_flags(MorvekStandardView *view) {
  const gint flags = view->priv->view_flags;
  g_object_set(view->icon_renderer, "visible", (flags & MORVEK_VIEW_FLAGS_ICON) != 0, nullptr);
  g_object_set(view->name_renderer, "visible", (flags & MORVEK_VIEW_FLAGS_NAME) != 0, nullptr);
  g_object_set(view->meta_renderer, "visible", (flags & MORVEK_VIEW_FLAGS_META) != 0, nullptr);
  // The factory exists only while the view is realized. Flags set before that are passed on by
  // view_realize.
  if (view->icon_factory)
    g_object_set(view->icon_factory, "show-thumbnails", (flags & MORVEK_VIEW_FLAGS_THUMBNAILS) != 0, nullptr);
  if (GtkWidget *child = child_of(view)) gtk_widget_queue_draw(child);
}

void set_view_flags(MorvekStandardView *view, gint flags) {
  // With neither icon nor name a row could not be recognised, so such flags, for example the meta
  // flag alone, are ignored and the previous ones stay in force.
  if ((flags & (MORVEK_VIEW_FLAGS_ICON | MORVEK_VIEW_FLAGS_NAME)) == 0) return;
  view->priv->view_flags = flags;
  apply_view_flags(view);
}

// Whether the folder (or an ancestor, for its children or descendants) keeps a zoom of its own.
bool directory_has_own_zoom(MorvekStandardView *view) {
  MorvekFile *directory = current_directory(view);
  if (!directory) return false;
  RefPtr<MorvekMetafile> metafile = RefPtr<MorvekMetafile>::adopt(morvek_metafile_get_default());
  return morvek_metafile_fetch(metafile.get(), morvek_file_get_path(directory), MORVEK_METAFILE_KEY_ZOOM, nullptr) !=
         nullptr;
}

void set_zoom_level(MorvekStandardView *view, MorvekZoomLevel zoom_level) {
  MorvekStandardViewPrivate *priv = view->priv;
  // Stops here when nothing changes, which also keeps a notification from being sent for the same
  // level twice. The constructor works around this for the first setting.
  if (priv->zoom_level == zoom_level) return;
  priv->zoom_level = zoom_level;
  // The icon renderer's size is bound to this property, so the notification is what resizes the
  // icons.
  g_object_notify(G_OBJECT(view), "zoom-level");
  // A folder with its own zoom must not change the level stored for the others. The subclass names
  // the preference, so different kinds of view can remember different levels.
  if (!directory_has_own_zoom(view))
    g_object_set(view->preferences, klass_of(view)->zoom_level_property_name, zoom_level, nullptr);
}

void loading_binding_gone(gpointer data) {
  auto *view = static_cast<MorvekStandardView *>(data);
  // The binding is being destroyed, so the pointer is cleared here and neither dispose nor
  // set_current_directory unbinds it a second time.
  view->loading_binding = nullptr;
  // The folder can no longer report the end of its loading, so the flag is lowered here. It
  // bypasses set_loading on purpose of effect: pending scrolls and new files are not applied to a
  // folder that is being left.
  if (view->loading) {
    view->loading = FALSE;
    notify_loading_and_status(view);
  }
}

// Connected in init, before the child is given the model and connects its own handler, so the
// child still knows the row and can say whether it is selected. The child then drops the row, and
// model_row_deleted_after runs last.
void model_row_deleted_before(GtkTreeModel *, GtkTreePath *path, MorvekStandardView *view) {
  auto *klass = klass_of(view);
  MorvekStandardViewPrivate *priv = view->priv;
  priv->deleting_row = true;
  if (!klass->path_is_selected(view, path)) return;
  // Counted, not listed: listing the selection for every deleted row of a large one would cost
  // the number of rows squared.
  const bool only = priv->selected_rows - priv->selected_rows_gone == 1;
  ++priv->selected_rows_gone;
  if (!only) return;
  // Only the last selected row to go sets a replacement. With three rows selected, the differences
  // are 3, 2 and 1 as they are deleted, and the third one gets here.
  if (priv->select_after_delete_path) gtk_tree_path_free(priv->select_after_delete_path);
  priv->select_after_delete_path = gtk_tree_path_copy(path);
  // Deleting row 4 remembers row 3. For row 0 there is no previous row and GTK leaves the path
  // unchanged, so it means the row that moves up into place 0.
  gtk_tree_path_prev(priv->select_after_delete_path);
}

void model_row_deleted_after(GtkTreeModel *, GtkTreePath *, MorvekStandardView *view) {
  MorvekStandardViewPrivate *priv = view->priv;
  // Lowered before select_path below, so that the selection change it causes is taken in directly
  // and not put off to the idle handler.
  priv->deleting_row = false;
  if (!priv->select_after_delete_path) return;
  GtkTreePath *path = std::exchange(priv->select_after_delete_path, nullptr);
  // Only a row that still exists: the last remaining row may just have gone.
  const gint index = gtk_tree_path_get_indices(path)[0];
  // When the only file is deleted, the path is 0 and the count is 0, so nothing is selected.
  if (index < gint(morvek_list_model_get_num_files(view->model))) klass_of(view)->select_path(view, path);
  gtk_tree_path_free(path);
}

void model_error(MorvekListModel *, const GError *error, MorvekStandardView *view) {
  MorvekFile *directory = current_directory(view);
  // The directory may be unset when the error arrives, hence the empty name instead of a NULL
  // passed to the format.
  morvek_dialogs_show_error(view, error, _("Failed to open directory \"%s\""),
                            directory ? morvek_file_get_display_name(directory) : "");
}

// The cached text may describe the folder as a whole, so it is out of date as soon as the number
// of files changes.
void model_num_files_changed(MorvekStandardView *view) { clear_status(view); }

void sort_column_changed(GtkTreeSortable *sortable, MorvekStandardView *view) {
  gint column;
  GtkSortType order;
  // GTK returns FALSE for its special default and unsorted columns; those are not stored, and the
  // last real column is kept. The constructor reads the stored pair back for the next view.
  if (!gtk_tree_sortable_get_sort_column_id(sortable, &column, &order)) return;
  g_object_set(view->preferences, "last-sort-column", column, "last-sort-order", order, nullptr);
}

void activate_menu_path(MorvekStandardView *view, const gchar *path) {
  // A view that is not merged into a window has no UI manager, and the path may not exist in the
  // menus; both cases do nothing.
  if (!view->ui_manager) return;
  if (GtkAction *action = gtk_ui_manager_get_action(view->ui_manager, path)) gtk_action_activate(action);
}

bool have_menu_path(MorvekStandardView *view, const gchar *path) {
  return view->ui_manager && gtk_ui_manager_get_action(view->ui_manager, path);
}

gboolean child_button_press(GtkWidget *, GdkEventButton *event, MorvekStandardView *view) {
  // A double click also delivers its plain presses, so reacting to the other event types would
  // navigate more than once.
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  const gchar *path = event->button == 8   ? "/main-menu/go-menu/back"
                      : event->button == 9 ? "/main-menu/go-menu/forward"
                                           : nullptr;
  // Returning FALSE leaves the event to the child's usual handling; TRUE is returned only when a
  // menu action was there to activate.
  if (!path || !have_menu_path(view, path)) return FALSE;
  activate_menu_path(view, path);
  return TRUE;
}

gboolean child_scroll(GtkWidget *, GdkEventScroll *event, MorvekStandardView *view) {
  if (event->direction == GDK_SCROLL_LEFT || event->direction == GDK_SCROLL_RIGHT) {
    gboolean navigates = FALSE;
    g_object_get(view->preferences, "misc-horizontal-wheel-navigates", &navigates, nullptr);
    // With the preference off, the horizontal wheel keeps scrolling the view sideways.
    if (!navigates) return FALSE;
    const gchar *path = event->direction == GDK_SCROLL_LEFT ? "/main-menu/go-menu/back" : "/main-menu/go-menu/forward";
    if (!have_menu_path(view, path)) return FALSE;
    activate_menu_path(view, path);
    return TRUE;
  }
  // Without Ctrl the event goes on to ordinary scrolling.
  if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  gboolean sane = FALSE;
  g_object_get(view->preferences, "sane-wheel-zoom", &sane, nullptr);
  const bool up = event->direction == GDK_SCROLL_UP;
  // With the preference off the direction is reversed: wheel up makes the icons smaller and wheel
  // down makes them larger.
  const bool zoom_in = sane ? up : !up;
  gint level = view->priv->zoom_level;
  // Clamped to the ends of the enumeration. At the largest level a further step in gives the same
  // level, which set_zoom_level ignores, but the event is still consumed and does not scroll.
  level = zoom_in ? MIN(level + 1, MORVEK_ZOOM_LEVEL_WAV4) : MAX(level - 1, MORVEK_ZOOM_LEVEL_SMALLEST);
  morvek_view_set_zoom_level(MORVEK_VIEW(view), MorvekZoomLevel(level));
  return TRUE;
}

gboolean child_key_press(GtkWidget *, GdkEventKey *event, MorvekStandardView *view) {
  // Shift is allowed because many keyboard layouts need it to type a slash or a tilde. The default
  // mask also leaves out Caps Lock and Num Lock, which would otherwise block the keys.
  if ((event->state & gtk_accelerator_get_default_mod_mask() & ~GDK_SHIFT_MASK) != 0) return FALSE;
  if (event->keyval == GDK_KEY_dead_tilde) {
    // A dead key yields no finished character of its own, so the tilde is given literally rather
    // than taken from the event.
    g_signal_emit(view, view_signals[START_OPEN_LOCATION], 0, "~");
    return TRUE;
  }
  if (event->keyval == GDK_KEY_slash || event->keyval == GDK_KEY_asciitilde) {
    g_signal_emit(view, view_signals[START_OPEN_LOCATION], 0, event->string);
    return TRUE;
  }
  return FALSE;
}

gboolean real_delete_selected_files(MorvekStandardView *view) {
  GtkAction *action = view->priv->action_delete;
  GtkAccelKey key;
  const gchar *accel_path = gtk_action_get_accel_path(action);
  GdkModifierType state;
  const bool shift = gtk_get_current_event_state(&state) && (state & GDK_SHIFT_MASK) != 0;
  // If the user gave the delete action a shortcut with modifiers, say Ctrl+Delete, a plain Delete
  // is refused here so that it does not delete as well. A key with Shift held passes regardless,
  // as does an action with no shortcut or one without modifiers.
  if (accel_path && gtk_accel_map_lookup_entry(accel_path, &key) && key.accel_key != 0 && key.accel_mods != 0 &&
      !shift)
    return FALSE;
  gtk_action_activate(action);
  return TRUE;
}

// GObject and widget overrides.

GObject *view_constructor(GType type, guint n, GObjectConstructParam *params) {
  GObject *object = G_OBJECT_CLASS(morvek_standard_view_parent_class)->constructor(type, n, params);
  auto *view = MORVEK_STANDARD_VIEW(object);
  // Must already be there: it is used below without a check, so a subclass has to add it while the
  // instance is being initialised.
  GtkWidget *child = child_of(view);
  MorvekZoomLevel level = MORVEK_ZOOM_LEVEL_NORMAL;
  g_object_get(view->preferences, klass_of(view)->zoom_level_property_name, &level, nullptr);
  // Any other valid level, so that the first setting takes effect and notifies.
  view->priv->zoom_level = level == MORVEK_ZOOM_LEVEL_SMALLEST ? MORVEK_ZOOM_LEVEL_SMALLER : MORVEK_ZOOM_LEVEL_SMALLEST;
  // No directory is set yet, so the level also goes back to the preferences, where it equals the
  // value just read.
  set_zoom_level(view, level);
  g_object_set(child, "model", view->model, nullptr);
  zub_binding_new(G_OBJECT(view->preferences), "misc-single-click", G_OBJECT(child), "single-click");
  zub_binding_new(G_OBJECT(view->preferences), "misc-single-click-timeout", G_OBJECT(child), "single-click-timeout");

  gint column = MORVEK_COLUMN_NAME;
  GtkSortType order = GTK_SORT_ASCENDING;
  g_object_get(view->preferences, "last-sort-column", &column, "last-sort-order", &order, nullptr);
  gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(view->model), column, order);
  // Connected only after the stored order has been applied, so restoring it does not write it to
  // the preferences again.
  g_signal_connect(view->model, "sort-column-changed", G_CALLBACK(sort_column_changed), view);

  g_signal_connect(child, "scroll-event", G_CALLBACK(child_scroll), view);
  g_signal_connect(child, "button-press-event", G_CALLBACK(child_button_press), view);
  g_signal_connect(child, "key-press-event", G_CALLBACK(child_key_press), view);
  dnd_init(view, child);
  return object;
}

void view_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  auto *view = MORVEK_STANDARD_VIEW(object);
  switch (prop_id) {
    case PROP_CURRENT_DIRECTORY:
      // The setters go through the interface calls, so that setting a property and calling the
      // interface take the same path and send the same notifications.
      morvek_navigator_set_current_directory(MORVEK_NAVIGATOR(view), MORVEK_FILE(g_value_get_object(value)));
      break;
    case PROP_LOADING:
      // The binding to the folder made in set_current_directory writes here, so this is where the
      // end of loading normally arrives.
      set_loading(view, g_value_get_boolean(value));
      break;
    case PROP_SELECTED_FILES:
      morvek_component_set_selected_files(MORVEK_COMPONENT(view), static_cast<GList *>(g_value_get_boxed(value)));
      break;
    case PROP_SHOW_HIDDEN:
      morvek_view_set_show_hidden(MORVEK_VIEW(view), g_value_get_boolean(value));
      break;
    case PROP_UI_MANAGER:
      morvek_component_set_ui_manager(MORVEK_COMPONENT(view), GTK_UI_MANAGER(g_value_get_object(value)));
      break;
    case PROP_ZOOM_LEVEL:
      morvek_view_set_zoom_level(MORVEK_VIEW(view), MorvekZoomLevel(g_value_get_enum(value)));
      break;
    case PROP_VIEW_FLAGS:
      set_view_flags(view, g_value_get_int(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

void view_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  auto *view = MORVEK_STANDARD_VIEW(object);
  switch (prop_id) {
    case PROP_CURRENT_DIRECTORY:
      g_value_set_object(value, morvek_navigator_get_current_directory(MORVEK_NAVIGATOR(view)));
      break;
    case PROP_LOADING:
      g_value_set_boolean(value, view->loading);
      break;
    case PROP_SELECTED_FILES:
      g_value_set_boxed(value, view->selected_files);
      break;
    case PROP_SHOW_HIDDEN:
      g_value_set_boolean(value, morvek_view_get_show_hidden(MORVEK_VIEW(view)));
      break;
    case PROP_STATUSBAR_TEXT:
      // Goes through the getter because the field is only a cache and is NULL after each change.
      g_value_set_string(value, morvek_view_get_statusbar_text(MORVEK_VIEW(view)));
      break;
    case PROP_UI_MANAGER:
      g_value_set_object(value, view->ui_manager);
      break;
    case PROP_ZOOM_LEVEL:
      g_value_set_enum(value, view->priv->zoom_level);
      break;
    case PROP_VIEW_FLAGS:
      g_value_set_int(value, view->priv->view_flags);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

void view_dispose(GObject *object) {
  // Dispose can run more than once, so what is released here is also cleared or checked before
  // use.
  auto *view = MORVEK_STANDARD_VIEW(object);
  MorvekStandardViewPrivate *priv = view->priv;
  // Unbinding leads to loading_binding_gone, which still notifies, so it comes while the view is
  // whole.
  if (view->loading_binding) zub_binding_unbind(view->loading_binding);
  dnd_stop_autoscroll(view);
  cancel_popup(view);
  // Detached while the action group still exists, since the group is released further down.
  if (view->ui_manager) morvek_component_set_ui_manager(MORVEK_COMPONENT(view), nullptr);
  cancel_new_files_closure(view);
  // The idle handler holds a bare pointer to the view and would run on a freed object.
  if (priv->selection_update_id) g_source_remove(std::exchange(priv->selection_update_id, 0));
  if (view->model) {
    morvek_signal_handlers_disconnect_by_func(view->model, reinterpret_cast<gpointer>(model_row_deleted_before), view);
    morvek_signal_handlers_disconnect_by_func(view->model, reinterpret_cast<gpointer>(model_row_deleted_after), view);
    morvek_signal_handlers_disconnect_by_func(view->model, reinterpret_cast<gpointer>(model_error), view);
    morvek_signal_handlers_disconnect_by_func(view->model, reinterpret_cast<gpointer>(sort_column_changed), view);
    // Catches the remaining handlers that carry the view as data, such as those for the folder and
    // the number of files, which were connected without keeping an id.
    g_signal_handlers_disconnect_matched(view->model, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, view);
    // Breaks the model's link to this widget before the reference is dropped, as somebody else may
    // still hold the model.
    morvek_list_model_set_view(view->model, nullptr);
    g_clear_object(&view->model);
  }
  priv->scroll_to_file.reset();
  g_clear_object(&view->icon_renderer);
  g_clear_object(&view->name_renderer);
  g_clear_object(&view->meta_renderer);
  g_clear_object(&view->action_group);
  if (view->selected_files) {
    morvek_file_list_free(view->selected_files);
    view->selected_files = nullptr;
  }
  g_clear_pointer(&view->statusbar_text, g_free);
  priv->shortcuts_model.reset();
  priv->provider_factory.reset();
  G_OBJECT_CLASS(morvek_standard_view_parent_class)->dispose(object);
  // The preferences go last: the parent's dispose may still reach the bindings on them.
  g_clear_object(&view->preferences);
}

void icon_factory_thumbnails_changed(MorvekStandardView *view) { gtk_widget_queue_draw(GTK_WIDGET(view)); }

// Declared early for the clipboard and realize handlers. Unlike
// morvek_standard_view_selection_changed, it leaves the new-files closure alone.
void update_selection(MorvekStandardView *view);

// The clipboard changes when a paste of cut files completes; that is no choice of the user's, so
// the files the paste is about to report must still be selected when they arrive.
void clipboard_changed(MorvekStandardView *view) { update_selection(view); }

void view_realize(GtkWidget *widget) {
  auto *view = MORVEK_STANDARD_VIEW(widget);
  // The parent goes first, as the widget is realized by it; the display and screen used below
  // decide which clipboard manager and icon theme the view gets.
  GTK_WIDGET_CLASS(morvek_standard_view_parent_class)->realize(widget);
  view->clipboard = morvek_clipboard_manager_get_for_display(gtk_widget_get_display(widget));
  g_signal_connect_swapped(view->clipboard, "changed", G_CALLBACK(clipboard_changed), view);
  // The selection and actions are brought up to date once the clipboard is connected, because
  // changes made to it before were not heard.
  update_selection(view);
  GtkIconTheme *theme = gtk_icon_theme_get_for_screen(gtk_widget_get_screen(widget));
  view->icon_factory = morvek_icon_factory_get_for_icon_theme(theme);
  g_object_set(view->icon_factory, "show-thumbnails", (view->priv->view_flags & MORVEK_VIEW_FLAGS_THUMBNAILS) != 0,
               nullptr);
  g_signal_connect_swapped(view->icon_factory, "notify::show-thumbnails", G_CALLBACK(icon_factory_thumbnails_changed),
                           view);
}

void view_unrealize(GtkWidget *widget) {
  auto *view = MORVEK_STANDARD_VIEW(widget);
  // Handlers are disconnected before the references are dropped: both objects may live on for
  // other views and would otherwise call into this one.
  if (view->clipboard) {
    g_signal_handlers_disconnect_matched(view->clipboard, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, view);
    g_clear_object(&view->clipboard);
  }
  if (view->icon_factory) {
    g_signal_handlers_disconnect_matched(view->icon_factory, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, view);
    g_clear_object(&view->icon_factory);
  }
  GTK_WIDGET_CLASS(morvek_standard_view_parent_class)->unrealize(widget);
}

void view_grab_focus(GtkWidget *widget) {
  // The scrolled window itself has no use for the focus, so it is passed to the widget that
  // handles the keys.
  if (GtkWidget *child = gtk_bin_get_child(GTK_BIN(widget))) gtk_widget_grab_focus(child);
}

gboolean view_expose(GtkWidget *widget, GdkEventExpose *event) {
  // The parent draws first, so that the drop frame ends up on top of the contents.
  gboolean result = GTK_WIDGET_CLASS(morvek_standard_view_parent_class)->expose_event(widget, event);
  auto *view = MORVEK_STANDARD_VIEW(widget);
  if (view->priv->drop_highlight) {
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    GdkWindow *window = gtk_widget_get_window(widget);
    gtk_paint_shadow(gtk_widget_get_style(widget), window, GTK_STATE_NORMAL, GTK_SHADOW_OUT, &event->area, widget,
                     "dnd", a.x, a.y, a.width, a.height);
    cairo_t *cr = gdk_cairo_create(window);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1.0);
    // The half pixel puts a line one pixel wide exactly on a pixel row. With x 0 and width 100 it
    // runs from 0.5 to 99.5 and fills columns 0 and 99, inside the allocation and without
    // blurring.
    cairo_rectangle(cr, a.x + 0.5, a.y + 0.5, a.width - 1, a.height - 1);
    cairo_stroke(cr);
    cairo_destroy(cr);
  }
  return result;
}

// The interfaces.

MorvekFile *get_current_directory(MorvekNavigator *navigator) {
  return current_directory(MORVEK_STANDARD_VIEW(navigator));
}

// While the child shows no model, the old folder's rows go without asking the child about its
// selection: it has none, and would complain once per row.
void set_folder_detached(MorvekStandardView *view, MorvekFolder *folder) {
  // Only the first handler is blocked. The second still runs for every row, but with no remembered
  // path it merely lowers a flag that is already down.
  g_signal_handlers_block_by_func(view->model, reinterpret_cast<gpointer>(model_row_deleted_before), view);
  morvek_list_model_set_folder(view->model, folder);
  g_signal_handlers_unblock_by_func(view->model, reinterpret_cast<gpointer>(model_row_deleted_before), view);
}

void set_current_directory(MorvekNavigator *navigator, MorvekFile *directory) {
  auto *view = MORVEK_STANDARD_VIEW(navigator);
  GtkWidget *child = child_of(view);
  // Done first, so the old folder can no longer change the loading state while the new one is
  // being set up.
  if (view->loading_binding) zub_binding_unbind(view->loading_binding);
  if (!directory) {
    // The child is taken off the model while the rows are exchanged and then put back, so it
    // builds its layout once instead of following each row.
    g_object_set(child, "model", nullptr, nullptr);
    set_folder_detached(view, nullptr);
    g_object_set(child, "model", view->model, nullptr);
    g_object_notify(G_OBJECT(view), "current-directory");
    return;
  }
  GtkScrolledWindow *sw = GTK_SCROLLED_WINDOW(view);
  // The position belongs to the old folder; the new one starts at its top left corner.
  gtk_adjustment_set_value(gtk_scrolled_window_get_hadjustment(sw), 0.0);
  gtk_adjustment_set_value(gtk_scrolled_window_get_vadjustment(sw), 0.0);
  g_object_set(child, "model", nullptr, nullptr);
  MorvekFolder *folder = morvek_folder_get_for_file(directory);
  // Bound before the model takes the folder, so the view already follows the loading state when
  // the rows start to come in.
  view->loading_binding = zub_binding_new_full(G_OBJECT(folder), "loading", G_OBJECT(view), "loading", nullptr,
                                               loading_binding_gone, view);
  set_folder_detached(view, folder);
  // Drops the reference from morvek_folder_get_for_file, which is held until the binding and the
  // model have been given the folder.
  g_object_unref(folder);
  g_object_set(child, "model", view->model, nullptr);

  const bool trashed = file_is_trashed(directory);
  MorvekStandardViewPrivate *priv = view->priv;
  // Nothing can be created or renamed inside the trash, and restoring makes sense only there, so
  // the two sets of actions are shown in turn.
  gtk_action_set_visible(priv->action_create_folder, !trashed);
  gtk_action_set_visible(priv->action_create_document, !trashed);
  gtk_action_set_visible(priv->action_rename, !trashed);
  gtk_action_set_visible(priv->action_restore, trashed);
  g_object_notify(G_OBJECT(view), "current-directory");
}

// The list still belongs to the view and is freed by the next update_selection; a caller that
// keeps it across a selection change has to copy it.
GList *get_selected_files(MorvekComponent *component) { return MORVEK_STANDARD_VIEW(component)->selected_files; }

void set_selected_files(MorvekComponent *component, GList *files) {
  select_paths_as_files(MORVEK_STANDARD_VIEW(component), files);
}

GtkUIManager *get_ui_manager(MorvekComponent *component) { return MORVEK_STANDARD_VIEW(component)->ui_manager; }

void component_set_ui_manager(MorvekComponent *component, GtkUIManager *ui_manager) {
  morvek::views::set_ui_manager(MORVEK_STANDARD_VIEW(component), ui_manager);
}

gboolean get_loading(MorvekView *view) { return MORVEK_STANDARD_VIEW(view)->loading; }

const gchar *get_statusbar_text(MorvekView *v) {
  auto *view = MORVEK_STANDARD_VIEW(v);
  if (view->statusbar_text) return view->statusbar_text;
  // Not stored in the cache, so no allocated text is mixed up with a translated constant that must
  // not be freed. A selection made while loading is described instead.
  if (!view->selected_files && view->loading) return _("Loading folder contents...");
  GList *items = klass_of(view)->get_selected_items(view);
  // The view owns the text from here on, and clear_status frees it.
  view->statusbar_text = morvek_list_model_get_statusbar_text(view->model, items);
  g_list_free_full(items, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  return view->statusbar_text;
}

gboolean get_show_hidden(MorvekView *view) {
  return morvek_list_model_get_show_hidden(MORVEK_STANDARD_VIEW(view)->model);
}

void set_show_hidden(MorvekView *view, gboolean show_hidden) {
  morvek_list_model_set_show_hidden(MORVEK_STANDARD_VIEW(view)->model, show_hidden);
  g_object_notify(G_OBJECT(view), "show-hidden");
}

MorvekZoomLevel get_zoom_level(MorvekView *view) { return MORVEK_STANDARD_VIEW(view)->priv->zoom_level; }

void iface_set_zoom_level(MorvekView *view, MorvekZoomLevel level) {
  set_zoom_level(MORVEK_STANDARD_VIEW(view), level);
}

void reset_zoom_level(MorvekView *v) {
  auto *view = MORVEK_STANDARD_VIEW(v);
  // The default comes from the preference's own parameter spec, so it differs by subclass and is
  // not repeated here. No such property means nothing to reset to.
  GParamSpec *pspec =
      g_object_class_find_property(G_OBJECT_GET_CLASS(view->preferences), klass_of(view)->zoom_level_property_name);
  if (!pspec) return;
  GValue value = G_VALUE_INIT;
  g_value_init(&value, pspec->value_type);
  g_param_value_set_default(pspec, &value);
  // Set through the view's property, so the change takes the same way as any other zoom and the
  // default is stored unless the folder has its own zoom.
  g_object_set_property(G_OBJECT(view), "zoom-level", &value);
  g_value_unset(&value);
}

void reload(MorvekView *view) {
  if (MorvekFolder *folder = morvek_list_model_get_folder(MORVEK_STANDARD_VIEW(view)->model))
    morvek_folder_reload(folder);
}

// The model hands out a new reference that the caller must release. A path without a row gives
// NULL.
MorvekFile *file_at(MorvekStandardView *view, GtkTreePath *path) {
  GtkTreeIter iter;
  MorvekFile *file = nullptr;
  if (gtk_tree_model_get_iter(GTK_TREE_MODEL(view->model), &iter, path))
    gtk_tree_model_get(GTK_TREE_MODEL(view->model), &iter, MORVEK_COLUMN_FILE, &file, -1);
  return file;
}

gboolean get_visible_range(MorvekView *v, MorvekFile **start_file, MorvekFile **end_file) {
  auto *view = MORVEK_STANDARD_VIEW(v);
  GtkTreePath *start = nullptr, *end = nullptr;
  // On FALSE the output arguments are left untouched. On TRUE each file asked for carries a
  // reference for the caller, and either argument may be NULL.
  if (!klass_of(view)->get_visible_range(view, &start, &end)) return FALSE;
  if (start_file) *start_file = file_at(view, start);
  if (end_file) *end_file = file_at(view, end);
  gtk_tree_path_free(start);
  gtk_tree_path_free(end);
  return TRUE;
}

void scroll_to_file(MorvekView *v, MorvekFile *file, gboolean select, gboolean use_align, gfloat row_align,
                    gfloat col_align) {
  auto *view = MORVEK_STANDARD_VIEW(v);
  MorvekStandardViewPrivate *priv = view->priv;
  // A newer request replaces an earlier one that is still waiting, so only the last one is carried
  // out.
  priv->scroll_to_file.reset();
  // The file may not have a row yet, so the request is stored with its alignment and set_loading
  // carries it out when loading ends.
  if (view->loading) {
    priv->scroll_to_file = RefPtr<MorvekFile>(file);
    priv->scroll_to_select = select;
    priv->scroll_to_use_align = use_align;
    priv->scroll_to_row_align = row_align;
    priv->scroll_to_col_align = col_align;
    return;
  }
  scroll_to_file_now(view, file, select, use_align, row_align, col_align);
}

void navigator_init(gpointer g_iface, gpointer) {
  auto *iface = static_cast<MorvekNavigatorIface *>(g_iface);
  iface->get_current_directory = get_current_directory;
  iface->set_current_directory = set_current_directory;
}

void component_init(gpointer g_iface, gpointer) {
  auto *iface = static_cast<MorvekComponentIface *>(g_iface);
  iface->get_selected_files = get_selected_files;
  iface->set_selected_files = set_selected_files;
  iface->get_ui_manager = get_ui_manager;
  iface->set_ui_manager = component_set_ui_manager;
}

void view_iface_init(gpointer g_iface, gpointer) {
  auto *iface = static_cast<MorvekViewIface *>(g_iface);
  iface->get_loading = get_loading;
  iface->get_statusbar_text = get_statusbar_text;
  iface->get_show_hidden = get_show_hidden;
  iface->set_show_hidden = set_show_hidden;
  iface->get_zoom_level = get_zoom_level;
  iface->set_zoom_level = iface_set_zoom_level;
  iface->reset_zoom_level = reset_zoom_level;
  iface->reload = reload;
  iface->get_visible_range = get_visible_range;
  iface->scroll_to_file = scroll_to_file;
}

void add_delete_binding(GtkBindingSet *set, guint key, GdkModifierType mods) {
  gtk_binding_entry_add_signal(set, key, mods, "delete-selected-files", 0);
}

}  // namespace

static void morvek_standard_view_class_init(MorvekStandardViewClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->constructor = view_constructor;
  gobject_class->set_property = view_set_property;
  gobject_class->get_property = view_get_property;
  gobject_class->dispose = view_dispose;

  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->realize = view_realize;
  widget_class->unrealize = view_unrealize;
  widget_class->grab_focus = view_grab_focus;
  widget_class->expose_event = view_expose;

  // The default handler of the delete-selected-files signal; a subclass may replace it in its own
  // class_init.
  klass->delete_selected_files = real_delete_selected_files;

  g_object_class_override_property(gobject_class, PROP_CURRENT_DIRECTORY, "current-directory");
  g_object_class_install_property(
      gobject_class, PROP_LOADING,
      g_param_spec_boolean("loading", "loading", "loading", FALSE,
                           GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_override_property(gobject_class, PROP_SELECTED_FILES, "selected-files");
  g_object_class_override_property(gobject_class, PROP_SHOW_HIDDEN, "show-hidden");
  g_object_class_override_property(gobject_class, PROP_STATUSBAR_TEXT, "statusbar-text");
  g_object_class_override_property(gobject_class, PROP_UI_MANAGER, "ui-manager");
  g_object_class_override_property(gobject_class, PROP_ZOOM_LEVEL, "zoom-level");
  g_object_class_override_property(gobject_class, PROP_VIEW_FLAGS, "view-flags");

  view_signals[START_OPEN_LOCATION] = g_signal_new(
      "start-open-location", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST,
      G_STRUCT_OFFSET(MorvekStandardViewClass, start_open_location), nullptr, nullptr,
      g_cclosure_marshal_VOID__STRING, G_TYPE_NONE, 1, G_TYPE_STRING);
  // The action flag lets key bindings emit the signal. The accumulator stops at the first handler
  // that returns TRUE, and a FALSE from real_delete_selected_files reports the key as not handled.
  view_signals[DELETE_SELECTED_FILES] = g_signal_new(
      "delete-selected-files", G_TYPE_FROM_CLASS(klass), GSignalFlags(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION),
      G_STRUCT_OFFSET(MorvekStandardViewClass, delete_selected_files), g_signal_accumulator_true_handled, nullptr,
      nullptr, G_TYPE_BOOLEAN, 0);

  // The set belongs to the class, so subclasses inherit these keys. The Shift variants need
  // entries of their own, as a binding matches its modifiers exactly.
  GtkBindingSet *set = gtk_binding_set_by_class(klass);
  add_delete_binding(set, GDK_KEY_BackSpace, GDK_CONTROL_MASK);
  add_delete_binding(set, GDK_KEY_Delete, GdkModifierType(0));
  add_delete_binding(set, GDK_KEY_Delete, GDK_SHIFT_MASK);
  add_delete_binding(set, GDK_KEY_KP_Delete, GdkModifierType(0));
  add_delete_binding(set, GDK_KEY_KP_Delete, GDK_SHIFT_MASK);
}

static void morvek_standard_view_init(MorvekStandardView *view) {
  // Must come first, since actions_init and the handlers connected below work through it.
  view->priv = morvek_standard_view_get_instance_private(view);
  MorvekStandardViewPrivate *priv = view->priv;
  view->preferences = morvek_preferences_get_default();
  priv->shortcuts_model = RefPtr<MorvekShortcutsModel>::adopt(morvek_shortcuts_model_get_default());
  priv->provider_factory = RefPtr<MorvekxProviderFactory>::adopt(morvekx_provider_factory_get_default());

  GtkScrolledWindow *sw = GTK_SCROLLED_WINDOW(view);
  // NULL makes GTK create fresh adjustments, which set_current_directory relies on when it resets
  // the position.
  gtk_scrolled_window_set_hadjustment(sw, nullptr);
  gtk_scrolled_window_set_vadjustment(sw, nullptr);
  gtk_scrolled_window_set_policy(sw, GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(sw, GTK_SHADOW_IN);

  actions_init(view);

  view->model = morvek_list_model_new();
  morvek_list_model_set_view(view->model, GTK_WIDGET(view));
  // Two handlers around the same signal: this one runs before the child has removed the row, and
  // the one connected with after runs once it has.
  g_signal_connect(view->model, "row-deleted", G_CALLBACK(model_row_deleted_before), view);
  g_signal_connect_after(view->model, "row-deleted", G_CALLBACK(model_row_deleted_after), view);
  g_signal_connect(view->model, "error", G_CALLBACK(model_error), view);

  GObject *prefs = G_OBJECT(view->preferences);
  zub_binding_new(prefs, "misc-case-sensitive", G_OBJECT(view->model), "case-sensitive");
  zub_binding_new(prefs, "misc-date-style", G_OBJECT(view->model), "date-style");
  zub_binding_new(prefs, "misc-folders-first", G_OBJECT(view->model), "folders-first");

  // Takes over the floating reference, so the renderer stays alive whatever the subclass packs it
  // into, until dispose releases it.
  view->icon_renderer = GTK_CELL_RENDERER(g_object_ref_sink(morvek_icon_renderer_new()));
  zub_binding_new(G_OBJECT(view), "zoom-level", G_OBJECT(view->icon_renderer), "size");
  view->name_renderer = GTK_CELL_RENDERER(g_object_ref_sink(morvek_meta_renderer_new(MORVEK_META_RENDERER_MODE_NAME)));
  zub_binding_new(prefs, "misc-single-click", G_OBJECT(view->name_renderer), "follow-prelit");
  view->meta_renderer = GTK_CELL_RENDERER(g_object_ref_sink(morvek_meta_renderer_new(MORVEK_META_RENDERER_MODE_META)));
  // Needs all three renderers. Neither the child nor the icon factory exists at this point, which
  // it allows for.
  apply_view_flags(view);

  // A new folder makes the old selection meaningless, so it is treated like a selection change and
  // also cancels pending new files.
  g_signal_connect_swapped(view->model, "notify::folder", G_CALLBACK(morvek_standard_view_selection_changed), view);
  g_signal_connect_swapped(view->model, "notify::num-files", G_CALLBACK(model_num_files_changed), view);
}

void morvek_standard_view_selection_changed(MorvekStandardView *view) {
  MK_RETURN_IF_FAIL(MORVEK_IS_STANDARD_VIEW(view));
  MorvekStandardViewPrivate *priv = view->priv;
  // A choice made after a job was started counts for more than the files that job would select
  // when it is done.
  cancel_new_files_closure(view);
  if (priv->deleting_row) {
    // One idle source serves a whole run of deletions: with 1000 selected rows removed in one go,
    // the first change schedules it and the others find the id set. Its priority is above that of
    // GTK's redraw.
    if (priv->selection_update_id == 0)
      priv->selection_update_id = g_idle_add_full(
          G_PRIORITY_HIGH_IDLE,
          [](gpointer data) -> gboolean {
            auto *view = MORVEK_STANDARD_VIEW(data);
            // Cleared before the update, which would otherwise remove the very source that is
            // running.
            view->priv->selection_update_id = 0;
            update_selection(view);
            return G_SOURCE_REMOVE;
          },
          view, nullptr);
    return;
  }
  update_selection(view);
}

namespace {

void update_selection(MorvekStandardView *view) {
  MorvekStandardViewPrivate *priv = view->priv;
  // This update covers whatever the waiting one would have done, so that one is dropped.
  if (priv->selection_update_id) g_source_remove(std::exchange(priv->selection_update_id, 0));
  // Both counters start again together, because model_row_deleted_before compares them to tell
  // when the last selected row goes.
  priv->selected_rows = 0;
  priv->selected_rows_gone = 0;
  if (view->selected_files) morvek_file_list_free(view->selected_files);
  view->selected_files = nullptr;
  if (child_of(view)) {
    // The model finds a row by walking its list, so the selected rows are collected in one walk
    // in row order rather than looked up one by one.
    GList *items = klass_of(view)->get_selected_items(view);
    std::vector<gint> rows;
    for (GList *lp = items; lp; lp = lp->next) {
      // The model is a flat list, so the first index is the row number.
      rows.push_back(gtk_tree_path_get_indices(static_cast<GtkTreePath *>(lp->data))[0]);
      gtk_tree_path_free(static_cast<GtkTreePath *>(lp->data));
    }
    g_list_free(items);
    priv->selected_rows = gint(rows.size());
    // The walk below only moves forward, so the rows have to be in ascending order whatever order
    // the subclass returns.
    std::sort(rows.begin(), rows.end());
    GtkTreeModel *model = GTK_TREE_MODEL(view->model);
    GtkTreeIter iter;
    gint at = -1;
    bool valid = false;
    for (gint row : rows) {
      if (at < 0 || row < at) {
        // Only the first row is looked up by number. For rows 3, 5 and 6 the iterator is placed at
        // 3, steps twice to reach 5 and once more to reach 6.
        valid = gtk_tree_model_iter_nth_child(model, &iter, nullptr, row);
        at = row;
      }
      while (valid && at < row) {
        valid = gtk_tree_model_iter_next(model, &iter);
        ++at;
      }
      // The model ended before this row, so the later and higher ones cannot be there either.
      if (!valid) break;
      MorvekFile *file = nullptr;
      gtk_tree_model_get(model, &iter, MORVEK_COLUMN_FILE, &file, -1);
      // The reference from the model passes to the list and is released by morvek_file_list_free.
      // Prepending and reversing once keeps the cost in step with the number of rows.
      if (file) view->selected_files = g_list_prepend(view->selected_files, file);
    }
    view->selected_files = g_list_reverse(view->selected_files);
  }
  // Runs once the new list is complete. The actions and the status text are renewed before
  // selected-files is announced, so listeners find them up to date.
  actions_update(view);
  clear_status(view);
  g_object_notify(G_OBJECT(view), "selected-files");
}

}  // namespace

void morvek_standard_view_set_font_size(MorvekStandardView *view, gdouble points) {
  MK_RETURN_IF_FAIL(MORVEK_IS_STANDARD_VIEW(view));
  PangoFontDescription *font = pango_font_description_from_string("Sans,normal,10");
  // Pango counts in fractions of a point: 10.5 points times 1024 gives 10752. This overrides the
  // size in the string above, and what is left after the multiplication is cut off.
  pango_font_description_set_size(font, gint(points * PANGO_SCALE));
  if (GtkWidget *child = child_of(view)) gtk_widget_modify_font(child, font);
  pango_font_description_free(font);
}

// The new-files closure.

namespace {

void new_files_ready(MorvekStandardView *view, GList *path_list) {
  MorvekStandardViewPrivate *priv = view->priv;
  // A list still waiting from an earlier job is replaced, not extended.
  if (priv->new_files_path_list) morvek_vfs_path_list_free(std::exchange(priv->new_files_path_list, nullptr));
  if (view->loading) {
    // Copied because the list belongs to the emitter and is needed only later, when set_loading
    // applies it to the finished folder.
    priv->new_files_path_list = morvek_vfs_path_list_copy(path_list);
    return;
  }
  apply_new_files(view, path_list);
}

// The job's "new-files" handler receives (job, path list); the swapped closure puts the view first.
void new_files_marshal(GClosure *closure, GValue *, guint n_params, const GValue *params, gpointer, gpointer) {
  if (n_params < 2) return;
  auto *view = static_cast<MorvekStandardView *>(closure->data);
  // Parameter 0 is the job itself and parameter 1 the list, passed as a plain pointer without a
  // reference.
  new_files_ready(view, static_cast<GList *>(g_value_get_pointer(&params[1])));
}

}  // namespace

namespace morvek::views {

GClosure *new_files_closure(MorvekStandardView *view) {
  cancel_new_files_closure(view);
  MorvekStandardViewPrivate *priv = view->priv;
  priv->new_files_closure = g_closure_new_simple(sizeof(GClosure), view);
  g_closure_set_marshal(priv->new_files_closure, new_files_marshal);
  // A new closure has a floating reference. Taking one and sinking the other leaves the view with
  // exactly one of its own, which cancel_new_files_closure gives back, independent of what the job
  // holds.
  g_closure_ref(priv->new_files_closure);
  g_closure_sink(priv->new_files_closure);
  return priv->new_files_closure;
}

void cancel_new_files_closure(MorvekStandardView *view) {
  MorvekStandardViewPrivate *priv = view->priv;
  if (!priv->new_files_closure) return;
  // Invalidating makes the closure do nothing from now on even if a job still holds it, so a job
  // that ends after the view is gone does not reach it. Selecting the new files itself leads here
  // while the closure runs, which works because GLib keeps a reference during the call.
  g_closure_invalidate(priv->new_files_closure);
  g_closure_unref(std::exchange(priv->new_files_closure, nullptr));
}

}  // namespace morvek::views
