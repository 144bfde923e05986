// Type-ahead search of ZubIconView: a popup entry below the view; the first row whose search-column
// text starts with the typed text becomes the selected cursor row, Up and Down step through
// further matches, and the popup hides itself after five seconds without use.

#include <gdk/gdkkeysyms.h>

#include <cstring>

#include "util/check.h"
#include "widgets/compat.h"
#include "widgets/icon-view/private.h"

namespace zub::icon_view {

namespace {

// Milliseconds, the unit g_timeout_add_full takes.
constexpr guint kSearchTimeout = 5000;

// The result follows strcmp, not a predicate: FALSE means the row matches. A value that GLib can
// transform to a string is searchable, so an integer 42 matches the key "4". A value that cannot
// be transformed, a null string or invalid UTF-8 leaves retval TRUE, and the row is passed over.
gboolean default_search_equal_func(GtkTreeModel *model, gint column, const gchar *key, GtkTreeIter *iter, gpointer) {
  GValue value = G_VALUE_INIT, text = G_VALUE_INIT;
  gtk_tree_model_get_value(model, iter, column, &value);
  g_value_init(&text, G_TYPE_STRING);
  gboolean retval = TRUE;
  if (g_value_type_transformable(G_VALUE_TYPE(&value), G_TYPE_STRING) && g_value_transform(&value, &text)) {
    const gchar *str = g_value_get_string(&text);
    if (str != nullptr) {
      gchar *normalized_str = g_utf8_normalize(str, -1, G_NORMALIZE_ALL);
      gchar *normalized_key = g_utf8_normalize(key, -1, G_NORMALIZE_ALL);
      // g_utf8_normalize returns null for invalid UTF-8. g_free accepts null, so the frees below
      // need no check of their own.
      if (normalized_str != nullptr && normalized_key != nullptr) {
        // Folding comes after normalizing, so that an accented letter compares equal whether it is
        // stored as one code point or as a letter plus a combining mark.
        gchar *case_str = g_utf8_casefold(normalized_str, -1);
        gchar *case_key = g_utf8_casefold(normalized_key, -1);
        // Compares only as many bytes as the key has: "ap" matches "Apple" but not "grape". An
        // empty key would match any text; search_init and search_move return before they get here
        // with one.
        if (std::strncmp(case_key, case_str, std::strlen(case_key)) == 0) retval = FALSE;
        g_free(case_key);
        g_free(case_str);
      }
      g_free(normalized_key);
      g_free(normalized_str);
    }
  }
  g_value_unset(&text);
  g_value_unset(&value);
  return retval;
}

// Right edge on the view's right edge, top on its bottom, and always wholly on the screen.
void default_search_position_func(ZubIconView *view, GtkWidget *search_dialog, gpointer) {
  GdkWindow *window = zub_gtk_widget_get_window(GTK_WIDGET(view));
  // An unrealized view has no place on the screen, so the popup is left where it is.
  if (window == nullptr) return;
  GdkScreen *screen = zub_gdk_drawable_get_screen(GDK_DRAWABLE(window));
  // Realized before it is measured and moved, because the popup may not have been shown yet.
  gtk_widget_realize(search_dialog);
  gint x, y, w, h;
  // The origin is in root window coordinates, which is what gtk_window_move needs for the popup.
  gdk_window_get_origin(window, &x, &y);
  zub_gdk_drawable_get_size(GDK_DRAWABLE(window), &w, &h);
  GtkRequisition requisition;
  gtk_widget_size_request(search_dialog, &requisition);
  const gint screen_width = gdk_screen_get_width(screen), screen_height = gdk_screen_get_height(screen);
  // With x = 100, w = 400 and a popup 150 wide, px is 350 and the right edges meet at 500. On a
  // screen 480 wide it is pulled back to 330.
  gint px = x + w - requisition.width;
  if (px + requisition.width > screen_width) px = screen_width - requisition.width;
  // The clamp to zero comes last and wins: a popup wider than the screen keeps its left edge
  // visible and runs off at the right.
  if (px < 0) px = 0;
  gint py = y + h;
  if (py + requisition.height > screen_height) py = screen_height - requisition.height;
  if (py < 0) py = 0;
  gtk_window_move(GTK_WINDOW(search_dialog), px, py);
}

gboolean search_timeout(gpointer data) {
  auto *view = ZUB_ICON_VIEW(data);
  // GLib runs timeouts without the GDK lock, so it is taken here before any widget is touched.
  gdk_threads_enter();
  // Cleared first, or search_dialog_hide would remove the source that is running now. Returning
  // FALSE is what ends it.
  view->priv->search_timeout_id = 0;
  search_dialog_hide(view);
  gdk_threads_leave();
  return FALSE;
}

// Replaces a running timer, so at most one is pending per view. The source holds no reference to
// the view, which is why search_dispose has to remove it.
void add_search_timeout(ZubIconView *view) {
  auto *priv = view->priv;
  if (priv->search_timeout_id != 0) g_source_remove(priv->search_timeout_id);
  priv->search_timeout_id = g_timeout_add_full(G_PRIORITY_LOW, kSearchTimeout, search_timeout, view, nullptr);
}

// Does nothing when no timer runs. Only start_search begins one; typing and stepping merely extend
// it.
void restart_search_timeout(ZubIconView *view) {
  if (view->priv->search_timeout_id != 0) add_search_timeout(view);
}

// Counts matches from the iterator on; the n-th one becomes the selected cursor row.
bool search_iter(ZubIconView *view, GtkTreeIter *iter, const gchar *text, gint *count, gint n) {
  auto *priv = view->priv;
  // gtk_tree_model_iter_next moves between siblings, so the walk covers the rows on the iterator's
  // level and not their children.
  do {
    if (!priv->search_equal_func(priv->model, priv->search_column, text, iter, priv->search_equal_data)) {
      // With matches in rows 2, 5 and 9 and n = 2, the count reaches 2 at row 5, which is
      // selected. The count belongs to the caller and must be 0 for a fresh walk.
      if (++*count == n) {
        GtkTreePath *path = gtk_tree_model_get_path(priv->model, iter);
        zub_icon_view_select_path(view, path);
        zub_icon_view_set_cursor(view, path, nullptr, FALSE);
        gtk_tree_path_free(path);
        return true;
      }
    }
  } while (gtk_tree_model_iter_next(priv->model, iter));
  // A failed walk has used up the iterator; a caller that wants to search again must fetch the
  // first one anew.
  return false;
}

// Runs for each "changed" signal of the entry while the popup is open, and once directly from
// start_search. New text makes the old match number meaningless, so the search begins again at the
// first match.
void search_init(GtkWidget *entry, ZubIconView *view) {
  auto *priv = view->priv;
  const gchar *text = gtk_entry_get_text(GTK_ENTRY(entry));
  if (text == nullptr) return;
  // Done before the checks for empty text and missing model, so deleting the last typed character
  // also drops the selection.
  zub_icon_view_unselect_all(view);
  restart_search_timeout(view);
  if (*text == '\0' || priv->model == nullptr) return;
  GtkTreeIter iter;
  gint count = 0;
  if (gtk_tree_model_get_iter_first(priv->model, &iter) && search_iter(view, &iter, text, &count, 1))
    priv->search_selected_iter = 1;
}

// Finds the neighbouring match by counting again from the first row, since only the number of the
// current match is kept, not its position. This also copes with rows that were added or removed
// meanwhile.
void search_move(ZubIconView *view, bool up) {
  auto *priv = view->priv;
  const gchar *text = gtk_entry_get_text(GTK_ENTRY(priv->search_entry));
  if (text == nullptr) return;
  // The first match has none before it; returning here keeps its selection, which is cleared
  // further down.
  if (up && priv->search_selected_iter == 1) return;
  if (*text == '\0') return;
  zub_icon_view_unselect_all(view);
  GtkTreeIter iter;
  if (priv->model == nullptr || !gtk_tree_model_get_iter_first(priv->model, &iter)) return;
  // On the third of three matches, Down asks for number 4. The walk fails, so the branch below
  // counts again from 0 and selects number 3, and search_selected_iter stays at 3.
  const gint wanted = up ? priv->search_selected_iter - 1 : priv->search_selected_iter + 1;
  gint count = 0;
  if (search_iter(view, &iter, text, &count, wanted)) {
    priv->search_selected_iter = wanted;
  } else {
    // No further match: select the current one again.
    count = 0;
    if (gtk_tree_model_get_iter_first(priv->model, &iter))
      search_iter(view, &iter, text, &count, priv->search_selected_iter);
  }
}

gboolean search_delete_event(GtkWidget *, GdkEventAny *, ZubIconView *view) {
  search_dialog_hide(view);
  // TRUE keeps GTK from destroying the window, which is reused for the next search.
  return TRUE;
}

gboolean search_scroll_event(GtkWidget *, GdkEventScroll *event, ZubIconView *view) {
  if (event->direction == GDK_SCROLL_UP) {
    search_move(view, true);
    return TRUE;
  }
  if (event->direction == GDK_SCROLL_DOWN) {
    search_move(view, false);
    return TRUE;
  }
  // Sideways scrolling is left to other handlers.
  return FALSE;
}

gboolean search_window_key_press(GtkWidget *, GdkEventKey *event, ZubIconView *view) {
  // Keeps only Control and Shift, so that Caps Lock or Num Lock cannot spoil the comparisons
  // below.
  const guint mods = event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  // Shift or Caps Lock can turn g into G, so both count and the modifiers alone decide: Control+G
  // goes down, Control+Shift+G goes up.
  const bool g_key = event->keyval == GDK_KEY_g || event->keyval == GDK_KEY_G;
  bool handled = false;
  if (event->keyval == GDK_KEY_Escape || event->keyval == GDK_KEY_Tab) {
    search_dialog_hide(view);
    return TRUE;
  }
  if (event->keyval == GDK_KEY_Up || event->keyval == GDK_KEY_KP_Up ||
      (g_key && mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK))) {
    search_move(view, true);
    handled = true;
  } else if (event->keyval == GDK_KEY_Down || event->keyval == GDK_KEY_KP_Down || (g_key && mods == GDK_CONTROL_MASK)) {
    search_move(view, false);
    handled = true;
  }
  if (handled) restart_search_timeout(view);
  // FALSE lets the window's default handler run next, which passes ordinary typing on to the
  // entry.
  return handled;
}

// The popup is modal, so clicks elsewhere in its window group arrive here. They close the search,
// and one meant for the view's bin_window is also handed to the view's own handler, so it is not
// lost.
gboolean search_button_press(GtkWidget *, GdkEventButton *event, ZubIconView *view) {
  search_dialog_hide(view);
  if (event->window == view->priv->bin_window) button_press_event(GTK_WIDGET(view), event);
  return TRUE;
}

void search_activate(GtkEntry *, ZubIconView *view) {
  auto *priv = view->priv;
  // Hidden before the activation is reported, so handlers run with the popup already gone.
  search_dialog_hide(view);
  // A search without a match has cleared the selection, so Enter then activates nothing even
  // though a cursor item may remain.
  if (priv->cursor_item != nullptr && priv->cursor_item->selected) {
    GtkTreePath *path = item_path(view, priv->cursor_item);
    zub_icon_view_item_activated(view, path);
    gtk_tree_path_free(path);
  }
}

gboolean refuse_popup_menu(GtkWidget *, gpointer) { return TRUE; }

// Creates the popup once and reuses it. The window group is brought up to date on later calls too,
// because the view may have moved to another toplevel; a modal grab works within one group.
void ensure_search_dialog(ZubIconView *view) {
  auto *priv = view->priv;
  GtkWidget *toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindowGroup *group = GTK_IS_WINDOW(toplevel) ? zub_gtk_window_get_group(GTK_WINDOW(toplevel)) : nullptr;
  if (priv->search_window != nullptr) {
    if (group != nullptr) {
      gtk_window_group_add_window(group, GTK_WINDOW(priv->search_window));
    } else if (GtkWindowGroup *own = zub_gtk_window_get_group(GTK_WINDOW(priv->search_window))) {
      gtk_window_group_remove_window(own, GTK_WINDOW(priv->search_window));
    }
    return;
  }
  priv->search_window = gtk_window_new(GTK_WINDOW_POPUP);
  if (group != nullptr) gtk_window_group_add_window(group, GTK_WINDOW(priv->search_window));
  gtk_window_set_modal(GTK_WINDOW(priv->search_window), TRUE);
  gtk_window_set_screen(GTK_WINDOW(priv->search_window), gtk_widget_get_screen(GTK_WIDGET(view)));
  g_signal_connect(priv->search_window, "delete-event", G_CALLBACK(search_delete_event), view);
  g_signal_connect(priv->search_window, "scroll-event", G_CALLBACK(search_scroll_event), view);
  g_signal_connect(priv->search_window, "key-press-event", G_CALLBACK(search_window_key_press), view);
  g_signal_connect(priv->search_window, "button-press-event", G_CALLBACK(search_button_press), view);

  GtkWidget *frame = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_ETCHED_IN);
  gtk_container_add(GTK_CONTAINER(priv->search_window), frame);
  gtk_widget_show(frame);
  GtkWidget *vbox = gtk_vbox_new(FALSE, 0);
  gtk_container_set_border_width(GTK_CONTAINER(vbox), 3);
  gtk_container_add(GTK_CONTAINER(frame), vbox);
  gtk_widget_show(vbox);
  priv->search_entry = gtk_entry_new();
  g_signal_connect(priv->search_entry, "activate", G_CALLBACK(search_activate), view);
  gtk_box_pack_start(GTK_BOX(vbox), priv->search_entry, TRUE, TRUE, 0);
  // Realizing the popup does not realize its children, and search_key_press needs the entry's own
  // GdkWindow.
  gtk_widget_realize(priv->search_entry);
  gtk_widget_show(priv->search_entry);
}

