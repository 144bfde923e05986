/*
 * Builds and runs the bulk rename window: a list of files with their proposed names, a notebook
 * holding one renamer widget per page, and a progress row for the run. The renamer model is the
 * shared centre: files enter it from the chooser, from drops or from the caller, and the shown
 * notebook page and the mode combo decide how it works out new names. Much of the wiring is done
 * by property bindings set up in init, so visibility, sensitivity and the launcher's selection
 * follow property notifications rather than direct calls. Accepting the dialog saves the settings,
 * collects file and name pairs from the model and hands them to the progress widget, which runs a
 * nested main loop. The dialog can therefore be destroyed halfway through its own methods, and
 * code that runs after a nested loop must hold a reference and check what is left.
 */
#include "dialogs/renamer/dialog.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "browser/component.h"
#include "browser/enum-types.h"
#include "browser/gtk-extensions.h"
#include "browser/icon-factory.h"
#include "browser/icon-renderer.h"
#include "browser/launcher.h"
#include "browser/preferences.h"
#include "browser/startup.h"
#include "browser/util.h"
#include "dialogs/dialogs.h"
#include "dialogs/hooks.h"
#include "dialogs/properties/properties-dialog.h"
#include "dialogs/renamer/model.h"
#include "dialogs/renamer/pair.h"
#include "dialogs/renamer/progress.h"
#include "extensions/provider-factory.h"
#include "extensions/renamer-provider.h"
#include "extensions/renamer.h"
#include "util/check.h"
#include "util/gobject.h"
#include "util/rc.h"
#include "util/ref-ptr.h"
#include "vfs/mime-handler.h"
#include "vfs/path.h"
#include "widgets/binding.h"

// The public instance carries no state of its own; everything lives in RenamerDialogPrivate and is
// reached through priv_of().
struct _MorvekRenamerDialog {
  MorvekAbstractDialog __parent__;
};

namespace {

using morvek::GCharPtr;

// Shared by init, which reads it, and save_settings(), which writes it. The "Configuration" group
// names the last mode and the last renamer, and each saved renamer has a further group under its
// GType name.
constexpr const char kSettingsFile[] = "Morvek/renamerrc";

// GObject reserves property id 0, so PROP_0 takes that value and the real ids start at 1.
enum { PROP_0, PROP_CURRENT_DIRECTORY, PROP_SELECTED_FILES, PROP_STANDALONE };

// These are the info values that GTK passes to tree_drag_data_received() for the targets below,
// which is how that handler tells a URI list from rows.
enum { TARGET_TREE_ROW = 0, TARGET_URI_LIST = 1 };

// Rows are accepted from this same tree view and nowhere else, because a row drop is carried out
// as a reorder of the model. URI lists may come from any widget or program.
const GtkTargetEntry kDropTargets[] = {
    {const_cast<gchar *>("GTK_TREE_MODEL_ROW"), GTK_TARGET_SAME_WIDGET, TARGET_TREE_ROW},
    {const_cast<gchar *>("text/uri-list"), 0, TARGET_URI_LIST},
};
// Rows dragged out of the list can be dropped back on it but not elsewhere, which matches the move
// action the source is registered with.
const GtkTargetEntry kDragTargets[] = {
    {const_cast<gchar *>("GTK_TREE_MODEL_ROW"), GTK_TARGET_SAME_WIDGET, TARGET_TREE_ROW},
};

// Ownership is mixed. The icon factory is held from realize to unrealize, the current directory
// until dispose, and the launcher, action group, UI manager, model and selection until the
// destructor. The widget pointers are borrowed from the container tree, so they must not be
// unreferenced here.
struct RenamerDialogPrivate {
  MorvekIconFactory *icon_factory = nullptr;
  MorvekRenamerModel *model = nullptr;
  MorvekLauncher *launcher = nullptr;
  GtkActionGroup *action_group = nullptr;
  GtkUIManager *ui_manager = nullptr;

  GtkWidget *cancel_button = nullptr;
  GtkWidget *close_button = nullptr;
  GtkWidget *tree_view = nullptr;
  GtkWidget *scrolled = nullptr;
  // Reset to null by progress_destroyed() when the widget goes, so a non-null value means that the
  // progress widget still exists. run_renames() and the response handler rely on this.
  GtkWidget *progress = nullptr;
  // Set when at least one renamer was found; otherwise it stays null and the frame shows an error
  // message instead.
  GtkWidget *notebook = nullptr;

  MorvekFile *current_directory = nullptr;
  // Owns both the list and a reference to each file in it, in list order. It is replaced as a
  // whole on every selection change.
  GList *selected_files = nullptr;
  gboolean standalone = FALSE;

  // Where a URI drop goes: the model index, -1 for the end.
  gint drop_index = -1;

  // Releases what neither unrealize nor dispose has given back. The launcher goes before the UI
  // manager it was given, and the selected files drop their references together with the list.
  ~RenamerDialogPrivate() {
    if (launcher) g_object_unref(launcher);
    if (action_group) g_object_unref(action_group);
    if (ui_manager) g_object_unref(ui_manager);
    if (model) g_object_unref(model);
    g_list_free_full(selected_files, g_object_unref);
  }
};

void morvek_renamer_dialog_dispose(GObject *object);
void morvek_renamer_dialog_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec);
void morvek_renamer_dialog_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec);
void morvek_renamer_dialog_realize(GtkWidget *widget);
void morvek_renamer_dialog_unrealize(GtkWidget *widget);
void morvek_renamer_dialog_response(GtkDialog *dialog, gint response);

}  // namespace

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekRenamerDialog, morvek_renamer_dialog, MORVEK_TYPE_ABSTRACT_DIALOG,
                                    RenamerDialogPrivate)

