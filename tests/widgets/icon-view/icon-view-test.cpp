#include <gtest/gtest.h>

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "widgets/compat.h"
#include "widgets/icon-view/private.h"
#include "widgets/icon-view/icon-view.h"
#include "tests/common/test-env.h"

namespace {

enum { COL_TEXT, COL_WIDTH, COL_HEIGHT, N_COLS };

// Every item is one cell of a fixed size taken from the model, so that the geometry is exact.
void fixed_size_data(GtkCellLayout *, GtkCellRenderer *cell, GtkTreeModel *model, GtkTreeIter *iter, gpointer) {
  gint width = 0, height = 0;
  gtk_tree_model_get(model, iter, COL_WIDTH, &width, COL_HEIGHT, &height, -1);
  gtk_cell_renderer_set_fixed_size(cell, width, height);
}

GtkListStore *make_store(const std::vector<std::string> &texts, gint width = 80, gint height = 40) {
  GtkListStore *store = gtk_list_store_new(N_COLS, G_TYPE_STRING, G_TYPE_INT, G_TYPE_INT);
  for (const auto &text : texts) {
    GtkTreeIter iter;
    gtk_list_store_insert_with_values(store, &iter, -1, COL_TEXT, text.c_str(), COL_WIDTH, width, COL_HEIGHT, height,
                                      -1);
  }
  return store;
}

std::vector<std::string> names(int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.push_back("item " + std::to_string(i));
  return v;
}

class IconViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!morvek::test::have_display() || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }

  void TearDown() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
    if (store_ != nullptr) g_object_unref(store_);
    while (gtk_events_pending()) gtk_main_iteration();
  }

  // A view of the store in a window, in a scrolled window with the given vertical policy or
  // alone; not shown yet.
  ZubIconView *make_view(GtkListStore *store, bool scrolled, GtkPolicyType vertical = GTK_POLICY_ALWAYS) {
    store_ = store;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view_ = ZUB_ICON_VIEW(zub_icon_view_new());
    cell_ = gtk_cell_renderer_pixbuf_new();
    gtk_cell_renderer_set_padding(cell_, 0, 0);
    gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(view_), cell_, FALSE);
    gtk_cell_layout_set_cell_data_func(GTK_CELL_LAYOUT(view_), cell_, fixed_size_data, nullptr, nullptr);
    zub_icon_view_set_model(view_, GTK_TREE_MODEL(store));
    if (scrolled) {
      scrolled_ = gtk_scrolled_window_new(nullptr, nullptr);
      gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled_), GTK_POLICY_AUTOMATIC, vertical);
      gtk_container_add(GTK_CONTAINER(scrolled_), GTK_WIDGET(view_));
      gtk_container_add(GTK_CONTAINER(window_), scrolled_);
    } else {
      gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    }
    return view_;
  }

  // A view of the store in a scrolled window whose viewport is width x height.
  ZubIconView *show(GtkListStore *store, gint width, gint height, bool scrolled = true) {
    make_view(store, scrolled);
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    gtk_widget_show_all(window_);
    settle();
    // Make the view itself, not the window, exactly width x height.
    GtkAllocation a = zub_gtk_widget_get_allocation(GTK_WIDGET(view_));
    gtk_window_resize(GTK_WINDOW(window_), 2 * width - a.width, 2 * height - a.height);
    settle();
    return view_;
  }

  // Runs the main loop until no relayout is pending and no event waits.
  void settle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
      // A layout that placed items by estimate is complete once its idle has measured them.
      if (view_ == nullptr || (view_->priv->layout_idle_id == 0 && view_->priv->measure_idle_id == 0)) break;
      if (std::chrono::steady_clock::now() > deadline) break;
      g_main_context_iteration(nullptr, TRUE);
    }
    gdk_display_sync(gdk_display_get_default());
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }

  void focus() {
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    gtk_window_present(GTK_WINDOW(window_));
    _zub_gtk_widget_send_focus_change(window_, TRUE);
    settle();
    ASSERT_TRUE(zub_gtk_widget_has_focus(GTK_WIDGET(view_)));
  }

  ZubIconViewItem *item(int index) { return view_->priv->items.at(index); }

  // Content coordinates of the middle of an item.
  void centre(int index, gint *x, gint *y) {
    const GdkRectangle &a = item(index)->area;
    *x = a.x + a.width / 2;
    *y = a.y + a.height / 2;
  }

  void button(GdkEventType type, gint x, gint y, guint state = 0, guint number = 1) {
    GdkEvent *event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(view_->priv->bin_window));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.state = state;
    event->button.button = number;
    event->button.device = gdk_display_get_core_pointer(gdk_display_get_default());
    gtk_main_do_event(event);
    gdk_event_free(event);
  }

  void click(int index, guint state = 0) {
    gint x, y;
    centre(index, &x, &y);
    button(GDK_BUTTON_PRESS, x, y, state);
    button(GDK_BUTTON_RELEASE, x, y, state | GDK_BUTTON1_MASK);
  }

  void motion(gint x, gint y, guint state = 0) {
    GdkEvent *event = gdk_event_new(GDK_MOTION_NOTIFY);
    event->motion.window = GDK_WINDOW(g_object_ref(view_->priv->bin_window));
    event->motion.send_event = TRUE;
    event->motion.time = GDK_CURRENT_TIME;
    event->motion.x = x;
    event->motion.y = y;
    event->motion.state = state;
    event->motion.device = gdk_display_get_core_pointer(gdk_display_get_default());
    gtk_main_do_event(event);
    gdk_event_free(event);
  }

  void key(guint keyval, guint state = 0) {
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent *event = gdk_event_new(type);
      event->key.window = GDK_WINDOW(g_object_ref(zub_gtk_widget_get_window(window_)));
      event->key.send_event = TRUE;
      event->key.time = GDK_CURRENT_TIME;
      event->key.keyval = keyval;
      event->key.state = state;
      GdkKeymapKey *keys = nullptr;
      gint n_keys = 0;
      if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_default(), keyval, &keys, &n_keys) && n_keys > 0)
        event->key.hardware_keycode = keys[0].keycode;
      g_free(keys);
      gunichar ch = gdk_keyval_to_unicode(keyval);
      gchar buf[8] = {};
      if (ch != 0 && !(state & GDK_CONTROL_MASK)) g_unichar_to_utf8(ch, buf);
      event->key.string = g_strdup(buf);
      event->key.length = gint(strlen(buf));
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    settle();
  }

  std::vector<int> selected() {
    std::vector<int> result;
    GList *paths = zub_icon_view_get_selected_items(view_);
    for (GList *l = paths; l != nullptr; l = l->next) {
      result.push_back(gtk_tree_path_get_indices(static_cast<GtkTreePath *>(l->data))[0]);
      gtk_tree_path_free(static_cast<GtkTreePath *>(l->data));
    }
    g_list_free(paths);
    return result;
  }

  int cursor() {
    GtkTreePath *path = nullptr;
    if (!zub_icon_view_get_cursor(view_, &path, nullptr)) return -1;
    int index = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    return index;
  }

  void set_cursor(int index) {
    GtkTreePath *path = gtk_tree_path_new_from_indices(index, -1);
    zub_icon_view_set_cursor(view_, path, nullptr, FALSE);
    gtk_tree_path_free(path);
    settle();
  }

  // Counts "selection-changed" emissions from now on.
  int *count_selection_changes() {
    selection_changes_ = 0;
    g_signal_connect(view_, "selection-changed", G_CALLBACK(+[](ZubIconView *, int *n) { ++*n; }), &selection_changes_);
    return &selection_changes_;
  }

  std::vector<int> *record_activations() {
    g_signal_connect(view_, "item-activated", G_CALLBACK(+[](ZubIconView *, GtkTreePath *path, std::vector<int> *v) {
                       v->push_back(gtk_tree_path_get_indices(path)[0]);
                     }),
                     &activations_);
    return &activations_;
  }

  GtkWidget *window_ = nullptr;
  GtkWidget *scrolled_ = nullptr;
  ZubIconView *view_ = nullptr;
  GtkCellRenderer *cell_ = nullptr;
  GtkListStore *store_ = nullptr;
  int selection_changes_ = 0;
  std::vector<int> activations_;
};

// Catches the warnings and critical messages of the widget library's log domain.
class LogCatcher {
 public:
  LogCatcher() {
    id_ = g_log_set_handler(
        "zub", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
        +[](const gchar *, GLogLevelFlags, const gchar *message, gpointer data) {
          static_cast<LogCatcher *>(data)->messages.push_back(message);
        },
        this);
  }
  ~LogCatcher() { g_log_remove_handler("zub", id_); }
  std::vector<std::string> messages;

 private:
  guint id_;
};

// Layout ---------------------------------------------------------------------------------------

