// The standard view's actions, their sensitivity, the context menus and the delayed right-button
// popup.
#include <glib/gi18n.h>
#include <stdlib.h>

#include "browser/gtk-extensions.h"
#include "dialogs/create-dialog.h"
#include "dialogs/dialogs.h"
#include "dialogs/properties/properties-dialog.h"
#include "dialogs/renamer/dialog.h"
#include "extensions/menu-provider.h"
#include "vfs/mime-database.h"
#include "window/application.h"
#include "window/templates-action.h"
#include "window/views/standard-view-private.h"
#include "window/window-bookmarks.h"

using morvek::RefPtr;
using namespace morvek::views;

namespace {

// Names the actions that actions_init creates, and a few it does not: "empty-trash" and the three
// zoom actions have to come from another action group of the same UI manager. context_menu merges
// the items of the menu providers into the folder popup's placeholder-custom-actions.
const gchar ui_description[] =
    "<ui>"
    "<menubar name=\"main-menu\">"
    "<menu action=\"file-menu\">"
    "<placeholder name=\"placeholder-create-actions\">"
    "<menuitem action=\"create-folder\"/><menuitem action=\"create-document\"/>"
    "</placeholder>"
    "<placeholder name=\"placeholder-file-properties\"><menuitem action=\"properties\"/></placeholder>"
    "</menu>"
    "<menu action=\"edit-menu\">"
    "<placeholder name=\"placeholder-edit-clipboard-actions\">"
    "<menuitem action=\"cut\"/><menuitem action=\"copy\"/><menuitem action=\"paste\"/>"
    "<menuitem action=\"paste-links\"/><menuitem action=\"delete\"/>"
    "</placeholder>"
    "<placeholder name=\"placeholder-edit-select-actions\">"
    "<menuitem action=\"select-all-files\"/><menuitem action=\"invert-selection\"/>"
    "<menuitem action=\"select-by-pattern\"/>"
    "</placeholder>"
    "<placeholder name=\"placeholder-edit-alter-actions\">"
    "<menuitem action=\"duplicate\"/><menuitem action=\"make-link\"/><menuitem action=\"rename\"/>"
    "<menuitem action=\"restore\"/>"
    "</placeholder>"
    "</menu>"
    "</menubar>"
    "<popup action=\"file-context-menu\">"
    "<placeholder name=\"placeholder-clipboard-actions\">"
    "<menuitem action=\"cut\"/><menuitem action=\"copy\"/><menuitem action=\"paste-into-folder\"/>"
    "<menuitem action=\"delete\"/>"
    "</placeholder>"
    "<placeholder name=\"placeholder-edit-actions\"><menuitem action=\"rename\"/><menuitem action=\"restore\"/>"
    "</placeholder>"
    "<placeholder name=\"placeholder-file-actions\">"
    "<menuitem action=\"properties\"/><menuitem action=\"add-folder-bookmark\"/>"
    "</placeholder>"
    "</popup>"
    "<popup action=\"folder-context-menu\">"
    "<menuitem action=\"create-folder\"/><menuitem action=\"create-document\"/><menuitem action=\"empty-trash\"/>"
    "<separator/><menuitem action=\"paste\"/><separator/>"
    "<placeholder name=\"placeholder-custom-actions\"/><separator/>"
    "<placeholder name=\"placeholder-view-items-actions\"/><separator/>"
    "<menuitem action=\"zoom-in\"/><menuitem action=\"zoom-out\"/><menuitem action=\"zoom-reset\"/>"
    "<separator/><menuitem action=\"properties\"/>"
    "</popup>"
    "</ui>";

// gtk_widget_get_toplevel returns the topmost ancestor even if that is no window, for instance the
// view itself while it is in no container. The two checks turn that case into null, so callers
// have to expect null.
GtkWindow *toplevel_of(MorvekStandardView *view) {
  GtkWidget *toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return gtk_widget_is_toplevel(toplevel) && GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

// Hands the caller a reference, which the functions below drop with g_object_unref after the call.
MorvekApplication *application() { return morvek_application_get_default(); }

// The selected files as paths; a new list.
GList *selected_paths(MorvekStandardView *view) { return morvek_file_list_to_path_list(view->selected_files); }

// The path of name in the current folder, or NULL without one; a new reference.
MorvekVfsPath *child_path(MorvekStandardView *view, const gchar *name) {
  MorvekFile *directory = current_directory(view);
  return directory ? morvek_vfs_path_relative(morvek_file_get_path(directory), name) : nullptr;
}

// Runs an operation that creates one file, under the name the user gave, in the current folder.
// The list is a single node on the stack, so the operation must take what it needs from it before
// it returns. The closure is made after the path check, so the early return leaves nothing to
// release.
void run_with_closure(MorvekStandardView *view, const gchar *name,
                      void (*operation)(MorvekApplication *, gpointer, GList *, GClosure *)) {
  MorvekVfsPath *path = child_path(view, name);
  if (!path) return;
  GList list = {path, nullptr, nullptr};
  MorvekApplication *app = application();
  operation(app, view, &list, new_files_closure(view));
  g_object_unref(app);
  morvek_vfs_path_unref(path);
}

// The result belongs to the caller, and null means that there is no name to use. The mime type is
// turned into a MorvekVfsMimeInfo for the dialog alone, and that is released here together with
// the database.
gchar *ask_name(MorvekStandardView *view, const gchar *mime_type, const gchar *name, const gchar *title) {
  MorvekVfsMimeDatabase *db = morvek_vfs_mime_database_get_default();
  MorvekVfsMimeInfo *info = morvek_vfs_mime_database_get_info(db, mime_type);
  gchar *result = morvek_show_create_dialog(GTK_WIDGET(view), info, name, title);
  morvek_vfs_mime_info_unref(info);
  g_object_unref(db);
  return result;
}

void action_create_folder(GtkAction *, MorvekStandardView *view) {
  gchar *name = ask_name(view, "inode/directory", _("New Folder"), _("Create New Folder"));
  // The folder is looked up after the dialog has returned, and again in child_path, so the new
  // folder goes into the one the view shows by then. Without a current folder the name is just
  // freed.
  if (name && current_directory(view)) run_with_closure(view, name, morvek_application_mkdir);
  g_free(name);
}

void create_empty_file(GtkAction *, MorvekStandardView *view) {
  gchar *name = ask_name(view, "text/plain", _("New Empty File"), _("New Empty File..."));
  if (name && current_directory(view)) run_with_closure(view, name, morvek_application_creat);
  g_free(name);
}

void create_template(GtkAction *, const MorvekVfsInfo *info, MorvekStandardView *view) {
  gchar *title = g_strdup_printf(_("Create Document from template \"%s\""), info->display_name);
  MorvekVfsMimeDatabase *db = morvek_vfs_mime_database_get_default();
  gchar *name = morvek_show_create_dialog(GTK_WIDGET(view), info->mime_info, info->display_name, title);
  g_object_unref(db);
  g_free(title);
  MorvekVfsPath *target = name ? child_path(view, name) : nullptr;
  if (target) {
    // A template may be a link to a shared place: the new document is a file of its own, never a
    // second link through which editing it would change the template.
    MorvekVfsPath *template_path = info->path;
    // Owned here, unlike info->path, which belongs to the template entry; that is why the release
    // below looks at resolved and not at template_path.
    MorvekVfsPath *resolved = nullptr;
    if (info->flags & MORVEK_VFS_FILE_FLAGS_SYMLINK) {
      gchar *local = morvek_vfs_path_dup_string(info->path);
      // realpath follows a whole chain of links, so a link to a link gives the final file. Its
      // buffer comes from malloc and has to go back through free, while the string from
      // morvek_vfs_path_dup_string is released with g_free.
      char *real = local ? realpath(local, nullptr) : nullptr;
      if (real) resolved = morvek_vfs_path_new(real, nullptr);
      free(real);
      g_free(local);
      if (resolved) template_path = resolved;
    }
    // The copy gets a full target path, made from the name the user chose, and not just a folder
    // to copy into. Both nodes live on the stack for the length of the call.
    GList source = {template_path, nullptr, nullptr};
    GList dest = {target, nullptr, nullptr};
    MorvekApplication *app = application();
    morvek_application_copy_to(app, view, &source, &dest, new_files_closure(view));
    g_object_unref(app);
    if (resolved) morvek_vfs_path_unref(resolved);
    morvek_vfs_path_unref(target);
  }
  g_free(name);
}

void action_properties(GtkAction *, MorvekStandardView *view) {
  MorvekFile *file = nullptr;
  // A menu opened for the folder wins over the selection, which is why folder_menu is tested along
  // with the empty list. Two or more selected files leave file null and no dialog opens;
  // actions_update keeps the action insensitive in that case. The file is borrowed from the view.
  if (!view->selected_files || view->priv->folder_menu)
    file = current_directory(view);
  else if (!view->selected_files->next)
    file = MORVEK_FILE(view->selected_files->data);
  if (!file) return;
  GtkWidget *dialog = morvek_properties_dialog_new();
  g_object_set(dialog, "destroy-with-parent", TRUE, nullptr);
  morvek_properties_dialog_set_file(MORVEK_PROPERTIES_DIALOG(dialog), file);
  if (GtkWindow *toplevel = toplevel_of(view)) gtk_window_set_transient_for(GTK_WINDOW(dialog), toplevel);
  gtk_widget_show(dialog);
}

void action_add_folder_bookmark(GtkAction *, MorvekStandardView *view) {
  GtkTreeModel *model = GTK_TREE_MODEL(view->priv->shortcuts_model.get());
  // The last path is fetched anew for each folder because an insertion moves the last row down.
  // With four rows, the first folder goes in at index 3 and the second at index 4, so they keep
  // the order of the selection.
  for (GList *lp = view->selected_files; lp; lp = lp->next) {
    auto *file = MORVEK_FILE(lp->data);
    if (!morvek_file_is_directory(file)) continue;
    // The position of the last row, so that the new one goes before it.
    GtkTreePath *last = morvek_gtk_tree_model_get_last_path(model);
    GError *error = nullptr;
    const gboolean saved = morvek_shortcuts_model_add(view->priv->shortcuts_model.get(), last, file, &error);
    if (last) gtk_tree_path_free(last);
    if (!saved) {
      morvek_window_show_bookmark_save_error(view, MORVEK_BOOKMARK_CHANGE_ADD, error);
      g_error_free(error);
      return;
    }
  }
}

void action_cut(GtkAction *, MorvekStandardView *view) {
  if (view->clipboard) morvek_clipboard_manager_cut_files(view->clipboard, view->selected_files);
}

void action_copy(GtkAction *, MorvekStandardView *view) {
  if (view->clipboard) morvek_clipboard_manager_copy_files(view->clipboard, view->selected_files);
}

void paste(MorvekStandardView *view, bool link) {
  MorvekFile *directory = current_directory(view);
  if (!view->clipboard || !directory) return;
  morvek_clipboard_manager_paste_files(view->clipboard, morvek_file_get_path(directory), GTK_WIDGET(view),
                                       new_files_closure(view), link);
}

void action_paste(GtkAction *, MorvekStandardView *view) { paste(view, false); }
void action_paste_links(GtkAction *, MorvekStandardView *view) { paste(view, true); }

// No closure for new files is passed, unlike in paste, as the files land in the selected folder
// and not in the one shown. Just the first selected file is looked at; actions_update shows the
// action for a selection of one folder.
void action_paste_into_folder(GtkAction *, MorvekStandardView *view) {
  if (!view->clipboard || !view->selected_files) return;
  auto *file = MORVEK_FILE(view->selected_files->data);
  if (!morvek_file_is_directory(file)) return;
  morvek_clipboard_manager_paste_files(view->clipboard, morvek_file_get_path(file), GTK_WIDGET(view), nullptr, FALSE);
}

void action_delete(GtkAction *, MorvekStandardView *view) {
  if (!view->selected_files) return;
  MorvekApplication *app = application();
  morvek_application_unlink_files(app, view, view->selected_files);
  g_object_unref(app);
}

// Serves "duplicate" and "make-link": the target is the folder the view shows. The path list is
// made for this call and freed with its paths afterwards, so the operation has to copy or
// reference what it keeps.
void into_current(MorvekStandardView *view,
                  void (*operation)(MorvekApplication *, gpointer, GList *, MorvekVfsPath *, GClosure *)) {
  MorvekFile *directory = current_directory(view);
  if (!directory || !view->selected_files) return;
  GList *paths = selected_paths(view);
  MorvekApplication *app = application();
  operation(app, view, paths, morvek_file_get_path(directory), new_files_closure(view));
  g_object_unref(app);
  morvek_vfs_path_list_free(paths);
}

void action_duplicate(GtkAction *, MorvekStandardView *view) { into_current(view, morvek_application_copy_into); }
void action_make_link(GtkAction *, MorvekStandardView *view) { into_current(view, morvek_application_link_into); }

void action_rename(GtkAction *, MorvekStandardView *view) {
  if (!view->selected_files) return;
  if (!view->selected_files->next) {
    // Holds a reference of its own, because the selection list may change and let go of the file
    // while the dialog is open or while the renamed row is handled.
    RefPtr<MorvekFile> file(MORVEK_FILE(view->selected_files->data));
    if (morvek_dialogs_show_rename_file(toplevel_of(view), file.get())) {
      // The new name can move the row to another place in the sort order, so the view scrolls
      // after it. The selection still holds the same file, so its update is asked for by hand.
      morvek_view_scroll_to_file(MORVEK_VIEW(view), file.get(), TRUE, FALSE, 0.0f, 0.0f);
      morvek_standard_view_selection_changed(view);
    }
    return;
  }
  morvek_show_renamer_dialog(view, current_directory(view), view->selected_files, FALSE, TRUE);
}

void action_restore(GtkAction *, MorvekStandardView *view) {
  if (!view->selected_files) return;
  MorvekApplication *app = application();
  morvek_application_restore_files(app, view, view->selected_files, new_files_closure(view));
  g_object_unref(app);
}

void action_select_all_files(GtkAction *, MorvekStandardView *view) {
  gtk_widget_grab_focus(child_of(view));
  MORVEK_STANDARD_VIEW_GET_CLASS(view)->select_all(view);
}

void action_invert_selection(GtkAction *, MorvekStandardView *view) {
  auto *klass = MORVEK_STANDARD_VIEW_GET_CLASS(view);
  const gint n = gint(morvek_list_model_get_num_files(view->model));
  change_selection_at_once(view, [&] {
    // The files form a flat list, so an index alone makes a path. A row is tested and flipped
    // once, and no flip changes the answer for a later row: with four rows and row 1 selected,
    // rows 0, 2 and 3 are selected at the end.
    for (gint i = 0; i < n; ++i) {
      GtkTreePath *path = gtk_tree_path_new_from_indices(i, -1);
      if (klass->path_is_selected(view, path))
        klass->unselect_path(view, path);
      else
        klass->select_path(view, path);
      gtk_tree_path_free(path);
    }
  });
}

void action_select_by_pattern(GtkAction *, MorvekStandardView *view) {
  GtkWindow *toplevel = toplevel_of(view);
  GtkWidget *dialog = gtk_dialog_new_with_buttons(_("Select by Pattern"), toplevel,
                                                  GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT |
                                                                 GTK_DIALOG_NO_SEPARATOR),
                                                  GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, _("_Select"), GTK_RESPONSE_OK,
                                                  nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 290, -1);
  GtkWidget *hbox = gtk_hbox_new(FALSE, 10);
  gtk_container_set_border_width(GTK_CONTAINER(hbox), 6);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), hbox, TRUE, TRUE, 0);
  GtkWidget *label = gtk_label_new_with_mnemonic(_("_Pattern:"));
  gtk_box_pack_start(GTK_BOX(hbox), label, FALSE, FALSE, 0);
  GtkWidget *entry = gtk_entry_new();
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
  gtk_box_pack_start(GTK_BOX(hbox), entry, TRUE, TRUE, 0);
  gtk_widget_show_all(hbox);
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
    // The text belongs to the entry, so the dialog is destroyed after the pattern has been used.
    const gchar *pattern = gtk_entry_get_text(GTK_ENTRY(entry));
    GList *paths = morvek_list_model_get_paths_for_pattern(view->model, pattern);
    auto *klass = MORVEK_STANDARD_VIEW_GET_CLASS(view);
    change_selection_at_once(view, [&] {
      // The matches replace the earlier selection, so a pattern that fits no file leaves nothing
      // selected.
      klass->unselect_all(view);
      for (GList *lp = paths; lp; lp = lp->next) klass->select_path(view, static_cast<GtkTreePath *>(lp->data));
    });
    g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  }
  gtk_widget_destroy(dialog);
}

