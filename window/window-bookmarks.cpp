// The bookmarks of the "Go" menu with their accelerators, the bookmark context menu, and the
// action tooltips that menu items show in the statusbar.
#include "window/window-bookmarks.h"

#include <gdk/gdkkeysyms.h>
#include <glib/gi18n.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "browser/gtk-extensions.h"
#include "dialogs/dialogs.h"
#include "util/check.h"
#include "util/ref-ptr.h"
#include "window/window-private.h"

using morvek::GErrorPtr;
using morvek::out;

namespace {

// Set on each bookmark action and nowhere else in this code. It carries the folder to open and
// also marks the action as one that a rebuild has to remove.
constexpr const gchar *kBookmarkFileKey = "morvek-window-bookmark-file";
constexpr const gchar *kBookmarkIdentityKey = "morvek-window-bookmark-item-identity";
constexpr const gchar *kMenuTooltipContext = "Menu tooltip";

// What is needed to find a bookmark again after rows have moved: its name and file, not its
// position. The file is an owned reference; the window is borrowed.
struct BookmarkIdentity {
  std::string name;
  MorvekFile *file;
  MorvekWindow *window;
};

// Destroy notify for an identity made with new. The stack copy in menu_item_button_released must
// not come here, because of the delete.
void identity_free(gpointer data) {
  auto *identity = static_cast<BookmarkIdentity *>(data);
  g_object_unref(identity->file);
  delete identity;
}

std::string row_name(GtkTreeModel *model, GtkTreeIter *iter) {
  gchar *name = nullptr;
  gtk_tree_model_get(model, iter, MORVEK_SHORTCUTS_MODEL_COLUMN_NAME, &name, -1);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

// Returns a new reference that the caller must drop, or null for a row without a file.
MorvekFile *row_file(GtkTreeModel *model, GtkTreeIter *iter) {
  MorvekFile *file = nullptr;
  gtk_tree_model_get(model, iter, MORVEK_SHORTCUTS_MODEL_COLUMN_FILE, &file, -1);
  return file;
}

void bookmark_activated(GtkAction *action, MorvekWindow *window) {
  auto *file = static_cast<MorvekFile *>(g_object_get_data(G_OBJECT(action), kBookmarkFileKey));
  if (file != nullptr) _morvek_window_open_folder(window, file);
}

// Keypad digits with the bookmark modifiers open the same bookmarks as the main keyboard's.
gboolean keypad_activated(GtkAccelGroup *, GObject *, guint keyval, GdkModifierType modifier, gpointer data) {
  auto *window = MORVEK_WINDOW(data);
  // Maps key and modifiers back to the number n that the rebuild gave the bookmark. Digit 0 stands
  // for the tenth of its block: Alt with keypad 3 gives 3 + 10 = 13, Control+Alt with keypad 0
  // gives 10 + 20 = 30, and Control alone leaves 1 to 10 as they are.
  gint d = gint(keyval - GDK_KEY_KP_0) % 10;
  if (d == 0) d = 10;
  const auto mods = modifier & (GDK_CONTROL_MASK | GDK_MOD1_MASK);
  if (mods == (GDK_CONTROL_MASK | GDK_MOD1_MASK))
    d += 20;
  else if (mods == GDK_MOD1_MASK)
    d += 10;
  GtkTreeModel *model = GTK_TREE_MODEL(window->shortcuts_model);
  GtkTreeIter iter;
  // Number 1 is at row index bookmark_row_offset. With an offset of 4, number 13 is row 13 + 4 - 1
  // = 16. A number past the last row, or a row without a file, returns FALSE and the key counts as
  // not handled.
  if (!gtk_tree_model_iter_nth_child(model, &iter, nullptr, d + window->bookmark_row_offset - 1)) return FALSE;
  MorvekFile *file = row_file(model, &iter);
  if (file == nullptr) return FALSE;
  _morvek_window_open_folder(window, file);
  g_object_unref(file);
  return TRUE;
}

// A reloaded bookmarks file arrives as one row change per bookmark: rebuild once it has all come.
gboolean rebuild_idle(gpointer data) {
  auto *window = static_cast<MorvekWindow *>(data);
  // Cleared first, or the rebuild would try to remove the very source that is running.
  window->bookmark_rebuild_id = 0;
  _morvek_window_rebuild_bookmarks(window);
  return G_SOURCE_REMOVE;
}

// Keeps at most one idle pending, so a burst of row signals costs one rebuild. The high idle
// priority runs it ahead of GTK's own resize and redraw work.
void schedule_rebuild(MorvekWindow *window) {
  if (window->bookmark_rebuild_id == 0)
    window->bookmark_rebuild_id = g_idle_add_full(G_PRIORITY_HIGH_IDLE, rebuild_idle, window, nullptr);
}

// Connected swapped, so the window comes first and the row arguments are dropped. An inserted,
// deleted or moved row shifts the numbers of those after it, so which row it was makes no
// difference.
void rows_changed(MorvekWindow *window) { schedule_rebuild(window); }

// A changed row matters only when its name changed (a volume's status or a file's icon does not).
void row_changed(GtkTreeModel *model, GtkTreePath *path, GtkTreeIter *iter, MorvekWindow *window) {
  // bookmark_names has one entry per model row, including rows that get no menu item, so the row
  // index can be used on it directly. An index past its end is a row the last rebuild did not see,
  // and that also asks for a rebuild.
  const gint index = gtk_tree_path_get_indices(path)[0];
  const auto &names = *window->bookmark_names;
  if (index < 0 || size_t(index) >= names.size() || names[size_t(index)] != row_name(model, iter))
    schedule_rebuild(window);
}

// The row that shows the identity's bookmark, by file and name.
bool find_identity_row(BookmarkIdentity *identity, GtkTreeIter *iter) {
  // Searches the live model, since rows may have moved while a menu or dialog was open. Files are
  // compared as pointers, and the first match wins if a bookmark occurs twice. The iter is usable
  // only when this returns true.
  GtkTreeModel *model = GTK_TREE_MODEL(identity->window->shortcuts_model);
  if (!gtk_tree_model_get_iter_first(model, iter)) return false;
  do {
    MorvekFile *file = row_file(model, iter);
    const bool same = file == identity->file && row_name(model, iter) == identity->name;
    if (file) g_object_unref(file);
    if (same) return true;
  } while (gtk_tree_model_iter_next(model, iter));
  return false;
}

void remove_bookmark(GtkMenuItem *, BookmarkIdentity *identity) {
  MorvekWindow *window = identity->window;
  // Closes the open menus before the rebuild below takes away the items they are showing.
  if (GtkWidget *menubar = gtk_ui_manager_get_widget(window->ui_manager, "/main-menu"))
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menubar));
  GtkTreeIter iter;
  if (!find_identity_row(identity, &iter)) return;
  GtkTreePath *path = gtk_tree_model_get_path(GTK_TREE_MODEL(window->shortcuts_model), &iter);
  GErrorPtr error;
  const gboolean saved = morvek_shortcuts_model_remove(window->shortcuts_model, path, out(error));
  gtk_tree_path_free(path);
  // Rebuilds now instead of waiting for the idle, and cancels an idle that the model's signals may
  // have queued. The menu thus already matches the model when the error dialog appears.
  _morvek_window_rebuild_bookmarks(window);
  if (!saved) morvek_window_show_bookmark_save_error(window, MORVEK_BOOKMARK_CHANGE_REMOVE, error.get());
}

