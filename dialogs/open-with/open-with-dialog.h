// MorvekChooserDialog: the "Open With" dialog. It lists the applications of a MorvekChooserModel
// for the file's type, takes a custom command instead, makes the choice the type's default, opens
// the file with it when "open" is set, and removes launchers that the user made here before.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "browser/abstract-dialog.h"
#include "browser/file.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_CHOOSER_DIALOG (morvek_chooser_dialog_get_type())
#define MORVEK_CHOOSER_DIALOG(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_CHOOSER_DIALOG, MorvekChooserDialog))
#define MORVEK_IS_CHOOSER_DIALOG(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_CHOOSER_DIALOG))

typedef struct _MorvekChooserDialog MorvekChooserDialog;
typedef struct _MorvekChooserDialogClass MorvekChooserDialogClass;

struct _MorvekChooserDialogClass {
  MorvekAbstractDialogClass __parent__;
};

// GTK 2 defines no automatic cleanup for its widgets, which G_DECLARE_FINAL_TYPE would chain to.
GType morvek_chooser_dialog_get_type(void) G_GNUC_CONST;

// Shows the dialog for file and returns at once; the dialog destroys itself after its response.
// parent is a GtkWidget (the dialog goes on its screen and, when its toplevel is a window, is
// modal, transient for it and destroyed with it), a GdkScreen, or NULL for the default screen.
// open: accepting also opens file with the chosen application.
void morvek_show_chooser_dialog(gpointer parent, MorvekFile *file, gboolean open);

G_END_DECLS
