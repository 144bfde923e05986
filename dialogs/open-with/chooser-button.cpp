/*
 * Shows the default application for a file's MIME type on a button and lets the user pick another
 * from a menu. Setting "file" goes through set_file(), which moves the "changed" handler to the
 * new file and calls update() to redraw. A press builds a fresh menu from the MIME database;
 * choosing an entry stores it as the default for the whole type, not just for this file. With no
 * default to show, the press leads straight to the open-with dialog instead.
 */
#include "dialogs/open-with/chooser-button.h"

#include <glib/gi18n-lib.h>

#include "browser/gtk-extensions.h"
#include "browser/icon-factory.h"
#include "dialogs/dialogs.h"
#include "dialogs/open-with/open-with-dialog.h"
#include "util/check.h"
#include "util/gobject.h"
#include "util/ref-ptr.h"
#include "vfs/mime-application.h"
#include "vfs/mime-database.h"
#include "vfs/mime-handler.h"
#include "widgets/binding.h"

struct _MorvekChooserButton {
  GtkHBox __parent__;
};

namespace {

enum { PROP_0, PROP_FILE };

// Object data key under which a menu item carries its application from button_pressed() to
// item_activated().
constexpr const char kApplicationKey[] = "morvek-vfs-mime-application";

// The file and the database are owned references, whereas the three widgets are borrowed from the
// container that holds them. The destructor releases just the database, because dispose has
// already dropped the file through set_file().
struct ChooserButtonPrivate {
  MorvekFile *file = nullptr;
  MorvekVfsMimeDatabase *database = nullptr;
  GtkWidget *button = nullptr;
  GtkWidget *image = nullptr;
  GtkWidget *label = nullptr;

  ~ChooserButtonPrivate() {
    if (database) g_object_unref(database);
  }
};

void morvek_chooser_button_dispose(GObject *object);
void morvek_chooser_button_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec);
void morvek_chooser_button_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec);

}  // namespace

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekChooserButton, morvek_chooser_button, GTK_TYPE_HBOX, ChooserButtonPrivate)

namespace {

ChooserButtonPrivate *priv_of(gpointer button) { return morvek_chooser_button_get_instance_private(button); }

// Falls back to an empty string so that the tooltip's "%s" is not handed a null pointer when the
// type or its comment is unknown.
const gchar *type_comment(MorvekVfsMimeInfo *mime_info) {
  const gchar *comment = mime_info ? morvek_vfs_mime_info_get_comment(mime_info) : nullptr;
  return comment ? comment : "";
}

// Redraws the image, label and tooltip from scratch. The image is cleared first, since an
// application without a loadable icon would otherwise keep showing the icon of the previous one.
void update(MorvekChooserButton *chooser_button) {
  ChooserButtonPrivate *priv = priv_of(chooser_button);
  gtk_image_clear(GTK_IMAGE(priv->image));
  if (priv->file == nullptr) {
    // Drops the italics that an earlier "No application selected" may have left on the label.
    gtk_label_set_attributes(GTK_LABEL(priv->label), nullptr);
    gtk_label_set_text(GTK_LABEL(priv->label), "");
    gtk_widget_set_tooltip_text(GTK_WIDGET(chooser_button), nullptr);
    return;
  }
  MorvekVfsMimeInfo *mime_info = morvek_file_get_mime_info(priv->file);
  MorvekVfsMimeApplication *application =
      mime_info ? morvek_vfs_mime_database_get_default_application(priv->database, mime_info) : nullptr;
  if (application) {
    MorvekIconFactory *factory = morvek_icon_factory_get_default();
    const gchar *icon_name = morvek_vfs_mime_handler_lookup_icon_name(MORVEK_VFS_MIME_HANDLER(application),
                                                                      morvek_icon_factory_get_icon_theme(factory));
    // The 16 pixel values stand if the lookup fails. The larger side is what gets requested, so a
    // 16 by 20 menu size would load the icon at 20.
    gint width = 16, height = 16;
    gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &width, &height);
    if (icon_name) {
      if (GdkPixbuf *icon = morvek_icon_factory_load_icon(factory, icon_name, MAX(width, height), FALSE)) {
        gtk_image_set_from_pixbuf(GTK_IMAGE(priv->image), icon);
        g_object_unref(icon);
      }
    }
    g_object_unref(factory);
    gtk_label_set_attributes(GTK_LABEL(priv->label), nullptr);
    gtk_label_set_text(GTK_LABEL(priv->label), morvek_vfs_mime_handler_get_name(MORVEK_VFS_MIME_HANDLER(application)));
    // The database lookup handed over a reference. It is released only after the name has been
    // used, because the label makes its own copy of the text.
    g_object_unref(application);
  } else {
    gtk_label_set_attributes(GTK_LABEL(priv->label), morvek_pango_attr_list_italic());
    gtk_label_set_text(GTK_LABEL(priv->label), _("No application selected"));
  }
  morvek_gtk_widget_set_tooltip(GTK_WIDGET(chooser_button),
                                _("The selected application is used to open this and other files of type \"%s\"."),
                                type_comment(mime_info));
}

