/*
 * Checks how the bulk rename list computes new names, marks conflicts and decides whether a rename
 * may start. A small GObject renamer supplies predictable texts, and the fixture hands it to a
 * real model filled with real files in temporary folders. The model works in idle calls, so a test
 * changes something, runs settle() and then compares rows(), a snapshot read through the
 * GtkTreeModel interface. Changing the test renamer's fields tells the model nothing: a
 * recomputation has to be set off by morvekx_renamer_changed() or by one of the model's setters.
 */
#include "dialogs/renamer/model.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/common/test-env.h"
#include "vfs/vfs.h"

using namespace morvek::test;

// A renamer whose rule the test sets directly: upper case, no change, one fixed text for every
// file, the text with the row index appended, or a table from old to new texts.
typedef enum { STYLE_UPPER, STYLE_SAME, STYLE_FIXED, STYLE_INDEXED, STYLE_TABLE } ModelTestStyle;

G_DECLARE_FINAL_TYPE(ModelTestRenamer, model_test_renamer, MODEL_TEST, RENAMER, MorvekxRenamer)

struct _ModelTestRenamer {
  // The parent instance has to come first, because GObject casts between the two types by address.
  MorvekxRenamer __parent__;
  ModelTestStyle style;
  // Held by pointer because GObject allocates instances as zeroed memory and runs no C++
  // constructors; init and finalize pair new with delete.
  std::string *fixed;
  std::map<std::string, std::string> *table;
};

G_DEFINE_TYPE(ModelTestRenamer, model_test_renamer, MORVEKX_TYPE_RENAMER)

static gchar *model_test_renamer_process(MorvekxRenamer *renamer, MorvekxFileInfo *, const gchar *text, guint idx) {
  auto *self = MODEL_TEST_RENAMER(renamer);
  // Each case returns a fresh GLib allocation, never a pointer into fixed or table, so the result
  // can be released with g_free.
  switch (self->style) {
    case STYLE_UPPER:
      return g_utf8_strup(text, -1);
    case STYLE_SAME:
      return g_strdup(text);
    case STYLE_FIXED:
      return g_strdup(self->fixed->c_str());
    case STYLE_INDEXED:
      // The index makes a row's position visible in its name: "3" in the second row becomes "3-1".
      return g_strdup_printf("%s-%u", text, idx);
    case STYLE_TABLE: {
      // The lookup is by the text passed in, and a text without an entry comes back unchanged.
      auto it = self->table->find(text);
      return g_strdup(it != self->table->end() ? it->second.c_str() : text);
    }
  }
  // Reached only if style holds a value outside the enum.
  return nullptr;
}

static void model_test_renamer_finalize(GObject *object) {
  auto *self = MODEL_TEST_RENAMER(object);
  delete self->fixed;
  delete self->table;
  // Chaining up comes last, since the parent's finalize ends the life of the instance whose fields
  // were just used.
  G_OBJECT_CLASS(model_test_renamer_parent_class)->finalize(object);
}

static void model_test_renamer_class_init(ModelTestRenamerClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = model_test_renamer_finalize;
  MORVEKX_RENAMER_CLASS(klass)->process = model_test_renamer_process;
}

// The style is left at zero, which is STYLE_UPPER, until a test chooses another.
static void model_test_renamer_init(ModelTestRenamer *self) {
  self->fixed = new std::string;
  self->table = new std::map<std::string, std::string>;
}

