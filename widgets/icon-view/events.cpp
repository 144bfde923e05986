// Selection, cursor and activation of ZubIconView, and how it answers the mouse (clicks, single-
// click activation with hover selection, rubber band with autoscroll, wheel) and the keyboard.

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cmath>

#include "util/check.h"
#include "widgets/compat.h"
#include "widgets/icon-view/private.h"

namespace zub::icon_view {

namespace {

// Looks the id up by name against the view's type, so the names passed here must match the
// registered signal names exactly.
guint signal_id(const char *name) { return g_signal_lookup(name, ZUB_TYPE_ICON_VIEW); }

// item_path hands over a new path, which is freed once the emission returns. A handler that wants
// to keep the path has to copy it.
void emit_item_activated(ZubIconView *view, ZubIconViewItem *item) {
  GtkTreePath *path = item_path(view, item);
  g_signal_emit(view, signal_id("item-activated"), 0, path);
  gtk_tree_path_free(path);
}

// Sets the bits of every item from one end to the other; TRUE when any was newly selected.
bool select_range(ZubIconView *view, ZubIconViewItem *from, ZubIconViewItem *to) {
  if (from == nullptr || to == nullptr) return false;
  auto *priv = view->priv;
  // Either end may come first in the list: an anchor at index 7 and an item at index 3 give lo 3
  // and hi 7, and both ends are included. Items outside the range keep their state, so a caller
  // wanting just the range clears the selection first. Emitting the change is also left to the
  // caller.
  const gint a = item_index(view, from), b = item_index(view, to);
  const gint lo = std::min(a, b), hi = std::max(a, b);
  bool changed = false;
  for (gint i = lo; i <= hi; ++i) {
    ZubIconViewItem *item = priv->items[i];
    if (!item->selected) {
      item->selected = TRUE;
      changed = true;
      queue_draw_item(view, item);
    }
  }
  return changed;
}

// Flips the bit without looking at the selection mode and without emitting anything. Callers have
// already picked a mode where toggling is allowed, and they report the change themselves.
void toggle_item(ZubIconView *view, ZubIconViewItem *item) {
  item->selected = !item->selected;
  queue_draw_item(view, item);
}

// Decides whether a pressed cell can become the cursor cell. No cell at all, or an inert one,
// answers false, and button_press_event then passes -1 as the cell.
bool is_activatable_or_editable(ZubIconViewCellInfo *info) {
  if (info == nullptr) return false;
  GtkCellRendererMode mode = zub_gtk_cell_renderer_get_mode(info->cell);
  return mode == GTK_CELL_RENDERER_MODE_ACTIVATABLE || mode == GTK_CELL_RENDERER_MODE_EDITABLE;
}

// A click on an item (or a hover selection) with the given modifiers; TRUE when the selection changed.
bool select_by_pointer(ZubIconView *view, ZubIconViewItem *item, gint cell, guint state) {
  // The result is handed back instead of emitted, so button_press_event can send one
  // selection-changed for the whole press. Shift extends a range in GTK_SELECTION_MULTIPLE mode;
  // in the other modes it has no effect of its own here.
  auto *priv = view->priv;
  const bool shift = (state & GDK_SHIFT_MASK) != 0, ctrl = (state & GDK_CONTROL_MASK) != 0;
  bool dirty = false;
  if (priv->selection_mode == GTK_SELECTION_NONE) {
    set_cursor_item(view, item, cell);
  } else if (priv->selection_mode == GTK_SELECTION_MULTIPLE && shift) {
    // Plain Shift replaces the selection with the range from the anchor, while Ctrl+Shift adds the
    // range to what is already selected. The anchor itself stays put, so a second Shift click
    // measures from the same end: with the anchor at 2, clicking 5 and then 4 leaves 2 to 4
    // selected.
    if (!ctrl) dirty |= unselect_all_internal(view);
    set_cursor_item(view, item, cell);
    if (priv->anchor_item == nullptr)
      priv->anchor_item = item;
    else
      dirty |= select_range(view, priv->anchor_item, item);
  } else if ((priv->selection_mode == GTK_SELECTION_MULTIPLE ||
              (priv->selection_mode == GTK_SELECTION_SINGLE && item->selected)) &&
             ctrl) {
    // In GTK_SELECTION_SINGLE mode this branch is reached when the item is already selected, so
    // Ctrl takes the selection away there. Ctrl on an unselected item in that mode falls through
    // to the plain case below, which clears the old selection first.
    toggle_item(view, item);
    dirty = true;
    set_cursor_item(view, item, cell);
    priv->anchor_item = item;
  } else {
    // A plain press on an item that is already selected leaves the other selected items alone and
    // moves just the cursor and the anchor.
    if (!item->selected) {
      dirty |= unselect_all_internal(view);
      item->selected = TRUE;
      queue_draw_item(view, item);
      dirty = true;
    }
    set_cursor_item(view, item, cell);
    priv->anchor_item = item;
  }
  return dirty;
}

// Rubber band ------------------------------------------------------------------------------------

gpointer drag_site(ZubIconView *view) { return g_object_get_data(G_OBJECT(view), "gtk-site-data"); }

// Takes the press position as the fixed corner of the band and records which items were selected
// at that moment. update_rubberband works from that record, so the caller must finish clearing the
// selection before calling this.
void start_rubberbanding(ZubIconView *view, gint x, gint y) {
  auto *priv = view->priv;
  // Ending a running band first keeps the grab and the blocked drag handlers balanced: each start
  // is matched by one stop.
  if (priv->doing_rubberband) stop_rubberbanding(view);
  for (ZubIconViewItem *item : priv->items) item->selected_before_rubberbanding = item->selected;
  priv->rubberband_x1 = priv->rubberband_x2 = x;
  priv->rubberband_y1 = priv->rubberband_y2 = y;
  priv->doing_rubberband = TRUE;
  if (priv->rubberband_fill != nullptr) gdk_color_free(priv->rubberband_fill);
  priv->rubberband_fill = make_rubberband_fill(view);
  gtk_grab_add(GTK_WIDGET(view));
  // No drag may start while the band is drawn.
  if (gpointer site = drag_site(view))
    g_signal_handlers_block_matched(view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, site);
}

// Builds a rectangle from two corners in either order, counting both corner pixels. Corners (10,
// 20) and (4, 25) give x 4, y 20, width 7 and height 6.
GdkRectangle band_rect(gint x1, gint y1, gint x2, gint y2) {
  return {std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1) + 1, std::abs(y2 - y1) + 1};
}

// Tests the band against the boxes of the item's visible cells, not against its whole area, so a
// band lying in the gap between cells does not hit the item. The caller passes ordered corners, x1
// <= x2 and y1 <= y2.
bool item_hit_by_band(ZubIconView *view, ZubIconViewItem *item, gint x1, gint y1, gint x2, gint y2) {
  for (GList *l = view->priv->cell_list; l != nullptr; l = l->next) {
    auto *info = static_cast<ZubIconViewCellInfo *>(l->data);
    // The position indexes the item's box array, which has n_cells entries, so a cell beyond that
    // count has no box to read for this item.
    if (!zub_gtk_cell_renderer_get_visible(info->cell) || info->position >= item->n_cells) continue;
    const GdkRectangle &box = item->box[info->position];
    // The overlap must be larger than zero both ways. With a box from x 10 to 50 and a band from
    // 50 to 80, w is 50 - 50 = 0, so mere touching does not count. A press without movement has a
    // band of zero extent and hits nothing.
    const gint w = std::min(box.x + box.width, x2) - std::max(box.x, x1);
    const gint h = std::min(box.y + box.height, y2) - std::max(box.y, y1);
    if (w > 0 && h > 0) return true;
  }
  return false;
}

// Repeats while the pointer stays outside the view during a rubber band, moving the adjustment by
// scroll_value_diff on each run. It returns TRUE, so it keeps running until remove_scroll_timeout
// takes it out.
gboolean rubberband_scroll_timeout(gpointer data) {
  auto *view = ZUB_ICON_VIEW(data);
  auto *priv = view->priv;
  // Callbacks added with g_timeout_add run outside the GDK lock, so it has to be taken before
  // touching widgets and released on the way out.
  gdk_threads_enter();
  GtkAdjustment *adjustment = priv->layout_mode == ZUB_ICON_VIEW_LAYOUT_ROWS ? priv->vadjustment : priv->hadjustment;
  const gdouble value =
      std::min(zub_gtk_adjustment_get_value(adjustment) + priv->scroll_value_diff,
               zub_gtk_adjustment_get_upper(adjustment) - zub_gtk_adjustment_get_page_size(adjustment));
  // The minimum above stops at the last full page; gtk_adjustment_set_value itself holds the value
  // at the lower bound when scrolling backwards.
  gtk_adjustment_set_value(adjustment, value);
  // After scrolling, the same pointer position on screen lies elsewhere in the scrolled window,
  // and no motion event reports that. Updating the band here lets it grow while the mouse is held
  // still.
  update_rubberband(view);
  gdk_threads_leave();
  return TRUE;
}

// Starts, adjusts or stops the scroll timer according to how far the pointer lies outside the view
// along the scrolling axis, which is vertical in rows mode and horizontal otherwise.
void rubberband_autoscroll(ZubIconView *view, GdkEventMotion *event) {
  auto *priv = view->priv;
  const bool rows = priv->layout_mode == ZUB_ICON_VIEW_LAYOUT_ROWS;
  GtkAdjustment *adjustment = rows ? priv->vadjustment : priv->hadjustment;
  const GtkAllocation allocation = zub_gtk_widget_get_allocation(GTK_WIDGET(view));
  const gdouble range = zub_gtk_adjustment_get_upper(adjustment) - zub_gtk_adjustment_get_lower(adjustment);
  const gdouble value = zub_gtk_adjustment_get_value(adjustment);
  // Event coordinates belong to the scrolled content, so the scrolled distance is subtracted to
  // get a position within the visible part. With value 250, range 1000 and a content height of
  // 1000, the offset is 250, and an event at y 240 becomes -10. An empty range would divide by
  // zero, so the value is then used directly.
  const gdouble offset = range > 0 ? value / range * (rows ? priv->height : priv->width) : value;
  const gint pos = static_cast<gint>((rows ? event->y : event->x) - offset);
  const gint extent = rows ? allocation.height : allocation.width;
  // The distance past the edge becomes the scroll step, so moving further out scrolls faster. With
  // an extent of 300, position 320 scrolls by 20 per tick and position -10 scrolls by -10.
  // Positions from 0 to the extent, both included, stop the timer.
  if (pos < 0) {
    priv->scroll_value_diff = pos;
  } else if (pos > extent) {
    priv->scroll_value_diff = pos - extent;
  } else {
    remove_scroll_timeout(view);
    return;
  }
  priv->event_last_x = static_cast<gint>(event->x);
  priv->event_last_y = static_cast<gint>(event->y);
  // A timer that is already running is kept; it reads scroll_value_diff afresh on each tick, so a
  // new distance takes effect without a restart.
  if (priv->scroll_timeout_id == 0) priv->scroll_timeout_id = g_timeout_add(30, rubberband_scroll_timeout, view);
}

// Hover selection ----------------------------------------------------------------------------------

gboolean hover_timeout(gpointer data) {
  // Selects the item under the resting pointer when the delay started by motion_notify_event runs
  // out. It follows the same modifier rules as select_by_pointer but sets no cursor cell, and it
  // emits the selection change itself because no event handler is there to do so.
  auto *view = ZUB_ICON_VIEW(data);
  auto *priv = view->priv;
  gdk_threads_enter();
  // These conditions are tested again because things may have changed since the timer was started:
  // focus may be gone, single-click mode may be off, or the pointer may have moved to empty space,
  // which leaves no prelit item.
  if (zub_gtk_widget_has_focus(GTK_WIDGET(view)) && priv->single_click && priv->prelit_item != nullptr) {
    ZubIconViewItem *item = priv->prelit_item;
    scroll_to_item(view, item, priv->anchor_item, FALSE);
    // The modifiers are those stored from the motion event that started the timer, not those held
    // down now.
    const guint state = priv->single_click_timeout_state;
    const bool shift = (state & GDK_SHIFT_MASK) != 0, ctrl = (state & GDK_CONTROL_MASK) != 0;
    bool changed = false;
    if (priv->selection_mode == GTK_SELECTION_NONE) {
      set_cursor_item(view, item, -1);
    } else if (priv->selection_mode == GTK_SELECTION_MULTIPLE && shift) {
      // Without Ctrl the old selection gives way to the range between the anchor and the hovered
      // item; with Ctrl the range is added to it.
      if (!ctrl) unselect_all_internal(view);
      set_cursor_item(view, item, -1);
      if (priv->anchor_item == nullptr)
        priv->anchor_item = item;
      else
        select_range(view, priv->anchor_item, item);
      changed = true;
    } else if ((priv->selection_mode == GTK_SELECTION_MULTIPLE ||
                (priv->selection_mode == GTK_SELECTION_SINGLE && item->selected)) &&
               ctrl) {
      toggle_item(view, item);
      set_cursor_item(view, item, -1);
      priv->anchor_item = item;
      changed = true;
    } else if (!item->selected) {
      unselect_all_internal(view);
      item->selected = TRUE;
      queue_draw_item(view, item);
      set_cursor_item(view, item, -1);
      priv->anchor_item = item;
      changed = true;
    } else {
      // The item is already selected, so other selected items stay as they are and no change is
      // emitted.
      set_cursor_item(view, item, -1);
      priv->anchor_item = item;
    }
    if (changed) {
      // The change came from the pointer, so the flag that real_move_cursor sets for keyboard
      // movement is turned off again.
      priv->draw_focus = false;
      emit_selection_changed(view);
    }
  }
  gdk_threads_leave();
  // FALSE makes GLib drop the source, which in turn runs hover_timeout_destroy to clear the stored
  // id.
  return FALSE;
}

// Runs whenever the hover source goes away, whether it fired or was removed. This is the place
// where the id is reset, which is why remove_hover_timeout does not do so.
void hover_timeout_destroy(gpointer data) { ZUB_ICON_VIEW(data)->priv->single_click_timeout_id = 0; }

// Cursor movement -------------------------------------------------------------------------------

// Steps through the focusable cells of an item along one direction; returns the cell (-1 when the
// step leaves the item) and leaves in *count what is left to move.
gint step_cell(ZubIconView *view, ZubIconViewItem *item, gint cell, GtkOrientation direction, gint step, gint *count) {
  auto *priv = view->priv;
  // Cells are laid out along one orientation. A move across it has no cells to step through, so
  // count stays untouched and move_by_cells goes straight on to the next item.
  if (direction != priv->orientation) return cell;
  // The renderers are shared by the items of the view, so this item's data is loaded before their
  // visibility and mode are read.
  set_cell_data(view, item);
  std::vector<gint> focusable;
  gint last_text = -1;
  // Cells with pack 0 are gathered before those with pack 1, and this order defines what the next
  // and the previous cell are.
  for (guint pack : {0u, 1u}) {
    for (GList *l = priv->cell_list; l != nullptr; l = l->next) {
      auto *info = static_cast<ZubIconViewCellInfo *>(l->data);
      if (info->pack != pack || !zub_gtk_cell_renderer_get_visible(info->cell)) continue;
      if (info->is_text) last_text = info->position;
      if (zub_gtk_cell_renderer_get_mode(info->cell) != GTK_CELL_RENDERER_MODE_INERT)
        focusable.push_back(info->position);
    }
  }
  // An item without a focusable cell still needs one stop. It gets its last visible text cell, or
  // position 0 when there is none, so the list is non-empty from here on.
  if (focusable.empty()) focusable.push_back(last_text >= 0 ? last_text : 0);
  const gint last = gint(focusable.size()) - 1;
  gint current;
  // A negative cell means the item is entered afresh: from the front when moving forwards, from
  // the back when moving backwards. A cell that is not in the list counts as the first one.
  if (cell < 0) {
    current = step > 0 ? 0 : last;
  } else {
    auto it = std::find(focusable.begin(), focusable.end(), cell);
    current = it != focusable.end() ? gint(it - focusable.begin()) : 0;
  }
  // Take focusable positions 0, 2 and 3, the cursor on cell 2 and a count of 3. Current is 1,
  // target is 4 and last is 2, so count becomes 2 and the step leaves the item. The caller spends
  // one on reaching the next item, and the last one leads from its cell 0 to cell 2.
  const gint target = current + *count;
  if (target < 0) {
    *count = target;
    return -1;
  }
  if (target > last) {
    *count = target - last;
    return -1;
  }
  *count = 0;
  return focusable[target];
}

// The item in the given row and column, searched from an item in one direction; the search stops
// once it has passed the wanted place, since items are stored in layout order.
ZubIconViewItem *find_item(ZubIconView *view, ZubIconViewItem *from, gint row, gint col, gint step) {
  // Returns null when the place does not exist, for instance below a short last row.
  auto *priv = view->priv;
  const bool rows = priv->layout_mode == ZUB_ICON_VIEW_LAYOUT_ROWS;
  for (gint i = item_index(view, from) + step; i >= 0 && i < gint(priv->items.size()); i += step) {
    ZubIconViewItem *item = priv->items[i];
    if (item->row == row && item->col == col) return item;
    // Items are ordered by row in rows mode and by column in columns mode, so that number tells
    // whether the search has gone too far. Looking for row 3 going forwards ends at the first item
    // of row 4.
    const gint major = rows ? item->row : item->col, wanted = rows ? row : col;
    if ((step > 0 && major > wanted) || (step < 0 && major < wanted)) break;
  }
  return nullptr;
}

// Goes by list order alone, so in rows mode a step to the right from the end of a row lands on the
// start of the next one. Null marks either end of the list.
ZubIconViewItem *list_neighbour(ZubIconView *view, ZubIconViewItem *item, gint step) {
  const gint i = item_index(view, item) + step;
  if (i < 0 || i >= gint(view->priv->items.size())) return nullptr;
  return view->priv->items[i];
}

ZubIconViewItem *first_or_last(ZubIconView *view, bool last) {
  auto &items = view->priv->items;
  if (items.empty()) return nullptr;
  return last ? items.back() : items.front();
}

// Moves the cursor by count steps, first through the cells of the current item and then from item
// to item, and returns the target or null when the way ends too early. The cell reached goes to
// *cell; -1 means no particular one.
ZubIconViewItem *move_by_cells(ZubIconView *view, GtkOrientation direction, gint count, gint *cell) {
  auto *priv = view->priv;
  *cell = -1;
  // With no cursor yet, moving forwards starts at the first item and moving backwards at the last.
  if (priv->cursor_item == nullptr) return first_or_last(view, count <= 0);
  const gint step = count <= 0 ? -1 : 1;
  // Left and right walk the list in rows mode, up and down in columns mode.
  const bool along_list = (direction == GTK_ORIENTATION_HORIZONTAL) == (priv->layout_mode == ZUB_ICON_VIEW_LAYOUT_ROWS);
  ZubIconViewItem *item = priv->cursor_item;
  gint current = priv->cursor_cell;
  for (;;) {
    // step_cell lowers count by what it could use inside the item. A remainder of zero means the
    // target is found; otherwise the loop crosses to a neighbour.
    current = step_cell(view, item, current, direction, step, &count);
    if (count == 0) {
      *cell = current;
      return item;
    }
    ZubIconViewItem *neighbour;
    if (along_list)
      neighbour = list_neighbour(view, item, step);
    else if (direction == GTK_ORIENTATION_HORIZONTAL)
      neighbour = find_item(view, item, item->row, item->col + step, step);
    else
      neighbour = find_item(view, item, item->row + step, item->col, step);
    if (neighbour == nullptr) return nullptr;
    // Crossing to the neighbour uses up one step, whatever its sign, and -1 as the current cell
    // makes the next round enter that item from the side it was reached.
    count -= step;
    item = neighbour;
    current = -1;
  }
}

// Finds the item in the cursor's column that lies about count pages away, without going beyond
// that distance. When no item qualifies the cursor item itself is returned, so a non-empty view
// with a cursor gives a non-null result.
ZubIconViewItem *move_by_pages(ZubIconView *view, gint count) {
  auto *priv = view->priv;
  ZubIconViewItem *cursor = priv->cursor_item;
  if (cursor == nullptr) return first_or_last(view, count <= 0);
  // With rows 100 pixels apart, a page size of 250 and the cursor at y 0, target_y is 250. The
  // items at 100 and 200 qualify in turn and the one at 300 ends the loop, so the result lies at
  // 200.
  const gint target_y = static_cast<gint>(cursor->area.y + count * zub_gtk_adjustment_get_page_size(priv->vadjustment));
  ZubIconViewItem *result = cursor;
  const gint step = count > 0 ? 1 : -1;
  for (gint i = item_index(view, cursor) + step; i >= 0 && i < gint(priv->items.size()); i += step) {
    ZubIconViewItem *item = priv->items[i];
    if (item->col != cursor->col) continue;
    if (step > 0 ? item->area.y <= target_y : item->area.y >= target_y)
      result = item;
    else
      break;
  }
  return result;
}

void add_move_binding(GtkBindingSet *set, guint keyval, guint modifiers, GtkMovementStep step, gint count) {
  gtk_binding_entry_add_signal(set, keyval, GdkModifierType(modifiers), "move-cursor", 2, G_TYPE_ENUM, step, G_TYPE_INT,
                               count);
  // A key bound without modifiers is also bound with Shift, Ctrl and both, sending the same
  // arguments. real_move_cursor tells these apart by reading the modifier state of the current
  // event. A binding that has its own modifier is added once, as given.
  if (modifiers != 0) return;
  for (guint mods : {guint(GDK_SHIFT_MASK), guint(GDK_CONTROL_MASK | GDK_SHIFT_MASK), guint(GDK_CONTROL_MASK)})
    gtk_binding_entry_add_signal(set, keyval, GdkModifierType(mods), "move-cursor", 2, G_TYPE_ENUM, step, G_TYPE_INT,
                                 count);
}

}  // namespace

