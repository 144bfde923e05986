#include "vfs/io-local-xfer.h"

#include <fcntl.h>
#include <glib/gi18n-lib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "util/check.h"
#include "util/ref-ptr.h"

namespace {

using morvek::GCharPtr;

constexpr gsize kPathBufferSize = 4096;
// Files up to this size are read and written through one buffer of this size: one call each way
// costs the kernel less than its copy, which sets up a pipe of its own for every file.
constexpr size_t kSmallFile = MORVEK_VFS_IO_LOCAL_XFER_SMALL_FILE;
// How much one kernel copy call moves between two progress reports.
constexpr size_t kKernelChunk = 1024 * 1024;
constexpr size_t kMaxKernelChunk = 32 * 1024 * 1024;
// The most that is read from a file whose size is given as 0.
constexpr off_t kMaxUnsizedFile = 16 * 1024 * 1024;

// "<message> (<system text>)" with the code of serrno; path is named in GLib's display form.
G_GNUC_PRINTF(3, 0)
void set_error(GError **error, int serrno, const char *format, const char *path) {
  GCharPtr display(g_filename_display_name(path));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  GCharPtr message(g_strdup_printf(format, display.get()));
#pragma GCC diagnostic pop
  g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(serrno), "%s (%s)", message.get(), g_strerror(serrno));
}

// Matches name against a translated duplicate format "<before>%s<after>", where <before> may hold
// "%u" for a number; on a match, *base receives the part that %s stands for.
bool match_duplicate(std::string_view name, std::string_view format, std::string_view *base) {
  size_t s = format.find("%s");
  if (s == std::string_view::npos) return false;
  std::string_view before = format.substr(0, s), after = format.substr(s + 2);
  std::string_view rest = name;
  if (size_t u = before.find("%u"); u != std::string_view::npos) {
    std::string_view lead = before.substr(0, u);
    if (!rest.starts_with(lead)) return false;
    rest.remove_prefix(lead.size());
    size_t digits = 0;
    while (digits < rest.size() && g_ascii_isdigit(rest[digits])) ++digits;
    if (digits == 0) return false;
    rest.remove_prefix(digits);
    before = before.substr(u + 2);
  }
  if (!rest.starts_with(before) || !rest.substr(before.size()).ends_with(after)) return false;
  if (rest.size() < before.size() + after.size()) return false;
  *base = rest.substr(before.size(), rest.size() - before.size() - after.size());
  return true;
}

