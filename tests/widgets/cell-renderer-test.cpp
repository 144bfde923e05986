/*
 * Measures and draws two cell renderers, one for icons and one for ellipsized text, and compares
 * the results with sizes and colours worked out by hand or read from the widget's style. A test
 * takes a renderer through owned(), sets its properties, then either asks for its size or renders
 * it on a Canvas and examines the rectangle and pixels drawn. A canvas used for a second drawing
 * is cleared first, so that the check sees the new drawing alone. Without a display the tests skip
 * themselves.
 */
#include <gtest/gtest.h>

#include <string>

#include "widgets/cell-renderer-ellipsized-text.h"
#include "widgets/cell-renderer-icon.h"
#include "widgets/compat.h"
#include "tests/common/cell-canvas.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "tests/common/icon-theme-fixture.h"

namespace {

using morvek::test::Canvas;

testing::AssertionResult same_rect(const GdkRectangle &a, const GdkRectangle &b) {
  if (a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "(" << a.x << "," << a.y << " " << a.width << "x" << a.height << ") vs (" << b.x
                                     << "," << b.y << " " << b.width << "x" << b.height << ")";
}

// A new renderer carries a floating reference. Sinking it makes the test the owner, so that the
// g_object_unref at the end of a test balances it.
GtkCellRenderer *owned(GtkCellRenderer *renderer) { return GTK_CELL_RENDERER(g_object_ref_sink(renderer)); }

TEST(CellRendererIcon, SizeIsTheIconSizePlusPaddingAlignedInTheCell) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  Canvas canvas(10, 10);
  GtkCellRenderer *renderer = owned(zub_cell_renderer_icon_new());
  g_object_set(renderer, "xpad", 2, "ypad", 3, "xalign", 0.25f, "yalign", 0.5f, nullptr);
  gint x, y, w, h;
  gtk_cell_renderer_get_size(renderer, canvas.widget, nullptr, &x, &y, &w, &h);
  // No size was set, so the default of 48 applies: 48 + 2 × 2 = 52 wide and 48 + 2 × 3 = 54 high.
  // Without a cell area there is nothing to align in, and the offset is 0.
  EXPECT_EQ(w, 52);
  EXPECT_EQ(h, 54);
  EXPECT_EQ(x, 0);
  GdkRectangle area = {0, 0, 100, 60};
  gtk_cell_renderer_get_size(renderer, canvas.widget, &area, &x, &y, nullptr, nullptr);
  EXPECT_EQ(x, 2 + 13);  // 0.25 × (100 - 48)
  EXPECT_EQ(y, 3 + 6);
  gtk_widget_set_direction(canvas.widget, GTK_TEXT_DIR_RTL);
  gtk_cell_renderer_get_size(renderer, canvas.widget, &area, &x, nullptr, nullptr, nullptr);
  EXPECT_EQ(x, 2 + 39);  // mirrored: 0.75 × 52
  // A cell smaller than the icon gives no negative offset.
  GdkRectangle small = {0, 0, 20, 20};
  gtk_cell_renderer_get_size(renderer, canvas.widget, &small, &x, &y, nullptr, nullptr);
  // Still right to left: 0.75 × (20 - 48) = -21 is held at 0, which leaves just the padding of 2,
  // and likewise 3 for y.
  EXPECT_EQ(x, 2);
  EXPECT_EQ(y, 3);
  g_object_unref(renderer);
}

TEST(CellRendererIcon, UsesTheLargestThemeSizeNotAboveItsOwn) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  morvek::test::install_icon_theme();
  Canvas canvas(48, 48);
  GtkCellRenderer *renderer = owned(zub_cell_renderer_icon_new());
  g_object_set(renderer, "icon", "morvek-sized", "size", 48, nullptr);
  canvas.render(renderer, {0, 0, 48, 48});
  // The 32 pixel image, unscaled and centred; its red tells it from the 64 pixel yellow one.
  EXPECT_TRUE(same_rect(canvas.drawn(), {8, 8, 32, 32}));
  GdkPixbuf *shot = canvas.shot();
  const guchar *p = Canvas::pixel(shot, 24, 24);
  // Yellow has full red as well, so it is the green channel that tells the two images apart.
  EXPECT_EQ(p[0], 255);
  EXPECT_EQ(p[1], 0);
  g_object_unref(shot);

  // Above every listed size the largest one serves; a small cell scales it down to fit.
  canvas.clear();
  g_object_set(renderer, "size", 100, nullptr);
  canvas.render(renderer, {0, 0, 48, 40});
  // The 64 pixel image shrinks to the cell's smaller side, 40, and is centred across: (48 - 40) /
  // 2 = 4.
  EXPECT_TRUE(same_rect(canvas.drawn(), {4, 0, 40, 40}));
  g_object_unref(renderer);
}

