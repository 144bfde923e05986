// Geometry of ZubIconView: measuring items, placing them in rows or columns, placing the cells
// inside each item, following the content with the scroll adjustments, hit tests and scrolling
// an item into sight. Every coordinate here is a content (bin window) coordinate.

#include <algorithm>
#include <cmath>
#include <vector>

#include "util/check.h"
#include "widgets/compat.h"
#include "widgets/icon-view/private.h"

namespace zub::icon_view {

namespace {

gboolean layout_timeout(gpointer data) {
  gdk_threads_enter();
  layout(ZUB_ICON_VIEW(data));
  gdk_threads_leave();
  return FALSE;
}

void layout_timeout_destroy(gpointer data) { ZUB_ICON_VIEW(data)->priv->layout_idle_id = 0; }

bool is_rtl(ZubIconView *view) { return gtk_widget_get_direction(GTK_WIDGET(view)) == GTK_TEXT_DIR_RTL; }

// Raises the per-cell largest sizes of a row or column by an item's cell boxes.
void raise_cell_sizes(ZubIconView *view, ZubIconViewItem *item, std::vector<gint> &lw, std::vector<gint> &lh) {
  for (GList *l = view->priv->cell_list; l != nullptr; l = l->next) {
    auto *info = static_cast<ZubIconViewCellInfo *>(l->data);
    const gint p = info->position;
    if (!zub_gtk_cell_renderer_get_visible(info->cell) || p >= item->n_cells || p >= gint(lw.size())) continue;
    lw[p] = std::max(lw[p], item->box[p].width);
    lh[p] = std::max(lh[p], item->box[p].height);
  }
}

void place_cells(ZubIconView *view, ZubIconViewItem *item, const std::vector<gint> &lw, const std::vector<gint> &lh) {
  auto *priv = view->priv;
  const bool rtl = is_rtl(view);
  const bool horizontal = priv->orientation == GTK_ORIENTATION_HORIZONTAL;
  const gint spacing = priv->spacing;
  auto usable = [&](ZubIconViewCellInfo *info) {
    return zub_gtk_cell_renderer_get_visible(info->cell) && info->position < item->n_cells &&
           info->position < gint(lw.size());
  };

  gint extent = 0;
  for (GList *l = priv->cell_list; l != nullptr; l = l->next) {
    auto *info = static_cast<ZubIconViewCellInfo *>(l->data);
    if (!usable(info)) continue;
    const gint p = info->position;
    if (priv->layout_mode == ZUB_ICON_VIEW_LAYOUT_ROWS) {
      if (horizontal)
        extent = std::max(extent, lh[p]);
      else
        extent += lh[p] + (p > 0 ? spacing : 0);
    } else {
      if (horizontal)
        extent += lw[p] + (p > 0 ? spacing : 0);
      else
        extent = std::max(extent, lw[p]);
    }
  }
  if (priv->layout_mode == ZUB_ICON_VIEW_LAYOUT_ROWS)
    item->area.height = extent;
  else
    item->area.width = extent;

  gint cx = item->area.x, cy = item->area.y;
  for (guint pack : {0u, 1u}) {
    for (GList *l = priv->cell_list; l != nullptr; l = l->next) {
      auto *info = static_cast<ZubIconViewCellInfo *>(l->data);
      if (info->pack != pack || !usable(info)) continue;
      const gint p = info->position;
      GdkRectangle &box = item->box[p];
      const gint slot_width = horizontal ? lw[p] : item->area.width;
      const gint slot_height = horizontal ? item->area.height : lh[p];
      gfloat xalign = zub_gtk_cell_renderer_get_xalign(info->cell);
      if (rtl) xalign = 1.0f - xalign;
      const gfloat yalign = zub_gtk_cell_renderer_get_yalign(info->cell);
      const gint xpad = zub_gtk_cell_renderer_get_xpad(info->cell);
      const gint ypad = zub_gtk_cell_renderer_get_ypad(info->cell);
      // A box larger than its slot starts at the slot's edge.
      box.x = cx + std::max(0, static_cast<gint>(xalign * (slot_width - box.width - 2 * xpad)));
      box.y = cy + std::max(0, static_cast<gint>(yalign * (slot_height - box.height - 2 * ypad)));
      if (horizontal) {
        item->before[p] = box.x - cx;
        item->after[p] = slot_width - box.width - item->before[p];
        cx += slot_width + spacing;
      } else {
        if (item->area.width < box.width) item->area.width = box.width;
        item->before[p] = box.y - cy;
        item->after[p] = slot_height - box.height - item->before[p];
        cy += slot_height + spacing;
      }
    }
  }

  if (rtl && horizontal) {
    for (GList *l = priv->cell_list; l != nullptr; l = l->next) {
      auto *info = static_cast<ZubIconViewCellInfo *>(l->data);
      if (!usable(info)) continue;
      GdkRectangle &box = item->box[info->position];
      box.x = 2 * item->area.x + item->area.width - box.width - box.x;
    }
  }
}

struct Geometry {
  gint flw;
  GtkAllocation allocation;
};

// Items measured before a first estimate when none is measured yet.
constexpr size_t kFirstMeasured = 64;
// Rounds of placing, then measuring the estimated items found in and near sight.
constexpr int kSettleRounds = 6;
// Time the idle measuring takes at a stretch, in microseconds.
constexpr gint64 kMeasureSlice = 8000;

// The size an unmeasured item is placed with: per cell position the box size, and the item's
// natural size made of them. The passes gather how large rows (columns) of measured items were
// across the layout's axis, which the next estimate takes.
struct Estimate {
  std::vector<gint> width, height;
  gint natural_width = 0, natural_height = 0;
  std::vector<gint64> across_sum;
  gint64 across_count = 0;
  size_t placed = 0;  // items the last pass placed by the estimate
};

bool unmeasured(const ZubIconViewItem *item) { return item->area.width == -1 || (item->estimated && !item->sized); }

void ensure_cells(ZubIconView *view, ZubIconViewItem *item) {
  const gint n = view->priv->n_cells;
  if (item->n_cells == n) return;
  g_free(item->box);
  gpointer block = n > 0 ? g_malloc0(n * (sizeof(GdkRectangle) + 2 * sizeof(gint))) : nullptr;
  item->box = static_cast<GdkRectangle *>(block);
  item->after = n > 0 ? reinterpret_cast<gint *>(item->box + n) : nullptr;
  item->before = n > 0 ? item->after + n : nullptr;
  item->n_cells = n;
}

// Measures the cells of an item: the box sizes and the natural size; the area is left alone.
void measure_cells(ZubIconView *view, ZubIconViewItem *item) {
  auto *priv = view->priv;
  ensure_cells(view, item);
  set_cell_data(view, item);
  const bool vertical = priv->orientation == GTK_ORIENTATION_VERTICAL;
  gint width = 0, height = 0;
  for (GList *l = priv->cell_list; l != nullptr; l = l->next) {
    auto *info = static_cast<ZubIconViewCellInfo *>(l->data);
    if (!zub_gtk_cell_renderer_get_visible(info->cell) || info->position >= item->n_cells) continue;
    GdkRectangle &box = item->box[info->position];
    gtk_cell_renderer_get_size(info->cell, GTK_WIDGET(view), nullptr, nullptr, nullptr, &box.width, &box.height);
    const gint gap = info->position > 0 ? priv->spacing : 0;
    if (vertical) {
      width = std::max(width, box.width);
      height += box.height + gap;
    } else {
      width += box.width + gap;
      height = std::max(height, box.height);
    }
  }
  item->natural_width = width;
  item->natural_height = height;
}

// Gives an item its size for a pass: its own when measured (measuring it unless estimating),
// else the estimate's.
void size_item(ZubIconView *view, ZubIconViewItem *item, Estimate *estimate) {
  if (estimate == nullptr || !unmeasured(item)) {
    measure_item(view, item);
    return;
  }
  ensure_cells(view, item);
  for (gint p = 0; p < item->n_cells && p < gint(estimate->width.size()); ++p) {
    item->box[p].width = estimate->width[p];
    item->box[p].height = estimate->height[p];
  }
  item->area.width = estimate->natural_width;
  item->area.height = estimate->natural_height;
  item->estimated = 1;
  item->sized = 0;
  ++estimate->placed;
}

// Adds the largest sizes across the axis of a row (column) of measured items to the estimate.
void count_across(Estimate *estimate, bool any_estimated, const std::vector<gint> &largest) {
  if (estimate == nullptr || any_estimated) return;
  for (size_t p = 0; p < largest.size() && p < estimate->across_sum.size(); ++p) estimate->across_sum[p] += largest[p];
  ++estimate->across_count;
}

// One pass of the rows layout with the margin beside the rows, the margin above and below them
// and the column spacing given; returns the height and stores the reported width and the number
// of items in the first row.
gint rows_pass(ZubIconView *view, const Geometry &g, Estimate *estimate, gint item_width, gint limit, gint margin,
               gint vertical_margin, gint column_spacing, gint *max_width, gint *first_row_count) {
  auto *priv = view->priv;
  const bool rtl = is_rtl(view);
  const gint flw = g.flw;
  const size_t n = priv->items.size();
  std::vector<gint> lw(priv->n_cells), lh(priv->n_cells);
  gint y = vertical_margin;
  gint row = 0;
  size_t index = 0;
  *first_row_count = 0;
  if (estimate != nullptr) {
    estimate->across_sum.assign(priv->n_cells, 0);
    estimate->across_count = 0;
    estimate->placed = 0;
  }
  while (index < n) {
    std::fill(lw.begin(), lw.end(), 0);
    std::fill(lh.begin(), lh.end(), 0);
    gint x = margin + flw;
    gint used = 2 * (margin + flw);
    gint col = 0;
    const size_t start = index;
    bool any_estimated = false;
    for (; index < n; ++index) {
      ZubIconViewItem *item = priv->items[index];
      size_item(view, item, estimate);
      const gint divisor = item_width + column_spacing;
      // An item without width, or a zero item width with no spacing, takes one column.
      const gint span = (item->area.width > 0 && divisor > 0) ? 1 + (item->area.width - 1) / divisor : 1;
      const gint width = span * item_width + (span - 1) * column_spacing;
      used += width + column_spacing + 2 * flw;
      if (index > start && ((priv->columns > 0 && col >= priv->columns) ||
                            (priv->columns <= 0 && g.allocation.width < used - (2 * flw + column_spacing)) ||
                            (limit > 0 && col >= limit)))
        break;
      item->area.width = width;
      item->area.y = y + flw;
      item->area.x = rtl ? g.allocation.width - width - x : x;
      any_estimated |= item->estimated;
      raise_cell_sizes(view, item, lw, lh);
      if (used > *max_width) *max_width = used - (2 * flw + column_spacing);
      item->row = row;
      item->col = col;
      col += span;
      x = used - margin - flw;
    }
    for (size_t i = start; i < index; ++i) {
      ZubIconViewItem *item = priv->items[i];
      place_cells(view, item, lw, lh);
      y = std::max(y, item->area.y + item->area.height + flw + priv->row_spacing);
      if (rtl) item->col = col - 1 - item->col;
    }
    count_across(estimate, any_estimated, lh);
    if (row == 0) *first_row_count = gint(index - start);
    ++row;
  }
  y += vertical_margin;
  priv->rows = row;
  return y;
}

// What the previous layout left, which the hysteresis compares with.
struct Previous {
  gint width, height, rows, cols, allocation_width;
};

// Spreads the spare width of the widest row evenly over the gaps between and beside the items;
// the same amount is the margin above and below the rows.
gint spread_rows(ZubIconView *view, const Geometry &g, Estimate *estimate, gint item_width, gint limit,
                 const Previous &previous, gint *max_width, gint *count) {
  gint height = rows_pass(view, g, estimate, item_width, limit, 0, 0, 0, max_width, count);
  if (*count >= 0 && g.allocation.width - *max_width > 0) {
    const gint extra = (g.allocation.width - *max_width) / (*count + 1);
    if (extra > 0) {
      const gint spread_limit = *count, first_width = *max_width;
      height = rows_pass(view, g, estimate, item_width, spread_limit, extra, extra, extra, max_width, count);
      // The margin grows with the width. Where a wider layout's margin alone made the rows taller
      // than the view, a vertical scroll bar narrowed it; were the margin to shrink with the width
      // now, the rows would fit, the bar go away, the view widen and the bar come back, for ever.
      // The narrower layout keeps the taller margin, and with it the bar.
      const gint bare = height - 2 * extra;
      if (height <= g.allocation.height && previous.height > g.allocation.height &&
          previous.allocation_width > g.allocation.width && bare < previous.height) {
        *max_width = first_width;
        height = rows_pass(view, g, estimate, item_width, spread_limit, extra, (previous.height - bare + 1) / 2, extra,
                           max_width, count);
      }
    }
  }
  return height;
}

// The columns layout; returns the width and stores the reported height and the number of items
// in the first column.
gint cols_pass(ZubIconView *view, const Geometry &g, Estimate *estimate, gint item_height, gint limit, gint *max_height,
               gint *first_col_count) {
  auto *priv = view->priv;
  const gint flw = g.flw, margin = priv->margin, row_spacing = priv->row_spacing;
  const size_t n = priv->items.size();
  std::vector<gint> lw(priv->n_cells), lh(priv->n_cells);
  gint x = margin;
  gint col = 0;
  size_t index = 0;
  *first_col_count = 0;
  if (estimate != nullptr) {
    estimate->across_sum.assign(priv->n_cells, 0);
    estimate->across_count = 0;
    estimate->placed = 0;
  }
  while (index < n) {
    std::fill(lw.begin(), lw.end(), 0);
    std::fill(lh.begin(), lh.end(), 0);
    gint y0 = margin + flw;
    gint used = 2 * (margin + flw);
    gint row = 0;
    const size_t start = index;
    bool any_estimated = false;
    for (; index < n; ++index) {
      ZubIconViewItem *item = priv->items[index];
      size_item(view, item, estimate);
      const gint divisor = item_height + row_spacing;
      const gint span = (item->area.height > 0 && divisor > 0) ? 1 + (item->area.height - 1) / divisor : 1;
      const gint height = span * item_height + (span - 1) * row_spacing;
      used += height + 2 * flw + row_spacing;
      if (index > start && (used >= g.allocation.height || (limit > 0 && row >= limit))) break;
      item->area.height = height;
      item->area.y = y0 + flw;
      item->area.x = x;
      any_estimated |= item->estimated;
      raise_cell_sizes(view, item, lw, lh);
      if (used > *max_height) *max_height = used;
      item->row = row;
      item->col = col;
      row += span;
      y0 = used - flw - margin;
    }
    for (size_t i = start; i < index; ++i) {
      ZubIconViewItem *item = priv->items[i];
      place_cells(view, item, lw, lh);
      x = std::max(x, item->area.x + item->area.width + flw + priv->column_spacing);
    }
    count_across(estimate, any_estimated, lw);
    if (col == 0) *first_col_count = gint(index - start);
    ++col;
  }
  x += margin;
  priv->cols = col;
  return x;
}

void set_upper(GtkAdjustment *adjustment, gdouble upper) {
  if (zub_gtk_adjustment_get_upper(adjustment) == upper) return;
  zub_gtk_adjustment_set_upper(adjustment, upper);
  const gdouble max_value = std::max(0.0, upper - zub_gtk_adjustment_get_page_size(adjustment));
  if (zub_gtk_adjustment_get_value(adjustment) > max_value) {
    zub_gtk_adjustment_set_value(adjustment, max_value);
    gtk_adjustment_changed(adjustment);
    gtk_adjustment_value_changed(adjustment);
  } else {
    gtk_adjustment_changed(adjustment);
  }
}

void allocate_children(ZubIconView *view) {
  auto *priv = view->priv;
  gint focus_width = 0, focus_pad = 0;
  gtk_widget_style_get(GTK_WIDGET(view), "focus-line-width", &focus_width, "focus-padding", &focus_pad, nullptr);
  const gint pad = focus_width + focus_pad;
  for (GList *l = priv->children; l != nullptr; l = l->next) {
    auto *child = static_cast<ZubIconViewChild *>(l->data);
    if (child->item == nullptr) continue;
    GdkRectangle area =
        (child->index < 0 || child->index >= child->item->n_cells) ? child->item->area : child->item->box[child->index];
    GtkAllocation allocation;
    allocation.x = std::max(0, area.x - pad);
    allocation.y = std::max(0, area.y - pad);
    allocation.width = std::min(area.width + 2 * pad, priv->width - allocation.x);
    allocation.height = std::min(area.height + 2 * pad, priv->height - allocation.y);
    gtk_widget_size_allocate(child->widget, &allocation);
  }
}

void bin_position(ZubIconView *view, gint *bx, gint *by) {
  auto *priv = view->priv;
  if (priv->bin_window != nullptr) {
    gdk_window_get_position(priv->bin_window, bx, by);
  } else {
    *bx = -static_cast<gint>(zub_gtk_adjustment_get_value(priv->hadjustment));
    *by = -static_cast<gint>(zub_gtk_adjustment_get_value(priv->vadjustment));
  }
}

}  // namespace

void queue_layout(ZubIconView *view) {
  auto *priv = view->priv;
  if (priv->layout_idle_id != 0) return;
  priv->layout_idle_id = g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, 100, layout_timeout, view, layout_timeout_destroy);
}

