/*
 * Puts a list model on real folders and checks that its rows, their order and the signals that
 * announce them agree. A Mirror rebuilds the row list from the signals alone, and its check
 * compares that list with the rows read through the tree model interface. The fixture connects the
 * mirror before it sets the folder, checks after each sort, and runs the main loop until changes
 * made by other processes arrive. Expected orders come from written lists or from a standard
 * stable sort or insertion that calls the name comparison itself. File pointers in these lists are
 * borrowed and hold good while the model or folder keeps the files.
 */
#include "browser/list-model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/test-env.h"
#include "vfs/vfs.h"

using namespace morvek::test;

namespace {

std::string name_of(MorvekFile *file) { return morvek_file_get_display_name(file); }

// Mirrors the model's row signals into a plain list, so that every announced position can be
// compared with the model's real rows after each change.
class Mirror {
 public:
  // Starts from the rows already there, so a mirror can also be put on a filled model. The
  // handlers get the address of this object, so it must stay where it is while they are connected.
  explicit Mirror(MorvekListModel *model) : model_(model) {
    rows_ = actual();
    auto *m = GTK_TREE_MODEL(model);
    ids_.push_back(g_signal_connect(m, "row-inserted", G_CALLBACK(inserted), this));
    ids_.push_back(g_signal_connect(m, "row-deleted", G_CALLBACK(deleted), this));
    ids_.push_back(g_signal_connect(m, "rows-reordered", G_CALLBACK(reordered), this));
    ids_.push_back(g_signal_connect(m, "row-changed", G_CALLBACK(changed), this));
  }
  ~Mirror() {
    // Needs a living model, so a mirror has to be destroyed before the model's last reference is
    // dropped.
    for (gulong id : ids_) g_signal_handler_disconnect(model_, id);
  }

  // The model's rows, walked through the tree model interface.
  std::vector<MorvekFile *> actual() const {
    std::vector<MorvekFile *> out;
    GtkTreeIter iter;
    auto *m = GTK_TREE_MODEL(model_);
    // gtk_tree_model_get returns the file with a new reference, which is dropped at once below.
    // The pointers in the result are therefore borrowed from the model.
    for (gboolean ok = gtk_tree_model_get_iter_first(m, &iter); ok; ok = gtk_tree_model_iter_next(m, &iter)) {
      MorvekFile *file = nullptr;
      gtk_tree_model_get(m, &iter, MORVEK_COLUMN_FILE, &file, -1);
      out.push_back(file);
      g_object_unref(file);
    }
    return out;
  }

  // Every row found by its position is the row at that position, and tells that position back.
  void check_positions(const std::vector<MorvekFile *> &rows, const char *when) const {
    // Row n is reached by its path and as the nth child, and then asked for its path again, so the
    // three ways of naming a row have to agree.
    auto *m = GTK_TREE_MODEL(model_);
    for (gsize n = 0; n < rows.size(); ++n) {
      GtkTreePath *path = gtk_tree_path_new_from_indices(gint(n), -1);
      GtkTreeIter by_path, nth;
      ASSERT_TRUE(gtk_tree_model_get_iter(m, &by_path, path)) << when;
      ASSERT_TRUE(gtk_tree_model_iter_nth_child(m, &nth, nullptr, gint(n))) << when;
      // user_data is where the model keeps what identifies a row, so equal values mean that both
      // ways led to the same one.
      EXPECT_EQ(by_path.user_data, nth.user_data) << when;
      MorvekFile *file = nullptr;
      gtk_tree_model_get(m, &by_path, MORVEK_COLUMN_FILE, &file, -1);
      EXPECT_EQ(file, rows[n]) << "row " << n << " by its position after " << when;
      g_object_unref(file);
      GtkTreePath *back = gtk_tree_model_get_path(m, &by_path);
      EXPECT_EQ(gtk_tree_path_compare(back, path), 0) << when;
      gtk_tree_path_free(back);
      gtk_tree_path_free(path);
    }
    GtkTreeIter past;
    // The position just past the last row must be refused. For an empty model this asks for row 0.
    EXPECT_FALSE(gtk_tree_model_iter_nth_child(m, &past, nullptr, gint(rows.size()))) << when;
    // Rows asked for out of order, last first, tell their positions all the same.
    std::vector<GtkTreeIter> iters;
    GtkTreeIter iter;
    for (gboolean ok = gtk_tree_model_get_iter_first(m, &iter); ok; ok = gtk_tree_model_iter_next(m, &iter))
      iters.push_back(iter);
    // The decrement sits in the condition, so n runs from size - 1 down to 0 without the unsigned
    // value wrapping, and an empty list is skipped. The saved iterators are still good because no
    // row changes in between.
    for (gsize n = iters.size(); n-- > 0;) {
      GtkTreePath *back = gtk_tree_model_get_path(m, &iters[n]);
      ASSERT_NE(back, nullptr) << when;
      EXPECT_EQ(gtk_tree_path_get_indices(back)[0], gint(n)) << when;
      gtk_tree_path_free(back);
    }
  }

  // Compares the signal-built list with the real rows, then its length with both counts the model
  // offers. A missing, doubled or misplaced signal shows up here, named after the change that came
  // before.
  void check(const char *when) const {
    const std::vector<MorvekFile *> rows = actual();
    check_positions(rows, when);
    EXPECT_EQ(rows_, rows) << "row signals disagree with the rows after " << when;
    EXPECT_EQ(rows_.size(), morvek_list_model_get_num_files(model_)) << when;
    EXPECT_EQ(gint(rows_.size()), gtk_tree_model_iter_n_children(GTK_TREE_MODEL(model_), nullptr)) << when;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (MorvekFile *f : actual()) out.push_back(name_of(f));
    return out;
  }

  // Public so that a test can set a counter to zero and then count the signals of a single step.
  int reorders = 0;
  int changes = 0;

