/*
 * Turns pointer events on a GtkTreeView into activation by single click and selection by hovering.
 * A press arms FLAG_RELEASE_ACTIVATES, and a release that finds it still set activates the row
 * under the pointer; leaving the view, starting a drag or a further press disarms it. Motion
 * records the row under the pointer in hover_path and may start a timer whose callback moves
 * cursor and selection there. The handlers share ZubTreeViewPrivate and chain to the parent class,
 * except that a double press in single-click mode stops here.
 */
#include "widgets/tree-view.h"

#include <glib/gi18n-lib.h>

#include <new>

#include "util/gobject.h"
#include "util/check.h"
#include "widgets/compat.h"

namespace {

// GObject reserves property id 0, so the real ids start at 1.
enum {
  PROP_0,
  PROP_SINGLE_CLICK,
  PROP_SINGLE_CLICK_TIMEOUT,
};

enum : guint {
  // Armed by a plain left press in single-click mode and consumed by the next release.
  FLAG_RELEASE_ACTIVATES = 1u << 0,
  // Nothing sets it; while it is clear a release narrows a multiple selection to the clicked row.
  FLAG_RELEASE_KEEPS_SELECTION = 1u << 1,
  FLAG_SINGLE_CLICK = 1u << 3,
};

struct ZubTreeViewPrivate {
  guint flags;
  guint single_click_timeout;
  // Source id of the pending hover timer, or -1 when none is pending. It is signed so that -1 can
  // be told from a real id.
  gint single_click_timeout_id;
  // Modifier state of the motion event that started the timer. The callback gets no event of its
  // own, so Shift and Ctrl are judged as they were when the pointer entered the row.
  guint single_click_timeout_state;
  // Owned path of the row last seen under the pointer, null when there is none. It can outlive its
  // row, so hover_timeout looks it up in the model before using it.
  GtkTreePath *hover_path;
  // Set while the parent handles a press in single-click mode.
  bool in_single_click_press;
};

}  // namespace

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(ZubTreeView, zub_tree_view, GTK_TYPE_TREE_VIEW, ZubTreeViewPrivate)

namespace {

ZubTreeViewPrivate *priv_of(const ZubTreeView *view) {
  return static_cast<ZubTreeViewPrivate *>(zub_tree_view_get_instance_private(const_cast<ZubTreeView *>(view)));
}

// Masks out Caps Lock, Num Lock and the mouse button bits. A release event still carries the bit
// of the button being released, so a bare test of state against 0 would fail on an ordinary click.
bool without_modifiers(guint state) { return (state & gtk_accelerator_get_default_mod_mask()) == 0; }

// g_source_remove runs hover_timeout_destroyed before it returns, and that puts the id back to -1.
// A second call in a row therefore does nothing.
void remove_hover_timeout(ZubTreeView *view) {
  ZubTreeViewPrivate *priv = priv_of(view);
  if (priv->single_click_timeout_id >= 0) g_source_remove(static_cast<guint>(priv->single_click_timeout_id));
}

// Event coordinates are relative to the event's window, and gtk_tree_view_get_path_at_pos expects
// them relative to the bin window. Events on other windows, such as the column headers, must not
// be looked up as rows.
bool is_bin_window(GtkTreeView *tree_view, GdkWindow *window) {
  return window == gtk_tree_view_get_bin_window(tree_view);
}

void set_bin_cursor(GtkWidget *widget, GdkWindow *window, bool hand) {
  if (!hand) {
    gdk_window_set_cursor(window, nullptr);
    return;
  }
  GdkCursor *cursor = gdk_cursor_new_for_display(gtk_widget_get_display(widget), GDK_HAND2);
  gdk_window_set_cursor(window, cursor);
  // The window keeps its own reference to the cursor, so the one from creation is dropped here.
  gdk_cursor_unref(cursor);
}

// The caller owns both the list and the paths in it and releases them with free_rows, which
// accepts the null list of an empty selection.
GList *selected_rows(GtkTreeView *tree_view) {
  return gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(tree_view), nullptr);
}

