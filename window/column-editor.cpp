/*
 * Builds a dialog that edits the details view's columns in place: a click changes the shared
 * column model or the preferences at once, so there is no apply or cancel step. The tree view
 * shows the model directly, and the buttons beside it act on the selected row. Changes to the
 * selection or the model lead to update_buttons, which works out afresh what can be done with that
 * row. morvek_show_column_editor creates the dialog, runs it in a nested main loop and destroys
 * it; finalize gives back the model and the preferences.
 */
#include "window/column-editor.h"

#include <glib/gi18n-lib.h>

#include <initializer_list>
#include <new>

#include "browser/column-model.h"
#include "browser/gtk-extensions.h"
#include "browser/preferences.h"
#include "browser/util.h"
#include "dialogs/dialogs.h"
#include "widgets/binding.h"
#include "util/gobject.h"
#include "util/check.h"

namespace {

// Holds one reference each to preferences and model, dropped in finalize. The widget pointers are
// borrowed from the dialog's containers, which own the widgets.
struct MorvekColumnEditorPrivate {
  MorvekPreferences *preferences = nullptr;
  MorvekColumnModel *model = nullptr;
  GtkWidget *tree_view = nullptr;
  GtkWidget *up_button = nullptr;
  GtkWidget *down_button = nullptr;
  GtkWidget *show_button = nullptr;
  GtkWidget *hide_button = nullptr;
};

}  // namespace

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekColumnEditor, morvek_column_editor, MORVEK_TYPE_ABSTRACT_DIALOG, MorvekColumnEditorPrivate)

static MorvekColumnEditorPrivate *priv(MorvekColumnEditor *editor) {
  return static_cast<MorvekColumnEditorPrivate *>(morvek_column_editor_get_instance_private(editor));
}

// Derives the four sensitivities from the selected row alone and remembers nothing, so one
// function can handle both selection and model signals. The tree view and the buttons must exist
// before the first call.
static void update_buttons(MorvekColumnEditor *editor) {
  auto *p = priv(editor);
  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(p->tree_view));
  GtkTreeModel *model;
  GtkTreeIter iter;
  // With an empty list or after Use Default no row is selected, and the four buttons have nothing
  // to act on.
  if (!gtk_tree_selection_get_selected(selection, &model, &iter)) {
    for (GtkWidget *button : {p->up_button, p->down_button, p->show_button, p->hide_button})
      gtk_widget_set_sensitive(button, FALSE);
    return;
  }
  GtkTreePath *path = gtk_tree_model_get_path(model, &iter);
  // The index array belongs to the path, so the row number is copied out before the path is freed.
  const gint row = gtk_tree_path_get_indices(path)[0];
  gtk_tree_path_free(path);
  gboolean mutable_ = FALSE, visible = FALSE;
  gtk_tree_model_get(model, &iter, MORVEK_COLUMN_MODEL_COLUMN_MUTABLE, &mutable_, MORVEK_COLUMN_MODEL_COLUMN_VISIBLE,
                     &visible, -1);
  // With 5 rows, row 0 can move down (0 < 4) but not up, and row 4 can move up but not down, since
  // 4 < 4 fails.
  gtk_widget_set_sensitive(p->up_button, row > 0);
  gtk_widget_set_sensitive(p->down_button, row < gtk_tree_model_iter_n_children(model, nullptr) - 1);
  // At most one of this pair is sensitive, and neither is for a column that is not mutable. That
  // lets Show and Hide share flip_selected, which simply inverts the state.
  gtk_widget_set_sensitive(p->show_button, mutable_ && !visible);
  gtk_widget_set_sensitive(p->hide_button, mutable_ && visible);
}

static void move(MorvekColumnEditor *editor, gint delta) {
  auto *p = priv(editor);
  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(p->tree_view));
  GtkTreeModel *model;
  GtkTreeIter iter, other;
  if (!gtk_tree_selection_get_selected(selection, &model, &iter)) return;
  GtkTreePath *path = gtk_tree_model_get_path(model, &iter);
  // From row 2 a delta of -1 gives 1. Row 0 would give -1, which GTK does not accept as a child
  // index; the insensitive Up button keeps that from arising.
  const gint row = gtk_tree_path_get_indices(path)[0] + delta;
  gtk_tree_path_free(path);
  // Past the last row the lookup returns FALSE and the order stays as it is.
  if (gtk_tree_model_iter_nth_child(model, &other, nullptr, row)) morvek_column_model_exchange(p->model, &iter, &other);
}

