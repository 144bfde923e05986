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
#include "extensions/menu-provider.h"
#include "extensions/provider-factory.h"
#include "widgets/binding.h"
#include "util/check.h"
#include "vfs/path.h"
#include "vfs/volume.h"

namespace {

enum { PROP_0, PROP_CURRENT_DIRECTORY, PROP_SHOW_HIDDEN };
enum { DELETE_SELECTED_FILES, LAST_SIGNAL };
guint tree_view_signals[LAST_SIGNAL];

constexpr GtkTargetEntry drop_targets[] = {{const_cast<gchar *>("text/uri-list"), 0, 0}};

MorvekTreeViewOpenWindowFunc open_window_func;
MorvekTreeViewDeleteFunc delete_func;
MorvekTreeViewEmptyTrashFunc empty_trash_func;
MorvekTreeViewAskNameFunc ask_name_func;
MorvekTreeViewCreateFolderFunc create_folder_func;
MorvekTreeViewRenameFunc rename_func;
MorvekTreeViewPropertiesFunc properties_func;

}  // namespace

struct MorvekTreeViewPrivate {
  MorvekClipboardManager *clipboard = nullptr;
  MorvekPreferences *preferences = nullptr;
  GtkCellRenderer *icon_renderer = nullptr;
  MorvekFile *current_directory = nullptr;
  MorvekTreeModel *model = nullptr;
  gboolean show_hidden = FALSE;
  gboolean drop_data_ready = FALSE;
  gboolean drop_occurred = FALSE;
  GList *drop_path_list = nullptr;
  GClosure *new_files_closure = nullptr;
  gint pressed_button = -1;
  gint cursor_idle_id = -1;
  gint autoscroll_timer_id = -1;
  gint expand_timer_id = -1;
};

static void morvek_tree_view_navigator_init(MorvekNavigatorIface *iface);

G_DEFINE_TYPE_WITH_CODE(MorvekTreeView, morvek_tree_view, GTK_TYPE_TREE_VIEW,
                        G_ADD_PRIVATE(MorvekTreeView)
                            G_IMPLEMENT_INTERFACE(MORVEK_TYPE_NAVIGATOR, morvek_tree_view_navigator_init))

static MorvekTreeViewPrivate *priv_of(MorvekTreeView *view) {
  return static_cast<MorvekTreeViewPrivate *>(morvek_tree_view_get_instance_private(view));
}

static void remove_source(gint &id) {
  if (id != -1) g_source_remove(static_cast<guint>(id));
  id = -1;
}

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
  if (priv->current_directory == file) return TRUE;
  return morvek_vfs_path_is_ancestor(morvek_file_get_path(priv->current_directory), morvek_file_get_path(file));
}

// What a search of one level of the tree found.
enum class Match { NONE, INEXACT, EXACT };

static Match search_level(GtkTreeModel *model, GtkTreeIter iter, MorvekFile *current, GtkTreePath **match) {
  MorvekVfsPath *current_path = morvek_file_get_path(current);
  do {
    MorvekFile *file = nullptr;
    gtk_tree_model_get(model, &iter, MORVEK_TREE_MODEL_COLUMN_FILE, &file, -1);
    if (file == nullptr) continue;
    Match found = Match::NONE;
    if (file == current) {
      found = Match::EXACT;
      *match = gtk_tree_model_get_path(model, &iter);
    } else if (morvek_vfs_path_is_ancestor(current_path, morvek_file_get_path(file))) {
      GtkTreeIter child;
      if (gtk_tree_model_iter_children(model, &child, &iter)) found = search_level(model, child, current, match);
      if (found == Match::NONE) {
        found = Match::INEXACT;
        *match = gtk_tree_model_get_path(model, &iter);
      }
    }
    g_object_unref(file);
    if (found != Match::NONE) return found;
  } while (gtk_tree_model_iter_next(model, &iter));
  return Match::NONE;
}