TEST_F(IconViewTest, SpreadsTheSpareWidthOfARowOverItsGaps) {
  show(make_store(names(5)), 500, 300);
  gint flw = 0;
  gtk_widget_style_get(GTK_WIDGET(view_), "focus-line-width", &flw, nullptr);
  ASSERT_EQ(flw, 1);
  ASSERT_EQ(zub_gtk_widget_get_allocation(GTK_WIDGET(view_)).width, 500);
  // First pass: 5 x (80 + 2) = 410 wide; the 90 pixels left make margin and spacing 90 / 6 = 15.
  const gint expected_x[] = {16, 113, 210, 307, 404};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(item(i)->area.x, expected_x[i]) << i;
    EXPECT_EQ(item(i)->area.y, 16) << i;
    EXPECT_EQ(item(i)->row, 0);
    EXPECT_EQ(item(i)->col, i);
  }
  EXPECT_EQ(view_->priv->width, 500);
  EXPECT_EQ(view_->priv->height, 16 + 40 + 1 + 6 + 15);
  // The configured margin and column spacing never show in rows mode.
  zub_icon_view_set_margin(view_, 40);
  zub_icon_view_set_column_spacing(view_, 30);
  settle();
  EXPECT_EQ(item(1)->area.x, 113);
  EXPECT_EQ(zub_icon_view_get_margin(view_), 40);
}

// The spread margin above and below the rows grows with the width. Where it alone made a row
// taller than the view, a vertical scroll bar narrowed the view; the narrower view got a smaller
// margin that fitted, the bar went away and came back, for ever: a folder of one file froze the
// window at such sizes. The layout must come to rest with the bar shown just when it is needed.
TEST_F(IconViewTest, TheSpreadMarginNeverMakesTheScrollBarComeAndGo) {
  for (gint height = 300; height <= 420; height += 3) {
    SCOPED_TRACE(height);
    make_view(make_store(names(1)), true, GTK_POLICY_AUTOMATIC);
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, height);
    // A layout that does not end is cut short by taking the scroll bars away.
    struct Count {
      GtkWidget *scrolled;
      int allocations = 0;
    } count{scrolled_};
    g_signal_connect(view_, "size-allocate", G_CALLBACK(+[](GtkWidget *, GtkAllocation *, Count *c) {
                       if (++c->allocations == 500)
                         gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(c->scrolled), GTK_POLICY_NEVER,
                                                        GTK_POLICY_NEVER);
                     }),
                     &count);
    gtk_widget_show_all(window_);
    settle();
    EXPECT_LT(count.allocations, 20);
    const bool bar = zub_gtk_widget_get_visible(gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(scrolled_)));
    EXPECT_EQ(bar, view_->priv->height > zub_gtk_widget_get_allocation(GTK_WIDGET(view_)).height);
    gtk_widget_destroy(window_);
    window_ = nullptr;
    g_object_unref(store_);
    store_ = nullptr;
    view_ = nullptr;
  }
}

TEST_F(IconViewTest, WrapsRowsAndFollowsInsertDeleteAndReorder) {
  // 300 wide: four items of 82 fit (328 - 2 >= 300 is false at the fourth: 2 + 4 * 82 - 2 = 328 > 300).
  show(make_store(names(10)), 300, 300);
  ASSERT_EQ(view_->priv->cols, 3);
  EXPECT_EQ(view_->priv->rows, 4);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(item(i)->row, i / 3) << i;
    EXPECT_EQ(item(i)->col, i % 3) << i;
  }

  auto text_at = [&](int index) {
    gint x, y;
    centre(index, &x, &y);
    GtkTreePath *path = nullptr;
    EXPECT_TRUE(zub_icon_view_get_item_at_pos(view_, x, y, &path, nullptr));
    GtkTreeIter iter;
    gtk_tree_model_get_iter(GTK_TREE_MODEL(store_), &iter, path);
    gtk_tree_path_free(path);
    gchar *text = nullptr;
    gtk_tree_model_get(GTK_TREE_MODEL(store_), &iter, COL_TEXT, &text, -1);
    std::string s = text;
    g_free(text);
    return s;
  };

  GtkTreeIter iter;
  gtk_list_store_insert_with_values(store_, &iter, 0, COL_TEXT, "new", COL_WIDTH, 80, COL_HEIGHT, 40, -1);
  settle();
  EXPECT_EQ(text_at(0), "new");
  EXPECT_EQ(text_at(3), "item 2");
  EXPECT_EQ(item(3)->row, 1);
  EXPECT_EQ(item(3)->col, 0);
  EXPECT_EQ(view_->priv->rows, 4);

  gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store_), &iter, nullptr, 1);
  gtk_list_store_remove(store_, &iter);
  gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store_), &iter, nullptr, 1);
  gtk_list_store_remove(store_, &iter);
  settle();
  ASSERT_EQ(view_->priv->items.size(), 9u);
  EXPECT_EQ(text_at(1), "item 2");
  EXPECT_EQ(view_->priv->rows, 3);

  // Reverse the rows.
  std::vector<gint> order(9);
  for (int i = 0; i < 9; ++i) order[i] = 8 - i;
  gtk_list_store_reorder(store_, order.data());
  settle();
  EXPECT_EQ(text_at(0), "item 9");
  EXPECT_EQ(text_at(8), "new");
  for (int i = 0; i < 9; ++i) EXPECT_EQ(item(i)->index, i);
}

TEST_F(IconViewTest, WideItemsSpanColumnsOfTheItemWidth) {
  GtkListStore *store = make_store(names(3));
  GtkTreeIter iter;
  gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store), &iter, nullptr, 1);
  gtk_list_store_set(store, &iter, COL_WIDTH, 150, -1);
  show(store, 420, 300);
  zub_icon_view_set_item_width(view_, 100);
  settle();
  // During the first pass the spacing is 0, so the 150-pixel item takes two columns of 100; the
  // 12 spare pixels then make a spacing of 3, which keeps the span.
  EXPECT_EQ(item(1)->col, 1);
  EXPECT_EQ(item(1)->area.width, 203);
  EXPECT_EQ(item(0)->area.width, 100);
}

TEST_F(IconViewTest, ColumnsModeFillsEachColumnToTheHeight) {
  show(make_store(names(7), 30, 20), 400, 100, false);
  zub_icon_view_set_layout_mode(view_, ZUB_ICON_VIEW_LAYOUT_COLS);
  zub_icon_view_set_margin(view_, 3);
  settle();
  ASSERT_EQ(zub_gtk_widget_get_allocation(GTK_WIDGET(view_)).height, 100);
  // used = 8, then 36, 64, 92; a fourth item would make it 120 >= 100.
  EXPECT_EQ(view_->priv->rows, 3);
  EXPECT_EQ(view_->priv->cols, 3);
  EXPECT_EQ(item(0)->area.x, 3);
  EXPECT_EQ(item(0)->area.y, 5);
  EXPECT_EQ(item(3)->col, 1);
  EXPECT_EQ(item(3)->row, 0);
  EXPECT_EQ(item(6)->col, 2);
  // Nothing is mirrored in columns mode.
  gtk_widget_set_direction(GTK_WIDGET(view_), GTK_TEXT_DIR_RTL);
  zub_icon_view_invalidate_sizes(view_);
  settle();
  EXPECT_EQ(item(0)->area.x, 3);
}

TEST_F(IconViewTest, RightToLeftRowsStartAtTheRightEdge) {
  show(make_store(names(5)), 300, 300);
  gtk_widget_set_direction(GTK_WIDGET(view_), GTK_TEXT_DIR_RTL);
  zub_icon_view_invalidate_sizes(view_);
  settle();
  EXPECT_GT(item(0)->area.x, item(1)->area.x);
  EXPECT_EQ(item(0)->col, 2);
  EXPECT_EQ(item(2)->col, 0);
  EXPECT_GE(item(0)->area.x + item(0)->area.width, 300 - 60);
}

TEST_F(IconViewTest, DegenerateSizesNeitherDivideByZeroNorReserveRoom) {
  show(make_store({}), 300, 300);
  GtkRequisition requisition;
  gtk_widget_size_request(GTK_WIDGET(view_), &requisition);
  EXPECT_EQ(requisition.width, 0);
  EXPECT_EQ(requisition.height, 0);

  // Items without size, item width 0 and no spacing: one column each, no division by zero.
  GtkTreeIter iter;
  for (int i = 0; i < 4; ++i)
    gtk_list_store_insert_with_values(store_, &iter, -1, COL_TEXT, "x", COL_WIDTH, 0, COL_HEIGHT, 0, -1);
  zub_icon_view_set_item_width(view_, 0);
  zub_icon_view_set_column_spacing(view_, 0);
  settle();
  EXPECT_EQ(view_->priv->items.size(), 4u);
  EXPECT_EQ(item(1)->col, 1);
  zub_icon_view_set_layout_mode(view_, ZUB_ICON_VIEW_LAYOUT_COLS);
  zub_icon_view_set_row_spacing(view_, 0);
  settle();
  EXPECT_EQ(item(0)->row, 0);
}

