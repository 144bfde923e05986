// Drag and drop of ZubIconView's own model rows, in the manner of the toolkit's tree views: the
// model implements the tree drag interfaces and rows travel as the toolkit's row target. The drop
// highlight and the drop position test also serve views that run their own drag and drop.

#include <algorithm>

#include "util/check.h"
#include "widgets/compat.h"
#include "widgets/icon-view/private.h"

namespace zub::icon_view {

namespace {

// Keys for state stored on the drag context rather than on the view, so that it ends with the drag
// it belongs to.
constexpr char kSourceRow[] = "zub-icon-view-source-row";
constexpr char kDestRow[] = "zub-icon-view-dest-row";
constexpr char kStatusPending[] = "zub-icon-view-status-pending";
constexpr char kRowTarget[] = "GTK_TREE_MODEL_ROW";
// Width in pixels of the strip along each window edge where a drag scrolls the view.
constexpr gint kAutoscrollBand = 30;

// GTK_TARGET_SAME_WIDGET keeps reordering within one view: a row dragged from another widget does
// not match this entry.
const GtkTargetEntry kRowTargets[] = {
    {const_cast<gchar *>(kRowTarget), GTK_TARGET_SAME_WIDGET, 0},
};

// Where a drop is to land, fixed by drag_drop and read by drag_data_received when the data
// arrives, because the highlight is cleared in between.
struct DestRow {
  GtkTreeRowReference *dest_row;
  bool empty_view_drop;
  // Set when dest_row is the last row and the drop goes after it; a row reference cannot point
  // past the end.
  bool drop_append;
};

void dest_row_free(gpointer data) {
  auto *record = static_cast<DestRow *>(data);
  if (record->dest_row != nullptr) gtk_tree_row_reference_free(record->dest_row);
  g_free(record);
}

// A row reference follows its row as others come and go. If row 3 is dropped at position 1, the
// insertion pushes it to 4, and the later delete still finds it there. A null path drops the
// stored reference, and model is then not used.
void set_source_row(GdkDragContext *context, GtkTreeModel *model, GtkTreePath *path) {
  g_object_set_data_full(G_OBJECT(context), kSourceRow,
                         path != nullptr ? gtk_tree_row_reference_new(model, path) : nullptr,
                         reinterpret_cast<GDestroyNotify>(gtk_tree_row_reference_free));
}

// Gives a new path that the caller frees, or null when no row was recorded or the row has been
// removed since.
GtkTreePath *get_source_row(GdkDragContext *context) {
  auto *ref = static_cast<GtkTreeRowReference *>(g_object_get_data(G_OBJECT(context), kSourceRow));
  return ref != nullptr ? gtk_tree_row_reference_get_path(ref) : nullptr;
}

// A nonzero action tells drag_data_received that the data was requested by drag_motion just to
// settle the status. Storing 0 reads back the same as a key that was never set.
void set_status_pending(GdkDragContext *context, GdkDragAction action) {
  g_object_set_data(G_OBJECT(context), kStatusPending, GINT_TO_POINTER(action));
}

GdkDragAction get_status_pending(GdkDragContext *context) {
  return GdkDragAction(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(context), kStatusPending)));
}

// Lets a default handler go on when the model implements the interface it needs; otherwise, also
// for a view without a model, it warns and the handler gives up.
bool check_model_dnd(GtkTreeModel *model, GType required_iface, const char *signal) {
  if (model != nullptr && G_TYPE_CHECK_INSTANCE_TYPE(model, required_iface)) return true;
  g_warning(
      "The default handler of '%s' must be overridden on ZubIconView when its model does not support the %s "
      "interface and drag-and-drop is enabled. The simplest way is to connect to '%s' and stop the emission in "
      "the handler, so that the default handler does not run.",
      signal, g_type_name(required_iface), signal);
  return false;
}

