// The window's action tables and their handlers, the location bars, the side pane, the statusbar
// and the toolbar.
#include <glib/gi18n.h>
#include <glib/gstdio.h>

#include <cstring>

#include "browser/gtk-extensions.h"
#include "browser/view.h"
#include "dialogs/dialogs.h"
#include "dialogs/preferences-dialog.h"
#include "util/ref-ptr.h"
#include "vfs/ref-traits.h"
#include "widgets/binding.h"
#include "widgets/compat.h"
#include "window/application.h"
#include "window/location-bar.h"
#include "window/location-buttons.h"
#include "window/location-entry.h"
#include "window/shortcuts-pane.h"
#include "window/side-pane.h"
#include "window/statusbar.h"
#include "window/trash-action.h"
#include "window/tree-pane.h"
#include "window/window-bookmarks.h"
#include "window/views/standard-view.h"
#include "window/window-private.h"

using morvek::GCharPtr;
using morvek::GErrorPtr;
using morvek::InfoPtr;
using morvek::out;
using morvek::PathPtr;
using morvek::RefPtr;

namespace {

// Returns a borrowed pointer: the reference that get_default hands over is dropped before the
// return, so callers must not unref the result. This holds as long as some window is registered
// with the application, which is the case while a window's action runs.
MorvekApplication *application() {
  // Every window is held by the application, which therefore outlives the call.
  MorvekApplication *application = morvek_application_get_default();
  g_object_unref(application);
  return application;
}

// Looks a toggle up by its name in the window's group. The name must match an entry of
// kToggleActionEntries exactly; a misspelt one gives a null action, and the name of a plain action
// fails the cast check.
GtkToggleAction *toggle(MorvekWindow *window, const gchar *name) {
  return GTK_TOGGLE_ACTION(gtk_action_group_get_action(window->action_group, name));
}

// Plain actions.

void action_open_new_window(GtkAction *, MorvekWindow *window) {
  if (window->current_directory == nullptr) return;
  GtkWidget *opened = morvek_application_open_window(application(), window->current_directory,
                                                     gtk_widget_get_screen(GTK_WIDGET(window)));
  // The result is checked before the cast below, since scrolling needs a real MorvekWindow.
  if (opened == nullptr || !MORVEK_IS_WINDOW(opened)) return;
  // Carries the scroll position over: the first file visible in this window is scrolled to in the
  // new one. The adopted reference is released when the if statement ends, and an empty view gives
  // null and skips the scrolling.
  if (RefPtr<MorvekFile> first = RefPtr<MorvekFile>::adopt(_morvek_window_first_visible_file(window)))
    morvek_window_scroll_to_file(MORVEK_WINDOW(opened), first.get(), FALSE, TRUE, 0.0f, 0.0f);
}

void action_empty_trash(GtkAction *, MorvekWindow *window) {
  morvek_application_empty_trash(application(), GTK_WIDGET(window));
}

void action_close_all_windows(GtkAction *, MorvekWindow *) {
  // A copy: destroying a window takes it out of the application's list.
  GList *windows = morvek_application_get_windows(application());
  for (GList *lp = windows; lp; lp = lp->next) gtk_widget_destroy(GTK_WIDGET(lp->data));
  g_list_free(windows);
}

void action_close(GtkAction *, MorvekWindow *window) { gtk_widget_destroy(GTK_WIDGET(window)); }

void action_preferences(GtkAction *, MorvekWindow *window) {
  GtkWidget *dialog = morvek_preferences_dialog_new(GTK_WINDOW(window));
  gtk_widget_show(dialog);
  // Hands the dialog to the application once it is shown; nothing here keeps a pointer to it or
  // waits for it to close.
  morvek_application_take_window(application(), GTK_WINDOW(dialog));
}

void action_reload(GtkAction *, MorvekWindow *window) {
  gboolean handled = FALSE;
  g_signal_emit_by_name(window, "reload", &handled);
}

// Saves for the displayed folder alone; the recursive variant below differs in the scope bits it
// adds.
void action_save_folder_settings(GtkAction *, MorvekWindow *window) {
  _morvek_window_save_folder_settings(window, MORVEK_METAFILE_SCOPE_SELF);
}

void action_save_folder_settings_recursively(GtkAction *, MorvekWindow *window) {
  // The scopes are separate bits: SELF must be included along with CHILDREN and DESCENDANTS, or
  // the displayed folder itself would be left out.
  _morvek_window_save_folder_settings(
      window, MORVEK_METAFILE_SCOPE_SELF | MORVEK_METAFILE_SCOPE_CHILDREN | MORVEK_METAFILE_SCOPE_DESCENDANTS);
}

// Runs a window action through its signal, so that the menu item and anything else emitting the
// signal share one handler. The signal returns a boolean, and g_signal_emit_by_name needs a
// location to write it to; handled serves for that and is not looked at afterwards.
void emit_action_signal(MorvekWindow *window, const gchar *signal) {
  gboolean handled = FALSE;
  g_signal_emit_by_name(window, signal, &handled);
}

void action_zoom_in(GtkAction *, MorvekWindow *window) { emit_action_signal(window, "zoom-in"); }
void action_zoom_out(GtkAction *, MorvekWindow *window) { emit_action_signal(window, "zoom-out"); }
void action_zoom_reset(GtkAction *, MorvekWindow *window) { emit_action_signal(window, "zoom-reset"); }
void action_open_parent(GtkAction *, MorvekWindow *window) { emit_action_signal(window, "go-up"); }

// Changes the directory of this window directly instead of going through
// _morvek_window_open_folder, so the "always-new-window" preference has no effect here.
void action_open_parent_in_same_window(GtkAction *, MorvekWindow *window) {
  if (window->current_directory == nullptr) return;
  GErrorPtr error;
  // The returned reference is adopted and released on leaving the function. A null parent is the
  // failure case, with the reason in error.
  RefPtr<MorvekFile> parent = RefPtr<MorvekFile>::adopt(morvek_file_get_parent(window->current_directory, out(error)));
  if (!parent) {
    morvek_dialogs_show_error(window, error.get(), _("Failed to open parent folder"));
    return;
  }
  morvek_window_set_current_directory(window, parent.get());
}

// Turns the home path into a MorvekFile and opens it through _morvek_window_open_folder, so the
// "always-new-window" preference applies. The path and the file are both owned here and released
// on return.
void action_open_home(GtkAction *, MorvekWindow *window) {
  PathPtr home = PathPtr::adopt(morvek_vfs_path_get_for_home());
  GErrorPtr error;
  RefPtr<MorvekFile> file = RefPtr<MorvekFile>::adopt(morvek_file_get_for_path(home.get(), out(error)));
  if (!file) {
    morvek_dialogs_show_error(window, error.get(), _("Failed to open the home folder"));
    return;
  }
  _morvek_window_open_folder(window, file.get());
}

void action_open_trash(GtkAction *, MorvekWindow *window) {
  PathPtr trash = PathPtr::adopt(morvek_vfs_path_get_for_trash());
  GErrorPtr error;
  RefPtr<MorvekFile> file = RefPtr<MorvekFile>::adopt(morvek_file_get_for_path(trash.get(), out(error)));
  if (!file) {
    morvek_dialogs_show_error(window, error.get(), _("Failed to display the contents of the trash can"));
    return;
  }
  // The folder is opened through the launcher, as for the home folder, so the trash may appear in
  // another window.
  _morvek_window_open_folder(window, file.get());
}

// Ties an action name to a folder directly below the home directory. The name has two uses:
// untranslated it is the last part of the path, and translated it becomes the action's label.
// Translating it before building the path would point to another folder.
struct XdgFolder {
  const gchar *action;
  const gchar *name;
};
constexpr XdgFolder kXdgFolders[] = {
    {"open-desktop", N_("Desktop")},     {"open-documents", N_("Documents")}, {"open-downloads", N_("Downloads")},
    {"open-music", N_("Music")},         {"open-pictures", N_("Pictures")},   {"open-public", N_("Public")},
    {"open-templates", N_("Templates")}, {"open-videos", N_("Videos")},
};

// Finds the entry by the action's own name, which lets one handler serve all the folder actions.
// An action missing from the table gives null, and the caller then does nothing.
const XdgFolder *xdg_folder_of(GtkAction *action) {
  const gchar *name = gtk_action_get_name(action);
  for (const XdgFolder &folder : kXdgFolders)
    if (strcmp(folder.action, name) == 0) return &folder;
  return nullptr;
}

// Explains the templates folder in a modal dialog, unless the user has turned the message off. It
// blocks in a nested main loop until the dialog is answered.
void show_about_templates(MorvekWindow *window) {
  gboolean show = FALSE;
  g_object_get(window->preferences, "misc-show-about-templates", &show, nullptr);
  if (!show) return;
  GtkWidget *dialog = gtk_dialog_new_with_buttons(
      _("About Templates"), GTK_WINDOW(window),
      GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_NO_SEPARATOR), GTK_STOCK_OK,
      GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_container_set_border_width(GTK_CONTAINER(dialog), 8);
  GtkWidget *hbox = gtk_hbox_new(FALSE, 6);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), hbox, TRUE, TRUE, 0);
  GtkWidget *image = gtk_image_new_from_stock(GTK_STOCK_DIALOG_INFO, GTK_ICON_SIZE_DIALOG);
  gtk_misc_set_alignment(GTK_MISC(image), 0.5f, 0.0f);
  gtk_box_pack_start(GTK_BOX(hbox), image, FALSE, FALSE, 0);
  GtkWidget *vbox = gtk_vbox_new(FALSE, 18);
  gtk_box_pack_start(GTK_BOX(hbox), vbox, TRUE, TRUE, 0);
  GtkWidget *label = gtk_label_new(_("All files in this folder will appear in the \"Create Document\" menu."));
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.0f);
  gtk_label_set_attributes(GTK_LABEL(label), morvek_pango_attr_list_big_bold());
  gtk_label_set_line_wrap(GTK_LABEL(label), FALSE);
  gtk_box_pack_start(GTK_BOX(vbox), label, FALSE, FALSE, 0);
  label = gtk_label_new(
      _("If you frequently create certain kinds  of documents, make a copy of one and put it in this folder. Morvek "
        "will add an entry for this document in the \"Create Document\" menu.\n\nYou can then select the entry from "
        "the \"Create Document\" menu and a copy of the document will be created in the directory you are viewing."));
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.0f);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_box_pack_start(GTK_BOX(vbox), label, FALSE, FALSE, 0);
  GtkWidget *button = gtk_check_button_new_with_mnemonic(_("Do _not display this message again"));
  // The check box says "do not display" while the preference says "show", hence the negation:
  // ticking the box makes the preference FALSE, and the test at the top then returns early next
  // time. The binding writes the preference at once, whichever way the dialog is closed.
  zub_mutual_binding_new_with_negation(G_OBJECT(window->preferences), "misc-show-about-templates", G_OBJECT(button),
                                       "active");
  gtk_box_pack_start(GTK_BOX(vbox), button, FALSE, FALSE, 0);
  // Shows the contents only; gtk_dialog_run shows the dialog itself.
  gtk_widget_show_all(hbox);
  // Destroyed with its window during the run, the dialog must still be there to be destroyed.
  morvek::WidgetHold held(dialog);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// Shared handler of the folder actions: finds the folder from the action's name, creates it when
