#include "vfs/thumbnailers.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "widgets/pixbuf.h"
#include "util/ref-ptr.h"
#include "vfs/info.h"
#include "vfs/internal-command.h"
#include "vfs/mime-info.h"
#include "vfs/path.h"
#include "vfs/thumb-factory.h"
#include "vfs/thumb-jpeg.h"

using morvek::GCharPtr;
using morvek::RefPtr;

namespace {

// The table comes from FreeType's own error list: Debian's library is built without the error
// strings, so FT_Error_String has nothing to say.
#undef FTERRORS_H_
#undef __FTERRORS_H__
#define FT_ERRORDEF(e, v, s) {v, s},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST \
  { 0, nullptr }          \
  }                       \
  ;
struct FreeTypeError {
  int code;
  const char *message;
};
const FreeTypeError kFreeTypeErrors[] =
#include FT_ERRORS_H

    constexpr long kMaxSide = 8192;

// Every decoder but JPEG's fills an image of the size the file's head claims before it is scaled
// down, and a few kilobytes claim any size: a 4.6 kB GIF of 20000 x 20000 took 1.6 GB here, an
// 875 kB PNG of 30000 x 30000 2.7 GB, and 65535 x 65535 would take 17 GB, for each such file in a
// folder that is shown. This process keeps a crashing decoder away from the file manager; a
// decoder that takes the machine's memory must be kept from starting. The bound is half a
// gigabyte once decoded (a panorama of 16384 x 8192).
constexpr gint64 kMaxDecodedPixels = G_GINT64_CONSTANT(16384) * 8192;
constexpr gsize kHeadBytes = 4 << 20;

// A progressive JPEG may repeat its scans without end, and the decoder makes one more pass over
// the image for each: a 650 kB file of 10,000 scans ran into the command's time limit, a minute of
// the thumbnail thread for each such file. Encoders write about ten.
constexpr gint kMaxJpegScans = 100;

// Why the image is not to be decoded (a new string), or NULL. A head that says nothing (a file
// that is no image) is left to the decoder to refuse.
gchar *refusal(const gchar *input) {
  gint width = 0, height = 0;
  GdkPixbufFormat *format = zub_gdk_pixbuf_get_file_info_within(input, kHeadBytes, &width, &height);
  if (format == nullptr || gdk_pixbuf_format_is_scalable(format)) return nullptr;
  GCharPtr name(gdk_pixbuf_format_get_name(format));
  if (g_strcmp0(name.get(), "jpeg") == 0) {
    // Its decoder scales by up to eight each way while it reads, within a memory bound of its own;
    // only its scans need counting.
    const gint scans = morvek_vfs_jpeg_count_scans(input, kMaxJpegScans);
    return scans > kMaxJpegScans ? g_strdup_printf("has more than %d scans", kMaxJpegScans) : nullptr;
  }
  if (gint64(width) * gint64(height) > kMaxDecodedPixels) return g_strdup_printf("is too large (%dx%d)", width, height);
  return nullptr;
}

}  // namespace

const gchar *_morvek_vfs_freetype_error_text(int code) {
  for (const FreeTypeError *e = kFreeTypeErrors; e->message != nullptr; e++)
    if (e->code == code) return e->message;
  return "unknown";
}

