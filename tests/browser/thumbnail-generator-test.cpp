/*
 * Runs the thumbnail generator on real files with its real worker thread, and in the later tests
 * with small shell scripts installed as thumbnailers. A request enters a queue, the worker takes
 * it and stores the result, and the file receives its pixbuf, image data and "changed" signal only
 * once the main loop runs. The tests therefore wait in two ways: without the main loop to watch
 * the worker alone, and with it to see the delivery. Where the order of the queue or of references
 * matters, the worker is held first, so that nothing is taken while the test sets the scene.
 */
#include "browser/thumbnail-generator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "browser/file-monitor.h"
#include "util/ref-ptr.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "vfs/vfs.h"

using morvek::GCharPtr;
using morvek::RefPtr;
using namespace morvek::test;

namespace {

using FilePtr = RefPtr<MorvekFile>;
using GeneratorPtr = RefPtr<MorvekThumbnailGenerator>;
using FactoryPtr = RefPtr<MorvekVfsThumbFactory>;

class ThumbnailGeneratorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { morvek_vfs_init(); }

  static FilePtr file(const std::string &name) {
    MorvekVfsPath *path = morvek_vfs_path_new(name.c_str(), nullptr);
    EXPECT_NE(path, nullptr) << name;
    FilePtr f = FilePtr::adopt(morvek_file_get_for_path(path, nullptr));
    morvek_vfs_path_unref(path);
    EXPECT_TRUE(f) << name;
    return f;
  }
  static void write_jpeg(const std::string &path, int w, int h) {
    GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "jpeg", nullptr, nullptr));
    g_object_unref(pixbuf);
  }
  // Polls every 5 ms for up to 5 s and only sleeps in between, so no main loop callback runs in
  // the meantime and a delivery stays pending. The last call of done decides, so a condition met
  // right at the deadline still counts.
  static bool wait_without_main_loop(const std::function<bool()> &done) {
    const gint64 end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < end) g_usleep(5000);
    return done();
  }
  // The pointer is borrowed from the file. It is NULL until image data is attached, and several
  // tests use that change as the sign that a delivery has arrived.
  static const MorvekFileImageMetaData *image_meta(MorvekFile *f) {
    return static_cast<const MorvekFileImageMetaData *>(g_object_get_data(G_OBJECT(f), "morvek-vfs-image-meta-data"));
  }
  // Takes fresh information from the path on each call instead of using what the file object
  // holds, so it can be polled while the delivery to the object is still pending.
  static bool stored(MorvekVfsThumbFactory *factory, MorvekFile *f) {
    MorvekVfsInfo *info = morvek_vfs_info_new_for_path(morvek_file_get_path(f), nullptr);
    GCharPtr path(morvek_vfs_thumb_factory_lookup_thumbnail(factory, info));
    morvek_vfs_info_unref(info);
    return path != nullptr;
  }
  // Frees only the list and takes no references: the pointers are for comparing identity. The
  // newest request comes first, as the queue test shows.
  static std::vector<MorvekFile *> queue_of(MorvekThumbnailGenerator *generator) {
    GList *list = _morvek_thumbnail_generator_list_queue(generator);
    std::vector<MorvekFile *> files;
    for (GList *lp = list; lp != nullptr; lp = lp->next) files.push_back(static_cast<MorvekFile *>(lp->data));
    g_list_free(list);
    return files;
  }

  // This factory runs no external thumbnailers; the tests with scripts build their own one with
  // flags 0.
  FactoryPtr factory =
      FactoryPtr::adopt(morvek_vfs_thumb_factory_new_at_size(160, 120, MORVEK_VFS_THUMB_FACTORY_NO_COMMANDS));
  // The qdata key under which a finished pixbuf is handed to the file; the tests look it up again
  // with the same quark.
  GQuark key = g_quark_from_static_string("test-thumbnail");
  TempDir dir;
};

