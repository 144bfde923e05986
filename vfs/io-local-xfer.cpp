#include "vfs/io-local-xfer.h"

#include <fcntl.h>
#include <glib/gi18n-lib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "util/check.h"
#include "util/ref-ptr.h"

namespace {

using morvek::GCharPtr;

constexpr gsize kPathBufferSize = 4096;
constexpr size_t kMaxBuffer = 1024 * 1024;
// How much one kernel copy call moves between two progress reports.
constexpr size_t kKernelChunk = 1024 * 1024;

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

struct RegularCopy {
  int source_fd;
  int target_fd;
  const char *source;
  const char *target;
  const struct stat &st;
  MorvekVfsIOOpsProgressCallback progress;
  gpointer user_data;
  GError **error;
  bool cancelled = false;
  bool kernel_copy = true;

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

  // Copies [offset, end) from the current positions, end < 0 meaning up to the end of the file.
  // The source is read, never mapped: a file truncated by someone else then ends in a short read
  // rather than a fault.
  bool copy_range(char *buffer, size_t size, off_t offset, off_t end, off_t *copied) {
    while (end < 0 || offset < end) {
      // The kernel copies without bouncing the data through us (and may share extents); like
      // read(), it ends early at the end of a truncated source instead of faulting.
      if (kernel_copy) {
        size_t chunk = kKernelChunk;
        if (end >= 0) chunk = std::min<size_t>(chunk, static_cast<size_t>(end - offset));
        ssize_t r = copy_file_range(source_fd, nullptr, target_fd, nullptr, chunk, 0);
        if (r > 0) {
          offset += r;
          *copied += r;
          if (!report(r)) return false;
          continue;
        }
        if (r == 0) break;
        if (errno == EINTR) continue;
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
          set_error(error, errno, _("Failed to write data to \"%s\""), target);
          return false;
        }
        // Not offered between these two files: the plain loop does the rest.
        kernel_copy = false;
      }
      size_t want = size;
      if (end >= 0) want = std::min<size_t>(want, static_cast<size_t>(end - offset));
      ssize_t r = read(source_fd, buffer, want);
      if (r < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        set_error(error, errno, _("Failed to read data from \"%s\""), source);
        return false;
      }
      if (r == 0) break;
      if (!write_all(target_fd, buffer, static_cast<size_t>(r))) {
        set_error(error, errno, _("Failed to write data to \"%s\""), target);
        return false;
      }
      offset += r;
      *copied += r;
      if (!report(r)) return false;
    }
    if (end >= 0 && offset < end) return truncated();
    return true;
  }

  bool run() {
    const size_t block = st.st_blksize > 0 ? static_cast<size_t>(st.st_blksize) : 4096;
    const size_t size = std::min(8 * block, kMaxBuffer);
    std::unique_ptr<char[]> buffer(new char[size]);
    posix_fadvise(source_fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    off_t copied = 0;
    // Holes are skipped rather than written as zeros, as long as the file system can tell them.
    const bool sparse = st.st_size > 0 && static_cast<off_t>(st.st_blocks) * 512 < st.st_size;
    if (!sparse) {
      if (!copy_range(buffer.get(), size, 0, -1, &copied)) return false;
      if (copied < st.st_size) return truncated();
      return true;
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
      if (!copy_range(buffer.get(), size, offset, hole, &copied)) return false;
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

bool copy_regular(const char *source, const char *target, MorvekVfsIOOpsProgressCallback progress, gpointer user_data,
                  GError **error) {
  int source_fd = open(source, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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

  mode_t mode = st.st_mode & 07777;
  struct statvfs vfs;
  // A copy from read-only media or of someone else's file is of little use if the user cannot
  // change it.
  if ((fstatvfs(source_fd, &vfs) == 0 && (vfs.f_flag & ST_RDONLY)) || st.st_uid != getuid()) mode |= 0600;

  // Exclusive and without following links: an existing file, or a link planted at the target, is
  // never truncated or written through.
  int target_fd = open(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (target_fd < 0) {
    int serrno = errno;
    if (serrno == EEXIST || serrno == EISDIR || serrno == EMLINK) {
      g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_EXIST, _("The file \"%s\" already exists"),
                  GCharPtr(g_filename_display_name(target)).get());
    } else {
      set_error(error, serrno, _("Failed to open \"%s\" for writing"), target);
    }
    close(source_fd);
    return false;
  }

  RegularCopy copy{source_fd, target_fd, source, target, st, progress, user_data, error};
  bool ok = copy.run();
  if (copy.cancelled) {
    g_clear_error(error);
    if (unlink(target) < 0)
      set_error(error, errno, _("Failed to remove \"%s\""), target);
    else
      g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_INTR, g_strerror(EINTR));
    ok = false;
  }

  const struct timeval times[2] = {{st.st_atime, 0}, {st.st_mtime, 0}};
  futimes(target_fd, times);
  // Delayed write errors (quota, network file systems) surface only here.
  if (close(target_fd) < 0 && ok) {
    set_error(error, errno, _("Failed to write data to \"%s\""), target);
    ok = false;
  }
  close(source_fd);
  return ok;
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

  struct stat st;
  if (lstat(source_text, &st) < 0) {
    set_error(error, errno, _("Failed to determine file info for \"%s\""), source_text);
    return FALSE;
  }

  if (S_ISREG(st.st_mode)) return copy_regular(source_text, target_text, progress, user_data, error);

  if (S_ISFIFO(st.st_mode)) {
    if (mkfifo(target_text, st.st_mode & 07777) < 0) {
      set_error(error, errno, _("Failed to create named fifo \"%s\""), target_text);
      return FALSE;
    }
  } else if (S_ISDIR(st.st_mode)) {
    // Merging leaves the existing folder as it is; its contents are the caller's business.
    if (!merge || !g_file_test(target_text, G_FILE_TEST_IS_DIR)) {
      if (mkdir(target_text, (st.st_mode & 07777) | 0600) < 0) {
        set_error(error, errno, _("Failed to create directory \"%s\""), target_text);
        return FALSE;
      }
    }
  } else if (S_ISLNK(st.st_mode)) {
    GCharPtr link_target(g_file_read_link(source_text, error));
    if (!link_target) return FALSE;
    if (symlink(link_target.get(), target_text) < 0) {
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
