#include "vfs/scandir.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

bool is_dot_or_dot_dot(const char *name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// What a scan makes of each entry: the path itself, or what the caller's function makes of it
// while the new path is still at hand.
struct EntryMaker {
  MorvekVfsScanEntryFunc func = nullptr;
  GDestroyNotify free_func = nullptr;
  gpointer data = nullptr;

  // Prepends the entry named by a record ("." and ".." left out) to list.
  GList *add(GList *list, MorvekVfsPath *parent, const LinuxDirent64 *record) const {
    const char *name = record->d_name;
    if (is_dot_or_dot_dot(name)) return list;
    // readdir's DT_* values are the file-type numbers of MorvekVfsFileType; 0 means unknown.
    MorvekVfsPath *entry =
        _morvek_vfs_path_new_entry(parent, name, strlen(name), static_cast<MorvekVfsFileType>(record->d_type));
    if (func == nullptr) return g_list_prepend(list, entry);
    gpointer item = func(entry, data);
    return item != nullptr ? g_list_prepend(list, item) : list;
  }
  void free_list(GList *list) const {
    if (func == nullptr)
      morvek_vfs_path_list_free(list);
    else
      g_list_free_full(list, free_func);
  }
};

// A large folder is read in parts side by side where the file system allows it: the kernel's
// work per entry is most of a listing's cost, and ext4 hands out the entries of a hash-indexed
// folder in the order of a position made of the name's hash (below 2^63), going on after a seek
// to any position from the first entry at or after it. Each part reads the records of its own
// range of positions through a descriptor of its own; the calling thread then makes the paths of
// all parts, in the order one reading from the start would have met them.
constexpr long kExt4Magic = 0xEF53;
constexpr guint64 kPositions = guint64(1) << 63;
// Folder bytes (about 1,500 entries) per part; smaller folders are read in one go.
constexpr off_t kFolderBytesPerPart = 64 * 1024;
constexpr int kMostParts = 4;
// Each read is small, so that a part reads little beyond its range.
constexpr gsize kPartRead = 32 * 1024;

int parts_for(int fd, const struct stat &st) {
  if (sizeof(long) < 8 || st.st_size < 2 * kFolderBytesPerPart) return 1;
  struct statfs sfs;
  if (fstatfs(fd, &sfs) != 0 || sfs.f_type != kExt4Magic) return 1;
  // The request takes an int, whatever its declaration says.
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 || (flags & FS_INDEX_FL) == 0) return 1;
  const off_t by_size = st.st_size / kFolderBytesPerPart;
  return int(std::clamp<off_t>(std::min<off_t>(by_size, g_get_num_processors()), 1, kMostParts));
}

// Records as the kernel wrote them, in memory mapped for them alone: a part's reader allocates
// nothing from the heap that the calling thread works in.
struct Region {
  gchar *data = nullptr;
  gsize size = 0;
  std::atomic<gsize> used{0};  // published by the reader
};
constexpr int kMostRegions = 16;
// How long a part's thread may take to start before the calling thread reads the part itself (us).
constexpr gint64 kThreadStartWait = 300;

// What the readers and the calling thread share: the readers publish records as they read them,
// and the calling thread makes the entries of each part while the parts are still being read.
struct Shared {
  GMutex lock;
  GCond published;
  Shared() {
    g_mutex_init(&lock);
    g_cond_init(&published);
  }
  ~Shared() {
    g_cond_clear(&published);
    g_mutex_clear(&lock);
  }
  void announce() {
    g_mutex_lock(&lock);
    g_cond_broadcast(&published);
    g_mutex_unlock(&lock);
  }
  template <typename Pred>
  void wait_for(Pred pred) {
    if (pred()) return;
    g_mutex_lock(&lock);
    while (!pred()) g_cond_wait(&published, &lock);
    g_mutex_unlock(&lock);
  }
  // As wait_for, but for at most timeout microseconds.
  template <typename Pred>
  void wait_for(Pred pred, gint64 timeout) {
    if (pred()) return;
    const gint64 deadline = g_get_monotonic_time() + timeout;
    g_mutex_lock(&lock);
    while (!pred() && g_cond_wait_until(&published, &lock, deadline)) {
    }
    g_mutex_unlock(&lock);
  }
};

struct Part {
  Shared *shared = nullptr;
  int fd = -1;
  // The range of positions [start, end); end 0 for the last part.
  guint64 start = 0;
  guint64 end = 0;
  gsize region_size = 0;
  std::array<Region, kMostRegions> regions;
  std::atomic<int> region_count{0};
  // After a seek nobody knows the first record's own position, only the next one's: whether it
  // lies before end is settled against the next part's first record. Written before first_known.
  bool read_any = false;
  guint64 first_ino = 0;
  guint64 first_next = 0;
  std::string first_name;
  std::atomic<bool> first_known{false};
  // Taken by whoever reads the part: its own thread, or the calling thread when it needs the part
  // before that thread got going.
  std::atomic<bool> claimed{false};
  // Written before done.
  int error = 0;
  bool unordered = false;  // positions went backwards: the file system is not what it seemed
  std::atomic<bool> done{false};