void free_rows(GList *rows) { g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free)); }

void select_rows(GtkTreeSelection *selection, GList *rows) {
  for (GList *l = rows; l != nullptr; l = l->next)
    gtk_tree_selection_select_path(selection, static_cast<GtkTreePath *>(l->data));
}

gboolean tree_view_button_press_event(GtkWidget *widget, GdkEventButton *event) {
  auto *view = ZUB_TREE_VIEW(widget);
  auto *tree_view = GTK_TREE_VIEW(widget);
  ZubTreeViewPrivate *priv = priv_of(view);
  GtkTreeSelection *selection = gtk_tree_view_get_selection(tree_view);

  // GDK reports a double click as press, release, press, double press, release. The second press
  // arms the flag again and the double press disarms it here, so the second release does not
  // activate the row once more.
  priv->flags &= ~FLAG_RELEASE_ACTIVATES;
  // A hover selection that fires while the button is down would compete with the click.
  remove_hover_timeout(view);

  GtkTreePath *path = nullptr;
  if (is_bin_window(tree_view, event->window)) {
    // A plain press below the last row hits no path and clears the selection; with Shift or Ctrl
    // held the selection stays. The path stays null then, and the code below has to allow for
    // that.
    if (!gtk_tree_view_get_path_at_pos(tree_view, static_cast<gint>(event->x), static_cast<gint>(event->y), &path,
                                       nullptr, nullptr, nullptr) &&
        without_modifiers(event->state))
      gtk_tree_selection_unselect_all(selection);

    if (priv->flags & FLAG_SINGLE_CLICK) {
      // The release of the first click activated the row already.
      if (event->type == GDK_2BUTTON_PRESS) {
        // This return skips the cleanup at the end, so the path is freed here. TRUE ends the
        // handling, and the parent does not see the double press.
        if (path != nullptr) gtk_tree_path_free(path);
        return TRUE;
      }
      // Presses with modifiers or another button do not arm, so Ctrl and Shift clicks can still
      // build up a selection without activating anything.
      if (event->type == GDK_BUTTON_PRESS && event->button == 1 && without_modifiers(event->state))
        priv->flags |= FLAG_RELEASE_ACTIVATES;
      else
        priv->flags &= ~FLAG_RELEASE_ACTIVATES;
    }
  }

  // The parent narrows the selection to the pressed row; a drag of a multiple selection must
  // carry all of it, so the selection comes back until the release decides.
  GList *kept = nullptr;
  const bool plain_single = event->type == GDK_BUTTON_PRESS && without_modifiers(event->state);
  if (plain_single && path != nullptr && gtk_tree_selection_path_is_selected(selection, path))
    kept = selected_rows(tree_view);

  // The parent spots a double click by the time of the second single press and activates the
  // row itself; in single-click mode the release of the first click activated it already.
  priv->in_single_click_press = (priv->flags & FLAG_SINGLE_CLICK) != 0;
  gboolean result = GTK_WIDGET_CLASS(zub_tree_view_parent_class)->button_press_event(widget, event);
  priv->in_single_click_press = false;

  // With rows 2, 4 and 6 selected, a plain press on 4 leaves only 4 after the parent ran, and this
  // brings back 2 and 6. If the parent left the pressed row unselected, its result stands. A
  // non-null kept implies a non-null path, so the test needs no check of its own.
  if (kept != nullptr && gtk_tree_selection_path_is_selected(selection, path)) select_rows(selection, kept);
  free_rows(kept);
  if (path != nullptr) gtk_tree_path_free(path);
  return result;
}

