/*
 * Decodes image files into pixbufs under limits on file size, JPEG scan count and, for thumbnails,
 * pixel dimensions. Both loading functions read the whole file into memory, check those bytes and
 * then feed the same bytes to a GdkPixbufLoader in pieces. The loader's size-prepared signal comes
 * when the dimensions are known but the pixels are not yet decoded: one handler uses it to scale
 * the image into a box, the other to stop an oversized thumbnail. Errors made here carry the
 * file's display name in a translated message.
 */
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
#include "widgets/pixbuf.h"

namespace {

constexpr guint8 kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kTem = 0x01;

// Restart markers stand inside entropy-coded data and have no length field, so the scan walk must
// not read one after them.
bool is_restart(guint8 m) { return m >= 0xD0 && m <= 0xD7; }

// Passed to the signal handler by address from the loading function's stack, so it has to outlive
// the loader.
struct Fit {
  gint width;
  gint height;
  bool enlarge;
};

// Rounding alone could give 0 for a thin image: 1000 x 2 fitted to a width of 100 has a height of
// 0.2. A size of zero would make the decoder stop.
gint at_least_one(double v) { return std::max(1, static_cast<gint>(std::lround(v))); }

// The side with the larger ratio fills the box and the other follows. For 400 x 100 in a box of
// 100 x 50 the ratios are 4 and 2, so the result is 100 x 25.
void fit_size_prepared(GdkPixbufLoader *loader, gint width, gint height, const Fit *fit) {
  if (width <= 0 || height <= 0) return;
  GdkPixbufFormat *format = gdk_pixbuf_loader_get_format(loader);
  const bool scalable = format != nullptr && gdk_pixbuf_format_is_scalable(format);
  // Returning without setting a size leaves the image at its own dimensions. An unknown format
  // counts as not scalable.
  if (!scalable && !fit->enlarge && width <= fit->width && height <= fit->height) return;
  const double wratio = static_cast<double>(width) / fit->width;
  const double hratio = static_cast<double>(height) / fit->height;
  if (wratio > hratio)
    gdk_pixbuf_loader_set_size(loader, fit->width, at_least_one(height / wratio));
  else
    gdk_pixbuf_loader_set_size(loader, at_least_one(width / hratio), fit->height);
}

// The detail fills a second %s in the format; formats with a single one ignore it.
void set_image_error(GError **error, GQuark domain, gint code, const char *format, const gchar *filename,
                     const char *detail = nullptr) {
  // File names need not be UTF-8, but error messages must be, hence the converted copy.
  gchar *display_name = g_filename_display_name(filename);
  g_set_error(error, domain, code, format, display_name, detail);
  g_free(display_name);
}

// The claimed size of a cached thumbnail, refused before the decoder allocates it: setting a size
// of nothing makes the decoder stop.
struct Claim {
  gint max_side;
  // Tells the caller that decoding stopped because of the size, not because of a corrupt image.
  bool too_large = false;
};

void claim_size_prepared(GdkPixbufLoader *loader, gint width, gint height, Claim *claim) {
  // The bound is inclusive: with max_side 512 a side of 512 passes and 513 is refused.
  if (width <= claim->max_side && height <= claim->max_side) return;
  claim->too_large = true;
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// Reads a big-endian number: 00 00 02 00 gives 512. The first byte is widened before the shift, as
// a value of 0x80 or more would not fit a signed int.
guint32 be32(const guint8 *p) { return guint32(p[0]) << 24 | guint32(p[1]) << 16 | guint32(p[2]) << 8 | p[3]; }

// Whether the bytes start as an image of the format, a PNG's header naming a size within the bound.
bool has_signature(const std::string &bytes, const gchar *format, gint max_side, bool *too_large) {
  const auto *data = reinterpret_cast<const guint8 *>(bytes.data());
  if (strcmp(format, "png") == 0) {
    static const char kPng[] = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR";
    // 24 bytes reach to the end of the height: 16 for the signature and the start of IHDR, then 4
    // for the width at 16 and 4 for the height at 20.
    if (bytes.size() < 24 || memcmp(data, kPng, 16) != 0) return false;
    *too_large = be32(data + 16) > guint32(max_side) || be32(data + 20) > guint32(max_side);
    // An oversized PNG also counts as no match; the caller reads too_large to pick the message.
    return !*too_large;
  }
  // A JPEG's dimensions are not looked at here; claim_size_prepared checks them during decoding.
  if (strcmp(format, "jpeg") == 0) return bytes.size() >= 3 && data[0] == 0xFF && data[1] == kSoi && data[2] == 0xFF;
  return false;
}

// The progressive loader keeps only the text chunks before the image data; a thumbnail may carry
// its keys after it, as valid a place. Those are added from the bytes, where the loader left them out.
void add_late_png_texts(const std::string &bytes, GdkPixbuf *pixbuf) {
  const auto *data = reinterpret_cast<const guint8 *>(bytes.data());
  // A chunk is a 4-byte length, a 4-byte type, the body and a 4-byte checksum, so 12 bytes
  // surround the body. The first chunk follows the 8-byte signature. The loop condition also keeps
  // the subtraction below from wrapping around.
  for (gsize pos = 8; pos + 12 <= bytes.size();) {
    const gsize length = be32(data + pos);
    if (length > bytes.size() - pos - 12) break;
    const guint8 *type = data + pos + 4, *body = data + pos + 8;
    if (memcmp(type, "IEND", 4) == 0) break;
    if (memcmp(type, "tEXt", 4) == 0) {
      const auto *nul = static_cast<const guint8 *>(memchr(body, 0, length));
      // The key ends at the first NUL. Without one the length is 0 and the chunk is skipped, as is
      // a key of 80 bytes or more.
      const gsize key_length = nul != nullptr ? gsize(nul - body) : 0;
      if (key_length > 0 && key_length < 80) {
        const std::string key = "tEXt::" + std::string(reinterpret_cast<const char *>(body), key_length);
        // A key that is already set stays as it is, so the first of several chunks with the same
        // key wins.
        if (gdk_pixbuf_get_option(pixbuf, key.c_str()) == nullptr) {
          // PNG stores this text as Latin-1, while pixbuf options are UTF-8. The value is what
          // remains after the key and its NUL: a body of 20 bytes with a 5-byte key leaves 14.
          gchar *value = g_convert(reinterpret_cast<const gchar *>(nul + 1), gssize(length - key_length - 1), "UTF-8",
                                   "ISO-8859-1", nullptr, nullptr, nullptr);
          if (value != nullptr) gdk_pixbuf_set_option(pixbuf, key.c_str(), value);
          g_free(value);
        }
      }
    }
    pos += 12 + length;
  }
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
    // A run of FF that reaches the end of the data has no marker after it.
    if (pos >= size) break;
    const guint8 marker = data[pos++];
    // None of these is followed by a length field, so the search simply resumes at the next byte.
    if (marker == 0x00 || is_restart(marker) || marker == kTem || marker == kSoi) continue;
    if (marker == kEoi) break;
    // A scan counts as soon as its marker is seen, even if the data ends right after it. With a
    // limit of 36 the result is 37 for any larger number.
    if (marker == kSos && ++scans > limit) break;
    if (size - pos < 2) break;
    // A length below its own two bytes skips nothing more, as the decoder reads it.
    const gsize length = gsize(data[pos]) << 8 | data[pos + 1];
    // The length includes its own two bytes: for FF DA 00 08 at offset 2, pos is 4 here and
    // becomes 12. After a scan header the memchr above then passes over the compressed data. A
    // length that leads past the end finishes the loop.
    pos += std::max<gsize>(length, 2);
  }
  return scans;
}

namespace {

// The whole file, read once without waiting for a writer; FALSE with error when it cannot be read
// or is larger than max_bytes.
bool read_image_bytes(const gchar *filename, gsize max_bytes, std::string &bytes, GError **error) {
  const int serrno = morvek::read_bounded_file(filename, max_bytes, bytes);
  if (serrno == 0) return true;
  // A file over max_bytes is told apart from other failures by this code, and gets its own message
  // and error domain.
  if (serrno == EFBIG)
    set_image_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    _("Image \"%s\" is too large to be shown"), filename);
  else
    set_image_error(error, G_FILE_ERROR, g_file_error_from_errno(serrno), _("Failed to open file \"%s\": %s"),
                    filename, g_strerror(serrno));
  return false;
}

}  // namespace

