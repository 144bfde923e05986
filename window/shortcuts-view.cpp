/*
 * Shows the shortcuts model as a one-column tree and turns clicks, keys, a context menu and drags
 * into openings, volume operations and bookmark changes. Opening goes through the tree selection:
 * open_selected takes the selected row, mounts its volume if need be, and emits shortcut-activated
 * or opens a window. Drags of folders run through motion, data received and drop, which share the
 * parsed paths and two flags in the private struct; drop_decision serves motion and drop alike, so
 * the mark shown and the result agree. Model changes that cannot be saved are reported to the
 * user.
 */
#include "window/shortcuts-view.h"

#include <glib/gi18n.h>

#include <string>

#include "browser/dnd.h"
#include "browser/gtk-extensions.h"
#include "browser/icon-renderer.h"
#include "browser/preferences.h"
#include "browser/shortcuts-model.h"
#include "dialogs/dialogs.h"
#include "extensions/menu-provider.h"
#include "extensions/provider-factory.h"
#include "util/check.h"
#include "util/gobject.h"
#include "util/ref-ptr.h"
#include "vfs/path.h"
#include "vfs/volume.h"
#include "widgets/binding.h"
#include "window/application.h"
#include "window/window-bookmarks.h"

using morvek::GCharPtr;
using morvek::GErrorPtr;
using morvek::RefPtr;

namespace {

enum { SHORTCUT_ACTIVATED, LAST_SIGNAL };
guint view_signals[LAST_SIGNAL];

enum { TARGET_MODEL_ROW = 0, TARGET_URI_LIST = 1 };

constexpr GtkTargetEntry drag_targets[] = {
    {const_cast<gchar *>("GTK_TREE_MODEL_ROW"), GTK_TARGET_SAME_WIDGET, TARGET_MODEL_ROW},
};
// Rows are taken from this very widget only, so a row dragged out of another tree view does not
// match; folders may come from any program.
constexpr GtkTargetEntry drop_targets[] = {
    {const_cast<gchar *>("GTK_TREE_MODEL_ROW"), GTK_TARGET_SAME_WIDGET, TARGET_MODEL_ROW},
    {const_cast<gchar *>("text/uri-list"), 0, TARGET_URI_LIST},
};

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }
GdkAtom model_row_atom() { return gdk_atom_intern_static_string("GTK_TREE_MODEL_ROW"); }

struct PathListDeleter {
  void operator()(GList *list) const { morvek_vfs_path_list_free(list); }
};
using PathListPtr = std::unique_ptr<GList, PathListDeleter>;

// Where a drop of dragged folders would go.
struct DropTarget {
  GdkDragAction actions = GdkDragAction(0);
  // A drop into this folder row (copy, move or link), else new shortcuts at position.
  RefPtr<MorvekFile> folder;
  // An insertion index from 0 to the row count; the row count itself means after the last row. It
  // has a meaning only while folder is null.
  gint position = 0;
};

}  // namespace

struct _MorvekShortcutsView {
  GtkTreeView __parent__;
};
struct _MorvekShortcutsViewClass {
  GtkTreeViewClass __parent__;
};

// The references in RefPtr are the view's own. The renderers and the column are borrowed: the
// column owns its renderers and the tree view owns the column.
struct MorvekShortcutsViewPrivate {
  RefPtr<MorvekxProviderFactory> provider_factory;
  RefPtr<MorvekPreferences> preferences;
  RefPtr<MorvekShortcutsModel> model;
  GtkCellRenderer *icon_renderer = nullptr;
  GtkCellRenderer *text_renderer = nullptr;
  GtkTreeViewColumn *column = nullptr;
  // The button whose press on a row is waiting for its release, or -1 for none.
  gint pressed_button = -1;
  // The paths of the drag now over the view; drag_leave drops them.
  PathListPtr drop_paths;
  // Set once data has arrived, even when it held nothing usable, so that motion does not ask for
  // it over and over.
  bool drop_data_ready = false;
  // Tells drag_data_received whether the data answers a motion or a drop, since both ask in the
  // same way.
  bool drop_occurred = false;
};

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekShortcutsView, morvek_shortcuts_view, GTK_TYPE_TREE_VIEW,
                                    MorvekShortcutsViewPrivate)

static MorvekShortcutsViewPrivate *priv_of(MorvekShortcutsView *view) {
  return morvek_shortcuts_view_get_instance_private(view);
}

