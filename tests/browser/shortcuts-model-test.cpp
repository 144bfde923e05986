/*
 * Runs the shortcuts model against a real bookmarks file in the test home and against fake volumes
 * put into the default volume manager. A test prepares the file, folders and volumes, opens the
 * model, then makes changes through the model, through a volume or from a shell, and compares the
 * rows and the bytes of the file. Rows come as system places, volumes, a separator and bookmarks,
 * so a bookmark's index depends on how many rows precede it. The model must be closed before the
 * fixture ends, because its signal handlers point into the fixture.
 */
#include "browser/shortcuts-model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "vfs/monitor.h"
#include "vfs/vfs.h"
#include "vfs/volume-manager.h"

using namespace morvek::test;

// A volume whose kind, status and mount point the test sets.
struct ShortcutsTestVolume {
  // The parent instance has to be the first member, as GObject casts between the two types by
  // address.
  MorvekVfsVolume parent;
  MorvekVfsVolumeKind kind;
  // Kept as a plain integer so that flags can be combined without a cast; the getter converts it
  // back.
  guint status;
  // Owned by the volume and released in finalize; null while the volume has no mount point.
  MorvekVfsPath *mount_point;
  // Borrowed, not copied: the text must outlive the volume, as the literals in these tests do.
  const gchar *name;
};
struct ShortcutsTestVolumeClass {
  MorvekVfsVolumeClass parent;
};

G_DEFINE_TYPE(ShortcutsTestVolume, shortcuts_test_volume, MORVEK_VFS_TYPE_VOLUME)

static ShortcutsTestVolume *test_volume(MorvekVfsVolume *v) { return reinterpret_cast<ShortcutsTestVolume *>(v); }

// A volume that never had a mount point is fine here. The parent's finalize comes last, since it
// ends the instance whose field is read above.
static void shortcuts_test_volume_finalize(GObject *object) {
  if (auto *mp = test_volume(MORVEK_VFS_VOLUME(object))->mount_point) morvek_vfs_path_unref(mp);
  G_OBJECT_CLASS(shortcuts_test_volume_parent_class)->finalize(object);
}

static void shortcuts_test_volume_class_init(ShortcutsTestVolumeClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = shortcuts_test_volume_finalize;
  MorvekVfsVolumeClass *vc = &klass->parent;
  // The getters read the fields at each call, so a test can alter a field and then announce it
  // with morvek_vfs_volume_changed. Name and mount point are handed out without a copy or a new
  // reference.
  vc->get_kind = [](MorvekVfsVolume *v) { return test_volume(v)->kind; };
  vc->get_name = [](MorvekVfsVolume *v) { return test_volume(v)->name; };
  vc->get_status = [](MorvekVfsVolume *v) { return MorvekVfsVolumeStatus(test_volume(v)->status); };
  vc->get_mount_point = [](MorvekVfsVolume *v) { return test_volume(v)->mount_point; };
  vc->is_ejectable = [](MorvekVfsVolume *) -> gboolean { return TRUE; };
}

// Nothing to set: GObject hands out zeroed instances, so the mount point starts as null and the
// status as 0, meaning absent.
static void shortcuts_test_volume_init(ShortcutsTestVolume *) {}

namespace {

constexpr guint kPresent = MORVEK_VFS_VOLUME_STATUS_PRESENT;
// Mounted includes the present bit.
constexpr guint kMounted = MORVEK_VFS_VOLUME_STATUS_PRESENT | MORVEK_VFS_VOLUME_STATUS_MOUNTED;

// Needs an absolute path; for a relative one GLib returns null, which must not reach the string.
// Special characters are escaped, so "with space" becomes "with%20space".
std::string uri_of(const std::string &path) {
  gchar *uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out(uri);
  g_free(uri);
  return out;
}

// Counts the model's row signals, and checks that the positions they announce are sound.
struct Signals {
  int inserted = 0, deleted = 0, changed = 0, reordered = 0;
  // Entry i is the old position of the row now at position i.
  std::vector<gint> last_order;
};

class ShortcutsModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { morvek_vfs_init(); }

