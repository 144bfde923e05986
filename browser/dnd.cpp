/*
 * Asks the user what a drop should do and carries the chosen action out. The question is a menu
 * that runs until it closes, built from the offered built-in actions and those of the extensions.
 * A drop on a folder goes through the self-copy check to the function the application registered,
 * while a drop on an executable file runs it with the dropped paths. Errors go to the registered
 * dialog or, without one, to the log.
 */
#include "browser/dnd.h"

#include <glib/gi18n-lib.h>

#include "browser/gtk-extensions.h"
#include "extensions/menu-provider.h"
#include "extensions/provider-factory.h"
#include "util/check.h"
#include "util/ref-ptr.h"

using morvek::GCharPtr;

namespace {

// Both are set by the application and are NULL until then, a case that the functions calling them
// test for.
MorvekDndTransferFunc transfer_func;
MorvekDndShowErrorFunc show_error_func;

// In menu order. The labels are marked with N_ and translated when the menu is built; a null icon,
// as for the link item, leaves the item without an image.
constexpr struct {
  GdkDragAction action;
  const char *label;
  const char *icon;
} kDropItems[] = {
    {GDK_ACTION_COPY, N_("_Copy here"), "stock_folder-copy"},
    {GDK_ACTION_MOVE, N_("_Move here"), "stock_folder-move"},
    {GDK_ACTION_LINK, N_("_Link here"), nullptr},
};

// Runs while the menu is up and writes the item's action into the result variable of
// morvek_dnd_ask, whose address was connected as user data.
void item_activated(GtkWidget *item, GdkDragAction *result) {
  *result = GdkDragAction(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "dnd-action")));
}

void append_separator(GtkWidget *menu) {
  GtkWidget *separator = gtk_separator_menu_item_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), separator);
  gtk_widget_show(separator);
}

// The drop actions of every menu provider, or NULL when a source has no file object yet: the
// providers look at the files, and making file objects here would stat every dropped path while
// the drag waits.
GList *collect_extension_actions(GtkWidget *widget, MorvekFile *folder, GList *path_list) {
  GtkWidget *toplevel = gtk_widget_get_toplevel(widget);
  // The providers are handed a GtkWindow as parent, so a widget that is not inside one gets no
  // extension actions.
  if (!gtk_widget_is_toplevel(toplevel) || !GTK_IS_WINDOW(toplevel)) return nullptr;

  GList *files = nullptr;
  for (GList *lp = path_list; lp != nullptr; lp = lp->next) {
    MorvekFile *file = morvek_file_cache_lookup(static_cast<MorvekVfsPath *>(lp->data));
    if (file == nullptr) {
      // One source without a file object gives up the whole list. The lookups took no references,
      // so freeing the cells is enough.
      g_list_free(files);
      return nullptr;
    }
    files = g_list_prepend(files, file);
  }
  files = g_list_reverse(files);

  GList *actions = nullptr;
  MorvekxProviderFactory *factory = morvekx_provider_factory_get_default();
  GList *providers = morvekx_provider_factory_list_providers(factory, MORVEKX_TYPE_MENU_PROVIDER);
  for (GList *lp = providers; lp != nullptr; lp = lp->next) {
    GList *more = morvekx_menu_provider_get_dnd_actions(MORVEKX_MENU_PROVIDER(lp->data), GTK_WINDOW(toplevel),
                                                        MORVEKX_FILE_INFO(folder), files);
    // The actions of each provider are appended to one list, whose references pass to the caller;
    // the reference on the provider from the listing is dropped here.
    actions = g_list_concat(actions, more);
    g_object_unref(lp->data);
  }
  g_list_free(providers);
  g_object_unref(factory);
  g_list_free(files);
  return actions;
}

}  // namespace

