/*
 * Lets the user pick an application, or type a command, for one file, then makes that choice the
 * default for the file's type, opens the file with it, or both. Setting the "file" property drives
 * the rest: set_file() builds a chooser model for the file's type, and the model's loading
 * notification later opens the first group. Selection, expander and entry signals lead to
 * update_accept(), which decides whether the accept button works. The remove question and the file
 * browser run nested main loops, so their code checks afterwards that the dialog still exists.
 */
#include "dialogs/open-with/open-with-dialog.h"

#include <glib/gi18n-lib.h>

#include <cstring>
#include <string>

#include "browser/gtk-extensions.h"
#include "browser/icon-factory.h"
#include "browser/util.h"
#include "dialogs/dialogs.h"
#include "dialogs/hooks.h"
#include "dialogs/open-with/chooser-model.h"
#include "util/check.h"
#include "util/gobject.h"
#include "util/ref-ptr.h"
#include "vfs/mime-application.h"
#include "vfs/mime-database.h"
#include "vfs/mime-handler.h"
#include "vfs/path.h"
#include "widgets/binding.h"
#include "widgets/cell-renderer-icon.h"

struct _MorvekChooserDialog {
  MorvekAbstractDialog __parent__;
};

namespace {

using morvek::GCharPtr;

enum { PROP_0, PROP_FILE, PROP_OPEN };

// State of one dialog. The widget pointers are borrowed: the container hierarchy built in the init
// function owns the widgets, so they may be used only until the dialog has been destroyed.
struct ChooserDialogPrivate {
  // Owned reference, also watched and connected to "destroy" while set. Change it through
  // set_file() only, which keeps the reference, the watch, the signal and the tree's model in
  // step.
  MorvekFile *file = nullptr;
  // TRUE when accepting also opens the file; FALSE when it just stores the choice. It also selects
  // the accept button's label and whether the default check box is visible.
  gboolean open = FALSE;

  GtkWidget *header_image = nullptr;
  GtkWidget *header_label = nullptr;
  GtkWidget *tree_view = nullptr;
  GtkWidget *custom_expander = nullptr;
  GtkWidget *custom_entry = nullptr;
  GtkWidget *custom_button = nullptr;
  // Starts active and is hidden while "open" is FALSE. accept() reads its state either way, so a
  // dialog that does not open the file still sets the default application.
  GtkWidget *default_button = nullptr;
  GtkWidget *cancel_button = nullptr;
  GtkWidget *accept_button = nullptr;
};

void morvek_chooser_dialog_dispose(GObject *object);
void morvek_chooser_dialog_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec);
void morvek_chooser_dialog_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec);
void morvek_chooser_dialog_realize(GtkWidget *widget);
void morvek_chooser_dialog_response(GtkDialog *dialog, gint response);

}  // namespace

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekChooserDialog, morvek_chooser_dialog, MORVEK_TYPE_ABSTRACT_DIALOG,
                                    ChooserDialogPrivate)

namespace {

ChooserDialogPrivate *priv_of(gpointer dialog) { return morvek_chooser_dialog_get_instance_private(dialog); }

// Borrowed; NULL while the tree view shows no model.
MorvekChooserModel *model_of(MorvekChooserDialog *dialog) {
  GtkTreeModel *model = gtk_tree_view_get_model(GTK_TREE_VIEW(priv_of(dialog)->tree_view));
  return model ? MORVEK_CHOOSER_MODEL(model) : nullptr;
}

// A new reference on the application of the selected row, or NULL (no row, a group row, the
// placeholder row).
MorvekVfsMimeApplication *selected_application(MorvekChooserDialog *dialog, GtkTreeIter *iter_return = nullptr) {
  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(priv_of(dialog)->tree_view));
  GtkTreeModel *model = nullptr;
  GtkTreeIter iter;
  if (!gtk_tree_selection_get_selected(selection, &model, &iter)) return nullptr;
  MorvekVfsMimeApplication *application = nullptr;
  // Reading an object column adds a reference, so a non-null result has to be unreferenced or
  // adopted by the caller.
  gtk_tree_model_get(model, &iter, MORVEK_CHOOSER_MODEL_COLUMN_APPLICATION, &application, -1);
  // Filled in whenever a row is selected, even one without an application. With no selection the
  // caller's iterator stays untouched, so it must not be read after a NULL result.
  if (iter_return) *iter_return = iter;
  return application;
}

// Works out afresh whether the accept response is allowed, from the same source accept() will use:
// the entry while the expander is open, the selected row while it is closed. Both functions must
// keep testing the expander the same way, or the button could be enabled for a choice that
// accept() does not find.
void update_accept(MorvekChooserDialog *dialog) {
  ChooserDialogPrivate *priv = priv_of(dialog);
  gboolean sensitive;
  if (gtk_expander_get_expanded(GTK_EXPANDER(priv->custom_expander))) {
    const gchar *text = gtk_entry_get_text(GTK_ENTRY(priv->custom_entry));
    sensitive = text != nullptr && *text != '\0';
  } else {
    MorvekVfsMimeApplication *application = selected_application(dialog);
    sensitive = application != nullptr;
    // The application was needed just for the null test; the reference from selected_application()
    // ends here.
    if (application) g_object_unref(application);
  }
  gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT, sensitive);
}

