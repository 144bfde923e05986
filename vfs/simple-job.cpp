#include "vfs/simple-job.h"

#include <glib/gi18n-lib.h>
#include <gobject/gvaluecollector.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <set>
#include <utility>

#include "util/check.h"
#include "util/ref-ptr.h"
#include "vfs/errors.h"
#include "vfs/io-local.h"
#include "vfs/io-trash.h"
#include "vfs/io.h"
#include "vfs/monitor.h"
#include "vfs/type-helpers.h"
#include "vfs/scandir.h"

using morvek::GCharPtr;

struct _MorvekVfsSimpleJobClass {
  MorvekVfsInteractiveJobClass __parent__;
};

struct _MorvekVfsSimpleJob {
  MorvekVfsInteractiveJob __parent__;
  MorvekVfsSimpleJobFunc func;
  GValue *param_values;
  guint n_param_values;
};

G_DEFINE_TYPE(MorvekVfsSimpleJob, morvek_vfs_simple_job, MORVEK_VFS_TYPE_INTERACTIVE_JOB)

static void morvek_vfs_simple_job_execute(MorvekVfsJob *job) {
  MorvekVfsSimpleJob *simple_job = MORVEK_VFS_SIMPLE_JOB(job);
  GError *error = nullptr;
  if (!simple_job->func(job, simple_job->param_values, simple_job->n_param_values, &error) && error != nullptr) {
    // An interrupted operation is one the user cancelled; that needs no message.
    if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_INTR)) _morvek_vfs_job_error(job, error);
    g_error_free(error);
  }
}

static void morvek_vfs_simple_job_finalize(GObject *object) {
  MorvekVfsSimpleJob *simple_job = MORVEK_VFS_SIMPLE_JOB(object);
  if (simple_job->param_values != nullptr)
    _morvek_vfs_g_value_array_free(simple_job->param_values, simple_job->n_param_values);
  G_OBJECT_CLASS(morvek_vfs_simple_job_parent_class)->finalize(object);
}

static void morvek_vfs_simple_job_class_init(MorvekVfsSimpleJobClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = morvek_vfs_simple_job_finalize;
  MORVEK_VFS_JOB_CLASS(klass)->execute = morvek_vfs_simple_job_execute;
}

static void morvek_vfs_simple_job_init(MorvekVfsSimpleJob *) {}

MorvekVfsJob *morvek_vfs_simple_job_launch(MorvekVfsSimpleJobFunc func, guint n_param_values, ...) {
  MK_RETURN_VAL_IF_FAIL(func != nullptr, nullptr);
  auto *simple_job = static_cast<MorvekVfsSimpleJob *>(g_object_new(MORVEK_VFS_TYPE_SIMPLE_JOB, nullptr));
  simple_job->func = func;
  simple_job->n_param_values = n_param_values;
  simple_job->param_values = g_new0(GValue, n_param_values);

  va_list var_args;
  va_start(var_args, n_param_values);
  for (guint n = 0; n < n_param_values; ++n) {
    const GType type = va_arg(var_args, GType);
    gchar *error = nullptr;
    G_VALUE_COLLECT_INIT(&simple_job->param_values[n], type, var_args, 0, &error);
    if (G_UNLIKELY(error != nullptr)) g_error("morvek-vfs-simple-job.c:190: %s", error);
  }
  va_end(var_args);

  return morvek_vfs_job_launch(MORVEK_VFS_JOB(simple_job));
}

