#include "widgets/thumb-cache.h"

#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "tests/common/image-fixtures.h"
#include "tests/common/test-env.h"
#include "util/ref-ptr.h"

using morvek::GCharPtr;
using morvek::RefPtr;
using namespace morvek::test;

namespace {

using Pixbuf = RefPtr<GdkPixbuf>;

Pixbuf filled(int w, int h) {
  Pixbuf pb = Pixbuf::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h));
  gdk_pixbuf_fill(pb.get(), 0x336699ff);
  return pb;
}

}  // namespace

// The icon renderer and the file chooser's preview read the cache in the main thread, and every
// program of the user writes there: an entry that is no thumbnail of the cache's format and sizes
// (a FIFO no one writes, an SVG, a PNG far larger than any thumbnail, even one with the right keys)
// is passed over at once, and the file gets a thumbnail made anew in its place.
TEST(ThumbCache, EntryThatIsNoThumbnailIsPassedOverAndMadeAgain) {
  TempDir dir;
  const std::string photo = dir / "photo.png";
  ASSERT_TRUE(gdk_pixbuf_save(filled(300, 150).get(), photo.c_str(), "png", nullptr, nullptr));
  struct stat sb {};
  ASSERT_EQ(stat(photo.c_str(), &sb), 0);
  const std::string uri = GCharPtr(g_filename_to_uri(photo.c_str(), nullptr, nullptr)).get();
  const std::string mtime = std::to_string(static_cast<unsigned long>(sb.st_mtime));
  const std::string entry = GCharPtr(_zub_thumbnail_get_path(uri.c_str(), 128)).get();
  g_mkdir_with_parents(GCharPtr(g_path_get_dirname(entry.c_str())).get(), 0700);

  const struct {
    const char *what;
    std::function<void()> place;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0); }},
      {"an SVG claiming 128 x 128",
       [&] {
         write_file(entry,
                    "<svg xmlns='http://www.w3.org/2000/svg' width='128' height='128'>"
                    "<rect width='128' height='128'/></svg>");
       }},
      {"a PNG of 4096 x 4096", [&] { write_file(entry, tiny_png_of_size(4096, 4096)); }},
      {"a PNG of 1024 x 1024 with the file's keys",
       [&] {
         ASSERT_TRUE(gdk_pixbuf_save(filled(1024, 1024).get(), entry.c_str(), "png", nullptr, "tEXt::Thumb::URI",
                                     uri.c_str(), "tEXt::Thumb::MTime", mtime.c_str(), nullptr));
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    c.place();
    std::atomic<bool> done{false};
    Pixbuf made;
    std::thread lookup([&] {
      made = Pixbuf::adopt(_zub_thumbnail_get_for_file(photo.c_str(), 128, nullptr));
      done = true;
    });
    const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (!done && g_get_monotonic_time() < deadline) g_usleep(10000);
    EXPECT_TRUE(done) << "the lookup waits on the entry";
    // Let a blocked reader go, so that the test ends either way.
    while (!done) {
      const int fd = open(entry.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
      g_usleep(10000);
    }
    lookup.join();
    ASSERT_TRUE(made);
    EXPECT_EQ(gdk_pixbuf_get_width(made.get()), 128);
    EXPECT_EQ(gdk_pixbuf_get_height(made.get()), 64);

    // What was made took the entry's place and is read back with its keys.
    Pixbuf cached = Pixbuf::adopt(_zub_thumbnail_get_for_uri(uri.c_str(), 128, nullptr));
    ASSERT_TRUE(cached);
    EXPECT_EQ(gdk_pixbuf_get_width(cached.get()), 128);
    EXPECT_STREQ(gdk_pixbuf_get_option(cached.get(), "tEXt::Thumb::URI"), uri.c_str());
    EXPECT_STREQ(gdk_pixbuf_get_option(cached.get(), "tEXt::Thumb::MTime"), mtime.c_str());
    g_unlink(entry.c_str());
  }
}
