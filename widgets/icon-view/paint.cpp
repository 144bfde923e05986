// Painting of ZubIconView: items with their cell renderers and states, the box behind selected
// text, the rubber band, the drop indicator and the drag icon.

#include <algorithm>
#include <cstdlib>

#include "util/check.h"
#include "widgets/compat.h"
#include "widgets/icon-view/private.h"

namespace zub::icon_view {

namespace {

// Draws the icon view's content window and single items into other drawables. An expose first
// passes checks that put painting off while a layout, a scroll or the measuring of estimated items
// is due. It then paints in layers: rubber band fill, items, drop indicator, rubber band outline,
// and last the container's child widgets. Both the expose handler and the drag icon go through one
// item painter, which takes a target position apart from the item's own place. A deferred scroll
// is handed to an idle callback, which also asks for the redraw that the skipped exposes left
// undone.
struct ScrollRequest {
  ZubIconView *view;
  GtkTreePath *path;
};

// Runs once, since returning FALSE removes the idle source. It owns the request, its path and its
// reference on the view, and releases all three. GLib calls idle callbacks without the GDK lock,
// so it is taken here.
gboolean scroll_idle(gpointer data) {
  auto *request = static_cast<ScrollRequest *>(data);
  gdk_threads_enter();
  auto *priv = request->view->priv;
  // Cleared before the scroll, because expose_event paints nothing while it is set.
  priv->scroll_pending = false;
  zub_icon_view_scroll_to_path(request->view, request->path, priv->scroll_to_use_align, priv->scroll_to_row_align,
                               priv->scroll_to_col_align);
  gtk_widget_queue_draw(GTK_WIDGET(request->view));
  gtk_tree_path_free(request->path);
  g_object_unref(request->view);
  g_free(request);
  gdk_threads_leave();
  return FALSE;
}

// The bars are 2 pixels thick and straddle the item's edge. For an area at x 100 with width 80,
// LEFT covers columns 99 and 100, and RIGHT starts at 179 and covers 179 and 180.
GdkRectangle drop_indicator(const GdkRectangle &a, ZubIconViewDropPosition pos) {
  switch (pos) {
    case ZUB_ICON_VIEW_DROP_INTO:
      return a;
    case ZUB_ICON_VIEW_DROP_LEFT:
      return {a.x - 1, a.y, 2, a.height};
    case ZUB_ICON_VIEW_DROP_RIGHT:
      return {a.x + a.width - 1, a.y, 2, a.height};
    case ZUB_ICON_VIEW_DROP_ABOVE:
      return {a.x, a.y - 1, a.width, 2};
    case ZUB_ICON_VIEW_DROP_BELOW:
      return {a.x, a.y + a.height - 1, a.width, 2};
    case ZUB_ICON_VIEW_NO_DROP:
      break;
  }
  return {0, 0, 0, 0};
}

}  // namespace

void queue_draw_item(ZubIconView *view, ZubIconViewItem *item) {
  auto *priv = view->priv;
  // There is no window to invalidate before realization, and a negative width marks an item that
  // has not been measured.
  if (priv->bin_window == nullptr || item->area.width < 0) return;
  const gint flw = focus_line_width(view);
  // Grown by the focus line width on each side: with a width of 1, an item 80 wide invalidates 82
  // columns.
  GdkRectangle rect = {item->area.x - flw, item->area.y - flw, item->area.width + 2 * flw, item->area.height + 2 * flw};
  gdk_window_invalidate_rect(priv->bin_window, &rect, TRUE);
}

// Mixes the box colour into the normal background once, giving an opaque colour that can be drawn
// without blending. With alpha 64, a is about 0.25, so a black box on white gives a light grey of
// about three quarters intensity. The caller owns the result and frees it with gdk_color_free.
GdkColor *make_rubberband_fill(ZubIconView *view) {
  GtkStyle *style = zub_gtk_widget_get_style(GTK_WIDGET(view));
  GdkColor *box = nullptr;
  guchar alpha = 64;
  gtk_widget_style_get(GTK_WIDGET(view), "selection-box-color", &box, "selection-box-alpha", &alpha, nullptr);
  // The style property yields an allocated colour or null. Copying the fallback lets one
  // gdk_color_free serve both cases.
  if (box == nullptr) box = gdk_color_copy(&style->base[GTK_STATE_SELECTED]);
  const gdouble a = alpha / 255.0;
  const GdkColor &bg = style->base[GTK_STATE_NORMAL];
  GdkColor fill{};
  fill.red = static_cast<guint16>(a * box->red + (1.0 - a) * bg.red);
  fill.green = static_cast<guint16>(a * box->green + (1.0 - a) * bg.green);
  fill.blue = static_cast<guint16>(a * box->blue + (1.0 - a) * bg.blue);
  gdk_color_free(box);
  return gdk_color_copy(&fill);
}

// x and y say where the item's top left corner lands in the drawable, so the same item can be
// drawn in place or into a pixmap. The area clips only the box behind selected text; each renderer
// gets its own cell area instead.
void paint_item(ZubIconView *view, ZubIconViewItem *item, GdkRectangle *area, GdkDrawable *drawable, gint x, gint y) {
  auto *priv = view->priv;
  auto *widget = GTK_WIDGET(view);
  if (priv->model == nullptr || item->area.width < 0) return;
  // The renderers are shared by all items, so they must be loaded with this item's values before
  // visibility is tested or anything is rendered.
  set_cell_data(view, item);
  GtkStyle *style = zub_gtk_widget_get_style(widget);
  GdkGC *gc = gdk_gc_new(drawable);
  gdk_gc_set_clip_rectangle(gc, area);
  gdk_gc_set_rgb_bg_color(gc, &style->base[GTK_STATE_NORMAL]);

  guint flags = 0;
  if (item->selected) {
    // The box takes the colour that the text renderer pairs with its selected text colour.
    gdk_gc_set_rgb_fg_color(gc, &style->base[zub_gtk_widget_has_focus(widget) ? GTK_STATE_SELECTED : GTK_STATE_ACTIVE]);
    for (GList *l = priv->cell_list; l != nullptr; l = l->next) {
      auto *info = static_cast<ZubIconViewCellInfo *>(l->data);
      if (!zub_gtk_cell_renderer_get_visible(info->cell) || !info->is_text || info->position >= item->n_cells) continue;
      GdkRectangle cell_area;
      get_cell_area(view, item, info, &cell_area);
      // The box is inset by 5 pixels on each side, so a cell of 10 pixels or less would leave it
      // no positive size.
      if (cell_area.width <= 10 || cell_area.height <= 10) continue;
      gdk_draw_rectangle(drawable, gc, TRUE, x - item->area.x + cell_area.x + 5, y - item->area.y + cell_area.y + 5,
                         cell_area.width - 10, cell_area.height - 10);
    }
    flags |= GTK_CELL_RENDERER_SELECTED;
  }
  if (item == priv->prelit_item) flags |= GTK_CELL_RENDERER_PRELIT;
  if (priv->draw_focus && item == priv->cursor_item) flags |= GTK_CELL_RENDERER_FOCUSED;

  for (GList *l = priv->cell_list; l != nullptr; l = l->next) {
    auto *info = static_cast<ZubIconViewCellInfo *>(l->data);
    // A renderer whose position lies beyond the item's cell count has no entry in the item's cell
    // arrays.
    if (!zub_gtk_cell_renderer_get_visible(info->cell) || info->position >= item->n_cells) continue;
    GdkRectangle cell_area;
    get_cell_area(view, item, info, &cell_area);
    cell_area.x += x - item->area.x;
    cell_area.y += y - item->area.y;
    // Any drawable will do: the drag icon is painted into a pixmap.
    gtk_cell_renderer_render(info->cell, reinterpret_cast<GdkWindow *>(drawable), widget, &cell_area, &cell_area,
                             &cell_area, GtkCellRendererState(flags));
  }
  g_object_unref(gc);
}

gboolean expose_event(GtkWidget *widget, GdkEventExpose *event) {
  auto *view = ZUB_ICON_VIEW(widget);
  auto *priv = view->priv;
  if (event->window != priv->bin_window) return FALSE;
  // Positions are stale until the pending layout has run; it redraws everything.
  if (priv->layout_idle_id != 0) return FALSE;

  if (priv->scroll_to_path != nullptr) {
    // The path is null when the row has since been deleted; painting then goes on as usual.
    GtkTreePath *path = gtk_tree_row_reference_get_path(priv->scroll_to_path);
    gtk_tree_row_reference_free(priv->scroll_to_path);
    priv->scroll_to_path = nullptr;
    if (path != nullptr) {
      auto *request = g_new0(ScrollRequest, 1);
      // The reference keeps the view alive until scroll_idle has run.
      request->view = ZUB_ICON_VIEW(g_object_ref(view));
      request->path = path;
      priv->scroll_pending = true;
      g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, scroll_idle, request, nullptr);
      return FALSE;
    }
  }
  if (priv->scroll_pending) return FALSE;
  // An item placed by estimate is drawn once it is measured and placed; the layout that does so
  // redraws.
  const bool by_rows = priv->layout_mode == ZUB_ICON_VIEW_LAYOUT_ROWS;
  if (by_rows ? settle_if_estimated(view, event->area.y, event->area.y + event->area.height)
              : settle_if_estimated(view, event->area.x, event->area.x + event->area.width))
    return FALSE;