namespace {

RenamerDialogPrivate *priv_of(gpointer dialog) { return morvek_renamer_dialog_get_instance_private(dialog); }

void action_add_files(GtkAction *, MorvekRenamerDialog *dialog);
void action_remove_files(GtkAction *, MorvekRenamerDialog *dialog);
void action_clear(GtkAction *, MorvekRenamerDialog *dialog);
void action_about(GtkAction *, MorvekRenamerDialog *dialog);
void action_properties(GtkAction *, MorvekRenamerDialog *dialog);

// N_() merely marks the strings; they are translated when the entries are added to the group.
// "remove-files" has no label or tooltip here because selection_changed() sets both according to
// the number of selected rows.
const GtkActionEntry kActionEntries[] = {
    {"file-menu", nullptr, N_("_File"), nullptr, nullptr, nullptr},
    {"sendto-menu", nullptr, N_("_Send To"), nullptr, nullptr, nullptr},
    {"file-context-menu", nullptr, N_("File Context Menu"), nullptr, nullptr, nullptr},
    {"add-files", GTK_STOCK_ADD, N_("_Add Files..."), nullptr,
     N_("Include additional files in the list of files to be renamed"), G_CALLBACK(action_add_files)},
    {"remove-files", GTK_STOCK_REMOVE, nullptr, nullptr, nullptr, G_CALLBACK(action_remove_files)},
    {"clear", GTK_STOCK_CLEAR, N_("Clear"), nullptr, N_("Clear the file list below"), G_CALLBACK(action_clear)},
    {"about", GTK_STOCK_ABOUT, N_("_About"), nullptr, N_("Display information about Morvek Bulk Rename"),
     G_CALLBACK(action_about)},
    {"properties", GTK_STOCK_PROPERTIES, N_("_Properties..."), "<alt>Return",
     N_("View the properties of the selected file"), G_CALLBACK(action_properties)},
};

// The paths are used as keys elsewhere: init fetches "/toolbar", and popup_menu() fetches
// "/file-context-menu" and fills its "placeholder-renamer-actions". A renamed element here must be
// renamed there too. The action names must match those in the UI manager's action groups.
constexpr const char kUi[] =
    "<ui>"
    "<toolbar name=\"toolbar\">"
    "<toolitem action=\"add-files\"/><toolitem action=\"remove-files\"/><separator/>"
    "<toolitem action=\"clear\"/><separator name=\"expander\" expand=\"true\"/><toolitem action=\"about\"/>"
    "</toolbar>"
    "<menubar name=\"main-menu\"><menu action=\"file-menu\"><placeholder name=\"placeholder-launcher\"/>"
    "<separator/><menu action=\"sendto-menu\"><placeholder name=\"placeholder-sendto-actions\"/></menu>"
    "</menu></menubar>"
    "<popup name=\"file-context-menu\" action=\"file-context-menu\"><placeholder name=\"placeholder-launcher\"/>"
    "<separator/><menu action=\"sendto-menu\"><placeholder name=\"placeholder-sendto-actions\"/></menu>"
    "<separator/><placeholder name=\"placeholder-renamer-actions\"/><separator/>"
    "<menuitem action=\"add-files\"/><menuitem action=\"remove-files\"/><separator/>"
    "<menuitem action=\"properties\"/>"
    "</popup>"
    "</ui>";

// ---- selection ----

void selection_changed(GtkTreeSelection *selection, gpointer user_data) {
  // Rebuilds selected_files from the tree selection, adapts the two actions that depend on the
  // selection, and announces the change. Init also calls it once by hand to set the state for an
  // empty selection.
  MorvekRenamerDialog *dialog = MORVEK_RENAMER_DIALOG(user_data);
  RenamerDialogPrivate *priv = priv_of(dialog);

  GList *files = nullptr;
  GtkTreeModel *model = nullptr;
  GList *rows = gtk_tree_selection_get_selected_rows(selection, &model);
  for (GList *lp = rows; lp; lp = lp->next) {
    GtkTreeIter iter;
    if (!gtk_tree_model_get_iter(model, &iter, static_cast<GtkTreePath *>(lp->data))) continue;
    MorvekFile *file = nullptr;
    // gtk_tree_model_get() returns a new reference for an object column, and the list takes that
    // reference over, so there is no unref here.
    gtk_tree_model_get(model, &iter, MORVEK_RENAMER_MODEL_COLUMN_FILE, &file, -1);
    if (file) files = g_list_prepend(files, file);
  }
  g_list_free_full(rows, (GDestroyNotify)gtk_tree_path_free);
  // Prepending and reversing once keeps the order of the rows without walking the list for each
  // file.
  files = g_list_reverse(files);
  // The new list is stored before the old one is released, so the private data does not point at
  // freed files while the old references are dropped.
  g_list_free_full(std::exchange(priv->selected_files, files), g_object_unref);

  const guint n = g_list_length(files);
  GtkAction *remove = gtk_action_group_get_action(priv->action_group, "remove-files");
  // The plural form follows n, and zero counts as plural in English: with nothing selected the
  // insensitive action reads "Remove Files", with one row "Remove File".
  g_object_set(remove, "label", ngettext("Remove File", "Remove Files", n), "tooltip",
               ngettext("Remove the selected file from the list of files to be renamed",
                        "Remove the selected files from the list of files to be renamed", n),
               nullptr);
  gtk_action_set_sensitive(remove, n > 0);
  // Properties are shown for exactly one file; action_properties() repeats the same condition.
  gtk_action_set_sensitive(gtk_action_group_get_action(priv->action_group, "properties"), n == 1);
  // The launcher's "selected-files" is bound to this property, so the notification is what passes
  // the new selection on to it. It must come after the list is in place.
  g_object_notify(G_OBJECT(dialog), "selected-files");
}

// ---- actions ----

gboolean filter_mime_prefix(const GtkFileFilterInfo *info, gpointer prefix) {
  // The MIME type may be null when the chooser cannot tell it, and such a file does not match. The
  // prefix includes the slash: "audio/" accepts "audio/ogg" and rejects "application/ogg".
  return info->mime_type != nullptr && g_str_has_prefix(info->mime_type, static_cast<const gchar *>(prefix));
}

// Lets the user pick more files and appends them to the model. The chooser runs a nested main
// loop, so the dialog itself may be gone when it returns.
void action_add_files(GtkAction *, MorvekRenamerDialog *dialog) {
  RenamerDialogPrivate *priv = priv_of(dialog);
  GtkWidget *chooser =
      gtk_file_chooser_dialog_new(_("Select files to rename"), GTK_WINDOW(dialog), GTK_FILE_CHOOSER_ACTION_OPEN,
                                  GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_OPEN, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);

  // The chooser takes over each filter as it is added, so the same variable can be reused for the
  // next one without an unref.
  GtkFileFilter *filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, _("All Files"));
  gtk_file_filter_add_pattern(filter, "*");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), filter);

  filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, _("Audio Files"));
  gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_MIME_TYPE, filter_mime_prefix, (gpointer) "audio/", nullptr);
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);

  filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, _("Image Files"));
  // The image filter is built from the formats gdk-pixbuf can load rather than from an "image/"
  // prefix. The list is the caller's to free, but the format objects in it belong to gdk-pixbuf,
  // so they are left alone.
  GSList *formats = gdk_pixbuf_get_formats();
  for (GSList *lp = formats; lp; lp = lp->next) {
    gchar **types = gdk_pixbuf_format_get_mime_types(static_cast<GdkPixbufFormat *>(lp->data));
    for (gchar **t = types; t && *t; ++t) gtk_file_filter_add_mime_type(filter, *t);
    g_strfreev(types);
  }
  g_slist_free(formats);
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);

  filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, _("Video Files"));
  gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_MIME_TYPE, filter_mime_prefix, (gpointer) "video/", nullptr);
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);

  if (priv->current_directory) {
    GCharPtr uri(morvek_vfs_path_dup_uri(morvek_file_get_path(priv->current_directory)));
    gtk_file_chooser_set_current_folder_uri(GTK_FILE_CHOOSER(chooser), uri.get());
  }

  // The renamer may be closed while the chooser runs its own loop; its files then go nowhere.
  morvek::WidgetHold owner(dialog), held(chooser);
  // The gone() test must precede any use of priv in this block, since priv belongs to the dialog.
  // The chooser is destroyed below whichever way this goes.
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT && !owner.gone()) {
    GSList *uris = gtk_file_chooser_get_uris(GTK_FILE_CHOOSER(chooser));
    for (GSList *lp = uris; lp; lp = lp->next) {
      if (MorvekFile *file = morvek_file_get_for_uri(static_cast<const gchar *>(lp->data), nullptr)) {
        // Index -1 appends, so the files are added in the order in which the chooser returns them.
        morvek_renamer_model_insert(priv->model, file, -1);
        g_object_unref(file);
      }
    }
    g_slist_free_full(uris, g_free);

    // The folder the user ended up in becomes the current directory, so the next chooser opens
    // there. GTK can return null when no folder is current, for example while showing search
    // results; the old directory then stays.
    GCharPtr folder(gtk_file_chooser_get_current_folder_uri(GTK_FILE_CHOOSER(chooser)));
    if (folder) {
      if (MorvekFile *directory = morvek_file_get_for_uri(folder.get(), nullptr)) {
        g_object_set(dialog, "current-directory", directory, nullptr);
        g_object_unref(directory);
      }
    }
  }
  gtk_widget_destroy(chooser);
}

// Removes the selected rows by row reference. With rows 1 and 3 selected, removing row 1 moves the
// other to position 2; its reference follows the move, while a stored path would still say 3 and
// hit the wrong row.
void action_remove_files(GtkAction *, MorvekRenamerDialog *dialog) {
  RenamerDialogPrivate *priv = priv_of(dialog);
  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(priv->tree_view));
  GtkTreeModel *model = nullptr;
  GList *rows = gtk_tree_selection_get_selected_rows(selection, &model);
  // References first: each removal shifts the rows after it.
  std::vector<GtkTreeRowReference *> references;
  for (GList *lp = rows; lp; lp = lp->next)
    references.push_back(gtk_tree_row_reference_new(model, static_cast<GtkTreePath *>(lp->data)));
  g_list_free_full(rows, (GDestroyNotify)gtk_tree_path_free);
  for (GtkTreeRowReference *reference : references) {
    // A reference gives no path once its row has left the model, so such a row is skipped. The
    // reference itself is freed in either case.
    if (GtkTreePath *path = gtk_tree_row_reference_get_path(reference)) {
      morvek_renamer_model_remove(priv->model, path);
      gtk_tree_path_free(path);
    }
    gtk_tree_row_reference_free(reference);
  }
}

void action_clear(GtkAction *, MorvekRenamerDialog *dialog) { morvek_renamer_model_clear(priv_of(dialog)->model); }

void action_about(GtkAction *, MorvekRenamerDialog *dialog) {
  morvek_dialogs_show_about(
      GTK_WINDOW(dialog), _("Bulk Rename"), "%s",
      _("Morvek Bulk Rename is a powerful and extensible\ntool to rename multiple files at once."));
}