// gtk_widget_get_toplevel returns the topmost ancestor even when that is no window, so the result
// has to be tested. A view that is not inside a window gives null.
static GtkWindow *toplevel_window(GtkWidget *widget) {
  GtkWidget *toplevel = gtk_widget_get_toplevel(widget);
  return gtk_widget_is_toplevel(toplevel) && GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

static GtkTreeModel *model_of(MorvekShortcutsView *view) { return GTK_TREE_MODEL(priv_of(view)->model.get()); }

static gint row_count(MorvekShortcutsView *view) { return gtk_tree_model_iter_n_children(model_of(view), nullptr); }

static bool drop_possible_at(MorvekShortcutsView *view, gint index) {
  GtkTreePath *path = gtk_tree_path_new_from_indices(index, -1);
  const gboolean possible = morvek_shortcuts_model_drop_possible(priv_of(view)->model.get(), path);
  gtk_tree_path_free(path);
  return possible;
}

// Opening.

// A failed volume operation keeps the selection and tells the user which volume it was.
static bool run_volume_operation(MorvekShortcutsView *view, MorvekVfsVolume *volume,
                                 gboolean (*operation)(MorvekVfsVolume *, GtkWindow *, GError **), const char *format) {
  GErrorPtr error;
  if (operation(volume, toplevel_window(GTK_WIDGET(view)), morvek::out(error))) return true;
  morvek_dialogs_show_error(view, error.get(), format, morvek_vfs_volume_get_name(volume));
  return false;
}

// The selected row's file, a new reference, after mounting its volume when needed; NULL when the
// row has none or the mount failed.
static MorvekFile *selected_file_mounted(MorvekShortcutsView *view) {
  GtkTreeModel *model;
  GtkTreeIter iter;
  if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), &model, &iter)) return nullptr;
  MorvekVfsVolume *volume = nullptr;
  gtk_tree_model_get(model, &iter, MORVEK_SHORTCUTS_MODEL_COLUMN_VOLUME, &volume, -1);
  RefPtr<MorvekVfsVolume> volume_holder = RefPtr<MorvekVfsVolume>::adopt(volume);
  if (volume && !morvek_vfs_volume_is_mounted(volume) &&
      !run_volume_operation(view, volume, morvek_vfs_volume_mount, _("Failed to mount \"%s\"")))
    return nullptr;
  // Read only now: a volume's row has a file (its mount point) once it is mounted.
  MorvekFile *file = nullptr;
  gtk_tree_model_get(model, &iter, MORVEK_SHORTCUTS_MODEL_COLUMN_FILE, &file, -1);
  return file;
}

// Opens the selected row's folder here or in a new window. Here means emitting the signal: the
// view changes no folder itself, and the pane that contains it passes the file on to the
// navigator. Nothing opens when no row is selected, the row has no file or the mount failed.
static void open_selected(MorvekShortcutsView *view, bool new_window) {
  RefPtr<MorvekFile> file = RefPtr<MorvekFile>::adopt(selected_file_mounted(view));
  if (!file) return;
  if (new_window) {
    RefPtr<MorvekApplication> application = RefPtr<MorvekApplication>::adopt(morvek_application_get_default());
    morvek_application_open_window(application.get(), file.get(), gtk_widget_get_screen(GTK_WIDGET(view)));
  } else {
    g_signal_emit(view, view_signals[SHORTCUT_ACTIVATED], 0, file.get());
  }
}

// Context menu.

namespace {

// Action names must match the entries in popup_context_menu. GtkUIManager hides separators that
// end up next to each other, so hidden items and an empty placeholder leave no double lines.
constexpr char kMenuUi[] =
    "<ui><popup name='shortcuts-menu'>"
    "<menuitem action='open'/><menuitem action='open-in-new-window'/><separator/>"
    "<menuitem action='mount'/><menuitem action='eject'/><menuitem action='unmount'/><separator/>"
    "<menuitem action='empty-trash'/><separator/>"
    "<placeholder name='folder-actions'/><separator/>"
    "<menuitem action='remove'/><menuitem action='rename'/>"
    "</popup></ui>";

// What the menu acts on, alive while the menu runs.
struct MenuTarget {
  MorvekShortcutsView *view;
  // Follows the row when others are inserted or removed while the menu is open, where a plain path
  // would then point at a neighbour.
  GtkTreeRowReference *row;
  RefPtr<MorvekFile> file;
  RefPtr<MorvekVfsVolume> volume;
};

// Both open items ignore t->row and use the selection, which popup_context_menu has set to the
// menu's row.
void menu_open(GtkAction *, MenuTarget *t) { open_selected(t->view, false); }
void menu_open_in_new_window(GtkAction *, MenuTarget *t) { open_selected(t->view, true); }
// The volume is null for rows without one, but the three volume items are hidden then, so their
// handlers can use it untested.
void menu_mount(GtkAction *, MenuTarget *t) {
  run_volume_operation(t->view, t->volume.get(), morvek_vfs_volume_mount, _("Failed to mount \"%s\""));
}
void menu_eject(GtkAction *, MenuTarget *t) {
  run_volume_operation(t->view, t->volume.get(), morvek_vfs_volume_eject, _("Failed to eject \"%s\""));
}
void menu_unmount(GtkAction *, MenuTarget *t) {
  run_volume_operation(t->view, t->volume.get(), morvek_vfs_volume_unmount, _("Failed to unmount \"%s\""));
}
void menu_empty_trash(GtkAction *, MenuTarget *t) {
  RefPtr<MorvekApplication> application = RefPtr<MorvekApplication>::adopt(morvek_application_get_default());
  morvek_application_empty_trash(application.get(), t->view);
}
void menu_remove(GtkAction *, MenuTarget *t) {
  GtkTreePath *path = gtk_tree_row_reference_get_path(t->row);
  // The row can vanish while the menu is open; the reference then gives no path and there is
  // nothing to remove.
  if (path == nullptr) return;
  GError *error = nullptr;
  const gboolean saved = morvek_shortcuts_model_remove(priv_of(t->view)->model.get(), path, &error);
  gtk_tree_path_free(path);
  if (!saved) {
    morvek_window_show_bookmark_save_error(t->view, MORVEK_BOOKMARK_CHANGE_REMOVE, error);
    g_error_free(error);
  }
}
// Starts editing the name in place. The cell is editable only for this one edit, as otherwise a
// click on a selected row could start one; name_edited and the cancel handler switch it off again.
// The property must be set before the cursor, because a cell that is not editable does not enter
// editing.
void menu_rename(GtkAction *, MenuTarget *t) {
  GtkTreePath *path = gtk_tree_row_reference_get_path(t->row);
  if (path == nullptr) return;
  MorvekShortcutsViewPrivate *priv = priv_of(t->view);
  g_object_set(priv->text_renderer, "editable", TRUE, nullptr);
  gtk_tree_view_set_cursor_on_cell(GTK_TREE_VIEW(t->view), path, priv->column, priv->text_renderer, TRUE);
  gtk_tree_path_free(path);
}

bool is_trash_root(MorvekFile *file) {
  MorvekVfsPath *trash = morvek_vfs_path_get_for_trash();
  const bool root = morvek_file_get_path(file) == trash;
  morvek_vfs_path_unref(trash);
  return root;
}

// True for every path outside the FILE scheme, not just for the trash; such rows get no folder
// actions from the providers.
bool is_trash_path(MorvekFile *file) {
  return morvek_vfs_path_get_scheme(morvek_file_get_path(file)) != MORVEK_VFS_PATH_SCHEME_FILE;
}

// The folder actions of every menu provider for the file, new references.
GList *folder_actions(MorvekShortcutsView *view, MorvekFile *file) {
  GList *actions = nullptr;
  GList *providers =
      morvekx_provider_factory_list_providers(priv_of(view)->provider_factory.get(), MORVEKX_TYPE_MENU_PROVIDER);
  for (GList *l = providers; l; l = l->next) {
    actions = g_list_concat(
        actions, morvekx_menu_provider_get_folder_actions(MORVEKX_MENU_PROVIDER(l->data),
                                                          toplevel_window(GTK_WIDGET(view)), MORVEKX_FILE_INFO(file)));
    g_object_unref(l->data);
  }
  g_list_free(providers);
  return actions;
}

}  // namespace

