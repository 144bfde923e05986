/*
 * Brings the library up and down and offers its file operations as calls that start jobs. Start-up
 * and shutdown are counted, so only the first init builds the shared state and only the matching
 * last shutdown releases it. Most operations check their arguments, pack them as typed values and
 * launch a job function on them; copy and move build a transfer job instead, and counting has a
 * job of its own. Single-path forms wrap their path in a list on the stack, mostly to share the
 * code of the list forms. Only the synchronous listing does its work in the calling thread.
 */
#include "vfs/vfs.h"

#include <libintl.h>

#include <array>

#include "util/check.h"
#include "vfs/extra-resource.h"
#include "vfs/io-local.h"
#include "vfs/io-trash.h"
#include "vfs/io.h"
#include "vfs/mime-database.h"
#include "vfs/mime-handler.h"
#include "vfs/monitor.h"
#include "vfs/errors.h"
#include "vfs/simple-job.h"
#include "vfs/thumb-factory.h"
#include "vfs/transfer-job.h"

namespace {

// Number of init calls not yet matched by a shutdown.
gint init_count;

// These two are owned references, held from the first init to the last shutdown.
MorvekVfsMonitor *monitor;
MorvekVfsMimeDatabase *mime_database;

// Held for the library's life: the back ends tell folders, launchers, programs and unknown data
// apart by comparing an info's MIME record with these by identity.
constexpr std::array<const char *, 5> kHeldMimeTypes = {
    "inode/directory",           "application/x-desktop",    "application/x-executable",
    "application/x-shellscript", "application/octet-stream",
};
// Entry n belongs to kHeldMimeTypes[n] and holds one reference, which shutdown gives back.
std::array<MorvekVfsMimeInfo *, kHeldMimeTypes.size()> held_mime_infos;

// Idle threads of GLib's pools that may linger for the next job.
constexpr gint kMaxUnusedThreads = 4;

// A one-element list on the stack for the single-path forms; the list forms borrow their lists.
struct OnePath {
  // Value-initialised, so next and prev are NULL and the node is a complete list. It lives in the
  // caller's frame and must not be passed to g_list_free.
  GList node{};
  explicit OnePath(MorvekVfsPath *path) { node.data = path; }
  GList *list() { return &node; }
};

}  // namespace

void morvek_vfs_init(void) {
  // The add returns the old count, so only the caller that moves it from 0 to 1 goes on.
  if (g_atomic_int_add(&init_count, 1) != 0) return;

  bindtextdomain(GETTEXT_PACKAGE, extra_resource_get_install_dir(EXTRA_RESOURCE_LOCALE_DIR));
  bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");

  // Paths are set up first here and shut down last.
  _morvek_vfs_path_init();
  monitor = morvek_vfs_monitor_get_default();
  mime_database = morvek_vfs_mime_database_get_default();
  // Needs the MIME database fetched just above; shutdown releases these records before it drops
  // the database.
  for (size_t n = 0; n < kHeldMimeTypes.size(); ++n)
    held_mime_infos[n] = morvek_vfs_mime_database_get_info(mime_database, kHeldMimeTypes[n]);
  _morvek_vfs_io_trash_init();
  _morvek_vfs_mime_handler_set_default_exec_func(_morvek_vfs_info_default_exec);
  // Moved and deleted files lose their thumbnails, whoever brought the library up.
  _morvek_vfs_thumb_factory_install_remover();
  _morvek_vfs_job_init();
  // This limit is GLib's and applies to every thread pool of the process, not just to this
  // library's.
  g_thread_pool_set_max_unused_threads(kMaxUnusedThreads);
}

void morvek_vfs_shutdown(void) {
  // The old count decides: 2 leaves the library up for the other user, 1 tears it down, and 0 is
  // an unmatched call.
  const gint before = g_atomic_int_add(&init_count, -1);
  if (before <= 0) {
    // Unbalanced: put the count back rather than let it go negative and hide the next start-up.
    g_atomic_int_inc(&init_count);
    g_critical("%s: called without morvek_vfs_init", __func__);
    return;
  }
  if (before != 1) return;

  // The job layer came up after the services below, so it is shut down before they are taken away.
  _morvek_vfs_job_shutdown();
  _morvek_vfs_mime_handler_set_default_exec_func(nullptr);
  _morvek_vfs_io_ops_set_thumbnail_remover(nullptr);
  _morvek_vfs_io_trash_shutdown();
  // Counts down with an unsigned index: the test sees 5 to 1 while the body sees 4 to 0, and the
  // loop ends when the test sees 0.
  for (size_t n = held_mime_infos.size(); n-- > 0;) {
    morvek_vfs_mime_info_unref(held_mime_infos[n]);
    held_mime_infos[n] = nullptr;
  }
  g_object_unref(mime_database);
  mime_database = nullptr;
  g_object_unref(monitor);
  monitor = nullptr;
  _morvek_vfs_path_shutdown();
}

