#include "vfs/desktop-file.h"

#include <glib/gi18n-lib.h>

#include <cerrno>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/check.h"
#include "util/ref-ptr.h"
#include "vfs/errors.h"

using morvek::GCharPtr;

gboolean _morvek_vfs_desktop_file_set_value(const gchar *filename, const gchar *key, const gchar *value,
                                            GError **error) {
  MK_RETURN_VAL_IF_FAIL(filename != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(key != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(value != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, FALSE);

  static constexpr const gchar group[] = "Desktop Entry";
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> key_file(g_key_file_new(), g_key_file_free);
  if (!g_key_file_load_from_file(key_file.get(), filename,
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

  // Replaced through a temporary file beside the entry (behind any symbolic link), so that a
  // failed write leaves the old launcher whole; the entry keeps its mode and, where we may, its owner.
  GCharPtr target(realpath(filename, nullptr));
  if (!target) {
    _morvek_vfs_set_g_error_from_current_errno(error);
    return FALSE;
  }
  struct stat st;
  // Replacing needs only the folder's write permission; the user must be allowed to change the entry itself.
  if (stat(target.get(), &st) != 0 || access(target.get(), W_OK) != 0) {
    _morvek_vfs_set_g_error_from_current_errno(error);
    return FALSE;
  }
  GCharPtr temp(g_strdup_printf("%s.XXXXXX", target.get()));
  const int fd = g_mkstemp_full(temp.get(), O_WRONLY | O_CLOEXEC, st.st_mode & 07777);
  if (fd < 0) {
    _morvek_vfs_set_g_error_from_current_errno(error);
    return FALSE;
  }
  auto fail = [&](int serrno) {
    if (fd >= 0) close(fd);
    unlink(temp.get());
    _morvek_vfs_set_g_error_from_errno(error, serrno);
    return FALSE;
  };
  for (gsize done_bytes = 0; done_bytes < length;) {
    const ssize_t n = write(fd, data.get() + done_bytes, length - done_bytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done_bytes += static_cast<gsize>(n);
  }
  if (fchmod(fd, st.st_mode & 07777) != 0) return fail(errno);
  if ((st.st_uid != geteuid() || st.st_gid != getegid()) && fchown(fd, st.st_uid, st.st_gid) != 0 &&
      st.st_uid != geteuid())
    return fail(errno);
  if (fsync(fd) != 0) return fail(errno);
  if (close(fd) != 0) {
    const int serrno = errno;
    unlink(temp.get());
    _morvek_vfs_set_g_error_from_errno(error, serrno);
    return FALSE;
  }
  if (rename(temp.get(), target.get()) != 0) {
    const int serrno = errno;
    unlink(temp.get());
    _morvek_vfs_set_g_error_from_errno(error, serrno);
    return FALSE;
  }
  return TRUE;
}