// With keybinding set, the search starts empty and ignores enable_search. Without it, the text
// that search_key_press left in the entry is kept.
gboolean start_search(ZubIconView *view, bool keybinding) {
  auto *priv = view->priv;
  if (!keybinding && !priv->enable_search) return FALSE;
  if (priv->search_window != nullptr && zub_gtk_widget_get_visible(priv->search_window)) return TRUE;
  if (!zub_gtk_widget_has_focus(GTK_WIDGET(view)) || priv->search_column < 0) return FALSE;
  ensure_search_dialog(view);
  // Cleared before "changed" is connected below, so it sets off no search.
  if (keybinding) gtk_entry_set_text(GTK_ENTRY(priv->search_entry), "");
  priv->search_position_func(view, priv->search_window, priv->search_position_data);
  gtk_widget_show(priv->search_window);
  if (priv->search_entry_changed_id == 0)
    priv->search_entry_changed_id = g_signal_connect(priv->search_entry, "changed", G_CALLBACK(search_init), view);
  add_search_timeout(view);
  // The plain widget grab: the entry's own would select its text.
  GTK_WIDGET_CLASS(g_type_class_peek(GTK_TYPE_WIDGET))->grab_focus(priv->search_entry);
  _zub_gtk_widget_send_focus_change(priv->search_entry, TRUE);
  // The first character may have been typed before "changed" was connected, so the first search is
  // run by hand.
  search_init(priv->search_entry, view);
  return TRUE;
}

}  // namespace

