// MorvekProgressDialog: the small window that follows one background job. It shows the job's
// title and icon (the window's own "title" and "icon-name"), its current info message and a
// progress bar with an estimate of the time left, turns the job's questions and errors into the
// modal job dialogs, and cancels the job when the user dismisses it. The job's "finished" ends in
// the response ACCEPT; the dialog never destroys itself, its creator does on any response.
//
// Threads: main thread only; the job delivers its signals there.
#pragma once

#include <gtk/gtk.h>

#include "vfs/job.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_PROGRESS_DIALOG (morvek_progress_dialog_get_type())
#define MORVEK_PROGRESS_DIALOG(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_PROGRESS_DIALOG, MorvekProgressDialog))
#define MORVEK_IS_PROGRESS_DIALOG(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_PROGRESS_DIALOG))

typedef struct _MorvekProgressDialog MorvekProgressDialog;
typedef struct _MorvekProgressDialogClass MorvekProgressDialogClass;

struct _MorvekProgressDialogClass {
  GtkDialogClass __parent__;
};

// GTK 2 defines no automatic cleanup for its widgets, which G_DECLARE_FINAL_TYPE would chain to.
GType morvek_progress_dialog_get_type(void) G_GNUC_CONST;

GtkWidget *morvek_progress_dialog_new(void);
GtkWidget *morvek_progress_dialog_new_with_job(MorvekVfsJob *job);

// Borrowed, or NULL.
MorvekVfsJob *morvek_progress_dialog_get_job(MorvekProgressDialog *dialog);
// Follows job (or nothing for NULL) instead of the current one, holding a reference on it.
void morvek_progress_dialog_set_job(MorvekProgressDialog *dialog, MorvekVfsJob *job);

// The time-left text for percent done after elapsed_ms of run time: " " when nothing can be
// said yet, else "(%lu ... remaining)" in hours, minutes or seconds. A new string.
gchar *_morvek_progress_dialog_remaining_text(gulong elapsed_ms, gdouble percent);

G_END_DECLS