int morvek_vfs_pixbuf_thumbnailer_main(int argc, char **argv) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "Usage: %s <width> <input-file> <output-file> [<height>]\n", argv[0]);
    return 1;
  }
  const long width = strtol(argv[1], nullptr, 10);
  const long height = strtol(argc == 5 ? argv[4] : argv[1], nullptr, 10);
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) {
    fprintf(stderr, "%s: Invalid size %ldx%ld.\n", argv[0], width, height);
    return 1;
  }
  const gchar *input = argv[2];
  const gchar *output = argv[3];
  // Before the JPEG road too: a file named as a photograph is decoded as whatever its bytes are.
  if (GCharPtr why{refusal(input)}) {
    fprintf(stderr, "%s: Image \"%s\" %s.\n", argv[0], input, why.get());
    return 1;
  }

  _morvek_vfs_path_init();
  bool produced = false;
  {
    RefPtr<MorvekVfsThumbFactory> factory = RefPtr<MorvekVfsThumbFactory>::adopt(morvek_vfs_thumb_factory_new_at_size(
        static_cast<gint>(width), static_cast<gint>(height), MORVEK_VFS_THUMB_FACTORY_NO_COMMANDS));
    GCharPtr absolute(g_path_is_absolute(input) ? g_strdup(input) : nullptr);
    if (!absolute) {
      GCharPtr cwd(g_get_current_dir());
      GCharPtr joined(g_build_filename(cwd.get(), input, nullptr));
      absolute.reset(morvek_vfs_canonicalize_filename(joined.get()));
    }
    MorvekVfsPath *path = morvek_vfs_path_new(absolute.get(), nullptr);
    MorvekVfsInfo *info = path != nullptr ? morvek_vfs_info_new_for_path(path, nullptr) : nullptr;
    if (info != nullptr && info->mime_info != nullptr &&
        g_strcmp0(morvek_vfs_mime_info_get_name(info->mime_info), "image/jpeg") == 0) {
      GdkPixbuf *thumbnail = morvek_vfs_thumb_factory_generate_thumbnail_at(factory.get(), info, output);
      if (thumbnail != nullptr) {
        produced = true;
        g_object_unref(thumbnail);
      }
    }
    if (info != nullptr) morvek_vfs_info_unref(info);
    if (path != nullptr) morvek_vfs_path_unref(path);
  }
  if (produced) return 0;

  GError *error = nullptr;
  GdkPixbuf *pixbuf = zub_gdk_pixbuf_new_from_file_at_max_size(input, static_cast<gint>(width),
                                                               static_cast<gint>(height), TRUE, &error);
  if (pixbuf == nullptr) {
    fprintf(stderr, "%s: %s.\n", argv[0], error != nullptr ? error->message : "");
    g_clear_error(&error);
    return 1;
  }
  if (!gdk_pixbuf_save(pixbuf, output, "png", &error, nullptr)) {
    fprintf(stderr,
            "%s: Failed to write PNG thumb of size %dx%d (aim was %ldx%ld) in file %s generated from file %s: %s\n",
            argv[0], gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), width, height, output, input,
            error != nullptr ? error->message : "");
    g_clear_error(&error);
    g_object_unref(pixbuf);
    return 1;
  }
  g_object_unref(pixbuf);
  return 0;
}

namespace {

int fail(const gchar *message) {
  g_print("%s: %s\n", g_get_prgname(), message);
  return 1;
}
int fail(const gchar *message, const gchar *detail) {
  g_print("%s: %s: %s\n", g_get_prgname(), message, detail);
  return 1;
}

// Draws a rendered glyph bitmap into the RGB canvas: ink dark, paper white.
void draw_bitmap(GdkPixbuf *canvas, const FT_Bitmap &bitmap, int left, int top) {
  const int cw = gdk_pixbuf_get_width(canvas), ch = gdk_pixbuf_get_height(canvas);
  const int stride = gdk_pixbuf_get_rowstride(canvas);
  guchar *pixels = gdk_pixbuf_get_pixels(canvas);
  const int rows = static_cast<int>(bitmap.rows), width = static_cast<int>(bitmap.width);
  const int pitch = bitmap.pitch;
  for (int r = 0; r < rows; r++) {
    const int y = top + r;
    if (y < 0 || y >= ch) continue;
    const unsigned char *row = pitch >= 0 ? bitmap.buffer + static_cast<ptrdiff_t>(r) * pitch
                                          : bitmap.buffer + static_cast<ptrdiff_t>(rows - 1 - r) * -pitch;
    for (int c = 0; c < width; c++) {
      const int x = left + c;
      if (x < 0 || x >= cw) continue;
      guchar value;
      if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO)
        value = (row[c >> 3] & (0x80 >> (c & 7))) != 0 ? 0 : 255;
      else if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY)
        value = static_cast<guchar>(255 - row[c]);
      else
        value = 255;
      guchar *p = pixels + static_cast<ptrdiff_t>(y) * stride + x * 3;
      p[0] = p[1] = p[2] = value;
    }
  }
}