// Builds the menu afresh for the row at path, sets its items by the row's columns and runs it. The
// row's file, volume and reference are held in target until the menu is done.
static void popup_context_menu(MorvekShortcutsView *view, GtkTreePath *path, guint button, guint32 time) {
  GtkTreeModel *model = model_of(view);
  GtkTreeIter iter;
  if (!gtk_tree_model_get_iter(model, &iter, path)) return;
  MorvekFile *file = nullptr;
  MorvekVfsVolume *volume = nullptr;
  gboolean mutable_row = FALSE, separator = FALSE;
  gtk_tree_model_get(model, &iter, MORVEK_SHORTCUTS_MODEL_COLUMN_FILE, &file, MORVEK_SHORTCUTS_MODEL_COLUMN_VOLUME,
                     &volume, MORVEK_SHORTCUTS_MODEL_COLUMN_MUTABLE, &mutable_row,
                     MORVEK_SHORTCUTS_MODEL_COLUMN_SEPARATOR, &separator, -1);
  // Built before the separator test so that file and volume are owned on both ways out from here;
  // the row reference is a plain pointer and is freed by hand on each.
  MenuTarget target{view, gtk_tree_row_reference_new(model, path), RefPtr<MorvekFile>::adopt(file),
                    RefPtr<MorvekVfsVolume>::adopt(volume)};
  if (separator) {
    gtk_tree_row_reference_free(target.row);
    return;
  }

  // The open items act on the selection, so the menu's row becomes the selected one.
  gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), path);

  const GtkActionEntry entries[] = {
      {"open", GTK_STOCK_OPEN, N_("_Open"), nullptr, nullptr, G_CALLBACK(menu_open)},
      {"open-in-new-window", nullptr, N_("Open in New Window"), nullptr, nullptr, G_CALLBACK(menu_open_in_new_window)},
      {"mount", nullptr, N_("_Mount Volume"), nullptr, nullptr, G_CALLBACK(menu_mount)},
      {"eject", nullptr, N_("E_ject Volume"), nullptr, nullptr, G_CALLBACK(menu_eject)},
      {"unmount", nullptr, N_("_Unmount Volume"), nullptr, nullptr, G_CALLBACK(menu_unmount)},
      {"empty-trash", nullptr, N_("_Empty Trash"), nullptr, nullptr, G_CALLBACK(menu_empty_trash)},
      {"remove", GTK_STOCK_REMOVE, N_("_Remove Shortcut"), nullptr, nullptr, G_CALLBACK(menu_remove)},
      {"rename", nullptr, N_("Re_name Shortcut"), nullptr, nullptr, G_CALLBACK(menu_rename)},
  };
  RefPtr<GtkActionGroup> group = RefPtr<GtkActionGroup>::adopt(gtk_action_group_new("MorvekShortcutsView"));
  gtk_action_group_set_translation_domain(group.get(), GETTEXT_PACKAGE);
  // The handlers get the address of a local variable, so the menu has to finish before this
  // function returns; morvek_gtk_menu_run below must stay a call that waits.
  gtk_action_group_add_actions(group.get(), entries, G_N_ELEMENTS(entries), &target);
  auto action = [&](const char *name) { return gtk_action_group_get_action(group.get(), name); };

  // Eject and unmount are alternatives, picked by the kind of volume. A mounted ejectable disc
  // shows Mount greyed and Eject; an unmounted fixed drive shows Mount active and Unmount greyed.
  // Rows without a volume show none of the three.
  if (volume) {
    const gboolean mounted = morvek_vfs_volume_is_mounted(volume);
    const gboolean ejectable = morvek_vfs_volume_is_ejectable(volume);
    gtk_action_set_sensitive(action("mount"), !mounted);
    gtk_action_set_visible(action("eject"), ejectable);
    gtk_action_set_visible(action("unmount"), !ejectable);
    gtk_action_set_sensitive(action("unmount"), mounted);
  } else {
    for (const char *name : {"mount", "eject", "unmount"}) gtk_action_set_visible(action(name), FALSE);
  }
  const bool trash_root = file && is_trash_root(file);
  gtk_action_set_visible(action("empty-trash"), trash_root);
  if (trash_root) gtk_action_set_sensitive(action("empty-trash"), morvek_file_get_size(file) > 0);
  gtk_action_set_sensitive(action("remove"), mutable_row);
  gtk_action_set_sensitive(action("rename"), mutable_row);

  RefPtr<GtkUIManager> ui = RefPtr<GtkUIManager>::adopt(gtk_ui_manager_new());
  gtk_ui_manager_insert_action_group(ui.get(), group.get(), -1);
  GError *error = nullptr;
  if (gtk_ui_manager_add_ui_from_string(ui.get(), kMenuUi, -1, &error) == 0)
    g_error("Failed to merge MorvekShortcutsView menus: %s", error->message);

  if (file && !is_trash_path(file))
    morvek_gtk_ui_manager_add_provided_actions(ui.get(), "MorvekShortcutsViewFolder", "/shortcuts-menu/folder-actions", folder_actions(view, file));

  GtkWidget *menu = gtk_ui_manager_get_widget(ui.get(), "/shortcuts-menu");
  // The runner holds the menu while it runs; the manager's reference goes with the manager.
  morvek_gtk_menu_run(GTK_MENU(menu), view, nullptr, nullptr, button, time);
  gtk_tree_row_reference_free(target.row);
}

