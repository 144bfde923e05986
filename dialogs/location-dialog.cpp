/*
 * Builds a small dialog around a path entry and ties the Open button's sensitivity to the file
 * that entry currently names. The dialog keeps no file of its own: getter and setter both go
 * straight to the entry, so the typed text and the selected file cannot drift apart. The caller
 * runs the dialog and reads the file afterwards, while the dialog still exists.
 */
#include "dialogs/location-dialog.h"

#include <glib/gi18n-lib.h>

#include "browser/gtk-extensions.h"
#include "browser/path-entry.h"
#include "widgets/binding.h"
#include "util/check.h"

struct _MorvekLocationDialog {
  MorvekAbstractDialog __parent__;
  GtkWidget *entry;
};

G_DEFINE_TYPE(MorvekLocationDialog, morvek_location_dialog, MORVEK_TYPE_ABSTRACT_DIALOG)

namespace {

// Conversion step of the binding set up in init: a non-null file becomes TRUE, NULL becomes FALSE.
// The returned TRUE is not the sensitivity; it says that the conversion succeeded and dst_value
// may be applied.
gboolean names_a_file(const GValue *src_value, GValue *dst_value, gpointer) {
  g_value_set_boolean(dst_value, g_value_get_object(src_value) != nullptr);
  return TRUE;
}

}  // namespace

static void morvek_location_dialog_class_init(MorvekLocationDialogClass *) {}

static void morvek_location_dialog_init(MorvekLocationDialog *dialog) {
  GtkWidget *content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_box_set_spacing(GTK_BOX(content), 2);
  gtk_container_set_border_width(GTK_CONTAINER(dialog), 5);
  gtk_dialog_set_has_separator(GTK_DIALOG(dialog), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 350, -1);
  gtk_window_set_title(GTK_WINDOW(dialog), _("Open Location"));

  gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL);
  GtkWidget *open = gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_OPEN, GTK_RESPONSE_ACCEPT);
  // Works together with activates-default on the entry below: Enter in the entry presses Open,
  // provided the button is sensitive at that moment.
  gtk_window_set_default(GTK_WINDOW(dialog), open);

  GtkWidget *hbox = gtk_hbox_new(FALSE, 12);
  gtk_container_set_border_width(GTK_CONTAINER(hbox), 5);
  gtk_box_pack_start(GTK_BOX(content), hbox, FALSE, FALSE, 0);
  gtk_widget_show(hbox);

  GtkWidget *label = gtk_label_new_with_mnemonic(_("_Location:"));
  gtk_box_pack_start(GTK_BOX(hbox), label, FALSE, FALSE, 0);
  gtk_widget_show(label);

  dialog->entry = morvek_path_entry_new();
  gtk_entry_set_activates_default(GTK_ENTRY(dialog->entry), TRUE);
  gtk_box_pack_start(GTK_BOX(hbox), dialog->entry, TRUE, TRUE, 0);
  // An entry has no mnemonic of its own, so the label's Alt+L has to be pointed at it.
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), dialog->entry);
  morvek_gtk_label_set_a11y_relation(GTK_LABEL(label), dialog->entry);
  gtk_widget_show(dialog->entry);

  // Only a location that exists can be opened.
  zub_binding_new_full(G_OBJECT(dialog->entry), "current-file", G_OBJECT(open), "sensitive", names_a_file, nullptr,
                       nullptr);
}

GtkWidget *morvek_location_dialog_new(void) { return GTK_WIDGET(g_object_new(MORVEK_TYPE_LOCATION_DIALOG, nullptr)); }

MorvekFile *morvek_location_dialog_get_selected_file(MorvekLocationDialog *location_dialog) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_LOCATION_DIALOG(location_dialog), nullptr);
  return morvek_path_entry_get_current_file(MORVEK_PATH_ENTRY(location_dialog->entry));
}

void morvek_location_dialog_set_selected_file(MorvekLocationDialog *location_dialog, MorvekFile *selected_file) {
  MK_RETURN_IF_FAIL(MORVEK_IS_LOCATION_DIALOG(location_dialog));
  MK_RETURN_IF_FAIL(selected_file == NULL || MORVEK_IS_FILE(selected_file));
  morvek_path_entry_set_current_file(MORVEK_PATH_ENTRY(location_dialog->entry), selected_file);
}
