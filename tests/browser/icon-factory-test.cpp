/*
 * Checks how the icon factory picks a flavour, frames and scales pixbufs, loads icons by name or
 * path, and turns files into icons or thumbnails. The fixture writes a theme of plain coloured
 * squares and a thumbnailer description under home() before it takes the default factory, so a
 * test can tell which icon came back from the colour of its centre pixel. Thumbnail tests switch
 * on "show-thumbnails", ask once to start the request, run the main loop until the file emits
 * "changed", then ask again for the outcome.
 */
#include "browser/icon-factory.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "util/ref-ptr.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "tests/common/icon-theme-fixture.h"
#include "tests/common/image-fixtures.h"
#include "tests/common/jpeg-fixtures.h"
#include "vfs/vfs.h"

using morvek::GCharPtr;
using morvek::RefPtr;
using namespace morvek::test;

namespace {

using Pixbuf = RefPtr<GdkPixbuf>;
using FilePtr = RefPtr<MorvekFile>;
using FactoryPtr = RefPtr<MorvekIconFactory>;

// Icons by colour: "text-plain" green at 16 and 48, "gnome-fs-loading-icon" grey at 48,
// "morvek-custom" red at 48.
void install_file_icon_theme() {
  // The directory name identifies the theme and must match the name set in the GTK settings below;
  // the Name key in index.theme is only for display.
  const std::string root = home() + "/.local/share/icons/morvek-files";
  // The two sizes have different greens, so a test can tell the 16 pixel image from the 48 pixel
  // one.
  draw_square(root + "/16x16/mimetypes/text-plain.png", 16, 0x00ff00ff);
  draw_square(root + "/48x48/mimetypes/text-plain.png", 48, 0x00c000ff);
  draw_square(root + "/48x48/apps/gnome-fs-loading-icon.png", 48, 0x808080ff);
  draw_square(root + "/48x48/apps/morvek-custom.png", 48, 0xff0000ff);
  // Each directory listed under Directories needs a section of its own with its Size; images in an
  // unlisted directory would not be found.
  write_file(root + "/index.theme",
             "[Icon Theme]\nName=Morvek Files\nComment=Drawn by the tests\n"
             "Directories=16x16/mimetypes,48x48/mimetypes,48x48/apps\n\n"
             "[16x16/mimetypes]\nSize=16\nContext=MimeTypes\nType=Fixed\n\n"
             "[48x48/mimetypes]\nSize=48\nContext=MimeTypes\nType=Fixed\n\n"
             "[48x48/apps]\nSize=48\nContext=Applications\nType=Fixed\n");
  // Switched on last, once the images and the index are on disk, so that GTK finds them when it
  // loads the theme.
  g_object_set(gtk_settings_get_default(), "gtk-icon-theme-name", "morvek-files", nullptr);
}

// Steps between rows by the rowstride, because GdkPixbuf may pad rows: 127 RGB pixels fill 381
// bytes, yet a row can take 384. There is no bounds check, and the pointer is valid only while the
// pixbuf lives.
const guchar *pixel(GdkPixbuf *pixbuf, int x, int y) {
  return gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) + x * gdk_pixbuf_get_n_channels(pixbuf);
}

// Packs the bytes as 0xRRGGBB and leaves alpha out, so 0x33, 0x66, 0xcc give 0x3366cc.
guint32 centre_rgb(GdkPixbuf *pixbuf) {
  const guchar *p = pixel(pixbuf, gdk_pixbuf_get_width(pixbuf) / 2, gdk_pixbuf_get_height(pixbuf) / 2);
  return guint32(p[0]) << 16 | guint32(p[1]) << 8 | p[2];
}

// The colour has alpha in its lowest byte, which is ignored when the pixbuf has no alpha channel.
// The fill is needed because gdk_pixbuf_new() does not clear its memory.
Pixbuf solid(int w, int h, bool alpha, guint32 rgba = 0x3366ccff) {
  Pixbuf pixbuf = Pixbuf::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h));
  gdk_pixbuf_fill(pixbuf.get(), rgba);
  return pixbuf;
}

