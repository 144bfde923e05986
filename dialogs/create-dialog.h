// MorvekCreateDialog: the small modal dialog that asks for the name of a new file or folder. It
// shows the icon of the type being created, proposes a name with the part before its extension
// selected, and accepts only names that are not empty and hold no "/".
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "browser/abstract-dialog.h"
#include "vfs/mime-info.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_CREATE_DIALOG (morvek_create_dialog_get_type())
#define MORVEK_CREATE_DIALOG(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_CREATE_DIALOG, MorvekCreateDialog))
#define MORVEK_IS_CREATE_DIALOG(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_CREATE_DIALOG))

typedef struct _MorvekCreateDialog MorvekCreateDialog;
typedef struct _MorvekCreateDialogClass MorvekCreateDialogClass;

struct _MorvekCreateDialogClass {
  MorvekAbstractDialogClass __parent__;
};

// GTK 2 defines no automatic cleanup for its widgets, which G_DECLARE_FINAL_TYPE would chain to.
GType morvek_create_dialog_get_type(void) G_GNUC_CONST;

// Runs the dialog modally (transient for parent's toplevel when parent is a widget) and returns
// the name the user entered, in the local file-name encoding: a new string, or NULL when the user
// cancelled or the name cannot be written in that encoding (which the user is told about).
gchar *morvek_show_create_dialog(GtkWidget *parent, MorvekVfsMimeInfo *mime_info, const gchar *filename,
                                 const gchar *title);

G_END_DECLS