// Inverts the visibility without asking whether the column is mutable. Callers depend on the
// widgets for that: on a fixed column the checkbox is not activatable and Show and Hide are
// insensitive.
static void flip_visible(MorvekColumnEditor *editor, GtkTreeIter *iter) {
  auto *p = priv(editor);
  const MorvekColumn column = morvek_column_model_get_column_for_iter(p->model, iter);
  morvek_column_model_set_column_visible(p->model, column, !morvek_column_model_get_column_visible(p->model, column));
}

static void flip_selected(MorvekColumnEditor *editor) {
  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(priv(editor)->tree_view));
  GtkTreeIter iter;
  if (gtk_tree_selection_get_selected(selection, nullptr, &iter)) flip_visible(editor, &iter);
}

// A toggle renderer does not change its own state when clicked but reports the row as a path
// string such as "2"; the box follows once the view reads the model again. No sort or filter sits
// between view and model, so the path fits the model directly.
static void toggled(GtkCellRendererToggle *, const gchar *path_string, MorvekColumnEditor *editor) {
  GtkTreeIter iter;
  GtkTreePath *path = gtk_tree_path_new_from_string(path_string);
  if (gtk_tree_model_get_iter(GTK_TREE_MODEL(priv(editor)->model), &iter, path)) flip_visible(editor, &iter);
  gtk_tree_path_free(path);
}

// Takes the default from the property's own declaration, so no default is repeated here. The name
// must be that of an existing property, because its GParamSpec supplies both type and value.
static void reset_to_default(MorvekPreferences *preferences, const gchar *name) {
  GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(preferences), name);
  GValue value = G_VALUE_INIT;
  g_value_init(&value, pspec->value_type);
  g_param_value_set_default(pspec, &value);
  g_object_set_property(G_OBJECT(preferences), name, &value);
  g_value_unset(&value);
}

static void use_default(MorvekColumnEditor *editor) {
  auto *p = priv(editor);
  // The widths are the user's own measurements and stay.
  reset_to_default(p->preferences, "last-details-view-column-order");
  reset_to_default(p->preferences, "last-details-view-visible-columns");
  // Clearing the selection emits "changed", and update_buttons then turns the four row buttons off
  // until the user picks a row again.
  gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(p->tree_view)));
}

static void help_clicked(MorvekColumnEditor *editor) {
  morvek_dialogs_show_help(editor, "the-file-manager-window", "visible-columns-in-the-detailed-list-view");
}

// The frame has no border and serves as a titled section; its title is a separate label so that it
// can carry bold attributes. It comes back empty, for the caller to fill.
static GtkWidget *bold_frame(GtkWidget *box, const gchar *title) {
  GtkWidget *frame = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_NONE);
  GtkWidget *label = gtk_label_new(title);
  gtk_label_set_attributes(GTK_LABEL(label), morvek_pango_attr_list_bold());
  gtk_frame_set_label_widget(GTK_FRAME(frame), label);
  gtk_widget_show(label);
  gtk_box_pack_start(GTK_BOX(box), frame, FALSE, TRUE, 0);
  gtk_widget_show(frame);
  return frame;
}

