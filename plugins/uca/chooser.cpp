/*
 * Implements the dialog that lists the custom actions in a single-selection tree view and changes
 * them through the model behind that view. chooser_init builds the widgets and wires the signals;
 * after that the handlers look up the selected row, change the model and write it out through
 * save. The editor, the delete question and the error message each run a main loop of their own,
 * during which this dialog can be destroyed, so edit and delete_clicked check for that before they
 * touch it again. The type must be registered with the plugin before the first instance is
 * created.
 */
#include "extensions/plugin-types.h"
#include "plugins/uca/chooser.h"

#include <gdk/gdkkeysyms.h>
#include <glib/gi18n-lib.h>

#include "dialogs/dialogs.h"
#include "plugins/uca/editor.h"
#include "plugins/uca/model.h"
#include "widgets/compat.h"

struct _MorvekUcaChooser {
  GtkDialog __parent__;

  // A reference of our own, taken in chooser_init and dropped in chooser_finalize.
  GtkTooltips *tooltips;
  // This and the buttons below are owned by the containers they are packed into, so nothing here
  // releases them.
  GtkWidget *treeview;
  GtkWidget *edit_button;
  GtkWidget *delete_button;
  GtkWidget *up_button;
  GtkWidget *down_button;
};

struct _MorvekUcaChooserClass {
  GtkDialogClass __parent__;
};

namespace {

// Filled in by morvek_uca_chooser_register_type, and 0 until then.
GType chooser_type;
// Set in chooser_class_init; the overriding handlers chain up through it.
gpointer chooser_parent_class;

// Enables the buttons that make sense for the selected row. With three rows and the last one
// selected, the index is 2 and no next row exists, so only "down" is off among the four. With a
// single row both arrows are off, and with no selection all four buttons are.
void update_buttons(MorvekUcaChooser *chooser) {
  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(chooser->treeview));
  GtkTreeModel *model = nullptr;
  GtkTreeIter iter;
  const bool selected = gtk_tree_selection_get_selected(selection, &model, &iter);
  bool first = false;
  bool last = false;
  if (selected) {
    GtkTreePath *path = gtk_tree_model_get_path(model, &iter);
    first = gtk_tree_path_get_indices(path)[0] == 0;
    gtk_tree_path_free(path);
    // gtk_tree_model_iter_next overwrites the iterator it is given, so the test for a following
    // row uses a copy.
    GtkTreeIter next = iter;
    last = !gtk_tree_model_iter_next(model, &next);
  }
  gtk_widget_set_sensitive(chooser->edit_button, selected);
  gtk_widget_set_sensitive(chooser->delete_button, selected);
  gtk_widget_set_sensitive(chooser->up_button, selected && !first);
  gtk_widget_set_sensitive(chooser->down_button, selected && !last);
}

// Writes the model out and shows a modal message if that fails. A failure undoes nothing here: the
// callers have already changed the model, and the change stays in the list.
void save(MorvekUcaChooser *chooser, MorvekUcaModel *model) {
  GError *error = nullptr;
  if (morvek_uca_model_save(model, &error)) return;
  GtkWidget *dialog =
      gtk_message_dialog_new(GTK_WINDOW(chooser), GtkDialogFlags(GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_MODAL),
                             GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", _("Failed to save actions to disk."));
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s.", error->message);
  // The dialog goes away with its parent, which can happen inside the run, while the line after
  // the run still names it. The hold therefore has to be in place before the run starts.
  morvek::WidgetHold held(dialog);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  g_error_free(error);
}

// Runs the editor for a new action or for the selected one. The row is filled only after OK, so
// cancelling leaves the model as it was and adds no empty row.
void edit(MorvekUcaChooser *chooser, bool add) {
  GtkWidget *editor =
      GTK_WIDGET(g_object_new(MORVEK_UCA_TYPE_EDITOR, "title", add ? _("Create Action") : _("Edit Action"), nullptr));
  gtk_window_set_transient_for(GTK_WINDOW(editor), GTK_WINDOW(chooser));

  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(chooser->treeview));
  GtkTreeModel *model = nullptr;
  GtkTreeIter iter;
  // When adding, the selection is ignored and the editor keeps the defaults it was built with.
  const bool selected = !add && gtk_tree_selection_get_selected(selection, &model, &iter);
  if (selected) morvek_uca_editor_load(MORVEK_UCA_EDITOR(editor), MORVEK_UCA_MODEL(model), &iter);

  // Editing needs a row to store into; adding makes one. The chooser closing during the run
  // destroys the editor with it and drops the edit.
  morvek::WidgetHold owner(chooser), held(editor);
  if (gtk_dialog_run(GTK_DIALOG(editor)) == GTK_RESPONSE_OK && (add || selected) && !owner.gone() && !held.gone()) {
    // When adding, model is still null at this point because the selection was never asked, so it
    // is fetched from the view.
    model = gtk_tree_view_get_model(GTK_TREE_VIEW(chooser->treeview));
    if (add) morvek_uca_model_append(MORVEK_UCA_MODEL(model), &iter);
    morvek_uca_editor_save(MORVEK_UCA_EDITOR(editor), MORVEK_UCA_MODEL(model), &iter);
    // Saving can put up an error message that belongs to the chooser; the finished editor is
    // hidden first so that it does not stand in between.
    gtk_widget_hide(editor);
    save(chooser, MORVEK_UCA_MODEL(model));
  }
  gtk_widget_destroy(editor);
}