static gboolean cursor_idle(gpointer data) {
  MorvekTreeView *view = MORVEK_TREE_VIEW(data);
  MorvekTreeViewPrivate *priv = priv_of(view);
  if (priv->current_directory == nullptr) return FALSE;
  GtkTreeModel *model = GTK_TREE_MODEL(priv->model);

  GtkTreePath *path = nullptr;
  gtk_tree_view_get_cursor(GTK_TREE_VIEW(view), &path, nullptr);
  if (path == nullptr) path = gtk_tree_path_new_first();

  gboolean again = FALSE;
  for (;;) {
    // The first row of the level that holds path.
    GtkTreeIter first;
    gboolean have_first;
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
        gtk_tree_view_expand_to_path(GTK_TREE_VIEW(view), match);
      } else if (!gtk_tree_view_row_expanded(GTK_TREE_VIEW(view), match) && gtk_tree_path_get_depth(match) > 1) {
        GtkTreePath *parent_path = gtk_tree_path_copy(match);
        gtk_tree_path_up(parent_path);
        gtk_tree_view_expand_to_path(GTK_TREE_VIEW(view), parent_path);
        gtk_tree_path_free(parent_path);
      }
      gtk_tree_view_set_cursor(GTK_TREE_VIEW(view), match, nullptr, FALSE);
      gtk_tree_path_free(match);
      again = found == Match::INEXACT;
      break;
    }
    if (gtk_tree_path_get_depth(path) <= 1) break;
    gtk_tree_path_up(path);
  }
  gtk_tree_path_free(path);
  return again;
}

static void schedule_cursor_idle(MorvekTreeView *view) {
  MorvekTreeViewPrivate *priv = priv_of(view);
  if (priv->cursor_idle_id != -1) return;
  priv->cursor_idle_id = static_cast<gint>(g_idle_add_full(
      300, cursor_idle, view, [](gpointer data) { priv_of(MORVEK_TREE_VIEW(data))->cursor_idle_id = -1; }));
}

static void set_current_directory(MorvekTreeView *view, MorvekFile *directory) {
  MorvekTreeViewPrivate *priv = priv_of(view);
  if (priv->current_directory == directory) return;
  if (priv->current_directory) g_object_unref(priv->current_directory);
  priv->current_directory = directory ? MORVEK_FILE(g_object_ref(directory)) : nullptr;

  if (directory && !priv->show_hidden) {
    MorvekFile *file = MORVEK_FILE(g_object_ref(directory));
    while (file) {
      const gboolean hidden = morvek_file_is_hidden(file);
      MorvekFile *parent = hidden ? nullptr : morvek_file_get_parent(file, nullptr);
      g_object_unref(file);
      file = parent;
      if (hidden) {
        morvek_tree_model_refilter(priv->model);
        break;
      }
    }
  }
  if (directory) schedule_cursor_idle(view);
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
  show_hidden = !!show_hidden;
  if (priv->show_hidden == show_hidden) return;
  priv->show_hidden = show_hidden;
  morvek_tree_model_refilter(priv->model);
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
  if (!gtk_tree_selection_get_selected(selection, &model, &iter)) return FALSE;
  gtk_tree_model_get(model, &iter, MORVEK_TREE_MODEL_COLUMN_FILE, file, MORVEK_TREE_MODEL_COLUMN_VOLUME, volume, -1);
  if (path) *path = gtk_tree_model_get_path(model, &iter);
  return TRUE;
}

