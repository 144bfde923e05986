#include "vfs/thumb-factory.h"

#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "widgets/md5.h"
#include "util/ref-ptr.h"
#include "tests/common/hostile-names.h"
#include "tests/common/image-fixtures.h"
#include "tests/common/jpeg-fixtures.h"
#include "tests/common/test-env.h"
#include "vfs/io.h"
#include "vfs/mime-database.h"
#include "vfs/mime-info.h"

using morvek::GCharPtr;
using morvek::RefPtr;
using namespace morvek::test;

namespace {

using Pixbuf = RefPtr<GdkPixbuf>;
using Factory = RefPtr<MorvekVfsThumbFactory>;

// Releases the C reference when an InfoPtr goes out of scope, also when an ASSERT returns from a
// test half way.
struct InfoDeleter {
  void operator()(MorvekVfsInfo *info) const { morvek_vfs_info_unref(info); }
};
using InfoPtr = std::unique_ptr<MorvekVfsInfo, InfoDeleter>;

// An info as the back ends would make it, with the MIME type given rather than guessed.
InfoPtr info_for(const std::string &file, const char *mime) {
  // Runs on every call, so that a test may be run alone or in any order.
  _morvek_vfs_path_init();
  MorvekVfsPath *path = morvek_vfs_path_new(file.c_str(), nullptr);
  EXPECT_NE(path, nullptr) << file;
  MorvekVfsInfo *info = _morvek_vfs_info_new_internal(path);
  // The info holds on to the path by itself: the removal test still uses info->path long after
  // this unref.
  morvek_vfs_path_unref(path);
  struct stat sb {};
  // When the file cannot be read by stat, the three fields stay as the constructor left them and
  // no test failure is raised.
  if (stat(file.c_str(), &sb) == 0) {
    // The kind of file sits in the top four bits of the mode. A regular file's 0100000 shifted by
    // 12 gives 8 and a folder's 0040000 gives 4, the same numbers as DT_REG and DT_DIR.
    info->type = (sb.st_mode & S_IFMT) >> 12;
    info->size = static_cast<guint64>(sb.st_size);
    // Copied once, here. A later change to the file does not reach the info, and tests raise
    // info->mtime by hand to play an edited file without touching the disk.
    info->mtime = sb.st_mtime;
  }
  info->mime_info = morvek_vfs_mime_info_new(mime, -1);
  return InfoPtr(info);
}

// The path must be absolute: g_filename_to_uri returns null for a relative one, and a std::string
// cannot be made from null. The URI is escaped, so a space becomes %20, and it is this escaped
// text that gets hashed for the cache name.
std::string uri_of(const std::string &file) {
  return GCharPtr(g_filename_to_uri(file.c_str(), nullptr, nullptr)).get();
}
// The temporary GCharPtr lives until the returned string has been built, so the text is copied
// before it is freed.
std::string md5(const std::string &text) { return GCharPtr(zub_str_get_md5_str(text.c_str())).get(); }
std::string cache(const std::string &rest) { return home() + "/.thumbnails/" + rest; }

// The colour is packed as red, green, blue, alpha from the top byte down; the pixbuf has no alpha
// channel, so the last byte plays no part. A failed save is reported, but the ASSERT returns only
// from this helper and the calling test goes on.
void write_png(const std::string &path, int w, int h, guint32 rgba = 0x336699ff) {
  Pixbuf pb = Pixbuf::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h));
  gdk_pixbuf_fill(pb.get(), rgba);
  ASSERT_TRUE(gdk_pixbuf_save(pb.get(), path.c_str(), "png", nullptr, nullptr));
}

// Lets an outside program read the keys back, so that a mistake shared by the factory's writer and
// reader would still show. It relies on the layout of identify's report: four spaces, the key, a
// colon and a space. From "    Thumb::MTime: 1234567890" it returns "1234567890". A key that is
// absent gives "<missing>", which then shows up in the failed comparison.
std::string identify_key(const std::string &png, const std::string &key) {
  const std::string out = run_command({"identify", "-verbose", png}).out;
  const std::string label = "    " + key + ": ";
  const size_t at = out.find(label);
  if (at == std::string::npos) return "<missing>";
  const size_t begin = at + label.size();
  return out.substr(begin, out.find('\n', begin) - begin);
}