void rename_bookmark(GtkMenuItem *, BookmarkIdentity *identity) {
  MorvekWindow *window = identity->window;
  gchar *name = morvek_dialogs_show_rename_string(GTK_WINDOW(window), identity->name.c_str());
  if (name == nullptr) return;
  GtkTreeIter iter;
  GErrorPtr error;
  // The row is looked up only after the dialog has closed. If the bookmark has gone by then, there
  // is nothing to rename and no error to show. No rebuild is called here: the new name reaches the
  // menu through the model's signals.
  const gboolean saved = !find_identity_row(identity, &iter) ||
                         morvek_shortcuts_model_rename(window->shortcuts_model, &iter, name, out(error));
  g_free(name);
  if (!saved) morvek_window_show_bookmark_save_error(window, MORVEK_BOOKMARK_CHANGE_RENAME, error.get());
}

// Connected to every menu item proxy, not only to bookmarks. Other buttons pass through and
// activate the item; a right click is swallowed even where there is no identity, so it never
// activates anything.
gboolean menu_item_button_released(GtkWidget *item, GdkEventButton *event, MorvekWindow *window) {
  if (event->button != 3) return FALSE;
  auto *identity = static_cast<BookmarkIdentity *>(g_object_get_data(G_OBJECT(item), kBookmarkIdentityKey));
  if (identity == nullptr) return TRUE;
  GtkWidget *menu = gtk_ui_manager_get_widget(window->ui_manager, "/bookmark-context-menu");
  if (menu == nullptr) return TRUE;
  GList *children = gtk_container_get_children(GTK_CONTAINER(menu));
  // The first two children of the context menu are taken by position as remove and rename, so
  // their order in the UI definition matters. Freeing the list leaves the widgets with the menu.
  if (g_list_length(children) < 2) {
    g_list_free(children);
    return TRUE;
  }
  GtkWidget *remove = GTK_WIDGET(children->data);
  GtkWidget *rename = GTK_WIDGET(children->next->data);
  g_list_free(children);
  // A copy: the identity lives on the item, which a rebuild may destroy while the menu runs.
  BookmarkIdentity copy{identity->name, MORVEK_FILE(g_object_ref(identity->file)), window};
  // The context menu outlives this call, while the handlers point at a local variable. They are
  // therefore connected for one run and disconnected right after it; a handler left behind would
  // use a dead pointer and run again next time.
  g_signal_connect(remove, "activate", G_CALLBACK(remove_bookmark), &copy);
  g_signal_connect(rename, "activate", G_CALLBACK(rename_bookmark), &copy);
  morvek_gtk_menu_run(GTK_MENU(menu), window, nullptr, nullptr, event->button, event->time);
  g_signal_handlers_disconnect_by_func(remove, reinterpret_cast<gpointer>(remove_bookmark), &copy);
  g_signal_handlers_disconnect_by_func(rename, reinterpret_cast<gpointer>(rename_bookmark), &copy);
  g_object_unref(copy.file);
  return TRUE;
}