namespace {

MorvekVfsPath *path_at(GList *node) { return static_cast<MorvekVfsPath *>(node->data); }

GCharPtr display_name(MorvekVfsPath *path) { return GCharPtr(morvek_vfs_path_dup_display_name(path)); }

void feed(MorvekVfsMonitorEvent event, MorvekVfsPath *path) {
  MorvekVfsMonitor *monitor = morvek_vfs_monitor_get_default();
  morvek_vfs_monitor_feed(monitor, event, path);
  g_object_unref(monitor);
}

// The same entry (or a hard link of it) reached through two names, or a symbolic link source
// that leads to the target: replacing the target would leave a link to nothing or to itself.
bool same_file(MorvekVfsPath *source, MorvekVfsPath *target) {
  const MorvekVfsIOOpsRelation relation = _morvek_vfs_io_ops_relation(source, target);
  return relation == MORVEK_VFS_IO_OPS_SAME || relation == MORVEK_VFS_IO_OPS_LINKED_TO_TARGET;
}

// The list to walk for a mode or owner change, and the given paths, which alone may be followed
// when they are symbolic links.
struct ChangeList {
  GList *paths = nullptr;
  GHashTable *tops = nullptr;
  ~ChangeList() {
    morvek_vfs_path_list_free(paths);
    if (tops != nullptr) g_hash_table_destroy(tops);
  }
  bool is_top(MorvekVfsPath *path) const { return tops == nullptr || g_hash_table_contains(tops, path); }
};

bool make_change_list(MorvekVfsJob *job, GList *given, gboolean recursive, ChangeList *list, GError **error) {
  if (!recursive) {
    list->paths = morvek_vfs_path_list_copy(given);
    return true;
  }
  GError *err = nullptr;
  list->paths = _morvek_vfs_io_jobs_pathlist(job, given, &err);
  if (err != nullptr) {
    g_propagate_error(error, err);
    return false;
  }
  list->tops = g_hash_table_new(morvek_vfs_path_hash, morvek_vfs_path_equal);
  for (GList *lp = given; lp != nullptr; lp = lp->next) g_hash_table_add(list->tops, lp->data);
  return true;
}

}  // namespace