// Attaches the keys to the class, so they apply to the view's instances. The keys emit signals by
// name, and the real_ functions below hold the matching behaviour.
void install_bindings(ZubIconViewClass *klass) {
  GtkBindingSet *set = gtk_binding_set_by_class(klass);
  gtk_binding_entry_add_signal(set, GDK_KEY_a, GDK_CONTROL_MASK, "select-all", 0);
  gtk_binding_entry_add_signal(set, GDK_KEY_a, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK), "unselect-all", 0);
  gtk_binding_entry_add_signal(set, GDK_KEY_space, GDK_CONTROL_MASK, "toggle-cursor-item", 0);
  // Space activates without modifiers but toggles with Ctrl, so the two entries for the same key
  // do not collide.
  for (guint key : {GDK_KEY_space, GDK_KEY_Return, GDK_KEY_ISO_Enter, GDK_KEY_KP_Enter})
    gtk_binding_entry_add_signal(set, key, GdkModifierType(0), "activate-cursor-item", 0);
  for (guint key : {GDK_KEY_f, GDK_KEY_F})
    gtk_binding_entry_add_signal(set, key, GDK_CONTROL_MASK, "start-interactive-search", 0);

  struct Move {
    guint keyval;
    GtkMovementStep step;
    gint count;
  };
  // The sign of count gives the direction. For GTK_MOVEMENT_BUFFER_ENDS it picks the end: -1 leads
  // to the first item and 1 to the last.
  static constexpr Move moves[] = {
      {GDK_KEY_Up, GTK_MOVEMENT_DISPLAY_LINES, -1},      {GDK_KEY_KP_Up, GTK_MOVEMENT_DISPLAY_LINES, -1},
      {GDK_KEY_Down, GTK_MOVEMENT_DISPLAY_LINES, 1},     {GDK_KEY_KP_Down, GTK_MOVEMENT_DISPLAY_LINES, 1},
      {GDK_KEY_Home, GTK_MOVEMENT_BUFFER_ENDS, -1},      {GDK_KEY_KP_Home, GTK_MOVEMENT_BUFFER_ENDS, -1},
      {GDK_KEY_End, GTK_MOVEMENT_BUFFER_ENDS, 1},        {GDK_KEY_KP_End, GTK_MOVEMENT_BUFFER_ENDS, 1},
      {GDK_KEY_Page_Up, GTK_MOVEMENT_PAGES, -1},         {GDK_KEY_KP_Page_Up, GTK_MOVEMENT_PAGES, -1},
      {GDK_KEY_Page_Down, GTK_MOVEMENT_PAGES, 1},        {GDK_KEY_KP_Page_Down, GTK_MOVEMENT_PAGES, 1},
      {GDK_KEY_Right, GTK_MOVEMENT_VISUAL_POSITIONS, 1}, {GDK_KEY_KP_Right, GTK_MOVEMENT_VISUAL_POSITIONS, 1},
      {GDK_KEY_Left, GTK_MOVEMENT_VISUAL_POSITIONS, -1}, {GDK_KEY_KP_Left, GTK_MOVEMENT_VISUAL_POSITIONS, -1},
  };
  for (const Move &m : moves) add_move_binding(set, m.keyval, 0, m.step, m.count);
  // Ctrl is part of these keys, so real_move_cursor sees it as pressed and moves the cursor
  // without changing the selection.
  add_move_binding(set, GDK_KEY_p, GDK_CONTROL_MASK, GTK_MOVEMENT_DISPLAY_LINES, -1);
  add_move_binding(set, GDK_KEY_n, GDK_CONTROL_MASK, GTK_MOVEMENT_DISPLAY_LINES, 1);
}

