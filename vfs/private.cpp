/*
 * Supplies small helpers to the rest of the file system layer: type registration, value array
 * disposal, error setters, a scheme check, URI unescaping and the rewriting of one desktop entry
 * key. The errno setters build on one another, the variadic one handing its arguments to the
 * va_list one and the current-errno one passing errno on. The desktop entry writer reports its
 * system call failures through them. No state is kept between calls.
 */
#include "vfs/private.h"

#include <glib/gi18n-lib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/check.h"
#include "support/ref-ptr.h"
#include "vfs/path.h"

using morvek::GCharPtr;

// Both sizes must fit in 16 bits, because GTypeInfo stores them as guint16. The info can live on
// the stack since GLib copies it during registration.
GType _morvek_vfs_g_type_register_simple(GType type_parent, const gchar *type_name, guint class_size,
                                         GClassInitFunc class_init, guint instance_size,
                                         GInstanceInitFunc instance_init, GTypeFlags flags) {
  GTypeInfo info = {};
  info.class_size = static_cast<guint16>(class_size);
  info.class_init = class_init;
  info.instance_size = static_cast<guint16>(instance_size);
  info.instance_init = instance_init;
  return g_type_register_static(type_parent, g_intern_string(type_name), &info, flags);
}

void _morvek_vfs_g_value_array_free(GValue *values, guint n_values) {
  // Counting n down to 1 and indexing n - 1 keeps the unsigned counter from wrapping; with
  // n_values 0 only the g_free remains.
  for (guint n = n_values; n > 0; --n) g_value_unset(&values[n - 1]);
  g_free(values);
}

void _morvek_vfs_set_g_error_from_errno(GError **error, gint serrno) {
  g_set_error_literal(error, G_FILE_ERROR, g_file_error_from_errno(serrno), g_strerror(serrno));
}

// Reads errno at the moment of the call, so call it straight after the failing function, before
// any cleanup that could change errno.
void _morvek_vfs_set_g_error_from_current_errno(GError **error) { _morvek_vfs_set_g_error_from_errno(error, errno); }

void _morvek_vfs_set_g_error_from_errno_valist(GError **error, gint serrno, const gchar *format, va_list args) {
  // Without an error to fill, the formatting is skipped; va_end stays the caller's job either way.
  if (error == nullptr) return;
  GCharPtr text(g_strdup_vprintf(format, args));
  // The formatted text goes in as an argument, not as a format, so a percent sign in a file name
  // is copied literally.
  g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(serrno), "%s: %s", text.get(), g_strerror(serrno));
}

void _morvek_vfs_set_g_error_from_errno_format(GError **error, gint serrno, const gchar *format, ...) {
  va_list args;
  va_start(args, format);
  _morvek_vfs_set_g_error_from_errno_valist(error, serrno, format, args);
  va_end(args);
}

void _morvek_vfs_set_g_error_not_supported(GError **error) {
  g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_NOSYS, _("Operation not supported"));
}

// Stops at the first path outside the file scheme; an empty list passes.
gboolean _morvek_vfs_check_only_local(GList *path_list, GError **error) {
  for (GList *lp = path_list; lp != nullptr; lp = lp->next) {
    if (morvek_vfs_path_get_scheme(static_cast<MorvekVfsPath *>(lp->data)) != MORVEK_VFS_PATH_SCHEME_FILE) {
      _morvek_vfs_set_g_error_not_supported(error);
      return FALSE;
    }
  }
  return TRUE;
}

