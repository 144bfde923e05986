// Internals of ZubIconView shared by its source files: the records and the helpers that one part of
// the widget (layout, painting, events, search, drag and drop) offers the others.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "widgets/icon-view/icon-view.h"

// One item per model row. The cell arrays (box, space after, space before) share one allocation.
struct ZubIconViewItem {
  GtkTreeIter iter;
  GdkRectangle area;  // width -1: not measured
  gint natural_width;
  gint natural_height;
  gint n_cells;
  GdkRectangle *box;
  gint *after;
  gint *before;
  gint index;  // position in the item list; stale during a run of deletions: read it through item_index
  gint row;
  gint col;
  guint selected : 1;
  guint selected_before_rubberbanding : 1;
  // Placed with the estimated size of a large layout's unmeasured items (area and cell boxes are
  // the estimate's); sized: measured since then, the natural size and cell box sizes are its own.
  guint estimated : 1;
  guint sized : 1;
};

// The items in row order. Deleting a row leaves a gap in the vector where the row was, and the
// gap moves to each further deleted row: a run of deletions (a folder emptied, a large selection
// deleted, in either direction) costs each row the distance from the previous one, not the whole
// list, and the items' stored positions go stale only from the first deleted row on. Every other
// use of the list closes the gap and renumbers first, so that it sees a plain vector.
class ZubIconViewItems {
 public:
  using Vector = std::vector<ZubIconViewItem *>;

  Vector::iterator begin() { return settled().begin(); }
  Vector::iterator end() { return settled().end(); }
  size_t size() { return settled().size(); }
  bool empty() { return row_count() == 0; }
  ZubIconViewItem *&operator[](size_t i) { return settled()[i]; }
  ZubIconViewItem *&at(size_t i) { return settled().at(i); }
  ZubIconViewItem *front() { return settled().front(); }
  ZubIconViewItem *back() { return settled().back(); }
  void push_back(ZubIconViewItem *item) { settled().push_back(item); }
  Vector::iterator insert(Vector::iterator at, ZubIconViewItem *item) { return settled().insert(at, item); }
  void swap(Vector &other) { settled().swap(other); }
  void clear() {
    items_.clear();
    gap_begin_ = gap_end_ = 0;
    stale_from_ = kNone;
  }

  // Used while deletions run, without closing the gap.
  size_t row_count() const { return items_.size() - (gap_end_ - gap_begin_); }
  ZubIconViewItem *row(size_t i) const { return items_[i < gap_begin_ ? i : i + (gap_end_ - gap_begin_)]; }
  // Takes the item of row i out of the list; the caller frees it.
  ZubIconViewItem *take_row(size_t i) {
    if (gap_begin_ == gap_end_) gap_begin_ = gap_end_ = i;
    ZubIconViewItem *item = row(i);
    const auto base = items_.begin();
    if (i < gap_begin_) {
      // The rows between the deleted one and the gap move behind the gap.
      std::move_backward(base + gssize(i) + 1, base + gssize(gap_begin_), base + gssize(gap_end_));
      gap_end_ -= gap_begin_ - i - 1;
      gap_begin_ = i;
    } else {
      const size_t at = i + (gap_end_ - gap_begin_);
      std::move(base + gssize(gap_end_), base + gssize(at), base + gssize(gap_begin_));
      gap_begin_ += at - gap_end_;
      gap_end_ = at + 1;
    }
    if (i < stale_from_) stale_from_ = i;
    return item;
  }
  // Closes the gap and renumbers the items behind the first deleted row.
  void settle() {
    if (gap_begin_ != gap_end_) {
      const auto base = items_.begin();
      items_.erase(std::move(base + gssize(gap_end_), items_.end(), base + gssize(gap_begin_)), items_.end());
      gap_begin_ = gap_end_ = 0;
    }
    if (stale_from_ == kNone) return;
    for (size_t i = stale_from_; i < items_.size(); ++i) items_[i]->index = gint(i);
    stale_from_ = kNone;
  }

 private:
  static constexpr size_t kNone = size_t(-1);
  Vector &settled() {
    settle();
    return items_;
  }
  Vector items_;
  size_t gap_begin_ = 0, gap_end_ = 0;  // [begin, end) of the vector holds no items
  size_t stale_from_ = kNone;           // stored positions are stale from this row on
};

struct ZubIconViewCellInfo {
  GtkCellRenderer *cell;
  guint expand : 1;
  guint pack : 1;  // GTK_PACK_START or GTK_PACK_END
  guint editing : 1;
  gint position;
  GSList *attributes;  // (name, column) pairs, newest first
  GtkCellLayoutDataFunc func;
  gpointer func_data;
  GDestroyNotify destroy;
  gboolean is_text;
};

struct ZubIconViewChild {
  ZubIconViewItem *item;
  GtkWidget *widget;
  gint index;  // cell position, or -1 for the whole item
};

struct _ZubIconViewPrivate {
  gint width = 0;
  gint height = 0;
  gint rows = 0;
  gint cols = 0;
  // The allocation width the last rows layout was made for.
  gint layout_allocation_width = -1;