void invalidate_sizes(ZubIconView *view) {
  stop_estimating(view);
  for (ZubIconViewItem *item : view->priv->items) {
    item->area.width = -1;
    item->estimated = 0;
    item->sized = 0;
  }
  view->priv->estimate_across.clear();
  queue_layout(view);
}

void measure_item(ZubIconView *view, ZubIconViewItem *item) {
  if (item->area.width != -1 && !item->estimated) return;
  // The idle may have measured an item placed by estimate already.
  if (!(item->estimated && item->sized)) measure_cells(view, item);
  item->area.width = item->natural_width;
  item->area.height = item->natural_height;
  item->estimated = 0;
  item->sized = 0;
}

namespace {

// Makes the estimate from the measured items: along the layout's axis their average cell sizes,
// across it what rows (columns) of measured items had in the last layout or, before there was
// one, the largest cell sizes. Returns the number of measured items it used.
size_t make_estimate(ZubIconView *view, Estimate *estimate) {
  auto *priv = view->priv;
  const size_t n = size_t(priv->n_cells);
  const bool rows = priv->layout_mode == ZUB_ICON_VIEW_LAYOUT_ROWS;
  std::vector<gint64> sum(n, 0);
  std::vector<gint> largest(n, 0);
  size_t count = 0;
  for (ZubIconViewItem *item : priv->items) {
    if (unmeasured(item) || item->n_cells != gint(n)) continue;
    ++count;
    for (size_t p = 0; p < n; ++p) {
      const GdkRectangle &box = item->box[p];
      sum[p] += rows ? box.width : box.height;
      largest[p] = std::max(largest[p], rows ? box.height : box.width);
    }
  }
  estimate->width.assign(n, 0);
  estimate->height.assign(n, 0);
  for (size_t p = 0; p < n; ++p) {
    const gint along = count > 0 ? gint((sum[p] + gint64(count) / 2) / gint64(count)) : 0;
    const gint across = p < priv->estimate_across.size() ? priv->estimate_across[p] : largest[p];
    estimate->width[p] = rows ? along : across;
    estimate->height[p] = rows ? across : along;
  }
  const bool vertical = priv->orientation == GTK_ORIENTATION_VERTICAL;
  gint width = 0, height = 0;
  for (GList *l = priv->cell_list; l != nullptr; l = l->next) {
    auto *info = static_cast<ZubIconViewCellInfo *>(l->data);
    const size_t p = size_t(info->position);
    if (!zub_gtk_cell_renderer_get_visible(info->cell) || p >= n) continue;
    const gint gap = p > 0 ? priv->spacing : 0;
    if (vertical) {
      width = std::max(width, estimate->width[p]);
      height += estimate->height[p] + gap;
    } else {
      width += estimate->width[p] + gap;
      height = std::max(height, estimate->height[p]);
    }
  }
  estimate->natural_width = width;
  estimate->natural_height = height;
  return count;
}

// Places every item in rows or columns (steps 3 and 4 of the layout).
void place_items(ZubIconView *view, const Geometry &g, Estimate *estimate, const Previous &previous) {
  auto *priv = view->priv;
  if (priv->items.empty()) {
    // Nothing to spread the width over: an empty view asks for no room.
    priv->width = 0;
    priv->height = 0;
    priv->rows = 0;
    priv->cols = 0;
  } else if (priv->layout_mode == ZUB_ICON_VIEW_LAYOUT_ROWS) {
    gint item_width = priv->item_width;
    if (item_width < 0) {
      item_width = 0;
      for (ZubIconViewItem *item : priv->items) {
        size_item(view, item, estimate);
        item_width = std::max(item_width, item->area.width);
      }
    }
    gint max_width = 0, count = 0;
    gint height = spread_rows(view, g, estimate, item_width, 0, previous, &max_width, &count);
    // A scroll bar that appears with one more column would take the room that column needs.
    if (count == previous.cols + 1 && !(height <= g.allocation.height || previous.height > g.allocation.height)) {
      max_width = 0;
      height = spread_rows(view, g, estimate, item_width, previous.cols, previous, &max_width, &count);
    }
    priv->width = max_width;
    priv->height = height;
    priv->cols = count;
    priv->layout_allocation_width = g.allocation.width;
  } else {
    gint item_height = 0;
    for (ZubIconViewItem *item : priv->items) {
      size_item(view, item, estimate);
      item_height = std::max(item_height, item->area.height);
    }
    gint max_height = 0, count = 0;
    gint width = cols_pass(view, g, estimate, item_height, 0, &max_height, &count);
    if (count == previous.rows + 1 && !(width <= g.allocation.width || previous.width > g.allocation.width)) {
      max_height = 0;
      width = cols_pass(view, g, estimate, item_height, previous.rows, &max_height, &count);
    }
    priv->width = width;
    priv->height = max_height;
    priv->rows = count;
  }
}

// The items whose area, grown by grow on both sides along the layout's axis, meets [from, to].
void span_across(ZubIconViewPrivate *priv, gint from, gint to, gint grow, size_t *begin, size_t *end) {
  // Items are placed row by row (column by column), so both edges of their areas along the axis
  // never go back from one item to the next.
  const bool rows = priv->layout_mode == ZUB_ICON_VIEW_LAYOUT_ROWS;
  auto low = [rows](const ZubIconViewItem *item) { return rows ? item->area.y : item->area.x; };
  auto high = [rows](const ZubIconViewItem *item) {
    return rows ? item->area.y + item->area.height : item->area.x + item->area.width;
  };
  const auto first = std::partition_point(priv->items.begin(), priv->items.end(),
                                          [&](const ZubIconViewItem *item) { return high(item) + grow < from; });
  const auto last = std::partition_point(first, priv->items.end(),
                                         [&](const ZubIconViewItem *item) { return low(item) - grow <= to; });
  *begin = size_t(first - priv->items.begin());
  *end = size_t(last - priv->items.begin());
}

// Measures the items placed by estimate whose areas meet [from, to] along the layout's axis;
// TRUE when there were any.
bool measure_across(ZubIconView *view, gint from, gint to) {
  auto *priv = view->priv;
  size_t begin = 0, end = 0;
  span_across(priv, from, to, 0, &begin, &end);
  bool any = false;
  for (size_t i = begin; i < end; ++i) {
    ZubIconViewItem *item = priv->items[i];
    if (!item->estimated) continue;
    measure_item(view, item);
    any = true;
  }
  return any;
}

bool estimated_across(ZubIconView *view, gint from, gint to) {
  auto *priv = view->priv;
  size_t begin = 0, end = 0;
  span_across(priv, from, to, 0, &begin, &end);
  for (size_t i = begin; i < end; ++i)
    if (priv->items[i]->estimated) return true;
  return false;
}

// The part of the content in sight along the layout's axis: [*from, *to).
void in_sight(ZubIconView *view, gint *from, gint *to) {
  auto *priv = view->priv;
  const bool rows = priv->layout_mode == ZUB_ICON_VIEW_LAYOUT_ROWS;
  GtkAdjustment *adjustment = rows ? priv->vadjustment : priv->hadjustment;
  *from = static_cast<gint>(zub_gtk_adjustment_get_value(adjustment));
  *to = *from + static_cast<gint>(zub_gtk_adjustment_get_page_size(adjustment));
}

// A layout that the measuring makes in idle time moves the items in sight when the exact sizes
// differ from the estimate. Events come before the redraw in the main loop, so a click that
// arrived meanwhile would be taken on items the screen does not show yet: paint them first.
void layout_and_paint(ZubIconView *view) {
  layout(view);
  GtkWidget *widget = GTK_WIDGET(view);
  if (zub_gtk_widget_get_mapped(widget)) gdk_window_process_updates(zub_gtk_widget_get_window(widget), TRUE);
}

gboolean measure_idle(gpointer data) {
  gdk_threads_enter();
  auto *view = ZUB_ICON_VIEW(data);
  auto *priv = view->priv;
  const gint64 end = g_get_monotonic_time() + kMeasureSlice;
  bool more = false;
  guint measured = 0;
  while (priv->measure_next < priv->items.size()) {
    ZubIconViewItem *item = priv->items[priv->measure_next++];
    if (!item->estimated || item->sized) continue;
    measure_cells(view, item);
    item->sized = 1;
    if ((++measured & 7) == 0 && g_get_monotonic_time() >= end) {
      more = priv->measure_next < priv->items.size();
      break;
    }
  }
  if (!more) {
    priv->measure_idle_id = 0;
    // A pending relayout takes the measured sizes in by itself.
    if (priv->layout_idle_id == 0) layout_and_paint(view);
  }
  gdk_threads_leave();
  return more ? TRUE : FALSE;
}

gboolean settle_idle(gpointer data) {
  gdk_threads_enter();
  auto *view = ZUB_ICON_VIEW(data);
  view->priv->settle_idle_id = 0;
  if (view->priv->layout_idle_id == 0) layout_and_paint(view);
  gdk_threads_leave();
  return FALSE;
}

}  // namespace

