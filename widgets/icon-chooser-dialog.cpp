/*
 * Lets the user pick either a themed icon by name or an image file by path, and returns the choice
 * as one string. A combo box drives the dialog: its active row filters the icon view by context,
 * or swaps the view for a file chooser. Changes of row or selection end in update_buttons, which
 * asks zub_icon_chooser_dialog_get_icon whether there is a usable choice and enables the accepting
 * buttons to match. The icon view shows a filter model on top of the icon model, so tree paths
 * must be converted between the two. Style and screen changes fetch the icon model again.
 */
#include "widgets/icon-chooser-dialog.h"

#include <gdk/gdkkeysyms.h>
#include <glib/gi18n-lib.h>

#include <cstring>
#include <initializer_list>
#include <new>

#include "widgets/binding.h"
#include "widgets/cell-renderer-ellipsized-text.h"
#include "widgets/cell-renderer-icon.h"
#include "util/gobject.h"
#include "util/check.h"
#include "widgets/compat.h"
#include "widgets/icon-chooser-model.h"
#include "widgets/icon-view/icon-view.h"
#include "widgets/thumbnail-preview.h"

namespace {

// Combo box rows after the twelve context rows.
constexpr gint kRowAllIcons = 13;
// Indexes into kRows: the contexts fill rows 0 to 11, separators sit at 12 and 14, "All Icons" is
// 13 and this is 15. Adding or moving a row means updating these constants and the limit in
// icon_visible.
constexpr gint kRowImageFiles = 15;
// A context value can serve as a row number because the first rows follow the enum's order.
constexpr gint kRowStart = ZUB_ICON_CHOOSER_CONTEXT_APPLICATIONS;
constexpr const char *kSeparator = "#";

// In the order of ZubIconChooserContext, then the rows below them.
constexpr const char *kRows[] = {
    N_("Action Icons"),
    N_("Animations"),
    N_("Application Icons"),
    N_("Menu Icons"),
    N_("Device Icons"),
    N_("Emblems"),
    N_("Emoticons"),
    N_("International Denominations"),
    N_("File Type Icons"),
    N_("Location Icons"),
    N_("Status Icons"),
    N_("Uncategorized Icons"),
    kSeparator,
    N_("All Icons"),
    kSeparator,
    N_("Image Files"),
};

// Child widgets created in init. They belong to the dialog's container tree, so these pointers
// hold no references of their own.
struct ZubIconChooserDialogPrivate {
  GtkWidget *combo;
  GtkWidget *icon_view;
  GtkWidget *file_chooser;
};

}  // namespace

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(ZubIconChooserDialog, zub_icon_chooser_dialog, GTK_TYPE_DIALOG, ZubIconChooserDialogPrivate)

