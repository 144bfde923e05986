/*
 * Checks a file preview widget by what its user would see: the image, the name and size labels,
 * and whether the widget is sensitive. A Preview builds the widget and keeps pointers to its inner
 * parts, which parts_of digs out of the widget tree. The tests make files in a temporary folder,
 * turn their paths into URIs and hand them to show(). They read the parts back straight after that
 * call without running a main loop, so the widget has to be up to date when the setter returns.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "widgets/compat.h"
#include "widgets/thumbnail-preview.h"
#include "tests/common/image-fixtures.h"
#include "tests/common/test-env.h"

namespace {

using morvek::test::TempDir;

// The preview's image and its name and size labels, found through the widget tree.
struct Parts {
  // These are borrowed from the widget tree without a reference, so they are valid only while the
  // preview widget lives.
  GtkImage *image;
  GtkLabel *name;
  GtkLabel *size;
};

// Walks the fixed nesting of the preview: a bin in a bin, then a box whose second child holds the
// image, the name and the size in that order. A change of the widget's layout has to be followed
// here, as the children are found by position alone.
Parts parts_of(GtkWidget *preview) {
  GtkWidget *ebox = gtk_bin_get_child(GTK_BIN(preview));
  GtkWidget *vbox = gtk_bin_get_child(GTK_BIN(ebox));
  GList *rows = gtk_container_get_children(GTK_CONTAINER(vbox));
  GList *items = gtk_container_get_children(GTK_CONTAINER(g_list_nth_data(rows, 1)));
  Parts parts{GTK_IMAGE(g_list_nth_data(items, 0)), GTK_LABEL(g_list_nth_data(items, 1)),
              GTK_LABEL(g_list_nth_data(items, 2))};
  // Frees the list cells only; the children still belong to their containers.
  g_list_free(items);
  g_list_free(rows);
  return parts;
}

// The path must be absolute: g_filename_to_uri returns null for a relative one, and a std::string
// cannot be built from null.
std::string uri_of(const std::string &path) {
  gchar *uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string result = uri;
  g_free(uri);
  return result;
}

// Owns one preview widget for the length of a test. The widget has no parent to take its floating
// reference, so the constructor sinks it and the destructor drops it. The member order matters:
// parts is initialised from widget, which therefore has to be declared first.
struct Preview {
  GtkWidget *widget;
  Parts parts;
  Preview() : widget(g_object_ref_sink(zub_thumbnail_preview_new())), parts(parts_of(widget)) {
    // The macro has to expand to a string literal, since the path is joined to it at compile time.
    zub_set_data_dir(MORVEK_SOURCE_DIR "/data/share");
  }
  ~Preview() { g_object_unref(widget); }
  void show(const std::string &uri) { zub_thumbnail_preview_set_uri(ZUB_THUMBNAIL_PREVIEW(widget), uri.c_str()); }
  std::string name() const { return gtk_label_get_text(parts.name); }
  std::string size() const { return gtk_label_get_text(parts.size); }
  // The storage type is tested first because GTK hands out a stock id only for an image that holds
  // one. The id belongs to the image and is not freed.
  bool shows_stock_missing() const {
    if (gtk_image_get_storage_type(parts.image) != GTK_IMAGE_STOCK) return false;
    gchar *stock = nullptr;
    gtk_image_get_stock(parts.image, &stock, nullptr);
    return g_strcmp0(stock, GTK_STOCK_MISSING_IMAGE) == 0;
  }
  // Returns a borrowed pixbuf, or null while the image shows a stock or named icon, so a test can
  // assert on null instead of raising a GTK critical.
  GdkPixbuf *pixbuf() const {
    return gtk_image_get_storage_type(parts.image) == GTK_IMAGE_PIXBUF ? gtk_image_get_pixbuf(parts.image) : nullptr;
  }
};

// Sets the length without writing data, so on a file system with sparse files even the 5 GB case
// takes next to no space. The function returns void because the ASSERT macros need it; a failed
// one ends this helper but not the calling test.
void make_sized_file(const std::string &path, off_t size) {
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
}

struct SizeCase {
  off_t bytes;
  const char *text;
};

class ThumbnailPreviewSize : public ::testing::TestWithParam<SizeCase> {};

// The file holds nothing but zero bytes or is empty, so besides the size text this covers the
// fallback icon of a file that cannot be decoded.
TEST_P(ThumbnailPreviewSize, ShowsTheSizeInTheLargestUnitItExceeds) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  TempDir dir;
  const std::string path = dir / "data.bin";
  make_sized_file(path, GetParam().bytes);
  Preview preview;
  preview.show(uri_of(path));
  EXPECT_EQ(preview.size(), GetParam().text);
  EXPECT_EQ(preview.name(), "data.bin");
  EXPECT_TRUE(preview.shows_stock_missing()) << "a file that is no image has no thumbnail";
  EXPECT_TRUE(gtk_widget_get_sensitive(preview.widget));
}

// A unit is used only once the size is above it: 1024 is not more than 1 kB and stays "1024 B",
// while 2048 / 1024 gives "2.0 kB". The extra byte puts the third case just past 3 MB. off_t(5)
// makes the product 64 bits wide where off_t is, as 5 * 1073741824 does not fit an int.
INSTANTIATE_TEST_SUITE_P(Sizes, ThumbnailPreviewSize,
                         ::testing::Values(SizeCase{0, "0 B"}, SizeCase{1024, "1024 B"}, SizeCase{2048, "2.0 kB"},
                                           SizeCase{3 * 1048576 + 1, "3.0 MB"},
                                           SizeCase{off_t(5) * 1073741824, "5.0 GB"}));

// For something other than a regular file the size label carries the kind instead of a size.
// /dev/null exists already, whereas making a device node takes privileges.
TEST(ThumbnailPreview, SpecialFilesShowAnIconAndTheirKind) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  TempDir dir;
  const std::string folder = dir / "Pictures";
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  Preview preview;
  // The tuples in the braces must have one common type, hence the explicit std::string around the
  // literal path.
  for (auto [path, icon, text] :
       {std::tuple{folder, "gnome-fs-directory", "Folder"}, std::tuple{fifo, "gnome-fs-fifo", "FIFO"},
        std::tuple{std::string("/dev/null"), "gnome-fs-chardev", "Character Device"}}) {
    preview.show(uri_of(path));
    ASSERT_EQ(gtk_image_get_storage_type(preview.parts.image), GTK_IMAGE_ICON_NAME) << path;
    const gchar *name = nullptr;
    gtk_image_get_icon_name(preview.parts.image, &name, nullptr);
    EXPECT_STREQ(name, icon);
    EXPECT_EQ(preview.size(), text);
  }
}

// Writes a PNG and returns the pixbuf, which the caller must unref. Both variants have an alpha
// channel, so only the pixel values tell an opaque image from a transparent one. With a border,
// width and height must be above 20: a 256 x 256 image keeps an opaque middle of 236 x 236.
GdkPixbuf *save_image(const std::string &path, int width, int height, bool transparent_border) {
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, transparent_border ? 0x00000000 : 0x3060a0ff);
  if (transparent_border) {
    // The sub-pixbuf shares its pixels with the parent, so filling it paints the middle of the
    // image to be saved.
    GdkPixbuf *middle = gdk_pixbuf_new_subpixbuf(pixbuf, 10, 10, width - 20, height - 20);
    gdk_pixbuf_fill(middle, 0x3060a0ff);
    g_object_unref(middle);
  }
  gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  return pixbuf;
}

// The photo is scaled from 400 x 300 to 128 x 96 and framed to 137 x 105. The logo is scaled to
// 128 x 128 but gets no frame because of its transparent edge, and the small image is neither
// enlarged nor framed.
TEST(ThumbnailPreview, FramesOnlyLargeOpaqueThumbnails) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  TempDir dir;
  Preview preview;
  struct Case {
    const char *name;
    int width, height;
    bool transparent_border;
    int shown_width, shown_height;
  };
  // The thumbnail of a photo is at most 128 pixels; the frame adds 3 + 6 on each axis.
  for (const Case &c : {Case{"photo.png", 400, 300, false, 128 + 9, 96 + 9}, Case{"logo.png", 256, 256, true, 128, 128},
                        Case{"small.png", 50, 40, false, 50, 40}}) {
    const std::string path = dir / c.name;
    g_object_unref(save_image(path, c.width, c.height, c.transparent_border));
    preview.show(uri_of(path));
    GdkPixbuf *shown = preview.pixbuf();
    ASSERT_NE(shown, nullptr) << c.name;
    EXPECT_EQ(gdk_pixbuf_get_width(shown), c.shown_width) << c.name;
    EXPECT_EQ(gdk_pixbuf_get_height(shown), c.shown_height) << c.name;
    EXPECT_EQ(preview.name(), c.name);
  }
}

// The preview decodes the file under a chooser's cursor in the program itself. A file that claims
// far more pixels than it holds (a few hundred kilobytes of PNG for 6000 x 6000, 100 MB decoded)
// or a sparse one that would be read to its end (an XPM learns its size only there) shows no
// thumbnail and costs neither the memory nor the time; a large ordinary image still shows.
TEST(ThumbnailPreview, FilesClaimingHugeImagesShowNoThumbnail) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  TempDir dir;
  const std::string bomb = dir / "bomb.png", sparse = dir / "sparse.xpm", fine = dir / "fine.png";
  morvek::test::write_file(bomb, morvek::test::tiny_png_of_size(6000, 6000));
  // The last comment is left open and the file is then extended to 64 GiB of zero bytes, so a
  // reader looking for the comment's end would go through all of them.
  morvek::test::write_file(sparse, "/* XPM */\nstatic char *x[] = {\n\"1 1 1 1\",\n\"a c #ffffff\",\n\"a\"};\n/*");
  ASSERT_EQ(truncate(sparse.c_str(), 64LL << 30), 0);
  for (const std::string &path : {bomb, sparse}) {
    SCOPED_TRACE(path);
    Preview preview;
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    const gint64 start = morvek::test::process_cpu_time_us();
    preview.show(uri_of(path));
    EXPECT_LT(morvek::test::process_cpu_time_us() - start, 5 * G_USEC_PER_SEC);
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is a peak, counted in kilobytes on Linux, so the difference is what this call
    // added to it. The limit is 40 MB, while 6000 x 6000 pixels at three bytes each would take 108
    // MB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 40 * 1024) << "kB more at the peak";
    EXPECT_TRUE(preview.shows_stock_missing());
  }
  morvek::test::write_file(fine, morvek::test::tiny_png_of_size(4000, 3000));
  Preview preview;
  preview.show(uri_of(fine));
  ASSERT_NE(preview.pixbuf(), nullptr);

  // A camera's photograph has more pixels than any other image allowed, and is still shown.
  const std::string photo = dir / "photo.jpg";
  // 5000 x 4000 makes 20 million pixels, against 12 million in the PNG above and 36 million in the
  // refused one.
  GdkPixbuf *pixels = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 5000, 4000);
  gdk_pixbuf_fill(pixels, 0x336699ff);
  ASSERT_TRUE(gdk_pixbuf_save(pixels, photo.c_str(), "jpeg", nullptr, "quality", "50", nullptr));
  g_object_unref(pixels);
  preview.show(uri_of(photo));
  ASSERT_NE(preview.pixbuf(), nullptr);
  EXPECT_FALSE(preview.shows_stock_missing());
}