GdkPixbuf *_zub_gdk_pixbuf_new_from_bounded_file(const gchar *filename, gsize max_bytes, gint width, gint height,
                                                 gboolean enlarge, GError **error) {
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(filename != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(width > 0, nullptr);
  MK_RETURN_VAL_IF_FAIL(height > 0, nullptr);
  _zub_i18n_init();

  std::string bytes;
  if (!read_image_bytes(filename, max_bytes, bytes, error)) return nullptr;
  const auto *data = reinterpret_cast<const guint8 *>(bytes.data());
  // Data that is not a JPEG counts 0 scans and passes on to the loader, which works out the format
  // itself.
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
  // Feeding stops at the first refused piece. 150000 bytes go in as 65536, 65536 and 18928.
  for (gsize at = 0; fed && at < bytes.size(); at += kPiece)
    fed = gdk_pixbuf_loader_write(loader, data + at, std::min(kPiece, bytes.size() - at), error);
  // The loader is closed in every case; after a failure its own complaint is not wanted.
  const gboolean closed = gdk_pixbuf_loader_close(loader, fed ? error : nullptr);
  GdkPixbuf *pixbuf = fed && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The pixbuf belongs to the loader, so it needs its own reference before the loader is released.
  // A loader that closed without error and still has no pixbuf set no error, so one is made here.
  if (pixbuf != nullptr)
    g_object_ref(pixbuf);
  else if (fed && closed)
    set_image_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                    _("Failed to load image \"%s\": Unknown reason, probably a corrupt image file"), filename);
  g_object_unref(loader);
  return pixbuf;
}

