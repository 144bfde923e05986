/*
 * Puts a ZubIconView inside a standard view and translates between the two: the class slots
 * forward item operations to the child, while the child's signals come back as selection changes,
 * launcher actions and context menus. Items are opened by selecting them and then activating a
 * named action from the UI manager, so the selection has to be right before the action runs. The
 * sort menu and the model's sort column are kept in step in both directions. A middle press on
 * empty space starts a gesture, whose handlers stay connected to the child until the button is
 * released. Init must add the child before anything looks it up, since it is found through the bin
 * rather than stored.
 */
#include "window/views/abstract-icon-view.h"

#include <gdk/gdkkeysyms.h>
#include <glib/gi18n.h>

#include <cstdlib>

#include "browser/gtk-extensions.h"
#include "util/check.h"
#include "util/gobject.h"
#include "util/ref-ptr.h"

using morvek::GCharPtr;

struct _MorvekAbstractIconViewPrivate {
  // Zero while the sort menus are not merged into a UI manager.
  guint ui_merge_id = 0;
  // The middle-button gesture.
  gint gesture_start_x = 0, gesture_start_y = 0;
  // Stays equal to the start until the first motion event; gesture_path works on the difference
  // between the two points.
  gint gesture_current_x = 0, gesture_current_y = 0;
  // Handler ids on the icon view, zero when not connected. They are set and cleared together, so a
  // nonzero motion id means that a gesture is running.
  gulong gesture_expose_id = 0, gesture_motion_id = 0, gesture_release_id = 0;
  // The type-ahead key last seen and what it compiled to.
  GCharPtr search_key;
  // Owned, and compiled from search_key. The two must change together, because search_equal reuses
  // the pattern for as long as the key stays the same.
  GPatternSpec *search_pattern = nullptr;
  // Tells search_equal whether row names have to be case-folded before they are matched; it
  // belongs to the current pattern.
  bool search_case_sensitive = false;

  // Only the pattern needs freeing by hand; search_key releases its own string.
  ~_MorvekAbstractIconViewPrivate() {
    if (search_pattern) g_pattern_spec_free(search_pattern);
  }
};

MORVEK_DEFINE_ABSTRACT_TYPE_WITH_CXX_PRIVATE(MorvekAbstractIconView, morvek_abstract_icon_view,
                                             MORVEK_TYPE_STANDARD_VIEW, MorvekAbstractIconViewPrivate)