// Selection primitives ----------------------------------------------------------------------------

gboolean unselect_all_internal(ZubIconView *view) {
  // Clears the bits and reports whether one was set, but does not emit, so callers can join it
  // with further changes into a single signal. It does not hold back in GTK_SELECTION_BROWSE mode;
  // callers that must keep an item selected there check the mode themselves.
  auto *priv = view->priv;
  if (priv->selection_mode == GTK_SELECTION_NONE) return FALSE;
  bool changed = false;
  for (ZubIconViewItem *item : priv->items) {
    if (item->selected) {
      item->selected = FALSE;
      changed = true;
      queue_draw_item(view, item);
    }
  }
  return changed;
}

// Selects one item and emits the change. In modes other than GTK_SELECTION_MULTIPLE the previous
// selection is cleared first, so no more than one item stays selected. An item already selected
// causes no signal.
void select_item(ZubIconView *view, ZubIconViewItem *item) {
  auto *priv = view->priv;
  if (item->selected || priv->selection_mode == GTK_SELECTION_NONE) return;
  if (priv->selection_mode != GTK_SELECTION_MULTIPLE) unselect_all_internal(view);
  item->selected = TRUE;
  queue_draw_item(view, item);
  emit_selection_changed(view);
}

// Does nothing in GTK_SELECTION_BROWSE mode, where the user may not end up without a selected
// item.
void unselect_item(ZubIconView *view, ZubIconViewItem *item) {
  auto *priv = view->priv;
  if (!item->selected || priv->selection_mode == GTK_SELECTION_NONE || priv->selection_mode == GTK_SELECTION_BROWSE)
    return;
  item->selected = FALSE;
  queue_draw_item(view, item);
  emit_selection_changed(view);
}