void count_call(gpointer, gpointer data) { ++*static_cast<int *>(data); }

TEST_F(ThumbnailGeneratorTest, MakesTheThumbnailOnTheWorkerAndHandsItOverInTheMainLoop) {
  write_jpeg(dir / "photo.jpg", 300, 200);
  FilePtr photo = file(dir / "photo.jpg");
  // Any start value other than 0 would do: it makes the reset to 0 at the end visible.
  morvek_file_set_thumb_state(photo.get(), 3);
  int changed = 0;
  g_signal_connect(photo.get(), "changed", G_CALLBACK(count_call), &changed);
  GeneratorPtr generator = GeneratorPtr::adopt(morvek_thumbnail_generator_new(factory.get()));

  morvek_thumbnail_generator_request_thumbnail(generator.get(), photo.get(), nullptr, key, -1);
  // The worker stores the thumbnail by itself; the file learns of it only in the main loop.
  ASSERT_TRUE(wait_without_main_loop([&] { return stored(factory.get(), photo.get()); }));
  // Leaves a delivery made wrongly from the worker thread time to show before the counter and the
  // qdata are checked.
  g_usleep(100 * 1000);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(g_object_get_qdata(G_OBJECT(photo.get()), key), nullptr);

  ASSERT_TRUE(morvek::test::wait_until([&] { return changed > 0; }));
  EXPECT_EQ(changed, 1);
  auto *thumbnail = static_cast<GdkPixbuf *>(g_object_get_qdata(G_OBJECT(photo.get()), key));
  ASSERT_NE(thumbnail, nullptr);
  // 300x200 has to fit into 160x120. The width is the tighter limit: 160 / 300 is about 0.53,
  // which gives a height of about 107, so the width is exact and the height only bounded.
  EXPECT_EQ(gdk_pixbuf_get_width(thumbnail), 160);
  EXPECT_LE(gdk_pixbuf_get_height(thumbnail), 120);
  const MorvekFileImageMetaData *meta = image_meta(photo.get());
  ASSERT_NE(meta, nullptr);
  EXPECT_TRUE(meta->known);
  EXPECT_EQ(meta->width, 300);
  EXPECT_EQ(meta->height, 200);
  // The listing's provisional information was completed on the way, and the change reset the
  // icon factory's state.
  EXPECT_EQ(morvek_file_get_vfs_flags(photo.get()) & MORVEK_VFS_FILE_FLAGS_FAST, 0u);
  EXPECT_EQ(morvek_file_get_thumb_state(photo.get()), 0u);
  // The text names the size of the original picture, not that of the 160 pixel wide thumbnail.
  GCharPtr text(morvek_file_get_metainfo_string(photo.get()));
  EXPECT_EQ(std::string(text.get()).rfind("300x200 ", 0), 0u) << text.get();
}

TEST_F(ThumbnailGeneratorTest, OneRoundIsAnnouncedAsOneBatch) {
  std::vector<FilePtr> photos;
  for (int i = 0; i < 3; ++i) {
    write_jpeg(dir / ("p" + std::to_string(i) + ".jpg"), 40, 30);
    photos.push_back(file(dir / ("p" + std::to_string(i) + ".jpg")));
  }
  MorvekFileMonitor *monitor = morvek_file_monitor_get_default();
  std::vector<guint> batches;
  // The plus sign turns the lambda into a plain function pointer, which the cast in G_CALLBACK
  // needs.
  g_signal_connect(monitor, "files-changed", G_CALLBACK(+[](MorvekFileMonitor *, GSList *files, gpointer data) {
                     static_cast<std::vector<guint> *>(data)->push_back(g_slist_length(files));
                   }),
                   &batches);
  // No factory is passed, as the test asks for metadata only.
  GeneratorPtr generator = GeneratorPtr::adopt(morvek_thumbnail_generator_new(nullptr));
  for (auto &p : photos) morvek_thumbnail_generator_request_meta(generator.get(), p.get(), -1);
  // The worker finishes every request before the main loop runs.
  ASSERT_TRUE(wait_without_main_loop([&] { return queue_of(generator.get()).empty(); }));
  ASSERT_TRUE(morvek::test::wait_until([&] { return image_meta(photos[2].get()) != nullptr; }));
  // One emission with three files gives {3}; announcing each file by itself would give {1, 1, 1}.
  EXPECT_EQ(batches, std::vector<guint>{3});
  for (auto &p : photos) EXPECT_EQ(image_meta(p.get())->width, 40);
  // The handler writes into a local vector, so it must be gone before the vector is. Its id was
  // not kept, so it is found by its data pointer.
  g_signal_handlers_disconnect_matched(monitor, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &batches);
  g_object_unref(monitor);
}

