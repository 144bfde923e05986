/*
 * Checks the MD5 functions against known digests and the md5sum program, then runs the thumbnail
 * cache on real image files. The two halves are linked: a thumbnail's file name is the MD5 text of
 * its image's URI, so the later tests use the digest to find what the cache wrote. Images get
 * fixed modification times, since a thumbnail's validity depends on the time recorded in it.
 * Thumbnails go below the test home, while source images live in temporary folders.
 */
#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <string>

#include "widgets/md5.h"
#include "util/ref-ptr.h"
#include "widgets/thumb-cache.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"

using morvek::GCharPtr;
using morvek::RefPtr;
using morvek::test::run_command;
using morvek::test::TempDir;

namespace {

using Pixbuf = RefPtr<GdkPixbuf>;

// The returned text is owned by the temporary pointer, which frees it after the string has been
// copied.
std::string md5(const char *text) { return GCharPtr(zub_str_get_md5_str(text)).get(); }

std::string md5sum_of(const std::string &text) {
  TempDir dir;
  morvek::test::write_file(dir / "in", text);
  // md5sum prints 32 hex digits before the file name, and only those are kept.
  return run_command({"md5sum", dir / "in"}).out.substr(0, 32);
}

// Assertions that return early need a void function, so a failed save is reported here but does
// not stop the calling test.
void write_png(const std::string &path, int w, int h) {
  Pixbuf pb = Pixbuf::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h));
  gdk_pixbuf_fill(pb.get(), 0x336699ff);
  ASSERT_TRUE(gdk_pixbuf_save(pb.get(), path.c_str(), "png", nullptr, nullptr));
}

// The path must be absolute: g_filename_to_uri returns NULL for a relative one, and no string can
// be built from that.
std::string uri_of(const std::string &path) {
  return GCharPtr(g_filename_to_uri(path.c_str(), nullptr, nullptr)).get();
}

// The value of one PNG text key as an outside reader sees it.
std::string identify_key(const std::string &png, const std::string &key) {
  const std::string out = run_command({"identify", "-verbose", png}).out;
  // The indentation and the colon are part of the search, so a key name occurring inside another
  // value is not taken for the key.
  const std::string label = "    " + key + ": ";
  const size_t at = out.find(label);
  if (at == std::string::npos) return "<missing>";
  const size_t begin = at + label.size();
  // If the last line has no newline, the count becomes very large and substr stops at the end of
  // the output.
  return out.substr(begin, out.find('\n', begin) - begin);
}

void set_mtime(const std::string &path, time_t when) {
  // Access and modification time are both set, in whole seconds.
  struct utimbuf times {
    when, when
  };
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

}  // namespace

TEST(Md5, MatchesTheReferenceVectors) {
  // The lengths matter for padding: 62 characters leave no room for the 8-byte length in the first
  // 64-byte block, and 80 characters fill more than one block.
  const struct {
    const char *input, *digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &c : cases) EXPECT_EQ(md5(c.input), c.digest) << c.input;
}

TEST(Md5, AgreesWithMd5sumOnRealUris) {
  // The escaped text is hashed exactly as written, without decoding %20 or %C3.
  for (const char *uri :
       {"file:///home/user/Pictures/IMG_0001.JPG", "file:///tmp/a%20b/%C3%A9t%C3%A9.png", "trash:///photo.jpg"})
    EXPECT_EQ(md5(uri), md5sum_of(uri)) << uri;
}

TEST(Md5, DigestRoundTripsThroughTextOfEitherCase) {
  ZubMd5Digest *digest = zub_str_get_md5_digest("abc");
  ZubMd5Digest *upper = zub_md5_str_to_digest("900150983CD24FB0D6963F7D28E17F72");
  ASSERT_NE(upper, nullptr);
  EXPECT_TRUE(zub_md5_digest_equal(digest, upper));
  // Equal digests must hash alike, or they could not serve as hash table keys.
  EXPECT_EQ(zub_md5_digest_hash(digest), zub_md5_digest_hash(upper));
  EXPECT_EQ(std::string(GCharPtr(zub_md5_digest_to_str(upper)).get()), "900150983cd24fb0d6963f7d28e17f72");

  // Copying through the boxed type exercises its registered copy function, which must give a
  // separate but equal digest.
  auto *copy = static_cast<ZubMd5Digest *>(g_boxed_copy(ZUB_TYPE_MD5_DIGEST, digest));
  EXPECT_NE(copy, digest);
  EXPECT_TRUE(zub_md5_digest_equal(copy, digest));
  // Null is an accepted argument: it equals only another null.
  EXPECT_FALSE(zub_md5_digest_equal(copy, nullptr));
  EXPECT_TRUE(zub_md5_digest_equal(nullptr, nullptr));
  g_boxed_free(ZUB_TYPE_MD5_DIGEST, copy);
  g_free(digest);
  g_free(upper);
  EXPECT_STREQ(g_type_name(ZUB_TYPE_MD5_DIGEST), "ZubMd5Digest");
}

