#include "widgets/pixbuf.h"

#include <glib/gi18n-lib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "util/check.h"
#include "widgets/compat.h"

namespace {

void set_file_error(GError **error, int errsv, const char *format, const gchar *filename) {
  gchar *display_name = g_filename_display_name(filename);
  g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(errsv), format, display_name, g_strerror(errsv));
  g_free(display_name);
}

struct MaxSize {
  gint width;
  gint height;
  gboolean preserve_aspect_ratio;
};

gint at_least_one(double v) { return std::max(1, static_cast<gint>(std::lround(v))); }

void size_prepared(GdkPixbufLoader *loader, gint width, gint height, const MaxSize *max) {
  GdkPixbufFormat *format = gdk_pixbuf_loader_get_format(loader);
  const bool scalable = format != nullptr && gdk_pixbuf_format_is_scalable(format);
  if (!scalable && width <= max->width && height <= max->height) return;

  gint w, h;
  if (max->preserve_aspect_ratio) {
    const double wratio = static_cast<double>(width) / max->width;
    const double hratio = static_cast<double>(height) / max->height;
    if (wratio > hratio) {
      w = max->width;
      h = at_least_one(height / wratio);
    } else {
      w = at_least_one(width / hratio);
      h = max->height;
    }
  } else if (scalable) {
    w = max->width;
    h = max->height;
  } else {
    w = std::min(width, max->width);
    h = std::min(height, max->height);
  }
  gdk_pixbuf_loader_set_size(loader, std::max(1, w), std::max(1, h));
}

// Feeds the loader from the descriptor in blocks. Reading rather than mapping keeps a file that
// another process truncates meanwhile from faulting the program.
bool feed_loader(GdkPixbufLoader *loader, int fd, const gchar *filename, GError **error) {
  guchar buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      set_file_error(error, errno, _("Failed to read file \"%s\": %s"), filename);
      return false;
    }
    if (n == 0) return true;
    if (!gdk_pixbuf_loader_write(loader, buffer, static_cast<gsize>(n), error)) return false;
  }
}

}  // namespace

namespace {

struct HeadInfo {
  GdkPixbufFormat *format = nullptr;
  gint width = 0;
  gint height = 0;
};

void head_size_prepared(GdkPixbufLoader *loader, gint width, gint height, HeadInfo *info) {
  if (width <= 0 || height <= 0) return;
  info->format = gdk_pixbuf_loader_get_format(loader);
  info->width = width;
  info->height = height;
  // Nothing more is wanted: the loader stops decoding.
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

}  // namespace

GdkPixbufFormat *zub_gdk_pixbuf_get_file_info_within(const gchar *filename, gsize max_bytes, gint *width,
                                                     gint *height) {
  MK_RETURN_VAL_IF_FAIL(filename != NULL, nullptr);
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
  struct stat st;
  if (g_stat(filename, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const int fd = g_open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new();
  HeadInfo info;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(head_size_prepared), &info);
  guchar buffer[8192];
  for (gsize total = 0; info.format == nullptr && total < max_bytes;) {
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, max_bytes - total));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += gsize(n);
    if (!gdk_pixbuf_loader_write(loader, buffer, gsize(n), nullptr)) break;
  }
  close(fd);
  // A format decoded only at the end learns its size here, from the bytes read so far.
  gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  if (info.format == nullptr) return nullptr;
  if (width != nullptr) *width = info.width;
  if (height != nullptr) *height = info.height;
  return info.format;
}

GdkPixbuf *zub_gdk_pixbuf_new_from_file_at_max_size(const gchar *filename, gint max_width, gint max_height,
                                                    gboolean preserve_aspect_ratio, GError **error) {
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(filename != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(max_width > 0, nullptr);
  MK_RETURN_VAL_IF_FAIL(max_height > 0, nullptr);

  _zub_i18n_init();

  // Only regular files are read: the status is checked before opening, so that a FIFO or a
  // device is never opened, and again on the open descriptor in case the name changed between.
  // O_NONBLOCK keeps even that open from waiting for a FIFO's writer.
  struct stat st;
  int fd = -1;
  int errsv = 0;
  if (g_stat(filename, &st) != 0)
    errsv = errno;
  else if (!S_ISREG(st.st_mode))
    errsv = EINVAL;
  else if ((fd = g_open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0)) < 0)
    errsv = errno;
  else if (fstat(fd, &st) != 0)
    errsv = errno;
  else if (!S_ISREG(st.st_mode))
    errsv = EINVAL;
  if (errsv != 0) {
    if (fd >= 0) close(fd);
    set_file_error(error, errsv, _("Failed to open file \"%s\": %s"), filename);
    return nullptr;
  }

  GdkPixbufLoader *loader = gdk_pixbuf_loader_new();
  MaxSize max{max_width, max_height, preserve_aspect_ratio};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(size_prepared), &max);

  const bool fed = feed_loader(loader, fd, filename, error);
  close(fd);
  // The loader is closed in every case; after a failure its own complaint is not wanted.
  const gboolean closed = gdk_pixbuf_loader_close(loader, fed ? error : nullptr);
  GdkPixbuf *pixbuf = nullptr;
  if (fed && closed) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) {
      g_object_ref(pixbuf);
    } else {
      gchar *display_name = g_filename_display_name(filename);
      g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                  _("Failed to load image \"%s\": Unknown reason, probably a corrupt image file"), display_name);
      g_free(display_name);
    }
  }
  g_object_unref(loader);
  return pixbuf;
}