// Renaming through the text cell.

static void name_edited(GtkCellRendererText *renderer, const gchar *path_string, const gchar *text,
                        MorvekShortcutsView *view) {
  g_object_set(renderer, "editable", FALSE, nullptr);
  GtkTreeIter iter;
  if (!gtk_tree_model_get_iter_from_string(model_of(view), &iter, path_string)) return;
  GError *error = nullptr;
  if (!morvek_shortcuts_model_rename(priv_of(view)->model.get(), &iter, text, &error)) {
    morvek_window_show_bookmark_save_error(view, MORVEK_BOOKMARK_CHANGE_RENAME, error);
    g_error_free(error);
  }
}

// Drag and drop.

// The index before which new shortcuts go for a pointer at (x, y) in widget coordinates.
static gint shortcut_drop_position(MorvekShortcutsView *view, gint x, gint y) {
  // Works in two steps: the half of the row under the pointer gives an index, then the index moves
  // down past places the model refuses. If 0 to 3 are refused, a pointer on row 1 gives 4. The row
  // count itself is not put to the model, so the end of the list is the last resort.
  const gint n = row_count(view);
  gint bx, by;
  gtk_tree_view_convert_widget_to_bin_window_coords(GTK_TREE_VIEW(view), x, y, &bx, &by);
  GtkTreePath *path = nullptr;
  if (!gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(view), bx, by, &path, nullptr, nullptr, nullptr)) return n;
  GdkRectangle area;
  gtk_tree_view_get_background_area(GTK_TREE_VIEW(view), path, nullptr, &area);
  gint position = gtk_tree_path_get_indices(path)[0];
  gtk_tree_path_free(path);
  // In the lower half the new row goes below. With a height of 24 on row 5, an offset of 11 gives
  // 5 and 12 gives 6.
  if (by - area.y >= area.height / 2) ++position;
  while (position < n && !drop_possible_at(view, position)) ++position;
  return position;
}

// Takes the first of link, copy and move that the source suggests or allows. A source allowing all
// three gets link even if it suggests copy; one allowing copy and move, and suggesting either,
// gets copy; the view's own rows, offered with move alone, get move.
static GdkDragAction shortcut_action(GdkDragContext *context) {
  const GdkDragAction suggested = gdk_drag_context_get_suggested_action(context);
  const GdkDragAction allowed = gdk_drag_context_get_actions(context);
  for (GdkDragAction action : {GDK_ACTION_LINK, GDK_ACTION_COPY, GDK_ACTION_MOVE})
    if (suggested == action || (allowed & action) != 0) return action;
  return GdkDragAction(0);
}

// Highlights where new shortcuts at position would appear.
static void highlight_shortcut_position(MorvekShortcutsView *view, gint position) {
  // The end of the list has no row to mark, so the last row is marked from below: with 8 rows,
  // position 8 marks row 7 with AFTER. An empty list passes a null path, which clears the mark.
  const gint n = row_count(view);
  GtkTreePath *path;
  GtkTreeViewDropPosition where;
  if (position >= n) {
    path = n > 0 ? gtk_tree_path_new_from_indices(n - 1, -1) : nullptr;
    where = GTK_TREE_VIEW_DROP_AFTER;
  } else {
    path = gtk_tree_path_new_from_indices(position, -1);
    where = GTK_TREE_VIEW_DROP_BEFORE;
  }
  gtk_tree_view_set_drag_dest_row(GTK_TREE_VIEW(view), path, where);
  if (path) gtk_tree_path_free(path);
}