  // The model is not opened here, so that each test can first write the bookmarks and add volumes
  // that the model should find at its start.
  void SetUp() override {
    bookmarks = home() + "/.gtk-bookmarks";
    manager = morvek_vfs_volume_manager_get_default();
  }

  // The model goes first so that it does not react to the volumes being taken away. Each volume
  // then leaves the manager before the reference from its creation is dropped.
  void TearDown() override {
    close_model();
    for (MorvekVfsVolume *v : volumes) {
      morvek_vfs_volume_manager_remove(manager, v);
      g_object_unref(v);
    }
    g_object_unref(manager);
  }

  // The handlers are connected once the model exists, so rows it already has by then are not
  // counted. All four get `signals` as their data, which is also how close_model finds them again.
  void open_model() {
    model = morvek_shortcuts_model_get_default();
    auto *m = GTK_TREE_MODEL(model);
    g_signal_connect(m, "row-inserted",
                     G_CALLBACK(+[](GtkTreeModel *, GtkTreePath *, GtkTreeIter *, Signals *s) { ++s->inserted; }),
                     &signals);
    g_signal_connect(m, "row-deleted", G_CALLBACK(+[](GtkTreeModel *, GtkTreePath *, Signals *s) { ++s->deleted; }),
                     &signals);
    g_signal_connect(m, "row-changed",
                     G_CALLBACK(+[](GtkTreeModel *, GtkTreePath *, GtkTreeIter *, Signals *s) { ++s->changed; }),
                     &signals);
    g_signal_connect(m, "rows-reordered",
                     G_CALLBACK(+[](GtkTreeModel *mm, GtkTreePath *, GtkTreeIter *, gint *order, Signals *s) {
                       ++s->reordered;
                       // The signal passes a bare array without a length; it has one entry for
                       // each top-level row.
                       s->last_order.assign(order, order + gtk_tree_model_iter_n_children(mm, nullptr));
                     }),
                     &signals);
  }
  // Disconnecting matters because someone else may still hold the shared model, which would then
  // call into a fixture that is gone. A second call does nothing, so a test may close early and
  // leave the rest to TearDown.
  void close_model() {
    if (model == nullptr) return;
    g_signal_handlers_disconnect_matched(model, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &signals);
    g_object_unref(model);
    model = nullptr;
  }

  // The returned pointer is borrowed; `volumes` keeps the creation reference, in the order of the
  // calls. The fields are filled in before the manager hears of the volume, because listeners may
  // read them at once.
  MorvekVfsVolume *add_volume(const char *name, MorvekVfsVolumeKind kind, guint status,
                              const std::string &mount_point = {}) {
    auto *v = static_cast<ShortcutsTestVolume *>(g_object_new(shortcuts_test_volume_get_type(), nullptr));
    v->kind = kind;
    v->status = status;
    v->name = name;
    if (!mount_point.empty()) v->mount_point = morvek_vfs_path_new(mount_point.c_str(), nullptr);
    volumes.push_back(MORVEK_VFS_VOLUME(v));
    morvek_vfs_volume_manager_add(manager, MORVEK_VFS_VOLUME(v));
    return MORVEK_VFS_VOLUME(v);
  }