TEST(Md5, TextOfTheWrongLengthIsRefused) {
  morvek::test::LogCapture log({"zub"}, G_LOG_LEVEL_MASK);
  // The pattern quotes the checked expression itself, so rewording that precondition breaks this
  // test.
  log.expect("zub", G_LOG_LEVEL_CRITICAL, "*strlen (str_digest) == 32*");
  // The text is one digit short, 31 instead of 32.
  EXPECT_EQ(zub_md5_str_to_digest("900150983cd24fb0d6963f7d28e17f7"), nullptr);
  log.check();
}

TEST(ThumbCache, StoresTheKeysAndReusesAValidThumbnail) {
  TempDir dir;
  const std::string image = dir / "photo.png";
  write_png(image, 400, 200);
  set_mtime(image, 1000000000);
  GError *error = nullptr;
  Pixbuf made = Pixbuf::adopt(_zub_thumbnail_get_for_file(image.c_str(), 128, &error));
  ASSERT_TRUE(made) << error->message;
  // The longer side is scaled to the requested size and the ratio is kept: 400x200 times 0.32
  // gives 128x64.
  EXPECT_EQ(gdk_pixbuf_get_width(made.get()), 128);
  EXPECT_EQ(gdk_pixbuf_get_height(made.get()), 64);

  const std::string uri = uri_of(image);
  const std::string thumb = morvek::test::home() + "/.thumbnails/normal/" + md5(uri.c_str()) + ".png";
  EXPECT_EQ(identify_key(thumb, "Thumb::URI"), uri);
  EXPECT_EQ(identify_key(thumb, "Thumb::MTime"), "1000000000");
  EXPECT_EQ(identify_key(thumb, "Software"), "Quembrit 1.0.2");

  // A changed thumbnail file that is still valid is what comes back: nothing is regenerated.
  struct stat before {};
  ASSERT_EQ(stat(thumb.c_str(), &before), 0);
  Pixbuf again = Pixbuf::adopt(_zub_thumbnail_get_for_file(image.c_str(), 128, nullptr));
  struct stat after {};
  ASSERT_EQ(stat(thumb.c_str(), &after), 0);
  // An unchanged inode shows that no new file took the thumbnail's place.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(gdk_pixbuf_get_width(again.get()), 128);
}

TEST(ThumbCache, SizesOtherThan128UseTheLargeFolder) {
  // Even 64, which is smaller than the normal size, goes to the large folder. No image has to
  // exist, as only the path is computed.
  for (int size : {64, 256}) {
    GCharPtr path(_zub_thumbnail_get_path("file:///x.png", size));
    EXPECT_NE(std::string(path.get()).find("/.thumbnails/large/"), std::string::npos) << size;
  }
  GCharPtr normal(_zub_thumbnail_get_path("file:///x.png", 128));
  EXPECT_NE(std::string(normal.get()).find("/.thumbnails/normal/"), std::string::npos);
}

