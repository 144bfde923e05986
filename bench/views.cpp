// The folder views on a large folder, in a real window under the X server: from asking for the
// folder to the first paint that shows laid-out rows, a selection across 10,000 items and one zoom
// step up to the next complete paint. The selection is a click on the first item and a shift-click
// on the 10,000th: the toolkits' rubber bands follow the real pointer, which cannot cross 10,000
// items inside one screen without the band's autoscroll setting the pace. The reference is the road other file managers take: a GIO enumerator of
// file infos, sorted by filename collation keys into a GtkListStore with an icon per content type,
// shown in GtkIconView or GtkTreeView. Every side runs in a child forked before the display is
// opened, so that no side meets another's caches.
//
// For profiling one side: MORVEK_BENCH_VIEW=0..3 runs only that view (icon, thumbnails, compact,
// details), MORVEK_BENCH_SIDE=ours or reference only that side (the other shows as 1.000), and
// MORVEK_BENCH_PAINT_ONLY=1 ends each run of ours after its first paint.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/common.h"
#include "browser/startup.h"
#include "vfs/extra-resource.h"
#include "vfs/internal-command.h"
#include "vfs/thumbnailers.h"
#include "vfs/vfs.h"
#include "widgets/icon-view/icon-view.h"
#include "widgets/icon-view/private.h"
#include "window/views/compact-view.h"
#include "window/views/details-view.h"
#include "window/views/icon-view.h"
#include "window/views/thumbnails-view.h"

namespace {

constexpr size_t kSelected = 10000;

// The number in each name is (i * 7919) % n, with n added for odd i, so creation order differs
// from name order and a view has real sorting to do. With n = 10000, i = 0 gives Report-0.txt, i =
// 1 gives photo-17919.c and i = 2 gives photo-5838.png. Suffixes repeat every six files, which
// mixes the content types and leaves one file in six without a suffix.
void make_folder(const std::string &folder, size_t n) {
  static const char *const suffixes[] = {".txt", ".c", ".png", ".html", ".pdf", ""};
  char name[PATH_MAX];
  for (size_t i = 0; i < n; ++i) {
    bench::format_whole(name, sizeof name, "%s/%s-%zu%s", folder.c_str(), i % 3 ? "photo" : "Report",
                        (i * 7919) % n + n * (i % 2), suffixes[i % 6]);
    // O_EXCL turns a repeated name into a failure. The folder must hold exactly n files, because
    // both sides compare their row count with n.
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) bench::fail("a file could not be made");
    close(fd);
  }
}

// Times are in seconds; main prints select in milliseconds. selected is a count kept as a double,
// which main casts back to size_t to compare it with the number of items asked for.
struct Result {
  double first_paint = 0, select = 0, zoom = 0;
  double selected = 0;
};


// Runs the main loop without blocking, so that done and the deadline are looked at after each
// iteration even when no event arrives. An iteration that dispatched nothing is followed by a
// sleep of 100 microseconds, which bounds how late a finished state is noticed. The deadline
// cannot interrupt a callback, so one long callback may overrun it.
void spin_until(const std::function<bool()> &done, double seconds = 600) {
  const double end = bench::now_s() + seconds;
  while (!done()) {
    if (bench::now_s() > end) bench::fail("a view never finished");
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(100);
  }
}

// Waits for the first paint of widget that shows laid-out rows (has_rows) and returns the time it
// was done: the paint is seen as it starts (GtkIconView's handler stops the emission, so nothing
// runs after it) and stamped by a high-priority idle once it is over and the X server has it.
double wait_for_complete_paint(GtkWidget *widget, const std::function<bool()> &has_rows) {
  // Lives on this stack frame while the signal handler and the idle hold its address. That holds
  // because the function leaves only after the idle has written at, and the handler is
  // disconnected before the return.
  struct Watch {
    std::function<bool()> has_rows;
    bool painting = false;
    double at = 0;
  } watch{has_rows};
  const gulong id = g_signal_connect(widget, "expose-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, Watch *w) {
                                       // Exposes before the rows are ready are ignored, and
                                       // painting stays true after the first accepted one, so a
                                       // single idle is queued however many exposes follow.
                                       if (!w->painting && w->at == 0 && w->has_rows()) {
                                         w->painting = true;
                                         // G_PRIORITY_HIGH comes before GDK's events and redraws,
                                         // so this is dispatched soon after the current paint
                                         // returns and before another paint can begin.
                                         g_idle_add_full(G_PRIORITY_HIGH, [](gpointer data) -> gboolean {
                                           auto *w = static_cast<Watch *>(data);
                                           // A round trip to the X server: drawing requests still
                                           // in the buffer are sent and processed before the time
                                           // is taken. Without it the stamp would show only when
                                           // the client had finished queueing them.
                                           gdk_display_sync(gdk_display_get_default());
                                           w->at = bench::now_s();
                                           return FALSE;
                                         }, w, nullptr);
                                       }
                                       // FALSE lets the emission go on to the widget's own
                                       // drawing. TRUE would stop it, and the paint being timed
                                       // would not happen.
                                       return FALSE;
                                     }),
                                     &watch);
  // Once the rows are there a paint must follow, whether or not the toolkit asks for one itself.
  bool asked = false;
  spin_until([&] {
    if (!asked && has_rows()) {
      gtk_widget_queue_draw(widget);
      asked = true;
    }
    // Zero stands for "not painted yet"; the idle replaces it with the clock's value.
    return watch.at != 0;
  });
  g_signal_handler_disconnect(widget, id);
  return watch.at;
}