gboolean tree_view_button_release_event(GtkWidget *widget, GdkEventButton *event) {
  auto *view = ZUB_TREE_VIEW(widget);
  auto *tree_view = GTK_TREE_VIEW(widget);
  ZubTreeViewPrivate *priv = priv_of(view);

  if (is_bin_window(tree_view, event->window)) {
    GtkTreePath *path = nullptr;
    GtkTreeViewColumn *column = nullptr;
    gtk_tree_view_get_path_at_pos(tree_view, static_cast<gint>(event->x), static_cast<gint>(event->y), &path, &column,
                                  nullptr, nullptr);
    // The row activated is the one under the pointer at release time. A release over no row
    // activates nothing but still uses up the flag.
    if ((priv->flags & FLAG_SINGLE_CLICK) && (priv->flags & FLAG_RELEASE_ACTIVATES)) {
      priv->flags &= ~FLAG_RELEASE_ACTIVATES;
      if (path != nullptr) gtk_tree_view_row_activated(tree_view, path, column);
    } else if (!(priv->flags & FLAG_RELEASE_KEEPS_SELECTION) && without_modifiers(event->state) && path != nullptr &&
               gtk_tree_selection_path_is_selected(gtk_tree_view_get_selection(tree_view), path)) {
      // Narrows a selection that the press handler restored: 2, 4 and 6 with a release on 4
      // becomes 4 alone. A row that is not selected at this point is left alone, as after a Ctrl
      // click that removed it.
      gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(tree_view));
      gtk_tree_view_set_cursor(tree_view, path, nullptr, FALSE);
    }
    if (path != nullptr) gtk_tree_path_free(path);
  }
  return GTK_WIDGET_CLASS(zub_tree_view_parent_class)->button_release_event(widget, event);
}

// Timer callback that selects the row the pointer has stayed on. It runs once, and each way
// through must reach gdk_threads_leave.
gboolean hover_timeout(gpointer user_data) {
  auto *view = ZUB_TREE_VIEW(user_data);
  auto *tree_view = GTK_TREE_VIEW(view);
  ZubTreeViewPrivate *priv = priv_of(view);

  // Sources added with g_timeout_add_full are dispatched without the GDK lock, so the callback
  // takes it before it touches GTK.
  gdk_threads_enter();
  GtkTreeModel *model = gtk_tree_view_get_model(tree_view);
  GtkTreeIter iter;
  // Conditions may have changed since the timer started: the focus can be elsewhere, single-click
  // mode off, the pointer off the rows, or the row gone from the model. In each of these cases
  // nothing is selected.
  if (zub_gtk_widget_has_focus(GTK_WIDGET(view)) && (priv->flags & FLAG_SINGLE_CLICK) && priv->hover_path != nullptr &&
      model != nullptr && gtk_tree_model_get_iter(model, &iter, priv->hover_path)) {
    GtkTreeSelection *selection = gtk_tree_view_get_selection(tree_view);
    const GtkSelectionMode mode = gtk_tree_selection_get_mode(selection);
    // The calls below emit signals, and a handler that leads to forget_hover would free
    // priv->hover_path while it is in use. The copy lasts until the end of the block.
    GtkTreePath *hover = gtk_tree_path_copy(priv->hover_path);
    GtkTreePath *cursor_path = nullptr;
    GtkTreeViewColumn *cursor_column = nullptr;
    gtk_tree_view_get_cursor(tree_view, &cursor_path, &cursor_column);
    gtk_tree_view_scroll_to_cell(tree_view, hover, nullptr, FALSE, 0.0f, 0.0f);

    const guint state = priv->single_click_timeout_state;
    if (mode == GTK_SELECTION_NONE) {
      gtk_tree_view_set_cursor(tree_view, hover, cursor_column, FALSE);
    } else if ((state & GDK_SHIFT_MASK) && mode == GTK_SELECTION_MULTIPLE) {
      // Shift selects the range between the cursor and the hovered row and leaves the cursor where
      // it is, so it stays the fixed end: with the cursor on 2, resting on 5 selects 2 to 5, and
      // then on 8 selects 2 to 8. A hovered row that is already selected changes nothing.
      if (!gtk_tree_selection_path_is_selected(selection, hover)) {
        gtk_tree_selection_unselect_all(selection);
        if (cursor_path != nullptr)
          gtk_tree_selection_select_range(selection, hover, cursor_path);
        else
          gtk_tree_view_set_cursor(tree_view, hover, cursor_column, FALSE);
      }
    } else {
      GList *kept = selected_rows(tree_view);
      // Has to be read before the cursor moves, since that selects the row and the answer would
      // then be yes every time.
      const bool hover_selected = gtk_tree_selection_path_is_selected(selection, hover);
      // Moving the cursor selects the hover row alone; the earlier selection comes back first
      // and the modifiers decide below.
      gtk_tree_view_set_cursor(tree_view, hover, cursor_column, FALSE);
      select_rows(selection, kept);
      free_rows(kept);
      // In a multiple selection of rows 1 and 2, resting on 5 with Ctrl gives 1, 2 and 5, and
      // without Ctrl gives 5 alone. Resting on 2 with Ctrl leaves 1, and without Ctrl keeps both.
      // In single mode Ctrl over the selected row clears it.
      if (mode == GTK_SELECTION_MULTIPLE || (mode == GTK_SELECTION_SINGLE && hover_selected)) {
        if (state & GDK_CONTROL_MASK) {
          if (hover_selected)
            gtk_tree_selection_unselect_path(selection, hover);
          else
            gtk_tree_selection_select_path(selection, hover);
        } else if (!hover_selected) {
          gtk_tree_selection_unselect_all(selection);
          gtk_tree_selection_select_path(selection, hover);
        }
      } else if (!hover_selected) {
        gtk_tree_selection_unselect_all(selection);
        gtk_tree_selection_select_path(selection, hover);
      }
    }
    // gtk_tree_view_get_cursor hands out a path the caller must free; the column stays owned by
    // the view.
    if (cursor_path != nullptr) gtk_tree_path_free(cursor_path);
    gtk_tree_path_free(hover);
  }
  gdk_threads_leave();
  // FALSE removes the source, which runs hover_timeout_destroyed and so resets the id.
  return FALSE;
}