// Opens the properties of the single selected file, modal above this dialog and destroyed with it.
void action_properties(GtkAction *, MorvekRenamerDialog *dialog) {
  RenamerDialogPrivate *priv = priv_of(dialog);
  // Checks for exactly one file: the first test makes the access to the list's data valid, the
  // second turns down a multiple selection.
  if (priv->selected_files == nullptr || priv->selected_files->next != nullptr) return;
  GtkWidget *properties = morvek_properties_dialog_new();
  morvek_properties_dialog_set_file(MORVEK_PROPERTIES_DIALOG(properties), MORVEK_FILE(priv->selected_files->data));
  gtk_window_set_modal(GTK_WINDOW(properties), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(properties), TRUE);
  gtk_window_set_transient_for(GTK_WINDOW(properties), GTK_WINDOW(dialog));
  gtk_widget_show(properties);
}

// ---- help ----

void help_clicked(GtkWidget *button, MorvekRenamerDialog *dialog) {
  // A renamer may supply its own help address, which is opened in the web browser. Without a
  // renamer, or without an address, the general manual page on bulk renaming is shown.
  MorvekxRenamer *renamer = morvek_renamer_model_get_renamer(priv_of(dialog)->model);
  const gchar *url = renamer ? morvekx_renamer_get_help_url(renamer) : nullptr;
  if (url == nullptr) {
    morvek_dialogs_show_help(button, "advanced-topics", "to-bulk-rename-files");
  } else if (!morvek_vfs_mime_open_URI_as(url, gtk_widget_get_screen(button), "WebBrowser")) {
    morvek_dialogs_show_error(dialog, nullptr, _("Failed to open the documentation browser"));
  }
}

// ---- context menu ----

void popup_menu(MorvekRenamerDialog *dialog, guint button, guint32 time) {
  // Merges the current renamer's own actions into the context menu, runs the menu, and takes them
  // out again. They are fetched anew each time because they depend on the selected files and the
  // active renamer.
  RenamerDialogPrivate *priv = priv_of(dialog);
  // The menu runs before the clean-up below, and an item chosen from it may close the dialog. The
  // reference keeps priv and its UI manager valid until the function ends.
  morvek::RefPtr<MorvekRenamerDialog> hold(dialog);
  // Also serves as the flag for the clean-up: it stays null when there is no renamer or when the
  // renamer offers no actions, and then merge_id is not used.
  GtkActionGroup *renamer_actions = nullptr;
  guint merge_id = 0;
  if (MorvekxRenamer *renamer = morvek_renamer_model_get_renamer(priv->model)) {
    GList *actions = morvekx_renamer_get_actions(renamer, GTK_WINDOW(dialog), priv->selected_files);
    if (actions) {
      renamer_actions = gtk_action_group_new("morvek-renamer-dialog-renamer-actions");
      gtk_ui_manager_insert_action_group(priv->ui_manager, renamer_actions, -1);
      // One merge id covers every item added below, so a single remove_ui call takes them all out
      // again.
      merge_id = gtk_ui_manager_new_merge_id(priv->ui_manager);
      for (GList *lp = actions; lp; lp = lp->next) {
        GtkAction *action = GTK_ACTION(lp->data);
        gtk_action_group_add_action(renamer_actions, action);
        const gchar *name = gtk_action_get_name(action);
        gtk_ui_manager_add_ui(priv->ui_manager, merge_id, "/file-context-menu/placeholder-renamer-actions", name, name,
                              GTK_UI_MANAGER_MENUITEM, FALSE);
      }
      // The group holds its own references to the actions by now, so the ones that came with the
      // list can go.
      g_list_free_full(actions, g_object_unref);
      // The UI manager normally rebuilds its widgets in an idle callback. Forcing the update puts
      // the new items into the menu before it is fetched and shown.
      gtk_ui_manager_ensure_update(priv->ui_manager);
    }
  }

  GtkWidget *menu = gtk_ui_manager_get_widget(priv->ui_manager, "/file-context-menu");
  if (menu) {
    // The menu run releases its reference at the end; the UI manager keeps its own.
    g_object_ref(menu);
    morvek_gtk_menu_run(GTK_MENU(menu), dialog, nullptr, nullptr, button, time);
  }

  // Without this step the items would pile up in the placeholder with every opening of the menu.
  // The UI is removed first, then the group it refers to, then the local reference to that group.
  if (renamer_actions) {
    gtk_ui_manager_remove_ui(priv->ui_manager, merge_id);
    gtk_ui_manager_remove_action_group(priv->ui_manager, renamer_actions);
    g_object_unref(renamer_actions);
  }
}

// Handles clearing the selection and the context menu. A click beside the rows without modifiers
// clears the selection; a right click also opens the menu and is consumed. Other presses return
// FALSE, so the tree view still does its own selection and drag handling.
gboolean tree_button_press(GtkWidget *tree_view, GdkEventButton *event, gpointer dialog) {
  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_view));
  GtkTreePath *path = nullptr;
  const gboolean on_row = gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(tree_view), gint(event->x), gint(event->y), &path,
                                                        nullptr, nullptr, nullptr);
  if (!on_row && (event->state & gtk_accelerator_get_default_mod_mask()) == 0) {
    gtk_tree_selection_unselect_all(selection);
  }
  gboolean consumed = FALSE;
  // The window test confines the menu to the area of the rows; presses on the column headers
  // arrive on other windows.
  if (event->type == GDK_BUTTON_PRESS && event->button == 3 &&
      event->window == gtk_tree_view_get_bin_window(GTK_TREE_VIEW(tree_view))) {
    // A right click on a selected row leaves the selection alone, so the menu applies to all of
    // it. On an unselected row it selects that row, replacing the old selection unless Control is
    // held. With rows 1 and 2 selected, a click on row 5 gives 5, and with Control 1, 2 and 5.
    if (path && !gtk_tree_selection_path_is_selected(selection, path)) {
      if ((event->state & GDK_CONTROL_MASK) == 0) gtk_tree_selection_unselect_all(selection);
      gtk_tree_selection_select_path(selection, path);
    }
    popup_menu(MORVEK_RENAMER_DIALOG(dialog), event->button, event->time);
    consumed = TRUE;
  }
  if (path) gtk_tree_path_free(path);
  return consumed;
}

// The keyboard way to the menu. Button 0 says that no mouse button opened it.
gboolean tree_popup_menu(GtkWidget *, gpointer dialog) {
  popup_menu(MORVEK_RENAMER_DIALOG(dialog), 0, gtk_get_current_event_time());
  return TRUE;
}

void row_activated(GtkTreeView *, GtkTreePath *, GtkTreeViewColumn *, gpointer dialog) {
  // "open" is not among kActionEntries, so it is looked up across all groups of the UI manager,
  // and activating a row does nothing if no group has it.
  if (GtkAction *action = morvek_gtk_ui_manager_get_action_by_name(priv_of(dialog)->ui_manager, "open"))
    gtk_action_activate(action);
}

// ---- drag and drop ----

// The model index a drop at (x, y) goes to, -1 for the end, with the row to highlight.
gint drop_index_at(GtkTreeView *tree_view, gint x, gint y, GtkTreePath **path_return,
                   GtkTreeViewDropPosition *position_return) {
  GtkTreePath *path = nullptr;
  GtkTreeViewDropPosition position;
  // Stays -1 when the pointer is not over a row, that is below the last one or in an empty list,
  // and the drop then appends.
  gint index = -1;
  if (gtk_tree_view_get_dest_row_at_pos(tree_view, x, y, &path, &position)) {
    // The list is flat, so a drop "into" a row has no meaning and is turned into the nearer gap.
    // On row 2 the upper half gives index 2 with the line before the row, the lower half index 3
    // with the line after it.
    if (position == GTK_TREE_VIEW_DROP_BEFORE || position == GTK_TREE_VIEW_DROP_INTO_OR_BEFORE) {
      position = GTK_TREE_VIEW_DROP_BEFORE;
      index = gtk_tree_path_get_indices(path)[0];
    } else {
      position = GTK_TREE_VIEW_DROP_AFTER;
      index = gtk_tree_path_get_indices(path)[0] + 1;
    }
  } else if ((path = morvek_gtk_tree_model_get_last_path(gtk_tree_view_get_model(tree_view)))) {
    // Below the last row the index remains -1, and the last row is returned just so that the line
    // can be drawn after it. In an empty list the path stays null.
    position = GTK_TREE_VIEW_DROP_AFTER;
  }
  // The path passes to a caller that asks for it, who must free it. Otherwise it is freed here.
  if (path_return) {
    *path_return = path;
  } else if (path) {
    gtk_tree_path_free(path);
  }
  if (position_return) *position_return = position;
  return index;
}