// missing and opens it. For "open-music" with a home of /home/user the path is /home/user/Music.
void action_open_xdg_folder(GtkAction *action, MorvekWindow *window) {
  const XdgFolder *folder = xdg_folder_of(action);
  if (folder == nullptr) return;
  GCharPtr path{g_build_filename(g_get_home_dir(), folder->name, nullptr)};
  GErrorPtr error;
  // A missing folder is made, so that the action always leads somewhere.
  if (!g_file_test(path.get(), G_FILE_TEST_EXISTS) && g_mkdir(path.get(), 0755) != 0)
    g_set_error_literal(out(error), G_FILE_ERROR, g_file_error_from_errno(errno), g_strerror(errno));
  RefPtr<MorvekFile> file;
  // After a failed mkdir the lookup is skipped, so error keeps the reason from mkdir and is not
  // set a second time. The file then stays null and both kinds of failure end in the same dialog.
  if (!error) file = RefPtr<MorvekFile>::adopt(morvek_file_get_for_uri(path.get(), out(error)));
  if (!file) {
    morvek_dialogs_show_error(window, error.get(), _("Failed to open folder \"%s\""), folder->name);
    return;
  }
  _morvek_window_open_folder(window, file.get());
  // Comes last because the dialog runs a nested main loop, in which the window may be destroyed;
  // nothing after it touches the window.
  if (strcmp(folder->action, "open-templates") == 0) show_about_templates(window);
}