// Decides what a drop of the dragged paths at (x, y) does and shows it; the middle two thirds of a
// folder row that takes the paths mean "into that folder", anywhere else new shortcuts.
static DropTarget drop_decision(MorvekShortcutsView *view, GdkDragContext *context, gint x, gint y,
                                GdkDragAction *suggested) {
  // Needs the parsed paths in priv, so it should run only after the data has arrived. suggested
  // receives the action to report, while the result holds the full set the target would take.
  MorvekShortcutsViewPrivate *priv = priv_of(view);
  DropTarget target;
  *suggested = GdkDragAction(0);
  gint bx, by;
  gtk_tree_view_convert_widget_to_bin_window_coords(GTK_TREE_VIEW(view), x, y, &bx, &by);
  GtkTreePath *path = nullptr;
  if (gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(view), bx, by, &path, nullptr, nullptr, nullptr)) {
    GdkRectangle area;
    gtk_tree_view_get_background_area(GTK_TREE_VIEW(view), path, nullptr, &area);
    // For a height of 30 a sixth is 5, so offsets 6 to 24 aim at the folder, while 0 to 5 and 25
    // to 29 leave room to drop between rows.
    const gint offset = by - area.y, sixth = area.height / 6;
    GtkTreeIter iter;
    MorvekFile *file = nullptr;
    if (offset > sixth && offset < area.height - sixth && gtk_tree_model_get_iter(model_of(view), &iter, path))
      gtk_tree_model_get(model_of(view), &iter, MORVEK_SHORTCUTS_MODEL_COLUMN_FILE, &file, -1);
    RefPtr<MorvekFile> folder = RefPtr<MorvekFile>::adopt(file);
    if (folder) {
      // A folder that refuses these paths is not the end: the code falls through and the same
      // point then offers new shortcuts.
      target.actions = morvek_file_accepts_drop(folder.get(), priv->drop_paths.get(), context, suggested);
      if (target.actions != 0) {
        target.folder = folder;
        gtk_tree_view_set_drag_dest_row(GTK_TREE_VIEW(view), path, GTK_TREE_VIEW_DROP_INTO_OR_AFTER);
      }
    }
  }
  if (path) gtk_tree_path_free(path);
  // Tells the icon renderer which folder is the target; null takes an earlier mark away when the
  // pointer has moved off it.
  g_object_set(priv->icon_renderer, "drop-file", target.folder.get(), nullptr);
  if (target.folder) return target;

  target.actions = *suggested = shortcut_action(context);
  target.position = shortcut_drop_position(view, x, y);
  highlight_shortcut_position(view, target.position);
  return target;
}

// Answers a pointer move with an action or a refusal. Folders need their paths before a decision
// is possible, so until the data is there a move only requests it and drag_data_received sends the
// status. A dragged row needs no data, as it is the selected one.
static gboolean drag_motion(GtkWidget *widget, GdkDragContext *context, gint x, gint y, guint time) {
  MorvekShortcutsView *view = MORVEK_SHORTCUTS_VIEW(widget);
  MorvekShortcutsViewPrivate *priv = priv_of(view);
  g_object_set(priv->icon_renderer, "drop-file", nullptr, nullptr);
  const GdkAtom target = gtk_drag_dest_find_target(widget, context, nullptr);
  if (target == uri_list_atom()) {
    if (!priv->drop_data_ready) {
      // The answer comes once the data is there.
      gtk_drag_get_data(widget, context, target, time);
      return TRUE;
    }
    GdkDragAction suggested;
    const DropTarget decision = drop_decision(view, context, x, y, &suggested);
    gdk_drag_status(context, decision.actions != 0 ? suggested : GdkDragAction(0), time);
    return TRUE;
  }
  if (target == model_row_atom()) {
    const GdkDragAction action = shortcut_action(context);
    highlight_shortcut_position(view, shortcut_drop_position(view, x, y));
    gdk_drag_status(context, action, time);
    return TRUE;
  }
  gtk_tree_view_set_drag_dest_row(GTK_TREE_VIEW(view), nullptr, GTK_TREE_VIEW_DROP_BEFORE);
  gdk_drag_status(context, GdkDragAction(0), time);
  return FALSE;
}

// Forgets the drag's data so that the next drag fetches its own. GTK sends leave just before a
// drop, so drag_drop finds no paths and has to ask for the data again.
static void drag_leave(GtkWidget *widget, GdkDragContext *context, guint time) {
  MorvekShortcutsViewPrivate *priv = priv_of(MORVEK_SHORTCUTS_VIEW(widget));
  g_object_set(priv->icon_renderer, "drop-file", nullptr, nullptr);
  priv->drop_paths.reset();
  priv->drop_data_ready = false;
  gtk_widget_queue_draw(widget);
  GTK_WIDGET_CLASS(morvek_shortcuts_view_parent_class)->drag_leave(widget, context, time);
}

// Moves the dragged bookmark (the selected row) to the place the pointer shows.
static void move_dragged_bookmark(MorvekShortcutsView *view, gint x, gint y) {
  GtkTreeModel *model;
  GtkTreeIter iter;
  if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), &model, &iter)) return;
  GtkTreePath *source = gtk_tree_model_get_path(model, &iter);
  const gint from = gtk_tree_path_get_indices(source)[0];
  // The position is counted with the dragged row still in place. In a list of 8, moving row 4
  // before row 7 turns 7 into 6, while moving it before row 2 leaves 2 as it is.
  gint to = shortcut_drop_position(view, x, y);
  // The row leaves its place before it is put back, so a place below it is one index nearer.
  if (to > from) --to;
  while (to < row_count(view) && !drop_possible_at(view, to)) ++to;
  if (to >= row_count(view)) to = row_count(view) - 1;
  GtkTreePath *destination = gtk_tree_path_new_from_indices(to, -1);
  GError *error = nullptr;
  const gboolean saved = morvek_shortcuts_model_move(priv_of(view)->model.get(), source, destination, &error);
  gtk_tree_path_free(destination);
  gtk_tree_path_free(source);
  if (!saved) {
    morvek_window_show_bookmark_save_error(view, MORVEK_BOOKMARK_CHANGE_MOVE, error);
    g_error_free(error);
  }
}

