// GError helpers shared by the parts of the virtual file system; not for use outside vfs/.
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

// G_FILE_ERROR with the code for the system error and the system's text.
void _morvek_vfs_set_g_error_from_errno(GError **error, gint serrno);
void _morvek_vfs_set_g_error_from_current_errno(GError **error);
// As above, the message being the formatted text, ": " and the system's text.
void _morvek_vfs_set_g_error_from_errno_format(GError **error, gint serrno, const gchar *format, ...)
    G_GNUC_PRINTF(3, 4);
void _morvek_vfs_set_g_error_from_errno_valist(GError **error, gint serrno, const gchar *format, va_list args)
    G_GNUC_PRINTF(3, 0);

// G_FILE_ERROR_NOSYS, "Operation not supported".
void _morvek_vfs_set_g_error_not_supported(GError **error);

// FALSE, with "Operation not supported", when any path of path_list is in the trash scheme.
gboolean _morvek_vfs_check_only_local(GList *path_list, GError **error);

G_END_DECLS