// Moves the cursor and redraws both the old and the new item, since the cursor's look changes on
// both. Selection and anchor are left to the caller.
void set_cursor_item(ZubIconView *view, ZubIconViewItem *item, gint cursor_cell) {
  auto *priv = view->priv;
  if (priv->cursor_item == item && (cursor_cell < 0 || cursor_cell == priv->cursor_cell)) return;
  if (priv->cursor_item != nullptr) queue_draw_item(view, priv->cursor_item);
  priv->cursor_item = item;
  // A negative cell means that the caller names none, and the stored cell index is then kept, even
  // when the item changes.
  if (cursor_cell >= 0) priv->cursor_cell = cursor_cell;
  queue_draw_item(view, item);
}

// The id is not reset here because removing the source runs hover_timeout_destroy, which does it.
// Calling this with no timer pending does nothing.
void remove_hover_timeout(ZubIconView *view) {
  if (view->priv->single_click_timeout_id != 0) g_source_remove(view->priv->single_click_timeout_id);
}

void remove_scroll_timeout(ZubIconView *view) {
  auto *priv = view->priv;
  if (priv->scroll_timeout_id != 0) {
    g_source_remove(priv->scroll_timeout_id);
    // The scroll timer is added without a destroy callback, so the id has to be cleared by hand;
    // otherwise rubberband_autoscroll would take the timer for running and not start another.
    priv->scroll_timeout_id = 0;
  }
}