// Lets the handlers go into the table as GCallback. The cast drops the signature, so the compiler
// does not notice a handler that fails to take the action and the view, in that order.
template <typename F>
GCallback cb(F f) {
  return G_CALLBACK(f);
}

}  // namespace

namespace morvek::views {

void actions_init(MorvekStandardView *view) {
  MorvekStandardViewPrivate *priv = view->priv;
  view->action_group = gtk_action_group_new("MorvekStandardView");
  // Has to come before the entries are added: the group translates their labels and tooltips at
  // that moment, and N_ only marks them for translation.
  gtk_action_group_set_translation_domain(view->action_group, GETTEXT_PACKAGE);
  // A null accelerator beside a stock id takes the stock item's own shortcut, such as Ctrl+C for
  // "copy", while an empty string means none. The two context menu entries have no handler; they
  // are here because the popups refer to them by name.
  const GtkActionEntry entries[] = {
      {"file-context-menu", nullptr, N_("File Context Menu"), nullptr, nullptr, nullptr},
      {"folder-context-menu", nullptr, N_("Folder Context Menu"), nullptr, nullptr, nullptr},
      {"create-folder", nullptr, N_("Create _Folder..."), "<control><shift>N",
       N_("Create an empty folder within the current folder"), cb(action_create_folder)},
      {"properties", GTK_STOCK_PROPERTIES, N_("_Properties..."), "<alt>Return",
       N_("View the properties of the selected file"), cb(action_properties)},
      {"add-folder-bookmark", GTK_STOCK_ADD, N_("_Bookmark"), "", N_("Add selected folders to bookmarks"),
       cb(action_add_folder_bookmark)},
      {"cut", GTK_STOCK_CUT, N_("Cu_t"), nullptr, nullptr, cb(action_cut)},
      {"copy", GTK_STOCK_COPY, N_("_Copy"), nullptr, nullptr, cb(action_copy)},
      {"paste", GTK_STOCK_PASTE, N_("_Paste"), nullptr,
       N_("Move or copy files previously selected by a Cut or Copy command"), cb(action_paste)},
      {"paste-links", GTK_STOCK_PASTE, N_("Paste _links"), "<control>K",
       N_("Create symbolic links to files previously selected by a Cut or Copy command"), cb(action_paste_links)},
      {"delete", GTK_STOCK_DELETE, N_("_Delete"), nullptr, nullptr, cb(action_delete)},
      // No accelerator: with the stock one, Ctrl+V would paste into the selected folder whenever
      // "paste" is insensitive, without the user seeing where the files went.
      {"paste-into-folder", GTK_STOCK_PASTE, N_("Paste Into Folder"), "",
       N_("Move or copy files previously selected by a Cut or Copy command into the selected folder"),
       cb(action_paste_into_folder)},
      {"select-all-files", nullptr, N_("Select _all Files"), nullptr, N_("Select all files in this window"),
       cb(action_select_all_files)},
      {"invert-selection", nullptr, N_("Invert _selection"), nullptr,
       N_("Invert selected and unselected files in this window"), cb(action_invert_selection)},
      {"select-by-pattern", nullptr, N_("Select _by Pattern..."), "<control>S",
       N_("Select all files that match a certain pattern"), cb(action_select_by_pattern)},
      {"duplicate", nullptr, N_("Du_plicate"), nullptr, nullptr, cb(action_duplicate)},
      {"make-link", nullptr, N_("Ma_ke Link"), nullptr, nullptr, cb(action_make_link)},
      {"rename", nullptr, N_("_Rename..."), "F2", nullptr, cb(action_rename)},
      {"restore", nullptr, N_("_Restore"), nullptr, nullptr, cb(action_restore)},
  };
  gtk_action_group_add_actions(view->action_group, entries, G_N_ELEMENTS(entries), view);

  // This action is not built from the table, so its label is translated here with _ and its two
  // signals are connected by hand.
  GtkAction *templates = morvek_templates_action_new("create-document", _("Create _Document"));
  g_signal_connect(templates, "create-empty-file", G_CALLBACK(create_empty_file), view);
  g_signal_connect(templates, "create-template", G_CALLBACK(create_template), view);
  gtk_action_group_add_action_with_accel(view->action_group, templates, "");
  g_object_unref(templates);

  // The pointers are borrowed: they hold as long as view->action_group keeps the actions, and
  // actions_update uses them without a lookup by name.
  auto get = [view](const char *name) { return gtk_action_group_get_action(view->action_group, name); };
  priv->action_create_folder = get("create-folder");
  priv->action_create_document = get("create-document");
  priv->action_properties = get("properties");
  priv->action_cut = get("cut");
  priv->action_copy = get("copy");
  priv->action_paste = get("paste");
  priv->action_paste_links = get("paste-links");
  priv->action_delete = get("delete");
  priv->action_paste_into_folder = get("paste-into-folder");
  priv->action_select_all_files = get("select-all-files");
  priv->action_select_by_pattern = get("select-by-pattern");
  priv->action_duplicate = get("duplicate");
  priv->action_make_link = get("make-link");
  priv->action_rename = get("rename");
  priv->action_restore = get("restore");
  priv->action_add_folder_bookmark = get("add-folder-bookmark");
  gtk_action_set_visible(priv->action_restore, FALSE);
}

void actions_update(MorvekStandardView *view) {
  MorvekStandardViewPrivate *priv = view->priv;
  MorvekFile *directory = current_directory(view);
  // While the folder's menu is open the selection counts as empty, so the actions describe the
  // folder even though files are selected. The same test gives the loop below a null list.
  const guint n = priv->folder_menu ? 0 : g_list_length(view->selected_files);
  // Starting from n > 0 keeps an empty selection from passing as all trashed or all folders, which
  // would enable "restore" and the bookmark action for nothing.
  bool all_trashed = n > 0, all_folders = n > 0;
  for (GList *lp = priv->folder_menu ? nullptr : view->selected_files; lp; lp = lp->next) {
    auto *file = MORVEK_FILE(lp->data);
    all_trashed = all_trashed && file_is_trashed(file);
    all_folders = all_folders && morvek_file_is_directory(file);
  }
  const bool in_trash = directory && file_is_trashed(directory);
  const bool writable = file_is_writable(directory);
  const bool can_paste = view->clipboard && morvek_clipboard_manager_get_can_paste(view->clipboard);

  gtk_action_set_sensitive(priv->action_create_folder, directory && !in_trash && writable);
  gtk_action_set_sensitive(priv->action_create_document, directory && !in_trash && writable);
  gtk_action_set_sensitive(priv->action_properties, n == 1 || (n == 0 && directory));

  // Cutting ends in removing the files from this folder, so the folder has to be writable; copying
  // below needs just a selection.
  gtk_action_set_sensitive(priv->action_cut, n > 0 && writable);
  // The text goes in as an argument of "%s", so a percent sign in a translation is not read as a
  // format. With n at 0 ngettext gives the plural in English.
  morvek_gtk_action_set_tooltip(priv->action_cut, "%s",
                                ngettext("Prepare the selected file to be moved with a Paste command",
                                         "Prepare the selected files to be moved with a Paste command", n));
  gtk_action_set_sensitive(priv->action_copy, n > 0);
  morvek_gtk_action_set_tooltip(priv->action_copy, "%s",
                                ngettext("Prepare the selected file to be copied with a Paste command",
                                         "Prepare the selected files to be copied with a Paste command", n));
  gtk_action_set_sensitive(priv->action_paste, writable && can_paste);
  gtk_action_set_sensitive(priv->action_paste_links, writable && can_paste);
  gtk_action_set_sensitive(priv->action_delete, n > 0 && writable);
  morvek_gtk_action_set_tooltip(priv->action_delete, "%s",
                                ngettext("Delete the selected file", "Delete the selected files", n));

  gtk_action_set_sensitive(priv->action_paste_into_folder, can_paste);
  auto *only = n == 1 ? MORVEK_FILE(view->selected_files->data) : nullptr;
  // Visibility depends on the selection and sensitivity on the clipboard: one selected writable
  // folder shows the item, greyed until there is something to paste.
  gtk_action_set_visible(priv->action_paste_into_folder,
                         only && morvek_file_is_directory(only) && file_is_writable(only));

  const bool alterable = n > 0 && !all_trashed && writable;
  gtk_action_set_sensitive(priv->action_duplicate, alterable);
  morvek_gtk_action_set_tooltip(priv->action_duplicate, "%s",
                                ngettext("Duplicate the selected file", "Duplicate each selected file", n));
  gtk_action_set_sensitive(priv->action_make_link, alterable);
  g_object_set(priv->action_make_link, "label", ngettext("Ma_ke Link", "Ma_ke Links", n), nullptr);
  morvek_gtk_action_set_tooltip(priv->action_make_link, "%s",
                                ngettext("Create a symbolic link for the selected file",
                                         "Create a symbolic link for each selected file", n));
  gtk_action_set_sensitive(priv->action_rename, alterable);
  morvek_gtk_action_set_tooltip(priv->action_rename, "%s",
                                ngettext("Rename the selected file", "Rename the selected files", n));
  gtk_action_set_sensitive(priv->action_add_folder_bookmark, all_folders);
  morvek_gtk_action_set_tooltip(priv->action_add_folder_bookmark, "%s",
                                ngettext("Bookmark the selected folder", "Bookmark the selected folders", n));
  gtk_action_set_sensitive(priv->action_restore, all_trashed);
  morvek_gtk_action_set_tooltip(priv->action_restore, "%s",
                                ngettext("Restore the selected file", "Restore the selected files", n));
}

void remove_custom_actions(MorvekStandardView *view) {
  MorvekStandardViewPrivate *priv = view->priv;
  if (!view->ui_manager) return;
  // The items go before the group that holds their actions. ensure_update carries out the removal
  // at once instead of in an idle, so no menu item is left looking for an action that is gone.
  // Both parts are reset, so calling again does nothing.
  if (priv->custom_merge_id) {
    gtk_ui_manager_remove_ui(view->ui_manager, priv->custom_merge_id);
    gtk_ui_manager_ensure_update(view->ui_manager);
    priv->custom_merge_id = 0;
  }
  if (priv->custom_actions) {
    gtk_ui_manager_remove_action_group(view->ui_manager, priv->custom_actions.get());
    priv->custom_actions.reset();
  }
}

void set_ui_manager(MorvekStandardView *view, GtkUIManager *ui_manager) {
  auto *klass = MORVEK_STANDARD_VIEW_GET_CLASS(view);
  if (view->ui_manager) {
    // Needs view->ui_manager, so it comes before the pointer is cleared. The subclass, too, takes
    // its menus out while the view still holds the manager.
    remove_custom_actions(view);
    gtk_ui_manager_remove_action_group(view->ui_manager, view->action_group);
    klass->disconnect_ui_manager(view, view->ui_manager);
    gtk_ui_manager_remove_ui(view->ui_manager, view->ui_merge_id);
    view->ui_merge_id = 0;
    g_clear_object(&view->ui_manager);
  }
  if (ui_manager) {
    view->ui_manager = GTK_UI_MANAGER(g_object_ref(ui_manager));
    // The group goes in before the XML, so that the names in it resolve to actions.
    // connect_ui_manager follows last, so that a subclass merges into menus that are already
    // described.
    gtk_ui_manager_insert_action_group(ui_manager, view->action_group, -1);
    GError *error = nullptr;
    view->ui_merge_id = gtk_ui_manager_add_ui_from_string(ui_manager, ui_description, -1, &error);
    if (!view->ui_merge_id) g_error("Failed to merge MorvekStandardView menus: %s", error->message);
    klass->connect_ui_manager(view, ui_manager);
  }
  g_object_notify(G_OBJECT(view), "ui-manager");
}

}  // namespace morvek::views