void action_open_location(GtkAction *, MorvekWindow *window) { morvek_window_open_location(window, nullptr); }

void action_add_bookmark(GtkAction *, MorvekWindow *window) {
  if (window->current_directory == nullptr) return;
  GtkTreeModel *model = GTK_TREE_MODEL(window->shortcuts_model);
  // Appends the bookmark: the index equals the number of top-level rows, one past the last. With 5
  // rows the path is 5, after the existing 0 to 4. The -1 ends the argument list and is not an
  // index.
  GtkTreePath *path = gtk_tree_path_new_from_indices(gtk_tree_model_iter_n_children(model, nullptr), -1);
  GErrorPtr error;
  // The model is given the path without giving up ownership here, so the path is freed below
  // whether or not the bookmark was added.
  if (!morvek_shortcuts_model_add(window->shortcuts_model, path, window->current_directory, out(error)))
    morvek_window_show_bookmark_save_error(window, MORVEK_BOOKMARK_CHANGE_ADD, error.get());
  gtk_tree_path_free(path);
}

void action_contents(GtkAction *, MorvekWindow *window) { morvek_dialogs_show_help(window, nullptr, nullptr); }

void action_about(GtkAction *, MorvekWindow *window) {
  morvek_dialogs_show_about(GTK_WINDOW(window), "Quembrit", "%s",
                            _("Quembrit is a fast and easy to use file manager\nforked from Morvek."));
}

void action_nothing(GtkAction *, MorvekWindow *) {}