// Puts the button in column 1 of the table, beside the list. A null stock_image gives a button
// with text alone, as for Show and Hide.
static GtkWidget *table_button(GtkWidget *table, const gchar *mnemonic, const gchar *stock_image, guint row) {
  GtkWidget *button = gtk_button_new_with_mnemonic(mnemonic);
  if (stock_image) {
    GtkWidget *image = gtk_image_new_from_stock(stock_image, GTK_ICON_SIZE_BUTTON);
    gtk_button_set_image(GTK_BUTTON(button), image);
    gtk_widget_show(image);
  }
  gtk_table_attach(GTK_TABLE(table), button, 1, 2, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
  gtk_widget_show(button);
  return button;
}

static void morvek_column_editor_init(MorvekColumnEditor *editor) {
  auto *p = priv(editor);
  p->preferences = morvek_preferences_get_default();
  p->model = morvek_column_model_get_default();
  // Both handlers are swapped, so update_buttons gets the editor first, and run after ordinary
  // handlers, so the tree view has taken in the change before its selection is read. The model
  // must not change until the tree view and buttons are built further down.
  g_signal_connect_object(p->model, "row-changed", G_CALLBACK(update_buttons), editor,
                          GConnectFlags(G_CONNECT_SWAPPED | G_CONNECT_AFTER));
  g_signal_connect_object(p->model, "rows-reordered", G_CALLBACK(update_buttons), editor,
                          GConnectFlags(G_CONNECT_SWAPPED | G_CONNECT_AFTER));

  GtkDialog *dialog = GTK_DIALOG(editor);
  gtk_dialog_add_button(dialog, GTK_STOCK_CLOSE, GTK_RESPONSE_CLOSE);
  gtk_dialog_set_default_response(dialog, GTK_RESPONSE_CLOSE);
  gtk_dialog_set_has_separator(dialog, FALSE);
  gtk_window_set_resizable(GTK_WINDOW(editor), FALSE);
  gtk_window_set_title(GTK_WINDOW(editor), _("Configure Columns in the Detailed List View"));

  GtkWidget *action_area = gtk_dialog_get_action_area(dialog);
  GtkWidget *help = gtk_button_new_from_stock(GTK_STOCK_HELP);
  g_signal_connect_swapped(help, "clicked", G_CALLBACK(help_clicked), editor);
  gtk_box_pack_start(GTK_BOX(action_area), help, FALSE, FALSE, 0);
  gtk_button_box_set_child_secondary(GTK_BUTTON_BOX(action_area), help, TRUE);
  gtk_widget_show(help);

  GtkWidget *vbox = gtk_vbox_new(FALSE, 6);
  gtk_container_set_border_width(GTK_CONTAINER(vbox), 6);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(dialog)), vbox, TRUE, TRUE, 0);
  gtk_widget_show(vbox);

  GtkWidget *frame = bold_frame(vbox, _("Visible Columns"));
  // Row 0 holds the text across both columns. Below it the list spans rows 1 to 7 of column 0,
  // while column 1 has buttons in rows 1 to 4, the separator in 5 and Use Default in 6.
  GtkWidget *table = gtk_table_new(8, 2, FALSE);
  gtk_table_set_row_spacings(GTK_TABLE(table), 6);
  gtk_table_set_col_spacings(GTK_TABLE(table), 6);
  gtk_container_set_border_width(GTK_CONTAINER(table), 12);
  gtk_container_add(GTK_CONTAINER(frame), table);
  gtk_widget_show(table);

  GtkWidget *label = gtk_label_new(_("Choose the order of information to appear in the\ndetailed list view."));
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  gtk_table_attach(GTK_TABLE(table), label, 0, 2, 0, 1, GTK_FILL, GTK_FILL, 0, 0);
  gtk_widget_show(label);

  GtkWidget *swin = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(swin), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(swin), GTK_SHADOW_IN);
  gtk_table_attach(GTK_TABLE(table), swin, 0, 1, 1, 8, GtkAttachOptions(GTK_EXPAND | GTK_FILL),
                   GtkAttachOptions(GTK_EXPAND | GTK_FILL), 0, 0);
  gtk_widget_show(swin);

  p->tree_view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(p->model));
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(p->tree_view), FALSE);
  GtkTreeViewColumn *column = gtk_tree_view_column_new();
  GtkCellRenderer *toggle = gtk_cell_renderer_toggle_new();
  g_signal_connect(toggle, "toggled", G_CALLBACK(toggled), editor);
  gtk_tree_view_column_pack_start(column, toggle, FALSE);
  gtk_tree_view_column_set_attributes(column, toggle, "active", MORVEK_COLUMN_MODEL_COLUMN_VISIBLE, "activatable",
                                      MORVEK_COLUMN_MODEL_COLUMN_MUTABLE, nullptr);
  GtkCellRenderer *text = gtk_cell_renderer_text_new();
  gtk_tree_view_column_pack_start(column, text, TRUE);
  gtk_tree_view_column_set_attributes(column, text, "text", MORVEK_COLUMN_MODEL_COLUMN_NAME, nullptr);
  gtk_tree_view_append_column(GTK_TREE_VIEW(p->tree_view), column);
  gtk_container_add(GTK_CONTAINER(swin), p->tree_view);
  gtk_widget_show(p->tree_view);

  p->up_button = table_button(table, _("Move _Up"), GTK_STOCK_GO_UP, 1);
  // The unary plus turns the captureless lambda into a plain function pointer, which the
  // G_CALLBACK cast needs.
  g_signal_connect_swapped(p->up_button, "clicked", G_CALLBACK(+[](MorvekColumnEditor *e) { move(e, -1); }), editor);
  p->down_button = table_button(table, _("Move Dow_n"), GTK_STOCK_GO_DOWN, 2);
  g_signal_connect_swapped(p->down_button, "clicked", G_CALLBACK(+[](MorvekColumnEditor *e) { move(e, 1); }), editor);
  p->show_button = table_button(table, _("_Show"), nullptr, 3);
  g_signal_connect_swapped(p->show_button, "clicked", G_CALLBACK(flip_selected), editor);
  p->hide_button = table_button(table, _("Hi_de"), nullptr, 4);
  g_signal_connect_swapped(p->hide_button, "clicked", G_CALLBACK(flip_selected), editor);
  GtkWidget *separator = gtk_hseparator_new();
  gtk_table_attach(GTK_TABLE(table), separator, 1, 2, 5, 6, GTK_FILL, GTK_FILL, 0, 0);
  gtk_widget_show(separator);
  GtkWidget *default_button = table_button(table, _("Use De_fault"), nullptr, 6);
  g_signal_connect_swapped(default_button, "clicked", G_CALLBACK(use_default), editor);

  frame = bold_frame(vbox, _("Column Sizing"));
  table = gtk_table_new(2, 1, FALSE);
  gtk_table_set_row_spacings(GTK_TABLE(table), 6);
  gtk_table_set_col_spacings(GTK_TABLE(table), 6);
  gtk_container_set_border_width(GTK_CONTAINER(table), 12);
  gtk_container_add(GTK_CONTAINER(frame), table);
  gtk_widget_show(table);

  label = gtk_label_new(
      _("By default columns will be automatically expanded if\nneeded to ensure the text is fully visible. If you "
        "dis-\nable this behavior below the file manager will always\nuse the user defined column widths."));
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  gtk_table_attach(GTK_TABLE(table), label, 0, 1, 0, 1, GTK_FILL, GTK_FILL, 0, 0);
  gtk_widget_show(label);

  GtkWidget *check = gtk_check_button_new_with_mnemonic(_("Automatically _expand columns as needed"));
  // The property says fixed where the checkbox says automatic, so the binding negates: with fixed
  // columns TRUE the box is unchecked.
  zub_mutual_binding_new_with_negation(G_OBJECT(p->preferences), "last-details-view-fixed-columns", G_OBJECT(check),
                                       "active");
  gtk_table_attach(GTK_TABLE(table), check, 0, 1, 1, 2, GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 0);
  morvek_gtk_label_set_a11y_relation(GTK_LABEL(label), check);
  gtk_widget_show(check);

  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(p->tree_view));
  // Single mode permits one row or none, and Use Default relies on the latter.
  // gtk_tree_selection_get_selected does not work in multiple mode.
  gtk_tree_selection_set_mode(selection, GTK_SELECTION_SINGLE);
  g_signal_connect_swapped(selection, "changed", G_CALLBACK(update_buttons), editor);
  GtkTreeIter iter;
  if (gtk_tree_model_get_iter_first(GTK_TREE_MODEL(p->model), &iter)) gtk_tree_selection_select_iter(selection, &iter);
  // An empty model selects nothing and emits no "changed"; without this call the buttons would
  // keep their initial sensitive state.
  update_buttons(editor);
  gtk_widget_grab_focus(p->tree_view);
}

