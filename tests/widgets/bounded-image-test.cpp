#include "widgets/bounded-image.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/common/jpeg-fixtures.h"
#include "tests/common/test-env.h"
#include "util/ref-ptr.h"
#include "widgets/md5.h"
#include "widgets/thumb-cache.h"

using morvek::GCharPtr;
using morvek::RefPtr;
using namespace morvek::test;

namespace {

using Pixbuf = RefPtr<GdkPixbuf>;

std::string segment(guint8 marker, const std::string &payload) {
  const size_t length = payload.size() + 2;
  return std::string{'\xFF', char(marker), char(length >> 8), char(length)} + payload;
}

// A start of scan for one component, its tables and bands left out as the walk does not read them.
const std::string kSos = segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
const std::string kSoi = "\xFF\xD8", kEoi = "\xFF\xD9";

guint count(const std::string &data, guint limit = 100) {
  return _zub_jpeg_count_scans(reinterpret_cast<const guint8 *>(data.data()), data.size(), limit);
}

}  // namespace

// The count must see every scan the decoder sees, wherever a crafted file hides it, and none it
// does not: a scan missed is a pass over the image that nothing bounds.
TEST(BoundedImage, ScansAreFoundWhereTheDecoderFindsThem) {
  const std::string data = "\x12\x34\x56";
  const std::string camera_preview = segment(0xE1, "Exif" + std::string(2, '\0') + kSoi + kSos + data + kEoi);
  const struct {
    const char *what;
    std::string bytes;
    guint scans;
  } cases[] = {
      {"no JPEG", "GIF89a" + kSos + kSos, 0},
      {"a preview inside an application segment is not the image's", kSoi + camera_preview + kSos + data + kEoi, 1},
      {"a stuffed FF 00 is data, not a segment with a length",
       kSoi + kSos + "\x11\xFF" + std::string(1, '\0') + kSos + data + kSos + data + kEoi, 3},
      {"restart markers are data", kSoi + kSos + "\x11\xFF\xD0\x22\xFF\xD7" + kSos + data + kEoi, 2},
      {"garbage between segments, which the decoder skips", kSoi + segment(0xDB, "q") + "junk" + kSos + kSos + kEoi, 2},
      {"fill bytes before a marker", kSoi + kSos + data + "\xFF\xFF\xFF" + kSos + data + kEoi, 2},
      {"an application segment too short for its length skips nothing more",
       kSoi + "\xFF\xE2" + std::string(2, '\0') + kSos + kEoi, 1},
      {"nothing after the end of the image counts", kSoi + kSos + data + kEoi + kSos + kSos, 1},
      {"a scan cut short", kSoi + kSos + kSos.substr(0, 5), 2},
  };
  for (const auto &c : cases) EXPECT_EQ(count(c.bytes), c.scans) << c.what;

  std::string many = kSoi;
  for (int i = 0; i < 1000; ++i) many += kSos + data;
  EXPECT_EQ(count(many + kEoi, 5), 6u) << "the count stops past its limit";

  // What encoders write, with real entropy-coded data full of stuffed bytes.
  const struct {
    const char *what;
    std::vector<std::string> options;
    guint scans;
  } encoded[] = {
      {"baseline", {"-interlace", "none"}, 1},
      {"progressive grey", {"-colorspace", "Gray", "-interlace", "JPEG"}, 6},
      {"progressive colour", {"-interlace", "JPEG"}, 10},
      {"progressive CMYK", {"-colorspace", "CMYK", "-interlace", "JPEG"}, 18},
  };
  for (const auto &e : encoded) {
    const std::string jpeg = convert_jpeg(640, 480, e.options);
    EXPECT_EQ(count(jpeg), e.scans) << e.what;
    EXPECT_LE(e.scans, ZUB_JPEG_MAX_SCANS) << e.what;
  }
}