TEST_F(ThumbnailGeneratorTest, QueueKeepsTheNewestRequestPerFileWithinTheLimit) {
  std::vector<FilePtr> files;
  for (int i = 0; i < 11; ++i) {
    write_file(dir / ("f" + std::to_string(i)), "x");
    files.push_back(file(dir / ("f" + std::to_string(i))));
    morvek_file_set_thumb_state(files.back().get(), 3);
  }
  GeneratorPtr generator = GeneratorPtr::adopt(morvek_thumbnail_generator_new(factory.get()));
  // With the worker held, requests pile up and the queue can be compared entry by entry.
  _morvek_thumbnail_generator_hold_worker(generator.get(), TRUE);

  morvek_thumbnail_generator_request_thumbnail(generator.get(), files[0].get(), nullptr, key, -1);
  morvek_thumbnail_generator_request_thumbnail(generator.get(), files[1].get(), nullptr, key, -1);
  // The queue is file 1, file 0 at this point. Asking for file 0 again moves it to the front
  // instead of adding a second entry, also when the new request is for metadata only.
  morvek_thumbnail_generator_request_meta(generator.get(), files[0].get(), -1);
  EXPECT_EQ(queue_of(generator.get()), (std::vector<MorvekFile *>{files[0].get(), files[1].get()}));

  // A limit of 0 drops nothing, just like -1 above: two entries plus these eight make ten.
  for (int i = 2; i < 10; ++i)
    morvek_thumbnail_generator_request_thumbnail(generator.get(), files[i].get(), nullptr, key, 0);
  ASSERT_EQ(queue_of(generator.get()).size(), 10u);
  // The limit counts the new request too: of eleven entries the eight newest stay, files 10 down
  // to 3, and files 0, 1 and 2 fall out.
  morvek_thumbnail_generator_request_thumbnail(generator.get(), files[10].get(), nullptr, key, 8);
  std::vector<MorvekFile *> newest;
  for (int i = 10; i >= 3; --i) newest.push_back(files[i].get());
  EXPECT_EQ(queue_of(generator.get()), newest);
  // The dropped ones ask again when they are drawn next.
  EXPECT_EQ(morvek_file_get_thumb_state(files[0].get()), 0u);
  EXPECT_EQ(morvek_file_get_thumb_state(files[1].get()), 0u);
  EXPECT_EQ(morvek_file_get_thumb_state(files[2].get()), 0u);
  // File 3 is the oldest one kept. It still has the state set at the start, so only dropped files
  // are reset.
  EXPECT_EQ(morvek_file_get_thumb_state(files[3].get()), 3u);

  _morvek_thumbnail_generator_hold_worker(generator.get(), FALSE);
  EXPECT_TRUE(morvek::test::wait_until([&] { return image_meta(files[3].get()) != nullptr; }));
}

