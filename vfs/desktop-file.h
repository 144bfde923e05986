// Reading a desktop entry whole and rewriting one of its keys; not for use outside the program.
#pragma once

#include <glib.h>

G_BEGIN_DECLS

// Sets key in the "Desktop Entry" group of the desktop entry at filename (its localised variant
// for the first of the user's languages that has one). The user's own entry with one link in a
// folder the user may write is replaced through a temporary file beside it; any other writable
// entry is rewritten in place, so that its owner and hard links stay. The mode is kept.
gboolean _morvek_vfs_desktop_file_set_value(const gchar *filename, const gchar *key, const gchar *value,
                                            GError **error);

// Loads the desktop entry at filename into key_file, as g_key_file_load_from_file does, but refuses
// one that is no regular file (a FIFO would block the reader) or larger than any launcher is (a
// sparse file of gigabytes named *.desktop would be read whole), with a G_FILE_ERROR.
gboolean _morvek_vfs_desktop_file_load(GKeyFile *key_file, const gchar *filename, GKeyFileFlags flags,
                                       GError **error);

G_END_DECLS
