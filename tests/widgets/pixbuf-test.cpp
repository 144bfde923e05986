/*
 * Exercises the image helpers on real pixels: loading a file within a size limit, scaling,
 * transparency and colour effects, framing, and reading an image's size from its file.
 * Solid-colour pixbufs or small files in a temporary folder go in, and the results are checked by
 * size and by single pixels read back as four integers. Results are adopted into a `RefPtr`, so
 * each test holds the reference the call returned. Calls with bad arguments are expected to return
 * NULL and log a critical message, and that message has to be registered with a `LogCapture`
 * before the call is made.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <string>

#include "widgets/pixbuf.h"
#include "util/ref-ptr.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"

using morvek::GErrorPtr;
using morvek::RefPtr;
using morvek::test::TempDir;
using morvek::test::write_file;

namespace {

using Pixbuf = RefPtr<GdkPixbuf>;

// `rgba` is read as 0xRRGGBBAA. Without an alpha channel the last byte is ignored, so 0x10203000
// gives the same RGB image as 0x102030ff.
Pixbuf new_pixbuf(int w, int h, bool alpha, guint32 rgba) {
  Pixbuf pb = Pixbuf::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h));
  gdk_pixbuf_fill(pb.get(), rgba);
  return pb;
}

using Rgba = std::array<int, 4>;

// Rows may be padded, so the offset uses the rowstride and not width times channels. A missing
// alpha channel reads as -1, which no stored byte can equal, so comparing a whole `Rgba` also
// checks whether the pixbuf has alpha. The coordinates are not checked against the size.
Rgba pixel(GdkPixbuf *pb, int x, int y) {
  const guint8 *p = gdk_pixbuf_read_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
  return {p[0], p[1], p[2], gdk_pixbuf_get_has_alpha(pb) ? p[3] : -1};
}

// Writes as many values as the pixbuf has channels, so the fourth value is ignored for an image
// without alpha. Values are cut to 8 bits and must lie in 0..255 to read back unchanged.
void set_pixel(GdkPixbuf *pb, int x, int y, Rgba v) {
  guint8 *p = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
  for (int i = 0; i < gdk_pixbuf_get_n_channels(pb); ++i) p[i] = static_cast<guint8>(v[i]);
}

// The colour is the one `write_svg` uses, so a test can check either kind of file against the same
// numbers. A failed ASSERT leaves only this function, and the caller carries on.
void write_png(const std::string &path, int w, int h) {
  Pixbuf pb = new_pixbuf(w, h, true, 0x3366ccff);
  GError *error = nullptr;
  ASSERT_TRUE(gdk_pixbuf_save(pb.get(), path.c_str(), "png", &error, nullptr)) << error->message;
}

// The same width and height go on the image and on the rectangle, so the colour covers the whole
// picture and the middle pixel is filled at any scale.
void write_svg(const std::string &path, int w, int h) {
  const std::string size = "width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) + "\"";
  write_file(path,
             "<svg xmlns=\"http://www.w3.org/2000/svg\" " + size + "><rect " + size + " fill=\"#3366cc\"/></svg>\n");
}

// One load: an image of `width` x `height`, the box it has to fit, and the size that must come
// out. For example, 100 x 50 in a 48 x 48 box with `preserve` set shrinks by 48 / 100 to 48 x 24,
// and without it to 48 x 48.
struct SizeCase {
  const char *kind;  // "png" or "svg"
  int width, height;
  int max_width, max_height;
  bool preserve;
  int expected_width, expected_height;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `SizeCase`; otherwise a failing case is shown as raw bytes.
void PrintTo(const SizeCase &c, std::ostream *os) {
  *os << c.kind << " " << c.width << "x" << c.height << " in " << c.max_width << "x" << c.max_height
      << (c.preserve ? " keeping aspect" : "");
}

class LoadAtMaxSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(LoadAtMaxSize, DecodesAtTheSizeThatFits) {
  const auto &c = GetParam();
  TempDir dir;
  const std::string path = dir / (std::string("image.") + c.kind);
  if (std::string(c.kind) == "png")
    write_png(path, c.width, c.height);
  else
    write_svg(path, c.width, c.height);

  GError *error = nullptr;
  Pixbuf pb = Pixbuf::adopt(
      zub_gdk_pixbuf_new_from_file_at_max_size(path.c_str(), c.max_width, c.max_height, c.preserve, &error));
  // Takes the error only after the call, because the call writes through the raw pointer. `error`
  // can still be read for the failure message below.
  GErrorPtr owned(error);
  ASSERT_TRUE(pb) << (error ? error->message : "no error");
  EXPECT_EQ(gdk_pixbuf_get_width(pb.get()), c.expected_width);
  EXPECT_EQ(gdk_pixbuf_get_height(pb.get()), c.expected_height);
  // The image itself arrives, not just a pixbuf of the right size.
  Rgba mid = pixel(pb.get(), gdk_pixbuf_get_width(pb.get()) / 2, gdk_pixbuf_get_height(pb.get()) / 2);
  // The tolerance of 2 leaves room for rounding while the image is scaled or rendered.
  EXPECT_NEAR(mid[0], 0x33, 2);
  EXPECT_NEAR(mid[2], 0xcc, 2);
}

// The PNG cases show that a bitmap shrinks but is not enlarged: 20 x 20 stays as it is in a 48 x
// 48 box. In a 200 x 10 box the height decides: 10 / 50 = 0.2, so 100 x 50 becomes 20 x 10. The
// last case guards the lower bound: 400 x 2 scaled by 1 / 40 would be 0.05 pixels high, and the
// result must still have a height of 1.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadAtMaxSize,
    ::testing::Values(SizeCase{"png", 100, 50, 48, 48, true, 48, 24}, SizeCase{"png", 100, 50, 48, 48, false, 48, 48},
                      SizeCase{"svg", 100, 50, 48, 48, true, 48, 24}, SizeCase{"svg", 100, 50, 48, 48, false, 48, 48},
                      SizeCase{"png", 20, 20, 48, 48, true, 20, 20}, SizeCase{"png", 20, 20, 48, 48, false, 20, 20},
                      // A vector image is rendered at the box size.
                      SizeCase{"svg", 20, 20, 48, 48, true, 48, 48}, SizeCase{"svg", 20, 20, 48, 48, false, 48, 48},
                      SizeCase{"png", 100, 50, 200, 10, true, 20, 10},
                      // Without aspect only the axis that is too long shrinks.
                      SizeCase{"png", 100, 50, 200, 10, false, 100, 10}, SizeCase{"png", 400, 2, 10, 10, true, 10, 1}));

// Runs the load in a child that an alarm ends, so that a load waiting for a FIFO's writer fails
// the test instead of hanging it. The child exits 0 when the load failed with EINVAL and the
// expected message.
int load_in_child(const std::string &path) {
  pid_t pid = fork();
  if (pid == 0) {
    // SIGALRM is left at its default action, which ends the process, so a blocked open cannot
    // outlast five seconds.
    alarm(5);
    GError *error = nullptr;
    GdkPixbuf *pb = zub_gdk_pixbuf_new_from_file_at_max_size(path.c_str(), 48, 48, TRUE, &error);
    const std::string expected = "Failed to open file \"" + path + "\": " + g_strerror(EINVAL);
    // `_exit` skips the exit handlers and the flushing of stdio buffers that the child inherited
    // from the test program, which would otherwise run or be printed twice.
    _exit(pb == nullptr && error != nullptr && g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_INVAL) &&
                  expected == error->message
              ? 0
              : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal becomes a negative number, so it cannot be confused with the child's exit
  // codes 0 and 1. A load that hangs returns -SIGALRM.
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

TEST(LoadAtMaxSizeErrors, RefusesAnythingButARegularFileWithoutWaiting) {
  TempDir dir;
  const std::string fifo = dir / "pipe";
  // Nothing opens this FIFO for writing, so a plain blocking open for reading would wait forever.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(load_in_child(fifo), 0) << "a FIFO must be refused at once (" << -SIGALRM << " means it blocked)";
  EXPECT_EQ(load_in_child(dir.path()), 0) << "a folder";
  EXPECT_EQ(load_in_child("/dev/null"), 0) << "a device";
}

TEST(LoadAtMaxSizeErrors, ReportsMissingUnreadableAndBrokenFiles) {
  TempDir dir;
  GError *error = nullptr;
  const std::string missing = dir / "missing.png";
  EXPECT_EQ(zub_gdk_pixbuf_new_from_file_at_max_size(missing.c_str(), 48, 48, TRUE, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT));
  EXPECT_EQ(std::string(error->message), "Failed to open file \"" + missing + "\": No such file or directory");
  // Clearing also resets the pointer to NULL, which the GError convention requires before the same
  // variable is passed to another call.
  g_clear_error(&error);

  // The last text begins with the PNG signature and then breaks off, so it can be recognised as a
  // PNG and still has no image to decode. The loader must report an error for damaged data as well
  // as for an unknown format.
  for (const char *contents : {"", "plain words, no image", "\x89PNG\r\n\x1a\n truncated"}) {
    const std::string bad = dir / "bad.png";
    write_file(bad, contents);
    EXPECT_EQ(zub_gdk_pixbuf_new_from_file_at_max_size(bad.c_str(), 48, 48, TRUE, &error), nullptr)
        << "contents: " << contents;
    EXPECT_NE(error, nullptr) << "a failed load must say so";
    g_clear_error(&error);
  }

  // A private file in a folder that everyone may enter: the status is readable, the open fails.
  gchar *shared = g_dir_make_tmp("zub-pixbuf-XXXXXX", nullptr);
  ASSERT_NE(shared, nullptr);
  // `g_dir_make_tmp` creates the folder with mode 0700. Without this step another user would
  // already be stopped at the folder, and the test would not reach the file's own permissions.
  chmod(shared, 0755);
  const std::string good = std::string(shared) + "/private.png";
  write_png(good, 8, 8);
  chmod(good.c_str(), 0600);
  // The lambda keeps its own error variable, and a failed ASSERT inside it returns from the lambda
  // only, so the cleanup at the end of the test still runs.
  EXPECT_TRUE(morvek::test::run_as_nobody([&] {
    GError *e = nullptr;
    EXPECT_EQ(zub_gdk_pixbuf_new_from_file_at_max_size(good.c_str(), 8, 8, TRUE, &e), nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(g_error_matches(e, G_FILE_ERROR, G_FILE_ERROR_ACCES));
    EXPECT_EQ(std::string(e->message), "Failed to open file \"" + good + "\": Permission denied");
    g_clear_error(&e);
  }));

  // Wrong arguments are a caller's mistake and are reported through the log, not through a GError,
  // so the two calls below pass NULL for the error.
  morvek::test::LogCapture log({"zub"}, G_LOG_LEVEL_MASK);
  log.expect("zub", G_LOG_LEVEL_CRITICAL, "*assertion 'max_width > 0' failed*");
  log.expect("zub", G_LOG_LEVEL_CRITICAL, "*assertion 'filename != NULL' failed*");
  EXPECT_EQ(zub_gdk_pixbuf_new_from_file_at_max_size(good.c_str(), 0, 48, TRUE, nullptr), nullptr);
  EXPECT_EQ(zub_gdk_pixbuf_new_from_file_at_max_size(nullptr, 48, 48, TRUE, nullptr), nullptr);
  log.check();
  // This folder was not made by `TempDir`, so it is removed by hand, and the path can be freed
  // only after that.
  morvek::test::remove_tree(shared);
  g_free(shared);
}

// When nothing has to shrink, the source itself comes back with one more reference. The caller
// therefore owns a reference in both cases and releases it the same way, but must not assume that
// the result is a separate image it may change.
TEST(ScaleDown, ReturnsTheSourceWhenItFitsAndShrinksOtherwise) {
  Pixbuf src = new_pixbuf(100, 50, false, 0xff0000ff);
  const guint refs = G_OBJECT(src.get())->ref_count;
  Pixbuf same = Pixbuf::adopt(zub_gdk_pixbuf_scale_down(src.get(), TRUE, 100, 50));
  EXPECT_EQ(same.get(), src.get());
  EXPECT_EQ(G_OBJECT(src.get())->ref_count, refs + 1);

  Pixbuf kept = Pixbuf::adopt(zub_gdk_pixbuf_scale_down(src.get(), TRUE, 48, 48));
  EXPECT_EQ(gdk_pixbuf_get_width(kept.get()), 48);
  EXPECT_EQ(gdk_pixbuf_get_height(kept.get()), 24);
  Pixbuf exact = Pixbuf::adopt(zub_gdk_pixbuf_scale_down(src.get(), FALSE, 48, 48));
  EXPECT_EQ(gdk_pixbuf_get_width(exact.get()), 48);
  EXPECT_EQ(gdk_pixbuf_get_height(exact.get()), 48);
  EXPECT_EQ(gdk_pixbuf_get_width(src.get()), 100);

  // `scale_ratio` gives the longer side the requested size and lets the other follow, enlarging if
  // need be: 100 x 50 at 20 becomes 20 x 10, and 10 x 40 at 80 becomes 20 x 80.
  Pixbuf wide = Pixbuf::adopt(zub_gdk_pixbuf_scale_ratio(src.get(), 20));
  EXPECT_EQ(gdk_pixbuf_get_width(wide.get()), 20);
  EXPECT_EQ(gdk_pixbuf_get_height(wide.get()), 10);
  Pixbuf tall_src = new_pixbuf(10, 40, false, 0);
  Pixbuf tall = Pixbuf::adopt(zub_gdk_pixbuf_scale_ratio(tall_src.get(), 80));
  EXPECT_EQ(gdk_pixbuf_get_width(tall.get()), 20);
  EXPECT_EQ(gdk_pixbuf_get_height(tall.get()), 80);

  morvek::test::LogCapture log({"zub"}, G_LOG_LEVEL_MASK);
  log.expect("zub", G_LOG_LEVEL_CRITICAL, "*dest_width > 0*");
  log.expect("zub", G_LOG_LEVEL_CRITICAL, "*dest_size > 0*");
  EXPECT_EQ(zub_gdk_pixbuf_scale_down(src.get(), TRUE, 0, 10), nullptr);
  EXPECT_EQ(zub_gdk_pixbuf_scale_ratio(src.get(), 0), nullptr);
  log.check();
}

// The alpha is multiplied by percent / 100 and rounded down: 0x80 at 50% is 0x40, and 255 at 50%
// is 127. A source without alpha counts as fully opaque, and its result gains an alpha channel.
TEST(Effects, LucentScalesAlphaOnly) {
  Pixbuf rgba = new_pixbuf(3, 2, true, 0x10203080);
  Pixbuf rgb = new_pixbuf(3, 2, false, 0x10203000);
  struct {
    GdkPixbuf *src;
    int percent;
    int alpha;
  } cases[] = {{rgba.get(), 100, 0x80}, {rgba.get(), 0, 0},   {rgba.get(), 50, 0x40},
               {rgb.get(), 100, 255},   {rgb.get(), 50, 127}, {rgb.get(), 0, 0}};
  for (const auto &c : cases) {
    Pixbuf out = Pixbuf::adopt(zub_gdk_pixbuf_lucent(c.src, c.percent));
    ASSERT_TRUE(out);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(out.get()));
    EXPECT_EQ(pixel(out.get(), 2, 1), (Rgba{0x10, 0x20, 0x30, c.alpha})) << c.percent << "%";
  }
  EXPECT_EQ(pixel(rgba.get(), 0, 0), (Rgba{0x10, 0x20, 0x30, 0x80})) << "the source stays as it was";

  morvek::test::LogCapture log({"zub"}, G_LOG_LEVEL_MASK);
  // Each expectation stands for one message, and both calls below, one on either side of the
  // range, log the same text.
  for (int i = 0; i < 2; ++i)
    log.expect("zub", G_LOG_LEVEL_CRITICAL,
               "*zub_gdk_pixbuf_lucent: assertion 'percent >= 0 && percent <= 100' failed*");
  EXPECT_EQ(zub_gdk_pixbuf_lucent(rgba.get(), 101), nullptr);
  EXPECT_EQ(zub_gdk_pixbuf_lucent(rgba.get(), -1), nullptr);
  log.check();
}

// The expected values follow v * (c / 255) / 256 in integer arithmetic, where c is the 16-bit
// colour component. With c = 65535 the factor is 257, so 100 gives 25700 / 256 = 100. With c =
// 32768 it is 128, so 255 gives 32640 / 256 = 127. Alpha is left alone. The first field of a
// `GdkColor` is its pixel value, hence the leading 0 in each colour.
TEST(Effects, ColorizeMultipliesEachChannel) {
  Pixbuf src = new_pixbuf(2, 2, true, 0xff640177);
  struct {
    GdkColor color;
    Rgba expected;
  } cases[] = {
      {{0, 65535, 65535, 65535}, {255, 100, 1, 0x77}},  // factor 257: nearly unchanged
      {{0, 0, 0, 0}, {0, 0, 0, 0x77}},
      // 32768 / 255 = 128: half of each channel.
      {{0, 32768, 65535, 0}, {127, 100, 0, 0x77}},
  };
  for (const auto &c : cases) {
    Pixbuf out = Pixbuf::adopt(zub_gdk_pixbuf_colorize(src.get(), &c.color));
    EXPECT_EQ(pixel(out.get(), 1, 1), c.expected) << c.color.red << "/" << c.color.green << "/" << c.color.blue;
  }
  Pixbuf rgb = new_pixbuf(2, 2, false, 0x80808000);
  GdkColor white = {0, 65535, 65535, 65535};
  Pixbuf out = Pixbuf::adopt(zub_gdk_pixbuf_colorize(rgb.get(), &white));
  EXPECT_FALSE(gdk_pixbuf_get_has_alpha(out.get())) << "the colour effects keep the source's layout";
  EXPECT_EQ(pixel(out.get(), 0, 0), (Rgba{128, 128, 128, -1}));
}

// Each colour becomes v + v / 8 + 24 with integer division, capped at 255, and alpha is kept. The
// values 7 and 8 lie on both sides of the first step of v / 8: 7 + 0 + 24 = 31, but 8 + 1 + 24 =
// 33. At the top, 240 + 30 + 24 = 294 is held at 255 instead of wrapping round to a dark value.
TEST(Effects, BrightenRaisesColoursUpToWhite) {
  Pixbuf src = new_pixbuf(4, 1, true, 0);
  set_pixel(src.get(), 0, 0, {0, 7, 8, 10});
  set_pixel(src.get(), 1, 0, {100, 183, 184, 255});
  set_pixel(src.get(), 2, 0, {200, 240, 255, 0});
  Pixbuf out = Pixbuf::adopt(zub_gdk_pixbuf_brighten(src.get()));
  EXPECT_EQ(pixel(out.get(), 0, 0), (Rgba{24, 31, 33, 10}));
  // 183 + 22 + 24 = 229; 184 + 23 + 24 = 231
  EXPECT_EQ(pixel(out.get(), 1, 0), (Rgba{136, 229, 231, 255}));
  EXPECT_EQ(pixel(out.get(), 2, 0), (Rgba{249, 255, 255, 0}));
  EXPECT_EQ(pixel(src.get(), 1, 0), (Rgba{100, 183, 184, 255}));
}

// A 9 x 9 frame image with 3-pixel borders: each pixel's red is its x, green its y, so every
// copied pixel of the result tells where in the frame image it came from.
Pixbuf coordinate_frame(int w, int h) {
  // The frame image has no alpha, so the fourth value set below is dropped. Coordinates are stored
  // as bytes, so neither side may exceed 256 pixels.
  Pixbuf frame = new_pixbuf(w, h, false, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) set_pixel(frame.get(), x, y, {x, y, 200, 0});
  return frame;
}

// The pixel expected in a result that was copied from (x, y) of the frame image. Its alpha is 255
// because the frame image is opaque and the result has an alpha channel.
Rgba from_frame(int x, int y) { return {x, y, 200, 255}; }

// The result is the source plus its borders: 10 + 3 + 3 = 16 wide and 7 + 3 + 3 = 13 high.
TEST(Frame, CopiesCornersTilesEdgesAndCentresTheSource) {
  Pixbuf frame = coordinate_frame(9, 9);
  Pixbuf src = new_pixbuf(10, 7, false, 0x0a0b0c00);
  Pixbuf out = Pixbuf::adopt(zub_gdk_pixbuf_frame(src.get(), frame.get(), 3, 3, 3, 3));
  ASSERT_TRUE(out);
  ASSERT_EQ(gdk_pixbuf_get_width(out.get()), 16);
  ASSERT_EQ(gdk_pixbuf_get_height(out.get()), 13);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(out.get()));

  // Corners.
  EXPECT_EQ(pixel(out.get(), 0, 0), from_frame(0, 0));
  EXPECT_EQ(pixel(out.get(), 15, 0), from_frame(8, 0));
  EXPECT_EQ(pixel(out.get(), 15, 12), from_frame(8, 8));
  EXPECT_EQ(pixel(out.get(), 0, 12), from_frame(0, 8));
  // The 3-pixel strips repeat along the 10-pixel and 7-pixel sides, the last copy cut short.
  for (int k = 0; k < 10; ++k) {
    // The strip starts at x = 3 and is 3 pixels wide, so k = 0, 1, 2 read columns 3, 4, 5 and k =
    // 3 is back at 3. Ten pixels take three whole copies and one column of a fourth.
    EXPECT_EQ(pixel(out.get(), 3 + k, 1), from_frame(3 + k % 3, 1)) << "top " << k;
    EXPECT_EQ(pixel(out.get(), 3 + k, 11), from_frame(3 + k % 3, 7)) << "bottom " << k;
  }
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(pixel(out.get(), 2, 3 + k), from_frame(2, 3 + k % 3)) << "left " << k;
    // The right border starts at column 16 - 3 = 13 of the result and at column 9 - 3 = 6 of the
    // frame image, so it is matched from the right edge and not from the left.
    EXPECT_EQ(pixel(out.get(), 13, 3 + k), from_frame(6, 3 + k % 3)) << "right " << k;
  }
  // First and last pixel of the source area, which spans x from 3 to 12 and y from 3 to 9.
  EXPECT_EQ(pixel(out.get(), 3, 3), (Rgba{10, 11, 12, 255}));
  EXPECT_EQ(pixel(out.get(), 12, 9), (Rgba{10, 11, 12, 255}));
}

TEST(Frame, PutsATranslucentSourceOnWhite) {
  Pixbuf frame = coordinate_frame(9, 9);
  Pixbuf src = new_pixbuf(4, 4, true, 0x00000000);
  // With a border of 3 this pixel lands at (4, 4). Being opaque, it must keep its blue, while the
  // transparent pixels around it turn white.
  set_pixel(src.get(), 1, 1, {0, 0, 255, 255});
  Pixbuf out = Pixbuf::adopt(zub_gdk_pixbuf_frame(src.get(), frame.get(), 3, 3, 3, 3));
  EXPECT_EQ(pixel(out.get(), 3, 3), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(pixel(out.get(), 4, 4), (Rgba{0, 0, 255, 255}));
}

TEST(Frame, BordersWiderThanTheFrameImageSkipTheStrips) {
  // The borders leave no strip between the corners (3 + 3 > 4): nothing to repeat, and the call
  // still ends with the full-size result.
  Pixbuf frame = coordinate_frame(4, 4);
  Pixbuf src = new_pixbuf(5, 5, false, 0x01020300);
  Pixbuf out = Pixbuf::adopt(zub_gdk_pixbuf_frame(src.get(), frame.get(), 3, 3, 3, 3));
  ASSERT_TRUE(out);
  // 5 + 3 + 3 = 11: the size depends on the source and the borders, not on the 4 x 4 frame image.
  EXPECT_EQ(gdk_pixbuf_get_width(out.get()), 11);
  EXPECT_EQ(gdk_pixbuf_get_height(out.get()), 11);
  EXPECT_EQ(pixel(out.get(), 0, 0), from_frame(0, 0));
  EXPECT_EQ(pixel(out.get(), 5, 5), (Rgba{1, 2, 3, 255}));

  morvek::test::LogCapture log({"zub"}, G_LOG_LEVEL_MASK);
  log.expect("zub", G_LOG_LEVEL_CRITICAL, "*GDK_IS_PIXBUF (frame)*");
  EXPECT_EQ(zub_gdk_pixbuf_frame(src.get(), nullptr, 1, 1, 1, 1), nullptr);
  log.check();
}

}  // namespace

// The size of an image from the head of its file: a format decoded only at its end (XPM) would
// otherwise be read whole, and a sparse file of gigabytes costs nothing on disk.
TEST(FileInfoWithin, ReadsNoMoreThanTheHeadOfAFile) {
  TempDir dir;
  const std::string png = dir / "a.png", xpm = dir / "a.xpm", sparse = dir / "sparse.xpm", text = dir / "a.txt";
  write_png(png, 30, 20);
  const std::string small_xpm =
      "/* XPM */\nstatic char *x[] = {\n\"3 2 1 1\",\n\"a c #ffffff\",\n\"aaa\",\n\"aaa\"};\n";
  write_file(xpm, small_xpm);
  // The added text opens a comment that is never closed, so the end of the XPM data is not found
  // in the zero bytes that follow.
  write_file(sparse, small_xpm + "/*");
  // Truncating to a greater length extends the file with a hole. The LL suffix matters, since 64
  // << 30 does not fit a 32-bit int.
  ASSERT_EQ(truncate(sparse.c_str(), 64LL << 30), 0);
  write_file(text, "plain text\n");

  // No image has a size of -1, so the checks below show that the call filled in both values.
  gint w = -1, h = -1;
  GdkPixbufFormat *format = zub_gdk_pixbuf_get_file_info_within(png.c_str(), 1 << 20, &w, &h);
  ASSERT_NE(format, nullptr);
  gchar *name = gdk_pixbuf_format_get_name(format);
  EXPECT_STREQ(name, "png");
  g_free(name);
  EXPECT_EQ(w, 30);
  EXPECT_EQ(h, 20);
  format = zub_gdk_pixbuf_get_file_info_within(xpm.c_str(), 1 << 20, &w, &h);
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);

  // 64 GB read to the end took minutes; the head is read in a moment.
  const gint64 start = morvek::test::process_cpu_time_us();
  format = zub_gdk_pixbuf_get_file_info_within(sparse.c_str(), 1 << 20, &w, &h);
  // Processor time is compared, not elapsed time, so a busy machine does not make the test fail.
  EXPECT_LT(morvek::test::process_cpu_time_us() - start, 5 * G_USEC_PER_SEC);
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(w, 3);

  EXPECT_EQ(zub_gdk_pixbuf_get_file_info_within(text.c_str(), 1 << 20, &w, &h), nullptr);
  // The previous call left 3 here, so a 0 shows that a failed call resets the width instead of
  // leaving an old value behind.
  EXPECT_EQ(w, 0);
  EXPECT_EQ(zub_gdk_pixbuf_get_file_info_within(dir.path().c_str(), 1 << 20, &w, &h), nullptr);
  EXPECT_EQ(zub_gdk_pixbuf_get_file_info_within((dir / "missing").c_str(), 1 << 20, &w, &h), nullptr);
}