GdkPixbuf *zub_gdk_pixbuf_scale_down(GdkPixbuf *source, gboolean preserve_aspect_ratio, gint dest_width,
                                     gint dest_height) {
  // The precondition messages quote these expressions as written.
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(GDK_IS_PIXBUF (source), nullptr);
  MK_RETURN_VAL_IF_FAIL(dest_width > 0, nullptr);
  MK_RETURN_VAL_IF_FAIL(dest_height > 0, nullptr);
  // clang-format on

  const gint width = gdk_pixbuf_get_width(source);
  const gint height = gdk_pixbuf_get_height(source);
  if (width <= dest_width && height <= dest_height) return GDK_PIXBUF(g_object_ref(source));

  if (preserve_aspect_ratio) {
    const double ratio = std::max(static_cast<double>(width) / dest_width, static_cast<double>(height) / dest_height);
    dest_width = std::min(dest_width, at_least_one(width / ratio));
    dest_height = std::min(dest_height, at_least_one(height / ratio));
  }
  return gdk_pixbuf_scale_simple(source, dest_width, dest_height, GDK_INTERP_BILINEAR);
}

GdkPixbuf *zub_gdk_pixbuf_scale_ratio(GdkPixbuf *source, gint dest_size) {
  // The precondition messages quote these expressions as written.
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(GDK_IS_PIXBUF (source), nullptr);
  MK_RETURN_VAL_IF_FAIL(dest_size > 0, nullptr);
  // clang-format on

  const double width = gdk_pixbuf_get_width(source);
  const double height = gdk_pixbuf_get_height(source);
  gint dest_width, dest_height;
  if (width > height) {
    dest_width = dest_size;
    dest_height = at_least_one(height * dest_size / width);
  } else {
    dest_height = dest_size;
    dest_width = at_least_one(width * dest_size / height);
  }
  return gdk_pixbuf_scale_simple(source, dest_width, dest_height, GDK_INTERP_BILINEAR);
}

namespace {

// Repeats the strip (sx, sy, sw x sh of the frame image) along the result from (dx, dy) over
// length pixels, horizontally or vertically; the last copy is cut to what remains. A strip
// without extent in either direction has nothing to repeat.
void tile_strip(GdkPixbuf *frame, gint sx, gint sy, gint sw, gint sh, GdkPixbuf *dest, gint dx, gint dy, gint length,
                bool horizontal) {
  const gint step = horizontal ? sw : sh;
  if (sw <= 0 || sh <= 0 || length <= 0) return;
  for (gint done = 0; done < length; done += step) {
    const gint piece = std::min(step, length - done);
    if (horizontal)
      gdk_pixbuf_copy_area(frame, sx, sy, piece, sh, dest, dx + done, dy);
    else
      gdk_pixbuf_copy_area(frame, sx, sy, sw, piece, dest, dx, dy + done);
  }
}

}  // namespace