namespace {

// The same sort menu goes into the main menu and the folder context menu. The action names must
// match those that init adds to the action group, and sort_radio_changed looks two of them up by
// name.
const gchar ui_description[] =
    "<ui>"
    "<menubar name=\"main-menu\"><menu action=\"view-menu\">"
    "<placeholder name=\"placeholder-view-items-actions\">"
    "<menu action=\"arrange-items-menu\">"
    "<menuitem action=\"sort-by-natural-order\"/><menuitem action=\"sort-by-name\"/>"
    "<menuitem action=\"sort-by-size\"/><menuitem action=\"sort-by-type\"/><menuitem action=\"sort-by-mtime\"/>"
    "<separator/><menuitem action=\"sort-ascending\"/><menuitem action=\"sort-descending\"/>"
    "</menu></placeholder></menu></menubar>"
    "<popup action=\"folder-context-menu\"><placeholder name=\"placeholder-view-items-actions\">"
    "<menu action=\"arrange-items-menu\">"
    "<menuitem action=\"sort-by-natural-order\"/><menuitem action=\"sort-by-name\"/>"
    "<menuitem action=\"sort-by-size\"/><menuitem action=\"sort-by-type\"/><menuitem action=\"sort-by-mtime\"/>"
    "<separator/><menuitem action=\"sort-ascending\"/><menuitem action=\"sort-descending\"/>"
    "</menu></placeholder></popup>"
    "</ui>";

// The icon view is the bin's only child. The result is null while there is no child, which
// zoom_changed and view_flags_changed check for because property notifications can reach them at
// such a time.
ZubIconView *icon_view_of(MorvekStandardView *view) { return ZUB_ICON_VIEW(gtk_bin_get_child(GTK_BIN(view))); }

MorvekAbstractIconViewPrivate *priv_of(gpointer view) {
  return MORVEK_ABSTRACT_ICON_VIEW(view)->priv;
}

// The standard view's slots.

void connect_ui_manager(MorvekStandardView *view, GtkUIManager *ui_manager) {
  GError *error = nullptr;
  priv_of(view)->ui_merge_id = gtk_ui_manager_add_ui_from_string(ui_manager, ui_description, -1, &error);
  // A merge id of zero means that the description did not parse. g_error ends the program, as the
  // description is built in and a failure is a programming error.
  if (!priv_of(view)->ui_merge_id) g_error("Failed to merge MorvekAbstractIconView menus: %s", error->message);
}

// Clears the id after removing the menus, so a second call does nothing and a later
// connect_ui_manager starts afresh.
void disconnect_ui_manager(MorvekStandardView *view, GtkUIManager *ui_manager) {
  if (priv_of(view)->ui_merge_id) gtk_ui_manager_remove_ui(ui_manager, priv_of(view)->ui_merge_id);
  priv_of(view)->ui_merge_id = 0;
}

GList *get_selected_items(MorvekStandardView *view) { return zub_icon_view_get_selected_items(icon_view_of(view)); }
void select_all(MorvekStandardView *view) { zub_icon_view_select_all(icon_view_of(view)); }
void unselect_all(MorvekStandardView *view) { zub_icon_view_unselect_all(icon_view_of(view)); }
void select_path(MorvekStandardView *view, GtkTreePath *path) { zub_icon_view_select_path(icon_view_of(view), path); }
void unselect_path(MorvekStandardView *view, GtkTreePath *path) {
  zub_icon_view_unselect_path(icon_view_of(view), path);
}
gboolean path_is_selected(MorvekStandardView *view, GtkTreePath *path) {
  return zub_icon_view_path_is_selected(icon_view_of(view), path);
}

// The name renderer is made editable just for this call, so that start_editing can open the editor
// in the name cell. Its previous mode is put back afterwards, which leaves names as they were for
// ordinary clicks.
void set_cursor(MorvekStandardView *view, GtkTreePath *path, gboolean start_editing) {
  GtkCellRendererMode mode;
  g_object_get(view->name_renderer, "mode", &mode, nullptr);
  g_object_set(view->name_renderer, "mode", GTK_CELL_RENDERER_MODE_EDITABLE, nullptr);
  zub_icon_view_set_cursor(icon_view_of(view), path, view->name_renderer, start_editing);
  g_object_set(view->name_renderer, "mode", mode, nullptr);
}

void scroll_to_path(MorvekStandardView *view, GtkTreePath *path, gboolean use_align, gfloat row_align,
                    gfloat col_align) {
  zub_icon_view_scroll_to_path(icon_view_of(view), path, use_align, row_align, col_align);
}

// Coordinates at or below zero count as no item and are not passed on. The caller frees the
// returned path.
GtkTreePath *get_path_at_pos(MorvekStandardView *view, gint x, gint y) {
  if (x <= 0 || y <= 0) return nullptr;
  return zub_icon_view_get_path_at_pos(icon_view_of(view), x, y);
}

gboolean get_visible_range(MorvekStandardView *view, GtkTreePath **start, GtkTreePath **end) {
  return zub_icon_view_get_visible_range(icon_view_of(view), start, end);
}

// Marks the item itself as the drop target, as opposed to a position beside it.
void highlight_path(MorvekStandardView *view, GtkTreePath *path) {
  zub_icon_view_set_drag_dest_item(icon_view_of(view), path, ZUB_ICON_VIEW_DROP_INTO);
}

// Type-ahead.

gboolean search_equal(GtkTreeModel *model, gint column, const gchar *key, GtkTreeIter *iter, gpointer data) {
  // Follows GTK's search convention, which is the reverse of a usual equality test: FALSE means
  // the row matches and TRUE means it does not. A row whose value has no string form never
  // matches.
  MorvekAbstractIconViewPrivate *priv = priv_of(data);
  GValue value = G_VALUE_INIT, text = G_VALUE_INIT;
  gtk_tree_model_get_value(model, iter, column, &value);
  g_value_init(&text, G_TYPE_STRING);
  const bool converted = g_value_transform(&value, &text);
  g_value_unset(&value);
  if (!converted || !g_value_get_string(&text)) {
    g_value_unset(&text);
    return TRUE;
  }
  // The function runs once per row tried, so the key is normalised and compiled only when it
  // differs from the last one.
  if (!priv->search_key || strcmp(priv->search_key.get(), key) != 0) {
    gchar *normalized = g_utf8_normalize(key, -1, G_NORMALIZE_ALL);
    if (!normalized) normalized = g_strdup("");
    gchar *lower = g_utf8_strdown(normalized, -1);
    // An upper-case letter in the key makes the search case-sensitive. Typing "Rep" gives the
    // pattern "Rep*", which finds "Report" but not "report"; typing "rep" gives "rep*", matched
    // against folded names, which finds both. Comparing after normalisation keeps a mere
    // difference in composed characters from looking like a difference in case.
    priv->search_case_sensitive = strcmp(lower, normalized) != 0;
    g_free(lower);
    gchar *pattern_text;
    if (priv->search_case_sensitive) {
      pattern_text = g_strconcat(normalized, "*", nullptr);
    } else {
      gchar *folded = g_utf8_casefold(normalized, -1);
      // The trailing star turns the pattern into a prefix match. Stars and question marks typed by
      // the user keep their wildcard meaning, so "*.txt" becomes "*.txt*" and matches anywhere in
      // the name.
      pattern_text = g_strconcat(folded, "*", nullptr);
      g_free(folded);
    }
    g_free(normalized);
    if (priv->search_pattern) g_pattern_spec_free(priv->search_pattern);
    priv->search_pattern = g_pattern_spec_new(pattern_text);
    g_free(pattern_text);
    priv->search_key.reset(g_strdup(key));
  }
  // The name gets the same normalisation as the key, or an accented letter stored in decomposed
  // form would not match its composed form. A null result means the name is not valid UTF-8, and
  // the row is then skipped.
  gchar *normalized = g_utf8_normalize(g_value_get_string(&text), -1, G_NORMALIZE_ALL);
  g_value_unset(&text);
  if (!normalized) return TRUE;
  gchar *subject = priv->search_case_sensitive ? normalized : g_utf8_casefold(normalized, -1);
  const gboolean match = g_pattern_spec_match_string(priv->search_pattern, subject);
  // In a case-sensitive search subject is the same pointer as normalized, so freeing both would
  // free it twice.
  if (subject != normalized) g_free(subject);
  g_free(normalized);
  return !match;
}

// Opening.

GtkAction *launcher_action(MorvekStandardView *view, const gchar *name) {
  // Null before a UI manager is set or when it has no such action; activate then does nothing.
  return view->ui_manager ? morvek_gtk_ui_manager_get_action_by_name(view->ui_manager, name) : nullptr;
}

void activate(MorvekStandardView *view, const gchar *name) {
  if (GtkAction *action = launcher_action(view, name)) gtk_action_activate(action);
}

// The caller owns a reference to the result, since gtk_tree_model_get adds one for object columns.
// Null when the path no longer leads to a row.
MorvekFile *file_at(MorvekStandardView *view, GtkTreePath *path) {
  GtkTreeIter iter;
  MorvekFile *file = nullptr;
  if (gtk_tree_model_get_iter(GTK_TREE_MODEL(view->model), &iter, path))
    gtk_tree_model_get(GTK_TREE_MODEL(view->model), &iter, MORVEK_COLUMN_FILE, &file, -1);
  return file;
}

// The launcher action that opens file: folders in a new window when an odd number of the
// preference, Ctrl and the middle button say so.
const gchar *open_action_for(MorvekStandardView *view, MorvekFile *file, bool ctrl, bool middle) {
  if (!file || !morvek_file_is_directory(file)) return "open";
  gboolean always_new = FALSE;
  g_object_get(view->preferences, "always-new-window", &always_new, nullptr);
  // Each input flips the choice. With the preference off, Ctrl alone gives 1 and a new window;
  // with it on, Ctrl gives 2 and the same window, and Ctrl plus the middle button gives 3 and a
  // new window again.
  const int votes = int(!!always_new) + int(ctrl) + int(middle);
  return votes % 2 ? "open-in-new-window" : "open-in-same-window";
}

// The path only decides which action is used. The action itself is given no path, so callers
// select the item first.
void open_path(MorvekStandardView *view, GtkTreePath *path, bool ctrl, bool middle) {
  MorvekFile *file = file_at(view, path);
  activate(view, open_action_for(view, file, ctrl, middle));
  if (file) g_object_unref(file);
}

// Reduces the selection to the activated item before opening, so that other selected items are not
// opened along with it.
void item_activated(ZubIconView *icon_view, GtkTreePath *path, MorvekStandardView *view) {
  zub_icon_view_unselect_all(icon_view);
  zub_icon_view_select_path(icon_view, path);
  // The modifiers of the click that activated it; the pointer's own state when there is no event.
  GdkModifierType state = GdkModifierType(0);
  if (!gtk_get_current_event_state(&state))
    gdk_window_get_pointer(gtk_widget_get_window(GTK_WIDGET(icon_view)), nullptr, nullptr, &state);
  open_path(view, path, (state & GDK_CONTROL_MASK) != 0, false);
}

gboolean key_press(ZubIconView *, GdkEventKey *event, MorvekStandardView *view) {
  // Drops Caps Lock, Num Lock and mouse button bits, which would otherwise make a plain Return
  // look modified.
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  // Return is accepted alone or with Ctrl; with Shift or Alt it is left to other handlers. A
  // single selected folder follows the new-window rule, while several items use plain "open" and
  // Ctrl makes no difference. The key is consumed even with nothing selected, so the icon view
  // does not act on it as well.
  if ((event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) && (mods & ~GDK_CONTROL_MASK) == 0) {
    GList *selected = view->selected_files;
    if (selected && !selected->next)
      activate(view, open_action_for(view, MORVEK_FILE(selected->data), (mods & GDK_CONTROL_MASK) != 0, false));
    else if (selected)
      activate(view, "open");
    return TRUE;
  }
  if (event->keyval == GDK_KEY_Menu || (event->keyval == GDK_KEY_F10 && (mods & GDK_SHIFT_MASK))) {
    // Button 0 tells that the menu was opened from the keyboard, not by a mouse button.
    morvek_standard_view_context_menu(view, 0, event->time);
    return TRUE;
  }
  return FALSE;
}

// Gestures.

const gchar *gesture_path(MorvekAbstractIconViewPrivate *priv) {
  // A direction counts when the pointer has moved more than 40 pixels along one axis and at most
  // 39 along the other, so no two cases can hold at once. From (100,100) to (110,50) is 50 up and
  // 10 across, which opens the parent; to (150,50) is 50 on both axes and gives nothing.
  const gint x0 = priv->gesture_start_x, y0 = priv->gesture_start_y;
  const gint x1 = priv->gesture_current_x, y1 = priv->gesture_current_y;
  if (y0 - y1 > 40 && std::abs(x0 - x1) <= 39) return "/main-menu/go-menu/open-parent-in-same-window";
  if (x0 - x1 > 40 && std::abs(y0 - y1) <= 39) return "/main-menu/go-menu/back";
  if (x1 - x0 > 40 && std::abs(y0 - y1) <= 39) return "/main-menu/go-menu/forward";
  if (y1 - y0 > 40 && std::abs(x0 - x1) <= 39) return "/main-menu/view-menu/reload";
  return nullptr;
}

GtkAction *gesture_action(MorvekStandardView *view) {
  const gchar *path = gesture_path(priv_of(view));
  return path && view->ui_manager ? gtk_ui_manager_get_action(view->ui_manager, path) : nullptr;
}

// Draws the icon of the action that a release would trigger now, centred on the press point and
// greyed when the action is insensitive. It is connected after the default handler, so the icon
// lands on top of the items, and it returns FALSE in every case so that the expose goes on.
gboolean gesture_expose(GtkWidget *widget, GdkEventExpose *event, MorvekStandardView *view) {
  GtkAction *action = gesture_action(view);
  if (!action) return FALSE;
  gchar *stock_id = nullptr;
  g_object_get(action, "stock-id", &stock_id, nullptr);
  if (!stock_id) return FALSE;
  GtkIconSet *set = gtk_style_lookup_icon_set(gtk_widget_get_style(widget), stock_id);
  g_free(stock_id);
  if (!set) return FALSE;
  GdkPixbuf *icon = gtk_icon_set_render_icon(set, gtk_widget_get_style(widget), gtk_widget_get_direction(widget),
                                             gtk_action_is_sensitive(action) ? GTK_STATE_NORMAL : GTK_STATE_INSENSITIVE,
                                             GTK_ICON_SIZE_DND, widget, nullptr);
  if (!icon) return FALSE;
  MorvekAbstractIconViewPrivate *priv = priv_of(view);
  cairo_t *cr = gdk_cairo_create(event->window);
  gdk_cairo_set_source_pixbuf(cr, icon, priv->gesture_start_x - gdk_pixbuf_get_width(icon) / 2,
                              priv->gesture_start_y - gdk_pixbuf_get_height(icon) / 2);
  cairo_paint(cr);
  cairo_destroy(cr);
  g_object_unref(icon);
  return FALSE;
}

gboolean gesture_motion(GtkWidget *widget, GdkEventMotion *event, MorvekStandardView *view) {
  MorvekAbstractIconViewPrivate *priv = priv_of(view);
  // While the pointer is still at the press point the whole widget is redrawn; after that only the
  // icon's square is, as the icon does not follow the pointer.
  if (priv->gesture_current_x == priv->gesture_start_x && priv->gesture_current_y == priv->gesture_start_y) {
    gtk_widget_queue_draw(widget);
  } else {
    gint w = 32, h = 32;
    gtk_icon_size_lookup(GTK_ICON_SIZE_DND, &w, &h);
    gint wx, wy;
    // The press point is in content coordinates but gtk_widget_queue_draw_area takes widget
    // coordinates, and the two differ once the view is scrolled.
    zub_icon_view_icon_to_widget_coords(ZUB_ICON_VIEW(widget), priv->gesture_start_x, priv->gesture_start_y, &wx, &wy);
    gtk_widget_queue_draw_area(widget, wx - w / 2, wy - h / 2, w, h);
  }
  priv->gesture_current_x = gint(event->x);
  priv->gesture_current_y = gint(event->y);
  // Stops the event here, so the icon view does not treat the movement as its own during a
  // gesture.
  return TRUE;
}

// Each id is zeroed as its handler is disconnected, which makes a repeated call harmless. The
// final redraw wipes the gesture icon.
void end_gesture(MorvekStandardView *view) {
  MorvekAbstractIconViewPrivate *priv = priv_of(view);
  GtkWidget *child = GTK_WIDGET(icon_view_of(view));
  for (gulong *id : {&priv->gesture_expose_id, &priv->gesture_motion_id, &priv->gesture_release_id})
    if (*id) g_signal_handler_disconnect(child, std::exchange(*id, 0));
  gtk_widget_queue_draw(child);
}

gboolean gesture_release(GtkWidget *, GdkEventButton *event, MorvekStandardView *view) {
  if (event->button != 2) return FALSE;
  MorvekAbstractIconViewPrivate *priv = priv_of(view);
  // The release point is stored first because gesture_action reads it; the pointer may have moved
  // since the last motion event.
  priv->gesture_current_x = gint(event->x);
  priv->gesture_current_y = gint(event->y);
  GtkAction *action = gesture_action(view);
  // The handlers go before the action runs, because the action may switch folders and change the
  // view. Nothing in the view is touched after it.
  end_gesture(view);
  if (action) gtk_action_activate(action);
  return FALSE;
}

gboolean button_press(ZubIconView *icon_view, GdkEventButton *event, MorvekStandardView *view) {
  // Double and triple clicks arrive as additional event types and are left to the icon view.
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  // Button events come in the content (bin window) coordinates.
  GtkTreePath *path = nullptr;
  zub_icon_view_get_item_at_pos(icon_view, gint(event->x), gint(event->y), &path, nullptr);
  if (event->button == 3) {
    if (path) {
      // A right click on an item that is already selected keeps the whole selection, so the menu
      // applies to all of it. On an unselected item the selection is replaced, or extended if Ctrl
      // is held.
      if (!zub_icon_view_path_is_selected(icon_view, path)) {
        if (!(event->state & GDK_CONTROL_MASK)) zub_icon_view_unselect_all(icon_view);
        zub_icon_view_select_path(icon_view, path);
      }
      morvek_standard_view_queue_popup(view, event);
    } else if ((event->state & gtk_accelerator_get_default_mod_mask()) == 0) {
      zub_icon_view_unselect_all(icon_view);
      morvek_standard_view_context_menu(view, 3, event->time);
    }
    if (path) gtk_tree_path_free(path);
    return TRUE;
  }
  if (event->button == 2) {
    zub_icon_view_unselect_all(icon_view);
    if (path) {
      zub_icon_view_select_path(icon_view, path);
      open_path(view, path, (event->state & GDK_CONTROL_MASK) != 0, true);
      gtk_tree_path_free(path);
    } else {
      MorvekAbstractIconViewPrivate *priv = priv_of(view);
      // A press can arrive while the last gesture is still connected, if its release never got
      // here. Ending it first keeps its handlers from being left behind when the ids are
      // overwritten.
      if (priv->gesture_motion_id) end_gesture(view);
      priv->gesture_start_x = priv->gesture_current_x = gint(event->x);
      priv->gesture_start_y = priv->gesture_current_y = gint(event->y);
      priv->gesture_expose_id =
          g_signal_connect_after(icon_view, "expose-event", G_CALLBACK(gesture_expose), view);
      priv->gesture_motion_id = g_signal_connect(icon_view, "motion-notify-event", G_CALLBACK(gesture_motion), view);
      priv->gesture_release_id =
          g_signal_connect(icon_view, "button-release-event", G_CALLBACK(gesture_release), view);
    }
    return TRUE;
  }
  if (path) gtk_tree_path_free(path);
  // Left clicks go on to the icon view, which does its own selecting and dragging.
  return FALSE;
}

// Keeping the centre item through a zoom change.

gboolean scroll_idle(gpointer data) {
  // The pair is the icon view and the path, both owned by the idle source and released in
  // scroll_idle_done. Returning FALSE makes it run once.
  auto **pair = static_cast<gpointer *>(data);
  auto *icon_view = ZUB_ICON_VIEW(pair[0]);
  auto *path = static_cast<GtkTreePath *>(pair[1]);
  if (zub_icon_view_get_model(icon_view)) zub_icon_view_scroll_to_path(icon_view, path, TRUE, 0.5f, 0.5f);
  return FALSE;
}

void scroll_idle_done(gpointer data) {
  auto **pair = static_cast<gpointer *>(data);
  g_object_unref(pair[0]);
  gtk_tree_path_free(static_cast<GtkTreePath *>(pair[1]));
  g_free(pair);
}

// Finds an item near the middle of the view and scrolls it back to the centre once the new sizes
// are in effect. The item has to be found before the sizes are invalidated, while the old layout
// still tells what the user was looking at.
void zoom_changed(MorvekStandardView *view) {
  ZubIconView *icon_view = icon_view_of(view);
  if (!icon_view) return;
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(icon_view), &a);
  const gint x = a.width / 2, y = a.height / 2;
  GtkTreePath *target = zub_icon_view_get_path_at_pos(icon_view, x, y);
  // If the exact centre falls in a gap, the four corners of a growing square around it are tried,
  // 10 to 190 pixels out. The first hit wins and ends the search.
  for (gint d = 10; !target && d < 200; d += 10) {
    const gint probes[4][2] = {{x - d, y - d}, {x + d, y - d}, {x + d, y + d}, {x - d, y + d}};
    for (auto &p : probes)
      if (!target) target = zub_icon_view_get_path_at_pos(icon_view, p[0], p[1]);
  }
  if (!target) {
    GtkTreePath *first = nullptr, *last = nullptr;
    if (zub_icon_view_get_visible_range(icon_view, &first, &last)) {
      // With no item near the centre, one end of the visible range is used: rows 4 to 9 have a
      // span of 5 and give the last, rows 4 to 5 a span of 1 and give the first. The end that is
      // not used is freed here.
      const gint span = gtk_tree_path_get_indices(last)[0] - gtk_tree_path_get_indices(first)[0];
      target = span >= 2 ? last : first;
      gtk_tree_path_free(span >= 2 ? first : last);
    }
  }
  zub_icon_view_invalidate_sizes(icon_view);
  if (!target) return;
  auto **pair = g_new(gpointer, 2);
  pair[0] = g_object_ref(icon_view);
  pair[1] = target;
  // Default idle priority is below that of GTK's resizing and redrawing, so pending work of that
  // kind goes first.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, scroll_idle, pair, scroll_idle_done);
}

