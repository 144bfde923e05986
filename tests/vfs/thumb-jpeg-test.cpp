#include "vfs/thumb-jpeg.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "widgets/md5.h"
#include "util/ref-ptr.h"
#include "tests/common/image-fixtures.h"
#include "tests/common/test-env.h"
#include "vfs/mime-info.h"
#include "vfs/thumb-factory.h"

using morvek::GCharPtr;
using morvek::RefPtr;
using namespace morvek::test;

namespace {

using Pixbuf = RefPtr<GdkPixbuf>;
using Bytes = std::vector<guint8>;

struct InfoDeleter {
  void operator()(MorvekVfsInfo *info) const { morvek_vfs_info_unref(info); }
};
using InfoPtr = std::unique_ptr<MorvekVfsInfo, InfoDeleter>;

InfoPtr info_for(const std::string &file) {
  _morvek_vfs_path_init();
  MorvekVfsPath *path = morvek_vfs_path_new(file.c_str(), nullptr);
  MorvekVfsInfo *info = _morvek_vfs_info_new_internal(path);
  morvek_vfs_path_unref(path);
  struct stat sb {};
  EXPECT_EQ(stat(file.c_str(), &sb), 0);
  info->type = MORVEK_VFS_FILE_TYPE_REGULAR;
  info->size = static_cast<guint64>(sb.st_size);
  info->mtime = sb.st_mtime;
  info->mime_info = morvek_vfs_mime_info_new("image/jpeg", -1);
  return InfoPtr(info);
}

std::string uri_of(const std::string &file) {
  return GCharPtr(g_filename_to_uri(file.c_str(), nullptr, nullptr)).get();
}
std::string md5(const std::string &text) { return GCharPtr(zub_str_get_md5_str(text.c_str())).get(); }

// The request record the factory would pass for a file.
struct Request {
  explicit Request(MorvekVfsInfo *info, const std::string &output = {})
      : uri(uri_of(GCharPtr(morvek_vfs_path_dup_string(info->path)).get())),
        size(std::to_string(info->size)),
        mtime(std::to_string(info->mtime)) {
    jmi = {output.empty() ? nullptr : g_strdup(output.c_str()), uri.data(), size.data(), mtime.data(), info};
  }
  ~Request() { g_free(jmi.output_path); }
  std::string uri, size, mtime;
  MorvekVfsJpegMetaInfo jmi;
};

Pixbuf solid(int w, int h, guint32 rgba) {
  Pixbuf pb = Pixbuf::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h));
  gdk_pixbuf_fill(pb.get(), rgba);
  return pb;
}

// Red, green, blue and white quarters, from the top left clockwise: red, green / blue, white.
Pixbuf quadrants(int w, int h) {
  Pixbuf pb = solid(w, h, 0xffffffff);
  const guint32 colours[4] = {0xff0000ff, 0x00ff00ff, 0x0000ffff, 0xffffffff};
  for (int q = 0; q < 4; q++) {
    GdkPixbuf *sub = gdk_pixbuf_new_subpixbuf(pb.get(), (q % 2) * (w / 2), (q / 2) * (h / 2), w / 2, h / 2);
    gdk_pixbuf_fill(sub, colours[q]);
    g_object_unref(sub);
  }
  return pb;
}

Bytes jpeg_of(GdkPixbuf *pb) {
  gchar *buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buffer, &size, "jpeg", nullptr, "quality", "95", nullptr));
  Bytes out(buffer, buffer + size);
  g_free(buffer);
  return out;
}

void put16(Bytes &b, guint v) { b.insert(b.end(), {guint8(v), guint8(v >> 8)}); }
void put32(Bytes &b, guint32 v) { b.insert(b.end(), {guint8(v), guint8(v >> 8), guint8(v >> 16), guint8(v >> 24)}); }
void entry(Bytes &b, guint tag, guint type, guint32 count, guint32 value) {
  put16(b, tag);
  put16(b, type);
  put32(b, count);
  put32(b, value);
}

