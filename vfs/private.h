// Helpers shared by the parts of the virtual file system; not for use outside vfs/.
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

// Registers a static type with exactly these class and instance functions and sizes (no base
// init or finalize, no class data, no value table).
GType _morvek_vfs_g_type_register_simple(GType type_parent, const gchar *type_name, guint class_size,
                                         GClassInitFunc class_init, guint instance_size,
                                         GInstanceInitFunc instance_init, GTypeFlags flags);

// Unsets each of the n_values values, the last first, and frees the array with g_free.
void _morvek_vfs_g_value_array_free(GValue *values, guint n_values);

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

// Decodes %XX escapes into a new string. Fails with G_CONVERT_ERROR_BAD_URI on a malformed escape,
// an escaped NUL, an escaped byte from illegal_characters, or (with ascii_must_not_be_escaped) an
// escaped byte in 0x20-0x7F.
gchar *_morvek_vfs_unescape_uri(const gchar *escaped_string, const gchar *illegal_characters,
                                gboolean ascii_must_not_be_escaped, GError **error);

// Sets key in the "Desktop Entry" group of the desktop entry at filename (its localised variant
// for the first of the user's languages that has one) and replaces the file through a temporary file beside it, keeping its mode.
gboolean _morvek_vfs_desktop_file_set_value(const gchar *filename, const gchar *key, const gchar *value,
                                            GError **error);

G_END_DECLS