TEST_F(IconViewTest, ResizeKeepsTheFirstVisibleItemInPlaceAndTheScrollBarTrue) {
  show(make_store(names(300)), 500, 300);
  GtkAdjustment *vadj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled_));
  const int anchor = 150;
  const gint cs2 = zub_icon_view_get_column_spacing(view_) / 2;
  gtk_adjustment_set_value(vadj, item(anchor)->area.y - cs2 - 2);
  settle();
  const int first = [&] {
    for (int i = 0; i < 300; ++i)
      if (item(i)->area.y - cs2 >= gtk_adjustment_get_value(vadj)) return i;
    return -1;
  }();
  ASSERT_GE(first, 0);
  const double offset = item(first)->area.y - gtk_adjustment_get_value(vadj);

  // Narrower: fewer columns, the same item stays at the same distance from the top.
  GtkAllocation a = zub_gtk_widget_get_allocation(GTK_WIDGET(view_));
  gint ww, wh;
  gtk_window_get_size(GTK_WINDOW(window_), &ww, &wh);
  gtk_window_resize(GTK_WINDOW(window_), ww - a.width + 300, wh);
  settle();
  ASSERT_LT(view_->priv->cols, 5);
  EXPECT_EQ(item(first)->area.y - gtk_adjustment_get_value(vadj), offset);
  gint bx, by;
  gdk_window_get_position(view_->priv->bin_window, &bx, &by);
  EXPECT_EQ(by, -static_cast<gint>(gtk_adjustment_get_value(vadj)));
  // A lookup at a widget position finds what is drawn there.
  GtkTreePath *path = zub_icon_view_get_path_at_pos(view_, item(first)->area.x + 5 + bx, static_cast<gint>(offset) + 5);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(gtk_tree_path_get_indices(path)[0], first);
  gtk_tree_path_free(path);
}

TEST_F(IconViewTest, LaysOutAHundredThousandRows) {
  const auto start = std::chrono::steady_clock::now();
  show(make_store(names(100000), 40, 20), 500, 300);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int cols = view_->priv->cols;
  ASSERT_GT(cols, 0);
  EXPECT_EQ(item(99999)->row, 99999 / cols);
  EXPECT_EQ(view_->priv->rows, (100000 + cols - 1) / cols);
  RecordProperty("seconds", std::to_string(seconds));
}

// A large model is laid out from what is in sight: the first layout measures the items there and
// places the others by an estimate, and an idle measures the rest. What is in sight is where the
// full layout puts it, and once the idle is done every item is.

struct Placed {
  GdkRectangle area, box;
  gint row, col;
  bool operator==(const Placed &o) const {
    auto same = [](const GdkRectangle &a, const GdkRectangle &b) {
      return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    };
    return same(area, o.area) && same(box, o.box) && row == o.row && col == o.col;
  }
};

// Sizes that vary from item to item and row to row; the widest and the tallest items come early.
GtkListStore *make_mixed_store(int n) {
  GtkListStore *store = make_store(names(n));
  GtkTreeIter iter;
  int i = 0;
  for (bool valid = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(store), &iter); valid;
       valid = gtk_tree_model_iter_next(GTK_TREE_MODEL(store), &iter), ++i)
    gtk_list_store_set(store, &iter, COL_WIDTH, 20 + (i * 37) % 50, COL_HEIGHT, 10 + (i * 53) % 40, -1);
  return store;
}

class IconViewEstimateTest : public IconViewTest {
 protected:
  std::vector<Placed> placed() {
    std::vector<Placed> v;
    for (ZubIconViewItem *it : view_->priv->items) v.push_back({it->area, it->box[0], it->row, it->col});
    return v;
  }

  // Gives the shown view the model and runs the loop until its first layout is done, before the
  // idle has measured anything; full: lay out without estimating.
  void first_layout(GtkListStore *model, bool full) {
    zub_icon_view_set_model(view_, nullptr);
    view_->priv->estimate_from = full ? G_MAXSIZE : 1000;
    zub_icon_view_set_model(view_, GTK_TREE_MODEL(model));
    while (view_->priv->layout_idle_id != 0) g_main_context_iteration(nullptr, TRUE);
  }

  GtkAdjustment *axis_adjustment() {
    return zub_icon_view_get_layout_mode(view_) == ZUB_ICON_VIEW_LAYOUT_ROWS
               ? gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled_))
               : gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scrolled_));
  }

  // The items that meet the part of the content in sight along the layout's axis.
  std::vector<int> in_sight() {
    const bool rows = zub_icon_view_get_layout_mode(view_) == ZUB_ICON_VIEW_LAYOUT_ROWS;
    GtkAdjustment *adj = axis_adjustment();
    const gint from = gint(gtk_adjustment_get_value(adj)), to = from + gint(gtk_adjustment_get_page_size(adj));
    std::vector<int> v;
    for (ZubIconViewItem *it : view_->priv->items) {
      const gint low = rows ? it->area.y : it->area.x, high = low + (rows ? it->area.height : it->area.width);
      if (high >= from && low <= to) v.push_back(it->index);
    }
    return v;
  }

  size_t estimated() {
    size_t n = 0;
    for (ZubIconViewItem *it : view_->priv->items) n += it->estimated;
    return n;
  }
};

TEST_F(IconViewEstimateTest, ShowsTheFirstScreenAsTheFullLayoutDoesAndEndsAsIt) {
  const int n = 20000;
  show(make_store(names(3)), 400, 300);
  GtkListStore *large = make_mixed_store(n);
  for (ZubIconViewLayoutMode mode : {ZUB_ICON_VIEW_LAYOUT_ROWS, ZUB_ICON_VIEW_LAYOUT_COLS}) {
    SCOPED_TRACE(mode == ZUB_ICON_VIEW_LAYOUT_ROWS ? "rows" : "columns");
    zub_icon_view_set_layout_mode(view_, mode);
    settle();
    first_layout(large, true);
    settle();
    const std::vector<Placed> full = placed();

    first_layout(large, false);
    ASSERT_TRUE(view_->priv->estimating);
    EXPECT_GT(estimated(), size_t(n) * 9 / 10) << "the first layout measures what is in sight, not everything";
    const std::vector<int> sight = in_sight();
    ASSERT_FALSE(sight.empty());
    for (int i : sight) {
      EXPECT_FALSE(item(i)->estimated) << i;
      EXPECT_TRUE(placed()[i] == full[i]) << "item " << i << " in sight stands where the full layout puts it";
    }
    // A far item, not measured yet, changes and becomes the widest and tallest of all.
    GtkTreeIter iter;
    gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(large), &iter, nullptr, n - 3);
    ASSERT_TRUE(item(n - 3)->estimated);
    gtk_list_store_set(large, &iter, COL_WIDTH, 90, COL_HEIGHT, 70, -1);
    settle();
    EXPECT_FALSE(view_->priv->estimating);
    EXPECT_EQ(estimated(), 0u);
    const std::vector<Placed> got = placed();
    const gint got_upper = gint(gtk_adjustment_get_upper(axis_adjustment()));
    first_layout(large, true);
    settle();
    EXPECT_TRUE(got == placed()) << "once measured, every item stands where the full layout puts it";
    EXPECT_EQ(got_upper, gint(gtk_adjustment_get_upper(axis_adjustment())));
    gtk_list_store_set(large, &iter, COL_WIDTH, 20 + ((n - 3) * 37) % 50, COL_HEIGHT, 10 + ((n - 3) * 53) % 40, -1);
  }
  g_object_unref(large);
}