Bytes segment(guint8 marker, const Bytes &payload) {
  Bytes s{0xFF, marker, guint8((payload.size() + 2) >> 8), guint8(payload.size() + 2)};
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

// An EXIF APP1 segment: IFD0 with the orientation, IFD1 pointing at the embedded JPEG.
Bytes exif_segment(int orientation, const Bytes &thumb) {
  Bytes p{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0};
  put32(p, 8);
  put16(p, 1);
  entry(p, 0x0112, 3, 1, static_cast<guint32>(orientation));
  put32(p, 26);
  put16(p, 3);
  entry(p, 0x0103, 3, 1, 6);
  entry(p, 0x0201, 4, 1, 68);
  entry(p, 0x0202, 4, 1, static_cast<guint32>(thumb.size()));
  put32(p, 0);
  p.insert(p.end(), thumb.begin(), thumb.end());
  return segment(0xE1, p);
}

// A foreign Exif block as a camera puts into its own small image: an ASCII maker entry.
Bytes foreign_exif_segment() {
  Bytes p{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0};
  put32(p, 8);
  put16(p, 1);
  entry(p, 0x010F, 2, 4, 0x006d6143);  // "Cam"
  put32(p, 0);
  return segment(0xE1, p);
}

Bytes insert_after_soi(const Bytes &jpeg, const Bytes &seg) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), seg.begin(), seg.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// A photograph with an EXIF thumbnail, and optionally an MPF segment naming a large second image
// appended after it. mp_first_is_primary puts the primary image's entry first, as cameras do.
Bytes photo(const Bytes &main, const Bytes &thumb, int orientation, const Bytes &large = {}) {
  Bytes out = insert_after_soi(main, exif_segment(orientation, thumb));
  if (large.empty()) return out;
  const gsize app2_at = 2 + exif_segment(orientation, thumb).size();
  const gsize app2_size = 4 + 4 + 8 + 2 + 36 + 4 + 32;
  const gsize tiff_at = app2_at + 4 + 4;
  const gsize large_at = out.size() + app2_size;
  Bytes p{'M', 'P', 'F', 0, 'I', 'I', 0x2A, 0};
  put32(p, 8);
  put16(p, 3);
  entry(p, 0xB000, 7, 4, 0x30303130);
  entry(p, 0xB001, 4, 1, 2);
  entry(p, 0xB002, 7, 32, 50);
  put32(p, 0);
  put32(p, 0x20030000);  // the primary image
  put32(p, static_cast<guint32>(large_at));
  put32(p, 0);
  put32(p, 0);
  put32(p, 0x00010001);  // a large thumbnail
  put32(p, static_cast<guint32>(large.size()));
  put32(p, static_cast<guint32>(large_at - tiff_at));
  put32(p, 0);
  Bytes seg = segment(0xE2, p);
  EXPECT_EQ(seg.size(), app2_size);
  out.insert(out.begin() + static_cast<long>(app2_at), seg.begin(), seg.end());
  out.insert(out.end(), large.begin(), large.end());
  return out;
}

void save(const std::string &path, const Bytes &bytes) { write_file(path, std::string(bytes.begin(), bytes.end())); }
Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }
Bytes load(const std::string &path) {
  const std::string s = read_file(path);
  return Bytes(s.begin(), s.end());
}

char colour_at(GdkPixbuf *pb, double fx, double fy) {
  const int x = static_cast<int>(fx * gdk_pixbuf_get_width(pb)), y = static_cast<int>(fy * gdk_pixbuf_get_height(pb));
  const guint8 *p = gdk_pixbuf_read_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
  const bool r = p[0] > 128, g = p[1] > 128, b = p[2] > 128;
  if (r && g && b) return 'W';
  if (r && !g && !b) return 'R';
  if (!r && g && !b) return 'G';
  if (!r && !g && b) return 'B';
  return '?';
}

std::string corners(GdkPixbuf *pb) {
  return {colour_at(pb, .25, .25), colour_at(pb, .75, .25), colour_at(pb, .25, .75), colour_at(pb, .75, .75)};
}

class Criticals {
 public:
  Criticals() {
    id_ = g_log_set_handler(
        "morvek-vfs", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        [](const gchar *, GLogLevelFlags, const gchar *message, gpointer self) {
          static_cast<Criticals *>(self)->text += std::string(message) + "\n";
        },
        this);
  }
  ~Criticals() { g_log_remove_handler("morvek-vfs", id_); }
  std::string text;

 private:
  guint id_;
};

class JpegThumb : public ::testing::Test {
 protected:
  void SetUp() override {
    thumb_ = jpeg_of(quadrants(160, 120).get());
    main_ = jpeg_of(solid(640, 480, 0x0000ffff).get());
  }
  TempDir dir;
  Bytes thumb_, main_;
};

}  // namespace