void add_clicked(MorvekUcaChooser *chooser) { edit(chooser, true); }
void edit_clicked(MorvekUcaChooser *chooser) { edit(chooser, false); }

// The activated row is the one to edit, whether or not the click that activated it selected it.
void row_activated(MorvekUcaChooser *chooser, GtkTreePath *path) {
  gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(chooser->treeview)), path);
  edit(chooser, false);
}

// Asks before it removes the selected row, and does nothing when no row is selected.
void delete_clicked(MorvekUcaChooser *chooser) {
  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(chooser->treeview));
  GtkTreeModel *model = nullptr;
  GtkTreeIter iter;
  if (!gtk_tree_selection_get_selected(selection, &model, &iter)) return;
  gchar *name = nullptr;
  // The model hands out a copy of the name, which is freed once the question is answered.
  gtk_tree_model_get(model, &iter, MORVEK_UCA_MODEL_COLUMN_NAME, &name, -1);
  // The primary text of a message dialog is plain text, not markup, so a name with "<" or "&"
  // needs no escaping.
  GtkWidget *dialog = gtk_message_dialog_new(
      GTK_WINDOW(chooser), GtkDialogFlags(GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_MODAL), GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, _("Are you sure that you want to delete\naction \"%s\"?"), name);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           _("If you delete a custom action, it is permanently lost."));
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_DELETE, GTK_RESPONSE_YES,
                         nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
  morvek::WidgetHold owner(chooser), held(dialog);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  g_free(name);
  // The question ran a main loop of its own; the row is taken again rather than trusted.
  if (response == GTK_RESPONSE_YES && !owner.gone() && gtk_tree_selection_get_selected(selection, &model, &iter)) {
    morvek_uca_model_remove(MORVEK_UCA_MODEL(model), &iter);
    update_buttons(chooser);
    save(chooser, MORVEK_UCA_MODEL(model));
  }
}

// Swaps the selected row with its neighbour. From row 2, up gives path 1 and down gives path 3; if
// there is no row at the new path, nothing is changed and nothing is saved.
void move(MorvekUcaChooser *chooser, bool up) {
  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(chooser->treeview));
  GtkTreeModel *model = nullptr;
  GtkTreeIter iter;
  if (!gtk_tree_selection_get_selected(selection, &model, &iter)) return;
  GtkTreePath *path = gtk_tree_model_get_path(model, &iter);
  // gtk_tree_path_prev returns FALSE on the first row, whereas gtk_tree_path_next returns nothing
  // and can step past the end. The comma expression supplies true, and the iterator lookup below
  // catches that overrun.
  const bool moved = up ? gtk_tree_path_prev(path) : (gtk_tree_path_next(path), true);
  GtkTreeIter other;
  if (moved && gtk_tree_model_get_iter(model, &other, path)) {
    morvek_uca_model_exchange(MORVEK_UCA_MODEL(model), &iter, &other);
    // The arrows depend on the row's place and not just on which row is selected, so they are
    // refreshed here without waiting for a "changed" signal.
    update_buttons(chooser);
    save(chooser, MORVEK_UCA_MODEL(model));
  }
  gtk_tree_path_free(path);
}

