/*
 * Implements the dialog in which one custom action is edited, with a page for its texts and icon
 * and a page for the conditions under which it appears. The widgets themselves hold the state:
 * morvek_uca_editor_load copies a model row into them and morvek_uca_editor_save writes them back,
 * and nothing reaches the model in between. The dialog does not act on OK by itself; whoever runs
 * it calls save after that response. The icon name is kept as object data on the icon button, and
 * morvek_uca_editor_set_icon_name keeps it in step with the picture shown.
 */
#include "extensions/plugin-types.h"
#include "plugins/uca/editor.h"

#include <glib/gi18n-lib.h>

#include <cstring>
#include <string>

#include "dialogs/dialogs.h"
#include "util/check.h"
#include "widgets/compat.h"
#include "widgets/icon-chooser-dialog.h"
#include "widgets/pixbuf.h"

struct _MorvekUcaEditor {
  GtkDialog __parent__;

  // A reference of our own, released in editor_finalize; the widgets below belong to their
  // containers.
  GtkTooltips *tooltips;
  GtkWidget *name_entry;
  GtkWidget *description_entry;
  GtkWidget *command_entry;
  // Holds the chosen icon as "morvek-uca-icon-name".
  GtkWidget *icon_button;
  GtkWidget *patterns_entry;
  GtkWidget *directories_button;
  GtkWidget *audio_files_button;
  GtkWidget *image_files_button;
  GtkWidget *text_files_button;
  GtkWidget *video_files_button;
  GtkWidget *other_files_button;
};

struct _MorvekUcaEditorClass {
  GtkDialogClass __parent__;
};

namespace {

// Key of the object data on icon_button. The value is an absolute path or an icon theme name, and
// is absent when no icon is set.
constexpr const char *kIconKey = "morvek-uca-icon-name";
// Largest width and height of the button's picture, in pixels.
constexpr gint kIconSize = 48;

// Stays 0 until morvek_uca_editor_register_type has run.
GType editor_type;
gpointer editor_parent_class;

// Makes a right-aligned label whose mnemonic moves the focus to field. The caller attaches it.
GtkWidget *field_label(const gchar *text, GtkWidget *field) {
  GtkWidget *label = gtk_label_new_with_mnemonic(text);
  gtk_misc_set_alignment(GTK_MISC(label), 1.0f, 0.5f);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), field);
  // The label names its field for assistive technologies as well.
  AtkObject *label_object = gtk_widget_get_accessible(label);
  AtkObject *field_object = gtk_widget_get_accessible(field);
  // The set belongs to the field's accessible object and comes with a reference, so adding to it
  // changes the field itself. The set keeps the relation, and both local references are dropped.
  AtkRelationSet *relations = atk_object_ref_relation_set(field_object);
  AtkRelation *relation = atk_relation_new(&label_object, 1, ATK_RELATION_LABELLED_BY);
  atk_relation_set_add(relations, relation);
  g_object_unref(relation);
  g_object_unref(relations);
  gtk_widget_show(label);
  return label;
}

// The text is escaped as an argument of the format, so "%f" from the legend appears literally and
// a translation may contain "<" or "&".
GtkWidget *small_label(const gchar *text, bool bold) {
  GtkWidget *label = gtk_label_new(nullptr);
  gchar *markup = g_markup_printf_escaped(bold ? "<small><b>%s</b></small>" : "<small>%s</small>", text);
  gtk_label_set_markup(GTK_LABEL(label), markup);
  g_free(markup);
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  gtk_widget_show(label);
  return label;
}

const GtkAttachOptions kFill = GtkAttachOptions(GTK_FILL);
const GtkAttachOptions kExpandFill = GtkAttachOptions(GTK_EXPAND | GTK_FILL);

// Creates the entry but attaches only its label, in column 0. The caller places the entry in
// column 1, because the command row first puts it in a box next to a browse button.
GtkWidget *entry_row(MorvekUcaEditor *editor, GtkWidget *table, guint row, const gchar *label_text, const gchar *tip) {
  GtkWidget *entry = gtk_entry_new();
  zub_gtk_tooltips_set_tip(editor->tooltips, entry, tip);
  gtk_table_attach(GTK_TABLE(table), field_label(label_text, entry), 0, 1, row, row + 1, kFill, kFill, 0, 0);
  gtk_widget_show(entry);
  return entry;
}