// A tree view scrolls to a far row over several idle turns while it measures the rows on the way.
void wait_until_shown(GtkTreeView *tree, GtkTreePath *path) {
  // Each turn compares the visible range with path and, if path lies outside it, asks for the
  // scroll again, since row heights measured in the meantime can move the target. The limit here
  // is 30 seconds instead of the default 600.
  spin_until([&] {
    GtkTreePath *first = nullptr, *last = nullptr;
    bool shown = gtk_tree_view_get_visible_range(tree, &first, &last) && gtk_tree_path_compare(first, path) <= 0 &&
                 gtk_tree_path_compare(path, last) <= 0;
    // The visible range hands over newly allocated paths, and may leave them null when nothing is
    // shown, hence the checks before freeing.
    if (first) gtk_tree_path_free(first);
    if (last) gtk_tree_path_free(last);
    if (!shown) gtk_tree_view_scroll_to_cell(tree, path, nullptr, FALSE, 0, 0);
    return shown;
  }, 30);
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

// Both sides use this one size, so they have the same area to fill with rows.
GtkWidget *new_window() {
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  return window;
}

// Mouse events must name the window the view listens on for its items. A tree view has a getter
// for it; for an icon view it is the child window whose user data is the widget itself. If no
// child matches, the widget's own window is returned.
GdkWindow *bin_window_of(GtkWidget *widget) {
  if (GTK_IS_TREE_VIEW(widget)) return gtk_tree_view_get_bin_window(GTK_TREE_VIEW(widget));
  for (GList *lp = gdk_window_peek_children(gtk_widget_get_window(widget)); lp; lp = lp->next) {
    gpointer user = nullptr;
    gdk_window_get_user_data(GDK_WINDOW(lp->data), &user);
    if (user == widget) return GDK_WINDOW(lp->data);
  }
  return gtk_widget_get_window(widget);
}

// Feeds a synthetic button 1 event through GTK's dispatcher, so that the view runs its normal
// click handling. x and y are relative to the window from bin_window_of. For a release, state must
// include GDK_BUTTON1_MASK, because X reports the state from just before the event.
void send_button(GtkWidget *widget, GdkEventType type, int x, int y, guint state) {
  GdkEvent *event = gdk_event_new(type);
  // gdk_event_free drops a reference on the event's window, so the event needs one of its own.
  event->button.window = GDK_WINDOW(g_object_ref(bin_window_of(widget)));
  event->button.send_event = TRUE;
  event->button.x = x;
  event->button.y = y;
  event->button.button = 1;
  event->button.state = state;
  event->button.device = gdk_device_get_core_pointer();
  gtk_main_do_event(event);
  gdk_event_free(event);
}


// The boxes of the GtkIconView items in sight, by index, in content (bin window) coordinates,
// found by hit tests on a grid of points.
struct Box {
  // Starts inside out, so that the first hit sets all four edges through min and max. Hits at (10,
  // 20) and (14, 26) give the centre (12, 23).
  int x0 = G_MAXINT, y0 = G_MAXINT, x1 = -1, y1 = -1;
  int cx() const { return (x0 + x1) / 2; }
  int cy() const { return (y0 + y1) / 2; }
};
using Boxes = std::map<int, Box>;

// Probes every second pixel of the visible area, starting from the scroll offsets because the hit
// test takes content coordinates. Edges are therefore accurate to about two pixels, and an item
// cut off by the edge of the view gets a box of its visible part only.
Boxes item_boxes(GtkIconView *icon_view, GtkWidget *scrolled) {
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(icon_view), &a);
  const int top = int(gtk_adjustment_get_value(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled))));
  const int left = int(gtk_adjustment_get_value(gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scrolled))));
  Boxes boxes;
  for (int py = top; py < top + a.height; py += 2)
    for (int px = left; px < left + a.width; px += 2) {
      GtkTreePath *hit = gtk_icon_view_get_path_at_pos(icon_view, px, py);
      if (!hit) continue;
      // The first hit on an index creates its empty Box here; later hits widen it. Items that were
      // not hit have no entry, which is why callers use find and check for end.
      Box &box = boxes[gtk_tree_path_get_indices(hit)[0]];
      box.x0 = std::min(box.x0, px);
      box.y0 = std::min(box.y0, py);
      box.x1 = std::max(box.x1, px);
      box.y1 = std::max(box.y1, py);
      gtk_tree_path_free(hit);
    }
  return boxes;
}