TEST_F(IconViewEstimateTest, ScrollingIntoTheEstimateMeasuresWhatComesIntoSightAndKeepsItThere) {
  const int n = 20000;
  show(make_store(names(3)), 400, 300);
  zub_icon_view_set_selection_mode(view_, GTK_SELECTION_MULTIPLE);
  GtkListStore *large = make_mixed_store(n);
  for (ZubIconViewLayoutMode mode : {ZUB_ICON_VIEW_LAYOUT_ROWS, ZUB_ICON_VIEW_LAYOUT_COLS}) {
    SCOPED_TRACE(mode == ZUB_ICON_VIEW_LAYOUT_ROWS ? "rows" : "columns");
    const bool rows = mode == ZUB_ICON_VIEW_LAYOUT_ROWS;
    zub_icon_view_set_layout_mode(view_, mode);
    settle();
    first_layout(large, true);
    settle();
    const std::vector<Placed> full = placed();

    first_layout(large, false);
    GtkAdjustment *adj = axis_adjustment();
    gtk_adjustment_set_value(adj, gtk_adjustment_get_upper(adj) / 2);
    const std::vector<int> sight = in_sight();
    ASSERT_GT(sight.size(), 2u);
    // In sight: measured, and placed as the full layout places them relative to each other.
    const int first = sight.front();
    for (int i : sight) {
      ASSERT_FALSE(item(i)->estimated) << i;
      const GdkRectangle &a = item(i)->area, &f = item(first)->area;
      const GdkRectangle &ra = full[i].area, &rf = full[first].area;
      EXPECT_EQ(rows ? a.x : a.y, rows ? ra.x : ra.y) << i;
      EXPECT_EQ(rows ? a.y - f.y : a.x - f.x, rows ? ra.y - rf.y : ra.x - rf.x) << i;
      EXPECT_EQ(rows ? a.height : a.width, rows ? ra.height : ra.width) << i;
    }
    // The idle's last layout moves nothing in sight, and a rubber band started there holds on to
    // the place it was started at.
    const int middle = sight[sight.size() / 2];
    const double shown = (rows ? item(middle)->area.y : item(middle)->area.x) - gtk_adjustment_get_value(adj);
    const GdkRectangle &m = item(middle)->area;
    button(GDK_BUTTON_PRESS, rows ? 1 : m.x - 2, rows ? m.y - 2 : 1);
    ASSERT_TRUE(view_->priv->doing_rubberband);
    const gint band_from = rows ? view_->priv->rubberband_y1 - m.y : view_->priv->rubberband_x1 - m.x;
    settle();
    EXPECT_TRUE(placed() == full);
    EXPECT_EQ((rows ? item(middle)->area.y : item(middle)->area.x) - gtk_adjustment_get_value(adj), shown);
    ASSERT_TRUE(view_->priv->doing_rubberband);
    EXPECT_EQ(
        rows ? view_->priv->rubberband_y1 - item(middle)->area.y : view_->priv->rubberband_x1 - item(middle)->area.x,
        band_from);
    button(GDK_BUTTON_RELEASE, 1, 1, GDK_BUTTON1_MASK);
  }
  g_object_unref(large);
}

TEST_F(IconViewEstimateTest, ScrollingToAnEstimatedItemAndEndReachTheirItemsMeasured) {
  const int n = 20000;
  show(make_store(names(3)), 400, 300);
  GtkListStore *large = make_mixed_store(n);
  focus();
  first_layout(large, false);
  const int target = n / 2 + 7;
  ASSERT_TRUE(item(target)->estimated);
  GtkTreePath *path = gtk_tree_path_new_from_indices(target, -1);
  zub_icon_view_scroll_to_path(view_, path, TRUE, 0.5f, 0.0f);
  gtk_tree_path_free(path);
  GtkAdjustment *vadj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled_));
  const GtkAllocation a = zub_gtk_widget_get_allocation(GTK_WIDGET(view_));
  const GdkRectangle centred = item(target)->area;
  EXPECT_FALSE(item(target)->estimated);
  const double top = centred.y - gtk_adjustment_get_value(vadj);
  EXPECT_NEAR(top, (a.height - centred.height) / 2.0, 2.0) << "the item is centred";
  for (int i : in_sight()) EXPECT_FALSE(item(i)->estimated) << i;
  settle();
  EXPECT_EQ(item(target)->area.y - gtk_adjustment_get_value(vadj), top) << "and stays so once all are measured";

  // End before the idle has measured the far items: the last item, measured, in sight.
  first_layout(large, false);
  ASSERT_TRUE(item(n - 1)->estimated);
  gboolean moved = FALSE;
  g_signal_emit_by_name(view_, "move-cursor", GTK_MOVEMENT_BUFFER_ENDS, 1, &moved);
  EXPECT_EQ(cursor(), n - 1);
  EXPECT_FALSE(item(n - 1)->estimated);
  const std::vector<int> sight = in_sight();
  EXPECT_NE(std::find(sight.begin(), sight.end(), n - 1), sight.end());
  for (int i : sight) EXPECT_FALSE(item(i)->estimated) << i;
  g_object_unref(large);
}

// Model and cells ----------------------------------------------------------------------------------

TEST_F(IconViewTest, RefusesColumnsOfTheWrongType) {
  LogCatcher log;
  ZubIconView *view = ZUB_ICON_VIEW(g_object_ref_sink(zub_icon_view_new()));
  GtkListStore *store = gtk_list_store_new(2, GDK_TYPE_PIXBUF, G_TYPE_STRING);
  zub_icon_view_set_text_column(view, 0);
  zub_icon_view_set_model(view, GTK_TREE_MODEL(store));
  EXPECT_EQ(zub_icon_view_get_model(view), nullptr);
  zub_icon_view_set_text_column(view, 1);
  zub_icon_view_set_search_column(view, 0);
  zub_icon_view_set_model(view, GTK_TREE_MODEL(store));
  EXPECT_EQ(zub_icon_view_get_model(view), GTK_TREE_MODEL(store));
  // The first column that can become a string.
  EXPECT_EQ(zub_icon_view_get_search_column(view), 1);
  log.messages.clear();
  zub_icon_view_set_markup_column(view, 0);
  EXPECT_EQ(zub_icon_view_get_markup_column(view), -1);
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_NE(log.messages[0].find("column_type == G_TYPE_STRING"), std::string::npos);
  zub_icon_view_set_pixbuf_column(view, 1);
  EXPECT_EQ(zub_icon_view_get_pixbuf_column(view), -1);
  zub_icon_view_set_pixbuf_column(view, 0);
  EXPECT_EQ(zub_icon_view_get_pixbuf_column(view), 0);
  // Getters of a bad instance name the function and the check.
  log.messages.clear();
  EXPECT_EQ(zub_icon_view_get_columns(nullptr), -1);
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_NE(log.messages[0].find("zub_icon_view_get_columns"), std::string::npos);
  EXPECT_NE(log.messages[0].find("ZUB_IS_ICON_VIEW (icon_view)"), std::string::npos);
  g_object_unref(view);
  g_object_unref(store);
}

TEST_F(IconViewTest, RemovingADefaultCellRenumbersTheOthers) {
  ZubIconView *view = ZUB_ICON_VIEW(g_object_ref_sink(zub_icon_view_new()));
  GtkListStore *store = gtk_list_store_new(2, GDK_TYPE_PIXBUF, G_TYPE_STRING);
  GtkTreeIter iter;
  gtk_list_store_insert_with_values(store, &iter, -1, 1, "a", -1);
  zub_icon_view_set_model(view, GTK_TREE_MODEL(store));
  zub_icon_view_set_pixbuf_column(view, 0);
  zub_icon_view_set_text_column(view, 1);
  ASSERT_EQ(view->priv->n_cells, 2);
  EXPECT_EQ(view->priv->pixbuf_cell, 0);
  EXPECT_EQ(view->priv->text_cell, 1);
  zub_icon_view_set_pixbuf_column(view, -1);
  ASSERT_EQ(view->priv->n_cells, 1);
  EXPECT_EQ(view->priv->text_cell, 0);
  auto *info = static_cast<ZubIconViewCellInfo *>(view->priv->cell_list->data);
  EXPECT_EQ(info->position, 0);
  // The cursor finds the text cell by its new position.
  GtkTreePath *path = gtk_tree_path_new_first();
  zub_icon_view_set_cursor(view, path, info->cell, FALSE);
  GtkCellRenderer *cell = nullptr;
  EXPECT_TRUE(zub_icon_view_get_cursor(view, nullptr, &cell));
  EXPECT_EQ(cell, info->cell);
  gtk_tree_path_free(path);
  // Measuring with one cell stays inside the item's arrays.
  ZubIconViewItem *item = view->priv->items[0];
  zub::icon_view::measure_item(view, item);
  EXPECT_EQ(item->n_cells, 1);
  EXPECT_GT(item->area.width, 0);
  g_object_unref(view);
  g_object_unref(store);
}

TEST_F(IconViewTest, StartCellsAreLaidOutBeforeEndCells) {
  show(make_store(names(2)), 400, 300);
  GtkCellRenderer *end = gtk_cell_renderer_pixbuf_new();
  gtk_cell_renderer_set_fixed_size(end, 30, 10);
  gtk_cell_layout_pack_end(GTK_CELL_LAYOUT(view_), end, FALSE);
  gtk_cell_layout_reorder(GTK_CELL_LAYOUT(view_), end, 0);  // first in the list, still packed at the end
  settle();
  ZubIconViewItem *first = item(0);
  const gint start_pos = zub::icon_view::cell_position(view_, cell_);
  const gint end_pos = zub::icon_view::cell_position(view_, end);
  EXPECT_EQ(end_pos, 0);
  EXPECT_LT(first->box[start_pos].y, first->box[end_pos].y);
  EXPECT_EQ(first->area.height, 40 + 10);
}