void view_flags_changed(MorvekStandardView *view) {
  ZubIconView *icon_view = icon_view_of(view);
  if (!icon_view) return;
  // A hidden meta text is neither measured nor drawn, yet handing it each item's file would build
  // that file's meta text for every item the icon view measures.
  gint flags = 0;
  g_object_get(view, "view-flags", &flags, nullptr);
  GtkCellLayout *layout = GTK_CELL_LAYOUT(icon_view);
  if (flags & MORVEK_VIEW_FLAGS_META) {
    gtk_cell_layout_set_attributes(layout, view->meta_renderer, "file", MORVEK_COLUMN_FILE, nullptr);
  } else {
    gtk_cell_layout_clear_attributes(layout, view->meta_renderer);
    // Clearing the attributes only stops further updates; the renderer would still hold the last
    // file it was given.
    g_object_set(view->meta_renderer, "file", nullptr, nullptr);
  }
  zub_icon_view_invalidate_sizes(icon_view);
}

// Sorting.

void sort_radio_changed(GtkRadioAction *, GtkRadioAction *, MorvekStandardView *view) {
  // A radio action reports the current value of its whole group, so any one member will do. Both
  // groups are read because this handler serves both.
  GtkAction *column_action = gtk_action_group_get_action(view->action_group, "sort-by-name");
  GtkAction *order_action = gtk_action_group_get_action(view->action_group, "sort-ascending");
  const gint column = gtk_radio_action_get_current_value(GTK_RADIO_ACTION(column_action));
  const gint order = gtk_radio_action_get_current_value(GTK_RADIO_ACTION(order_action));
  gint current_column;
  GtkSortType current_order;
  // Nothing to do when the model is already sorted this way; this spares a needless sort.
  if (gtk_tree_sortable_get_sort_column_id(GTK_TREE_SORTABLE(view->model), &current_column, &current_order) &&
      current_column == column && gint(current_order) == order)
    return;
  gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(view->model), column, GtkSortType(order));
}

