// Directory scanning: the one place where the virtual file system reads folders. Every path it
// makes carries the entry's file-type hint, so that fast infos need no stat call.
#pragma once

#include <glib.h>

#include <cstdio>

#include "vfs/path.h"

G_BEGIN_DECLS

typedef enum /*< flags >*/ {
  MORVEK_VFS_IO_SCANDIR_RECURSIVE = 1 << 0,
  // Symbolic links to folders count as folders.
  MORVEK_VFS_IO_SCANDIR_FOLLOW_LINKS = 1 << 1,
} MorvekVfsIOScandirFlags;

// The name of the file that a folder may hold to list its entries for display.
#define MORVEK_VFS_RAW_INDEX_NAME "this-directory-raw-index"

// The scan for file operations (collecting, deleting, changing modes, counting): a folder of either
// scheme, once or down its subtree. It always reads the folders themselves, never a raw index, so
// that an operation sees every entry. In a recursive result every folder's contents stand before
// the folder. cancelled (or NULL) is read before descending into each subfolder; a set flag ends the
// scan with G_FILE_ERROR_INTR. Below the top, subfolders that vanish or may not be read are left
// out. Returns a new path list, NULL for an empty folder, or NULL with an error.
GList *_morvek_vfs_io_scandir(MorvekVfsPath *path, const volatile gboolean *cancelled, MorvekVfsIOScandirFlags flags,
                              GError **error);

// The scan of one local folder for display: path is the folder's path object and folder its
// absolute local text. When no folder list is wanted (folders == NULL) a raw index file in the folder
// takes the place of reading it. Otherwise the subfolders (the same path objects as in the result,
// without references of their own) are prepended to *folders. Returns a new path list in the reverse
// of the reading order, or NULL with a G_FILE_ERROR from errno. Without a folder list, a large
// folder whose file system orders its entries by a hash of their names is read in parts side by
// side.
GList *_morvek_vfs_os_scandir(MorvekVfsPath *path, const gchar *folder, gboolean follow, GList **folders,
                              GError **error);

// Makes what a listing holds of one entry while its new path is at hand: takes over entry (one
// reference) and returns what stands for it in the list, or NULL to leave it out.
typedef gpointer (*MorvekVfsScanEntryFunc)(MorvekVfsPath *entry, gpointer data);

// As _morvek_vfs_os_scandir without a folder list, but the list holds what func made of each
// entry, in the calling thread; free_func releases those items when the scan fails.
GList *_morvek_vfs_os_scandir_each(MorvekVfsPath *path, const gchar *folder, gboolean follow,
                                   MorvekVfsScanEntryFunc func, GDestroyNotify free_func, gpointer data,
                                   GError **error);

// As _morvek_vfs_os_scandir, but it always reads the folder itself.
GList *_morvek_vfs_os_scandir_real(MorvekVfsPath *path, const gchar *folder, gboolean follow, GList **folders,
                                   GError **error);

// TRUE when the local folder cannot be opened or holds no entry besides "." and "..".
gboolean _morvek_vfs_os_is_dir_empty(const gchar *folder);

// Reads a raw index from stream: one name per line, a trailing "/" marking a folder. Entries that
// are no valid name of a child are skipped. Returns a new path list of children of parent, in the
// reverse of the file's order.
GList *_morvek_vfs_raw_index_read(MorvekVfsPath *parent, FILE *stream);

G_END_DECLS