// Fills the icon, the text and the tooltips from the file's MIME type. The icon theme depends on
// the dialog's screen, so set_file() calls this only on a realized dialog and the realize handler
// covers the first time.
void update_header(MorvekChooserDialog *dialog) {
  ChooserDialogPrivate *priv = priv_of(dialog);
  if (priv->file == nullptr) {
    gtk_label_set_text(GTK_LABEL(priv->header_label), "");
    return;
  }
  MorvekVfsMimeInfo *mime_info = morvek_file_get_mime_info(priv->file);
  const gchar *comment = mime_info ? morvek_vfs_mime_info_get_comment(mime_info) : nullptr;
  if (comment == nullptr) comment = "";

  GtkIconTheme *theme = gtk_icon_theme_get_for_screen(gtk_widget_get_screen(GTK_WIDGET(dialog)));
  const gchar *icon_name = mime_info ? morvek_vfs_mime_info_lookup_icon_name(mime_info, theme) : nullptr;
  MorvekIconFactory *factory = morvek_icon_factory_get_for_icon_theme(theme);
  GdkPixbuf *icon = morvek_icon_factory_load_icon(factory, icon_name, 48, FALSE);
  g_object_unref(factory);
  gtk_image_set_from_pixbuf(GTK_IMAGE(priv->header_image), icon);
  gtk_window_set_icon(GTK_WINDOW(dialog), icon);
  // The image and the window hold their own references to the pixbuf, so the one from loading it
  // is dropped here.
  if (icon) g_object_unref(icon);

  // The label text is parsed as Pango markup, so both inserted strings must be escaped: a file
  // called "a&b" goes in as "a&amp;b". Unescaped, an "&" or "<" in a name would make the markup
  // invalid and the label would not show the text.
  GCharPtr display_name(g_markup_escape_text(morvek_file_get_display_name(priv->file), -1));
  GCharPtr escaped_comment(g_markup_escape_text(comment, -1));
  GCharPtr text(g_strdup_printf(_("Open <i>%s</i> and other files of type \"%s\" with:"), display_name.get(),
                                escaped_comment.get()));
  gtk_label_set_markup(GTK_LABEL(priv->header_label), text.get());

  morvek_gtk_widget_set_tooltip(
      priv->custom_button, _("Browse the file system to select an application to open files of type \"%s\"."), comment);
  morvek_gtk_widget_set_tooltip(
      priv->default_button, _("Change the default application for files of type \"%s\" to the selected application."),
      comment);
}

// Closes the dialog when its file goes away. Destroying it leads through dispose to set_file()
// with NULL, which drops the watch and the reference.
void file_destroyed(MorvekFile *, gpointer dialog) { gtk_widget_destroy(GTK_WIDGET(dialog)); }

// Runs on each change of the model's "loading" property and acts once it has become FALSE, because
// there are no rows to expand before that.
void model_loading_changed(MorvekChooserModel *model, GParamSpec *, gpointer user_data) {
  MorvekChooserDialog *dialog = MORVEK_CHOOSER_DIALOG(user_data);
  ChooserDialogPrivate *priv = priv_of(dialog);
  if (morvek_chooser_model_get_loading(model)) return;

  // The first path is "0", the first top-level group. Passing FALSE opens that level alone, not
  // the levels below it.
  GtkTreePath *path = gtk_tree_path_new_first();
  gtk_tree_view_expand_row(GTK_TREE_VIEW(priv->tree_view), path, FALSE);
  gtk_tree_path_free(path);

  // An unrealized dialog has no GdkWindow to set a cursor on. The null cursor ends the watch
  // cursor that the realize handler put there while the model was loading.
  if (gtk_widget_get_realized(GTK_WIDGET(dialog))) {
    gdk_window_set_cursor(gtk_widget_get_window(GTK_WIDGET(dialog)), nullptr);
  }
  if (gtk_widget_get_realized(priv->tree_view)) gtk_widget_grab_focus(priv->tree_view);
}

// Swaps the file and everything that hangs on it: old connections and model go first, then the new
// ones are set up. Passing NULL just tears down, which is how dispose uses it. The same file again
// is a no-op, so no new model is loaded and no notification is sent.
void set_file(MorvekChooserDialog *dialog, MorvekFile *file) {
  ChooserDialogPrivate *priv = priv_of(dialog);
  if (priv->file == file) return;
  if (priv->file) {
    // The handler must be disconnected while the tree view still holds the model: set_model()
    // below may release the last reference. If something else keeps the model alive, a late
    // loading notification would otherwise still reach this dialog.
    if (GtkTreeModel *model = gtk_tree_view_get_model(GTK_TREE_VIEW(priv->tree_view))) {
      g_signal_handlers_disconnect_by_func(model, (gpointer)model_loading_changed, dialog);
    }
    gtk_tree_view_set_model(GTK_TREE_VIEW(priv->tree_view), nullptr);
    g_signal_handlers_disconnect_by_func(priv->file, (gpointer)file_destroyed, dialog);
    morvek_file_unwatch(priv->file);
    // The field is cleared before the reference is dropped, so code that runs as a result of the
    // unref finds NULL here and not a dying file.
    g_object_unref(std::exchange(priv->file, nullptr));
  }
  if (file) {
    priv->file = MORVEK_FILE(g_object_ref(file));
    morvek_file_watch(file);
    g_signal_connect(file, "destroy", G_CALLBACK(file_destroyed), dialog);

    MorvekChooserModel *model = morvek_chooser_model_new(morvek_file_get_mime_info(file));
    gtk_tree_view_set_model(GTK_TREE_VIEW(priv->tree_view), GTK_TREE_MODEL(model));
    // Connecting after the model was created loses no notification: the rows are filled from a
    // poll in the main loop, which cannot run before this function has returned to it.
    g_signal_connect(model, "notify::loading", G_CALLBACK(model_loading_changed), dialog);
    // The tree view holds the model (and the loader thread behind it) from here on.
    g_object_unref(model);
  }
  // Before realization the header is left alone. During g_object_new() the "screen" property may
  // still be waiting to be set, and the icon theme is looked up by screen.
  if (gtk_widget_get_realized(GTK_WIDGET(dialog))) update_header(dialog);
  g_object_notify(G_OBJECT(dialog), "file");
}