GtkWidget *icon_hint_row(const gchar *text) {
  GtkWidget *hbox = gtk_hbox_new(FALSE, 6);
  GtkWidget *image = gtk_image_new_from_stock(GTK_STOCK_DIALOG_INFO, GTK_ICON_SIZE_DND);
  gtk_misc_set_alignment(GTK_MISC(image), 0.5f, 0.0f);
  gtk_box_pack_start(GTK_BOX(hbox), image, FALSE, TRUE, 0);
  GtkWidget *label = gtk_label_new(text);
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  gtk_box_pack_start(GTK_BOX(hbox), label, TRUE, TRUE, 0);
  gtk_widget_show_all(hbox);
  return hbox;
}

// Lets the user pick an icon, starting from the present one. The name in the title is what the
// entry holds at the moment, saved or not.
void icon_clicked(GtkWidget *, MorvekUcaEditor *editor) {
  const gchar *name = gtk_entry_get_text(GTK_ENTRY(editor->name_entry));
  gchar *title = g_strdup_printf(_("Select an Icon for \"%s\""), *name != '\0' ? name : _("Unknown"));
  GtkWidget *chooser = zub_icon_chooser_dialog_new(title, GTK_WINDOW(editor), GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL,
                                                   GTK_STOCK_OK, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_alternative_button_order(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT, GTK_RESPONSE_CANCEL, -1);
  gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  g_free(title);
  if (auto *icon = static_cast<const gchar *>(g_object_get_data(G_OBJECT(editor->icon_button), kIconKey)))
    zub_icon_chooser_dialog_set_icon(ZUB_ICON_CHOOSER_DIALOG(chooser), icon);
  // The editor closing during the run takes the chooser with it and drops the choice.
  morvek::WidgetHold owner(editor), held(chooser);
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT && !owner.gone() && !held.gone()) {
    // The dialog returns a new string, and set_icon_name stores a copy, so this one is freed here.
    gchar *icon = zub_icon_chooser_dialog_get_icon(ZUB_ICON_CHOOSER_DIALOG(chooser));
    morvek_uca_editor_set_icon_name(editor, icon);
    g_free(icon);
  }
  gtk_widget_destroy(chooser);
}

// Adds a filter that lets a file through when either one of the types or one of the patterns
// matches. The chooser takes over the new filter, so it is not released here.
void add_filter(GtkFileChooser *chooser, const gchar *title, std::initializer_list<const char *> types,
                std::initializer_list<const char *> patterns, bool select = false) {
  GtkFileFilter *filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, title);
  for (const char *type : types) gtk_file_filter_add_mime_type(filter, type);
  for (const char *pattern : patterns) gtk_file_filter_add_pattern(filter, pattern);
  gtk_file_chooser_add_filter(chooser, filter);
  // Selecting works only on a filter the chooser already has, hence the order.
  if (select) gtk_file_chooser_set_filter(chooser, filter);
}

