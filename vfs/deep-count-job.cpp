#include "vfs/deep-count-job.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib/gi18n-lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_set>
#include <vector>

#include "util/check.h"
#include "vfs/errors.h"
#include "vfs/scandir.h"

struct _MorvekVfsDeepCountJob {
  MorvekVfsJob __parent__;

  gboolean follow_symlinks;
  MorvekVfsPath *path;
  // Monotonic time of the last "status-ready", 0 before the first.
  gint64 last_time;

  guint64 total_size;
  guint file_count;
  guint directory_count;
  guint unreadable_directory_count;
};

namespace {

guint status_ready_signal;

// Statuses go out at most this often, and the clock is read only every 128 entries.
constexpr gint64 kStatusIntervalUs = 250 * 1000;
constexpr guint kClockMask = 127;

struct FolderId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FolderId &o) const { return dev == o.dev && ino == o.ino; }
};
struct FolderIdHash {
  size_t operator()(const FolderId &id) const { return std::hash<ino_t>()(id.ino) * 31 + std::hash<dev_t>()(id.dev); }
};

// Descriptors the walk keeps for folders it is still inside. Beyond this depth a folder's
// descriptor is let go while its subfolders are walked and opened again through ".." after.
constexpr size_t kOpenLevels = 32;

// One folder of the walk's chain: read to the end at once, its subfolders entered one by one.
struct Level {
  DIR *dp = nullptr;
  FolderId id{};
  std::vector<std::string> subfolders;
  size_t next = 0;
};

// State of one walk. Only the worker that runs the job touches it.
struct Walk {
  MorvekVfsDeepCountJob *job;
  // With links followed, the folders already walked: a link back up the tree (or two links to one
  // folder) must not make the walk go round forever or count a subtree twice.
  std::unordered_set<FolderId, FolderIdHash> walked;

  bool cancelled() const { return g_atomic_int_get(&MORVEK_VFS_JOB(job)->cancelled) != 0; }
};
void emit_status(MorvekVfsDeepCountJob *job) {
  _morvek_vfs_job_emit(MORVEK_VFS_JOB(job), status_ready_signal, 0, job->total_size, job->file_count,
                       job->directory_count, job->unreadable_directory_count);
}

void maybe_emit_status(MorvekVfsDeepCountJob *job) {
  if (((job->file_count + job->directory_count + job->unreadable_directory_count) & kClockMask) != 0) return;
  const gint64 now = g_get_monotonic_time();
  if (job->last_time != 0 && now - job->last_time < kStatusIntervalUs) return;
  job->last_time = now;
  emit_status(job);
}

// A folder reached through a followed link is walked only the first time; later it is counted as
// a folder without its contents.
bool first_visit(Walk &w, const struct stat &st) {
  if (!w.job->follow_symlinks) return true;
  if (w.walked.insert(FolderId{st.st_dev, st.st_ino}).second) return true;
  w.job->directory_count++;
  return false;
}

