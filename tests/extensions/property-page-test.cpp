/*
 * Exercises a property page as a GTK container: its label, its size request, the allocation of its
 * child and the fate of the label widget on destruction. The fixture builds one page labelled
 * "General" for each test, keeps its own reference to it and collects the names of notified
 * properties in a string. Tests clear that string before a step whose notifications they compare.
 * Without a display they are skipped.
 */
#include <gtest/gtest.h>

#include "extensions/property-page.h"
#include "tests/common/gtk-helpers.h"
#include "tests/extensions/test-objects.h"

using morvek::test::LogCapture;

namespace {

class PropertyPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    // Sinking turns the floating reference into one that the fixture owns, so the page's memory
    // stays valid even after a test destroys the widget.
    page = MORVEKX_PROPERTY_PAGE(g_object_ref_sink(morvekx_property_page_new("General")));
    g_signal_connect(
        page, "notify",
        G_CALLBACK(+[](GObject *, GParamSpec *p, std::string *log) { *log += std::string(p->name) + ";"; }), &notified);
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when there is no page yet.
    if (page == nullptr) return;
    // One test has already destroyed the page by now. A second destroy is harmless while the
    // fixture's reference is held, so the reference goes last.
    gtk_widget_destroy(GTK_WIDGET(page));
    g_object_unref(page);
  }

  GtkRequisition request() {
    // No real request is negative, so a request that was never filled in would show up as -1.
    GtkRequisition r = {-1, -1};
    // An unrealized container keeps its cached request when the border changes.
    gtk_widget_queue_resize(GTK_WIDGET(page));
    gtk_widget_size_request(GTK_WIDGET(page), &r);
    return r;
  }

  MorvekxPropertyPage *page = nullptr;
  std::string notified;
};

}  // namespace

TEST_F(PropertyPage, CarriesItsLabelAsTextOrWidget) {
  EXPECT_STREQ(morvekx_property_page_get_label(page), "General");
  GtkWidget *label = morvekx_property_page_get_label_widget(page);
  ASSERT_TRUE(GTK_IS_LABEL(label));
  EXPECT_TRUE(gtk_widget_get_visible(label));

  GtkWidget *image = gtk_image_new();
  morvekx_property_page_set_label_widget(page, image);
  // The order of the two notifications is left open, but each has to come exactly once.
  EXPECT_TRUE(notified == "label;label-widget;" || notified == "label-widget;label;") << notified;
  // An image has no text to offer, so the text getter answers null although a label widget is set.
  EXPECT_EQ(morvekx_property_page_get_label(page), nullptr);
  EXPECT_FALSE(g_object_is_floating(image));  // sunk: the page owns it

  // The same widget again is no change.
  notified.clear();
  morvekx_property_page_set_label_widget(page, image);
  EXPECT_EQ(notified, "");

  gchar *text = nullptr;
  g_object_set(page, "label", "Other", nullptr);
  g_object_get(page, "label", &text, nullptr);
  EXPECT_STREQ(text, "Other");
  g_free(text);
  // A null text removes the label widget itself instead of leaving an empty one.
  morvekx_property_page_set_label(page, nullptr);
  EXPECT_EQ(morvekx_property_page_get_label_widget(page), nullptr);
}

TEST_F(PropertyPage, RefusesALabelWidgetThatSitsInAContainer) {
  GtkWidget *box = g_object_ref_sink(gtk_hbox_new(FALSE, 0));
  GtkWidget *label = gtk_label_new("Elsewhere");
  gtk_container_add(GTK_CONTAINER(box), label);
  GtkWidget *before = morvekx_property_page_get_label_widget(page);
  notified.clear();

  LogCapture log({"morvekx"});
  log.expect("morvekx", G_LOG_LEVEL_CRITICAL,
             "*morvekx_property_page_set_label_widget:*'label_widget == NULL || (GTK_IS_WIDGET (label_widget) && "
             "gtk_widget_get_parent (label_widget) == NULL)'*");
  morvekx_property_page_set_label_widget(page, label);
  log.check();
  EXPECT_EQ(morvekx_property_page_get_label_widget(page), before);
  EXPECT_EQ(gtk_widget_get_parent(label), box);
  EXPECT_EQ(notified, "");
  gtk_widget_destroy(box);
  g_object_unref(box);
}