void menu_item_selected(GtkWidget *item, MorvekWindow *window) {
  if (window->statusbar == nullptr) return;
  GtkAction *action = GTK_ACTION(g_object_get_data(G_OBJECT(item), "gtk-action"));
  // The related action is the fallback when the item carries no action under the "gtk-action" key.
  if (action == nullptr) action = gtk_activatable_get_related_action(GTK_ACTIVATABLE(item));
  if (action == nullptr) return;
  gchar *tooltip = nullptr;
  g_object_get(action, "tooltip", &tooltip, nullptr);
  if (tooltip != nullptr) {
    const guint context = gtk_statusbar_get_context_id(GTK_STATUSBAR(window->statusbar), kMenuTooltipContext);
    gtk_statusbar_push(GTK_STATUSBAR(window->statusbar), context, tooltip);
  }
  g_free(tooltip);
}

void menu_item_deselected(GtkWidget *, MorvekWindow *window) {
  if (window->statusbar == nullptr) return;
  // The same context string gives the same id as in menu_item_selected, so only tooltip messages
  // are popped. If the item had no tooltip and nothing was pushed, the pop finds nothing to
  // remove.
  const guint context = gtk_statusbar_get_context_id(GTK_STATUSBAR(window->statusbar), kMenuTooltipContext);
  gtk_statusbar_pop(GTK_STATUSBAR(window->statusbar), context);
}

// "_" doubled, so that the name shows as it is and makes no mnemonic.
std::string escape_mnemonics(const std::string &name) {
  // "my_docs" becomes "my__docs". This is for the label only; identities and bookmark_names keep
  // the plain name, which is what gets compared with the model.
  std::string out;
  for (char c : name) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

}  // namespace

void morvek_window_show_bookmark_save_error(gpointer parent, MorvekBookmarkChange change, const GError *error) {
  const gchar *message = nullptr;
  switch (change) {
    case MORVEK_BOOKMARK_CHANGE_ADD:
      message = _("The bookmark was added but could not be saved");
      break;
    case MORVEK_BOOKMARK_CHANGE_MOVE:
      message = _("The bookmark was moved but could not be saved");
      break;
    case MORVEK_BOOKMARK_CHANGE_REMOVE:
      message = _("The bookmark was removed but could not be saved");
      break;
    case MORVEK_BOOKMARK_CHANGE_RENAME:
      message = _("The bookmark was renamed but could not be saved");
      break;
  }
  // Stays null only for a value outside the four cases.
  MK_RETURN_IF_FAIL(message != NULL);
  morvek_dialogs_show_error(parent, error, "%s", message);
}