// Lets the user browse for a program and builds a command line from it. Accepting replaces the
// whole entry, including parameters typed before; cancelling leaves it alone.
void command_clicked(GtkWidget *, MorvekUcaEditor *editor) {
  GtkWidget *dialog =
      gtk_file_chooser_dialog_new(_("Select an Application"), GTK_WINDOW(editor), GTK_FILE_CHOOSER_ACTION_OPEN,
                                  GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_OPEN, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_alternative_button_order(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT, GTK_RESPONSE_CANCEL, -1);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
  // The choice becomes a command that needs a path, so only local files are offered.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  add_filter(chooser, _("All Files"), {}, {"*"});
  add_filter(chooser, _("Executable Files"),
             {"application/x-csh", "application/x-executable", "application/x-perl", "application/x-python",
              "application/x-ruby", "application/x-shellscript"},
             {"*.pl", "*.py", "*.rb", "*.sh"}, true);
  add_filter(chooser, _("Perl Scripts"), {"application/x-perl"}, {"*.pl"});
  add_filter(chooser, _("Python Scripts"), {"application/x-python"}, {"*.py"});
  add_filter(chooser, _("Ruby Scripts"), {"application/x-ruby"}, {"*.rb"});
  add_filter(chooser, _("Shell Scripts"), {"application/x-csh", "application/x-shellscript"}, {"*.sh"});
  // The starting folder when the present command leads to no program; the file name set further
  // down overrides it.
  gtk_file_chooser_set_current_folder(chooser, "/usr/bin");

  // The program of the current command, up to its first blank.
  const gchar *command = gtk_entry_get_text(GTK_ENTRY(editor->command_entry));
  // For "gimp %f" this gives "gimp", which the search in PATH may turn into "/usr/bin/gimp". An
  // empty command gives an empty string and skips the search.
  gchar *program = g_strndup(command, strcspn(command, " "));
  if (*program != '\0' && !g_path_is_absolute(program)) {
    gchar *found = g_find_program_in_path(program);
    g_free(program);
    // Null when the search finds nothing; the test below covers that, and g_free accepts it.
    program = found;
  }
  if (program != nullptr && g_path_is_absolute(program)) gtk_file_chooser_set_filename(chooser, program);
  g_free(program);

  morvek::WidgetHold owner(editor), held(dialog);
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT && !owner.gone() && !held.gone()) {
    // Null when the choice has no local file name, and then the command stays as it was.
    gchar *filename = gtk_file_chooser_get_filename(chooser);
    if (filename != nullptr) {
      gchar *text = _morvek_uca_editor_command_for_program(filename);
      gtk_entry_set_text(GTK_ENTRY(editor->command_entry), text);
      g_free(text);
      g_free(filename);
    }
  }
  gtk_widget_destroy(dialog);
}

// Adds one check box to the grid of kinds. Its meaning as a bit comes from kKindButtons, not from
// its place in the grid.
GtkWidget *kind_button(MorvekUcaEditor *editor, GtkWidget *table, const gchar *text, guint column, guint row) {
  GtkWidget *button = gtk_check_button_new_with_mnemonic(text);
  gtk_table_attach(GTK_TABLE(table), button, column, column + 1, row, row + 1, kExpandFill, kFill, 0, 0);
  gtk_widget_show(button);
  (void)editor;
  return button;
}