static GtkWindow *toplevel_window(GtkWidget *widget) {
  GtkWidget *toplevel = gtk_widget_get_toplevel(widget);
  return gtk_widget_is_toplevel(toplevel) && GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

// Mounts the volume when it is not mounted yet; FALSE after showing why that failed.
static gboolean ensure_mounted(MorvekTreeView *view, MorvekVfsVolume *volume) {
  if (volume == nullptr || morvek_vfs_volume_is_mounted(volume)) return TRUE;
  GError *error = nullptr;
  if (morvek_vfs_volume_mount(volume, toplevel_window(GTK_WIDGET(view)), &error)) return TRUE;
  gchar *message = g_strdup_printf(_("Failed to mount \"%s\""), morvek_vfs_volume_get_name(volume));
  _morvek_dnd_show_error(view, error, message);
  g_free(message);
  g_clear_error(&error);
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
      get_selected(view, &file, &again);
      if (again) g_object_unref(again);
    }
    if (file) {
      if (!new_window)
        morvek_navigator_change_directory(MORVEK_NAVIGATOR(view), file);
      else if (open_window_func)
        open_window_func(file, gtk_widget_get_screen(GTK_WIDGET(view)));
      else
        g_warning("Opening a folder in a new window is not available");
    }
  }
  if (file) g_object_unref(file);
  if (volume) g_object_unref(volume);
}

static void delete_folder(MorvekTreeView *view, MorvekFile *file, gboolean permanently) {
  GList files = {file, nullptr, nullptr};
  if (delete_func)
    delete_func(GTK_WIDGET(view), &files, permanently);
  else
    g_warning("Deleting folders is not available");
}

static gboolean delete_selected_files(MorvekTreeView *view) {
  guint key = 0;
  GdkModifierType mods = static_cast<GdkModifierType>(0);
  GtkAccelKey accel_key;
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
  if (file && volume == nullptr) delete_folder(view, file, shift);
  if (file) g_object_unref(file);
  if (volume) g_object_unref(volume);
  return TRUE;
}

// Context menu.

namespace {

// What the menu acts on; lives on the stack while the menu runs.
struct MenuTarget {
  MorvekTreeView *view;
  MorvekFile *file;
  MorvekVfsVolume *volume;
};

gboolean is_writable(MorvekFile *file) {
  return file && (morvek_file_get_vfs_flags(file) & MORVEK_VFS_FILE_FLAGS_WRITABLE) != 0;
}
gboolean is_trash_path(MorvekFile *file) {
  return morvek_vfs_path_get_scheme(morvek_file_get_path(file)) != MORVEK_VFS_PATH_SCHEME_FILE;
}
gboolean is_trash_root(MorvekFile *file) {
  MorvekVfsPath *trash = morvek_vfs_path_get_for_trash();
  const gboolean root = morvek_file_get_path(file) == trash;
  morvek_vfs_path_unref(trash);
  return root;
}

void volume_operation(MenuTarget *target, gboolean (*operation)(MorvekVfsVolume *, GtkWindow *, GError **),
                      const char *format) {
  GError *error = nullptr;
  if (operation(target->volume, toplevel_window(GTK_WIDGET(target->view)), &error)) return;
  gchar *message = g_strdup_printf(format, morvek_vfs_volume_get_name(target->volume));
  _morvek_dnd_show_error(target->view, error, message);
  g_free(message);
  g_clear_error(&error);
}

void folder_created(GClosure *closure, GValue *, guint n_params, const GValue *params, gpointer, gpointer) {
  if (n_params < 2) return;
  auto *path_list = static_cast<GList *>(g_value_get_pointer(&params[1]));
  if (path_list == nullptr || path_list->next != nullptr) return;
  MorvekFile *file = morvek_file_cache_lookup(static_cast<MorvekVfsPath *>(path_list->data));
  if (file && morvek_file_is_directory(file)) morvek_navigator_change_directory(MORVEK_NAVIGATOR(closure->data), file);
}

void create_folder(MenuTarget *target) {
  MorvekTreeView *view = target->view;
  if (ask_name_func == nullptr || create_folder_func == nullptr) {
    g_warning("Creating folders is not available");
    return;
  }
  gchar *name = ask_name_func(GTK_WIDGET(view), "inode/directory", _("New Folder"), _("Create New Folder"));
  if (name == nullptr) return;
  MorvekTreeViewPrivate *priv = priv_of(view);
  drop_new_files_closure(priv);
  // The job holds the view only through the closure, which goes invalid with the view.
  priv->new_files_closure = g_closure_new_object(sizeof(GClosure), G_OBJECT(view));
  g_closure_set_marshal(priv->new_files_closure, folder_created);
  g_closure_ref(priv->new_files_closure);
  g_closure_sink(priv->new_files_closure);
  create_folder_func(GTK_WIDGET(view), target->file, name, priv->new_files_closure);
  g_free(name);
}

}  // namespace