static gboolean drag_drop(GtkWidget *widget, GdkDragContext *context, gint x, gint y, guint time) {
  MorvekShortcutsView *view = MORVEK_SHORTCUTS_VIEW(widget);
  const GdkAtom target = gtk_drag_dest_find_target(widget, context, nullptr);
  if (target == uri_list_atom()) {
    // Set before the request, because GTK can deliver data from the same process within the
    // gtk_drag_get_data call.
    priv_of(view)->drop_occurred = true;
    gtk_drag_get_data(widget, context, target, time);
    return TRUE;
  }
  if (target == model_row_atom()) {
    move_dragged_bookmark(view, x, y);
    // The third argument is FALSE because the model does the moving itself; TRUE would ask the
    // source to delete the row.
    gtk_drag_finish(context, TRUE, FALSE, time);
    return TRUE;
  }
  // Refused, but answered: the toolkit sends nothing back for a drop its handler turns down, and
  // the other program would wait for the answer.
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

// Adds the dragged folders as bookmarks from position on; stops at the first path that is no
// folder or cannot be read, keeping those before it.
static void add_shortcuts(MorvekShortcutsView *view, GList *paths, gint position) {
  // Collects the files first and then makes one call on the model, so a failed save gives one
  // message. With a folder, a text file and another folder, the first is added, the error names
  // the text file and the third is not looked at.
  MorvekShortcutsViewPrivate *priv = priv_of(view);
  GList *files = nullptr;
  GError *bad_path = nullptr;
  for (GList *l = paths; l != nullptr && bad_path == nullptr; l = l->next) {
    auto *path = static_cast<MorvekVfsPath *>(l->data);
    MorvekFile *file = morvek_file_get_for_path(path, &bad_path);
    if (file != nullptr && !morvek_file_is_directory(file)) {
      GCharPtr name(morvek_vfs_path_dup_display_name(path));
      bad_path = g_error_new(G_FILE_ERROR, G_FILE_ERROR_NOTDIR, _("The path \"%s\" does not refer to a directory"),
                             name.get());
      g_object_unref(file);
    } else if (file != nullptr) {
      files = g_list_prepend(files, file);
    }
  }
  files = g_list_reverse(files);
  if (files != nullptr) {
    GError *error = nullptr;
    GtkTreePath *at = gtk_tree_path_new_from_indices(position, -1);
    const gboolean saved = morvek_shortcuts_model_add_files(priv->model.get(), at, files, &error);
    gtk_tree_path_free(at);
    g_list_free_full(files, g_object_unref);
    if (!saved) {
      morvek_window_show_bookmark_save_error(view, MORVEK_BOOKMARK_CHANGE_ADD, error);
      g_error_free(error);
    }
  }
  if (bad_path != nullptr) {
    morvek_dialogs_show_error(view, bad_path, "%s", _("Failed to add new shortcut"));
    g_error_free(bad_path);
  }
}

static void drag_data_received(GtkWidget *widget, GdkDragContext *context, gint x, gint y, GtkSelectionData *data,
                               guint info, guint time) {
  // Serves both requests. The first part parses the data if that has not been done; then a motion
  // just gets its status, while a drop is carried out and finished.
  MorvekShortcutsView *view = MORVEK_SHORTCUTS_VIEW(widget);
  MorvekShortcutsViewPrivate *priv = priv_of(view);
  if (!priv->drop_data_ready) {
    // Only byte data (format 8) that is not empty is parsed. The text is copied by its length so
    // that it ends in a null byte.
    if (info == TARGET_URI_LIST && gtk_selection_data_get_format(data) == 8 &&
        gtk_selection_data_get_length(data) > 0) {
      GCharPtr text(g_strndup(reinterpret_cast<const gchar *>(gtk_selection_data_get_data(data)),
                              gtk_selection_data_get_length(data)));
      priv->drop_paths.reset(morvek_vfs_path_list_from_string(text.get(), nullptr));
    }
    priv->drop_data_ready = true;
  }
  if (!priv->drop_occurred) {
    // The motion that asked for the data gets its answer now.
    GdkDragAction suggested;
    const DropTarget decision = drop_decision(view, context, x, y, &suggested);
    gdk_drag_status(context, decision.actions != 0 ? suggested : GdkDragAction(0), time);
    return;
  }
  priv->drop_occurred = false;

  gboolean succeeded = FALSE;
  GdkDragAction suggested;
  const DropTarget decision = drop_decision(view, context, x, y, &suggested);
  // The action chosen during the drag wins if the folder takes it; one the folder does not take is
  // replaced by the suggested one. If the user must be asked, the question is given
  // decision.actions, and an answer of 0 performs nothing.
  if (decision.folder) {
    GdkDragAction action = gdk_drag_context_get_selected_action(context);
    if (action == GDK_ACTION_ASK)
      action = morvek_dnd_ask(widget, decision.folder.get(), priv->drop_paths.get(), time, decision.actions);
    else if ((action & decision.actions) == 0)
      action = suggested;
    if (action != 0)
      succeeded = morvek_dnd_perform(widget, decision.folder.get(), priv->drop_paths.get(), action, nullptr);
  } else if (decision.actions != 0) {
    add_shortcuts(view, priv->drop_paths.get(), decision.position);
    succeeded = TRUE;
  }
  // Must follow the transfer, since it frees drop_paths, which the calls above still read.
  drag_leave(widget, context, time);
  // The delete flag is FALSE even after a move: the transfer itself does the moving, so the source
  // must not remove the files as well.
  gtk_drag_finish(context, succeeded, FALSE, time);
}

static void drag_begin(GtkWidget *widget, GdkDragContext *context) {
  // The release that ends a drag opens nothing.
  priv_of(MORVEK_SHORTCUTS_VIEW(widget))->pressed_button = -1;
  GTK_WIDGET_CLASS(morvek_shortcuts_view_parent_class)->drag_begin(widget, context);
}

// Mouse and keyboard.

static gboolean button_press_event(GtkWidget *widget, GdkEventButton *event) {
  // A press only notes the button; the release opens. That leaves room for a drag to begin in
  // between, which resets the note.
  MorvekShortcutsView *view = MORVEK_SHORTCUTS_VIEW(widget);
  MorvekShortcutsViewPrivate *priv = priv_of(view);
  // The first click of a double-click opened the row already; the second opens nothing more.
  if (event->type == GDK_2BUTTON_PRESS) {
    // GTK sends press, release, press, double press, release. The second press noted the button
    // again, so it is cleared here, and the last release finds -1.
    priv->pressed_button = -1;
    return TRUE;
  }
  // The base class goes first because it selects the pressed row, and the release opens whatever
  // is selected.
  const gboolean result = GTK_WIDGET_CLASS(morvek_shortcuts_view_parent_class)->button_press_event(widget, event);
  // Event coordinates are relative to the event's own window, and only those of the bin window fit
  // gtk_tree_view_get_path_at_pos.
  if (event->type != GDK_BUTTON_PRESS || event->window != gtk_tree_view_get_bin_window(GTK_TREE_VIEW(view)))
    return result;
  GtkTreePath *path = nullptr;
  if (!gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(view), gint(event->x), gint(event->y), &path, nullptr, nullptr,
                                     nullptr))
    return result;
  if (event->button == 3) {
    popup_context_menu(view, path, event->button, event->time);
    gtk_tree_path_free(path);
    return TRUE;
  }
  // Clicks with Ctrl, Shift or a similar key held are not noted, so they select without opening.
  if ((event->button == 1 || event->button == 2) && (event->state & gtk_accelerator_get_default_mod_mask()) == 0)
    priv->pressed_button = gint(event->button);
  gtk_tree_path_free(path);
  return result;
}