// Serves the tests that need a display, the theme and a factory; the plain IconFactory tests call
// functions that take no factory.
class IconFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip also returns from SetUp, which the next steps rely on: without a display
    // gtk_settings_get_default() gives NULL.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    morvek_vfs_init();
    install_file_icon_theme();
    // The program's own image thumbnailer is the built executable, which the tests do not run;
    // a description file puts a stand-in before it.
    const std::string script = home() + "/jpeg-thumbnailer";
    // The two arguments are the %i and %o of the description below. The "png:" prefix fixes the
    // output format whatever the output file is called, and -resize keeps the aspect, so 300 x 200
    // becomes 160 x 107.
    write_file(script, "#!/bin/sh\nexec convert \"$1\" -resize 160x120 \"png:$2\"\n");
    // The description names the script itself as the program, so it needs the execute bit.
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    g_mkdir_with_parents((home() + "/.local/share/thumbnailers").c_str(), 0755);
    write_file(home() + "/.local/share/thumbnailers/jpeg.desktop",
               "[Desktop Entry]\nType=X-Thumbnailer\nX-Thumbnailer-Exec=" + script + " %i %o\nMimeType=image/jpeg;\n");
    factory = FactoryPtr::adopt(morvek_icon_factory_get_default());
  }

  // Uses EXPECT because the fatal ASSERT form cannot be used in a function that returns a value;
  // on failure the caller gets an empty pointer.
  static FilePtr file(const std::string &name) {
    MorvekVfsPath *path = morvek_vfs_path_new(name.c_str(), nullptr);
    FilePtr f = FilePtr::adopt(morvek_file_get_for_path(path, nullptr));
    morvek_vfs_path_unref(path);
    EXPECT_TRUE(f) << name;
    return f;
  }
  static void write_jpeg(const std::string &path, int w, int h) {
    Pixbuf pixbuf = solid(w, h, false);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf.get(), path.c_str(), "jpeg", nullptr, nullptr));
  }
  // With thumbnails on, a call can also move the file's thumb state, so the number and order of
  // calls matter in the tests below.
  Pixbuf file_icon(MorvekFile *f, int w, int h) {
    return Pixbuf::adopt(
        morvek_icon_factory_load_file_icon_at_size(factory.get(), f, MORVEK_FILE_ICON_STATE_DEFAULT, w, h, -1));
  }

  FactoryPtr factory;
  TempDir dir;
};

// Handler for signals without extra arguments. G_CALLBACK drops the type check, so the data passed
// at connection must really be an int.
void count_call(gpointer, gpointer data) { ++*static_cast<int *>(data); }

TEST(IconFactory, FlavourIsTheFirstThatHoldsTheRequest) {
  // Both sides have to fit: 160 x 120 is still normal, 160 x 121 is one pixel too tall, and 2000 x
  // 100 is huge by its width alone.
  const struct {
    int w, h;
    MorvekIconFactoryFlavour flavour;
  } cases[] = {{48, 48, MORVEK_ICON_FACTORY_FLAVOUR_NORMAL},  {160, 120, MORVEK_ICON_FACTORY_FLAVOUR_NORMAL},
               {160, 121, MORVEK_ICON_FACTORY_FLAVOUR_LARGE}, {200, 200, MORVEK_ICON_FACTORY_FLAVOUR_LARGE},
               {600, 600, MORVEK_ICON_FACTORY_FLAVOUR_HUGE},  {2000, 100, MORVEK_ICON_FACTORY_FLAVOUR_HUGE}};
  for (const auto &c : cases)
    EXPECT_EQ(_morvek_icon_factory_flavour_for_size(c.w, c.h), c.flavour) << c.w << "x" << c.h;
}

TEST(IconFactory, OnlyLargeOpaqueThumbnailsAreFramed) {
  Pixbuf corner = solid(128, 60, true);
  // With four channels, byte 3 is the alpha of the pixel at 0, 0.
  gdk_pixbuf_get_pixels(corner.get())[3] = 0;  // one transparent corner pixel
  // 127 x 127 fails on size and the second case on its corner alone. The 128 x 60 cases show that
  // one side of 128 is enough.
  const struct {
    const char *what;
    Pixbuf pixbuf;
    bool framed;
  } cases[] = {
      {"127 x 127", solid(127, 127, false), false},
      {"128 x 60 with a transparent corner", corner, false},
      {"128 x 60 without alpha", solid(128, 60, false), true},
      {"128 x 60 opaque with alpha", solid(128, 60, true), true},
  };
  for (const auto &c : cases) {
    // When no frame is due the argument itself comes back with a reference for the caller, so
    // adopting it is right although the case holds one too.
    Pixbuf result = Pixbuf::adopt(_morvek_icon_factory_frame_thumbnail(c.pixbuf.get()));
    if (!c.framed) {
      EXPECT_EQ(result.get(), c.pixbuf.get()) << c.what;
      continue;
    }
    ASSERT_NE(result.get(), c.pixbuf.get()) << c.what;
    // Of the 9 added pixels 3 lie before the picture, which leaves 6 after it: 128 x 60 becomes
    // 137 x 69.
    EXPECT_EQ(gdk_pixbuf_get_width(result.get()), 128 + 9) << c.what;
    EXPECT_EQ(gdk_pixbuf_get_height(result.get()), 60 + 9) << c.what;
    EXPECT_EQ(centre_rgb(result.get()), 0x3366ccu) << c.what;
    // The picture sits 3 pixels in, inside an outline.
    EXPECT_EQ(pixel(result.get(), 3, 3)[2], 0xcc) << c.what;
    // One pixel further left is already outside the picture, so its blue must differ.
    EXPECT_NE(pixel(result.get(), 2, 3)[2], 0xcc) << c.what;
  }
}