TEST_F(IconViewTest, ARowChangeOfTheSameSizeOnlyRedraws) {
  show(make_store(names(6)), 400, 300);
  GtkTreeIter iter;
  gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store_), &iter, nullptr, 2);
  gtk_list_store_set(store_, &iter, COL_TEXT, "renamed", -1);
  EXPECT_EQ(view_->priv->layout_idle_id, 0u);
  EXPECT_GE(item(2)->area.width, 0);
  gtk_list_store_set(store_, &iter, COL_HEIGHT, 70, -1);
  EXPECT_NE(view_->priv->layout_idle_id, 0u);
  settle();
  EXPECT_EQ(item(2)->area.height, 70);
}

TEST_F(IconViewTest, EditingACellPutsAnEntryOnItAndEndsWithItsRow) {
  show(make_store(names(3)), 400, 300);
  GtkCellRenderer *text = gtk_cell_renderer_text_new();
  g_object_set(text, "editable", TRUE, nullptr);
  gtk_cell_layout_pack_end(GTK_CELL_LAYOUT(view_), text, FALSE);
  gtk_cell_layout_add_attribute(GTK_CELL_LAYOUT(view_), text, "text", COL_TEXT);
  settle();
  focus();
  GtkTreePath *path = gtk_tree_path_new_from_indices(1, -1);
  zub_icon_view_set_cursor(view_, path, text, TRUE);
  gtk_tree_path_free(path);
  settle();
  ASSERT_EQ(view_->priv->edited_item, item(1));
  ASSERT_EQ(g_list_length(view_->priv->children), 1u);
  GtkWidget *entry = static_cast<ZubIconViewChild *>(view_->priv->children->data)->widget;
  ASSERT_TRUE(GTK_IS_ENTRY(entry));
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "item 1");
  EXPECT_EQ(gtk_widget_get_parent(entry), GTK_WIDGET(view_));
  const GdkRectangle &box = item(1)->box[zub::icon_view::cell_position(view_, text)];
  GtkAllocation a = zub_gtk_widget_get_allocation(entry);
  EXPECT_LE(a.x, box.x);
  EXPECT_GE(a.x + a.width, box.x + box.width);

  GtkTreeIter iter;
  gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store_), &iter, nullptr, 1);
  gtk_list_store_remove(store_, &iter);
  settle();
  EXPECT_EQ(view_->priv->edited_item, nullptr);
  EXPECT_EQ(view_->priv->children, nullptr);
}

// Selection with the mouse -------------------------------------------------------------------------

TEST_F(IconViewTest, ClickShiftClickAndCtrlClickInMultipleMode) {
  show(make_store(names(6)), 600, 300);
  zub_icon_view_set_selection_mode(view_, GTK_SELECTION_MULTIPLE);
  int *changes = count_selection_changes();
  struct Step {
    int item;
    guint state;
    std::vector<int> selected;
    int changes;
  };
  const Step steps[] = {
      {1, 0, {1}, 1},
      {3, GDK_SHIFT_MASK, {1, 2, 3}, 2},
      {2, GDK_CONTROL_MASK, {1, 3}, 3},
      {4, GDK_SHIFT_MASK, {2, 3, 4}, 4},
      {0, GDK_SHIFT_MASK | GDK_CONTROL_MASK, {0, 1, 2, 3, 4}, 5},
      {3, 0, {0, 1, 2, 3, 4}, 5},  // a plain click on a selected item changes nothing
  };
  for (const Step &s : steps) {
    click(s.item, s.state);
    EXPECT_EQ(selected(), s.selected) << "click on " << s.item;
    EXPECT_EQ(*changes, s.changes) << "click on " << s.item;
    EXPECT_EQ(cursor(), s.item);
  }
}

TEST_F(IconViewTest, SingleAndBrowseModesKeepOneSelection) {
  show(make_store(names(4)), 600, 300);
  click(1);
  click(1, GDK_CONTROL_MASK);
  EXPECT_TRUE(selected().empty());
  click(2);
  click(3, GDK_CONTROL_MASK);
  EXPECT_EQ(selected(), std::vector<int>{3});

  zub_icon_view_set_selection_mode(view_, GTK_SELECTION_BROWSE);
  const GdkRectangle &last = item(3)->area;
  button(GDK_BUTTON_PRESS, last.x + last.width + 100, last.y + last.height + 100);
  button(GDK_BUTTON_RELEASE, last.x + last.width + 100, last.y + last.height + 100);
  EXPECT_EQ(selected(), std::vector<int>{3});
  g_signal_emit_by_name(view_, "unselect-all");
  EXPECT_EQ(selected(), std::vector<int>{3});
}

TEST_F(IconViewTest, RubberBandSelectsWhatItCovers) {
  show(make_store(names(8)), 400, 300);
  zub_icon_view_set_selection_mode(view_, GTK_SELECTION_MULTIPLE);
  focus();
  ASSERT_EQ(view_->priv->cols, 4);
  int *changes = count_selection_changes();
  GdkDisplay *display = gdk_display_get_default();
  auto drag_band = [&](gint x1, gint y1, gint x2, gint y2, guint state) {
    button(GDK_BUTTON_PRESS, x1, y1, state);
    ASSERT_TRUE(view_->priv->doing_rubberband);
    gint ox, oy;
    gdk_window_get_origin(view_->priv->bin_window, &ox, &oy);
    gdk_display_warp_pointer(display, gdk_display_get_default_screen(display), ox + x2, oy + y2);
    gdk_display_sync(display);
    motion(x2, y2, state | GDK_BUTTON1_MASK);
    button(GDK_BUTTON_RELEASE, x2, y2, state | GDK_BUTTON1_MASK);
    EXPECT_FALSE(view_->priv->doing_rubberband);
  };
  // From the gap left of item 0 to the middle of item 5: items 0, 1, 4 and 5.
  gint x5, y5;
  centre(5, &x5, &y5);
  drag_band(item(0)->area.x - 3, item(0)->area.y - 3, x5, y5, 0);
  EXPECT_EQ(selected(), (std::vector<int>{0, 1, 4, 5}));
  EXPECT_GE(*changes, 1);
  // With Ctrl the band flips what it covers against what was selected before: 1 and 2.
  gint x2, y2;
  centre(2, &x2, &y2);
  drag_band(item(1)->area.x - 3, item(1)->area.y - 3, x2, y2, GDK_CONTROL_MASK);
  EXPECT_EQ(selected(), (std::vector<int>{0, 2, 4, 5}));
}

// Activation ---------------------------------------------------------------------------------------

TEST_F(IconViewTest, DoubleClickAndEnterActivate) {
  show(make_store(names(4)), 600, 300);
  focus();
  auto *activated = record_activations();
  gint x, y;
  centre(2, &x, &y);
  button(GDK_BUTTON_PRESS, x, y);
  button(GDK_BUTTON_RELEASE, x, y, GDK_BUTTON1_MASK);
  EXPECT_TRUE(activated->empty());
  button(GDK_BUTTON_PRESS, x, y);
  button(GDK_2BUTTON_PRESS, x, y);
  button(GDK_BUTTON_RELEASE, x, y, GDK_BUTTON1_MASK);
  EXPECT_EQ(*activated, std::vector<int>{2});
  key(GDK_KEY_Return);
  EXPECT_EQ(*activated, (std::vector<int>{2, 2}));
}

TEST_F(IconViewTest, SingleClickModeActivatesOnReleaseOverThePressedItem) {
  show(make_store(names(4)), 600, 300);
  zub_icon_view_set_single_click(view_, TRUE);
  focus();
  auto *activated = record_activations();
  click(1);
  EXPECT_EQ(*activated, std::vector<int>{1});
  // A double click is one activation, not two.
  gint x, y;
  centre(2, &x, &y);
  button(GDK_BUTTON_PRESS, x, y);
  button(GDK_BUTTON_RELEASE, x, y, GDK_BUTTON1_MASK);
  button(GDK_BUTTON_PRESS, x, y);
  button(GDK_2BUTTON_PRESS, x, y);
  button(GDK_BUTTON_RELEASE, x, y, GDK_BUTTON1_MASK);
  EXPECT_EQ(*activated, (std::vector<int>{1, 2}));
  // Press on one item and release on another: nothing.
  gint x3, y3;
  centre(3, &x3, &y3);
  button(GDK_BUTTON_PRESS, x, y);
  button(GDK_BUTTON_RELEASE, x3, y3, GDK_BUTTON1_MASK);
  EXPECT_EQ(*activated, (std::vector<int>{1, 2}));
  // The press that failed to activate leaves nothing behind for the next one.
  click(3);
  EXPECT_EQ(*activated, (std::vector<int>{1, 2, 3}));
}