namespace {

// Where a folder lies: its device and the mount it is reached through (0 where the system does
// not tell), so that a bind mount of the same device counts as another place too.
struct Mount {
  dev_t dev = 0;
  guint64 id = 0;
  // The mount id where the system tells it: a subvolume below a folder has a device of its own
  // and is still reached through the folder's mount.
  bool operator==(const Mount &other) const { return id != 0 && other.id != 0 ? id == other.id : dev == other.dev; }
};

// The mount of the folder behind local, which is not followed when it is a link; false when it is
// no folder (any more).
bool mount_of_folder(const gchar *local, Mount *mount) {
  struct statx sx {};
  if (statx(AT_FDCWD, local, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MNT_ID, &sx) != 0 || !S_ISDIR(sx.stx_mode))
    return false;
  mount->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  mount->id = (sx.stx_mask & STATX_MNT_ID) != 0 ? sx.stx_mnt_id : 0;
  return true;
}

GCharPtr local_name(MorvekVfsPath *path) {
  return GCharPtr(morvek_vfs_path_translate_dup_string(path, MORVEK_VFS_PATH_SCHEME_FILE, nullptr));
}

// Whether the folder behind path lies on the same mount as the folder holding it, reading the
// former's mount into *mount. within is that folder's mount, or NULL where the holding folder is not
// one on disk (the trash root) or is not known yet (a given path); then the holding folder is asked.
bool folder_on_same_mount(MorvekVfsPath *path, const Mount *within, Mount *mount) {
  GCharPtr local(local_name(path));
  if (local == nullptr || !mount_of_folder(local.get(), mount)) return false;
  if (within != nullptr) return *mount == *within;
  GCharPtr parent(g_path_get_dirname(local.get()));
  Mount outer;
  // The root folder has no holder; it lies where it lies.
  if (strcmp(parent.get(), local.get()) == 0) return true;
  return mount_of_folder(parent.get(), &outer) && *mount == outer;
}

bool skippable_below_top(const GError *error) {
  return error->domain == G_FILE_ERROR && (error->code == G_FILE_ERROR_ACCES || error->code == G_FILE_ERROR_NOENT ||
                                           error->code == G_FILE_ERROR_NOTDIR || error->code == G_FILE_ERROR_PERM);
}

// path's subtree, contents before their folders, without entering a folder that lies on another
// mount than the folder holding it: such a folder is listed for itself alone. mount is path's own
// mount, or NULL for the trash root.
GList *scan_on_own_mounts(MorvekVfsJob *job, MorvekVfsPath *path, const Mount *mount, bool top, GError **error) {
  GError *err = nullptr;
  GList *entries = _morvek_vfs_io_scandir(path, &job->cancelled, MorvekVfsIOScandirFlags(0), &err);
  if (err != nullptr) {
    if (!top && skippable_below_top(err)) {
      g_error_free(err);
      return nullptr;
    }
    g_propagate_error(error, err);
    return nullptr;
  }
  GList *result = entries;
  for (GList *lp = entries; lp != nullptr; lp = lp->next) {
    const MorvekVfsFileType hint = morvek_vfs_path_get_type_hint(path_at(lp));
    if (hint != MORVEK_VFS_FILE_TYPE_DIRECTORY && hint != MORVEK_VFS_FILE_TYPE_UNKNOWN) continue;
    if (morvek_vfs_job_cancelled(job)) {
      morvek_vfs_path_list_free(result);
      _morvek_vfs_set_g_error_from_errno(error, EINTR);
      return nullptr;
    }
    Mount inner;
    if (!folder_on_same_mount(path_at(lp), mount, &inner)) continue;
    GList *subtree = scan_on_own_mounts(job, path_at(lp), &inner, false, &err);
    if (err != nullptr) {
      morvek_vfs_path_list_free(result);
      g_propagate_error(error, err);
      return nullptr;
    }
    result = g_list_concat(subtree, result);
  }
  return result;
}

// Every given path with its subtree, contents before their folders. A walk that stays on the
// given paths' own mounts leaves out what lies below a mount point, which then stands for itself.
GList *collect_trees(MorvekVfsJob *job, GList *path_list, bool stay_on_mounts, GError **error) {
  _morvek_vfs_job_info_message(job, _("Preparing..."));
  GList *result = nullptr;
  for (GList *lp = path_list; lp != nullptr; lp = lp->next) {
    if (morvek_vfs_job_cancelled(job)) break;
    GError *err = nullptr;
    MorvekVfsPath *path = path_at(lp);
    GList *subtree = nullptr;
    if (!stay_on_mounts) {
      subtree = _morvek_vfs_io_scandir(path, &job->cancelled, MORVEK_VFS_IO_SCANDIR_RECURSIVE, &err);
    } else if (morvek_vfs_path_get_scheme(path) == MORVEK_VFS_PATH_SCHEME_TRASH && morvek_vfs_path_is_root(path)) {
      subtree = scan_on_own_mounts(job, path, nullptr, true, &err);
    } else {
      // Gone, no folder (a link to one included) or a mount point: the path stands for itself.
      Mount mount;
      if (folder_on_same_mount(path, nullptr, &mount)) subtree = scan_on_own_mounts(job, path, &mount, true, &err);
    }
    if (err != nullptr) {
      // Gone, or no folder: the path stands for itself alone.
      if (!g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_NOENT) &&
          !g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_NOTDIR)) {
        morvek_vfs_path_list_free(result);
        // The scan's own text names no file; in a job over several trees the user must learn which.
        if (g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_INTR)) {
          g_propagate_error(error, err);
          return nullptr;
        }
        g_set_error(error, err->domain, err->code, _("Failed to read folder \"%s\": %s"),
                    display_name(path).get(), err->message);
        g_error_free(err);
        return nullptr;
      }
      g_error_free(err);
    }
    result = g_list_concat(subtree, morvek_vfs_path_list_prepend(result, path));
  }
  return result;
}

}  // namespace

GList *_morvek_vfs_io_jobs_pathlist(MorvekVfsJob *job, GList *path_list, GError **error) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_JOB(job), nullptr);
  return collect_trees(job, path_list, false, error);
}

namespace {

// The file a caller showed the user at a path, as the path led to it then (links followed).
struct Seen {
  guint64 dev = 0;
  guint64 ino = 0;
  bool is(const struct stat &sb) const { return guint64(sb.st_dev) == dev && guint64(sb.st_ino) == ino; }
};

// The trailing device and inode a caller may add to a mode or group change.
bool seen_of(const GValue *param_values, guint n_param_values, guint n_plain, Seen *seen) {
  if (n_param_values != n_plain + 2) return false;
  seen->dev = g_value_get_uint64(&param_values[n_plain]);
  seen->ino = g_value_get_uint64(&param_values[n_plain + 1]);
  return true;
}

guint depth_of(MorvekVfsPath *path) {
  guint depth = 0;
  for (MorvekVfsPath *p = morvek_vfs_path_get_parent(path); p != nullptr; p = morvek_vfs_path_get_parent(p)) ++depth;
  return depth;
}

}  // namespace

