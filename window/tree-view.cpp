/*
 * Shows the folder tree and keeps its cursor on the window's current folder. Setting that folder
 * schedules cursor_idle, which expands the tree step by step as rows load, until it reaches the
 * folder or stalls. Clicks, activation and the context menu work on the selected row and end in
 * the navigator, the application or a dialog; opening mounts a volume first. A drag fetches its
 * path list once, reuses it for each motion and drops it on leaving. Idle and timer ids live in
 * the private data, with -1 for none, and finalize removes them.
 */
#include "window/tree-view.h"

#include <gdk/gdkkeysyms.h>
#include <glib/gi18n.h>

#include <new>

#include "browser/clipboard-manager.h"
#include "browser/dnd.h"
#include "browser/icon-renderer.h"
#include "browser/preferences.h"
#include "browser/gtk-extensions.h"
#include "browser/tree-model.h"
#include "dialogs/create-dialog.h"
#include "dialogs/dialogs.h"
#include "dialogs/properties/properties-dialog.h"
#include "extensions/menu-provider.h"
#include "extensions/provider-factory.h"
#include "widgets/binding.h"
#include "util/gobject.h"
#include "util/check.h"
#include "util/ref-ptr.h"
#include "vfs/mime-database.h"
#include "vfs/path.h"
#include "vfs/volume.h"
#include "window/application.h"

using morvek::GCharPtr;
using morvek::GErrorPtr;
using morvek::RefPtr;

namespace {

enum { PROP_0, PROP_CURRENT_DIRECTORY, PROP_SHOW_HIDDEN };
enum { DELETE_SELECTED_FILES, LAST_SIGNAL };
guint tree_view_signals[LAST_SIGNAL];

// The last field, 0, is the info number that drag_data_received checks before it parses the data.
constexpr GtkTargetEntry drop_targets[] = {{const_cast<gchar *>("text/uri-list"), 0, 0}};

}  // namespace

struct MorvekTreeViewPrivate {
  // Held from realize to unrealize and NULL outside that span.
  MorvekClipboardManager *clipboard = nullptr;
  MorvekPreferences *preferences = nullptr;
  GtkCellRenderer *icon_renderer = nullptr;
  MorvekFile *current_directory = nullptr;
  // A tree of the view's own, filtered by its own setting and current folder: windows differ in
  // both, so one shared visible function would show one window's hidden folders in the others.
  MorvekTreeModel *model = nullptr;
  gboolean show_hidden = FALSE;
  // The data for the drag in progress has been answered. It is set even when nothing could be read
  // from it, so that motion does not keep asking.
  gboolean drop_data_ready = FALSE;
  // Set by drag_drop, it tells drag_data_received that the data is for a real drop and not for
  // judging a motion.
  gboolean drop_occurred = FALSE;
  GList *drop_path_list = nullptr;
  // Called when the last "create folder" job is done, to enter the new folder; NULL when there is
  // no such wish.
  GClosure *new_files_closure = nullptr;
  // The button of a plain press on a row that still waits for its release, or -1.
  gint pressed_button = -1;
  gint cursor_idle_id = -1;
  gint autoscroll_timer_id = -1;
  gint expand_timer_id = -1;
  // The closest row the last cursor search could reach, and how many rows it had below it then.
  GtkTreeRowReference *last_inexact = nullptr;
  gint last_inexact_children = -1;
  // The search ended without reaching the folder; rows added later may lead there.
  bool search_stalled = false;
};

static void morvek_tree_view_navigator_init(MorvekNavigatorIface *iface);

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE_AND_CODE(MorvekTreeView, morvek_tree_view, GTK_TYPE_TREE_VIEW, MorvekTreeViewPrivate, G_IMPLEMENT_INTERFACE(MORVEK_TYPE_NAVIGATOR, morvek_tree_view_navigator_init))

static MorvekTreeViewPrivate *priv_of(MorvekTreeView *view) {
  return static_cast<MorvekTreeViewPrivate *>(morvek_tree_view_get_instance_private(view));
}

// Takes the id by reference so that it can be reset. Removing a source also runs its destroy
// notify, which in this code sets the same field to -1.
static void remove_source(gint &id) {
  if (id != -1) g_source_remove(static_cast<guint>(id));
  id = -1;
}

// Invalidating matters more than the unref: the job may hold its own reference, and an invalid
// closure does nothing when it is called late.
static void drop_new_files_closure(MorvekTreeViewPrivate *priv) {
  if (priv->new_files_closure) {
    g_closure_invalidate(priv->new_files_closure);
    g_closure_unref(priv->new_files_closure);
    priv->new_files_closure = nullptr;
  }
}

// Hidden folders stay out of the tree unless they lead to the folder shown in the window, so
// that entering one still shows where the user is.
static gboolean visible_func(MorvekTreeModel *, MorvekFile *file, gpointer data) {
  MorvekTreeViewPrivate *priv = priv_of(MORVEK_TREE_VIEW(data));
  if (priv->show_hidden || !morvek_file_is_hidden(file)) return TRUE;
  if (priv->current_directory == nullptr) return FALSE;
  // Compares file objects, which is enough for the folder itself; the folders above it are tested
  // by path.
  if (priv->current_directory == file) return TRUE;
  // The second path is the possible ancestor. With /home/u/.config/app as the current folder,
  // /home/u/.config stays visible while /home/u/.cache is left out.
  return morvek_vfs_path_is_ancestor(morvek_file_get_path(priv->current_directory), morvek_file_get_path(file));
}

static void refilter(MorvekTreeViewPrivate *priv) { morvek_tree_model_refilter(priv->model); }

// What a search of one level of the tree found.
enum class Match { NONE, INEXACT, EXACT };

// Searches the rows from iter to the end of its level and, below any ancestor of the current
// folder, the rows already loaded. With /a/b/c as the target and /a/b loaded without children, the
// result is INEXACT at /a/b. *match is set whenever the result is not NONE, and the caller frees
// it.
static Match search_level(GtkTreeModel *model, GtkTreeIter iter, MorvekFile *current, GtkTreePath **match) {
  MorvekVfsPath *current_path = morvek_file_get_path(current);
  do {
    MorvekFile *file = nullptr;
    gtk_tree_model_get(model, &iter, MORVEK_TREE_MODEL_COLUMN_FILE, &file, -1);
    // Placeholder rows have no file. In a do-while loop, continue jumps to the condition, so the
    // iterator still moves on to the next row.
    if (file == nullptr) continue;
    Match found = Match::NONE;
    if (file == current) {
      found = Match::EXACT;
      *match = gtk_tree_model_get_path(model, &iter);
    } else if (morvek_vfs_path_is_ancestor(current_path, morvek_file_get_path(file))) {
      GtkTreeIter child;
      // A hit further down wins and has already stored its path; this row becomes the inexact
      // match only when nothing below it fits.
      if (gtk_tree_model_iter_children(model, &child, &iter)) found = search_level(model, child, current, match);
      if (found == Match::NONE) {
        found = Match::INEXACT;
        *match = gtk_tree_model_get_path(model, &iter);
      }
    }
    // gtk_tree_model_get returned a new reference, which has to go before either way out.
    g_object_unref(file);
    if (found != Match::NONE) return found;
  } while (gtk_tree_model_iter_next(model, &iter));
  return Match::NONE;
}

// The row and its count are compared as a pair, so they are reset together.
static void forget_inexact_match(MorvekTreeViewPrivate *priv) {
  if (priv->last_inexact) gtk_tree_row_reference_free(priv->last_inexact);
  priv->last_inexact = nullptr;
  priv->last_inexact_children = -1;
}