// Undoes what start_rubberbanding set up: the grab, the fill colour and the blocked drag handlers.
// The early return makes it harmless to call on each button release, and keeps the handlers from
// being unblocked more often than they were blocked. The scroll timer is removed separately.
void stop_rubberbanding(ZubIconView *view) {
  auto *priv = view->priv;
  if (!priv->doing_rubberband) return;
  priv->doing_rubberband = FALSE;
  gtk_grab_remove(GTK_WIDGET(view));
  gtk_widget_queue_draw(GTK_WIDGET(view));
  if (priv->rubberband_fill != nullptr) {
    gdk_color_free(priv->rubberband_fill);
    priv->rubberband_fill = nullptr;
  }
  if (gpointer site = drag_site(view))
    g_signal_handlers_unblock_matched(view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, site);
}

void update_rubberband(ZubIconView *view) {
  auto *priv = view->priv;
  if (priv->bin_window == nullptr) return;
  gint x, y;
  // The pointer is asked from the window instead of taken from an event, since the scroll timer
  // calls this too and has no event to offer.
  gdk_window_get_pointer(priv->bin_window, &x, &y, nullptr);
  x = std::max(x, 0);
  y = std::max(y, 0);

  GdkRectangle old_area = band_rect(priv->rubberband_x1, priv->rubberband_y1, priv->rubberband_x2, priv->rubberband_y2);
  GdkRectangle new_area = band_rect(priv->rubberband_x1, priv->rubberband_y1, x, y);
  // Redraws only what differs: the old and new bands together, minus the inside they share, which
  // looks the same before and after.
  GdkRegion *invalid = gdk_region_rectangle(&old_area);
  gdk_region_union_with_rect(invalid, &new_area);
  GdkRectangle common;
  // One pixel on each side stays in the redraw because the border may move there. If the band
  // grows from 41 by 41 to 61 by 61 with the same corner, the shared part is 41 by 41 and its
  // inner 39 by 39 is left out. The test for more than 2 keeps the reduced size positive.
  if (gdk_rectangle_intersect(&old_area, &new_area, &common) && common.width > 2 && common.height > 2) {
    common.x += 1;
    common.y += 1;
    common.width -= 2;
    common.height -= 2;
    GdkRegion *inner = gdk_region_rectangle(&common);
    gdk_region_subtract(invalid, inner);
    gdk_region_destroy(inner);
  }
  gdk_window_invalidate_region(priv->bin_window, invalid, TRUE);
  gdk_region_destroy(invalid);
  priv->rubberband_x2 = x;
  priv->rubberband_y2 = y;

  const gint x1 = std::min(priv->rubberband_x1, x), x2 = std::max(priv->rubberband_x1, x);
  const gint y1 = std::min(priv->rubberband_y1, y), y2 = std::max(priv->rubberband_y1, y);
  bool dirty = false;
  for (ZubIconViewItem *item : priv->items) {
    if (item->area.width < 0) continue;
    const bool inside = item_hit_by_band(view, item, x1, y1, x2, y2);
    // The band inverts the state recorded at its start. An item selected before is deselected
    // while the band covers it and gets its old state back when the band moves off; an unselected
    // one behaves the other way round. Working from the record rather than the current bit keeps
    // repeated updates from flipping an item back and forth.
    const bool selected = inside != static_cast<bool>(item->selected_before_rubberbanding);
    if (selected != static_cast<bool>(item->selected)) {
      item->selected = selected;
      dirty = true;
      queue_draw_item(view, item);
    }
  }
  if (dirty) emit_selection_changed(view);
}

// Class handlers --------------------------------------------------------------------------------

void real_select_all(ZubIconView *view) { zub_icon_view_select_all(view); }
void real_unselect_all(ZubIconView *view) { zub_icon_view_unselect_all(view); }

// Makes the cursor item the selection. In GTK_SELECTION_BROWSE mode the first call does nothing,
// and select_item does the clearing.
void real_select_cursor_item(ZubIconView *view) {
  zub_icon_view_unselect_all(view);
  if (view->priv->cursor_item != nullptr) select_item(view, view->priv->cursor_item);
}

void real_toggle_cursor_item(ZubIconView *view) {
  auto *priv = view->priv;
  ZubIconViewItem *item = priv->cursor_item;
  if (item == nullptr) return;
  switch (priv->selection_mode) {
    case GTK_SELECTION_NONE:
      break;
    // The item can be selected but not deselected in this mode, so toggling a selected one has no
    // effect.
    case GTK_SELECTION_BROWSE:
      select_item(view, item);
      break;
    case GTK_SELECTION_SINGLE:
      if (item->selected)
        unselect_item(view, item);
      else
        select_item(view, item);
      break;
    case GTK_SELECTION_MULTIPLE:
      // toggle_item does not emit, unlike select_item and unselect_item in the cases above, so the
      // signal is sent here.
      toggle_item(view, item);
      emit_selection_changed(view);
      break;
    default:
      break;
  }
}

// Acts on the cursor cell if it can be activated or edited, and otherwise activates the item as a
// whole. A null event is passed along because no mouse event lies behind this. FALSE means there
// was no cursor item to act on.
gboolean real_activate_cursor_item(ZubIconView *view) {
  auto *priv = view->priv;
  if (priv->cursor_item == nullptr) return FALSE;
  ZubIconViewCellInfo *info = priv->cursor_cell >= 0 ? cell_info_at(view, priv->cursor_cell) : nullptr;
  if (info != nullptr) {
    GtkCellRendererMode mode = zub_gtk_cell_renderer_get_mode(info->cell);
    if (mode == GTK_CELL_RENDERER_MODE_ACTIVATABLE) {
      activate_cell(view, priv->cursor_item, info, nullptr);
      return TRUE;
    }
    if (mode == GTK_CELL_RENDERER_MODE_EDITABLE) {
      start_editing(view, priv->cursor_item, info, nullptr);
      return TRUE;
    }
  }
  emit_item_activated(view, priv->cursor_item);
  return TRUE;
}

