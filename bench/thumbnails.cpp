// Normal (128) thumbnails of photographs: with an EXIF thumbnail the embedded image is reused, so
// the work should be a small part of decoding the photograph; without one the photograph is
// decoded at the thumbnail size, as gdk-pixbuf's own at-size loader does. Both are measured
// beside gdk_pixbuf_new_from_file_at_size on the same files.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/common.h"
#include "vfs/info.h"
#include "vfs/mime-info.h"
#include "vfs/path.h"
#include "vfs/thumb-factory.h"

namespace {

using Bytes = std::vector<guint8>;

void put16(Bytes &b, guint v) {
  for (int i = 0; i < 2; i++) b.push_back(static_cast<guint8>(v >> (8 * i)));
}
void put32(Bytes &b, guint32 v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<guint8>(v >> (8 * i)));
}
void entry(Bytes &b, guint tag, guint type, guint32 count, guint32 value) {
  put16(b, tag);
  put16(b, type);
  put32(b, count);
  put32(b, value);
}

Bytes encode(GdkPixbuf *pb) {
  gchar *buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(pb, &buffer, &size, "jpeg", nullptr, "quality", "90", nullptr)) exit(1);
  Bytes out(buffer, buffer + size);
  g_free(buffer);
  return out;
}

// A camera-like APP1 block: IFD0 with the orientation, IFD1 pointing at the embedded JPEG.
Bytes exif_segment(const Bytes &thumb) {
  Bytes p{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0};
  put32(p, 8);
  put16(p, 1);
  entry(p, 0x0112, 3, 1, 1);
  put32(p, 26);
  put16(p, 3);
  entry(p, 0x0103, 3, 1, 6);
  entry(p, 0x0201, 4, 1, 68);
  entry(p, 0x0202, 4, 1, static_cast<guint32>(thumb.size()));
  put32(p, 0);
  p.insert(p.end(), thumb.begin(), thumb.end());
  // The marker and the length go in front of the payload.
  const gsize length = p.size() + 2;
  const guint8 head[4] = {0xFF, 0xE1, guint8(length >> 8), guint8(length)};
  p.insert(p.begin(), head, head + 4);
  return p;
}

// Something with detail for the encoder and decoder to chew on.
GdkPixbuf *picture(int w, int h, int seed) {
  GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  guint8 *pixels = gdk_pixbuf_get_pixels(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      guint8 *p = pixels + y * stride + x * 3;
      p[0] = static_cast<guint8>((x * 255) / w + seed);
      p[1] = static_cast<guint8>((y * 255) / h);
      p[2] = static_cast<guint8>(((x / 37 + y / 23 + seed) & 1) * 200 + (x ^ y) % 40);
    }
  return pb;
}

std::vector<std::string> make_photos(const std::string &folder, int count, int w, int h, bool with_exif) {
  std::vector<std::string> files;
  for (int i = 0; i < count; i++) {
    GdkPixbuf *pb = picture(w, h, i);
    Bytes main = encode(pb);
    if (with_exif) {
      GdkPixbuf *small = gdk_pixbuf_scale_simple(pb, 160, 160 * h / w, GDK_INTERP_BILINEAR);
      const Bytes seg = exif_segment(encode(small));
      g_object_unref(small);
      main.insert(main.begin() + 2, seg.begin(), seg.end());
    }
    g_object_unref(pb);
    std::string file = folder + "/" + (with_exif ? "exif-" : "plain-") + std::to_string(i) + ".jpg";
    if (!g_file_set_contents(file.c_str(), reinterpret_cast<const gchar *>(main.data()),
                             static_cast<gssize>(main.size()), nullptr))
      exit(1);
    files.push_back(file);
  }
  return files;
}

MorvekVfsInfo *info_for(const std::string &file) {
  MorvekVfsPath *path = morvek_vfs_path_new(file.c_str(), nullptr);
  MorvekVfsInfo *info = _morvek_vfs_info_new_internal(path);
  morvek_vfs_path_unref(path);
  struct stat sb {};
  stat(file.c_str(), &sb);
  info->type = MORVEK_VFS_FILE_TYPE_REGULAR;
  info->size = static_cast<guint64>(sb.st_size);
  info->mtime = sb.st_mtime;
  info->mime_info = morvek_vfs_mime_info_new("image/jpeg", -1);
  return info;
}