// Fields are name, stock id, label, accelerator, tooltip and callback. The names are keys:
// kXdgFolders, the handlers and the lookups by name depend on them, so a rename must be made in
// each place. The "-menu" entries have no callback because they just carry the label of a submenu.
const GtkActionEntry kActionEntries[] = {
    {"file-menu", nullptr, N_("_File"), nullptr, nullptr, nullptr},
    {"open-new-window", nullptr, N_("Open New _Window"), "<control>N",
     N_("Open a new Morvek window for the displayed location"), G_CALLBACK(action_open_new_window)},
    {"sendto-menu", nullptr, N_("_Send To"), nullptr, nullptr, nullptr},
    {"empty-trash", nullptr, N_("_Empty Trash"), nullptr, N_("Delete all files and folders in the Trash"),
     G_CALLBACK(action_empty_trash)},
    {"close-all-windows", nullptr, N_("Close _All Windows"), "<control><shift>W", N_("Close all Morvek windows"),
     G_CALLBACK(action_close_all_windows)},
    {"close", GTK_STOCK_CLOSE, N_("_Close"), "", N_("Close this window"), G_CALLBACK(action_close)},
    {"edit-menu", nullptr, N_("_Edit"), nullptr, nullptr, nullptr},
    {"preferences", GTK_STOCK_PREFERENCES, N_("Pr_eferences..."), nullptr, N_("Edit Morveks Preferences"),
     G_CALLBACK(action_preferences)},
    {"view-menu", nullptr, N_("_View"), nullptr, nullptr, nullptr},
    {"reload", GTK_STOCK_REFRESH, N_("_Reload"), "<control>R", N_("Reload the current folder"),
     G_CALLBACK(action_reload)},
    {"save-folder-settings", GTK_STOCK_SAVE, N_("_Save folder settings"), "",
     N_("Save view mode settings bound to this folder URI"), G_CALLBACK(action_save_folder_settings)},
    {"save-folder-settings-recursively", GTK_STOCK_SAVE, N_("Save folder settings recursively"), "",
     N_("Save view mode settings bound to this folder URI and all sub-URIs"),
     G_CALLBACK(action_save_folder_settings_recursively)},
    {"view-location-selector-menu", nullptr, N_("_Location Selector"), nullptr, nullptr, nullptr},
    {"view-side-pane-menu", nullptr, N_("_Side Pane"), nullptr, nullptr, nullptr},
    {"zoom-in", GTK_STOCK_ZOOM_IN, N_("Zoom I_n"), "<control>plus", N_("Show the contents in more detail"),
     G_CALLBACK(action_zoom_in)},
    {"zoom-out", GTK_STOCK_ZOOM_OUT, N_("Zoom _Out"), "<control>minus", N_("Show the contents in less detail"),
     G_CALLBACK(action_zoom_out)},
    {"zoom-reset", GTK_STOCK_ZOOM_100, N_("Normal Si_ze"), "<control>equal", N_("Show the contents at the normal size"),
     G_CALLBACK(action_zoom_reset)},
    {"go-menu", nullptr, N_("_Go"), nullptr, nullptr, nullptr},
    {"open-parent", GTK_STOCK_GO_UP, N_("Open _Parent"), "<alt>Up", N_("Open the parent folder"),
     G_CALLBACK(action_open_parent)},
    {"open-parent-in-same-window", GTK_STOCK_GO_UP, N_("Open _parent in same window"), nullptr, nullptr,
     G_CALLBACK(action_open_parent_in_same_window)},
    {"open-home", "morvek-home", N_("_Home"), "<alt>Home", N_("Go to the home folder"), G_CALLBACK(action_open_home)},
    {"open-desktop", "morvek-desktop", N_("Desktop"), nullptr, N_("Go to the desktop folder"),
     G_CALLBACK(action_open_xdg_folder)},
    {"open-documents", "morvek-documents", N_("Documents"), nullptr, N_("Go to the documents folder"),
     G_CALLBACK(action_open_xdg_folder)},
    {"open-downloads", "morvek-downloads", N_("Downloads"), nullptr, N_("Go to the downloads folder"),
     G_CALLBACK(action_open_xdg_folder)},
    {"open-music", "morvek-music", N_("Music"), nullptr, N_("Go to the music folder"),
     G_CALLBACK(action_open_xdg_folder)},
    {"open-pictures", "morvek-pictures", N_("Pictures"), nullptr, N_("Go to the pictures folder"),
     G_CALLBACK(action_open_xdg_folder)},
    {"open-videos", "morvek-videos", N_("Videos"), nullptr, N_("Go to the videos folder"),
     G_CALLBACK(action_open_xdg_folder)},
    {"open-public", "morvek-public", N_("Public"), nullptr, N_("Go to the public folder"),
     G_CALLBACK(action_open_xdg_folder)},
    {"open-templates", "morvek-templates", N_("T_emplates"), nullptr, N_("Go to the templates folder"),
     G_CALLBACK(action_open_xdg_folder)},
    {"open-location", nullptr, N_("_Open Location..."), "<control>L", N_("Specify a location to open"),
     G_CALLBACK(action_open_location)},
    {"add-bookmark", GTK_STOCK_ADD, N_("A_dd bookmark"), "<control>D", N_("Add current directory to bookmarks"),
     G_CALLBACK(action_add_bookmark)},
    {"bookmark-context-menu", nullptr, N_("Bookmark Context Menu"), nullptr, nullptr, nullptr},
    // Wired when the popup opens.
    {"remove-this-bookmark", GTK_STOCK_REMOVE, N_("_Remove this bookmark"), "", N_("Remove the selected bookmark"),
     G_CALLBACK(action_nothing)},
    {"rename-this-bookmark", GTK_STOCK_EDIT, N_("Re_name this bookmark"), "", N_("Rename the selected bookmark"),
     G_CALLBACK(action_nothing)},
    {"help-menu", nullptr, N_("_Help"), nullptr, nullptr, nullptr},
    {"contents", GTK_STOCK_HELP, N_("_Contents"), "F1", N_("Display Morvek user manual"), G_CALLBACK(action_contents)},
    {"about", GTK_STOCK_ABOUT, N_("_About"), nullptr, N_("Display information about Morvek"), G_CALLBACK(action_about)},
};

// Toggle actions.

void action_show_hidden(GtkToggleAction *, MorvekWindow *window) { g_object_notify(G_OBJECT(window), "show-hidden"); }