TEST_F(JpegThumb, BlockIsWrittenByteForByteBeforeTheFirstDqt) {
  const guint8 expected[] = {
      0xFF, 0xE1, 0x00, 0x4A, 'E',  'x', 'i', 'f', 0,    0,   0x49, 0x49, 0x2A, 0x00, 0x08, 0,   0, 0,   0x03, 0x00,
      0x01, 0xA0, 0x02, 0x00, 0x0E, 0,   0,   0,   0x2E, 0,   0,    0,  //
      0x02, 0xA0, 0x02, 0x00, 0x03, 0,   0,   0,   0x3C, 0,   0,    0,  //
      0x03, 0xA0, 0x02, 0x00, 0x03, 0,   0,   0,   0x3F, 0,   0,    0,  //
      'f',  'i',  'l',  'e',  ':',  '/', '/', '/', 'a',  '.', 'j',  'p',  'g',  0,    '1',  '2', 0, '3', '4',  0};
  gsize length = 0;
  std::unique_ptr<guint8, morvek::GFreeDeleter> block(
      _morvek_vfs_jpeg_build_block("file:///a.jpg", "12", "34", &length));
  ASSERT_EQ(length, sizeof expected);
  EXPECT_EQ(Bytes(block.get(), block.get() + length), Bytes(expected, expected + sizeof expected));

  const std::string path = dir / "t.jpeg";
  Pixbuf pb = quadrants(64, 48);
  ASSERT_TRUE(morvek_vfs_jpeg_save_thumbnail(pb.get(), path.c_str(), nullptr, "file:///a.jpg", "12", "34"));
  Bytes plain = jpeg_of(pb.get());
  const Bytes saved = load(path);
  // The block sits right before the first DQT segment; everything else is the encoder's.
  const gssize at = _morvek_vfs_jpeg_find_insert_offset(saved.data(), saved.size());
  ASSERT_GT(at, static_cast<gssize>(sizeof expected));
  EXPECT_EQ(saved[static_cast<gsize>(at)], 0xFF);
  EXPECT_EQ(saved[static_cast<gsize>(at) + 1], 0xDB);
  EXPECT_EQ(Bytes(saved.begin() + at - static_cast<long>(sizeof expected), saved.begin() + at),
            Bytes(expected, expected + sizeof expected));
  Pixbuf back = Pixbuf::adopt(gdk_pixbuf_new_from_file(path.c_str(), nullptr));
  ASSERT_TRUE(back);
  EXPECT_EQ(corners(back.get()), "RGBW");

  const struct {
    const char *uri, *size, *mtime;
    bool valid;
  } checks[] = {{"file:///a.jpg", "12", "34", true},
                {"file:///b.jpg", "12", "34", false},
                {"file:///a.jpg", "13", "34", false},
                {"file:///a.jpg", "12", "35", false},
                {"file:///a.jp", "12", "34", false}};
  for (const auto &c : checks)
    EXPECT_EQ(_morvek_vfs_jpeg_check_thumb_metadata_data(saved.data(), saved.size(), c.uri, c.size, c.mtime), c.valid)
        << c.uri << " " << c.size << " " << c.mtime;
  // A JPEG without the block is valid whatever is asked.
  EXPECT_TRUE(_morvek_vfs_jpeg_check_thumb_metadata_data(plain.data(), plain.size(), "file:///x", "1", "2"));
}

TEST_F(JpegThumb, UprightExifThumbnailIsReusedUnchangedAndInvalidatedByEdits) {
  // The camera's small image carries an Exif block of its own in front of ours.
  const Bytes embedded = insert_after_soi(thumb_, foreign_exif_segment());
  const std::string file = dir / "IMG_1.jpg";
  save(file, photo(main_, embedded, 1));
  InfoPtr info = info_for(file);
  RefPtr<MorvekVfsThumbFactory> factory =
      RefPtr<MorvekVfsThumbFactory>::adopt(morvek_vfs_thumb_factory_new(MORVEK_VFS_THUMB_SIZE_NORMAL));
  Pixbuf made = Pixbuf::adopt(morvek_vfs_thumb_factory_generate_thumbnail(factory.get(), info.get()));
  ASSERT_TRUE(made);
  EXPECT_EQ(gdk_pixbuf_get_width(made.get()), 160);

  const std::string thumb = home() + "/.thumbnails/normal/" + md5(uri_of(file)) + ".jpeg";
  Request request(info.get());
  gsize length = 0;
  guint8 *block =
      _morvek_vfs_jpeg_build_block(request.uri.c_str(), request.size.c_str(), request.mtime.c_str(), &length);
  const gssize at = _morvek_vfs_jpeg_find_insert_offset(embedded.data(), embedded.size());
  ASSERT_GT(at, 0);
  Bytes expected(embedded.begin(), embedded.begin() + at);
  expected.insert(expected.end(), block, block + length);
  expected.insert(expected.end(), embedded.begin() + at, embedded.end());
  g_free(block);
  EXPECT_EQ(load(thumb), expected);
  EXPECT_EQ((GCharPtr(morvek_vfs_thumb_factory_lookup_thumbnail(factory.get(), info.get())).get() ?: std::string()),
            thumb);

  info->mtime += 60;
  EXPECT_EQ(morvek_vfs_thumb_factory_lookup_thumbnail(factory.get(), info.get()), nullptr);
  info->mtime -= 60;
  info->size += 1;
  EXPECT_EQ(morvek_vfs_thumb_factory_lookup_thumbnail(factory.get(), info.get()), nullptr);
}

