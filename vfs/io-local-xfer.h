// The copy engine: the byte work of copying or linking one local file-system object, and the
// duplicate names used when a file is copied or linked onto itself. Walking trees, asking the user
// and retrying belong to the transfer job.
#pragma once

#include <glib.h>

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

// Creates a symbolic link at target whose text is source's absolute path.
gboolean _morvek_vfs_io_local_xfer_link(MorvekVfsPath *source, MorvekVfsPath *target, GError **error);

G_END_DECLS