// Sets both the access and the modification time, in whole seconds. Call it before info_for when
// the info should carry the new time.
void set_mtime(const std::string &path, time_t when) {
  struct utimbuf times {
    when, when
  };
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

// The mask drops the file type and keeps the permission bits: 0100600 becomes 0600. A missing file
// gives 0, so a comparison with the expected mode fails instead of reading an unset struct.
mode_t mode_of(const std::string &path) {
  struct stat sb {};
  return stat(path.c_str(), &sb) == 0 ? sb.st_mode & 07777 : 0;
}

// A folder that does not exist gives an empty list, just as an empty one does, so a check for "no
// entries" also holds before the folder has been created.
std::vector<std::string> names_in(const std::string &folder) {
  std::vector<std::string> names;
  if (GDir *dir = g_dir_open(folder.c_str(), 0, nullptr)) {
    while (const gchar *name = g_dir_read_name(dir)) names.emplace_back(name);
    g_dir_close(dir);
  }
  return names;
}

// The entries of a folder that belong to one file: its thumbnail and any temporary file beside it.
std::vector<std::string> names_for(const std::string &folder, const std::string &file) {
  std::vector<std::string> names;
  // rfind limited to position 0 can match only at the start of the name, which makes it a prefix
  // test. Leftovers that add their own ending to the hash are therefore caught as well.
  for (auto &name : names_in(folder))
    if (name.rfind(md5(uri_of(file)), 0) == 0) names.push_back(name);
  return names;
}

// The first line and the execute bits are what allow the script to be started by its bare name
// through PATH.
void write_script(const std::string &path, const std::string &body) {
  write_file(path, "#!/bin/sh\n" + body);
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// A temporary PATH in front of the real one, for stand-in thumbnailers.
class StandIns {
 public:
  StandIns() : old_(g_getenv("PATH") ? g_getenv("PATH") : "/usr/bin:/bin") {
    g_setenv("PATH", (bin_.path() + ":" + old_).c_str(), TRUE);
  }
  // The body of the destructor runs before the members are destroyed, so PATH stops naming the
  // folder before bin_ goes away.
  ~StandIns() { g_setenv("PATH", old_.c_str(), TRUE); }
  // Returns the full path, which the registry test needs: it expects the factory to report the
  // program by its location and not by its bare name.
  std::string add(const std::string &name, const std::string &body) {
    write_script(bin_ / name, body);
    return bin_ / name;
  }

 private:
  TempDir bin_;
  std::string old_;
};

// Adds the group header, so callers pass only the keys. Nothing here removes the file again; tests
// therefore use MIME types of their own, such as application/x-hung, and the two that share
// application/x-bad write the same text.
void write_description(const std::string &name, const std::string &body) {
  const std::string folder = home() + "/.local/share/thumbnailers";
  g_mkdir_with_parents(folder.c_str(), 0755);
  write_file(folder + "/" + name, "[Desktop Entry]\n" + body);
}

}  // namespace

// The cases reach up to one and a half times each class's side: 128 gives 192, 256 gives 384 and
// 512 gives 768. A box of 200 x 100 is already "large" although its height would fit "normal".
// Boxes beyond the classes get a folder named after their own width and height.
TEST(ThumbFactory, SizeFoldersFollowTheClasses) {
  const struct {
    int w, h;
    const char *folder;
  } cases[] = {{128, 128, "normal"}, {192, 192, "normal"}, {200, 100, "large"},   {384, 384, "large"},
               {512, 512, "larger"}, {768, 700, "larger"}, {800, 600, "800x600"}, {1920, 1080, "1920x1080"}};
  for (const auto &c : cases) EXPECT_STREQ(GCharPtr(_morvek_vfs_thumb_size_folder(c.w, c.h)).get(), c.folder);

  const struct {
    MorvekVfsThumbSize size;
    int side;
  } sizes[] = {
      {MORVEK_VFS_THUMB_SIZE_NORMAL, 128}, {MORVEK_VFS_THUMB_SIZE_LARGE, 256}, {MORVEK_VFS_THUMB_SIZE_LARGER, 512}};
  TempDir dir;
  write_png(dir / "a.png", 2, 2);
  InfoPtr info = info_for(dir / "a.png", "image/png");
  for (const auto &s : sizes) {
    Factory factory = Factory::adopt(morvek_vfs_thumb_factory_new(s.size));
    gint read = -1;
    g_object_get(factory.get(), "size", &read, nullptr);
    EXPECT_EQ(read, s.size);
    // Nothing has been stored for this file: the path tells where a thumbnail would go, not that
    // there is one.
    GCharPtr path(morvek_vfs_thumb_factory_get_thumbnail_path(factory.get(), info.get()));
    GCharPtr folder(_morvek_vfs_thumb_size_folder(s.side, s.side));
    EXPECT_EQ(std::string(path.get()), cache(std::string(folder.get()) + "/" + md5(uri_of(dir / "a.png")) + ".png"));
  }
}

// The files hold a single letter, so the .jpeg ending cannot come from their content. The mixed
// spellings check that upper and lower case make no difference and that .jpg and .jpeg both end as
// .jpeg.
TEST(ThumbFactory, JpegNamesGetJpegThumbnails) {
  TempDir dir;
  for (const char *name : {"photo.JPG", "b.jpeg", "c.Jpeg"}) {
    write_file(dir / name, "x");
    InfoPtr info = info_for(dir / name, "image/jpeg");
    GCharPtr path(morvek_vfs_get_thumb_path(128, 128, FALSE, FALSE, info.get(), nullptr));
    EXPECT_TRUE(g_str_has_suffix(path.get(), (md5(uri_of(dir / name)) + ".jpeg").c_str())) << path.get();
  }
  write_file(dir / "notes.txt", "x");
  InfoPtr info = info_for(dir / "notes.txt", "text/plain");
  // TRUE as the third argument asks for the failure marker. Its folder is not divided by size, so
  // the 128 x 128 leaves no trace in the path.
  GCharPtr path(morvek_vfs_get_thumb_path(128, 128, TRUE, FALSE, info.get(), nullptr));
  EXPECT_EQ(std::string(path.get()), cache("fail/morvek-vfs/" + md5(uri_of(dir / "notes.txt")) + ".png"));
}

TEST(ThumbFactory, StoredPngCarriesTheKeysAndIsPrivate) {
  TempDir dir;
  const std::string file = dir / "pic.png";
  write_png(file, 40, 30);
  // Fixed before the info is made, so that the text expected for Thumb::MTime is known in advance.
  set_mtime(file, 1234567890);
  InfoPtr info = info_for(file, "image/png");
  Factory factory = Factory::adopt(morvek_vfs_thumb_factory_new(MORVEK_VFS_THUMB_SIZE_NORMAL));
  Pixbuf pb = Pixbuf::adopt(gdk_pixbuf_new_from_file(file.c_str(), nullptr));
  GError *error = nullptr;
  ASSERT_TRUE(morvek_vfs_thumb_factory_store_thumbnail(factory.get(), pb.get(), info.get(), &error));

  const std::string thumb = cache("normal/" + md5(uri_of(file)) + ".png");
  EXPECT_EQ(identify_key(thumb, "Thumb::URI"), uri_of(file));
  EXPECT_EQ(identify_key(thumb, "Thumb::Size"), std::to_string(info->size));
  EXPECT_EQ(identify_key(thumb, "Thumb::MTime"), "1234567890");
  EXPECT_EQ(identify_key(thumb, "Thumb::Mimetype"), "image/png");
  EXPECT_EQ(identify_key(thumb, "Software"), "Morvek-VFS Thumbnail Factory");
  // Thumbnails show what is in a user's files, so the entry and its folder are open to the owner
  // alone.
  EXPECT_EQ(mode_of(thumb), 0600u);
  EXPECT_EQ(mode_of(cache("normal")), 0700u);
  // Exactly one name for this file means that no temporary file was left beside the finished
  // thumbnail.
  EXPECT_EQ(names_for(cache("normal"), file), std::vector<std::string>{md5(uri_of(file)) + ".png"});

  GdkPixbuf *loaded = nullptr;
  GCharPtr found(morvek_vfs_thumb_factory_lookup_thumbnail_pixbuf(factory.get(), info.get(), &loaded));
  // A null result is turned into an empty string first, because std::string cannot be built from
  // null; the comparison then fails with a readable message.
  EXPECT_EQ(std::string(found ? found.get() : ""), thumb);
  ASSERT_NE(loaded, nullptr);
  // The lookup fits the thumbnail into the factory's box, enlarging a small one.
  EXPECT_EQ(gdk_pixbuf_get_width(loaded), 128);
  // The smaller factor decides: 128 / 40 is 3.2 and 128 / 30 is about 4.27, so the height becomes
  // 30 x 3.2 = 96.
  EXPECT_EQ(gdk_pixbuf_get_height(loaded), 96);
  g_object_unref(loaded);

  // Edited since: stale. Another file under the same name: not ours.
  info->mtime += 1;
  // Only the info changes here, not the file on disk, which shows that the stored time is compared
  // with the info's.
  EXPECT_EQ(morvek_vfs_thumb_factory_lookup_thumbnail(factory.get(), info.get()), nullptr);
  // Back to the stored time, so that in the next check the URI is the only thing that differs.
  info->mtime -= 1;
  Pixbuf foreign = Pixbuf::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4));
  gdk_pixbuf_fill(foreign.get(), 0);
  ASSERT_TRUE(gdk_pixbuf_save(foreign.get(), thumb.c_str(), "png", nullptr, "tEXt::Thumb::URI", "file:///other.png",
                              "tEXt::Thumb::MTime", "1234567890", nullptr));
  EXPECT_EQ(morvek_vfs_thumb_factory_lookup_thumbnail(factory.get(), info.get()), nullptr);
  // Some outside thumbnailers write no keys at all; such a file stays valid.
  ASSERT_TRUE(gdk_pixbuf_save(foreign.get(), thumb.c_str(), "png", nullptr, nullptr));
  // With no Thumb::MTime in the entry there is nothing to compare, so even a time this far off
  // must not make it stale.
  info->mtime = 1;
  EXPECT_NE(GCharPtr(morvek_vfs_thumb_factory_lookup_thumbnail(factory.get(), info.get())), nullptr);
}