void set_open(MorvekChooserDialog *dialog, gboolean open) {
  ChooserDialogPrivate *priv = priv_of(dialog);
  priv->open = open;
  // The button was added with a stock id, so its label is read as a stock id too and brings the
  // matching translated text and icon.
  gtk_button_set_label(GTK_BUTTON(priv->accept_button), open ? GTK_STOCK_OPEN : GTK_STOCK_OK);
  g_object_notify(G_OBJECT(dialog), "open");
}

// Asked by the tree selection before a row changes state. It lets application rows be selected and
// refuses group and placeholder rows, so a click on a group title cannot become a choice.
gboolean select_function(GtkTreeSelection *, GtkTreeModel *model, GtkTreePath *path, gboolean currently_selected,
                         gpointer) {
  // Here the row is about to be unselected, which has to be allowed for every row; a refusal would
  // leave the old row selected.
  if (currently_selected) return TRUE;
  GtkTreeIter iter;
  if (!gtk_tree_model_get_iter(model, &iter, path)) return FALSE;
  MorvekVfsMimeApplication *application = nullptr;
  gtk_tree_model_get(model, &iter, MORVEK_CHOOSER_MODEL_COLUMN_APPLICATION, &application, -1);
  if (application == nullptr) return FALSE;
  g_object_unref(application);
  return TRUE;
}

// Copies the selected application's command into the entry and refreshes the accept button. An
// empty selection leaves the entry as it is, so the command survives when opening the expander
// clears the selection.
void selection_changed(GtkTreeSelection *, gpointer user_data) {
  MorvekChooserDialog *dialog = MORVEK_CHOOSER_DIALOG(user_data);
  // The command of a chosen application is the natural start for a custom command.
  if (MorvekVfsMimeApplication *application = selected_application(dialog)) {
    const gchar *command = morvek_vfs_mime_handler_get_command(MORVEK_VFS_MIME_HANDLER(application));
    // GtkEntry takes valid UTF-8 only, while a command may hold bytes in another encoding. Such a
    // command is skipped and the entry keeps its former text.
    if (command && g_utf8_validate(command, -1, nullptr)) {
      gtk_entry_set_text(GTK_ENTRY(priv_of(dialog)->custom_entry), command);
    }
    g_object_unref(application);
  }
  update_accept(dialog);
}

void expander_notify(GtkExpander *expander, GParamSpec *, gpointer user_data) {
  MorvekChooserDialog *dialog = MORVEK_CHOOSER_DIALOG(user_data);
  if (gtk_expander_get_expanded(expander)) {
    // The list does not count while a custom command is in use, so its selection is cleared. This
    // emits "changed" and runs selection_changed(), which finds no application and leaves the
    // prefilled command in place.
    gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(priv_of(dialog)->tree_view)));
  }
  // Needed although clearing the selection may already have refreshed the button: closing the
  // expander, or opening it with nothing selected, changes the rule without any selection change.
  update_accept(dialog);
}

void entry_changed(GtkEditable *, gpointer dialog) { update_accept(MORVEK_CHOOSER_DIALOG(dialog)); }

// Double click or Enter on a row. An application row accepts the dialog; a row without an
// application opens or closes instead. accept() then reads the tree's selection, not this path.
void row_activated(GtkTreeView *tree_view, GtkTreePath *path, GtkTreeViewColumn *, gpointer dialog) {
  GtkTreeModel *model = gtk_tree_view_get_model(tree_view);
  GtkTreeIter iter;
  if (!gtk_tree_model_get_iter(model, &iter, path)) return;
  MorvekVfsMimeApplication *application = nullptr;
  gtk_tree_model_get(model, &iter, MORVEK_CHOOSER_MODEL_COLUMN_APPLICATION, &application, -1);
  if (application) {
    // The pointer served as a null test only, so its reference can go before the response, which
    // may destroy the dialog.
    g_object_unref(application);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  } else if (gtk_tree_view_row_expanded(tree_view, path)) {
    gtk_tree_view_collapse_row(tree_view, path);
  } else {
    gtk_tree_view_expand_row(tree_view, path, FALSE);
  }
}

