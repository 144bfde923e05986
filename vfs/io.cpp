#include "vfs/io.h"

#include <glib/gi18n-lib.h>

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include "util/check.h"
#include "util/ref-ptr.h"
#include "vfs/io-trash.h"
#include "vfs/monitor.h"
#include "vfs/errors.h"

using morvek::GCharPtr;

namespace {

MorvekVfsIOOpsThumbnailRemover thumbnail_remover = nullptr;

bool is_trash(MorvekVfsPath *path) { return morvek_vfs_path_get_scheme(path) == MORVEK_VFS_PATH_SCHEME_TRASH; }

void feed(MorvekVfsMonitorEvent event, MorvekVfsPath *path) {
  MorvekVfsMonitor *monitor = morvek_vfs_monitor_get_default();
  morvek_vfs_monitor_feed(monitor, event, path);
  g_object_unref(monitor);
}

void remove_thumbnails(MorvekVfsPath *path) {
  MorvekVfsIOOpsThumbnailRemover remover = thumbnail_remover;
  if (remover != nullptr) remover(path);
}

// A trash path by its URI, a local one by its file name, both as the user can read them.
GCharPtr name_for_message(MorvekVfsPath *path) {
  GCharPtr text(is_trash(path) ? morvek_vfs_path_dup_uri(path) : morvek_vfs_path_dup_string(path));
  return GCharPtr(g_filename_display_name(text.get()));
}

// The cause keeps its domain and code, so that callers still decide by code.
void wrap_error(GError **error, GError *cause, const gchar *format, MorvekVfsPath *source, MorvekVfsPath *target) {
  GCharPtr a = name_for_message(source);
  GCharPtr b = target != nullptr ? name_for_message(target) : GCharPtr();
  GCharPtr message(target != nullptr ? g_strdup_printf(format, a.get(), b.get()) : g_strdup_printf(format, a.get()));
  g_set_error(error, cause->domain, cause->code, "%s: %s", message.get(), cause->message);
  g_error_free(cause);
}

void hand_out(MorvekVfsPath **real_target_path_return, MorvekVfsPath *real) {
  if (real_target_path_return != nullptr)
    *real_target_path_return = real;
  else
    morvek_vfs_path_unref(real);
}

}  // namespace

void _morvek_vfs_io_ops_set_thumbnail_remover(MorvekVfsIOOpsThumbnailRemover remover) { thumbnail_remover = remover; }

gboolean _morvek_vfs_io_ops_get_file_size_and_type(MorvekVfsPath *path, guint64 *size_return,
                                                   MorvekVfsFileType *type_return, GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, FALSE);
  GCharPtr local(morvek_vfs_path_translate_dup_string(path, MORVEK_VFS_PATH_SCHEME_FILE, error));
  if (!local) return FALSE;
  struct stat sb {};
  if (lstat(local.get(), &sb) != 0) {
    const int serrno = errno;
    GCharPtr uri(morvek_vfs_path_dup_uri(path));
    _morvek_vfs_set_g_error_from_errno_format(error, serrno, _("Failed to determine file info for \"%s\""), uri.get());
    return FALSE;
  }
  if (size_return != nullptr) *size_return = static_cast<guint64>(sb.st_size);
  if (type_return != nullptr) *type_return = static_cast<MorvekVfsFileType>((sb.st_mode & S_IFMT) >> 12);
  return TRUE;
}

gboolean _morvek_vfs_io_ops_copy_file(MorvekVfsPath *source_path, MorvekVfsPath *target_path,
                                      MorvekVfsPath **real_target_path_return, MorvekVfsIOOpsProgressCallback callback,
                                      gpointer callback_data, GError **error) {
  MK_RETURN_VAL_IF_FAIL(source_path != nullptr && target_path != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, FALSE);
  MorvekVfsPath *real = nullptr;
  GError *err = nullptr;
  const gboolean ok =
      is_trash(source_path) || is_trash(target_path)
          ? _morvek_vfs_io_trash_copy_file(source_path, target_path, &real, callback, callback_data, &err)
          : _morvek_vfs_io_local_copy_file(source_path, target_path, &real, callback, callback_data, &err);
  if (!ok) {
    wrap_error(error, err, _("Failed to copy \"%s\" to \"%s\""), source_path, target_path);
    return FALSE;
  }
  feed(MORVEK_VFS_MONITOR_EVENT_CREATED, real);
  hand_out(real_target_path_return, real);
  return TRUE;
}