// GLib reads the same cache format from its own root; pointing that root at ours lets an
// independent reader judge our thumbnails.
TEST(ThumbFactory, GioFindsOurThumbnailsValid) {
  // Both folders are made by hand because symlink creates only the link itself. It also fails if
  // the link exists, so this setup needs a home in which it has not run yet.
  ASSERT_EQ(g_mkdir_with_parents((home() + "/.cache").c_str(), 0700), 0);
  ASSERT_EQ(g_mkdir_with_parents((home() + "/.thumbnails").c_str(), 0700), 0);
  ASSERT_EQ(symlink((home() + "/.thumbnails").c_str(), (home() + "/.cache/thumbnails").c_str()), 0);
  TempDir dir;
  const struct {
    const char *name;
    MorvekVfsThumbSize size;
    const char *folder;
  } cases[] = {{"small.png", MORVEK_VFS_THUMB_SIZE_NORMAL, "normal"},
               {"big.png", MORVEK_VFS_THUMB_SIZE_LARGE, "large"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir / c.name;
    write_png(file, 600, 400);
    set_mtime(file, 1500000000);
    InfoPtr info = info_for(file, "image/png");
    Factory factory = Factory::adopt(morvek_vfs_thumb_factory_new_internal_only(c.size));
    // The shift counts on the enum values being 0 and 1: 128 << 0 is 128 and 128 << 1 is 256, the
    // sides of the two classes tested.
    Pixbuf pb = Pixbuf::adopt(gdk_pixbuf_new_from_file_at_size(file.c_str(), 128 << c.size, 128 << c.size, nullptr));
    ASSERT_TRUE(morvek_vfs_thumb_factory_store_thumbnail(factory.get(), pb.get(), info.get(), nullptr));
    CommandResult r = run_command({"gio", "info", "-a", "thumbnail::path,thumbnail::is-valid", file});
    EXPECT_NE(
        r.out.find("thumbnail::path: " + home() + "/.cache/thumbnails/" + c.folder + "/" + md5(uri_of(file)) + ".png"),
        std::string::npos)
        << r.out << r.err;
    EXPECT_NE(r.out.find("thumbnail::is-valid: TRUE"), std::string::npos) << r.out << r.err;
    // One second past the time written into the thumbnail. The outside reader must now call the
    // same entry invalid, so the earlier TRUE came from the key and not merely from the entry
    // being there.
    set_mtime(file, 1500000001);
    r = run_command({"gio", "info", "-a", "thumbnail::is-valid", file});
    EXPECT_NE(r.out.find("thumbnail::is-valid: FALSE"), std::string::npos) << r.out << r.err;
  }
}

TEST(ThumbFactory, RegistryPrecedence) {
  StandIns bin;
  const std::string evince = bin.add("evince-thumbnailer", "exit 0\n");
  bin.add("gnome-thumbnail-font", "exit 0\n");
  const std::string mine = bin.add("my-thumbnailer", "exit 0\n");
  // The MIME list holds two good types, one word without a slash and an empty entry. The bad ones
  // must be skipped without spoiling the good ones.
  write_description("a.desktop",
                    "Type=X-Thumbnailer\nX-Thumbnailer-Exec=my-thumbnailer -s %s %i %o\n"
                    "MimeType=application/x-dvi;text/x-mine;broken;;\n");
  // TryExec names a program that is not in PATH, so the whole description is passed over even
  // though /bin/true in its command exists.
  write_description("b.desktop",
                    "Type=X-Thumbnailer\nTryExec=no-such-program\nX-Thumbnailer-Exec=/bin/true %o\n"
                    "MimeType=text/x-missing;\n");
  // Complete apart from its Type, which alone must keep it out of the registry.
  write_description("c.desktop", "Type=Application\nX-Thumbnailer-Exec=/bin/true %o\nMimeType=text/x-app;\n");
  g_setenv("THUMB_TEST_DIR", "/opt/thumbs", TRUE);
  // The variable-expanding key wins over the plain one beside it. ${THUMB_TEST_DIR} becomes
  // /opt/thumbs, the unset variable becomes nothing, and the escaped dollar stays as a plain one,
  // which leaves "/opt/thumbs/run $x %o".
  write_description("d.desktop",
                    "Type=X-Thumbnailer\nX-Thumbnailer-Quembrit-Env-Exec=${THUMB_TEST_DIR}/run $UNSET_VAR_X\\$x %o\n"
                    "X-Thumbnailer-Exec=/bin/false\nMimeType=text/x-env;\n");
  // This one must have no effect: application/x-font-ttf is still expected to give the built-in
  // command below, not /bin/false.
  write_description("morvek-vfs-font-thumbnailer-1.desktop",
                    "Type=X-Thumbnailer\nX-Thumbnailer-Exec=/bin/false\nMimeType=application/x-font-ttf;\n");

  Factory factory = Factory::adopt(morvek_vfs_thumb_factory_new(MORVEK_VFS_THUMB_SIZE_NORMAL));
  auto command = [&](const char *type) {
    const gchar *c = _morvek_vfs_thumb_factory_get_command(factory.get(), type);
    // Null means that no command is known; the marker text lets both outcomes be compared as plain
    // strings.
    return std::string(c ? c : "<none>");
  };
  // The program is stored with the full path at which it was found, while the placeholders stay
  // unexpanded until a file is thumbnailed.
  EXPECT_EQ(command("application/pdf"), evince + " -s %s %u %o");
  // A later row wins over the outside font program; a description file wins over both.
  EXPECT_EQ(command("application/x-font-ttf"), "quembrit-vfs-font-thumbnailer-1 -i %i -o %o -s %s");
  EXPECT_EQ(command("application/x-dvi"), mine + " -s %s %i %o");
  EXPECT_EQ(command("text/x-mine"), mine + " -s %s %i %o");
  EXPECT_EQ(command("broken"), "<none>");
  EXPECT_EQ(command("text/x-missing"), "<none>");
  EXPECT_EQ(command("text/x-app"), "<none>");
  EXPECT_EQ(command("text/x-env"), "/opt/thumbs/run $x %o");
  EXPECT_EQ(command("image/png"), "quembrit-vfs-pixbuf-thumbnailer-1 %s %i %o %h");
  EXPECT_EQ(command("video/mp4"), "<none>");
}

// %s gives the width and %h the height, while paths and URIs come out in single quotes, ready for
// the shell. In "100%% %q done%" the doubled sign becomes one, the unknown %q vanishes and leaves
// two spaces, and the lone sign at the end is dropped.
TEST(ThumbFactory, TemplatesExpand) {
  const struct {
    const char *templ, *expected;
  } cases[] = {
      {"-s %s %h %i %o", "-s 96 64 '/tmp/a b.png' '/o/x'"},
      {"%u", "'file:///tmp/a%20b.png'"},
      {"100%% %q done%", "100%  done"},
  };
  for (const auto &c : cases)
    EXPECT_STREQ(GCharPtr(_morvek_vfs_thumb_factory_expand_template(c.templ, 96, 64, "/tmp/a b.png", "/o/x")).get(),
                 c.expected);
}

// Thumbnailer commands run through the shell: a path inside the template's quotes, or inside the
// script of a further "sh -c", still reaches the program as it is and runs nothing.
TEST(ThumbFactory, HostileNamesReachTheThumbnailerUnchanged) {
  TempDir dir;
  const std::string recorder = morvek::test::write_argument_recorder(dir);
  const std::string out = dir / "args";
  // The recorder is a separate process and learns through the environment where to write its
  // arguments.
  g_setenv("OUT", out.c_str(), TRUE);
  // The shell is started in this folder, so a file created by a name that got executed lands where
  // the check for PWNED looks.
  const std::string scratch = dir / "cwd";
  ASSERT_EQ(g_mkdir(scratch.c_str(), 0700), 0);
  const char *const templates[] = {"R %i %o",  "R \"%i\" '%o'",       "R '%i' \"%o\"", "sh -c \"R %i %o\"",
                                   "R \"%u\"", "sh -c 'R \"%i\" %o'", "R -s %s \"%i\""};
  for (const std::string &hostile : morvek::test::hostile_names()) {
    const std::string folder = dir / hostile;
    // The folder bears the awkward name too, so the text occurs twice in each path and also stands
    // before a slash.
    ASSERT_EQ(g_mkdir(folder.c_str(), 0700), 0);
    const std::string input = folder + "/" + hostile, output = folder + "/out " + hostile;
    GCharPtr uri(g_filename_to_uri(input.c_str(), nullptr, nullptr));
    for (std::string templ : templates) {
      std::vector<std::string> expected = {input, output};
      // These comparisons need the template as written in the table, so they come before the R is
      // replaced by the recorder's path.
      if (templ == "R \"%u\"") expected = {uri.get()};
      if (templ == "R -s %s \"%i\"") expected = {"-s", "96", input};
      const std::string shown = templ;
      // Each template has exactly one capital R, and the loop variable is a copy, so the table is
      // left intact for the next name.
      templ.replace(templ.find('R'), 1, recorder);
      GCharPtr line(_morvek_vfs_thumb_factory_expand_template(templ.c_str(), 96, 64, input.c_str(), output.c_str()));
      // Without this, the record of the previous run could pass for that of a command that never
      // started.
      unlink(out.c_str());
      const gchar *argv[] = {"/bin/sh", "-c", line.get(), nullptr};
      // The exit status is not asked for: what counts is which arguments arrived and whether
      // anything else ran.
      ASSERT_TRUE(g_spawn_sync(scratch.c_str(), const_cast<gchar **>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr));
      EXPECT_EQ(morvek::test::recorded_arguments(out), expected) << shown << " / " << hostile;
      EXPECT_FALSE(g_file_test((scratch + "/PWNED").c_str(), G_FILE_TEST_EXISTS)) << shown << " / " << hostile;
      // Removed after each case, so that one failure does not make all the following cases fail
      // with it.
      g_unlink((scratch + "/PWNED").c_str());
    }
  }
}

TEST(ThumbFactory, CommandThumbnailEntersTheCacheWithItsKeysAtNiceness5) {
  StandIns bin;
  TempDir dir;
  const std::string nice_file = dir / "nice";
  // Run without arguments, nice prints the niceness the script itself has. The "png:" prefix fixes
  // the output format whatever ending the output path has.
  bin.add("fake-thumbnailer", "nice > '" + nice_file + "'\nconvert -size 300x200 xc:red \"png:$2\"\n");
  write_description("fake.desktop",
                    "Type=X-Thumbnailer\nX-Thumbnailer-Exec=fake-thumbnailer %i %o\n"
                    "MimeType=application/x-fake;\n");
  const std::string file = dir / "doc.fake";
  write_file(file, "document");
  set_mtime(file, 1400000000);
  InfoPtr info = info_for(file, "application/x-fake");
  Factory factory = Factory::adopt(morvek_vfs_thumb_factory_new(MORVEK_VFS_THUMB_SIZE_NORMAL));
  ASSERT_TRUE(morvek_vfs_thumb_factory_can_thumbnail(factory.get(), info.get()));

  Pixbuf made = Pixbuf::adopt(morvek_vfs_thumb_factory_generate_thumbnail(factory.get(), info.get()));
  ASSERT_TRUE(made);
  EXPECT_EQ(gdk_pixbuf_get_width(made.get()), 128);
  // The command ignores the wanted size and makes 300 x 200, so the fitting is done afterwards:
  // 200 x 128 / 300 is 85.33, cut to 85.
  EXPECT_EQ(gdk_pixbuf_get_height(made.get()), 85);
  EXPECT_EQ(read_file(nice_file), "5\n");
  const std::string thumb = cache("normal/" + md5(uri_of(file)) + ".png");
  // The script writes a bare image without these keys, so they must have been added after the
  // command finished.
  EXPECT_EQ(identify_key(thumb, "Thumb::URI"), uri_of(file));
  EXPECT_EQ(identify_key(thumb, "Thumb::MTime"), "1400000000");
  EXPECT_EQ(names_for(cache("normal"), file), std::vector<std::string>{md5(uri_of(file)) + ".png"});
  EXPECT_NE(GCharPtr(morvek_vfs_thumb_factory_lookup_thumbnail(factory.get(), info.get())), nullptr);
  // Editing the original invalidates the command's thumbnail too.
  info->mtime += 10;
  EXPECT_EQ(morvek_vfs_thumb_factory_lookup_thumbnail(factory.get(), info.get()), nullptr);
}

TEST(ThumbFactory, FailureLeavesAMarkerUntilTheFileChanges) {
  StandIns bin;
  bin.add("bad-thumbnailer", "exit 3\n");
  write_description("bad.desktop",
                    "Type=X-Thumbnailer\nX-Thumbnailer-Exec=bad-thumbnailer %i %o\n"
                    "MimeType=application/x-bad;\n");
  TempDir dir;
  const std::string file = dir / "doc.bad";
  write_file(file, "x");
  InfoPtr info = info_for(file, "application/x-bad");
  Factory factory = Factory::adopt(morvek_vfs_thumb_factory_new(MORVEK_VFS_THUMB_SIZE_NORMAL));
  // Asked before generating, since the failed attempt below leaves a marker that turns the answer
  // to false.
  EXPECT_TRUE(morvek_vfs_thumb_factory_can_thumbnail(factory.get(), info.get()));
  EXPECT_FALSE(Pixbuf::adopt(morvek_vfs_thumb_factory_generate_thumbnail(factory.get(), info.get())));

  // A failure must not leave an empty or half-written entry where a lookup would search.
  EXPECT_TRUE(names_for(cache("normal"), file).empty());
  const std::string marker = cache("fail/morvek-vfs/" + md5(uri_of(file)) + ".png");
  Pixbuf pb = Pixbuf::adopt(gdk_pixbuf_new_from_file(marker.c_str(), nullptr));
  ASSERT_TRUE(pb);
  EXPECT_EQ(gdk_pixbuf_get_width(pb.get()), 1);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pb.get()));
  const guint8 *px = gdk_pixbuf_read_pixels(pb.get());
  // The bitwise OR is zero only if all four bytes are zero, so this single check covers colour and
  // alpha: a fully transparent pixel. The alpha assertion above makes reading a fourth byte valid.
  EXPECT_EQ(px[0] | px[1] | px[2] | px[3], 0);
  EXPECT_EQ(identify_key(marker, "Thumb::URI"), uri_of(file));

  EXPECT_TRUE(morvek_vfs_thumb_factory_has_failed_thumbnail(factory.get(), info.get()));
  EXPECT_FALSE(morvek_vfs_thumb_factory_can_thumbnail(factory.get(), info.get()));
  // The marker holds for one modification time only; with a newer one the file may be tried again.
  info->mtime += 1;
  EXPECT_TRUE(morvek_vfs_thumb_factory_can_thumbnail(factory.get(), info.get()));
}