// Serves both location bar toggles and tells them apart by name: the pathbar action stands for the
// buttons, the other one for the entry. The two preferences are independent, so both bars can be
// shown at once.
void action_location_selector(GtkToggleAction *action, MorvekWindow *window) {
  const bool pathbar = strcmp(gtk_action_get_name(GTK_ACTION(action)), "view-location-selector-pathbar") == 0;
  g_object_set(window->preferences, pathbar ? "show-buttons-location-bar" : "show-entry-location-bar",
               gtk_toggle_action_get_active(action), nullptr);
  // The preference must be written first, because the rebuild takes its decisions from the
  // preferences and not from the actions.
  _morvek_window_install_location_bars(window);
}

void action_toolbar(GtkToggleAction *action, MorvekWindow *window) {
  g_object_set(window->preferences, "show-toolbar", gtk_toggle_action_get_active(action), nullptr);
  // Showing or hiding the toolbar also moves a location bar in or out of it, so all the bars are
  // rebuilt.
  _morvek_window_install_location_bars(window);
}

// Keeps the two side pane toggles exclusive while still allowing both to be off, which radio
// actions would not permit. Switching one on replaces the current pane; switching the active one
// off removes it.
void action_side_pane(GtkToggleAction *action, MorvekWindow *window) {
  const bool shortcuts = strcmp(gtk_action_get_name(GTK_ACTION(action)), "view-side-pane-shortcuts") == 0;
  if (gtk_toggle_action_get_active(action)) {
    GtkToggleAction *other = toggle(window, shortcuts ? "view-side-pane-tree" : "view-side-pane-shortcuts");
    // Unticking the other toggle would run this same handler, which would remove the pane and
    // store "no pane" as the last choice. Blocking the handler makes the untick a change of
    // appearance only. The block must match the function and the window it was connected with.
    g_signal_handlers_block_by_func(other, reinterpret_cast<gpointer>(action_side_pane), window);
    gtk_toggle_action_set_active(other, FALSE);
    g_signal_handlers_unblock_by_func(other, reinterpret_cast<gpointer>(action_side_pane), window);
    _morvek_window_install_sidepane(window,
                                    shortcuts ? _morvek_window_shortcuts_pane_type() : _morvek_window_tree_pane_type());
  } else {
    _morvek_window_install_sidepane(window, G_TYPE_NONE);
  }
}

// Creates or destroys the statusbar to match the toggle. Both branches compare with the present
// state, so a repeated call neither adds a second bar nor destroys a missing one.
void action_statusbar(GtkToggleAction *action, MorvekWindow *window) {
  const gboolean active = gtk_toggle_action_get_active(action);
  if (active && window->statusbar == nullptr) {
    // The tracker gets the address of the window's field rather than a plain value, and the field
    // is what the code below goes on to use.
    _morvek_window_track_widget(morvek_statusbar_new(), &window->statusbar);
    gtk_table_attach(GTK_TABLE(window->table), window->statusbar, 0, 1, 6, 7, GtkAttachOptions(GTK_EXPAND | GTK_FILL),
                     GTK_FILL, 0, 0);
    gtk_widget_show(window->statusbar);
    // A new statusbar is empty, so the text is filled in at once instead of waiting for the next
    // change of the view.
    _morvek_window_update_statusbar_text(window);
  } else if (!active && window->statusbar != nullptr) {
    gtk_widget_destroy(window->statusbar);
  }
  // Stored in both cases, so the choice is kept even when the bar was already in the wanted state.
  g_object_set(window->preferences, "last-statusbar-visible", active, nullptr);
}

// The last field is the initial state. The pane, statusbar and toolbar entries start at FALSE on
// purpose of their handlers: setting one active later counts as a change and runs the handler that
// builds the widget. Started at TRUE, the item would be ticked with no widget behind it, and
// setting it active would do nothing.
const GtkToggleActionEntry kToggleActionEntries[] = {
    {"show-hidden", nullptr, N_("Show _Hidden Files"), "<control>H",
     N_("Toggles the display of hidden files in the current window"), G_CALLBACK(action_show_hidden), FALSE},
    {"view-location-selector-pathbar", nullptr, N_("_Pathbar Style"), nullptr,
     N_("Modern approach with buttons that correspond to folders"), G_CALLBACK(action_location_selector), FALSE},
    {"view-location-selector-toolbar", nullptr, N_("_URL Style"), nullptr,
     N_("Traditional approach with location bar and navigation buttons"), G_CALLBACK(action_location_selector), FALSE},
    {"view-side-pane-shortcuts", nullptr, N_("_Shortcuts"), "<control>B",
     N_("Toggles the visibility of the shortcuts pane"), G_CALLBACK(action_side_pane), FALSE},
    {"view-side-pane-tree", nullptr, N_("_Tree"), "<control>T", N_("Toggles the visibility of the tree pane"),
     G_CALLBACK(action_side_pane), FALSE},
    {"view-statusbar", nullptr, N_("St_atusbar"), nullptr, N_("Change the visibility of this window's statusbar"),
     G_CALLBACK(action_statusbar), FALSE},
    {"view-toolbar", nullptr, N_("_Toolbar"), nullptr, N_("Show the toolbar in this window"),
     G_CALLBACK(action_toolbar), FALSE},
    {"show-icon", nullptr, N_("Show icons"), nullptr, N_("Show icons in view"),
     G_CALLBACK(_morvek_window_view_flag_toggled), TRUE},
    {"show-name", nullptr, N_("Show file names"), nullptr, N_("Show file names in view"),
     G_CALLBACK(_morvek_window_view_flag_toggled), TRUE},
    {"show-thumbnail", nullptr, N_("Show image thumbnails"), nullptr, N_("Show file thumbnails in view"),
     G_CALLBACK(_morvek_window_view_flag_toggled), FALSE},
    {"show-metadata", nullptr, N_("Show image metadata"), nullptr, N_("Show file and image sizes in view"),
     G_CALLBACK(_morvek_window_view_flag_toggled), FALSE},
};