 private:
  // The model is flat, so a path has one index and that index is the row.
  static gint index_of(GtkTreePath *path) { return gtk_tree_path_get_indices(path)[0]; }
  static void inserted(GtkTreeModel *m, GtkTreePath *path, GtkTreeIter *iter, Mirror *self) {
    MorvekFile *file = nullptr;
    gtk_tree_model_get(m, iter, MORVEK_COLUMN_FILE, &file, -1);
    const gint at = index_of(path);
    // A position equal to the size is allowed, as that is how a row is added at the end.
    ASSERT_LE(gsize(at), self->rows_.size());
    self->rows_.insert(self->rows_.begin() + at, file);
    g_object_unref(file);
  }
  static void deleted(GtkTreeModel *, GtkTreePath *path, Mirror *self) {
    const gint at = index_of(path);
    // The row has already gone from the model, so the signal brings no iterator and the path tells
    // where the row was. It must name an existing entry, hence less than and not less or equal.
    ASSERT_LT(gsize(at), self->rows_.size());
    self->rows_.erase(self->rows_.begin() + at);
  }
  static void reordered(GtkTreeModel *, GtkTreePath *, GtkTreeIter *, gint *new_order, Mirror *self) {
    std::vector<MorvekFile *> next(self->rows_.size());
    // new_order[n] is the old position of the row that is now at n. With rows a, b, c and the
    // order 2, 0, 1, the result is c, a, b.
    for (gsize n = 0; n < next.size(); ++n) next[n] = self->rows_[gsize(new_order[n])];
    self->rows_ = next;
    ++self->reorders;
  }
  static void changed(GtkTreeModel *m, GtkTreePath *path, GtkTreeIter *iter, Mirror *self) {
    MorvekFile *file = nullptr;
    gtk_tree_model_get(m, iter, MORVEK_COLUMN_FILE, &file, -1);
    // A change must not move a row, so the list stays as it is and only the position is compared.
    // at() throws on a position outside the list.
    EXPECT_EQ(self->rows_.at(gsize(index_of(path))), file) << "row-changed at a wrong position";
    g_object_unref(file);
    ++self->changes;
  }

  // Borrowed without a reference; the fixture owns the model.
  MorvekListModel *model_;
  std::vector<MorvekFile *> rows_;
  std::vector<gulong> ids_;
};

class ListModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { morvek_vfs_init(); }

  // The mirror goes first because its destructor disconnects from the model.
  // StatusKeysSortWithoutTypingTheRows also calls this by hand between its cases.
  void TearDown() override {
    mirror.reset();
    if (model) g_object_unref(model);
    if (folder) g_object_unref(folder);
    if (dir_file) g_object_unref(dir_file);
  }

  void open(const std::string &where) {
    MorvekVfsPath *p = morvek_vfs_path_new(where.c_str(), nullptr);
    dir_file = morvek_file_get_for_path(p, nullptr);
    morvek_vfs_path_unref(p);
    folder = morvek_folder_get_for_file(dir_file);
    model = morvek_list_model_new();
    // The mirror is attached while the model is still empty, so the rows of the folder have to
    // arrive through signals.
    mirror = std::make_unique<Mirror>(model);
    morvek_list_model_set_folder(model, folder);
    mirror->check("setting the folder");
  }
  void expect_name_sort_as_the_comparison();
  void sort(MorvekColumn column, GtkSortType order = GTK_SORT_ASCENDING) {
    gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(model), column, order);
    mirror->check("sorting");
  }

  // Iterates without blocking and sleeps 2 ms when nothing is pending, so the deadline holds even
  // if no event ever comes. The default of 4000 ms becomes 4,000,000 in the microseconds of the
  // monotonic clock. The condition is asked once more at the end, so one that turns true at the
  // last moment still counts.
  static bool run_until(const std::function<bool()> &done, int ms = 4000) {
    const gint64 end = g_get_monotonic_time() + ms * 1000;
    while (!done() && g_get_monotonic_time() < end)
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    return done();
  }
  // Changes the folder from another process, so the model learns of it only through the folder. A
  // failing command is recorded as a fatal failure but ends just this helper, not the calling
  // test.
  static void sh(const std::string &script) {
    CommandResult r = run_command({"sh", "-c", script});
    ASSERT_EQ(r.status, 0) << script << ": " << r.err;
  }
  // The files are empty, so tests that need sizes write their own.
  void make(const std::vector<std::string> &files, const std::vector<std::string> &folders = {}) {
    for (const std::string &f : files) write_file(dir / f, "");
    for (const std::string &d : folders) ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0);
  }

  TempDir dir;
  MorvekFile *dir_file = nullptr;
  MorvekFolder *folder = nullptr;
  MorvekListModel *model = nullptr;
  std::unique_ptr<Mirror> mirror;
};

using Names = std::vector<std::string>;

// One row of the sort table: what to create, the settings to sort under, and the names expected
// from top to bottom.
struct SortCase {
  const char *what;
  Names files;
  Names folders;
  MorvekColumn column;
  GtkSortType order;
  bool case_sensitive;
  bool folders_first;
  Names expected;
};

// googletest finds this by its name and uses it to show the parameter; without it a failure would
// print the raw bytes of the struct.
void PrintTo(const SortCase &c, std::ostream *os) { *os << c.what; }

class ListModelSort : public ListModelTest, public testing::WithParamInterface<SortCase> {};

TEST_P(ListModelSort, RowsComeInTheExpectedOrder) {
  const SortCase &c = GetParam();
  make(c.files, c.folders);
  open(dir.path());
  // The settings are made before a sort column is chosen, and the check confirms that they leave
  // rows and signals in step even then.
  morvek_list_model_set_case_sensitive(model, c.case_sensitive);
  morvek_list_model_set_folders_first(model, c.folders_first);
  mirror->check("the settings");
  sort(c.column, c.order);
  EXPECT_EQ(mirror->names(), c.expected);

  gint column = -1;
  GtkSortType order = GTK_SORT_ASCENDING;
  // The model must also report the column and direction it was given, since a view reads its
  // header state from there.
  EXPECT_TRUE(gtk_tree_sortable_get_sort_column_id(GTK_TREE_SORTABLE(model), &column, &order));
  EXPECT_EQ(column, c.column);
  EXPECT_EQ(order, c.order);
}