TEST(ThumbFactory, HungThumbnailerIsKilled) {
  StandIns bin;
  TempDir dir;
  const std::string pid_file = dir / "pid";
  // exec replaces the shell but keeps its process number, so the number written is that of the
  // sleep itself. Killing just an outer shell would leave this process running and be noticed
  // below.
  bin.add("hung-thumbnailer", "echo $$ > '" + pid_file + "'\nexec sleep 30\n");
  write_description("hung.desktop",
                    "Type=X-Thumbnailer\nX-Thumbnailer-Exec=hung-thumbnailer %i %o\n"
                    "MimeType=application/x-hung;\n");
  const std::string file = dir / "doc.hung";
  write_file(file, "x");
  InfoPtr info = info_for(file, "application/x-hung");
  Factory factory = Factory::adopt(morvek_vfs_thumb_factory_new(MORVEK_VFS_THUMB_SIZE_NORMAL));
  // The limit belongs to the process and not to the factory, so it is put back after the call for
  // the sake of later tests.
  _morvek_vfs_thumb_factory_set_command_timeout(300);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Pixbuf::adopt(morvek_vfs_thumb_factory_generate_thumbnail(factory.get(), info.get())));
  // Ten seconds lies well above the shortened limit and well below the thirty of the sleep, so a
  // slow machine passes and waiting for the sleep to end does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  _morvek_vfs_thumb_factory_set_command_timeout(60000);
  EXPECT_TRUE(morvek_vfs_thumb_factory_has_failed_thumbnail(factory.get(), info.get()));
  const std::string pid = read_file(pid_file);
  // Has to stop the test here, because std::stoi throws on empty text.
  ASSERT_FALSE(pid.empty());
  // Gone, or at most a zombie waiting for a reaper that is not ours. A busy machine may take a
  // moment to deliver the kill to a grandchild, so look for a while before calling it alive.
  const std::string stat_file = "/proc/" + std::to_string(std::stoi(pid)) + "/stat";
  std::string stat_text = read_file(stat_file);
  // In the stat file the state letter follows the program name in parentheses, so ") Z " marks a
  // zombie. Two hundred rounds of 10 ms allow about two seconds.
  for (int i = 0; i < 200 && !(stat_text.empty() || stat_text.find(") Z ") != std::string::npos); ++i) {
    g_usleep(10000);
    stat_text = read_file(stat_file);
  }
  EXPECT_TRUE(stat_text.empty() || stat_text.find(") Z ") != std::string::npos) << stat_text;
}