// The walk that mode, owner and group changes share: every path of the list in order, each
// changed by `change` (which gets a folder descriptor and a name as the *at system calls take them,
// the entry's stat and whether it is a top of the tree, and answers 0, -1 with errno set, or 1 for
// "leave it alone"), with the skip-or-retry question on failure. A top is reached by its name and
// followed when it is a link; everything below a top is reached through descriptors of its folders
// opened from the top down without following links, so that a folder swapped for a link once the
// tree was collected never leads the change outside the tree.
// With seen (one given path), the change is made only inside the file the caller showed: the top
// is opened once and changed through that descriptor while it is that file, and every folder below
// it must lie inside it. Another file in its place ends the job with an error.
template <typename Change>
gboolean run_change_list(MorvekVfsJob *job, GList *given, gboolean recursive, const gchar *failure_format,
                         const Seen *seen, Change change, GError **error) {
  MK_RETURN_VAL_IF_FAIL(seen == nullptr || (given != nullptr && given->next == nullptr), FALSE);
  auto fail_replaced = [&](MorvekVfsPath *top) {
    GCharPtr what(g_strdup_printf(failure_format, display_name(top).get()));
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "%s: %s", what.get(),
                _("Another file has taken its place since it was shown"));
    return FALSE;
  };
  if (seen != nullptr && recursive) {
    // Nothing below a file that is not the one shown is even collected.
    GCharPtr text(morvek_vfs_path_dup_string(path_at(given)));
    struct stat sb {};
    if (stat(text.get(), &sb) == 0 && !seen->is(sb)) return fail_replaced(path_at(given));
  }
  ChangeList list;
  if (!make_change_list(job, given, recursive, &list, error)) return FALSE;
  struct Entry {
    Change *change;
    const Seen *seen;
    // How many folders lie between the entry's own folder and the top; the folders already found
    // to lie inside the shown top.
    guint levels = 0;
    std::set<std::pair<dev_t, ino_t>> inside;
    bool replaced = false;
    // Whether the folder open as dirfd lies levels folders below the shown top.
    bool below_seen(int dirfd) {
      struct stat sb {};
      if (fstat(dirfd, &sb) != 0) return false;
      if (levels == 0) return seen->is(sb);
      const std::pair<dev_t, ino_t> key(sb.st_dev, sb.st_ino);
      if (inside.count(key) != 0) return true;
      int fd = dup(dirfd);
      for (guint n = 0; fd >= 0 && n < levels; ++n) {
        const int up = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = up;
      }
      const bool ok = fd >= 0 && fstat(fd, &sb) == 0 && seen->is(sb);
      if (fd >= 0) close(fd);
      if (ok) inside.insert(key);
      return ok;
    }
    int at(int dirfd, const char *name, bool follow) {
      if (seen != nullptr && !follow && !below_seen(dirfd)) {
        replaced = true;
        errno = ESTALE;
        return -1;
      }
      struct stat sb {};
      int result = fstatat(dirfd, name, &sb, follow ? 0 : AT_SYMLINK_NOFOLLOW);
      return result == 0 ? (*change)(dirfd, name, sb, follow) : result;
    }
    // The shown top, opened once and changed through its descriptor while it is that file.
    int seen_top(const char *text) {
      const int fd = open(text, O_PATH | O_CLOEXEC);
      if (fd < 0) return -1;
      struct stat sb {};
      int result = fstat(fd, &sb);
      if (result == 0 && !seen->is(sb)) {
        replaced = true;
        errno = ESTALE;
        result = -1;
      } else if (result == 0) {
        gchar name[48];
        g_snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
        result = (*change)(AT_FDCWD, name, sb, true);
        // The descriptor is open, so a missing name means a system without /proc: not a file that
        // went away, which would pass in silence.
        if (result < 0 && errno == ENOENT) errno = ENOSYS;
      }
      const int serrno = errno;
      close(fd);
      errno = serrno;
      return result;
    }
  } entry{&change, seen, 0, {}, false};
  MorvekVfsIOOpsRemover *folders = _morvek_vfs_io_ops_remover_new();
  const guint top_depth = seen != nullptr ? depth_of(path_at(given)) : 0;
  gboolean ok = TRUE;
  _morvek_vfs_job_set_total_paths(job, list.paths);
  for (GList *lp = list.paths; lp != nullptr; lp = lp->next) {
    if (morvek_vfs_job_cancelled(job)) break;
    _morvek_vfs_job_process_path(job, lp);
    MorvekVfsPath *path = path_at(lp);
    GCharPtr text(morvek_vfs_path_dup_string(path));
    MorvekVfsPath *top = nullptr;
    if (!list.is_top(path))
      for (top = morvek_vfs_path_get_parent(path); top != nullptr && !list.is_top(top);)
        top = morvek_vfs_path_get_parent(top);
    if (seen != nullptr && top != nullptr) entry.levels = depth_of(path) - top_depth - 1;
    for (;;) {
      int result;
      if (top == nullptr) {
        result = seen != nullptr ? entry.seen_top(text.get()) : entry.at(AT_FDCWD, text.get(), true);
      } else {
        result = _morvek_vfs_io_ops_at_in_tree(
            folders, top, path,
            [](int dirfd, const char *name, gpointer data) { return static_cast<Entry *>(data)->at(dirfd, name, false); },
            &entry);
      }
      if (result > 0) break;
      if (result == 0) {
        feed(MORVEK_VFS_MONITOR_EVENT_CHANGED, path);
        break;
      }
      const int serrno = errno;
      if (entry.replaced) break;
      if (serrno == ENOENT) break;
      GCharPtr what(g_strdup_printf(failure_format, display_name(path).get()));
      if (_morvek_vfs_job_ask_skip(job, "%s: %s", what.get(), g_strerror(serrno)) != MORVEK_VFS_JOB_RESPONSE_RETRY)
        break;
    }
    if (entry.replaced) {
      ok = fail_replaced(path_at(given));
      break;
    }
  }
  _morvek_vfs_io_ops_remover_free(folders);
  _morvek_vfs_job_set_total_paths(job, nullptr);
  return ok;
}