void remove_launcher_activated(GtkMenuItem *, gpointer user_data) {
  MorvekChooserDialog *dialog = MORVEK_CHOOSER_DIALOG(user_data);
  ChooserDialogPrivate *priv = priv_of(dialog);
  GtkTreeIter iter;
  // The iterator is kept across the question below. GtkTreeStore iterators persist while their row
  // exists, which is why it can be used again after a validity check.
  MorvekVfsMimeApplication *application = selected_application(dialog, &iter);
  if (application == nullptr) return;
  // Keeps the application alive to the end of the function. The name below is borrowed from it and
  // is still needed for the error message after the nested loop.
  morvek::RefPtr<MorvekVfsMimeApplication> held = morvek::RefPtr<MorvekVfsMimeApplication>::adopt(application);
  if (!morvek_vfs_mime_application_is_usercreated(application)) return;

  const gchar *name = morvek_vfs_mime_handler_get_name(MORVEK_VFS_MIME_HANDLER(application));
  GtkWidget *question = gtk_message_dialog_new(
      GTK_WINDOW(dialog), GtkDialogFlags(GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_MODAL), GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, _("Are you sure that you want to remove \"%s\"?"), name);
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(question), "%s",
      _("This will remove the application launcher that appears in the file context menu, but will not uninstall "
        "the application itself.\n\nYou can only remove application launchers that were created using the custom "
        "command box in the \"Open With\" dialog of the file manager."));
  gtk_dialog_add_buttons(GTK_DIALOG(question), GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_REMOVE,
                         GTK_RESPONSE_YES, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_YES);
  // The question goes with the dialog when that closes during the question's own loop.
  morvek::WidgetHold owner(dialog), held_question(question);
  const gint response = gtk_dialog_run(GTK_DIALOG(question));
  gtk_widget_destroy(question);
  // This test must come before any further use of the dialog: if it was destroyed during the
  // question, its tree view and file are gone as well.
  if (response != GTK_RESPONSE_YES || owner.gone()) return;

  // The question ran a nested loop: the model may have been replaced meanwhile.
  MorvekChooserModel *model = model_of(dialog);
  if (model == nullptr || !gtk_tree_store_iter_is_valid(GTK_TREE_STORE(model), &iter)) return;
  GError *error = nullptr;
  if (morvek_chooser_model_remove(model, &iter, &error)) {
    // Announces the change on the file, since the applications offered for it may differ now. The
    // null check is needed because the file can have been unset during the question.
    if (priv->file) morvekx_file_info_changed(MORVEKX_FILE_INFO(priv->file));
  } else {
    morvek_dialogs_show_error(dialog, error, _("Failed to remove \"%s\""), name);
    g_error_free(error);
  }
}

// Shows the context menu for the selected application and tells whether there was one. Without a
// selected application it returns FALSE, so that a keyboard request counts as unhandled.
gboolean popup_menu(MorvekChooserDialog *dialog, guint button, guint32 time) {
  MorvekVfsMimeApplication *application = selected_application(dialog);
  if (application == nullptr) return FALSE;
  GtkWidget *menu = gtk_menu_new();
  GtkWidget *item = gtk_image_menu_item_new_with_mnemonic(_("_Remove Launcher"));
  gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item),
                                gtk_image_new_from_stock(GTK_STOCK_REMOVE, GTK_ICON_SIZE_MENU));
  // Launchers the user did not create still get the menu, with the item greyed out.
  gtk_widget_set_sensitive(item, morvek_vfs_mime_application_is_usercreated(application));
  g_signal_connect(item, "activate", G_CALLBACK(remove_launcher_activated), dialog);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  gtk_widget_show_all(menu);
  // The menu item does not use this reference: its handler asks for the selection again when
  // activated.
  g_object_unref(application);
  morvek_gtk_menu_run(GTK_MENU(menu), dialog, nullptr, nullptr, button, time);
  return TRUE;
}

// On a right click, selects the row under the pointer before the menu opens, since popup_menu()
// works on the selection and not on a position. Clicks with other buttons, and clicks below the
// last row, return FALSE and get the tree view's own handling.
gboolean tree_button_press(GtkWidget *tree_view, GdkEventButton *event, gpointer dialog) {
  if (event->button != 3 || event->type != GDK_BUTTON_PRESS) return FALSE;
  GtkTreePath *path = nullptr;
  if (!gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(tree_view), gint(event->x), gint(event->y), &path, nullptr, nullptr,
                                     nullptr)) {
    return FALSE;
  }
  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_view));
  // Cleared first because select_function() may refuse the new row. On a group title nothing is
  // then selected and no menu appears; without this line the menu would act on the previously
  // selected application.
  gtk_tree_selection_unselect_all(selection);
  gtk_tree_selection_select_path(selection, path);
  gtk_tree_path_free(path);
  popup_menu(MORVEK_CHOOSER_DIALOG(dialog), event->button, event->time);
  // TRUE even when no menu was shown: the default handler must not process the click a second
  // time.
  return TRUE;
}

gboolean tree_popup_menu(GtkWidget *, gpointer dialog) {
  // Button 0 stands for a menu opened without a mouse button, here from the keyboard.
  return popup_menu(MORVEK_CHOOSER_DIALOG(dialog), 0, gtk_get_current_event_time());
}