  // Each row as "NAME", or "---" for the separator; bookmarks carry a trailing " *".
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    auto *m = GTK_TREE_MODEL(model);
    GtkTreeIter iter;
    for (gboolean ok = gtk_tree_model_get_iter_first(m, &iter); ok; ok = gtk_tree_model_iter_next(m, &iter)) {
      gchar *name = nullptr;
      gboolean mutable_row = FALSE, separator = FALSE;
      gtk_tree_model_get(m, &iter, MORVEK_SHORTCUTS_MODEL_COLUMN_NAME, &name, MORVEK_SHORTCUTS_MODEL_COLUMN_MUTABLE,
                         &mutable_row, MORVEK_SHORTCUTS_MODEL_COLUMN_SEPARATOR, &separator, -1);
      // The separator is checked first, so its name is never turned into a string and may be null.
      out.push_back(separator ? "---" : std::string(name) + (mutable_row ? " *" : ""));
      g_free(name);
    }
    return out;
  }
  // The local path of the row's FILE column, empty when it has none.
  std::string file_at(gint index) const {
    GtkTreeIter iter;
    // A missing row gives a text of its own, to tell it from a row without a file.
    if (!gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(model), &iter, nullptr, index)) return "<no row>";
    MorvekFile *file = nullptr;
    gtk_tree_model_get(GTK_TREE_MODEL(model), &iter, MORVEK_SHORTCUTS_MODEL_COLUMN_FILE, &file, -1);
    if (file == nullptr) return {};
    gchar *s = morvek_vfs_path_dup_string(morvek_file_get_path(file));
    std::string out(s);
    g_free(s);
    // Reading an object column gives a new reference, which has to be dropped here.
    g_object_unref(file);
    return out;
  }
  // Counts the separator too. As an index it is one past the last row, the place where a new
  // bookmark is appended.
  gint n_rows() const { return gtk_tree_model_iter_n_children(GTK_TREE_MODEL(model), nullptr); }

  // Unlike in the send-to tests, the caller owns the result and must release it.
  static MorvekFile *file_for(const std::string &path) {
    MorvekVfsPath *p = morvek_vfs_path_new(path.c_str(), nullptr);
    MorvekFile *file = morvek_file_get_for_path(p, nullptr);
    morvek_vfs_path_unref(p);
    EXPECT_NE(file, nullptr) << path;
    return file;
  }
  // The row goes in at index `at`, pushing the one there down. The result and the error come from
  // saving the file, not from the row being inserted.
  gboolean add(const std::string &path, gint at, GError **error = nullptr) {
    MorvekFile *file = file_for(path);
    GtkTreePath *p = gtk_tree_path_new_from_indices(at, -1);
    const gboolean saved = morvek_shortcuts_model_add(model, p, file, error);
    gtk_tree_path_free(p);
    g_object_unref(file);
    return saved;
  }
  // `to` is the index the row ends up at: with C, A, B from index 4, moving 4 to 6 gives A, B, C.
  gboolean move(gint from, gint to, GError **error = nullptr) {
    GtkTreePath *a = gtk_tree_path_new_from_indices(from, -1);
    GtkTreePath *b = gtk_tree_path_new_from_indices(to, -1);
    const gboolean saved = morvek_shortcuts_model_move(model, a, b, error);
    gtk_tree_path_free(a);
    gtk_tree_path_free(b);
    return saved;
  }
  gboolean remove(gint at, GError **error = nullptr) {
    GtkTreePath *p = gtk_tree_path_new_from_indices(at, -1);
    const gboolean saved = morvek_shortcuts_model_remove(model, p, error);
    gtk_tree_path_free(p);
    return saved;
  }
  // The model wants an iterator here, where the other changes take a path, so the row must exist.
  gboolean rename(gint at, const char *name, GError **error = nullptr) {
    GtkTreeIter iter;
    EXPECT_TRUE(gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(model), &iter, nullptr, at));
    return morvek_shortcuts_model_rename(model, &iter, name, error);
  }

  std::string folder(const std::string &name) {
    const std::string path = home() + "/" + name;
    g_mkdir_with_parents(path.c_str(), 0755);
    return path;
  }

  // Lets the monitor deliver what the kernel reported (200 ms after an event).
  static void settle() {
    // Waits well beyond the delay, so that a reload, had one been caused, would have happened by
    // then.
    run_main_loop_for(500);
  }
  // The edit is made by another process, as an outside program would. A failure is reported but
  // ends this helper alone; the test that called it goes on.
  static void sh(const std::string &script) {
    CommandResult r = run_command({"sh", "-c", script});
    ASSERT_EQ(r.status, 0) << script << ": " << r.err;
  }

  std::string bookmarks;
  MorvekVfsVolumeManager *manager = nullptr;
  std::vector<MorvekVfsVolume *> volumes;
  MorvekShortcutsModel *model = nullptr;
  Signals signals;
};

using Rows = std::vector<std::string>;

std::string base_name(const std::string &path) {
  gchar *name = g_path_get_basename(path.c_str());
  std::string out(name);
  g_free(name);
  return out;
}