TEST(ThumbnailPreview, RemoteFilesAndNothingSelected) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  Preview preview;
  EXPECT_FALSE(gtk_widget_get_sensitive(preview.widget));
  EXPECT_EQ(preview.name(), "No file selected");

  // Nothing is known of a remote file but its URI: the name is the last part of it and the size
  // stays empty. With a trailing slash there is no last part, so the whole URI is shown.
  preview.show("sftp://host/photos/beach.jpg");
  EXPECT_TRUE(gtk_widget_get_sensitive(preview.widget));
  EXPECT_TRUE(preview.shows_stock_missing());
  EXPECT_EQ(preview.name(), "beach.jpg");
  EXPECT_EQ(preview.size(), "");
  preview.show("sftp://host/photos/");
  EXPECT_EQ(preview.name(), "sftp://host/photos/");

  // A null URI has to undo everything the earlier ones set and bring back the state of a new
  // preview.
  zub_thumbnail_preview_set_uri(ZUB_THUMBNAIL_PREVIEW(preview.widget), nullptr);
  EXPECT_FALSE(gtk_widget_get_sensitive(preview.widget));
  EXPECT_TRUE(preview.shows_stock_missing());
  EXPECT_EQ(preview.name(), "No file selected");
  EXPECT_EQ(preview.size(), "");
}

// The registration comes before the call that adds the preview to the chooser. The chooser's own
// preview label must be off, since the widget already shows the name.
TEST(ThumbnailPreview, FileChoosersGetThePreviewOnceRegistered) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  zub_thumbnail_preview_register_with_chooser_helper();
  GtkWidget *chooser = g_object_ref_sink(gtk_file_chooser_widget_new(GTK_FILE_CHOOSER_ACTION_OPEN));
  zub_gtk_file_chooser_add_thumbnail_preview(GTK_FILE_CHOOSER(chooser));
  GtkWidget *preview = gtk_file_chooser_get_preview_widget(GTK_FILE_CHOOSER(chooser));
  ASSERT_TRUE(ZUB_IS_THUMBNAIL_PREVIEW(preview));
  EXPECT_FALSE(gtk_file_chooser_get_use_preview_label(GTK_FILE_CHOOSER(chooser)));
  EXPECT_EQ(std::string(gtk_label_get_text(parts_of(preview).name)), "No file selected");
  // Destroying takes the chooser's children apart; the reference sunk above is still held and is
  // dropped after it.
  gtk_widget_destroy(chooser);
  g_object_unref(chooser);
}

}  // namespace