// Tells apart three rules: with case, A comes before a9, and a9 comes before a10 because 9 is less
// than 10, although a comparison by characters would put a10 first.
const Names kMixed = {"b", "A", "a10", "a9"};

// In name_descending the folder z still leads, so the direction turns the names around within each
// kind but not the kinds. In natural_numbers, file10 and file010 have the same value 10 and the
// one with the leading zero comes second. raw_file_name compares characters instead of numbers, so
// file10 comes before file9, because 1 is below 9.
INSTANTIATE_TEST_SUITE_P(
    Table, ListModelSort,
    testing::Values(
        SortCase{
            "name", kMixed, {"z"}, MORVEK_COLUMN_NAME, GTK_SORT_ASCENDING, true, true, {"z", "A", "a9", "a10", "b"}},
        SortCase{"name_descending",
                 kMixed,
                 {"z"},
                 MORVEK_COLUMN_NAME,
                 GTK_SORT_DESCENDING,
                 true,
                 true,
                 {"z", "b", "a10", "a9", "A"}},
        SortCase{"name_mixed_with_folders",
                 kMixed,
                 {"z"},
                 MORVEK_COLUMN_NAME,
                 GTK_SORT_ASCENDING,
                 true,
                 false,
                 {"A", "a9", "a10", "b", "z"}},
        SortCase{"name_without_case",
                 {"B", "a", "C", "d"},
                 {},
                 MORVEK_COLUMN_NAME,
                 GTK_SORT_ASCENDING,
                 false,
                 true,
                 {"a", "B", "C", "d"}},
        SortCase{"name_with_case",
                 {"B", "a", "C", "d"},
                 {},
                 MORVEK_COLUMN_NAME,
                 GTK_SORT_ASCENDING,
                 true,
                 true,
                 {"B", "C", "a", "d"}},
        SortCase{"natural_numbers",
                 {"file100", "file010", "file2", "file10", "file1"},
                 {"dir10", "dir9"},
                 MORVEK_COLUMN_NAME,
                 GTK_SORT_ASCENDING,
                 true,
                 true,
                 {"dir9", "dir10", "file1", "file2", "file10", "file010", "file100"}},
        SortCase{"raw_file_name",
                 {"file10", "file9", "File1"},
                 {},
                 MORVEK_COLUMN_FILE_NAME,
                 GTK_SORT_ASCENDING,
                 true,
                 true,
                 {"File1", "file10", "file9"}}));

// By name the files would come as big, medium, small, the exact opposite of the order by size, so
// a sort that fell back to names would fail. sub leads because folders come first by default,
// whatever size the file system reports for it.
TEST_F(ListModelTest, SortsBySizeFromRealSizes) {
  write_file(dir / "big", std::string(3000, 'x'));
  write_file(dir / "small", "x");
  write_file(dir / "medium", std::string(200, 'x'));
  make({}, {"sub"});
  open(dir.path());
  sort(MORVEK_COLUMN_SIZE);
  EXPECT_EQ(mirror->names(), (Names{"sub", "small", "medium", "big"})) << "sorted by the sizes a listing guessed";
}

TEST_F(ListModelTest, DirectionChangeIsOneReorderingThatReversesTheRows) {
  make({"a", "b", "c", "d"});
  open(dir.path());
  sort(MORVEK_COLUMN_NAME);
  // Cleared so that just the change of direction is counted: it has to arrive as one
  // rows-reordered signal, not as rows removed and added.
  mirror->reorders = 0;
  sort(MORVEK_COLUMN_NAME, GTK_SORT_DESCENDING);
  EXPECT_EQ(mirror->reorders, 1);
  EXPECT_EQ(mirror->names(), (Names{"d", "c", "b", "a"}));

  // A column without a sort function keeps the current one.
  sort(MORVEK_COLUMN_METAINFO, GTK_SORT_DESCENDING);
  // The request above is ignored as a whole by the model's column, which must still be the name.
  // The direction is not asked for, so null is passed for it.
  gint column = -1;
  gtk_tree_sortable_get_sort_column_id(GTK_TREE_SORTABLE(model), &column, nullptr);
  EXPECT_EQ(column, MORVEK_COLUMN_NAME);
}

TEST_F(ListModelTest, NaturalOrderIsTheReadingOrderOfTheFolder) {
  Names created;
  // 97 is a prime that does not divide 7919, so the 40 names are distinct. They start with f0, f62
  // and f27, which keeps the order of creation apart from the order by name.
  for (int n = 0; n < 40; ++n) created.push_back("f" + std::to_string(n * 7919 % 97));
  make(created, {"d1", "d2"});
  open(dir.path());
  // ls -f prints the entries as the directory yields them, unsorted and with the dot entries,
  // which are filtered out below.
  CommandResult ls = run_command({"ls", "-f", dir.path()});
  ASSERT_EQ(ls.status, 0);
  Names expected;
  std::istringstream lines(ls.out);
  for (std::string line; std::getline(lines, line);)
    if (line != "." && line != "..") expected.push_back(line);
  EXPECT_EQ(mirror->names(), expected) << "a new model does not show the reading order";

  sort(MORVEK_COLUMN_NAME);
  // Makes sure that the sort by name really moved rows, since the return to natural order would
  // otherwise prove nothing.
  EXPECT_NE(mirror->names(), expected);
  sort(MORVEK_COLUMN_NONE);
  EXPECT_EQ(mirror->names(), expected) << "switching back to natural order";

  // A file created later comes after the rows of its kind.
  sh("touch '" + (dir / "0-late") + "'");
  ASSERT_TRUE(run_until([&] { return mirror->names().size() == expected.size() + 1; }));
  mirror->check("a created file");
  // By name 0-late would come before the names in d and f, so its last place shows that the
  // natural order is still in force.
  EXPECT_EQ(mirror->names().back(), "0-late");
}