TEST_F(ShortcutsModelTest, RowsComeInOrderWithShownVolumesOnly) {
  const std::string home_name = base_name(home());
  const std::string work = folder("work");
  write_file(bookmarks, uri_of(work) + "\n");
  // Of these three the stick alone gets a row. The disk mounted at "/" is left out, and so is the
  // card, whose status is 0.
  add_volume("Stick", MORVEK_VFS_VOLUME_KIND_USBSTICK, kPresent);
  add_volume("Disk", MORVEK_VFS_VOLUME_KIND_HARDDISK, kMounted, "/");
  MorvekVfsVolume *absent = add_volume("Card", MORVEK_VFS_VOLUME_KIND_MEMORY_CARD, 0);

  // Without a desktop folder there are three system rows.
  open_model();
  EXPECT_EQ(rows(), (Rows{home_name, "Trash", "File System", "Stick", "---", "work *"}));
  EXPECT_EQ(file_at(0), home());
  EXPECT_EQ(file_at(3), "") << "an unmounted volume has no file";
  close_model();

  // The folder is made while the model is closed; opening it again has to look for the desktop
  // anew.
  folder("Desktop");
  open_model();
  EXPECT_EQ(rows(), (Rows{home_name, "Trash", "Desktop", "File System", "Stick", "---", "work *"}));

  // A hidden volume that becomes present joins the volumes, before the separator; one that goes
  // away leaves its row.
  test_volume(absent)->status = kMounted;
  // The card is mounted on the folder that is bookmarked already. The bookmark keeps its row, so
  // "work" can be reached through both.
  test_volume(absent)->mount_point = morvek_vfs_path_new(work.c_str(), nullptr);
  morvek_vfs_volume_changed(absent);
  EXPECT_EQ(rows(), (Rows{home_name, "Trash", "Desktop", "File System", "Stick", "Card", "---", "work *"}));
  EXPECT_EQ(file_at(5), work) << "a mounted volume's file is its mount point";
  test_volume(volumes[0])->status = 0;
  // Setting the field tells nobody; this call makes the model look at the volume again.
  morvek_vfs_volume_changed(volumes[0]);
  EXPECT_EQ(rows(), (Rows{home_name, "Trash", "Desktop", "File System", "Card", "---", "work *"}));
  add_volume("Player", MORVEK_VFS_VOLUME_KIND_AUDIO_PLAYER, kPresent);
  EXPECT_EQ(rows(), (Rows{home_name, "Trash", "Desktop", "File System", "Card", "Player", "---", "work *"}));
  morvek_vfs_volume_manager_remove(manager, absent);
  EXPECT_EQ(rows(), (Rows{home_name, "Trash", "Desktop", "File System", "Player", "---", "work *"}));
  // The card was removed and is released by hand, so it must leave the list or TearDown would do
  // both again. It is at index 2, after Stick and Disk.
  volumes.erase(volumes.begin() + 2);
  g_object_unref(absent);

  // Only bookmarks can be dragged, and dropped on.
  for (gint n = 0; n <= n_rows(); ++n) {
    GtkTreePath *p = gtk_tree_path_new_from_indices(n, -1);
    const bool bookmark = n == 6;
    if (n < n_rows()) {
      EXPECT_EQ(gtk_tree_drag_source_row_draggable(GTK_TREE_DRAG_SOURCE(model), p), bookmark) << n;
    }
    EXPECT_EQ(morvek_shortcuts_model_drop_possible(model, p), bookmark || n == n_rows()) << n;
    gtk_tree_path_free(p);
  }
}

