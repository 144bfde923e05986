// The trash back end: the home trash laid out as the freedesktop.org trash (a "files" folder with
// the trashed entries, an "info" folder with one ".trashinfo" record each), the meaning of the
// trash scheme's paths ("trash:///0-name/below"), infos and listings of trashed files, moves and
// copies into and out of the trash, and the poll that keeps the trash icon in step.
#pragma once

#include <glib.h>

#include "vfs/info.h"
#include "vfs/io-local.h"
#include "vfs/path.h"

G_BEGIN_DECLS

void _morvek_vfs_io_trash_init(void);
void _morvek_vfs_io_trash_shutdown(void);
void _morvek_vfs_io_trash_rescan(void);

MorvekVfsInfo *_morvek_vfs_io_trash_get_info(MorvekVfsPath *path, GError **error, gboolean fast);
gchar *_morvek_vfs_io_trash_get_metadata(MorvekVfsPath *path, MorvekVfsInfoMetadata metadata, GError **error);
GList *_morvek_vfs_io_trash_listdir(MorvekVfsPath *path, GError **error);
// The trash branch of the directory scan: a GList of new path references.
GList *_morvek_vfs_io_trash_scandir(MorvekVfsPath *path, gboolean follow_links, GList **directories_return,
                                    GError **error);
// The absolute local file name behind a trash path: a new string, or NULL with an error.
gchar *_morvek_vfs_io_trash_path_to_local(MorvekVfsPath *path, GError **error);

gboolean _morvek_vfs_io_trash_move_file(MorvekVfsPath *source_path, MorvekVfsPath *target_path,
                                        MorvekVfsPath **real_target_path_return, GError **error);
gboolean _morvek_vfs_io_trash_copy_file(MorvekVfsPath *source_path, MorvekVfsPath *target_path,
                                        MorvekVfsPath **real_target_path_return,
                                        MorvekVfsIOOpsProgressCallback callback, gpointer callback_data,
                                        GError **error);
gboolean _morvek_vfs_io_trash_delete(MorvekVfsPath *path, GError **error);
// After the local file of a trash path was removed: a top-level entry loses its record, and the
// trash root is told.
void _morvek_vfs_io_trash_forget_entry(MorvekVfsPath *path);
// Removes the records whose entry is gone from "files" (emptying the trash), except those of
// trashings still under way: this process's own, and any written in the last minute.
void _morvek_vfs_io_trash_remove_orphan_records(void);

// Internal, exposed for the tests.
gboolean _morvek_vfs_io_trash_poll(void);
gchar *_morvek_vfs_io_trash_get_top_dir(guint trash_index, GError **error);
gchar *_morvek_vfs_io_trash_get_trash_dir(guint trash_index, GError **error);
// Writes a record for path in trash 0 under a name free in both "info" and "files".
gboolean _morvek_vfs_io_trash_new_trash_info(MorvekVfsPath *path, guint *trash_index_return, gchar **trash_entry_return,
                                             GError **error);
MorvekVfsPath *_morvek_vfs_io_trash_path_new(guint trash_index, const gchar *trash_entry, const gchar *relative_path);
gboolean _morvek_vfs_io_trash_path_parse(MorvekVfsPath *path, guint *trash_index_return, gchar **trash_entry_return,
                                         gchar **relative_path_return, GError **error);
gboolean _morvek_vfs_io_trash_get_trash_info(MorvekVfsPath *path, gchar **original_path_return,
                                             gchar **deletion_date_return, GError **error);
// The record reader on text in memory (what a ".trashinfo" file holds), for the fuzzer: the
// original path (joined with relative_path when given) and the deletion date.
gboolean _morvek_vfs_io_trash_parse_trash_info(const gchar *data, gsize length, const gchar *top_dir,
                                               const gchar *relative_path, gchar **original_path_return,
                                               gchar **deletion_date_return, GError **error);

G_END_DECLS