// The first word of a command as the shell would split it, else the text up to the first blank.
std::string program_of(const gchar *command) {
  gint argc = 0;
  gchar **argv = nullptr;
  std::string program;
  // Parsing fails on an empty command or an unclosed quote, and argv then stays NULL, which
  // g_strfreev() accepts. For example, "gimp -n" parses to "gimp", while vi "a b with its quote
  // left open fails and falls back to the text before the first blank, vi.
  if (g_shell_parse_argv(command, &argc, &argv, nullptr) && argc > 0) {
    program = argv[0];
  } else {
    const gchar *space = strchr(command, ' ');
    program = space ? std::string(command, space) : std::string(command);
  }
  g_strfreev(argv);
  return program;
}

// The program as one word of a launcher's command: bare when nothing in it is special, else in
// double quotes (the launcher's own quoting, which the command parser reads as well); a "%" is
// doubled so that it cannot be taken for a field code.
std::string command_word_for_program(const gchar *filename) {
  // An empty name counts as special, so it becomes a pair of quotes rather than no word at all.
  bool bare = *filename != '\0';
  for (const gchar *p = filename; *p != '\0' && bare; ++p)
    bare = g_ascii_isalnum(*p) || strchr("/._-+,:@", *p) != nullptr || (guchar(*p) & 0x80) != 0;
  std::string word;
  if (!bare) word += '"';
  for (const gchar *p = filename; *p != '\0'; ++p) {
    // These four characters keep a meaning inside double quotes and so get a backslash. For
    // example, /opt/my app becomes "/opt/my app" with the quotes, /opt/a$b becomes "/opt/a\$b",
    // and /opt/50%/run becomes "/opt/50%%/run".
    if (!bare && strchr("\"`$\\", *p)) word += '\\';
    word += *p;
    if (*p == '%') word += '%';
  }
  if (!bare) word += '"';
  return word;
}

// Lets the user pick a program file and writes it into the entry as one quoted word, replacing the
// whole command there. Setting the entry emits "changed", so the accept button follows by itself.
void browse_clicked(GtkButton *, gpointer user_data) {
  MorvekChooserDialog *dialog = MORVEK_CHOOSER_DIALOG(user_data);
  ChooserDialogPrivate *priv = priv_of(dialog);
  GtkWidget *chooser =
      gtk_file_chooser_dialog_new(_("Select an Application"), GTK_WINDOW(dialog), GTK_FILE_CHOOSER_ACTION_OPEN,
                                  GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_OPEN, GTK_RESPONSE_ACCEPT, nullptr);
  // The result is used as a file name in a command, so locations without a local path are kept
  // out.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);

  struct FilterSpec {
    const char *name;
    std::initializer_list<const char *> mime_types;
    std::initializer_list<const char *> patterns;
  };
  // The names are marked with N_ here and translated by _() in the loop. The second entry becomes
  // the initial filter by its position, so inserting or reordering entries also means adapting the
  // index used below.
  const FilterSpec filters[] = {
      {N_("All Files"), {}, {"*"}},
      {N_("Executable Files"),
       {"application/x-csh", "application/x-executable", "application/x-perl", "application/x-python",
        "application/x-ruby", "application/x-shellscript"},
       {"*.pl", "*.py", "*.rb", "*.sh"}},
      {N_("Perl Scripts"), {"application/x-perl"}, {"*.pl"}},
      {N_("Python Scripts"), {"application/x-python"}, {"*.py"}},
      {N_("Ruby Scripts"), {"application/x-ruby"}, {"*.rb"}},
      {N_("Shell Scripts"), {"application/x-csh", "application/x-shellscript"}, {"*.sh"}},
  };
  for (const FilterSpec &spec : filters) {
    GtkFileFilter *filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, _(spec.name));
    for (const char *type : spec.mime_types) gtk_file_filter_add_mime_type(filter, type);
    for (const char *pattern : spec.patterns) gtk_file_filter_add_pattern(filter, pattern);
    // The chooser takes over the floating reference of the new filter, so there is nothing to
    // unref.
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    if (&spec == &filters[1]) gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), filter);
  }
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), "/usr/bin");

  std::string program = program_of(gtk_entry_get_text(GTK_ENTRY(priv->custom_entry)));
  // A bare program name is looked up in PATH so that the chooser can start on its file: "gimp -n"
  // gives "gimp", which may be found as /usr/bin/gimp. If the search fails the name stays relative
  // and nothing is preselected.
  if (!program.empty() && !g_path_is_absolute(program.c_str())) {
    if (gchar *found = g_find_program_in_path(program.c_str())) {
      program = found;
      g_free(found);
    }
  }
  // Comes after the folder was set, because selecting a file also moves the chooser to that file's
  // folder.
  if (g_path_is_absolute(program.c_str())) gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), program.c_str());

  morvek::WidgetHold owner(dialog), held(chooser);
  // The dialog must be checked before the entry is touched: the entry is destroyed along with it.
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT && !owner.gone()) {
    GCharPtr filename(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser)));
    if (filename) {
      // A path with a blank must stay one word: unquoted, running it would run only its first part.
      gtk_entry_set_text(GTK_ENTRY(priv->custom_entry), command_word_for_program(filename.get()).c_str());
    }
  }
  gtk_widget_destroy(chooser);
}