// Handles the movement keys: finds the target, scrolls to it, moves the cursor, and then updates
// the selection according to the modifiers. It does nothing without focus.
gboolean real_move_cursor(ZubIconView *view, GtkMovementStep step, gint count) {
  auto *priv = view->priv;
  auto *widget = GTK_WIDGET(view);
  if (!zub_gtk_widget_has_focus(widget)) return FALSE;
  stop_editing(view, FALSE);
  priv->draw_focus = true;
  gtk_widget_grab_focus(widget);
  GdkModifierType state = GdkModifierType(0);
  // The signal carries no modifiers, so they are read from the event being handled. Both flags are
  // cleared again at the end, so that a later call without an event does not see old values.
  if (gtk_get_current_event_state(&state)) {
    priv->ctrl_pressed = (state & GDK_CONTROL_MASK) != 0;
    priv->shift_pressed = (state & GDK_SHIFT_MASK) != 0;
  }

  ZubIconViewItem *target = nullptr;
  gint cell = -1;
  switch (step) {
    case GTK_MOVEMENT_LOGICAL_POSITIONS:
    case GTK_MOVEMENT_VISUAL_POSITIONS:
      target = move_by_cells(view, GTK_ORIENTATION_HORIZONTAL, count, &cell);
      break;
    case GTK_MOVEMENT_DISPLAY_LINES:
      target = move_by_cells(view, GTK_ORIENTATION_VERTICAL, count, &cell);
      break;
    case GTK_MOVEMENT_PAGES:
      target = move_by_pages(view, count);
      break;
    case GTK_MOVEMENT_BUFFER_ENDS:
      // A positive count means the end of the list, a negative one its beginning.
      target = first_or_last(view, count >= 0);
      break;
    default:
      g_critical("%s: unsupported movement step %d", __func__, int(step));
      break;
  }

  // A null target, such as one beyond the last item, leaves cursor, anchor and selection as they
  // are.
  if (target != nullptr) {
    scroll_to_item(view, target, priv->anchor_item, FALSE);
    // Shift without Ctrl keeps the anchor so the range can grow or shrink; in the other cases the
    // anchor follows the target. This comes before the selection step, which relies on a non-null
    // anchor.
    if (!(priv->shift_pressed && !priv->ctrl_pressed && priv->anchor_item != nullptr &&
          priv->selection_mode == GTK_SELECTION_MULTIPLE))
      priv->anchor_item = target;
    set_cursor_item(view, target, cell);
    // With the anchor at 3 and the cursor going from 5 to 6 under Shift, items 3 to 6 end up
    // selected. Without Shift the anchor equals the target, and the same call selects that one
    // item. With Ctrl just the cursor and the anchor move.
    if (!priv->ctrl_pressed && priv->selection_mode != GTK_SELECTION_NONE) {
      bool dirty = unselect_all_internal(view);
      dirty |= select_range(view, priv->anchor_item, target);
      if (dirty) emit_selection_changed(view);
    }
  }
  priv->ctrl_pressed = false;
  priv->shift_pressed = false;
  return TRUE;
}

// Event handlers --------------------------------------------------------------------------------

gboolean button_press_event(GtkWidget *widget, GdkEventButton *event) {
  auto *view = ZUB_ICON_VIEW(widget);
  auto *priv = view->priv;
  if (event->window != priv->bin_window) return FALSE;
  // A press settles what gets selected, so a pending hover selection must not follow it.
  remove_hover_timeout(view);
  if (!zub_gtk_widget_has_focus(widget)) gtk_widget_grab_focus(widget);

  bool dirty = false;
  const gint x = static_cast<gint>(event->x), y = static_cast<gint>(event->y);
  if (event->button == 1 && event->type == GDK_BUTTON_PRESS) {
    ZubIconViewCellInfo *info = nullptr;
    ZubIconViewItem *item = get_item_at_coords(view, x, y, TRUE, &info);
    if (item != nullptr) {
      // The cursor moves to a specific cell only when that cell can react; -1 lets
      // select_by_pointer handle the item as a whole.
      const gint cell = is_activatable_or_editable(info) ? info->position : -1;
      scroll_to_item(view, item, nullptr, TRUE);
      dirty = select_by_pointer(view, item, cell, event->state);
      // A negative pressed_button means that no press is being tracked. The start position is
      // recorded with the first one.
      if (priv->pressed_button < 0) {
        priv->pressed_button = 1;
        priv->press_start_x = x;
        priv->press_start_y = y;
      }
      // Remembered so that button_release_event can check that press and release hit the same
      // item.
      if (priv->last_single_clicked == nullptr) priv->last_single_clicked = item;
      stop_editing(view, TRUE);
      // The cell acts after selection and cursor have been updated and after any earlier editing
      // has been stopped.
      if (info != nullptr) {
        GtkCellRendererMode mode = zub_gtk_cell_renderer_get_mode(info->cell);
        if (mode == GTK_CELL_RENDERER_MODE_ACTIVATABLE)
          activate_cell(view, item, info, reinterpret_cast<GdkEvent *>(event));
        else if (mode == GTK_CELL_RENDERER_MODE_EDITABLE)
          start_editing(view, item, info, reinterpret_cast<GdkEvent *>(event));
      }
    } else {
      stop_editing(view, TRUE);
      if (priv->selection_mode != GTK_SELECTION_BROWSE) {
        // The clearing has to come before the band starts, because start_rubberbanding records the
        // selection it finds. With Ctrl the existing selection is kept and the band inverts it
        // where it passes.
        if (!(event->state & GDK_CONTROL_MASK)) dirty |= unselect_all_internal(view);
        if (priv->selection_mode == GTK_SELECTION_MULTIPLE) start_rubberbanding(view, x, y);
      }
    }
  }

  if (event->button == 1 && event->type == GDK_2BUTTON_PRESS) {
    // In single-click mode the release already activates, so the double click adds nothing.
    // Resetting the two fields below also stops the release that ends the double click from
    // activating the item a second time.
    if (!priv->single_click) {
      ZubIconViewItem *item = get_item_at_coords(view, x, y, TRUE, nullptr);
      if (item != nullptr) emit_item_activated(view, item);
    }
    priv->last_single_clicked = nullptr;
    priv->pressed_button = -1;
  }

  if (event->type != GDK_2BUTTON_PRESS && event->type != GDK_3BUTTON_PRESS) {
    if (!zub_gtk_widget_has_focus(widget)) gtk_widget_grab_focus(widget);
    priv->draw_focus = false;
  }

  // Sent once at the end, covering whichever branch changed the selection.
  if (dirty) emit_selection_changed(view);
  return event->button == 1;
}

gboolean button_release_event(GtkWidget *widget, GdkEventButton *event) {
  auto *view = ZUB_ICON_VIEW(widget);
  auto *priv = view->priv;
  // Only the button that was recorded at press time can complete a click; releases of others skip
  // to the cleanup below.
  if (priv->pressed_button == static_cast<gint>(event->button)) {
    if (priv->single_click && (event->state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK)) == 0) {
      ZubIconViewItem *item =
          get_item_at_coords(view, static_cast<gint>(event->x), static_cast<gint>(event->y), TRUE, nullptr);
      // Activation needs the pointer to be over the pressed item still, so moving off before
      // letting go cancels it. Shift and Ctrl clicks are excluded above because they serve to
      // change the selection.
      if (item != nullptr && item == priv->last_single_clicked) emit_item_activated(view, item);
    }
    // The press that set it is over, whatever the mode: a later press starts afresh.
    priv->last_single_clicked = nullptr;
    priv->pressed_button = -1;
  }
  // Both calls do nothing when there is no band or timer, so they run for each release.
  stop_rubberbanding(view);
  remove_scroll_timeout(view);
  return TRUE;
}