TEST(ThumbFactory, FailedJpegGetsAJpegMarker) {
  TempDir dir;
  const std::string file = dir / "broken.jpg";
  write_file(file, "not a jpeg at all");
  InfoPtr info = info_for(file, "image/jpeg");
  Factory factory = Factory::adopt(morvek_vfs_thumb_factory_new_internal_only(MORVEK_VFS_THUMB_SIZE_NORMAL));
  EXPECT_FALSE(Pixbuf::adopt(morvek_vfs_thumb_factory_generate_thumbnail(factory.get(), info.get())));
  // The marker follows the same naming as the thumbnail would, so the ending is .jpeg here and not
  // .png.
  EXPECT_TRUE(g_file_test(cache("fail/morvek-vfs/" + md5(uri_of(file)) + ".jpeg").c_str(), G_FILE_TEST_IS_REGULAR));
  EXPECT_TRUE(morvek_vfs_thumb_factory_has_failed_thumbnail(factory.get(), info.get()));
  EXPECT_TRUE(names_for(cache("normal"), file).empty());
}

TEST(ThumbFactory, CanThumbnailOnlyRegularKnownFilesOutsideTheCache) {
  TempDir dir;
  ASSERT_EQ(g_mkdir_with_parents((dir / "x/.thumbnails/normal").c_str(), 0700), 0);
  write_png(dir / "x/.thumbnails/normal/t.png", 2, 2);
  write_png(dir / "ok.png", 2, 2);
  write_file(dir / "IMG.JPG", "x");
  write_file(dir / "data.bin", "x");
  Factory factory = Factory::adopt(morvek_vfs_thumb_factory_new(MORVEK_VFS_THUMB_SIZE_NORMAL));
  // Both octet-stream files differ only in their names, so the .JPG ending alone is enough. The
  // third refusal is a folder whose given type would otherwise do. The .thumbnails folder lies in
  // a temporary folder, not in the cache under home(), so it is recognised by its name and not by
  // its place.
  const struct {
    std::string file;
    const char *mime;
    bool can;
  } cases[] = {{dir / "ok.png", "image/png", true},
               {dir / "IMG.JPG", "application/octet-stream", true},
               {dir / "data.bin", "application/octet-stream", false},
               {dir / "x/.thumbnails/normal/t.png", "image/png", false},
               {dir / "x", "image/png", false}};
  for (const auto &c : cases)
    EXPECT_EQ(morvek_vfs_thumb_factory_can_thumbnail(factory.get(), info_for(c.file, c.mime).get()), c.can) << c.file;
}