// Carries out the choice in three steps: get the application (a new launcher for a typed command,
// else the selected row), make it the default if the box is ticked, and start it if "open" is set.
// A failure in either of the first two shows an error and skips the rest. Each way out after the
// database was fetched has to release it.
void accept(MorvekChooserDialog *dialog) {
  ChooserDialogPrivate *priv = priv_of(dialog);
  if (priv->file == nullptr) return;
  MorvekFile *file = priv->file;
  // The error dialogs and the change notification can lead to the dialog dropping its file. This
  // extra reference keeps the file, and with it the path and MIME type taken from it, usable to
  // the end.
  morvek::RefPtr<MorvekFile> hold(file);
  MorvekVfsMimeDatabase *database = morvek_vfs_mime_database_get_default();
  MorvekVfsMimeInfo *mime_info = morvek_file_get_mime_info(file);
  morvek::RefPtr<MorvekVfsMimeApplication> application;

  if (gtk_expander_get_expanded(GTK_EXPANDER(priv->custom_expander))) {
    const gchar *command = gtk_entry_get_text(GTK_ENTRY(priv->custom_entry));
    // The new launcher is named after its program: for the command "/usr/bin/gimp -n" the program
    // is /usr/bin/gimp and the name is gimp.
    GCharPtr name(g_path_get_basename(program_of(command).c_str()));
    GError *error = nullptr;
    application = morvek::RefPtr<MorvekVfsMimeApplication>::adopt(
        morvek_vfs_mime_database_add_application(database, mime_info, name.get(), command, &error));
    if (!application) {
      morvek_dialogs_show_error(dialog, error, _("Failed to add new application \"%s\""), name.get());
      g_clear_error(&error);
      g_object_unref(database);
      return;
    }
  } else {
    // Can be NULL when the response comes without a selection; both steps below test for that and
    // do nothing.
    application = morvek::RefPtr<MorvekVfsMimeApplication>::adopt(selected_application(dialog));
  }

  if (application && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(priv->default_button))) {
    GError *error = nullptr;
    if (!morvek_vfs_mime_database_set_default_application(database, mime_info, application.get(), &error)) {
      morvek_dialogs_show_error(dialog, error, _("Failed to set default application for \"%s\""),
                                morvek_file_get_display_name(file));
      g_clear_error(&error);
      g_object_unref(database);
      return;
    }
    // Sent only after the default was really stored, so that listeners which look it up again see
    // the new application.
    morvekx_file_info_changed(MORVEKX_FILE_INFO(file));
  }

  if (application && priv->open) {
    // A single list node on the stack is enough for one path and needs no freeing.
    GList path_list = {morvek_file_get_path(file), nullptr, nullptr};
    GError *error = nullptr;
    if (!morvek_vfs_mime_handler_exec(MORVEK_VFS_MIME_HANDLER(application.get()),
                                      gtk_widget_get_screen(GTK_WIDGET(dialog)), &path_list, &error)) {
      morvek_dialogs_show_error(dialog, error, _("Failed to execute \"%s\""),
                                morvek_vfs_mime_handler_get_name(MORVEK_VFS_MIME_HANDLER(application.get())));
      g_clear_error(&error);
    }
  }
  g_object_unref(database);
}

// Setting "style" or "weight" on a text cell marks it set, and the column applies its attributes
// in an order of its own: a row whose weight is unset (0, the thinnest) would come out in the
// thinnest face. The values are therefore applied here, each before its "-set" flag.
void name_cell_data(GtkTreeViewColumn *, GtkCellRenderer *renderer, GtkTreeModel *model, GtkTreeIter *iter, gpointer) {
  // The string column is returned as a copy, freed below once the renderer has taken its own.
  gchar *name = nullptr;
  PangoStyle style = PANGO_STYLE_NORMAL;
  PangoWeight weight = PANGO_WEIGHT_NORMAL;
  gboolean style_set = FALSE, weight_set = FALSE;
  gtk_tree_model_get(model, iter, MORVEK_CHOOSER_MODEL_COLUMN_NAME, &name, MORVEK_CHOOSER_MODEL_COLUMN_STYLE, &style,
                     MORVEK_CHOOSER_MODEL_COLUMN_STYLE_SET, &style_set, MORVEK_CHOOSER_MODEL_COLUMN_WEIGHT, &weight,
                     MORVEK_CHOOSER_MODEL_COLUMN_WEIGHT_SET, &weight_set, -1);
  // g_object_set() applies the properties from left to right. For an ordinary row, "weight" 0
  // first switches the flag on and "weight-set" FALSE then switches it off again; for a group row,
  // 600 is followed by TRUE and stays.
  g_object_set(renderer, "text", name, "style", style, "style-set", style_set, "weight", weight, "weight-set",
               weight_set, nullptr);
  g_free(name);
}

// Class handler of "response". It runs before the destroy handler that
// morvek_show_chooser_dialog() connects with connect_after, so accept() still finds its widgets.
// The dialog closes afterwards whether or not accept() succeeded.
void morvek_chooser_dialog_response(GtkDialog *dialog, gint response) {
  if (response == GTK_RESPONSE_ACCEPT) accept(MORVEK_CHOOSER_DIALOG(dialog));
}

