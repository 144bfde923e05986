/*
 * Implements a GtkDialog with a heading above its content that mirrors the window's icon and title
 * and adds a subtitle. Instance set-up wraps the dialog's original content box in a new box under
 * the heading, then connects to the window's property notifications, which keep the heading
 * current from then on. The subtitle has no counterpart in GtkWindow, so it is stored here and
 * passed to the heading by its setter. Closing from the keyboard is turned into a delete event.
 */
#include "widgets/titled-dialog.h"

#include <gdk/gdkkeysyms.h>
#include <glib/gi18n-lib.h>

#include <new>

#include "util/gobject.h"
#include "util/check.h"
#include "widgets/compat.h"
#include "widgets/heading.h"

namespace {

enum {
  // GObject reserves property id 0, so real ids start at 1.
  PROP_0,
  PROP_SUBTITLE,
};

// subtitle is an owned copy, or NULL. heading is not referenced: it lives in the dialog's widget
// tree and goes with it.
struct YorbTitledDialogPrivate {
  GtkWidget *heading;
  gchar *subtitle;
};

}  // namespace

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(YorbTitledDialog, yorb_titled_dialog, GTK_TYPE_DIALOG, YorbTitledDialogPrivate)

namespace {

YorbTitledDialogPrivate *priv_of(YorbTitledDialog *dialog) {
  return static_cast<YorbTitledDialogPrivate *>(yorb_titled_dialog_get_instance_private(dialog));
}

// Connected directly to the notify signals, which pass the dialog as their first argument, so that
// parameter has to stay first. All three values are copied whichever one changed.
void update_heading(YorbTitledDialog *dialog) {
  GtkWindow *window = GTK_WINDOW(dialog);
  auto *heading = YORB_HEADING(priv_of(dialog)->heading);
  yorb_heading_set_icon(heading, gtk_window_get_icon(window));
  yorb_heading_set_icon_name(heading, gtk_window_get_icon_name(window));
  yorb_heading_set_title(heading, gtk_window_get_title(window));
}

void titled_dialog_close(GtkDialog *dialog) {
  // Closing behaves like the window manager's close button, delete-event handlers included.
  GtkWidget *widget = GTK_WIDGET(dialog);
  // Before it is realized the dialog has no GdkWindow that the event could name.
  if (!zub_gtk_widget_get_realized(widget)) return;
  GdkEvent *event = gdk_event_new(GDK_DELETE);
  // gdk_event_free releases the event's window, so the event needs a reference of its own; without
  // it the dialog's window would lose one on every close.
  event->any.window = GDK_WINDOW(g_object_ref(zub_gtk_widget_get_window(widget)));
  event->any.send_event = TRUE;
  // GTK emits "delete-event" and destroys the dialog unless a handler returns TRUE. GtkDialog's
  // own handler emits the delete-event response on the way, so code waiting for a response is
  // told.
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void titled_dialog_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  switch (prop_id) {
    case PROP_SUBTITLE:
      g_value_set_string(value, yorb_titled_dialog_get_subtitle(YORB_TITLED_DIALOG(object)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

void titled_dialog_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  switch (prop_id) {
    case PROP_SUBTITLE:
      yorb_titled_dialog_set_subtitle(YORB_TITLED_DIALOG(object), g_value_get_string(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

// Only the string is freed here; the heading was released with the container tree. The parent's
// finalize must come last, as it frees the instance.
void titled_dialog_finalize(GObject *object) {
  g_free(priv_of(YORB_TITLED_DIALOG(object))->subtitle);
  G_OBJECT_CLASS(yorb_titled_dialog_parent_class)->finalize(object);
}

}  // namespace

static void yorb_titled_dialog_class_init(YorbTitledDialogClass *klass) {
  _zub_i18n_init();

  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = titled_dialog_finalize;
  object_class->get_property = titled_dialog_get_property;
  object_class->set_property = titled_dialog_set_property;

  // GtkDialog binds Escape to "close", so this override serves that key as well as the Ctrl+w
  // binding below.
  GTK_DIALOG_CLASS(klass)->close = titled_dialog_close;

  g_object_class_install_property(
      object_class, PROP_SUBTITLE,
      g_param_spec_string("subtitle", "subtitle", "subtitle", nullptr,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

  GtkBindingSet *binding_set = gtk_binding_set_by_class(klass);
  // Bindings fold the key to lower case, so this one entry serves Ctrl+w and Ctrl+W; a second
  // entry for W would emit "close" twice per press.
  gtk_binding_entry_add_signal(binding_set, GDK_KEY_w, GDK_CONTROL_MASK, "close", 0);
}

static void yorb_titled_dialog_init(YorbTitledDialog *dialog) {
  YorbTitledDialogPrivate *priv = yorb_titled_dialog_get_instance_private(dialog);
  gtk_dialog_set_has_separator(GTK_DIALOG(dialog), FALSE);

  // The dialog's own content box (with the action area inside) moves below the heading; the
  // dialog's vbox field still points at it, so the usual accessors keep working.
  GtkWidget *content = zub_gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  // Removing the box drops the container's reference, which could be the last; this one keeps the
  // box and its children alive until the new vbox holds it. The removal must come before the new
  // vbox is added, because a window takes only one child.
  g_object_ref(content);
  gtk_container_remove(GTK_CONTAINER(dialog), content);
  GtkWidget *vbox = gtk_vbox_new(FALSE, 0);
  gtk_container_add(GTK_CONTAINER(dialog), vbox);
  gtk_widget_show(vbox);

  priv->heading = yorb_heading_new();
  gtk_box_pack_start(GTK_BOX(vbox), priv->heading, FALSE, FALSE, 0);
  gtk_widget_show(priv->heading);
  GtkWidget *separator = gtk_hseparator_new();
  gtk_box_pack_start(GTK_BOX(vbox), separator, FALSE, FALSE, 0);
  gtk_widget_show(separator);
  gtk_box_pack_start(GTK_BOX(vbox), content, TRUE, TRUE, 0);
  g_object_unref(content);

  // A title or icon passed to g_object_new is set after this function has run, so it reaches the
  // heading through these handlers. The direct call below fills in the initial values.
  g_signal_connect(dialog, "notify::icon", G_CALLBACK(update_heading), nullptr);
  g_signal_connect(dialog, "notify::icon-name", G_CALLBACK(update_heading), nullptr);
  g_signal_connect(dialog, "notify::title", G_CALLBACK(update_heading), nullptr);
  update_heading(dialog);
}

GtkWidget *yorb_titled_dialog_new(void) { return GTK_WIDGET(g_object_new(YORB_TYPE_TITLED_DIALOG, nullptr)); }

GtkWidget *yorb_titled_dialog_new_with_buttons(const gchar *title, GtkWindow *parent, GtkDialogFlags flags,
                                               const gchar *first_button_text, ...) {
  // Going through the "title" property lets the notification update the heading.
  GtkWidget *dialog = GTK_WIDGET(g_object_new(YORB_TYPE_TITLED_DIALOG, "title", title, nullptr));
  if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  // Only the modal and destroy-with-parent flags are acted on; other bits are ignored. The
  // separator is already turned off for every instance.
  if (flags & GTK_DIALOG_MODAL) gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  if (flags & GTK_DIALOG_DESTROY_WITH_PARENT) gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);

  va_list args;
  va_start(args, first_button_text);
  // The first text is a named parameter, so the variable arguments begin with its response id and
  // then alternate text and id up to a NULL text. With a NULL first text no argument is read and
  // the dialog has no buttons. Leaving out the final NULL would make the loop read past the
  // arguments.
  for (const gchar *text = first_button_text; text != nullptr; text = va_arg(args, const gchar *)) {
    gint response = va_arg(args, gint);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text, response);
  }
  va_end(args);
  return dialog;
}

// The precondition messages quote these expressions as written.
// clang-format off
const gchar *yorb_titled_dialog_get_subtitle(YorbTitledDialog *titled_dialog) {
  MK_RETURN_VAL_IF_FAIL(YORB_IS_TITLED_DIALOG (titled_dialog), nullptr);
  // The string still belongs to the dialog and is valid until the subtitle is set again or the
  // dialog is finalized.
  return priv_of(titled_dialog)->subtitle;
}

void yorb_titled_dialog_set_subtitle(YorbTitledDialog *titled_dialog, const gchar *subtitle) {
  MK_RETURN_IF_FAIL(YORB_IS_TITLED_DIALOG (titled_dialog));
  // NULL is allowed and clears the subtitle; other text must be valid UTF-8, or the call leaves
  // everything unchanged.
  MK_RETURN_IF_FAIL(subtitle == NULL || g_utf8_validate (subtitle, -1, NULL));
  YorbTitledDialogPrivate *priv = priv_of(titled_dialog);
  gchar *copy = g_strdup(subtitle);
  g_free(priv->subtitle);
  priv->subtitle = copy;
  yorb_heading_set_subtitle(YORB_HEADING(priv->heading), subtitle);
  // Notifies even when the text is the same. When the change comes through g_object_set, GObject
  // merges this with its own notification, so listeners hear of it once.
  g_object_notify(G_OBJECT(titled_dialog), "subtitle");
}
// clang-format on