void highlight_list(MorvekRenamerDialog *dialog, gboolean highlight) {
  RenamerDialogPrivate *priv = priv_of(dialog);
  if (highlight) {
    gtk_drag_highlight(priv->scrolled);
  } else {
    gtk_drag_unhighlight(priv->scrolled);
  }
}

// Shows where a drop would go and tells the source which action applies: copy for URIs, move for
// rows of this list. Any other data gets action 0, which refuses the drop, and both highlights are
// cleared.
gboolean tree_drag_motion(GtkWidget *tree_view, GdkDragContext *context, gint x, gint y, guint time, gpointer dialog) {
  GdkAtom target = gtk_drag_dest_find_target(tree_view, context, nullptr);
  GdkDragAction action;
  if (target == gdk_atom_intern_static_string("text/uri-list")) {
    action = GDK_ACTION_COPY;
  } else if (target == gdk_atom_intern_static_string("GTK_TREE_MODEL_ROW")) {
    action = GDK_ACTION_MOVE;
  } else {
    gtk_tree_view_set_drag_dest_row(GTK_TREE_VIEW(tree_view), nullptr, GTK_TREE_VIEW_DROP_BEFORE);
    highlight_list(MORVEK_RENAMER_DIALOG(dialog), FALSE);
    gdk_drag_status(context, GdkDragAction(0), time);
    return TRUE;
  }
  GtkTreePath *path = nullptr;
  GtkTreeViewDropPosition position = GTK_TREE_VIEW_DROP_BEFORE;
  drop_index_at(GTK_TREE_VIEW(tree_view), x, y, &path, &position);
  gtk_tree_view_set_drag_dest_row(GTK_TREE_VIEW(tree_view), path, position);
  // The whole list is outlined just when there is no row to mark, which is the case of an empty
  // list.
  highlight_list(MORVEK_RENAMER_DIALOG(dialog), path == nullptr);
  if (path) gtk_tree_path_free(path);
  gdk_drag_status(context, action, time);
  return TRUE;
}

void tree_drag_leave(GtkWidget *tree_view, GdkDragContext *, guint, gpointer dialog) {
  gtk_tree_view_set_drag_dest_row(GTK_TREE_VIEW(tree_view), nullptr, GTK_TREE_VIEW_DROP_BEFORE);
  highlight_list(MORVEK_RENAMER_DIALOG(dialog), FALSE);
}

// Carries out a row move at once, as the selection already says which rows to move. For URIs it
// requests the data, which reaches tree_drag_data_received() later.
gboolean tree_drag_drop(GtkWidget *tree_view, GdkDragContext *context, gint x, gint y, guint time, gpointer user_data) {
  MorvekRenamerDialog *dialog = MORVEK_RENAMER_DIALOG(user_data);
  RenamerDialogPrivate *priv = priv_of(dialog);
  GdkAtom target = gtk_drag_dest_find_target(tree_view, context, nullptr);
  // Worked out anew from the coordinates, since the motion handler keeps no position. Null for
  // both results makes the helper free its path.
  const gint index = drop_index_at(GTK_TREE_VIEW(tree_view), x, y, nullptr, nullptr);
  if (target == gdk_atom_intern_static_string("GTK_TREE_MODEL_ROW")) {
    GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_view));
    GList *rows = gtk_tree_selection_get_selected_rows(selection, nullptr);
    morvek_renamer_model_reorder(priv->model, rows, index);
    g_list_free_full(rows, (GDestroyNotify)gtk_tree_path_free);
    // The delete argument is FALSE although this is a move: the model has already reordered its
    // rows, and the source must not be asked to delete anything.
    gtk_drag_finish(context, TRUE, FALSE, time);
  } else if (target == gdk_atom_intern_static_string("text/uri-list")) {
    // The data arrives in a later callback, so the position is remembered until then.
    priv->drop_index = index;
    gtk_drag_get_data(tree_view, context, target, time);
  } else {
    return FALSE;
  }
  // Keeps the tree view's built-in drop handler from also acting on the same drop.
  g_signal_stop_emission_by_name(tree_view, "drag-drop");
  return TRUE;
}

// Turns a dropped URI list into files and inserts them together at the position taken at the drop,
// keeping their order.
void tree_drag_data_received(GtkWidget *tree_view, GdkDragContext *context, gint x, gint y,
                             GtkSelectionData *selection_data, guint info, guint time, gpointer user_data) {
  MorvekRenamerDialog *dialog = MORVEK_RENAMER_DIALOG(user_data);
  RenamerDialogPrivate *priv = priv_of(dialog);
  // The tree view's own handler would treat the data as rows of its model.
  g_signal_stop_emission_by_name(tree_view, "drag-data-received");
  if (info != TARGET_URI_LIST) return;

  gboolean success = FALSE;
  // A URI list is made of 8-bit units; another format, or an empty or failed transfer with a
  // length of zero or less, is reported to the source as unsuccessful.
  if (gtk_selection_data_get_format(selection_data) == 8 && gtk_selection_data_get_length(selection_data) > 0) {
    // Copied by length, so that the parser gets a terminated string whatever the transfer holds.
    GCharPtr text(g_strndup(reinterpret_cast<const gchar *>(gtk_selection_data_get_data(selection_data)),
                            gsize(gtk_selection_data_get_length(selection_data))));
    GList *paths = morvek_vfs_path_list_from_string(text.get(), nullptr);
    // The position was taken at the drop; without one (the data came unasked) it is taken here.
    gint index = priv->drop_index;
    if (index == -1) index = drop_index_at(GTK_TREE_VIEW(tree_view), x, y, nullptr, nullptr);
    // Reset so that the position serves one drop and does not leak into the next.
    priv->drop_index = -1;
    for (GList *lp = paths; lp; lp = lp->next) {
      MorvekFile *file = morvek_file_get_for_path(static_cast<MorvekVfsPath *>(lp->data), nullptr);
      if (file == nullptr) continue;
      // A file already listed is not added again, and then takes no place.
      const gint rows = gtk_tree_model_iter_n_children(GTK_TREE_MODEL(priv->model), nullptr);
      morvek_renamer_model_insert(priv->model, file, index);
      // The index moves on only if the model really grew. Dropping A, B and C at 3 with B already
      // listed puts A at 3 and C at 4; advancing for B as well would leave C one place too far
      // down. An index of -1 is left as it is, so each file is appended.
      if (index >= 0 && gtk_tree_model_iter_n_children(GTK_TREE_MODEL(priv->model), nullptr) > rows) ++index;
      g_object_unref(file);
    }
    success = paths != nullptr;
    morvek_vfs_path_list_free(paths);
  }
  gtk_drag_finish(context, success, FALSE, time);
}

// ---- renamers and settings ----

gboolean mode_to_active(const GValue *src, GValue *dst, gpointer) {
  // The enum value is used directly as the combo's row number. This holds as long as the values of
  // MORVEK_TYPE_RENAMER_MODE run from 0 in the order in which init appends them.
  g_value_set_int(dst, g_value_get_enum(src));
  return TRUE;
}

gboolean active_to_mode(const GValue *src, GValue *dst, gpointer) {
  const gint active = g_value_get_int(src);
  // A combo without a chosen row reports -1, which is no mode. FALSE refuses the conversion
  // instead of passing an invalid value to the model.
  if (active < 0) return FALSE;
  g_value_set_enum(dst, active);
  return TRUE;
}

// Makes the renamer on the shown page the model's renamer; the pages are the renamer widgets
// themselves. The page number from the signal is used because the notebook's current page has not
// changed yet when this handler runs.
void notebook_switch_page(GtkNotebook *notebook, gpointer, guint page_num, gpointer dialog) {
  GtkWidget *page = gtk_notebook_get_nth_page(notebook, gint(page_num));
  morvek_renamer_model_set_renamer(priv_of(dialog)->model, page ? MORVEKX_RENAMER(page) : nullptr);
}