// Builds the first page as a table of six rows: name, description, command, icon, a spacer and the
// legend. It stores the widgets in the editor, so load and save may be called only after it has
// run.
GtkWidget *build_basic_page(MorvekUcaEditor *editor) {
  GtkWidget *table = gtk_table_new(6, 2, FALSE);
  gtk_table_set_col_spacings(GTK_TABLE(table), 12);
  gtk_table_set_row_spacings(GTK_TABLE(table), 6);
  gtk_container_set_border_width(GTK_CONTAINER(table), 12);

  editor->name_entry =
      entry_row(editor, table, 0, _("_Name:"), _("The name of the action that will be displayed in the context menu."));
  // Enter in this field activates the dialog's default button, which editor_init sets to OK.
  gtk_entry_set_activates_default(GTK_ENTRY(editor->name_entry), TRUE);
  gtk_table_attach(GTK_TABLE(table), editor->name_entry, 1, 2, 0, 1, kExpandFill, kFill, 0, 0);
  gtk_widget_grab_focus(editor->name_entry);

  editor->description_entry =
      entry_row(editor, table, 1, _("_Description:"),
                _("The description of the action that will be displayed as tooltip in the statusbar when selecting "
                  "the item from the context menu."));
  gtk_table_attach(GTK_TABLE(table), editor->description_entry, 1, 2, 1, 2, kExpandFill, kFill, 0, 0);

  editor->command_entry =
      entry_row(editor, table, 2, _("_Command:"),
                _("The command (including the necessary parameters) to perform the action. See the command parameter "
                  "legend below for a list of supported parameter variables, which will be substituted when "
                  "launching the command. When upper-case letters (e.g. %F, %D, %N) are used, the action will be "
                  "applicable even if more than one item is selected. Else the action will only be applicable if "
                  "exactly one item is selected."));
  GtkWidget *hbox = gtk_hbox_new(FALSE, 2);
  gtk_box_pack_start(GTK_BOX(hbox), editor->command_entry, TRUE, TRUE, 0);
  GtkWidget *browse = gtk_button_new();
  zub_gtk_tooltips_set_tip(editor->tooltips, browse,
                           _("Browse the file system to select an application to use for this action."));
  // The image is shown by gtk_widget_show_all on the surrounding box, along with the entry and the
  // button.
  gtk_container_add(GTK_CONTAINER(browse), gtk_image_new_from_stock(GTK_STOCK_OPEN, GTK_ICON_SIZE_BUTTON));
  g_signal_connect(browse, "clicked", G_CALLBACK(command_clicked), editor);
  gtk_box_pack_start(GTK_BOX(hbox), browse, FALSE, FALSE, 0);
  gtk_widget_show_all(hbox);
  gtk_table_attach(GTK_TABLE(table), hbox, 1, 2, 2, 3, kExpandFill, kFill, 0, 0);

  // The button has exactly one child, at first this label. morvek_uca_editor_set_icon_name relies
  // on that when it swaps the label for a picture.
  editor->icon_button = gtk_button_new_with_label(_("No icon"));
  gtk_button_set_alignment(GTK_BUTTON(editor->icon_button), 0.0f, 0.5f);
  zub_gtk_tooltips_set_tip(editor->tooltips, editor->icon_button,
                           _("Click this button to select an icon file that will be displayed in the context menu in "
                             "addition to the action name chosen above."));
  g_signal_connect(editor->icon_button, "clicked", G_CALLBACK(icon_clicked), editor);
  gtk_table_attach(GTK_TABLE(table), field_label(_("_Icon:"), editor->icon_button), 0, 1, 3, 4, kFill, kFill, 0, 0);
  gtk_table_attach(GTK_TABLE(table), editor->icon_button, 1, 2, 3, 4, kExpandFill, kFill, 0, 0);
  gtk_widget_show(editor->icon_button);

  GtkWidget *spacer = gtk_alignment_new(0.5f, 0.5f, 1.0f, 1.0f);
  gtk_widget_set_size_request(spacer, -1, 12);
  gtk_table_attach(GTK_TABLE(table), spacer, 0, 2, 4, 5, kFill, kFill, 0, 0);
  gtk_widget_show(spacer);

  // The legend of the parameters; "%u" and "%U" work as well but are left to those who know them.
  GtkWidget *legend = gtk_hbox_new(FALSE, 6);
  GtkWidget *image = gtk_image_new_from_stock(GTK_STOCK_DIALOG_INFO, GTK_ICON_SIZE_DND);
  gtk_misc_set_alignment(GTK_MISC(image), 0.5f, 0.0f);
  gtk_box_pack_start(GTK_BOX(legend), image, FALSE, TRUE, 0);
  GtkWidget *vbox = gtk_vbox_new(FALSE, 6);
  gtk_box_pack_start(GTK_BOX(legend), vbox, TRUE, TRUE, 0);
  GtkWidget *intro =
      gtk_label_new(_("The following command parameters will be\nsubstituted when launching the action:"));
  gtk_label_set_line_wrap(GTK_LABEL(intro), TRUE);
  gtk_misc_set_alignment(GTK_MISC(intro), 0.0f, 0.5f);
  gtk_box_pack_start(GTK_BOX(vbox), intro, FALSE, TRUE, 0);
  struct Code {
    const char *code;
    const char *meaning;
  };
  // Not static, because the meanings are translated at run time, when the page is built.
  const Code codes[] = {
      {"%f", _("the path to the first selected file")},
      {"%F", _("the paths to all selected files")},
      {"%d", _("directory containing the file that is passed in %f")},
      {"%D", _("directories containing the files that are passed in %F")},
      {"%n", _("the first selected filename (without path)")},
      {"%N", _("the selected filenames (without paths)")},
  };
  GtkWidget *codes_table = gtk_table_new(G_N_ELEMENTS(codes), 2, FALSE);
  gtk_table_set_col_spacings(GTK_TABLE(codes_table), 6);
  gtk_table_set_row_spacings(GTK_TABLE(codes_table), 3);
  gtk_container_set_border_width(GTK_CONTAINER(codes_table), 6);
  // One table row per code, with the code in bold on the left and its meaning on the right. The
  // table size follows the array, so a new code needs only an entry there.
  for (guint i = 0; i < G_N_ELEMENTS(codes); ++i) {
    gtk_table_attach(GTK_TABLE(codes_table), small_label(codes[i].code, true), 0, 1, i, i + 1, kFill, kFill, 0, 0);
    gtk_table_attach(GTK_TABLE(codes_table), small_label(codes[i].meaning, false), 1, 2, i, i + 1, kExpandFill, kFill,
                     0, 0);
  }
  gtk_box_pack_start(GTK_BOX(vbox), codes_table, FALSE, TRUE, 0);
  gtk_widget_show_all(legend);
  gtk_table_attach(GTK_TABLE(table), legend, 0, 2, 5, 6, kExpandFill, kFill, 0, 0);

  gtk_widget_show(table);
  return table;
}