// Names with a leading dot count as hidden, and so do those with a trailing tilde, as c~ shows.
TEST_F(ListModelTest, HiddenFilesAreShownAndHiddenAtTheirSortedPlaces) {
  make({"b", ".a", "d", "c~"}, {".hdir"});
  open(dir.path());
  sort(MORVEK_COLUMN_NAME);
  EXPECT_EQ(mirror->names(), (Names{"b", "d"}));

  sh("touch '" + (dir / ".late") + "' '" + (dir / "c") + "'");
  // Two files were created but only c may add a row, so the wait is for three rows and not four.
  ASSERT_TRUE(run_until([&] { return mirror->names().size() == 3; }));
  mirror->check("files created outside");
  EXPECT_EQ(mirror->names(), (Names{"b", "c", "d"})) << "a hidden file got a row";

  morvek_list_model_set_show_hidden(model, TRUE);
  mirror->check("showing hidden files");
  // .hdir leads as a folder. Among the files the dot sorts before letters, and c comes before c~
  // because it is the beginning of it.
  EXPECT_EQ(mirror->names(), (Names{".hdir", ".a", ".late", "b", "c", "c~", "d"}));

  morvek_list_model_set_show_hidden(model, FALSE);
  mirror->check("hiding hidden files");
  EXPECT_EQ(mirror->names(), (Names{"b", "c", "d"}));

  // A hidden file that goes while hidden leaves nothing behind to show later.
  sh("rm '" + (dir / ".late") + "' '" + (dir / "b") + "'");
  // rm takes .late first and then b. Only the going of b shows in the row count, so the wait ends
  // on the later of the two removals.
  ASSERT_TRUE(run_until([&] { return mirror->names().size() == 2; }));
  morvek_list_model_set_show_hidden(model, TRUE);
  mirror->check("showing again");
  EXPECT_EQ(mirror->names(), (Names{".hdir", ".a", "c", "c~", "d"}));
}

TEST_F(ListModelTest, ChangesAndRemovalsKeepTheMirrorInStep) {
  Names created;
  for (int n = 0; n < 30; ++n) created.push_back("n" + std::to_string(n));
  make(created);
  open(dir.path());
  sort(MORVEK_COLUMN_NAME);
  // Remove several at once through a reload, then change some through the shell.
  sh("cd '" + dir.path() + "' && rm n3 n17 n29 n0 && touch n100 n5x");
  // Reloads at once instead of waiting for the folder to notice, so the four removals and two
  // additions are met together: 30 - 4 + 2 = 28 rows.
  morvek_folder_reload(folder);
  mirror->check("a reload with additions and removals");
  EXPECT_EQ(mirror->names().size(), 28u);
  mirror->changes = 0;
  sh("cd '" + dir.path() + "' && echo x >> n7 && echo x >> n21");
  // At least two, one for each file written to; a single write may be announced more than once.
  EXPECT_TRUE(run_until([&] { return mirror->changes >= 2; })) << "changes of files did not reach the rows";
  mirror->check("changes");

  // Each of these can reorder or redraw rows while a sort by name is active, and the mirror has to
  // follow all three.
  morvek_list_model_set_folders_first(model, FALSE);
  morvek_list_model_set_case_sensitive(model, FALSE);
  morvek_list_model_set_date_style(model, MORVEK_DATE_STYLE_ISO);
  mirror->check("setting changes");

  // A null folder empties the model, and the check confirms that each row that went was announced.
  morvek_list_model_set_folder(model, nullptr);
  mirror->check("dropping the folder");
  EXPECT_EQ(morvek_list_model_get_num_files(model), 0u);
}

TEST_F(ListModelTest, ModelLetsGoOfADestroyedFolder) {
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  write_file(dir / "sub/x", "");
  open(dir / "sub");
  EXPECT_EQ(morvek_list_model_get_num_files(model), 1u);
  sh("rm -rf '" + (dir / "sub") + "'");
  // The fixture still holds its own reference to the folder, so the model has to let go because
  // the directory is gone, not because the object was freed.
  EXPECT_TRUE(run_until([&] { return morvek_list_model_get_folder(model) == nullptr; }));
  mirror->check("the folder's destruction");
}