void up_clicked(MorvekUcaChooser *chooser) { move(chooser, true); }
void down_clicked(MorvekUcaChooser *chooser) { move(chooser, false); }

// Packs a button with only a stock image and returns it, owned by box. The tip needs
// chooser->tooltips, so that has to be created first.
GtkWidget *icon_button(MorvekUcaChooser *chooser, GtkWidget *box, const gchar *stock_id, const gchar *tip,
                       void (*clicked)(MorvekUcaChooser *)) {
  GtkWidget *button = gtk_button_new();
  gtk_container_add(GTK_CONTAINER(button), gtk_image_new_from_stock(stock_id, GTK_ICON_SIZE_BUTTON));
  zub_gtk_tooltips_set_tip(chooser->tooltips, button, tip);
  // The swapped connection passes the chooser as the first argument, which is why the handlers
  // take no button.
  g_signal_connect_swapped(button, "clicked", G_CALLBACK(clicked), chooser);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  gtk_widget_show_all(button);
  return button;
}

// Escape is answered like the Close button, so both end in chooser_response. Other keys go on to
// the parent class, which keeps mnemonics and focus movement working.
gboolean chooser_key_press_event(GtkWidget *widget, GdkEventKey *event) {
  if (event->keyval == GDK_Escape) {
    gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CLOSE);
    return TRUE;
  }
  return GTK_WIDGET_CLASS(chooser_parent_class)->key_press_event(widget, event);
}

// Close destroys the dialog, so it needs no caller waiting in gtk_dialog_run. The parent's slot is
// tested because a class may leave its response handler unset.
void chooser_response(GtkDialog *dialog, gint response) {
  if (response == GTK_RESPONSE_CLOSE) {
    gtk_widget_destroy(GTK_WIDGET(dialog));
  } else if (GTK_DIALOG_CLASS(chooser_parent_class)->response != nullptr) {
    GTK_DIALOG_CLASS(chooser_parent_class)->response(dialog, response);
  }
}

void chooser_finalize(GObject *object) {
  zub_gtk_tooltips_unref(MORVEK_UCA_CHOOSER(object)->tooltips);
  G_OBJECT_CLASS(chooser_parent_class)->finalize(object);
}

// The parent class is stored before the overrides are put in, as each of them relies on it.
void chooser_class_init(gpointer klass, gpointer) {
  chooser_parent_class = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = chooser_finalize;
  GTK_WIDGET_CLASS(klass)->key_press_event = chooser_key_press_event;
  GTK_DIALOG_CLASS(klass)->response = chooser_response;
}