// One step of the walk to the current folder. It searches the level that holds the cursor and,
// finding nothing there, climbs a level at a time to the top, so a move to a nearby folder stays
// cheap. It returns TRUE to be called again while an inexact match still makes progress.
static gboolean cursor_idle(gpointer data) {
  MorvekTreeView *view = MORVEK_TREE_VIEW(data);
  MorvekTreeViewPrivate *priv = priv_of(view);
  if (priv->current_directory == nullptr) return FALSE;
  GtkTreeModel *model = GTK_TREE_MODEL(priv->model);

  GtkTreePath *path = nullptr;
  gtk_tree_view_get_cursor(GTK_TREE_VIEW(view), &path, nullptr);
  // Without a cursor the search starts at the top level, as the path to the first row has depth 1.
  if (path == nullptr) path = gtk_tree_path_new_first();

  gboolean again = FALSE;
  for (;;) {
    // The first row of the level that holds path.
    GtkTreeIter first;
    gboolean have_first;
    // A level is searched from its first row, not from the cursor, since the folder may lie above
    // it. Below the top, that row is the parent's first child.
    if (gtk_tree_path_get_depth(path) > 1) {
      GtkTreePath *parent_path = gtk_tree_path_copy(path);
      gtk_tree_path_up(parent_path);
      GtkTreeIter parent;
      have_first =
          gtk_tree_model_get_iter(model, &parent, parent_path) && gtk_tree_model_iter_children(model, &first, &parent);
      gtk_tree_path_free(parent_path);
    } else {
      have_first = gtk_tree_model_get_iter_first(model, &first);
    }
    GtkTreePath *match = nullptr;
    const Match found = have_first ? search_level(model, first, priv->current_directory, &match) : Match::NONE;
    if (found != Match::NONE) {
      if (found == Match::INEXACT) {
        // A folder loads as soon as its row is expanded, before this idle runs again; when the
        // closest row still has no more rows below it than last time, the folder cannot be
        // reached (unreadable on the way, or filtered out) and the search ends there.
        GtkTreeIter match_iter;
        gtk_tree_model_get_iter(model, &match_iter, match);
        // Taken before the row is expanded, so the next run can tell whether rows have arrived. If
        // a row has 1 child and then 12 on the next run, the search goes on; if the same row
        // matches again with 12, it is stuck.
        const gint children = gtk_tree_model_iter_n_children(model, &match_iter);
        GtkTreePath *last = priv->last_inexact ? gtk_tree_row_reference_get_path(priv->last_inexact) : nullptr;
        const bool stuck = last && gtk_tree_path_compare(last, match) == 0 && children == priv->last_inexact_children;
        // Must come after the comparison above, which still needs the old row. A stuck search
        // keeps nothing, so a later search starts afresh.
        forget_inexact_match(priv);
        if (!stuck) {
          // A row reference follows its row when others are inserted above it; a stored path would
          // then point to a different row.
          priv->last_inexact = gtk_tree_row_reference_new(model, match);
          priv->last_inexact_children = children;
        }
        // Expanding can reach test_expand_row, which may have to mount a volume. If that fails, it
        // removes this very idle, and GLib then ignores the TRUE returned below.
        gtk_tree_view_expand_to_path(GTK_TREE_VIEW(view), match);
        gtk_tree_view_set_cursor(GTK_TREE_VIEW(view), match, nullptr, FALSE);
        gtk_tree_path_free(match);
        again = !stuck;
        priv->search_stalled = stuck;
        break;
      } else if (!gtk_tree_view_row_expanded(GTK_TREE_VIEW(view), match) && gtk_tree_path_get_depth(match) > 1) {
        // For an exact match only the rows above are opened, so that the cursor can be put on it;
        // the folder's own row keeps its collapsed state.
        GtkTreePath *parent_path = gtk_tree_path_copy(match);
        gtk_tree_path_up(parent_path);
        gtk_tree_view_expand_to_path(GTK_TREE_VIEW(view), parent_path);
        gtk_tree_path_free(parent_path);
      }
      gtk_tree_view_set_cursor(GTK_TREE_VIEW(view), match, nullptr, FALSE);
      gtk_tree_path_free(match);
      break;
    }
    // Even the top level had no match. The cursor stays where it is and the idle ends.
    if (gtk_tree_path_get_depth(path) <= 1) break;
    gtk_tree_path_up(path);
  }
  gtk_tree_path_free(path);
  return again;
}

static void schedule_cursor_idle(MorvekTreeView *view) {
  MorvekTreeViewPrivate *priv = priv_of(view);
  // Cleared here so that rows inserted from now on do not schedule the search again unless it
  // stalls once more.
  priv->search_stalled = false;
  // A pending idle reads the current folder when it runs, so it will pick up the new one and a
  // second idle is not needed.
  if (priv->cursor_idle_id != -1) return;
  forget_inexact_match(priv);
  // Larger numbers mean lower priority in GLib: 300 runs after its default idle priority of 200.
  // The destroy notify resets the id both when the idle ends by itself and when it is removed.
  priv->cursor_idle_id = static_cast<gint>(g_idle_add_full(
      300, cursor_idle, view, [](gpointer data) { priv_of(MORVEK_TREE_VIEW(data))->cursor_idle_id = -1; }));
}

static void set_current_directory(MorvekTreeView *view, MorvekFile *directory) {
  MorvekTreeViewPrivate *priv = priv_of(view);
  if (priv->current_directory == directory) return;
  if (priv->current_directory) g_object_unref(priv->current_directory);
  priv->current_directory = directory ? MORVEK_FILE(g_object_ref(directory)) : nullptr;

  // Climbs from the new folder until it meets a hidden one, itself included. Only then does
  // visible_func have to let more rows in, so a path without hidden folders is spared the
  // refilter.
  if (directory && !priv->show_hidden) {
    MorvekFile *file = MORVEK_FILE(g_object_ref(directory));
    while (file) {
      const gboolean hidden = morvek_file_is_hidden(file);
      // A hidden folder settles the question, so its parent is not looked up. The reference to
      // each file is dropped once its parent is known.
      MorvekFile *parent = hidden ? nullptr : morvek_file_get_parent(file, nullptr);
      g_object_unref(file);
      file = parent;
      if (hidden) {
        refilter(priv);
        break;
      }
    }
  }
  // Comes after the refilter, so the search sees the rows just let in. With no folder there is
  // nothing to search for.
  if (directory) schedule_cursor_idle(view);
  // Once the user has gone elsewhere, a folder still being created must not pull the window into
  // it when the job ends.
  drop_new_files_closure(priv);
  g_object_notify(G_OBJECT(view), "current-directory");
}

static void morvek_tree_view_navigator_init(MorvekNavigatorIface *iface) {
  iface->get_current_directory = [](MorvekNavigator *navigator) {
    return priv_of(MORVEK_TREE_VIEW(navigator))->current_directory;
  };
  iface->set_current_directory = [](MorvekNavigator *navigator, MorvekFile *directory) {
    set_current_directory(MORVEK_TREE_VIEW(navigator), directory);
  };
}

static void set_show_hidden(MorvekTreeView *view, gboolean show_hidden) {
  MorvekTreeViewPrivate *priv = priv_of(view);
  // Reduces any non-zero value to 1, so that the comparison with the stored setting holds.
  show_hidden = !!show_hidden;
  if (priv->show_hidden == show_hidden) return;
  priv->show_hidden = show_hidden;
  refilter(priv);
  g_object_notify(G_OBJECT(view), "show-hidden");
}