// Ours.

// A paint of our icon view shows laid-out rows only when no relayout is pending (it paints nothing
// then) and every item in sight is measured and placed: the items out of sight are placed by an
// estimate until an idle has measured them.
bool sight_measured(ZubIconView *view) {
  GtkTreePath *first = nullptr, *last = nullptr;
  // A pending layout idle ends the test at once and leaves both paths null. A single estimated
  // item in the range, whose two ends are both included, is enough for a false result.
  bool measured = view->priv->layout_idle_id == 0 && zub_icon_view_get_visible_range(view, &first, &last);
  if (measured) {
    const auto &items = view->priv->items;
    for (gint i = gtk_tree_path_get_indices(first)[0]; i <= gtk_tree_path_get_indices(last)[0]; ++i)
      if (items.row(size_t(i))->estimated) measured = false;
  }
  if (first) gtk_tree_path_free(first);
  if (last) gtk_tree_path_free(last);
  return measured;
}

// These numbers are shared with MORVEK_BENCH_VIEW, the names and references tables in main, and
// run_reference; a reordering has to be made in all of them.
GType view_type(int which) {
  switch (which) {
    case 0:
      return MORVEK_TYPE_ICON_VIEW;
    case 1:
      return MORVEK_TYPE_THUMBNAILS_VIEW;
    case 2:
      return MORVEK_TYPE_COMPACT_VIEW;
    default:
      return MORVEK_TYPE_DETAILS_VIEW;
  }
}