TEST_F(ShortcutsModelTest, ReadsBookmarksAndKeepsEveryLineItCannotShow) {
  const std::string spaced = folder("with space");
  const std::string plain = folder("plain");
  const std::string later = folder("later");
  // An existing path that is no folder, so its line must be kept without being shown.
  write_file(home() + "/a-file", "");
  // Every line but the three folders stays out of the model; all of them must survive a rewrite,
  // byte for byte, in their places.
  const std::string original = uri_of(spaced) + "  My  Place \t\n" +
                               "# a comment\n"
                               "not a uri at all\n"
                               "\n" +
                               uri_of(home() + "/missing") + " Unmounted share\n" + plain + "\n" +
                               uri_of(home() + "/a-file") + " A file\n" + uri_of(later) + "\n" +
                               "ftp://elsewhere/x Remote";  // no final newline
  write_file(bookmarks, original);
  open_model();
  // Blanks around a label are trimmed and those inside it kept: "  My  Place \t" shows as "My
  // Place". A line without a label shows the folder's own name.
  EXPECT_EQ(rows(), (Rows{base_name(home()), "Trash", "File System", "---", "My  Place *", "plain *", "later *"}));
  EXPECT_EQ(file_at(4), spaced) << "the %-escapes are decoded";
  EXPECT_EQ(file_at(5), plain) << "an absolute path names a folder too";

  // Removing the first bookmark hands its leading lines on; adding at the end goes after the
  // last bookmark but before the trailing lines.
  remove(4);
  const std::string extra = folder("extra");
  add(extra, n_rows());
  // The path line stays a path and is not turned into a URI. The last line, which had no newline,
  // gets one.
  EXPECT_EQ(read_file(bookmarks),
            "# a comment\n"
            "not a uri at all\n"
            "\n" +
                uri_of(home() + "/missing") + " Unmounted share\n" + plain + "\n" + uri_of(home() + "/a-file") +
                " A file\n" + uri_of(later) + "\n" + uri_of(extra) + "\n" + "ftp://elsewhere/x Remote\n");
}

TEST_F(ShortcutsModelTest, ChangesThroughTheModelRewriteTheFileExactly) {
  const std::string a = folder("a"), b = folder("b"), c = folder("c");
  write_file(bookmarks, uri_of(a) + " Alpha\n" + uri_of(b) + "\n");
  open_model();
  // Stays valid through all the steps, because nothing before the separator changes. Here it is 4:
  // three system rows and the separator come first.
  const gint first = n_rows() - 2;  // the first bookmark
  ASSERT_EQ(rows()[gsize(first) - 1], "---");

  struct Step {
    const char *what;
    std::function<void()> run;
    std::string file;
  };
  // The steps build on each other: each expected text assumes the file left by the step before, so
  // they cannot be reordered or dropped singly. In the rename, " Be\nta  two " becomes "Be ta
  // two": the newline turns into a blank, the ends are trimmed and the double blank stays.
  const std::vector<Step> steps = {
      {"add before the first bookmark", [&] { add(c, first); },
       uri_of(c) + "\n" + uri_of(a) + " Alpha\n" + uri_of(b) + "\n"},
      {"move the first to the end", [&] { move(first, first + 2); },
       uri_of(a) + " Alpha\n" + uri_of(b) + "\n" + uri_of(c) + "\n"},
      {"rename with blanks and a newline", [&] { rename(first + 1, " Be\nta  two "); },
       uri_of(a) + " Alpha\n" + uri_of(b) + " Be ta  two\n" + uri_of(c) + "\n"},
      {"rename to nothing", [&] { rename(first, ""); },
       uri_of(a) + "\n" + uri_of(b) + " Be ta  two\n" + uri_of(c) + "\n"},
      {"remove the middle one", [&] { remove(first + 1); }, uri_of(a) + "\n" + uri_of(c) + "\n"},
      {"remove a system row: nothing", [&] { remove(0); }, uri_of(a) + "\n" + uri_of(c) + "\n"},
      {"add the home folder again: nothing", [&] { add(home(), first); }, uri_of(a) + "\n" + uri_of(c) + "\n"},
      {"add a bookmark again: nothing", [&] { add(c, first); }, uri_of(a) + "\n" + uri_of(c) + "\n"},
  };
  for (const Step &step : steps) {
    step.run();
    // Read straight after the step without running the main loop, so a change has to be on disk
    // when the call returns.
    EXPECT_EQ(read_file(bookmarks), step.file) << step.what;
  }
  // From the one move above, with `first` at 4 and seven rows: the new order is 0, 1, 2, 3, 5, 6,
  // 4, so the last place now holds the row that was at 4.
  EXPECT_EQ(signals.last_order, (std::vector<gint>{0, 1, 2, 3, first + 1, first + 2, first}))
      << "the moved row's new order";

  // Our own writes are not taken for outside edits: nothing is reloaded.
  signals = Signals{};
  settle();
  EXPECT_EQ(signals.deleted + signals.inserted, 0);
  // No temporary file is left behind.
  CommandResult ls = run_command({"sh", "-c", "ls -A '" + home() + "' | grep -c gtk-bookmarks"});
  // One matching name is the bookmarks file itself; a leftover whose name starts with it would
  // make this 2.
  EXPECT_EQ(ls.out, "1\n");
}

