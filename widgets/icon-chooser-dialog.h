// ZubIconChooserDialog: lets the user pick a named icon of the current theme, browsing by theme
// context, or an image file.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define ZUB_TYPE_ICON_CHOOSER_DIALOG (zub_icon_chooser_dialog_get_type())
#define ZUB_ICON_CHOOSER_DIALOG(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), ZUB_TYPE_ICON_CHOOSER_DIALOG, ZubIconChooserDialog))
#define ZUB_IS_ICON_CHOOSER_DIALOG(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), ZUB_TYPE_ICON_CHOOSER_DIALOG))

typedef struct _ZubIconChooserDialog ZubIconChooserDialog;
typedef struct _ZubIconChooserDialogClass ZubIconChooserDialogClass;

struct _ZubIconChooserDialog {
  GtkDialog __parent__;
};
struct _ZubIconChooserDialogClass {
  GtkDialogClass __parent__;
};

GType zub_icon_chooser_dialog_get_type(void) G_GNUC_CONST;

/* Pairs of button text and response id follow first_button_text, ending with NULL. */
GtkWidget *zub_icon_chooser_dialog_new(const gchar *title, GtkWindow *parent, const gchar *first_button_text,
                                       ...) G_GNUC_NULL_TERMINATED;

/* Newly allocated: the chosen image file's path, or the name of the selected icon; NULL when
 * nothing usable is chosen. */
gchar *zub_icon_chooser_dialog_get_icon(ZubIconChooserDialog *icon_chooser_dialog);
/* An icon name of the current theme or an absolute path to an image; FALSE when it cannot be
 * shown. */
gboolean zub_icon_chooser_dialog_set_icon(ZubIconChooserDialog *icon_chooser_dialog, const gchar *icon);

G_END_DECLS
