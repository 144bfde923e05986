// Simple jobs: file operations without a tree walk by bytes (mode, owner and group changes,
// empty files, links, folder listings, new folders, deleting). Each is a job function that a
// MorvekVfsSimpleJob runs on its worker with a typed argument array.
#pragma once

#include <glib-object.h>
#include <sys/types.h>

#include "vfs/enums.h"

#include "vfs/job.h"

G_BEGIN_DECLS

#define MORVEK_VFS_TYPE_SIMPLE_JOB (morvek_vfs_simple_job_get_type())
#define MORVEK_VFS_SIMPLE_JOB(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_VFS_TYPE_SIMPLE_JOB, MorvekVfsSimpleJob))
#define MORVEK_VFS_IS_SIMPLE_JOB(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_VFS_TYPE_SIMPLE_JOB))

typedef struct _MorvekVfsSimpleJob MorvekVfsSimpleJob;
typedef struct _MorvekVfsSimpleJobClass MorvekVfsSimpleJobClass;

GType morvek_vfs_simple_job_get_type(void) G_GNUC_CONST;

// Runs on the worker with the job's arguments. FALSE with error set makes the job emit "error".
typedef gboolean (*MorvekVfsSimpleJobFunc)(MorvekVfsJob *job, GValue *param_values, guint n_param_values,
                                           GError **error);

// Launches a simple job that calls func with n_param_values arguments, given as n_param_values pairs
// of GType and value (collected as g_object_set collects them: paths and lists are copied, strings
// duplicated). Returns the launched job, a new reference.
MorvekVfsJob *morvek_vfs_simple_job_launch(MorvekVfsSimpleJobFunc func, guint n_param_values, ...);

// The job functions. Arguments, in order:
//   chmod:   path list, folder mask, folder mode, file mask, file mode (MorvekVfsFileMode), recursive
//   chown:   path list, user id (int, -1 keeps it), group id (int, -1 keeps it), recursive
//            (chmod and chown may take two more: the device and inode (guint64 each) of the file
//            that the one given path led to when the caller showed it; see below)
//   create:  path list
//   link:    source path list, target path list of the same length
//   listdir: folder path
//   mkdir:   path list
//   unlink:  path list
gboolean _morvek_vfs_io_jobs_chmod(MorvekVfsJob *job, GValue *param_values, guint n_param_values, GError **error);
gboolean _morvek_vfs_io_jobs_chown(MorvekVfsJob *job, GValue *param_values, guint n_param_values, GError **error);
gboolean _morvek_vfs_io_jobs_create(MorvekVfsJob *job, GValue *param_values, guint n_param_values, GError **error);
gboolean _morvek_vfs_io_jobs_link(MorvekVfsJob *job, GValue *param_values, guint n_param_values, GError **error);
gboolean _morvek_vfs_io_jobs_listdir(MorvekVfsJob *job, GValue *param_values, guint n_param_values, GError **error);
gboolean _morvek_vfs_io_jobs_mkdir(MorvekVfsJob *job, GValue *param_values, guint n_param_values, GError **error);
gboolean _morvek_vfs_io_jobs_unlink(MorvekVfsJob *job, GValue *param_values, guint n_param_values, GError **error);

// As morvek_vfs_change_mode and morvek_vfs_change_group, for a caller that showed the user the
// file at path: the change is made only while path still leads to that file, seen_device and
// seen_inode as stat reported them (links followed), and a recursive change only inside it.
// Another file put in its place (a link swapped in by the owner of the folder) ends the job with an
// error that says so, and nothing of it is changed.
MorvekVfsJob *morvek_vfs_change_mode_of_seen(MorvekVfsPath *path, guint64 seen_device, guint64 seen_inode,
                                             MorvekVfsFileMode dir_mask, MorvekVfsFileMode dir_mode,
                                             MorvekVfsFileMode file_mask, MorvekVfsFileMode file_mode,
                                             gboolean recursive, GError **error);
MorvekVfsJob *morvek_vfs_change_group_of_seen(MorvekVfsPath *path, guint64 seen_device, guint64 seen_inode, gid_t gid,
                                              gboolean recursive, GError **error);

// Every path of path_list with its whole subtree, contents before their folder (the last given
// path's tree first), symbolic links not followed. Returns a new path list, or NULL with an error.
GList *_morvek_vfs_io_jobs_pathlist(MorvekVfsJob *job, GList *path_list, GError **error);

G_END_DECLS