static gboolean button_release_event(GtkWidget *widget, GdkEventButton *event) {
  MorvekShortcutsView *view = MORVEK_SHORTCUTS_VIEW(widget);
  MorvekShortcutsViewPrivate *priv = priv_of(view);
  if (priv->pressed_button == gint(event->button)) {
    priv->pressed_button = -1;
    open_selected(view, event->button == 2);
  }
  return GTK_WIDGET_CLASS(morvek_shortcuts_view_parent_class)->button_release_event(widget, event);
}

static gboolean popup_menu(GtkWidget *widget) {
  MorvekShortcutsView *view = MORVEK_SHORTCUTS_VIEW(widget);
  GtkTreeModel *model;
  GtkTreeIter iter;
  if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), &model, &iter))
    return GTK_WIDGET_CLASS(morvek_shortcuts_view_parent_class)->popup_menu(widget);
  GtkTreePath *path = gtk_tree_model_get_path(model, &iter);
  popup_context_menu(view, path, 0, gtk_get_current_event_time());
  gtk_tree_path_free(path);
  return TRUE;
}

static void row_activated(GtkTreeView *tree_view, GtkTreePath *path, GtkTreeViewColumn *column) {
  if (GTK_TREE_VIEW_CLASS(morvek_shortcuts_view_parent_class)->row_activated)
    GTK_TREE_VIEW_CLASS(morvek_shortcuts_view_parent_class)->row_activated(tree_view, path, column);
  // The tree view activates a row on the second press of a double-click too; clicks open on their
  // release already, so only the keyboard's activation opens here.
  GdkEvent *event = gtk_get_current_event();
  const bool by_mouse = event && (event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS);
  if (event) gdk_event_free(event);
  if (!by_mouse) open_selected(MORVEK_SHORTCUTS_VIEW(tree_view), false);
}

static void morvek_shortcuts_view_class_init(MorvekShortcutsViewClass *klass) {
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->button_press_event = button_press_event;
  widget_class->button_release_event = button_release_event;
  widget_class->drag_begin = drag_begin;
  widget_class->drag_leave = drag_leave;
  widget_class->drag_motion = drag_motion;
  widget_class->drag_drop = drag_drop;
  widget_class->drag_data_received = drag_data_received;
  widget_class->popup_menu = popup_menu;
  GTK_TREE_VIEW_CLASS(klass)->row_activated = row_activated;

  view_signals[SHORTCUT_ACTIVATED] =
      g_signal_new(g_intern_static_string("shortcut-activated"), G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0,
                   nullptr, nullptr, g_cclosure_marshal_VOID__OBJECT, G_TYPE_NONE, 1, MORVEK_TYPE_FILE);
}