TEST_F(IconViewTest, HoverSelectsAfterTheTimeoutOnlyWithFocus) {
  show(make_store(names(4)), 600, 300);
  zub_icon_view_set_single_click(view_, TRUE);
  zub_icon_view_set_single_click_timeout(view_, 50);
  _zub_gtk_widget_send_focus_change(window_, FALSE);
  settle();
  ASSERT_FALSE(zub_gtk_widget_has_focus(GTK_WIDGET(view_)));
  gint x, y;
  centre(2, &x, &y);
  motion(x, y);
  g_usleep(100000);
  settle();
  EXPECT_TRUE(selected().empty());  // no focus
  focus();
  centre(1, &x, &y);
  motion(x, y);
  g_usleep(100000);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(selected(), std::vector<int>{1});
}

// Keyboard -------------------------------------------------------------------------------------------

TEST_F(IconViewTest, ArrowsHomeEndAndPagesMoveTheCursor) {
  show(make_store(names(12)), 300, 150);  // three columns, four rows
  zub_icon_view_set_selection_mode(view_, GTK_SELECTION_MULTIPLE);
  focus();
  ASSERT_EQ(view_->priv->cols, 3);
  int *changes = count_selection_changes();
  struct Step {
    guint keyval;
    guint state;
    int cursor;
    std::vector<int> selected;
  };
  const Step steps[] = {
      {GDK_KEY_Right, 0, 0, {0}},  // no cursor yet: the first item
      {GDK_KEY_Right, 0, 1, {1}},
      {GDK_KEY_Right, 0, 2, {2}},
      {GDK_KEY_Right, 0, 3, {3}},  // the end of a row leads to the next row
      {GDK_KEY_Down, GDK_SHIFT_MASK, 6, {3, 4, 5, 6}},
      {GDK_KEY_Down, GDK_CONTROL_MASK, 9, {3, 4, 5, 6}},
      {GDK_KEY_Down, 0, 9, {3, 4, 5, 6}},  // the last row: nothing moves
      {GDK_KEY_Home, 0, 0, {0}},
      {GDK_KEY_End, 0, 11, {11}},
      {GDK_KEY_Up, 0, 8, {8}},
      {GDK_KEY_Left, 0, 7, {7}},
  };
  for (const Step &s : steps) {
    key(s.keyval, s.state);
    EXPECT_EQ(cursor(), s.cursor) << gdk_keyval_name(s.keyval);
    EXPECT_EQ(selected(), s.selected) << gdk_keyval_name(s.keyval);
  }
  EXPECT_EQ(*changes, 9);
  // A page down moves at least one row and stays in the column; a page up comes back.
  key(GDK_KEY_Home);
  key(GDK_KEY_Page_Down);
  EXPECT_GT(cursor(), 0);
  EXPECT_EQ(cursor() % 3, 0);
  key(GDK_KEY_Page_Up);
  EXPECT_EQ(cursor(), 0);
}

TEST_F(IconViewTest, KeyboardNavigationWorksPast32767Rows) {
  show(make_store(names(40000), 10, 2), 200, 300);
  zub_icon_view_set_columns(view_, 1);
  settle();
  focus();
  ASSERT_EQ(view_->priv->rows, 40000);
  EXPECT_EQ(item(39999)->row, 39999);
  set_cursor(39000);
  key(GDK_KEY_Down);
  EXPECT_EQ(cursor(), 39001);
  key(GDK_KEY_Up);
  key(GDK_KEY_Up);
  EXPECT_EQ(cursor(), 38999);
  key(GDK_KEY_End);
  EXPECT_EQ(cursor(), 39999);
  EXPECT_EQ(selected(), std::vector<int>{39999});
  key(GDK_KEY_Up);
  EXPECT_EQ(cursor(), 39998);
}

TEST_F(IconViewTest, DeletedRowsAreForgottenEverywhere) {
  show(make_store(names(6)), 600, 300);
  zub_icon_view_set_single_click(view_, TRUE);
  zub_icon_view_set_single_click_timeout(view_, 20);
  focus();
  auto *activated = record_activations();
  gint x, y;
  centre(5, &x, &y);
  // Item 5 is pressed (last single-clicked, anchor, cursor) and under the pointer.
  button(GDK_BUTTON_PRESS, x, y);
  motion(x, y);
  ASSERT_EQ(view_->priv->prelit_item, item(5));
  GtkTreeIter iter;
  gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store_), &iter, nullptr, 5);
  gtk_list_store_remove(store_, &iter);
  // The cursor was last: it passes to the new last item.
  EXPECT_EQ(cursor(), 4);
  EXPECT_EQ(view_->priv->prelit_item, nullptr);
  EXPECT_EQ(view_->priv->last_single_clicked, nullptr);
  EXPECT_EQ(view_->priv->anchor_item, item(4));
  g_usleep(50000);
  settle();
  // The release lands on what is now item 4's place or nothing; no freed item is looked at.
  button(GDK_BUTTON_RELEASE, x, y, GDK_BUTTON1_MASK);
  EXPECT_TRUE(activated->empty());
  key(GDK_KEY_Left, GDK_SHIFT_MASK);
  EXPECT_EQ(cursor(), 3);
  // The only item left: deleting it leaves no cursor.
  while (gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store_), &iter, nullptr, 0)) gtk_list_store_remove(store_, &iter);
  settle();
  EXPECT_EQ(cursor(), -1);
  key(GDK_KEY_Down);
  EXPECT_EQ(cursor(), -1);
}

TEST_F(IconViewTest, WheelScrollsSidewaysOnlyInColumnsMode) {
  show(make_store(names(200), 30, 20), 300, 100, false);
  GdkEvent *event = gdk_event_new(GDK_SCROLL);
  event->scroll.window = GDK_WINDOW(g_object_ref(view_->priv->bin_window));
  event->scroll.direction = GDK_SCROLL_DOWN;
  EXPECT_FALSE(gtk_widget_event(GTK_WIDGET(view_), event));
  zub_icon_view_set_layout_mode(view_, ZUB_ICON_VIEW_LAYOUT_COLS);
  settle();
  EXPECT_TRUE(gtk_widget_event(GTK_WIDGET(view_), event));
  GtkAdjustment *hadj = view_->priv->hadjustment;
  EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(hadj), std::pow(300.0, 2.0 / 3.0));
  gdk_event_free(event);
}

// Interactive search -------------------------------------------------------------------------------

TEST_F(IconViewTest, TypingSelectsTheFirstMatchAndArrowsStepThroughMatches) {
  show(make_store({"alpha", "Beta", "bet", "gamma"}), 600, 300);
  zub_icon_view_set_search_column(view_, COL_TEXT);
  focus();
  key(GDK_KEY_b);
  key(GDK_KEY_e);
  ASSERT_NE(view_->priv->search_window, nullptr);
  EXPECT_TRUE(zub_gtk_widget_get_visible(view_->priv->search_window));
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(view_->priv->search_entry)), "be");
  EXPECT_EQ(selected(), std::vector<int>{1});
  EXPECT_EQ(cursor(), 1);
  GtkWidget *search = view_->priv->search_window;
  auto search_key = [&](guint keyval) {
    GdkEvent *event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(zub_gtk_widget_get_window(search)));
    event->key.keyval = keyval;
    event->key.string = g_strdup("");
    gtk_widget_event(search, event);
    gdk_event_free(event);
  };
  search_key(GDK_KEY_Down);
  EXPECT_EQ(selected(), std::vector<int>{2});
  search_key(GDK_KEY_Down);  // no third match: bet again
  EXPECT_EQ(selected(), std::vector<int>{2});
  search_key(GDK_KEY_Up);
  EXPECT_EQ(selected(), std::vector<int>{1});
  search_key(GDK_KEY_Up);  // from the first match nothing moves
  EXPECT_EQ(selected(), std::vector<int>{1});
  search_key(GDK_KEY_Escape);
  EXPECT_FALSE(zub_gtk_widget_get_visible(search));
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(view_->priv->search_entry)), "");
}