  // Stays -1 when there is no drop target or its row is gone, and then no indicator is drawn.
  gint dest_index = -1;
  ZubIconViewDropPosition dest_pos = priv->dest_pos;
  if (priv->dest_item != nullptr) {
    GtkTreePath *path = gtk_tree_row_reference_get_path(priv->dest_item);
    if (path != nullptr) {
      dest_index = gtk_tree_path_get_indices(path)[0];
      gtk_tree_path_free(path);
    }
  }

  GtkStyle *style = zub_gtk_widget_get_style(widget);
  const gint band_x = std::min(priv->rubberband_x1, priv->rubberband_x2);
  const gint band_y = std::min(priv->rubberband_y1, priv->rubberband_y2);
  const gint band_w = std::abs(priv->rubberband_x2 - priv->rubberband_x1);
  const gint band_h = std::abs(priv->rubberband_y2 - priv->rubberband_y1);
  if (priv->doing_rubberband && priv->rubberband_fill != nullptr) {
    GdkGC *gc = gdk_gc_new(priv->bin_window);
    gdk_gc_set_rgb_fg_color(gc, priv->rubberband_fill);
    gdk_gc_set_clip_region(gc, event->region);
    // A filled rectangle covers exactly its width, while an outline covers one pixel more. A band
    // from 10 to 30 has an outline over columns 10 to 30, so the fill needs a width of 21 to
    // match.
    gdk_draw_rectangle(priv->bin_window, gc, TRUE, band_x, band_y, band_w + 1, band_h + 1);
    g_object_unref(gc);
  }