TEST_F(ListModelTest, StatusTexts) {
  open(dir.path());
  guint64 free_space = 0;
  ASSERT_TRUE(morvek_vfs_info_get_free_space(morvek_file_get_info(dir_file), &free_space));
  gchar *text = morvek_list_model_get_statusbar_text(model, nullptr);
  // Finding the text at position 0 tests the beginning only, as the amount of free space changes
  // from run to run.
  EXPECT_EQ(std::string(text).rfind("0 items, Free space: ", 0), 0u) << text;
  g_free(text);
  // Releases in the order TearDown uses, but keeps dir_file, which the second half needs to get
  // the folder again.
  mirror.reset();
  g_object_unref(model);
  g_object_unref(folder);
  model = nullptr;

  write_file(dir / "a.txt", std::string(100, 'a'));
  write_file(dir / "b.txt", std::string(200, 'b'));
  write_file(dir / "empty", "");
  ASSERT_EQ(symlink("a.txt", (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
  folder = morvek_folder_get_for_file(dir_file);
  morvek_folder_reload(folder);
  model = morvek_list_model_new_with_folder(folder);
  // The model already has rows here, so the mirror takes them over instead of seeing them arrive.
  mirror = std::make_unique<Mirror>(model);
  sort(MORVEK_COLUMN_NAME);
  ASSERT_EQ(mirror->names(), (Names{"a.txt", "b.txt", "dangling", "empty", "link"}));

  text = morvek_list_model_get_statusbar_text(model, nullptr);
  // The links count as 100 for the target of link and 7 for dangling, so the sum is 100 + 200 + 0
  // + 100 + 7 = 407.
  EXPECT_EQ(std::string(text).rfind("5 items (407 B), Free space: ", 0), 0u) << "the sum counts real sizes: " << text;
  g_free(text);

  // Takes row numbers in the sorted order above: 0 a.txt, 1 b.txt, 2 dangling, 3 empty, 4 link.
  // The paths are made here and freed together with their list.
  auto selected = [&](std::vector<int> rows) {
    GList *paths = nullptr;
    for (int r : rows) paths = g_list_append(paths, gtk_tree_path_new_from_indices(r, -1));
    gchar *t = morvek_list_model_get_statusbar_text(model, paths);
    g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    std::string out = t;
    g_free(t);
    return out;
  };
  EXPECT_EQ(selected({0, 1}), "2 items selected (300 B)");
  EXPECT_EQ(selected({3, 2}), "2 items selected (7 B)") << "a dangling link is 7 bytes of target name";
  MorvekFile *a = mirror->actual()[0];
  // The type's description comes from the installed MIME database, so it is looked up instead of
  // written into the expected text.
  const std::string comment = morvek_vfs_mime_info_get_comment(morvek_file_get_mime_info(a));
  EXPECT_EQ(selected({0}), "\"a.txt\" (100 B) " + comment);
  // A link shows the size and type of its target, marked as a link. One whose target is missing
  // shows neither.
  EXPECT_EQ(selected({4}), "\"link\" (100 B) link to " + comment);
  EXPECT_EQ(selected({2}), "\"dangling\" broken link");
}

// The image size comes from the file's head: a sparse file of 8 GiB that starts like an image
// would otherwise be read to its end while the window waits (about half a minute).
TEST_F(ListModelTest, StatusTextOfAnImageReadsOnlyItsHead) {
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 30, 20);
  // A new pixbuf has undefined contents, so it is filled before it is saved.
  gdk_pixbuf_fill(pixbuf, 0x336699ff);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, (dir / "a.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  // The image data is complete, but an open comment follows it. Together with the zeros added
  // below, a reader that looks for the end of the comment would have to go through the whole file.
  write_file(dir / "b.xpm", "/* XPM */\nstatic char *x[] = {\n\"3 2 1 1\",\n\"a c #ffffff\",\n\"aaa\",\n\"aaa\"};\n/*");
  // Extends the file to 8 << 30 bytes without writing them, which takes hardly any disk space
  // where sparse files are supported. The LL suffix is needed because the value does not fit in an
  // int.
  ASSERT_EQ(truncate((dir / "b.xpm").c_str(), 8LL << 30), 0);
  open(dir.path());
  sort(MORVEK_COLUMN_NAME);
  ASSERT_EQ(mirror->names(), (Names{"a.png", "b.xpm"}));
  auto selected = [&](int row) {
    GList *paths = g_list_append(nullptr, gtk_tree_path_new_from_indices(row, -1));
    gchar *t = morvek_list_model_get_statusbar_text(model, paths);
    g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    std::string out = t;
    g_free(t);
    return out;
  };
  EXPECT_NE(selected(0).find(", Image Size: 30x20"), std::string::npos) << selected(0);
  // Measures processor time and not elapsed time, so other work on the machine does not count
  // towards the limit of two seconds.
  const gint64 start = morvek::test::process_cpu_time_us();
  const std::string sparse = selected(1);
  EXPECT_LT(morvek::test::process_cpu_time_us() - start, 2 * G_USEC_PER_SEC) << sparse;
}

TEST_F(ListModelTest, PathsForFilesAndPatternsComeInReverseRowOrder) {
  make({"a.txt", "b.png", "c.txt", "d.txt"});
  open(dir.path());
  sort(MORVEK_COLUMN_NAME);
  // Takes over the paths: it reads the row numbers, then frees both the list and the paths in it.
  auto indices = [](GList *paths) {
    std::vector<int> out;
    for (GList *lp = paths; lp; lp = lp->next)
      out.push_back(gtk_tree_path_get_indices(static_cast<GtkTreePath *>(lp->data))[0]);
    g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    return out;
  };
  // The pattern matches rows 0, 2 and 3 and skips b.png at row 1, and the result lists them from
  // the bottom up.
  EXPECT_EQ(indices(morvek_list_model_get_paths_for_pattern(model, "*.txt")), (std::vector<int>{3, 2, 0}));
  std::vector<MorvekFile *> rows = mirror->actual();
  GList *files = g_list_append(g_list_append(nullptr, rows[1]), rows[3]);
  EXPECT_EQ(indices(morvek_list_model_get_paths_for_files(model, files)), (std::vector<int>{3, 1}));
  // Frees the list nodes alone, since the files are borrowed from the model's rows.
  g_list_free(files);
}

}  // namespace

namespace {

// Gives a borrowed pointer, as the reference taken by the lookup is dropped before returning. It
// holds good while the row is in the model.
MorvekFile *row_file(MorvekListModel *model, gint index) {
  GtkTreeIter iter;
  EXPECT_TRUE(gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(model), &iter, nullptr, index));
  MorvekFile *file = nullptr;
  gtk_tree_model_get(GTK_TREE_MODEL(model), &iter, MORVEK_COLUMN_FILE, &file, -1);
  g_object_unref(file);
  return file;
}

// A sort by a fact of the status reads only the status: the order is the real one (a link counts
// with its target), and no row is typed until it is shown.
TEST_F(ListModelTest, StatusKeysSortWithoutTypingTheRows) {
  struct Case {
    MorvekColumn column;
    Names expected;
  };
  // link-to-big carries the size, date and mode of b-big, so the two tie in all three columns and
  // b-big comes first. By permissions the files go 600, 640, 644, and by date 2001, 2002, 2003.
  // sub leads each time as a folder.
  const Case cases[] = {
      {MORVEK_COLUMN_SIZE, {"sub", "c-small", "a-medium", "b-big", "link-to-big"}},
      {MORVEK_COLUMN_DATE_MODIFIED, {"sub", "b-big", "link-to-big", "a-medium", "c-small"}},
      {MORVEK_COLUMN_PERMISSIONS, {"sub", "a-medium", "c-small", "b-big", "link-to-big"}},
  };
  write_file(dir / "b-big", std::string(3000, 'x'));
  write_file(dir / "c-small", "x");
  write_file(dir / "a-medium", std::string(200, 'x'));
  make({}, {"sub"});
  ASSERT_EQ(symlink("b-big", (dir / "link-to-big").c_str()), 0);
  // The -h option dates the link itself and not its target. The target has the same date, so the
  // pair ties either way.
  sh("cd '" + dir.path() + "' && touch -d '2001-01-01' b-big && touch -h -d '2001-01-01' link-to-big && " +
     "touch -d '2002-01-01' a-medium && touch -d '2003-01-01' c-small && chmod 600 a-medium && chmod 640 c-small && "
     "chmod 644 b-big");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.column);
    open(dir.path());
    sort(c.column);
    EXPECT_EQ(mirror->names(), c.expected);
    for (gint i = 0; i < gint(c.expected.size()); ++i) {
      // The flag marks an info that was filled from the status alone. It must still be set on
      // every row after the sort, which shows that the sort did not type the files.
      const MorvekVfsInfo *info = morvek_file_get_info(row_file(model, i));
      EXPECT_NE(info->flags & MORVEK_VFS_FILE_FLAGS_FAST, 0u) << c.expected[gsize(i)] << " was typed in full";
    }
    const auto big = std::find(c.expected.begin(), c.expected.end(), "b-big") - c.expected.begin();
    // The size is the real 3000 although the file has not been typed.
    EXPECT_EQ(morvek_file_get_size(row_file(model, gint(big))), 3000u);
    // A shown row is typed when it is first drawn.
    GtkTreeIter iter;
    // Row 1 is the first file, as row 0 is the folder. Asking for its type is what a view does to
    // draw it, and that has to clear the flag.
    ASSERT_TRUE(gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(model), &iter, nullptr, 1));
    gchar *type = nullptr;
    gtk_tree_model_get(GTK_TREE_MODEL(model), &iter, MORVEK_COLUMN_TYPE, &type, -1);
    g_free(type);
    EXPECT_EQ(morvek_file_get_info(row_file(model, 1))->flags & MORVEK_VFS_FILE_FLAGS_FAST, 0u);
    // Drops the mirror, model, folder and directory so that the next case can open them anew. The
    // pointers are then set to null because the framework calls TearDown once more at the end and
    // would release them a second time.
    TearDown();
    model = nullptr;
    folder = nullptr;
    // Nobody holds the files now: the next case starts from a fresh listing.
    dir_file = nullptr;
  }
}