bool write_all(int fd, const char *data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Where the kernel's copy was refused (two file systems that do not offer it to each other): the
// source's device and the target's folder of the last refusal, per thread.
struct KernelCopyRefusal {
  dev_t source_dev = 0;
  std::string folder;
  bool set = false;
};
thread_local KernelCopyRefusal kernel_copy_refusal;

// The folder part of path, without allocating: "." for a bare name, "/" for an entry of the root.
std::string_view folder_view(const char *path) {
  const char *slash = strrchr(path, '/');
  if (slash == nullptr) return ".";
  return std::string_view(path, slash == path ? 1 : static_cast<size_t>(slash - path));
}

bool kernel_copy_between(dev_t source_dev, const char *target) {
  const KernelCopyRefusal &r = kernel_copy_refusal;
  return !(r.set && r.source_dev == source_dev && r.folder == folder_view(target));
}

void no_kernel_copy_between(dev_t source_dev, const char *target) {
  kernel_copy_refusal.source_dev = source_dev;
  kernel_copy_refusal.folder = folder_view(target);
  kernel_copy_refusal.set = true;
}

// The buffer of the plain copies of this thread, kept from file to file.
char *copy_buffer() {
  thread_local std::unique_ptr<char[]> buffer;
  if (!buffer) buffer.reset(new char[kSmallFile]);
  return buffer.get();
}

// Whether reserving a large copy's blocks before its data is written pays: on the ext family it
// spares the per-block bookkeeping of delayed allocation (an eighth of the time of a large copy).
// Elsewhere it is left alone: a file system that shares extents or compresses would be given
// blocks that the copy then does not use.
bool preallocation_pays(int fd) {
  constexpr long kExtMagic = 0xEF53;
  struct statfs fs;
  return fstatfs(fd, &fs) == 0 && fs.f_type == kExtMagic;
}

struct RegularCopy {
  int source_fd;
  int target_fd;
  const char *source;
  const char *target;
  const struct stat &st;
  MorvekVfsIOOpsProgressCallback progress;
  gpointer user_data;
  GError **error;
  // Whether the target is out of sight until it is complete, so that its blocks may be reserved
  // ahead: a file reserved in full but written in part must never carry the target's name.
  bool staged;
  bool cancelled = false;
  bool kernel_copy = true;
  size_t kernel_chunk = kKernelChunk;

  bool report(gint64 n) {
    if (progress && !progress(n, user_data)) cancelled = true;
    return !cancelled;
  }

  bool truncated() {
    g_set_error(
        error, G_FILE_ERROR, G_FILE_ERROR_IO, "%s (%s)",
        GCharPtr(g_strdup_printf(_("Failed to read data from \"%s\""), GCharPtr(g_filename_display_name(source)).get()))
            .get(),
        _("The file shrank while it was copied"));
    return false;
  }

  static constexpr size_t buffer_size = kSmallFile;
  char *plain_buffer() { return copy_buffer(); }

  // Copies [offset, end) from the current positions. The source is read, never mapped: a file
  // truncated by someone else then ends in a short read rather than a fault.
  bool copy_range(off_t offset, off_t end, off_t *copied) {
    while (offset < end) {
      // The kernel copies without bouncing the data through us (and may share extents); like
      // read(), it ends early at the end of a truncated source instead of faulting.
      if (kernel_copy) {
        const size_t chunk = std::min<size_t>(kernel_chunk, static_cast<size_t>(end - offset));
        ssize_t r = copy_file_range(source_fd, nullptr, target_fd, nullptr, chunk, 0);
        if (r > 0) {
          offset += r;
          *copied += r;
          // Fewer, larger calls once the file proves large; the first ones stay small so that a
          // cancel is answered soon.
          kernel_chunk = std::min(kernel_chunk * 2, kMaxKernelChunk);
          if (!report(r)) return false;
          continue;
        }
        if (r == 0) break;
        if (errno == EINTR) continue;
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
          set_error(error, errno, _("Failed to write data to \"%s\""), target);
          return false;
        }
        // Not offered between these two files: the plain loop does the rest, and later files
        // between the same two places go there at once.
        kernel_copy = false;
        no_kernel_copy_between(st.st_dev, target);
      }
      char *data = plain_buffer();
      const size_t want = std::min<size_t>(buffer_size, static_cast<size_t>(end - offset));
      ssize_t r = read(source_fd, data, want);
      if (r < 0) {
        // The source is open without waiting: a file that would block is not going to end here.
        if (errno == EINTR) continue;
        set_error(error, errno, _("Failed to read data from \"%s\""), source);
        return false;
      }
      if (r == 0) break;
      if (!write_all(target_fd, data, static_cast<size_t>(r))) {
        set_error(error, errno, _("Failed to write data to \"%s\""), target);
        return false;
      }
      offset += r;
      *copied += r;
      if (!report(r)) return false;
    }
    if (offset < end) return truncated();
    return true;
  }

  // A file that tells no size may still have content (the kernel's text files do): it is read to
  // its end, as far as a bound that no such text reaches, so that a file without an end cannot fill
  // the disk. Its bytes were not counted in advance, so they are not reported either.
  bool copy_unsized() {
    char *data = plain_buffer();
    off_t copied = 0;
    for (;;) {
      ssize_t r = read(source_fd, data, buffer_size);
      if (r < 0) {
        if (errno == EINTR) continue;
        set_error(error, errno, _("Failed to read data from \"%s\""), source);
        return false;
      }
      if (r == 0) return true;
      if (copied + r > kMaxUnsizedFile) {
        set_error(error, EFBIG, _("Failed to read data from \"%s\""), source);
        return false;
      }
      if (!write_all(target_fd, data, static_cast<size_t>(r))) {
        set_error(error, errno, _("Failed to write data to \"%s\""), target);
        return false;
      }
      copied += r;
      if (!report(0)) return false;
    }
  }

  // The file is copied as it was when it was opened: what is appended meanwhile is not waited for.
  bool run() {
    if (st.st_size == 0) return copy_unsized();
    off_t copied = 0;
    // Holes are skipped rather than written as zeros, as long as the file system can tell them.
    const bool sparse = static_cast<off_t>(st.st_blocks) * 512 < st.st_size;
    if (!sparse && st.st_size <= static_cast<off_t>(kSmallFile)) {
      kernel_copy = false;
      return copy_range(0, st.st_size, &copied);
    }
    kernel_copy = kernel_copy_between(st.st_dev, target);
    const bool large = st.st_size > static_cast<off_t>(kKernelChunk);
    if (large) posix_fadvise(source_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (!sparse) {
      // Where the reservation fails (no room, or not offered) the data still goes as it would
      // without one, and meets the same end.
      if (large && staged && preallocation_pays(target_fd)) fallocate(target_fd, 0, 0, st.st_size);
      return copy_range(0, st.st_size, &copied);
    }

    off_t offset = 0;
    while (offset < st.st_size) {
      off_t data = lseek(source_fd, offset, SEEK_DATA);
      if (data < 0 && errno != ENXIO) {
        // No hole support after all: read the rest as it comes.
        data = offset;
      } else if (data < 0 || data > st.st_size) {
        data = st.st_size;
      }
      if (data > offset) {
        if (!report(data - offset)) return false;
        offset = data;
        if (offset >= st.st_size) break;
      }
      off_t hole = lseek(source_fd, offset, SEEK_HOLE);
      if (hole < 0 || hole > st.st_size) hole = st.st_size;
      if (lseek(source_fd, offset, SEEK_SET) < 0) {
        set_error(error, errno, _("Failed to read data from \"%s\""), source);
        return false;
      }
      if (lseek(target_fd, offset, SEEK_SET) < 0) {
        set_error(error, errno, _("Failed to write data to \"%s\""), target);
        return false;
      }
      if (!copy_range(offset, hole, &copied)) return false;
      offset = hole;
    }
    // A file that ends in a hole gets its length here.
    if (ftruncate(target_fd, st.st_size) < 0) {
      set_error(error, errno, _("Failed to write data to \"%s\""), target);
      return false;
    }
    struct stat now;
    if (fstat(source_fd, &now) == 0 && now.st_size < st.st_size) return truncated();
    return true;
  }
};

// The umask widens nothing a copy asks for, but narrows what open() gives; the exact bits are set
// on the descriptor once the data is in (a write would clear set-id bits set earlier).
bool set_exact_mode(int fd, mode_t mode) { return fchmod(fd, mode) == 0; }

// Whether the file system behind dev is mounted read-only; the last answer is kept per thread,
// since a tree lies on one file system.
bool read_only_source(int fd, dev_t dev) {
  thread_local dev_t last_dev = 0;
  thread_local bool last_answer = false, known = false;
  if (known && last_dev == dev) return last_answer;
  struct statvfs vfs;
  last_answer = fstatvfs(fd, &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
  last_dev = dev;
  known = true;
  return last_answer;
}

// The user's extended attributes travel with the data, as a move on one file system keeps them.
// Attributes the target cannot hold are dropped, as other file managers do.
void copy_user_xattrs(int source_fd, int target_fd) {
  char names[4096];
  ssize_t length = flistxattr(source_fd, names, sizeof names);
  std::unique_ptr<char[]> large;
  if (length < 0 && errno == ERANGE) {
    const ssize_t want = flistxattr(source_fd, nullptr, 0);
    if (want <= 0) return;
    large.reset(new char[static_cast<size_t>(want)]);
    length = flistxattr(source_fd, large.get(), static_cast<size_t>(want));
  }
  if (length <= 0) return;
  const char *list = large ? large.get() : names;
  std::vector<char> value;
  for (const char *name = list; name < list + length; name += strlen(name) + 1) {
    if (strncmp(name, "user.", 5) != 0) continue;
    const ssize_t size = fgetxattr(source_fd, name, nullptr, 0);
    if (size < 0) continue;
    value.resize(static_cast<size_t>(size) + 1);
    const ssize_t got = fgetxattr(source_fd, name, value.data(), value.size());
    if (got >= 0) fsetxattr(target_fd, name, value.data(), static_cast<size_t>(got), 0);
  }
}

// From the source's name to the target, open as target_fd when that is not -1 (nothing, then, for
// a bare O_PATH descriptor, which takes no attributes), else by its name.
void copy_user_xattrs_of_paths(const char *source, const char *target, int target_fd = -1) {
  char names[4096];
  const ssize_t length = llistxattr(source, names, sizeof names);
  if (length <= 0) return;
  std::vector<char> value;
  for (const char *name = names; name < names + length; name += strlen(name) + 1) {
    if (strncmp(name, "user.", 5) != 0) continue;
    const ssize_t size = lgetxattr(source, name, nullptr, 0);
    if (size < 0) continue;
    value.resize(static_cast<size_t>(size) + 1);
    const ssize_t got = lgetxattr(source, name, value.data(), value.size());
    if (got < 0) continue;
    if (target_fd >= 0)
      fsetxattr(target_fd, name, value.data(), static_cast<size_t>(got), 0);
    else
      lsetxattr(target, name, value.data(), static_cast<size_t>(got), 0);
  }
}

// The folders of the last source and target, kept open per thread while a job copies a tree, so
// that the files of one folder are reached by their names alone instead of the whole path each
// time. The transfer job lets them go when it ends (an open folder would keep its file system
// from being unmounted).
struct FolderCache {
  std::string path;
  int fd = -1;
  // For a target folder: the bits that creating a file there takes away from the mode asked for
  // (the umask, read anew with each folder), or -1 when that is not known (a default access list
  // decides instead, say).
  int masked = -1;
  // Pinned by the caller (see _morvek_vfs_io_local_xfer_pin_target_folder): fd is the caller's and
  // -1 means the folder is gone; own marks a folder the caller made itself.
  bool pinned = false;
  bool own = false;

  void forget() {
    if (fd >= 0 && !pinned) close(fd);
    fd = -1;
    masked = -1;
    pinned = false;
    own = false;
    path.clear();
  }
  // A descriptor of folder, or -1 (the caller then goes by the whole path, unless the folder was
  // pinned: then it is gone, and errno is ENOENT).
  int get(std::string_view folder, bool follow = true) {
    if ((fd >= 0 || pinned) && path == folder) {
      if (fd < 0) errno = ENOENT;
      return fd;
    }
    forget();
    path.assign(folder);
    fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    return fd;
  }
};
thread_local FolderCache source_folders, target_folders;

// Where a target is made: the descriptor of its folder and its name there, or AT_FDCWD and the
// whole name when the folder cannot be held open. FALSE with errno ENOENT when the folder was
// pinned and is gone.
struct TargetAt {
  int dirfd = AT_FDCWD;
  const char *name = nullptr;
};

const char *base_name(const char *path);

bool target_at(const char *target, TargetAt *at) {
  const int fd = target_folders.get(folder_view(target));
  if (fd >= 0) {
    at->dirfd = fd;
    at->name = base_name(target);
    return true;
  }
  if (target_folders.pinned) {
    errno = ENOENT;
    return false;
  }
  at->dirfd = AT_FDCWD;
  at->name = target;
  return true;
}

// Whether an entry found at the target is to be taken as it is, never followed: the folder is the
// caller's own, so whatever else appears in it was put there by someone else.
bool target_folder_is_own(const TargetAt &at) {
  return target_folders.pinned && target_folders.own && at.dirfd == target_folders.fd;
}

// The folder the last copy of this thread made, open from right after it was made (-1 when it was
// gone at once), until the caller takes it.
struct MadeFolder {
  std::string path;
  int fd = -1;
  bool made = false;

  void drop() {
    if (fd >= 0) close(fd);
    fd = -1;
    made = false;
    path.clear();
  }
};
thread_local MadeFolder made_folder;

// The process's umask as the kernel reports it, or -1.
int read_umask() {
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[4096];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  const char *line = strstr(text, "\nUmask:");
  if (line == nullptr) return -1;
  char *end = nullptr;
  const long value = strtol(line + 8, &end, 8);
  return end != line + 8 && value >= 0 && value <= 0777 ? static_cast<int>(value) : -1;
}

// Whether a file made in the cached target folder with mode already has exactly that mode.
bool created_with_exact_mode(mode_t mode) {
  FolderCache &c = target_folders;
  if (c.fd < 0 || (mode & ~0777) != 0) return false;
  if (c.masked == -1) {
    char acl[8];
    const bool default_acl = getxattr(c.path.c_str(), "system.posix_acl_default", acl, sizeof acl) >= 0 ||
                             errno == ERANGE;
    const int umask_bits = default_acl ? -1 : read_umask();
    c.masked = umask_bits >= 0 ? umask_bits : -2;
  }
  return c.masked >= 0 && (mode & static_cast<mode_t>(c.masked)) == 0;
}

const char *base_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Where a copy is written until it is complete: a file without a name (named only once it is
// whole), a hidden temporary name beside the target (renamed into place), or, on file systems
// that offer neither, the target's own name (removed again on failure).
enum class Staging { kUnnamed, kTemporary, kDirect };

struct StagedFile {
  Staging staging = Staging::kDirect;
  int fd = -1;
  // Where the file is named: its folder (AT_FDCWD when that could not be held open) and its name
  // there, and the temporary name in that folder.
  TargetAt at;
  std::string temporary;
};

std::atomic<bool> unnamed_unsupported{false};
// 0 not known yet, 1 linkat() with AT_EMPTY_PATH, 2 linkat() through /proc.
std::atomic<int> unnamed_link_way{0};

// Opens the file the data goes into, in the folder target_at() gives; FALSE with errno set.
bool open_staged(const char *target, mode_t mode, StagedFile *file) {
  const std::string_view folder = folder_view(target);
  const bool was_open = target_folders.fd >= 0 && target_folders.path == folder;
  if (!target_at(target, &file->at)) return false;
  if (!unnamed_unsupported.load(std::memory_order_relaxed)) {
    int dirfd = file->at.dirfd;
    file->fd = dirfd >= 0 ? openat(dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode & 0777)
                          : open(std::string(folder).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode & 0777);
    if (file->fd < 0 && dirfd >= 0) {
      // The folder held open may have gone meanwhile (the kernel then refuses a file in it, in
      // words of its own). A pinned folder is never looked for under its name again; a folder
      // kept open here is, but a link that has taken its name since is not the folder this copy
      // was writing into, and nothing of the copy goes through it. A folder made anew under that
      // name (between two jobs, say) takes the files.
      const int saved = errno;
      struct stat sb {};
      const bool gone = fstat(dirfd, &sb) == 0 && sb.st_nlink == 0;
      if (gone && target_folders.pinned) {
        errno = ENOENT;
        return false;
      }
      if (gone && was_open) {
        target_folders.forget();
        dirfd = target_folders.get(folder, false);
        if (dirfd < 0) {
          target_folders.forget();
          errno = ENOENT;
          return false;
        }
        file->at.dirfd = dirfd;
        file->fd = openat(dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode & 0777);
      } else {
        errno = saved;
      }
    }
    if (file->fd >= 0) {
      file->staging = Staging::kUnnamed;
      return true;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  }
  for (int attempt = 0; attempt < 64; ++attempt) {
    GCharPtr name(file->at.dirfd == AT_FDCWD
                      ? g_strdup_printf("%.*s/.morvek-copy-%08x", static_cast<int>(folder.size()), folder.data(),
                                        g_random_int())
                      : g_strdup_printf(".morvek-copy-%08x", g_random_int()));
    file->fd = openat(file->at.dirfd, name.get(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
    if (file->fd >= 0) {
      file->staging = Staging::kTemporary;
      file->temporary = name.get();
      return true;
    }
    if (errno != EEXIST) break;
  }
  file->staging = Staging::kDirect;
  file->fd = openat(file->at.dirfd, file->at.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
  return file->fd >= 0;
}

// Gives the complete file its name, never replacing anything there; FALSE with errno set.
bool publish_staged(StagedFile *file) {
  const int dirfd = file->at.dirfd;
  const char *name = file->at.name;
  switch (file->staging) {
    case Staging::kUnnamed: {
      int way = unnamed_link_way.load(std::memory_order_relaxed);
      // Named relative to the folder it was made in, which is the target's folder.
      if (way != 2) {
        if (linkat(file->fd, "", dirfd, name, AT_EMPTY_PATH) == 0) {
          unnamed_link_way.store(1, std::memory_order_relaxed);
          return true;
        }
        if (errno != ENOENT && errno != EPERM) return false;
        // Naming a descriptor this way needs a capability the user may lack.
        if (way == 1) return false;
      }
      char proc[64];
      snprintf(proc, sizeof proc, "/proc/self/fd/%d", file->fd);
      if (linkat(AT_FDCWD, proc, dirfd, name, AT_SYMLINK_FOLLOW) == 0) {
        unnamed_link_way.store(2, std::memory_order_relaxed);
        return true;
      }
      // Without /proc the unnamed way is of no use to later copies.
      if (errno == ENOENT && access("/proc/self/fd", F_OK) != 0) unnamed_unsupported = true;
      return false;
    }
    case Staging::kTemporary: {
      const char *temporary = file->temporary.c_str();
      if (renameat2(dirfd, temporary, dirfd, name, RENAME_NOREPLACE) == 0) return true;
      if (errno != EINVAL && errno != ENOSYS) return false;
      if (linkat(dirfd, temporary, dirfd, name, 0) == 0) {
        unlinkat(dirfd, temporary, 0);
        return true;
      }
      if (errno == EEXIST) return false;
      struct stat sb;
      if (fstatat(dirfd, name, &sb, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
      }
      return renameat(dirfd, temporary, dirfd, name) == 0;
    }
    case Staging::kDirect:
      return true;
  }
  return true;
}

// Removes what a failed copy wrote; FALSE with errno set when that fails.
bool discard_staged(StagedFile *file) {
  switch (file->staging) {
    case Staging::kUnnamed:
      return true;
    case Staging::kTemporary:
      return unlinkat(file->at.dirfd, file->temporary.c_str(), 0) == 0 || errno == ENOENT;
    case Staging::kDirect:
      return file->at.name == nullptr || unlinkat(file->at.dirfd, file->at.name, 0) == 0 || errno == ENOENT;
  }
  return true;
}

void set_exists_error(GError **error, const char *target) {
  g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_EXIST, _("The file \"%s\" already exists"),
              GCharPtr(g_filename_display_name(target)).get());
}

uid_t real_uid() {
  static const uid_t uid = getuid();
  return uid;
}

// Copies the regular file open as source_fd (with its status st) and closes it.
bool copy_regular_fd(int source_fd, const struct stat &st, const char *source, const char *target,
                     MorvekVfsIOOpsProgressCallback progress, gpointer user_data, GError **error) {
  mode_t mode = st.st_mode & 07777;
  // A copy from read-only media or of someone else's file is of little use if the user cannot
  // change it.
  if (st.st_uid != real_uid() || read_only_source(source_fd, st.st_dev)) mode |= 0600;

  // A large file would be copied in vain onto an existing name; small ones find out when they are
  // named, which spares a lookup per file.
  struct stat tb;
  TargetAt at;
  if (st.st_size > static_cast<off_t>(kKernelChunk) && target_at(target, &at) &&
      fstatat(at.dirfd, at.name, &tb, AT_SYMLINK_NOFOLLOW) == 0) {
    set_exists_error(error, target);
    close(source_fd);
    return false;
  }

  // The copy is written where nobody sees it and named only when complete, so that neither a
  // failure nor a kill ever leaves a partial file under the target's name. Creating exclusively
  // and without following links means no existing file is truncated or written through.
  StagedFile staged;
  if (!open_staged(target, mode, &staged)) {
    int serrno = errno;
    if (serrno == EEXIST || serrno == EISDIR || serrno == EMLINK)
      set_exists_error(error, target);
    else
      set_error(error, serrno, _("Failed to open \"%s\" for writing"), target);
    close(source_fd);
    return false;
  }
  const int target_fd = staged.fd;

  RegularCopy copy{source_fd, target_fd, source, target, st, progress, user_data, error, staged.staging != Staging::kDirect};
  bool ok = copy.run();
  if (ok) {
    copy_user_xattrs(source_fd, target_fd);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // The mode is set again only where creating the file could not give it as it is.
    const bool exact = staged.staging == Staging::kUnnamed && created_with_exact_mode(mode);
    if ((!exact && !set_exact_mode(target_fd, mode)) || futimens(target_fd, times) != 0) {
      set_error(error, errno, _("Failed to write data to \"%s\""), target);
      ok = false;
    }
  }
  // Delayed write errors (quota, network file systems) surface only at the close; an unnamed file
  // cannot be closed before it has its name.
  if (ok && staged.staging != Staging::kUnnamed) {
    const int closed = close(target_fd);
    staged.fd = -1;
    if (closed < 0) {
      set_error(error, errno, _("Failed to write data to \"%s\""), target);
      ok = false;
    }
  }
  if (ok && !publish_staged(&staged)) {
    if (errno == EEXIST)
      set_exists_error(error, target);
    else
      set_error(error, errno, _("Failed to open \"%s\" for writing"), target);
    ok = false;
  }
  if (staged.fd >= 0 && close(staged.fd) < 0 && ok) {
    set_error(error, errno, _("Failed to write data to \"%s\""), target);
    unlinkat(staged.at.dirfd, staged.at.name, 0);
    ok = false;
  }
  if (!ok) {
    const bool removed = discard_staged(&staged);
    if (copy.cancelled) {
      g_clear_error(error);
      if (!removed)
        set_error(error, errno, _("Failed to remove \"%s\""), target);
      else
        g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_INTR, g_strerror(EINTR));
    }
  }
  close(source_fd);
  return ok;
}

bool copy_regular(const char *source, const char *target, const struct stat &lst,
                  MorvekVfsIOOpsProgressCallback progress, gpointer user_data, GError **error) {
  int source_fd = open(source, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (source_fd < 0) {
    set_error(error, errno, _("Failed to open \"%s\" for reading"), source);
    return false;
  }
  struct stat st;
  if (fstat(source_fd, &st) < 0) {
    set_error(error, errno, _("Failed to determine file info for \"%s\""), source);
    close(source_fd);
    return false;
  }
  // Swapped for something else since it was looked at: a device or pipe is never read here.
  if (!S_ISREG(st.st_mode) || st.st_ino != lst.st_ino || st.st_dev != lst.st_dev) {
    set_error(error, EAGAIN, _("Failed to open \"%s\" for reading"), source);
    close(source_fd);
    return false;
  }
  return copy_regular_fd(source_fd, st, source, target, progress, user_data, error);
}

bool write_paths(MorvekVfsPath *source, MorvekVfsPath *target, char *source_text, char *target_text, GError **error) {
  return morvek_vfs_path_to_string(source, source_text, kPathBufferSize, error) >= 0 &&
         morvek_vfs_path_to_string(target, target_text, kPathBufferSize, error) >= 0;
}

}  // namespace

MorvekVfsPath *_morvek_vfs_io_local_xfer_next_path(MorvekVfsPath *source, MorvekVfsPath *target_folder, guint n,
                                                   gboolean link, GError **error) {
  MK_RETURN_VAL_IF_FAIL(source != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(target_folder != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(n >= 1, nullptr);

  GCharPtr name(g_filename_to_utf8(morvek_vfs_path_get_name(source), -1, nullptr, nullptr, error));
  if (!name) return nullptr;

  // Copying a copy names it after the original, not "copy of copy of ..."; link names are not parsed.
  std::string_view base = name.get();
  if (!link) {
    const char *formats[] = {_("copy of %s"), _("another copy of %s"), _("third copy of %s"), _("%uth copy of %s")};
    for (const char *format : formats)
      if (match_duplicate(name.get(), format, &base)) break;
  }
  GCharPtr base_text(g_strndup(base.data(), base.size()));

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  GCharPtr text;
  if (link) {
    const char *formats[] = {_("link to %s"), _("another link to %s"), _("third link to %s")};
    text.reset(n <= 3 ? g_strdup_printf(formats[n - 1], base_text.get())
                      : g_strdup_printf(g_dngettext(GETTEXT_PACKAGE, "%uth link to %s", "%uth link to %s", n), n,
                                        base_text.get()));
  } else {
    const char *formats[] = {_("copy of %s"), _("another copy of %s"), _("third copy of %s")};
    text.reset(n <= 3 ? g_strdup_printf(formats[n - 1], base_text.get())
                      : g_strdup_printf(g_dngettext(GETTEXT_PACKAGE, "%uth copy of %s", "%uth copy of %s", n), n,
                                        base_text.get()));
  }
#pragma GCC diagnostic pop

  GCharPtr filename(g_filename_from_utf8(text.get(), -1, nullptr, nullptr, error));
  if (!filename) return nullptr;
  return morvek_vfs_path_relative(target_folder, filename.get());
}

gboolean _morvek_vfs_io_local_xfer_copy(MorvekVfsPath *source, MorvekVfsPath *target,
                                        MorvekVfsIOOpsProgressCallback progress, gpointer user_data, gboolean merge,
                                        GError **error) {
  MK_RETURN_VAL_IF_FAIL(source != NULL, FALSE);
  MK_RETURN_VAL_IF_FAIL(target != NULL, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);

  char source_text[kPathBufferSize], target_text[kPathBufferSize];
  if (!write_paths(source, target, source_text, target_text, error)) return FALSE;
  made_folder.drop();

  // An entry its folder's listing typed as a regular file is opened at once (without following
  // links and without waiting, so that whatever took its place meanwhile is neither followed nor
  // waited on, and is looked at below like any other entry).
  if (morvek_vfs_path_get_type_hint(source) == MORVEK_VFS_FILE_TYPE_REGULAR) {
    const int dirfd = source_folders.get(folder_view(source_text));
    const int fd = dirfd >= 0 ? openat(dirfd, base_name(source_text), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                              : open(source_text, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st;
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        return copy_regular_fd(fd, st, source_text, target_text, progress, user_data, error);
      close(fd);
    }
  }

  struct stat st;
  if (lstat(source_text, &st) < 0) {
    set_error(error, errno, _("Failed to determine file info for \"%s\""), source_text);
    return FALSE;
  }

  if (S_ISREG(st.st_mode)) return copy_regular(source_text, target_text, st, progress, user_data, error);

  // Made in the target's folder as held open, by its name there.
  TargetAt at;
  const bool reached = target_at(target_text, &at);
  if (S_ISFIFO(st.st_mode)) {
    if (!reached || mkfifoat(at.dirfd, at.name, st.st_mode & 07777) < 0) {
      set_error(error, errno, _("Failed to create named fifo \"%s\""), target_text);
      return FALSE;
    }
  } else if (S_ISDIR(st.st_mode)) {
    if (!reached) {
      set_error(error, errno, _("Failed to create directory \"%s\""), target_text);
      return FALSE;
    }
    // Merging leaves the existing folder as it is; its contents are the caller's business. In a
    // folder of the caller's own only a real folder is merged into, never one a link leads to.
    struct stat tb;
    const int follow = target_folder_is_own(at) ? AT_SYMLINK_NOFOLLOW : 0;
    if (!merge || fstatat(at.dirfd, at.name, &tb, follow) != 0 || !S_ISDIR(tb.st_mode)) {
      if (mkdirat(at.dirfd, at.name, (st.st_mode & 07777) | 0600) < 0) {
        set_error(error, errno, _("Failed to create directory \"%s\""), target_text);
        return FALSE;
      }
      if (target_folders.pinned) {
        // Opened at once and without following a link, so that the caller fills the folder made
        // here and no other that takes its name later.
        made_folder.made = true;
        made_folder.path = target_text;
        made_folder.fd = openat(at.dirfd, at.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (made_folder.fd < 0 && errno == EACCES)
          made_folder.fd = openat(at.dirfd, at.name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (made_folder.fd >= 0) copy_user_xattrs_of_paths(source_text, target_text, made_folder.fd);
      } else {
        copy_user_xattrs_of_paths(source_text, target_text);
      }
    }
  } else if (S_ISLNK(st.st_mode)) {
    GCharPtr link_target(g_file_read_link(source_text, error));
    if (!link_target) return FALSE;
    if (!reached || symlinkat(link_target.get(), at.dirfd, at.name) < 0) {
      set_error(error, errno, _("Failed to create symbolic link \"%s\""), target_text);
      return FALSE;
    }
  } else {
    g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, _("Special files cannot be copied"));
    return FALSE;
  }

  if (progress) progress(st.st_size, user_data);
  return TRUE;
}

gboolean _morvek_vfs_io_local_xfer_link(MorvekVfsPath *source, MorvekVfsPath *target, GError **error) {
  MK_RETURN_VAL_IF_FAIL(source != NULL, FALSE);
  MK_RETURN_VAL_IF_FAIL(target != NULL, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);

  char source_text[kPathBufferSize], target_text[kPathBufferSize];
  if (!write_paths(source, target, source_text, target_text, error)) return FALSE;

  struct stat st;
  if (lstat(source_text, &st) < 0) {
    set_error(error, errno, _("Failed to determine file info for \"%s\""), source_text);
    return FALSE;
  }
  if (symlink(source_text, target_text) < 0) {
    set_error(error, errno, _("Failed to create symbolic link \"%s\""), target_text);
    return FALSE;
  }
  return TRUE;
}

void _morvek_vfs_io_local_xfer_forget_folders(void) {
  source_folders.forget();
  target_folders.forget();
  made_folder.drop();
}

void _morvek_vfs_io_local_xfer_pin_target_folder(const char *folder, int dirfd, gboolean own) {
  FolderCache &c = target_folders;
  if (folder != nullptr && c.pinned && c.fd == dirfd && c.own == static_cast<bool>(own) && c.path == folder) return;
  c.forget();
  if (folder == nullptr) return;
  c.path = folder;
  c.fd = dirfd;
  c.pinned = true;
  c.own = own;
}

void _morvek_vfs_io_local_xfer_unpin_target_folder(int dirfd) {
  if (target_folders.pinned && target_folders.fd == dirfd) target_folders.forget();
}

gboolean _morvek_vfs_io_local_xfer_take_made_folder(const char *target, int *fd_return) {
  MK_RETURN_VAL_IF_FAIL(target != NULL && fd_return != NULL, FALSE);
  if (!made_folder.made || made_folder.path != target) return FALSE;
  *fd_return = made_folder.fd;
  made_folder.fd = -1;
  made_folder.drop();
  return TRUE;
}

gint _morvek_vfs_io_local_xfer_creation_mask(void) {
  // created_with_exact_mode() learns the folder's mask on first use.
  if (!created_with_exact_mode(0)) return -1;
  return target_folders.masked;
}

int _morvek_vfs_io_local_xfer_stage_small(MorvekVfsPath *source, int dirfd, const struct stat *expected, gint mask,
                                          gint64 *size_return) {
  MK_RETURN_VAL_IF_FAIL(source != NULL && expected != NULL && size_return != NULL, -1);
  if (dirfd < 0 || unnamed_unsupported.load(std::memory_order_relaxed)) return -1;
  char text[kPathBufferSize];
  if (morvek_vfs_path_to_string(source, text, sizeof text, nullptr) < 0) return -1;
  const int folder = source_folders.get(folder_view(text));
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  const int source_fd = folder >= 0 ? openat(folder, base_name(text), flags) : open(text, flags);
  if (source_fd < 0) return -1;
  // Only the file that was counted, and only as long as one read takes it whole.
  struct stat st;
  if (fstat(source_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != expected->st_dev ||
      st.st_ino != expected->st_ino || st.st_size <= 0 || st.st_size > static_cast<off_t>(kSmallFile) ||
      static_cast<off_t>(st.st_blocks) * 512 < st.st_size) {
    close(source_fd);
    return -1;
  }
  mode_t mode = st.st_mode & 07777;
  if (st.st_uid != real_uid() || read_only_source(source_fd, st.st_dev)) mode |= 0600;
  const int target_fd = openat(dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode & 0777);
  if (target_fd < 0) {
    close(source_fd);
    return -1;
  }
  GError *error = nullptr;
  RegularCopy copy{source_fd, target_fd, text, text, st, nullptr, nullptr, &error, true};
  bool ok = copy.run();
  g_clear_error(&error);
  if (ok) {
    copy_user_xattrs(source_fd, target_fd);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    const bool exact = mask >= 0 && (mode & ~0777) == 0 && (mode & static_cast<mode_t>(mask)) == 0;
    ok = (exact || set_exact_mode(target_fd, mode)) && futimens(target_fd, times) == 0;
  }
  close(source_fd);
  if (!ok) {
    close(target_fd);
    return -1;
  }
  *size_return = st.st_size;
  return target_fd;
}

gboolean _morvek_vfs_io_local_xfer_publish_small(int fd, int dirfd, const char *name) {
  MK_RETURN_VAL_IF_FAIL(fd >= 0 && name != NULL, FALSE);
  StagedFile file;
  file.staging = Staging::kUnnamed;
  file.fd = fd;
  file.at.dirfd = dirfd;
  file.at.name = name;
  if (!publish_staged(&file)) {
    const int serrno = errno;
    close(fd);
    errno = serrno;
    return FALSE;
  }
  // As in the ordinary copy: a write error that only the close tells takes the name back.
  if (close(fd) < 0) {
    const int serrno = errno;
    unlinkat(dirfd, name, 0);
    errno = serrno;
    return FALSE;
  }
  return TRUE;
}
