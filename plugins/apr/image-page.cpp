/*
 * Shows the format and the pixel size of an image file in two labels. The instance init builds the
 * table with empty value labels, and the file_changed slot inherited from the abstract page fills
 * them when a file is set and again on each change. The slot keeps no state besides the label
 * texts.
 */
#include "extensions/plugin-types.h"
#include "plugins/apr/image-page.h"

#include <glib/gi18n-lib.h>

#include "util/ref-ptr.h"
#include "widgets/pixbuf.h"

namespace {

using morvek::GCharPtr;

GType image_page_type;

void image_page_file_changed(MorvekAprAbstractPage *abstract_page, MorvekxFileInfo *file) {
  MorvekAprImagePage *page = MORVEK_APR_IMAGE_PAGE(abstract_page);
  GCharPtr uri(morvekx_file_info_get_uri(file));
  // Without a URI or a local path the labels keep the text they had, which is empty on a new page.
  if (!uri) return;
  GCharPtr path(g_filename_from_uri(uri.get(), nullptr, nullptr));
  if (!path) return;

  // Only the head of the file is read: a format that learns its size when decoded (XPM) would be
  // read to its end, and a sparse file of terabytes costs nothing on disk.
  gint width = 0, height = 0;
  // The bound 4 << 20 is 4194304, or 4 MiB. The format is not freed here, unlike the name and
  // description taken from it below, which are copies.
  GdkPixbufFormat *format = zub_gdk_pixbuf_get_file_info_within(path.get(), 4 << 20, &width, &height);
  // Both labels are overwritten, so no values of an earlier readable state remain.
  if (format == nullptr) {
    gtk_label_set_text(GTK_LABEL(page->type_label), _("Unknown"));
    gtk_label_set_text(GTK_LABEL(page->size_label), _("Unknown"));
    return;
  }
  GCharPtr name(gdk_pixbuf_format_get_name(format));
  GCharPtr description(gdk_pixbuf_format_get_description(format));
  GCharPtr type_text(g_strdup_printf("%s (%s)", name.get(), description.get()));
  gtk_label_set_text(GTK_LABEL(page->type_label), type_text.get());
  // The sum selects the plural form, 1120 for a 640x480 image. It is formed in gulong because two
  // large gint values could overflow gint.
  GCharPtr size_text(
      g_strdup_printf(ngettext("%dx%d pixel", "%dx%d pixels", gulong(width) + gulong(height)), width, height));
  gtk_label_set_text(GTK_LABEL(page->size_label), size_text.get());
}

void image_page_class_init(gpointer klass, gpointer) {
  MORVEK_APR_ABSTRACT_PAGE_CLASS(klass)->file_changed = image_page_file_changed;
}

// Adds a bold title and an empty value label in one table row and returns the value label, which
// the page keeps to fill in later. The table owns both widgets.
GtkWidget *add_row(GtkWidget *table, const gchar *title, guint row) {
  GtkWidget *label = gtk_label_new(title);
  PangoAttrList *attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  gtk_label_set_attributes(GTK_LABEL(label), attributes);
  pango_attr_list_unref(attributes);
  gtk_misc_set_alignment(GTK_MISC(label), 1.0f, 0.5f);
  gtk_table_attach(GTK_TABLE(table), label, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 3);
  gtk_widget_show(label);

  GtkWidget *value = gtk_label_new("");
  // Selectable, so that the user can copy the text; ellipsized, so that a long format description
  // is cut short instead of widening the dialog.
  gtk_label_set_selectable(GTK_LABEL(value), TRUE);
  gtk_label_set_ellipsize(GTK_LABEL(value), PANGO_ELLIPSIZE_END);
  gtk_misc_set_alignment(GTK_MISC(value), 0.0f, 0.5f);
  gtk_table_attach(GTK_TABLE(table), value, 1, 2, row, row + 1, GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL, 0,
                   3);
  gtk_widget_show(value);

  // The title names its value for assistive technologies.
  AtkObject *label_object = gtk_widget_get_accessible(label);
  AtkObject *value_object = gtk_widget_get_accessible(value);
  // The relation is entered in both directions, since ATK does not add the reverse one itself.
  // Each set and relation comes with a reference that is dropped after use.
  AtkRelationSet *set = atk_object_ref_relation_set(value_object);
  AtkRelation *relation = atk_relation_new(&label_object, 1, ATK_RELATION_LABELLED_BY);
  atk_relation_set_add(set, relation);
  g_object_unref(relation);
  g_object_unref(set);
  set = atk_object_ref_relation_set(label_object);
  relation = atk_relation_new(&value_object, 1, ATK_RELATION_LABEL_FOR);
  atk_relation_set_add(set, relation);
  g_object_unref(relation);
  g_object_unref(set);
  return value;
}

// The tab label is fixed and set once here, as it does not depend on the file's contents.
void image_page_init(GTypeInstance *instance, gpointer) {
  MorvekAprImagePage *page = reinterpret_cast<MorvekAprImagePage *>(instance);
  gtk_container_set_border_width(GTK_CONTAINER(page), 12);
  morvekx_property_page_set_label(MORVEKX_PROPERTY_PAGE(page), _("Image"));

  GtkWidget *table = gtk_table_new(3, 2, FALSE);
  gtk_table_set_col_spacings(GTK_TABLE(table), 12);
  gtk_container_add(GTK_CONTAINER(page), table);
  gtk_widget_show(table);
  page->type_label = add_row(table, _("Image Type:"), 0);
  page->size_label = add_row(table, _("Image Size:"), 1);
}

}  // namespace

GType morvek_apr_image_page_get_type(void) { return image_page_type; }

void morvek_apr_image_page_register_type(MorvekxProviderPlugin *plugin) {
  // Needs the abstract page's type as parent, so that one must be registered first.
  image_page_type = morvekx::register_plugin_class(plugin, MORVEK_APR_TYPE_ABSTRACT_PAGE, "MorvekAprImagePage",
                                                   sizeof(MorvekAprImagePageClass), image_page_class_init,
                                                   sizeof(MorvekAprImagePage), image_page_init);
}