// Context menus.

namespace {

void context_menu(MorvekStandardView *view, guint button, guint32 time, bool folder_only) {
  MorvekStandardViewPrivate *priv = view->priv;
  const bool have_selection = view->selected_files != nullptr;
  bool folder_mode;
  // folder_only asks for the folder's menu although files may be selected. In that case the
  // actions have to be recomputed with folder_menu set; without a selection they already describe
  // the folder. actions_update is called once more at the end to bring back the state for the
  // selection.
  if (folder_only) {
    folder_mode = true;
    if (have_selection) {
      priv->folder_menu = true;
      actions_update(view);
    }
  } else {
    folder_mode = !have_selection;
    if (folder_mode) priv->folder_menu = true;
  }

  if (view->ui_manager) {
    GtkWindow *window = toplevel_of(view);
    GList *actions = nullptr;
    GList *providers =
        morvekx_provider_factory_list_providers(priv->provider_factory.get(), MORVEKX_TYPE_MENU_PROVIDER);
    MorvekFile *directory = current_directory(view);
    for (GList *lp = providers; lp; lp = lp->next) {
      auto *provider = MORVEKX_MENU_PROVIDER(lp->data);
      GList *more = nullptr;
      if (folder_mode) {
        if (directory) more = morvekx_menu_provider_get_folder_actions(provider, window, MORVEKX_FILE_INFO(directory));
      } else {
        more = morvekx_menu_provider_get_file_actions(provider, window, view->selected_files);
      }
      actions = g_list_concat(actions, more);
      g_object_unref(provider);
    }
    g_list_free(providers);

    // Takes out the items of the menu shown before, even if there are none to put in their place
    // now.
    remove_custom_actions(view);
    if (actions) {
      priv->custom_actions = RefPtr<GtkActionGroup>::adopt(gtk_action_group_new("morvek-standard-view-custom-actions"));
      gtk_ui_manager_insert_action_group(view->ui_manager, priv->custom_actions.get(), -1);
      priv->custom_merge_id = gtk_ui_manager_new_merge_id(view->ui_manager);
      const gchar *where = folder_mode ? "/folder-context-menu/placeholder-custom-actions"
                                       : "/file-context-menu/placeholder-custom-actions";
      for (GList *lp = actions; lp; lp = lp->next) {
        auto *action = GTK_ACTION(lp->data);
        gtk_action_group_add_action(priv->custom_actions.get(), action);
        const gchar *name = gtk_action_get_name(action);
        gtk_ui_manager_add_ui(view->ui_manager, priv->custom_merge_id, where, name, name, GTK_UI_MANAGER_MENUITEM,
                              FALSE);
        g_object_unref(action);
      }
      g_list_free(actions);
      // Merging otherwise waits for an idle; the menu fetched next has to hold the new items.
      gtk_ui_manager_ensure_update(view->ui_manager);
    }

    GtkWidget *menu =
        gtk_ui_manager_get_widget(view->ui_manager, folder_mode ? "/folder-context-menu" : "/file-context-menu");
    if (menu) {
      g_object_ref(view);
      // The run releases one reference of the menu; the UI manager keeps its own.
      morvek_gtk_menu_run(GTK_MENU(g_object_ref(menu)), GTK_WIDGET(view), nullptr, nullptr, button, time);
      g_object_unref(view);
    }
  }
  if (priv->folder_menu) {
    priv->folder_menu = false;
    if (have_selection) actions_update(view);
  }
}

}  // namespace