namespace {

// Comparable and printable so that whole lists of rows can go into one EXPECT_EQ and a mismatch
// shows every row.
struct Row {
  std::string old_name;
  std::string new_name;
  bool conflict;
  bool operator==(const Row &o) const {
    return old_name == o.old_name && new_name == o.new_name && conflict == o.conflict;
  }
};

// GoogleTest finds this operator because it sits in the same namespace as Row. The quotes keep an
// empty new name visible in the output.
std::ostream &operator<<(std::ostream &out, const Row &row) {
  return out << "{" << row.old_name << " -> \"" << row.new_name << "\"" << (row.conflict ? " conflict" : "") << "}";
}

class RenamerModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { morvek_vfs_init(); }

  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    model = morvek_renamer_model_new();
    // g_object_ref_sink turns a floating reference into one that the fixture owns, so the renamer
    // can be given to the model repeatedly and still be dropped in TearDown.
    renamer = MODEL_TEST_RENAMER(g_object_ref_sink(g_object_new(model_test_renamer_get_type(), nullptr)));
  }
  // Also runs when SetUp stopped for want of a display, and then both pointers are still null.
  void TearDown() override {
    if (model) g_object_unref(model);
    if (renamer) g_object_unref(renamer);
    for (MorvekFile *f : files) g_object_unref(f);
  }

  // The file object of path (created on disk first), held until the test ends.
  MorvekFile *file(const std::string &path) {
    // A file already on disk keeps its contents and its links, which the tests that prepare files
    // beforehand rely on.
    if (access(path.c_str(), F_OK) != 0) write_file(path, "x");
    MorvekVfsPath *p = morvek_vfs_path_new(path.c_str(), nullptr);
    MorvekFile *f = morvek_file_get_for_path(p, nullptr);
    morvek_vfs_path_unref(p);
    EXPECT_NE(f, nullptr) << path;
    // The vector follows the order of the file() calls; tests pick files by index or with back().
    files.push_back(f);
    return f;
  }
  // Position -1 appends, so rows come in the order of the add() calls.
  void add(const std::string &path) { morvek_renamer_model_insert(model, file(path), -1); }
  // The style is set before the model learns of the mode and the renamer. Nothing is computed yet
  // on return; that takes settle().
  void use(ModelTestStyle style, MorvekRenamerMode mode = MORVEK_RENAMER_MODE_BOTH) {
    renamer->style = style;
    morvek_renamer_model_set_mode(model, mode);
    morvek_renamer_model_set_renamer(model, MORVEKX_RENAMER(renamer));
  }
  // Runs the recomputation to its end.
  static void settle() {
    // Iterates without blocking until no source is ready. Idle work is thus finished, but a timer
    // that is not yet due is not waited for.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  std::vector<Row> rows() {
    std::vector<Row> out;
    GtkTreeIter iter;
    GtkTreeModel *tree = GTK_TREE_MODEL(model);
    for (gboolean ok = gtk_tree_model_get_iter_first(tree, &iter); ok; ok = gtk_tree_model_iter_next(tree, &iter)) {
      gboolean conflict;
      gchar *old_name, *new_name;
      // gtk_tree_model_get returns copies of the strings, which have to be freed. Both must be
      // non-null to build a Row; a row without a new name yields an empty string.
      gtk_tree_model_get(tree, &iter, MORVEK_RENAMER_MODEL_COLUMN_CONFLICT, &conflict,
                         MORVEK_RENAMER_MODEL_COLUMN_OLDNAME, &old_name, MORVEK_RENAMER_MODEL_COLUMN_NEWNAME, &new_name,
                         -1);
      out.push_back({old_name, new_name, conflict != FALSE});
      g_free(old_name);
      g_free(new_name);
    }
    return out;
  }
  bool can_rename() { return morvek_renamer_model_get_can_rename(model) != FALSE; }

  TempDir dir;
  MorvekRenamerModel *model = nullptr;
  ModelTestRenamer *renamer = nullptr;
  std::vector<MorvekFile *> files;
};

}  // namespace

TEST_F(RenamerModel, EachModeRewritesItsPartOfTheName) {
  struct Case {
    MorvekRenamerMode mode;
    std::vector<std::string> new_names;
  };
  // A leading dot is a hidden name and a trailing dot no suffix; only the last dot counts.
  const std::vector<std::string> names = {"photo.jpg", ".bashrc", "notes.", "archive.tar.gz", "README"};
  // An empty string means that the mode leaves the name as it is: "README" is upper case already,
  // and ".bashrc" and "notes." have no suffix to change. For "archive.tar.gz" the name part is
  // "archive.tar" and the suffix "gz".
  const Case cases[] = {
      {MORVEK_RENAMER_MODE_NAME, {"PHOTO.jpg", ".BASHRC", "NOTES.", "ARCHIVE.TAR.gz", ""}},
      {MORVEK_RENAMER_MODE_SUFFIX, {"photo.JPG", "", "", "archive.tar.GZ", ""}},
      {MORVEK_RENAMER_MODE_BOTH, {"PHOTO.JPG", ".BASHRC", "NOTES.", "ARCHIVE.TAR.GZ", ""}},
  };
  for (const std::string &name : names) add(dir / name);
  for (const Case &c : cases) {
    use(STYLE_UPPER, c.mode);
    settle();
    std::vector<Row> expected;
    // No row conflicts, because none of the upper-case names exists in the folder.
    for (size_t i = 0; i < names.size(); ++i) expected.push_back({names[i], c.new_names[i], false});
    EXPECT_EQ(rows(), expected) << "mode " << c.mode;
    EXPECT_TRUE(can_rename());
  }
}