// Names longer than what the sort carries of them sort among the short ones as the name
// comparison says, numbers and folders first included.
TEST_F(ListModelTest, LongAndShortNamesSortTogether) {
  // Both long names share their first 60 characters, so a key that holds only the beginning of a
  // name cannot tell them apart and the full names have to decide.
  const std::string long_a(60, 'a'), long_b = std::string(60, 'a') + "b";
  make({long_b + "10", long_b + "9", "aaa", long_a, "zz"}, {long_a + "-folder"});
  open(dir.path());
  // Puts the rows through another column first, so that the sort to name does not start from the
  // natural order.
  sort(MORVEK_COLUMN_SIZE);
  sort(MORVEK_COLUMN_NAME);
  // aaa comes before long_a, and long_a before long_b, because each is the beginning of the next.
  // The numbers at the end then put 9 before 10.
  EXPECT_EQ(mirror->names(), (Names{long_a + "-folder", "aaa", long_a, long_b + "9", long_b + "10", "zz"}));
  sort(MORVEK_COLUMN_NAME, GTK_SORT_DESCENDING);
  EXPECT_EQ(mirror->names(), (Names{long_a + "-folder", "zz", long_b + "10", long_b + "9", long_a, "aaa"}));
}

// The order a stable sort by the name comparison gives, as the model's settings say.
std::vector<MorvekFile *> by_name_comparison(std::vector<MorvekFile *> rows, bool case_sensitive, bool folders_first,
                                             int sign) {
  // The sign is applied to the comparison, and the result is not reversed as a whole. Equal names
  // therefore keep their order in rows in both directions, and with folders first the folders lead
  // in both as well.
  std::stable_sort(rows.begin(), rows.end(), [&](MorvekFile *a, MorvekFile *b) {
    const bool ad = morvek_file_get_info(a)->type == MORVEK_VFS_FILE_TYPE_DIRECTORY;
    const bool bd = morvek_file_get_info(b)->type == MORVEK_VFS_FILE_TYPE_DIRECTORY;
    if (folders_first && ad != bd) return ad;
    return morvek_file_compare_names(morvek_file_get_display_name(a), morvek_file_get_display_name(b), case_sensitive) *
               sign <
           0;
  });
  return rows;
}

// Re-sorts the model's folder to name under every setting (case, folders first, direction), each
// time from the unsorted order, and expects what by_name_comparison gives.
void ListModelTest::expect_name_sort_as_the_comparison() {
  for (const bool case_sensitive : {true, false})
    for (const bool folders_first : {true, false})
      for (const GtkSortType order : {GTK_SORT_ASCENDING, GTK_SORT_DESCENDING}) {
        SCOPED_TRACE(testing::Message() << "case " << case_sensitive << " folders first " << folders_first
                                        << " descending " << (order == GTK_SORT_DESCENDING));
        // Going back to the natural order each time gives a known starting point, which decides
        // the order of names that compare equal.
        sort(MORVEK_COLUMN_NONE);
        morvek_list_model_set_case_sensitive(model, case_sensitive);
        morvek_list_model_set_folders_first(model, folders_first);
        // Taken after the settings are in place and just before the sort, so it is exactly the
        // order the sort starts from.
        const std::vector<MorvekFile *> before = mirror->actual();
        sort(MORVEK_COLUMN_NAME, order);
        EXPECT_EQ(mirror->actual(),
                  by_name_comparison(before, case_sensitive, folders_first, order == GTK_SORT_DESCENDING ? -1 : 1));
      }
}