// Counts the entry name of the folder open at dirfd (or a full path with AT_FDCWD) and tells
// whether it is a folder to walk. Non-links are looked at once; only links need a second call.
bool count_entry(Walk &w, int dirfd, const char *name) {
  MorvekVfsDeepCountJob *job = w.job;
  struct stat lst;
  // Gone since the folder was read: nothing to count.
  if (fstatat(dirfd, name, &lst, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(lst.st_mode)) {
    struct stat st;
    if (fstatat(dirfd, name, &st, 0) != 0) {
      // Dangling (or looping): the link itself is the file.
      job->total_size += lst.st_size;
      job->file_count++;
      return false;
    }
    job->total_size += st.st_size;
    if (S_ISDIR(st.st_mode) && job->follow_symlinks) return first_visit(w, st);
    job->file_count++;
    return false;
  }
  job->total_size += lst.st_size;
  if (S_ISDIR(lst.st_mode)) return first_visit(w, lst);
  job->file_count++;
  return false;
}

// Reads the folder open at fd (taken over) into level: every entry is counted, subfolders are kept.
bool read_level(Walk &w, int fd, Level &level) {
  struct stat st;
  DIR *dp = fstat(fd, &st) == 0 ? fdopendir(fd) : nullptr;
  if (dp == nullptr) {
    close(fd);
    return false;
  }
  level.dp = dp;
  level.id = FolderId{st.st_dev, st.st_ino};
  while (!w.cancelled()) {
    maybe_emit_status(w.job);
    const dirent *entry = readdir(dp);
    if (entry == nullptr) break;
    const char *name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    if (count_entry(w, dirfd(dp), name)) level.subfolders.emplace_back(name);
  }
  return true;
}

// Whether the folder open at fd lies right below the folder id, so that ".." leads back to it;
// not so for a folder reached through a followed link.
bool is_below(int fd, const FolderId &id) {
  struct stat st;
  return fstatat(fd, "..", &st, 0) == 0 && FolderId{st.st_dev, st.st_ino} == id;
}

// Opens the folder above the one open at child_fd again, if it is still the one that was left.
DIR *reopen_parent(int child_fd, const FolderId &id) {
  const int fd = openat(child_fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || FolderId{st.st_dev, st.st_ino} != id) {
    close(fd);
    return nullptr;
  }
  DIR *dp = fdopendir(fd);
  if (dp == nullptr) close(fd);
  return dp;
}

// Walks the tree below the folder open at fd (taken over). Each subfolder is opened relative to
// its parent, so that a tree deeper than the longest path text is counted whole, and a folder
// swapped for a link once counted is not followed unless links are. The chain lives on the heap:
// a tree tens of thousands of levels deep must not exhaust the worker's stack.
bool walk_folder(Walk &w, int fd) {
  std::vector<Level> chain(1);
  if (!read_level(w, fd, chain[0])) return false;
  size_t open_levels = 1;
  const int open_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (w.job->follow_symlinks ? 0 : O_NOFOLLOW);
  while (!chain.empty()) {
    Level &top = chain.back();
    if (w.cancelled() || top.next == top.subfolders.size()) {
      Level done = std::move(top);
      chain.pop_back();
      if (!chain.empty() && chain.back().dp == nullptr && !w.cancelled()) {
        Level &parent = chain.back();
        // Through ".." of a folder reached by a link, or of one moved meanwhile, the parent is
        // not found again: the rest of its subfolders is out of reach.
        if (done.dp != nullptr) parent.dp = reopen_parent(dirfd(done.dp), parent.id);
        if (parent.dp != nullptr) {
          ++open_levels;
        } else {
          w.job->unreadable_directory_count += guint(parent.subfolders.size() - parent.next);
          parent.next = parent.subfolders.size();
        }
      }
      if (done.dp != nullptr) {
        closedir(done.dp);
        --open_levels;
      }
      continue;
    }
    const std::string &name = top.subfolders[top.next++];
    Level level;
    const int child = openat(dirfd(top.dp), name.c_str(), open_flags);
    if (child < 0 || !read_level(w, child, level)) {
      w.job->unreadable_directory_count++;
      continue;
    }
    w.job->directory_count++;
    if (open_levels >= kOpenLevels && is_below(dirfd(level.dp), top.id)) {
      closedir(top.dp);
      top.dp = nullptr;
    } else {
      ++open_levels;
    }
    chain.push_back(std::move(level));
  }
  return true;
}

bool walk_folder_at(Walk &w, const char *path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 && walk_folder(w, fd);
}

// Walks the folder at path that count_entry chose and counts it as read or unreadable.
void walk_subfolder(Walk &w, const char *path) {
  if (walk_folder_at(w, path))
    w.job->directory_count++;
  else
    w.job->unreadable_directory_count++;
}

void emit_error(MorvekVfsDeepCountJob *job, GError *error) {
  _morvek_vfs_job_error(MORVEK_VFS_JOB(job), error);
  g_error_free(error);
}

// The entries of a trash folder (every trashed item for the trash root) are the contents of the
// counted folder, so they are counted as a walk counts what it finds.
bool count_trash(Walk &w) {
  MorvekVfsDeepCountJob *job = w.job;
  job->directory_count = 1;
  GError *error = nullptr;
  const auto flags = job->follow_symlinks ? MORVEK_VFS_IO_SCANDIR_FOLLOW_LINKS : MorvekVfsIOScandirFlags(0);
  GList *entries = _morvek_vfs_io_scandir(job->path, &MORVEK_VFS_JOB(job)->cancelled, flags, &error);
  if (error != nullptr) {
    emit_error(job, error);
    return false;
  }
  bool ok = true;
  for (GList *lp = entries; lp != nullptr && !w.cancelled(); lp = lp->next) {
    maybe_emit_status(job);
    gchar *local = morvek_vfs_path_translate_dup_string(static_cast<MorvekVfsPath *>(lp->data),
                                                        MORVEK_VFS_PATH_SCHEME_FILE, &error);
    if (local == nullptr) {
      emit_error(job, error);
      ok = false;
      break;
    }
    if (count_entry(w, AT_FDCWD, local)) walk_subfolder(w, local);
    g_free(local);
  }
  morvek_vfs_path_list_free(entries);
  return ok;
}

bool count_local(Walk &w) {
  MorvekVfsDeepCountJob *job = w.job;
  GError *error = nullptr;
  gchar *local = morvek_vfs_path_translate_dup_string(job->path, MORVEK_VFS_PATH_SCHEME_FILE, &error);
  if (local == nullptr) {
    emit_error(job, error);
    return false;
  }
  struct stat st;
  if (stat(local, &st) != 0 && lstat(local, &st) != 0) {
    _morvek_vfs_set_g_error_from_current_errno(&error);
    g_free(local);
    emit_error(job, error);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    g_free(local);
    job->total_size += st.st_size;
    job->file_count++;
    return true;
  }
  if (job->follow_symlinks) w.walked.insert(FolderId{st.st_dev, st.st_ino});
  const bool walked = walk_folder_at(w, local);
  g_free(local);
  if (!walked) {
    emit_error(job, g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_IO, _("Failed to read folder contents")));
    return false;
  }
  return true;
}

}  // namespace