// Builds the second page. Its initial values, the pattern "*" and the text files box, are what a
// new action starts with; for an existing action morvek_uca_editor_load overwrites them.
GtkWidget *build_conditions_page(MorvekUcaEditor *editor) {
  GtkWidget *table = gtk_table_new(5, 2, FALSE);
  gtk_table_set_col_spacings(GTK_TABLE(table), 12);
  gtk_table_set_row_spacings(GTK_TABLE(table), 6);
  gtk_container_set_border_width(GTK_CONTAINER(table), 12);

  editor->patterns_entry = entry_row(
      editor, table, 0, _("_File Pattern:"),
      _("Enter a list of patterns that will be used to determine whether this action should be displayed for a "
        "selected file. If you specify more than one pattern here, the list items must be separated with semicolons "
        "(e.g. *.txt;*.doc)."));
  gtk_entry_set_text(GTK_ENTRY(editor->patterns_entry), "*");
  gtk_entry_set_activates_default(GTK_ENTRY(editor->patterns_entry), TRUE);
  gtk_table_attach(GTK_TABLE(table), editor->patterns_entry, 1, 2, 0, 1, kExpandFill, kFill, 0, 0);

  GtkWidget *spacer = gtk_alignment_new(0.5f, 0.5f, 1.0f, 1.0f);
  gtk_widget_set_size_request(spacer, -1, 6);
  gtk_table_attach(GTK_TABLE(table), spacer, 0, 2, 1, 2, kFill, kFill, 0, 0);
  gtk_widget_show(spacer);

  GtkWidget *label = gtk_label_new(_("Appears if selection contains:"));
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  gtk_table_attach(GTK_TABLE(table), label, 0, 2, 2, 3, kFill, kFill, 0, 0);
  gtk_widget_show(label);

  GtkWidget *align = gtk_alignment_new(0.0f, 0.0f, 1.0f, 1.0f);
  gtk_alignment_set_padding(GTK_ALIGNMENT(align), 0, 0, 18, 0);
  gtk_table_attach(GTK_TABLE(table), align, 0, 2, 3, 4, kExpandFill, kFill, 0, 0);
  gtk_widget_show(align);
  // Three rows by two columns of equal cells. The boxes are arranged for reading, which is not the
  // order of kKindButtons.
  GtkWidget *kinds = gtk_table_new(3, 2, TRUE);
  gtk_table_set_row_spacings(GTK_TABLE(kinds), 2);
  gtk_table_set_col_spacings(GTK_TABLE(kinds), 12);
  gtk_container_add(GTK_CONTAINER(align), kinds);
  gtk_widget_show(kinds);
  editor->directories_button = kind_button(editor, kinds, _("_Directories"), 0, 0);
  editor->audio_files_button = kind_button(editor, kinds, _("_Audio Files"), 0, 1);
  editor->image_files_button = kind_button(editor, kinds, _("_Image Files"), 0, 2);
  editor->text_files_button = kind_button(editor, kinds, _("_Text Files"), 1, 0);
  editor->video_files_button = kind_button(editor, kinds, _("_Video Files"), 1, 1);
  editor->other_files_button = kind_button(editor, kinds, _("_Other Files"), 1, 2);
  // A new action thus has one kind switched on from the start.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(editor->text_files_button), TRUE);

  GtkWidget *hint = icon_hint_row(
      _("This page lists the conditions under which the\naction will appear in the file managers context\nmenus. The "
        "file patterns are specified as a list\nof simple file patterns separated by semicolons\n(e.g. "
        "*.txt;*.doc). For an action to appear in the\ncontext menu of a file or folder, atleast one of\nthese "
        "patterns must match the name of the file\nor folder. Additionally, you can specify that the\naction should "
        "only appear for certain kinds of\nfiles."));
  gtk_container_set_border_width(GTK_CONTAINER(hint), 0);
  GtkWidget *hint_box = gtk_vbox_new(FALSE, 0);
  GtkWidget *gap = gtk_alignment_new(0.5f, 0.5f, 1.0f, 1.0f);
  gtk_widget_set_size_request(gap, -1, 12);
  gtk_box_pack_start(GTK_BOX(hint_box), gap, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(hint_box), hint, FALSE, FALSE, 0);
  gtk_widget_show_all(hint_box);
  gtk_table_attach(GTK_TABLE(table), hint_box, 0, 2, 4, 5, kExpandFill, kFill, 0, 0);

  gtk_widget_show(table);
  return table;
}