static void morvek_shortcuts_view_init(MorvekShortcutsView *view) {
  MorvekShortcutsViewPrivate *priv = priv_of(view);
  priv->provider_factory = RefPtr<MorvekxProviderFactory>::adopt(morvekx_provider_factory_get_default());
  priv->preferences = RefPtr<MorvekPreferences>::adopt(morvek_preferences_get_default());
  priv->model = RefPtr<MorvekShortcutsModel>::adopt(morvek_shortcuts_model_get_default());

  GtkTreeView *tree_view = GTK_TREE_VIEW(view);
  gtk_tree_view_set_model(tree_view, model_of(view));
  gtk_tree_view_set_enable_search(tree_view, FALSE);
  gtk_tree_view_set_headers_visible(tree_view, FALSE);

  priv->column = GTK_TREE_VIEW_COLUMN(g_object_new(GTK_TYPE_TREE_VIEW_COLUMN, "reorderable", FALSE, "resizable", FALSE,
                                                   "sizing", GTK_TREE_VIEW_COLUMN_AUTOSIZE, "spacing", 2, nullptr));
  priv->icon_renderer = GTK_CELL_RENDERER(g_object_new(MORVEK_TYPE_SHORTCUTS_ICON_RENDERER, nullptr));
  gtk_tree_view_column_pack_start(priv->column, priv->icon_renderer, FALSE);
  gtk_tree_view_column_set_attributes(priv->column, priv->icon_renderer, "file", MORVEK_SHORTCUTS_MODEL_COLUMN_FILE,
                                      "volume", MORVEK_SHORTCUTS_MODEL_COLUMN_VOLUME, nullptr);
  GObject *preferences = G_OBJECT(priv->preferences.get());
  zub_binding_new(preferences, "shortcuts-icon-size", G_OBJECT(priv->icon_renderer), "size");
  zub_binding_new(preferences, "shortcuts-icon-emblems", G_OBJECT(priv->icon_renderer), "emblems");
  // Changing a renderer's property does not repaint the tree, so the view is queued for drawing.
  // connect_object ties the handler to the view's life, as the shared preferences can outlive it.
  g_signal_connect_object(preferences, "notify::shortcuts-icon-emblems", G_CALLBACK(gtk_widget_queue_draw), view,
                          G_CONNECT_SWAPPED);

  priv->text_renderer = gtk_cell_renderer_text_new();
  // An ellipsizing cell would otherwise ask for hardly any width. The translated text sets the
  // width to request, counted in characters and not bytes; in English it is 11.
  g_object_set(priv->text_renderer, "ellipsize", PANGO_ELLIPSIZE_END, "ellipsize-set", TRUE, "width-chars",
               gint(g_utf8_strlen(_("File System"), -1)), nullptr);
  g_signal_connect(priv->text_renderer, "edited", G_CALLBACK(name_edited), view);
  // An edit given up leaves the cell as it was before the rename started.
  g_signal_connect(priv->text_renderer, "editing-canceled",
                   G_CALLBACK(+[](GtkCellRenderer *renderer) { g_object_set(renderer, "editable", FALSE, nullptr); }),
                   nullptr);
  gtk_tree_view_column_pack_start(priv->column, priv->text_renderer, TRUE);
  gtk_tree_view_column_set_attributes(priv->column, priv->text_renderer, "text", MORVEK_SHORTCUTS_MODEL_COLUMN_NAME,
                                      nullptr);
  gtk_tree_view_append_column(tree_view, priv->column);

  gtk_tree_view_set_row_separator_func(
      tree_view,
      [](GtkTreeModel *model, GtkTreeIter *iter, gpointer) -> gboolean {
        gboolean separator = FALSE;
        gtk_tree_model_get(model, iter, MORVEK_SHORTCUTS_MODEL_COLUMN_SEPARATOR, &separator, -1);
        return separator;
      },
      nullptr, nullptr);

  // Left-button drags carry a row within this view and offer move alone, which is what
  // shortcut_action then returns for them.
  gtk_tree_view_enable_model_drag_source(tree_view, GDK_BUTTON1_MASK, drag_targets, G_N_ELEMENTS(drag_targets),
                                         GDK_ACTION_MOVE);
  // No defaults: GTK then neither answers motions nor finishes drops by itself, so the handlers
  // above have to send the status and the finish.
  gtk_drag_dest_set(GTK_WIDGET(view), GtkDestDefaults(0), drop_targets, G_N_ELEMENTS(drop_targets),
                    GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
}

GtkWidget *morvek_shortcuts_view_new(void) { return GTK_WIDGET(g_object_new(MORVEK_TYPE_SHORTCUTS_VIEW, nullptr)); }

// Clears the selection first, so a folder that has no shortcut leaves no row selected. It only
// selects; opening and its signal are not involved.
void morvek_shortcuts_view_select_by_file(MorvekShortcutsView *view, MorvekFile *file) {
  MK_RETURN_IF_FAIL(MORVEK_IS_SHORTCUTS_VIEW(view));
  MK_RETURN_IF_FAIL(MORVEK_IS_FILE(file));
  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
  gtk_tree_selection_unselect_all(selection);
  GtkTreeIter iter;
  if (morvek_shortcuts_model_iter_for_file(priv_of(view)->model.get(), file, &iter))
    gtk_tree_selection_select_iter(selection, &iter);
}