TEST(CellRendererIcon, MissingIconsDrawNothingAndOnlyBadFilesWarn) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  morvek::test::install_icon_theme();
  Canvas canvas(48, 48);
  GtkCellRenderer *renderer = owned(zub_cell_renderer_icon_new());

  g_object_set(renderer, "icon", "morvek-no-such-icon", nullptr);
  canvas.render(renderer, {0, 0, 48, 48});
  EXPECT_EQ(canvas.drawn().width, 0);

  const std::string missing = morvek::test::home() + "/no-such-image.png";
  g_object_set(renderer, "icon", missing.c_str(), nullptr);
  // Two renderings must give two warnings: a failed load is reported again at the next drawing. A
  // fresh LogCapture per round checks them separately.
  for (int i = 0; i < 2; ++i) {
    morvek::test::LogCapture log({"zub"});
    log.expect("zub", G_LOG_LEVEL_WARNING, "Failed to load \"" + missing + "\": *");
    canvas.render(renderer, {0, 0, 48, 48});
    log.check();
  }
  EXPECT_EQ(canvas.drawn().width, 0);

  g_object_set(renderer, "icon", nullptr, nullptr);
  gchar *icon = nullptr;
  g_object_get(renderer, "icon", &icon, nullptr);
  EXPECT_STREQ(icon, "");
  g_free(icon);
  g_object_unref(renderer);
}

TEST(CellRendererIcon, DrawsAnImageFileScaledToTheCell) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  const std::string photo = morvek::test::home() + "/photo.png";
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 400, 200);
  gdk_pixbuf_fill(pixbuf, 0x204080ff);
  gdk_pixbuf_save(pixbuf, photo.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);

  Canvas canvas(64, 64);
  GtkCellRenderer *renderer = owned(zub_cell_renderer_icon_new());
  g_object_set(renderer, "icon", photo.c_str(), "size", 64, nullptr);
  canvas.render(renderer, {0, 0, 64, 64});
  // 400 × 200 shrinks by 64 / 400 to 64 × 32, and the 32 spare rows are split into 16 above and 16
  // below.
  EXPECT_TRUE(same_rect(canvas.drawn(), {0, 16, 64, 32}));
  g_object_unref(renderer);
}

// The base field is the index into the style's base colours expected for that focus state:
// selected with focus, active without. Both parameterized suites use it.
struct TintCase {
  bool focused;
  GtkStateType base;
};

class CellRendererIconTint : public ::testing::TestWithParam<TintCase> {};

TEST_P(CellRendererIconTint, SelectionTintsWithTheFocusDependentBaseColour) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  morvek::test::install_icon_theme();
  Canvas canvas(16, 16);
  gtk_widget_set_can_focus(canvas.widget, TRUE);
  if (GetParam().focused) _zub_gtk_widget_send_focus_change(canvas.widget, TRUE);
  GtkCellRenderer *renderer = owned(zub_cell_renderer_icon_new());
  g_object_set(renderer, "icon", "morvek-white", "size", 16, nullptr);
  canvas.render(renderer, {0, 0, 16, 16}, GTK_CELL_RENDERER_SELECTED);
  GdkPixbuf *shot = canvas.shot();
  const guchar *p = Canvas::pixel(shot, 8, 8);
  const GdkColor &colour = canvas.widget->style->base[GetParam().base];
  // Tinting pure white yields the tint itself. GdkColor holds 16 bits a channel, so the shift
  // brings it to the pixbuf's 8, and the tolerance of 1 allows for rounding.
  EXPECT_NEAR(p[0], colour.red >> 8, 1);
  EXPECT_NEAR(p[1], colour.green >> 8, 1);
  EXPECT_NEAR(p[2], colour.blue >> 8, 1);
  g_object_unref(shot);

  // Without follow-state the icon stays as it is.
  canvas.clear();
  // The first rendering was tinted without setting this property, so it is on by default here,
  // unlike in the text renderer below.
  g_object_set(renderer, "follow-state", FALSE, nullptr);
  canvas.render(renderer, {0, 0, 16, 16}, GTK_CELL_RENDERER_SELECTED);
  shot = canvas.shot();
  EXPECT_EQ(Canvas::pixel(shot, 8, 8)[2], 255);
  g_object_unref(shot);
  g_object_unref(renderer);
}

INSTANTIATE_TEST_SUITE_P(Focus, CellRendererIconTint,
                         ::testing::Values(TintCase{true, GTK_STATE_SELECTED}, TintCase{false, GTK_STATE_ACTIVE}));

