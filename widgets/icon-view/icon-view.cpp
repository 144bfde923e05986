/*
 * Implements the core of an icon view widget as a GObject type: its item list, its cell renderers,
 * its properties and signals, and the editing of a cell in place. Setting a model builds one item
 * for each top-level row, and the model's signal handlers then keep that list in step with the
 * rows. Renderers are packed through GtkCellLayout or created for the pixbuf and text columns, and
 * set_cell_data loads a row into them before a cell is edited or activated. Setters that change
 * geometry stop editing first, then store the value, ask for a new measurement or layout and
 * notify. Measuring, drawing, input, search and drag and drop are called from here but defined
 * elsewhere, and they share the state in ZubIconViewPrivate.
 */
#include "widgets/icon-view/icon-view.h"

#include <algorithm>
#include <new>

#include "util/check.h"
#include "widgets/compat.h"
#include "widgets/icon-view/private.h"

using namespace zub::icon_view;

namespace {

// Property ids start after PROP_0 because GObject reserves id 0. A new property needs an id here,
// a g_object_class_install_property call in class_init and a case in both set_property and
// get_property.
enum {
  PROP_0,
  PROP_PIXBUF_COLUMN,
  PROP_TEXT_COLUMN,
  PROP_MARKUP_COLUMN,
  PROP_SELECTION_MODE,
  PROP_LAYOUT_MODE,
  PROP_ORIENTATION,
  PROP_MODEL,
  PROP_COLUMNS,
  PROP_ITEM_WIDTH,
  PROP_SPACING,
  PROP_ROW_SPACING,
  PROP_COLUMN_SPACING,
  PROP_MARGIN,
  PROP_REORDERABLE,
  PROP_SINGLE_CLICK,
  PROP_SINGLE_CLICK_TIMEOUT,
  PROP_ENABLE_SEARCH,
  PROP_SEARCH_COLUMN,
};

// Indexes into icon_view_signals, with LAST_SIGNAL giving the array its size. The
// set-scroll-adjustments signal has no entry because class_init stores its id in the widget class
// instead.
enum {
  ITEM_ACTIVATED,
  SELECTION_CHANGED,
  SELECT_ALL,
  UNSELECT_ALL,
  SELECT_CURSOR_ITEM,
  TOGGLE_CURSOR_ITEM,
  MOVE_CURSOR,
  ACTIVATE_CURSOR_ITEM,
  START_INTERACTIVE_SEARCH,
  LAST_SIGNAL,
};

// Filled once in class_init; g_signal_emit needs these ids, as in emit_selection_changed.
guint icon_view_signals[LAST_SIGNAL];
// Set at the start of class_init and used by dispose, finalize, unrealize and style_set to chain
// up to GtkContainer's versions.
gpointer parent_class;

// ---------------------------------------------------------------------------------------------
// Items and cell infos

ZubIconViewItem *item_new() {
  auto *item = g_new0(ZubIconViewItem, 1);
  // A width of -1 marks an item that has not been measured yet; row_changed tests for it before it
  // compares sizes. The remaining fields start at zero from g_new0, so a new item is unselected
  // and has no box.
  item->area.width = -1;
  item->area.height = -1;
  return item;
}

// Frees the item and its box but clears no pointer to it. Callers must first drop or redirect
// references such as cursor_item, anchor_item and the children's item, as row_deleted and
// zub_icon_view_set_model do.
void item_free(ZubIconViewItem *item) {
  g_free(item->box);
  g_free(item);
}

// Restores the rule that an item's index equals its place in the list, from the given place on.
// After an insertion at 2 into five items, places 2 to 5 are rewritten while 0 and 1 are already
// right.
void renumber_items(ZubIconViewPrivate *priv, size_t from) {
  for (size_t i = from; i < priv->items.size(); ++i) priv->items[i]->index = static_cast<gint>(i);
}

// The list holds (name, column) pairs: a name's link is followed by its column's.
void free_attributes(ZubIconViewCellInfo *info) {
  // Only the name is a string from g_strdup. The column is an integer packed into a pointer, so
  // the walk steps over it; passing it to g_free would free an arbitrary address.
  for (GSList *l = info->attributes; l != nullptr && l->next != nullptr; l = l->next->next) g_free(l->data);
  g_slist_free(info->attributes);
  info->attributes = nullptr;
}

// Runs the data function's destroy notify, then drops the renderer reference taken in pack_cell.
// It does not unlink the info, so the caller has to take it off cell_list or discard the whole
// list.
void cell_info_free(ZubIconViewCellInfo *info) {
  if (info->destroy != nullptr) info->destroy(info->func_data);
  free_attributes(info);
  g_object_unref(info->cell);
  g_free(info);
}

// Matches by renderer identity. A null result means the renderer was not packed here; the layout
// functions then do nothing, while the pack functions need exactly that result to go on.
ZubIconViewCellInfo *find_cell_info(ZubIconView *view, GtkCellRenderer *renderer) {
  for (GList *l = view->priv->cell_list; l != nullptr; l = l->next) {
    auto *info = static_cast<ZubIconViewCellInfo *>(l->data);
    if (info->cell == renderer) return info;
  }
  return nullptr;
}

// Positions follow list order, so that they stay within the cell count after any removal and
// the remembered default cells keep pointing at their own renderers.
void remove_cell_info(ZubIconView *view, ZubIconViewCellInfo *info) {
  auto *priv = view->priv;
  // If the cell being removed is itself a default cell, its position is forgotten first. Otherwise
  // the lookups below would return the info that is about to be freed and read its position
  // afterwards.
  if (priv->pixbuf_cell == info->position) priv->pixbuf_cell = -1;
  if (priv->text_cell == info->position) priv->text_cell = -1;
  // Renumber while the info is still listed so that the default cells are found by position.
  ZubIconViewCellInfo *pixbuf_info = priv->pixbuf_cell >= 0 ? cell_info_at(view, priv->pixbuf_cell) : nullptr;
  ZubIconViewCellInfo *text_info = priv->text_cell >= 0 ? cell_info_at(view, priv->text_cell) : nullptr;
  priv->cell_list = g_list_remove(priv->cell_list, info);
  cell_info_free(info);
  priv->n_cells--;
  // With cells at 0, 1 and 2, text_cell at 2 and cell 0 removed, the text info is renumbered to 1
  // and text_cell is then read back from it as 1.
  gint position = 0;
  for (GList *l = priv->cell_list; l != nullptr; l = l->next)
    static_cast<ZubIconViewCellInfo *>(l->data)->position = position++;
  priv->pixbuf_cell = pixbuf_info != nullptr ? pixbuf_info->position : -1;
  priv->text_cell = text_info != nullptr ? text_info->position : -1;
  // A cursor cell beyond the new count is dropped: with three cells and cursor_cell at 2, one
  // removal leaves a count of 2 and the cursor cell becomes -1.
  if (priv->cursor_cell >= priv->n_cells) priv->cursor_cell = -1;
}

// Both pack types append to the same list, and the pack bit only records which end the cell
// belongs to. The position is the old cell count, so a new cell has the highest one;
// update_text_cell and update_pixbuf_cell rely on this when they take n_cells - 1.
void pack_cell(ZubIconView *view, GtkCellRenderer *renderer, gboolean expand, GtkPackType pack) {
  auto *info = g_new0(ZubIconViewCellInfo, 1);
  // The view keeps its own reference to the renderer until cell_info_free drops it, so a renderer
  // that was just created needs no other owner.
  info->cell = GTK_CELL_RENDERER(zub_gtk_object_ref_sink(renderer));
  // A gboolean is an int and may hold any nonzero value, so it is folded to exactly 1.
  info->expand = expand ? 1 : 0;
  info->pack = pack == GTK_PACK_END ? 1 : 0;
  info->position = view->priv->n_cells;
  info->is_text = GTK_IS_CELL_RENDERER_TEXT(renderer);
  view->priv->cell_list = g_list_append(view->priv->cell_list, info);
  view->priv->n_cells++;
  invalidate_sizes(view);
}

void cell_layout_pack_start(GtkCellLayout *layout, GtkCellRenderer *renderer, gboolean expand) {
  auto *view = ZUB_ICON_VIEW(layout);
  MK_RETURN_IF_FAIL(GTK_IS_CELL_RENDERER(renderer));
  // Packing the same renderer twice is refused because find_cell_info returns the first match,
  // which would leave a second info out of reach for attributes, reordering and data functions.
  MK_RETURN_IF_FAIL(find_cell_info(view, renderer) == nullptr);
  pack_cell(view, renderer, expand, GTK_PACK_START);
}

void cell_layout_pack_end(GtkCellLayout *layout, GtkCellRenderer *renderer, gboolean expand) {
  auto *view = ZUB_ICON_VIEW(layout);
  MK_RETURN_IF_FAIL(GTK_IS_CELL_RENDERER(renderer));
  MK_RETURN_IF_FAIL(find_cell_info(view, renderer) == nullptr);
  pack_cell(view, renderer, expand, GTK_PACK_END);
}

void cell_layout_add_attribute(GtkCellLayout *layout, GtkCellRenderer *renderer, const gchar *attribute, gint column) {
  auto *view = ZUB_ICON_VIEW(layout);
  ZubIconViewCellInfo *info = find_cell_info(view, renderer);
  if (info == nullptr) return;
  // Prepending the column first and the name second leaves the name in front of its column, the
  // order that free_attributes and set_cell_data walk. Adding "text" for column 2 and then
  // "markup" for column 3 gives the list markup, 3, text, 2. The name is copied, so the caller may
  // free its own string.
  info->attributes = g_slist_prepend(info->attributes, GINT_TO_POINTER(column));
  info->attributes = g_slist_prepend(info->attributes, g_strdup(attribute));
  invalidate_sizes(view);
}

void cell_layout_set_cell_data_func(GtkCellLayout *layout, GtkCellRenderer *renderer, GtkCellLayoutDataFunc func,
                                    gpointer func_data, GDestroyNotify destroy) {
  auto *view = ZUB_ICON_VIEW(layout);
  ZubIconViewCellInfo *info = find_cell_info(view, renderer);
  if (info == nullptr) return;
  // The old destroy notify is cleared before it is called, so that a callback which comes back
  // into this view cannot make the same data be destroyed twice.
  if (info->destroy != nullptr) {
    GDestroyNotify old_destroy = info->destroy;
    gpointer old_data = info->func_data;
    info->destroy = nullptr;
    old_destroy(old_data);
  }
  // A null func is accepted and leaves only the attributes in effect, since set_cell_data tests it
  // before the call.
  info->func = func;
  info->func_data = func_data;
  info->destroy = destroy;
  invalidate_sizes(view);
}

// gtk_cell_layout_set_attributes calls this before it adds the new pairs. That is how
// update_text_cell can switch from "text" to "markup" without the old mapping staying behind.
void cell_layout_clear_attributes(GtkCellLayout *layout, GtkCellRenderer *renderer) {
  auto *view = ZUB_ICON_VIEW(layout);
  ZubIconViewCellInfo *info = find_cell_info(view, renderer);
  if (info == nullptr) return;
  free_attributes(info);
  invalidate_sizes(view);
}

// Moves one cell within the list and then renumbers the infos. g_list_insert appends when the
// position is negative or past the end, so neither needs a check here.
void cell_layout_reorder(GtkCellLayout *layout, GtkCellRenderer *renderer, gint position) {
  auto *view = ZUB_ICON_VIEW(layout);
  ZubIconViewCellInfo *info = find_cell_info(view, renderer);
  if (info == nullptr) return;
  GList *link = g_list_find(view->priv->cell_list, info);
  view->priv->cell_list = g_list_delete_link(view->priv->cell_list, link);
  view->priv->cell_list = g_list_insert(view->priv->cell_list, info, position);
  // The default cells follow their renderers, not the positions they had.
  ZubIconViewCellInfo *pixbuf_info = nullptr, *text_info = nullptr;
  // The infos still carry their old positions at this point, which is what lets the default cells
  // be found. For cells A, B, C with text_cell at 2, moving C to the front gives the list C, A, B
  // with C still marked 2; it is found here, renumbered to 0 below, and text_cell becomes 0.
  for (GList *l = view->priv->cell_list; l != nullptr; l = l->next) {
    auto *i = static_cast<ZubIconViewCellInfo *>(l->data);
    if (i->position == view->priv->pixbuf_cell && pixbuf_info == nullptr) pixbuf_info = i;
    if (i->position == view->priv->text_cell && text_info == nullptr) text_info = i;
  }
  gint p = 0;
  for (GList *l = view->priv->cell_list; l != nullptr; l = l->next)
    static_cast<ZubIconViewCellInfo *>(l->data)->position = p++;
  view->priv->pixbuf_cell = pixbuf_info != nullptr ? pixbuf_info->position : -1;
  view->priv->text_cell = text_info != nullptr ? text_info->position : -1;
  invalidate_sizes(view);
}

void cell_layout_clear(GtkCellLayout *layout) {
  auto *view = ZUB_ICON_VIEW(layout);
  auto *priv = view->priv;
  // Editing must end while the list still exists, because stop_editing searches it for the
  // renderer that is editing.
  stop_editing(view, TRUE);
  g_list_free_full(priv->cell_list, [](gpointer p) { cell_info_free(static_cast<ZubIconViewCellInfo *>(p)); });
  priv->cell_list = nullptr;
  priv->n_cells = 0;
  // With no cells left, any remembered position would point at nothing, so the default cells and
  // the cursor cell all go back to -1.
  priv->pixbuf_cell = -1;
  priv->text_cell = -1;
  priv->cursor_cell = -1;
  invalidate_sizes(view);
}

// Returns a new list in packing order that the caller frees with g_list_free. The renderers in it
// are borrowed, as no reference is added. Prepending and then reversing avoids walking to the tail
// for each cell.
GList *cell_layout_get_cells(GtkCellLayout *layout) {
  GList *cells = nullptr;
  for (GList *l = ZUB_ICON_VIEW(layout)->priv->cell_list; l != nullptr; l = l->next)
    cells = g_list_prepend(cells, static_cast<ZubIconViewCellInfo *>(l->data)->cell);
  return g_list_reverse(cells);
}

void cell_layout_init(gpointer g_iface, gpointer) {
  // These entries serve outside callers and the view itself: the default cells are also packed and
  // given attributes through the public gtk_cell_layout functions.
  auto *iface = static_cast<GtkCellLayoutIface *>(g_iface);
  iface->pack_start = cell_layout_pack_start;
  iface->pack_end = cell_layout_pack_end;
  iface->clear = cell_layout_clear;
  iface->add_attribute = cell_layout_add_attribute;
  iface->set_cell_data_func = cell_layout_set_cell_data_func;
  iface->clear_attributes = cell_layout_clear_attributes;
  iface->reorder = cell_layout_reorder;
  iface->get_cells = cell_layout_get_cells;
}

// ---------------------------------------------------------------------------------------------
// Default cells

void update_text_cell(ZubIconView *view) {
  auto *priv = view->priv;
  // The text and markup columns share one renderer, which goes away only when both are -1. With
  // text at 1 and markup at 2 the renderer reads markup from column 2; setting markup back to -1
  // makes it read plain text from column 1 again.
  if (priv->text_column == -1 && priv->markup_column == -1) {
    if (priv->text_cell != -1) {
      ZubIconViewCellInfo *info = cell_info_at(view, priv->text_cell);
      if (info != nullptr) remove_cell_info(view, info);
      priv->text_cell = -1;
    }
    return;
  }
  if (priv->text_cell == -1) {
    GtkCellRenderer *cell = gtk_cell_renderer_text_new();
    // This lands in pack_cell, which appends, so the new renderer's position is the count minus
    // one.
    gtk_cell_layout_pack_end(GTK_CELL_LAYOUT(view), cell, FALSE);
    priv->text_cell = priv->n_cells - 1;
  }
  ZubIconViewCellInfo *info = cell_info_at(view, priv->text_cell);
  if (info == nullptr) return;
  if (priv->markup_column != -1)
    gtk_cell_layout_set_attributes(GTK_CELL_LAYOUT(view), info->cell, "markup", priv->markup_column, nullptr);
  else
    gtk_cell_layout_set_attributes(GTK_CELL_LAYOUT(view), info->cell, "text", priv->text_column, nullptr);
}

// Works like update_text_cell, but for a single column and with the renderer packed at the start.
// An existing renderer is kept when the column changes and only its attribute is set anew, so its
// place among the cells stays.
void update_pixbuf_cell(ZubIconView *view) {
  auto *priv = view->priv;
  if (priv->pixbuf_column == -1) {
    if (priv->pixbuf_cell != -1) {
      ZubIconViewCellInfo *info = cell_info_at(view, priv->pixbuf_cell);
      if (info != nullptr) remove_cell_info(view, info);
      priv->pixbuf_cell = -1;
    }
    return;
  }
  if (priv->pixbuf_cell == -1) {
    GtkCellRenderer *cell = gtk_cell_renderer_pixbuf_new();
    gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(view), cell, FALSE);
    priv->pixbuf_cell = priv->n_cells - 1;
  }
  ZubIconViewCellInfo *info = cell_info_at(view, priv->pixbuf_cell);
  if (info != nullptr)
    gtk_cell_layout_set_attributes(GTK_CELL_LAYOUT(view), info->cell, "pixbuf", priv->pixbuf_column, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Model signals

void row_changed(GtkTreeModel *, GtkTreePath *path, GtkTreeIter *iter, ZubIconView *view) {
  auto *priv = view->priv;
  ZubIconViewItem *item = item_at_path(view, path);
  if (item == nullptr) return;
  // The edit widget was started with the row's old contents, so the edit is cancelled rather than
  // committed over the new ones.
  if (item == priv->edited_item) stop_editing(view, TRUE);
  // The set of selected rows is the same, but listeners that show data of the selected row have to
  // read it again.
  if (item->selected) emit_selection_changed(view);
  // The iter is kept only for models that promise persistent iters; for others get_iter looks the
  // row up by index.
  if (priv->iters_persist) item->iter = *iter;

  // An item placed by estimate is measured when it comes into sight or by the idle; what it was
  // measured with is out of date.
  if (item->estimated) {
    item->sized = 0;
    return;
  }
  // Measure again but keep the place: when the natural size stays, the layout stays too.
  const bool known = item->area.width != -1;
  const GdkRectangle area = item->area;
  const gint natural_width = item->natural_width, natural_height = item->natural_height;
  item->area.width = -1;
  measure_item(view, item);
  // If a renamed row had a natural size of 80 by 64 and still has it, its old area is put back and
  // one item is redrawn. If it grows to 96 by 64, its neighbours may have to move, so the item is
  // marked unmeasured and a full layout is queued.
  if (known && item->natural_width == natural_width && item->natural_height == natural_height) {
    item->area = area;
    queue_draw_item(view, item);
  } else {
    item->area.width = -1;
    queue_layout(view);
  }
}

void row_inserted(GtkTreeModel *, GtkTreePath *path, GtkTreeIter *iter, ZubIconView *view) {
  auto *priv = view->priv;
  gint index = gtk_tree_path_get_indices(path)[0];
  // An index equal to the size is valid and means an append: with five items, 0 to 5 are accepted
  // here, while row_deleted accepts only 0 to 4.
  if (index < 0 || static_cast<size_t>(index) > priv->items.size()) return;
  ZubIconViewItem *item = item_new();
  if (priv->iters_persist) item->iter = *iter;
  priv->items.insert(priv->items.begin() + index, item);
  // The new item and those pushed back by it need new indexes; the items in front keep theirs.
  renumber_items(priv, index);
  queue_layout(view);
}

void row_deleted(GtkTreeModel *, GtkTreePath *path, ZubIconView *view) {
  auto *priv = view->priv;
  // Looks at the items without closing the gap that earlier deletions of a run left.
  gint index = gtk_tree_path_get_indices(path)[0];
  if (index < 0 || static_cast<size_t>(index) >= priv->items.row_count()) return;
  ZubIconViewItem *item = priv->items.row(index);
  // This has to happen before the item is freed, because ending the edit runs remove_widget, which
  // queues a redraw for the edited item.
  if (item == priv->edited_item) stop_editing(view, TRUE);

  // The cursor and the anchor move to the row that follows, or to the one before when the last row
  // goes. Of rows 0 to 4, deleting 1 hands them to the old row 2 and deleting 4 hands them to 3.
  // Deleting the only row leaves null.
  ZubIconViewItem *neighbour = nullptr;
  if (static_cast<size_t>(index) + 1 < priv->items.row_count())
    neighbour = priv->items.row(index + 1);
  else if (index > 0)
    neighbour = priv->items.row(index - 1);
  if (item == priv->anchor_item) priv->anchor_item = neighbour;
  if (item == priv->cursor_item) priv->cursor_item = neighbour;
  // The hover timeout belongs to the item under the pointer, so it is stopped together with the
  // highlight instead of firing for a row that is gone.
  if (item == priv->prelit_item) {
    priv->prelit_item = nullptr;
    remove_hover_timeout(view);
    set_default_cursor(view);
  }
  // A release after the row went must not be compared with a freed item.
  if (item == priv->last_single_clicked) priv->last_single_clicked = nullptr;
  for (GList *l = priv->children; l != nullptr; l = l->next) {
    auto *child = static_cast<ZubIconViewChild *>(l->data);
    if (child->item == item) child->item = nullptr;
  }

  // Read now because the item is freed before the signal goes out. The signal comes last so that
  // its handlers find the list without the row.
  const bool was_selected = item->selected;
  priv->items.take_row(index);
  item_free(item);
  queue_layout(view);
  if (was_selected) emit_selection_changed(view);
}

void rows_reordered(GtkTreeModel *model, GtkTreePath *parent, GtkTreeIter *iter, gint *new_order, ZubIconView *view) {
  auto *priv = view->priv;
  stop_editing(view, TRUE);
  // For a list the iter is null, which makes this the count of top-level rows. A count that
  // differs from the item list means the two are out of step, and the order is then left alone.
  gint n = gtk_tree_model_iter_n_children(model, iter);
  (void)parent;
  if (n <= 0 || static_cast<size_t>(n) != priv->items.size()) return;
  // The new order is built aside, so a bad index found halfway returns with the item list
  // untouched.
  std::vector<ZubIconViewItem *> reordered(n);
  for (gint j = 0; j < n; ++j) {
    if (new_order[j] < 0 || new_order[j] >= n) return;
    // GTK defines new_order[j] as the old place of the row now at j. For items A, B, C the order
    // 2, 0, 1 gives C, A, B. The item objects themselves move, so selection, cursor and anchor
    // stay with their rows.
    reordered[j] = priv->items[new_order[j]];
  }
  priv->items.swap(reordered);
  renumber_items(priv, 0);
  queue_layout(view);
}

// ---------------------------------------------------------------------------------------------
// Editing

void remove_widget(GtkCellEditable *editable, ZubIconView *view) {
  // Handler for the editable's "remove-widget" signal, connected in start_editing. It undoes what
  // start_editing recorded and gives the focus back to the view.
  auto *priv = view->priv;
  // Taking the focus back makes the renderer end the editing, which would bring us here again.
  g_signal_handlers_disconnect_by_func(editable, reinterpret_cast<gpointer>(remove_widget), view);
  // The item is remembered locally and the shared fields are cleared before the focus moves. If
  // the focus change leads to stop_editing, it finds no edited item and returns at once.
  ZubIconViewItem *item = priv->edited_item;
  priv->edited_item = nullptr;
  priv->editable = nullptr;
  for (GList *l = priv->cell_list; l != nullptr; l = l->next) static_cast<ZubIconViewCellInfo *>(l->data)->editing = 0;
  if (gtk_widget_has_focus(GTK_WIDGET(editable))) gtk_widget_grab_focus(GTK_WIDGET(view));
  // The parent is checked because the editable may have left the view already. Removing it goes
  // through container_remove, which also frees its child record.
  if (gtk_widget_get_parent(GTK_WIDGET(editable)) == GTK_WIDGET(view))
    gtk_container_remove(GTK_CONTAINER(view), GTK_WIDGET(editable));
  if (item != nullptr) queue_draw_item(view, item);
}

// ---------------------------------------------------------------------------------------------
// GObject and widget

void real_set_scroll_adjustments(ZubIconView *view, GtkAdjustment *hadj, GtkAdjustment *vadj) {
  auto *priv = view->priv;
  // A null argument means keep the present adjustment. A dummy with a zero range is made only when
  // there is none yet, so from instance_init until finalize both adjustments exist, and code such
  // as the coordinate conversion reads them without a test.
  if (hadj == nullptr && priv->hadjustment == nullptr) hadj = GTK_ADJUSTMENT(gtk_adjustment_new(0, 0, 0, 0, 0, 0));
  if (vadj == nullptr && priv->vadjustment == nullptr) vadj = GTK_ADJUSTMENT(gtk_adjustment_new(0, 0, 0, 0, 0, 0));
  bool changed = false;
  // Swaps one adjustment. The old one is disconnected before its reference is dropped, because
  // something else may keep it alive and its "value-changed" would go on calling this view.
  // Passing the adjustment already in use changes nothing.
  auto replace = [&](GtkAdjustment *&slot, GtkAdjustment *adj) {
    if (adj == nullptr || adj == slot) return;
    if (slot != nullptr) {
      g_signal_handlers_disconnect_by_func(slot, reinterpret_cast<gpointer>(adjustment_changed), view);
      g_object_unref(slot);
    }
    slot = GTK_ADJUSTMENT(zub_gtk_object_ref_sink(adj));
    g_signal_connect(slot, "value-changed", G_CALLBACK(adjustment_changed), view);
    changed = true;
  };
  replace(priv->hadjustment, hadj);
  replace(priv->vadjustment, vadj);
  // Called once for both directions, after both slots hold their new adjustments, so the view
  // scrolls from a consistent pair.
  if (changed) adjustment_changed(nullptr, view);
}

void instance_init(ZubIconView *view) {
  // The private data is a C++ object made with new, so finalize has to release it with delete and
  // not with g_free.
  view->priv = new ZubIconViewPrivate();
  auto *widget = GTK_WIDGET(view);
  gtk_widget_set_app_paintable(widget, TRUE);
  zub_gtk_widget_set_can_focus(widget, TRUE);
  search_init_defaults(view);
  real_set_scroll_adjustments(view, nullptr, nullptr);
}

// GObject may run dispose more than once, so what is released here is also reset: the row
// reference becomes null, and setting a null model a second time returns at once.
void icon_view_dispose(GObject *object) {
  auto *view = ZUB_ICON_VIEW(object);
  auto *priv = view->priv;
  search_dispose(view);
  dnd_dispose(view);
  // zub_icon_view_set_model returns early when there is no model to drop, so the row reference is
  // freed here and not left to that call.
  if (priv->scroll_to_path != nullptr) {
    gtk_tree_row_reference_free(priv->scroll_to_path);
    priv->scroll_to_path = nullptr;
  }
  // Disconnects from the model and frees the items, the same path as when a user clears the model.
  zub_icon_view_set_model(view, nullptr);
  remove_scroll_timeout(view);
  G_OBJECT_CLASS(parent_class)->dispose(object);
}

void icon_view_finalize(GObject *object) {
  auto *view = ZUB_ICON_VIEW(object);
  auto *priv = view->priv;
  for (GtkAdjustment **adj : {&priv->hadjustment, &priv->vadjustment}) {
    if (*adj == nullptr) continue;
    g_signal_handlers_disconnect_by_func(*adj, reinterpret_cast<gpointer>(adjustment_changed), view);
    g_object_unref(*adj);
    *adj = nullptr;
  }
  // Runs while priv is still whole, since it stops editing and updates several fields. It comes
  // ahead of the source removal below, so a layout queued by its invalidate_sizes call is taken
  // away as well.
  cell_layout_clear(GTK_CELL_LAYOUT(view));
  remove_hover_timeout(view);
  // A pending idle would be called with a pointer to the freed view, so it must be gone before the
  // private data is deleted.
  if (priv->layout_idle_id != 0) g_source_remove(priv->layout_idle_id);
  stop_estimating(view);
  if (priv->rubberband_fill != nullptr) gdk_color_free(priv->rubberband_fill);
  // Items outlive the model only when dispose did not run to its end.
  for (ZubIconViewItem *item : priv->items) item_free(item);
  delete priv;
  view->priv = nullptr;
  G_OBJECT_CLASS(parent_class)->finalize(object);
}

// Creates two nested windows. The outer one has the size of the allocation and clips; the inner
// bin_window holds the whole layout and is moved inside it to scroll.
void icon_view_realize(GtkWidget *widget) {
  auto *view = ZUB_ICON_VIEW(widget);
  auto *priv = view->priv;
  zub_gtk_widget_set_realized(widget, TRUE);
  GtkAllocation allocation = zub_gtk_widget_get_allocation(widget);

  GdkWindowAttr attributes{};
  attributes.window_type = GDK_WINDOW_CHILD;
  attributes.x = allocation.x;
  attributes.y = allocation.y;
  attributes.width = allocation.width;
  attributes.height = allocation.height;
  attributes.wclass = GDK_INPUT_OUTPUT;
  attributes.visual = gtk_widget_get_visual(widget);
  attributes.colormap = gtk_widget_get_colormap(widget);
  // The outer window asks only for visibility events. Pointer, key and expose events are requested
  // on bin_window below, so their coordinates count from the layout's origin and not from the
  // visible corner.
  attributes.event_mask = GDK_VISIBILITY_NOTIFY_MASK;
  gint mask = GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL | GDK_WA_COLORMAP;
  GdkWindow *window = gdk_window_new(gtk_widget_get_parent_window(widget), &attributes, mask);
  zub_gtk_widget_set_window(widget, window);
  // GDK finds the widget for an event through this user data, so both windows have to carry it.
  gdk_window_set_user_data(window, widget);

  attributes.x = 0;
  attributes.y = 0;
  // The inner window covers at least the visible area: a layout 300 wide in an allocation of 500
  // gives a window of 500, so the empty space also takes clicks and gets the background.
  attributes.width = std::max(priv->width, allocation.width);
  attributes.height = std::max(priv->height, allocation.height);
  attributes.event_mask = gtk_widget_get_events(widget) | GDK_EXPOSURE_MASK | GDK_SCROLL_MASK |
                          GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                          GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK;
  priv->bin_window = gdk_window_new(window, &attributes, mask);
  gdk_window_set_user_data(priv->bin_window, widget);

  // Attaching a style may return a different object made for the window's colormap, so the result
  // is stored back before its colours are used.
  GtkStyle *style = gtk_style_attach(zub_gtk_widget_get_style(widget), window);
  zub_gtk_widget_store_style(widget, style);
  GtkStateType state = zub_gtk_widget_get_state(widget);
  gdk_window_set_background(priv->bin_window, &style->base[state]);
  gdk_window_set_background(window, &style->base[state]);
  // The adjustments may have moved while unrealized.
  gdk_window_move(priv->bin_window, -static_cast<gint>(zub_gtk_adjustment_get_value(priv->hadjustment)),
                  -static_cast<gint>(zub_gtk_adjustment_get_value(priv->vadjustment)));
  gdk_window_show(priv->bin_window);
}

// Only bin_window is destroyed here; the parent class takes care of the outer window, which is why
// chaining up comes last. The user data is cleared first so that late events are no longer routed
// to the widget.
void icon_view_unrealize(GtkWidget *widget) {
  auto *priv = ZUB_ICON_VIEW(widget)->priv;
  gdk_window_set_user_data(priv->bin_window, nullptr);
  gdk_window_destroy(priv->bin_window);
  priv->bin_window = nullptr;
  GTK_WIDGET_CLASS(parent_class)->unrealize(widget);
}

void icon_view_style_set(GtkWidget *widget, GtkStyle *previous) {
  GTK_WIDGET_CLASS(parent_class)->style_set(widget, previous);
  auto *priv = ZUB_ICON_VIEW(widget)->priv;
  // Before realize there is no bin_window to colour; realize sets the background itself from the
  // style in force by then.
  if (zub_gtk_widget_get_realized(widget))
    gdk_window_set_background(priv->bin_window,
                              &zub_gtk_widget_get_style(widget)->base[zub_gtk_widget_get_state(widget)]);
}

// The children are the edit widgets added by start_editing. A widget that is not among them is
// ignored.
void container_remove(GtkContainer *container, GtkWidget *widget) {
  auto *priv = ZUB_ICON_VIEW(container)->priv;
  for (GList *l = priv->children; l != nullptr; l = l->next) {
    auto *child = static_cast<ZubIconViewChild *>(l->data);
    if (child->widget == widget) {
      gtk_widget_unparent(widget);
      // The link is freed here, so the function must return without going on to l->next.
      priv->children = g_list_delete_link(priv->children, l);
      g_free(child);
      return;
    }
  }
}

// The include-internals argument is ignored because the children are reported either way.
void container_forall(GtkContainer *container, gboolean, GtkCallback callback, gpointer data) {
  auto *priv = ZUB_ICON_VIEW(container)->priv;
  for (GList *l = priv->children; l != nullptr;) {
    auto *child = static_cast<ZubIconViewChild *>(l->data);
    l = l->next;  // the callback may remove the child
    callback(child->widget, data);
  }
}

// Each case goes through the public setter, so a change made with g_object_set gets the same type
// checks, relayout and notification as a direct call.
void set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  auto *view = ZUB_ICON_VIEW(object);
  switch (prop_id) {
    case PROP_PIXBUF_COLUMN:
      zub_icon_view_set_pixbuf_column(view, g_value_get_int(value));
      break;
    case PROP_TEXT_COLUMN:
      zub_icon_view_set_text_column(view, g_value_get_int(value));
      break;
    case PROP_MARKUP_COLUMN:
      zub_icon_view_set_markup_column(view, g_value_get_int(value));
      break;
    case PROP_SELECTION_MODE:
      zub_icon_view_set_selection_mode(view, GtkSelectionMode(g_value_get_enum(value)));
      break;
    case PROP_LAYOUT_MODE:
      zub_icon_view_set_layout_mode(view, ZubIconViewLayoutMode(g_value_get_enum(value)));
      break;
    case PROP_ORIENTATION:
      zub_icon_view_set_orientation(view, GtkOrientation(g_value_get_enum(value)));
      break;
    case PROP_MODEL:
      zub_icon_view_set_model(view, GTK_TREE_MODEL(g_value_get_object(value)));
      break;
    case PROP_COLUMNS:
      zub_icon_view_set_columns(view, g_value_get_int(value));
      break;
    case PROP_ITEM_WIDTH:
      zub_icon_view_set_item_width(view, g_value_get_int(value));
      break;
    case PROP_SPACING:
      zub_icon_view_set_spacing(view, g_value_get_int(value));
      break;
    case PROP_ROW_SPACING:
      zub_icon_view_set_row_spacing(view, g_value_get_int(value));
      break;
    case PROP_COLUMN_SPACING:
      zub_icon_view_set_column_spacing(view, g_value_get_int(value));
      break;
    case PROP_MARGIN:
      zub_icon_view_set_margin(view, g_value_get_int(value));
      break;
    case PROP_REORDERABLE:
      zub_icon_view_set_reorderable(view, g_value_get_boolean(value));
      break;
    case PROP_SINGLE_CLICK:
      zub_icon_view_set_single_click(view, g_value_get_boolean(value));
      break;
    case PROP_SINGLE_CLICK_TIMEOUT:
      zub_icon_view_set_single_click_timeout(view, g_value_get_uint(value));
      break;
    case PROP_ENABLE_SEARCH:
      zub_icon_view_set_enable_search(view, g_value_get_boolean(value));
      break;
    case PROP_SEARCH_COLUMN:
      zub_icon_view_set_search_column(view, g_value_get_int(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

// Reads the stored fields directly, since the getters add nothing but a type check.
void get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  auto *view = ZUB_ICON_VIEW(object);
  auto *priv = view->priv;
  switch (prop_id) {
    case PROP_PIXBUF_COLUMN:
      g_value_set_int(value, priv->pixbuf_column);
      break;
    case PROP_TEXT_COLUMN:
      g_value_set_int(value, priv->text_column);
      break;
    case PROP_MARKUP_COLUMN:
      g_value_set_int(value, priv->markup_column);
      break;
    case PROP_SELECTION_MODE:
      g_value_set_enum(value, priv->selection_mode);
      break;
    case PROP_LAYOUT_MODE:
      g_value_set_enum(value, priv->layout_mode);
      break;
    case PROP_ORIENTATION:
      g_value_set_enum(value, priv->orientation);
      break;
    case PROP_MODEL:
      g_value_set_object(value, priv->model);
      break;
    case PROP_COLUMNS:
      g_value_set_int(value, priv->columns);
      break;
    case PROP_ITEM_WIDTH:
      g_value_set_int(value, priv->item_width);
      break;
    case PROP_SPACING:
      g_value_set_int(value, priv->spacing);
      break;
    case PROP_ROW_SPACING:
      g_value_set_int(value, priv->row_spacing);
      break;
    case PROP_COLUMN_SPACING:
      g_value_set_int(value, priv->column_spacing);
      break;
    case PROP_MARGIN:
      g_value_set_int(value, priv->margin);
      break;
    case PROP_REORDERABLE:
      g_value_set_boolean(value, priv->reorderable);
      break;
    case PROP_SINGLE_CLICK:
      g_value_set_boolean(value, priv->single_click);
      break;
    case PROP_SINGLE_CLICK_TIMEOUT:
      g_value_set_uint(value, priv->single_click_timeout);
      break;
    case PROP_ENABLE_SEARCH:
      g_value_set_boolean(value, priv->enable_search);
      break;
    case PROP_SEARCH_COLUMN:
      g_value_set_int(value, priv->search_column);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

// The static strings flag makes GLib keep the given pointers instead of copying, so names passed
// along with it must be literals or live as long as the program.
constexpr GParamFlags kRw = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);

// The nick also serves as the description. The default is only declared to GObject, which does not
// write it into the instance for properties without a construct flag, so the fields of
// ZubIconViewPrivate have to start with the same values.
void install_int(GObjectClass *gobject_class, guint id, const char *name, const char *nick, gint min, gint def) {
  g_object_class_install_property(gobject_class, id, g_param_spec_int(name, nick, nick, min, G_MAXINT, def, kRw));
}

void class_init(ZubIconViewClass *klass) {
  parent_class = g_type_class_peek_parent(klass);
  auto *gobject_class = G_OBJECT_CLASS(klass);
  auto *widget_class = GTK_WIDGET_CLASS(klass);
  auto *container_class = GTK_CONTAINER_CLASS(klass);

  gobject_class->dispose = icon_view_dispose;
  gobject_class->finalize = icon_view_finalize;
  gobject_class->set_property = set_property;
  gobject_class->get_property = get_property;

  widget_class->realize = icon_view_realize;
  widget_class->unrealize = icon_view_unrealize;
  zub_gtk_widget_class_set_size_request(widget_class, size_request);
  widget_class->size_allocate = size_allocate;
  widget_class->style_set = icon_view_style_set;
  widget_class->expose_event = expose_event;
  widget_class->motion_notify_event = motion_notify_event;
  widget_class->button_press_event = button_press_event;
  widget_class->button_release_event = button_release_event;
  widget_class->scroll_event = scroll_event;
  widget_class->key_press_event = key_press_event;
  widget_class->leave_notify_event = leave_notify_event;
  widget_class->focus_out_event = focus_out_event;
  install_dnd_handlers(widget_class);

  container_class->remove = container_remove;
  container_class->forall = container_forall;

  // Default handlers for the signals registered below, which find them through their offset in the
  // class struct.
  klass->set_scroll_adjustments = real_set_scroll_adjustments;
  klass->select_all = real_select_all;
  klass->unselect_all = real_unselect_all;
  klass->select_cursor_item = real_select_cursor_item;
  klass->toggle_cursor_item = real_toggle_cursor_item;
  klass->move_cursor = real_move_cursor;
  klass->activate_cursor_item = real_activate_cursor_item;
  klass->start_interactive_search = real_start_interactive_search;

  // A minimum of -1 lets the column properties hold -1, the value for no column; spacings and the
  // margin start at 0 instead.
  install_int(gobject_class, PROP_PIXBUF_COLUMN, "pixbuf-column", "Pixbuf column", -1, -1);
  install_int(gobject_class, PROP_TEXT_COLUMN, "text-column", "Text column", -1, -1);
  install_int(gobject_class, PROP_MARKUP_COLUMN, "markup-column", "Markup column", -1, -1);
  g_object_class_install_property(gobject_class, PROP_SELECTION_MODE,
                                  g_param_spec_enum("selection-mode", "Selection mode", "Selection mode",
                                                    GTK_TYPE_SELECTION_MODE, GTK_SELECTION_SINGLE, kRw));
  g_object_class_install_property(gobject_class, PROP_LAYOUT_MODE,
                                  g_param_spec_enum("layout-mode", "Layout mode", "Layout mode",
                                                    ZUB_TYPE_ICON_VIEW_LAYOUT_MODE, ZUB_ICON_VIEW_LAYOUT_ROWS, kRw));
  g_object_class_install_property(gobject_class, PROP_ORIENTATION,
                                  g_param_spec_enum("orientation", "Orientation", "Orientation", GTK_TYPE_ORIENTATION,
                                                    GTK_ORIENTATION_VERTICAL, kRw));
  g_object_class_install_property(
      gobject_class, PROP_MODEL,
      g_param_spec_object("model", "Icon View Model", "Icon View Model", GTK_TYPE_TREE_MODEL, kRw));
  install_int(gobject_class, PROP_COLUMNS, "columns", "Number of columns", -1, -1);
  install_int(gobject_class, PROP_ITEM_WIDTH, "item-width", "Width for each item", -1, -1);
  install_int(gobject_class, PROP_SPACING, "spacing", "Spacing", 0, 0);
  install_int(gobject_class, PROP_ROW_SPACING, "row-spacing", "Row Spacing", 0, 6);
  install_int(gobject_class, PROP_COLUMN_SPACING, "column-spacing", "Column Spacing", 0, 6);
  install_int(gobject_class, PROP_MARGIN, "margin", "Margin", 0, 6);
  g_object_class_install_property(gobject_class, PROP_REORDERABLE,
                                  g_param_spec_boolean("reorderable", "Reorderable", "Reorderable", FALSE, kRw));
  g_object_class_install_property(gobject_class, PROP_SINGLE_CLICK,
                                  g_param_spec_boolean("single-click", "Single Click", "Single Click", FALSE, kRw));
  g_object_class_install_property(
      gobject_class, PROP_SINGLE_CLICK_TIMEOUT,
      g_param_spec_uint("single-click-timeout", "Single Click Timeout", "Single Click Timeout", 0, G_MAXUINT, 0, kRw));
  g_object_class_install_property(gobject_class, PROP_ENABLE_SEARCH,
                                  g_param_spec_boolean("enable-search", "Enable Search", "Enable Search", TRUE, kRw));
  install_int(gobject_class, PROP_SEARCH_COLUMN, "search-column", "Search Column", -1, -1);

  // Style properties are readable only from here, as their values come from the theme. The default
  // alpha of 64 out of 255 is about a quarter opaque.
  gtk_widget_class_install_style_property(
      widget_class, g_param_spec_boxed("selection-box-color", "Selection Box Color", "Selection Box Color",
                                       GDK_TYPE_COLOR, GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  gtk_widget_class_install_style_property(
      widget_class, g_param_spec_uchar("selection-box-alpha", "Selection Box Alpha", "Selection Box Alpha", 0, 255, 64,
                                       GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

  const GType type = G_TYPE_FROM_CLASS(klass);
  // GtkWidget keeps this id so that a scrolled window can hand over its adjustments without
  // knowing the widget's type. The two parameters must be adjustments, horizontal first.
  widget_class->set_scroll_adjustments_signal =
      g_signal_new(g_intern_static_string("set-scroll-adjustments"), type, G_SIGNAL_RUN_LAST,
                   G_STRUCT_OFFSET(ZubIconViewClass, set_scroll_adjustments), nullptr, nullptr, nullptr, G_TYPE_NONE, 2,
                   GTK_TYPE_ADJUSTMENT, GTK_TYPE_ADJUSTMENT);
  icon_view_signals[ITEM_ACTIVATED] = g_signal_new(g_intern_static_string("item-activated"), type, G_SIGNAL_RUN_LAST,
                                                   G_STRUCT_OFFSET(ZubIconViewClass, item_activated), nullptr, nullptr,
                                                   nullptr, G_TYPE_NONE, 1, GTK_TYPE_TREE_PATH);
  // Run-first puts the class handler ahead of connected ones, so a subclass has updated itself
  // before applications hear of the new selection.
  icon_view_signals[SELECTION_CHANGED] =
      g_signal_new(g_intern_static_string("selection-changed"), type, G_SIGNAL_RUN_FIRST,
                   G_STRUCT_OFFSET(ZubIconViewClass, selection_changed), nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
  // The action flag marks signals that key bindings and other code may emit by name. The ones
  // returning a boolean have no accumulator, so the handler that runs last decides the result.
  const auto action = GSignalFlags(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION);
  icon_view_signals[SELECT_ALL] =
      g_signal_new(g_intern_static_string("select-all"), type, action, G_STRUCT_OFFSET(ZubIconViewClass, select_all),
                   nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
  icon_view_signals[UNSELECT_ALL] =
      g_signal_new(g_intern_static_string("unselect-all"), type, action,
                   G_STRUCT_OFFSET(ZubIconViewClass, unselect_all), nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
  icon_view_signals[SELECT_CURSOR_ITEM] =
      g_signal_new(g_intern_static_string("select-cursor-item"), type, action,
                   G_STRUCT_OFFSET(ZubIconViewClass, select_cursor_item), nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
  icon_view_signals[TOGGLE_CURSOR_ITEM] =
      g_signal_new(g_intern_static_string("toggle-cursor-item"), type, action,
                   G_STRUCT_OFFSET(ZubIconViewClass, toggle_cursor_item), nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
  icon_view_signals[MOVE_CURSOR] =
      g_signal_new(g_intern_static_string("move-cursor"), type, action, G_STRUCT_OFFSET(ZubIconViewClass, move_cursor),
                   nullptr, nullptr, nullptr, G_TYPE_BOOLEAN, 2, GTK_TYPE_MOVEMENT_STEP, G_TYPE_INT);
  icon_view_signals[ACTIVATE_CURSOR_ITEM] = g_signal_new(g_intern_static_string("activate-cursor-item"), type, action,
                                                         G_STRUCT_OFFSET(ZubIconViewClass, activate_cursor_item),
                                                         nullptr, nullptr, nullptr, G_TYPE_BOOLEAN, 0);
  icon_view_signals[START_INTERACTIVE_SEARCH] = g_signal_new(
      g_intern_static_string("start-interactive-search"), type, action,
      G_STRUCT_OFFSET(ZubIconViewClass, start_interactive_search), nullptr, nullptr, nullptr, G_TYPE_BOOLEAN, 0);

  install_bindings(klass);
}

// Stores an int property: returns FALSE when the value is unchanged, else stops editing first.
bool store_int(ZubIconView *view, gint &field, gint value) {
  if (field == value) return false;
  // The edit widget was placed for the old geometry, so it goes before the value changes. What
  // follows differs between callers: they return without notifying on false, and on true they pick
  // a new layout or a new measurement themselves.
  stop_editing(view, TRUE);
  field = value;
  return true;
}

}  // namespace

// -----------------------------------------------------------------------------------------------
// Helpers shared with the other parts of the widget

namespace zub::icon_view {

// Loads one row into the renderers. The renderers are shared by all items and hold only the row
// loaded last, so this has to be called for an item before its cells are inspected or used.
void set_cell_data(ZubIconView *view, ZubIconViewItem *item) {
  auto *priv = view->priv;
  if (priv->model == nullptr) return;
  GtkTreeIter iter;
  get_iter(view, item, &iter);
  for (GList *l = priv->cell_list; l != nullptr; l = l->next) {
    auto *info = static_cast<ZubIconViewCellInfo *>(l->data);
    // Notifications are held back until the row is complete, so a listener on the renderer does
    // not see one row's text beside another row's picture.
    g_object_freeze_notify(G_OBJECT(info->cell));
    for (GSList *a = info->attributes; a != nullptr && a->next != nullptr; a = a->next->next) {
      // gtk_tree_model_get_value initialises the value with the column's type, so it has to start
      // zeroed and be unset after each column, or its contents would leak.
      GValue value = G_VALUE_INIT;
      gtk_tree_model_get_value(priv->model, &iter, GPOINTER_TO_INT(a->next->data), &value);
      g_object_set_property(G_OBJECT(info->cell), static_cast<const gchar *>(a->data), &value);
      g_value_unset(&value);
    }
    // The data function runs after the attributes, so it can override what they set, for example
    // to hide the cell for certain rows.
    if (info->func != nullptr) info->func(GTK_CELL_LAYOUT(view), info->cell, priv->model, &iter, info->func_data);
    g_object_thaw_notify(G_OBJECT(info->cell));
  }
}

void get_iter(ZubIconView *view, ZubIconViewItem *item, GtkTreeIter *iter) {
  // A stored iter may be used only if the model promises that iters stay valid. Otherwise the row
  // is looked up by index, which is why the item list has to match the model's order.
  if (view->priv->iters_persist)
    *iter = item->iter;
  else
    gtk_tree_model_iter_nth_child(view->priv->model, iter, nullptr, item_index(view, item));
}

gint item_index(ZubIconView *view, ZubIconViewItem *item) {
  // Deleting rows can leave a gap with later indexes not yet brought up to date, so it is closed
  // before the index is read. Read an item's position through here and not from the field.
  view->priv->items.settle();
  return item->index;
}

// Returns a new path of depth one that the caller frees with gtk_tree_path_free.
GtkTreePath *item_path(ZubIconView *view, ZubIconViewItem *item) {
  return gtk_tree_path_new_from_indices(item_index(view, item), -1);
}

// Asked for each row of a run of deletions (whether the row is selected), so it leaves the gap.
ZubIconViewItem *item_at_path(ZubIconView *view, GtkTreePath *path) {
  if (path == nullptr || gtk_tree_path_get_depth(path) < 1) return nullptr;
  gint index = gtk_tree_path_get_indices(path)[0];
  // Only the first index of the path is used, since the model is a flat list. A row past the end
  // gives null, and callers treat that as no item.
  if (index < 0 || static_cast<size_t>(index) >= view->priv->items.row_count()) return nullptr;
  return view->priv->items.row(index);
}

// Compares the stored position instead of counting links, so it still finds the right info while
// the list and the numbers disagree. A position of -1 matches nothing, because cells are numbered
// from 0.
ZubIconViewCellInfo *cell_info_at(ZubIconView *view, gint position) {
  for (GList *l = view->priv->cell_list; l != nullptr; l = l->next) {
    auto *info = static_cast<ZubIconViewCellInfo *>(l->data);
    if (info->position == position) return info;
  }
  return nullptr;
}

// Gives -1 for a null renderer and for one not packed in this view, the same value the view uses
// for no cell.
gint cell_position(ZubIconView *view, GtkCellRenderer *cell) {
  if (cell == nullptr) return -1;
  ZubIconViewCellInfo *info = find_cell_info(view, cell);
  return info != nullptr ? info->position : -1;
}

void set_default_cursor(ZubIconView *view) {
  // A null cursor makes the window inherit its parent's. The realized test is needed because
  // bin_window exists only between realize and unrealize.
  if (view->priv->single_click && zub_gtk_widget_get_realized(GTK_WIDGET(view)))
    gdk_window_set_cursor(view->priv->bin_window, nullptr);
}

gint focus_line_width(ZubIconView *view) {
  gint flw = 0;
  gtk_widget_style_get(GTK_WIDGET(view), "focus-line-width", &flw, nullptr);
  return flw;
}

// Ends an edit: cancel_editing discards the input, otherwise the editable is told that editing is
// done so the renderer can take the new value. Calling it with no edit running does nothing, so
// setters call it without a test.
void stop_editing(ZubIconView *view, gboolean cancel_editing) {
  auto *priv = view->priv;
  if (priv->edited_item == nullptr) return;
  ZubIconViewCellInfo *info = nullptr;
  for (GList *l = priv->cell_list; l != nullptr; l = l->next) {
    auto *candidate = static_cast<ZubIconViewCellInfo *>(l->data);
    if (candidate->editing) {
      info = candidate;
      break;
    }
  }
  // No renderer is marked as editing, so there is nothing to end and only the leftover item is
  // forgotten.
  if (info == nullptr) {
    priv->edited_item = nullptr;
    return;
  }
  // Guard against re-entry from the editable's signals.
  ZubIconViewItem *item = priv->edited_item;
  // While this is null, a nested stop_editing from one of the signals below returns at its first
  // test.
  priv->edited_item = nullptr;
  gtk_cell_renderer_stop_editing(info->cell, cancel_editing);
  if (!cancel_editing && priv->editable != nullptr) gtk_cell_editable_editing_done(priv->editable);
  // Put back because remove_widget, which the emission below triggers, takes the item from here to
  // redraw it without the edit widget.
  priv->edited_item = item;
  if (priv->editable != nullptr) gtk_cell_editable_remove_widget(priv->editable);
}

void start_editing(ZubIconView *view, ZubIconViewItem *item, ZubIconViewCellInfo *info, GdkEvent *event) {
  auto *priv = view->priv;
  // Visibility and mode can be set per row by attributes or a data function, so the row has to be
  // loaded before they are tested.
  set_cell_data(view, item);
  if (!zub_gtk_cell_renderer_get_visible(info->cell) ||
      zub_gtk_cell_renderer_get_mode(info->cell) != GTK_CELL_RENDERER_MODE_EDITABLE)
    return;
  priv->draw_focus = true;
  GdkRectangle cell_area;
  get_cell_area(view, item, info, &cell_area);
  // Renderers name a row by its path in text form, such as "3" for the fourth row. Both the path
  // and the string are temporary and are freed here.
  GtkTreePath *path = item_path(view, item);
  gchar *path_string = gtk_tree_path_to_string(path);
  gtk_tree_path_free(path);
  GtkCellEditable *editable = gtk_cell_renderer_start_editing(info->cell, event, GTK_WIDGET(view), path_string,
                                                              &cell_area, &cell_area, GtkCellRendererState(0));
  g_free(path_string);
  // The renderer may decline to edit; none of the editing state has been recorded at this point,
  // so returning is enough.
  if (editable == nullptr) return;
  // Only some editables, such as GtkEntry, have this property, and setting an unknown one would
  // log a warning.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(editable), "has-frame") != nullptr)
    g_object_set(editable, "has-frame", TRUE, nullptr);

  priv->edited_item = item;
  priv->editable = editable;
  // This mark is how stop_editing later finds the renderer to stop; remove_widget clears it.
  info->editing = 1;
  auto *child = g_new0(ZubIconViewChild, 1);
  child->item = item;
  child->widget = GTK_WIDGET(editable);
  child->index = info->position;
  priv->children = g_list_append(priv->children, child);
  // The edit widget has to live in bin_window so that it scrolls with the items. The window must
  // be set before the parent, because setting the parent may realize the widget at once.
  if (zub_gtk_widget_get_realized(GTK_WIDGET(view)))
    gtk_widget_set_parent_window(GTK_WIDGET(editable), priv->bin_window);
  gtk_widget_set_parent(GTK_WIDGET(editable), GTK_WIDGET(view));
  gtk_cell_editable_start_editing(editable, event);
  gtk_widget_grab_focus(GTK_WIDGET(editable));
  g_signal_connect(editable, "remove-widget", G_CALLBACK(remove_widget), view);
}

// For renderers that act on a click without an edit widget, such as a toggle. It prepares the row
// and the area like start_editing, but records no state, so there is nothing to stop later.
void activate_cell(ZubIconView *view, ZubIconViewItem *item, ZubIconViewCellInfo *info, GdkEvent *event) {
  set_cell_data(view, item);
  if (!zub_gtk_cell_renderer_get_visible(info->cell) ||
      zub_gtk_cell_renderer_get_mode(info->cell) != GTK_CELL_RENDERER_MODE_ACTIVATABLE)
    return;
  GdkRectangle cell_area;
  get_cell_area(view, item, info, &cell_area);
  GtkTreePath *path = item_path(view, item);
  gchar *path_string = gtk_tree_path_to_string(path);
  gtk_tree_path_free(path);
  gtk_cell_renderer_activate(info->cell, event, GTK_WIDGET(view), path_string, &cell_area, &cell_area,
                             GtkCellRendererState(0));
  g_free(path_string);
}

void emit_selection_changed(ZubIconView *view) { g_signal_emit(view, icon_view_signals[SELECTION_CHANGED], 0); }

}  // namespace zub::icon_view

// -----------------------------------------------------------------------------------------------
// Types

GType zub_icon_view_get_type(void) {
  // Registration happens on the first call; GLib's once guard makes other threads wait for it, and
  // later calls return the stored id.
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    GType t = _zub_g_type_register_simple(GTK_TYPE_CONTAINER, "ZubIconView", sizeof(ZubIconViewClass),
                                          reinterpret_cast<gpointer>(class_init), sizeof(ZubIconView),
                                          reinterpret_cast<gpointer>(instance_init));
    // The interface is added before the id is published below, so no thread can get the type
    // without GtkCellLayout.
    _zub_g_type_add_interface_simple(t, GTK_TYPE_CELL_LAYOUT, cell_layout_init);
    g_once_init_leave(&type, t);
  }
  return type;
}

GType zub_icon_view_drop_position_get_type(void) {
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    // GLib keeps a pointer to this table instead of copying it, so it has to be static. The row of
    // nulls marks its end.
    static const GEnumValue values[] = {
        {ZUB_ICON_VIEW_NO_DROP, "ZUB_ICON_VIEW_NO_DROP", "no-drop"},
        {ZUB_ICON_VIEW_DROP_INTO, "ZUB_ICON_VIEW_DROP_INTO", "drop-into"},
        {ZUB_ICON_VIEW_DROP_LEFT, "ZUB_ICON_VIEW_DROP_LEFT", "drop-left"},
        {ZUB_ICON_VIEW_DROP_RIGHT, "ZUB_ICON_VIEW_DROP_RIGHT", "drop-right"},
        {ZUB_ICON_VIEW_DROP_ABOVE, "ZUB_ICON_VIEW_DROP_ABOVE", "drop-above"},
        {ZUB_ICON_VIEW_DROP_BELOW, "ZUB_ICON_VIEW_DROP_BELOW", "drop-below"},
        {0, nullptr, nullptr},
    };
    g_once_init_leave(&type, g_enum_register_static(g_intern_static_string("ZubIconViewDropPosition"), values));
  }
  return type;
}

// Backs the layout-mode property, whose GParamSpec needs a registered enum type. The short names
// "rows" and "cols" are what lookups by nick accept.
GType zub_icon_view_layout_mode_get_type(void) {
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    static const GEnumValue values[] = {
        {ZUB_ICON_VIEW_LAYOUT_ROWS, "ZUB_ICON_VIEW_LAYOUT_ROWS", "rows"},
        {ZUB_ICON_VIEW_LAYOUT_COLS, "ZUB_ICON_VIEW_LAYOUT_COLS", "cols"},
        {0, nullptr, nullptr},
    };
    g_once_init_leave(&type, g_enum_register_static(g_intern_static_string("ZubIconViewLayoutMode"), values));
  }
  return type;
}

GType zub_mount_point_flags_get_type(void) {
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    // Registered as flags and not as an enum, so values can be combined. As with the enum tables,
    // the data stays static and ends with a null row.
    static const GFlagsValue values[] = {
        {ZUB_MOUNT_POINT_READ_ONLY, "ZUB_MOUNT_POINT_READ_ONLY", "only"},
        {0, nullptr, nullptr},
    };
    g_once_init_leave(&type, g_flags_register_static(g_intern_static_string("ZubMountPointFlags"), values));
  }
  return type;
}

// -----------------------------------------------------------------------------------------------
// Public interface

// The precondition messages quote these expressions as written.
// clang-format off
#define CHECK_VIEW(view) MK_RETURN_IF_FAIL(ZUB_IS_ICON_VIEW (view))
// Returns val from the function that uses it when the argument is not an icon view, so val should
// be a result its callers already understand, such as -1 or null.
#define CHECK_VIEW_VAL(view, val) MK_RETURN_VAL_IF_FAIL(ZUB_IS_ICON_VIEW (view), val)
// clang-format on

GtkWidget *zub_icon_view_new(void) { return GTK_WIDGET(g_object_new(ZUB_TYPE_ICON_VIEW, nullptr)); }

// A null model is allowed and gives an empty view. The model is passed as a property, so it is
// checked and loaded by zub_icon_view_set_model.
GtkWidget *zub_icon_view_new_with_model(GtkTreeModel *model) {
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(model == NULL || GTK_IS_TREE_MODEL (model), nullptr);
  // clang-format on
  return GTK_WIDGET(g_object_new(ZUB_TYPE_ICON_VIEW, "model", model, nullptr));
}

// The model is returned without an added reference, so a caller that keeps it must take its own.
GtkTreeModel *zub_icon_view_get_model(ZubIconView *icon_view) {
  CHECK_VIEW_VAL(icon_view, nullptr);
  return icon_view->priv->model;
}

void zub_icon_view_set_model(ZubIconView *icon_view, GtkTreeModel *model) {
  CHECK_VIEW(icon_view);
  // clang-format off
  MK_RETURN_IF_FAIL(model == NULL || GTK_IS_TREE_MODEL (model));
  // clang-format on
  auto *priv = icon_view->priv;
  // Setting the same model again does not rebuild the items, so selection, cursor and scroll
  // position survive.
  if (priv->model == model) return;
  // The checks come before any change, so a refused model leaves the view with the one it had.
  // Rows map to items by a single index, hence only flat lists are accepted.
  if (model != nullptr) {
    // clang-format off
    MK_RETURN_IF_FAIL(gtk_tree_model_get_flags (model) & GTK_TREE_MODEL_LIST_ONLY);
    // The default cells bind these columns to typed renderer properties, so a model with another
    // type there is refused. Columns set while there was no model are checked for the first time
    // here.
    if (priv->pixbuf_column != -1)
      MK_RETURN_IF_FAIL(gtk_tree_model_get_column_type (model, icon_view->priv->pixbuf_column) == GDK_TYPE_PIXBUF);
    if (priv->text_column != -1)
      MK_RETURN_IF_FAIL(gtk_tree_model_get_column_type (model, icon_view->priv->text_column) == G_TYPE_STRING);
    if (priv->markup_column != -1)
      MK_RETURN_IF_FAIL(gtk_tree_model_get_column_type (model, icon_view->priv->markup_column) == G_TYPE_STRING);
    // clang-format on
  }

  // Must come before the items go, since ending an edit still touches the edited item.
  stop_editing(icon_view, TRUE);

  if (priv->model != nullptr) {
    // The handlers are disconnected before the reference is dropped, because the model may live on
    // elsewhere and would keep calling into this view.
    for (gulong *id :
         {&priv->row_changed_id, &priv->row_inserted_id, &priv->row_deleted_id, &priv->rows_reordered_id}) {
      g_signal_handler_disconnect(priv->model, *id);
      *id = 0;
    }
    g_object_unref(priv->model);
    priv->model = nullptr;
    // Estimating works on the items, so it is stopped before they are freed.
    stop_estimating(icon_view);
    for (ZubIconViewItem *item : priv->items) item_free(item);
    priv->items.clear();
    // Edit widgets may outlast the items for a while, so their records must not point at freed
    // ones. The same goes for the anchor, cursor, highlighted and last clicked items below.
    for (GList *l = priv->children; l != nullptr; l = l->next) static_cast<ZubIconViewChild *>(l->data)->item = nullptr;
    // The column belonged to the old model, so it is dropped and may be chosen afresh below.
    priv->search_column = -1;
    priv->anchor_item = nullptr;
    priv->cursor_item = nullptr;
    priv->prelit_item = nullptr;
    priv->last_single_clicked = nullptr;
    priv->width = 0;
    priv->height = 0;
    remove_hover_timeout(icon_view);
    set_default_cursor(icon_view);
  }

  // The row reference names a row of the previous model, so a scroll still waiting for it has lost
  // its target.
  if (priv->scroll_to_path != nullptr) {
    gtk_tree_row_reference_free(priv->scroll_to_path);
    priv->scroll_to_path = nullptr;
  }

  if (model != nullptr) {
    priv->model = GTK_TREE_MODEL(g_object_ref(model));
    priv->row_changed_id = g_signal_connect(model, "row-changed", G_CALLBACK(row_changed), icon_view);
    priv->row_inserted_id = g_signal_connect(model, "row-inserted", G_CALLBACK(row_inserted), icon_view);
    priv->row_deleted_id = g_signal_connect(model, "row-deleted", G_CALLBACK(row_deleted), icon_view);
    priv->rows_reordered_id = g_signal_connect(model, "rows-reordered", G_CALLBACK(rows_reordered), icon_view);
    priv->iters_persist = (gtk_tree_model_get_flags(model) & GTK_TREE_MODEL_ITERS_PERSIST) != 0;

    // Takes the first column whose type GLib can turn into a string, which includes numbers as
    // well as text. For a pixbuf column followed by a string column it picks 1. A column of 1 or
    // more that was set before the view had any model is kept, and if nothing fits the value stays
    // as it was.
    if (priv->search_column <= 0) {
      const gint n_columns = gtk_tree_model_get_n_columns(model);
      for (gint column = 0; column < n_columns; ++column) {
        if (g_value_type_transformable(gtk_tree_model_get_column_type(model, column), G_TYPE_STRING)) {
          priv->search_column = column;
          break;
        }
      }
    }

    GtkTreeIter iter;
    if (gtk_tree_model_get_iter_first(model, &iter)) {
      do {
        ZubIconViewItem *item = item_new();
        // Stored for each model, but get_iter uses it only if iters_persist is set.
        item->iter = iter;
        // The size before the push is the place the new item will get, so the indexes run from 0
        // without a gap.
        item->index = static_cast<gint>(priv->items.size());
        priv->items.push_back(item);
      } while (gtk_tree_model_iter_next(model, &iter));
    }
    queue_layout(icon_view);
  }

  // An open search refers to rows of the old model, so its window is closed.
  if (priv->search_window != nullptr) search_dialog_hide(icon_view);
  g_object_notify(G_OBJECT(icon_view), "model");
  if (model != nullptr && zub_gtk_widget_get_realized(GTK_WIDGET(icon_view)))
    gtk_widget_queue_draw(GTK_WIDGET(icon_view));
}

gint zub_icon_view_get_text_column(ZubIconView *icon_view) {
  CHECK_VIEW_VAL(icon_view, -1);
  return icon_view->priv->text_column;
}

void zub_icon_view_set_text_column(ZubIconView *icon_view, gint column) {
  CHECK_VIEW(icon_view);
  auto *priv = icon_view->priv;
  if (column == priv->text_column) return;
  // The type can be checked only against a model. Without one the column is stored as given and
  // zub_icon_view_set_model checks it later; -1 needs no check because it means no column.
  if (column != -1 && priv->model != nullptr) {
    GType column_type = gtk_tree_model_get_column_type(priv->model, column);
    // clang-format off
    MK_RETURN_IF_FAIL(column_type == G_TYPE_STRING);
    // clang-format on
  }
  stop_editing(icon_view, TRUE);
  priv->text_column = column;
  // Creates, rebinds or removes the shared text renderer, depending on the markup column as well,
  // so it has to run after the field is stored.
  update_text_cell(icon_view);
  invalidate_sizes(icon_view);
  g_object_notify(G_OBJECT(icon_view), "text-column");
}

gint zub_icon_view_get_markup_column(ZubIconView *icon_view) {
  CHECK_VIEW_VAL(icon_view, -1);
  return icon_view->priv->markup_column;
}

// While this column is set it takes precedence over the text column, whose value is kept and comes
// back into use when this one returns to -1.
void zub_icon_view_set_markup_column(ZubIconView *icon_view, gint column) {
  CHECK_VIEW(icon_view);
  auto *priv = icon_view->priv;
  if (column == priv->markup_column) return;
  if (column != -1 && priv->model != nullptr) {
    GType column_type = gtk_tree_model_get_column_type(priv->model, column);
    // clang-format off
    MK_RETURN_IF_FAIL(column_type == G_TYPE_STRING);
    // clang-format on
  }
  stop_editing(icon_view, TRUE);
  priv->markup_column = column;
  update_text_cell(icon_view);
  invalidate_sizes(icon_view);
  g_object_notify(G_OBJECT(icon_view), "markup-column");
}

gint zub_icon_view_get_pixbuf_column(ZubIconView *icon_view) {
  CHECK_VIEW_VAL(icon_view, -1);
  return icon_view->priv->pixbuf_column;
}

// Follows the same steps as the text column, but with a renderer of its own and GDK_TYPE_PIXBUF as
// the required type.
void zub_icon_view_set_pixbuf_column(ZubIconView *icon_view, gint column) {
  CHECK_VIEW(icon_view);
  auto *priv = icon_view->priv;
  if (column == priv->pixbuf_column) return;
  if (column != -1 && priv->model != nullptr) {
    GType column_type = gtk_tree_model_get_column_type(priv->model, column);
    // clang-format off
    MK_RETURN_IF_FAIL(column_type == GDK_TYPE_PIXBUF);
    // clang-format on
  }
  stop_editing(icon_view, TRUE);
  priv->pixbuf_column = column;
  update_pixbuf_cell(icon_view);
  invalidate_sizes(icon_view);
  g_object_notify(G_OBJECT(icon_view), "pixbuf-column");
}

ZubIconViewLayoutMode zub_icon_view_get_layout_mode(ZubIconView *icon_view) {
  CHECK_VIEW_VAL(icon_view, ZUB_ICON_VIEW_LAYOUT_ROWS);
  return icon_view->priv->layout_mode;
}

void zub_icon_view_set_layout_mode(ZubIconView *icon_view, ZubIconViewLayoutMode layout_mode) {
  CHECK_VIEW(icon_view);
  auto *priv = icon_view->priv;
  if (priv->layout_mode == layout_mode) return;
  stop_editing(icon_view, TRUE);
  priv->layout_mode = layout_mode;
  invalidate_sizes(icon_view);
  g_object_notify(G_OBJECT(icon_view), "layout-mode");
}

GtkOrientation zub_icon_view_get_orientation(ZubIconView *icon_view) {
  CHECK_VIEW_VAL(icon_view, GTK_ORIENTATION_VERTICAL);
  return icon_view->priv->orientation;
}

void zub_icon_view_set_orientation(ZubIconView *icon_view, GtkOrientation orientation) {
  CHECK_VIEW(icon_view);
  auto *priv = icon_view->priv;
  if (priv->orientation == orientation) return;
  stop_editing(icon_view, TRUE);
  priv->orientation = orientation;
  // The cells are arranged along the other axis from now on, so the measured sizes no longer hold.
  invalidate_sizes(icon_view);
  update_text_cell(icon_view);
  update_pixbuf_cell(icon_view);
  g_object_notify(G_OBJECT(icon_view), "orientation");
}

gint zub_icon_view_get_columns(ZubIconView *icon_view) {
  CHECK_VIEW_VAL(icon_view, -1);
  return icon_view->priv->columns;
}

void zub_icon_view_set_columns(ZubIconView *icon_view, gint columns) {
  CHECK_VIEW(icon_view);
  if (!store_int(icon_view, icon_view->priv->columns, columns)) return;
  // The number of columns changes where items go and not how large they naturally are, so a new
  // layout is enough and the measurements are kept. The width and spacing setters call
  // invalidate_sizes instead.
  queue_layout(icon_view);
  g_object_notify(G_OBJECT(icon_view), "columns");
}

gint zub_icon_view_get_item_width(ZubIconView *icon_view) {
  CHECK_VIEW_VAL(icon_view, -1);
  return icon_view->priv->item_width;
}

void zub_icon_view_set_item_width(ZubIconView *icon_view, gint item_width) {
  CHECK_VIEW(icon_view);
  if (!store_int(icon_view, icon_view->priv->item_width, item_width)) return;
  invalidate_sizes(icon_view);
  update_text_cell(icon_view);
  g_object_notify(G_OBJECT(icon_view), "item-width");
}

gint zub_icon_view_get_spacing(ZubIconView *icon_view) {
  CHECK_VIEW_VAL(icon_view, -1);
  return icon_view->priv->spacing;
}

void zub_icon_view_set_spacing(ZubIconView *icon_view, gint spacing) {
  CHECK_VIEW(icon_view);
  if (!store_int(icon_view, icon_view->priv->spacing, spacing)) return;
  invalidate_sizes(icon_view);
  g_object_notify(G_OBJECT(icon_view), "spacing");
}

gint zub_icon_view_get_row_spacing(ZubIconView *icon_view) {
  CHECK_VIEW_VAL(icon_view, -1);
  return icon_view->priv->row_spacing;
}

void zub_icon_view_set_row_spacing(ZubIconView *icon_view, gint row_spacing) {
  CHECK_VIEW(icon_view);
  if (!store_int(icon_view, icon_view->priv->row_spacing, row_spacing)) return;
  invalidate_sizes(icon_view);
  g_object_notify(G_OBJECT(icon_view), "row-spacing");
}

gint zub_icon_view_get_column_spacing(ZubIconView *icon_view) {
  CHECK_VIEW_VAL(icon_view, -1);
  return icon_view->priv->column_spacing;
}

void zub_icon_view_set_column_spacing(ZubIconView *icon_view, gint column_spacing) {
  CHECK_VIEW(icon_view);
  if (!store_int(icon_view, icon_view->priv->column_spacing, column_spacing)) return;
  invalidate_sizes(icon_view);
  g_object_notify(G_OBJECT(icon_view), "column-spacing");
}

gint zub_icon_view_get_margin(ZubIconView *icon_view) {
  CHECK_VIEW_VAL(icon_view, -1);
  return icon_view->priv->margin;
}

void zub_icon_view_set_margin(ZubIconView *icon_view, gint margin) {
  CHECK_VIEW(icon_view);
  if (!store_int(icon_view, icon_view->priv->margin, margin)) return;
  invalidate_sizes(icon_view);
  g_object_notify(G_OBJECT(icon_view), "margin");
}

// Adds the scroll offset to get from the visible area to the layout: with the view scrolled down
// by 200, wy 10 becomes iy 210. The offset is cut to whole pixels as in realize, and either output
// may be null.
void zub_icon_view_widget_to_icon_coords(ZubIconView *icon_view, gint wx, gint wy, gint *ix, gint *iy) {
  CHECK_VIEW(icon_view);
  auto *priv = icon_view->priv;
  if (ix != nullptr) *ix = wx + static_cast<gint>(zub_gtk_adjustment_get_value(priv->hadjustment));
  if (iy != nullptr) *iy = wy + static_cast<gint>(zub_gtk_adjustment_get_value(priv->vadjustment));
}

// The inverse of zub_icon_view_widget_to_icon_coords: at a scroll offset of 200, iy 210 becomes wy
// 10. Points scrolled out above or to the left give negative results.
void zub_icon_view_icon_to_widget_coords(ZubIconView *icon_view, gint ix, gint iy, gint *wx, gint *wy) {
  CHECK_VIEW(icon_view);
  auto *priv = icon_view->priv;
  if (wx != nullptr) *wx = ix - static_cast<gint>(zub_gtk_adjustment_get_value(priv->hadjustment));
  if (wy != nullptr) *wy = iy - static_cast<gint>(zub_gtk_adjustment_get_value(priv->vadjustment));
}

// Takes widget coordinates and converts them before the hit test. It returns null where no item is
// hit, otherwise a new path that the caller frees.
GtkTreePath *zub_icon_view_get_path_at_pos(ZubIconView *icon_view, gint x, gint y) {
  CHECK_VIEW_VAL(icon_view, nullptr);
  gint ix, iy;
  zub_icon_view_widget_to_icon_coords(icon_view, x, y, &ix, &iy);
  ZubIconViewItem *item = get_item_at_coords(icon_view, ix, iy, TRUE, nullptr);
  return item != nullptr ? item_path(icon_view, item) : nullptr;
}

// Unlike zub_icon_view_get_path_at_pos, this passes x and y on without the scroll offset, so they
// count from the layout's origin. With the view scrolled down by 200, y 210 here is the point that
// function calls 10.
gboolean zub_icon_view_get_item_at_pos(ZubIconView *icon_view, gint x, gint y, GtkTreePath **path,
                                       GtkCellRenderer **cell) {
  CHECK_VIEW_VAL(icon_view, FALSE);
  ZubIconViewCellInfo *info = nullptr;
  ZubIconViewItem *item = get_item_at_coords(icon_view, x, y, TRUE, &info);
  // Outputs that were asked for are written even on a miss, with null. The caller owns the path,
  // while the renderer is lent without a reference.
  if (path != nullptr) *path = item != nullptr ? item_path(icon_view, item) : nullptr;
  if (cell != nullptr) *cell = info != nullptr ? info->cell : nullptr;
  return item != nullptr;
}

// For changes the view is not told about, such as a property set directly on a packed renderer,
// which leave the measured sizes out of date.
void zub_icon_view_invalidate_sizes(ZubIconView *icon_view) {
  CHECK_VIEW(icon_view);
  invalidate_sizes(icon_view);
}