// Names built to meet every rule of the name comparison near the others: numbers of every length
// with and without leading zeros, beside text and the punctuation just below and above the
// digits, case, letters outside ASCII, and long shared beginnings. Re-sorting them to name must
// give exactly what a stable sort with the comparison itself gives.
TEST_F(ListModelTest, NameSortAgreesWithTheNameComparison) {
  // The 20-digit atom is above the largest signed 64-bit value, and two in a row make a number of
  // 40 digits, so numbers cannot be compared as plain integers. Neighbouring digit atoms also
  // join: "00" and "10" give 0010.
  const char *const atoms[] = {
      "a",     "A", "b", "B", "k", "0", "1",        "9",        "00",           "10",
      "007",   ".", "-", ":", " ", "_", "\xc3\xa9", "\xc3\x89", "\xe2\x84\xaa", "12345678901234567890",
      "photo-"};
  // A fixed seed gives the same names on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<std::string> names;
  std::vector<std::string> folders;
  // Ends at 400 distinct names. The second limit guards against looping forever if too few new
  // names come up.
  for (int n = 0; names.size() + folders.size() < 400 && n < 100000; ++n) {
    std::string name;
    const int atoms_in_name = 1 + int(random() % 7);
    for (int i = 0; i < atoms_in_name; ++i) name += atoms[random() % std::size(atoms)];
    // Names with a leading dot or a trailing tilde would be hidden and never get a row, and the
    // two special names cannot be created at all.
    if (name == "." || name == ".." || name[0] == '.' || name.back() == '~') continue;
    // Files and folders share one directory, so a name must be new to both lists.
    if (std::find(names.begin(), names.end(), name) != names.end() ||
        std::find(folders.begin(), folders.end(), name) != folders.end())
      continue;
    (n % 9 == 0 ? folders : names).push_back(name);
  }
  make(names, folders);
  open(dir.path());
  expect_name_sort_as_the_comparison();

  // A folder set on a model that already sorts by name comes in the same order.
  std::vector<MorvekFile *> sorted = mirror->actual();
  // The settings repeat the last round of the helper above: case ignored, folders mixed in,
  // descending. The sort column is set while the model is empty, so the rows have to be sorted as
  // the folder comes in.
  MorvekListModel *fresh = morvek_list_model_new();
  morvek_list_model_set_case_sensitive(fresh, FALSE);
  morvek_list_model_set_folders_first(fresh, FALSE);
  gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(fresh), MORVEK_COLUMN_NAME, GTK_SORT_DESCENDING);
  morvek_list_model_set_folder(fresh, folder);
  // The temporary mirror lives until the end of this statement, so it has disconnected before the
  // model is released.
  EXPECT_EQ(Mirror(fresh).actual(), sorted);
  g_object_unref(fresh);
}

// A folder of numbered files in a few families, as cameras and exports leave them, with the
// same names in other cases and some outside ASCII: the keys of most names share long
// beginnings and differ in a few digits, and some cannot tell two names apart. Every setting
// gives what a stable sort with the comparison itself gives.
TEST_F(ListModelTest, LargeNumberedFolderSortsAsTheNameComparison) {
  const char *const families[] = {"IMG_", "img_", "photo-", "Photo-", "\xc3\xa9t\xc3\xa9-", "scan ", "IMG_0"};
  const char *const suffixes[] = {".jpg", ".JPG", "", ".tar.gz", "-1.png"};
  std::mt19937 random(11);
  std::vector<std::string> names, folders;
  for (int n = 0; n < 3000; ++n) {
    std::string name = families[random() % std::size(families)];
    const int number = int(random() % 20000);
    // A third of the numbers are written plainly and the rest padded to six digits, so 42 appears
    // as 42 or 000042. With the family IMG_0 the padded form becomes IMG_0000042, which differs
    // from IMG_000042 only in its leading zeros.
    name += n % 3 == 0 ? std::to_string(number)
                       : (std::ostringstream() << std::setw(6) << std::setfill('0') << number).str();
    name += suffixes[random() % std::size(suffixes)];
    if (std::find(names.begin(), names.end(), name) != names.end() ||
        std::find(folders.begin(), folders.end(), name) != folders.end())
      continue;
    (n % 40 == 0 ? folders : names).push_back(name);
  }
  make(names, folders);
  open(dir.path());
  expect_name_sort_as_the_comparison();
}