// Runs in a forked child, so it initialises GTK and the program's file layer itself and leaves the
// window to the end of the process. The steps build on each other: an empty mapped window, the
// load, the selection, then the zoom on the folder already loaded.
Result run_ours(int which, const std::string &folder, size_t n) {
  gtk_init(nullptr, nullptr);
  morvek_vfs_init();
  morvek_startup_register_transforms();
  GtkWidget *window = new_window();
  auto *view = MORVEK_STANDARD_VIEW(g_object_new(view_type(which), nullptr));
  if (which == 1) g_object_set(view, "view-flags", 15, nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  GtkWidget *child = gtk_bin_get_child(GTK_BIN(view));
  // The clock starts only once the view is mapped, a short pause has passed and pending events are
  // handled, so opening the window is not counted as loading the folder.
  spin_until([&] { return gtk_widget_get_mapped(child); });
  bench::best_of(1, [] { g_usleep(100000); });
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);

  auto has_rows = [&] {
    // Rows can be visible while the folder is still loading. Requiring the end of loading and all
    // n files keeps a paint of a partial list from being taken as the first one.
    if (view->loading || morvek_list_model_get_num_files(view->model) != n) return false;
    GtkTreePath *first = nullptr, *last = nullptr;
    const bool some = GTK_IS_TREE_VIEW(child) ? gtk_tree_view_get_visible_range(GTK_TREE_VIEW(child), &first, &last)
                                              : sight_measured(ZUB_ICON_VIEW(child));
    if (first) gtk_tree_path_free(first);
    if (last) gtk_tree_path_free(last);
    return some;
  };
  Result r;
  const double start = bench::now_s();
  MorvekVfsPath *path = morvek_vfs_path_new(folder.c_str(), nullptr);
  MorvekFile *directory = morvek_file_get_for_path(path, nullptr);
  morvek_navigator_set_current_directory(MORVEK_NAVIGATOR(view), directory);
  r.first_paint = wait_for_complete_paint(child, has_rows) - start;
  // The ones keep the ratios in main free of a division by zero, and the count n keeps this run
  // from being reported as an incomplete selection.
  if (g_getenv("MORVEK_BENCH_PAINT_ONLY")) return Result{r.first_paint, 1, 1, double(n)};

  // Index of the last item to select: 299 for a folder of 300 files, 9999 for one of 100000.
  const size_t last = std::min(n, kSelected) - 1;
  GtkTreePath *last_path = gtk_tree_path_new_from_indices(gint(last), -1);
  double t0 = bench::now_s();
  if (GTK_IS_TREE_VIEW(child)) {
    GtkTreePath *first = gtk_tree_path_new_first();
    gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(child)));
    GdkRectangle rect;
    // The area is in bin window coordinates, the same that send_button expects, so y + 2 falls
    // just inside the row.
    gtk_tree_view_get_background_area(GTK_TREE_VIEW(child), first, nullptr, &rect);
    send_button(child, GDK_BUTTON_PRESS, 10, rect.y + 2, 0);
    send_button(child, GDK_BUTTON_RELEASE, 10, rect.y + 2, GDK_BUTTON1_MASK);
    // The clock starts again after the anchoring click. For a tree view the scroll to the far row
    // is part of the measured time, on both sides; for the icon views the clock starts after the
    // scroll.
    t0 = bench::now_s();
    gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(child), last_path, nullptr, FALSE, 0, 0);
    wait_until_shown(GTK_TREE_VIEW(child), last_path);
    // The row has to be located again after scrolling, since the earlier rectangle belongs to the
    // first row and to the old scroll position.
    gtk_tree_view_get_background_area(GTK_TREE_VIEW(child), last_path, nullptr, &rect);
    send_button(child, GDK_BUTTON_PRESS, 10, rect.y + 2, GDK_SHIFT_MASK);
    send_button(child, GDK_BUTTON_RELEASE, 10, rect.y + 2, GDK_SHIFT_MASK | GDK_BUTTON1_MASK);
    gtk_tree_path_free(first);
  } else {
    auto *icon_view = ZUB_ICON_VIEW(child);
    gint x0, y0;
    GtkTreePath *first = gtk_tree_path_new_first();
    // A negative fy means "not found yet" and also ends both loops at the first hit. The view has
    // not been scrolled at this point, so the scan starts at the origin.
    int fx = -1, fy = -1;
    GtkAllocation fa;
    gtk_widget_get_allocation(child, &fa);
    for (int py = 0; py < fa.height && fy < 0; py += 2)
      for (int px = 0; px < fa.width && fy < 0; px += 2) {
        GtkTreePath *hit = nullptr;
        if (zub_icon_view_get_item_at_pos(icon_view, px, py, &hit, nullptr) && hit &&
            gtk_tree_path_compare(hit, first) == 0) {
          // One grid step in from the first point that hit, which keeps the click off the item's
          // very edge.
          fx = px + 2;
          fy = py + 2;
        }
        if (hit) gtk_tree_path_free(hit);
      }
    gtk_tree_path_free(first);
    if (fy < 0) bench::fail("the first item was not found");
    send_button(child, GDK_BUTTON_PRESS, fx, fy, 0);
    send_button(child, GDK_BUTTON_RELEASE, fx, fy, GDK_BUTTON1_MASK);
    zub_icon_view_scroll_to_path(icon_view, last_path, FALSE, 0, 0);
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    // After the scroll the visible area no longer starts at the content's origin. Converting the
    // widget's corner (0, 0) gives the point from which the scan below must begin.
    zub_icon_view_widget_to_icon_coords(icon_view, 0, 0, &x0, &y0);
    GtkAllocation a;
    gtk_widget_get_allocation(child, &a);
    // The far corner of the last wanted item, in content coordinates.
    int x = -1, y = -1, min_x = G_MAXINT, min_y = G_MAXINT;
    for (int py = y0; py < y0 + a.height; py += 2)
      for (int px = x0; px < x0 + a.width; px += 2) {
        GtkTreePath *hit = nullptr;
        if (zub_icon_view_get_item_at_pos(icon_view, px, py, &hit, nullptr) && hit &&
            gtk_tree_path_compare(hit, last_path) == 0) {
          x = std::max(x, px);
          y = std::max(y, py);
          min_x = std::min(min_x, px);
          min_y = std::min(min_y, py);
        }
        if (hit) gtk_tree_path_free(hit);
      }
    if (y < 0) bench::fail("the last item to select was not found");
    // Midpoint of the hits plus one; the clicks below subtract the one again. Hits from 100 to 148
    // give 125 here and a click at 124, the middle of the item.
    x = (x + min_x) / 2 + 1;
    y = (y + min_y) / 2 + 1;
    t0 = bench::now_s();
    send_button(child, GDK_BUTTON_PRESS, x - 1, y - 1, GDK_SHIFT_MASK);
    send_button(child, GDK_BUTTON_RELEASE, x - 1, y - 1, GDK_SHIFT_MASK | GDK_BUTTON1_MASK);
  }
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  // Pending work was drained first, so what the selection change set off in idles and redraws is
  // part of the time.
  r.select = bench::now_s() - t0;
  r.selected = double(g_list_length(morvek_component_get_selected_files(MORVEK_COMPONENT(view))));
  gtk_tree_path_free(last_path);

  t0 = bench::now_s();
  const MorvekZoomLevel level = morvek_view_get_zoom_level(MORVEK_VIEW(view));
  // One level up, except at MORVEK_ZOOM_LEVEL_WAV4, where the step goes down so that the level
  // still changes and a new layout is needed.
  morvek_view_set_zoom_level(MORVEK_VIEW(view), MorvekZoomLevel(level < MORVEK_ZOOM_LEVEL_WAV4 ? level + 1 : level - 1));
  r.zoom = wait_for_complete_paint(child, has_rows) - t0;
  return r;
}

