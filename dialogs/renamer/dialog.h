// MorvekRenamerDialog: "Rename Multiple Files". The user picks a renamer and whether it works on
// the name, the suffix or both, sees the new names and conflicts live, and starts the renames,
// which run with a progress bar inside the dialog. The last mode, the last renamer and each
// renamer's settings are kept in Morvek/renamerrc. Standalone (from the command line) the dialog
// has a toolbar to add and remove files and stays open after a run.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "browser/abstract-dialog.h"
#include "browser/file.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_RENAMER_DIALOG (morvek_renamer_dialog_get_type())
#define MORVEK_RENAMER_DIALOG(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_RENAMER_DIALOG, MorvekRenamerDialog))
#define MORVEK_IS_RENAMER_DIALOG(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_RENAMER_DIALOG))

typedef struct _MorvekRenamerDialog MorvekRenamerDialog;
typedef struct _MorvekRenamerDialogClass MorvekRenamerDialogClass;

struct _MorvekRenamerDialogClass {
  MorvekAbstractDialogClass __parent__;
};

GType morvek_renamer_dialog_get_type(void) G_GNUC_CONST;

// Shows the dialog for files (a GList of MorvekFile, which stays the caller's) and returns at once.
// parent is a GtkWidget (its screen, and its toplevel window the dialog is transient for and
// destroyed with), a GdkScreen, or NULL for the default screen. current_directory (or NULL) is where
// "Add Files" starts. With allow_new_process set and the preference "in-new-process" TRUE, the
// program is started anew with "-N", "--" and the files' URIs instead, and no dialog opens here; a
// failure to start it is shown to the user.
void morvek_show_renamer_dialog(gpointer parent, MorvekFile *current_directory, GList *files, gboolean standalone,
                                gboolean allow_new_process);

G_END_DECLS