void chooser_init(GTypeInstance *instance, gpointer) {
  MorvekUcaChooser *chooser = reinterpret_cast<MorvekUcaChooser *>(instance);
  // Comes first because icon_button uses the tooltips for every button below.
  chooser->tooltips = zub_gtk_tooltips_ref_sink(zub_gtk_tooltips_new());
  GtkDialog *dialog = GTK_DIALOG(chooser);
  // Help has no page to open; the button stays for the layout that users know.
  gtk_dialog_add_button(dialog, GTK_STOCK_HELP, GTK_RESPONSE_HELP);
  gtk_dialog_add_button(dialog, GTK_STOCK_CLOSE, GTK_RESPONSE_CLOSE);
  gtk_dialog_set_default_response(dialog, GTK_RESPONSE_CLOSE);
  gtk_dialog_set_has_separator(dialog, FALSE);
  gtk_window_set_default_size(GTK_WINDOW(chooser), 500, 350);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(chooser), TRUE);
  gtk_window_set_title(GTK_WINDOW(chooser), _("Custom Actions"));
  GtkBox *content = GTK_BOX(zub_gtk_dialog_get_content_area(dialog));

  GtkWidget *top = gtk_hbox_new(FALSE, 3);
  gtk_container_set_border_width(GTK_CONTAINER(top), 6);
  gtk_box_pack_start(content, top, FALSE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(top), gtk_image_new_from_stock(GTK_STOCK_DIALOG_INFO, GTK_ICON_SIZE_DND), FALSE, TRUE, 0);
  GtkWidget *label = gtk_label_new(
      _("You can configure custom actions that will appear in the\nfile managers context menus for certain kinds of "
        "files."));
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  gtk_box_pack_start(GTK_BOX(top), label, TRUE, TRUE, 0);
  gtk_widget_show_all(top);

  GtkWidget *main_row = gtk_hbox_new(FALSE, 3);
  gtk_container_set_border_width(GTK_CONTAINER(main_row), 6);
  gtk_box_pack_start(content, main_row, TRUE, TRUE, 0);
  gtk_widget_show(main_row);

  GtkWidget *swin = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(swin), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(swin), GTK_SHADOW_IN);
  gtk_box_pack_start(GTK_BOX(main_row), swin, TRUE, TRUE, 0);
  gtk_widget_show(swin);

  MorvekUcaModel *model = morvek_uca_model_get_default();
  chooser->treeview = gtk_tree_view_new_with_model(GTK_TREE_MODEL(model));
  // The view holds its own reference to the model, so the one received here is given back.
  g_object_unref(model);
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(chooser->treeview), FALSE);
  gtk_tree_view_set_rules_hint(GTK_TREE_VIEW(chooser->treeview), TRUE);
  // gtk_tree_selection_get_selected, on which the handlers build, does not work in
  // multiple-selection mode.
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(chooser->treeview)), GTK_SELECTION_SINGLE);
  g_signal_connect_swapped(chooser->treeview, "row-activated", G_CALLBACK(row_activated), chooser);
  gtk_container_add(GTK_CONTAINER(swin), chooser->treeview);
  gtk_widget_show(chooser->treeview);

  GtkTreeViewColumn *column = gtk_tree_view_column_new();
  gtk_tree_view_column_set_expand(column, TRUE);
  GtkCellRenderer *icon = gtk_cell_renderer_pixbuf_new();
  g_object_set(icon, "stock-size", GTK_ICON_SIZE_DND, "xpad", 2, "ypad", 2, nullptr);
  gtk_tree_view_column_pack_start(column, icon, FALSE);
  gtk_tree_view_column_set_attributes(column, icon, "stock-id", MORVEK_UCA_MODEL_COLUMN_STOCK_ID, nullptr);
  GtkCellRenderer *text = gtk_cell_renderer_text_new();
  gtk_tree_view_column_pack_start(column, text, TRUE);
  // The column is parsed as Pango markup, so the model has to supply it with special characters
  // escaped.
  gtk_tree_view_column_set_attributes(column, text, "markup", MORVEK_UCA_MODEL_COLUMN_NAME_MARKUP, nullptr);
  gtk_tree_view_append_column(GTK_TREE_VIEW(chooser->treeview), column);

  GtkWidget *buttons = gtk_vbox_new(FALSE, 3);
  gtk_box_pack_start(GTK_BOX(main_row), buttons, FALSE, FALSE, 0);
  gtk_widget_show(buttons);
  // The result is not kept because adding needs no selection, so this button stays enabled.
  icon_button(chooser, buttons, GTK_STOCK_ADD, _("Add a new custom action."), add_clicked);
  chooser->edit_button =
      icon_button(chooser, buttons, GTK_STOCK_EDIT, _("Edit the currently selected action."), edit_clicked);
  chooser->delete_button =
      icon_button(chooser, buttons, GTK_STOCK_DELETE, _("Delete the currently selected action."), delete_clicked);
  chooser->up_button = icon_button(chooser, buttons, GTK_STOCK_GO_UP,
                                   _("Move the currently selected action up by one row."), up_clicked);
  chooser->down_button = icon_button(chooser, buttons, GTK_STOCK_GO_DOWN,
                                     _("Move the currently selected action down by one row."), down_clicked);

  // Connected only now that the four buttons exist, since update_buttons touches them all. The
  // call after it sets their state for the opening, before any signal has come.
  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(chooser->treeview));
  g_signal_connect_swapped(selection, "changed", G_CALLBACK(update_buttons), chooser);
  update_buttons(chooser);
}

}  // namespace

GType morvek_uca_chooser_get_type(void) { return chooser_type; }

// Must run before anything uses MORVEK_UCA_TYPE_CHOOSER, which merely reads the stored type.
void morvek_uca_chooser_register_type(MorvekxProviderPlugin *plugin) {
  chooser_type =
      morvekx::register_plugin_class(plugin, GTK_TYPE_DIALOG, "MorvekUcaChooser", sizeof(MorvekUcaChooserClass),
                                     chooser_class_init, sizeof(MorvekUcaChooser), chooser_init);
}
