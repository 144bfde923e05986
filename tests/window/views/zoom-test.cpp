/*
 * Runs real icon and thumbnails views in a ViewHarness and checks both the zoom level they show
 * and the level that reaches the settings file. Zoom changes come from the view's own setter or
 * from Ctrl with the wheel, and the results are read back from the view and from the rc text. The
 * settings are written some time after the change, so the tests poll for an expected line, or wait
 * a fixed time when a line must stay as it was. The preferences and the rc file outlive a single
 * view, so most tests first put the level they start from in place.
 */
#include <gtest/gtest.h>

#include <string>

#include "browser/metafile.h"
#include "tests/common/test-env.h"
#include "tests/window/views/view-harness.h"
#include "widgets/icon-view/icon-view.h"
#include "widgets/icon-view/private.h"
#include "window/views/icon-view.h"
#include "window/views/thumbnails-view.h"

using namespace morvek::test;
using namespace morvek::test::views;

namespace {

std::string rc_text() { return read_file(home() + "/.config/Morvek/morvekrc"); }

bool rc_has(const std::string &line) { return rc_text().find(line + "\n") != std::string::npos; }

// The rc file holds these lines once the settings have taken them.
void set_rc(MorvekPreferences *preferences, const char *property, MorvekZoomLevel level) {
  g_object_set(preferences, property, level, nullptr);
}

// Where a zoom record exists before the folder is shown: nowhere, on the folder itself, or on its
// parent with the scope that covers children.
enum class Entry { None, Own, Inherited };

class ZoomPerFolder : public ::testing::TestWithParam<Entry> {};

// Zooming in a folder changes the class's default only when neither the folder nor an ancestor
// keeps a zoom of its own.
TEST_P(ZoomPerFolder, WritesTheDefaultOnlyWithoutAnEntry) {
  TempDir tmp;
  const std::string dir = tmp / "parent/child";
  make_folder(dir, {"a.txt"});
  ViewHarness h(MORVEK_TYPE_ICON_VIEW);
  // Without a folder the zoom goes to the class default.
  morvek_view_set_zoom_level(MORVEK_VIEW(h.view()), MORVEK_ZOOM_LEVEL_SMALLER);
  // The starting value has to be in the file before the folder is shown. Otherwise a late write of
  // it could be mistaken for the result of the wheel step below.
  ASSERT_TRUE(spin_until([] { return rc_has("LastIconViewZoomLevel=MORVEK_ZOOM_LEVEL_SMALLER"); }));
  if (GetParam() != Entry::None) {
    MorvekMetafile *metafile = morvek_metafile_get_default();
    MorvekVfsPath *path = morvek_vfs_path_new((GetParam() == Entry::Own ? dir : tmp / "parent").c_str(), nullptr);
    morvek_metafile_store(metafile, path, MORVEK_METAFILE_KEY_ZOOM, "64", "32",
                          GetParam() == Entry::Own ? MORVEK_METAFILE_SCOPE_SELF : MORVEK_METAFILE_SCOPE_CHILDREN, nullptr);
    morvek_vfs_path_unref(path);
    g_object_unref(metafile);
  }
  h.go(dir, 1);
  // The view keeps SMALLER even where a record was stored, so the same wheel step leads to SMALL
  // in each of the three cases.
  ASSERT_EQ(morvek_view_get_zoom_level(MORVEK_VIEW(h.view())), MORVEK_ZOOM_LEVEL_SMALLER);
  // Ctrl with the wheel turned down zooms in.
  h.scroll(GDK_SCROLL_DOWN, GDK_CONTROL_MASK);
  EXPECT_EQ(morvek_view_get_zoom_level(MORVEK_VIEW(h.view())), MORVEK_ZOOM_LEVEL_SMALL);
  if (GetParam() == Entry::None) {
    EXPECT_TRUE(spin_until([] { return rc_has("LastIconViewZoomLevel=MORVEK_ZOOM_LEVEL_SMALL"); })) << rc_text();
  } else {
    // That something is not written cannot be polled for, so a wrong write gets 400 ms to show up
    // before the file is read.
    spin(400);
    EXPECT_TRUE(rc_has("LastIconViewZoomLevel=MORVEK_ZOOM_LEVEL_SMALLER")) << rc_text();
  }
}

INSTANTIATE_TEST_SUITE_P(Views, ZoomPerFolder, ::testing::Values(Entry::None, Entry::Own, Entry::Inherited),
                         [](const auto &info) {
                           return std::string(info.param == Entry::None  ? "NoEntry"
                                              : info.param == Entry::Own ? "OwnEntry"
                                                                         : "InheritedEntry");
                         });

TEST(Zoom, WheelStopsAtTheEnds) {
  TempDir tmp;
  make_folder(tmp.path(), {"a.txt"});
  ViewHarness h(MORVEK_TYPE_ICON_VIEW);
  h.go(tmp.path(), 1);
  morvek_view_set_zoom_level(MORVEK_VIEW(h.view()), MORVEK_ZOOM_LEVEL_SMALLEST);
  h.scroll(GDK_SCROLL_UP, GDK_CONTROL_MASK);
  EXPECT_EQ(morvek_view_get_zoom_level(MORVEK_VIEW(h.view())), MORVEK_ZOOM_LEVEL_SMALLEST);
  morvek_view_set_zoom_level(MORVEK_VIEW(h.view()), MORVEK_ZOOM_LEVEL_WAV4);
  h.scroll(GDK_SCROLL_DOWN, GDK_CONTROL_MASK);
  EXPECT_EQ(morvek_view_get_zoom_level(MORVEK_VIEW(h.view())), MORVEK_ZOOM_LEVEL_WAV4);
  // The folder has no zoom record, so levels set here go to the class default. Ending on NORMAL
  // keeps WAV4 from staying behind as that default.
  morvek_view_set_zoom_level(MORVEK_VIEW(h.view()), MORVEK_ZOOM_LEVEL_NORMAL);
}

// The item at the centre of the view is still in view after zooming in and out.
TEST(Zoom, KeepsTheCentreItemInView) {
  TempDir tmp;
  std::vector<std::string> files;
  for (int i = 0; i < 400; ++i) {
    gchar *name = g_strdup_printf("file-%03d.txt", i);
    files.push_back(name);
    g_free(name);
  }
  make_folder(tmp.path(), files);
  ViewHarness h(MORVEK_TYPE_ICON_VIEW);
  morvek_view_set_zoom_level(MORVEK_VIEW(h.view()), MORVEK_ZOOM_LEVEL_SMALL);
  h.go(tmp.path(), 400);
  auto *icon_view = ZUB_ICON_VIEW(h.child());
  GtkTreePath *target = gtk_tree_path_new_from_indices(250, -1);
  int x, y;
  // This call may scroll and run the main loop until row 250 is laid out; the explicit scroll
  // after it then puts the row at the centre.
  ASSERT_TRUE(h.item_point(250, &x, &y));
  zub_icon_view_scroll_to_path(icon_view, target, TRUE, 0.5f, 0.5f);
  spin(300);
  auto in_view = [&] {
    GtkTreePath *first = nullptr, *last = nullptr;
    if (!zub_icon_view_get_visible_range(icon_view, &first, &last)) return false;
    // Both ends count as visible. With rows 240 to 260 in view, 250 passes because it compares not
    // below the first and not above the last.
    const bool inside = gtk_tree_path_compare(first, target) <= 0 && gtk_tree_path_compare(target, last) <= 0;
    gtk_tree_path_free(first);
    gtk_tree_path_free(last);
    return inside;
  };
  ASSERT_TRUE(in_view());
  for (MorvekZoomLevel level : {MORVEK_ZOOM_LEVEL_LARGEST, MORVEK_ZOOM_LEVEL_SMALLEST, MORVEK_ZOOM_LEVEL_LARGER}) {
    morvek_view_set_zoom_level(MORVEK_VIEW(h.view()), level);
    // The old layout would still say yes: the view's scroll and the new layout run first, however
    // long a loaded or instrumented build takes for them.
    spin(300);
    // Neither a queued layout nor a pending scroll may be left, or the visible range would still
    // describe the previous zoom level.
    auto settled = [&] { return icon_view->priv->layout_idle_id == 0 && icon_view->priv->scroll_to_path == nullptr; };
    EXPECT_TRUE(spin_until([&] { return settled() && in_view(); }, 20000)) << level;
  }
  gtk_tree_path_free(target);
}

// The thumbnails view keeps its zoom in its own setting and never touches the icon view's.
TEST(Zoom, ThumbnailsViewUsesItsOwnPreference) {
  TempDir tmp;
  make_folder(tmp.path(), {"a.png"});
  // The settings are used here before a harness exists, so the environment has to be set up first.
  init_views_environment();
  MorvekPreferences *preferences = morvek_preferences_get_default();
  set_rc(preferences, "last-icon-view-zoom-level", MORVEK_ZOOM_LEVEL_SMALL);
  set_rc(preferences, "last-thumbnails-view-zoom-level", MORVEK_ZOOM_LEVEL_LARGEST);
  ASSERT_TRUE(spin_until([] {
    return rc_has("LastIconViewZoomLevel=MORVEK_ZOOM_LEVEL_SMALL") &&
           rc_has("LastThumbnailsViewZoomLevel=MORVEK_ZOOM_LEVEL_LARGEST");
  }));
  {
    ViewHarness h(MORVEK_TYPE_THUMBNAILS_VIEW);
    EXPECT_EQ(morvek_view_get_zoom_level(MORVEK_VIEW(h.view())), MORVEK_ZOOM_LEVEL_LARGEST);
    h.go(tmp.path(), 1);
    h.scroll(GDK_SCROLL_DOWN, GDK_CONTROL_MASK);
    EXPECT_TRUE(spin_until([] { return rc_has("LastThumbnailsViewZoomLevel=MORVEK_ZOOM_LEVEL_WAV"); })) << rc_text();
    morvek_view_reset_zoom_level(MORVEK_VIEW(h.view()));
    // Resetting goes to WAV2, the thumbnails view's own standard level, and not back to the
    // LARGEST it started with.
    EXPECT_EQ(morvek_view_get_zoom_level(MORVEK_VIEW(h.view())), MORVEK_ZOOM_LEVEL_WAV2);
    spin(300);
    EXPECT_TRUE(rc_has("LastIconViewZoomLevel=MORVEK_ZOOM_LEVEL_SMALL")) << rc_text();
  }
  g_object_unref(preferences);
}

}  // namespace