void file_changed(MorvekFile *, gpointer chooser_button) { update(MORVEK_CHOOSER_BUTTON(chooser_button)); }

// The single place where the file changes, used by the property setter and by dispose. Setting the
// same file again returns early, without a redraw or a notification.
void set_file(MorvekChooserButton *chooser_button, MorvekFile *file) {
  ChooserButtonPrivate *priv = priv_of(chooser_button);
  if (priv->file == file) return;
  if (priv->file) {
    // The handler carries the button as a plain pointer, so it must be disconnected before this
    // file is let go; the file may well outlive the button.
    g_signal_handlers_disconnect_by_func(priv->file, (gpointer)file_changed, chooser_button);
    // The field is emptied before the reference is dropped, so code triggered by the release
    // already sees a button without a file.
    g_object_unref(std::exchange(priv->file, nullptr));
  }
  if (file) {
    priv->file = MORVEK_FILE(g_object_ref(file));
    g_signal_connect(file, "changed", G_CALLBACK(file_changed), chooser_button);
  }
  update(chooser_button);
  g_object_notify(G_OBJECT(chooser_button), "file");
}

// Runs the open-with dialog modally in a nested main loop and destroys it afterwards. The "open"
// property is FALSE here, and the dialog's "file" is bound to the button's instead of being copied
// once.
void run_other_application_dialog(MorvekChooserButton *chooser_button) {
  GtkWidget *dialog = GTK_WIDGET(g_object_new(MORVEK_TYPE_CHOOSER_DIALOG, "open", FALSE, nullptr));
  zub_binding_new(G_OBJECT(chooser_button), "file", G_OBJECT(dialog), "file");
  GtkWidget *toplevel = gtk_widget_get_toplevel(GTK_WIDGET(chooser_button));
  // gtk_widget_get_toplevel() returns the topmost ancestor even when that is no window, for
  // instance while the button is not yet packed into one, hence both checks before the cast.
  if (gtk_widget_is_toplevel(toplevel) && GTK_IS_WINDOW(toplevel)) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(toplevel));
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_screen(GTK_WINDOW(dialog), gtk_widget_get_screen(GTK_WIDGET(chooser_button)));
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// Makes the chosen application the default for the file's type. The file is looked up now, not
// when the menu was built, so a file cleared in between turns the choice into a no-op.
void item_activated(GtkWidget *item, gpointer user_data) {
  MorvekChooserButton *chooser_button = MORVEK_CHOOSER_BUTTON(user_data);
  ChooserButtonPrivate *priv = priv_of(chooser_button);
  auto *application = static_cast<MorvekVfsMimeApplication *>(g_object_get_data(G_OBJECT(item), kApplicationKey));
  if (priv->file == nullptr || application == nullptr) return;
  GError *error = nullptr;
  if (morvek_vfs_mime_database_set_default_application(priv->database, morvek_file_get_mime_info(priv->file),
                                                       application, &error)) {
    // The new default is reported on the file and not drawn here; the button redraws when the file
    // emits "changed".
    morvekx_file_info_changed(MORVEKX_FILE_INFO(priv->file));
  } else {
    morvek_dialogs_show_error(chooser_button, error, _("Failed to set default application for \"%s\""),
                              morvek_file_get_display_name(priv->file));
    g_error_free(error);
  }
}

void other_activated(GtkWidget *, gpointer chooser_button) {
  run_other_application_dialog(MORVEK_CHOOSER_BUTTON(chooser_button));
}