// The way back from sort_radio_changed: a sort order set on the model by other means is shown in
// the menus. An unsorted model leaves the radio actions as they are.
void sort_column_changed(GtkTreeSortable *sortable, MorvekStandardView *view) {
  gint column;
  GtkSortType order;
  if (!gtk_tree_sortable_get_sort_column_id(sortable, &column, &order)) return;
  GtkAction *column_action = gtk_action_group_get_action(view->action_group, "sort-by-name");
  GtkAction *order_action = gtk_action_group_get_action(view->action_group, "sort-ascending");
  morvek_signal_handlers_block_by_func(column_action, reinterpret_cast<gpointer>(sort_radio_changed), view);
  morvek_signal_handlers_block_by_func(order_action, reinterpret_cast<gpointer>(sort_radio_changed), view);
  // A column that only the details view offers (owner, permissions, ...) leaves the radio group
  // as it was: GTK keeps one member of a radio group active.
  for (GSList *lp = gtk_radio_action_get_group(GTK_RADIO_ACTION(column_action)); lp; lp = lp->next) {
    gint value;
    g_object_get(lp->data, "value", &value, nullptr);
    if (value == column) gtk_toggle_action_set_active(GTK_TOGGLE_ACTION(lp->data), TRUE);
  }
  gtk_radio_action_set_current_value(GTK_RADIO_ACTION(order_action), order);
  morvek_signal_handlers_unblock_by_func(column_action, reinterpret_cast<gpointer>(sort_radio_changed), view);
  morvek_signal_handlers_unblock_by_func(order_action, reinterpret_cast<gpointer>(sort_radio_changed), view);
}