// Ties a bit of the types value to the check box for it. The box is a pointer to member, so one
// constant table serves every editor instance.
struct KindButton {
  guint kind;
  GtkWidget *MorvekUcaEditor::*button;
};

// Both load and save walk this table, so a kind has to be entered here to be shown and stored at
// all. A bit without an entry is lost when the action is saved.
constexpr KindButton kKindButtons[] = {
    {MORVEK_UCA_FILE_KIND_DIRECTORIES, &MorvekUcaEditor::directories_button},
    {MORVEK_UCA_FILE_KIND_AUDIO, &MorvekUcaEditor::audio_files_button},
    {MORVEK_UCA_FILE_KIND_IMAGE, &MorvekUcaEditor::image_files_button},
    {MORVEK_UCA_FILE_KIND_OTHER, &MorvekUcaEditor::other_files_button},
    {MORVEK_UCA_FILE_KIND_TEXT, &MorvekUcaEditor::text_files_button},
    {MORVEK_UCA_FILE_KIND_VIDEO, &MorvekUcaEditor::video_files_button},
};

// Drops the reference taken in editor_init before the parent class frees the object.
void editor_finalize(GObject *object) {
  zub_gtk_tooltips_unref(MORVEK_UCA_EDITOR(object)->tooltips);
  G_OBJECT_CLASS(editor_parent_class)->finalize(object);
}

void editor_class_init(gpointer klass, gpointer) {
  // Stored first, since editor_finalize chains up through it.
  editor_parent_class = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = editor_finalize;
}

void editor_init(GTypeInstance *instance, gpointer) {
  MorvekUcaEditor *editor = reinterpret_cast<MorvekUcaEditor *>(instance);
  // Must come before the pages are built, as their rows set tips through it.
  editor->tooltips = zub_gtk_tooltips_ref_sink(zub_gtk_tooltips_new());
  GtkDialog *dialog = GTK_DIALOG(editor);
  gtk_dialog_add_buttons(dialog, GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_OK, GTK_RESPONSE_OK, nullptr);
  // Takes effect only where the desktop asks for the alternative order, and then puts OK before
  // Cancel.
  gtk_dialog_set_alternative_button_order(dialog, GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, -1);
  gtk_dialog_set_default_response(dialog, GTK_RESPONSE_OK);
  gtk_dialog_set_has_separator(dialog, FALSE);
  // Closing the window that opened the editor destroys the editor too, even while it runs. The
  // code around a run has to reckon with that.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(editor), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(editor), FALSE);

  GtkWidget *notebook = gtk_notebook_new();
  gtk_container_set_border_width(GTK_CONTAINER(notebook), 6);
  gtk_box_pack_start(GTK_BOX(zub_gtk_dialog_get_content_area(dialog)), notebook, TRUE, TRUE, 0);
  gtk_widget_show(notebook);
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), build_basic_page(editor), gtk_label_new(_("Basic")));
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), build_conditions_page(editor),
                           gtk_label_new(_("Appearance Conditions")));
}

}  // namespace

GType morvek_uca_editor_get_type(void) { return editor_type; }

