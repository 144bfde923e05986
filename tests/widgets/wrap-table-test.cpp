/*
 * Checks a container that lays its children out in rows of equal cells, as many to a row as the
 * width allows. The layout cases are a table of inputs and expected positions run through one
 * parameterised test. That test goes through request and allocation twice, since the height
 * depends on a column count that only an allocation can tell. The other tests cover the column
 * arithmetic, the property notifications and removal during iteration.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "widgets/wrap-table.h"
#include "tests/common/test-env.h"

namespace {

// The size a child asks for; a hidden child is added to the table like the others.
struct Child {
  int width, height;
  bool visible = true;
};

// A position relative to the table's own corner, so a border of 6 puts the first child at 6,6.
struct Placement {
  int x, y, width, height;
  bool operator==(const Placement &o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};

// Lets a failed comparison print readable numbers. It has to stay in the namespace of Placement,
// where the test library's lookup finds it.
std::ostream &operator<<(std::ostream &os, const Placement &p) {
  return os << "(" << p.x << "," << p.y << " " << p.width << "x" << p.height << ")";
}

// table_width is the full width allocated, borders included, and request_height likewise counts
// the border at the top and bottom.
struct LayoutCase {
  const char *name;
  int table_width;
  guint border, col_spacing, row_spacing;
  bool homogeneous;
  std::vector<Child> children;
  std::vector<Placement> placements;  // of the visible children, in order
  int request_height;
};

class WrapTableLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WrapTableLayout, PlacesChildrenInRowsOfEqualCells) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  const LayoutCase &c = GetParam();
  GtkWidget *table = g_object_ref_sink(zub_wrap_table_new(c.homogeneous));
  gtk_container_set_border_width(GTK_CONTAINER(table), c.border);
  zub_wrap_table_set_col_spacing(ZUB_WRAP_TABLE(table), c.col_spacing);
  zub_wrap_table_set_row_spacing(ZUB_WRAP_TABLE(table), c.row_spacing);
  std::vector<GtkWidget *> visible;
  for (const Child &want : c.children) {
    GtkWidget *child = gtk_event_box_new();
    // A fixed size request makes an empty event box ask for exactly the size the case names.
    gtk_widget_set_size_request(child, want.width, want.height);
    if (want.visible) {
      gtk_widget_show(child);
      visible.push_back(child);
    }
    gtk_container_add(GTK_CONTAINER(table), child);
  }

  GtkRequisition req;
  gtk_widget_size_request(table, &req);
  // The corner is not at 0,0, so a table that forgot to add its own offset would fail; the
  // comparison below takes 10 and 20 off again.
  GtkAllocation alloc = {10, 20, c.table_width, 500};
  gtk_widget_size_allocate(table, &alloc);
  // The first allocation only learns the column count; nothing is placed yet.
  for (GtkWidget *child : visible) EXPECT_EQ(child->allocation.x, -1) << c.name;

  // Now that the column count is known, the request gives the real height: five children in four
  // columns make two rows, 2 * 30 + 4 + 12 = 76. The width of -1 leaves the table without a width
  // of its own to ask for.
  gtk_widget_size_request(table, &req);
  EXPECT_EQ(req.width, -1);
  EXPECT_EQ(req.height, c.request_height) << c.name;
  gtk_widget_size_allocate(table, &alloc);
  // Has to stop the test on a mismatch, as the loop uses one index for both lists.
  ASSERT_EQ(visible.size(), c.placements.size());
  for (size_t i = 0; i < visible.size(); ++i) {
    const GtkAllocation &a = visible[i]->allocation;
    EXPECT_EQ((Placement{a.x - 10, a.y - 20, a.width, a.height}), c.placements[i]) << c.name << " child " << i;
  }
  g_object_unref(table);
}

const Child k40x30{40, 30};

// The largest visible child sets the cell for the whole table. In the stretching case that is 40 x
// 30, so 100 / 40 gives two columns and the third child starts at 0,30. It keeps its own 30 x 5,
// yet its row still counts 30 in the height of 60. Elsewhere spacing adds up: with border 6 and
// row spacing 4 the second row starts at 6 + 30 + 4 = 40.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrapTableLayout,
    ::testing::Values(
        // (200 - 12) / 40 = 4 columns; the fifth child starts the second row.
        LayoutCase{"five in four columns",
                   200,
                   6,
                   0,
                   4,
                   true,
                   {k40x30, k40x30, k40x30, k40x30, k40x30},
                   {{6, 6, 40, 30}, {46, 6, 40, 30}, {86, 6, 40, 30}, {126, 6, 40, 30}, {6, 40, 40, 30}},
                   2 * 30 + 4 + 12},
        LayoutCase{
            "six need two rows",
            200,
            6,
            0,
            0,
            true,
            {k40x30, k40x30, k40x30, k40x30, k40x30, k40x30},
            {{6, 6, 40, 30}, {46, 6, 40, 30}, {86, 6, 40, 30}, {126, 6, 40, 30}, {6, 36, 40, 30}, {46, 36, 40, 30}},
            72},
        LayoutCase{"fewer than a row ask for one row",
                   200,
                   6,
                   0,
                   4,
                   true,
                   {k40x30, k40x30, k40x30},
                   {{6, 6, 40, 30}, {46, 6, 40, 30}, {86, 6, 40, 30}},
                   30 + 12},
        // The grid step includes the column spacing: (188 + 8) / (8 + 40) = 4 columns.
        LayoutCase{"column spacing",
                   200,
                   6,
                   8,
                   0,
                   true,
                   {k40x30, k40x30, k40x30, k40x30, k40x30},
                   {{6, 6, 40, 30}, {54, 6, 40, 30}, {102, 6, 40, 30}, {150, 6, 40, 30}, {6, 36, 40, 30}},
                   72},
        LayoutCase{"hidden children take no cell",
                   100,
                   0,
                   0,
                   0,
                   true,
                   {k40x30, {40, 30, false}, k40x30, {40, 30, false}, k40x30},
                   {{0, 0, 40, 30}, {40, 0, 40, 30}, {0, 30, 40, 30}},
                   60},
        LayoutCase{"only homogeneous tables stretch children",
                   100,
                   0,
                   0,
                   0,
                   false,
                   {{20, 10}, {40, 30}, {30, 5}},
                   {{0, 0, 20, 10}, {40, 0, 40, 30}, {0, 30, 30, 5}},
                   60},
        // A child wider than the table gets the first row to itself rather than an empty row above.
        LayoutCase{"wider than the table",
                   100,
                   6,
                   0,
                   0,
                   true,
                   {{300, 30}, {300, 30}},
                   {{6, 6, 300, 30}, {6, 36, 300, 30}},
                   72}),
    [](const auto &info) {
      std::string name = info.param.name;
      for (char &ch : name)
        if (!g_ascii_isalnum(ch)) ch = '_';
      return name;
    });

// The arguments are the width inside the borders, the spacing and the child's width. The last
// column needs no spacing after it, so the spacing is added to the width first: (196 + 8) / (8 +
// 40) is 4. A child too wide, or a width below zero, still gives one column, which keeps later
// divisions by the count valid. This is plain arithmetic and needs no display.
TEST(WrapTable, NumFittingIsAtLeastOne) {
  EXPECT_EQ(zub_wrap_table_get_num_fitting(188, 0, 40), 4);
  EXPECT_EQ(zub_wrap_table_get_num_fitting(196, 8, 40), 4);
  EXPECT_EQ(zub_wrap_table_get_num_fitting(50, 0, 300), 1);
  EXPECT_EQ(zub_wrap_table_get_num_fitting(-20, 0, 40), 1);
}

TEST(WrapTable, SpacingSettersResizeAndNotifyOnlyOnChange) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  GtkWidget *table = g_object_ref_sink(zub_wrap_table_new(FALSE));
  int notifies = 0;
  g_signal_connect(table, "notify", G_CALLBACK(+[](GObject *, GParamSpec *, int *n) { ++*n; }), &notifies);
  zub_wrap_table_set_col_spacing(ZUB_WRAP_TABLE(table), 3);
  zub_wrap_table_set_col_spacing(ZUB_WRAP_TABLE(table), 3);
  g_object_set(table, "row-spacing", 5u, "homogeneous", TRUE, nullptr);
  zub_wrap_table_set_homogeneous(ZUB_WRAP_TABLE(table), TRUE);
  // Three properties change once each: the column spacing, the row spacing and the homogeneous
  // flag. The second call with 3 and the setter with TRUE repeat the current value and must stay
  // silent.
  EXPECT_EQ(notifies, 3);
  EXPECT_EQ(zub_wrap_table_get_col_spacing(ZUB_WRAP_TABLE(table)), 3u);
  EXPECT_EQ(zub_wrap_table_get_row_spacing(ZUB_WRAP_TABLE(table)), 5u);
  EXPECT_TRUE(zub_wrap_table_get_homogeneous(ZUB_WRAP_TABLE(table)));
  g_object_unref(table);
}

// The callback removes the child being visited, and with it the table's record of that child, so
// the iteration must have fetched the next one before the call. All three have to be visited for
// the table to end up empty.
TEST(WrapTable, ForallSurvivesRemovingTheCurrentChild) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  GtkWidget *table = g_object_ref_sink(zub_wrap_table_new(FALSE));
  for (int i = 0; i < 3; ++i) gtk_container_add(GTK_CONTAINER(table), gtk_label_new("x"));
  gtk_container_foreach(
      GTK_CONTAINER(table), [](GtkWidget *child, gpointer table) { gtk_container_remove(GTK_CONTAINER(table), child); },
      table);
  // An empty GList is a null pointer, which g_list_free accepts.
  GList *left = gtk_container_get_children(GTK_CONTAINER(table));
  EXPECT_EQ(left, nullptr);
  g_list_free(left);
  g_object_unref(table);
}

}  // namespace