TEST_F(IconViewTest, DisabledSearchLeavesTypingAloneButCtrlFOpensIt) {
  show(make_store({"alpha", "beta"}), 600, 300);
  zub_icon_view_set_search_column(view_, COL_TEXT);
  zub_icon_view_set_enable_search(view_, FALSE);
  focus();
  key(GDK_KEY_b);
  EXPECT_TRUE(view_->priv->search_window == nullptr || !zub_gtk_widget_get_visible(view_->priv->search_window));
  EXPECT_TRUE(selected().empty());
  // At the bottom of the screen the popup stays on it, its bottom edge on the screen's.
  GdkScreen *screen = gtk_widget_get_screen(window_);
  gint ww, wh;
  gtk_window_get_size(GTK_WINDOW(window_), &ww, &wh);
  gtk_window_move(GTK_WINDOW(window_), 0, gdk_screen_get_height(screen) - wh);
  settle();
  key(GDK_KEY_f, GDK_CONTROL_MASK);
  GtkWidget *search = view_->priv->search_window;
  ASSERT_NE(search, nullptr);
  EXPECT_TRUE(zub_gtk_widget_get_visible(search));
  settle();
  gint sx, sy, sw, sh;
  gdk_window_get_origin(zub_gtk_widget_get_window(search), &sx, &sy);
  zub_gdk_drawable_get_size(GDK_DRAWABLE(zub_gtk_widget_get_window(search)), &sw, &sh);
  EXPECT_EQ(sy + sh, gdk_screen_get_height(screen));
  EXPECT_LE(sx + sw, gdk_screen_get_width(screen));
}

TEST(IconViewSearch, DefaultEqualFunctionNormalizesAndFoldsCase) {
  if (!morvek::test::have_display() || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  ZubIconView *view = ZUB_ICON_VIEW(g_object_ref_sink(zub_icon_view_new()));
  ZubIconViewSearchEqualFunc equal = zub_icon_view_get_search_equal_func(view);
  GtkListStore *store = gtk_list_store_new(2, G_TYPE_STRING, GDK_TYPE_PIXBUF);
  GtkTreeIter iter;
  gtk_list_store_insert_with_values(store, &iter, -1, 0, "e\xcc\x81t\xc3\xa9", -1);  // e + combining acute
  struct Case {
    const char *key;
    gint column;
    gboolean result;  // FALSE: matches
  } const cases[] = {
      {"\xc3\xa9", 0, FALSE},                    // precomposed e acute
      {"\xc3\x89T", 0, FALSE}, {"e", 0, FALSE},  // both sides are compared decomposed, so a plain e is a prefix
      {"x", 0, TRUE},          {"", 1, TRUE},    // a pixbuf column never matches
  };
  for (const Case &c : cases)
    EXPECT_EQ(equal(GTK_TREE_MODEL(store), c.column, c.key, &iter, nullptr), c.result) << c.key;
  g_object_unref(store);
  g_object_unref(view);
}

// Drag and drop -----------------------------------------------------------------------------------

TEST_F(IconViewTest, ReorderableSetsUpBothEndsAndUnsettingOneClearsIt) {
  show(make_store(names(3)), 300, 300);
  zub_icon_view_set_reorderable(view_, TRUE);
  EXPECT_TRUE(view_->priv->source_set);
  EXPECT_TRUE(view_->priv->dest_set);
  EXPECT_TRUE(zub_icon_view_get_reorderable(view_));
  zub_icon_view_unset_model_drag_dest(view_);
  EXPECT_FALSE(zub_icon_view_get_reorderable(view_));
  EXPECT_TRUE(view_->priv->source_set);
  EXPECT_FALSE(view_->priv->dest_set);
}

TEST_F(IconViewTest, DropPositionUnderAScrolledPointer) {
  show(make_store(names(60)), 300, 200);
  GtkAdjustment *vadj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled_));
  gtk_adjustment_set_value(vadj, 300);
  settle();
  ZubIconViewItem *target = zub::icon_view::get_item_at_coords(view_, item(0)->area.x + 2, 300 + 30, FALSE, nullptr);
  ASSERT_NE(target, nullptr);
  const GdkRectangle a = target->area;
  struct Case {
    gint x, y;
    ZubIconViewDropPosition pos;
  } const cases[] = {
      {a.x + 2, a.y + a.height / 2, ZUB_ICON_VIEW_DROP_LEFT},
      {a.x + a.width - 2, a.y + a.height / 2, ZUB_ICON_VIEW_DROP_RIGHT},
      {a.x + a.width / 2, a.y + 2, ZUB_ICON_VIEW_DROP_ABOVE},
      {a.x + a.width / 2, a.y + a.height - 2, ZUB_ICON_VIEW_DROP_BELOW},
      {a.x + a.width / 2, a.y + a.height / 2, ZUB_ICON_VIEW_DROP_INTO},
  };
  for (const Case &c : cases) {
    GtkTreePath *path = nullptr;
    ZubIconViewDropPosition pos;
    ASSERT_TRUE(zub_icon_view_get_dest_item_at_pos(view_, c.x, c.y - 300, &path, &pos));
    EXPECT_EQ(gtk_tree_path_get_indices(path)[0], target->index);
    EXPECT_EQ(pos, c.pos);
    gtk_tree_path_free(path);
  }
}

TEST_F(IconViewTest, DragDataHandlersHonourTheEnabledEnds) {
  show(make_store(names(3)), 300, 300);
  GdkDragContext *context = gdk_drag_context_new();
  GtkTreePath *path = gtk_tree_path_new_from_indices(1, -1);
  g_object_set_data_full(G_OBJECT(context), "zub-icon-view-source-row",
                         gtk_tree_row_reference_new(GTK_TREE_MODEL(store_), path),
                         reinterpret_cast<GDestroyNotify>(gtk_tree_row_reference_free));
  GtkSelectionData data{};
  data.target = gdk_atom_intern_static_string("GTK_TREE_MODEL_ROW");
  data.length = -1;

  // Source off: the row is not handed out.
  g_signal_emit_by_name(view_, "drag-data-get", context, &data, 0u, 0u);
  EXPECT_LT(data.length, 0);
  zub_icon_view_enable_model_drag_source(view_, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  g_signal_emit_by_name(view_, "drag-data-get", context, &data, 0u, 0u);
  GtkTreeModel *model = nullptr;
  GtkTreePath *got = nullptr;
  ASSERT_TRUE(gtk_tree_get_row_drag_data(&data, &model, &got));
  EXPECT_EQ(model, GTK_TREE_MODEL(store_));
  EXPECT_EQ(gtk_tree_path_compare(got, path), 0);
  gtk_tree_path_free(got);

  // A model without the drop interface: quiet while drops are off, a warning once they are on.
  GtkTreeModel *filter = gtk_tree_model_filter_new(GTK_TREE_MODEL(store_), nullptr);
  ASSERT_FALSE(GTK_IS_TREE_DRAG_DEST(filter));
  zub_icon_view_set_model(view_, filter);
  {
    LogCatcher log;
    g_signal_emit_by_name(view_, "drag-data-received", context, 0, 0, &data, 0u, 0u);
    EXPECT_TRUE(log.messages.empty());
  }
  zub_icon_view_enable_model_drag_dest(view_, nullptr, 0, GDK_ACTION_COPY);
  {
    LogCatcher log;
    g_signal_emit_by_name(view_, "drag-data-received", context, 0, 0, &data, 0u, 0u);
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_NE(log.messages[0].find("GtkTreeDragDest"), std::string::npos);
    EXPECT_NE(log.messages[0].find("drag_data_received"), std::string::npos);
  }
  g_free(data.data);
  g_object_unref(filter);
  gtk_tree_path_free(path);
  g_object_unref(context);
}

TEST_F(IconViewTest, DragIconFramesTheItemInsideThePixmap) {
  show(make_store(names(2), 20, 10), 300, 300);
  GtkTreePath *path = gtk_tree_path_new_from_indices(0, -1);
  zub_icon_view_select_path(view_, path);
  GdkPixmap *icon = zub_icon_view_create_drag_icon(view_, path);
  gtk_tree_path_free(path);
  ASSERT_NE(icon, nullptr);
  gint w, h;
  gdk_drawable_get_size(icon, &w, &h);
  const gint iw = item(0)->area.width, ih = item(0)->area.height;
  EXPECT_EQ(w, iw + 2);
  EXPECT_EQ(h, ih + 2);
  GdkPixbuf *pixbuf = gdk_pixbuf_get_from_drawable(nullptr, icon, gdk_drawable_get_colormap(icon), 0, 0, 0, 0, w, h);
  ASSERT_NE(pixbuf, nullptr);
  auto pixel = [&](gint x, gint y) {
    const guchar *p =
        gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) + x * gdk_pixbuf_get_n_channels(pixbuf);
    return (p[0] << 16) | (p[1] << 8) | p[2];
  };
  // The frame runs along the outermost pixels on all four sides.
  for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {w / 2, h - 1}, {w - 1, h / 2}})
    EXPECT_EQ(pixel(x, y), 0) << x << "," << y;
  EXPECT_NE(pixel(w / 2, h / 2), 0);
  g_object_unref(pixbuf);
  g_object_unref(icon);
}

}  // namespace