// Argument checks keep GLib's spacing, which their messages quote.
// clang-format off
GList *morvek_vfs_listdir_sync(MorvekVfsPath *path, GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, nullptr);
  // Trash has its own back end; every other scheme goes to the local one.
  if (morvek_vfs_path_get_scheme(path) == MORVEK_VFS_PATH_SCHEME_TRASH)
    return _morvek_vfs_io_trash_listdir(path, error);
  return _morvek_vfs_io_local_listdir(path, error, TRUE);
}

MorvekVfsJob *morvek_vfs_listdir(MorvekVfsPath *path, GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, nullptr);
  // The number counts the type and value pairs that follow. It must match them exactly, since the
  // compiler cannot check variable arguments.
  return morvek_vfs_simple_job_launch(_morvek_vfs_io_jobs_listdir, 1, MORVEK_VFS_TYPE_PATH, path);
}

namespace {

MorvekVfsJob *launch_transfer(GList *source_path_list, GList *target_path_list, gboolean move, GError **error) {
  MorvekVfsJob *job = morvek_vfs_transfer_job_new(source_path_list, target_path_list, move, error);
  // A refused transfer, such as one with a root folder, yields no job; the error set by the
  // constructor is then the caller's answer.
  return job != nullptr ? morvek_vfs_job_launch(job) : nullptr;
}

MorvekVfsJob *launch_on_list(MorvekVfsSimpleJobFunc func, GList *path_list) {
  return morvek_vfs_simple_job_launch(func, 1, MORVEK_VFS_TYPE_PATH_LIST, path_list);
}

}  // namespace

MorvekVfsJob *morvek_vfs_copy_files(GList *source_path_list, GList *target_path_list, GError **error) {
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, nullptr);
  return launch_transfer(source_path_list, target_path_list, FALSE, error);
}

MorvekVfsJob *morvek_vfs_copy_file(MorvekVfsPath *source_path, MorvekVfsPath *target_path, GError **error) {
  MK_RETURN_VAL_IF_FAIL(source_path != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(target_path != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, nullptr);
  // Both nodes last until this function returns, which covers the constructor's use of the
  // borrowed lists.
  OnePath source(source_path), target(target_path);
  return launch_transfer(source.list(), target.list(), FALSE, error);
}

MorvekVfsJob *morvek_vfs_move_files(GList *source_path_list, GList *target_path_list, GError **error) {
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, nullptr);
  return launch_transfer(source_path_list, target_path_list, TRUE, error);
}

MorvekVfsJob *morvek_vfs_move_file(MorvekVfsPath *source_path, MorvekVfsPath *target_path, GError **error) {
  MK_RETURN_VAL_IF_FAIL(source_path != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(target_path != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, nullptr);
  OnePath source(source_path), target(target_path);
  return launch_transfer(source.list(), target.list(), TRUE, error);
}

MorvekVfsJob *morvek_vfs_link_files(GList *source_path_list, GList *target_path_list, GError **error) {
  // Sources and targets pair up by position, so lists of different length are refused before a job
  // exists.
  MK_RETURN_VAL_IF_FAIL(g_list_length (source_path_list) == g_list_length (target_path_list), nullptr);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, nullptr);
  return morvek_vfs_simple_job_launch(_morvek_vfs_io_jobs_link, 2, MORVEK_VFS_TYPE_PATH_LIST, source_path_list,
                                      MORVEK_VFS_TYPE_PATH_LIST, target_path_list);
}

MorvekVfsJob *morvek_vfs_link_file(MorvekVfsPath *source_path, MorvekVfsPath *target_path, GError **error) {
  MK_RETURN_VAL_IF_FAIL(source_path != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(target_path != NULL, nullptr);
  // A root folder counts as a caller's mistake here and gives NULL without setting error, whereas
  // copy and move report G_FILE_ERROR_NOSYS for it.
  MK_RETURN_VAL_IF_FAIL(!morvek_vfs_path_is_root (source_path), nullptr);
  MK_RETURN_VAL_IF_FAIL(!morvek_vfs_path_is_root (target_path), nullptr);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, nullptr);
  OnePath source(source_path), target(target_path);
  return morvek_vfs_link_files(source.list(), target.list(), error);
}