TEST(IconFactory, ScaleRatioKeepsTheAspectAndRejectsBadSizes) {
  Pixbuf source = solid(90, 70, false);
  // The smaller of 160/90 (1.78) and 120/70 (1.71) is used, so the height reaches 120 and the
  // width becomes 154.
  Pixbuf up = Pixbuf::adopt(morvek_gdk_pixbuf_scale_ratio(source.get(), 160, 120));
  EXPECT_EQ(gdk_pixbuf_get_width(up.get()), 154);
  EXPECT_EQ(gdk_pixbuf_get_height(up.get()), 120);
  // The ratio is 0.01, which would make the height 0.02; it is raised to 1 because a pixbuf cannot
  // have an empty side.
  Pixbuf thin = Pixbuf::adopt(morvek_gdk_pixbuf_scale_ratio(solid(1000, 2, false).get(), 10, 10));
  EXPECT_EQ(gdk_pixbuf_get_height(thin.get()), 1);

  morvek::test::LogCapture log({"Morvek"});
  // GLib puts the function's name and the source text of the condition into this message, so
  // renaming a variable in that check means changing the text here.
  log.expect("Morvek", G_LOG_LEVEL_CRITICAL,
             "morvek_gdk_pixbuf_scale_ratio: assertion 'isize.width > 0 && isize.height > 0' failed");
  log.expect("Morvek", G_LOG_LEVEL_CRITICAL,
             "morvek_gdk_pixbuf_scale_ratio: assertion 'GDK_IS_PIXBUF (source)' failed");
  EXPECT_EQ(morvek_gdk_pixbuf_scale_ratio(source.get(), 0, 10), nullptr);
  EXPECT_EQ(morvek_gdk_pixbuf_scale_ratio(nullptr, 10, 10), nullptr);
  log.check();
}

// An icon named by path (a launcher's Icon key, from a folder of downloads) that claims a huge
// size is not decoded: 6000 x 6000 would cost 100 MB for a file of 100 kB. Nor is a huge file read.
TEST_F(IconFactoryTest, HugeImageNamedAsIconIsNotDecoded) {
  // Hides the fixture's member of the same name for the rest of this test.
  TempDir dir;
  const std::string bomb = dir / "bomb.png", fine = dir / "fine.png";
  write_file(bomb, tiny_png_of_size(6000, 6000));
  write_file(fine, tiny_png_of_size(256, 256));
  struct rusage before {};
  getrusage(RUSAGE_SELF, &before);
  Pixbuf icon = Pixbuf::adopt(morvek_icon_factory_load_icon_at_size(factory.get(), bomb.c_str(), 48, 48, FALSE));
  struct rusage after {};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_FALSE(icon);
  // ru_maxrss is a high-water mark, in kB on Linux, so memory already freed again still counts.
  // The limit is 40 MB, well below the cost of a full decode.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 40 * 1024) << "kB more at the peak";
  // The same call must still load an ordinary PNG, which shows that the refusal came from the size
  // and not from the path or format.
  Pixbuf small = Pixbuf::adopt(morvek_icon_factory_load_icon_at_size(factory.get(), fine.c_str(), 48, 48, FALSE));
  ASSERT_TRUE(small);
  EXPECT_EQ(gdk_pixbuf_get_width(small.get()), 48);

  // A sparse file of 64 GB, an XPM by its head, was read to its end on the main thread.
  const std::string sparse = dir / "sparse.xpm";
  // The text stops inside an open comment, and truncate() extends the file with zeros, so a reader
  // looking for the comment's end would go through all 64 GB.
  write_file(sparse, "/* XPM */\nstatic char *x[] = {\n\"1 1 1 1\",\n\"a c #ffffff\",\n\"a\"};\n/*");
  ASSERT_EQ(truncate(sparse.c_str(), 64LL << 30), 0);
  // CPU time is measured instead of elapsed time, so a busy machine does not fail the test.
  const gint64 start = morvek::test::process_cpu_time_us();
  EXPECT_FALSE(Pixbuf::adopt(morvek_icon_factory_load_icon_at_size(factory.get(), sparse.c_str(), 48, 48, FALSE)));
  EXPECT_LT(morvek::test::process_cpu_time_us() - start, 5 * G_USEC_PER_SEC);
}