// What a re-sort to name keeps of the last one must not outlive what it was made from: after each
// change between two sorts the rows come exactly as a stable sort with the comparison puts them.
TEST_F(ListModelTest, NameSortAfterChangesBetweenSortsAgreesWithTheComparison) {
  Names files;
  // 7 and 40 have no common factor, so each number from 0 to 39 occurs once. The remainder is odd
  // exactly when n is, so odd numbers get Item- and even ones item-, which is why the steps below
  // can name item-6.txt and Item-5.txt.
  for (int n = 0; n < 40; ++n) files.push_back((n % 2 != 0 ? "Item-" : "item-") + std::to_string(n * 7 % 40) + ".txt");
  make(files, {"sub", "Zeta"});
  open(dir.path());
  sort(MORVEK_COLUMN_NAME);
  // Looks among the current rows, so a step can find a file under the name that an earlier step
  // gave it.
  auto file_named = [this](const std::string &name) {
    for (MorvekFile *file : mirror->actual())
      if (name_of(file) == name) return file;
    ADD_FAILURE() << "no row " << name;
    return static_cast<MorvekFile *>(nullptr);
  };
  struct Step {
    const char *what;
    std::function<void()> change;
    bool sorts;  // the change itself re-sorts the rows
  };
  // The steps build on one another and must stay in this order: aaa-first comes from the first and
  // is renamed by the last, and the added ITEM-3.txt meets Item-3.txt while case is ignored, where
  // the two compare equal.
  const Step steps[] = {
      {"a row renamed", [&] { ASSERT_TRUE(morvek_file_rename(file_named("item-6.txt"), "aaa-first", nullptr)); }, false},
      {"a file that became a folder, seen first by the status reads of a sort by size",
       [&] {
         // The name stays the same while the kind changes, so anything kept per name from the last
         // sort would still say file.
         ASSERT_EQ(unlink((dir / "Item-5.txt").c_str()), 0);
         ASSERT_EQ(mkdir((dir / "Item-5.txt").c_str(), 0755), 0);
         sort(MORVEK_COLUMN_SIZE);
       },
       false},
      {"case sensitivity turned off", [&] { morvek_list_model_set_case_sensitive(model, FALSE); }, true},
      {"rows added", [&] {
         make({"ITEM-3.txt", "item-03.txt", "0"}, {"new-folder"});
         morvek_folder_reload(folder);
       },
       false},
      {"a folder's type forgotten", [&] { morvek_file_mark_stale(file_named("sub")); }, false},
      {"case sensitivity turned on", [&] { morvek_list_model_set_case_sensitive(model, TRUE); }, true},
      {"a row renamed among the others", [&] {
         ASSERT_TRUE(morvek_file_rename(file_named("aaa-first"), "Item-6.txt", nullptr));
       },
       false},
  };
  GtkSortType order = GTK_SORT_ASCENDING;
  for (const Step &step : steps) {
    SCOPED_TRACE(step.what);
    std::vector<MorvekFile *> before = mirror->actual();
    step.change();
    mirror->check(step.what);
    // A change that sorts by itself starts from the rows as they were before it, so that order is
    // kept for the expectation. For the others the order is taken again after the change, and the
    // direction is flipped so that the call asks for a new sort.
    if (!step.sorts) {
      before = mirror->actual();
      order = order == GTK_SORT_ASCENDING ? GTK_SORT_DESCENDING : GTK_SORT_ASCENDING;
      sort(MORVEK_COLUMN_NAME, order);
    }
    Names expected;
    // Folders first is passed as true because no step changes that setting. order holds the
    // direction of the last sort by name, which also applies when a step re-sorts by itself.
    for (MorvekFile *file : by_name_comparison(before, morvek_list_model_get_case_sensitive(model), true,
                                               order == GTK_SORT_DESCENDING ? -1 : 1))
      expected.push_back(name_of(file));
    EXPECT_EQ(mirror->names(), expected);
  }
}

// Files that a folder reports in several batches land where inserting them one by one would put
// them: each after the rows that compare equal, at the front, between rows and at the end.
TEST_F(ListModelTest, FilesAddedInBatchesLandAtTheirPlaces) {
  Names existing = {"ab", "m", "zz"};
  // 101 is prime, so the 60 numbers are distinct. They start with 0, 37, 74 and 10, which leaves
  // gaps for the batches to fill.
  for (int n = 0; n < 60; ++n) existing.push_back("f" + std::to_string(n * 37 % 101));
  make(existing, {"dir5"});
  open(dir.path());
  morvek_list_model_set_case_sensitive(model, FALSE);
  sort(MORVEK_COLUMN_NAME);

  std::vector<MorvekFile *> expected = mirror->actual();
  // Collects the files in the order the folder reports them, over however many signals it takes.
  // That order matters for names that compare equal.
  auto record = +[](MorvekFolder *, GList *files, std::vector<MorvekFile *> *out) {
    for (GList *lp = files; lp; lp = lp->next) out->push_back(MORVEK_FILE(lp->data));
  };
  std::vector<MorvekFile *> reported;
  const gulong id = g_signal_connect(folder, "files-added", G_CALLBACK(record), &reported);
  // Case is ignored here, so AB, aB and Ab all equal the existing ab, and M equals m. f7, f007 and
  // the like repeat one number with different leading zeros, while 0first, zzz and dir0 aim at the
  // edges of their kind.
  const std::vector<Names> batches = {
      {"0first", "AB", "f050", "f500", "zzz", "dir0", "aB", "f7a"},
      {"Ab", "AB2", "f05", "f0005", "f006", "f060", "m2", "M"},
      {"f007", "f7", "f070", "zz1", "0", "dir50"},
  };
  for (const Names &batch : batches) {
    reported.clear();
    for (const std::string &name : batch) {
      if (name.rfind("dir", 0) == 0)
        make({}, {name});
      else
        make({name});
    }
    // The main loop does not run while the files are being created, so the folder first reports
    // them from this reload and the whole batch arrives together.
    morvek_folder_reload(folder);
    mirror->check("a batch of new files");
    ASSERT_EQ(reported.size(), batch.size());
    // One by one: each before the first row that sorts after it.
    for (MorvekFile *file : reported) {
      // upper_bound skips the rows that compare equal, so a new file lands behind them. It needs
      // expected to be sorted by this same rule, which each insertion preserves.
      const auto at = std::upper_bound(expected.begin(), expected.end(), file, [](MorvekFile *f, MorvekFile *row) {
        const bool fd = morvek_file_get_info(f)->type == MORVEK_VFS_FILE_TYPE_DIRECTORY;
        const bool rd = morvek_file_get_info(row)->type == MORVEK_VFS_FILE_TYPE_DIRECTORY;
        if (fd != rd) return fd;
        return morvek_file_compare_names(morvek_file_get_display_name(f), morvek_file_get_display_name(row), FALSE) < 0;
      });
      expected.insert(at, file);
    }
    EXPECT_EQ(mirror->actual(), expected);
  }
  g_signal_handler_disconnect(folder, id);
  const Names names = mirror->names();
  const auto ab = std::find(names.begin(), names.end(), "ab");
  // Keeps the index below inside the list.
  ASSERT_LT(ab - names.begin() + 3, names.end() - names.begin());
  // The run of equal names begins with the existing ab, followed by AB and aB from the first
  // batch. Ab from the second batch therefore comes at offset 3.
  EXPECT_EQ(ab[3], "Ab") << "a later equal name goes after the earlier ones";
}

}  // namespace