namespace {

ZubIconChooserDialogPrivate *priv_of(ZubIconChooserDialog *dialog) {
  return static_cast<ZubIconChooserDialogPrivate *>(zub_icon_chooser_dialog_get_instance_private(dialog));
}

// gtk_tree_model_get returns a copy of the string, so it is freed after the comparison.
gboolean row_is_separator(GtkTreeModel *model, GtkTreeIter *iter, gpointer) {
  gchar *text = nullptr;
  gtk_tree_model_get(model, iter, 0, &text, -1);
  const bool separator = g_strcmp0(text, kSeparator) == 0;
  g_free(text);
  return separator;
}

// Filter callback, run for rows of the unfiltered model. It reads the combo box each time, so a
// new active row takes effect only once the filter is run again, as combo_changed does.
gboolean icon_visible(GtkTreeModel *model, GtkTreeIter *iter, gpointer user_data) {
  ZubIconChooserDialogPrivate *priv = priv_of(ZUB_ICON_CHOOSER_DIALOG(user_data));
  const gint row = gtk_combo_box_get_active(GTK_COMBO_BOX(priv->combo));
  // No active row, which is the state while init builds the view, or a row past the contexts lets
  // every icon through.
  if (row < 0 || row > 12) return TRUE;
  guint context = 0;
  gtk_tree_model_get(model, iter, ZUB_ICON_CHOOSER_MODEL_COLUMN_CONTEXT, &context, -1);
  return context == static_cast<guint>(row);
}

// Returns the unfiltered icon model under the view's filter, borrowed, or NULL before the first
// model is set.
GtkTreeModel *icon_view_child_model(ZubIconChooserDialogPrivate *priv) {
  GtkTreeModel *filter = zub_icon_view_get_model(ZUB_ICON_VIEW(priv->icon_view));
  return filter != nullptr ? gtk_tree_model_filter_get_model(GTK_TREE_MODEL_FILTER(filter)) : nullptr;
}

void set_model_for_theme(ZubIconChooserDialog *dialog) {
  ZubIconChooserDialogPrivate *priv = priv_of(dialog);
  ZubIconChooserModel *model = zub_icon_chooser_model_get_for_widget(GTK_WIDGET(dialog));
  // A model that is already in place is kept, so a style change that yields the same model does
  // not replace the filter under the view.
  if (icon_view_child_model(priv) != GTK_TREE_MODEL(model)) {
    GtkTreeModel *filter = gtk_tree_model_filter_new(GTK_TREE_MODEL(model), nullptr);
    // The dialog is passed without a reference, and icon_visible uses its combo box, which must
    // therefore exist before this runs.
    gtk_tree_model_filter_set_visible_func(GTK_TREE_MODEL_FILTER(filter), icon_visible, dialog, nullptr);
    zub_icon_view_set_model(ZUB_ICON_VIEW(priv->icon_view), filter);
    zub_icon_view_set_search_column(ZUB_ICON_VIEW(priv->icon_view), ZUB_ICON_CHOOSER_MODEL_COLUMN_DISPLAY_NAME);
    g_object_unref(filter);
  }
  g_object_unref(model);
}

// A choice that get_icon reports as NULL disables the accepting responses. Other responses, such
// as cancel, are left alone, and responses without a button are ignored.
void update_buttons(ZubIconChooserDialog *dialog) {
  gchar *icon = zub_icon_chooser_dialog_get_icon(dialog);
  const gboolean sensitive = icon != nullptr;
  g_free(icon);
  for (gint response : {GTK_RESPONSE_ACCEPT, GTK_RESPONSE_OK, GTK_RESPONSE_YES, GTK_RESPONSE_APPLY})
    gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), response, sensitive);
}

// Shows one of the two choosers and hides the other. The test is against row 13, so only "Image
// Files" at 15 and the separator before it fall on the file chooser's side.
void combo_changed(GtkComboBox *combo, ZubIconChooserDialog *dialog) {
  ZubIconChooserDialogPrivate *priv = priv_of(dialog);
  if (gtk_combo_box_get_active(combo) > kRowAllIcons) {
    gtk_widget_show(priv->file_chooser);
    gtk_widget_hide(priv->icon_view);
  } else {
    gtk_widget_hide(priv->file_chooser);
    gtk_widget_show(priv->icon_view);
    // Filter first, then read the selection: selected paths refer to the filtered model and change
    // as rows come and go.
    if (GtkTreeModel *filter = zub_icon_view_get_model(ZUB_ICON_VIEW(priv->icon_view)))
      gtk_tree_model_filter_refilter(GTK_TREE_MODEL_FILTER(filter));
    GList *selected = zub_icon_view_get_selected_items(ZUB_ICON_VIEW(priv->icon_view));
    if (selected != nullptr)
      zub_icon_view_scroll_to_path(ZUB_ICON_VIEW(priv->icon_view), static_cast<GtkTreePath *>(selected->data), FALSE,
                                   0.0f, 0.0f);
    g_list_free_full(selected, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  }
  update_buttons(dialog);
}

// Double-clicking an icon acts like pressing the default button, so the response depends on which
// default the dialog's user has set.
void activate_default(GtkWidget *, GtkTreePath *, ZubIconChooserDialog *dialog) {
  gtk_window_activate_default(GTK_WINDOW(dialog));
}

// Separate from activate_default because "file-activated" carries no path, which puts the dialog
// in a different argument position.
void file_activated(GtkFileChooser *, ZubIconChooserDialog *dialog) { gtk_window_activate_default(GTK_WINDOW(dialog)); }

void dialog_style_set(GtkWidget *widget, GtkStyle *previous_style) {
  GTK_WIDGET_CLASS(zub_icon_chooser_dialog_parent_class)->style_set(widget, previous_style);
  set_model_for_theme(ZUB_ICON_CHOOSER_DIALOG(widget));
}

// GTK keeps an icon theme per screen, so moving the dialog to another screen can call for another
// icon model.
void dialog_screen_changed(GtkWidget *widget, GdkScreen *previous_screen) {
  auto *parent = GTK_WIDGET_CLASS(zub_icon_chooser_dialog_parent_class);
  if (parent->screen_changed != nullptr) parent->screen_changed(widget, previous_screen);
  set_model_for_theme(ZUB_ICON_CHOOSER_DIALOG(widget));
}

void dialog_close(GtkDialog *dialog) {
  // Closing behaves like the window manager's close button, delete-event handlers included.
  GtkWidget *widget = GTK_WIDGET(dialog);
  // An unrealized dialog has no window to name in the event.
  if (!zub_gtk_widget_get_realized(widget)) return;
  GdkEvent *event = gdk_event_new(GDK_DELETE);
  // gdk_event_free drops a reference on the event's window, so the event needs one of its own.
  event->any.window = GDK_WINDOW(g_object_ref(zub_gtk_widget_get_window(widget)));
  event->any.send_event = TRUE;
  // Handlers may destroy the dialog here; only the event is used afterwards.
  gtk_main_do_event(event);
  gdk_event_free(event);
}

}  // namespace