// Setting up or removing either side of model drag and drop by hand ends the reorderable mode, as
// the view may no longer have the setup which that mode stands for.
void clear_reorderable(ZubIconView *view) {
  if (!view->priv->reorderable) return;
  view->priv->reorderable = false;
  g_object_notify(G_OBJECT(view), "reorderable");
}

// Runs every 50 ms while a drag is over the view and keeps going, by returning TRUE, until
// remove_scroll_timeout takes it away.
gboolean drag_scroll_timeout(gpointer data) {
  auto *view = ZUB_ICON_VIEW(data);
  auto *priv = view->priv;
  // Timeouts added with g_timeout_add run without the GDK lock, so it is taken here and must be
  // released on the way out.
  gdk_threads_enter();
  GdkWindow *window = zub_gtk_widget_get_window(GTK_WIDGET(view));
  if (window != nullptr) {
    gint px, py, width, height;
    gdk_window_get_pointer(window, &px, &py, nullptr);
    zub_gdk_drawable_get_size(GDK_DRAWABLE(window), &width, &height);
    // The pointer is relative to the window, so the bands are measured from its own edges.
    auto offset = [](gint pointer, gint extent) {
      // The step grows with the depth in the band and is 0 between the bands. For an extent of
      // 200, a pointer at 10 gives -20, one at 185 gives 185 - 170 = 15, and one at 100 gives
      // max(100 - 170, 0) = 0.
      gint o = pointer - kAutoscrollBand;
      if (o > 0) o = std::max(pointer - (extent - kAutoscrollBand), 0);
      return o;
    };
    const gint voffset = offset(py, height), hoffset = offset(px, width);
    if (voffset != 0) clamp_adjustment(priv->vadjustment, zub_gtk_adjustment_get_value(priv->vadjustment) + voffset);
    if (hoffset != 0) clamp_adjustment(priv->hadjustment, zub_gtk_adjustment_get_value(priv->hadjustment) + hoffset);
  }
  gdk_threads_leave();
  return TRUE;
}

// Picks and highlights the drop destination under the point; FALSE when there can be none.
bool set_destination(ZubIconView *view, GdkDragContext *context, gint x, gint y, GdkDragAction *suggested_action,
                     GdkAtom *target) {
  auto *priv = view->priv;
  auto *widget = GTK_WIDGET(view);
  *suggested_action = GdkDragAction(0);
  *target = GDK_NONE;
  // With model drops off, any highlight and running scroll timer are removed, and the motion is
  // left to others.
  if (!priv->dest_set) {
    zub_icon_view_set_drag_dest_item(view, nullptr, ZUB_ICON_VIEW_DROP_LEFT);
    remove_scroll_timeout(view);
    return false;
  }
  *target = gtk_drag_dest_find_target(widget, context, priv->dest_targets);
  if (*target == GDK_NONE || priv->model == nullptr || priv->bin_window == nullptr) return false;

  GtkTreePath *path = nullptr;
  ZubIconViewDropPosition pos = ZUB_ICON_VIEW_NO_DROP;
  // Negative coordinates are raised to 0 because the position test refuses them.
  if (!zub_icon_view_get_dest_item_at_pos(view, std::max(x, 0), std::max(y, 0), &path, &pos)) {
    const gint n_rows = gtk_tree_model_iter_n_children(priv->model, nullptr);
    // A point on no item counts as a drop after the last row: with 5 rows that is row 4, BELOW,
    // which get_logical_destination turns into an append.
    if (n_rows > 0) {
      path = gtk_tree_path_new_from_indices(n_rows - 1, -1);
      pos = ZUB_ICON_VIEW_DROP_BELOW;
    } else {
      path = gtk_tree_path_new_from_indices(0, -1);
      pos = ZUB_ICON_VIEW_DROP_ABOVE;
    }
  }

  *suggested_action = zub_gdk_drag_context_get_suggested_action(context);
  // A drag within the view moves the row whenever the source allows a move, whatever action was
  // suggested.
  if (gtk_drag_get_source_widget(context) == widget && (zub_gdk_drag_context_get_actions(context) & GDK_ACTION_MOVE))
    *suggested_action = GDK_ACTION_MOVE;
  // The highlight is also the stored result: drag_motion and get_logical_destination read the
  // destination back from it.
  zub_icon_view_set_drag_dest_item(view, path, pos);
  gtk_tree_path_free(path);
  return true;
}