MorvekVfsJob *morvek_vfs_unlink_files(GList *path_list, GError **error) {
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, nullptr);
  // Unlike creating files or folders, deleting has no local-only check, so paths of other schemes
  // reach the job too.
  return launch_on_list(_morvek_vfs_io_jobs_unlink, path_list);
}

MorvekVfsJob *morvek_vfs_unlink_file(MorvekVfsPath *path, GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, nullptr);
  OnePath one(path);
  return morvek_vfs_unlink_files(one.list(), error);
}

MorvekVfsJob *morvek_vfs_create_files(GList *path_list, GError **error) {
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, nullptr);
  // Checked before the launch, so a list that fails the test starts no job and creates nothing.
  if (!_morvek_vfs_check_only_local(path_list, error)) return nullptr;
  return launch_on_list(_morvek_vfs_io_jobs_create, path_list);
}

MorvekVfsJob *morvek_vfs_create_file(MorvekVfsPath *path, GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, nullptr);
  OnePath one(path);
  return morvek_vfs_create_files(one.list(), error);
}

MorvekVfsJob *morvek_vfs_make_directories(GList *path_list, GError **error) {
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, nullptr);
  // The same test as for new files, again ahead of the launch.
  if (!_morvek_vfs_check_only_local(path_list, error)) return nullptr;
  return launch_on_list(_morvek_vfs_io_jobs_mkdir, path_list);
}

MorvekVfsJob *morvek_vfs_make_directory(MorvekVfsPath *path, GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, nullptr);
  OnePath one(path);
  return morvek_vfs_make_directories(one.list(), error);
}

MorvekVfsJob *morvek_vfs_change_mode(MorvekVfsPath *path, MorvekVfsFileMode dir_mask, MorvekVfsFileMode dir_mode,
                                     MorvekVfsFileMode file_mask, MorvekVfsFileMode file_mode, gboolean recursive,
                                     GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, nullptr);
  OnePath one(path);
  if (!_morvek_vfs_check_only_local(one.list(), error)) return nullptr;
  // Six pairs: the list, mask and mode for folders, mask and mode for files, and the recursion
  // flag. The four modes share one type, so swapping two of them would go unnoticed by the type
  // system.
  return morvek_vfs_simple_job_launch(_morvek_vfs_io_jobs_chmod, 6, MORVEK_VFS_TYPE_PATH_LIST, one.list(),
                                      MORVEK_VFS_TYPE_FILE_MODE, dir_mask, MORVEK_VFS_TYPE_FILE_MODE, dir_mode,
                                      MORVEK_VFS_TYPE_FILE_MODE, file_mask, MORVEK_VFS_TYPE_FILE_MODE, file_mode,
                                      G_TYPE_BOOLEAN, recursive);
}

namespace {

// Shared by the owner and group forms, each of which passes -1 for the id it does not change, as
// chown(2) does. Ids travel as signed integers: 4294967294 becomes -2 and keeps its bits, while
// 4294967295 is the same as -1 and so cannot name an account.
MorvekVfsJob *launch_chown(MorvekVfsPath *path, gint uid, gint gid, gboolean recursive, GError **error) {
  OnePath one(path);
  if (!_morvek_vfs_check_only_local(one.list(), error)) return nullptr;
  return morvek_vfs_simple_job_launch(_morvek_vfs_io_jobs_chown, 4, MORVEK_VFS_TYPE_PATH_LIST, one.list(), G_TYPE_INT,
                                      uid, G_TYPE_INT, gid, G_TYPE_BOOLEAN, recursive);
}

}  // namespace

MorvekVfsJob *morvek_vfs_change_group(MorvekVfsPath *path, gid_t gid, gboolean recursive, GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, nullptr);
  // Group 100 goes out as uid -1 and gid 100.
  return launch_chown(path, -1, gint(gid), recursive, error);
}

MorvekVfsJob *morvek_vfs_change_owner(MorvekVfsPath *path, uid_t uid, gboolean recursive, GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, nullptr);
  // The mirror image: owner 1000 goes out as uid 1000 and gid -1.
  return launch_chown(path, gint(uid), -1, recursive, error);
}

MorvekVfsJob *morvek_vfs_deep_count(MorvekVfsPath *path, MorvekVfsDeepCountFlags flags, GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, nullptr);
  // The path goes straight to the counting job, without a list around it and without a local-only
  // check.
  return morvek_vfs_job_launch(morvek_vfs_deep_count_job_new(path, flags));
}
// clang-format on