  void release() {
    for (int i = 0; i < region_count.load(); ++i) munmap(regions[size_t(i)].data, regions[size_t(i)].size);
  }
};

Region *room_for_a_read(Part &part) {
  const int count = part.region_count.load(std::memory_order_relaxed);
  if (count > 0) {
    Region &last = part.regions[size_t(count - 1)];
    if (last.size - last.used.load(std::memory_order_relaxed) >= kPartRead) return &last;
  }
  if (count == kMostRegions) return nullptr;
  void *data =
      mmap(nullptr, part.region_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (data == MAP_FAILED) return nullptr;
  Region &region = part.regions[size_t(count)];
  region.data = static_cast<gchar *>(data);
  region.size = part.region_size;
  part.region_count.store(count + 1, std::memory_order_release);
  return &region;
}

void read_records(Part &part) {
  if (lseek(part.fd, off_t(part.start), SEEK_SET) < 0) {
    part.unordered = true;
    return;
  }
  guint64 next = part.start;  // the position of the record at hand, once one was read
  for (;;) {
    Region *region = room_for_a_read(part);
    if (region == nullptr) {
      part.unordered = true;  // far more records than the folder's size allows: read it whole
      return;
    }
    const gsize used = region->used.load(std::memory_order_relaxed);
    gchar *records = region->data + used;
    const long got = syscall(SYS_getdents64, part.fd, records, kPartRead);
    if (got <= 0) {
      if (got < 0) part.error = errno;
      return;
    }
    long offset = 0;
    bool more = true;
    while (offset < got) {
      const auto *entry = reinterpret_cast<const LinuxDirent64 *>(records + offset);
      if (part.read_any && part.end != 0 && next >= part.end) {
        more = false;
        break;
      }
      const auto after = guint64(entry->d_off);
      if (after < next) {
        part.unordered = true;
        return;
      }
      next = after;
      if (!part.read_any) {
        part.read_any = true;
        part.first_ino = entry->d_ino;
        part.first_next = after;
        part.first_name = entry->d_name;
      }
      offset += entry->d_reclen;
    }
    part.first_known.store(true, std::memory_order_release);
    region->used.store(used + gsize(offset), std::memory_order_release);
    part.shared->announce();
    if (!more) return;
  }
}

bool claim(Part &part) {
  bool unclaimed = false;
  return part.claimed.compare_exchange_strong(unclaimed, true);
}

void read_part(Part &part) {
  read_records(part);
  part.first_known.store(true, std::memory_order_release);
  part.done.store(true, std::memory_order_release);
  part.shared->announce();
}

gpointer read_part_thread(gpointer data) {
  auto &part = *static_cast<Part *>(data);
  if (!claim(part)) return nullptr;
  part.shared->announce();
  read_part(part);
  return nullptr;
}

enum class PartsRead { kDone, kFailed, kUnsplit };

// Makes the entries of a part as its records come in; kUnsplit when the folder must be read as a
// whole after all.
PartsRead take_part(std::vector<Part> &parts, size_t k, MorvekVfsPath *path, const EntryMaker &maker, GList **list,
                    GError **error) {
  Part &part = parts[k];
  Shared &shared = *part.shared;
  shared.wait_for([&] { return part.first_known.load(std::memory_order_acquire); });
  // Whose is the part's first record: its own part's when the record after it still lies in the
  // range, else the next part's, whose first record it must then be.
  bool skip_first = false;
  if (part.read_any && k + 1 < parts.size() && part.first_next > part.end) {
    Part &after = parts[k + 1];
    if (claim(after)) read_part(after);
    shared.wait_for([&] { return after.first_known.load(std::memory_order_acquire); });
    if (!after.read_any || after.first_ino != part.first_ino || after.first_next != part.first_next ||
        after.first_name != part.first_name)
      return PartsRead::kUnsplit;  // the folder changed between the two reads
    skip_first = true;
  }
  bool first = true;
  for (int r = 0;; ++r) {
    gsize offset = 0;
    for (;;) {
      gsize used = 0;
      bool finished = false;
      shared.wait_for([&] {
        finished = part.done.load(std::memory_order_acquire);
        const int count = part.region_count.load(std::memory_order_acquire);
        used = r < count ? part.regions[size_t(r)].used.load(std::memory_order_acquire) : 0;
        // A later region means this one is full.
        return finished || used > offset || r + 1 < count;
      });
      const Region &region = part.regions[size_t(r)];
      for (; offset < used;) {
        const auto *entry = reinterpret_cast<const LinuxDirent64 *>(region.data + offset);
        offset += entry->d_reclen;
        if (!(first && skip_first)) *list = maker.add(*list, path, entry);
        first = false;
      }
      const int count = part.region_count.load(std::memory_order_acquire);
      if (offset == region.used.load(std::memory_order_acquire) && (r + 1 < count || finished)) break;
    }
    if (part.done.load(std::memory_order_acquire) && r + 1 >= part.region_count.load(std::memory_order_acquire)) break;
  }
  if (part.error != 0) {
    _morvek_vfs_set_g_error_from_errno(error, part.error);
    return PartsRead::kFailed;
  }
  return part.unordered ? PartsRead::kUnsplit : PartsRead::kDone;
}

// Reads the folder open as fd in n parts; kUnsplit when it must be read as a whole after all.
PartsRead read_in_parts(MorvekVfsPath *path, int fd, off_t folder_size, int n, const EntryMaker &maker, GList **result,
                        GError **error) {
  Shared shared;
  std::vector<Part> parts(static_cast<size_t>(n));
  // Records take at most about twice the room of their entries in the folder.
  const gsize page = gsize(sysconf(_SC_PAGESIZE));
  const gsize region_size = (gsize(folder_size) * 2 / gsize(n) + 2 * kPartRead + page - 1) / page * page;
  bool opened = true;
  for (size_t k = 0; k < parts.size(); ++k) {
    Part &part = parts[k];
    part.shared = &shared;
    part.start = kPositions / guint64(n) * k;
    part.end = k + 1 < parts.size() ? kPositions / guint64(n) * (k + 1) : 0;
    part.region_size = region_size;
    // "." names the very folder open as fd, whatever became of its path meanwhile.
    part.fd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (part.fd < 0) opened = false;
  }
  auto close_all = [&] {
    for (Part &part : parts)
      if (part.fd >= 0) close(part.fd);
  };
  if (!opened) {
    close_all();
    return PartsRead::kUnsplit;
  }

  std::vector<GThread *> threads(parts.size(), nullptr);
  for (size_t k = 0; k < parts.size(); ++k)
    threads[k] = g_thread_try_new("morvek-scandir", read_part_thread, &parts[k], nullptr);
  GList *list = nullptr;
  PartsRead outcome = PartsRead::kDone;
  for (size_t k = 0; k < parts.size() && outcome == PartsRead::kDone; ++k) {
    // On a busy machine a part's own thread may not have started yet: then it is read here. The
    // first part's thread is given a moment, so that its reading goes on beside this thread's
    // making of entries.
    if (k == 0 && threads[0] != nullptr)
      shared.wait_for([&] { return parts[0].claimed.load(std::memory_order_acquire); }, kThreadStartWait);
    if (claim(parts[k])) read_part(parts[k]);
    outcome = take_part(parts, k, path, maker, &list, error);
  }
  for (size_t k = 0; k < parts.size(); ++k)
    if (threads[k] != nullptr) g_thread_join(threads[k]);
  close_all();
  for (Part &part : parts) part.release();
  if (outcome != PartsRead::kDone) {
    maker.free_list(list);
    return outcome;
  }
  *result = list;
  return PartsRead::kDone;
}

GList *read_folder(MorvekVfsPath *path, const gchar *folder, gboolean follow, GList **folders, GError **error,
                   const EntryMaker &maker = EntryMaker()) {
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

  if (folders == nullptr) {
    const int n = parts_for(dir.fd, dst);
    if (n > 1) {
      GList *result = nullptr;
      switch (read_in_parts(path, dir.fd, dst.st_size, n, maker, &result, error)) {
        case PartsRead::kDone:
          return result;
        case PartsRead::kFailed:
          return nullptr;
        case PartsRead::kUnsplit:
          if (lseek(dir.fd, 0, SEEK_SET) < 0) {
            _morvek_vfs_set_g_error_from_current_errno(error);
            return nullptr;
          }
          break;
      }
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
      maker.free_list(result);
      return nullptr;
    }
    if (got == 0) break;
    for (long offset = 0; offset < got;) {
      const auto *entry = reinterpret_cast<const LinuxDirent64 *>(buffer.get() + offset);
      offset += entry->d_reclen;
      GList *before = result;
      result = maker.add(result, path, entry);
      // A folder list is wanted only of a scan that keeps the paths themselves.
      if (folders && result != before && is_folder_entry(dir.fd, entry->d_name, entry->d_type, follow))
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

GList *_morvek_vfs_os_scandir_each(MorvekVfsPath *path, const gchar *folder, gboolean follow,
                                   MorvekVfsScanEntryFunc func, GDestroyNotify free_func, gpointer data,
                                   GError **error) {
  bool found;
  GList *result = read_raw_index(path, folder, &found);
  if (!found) return read_folder(path, folder, follow, nullptr, error, EntryMaker{func, free_func, data});
  for (GList *lp = result, *next; lp != nullptr; lp = next) {
    next = lp->next;
    lp->data = func(static_cast<MorvekVfsPath *>(lp->data), data);
    if (lp->data == nullptr) result = g_list_delete_link(result, lp);
  }
  return result;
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