static void morvek_column_editor_finalize(GObject *object) {
  auto *editor = MORVEK_COLUMN_EDITOR(object);
  auto *p = priv(editor);
  // Matching on the data pointer finds both model handlers without naming them. This has to
  // precede the release of the model.
  g_signal_handlers_disconnect_matched(p->model, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, editor);
  g_object_unref(p->model);
  g_object_unref(p->preferences);
  G_OBJECT_CLASS(morvek_column_editor_parent_class)->finalize(object);
}

static void morvek_column_editor_class_init(MorvekColumnEditorClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = morvek_column_editor_finalize;
}

void morvek_show_column_editor(gpointer parent) {
  MK_RETURN_IF_FAIL(parent == NULL || GDK_IS_SCREEN(parent) || GTK_IS_WIDGET(parent));
  GtkWindow *window = nullptr;
  GdkScreen *screen = morvek_util_parse_parent(parent, &window);
  GtkWidget *dialog = GTK_WIDGET(g_object_new(MORVEK_TYPE_COLUMN_EDITOR, nullptr));
  // Without a window, as when the parent is a bare screen, the dialog is neither modal nor
  // transient and just gets its screen.
  if (window) {
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_transient_for(GTK_WINDOW(dialog), window);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  }
  gtk_window_set_screen(GTK_WINDOW(dialog), screen);
  // Destroyed with its parent window during the run, the editor must still be there to be destroyed.
  morvek::WidgetHold held(dialog);
  // The response is ignored because the edits have already taken effect, however the dialog is
  // closed.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