static void zub_icon_chooser_dialog_class_init(ZubIconChooserDialogClass *klass) {
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->style_set = dialog_style_set;
  widget_class->screen_changed = dialog_screen_changed;
  GTK_DIALOG_CLASS(klass)->close = dialog_close;

  // Bindings fold the key to lower case, so this one entry serves Ctrl+w and Ctrl+W.
  GtkBindingSet *binding_set = gtk_binding_set_by_class(klass);
  // "close" is the GtkDialog key binding signal whose class handler is set to dialog_close above.
  gtk_binding_entry_add_signal(binding_set, GDK_KEY_w, GDK_CONTROL_MASK, "close", 0);
}

static void zub_icon_chooser_dialog_init(ZubIconChooserDialog *dialog) {
  ZubIconChooserDialogPrivate *priv = zub_icon_chooser_dialog_get_instance_private(dialog);
  _zub_i18n_init();
  gtk_window_set_default_size(GTK_WINDOW(dialog), 780, 560);

  GtkWidget *vbox = gtk_vbox_new(FALSE, 6);
  gtk_container_set_border_width(GTK_CONTAINER(vbox), 6);
  gtk_box_pack_start(GTK_BOX(zub_gtk_dialog_get_content_area(GTK_DIALOG(dialog))), vbox, TRUE, TRUE, 0);
  gtk_widget_show(vbox);

  GtkWidget *hbox = gtk_hbox_new(FALSE, 12);
  gtk_box_pack_start(GTK_BOX(vbox), hbox, FALSE, FALSE, 0);
  gtk_widget_show(hbox);

  GtkWidget *label = gtk_label_new_with_mnemonic(_("Select _icon from:"));
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  gtk_box_pack_start(GTK_BOX(hbox), label, FALSE, FALSE, 0);
  gtk_widget_show(label);

  GtkListStore *rows = gtk_list_store_new(1, G_TYPE_STRING);
  // Appended in order, so a combo row equals its kRows index. Separators are recognised by pointer
  // and stored untranslated, which keeps the text that row_is_separator looks for.
  for (const char *row : kRows)
    gtk_list_store_insert_with_values(rows, nullptr, -1, 0, row == kSeparator ? row : _(row), -1);
  priv->combo = gtk_combo_box_new_with_model(GTK_TREE_MODEL(rows));
  g_object_unref(rows);
  GtkCellRenderer *row_renderer = gtk_cell_renderer_text_new();
  gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(priv->combo), row_renderer, TRUE);
  gtk_cell_layout_set_attributes(GTK_CELL_LAYOUT(priv->combo), row_renderer, "text", 0, nullptr);
  gtk_combo_box_set_row_separator_func(GTK_COMBO_BOX(priv->combo), row_is_separator, nullptr, nullptr);
  gtk_box_pack_start(GTK_BOX(hbox), priv->combo, TRUE, TRUE, 0);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), priv->combo);
  gtk_widget_show(priv->combo);

  GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_ETCHED_IN);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_box_pack_start(GTK_BOX(vbox), scrolled, TRUE, TRUE, 0);
  gtk_widget_show(scrolled);

  priv->icon_view = zub_icon_view_new();
  // Ties the scrolled window's visibility to the icon view's, so combo_changed switches only the
  // view and no empty frame stays behind.
  zub_binding_new(G_OBJECT(priv->icon_view), "visible", G_OBJECT(scrolled), "visible");
  g_signal_connect(priv->icon_view, "item-activated", G_CALLBACK(activate_default), dialog);
  g_signal_connect_swapped(priv->icon_view, "selection-changed", G_CALLBACK(update_buttons), dialog);
  gtk_container_add(GTK_CONTAINER(scrolled), priv->icon_view);
  gtk_widget_show(priv->icon_view);

  GtkCellRenderer *icon_renderer = zub_cell_renderer_icon_new();
  gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(priv->icon_view), icon_renderer, TRUE);
  gtk_cell_layout_set_attributes(GTK_CELL_LAYOUT(priv->icon_view), icon_renderer, "icon",
                                 ZUB_ICON_CHOOSER_MODEL_COLUMN_ICON_NAME, nullptr);
  GtkCellRenderer *text_renderer = zub_cell_renderer_ellipsized_text_new();
  g_object_set(text_renderer, "follow-state", TRUE, "wrap-mode", PANGO_WRAP_WORD_CHAR, "wrap-width", 104, "xalign",
               0.5f, "yalign", 0.0f, nullptr);
  gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(priv->icon_view), text_renderer, FALSE);
  gtk_cell_layout_set_attributes(GTK_CELL_LAYOUT(priv->icon_view), text_renderer, "text",
                                 ZUB_ICON_CHOOSER_MODEL_COLUMN_DISPLAY_NAME, nullptr);
  // Comes after the combo box and the view exist, since filtering reads one and the model goes
  // into the other.
  set_model_for_theme(dialog);

  priv->file_chooser = gtk_file_chooser_widget_new(GTK_FILE_CHOOSER_ACTION_OPEN);
  // Only local files are offered, because the dialog hands out file names rather than URIs.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(priv->file_chooser), TRUE);
  zub_thumbnail_preview_register_with_chooser_helper();
  zub_gtk_file_chooser_add_thumbnail_preview(GTK_FILE_CHOOSER(priv->file_chooser));
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(priv->file_chooser), "/usr/share/pixmaps");
  g_signal_connect(priv->file_chooser, "file-activated", G_CALLBACK(file_activated), dialog);
  g_signal_connect_swapped(priv->file_chooser, "selection-changed", G_CALLBACK(update_buttons), dialog);
  GtkFileFilter *filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, _("Image Files"));
  gtk_file_filter_add_pixbuf_formats(filter);
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(priv->file_chooser), filter);
  gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(priv->file_chooser), filter);
  // Left hidden here; combo_changed shows it when its row is chosen.
  gtk_box_pack_start(GTK_BOX(vbox), priv->file_chooser, TRUE, TRUE, 0);

  // Connected last, because the handler uses the icon view and the file chooser. Setting the start
  // row then fires it once, which applies the first filter and button state.
  g_signal_connect(priv->combo, "changed", G_CALLBACK(combo_changed), dialog);
  gtk_combo_box_set_active(GTK_COMBO_BOX(priv->combo), kRowStart);
}

