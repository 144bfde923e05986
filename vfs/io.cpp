#include "vfs/io.h"

#include <glib/gi18n-lib.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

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

gboolean _morvek_vfs_io_ops_get_file_stat(MorvekVfsPath *path, struct stat *stat_return, GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr && stat_return != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, FALSE);
  GCharPtr local(morvek_vfs_path_translate_dup_string(path, MORVEK_VFS_PATH_SCHEME_FILE, error));
  if (!local) return FALSE;
  if (lstat(local.get(), stat_return) != 0) {
    const int serrno = errno;
    GCharPtr uri(morvek_vfs_path_dup_uri(path));
    _morvek_vfs_set_g_error_from_errno_format(error, serrno, _("Failed to determine file info for \"%s\""), uri.get());
    return FALSE;
  }
  return TRUE;
}

gboolean _morvek_vfs_io_ops_get_file_size_and_type(MorvekVfsPath *path, guint64 *size_return,
                                                   MorvekVfsFileType *type_return, GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, FALSE);
  struct stat sb {};
  if (!_morvek_vfs_io_ops_get_file_stat(path, &sb, error)) return FALSE;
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

namespace {

// After a removal: the thumbnails go and the monitor hears of it, or err (taken) becomes the
// error the user reads; a missing file is no error where the flags say so.
gboolean report_removal(MorvekVfsPath *path, bool ok, GError *err, MorvekVfsIOOpsFlags flags, GError **error) {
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

}  // namespace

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
  return report_removal(path, ok, err, flags, error);
}

namespace {

bool same_inode(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The ancestor of path directly below a root folder, or NULL when path is a root.
MorvekVfsPath *entry_below_root(MorvekVfsPath *path) {
  if (morvek_vfs_path_is_root(path)) return nullptr;
  while (!morvek_vfs_path_is_root(morvek_vfs_path_get_parent(path))) path = morvek_vfs_path_get_parent(path);
  return path;
}

bool is_below_or_same(MorvekVfsPath *path, MorvekVfsPath *top) {
  for (MorvekVfsPath *p = path; p != nullptr; p = morvek_vfs_path_get_parent(p))
    if (morvek_vfs_path_equal(p, top)) return true;
  return false;
}

}  // namespace

struct _MorvekVfsIOOpsRemover {
  // Local folder names and their descriptors, from the top's own folder down.
  std::vector<std::pair<std::string, int>> chain;

