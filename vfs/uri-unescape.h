// URI unescaping of the virtual file system; not for use outside vfs/.
#pragma once

#include <glib.h>

G_BEGIN_DECLS

// Decodes %XX escapes into a new string. Fails with G_CONVERT_ERROR_BAD_URI on a malformed escape,
// an escaped NUL, an escaped byte from illegal_characters, or (with ascii_must_not_be_escaped) an
// escaped byte in 0x20-0x7F.
gchar *_morvek_vfs_unescape_uri(const gchar *escaped_string, const gchar *illegal_characters,
                                gboolean ascii_must_not_be_escaped, GError **error);

G_END_DECLS