void morvek_standard_view_context_menu(MorvekStandardView *view, guint button, guint32 time) {
  g_return_if_fail(MORVEK_IS_STANDARD_VIEW(view));
  context_menu(view, button, time, false);
}

void morvek_standard_view_popup_folder_menu(MorvekStandardView *view) {
  g_return_if_fail(MORVEK_IS_STANDARD_VIEW(view));
  context_menu(view, 0, gtk_get_current_event_time(), true);
}

// The delayed popup.

namespace {

// The button came up before the delay ran out and without a drag, so the menu opens now. It is
// given button 0, because the button is no longer down.
gboolean popup_release(GtkWidget *, GdkEventButton *event, MorvekStandardView *view) {
  const guint32 time = event->time;
  cancel_popup(view);
  morvek_standard_view_context_menu(view, 0, time);
  return TRUE;
}

gboolean popup_motion(GtkWidget *child, GdkEventMotion *event, MorvekStandardView *view) {
  MorvekStandardViewPrivate *priv = view->priv;
  // Small movements are let through. With a threshold of 8, a press at (100, 100) followed by a
  // pointer at (105, 100) does nothing, and at (109, 100) the drag starts.
  if (!gtk_drag_check_threshold(child, priv->popup_x, priv->popup_y, gint(event->x), gint(event->y))) return FALSE;
  // The popup is cancelled before the drag starts, so that neither the timer nor the release at
  // the end of the drag opens a menu over it.
  cancel_popup(view);
  static const GtkTargetEntry targets[] = {{const_cast<gchar *>("text/uri-list"), 0, 0}};
  GtkTargetList *list = gtk_target_list_new(targets, G_N_ELEMENTS(targets));
  // The 3 is the mouse button that started this drag. GDK_ACTION_ASK allows the target to ask the
  // user what to do.
  gtk_drag_begin(child, list,
                 GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK | GDK_ACTION_ASK), 3,
                 reinterpret_cast<GdkEvent *>(event));
  gtk_target_list_unref(list);
  return TRUE;
}

