#include <gtest/gtest.h>

#include <string>

#include "browser/file.h"
#include "browser/view.h"
#include "tests/common/test-env.h"
#include "tests/window/views/view-harness.h"
#include "window/views/icon-view.h"

using namespace morvek::test;
using namespace morvek::test::views;

namespace {

// The name of the file the meta text cell was last given, or "" for none.
std::string meta_file(ViewHarness &h) {
  MorvekFile *file = nullptr;
  g_object_get(h.view()->meta_renderer, "file", &file, nullptr);
  const std::string name = file ? morvek_file_get_display_name(file) : "";
  if (file) g_object_unref(file);
  return name;
}

// Flags 5 show the icons and the meta text without the names: the meta text then gets each
// item's file; while it is hidden it gets none.
TEST(ViewFlags, MetaTextGetsTheFilesOnlyWhileShown) {
  TempDir tmp;
  make_folder(tmp.path(), {"a.txt"});
  ViewHarness h(MORVEK_TYPE_ICON_VIEW);
  h.go(tmp.path(), 1);
  gtk_widget_queue_draw(h.child());
  spin(50);
  EXPECT_EQ(meta_file(h), "");
  g_object_set(h.view(), "view-flags", MORVEK_VIEW_FLAGS_ICON | MORVEK_VIEW_FLAGS_META, nullptr);
  EXPECT_FALSE(gtk_cell_renderer_get_visible(h.view()->name_renderer));
  EXPECT_TRUE(gtk_cell_renderer_get_visible(h.view()->meta_renderer));
  EXPECT_TRUE(spin_until([&] { return meta_file(h) == "a.txt"; }));
  g_object_set(h.view(), "view-flags", MORVEK_VIEW_FLAGS_ICON | MORVEK_VIEW_FLAGS_NAME, nullptr);
  EXPECT_EQ(meta_file(h), "");
}

}  // namespace
