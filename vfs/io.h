// The dispatching layer of file operations: sends each operation to the local or the trash back end
// by the scheme of its paths, feeds the shared monitor after every change, drops stale thumbnails
// and words the errors that reach the user. Jobs call only these.
#pragma once

#include <glib.h>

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

// Drops the cached thumbnails of a file that moved or went away. The thumbnail factory installs
// it at library start-up; until then nothing is dropped.
typedef void (*MorvekVfsIOOpsThumbnailRemover)(MorvekVfsPath *path);
void _morvek_vfs_io_ops_set_thumbnail_remover(MorvekVfsIOOpsThumbnailRemover remover);

G_END_DECLS