TEST_F(JpegThumb, SmallEmbeddedImageServesItsOwnClassOnly) {
  const std::string file = dir / "IMG_2.jpg";
  save(file, photo(main_, thumb_, 1));
  InfoPtr info = info_for(file);
  Request request(info.get(), dir / "out.jpeg");
  EXPECT_FALSE(Pixbuf::adopt(morvek_vfs_jpeg_generate_thumbnail(file.c_str(), 256, 256, TRUE, &request.jmi)));
  EXPECT_NE(request.jmi.output_path, nullptr);
  const std::string normal = home() + "/.thumbnails/normal/" + md5(uri_of(file)) + ".jpeg";
  Pixbuf stored = Pixbuf::adopt(gdk_pixbuf_new_from_file(normal.c_str(), nullptr));
  ASSERT_TRUE(stored);
  EXPECT_EQ(gdk_pixbuf_get_width(stored.get()), 160);
  EXPECT_TRUE(morvek_vfs_jpeg_check_thumb_metadata(normal.c_str(), &request.jmi));
}

// The thumbnail of the embedded image's own size class goes through a temporary file renamed
// over the place; a link planted there is replaced, and the file it points to stays as it was.
TEST_F(JpegThumb, OtherClassIsNeverWrittenThroughAPlantedLink) {
  for (int orientation : {1, 6}) {
    SCOPED_TRACE(orientation);
    const std::string file = dir / ("IMG_link" + std::to_string(orientation) + ".jpg");
    save(file, photo(main_, thumb_, orientation));
    InfoPtr info = info_for(file);
    const std::string normal_folder = home() + "/.thumbnails/normal";
    g_mkdir_with_parents(normal_folder.c_str(), 0700);
    const std::string normal = normal_folder + "/" + md5(uri_of(file)) + ".jpeg";
    const std::string victim = dir / ("victim" + std::to_string(orientation));
    write_file(victim, "precious");
    ASSERT_EQ(symlink(victim.c_str(), normal.c_str()), 0);

    Request request(info.get(), dir / "out.jpeg");
    EXPECT_FALSE(Pixbuf::adopt(morvek_vfs_jpeg_generate_thumbnail(file.c_str(), 256, 256, TRUE, &request.jmi)));
    EXPECT_EQ(read_file(victim), "precious");
    struct stat sb;
    ASSERT_EQ(lstat(normal.c_str(), &sb), 0);
    EXPECT_TRUE(S_ISREG(sb.st_mode));
    Pixbuf stored = Pixbuf::adopt(gdk_pixbuf_new_from_file(normal.c_str(), nullptr));
    ASSERT_TRUE(stored);
    EXPECT_EQ(gdk_pixbuf_get_width(stored.get()), orientation == 6 ? 120 : 160);
    EXPECT_TRUE(morvek_vfs_jpeg_check_thumb_metadata(normal.c_str(), &request.jmi));
  }
}

TEST_F(JpegThumb, EveryOrientationIsTurnedUpright) {
  const struct {
    int orientation;
    const char *corners;
  } cases[] = {{1, "RGBW"}, {2, "GRWB"}, {3, "WBGR"}, {4, "BWRG"}, {5, "RBGW"}, {6, "BRWG"}, {7, "WGBR"}, {8, "GWRB"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.orientation);
    const std::string file = dir / ("o" + std::to_string(c.orientation) + ".jpg");
    save(file, photo(main_, thumb_, c.orientation));
    InfoPtr info = info_for(file);
    const std::string out = dir / ("out" + std::to_string(c.orientation));
    Request request(info.get(), out);
    Pixbuf made = Pixbuf::adopt(morvek_vfs_jpeg_generate_thumbnail(file.c_str(), 128, 128, TRUE, &request.jmi));
    ASSERT_TRUE(made);
    EXPECT_EQ(corners(made.get()), c.corners);
    const bool turned = c.orientation >= 5;
    EXPECT_EQ(gdk_pixbuf_get_width(made.get()), turned ? 120 : 160);
    // The finished file at the output path shows the same, upright.
    EXPECT_EQ(request.jmi.output_path, nullptr);
    Pixbuf written = Pixbuf::adopt(gdk_pixbuf_new_from_file(out.c_str(), nullptr));
    ASSERT_TRUE(written);
    EXPECT_EQ(corners(written.get()), c.corners);
  }
}

TEST_F(JpegThumb, LargeRequestsUseTheMpfImage) {
  const Bytes large = jpeg_of(solid(640, 480, 0x00ff00ff).get());
  const Bytes red = jpeg_of(solid(160, 120, 0xff0000ff).get());
  const std::string file = dir / "mpo.jpg";
  save(file, photo(main_, red, 1, large));
  const Bytes data = load(file);
  MorvekVfsJpegThumbSearch search;
  _morvek_vfs_jpeg_find_thumbnail(data.data(), data.size(), TRUE, &search);
  EXPECT_EQ(search.compression, 6);
  EXPECT_EQ(search.data_start, data.size() - large.size());
  EXPECT_EQ(search.data_length, large.size());

  InfoPtr info = info_for(file);
  Request big(info.get(), dir / "big");
  Pixbuf made = Pixbuf::adopt(morvek_vfs_jpeg_generate_thumbnail(file.c_str(), 512, 512, TRUE, &big.jmi));
  ASSERT_TRUE(made);
  EXPECT_EQ(colour_at(made.get(), .5, .5), 'G');
  Request small(info.get(), dir / "small");
  made = Pixbuf::adopt(morvek_vfs_jpeg_generate_thumbnail(file.c_str(), 128, 128, TRUE, &small.jmi));
  ASSERT_TRUE(made);
  EXPECT_EQ(colour_at(made.get(), .5, .5), 'R');
}