G_DEFINE_TYPE(MorvekVfsDeepCountJob, morvek_vfs_deep_count_job, MORVEK_VFS_TYPE_JOB)

static void morvek_vfs_deep_count_job_execute(MorvekVfsJob *job) {
  auto *self = MORVEK_VFS_DEEP_COUNT_JOB(job);
  Walk w{self, {}};
  const bool ok =
      morvek_vfs_path_get_scheme(self->path) == MORVEK_VFS_PATH_SCHEME_TRASH ? count_trash(w) : count_local(w);
  // A cancelled count still reports what it found; a failed one reports only its error.
  if (ok) emit_status(self);
}

static void morvek_vfs_deep_count_job_finalize(GObject *object) {
  auto *job = MORVEK_VFS_DEEP_COUNT_JOB(object);
  if (job->path != nullptr) morvek_vfs_path_unref(job->path);
  G_OBJECT_CLASS(morvek_vfs_deep_count_job_parent_class)->finalize(object);
}

static void morvek_vfs_deep_count_job_class_init(MorvekVfsDeepCountJobClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = morvek_vfs_deep_count_job_finalize;
  MORVEK_VFS_JOB_CLASS(klass)->execute = morvek_vfs_deep_count_job_execute;

  // Run-last, so that a subclass's status_ready slot is called at all.
  status_ready_signal =
      g_signal_new("status-ready", G_TYPE_FROM_CLASS(klass), GSignalFlags(G_SIGNAL_RUN_LAST | G_SIGNAL_NO_HOOKS),
                   G_STRUCT_OFFSET(MorvekVfsDeepCountJobClass, status_ready), nullptr, nullptr, nullptr, G_TYPE_NONE, 4,
                   G_TYPE_UINT64, G_TYPE_UINT, G_TYPE_UINT, G_TYPE_UINT);
}

static void morvek_vfs_deep_count_job_init(MorvekVfsDeepCountJob *) {}

// Argument checks keep GLib's spacing, which their messages quote.
// clang-format off
MorvekVfsJob *morvek_vfs_deep_count_job_new(MorvekVfsPath *path, MorvekVfsDeepCountFlags flags) {
  MK_RETURN_VAL_IF_FAIL(path != NULL, nullptr);
  auto *job = MORVEK_VFS_DEEP_COUNT_JOB(g_object_new(MORVEK_VFS_TYPE_DEEP_COUNT_JOB, nullptr));
  job->path = morvek_vfs_path_ref(path);
  job->follow_symlinks = (flags & MORVEK_VFS_DEEP_COUNT_FLAGS_FOLLOW_SYMLINKS) != 0;
  return MORVEK_VFS_JOB(job);
}

gboolean morvek_vfs_deep_count_job_process(MorvekVfsDeepCountJob *job, const gchar *folder_path,
                                           const struct stat *statb) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_DEEP_COUNT_JOB (job), FALSE);
  MK_RETURN_VAL_IF_FAIL(folder_path != NULL, FALSE);
  Walk w{job, {}};
  if (job->follow_symlinks && statb != nullptr) w.walked.insert(FolderId{statb->st_dev, statb->st_ino});
  return walk_folder_at(w, folder_path);
}
// clang-format on
