// MorvekRenamerProgress: runs the renames of one bulk-rename run and shows how far it has come.
// The run returns only when it has ended, but the interface stays alive: one file is renamed per
// low-priority idle call inside a nested main loop. Renames within the batch are ordered so that
// no file is asked to take a name that another file of the batch still holds; files that swap
// names (or form a ring) exchange them two at a time, atomically where the file system offers it.
// When a rename fails the user skips the file, cancels, or reverts every rename already done in
// the run, back to the names as they were on disk.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

typedef struct _MorvekRenamerProgress MorvekRenamerProgress;
typedef struct _MorvekRenamerProgressClass MorvekRenamerProgressClass;

#define MORVEK_TYPE_RENAMER_PROGRESS (morvek_renamer_progress_get_type())
#define MORVEK_RENAMER_PROGRESS(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_RENAMER_PROGRESS, MorvekRenamerProgress))
#define MORVEK_IS_RENAMER_PROGRESS(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_RENAMER_PROGRESS))

struct _MorvekRenamerProgress {
  GtkAlignment __parent__;
};

struct _MorvekRenamerProgressClass {
  GtkAlignmentClass __parent__;
};

GType morvek_renamer_progress_get_type(void) G_GNUC_CONST;

GtkWidget *morvek_renamer_progress_new(void);
// Renames every MorvekRenamerPair of pair_list (which stays the caller's) and returns when the run
// has ended. Does nothing while a run is in progress.
void morvek_renamer_progress_run(MorvekRenamerProgress *renamer_progress, GList *pair_list);
gboolean morvek_renamer_progress_running(MorvekRenamerProgress *renamer_progress);
// Ends the run after the file in progress; the renames done so far stay.
void morvek_renamer_progress_cancel(MorvekRenamerProgress *renamer_progress);

G_END_DECLS