gboolean motion_notify_event(GtkWidget *widget, GdkEventMotion *event) {
  auto *view = ZUB_ICON_VIEW(widget);
  auto *priv = view->priv;
  maybe_begin_drag(view, event);
  // While a band is drawn, motion goes to the band alone, so neither the prelit item nor the hover
  // timer changes.
  if (priv->doing_rubberband) {
    update_rubberband(view);
    rubberband_autoscroll(view, event);
    return TRUE;
  }
  ZubIconViewItem *item =
      get_item_at_coords(view, static_cast<gint>(event->x), static_cast<gint>(event->y), TRUE, nullptr);
  // The work is done when the pointer enters another item or leaves one, not for movement within
  // the same item. The hover delay therefore runs from the moment of entry.
  if (item != priv->prelit_item) {
    if (priv->prelit_item != nullptr) queue_draw_item(view, priv->prelit_item);
    priv->prelit_item = item;
    if (item != nullptr) queue_draw_item(view, item);
    if (priv->single_click) {
      if (item != nullptr) {
        GdkCursor *cursor = gdk_cursor_new_for_display(gtk_widget_get_display(widget), GDK_HAND2);
        gdk_window_set_cursor(event->window, cursor);
        gdk_cursor_unref(cursor);
      } else {
        gdk_window_set_cursor(event->window, nullptr);
      }
      // A delay of zero turns hover selection off. The timer also starts when the pointer moves
      // onto empty space, and hover_timeout then finds no prelit item and does nothing.
      if (priv->single_click_timeout > 0) {
        // Must come before the new id is stored: removing the old source sets the id to 0, which
        // would otherwise wipe out the new one.
        remove_hover_timeout(view);
        priv->single_click_timeout_state = event->state;
        priv->single_click_timeout_id =
            g_timeout_add_full(G_PRIORITY_LOW, priv->single_click_timeout, hover_timeout, view, hover_timeout_destroy);
      }
    }
  }
  return TRUE;
}

gboolean scroll_event(GtkWidget *widget, GdkEventScroll *event) {
  auto *priv = ZUB_ICON_VIEW(widget)->priv;
  // In columns mode the content scrolls sideways, so the vertical wheel is turned into horizontal
  // movement. Other layouts and wheel directions return FALSE and are left to other handlers.
  if (priv->layout_mode != ZUB_ICON_VIEW_LAYOUT_COLS) return FALSE;
  if (event->direction != GDK_SCROLL_UP && event->direction != GDK_SCROLL_DOWN) return FALSE;
  GtkAdjustment *adjustment = priv->hadjustment;
  // The step grows more slowly than the page: a page of 1000 scrolls by 100, and a page of 512 by
  // 64.
  const gdouble delta = std::pow(zub_gtk_adjustment_get_page_size(adjustment), 2.0 / 3.0);
  const gdouble value = zub_gtk_adjustment_get_value(adjustment) + (event->direction == GDK_SCROLL_UP ? -delta : delta);
  clamp_adjustment(adjustment, value);
  return TRUE;
}

gboolean key_press_event(GtkWidget *widget, GdkEventKey *event) {
  auto *container_class = GTK_WIDGET_CLASS(g_type_class_peek(GTK_TYPE_CONTAINER));
  // The container handler comes first, so key bindings take precedence, and typed keys reach the
  // search only when nothing else has used them.
  if (container_class->key_press_event != nullptr && container_class->key_press_event(widget, event)) return TRUE;
  return search_key_press(ZUB_ICON_VIEW(widget), event);
}

gboolean leave_notify_event(GtkWidget *widget, GdkEventCrossing *event) {
  // The widget has a window to set the cursor on only while it is realized.
  if (zub_gtk_widget_get_realized(widget)) gdk_window_set_cursor(zub_gtk_widget_get_window(widget), nullptr);
  auto *container_class = GTK_WIDGET_CLASS(g_type_class_peek(GTK_TYPE_CONTAINER));
  if (container_class->leave_notify_event != nullptr) return container_class->leave_notify_event(widget, event);
  return FALSE;
}

// A view without focus must not select by hover or keep its search window open, so both are ended
// here. The redraw lets the items be painted for the unfocused state.
gboolean focus_out_event(GtkWidget *widget, GdkEventFocus *) {
  auto *view = ZUB_ICON_VIEW(widget);
  remove_hover_timeout(view);
  if (view->priv->bin_window != nullptr) gdk_window_set_cursor(view->priv->bin_window, nullptr);
  if (view->priv->search_window != nullptr) search_dialog_hide(view);
  gtk_widget_queue_draw(widget);
  return FALSE;
}

}  // namespace zub::icon_view

using namespace zub::icon_view;

// The precondition messages quote these expressions as written.
// clang-format off
#define CHECK_VIEW(view) MK_RETURN_IF_FAIL(ZUB_IS_ICON_VIEW (view))
#define CHECK_VIEW_VAL(view, val) MK_RETURN_VAL_IF_FAIL(ZUB_IS_ICON_VIEW (view), val)
// This check and the ones below use the names icon_view and path directly, so a function using
// them must have parameters with those names. The model check also follows the pointer, so the
// view check has to come first.
#define CHECK_MODEL() MK_RETURN_IF_FAIL(icon_view->priv->model != NULL)
#define CHECK_MODEL_VAL(val) MK_RETURN_VAL_IF_FAIL(icon_view->priv->model != NULL, val)
#define CHECK_PATH() MK_RETURN_IF_FAIL(gtk_tree_path_get_depth (path) > 0)
#define CHECK_PATH_VAL(val) MK_RETURN_VAL_IF_FAIL(gtk_tree_path_get_depth (path) > 0, val)
// clang-format on

void zub_icon_view_selected_foreach(ZubIconView *icon_view, ZubIconViewForeachFunc func, gpointer data) {
  CHECK_VIEW(icon_view);
  // One path serves the whole loop, with its single index rewritten for each selected item. The
  // callback must copy the path if it wants to keep it. The position in items is used as the row
  // number.
  GtkTreePath *path = gtk_tree_path_new_from_indices(0, -1);
  for (size_t i = 0; i < icon_view->priv->items.size(); ++i) {
    if (!icon_view->priv->items[i]->selected) continue;
    gtk_tree_path_get_indices(path)[0] = gint(i);
    func(icon_view, path, data);
  }
  gtk_tree_path_free(path);
}

GtkSelectionMode zub_icon_view_get_selection_mode(ZubIconView *icon_view) {
  CHECK_VIEW_VAL(icon_view, GTK_SELECTION_SINGLE);
  return icon_view->priv->selection_mode;
}