// The last field is the radio value that tells the views apart. The values must stay distinct, and
// none may be -1, which is passed when the group is filled to mean that no entry is active.
const GtkRadioActionEntry kViewActionEntries[] = {
    {"view-as-icons", nullptr, N_("View as _Icons"), "<control><alt>i", N_("Display folder content in an icon view"),
     0},
    {"view-as-detailed-list", nullptr, N_("View as _Detailed List"), "<control><alt>d",
     N_("Display folder content in a detailed list view"), 1},
    {"view-as-compact-list", nullptr, N_("View as _Compact List"), "<control><alt>l",
     N_("Display folder content in a compact list view"), 2},
    {"view-as-thumbnails", nullptr, N_("View as _Thumbnails"), "<control><alt>t",
     N_("Display folder content with one thumbnail for each file"), 3},
};

// Adapts the trash action, which is its own object and not part of kActionEntries, to the common
// handler.
void trash_action_activated(GtkAction *action, MorvekWindow *window) { action_open_trash(action, window); }

// The desktop window's actions do nothing: no handler, no accelerator, untranslated texts.
void add_inert_actions(GtkActionGroup *group) {
  for (const GtkActionEntry &entry : kActionEntries) {
    GtkAction *action = gtk_action_new(entry.name, entry.label, entry.tooltip, entry.stock_id);
    gtk_action_group_add_action(group, action);
    // The group holds its own reference, so the one from creation is released.
    g_object_unref(action);
  }
  for (const GtkToggleActionEntry &entry : kToggleActionEntries) {
    // The initial state of the table entry is not applied, so every toggle starts inactive here,
    // "show-icon" included.
    GtkToggleAction *action = gtk_toggle_action_new(entry.name, entry.label, entry.tooltip, entry.stock_id);
    gtk_action_group_add_action(group, GTK_ACTION(action));
    g_object_unref(action);
  }
}

// The bar of a kind, by priority: 0 the buttons, 1 the entry.
struct LocationBarKind {
  GType (*get_type)(void);
  const gchar *preference;
  // A pointer to a member: window->*slot gives the field itself, so one loop can read and replace
  // either bar.
  GtkWidget *MorvekWindow::*slot;
};
// The order matters: the later entry wins the place in the toolbar when both bars are shown.
const LocationBarKind kLocationBars[] = {
    {morvek_location_buttons_get_type, "show-buttons-location-bar", &MorvekWindow::location_buttons},
    {morvek_location_entry_get_type, "show-entry-location-bar", &MorvekWindow::location_entry},
};

// Answers a bar's "popup-folder-menu". The window may have no view yet, or one that is not a
// standard view, and then nothing happens.
void popup_folder_menu(MorvekWindow *window) {
  if (window->view && MORVEK_IS_STANDARD_VIEW(window->view))
    morvek_standard_view_popup_folder_menu(MORVEK_STANDARD_VIEW(window->view));
}

// A "destroy" handler that takes a second widget along, passed as the user data.
void destroy_widget(GtkWidget *, GtkWidget *other) { gtk_widget_destroy(other); }

}  // namespace

GType _morvek_window_shortcuts_pane_type(void) { return morvek_shortcuts_pane_get_type(); }

GType _morvek_window_tree_pane_type(void) { return morvek_tree_pane_get_type(); }

