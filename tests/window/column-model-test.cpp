/*
 * Exercises the column model behind the details view, and the editor window that works on it,
 * against three preference strings: column order, visible columns and widths. Changes are driven
 * both ways: a preference is set and the model is read back, or the model or an editor button is
 * used and the preference, and in some tests the settings file, is read back. The fixtures share
 * one preferences object and one model, both fetched by open(), and a Signals member counts what
 * the model emits. Anything that must be in the settings file at load time has to be written
 * before open().
 */
#include "browser/column-model.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "window/column-editor.h"
#include "browser/preferences.h"
#include "browser/startup.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "vfs/vfs.h"

using morvek::test::run_main_loop_for;
using morvek::test::wait_until;

using namespace morvek::test;

namespace {

std::string settings_file() { return home() + "/.config/Morvek/morvekrc"; }

// Index is the row and value is the column id, so {4, 7, 8, ...} means column 4 sits in the first
// row. The entries are copied out of the model's array, so the result stays as it was when the
// model changes later.
std::vector<int> order_of(MorvekColumnModel *model) {
  const MorvekColumn *order = morvek_column_model_get_column_order(model);
  return std::vector<int>(order, order + MORVEK_N_VISIBLE_COLUMNS);
}

// Walks the column ids upwards, not the rows, so the result is sorted by id whatever the current
// order is. Moving a column never changes this list.
std::vector<int> visible_of(MorvekColumnModel *model) {
  std::vector<int> out;
  for (int c = 0; c < MORVEK_N_VISIBLE_COLUMNS; c++)
    if (morvek_column_model_get_column_visible(model, MorvekColumn(c))) out.push_back(c);
  return out;
}

// Indexed by column id, not by row: the 200 at index 4 in the default widths belongs to the name
// column even after that column has moved.
std::vector<int> widths_of(MorvekColumnModel *model) {
  std::vector<int> out;
  for (int c = 0; c < MORVEK_N_VISIBLE_COLUMNS; c++)
    out.push_back(morvek_column_model_get_column_width(model, MorvekColumn(c)));
  return out;
}

// Counts what the model announces.
struct Signals {
  int columns_changed = 0;
  int rows_changed = 0;
  std::vector<int> changed_rows;
  std::vector<int> reorder;
  // The model keeps the bare pointer s as handler data, so the handlers must be disconnected
  // before s goes away. The unary plus turns each lambda into a plain function pointer, which
  // G_CALLBACK can cast.
  static void connect(MorvekColumnModel *model, Signals *s) {
    g_signal_connect_swapped(model, "columns-changed", G_CALLBACK(+[](Signals *s) { s->columns_changed++; }), s);
    g_signal_connect(model, "row-changed",
                     G_CALLBACK(+[](GtkTreeModel *, GtkTreePath *path, GtkTreeIter *, Signals *s) {
                       s->rows_changed++;
                       // The model is a flat list, so the first index of the path is the row
                       // number.
                       s->changed_rows.push_back(gtk_tree_path_get_indices(path)[0]);
                     }),
                     s);
    g_signal_connect(model, "rows-reordered",
                     G_CALLBACK(+[](GtkTreeModel *, GtkTreePath *, GtkTreeIter *, gint *new_order, Signals *s) {
                       // GTK passes new_order indexed by new row, with the old row as value. The
                       // array belongs to the emitter, so it is copied here for checks made after
                       // the signal.
                       s->reorder.assign(new_order, new_order + MORVEK_N_VISIBLE_COLUMNS);
                     }),
                     s);
  }
};

class ColumnModel : public ::testing::Test {
 protected:
  // Runs once per test suite before its first test. The derived fixtures inherit it, so both calls
  // are repeated when several suites run in one process.
  static void SetUpTestSuite() {
    morvek_vfs_init();
    morvek_startup_register_transforms();
  }
  // Both pointers are null when open() was never reached, as when a derived SetUp skips, so each
  // is checked first.
  void TearDown() override {
    if (model) {
      // Matching on the data pointer alone removes the three handlers in one call. It has to come
      // before the fixture is destroyed, because signals is a member and a model kept alive
      // elsewhere would still call into it.
      g_signal_handlers_disconnect_matched(model, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &signals);
      g_object_unref(model);
    }
    if (preferences) g_object_unref(preferences);
  }
  // Called by the tests or by a derived SetUp, not by a SetUp here, so that a test can prepare the
  // settings file first. The signals are connected last, so the counters start at zero and leave
  // out whatever loading emits.
  void open() {
    preferences = morvek_preferences_get_default();
    model = morvek_column_model_get_default();
    Signals::connect(model, &signals);
  }
  std::string pref(const char *name) {
    // g_object_get hands back a newly allocated copy of the string, which is freed after it has
    // been copied to out. A null property reads as an empty string.
    gchar *text = nullptr;
    g_object_get(preferences, name, &text, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
  }
  // Notification handlers run inside g_object_set, so tests can check the model on the next line
  // without running the main loop.
  void set_pref(const char *name, const char *text) { g_object_set(preferences, name, text, nullptr); }

  MorvekPreferences *preferences = nullptr;
  MorvekColumnModel *model = nullptr;
  Signals signals;
};

TEST_F(ColumnModel, DefaultsShowNameSizeTypeAndDateModifiedFirst) {
  open();
  EXPECT_EQ(order_of(model), (std::vector<int>{4, 7, 8, 1, 0, 5, 6, 3, 2, 9}));
  EXPECT_EQ(visible_of(model), (std::vector<int>{1, 4, 7, 8}));
  EXPECT_EQ(widths_of(model), (std::vector<int>{50, 50, 50, 50, 200, 50, 50, 50, 50, 50}));
}

TEST_F(ColumnModel, LoadsTheSettingsFile) {
  // The directory and file must exist before open(), as the values are checked directly after it
  // with no wait.
  g_mkdir_with_parents((home() + "/.config/Morvek").c_str(), 0700);
  write_file(settings_file(),
             "[Configuration]\n"
             "LastDetailsViewColumnOrder=MORVEK_COLUMN_SIZE\n"
             "LastDetailsViewVisibleColumns=MORVEK_COLUMN_SIZE,MORVEK_COLUMN_TYPE\n"
             "LastDetailsViewColumnWidths=1,2,-5,abc,5,6,7,8,9,10,11,12\n");
  open();
  // Size takes the first row and date accessed goes to size's old row.
  EXPECT_EQ(order_of(model), (std::vector<int>{7, 1, 2, 3, 4, 5, 6, 0, 8, 9}));
  // The name column shows although the text leaves it out.
  EXPECT_EQ(visible_of(model), (std::vector<int>{4, 7, 8}));
  // "-5" keeps the default, "abc" reads as 0, entries past the tenth are ignored.
  EXPECT_EQ(widths_of(model), (std::vector<int>{1, 2, 50, 0, 5, 6, 7, 8, 9, 10}));
}

// One preference text and the row order it must give. The name becomes the test's suffix, so it
// must be unique among the cases and made of letters and digits.
struct OrderCase {
  const char *name;
  const char *text;
  std::vector<int> order;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OrderCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const OrderCase &c, std::ostream *os) { *os << '"' << c.text << '"'; }

class ColumnOrder : public ColumnModel, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ColumnOrder, FollowsTheSetting) {
  open();
  set_pref("last-details-view-column-order", GetParam().text);
  EXPECT_EQ(order_of(model), GetParam().order);
  // Each row is announced once, even one whose column stays put: in the "Empty" case row 5 holds
  // column 5 before and after, and still counts towards the ten.
  EXPECT_EQ(signals.rows_changed, MORVEK_N_VISIBLE_COLUMNS);
  EXPECT_EQ(signals.columns_changed, 1);
}

// Each text is applied to the order 0 to 9, not to the order in force before. Part n swaps its
// column into row n. For "TwoSwaps", column 9 swaps with row 0, giving {9, 1, 2, 3, 4, 5, 6, 7, 8,
// 0}, then column 4 swaps with row 1, which sends column 1 to row 4.
INSTANTIATE_TEST_SUITE_P(
    Texts, ColumnOrder,
    ::testing::Values(OrderCase{"Empty", "", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
                      // An unknown part keeps its row and still counts.
                      OrderCase{"UnknownPart", "BOGUS,MORVEK_COLUMN_SIZE", {0, 7, 2, 3, 4, 5, 6, 1, 8, 9}},
                      OrderCase{"TwoSwaps", "MORVEK_COLUMN_NONE,MORVEK_COLUMN_NAME", {9, 4, 2, 3, 1, 5, 6, 7, 8, 0}},
                      // Columns the details view does not have, and parts past the tenth row.
                      OrderCase{"ListModelOnlyColumns",
                                "MORVEK_COLUMN_FILE_NAME,MORVEK_COLUMN_METAINFO",
                                {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
                      OrderCase{"PastTheTenthPart",
                                "a,b,c,d,e,f,g,h,i,j,MORVEK_COLUMN_SIZE,MORVEK_COLUMN_NAME",
                                {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}),
    [](const ::testing::TestParamInfo<OrderCase> &info) { return std::string(info.param.name); });

TEST_F(ColumnModel, FollowsVisibilityAndWidthSettings) {
  open();
  // Neither MORVEK_COLUMN_FILE nor "junk" names a details view column, so both are dropped. Owner
  // (5) remains, and name (4) is added although the text omits it.
  set_pref("last-details-view-visible-columns", "MORVEK_COLUMN_OWNER,MORVEK_COLUMN_FILE,junk");
  EXPECT_EQ(visible_of(model), (std::vector<int>{4, 5}));
  EXPECT_EQ(signals.rows_changed, MORVEK_N_VISIBLE_COLUMNS);
  EXPECT_EQ(signals.columns_changed, 1);

  set_pref("last-details-view-column-widths", "10,20");
  // Two entries set columns 0 and 1 only; the other eight keep the widths they had.
  EXPECT_EQ(widths_of(model), (std::vector<int>{10, 20, 50, 50, 200, 50, 50, 50, 50, 50}));
  EXPECT_EQ(signals.columns_changed, 1) << "widths are only loaded";
}

TEST_F(ColumnModel, ExchangeReordersRowsAndStoresTheOrder) {
  open();
  GtkTreeIter a, b;
  ASSERT_TRUE(gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(model), &a, nullptr, 0));
  ASSERT_TRUE(gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(model), &b, nullptr, 2));
  morvek_column_model_exchange(model, &a, &b);

  EXPECT_EQ(order_of(model), (std::vector<int>{8, 7, 4, 1, 0, 5, 6, 3, 2, 9}));
  // Rows 0 and 2 traded places, so new row 0 came from old row 2 and the reverse, while the rest
  // map to themselves.
  EXPECT_EQ(signals.reorder, (std::vector<int>{2, 1, 0, 3, 4, 5, 6, 7, 8, 9}));
  // Written once and not read back as a second change.
  EXPECT_EQ(signals.columns_changed, 1);
  EXPECT_EQ(signals.rows_changed, 0);
  const std::string expected =
      "MORVEK_COLUMN_TYPE,MORVEK_COLUMN_SIZE,MORVEK_COLUMN_NAME,MORVEK_COLUMN_DATE_MODIFIED,"
      "MORVEK_COLUMN_DATE_ACCESSED,MORVEK_COLUMN_OWNER,MORVEK_COLUMN_PERMISSIONS,MORVEK_COLUMN_MIME_TYPE,"
      "MORVEK_COLUMN_GROUP,MORVEK_COLUMN_NONE";
  EXPECT_EQ(pref("last-details-view-column-order"), expected);
  // The property changes at once but the file may be written later, so the file is polled up to a
  // limit instead of being read once.
  EXPECT_TRUE(wait_until(
      [&] { return read_file(settings_file()).find("LastDetailsViewColumnOrder=" + expected) != std::string::npos; },
      3000));

  GtkTreeIter row;
  ASSERT_TRUE(gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(model), &row, nullptr, 2));
  EXPECT_EQ(morvek_column_model_get_column_for_iter(model, &row), MORVEK_COLUMN_NAME);
}

TEST_F(ColumnModel, SetVisibleWritesVisibleColumnsInColumnOrder) {
  open();
  morvek_column_model_set_column_visible(model, MORVEK_COLUMN_NONE, TRUE);
  // The entry is the row, not the column id. The two happen to be equal here, as column 9 is in
  // row 9; below, hiding column 1 reports row 3.
  EXPECT_EQ(signals.changed_rows, (std::vector<int>{9}));
  EXPECT_EQ(signals.columns_changed, 1);
  // The text lists ids in ascending order, 1, 4, 7, 8, 9, and not in row order, which would put
  // the name first and the modification date fourth.
  EXPECT_EQ(pref("last-details-view-visible-columns"),
            "MORVEK_COLUMN_DATE_MODIFIED,MORVEK_COLUMN_NAME,MORVEK_COLUMN_SIZE,MORVEK_COLUMN_TYPE,MORVEK_COLUMN_NONE");

  morvek_column_model_set_column_visible(model, MORVEK_COLUMN_DATE_MODIFIED, FALSE);
  EXPECT_EQ(signals.changed_rows, (std::vector<int>{9, 3}));
  EXPECT_EQ(pref("last-details-view-visible-columns"),
            "MORVEK_COLUMN_NAME,MORVEK_COLUMN_SIZE,MORVEK_COLUMN_TYPE,MORVEK_COLUMN_NONE");

  // Neither hiding the name column nor an unchanged value is a change.
  morvek_column_model_set_column_visible(model, MORVEK_COLUMN_NAME, FALSE);
  morvek_column_model_set_column_visible(model, MORVEK_COLUMN_SIZE, TRUE);
  EXPECT_TRUE(morvek_column_model_get_column_visible(model, MORVEK_COLUMN_NAME));
  EXPECT_EQ(signals.columns_changed, 2);
  EXPECT_TRUE(wait_until(
      [&] {
        return read_file(settings_file())
                   .find(
                       "LastDetailsViewVisibleColumns=MORVEK_COLUMN_NAME,MORVEK_COLUMN_SIZE,MORVEK_COLUMN_TYPE,"
                       "MORVEK_COLUMN_NONE") != std::string::npos;
      },
      3000));
}

TEST_F(ColumnModel, SetWidthWritesAllTenWidths) {
  open();
  int notified = 0;
  g_signal_connect_swapped(preferences, "notify::last-details-view-column-widths", G_CALLBACK(+[](int *n) { ++*n; }),
                           &notified);
  morvek_column_model_set_column_width(model, MORVEK_COLUMN_SIZE, 77);
  // Repeating the same width must not write the preference again, which is why one notification is
  // expected for two calls.
  morvek_column_model_set_column_width(model, MORVEK_COLUMN_SIZE, 77);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(pref("last-details-view-column-widths"), "50,50,50,50,200,50,50,77,50,50");
  EXPECT_EQ(morvek_column_model_get_column_width(model, MORVEK_COLUMN_SIZE), 77);
  // The handler points at a local variable, so it must be removed before the test returns and the
  // variable is gone.
  g_signal_handlers_disconnect_matched(preferences, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &notified);
}

TEST_F(ColumnModel, RowsShowNamesMutabilityAndVisibility) {
  open();
  GtkTreeModel *tree = GTK_TREE_MODEL(model);
  EXPECT_EQ(gtk_tree_model_iter_n_children(tree, nullptr), MORVEK_N_VISIBLE_COLUMNS);
  EXPECT_EQ(gtk_tree_model_get_flags(tree) & GTK_TREE_MODEL_LIST_ONLY, GTK_TREE_MODEL_LIST_ONLY);
  std::vector<std::string> names;
  std::vector<int> mutables, visibles;
  GtkTreeIter iter;
  for (gboolean ok = gtk_tree_model_get_iter_first(tree, &iter); ok; ok = gtk_tree_model_iter_next(tree, &iter)) {
    gchar *name = nullptr;
    gboolean mutable_ = FALSE, visible = FALSE;
    // The name arrives as a copy that the caller frees, and the column and pointer pairs must end
    // with -1.
    gtk_tree_model_get(tree, &iter, MORVEK_COLUMN_MODEL_COLUMN_NAME, &name, MORVEK_COLUMN_MODEL_COLUMN_MUTABLE,
                       &mutable_, MORVEK_COLUMN_MODEL_COLUMN_VISIBLE, &visible, -1);
    names.push_back(name);
    g_free(name);
    mutables.push_back(mutable_);
    visibles.push_back(visible);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "Size", "Type", "Date Modified", "Date Accessed", "Owner",
                                             "Permissions", "MIME Type", "Group", "Natural Order"}));
  // Only the name row is not mutable, which matches the rule that this column cannot be hidden.
  EXPECT_EQ(mutables, (std::vector<int>{0, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(visibles, (std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_STREQ(morvek_column_model_get_column_name(model, MorvekColumn(42)), "Unknown");
}

TEST_F(ColumnModel, SharedModelLivesWhileHeld) {
  open();
  MorvekColumnModel *again = morvek_column_model_get_default();
  EXPECT_EQ(again, model);
  // Each call to the getter hands out a reference of its own. This one must be dropped, or the
  // model would survive the unref below and the weak pointer would not be cleared.
  g_object_unref(again);
  GObject *weak = G_OBJECT(model);
  g_object_add_weak_pointer(weak, reinterpret_cast<gpointer *>(&weak));
  g_signal_handlers_disconnect_matched(model, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &signals);
  g_object_unref(model);
  // Cleared so that TearDown cannot unref the finalized model if the test ends before a new one is
  // fetched.
  model = nullptr;
  EXPECT_EQ(weak, nullptr);
  // A fresh model reads the settings again.
  set_pref("last-details-view-column-order", "MORVEK_COLUMN_SIZE");
  model = morvek_column_model_get_default();
  EXPECT_EQ(order_of(model)[0], MORVEK_COLUMN_SIZE);
}

// The editor's widgets, found by their labels.
GtkWidget *find_widget(GtkWidget *root, const std::function<bool(GtkWidget *)> &match) {
  if (match(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget *found = nullptr;
  for (GList *l = children; l && !found; l = l->next) found = find_widget(GTK_WIDGET(l->data), match);
  g_list_free(children);
  return found;
}

// Labels are compared with their mnemonic underscores, so "Move _Up" matches and "Move Up" does
// not. A button without a text label returns null, which must be ruled out before a std::string is
// built from it.
GtkWidget *button(GtkWidget *dialog, const char *label) {
  return find_widget(dialog, [&](GtkWidget *w) {
    return GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) &&
           std::string(gtk_button_get_label(GTK_BUTTON(w))) == label;
  });
}

class ColumnEditor : public ColumnModel {
 protected:
  void SetUp() override {
    // A skip ends SetUp and the test body is not run, but TearDown still is, with editor, model
    // and preferences all null.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    open();
    editor = GTK_WIDGET(g_object_new(MORVEK_TYPE_COLUMN_EDITOR, nullptr));
    tree_view = GTK_TREE_VIEW(find_widget(editor, [](GtkWidget *w) { return GTK_IS_TREE_VIEW(w); }));
    ASSERT_NE(tree_view, nullptr);
    // A missing button fails here, so click() and sensitive() can use the lookup result without
    // checking for null.
    for (const char *label : {"Move _Up", "Move Dow_n", "_Show", "Hi_de", "Use De_fault"})
      ASSERT_NE(button(editor, label), nullptr) << label;
  }
  void TearDown() override {
    // The editor goes first, while the fixture still holds its references to the model and the
    // preferences. tree_view belongs to the editor and is not released separately.
    if (editor) gtk_widget_destroy(editor);
    ColumnModel::TearDown();
  }
  void select_row(int row) {
    // The argument list is one index ended by -1. Selecting does not take over the path, so it is
    // freed here.
    GtkTreePath *path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_selection_select_path(gtk_tree_view_get_selection(tree_view), path);
    gtk_tree_path_free(path);
  }
  // Which of Move Up, Move Down, Show and Hide can be pressed, as "udsh" with "-" for insensitive.
  std::string sensitive() {
    std::string out;
    const char *labels[] = {"Move _Up", "Move Dow_n", "_Show", "Hi_de"};
    // The position in labels picks the letter from "udsh". A shown column in a middle row gives
    // "ud-h": it can move both ways and be hidden, but not shown again.
    for (int i = 0; i < 4; i++) out += gtk_widget_get_sensitive(button(editor, labels[i])) ? "udsh"[i] : '-';
    return out;
  }
  void click(const char *label) { gtk_button_clicked(GTK_BUTTON(button(editor, label))); }

  GtkWidget *editor = nullptr;
  GtkTreeView *tree_view = nullptr;
};

TEST_F(ColumnEditor, ButtonsFollowTheSelectedRow) {
  // The first row, the name column, is selected: it can neither move up nor be hidden.
  EXPECT_EQ(sensitive(), "-d--");
  select_row(1);  // size, shown
  EXPECT_EQ(sensitive(), "ud-h");
  select_row(9);  // natural order, hidden, last
  EXPECT_EQ(sensitive(), "u-s-");
  gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(tree_view));
  EXPECT_EQ(sensitive(), "----");
}

TEST_F(ColumnEditor, MoveButtonsExchangeRowsAndTheSelectionFollows) {
  click("Move Dow_n");
  // Reaches the third row only if the name column stays selected after the first click: {4, 7, 8}
  // becomes {7, 4, 8}, then {7, 8, 4}.
  click("Move Dow_n");
  EXPECT_EQ(order_of(model), (std::vector<int>{7, 8, 4, 1, 0, 5, 6, 3, 2, 9}));
  click("Move _Up");
  EXPECT_EQ(order_of(model), (std::vector<int>{7, 4, 8, 1, 0, 5, 6, 3, 2, 9}));
  // Name is now in the middle, so both moves are possible, but it is already shown and can never
  // be hidden.
  EXPECT_EQ(sensitive(), "ud--");
  // rfind with start 0 can match only at the beginning, so a result of 0 means the text starts
  // with these two names.
  EXPECT_EQ(pref("last-details-view-column-order").rfind("MORVEK_COLUMN_SIZE,MORVEK_COLUMN_NAME,", 0), 0u);
}

TEST_F(ColumnEditor, ShowHideAndToggleFlipVisibility) {
  select_row(4);  // date accessed, hidden
  click("_Show");
  EXPECT_TRUE(morvek_column_model_get_column_visible(model, MORVEK_COLUMN_DATE_ACCESSED));
  EXPECT_EQ(sensitive(), "ud-h");
  click("Hi_de");
  EXPECT_FALSE(morvek_column_model_get_column_visible(model, MORVEK_COLUMN_DATE_ACCESSED));

  GtkTreeViewColumn *column = gtk_tree_view_get_column(tree_view, 0);
  GList *cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
  ASSERT_TRUE(GTK_IS_CELL_RENDERER_TOGGLE(cells->data));
  // Emits the renderer's signal directly, as a click on the check box would, with the row passed
  // as a path string. Row 3 holds the modification date in the default order.
  g_signal_emit_by_name(cells->data, "toggled", "3");  // date modified, shown
  g_list_free(cells);
  EXPECT_FALSE(morvek_column_model_get_column_visible(model, MORVEK_COLUMN_DATE_MODIFIED));
}

TEST_F(ColumnEditor, UseDefaultResetsOrderAndVisibilityButNotWidths) {
  set_pref("last-details-view-column-order", "MORVEK_COLUMN_OWNER");
  set_pref("last-details-view-visible-columns", "MORVEK_COLUMN_OWNER");
  morvek_column_model_set_column_width(model, MORVEK_COLUMN_OWNER, 123);
  click("Use De_fault");
  EXPECT_EQ(order_of(model), (std::vector<int>{4, 7, 8, 1, 0, 5, 6, 3, 2, 9}));
  EXPECT_EQ(visible_of(model), (std::vector<int>{1, 4, 7, 8}));
  EXPECT_EQ(morvek_column_model_get_column_width(model, MORVEK_COLUMN_OWNER), 123);
  // No row is left selected after the reset, so none of the four buttons can be pressed.
  EXPECT_EQ(sensitive(), "----");
}

TEST_F(ColumnEditor, ExpandCheckIsTheNegatedFixedColumnsSetting) {
  GtkWidget *check = find_widget(editor, [](GtkWidget *w) { return GTK_IS_CHECK_BUTTON(w); });
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check)));
  // The first click unticks the box and must turn the fixed setting on. Setting the preference
  // back to FALSE then has to tick it again, which checks the link in both directions.
  gtk_button_clicked(GTK_BUTTON(check));
  EXPECT_TRUE(morvek_preferences_get_boolean("last-details-view-fixed-columns"));
  g_object_set(preferences, "last-details-view-fixed-columns", FALSE, nullptr);
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check)));
}

}  // namespace