static void popup_context_menu(MorvekTreeView *view, GtkTreePath *path, guint button, guint32 time) {
  if (!gtk_widget_get_realized(GTK_WIDGET(view))) return;
  MorvekTreeViewPrivate *priv = priv_of(view);
  GtkTreeModel *model = GTK_TREE_MODEL(priv->model);
  GtkTreeIter iter;
  if (!gtk_tree_model_get_iter(model, &iter, path)) return;
  MenuTarget target{view, nullptr, nullptr};
  gtk_tree_model_get(model, &iter, MORVEK_TREE_MODEL_COLUMN_FILE, &target.file, MORVEK_TREE_MODEL_COLUMN_VOLUME,
                     &target.volume, -1);
  MorvekFile *file = target.file;
  MorvekVfsVolume *volume = target.volume;

  GtkWidget *menu = gtk_menu_new();
  auto separator = [&] {
    GtkWidget *item = gtk_separator_menu_item_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  };
  auto add = [&](const char *label, const char *stock, gboolean sensitive, void (*activate)(MenuTarget *)) {
    GtkWidget *item = gtk_image_menu_item_new_with_mnemonic(label);
    if (stock)
      gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item), gtk_image_new_from_stock(stock, GTK_ICON_SIZE_MENU));
    gtk_widget_set_sensitive(item, sensitive);
    g_object_set_data(G_OBJECT(item), "morvek-tree-view-activate", reinterpret_cast<gpointer>(activate));
    g_signal_connect(
        item, "activate", G_CALLBACK(+[](GtkWidget *item, MenuTarget *t) {
          reinterpret_cast<void (*)(MenuTarget *)>(g_object_get_data(G_OBJECT(item), "morvek-tree-view-activate"))(t);
        }),
        &target);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  };

  // Opening acts on the selection, so the row the menu is for becomes the selected one.
  gtk_tree_view_set_cursor(GTK_TREE_VIEW(view), path, nullptr, FALSE);
  const gboolean openable = file != nullptr || volume != nullptr;
  add(_("_Open"), GTK_STOCK_OPEN, openable, [](MenuTarget *t) { open_selection(t->view, FALSE); });
  add(_("Open in New Window"), nullptr, openable, [](MenuTarget *t) { open_selection(t->view, TRUE); });
  separator();

  if (volume) {
    const gboolean mounted = morvek_vfs_volume_is_mounted(volume);
    add(_("_Mount Volume"), nullptr, !mounted,
        [](MenuTarget *t) { volume_operation(t, morvek_vfs_volume_mount, _("Failed to mount \"%s\"")); });
    if (morvek_vfs_volume_is_ejectable(volume))
      add(_("E_ject Volume"), nullptr, TRUE,
          [](MenuTarget *t) { volume_operation(t, morvek_vfs_volume_eject, _("Failed to eject \"%s\"")); });
    else
      add(_("_Unmount Volume"), nullptr, mounted,
          [](MenuTarget *t) { volume_operation(t, morvek_vfs_volume_unmount, _("Failed to unmount \"%s\"")); });
    separator();
  }

  if (file && is_trash_root(file)) {
    add(_("_Empty Trash"), nullptr, gint64(morvek_file_get_size(file)) > 0, [](MenuTarget *t) {
      if (empty_trash_func)
        empty_trash_func(GTK_WIDGET(t->view));
      else
        g_warning("Emptying the trash is not available");
    });
    separator();
  }

  if (file && !is_trash_path(file)) {
    add(_("Create _Folder..."), nullptr, is_writable(file), create_folder);
    separator();
  }

  MorvekFile *parent = file ? morvek_file_get_parent(file, nullptr) : nullptr;
  if (file && volume == nullptr) {
    add(_("Cu_t"), GTK_STOCK_CUT, parent && is_writable(parent), [](MenuTarget *t) {
      GList files = {t->file, nullptr, nullptr};
      if (priv_of(t->view)->clipboard) morvek_clipboard_manager_cut_files(priv_of(t->view)->clipboard, &files);
    });
    add(_("_Copy"), GTK_STOCK_COPY, parent != nullptr, [](MenuTarget *t) {
      GList files = {t->file, nullptr, nullptr};
      if (priv_of(t->view)->clipboard) morvek_clipboard_manager_copy_files(priv_of(t->view)->clipboard, &files);
    });
  }
  if (file) {
    add(_("_Paste Into Folder"), GTK_STOCK_PASTE,
        is_writable(file) && priv->clipboard && morvek_clipboard_manager_get_can_paste(priv->clipboard),
        [](MenuTarget *t) {
          morvek_clipboard_manager_paste_files(priv_of(t->view)->clipboard, morvek_file_get_path(t->file),
                                               GTK_WIDGET(t->view), nullptr, FALSE);
        });
  }
  if (file && volume == nullptr) {
    add(_("_Delete"), GTK_STOCK_DELETE, parent && is_writable(parent), [](MenuTarget *t) {
      GdkModifierType state = static_cast<GdkModifierType>(0);
      gtk_get_current_event_state(&state);
      delete_folder(t->view, t->file, (state & GDK_SHIFT_MASK) != 0);
    });
    if (!is_trash_path(file)) {
      separator();
      add(_("_Rename..."), nullptr, is_writable(file), [](MenuTarget *t) {
        if (rename_func)
          rename_func(GTK_WIDGET(t->view), t->file);
        else
          g_warning("Renaming is not available");
      });
    }
  }
  if (parent) g_object_unref(parent);
  separator();

  if (file && !is_trash_path(file)) {
    MorvekxProviderFactory *factory = morvekx_provider_factory_get_default();
    GList *providers = morvekx_provider_factory_list_providers(factory, MORVEKX_TYPE_MENU_PROVIDER);
    GList *actions = nullptr;
    for (GList *l = providers; l; l = l->next) {
      actions = g_list_concat(
          actions, morvekx_menu_provider_get_folder_actions(
                       MORVEKX_MENU_PROVIDER(l->data), toplevel_window(GTK_WIDGET(view)), MORVEKX_FILE_INFO(file)));
      g_object_unref(l->data);
    }
    g_list_free(providers);
    for (GList *l = actions; l; l = l->next) {
      GtkWidget *item = gtk_action_create_menu_item(GTK_ACTION(l->data));
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
      gtk_widget_show(item);
      g_object_unref(l->data);
    }
    if (actions) separator();
    g_list_free(actions);
    g_object_unref(factory);
  }

  add(_("P_roperties..."), GTK_STOCK_PROPERTIES, file != nullptr, [](MenuTarget *t) {
    GtkWindow *window = toplevel_window(GTK_WIDGET(t->view));
    if (window == nullptr) return;
    if (properties_func)
      properties_func(window, t->file);
    else
      g_warning("The properties dialog is not available");
  });

  morvek_gtk_menu_run(GTK_MENU(menu), view, nullptr, nullptr, button, time);
  if (file) g_object_unref(file);
  if (volume) g_object_unref(volume);
}

