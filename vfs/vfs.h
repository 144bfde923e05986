// The virtual file system: what the file manager knows about files and does to them. It names
// files by paths in two schemes (the local file system and the home trash), describes them with
// file infos typed by the shared MIME database, follows changes through one shared monitor, and
// runs every file operation (copy, move, link, delete, create, change mode, owner or group, deep
// count, listing) as a job on a pool of worker threads that reports back through signals in the
// main loop. It also holds users and groups, removable volumes, thumbnails, application launching
// and the program's internal commands.
//
// This header is the library's public face: the start-up and shut-down that bring the shared
// services up and down, the constructors that start file operations, and the folder listing.
//
// Threads: start-up, shut-down and the constructors belong to the main thread; the jobs they
// return run on the pool and emit their signals in the main thread.
#pragma once

#include <glib.h>

#include "vfs/deep-count-job.h"
#include "vfs/enums.h"
#include "vfs/info.h"
#include "vfs/job.h"
#include "vfs/path.h"

G_BEGIN_DECLS

// Counted: the first call brings the library up (text domain, prebuilt paths, monitor, MIME
// database, trash, job pool); later calls only count.
void morvek_vfs_init(void);
// Counted: only the call that balances the first morvek_vfs_init tears down, after running the
// main loop until every launched job has finished.
void morvek_vfs_shutdown(void);

// Lists the folder in the calling thread: a new GList of new infos (fast infos for a local
// folder), or NULL for an empty folder or with error set on failure.
GList *morvek_vfs_listdir_sync(MorvekVfsPath *path, GError **error);
// A launched job that lists the folder and hands the infos over through "infos-ready".
MorvekVfsJob *morvek_vfs_listdir(MorvekVfsPath *path, GError **error);

// The job constructors. Each returns the launched job (a new reference), or NULL with error set
// when the operation is refused before it starts. The lists are borrowed; a target list pairs its
// paths one to one with the source list.
MorvekVfsJob *morvek_vfs_copy_files(GList *source_path_list, GList *target_path_list, GError **error);
MorvekVfsJob *morvek_vfs_copy_file(MorvekVfsPath *source_path, MorvekVfsPath *target_path, GError **error);
MorvekVfsJob *morvek_vfs_move_files(GList *source_path_list, GList *target_path_list, GError **error);
MorvekVfsJob *morvek_vfs_move_file(MorvekVfsPath *source_path, MorvekVfsPath *target_path, GError **error);
MorvekVfsJob *morvek_vfs_link_files(GList *source_path_list, GList *target_path_list, GError **error);
MorvekVfsJob *morvek_vfs_link_file(MorvekVfsPath *source_path, MorvekVfsPath *target_path, GError **error);
// Deletes for good; trashed items may be deleted too.
MorvekVfsJob *morvek_vfs_unlink_files(GList *path_list, GError **error);
MorvekVfsJob *morvek_vfs_unlink_file(MorvekVfsPath *path, GError **error);
// Empty files and new folders; none can be made in the trash.
MorvekVfsJob *morvek_vfs_create_files(GList *path_list, GError **error);
MorvekVfsJob *morvek_vfs_create_file(MorvekVfsPath *path, GError **error);
MorvekVfsJob *morvek_vfs_make_directories(GList *path_list, GError **error);
MorvekVfsJob *morvek_vfs_make_directory(MorvekVfsPath *path, GError **error);
// Sets the bits of the masks to the given modes, on folders and on other files separately, for the
// path and with recursive for everything below it. Not in the trash.
MorvekVfsJob *morvek_vfs_change_mode(MorvekVfsPath *path, MorvekVfsFileMode dir_mask, MorvekVfsFileMode dir_mode,
                                     MorvekVfsFileMode file_mask, MorvekVfsFileMode file_mode, gboolean recursive,
                                     GError **error);
MorvekVfsJob *morvek_vfs_change_group(MorvekVfsPath *path, gid_t gid, gboolean recursive, GError **error);
MorvekVfsJob *morvek_vfs_change_owner(MorvekVfsPath *path, uid_t uid, gboolean recursive, GError **error);
// Counts the size, files and folders below path; see MorvekVfsDeepCountJob.
MorvekVfsJob *morvek_vfs_deep_count(MorvekVfsPath *path, MorvekVfsDeepCountFlags flags, GError **error);

G_END_DECLS