// The row before which a drop lands: past the highlighted row for drops on its right or below.
GtkTreePath *get_logical_destination(ZubIconView *view, bool *drop_append) {
  *drop_append = false;
  GtkTreePath *path = nullptr;
  ZubIconViewDropPosition pos;
  zub_icon_view_get_drag_dest_item(view, &path, &pos);
  if (path == nullptr) return nullptr;
  // With 5 rows, a highlight on row 2 at its RIGHT gives path 3. On row 4 there is no next row, so
  // the path stays 4 and drop_append is set, leaving the last step to the code that inserts. LEFT,
  // ABOVE and INTO keep the highlighted row's own path.
  if (pos == ZUB_ICON_VIEW_DROP_RIGHT || pos == ZUB_ICON_VIEW_DROP_BELOW) {
    GtkTreeIter iter;
    GtkTreeModel *model = view->priv->model;
    if (gtk_tree_model_get_iter(model, &iter, path) && gtk_tree_model_iter_next(model, &iter))
      gtk_tree_path_next(path);
    else
      *drop_append = true;
  }
  return path;
}

void drag_begin(GtkWidget *widget, GdkDragContext *context) {
  auto *view = ZUB_ICON_VIEW(widget);
  auto *priv = view->priv;
  // A view with neither side of model drag and drop set up gets no icon from here.
  if (!priv->source_set && !priv->dest_set) return;
  // The item is found from the press point, since the pointer has moved past the drag threshold by
  // now and may be over another item.
  ZubIconViewItem *item = get_item_at_coords(view, priv->press_start_x, priv->press_start_y, TRUE, nullptr);
  if (item == nullptr) return;
  GtkTreePath *path = item_path(view, item);
  GdkPixmap *icon = zub_icon_view_create_drag_icon(view, path);
  gtk_tree_path_free(path);
  if (icon == nullptr) return;
  // The hot spot is the press point within the item, shifted by 1: a press at x 112 on an item
  // that starts at 100 gives 13.
  gtk_drag_set_icon_pixmap(context, gdk_drawable_get_colormap(icon), icon, nullptr,
                           priv->press_start_x - item->area.x + 1, priv->press_start_y - item->area.y + 1);
  // GTK holds its own reference to the pixmap, so the one from its creation is given up.
  g_object_unref(icon);
}

void drag_end(GtkWidget *, GdkDragContext *) {}

void drag_data_get(GtkWidget *widget, GdkDragContext *context, GtkSelectionData *selection_data, guint, guint) {
  auto *priv = ZUB_ICON_VIEW(widget)->priv;
  GtkTreeModel *model = priv->model;
  if (model == nullptr || !priv->source_set) return;
  GtkTreePath *path = get_source_row(context);
  if (path == nullptr) return;
  // The model is asked first and may supply any target it knows; the fallback packs the model and
  // path itself, but just for the row target.
  bool done = GTK_IS_TREE_DRAG_SOURCE(model) &&
              gtk_tree_drag_source_drag_data_get(GTK_TREE_DRAG_SOURCE(model), path, selection_data);
  if (!done && zub_gtk_selection_data_get_target(selection_data) == zub_gdk_atom_intern(kRowTarget))
    gtk_tree_set_row_drag_data(selection_data, model, path);
  gtk_tree_path_free(path);
}