// Puts the menu's top-left corner on the button's; a menu that would reach below the monitor is
// moved up until its bottom meets the button's bottom.
void position_menu(GtkMenu *menu, gint *x, gint *y, gboolean *push_in, gpointer user_data) {
  GtkWidget *button = GTK_WIDGET(user_data);
  GtkAllocation allocation;
  gtk_widget_get_allocation(button, &allocation);
  // A GTK 2 button draws on its parent's window, so the origin found here is that window's and the
  // button's allocation has to be added to reach its corner on the screen.
  gdk_window_get_origin(gtk_widget_get_window(button), x, y);
  *x += allocation.x;
  *y += allocation.y;

  // On a monitor covering 0 to 1080, take a button at y 1000 that is 30 high and a menu 200 high.
  // The menu would end at 1200, so y becomes 1000 + 30 - 200 = 830 and the menu ends at 1030,
  // level with the button's bottom.
  GtkRequisition requisition;
  gtk_widget_size_request(GTK_WIDGET(menu), &requisition);
  GdkScreen *screen = gtk_widget_get_screen(button);
  GdkRectangle monitor;
  gdk_screen_get_monitor_geometry(screen, gdk_screen_get_monitor_at_point(screen, *x, *y), &monitor);
  if (*y + requisition.height > monitor.y + monitor.height) {
    *y += allocation.height - requisition.height;
  }
  *push_in = FALSE;
}

// Runs on "pressed" rather than "clicked", so the menu opens while the mouse button is still down.
// The whole menu is rebuilt on each press and thus reflects the database as it is now.
void button_pressed(GtkButton *button, gpointer user_data) {
  MorvekChooserButton *chooser_button = MORVEK_CHOOSER_BUTTON(user_data);
  ChooserButtonPrivate *priv = priv_of(chooser_button);
  if (priv->file == nullptr) return;
  MorvekVfsMimeInfo *mime_info = morvek_file_get_mime_info(priv->file);
  MorvekVfsMimeApplication *default_application =
      mime_info ? morvek_vfs_mime_database_get_default_application(priv->database, mime_info) : nullptr;
  // This also catches a file without a MIME type, so mime_info is known to be non-null from here
  // on.
  if (default_application == nullptr) {
    run_other_application_dialog(chooser_button);
    return;
  }

  // Moves the default to the front without listing it twice: A, B, C with default B becomes B, A,
  // C. The successor is read before a link is deleted, and the removed entry's reference is
  // released because the prepended default brings its own.
  GList *applications = morvek_vfs_mime_database_get_applications(priv->database, mime_info);
  for (GList *lp = applications; lp;) {
    GList *next = lp->next;
    if (morvek_vfs_mime_application_equal(lp->data, default_application)) {
      g_object_unref(lp->data);
      applications = g_list_delete_link(applications, lp);
    }
    lp = next;
  }
  applications = g_list_prepend(applications, default_application);

  GtkIconTheme *theme = gtk_icon_theme_get_for_screen(gtk_widget_get_screen(GTK_WIDGET(button)));
  MorvekIconFactory *factory = morvek_icon_factory_get_for_icon_theme(theme);
  gint width = 16, height = 16;
  gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &width, &height);

  GtkWidget *menu = gtk_menu_new();
  for (GList *lp = applications; lp; lp = lp->next) {
    MorvekVfsMimeHandler *handler = MORVEK_VFS_MIME_HANDLER(lp->data);
    GtkWidget *item = gtk_image_menu_item_new_with_label(morvek_vfs_mime_handler_get_name(handler));
    // Each item takes its own reference, since the list and its references are released before the
    // menu is even shown.
    g_object_set_data_full(G_OBJECT(item), kApplicationKey, g_object_ref(lp->data), g_object_unref);
    g_signal_connect(item, "activate", G_CALLBACK(item_activated), chooser_button);
    if (const gchar *icon_name = morvek_vfs_mime_handler_lookup_icon_name(handler, theme)) {
      if (GdkPixbuf *icon = morvek_icon_factory_load_icon(factory, icon_name, MAX(width, height), FALSE)) {
        gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item), gtk_image_new_from_pixbuf(icon));
        g_object_unref(icon);
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  }
  g_object_unref(factory);
  g_list_free_full(applications, g_object_unref);

  GtkWidget *item = gtk_separator_menu_item_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  gtk_widget_show(item);
  item = gtk_menu_item_new_with_mnemonic(_("_Other Application..."));
  g_signal_connect(item, "activate", G_CALLBACK(other_activated), chooser_button);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  gtk_widget_show(item);

  GtkAllocation menu_allocation, button_allocation;
  gtk_widget_get_allocation(menu, &menu_allocation);
  gtk_widget_get_allocation(GTK_WIDGET(button), &button_allocation);
  if (menu_allocation.width < button_allocation.width) {
    gtk_widget_set_size_request(menu, button_allocation.width, -1);
  }

  // The menu runs in a nested main loop in which the chooser button could lose its last other
  // reference; this one keeps it until the function returns.
  morvek::RefPtr<MorvekChooserButton> hold(chooser_button);
  morvek_gtk_menu_run(GTK_MENU(menu), button, position_menu, button, 0, gtk_get_current_event_time());
  // The menu grabs the pointer and receives the mouse release, so the button has to be told
  // explicitly or it would stay drawn as pressed.
  gtk_button_released(button);
}