// The reference.

enum { REF_ICON, REF_NAME, REF_SIZE, REF_TYPE, REF_DATE, REF_KEY, REF_N };

// State of one reference run. The cell data function receives its address, so it must outlive the
// view's use of the cells; run_reference keeps it as a local for its whole length.
struct Reference {
  GtkListStore *store = nullptr;
  std::map<std::string, GdkPixbuf *> icons;
  int size = 48;
};

// Looks up an icon once per content type and size, under keys such as "text/plain@48". With the
// size in the key, a zoom loads new icons instead of finding the old ones. The cache keeps the
// reference, so callers must not unref the result. If the theme has no icon for the type,
// "gtk-file" is used, and a null result is cached as well.
GdkPixbuf *icon_for(Reference *ref, const char *content_type) {
  const std::string key = std::string(content_type) + "@" + std::to_string(ref->size);
  auto it = ref->icons.find(key);
  if (it != ref->icons.end()) return it->second;
  GIcon *gicon = g_content_type_get_icon(content_type);
  GtkIconInfo *info = gtk_icon_theme_lookup_by_gicon(gtk_icon_theme_get_default(), gicon, ref->size,
                                                     GTK_ICON_LOOKUP_USE_BUILTIN);
  GdkPixbuf *pixbuf = info ? gtk_icon_info_load_icon(info, nullptr) : nullptr;
  if (!pixbuf)
    pixbuf = gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), "gtk-file", ref->size,
                                      GTK_ICON_LOOKUP_USE_BUILTIN, nullptr);
  if (info) gtk_icon_info_free(info);
  g_object_unref(gicon);
  ref->icons[key] = pixbuf;
  return pixbuf;
}

// Called by GTK whenever a cell is measured or drawn, so the icon is chosen by the current
// ref->size each time and not stored in the row. The model returns a copy of the type string,
// which is freed here.
void icon_data(GtkCellLayout *, GtkCellRenderer *cell, GtkTreeModel *model, GtkTreeIter *iter, gpointer data) {
  gchar *type = nullptr;
  gtk_tree_model_get(model, iter, REF_TYPE, &type, -1);
  g_object_set(cell, "pixbuf", icon_for(static_cast<Reference *>(data), type ? type : ""), nullptr);
  g_free(type);
}

// Reads, sorts and stores the whole folder in one blocking pass before the view sees any row. The
// store is not yet attached to a view while it fills, so the insertions cause no layout work.
void fill_reference(Reference *ref, const std::string &folder) {
  GFile *dir = g_file_new_for_path(folder.c_str());
  GFileEnumerator *e = g_file_enumerate_children(
      dir, "standard::name,standard::display-name,standard::content-type,standard::size,time::modified",
      G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  struct Row {
    std::string key;
    GFileInfo *info;
  };
  std::vector<Row> rows;
  while (GFileInfo *info = g_file_enumerator_next_file(e, nullptr, nullptr)) {
    // The key is computed once per file, so that the sort only compares bytes instead of applying
    // the collation rules at each comparison.
    gchar *key = g_utf8_collate_key_for_filename(g_file_info_get_display_name(info), -1);
    // The row takes over the reference returned by the enumerator; it is released after the row
    // has been copied into the store.
    rows.push_back({key, info});
    g_free(key);
  }
  g_object_unref(e);
  g_object_unref(dir);
  std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.key < b.key; });
  // The types follow the order of the REF_ constants: a pixbuf first, then five strings.
  ref->store = gtk_list_store_new(REF_N, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                                  G_TYPE_STRING);
  for (Row &row : rows) {
    gchar *size = g_format_size(guint64(g_file_info_get_size(row.info)));
    GDateTime *mtime = g_file_info_get_modification_date_time(row.info);
    gchar *date = mtime ? g_date_time_format(mtime, "%x %X") : g_strdup("");
    const char *type = g_file_info_get_content_type(row.info);
    // Position -1 appends, which keeps the sorted order. Passing the values along with the
    // insertion announces the row once, already filled.
    gtk_list_store_insert_with_values(ref->store, nullptr, -1, REF_NAME, g_file_info_get_display_name(row.info),
                                      REF_SIZE, size, REF_TYPE, type ? type : "", REF_DATE, date, REF_KEY,
                                      row.key.c_str(), -1);
    g_free(size);
    g_free(date);
    if (mtime) g_date_time_unref(mtime);
    g_object_unref(row.info);
  }
}

