/*
 * Asks for the name of a new item in a modal dialog and returns it in the file name encoding.
 * morvek_show_create_dialog sets the properties, runs the dialog and converts the text. The entry
 * is the sole store of the name: set_filename writes to it, and its "changed" signal decides
 * whether the OK button can be pressed. The icon follows the MIME type but is loaded only from
 * realization on.
 */
#include "dialogs/create-dialog.h"

#include <glib/gi18n-lib.h>

#include <cstring>
#include <new>

#include "browser/gtk-extensions.h"
#include "browser/icon-factory.h"
#include "dialogs/dialogs.h"
#include "util/gobject.h"
#include "util/check.h"

struct _MorvekCreateDialog {
  MorvekAbstractDialog __parent__;
};

namespace {

// GObject reserves property id 0, so PROP_0 keeps that place and the real ids start at 1.
enum { PROP_0, PROP_FILENAME, PROP_MIME_INFO };

struct MorvekCreateDialogPrivate {
  // The two widgets are borrowed: the table in the dialog owns them, and they must not be used
  // once the dialog has been destroyed.
  GtkWidget *image = nullptr;
  GtkWidget *entry = nullptr;
  // An owned reference, or NULL when no type is set; set_mime_info takes and drops it.
  MorvekVfsMimeInfo *mime_info = nullptr;
};

constexpr gint kIconSize = 48;

}  // namespace

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekCreateDialog, morvek_create_dialog, MORVEK_TYPE_ABSTRACT_DIALOG, MorvekCreateDialogPrivate)

namespace {

MorvekCreateDialogPrivate *priv_of(MorvekCreateDialog *dialog) {
  return static_cast<MorvekCreateDialogPrivate *>(morvek_create_dialog_get_instance_private(dialog));
}

// Loads the icon for the current type, and hides the image when there is no type or no icon could
// be loaded, so that no empty padded area stays beside the entry.
void update_image(MorvekCreateDialog *dialog) {
  MorvekCreateDialogPrivate *priv = priv_of(dialog);
  GdkPixbuf *icon = nullptr;
  if (priv->mime_info) {
    GtkIconTheme *theme = gtk_icon_theme_get_for_screen(gtk_widget_get_screen(GTK_WIDGET(dialog)));
    const gchar *name = morvek_vfs_mime_info_lookup_icon_name(priv->mime_info, theme);
    MorvekIconFactory *factory = morvek_icon_factory_get_for_icon_theme(theme);
    icon = morvek_icon_factory_load_icon(factory, name, kIconSize, FALSE);
    // The factory comes with a reference to give back, while the theme is borrowed from GTK.
    g_object_unref(factory);
  }
  // GtkImage takes its own reference on the pixbuf, so the one from the load is dropped below. A
  // NULL pixbuf clears the old icon.
  gtk_image_set_from_pixbuf(GTK_IMAGE(priv->image), icon);
  if (icon) {
    gtk_widget_show(priv->image);
    g_object_unref(icon);
  } else {
    gtk_widget_hide(priv->image);
  }
}

void set_mime_info(MorvekCreateDialog *dialog, MorvekVfsMimeInfo *mime_info) {
  MorvekCreateDialogPrivate *priv = priv_of(dialog);
  // Besides saving work, this makes a repeated dispose harmless: the second call finds NULL on
  // both sides and returns before it touches the image, which may be gone by then.
  if (priv->mime_info == mime_info) return;
  if (priv->mime_info) morvek_vfs_mime_info_unref(priv->mime_info);
  priv->mime_info = mime_info ? morvek_vfs_mime_info_ref(mime_info) : nullptr;
  // The icon depends on the screen's theme, known only once the dialog is realized.
  if (gtk_widget_get_realized(GTK_WIDGET(dialog))) update_image(dialog);
  g_object_notify(G_OBJECT(dialog), "mime-info");
}

// NULL is treated as an empty name. Setting a different text emits "changed", so on_entry_changed
// checks names set by code just as it checks typed ones.
void set_filename(MorvekCreateDialog *dialog, const gchar *filename) {
  GtkWidget *entry = priv_of(dialog)->entry;
  const gchar *text = filename ? filename : "";
  gtk_entry_set_text(GTK_ENTRY(entry), text);

  // The user usually renames the stem and keeps the extension, so only the stem is selected.
  if (const gchar *dot = strrchr(text, '.')) {
    // Focus comes before the selection, because taking it afterwards would replace the selected
    // part.
    gtk_widget_grab_focus(entry);
    // GTK selects by character, not by byte: in "é.txt" the dot is at byte 2 but at offset 1. The
    // last dot counts, so "archive.tar.gz" gives 11 and selects "archive.tar", while ".bashrc"
    // gives 0.
    const glong offset = g_utf8_pointer_to_offset(text, dot);
    if (offset > 0) {
      gtk_editable_select_region(GTK_EDITABLE(entry), 0, gint(offset));
    } else {
      // Taking the focus selected everything; a name that is all extension gets no selection.
      gtk_editable_set_position(GTK_EDITABLE(entry), -1);
    }
  } else {
    // Without a dot, as in "Makefile", the whole name is selected; -1 means the end of the text.
    gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
  }
  g_object_notify(G_OBJECT(dialog), "filename");
}

// Allows OK only for a name that is not empty and has no '/', the path separator: "a/b" turns the
// button off. As OK is also the default response, Enter in the entry is blocked along with it.
void on_entry_changed(GtkEditable *editable, MorvekCreateDialog *dialog) {
  const gchar *text = gtk_entry_get_text(GTK_ENTRY(editable));
  gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), GTK_RESPONSE_OK, *text != '\0' && !strchr(text, '/'));
}

