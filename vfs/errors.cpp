/*
 * Fills GErrors in the G_FILE_ERROR domain, from an errno value or for an unsupported operation.
 * The variadic form hands its arguments to the va_list form, and the local-only check reports
 * through the not-supported helper.
 */
#include "vfs/errors.h"

#include <glib/gi18n-lib.h>

#include <cerrno>

#include "util/ref-ptr.h"
#include "vfs/path.h"

using morvek::GCharPtr;

void _morvek_vfs_set_g_error_from_errno(GError **error, gint serrno) {
  g_set_error_literal(error, G_FILE_ERROR, g_file_error_from_errno(serrno), g_strerror(serrno));
}

// Call this right after the failure, since another library call may overwrite errno.
void _morvek_vfs_set_g_error_from_current_errno(GError **error) { _morvek_vfs_set_g_error_from_errno(error, errno); }

void _morvek_vfs_set_g_error_from_errno_valist(GError **error, gint serrno, const gchar *format, va_list args) {
  if (error == nullptr) return;
  GCharPtr text(g_strdup_vprintf(format, args));
  // With ENOENT and the text "open x" this gives "open x: No such file or directory" in an English
  // locale.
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
