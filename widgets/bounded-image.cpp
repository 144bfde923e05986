#include "widgets/bounded-image.h"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "util/check.h"
#include "util/file-contents.h"
#include "widgets/compat.h"

namespace {

constexpr guint8 kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kTem = 0x01;

bool is_restart(guint8 m) { return m >= 0xD0 && m <= 0xD7; }

struct Fit {
  gint width;
  gint height;
  bool enlarge;
};

gint at_least_one(double v) { return std::max(1, static_cast<gint>(std::lround(v))); }

void fit_size_prepared(GdkPixbufLoader *loader, gint width, gint height, const Fit *fit) {
  if (width <= 0 || height <= 0) return;
  GdkPixbufFormat *format = gdk_pixbuf_loader_get_format(loader);
  const bool scalable = format != nullptr && gdk_pixbuf_format_is_scalable(format);
  if (!scalable && !fit->enlarge && width <= fit->width && height <= fit->height) return;
  const double wratio = static_cast<double>(width) / fit->width;
  const double hratio = static_cast<double>(height) / fit->height;
  if (wratio > hratio)
    gdk_pixbuf_loader_set_size(loader, fit->width, at_least_one(height / wratio));
  else
    gdk_pixbuf_loader_set_size(loader, at_least_one(width / hratio), fit->height);
}

void set_image_error(GError **error, GQuark domain, gint code, const char *format, const gchar *filename,
                     const char *detail = nullptr) {
  gchar *display_name = g_filename_display_name(filename);
  g_set_error(error, domain, code, format, display_name, detail);
  g_free(display_name);
}

}  // namespace

guint _zub_jpeg_count_scans(const guint8 *data, gsize size, guint limit) {
  MK_RETURN_VAL_IF_FAIL(data != NULL || size == 0, 0);
  if (size < 2 || data[0] != 0xFF || data[1] != kSoi) return 0;
  guint scans = 0;
  gsize pos = 2;
  while (pos < size) {
    // The decoder takes any bytes before an FF for garbage (with a warning only), any run of FF
    // for fill, and FF 00 for a data byte: the walk must not stop where the decoder goes on.
    const void *ff = memchr(data + pos, 0xFF, size - pos);
    if (ff == nullptr) break;
    pos = gsize(static_cast<const guint8 *>(ff) - data);
    while (pos < size && data[pos] == 0xFF) ++pos;
    if (pos >= size) break;
    const guint8 marker = data[pos++];
    if (marker == 0x00 || is_restart(marker) || marker == kTem || marker == kSoi) continue;
    if (marker == kEoi) break;
    if (marker == kSos && ++scans > limit) break;
    if (size - pos < 2) break;
    // A length below its own two bytes skips nothing more, as the decoder reads it.
    const gsize length = gsize(data[pos]) << 8 | data[pos + 1];
    pos += std::max<gsize>(length, 2);
  }
  return scans;
}

GdkPixbuf *_zub_gdk_pixbuf_new_from_bounded_file(const gchar *filename, gsize max_bytes, gint width, gint height,
                                                 gboolean enlarge, GError **error) {
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(filename != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(width > 0, nullptr);
  MK_RETURN_VAL_IF_FAIL(height > 0, nullptr);
  _zub_i18n_init();

  std::string bytes;
  if (const int serrno = morvek::read_bounded_file(filename, max_bytes, bytes)) {
    if (serrno == EFBIG)
      set_image_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                      _("Image \"%s\" is too large to be shown"), filename);
    else
      set_image_error(error, G_FILE_ERROR, g_file_error_from_errno(serrno), _("Failed to open file \"%s\": %s"),
                      filename, g_strerror(serrno));
    return nullptr;
  }
  const auto *data = reinterpret_cast<const guint8 *>(bytes.data());
  if (_zub_jpeg_count_scans(data, bytes.size(), ZUB_JPEG_MAX_SCANS) > ZUB_JPEG_MAX_SCANS) {
    set_image_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                    _("Image \"%s\" is made of too many scans to be shown"), filename);
    return nullptr;
  }

  GdkPixbufLoader *loader = gdk_pixbuf_loader_new();
  Fit fit{width, height, enlarge != FALSE};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(fit_size_prepared), &fit);
  bool fed = true;
  constexpr gsize kPiece = 64 * 1024;
  for (gsize at = 0; fed && at < bytes.size(); at += kPiece)
    fed = gdk_pixbuf_loader_write(loader, data + at, std::min(kPiece, bytes.size() - at), error);
  // The loader is closed in every case; after a failure its own complaint is not wanted.
  const gboolean closed = gdk_pixbuf_loader_close(loader, fed ? error : nullptr);
  GdkPixbuf *pixbuf = fed && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf != nullptr)
    g_object_ref(pixbuf);
  else if (fed && closed)
    set_image_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                    _("Failed to load image \"%s\": Unknown reason, probably a corrupt image file"), filename);
  g_object_unref(loader);
  return pixbuf;
}