// A launcher's Icon may name a progressive JPEG whose scan is repeated thousands of times: each
// repeat is one more pass over every pixel, decoded in the main thread whenever the folder is
// drawn. Such an icon is not decoded (the fallback stands in), while what encoders write is.
TEST_F(IconFactoryTest, JpegIconWithRepeatedScansIsNotDecoded) {
  // Used both as it is and as the base of bomb.jpg, so those two cases differ only in the repeated
  // scans.
  const std::string progressive = convert_jpeg(96, 96, {"-interlace", "JPEG"});
  const struct {
    const char *name;
    std::string bytes;
    bool loaded;
  } cases[] = {
      {"baseline.jpg", convert_jpeg(96, 96, {"-interlace", "none"}), true},
      {"progressive.jpg", progressive, true},
      {"cmyk.jpg", convert_jpeg(96, 96, {"-colorspace", "CMYK", "-interlace", "JPEG"}), true},
      {"bomb.jpg", repeat_last_scan(progressive, 500), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string icon = dir / c.name;
    write_file(icon, c.bytes);
    // FALSE asks for no fallback, so a refused image shows up as null.
    Pixbuf pixbuf = Pixbuf::adopt(morvek_icon_factory_load_icon_at_size(factory.get(), icon.c_str(), 48, 48, FALSE));
    EXPECT_EQ(bool(pixbuf), c.loaded);
    if (pixbuf) {
      EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), 48);
    }
  }
}

TEST_F(IconFactoryTest, OneFactoryPerThemeAndIconsCachedByNameAndSize) {
  FactoryPtr again = FactoryPtr::adopt(morvek_icon_factory_get_for_icon_theme(gtk_icon_theme_get_default()));
  EXPECT_EQ(again.get(), factory.get());
  EXPECT_EQ(morvek_icon_factory_get_icon_theme(factory.get()), gtk_icon_theme_get_default());

  Pixbuf small = Pixbuf::adopt(morvek_icon_factory_load_icon(factory.get(), "text-plain", 16, FALSE));
  Pixbuf large = Pixbuf::adopt(morvek_icon_factory_load_icon(factory.get(), "text-plain", 48, FALSE));
  ASSERT_TRUE(small && large);
  EXPECT_EQ(centre_rgb(small.get()), 0x00ff00u);
  EXPECT_EQ(centre_rgb(large.get()), 0x00c000u);
  // The same pointer, not merely the same colour, proves that the cache answered.
  Pixbuf cached = Pixbuf::adopt(morvek_icon_factory_load_icon(factory.get(), "text-plain", 48, FALSE));
  EXPECT_EQ(cached.get(), large.get());

  // A theme change empties the cache: the next request loads anew.
  g_signal_emit_by_name(gtk_icon_theme_get_default(), "changed");
  // "large" is still held here, so a new pixbuf cannot land on its address and the comparison
  // below is reliable.
  Pixbuf reloaded = Pixbuf::adopt(morvek_icon_factory_load_icon(factory.get(), "text-plain", 48, FALSE));
  ASSERT_TRUE(reloaded);
  EXPECT_NE(reloaded.get(), large.get());
}

