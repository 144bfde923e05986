// A large folder's first screen is painted before every item is measured, and the rest is
// measured in idle time afterwards. A click meanwhile must take the item that the screen showed
// under the pointer, whatever the measuring has done to the layout since.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/common/test-env.h"
#include "tests/window/views/view-harness.h"
#include "window/views/compact-view.h"
#include "window/views/details-view.h"
#include "window/views/icon-view.h"

using namespace morvek::test;
using namespace morvek::test::views;

namespace {

using Names = std::vector<std::string>;

// Two items of the first screen: where they were painted first, and which item was painted at
// each of those points last; clicks on them go in turn, and each is checked once handled.
struct Clicks {
  ViewHarness *h;
  int rows;
  int index[2];
  int x[2] = {}, y[2] = {};
  bool found = false;
  bool fixed_first_screen = false;
  int shown[2] = {-1, -1};
  int next = 0;      // the point the next click goes to
  int pressed = -1;  // the point of the click under way, until its release is handled
  int want = -1;     // the item that was shown there when the press came
  bool released = false;
  int clicks = 0;
  std::vector<std::string> misses;
};

gboolean painted(GtkWidget *widget, GdkEventExpose *event, Clicks *c) {
  if (event->window != c->h->event_window() || c->h->rows() != c->rows) return FALSE;
  if (!c->found) {
    for (int k = 0; k < 2; ++k)
      if (!c->h->item_point_now(c->index[k], &c->x[k], &c->y[k])) return FALSE;
    c->found = true;
    if (GTK_IS_TREE_VIEW(widget)) c->fixed_first_screen = gtk_tree_view_get_fixed_height_mode(GTK_TREE_VIEW(widget));
  }
  for (int k = 0; k < 2; ++k) {
    GdkRectangle point{c->x[k], c->y[k], 1, 1}, meet;
    if (gdk_rectangle_intersect(&event->area, &point, &meet)) c->shown[k] = c->h->item_at(c->x[k], c->y[k]);
  }
  return FALSE;
}

gboolean pressed(GtkWidget *, GdkEventButton *event, Clicks *c) {
  for (int k = 0; k < 2; ++k)
    if (int(event->x) == c->x[k] && int(event->y) == c->y[k]) {
      c->pressed = k;
      c->want = c->shown[k];
    }
  return FALSE;
}

gboolean released(GtkWidget *, GdkEventButton *, Clicks *c) {
  c->released = c->pressed >= 0;
  return FALSE;
}

// Once a click is handled: the selection is the item shown under the pointer, or nothing.
void check(Clicks *c, const Names &names) {
  if (!c->released) return;
  c->released = false;
  ++c->clicks;
  const Names want = c->want >= 0 ? Names{names[size_t(c->want)]} : Names{};
  const Names got = c->h->selected();
  if (got != want)
    c->misses.push_back("click " + std::to_string(c->clicks) + ": shown " + (want.empty() ? "nothing" : want[0]) +
                        ", selected " + (got.empty() ? "nothing" : got.size() > 1 ? "several" : got[0]));
  c->pressed = -1;
}

// A click that the main loop hands out after whatever comes next: the pointer of a user who
// clicks just as the layout changes.
void put_click(Clicks *c) {
  if (!c->found || c->pressed >= 0) return;
  const int k = c->next;
  c->next = 1 - k;
  c->h->put_button(GDK_BUTTON_PRESS, 1, c->x[k], c->y[k]);
  c->h->put_button(GDK_BUTTON_RELEASE, 1, c->x[k], c->y[k], GDK_BUTTON1_MASK);
}

struct Case {
  const char *name;
  GType (*type)();
  // Whether the items painted first keep their places: the icon view's items share one width,
  // which an item out of sight widens once it is measured.
  bool keeps_places;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class FirstScreen : public ::testing::TestWithParam<Case> {};

TEST_P(FirstScreen, ClickTakesTheItemShownWhileTheRestIsMeasured) {
  TempDir tmp;
  Names files;
  for (int i = 0; i < 3000; ++i) files.push_back("file-" + std::to_string(10000 + i) + ".txt");
  // Far below the first screen and wider than anything on it.
  files.back() = "z-" + std::string(80, 'w') + ".txt";
  make_folder(tmp / "many", files);
  make_folder(tmp / "few", {"a"});
  ViewHarness h(GetParam().type());
  h.go(tmp / "few", 1);

  Clicks c{&h, int(files.size()), {3, 9}};
  GtkWidget *child = h.child();
  g_signal_connect_after(child, "expose-event", G_CALLBACK(painted), &c);
  g_signal_connect(child, "button-press-event", G_CALLBACK(pressed), &c);
  g_signal_connect(child, "button-release-event", G_CALLBACK(released), &c);
  // Right after each step of the measuring that changes the layout.
  auto changed = G_CALLBACK(+[](GtkAdjustment *adjustment, Clicks *c) {
    auto *upper = static_cast<gdouble *>(g_object_get_data(G_OBJECT(adjustment), "test-upper"));
    if (upper && *upper == gtk_adjustment_get_upper(adjustment)) return;
    if (!upper) g_object_set_data_full(G_OBJECT(adjustment), "test-upper", upper = g_new(gdouble, 1), g_free);
    *upper = gtk_adjustment_get_upper(adjustment);
    put_click(c);
  });
  GtkScrolledWindow *scrolled = GTK_SCROLLED_WINDOW(h.view());
  g_signal_connect(gtk_scrolled_window_get_vadjustment(scrolled), "changed", changed, &c);
  g_signal_connect(gtk_scrolled_window_get_hadjustment(scrolled), "changed", changed, &c);
  if (GTK_IS_TREE_VIEW(child))
    g_signal_connect(child, "notify::fixed-height-mode",
                     G_CALLBACK(+[](GObject *tree, GParamSpec *, Clicks *c) {
                       if (!gtk_tree_view_get_fixed_height_mode(GTK_TREE_VIEW(tree))) put_click(c);
                     }),
                     &c);

  MorvekFile *folder = file_for(tmp / "many");
  morvek_navigator_set_current_directory(MORVEK_NAVIGATOR(h.view()), folder);
  g_object_unref(folder);
  ASSERT_TRUE(spin_until([&] { return c.found; }));
  const Names names = h.names();
  if (GTK_IS_TREE_VIEW(child)) EXPECT_TRUE(c.fixed_first_screen);

  // And every few milliseconds until the view has had time to measure everything; never without
  // a few turns of the main loop between two, so that the measuring goes on.
  const gint64 start = g_get_monotonic_time();
  auto measuring = [&] {
    const gint64 now = g_get_monotonic_time();
    if (now > start + 30 * G_USEC_PER_SEC) return false;
    return now < start + 2 * G_USEC_PER_SEC ||
           (GTK_IS_TREE_VIEW(child) && gtk_tree_view_get_fixed_height_mode(GTK_TREE_VIEW(child)));
  };
  gint64 next_click = 0;
  int turns = 0;
  while (measuring()) {
    if (++turns >= 4 && g_get_monotonic_time() >= next_click && c.pressed < 0) {
      const int k = c.next;
      c.next = 1 - k;
      h.button(GDK_BUTTON_PRESS, 1, c.x[k], c.y[k]);
      h.button(GDK_BUTTON_RELEASE, 1, c.x[k], c.y[k], GDK_BUTTON1_MASK);
      check(&c, names);
      next_click = g_get_monotonic_time() + 5000;
      turns = 0;
    }
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    check(&c, names);
  }
  if (GTK_IS_TREE_VIEW(child)) EXPECT_FALSE(gtk_tree_view_get_fixed_height_mode(GTK_TREE_VIEW(child)));
  spin(50);
  check(&c, names);
  EXPECT_GT(c.clicks, 20);
  EXPECT_TRUE(c.misses.empty()) << c.misses.size() << " of " << c.clicks << " clicks missed, first " << c.misses[0];
  if (GetParam().keeps_places)
    for (int k = 0; k < 2; ++k) EXPECT_EQ(h.item_at(c.x[k], c.y[k]), c.index[k]) << c.index[k];
  g_signal_handlers_disconnect_by_data(gtk_scrolled_window_get_vadjustment(scrolled), &c);
  g_signal_handlers_disconnect_by_data(gtk_scrolled_window_get_hadjustment(scrolled), &c);
  g_signal_handlers_disconnect_by_data(child, &c);
}

INSTANTIATE_TEST_SUITE_P(Views, FirstScreen,
                         ::testing::Values(Case{"Details", morvek_details_view_get_type, true},
                                           Case{"Icons", morvek_icon_view_get_type, false},
                                           Case{"Compact", morvek_compact_view_get_type, true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