// Fills the window's action group and sets up what depends on it. The tables go in first, because
// the steps after them fetch actions by name. The history and the location and pane code then rely
// on the group being complete.
void _morvek_window_add_actions(MorvekWindow *window) {
  GtkActionGroup *group = window->action_group;
  if (window->desktop) {
    add_inert_actions(group);
  } else {
    gtk_action_group_add_actions(group, kActionEntries, G_N_ELEMENTS(kActionEntries), window);
    gtk_action_group_add_toggle_actions(group, kToggleActionEntries, G_N_ELEMENTS(kToggleActionEntries), window);
  }

  gboolean show_hidden = FALSE;
  g_object_get(window->preferences, "last-show-hidden", &show_hidden, nullptr);
  // The stored value is put into the toggle before the binding below is made. The binding runs
  // from the window to the preferences, so made earlier it could write the toggle's initial FALSE
  // over the stored choice.
  gtk_toggle_action_set_active(toggle(window, "show-hidden"), show_hidden);
  zub_binding_new(G_OBJECT(window), "show-hidden", G_OBJECT(window->preferences), "last-show-hidden");

  window->history = morvek_history_new();
  morvek_history_set_action_group(window->history, group);
  // History and window are linked both ways: going back or forward in the history changes the
  // window's directory, and the binding below reports each new directory of the window to the
  // history.
  g_signal_connect_swapped(window->history, "change-directory", G_CALLBACK(morvek_window_set_current_directory),
                           window);
  zub_binding_new(G_OBJECT(window), "current-directory", G_OBJECT(window->history), "current-directory");

  const gchar *home = g_get_home_dir();
  // Shows a folder action only when its folder is there at this moment. This is done once while
  // the window is set up, so a folder that disappears later leaves its action visible, and the
  // handler then creates it again.
  for (const XdgFolder &folder : kXdgFolders) {
    GtkAction *action = gtk_action_group_get_action(group, folder.action);
    GCharPtr path{g_build_filename(home, folder.name, nullptr)};
    if (!path || strcmp(path.get(), home) == 0) {
      gtk_action_set_visible(action, FALSE);
      continue;
    }
    PathPtr vfs_path = PathPtr::adopt(morvek_vfs_path_new(path.get(), nullptr));
    InfoPtr info;
    if (vfs_path) info = InfoPtr::adopt(morvek_vfs_info_new_for_path(vfs_path.get(), nullptr));
    // A path that can't be made or a file that can't be examined leaves info null and counts as no
    // folder. A plain file named Music hides the action as well.
    const bool is_folder = info && info->type == MORVEK_VFS_FILE_TYPE_DIRECTORY;
    gtk_action_set_visible(action, is_folder);
    // Replaces the label from the table, mnemonic included: "T_emplates" becomes the translation
    // of "Templates".
    if (is_folder) g_object_set(action, "label", _(folder.name), nullptr);
  }

  GtkAction *trash = morvek_trash_action_new();
  g_signal_connect(trash, "activate", G_CALLBACK(trash_action_activated), window);
  gtk_action_group_add_action(group, trash);
  g_object_unref(trash);

  // The -1 leaves every view entry inactive, and no change callback is connected here.
  gtk_action_group_add_radio_actions(group, kViewActionEntries, G_N_ELEMENTS(kViewActionEntries), -1, nullptr, nullptr);
}

// Opens a folder through the launcher, passing the preference negated: with "always-new-window"
// set, the launcher gets FALSE as its last argument.
void _morvek_window_open_folder(MorvekWindow *window, MorvekFile *folder) {
  morvek_launcher_open_file(window->launcher, folder, !morvek_preferences_get_boolean("always-new-window"));
}

// Rebuilds the toolbar and the location bars from the preferences, dropping the old ones first, so
// it can be called after any change to them. With the toolbar and both bars enabled, the entry
// goes into the toolbar and the buttons above the view; without the toolbar, both go into
// view_box.
void _morvek_window_install_location_bars(MorvekWindow *window) {
  gboolean show_toolbar = FALSE;
  g_object_get(window->preferences, "show-toolbar", &show_toolbar, nullptr);

  // The bar of the highest priority that is shown goes into the toolbar.
  const LocationBarKind *toolbar_bar = nullptr;
  // The loop has no break, so the last enabled kind is kept. Null means that no bar goes into the
  // toolbar.
  if (show_toolbar)
    for (const LocationBarKind &kind : kLocationBars)
      if (morvek_preferences_get_boolean(kind.preference)) toolbar_bar = &kind;

  if (window->location_toolbar != nullptr) {
    // The toolbar belongs to the UI manager, whose reference keeps it alive after the removal. It
    // has to leave the table before it is attached again below, since a GTK widget can have just
    // one parent.
    gtk_container_remove(GTK_CONTAINER(window->table), window->location_toolbar);
    window->location_toolbar = nullptr;
  }

  for (const LocationBarKind &kind : kLocationBars) {
    // A reference to the window's field, so that the tracker below is given the field's address
    // and not that of a local copy.
    GtkWidget *&bar = window->*kind.slot;
    // Destroyed even when the kind stays enabled, because the new bar may belong in another place.
    // If the old one sat in the toolbar, its separator and tool item go with it through the
    // handlers connected below.
    if (bar != nullptr) gtk_widget_destroy(bar);
    const GType type = kind.get_type();
    if (!morvek_preferences_get_boolean(kind.preference) || !g_type_is_a(type, MORVEK_TYPE_LOCATION_BAR)) continue;

    _morvek_window_track_widget(GTK_WIDGET(g_object_new(type, "ui-manager", window->ui_manager, nullptr)), &bar);
    zub_binding_new(G_OBJECT(window), "current-directory", G_OBJECT(bar), "current-directory");
    g_signal_connect_swapped(bar, "change-directory", G_CALLBACK(morvek_window_set_current_directory), window);
    g_signal_connect_swapped(bar, "popup-folder-menu", G_CALLBACK(popup_folder_menu), window);
    // Without a view there is no selection to follow yet, so the binding is left out.
    if (window->view) zub_binding_new(G_OBJECT(window->view), "selected-files", G_OBJECT(bar), "selected-files");

    // toolbar_bar points into the same array, so comparing addresses identifies the kind.
    if (&kind == toolbar_bar) {
      GtkWidget *toolbar = gtk_ui_manager_get_widget(window->ui_manager, "/location-toolbar");
      GtkToolItem *separator = gtk_separator_tool_item_new();
      gtk_toolbar_insert(GTK_TOOLBAR(toolbar), separator, -1);
      gtk_widget_show(GTK_WIDGET(separator));
      GtkToolItem *item = gtk_tool_item_new();
      gtk_tool_item_set_expand(item, TRUE);
      gtk_toolbar_insert(GTK_TOOLBAR(toolbar), item, -1);
      gtk_widget_show(GTK_WIDGET(item));
      gtk_container_set_border_width(GTK_CONTAINER(item), 3);
      gtk_container_add(GTK_CONTAINER(item), bar);
      // The toolbar outlives the bar, so the separator and the tool item must go when the bar
      // does. Otherwise each rebuild would leave another separator and an empty, expanding item
      // behind.
      g_signal_connect(bar, "destroy", G_CALLBACK(destroy_widget), separator);
      g_signal_connect(bar, "destroy", G_CALLBACK(destroy_widget), item);
    } else {
      gtk_box_pack_start(GTK_BOX(window->view_box), bar, FALSE, FALSE, 0);
    }
    gtk_widget_show(bar);
  }

  if (show_toolbar) {
    window->location_toolbar = gtk_ui_manager_get_widget(window->ui_manager, "/location-toolbar");
    gtk_table_attach(GTK_TABLE(window->table), window->location_toolbar, 0, 1, 1, 2,
                     GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 0);
    gtk_widget_show(window->location_toolbar);
  }
}