bool is_ink(const guchar *p) { return p[0] != 255 || p[1] != 255 || p[2] != 255; }

// A glyph is rendered into a bitmap of its whole extent before the part inside the canvas is
// drawn, and a font's coordinates may reach far beyond its em square: a 276-byte font whose one
// glyph spans 32000 x 32000 pixels at size 128 took a gigabyte, and 65535 x 65535 would take four.
// No letter of a real font is sixteen times the size across.
bool outline_too_large(FT_GlyphSlot slot, gint size) {
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  FT_BBox box;
  FT_Outline_Get_CBox(&slot->outline, &box);
  const FT_Pos limit = FT_Pos(16) * size * 64;
  return box.xMax - box.xMin > limit || box.yMax - box.yMin > limit;
}

struct FreeTypeLibrary {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~FreeTypeLibrary() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

}  // namespace

int morvek_vfs_font_thumbnailer_main(int argc, char **argv) {
  gchar *input = nullptr, *output = nullptr;
  gint size = 64;
  const GOptionEntry entries[] = {
      {"input", 'i', 0, G_OPTION_ARG_FILENAME, &input, N_("Name of file for which to create a thumbnail"),
       N_("file name")},
      {"output", 'o', 0, G_OPTION_ARG_FILENAME, &output, N_("Name of the file to put the thumbnail"), N_("file name")},
      {"size", 's', 0, G_OPTION_ARG_INT, &size,
       N_("Size of thumbnail in pixels; the thumbnail will be at most N*N pixels large"), "N"},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  if (argc > 0 && argv[0] != nullptr) g_set_prgname(argv[0]);
  GOptionContext *context = g_option_context_new(_("- Create font thumbnails"));
  g_option_context_set_translation_domain(context, GETTEXT_PACKAGE);
  g_option_context_add_main_entries(context, entries, GETTEXT_PACKAGE);
  GError *error = nullptr;
  const gboolean parsed = g_option_context_parse(context, &argc, &argv, &error);
  g_option_context_free(context);
  GCharPtr input_owned(input), output_owned(output);
  if (!parsed) {
    const int status = fail(error->message);
    g_error_free(error);
    return status;
  }
  if (input == nullptr) return fail(_("No input file specified"));
  if (output == nullptr) return fail(_("No output file specified"));
  // The same bound as the image thumbnailer: the canvas is 3s x 3s/2 pixels.
  if (size <= 0 || size > kMaxSide) return fail(_("The specified size is invalid"));

  FreeTypeLibrary ft;
  FT_Error err = FT_Init_FreeType(&ft.library);
  if (err != 0) return fail(_("Could not initialize freetype"), _morvek_vfs_freetype_error_text(err));
  err = FT_New_Face(ft.library, input, 0, &ft.face);
  if (err != 0) return fail(_("Could not open the input file"), _morvek_vfs_freetype_error_text(err));
  err = FT_Set_Pixel_Sizes(ft.face, 0, static_cast<FT_UInt>(size));
  if (err != 0) return fail(_("Could not set the pixel size"), _morvek_vfs_freetype_error_text(err));
  for (FT_Int n = 0; n < ft.face->num_charmaps; n++) {
    const FT_Encoding encoding = ft.face->charmaps[n]->encoding;
    if (encoding == FT_ENCODING_APPLE_ROMAN || encoding == FT_ENCODING_ADOBE_LATIN_1 ||
        encoding == FT_ENCODING_UNICODE) {
      err = FT_Set_Charmap(ft.face, ft.face->charmaps[n]);
      if (err != 0) return fail(_("Could not set the character map"), _morvek_vfs_freetype_error_text(err));
      break;
    }
  }
  const FT_Long last = std::max<FT_Long>(ft.face->num_glyphs - 1, 0);
  FT_UInt glyphs[2];
  const FT_ULong chars[2] = {'A', 'a'};
  for (int i = 0; i < 2; i++) {
    glyphs[i] = FT_Get_Char_Index(ft.face, chars[i]);
    if (glyphs[i] == 0) glyphs[i] = static_cast<FT_UInt>(std::min<FT_Long>(last, static_cast<FT_Long>(chars[i])));
  }

  RefPtr<GdkPixbuf> canvas =
      RefPtr<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3 * size, std::max(3 * size / 2, 1)));
  if (!canvas) return fail(_("Could not save thumbnail"), g_strerror(ENOMEM));
  gdk_pixbuf_fill(canvas.get(), 0xffffffff);
  int pen_x = size / 2;
  const int pen_y = size;
  for (FT_UInt glyph : glyphs) {
    err = FT_Load_Glyph(ft.face, glyph, FT_LOAD_DEFAULT);
    if (err != 0) return fail(_("Could not load glyph"), _morvek_vfs_freetype_error_text(err));
    if (outline_too_large(ft.face->glyph, size))
      return fail(_("Could not render glyph"), _morvek_vfs_freetype_error_text(FT_Err_Raster_Overflow));
    err = FT_Render_Glyph(ft.face->glyph, FT_RENDER_MODE_NORMAL);
    if (err != 0) return fail(_("Could not render glyph"), _morvek_vfs_freetype_error_text(err));
    draw_bitmap(canvas.get(), ft.face->glyph->bitmap, pen_x + ft.face->glyph->bitmap_left,
                pen_y - ft.face->glyph->bitmap_top);
    pen_x += static_cast<int>(ft.face->glyph->advance.x >> 6);
  }

  // Crop to the ink with an 8-pixel margin.
  const int cw = gdk_pixbuf_get_width(canvas.get()), ch = gdk_pixbuf_get_height(canvas.get());
  const int stride = gdk_pixbuf_get_rowstride(canvas.get());
  const guchar *pixels = gdk_pixbuf_get_pixels(canvas.get());
  int min_x = cw, max_x = -1, min_y = ch, max_y = -1;
  for (int y = 0; y < ch; y++) {
    for (int x = 0; x < cw; x++) {
      if (!is_ink(pixels + static_cast<ptrdiff_t>(y) * stride + x * 3)) continue;
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
    }
  }
  int left, right, top, bottom;
  if (max_x < 0) {
    // No ink at all: a small blank patch near the bottom right corner, kept inside the canvas.
    left = std::max(cw - 8, 0);
    top = std::max(ch - 8, 0);
    right = cw - 1;
    bottom = ch - 1;
  } else {
    left = std::max(min_x - 8, 0);
    right = std::min(max_x + 8, cw - 1);
    top = std::max(min_y - 8, 0);
    bottom = std::min(max_y + 8, ch - 1);
  }
  const int crop_w = std::max(right - left, 1), crop_h = std::max(bottom - top, 1);
  RefPtr<GdkPixbuf> image = RefPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_subpixbuf(canvas.get(), left, top, std::min(crop_w, cw - left), std::min(crop_h, ch - top)));
  if (!image) return fail(_("Could not save thumbnail"), g_strerror(ENOMEM));
  const int iw = gdk_pixbuf_get_width(image.get()), ih = gdk_pixbuf_get_height(image.get());
  if (iw > size || ih > size) {
    const double rw = static_cast<double>(iw) / size, rh = static_cast<double>(ih) / size;
    int dw, dh;
    if (rw >= rh) {
      dw = size;
      dh = std::max(static_cast<int>(ih / rw + 0.5), 1);
    } else {
      dh = size;
      dw = std::max(static_cast<int>(iw / rh + 0.5), 1);
    }
    image = RefPtr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(image.get(), dw, dh, GDK_INTERP_HYPER));
    if (!image) return fail(_("Could not save thumbnail"), g_strerror(ENOMEM));
  }
  if (!gdk_pixbuf_save(image.get(), output, "png", &error, nullptr)) {
    const int status = fail(_("Could not save thumbnail"), error->message);
    g_error_free(error);
    return status;
  }
  return 0;
}

void morvek_vfs_thumbnailers_register(void) {
  morvek_vfs_internal_command_register("quembrit-vfs-pixbuf-thumbnailer-1", morvek_vfs_pixbuf_thumbnailer_main);
  morvek_vfs_internal_command_register("quembrit-vfs-font-thumbnailer-1", morvek_vfs_font_thumbnailer_main);
}