TEST_F(JpegThumb, ReadsImageMetadata) {
  const std::string file = dir / "m.jpg";
  save(file, photo(main_, thumb_, 1));
  MorvekVfsImageMetadata meta;
  memset(&meta, 0xAA, sizeof meta);
  ASSERT_TRUE(morvek_vfs_jpeg_read_image_metadata(file.c_str(), &meta, sizeof meta));
  EXPECT_EQ(meta.width, 640);
  EXPECT_EQ(meta.height, 480);
  EXPECT_EQ(meta.components, 3);
  EXPECT_EQ(meta.bits_per_sample, 8);
  EXPECT_EQ(meta.reserved, 0);
  // A short buffer gets what fits, after being cleared.
  gint32 two[3] = {7, 7, 7};
  ASSERT_TRUE(morvek_vfs_jpeg_read_image_metadata(file.c_str(), two, 2 * sizeof(gint32)));
  EXPECT_EQ(two[0], 640);
  EXPECT_EQ(two[1], 480);
  EXPECT_EQ(two[2], 7);
}

// Crafted photographs must give no thumbnail and read nothing outside the file.
TEST_F(JpegThumb, CraftedFilesGiveNoThumbnail) {
  const Bytes good = photo(main_, thumb_, 1);
  // Offsets inside the EXIF payload: the TIFF header sits 2 + 4 + 6 bytes into the file.
  const gsize tiff = 12;
  auto patch32 = [&](Bytes b, gsize at, guint32 v) {
    for (int i = 0; i < 4; i++) b[at + i] = guint8(v >> (8 * i));
    return b;
  };
  auto patch16 = [&](Bytes b, gsize at, guint v) {
    b[at] = guint8(v);
    b[at + 1] = guint8(v >> 8);
    return b;
  };
  const gsize ifd1 = tiff + 26;
  const struct {
    const char *what;
    Bytes data;
  } cases[] = {
      {"offset past the end", patch32(good, ifd1 + 2 + 12 + 8, 0x7FFFFFF0)},
      {"length past the end", patch32(good, ifd1 + 2 + 24 + 8, 0xFFFFFFF0)},
      {"first IFD past the end", patch32(good, tiff + 4, 0xFFFFFF00)},
      {"huge entry count", patch16(patch32(good, ifd1 + 2 + 24 + 8, 0xFFFFFFF0), ifd1, 0xFFFF)},
      {"segment longer than the file", patch16(good, 4, 0xFFFF)},
      {"truncated inside the embedded image", Bytes(good.begin(), good.begin() + 200)},
      {"IFD loop without the image", patch32(patch32(good, tiff + 8 + 2 + 12, 8), ifd1 + 2 + 12 + 8, 0x7FFFFFF0)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    MorvekVfsJpegThumbSearch search;
    _morvek_vfs_jpeg_find_thumbnail(c.data.data(), c.data.size(), TRUE, &search);
    gsize start = 0, length = 0;
    EXPECT_FALSE(_morvek_vfs_jpeg_embedded_span(c.data.data(), c.data.size(), &search, &start, &length));
    MorvekVfsImageMetadata meta;
    _morvek_vfs_jpeg_read_image_metadata_data(c.data.data(), c.data.size(), &meta, FALSE);
    _morvek_vfs_jpeg_check_thumb_metadata_data(c.data.data(), c.data.size(), "u", "1", "2");

    const std::string file = dir / "crafted.jpg";
    save(file, c.data);
    InfoPtr info = info_for(file);
    Request request(info.get(), dir / "crafted-out");
    EXPECT_FALSE(Pixbuf::adopt(morvek_vfs_jpeg_generate_thumbnail(file.c_str(), 128, 128, TRUE, &request.jmi)));
  }

  // Every prefix and a few thousand random corruptions of a photo with an MPF segment.
  const Bytes mpo = photo(main_, thumb_, 6, jpeg_of(solid(64, 48, 0x00ff00ff).get()));
  std::mt19937 random(42);
  for (int round = 0; round < 3000; round++) {
    Bytes b(mpo.begin(), mpo.begin() + std::min<gsize>(mpo.size(), 400));
    if (round < 400) {
      b.resize(static_cast<gsize>(round));
    } else {
      for (int k = 0; k < 4; k++) b[random() % b.size()] = static_cast<guint8>(random());
    }
    MorvekVfsJpegThumbSearch search;
    _morvek_vfs_jpeg_find_thumbnail(b.data(), b.size(), TRUE, &search);
    gsize start = 0, length = 0;
    if (_morvek_vfs_jpeg_embedded_span(b.data(), b.size(), &search, &start, &length)) {
      ASSERT_LE(start + length, b.size());
    }
    MorvekVfsImageMetadata meta;
    _morvek_vfs_jpeg_read_image_metadata_data(b.data(), b.size(), &meta, FALSE);
    _morvek_vfs_jpeg_check_thumb_metadata_data(b.data(), b.size(), "u", "1", "2");
    _morvek_vfs_jpeg_find_insert_offset(b.data(), b.size());
  }
}

// An embedded image is decoded in the program itself, at its full size: one that claims far more
// pixels than any preview has (its few bytes would decode to a plain area that size) must not be
// decoded there.
class HugeEmbeddedImage : public JpegThumb, public ::testing::WithParamInterface<bool> {};

TEST_P(HugeEmbeddedImage, IsNotDecodedInFull) {
  const bool mpf = GetParam();
  Bytes bomb = jpeg_of(solid(16, 16, 0xff0000ff).get());
  gsize sof = 2;
  while (sof + 9 < bomb.size() && !(bomb[sof] == 0xFF && bomb[sof + 1] == 0xC0)) ++sof;
  ASSERT_LT(sof + 9, bomb.size());
  // 6000 x 6000: about 100 MB once decoded.
  for (gsize at : {sof + 5, sof + 7}) {
    bomb[at] = 6000 >> 8;
    bomb[at + 1] = 6000 & 0xFF;
  }
  const std::string file = dir / "bomb.jpg";
  save(file, mpf ? photo(main_, thumb_, 1, bomb) : photo(main_, bomb, 1));
  InfoPtr info = info_for(file);
  Request request(info.get(), dir / "bomb-out");
  const gint size = mpf ? 512 : 128;
  struct rusage before {};
  getrusage(RUSAGE_SELF, &before);
  Pixbuf made = Pixbuf::adopt(morvek_vfs_jpeg_generate_thumbnail(file.c_str(), size, size, TRUE, &request.jmi));
  struct rusage after {};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 40 * 1024) << "kB more at the peak";
  EXPECT_FALSE(made);
}