Result run_reference(int which, const std::string &folder, size_t n) {
  gtk_init(nullptr, nullptr);
  GtkWidget *window = new_window();
  GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(window), scrolled);
  Reference ref;
  // Icon size in pixels: 384 for thumbnails, 16 for compact, 24 for details and 48 for the icon
  // view.
  ref.size = which == 1 ? 384 : which == 2 ? 16 : which == 3 ? 24 : 48;
  GtkWidget *child;
  GtkCellRenderer *pixbuf = gtk_cell_renderer_pixbuf_new();
  if (which == 3) {
    child = gtk_tree_view_new();
    GtkTreeViewColumn *name = gtk_tree_view_column_new();
    gtk_tree_view_column_set_title(name, "Name");
    gtk_tree_view_column_pack_start(name, pixbuf, FALSE);
    gtk_cell_layout_set_cell_data_func(GTK_CELL_LAYOUT(name), pixbuf, icon_data, &ref, nullptr);
    GtkCellRenderer *text = gtk_cell_renderer_text_new();
    gtk_tree_view_column_pack_start(name, text, TRUE);
    gtk_tree_view_column_add_attribute(name, text, "text", REF_NAME);
    gtk_tree_view_append_column(GTK_TREE_VIEW(child), name);
    for (auto [title, column] : {std::pair<const char *, int>{"Size", REF_SIZE}, {"Type", REF_TYPE},
                                 {"Date Modified", REF_DATE}})
      gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(child), -1, title, gtk_cell_renderer_text_new(),
                                                  "text", column, nullptr);
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(child)), GTK_SELECTION_MULTIPLE);
  } else {
    child = gtk_icon_view_new();
    gtk_icon_view_set_selection_mode(GTK_ICON_VIEW(child), GTK_SELECTION_MULTIPLE);
    gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(child), pixbuf, FALSE);
    gtk_cell_layout_set_cell_data_func(GTK_CELL_LAYOUT(child), pixbuf, icon_data, &ref, nullptr);
    GtkCellRenderer *text = gtk_cell_renderer_text_new();
    // The wide limit for the compact view leaves ordinary names on one line beside the icon; the
    // other two wrap them at 112 pixels below it.
    g_object_set(text, "wrap-mode", PANGO_WRAP_WORD_CHAR, "wrap-width", which == 2 ? 1280 : 112, nullptr);
    gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(child), text, TRUE);
    gtk_cell_layout_add_attribute(GTK_CELL_LAYOUT(child), text, "text", REF_NAME);
    if (which == 2) gtk_icon_view_set_orientation(GTK_ICON_VIEW(child), GTK_ORIENTATION_HORIZONTAL);
  }
  gtk_container_add(GTK_CONTAINER(scrolled), child);
  gtk_widget_show_all(window);
  spin_until([&] { return gtk_widget_get_mapped(child); });
  g_usleep(100000);
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);

  // No check for loading is needed here, since the model is attached only after it is complete.
  auto has_rows = [&] {
    GtkTreePath *first = nullptr, *last = nullptr;
    const bool some = GTK_IS_TREE_VIEW(child)
                          ? gtk_tree_view_get_visible_range(GTK_TREE_VIEW(child), &first, &last)
                          : gtk_icon_view_get_visible_range(GTK_ICON_VIEW(child), &first, &last);
    if (first) gtk_tree_path_free(first);
    if (last) gtk_tree_path_free(last);
    return some;
  };
  Result r;
  const double start = bench::now_s();
  // Enumerating and sorting fall inside the timed span, as the counterpart of the load that
  // run_ours times.
  fill_reference(&ref, folder);
  if (GTK_IS_TREE_VIEW(child))
    gtk_tree_view_set_model(GTK_TREE_VIEW(child), GTK_TREE_MODEL(ref.store));
  else
    gtk_icon_view_set_model(GTK_ICON_VIEW(child), GTK_TREE_MODEL(ref.store));
  r.first_paint = wait_for_complete_paint(child, has_rows) - start;
  if (gtk_tree_model_iter_n_children(GTK_TREE_MODEL(ref.store), nullptr) != gint(n)) bench::fail("rows missing");

  const size_t last = std::min(n, kSelected) - 1;
  GtkTreePath *last_path = gtk_tree_path_new_from_indices(gint(last), -1);
  double t0 = bench::now_s();
  if (GTK_IS_TREE_VIEW(child)) {
    GtkTreePath *first = gtk_tree_path_new_first();
    GdkRectangle rect;
    gtk_tree_view_get_background_area(GTK_TREE_VIEW(child), first, nullptr, &rect);
    send_button(child, GDK_BUTTON_PRESS, 10, rect.y + 2, 0);
    send_button(child, GDK_BUTTON_RELEASE, 10, rect.y + 2, GDK_BUTTON1_MASK);
    t0 = bench::now_s();
    gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(child), last_path, nullptr, FALSE, 0, 0);
    wait_until_shown(GTK_TREE_VIEW(child), last_path);
    gtk_tree_view_get_background_area(GTK_TREE_VIEW(child), last_path, nullptr, &rect);
    send_button(child, GDK_BUTTON_PRESS, 10, rect.y + 2, GDK_SHIFT_MASK);
    send_button(child, GDK_BUTTON_RELEASE, 10, rect.y + 2, GDK_SHIFT_MASK | GDK_BUTTON1_MASK);
    gtk_tree_path_free(first);
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    r.select = bench::now_s() - t0;
    r.selected = gtk_tree_selection_count_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(child)));
  } else {
    auto *icon_view = GTK_ICON_VIEW(child);
    // GtkIconView's shift-click selects the rectangle of rows and columns between the anchor and
    // the clicked item, so a range that ends inside a row cannot be had. The anchor is the last
    // item of the first row and the click goes to the first item of the row that holds the last
    // wanted one: every row up to that one, so at least the items asked for and at most one row
    // more. (Clicking the last wanted item itself left the reference with half the range, or
    // none, which flattered ours.)
    const Boxes top_boxes = item_boxes(icon_view, scrolled);
    auto at_first = top_boxes.find(0);
    if (at_first == top_boxes.end()) bench::fail("the first item was not found");
    int anchor = 0;
    // Items of one row share the same top edge, so the highest index with item 0's y0 is the end
    // of the first row. With seven columns the anchor is 6. Item 9999 then sits in the row that
    // starts at 9996, and the rectangle covers 1429 rows of seven, 10003 items.
    for (const auto &[index, box] : top_boxes)
      if (box.y0 == at_first->second.y0) anchor = std::max(anchor, index);
    const Box &a_box = top_boxes.at(anchor);
    send_button(child, GDK_BUTTON_PRESS, a_box.cx(), a_box.cy(), 0);
    send_button(child, GDK_BUTTON_RELEASE, a_box.cx(), a_box.cy(), GDK_BUTTON1_MASK);
    gtk_icon_view_scroll_to_path(icon_view, last_path, FALSE, 0, 0);
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    // The scroll brought other items into sight, so the boxes are probed anew; those in top_boxes
    // cover only the top of the list.
    const Boxes boxes = item_boxes(icon_view, scrolled);
    auto at_last = boxes.find(int(last));
    if (at_last == boxes.end()) bench::fail("the last item to select was not found");
    int row_start = int(last);
    for (const auto &[index, box] : boxes)
      if (box.y0 == at_last->second.y0) row_start = std::min(row_start, index);
    const Box &c_box = boxes.at(row_start);
    const int x = c_box.cx() + 1, y = c_box.cy() + 1;
    t0 = bench::now_s();
    send_button(child, GDK_BUTTON_PRESS, x - 1, y - 1, GDK_SHIFT_MASK);
    send_button(child, GDK_BUTTON_RELEASE, x - 1, y - 1, GDK_SHIFT_MASK | GDK_BUTTON1_MASK);
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    r.select = bench::now_s() - t0;
    GList *selected = gtk_icon_view_get_selected_items(icon_view);
    r.selected = g_list_length(selected);
    g_list_free_full(selected, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  }
  gtk_tree_path_free(last_path);

  // A zoom step: bigger icons for every row, measured again.
  t0 = bench::now_s();
  // 48 becomes 64, 384 becomes 512, 24 becomes 32 and 16 becomes 21 by integer division. The view
  // does not notice this change by itself, so the calls below alter something it does react to:
  // column sizing for the tree, spacing for the icon view.
  ref.size = ref.size * 4 / 3;
  if (GTK_IS_TREE_VIEW(child)) {
    gtk_tree_view_columns_autosize(GTK_TREE_VIEW(child));
  } else {
    gtk_icon_view_set_spacing(GTK_ICON_VIEW(child), gtk_icon_view_get_spacing(GTK_ICON_VIEW(child)) + 1);
  }
  r.zoom = wait_for_complete_paint(child, has_rows) - t0;
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  // As the program does: the thumbnails view has the thumbnailers run as internal commands of the
  // running executable, which is this one here.
  const gchar *program = argc > 0 && argv[0] ? argv[0] : "bench-views";
  extra_resource_set_program_path(program);
  morvek_vfs_thumbnailers_register();
  // Handled before the arguments are parsed and before a display is required. The command gets
  // argv + 2, so its own name stands in its argv[0].
  if (argc >= 3 && strcmp(argv[1], "--internal-command") == 0) {
    extra_resource_init(program, EXTRA_RESOURCE_BIN_DIR);
    return morvek_vfs_internal_command_run(argv[2], argc - 2, argv + 2);
  }

  bench::Args args = bench::parse_args(argc, argv, 300);
  bool sizes_given = false;
  // An argument that does not start with a dash counts as a folder size. Without one, and outside
  // a smoke run, 10000 and 100000 files are used.
  for (int i = 1; i < argc; ++i) sizes_given |= argv[i][0] != '-';
  if (!args.smoke && !sizes_given) args.sizes = {10000, 100000};
  if (!g_getenv("DISPLAY")) bench::fail("needs an X display (run under xvfb-run)");

  // A home of its own, so that no setting of the user's takes part.
  gchar *home = g_dir_make_tmp("morvek-bench-views-XXXXXX", nullptr);
  if (!home) bench::fail("no temporary folder");
  // Set before the first run is forked, so the children inherit it. GLib remembers the user's
  // directories once it has looked them up, so a later change would have no effect.
  g_setenv("HOME", home, TRUE);
  for (auto [name, sub] : {std::pair<const char *, const char *>{"XDG_CONFIG_HOME", "/.config"},
                           {"XDG_CACHE_HOME", "/.cache"},
                           {"XDG_DATA_HOME", "/.local/share"}}) {
    const std::string path = std::string(home) + sub;
    g_mkdir_with_parents(path.c_str(), 0700);
    g_setenv(name, path.c_str(), TRUE);
  }

  const int only_view = g_getenv("MORVEK_BENCH_VIEW") ? atoi(g_getenv("MORVEK_BENCH_VIEW")) : -1;
  const char *side = g_getenv("MORVEK_BENCH_SIDE");
  // 0 runs both sides, 1 only ours; any value other than "ours" selects the reference.
  const int only_side = !side ? 0 : g_str_equal(side, "ours") ? 1 : 2;
  static const char *const names[] = {"icon view", "thumbnails view", "compact view", "details view"};
  static const char *const references[] = {"GtkIconView", "GtkIconView", "GtkIconView", "GtkTreeView"};
  bool selections_complete = true;
  printf("%-16s %8s  %-28s %-28s %-28s\n", "view", "files", "first paint s (ours/ref = x)",
         "select 10000 ms (ours/ref)", "zoom step s (ours/ref)");
  for (size_t n : args.sizes) {
    const std::string folder = std::string(home) + "/folder-" + std::to_string(n);
    g_mkdir_with_parents(folder.c_str(), 0755);
    make_folder(folder, n);
    for (int which = 0; which < 4; ++which) {
      if (only_view >= 0 && which != only_view) continue;
      Result ours, theirs;
      const int rounds = n >= 100000 ? 1 : args.rounds(n);
      for (int round = 0; round < rounds; ++round) {
        // Stands in for a side that is not run: one second for each time, and a count high enough
        // not to trigger the note about short selections.
        const Result skipped{1, 1, 1, double(n)};
        const Result o = only_side == 2 ? skipped : bench::in_child([&] { return run_ours(which, folder, n); });
        const Result t = only_side == 1 ? skipped : bench::in_child([&] { return run_reference(which, folder, n); });
        // The round with the quickest first paint is kept whole, so select and zoom come from that
        // same round and are not minima of their own.
        if (round == 0 || o.first_paint < ours.first_paint) ours = o;
        if (round == 0 || t.first_paint < theirs.first_paint) theirs = t;
      }
      const size_t selected = std::min(n, kSelected);
      // More than the number asked for is accepted, because the reference can only select complete
      // rows.
      if (size_t(ours.selected) < selected || size_t(theirs.selected) < selected) selections_complete = false;
      char paint[64], select[64], zoom[64];
      snprintf(paint, sizeof paint, "%.3f/%.3f = %.2f", ours.first_paint, theirs.first_paint,
               ours.first_paint / theirs.first_paint);
      snprintf(select, sizeof select, "%.1f/%.1f = %.2f", ours.select * 1e3, theirs.select * 1e3,
               ours.select / theirs.select);
      snprintf(zoom, sizeof zoom, "%.3f/%.3f = %.2f", ours.zoom, theirs.zoom, ours.zoom / theirs.zoom);
      printf("%-16s %8zu  %-28s %-28s %-28s (selected %zu/%zu, %s)\n", names[which], n, paint, select, zoom,
             size_t(ours.selected), size_t(theirs.selected), references[which]);
      // Output left in the buffer would be copied into the next forked child, which could then
      // print it a second time.
      fflush(stdout);
    }
  }
  printf("goal: first paint at most 0.25 of the reference; selection by the number selected, not the folder\n");
  gchar *rm[] = {const_cast<gchar *>("rm"), const_cast<gchar *>("-rf"), home, nullptr};
  // Waits for the removal to end; home is one of its arguments and must stay allocated until then.
  g_spawn_sync(nullptr, rm, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  g_free(home);
  if (!selections_complete) printf("note: a selection fell short of the items asked for; see the counts\n");
  return 0;
}