gboolean popup_timer(gpointer data) {
  auto *view = MORVEK_STANDARD_VIEW(data);
  // Cleared first, so that cancel_popup does not remove the very source that is running; returning
  // FALSE ends it. The button is still held, hence the 3 passed to the menu.
  view->priv->popup_timer_id = 0;
  cancel_popup(view);
  morvek_standard_view_context_menu(view, 3, gtk_get_current_event_time());
  return FALSE;
}

}  // namespace

namespace morvek::views {

void cancel_popup(MorvekStandardView *view) {
  MorvekStandardViewPrivate *priv = view->priv;
  // Works with nothing pending, too: an id of 0 is skipped. The handler ids are cleared even
  // without a child, as the handlers went with it.
  if (priv->popup_timer_id) g_source_remove(std::exchange(priv->popup_timer_id, 0));
  GtkWidget *child = child_of(view);
  if (priv->popup_release_id && child) g_signal_handler_disconnect(child, priv->popup_release_id);
  if (priv->popup_motion_id && child) g_signal_handler_disconnect(child, priv->popup_motion_id);
  priv->popup_release_id = priv->popup_motion_id = 0;
}

}  // namespace morvek::views

void morvek_standard_view_queue_popup(MorvekStandardView *view, GdkEventButton *event) {
  g_return_if_fail(MORVEK_IS_STANDARD_VIEW(view));
  MorvekStandardViewPrivate *priv = view->priv;
  // The timer id doubles as the sign that a popup is pending, so a further press neither moves the
  // start point nor connects the handlers twice.
  if (priv->popup_timer_id) return;
  priv->popup_x = gint(event->x);
  priv->popup_y = gint(event->y);
  // With "mouseup-menu" set the delay stays at G_MAXINT milliseconds, nearly 25 days, so in
  // practice the menu opens on release. A timer is still started, because its id marks the popup
  // as pending.
  gint delay = G_MAXINT;
  gboolean mouseup = FALSE;
  g_object_get(view->preferences, "mouseup-menu", &mouseup, nullptr);
  if (!mouseup) g_object_get(gtk_widget_get_settings(GTK_WIDGET(view)), "gtk-menu-popup-delay", &delay, nullptr);
  priv->popup_timer_id = g_timeout_add_full(300, guint(delay), popup_timer, view, nullptr);
  GtkWidget *child = child_of(view);
  // Connected for this one press; the release, the drag and the timer each go through
  // cancel_popup, which takes both handlers off again.
  priv->popup_release_id = g_signal_connect(child, "button-release-event", G_CALLBACK(popup_release), view);
  priv->popup_motion_id = g_signal_connect(child, "motion-notify-event", G_CALLBACK(popup_motion), view);
}
