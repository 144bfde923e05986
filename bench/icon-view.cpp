// The icon view of a large folder: a list store of rows (an icon and a name each) shown in our
// icon view in rows mode and in GTK's own GtkIconView on the same model, in the same run, each in
// a window of the same size under the X server. Timed: the first layout and paint (from showing
// the window until it has drawn, nothing is left to do and the server has caught up: ours measures
// what is out of sight in idle time after its first screen, and that is counted here), the first
// screen alone (until the first paint that shows items is over), a scroll to the end, and 1,000
// hit tests spread over the visible area (what pointer motions ask).
// Without a display the program runs itself again under xvfb-run.
#include <gtk/gtk.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/common.h"
#include "widgets/icon-view/icon-view.h"
#include "widgets/icon-view/private.h"

namespace {

enum { COL_ICON, COL_NAME, N_COLUMNS };

GtkListStore *make_store(size_t n, GdkPixbuf *icon) {
  GtkListStore *store = gtk_list_store_new(N_COLUMNS, GDK_TYPE_PIXBUF, G_TYPE_STRING);
  static const char *const stems[] = {"report", "holiday photo", "notes", "a rather longer file name of a document",
                                      "x"};
  static const char *const suffixes[] = {".txt", ".jpg", ".pdf", "", ".tar.gz"};
  char name[256];
  for (size_t i = 0; i < n; ++i) {
    bench::format_whole(name, sizeof name, "%s %zu%s", stems[i % 5], i, suffixes[(i / 5) % 5]);
    GtkTreeIter iter;
    gtk_list_store_insert_with_values(store, &iter, -1, COL_ICON, icon, COL_NAME, name, -1);
  }
  return store;
}

GdkPixbuf *make_icon() {
  GError *error = nullptr;
  GdkPixbuf *icon = gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), "text-x-generic", 48,
                                             GtkIconLookupFlags(0), &error);
  if (icon == nullptr) {
    g_clear_error(&error);
    icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48);
    gdk_pixbuf_fill(icon, 0x3070c0ff);
  }
  return icon;
}

struct Run {
  GtkWidget *window = nullptr;
  GtkWidget *view = nullptr;
  bool ours = false;
  GtkAdjustment *vadjustment = nullptr;
  int exposes = 0;
  bool stamping = false;
  double first_screen = 0;  // when the first paint that showed items was over
};

// A paint of ours shows items only when no relayout is pending (it paints nothing then) and every
// item in sight is measured and placed: the items out of sight are placed by an estimate until an
// idle has measured them.
bool shows_items(const Run &run) {
  GtkTreePath *first = nullptr, *last = nullptr;
  bool some = run.ours ? ZUB_ICON_VIEW(run.view)->priv->layout_idle_id == 0 &&
                             zub_icon_view_get_visible_range(ZUB_ICON_VIEW(run.view), &first, &last)
                       : gtk_icon_view_get_visible_range(GTK_ICON_VIEW(run.view), &first, &last);
  if (some && run.ours) {
    const auto &items = ZUB_ICON_VIEW(run.view)->priv->items;
    for (gint i = gtk_tree_path_get_indices(first)[0]; i <= gtk_tree_path_get_indices(last)[0]; ++i)
      if (items.row(size_t(i))->estimated) some = false;
  }
  if (first != nullptr) gtk_tree_path_free(first);
  if (last != nullptr) gtk_tree_path_free(last);
  return some;
}

// Counts exposes as they begin (GtkIconView's own handler ends the emission, so nothing runs after
// it); a count that has risen, with the loop idle and the server caught up, means drawn. The
// first paint that shows items is stamped by an idle above every other once it is over and the
// server has it.
gboolean on_expose(GtkWidget *, GdkEventExpose *, Run *run) {
  ++run->exposes;
  if (!run->stamping && run->first_screen == 0 && shows_items(*run)) {
    run->stamping = true;
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) {
          gdk_display_sync(gdk_display_get_default());
          static_cast<Run *>(data)->first_screen = bench::now_s();
          return gboolean(FALSE);
        },
        run, nullptr);
  }
  return FALSE;
}

// Runs the main loop until the view has drawn once more and nothing is left to do: no event, no
// layout or redraw pending (an idle below their priority has run), the server caught up.
void until_drawn(Run &run, bool expose_expected = true) {
  const int before = run.exposes;
  const double deadline = bench::now_s() + 600;
  for (;;) {
    bool idle = false;
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) {
          *static_cast<bool *>(data) = true;
          return gboolean(FALSE);
        },
        &idle, nullptr);
    while (!idle) gtk_main_iteration_do(TRUE);
    gdk_display_sync(gdk_display_get_default());
    if (run.exposes > before || !expose_expected) return;
    if (bench::now_s() > deadline) bench::fail("the view never drew");
  }
}

struct Times {
  double first = 0, first_screen = 0, scroll = 0, hits = 0;
  int found = 0;
};