void search_init_defaults(ZubIconView *view) {
  view->priv->search_equal_func = default_search_equal_func;
  view->priv->search_position_func = default_search_position_func;
}

gboolean real_start_interactive_search(ZubIconView *view) { return start_search(view, true); }

// Lets the hidden entry decide whether a key is text: the key is sent to it, and a search starts
// only if its contents changed. Input methods and editing rules thus apply without being repeated
// here.
gboolean search_key_press(ZubIconView *view, GdkEventKey *event) {
  auto *priv = view->priv;
  if (!priv->enable_search) return FALSE;
  ensure_search_dialog(view);
  gtk_widget_realize(priv->search_window);
  gchar *old_text = g_strdup(gtk_entry_get_text(GTK_ENTRY(priv->search_entry)));

  // Forward the key to the entry through a window shown out of sight.
  gulong popup_menu_id = g_signal_connect(priv->search_entry, "popup-menu", G_CALLBACK(refuse_popup_menu), nullptr);
  GdkScreen *screen = gtk_widget_get_screen(GTK_WIDGET(view));
  // One pixel past the right and bottom edges, so the brief showing is not seen.
  gtk_window_move(GTK_WINDOW(priv->search_window), gdk_screen_get_width(screen) + 1, gdk_screen_get_height(screen) + 1);
  gtk_widget_show(priv->search_window);
  GdkEvent *copy = gdk_event_copy(reinterpret_cast<GdkEvent *>(event));
  // The copied event owns a reference to its window. That one is dropped and a new one taken for
  // the entry's window, because gdk_event_free releases whatever is stored there.
  if (copy->key.window != nullptr) g_object_unref(copy->key.window);
  copy->key.window = GDK_WINDOW(g_object_ref(zub_gtk_widget_get_window(priv->search_entry)));
  const gboolean handled = gtk_widget_event(priv->search_entry, copy);
  gtk_widget_hide(priv->search_window);
  gdk_event_free(copy);
  g_signal_handler_disconnect(priv->search_entry, popup_menu_id);

  const bool changed = std::strcmp(old_text, gtk_entry_get_text(GTK_ENTRY(priv->search_entry))) != 0;
  g_free(old_text);
  if (handled && changed) {
    if (start_search(view, false)) {
      gtk_widget_grab_focus(GTK_WIDGET(view));
      return TRUE;
    }
    // The search was refused, for example because the view has no focus. The typed character is
    // removed so that it does not turn up in the next search.
    gtk_entry_set_text(GTK_ENTRY(priv->search_entry), "");
    return FALSE;
  }
  return FALSE;
}