// The selected row's file and volume, new references (or NULL).
static gboolean get_selected(MorvekTreeView *view, MorvekFile **file, MorvekVfsVolume **volume,
                             GtkTreePath **path = nullptr) {
  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
  GtkTreeModel *model;
  GtkTreeIter iter;
  *file = nullptr;
  *volume = nullptr;
  // Both outputs are already NULL here, so a caller may ignore the result and test them alone. The
  // path is written only on success and is then the caller's to free.
  if (!gtk_tree_selection_get_selected(selection, &model, &iter)) return FALSE;
  gtk_tree_model_get(model, &iter, MORVEK_TREE_MODEL_COLUMN_FILE, file, MORVEK_TREE_MODEL_COLUMN_VOLUME, volume, -1);
  if (path) *path = gtk_tree_model_get_path(model, &iter);
  return TRUE;
}

static GtkWindow *toplevel_window(GtkWidget *widget) {
  GtkWidget *toplevel = gtk_widget_get_toplevel(widget);
  // For a widget outside any window, GTK returns the topmost widget it finds, hence the two
  // checks; the caller then gets nullptr as the parent.
  return gtk_widget_is_toplevel(toplevel) && GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

// Mounts the volume when it is not mounted yet; FALSE after showing why that failed.
static gboolean ensure_mounted(MorvekTreeView *view, MorvekVfsVolume *volume) {
  // A row without a volume counts as mounted, so callers need not tell plain folders from volumes.
  if (volume == nullptr || morvek_vfs_volume_is_mounted(volume)) return TRUE;
  GErrorPtr error;
  if (morvek_vfs_volume_mount(volume, toplevel_window(GTK_WIDGET(view)), morvek::out(error))) return TRUE;
  morvek_dialogs_show_error(view, error.get(), _("Failed to mount \"%s\""), morvek_vfs_volume_get_name(volume));
  return FALSE;
}

static void open_selection(MorvekTreeView *view, gboolean new_window) {
  MorvekFile *file;
  MorvekVfsVolume *volume;
  if (!get_selected(view, &file, &volume)) return;
  if (ensure_mounted(view, volume)) {
    // A volume mounted just now has a file for its mount point only from now on.
    if (file == nullptr && volume) {
      MorvekVfsVolume *again;
      // Reads the row again for its file. The second volume reference is not needed and is
      // released at once, while the first is released at the end of the function.
      get_selected(view, &file, &again);
      if (again) g_object_unref(again);
    }
    if (file) {
      if (!new_window) {
        morvek_navigator_change_directory(MORVEK_NAVIGATOR(view), file);
      } else {
        RefPtr<MorvekApplication> application = RefPtr<MorvekApplication>::adopt(morvek_application_get_default());
        morvek_application_open_window(application.get(), file, gtk_widget_get_screen(GTK_WIDGET(view)));
      }
    }
  }
  if (file) g_object_unref(file);
  if (volume) g_object_unref(volume);
}

// To the trash, or for good when Shift is held (the application reads the current event).
static void delete_folder(MorvekTreeView *view, MorvekFile *file) {
  // A list of one element built on the stack, with neither next nor previous, so there is nothing
  // to free afterwards.
  GList files = {file, nullptr, nullptr};
  RefPtr<MorvekApplication> application = RefPtr<MorvekApplication>::adopt(morvek_application_get_default());
  morvek_application_unlink_files(application.get(), view, &files);
}

// The class handler of "delete-selected-files". Its result tells the key binding whether the key
// was used: FALSE lets the event go on, TRUE consumes it.
static gboolean delete_selected_files(MorvekTreeView *view) {
  guint key = 0;
  GdkModifierType mods = static_cast<GdkModifierType>(0);
  GtkAccelKey accel_key;
  // Reads the user's accelerator for the standard view's delete. If it is Ctrl+D, a plain Delete
  // in the tree returns FALSE below, while Shift+Delete still goes through; with an unmodified
  // accelerator both work.
  if (gtk_accel_map_lookup_entry("<Actions>/MorvekStandardView/delete", &accel_key)) {
    key = accel_key.accel_key;
    mods = accel_key.accel_mods;
  }
  GdkModifierType state = static_cast<GdkModifierType>(0);
  gtk_get_current_event_state(&state);
  const gboolean shift = (state & GDK_SHIFT_MASK) != 0;
  // With a modified accelerator for the view's delete, a plain Delete is meant for nothing here.
  if (key != 0 && mods != 0 && !shift) return FALSE;

  MorvekFile *file;
  MorvekVfsVolume *volume;
  get_selected(view, &file, &volume);
  // A row with a volume is not deleted even if it has a file. The key still counts as used, also
  // when no row is selected.
  if (file && volume == nullptr) delete_folder(view, file);
  if (file) g_object_unref(file);
  if (volume) g_object_unref(volume);
  return TRUE;
}

// Context menu: one action per item, laid out by a UI description; items that do not apply to
// the row are hidden, and the UI manager drops the separators that end up doubled or at an end.

namespace {

// The action names must match the entries in popup_context_menu and the names in fit_menu_to_row.
// The placeholder marks where the providers' actions are merged.
constexpr char kMenuUi[] =
    "<ui><popup name='tree-menu'>"
    "<menuitem action='open'/><menuitem action='open-in-new-window'/><separator/>"
    "<menuitem action='mount'/><menuitem action='eject'/><menuitem action='unmount'/><separator/>"
    "<menuitem action='empty-trash'/><separator/>"
    "<menuitem action='create-folder'/><separator/>"
    "<menuitem action='cut'/><menuitem action='copy'/><menuitem action='paste'/><menuitem action='delete'/>"
    "<separator/><menuitem action='rename'/><separator/>"
    "<placeholder name='folder-actions'/><separator/>"
    "<menuitem action='properties'/>"
    "</popup></ui>";

// What the menu acts on; lives on the stack while the menu runs.
struct MenuTarget {
  MorvekTreeView *view;
  RefPtr<MorvekFile> file;
  RefPtr<MorvekVfsVolume> volume;
};

// No file counts as not writable, so callers can pass NULL.
gboolean is_writable(MorvekFile *file) {
  return file && (morvek_file_get_vfs_flags(file) & MORVEK_VFS_FILE_FLAGS_WRITABLE) != 0;
}
// The test is on the scheme alone: any path that is not a plain file path counts as trash.
gboolean is_trash_path(MorvekFile *file) {
  return morvek_vfs_path_get_scheme(morvek_file_get_path(file)) != MORVEK_VFS_PATH_SCHEME_FILE;
}
// Compares the path objects by address, not by content. The reference to the trash path is dropped
// after the comparison.
gboolean is_trash_root(MorvekFile *file) {
  MorvekVfsPath *trash = morvek_vfs_path_get_for_trash();
  const gboolean root = morvek_file_get_path(file) == trash;
  morvek_vfs_path_unref(trash);
  return root;
}

RefPtr<MorvekApplication> application() { return RefPtr<MorvekApplication>::adopt(morvek_application_get_default()); }

// Shared by mount, eject and unmount, which have the same signature. The target must have a
// volume; fit_menu_to_row shows these three items only for rows with one.
void volume_operation(MenuTarget *target, gboolean (*operation)(MorvekVfsVolume *, GtkWindow *, GError **),
                      const char *format) {
  GErrorPtr error;
  if (operation(target->volume.get(), toplevel_window(GTK_WIDGET(target->view)), morvek::out(error))) return;
  morvek_dialogs_show_error(target->view, error.get(), format, morvek_vfs_volume_get_name(target->volume.get()));
}

void folder_created(GClosure *closure, GValue *, guint n_params, const GValue *params, gpointer, gpointer) {
  // The second parameter carries the list of created paths, so with fewer than two there is
  // nothing to read.
  if (n_params < 2) return;
  auto *path_list = static_cast<GList *>(g_value_get_pointer(&params[1]));
  // Enters the folder only when exactly one was created; with none or several there is no single
  // place to go.
  if (path_list == nullptr || path_list->next != nullptr) return;
  // Nobody may have listed the parent folder yet, so the new folder need not have a file object.
  RefPtr<MorvekFile> file =
      RefPtr<MorvekFile>::adopt(morvek_file_get_for_path(static_cast<MorvekVfsPath *>(path_list->data), nullptr));
  if (file && morvek_file_is_directory(file.get()))
    morvek_navigator_change_directory(MORVEK_NAVIGATOR(closure->data), file.get());
}

void menu_open(GtkAction *, MenuTarget *t) { open_selection(t->view, FALSE); }
void menu_open_in_new_window(GtkAction *, MenuTarget *t) { open_selection(t->view, TRUE); }
void menu_mount(GtkAction *, MenuTarget *t) {
  volume_operation(t, morvek_vfs_volume_mount, _("Failed to mount \"%s\""));
}
void menu_eject(GtkAction *, MenuTarget *t) {
  volume_operation(t, morvek_vfs_volume_eject, _("Failed to eject \"%s\""));
}
void menu_unmount(GtkAction *, MenuTarget *t) {
  volume_operation(t, morvek_vfs_volume_unmount, _("Failed to unmount \"%s\""));
}
void menu_empty_trash(GtkAction *, MenuTarget *t) { morvek_application_empty_trash(application().get(), t->view); }

void menu_create_folder(GtkAction *, MenuTarget *t) {
  MorvekTreeView *view = t->view;
  MorvekVfsMimeDatabase *database = morvek_vfs_mime_database_get_default();
  MorvekVfsMimeInfo *mime_info = morvek_vfs_mime_database_get_info(database, "inode/directory");
  GCharPtr name(morvek_show_create_dialog(GTK_WIDGET(view), mime_info, _("New Folder"), _("Create New Folder")));
  morvek_vfs_mime_info_unref(mime_info);
  g_object_unref(database);
  // No name came back from the dialog, so nothing is created and an earlier closure stays in
  // force.
  if (!name) return;
  MorvekTreeViewPrivate *priv = priv_of(view);
  // Only the most recently requested folder is to be entered, so the closure of an earlier job is
  // switched off first.
  drop_new_files_closure(priv);
  // The job holds the view only through the closure, which goes invalid with the view.
  priv->new_files_closure = g_closure_new_object(sizeof(GClosure), G_OBJECT(view));
  g_closure_set_marshal(priv->new_files_closure, folder_created);
  // A new closure has one floating reference. Taking a reference makes two and sinking drops the
  // floating one, which leaves a single reference owned by the private data and released by
  // drop_new_files_closure.
  g_closure_ref(priv->new_files_closure);
  g_closure_sink(priv->new_files_closure);
  MorvekVfsPath *path = morvek_vfs_path_relative(morvek_file_get_path(t->file.get()), name.get());
  GList paths = {path, nullptr, nullptr};
  // The path is still needed by this call, so its reference is dropped afterwards.
  morvek_application_mkdir(application().get(), view, &paths, priv->new_files_closure);
  morvek_vfs_path_unref(path);
}

void menu_cut(GtkAction *, MenuTarget *t) {
  GList files = {t->file.get(), nullptr, nullptr};
  // The clipboard is missing while the view is not realized, and then nothing is cut.
  if (priv_of(t->view)->clipboard) morvek_clipboard_manager_cut_files(priv_of(t->view)->clipboard, &files);
}
void menu_copy(GtkAction *, MenuTarget *t) {
  GList files = {t->file.get(), nullptr, nullptr};
  if (priv_of(t->view)->clipboard) morvek_clipboard_manager_copy_files(priv_of(t->view)->clipboard, &files);
}
void menu_paste(GtkAction *, MenuTarget *t) {
  morvek_clipboard_manager_paste_files(priv_of(t->view)->clipboard, morvek_file_get_path(t->file.get()),
                                       GTK_WIDGET(t->view), nullptr, FALSE);
}
void menu_delete(GtkAction *, MenuTarget *t) { delete_folder(t->view, t->file.get()); }
void menu_rename(GtkAction *, MenuTarget *t) {
  morvek_dialogs_show_rename_file(toplevel_window(GTK_WIDGET(t->view)), t->file.get());
}
void menu_properties(GtkAction *, MenuTarget *t) {
  GtkWindow *window = toplevel_window(GTK_WIDGET(t->view));
  // The dialog is tied to its window, closing along with it, so without a window none is shown.
  if (window == nullptr) return;
  GtkWidget *dialog = morvek_properties_dialog_new();
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_transient_for(GTK_WINDOW(dialog), window);
  morvek_properties_dialog_set_file(MORVEK_PROPERTIES_DIALOG(dialog), t->file.get());
  gtk_widget_show(dialog);
}

// The folder actions of every menu provider for the file, new references.
GList *folder_actions(MorvekTreeView *view, MorvekFile *file) {
  RefPtr<MorvekxProviderFactory> factory =
      RefPtr<MorvekxProviderFactory>::adopt(morvekx_provider_factory_get_default());
  GList *providers = morvekx_provider_factory_list_providers(factory.get(), MORVEKX_TYPE_MENU_PROVIDER);
  GList *actions = nullptr;
  for (GList *l = providers; l; l = l->next) {
    actions = g_list_concat(
        actions, morvekx_menu_provider_get_folder_actions(MORVEKX_MENU_PROVIDER(l->data),
                                                          toplevel_window(GTK_WIDGET(view)), MORVEKX_FILE_INFO(file)));
    g_object_unref(l->data);
  }
  g_list_free(providers);
  return actions;
}

// Shows, hides and enables the items for the row.
void fit_menu_to_row(GtkActionGroup *group, MorvekTreeViewPrivate *priv, MorvekFile *file, MorvekVfsVolume *volume) {
  auto action = [&](const char *name) { return gtk_action_group_get_action(group, name); };
  // Sensitivity defaults to true, so a call with one flag sets visibility and enables the item.
  auto show = [&](const char *name, bool visible, bool sensitive = true) {
    gtk_action_set_visible(action(name), visible);
    gtk_action_set_sensitive(action(name), sensitive);
  };
  // A volume without a file can be opened as well, because open_selection mounts it and reads the
  // row again.
  const bool openable = file != nullptr || volume != nullptr;
  show("open", true, openable);
  show("open-in-new-window", true, openable);

  const bool mounted = volume && morvek_vfs_volume_is_mounted(volume);
  const bool ejectable = volume && morvek_vfs_volume_is_ejectable(volume);
  // A volume row shows Mount together with either Eject or Unmount. For a mounted ejectable
  // volume, Mount is greyed and Eject is active; for an unmounted fixed one, Mount is active and
  // Unmount is greyed.
  show("mount", volume != nullptr, !mounted);
  show("eject", ejectable);
  show("unmount", volume && !ejectable, mounted);

  show("empty-trash", file && is_trash_root(file), file && gint64(morvek_file_get_size(file)) > 0);
  show("create-folder", file && !is_trash_path(file), is_writable(file));

  // Cutting or deleting a folder changes the folder above it, so those items depend on the
  // parent's permission, while creating and pasting depend on the folder's own. A file without a
  // parent gets these items, and Copy, greyed.
  RefPtr<MorvekFile> parent = RefPtr<MorvekFile>::adopt(file ? morvek_file_get_parent(file, nullptr) : nullptr);
  const bool plain_folder = file && volume == nullptr;
  show("cut", plain_folder, parent && is_writable(parent.get()));
  show("copy", plain_folder, bool(parent));
  show("paste", file != nullptr,
       is_writable(file) && priv->clipboard && morvek_clipboard_manager_get_can_paste(priv->clipboard));
  show("delete", plain_folder, parent && is_writable(parent.get()));
  show("rename", plain_folder && !is_trash_path(file), is_writable(file));
  show("properties", true, file != nullptr);
}

}  // namespace

static void popup_context_menu(MorvekTreeView *view, GtkTreePath *path, guint button, guint32 time) {
  if (!gtk_widget_get_realized(GTK_WIDGET(view))) return;
  MorvekTreeViewPrivate *priv = priv_of(view);
  GtkTreeIter iter;
  // The path may no longer lead to a row; then there is nothing to show a menu for.
  if (!gtk_tree_model_get_iter(GTK_TREE_MODEL(priv->model), &iter, path)) return;
  MorvekFile *file = nullptr;
  MorvekVfsVolume *volume = nullptr;
  gtk_tree_model_get(GTK_TREE_MODEL(priv->model), &iter, MORVEK_TREE_MODEL_COLUMN_FILE, &file,
                     MORVEK_TREE_MODEL_COLUMN_VOLUME, &volume, -1);
  // The target takes over both references. The raw pointers stay usable below because the target
  // lives until the function returns.
  MenuTarget target{view, RefPtr<MorvekFile>::adopt(file), RefPtr<MorvekVfsVolume>::adopt(volume)};

  // Opening acts on the selection, so the row the menu is for becomes the selected one.
  gtk_tree_view_set_cursor(GTK_TREE_VIEW(view), path, nullptr, FALSE);

  const GtkActionEntry entries[] = {
      {"open", GTK_STOCK_OPEN, N_("_Open"), nullptr, nullptr, G_CALLBACK(menu_open)},
      {"open-in-new-window", nullptr, N_("Open in New Window"), nullptr, nullptr, G_CALLBACK(menu_open_in_new_window)},
      {"mount", nullptr, N_("_Mount Volume"), nullptr, nullptr, G_CALLBACK(menu_mount)},
      {"eject", nullptr, N_("E_ject Volume"), nullptr, nullptr, G_CALLBACK(menu_eject)},
      {"unmount", nullptr, N_("_Unmount Volume"), nullptr, nullptr, G_CALLBACK(menu_unmount)},
      {"empty-trash", nullptr, N_("_Empty Trash"), nullptr, nullptr, G_CALLBACK(menu_empty_trash)},
      {"create-folder", nullptr, N_("Create _Folder..."), nullptr, nullptr, G_CALLBACK(menu_create_folder)},
      {"cut", GTK_STOCK_CUT, N_("Cu_t"), nullptr, nullptr, G_CALLBACK(menu_cut)},
      {"copy", GTK_STOCK_COPY, N_("_Copy"), nullptr, nullptr, G_CALLBACK(menu_copy)},
      {"paste", GTK_STOCK_PASTE, N_("_Paste Into Folder"), nullptr, nullptr, G_CALLBACK(menu_paste)},
      {"delete", GTK_STOCK_DELETE, N_("_Delete"), nullptr, nullptr, G_CALLBACK(menu_delete)},
      {"rename", nullptr, N_("_Rename..."), nullptr, nullptr, G_CALLBACK(menu_rename)},
      {"properties", GTK_STOCK_PROPERTIES, N_("P_roperties..."), nullptr, nullptr, G_CALLBACK(menu_properties)},
  };
  RefPtr<GtkActionGroup> group = RefPtr<GtkActionGroup>::adopt(gtk_action_group_new("MorvekTreeView"));
  // The labels are only marked for translation in the table. The group translates them as the
  // actions are added, so the domain has to be set first.
  gtk_action_group_set_translation_domain(group.get(), GETTEXT_PACKAGE);
  // Each callback receives the address of the target on this stack frame, so the actions must not
  // be activated after the function returns.
  gtk_action_group_add_actions(group.get(), entries, G_N_ELEMENTS(entries), &target);
  fit_menu_to_row(group.get(), priv, file, volume);

  RefPtr<GtkUIManager> ui = RefPtr<GtkUIManager>::adopt(gtk_ui_manager_new());
  gtk_ui_manager_insert_action_group(ui.get(), group.get(), -1);
  GError *error = nullptr;
  // The merge id is 0 on failure. The description is a constant in this code, so failure is a
  // programming error, and g_error ends the program.
  if (gtk_ui_manager_add_ui_from_string(ui.get(), kMenuUi, -1, &error) == 0)
    g_error("Failed to merge MorvekTreeView menus: %s", error->message);

  if (file && !is_trash_path(file))
    morvek_gtk_ui_manager_add_provided_actions(ui.get(), "MorvekTreeViewFolder", "/tree-menu/folder-actions", folder_actions(view, file));

  GtkWidget *menu = gtk_ui_manager_get_widget(ui.get(), "/tree-menu");
  // The runner holds the menu while it runs; the manager's reference goes with the manager.
  morvek_gtk_menu_run(GTK_MENU(menu), view, nullptr, nullptr, button, time);
}

// Drag and drop.

static GdkDragAction drop_decision(MorvekTreeView *view, GdkDragContext *context, gint x, gint y,
                                   GdkDragAction *suggested, MorvekFile **file_return) {
  MorvekTreeViewPrivate *priv = priv_of(view);
  // Each motion starts the wait anew, so a row expands only after the pointer has rested for 750
  // milliseconds.
  remove_source(priv->expand_timer_id);
  GtkTreePath *path = nullptr;
  GdkDragAction actions = static_cast<GdkDragAction>(0);
  MorvekFile *file = nullptr;
  GtkTreeViewDropPosition position = GTK_TREE_VIEW_DROP_INTO_OR_BEFORE;
  if (gtk_tree_view_get_dest_row_at_pos(GTK_TREE_VIEW(view), x, y, &path, &position)) {
    GtkTreeIter iter;
    if (gtk_tree_model_get_iter(GTK_TREE_MODEL(priv->model), &iter, path))
      gtk_tree_model_get(GTK_TREE_MODEL(priv->model), &iter, MORVEK_TREE_MODEL_COLUMN_FILE, &file, -1);
    if (file) {
      // Returns every action the file would take for these paths and writes the preferred one to
      // suggested. A refusal drops the file, so the caller gets no file together with 0.
      actions = morvek_file_accepts_drop(file, priv->drop_path_list, context, suggested);
      if (actions == 0) g_clear_object(&file);
    }
  }
  // A NULL path, when the pointer is over no row, takes the highlight away. The row is marked as a
  // whole, not the gap before or after it.
  gtk_tree_view_set_drag_dest_row(GTK_TREE_VIEW(view), path, GTK_TREE_VIEW_DROP_INTO_OR_BEFORE);
  if (path) {
    // The source holds the view as a plain pointer, so finalize has to remove it. It returns FALSE
    // to fire once, and its notify resets the id.
    priv->expand_timer_id = static_cast<gint>(g_timeout_add_full(
        300, 750,
        [](gpointer data) -> gboolean {
          MorvekTreeView *v = MORVEK_TREE_VIEW(data);
          // Stops scrolling so that the opened row does not slide away from the pointer; the next
          // motion starts the scroll timer again.
          remove_source(priv_of(v)->autoscroll_timer_id);
          GtkTreePath *row = nullptr;
          gtk_tree_view_get_drag_dest_row(GTK_TREE_VIEW(v), &row, nullptr);
          if (row) {
            gtk_tree_view_expand_row(GTK_TREE_VIEW(v), row, FALSE);
            gtk_tree_path_free(row);
          }
          return FALSE;
        },
        view, [](gpointer data) { priv_of(MORVEK_TREE_VIEW(data))->expand_timer_id = -1; }));
    gtk_tree_path_free(path);
  }
  // Tells the icon renderer which file would take the drop; NULL after a refusal resets it.
  g_object_set(priv->icon_renderer, "drop-file", file, nullptr);
  if (file_return)
    *file_return = file;
  else if (file)
    g_object_unref(file);
  return actions;
}

static gboolean autoscroll_timer(gpointer data) {
  MorvekTreeView *view = MORVEK_TREE_VIEW(data);
  if (!gtk_widget_get_realized(GTK_WIDGET(view))) return TRUE;
  GdkWindow *window = gtk_tree_view_get_bin_window(GTK_TREE_VIEW(view));
  gint y, height;
  gdk_window_get_pointer(window, nullptr, &y, nullptr);
  height = gdk_window_get_height(window);
  // Distance into a band of 40 pixels at either edge, negative at the top. In a window 300 high, y
  // = 10 gives -30, y = 290 gives 30 and y = 150 gives 0; each tick moves by twice that amount, so
  // scrolling is faster nearer the edge.
  const gint offset = y <= 40 ? y - 40 : MAX(0, y + 40 - height);
  if (offset != 0) {
    GtkAdjustment *adjustment = gtk_tree_view_get_vadjustment(GTK_TREE_VIEW(view));
    if (adjustment) {
      // The greatest value that still fills the page. When the content is shorter than the page,
      // this falls below the lower bound, so the clamp uses the larger of the two.
      const gdouble upper = gtk_adjustment_get_upper(adjustment) - gtk_adjustment_get_page_size(adjustment);
      const gdouble value =
          CLAMP(gtk_adjustment_get_value(adjustment) + 2 * offset, gtk_adjustment_get_lower(adjustment),
                MAX(upper, gtk_adjustment_get_lower(adjustment)));
      gtk_adjustment_set_value(adjustment, value);
    }
  }
  // Keeps ticking until drag_leave, the expand timer or finalize removes it.
  return TRUE;
}

static GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

static gboolean drag_motion(GtkWidget *widget, GdkDragContext *context, gint x, gint y, guint time) {
  MorvekTreeView *view = MORVEK_TREE_VIEW(widget);
  MorvekTreeViewPrivate *priv = priv_of(view);
  if (gtk_drag_dest_find_target(widget, context, nullptr) != uri_list_atom()) {
    g_object_set(priv->icon_renderer, "drop-file", nullptr, nullptr);
    // FALSE tells GTK that the pointer is not over a drop site.
    return FALSE;
  }
  // The first motion can only ask for the data, which arrives later through drag_data_received.
  // Until then the drag is answered with no action; a later motion makes the real decision from
  // the cached list.
  if (!priv->drop_data_ready) {
    g_object_set(priv->icon_renderer, "drop-file", nullptr, nullptr);
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
  } else {
    GdkDragAction suggested = static_cast<GdkDragAction>(0);
    const GdkDragAction actions = drop_decision(view, context, x, y, &suggested, nullptr);
    gdk_drag_status(context, actions ? suggested : static_cast<GdkDragAction>(0), time);
  }
  // Motion comes many times a second, so the id test keeps it to one timer, which ticks every 50
  // milliseconds.
  if (priv->autoscroll_timer_id == -1)
    priv->autoscroll_timer_id =
        static_cast<gint>(g_timeout_add_full(300, 50, autoscroll_timer, view, [](gpointer data) {
          priv_of(MORVEK_TREE_VIEW(data))->autoscroll_timer_id = -1;
        }));
  return TRUE;
}

static gboolean drag_drop(GtkWidget *widget, GdkDragContext *context, gint, gint, guint time) {
  if (gtk_drag_dest_find_target(widget, context, nullptr) != uri_list_atom()) {
    // Refused, but answered: the toolkit sends nothing back for a drop its handler turns down, and
    // the other program would wait for the answer.
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }
  // Has to be set before the request, since drag_data_received performs the drop only when it
  // finds this flag.
  priv_of(MORVEK_TREE_VIEW(widget))->drop_occurred = TRUE;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

// Ends the current hover. GTK also sends a leave just before a drop, so the cached list is gone by
// then and drag_drop has to request the data again. It leaves drop_occurred alone.
static void drag_leave(GtkWidget *widget, GdkDragContext *context, guint time) {
  MorvekTreeViewPrivate *priv = priv_of(MORVEK_TREE_VIEW(widget));
  remove_source(priv->autoscroll_timer_id);
  g_object_set(priv->icon_renderer, "drop-file", nullptr, nullptr);
  morvek_vfs_path_list_free(priv->drop_path_list);
  // Reset so that the next drag, or finalize, does not free the list a second time.
  priv->drop_path_list = nullptr;
  priv->drop_data_ready = FALSE;
  GTK_WIDGET_CLASS(morvek_tree_view_parent_class)->drag_leave(widget, context, time);
}

// Serves two requests: one made by drag_motion, which ends once the list is cached, and one made
// by drag_drop, which goes on to perform the drop and answer the source.
static void drag_data_received(GtkWidget *widget, GdkDragContext *context, gint x, gint y, GtkSelectionData *data,
                               guint info, guint time) {
  MorvekTreeView *view = MORVEK_TREE_VIEW(widget);
  MorvekTreeViewPrivate *priv = priv_of(view);
  if (!priv->drop_data_ready) {
    // Expects 8-bit units and at least one byte. Anything else leaves the list NULL but still
    // marks the data as answered.
    if (info == 0 && gtk_selection_data_get_format(data) == 8 && gtk_selection_data_get_length(data) > 0) {
      gchar *text = reinterpret_cast<gchar *>(gtk_selection_data_get_text(data));
      // GTK converts to text only for the text targets it knows. Otherwise the raw bytes are
      // copied, and g_strndup adds the terminating zero the parser needs.
      if (text == nullptr) {
        const gint length = gtk_selection_data_get_length(data);
        text = g_strndup(reinterpret_cast<const gchar *>(gtk_selection_data_get_data(data)), length);
      }
      priv->drop_path_list = morvek_vfs_path_list_from_string(text, nullptr);
      g_free(text);
    }
    priv->drop_data_ready = TRUE;
  }
  if (!priv->drop_occurred) return;
  priv->drop_occurred = FALSE;

  gboolean succeeded = FALSE;
  GdkDragAction suggested = static_cast<GdkDragAction>(0);
  MorvekFile *file = nullptr;
  // Decides again at the drop position, since the list may have been fetched only now. The file
  // comes back as a reference owned here.
  const GdkDragAction actions = drop_decision(view, context, x, y, &suggested, &file);
  if (file && (actions & (GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK)) != 0) {
    GdkDragAction action = gdk_drag_context_get_selected_action(context);
    // The source may leave the choice to the user, who then picks among the accepted actions;
    // otherwise the suggested one is used. An action of 0 performs nothing and reports failure.
    if (action == GDK_ACTION_ASK)
      action = morvek_dnd_ask(widget, file, priv->drop_path_list, time, actions);
    else
      action = suggested;
    if (action != 0) succeeded = morvek_dnd_perform(widget, file, priv->drop_path_list, action, nullptr);
  }
  if (file) g_object_unref(file);
  // Reached for refused drops too, because the source waits for an answer. The delete flag is
  // FALSE even for a move, so the source is not asked to remove the data.
  gtk_drag_finish(context, succeeded, FALSE, time);
  // The leave that GTK sends came before the drop, so the list and the highlight set since then
  // are cleared by hand.
  drag_leave(widget, context, time);
}

// Mouse and keyboard.

static gboolean button_press_event(GtkWidget *widget, GdkEventButton *event) {
  MorvekTreeView *view = MORVEK_TREE_VIEW(widget);
  MorvekTreeViewPrivate *priv = priv_of(view);
  // The second press of a middle double click is swallowed before the parent sees it, and it does
  // not set pressed_button again.
  if (event->type == GDK_2BUTTON_PRESS && event->button == 2) return TRUE;
  // The parent goes first because it moves the selection to the clicked row, and the release opens
  // whatever is selected.
  const gboolean result = GTK_WIDGET_CLASS(morvek_tree_view_parent_class)->button_press_event(widget, event);

  GtkTreePath *path = nullptr;
  // The event's coordinates are relative to its own window, and the row lookup expects those of
  // the bin window, so presses in other windows are left out.
  if (event->type == GDK_BUTTON_PRESS && event->window == gtk_tree_view_get_bin_window(GTK_TREE_VIEW(view)) &&
      gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(view), static_cast<gint>(event->x), static_cast<gint>(event->y),
                                    &path, nullptr, nullptr, nullptr)) {
    if (event->button == 3) {
      popup_context_menu(view, path, event->button, event->time);
      gtk_tree_path_free(path);
      return TRUE;
    }
    // With a modifier such as Ctrl or Shift the press is not remembered, and its release opens
    // nothing.
    if ((event->button == 1 || event->button == 2) && (event->state & gtk_accelerator_get_default_mod_mask()) == 0)
      priv->pressed_button = static_cast<gint>(event->button);
    gtk_tree_path_free(path);
  }
  return result;
}

static gboolean button_release_event(GtkWidget *widget, GdkEventButton *event) {
  MorvekTreeView *view = MORVEK_TREE_VIEW(widget);
  MorvekTreeViewPrivate *priv = priv_of(view);
  // Only the release of the remembered button opens the row: left in the same window, middle in a
  // new one. The mark is cleared first, as opening may mount a volume or show a dialog.
  if (priv->pressed_button == static_cast<gint>(event->button)) {
    priv->pressed_button = -1;
    open_selection(view, event->button == 2);
  }
  return GTK_WIDGET_CLASS(morvek_tree_view_parent_class)->button_release_event(widget, event);
}

static gboolean popup_menu(GtkWidget *widget) {
  MorvekTreeView *view = MORVEK_TREE_VIEW(widget);
  MorvekFile *file;
  MorvekVfsVolume *volume;
  GtkTreePath *path = nullptr;
  if (get_selected(view, &file, &volume, &path)) {
    // popup_context_menu reads the row again by its path, so these references are not needed; only
    // the path is kept until the menu is done.
    if (file) g_object_unref(file);
    if (volume) g_object_unref(volume);
    // Button 0 tells the menu code that no mouse button opened it.
    popup_context_menu(view, path, 0, gtk_get_current_event_time());
    gtk_tree_path_free(path);
    return TRUE;
  }
  return GTK_WIDGET_CLASS(morvek_tree_view_parent_class)->popup_menu(widget);
}

// Double click or Enter toggles the row and then opens its folder. The parent's handler is called
// only if it has one.
static void row_activated(GtkTreeView *tree_view, GtkTreePath *path, GtkTreeViewColumn *column) {
  if (GTK_TREE_VIEW_CLASS(morvek_tree_view_parent_class)->row_activated)
    GTK_TREE_VIEW_CLASS(morvek_tree_view_parent_class)->row_activated(tree_view, path, column);
  if (gtk_tree_view_row_expanded(tree_view, path))
    gtk_tree_view_collapse_row(tree_view, path);
  else
    gtk_tree_view_expand_row(tree_view, path, FALSE);
  open_selection(MORVEK_TREE_VIEW(tree_view), FALSE);
}

// In GTK, TRUE from this handler forbids the expansion. A volume is therefore mounted at the
// moment its row is opened, and the row stays shut if that fails; rows without a volume always
// expand.
static gboolean test_expand_row(GtkTreeView *tree_view, GtkTreeIter *iter, GtkTreePath *) {
  MorvekTreeView *view = MORVEK_TREE_VIEW(tree_view);
  MorvekVfsVolume *volume = nullptr;
  gtk_tree_model_get(GTK_TREE_MODEL(priv_of(view)->model), iter, MORVEK_TREE_MODEL_COLUMN_VOLUME, &volume, -1);
  gboolean refuse = FALSE;
  if (volume) {
    if (!ensure_mounted(view, volume)) {
      // The row will not open, so stop walking towards a folder behind it.
      remove_source(priv_of(view)->cursor_idle_id);
      refuse = TRUE;
    }
    g_object_unref(volume);
  }
  return refuse;
}

static void row_collapsed(GtkTreeView *tree_view, GtkTreeIter *, GtkTreePath *) {
  morvek_tree_model_cleanup(priv_of(MORVEK_TREE_VIEW(tree_view))->model);
}

static void realize(GtkWidget *widget) {
  GTK_WIDGET_CLASS(morvek_tree_view_parent_class)->realize(widget);
  // The clipboard manager belongs to a display, so it is fetched when the widget is realized and
  // given back in unrealize.
  priv_of(MORVEK_TREE_VIEW(widget))->clipboard =
      morvek_clipboard_manager_get_for_display(gtk_widget_get_display(widget));
}

static void unrealize(GtkWidget *widget) {
  MorvekTreeViewPrivate *priv = priv_of(MORVEK_TREE_VIEW(widget));
  g_clear_object(&priv->clipboard);
  GTK_WIDGET_CLASS(morvek_tree_view_parent_class)->unrealize(widget);
}

static void morvek_tree_view_finalize(GObject *object) {
  MorvekTreeView *view = MORVEK_TREE_VIEW(object);
  MorvekTreeViewPrivate *priv = priv_of(view);
  morvek_vfs_path_list_free(priv->drop_path_list);
  // These sources carry the view as a plain pointer, and their destroy notifies write to the
  // private data, so they go while both still exist.
  remove_source(priv->cursor_idle_id);
  remove_source(priv->autoscroll_timer_id);
  remove_source(priv->expand_timer_id);
  g_clear_object(&priv->current_directory);
  // Matched by the view as user data alone, which covers whatever was connected that way. The
  // preferences object outlives the view if others use it, and must not call into a freed one.
  g_signal_handlers_disconnect_matched(priv->preferences, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, view);
  g_clear_object(&priv->preferences);
  forget_inexact_match(priv);
  // Comes before the release, because the model could live on through another reference and would
  // call visible_func with a freed view.
  morvek_tree_model_set_visible_func(priv->model, nullptr, nullptr);
  g_clear_object(&priv->model);
  // Switches off a creation job still under way, so that its end no longer reaches this view.
  drop_new_files_closure(priv);
  G_OBJECT_CLASS(morvek_tree_view_parent_class)->finalize(object);
}

static void morvek_tree_view_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  MorvekTreeViewPrivate *priv = priv_of(MORVEK_TREE_VIEW(object));
  switch (prop_id) {
    case PROP_CURRENT_DIRECTORY:
      g_value_set_object(value, priv->current_directory);
      break;
    case PROP_SHOW_HIDDEN:
      g_value_set_boolean(value, priv->show_hidden);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

static void morvek_tree_view_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  MorvekTreeView *view = MORVEK_TREE_VIEW(object);
  switch (prop_id) {
    case PROP_CURRENT_DIRECTORY:
      set_current_directory(view, MORVEK_FILE(g_value_get_object(value)));
      break;
    case PROP_SHOW_HIDDEN:
      set_show_hidden(view, g_value_get_boolean(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

static void morvek_tree_view_class_init(MorvekTreeViewClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = morvek_tree_view_finalize;
  object_class->get_property = morvek_tree_view_get_property;
  object_class->set_property = morvek_tree_view_set_property;

  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->realize = realize;
  widget_class->unrealize = unrealize;
  widget_class->button_press_event = button_press_event;
  widget_class->button_release_event = button_release_event;
  widget_class->drag_leave = drag_leave;
  widget_class->drag_motion = drag_motion;
  widget_class->drag_drop = drag_drop;
  widget_class->drag_data_received = drag_data_received;
  widget_class->popup_menu = popup_menu;

  GtkTreeViewClass *tree_class = GTK_TREE_VIEW_CLASS(klass);
  tree_class->row_activated = row_activated;
  tree_class->test_expand_row = test_expand_row;
  tree_class->row_collapsed = row_collapsed;

  klass->delete_selected_files = delete_selected_files;

  g_object_class_override_property(object_class, PROP_CURRENT_DIRECTORY, "current-directory");
  g_object_class_install_property(
      object_class, PROP_SHOW_HIDDEN,
      g_param_spec_boolean("show-hidden", "show-hidden", "show-hidden", FALSE,
                           static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

  // The action flag lets key bindings emit the signal. The accumulator stops at the first handler
  // that returns TRUE; as the class handler runs last, a connected handler can take the key before
  // it.
  tree_view_signals[DELETE_SELECTED_FILES] =
      g_signal_new(g_intern_static_string("delete-selected-files"), G_TYPE_FROM_CLASS(klass),
                   static_cast<GSignalFlags>(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION),
                   G_STRUCT_OFFSET(MorvekTreeViewClass, delete_selected_files), g_signal_accumulator_true_handled,
                   nullptr, nullptr, G_TYPE_BOOLEAN, 0);

  GtkBindingSet *binding_set = gtk_binding_set_by_class(klass);
  // Bindings match modifiers exactly, so Delete is listed both with and without Shift, for the
  // main keys and the keypad.
  const struct {
    guint key;
    guint mods;
  } keys[] = {{GDK_KEY_BackSpace, GDK_CONTROL_MASK},
              {GDK_KEY_Delete, 0},
              {GDK_KEY_Delete, GDK_SHIFT_MASK},
              {GDK_KEY_KP_Delete, 0},
              {GDK_KEY_KP_Delete, GDK_SHIFT_MASK}};
  for (const auto &k : keys)
    gtk_binding_entry_add_signal(binding_set, k.key, static_cast<GdkModifierType>(k.mods), "delete-selected-files", 0);
}

static void morvek_tree_view_init(MorvekTreeView *view) {
  MorvekTreeViewPrivate *priv = priv_of(view);
  priv->preferences = morvek_preferences_get_default();
  priv->model = morvek_tree_model_new();
  // Installed before the view gets the model, so hidden folders do not appear first and vanish
  // later.
  morvek_tree_model_set_visible_func(priv->model, visible_func, view);
  // The view takes a reference of its own; the one in the private data is released by finalize.
  gtk_tree_view_set_model(GTK_TREE_VIEW(view), GTK_TREE_MODEL(priv->model));
  // A folder made just now reaches the tree only when the monitor reports it.
  g_signal_connect_object(priv->model, "row-inserted",
                          G_CALLBACK(+[](GtkTreeModel *, GtkTreePath *, GtkTreeIter *, MorvekTreeView *view) {
                            if (priv_of(view)->search_stalled) schedule_cursor_idle(view);
                          }),
                          view, GConnectFlags(0));

  gtk_tree_view_set_enable_search(GTK_TREE_VIEW(view), FALSE);
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), FALSE);

  GtkTreeViewColumn *column =
      GTK_TREE_VIEW_COLUMN(g_object_new(GTK_TYPE_TREE_VIEW_COLUMN, "reorderable", FALSE, "resizable", FALSE, "sizing",
                                        GTK_TREE_VIEW_COLUMN_AUTOSIZE, "spacing", 2, nullptr));
  // The column owns the renderer once it is packed. The private pointer is for the drag code,
  // which sets "drop-file" on it.
  priv->icon_renderer = GTK_CELL_RENDERER(g_object_new(morvek_shortcuts_icon_renderer_get_type(), nullptr));
  gtk_tree_view_column_pack_start(column, priv->icon_renderer, FALSE);
  gtk_tree_view_column_set_attributes(column, priv->icon_renderer, "file", MORVEK_TREE_MODEL_COLUMN_FILE, "volume",
                                      MORVEK_TREE_MODEL_COLUMN_VOLUME, nullptr);
  zub_binding_new(G_OBJECT(priv->preferences), "tree-icon-size", G_OBJECT(priv->icon_renderer), "size");
  zub_binding_new(G_OBJECT(priv->preferences), "tree-icon-emblems", G_OBJECT(priv->icon_renderer), "emblems");
  // The handler takes the view as plain user data, which is why finalize disconnects it by that
  // match.
  g_signal_connect_swapped(priv->preferences, "notify::tree-icon-emblems", G_CALLBACK(gtk_widget_queue_draw), view);

  GtkCellRenderer *text = gtk_cell_renderer_text_new();
  gtk_tree_view_column_pack_start(column, text, TRUE);
  gtk_tree_view_column_set_attributes(column, text, "attributes", MORVEK_TREE_MODEL_COLUMN_ATTR, "text",
                                      MORVEK_TREE_MODEL_COLUMN_NAME, nullptr);
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), column);

  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
  // get_selected relies on this mode: gtk_tree_selection_get_selected does not work with multiple
  // selection.
  gtk_tree_selection_set_mode(selection, GTK_SELECTION_SINGLE);
  // Placeholders ("Loading...") carry neither a file nor a volume and are never selected.
  gtk_tree_selection_set_select_function(
      selection,
      [](GtkTreeSelection *, GtkTreeModel *model, GtkTreePath *path, gboolean, gpointer) -> gboolean {
        GtkTreeIter iter;
        if (!gtk_tree_model_get_iter(model, &iter, path)) return FALSE;
        MorvekFile *file = nullptr;
        MorvekVfsVolume *volume = nullptr;
        gtk_tree_model_get(model, &iter, MORVEK_TREE_MODEL_COLUMN_FILE, &file, MORVEK_TREE_MODEL_COLUMN_VOLUME, &volume,
                           -1);
        // A volume that is not mounted has no file yet, but can be selected so that it can be
        // mounted and opened.
        const gboolean selectable = file != nullptr || volume != nullptr;
        if (file) g_object_unref(file);
        if (volume) g_object_unref(volume);
        return selectable;
      },
      nullptr, nullptr);

  // With no defaults GTK does not highlight, fetch data or finish the drop by itself; the drag
  // handlers of this class do all of it, including the answer to the source.
  gtk_drag_dest_set(GTK_WIDGET(view), static_cast<GtkDestDefaults>(0), drop_targets, G_N_ELEMENTS(drop_targets),
                    static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
}

GtkWidget *morvek_tree_view_new(void) { return GTK_WIDGET(g_object_new(MORVEK_TYPE_TREE_VIEW, nullptr)); }