void drag_data_delete(GtkWidget *widget, GdkDragContext *context) {
  auto *priv = ZUB_ICON_VIEW(widget)->priv;
  GtkTreeModel *model = priv->model;
  if (!check_model_dnd(model, GTK_TYPE_TREE_DRAG_SOURCE, "drag_data_delete")) return;
  if (!priv->dest_set) return;
  // Read through the row reference, so the path is right even after the drop inserted a row before
  // the source.
  GtkTreePath *path = get_source_row(context);
  if (path == nullptr) return;
  gtk_tree_drag_source_drag_data_delete(GTK_TREE_DRAG_SOURCE(model), path);
  gtk_tree_path_free(path);
  // The row is gone, so the reference is dropped and a second delete request on this context finds
  // nothing.
  set_source_row(context, nullptr, nullptr);
}

// GTK also sends a leave just before a drop, which is why drag_drop works out the destination
// again instead of relying on the highlight.
void drag_leave(GtkWidget *widget, GdkDragContext *, guint) {
  auto *view = ZUB_ICON_VIEW(widget);
  zub_icon_view_set_drag_dest_item(view, nullptr, ZUB_ICON_VIEW_DROP_LEFT);
  remove_scroll_timeout(view);
}

gboolean drag_motion(GtkWidget *widget, GdkDragContext *context, gint x, gint y, guint time) {
  auto *view = ZUB_ICON_VIEW(widget);
  auto *priv = view->priv;
  GdkDragAction suggested;
  GdkAtom target;
  if (!set_destination(view, context, x, y, &suggested, &target)) return FALSE;
  GtkTreePath *path = nullptr;
  ZubIconViewDropPosition pos;
  zub_icon_view_get_drag_dest_item(view, &path, &pos);
  if (path != nullptr || priv->empty_view_drop) {
    // Started once per visit, as a nonzero id means it is already running; drag_leave and
    // drag_drop stop it.
    if (priv->scroll_timeout_id == 0) priv->scroll_timeout_id = g_timeout_add(50, drag_scroll_timeout, view);
    if (target == zub_gdk_atom_intern(kRowTarget)) {
      // The answer waits for the data: the model decides whether the row may go there.
      set_status_pending(context, suggested);
      gtk_drag_get_data(widget, context, target, time);
    } else {
      // For other targets the model is not asked and the suggested action is answered at once; 0
      // also erases a question left from an earlier motion.
      set_status_pending(context, GdkDragAction(0));
      gdk_drag_status(context, suggested, time);
    }
  } else {
    // Without a destination the answer is no action, yet TRUE is still returned, so the view goes
    // on receiving motion and leave events.
    gdk_drag_status(context, GdkDragAction(0), time);
  }
  if (path != nullptr) gtk_tree_path_free(path);
  return TRUE;
}

gboolean drag_drop(GtkWidget *widget, GdkDragContext *context, gint x, gint y, guint time) {
  auto *view = ZUB_ICON_VIEW(widget);
  auto *priv = view->priv;
  // Stopped ahead of the checks, so the view does not go on scrolling when the drop is refused.
  remove_scroll_timeout(view);
  if (!priv->dest_set) return FALSE;
  if (!check_model_dnd(priv->model, GTK_TYPE_TREE_DRAG_DEST, "drag_drop")) return FALSE;
  GdkDragAction suggested;
  GdkAtom target;
  if (!set_destination(view, context, x, y, &suggested, &target)) return FALSE;
  bool drop_append = false;
  GtkTreePath *path = get_logical_destination(view, &drop_append);
  if (target != GDK_NONE && (path != nullptr || priv->empty_view_drop)) {
    // With a pending action left in place, drag_data_received would take the dropped data for a
    // status question and insert nothing.
    set_status_pending(context, GdkDragAction(0));
    auto *record = g_new0(DestRow, 1);
    // A reference rather than a path, so the target stays right if rows change before the data
    // arrives.
    record->dest_row = path != nullptr ? gtk_tree_row_reference_new(priv->model, path) : nullptr;
    record->empty_view_drop = priv->empty_view_drop;
    record->drop_append = drop_append;
    // The context owns the record from here on and frees it through dest_row_free when the key is
    // cleared or replaced.
    g_object_set_data_full(G_OBJECT(context), kDestRow, record, dest_row_free);
  }
  if (path != nullptr) gtk_tree_path_free(path);
  // Clears the highlight, which can be done now because the destination is already in the record.
  zub_icon_view_set_drag_dest_item(view, nullptr, ZUB_ICON_VIEW_DROP_LEFT);
  if (target == GDK_NONE) return FALSE;
  // Comes last, since the handler for the data reads both the pending action and the record set
  // above.
  gtk_drag_get_data(widget, context, target, time);
  return TRUE;
}