TEST_F(PropertyPage, DestroyingThePageDestroysItsLabelWidget) {
  GtkWidget *label = morvekx_property_page_get_label_widget(page);
  bool destroyed = false;
  g_signal_connect(label, "destroy", G_CALLBACK(+[](GtkWidget *, bool *d) { *d = true; }), &destroyed);
  gtk_widget_destroy(GTK_WIDGET(page));
  EXPECT_TRUE(destroyed);
  // Only the fixture's reference makes it possible to ask the page anything after its destruction.
  EXPECT_EQ(morvekx_property_page_get_label_widget(page), nullptr);
}

TEST_F(PropertyPage, RequestsTheChildPlusBorderAndThicknessOnEachSide) {
  GtkStyle *style = gtk_widget_get_style(GTK_WIDGET(page));
  for (guint border : {0u, 7u}) {
    gtk_container_set_border_width(GTK_CONTAINER(page), border);
    // Border and style thickness count on both sides: with a border of 7 and a thickness of 2, an
    // empty page asks for 2 * (7 + 2) = 18 pixels.
    const gint fx = 2 * gint(border + style->xthickness), fy = 2 * gint(border + style->ythickness);
    GtkRequisition r = request();
    EXPECT_EQ(r.width, fx) << border;
    EXPECT_EQ(r.height, fy) << border;
  }

  GtkWidget *child = gtk_drawing_area_new();
  gtk_widget_set_size_request(child, 40, 30);
  gtk_container_add(GTK_CONTAINER(page), child);
  // The border is still 7 from the last round of the loop above.
  const gint fx = 2 * gint(7 + style->xthickness), fy = 2 * gint(7 + style->ythickness);
  EXPECT_EQ(request().width, fx);  // a hidden child asks for nothing
  gtk_widget_show(child);
  GtkRequisition r = request();
  EXPECT_EQ(r.width, 40 + fx);
  EXPECT_EQ(r.height, 30 + fy);
}

TEST_F(PropertyPage, AllocatesTheChildInsideTheFrameAndNeverNegative) {
  GtkStyle *style = gtk_widget_get_style(GTK_WIDGET(page));
  gtk_container_set_border_width(GTK_CONTAINER(page), 5);
  GtkWidget *child = gtk_drawing_area_new();
  gtk_container_add(GTK_CONTAINER(page), child);
  gtk_widget_show(child);
  // This is the frame on one side only, because it also gives the offset of the child. The cases
  // double it for the size.
  const gint fx = 5 + style->xthickness, fy = 5 + style->ythickness;

  struct Case {
    gint width, height, child_width, child_height;
  } cases[] = {
      {100, 80, 100 - 2 * fx, 80 - 2 * fy},
      // Smaller than the frame: the child gets nothing (which the toolkit rounds up to one pixel)
      // instead of a negative size, which the toolkit would refuse with a warning.
      {4, 3, 1, 1},
  };
  for (const Case &c : cases) {
    // The mask covers messages of every level from the toolkit, among them its warning about a
    // negative size.
    LogCapture gtk_log({"Gtk"}, G_LOG_LEVEL_MASK);
    GtkAllocation allocation = {10, 20, c.width, c.height};
    gtk_widget_size_allocate(GTK_WIDGET(page), &allocation);
    GtkAllocation got;
    gtk_widget_get_allocation(GTK_WIDGET(page), &got);
    EXPECT_EQ(got.width, c.width);
    gtk_widget_get_allocation(child, &got);
    // With a thickness of 2 the frame is 7, so the child starts at 17 and gets 100 - 14 = 86
    // pixels of width. In the small case 4 - 14 would be -10. The origin is the same in both
    // cases, even where it lies outside the page.
    EXPECT_EQ(got.x, 10 + fx);
    EXPECT_EQ(got.y, 20 + fy);
    EXPECT_EQ(got.width, c.child_width) << c.width;
    EXPECT_EQ(got.height, c.child_height) << c.height;
    gtk_log.check();
  }
}