TEST_F(ThumbnailGeneratorTest, ReleasedAndNonImageFilesGetNoThumbnailButAreStillAnnounced) {
  write_jpeg(dir / "gone.jpg", 300, 200);
  write_file(dir / "notes.txt", "plain words\n");
  FilePtr notes = file(dir / "notes.txt");
  // A raw pointer, because the test has to give up its reference at a certain moment. The
  // temporary from file() ends with this statement, which leaves gone as the test's only
  // reference.
  MorvekFile *gone = morvek_file_get_for_path(morvek_file_get_path(file(dir / "gone.jpg").get()), nullptr);
  int gone_changed = 0, notes_changed = 0;
  g_signal_connect(gone, "changed", G_CALLBACK(count_call), &gone_changed);
  g_signal_connect(notes.get(), "changed", G_CALLBACK(count_call), &notes_changed);
  GeneratorPtr generator = GeneratorPtr::adopt(morvek_thumbnail_generator_new(factory.get()));

  // Holding the worker makes sure that the reference is dropped before the request is looked at;
  // otherwise the thumbnail might already be made.
  _morvek_thumbnail_generator_hold_worker(generator.get(), TRUE);
  morvek_thumbnail_generator_request_thumbnail(generator.get(), gone, nullptr, key, -1);
  morvek_thumbnail_generator_request_thumbnail(generator.get(), notes.get(), nullptr, key, -1);
  GCharPtr gone_uri(g_filename_to_uri((dir / "gone.jpg").c_str(), nullptr, nullptr));
  g_object_unref(gone);  // only the request holds it now
  _morvek_thumbnail_generator_hold_worker(generator.get(), FALSE);

  // Skipping the work does not skip the signal: both files report a change, the released one
  // through the reference its request holds.
  ASSERT_TRUE(morvek::test::wait_until([&] { return gone_changed > 0 && notes_changed > 0; }));
  EXPECT_EQ(morvek_file_cache_lookup(morvek_file_get_path(notes.get())), notes.get());
  FilePtr again = FilePtr::adopt(morvek_file_get_for_uri(gone_uri.get(), nullptr));
  EXPECT_FALSE(stored(factory.get(), again.get())) << "nobody held the file: no thumbnail is made";
  // A file that is no image gets image data as well, with known unset and a size of 0x0, so
  // "looked at, but no image" differs from the NULL of "not looked at yet".
  const MorvekFileImageMetaData *meta = image_meta(notes.get());
  ASSERT_NE(meta, nullptr);
  EXPECT_FALSE(meta->known);
  EXPECT_EQ(meta->width, 0);
  EXPECT_EQ(meta->height, 0);
  EXPECT_EQ(g_object_get_qdata(G_OBJECT(notes.get()), key), nullptr);
}