// Serves two requests. With a pending action it answers drag_motion's question and changes no
// rows; otherwise it carries out the drop that drag_drop recorded.
void drag_data_received(GtkWidget *widget, GdkDragContext *context, gint, gint, GtkSelectionData *selection_data, guint,
                        guint time) {
  auto *view = ZUB_ICON_VIEW(widget);
  auto *priv = view->priv;
  // Views that run their own drops leave model drops off and hear nothing from here.
  if (!priv->dest_set) return;
  GtkTreeModel *model = priv->model;
  if (!check_model_dnd(model, GTK_TYPE_TREE_DRAG_DEST, "drag_data_received")) return;

  GdkDragAction suggested = get_status_pending(context);
  // The model judges the actual row data against the target path; a refusal turns the action into
  // 0, which is sent as the status and also removes the highlight.
  if (suggested != 0) {
    bool drop_append = false;
    GtkTreePath *path = get_logical_destination(view, &drop_append);
    if (path == nullptr || !gtk_tree_drag_dest_row_drop_possible(GTK_TREE_DRAG_DEST(model), path, selection_data))
      suggested = GdkDragAction(0);
    gdk_drag_status(context, suggested, time);
    if (suggested == 0) zub_icon_view_set_drag_dest_item(view, nullptr, ZUB_ICON_VIEW_DROP_LEFT);
    if (path != nullptr) gtk_tree_path_free(path);
    return;
  }

  auto *record = static_cast<DestRow *>(g_object_get_data(G_OBJECT(context), kDestRow));
  // Data that no drop has asked for has no record and is ignored.
  if (record == nullptr) return;
  GtkTreePath *path = nullptr;
  if (record->dest_row != nullptr)
    path = gtk_tree_row_reference_get_path(record->dest_row);
  else if (record->empty_view_drop)
    path = gtk_tree_path_new_from_indices(0, -1);
  if (path == nullptr) return;  // the row went away meanwhile
  // Takes the step that drop_append put off: with 5 rows, path 4 becomes 5, the position after the
  // last row.
  if (record->drop_append) gtk_tree_path_next(path);
  // A negative length means the source could not supply the data, so the model is not called.
  const bool accepted = zub_gtk_selection_data_get_length(selection_data) >= 0 &&
                        gtk_tree_drag_dest_drag_data_received(GTK_TREE_DRAG_DEST(model), path, selection_data);
  // For an accepted move GTK then asks the source to delete its row, which ends in
  // drag_data_delete; a copy leaves the source row alone.
  gtk_drag_finish(context, accepted, gdk_drag_context_get_selected_action(context) == GDK_ACTION_MOVE, time);
  gtk_tree_path_free(path);
  // Frees the record, so further data on this context cannot repeat the drop.
  g_object_set_data(G_OBJECT(context), kDestRow, nullptr);
}

}  // namespace