void search_dialog_hide(ZubIconView *view) {
  auto *priv = view->priv;
  if (priv->search_window == nullptr) return;
  if (priv->search_entry_changed_id != 0) {
    // Must come before the text is cleared at the end, or search_init would run on the empty text
    // and unselect the row just found.
    g_signal_handler_disconnect(priv->search_entry, priv->search_entry_changed_id);
    priv->search_entry_changed_id = 0;
  }
  if (priv->search_timeout_id != 0) {
    g_source_remove(priv->search_timeout_id);
    priv->search_timeout_id = 0;
  }
  _zub_gtk_widget_send_focus_change(priv->search_entry, FALSE);
  gtk_widget_hide(priv->search_window);
  gtk_entry_set_text(GTK_ENTRY(priv->search_entry), "");
}

void search_dispose(ZubIconView *view) {
  auto *priv = view->priv;
  // The timer's callback gets the bare view pointer and must not fire after the view is gone.
  if (priv->search_timeout_id != 0) {
    g_source_remove(priv->search_timeout_id);
    priv->search_timeout_id = 0;
  }
  if (priv->search_window != nullptr) {
    gtk_widget_destroy(priv->search_window);
    priv->search_window = nullptr;
    priv->search_entry = nullptr;
    priv->search_entry_changed_id = 0;
  }
  // Null restores the default functions and runs the destroy notifiers of custom data. The
  // notifier fields end up null, so a second dispose does not run them again.
  zub_icon_view_set_search_equal_func(view, nullptr, nullptr, nullptr);
  zub_icon_view_set_search_position_func(view, nullptr, nullptr, nullptr);
}

}  // namespace zub::icon_view