void create_dialog_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  MorvekCreateDialogPrivate *priv = priv_of(MORVEK_CREATE_DIALOG(object));
  switch (prop_id) {
    case PROP_FILENAME:
      g_value_set_string(value, gtk_entry_get_text(GTK_ENTRY(priv->entry)));
      break;
    case PROP_MIME_INFO:
      g_value_set_boxed(value, priv->mime_info);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

void create_dialog_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  auto *dialog = MORVEK_CREATE_DIALOG(object);
  switch (prop_id) {
    case PROP_FILENAME:
      set_filename(dialog, g_value_get_string(value));
      break;
    case PROP_MIME_INFO:
      set_mime_info(dialog, static_cast<MorvekVfsMimeInfo *>(g_value_get_boxed(value)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

// The parent class goes first, so that the dialog is realized when the icon is looked up.
void create_dialog_realize(GtkWidget *widget) {
  GTK_WIDGET_CLASS(morvek_create_dialog_parent_class)->realize(widget);
  update_image(MORVEK_CREATE_DIALOG(widget));
}

// The type is released before chaining up: if the dialog is still realized, set_mime_info updates
// the image, which the parent's dispose destroys.
void create_dialog_dispose(GObject *object) {
  set_mime_info(MORVEK_CREATE_DIALOG(object), nullptr);
  G_OBJECT_CLASS(morvek_create_dialog_parent_class)->dispose(object);
}

void create_dialog_finalize(GObject *object) {
  G_OBJECT_CLASS(morvek_create_dialog_parent_class)->finalize(object);
}

}  // namespace

static void morvek_create_dialog_class_init(MorvekCreateDialogClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->get_property = create_dialog_get_property;
  object_class->set_property = create_dialog_set_property;
  object_class->dispose = create_dialog_dispose;
  object_class->finalize = create_dialog_finalize;
  GTK_WIDGET_CLASS(klass)->realize = create_dialog_realize;

  constexpr auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(object_class, PROP_FILENAME,
                                  g_param_spec_string("filename", "filename", "filename", nullptr, flags));
  g_object_class_install_property(
      object_class, PROP_MIME_INFO,
      g_param_spec_boxed("mime-info", "mime-info", "mime-info", MORVEK_VFS_TYPE_MIME_INFO, flags));
}

// Runs before g_object_new applies "filename" and "mime-info", so the entry and the image must be
// created here for the setters to use.
static void morvek_create_dialog_init(MorvekCreateDialog *dialog) {
  MorvekCreateDialogPrivate *priv = morvek_create_dialog_get_instance_private(dialog);

  gtk_dialog_add_buttons(GTK_DIALOG(dialog), GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, _("C_reate"), GTK_RESPONSE_OK,
                         nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // The entry starts empty and has emitted no "changed" yet, so the button has to be turned off by
  // hand.
  gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), GTK_RESPONSE_OK, FALSE);
  gtk_dialog_set_has_separator(GTK_DIALOG(dialog), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 300, -1);

  GtkWidget *table = gtk_table_new(3, 2, FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(table), 6);
  gtk_table_set_col_spacings(GTK_TABLE(table), 6);
  gtk_table_set_row_spacings(GTK_TABLE(table), 3);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), table, TRUE, TRUE, 0);
  gtk_widget_show(table);

  // Not shown here, unlike the other widgets: update_image decides that once it knows whether
  // there is an icon.
  priv->image = gtk_image_new();
  gtk_misc_set_padding(GTK_MISC(priv->image), 6, 6);
  gtk_table_attach(GTK_TABLE(table), priv->image, 0, 1, 0, 3, GTK_FILL, GTK_FILL, 0, 0);

  GtkWidget *label = gtk_label_new(_("Enter the new name:"));
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  gtk_table_attach(GTK_TABLE(table), label, 1, 2, 0, 1, GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 0);
  gtk_widget_show(label);

  priv->entry = gtk_entry_new();
  gtk_entry_set_activates_default(GTK_ENTRY(priv->entry), TRUE);
  // Connected before any name is set, so the initial name is checked too.
  g_signal_connect(priv->entry, "changed", G_CALLBACK(on_entry_changed), dialog);
  gtk_table_attach(GTK_TABLE(table), priv->entry, 1, 2, 1, 2, GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 0);
  gtk_widget_show(priv->entry);
  morvek_gtk_label_set_a11y_relation(GTK_LABEL(label), priv->entry);
}