void morvek_chooser_dialog_realize(GtkWidget *widget) {
  // The parent class creates the GdkWindow, so it must run first: the cursor below needs that
  // window, and the header needs the dialog on its final screen.
  GTK_WIDGET_CLASS(morvek_chooser_dialog_parent_class)->realize(widget);
  MorvekChooserDialog *dialog = MORVEK_CHOOSER_DIALOG(widget);
  update_header(dialog);
  MorvekChooserModel *model = model_of(dialog);
  if (model && morvek_chooser_model_get_loading(model)) {
    GdkCursor *cursor = gdk_cursor_new_for_display(gtk_widget_get_display(widget), GDK_WATCH);
    gdk_window_set_cursor(gtk_widget_get_window(widget), cursor);
    // The window keeps its own reference to the cursor.
    gdk_cursor_unref(cursor);
  }
}

// Releases the file and model while the child widgets still exist, since set_file() works on the
// tree view; chaining up destroys them. GObject may run dispose more than once, and the second
// time set_file() returns at once because the file is already NULL.
void morvek_chooser_dialog_dispose(GObject *object) {
  set_file(MORVEK_CHOOSER_DIALOG(object), nullptr);
  G_OBJECT_CLASS(morvek_chooser_dialog_parent_class)->dispose(object);
}

