#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/common/test-env.h"
#include "tests/window/views/view-harness.h"
#include "window/views/compact-view.h"
#include "window/views/details-view.h"
#include "window/views/icon-view.h"
#include "window/views/thumbnails-view.h"

using namespace morvek::test;
using namespace morvek::test::views;

namespace {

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

class EveryView : public ::testing::TestWithParam<int> {};

// Each view lists the folder and selects what it is told, as rows a user sees.
TEST_P(EveryView, ShowsAndSelectsTheFolder) {
  const std::string dir = home() + "/show";
  make_folder(dir, {"b.txt", "a.txt", "c.txt"});
  make_folder(dir + "/folder");
  ViewHarness h(view_type(GetParam()));
  h.go(dir, 4);
  if (const char *shots = g_getenv("MORVEK_VIEW_SCREENSHOTS")) {
    spin(300);
    const std::string out = std::string(shots) + "/view-" + std::to_string(GetParam()) + ".png";
    run_command({"import", "-window", "root", out});
  }
  EXPECT_EQ(h.names(), (std::vector<std::string>{"folder", "a.txt", "b.txt", "c.txt"}));
  h.select({"b.txt", "c.txt"});
  EXPECT_EQ(h.selected(), (std::vector<std::string>{"b.txt", "c.txt"}));
  h.click(h.index_of("a.txt"));
  EXPECT_EQ(h.selected(), (std::vector<std::string>{"a.txt"}));
  EXPECT_STREQ(morvek_view_get_statusbar_text(MORVEK_VIEW(h.view())), "\"a.txt\" (6 B) plain text document");
}

INSTANTIATE_TEST_SUITE_P(Views, EveryView, ::testing::Values(0, 1, 2, 3));

}  // namespace