INSTANTIATE_TEST_SUITE_P(JpegThumb, HugeEmbeddedImage, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) { return p.param ? "Mpf" : "Exif"; });

// The bytes this process has written so far, as the kernel counts them.
long long written_bytes() {
  const std::string io = read_file("/proc/self/io");
  const size_t at = io.find("wchar:");
  return at == std::string::npos ? -1 : std::stoll(io.substr(at + 6));
}

// An MPF entry may claim a preview of gigabytes in a sparse photograph (a few kilobytes on disk):
// the preview is copied out before it is decoded, and that copy is not made for such a span.
TEST_F(JpegThumb, EmbeddedSpanOfGigabytesIsNotCopiedOut) {
  const Bytes large = jpeg_of(solid(64, 48, 0x00ff00ff).get());
  Bytes data = photo(main_, thumb_, 1, large);
  // The large preview's entry in the MPF segment: its kind, then its size.
  const guint8 mpf[] = {'M', 'P', 'F', 0}, entry[] = {0x01, 0x00, 0x01, 0x00};
  auto it = std::search(data.begin(), data.end(), std::begin(mpf), std::end(mpf));
  ASSERT_NE(it, data.end());
  it = std::search(it, data.end(), std::begin(entry), std::end(entry));
  ASSERT_NE(it, data.end());
  const gsize size_at = gsize(it - data.begin()) + 4, claimed = gsize(256) << 20;
  for (int i = 0; i < 4; i++) data[size_at + i] = guint8(claimed >> (8 * i));
  const std::string file = dir / "sparse.mpo";
  save(file, data);
  ASSERT_EQ(truncate(file.c_str(), off_t(data.size() - large.size() + claimed)), 0);
  MorvekVfsJpegThumbSearch search;
  {
    const Bytes head = load(file);
    _morvek_vfs_jpeg_find_thumbnail(head.data(), head.size(), TRUE, &search);
  }
  EXPECT_EQ(search.data_length, claimed) << "the crafted entry is the one found";
  InfoPtr info = info_for(file);
  Request request(info.get(), dir / "out");
  const long long before = written_bytes();
  Pixbuf made = Pixbuf::adopt(morvek_vfs_jpeg_generate_thumbnail(file.c_str(), 512, 512, TRUE, &request.jmi));
  EXPECT_LT(written_bytes() - before, 16LL << 20) << "bytes written";
  EXPECT_FALSE(made);
}