  GtkSelectionMode selection_mode = GTK_SELECTION_SINGLE;
  ZubIconViewLayoutMode layout_mode = ZUB_ICON_VIEW_LAYOUT_ROWS;

  GdkWindow *bin_window = nullptr;
  GList *children = nullptr;

  GtkTreeModel *model = nullptr;
  ZubIconViewItems items;

  GtkAdjustment *hadjustment = nullptr;
  GtkAdjustment *vadjustment = nullptr;

  guint layout_idle_id = 0;

  // A layout of many unmeasured items measures those in and near sight and places the others with
  // an estimated size; an idle measures them afterwards and lays out again once all are measured.
  size_t estimate_from = 1000;  // unmeasured items from which a layout estimates (tests raise it)
  bool estimating = false;      // some items are placed by the estimate
  bool in_layout = false;
  guint measure_idle_id = 0;
  guint settle_idle_id = 0;  // a layout asked for by an expose that met estimated items
  size_t measure_next = 0;
  // Per cell position: the size across the layout's axis (height in rows mode, width in columns
  // mode) that rows (columns) of measured items had on average in the last layout, or empty.
  std::vector<gint> estimate_across;

  gboolean doing_rubberband = FALSE;
  gint rubberband_x1 = 0, rubberband_y1 = 0;
  gint rubberband_x2 = 0, rubberband_y2 = 0;

  guint scroll_timeout_id = 0;
  gint scroll_value_diff = 0;
  gint event_last_x = 0, event_last_y = 0;

  ZubIconViewItem *anchor_item = nullptr;
  ZubIconViewItem *cursor_item = nullptr;
  ZubIconViewItem *edited_item = nullptr;
  GtkCellEditable *editable = nullptr;
  ZubIconViewItem *prelit_item = nullptr;
  ZubIconViewItem *last_single_clicked = nullptr;

  GList *cell_list = nullptr;
  gint n_cells = 0;
  gint cursor_cell = -1;

  GtkOrientation orientation = GTK_ORIENTATION_VERTICAL;
  gint columns = -1;
  gint item_width = -1;
  gint spacing = 0;
  gint row_spacing = 6;
  gint column_spacing = 6;
  gint margin = 6;
  gint text_column = -1;
  gint markup_column = -1;
  gint pixbuf_column = -1;
  gint pixbuf_cell = -1;
  gint text_cell = -1;

  GdkModifierType start_button_mask = GdkModifierType(0);
  gint pressed_button = -1;
  gint press_start_x = 0, press_start_y = 0;
  GtkTargetList *source_targets = nullptr;
  GdkDragAction source_actions = GdkDragAction(0);
  GtkTargetList *dest_targets = nullptr;
  GdkDragAction dest_actions = GdkDragAction(0);
  GtkTreeRowReference *dest_item = nullptr;
  ZubIconViewDropPosition dest_pos = ZUB_ICON_VIEW_NO_DROP;

  GtkTreeRowReference *scroll_to_path = nullptr;
  gfloat scroll_to_row_align = 0;
  gfloat scroll_to_col_align = 0;
  bool scroll_to_use_align = false;
  bool scroll_pending = false;
  bool source_set = false;
  bool dest_set = false;
  bool reorderable = false;
  bool empty_view_drop = false;
  bool ctrl_pressed = false;
  bool shift_pressed = false;
  bool single_click = false;

  guint single_click_timeout = 0;
  guint single_click_timeout_id = 0;
  guint single_click_timeout_state = 0;

  bool enable_search = true;
  gint search_column = -1;
  gint search_selected_iter = 0;
  guint search_timeout_id = 0;
  ZubIconViewSearchEqualFunc search_equal_func = nullptr;
  gpointer search_equal_data = nullptr;
  GDestroyNotify search_equal_destroy = nullptr;
  ZubIconViewSearchPositionFunc search_position_func = nullptr;
  gpointer search_position_data = nullptr;
  GDestroyNotify search_position_destroy = nullptr;
  gulong search_entry_changed_id = 0;
  GtkWidget *search_entry = nullptr;
  GtkWidget *search_window = nullptr;

  bool draw_focus = true;
  bool iters_persist = false;

  GdkColor *rubberband_fill = nullptr;

  gulong row_changed_id = 0, row_inserted_id = 0, row_deleted_id = 0, rows_reordered_id = 0;
};