void stop_estimating(ZubIconView *view) {
  auto *priv = view->priv;
  if (priv->measure_idle_id != 0) g_source_remove(priv->measure_idle_id);
  if (priv->settle_idle_id != 0) g_source_remove(priv->settle_idle_id);
  priv->measure_idle_id = 0;
  priv->settle_idle_id = 0;
  priv->estimating = false;
}

bool settle_if_estimated(ZubIconView *view, gint from, gint to) {
  auto *priv = view->priv;
  if (!priv->estimating || !estimated_across(view, from, to)) return false;
  if (priv->settle_idle_id == 0)
    priv->settle_idle_id = g_idle_add_full(G_PRIORITY_HIGH_IDLE, settle_idle, view, nullptr);
  return true;
}

void measure_around(ZubIconView *view, ZubIconViewItem *item) {
  auto *priv = view->priv;
  if (!priv->estimating || priv->in_layout || priv->layout_idle_id != 0 || item->area.width < 0) return;
  const bool rows = priv->layout_mode == ZUB_ICON_VIEW_LAYOUT_ROWS;
  const gint page = static_cast<gint>(zub_gtk_adjustment_get_page_size(rows ? priv->vadjustment : priv->hadjustment));
  const gint pos = rows ? item->area.y : item->area.x;
  const gint size = rows ? item->area.height : item->area.width;
  if (measure_across(view, pos - page, pos + size + page)) layout(view);
}