  const GdkRectangle &area = event->area;
  const bool rows = priv->layout_mode == ZUB_ICON_VIEW_LAYOUT_ROWS;
  ZubIconViewItem *dest_item = nullptr;
  // The first item that may show is found by bisection; the walk stops past the exposed area.
  size_t begin = 0, end = priv->items.size();
  if (!items_across(view, rows ? area.y : area.x, rows ? area.y + area.height : area.x + area.width, 0, &begin, &end))
    begin = 0;
  for (size_t i = begin; i < priv->items.size(); ++i) {
    ZubIconViewItem *item = priv->items[i];
    const GdkRectangle &a = item->area;
    if (a.width < 0) continue;
    if (rows) {
      // Stopping here relies on the items being ordered along the layout's axis.
      if (a.y > area.y + area.height) break;
      if (a.y + a.height < area.y) continue;
    } else {
      if (a.x > area.x + area.width) break;
      if (a.x + a.width < area.x) continue;
    }
    // The region can be much smaller than its bounding rectangle, for instance two distant strips;
    // items between them are skipped.
    if (gdk_region_rect_in(event->region, const_cast<GdkRectangle *>(&a)) == GDK_OVERLAP_RECTANGLE_OUT) continue;
    paint_item(view, item, const_cast<GdkRectangle *>(&area), priv->bin_window, a.x, a.y);
    if (item->index == dest_index) dest_item = item;
  }