// Returns a new string to be freed with g_free, or NULL when the user cancels, the dialog is
// destroyed during the run or the name cannot be converted.
gchar *morvek_show_create_dialog(GtkWidget *parent, MorvekVfsMimeInfo *mime_info, const gchar *filename,
                                 const gchar *title) {
  MK_RETURN_VAL_IF_FAIL(parent == NULL || GTK_IS_WIDGET(parent), nullptr);

  GtkWidget *dialog =
      GTK_WIDGET(g_object_new(MORVEK_TYPE_CREATE_DIALOG, "destroy-with-parent", TRUE, "filename", filename, "mime-info",
                              mime_info, "modal", TRUE, "title", title, nullptr));
  if (parent) {
    GtkWidget *toplevel = gtk_widget_get_toplevel(parent);
    // The transient parent is also what "destroy-with-parent" acts on; without a toplevel window
    // the dialog stands alone.
    if (GTK_IS_WINDOW(toplevel) && gtk_widget_is_toplevel(toplevel))
      gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(toplevel));
  }

  gchar *name = nullptr;
  // Destroyed with its parent during the run, the dialog must still be there to be destroyed.
  morvek::WidgetHold held(dialog);
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK && !held.gone()) {
    const gchar *text = gtk_entry_get_text(GTK_ENTRY(priv_of(MORVEK_CREATE_DIALOG(dialog))->entry));
    GError *error = nullptr;
    // text belongs to the entry, so the conversion and the error message must both come before the
    // dialog is destroyed.
    name = g_filename_from_utf8(text, -1, nullptr, nullptr, &error);
    if (!name) {
      morvek_dialogs_show_error(dialog, error, _("Cannot convert filename \"%s\" to the local encoding"), text);
      g_error_free(error);
    }
  }
  // GTK owns toplevel windows, so the dialog is destroyed rather than unreferenced. name is a
  // separate allocation and outlives it.
  gtk_widget_destroy(dialog);
  return name;
}