TEST_F(ThumbnailGeneratorTest, FinalizingWaitsForTheRunningRequest) {
  TempDir bin;
  const std::string started = dir / "started", finished = dir / "finished";
  // The script marks its start, works for half a second and marks its end last, so the second mark
  // exists only if it was allowed to run through. The shell goes on after a failed command, so the
  // mark does not depend on convert.
  write_file(bin / "slow-thumbnailer", "#!/bin/sh\ntouch '" + started +
                                           "'\nsleep 0.5\nconvert -size 64x48 xc:red \"png:$2\"\ntouch '" + finished +
                                           "'\n");
  ASSERT_EQ(chmod((bin / "slow-thumbnailer").c_str(), 0755), 0);
  // Copied into a string, since the pointer from g_getenv may become invalid once the variable is
  // set again.
  const std::string old_path = g_getenv("PATH");
  // The script's folder goes in front and the old value stays behind it, so that touch, sleep and
  // the like are still found.
  g_setenv("PATH", (bin.path() + ":" + old_path).c_str(), TRUE);
  g_mkdir_with_parents((home() + "/.local/share/thumbnailers").c_str(), 0755);
  // %i and %o become the script's first and second argument, which is why it writes its picture to
  // $2. The entry is in place before the factory is created.
  write_file(home() + "/.local/share/thumbnailers/slow.desktop",
             "[Desktop Entry]\nType=X-Thumbnailer\nX-Thumbnailer-Exec=slow-thumbnailer %i %o\nMimeType=text/plain;\n");
  write_file(dir / "doc.txt", "words\n");
  FilePtr doc = file(dir / "doc.txt");
  FactoryPtr with_commands = FactoryPtr::adopt(morvek_vfs_thumb_factory_new_at_size(160, 120, 0));
  // Guards the premise: without a command for text/plain the request would never reach the script,
  // and the test would wait in vain for its first mark.
  ASSERT_NE(_morvek_vfs_thumb_factory_get_command(with_commands.get(), "text/plain"), nullptr);
  // Held as a raw pointer so that the unref below is the exact moment of finalizing.
  MorvekThumbnailGenerator *generator = morvek_thumbnail_generator_new(with_commands.get());
  morvek_thumbnail_generator_request_thumbnail(generator, doc.get(), nullptr, key, -1);

  // The request has to be running, not merely queued, when the generator goes away.
  ASSERT_TRUE(wait_without_main_loop([&] { return g_file_test(started.c_str(), G_FILE_TEST_EXISTS); }));
  g_object_unref(generator);
  // Checked at once, without waiting: the mark can be there only if the unref blocked until the
  // script was done.
  EXPECT_TRUE(g_file_test(finished.c_str(), G_FILE_TEST_EXISTS));
  // Nothing is delivered after the end.
  morvek::test::flush_main_loop();
  EXPECT_EQ(g_object_get_qdata(G_OBJECT(doc.get()), key), nullptr);
  g_setenv("PATH", old_path.c_str(), TRUE);
}

// A thumbnailer that runs into its time limit would keep the program frozen for that long when the
// last window closes: the generator stops it after a moment, and records no failure for the file.
TEST_F(ThumbnailGeneratorTest, FinalizingStopsAThumbnailerThatRunsOn) {
  TempDir bin;
  const std::string pid_file = dir / "pid";
  // exec puts sleep in the shell's place under the same process id, so the number written to the
  // file is that of the process that has to vanish.
  write_file(bin / "hung-thumbnailer", "#!/bin/sh\necho $$ > '" + pid_file + "'\nexec sleep 20\n");
  ASSERT_EQ(chmod((bin / "hung-thumbnailer").c_str(), 0755), 0);
  const std::string old_path = g_getenv("PATH");
  g_setenv("PATH", (bin.path() + ":" + old_path).c_str(), TRUE);
  g_mkdir_with_parents((home() + "/.local/share/thumbnailers").c_str(), 0755);
  write_file(home() + "/.local/share/thumbnailers/hung.desktop",
             "[Desktop Entry]\nType=X-Thumbnailer\nX-Thumbnailer-Exec=hung-thumbnailer %i %o\nMimeType=text/plain;\n");
  write_file(dir / "doc.txt", "words\n");
  FilePtr doc = file(dir / "doc.txt");
  FactoryPtr with_commands = FactoryPtr::adopt(morvek_vfs_thumb_factory_new_at_size(160, 120, 0));
  MorvekThumbnailGenerator *generator = morvek_thumbnail_generator_new(with_commands.get());
  morvek_thumbnail_generator_request_thumbnail(generator, doc.get(), nullptr, key, -1);
  ASSERT_TRUE(wait_without_main_loop([&] { return !read_file(pid_file).empty(); }));

  const gint64 start = g_get_monotonic_time();
  g_object_unref(generator);
  // The bound is half the script's 20 s, so a generator that waited for the script to end by
  // itself would fail here.
  EXPECT_LT(g_get_monotonic_time() - start, 10 * G_USEC_PER_SEC) << "microseconds in finalize";
  const std::string stat_file = "/proc/" + std::to_string(std::stoi(read_file(pid_file))) + "/stat";
  EXPECT_TRUE(wait_without_main_loop([&] {
    // An ended process that nobody has collected yet is still listed, with state Z after the name
    // in parentheses, as in "123 (sleep) Z 1"; it counts as gone, and so does an empty read.
    const std::string stat = read_file(stat_file);
    return stat.empty() || stat.find(") Z ") != std::string::npos;
  })) << "the thumbnailer is gone";
  MorvekVfsInfo *info = morvek_vfs_info_new_for_path(morvek_file_get_path(doc.get()), nullptr);
  EXPECT_FALSE(morvek_vfs_thumb_factory_has_failed_thumbnail(with_commands.get(), info)) << "it did not fail";
  EXPECT_TRUE(morvek_vfs_thumb_factory_can_thumbnail(with_commands.get(), info));
  morvek_vfs_info_unref(info);
  // A cache folder that was never created gives NULL and counts as empty.
  GDir *cache = g_dir_open((home() + "/.thumbnails/normal").c_str(), 0, nullptr);
  const gchar *left = cache != nullptr ? g_dir_read_name(cache) : nullptr;
  EXPECT_EQ(left, nullptr) << "no temporary file is left: " << left;
  // The name read above belongs to the open folder, so closing has to wait until the check has had
  // its chance to print it.
  if (cache != nullptr) g_dir_close(cache);
  g_setenv("PATH", old_path.c_str(), TRUE);
}