TEST_F(IconFactoryTest, MissingIconsGiveTheFallbackOnlyWhenAskedFor) {
  EXPECT_FALSE(Pixbuf::adopt(morvek_icon_factory_load_icon(factory.get(), "no-such-icon", 24, FALSE)));
  EXPECT_FALSE(Pixbuf::adopt(morvek_icon_factory_load_icon(factory.get(), "", 24, FALSE)));
  EXPECT_FALSE(Pixbuf::adopt(morvek_icon_factory_load_icon(factory.get(), (dir / "nothing.png").c_str(), 24, FALSE)));
  // The cast gives all three elements one type; a bare nullptr would stop the list's type from
  // being deduced.
  for (const char *name : {"no-such-icon", "", static_cast<const char *>(nullptr)}) {
    // The fallback keeps its aspect inside 30 x 20, so the width may fall short: a square one
    // comes out as 20 x 20.
    Pixbuf fallback = Pixbuf::adopt(morvek_icon_factory_load_icon_at_size(factory.get(), name, 30, 20, TRUE));
    ASSERT_TRUE(fallback) << (name ? name : "NULL");
    EXPECT_LE(gdk_pixbuf_get_width(fallback.get()), 30);
    EXPECT_EQ(gdk_pixbuf_get_height(fallback.get()), 20);
  }
  // A fifo named as an icon must not block the main loop.
  ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  // Nothing ever writes to this fifo, so a plain open for reading would wait without end.
  EXPECT_FALSE(Pixbuf::adopt(morvek_icon_factory_load_icon(factory.get(), (dir / "fifo.png").c_str(), 24, FALSE)));
}

TEST_F(IconFactoryTest, SweepKeepsTheRecentAndTheHeldIcons) {
  Pixbuf image = solid(8, 8, false);
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    names.push_back(dir / ("icon" + std::to_string(i) + ".png"));
    ASSERT_TRUE(gdk_pixbuf_save(image.get(), names.back().c_str(), "png", nullptr, nullptr));
  }
  Pixbuf held = Pixbuf::adopt(morvek_icon_factory_load_icon(factory.get(), names[0].c_str(), 8, FALSE));
  // Each temporary drops its reference at the end of the statement, which leaves icons 1 to 39
  // without a holder in the test.
  for (size_t i = 1; i < names.size(); ++i)
    Pixbuf::adopt(morvek_icon_factory_load_icon(factory.get(), names[i].c_str(), 8, FALSE));
  ASSERT_EQ(_morvek_icon_factory_cache_size(factory.get()), 40u);
  // Icons 8 to 39 stay as recent, icon 0 stays as held, and icons 1 to 7 go.
  _morvek_icon_factory_sweep(factory.get());
  // The 32 most recent plus the first, which its caller still holds.
  EXPECT_EQ(_morvek_icon_factory_cache_size(factory.get()), 33u);
  Pixbuf again = Pixbuf::adopt(morvek_icon_factory_load_icon(factory.get(), names[0].c_str(), 8, FALSE));
  EXPECT_EQ(again.get(), held.get());
}

TEST_F(IconFactoryTest, FilesGetTheirCustomOrThemedIconWithoutThumbnails) {
  write_file(dir / "notes.txt", "words\n");
  FilePtr notes = file(dir / "notes.txt");
  Pixbuf themed = file_icon(notes.get(), 48, 48);
  ASSERT_TRUE(themed);
  EXPECT_EQ(centre_rgb(themed.get()), 0x00c000u);

  write_file(dir / "app.desktop", "[Desktop Entry]\nType=Application\nName=App\nExec=true\nIcon=morvek-custom\n");
  FilePtr app = file(dir / "app.desktop");
  morvek_file_refresh_if_stale(app.get());
  // Checks the name read from the launcher first, so that a parsing failure is not mistaken for a
  // loading failure.
  ASSERT_STREQ(morvek_vfs_info_get_custom_icon(morvek_file_get_info(app.get())), "morvek-custom");
  Pixbuf custom = file_icon(app.get(), 48, 48);
  ASSERT_TRUE(custom);
  EXPECT_EQ(centre_rgb(custom.get()), 0xff0000u);

  // Without "show-thumbnails" an image is only its type's icon and nothing is requested.
  write_jpeg(dir / "photo.jpg", 300, 200);
  FilePtr photo = file(dir / "photo.jpg");
  EXPECT_TRUE(file_icon(photo.get(), 48, 48));
  EXPECT_EQ(morvek_file_get_thumb_state(photo.get()), 0u);
}