GtkWidget *zub_icon_chooser_dialog_new(const gchar *title, GtkWindow *parent, const gchar *first_button_text, ...) {
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(parent == NULL || GTK_IS_WINDOW (parent), nullptr);
  // clang-format on
  GtkWidget *dialog =
      GTK_WIDGET(g_object_new(ZUB_TYPE_ICON_CHOOSER_DIALOG, "has-separator", FALSE, "title", title, nullptr));
  if (parent != nullptr) {
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    // The dialog takes over the parent's modality; a modal parent's grab would otherwise keep
    // input from a dialog that is not modal.
    gtk_window_set_modal(GTK_WINDOW(dialog), gtk_window_get_modal(parent));
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  }
  va_list args;
  va_start(args, first_button_text);
  // The arguments are pairs of button text and response id, ended by a NULL text with no id after
  // it. A NULL first text gives a dialog without buttons.
  for (const gchar *text = first_button_text; text != nullptr; text = va_arg(args, const gchar *)) {
    gint response = va_arg(args, gint);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text, response);
  }
  va_end(args);
  // Init updated the buttons before any were added, so the state is applied again to the new ones.
  update_buttons(ZUB_ICON_CHOOSER_DIALOG(dialog));
  return dialog;
}

gchar *zub_icon_chooser_dialog_get_icon(ZubIconChooserDialog *icon_chooser_dialog) {
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(ZUB_IS_ICON_CHOOSER_DIALOG (icon_chooser_dialog), nullptr);
  // clang-format on
  ZubIconChooserDialogPrivate *priv = priv_of(icon_chooser_dialog);
  // The active row decides which chooser is asked, so a selection left in the hidden one does not
  // count. The caller frees the result: a file path here, an icon name below.
  if (gtk_combo_box_get_active(GTK_COMBO_BOX(priv->combo)) == kRowImageFiles) {
    gchar *filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(priv->file_chooser));
    // NULL from gdk_pixbuf_get_file_info means no known image format, as for a folder or a text
    // file. Such a path counts as no choice.
    if (filename != nullptr && gdk_pixbuf_get_file_info(filename, nullptr, nullptr) == nullptr) {
      g_free(filename);
      filename = nullptr;
    }
    return filename;
  }

  gchar *icon = nullptr;
  GList *selected = zub_icon_view_get_selected_items(ZUB_ICON_VIEW(priv->icon_view));
  GtkTreeModel *filter = zub_icon_view_get_model(ZUB_ICON_VIEW(priv->icon_view));
  GtkTreeIter iter;
  // The selected path belongs to the view's filter model, so it is looked up there. With several
  // items selected, the first in the list counts.
  if (selected != nullptr && filter != nullptr &&
      gtk_tree_model_get_iter(filter, &iter, static_cast<GtkTreePath *>(selected->data)))
    gtk_tree_model_get(filter, &iter, ZUB_ICON_CHOOSER_MODEL_COLUMN_ICON_NAME, &icon, -1);
  g_list_free_full(selected, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  return icon;
}