gboolean maybe_begin_drag(ZubIconView *view, GdkEventMotion *event) {
  auto *priv = view->priv;
  auto *widget = GTK_WIDGET(view);
  // A negative pressed_button means that no press is waiting to become a drag.
  if (!priv->source_set || priv->pressed_button < 0) return FALSE;
  if (!gtk_drag_check_threshold(widget, priv->press_start_x, priv->press_start_y, static_cast<gint>(event->x),
                                static_cast<gint>(event->y)))
    return FALSE;
  GtkTreeModel *model = priv->model;
  if (model == nullptr) return FALSE;
  const gint button = priv->pressed_button;
  // Used up before the item is looked for: one press makes at most one attempt, so motion after a
  // press on empty space does not try again.
  priv->pressed_button = -1;
  ZubIconViewItem *item = get_item_at_coords(view, priv->press_start_x, priv->press_start_y, TRUE, nullptr);
  if (item == nullptr) return FALSE;
  GtkTreePath *path = item_path(view, item);
  bool started = false;
  // The model may refuse single rows; no drag is started for them and FALSE is returned.
  if (GTK_IS_TREE_DRAG_SOURCE(model) && gtk_tree_drag_source_row_draggable(GTK_TREE_DRAG_SOURCE(model), path)) {
    GdkDragContext *context =
        gtk_drag_begin(widget, priv->source_targets, priv->source_actions, button, reinterpret_cast<GdkEvent *>(event));
    // The context exists once gtk_drag_begin returns, and that call has already run drag_begin;
    // hence drag_begin finds its item by the press point and not by this source row.
    set_source_row(context, model, path);
    started = true;
  }
  gtk_tree_path_free(path);
  return started;
}

// These are the default handlers of the drag signals. They run after handlers connected in the
// usual way, so an application can stop the emission and replace them.
void install_dnd_handlers(GtkWidgetClass *widget_class) {
  widget_class->drag_begin = drag_begin;
  widget_class->drag_end = drag_end;
  widget_class->drag_data_get = drag_data_get;
  widget_class->drag_data_delete = drag_data_delete;
  widget_class->drag_leave = drag_leave;
  widget_class->drag_motion = drag_motion;
  widget_class->drag_drop = drag_drop;
  widget_class->drag_data_received = drag_data_received;
}

// Removes the highlight with its row reference and the target lists. Pointers are nulled after the
// unref because dispose may run more than once.
void dnd_dispose(ZubIconView *view) {
  auto *priv = view->priv;
  zub_icon_view_set_drag_dest_item(view, nullptr, ZUB_ICON_VIEW_NO_DROP);
  if (priv->source_targets != nullptr) {
    gtk_target_list_unref(priv->source_targets);
    priv->source_targets = nullptr;
  }
  if (priv->dest_targets != nullptr) {
    gtk_target_list_unref(priv->dest_targets);
    priv->dest_targets = nullptr;
  }
}

}  // namespace zub::icon_view

using namespace zub::icon_view;

// clang-format off
#define CHECK_VIEW(view) MK_RETURN_IF_FAIL(ZUB_IS_ICON_VIEW (view))
#define CHECK_VIEW_VAL(view, val) MK_RETURN_VAL_IF_FAIL(ZUB_IS_ICON_VIEW (view), val)
// clang-format on

void zub_icon_view_enable_model_drag_source(ZubIconView *icon_view, GdkModifierType start_button_mask,
                                            const GtkTargetEntry *targets, gint n_targets, GdkDragAction actions) {
  CHECK_VIEW(icon_view);
  auto *priv = icon_view->priv;
  // The view starts drags itself, from a recorded press.
  gtk_drag_source_set(GTK_WIDGET(icon_view), GdkModifierType(0), nullptr, 0, actions);
  // Enabling again replaces the earlier list; the view holds its own reference to the new one.
  if (priv->source_targets != nullptr) gtk_target_list_unref(priv->source_targets);
  priv->source_targets = gtk_target_list_new(targets, n_targets);
  priv->start_button_mask = start_button_mask;
  priv->source_actions = actions;
  priv->source_set = true;
  // Has no effect when called from set_reorderable to switch the mode on, because the flag is
  // still false at that time.
  clear_reorderable(icon_view);
}