TEST(CellRendererEllipsizedText, FollowStateAddsRoomForTheFocusRectangle) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  Canvas canvas(10, 10);
  GtkCellRenderer *plain = owned(gtk_cell_renderer_text_new());
  GtkCellRenderer *renderer = owned(zub_cell_renderer_ellipsized_text_new());
  // Starts as TRUE so that the FALSE expected below must come from the property.
  gboolean follow = TRUE;
  g_object_get(renderer, "follow-state", &follow, nullptr);
  EXPECT_FALSE(follow);
  for (GtkCellRenderer *r : {plain, renderer}) g_object_set(r, "text", "Some file name.txt", nullptr);

  gint pw, ph, w, h;
  // Text size depends on the font, so the stock text renderer serves as the measure in place of
  // fixed numbers.
  gtk_cell_renderer_get_size(plain, canvas.widget, nullptr, nullptr, nullptr, &pw, &ph);
  gtk_cell_renderer_get_size(renderer, canvas.widget, nullptr, nullptr, nullptr, &w, &h);
  EXPECT_EQ(w, pw);
  EXPECT_EQ(h, ph);

  g_object_set(renderer, "follow-state", TRUE, nullptr);
  gint focus_padding, focus_line_width;
  gtk_widget_style_get(canvas.widget, "focus-padding", &focus_padding, "focus-line-width", &focus_line_width, nullptr);
  // The room is needed on both sides, hence the factor 2: padding 1 and line width 1 would give 4.
  // With an extra of 0 the comparisons below would prove nothing, so the test stops there.
  const gint extra = 2 * (focus_padding + focus_line_width);
  ASSERT_GT(extra, 0);
  gtk_cell_renderer_get_size(renderer, canvas.widget, nullptr, nullptr, nullptr, &w, &h);
  EXPECT_EQ(w, pw + extra);
  EXPECT_EQ(h, ph + extra);

  GdkRectangle area = {0, 0, w + 40, h + 20};
  gint x, y;
  g_object_set(renderer, "xalign", 0.5f, "yalign", 1.0f, nullptr);
  gtk_cell_renderer_get_size(renderer, canvas.widget, &area, &x, &y, nullptr, nullptr);
  // 0.5 × 40 spare pixels gives 20, and 1.0 × 20 gives 20. The cell is sized from w and h, so the
  // result does not depend on the font.
  EXPECT_EQ(x, 20);
  EXPECT_EQ(y, 20);
  g_object_unref(plain);
  g_object_unref(renderer);
}

class CellRendererEllipsizedTextSelection : public ::testing::TestWithParam<TintCase> {};

TEST_P(CellRendererEllipsizedTextSelection, FillsAnOctagonBehindTheText) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  Canvas canvas(200, 40);
  if (GetParam().focused) {
    gtk_widget_set_can_focus(canvas.widget, TRUE);
    _zub_gtk_widget_send_focus_change(canvas.widget, TRUE);
  }
  GtkCellRenderer *renderer = owned(zub_cell_renderer_ellipsized_text_new());
  g_object_set(renderer, "text", "ab", "follow-state", TRUE, "xalign", 0.0f, "yalign", 0.0f, "xpad", 0, "ypad", 0,
               nullptr);
  canvas.render(renderer, {0, 0, 200, 40}, GTK_CELL_RENDERER_SELECTED);

  GdkRectangle box = canvas.drawn();
  gint focus_padding, focus_line_width;
  gtk_widget_style_get(canvas.widget, "focus-padding", &focus_padding, "focus-line-width", &focus_line_width, nullptr);
  const gint inset = focus_padding + focus_line_width;
  // With no padding and alignment at the top left, the fill starts right inside the room kept for
  // the focus rectangle.
  EXPECT_EQ(box.x, inset);
  EXPECT_EQ(box.y, inset);
  EXPECT_LT(box.width, 60) << "the selection hugs the text, not the cell";

  GdkPixbuf *shot = canvas.shot();
  const GdkColor &colour = canvas.widget->style->base[GetParam().base];
  auto is_fill = [&](int x, int y) {
    const guchar *p = Canvas::pixel(shot, x, y);
    return p[0] == colour.red >> 8 && p[1] == colour.green >> 8 && p[2] == colour.blue >> 8;
  };
  const guchar *corner = Canvas::pixel(shot, box.x, box.y);
  // 3 × 255 is white, the untouched canvas. Two pixels along either edge the fill is there, so the
  // cut takes at most 2 pixels of each.
  EXPECT_EQ(corner[0] + corner[1] + corner[2], 3 * 255) << "the corner is cut";
  EXPECT_TRUE(is_fill(box.x + 2, box.y));
  EXPECT_TRUE(is_fill(box.x, box.y + 2));
  g_object_unref(shot);
  g_object_unref(renderer);
}

INSTANTIATE_TEST_SUITE_P(Focus, CellRendererEllipsizedTextSelection,
                         ::testing::Values(TintCase{true, GTK_STATE_SELECTED}, TintCase{false, GTK_STATE_ACTIVE}));

}  // namespace
