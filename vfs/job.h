// Jobs: file operations that run on a worker of one shared thread pool and talk to their owner only
// through GObject signals, every one of them emitted in the main thread. The worker hands each
// signal to a main-loop source attached for the running job: status text and percent are queued
// and coalesced while the worker goes on; questions, errors and results make the worker wait until
// the main thread has emitted them, so that a handler's answer (a choice in a dialog) travels back.
//
// Threads: launch, cancel and every signal belong to the main thread (the one that runs the default
// main context); execute and the underscore operations below belong to the job's worker.
#pragma once

#include <glib-object.h>

#include <stdarg.h>

#include "vfs/enums.h"
#include "vfs/info.h"
#include "vfs/path.h"

G_BEGIN_DECLS

typedef struct _MorvekVfsJobPrivate MorvekVfsJobPrivate;

#define MORVEK_VFS_TYPE_JOB (morvek_vfs_job_get_type())
#define MORVEK_VFS_JOB(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_VFS_TYPE_JOB, MorvekVfsJob))
#define MORVEK_VFS_JOB_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST((klass), MORVEK_VFS_TYPE_JOB, MorvekVfsJobClass))
#define MORVEK_VFS_IS_JOB(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_VFS_TYPE_JOB))
#define MORVEK_VFS_IS_JOB_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE((klass), MORVEK_VFS_TYPE_JOB))
#define MORVEK_VFS_JOB_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS((obj), MORVEK_VFS_TYPE_JOB, MorvekVfsJobClass))

typedef struct _MorvekVfsJob MorvekVfsJob;
typedef struct _MorvekVfsJobClass MorvekVfsJobClass;

struct _MorvekVfsJobClass {
  GObjectClass __parent__;

  // Runs on the worker. Polls the cancelled flag and stops at its next check once it is set.
  void (*execute)(MorvekVfsJob *job);

  // Class handlers of "ask" and "ask-replace"; they answer only when no handler is connected.
  MorvekVfsJobResponse (*ask)(MorvekVfsJob *job, const gchar *message, MorvekVfsJobResponse choices);
  MorvekVfsJobResponse (*ask_replace)(MorvekVfsJob *job, MorvekVfsInfo *source_info, MorvekVfsInfo *target_info);
};

struct _MorvekVfsJob {
  GObject __parent__;

  // Set by the main thread, read by the worker; use g_atomic_int_get / morvek_vfs_job_cancelled.
  // Scans and copies take its address to notice a cancel in their inner loops.
  volatile gint cancelled;

  MorvekVfsJobPrivate *priv;
};

GType morvek_vfs_job_get_type(void) G_GNUC_CONST;

// Starts the job on the pool and returns it (no new reference: the running job holds its own until
// "finished" has been emitted). A job is launched once.
MorvekVfsJob *morvek_vfs_job_launch(MorvekVfsJob *job);
// Asks the job to stop at its next check; a cancelled job still emits "finished".
void morvek_vfs_job_cancel(MorvekVfsJob *job);
gboolean morvek_vfs_job_cancelled(const MorvekVfsJob *job);

// For subclasses, all on the worker.

// Emits the signal in the main thread and returns once it has been emitted. The arguments are those
// of the signal; a signal with a return value takes, after them, a pointer to a location of the
// return type, which receives the accumulated value.
void _morvek_vfs_job_emit(MorvekVfsJob *job, guint signal_id, GQuark signal_detail, ...);
void _morvek_vfs_job_emit_valist(MorvekVfsJob *job, guint signal_id, GQuark signal_detail, va_list var_args);
// Queues the signal and returns at once. A queued notification of the same signal and detail that
// the main thread has not taken yet is replaced by this one.
void _morvek_vfs_job_notify(MorvekVfsJob *job, guint signal_id, GQuark signal_detail, ...);
void _morvek_vfs_job_notify_valist(MorvekVfsJob *job, guint signal_id, GQuark signal_detail, va_list var_args);

// Asks format (printf style) with secondary text (or NULL) and the offered responses; a CANCEL
// answer also cancels the job.
MorvekVfsJobResponse _morvek_vfs_job_ask_valist(MorvekVfsJob *job, const gchar *format, va_list var_args,
                                                const gchar *question, MorvekVfsJobResponse choices);
// "... Do you want to overwrite it?" with yes, yes to all, no, no to all and cancel; the "all"
// answers are remembered for the rest of the job and returned as YES and NO.
MorvekVfsJobResponse _morvek_vfs_job_ask_overwrite(MorvekVfsJob *job, const gchar *format, ...) G_GNUC_PRINTF(2, 3);
// Emits "ask-replace" with the full infos of both paths; a target that vanished answers RETRY
// without asking, a source that vanished NO.
MorvekVfsJobResponse _morvek_vfs_job_ask_replace(MorvekVfsJob *job, MorvekVfsPath *source_path,
                                                 MorvekVfsPath *target_path);
// "... Do you want to skip it?" with skip (YES), skip all, retry and cancel.
MorvekVfsJobResponse _morvek_vfs_job_ask_skip(MorvekVfsJob *job, const gchar *format, ...) G_GNUC_PRINTF(2, 3);

void _morvek_vfs_job_error(MorvekVfsJob *job, GError *error);
void _morvek_vfs_job_info_message(MorvekVfsJob *job, const gchar *message);
// TRUE when a handler took the list (a GList of MorvekVfsInfo) and will free it.
gboolean _morvek_vfs_job_infos_ready(MorvekVfsJob *job, GList *info_list);
// Waits until the monitor has delivered every change fed so far, then emits "new-files" (nothing
// for an empty list).
void _morvek_vfs_job_new_files(MorvekVfsJob *job, GList *path_list);
// Clamped to 0 through 100.
void _morvek_vfs_job_percent(MorvekVfsJob *job, gdouble percent);

// The list (borrowed; it must outlive the loop) against which _morvek_vfs_job_process_path
// measures progress, or NULL.
void _morvek_vfs_job_set_total_paths(MorvekVfsJob *job, GList *total_paths);
// Reports the path in node (a node of the total list, or of any list when none is set) as the one
// now handled: its name as "info-message", and every eighth node the percent done.
void _morvek_vfs_job_process_path(MorvekVfsJob *job, GList *current_path);

// For the library's start-up and shut-down, on the main thread. Shut-down runs the default main
// context until every launched job has emitted "finished", then waits for the pool's threads.
void _morvek_vfs_job_init(void);
void _morvek_vfs_job_shutdown(void);

// The base of the jobs that ask the user (the simple and the transfer jobs); nothing of its own.
#define MORVEK_VFS_TYPE_INTERACTIVE_JOB (morvek_vfs_interactive_job_get_type())
#define MORVEK_VFS_INTERACTIVE_JOB(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_VFS_TYPE_INTERACTIVE_JOB, MorvekVfsInteractiveJob))
#define MORVEK_VFS_IS_INTERACTIVE_JOB(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_VFS_TYPE_INTERACTIVE_JOB))

typedef struct _MorvekVfsInteractiveJob MorvekVfsInteractiveJob;
typedef struct _MorvekVfsInteractiveJobClass MorvekVfsInteractiveJobClass;

struct _MorvekVfsInteractiveJobClass {
  MorvekVfsJobClass __parent__;
};

struct _MorvekVfsInteractiveJob {
  MorvekVfsJob __parent__;
};

GType morvek_vfs_interactive_job_get_type(void) G_GNUC_CONST;

G_END_DECLS