gboolean _morvek_vfs_io_jobs_chmod(MorvekVfsJob *job, GValue *param_values, guint n_param_values, GError **error) {
  MK_RETURN_VAL_IF_FAIL(n_param_values == 6 || n_param_values == 8, FALSE);
  auto *given = static_cast<GList *>(g_value_get_boxed(&param_values[0]));
  const guint dir_mask = g_value_get_flags(&param_values[1]);
  const guint dir_mode = g_value_get_flags(&param_values[2]);
  const guint file_mask = g_value_get_flags(&param_values[3]);
  const guint file_mode = g_value_get_flags(&param_values[4]);
  const gboolean recursive = g_value_get_boolean(&param_values[5]);
  Seen seen;
  const bool checked = seen_of(param_values, n_param_values, 6, &seen);

  return run_change_list(
      job, given, recursive, _("Failed to change permissions of \"%s\""), checked ? &seen : nullptr,
      [&](int dirfd, const char *name, const struct stat &sb, bool follow) {
        // Below the top of a tree a symbolic link is left alone, so nothing outside the tree changes.
        if (!follow && S_ISLNK(sb.st_mode)) return 1;
        const guint mask = S_ISDIR(sb.st_mode) ? dir_mask : file_mask;
        const guint mode = S_ISDIR(sb.st_mode) ? dir_mode : file_mode;
        const mode_t new_mode = ((sb.st_mode & ~mask) | mode) & 07777;
        int result = fchmodat(dirfd, name, new_mode, follow ? 0 : AT_SYMLINK_NOFOLLOW);
        // Replaced by a link since the lstat: still left alone.
        if (result != 0 && !follow && (errno == EOPNOTSUPP || errno == ELOOP)) return 1;
        return result;
      },
      error);
}

