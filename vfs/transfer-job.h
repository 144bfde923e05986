// The transfer job: copies or moves a list of sources to a list of targets on a job worker. A move
// is a rename where one is possible; what a rename cannot move is copied and then deleted. Before
// copying, every source tree is walked to add up its size, so that progress is given in bytes.
#pragma once

#include <glib-object.h>

#include "vfs/job.h"

G_BEGIN_DECLS

#define MORVEK_VFS_TYPE_TRANSFER_JOB (morvek_vfs_transfer_job_get_type())
#define MORVEK_VFS_TRANSFER_JOB(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_VFS_TYPE_TRANSFER_JOB, MorvekVfsTransferJob))
#define MORVEK_VFS_IS_TRANSFER_JOB(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_VFS_TYPE_TRANSFER_JOB))

typedef struct _MorvekVfsTransferJob MorvekVfsTransferJob;
typedef struct _MorvekVfsTransferJobClass MorvekVfsTransferJobClass;

GType morvek_vfs_transfer_job_get_type(void) G_GNUC_CONST;

// A new job, not launched, that copies (or moves) source_path_list[i] to target_path_list[i], or
// NULL with G_FILE_ERROR_NOSYS when a source or target is a root folder. In a move, pairs whose
// source equals its target are left out. Both lists are borrowed.
MorvekVfsJob *morvek_vfs_transfer_job_new(GList *source_path_list, GList *target_path_list, gboolean move,
                                          GError **error);

G_END_DECLS
