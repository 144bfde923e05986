// MorvekPropertiesDialog: the properties of one file. A "General" page (name, renamable in place;
// custom icon of a desktop entry; kind; default application; link target; trash data; dates;
// size; volume and free space), the "Emblems" and "Permissions" pages, and the pages that
// plug-ins add. The dialog follows its file and closes when the file goes away.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "browser/abstract-dialog.h"
#include "browser/file.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_PROPERTIES_DIALOG (morvek_properties_dialog_get_type())
#define MORVEK_PROPERTIES_DIALOG(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_PROPERTIES_DIALOG, MorvekPropertiesDialog))
#define MORVEK_IS_PROPERTIES_DIALOG(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_PROPERTIES_DIALOG))

typedef struct _MorvekPropertiesDialog MorvekPropertiesDialog;
typedef struct _MorvekPropertiesDialogClass MorvekPropertiesDialogClass;

struct _MorvekPropertiesDialogClass {
  MorvekAbstractDialogClass __parent__;
  // Class handler of "reload" (F5, Ctrl+r): TRUE when a file was re-read.
  gboolean (*reload)(MorvekPropertiesDialog *dialog);
};

GType morvek_properties_dialog_get_type(void) G_GNUC_CONST;

// A new dialog without a file. Callers set the file, make it transient for their window and show it.
GtkWidget *morvek_properties_dialog_new(void);

// Borrowed, or NULL.
MorvekFile *morvek_properties_dialog_get_file(MorvekPropertiesDialog *dialog);
// file may be NULL.
void morvek_properties_dialog_set_file(MorvekPropertiesDialog *dialog, MorvekFile *file);

G_END_DECLS