void zub_icon_view_set_selection_mode(ZubIconView *icon_view, GtkSelectionMode mode) {
  CHECK_VIEW(icon_view);
  auto *priv = icon_view->priv;
  if (mode == priv->selection_mode) return;
  // Leaving GTK_SELECTION_MULTIPLE may leave several items selected, which the other modes do not
  // allow. The call comes before the new mode is stored because unselect_all_internal does nothing
  // once the mode is GTK_SELECTION_NONE.
  if (mode == GTK_SELECTION_NONE || priv->selection_mode == GTK_SELECTION_MULTIPLE)
    zub_icon_view_unselect_all(icon_view);
  priv->selection_mode = mode;
  g_object_notify(G_OBJECT(icon_view), "selection-mode");
}

void zub_icon_view_select_path(ZubIconView *icon_view, GtkTreePath *path) {
  CHECK_VIEW(icon_view);
  CHECK_MODEL();
  CHECK_PATH();
  // A path that leads to no item is ignored silently.
  if (ZubIconViewItem *item = item_at_path(icon_view, path)) select_item(icon_view, item);
}

void zub_icon_view_unselect_path(ZubIconView *icon_view, GtkTreePath *path) {
  CHECK_VIEW(icon_view);
  CHECK_MODEL();
  CHECK_PATH();
  if (ZubIconViewItem *item = item_at_path(icon_view, path)) unselect_item(icon_view, item);
}

gboolean zub_icon_view_path_is_selected(ZubIconView *icon_view, GtkTreePath *path) {
  CHECK_VIEW_VAL(icon_view, FALSE);
  CHECK_MODEL_VAL(FALSE);
  CHECK_PATH_VAL(FALSE);
  ZubIconViewItem *item = item_at_path(icon_view, path);
  return item != nullptr && item->selected;
}

// Returns the paths in item order; prepending and reversing once avoids walking the list for each
// addition. The caller owns the list and the paths in it and has to free both.
GList *zub_icon_view_get_selected_items(ZubIconView *icon_view) {
  CHECK_VIEW_VAL(icon_view, nullptr);
  GList *selected = nullptr;
  for (ZubIconViewItem *item : icon_view->priv->items)
    if (item->selected) selected = g_list_prepend(selected, item_path(icon_view, item));
  return g_list_reverse(selected);
}

void zub_icon_view_select_all(ZubIconView *icon_view) {
  CHECK_VIEW(icon_view);
  auto *priv = icon_view->priv;
  // The other modes allow one selected item at most, so the request is ignored there.
  if (priv->selection_mode != GTK_SELECTION_MULTIPLE || priv->items.empty()) return;
  bool dirty = false;
  for (ZubIconViewItem *item : priv->items) {
    if (!item->selected) {
      item->selected = TRUE;
      dirty = true;
      queue_draw_item(icon_view, item);
    }
  }
  if (dirty) emit_selection_changed(icon_view);
}

void zub_icon_view_unselect_all(ZubIconView *icon_view) {
  CHECK_VIEW(icon_view);
  // In this mode the user may not be left without a selection, so the public call refuses, while
  // unselect_all_internal stays usable for replacing the selected item.
  if (icon_view->priv->selection_mode == GTK_SELECTION_BROWSE) return;
  if (unselect_all_internal(icon_view)) emit_selection_changed(icon_view);
}

// Emits the signal for the given path without looking up an item, so it does not check that the
// path leads to one.
void zub_icon_view_item_activated(ZubIconView *icon_view, GtkTreePath *path) {
  CHECK_VIEW(icon_view);
  CHECK_PATH();
  g_signal_emit_by_name(icon_view, "item-activated", path);
}

gboolean zub_icon_view_get_cursor(ZubIconView *icon_view, GtkTreePath **path, GtkCellRenderer **cell) {
  CHECK_VIEW_VAL(icon_view, FALSE);
  auto *priv = icon_view->priv;
  ZubIconViewItem *item = priv->cursor_item;
  // The cell is looked up independently of the item, and the return value speaks for the item
  // alone. Either output pointer may be null if the caller does not need it. A returned path
  // belongs to the caller and must be freed, while the renderer is handed out without an added
  // reference.
  ZubIconViewCellInfo *info = priv->cursor_cell >= 0 ? cell_info_at(icon_view, priv->cursor_cell) : nullptr;
  if (path != nullptr) *path = item != nullptr ? item_path(icon_view, item) : nullptr;
  if (cell != nullptr) *cell = info != nullptr ? info->cell : nullptr;
  return item != nullptr;
}

void zub_icon_view_set_cursor(ZubIconView *icon_view, GtkTreePath *path, GtkCellRenderer *cell,
                              gboolean start_editing_now) {
  CHECK_VIEW(icon_view);
  CHECK_MODEL();
  // clang-format off
  MK_RETURN_IF_FAIL(path != NULL);
  MK_RETURN_IF_FAIL(cell == NULL || GTK_IS_CELL_RENDERER (cell));
  // clang-format on
  stop_editing(icon_view, TRUE);
  // Editing has already been stopped by this point, even if the path turns out to lead to no item.
  ZubIconViewItem *item = item_at_path(icon_view, path);
  if (item == nullptr) return;
  const gint position = cell_position(icon_view, cell);
  set_cursor_item(icon_view, item, position);
  zub_icon_view_scroll_to_path(icon_view, path, FALSE, 0.0f, 0.0f);
  // Editing needs a cell to work on, so a negative position moves the cursor and scrolls but does
  // not open an editor.
  if (start_editing_now && position >= 0) start_editing(icon_view, item, cell_info_at(icon_view, position), nullptr);
}

gboolean zub_icon_view_get_single_click(ZubIconView *icon_view) {
  CHECK_VIEW_VAL(icon_view, FALSE);
  return icon_view->priv->single_click;
}

void zub_icon_view_set_single_click(ZubIconView *icon_view, gboolean single_click) {
  CHECK_VIEW(icon_view);
  // Reduced to true or false first, so that a different non-zero value does not count as a change
  // and cause a needless notification.
  const bool value = single_click != FALSE;
  if (icon_view->priv->single_click == value) return;
  icon_view->priv->single_click = value;
  g_object_notify(G_OBJECT(icon_view), "single-click");
}

guint zub_icon_view_get_single_click_timeout(ZubIconView *icon_view) {
  CHECK_VIEW_VAL(icon_view, 0);
  return icon_view->priv->single_click_timeout;
}

void zub_icon_view_set_single_click_timeout(ZubIconView *icon_view, guint single_click_timeout) {
  CHECK_VIEW(icon_view);
  auto *priv = icon_view->priv;
  if (priv->single_click_timeout == single_click_timeout) return;
  priv->single_click_timeout = single_click_timeout;
  // A pending timer was started with the old delay, so it is dropped. The new delay applies from
  // the next time the pointer changes items, and zero turns hover selection off in
  // motion_notify_event.
  remove_hover_timeout(icon_view);
  g_object_notify(G_OBJECT(icon_view), "single-click-timeout");
}