// Sorts by displayed name in the order of the user's locale. Combo rows and notebook pages are
// both filled from the sorted list, which is why the same index means the same renamer in both.
gint compare_renamers(gconstpointer a, gconstpointer b) {
  return g_utf8_collate(morvekx_renamer_get_name(MORVEKX_RENAMER(const_cast<gpointer>(a))),
                        morvekx_renamer_get_name(MORVEKX_RENAMER(const_cast<gpointer>(b))));
}

// A new list of new references: every renamer of every renamer provider, in provider order.
GList *collect_renamers() {
  MorvekxProviderFactory *factory = morvekx_provider_factory_get_default();
  GList *providers = morvekx_provider_factory_list_providers(factory, MORVEKX_TYPE_RENAMER_PROVIDER);
  GList *renamers = nullptr;
  // g_list_concat() takes over the nodes of each returned list, so the partial lists must not be
  // freed.
  for (GList *lp = providers; lp; lp = lp->next)
    renamers = g_list_concat(renamers, morvekx_renamer_provider_get_renamers(MORVEKX_RENAMER_PROVIDER(lp->data)));
  g_list_free_full(providers, g_object_unref);
  g_object_unref(factory);
  for (GList *lp = renamers; lp; lp = lp->next) {
    // New widgets start with a floating reference that the first container would claim. Sinking it
    // turns it into a real one owned by this list, so the final unref in init balances it and the
    // notebook keeps its own.
    if (g_object_is_floating(lp->data)) g_object_ref_sink(lp->data);
  }
  return renamers;
}

// Collects a renamer's saved entries in a table and passes them to it. A renamer that has never
// been saved has no group, and its load function is then not called, so it keeps its defaults.
// This changes the current group of rc, so the caller must read its "Configuration" entries first.
void load_renamer_settings(YorbRc *rc, MorvekxRenamer *renamer) {
  const gchar *group = G_OBJECT_TYPE_NAME(renamer);
  if (!yorb_rc_has_group(rc, group)) return;
  yorb_rc_set_group(rc, group);
  GHashTable *settings = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  gchar **keys = yorb_rc_get_entries(rc, group);
  for (gchar **k = keys; k && *k; ++k) {
    const gchar *value = yorb_rc_read_entry_untranslated(rc, *k, nullptr);
    if (value) g_hash_table_insert(settings, g_strdup(*k), g_strdup(value));
  }
  g_strfreev(keys);
  morvekx_renamer_load(renamer, settings);
  g_hash_table_destroy(settings);
}

// Stores the mode, the active renamer and that renamer's settings. The groups of the other
// renamers are not touched, so their settings from earlier runs remain. Nothing is written without
// a renamer or when the file cannot be opened.
void save_settings(MorvekRenamerDialog *dialog) {
  RenamerDialogPrivate *priv = priv_of(dialog);
  MorvekxRenamer *renamer = morvek_renamer_model_get_renamer(priv->model);
  if (renamer == nullptr) return;
  YorbRc *rc = yorb_rc_config_open(YORB_RESOURCE_CONFIG, kSettingsFile, FALSE);
  if (rc == nullptr) return;

  yorb_rc_set_group(rc, "Configuration");
  GEnumClass *mode_class = G_ENUM_CLASS(g_type_class_ref(MORVEK_TYPE_RENAMER_MODE));
  if (GEnumValue *value = g_enum_get_value(mode_class, morvek_renamer_model_get_mode(priv->model)))
    yorb_rc_write_entry(rc, "LastActiveMode", value->value_name);
  g_type_class_unref(mode_class);
  const gchar *group = G_OBJECT_TYPE_NAME(renamer);
  yorb_rc_write_entry(rc, "LastActiveRenamer", group);

  // The old group goes first; otherwise a key the renamer no longer saves would survive and be
  // loaded again next time.
  yorb_rc_delete_group(rc, group, TRUE);
  GHashTable *settings = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  morvekx_renamer_save(renamer, settings);
  yorb_rc_set_group(rc, group);
  // Sorted, so that an unchanged setting writes an unchanged file.
  GList *keys = g_list_sort(g_hash_table_get_keys(settings), (GCompareFunc)strcmp);
  for (GList *lp = keys; lp; lp = lp->next) {
    yorb_rc_write_entry(rc, static_cast<const gchar *>(lp->data),
                        static_cast<const gchar *>(g_hash_table_lookup(settings, lp->data)));
  }
  // Frees the list nodes alone, since the keys belong to the table destroyed next.
  g_list_free(keys);
  g_hash_table_destroy(settings);
  yorb_rc_close(rc);
}

// ---- the run ----

void run_renames(MorvekRenamerDialog *dialog) {
  // Runs the renames for the current list, then either returns the dialog to its idle state or
  // closes it.
  RenamerDialogPrivate *priv = priv_of(dialog);
  // A run spins a nested main loop; whatever closes the dialog meanwhile must not free it under us.
  morvek::RefPtr<MorvekRenamerDialog> hold(dialog);

  // A standalone dialog shows Close while idle, so it is swapped for Cancel, whose response stops
  // the run while it is in progress.
  gtk_widget_show(priv->cancel_button);
  gtk_widget_hide(priv->close_button);
  // Saved before the run, while the model and its renamer are certain to be there; the run may end
  // with the dialog destroyed.
  save_settings(dialog);
  // Showing the progress widget does more than display it: through the bindings from init it also
  // hides the renamer row, disables the list, toolbar and renamer page, and freezes the model. It
  // therefore precedes the collection of the pairs.
  gtk_widget_show(priv->progress);

  GList *pairs = nullptr;
  GtkTreeModel *model = GTK_TREE_MODEL(priv->model);
  GtkTreeIter iter;
  for (gboolean valid = gtk_tree_model_get_iter_first(model, &iter); valid;
       valid = gtk_tree_model_iter_next(model, &iter)) {
    MorvekFile *file = nullptr;
    gchar *name = nullptr;
    gtk_tree_model_get(model, &iter, MORVEK_RENAMER_MODEL_COLUMN_FILE, &file, MORVEK_RENAMER_MODEL_COLUMN_NEWNAME,
                       &name, -1);
    // A null or empty new name means that the row takes no part in the run. Rows a to "x", b to ""
    // and c to "z" give the pairs (a, x) and (c, z).
    if (file && name && *name) pairs = g_list_prepend(pairs, morvek_renamer_pair_new(file, name));
    if (file) g_object_unref(file);
    g_free(name);
  }
  // Restores list order, which the prepending reversed, so that files are renamed from top to
  // bottom.
  pairs = g_list_reverse(pairs);

  // Returns when the run has ended or has been cancelled. Responses and other events are handled
  // in between, so the state read before this call may be out of date after it.
  morvek_renamer_progress_run(MORVEK_RENAMER_PROGRESS(priv->progress), pairs);

  // The dialog may have been destroyed during the run; its widgets are then gone.
  if (priv->progress == nullptr) {
    morvek_renamer_pair_list_free(pairs);
    return;
  }
  gtk_widget_hide(priv->progress);
  morvek_renamer_pair_list_free(pairs);

  // A standalone dialog stays open for another run and gets its Close button back; otherwise the
  // dialog has done its work and closes.
  if (priv->standalone) {
    gtk_widget_hide(priv->cancel_button);
    gtk_widget_show(priv->close_button);
  } else {
    gtk_widget_hide(GTK_WIDGET(dialog));
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }
}

// Accept starts a run. Any other response cancels a run in progress and leaves the dialog to
// run_renames(), which is still on the stack and finishes it; with no run in progress it closes
// the dialog.
void morvek_renamer_dialog_response(GtkDialog *dialog, gint response) {
  RenamerDialogPrivate *priv = priv_of(dialog);
  if (response == GTK_RESPONSE_ACCEPT) {
    run_renames(MORVEK_RENAMER_DIALOG(dialog));
  } else if (priv->progress && morvek_renamer_progress_running(MORVEK_RENAMER_PROGRESS(priv->progress))) {
    morvek_renamer_progress_cancel(MORVEK_RENAMER_PROGRESS(priv->progress));
  } else {
    gtk_widget_hide(GTK_WIDGET(dialog));
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }
}

// Connected to the widget's "destroy" signal. Clearing the pointer is how code returning from the
// nested loop learns that the dialog's widgets are gone.
void progress_destroyed(GtkWidget *, gpointer dialog) { priv_of(dialog)->progress = nullptr; }

