// Rewriting one key of a desktop entry; not for use outside vfs/.
#pragma once

#include <glib.h>

G_BEGIN_DECLS

// Sets key in the "Desktop Entry" group of the desktop entry at filename (its localised variant
// for the first of the user's languages that has one). The user's own entry with one link in a
// folder the user may write is replaced through a temporary file beside it; any other writable
// entry is rewritten in place, so that its owner and hard links stay. The mode is kept.
gboolean _morvek_vfs_desktop_file_set_value(const gchar *filename, const gchar *key, const gchar *value,
                                            GError **error);

G_END_DECLS