// Runs however the timer ends, whether it fired or was removed, so the stored id does not outlast
// its source.
void hover_timeout_destroyed(gpointer user_data) { priv_of(ZUB_TREE_VIEW(user_data))->single_click_timeout_id = -1; }

gboolean tree_view_motion_notify_event(GtkWidget *widget, GdkEventMotion *event) {
  auto *view = ZUB_TREE_VIEW(widget);
  auto *tree_view = GTK_TREE_VIEW(widget);
  ZubTreeViewPrivate *priv = priv_of(view);

  if ((priv->flags & FLAG_SINGLE_CLICK) && is_bin_window(tree_view, event->window)) {
    GtkTreePath *path = nullptr;
    gtk_tree_view_get_path_at_pos(tree_view, static_cast<gint>(event->x), static_cast<gint>(event->y), &path, nullptr,
                                  nullptr, nullptr);
    // Moving within one row does not restart the timer, so the delay counts from entering the row,
    // not from the last motion. Two null paths also count as the same place.
    const bool same =
        (path == nullptr && priv->hover_path == nullptr) ||
        (path != nullptr && priv->hover_path != nullptr && gtk_tree_path_compare(path, priv->hover_path) == 0);
    if (same) {
      if (path != nullptr) gtk_tree_path_free(path);
    } else {
      if (priv->hover_path != nullptr) gtk_tree_path_free(priv->hover_path);
      // Takes over ownership of path, which is why only the other branch frees it. When it becomes
      // null, a timer still pending from the previous row finds no hover_path and does nothing.
      priv->hover_path = path;
      set_bin_cursor(widget, event->window, path != nullptr);
      if (priv->single_click_timeout > 0 && priv->hover_path != nullptr) {
        // The old timer must go before the new id is stored; its destroy callback writes -1 and
        // would otherwise wipe out the new id.
        remove_hover_timeout(view);
        priv->single_click_timeout_state = event->state;
        // The timer holds no reference to the view, so finalize has to remove it. Low priority
        // lets pending events and redraws go first.
        priv->single_click_timeout_id = static_cast<gint>(g_timeout_add_full(
            G_PRIORITY_LOW, priv->single_click_timeout, hover_timeout, view, hover_timeout_destroyed));
      }
    }
  }
  return GTK_WIDGET_CLASS(zub_tree_view_parent_class)->motion_notify_event(widget, event);
}