void zub_icon_view_enable_model_drag_dest(ZubIconView *icon_view, const GtkTargetEntry *targets, gint n_targets,
                                          GdkDragAction actions) {
  CHECK_VIEW(icon_view);
  auto *priv = icon_view->priv;
  // No defaults and no targets are given to GTK, so it neither highlights nor answers by itself;
  // drag_motion and drag_drop do that using dest_targets.
  gtk_drag_dest_set(GTK_WIDGET(icon_view), GtkDestDefaults(0), nullptr, 0, actions);
  if (priv->dest_targets != nullptr) gtk_target_list_unref(priv->dest_targets);
  priv->dest_targets = gtk_target_list_new(targets, n_targets);
  priv->dest_actions = actions;
  priv->dest_set = true;
  clear_reorderable(icon_view);
}

void zub_icon_view_unset_model_drag_source(ZubIconView *icon_view) {
  CHECK_VIEW(icon_view);
  auto *priv = icon_view->priv;
  // Nothing is unset unless this side was enabled here, so a drag source that the application set
  // up on the widget itself stays.
  if (priv->source_set) {
    gtk_drag_source_unset(GTK_WIDGET(icon_view));
    if (priv->source_targets != nullptr) gtk_target_list_unref(priv->source_targets);
    priv->source_targets = nullptr;
    priv->source_set = false;
  }
  clear_reorderable(icon_view);
}

void zub_icon_view_unset_model_drag_dest(ZubIconView *icon_view) {
  CHECK_VIEW(icon_view);
  auto *priv = icon_view->priv;
  // As for the source side, a drop site set up by the application itself is left alone, and the
  // null pointer keeps dnd_dispose from a second unref.
  if (priv->dest_set) {
    gtk_drag_dest_unset(GTK_WIDGET(icon_view));
    if (priv->dest_targets != nullptr) gtk_target_list_unref(priv->dest_targets);
    priv->dest_targets = nullptr;
    priv->dest_set = false;
  }
  clear_reorderable(icon_view);
}

gboolean zub_icon_view_get_reorderable(ZubIconView *icon_view) {
  CHECK_VIEW_VAL(icon_view, FALSE);
  return icon_view->priv->reorderable;
}

void zub_icon_view_set_reorderable(ZubIconView *icon_view, gboolean reorderable) {
  CHECK_VIEW(icon_view);
  // Reduced to true or false first, so that a different nonzero value does not count as a change.
  const bool value = reorderable != FALSE;
  if (icon_view->priv->reorderable == value) return;
  if (value) {
    zub_icon_view_enable_model_drag_source(icon_view, GDK_BUTTON1_MASK, kRowTargets, G_N_ELEMENTS(kRowTargets),
                                           GDK_ACTION_MOVE);
    zub_icon_view_enable_model_drag_dest(icon_view, kRowTargets, G_N_ELEMENTS(kRowTargets), GDK_ACTION_MOVE);
  } else {
    zub_icon_view_unset_model_drag_source(icon_view);
    zub_icon_view_unset_model_drag_dest(icon_view);
  }
  // Written after the calls above, since each of them runs clear_reorderable, which would reset a
  // flag set earlier.
  icon_view->priv->reorderable = value;
  g_object_notify(G_OBJECT(icon_view), "reorderable");
}

