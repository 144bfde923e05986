#include "browser/abstract-dialog.h"

#include <gdk/gdkkeysyms.h>

G_DEFINE_ABSTRACT_TYPE(MorvekAbstractDialog, morvek_abstract_dialog, GTK_TYPE_DIALOG)

namespace {

void abstract_dialog_close(GtkDialog *dialog) {
  GtkWidget *widget = GTK_WIDGET(dialog);
  // Without a window there is nothing the window manager could close.
  if (!gtk_widget_get_realized(widget)) return;

  // Going through the event dispatcher rather than emitting "delete-event" directly gives the
  // dialog exactly what a click on the frame's close button gives it.
  GdkEvent *event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  event->any.send_event = TRUE;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

}  // namespace

static void morvek_abstract_dialog_class_init(MorvekAbstractDialogClass *klass) {
  GTK_DIALOG_CLASS(klass)->close = abstract_dialog_close;

  // The toolkit binds Escape to "close" already. One entry serves Ctrl+w and Ctrl+W: bindings are
  // kept under the lower-case key, so binding W as well would queue a second "close" on the same
  // entry and deliver two delete events for one key press.
  GtkBindingSet *binding_set = gtk_binding_set_by_class(klass);
  gtk_binding_entry_add_signal(binding_set, GDK_KEY_w, GDK_CONTROL_MASK, "close", 0);
}

static void morvek_abstract_dialog_init(MorvekAbstractDialog *) {}