// With hover_path cleared, the next motion over a row counts as entering it and sets the hand
// cursor and timer again. The bin window exists only while the view is realized, hence the check.
void forget_hover(ZubTreeView *view) {
  ZubTreeViewPrivate *priv = priv_of(view);
  remove_hover_timeout(view);
  if (priv->hover_path != nullptr) {
    gtk_tree_path_free(priv->hover_path);
    priv->hover_path = nullptr;
  }
  if (zub_gtk_widget_get_realized(GTK_WIDGET(view)))
    gdk_window_set_cursor(gtk_tree_view_get_bin_window(GTK_TREE_VIEW(view)), nullptr);
}

gboolean tree_view_leave_notify_event(GtkWidget *widget, GdkEventCrossing *event) {
  auto *view = ZUB_TREE_VIEW(widget);
  forget_hover(view);
  priv_of(view)->flags &= ~FLAG_RELEASE_ACTIVATES;
  auto *parent = GTK_WIDGET_CLASS(zub_tree_view_parent_class);
  return parent->leave_notify_event != nullptr ? parent->leave_notify_event(widget, event) : FALSE;
}

// Without this, a timer started by the mouse could pull the cursor back to the hovered row just
// after the keyboard moved it away.
gboolean tree_view_move_cursor(GtkTreeView *tree_view, GtkMovementStep step, gint count) {
  forget_hover(ZUB_TREE_VIEW(tree_view));
  return GTK_TREE_VIEW_CLASS(zub_tree_view_parent_class)->move_cursor(tree_view, step, count);
}

void tree_view_drag_begin(GtkWidget *widget, GdkDragContext *context) {
  // A press that becomes a drag never ends in an activation.
  priv_of(ZUB_TREE_VIEW(widget))->flags &= ~FLAG_RELEASE_ACTIVATES;
  auto *parent = GTK_WIDGET_CLASS(zub_tree_view_parent_class);
  if (parent->drag_begin != nullptr) parent->drag_begin(widget, context);
}

// Swallows the activation the parent makes from inside its own press handler. The one made on
// release passes, as in_single_click_press is false by then.
void tree_view_row_activated_first(GtkTreeView *tree_view, GtkTreePath *, GtkTreeViewColumn *) {
  if (priv_of(ZUB_TREE_VIEW(tree_view))->in_single_click_press)
    g_signal_stop_emission_by_name(tree_view, "row-activated");
}

