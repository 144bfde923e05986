// Keeps the two thumbnail lookup functions registered at run time and passes each request on to
// them, with a plain scaled load standing in for files and an error for URIs.
#define G_LOG_DOMAIN "zub"

#include "support/thumbnail-preview.h"

#include <glib/gi18n-lib.h>

#include "support/compat.h"
#include "support/pixbuf.h"

namespace {

// Both start out null and are tested separately, so registering one alone leaves the other's
// fallback working.
ZubThumbnailForFileFunc cache_for_file;
ZubThumbnailForUriFunc cache_for_uri;

}  // namespace

void _zub_thumbnail_cache_register(ZubThumbnailForFileFunc for_file, ZubThumbnailForUriFunc for_uri) {
  cache_for_file = for_file;
  cache_for_uri = for_uri;
}

GdkPixbuf *_zub_thumbnail_cache_get_for_file(const gchar *path, gint size, GError **error) {
  if (cache_for_file != nullptr) return cache_for_file(path, size, error);
  return zub_gdk_pixbuf_new_from_file_at_max_size(path, size, size, TRUE, error);
}

GdkPixbuf *_zub_thumbnail_cache_get_for_uri(const gchar *uri, gint size, GError **error) {
  if (cache_for_uri != nullptr) return cache_for_uri(uri, size, error);
  g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_NOENT, g_strerror(ENOENT));
  return nullptr;
}