using namespace zub::icon_view;

// clang-format off
#define CHECK_VIEW(view) MK_RETURN_IF_FAIL(ZUB_IS_ICON_VIEW (view))
#define CHECK_VIEW_VAL(view, val) MK_RETURN_VAL_IF_FAIL(ZUB_IS_ICON_VIEW (view), val)
// clang-format on

gboolean zub_icon_view_get_enable_search(ZubIconView *icon_view) {
  CHECK_VIEW_VAL(icon_view, FALSE);
  return icon_view->priv->enable_search;
}

void zub_icon_view_set_enable_search(ZubIconView *icon_view, gboolean enable_search) {
  CHECK_VIEW(icon_view);
  // Reduces any non-zero gboolean to true, so that passing 2 when search is already on counts as
  // no change.
  const bool value = enable_search != FALSE;
  if (icon_view->priv->enable_search == value) return;
  icon_view->priv->enable_search = value;
  g_object_notify(G_OBJECT(icon_view), "enable-search");
}

gint zub_icon_view_get_search_column(ZubIconView *icon_view) {
  // -1 is also the column value that means no search column.
  CHECK_VIEW_VAL(icon_view, -1);
  return icon_view->priv->search_column;
}

// A negative column makes start_search refuse to open the popup, so -1 turns the search off
// without touching enable_search.
void zub_icon_view_set_search_column(ZubIconView *icon_view, gint search_column) {
  CHECK_VIEW(icon_view);
  // clang-format off
  MK_RETURN_IF_FAIL(search_column >= -1);
  // clang-format on
  if (icon_view->priv->search_column == search_column) return;
  icon_view->priv->search_column = search_column;
  g_object_notify(G_OBJECT(icon_view), "search-column");
}