gboolean zub_icon_chooser_dialog_set_icon(ZubIconChooserDialog *icon_chooser_dialog, const gchar *icon) {
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(ZUB_IS_ICON_CHOOSER_DIALOG (icon_chooser_dialog), FALSE);
  MK_RETURN_VAL_IF_FAIL(icon != NULL, FALSE);
  // clang-format on
  ZubIconChooserDialogPrivate *priv = priv_of(icon_chooser_dialog);

  // Absolute paths mean image files and anything else is an icon name, matching the two kinds of
  // string that get_icon returns.
  if (g_path_is_absolute(icon)) {
    // The row is switched only after the file chooser accepts the path, so a refusal leaves the
    // dialog on its present row.
    if (!gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(priv->file_chooser), icon)) return FALSE;
    gtk_combo_box_set_active(GTK_COMBO_BOX(priv->combo), kRowImageFiles);
    return TRUE;
  }

  GtkTreeModel *model = icon_view_child_model(priv);
  GtkTreeIter iter;
  if (model == nullptr || !zub_icon_chooser_model_get_iter_for_icon_name(ZUB_ICON_CHOOSER_MODEL(model), &iter, icon))
    return FALSE;
  GtkTreePath *child_path = gtk_tree_model_get_path(model, &iter);
  auto *filter = GTK_TREE_MODEL_FILTER(zub_icon_view_get_model(ZUB_ICON_VIEW(priv->icon_view)));
  // NULL means the current filter hides the icon's row.
  GtkTreePath *path = gtk_tree_model_filter_convert_child_path_to_path(filter, child_path);
  if (path == nullptr) {
    guint context = 0;
    gtk_tree_model_get(model, &iter, ZUB_ICON_CHOOSER_MODEL_COLUMN_CONTEXT, &context, -1);
    // Setting the row runs combo_changed at once, which filters again, so the second conversion
    // can find the icon. From the start row 2, an icon of context 4 moves the combo box to "Device
    // Icons".
    gtk_combo_box_set_active(GTK_COMBO_BOX(priv->combo), static_cast<gint>(context));
    path = gtk_tree_model_filter_convert_child_path_to_path(filter, child_path);
  }
  // Freed only now because both conversions need it.
  gtk_tree_path_free(child_path);
  if (path == nullptr) return FALSE;
  zub_icon_view_select_path(ZUB_ICON_VIEW(priv->icon_view), path);
  zub_icon_view_set_cursor(ZUB_ICON_VIEW(priv->icon_view), path, nullptr, FALSE);
  gtk_tree_path_free(path);
  return TRUE;
}
