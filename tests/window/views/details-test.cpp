/*
 * Checks the columns and row clicks of the details view by driving real widgets and reading back
 * what GTK shows. The fixture puts the shared column settings into a known state and fills a
 * temporary folder before each test opens a view on it. A change then goes in through the column
 * editor, a setting, a property or a click, and the main loop is spun so that views and the
 * settings file can catch up. Results are read from the tree view's own columns, the default
 * column model or the settings text, so an expectation placed before the spin would see the old
 * state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/column-model.h"
#include "tests/common/test-env.h"
#include "tests/window/views/view-harness.h"
#include "window/column-editor.h"
#include "window/views/details-view.h"

using namespace morvek::test;
using namespace morvek::test::views;

namespace {

using Names = std::vector<std::string>;

// Reads the file anew on each call, so a polling condition sees the newest text.
std::string rc_text() { return read_file(home() + "/.config/Morvek/morvekrc"); }

// Titles come back in display order, hidden columns left out, so one comparison checks both order
// and visibility.
Names visible_titles(ViewHarness &h) {
  Names out;
  GList *columns = gtk_tree_view_get_columns(GTK_TREE_VIEW(h.child()));
  for (GList *lp = columns; lp; lp = lp->next)
    if (gtk_tree_view_column_get_visible(GTK_TREE_VIEW_COLUMN(lp->data)))
      out.push_back(gtk_tree_view_column_get_title(GTK_TREE_VIEW_COLUMN(lp->data)));
  // The list belongs to the caller but the columns belong to the tree view, so only the list is
  // freed.
  g_list_free(columns);
  return out;
}

// Finds hidden columns as well, unlike visible_titles, and gives nullptr when no title matches.
GtkTreeViewColumn *column_titled(ViewHarness &h, const std::string &title) {
  GtkTreeViewColumn *found = nullptr;
  GList *columns = gtk_tree_view_get_columns(GTK_TREE_VIEW(h.child()));
  for (GList *lp = columns; lp; lp = lp->next)
    if (title == gtk_tree_view_column_get_title(GTK_TREE_VIEW_COLUMN(lp->data))) found = GTK_TREE_VIEW_COLUMN(lp->data);
  g_list_free(columns);
  return found;
}

// Depth-first search that tests a widget before its children and stops at the first match. The
// cast to T is unchecked, so the predicate itself has to test the widget's type.
template <typename T>
T *find_widget(GtkWidget *root, const std::function<bool(GtkWidget *)> &match) {
  if (match(root)) return reinterpret_cast<T *>(root);
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  T *found = nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList *lp = children; lp && !found; lp = lp->next) found = find_widget<T>(GTK_WIDGET(lp->data), match);
  g_list_free(children);
  return found;
}

// Compares the raw label, mnemonic underscore included, so callers pass "Move _Up" and not "Move
// Up". A button without a label gives null, which must not reach std::string.
GtkButton *button_labelled(GtkWidget *root, const char *label) {
  return find_widget<GtkButton>(root, [label](GtkWidget *w) {
    return GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) &&
           std::string(gtk_button_get_label(GTK_BUTTON(w))) == label;
  });
}

class DetailsView : public ::testing::Test {
 protected:
  // The preferences object is shared by the whole process, so what one test stores would reach the
  // next without this reset. Owner and Group are in neither list, which lets a test look at
  // columns that are not shown.
  void SetUp() override {
    init_views_environment();
    MorvekPreferences *preferences = morvek_preferences_get_default();
    g_object_set(preferences, "last-details-view-column-order",
                 "MORVEK_COLUMN_NAME,MORVEK_COLUMN_SIZE,MORVEK_COLUMN_TYPE,MORVEK_COLUMN_DATE_MODIFIED",
                 "last-details-view-visible-columns",
                 "MORVEK_COLUMN_DATE_MODIFIED,MORVEK_COLUMN_NAME,MORVEK_COLUMN_SIZE,MORVEK_COLUMN_TYPE",
                 "last-details-view-column-widths", "", "last-details-view-fixed-columns", FALSE, nullptr);
    g_object_unref(preferences);
    make_folder(tmp.path(), {"a.txt", "b.txt"});
  }
  TempDir tmp;
};

// Moving a column in the column editor reorders every open details view at once.
TEST_F(DetailsView, ColumnEditorReordersEveryOpenView) {
  ViewHarness first(MORVEK_TYPE_DETAILS_VIEW), second(MORVEK_TYPE_DETAILS_VIEW);
  first.go(tmp.path(), 2);
  second.go(tmp.path(), 2);
  const Names before{"Name", "Size", "Type", "Date Modified"};
  ASSERT_EQ(visible_titles(first), before);
  GtkWidget *editor = GTK_WIDGET(g_object_new(MORVEK_TYPE_COLUMN_EDITOR, nullptr));
  gtk_widget_show(editor);
  auto *tree = find_widget<GtkTreeView>(editor, [](GtkWidget *w) { return GTK_IS_TREE_VIEW(w); });
  ASSERT_NE(tree, nullptr);
  // Row 1 shows the size column; one step up puts it first.
  GtkTreePath *row = gtk_tree_path_new_from_indices(1, -1);
  // The button acts on the selected row, so the selection has to come before the click.
  gtk_tree_selection_select_path(gtk_tree_view_get_selection(tree), row);
  gtk_tree_path_free(row);
  GtkButton *up = button_labelled(editor, "Move _Up");
  ASSERT_NE(up, nullptr);
  gtk_button_clicked(up);
  spin(50);
  const Names after{"Size", "Name", "Type", "Date Modified"};
  EXPECT_EQ(visible_titles(first), after);
  EXPECT_EQ(visible_titles(second), after);
  // Hiding one goes to both views too.
  gtk_button_clicked(button_labelled(editor, "Hi_de"));
  spin(50);
  // Size is the one that goes although nothing was selected again: the editor's selection moved
  // along with the row.
  EXPECT_EQ(visible_titles(first), (Names{"Name", "Type", "Date Modified"}));
  EXPECT_EQ(visible_titles(second), (Names{"Name", "Type", "Date Modified"}));
  gtk_widget_destroy(editor);
  // The file is written some time after the change, hence the polling. Size still leads the stored
  // order although it is now hidden, as order and visibility are separate settings.
  EXPECT_TRUE(spin_until([] {
    return rc_text().find("LastDetailsViewColumnOrder=MORVEK_COLUMN_SIZE,MORVEK_COLUMN_NAME,") != std::string::npos;
  })) << rc_text();
}

// A column's new width is stored in the settings.
TEST_F(DetailsView, StoresColumnWidths) {
  ViewHarness h(MORVEK_TYPE_DETAILS_VIEW);
  h.go(tmp.path(), 2);
  g_object_set(h.view(), "fixed-columns", TRUE, nullptr);
  GtkTreeViewColumn *size = column_titled(h, "Size");
  gtk_tree_view_column_set_fixed_width(size, 123);
  // The fixed width is only a request until GTK next allocates the column, so the real width has
  // to be waited for.
  ASSERT_TRUE(spin_until([&] { return gtk_tree_view_column_get_width(size) == 123; }));
  MorvekColumnModel *model = morvek_column_model_get_default();
  EXPECT_EQ(morvek_column_model_get_column_width(model, MORVEK_COLUMN_SIZE), 123);
  g_object_unref(model);
  EXPECT_TRUE(spin_until([] {
    const std::string text = rc_text();
    const auto at = text.find("LastDetailsViewColumnWidths=");
    if (at == std::string::npos) return false;
    // The key with its equals sign is 28 characters long. With the key at 100 and the line end at
    // 158, the value is the 30 characters from 128.
    gchar **parts = g_strsplit(text.substr(at + 28, text.find('\n', at) - at - 28).c_str(), ",", -1);
    // The list has one entry per column, indexed by column number. The length is tested first, so
    // a shorter list is never indexed.
    const bool ok = g_strv_length(parts) == 10 && std::string(parts[MORVEK_COLUMN_SIZE]) == "123";
    g_strfreev(parts);
    return ok;
  })) << rc_text();
}

// With fixed columns every column takes its stored width, even one never shown, and at least one
// pixel.
TEST_F(DetailsView, FixedColumnsUseTheStoredWidths) {
  MorvekPreferences *preferences = morvek_preferences_get_default();
  // Entries go by column number: Owner takes the 77, and Group takes the 0, which must come out as
  // 1 pixel.
  g_object_set(preferences, "last-details-view-column-widths", "60,70,0,50,220,77,50,90,100,50", nullptr);
  ViewHarness h(MORVEK_TYPE_DETAILS_VIEW);
  h.go(tmp.path(), 2);
  g_object_set(preferences, "last-details-view-fixed-columns", TRUE, nullptr);
  spin(50);
  gboolean fixed = FALSE;
  g_object_get(h.view(), "fixed-columns", &fixed, nullptr);
  EXPECT_TRUE(fixed);
  // GTK allows fixed height mode only while every column has fixed sizing, hidden ones included.
  EXPECT_TRUE(gtk_tree_view_get_fixed_height_mode(GTK_TREE_VIEW(h.child())));
  for (const char *title : {"Owner", "Group", "Name"})
    EXPECT_EQ(gtk_tree_view_column_get_sizing(column_titled(h, title)), GTK_TREE_VIEW_COLUMN_FIXED) << title;
  EXPECT_EQ(gtk_tree_view_column_get_fixed_width(column_titled(h, "Owner")), 77);
  EXPECT_EQ(gtk_tree_view_column_get_fixed_width(column_titled(h, "Group")), 1);
  g_object_set(preferences, "last-details-view-fixed-columns", FALSE, nullptr);
  spin(50);
  EXPECT_EQ(gtk_tree_view_column_get_sizing(column_titled(h, "Owner")), GTK_TREE_VIEW_COLUMN_GROW_ONLY);
  g_object_unref(preferences);
}

// A middle click on a folder row only selects it; a middle double click opens it in a new window.
TEST_F(DetailsView, MiddleButtonOnAFolderRow) {
  make_folder(tmp / "sub");
  ViewHarness h(MORVEK_TYPE_DETAILS_VIEW);
  h.go(tmp.path(), 3);
  h.click(h.index_of("sub"), 2);
  EXPECT_EQ(h.selected(), Names{"sub"});
  EXPECT_TRUE(h.activated.empty());
  h.click(h.index_of("sub"), 2, 0, true);
  EXPECT_EQ(h.activated, Names{"open-in-new-window"});
  EXPECT_FALSE(morvek_view_get_visible_range(MORVEK_VIEW(h.view()), nullptr, nullptr));
}

// Growing columns fit every row, the first screen's from the first paint on and rows far below it
// once the view has measured them.
TEST_F(DetailsView, GrowingColumnsFitEveryRow) {
  // The 400 short names run from m-1000 to m-1399. The two long ones sort to the very top and the
  // very bottom, making 402 rows.
  std::vector<std::string> files;
  for (int i = 0; i < 400; ++i) files.push_back("m-" + std::to_string(1000 + i));
  files.push_back("a-first-screen-" + std::string(30, 'w'));
  files.push_back("z-far-below-" + std::string(70, 'w'));
  const std::string folder = tmp / "many";
  make_folder(folder, files);
  ViewHarness h(MORVEK_TYPE_DETAILS_VIEW);
  h.go(tmp.path(), 3);
  GtkTreeView *tree = GTK_TREE_VIEW(h.child());
  GtkTreeViewColumn *name = column_titled(h, "Name");
  // The name column's width at every paint of the new folder.
  struct Paints {
    GtkTreeViewColumn *name;
    int rows;
    std::vector<gint> widths;
  } paints{name, int(files.size()), {}};
  // Connected before the folder is opened so that its first paint is caught. Paints with another
  // row count, such as those of the previous folder, are skipped, and returning FALSE lets the
  // tree view draw as usual.
  const gulong id = g_signal_connect(tree, "expose-event", G_CALLBACK(+[](GtkWidget *w, GdkEvent *, Paints *p) {
                                       GtkTreeModel *m = gtk_tree_view_get_model(GTK_TREE_VIEW(w));
                                       if (m && gtk_tree_model_iter_n_children(m, nullptr) == p->rows)
                                         p->widths.push_back(gtk_tree_view_column_get_width(p->name));
                                       return FALSE;
                                     }),
                                     &paints);
  h.go(folder, int(files.size()));
  ASSERT_TRUE(spin_until([&] {
    return !paints.widths.empty() && !gtk_tree_view_get_fixed_height_mode(tree) &&
           gtk_tree_view_column_get_sizing(name) == GTK_TREE_VIEW_COLUMN_GROW_ONLY;
  }));
  for (const char *title : {"Size", "Type", "Date Modified"})
    EXPECT_EQ(gtk_tree_view_column_get_sizing(column_titled(h, title)), GTK_TREE_VIEW_COLUMN_GROW_ONLY) << title;

  // The width a row's name and icon ask for (the column's own measure keeps the widest row seen).
  GtkTreeModel *model = gtk_tree_view_get_model(tree);
  // Loads the row into the column's shared renderers, then adds up the width each one asks for.
  // Spacing is not counted, so the sum is a lower bound for the column's width.
  auto needs = [&](int index) {
    GtkTreeIter iter;
    EXPECT_TRUE(gtk_tree_model_iter_nth_child(model, &iter, nullptr, index));
    gtk_tree_view_column_cell_set_cell_data(name, model, &iter, FALSE, FALSE);
    gint sum = 0;
    GList *cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(name));
    for (GList *lp = cells; lp; lp = lp->next) {
      gint width = 0;
      gtk_cell_renderer_get_size(GTK_CELL_RENDERER(lp->data), GTK_WIDGET(tree), nullptr, nullptr, nullptr, &width,
                                 nullptr);
      sum += width;
    }
    g_list_free(cells);
    return sum;
  };
  ASSERT_EQ(h.index_of(files[400]), 0);
  ASSERT_EQ(h.index_of(files[401]), int(files.size()) - 1);
  const gint first_row = needs(0), far_row = needs(int(files.size()) - 1);
  // Rows far below the screen are measured later, so the column may reach this width only after a
  // while.
  ASSERT_TRUE(spin_until([&] { return gtk_tree_view_column_get_width(name) >= far_row; }))
      << gtk_tree_view_column_get_width(name) << " < " << far_row;
  g_signal_handler_disconnect(tree, id);
  for (size_t i = 0; i < paints.widths.size(); ++i) EXPECT_GE(paints.widths[i], first_row) << "paint " << i;
}

// A growing column keeps the width an earlier folder's rows gave it when the next folder's rows
// need less.
TEST_F(DetailsView, GrowingColumnsKeepWhatAnEarlierFolderGave) {
  make_folder(tmp / "long", {"a-" + std::string(60, 'w')});
  make_folder(tmp / "short", {"b"});
  ViewHarness h(MORVEK_TYPE_DETAILS_VIEW);
  h.go(tmp / "long", 1);
  GtkTreeViewColumn *name = column_titled(h, "Name");
  ASSERT_TRUE(spin_until([&] { return gtk_tree_view_column_get_sizing(name) == GTK_TREE_VIEW_COLUMN_GROW_ONLY; }));
  spin(100);
  const gint wide = gtk_tree_view_column_get_width(name);
  // Shows that the long name really widened the column; otherwise the last check would prove
  // nothing.
  EXPECT_GT(wide, 300);
  h.go(tmp / "short", 1);
  // Leaves the view time to shrink the column, if it were going to.
  spin(200);
  EXPECT_GE(gtk_tree_view_column_get_width(name), wide);
}

}  // namespace