void _morvek_window_connect_bookmarks(MorvekWindow *window) {
  GObject *model = G_OBJECT(window->shortcuts_model);
  // All four handlers have the window as their data, which is what the disconnect function matches
  // on.
  g_signal_connect(model, "row-changed", G_CALLBACK(row_changed), window);
  g_signal_connect_swapped(model, "row-deleted", G_CALLBACK(rows_changed), window);
  g_signal_connect_swapped(model, "row-inserted", G_CALLBACK(rows_changed), window);
  g_signal_connect_swapped(model, "rows-reordered", G_CALLBACK(rows_changed), window);
}

void _morvek_window_disconnect_bookmarks(MorvekWindow *window) {
  // A pending idle holds a bare window pointer, so it must go along with the signal handlers.
  if (window->bookmark_rebuild_id) g_source_remove(window->bookmark_rebuild_id);
  window->bookmark_rebuild_id = 0;
  g_signal_handlers_disconnect_matched(window->shortcuts_model, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, window);
}

// Throws away the previous bookmark items, accelerators and actions, then makes them anew from the
// model in one pass. Identities are attached in a second pass, once the menu items can be asked
// for.
void _morvek_window_rebuild_bookmarks(MorvekWindow *window) {
  if (window->bookmark_rebuild_id) g_source_remove(window->bookmark_rebuild_id);
  window->bookmark_rebuild_id = 0;
  if (window->ui_manager == nullptr) return;  // the model may speak before the menus exist
  // An existing accelerator group means an earlier rebuild has run. The merge id is kept and used
  // again for the new items.
  if (window->bookmark_accel_group != nullptr) {
    gtk_ui_manager_remove_ui(window->ui_manager, window->bookmark_items_merge_id);
    gtk_window_remove_accel_group(GTK_WINDOW(window), window->bookmark_accel_group);
    g_object_unref(window->bookmark_accel_group);
    window->bookmark_accel_group = nullptr;
  }

  GList *actions = gtk_action_group_list_actions(window->action_group);
  // The list is a separate copy, so actions can be removed while walking it. They have to go
  // because the names "open-bookmark-N" are used again below.
  for (GList *lp = actions; lp; lp = lp->next)
    if (g_object_get_data(G_OBJECT(lp->data), kBookmarkFileKey) != nullptr)
      gtk_action_group_remove_action(window->action_group, GTK_ACTION(lp->data));
  g_list_free(actions);

  // Starts at 1 to count the first row without a file, which ends the leading section; each
  // leading row with a file adds one. With three such rows at 0 to 2 and the divider at 3, the
  // offset is 4, the index of bookmark number 1.
  window->bookmark_row_offset = 1;
  window->bookmark_accel_group = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window), window->bookmark_accel_group);
  window->bookmark_names->clear();

  GtkTreeModel *model = GTK_TREE_MODEL(window->shortcuts_model);
  GtkTreeIter iter;
  guint counter = 0;
  // Menu items exist only once the UI manager has built them; asking for each one as it is added
  // would rebuild the menus once per bookmark.
  std::vector<std::pair<std::string, BookmarkIdentity *>> identities;
  for (gboolean valid = gtk_tree_model_get_iter_first(model, &iter); valid;
       valid = gtk_tree_model_iter_next(model, &iter)) {
    const std::string name = row_name(model, &iter);
    window->bookmark_names->push_back(name);
    MorvekFile *file = row_file(model, &iter);
    // Counter 0 means the leading section is still being read. Its rows get no menu item here,
    // only an entry in bookmark_names.
    if (counter == 0) {
      if (file != nullptr)
        window->bookmark_row_offset += 1;
      else
        counter = 1;
      if (file) g_object_unref(file);
      continue;
    }
    // A later row without a file still uses up a number, which keeps n equal to row index - offset
    // + 1, as keypad_activated expects. With offset 4 and such a row at 6, row 7 becomes number 4
    // and there is no number 3.
    if (file == nullptr) {
      ++counter;
      continue;
    }

    const guint n = counter;
    gchar *action_name = g_strdup_printf("open-bookmark-%u", n);
    gchar *uri = morvek_vfs_path_dup_uri(morvek_file_get_path(file));
    gchar *tooltip = g_strdup_printf(_("Open the \"%s\" directory"), uri);
    GtkAction *action = gtk_action_new(action_name, escape_mnemonics(name).c_str(), tooltip, GTK_STOCK_DIRECTORY);
    g_object_set_data_full(G_OBJECT(action), kBookmarkFileKey, g_object_ref(file), g_object_unref);
    gchar *accel = nullptr;
    // Each block of ten ends on digit 0: 10 is Control+0, 13 is Alt+3, 30 is Control+Alt+0. From
    // 31 on, a bookmark has a menu item but no accelerator.
    const guint digit = n % 10;
    GdkModifierType mods = GdkModifierType(0);
    if (n <= 10) {
      accel = g_strdup_printf("<control>%u", digit);
      mods = GDK_CONTROL_MASK;
    } else if (n <= 20) {
      accel = g_strdup_printf("<alt>%u", digit);
      mods = GDK_MOD1_MASK;
    } else if (n <= 30) {
      accel = g_strdup_printf("<control><alt>%u", digit);
      mods = GdkModifierType(GDK_CONTROL_MASK | GDK_MOD1_MASK);
    } else {
      accel = g_strdup("");
    }
    g_signal_connect(action, "activate", G_CALLBACK(bookmark_activated), window);
    gtk_action_group_add_action_with_accel(window->action_group, action, accel);
    if (n <= 30) {
      // The action's own accelerator covers the main keyboard digit, so the keypad key is
      // connected separately. These closures go away with the group at the next rebuild.
      GClosure *closure = g_cclosure_new(G_CALLBACK(keypad_activated), window, nullptr);
      gtk_accel_group_connect(window->bookmark_accel_group, GDK_KEY_KP_0 + digit, mods, GtkAccelFlags(0), closure);
    }
    gtk_ui_manager_add_ui(window->ui_manager, window->bookmark_items_merge_id,
                          "/main-menu/go-menu/placeholder-bookmarks", action_name, action_name, GTK_UI_MANAGER_MENUITEM,
                          FALSE);
    // The path is the placeholder plus the item name given to add_ui above. The identity takes its
    // own file reference, as the action did, so the loop can drop the one from row_file.
    identities.emplace_back(std::string("/main-menu/go-menu/placeholder-bookmarks/") + action_name,
                            new BookmarkIdentity{name, MORVEK_FILE(g_object_ref(file)), window});
    g_free(accel);
    g_object_unref(action);
    g_free(tooltip);
    g_free(uri);
    g_free(action_name);
    g_object_unref(file);
    ++counter;
  }
  for (auto &[item_path, identity] : identities) {
    // The item takes over the identity and frees it when destroyed or when the key is replaced.
    // Without an item, it is freed here instead of leaking.
    if (GtkWidget *item = gtk_ui_manager_get_widget(window->ui_manager, item_path.c_str()))
      g_object_set_data_full(G_OBJECT(item), kBookmarkIdentityKey, identity, identity_free);
    else
      identity_free(identity);
  }
}

void _morvek_window_connect_proxy(GtkUIManager *, GtkAction *, GtkWidget *proxy, MorvekWindow *window) {
  // Other proxies, such as tool buttons, have no select and deselect signals to connect to.
  if (!GTK_IS_MENU_ITEM(proxy)) return;
  g_signal_connect(proxy, "select", G_CALLBACK(menu_item_selected), window);
  g_signal_connect(proxy, "deselect", G_CALLBACK(menu_item_deselected), window);
  g_signal_connect(proxy, "button-release-event", G_CALLBACK(menu_item_button_released), window);
}

void _morvek_window_disconnect_proxy(GtkUIManager *, GtkAction *, GtkWidget *proxy, MorvekWindow *window) {
  if (!GTK_IS_MENU_ITEM(proxy)) return;
  // Function and data must match what _morvek_window_connect_proxy used, so a handler added there
  // needs its counterpart here.
  g_signal_handlers_disconnect_by_func(proxy, reinterpret_cast<gpointer>(menu_item_selected), window);
  g_signal_handlers_disconnect_by_func(proxy, reinterpret_cast<gpointer>(menu_item_deselected), window);
  g_signal_handlers_disconnect_by_func(proxy, reinterpret_cast<gpointer>(menu_item_button_released), window);
}