// The steps are signature, scan count, decoding, late text chunks and then scaling. For a max_side
// of 512 the file may have 4 * 512 * 512 + 1048576 = 2097152 bytes, unless
// ZUB_GDK_PIXBUF_MAX_FILE_SIZE is lower.
GdkPixbuf *_zub_thumbnail_file_load(const gchar *filename, const gchar *format, gint max_side, gint width, gint height,
                                    GError **error) {
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(filename != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(format != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(max_side > 0, nullptr);
  _zub_i18n_init();

  // No image of the bound takes more than its pixels uncompressed, with room for its chunks.
  const gsize max_bytes =
      std::min<gsize>(gsize(ZUB_GDK_PIXBUF_MAX_FILE_SIZE), 4 * gsize(max_side) * gsize(max_side) + (1 << 20));
  std::string bytes;
  if (!read_image_bytes(filename, max_bytes, bytes, error)) return nullptr;
  const auto *data = reinterpret_cast<const guint8 *>(bytes.data());
  bool too_large = false;
  if (!has_signature(bytes, format, max_side, &too_large) ||
      (strcmp(format, "jpeg") == 0 &&
       _zub_jpeg_count_scans(data, bytes.size(), ZUB_JPEG_MAX_SCANS) > ZUB_JPEG_MAX_SCANS)) {
    if (too_large)
      set_image_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                      _("Image \"%s\" is too large to be shown"), filename);
    else
      set_image_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, _("Image \"%s\" is not a thumbnail"),
                      filename);
    return nullptr;
  }

  // Naming the format restricts the loader to that decoder instead of letting it detect one.
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type(format, error);
  if (loader == nullptr) return nullptr;
  Claim claim{max_side};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(claim_size_prepared), &claim);
  bool fed = true;
  constexpr gsize kPiece = 64 * 1024;
  // The decoder's own errors are dropped, because the caller's error is set once below, where a
  // refused size and a corrupt image are told apart.
  for (gsize at = 0; fed && at < bytes.size(); at += kPiece)
    fed = gdk_pixbuf_loader_write(loader, data + at, std::min(kPiece, bytes.size() - at), nullptr);
  const gboolean closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf *pixbuf = fed && closed && !claim.too_large ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf != nullptr) g_object_ref(pixbuf);
  g_object_unref(loader);
  if (pixbuf == nullptr) {
    if (claim.too_large)
      set_image_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                      _("Image \"%s\" is too large to be shown"), filename);
    else
      set_image_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                      _("Failed to load image \"%s\": Unknown reason, probably a corrupt image file"), filename);
    return nullptr;
  }
  // Done before scaling, so that the added texts are among the options copied to the scaled image.
  if (strcmp(format, "png") == 0) add_late_png_texts(bytes, pixbuf);
  // Without a positive width the thumbnail is returned at its own size.
  if (width <= 0) return pixbuf;

  // Scaled here rather than by the loader, which would leave the text chunks behind.
  const gint own_width = gdk_pixbuf_get_width(pixbuf), own_height = gdk_pixbuf_get_height(pixbuf);
  // The smaller ratio makes both sides fit: 128 x 64 into 256 x 256 gives ratios of 2 and 4, so
  // the result is 256 x 128.
  const double ratio = std::min(double(width) / own_width, double(height) / own_height);
  const gint new_width = at_least_one(own_width * ratio), new_height = at_least_one(own_height * ratio);
  if (new_width == own_width && new_height == own_height) return pixbuf;
  GdkPixbuf *scaled = gdk_pixbuf_scale_simple(pixbuf, new_width, new_height, GDK_INTERP_BILINEAR);
  // Scaling makes a new pixbuf without the options, so they are copied while the original still
  // exists.
  if (scaled != nullptr) gdk_pixbuf_copy_options(pixbuf, scaled);
  g_object_unref(pixbuf);
  if (scaled == nullptr)
    set_image_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    _("Image \"%s\" is too large to be shown"), filename);
  return scaled;
}