void layout(ZubIconView *view) {
  auto *priv = view->priv;
  auto *widget = GTK_WIDGET(view);
  if (priv->model == nullptr || priv->in_layout) return;
  priv->in_layout = true;

  Geometry g{focus_line_width(view), zub_gtk_widget_get_allocation(widget)};
  const gint half_rs = priv->row_spacing / 2, half_cs = priv->column_spacing / 2;
  const bool rows = priv->layout_mode == ZUB_ICON_VIEW_LAYOUT_ROWS;

  // Remember which item opens the visible part, so that it stays put when the items move.
  gint vx = 0, vy = 0;
  if (priv->bin_window != nullptr) {
    gdk_window_get_position(priv->bin_window, &vx, &vy);
    vx = -vx;
    vy = -vy;
  }
  ZubIconViewItem *anchor = nullptr;
  gint dx = 0, dy = 0;
  for (ZubIconViewItem *item : priv->items) {
    if (item->area.width < 0) continue;  // not placed yet
    if (vx <= item->area.x - half_rs && vy <= item->area.y - half_cs) {
      anchor = item;
      dx = vx - (item->area.x - half_rs);
      dy = vy - (item->area.y - half_cs);
      break;
    }
  }
  // Where the anchor puts the visible part along the layout's axis (step 8).
  auto shown_from = [&](gint content) {
    GtkAdjustment *adjustment = rows ? priv->vadjustment : priv->hadjustment;
    gdouble value = zub_gtk_adjustment_get_value(adjustment);
    if (anchor != nullptr && priv->bin_window != nullptr)
      value = rows ? anchor->area.y - half_cs + dy : anchor->area.x - half_rs + dx;
    const gdouble page = zub_gtk_adjustment_get_page_size(adjustment);
    return static_cast<gint>(std::max(0.0, std::min(value, content - page)));
  };

  size_t unmeasured_items = 0;
  for (ZubIconViewItem *item : priv->items) unmeasured_items += unmeasured(item);
  Estimate estimate;
  // A layout of many unmeasured items measures only those in and near sight and gives the others
  // an estimated size, so that a large folder shows its first screen without waiting for the
  // text of every item to be laid out.
  Estimate *est = unmeasured_items >= priv->estimate_from ? &estimate : nullptr;
  if (est != nullptr && make_estimate(view, est) == 0) {
    const size_t from = anchor != nullptr ? size_t(item_index(view, anchor)) : 0;
    for (size_t i = from; i < priv->items.size() && i < from + kFirstMeasured; ++i) measure_item(view, priv->items[i]);
    make_estimate(view, est);
  }
  const Previous previous{priv->width, priv->height, priv->rows, priv->cols, priv->layout_allocation_width};
  const bool was_estimating = priv->estimating;
  const gint anchor_was = anchor == nullptr ? 0 : rows ? anchor->area.y : anchor->area.x;
  for (int round = 1;; ++round) {
    place_items(view, g, est, previous);
    if (est == nullptr) break;
    if (est->across_count > 0) {
      priv->estimate_across.assign(est->across_sum.size(), 0);
      for (size_t p = 0; p < est->across_sum.size(); ++p)
        priv->estimate_across[p] = gint((est->across_sum[p] + est->across_count / 2) / est->across_count);
    }
    // The items in sight and a page on either side are measured; placing them again may bring
    // others into sight.
    const gint page = static_cast<gint>(zub_gtk_adjustment_get_page_size(rows ? priv->vadjustment : priv->hadjustment));
    const gint from = shown_from(rows ? priv->height : priv->width);
    if (round >= kSettleRounds || !measure_across(view, from - page, from + 2 * page)) break;
    make_estimate(view, est);
  }
  priv->estimating = est != nullptr && est->placed > 0;

  // Where measured sizes replace estimated ones above the view, the content in sight moves with
  // its anchor; a rubber band or a press being dragged holds on to what it was started on.
  const gint moved = anchor == nullptr ? 0 : (rows ? anchor->area.y : anchor->area.x) - anchor_was;
  if (was_estimating && moved != 0 && priv->bin_window != nullptr) {
    gint &band_from = rows ? priv->rubberband_y1 : priv->rubberband_x1;
    gint &band_to = rows ? priv->rubberband_y2 : priv->rubberband_x2;
    gint &press = rows ? priv->press_start_y : priv->press_start_x;
    if (priv->doing_rubberband) {
      band_from += moved;
      band_to += moved;
    }
    if (priv->pressed_button != -1) press += moved;
  }

  set_upper(priv->hadjustment, priv->width);
  set_upper(priv->vadjustment, priv->height);

  if (zub_gtk_widget_get_realized(widget))
    gdk_window_resize(priv->bin_window, std::max(priv->width, g.allocation.width),
                      std::max(priv->height, g.allocation.height));

  if (priv->layout_idle_id != 0) g_source_remove(priv->layout_idle_id);

  // The anchor moves through the adjustment, whose handler moves the bin window, so that the
  // scroll bar and every lookup by position agree with what is shown.
  if (anchor != nullptr && priv->bin_window != nullptr) {
    if (rows)
      clamp_adjustment(priv->vadjustment, anchor->area.y - half_cs + dy);
    else
      clamp_adjustment(priv->hadjustment, anchor->area.x - half_rs + dx);
  }

  if (priv->estimating) {
    // Below redrawing, so that what is in sight is drawn first.
    if (priv->measure_idle_id == 0) {
      priv->measure_next = 0;
      priv->measure_idle_id = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, measure_idle, view, nullptr);
    }
  } else {
    if (priv->measure_idle_id != 0) g_source_remove(priv->measure_idle_id);
    priv->measure_idle_id = 0;
    priv->estimate_across.clear();
  }
  priv->in_layout = false;
  gtk_widget_queue_draw(widget);
}