void model_changed(ZubIconView *icon_view) {
  zub_icon_view_set_search_column(icon_view, MORVEK_COLUMN_NAME);
  // The view hands the icon view a model whose rows are all there (a folder is read before it is
  // shown), so nothing is left to coalesce: lay it out in the next resize pass rather than after
  // the icon view's relayout delay, which would hold back the folder's first paint.
  if (zub_icon_view_get_model(icon_view)) gtk_widget_queue_resize(GTK_WIDGET(icon_view));
}

void style_set(GtkWidget *widget, GtkStyle *previous) {
  // The fallback values match the defaults of the style properties installed in class_init.
  gint column_spacing = 6, row_spacing = 6;
  gtk_widget_style_get(widget, "column-spacing", &column_spacing, "row-spacing", &row_spacing, nullptr);
  if (GtkWidget *child = gtk_bin_get_child(GTK_BIN(widget))) {
    zub_icon_view_set_column_spacing(ZUB_ICON_VIEW(child), column_spacing);
    zub_icon_view_set_row_spacing(ZUB_ICON_VIEW(child), row_spacing);
  }
  GTK_WIDGET_CLASS(morvek_abstract_icon_view_parent_class)->style_set(widget, previous);
}

}  // namespace

static void morvek_abstract_icon_view_class_init(MorvekAbstractIconViewClass *klass) {
  GTK_WIDGET_CLASS(klass)->style_set = style_set;
  auto *view_class = MORVEK_STANDARD_VIEW_CLASS(klass);
  view_class->connect_ui_manager = connect_ui_manager;
  view_class->disconnect_ui_manager = disconnect_ui_manager;
  view_class->get_selected_items = get_selected_items;
  view_class->select_all = select_all;
  view_class->unselect_all = unselect_all;
  view_class->select_path = select_path;
  view_class->unselect_path = unselect_path;
  view_class->path_is_selected = path_is_selected;
  view_class->set_cursor = set_cursor;
  view_class->scroll_to_path = scroll_to_path;
  view_class->get_path_at_pos = get_path_at_pos;
  view_class->get_visible_range = get_visible_range;
  view_class->highlight_path = highlight_path;

  // Read-only style properties: themes and subclasses set them through GTK styles, and style_set
  // passes them to the icon view.
  gtk_widget_class_install_style_property(
      GTK_WIDGET_CLASS(klass), g_param_spec_int("column-spacing", "column-spacing", "column-spacing", 0, G_MAXINT, 6,
                                                GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  gtk_widget_class_install_style_property(
      GTK_WIDGET_CLASS(klass), g_param_spec_int("row-spacing", "row-spacing", "row-spacing", 0, G_MAXINT, 6,
                                                GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
}

static void morvek_abstract_icon_view_init(MorvekAbstractIconView *self) {
  self->priv = morvek_abstract_icon_view_get_instance_private(self);
  auto *view = MORVEK_STANDARD_VIEW(self);
  g_signal_connect(view, "notify::zoom-level", G_CALLBACK(+[](GObject *o, GParamSpec *) {
                     zoom_changed(MORVEK_STANDARD_VIEW(o));
                   }),
                   nullptr);
  // Connected after, so that ordinary handlers of the same notification have run before the meta
  // text is set up.
  g_signal_connect_after(view, "notify::view-flags", G_CALLBACK(+[](GObject *o, GParamSpec *) {
                           view_flags_changed(MORVEK_STANDARD_VIEW(o));
                         }),
                         nullptr);

  GtkWidget *icon_view = zub_icon_view_new();
  g_signal_connect(icon_view, "notify::model", G_CALLBACK(+[](GObject *o, GParamSpec *) {
                     model_changed(ZUB_ICON_VIEW(o));
                   }),
                   nullptr);
  g_signal_connect(icon_view, "button-press-event", G_CALLBACK(button_press), view);
  g_signal_connect(icon_view, "key-press-event", G_CALLBACK(key_press), view);
  g_signal_connect(icon_view, "item-activated", G_CALLBACK(item_activated), view);
  // Swapped, so the view arrives as the first argument that morvek_standard_view_selection_changed
  // expects.
  g_signal_connect_swapped(icon_view, "selection-changed", G_CALLBACK(morvek_standard_view_selection_changed), view);
  gtk_container_add(GTK_CONTAINER(view), icon_view);
  gtk_widget_show(icon_view);
  zub_icon_view_set_enable_search(ZUB_ICON_VIEW(icon_view), TRUE);
  zub_icon_view_set_search_equal_func(ZUB_ICON_VIEW(icon_view), search_equal, self, nullptr);
  self->priv->search_key.reset(g_strdup(""));
  // The key and pattern start out as a valid pair, so search_equal has a pattern even if the first
  // key equals the stored one.
  self->priv->search_pattern = g_pattern_spec_new("*");
  zub_icon_view_set_selection_mode(ZUB_ICON_VIEW(icon_view), GTK_SELECTION_MULTIPLE);

  GtkCellLayout *layout = GTK_CELL_LAYOUT(icon_view);
  gtk_cell_layout_pack_start(layout, view->icon_renderer, FALSE);
  gtk_cell_layout_pack_start(layout, view->name_renderer, TRUE);
  gtk_cell_layout_pack_end(layout, view->meta_renderer, TRUE);
  for (GtkCellRenderer *cell : {view->icon_renderer, view->name_renderer, view->meta_renderer}) {
    g_object_set(cell, "follow-state", TRUE, nullptr);
    gtk_cell_layout_set_attributes(layout, cell, "file", MORVEK_COLUMN_FILE, nullptr);
  }
  // The loop above gave the meta renderer a file regardless of the flags; this takes it away again
  // if meta text is off.
  view_flags_changed(view);

  // The values are model column numbers, which sort_radio_changed hands to the model unchanged.
  // The order entries below hold GtkSortType values for the same reason.
  const GtkRadioActionEntry column_entries[] = {
      {"sort-by-natural-order", nullptr, N_("Natural _order"), nullptr,
       N_("Keep items sorted as they are listed on the file system"), MORVEK_COLUMN_NONE},
      {"sort-by-name", nullptr, N_("Sort By _Name"), nullptr, N_("Keep items sorted by their name"),
       MORVEK_COLUMN_NAME},
      {"sort-by-size", nullptr, N_("Sort By _Size"), nullptr, N_("Keep items sorted by their size"),
       MORVEK_COLUMN_SIZE},
      {"sort-by-type", nullptr, N_("Sort By _Type"), nullptr, N_("Keep items sorted by their type"),
       MORVEK_COLUMN_TYPE},
      {"sort-by-mtime", nullptr, N_("Sort By Modification _Date"), nullptr,
       N_("Keep items sorted by their modification date"), MORVEK_COLUMN_DATE_MODIFIED},
  };
  const GtkRadioActionEntry order_entries[] = {
      {"sort-ascending", nullptr, N_("_Ascending"), nullptr, N_("Sort items in ascending order"), GTK_SORT_ASCENDING},
      {"sort-descending", nullptr, N_("_Descending"), nullptr, N_("Sort items in descending order"),
       GTK_SORT_DESCENDING},
  };
  const GtkActionEntry menu_entry = {"arrange-items-menu", nullptr, N_("Arran_ge Items"), nullptr, nullptr, nullptr};
  gtk_action_group_add_actions(view->action_group, &menu_entry, 1, nullptr);
  gtk_action_group_add_radio_actions(view->action_group, column_entries, G_N_ELEMENTS(column_entries),
                                     MORVEK_COLUMN_NAME, G_CALLBACK(sort_radio_changed), view);
  gtk_action_group_add_radio_actions(view->action_group, order_entries, G_N_ELEMENTS(order_entries),
                                     GTK_SORT_ASCENDING, G_CALLBACK(sort_radio_changed), view);
  g_signal_connect(view->model, "sort-column-changed", G_CALLBACK(sort_column_changed), view);
  // The radio groups start at name and ascending; this call replaces that with the sort the model
  // already has, which raised no signal here.
  sort_column_changed(GTK_TREE_SORTABLE(view->model), view);
}

// Subclasses can call this from their own init, because GObject runs the parent's init first and
// the child exists by then.
ZubIconView *morvek_abstract_icon_view_get_icon_view(MorvekAbstractIconView *view) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_ABSTRACT_ICON_VIEW(view), nullptr);
  return icon_view_of(MORVEK_STANDARD_VIEW(view));
}