GdkPixbuf *zub_gdk_pixbuf_frame(GdkPixbuf *src, GdkPixbuf *frame, gint left_offset, gint top_offset, gint right_offset,
                                gint bottom_offset) {
  // The precondition messages quote these expressions as written.
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(GDK_IS_PIXBUF (src), nullptr);
  MK_RETURN_VAL_IF_FAIL(GDK_IS_PIXBUF (frame), nullptr);
  MK_RETURN_VAL_IF_FAIL(left_offset >= 0 && top_offset >= 0 && right_offset >= 0 && bottom_offset >= 0, nullptr);
  // clang-format on

  const gint sw = gdk_pixbuf_get_width(src), sh = gdk_pixbuf_get_height(src);
  const gint fw = gdk_pixbuf_get_width(frame), fh = gdk_pixbuf_get_height(frame);
  const gint l = left_offset, t = top_offset, r = right_offset, b = bottom_offset;
  const gint dw = l + sw + r, dh = t + sh + b;

  GdkPixbuf *dest = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, dw, dh);
  if (dest == nullptr) return nullptr;
  // White shows through a translucent source; otherwise the fill only keeps the parts that a
  // frame image too small for the borders leaves undrawn from holding stale memory.
  const gboolean src_alpha = gdk_pixbuf_get_has_alpha(src);
  gdk_pixbuf_fill(dest, src_alpha ? 0xffffffff : 0x00000000);

  // Corners, each only as far as the frame image reaches.
  const auto corner = [&](gint sx, gint sy, gint w, gint h, gint dx, gint dy) {
    if (w > 0 && h > 0 && sx >= 0 && sy >= 0 && sx + w <= fw && sy + h <= fh)
      gdk_pixbuf_copy_area(frame, sx, sy, w, h, dest, dx, dy);
  };
  corner(0, 0, l, t, 0, 0);
  corner(fw - r, 0, r, t, dw - r, 0);
  corner(fw - r, fh - b, r, b, dw - r, dh - b);
  corner(0, fh - b, l, b, 0, dh - b);

  // Edge strips between the corners, repeated along the sides.
  const gint strip_w = fw - l - r, strip_h = fh - t - b;
  if (t <= fh) tile_strip(frame, l, 0, strip_w, t, dest, l, 0, sw, true);
  if (b <= fh) tile_strip(frame, l, fh - b, strip_w, b, dest, l, dh - b, sw, true);
  if (l <= fw) tile_strip(frame, 0, t, l, strip_h, dest, 0, t, sh, false);
  if (r <= fw) tile_strip(frame, fw - r, t, r, strip_h, dest, dw - r, t, sh, false);

  if (src_alpha)
    gdk_pixbuf_composite(src, dest, l, t, sw, sh, l, t, 1.0, 1.0, GDK_INTERP_NEAREST, 255);
  else
    gdk_pixbuf_copy_area(src, 0, 0, sw, sh, dest, l, t);
  return dest;
}

namespace {

// A copy of the source's layout (colour space, alpha, bits per sample, size) with every pixel
// passed through op(source pixel, destination pixel, channels).
template <typename Op>
GdkPixbuf *map_pixels(const GdkPixbuf *source, bool force_alpha, Op op) {
  const gboolean src_alpha = gdk_pixbuf_get_has_alpha(source);
  const gint width = gdk_pixbuf_get_width(source), height = gdk_pixbuf_get_height(source);
  GdkPixbuf *dest = gdk_pixbuf_new(gdk_pixbuf_get_colorspace(source), src_alpha || force_alpha,
                                   gdk_pixbuf_get_bits_per_sample(source), width, height);
  if (dest == nullptr) return nullptr;
  const gint src_channels = gdk_pixbuf_get_n_channels(source), dst_channels = gdk_pixbuf_get_n_channels(dest);
  const gint src_stride = gdk_pixbuf_get_rowstride(source), dst_stride = gdk_pixbuf_get_rowstride(dest);
  const guint8 *src_pixels = gdk_pixbuf_read_pixels(source);
  guint8 *dst_pixels = gdk_pixbuf_get_pixels(dest);
  for (gint y = 0; y < height; ++y) {
    const guint8 *s = src_pixels + static_cast<gsize>(y) * src_stride;
    guint8 *d = dst_pixels + static_cast<gsize>(y) * dst_stride;
    for (gint x = 0; x < width; ++x, s += src_channels, d += dst_channels) op(s, d, src_alpha);
  }
  return dest;
}

}  // namespace

GdkPixbuf *zub_gdk_pixbuf_colorize(const GdkPixbuf *source, const GdkColor *color) {
  // The precondition messages quote these expressions as written.
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(GDK_IS_PIXBUF (source), nullptr);
  MK_RETURN_VAL_IF_FAIL(color != NULL, nullptr);
  // clang-format on
  const guint factors[3] = {color->red / 255u, color->green / 255u, color->blue / 255u};
  return map_pixels(source, false, [&](const guint8 *s, guint8 *d, gboolean alpha) {
    for (int i = 0; i < 3; ++i) d[i] = static_cast<guint8>((factors[i] * s[i]) >> 8);
    if (alpha) d[3] = s[3];
  });
}

GdkPixbuf *zub_gdk_pixbuf_brighten(const GdkPixbuf *source) {
  // The precondition messages quote these expressions as written.
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(GDK_IS_PIXBUF (source), nullptr);
  // clang-format on
  return map_pixels(source, false, [](const guint8 *s, guint8 *d, gboolean alpha) {
    for (int i = 0; i < 3; ++i) d[i] = static_cast<guint8>(std::min(255, s[i] + s[i] / 8 + 24));
    if (alpha) d[3] = s[3];
  });
}

GdkPixbuf *zub_gdk_pixbuf_lucent(const GdkPixbuf *source, gint percent) {
  // The precondition messages quote these expressions as written.
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(GDK_IS_PIXBUF (source), nullptr);
  MK_RETURN_VAL_IF_FAIL(percent >= 0 && percent <= 100, nullptr);
  // clang-format on
  return map_pixels(source, true, [percent](const guint8 *s, guint8 *d, gboolean alpha) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    d[3] = static_cast<guint8>((alpha ? s[3] : 255) * percent / 100);
  });
}