TEST(ThumbCache, StaleThumbnailIsReplacedButStillServedByUri) {
  TempDir dir;
  const std::string image = dir / "a.png";
  write_png(image, 300, 300);
  set_mtime(image, 1000);
  Pixbuf first = Pixbuf::adopt(_zub_thumbnail_get_for_file(image.c_str(), 256, nullptr));
  ASSERT_TRUE(first);
  const std::string uri = uri_of(image);
  GCharPtr thumb(_zub_thumbnail_get_path(uri.c_str(), 256));

  // The image now looks newer than its thumbnail, which still records 1000. The next two loads
  // must come before the call by file, because that call replaces the thumbnail.
  set_mtime(image, 2000);
  // By URI the old thumbnail is served whatever its MTime; by file it is stale.
  EXPECT_TRUE(Pixbuf::adopt(_zub_thumbnail_get_for_uri(uri.c_str(), 256, nullptr)));
  GError *error = nullptr;
  EXPECT_FALSE(Pixbuf::adopt(_zub_thumbnail_load(thumb.get(), uri.c_str(), 2000, &error)));
  ASSERT_NE(error, nullptr);
  // A stale thumbnail is reported in the same way as an absent one.
  EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT));
  g_clear_error(&error);

  EXPECT_TRUE(Pixbuf::adopt(_zub_thumbnail_get_for_file(image.c_str(), 256, nullptr)));
  EXPECT_EQ(identify_key(thumb.get(), "Thumb::MTime"), "2000");
  // A thumbnail is bound to the URI stored in it and is refused under another.
  EXPECT_FALSE(Pixbuf::adopt(_zub_thumbnail_load(thumb.get(), "file:///elsewhere.png", -1, nullptr)));
}

TEST(ThumbCache, ThumbnailWithoutMTimeIsNeverValid) {
  TempDir dir;
  const std::string thumb = dir / "t.png";
  Pixbuf pb = Pixbuf::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4));
  gdk_pixbuf_fill(pb.get(), 0);
  // The stored URI matches the one asked for, which leaves the absent time as the reason for
  // refusal.
  ASSERT_TRUE(gdk_pixbuf_save(pb.get(), thumb.c_str(), "png", nullptr, "tEXt::Thumb::URI", "file:///x", nullptr));
  EXPECT_FALSE(Pixbuf::adopt(_zub_thumbnail_load(thumb.c_str(), "file:///x", -1, nullptr)));
}

TEST(ThumbCache, MissingFileAndUndecodableImageFail) {
  TempDir dir;
  GError *error = nullptr;
  EXPECT_FALSE(Pixbuf::adopt(_zub_thumbnail_get_for_file((dir / "none.png").c_str(), 128, &error)));
  EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT));
  // A GError pointer must be NULL again before it is passed to another call.
  g_clear_error(&error);
  // This file exists, so the failure comes from decoding. The test only requires that some error
  // is set.
  morvek::test::write_file(dir / "junk.png", "not an image");
  EXPECT_FALSE(Pixbuf::adopt(_zub_thumbnail_get_for_file((dir / "junk.png").c_str(), 128, &error)));
  EXPECT_NE(error, nullptr);
  g_clear_error(&error);
}

TEST(ThumbCache, UnwritableCacheStillGivesThePixbufAndLeavesNoTemporaryFile) {
  GCharPtr folder(g_dir_make_tmp("thumb-cache-XXXXXX", nullptr));
  ASSERT_TRUE(folder);
  // g_dir_make_tmp creates a folder that only its owner can enter, so the mode is widened to let
  // the unprivileged user reach the image.
  chmod(folder.get(), 0755);
  const std::string image = std::string(folder.get()) + "/p.png";
  write_png(image, 50, 50);
  chmod(image.c_str(), 0644);
  // The cache lives below the test home, which the unprivileged user cannot write.
  EXPECT_TRUE(morvek::test::run_as_nobody([&] {
    morvek::test::LogCapture log({"zub"}, G_LOG_LEVEL_MASK);
    log.expect("zub", G_LOG_LEVEL_MASK, "*Failed to save generated thumbnail for \"" + image + "\"*");
    // A failed save is only logged; the caller still gets the generated pixbuf.
    Pixbuf made = Pixbuf::adopt(_zub_thumbnail_get_for_file(image.c_str(), 128, nullptr));
    EXPECT_TRUE(made);
    log.check();
  }));
  const std::string normal = morvek::test::home() + "/.thumbnails/normal";
  // Matching on the digest alone catches the final name as well as a temporary name that starts
  // with it. If the folder was never created, it cannot be opened and there is nothing to check.
  const std::string prefix = md5(uri_of(image).c_str());
  if (GDir *dir = g_dir_open(normal.c_str(), 0, nullptr)) {
    while (const gchar *name = g_dir_read_name(dir)) EXPECT_FALSE(g_str_has_prefix(name, prefix.c_str())) << name;
    g_dir_close(dir);
  }
  morvek::test::remove_tree(folder.get());
}