TEST_F(RenamerModel, MarksNamesThatCannotBeTaken) {
  struct Case {
    const char *what;
    std::vector<std::string> listed;
    std::vector<std::string> unlisted;  // also in the folder
    ModelTestStyle style;
    std::string fixed;
    std::vector<Row> expected;
    bool can_rename;
  };
  // Stray bytes on disk show as U+FFFD; a rename that kept them would write that character instead.
  const std::string stray = "a\377\376b.txt";
  // The expected texts come from GLib itself: the bytes 0xFF and 0xFE never occur in UTF-8, so the
  // display name differs from the name on disk.
  gchar *shown_c = g_filename_display_name(stray.c_str());
  const std::string shown = shown_c;
  g_free(shown_c);
  gchar *upper_c = g_utf8_strup(shown.c_str(), -1);
  const std::string upper = upper_c;
  g_free(upper_c);
  // A clash marks every listed row that takes part. With "b" and "B", the first wants the name
  // that the second keeps, so both are marked, and the unchanged "B" is shown in full instead of
  // as an empty string. The long name has 256 bytes, one more than the 255 that Linux file systems
  // commonly allow.
  const Case cases[] = {
      {"stray bytes the renamer kept", {stray}, {}, STYLE_UPPER, "", {{shown, upper, true}}, false},
      {"stray bytes the renamer replaced", {stray}, {}, STYLE_FIXED, "clean.txt", {{shown, "clean.txt", false}}, true},
      {"two files to one name",
       {"a.txt", "b.txt"},
       {},
       STYLE_FIXED,
       "same",
       {{"a.txt", "same", true}, {"b.txt", "same", true}},
       false},
      {"a name that another file in the folder has",
       {"a.txt", "b.txt"},
       {"B.TXT"},
       STYLE_UPPER,
       "",
       {{"a.txt", "A.TXT", false}, {"b.txt", "B.TXT", true}},
       false},
      {"the unchanged name of another listed file",
       {"b", "B"},
       {},
       STYLE_UPPER,
       "",
       {{"b", "B", true}, {"B", "B", true}},
       false},
      {"an empty name", {"a.txt"}, {}, STYLE_FIXED, "", {{"a.txt", "", true}}, false},
      {"a name with a slash", {"a.txt"}, {}, STYLE_FIXED, "x/y", {{"a.txt", "x/y", true}}, false},
      {"the parent folder", {"a.txt"}, {}, STYLE_FIXED, "..", {{"a.txt", "..", true}}, false},
      {"a name longer than the system allows",
       {"a.txt"},
       {},
       STYLE_FIXED,
       std::string(256, 'n'),
       {{"a.txt", std::string(256, 'n'), true}},
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case keeps the files of one case from counting as taken names in the
    // next.
    TempDir folder;
    morvek_renamer_model_clear(model);
    for (const std::string &name : c.unlisted) write_file(folder / name, "x");
    for (const std::string &name : c.listed) add(folder / name);
    *renamer->fixed = c.fixed;
    use(c.style);
    // From the second case on, the model already has this renamer and mode, so the new fixed text
    // has to be announced explicitly.
    morvekx_renamer_changed(MORVEKX_RENAMER(renamer));
    settle();
    EXPECT_EQ(rows(), c.expected);
    EXPECT_EQ(can_rename(), c.can_rename);
  }
}

// A file system that ignores case shows a file under every spelling of its name: the name that
// differs only in case is the file itself, which a case-only rename may take. A second hard link
// of that name is another name of the file and stays in the way. (A bind mount stands in for the
// file system that ignores case: the spelling shows the very inode, with one link.)
TEST_F(RenamerModel, CaseOnlyRenameMayTakeItsOwnOtherSpelling) {
  TempDir folder;
  write_file(folder / "a.txt", "x");
  // A bind mount needs an existing file to be mounted on; its own empty contents are hidden by the
  // mount.
  write_file(folder / "A.TXT", "");
  ASSERT_EQ(mount((folder / "a.txt").c_str(), (folder / "A.TXT").c_str(), nullptr, MS_BIND, nullptr), 0);
  write_file(folder / "b.txt", "x");
  // Both names now lead to one inode with a link count of 2, which is what tells this case from
  // the mounted spelling with its count of 1.
  ASSERT_EQ(link((folder / "b.txt").c_str(), (folder / "B.TXT").c_str()), 0);
  add(folder / "a.txt");
  add(folder / "b.txt");
  use(STYLE_UPPER);
  settle();
  EXPECT_EQ(rows(), (std::vector<Row>{{"a.txt", "A.TXT", false}, {"b.txt", "B.TXT", true}}));
  // Has to happen before the TempDir is destroyed at the end of the scope, as a file that is a
  // mount point cannot be unlinked.
  umount((folder / "A.TXT").c_str());
}

TEST_F(RenamerModel, SwapsAndFilesInOtherFoldersAreNoConflict) {
  TempDir other;
  add(dir / "a");
  add(dir / "b");
  add(other / "a");
  // The first and third rows both become "b", but in different folders. Within the first folder,
  // each of the two files gives up the name the other one takes.
  renamer->table->insert({{"a", "b"}, {"b", "a"}});
  use(STYLE_TABLE);
  settle();
  EXPECT_EQ(rows(), (std::vector<Row>{{"a", "b", false}, {"b", "a", false}, {"a", "b", false}}));
  EXPECT_TRUE(can_rename());
}

TEST_F(RenamerModel, RecomputesWhenTheRenamerOrModeChanges) {
  add(dir / "photo.jpg");
  EXPECT_FALSE(can_rename()) << "no renamer yet";
  use(STYLE_UPPER, MORVEK_RENAMER_MODE_NAME);
  EXPECT_FALSE(can_rename()) << "names not computed yet";
  settle();
  EXPECT_EQ(rows(), (std::vector<Row>{{"photo.jpg", "PHOTO.jpg", false}}));
  EXPECT_TRUE(can_rename());

  // Only the field changes here, so the call that follows is what makes the model ask the renamer
  // again.
  renamer->style = STYLE_SAME;
  morvekx_renamer_changed(MORVEKX_RENAMER(renamer));
  settle();
  EXPECT_EQ(rows(), (std::vector<Row>{{"photo.jpg", "", false}}));
  // The row is free of conflict, yet an unchanged name does not count as something to rename.
  EXPECT_FALSE(can_rename()) << "a renamer that changes nothing leaves nothing to rename";

  renamer->style = STYLE_UPPER;
  // Changing the mode recomputes the rows by itself, which also picks up the style set just
  // before.
  morvek_renamer_model_set_mode(model, MORVEK_RENAMER_MODE_SUFFIX);
  settle();
  EXPECT_EQ(rows(), (std::vector<Row>{{"photo.jpg", "photo.JPG", false}}));

  // Without a renamer the new names are emptied, not left at their last values.
  morvek_renamer_model_set_renamer(model, nullptr);
  settle();
  EXPECT_EQ(rows(), (std::vector<Row>{{"photo.jpg", "", false}}));
  EXPECT_FALSE(can_rename());
}

TEST_F(RenamerModel, RecomputesOneChangedRowPerIdleCall) {
  for (const char *name : {"a", "b", "c"}) add(dir / name);
  use(STYLE_UPPER);
  int changes = 0;
  // Connected after the rows and the renamer are in place, so only signals from the recomputation
  // are counted. The swapped form passes the counter as the first argument.
  g_signal_connect_swapped(model, "row-changed", G_CALLBACK(+[](int *count) { ++*count; }), &changes);
  // Other sources may be dispatched first, hence the loop; its limit of 100 keeps a model that
  // never reports a change from hanging the test.
  for (int i = 0; i < 100 && changes == 0; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(rows()[1].new_name, "") << "the second row waits for the next call";
  settle();
  // Three rows give three signals, so no row was reported twice.
  EXPECT_EQ(changes, 3);
  EXPECT_TRUE(can_rename());
}

TEST_F(RenamerModel, FollowsRenamesAndDeletionsFromOutside) {
  // Taken through file() instead of add() to keep the pointer for the later rename and reload. It
  // is files[0], and "b.txt" is files.back().
  MorvekFile *a = file(dir / "a.txt");
  morvek_renamer_model_insert(model, a, -1);
  add(dir / "b.txt");
  *renamer->fixed = "same";
  use(STYLE_FIXED);
  settle();
  ASSERT_EQ(rows(), (std::vector<Row>{{"a.txt", "same", true}, {"b.txt", "same", true}}));

  // While frozen the shown name follows the file, but nothing is recomputed.
  morvek_renamer_model_set_frozen(model, TRUE);
  *renamer->fixed = "other";
  morvekx_renamer_changed(MORVEKX_RENAMER(renamer));
  ASSERT_TRUE(morvek_file_rename(a, "c.txt", nullptr));
  settle();
  // The new text is still "same" although the renamer would now give "other".
  EXPECT_EQ(rows(), (std::vector<Row>{{"c.txt", "same", true}, {"b.txt", "same", true}}));
  EXPECT_FALSE(can_rename());

  // Unfreezing alone catches up with what was missed; the renamer does not have to announce its
  // change again.
  morvek_renamer_model_set_frozen(model, FALSE);
  settle();
  EXPECT_EQ(rows(), (std::vector<Row>{{"c.txt", "other", true}, {"b.txt", "other", true}}));

  // The file goes from the disk; the row goes with it and the other row is free again.
  int deleted = 0;
  g_signal_connect_swapped(model, "row-deleted", G_CALLBACK(+[](int *count) { ++*count; }), &deleted);
  ASSERT_EQ(unlink((dir / "c.txt").c_str()), 0);
  // Makes the file object notice that its file is gone, so the test does not depend on folder
  // monitoring.
  morvek_file_reload(a);
  settle();
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(rows(), (std::vector<Row>{{"b.txt", "other", false}}));
  EXPECT_TRUE(can_rename());

  // A rename from elsewhere while not frozen is recomputed from the new name.
  renamer->style = STYLE_UPPER;
  morvekx_renamer_changed(MORVEKX_RENAMER(renamer));
  ASSERT_TRUE(morvek_file_rename(files.back(), "d.txt", nullptr));
  settle();
  EXPECT_EQ(rows(), (std::vector<Row>{{"d.txt", "D.TXT", false}}));
}

TEST_F(RenamerModel, InsertReorderAndRemoveKeepRowsAndIndicesInStep) {
  for (const char *name : {"0", "1", "2", "3", "4"}) add(dir / name);
  // This file is already listed at position 2. The insertion adds no row and does not move the old
  // one, as the order after the reordering below confirms.
  morvek_renamer_model_insert(model, files[2], 0);
  EXPECT_EQ(gtk_tree_model_iter_n_children(GTK_TREE_MODEL(model), nullptr), 5) << "one row per file";
  use(STYLE_INDEXED);
  settle();

  std::vector<gint> order;
  g_signal_connect(model, "rows-reordered",
                   G_CALLBACK(+[](GtkTreeModel *tree, GtkTreePath *, GtkTreeIter *, gint *new_order, gpointer data) {
                     // The array is only valid during the signal, so it is copied. By GTK's
                     // convention, entry i holds the old position of the row now at i.
                     auto *out = static_cast<std::vector<gint> *>(data);
                     out->assign(new_order, new_order + gtk_tree_model_iter_n_children(tree, nullptr));
                   }),
                   &order);
  // Moves rows 0 and 2 in front of old position 4. Rows 1 and 3 close up, the moved pair follows
  // in its own order, and row 4 stays last: 1, 3, 0, 2, 4.
  GList *paths = g_list_append(nullptr, gtk_tree_path_new_from_indices(0, -1));
  paths = g_list_append(paths, gtk_tree_path_new_from_indices(2, -1));
  morvek_renamer_model_reorder(model, paths, 4);
  g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  EXPECT_EQ(order, (std::vector<gint>{1, 3, 0, 2, 4}));
  settle();
  EXPECT_EQ(
      rows(),
      (std::vector<Row>{
          {"1", "1-0", false}, {"3", "3-1", false}, {"0", "0-2", false}, {"2", "2-3", false}, {"4", "4-4", false}}))
      << "numbering follows the new positions";

  GtkTreePath *first = gtk_tree_path_new_from_indices(0, -1);
  morvek_renamer_model_remove(model, first);
  gtk_tree_path_free(first);
  settle();
  // Removing "1" moves "3" from index 1 to 0, so its text goes from "3-1" to "3-0".
  EXPECT_EQ(rows().front(), (Row{"3", "3-0", false}));

  morvek_renamer_model_clear(model);
  EXPECT_TRUE(rows().empty());
  EXPECT_FALSE(can_rename());
}
