// The copy engine: the byte work of copying or linking one local file-system object, and the
// duplicate names used when a file is copied or linked onto itself. Walking trees, asking the user
// and retrying belong to the transfer job.
#pragma once

#include <glib.h>
#include <sys/stat.h>

#include "vfs/path.h"

G_BEGIN_DECLS

// Told the bytes written since the previous call; answering FALSE stops the copy. (The same type as
// the back ends declare; repeating the typedef keeps this header free of theirs.)
typedef gboolean (*MorvekVfsIOOpsProgressCallback)(gint64 n_bytes, gpointer user_data);

// The child of target_folder carrying the n-th (n >= 1) duplicate name of source's name ("copy of
// ...", "another copy of ...", or "link to ..." and so on for links). A name that already is a copy's
// is not prefixed twice. Returns a new reference, or NULL with a conversion error.
MorvekVfsPath *_morvek_vfs_io_local_xfer_next_path(MorvekVfsPath *source, MorvekVfsPath *target_folder, guint n,
                                                   gboolean link, GError **error);

// Copies one object (regular file, folder entry without its contents, named pipe or symbolic link)
// to target, which must not exist: an existing target, a symbolic link included, fails with
// G_FILE_ERROR_EXIST and is left untouched. With merge, a folder onto an existing folder succeeds
// without doing anything. A progress answer of FALSE removes the target and fails with
// G_FILE_ERROR_INTR. progress may be NULL.
gboolean _morvek_vfs_io_local_xfer_copy(MorvekVfsPath *source, MorvekVfsPath *target,
                                        MorvekVfsIOOpsProgressCallback progress, gpointer user_data, gboolean merge,
                                        GError **error);

// Lets go of the folders the copies of this thread kept open (call when a run of copies ends).
void _morvek_vfs_io_local_xfer_forget_folders(void);

// Pins the folder that the following copies of this thread make their targets in: a target whose
// folder is `folder` (a local name) is made in the folder open as dirfd (borrowed: the caller keeps
// it open while it is pinned) and never looked up by that name, so that whatever takes the name
// meanwhile receives nothing. With dirfd -1 the folder is gone and such copies fail with ENOENT.
// With own, the folder is one the caller made: an entry that appears in it is never followed as a
// link (a folder is merged into only when it is a real one). A copy elsewhere, or NULL, unpins.
void _morvek_vfs_io_local_xfer_pin_target_folder(const char *folder, int dirfd, gboolean own);
// Unpins the folder open as dirfd, if it is the one pinned (call before closing it).
void _morvek_vfs_io_local_xfer_unpin_target_folder(int dirfd);
// Whether the last copy of this thread made the folder target (a local name) in a pinned folder;
// then *fd_return receives a descriptor of it opened right after it was made, without following a
// link, for the caller to close (-1 when it was gone at once).
gboolean _morvek_vfs_io_local_xfer_take_made_folder(const char *target, int *fd_return);

// The largest file that _morvek_vfs_io_local_xfer_stage_small takes.
#define MORVEK_VFS_IO_LOCAL_XFER_SMALL_FILE (128 * 1024)

// The bits that creating a file in the pinned target folder takes away from the mode asked for
// (the umask), or -1 when they are not known (a default access list decides instead, say).
gint _morvek_vfs_io_local_xfer_creation_mask(void);

// Copies the small regular file source (at most MORVEK_VFS_IO_LOCAL_XFER_SMALL_FILE bytes, without
// holes, and still the entry that expected describes) into a new file without a name in the folder
// open as dirfd, with its data, mode, times and user attributes, as _morvek_vfs_io_local_xfer_copy
// would. mask is what _morvek_vfs_io_local_xfer_creation_mask told for that folder. Returns the
// descriptor of the complete file, which nobody sees until it is named, with the bytes copied in
// *size_return, or -1 when anything stands in the way; that is not told: the ordinary copy, tried
// then, meets it and tells it. Safe to call from any thread; nothing is reported to anyone.
int _morvek_vfs_io_local_xfer_stage_small(MorvekVfsPath *source, int dirfd, const struct stat *expected, gint mask,
                                          gint64 *size_return);
// Names the file staged as fd name in the folder open as dirfd, never replacing anything there,
// and closes fd. FALSE with errno set when it was not named (it is then gone).
gboolean _morvek_vfs_io_local_xfer_publish_small(int fd, int dirfd, const char *name);

// Creates a symbolic link at target whose text is source's absolute path.
gboolean _morvek_vfs_io_local_xfer_link(MorvekVfsPath *source, MorvekVfsPath *target, GError **error);

G_END_DECLS