// A file chooser's preview decodes the file under the cursor in the main thread: a progressive
// JPEG whose scan is repeated gets no thumbnail, while what encoders write still does.
TEST(ThumbCache, JpegWithRepeatedScansGetsNoThumbnail) {
  TempDir dir;
  const std::string progressive = convert_jpeg(300, 200, {"-interlace", "JPEG"});
  const struct {
    const char *name;
    std::string bytes;
    bool shown;
  } cases[] = {
      {"baseline.jpg", convert_jpeg(300, 200, {"-interlace", "none"}), true},
      {"progressive.jpg", progressive, true},
      {"cmyk.jpg", convert_jpeg(300, 200, {"-colorspace", "CMYK", "-interlace", "JPEG"}), true},
      {"at-the-bound.jpg", repeat_last_scan(progressive, int(ZUB_JPEG_MAX_SCANS) - 10), true},
      {"one-past-the-bound.jpg", repeat_last_scan(progressive, int(ZUB_JPEG_MAX_SCANS) - 9), false},
      {"bomb.jpg", repeat_last_scan(progressive, 300), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = dir / c.name;
    write_file(image, c.bytes);
    GError *error = nullptr;
    Pixbuf made = Pixbuf::adopt(_zub_thumbnail_get_for_file(image.c_str(), 128, &error));
    GCharPtr uri(g_filename_to_uri(image.c_str(), nullptr, nullptr));
    GCharPtr thumb(_zub_thumbnail_get_path(uri.get(), 128));
    EXPECT_EQ(g_file_test(thumb.get(), G_FILE_TEST_EXISTS), c.shown);
    if (c.shown) {
      ASSERT_TRUE(made) << error->message;
      EXPECT_EQ(gdk_pixbuf_get_width(made.get()), 128);
    } else {
      EXPECT_FALSE(made);
      ASSERT_NE(error, nullptr);
      EXPECT_TRUE(g_error_matches(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE)) << error->message;
    }
    g_clear_error(&error);
  }
}

// The box is filled keeping the proportions; a smaller image grows only when asked to (an icon
// does, a thumbnail does not), and a file past the byte bound is not read.
TEST(BoundedImage, ImageFitsTheBoxAndGrowsOnlyWhenAsked) {
  TempDir dir;
  const std::string wide = dir / "wide.jpg", small = dir / "small.jpg";
  write_file(wide, convert_jpeg(400, 200, {}));
  write_file(small, convert_jpeg(32, 16, {"-interlace", "JPEG"}));
  const struct {
    const std::string &file;
    gboolean enlarge;
    int width, height;
  } cases[] = {
      {wide, FALSE, 64, 32},
      {wide, TRUE, 64, 32},
      {small, FALSE, 32, 16},
      {small, TRUE, 64, 32},
  };
  for (const auto &c : cases) {
    Pixbuf pixbuf =
        Pixbuf::adopt(_zub_gdk_pixbuf_new_from_bounded_file(c.file.c_str(), 1 << 20, 64, 64, c.enlarge, nullptr));
    ASSERT_TRUE(pixbuf) << c.file;
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), c.width) << c.file << " enlarge " << c.enlarge;
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), c.height) << c.file << " enlarge " << c.enlarge;
  }
  GError *error = nullptr;
  EXPECT_FALSE(Pixbuf::adopt(_zub_gdk_pixbuf_new_from_bounded_file(wide.c_str(), 100, 64, 64, TRUE, &error)));
  EXPECT_TRUE(g_error_matches(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY));
  g_clear_error(&error);
}

// A thumbnail's keys are as valid after the image data as before it; the progressive loader keeps
// only those before, so an entry another program wrote that way lost its keys and was made again.
TEST(BoundedImage, ThumbnailKeysAfterTheImageDataAreRead) {
  TempDir dir;
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 32);
  gdk_pixbuf_fill(pixbuf, 0x336699ff);
  gchar *saved = nullptr;
  gsize saved_size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &saved, &saved_size, "png", nullptr, "tEXt::Thumb::URI",
                                        "file:///tmp/caf\xc3\xa9.png", "tEXt::Thumb::MTime", "1234", nullptr));
  g_object_unref(pixbuf);
  const std::string png(saved, saved_size);
  g_free(saved);
  // The same chunks, the text ones moved from before the image data to just before its end.
  std::string head, texts, tail;
  for (size_t pos = 8; pos + 12 <= png.size();) {
    const auto *p = reinterpret_cast<const guint8 *>(png.data() + pos);
    const size_t length = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
    const std::string chunk = png.substr(pos, 12 + length), type = png.substr(pos + 4, 4);
    (type == "tEXt" ? texts : type == "IEND" ? tail : head) += chunk;
    pos += 12 + length;
  }
  ASSERT_FALSE(texts.empty());
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "after the data" : "before the data");
    const std::string file = dir.path() + (late ? "/late.png" : "/early.png");
    const std::string ihdr = head.substr(0, 25);
    write_file(file, png.substr(0, 8) + (late ? head + texts : ihdr + texts + head.substr(25)) + tail);
    GError *error = nullptr;
    GdkPixbuf *loaded = _zub_thumbnail_file_load(file.c_str(), "png", 512, 0, 0, &error);
    ASSERT_NE(loaded, nullptr) << error->message;
    EXPECT_STREQ(gdk_pixbuf_get_option(loaded, "tEXt::Thumb::URI"), "file:///tmp/caf\xc3\xa9.png");
    EXPECT_STREQ(gdk_pixbuf_get_option(loaded, "tEXt::Thumb::MTime"), "1234");
    g_object_unref(loaded);
  }
}
