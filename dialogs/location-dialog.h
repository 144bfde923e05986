// MorvekLocationDialog ("Open Location"): a path entry with completion in a small dialog, for
// windows whose location bars cannot take the keyboard. Open is offered only while the entry
// names a file that exists.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "browser/abstract-dialog.h"
#include "browser/file.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_LOCATION_DIALOG (morvek_location_dialog_get_type())
#define MORVEK_LOCATION_DIALOG(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_LOCATION_DIALOG, MorvekLocationDialog))
#define MORVEK_IS_LOCATION_DIALOG(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_LOCATION_DIALOG))

typedef struct _MorvekLocationDialog MorvekLocationDialog;
typedef struct _MorvekLocationDialogClass MorvekLocationDialogClass;

struct _MorvekLocationDialogClass {
  MorvekAbstractDialogClass __parent__;
};

// GTK 2 defines no automatic cleanup for its widgets, which G_DECLARE_FINAL_TYPE would chain to.
GType morvek_location_dialog_get_type(void) G_GNUC_CONST;

GtkWidget *morvek_location_dialog_new(void);

// The file the entry's text names, or NULL; borrowed.
MorvekFile *morvek_location_dialog_get_selected_file(MorvekLocationDialog *location_dialog);
// Shows the file (NULL: nothing) in the entry.
void morvek_location_dialog_set_selected_file(MorvekLocationDialog *location_dialog, MorvekFile *selected_file);

G_END_DECLS
