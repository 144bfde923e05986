// MorvekPreferencesDialog: the window in which the user edits the browser settings. Every widget
// is bound to its setting, so a change is stored at once and a change made elsewhere (another
// window, another process) shows at once; there is nothing to apply.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "widgets/titled-dialog.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_PREFERENCES_DIALOG (morvek_preferences_dialog_get_type())
#define MORVEK_PREFERENCES_DIALOG(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_PREFERENCES_DIALOG, MorvekPreferencesDialog))
#define MORVEK_IS_PREFERENCES_DIALOG(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_PREFERENCES_DIALOG))

typedef struct _MorvekPreferencesDialog MorvekPreferencesDialog;
typedef struct _MorvekPreferencesDialogClass MorvekPreferencesDialogClass;

struct _MorvekPreferencesDialogClass {
  YorbTitledDialogClass __parent__;
};

// GTK 2 defines no automatic cleanup for its widgets, which G_DECLARE_FINAL_TYPE would chain to.
GType morvek_preferences_dialog_get_type(void) G_GNUC_CONST;

// A new dialog. With a parent window it is realized on the parent's screen and placed centred on
// the parent, kept inside the parent's monitor.
GtkWidget *morvek_preferences_dialog_new(GtkWindow *parent);

// Internal, for the tests: the dialog as it is built when the volume manager has (or lacks) a
// device back end and the volume manager's configuration program is (or is not) available.
GtkWidget *_morvek_preferences_dialog_new_for_volume_support(GtkWindow *parent, gboolean device_backend,
                                                             gboolean volman_available);

G_END_DECLS