TEST(ThumbFactory, RemovalClearsEverySizeFolderButKeepsTheMarker) {
  TempDir dir;
  const std::string file = dir / "gone.png";
  write_png(file, 8, 8);
  InfoPtr info = info_for(file, "image/png");
  Pixbuf pb = Pixbuf::adopt(gdk_pixbuf_new_from_file(file.c_str(), nullptr));
  // The last size has a folder named after itself, 1920x1080, so a removal that went through only
  // the three named classes would miss it.
  const std::pair<int, int> sizes[] = {{128, 128}, {256, 256}, {512, 512}, {1920, 1080}};
  std::vector<std::string> stored;
  for (auto [w, h] : sizes) {
    ASSERT_TRUE(morvek_vfs_thumb_factory_store_thumbnail_at(w, h, pb.get(), info.get(), nullptr, nullptr));
    stored.emplace_back(GCharPtr(morvek_vfs_get_thumb_path(w, h, FALSE, FALSE, info.get(), nullptr)).get());
  }
  // A null pixbuf asks for the failure marker to be stored instead of a thumbnail.
  ASSERT_TRUE(morvek_vfs_thumb_factory_store_thumbnail_at(128, 128, nullptr, info.get(), nullptr, nullptr));
  const std::string marker = GCharPtr(morvek_vfs_get_thumb_path(128, 128, TRUE, FALSE, info.get(), nullptr)).get();
  for (const auto &s : stored) ASSERT_TRUE(g_file_test(s.c_str(), G_FILE_TEST_EXISTS)) << s;

  // Deleting the file through the file operations drops its thumbnails.
  _morvek_vfs_thumb_factory_install_remover();
  GError *error = nullptr;
  // The message is evaluated only when the assertion fails, that is, when error has been set.
  ASSERT_TRUE(_morvek_vfs_io_ops_remove(info->path, MORVEK_VFS_IO_OPS_NONE, &error)) << error->message;
  for (const auto &s : stored) EXPECT_FALSE(g_file_test(s.c_str(), G_FILE_TEST_EXISTS)) << s;
  EXPECT_TRUE(g_file_test(marker.c_str(), G_FILE_TEST_EXISTS));
  // The hook is shared by the process; taking it out keeps later deletions from reaching into the
  // cache.
  _morvek_vfs_io_ops_set_thumbnail_remover(nullptr);
}

// The tighter side decides and the other follows in proportion. For 1000 x 1 the height would be
// 0.128, which must be raised to 1 because a pixbuf cannot have an empty side. The last case shows
// enlarging: a factor of 2 makes 50 x 40 into 100 x 80.
TEST(ThumbFactory, ScaleRatioFitsTheBox) {
  const struct {
    int sw, sh, w, h, ew, eh;
  } cases[] = {{300, 200, 128, 128, 128, 85},
               {200, 300, 128, 128, 85, 128},
               {1000, 1, 128, 128, 128, 1},
               {50, 40, 100, 100, 100, 80}};
  for (const auto &c : cases) {
    Pixbuf src = Pixbuf::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, c.sw, c.sh));
    Pixbuf out = Pixbuf::adopt(morvek_vfs_gdk_pixbuf_scale_ratio(src.get(), c.w, c.h));
    ASSERT_TRUE(out);
    EXPECT_EQ(gdk_pixbuf_get_width(out.get()), c.ew);
    EXPECT_EQ(gdk_pixbuf_get_height(out.get()), c.eh);
  }
}