void size_request(GtkWidget *widget, GtkRequisition *requisition) {
  auto *priv = ZUB_ICON_VIEW(widget)->priv;
  for (GList *l = priv->children; l != nullptr; l = l->next) {
    auto *child = static_cast<ZubIconViewChild *>(l->data);
    if (zub_gtk_widget_get_visible(child->widget)) {
      GtkRequisition child_requisition;
      gtk_widget_size_request(child->widget, &child_requisition);
    }
  }
  requisition->width = priv->width;
  requisition->height = priv->height;
}

void size_allocate(GtkWidget *widget, GtkAllocation *allocation) {
  auto *view = ZUB_ICON_VIEW(widget);
  auto *priv = view->priv;
  const GtkAllocation old = zub_gtk_widget_get_allocation(widget);
  zub_gtk_widget_set_allocation(widget, allocation->x, allocation->y, allocation->width, allocation->height);
  if (zub_gtk_widget_get_realized(widget)) {
    GdkWindow *window = zub_gtk_widget_get_window(widget);
    if ((old.x == allocation->x && old.y == allocation->y) || allocation->x < 0 || allocation->y < 0)
      gdk_window_resize(window, allocation->width, allocation->height);
    else
      gdk_window_move_resize(window, allocation->x, allocation->y, allocation->width, allocation->height);
  }
  allocate_children(view);

  auto setup = [](GtkAdjustment *adjustment, gint extent, gint content) {
    zub_gtk_adjustment_set_page_size(adjustment, extent);
    zub_gtk_adjustment_set_page_increment(adjustment, extent * 0.9);
    zub_gtk_adjustment_set_step_increment(adjustment, extent * 0.1);
    zub_gtk_adjustment_set_lower(adjustment, 0);
    zub_gtk_adjustment_set_upper(adjustment, std::max(content, extent));
  };
  setup(priv->hadjustment, allocation->width, priv->width);
  setup(priv->vadjustment, allocation->height, priv->height);
  gtk_adjustment_changed(priv->hadjustment);
  gtk_adjustment_changed(priv->vadjustment);
  // Through the handler, so that the bin window follows a value pulled back into range.
  for (GtkAdjustment *adjustment : {priv->hadjustment, priv->vadjustment}) {
    const gdouble max_value =
        std::max(0.0, zub_gtk_adjustment_get_upper(adjustment) - zub_gtk_adjustment_get_page_size(adjustment));
    if (zub_gtk_adjustment_get_value(adjustment) > max_value) gtk_adjustment_set_value(adjustment, max_value);
  }

  layout(view);
}