void set_standalone(MorvekRenamerDialog *dialog, gboolean standalone) {
  RenamerDialogPrivate *priv = priv_of(dialog);
  // The default is FALSE and init has already set the title and buttons for it, so constructing
  // the dialog with FALSE changes nothing and sends no notification.
  if (priv->standalone == standalone) return;
  priv->standalone = standalone;
  if (standalone) {
    gtk_window_set_title(GTK_WINDOW(dialog), _("Bulk Rename - Rename Multiple Files"));
    gtk_widget_hide(priv->cancel_button);
    gtk_widget_show(priv->close_button);
  } else {
    gtk_window_set_title(GTK_WINDOW(dialog), _("Rename Multiple Files"));
    gtk_widget_show(priv->cancel_button);
    gtk_widget_hide(priv->close_button);
  }
  // The toolbar's visibility is bound to this property, so the notification makes the toolbar
  // appear or vanish.
  g_object_notify(G_OBJECT(dialog), "standalone");
}

// Takes its own reference and releases the previous one. Setting the same file again returns
// early, without a notification; null clears the directory, which is how dispose uses it.
void set_current_directory(MorvekRenamerDialog *dialog, MorvekFile *directory) {
  RenamerDialogPrivate *priv = priv_of(dialog);
  if (priv->current_directory == directory) return;
  if (priv->current_directory) g_object_unref(priv->current_directory);
  priv->current_directory = directory ? MORVEK_FILE(g_object_ref(directory)) : nullptr;
  g_object_notify(G_OBJECT(dialog), "current-directory");
}

void morvek_renamer_dialog_realize(GtkWidget *widget) {
  // The parent class realizes the widget first. The icon factory depends on the icon theme of the
  // widget's screen, so it is fetched here and dropped in unrealize; a dialog realized again on
  // another screen gets the factory for that one.
  GTK_WIDGET_CLASS(morvek_renamer_dialog_parent_class)->realize(widget);
  priv_of(widget)->icon_factory =
      morvek_icon_factory_get_for_icon_theme(gtk_icon_theme_get_for_screen(gtk_widget_get_screen(widget)));
}

void morvek_renamer_dialog_unrealize(GtkWidget *widget) {
  RenamerDialogPrivate *priv = priv_of(widget);
  // The member is cleared before the reference is dropped, so that a repeated unrealize finds
  // nothing left to release.
  if (priv->icon_factory) g_object_unref(std::exchange(priv->icon_factory, nullptr));
  GTK_WIDGET_CLASS(morvek_renamer_dialog_parent_class)->unrealize(widget);
}

// GObject may run dispose more than once, so both steps can be repeated: the directory is null the
// second time, and the launcher is kept until the destructor. The launcher must let go of the
// dialog here, since it is alive longer than the dialog's widgets.
void morvek_renamer_dialog_dispose(GObject *object) {
  RenamerDialogPrivate *priv = priv_of(object);
  set_current_directory(MORVEK_RENAMER_DIALOG(object), nullptr);
  if (priv->launcher) morvek_launcher_set_widget(priv->launcher, nullptr);
  G_OBJECT_CLASS(morvek_renamer_dialog_parent_class)->dispose(object);
}