// The cache is read in the main thread whenever a file is drawn, and other programs of the user
// write there too. An entry that is a FIFO must not block the lookup; one claiming a huge image
// must not be decoded before it is found wanting.
TEST(ThumbFactory, CacheEntriesThatAreNoThumbnailsAreNotRead) {
  TempDir dir;
  const std::string file = dir / "pic.png";
  write_png(file, 64, 48);
  InfoPtr info = info_for(file, "image/png");
  Factory factory = Factory::adopt(morvek_vfs_thumb_factory_new(MORVEK_VFS_THUMB_SIZE_NORMAL));
  const std::string thumb = GCharPtr(morvek_vfs_thumb_factory_get_thumbnail_path(factory.get(), info.get())).get();
  const std::string marker = cache("fail/morvek-vfs/" + md5(uri_of(file)) + ".png");
  // mkfifo makes no folders, so the marker's has to exist beforehand.
  g_mkdir_with_parents(cache("fail/morvek-vfs").c_str(), 0700);

  // An ordinary open for reading on a FIFO waits until someone opens it for writing, and nobody
  // does.
  ASSERT_EQ(mkfifo(thumb.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(marker.c_str(), 0600), 0);
  // Written by the lookup thread while this one polls it, hence atomic.
  std::atomic<bool> done{false};
  // Runs in a thread of its own, so that a lookup that blocks is reported as a failure and does
  // not hang the whole test program.
  std::thread lookup([&] {
    EXPECT_EQ(GCharPtr(morvek_vfs_thumb_factory_lookup_thumbnail(factory.get(), info.get())), nullptr);
    EXPECT_FALSE(morvek_vfs_thumb_factory_has_failed_thumbnail(factory.get(), info.get()));
    done = true;
  });
  const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (!done && g_get_monotonic_time() < deadline) g_usleep(10000);
  EXPECT_TRUE(done) << "the lookup waits for a writer of the FIFO";
  // Entered only if the lookup is stuck: it has to be freed, or the join below would never return.
  // The loop repeats because the thread may block on one FIFO after the other.
  while (!done) {
    for (const std::string &fifo : {thumb, marker}) {
      // With O_NONBLOCK this open fails at once when no reader is waiting. When it succeeds, the
      // reader wakes up and, after the close, sees the end of the file.
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
    g_usleep(10000);
  }
  lookup.join();
  // The FIFOs must go before the next part writes plain files at the same paths; a write into a
  // FIFO without a reader would block.
  g_unlink(thumb.c_str());
  g_unlink(marker.c_str());

  // 8000 x 8000: 192 MB once decoded, from a file of a few hundred kilobytes.
  const std::string huge = tiny_png_of_size(8000, 8000);
  write_file(thumb, huge);
  write_file(marker, huge);
  struct rusage before {};
  // Taken after the test image has been built and written, so that its own memory does not count
  // towards the difference.
  getrusage(RUSAGE_SELF, &before);
  EXPECT_EQ(GCharPtr(morvek_vfs_thumb_factory_lookup_thumbnail(factory.get(), info.get())), nullptr);
  EXPECT_FALSE(morvek_vfs_thumb_factory_has_failed_thumbnail(factory.get(), info.get()));
  struct rusage after {};
  getrusage(RUSAGE_SELF, &after);
  // ru_maxrss is the highest use so far, in kilobytes on Linux, and never falls. The limit of 64
  // MB leaves room for ordinary work but not for the 192 MB of a full decode.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kB more at the peak";
}

// The cache is read in the main thread and written by every program of the user: an entry is
// taken only as a thumbnail of the cache's own format and sizes, whatever else a decoder could
// make of it. An SVG may claim a thumbnail's size and still cost seconds to render; a PNG of a
// few kilobytes may claim 4096 x 4096. A refused entry counts as none.
TEST(ThumbFactory, CacheEntryIsTakenOnlyAsAThumbnailOfTheCachesFormatAndSize) {
  TempDir dir;
  const std::string file = dir / "pic.png", photo = dir / "photo.jpg";
  write_png(file, 64, 48);
  write_file(photo, convert_jpeg(64, 48, {}));
  Factory factory = Factory::adopt(morvek_vfs_thumb_factory_new(MORVEK_VFS_THUMB_SIZE_NORMAL));
  // Writes an entry as another program might, with the right URI and time, so that only its size
  // or format can be a reason to refuse it.
  auto keyed_png = [](const std::string &path, int w, int h, const MorvekVfsInfo *info, const std::string &uri) {
    Pixbuf pb = Pixbuf::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h));
    gdk_pixbuf_fill(pb.get(), 0x336699ff);
    const std::string mtime = std::to_string(static_cast<unsigned long>(info->mtime));
    ASSERT_TRUE(gdk_pixbuf_save(pb.get(), path.c_str(), "png", nullptr, "tEXt::Thumb::URI", uri.c_str(),
                                "tEXt::Thumb::MTime", mtime.c_str(), nullptr));
  };
  // A complete image of a size the cache would accept, so the refusal must come from the format.
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='128' height='128'><rect width='128' height='128'/></svg>";
  // The tiny PNGs know neither the file's URI nor its time and count as entries without keys,
  // which stay valid; their size alone decides, with 512 still taken and 513 not. The width is
  // that of the looked-up image, so 64 and 512 both end as 128.
  const struct {
    const char *what;
    const std::string &source;
    std::function<void(const std::string &, const MorvekVfsInfo *, const std::string &)> write;
    bool taken;
    int width;
  } cases[] = {
      {"a thumbnail with its keys", file,
       [&](auto &path, auto *info, auto &uri) { keyed_png(path, 128, 96, info, uri); }, true, 128},
      {"a smaller thumbnail, fitted to the factory's size", file,
       [&](auto &path, auto *info, auto &uri) { keyed_png(path, 64, 48, info, uri); }, true, 128},
      {"a PNG of the largest class", file,
       [](auto &path, auto *, auto &) { write_file(path, tiny_png_of_size(512, 512)); }, true, 128},
      {"a PNG one pixel past it", file, [](auto &path, auto *, auto &) { write_file(path, tiny_png_of_size(513, 8)); },
       false, 0},
      {"a PNG of 4096 x 4096", file, [](auto &path, auto *, auto &) { write_file(path, tiny_png_of_size(4096, 4096)); },
       false, 0},
      {"an SVG claiming 128 x 128", file, [&](auto &path, auto *, auto &) { write_file(path, svg); }, false, 0},
      {"a GIF of 128 x 128", file,
       [](auto &path, auto *, auto &) {
         // The "gif:" prefix makes convert write a GIF although the path ends in .png, so the name
         // and the content disagree.
         ASSERT_EQ(run_command({"convert", "-size", "128x128", "xc:red", "gif:" + path}).status, 0);
       },
       false, 0},
      {"a photograph's JPEG thumbnail", photo,
       [](auto &path, auto *, auto &) { write_file(path, convert_jpeg(128, 96, {})); }, true, 128},
      {"a PNG where a photograph's JPEG thumbnail goes", photo,
       [&](auto &path, auto *info, auto &uri) { keyed_png(path, 128, 96, info, uri); }, false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    InfoPtr info = info_for(c.source, c.source == photo ? "image/jpeg" : "image/png");
    const std::string thumb = GCharPtr(morvek_vfs_thumb_factory_get_thumbnail_path(factory.get(), info.get())).get();
    // The lookup creates nothing for the test to build on, and the writers only open files, so the
    // folder is made sure of first.
    g_mkdir_with_parents(GCharPtr(g_path_get_dirname(thumb.c_str())).get(), 0700);
    c.write(thumb, info.get(), uri_of(c.source));
    GdkPixbuf *found = nullptr;
    GCharPtr path(morvek_vfs_thumb_factory_lookup_thumbnail_pixbuf(factory.get(), info.get(), &found));
    // Stays null when the entry is refused; adopting it otherwise takes over the reference handed
    // out by the lookup. Path and image must agree: both or neither.
    Pixbuf pixbuf = Pixbuf::adopt(found);
    EXPECT_EQ(path != nullptr, c.taken);
    EXPECT_EQ(pixbuf != nullptr, c.taken);
    if (pixbuf && c.taken) EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), c.width);
    // Cases with the same source share one cache path, so an entry left behind could answer for
    // the next case.
    g_unlink(thumb.c_str());
  }
}