void adjustment_changed(GtkAdjustment *, ZubIconView *view) {
  auto *priv = view->priv;
  if (!zub_gtk_widget_get_realized(GTK_WIDGET(view))) return;
  gdk_window_move(priv->bin_window, -static_cast<gint>(zub_gtk_adjustment_get_value(priv->hadjustment)),
                  -static_cast<gint>(zub_gtk_adjustment_get_value(priv->vadjustment)));
  gtk_widget_queue_draw(GTK_WIDGET(view));
  if (priv->doing_rubberband) update_rubberband(view);
  // Items placed by estimate are measured and placed again before they come into sight.
  if (priv->estimating && !priv->in_layout && priv->layout_idle_id == 0) {
    gint from, to;
    in_sight(view, &from, &to);
    if (estimated_across(view, from, to)) layout(view);
  }
}

void clamp_adjustment(GtkAdjustment *adjustment, gdouble value) {
  const gdouble lower = zub_gtk_adjustment_get_lower(adjustment);
  const gdouble upper = zub_gtk_adjustment_get_upper(adjustment) - zub_gtk_adjustment_get_page_size(adjustment);
  value = std::min(value, upper);
  value = std::max(value, lower);
  gtk_adjustment_set_value(adjustment, value);
}

void get_cell_area(ZubIconView *view, ZubIconViewItem *item, ZubIconViewCellInfo *info, GdkRectangle *area) {
  const gint p = info->position;
  if (p >= item->n_cells) {
    *area = item->area;
    return;
  }
  const GdkRectangle &box = item->box[p];
  if (view->priv->orientation == GTK_ORIENTATION_HORIZONTAL) {
    area->x = box.x - item->before[p];
    area->y = item->area.y;
    area->width = item->before[p] + item->after[p] + box.width;
    area->height = item->area.height;
  } else {
    area->x = item->area.x;
    area->y = box.y - item->before[p];
    area->width = item->area.width;
    area->height = item->before[p] + item->after[p] + box.height;
  }
}