namespace {

// The item a point hits, found the slow way: the first item in list order whose area, grown by
// half the spacings, holds the point, provided the point lies in its cell.
int hit_by_walking(ZubIconView *view, gint x, gint y) {
  auto *priv = view->priv;
  const gint half_rs = priv->row_spacing / 2, half_cs = priv->column_spacing / 2;
  for (ZubIconViewItem *item : priv->items) {
    const GdkRectangle &a = item->area;
    if (x < a.x - half_rs || x > a.x + a.width + half_rs || y < a.y - half_cs || y > a.y + a.height + half_cs) continue;
    const GdkRectangle &b = item->box[0];
    return x >= b.x && x <= b.x + b.width && y >= b.y && y <= b.y + b.height ? item->index : -1;
  }
  return -1;
}

// Hit tests look only at the rows (columns) around the point; at and beside every edge of items
// of mixed sizes they must answer as a walk over all items does, in both layout modes.
TEST_F(IconViewTest, HitTestsAtItemEdgesAnswerAsAWalkOverAllItems) {
  GtkListStore *store = make_store(names(60));
  for (int i = 0; i < 60; ++i) {
    GtkTreeIter iter;
    gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store), &iter, nullptr, i);
    gtk_list_store_set(store, &iter, COL_WIDTH, 20 + (i * 37) % 50, COL_HEIGHT, 10 + (i * 53) % 40, -1);
  }
  show(store, 400, 300, false);
  zub_icon_view_set_row_spacing(view_, 9);
  zub_icon_view_set_column_spacing(view_, 14);
  for (ZubIconViewLayoutMode mode : {ZUB_ICON_VIEW_LAYOUT_ROWS, ZUB_ICON_VIEW_LAYOUT_COLS}) {
    SCOPED_TRACE(mode == ZUB_ICON_VIEW_LAYOUT_ROWS ? "rows" : "columns");
    zub_icon_view_set_layout_mode(view_, mode);
    settle();
    ASSERT_EQ(view_->priv->layout_idle_id, 0u);
    int hits = 0, checked = 0, wrong = 0;
    for (ZubIconViewItem *it : view_->priv->items) {
      const GdkRectangle &a = it->area, &b = it->box[0];
      for (gint x : {a.x - 8, a.x - 7, a.x - 1, a.x, b.x, b.x + b.width, b.x + b.width + 1, a.x + a.width,
                     a.x + a.width + 4, a.x + a.width + 5})
        for (gint y : {a.y - 5, a.y - 4, a.y, b.y - 1, b.y, b.y + b.height, b.y + b.height + 1, a.y + a.height + 7,
                       a.y + a.height + 8}) {
          GtkTreePath *path = nullptr;
          const gboolean hit = zub_icon_view_get_item_at_pos(view_, x, y, &path, nullptr);
          const int got = hit ? gtk_tree_path_get_indices(path)[0] : -1;
          if (path != nullptr) gtk_tree_path_free(path);
          const int want = hit_by_walking(view_, x, y);
          if (got != want && ++wrong <= 5) ADD_FAILURE() << "at " << x << "," << y << ": " << got << " for " << want;
          hits += want >= 0;
          ++checked;
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << checked;
    EXPECT_GT(hits, 60) << "the points must hit items as well as miss them";
  }
}

// The cost of a hit test does not grow with the number of rows.
TEST_F(IconViewTest, HitTestsTakeNoLongerInAHundredThousandRowsThanInAThousand) {
  // The thread's own CPU time, best of a few rounds: wall time on a loaded machine measures the
  // other processes as much as the walk.
  auto cpu_seconds = [] {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
  };
  auto per_test = [&](int rows) {
    show(make_store(names(rows), 40, 20), 500, 300);
    const GdkRectangle last = item(rows - 1)->area;
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
      const double start = cpu_seconds();
      int found = 0;
      for (int i = 0; i < 2000; ++i) {
        GtkTreePath *path = nullptr;
        if (zub_icon_view_get_item_at_pos(view_, last.x + 3 + i % 7, last.y + 3 + i % 5, &path, nullptr)) ++found;
        if (path != nullptr) gtk_tree_path_free(path);
      }
      EXPECT_EQ(found, 2000);
      best = std::min(best, cpu_seconds() - start);
    }
    gtk_widget_destroy(window_);
    window_ = nullptr;
    g_object_unref(store_);
    store_ = nullptr;
    view_ = nullptr;
    return best;
  };
  const double small = per_test(1000);
  const double large = per_test(100000);
  // A walk over every item would take a hundred times longer; bisection takes a few steps more.
  EXPECT_LT(large, 10 * small + 0.01) << small << " s for 1,000 rows, " << large << " s for 100,000";
}

// Deleting most rows of a large folder, one row-deleted after another, from the first row to the
// last (as the folder model announces a batch) or from the last to the first: each deletion costs
// the view a constant, and what is left, the cursor and the selection come out right. Lookups by
// path between two deletions (the browser asks whether each deleted row was selected) see the
// rows as the model has them at that moment.
TEST_F(IconViewTest, DeletingMostRowsCostsEachRowAConstantInEitherOrder) {
  enum Order { kFirstToLast, kLastToFirst, kShuffled };
  auto survives = [](int i) { return i % 10 == 3; };
  auto was_selected = [](int i) { return i % 20 < 10; };
  auto run = [&](int rows, Order order, bool check_lookups) {
    show(make_store(names(rows), 40, 20), 500, 300);
    zub_icon_view_set_selection_mode(view_, GTK_SELECTION_MULTIPLE);
    std::vector<GtkTreeIter> iters(rows);
    for (int i = 0; i < rows; ++i) {
      gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store_), &iters[i], nullptr, i);
      if (!was_selected(i)) continue;
      GtkTreePath *path = gtk_tree_path_new_from_indices(i, -1);
      zub_icon_view_select_path(view_, path);
      gtk_tree_path_free(path);
    }
    // The cursor's row goes with the rows after it up to the next survivor, which takes it over.
    const int cursor_row = rows / 2;
    set_cursor(cursor_row);
    std::vector<int> doomed;
    for (int i = 0; i < rows; ++i)
      if (!survives(i)) doomed.push_back(i);
    if (order == kLastToFirst) std::reverse(doomed.begin(), doomed.end());
    if (order == kShuffled) {
      GRand *rand = g_rand_new_with_seed(7);
      for (size_t i = doomed.size() - 1; i > 0; --i)
        std::swap(doomed[i], doomed[size_t(g_rand_int_range(rand, 0, gint32(i) + 1))]);
      g_rand_free(rand);
    }
    const int *changes = count_selection_changes();
    std::vector<int> left(rows);  // the original number of each row the model has
    for (int i = 0; i < rows; ++i) left[i] = i;
    const gint64 start = morvek::test::process_cpu_time_us();
    for (int i : doomed) {
      gtk_list_store_remove(store_, &iters[i]);
      if (!check_lookups) continue;
      left.erase(std::find(left.begin(), left.end(), i));
      for (size_t r = 0; r < left.size() && check_lookups; ++r) {
        GtkTreePath *path = gtk_tree_path_new_from_indices(gint(r), -1);
        const bool selected = zub_icon_view_path_is_selected(view_, path);
        gtk_tree_path_free(path);
        if (selected == was_selected(left[r])) continue;
        ADD_FAILURE() << "row " << r << " after deleting " << i;
        check_lookups = false;
      }
    }
    const gint64 cost = morvek::test::process_cpu_time_us() - start;

    std::vector<int> selected_rows;
    for (int i = 0, r = 0; i < rows; ++i) {
      if (!survives(i)) continue;
      if (was_selected(i)) selected_rows.push_back(r);
      ++r;
    }
    const int kept = rows / 10;
    EXPECT_EQ(*changes, int(std::count_if(doomed.begin(), doomed.end(), was_selected)));
    EXPECT_EQ(cursor(), (cursor_row + 3) / 10);
    EXPECT_EQ(selected(), selected_rows);
    EXPECT_EQ(view_->priv->items.size(), size_t(kept));
    for (int r = 0; r < kept; ++r) {
      GtkTreeIter iter;
      gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store_), &iter, nullptr, r);
      EXPECT_EQ(item(r)->index, r);
      EXPECT_EQ(item(r)->iter.user_data, iter.user_data) << "row " << r;
    }
    gtk_widget_destroy(window_);
    window_ = nullptr;
    g_object_unref(store_);
    store_ = nullptr;
    view_ = nullptr;
    return cost;
  };
  for (Order order : {kFirstToLast, kLastToFirst, kShuffled}) run(600, order, true);
  for (Order order : {kFirstToLast, kLastToFirst}) {
    const gint64 small = run(5000, order, false), large = run(20000, order, false);
    EXPECT_LT(large, 8 * small) << (order == kFirstToLast ? "first to last: " : "last to first: ") << small
                                << " us for 5,000 rows, " << large << " us for 20,000";
  }
}

}  // namespace