ZubIconViewSearchEqualFunc zub_icon_view_get_search_equal_func(ZubIconView *icon_view) {
  CHECK_VIEW_VAL(icon_view, nullptr);
  return icon_view->priv->search_equal_func;
}

// Takes over search_equal_data, to be released through the notifier when the function is replaced
// or the view is disposed. A null function means the default one and may not come with data or a
// notifier.
void zub_icon_view_set_search_equal_func(ZubIconView *icon_view, ZubIconViewSearchEqualFunc search_equal_func,
                                         gpointer search_equal_data, GDestroyNotify search_equal_destroy) {
  CHECK_VIEW(icon_view);
  // clang-format off
  MK_RETURN_IF_FAIL(search_equal_func != NULL || (search_equal_data == NULL && search_equal_destroy == NULL));
  // clang-format on
  auto *priv = icon_view->priv;
  if (priv->search_equal_destroy != nullptr) {
    GDestroyNotify destroy = priv->search_equal_destroy;
    // Cleared before the call, so that a notifier which calls back into this setter is not run
    // twice.
    priv->search_equal_destroy = nullptr;
    destroy(priv->search_equal_data);
  }
  priv->search_equal_func = search_equal_func != nullptr ? search_equal_func : default_search_equal_func;
  priv->search_equal_data = search_equal_data;
  priv->search_equal_destroy = search_equal_destroy;
}

ZubIconViewSearchPositionFunc zub_icon_view_get_search_position_func(ZubIconView *icon_view) {
  CHECK_VIEW_VAL(icon_view, nullptr);
  return icon_view->priv->search_position_func;
}

// Follows the same ownership rules as the setter for the equal function; the new function takes
// effect the next time start_search places the popup.
void zub_icon_view_set_search_position_func(ZubIconView *icon_view, ZubIconViewSearchPositionFunc search_position_func,
                                            gpointer search_position_data, GDestroyNotify search_position_destroy) {
  CHECK_VIEW(icon_view);
  // clang-format off
  MK_RETURN_IF_FAIL(search_position_func != NULL || (search_position_data == NULL && search_position_destroy == NULL));
  // clang-format on
  auto *priv = icon_view->priv;
  if (priv->search_position_destroy != nullptr) {
    GDestroyNotify destroy = priv->search_position_destroy;
    priv->search_position_destroy = nullptr;
    destroy(priv->search_position_data);
  }
  priv->search_position_func = search_position_func != nullptr ? search_position_func : default_search_position_func;
  priv->search_position_data = search_position_data;
  priv->search_position_destroy = search_position_destroy;
}