void tree_view_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  auto *view = ZUB_TREE_VIEW(object);
  switch (prop_id) {
    case PROP_SINGLE_CLICK:
      g_value_set_boolean(value, zub_tree_view_get_single_click(view));
      break;
    case PROP_SINGLE_CLICK_TIMEOUT:
      g_value_set_uint(value, zub_tree_view_get_single_click_timeout(view));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

void tree_view_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  auto *view = ZUB_TREE_VIEW(object);
  switch (prop_id) {
    case PROP_SINGLE_CLICK:
      zub_tree_view_set_single_click(view, g_value_get_boolean(value));
      break;
    case PROP_SINGLE_CLICK_TIMEOUT:
      zub_tree_view_set_single_click_timeout(view, g_value_get_uint(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

// The timer goes first: its callback and its destroy function both use the private data of this
// view.
void tree_view_finalize(GObject *object) {
  auto *view = ZUB_TREE_VIEW(object);
  ZubTreeViewPrivate *priv = priv_of(view);
  remove_hover_timeout(view);
  if (priv->hover_path != nullptr) gtk_tree_path_free(priv->hover_path);
  G_OBJECT_CLASS(zub_tree_view_parent_class)->finalize(object);
}

}  // namespace

static void zub_tree_view_class_init(ZubTreeViewClass *klass) {
  _zub_i18n_init();

  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = tree_view_finalize;
  object_class->get_property = tree_view_get_property;
  object_class->set_property = tree_view_set_property;

  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->button_press_event = tree_view_button_press_event;
  widget_class->button_release_event = tree_view_button_release_event;
  widget_class->motion_notify_event = tree_view_motion_notify_event;
  widget_class->leave_notify_event = tree_view_leave_notify_event;
  widget_class->drag_begin = tree_view_drag_begin;

  GTK_TREE_VIEW_CLASS(klass)->move_cursor = tree_view_move_cursor;

  // The strings are not copied by GObject. Literals and gettext results both stay valid for the
  // life of the process, which G_PARAM_STATIC_STRINGS requires.
  constexpr auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(
      object_class, PROP_SINGLE_CLICK,
      g_param_spec_boolean("single-click", _("Single Click"),
                           _("Whether the items in the view can be activated with single clicks"), FALSE, flags));
  g_object_class_install_property(
      object_class, PROP_SINGLE_CLICK_TIMEOUT,
      g_param_spec_uint("single-click-timeout", _("Single Click Timeout"),
                        _("The amount of time after which the item under the mouse cursor will be selected "
                          "automatically in single click mode"),
                        0, G_MAXUINT, 0, flags));
}

static void zub_tree_view_init(ZubTreeView *view) {
  ZubTreeViewPrivate *priv = zub_tree_view_get_instance_private(view);
  // 0 would pass the >= 0 test in remove_hover_timeout and be taken for a running timer.
  priv->single_click_timeout_id = -1;
  // Connected first, so that it can stop the emission before any other handler sees it.
  g_signal_connect(view, "row-activated", G_CALLBACK(tree_view_row_activated_first), nullptr);
}

GtkWidget *zub_tree_view_new(void) { return GTK_WIDGET(g_object_new(ZUB_TYPE_TREE_VIEW, nullptr)); }

// The precondition messages quote these expressions as written.
// clang-format off
gboolean zub_tree_view_get_single_click(const ZubTreeView *tree_view) {
  MK_RETURN_VAL_IF_FAIL(ZUB_IS_TREE_VIEW (tree_view), FALSE);
  return (priv_of(tree_view)->flags & FLAG_SINGLE_CLICK) != 0;
}

void zub_tree_view_set_single_click(ZubTreeView *tree_view, gboolean single_click) {
  MK_RETURN_IF_FAIL(ZUB_IS_TREE_VIEW (tree_view));
  ZubTreeViewPrivate *priv = priv_of(tree_view);
  // Both sides are reduced to true or false, because a gboolean may hold any nonzero value:
  // passing 2 while the mode is on counts as no change and sends no notification.
  if (((priv->flags & FLAG_SINGLE_CLICK) != 0) == (single_click != FALSE)) return;
  if (single_click)
    priv->flags |= FLAG_SINGLE_CLICK;
  else
    priv->flags &= ~FLAG_SINGLE_CLICK;
  g_object_notify(G_OBJECT(tree_view), "single-click");
}

guint zub_tree_view_get_single_click_timeout(const ZubTreeView *tree_view) {
  MK_RETURN_VAL_IF_FAIL(ZUB_IS_TREE_VIEW (tree_view), 0);
  return priv_of(tree_view)->single_click_timeout;
}

void zub_tree_view_set_single_click_timeout(ZubTreeView *tree_view, guint single_click_timeout) {
  MK_RETURN_IF_FAIL(ZUB_IS_TREE_VIEW (tree_view));
  ZubTreeViewPrivate *priv = priv_of(tree_view);
  if (priv->single_click_timeout == single_click_timeout) return;
  priv->single_click_timeout = single_click_timeout;
  // Drops a timer that was started with the old delay. The new delay applies from the next row the
  // pointer enters.
  remove_hover_timeout(tree_view);
  g_object_notify(G_OBJECT(tree_view), "single-click-timeout");
}
// clang-format on