void zub_icon_view_set_drag_dest_item(ZubIconView *icon_view, GtkTreePath *path, ZubIconViewDropPosition pos) {
  CHECK_VIEW(icon_view);
  auto *priv = icon_view->priv;
  // The old item is redrawn to erase its highlight. Its reference is released and nulled first,
  // and the path is null if the row no longer exists.
  if (priv->dest_item != nullptr) {
    GtkTreePath *old = gtk_tree_row_reference_get_path(priv->dest_item);
    gtk_tree_row_reference_free(priv->dest_item);
    priv->dest_item = nullptr;
    if (old != nullptr) {
      if (ZubIconViewItem *item = item_at_path(icon_view, old)) queue_draw_item(icon_view, item);
      gtk_tree_path_free(old);
    }
  }
  priv->empty_view_drop = false;
  if (pos == ZUB_ICON_VIEW_NO_DROP && path != nullptr && priv->model != nullptr && gtk_tree_path_get_depth(path) == 1 &&
      gtk_tree_path_get_indices(path)[0] == 0 && gtk_tree_model_iter_n_children(priv->model, nullptr) == 0)
    priv->empty_view_drop = true;
  // Stored even when path is null, so a cleared highlight still has a position.
  priv->dest_pos = pos;
  if (path == nullptr || priv->model == nullptr) return;
  // A proxy that hears no row changes: the highlight keeps the path it was given.
  priv->dest_item = gtk_tree_row_reference_new_proxy(G_OBJECT(icon_view), priv->model, path);
  // An item that is not laid out in the view is simply not redrawn.
  if (ZubIconViewItem *item = item_at_path(icon_view, path)) queue_draw_item(icon_view, item);
}

// Either output may be null. The path is a new one that the caller frees; check it before using
// the position, which keeps its last value when nothing is highlighted.
void zub_icon_view_get_drag_dest_item(ZubIconView *icon_view, GtkTreePath **path, ZubIconViewDropPosition *pos) {
  CHECK_VIEW(icon_view);
  auto *priv = icon_view->priv;
  if (path != nullptr) *path = priv->dest_item != nullptr ? gtk_tree_row_reference_get_path(priv->dest_item) : nullptr;
  if (pos != nullptr) *pos = priv->dest_pos;
}

gboolean zub_icon_view_get_dest_item_at_pos(ZubIconView *icon_view, gint drag_x, gint drag_y, GtkTreePath **path,
                                            ZubIconViewDropPosition *pos) {
  CHECK_VIEW_VAL(icon_view, FALSE);
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(drag_x >= 0, FALSE);
  MK_RETURN_VAL_IF_FAIL(drag_y >= 0, FALSE);
  MK_RETURN_VAL_IF_FAIL(icon_view->priv->bin_window != NULL, FALSE);
  // clang-format on
  auto *priv = icon_view->priv;
  // Set before the search, so the caller can test or free it even on FALSE; pos is left untouched
  // in that case.
  if (path != nullptr) *path = nullptr;
  // Item areas are in scrolled content coordinates, so the scroll offset is added: a drag_x of 20
  // in a view scrolled by 300 means x 320.
  const gint x = drag_x + static_cast<gint>(zub_gtk_adjustment_get_value(priv->hadjustment));
  const gint y = drag_y + static_cast<gint>(zub_gtk_adjustment_get_value(priv->vadjustment));
  ZubIconViewItem *item = get_item_at_coords(icon_view, x, y, FALSE, nullptr);
  if (item == nullptr) return FALSE;
  if (path != nullptr) *path = item_path(icon_view, item);
  if (pos != nullptr) {
    // The outer quarters of the item are its edges, and left and right are tested first, so
    // corners belong to them. For an item at x 100, width 80, y 50 and height 40, x below 120 is
    // LEFT and above 160 RIGHT; between those, y below 60 is ABOVE, above 80 BELOW, and the rest
    // INTO.
    const GdkRectangle &a = item->area;
    if (x < a.x + a.width / 4)
      *pos = ZUB_ICON_VIEW_DROP_LEFT;
    else if (x > a.x + a.width * 3 / 4)
      *pos = ZUB_ICON_VIEW_DROP_RIGHT;
    else if (y < a.y + a.height / 4)
      *pos = ZUB_ICON_VIEW_DROP_ABOVE;
    else if (y > a.y + a.height * 3 / 4)
      *pos = ZUB_ICON_VIEW_DROP_BELOW;
    else
      *pos = ZUB_ICON_VIEW_DROP_INTO;
  }
  return TRUE;
}