// Has to run before the first editor is created, since MORVEK_UCA_TYPE_EDITOR can only give what
// is stored here.
void morvek_uca_editor_register_type(MorvekxProviderPlugin *plugin) {
  editor_type = morvekx::register_plugin_class(plugin, GTK_TYPE_DIALOG, "MorvekUcaEditor", sizeof(MorvekUcaEditorClass),
                                               editor_class_init, sizeof(MorvekUcaEditor), editor_init);
}

// Fills all the widgets from the row at iter, replacing the defaults of a new action. The row
// itself is not changed.
void morvek_uca_editor_load(MorvekUcaEditor *uca_editor, MorvekUcaModel *uca_model, GtkTreeIter *iter) {
  // clang-format off
  MK_RETURN_IF_FAIL(MORVEK_UCA_IS_EDITOR (uca_editor));
  MK_RETURN_IF_FAIL(MORVEK_UCA_IS_MODEL (uca_model));
  MK_RETURN_IF_FAIL(iter != NULL);
  // clang-format on
  gchar *name = nullptr, *description = nullptr, *icon = nullptr, *command = nullptr, *patterns = nullptr;
  guint types = 0;
  // The model returns copies of the strings, which are freed at the end; an unset column gives
  // null.
  gtk_tree_model_get(GTK_TREE_MODEL(uca_model), iter, MORVEK_UCA_MODEL_COLUMN_NAME, &name,
                     MORVEK_UCA_MODEL_COLUMN_DESCRIPTION, &description, MORVEK_UCA_MODEL_COLUMN_ICON, &icon,
                     MORVEK_UCA_MODEL_COLUMN_COMMAND, &command, MORVEK_UCA_MODEL_COLUMN_PATTERNS, &patterns,
                     MORVEK_UCA_MODEL_COLUMN_TYPES, &types, -1);
  // gtk_entry_set_text does not accept null, so unset texts become empty ones.
  gtk_entry_set_text(GTK_ENTRY(uca_editor->name_entry), name != nullptr ? name : "");
  gtk_entry_set_text(GTK_ENTRY(uca_editor->description_entry), description != nullptr ? description : "");
  gtk_entry_set_text(GTK_ENTRY(uca_editor->command_entry), command != nullptr ? command : "");
  gtk_entry_set_text(GTK_ENTRY(uca_editor->patterns_entry), patterns != nullptr ? patterns : "");
  // Each box is set either way, so the default tick on text files disappears when the row lacks
  // that bit.
  for (const KindButton &k : kKindButtons)
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(uca_editor->*k.button), (types & k.kind) != 0);
  // Accepts null, which brings back the "No icon" label.
  morvek_uca_editor_set_icon_name(uca_editor, icon);
  g_free(name);
  g_free(description);
  g_free(icon);
  g_free(command);
  g_free(patterns);
}

// Writes the widgets' contents to the row at iter, which must already exist; for a new action the
// caller appends it first. It changes only the model, and storing on disk is left to the caller.
void morvek_uca_editor_save(MorvekUcaEditor *uca_editor, MorvekUcaModel *uca_model, GtkTreeIter *iter) {
  // clang-format off
  MK_RETURN_IF_FAIL(MORVEK_UCA_IS_EDITOR (uca_editor));
  MK_RETURN_IF_FAIL(MORVEK_UCA_IS_MODEL (uca_model));
  MK_RETURN_IF_FAIL(iter != NULL);
  // clang-format on
  guint types = 0;
  // Rebuilds the value from zero: with just the directories and text boxes ticked, the result is
  // those two bits ORed together.
  for (const KindButton &k : kKindButtons)
    if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(uca_editor->*k.button))) types |= k.kind;
  // The strings passed here still belong to the entries and the icon button, so none is freed. The
  // icon is null when none is set.
  morvek_uca_model_update(uca_model, iter, gtk_entry_get_text(GTK_ENTRY(uca_editor->name_entry)),
                          gtk_entry_get_text(GTK_ENTRY(uca_editor->description_entry)),
                          static_cast<const gchar *>(g_object_get_data(G_OBJECT(uca_editor->icon_button), kIconKey)),
                          gtk_entry_get_text(GTK_ENTRY(uca_editor->command_entry)),
                          gtk_entry_get_text(GTK_ENTRY(uca_editor->patterns_entry)), types);
}