gboolean _morvek_vfs_io_jobs_chown(MorvekVfsJob *job, GValue *param_values, guint n_param_values, GError **error) {
  MK_RETURN_VAL_IF_FAIL(n_param_values == 4 || n_param_values == 6, FALSE);
  auto *given = static_cast<GList *>(g_value_get_boxed(&param_values[0]));
  const gint uid = g_value_get_int(&param_values[1]);
  const gint gid = g_value_get_int(&param_values[2]);
  const gboolean recursive = g_value_get_boolean(&param_values[3]);
  Seen seen;
  const bool checked = seen_of(param_values, n_param_values, 4, &seen);

  return run_change_list(
      job, given, recursive,
      uid < 0 ? _("Failed to change file group of \"%s\"") : _("Failed to change file owner of \"%s\""),
      checked ? &seen : nullptr,
      [&](int dirfd, const char *name, const struct stat &sb, bool follow) {
        // Below the top of a tree a symbolic link changes itself, never what it points to.
        const uid_t new_uid = uid < 0 ? sb.st_uid : static_cast<uid_t>(uid);
        const gid_t new_gid = gid < 0 ? sb.st_gid : static_cast<gid_t>(gid);
        return fchownat(dirfd, name, new_uid, new_gid, follow ? 0 : AT_SYMLINK_NOFOLLOW);
      },
      error);
}

MorvekVfsJob *morvek_vfs_change_mode_of_seen(MorvekVfsPath *path, guint64 seen_device, guint64 seen_inode,
                                             MorvekVfsFileMode dir_mask, MorvekVfsFileMode dir_mode,
                                             MorvekVfsFileMode file_mask, MorvekVfsFileMode file_mode,
                                             gboolean recursive, GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, nullptr);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, nullptr);
  GList one = {path, nullptr, nullptr};
  if (!_morvek_vfs_check_only_local(&one, error)) return nullptr;
  return morvek_vfs_simple_job_launch(_morvek_vfs_io_jobs_chmod, 8, MORVEK_VFS_TYPE_PATH_LIST, &one,
                                      MORVEK_VFS_TYPE_FILE_MODE, dir_mask, MORVEK_VFS_TYPE_FILE_MODE, dir_mode,
                                      MORVEK_VFS_TYPE_FILE_MODE, file_mask, MORVEK_VFS_TYPE_FILE_MODE, file_mode,
                                      G_TYPE_BOOLEAN, recursive, G_TYPE_UINT64, seen_device, G_TYPE_UINT64, seen_inode);
}

MorvekVfsJob *morvek_vfs_change_group_of_seen(MorvekVfsPath *path, guint64 seen_device, guint64 seen_inode, gid_t gid,
                                              gboolean recursive, GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, nullptr);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, nullptr);
  GList one = {path, nullptr, nullptr};
  if (!_morvek_vfs_check_only_local(&one, error)) return nullptr;
  return morvek_vfs_simple_job_launch(_morvek_vfs_io_jobs_chown, 6, MORVEK_VFS_TYPE_PATH_LIST, &one, G_TYPE_INT, -1,
                                      G_TYPE_INT, gint(gid), G_TYPE_BOOLEAN, recursive, G_TYPE_UINT64, seen_device,
                                      G_TYPE_UINT64, seen_inode);
}

