// MorvekAbstractDialog: the base of the program's own dialogs. Ctrl+W closes a dialog as Escape
// does, and closing delivers a delete event as the window manager would, so every dialog has one
// road for closing: "delete-event", which a GtkDialog answers with GTK_RESPONSE_DELETE_EVENT.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

typedef struct _MorvekAbstractDialog MorvekAbstractDialog;
typedef struct _MorvekAbstractDialogClass MorvekAbstractDialogClass;

#define MORVEK_TYPE_ABSTRACT_DIALOG (morvek_abstract_dialog_get_type())
#define MORVEK_ABSTRACT_DIALOG(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_ABSTRACT_DIALOG, MorvekAbstractDialog))
#define MORVEK_ABSTRACT_DIALOG_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST((klass), MORVEK_TYPE_ABSTRACT_DIALOG, MorvekAbstractDialogClass))
#define MORVEK_IS_ABSTRACT_DIALOG(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_ABSTRACT_DIALOG))
#define MORVEK_IS_ABSTRACT_DIALOG_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE((klass), MORVEK_TYPE_ABSTRACT_DIALOG))
#define MORVEK_ABSTRACT_DIALOG_GET_CLASS(obj) \
  (G_TYPE_INSTANCE_GET_CLASS((obj), MORVEK_TYPE_ABSTRACT_DIALOG, MorvekAbstractDialogClass))

struct _MorvekAbstractDialogClass {
  GtkDialogClass __parent__;
};

struct _MorvekAbstractDialog {
  GtkDialog __parent__;
};

// Abstract: only subclasses are instantiated.
GType morvek_abstract_dialog_get_type(void) G_GNUC_CONST;

G_END_DECLS