gchar *_morvek_vfs_unescape_uri(const gchar *escaped_string, const gchar *illegal_characters,
                                gboolean ascii_must_not_be_escaped, GError **error) {
  MK_RETURN_VAL_IF_FAIL(escaped_string != nullptr, nullptr);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, nullptr);

  // Decoding never lengthens the text, since three characters become one byte, so the input length
  // plus the terminator is enough.
  GCharPtr result(static_cast<gchar *>(g_malloc(strlen(escaped_string) + 1)));
  gchar *out = result.get();
  for (const gchar *in = escaped_string; *in != '\0'; ++in) {
    if (*in != '%') {
      *out++ = *in;
      continue;
    }
    const gint hi = g_ascii_xdigit_value(in[1]);
    // The second digit is read only if the first was valid: after a trailing "%", in[1] is the
    // terminator and in[2] lies beyond the string.
    const gint lo = hi < 0 ? -1 : g_ascii_xdigit_value(in[2]);
    // For "%2F", hi is 2 and lo is 15, giving 0x2F, a slash, which is refused if
    // illegal_characters contains it.
    const gint c = (hi << 4) | lo;
    if (hi < 0 || lo < 0 || c == 0 || (ascii_must_not_be_escaped && c >= 0x20 && c <= 0x7f) ||
        (illegal_characters != nullptr && strchr(illegal_characters, c) != nullptr)) {
      g_set_error_literal(error, G_CONVERT_ERROR, G_CONVERT_ERROR_BAD_URI, _("Invalidly escaped characters"));
      return nullptr;
    }
    *out++ = static_cast<gchar>(c);
    in += 2;
  }
  *out = '\0';
  return result.release();
}

gboolean _morvek_vfs_desktop_file_set_value(const gchar *filename, const gchar *key, const gchar *value,
                                            GError **error) {
  MK_RETURN_VAL_IF_FAIL(filename != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(key != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(value != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, FALSE);

  static constexpr const gchar group[] = "Desktop Entry";
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> key_file(g_key_file_new(), g_key_file_free);
  // Comments and translations must be loaded, or writing the key file back would drop them from
  // the entry.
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
  // With languages de_DE, de, C and a file holding Name and Name[de], only Name[de] changes.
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
  // Fills in the XXXXXX within temp itself, so temp names the real file from here on.
  const int fd = g_mkstemp_full(temp.get(), O_WRONLY | O_CLOEXEC, st.st_mode & 07777);
  if (fd < 0) {
    _morvek_vfs_set_g_error_from_current_errno(error);
    return FALSE;
  }
  // For failures while fd is still open. Taking the error number by value keeps it from being
  // overwritten by close or unlink.
  auto fail = [&](int serrno) {
    if (fd >= 0) close(fd);
    unlink(temp.get());
    _morvek_vfs_set_g_error_from_errno(error, serrno);
    return FALSE;
  };
  // A write may take fewer bytes than asked, so each round resumes after those already written.
  for (gsize done_bytes = 0; done_bytes < length;) {
    const ssize_t n = write(fd, data.get() + done_bytes, length - done_bytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done_bytes += static_cast<gsize>(n);
  }
  // The umask may have cut the mode at creation: 0664 under umask 022 gives 0644, and this
  // restores 0664.
  if (fchmod(fd, st.st_mode & 07777) != 0) return fail(errno);
  // A failed fchown is tolerated if the user owns the entry, where only the group can differ; for
  // another owner's entry it aborts, as the rename would change the owner.
  if ((st.st_uid != geteuid() || st.st_gid != getegid()) && fchown(fd, st.st_uid, st.st_gid) != 0 &&
      st.st_uid != geteuid())
    return fail(errno);
  // Flushes the data before the rename, so that a crash cannot leave the entry's name on unwritten
  // contents.
  if (fsync(fd) != 0) return fail(errno);
  // Cleans up without fail, which would close the descriptor a second time.
  if (close(fd) != 0) {
    const int serrno = errno;
    unlink(temp.get());
    _morvek_vfs_set_g_error_from_errno(error, serrno);
    return FALSE;
  }
  // Within one folder rename swaps the file atomically: readers see the old entry or the new one,
  // never a partial one.
  if (rename(temp.get(), target.get()) != 0) {
    const int serrno = errno;
    unlink(temp.get());
    _morvek_vfs_set_g_error_from_errno(error, serrno);
    return FALSE;
  }
  return TRUE;
}