gboolean _morvek_vfs_io_jobs_create(MorvekVfsJob *job, GValue *param_values, guint n_param_values, GError **error) {
  MK_RETURN_VAL_IF_FAIL(n_param_values == 1, FALSE);
  auto *paths = static_cast<GList *>(g_value_get_boxed(&param_values[0]));
  _morvek_vfs_job_set_total_paths(job, paths);
  for (GList *lp = paths; lp != nullptr; lp = lp->next) {
    if (morvek_vfs_job_cancelled(job)) break;
    _morvek_vfs_job_process_path(job, lp);
    MorvekVfsPath *path = path_at(lp);
    GCharPtr text(morvek_vfs_path_dup_string(path));
    for (;;) {
      const int fd = open(text.get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        close(fd);
        feed(MORVEK_VFS_MONITOR_EVENT_CREATED, path);
        break;
      }
      const int serrno = errno;
      if (serrno == EEXIST) {
        if (_morvek_vfs_job_ask_overwrite(job, _("The file \"%s\" already exists"), display_name(path).get()) !=
            MORVEK_VFS_JOB_RESPONSE_YES)
          break;
        if (!_morvek_vfs_io_ops_remove(path, MORVEK_VFS_IO_OPS_IGNORE_ENOENT, error)) return FALSE;
        continue;
      }
      GCharPtr what(g_strdup_printf(_("Failed to create empty file \"%s\""), display_name(path).get()));
      if (_morvek_vfs_job_ask_skip(job, "%s: %s", what.get(), g_strerror(serrno)) != MORVEK_VFS_JOB_RESPONSE_RETRY)
        break;
    }
  }
  _morvek_vfs_job_new_files(job, paths);
  return TRUE;
}

gboolean _morvek_vfs_io_jobs_link(MorvekVfsJob *job, GValue *param_values, guint n_param_values, GError **error) {
  MK_RETURN_VAL_IF_FAIL(n_param_values == 2, FALSE);
  auto *sources = static_cast<GList *>(g_value_get_boxed(&param_values[0]));
  auto *targets = static_cast<GList *>(g_value_get_boxed(&param_values[1]));
  MK_RETURN_VAL_IF_FAIL(g_list_length(sources) == g_list_length(targets), FALSE);
  // A link inside the folder it leads to makes a tree without end; refused before anything is made.
  for (GList *sp = sources, *tp = targets; sp != nullptr && tp != nullptr; sp = sp->next, tp = tp->next) {
    if (_morvek_vfs_io_ops_relation(path_at(sp), path_at(tp)) == MORVEK_VFS_IO_OPS_INSIDE) {
      g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, _("The folder \"%s\" cannot be linked into itself"),
                  display_name(path_at(sp)).get());
      return FALSE;
    }
  }
  _morvek_vfs_job_set_total_paths(job, sources);
  for (GList *sp = sources, *tp = targets; sp != nullptr && tp != nullptr; sp = sp->next, tp = tp->next) {
    if (morvek_vfs_job_cancelled(job)) break;
    _morvek_vfs_job_process_path(job, sp);
    for (;;) {
      MorvekVfsPath *real = nullptr;
      GError *err = nullptr;
      if (_morvek_vfs_io_ops_link_file(path_at(sp), path_at(tp), &real, &err)) {
        // The argument array owns this list; the real name is what the views should select.
        morvek_vfs_path_unref(path_at(tp));
        tp->data = real;
        break;
      }
      if (!g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_EXIST)) {
        g_propagate_error(error, err);
        return FALSE;
      }
      if (same_file(path_at(sp), path_at(tp))) {
        // Replacing the target would remove the source itself, or what it leads to, and leave a
        // link to nothing or to itself: not even offered.
        g_error_free(err);
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, _("Cannot replace \"%s\" by a link to itself"),
                    display_name(path_at(tp)).get());
        return FALSE;
      }
      const MorvekVfsJobResponse response = _morvek_vfs_job_ask_overwrite(job, "%s", err->message);
      g_error_free(err);
      if (response != MORVEK_VFS_JOB_RESPONSE_YES) break;
      if (!_morvek_vfs_io_ops_remove(path_at(tp), MORVEK_VFS_IO_OPS_IGNORE_ENOENT, error)) return FALSE;
    }
  }
  _morvek_vfs_job_new_files(job, targets);
  return TRUE;
}

gboolean _morvek_vfs_io_jobs_listdir(MorvekVfsJob *job, GValue *param_values, guint n_param_values, GError **error) {
  MK_RETURN_VAL_IF_FAIL(n_param_values == 1, FALSE);
  auto *path = static_cast<MorvekVfsPath *>(g_value_get_boxed(&param_values[0]));
  GError *err = nullptr;
  GList *infos = morvek_vfs_path_get_scheme(path) == MORVEK_VFS_PATH_SCHEME_TRASH
                     ? _morvek_vfs_io_trash_listdir(path, &err)
                     : _morvek_vfs_io_local_listdir(path, &err, FALSE);
  if (err != nullptr) {
    morvek_vfs_info_list_free(infos);
    g_propagate_error(error, err);
    return FALSE;
  }
  if (infos != nullptr && !_morvek_vfs_job_infos_ready(job, infos)) morvek_vfs_info_list_free(infos);
  return TRUE;
}

