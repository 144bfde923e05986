/*
 * Sends made-up pointer events to a tree view and checks which rows become selected or activated.
 * A Fixture shows a window with the view, turns row numbers into coordinates for the events and
 * records each activated row. Click tests check right after an event, while hover tests let the
 * main loop run past the view's timeout first. Hovering works only in a focused view, so the tests
 * send it focus changes themselves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "widgets/compat.h"
#include "widgets/tree-view.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"

namespace {

// A shown tree view of five rows "row 0" .. "row 4" with one text column, multiple selection.
struct Fixture {
  // GTK holds the toplevel and the window holds the view, so destroying the window in the
  // destructor ends both.
  GtkWidget *window;
  GtkWidget *view;
  // The paths of activated rows as text, in the order of their activation; row 2 is "2".
  std::vector<std::string> activated;

  Fixture() {
    GtkListStore *store = gtk_list_store_new(1, G_TYPE_STRING);
    for (int i = 0; i < 5; ++i) {
      std::string text = "row " + std::to_string(i);
      // Position -1 appends, and the last -1 ends the list of column and value pairs.
      gtk_list_store_insert_with_values(store, nullptr, -1, 0, text.c_str(), -1);
    }
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view = zub_tree_view_new();
    gtk_tree_view_set_model(GTK_TREE_VIEW(view), GTK_TREE_MODEL(store));
    // The view has taken its own reference, so the model now lives as long as the view uses it.
    g_object_unref(store);
    gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(view), -1, "Name", gtk_cell_renderer_text_new(), "text",
                                                0, nullptr);
    gtk_tree_selection_set_mode(selection(), GTK_SELECTION_MULTIPLE);
    // The handler gets this fixture's address, so a Fixture must not be copied or moved while its
    // window exists.
    g_signal_connect(view, "row-activated",
                     G_CALLBACK(+[](GtkTreeView *, GtkTreePath *path, GtkTreeViewColumn *, Fixture *self) {
                       gchar *text = gtk_tree_path_to_string(path);
                       self->activated.emplace_back(text);
                       g_free(text);
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 300);
    gtk_widget_show_all(window);
    // The window has to be mapped and laid out before cell areas and the bin window can be used
    // for event coordinates.
    morvek::test::flush_main_loop();
    gtk_widget_grab_focus(view);
    // No window manager hands the toplevel the focus, so the view is told it has it.
    _zub_gtk_widget_send_focus_change(view, TRUE);
  }
  ~Fixture() { gtk_widget_destroy(window); }

  GtkTreeSelection *selection() const { return gtk_tree_view_get_selection(GTK_TREE_VIEW(view)); }
  GdkWindow *bin() const { return gtk_tree_view_get_bin_window(GTK_TREE_VIEW(view)); }

  // The centre of a row in bin window coordinates; row -1 is the empty space below the rows.
  void point_of(int row, double *x, double *y) const {
    GdkRectangle rect;
    // Row -1 borrows the rectangle of row 4, the last one. Three heights below its top is two
    // heights past its end: with rows of 20 pixels, row 4 starts at 80, the rows end at 100 and
    // the point lies at 140.
    GtkTreePath *path = gtk_tree_path_new_from_indices(row < 0 ? 4 : row, -1);
    gtk_tree_view_get_cell_area(GTK_TREE_VIEW(view), path, nullptr, &rect);
    gtk_tree_path_free(path);
    *x = rect.x + rect.width / 2.0;
    *y = row < 0 ? rect.y + rect.height * 3 : rect.y + rect.height / 2.0;
  }

  // Sends one event of button 1 to the bin window, whose coordinates point_of gives. A double
  // click is not put together here; the test has to send the whole sequence.
  void button(GdkEventType type, int row, guint state = 0) {
    double x, y;
    point_of(row, &x, &y);
    morvek::test::send_button(bin(), type, 1, x, y, GdkModifierType(state));
  }
  void press(int row, guint state = 0) { button(GDK_BUTTON_PRESS, row, state); }
  // The state of an event is the one just before it, so a release still reports button 1 as down.
  void release(int row, guint state = 0) { button(GDK_BUTTON_RELEASE, row, state | GDK_BUTTON1_MASK); }

  void motion(int row, guint state = 0) {
    double x, y;
    point_of(row, &x, &y);
    morvek::test::send_motion(bin(), x, y, GdkModifierType(state));
  }

  // Replaces the selection without any pointer event, so none of the view's click handling takes
  // part.
  void select(std::initializer_list<int> rows) {
    gtk_tree_selection_unselect_all(selection());
    for (int row : rows) {
      GtkTreePath *path = gtk_tree_path_new_from_indices(row, -1);
      gtk_tree_selection_select_path(selection(), path);
      gtk_tree_path_free(path);
    }
  }

  // Gives the selection as text in the order of the rows, such as "0,2,3", whatever order they
  // were selected in; nothing selected gives an empty string.
  std::string selected() const {
    std::string out;
    GList *rows = gtk_tree_selection_get_selected_rows(selection(), nullptr);
    for (GList *l = rows; l != nullptr; l = l->next) {
      gchar *text = gtk_tree_path_to_string(static_cast<GtkTreePath *>(l->data));
      if (!out.empty()) out += ",";
      out += text;
      g_free(text);
    }
    // Both the list and the paths in it belong to the caller.
    g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    return out;
  }

  // Moving the cursor also selects its row, so a test that wants another selection has to set that
  // afterwards.
  void set_cursor(int row) {
    GtkTreePath *path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(view), path, nullptr, FALSE);
    gtk_tree_path_free(path);
  }
};

// Runs the loop for at least the given time. The quitting timeout has priority 300 - 10 = 290,
// behind events at 0 and ordinary idle work at 200, so whatever of that is ready is handled before
// the loop ends. Returning FALSE removes the timeout, which would otherwise fire on a freed loop.
void run_main_loop_for(guint ms) {
  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add_full(
      G_PRIORITY_LOW - 10, ms,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop *>(loop));
        return FALSE;
      },
      loop, nullptr);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

TEST(TreeView, SingleClickActivatesOnReleaseAndOnlyOncePerDoubleClick) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  Fixture f;
  zub_tree_view_set_single_click(ZUB_TREE_VIEW(f.view), TRUE);
  f.press(2);
  EXPECT_TRUE(f.activated.empty()) << "activation waits for the release";
  f.release(2);
  ASSERT_EQ(f.activated, std::vector<std::string>{"2"});

  // The X server's sequence for a double click.
  f.activated.clear();
  // The first release activates the row. The second press and release belong to the double click
  // and must add nothing, so one entry is left.
  f.press(3);
  f.release(3);
  f.press(3);
  f.button(GDK_2BUTTON_PRESS, 3);
  f.release(3);
  EXPECT_EQ(f.activated, std::vector<std::string>{"3"});
}

// With single click mode left off, a lone click gives nothing and the double press gives the one
// activation.
TEST(TreeView, DoubleClickActivatesWithoutSingleClickMode) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  Fixture f;
  f.press(1);
  f.release(1);
  EXPECT_TRUE(f.activated.empty());
  f.press(1);
  f.button(GDK_2BUTTON_PRESS, 1);
  f.release(1);
  EXPECT_EQ(f.activated, std::vector<std::string>{"1"});
}

// Each sequence ends in a release on the pressed row, which would activate it were it not for the
// drag, the modifier or the leaving pointer. The list is checked once at the end, as nothing
// empties it in between.
TEST(TreeView, PressesThatDoNotEndInActivation) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  Fixture f;
  zub_tree_view_set_single_click(ZUB_TREE_VIEW(f.view), TRUE);

  // A press that turns into a drag.
  f.press(1);
  // Emitting the signal with an empty context tells the view's handlers of a drag without a real
  // one being started.
  GdkDragContext *context = gdk_drag_context_new();
  g_signal_emit_by_name(f.view, "drag-begin", context);
  g_object_unref(context);
  f.release(1);
  // A press with Ctrl, and a press followed by the pointer leaving the view.
  f.press(2, GDK_CONTROL_MASK);
  f.release(2, GDK_CONTROL_MASK);
  f.press(3);
  GdkEvent *leave = gdk_event_new(GDK_LEAVE_NOTIFY);
  // gdk_event_free drops a reference to the event's window, so the event must be given one of its
  // own.
  leave->crossing.window = GDK_WINDOW(g_object_ref(f.bin()));
  leave->crossing.mode = GDK_CROSSING_NORMAL;
  gtk_main_do_event(leave);
  gdk_event_free(leave);
  f.release(3);
  EXPECT_TRUE(f.activated.empty());
}

// Pressing on a row that is already selected must not narrow the selection yet, since the press
// may be the start of dragging all the selected rows.
TEST(TreeView, ClickInAMultipleSelectionNarrowsOnRelease) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  Fixture f;
  f.select({0, 2, 3});
  f.press(2);
  EXPECT_EQ(f.selected(), "0,2,3") << "the selection stays whole while the button is down";
  f.release(2);
  EXPECT_EQ(f.selected(), "2");

  // With a modifier the release leaves the selection as the press made it.
  f.select({0, 2, 3});
  f.press(3, GDK_SHIFT_MASK);
  // What a press with Shift selects is not fixed here; the test only asks that the release changes
  // nothing about it.
  std::string after_press = f.selected();
  f.release(3, GDK_SHIFT_MASK);
  EXPECT_EQ(f.selected(), after_press);
}

TEST(TreeView, ClickOnEmptySpaceClearsUnlessModified) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  Fixture f;
  f.select({1, 2});
  f.press(-1, GDK_CONTROL_MASK);
  f.release(-1, GDK_CONTROL_MASK);
  EXPECT_EQ(f.selected(), "1,2");
  f.press(-1);
  f.release(-1);
  EXPECT_EQ(f.selected(), "");
}

// One hover on row 3: the modifier held, the rows selected before it, and the expected result in
// the form that selected() returns.
struct HoverCase {
  const char *name;
  guint state;
  std::vector<int> selected_before;
  const char *selected_after;
};

class TreeViewHover : public ::testing::TestWithParam<HoverCase> {};

// The pointer comes to rest on row 3 with a timeout of 60 ms. The selection is read after about 20
// ms and again after 150 ms more, well past the timeout. The early value only goes into the
// failure message.
TEST_P(TreeViewHover, SelectsTheRestingRowAfterTheTimeout) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  const HoverCase &c = GetParam();
  Fixture f;
  zub_tree_view_set_single_click(ZUB_TREE_VIEW(f.view), TRUE);
  zub_tree_view_set_single_click_timeout(ZUB_TREE_VIEW(f.view), 60);
  // Row 1 becomes the anchor from which Shift extends. The cursor also selects it, so the
  // selection is emptied before the case's own rows are set.
  f.set_cursor(1);
  gtk_tree_selection_unselect_all(f.selection());
  for (int row : c.selected_before) {
    GtkTreePath *path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_selection_select_path(f.selection(), path);
    gtk_tree_path_free(path);
  }
  f.motion(3, c.state);
  EXPECT_EQ(gdk_window_get_cursor(f.bin()) != nullptr, true) << "a hand over rows";
  run_main_loop_for(20);
  std::string early = f.selected();
  run_main_loop_for(150);
  EXPECT_EQ(f.selected(), c.selected_after) << c.name << " (before the timeout: " << early << ")";
  EXPECT_TRUE(f.activated.empty());
}

// With Shift the range runs from the cursor's row 1 to row 3, giving "1,2,3". Ctrl toggles the
// row: 3 joins {0} in one case and leaves {0, 3} in the other.
INSTANTIATE_TEST_SUITE_P(Cases, TreeViewHover,
                         ::testing::Values(HoverCase{"plain", 0, {1}, "3"},
                                           HoverCase{"shift extends from the cursor", GDK_SHIFT_MASK, {1}, "1,2,3"},
                                           HoverCase{"ctrl adds", GDK_CONTROL_MASK, {0}, "0,3"},
                                           HoverCase{"ctrl removes", GDK_CONTROL_MASK, {0, 3}, "0"}),
                         [](const auto &info) {
                           // Test names may hold only letters, digits and underscores, so "ctrl
                           // adds" becomes "ctrl_adds". The names must still differ after that.
                           std::string name = info.param.name;
                           for (char &ch : name)
                             if (!g_ascii_isalnum(ch)) ch = '_';
                           return name;
                         });

TEST(TreeView, HoverNeedsTheFocusAndLeavingCancelsIt) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  Fixture f;
  zub_tree_view_set_single_click(ZUB_TREE_VIEW(f.view), TRUE);
  zub_tree_view_set_single_click_timeout(ZUB_TREE_VIEW(f.view), 30);
  f.select({0});
  // Without the focus the motion must not select row 2, even though 100 ms is well past the 30 ms
  // timeout.
  _zub_gtk_widget_send_focus_change(f.view, FALSE);
  f.motion(2);
  run_main_loop_for(100);
  EXPECT_EQ(f.selected(), "0");

  _zub_gtk_widget_send_focus_change(f.view, TRUE);
  f.motion(4);
  // The leave comes before the main loop runs again, so the timer started by the motion is still
  // pending and has to be cancelled. The hand cursor goes at once.
  GdkEvent *leave = gdk_event_new(GDK_LEAVE_NOTIFY);
  leave->crossing.window = GDK_WINDOW(g_object_ref(f.bin()));
  gtk_main_do_event(leave);
  gdk_event_free(leave);
  EXPECT_EQ(gdk_window_get_cursor(f.bin()), nullptr);
  run_main_loop_for(100);
  EXPECT_EQ(f.selected(), "0");
}

TEST(TreeView, PropertiesNotifyOnChangeOnly) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  GtkWidget *view = g_object_ref_sink(zub_tree_view_new());
  int notifies = 0;
  // Connected without a property name, the handler counts the notifications of every property.
  g_signal_connect(view, "notify", G_CALLBACK(+[](GObject *, GParamSpec *, int *n) { ++*n; }), &notifies);
  g_object_set(view, "single-click", TRUE, "single-click-timeout", 300u, nullptr);
  zub_tree_view_set_single_click(ZUB_TREE_VIEW(view), TRUE);
  zub_tree_view_set_single_click_timeout(ZUB_TREE_VIEW(view), 300);
  // One for each of the two properties set above; the setters repeat the same values and add none.
  EXPECT_EQ(notifies, 2);
  EXPECT_TRUE(zub_tree_view_get_single_click(ZUB_TREE_VIEW(view)));
  EXPECT_EQ(zub_tree_view_get_single_click_timeout(ZUB_TREE_VIEW(view)), 300u);
  g_object_unref(view);
}

}  // namespace
