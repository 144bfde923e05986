// The widget library's own small thumbnail cache: lookup, validation and on-demand generation of
// the thumbnail of one local file, for the icon cell renderer and the file chooser preview. The
// virtual file system's thumbnail factory shares the layout (~/.thumbnails/<size>/<md5>.png).
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

G_BEGIN_DECLS

// The thumbnail file's name for a URI: "normal" for size 128, "large" for every other size.
// Internal; new string.
gchar *_zub_thumbnail_get_path(const gchar *uri, gint size);

// The pixbuf in thumbnail_file when its Thumb::URI equals uri and (unless mtime is -1) its
// Thumb::MTime equals mtime; else NULL with G_FILE_ERROR_NOENT (or the loader's error).
GdkPixbuf *_zub_thumbnail_load(const gchar *thumbnail_file, const gchar *uri, gint64 mtime, GError **error);
// The thumbnail of a local file, made and stored when missing or stale. New reference or NULL.
GdkPixbuf *_zub_thumbnail_get_for_file(const gchar *filename, gint size, GError **error);
// The cached thumbnail of uri whatever its MTime; never generates. New reference or NULL.
GdkPixbuf *_zub_thumbnail_get_for_uri(const gchar *uri, gint size, GError **error);

G_END_DECLS