// Milliseconds per file, the best of a few rounds.
double per_file(const std::vector<std::string> &files, int rounds,
                const std::function<bool(const std::string &)> &body) {
  double best = 1e300;
  for (int r = 0; r < rounds; r++) {
    const gint64 start = g_get_monotonic_time();
    for (const auto &f : files)
      if (!body(f)) {
        fprintf(stderr, "failed on %s\n", f.c_str());
        exit(1);
      }
    best = std::min(best, (g_get_monotonic_time() - start) / 1000.0 / files.size());
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  // The size is the number of photographs of each kind; a million photographs of this size would
  // not fit the disk, so without one it is 100.
  bench::Args args = bench::parse_args(argc, argv, 2);
  const bool smoke = args.smoke;
  if (!smoke && argc < 2) args.sizes = {100};
  if (args.sizes.size() != 1) bench::fail("give one number of photographs");
  const int count = int(args.sizes[0]);
  const int w = smoke ? 600 : 3000, h = smoke ? 400 : 2000;
  const int rounds = smoke ? 1 : 3;

  gchar *root = g_dir_make_tmp("bench-thumbnails-XXXXXX", nullptr);
  if (root == nullptr) return 1;
  // The cache goes below a home of our own.
  g_setenv("HOME", root, TRUE);
  _morvek_vfs_path_init();
  const std::string photos = std::string(root) + "/photos";
  g_mkdir(photos.c_str(), 0700);
  fprintf(stderr, "generating %d + %d photos of %dx%d...\n", count, count, w, h);
  const auto with_exif = make_photos(photos, count, w, h, true);
  const auto without = make_photos(photos, count, w, h, false);

  auto reference = [](const std::string &f) {
    GdkPixbuf *pb = gdk_pixbuf_new_from_file_at_size(f.c_str(), 128, 128, nullptr);
    if (pb != nullptr) g_object_unref(pb);
    return pb != nullptr;
  };
  // Each round starts from an empty cache entry, as a first visit to the folder would.
  auto through = [](MorvekVfsThumbFactory *factory) {
    return [factory](const std::string &f) {
      MorvekVfsInfo *info = info_for(f);
      morvek_vfs_thumbnail_remove_for_path(info->path);
      GdkPixbuf *pb = morvek_vfs_thumb_factory_generate_thumbnail(factory, info);
      morvek_vfs_info_unref(info);
      if (pb != nullptr) g_object_unref(pb);
      return pb != nullptr;
    };
  };
  MorvekVfsThumbFactory *factory = morvek_vfs_thumb_factory_new(MORVEK_VFS_THUMB_SIZE_NORMAL);
  // What the image thumbnailer command runs in its own process for a photograph without one.
  MorvekVfsThumbFactory *internal = morvek_vfs_thumb_factory_new_internal_only(MORVEK_VFS_THUMB_SIZE_NORMAL);

  const double ref_exif = per_file(with_exif, rounds, reference);
  const double ours_exif = per_file(with_exif, rounds, through(factory));
  const double ref_plain = per_file(without, rounds, reference);
  const double ours_plain = per_file(without, rounds, through(internal));

  printf("normal thumbnails of %dx%d JPEG photographs, ms per photo (ratio to gdk-pixbuf at size)\n", w, h);
  printf(
      "  with an EXIF thumbnail:    ours %8.3f   gdk_pixbuf_new_from_file_at_size %8.3f   ratio %.3f (goal <= 0.1)\n",
      ours_exif, ref_exif, ours_exif / ref_exif);
  printf(
      "  without an EXIF thumbnail: ours %8.3f   gdk_pixbuf_new_from_file_at_size %8.3f   ratio %.3f (goal <= 1.1)\n",
      ours_plain, ref_plain, ours_plain / ref_plain);

  g_object_unref(factory);
  g_object_unref(internal);
  std::string command = std::string("rm -rf '") + root + "'";
  if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", root);
  g_free(root);
  return 0;
}
