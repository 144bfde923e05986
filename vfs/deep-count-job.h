// The deep count: walks a folder tree on a job worker and reports its total size and the numbers
// of files, folders and folders that could not be read, as it goes ("status-ready" at most every
// 250 ms) and once more at the end, so that a size label can count up while it waits.
#pragma once

#include <glib-object.h>

#include <sys/stat.h>

#include "vfs/enums.h"
#include "vfs/job.h"
#include "vfs/path.h"

G_BEGIN_DECLS

#define MORVEK_VFS_TYPE_DEEP_COUNT_JOB (morvek_vfs_deep_count_job_get_type())
#define MORVEK_VFS_DEEP_COUNT_JOB(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_VFS_TYPE_DEEP_COUNT_JOB, MorvekVfsDeepCountJob))
#define MORVEK_VFS_IS_DEEP_COUNT_JOB(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_VFS_TYPE_DEEP_COUNT_JOB))

typedef struct _MorvekVfsDeepCountJob MorvekVfsDeepCountJob;
typedef struct _MorvekVfsDeepCountJobClass MorvekVfsDeepCountJobClass;

struct _MorvekVfsDeepCountJobClass {
  MorvekVfsJobClass __parent__;

  // Class handler of "status-ready" (total size, files, folders, unreadable folders).
  void (*status_ready)(MorvekVfsDeepCountJob *job, guint64 total_size, guint file_count, guint directory_count,
                       guint unreadable_directory_count);
};

GType morvek_vfs_deep_count_job_get_type(void) G_GNUC_CONST;

// A new job, not launched, that counts below path (a folder or a single file of either scheme).
// With MORVEK_VFS_DEEP_COUNT_FLAGS_FOLLOW_SYMLINKS, links to folders are walked too, each folder
// at most once.
MorvekVfsJob *morvek_vfs_deep_count_job_new(MorvekVfsPath *path, MorvekVfsDeepCountFlags flags);

// Adds what lies below the local folder folder_path (whose status is statb) to the job's totals,
// on the job's worker. FALSE when the folder cannot be opened.
gboolean morvek_vfs_deep_count_job_process(MorvekVfsDeepCountJob *job, const gchar *folder_path,
                                           const struct stat *statb);

G_END_DECLS