  // Drawn after the whole walk so that no neighbouring item paints over it.
  if (dest_item != nullptr) {
    const GdkRectangle r = drop_indicator(dest_item->area, dest_pos);
    gtk_paint_focus(style, priv->bin_window, zub_gtk_widget_get_state(widget), nullptr, widget,
                    "iconview-drop-indicator", r.x, r.y, r.width, r.height);
  }

  if (priv->doing_rubberband) {
    GdkColor *color = nullptr;
    gtk_widget_style_get(widget, "selection-box-color", &color, nullptr);
    if (color == nullptr) color = gdk_color_copy(&style->base[GTK_STATE_SELECTED]);
    GdkGC *gc = gdk_gc_new(priv->bin_window);
    gdk_gc_set_rgb_fg_color(gc, color);
    gdk_gc_set_clip_region(gc, event->region);
    gdk_draw_rectangle(priv->bin_window, gc, FALSE, band_x, band_y, band_w, band_h);
    g_object_unref(gc);
    gdk_color_free(color);
  }

  // The editing widgets.
  auto *container_class = GTK_WIDGET_CLASS(g_type_class_peek(GTK_TYPE_CONTAINER));
  if (container_class->expose_event != nullptr) container_class->expose_event(widget, event);
  return FALSE;
}

}  // namespace zub::icon_view

using namespace zub::icon_view;

// The caller owns the returned pixmap. The result is null when the widget is not realized, or when
// the path has no item or an unmeasured one.
GdkPixmap *zub_icon_view_create_drag_icon(ZubIconView *icon_view, GtkTreePath *path) {
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(ZUB_IS_ICON_VIEW (icon_view), nullptr);
  MK_RETURN_VAL_IF_FAIL(gtk_tree_path_get_depth (path) > 0, nullptr);
  // clang-format on
  auto *widget = GTK_WIDGET(icon_view);
  if (!zub_gtk_widget_get_realized(widget)) return nullptr;
  ZubIconViewItem *item = item_at_path(icon_view, path);
  if (item == nullptr || item->area.width < 0) return nullptr;

  const gint w = item->area.width, h = item->area.height;
  GtkStyle *style = zub_gtk_widget_get_style(widget);
  GdkPixmap *drawable = gdk_pixmap_new(icon_view->priv->bin_window, w + 2, h + 2, -1);
  // A new pixmap has undefined contents, so the background is filled before the item is painted.
  gdk_draw_rectangle(drawable, style->base_gc[zub_gtk_widget_get_state(widget)], TRUE, 0, 0, w + 2, h + 2);
  // Leaves a one pixel border: an 80 by 60 item sits at 1, 1 in an 82 by 62 pixmap.
  GdkRectangle area = {1, 1, w, h};
  paint_item(icon_view, item, &area, drawable, 1, 1);
  // An outline of w + 1 by h + 1 covers the pixmap's outermost pixels exactly.
  gdk_draw_rectangle(drawable, style->black_gc, FALSE, 0, 0, w + 1, h + 1);
  return drawable;
}