gboolean _morvek_vfs_io_jobs_mkdir(MorvekVfsJob *job, GValue *param_values, guint n_param_values, GError **error) {
  MK_RETURN_VAL_IF_FAIL(n_param_values == 1, FALSE);
  auto *paths = static_cast<GList *>(g_value_get_boxed(&param_values[0]));
  _morvek_vfs_job_set_total_paths(job, paths);
  for (GList *lp = paths; lp != nullptr; lp = lp->next) {
    if (morvek_vfs_job_cancelled(job)) break;
    _morvek_vfs_job_process_path(job, lp);
    if (!_morvek_vfs_io_ops_mkdir(path_at(lp), 0777, MORVEK_VFS_IO_OPS_NONE, error)) return FALSE;
  }
  _morvek_vfs_job_new_files(job, paths);
  return TRUE;
}

gboolean _morvek_vfs_io_jobs_unlink(MorvekVfsJob *job, GValue *param_values, guint n_param_values, GError **error) {
  MK_RETURN_VAL_IF_FAIL(n_param_values == 1, FALSE);
  auto *given = static_cast<GList *>(g_value_get_boxed(&param_values[0]));
  GError *err = nullptr;
  // A mount point inside a tree cannot be removed, and what is mounted there is no part of the
  // tree: the walk does not enter it, so its removal fails as the kernel makes it fail.
  GList *paths = collect_trees(job, given, true, &err);
  if (err != nullptr) {
    g_propagate_error(error, err);
    return FALSE;
  }
  // The trees are removed as they were scanned: each entry relative to its folders, reached from
  // the given path without following links, so that nothing outside a tree is ever touched.
  GHashTable *tops = g_hash_table_new(morvek_vfs_path_hash, morvek_vfs_path_equal);
  bool empties_trash = false;
  for (GList *lp = given; lp != nullptr; lp = lp->next) {
    g_hash_table_add(tops, lp->data);
    empties_trash = empties_trash || (morvek_vfs_path_get_scheme(path_at(lp)) == MORVEK_VFS_PATH_SCHEME_TRASH &&
                                      morvek_vfs_path_is_root(path_at(lp)));
  }
  MorvekVfsIOOpsRemover *remover = _morvek_vfs_io_ops_remover_new();
  _morvek_vfs_job_set_total_paths(job, paths);
  for (GList *lp = paths; lp != nullptr; lp = lp->next) {
    if (morvek_vfs_job_cancelled(job)) break;
    _morvek_vfs_job_process_path(job, lp);
    if (morvek_vfs_path_is_root(path_at(lp))) continue;
    MorvekVfsPath *top = path_at(lp);
    while (top != nullptr && !g_hash_table_contains(tops, top)) top = morvek_vfs_path_get_parent(top);
    if (top == nullptr) top = path_at(lp);
    while (!_morvek_vfs_io_ops_remove_in_tree(remover, top, path_at(lp), nullptr, MORVEK_VFS_IO_OPS_IGNORE_ENOENT, &err)) {
      const MorvekVfsJobResponse response = _morvek_vfs_job_ask_skip(job, "%s", err->message);
      g_clear_error(&err);
      if (response != MORVEK_VFS_JOB_RESPONSE_RETRY) break;
    }
  }
  _morvek_vfs_io_ops_remover_free(remover);
  g_hash_table_destroy(tops);
  // Records whose entry is gone (left by a program that died half-way) would otherwise stay for
  // ever.
  if (empties_trash && !morvek_vfs_job_cancelled(job)) _morvek_vfs_io_trash_remove_orphan_records();
  _morvek_vfs_job_set_total_paths(job, nullptr);
  morvek_vfs_path_list_free(paths);
  return TRUE;
}