namespace zub::icon_view {

// icon-view.cpp
void set_cell_data(ZubIconView *view, ZubIconViewItem *item);
void stop_editing(ZubIconView *view, gboolean cancel_editing);
void start_editing(ZubIconView *view, ZubIconViewItem *item, ZubIconViewCellInfo *info, GdkEvent *event);
void activate_cell(ZubIconView *view, ZubIconViewItem *item, ZubIconViewCellInfo *info, GdkEvent *event);
ZubIconViewCellInfo *cell_info_at(ZubIconView *view, gint position);
gint cell_position(ZubIconView *view, GtkCellRenderer *cell);  // -1 when not packed
void get_iter(ZubIconView *view, ZubIconViewItem *item, GtkTreeIter *iter);
gint item_index(ZubIconView *view, ZubIconViewItem *item);         // the item's row
GtkTreePath *item_path(ZubIconView *view, ZubIconViewItem *item);  // a new path [row]
ZubIconViewItem *item_at_path(ZubIconView *view, GtkTreePath *path);
void set_default_cursor(ZubIconView *view);  // the default pointer in single-click mode
gint focus_line_width(ZubIconView *view);

// icon-view-layout.cpp
void queue_layout(ZubIconView *view);
void invalidate_sizes(ZubIconView *view);
void measure_item(ZubIconView *view, ZubIconViewItem *item);  // only when unmeasured
void layout(ZubIconView *view);
void stop_estimating(ZubIconView *view);  // forgets the idle work of an estimated layout
// Before the view scrolls to an item placed by estimate: measures it and its neighbours within a
// page and lays out again, so that the item and what is shown around it stand where they belong.
void measure_around(ZubIconView *view, ZubIconViewItem *item);
// When items placed by estimate meet [from, to] along the layout's axis, asks for a layout that
// measures them (right after this, before the next redraw) and returns TRUE.
bool settle_if_estimated(ZubIconView *view, gint from, gint to);
void size_request(GtkWidget *widget, GtkRequisition *requisition);
void size_allocate(GtkWidget *widget, GtkAllocation *allocation);
void adjustment_changed(GtkAdjustment *adjustment, ZubIconView *view);
void get_cell_area(ZubIconView *view, ZubIconViewItem *item, ZubIconViewCellInfo *info, GdkRectangle *area);
ZubIconViewItem *get_item_at_coords(ZubIconView *view, gint x, gint y, gboolean only_in_cell,
                                    ZubIconViewCellInfo **cell_at_pos);
void scroll_to_item(ZubIconView *view, ZubIconViewItem *item, ZubIconViewItem *anchor, gboolean partial);
// The items whose area, grown by grow on both sides along the layout's axis (y in rows mode, x in
// columns mode), meets [from, to] on it: [*begin, *end) of the item list, found by bisection.
// FALSE while a layout is pending, when positions may be stale or out of order.
bool items_across(ZubIconView *view, gint from, gint to, gint grow, size_t *begin, size_t *end);
void clamp_adjustment(GtkAdjustment *adjustment, gdouble value);  // sets value within [lower, upper - page]

// icon-view-paint.cpp
gboolean expose_event(GtkWidget *widget, GdkEventExpose *event);
void paint_item(ZubIconView *view, ZubIconViewItem *item, GdkRectangle *area, GdkDrawable *drawable, gint x, gint y);
void queue_draw_item(ZubIconView *view, ZubIconViewItem *item);
GdkColor *make_rubberband_fill(ZubIconView *view);

// icon-view-events.cpp
void install_bindings(ZubIconViewClass *klass);
gboolean button_press_event(GtkWidget *widget, GdkEventButton *event);
gboolean button_release_event(GtkWidget *widget, GdkEventButton *event);
gboolean motion_notify_event(GtkWidget *widget, GdkEventMotion *event);
gboolean scroll_event(GtkWidget *widget, GdkEventScroll *event);
gboolean key_press_event(GtkWidget *widget, GdkEventKey *event);
gboolean leave_notify_event(GtkWidget *widget, GdkEventCrossing *event);
gboolean focus_out_event(GtkWidget *widget, GdkEventFocus *event);
void real_select_all(ZubIconView *view);
void real_unselect_all(ZubIconView *view);
void real_select_cursor_item(ZubIconView *view);
void real_toggle_cursor_item(ZubIconView *view);
gboolean real_move_cursor(ZubIconView *view, GtkMovementStep step, gint count);
gboolean real_activate_cursor_item(ZubIconView *view);
gboolean unselect_all_internal(ZubIconView *view);  // quietly; TRUE when anything changed
void select_item(ZubIconView *view, ZubIconViewItem *item);
void unselect_item(ZubIconView *view, ZubIconViewItem *item);
void set_cursor_item(ZubIconView *view, ZubIconViewItem *item, gint cursor_cell);
void stop_rubberbanding(ZubIconView *view);
void update_rubberband(ZubIconView *view);
void remove_hover_timeout(ZubIconView *view);
void emit_selection_changed(ZubIconView *view);

// icon-view-search.cpp
void search_init_defaults(ZubIconView *view);
gboolean real_start_interactive_search(ZubIconView *view);
gboolean search_key_press(ZubIconView *view, GdkEventKey *event);
void search_dialog_hide(ZubIconView *view);
void search_dispose(ZubIconView *view);

// icon-view-dnd.cpp
gboolean maybe_begin_drag(ZubIconView *view, GdkEventMotion *event);
void remove_scroll_timeout(ZubIconView *view);
void install_dnd_handlers(GtkWidgetClass *widget_class);
void dnd_dispose(ZubIconView *view);

}  // namespace zub::icon_view