void morvek_renamer_dialog_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  RenamerDialogPrivate *priv = priv_of(object);
  switch (prop_id) {
    case PROP_CURRENT_DIRECTORY:
      g_value_set_object(value, priv->current_directory);
      break;
    case PROP_SELECTED_FILES:
      // g_value_set_boxed() copies through the boxed type, so the reader gets a list of its own
      // and the private one stays with the dialog.
      g_value_set_boxed(value, priv->selected_files);
      break;
    case PROP_STANDALONE:
      g_value_set_boolean(value, priv->standalone);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

void morvek_renamer_dialog_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  MorvekRenamerDialog *dialog = MORVEK_RENAMER_DIALOG(object);
  switch (prop_id) {
    case PROP_CURRENT_DIRECTORY:
      set_current_directory(dialog, MORVEK_FILE(g_value_get_object(value)));
      break;
    case PROP_STANDALONE:
      set_standalone(dialog, g_value_get_boolean(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

}  // namespace

static void morvek_renamer_dialog_class_init(MorvekRenamerDialogClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->dispose = morvek_renamer_dialog_dispose;
  object_class->get_property = morvek_renamer_dialog_get_property;
  object_class->set_property = morvek_renamer_dialog_set_property;
  GTK_WIDGET_CLASS(klass)->realize = morvek_renamer_dialog_realize;
  GTK_WIDGET_CLASS(klass)->unrealize = morvek_renamer_dialog_unrealize;
  GTK_DIALOG_CLASS(klass)->response = morvek_renamer_dialog_response;

  // "selected-files" is read-only from outside, because it mirrors the tree selection; the other
  // two properties can be set at any time as well as during construction.
  g_object_class_install_property(
      object_class, PROP_CURRENT_DIRECTORY,
      g_param_spec_object("current-directory", "current-directory", "current-directory", MORVEK_TYPE_FILE,
                          GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      object_class, PROP_SELECTED_FILES,
      g_param_spec_boxed("selected-files", "selected-files", "selected-files", MORVEKX_TYPE_FILE_INFO_LIST,
                         GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(object_class, PROP_STANDALONE,
                                  g_param_spec_boolean("standalone", "standalone", "standalone", FALSE,
                                                       GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

// Builds the whole window for the idle, non-standalone case. The order matters in places: the
// model comes before the widgets bound to it, and the saved settings are loaded before the signal
// handlers and bindings that react to changes.
static void morvek_renamer_dialog_init(MorvekRenamerDialog *dialog) {
  RenamerDialogPrivate *priv = priv_of(dialog);
  priv->model = morvek_renamer_model_new();
  GList *renamers = collect_renamers();

  gtk_dialog_set_has_separator(GTK_DIALOG(dialog), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 510, 490);
  gtk_window_set_title(GTK_WINDOW(dialog), _("Rename Multiple Files"));

  priv->cancel_button = gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL);
  // Carries the same response as the window's close control, so both take the same path in the
  // response handler.
  priv->close_button = gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_CLOSE, GTK_RESPONSE_DELETE_EVENT);
  gtk_widget_hide(priv->close_button);
  GtkWidget *rename_button = gtk_dialog_add_button(GTK_DIALOG(dialog), _("_Rename Files"), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_widget_set_tooltip_text(rename_button,
                              _("Click here to actually rename the files listed above to their new names."));
  // The button follows the model's "can-rename", so nothing else here has to enable or disable it.
  zub_binding_new(G_OBJECT(priv->model), "can-rename", G_OBJECT(rename_button), "sensitive");

  priv->action_group = gtk_action_group_new("MorvekRenamerDialog");
  // Must come before the entries are added, because GTK translates labels and tooltips at that
  // moment.
  gtk_action_group_set_translation_domain(priv->action_group, GETTEXT_PACKAGE);
  gtk_action_group_add_actions(priv->action_group, kActionEntries, G_N_ELEMENTS(kActionEntries), dialog);
  priv->ui_manager = gtk_ui_manager_new();
  gtk_ui_manager_insert_action_group(priv->ui_manager, priv->action_group, 0);
  gtk_ui_manager_add_ui_from_string(priv->ui_manager, kUi, -1, nullptr);
  gtk_window_add_accel_group(GTK_WINDOW(dialog), gtk_ui_manager_get_accel_group(priv->ui_manager));

  priv->launcher = morvek_launcher_new(TRUE, nullptr);
  morvek_launcher_set_widget(priv->launcher, GTK_WIDGET(dialog));
  morvek_component_set_ui_manager(MORVEK_COMPONENT(priv->launcher), priv->ui_manager);
  // Keeps the launcher's selection equal to the dialog's; selection_changed() triggers it by
  // notifying the property.
  zub_binding_new(G_OBJECT(dialog), "selected-files", G_OBJECT(priv->launcher), "selected-files");

  GtkWidget *content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  GtkWidget *toolbar = gtk_ui_manager_get_widget(priv->ui_manager, "/toolbar");
  zub_binding_new(G_OBJECT(dialog), "standalone", G_OBJECT(toolbar), "visible");
  gtk_box_pack_start(GTK_BOX(content), toolbar, FALSE, FALSE, 0);

  GtkWidget *vbox = gtk_vbox_new(FALSE, 12);
  gtk_container_set_border_width(GTK_CONTAINER(vbox), 6);
  gtk_box_pack_start(GTK_BOX(content), vbox, TRUE, TRUE, 0);
  gtk_widget_show(vbox);

  priv->scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(priv->scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(priv->scrolled), GTK_SHADOW_ETCHED_IN);
  gtk_box_pack_start(GTK_BOX(vbox), priv->scrolled, TRUE, TRUE, 0);
  gtk_widget_show(priv->scrolled);

  priv->tree_view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(priv->model));
  GtkTreeView *tree_view = GTK_TREE_VIEW(priv->tree_view);
  gtk_tree_view_set_search_column(tree_view, MORVEK_RENAMER_MODEL_COLUMN_OLDNAME);
  // Fixed height mode spares the tree view from measuring every row of a long list. In return GTK
  // demands that each column uses fixed sizing, so the sizing has to be set before the column is
  // appended.
  gtk_tree_view_set_fixed_height_mode(tree_view, TRUE);
  gtk_tree_view_set_enable_search(tree_view, TRUE);
  gtk_tree_view_set_rules_hint(tree_view, TRUE);
  g_signal_connect(priv->tree_view, "button-press-event", G_CALLBACK(tree_button_press), dialog);
  g_signal_connect(priv->tree_view, "popup-menu", G_CALLBACK(tree_popup_menu), dialog);
  g_signal_connect(priv->tree_view, "row-activated", G_CALLBACK(row_activated), dialog);
  gtk_container_add(GTK_CONTAINER(priv->scrolled), priv->tree_view);
  gtk_widget_show(priv->tree_view);

  GtkTreeViewColumn *column = gtk_tree_view_column_new();
  gtk_tree_view_column_set_title(column, _("Name"));
  gtk_tree_view_column_set_spacing(column, 2);
  gtk_tree_view_column_set_min_width(column, 100);
  gtk_tree_view_column_set_resizable(column, TRUE);
  gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(column, 250);
  GtkCellRenderer *renderer = morvek_icon_renderer_new();
  g_object_set(renderer, "size", MORVEK_ICON_SIZE_SMALLEST, nullptr);
  gtk_tree_view_column_pack_start(column, renderer, FALSE);
  gtk_tree_view_column_set_attributes(column, renderer, "file", MORVEK_RENAMER_MODEL_COLUMN_FILE, nullptr);
  renderer = gtk_cell_renderer_text_new();
  g_object_set(renderer, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
  gtk_tree_view_column_pack_start(column, renderer, TRUE);
  gtk_tree_view_column_set_attributes(column, renderer, "text", MORVEK_RENAMER_MODEL_COLUMN_OLDNAME, nullptr);
  gtk_tree_view_append_column(tree_view, column);

  column = gtk_tree_view_column_new();
  gtk_tree_view_column_set_title(column, _("New Name"));
  gtk_tree_view_column_set_min_width(column, 75);
  gtk_tree_view_column_set_resizable(column, TRUE);
  gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
  renderer = gtk_cell_renderer_text_new();
  // Red and bold are set once as constants. The conflict column of the model switches them on per
  // row through "foreground-set" and "weight-set", so a row without a conflict is drawn in the
  // normal style.
  g_object_set(renderer, "ellipsize", PANGO_ELLIPSIZE_END, "foreground", "Red", "weight", 600, nullptr);
  gtk_tree_view_column_pack_start(column, renderer, TRUE);
  gtk_tree_view_column_set_attributes(column, renderer, "foreground-set", MORVEK_RENAMER_MODEL_COLUMN_CONFLICT,
                                      "weight-set", MORVEK_RENAMER_MODEL_COLUMN_CONFLICT, "text",
                                      MORVEK_RENAMER_MODEL_COLUMN_NEWNAME, nullptr);
  gtk_tree_view_append_column(tree_view, column);

  GtkWidget *lower = gtk_vbox_new(FALSE, 6);
  gtk_box_pack_start(GTK_BOX(vbox), lower, FALSE, FALSE, 0);
  gtk_widget_show(lower);
  GtkWidget *row = gtk_hbox_new(FALSE, 3);
  gtk_box_pack_start(GTK_BOX(lower), row, FALSE, FALSE, 0);
  gtk_widget_show(row);
  // Not shown here: the widget appears during a run, and its visibility is the switch on which the
  // bindings below depend.
  priv->progress = morvek_renamer_progress_new();
  g_signal_connect(priv->progress, "destroy", G_CALLBACK(progress_destroyed), dialog);
  gtk_box_pack_start(GTK_BOX(lower), priv->progress, FALSE, FALSE, 0);

  GtkWidget *frame = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_ETCHED_IN);
  gtk_box_pack_start(GTK_BOX(vbox), frame, FALSE, FALSE, 0);
  gtk_widget_show(frame);

  // While renames run, nothing that could change the list or the renamer can be touched.
  zub_binding_new_with_negation(G_OBJECT(priv->progress), "visible", G_OBJECT(row), "visible");
  zub_binding_new_with_negation(G_OBJECT(priv->progress), "visible", G_OBJECT(priv->scrolled), "sensitive");
  zub_binding_new_with_negation(G_OBJECT(priv->progress), "visible", G_OBJECT(toolbar), "sensitive");
  zub_binding_new_with_negation(G_OBJECT(priv->progress), "visible", G_OBJECT(frame), "sensitive");
  zub_binding_new(G_OBJECT(priv->progress), "visible", G_OBJECT(priv->model), "frozen");
  // The renamer row and the progress widget replace each other, and the common height keeps the
  // layout from jumping when they do. The grouped widgets hold references to the size group, so
  // the local one can be dropped.
  GtkSizeGroup *size_group = gtk_size_group_new(GTK_SIZE_GROUP_VERTICAL);
  gtk_size_group_add_widget(size_group, row);
  gtk_size_group_add_widget(size_group, priv->progress);
  g_object_unref(size_group);

  if (renamers) {
    renamers = g_list_sort(renamers, compare_renamers);
    YorbRc *rc = yorb_rc_config_open(YORB_RESOURCE_CONFIG, kSettingsFile, TRUE);
    // Selects the group from which both "LastActiveMode" and "LastActiveRenamer" are read below.
    // Both reads must come before load_renamer_settings(), which moves rc to another group.
    if (rc) yorb_rc_set_group(rc, "Configuration");

    GtkWidget *renamer_combo = gtk_combo_box_text_new();
    for (GList *lp = renamers; lp; lp = lp->next)
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(renamer_combo),
                                     morvekx_renamer_get_name(MORVEKX_RENAMER(lp->data)));
    gtk_box_pack_start(GTK_BOX(row), renamer_combo, FALSE, FALSE, 0);
    gtk_widget_show(renamer_combo);

    GtkWidget *help = gtk_button_new();
    gtk_button_set_image(GTK_BUTTON(help), gtk_image_new_from_stock(GTK_STOCK_HELP, GTK_ICON_SIZE_BUTTON));
    gtk_widget_set_tooltip_text(help, _("Click here to view the documentation for the selected rename operation."));
    g_signal_connect(help, "clicked", G_CALLBACK(help_clicked), dialog);
    gtk_box_pack_start(GTK_BOX(row), help, FALSE, FALSE, 0);
    gtk_widget_show(help);

    GtkWidget *mode_combo = gtk_combo_box_text_new();
    GEnumClass *mode_class = G_ENUM_CLASS(g_type_class_ref(MORVEK_TYPE_RENAMER_MODE));
    const gchar *last_mode = rc ? yorb_rc_read_entry_untranslated(rc, "LastActiveMode", "") : "";
    // Falls back to the first mode when nothing was saved or the saved name is no longer known.
    gint active_mode = 0;
    for (guint i = 0; i < mode_class->n_values; ++i) {
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(mode_combo), _(mode_class->values[i].value_nick));
      if (last_mode && strcmp(last_mode, mode_class->values[i].value_name) == 0) active_mode = gint(i);
    }
    g_type_class_unref(mode_class);
    gtk_box_pack_end(GTK_BOX(row), mode_combo, FALSE, FALSE, 0);
    gtk_widget_show(mode_combo);
    // Set on the model before the binding is made, so the model, listed first in the binding,
    // starts out with the remembered mode.
    morvek_renamer_model_set_mode(priv->model, MorvekRenamerMode(active_mode));
    zub_mutual_binding_new_full(G_OBJECT(priv->model), "mode", G_OBJECT(mode_combo), "active", mode_to_active,
                                active_to_mode, nullptr, nullptr);

    priv->notebook = gtk_notebook_new();
    gtk_notebook_set_show_tabs(GTK_NOTEBOOK(priv->notebook), FALSE);
    gtk_notebook_set_show_border(GTK_NOTEBOOK(priv->notebook), FALSE);
    gtk_container_add(GTK_CONTAINER(frame), priv->notebook);
    gtk_widget_show(priv->notebook);

    const gchar *last_renamer = rc ? yorb_rc_read_entry_untranslated(rc, "LastActiveRenamer", "") : "";
    // A copy of its own, because the loop compares it after load_renamer_settings() has gone on
    // working with rc.
    std::string last_renamer_name = last_renamer ? last_renamer : "";
    // Stays at the first page when the remembered renamer is not installed any more. With pages A,
    // B and C and a saved type name of C, the loop leaves 2 here.
    gint active_page = 0;
    gint page = 0;
    for (GList *lp = renamers; lp; lp = lp->next, ++page) {
      MorvekxRenamer *renamer = MORVEKX_RENAMER(lp->data);
      if (last_renamer_name == G_OBJECT_TYPE_NAME(renamer)) active_page = page;
      if (rc) load_renamer_settings(rc, renamer);
      gtk_notebook_append_page(GTK_NOTEBOOK(priv->notebook), GTK_WIDGET(renamer), nullptr);
      // Each page has to be shown before the switch below, because GtkNotebook does not change to
      // a page whose child is hidden.
      gtk_widget_show(GTK_WIDGET(renamer));
    }
    if (rc) yorb_rc_close(rc);

    // Connected after the pages are in, so that appending the first one does not call the handler
    // while settings are still being loaded.
    g_signal_connect(priv->notebook, "switch-page", G_CALLBACK(notebook_switch_page), dialog);
    gtk_notebook_set_current_page(GTK_NOTEBOOK(priv->notebook), active_page);
    // Setting the first page again emits nothing; the model takes the shown renamer in any case.
    notebook_switch_page(GTK_NOTEBOOK(priv->notebook), nullptr, guint(active_page), dialog);
    // The combo is set before it is bound, so both sides already agree on the page when the
    // binding starts. From then on a choice in the combo turns the notebook page, and that sets
    // the model's renamer.
    gtk_combo_box_set_active(GTK_COMBO_BOX(renamer_combo), active_page);
    zub_binding_new(G_OBJECT(renamer_combo), "active", G_OBJECT(priv->notebook), "page");

    gtk_drag_dest_set(priv->tree_view, GTK_DEST_DEFAULT_ALL, kDropTargets, G_N_ELEMENTS(kDropTargets),
                      GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE));
    gtk_drag_source_set(priv->tree_view, GDK_BUTTON1_MASK, kDragTargets, G_N_ELEMENTS(kDragTargets), GDK_ACTION_MOVE);
    g_signal_connect(priv->tree_view, "drag-motion", G_CALLBACK(tree_drag_motion), dialog);
    g_signal_connect(priv->tree_view, "drag-leave", G_CALLBACK(tree_drag_leave), dialog);
    g_signal_connect(priv->tree_view, "drag-drop", G_CALLBACK(tree_drag_drop), dialog);
    g_signal_connect(priv->tree_view, "drag-data-received", G_CALLBACK(tree_drag_data_received), dialog);

    GtkTreeSelection *selection = gtk_tree_view_get_selection(tree_view);
    gtk_tree_selection_set_mode(selection, GTK_SELECTION_MULTIPLE);
    g_signal_connect(selection, "changed", G_CALLBACK(selection_changed), dialog);
    // No signal has been sent for the initial, empty selection, so the call disables the remove
    // and properties actions.
    selection_changed(selection, dialog);
  } else {
    // Without a renamer there is nothing to compute names with. The list and toolbar are disabled,
    // the drag and selection handlers are not connected, and the frame explains the problem in
    // place of the notebook.
    gtk_widget_set_sensitive(toolbar, FALSE);
    gtk_widget_set_sensitive(priv->scrolled, FALSE);
    GtkWidget *box = gtk_hbox_new(FALSE, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_container_add(GTK_CONTAINER(frame), box);
    gtk_widget_show(box);
    GtkWidget *image = gtk_image_new_from_stock(GTK_STOCK_DIALOG_ERROR, GTK_ICON_SIZE_DIALOG);
    gtk_misc_set_alignment(GTK_MISC(image), 0.5f, 0.0f);
    gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
    gtk_widget_show(image);
    GtkWidget *label = gtk_label_new(
        _("No renamer modules were found on your system. Please check your\ninstallation or contact your system "
          "administrator. If you install Morvek\nfrom source, be sure to enable the \"Simple Builtin Renamers\" "
          "plugin."));
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_widget_show(label);
  }
  // The notebook holds the renamers now.
  g_list_free_full(renamers, g_object_unref);
}

namespace {

// Starts this program anew for the files' bulk rename; FALSE with error when it cannot start.
gboolean spawn_new_process(GdkScreen *screen, GList *files, GError **error) {
  // The command line is the program name, "-N" and "--" followed by one URI per file. The double
  // dash ends the options, so what follows is taken as plain arguments.
  std::vector<std::string> args = {morvek_startup_get_program_name(), "-N", "--"};
  for (GList *lp = files; lp; lp = lp->next) {
    GCharPtr uri(morvek_vfs_path_dup_uri(morvek_file_get_path(MORVEK_FILE(lp->data))));
    // A file without a URI cannot be handed over; nothing is started.
    if (!uri) return TRUE;
    args.emplace_back(uri.get());
  }
  // The pointers refer to the buffers of the strings in args, so they are taken only after the
  // last string was added; a later growth of args could move the strings and leave them dangling.
  // The null entry ends the list for the spawn call.
  std::vector<gchar *> argv;
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Works on a copy of the environment, so DISPLAY is set for the new process alone and its window
  // opens on the caller's screen.
  gchar **envp = g_get_environ();
  GCharPtr display(gdk_screen_make_display_name(screen));
  envp = g_environ_setenv(envp, "DISPLAY", display.get(), TRUE);
  const gboolean ok = g_spawn_async(nullptr, argv.data(), envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, error);
  g_strfreev(envp);
  return ok;
}

}  // namespace

// Opens the dialog for the given files, either in this process or, if the caller allows it and the
// preference asks for it, in a new one. The parent may be null, a screen or a widget; files may be
// empty, which gives an empty list.
void morvek_show_renamer_dialog(gpointer parent, MorvekFile *current_directory, GList *files, gboolean standalone,
                                gboolean allow_new_process) {
  MK_RETURN_IF_FAIL(parent == NULL || GDK_IS_SCREEN(parent) || GTK_IS_WIDGET(parent));
  MK_RETURN_IF_FAIL(current_directory == NULL || MORVEK_IS_FILE(current_directory));

  // Stays null when the parent leads to no window, and the dialog is then shown without a
  // transient parent.
  GtkWindow *window = nullptr;
  GdkScreen *screen = morvek_util_parse_parent(parent, &window);

  if (allow_new_process) {
    MorvekPreferences *preferences = morvek_preferences_get_default();
    gboolean in_new_process = FALSE;
    g_object_get(preferences, "in-new-process", &in_new_process, nullptr);
    g_object_unref(preferences);
    if (in_new_process) {
      GError *error = nullptr;
      if (!spawn_new_process(screen, files, &error)) {
        morvek_dialogs_show_error(parent ? parent : screen, error, _("Failed to launch the bulk rename dialog"));
        g_error_free(error);
      }
      // Once the preference has chosen a new process, no dialog is opened here, even if the launch
      // failed; the user has then seen the error.
      return;
    }
  }

  // The screen is passed at construction, before the dialog is realized, since realize picks the
  // icon factory by screen.
  GtkWidget *dialog = GTK_WIDGET(g_object_new(MORVEK_TYPE_RENAMER_DIALOG, "current-directory", current_directory,
                                              "screen", screen, "standalone", standalone, nullptr));
  if (window) {
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_transient_for(GTK_WINDOW(dialog), window);
  }
  MorvekRenamerModel *model = priv_of(dialog)->model;
  // Added once init has built the model and chosen the renamer. Each file goes to the end, which
  // keeps the caller's order.
  for (GList *lp = files; lp; lp = lp->next) morvek_renamer_model_insert(model, MORVEK_FILE(lp->data), -1);
  _morvek_dialogs_take_window(GTK_WINDOW(dialog));
  gtk_widget_show(dialog);
}
