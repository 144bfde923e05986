/*
 * These tests run the program's own binary as a child process, once per case, and judge each
 * thumbnailer by its exit status, its messages and the image it writes. Inputs are made inside a
 * temporary directory, either by ImageMagick's convert or by the byte builders below, which
 * produce files whose claimed size is far larger than their length. Results are loaded back
 * through GdkPixbuf or described by identify. The memory checks share one process-wide figure, the
 * peak of the children waited for so far. The final test alone calls a library function directly.
 */
#include "vfs/thumbnailers.h"

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <sys/resource.h>

#include <algorithm>
#include <map>
#include <string>

#include "util/ref-ptr.h"
#include "tests/common/image-fixtures.h"
#include "tests/common/test-env.h"

using morvek::RefPtr;
using namespace morvek::test;

namespace {

using Pixbuf = RefPtr<GdkPixbuf>;

// Both names also open the expected messages, where the test tables spell them out in full, so a
// rename has to be made in both places.
constexpr const char kPixbufCommand[] = "quembrit-vfs-pixbuf-thumbnailer-1";
constexpr const char kFontCommand[] = "quembrit-vfs-font-thumbnailer-1";
// The font must be installed at this path: the drawing tests assert success with it and do not
// skip when it is absent.
constexpr const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The argument list is taken by value because the binary and the command selector are inserted in
// front of it.
CommandResult run(const char *command, std::vector<std::string> args) {
  args.insert(args.begin(), {binary(), "--internal-command", command});
  return run_command(args);
}

// The exit status is dropped, so a failed identify shows up only as text missing from the output.
std::string identify(const std::string &file) { return run_command({"identify", "-verbose", file}).out; }

}  // namespace