gboolean _morvek_vfs_io_ops_link_file(MorvekVfsPath *source_path, MorvekVfsPath *target_path,
                                      MorvekVfsPath **real_target_path_return, GError **error) {
  MK_RETURN_VAL_IF_FAIL(source_path != nullptr && target_path != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, FALSE);
  MorvekVfsPath *real = nullptr;
  GError *err = nullptr;
  gboolean ok = FALSE;
  if (is_trash(source_path) || is_trash(target_path))
    _morvek_vfs_set_g_error_not_supported(&err);
  else
    ok = _morvek_vfs_io_local_link_file(source_path, target_path, &real, &err);
  if (!ok) {
    wrap_error(error, err, _("Failed to link \"%s\" to \"%s\""), source_path, target_path);
    return FALSE;
  }
  feed(MORVEK_VFS_MONITOR_EVENT_CREATED, real);
  hand_out(real_target_path_return, real);
  return TRUE;
}

gboolean _morvek_vfs_io_ops_move_file(MorvekVfsPath *source_path, MorvekVfsPath *target_path,
                                      MorvekVfsPath **real_target_path_return, GError **error) {
  MK_RETURN_VAL_IF_FAIL(source_path != nullptr && target_path != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, FALSE);
  MorvekVfsPath *real = nullptr;
  GError *err = nullptr;
  gboolean ok;
  if (is_trash(source_path) || is_trash(target_path)) {
    ok = _morvek_vfs_io_trash_move_file(source_path, target_path, &real, &err);
  } else {
    ok = _morvek_vfs_io_local_move_file(source_path, target_path, &err);
    if (ok) real = morvek_vfs_path_ref(target_path);
  }
  if (!ok) {
    wrap_error(error, err, _("Failed to move \"%s\" to \"%s\""), source_path, target_path);
    return FALSE;
  }
  remove_thumbnails(source_path);
  feed(MORVEK_VFS_MONITOR_EVENT_CREATED, real);
  feed(MORVEK_VFS_MONITOR_EVENT_DELETED, source_path);
  hand_out(real_target_path_return, real);
  return TRUE;
}

gboolean _morvek_vfs_io_ops_mkdir(MorvekVfsPath *path, guint mode, MorvekVfsIOOpsFlags flags, GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, FALSE);
  GCharPtr local(morvek_vfs_path_translate_dup_string(path, MORVEK_VFS_PATH_SCHEME_FILE, error));
  if (!local) return FALSE;
  if (mkdir(local.get(), mode) != 0) {
    const int serrno = errno;
    if (serrno == EEXIST && (flags & MORVEK_VFS_IO_OPS_IGNORE_EEXIST) != 0) return TRUE;
    GCharPtr shown(g_filename_display_name(local.get()));
    _morvek_vfs_set_g_error_from_errno_format(error, serrno, _("Failed to create directory \"%s\""), shown.get());
    return FALSE;
  }
  feed(MORVEK_VFS_MONITOR_EVENT_CREATED, path);
  return TRUE;
}

gboolean _morvek_vfs_io_ops_remove(MorvekVfsPath *path, MorvekVfsIOOpsFlags flags, GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, FALSE);
  GError *err = nullptr;
  gboolean ok;
  if (is_trash(path)) {
    ok = _morvek_vfs_io_trash_delete(path, &err);
  } else {
    GCharPtr local(morvek_vfs_path_dup_string(path));
    ok = remove(local.get()) == 0;
    if (!ok) _morvek_vfs_set_g_error_from_current_errno(&err);
  }
  if (ok) {
    remove_thumbnails(path);
    feed(MORVEK_VFS_MONITOR_EVENT_DELETED, path);
    return TRUE;
  }
  if (g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_NOENT) && (flags & MORVEK_VFS_IO_OPS_IGNORE_ENOENT) != 0) {
    g_error_free(err);
    return TRUE;
  }
  GCharPtr shown(morvek_vfs_path_dup_display_name(path));
  g_set_error(error, err->domain, err->code, _("Failed to remove \"%s\": %s"), shown.get(), err->message);
  g_error_free(err);
  return FALSE;
}
