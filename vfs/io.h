// The dispatching layer of file operations: sends each operation to the local or the trash back end
// by the scheme of its paths, feeds the shared monitor after every change, drops stale thumbnails
// and words the errors that reach the user. Jobs call only these.
#pragma once

#include <glib.h>
#include <sys/stat.h>

#include "vfs/enums.h"
#include "vfs/io-local.h"
#include "vfs/path.h"

G_BEGIN_DECLS

typedef enum /*< flags >*/ {
  MORVEK_VFS_IO_OPS_NONE = 0,
  MORVEK_VFS_IO_OPS_IGNORE_EEXIST = 1 << 0,
  MORVEK_VFS_IO_OPS_IGNORE_ENOENT = 1 << 1,
} MorvekVfsIOOpsFlags;

gboolean _morvek_vfs_io_ops_get_file_size_and_type(MorvekVfsPath *path, guint64 *size_return,
                                                   MorvekVfsFileType *type_return, GError **error);
// lstat of the local file behind path (a trash path: the file inside the trash folder).
gboolean _morvek_vfs_io_ops_get_file_stat(MorvekVfsPath *path, struct stat *stat_return, GError **error);
// real_target_path_return, when not NULL, receives a new reference to the path really written
// (a duplicate name, or the entry the trash chose).
gboolean _morvek_vfs_io_ops_copy_file(MorvekVfsPath *source_path, MorvekVfsPath *target_path,
                                      MorvekVfsPath **real_target_path_return, MorvekVfsIOOpsProgressCallback callback,
                                      gpointer callback_data, GError **error);
gboolean _morvek_vfs_io_ops_link_file(MorvekVfsPath *source_path, MorvekVfsPath *target_path,
                                      MorvekVfsPath **real_target_path_return, GError **error);
gboolean _morvek_vfs_io_ops_move_file(MorvekVfsPath *source_path, MorvekVfsPath *target_path,
                                      MorvekVfsPath **real_target_path_return, GError **error);
gboolean _morvek_vfs_io_ops_mkdir(MorvekVfsPath *path, guint mode, MorvekVfsIOOpsFlags flags, GError **error);
gboolean _morvek_vfs_io_ops_remove(MorvekVfsPath *path, MorvekVfsIOOpsFlags flags, GError **error);

// Removes entries of trees whose scan is over, each relative to descriptors of its folders opened
// from the tree's top down without following links (the top's own folder is opened as the user
// named it). A folder swapped for a link after the scan so leads nowhere outside the tree: what
// lay below it is taken as gone. One remover serves a sequence of removals in scan order and
// keeps the folders of the last one open.
typedef struct _MorvekVfsIOOpsRemover MorvekVfsIOOpsRemover;
MorvekVfsIOOpsRemover *_morvek_vfs_io_ops_remover_new(void);
void _morvek_vfs_io_ops_remover_free(MorvekVfsIOOpsRemover *remover);
// path is top or lies below it (a trash path below the trash root counts from its entry).
// Otherwise as _morvek_vfs_io_ops_remove: thumbnails, monitor, records of trashed entries, wording.
// With expected, the entry is removed only while it is still that file (device and inode);
// another one in its place is left alone as if path were gone.
gboolean _morvek_vfs_io_ops_remove_in_tree(MorvekVfsIOOpsRemover *remover, MorvekVfsPath *top, MorvekVfsPath *path,
                                           const struct stat *expected, MorvekVfsIOOpsFlags flags, GError **error);

// Removes path's entry by its name in the folder open as dirfd (path's own folder, held open by the
// caller, so that no name on the way is looked up again); with expected, only while it is still that
// entry (device and inode), another one in its place being left alone as if path were gone.
// Otherwise as _morvek_vfs_io_ops_remove.
gboolean _morvek_vfs_io_ops_remove_at(int dirfd, MorvekVfsPath *path, const struct stat *expected,
                                      MorvekVfsIOOpsFlags flags, GError **error);

// Runs func on path's entry as a removal would reach it: func gets the descriptor of the folder
// that holds the entry (reached from top without following a link below it) and the entry's name
// there, and answers like a system call. func's answer, or -1 with errno set when that folder
// cannot be reached (ENOENT once a folder on the way is a folder no longer) or path does not lie
// below top (EINVAL).
typedef int (*MorvekVfsIOOpsAtFunc)(int dirfd, const char *name, gpointer user_data);
int _morvek_vfs_io_ops_at_in_tree(MorvekVfsIOOpsRemover *remover, MorvekVfsPath *top, MorvekVfsPath *path,
                                  MorvekVfsIOOpsAtFunc func, gpointer user_data);

// How a target lies to its source on disk, whatever names lead there.
typedef enum {
  MORVEK_VFS_IO_OPS_APART,
  // The very same entry (a hard link, or the same entry through a linked folder).
  MORVEK_VFS_IO_OPS_SAME,
  // The target is where the source, a symbolic link, leads: replacing it would leave a link to
  // itself.
  MORVEK_VFS_IO_OPS_LINKED_TO_TARGET,
  // The target lies inside the source folder.
  MORVEK_VFS_IO_OPS_INSIDE,
} MorvekVfsIOOpsRelation;
MorvekVfsIOOpsRelation _morvek_vfs_io_ops_relation(MorvekVfsPath *source_path, MorvekVfsPath *target_path);

// Drops the cached thumbnails of a file that moved or went away. The thumbnail factory installs
// it at library start-up; until then nothing is dropped.
typedef void (*MorvekVfsIOOpsThumbnailRemover)(MorvekVfsPath *path);
void _morvek_vfs_io_ops_set_thumbnail_remover(MorvekVfsIOOpsThumbnailRemover remover);

G_END_DECLS