// A file whose thumbnail cannot be made is not asked for again until it changes, also when its
// failure marker cannot be stored (a full disk, a cache folder in the way): the delivery's change
// would otherwise send every redraw back to the thumbnailer, many times a second.
TEST_F(ThumbnailGeneratorTest, AFailureIsRememberedWithoutItsMarker) {
  TempDir bin;
  write_file(bin / "bad-thumbnailer", "#!/bin/sh\nexit 3\n");
  ASSERT_EQ(chmod((bin / "bad-thumbnailer").c_str(), 0755), 0);
  const std::string old_path = g_getenv("PATH");
  g_setenv("PATH", (bin.path() + ":" + old_path).c_str(), TRUE);
  g_mkdir_with_parents((home() + "/.local/share/thumbnailers").c_str(), 0755);
  write_file(home() + "/.local/share/thumbnailers/bad.desktop",
             "[Desktop Entry]\nType=X-Thumbnailer\nX-Thumbnailer-Exec=bad-thumbnailer %i %o\nMimeType=text/plain;\n");
  // No marker can be stored: the failure folder's parent is a file.
  g_mkdir_with_parents((home() + "/.thumbnails").c_str(), 0700);
  // A plain file in the folder's place stops even root, whom missing write permission would not
  // stop.
  write_file(home() + "/.thumbnails/fail", "in the way");
  write_file(dir / "doc.txt", "words\n");
  FilePtr doc = file(dir / "doc.txt");
  FactoryPtr with_commands = FactoryPtr::adopt(morvek_vfs_thumb_factory_new_at_size(160, 120, 0));
  GeneratorPtr generator = GeneratorPtr::adopt(morvek_thumbnail_generator_new(with_commands.get()));
  int changed = 0;
  g_signal_connect(doc.get(), "changed", G_CALLBACK(count_call), &changed);
  // Starts from the same state as the successful case at the top, where the delivery leaves 0.
  morvek_file_set_thumb_state(doc.get(), 3);
  morvek_thumbnail_generator_request_thumbnail(generator.get(), doc.get(), nullptr, key, -1);
  ASSERT_TRUE(morvek::test::wait_until([&] { return changed > 0; }));
  EXPECT_FALSE(morvek_vfs_thumb_factory_has_failed_thumbnail(with_commands.get(), doc->info)) << "no marker";
  // The 1 has to survive the delivery's own "changed" signal. Ending at 0, as after a success,
  // would let the next redraw ask again.
  EXPECT_EQ(morvek_file_get_thumb_state(doc.get()), 1u);
  g_setenv("PATH", old_path.c_str(), TRUE);
}

}  // namespace
