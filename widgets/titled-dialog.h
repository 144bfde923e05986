// YorbTitledDialog: a dialog with a heading and a separator above its content; the heading shows
// the dialog's own title and icon and follows them.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define YORB_TYPE_TITLED_DIALOG (yorb_titled_dialog_get_type())
#define YORB_TITLED_DIALOG(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), YORB_TYPE_TITLED_DIALOG, YorbTitledDialog))
#define YORB_IS_TITLED_DIALOG(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), YORB_TYPE_TITLED_DIALOG))

typedef struct _YorbTitledDialog YorbTitledDialog;
typedef struct _YorbTitledDialogClass YorbTitledDialogClass;

struct _YorbTitledDialog {
  GtkDialog __parent__;
};
struct _YorbTitledDialogClass {
  GtkDialogClass __parent__;
};

GType yorb_titled_dialog_get_type(void) G_GNUC_CONST;

GtkWidget *yorb_titled_dialog_new(void);
/* Pairs of button text and response id follow first_button_text, ending with NULL. */
GtkWidget *yorb_titled_dialog_new_with_buttons(const gchar *title, GtkWindow *parent, GtkDialogFlags flags,
                                               const gchar *first_button_text, ...) G_GNUC_NULL_TERMINATED;

const gchar *yorb_titled_dialog_get_subtitle(YorbTitledDialog *titled_dialog);
void yorb_titled_dialog_set_subtitle(YorbTitledDialog *titled_dialog, const gchar *subtitle);

G_END_DECLS