// Shows the icon on the button and remembers its name for saving. A name is remembered only if its
// picture could be loaded; for null, an empty string or a failed load, the stored name is cleared
// and the button reads "No icon".
void morvek_uca_editor_set_icon_name(MorvekUcaEditor *uca_editor, const gchar *icon) {
  // clang-format off
  MK_RETURN_IF_FAIL(MORVEK_UCA_IS_EDITOR (uca_editor));
  // clang-format on
  GdkPixbuf *pixbuf = nullptr;
  if (icon != nullptr && *icon != '\0') {
    // An absolute path such as "/usr/share/pixmaps/tool.png" is read as a file, while anything
    // else, such as "gtk-open", is looked up in the icon theme of the editor's screen.
    if (g_path_is_absolute(icon)) {
      pixbuf = zub_gdk_pixbuf_new_from_file_at_max_size(icon, kIconSize, kIconSize, TRUE, nullptr);
    } else {
      GtkIconTheme *theme = gtk_icon_theme_get_for_screen(gtk_widget_get_screen(GTK_WIDGET(uca_editor)));
      pixbuf = gtk_icon_theme_load_icon(theme, icon, kIconSize, GtkIconLookupFlags(0), nullptr);
    }
  }
  GtkWidget *button = uca_editor->icon_button;
  // The button can hold only one child, so the old label or picture has to go before the new one
  // is added.
  if (GtkWidget *child = gtk_bin_get_child(GTK_BIN(button))) gtk_container_remove(GTK_CONTAINER(button), child);
  if (pixbuf != nullptr) {
    // A theme may deliver a picture larger than the size asked for, so it is brought down to the
    // limit here. The result carries its own reference, and both are released once the image
    // widget holds the picture.
    GdkPixbuf *scaled = zub_gdk_pixbuf_scale_down(pixbuf, TRUE, kIconSize, kIconSize);
    GtkWidget *image = gtk_image_new_from_pixbuf(scaled);
    gtk_container_add(GTK_CONTAINER(button), image);
    gtk_widget_show(image);
    g_object_unref(scaled);
    g_object_unref(pixbuf);
    // The copy is made before the old string is freed, so the call also works when icon is the
    // very string stored on the button.
    g_object_set_data_full(G_OBJECT(button), kIconKey, g_strdup(icon), g_free);
  } else {
    // Setting null runs the g_free registered with the old name.
    g_object_set_data(G_OBJECT(button), kIconKey, nullptr);
    GtkWidget *label = gtk_label_new(_("No icon"));
    gtk_container_add(GTK_CONTAINER(button), label);
    gtk_widget_show(label);
  }
}

// Builds the command that starts filename with the first selected file. "/usr/bin/gimp" becomes
// "/usr/bin/gimp %f", and "/opt/my app/run" becomes "'/opt/my app/run' %f". The result is a new
// string that the caller frees.
gchar *_morvek_uca_editor_command_for_program(const gchar *filename) {
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(filename != NULL, nullptr);
  // clang-format on
  // Besides blanks and quotes, anything the shell would act on keeps the name from standing bare.
  bool bare = *filename != '\0';
  // Stops at the first character outside the list. Bytes from 0x80 up pass, so UTF-8 names can
  // stay bare. "=" is left out on purpose of the rule above: a bare first word with it could be
  // read as an assignment by the shell. An empty name is not bare and gets quoted to ''.
  for (const gchar *p = filename; *p != '\0' && bare; ++p)
    bare = g_ascii_isalnum(*p) || strchr("/._-+,:@", *p) != nullptr || (guchar(*p) & 0x80) != 0;
  gchar *word = bare ? g_strdup(filename) : g_shell_quote(filename);
  // A "%" in the program's name would be taken for a parameter when the command is expanded.
  std::string text;
  // Doubling comes after the quoting, which leaves "%" as it is. "/opt/100%" is not bare, so it
  // ends up as "'/opt/100%%' %f".
  for (const gchar *p = word; *p != '\0'; ++p) {
    text += *p;
    if (*p == '%') text += '%';
  }
  g_free(word);
  // Added after the doubling, or this parameter would itself turn into a literal "%f".
  text += " %f";
  return g_strdup(text.c_str());
}