// The file is dropped before chaining up because set_file() calls update(), which still needs the
// image and label that the parent's dispose tears down. A repeated dispose finds no file and
// returns early from set_file().
void morvek_chooser_button_dispose(GObject *object) {
  set_file(MORVEK_CHOOSER_BUTTON(object), nullptr);
  G_OBJECT_CLASS(morvek_chooser_button_parent_class)->dispose(object);
}

void morvek_chooser_button_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  switch (prop_id) {
    case PROP_FILE:
      g_value_set_object(value, priv_of(object)->file);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

void morvek_chooser_button_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  switch (prop_id) {
    case PROP_FILE:
      // NULL is a valid value here and clears the button.
      set_file(MORVEK_CHOOSER_BUTTON(object), MORVEK_FILE(g_value_get_object(value)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

}  // namespace

static void morvek_chooser_button_class_init(MorvekChooserButtonClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->dispose = morvek_chooser_button_dispose;
  object_class->get_property = morvek_chooser_button_get_property;
  object_class->set_property = morvek_chooser_button_set_property;
  g_object_class_install_property(object_class, PROP_FILE,
                                  g_param_spec_object("file", "file", "file", MORVEK_TYPE_FILE,
                                                      GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

static void morvek_chooser_button_init(MorvekChooserButton *chooser_button) {
  ChooserButtonPrivate *priv = priv_of(chooser_button);
  // This reference belongs to the private struct, and its destructor gives it back.
  priv->database = morvek_vfs_mime_database_get_default();

  // Widgets created until the matching pop are flagged as composite children, that is, as
  // internals of this button and not content added by a user of the box. An unbalanced push would
  // flag unrelated widgets created later.
  gtk_widget_push_composite_child();
  priv->button = gtk_button_new();
  g_signal_connect(priv->button, "pressed", G_CALLBACK(button_pressed), chooser_button);
  gtk_box_pack_start(GTK_BOX(chooser_button), priv->button, TRUE, TRUE, 0);
  gtk_widget_show(priv->button);

  GtkWidget *hbox = gtk_hbox_new(FALSE, 4);
  gtk_container_add(GTK_CONTAINER(priv->button), hbox);
  gtk_widget_show(hbox);
  priv->image = gtk_image_new();
  gtk_box_pack_start(GTK_BOX(hbox), priv->image, FALSE, FALSE, 0);
  gtk_widget_show(priv->image);
  priv->label = gtk_label_new("");
  gtk_misc_set_alignment(GTK_MISC(priv->label), 0.0f, 0.0f);
  gtk_box_pack_start(GTK_BOX(hbox), priv->label, TRUE, TRUE, 0);
  gtk_widget_show(priv->label);
  GtkWidget *separator = gtk_vseparator_new();
  gtk_widget_set_size_request(separator, -1, 16);
  gtk_box_pack_start(GTK_BOX(hbox), separator, FALSE, FALSE, 0);
  gtk_widget_show(separator);
  GtkWidget *arrow = gtk_arrow_new(GTK_ARROW_DOWN, GTK_SHADOW_NONE);
  gtk_box_pack_start(GTK_BOX(hbox), arrow, FALSE, FALSE, 0);
  gtk_widget_show(arrow);
  gtk_widget_pop_composite_child();
}

GtkWidget *morvek_chooser_button_new(void) { return GTK_WIDGET(g_object_new(MORVEK_TYPE_CHOOSER_BUTTON, nullptr)); }
