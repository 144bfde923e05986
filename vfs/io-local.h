// The local back end: infos, free space, link targets, listing, copy, link, move and rename of
// files of the file scheme. Everything runs in the calling thread; the dispatching layer
// (vfs/io.h) sends file operations here and to the trash back end by the scheme of their paths.
#pragma once

#include <glib.h>

#include "vfs/info.h"
#include "vfs/io-local-xfer.h"
#include "vfs/path.h"

G_BEGIN_DECLS

// Typing for the back ends through the shared MIME database; each returns a new reference.
MorvekVfsMimeInfo *_morvek_vfs_io_mime_get(const gchar *type_name);
MorvekVfsMimeInfo *_morvek_vfs_io_mime_get_for_name(const gchar *name);
MorvekVfsMimeInfo *_morvek_vfs_io_mime_get_for_file(const gchar *path_text, const gchar *display_name, gboolean fast);
MorvekVfsMimeInfo *_morvek_vfs_io_mime_get_for_data(gconstpointer data, gsize length);
// The type and its direct parents: a new list of references.
GList *_morvek_vfs_io_mime_get_chain(MorvekVfsMimeInfo *info);
// The default application of the type as a MorvekVfsMimeHandler: a new reference, or NULL.
gpointer _morvek_vfs_io_mime_get_default_application(MorvekVfsMimeInfo *info);

// path_text may be relative to the current folder. fast: see morvek_vfs_info_new_for_path_fast.
MorvekVfsInfo *_morvek_vfs_io_local_get_info(MorvekVfsPath *path, const gchar *path_text, GError **error,
                                             gboolean fast);
// As above for the entry name relative to the open folder dirfd, without touching the process's
// current folder.
MorvekVfsInfo *_morvek_vfs_io_local_get_info_at(MorvekVfsPath *path, int dirfd, const gchar *name, GError **error,
                                                gboolean fast);
gboolean _morvek_vfs_io_local_get_free_space(MorvekVfsPath *path, guint64 *free_space_return);
gchar *_morvek_vfs_io_local_get_metadata(MorvekVfsPath *path, MorvekVfsInfoMetadata metadata, GError **error);
// A GList of new infos in the order of the scan, or NULL (with an error on failure).
GList *_morvek_vfs_io_local_listdir(MorvekVfsPath *path, GError **error, gboolean fast);

// Copying or linking a path onto itself makes the next free duplicate name ("copy of ...").
// real_target_return (never NULL) receives a new reference to the path really written.
gboolean _morvek_vfs_io_local_copy_file(MorvekVfsPath *source_path, MorvekVfsPath *target_path,
                                        MorvekVfsPath **real_target_path_return,
                                        MorvekVfsIOOpsProgressCallback callback, gpointer callback_data,
                                        GError **error);
gboolean _morvek_vfs_io_local_link_file(MorvekVfsPath *source_path, MorvekVfsPath *target_path,
                                        MorvekVfsPath **real_target_path_return, GError **error);
// Never replaces an existing target, a dangling symbolic link included; no copy across file
// systems (the transfer job copies and deletes instead).
gboolean _morvek_vfs_io_local_move_file(MorvekVfsPath *source_path, MorvekVfsPath *target_path, GError **error);
// The same on absolute local names.
gboolean _morvek_vfs_io_local_rename_noreplace(const gchar *source, const gchar *target, GError **error);
// Renames the file within its folder (a launcher: rewrites its "Name"); changes info in place.
gboolean _morvek_vfs_io_local_rename(MorvekVfsInfo *info, const gchar *name, GError **error);

G_END_DECLS