bool items_across(ZubIconView *view, gint from, gint to, gint grow, size_t *begin, size_t *end) {
  if (view->priv->layout_idle_id != 0) return false;
  span_across(view->priv, from, to, grow, begin, end);
  return true;
}

ZubIconViewItem *get_item_at_coords(ZubIconView *view, gint x, gint y, gboolean only_in_cell,
                                    ZubIconViewCellInfo **cell_at_pos) {
  auto *priv = view->priv;
  const gint half_rs = priv->row_spacing / 2, half_cs = priv->column_spacing / 2;
  if (cell_at_pos != nullptr) *cell_at_pos = nullptr;
  // Only the rows (columns) around the point can hold it; the first item in the list order that
  // does is the answer, as a walk over every item would find.
  size_t begin = 0, end = priv->items.size();
  const bool rows = priv->layout_mode == ZUB_ICON_VIEW_LAYOUT_ROWS;
  if (!items_across(view, rows ? y : x, rows ? y : x, rows ? half_cs : half_rs, &begin, &end)) {
    begin = 0;
    end = priv->items.size();
  }
  for (size_t i = begin; i < end; ++i) {
    ZubIconViewItem *item = priv->items[i];
    const GdkRectangle &a = item->area;
    if (a.width < 0) continue;  // not placed yet
    if (x < a.x - half_rs || x > a.x + a.width + half_rs || y < a.y - half_cs || y > a.y + a.height + half_cs) continue;
    if (!only_in_cell && cell_at_pos == nullptr) return item;
    set_cell_data(view, item);
    for (GList *l = priv->cell_list; l != nullptr; l = l->next) {
      auto *info = static_cast<ZubIconViewCellInfo *>(l->data);
      if (!zub_gtk_cell_renderer_get_visible(info->cell) || info->position >= item->n_cells) continue;
      const GdkRectangle &box = item->box[info->position];
      if (x >= box.x && x <= box.x + box.width && y >= box.y && y <= box.y + box.height) {
        if (cell_at_pos != nullptr) *cell_at_pos = info;
        return item;
      }
    }
    return only_in_cell ? nullptr : item;
  }
  return nullptr;
}