GdkDragAction morvek_dnd_ask(GtkWidget *widget, MorvekFile *folder, GList *path_list, guint time,
                             GdkDragAction actions) {
  MK_RETURN_VAL_IF_FAIL(GTK_IS_WIDGET(widget), GdkDragAction(0));
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(folder), GdkDragAction(0));

  // Stays 0 unless a built-in item is activated, so cancelling, closing the menu and choosing an
  // extension's action give the same return value.
  GdkDragAction result = GdkDragAction(0);
  GtkWidget *menu = gtk_menu_new();

  for (const auto &entry : kDropItems) {
    // With actions COPY | LINK, for example, the move item is skipped and two built-in items
    // appear.
    if ((actions & entry.action) == 0) continue;
    GtkWidget *item = gtk_image_menu_item_new_with_mnemonic(_(entry.label));
    g_object_set_data(G_OBJECT(item), "dnd-action", GUINT_TO_POINTER(entry.action));
    g_signal_connect(item, "activate", G_CALLBACK(item_activated), &result);
    if (entry.icon != nullptr)
      gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item),
                                    gtk_image_new_from_icon_name(entry.icon, GTK_ICON_SIZE_MENU));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  }
  append_separator(menu);

  // The proxies reference their actions, but the providers' references are dropped only after the
  // menu has gone, so that an action activated on the way out is still alive.
  GList *extension_actions = collect_extension_actions(widget, folder, path_list);
  for (GList *lp = extension_actions; lp != nullptr; lp = lp->next) {
    GtkWidget *item = gtk_action_create_menu_item(GTK_ACTION(lp->data));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  }
  if (extension_actions != nullptr) append_separator(menu);

  GtkWidget *cancel = gtk_image_menu_item_new_from_stock(GTK_STOCK_CANCEL, nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), cancel);
  gtk_widget_show(cancel);

  // Blocks until the menu has closed. The items point at result on this stack frame, so they must
  // not be activated after the return.
  morvek_gtk_menu_run(GTK_MENU(menu), gtk_widget_get_screen(widget), nullptr, nullptr, 3, time);

  g_list_free_full(extension_actions, g_object_unref);
  return result;
}

gboolean morvek_dnd_perform(GtkWidget *widget, MorvekFile *file, GList *path_list, GdkDragAction action,
                            GClosure *new_files_closure) {
  MK_RETURN_VAL_IF_FAIL(GTK_IS_WIDGET(widget), FALSE);
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), FALSE);

  if (morvek_file_is_directory(file)) {
    // A single action is needed here: GDK_ACTION_ASK or a mask of several falls to the default and
    // starts nothing.
    switch (action) {
      case GDK_ACTION_COPY:
      case GDK_ACTION_MOVE:
      case GDK_ACTION_LINK:
        return _morvek_dnd_transfer(widget, path_list, morvek_file_get_path(file), action, new_files_closure);
      default:
        return FALSE;
    }
  }

  if (morvek_file_is_executable(file)) {
    GError *error = nullptr;
    if (morvek_file_execute(file, gtk_widget_get_screen(widget), path_list, &error)) return TRUE;
    GCharPtr message(g_strdup_printf(_("Failed to execute file \"%s\""), morvek_file_get_display_name(file)));
    // A failed start is reported to the user here, so the caller gets FALSE and has no error left
    // to show.
    _morvek_dnd_show_error(widget, error, message.get());
    g_error_free(error);
  }
  return FALSE;
}

void _morvek_dnd_set_transfer_func(MorvekDndTransferFunc func) { transfer_func = func; }
void _morvek_dnd_set_show_error_func(MorvekDndShowErrorFunc func) { show_error_func = func; }

void _morvek_dnd_show_error(gpointer parent, const GError *error, const gchar *message) {
  if (show_error_func != nullptr)
    show_error_func(parent, error, message);
  else
    g_warning("%s%s%s", message, error != nullptr ? ": " : "", error != nullptr ? error->message : "");
}

gboolean _morvek_dnd_transfer(gpointer parent, GList *source_path_list, MorvekVfsPath *target_path,
                              GdkDragAction action, GClosure *new_files_closure) {
  MK_RETURN_VAL_IF_FAIL(target_path != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(action == GDK_ACTION_COPY || action == GDK_ACTION_MOVE || action == GDK_ACTION_LINK, FALSE);
  if (source_path_list == nullptr) return FALSE;

  // A folder copied or moved into itself never ends (or, moved, leaves its own subtree behind),
  // so the whole operation is refused before any job sees it.
  for (GList *lp = source_path_list; lp != nullptr; lp = lp->next) {
    auto *source = static_cast<MorvekVfsPath *>(lp->data);
    // With source /a/b the targets /a/b and /a/b/c are refused, while /a passes this test. One
    // such source refuses the whole list, including the sources that could have been transferred.
    if (morvek_vfs_path_equal(source, target_path) || morvek_vfs_path_is_ancestor(target_path, source)) {
      GCharPtr name(morvek_vfs_path_dup_display_name(source));
      GError *error =
          g_error_new(G_FILE_ERROR, G_FILE_ERROR_INVAL, _("Cannot put the folder \"%s\" into itself"), name.get());
      _morvek_dnd_show_error(parent, error, _("Failed to launch operation"));
      g_error_free(error);
      return FALSE;
    }
  }

  if (transfer_func == nullptr) {
    g_warning("No file operations can be started: the application has not registered its transfer function");
    return FALSE;
  }
  return transfer_func(parent, source_path_list, target_path, action, new_files_closure);
}