// Replaces the side pane with a new one of the given type, or leaves the window without one for
// G_TYPE_NONE or a type that is no widget. The old pane is destroyed first, as a GtkPaned has a
// single first child. It does not touch the toggle actions, which the caller keeps in step.
void _morvek_window_install_sidepane(MorvekWindow *window, GType type) {
  if (window->sidepane != nullptr) gtk_widget_destroy(window->sidepane);
  if (type != G_TYPE_NONE && g_type_is_a(type, GTK_TYPE_WIDGET)) {
    _morvek_window_track_widget(GTK_WIDGET(g_object_new(type, "ui-manager", window->ui_manager, nullptr)),
                                &window->sidepane);
    zub_binding_new(G_OBJECT(window), "show-hidden", G_OBJECT(window->sidepane), "show-hidden");
    zub_binding_new(G_OBJECT(window), "current-directory", G_OBJECT(window->sidepane), "current-directory");
    g_signal_connect_swapped(window->sidepane, "change-directory", G_CALLBACK(morvek_window_set_current_directory),
                             window);
    // With resize and shrink both FALSE, the pane keeps its width when the window grows and can't
    // be dragged below its requested size.
    gtk_paned_pack1(GTK_PANED(window->paned), window->sidepane, FALSE, FALSE);
    gtk_widget_show(window->sidepane);
    if (window->view)
      zub_binding_new(G_OBJECT(window->view), "selected-files", G_OBJECT(window->sidepane), "selected-files");
  } else {
    type = G_TYPE_NONE;
  }
  // Stores the type by name. Removing the pane stores the name of G_TYPE_NONE, "void", so the
  // preference no longer tells which pane was shown before; remembered_sidepane_type serves for
  // that within the window.
  g_object_set(window->preferences, "last-side-pane", g_type_name(type), nullptr);
}

// Hides the shown pane or brings back the last one. It works through the toggle actions, so their
// handler does the installing and the menu stays in step. TRUE is returned even for the desktop
// window, where nothing is done.
gboolean _morvek_window_real_toggle_sidepane(MorvekWindow *window) {
  if (window->desktop) return TRUE;
  GtkToggleAction *shortcuts = toggle(window, "view-side-pane-shortcuts");
  GtkToggleAction *tree = toggle(window, "view-side-pane-tree");
  if (window->sidepane != nullptr) {
    // Must be read before the toggles change, because unticking the active one destroys the pane.
    // The other toggle is already inactive, so setting it to FALSE runs no handler.
    window->remembered_sidepane_type = G_OBJECT_TYPE(window->sidepane);
    gtk_toggle_action_set_active(shortcuts, FALSE);
    gtk_toggle_action_set_active(tree, FALSE);
  } else {
    GType type = window->remembered_sidepane_type;
    // Nothing has been remembered, so the preference decides. Only the name "MorvekTreePane"
    // selects the tree; null, "void" and any other name fall back to the shortcuts, and g_strcmp0
    // accepts the null.
    if (type == G_TYPE_INVALID) {
      gchar *last = nullptr;
      g_object_get(window->preferences, "last-side-pane", &last, nullptr);
      type = g_strcmp0(last, "MorvekTreePane") == 0 ? _morvek_window_tree_pane_type()
                                                    : _morvek_window_shortcuts_pane_type();
      g_free(last);
    }
    // Activating the toggle runs action_side_pane, which creates the pane and stores its type.
    gtk_toggle_action_set_active(type == _morvek_window_tree_pane_type() ? tree : shortcuts, TRUE);
  }
  return TRUE;
}