void scroll_to_item(ZubIconView *view, ZubIconViewItem *item, ZubIconViewItem *anchor, gboolean partial) {
  auto *priv = view->priv;
  measure_around(view, item);
  const gint flw = focus_line_width(view);
  const GtkAllocation allocation = zub_gtk_widget_get_allocation(GTK_WIDGET(view));
  gint bx, by;
  bin_position(view, &bx, &by);

  auto scroll_axis = [&](GtkAdjustment *adjustment, gint bin, gint pos, gint size, gint extent, gint anchor_pos) {
    const gdouble value = zub_gtk_adjustment_get_value(adjustment);
    const gint shown = bin + pos;
    if (shown - flw + (partial ? size : 0) < 0) {
      const gint top = static_cast<gint>(value + bin + pos);
      clamp_adjustment(adjustment, size < extent ? top - flw : top + flw + size - extent);
    } else if (shown + flw + (partial ? 0 : size) > extent) {
      if (size >= extent && anchor != nullptr && anchor_pos == pos) return;
      clamp_adjustment(adjustment, value + bin + pos + size + flw - extent);
    }
  };
  scroll_axis(priv->vadjustment, by, item->area.y, item->area.height, allocation.height,
              anchor != nullptr ? anchor->area.y : 0);
  scroll_axis(priv->hadjustment, bx, item->area.x, item->area.width, allocation.width,
              anchor != nullptr ? anchor->area.x : 0);
  gtk_adjustment_changed(priv->hadjustment);
  gtk_adjustment_changed(priv->vadjustment);
}

}  // namespace zub::icon_view

using namespace zub::icon_view;

gboolean zub_icon_view_get_visible_range(ZubIconView *icon_view, GtkTreePath **start_path, GtkTreePath **end_path) {
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(ZUB_IS_ICON_VIEW (icon_view), FALSE);
  // clang-format on
  auto *priv = icon_view->priv;
  if (priv->hadjustment == nullptr || priv->vadjustment == nullptr) return FALSE;
  if (start_path == nullptr && end_path == nullptr) return FALSE;
  const gint hvalue = static_cast<gint>(zub_gtk_adjustment_get_value(priv->hadjustment));
  const gint vvalue = static_cast<gint>(zub_gtk_adjustment_get_value(priv->vadjustment));
  const gint hend = static_cast<gint>(zub_gtk_adjustment_get_value(priv->hadjustment) +
                                      zub_gtk_adjustment_get_page_size(priv->hadjustment));
  const gint vend = static_cast<gint>(zub_gtk_adjustment_get_value(priv->vadjustment) +
                                      zub_gtk_adjustment_get_page_size(priv->vadjustment));
  gint first = -1, last = -1;
  for (ZubIconViewItem *item : priv->items) {
    const GdkRectangle &a = item->area;
    if (a.x + a.width >= hvalue && a.y + a.height >= vvalue && a.x <= hend && a.y <= vend) {
      if (first == -1) first = item->index;
      last = item->index;
    }
  }
  if (start_path != nullptr && first != -1) *start_path = gtk_tree_path_new_from_indices(first, -1);
  if (end_path != nullptr && last != -1) *end_path = gtk_tree_path_new_from_indices(last, -1);
  return first != -1;
}

void zub_icon_view_scroll_to_path(ZubIconView *icon_view, GtkTreePath *path, gboolean use_align, gfloat row_align,
                                  gfloat col_align) {
  // clang-format off
  MK_RETURN_IF_FAIL(ZUB_IS_ICON_VIEW (icon_view));
  MK_RETURN_IF_FAIL(gtk_tree_path_get_depth (path) > 0);
  MK_RETURN_IF_FAIL(row_align >= 0.0 && row_align <= 1.0);
  MK_RETURN_IF_FAIL(col_align >= 0.0 && col_align <= 1.0);
  // clang-format on
  auto *priv = icon_view->priv;
  auto *widget = GTK_WIDGET(icon_view);
  if (zub_gtk_widget_get_realized(widget) && priv->layout_idle_id == 0) {
    ZubIconViewItem *item = item_at_path(icon_view, path);
    if (item == nullptr) return;
    measure_around(icon_view, item);
    if (!use_align) {
      scroll_to_item(icon_view, item, nullptr, FALSE);
      return;
    }
    const gint flw = focus_line_width(icon_view);
    const GtkAllocation allocation = zub_gtk_widget_get_allocation(widget);
    gint bx, by;
    gdk_window_get_position(priv->bin_window, &bx, &by);
    const gfloat voffset = (by + item->area.y - flw) - row_align * (allocation.height - item->area.height);
    const gfloat hoffset = (bx + item->area.x - flw) - col_align * (allocation.width - item->area.width);
    clamp_adjustment(priv->vadjustment, zub_gtk_adjustment_get_value(priv->vadjustment) + voffset);
    clamp_adjustment(priv->hadjustment, zub_gtk_adjustment_get_value(priv->hadjustment) + hoffset);
    gtk_adjustment_changed(priv->hadjustment);
    gtk_adjustment_changed(priv->vadjustment);
    return;
  }
  if (priv->scroll_to_path != nullptr) gtk_tree_row_reference_free(priv->scroll_to_path);
  priv->scroll_to_path = priv->model != nullptr ? gtk_tree_row_reference_new(priv->model, path) : nullptr;
  priv->scroll_to_use_align = use_align;
  priv->scroll_to_row_align = row_align;
  priv->scroll_to_col_align = col_align;
}