// A thumbnailer command's image is decoded in the program itself: one that merely copies its input
// must not bring a few hundred kilobytes claiming a huge image into it.
TEST(ThumbFactory, HugeImageFromACommandIsNotDecoded) {
  StandIns bin;
  // The simplest command that succeeds and still yields something unusable: its exit status is 0,
  // so the image itself must be checked.
  bin.add("copy-thumbnailer", "cp \"$1\" \"$2\"\n");
  write_description("copy.desktop",
                    "Type=X-Thumbnailer\nX-Thumbnailer-Exec=copy-thumbnailer %i %o\nMimeType=application/x-copy;\n");
  TempDir dir;
  const std::string file = dir / "doc.copy";
  write_file(file, tiny_png_of_size(8000, 8000));
  InfoPtr info = info_for(file, "application/x-copy");
  Factory factory = Factory::adopt(morvek_vfs_thumb_factory_new(MORVEK_VFS_THUMB_SIZE_NORMAL));
  struct rusage before {};
  getrusage(RUSAGE_SELF, &before);
  EXPECT_FALSE(Pixbuf::adopt(morvek_vfs_thumb_factory_generate_thumbnail(factory.get(), info.get())));
  struct rusage after {};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kB more at the peak";
  // A refused image counts as a failed attempt, so the file gets its marker and is not tried again
  // until it changes.
  EXPECT_TRUE(morvek_vfs_thumb_factory_has_failed_thumbnail(factory.get(), info.get()));
  EXPECT_TRUE(names_for(cache("normal"), file).empty());
}

// A file may carry any time, one before 1970 too (an old archive unpacked, or a touch -d): its
// thumbnail and its failure marker must read back as valid like any other, or the file would be
// thumbnailed again and again.
TEST(ThumbFactory, ThumbnailsOfFilesFromBefore1970AreValid) {
  StandIns bin;
  bin.add("bad-thumbnailer", "exit 3\n");
  write_description("bad.desktop",
                    "Type=X-Thumbnailer\nX-Thumbnailer-Exec=bad-thumbnailer %i %o\nMimeType=application/x-bad;\n");
  TempDir dir;
  Factory factory = Factory::adopt(morvek_vfs_thumb_factory_new(MORVEK_VFS_THUMB_SIZE_NORMAL));
  // The first value is 3653 days of 86400 seconds before the epoch, the start of 1960. Then come
  // the second just before the epoch, the epoch itself and an ordinary later time for comparison.
  for (const time_t when : {time_t(-315619200), time_t(-1), time_t(0), time_t(1400000000)}) {
    SCOPED_TRACE(when);
    // The time is part of the name, so each round has its own URI and cache entry and cannot pass
    // on an earlier round's result.
    const std::string pic = dir / ("pic" + std::to_string(when) + ".png");
    write_png(pic, 64, 48);
    set_mtime(pic, when);
    InfoPtr info = info_for(pic, "image/png");
    Pixbuf pb = Pixbuf::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 48));
    gdk_pixbuf_fill(pb.get(), 0x336699ff);
    ASSERT_TRUE(morvek_vfs_thumb_factory_store_thumbnail(factory.get(), pb.get(), info.get(), nullptr));
    EXPECT_NE(GCharPtr(morvek_vfs_thumb_factory_lookup_thumbnail(factory.get(), info.get())), nullptr);
    // For -1 this step gives 0, and for 0 it gives 1: neither may be mistaken for "no time known",
    // so the entry must turn stale in each round.
    info->mtime += 1;
    EXPECT_EQ(GCharPtr(morvek_vfs_thumb_factory_lookup_thumbnail(factory.get(), info.get())), nullptr);

    const std::string doc = dir / ("doc" + std::to_string(when) + ".bad");
    write_file(doc, "x");
    set_mtime(doc, when);
    InfoPtr doc_info = info_for(doc, "application/x-bad");
    EXPECT_FALSE(Pixbuf::adopt(morvek_vfs_thumb_factory_generate_thumbnail(factory.get(), doc_info.get())));
    // The marker needs the same exact match of times as a thumbnail; if a negative time were read
    // back differently, the failing command would be run again on each visit.
    EXPECT_TRUE(morvek_vfs_thumb_factory_has_failed_thumbnail(factory.get(), doc_info.get()));
    EXPECT_FALSE(morvek_vfs_thumb_factory_can_thumbnail(factory.get(), doc_info.get()));
  }
}

// The tables name types by older aliases (application/x-font-ttf); a file gets the name the MIME
// database gives its type (font/ttf here), and that name must find the command too.
TEST(ThumbFactory, FilesFindTheirThumbnailerUnderTheDatabasesName) {
  Factory factory = Factory::adopt(morvek_vfs_thumb_factory_new(MORVEK_VFS_THUMB_SIZE_NORMAL));
  MorvekVfsMimeDatabase *database = morvek_vfs_mime_database_get_default();
  const struct {
    const char *name, *command;
  } cases[] = {
      {"font.ttf", "quembrit-vfs-font-thumbnailer-1 -i %i -o %o -s %s"},
      {"font.pfb", "quembrit-vfs-font-thumbnailer-1 -i %i -o %o -s %s"},
      {"picture.png", "quembrit-vfs-pixbuf-thumbnailer-1 %s %i %o %h"},
  };
  for (const auto &c : cases) {
    // The type is looked up from the name alone, so none of these files has to exist.
    MorvekVfsMimeInfo *info = morvek_vfs_mime_database_get_info_for_name(database, c.name);
    const gchar *type = morvek_vfs_mime_info_get_name(info);
    const gchar *command = _morvek_vfs_thumb_factory_get_command(factory.get(), type);
    EXPECT_STREQ(command, c.command) << c.name << " is " << type;
    // The type's name belongs to the info, so the info is released only after the last use of the
    // name, in the message above.
    morvek_vfs_mime_info_unref(info);
  }
  // The table's own names still answer.
  EXPECT_STREQ(_morvek_vfs_thumb_factory_get_command(factory.get(), "application/x-font-ttf"),
               "quembrit-vfs-font-thumbnailer-1 -i %i -o %o -s %s");
  g_object_unref(database);
}