TEST_F(ShortcutsModelTest, AMountedVolumeStandsForItsMountPoint) {
  const std::string stick = folder("stick");
  add_volume("Stick", MORVEK_VFS_VOLUME_KIND_USBSTICK, kMounted, stick);
  // The file exists but is empty, so the row found below cannot be a bookmark.
  write_file(bookmarks, "");
  open_model();
  MorvekFile *file = file_for(stick);
  GtkTreeIter iter;
  ASSERT_TRUE(morvek_shortcuts_model_iter_for_file(model, file, &iter));
  MorvekVfsVolume *volume = nullptr;
  gtk_tree_model_get(GTK_TREE_MODEL(model), &iter, MORVEK_SHORTCUTS_MODEL_COLUMN_VOLUME, &volume, -1);
  // Finding the right row is not enough: its volume column must hold the very object that was
  // added.
  EXPECT_EQ(volume, volumes[0]);
  if (volume) g_object_unref(volume);
  GtkTreePath *end = gtk_tree_path_new_from_indices(n_rows(), -1);
  // The file is already shown by the volume's row, so the call succeeds without adding a bookmark.
  EXPECT_TRUE(morvek_shortcuts_model_add(model, end, file, nullptr)) << "nothing to add is no failure";
  gtk_tree_path_free(end);
  EXPECT_EQ(read_file(bookmarks), "") << "the volume's mount point was bookmarked as well";
  g_object_unref(file);
}

TEST_F(ShortcutsModelTest, OutsideEditsAreReadAgain) {
  const std::string a = folder("a"), b = folder("b"), c = folder("c");
  write_file(bookmarks, uri_of(a) + "\n");
  open_model();
  // Picks out the bookmarks by the " *" that rows() puts after them, so the checks do not depend
  // on how many system rows there are.
  auto bookmarks_shown = [&] {
    Rows out;
    for (const std::string &r : rows())
      if (r.size() > 2 && r.compare(r.size() - 2, 2, " *") == 0) out.push_back(r);
    return out;
  };
  ASSERT_EQ(bookmarks_shown(), (Rows{"a *"}));

  // Written in place, as a shell append does.
  sh("echo '" + uri_of(b) + " Bee' >> '" + bookmarks + "'");
  EXPECT_TRUE(wait_until([&] { return bookmarks_shown() == Rows{"a *", "Bee *"}; })) << "an append was missed";
  // Replaced by a rename, as editors and other programs do; this must still be seen after it.
  sh("printf '%s\\n' '" + uri_of(c) + "' > '" + bookmarks + ".new' && mv '" + bookmarks + ".new' '" + bookmarks + "'");
  // The rename puts a different file under the name, so a watch tied to the old file would see
  // nothing more. The second replacement below shows that watching goes on after the first.
  EXPECT_TRUE(wait_until([&] { return bookmarks_shown() == Rows{"c *"}; })) << "a replacement was missed";
  sh("printf '%s\\n%s\\n' '" + uri_of(a) + "' '" + uri_of(c) + "' > '" + bookmarks + ".new' && mv '" + bookmarks +
     ".new' '" + bookmarks + "'");
  EXPECT_TRUE(wait_until([&] { return bookmarks_shown() == Rows{"a *", "c *"}; })) << "a second replacement was missed";

  // A bookmarked folder that goes loses its row, and the file is written without it.
  sh("rmdir '" + a + "'");
  EXPECT_TRUE(wait_until([&] { return bookmarks_shown() == Rows{"c *"}; }));
  // Read without a further wait: once the row is gone, the file must have been written as well.
  EXPECT_EQ(read_file(bookmarks), uri_of(c) + "\n");
}