Times measure(GtkTreeModel *model, bool ours, int hit_tests) {
  Run run;
  run.ours = ours;
  run.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(run.window), 1000, 800);
  GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(run.window), scrolled);
  if (ours) {
    run.view = zub_icon_view_new();
    auto *v = ZUB_ICON_VIEW(run.view);
    zub_icon_view_set_layout_mode(v, ZUB_ICON_VIEW_LAYOUT_ROWS);
    zub_icon_view_set_orientation(v, GTK_ORIENTATION_VERTICAL);
    zub_icon_view_set_item_width(v, 96);
    zub_icon_view_set_pixbuf_column(v, COL_ICON);
    zub_icon_view_set_text_column(v, COL_NAME);
  } else {
    run.view = gtk_icon_view_new();
    auto *v = GTK_ICON_VIEW(run.view);
    gtk_icon_view_set_orientation(v, GTK_ORIENTATION_VERTICAL);
    gtk_icon_view_set_item_width(v, 96);
    gtk_icon_view_set_pixbuf_column(v, COL_ICON);
    gtk_icon_view_set_text_column(v, COL_NAME);
  }
  gtk_container_add(GTK_CONTAINER(scrolled), run.view);
  g_signal_connect(run.view, "expose-event", G_CALLBACK(on_expose), &run);
  run.vadjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));

  Times t;
  double start = bench::now_s();
  if (ours)
    zub_icon_view_set_model(ZUB_ICON_VIEW(run.view), model);
  else
    gtk_icon_view_set_model(GTK_ICON_VIEW(run.view), model);
  gtk_widget_show_all(run.window);
  until_drawn(run);
  t.first = bench::now_s() - start;
  if (run.first_screen == 0) bench::fail("no paint showed items");
  t.first_screen = run.first_screen - start;

  start = bench::now_s();
  const gdouble end = gtk_adjustment_get_upper(run.vadjustment) - gtk_adjustment_get_page_size(run.vadjustment);
  // A folder that fits the window has nowhere to scroll to.
  if (end > gtk_adjustment_get_value(run.vadjustment)) {
    gtk_adjustment_set_value(run.vadjustment, end);
    // A view may move what it has drawn and expose only what it uncovered, or nothing at all.
    until_drawn(run, false);
  }
  t.scroll = bench::now_s() - start;

  // Points over the visible part, in the view's own coordinates (the content scrolled to its end).
  const gint top = gint(gtk_adjustment_get_value(run.vadjustment));
  const gint page = gint(gtk_adjustment_get_page_size(run.vadjustment));
  GtkAllocation allocation;
  gtk_widget_get_allocation(run.view, &allocation);
  start = bench::now_s();
  for (int i = 0; i < hit_tests; ++i) {
    const gint x = (i * 7919) % std::max(1, allocation.width);
    const gint y = top + (i * 104729) % std::max(1, page);
    GtkTreePath *path = nullptr;
    const gboolean hit = ours ? zub_icon_view_get_item_at_pos(ZUB_ICON_VIEW(run.view), x, y, &path, nullptr)
                              : gtk_icon_view_get_item_at_pos(GTK_ICON_VIEW(run.view), x, y, &path, nullptr);
    if (hit) ++t.found;
    if (path != nullptr) gtk_tree_path_free(path);
  }
  t.hits = bench::now_s() - start;
  gtk_widget_destroy(run.window);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return t;
}

}  // namespace

int main(int argc, char **argv) {
  if (!gtk_init_check(&argc, &argv)) {
    if (getenv("MORVEK_BENCH_UNDER_XVFB") != nullptr) bench::fail("no display, even under xvfb-run");
    setenv("MORVEK_BENCH_UNDER_XVFB", "1", 1);
    std::string self = argv[0];
    std::vector<char *> args = {const_cast<char *>("xvfb-run"), const_cast<char *>("-a"),
                                const_cast<char *>("-s"), const_cast<char *>("-screen 0 1280x1024x24 -noreset"),
                                const_cast<char *>(self.c_str())};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    perror("xvfb-run");
    return 1;
  }
  const bench::Args args = bench::parse_args(argc, argv, 300);
  const int hit_tests = args.smoke ? 50 : 1000;
  GdkPixbuf *icon = make_icon();

  // Fonts, icons and the type system warm up once for both.
  {
    GtkListStore *warm = make_store(200, icon);
    measure(GTK_TREE_MODEL(warm), true, 10);
    measure(GTK_TREE_MODEL(warm), false, 10);
    g_object_unref(warm);
  }

  bench::Table table;
  for (const size_t n : args.sizes) {
    GtkListStore *store = make_store(n, icon);
    Times best_ours, best_gtk;
    best_ours.first = best_ours.first_screen = best_ours.scroll = best_ours.hits = 1e300;
    best_gtk = best_ours;
    const int rounds = args.smoke ? 1 : n >= 1000000 ? 1 : 3;
    for (int r = 0; r < rounds; ++r) {
      const Times o = measure(GTK_TREE_MODEL(store), true, hit_tests);
      const Times g = measure(GTK_TREE_MODEL(store), false, hit_tests);
      best_ours.first = std::min(best_ours.first, o.first);
      best_ours.first_screen = std::min(best_ours.first_screen, o.first_screen);
      best_gtk.first_screen = std::min(best_gtk.first_screen, g.first_screen);
      best_ours.scroll = std::min(best_ours.scroll, o.scroll);
      best_ours.hits = std::min(best_ours.hits, o.hits);
      best_gtk.first = std::min(best_gtk.first, g.first);
      best_gtk.scroll = std::min(best_gtk.scroll, g.scroll);
      best_gtk.hits = std::min(best_gtk.hits, g.hits);
      // Their geometries differ a little, but both must find items under most points.
      if (o.found == 0 || g.found == 0) bench::fail("the hit tests found no items");
    }
    table.add("first layout and paint", "GtkIconView", n, best_ours.first, best_gtk.first, 0.2);
    table.add("first screen painted", "GtkIconView", n, best_ours.first_screen, best_gtk.first_screen, 0);
    table.add("scroll to the end", "GtkIconView", n, best_ours.scroll, best_gtk.scroll, 0);
    table.add_per("hit test (per test)", "GtkIconView", n, size_t(hit_tests), best_ours.hits, best_gtk.hits, 0);
    g_object_unref(store);
  }
  g_object_unref(icon);
  table.print("the icon view in rows mode (best of 3 rounds, 1 at 1,000,000; hit tests per test, flat is the goal)");
  return 0;
}