TEST_F(IconFactoryTest, ThumbnailIsRequestedShownWhenDeliveredAndThenCached) {
  g_object_set(factory.get(), "show-thumbnails", TRUE, nullptr);
  write_jpeg(dir / "photo.jpg", 300, 200);
  FilePtr photo = file(dir / "photo.jpg");
  int changed = 0;
  // Connected before the first request, so the notice of delivery cannot be missed.
  g_signal_connect(photo.get(), "changed", G_CALLBACK(count_call), &changed);

  Pixbuf loading = file_icon(photo.get(), 160, 120);
  ASSERT_TRUE(loading);
  EXPECT_EQ(centre_rgb(loading.get()), 0x808080u) << "the loading icon while the thumbnail is made";
  EXPECT_EQ(morvek_file_get_thumb_state(photo.get()), 3u);

  ASSERT_TRUE(morvek::test::wait_until([&] { return changed > 0; }));
  // The script makes 160 x 107 out of 300 x 200, and a side of at least 128 brings the frame,
  // hence 169 pixels of width.
  Pixbuf thumbnail = file_icon(photo.get(), 160, 120);
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(gdk_pixbuf_get_width(thumbnail.get()), 160 + 9) << "framed";
  const guint32 rgb = centre_rgb(thumbnail.get());
  // JPEG is lossy, so the colour may be a few steps off.
  EXPECT_NEAR(int(rgb >> 16), 0x33, 8);
  EXPECT_NEAR(int(rgb & 0xff), 0xcc, 8);
  EXPECT_EQ(morvek_file_get_thumb_state(photo.get()), 0u);
  Pixbuf cached = file_icon(photo.get(), 160, 120);
  EXPECT_EQ(cached.get(), thumbnail.get());

  // A changed file's thumbnail is stale: dropped and made again.
  morvek_file_get_info(photo.get())->mtime += 60;
  Pixbuf stale = file_icon(photo.get(), 160, 120);
  EXPECT_NE(stale.get(), thumbnail.get());
  EXPECT_EQ(morvek_file_get_thumb_state(photo.get()), 3u);
}

TEST_F(IconFactoryTest, FileThatCannotBeThumbnailedIsNotAskedForAgain) {
  g_object_set(factory.get(), "show-thumbnails", TRUE, nullptr);
  // The name says JPEG but the content is text, so the request is made and then fails.
  write_file(dir / "broken.jpg", "this is no picture");
  FilePtr broken = file(dir / "broken.jpg");
  int changed = 0;
  g_signal_connect(broken.get(), "changed", G_CALLBACK(count_call), &changed);

  file_icon(broken.get(), 48, 48);
  ASSERT_EQ(morvek_file_get_thumb_state(broken.get()), 3u);
  ASSERT_TRUE(morvek::test::wait_until([&] { return changed > 0; }));
  Pixbuf icon = file_icon(broken.get(), 48, 48);
  ASSERT_TRUE(icon);
  EXPECT_NE(centre_rgb(icon.get()), 0x808080u) << "no loading icon once it failed";
  EXPECT_EQ(morvek_file_get_thumb_state(broken.get()), 1u);
  // Asks once more and lets the main loop run, so that a wrongly started second attempt would have
  // time to emit "changed".
  file_icon(broken.get(), 48, 48);
  morvek::test::run_main_loop_for(300);
  EXPECT_LE(changed, 1) << "a failed file is not tried again";
  EXPECT_EQ(morvek_file_get_thumb_state(broken.get()), 1u);
}

TEST_F(IconFactoryTest, SmallDeliveredThumbnailsAreScaledUpToTheRequest) {
  g_object_set(factory.get(), "show-thumbnails", TRUE, nullptr);
  // 100 x 80 is accepted as delivered, while 90 x 70 grows by 120/70 to 154 x 120. Neither result
  // has the 9 pixels of a frame, since the delivered pictures are under 128 on both sides.
  const struct { int w, h, expect_w, expect_h; } cases[] = {{100, 80, 100, 80}, {90, 70, 154, 120}};
  for (const auto &c : cases) {
    const std::string name = dir / ("p" + std::to_string(c.w) + ".jpg");
    write_jpeg(name, 400, 300);
    FilePtr photo = file(name);
    morvek_file_refresh_if_stale(photo.get());
    // State 3 and the attached pixbuf imitate a delivery, so no thumbnailer has to run. release()
    // hands the reference to the object data, which drops it through g_object_unref.
    morvek_file_set_thumb_state(photo.get(), 3);
    g_object_set_data_full(G_OBJECT(photo.get()), "morvek-file-thumb-pixbuf-0", solid(c.w, c.h, false).release(),
                           g_object_unref);
    Pixbuf icon = file_icon(photo.get(), 160, 120);
    ASSERT_TRUE(icon);
    EXPECT_EQ(gdk_pixbuf_get_width(icon.get()), c.expect_w) << c.w << "x" << c.h;
    EXPECT_EQ(gdk_pixbuf_get_height(icon.get()), c.expect_h) << c.w << "x" << c.h;
    EXPECT_EQ(g_object_get_data(G_OBJECT(photo.get()), "morvek-file-thumb-pixbuf-0"), nullptr) << "consumed";
  }
}

}  // namespace