TEST(PixbufThumbnailer, RejectsBadArguments) {
  TempDir dir;
  // Each message is searched for as a substring of standard error. Leaving out the height repeats
  // the width, hence 0x0 and 9000x9000, while a height given as -1 is reported as it stands. For
  // the missing file just the prefix is pinned.
  const struct {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"128", "in"}, "Usage: quembrit-vfs-pixbuf-thumbnailer-1 <width> <input-file> <output-file> [<height>]\n"},
      {{"128", "a", "b", "64", "x"}, "Usage: "},
      {{"0", "a", "b"}, "quembrit-vfs-pixbuf-thumbnailer-1: Invalid size 0x0.\n"},
      {{"9000", "a", "b"}, "Invalid size 9000x9000."},
      {{"128", "a", "b", "-1"}, "Invalid size 128x-1."},
      {{"128", dir / "missing.png", dir / "out.png"}, "quembrit-vfs-pixbuf-thumbnailer-1: "},
  };
  for (const auto &c : cases) {
    CommandResult r = run(kPixbufCommand, c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST(PixbufThumbnailer, JpegGetsAJpegWithKeysAndOtherImagesAPlainPng) {
  TempDir dir;
  ASSERT_EQ(run_command({"convert", "-size", "400x300", "gradient:red-blue", dir / "photo.jpg"}).status, 0);
  ASSERT_EQ(run_command({"convert", "-size", "400x300", "xc:green", dir / "pic.png"}).status, 0);
  // The same JPEG bytes under a name without an extension: the loop below expects a plain PNG from
  // them, so the name decides the route, not the content.
  ASSERT_EQ(run_command({"cp", dir / "photo.jpg", dir / "noext"}).status, 0);

  CommandResult r = run(kPixbufCommand, {"128", dir / "photo.jpg", dir / "t1"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string jpeg = read_file(dir / "t1");
  ASSERT_GE(jpeg.size(), 4u);
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  const std::string uri = "file://" + dir / "photo.jpg";
  // The added NUL makes the search match the whole terminated URI, not a longer string that begins
  // with it.
  EXPECT_NE(jpeg.find(uri + '\0'), std::string::npos);
  Pixbuf t1 = Pixbuf::adopt(gdk_pixbuf_new_from_file((dir / "t1").c_str(), nullptr));
  ASSERT_TRUE(t1);
  // 400x300 fitted to a width of 128 gives a height of 300 * 128 / 400 = 96.
  EXPECT_EQ(gdk_pixbuf_get_width(t1.get()), 128);
  EXPECT_EQ(gdk_pixbuf_get_height(t1.get()), 96);

  for (const char *input : {"pic.png", "noext"}) {
    SCOPED_TRACE(input);
    r = run(kPixbufCommand, {"100", dir / input, dir / "t2.png", "50"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string info = identify(dir / "t2.png");
    EXPECT_NE(info.find("Format: PNG"), std::string::npos);
    // In a 100x50 box the height is the tighter limit: 50 / 300 is one sixth, and 400 / 6 = 66.7
    // rounds to 67.
    EXPECT_NE(info.find("Geometry: 67x50+0+0"), std::string::npos) << info;
    // An absence proves something only because the two checks above show that identify read the
    // file.
    EXPECT_EQ(info.find("Thumb::"), std::string::npos);
  }
}

namespace {

// A GIF of the given logical size whose frames are one pixel each: a few kilobytes, whatever size
// it claims.
std::string tiny_gif(int width, int height, int frames) {
  // GIF stores its numbers low byte first: 12000 is 0x2EE0 and becomes E0 2E.
  auto le16 = [](int v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; };
  // The explicit lengths here and below are needed because the literals contain NUL bytes, at
  // which a plain conversion to std::string would stop. A changed literal needs its count changed
  // too.
  std::string gif = "GIF89a" + le16(width) + le16(height) + std::string("\x80\x00\x00\x00\x00\x00\xff\xff\xff", 9);
  gif += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
  for (int i = 0; i < frames; i++) {
    // Each frame adds 23 bytes whatever the logical size, so 20 frames make a file of 499 bytes.
    gif += std::string("\x21\xf9\x04\x00\x01\x00\x00\x00", 8);
    gif += "\x2c" + le16(0) + le16(0) + le16(1) + le16(1) + std::string("\x00\x02\x02\x44\x01\x00", 6);
  }
  return gif + "\x3b";
}

// On Linux ru_maxrss is in kilobytes and, for children, is the largest single child waited for so
// far. It never falls, so a heavy child from an earlier step or test in the same process counts
// against later limits.
long peak_child_kilobytes() {
  struct rusage usage {};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

}  // namespace

// The decoder fills an image of the size the file claims before scaling it down: a file of a few
// kilobytes claiming a huge image is refused before the thumbnailer takes the machine's memory.
TEST(PixbufThumbnailer, ImageClaimingAHugeSizeIsNotDecoded) {
  TempDir dir;
  // The control case: the same builder with a modest size must succeed, which ties the later
  // refusal to the claimed dimensions.
  write_file(dir / "small.gif", tiny_gif(200, 100, 20));
  CommandResult r = run(kPixbufCommand, {"128", dir / "small.gif", dir / "small.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  Pixbuf small = Pixbuf::adopt(gdk_pixbuf_new_from_file((dir / "small.png").c_str(), nullptr));
  ASSERT_TRUE(small);
  EXPECT_EQ(gdk_pixbuf_get_width(small.get()), 128);

  // A progressive JPEG whose scan is repeated: each repeat is one more pass of the decoder over
  // the image. A few are decoded, hundreds are refused.
  for (const int repeats : {5, 400}) {
    SCOPED_TRACE(repeats);
    write_file(dir / "scans.jpg", progressive_jpeg(640, 480, repeats));
    // The run with 5 repeats leaves an output behind, which would make the existence check fail
    // for the refused run with 400.
    g_unlink((dir / "scans.png").c_str());
    r = run(kPixbufCommand, {"128", dir / "scans.jpg", dir / "scans.png"});
    EXPECT_EQ(r.status, repeats < 100 ? 0 : 1) << r.err;
    EXPECT_EQ(g_file_test((dir / "scans.png").c_str(), G_FILE_TEST_EXISTS), repeats < 100);
  }

  // 12000 x 12000: 576 MB once decoded. Named as a photograph it takes the JPEG road, which
  // decodes it as what its bytes are.
  for (const char *name : {"huge.gif", "huge.jpg"}) {
    SCOPED_TRACE(name);
    write_file(dir / name, tiny_gif(12000, 12000, 20));
    r = run(kPixbufCommand, {"128", dir / name, dir / "huge.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
    // The limit lies well under the 576 MB of a full decode, so decoding first and refusing
    // afterwards would still fail here.
    EXPECT_LT(peak_child_kilobytes(), 300L * 1024) << "kB at the thumbnailer's peak";
    EXPECT_FALSE(g_file_test((dir / "huge.png").c_str(), G_FILE_TEST_EXISTS));
  }
}

namespace {

// A TrueType font of one glyph, a square reaching `half` units from the origin each way, with 16
// units to the em: at size 128 each unit is 8 pixels. No character map: the thumbnailer draws
// that glyph for both letters.
std::string square_font(int half) {
  // TrueType is big-endian, and masking each byte keeps negative values in two's complement: -1000
  // becomes FC 18.
  auto be16 = [](int v) { return std::string{char((v >> 8) & 0xFF), char(v & 0xFF)}; };
  auto be32 = [](guint32 v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  std::string glyf = be16(1) + be16(-half) + be16(-half) + be16(half) + be16(half) + be16(3) + be16(0) +
                     std::string(4, '\x01');
  const int xs[4] = {-half, half, half, -half}, ys[4] = {-half, -half, half, half};
  // Points are stored as differences from the previous one, which `at` holds. For a half of 4 the
  // x values -4, 4, 4, -4 are written as -4, 8, 0, -8.
  for (int i = 0, at = 0; i < 4; at = xs[i++]) glyf += be16(xs[i] - at);
  for (int i = 0, at = 0; i < 4; at = ys[i++]) glyf += be16(ys[i] - at);
  const std::string zero8(8, '\0');
  // The map keeps the tags sorted, the order a TrueType directory requires. The short loca format
  // stores offsets divided by two, so the glyph data must have an even length: its 34 bytes are
  // recorded as 17.
  const std::map<std::string, std::string> tables = {
      {"glyf", glyf},
      {"head", be32(0x00010000) + be32(0x00010000) + be32(0) + be32(0x5F0F3CF5) + be16(0) + be16(16) + zero8 + zero8 +
                   be16(-half) + be16(-half) + be16(half) + be16(half) + be16(0) + be16(8) + be16(2) + be16(0) +
                   be16(0)},
      {"hhea", be32(0x00010000) + be16(half) + be16(-half) + be16(0) + be16(2 * half) + std::string(22, '\0') +
                   be16(1)},
      {"hmtx", be16(2 * half) + be16(0)},
      {"loca", be16(0) + be16(int(glyf.size() / 2))},
      {"maxp", be32(0x00010000) + be16(1) + be16(4) + be16(1) + std::string(22, '\0')},
  };
  std::string directory, data;
  // Table data begins after the 12-byte header and one 16-byte record per table: 108 for these
  // six.
  const guint32 start = 12 + 16 * guint32(tables.size());
  for (const auto &[tag, body] : tables) {
    // The offset is taken before the body is appended, and the recorded length leaves out the
    // padding.
    directory += tag + be32(0) + be32(start + guint32(data.size())) + be32(guint32(body.size()));
    // Bodies are padded to four bytes: 34 gets two more, and the outer remainder keeps an exact
    // multiple from gaining four.
    data += body + std::string((4 - body.size() % 4) % 4, '\0');
  }
  // The search fields 64 and 2 hold for four to seven tables; outside that range they must be
  // recomputed.
  return be32(0x00010000) + be16(int(tables.size())) + be16(64) + be16(2) + be16(int(tables.size()) * 16 - 64) +
         directory + data;
}

}  // namespace

// FreeType renders a glyph into a bitmap of its whole extent: a font of a few hundred bytes whose
// glyph spans tens of thousands of pixels is refused before that bitmap is made.
TEST(FontThumbnailer, GlyphFarBeyondTheCanvasIsNotRendered) {
  TempDir dir;
  const struct {
    int half;
    // A half of 4 gives a square 8 units wide, 64 pixels at size 128, which fits the canvas.
    bool drawn;
  } cases[] = {{4, true}, {1000, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.half);
    write_file(dir / "square.ttf", square_font(c.half));
    g_unlink((dir / "o.png").c_str());
    CommandResult r = run(kFontCommand, {"-i", dir / "square.ttf", "-o", dir / "o.png", "-s", "128"});
    EXPECT_EQ(r.status, c.drawn ? 0 : 1) << r.out;
    EXPECT_EQ(g_file_test((dir / "o.png").c_str(), G_FILE_TEST_EXISTS), c.drawn);
  }
  // 1000 units: 16000 x 16000 pixels, 256 MB of bitmap.
  EXPECT_LT(peak_child_kilobytes(), 128L * 1024) << "kB at the thumbnailer's peak";
}

TEST(FontThumbnailer, RejectsBadArguments) {
  TempDir dir;
  // The last two cases separate a file that cannot be opened from one that opens but is no font.
  // They pass no size, so the option may be omitted.
  const struct {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"-o", dir / "o.png"}, "quembrit-vfs-font-thumbnailer-1: No input file specified\n"},
      {{"-i", kFont}, "No output file specified"},
      {{"-i", kFont, "-o", dir / "o.png", "-s", "0"}, "The specified size is invalid"},
      {{"-i", kFont, "-o", dir / "o.png", "-s", "100000"}, "The specified size is invalid"},
      {{"-i", kFont, "-o", dir / "o.png", "-s", "N"}, "quembrit-vfs-font-thumbnailer-1: "},
      {{"-i", dir / "none.ttf", "-o", dir / "o.png"}, "Could not open the input file: cannot open resource\n"},
      {{"-i", "/etc/hostname", "-o", dir / "o.png"}, "Could not open the input file: unknown file format\n"},
  };
  for (const auto &c : cases) {
    CommandResult r = run(kFontCommand, c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    // This thumbnailer's messages are expected on standard output, unlike those of the pixbuf one.
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out << r.err;
  }
}

TEST(FontThumbnailer, DrawsBlackLettersOnWhiteWithinTheSize) {
  TempDir dir;
  CommandResult r = run(kFontCommand, {"-i", kFont, "-o", dir / "font.png", "-s", "128"});
  ASSERT_EQ(r.status, 0) << r.out;
  Pixbuf pb = Pixbuf::adopt(gdk_pixbuf_new_from_file((dir / "font.png").c_str(), nullptr));
  ASSERT_TRUE(pb);
  const int w = gdk_pixbuf_get_width(pb.get()), h = gdk_pixbuf_get_height(pb.get());
  EXPECT_LE(w, 128);
  EXPECT_LE(h, 128);
  // The lower bound catches a drawing that leaves half of the requested size unused.
  EXPECT_GT(w, 64);
  const int stride = gdk_pixbuf_get_rowstride(pb.get()), n = gdk_pixbuf_get_n_channels(pb.get());
  // The pixels belong to the pixbuf, so the pointer is valid only while `pb` lives. Rows may carry
  // padding, hence the indexing by stride.
  const guint8 *px = gdk_pixbuf_read_pixels(pb.get());
  int darkest = 255;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) darkest = std::min<int>(darkest, px[y * stride + x * n]);
  // Only the first channel is sampled, and the small allowance accepts strokes that are not fully
  // black.
  EXPECT_LT(darkest, 16);
  // The margin around the ink stays white on every side.
  for (int x = 0; x < w; x++) {
    EXPECT_EQ(px[x * n], 255) << x;
    EXPECT_EQ(px[(h - 1) * stride + x * n], 255) << x;
  }
  for (int y = 0; y < h; y++) {
    EXPECT_EQ(px[y * stride], 255) << y;
    EXPECT_EQ(px[y * stride + (w - 1) * n], 255) << y;
  }
}

TEST(FontThumbnailer, TinySizesStayInsideTheCanvas) {
  TempDir dir;
  // At these sizes a margin could use up the whole canvas, yet a loadable image no wider than
  // requested must still come out.
  for (const char *size : {"1", "2", "5"}) {
    CommandResult r = run(kFontCommand, {"-i", kFont, "-o", dir / "t.png", "-s", size});
    ASSERT_EQ(r.status, 0) << size << r.out;
    Pixbuf pb = Pixbuf::adopt(gdk_pixbuf_new_from_file((dir / "t.png").c_str(), nullptr));
    ASSERT_TRUE(pb);
    EXPECT_LE(gdk_pixbuf_get_width(pb.get()), std::stoi(size));
  }
}

TEST(FontThumbnailer, ErrorTextsComeFromFreeTypesList) {
  EXPECT_STREQ(_morvek_vfs_freetype_error_text(0), "no error");
  // Codes 1 and 2 give the texts that RejectsBadArguments expects after "Could not open the input
  // file: ".
  EXPECT_STREQ(_morvek_vfs_freetype_error_text(1), "cannot open resource");
  EXPECT_STREQ(_morvek_vfs_freetype_error_text(2), "unknown file format");
  EXPECT_STREQ(_morvek_vfs_freetype_error_text(0xBA), "Font glyphs corrupted or missing fields");
  // A code outside the list yields a fallback string, not null, which EXPECT_STREQ would count as
  // a mismatch.
  EXPECT_STREQ(_morvek_vfs_freetype_error_text(0x7777), "unknown");
}
