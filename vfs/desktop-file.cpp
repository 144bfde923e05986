#include "vfs/desktop-file.h"

#include <glib/gi18n-lib.h>

#include <cerrno>
#include <memory>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/check.h"
#include "util/file-contents.h"
#include "util/ref-ptr.h"
#include "vfs/errors.h"

using morvek::GCharPtr;

namespace {

bool write_all(int fd, const gchar *data, gsize length, off_t offset) {
  for (gsize done = 0; done < length;) {
    const ssize_t n = pwrite(fd, data + done, length - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<gsize>(n);
  }
  return true;
}

// Writes a new file beside target with its mode and group and renames it over target. 0, or the
// error number; EPERM when the group could not be kept (nothing is changed then).
int replace_file(const gchar *target, const struct stat &st, const gchar *data, gsize length) {
  GCharPtr temp(g_strdup_printf("%s.XXXXXX", target));
  const int fd = g_mkstemp_full(temp.get(), O_WRONLY | O_CLOEXEC, st.st_mode & 07777);
  if (fd < 0) return errno;
  auto fail = [&](int serrno) {
    close(fd);
    unlink(temp.get());
    return serrno;
  };
  if (!write_all(fd, data, length, 0)) return fail(errno);
  if (st.st_gid != getegid() && fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) return fail(EPERM);
  if (fchmod(fd, st.st_mode & 07777) != 0) return fail(errno);
  if (fsync(fd) != 0) return fail(errno);
  if (close(fd) != 0) {
    const int serrno = errno;
    unlink(temp.get());
    return serrno;
  }
  if (rename(temp.get(), target) != 0) {
    const int serrno = errno;
    unlink(temp.get());
    return serrno;
  }
  return 0;
}

// Rewrites target itself, so that its owner, mode and every hard link stay. The room for the new
// text is taken first where the file system can, so that a full disk fails before anything of the
// old text is overwritten. 0, or the error number.
int rewrite_in_place(const gchar *target, const gchar *data, gsize length) {
  const int fd = open(target, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno;
  auto fail = [&](int serrno) {
    close(fd);
    return serrno;
  };
  const int reserved = length > 0 ? posix_fallocate(fd, 0, static_cast<off_t>(length)) : 0;
  if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL) return fail(reserved);
  if (!write_all(fd, data, length, 0)) return fail(errno);
  if (ftruncate(fd, static_cast<off_t>(length)) != 0) return fail(errno);
  if (fsync(fd) != 0) return fail(errno);
  if (close(fd) != 0) return errno;
  return 0;
}

// The same bound as the settings reader's: no launcher comes near it.
constexpr gsize kMaxDesktopFileSize = 16 << 20;

void set_error_for(GError **error, const gchar *filename, int serrno) {
  GCharPtr display(g_filename_display_name(filename));
  g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(serrno), _("Failed to open file \"%s\": %s"),
              display.get(), g_strerror(serrno));
}

}  // namespace

gboolean _morvek_vfs_desktop_file_load(GKeyFile *key_file, const gchar *filename, GKeyFileFlags flags,
                                       GError **error) {
  MK_RETURN_VAL_IF_FAIL(key_file != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(filename != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, FALSE);
  std::string data;
  if (const int serrno = morvek::read_bounded_file(filename, kMaxDesktopFileSize, data); serrno != 0) {
    set_error_for(error, filename, serrno);
    return FALSE;
  }
  return g_key_file_load_from_data(key_file, data.data(), data.size(), flags, error);
}

gboolean _morvek_vfs_desktop_file_set_value(const gchar *filename, const gchar *key, const gchar *value,
                                            GError **error) {
  MK_RETURN_VAL_IF_FAIL(filename != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(key != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(value != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, FALSE);

  static constexpr const gchar group[] = "Desktop Entry";
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> key_file(g_key_file_new(), g_key_file_free);
  if (!_morvek_vfs_desktop_file_load(key_file.get(), filename,
                                     GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), error))
    return FALSE;
  if (!g_key_file_has_group(key_file.get(), group)) {
    g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, _("Invalid desktop file"));
    return FALSE;
  }

  // Change the text the user actually sees: the translation for the most preferred language that
  // has one, else the untranslated key.
  bool done = false;
  for (const gchar *const *lang = g_get_language_names(); *lang != nullptr && !done; ++lang) {
    GCharPtr localized(g_strdup_printf("%s[%s]", key, *lang));
    if (g_key_file_has_key(key_file.get(), group, localized.get(), nullptr)) {
      g_key_file_set_string(key_file.get(), group, localized.get(), value);
      done = true;
    }
  }
  if (!done) g_key_file_set_string(key_file.get(), group, key, value);

  gsize length = 0;
  GCharPtr data(g_key_file_to_data(key_file.get(), &length, nullptr));

  // The launcher behind any symbolic link is the one that changes.
  GCharPtr target(realpath(filename, nullptr));
  if (!target) {
    _morvek_vfs_set_g_error_from_current_errno(error);
    return FALSE;
  }
  struct stat st;
  if (stat(target.get(), &st) != 0 || access(target.get(), W_OK) != 0) {
    _morvek_vfs_set_g_error_from_current_errno(error);
    return FALSE;
  }
  // A new file renamed over the entry leaves the old one whole if a write fails, but it is a new
  // file: it needs a folder we may write, would split hard links, and would belong to us. Only
  // our own entry with a single link in a folder of ours is replaced that way.
  GCharPtr folder(g_path_get_dirname(target.get()));
  if (access(folder.get(), W_OK) == 0 && st.st_nlink == 1 && st.st_uid == geteuid()) {
    const int result = replace_file(target.get(), st, data.get(), length);
    if (result == 0) return TRUE;
    if (result != EPERM) {
      _morvek_vfs_set_g_error_from_errno(error, result);
      return FALSE;
    }
    // The group could not be kept on a new file: rewritten in place, it stays.
  }
  const int result = rewrite_in_place(target.get(), data.get(), length);
  if (result == 0) return TRUE;
  _morvek_vfs_set_g_error_from_errno(error, result);
  return FALSE;
}
