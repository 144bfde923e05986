#include "vfs/scandir.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "vfs/errors.h"

#include "vfs/io-trash.h"

namespace {

constexpr gsize kPathBufferSize = PATH_MAX + 1;

struct DirCloser {
  void operator()(DIR *dp) const { closedir(dp); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// A raw index line names one child: empty names, "." and "..", names holding "/" or NUL, and names
// no file system allows are not children of anything.
bool valid_child_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.size() <= NAME_MAX &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

GList *read_raw_index(MorvekVfsPath *path, const gchar *folder, bool *found) {
  std::string name(folder);
  while (!name.empty() && name.back() == '/') name.pop_back();
  name += "/" MORVEK_VFS_RAW_INDEX_NAME;
  FILE *stream = fopen(name.c_str(), "re");
  *found = stream != nullptr;
  if (!stream) return nullptr;
  GList *result = _morvek_vfs_raw_index_read(path, stream);
  fclose(stream);
  return result;
}

bool is_folder_entry(int dir_fd, const char *name, unsigned char d_type, gboolean follow) {
  // The entry type answers without a stat call except for links and file systems that do not say.
  if (d_type == DT_DIR) return true;
  if (d_type != DT_UNKNOWN && (d_type != DT_LNK || !follow)) return false;
  struct stat st;
  return fstatat(dir_fd, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

// The kernel's directory records, as getdents64 writes them.
struct LinuxDirent64 {
  guint64 d_ino;
  gint64 d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Large reads: a big folder is read in a few calls instead of one per 32 KiB.
constexpr gsize kDirBufferSize = 256 * 1024;

// A first read small enough that a small folder is read in one call and a large one starts
// flowing to whoever takes its batches at once.
constexpr gsize kFirstDirBufferSize = 32 * 1024;
// Later batches stay small too, so that the last one, typed after the reading ends, is short.
constexpr gsize kBatchDirBufferSize = 32 * 1024;

GList *read_folder(MorvekVfsPath *path, const gchar *folder, gboolean follow, GList **folders, GError **error,
                   MorvekVfsScanBatchFunc batch_func = nullptr, gpointer batch_data = nullptr) {
  FdCloser dir{open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) {
    _morvek_vfs_set_g_error_from_current_errno(error);
    return nullptr;
  }
  struct stat dst;
  if (fstat(dir.fd, &dst) < 0) {
    _morvek_vfs_set_g_error_from_current_errno(error);
    return nullptr;
  }
  if (!follow) {
    // Refuse a link, and a folder replaced between the open and now.
    struct stat lst;
    if (lstat(folder, &lst) < 0) {
      _morvek_vfs_set_g_error_from_current_errno(error);
      return nullptr;
    }
    if (lst.st_dev != dst.st_dev || lst.st_ino != dst.st_ino) {
      _morvek_vfs_set_g_error_from_errno(error, ENOTDIR);
      return nullptr;
    }
  }
  // A folder that can be read but not entered is of no use to anyone asking for its entries.
  if ((dst.st_mode & 0111) != 0111 && access(folder, X_OK) != 0) {
    _morvek_vfs_set_g_error_from_errno(error, EACCES);
    return nullptr;
  }

  if (batch_func != nullptr) {
    // The records go to the taker as the kernel wrote them; turning them into entries is the
    // taker's work, beside the reading.
    for (bool first = true;; first = false) {
      const gsize size = first ? kFirstDirBufferSize : kBatchDirBufferSize;
      auto *records = static_cast<gchar *>(g_malloc(size));
      const long got = syscall(SYS_getdents64, dir.fd, records, size);
      if (got <= 0) {
        g_free(records);
        if (got == 0) return nullptr;
        _morvek_vfs_set_g_error_from_current_errno(error);
        return nullptr;
      }
      batch_func(records, gsize(got), batch_data);
    }
  }

  GList *result = nullptr;
  GList *found_folders = nullptr;
  std::unique_ptr<char[]> buffer(new char[kDirBufferSize]);
  for (;;) {
    const long got = syscall(SYS_getdents64, dir.fd, buffer.get(), kDirBufferSize);
    if (got < 0) {
      // A listing cut short by an I/O error must not pass for the whole folder.
      _morvek_vfs_set_g_error_from_current_errno(error);
      g_list_free(found_folders);
      morvek_vfs_path_list_free(result);
      return nullptr;
    }
    if (got == 0) break;
    for (long offset = 0; offset < got;) {
      const auto *entry = reinterpret_cast<const LinuxDirent64 *>(buffer.get() + offset);
      offset += entry->d_reclen;
      const char *name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      // readdir's DT_* values are the file-type numbers of MorvekVfsFileType; 0 means unknown.
      result = g_list_prepend(
          result, _morvek_vfs_path_new_entry(path, name, strlen(name), static_cast<MorvekVfsFileType>(entry->d_type)));
      if (folders && is_folder_entry(dir.fd, name, entry->d_type, follow))
        found_folders = g_list_prepend(found_folders, result->data);
    }
  }
  if (folders) *folders = g_list_concat(found_folders, *folders);
  return result;
}

// One folder of either scheme. buffer holds kPathBufferSize bytes and is shared down the descent.
GList *scan_one(MorvekVfsPath *path, gchar *buffer, gboolean follow, GList **folders, GError **error) {
  if (morvek_vfs_path_get_scheme(path) == MORVEK_VFS_PATH_SCHEME_FILE) {
    if (morvek_vfs_path_to_string(path, buffer, kPathBufferSize, error) < 0) return nullptr;
    return _morvek_vfs_os_scandir_real(path, buffer, follow, folders, error);
  }
  if (morvek_vfs_path_is_root(path)) return _morvek_vfs_io_trash_scandir(path, follow, folders, error);
  // A folder inside the trash is the local folder behind it, read in full like any other.
  gchar *local = morvek_vfs_path_translate_dup_string(path, MORVEK_VFS_PATH_SCHEME_FILE, error);
  if (!local) return nullptr;
  GList *result = _morvek_vfs_os_scandir_real(path, local, follow, folders, error);
  g_free(local);
  return result;
}

bool skippable_below_top(const GError *error) {
  return error->domain == G_FILE_ERROR && (error->code == G_FILE_ERROR_ACCES || error->code == G_FILE_ERROR_NOENT ||
                                           error->code == G_FILE_ERROR_NOTDIR || error->code == G_FILE_ERROR_PERM);
}

// Returns the subtree of path, deepest entries first; *tail receives its last element so that the
// caller links subtrees without walking them again.
GList *scan_tree(MorvekVfsPath *path, gchar *buffer, const volatile gboolean *cancelled, gboolean follow,
                 bool recursive, GList **tail, GError **error) {
  GList *folders = nullptr;
  GError *err = nullptr;
  GList *result = scan_one(path, buffer, follow, recursive ? &folders : nullptr, &err);
  if (err) {
    g_propagate_error(error, err);
    return nullptr;
  }
  *tail = g_list_last(result);
  for (GList *lp = folders; lp; lp = lp->next) {
    if (cancelled && g_atomic_int_get(cancelled)) {
      _morvek_vfs_set_g_error_from_errno(error, EINTR);
      g_list_free(folders);
      morvek_vfs_path_list_free(result);
      return nullptr;
    }
    GList *sub_tail = nullptr;
    GList *sub = scan_tree(static_cast<MorvekVfsPath *>(lp->data), buffer, cancelled, follow, true, &sub_tail, &err);
    if (err) {
      if (skippable_below_top(err)) {
        g_clear_error(&err);
        continue;
      }
      g_propagate_error(error, err);
      g_list_free(folders);
      morvek_vfs_path_list_free(result);
      return nullptr;
    }
    if (!sub) continue;
    sub_tail->next = result;
    if (result)
      result->prev = sub_tail;
    else
      *tail = sub_tail;
    result = sub;
  }
  g_list_free(folders);
  return result;
}

}  // namespace

GList *_morvek_vfs_raw_index_read(MorvekVfsPath *parent, FILE *stream) {
  GList *result = nullptr;
  char *line = nullptr;
  size_t capacity = 0;
  ssize_t n;
  while ((n = getline(&line, &capacity, stream)) >= 0) {
    std::string_view name(line, static_cast<size_t>(n));
    if (!name.empty() && name.back() == '\n') name.remove_suffix(1);
    auto type = MORVEK_VFS_FILE_TYPE_REGULAR;
    if (!name.empty() && name.back() == '/') {
      name.remove_suffix(1);
      type = MORVEK_VFS_FILE_TYPE_DIRECTORY;
    }
    if (!valid_child_name(name)) continue;
    line[name.size()] = '\0';
    MorvekVfsPath *child = morvek_vfs_path_relative(parent, line);
    morvek_vfs_path_set_type_hint(child, type);
    result = g_list_prepend(result, child);
  }
  free(line);
  return result;
}

GList *_morvek_vfs_os_scandir(MorvekVfsPath *path, const gchar *folder, gboolean follow, GList **folders,
                              GError **error) {
  if (!folders) {
    bool found;
    GList *result = read_raw_index(path, folder, &found);
    if (found) return result;
  }
  return read_folder(path, folder, follow, folders, error);
}

GList *_morvek_vfs_scan_records(MorvekVfsPath *parent, const gchar *records, gsize length, GList *list) {
  for (gsize offset = 0; offset < length;) {
    const auto *entry = reinterpret_cast<const LinuxDirent64 *>(records + offset);
    offset += entry->d_reclen;
    const char *name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    // readdir's DT_* values are the file-type numbers of MorvekVfsFileType; 0 means unknown.
    list = g_list_prepend(
        list, _morvek_vfs_path_new_entry(parent, name, strlen(name), static_cast<MorvekVfsFileType>(entry->d_type)));
  }
  return list;
}

GList *_morvek_vfs_os_scandir_batched(MorvekVfsPath *path, const gchar *folder, gboolean follow,
                                      MorvekVfsScanBatchFunc batch_func, gpointer batch_data, GError **error) {
  bool found;
  GList *result = read_raw_index(path, folder, &found);
  if (found) return result;
  return read_folder(path, folder, follow, nullptr, error, batch_func, batch_data);
}

GList *_morvek_vfs_os_scandir_real(MorvekVfsPath *path, const gchar *folder, gboolean follow, GList **folders,
                                   GError **error) {
  return read_folder(path, folder, follow, folders, error);
}

gboolean _morvek_vfs_os_is_dir_empty(const gchar *folder) {
  DirPtr dp(opendir(folder));
  if (!dp) return TRUE;
  // "." and ".." are not promised to come first.
  while (const dirent *entry = readdir(dp.get()))
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) return FALSE;
  return TRUE;
}

GList *_morvek_vfs_io_scandir(MorvekVfsPath *path, const volatile gboolean *cancelled, MorvekVfsIOScandirFlags flags,
                              GError **error) {
  gchar buffer[kPathBufferSize];
  GList *tail = nullptr;
  return scan_tree(path, buffer, cancelled, (flags & MORVEK_VFS_IO_SCANDIR_FOLLOW_LINKS) != 0,
                   (flags & MORVEK_VFS_IO_SCANDIR_RECURSIVE) != 0, &tail, error);
}