  void close_from(size_t n) {
    while (chain.size() > n) {
      close(chain.back().second);
      chain.pop_back();
    }
  }
};

MorvekVfsIOOpsRemover *_morvek_vfs_io_ops_remover_new(void) { return new MorvekVfsIOOpsRemover; }

void _morvek_vfs_io_ops_remover_free(MorvekVfsIOOpsRemover *remover) {
  if (remover == nullptr) return;
  remover->close_from(0);
  delete remover;
}

namespace {

// Opens the folders from anchor's own folder down to the one that holds the local file `local`
// (anchor itself, or an entry below it), each below the anchor's folder without following a
// link, reusing what the remover holds open. The descriptor of that folder, or -1 with errno set;
// *name receives the entry's name in it.
int reach_folder(MorvekVfsIOOpsRemover *remover, const std::string &anchor, const std::string &local,
                 const char **name) {
  // The folders to pass: the anchor's own folder, then the anchor and each folder below it.
  std::vector<std::string> folders;
  const size_t slash = anchor.rfind('/');
  if (slash == std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  folders.push_back(slash == 0 ? std::string("/") : anchor.substr(0, slash));
  if (local != anchor) {
    if (local.compare(0, anchor.size(), anchor) != 0 || local[anchor.size()] != '/') {
      errno = EINVAL;
      return -1;
    }
    folders.push_back(anchor);
    for (size_t at = local.find('/', anchor.size() + 1); at != std::string::npos; at = local.find('/', at + 1))
      folders.push_back(local.substr(0, at));
  }
  size_t keep = 0;
  while (keep < remover->chain.size() && keep < folders.size() && remover->chain[keep].first == folders[keep]) ++keep;
  remover->close_from(keep);
  for (size_t i = keep; i < folders.size(); ++i) {
    int fd;
    if (i == 0) {
      fd = open(folders[0].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } else {
      const char *part = folders[i].c_str() + folders[i - 1].size() + (folders[i - 1] == "/" ? 0 : 1);
      fd = openat(remover->chain[i - 1].second, part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // No longer the folder that was scanned (a link, or a file, in its place): what lay below it
      // is not there any more.
      if (fd < 0 && (errno == ENOTDIR || errno == ELOOP)) errno = ENOENT;
    }
    if (fd < 0) return -1;
    remover->chain.emplace_back(folders[i], fd);
  }
  const std::string &folder = folders.back();
  *name = local.c_str() + folder.size() + (folder == "/" ? 0 : 1);
  return remover->chain.back().second;
}

// Removes the entry name of the folder open as dirfd (a file, or an empty folder), with expected
// only while it is still that entry; FALSE with errno.
bool remove_entry_at(int dirfd, const char *name, const struct stat *expected) {
  if (expected != nullptr) {
    struct stat sb {};
    if (fstatat(dirfd, name, &sb, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!same_inode(sb, *expected)) {
      errno = ENOENT;
      return false;
    }
  }
  if (unlinkat(dirfd, name, 0) == 0) return true;
  if (errno != EISDIR) return false;
  return unlinkat(dirfd, name, AT_REMOVEDIR) == 0;
}

// Removes the local file `local` (below the folder `anchor`, or anchor itself); FALSE with errno.
bool remove_below_anchor(MorvekVfsIOOpsRemover *remover, const std::string &anchor, const std::string &local,
                         const struct stat *expected) {
  const char *name = nullptr;
  const int dirfd = reach_folder(remover, anchor, local, &name);
  if (dirfd < 0) return false;
  return remove_entry_at(dirfd, name, expected);
}

// What a removal by descriptor does after the system call: as _morvek_vfs_io_ops_remove, and the
// trash, which did not remove the entry itself, forgets it.
gboolean finish_removal(MorvekVfsPath *path, bool ok, GError *err, MorvekVfsIOOpsFlags flags, GError **error) {
  if (ok && is_trash(path)) _morvek_vfs_io_trash_forget_entry(path);
  return report_removal(path, ok, err, flags, error);
}

// The anchor of path below top (see remove_in_tree) and both as local file names; FALSE when path
// does not lie below top, or with err set when a name cannot be made.
bool tree_names(MorvekVfsPath *top, MorvekVfsPath *path, std::string *anchor_text, std::string *local,
                GError **err) {
  MorvekVfsPath *anchor = morvek_vfs_path_is_root(top) ? entry_below_root(path) : top;
  if (anchor == nullptr || !is_below_or_same(path, anchor)) return false;
  GCharPtr a(morvek_vfs_path_translate_dup_string(anchor, MORVEK_VFS_PATH_SCHEME_FILE, err));
  GCharPtr l(a ? morvek_vfs_path_translate_dup_string(path, MORVEK_VFS_PATH_SCHEME_FILE, err) : nullptr);
  if (l) {
    anchor_text->assign(a.get());
    local->assign(l.get());
  }
  return true;
}

}  // namespace

gboolean _morvek_vfs_io_ops_remove_in_tree(MorvekVfsIOOpsRemover *remover, MorvekVfsPath *top, MorvekVfsPath *path,
                                           const struct stat *expected, MorvekVfsIOOpsFlags flags, GError **error) {
  MK_RETURN_VAL_IF_FAIL(remover != nullptr && top != nullptr && path != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, FALSE);
  // Below a root folder each entry of the root is a top of its own.
  GError *err = nullptr;
  std::string anchor_text, local;
  if (!tree_names(top, path, &anchor_text, &local, &err)) return _morvek_vfs_io_ops_remove(path, flags, error);
  bool ok = false;
  if (err == nullptr) {
    ok = remove_below_anchor(remover, anchor_text, local, expected);
    if (!ok) _morvek_vfs_set_g_error_from_current_errno(&err);
  }
  return finish_removal(path, ok, err, flags, error);
}

gboolean _morvek_vfs_io_ops_remove_at(int dirfd, MorvekVfsPath *path, const struct stat *expected,
                                      MorvekVfsIOOpsFlags flags, GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, FALSE);
  GError *err = nullptr;
  const bool ok = remove_entry_at(dirfd, morvek_vfs_path_get_name(path), expected);
  if (!ok) _morvek_vfs_set_g_error_from_current_errno(&err);
  return finish_removal(path, ok, err, flags, error);
}

int _morvek_vfs_io_ops_at_in_tree(MorvekVfsIOOpsRemover *remover, MorvekVfsPath *top, MorvekVfsPath *path,
                                  MorvekVfsIOOpsAtFunc func, gpointer user_data) {
  MK_RETURN_VAL_IF_FAIL(remover != nullptr && top != nullptr && path != nullptr && func != nullptr, -1);
  std::string anchor_text, local;
  GError *err = nullptr;
  if (!tree_names(top, path, &anchor_text, &local, &err)) {
    errno = EINVAL;
    return -1;
  }
  if (err != nullptr) {
    g_error_free(err);
    errno = EINVAL;
    return -1;
  }
  const char *name = nullptr;
  const int dirfd = reach_folder(remover, anchor_text, local, &name);
  if (dirfd < 0) return -1;
  return func(dirfd, name, user_data);
}

MorvekVfsIOOpsRelation _morvek_vfs_io_ops_relation(MorvekVfsPath *source_path, MorvekVfsPath *target_path) {
  MK_RETURN_VAL_IF_FAIL(source_path != nullptr && target_path != nullptr, MORVEK_VFS_IO_OPS_APART);
  GCharPtr source_text(morvek_vfs_path_translate_dup_string(source_path, MORVEK_VFS_PATH_SCHEME_FILE, nullptr));
  struct stat sb {};
  if (!source_text || lstat(source_text.get(), &sb) != 0) return MORVEK_VFS_IO_OPS_APART;
  if (is_trash(target_path) && morvek_vfs_path_is_root(morvek_vfs_path_get_parent(target_path)))
    return MORVEK_VFS_IO_OPS_APART;
  GCharPtr target_text(morvek_vfs_path_translate_dup_string(target_path, MORVEK_VFS_PATH_SCHEME_FILE, nullptr));
  if (!target_text) return MORVEK_VFS_IO_OPS_APART;
  struct stat tb {};
  const bool target_there = lstat(target_text.get(), &tb) == 0;
  if (target_there && same_inode(sb, tb)) return MORVEK_VFS_IO_OPS_SAME;
  struct stat followed {};
  if (S_ISLNK(sb.st_mode) && target_there && stat(source_text.get(), &followed) == 0 && same_inode(followed, tb))
    return MORVEK_VFS_IO_OPS_LINKED_TO_TARGET;
  if (!S_ISDIR(sb.st_mode)) return MORVEK_VFS_IO_OPS_APART;
  // A link to the source folder would be merged into, which is copying the folder into itself.
  if (stat(target_text.get(), &tb) == 0 && same_inode(sb, tb)) return MORVEK_VFS_IO_OPS_SAME;
  // The folders above the target as they really are: a linked folder on the way may lead into the
  // source from anywhere.
  // A target that is already there, as a link to a folder below the source, would be merged into:
  // the walk starts from where it really leads.
  GCharPtr real(target_there && S_ISDIR(tb.st_mode) ? realpath(target_text.get(), nullptr) : nullptr);
  for (MorvekVfsPath *p = morvek_vfs_path_get_parent(target_path); p != nullptr && !real;
       p = morvek_vfs_path_get_parent(p)) {
    GCharPtr text(morvek_vfs_path_translate_dup_string(p, MORVEK_VFS_PATH_SCHEME_FILE, nullptr));
    if (text) real.reset(realpath(text.get(), nullptr));
  }
  for (std::string folder = real ? real.get() : ""; !folder.empty();) {
    if (stat(folder.c_str(), &tb) == 0 && same_inode(sb, tb)) return MORVEK_VFS_IO_OPS_INSIDE;
    if (folder == "/") break;
    const size_t slash = folder.rfind('/');
    folder.resize(slash == 0 ? 1 : slash);
  }
  return MORVEK_VFS_IO_OPS_APART;
}
