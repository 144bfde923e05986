#include "widgets/thumb-cache.h"

#include <glib/gi18n-lib.h>
#include <glib/gstdio.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "widgets/bounded-image.h"
#include "widgets/compat.h"
#include "widgets/md5.h"
#include "widgets/pixbuf.h"
#include "util/ref-ptr.h"
#include "util/util.h"

using morvek::GCharPtr;

namespace {

void set_noent(GError **error) { g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_NOENT, g_strerror(ENOENT)); }

// The file may come from anywhere (a download picked in a file chooser) and is decoded here, in
// the program: one larger than any image worth a thumbnail, in bytes or in the pixels its head
// claims, is refused before the decoder allocates them or reads to its end. A file that is no
// image is left to the decoder, which reads at most the bytes allowed here and reports it.
// A photograph is the one image a user most wants previewed and is the exception: its decoder
// scales by up to eight in each direction while it reads, so a camera's JPEG of many megapixels
// costs no more than the limit.
constexpr gint64 kJpegScaleArea = 8 * 8;
constexpr gint64 kJpegMaxFileSize = 4 * ZUB_GDK_PIXBUF_MAX_FILE_SIZE;

// Also gives the most bytes the decoding may read, in case the file grows meanwhile.
bool within_limits(const gchar *filename, const struct stat &sb, gsize *max_bytes, GError **error) {
  bool fits = sb.st_size <= kJpegMaxFileSize;
  *max_bytes = gsize(ZUB_GDK_PIXBUF_MAX_FILE_SIZE);
  if (fits) {
    gint width = 0, height = 0;
    GdkPixbufFormat *format =
        zub_gdk_pixbuf_get_file_info_within(filename, gsize(ZUB_GDK_PIXBUF_MAX_FILE_SIZE), &width, &height);
    if (format != nullptr && gdk_pixbuf_format_is_scalable(format)) {
      fits = sb.st_size <= ZUB_GDK_PIXBUF_MAX_FILE_SIZE;
    } else {
      GCharPtr format_name(format != nullptr ? gdk_pixbuf_format_get_name(format) : nullptr);
      const bool jpeg = g_strcmp0(format_name.get(), "jpeg") == 0;
      if (jpeg) *max_bytes = gsize(kJpegMaxFileSize);
      fits = (jpeg || sb.st_size <= ZUB_GDK_PIXBUF_MAX_FILE_SIZE) &&
             gint64(width) * gint64(height) <= ZUB_GDK_PIXBUF_MAX_PIXELS * (jpeg ? kJpegScaleArea : 1);
    }
  }
  if (!fits) {
    _zub_i18n_init();
    GCharPtr display_name(g_filename_display_name(filename));
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                _("Image \"%s\" is too large to be shown"), display_name.get());
  }
  return fits;
}

}  // namespace

gchar *_zub_thumbnail_get_path(const gchar *uri, gint size) {
  GCharPtr md5(zub_str_get_md5_str(uri));
  return g_strconcat(yorb_get_homedir(), "/.thumbnails/", size == 128 ? "normal" : "large", "/", md5.get(), ".png",
                     nullptr);
}

GdkPixbuf *_zub_thumbnail_load(const gchar *thumbnail_file, const gchar *uri, gint64 mtime, GError **error) {
  // Read in the main thread from a folder that every program of the user writes to: taken only as
  // a PNG of no more than a thumbnail's size, opened without waiting for a writer.
  GdkPixbuf *pixbuf = _zub_thumbnail_file_load(thumbnail_file, "png", ZUB_THUMBNAIL_MAX_SIDE, 0, 0, error);
  if (pixbuf == nullptr) return nullptr;
  const gchar *thumb_uri = gdk_pixbuf_get_option(pixbuf, "tEXt::Thumb::URI");
  const gchar *thumb_mtime = gdk_pixbuf_get_option(pixbuf, "tEXt::Thumb::MTime");
  bool valid = thumb_uri != nullptr && thumb_mtime != nullptr && strcmp(thumb_uri, uri) == 0;
  if (valid && mtime != -1) {
    errno = 0;
    gchar *end = nullptr;
    const unsigned long long value = g_ascii_strtoull(thumb_mtime, &end, 10);
    valid = errno == 0 && end != thumb_mtime && *end == '\0' && mtime >= 0 &&
            value == static_cast<unsigned long long>(mtime);
  }
  if (!valid) {
    g_object_unref(pixbuf);
    set_noent(error);
    return nullptr;
  }
  return pixbuf;
}

GdkPixbuf *_zub_thumbnail_get_for_file(const gchar *filename, gint size, GError **error) {
  struct stat sb {};
  if (g_stat(filename, &sb) != 0) {
    const int serrno = errno;
    g_set_error_literal(error, G_FILE_ERROR, g_file_error_from_errno(serrno), g_strerror(serrno));
    return nullptr;
  }
  GCharPtr uri(g_filename_to_uri(filename, nullptr, error));
  if (!uri) return nullptr;
  GCharPtr thumbnail_file(_zub_thumbnail_get_path(uri.get(), size));

  GdkPixbuf *pixbuf = _zub_thumbnail_load(thumbnail_file.get(), uri.get(), sb.st_mtime, nullptr);
  if (pixbuf != nullptr) return pixbuf;

  gsize max_bytes = 0;
  if (!within_limits(filename, sb, &max_bytes, error)) return nullptr;
  pixbuf = _zub_gdk_pixbuf_new_from_bounded_file(filename, max_bytes, size, size, FALSE, error);
  if (pixbuf == nullptr) return nullptr;

  GError *save_error = nullptr;
  GCharPtr folder(g_path_get_dirname(thumbnail_file.get()));
  GCharPtr tmp_path;
  bool stored = false;
  if (yorb_mkdirhier(folder.get(), 0700, &save_error)) {
    tmp_path.reset(g_strconcat(thumbnail_file.get(), ".XXXXXX", nullptr));
    const int fd = g_mkstemp(tmp_path.get());
    if (fd < 0) {
      const int serrno = errno;
      tmp_path.reset();
      g_set_error_literal(&save_error, G_FILE_ERROR, g_file_error_from_errno(serrno), g_strerror(serrno));
    } else {
      close(fd);
      const std::string mtime_text = std::to_string(static_cast<unsigned long>(sb.st_mtime));
      if (gdk_pixbuf_save(pixbuf, tmp_path.get(), "png", &save_error, "tEXt::Thumb::URI", uri.get(),
                          "tEXt::Thumb::MTime", mtime_text.c_str(), "tEXt::Software", "Quembrit 1.0.2", nullptr)) {
        if (g_rename(tmp_path.get(), thumbnail_file.get()) == 0) {
          stored = true;
        } else {
          const int serrno = errno;
          g_set_error_literal(&save_error, G_FILE_ERROR, g_file_error_from_errno(serrno), g_strerror(serrno));
        }
      }
    }
  }
  if (!stored) {
    if (tmp_path) g_unlink(tmp_path.get());
    g_warning("Failed to save generated thumbnail for \"%s\" to \"%s\": %s", filename, thumbnail_file.get(),
              save_error != nullptr ? save_error->message : "");
    g_clear_error(&save_error);
  }
  return pixbuf;
}

GdkPixbuf *_zub_thumbnail_get_for_uri(const gchar *uri, gint size, GError **error) {
  GCharPtr thumbnail_file(_zub_thumbnail_get_path(uri, size));
  return _zub_thumbnail_load(thumbnail_file.get(), uri, -1, error);
}