// Drag and drop.

static GdkDragAction drop_decision(MorvekTreeView *view, GdkDragContext *context, gint x, gint y,
                                   GdkDragAction *suggested, MorvekFile **file_return) {
  MorvekTreeViewPrivate *priv = priv_of(view);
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
      actions = morvek_file_accepts_drop(file, priv->drop_path_list, context, suggested);
      if (actions == 0) g_clear_object(&file);
    }
  }
  gtk_tree_view_set_drag_dest_row(GTK_TREE_VIEW(view), path, GTK_TREE_VIEW_DROP_INTO_OR_BEFORE);
  if (path) {
    priv->expand_timer_id = static_cast<gint>(g_timeout_add_full(
        300, 750,
        [](gpointer data) -> gboolean {
          MorvekTreeView *v = MORVEK_TREE_VIEW(data);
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
  const gint offset = y <= 40 ? y - 40 : MAX(0, y + 40 - height);
  if (offset != 0) {
    GtkAdjustment *adjustment = gtk_tree_view_get_vadjustment(GTK_TREE_VIEW(view));
    if (adjustment) {
      const gdouble upper = gtk_adjustment_get_upper(adjustment) - gtk_adjustment_get_page_size(adjustment);
      const gdouble value =
          CLAMP(gtk_adjustment_get_value(adjustment) + 2 * offset, gtk_adjustment_get_lower(adjustment),
                MAX(upper, gtk_adjustment_get_lower(adjustment)));
      gtk_adjustment_set_value(adjustment, value);
    }
  }
  return TRUE;
}

static GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

static gboolean drag_motion(GtkWidget *widget, GdkDragContext *context, gint x, gint y, guint time) {
  MorvekTreeView *view = MORVEK_TREE_VIEW(widget);
  MorvekTreeViewPrivate *priv = priv_of(view);
  if (gtk_drag_dest_find_target(widget, context, nullptr) != uri_list_atom()) {
    g_object_set(priv->icon_renderer, "drop-file", nullptr, nullptr);
    return FALSE;
  }
  if (!priv->drop_data_ready) {
    g_object_set(priv->icon_renderer, "drop-file", nullptr, nullptr);
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
  } else {
    GdkDragAction suggested = static_cast<GdkDragAction>(0);
    const GdkDragAction actions = drop_decision(view, context, x, y, &suggested, nullptr);
    gdk_drag_status(context, actions ? suggested : static_cast<GdkDragAction>(0), time);
  }
  if (priv->autoscroll_timer_id == -1)
    priv->autoscroll_timer_id =
        static_cast<gint>(g_timeout_add_full(300, 50, autoscroll_timer, view, [](gpointer data) {
          priv_of(MORVEK_TREE_VIEW(data))->autoscroll_timer_id = -1;
        }));
  return TRUE;
}

static gboolean drag_drop(GtkWidget *widget, GdkDragContext *context, gint, gint, guint time) {
  if (gtk_drag_dest_find_target(widget, context, nullptr) != uri_list_atom()) return FALSE;
  priv_of(MORVEK_TREE_VIEW(widget))->drop_occurred = TRUE;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

static void drag_leave(GtkWidget *widget, GdkDragContext *context, guint time) {
  MorvekTreeViewPrivate *priv = priv_of(MORVEK_TREE_VIEW(widget));
  remove_source(priv->autoscroll_timer_id);
  g_object_set(priv->icon_renderer, "drop-file", nullptr, nullptr);
  morvek_vfs_path_list_free(priv->drop_path_list);
  priv->drop_path_list = nullptr;
  priv->drop_data_ready = FALSE;
  GTK_WIDGET_CLASS(morvek_tree_view_parent_class)->drag_leave(widget, context, time);
}

static void drag_data_received(GtkWidget *widget, GdkDragContext *context, gint x, gint y, GtkSelectionData *data,
                               guint info, guint time) {
  MorvekTreeView *view = MORVEK_TREE_VIEW(widget);
  MorvekTreeViewPrivate *priv = priv_of(view);
  if (!priv->drop_data_ready) {
    if (info == 0 && gtk_selection_data_get_format(data) == 8 && gtk_selection_data_get_length(data) > 0) {
      gchar *text = reinterpret_cast<gchar *>(gtk_selection_data_get_text(data));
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
  const GdkDragAction actions = drop_decision(view, context, x, y, &suggested, &file);
  if (file && (actions & (GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK)) != 0) {
    GdkDragAction action = gdk_drag_context_get_selected_action(context);
    if (action == GDK_ACTION_ASK)
      action = morvek_dnd_ask(widget, file, priv->drop_path_list, time, actions);
    else
      action = suggested;
    if (action != 0) succeeded = morvek_dnd_perform(widget, file, priv->drop_path_list, action, nullptr);
  }
  if (file) g_object_unref(file);
  gtk_drag_finish(context, succeeded, FALSE, time);
  drag_leave(widget, context, time);
}

// Mouse and keyboard.

static gboolean button_press_event(GtkWidget *widget, GdkEventButton *event) {
  MorvekTreeView *view = MORVEK_TREE_VIEW(widget);
  MorvekTreeViewPrivate *priv = priv_of(view);
  if (event->type == GDK_2BUTTON_PRESS && event->button == 2) return TRUE;
  const gboolean result = GTK_WIDGET_CLASS(morvek_tree_view_parent_class)->button_press_event(widget, event);

  GtkTreePath *path = nullptr;
  if (event->type == GDK_BUTTON_PRESS && event->window == gtk_tree_view_get_bin_window(GTK_TREE_VIEW(view)) &&
      gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(view), static_cast<gint>(event->x), static_cast<gint>(event->y),
                                    &path, nullptr, nullptr, nullptr)) {
    if (event->button == 3) {
      popup_context_menu(view, path, event->button, event->time);
      gtk_tree_path_free(path);
      return TRUE;
    }
    if ((event->button == 1 || event->button == 2) && (event->state & gtk_accelerator_get_default_mod_mask()) == 0)
      priv->pressed_button = static_cast<gint>(event->button);
    gtk_tree_path_free(path);
  }
  return result;
}

static gboolean button_release_event(GtkWidget *widget, GdkEventButton *event) {
  MorvekTreeView *view = MORVEK_TREE_VIEW(widget);
  MorvekTreeViewPrivate *priv = priv_of(view);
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
    if (file) g_object_unref(file);
    if (volume) g_object_unref(volume);
    popup_context_menu(view, path, 0, gtk_get_current_event_time());
    gtk_tree_path_free(path);
    return TRUE;
  }
  return GTK_WIDGET_CLASS(morvek_tree_view_parent_class)->popup_menu(widget);
}

static void row_activated(GtkTreeView *tree_view, GtkTreePath *path, GtkTreeViewColumn *column) {
  if (GTK_TREE_VIEW_CLASS(morvek_tree_view_parent_class)->row_activated)
    GTK_TREE_VIEW_CLASS(morvek_tree_view_parent_class)->row_activated(tree_view, path, column);
  if (gtk_tree_view_row_expanded(tree_view, path))
    gtk_tree_view_collapse_row(tree_view, path);
  else
    gtk_tree_view_expand_row(tree_view, path, FALSE);
  open_selection(MORVEK_TREE_VIEW(tree_view), FALSE);
}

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
  remove_source(priv->cursor_idle_id);
  remove_source(priv->autoscroll_timer_id);
  remove_source(priv->expand_timer_id);
  g_clear_object(&priv->current_directory);
  g_signal_handlers_disconnect_matched(priv->preferences, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, view);
  g_clear_object(&priv->preferences);
  // Other views may share the model: leave them a filter that shows everything.
  morvek_tree_model_set_visible_func(priv->model, nullptr, nullptr);
  g_clear_object(&priv->model);
  drop_new_files_closure(priv);
  priv->~MorvekTreeViewPrivate();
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

  tree_view_signals[DELETE_SELECTED_FILES] =
      g_signal_new(g_intern_static_string("delete-selected-files"), G_TYPE_FROM_CLASS(klass),
                   static_cast<GSignalFlags>(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION),
                   G_STRUCT_OFFSET(MorvekTreeViewClass, delete_selected_files), g_signal_accumulator_true_handled,
                   nullptr, nullptr, G_TYPE_BOOLEAN, 0);

  GtkBindingSet *binding_set = gtk_binding_set_by_class(klass);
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
  MorvekTreeViewPrivate *priv = new (priv_of(view)) MorvekTreeViewPrivate();
  priv->preferences = morvek_preferences_get_default();
  priv->model = morvek_tree_model_get_default();
  morvek_tree_model_set_visible_func(priv->model, visible_func, view);
  gtk_tree_view_set_model(GTK_TREE_VIEW(view), GTK_TREE_MODEL(priv->model));

  gtk_tree_view_set_enable_search(GTK_TREE_VIEW(view), FALSE);
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), FALSE);

  GtkTreeViewColumn *column =
      GTK_TREE_VIEW_COLUMN(g_object_new(GTK_TYPE_TREE_VIEW_COLUMN, "reorderable", FALSE, "resizable", FALSE, "sizing",
                                        GTK_TREE_VIEW_COLUMN_AUTOSIZE, "spacing", 2, nullptr));
  priv->icon_renderer = GTK_CELL_RENDERER(g_object_new(morvek_shortcuts_icon_renderer_get_type(), nullptr));
  gtk_tree_view_column_pack_start(column, priv->icon_renderer, FALSE);
  gtk_tree_view_column_set_attributes(column, priv->icon_renderer, "file", MORVEK_TREE_MODEL_COLUMN_FILE, "volume",
                                      MORVEK_TREE_MODEL_COLUMN_VOLUME, nullptr);
  zub_binding_new(G_OBJECT(priv->preferences), "tree-icon-size", G_OBJECT(priv->icon_renderer), "size");
  zub_binding_new(G_OBJECT(priv->preferences), "tree-icon-emblems", G_OBJECT(priv->icon_renderer), "emblems");
  g_signal_connect_swapped(priv->preferences, "notify::tree-icon-emblems", G_CALLBACK(gtk_widget_queue_draw), view);

  GtkCellRenderer *text = gtk_cell_renderer_text_new();
  gtk_tree_view_column_pack_start(column, text, TRUE);
  gtk_tree_view_column_set_attributes(column, text, "attributes", MORVEK_TREE_MODEL_COLUMN_ATTR, "text",
                                      MORVEK_TREE_MODEL_COLUMN_NAME, nullptr);
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), column);

  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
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
        const gboolean selectable = file != nullptr || volume != nullptr;
        if (file) g_object_unref(file);
        if (volume) g_object_unref(volume);
        return selectable;
      },
      nullptr, nullptr);

  gtk_drag_dest_set(GTK_WIDGET(view), static_cast<GtkDestDefaults>(0), drop_targets, G_N_ELEMENTS(drop_targets),
                    static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
}

GtkWidget *morvek_tree_view_new(void) { return GTK_WIDGET(g_object_new(MORVEK_TYPE_TREE_VIEW, nullptr)); }

void _morvek_tree_view_set_open_window_func(MorvekTreeViewOpenWindowFunc func) { open_window_func = func; }
void _morvek_tree_view_set_delete_func(MorvekTreeViewDeleteFunc func) { delete_func = func; }
void _morvek_tree_view_set_empty_trash_func(MorvekTreeViewEmptyTrashFunc func) { empty_trash_func = func; }
void _morvek_tree_view_set_ask_name_func(MorvekTreeViewAskNameFunc func) { ask_name_func = func; }
void _morvek_tree_view_set_create_folder_func(MorvekTreeViewCreateFolderFunc func) { create_folder_func = func; }
void _morvek_tree_view_set_rename_func(MorvekTreeViewRenameFunc func) { rename_func = func; }
void _morvek_tree_view_set_properties_func(MorvekTreeViewPropertiesFunc func) { properties_func = func; }