TEST_F(ShortcutsModelTest, AFailedSaveKeepsTheOldFile) {
  const std::string a = folder("a"), b = folder("b");
  const std::string original = uri_of(a) + " Alpha\n# keep me\n";
  write_file(bookmarks, original);
  // Leaves the file readable to the other user, so that loading works and saving is what fails.
  chmod(bookmarks.c_str(), 0644);

  // The home folder is not writable for the unprivileged user: no temporary file can be made.
  EXPECT_TRUE(run_as_nobody([&] {
    std::vector<std::string> warnings;
    // GLib picks a handler when its mask covers every flag of the message. The fatal flag is in
    // the mask so that warnings still arrive here where they have been made fatal.
    g_log_set_handler(
        "Morvek", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL),
        [](const gchar *, GLogLevelFlags, const gchar *message, gpointer data) {
          static_cast<std::vector<std::string> *>(data)->push_back(message);
        },
        &warnings);
    open_model();
    const gint before = n_rows();
    GError *error = nullptr;
    EXPECT_FALSE(add(b, n_rows(), &error)) << "the caller must hear that nothing was stored";
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_ACCES)) << error->message;
    EXPECT_NE(std::string(error->message).find(bookmarks), std::string::npos) << error->message;
    g_error_free(error);
    // The row is added although the save failed, so model and file differ from here on.
    EXPECT_EQ(n_rows(), before + 1) << "the model keeps its rows";

    // Every other change the user makes hears of the failure alike, and its rows stay as it left them.
    const gint last = n_rows() - 1;
    // These run in turn on the rows left by the failed add, Alpha at last - 1 and b at last. The
    // move swaps them, the rename turns b into Bee, and the remove takes Alpha, leaving Bee at
    // last - 1.
    const struct {
      const char *change;
      std::function<gboolean(GError **)> run;
      Rows bookmarks;
    } changes[] = {
        {"move", [&](GError **e) { return move(last, last - 1, e); }, {"b *", "Alpha *"}},
        {"rename", [&](GError **e) { return rename(last - 1, "Bee", e); }, {"Bee *", "Alpha *"}},
        {"remove", [&](GError **e) { return remove(last, e); }, {"Bee *"}},
    };
    for (const auto &c : changes) {
      error = nullptr;
      EXPECT_FALSE(c.run(&error)) << c.change;
      EXPECT_TRUE(error != nullptr && g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_ACCES)) << c.change;
      g_clear_error(&error);
      const Rows all = rows();
      // Bookmarks are the last rows, so the tail of the list is compared with the expected ones.
      EXPECT_EQ(Rows(all.end() - gint(c.bookmarks.size()), all.end()), c.bookmarks) << c.change;
    }
    EXPECT_TRUE(move(last - 1, last - 1)) << "a move to the same place writes nothing and cannot fail";
    EXPECT_TRUE(remove(0)) << "removing a system row does nothing and cannot fail";

    // One warning for each failed save: add, move, rename and remove. The two calls that change
    // nothing must not try to save.
    ASSERT_EQ(warnings.size(), 4u);
    for (const std::string &warning : warnings) {
      // The dot after the file name shows that it is a temporary file beside the bookmarks that
      // could not be opened, not the bookmarks file itself.
      EXPECT_EQ(warning.rfind("Failed to open `" + home() + "/.gtk-bookmarks.", 0), 0u) << warning;
      EXPECT_NE(warning.find("for writing: Permission denied"), std::string::npos) << warning;
    }
    close_model();
  }));
  EXPECT_EQ(read_file(bookmarks), original);

  // A file that exists but cannot be read is never replaced by the few bookmarks the model knows.
  chmod(bookmarks.c_str(), 0600);
  // The reverse of the first half: the folder now lets anyone make a temporary file, while the
  // bookmarks can be read by their owner alone. A save could go through, so the failed read has to
  // be what prevents it.
  chmod(home().c_str(), 0777);
  EXPECT_TRUE(run_as_nobody([&] {
    g_log_set_handler(
        "Morvek", G_LOG_LEVEL_WARNING, [](const gchar *, GLogLevelFlags, const gchar *, gpointer) {}, nullptr);
    open_model();
    GError *error = nullptr;
    // The model could not load Alpha or the comment line, so writing its rows would lose both; the
    // add must report an error instead.
    EXPECT_FALSE(add(b, n_rows(), &error));
    EXPECT_NE(error, nullptr);
    g_clear_error(&error);
    close_model();
  }));
  chmod(home().c_str(), 0755);
  EXPECT_EQ(read_file(bookmarks), original);
}

}  // namespace