TEST_F(JpegThumb, WantedSizesOutsideTheRangeAreRefused) {
  const std::string file = dir / "s.jpg";
  save(file, photo(main_, thumb_, 1));
  InfoPtr info = info_for(file);
  Request request(info.get());
  Pixbuf pb = solid(10, 10, 0);
  for (int side : {0, 9000}) {
    Criticals log;
    EXPECT_FALSE(Pixbuf::adopt(
        morvek_vfs_store_thumbnail_at_optimal_size(pb.get(), &request.jmi, nullptr, nullptr, side, 128, nullptr)));
    EXPECT_NE(log.text.find("wanted_isize.width > 0"), std::string::npos) << log.text;
    EXPECT_FALSE(Pixbuf::adopt(morvek_vfs_jpeg_generate_thumbnail(file.c_str(), side, side, TRUE, &request.jmi)));
  }
}

namespace {
off_t g_cut_to;
}

// Another process may cut a photograph short while its thumbnail is made (a download started
// again, a file truncated in a shared folder): the embedded image is then gone, and the thumbnail
// thread must carry on without it rather than take the program down.
TEST_F(JpegThumb, PhotographCutShortWhileReadGivesNoThumbnail) {
  const Bytes large = jpeg_of(solid(640, 480, 0x00ff00ff).get());
  const Bytes exif = photo(main_, thumb_, 1), mpo = photo(main_, thumb_, 1, large);
  const gsize exif_thumb_at = 2 + 4 + 6 + 68;
  const struct {
    const char *what;
    const Bytes &data;
    gint size;
    gsize cut_to;
  } cases[] = {
      {"Exif preview, file emptied", exif, 128, 0},
      {"Exif preview, cut inside it", exif, 128, exif_thumb_at + thumb_.size() / 2},
      {"Mpf preview, cut after the header", mpo, 512, mpo.size() - large.size() - main_.size() + 2},
      {"Mpf preview, cut inside it", mpo, 512, mpo.size() - large.size() / 2},
  };
  struct Unhook {
    ~Unhook() { _morvek_vfs_jpeg_set_before_span_read(nullptr); }
  } unhook;
  _morvek_vfs_jpeg_set_before_span_read([](const gchar *source) { ASSERT_EQ(truncate(source, g_cut_to), 0); });
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir / "cut.jpg", out = dir / "cut-out";
    save(file, c.data);
    InfoPtr info = info_for(file);
    Request request(info.get(), out);
    g_cut_to = static_cast<off_t>(c.cut_to);
    EXPECT_FALSE(Pixbuf::adopt(morvek_vfs_jpeg_generate_thumbnail(file.c_str(), c.size, c.size, TRUE, &request.jmi)));
    EXPECT_FALSE(g_file_test(out.c_str(), G_FILE_TEST_EXISTS)) << "no half-made thumbnail is left";
  }
}