void morvek_chooser_dialog_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  ChooserDialogPrivate *priv = priv_of(object);
  switch (prop_id) {
    case PROP_FILE:
      g_value_set_object(value, priv->file);
      break;
    case PROP_OPEN:
      g_value_set_boolean(value, priv->open);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

void morvek_chooser_dialog_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  MorvekChooserDialog *dialog = MORVEK_CHOOSER_DIALOG(object);
  switch (prop_id) {
    case PROP_FILE:
      // The GValue lends the object; set_file() takes its own reference.
      set_file(dialog, MORVEK_FILE(g_value_get_object(value)));
      break;
    case PROP_OPEN:
      set_open(dialog, g_value_get_boolean(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

}  // namespace

static void morvek_chooser_dialog_class_init(MorvekChooserDialogClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->dispose = morvek_chooser_dialog_dispose;
  object_class->get_property = morvek_chooser_dialog_get_property;
  object_class->set_property = morvek_chooser_dialog_set_property;
  GTK_WIDGET_CLASS(klass)->realize = morvek_chooser_dialog_realize;
  GTK_DIALOG_CLASS(klass)->response = morvek_chooser_dialog_response;

  // Not a construct property, so a dialog made without a file simply has an empty list until one
  // is set.
  g_object_class_install_property(object_class, PROP_FILE,
                                  g_param_spec_object("file", "file", "file", MORVEK_TYPE_FILE,
                                                      GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  // As a construct property this is set for every new dialog, even when the caller leaves it out.
  // set_open() therefore always runs once and gives the accept button its label.
  g_object_class_install_property(
      object_class, PROP_OPEN,
      g_param_spec_boolean("open", "open", "open", FALSE,
                           GParamFlags(G_PARAM_READWRITE | G_PARAM_CONSTRUCT | G_PARAM_STATIC_STRINGS)));
}

// Builds the widgets before any property is set, which lets set_file() and set_open() rely on
// every pointer in the private data.
static void morvek_chooser_dialog_init(MorvekChooserDialog *dialog) {
  ChooserDialogPrivate *priv = priv_of(dialog);
  gtk_dialog_set_has_separator(GTK_DIALOG(dialog), FALSE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  // A fixed window follows the size its contents ask for, so the width and height requests below
  // decide the layout, and the window grows and shrinks with the expander.
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_title(GTK_WINDOW(dialog), _("Open With"));

  GtkWidget *vbox = gtk_vbox_new(FALSE, 12);
  gtk_container_set_border_width(GTK_CONTAINER(vbox), 6);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), vbox, TRUE, TRUE, 0);
  gtk_widget_show(vbox);

  GtkWidget *header = gtk_hbox_new(FALSE, 6);
  gtk_box_pack_start(GTK_BOX(vbox), header, FALSE, FALSE, 0);
  gtk_widget_show(header);
  priv->header_image = gtk_image_new();
  gtk_box_pack_start(GTK_BOX(header), priv->header_image, FALSE, FALSE, 0);
  gtk_widget_show(priv->header_image);
  priv->header_label = gtk_label_new("");
  gtk_misc_set_alignment(GTK_MISC(priv->header_label), 0.0f, 0.5f);
  gtk_label_set_line_wrap(GTK_LABEL(priv->header_label), TRUE);
  // A wrapping label needs a given width to break its lines at; the height follows from the text.
  gtk_widget_set_size_request(priv->header_label, 350, -1);
  gtk_box_pack_start(GTK_BOX(header), priv->header_label, FALSE, FALSE, 0);
  gtk_widget_show(priv->header_label);

  GtkWidget *box = gtk_vbox_new(FALSE, 6);
  gtk_box_pack_start(GTK_BOX(vbox), box, TRUE, TRUE, 0);
  gtk_widget_show(box);

  GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_size_request(scrolled, -1, 270);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  gtk_box_pack_start(GTK_BOX(box), scrolled, TRUE, TRUE, 0);
  gtk_widget_show(scrolled);

  priv->tree_view = gtk_tree_view_new();
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(priv->tree_view), FALSE);
  g_signal_connect(priv->tree_view, "row-activated", G_CALLBACK(row_activated), dialog);
  g_signal_connect(priv->tree_view, "button-press-event", G_CALLBACK(tree_button_press), dialog);
  g_signal_connect(priv->tree_view, "popup-menu", G_CALLBACK(tree_popup_menu), dialog);
  gtk_container_add(GTK_CONTAINER(scrolled), priv->tree_view);
  gtk_widget_show(priv->tree_view);

  GtkTreeViewColumn *column = gtk_tree_view_column_new();
  gtk_tree_view_column_set_expand(column, TRUE);
  gtk_tree_view_column_set_sort_column_id(column, MORVEK_CHOOSER_MODEL_COLUMN_NAME);
  GtkCellRenderer *renderer = zub_cell_renderer_icon_new();
  g_object_set(renderer, "follow-state", FALSE, "size", 24, nullptr);
  gtk_tree_view_column_pack_start(column, renderer, FALSE);
  gtk_tree_view_column_set_attributes(column, renderer, "icon", MORVEK_CHOOSER_MODEL_COLUMN_ICON, nullptr);
  renderer = gtk_cell_renderer_text_new();
  gtk_tree_view_column_pack_start(column, renderer, TRUE);
  // A data function is used here instead of column attributes because the order in which the style
  // properties are applied matters.
  gtk_tree_view_column_set_cell_data_func(column, renderer, name_cell_data, nullptr, nullptr);
  gtk_tree_view_append_column(GTK_TREE_VIEW(priv->tree_view), column);

  priv->custom_expander = gtk_expander_new_with_mnemonic(_("Use a _custom command:"));
  gtk_widget_set_tooltip_text(priv->custom_expander,
                              _("Use a custom command for an application that is not available from the above "
                                "application list."));
  g_signal_connect(priv->custom_expander, "notify::expanded", G_CALLBACK(expander_notify), dialog);
  gtk_box_pack_start(GTK_BOX(box), priv->custom_expander, FALSE, FALSE, 0);
  gtk_widget_show(priv->custom_expander);

  GtkWidget *hbox = gtk_hbox_new(FALSE, 2);
  gtk_container_add(GTK_CONTAINER(priv->custom_expander), hbox);
  gtk_widget_show(hbox);
  priv->custom_entry = gtk_entry_new();
  // Enter in the entry triggers the default response, which is set to accept further down.
  gtk_entry_set_activates_default(GTK_ENTRY(priv->custom_entry), TRUE);
  g_signal_connect(priv->custom_entry, "changed", G_CALLBACK(entry_changed), dialog);
  gtk_box_pack_start(GTK_BOX(hbox), priv->custom_entry, TRUE, TRUE, 0);
  gtk_widget_show(priv->custom_entry);
  priv->custom_button = gtk_button_new_with_mnemonic(_("_Browse..."));
  g_signal_connect(priv->custom_button, "clicked", G_CALLBACK(browse_clicked), dialog);
  gtk_box_pack_start(GTK_BOX(hbox), priv->custom_button, FALSE, FALSE, 0);
  gtk_widget_show(priv->custom_button);

  priv->default_button = gtk_check_button_new_with_mnemonic(_("Use as _default for this kind of file"));
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(priv->default_button), TRUE);
  // There is no show call for this button: its visibility comes from the binding to "open" below.
  gtk_box_pack_start(GTK_BOX(box), priv->default_button, FALSE, FALSE, 0);

  // While a custom command is being typed the list is out of play.
  zub_binding_new_with_negation(G_OBJECT(priv->custom_expander), "expanded", G_OBJECT(priv->tree_view), "sensitive");
  zub_binding_new(G_OBJECT(dialog), "open", G_OBJECT(priv->default_button), "visible");

  priv->cancel_button = gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL);
  priv->accept_button = gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_OK, GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Nothing is chosen yet. update_accept() enables the response as soon as there is an application
  // or a command.
  gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT, FALSE);

  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(priv->tree_view));
  gtk_tree_selection_set_select_function(selection, select_function, nullptr, nullptr);
  // Connected near the end because selection_changed() reaches the entry, the expander and the
  // accept response, which must exist by then.
  g_signal_connect(selection, "changed", G_CALLBACK(selection_changed), dialog);
}

// Creates and shows the dialog without waiting for an answer. The parent may be a widget, a screen
// or NULL; the dialog is modal and tied to a window only when one was found. It holds its own
// reference to the file, so the caller keeps its own.
void morvek_show_chooser_dialog(gpointer parent, MorvekFile *file, gboolean open) {
  MK_RETURN_IF_FAIL(parent == NULL || GDK_IS_SCREEN(parent) || GTK_IS_WIDGET(parent));
  MK_RETURN_IF_FAIL(MORVEK_IS_FILE(file));

  GtkWindow *window = nullptr;
  GdkScreen *screen = morvek_util_parse_parent(parent, &window);

  GtkWidget *dialog =
      GTK_WIDGET(g_object_new(MORVEK_TYPE_CHOOSER_DIALOG, "file", file, "open", open, "screen", screen, nullptr));
  if (window) {
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_transient_for(GTK_WINDOW(dialog), window);
  }
  // Connected with "after" so that the class handler has dealt with the response first. It
  // destroys the dialog on any response, cancel and window close included.
  g_signal_connect_after(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  _morvek_dialogs_take_window(GTK_WINDOW(dialog));
  gtk_widget_show(dialog);
}