// The embedded preview is decoded here, in the program's own thumbnail thread, without a time
// limit: only an image whose decoding its size bounds is decoded there; one in progressive form
// (its scans repeated thousands of times keep the decoder busy for minutes) goes to the
// thumbnailer command with the rest of the photograph.
TEST_F(JpegThumb, OnlyABaselinePreviewIsDecodedInTheProgram) {
  Pixbuf grey = solid(160, 120, 0x808080ff);
  {
    // The hand-made form decodes, the same as a saved one.
    const std::string probe = dir / "probe.jpg";
    write_file(probe, progressive_jpeg(160, 120));
    Pixbuf decoded = Pixbuf::adopt(gdk_pixbuf_new_from_file(probe.c_str(), nullptr));
    ASSERT_TRUE(decoded) << "the progressive test image decodes";
    EXPECT_EQ(gdk_pixbuf_get_width(decoded.get()), 160);
  }
  const struct {
    const char *what;
    Bytes preview;
    bool used;
  } cases[] = {
      {"baseline", jpeg_of(grey.get()), true},
      {"progressive", bytes_of(progressive_jpeg(160, 120)), false},
      {"progressive, scan repeated", bytes_of(progressive_jpeg(160, 120, 50)), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir / "p.jpg", out = dir / "p-out";
    save(file, photo(main_, c.preview, 1));
    InfoPtr info = info_for(file);
    Request request(info.get(), out);
    Pixbuf made = Pixbuf::adopt(morvek_vfs_jpeg_generate_thumbnail(file.c_str(), 128, 128, TRUE, &request.jmi));
    EXPECT_EQ(bool(made), c.used);
    EXPECT_EQ(g_file_test(out.c_str(), G_FILE_TEST_EXISTS), c.used) << "nothing is left for a refused preview";
    g_unlink(out.c_str());
  }
}

// A name listed as a regular file may be a FIFO by the time its thumbnail is made (another user
// swaps it in a shared folder): reading it must not wait for a writer that never comes.
TEST_F(JpegThumb, PhotographSwappedForAFifoIsNotWaitedFor) {
  const std::string file = dir / "swap.jpg";
  save(file, photo(main_, thumb_, 1));
  InfoPtr info = info_for(file);
  ASSERT_EQ(g_unlink(file.c_str()), 0);
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  for (const gboolean commands : {gboolean(TRUE), gboolean(FALSE)}) {
    SCOPED_TRACE(commands ? "commands allowed" : "in the thumbnailer");
    std::atomic<bool> done{false};
    std::thread reader([&] {
      Request request(info.get(), dir / "swap-out");
      MorvekVfsImageMetadata meta{};
      EXPECT_FALSE(morvek_vfs_jpeg_read_image_metadata(file.c_str(), &meta, sizeof meta));
      EXPECT_FALSE(Pixbuf::adopt(morvek_vfs_jpeg_generate_thumbnail(file.c_str(), 128, 128, commands, &request.jmi)));
      done = true;
    });
    const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (!done && g_get_monotonic_time() < deadline) g_usleep(10000);
    EXPECT_TRUE(done) << "still waiting for the FIFO's writer";
    // Let a waiting reader go, so that the test ends either way.
    while (!done) {
      const int fd = open(file.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
      g_usleep(10000);
    }
    reader.join();
  }
}

// Scans are counted as a decoder finds them: an SOS inside another segment (a preview in the EXIF
// block) is no scan of the file, and FF 00 inside entropy-coded data no marker.
TEST_F(JpegThumb, CountsTheScansADecoderWouldRead) {
  const struct {
    const char *what;
    Bytes data;
    gint limit, scans;
  } cases[] = {
      {"baseline", jpeg_of(solid(64, 48, 0x808080ff).get()), 100, 1},
      {"baseline with a preview in its EXIF block", photo(main_, thumb_, 1), 100, 1},
      {"progressive, one scan", bytes_of(progressive_jpeg(64, 48)), 100, 1},
      {"progressive, 30 repeats", bytes_of(progressive_jpeg(64, 48, 30)), 100, 31},
      {"counting stops past the limit", bytes_of(progressive_jpeg(64, 48, 500)), 100, 101},
      {"no JPEG", bytes_of(std::string("\x89PNG\r\n\x1a\n")), 100, -1},
      {"cut inside its header", Bytes(main_.begin(), main_.begin() + 30), 100, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(_morvek_vfs_jpeg_count_scans_data(c.data.data(), c.data.size(), c.limit), c.scans);
    const std::string file = dir / "scans.jpg";
    save(file, c.data);
    EXPECT_EQ(morvek_vfs_jpeg_count_scans(file.c_str(), c.limit), c.scans);
  }
  // Stuffed FF bytes in entropy-coded data: a noisy image has plenty.
  Pixbuf noise = solid(64, 64, 0);
  guint8 *px = gdk_pixbuf_get_pixels(noise.get());
  std::mt19937 random(7);
  for (int i = 0; i < 64 * gdk_pixbuf_get_rowstride(noise.get()); i++) px[i] = guint8(random());
  const Bytes noisy = jpeg_of(noise.get());
  const guint8 stuffing[] = {0xFF, 0x00};
  ASSERT_NE(std::search(noisy.begin(), noisy.end(), std::begin(stuffing), std::end(stuffing)), noisy.end());
  EXPECT_EQ(_morvek_vfs_jpeg_count_scans_data(noisy.data(), noisy.size(), 100), 1);
  const std::string fifo = dir / "fifo.jpg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(morvek_vfs_jpeg_count_scans(fifo.c_str(), 100), -1);
}

// The sizes found in the EXIF data go to standard error, as the program has always reported them;
// a photograph crafted to name them a million times must not flood the session's log.
TEST_F(JpegThumb, DimensionReportsStayFew) {
  Bytes p{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0};
  put32(p, 8);
  const guint n = 5000;
  put16(p, n);
  for (guint i = 0; i < n; i++) entry(p, 0x0100, 3, 1, 1000 + i);
  put32(p, 0);
  const Bytes app1 = segment(0xE1, p);
  Bytes data = main_;
  for (int i = 0; i < 20; i++) data = insert_after_soi(data, app1);
  const std::string file = dir / "dims.jpg", log = dir / "stderr";
  save(file, data);

  fflush(stderr);
  const int saved = dup(2);
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  dup2(fd, 2);
  close(fd);
  MorvekVfsImageMetadata meta{};
  const gboolean found = morvek_vfs_jpeg_read_image_metadata(file.c_str(), &meta, sizeof meta);
  fflush(stderr);
  dup2(saved, 2);
  close(saved);

  EXPECT_TRUE(found);
  EXPECT_EQ(meta.width, gint32(1000 + n - 1)) << "the last one seen still wins";
  const std::string text = read_file(log);
  EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 8) << text.substr(0, 200);
  EXPECT_EQ(text.rfind("[dimension 100 1000]\n", 0), 0u) << text.substr(0, 200);
}
