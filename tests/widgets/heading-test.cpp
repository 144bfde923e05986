#include <gtest/gtest.h>

#include <gdk/gdkkeysyms.h>

#include "widgets/heading.h"
#include "widgets/titled-dialog.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"

namespace {

void flush_events() {
  gdk_window_process_all_updates();
  morvek::test::flush_main_loop();
}

GdkPixbuf *solid_pixbuf(int size, guint32 rgba) {
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(pixbuf, rgba);
  return pixbuf;
}

GtkRequisition request_of(GtkWidget *widget) {
  GtkRequisition req;
  gtk_widget_size_request(widget, &req);
  return req;
}

TEST(Heading, RequestsMarginsAroundIconAndText) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  GtkWidget *heading = g_object_ref_sink(yorb_heading_new());
  // Without icon or text: the 12 pixel margin, and the height of a 48 pixel icon plus margin.
  EXPECT_EQ(request_of(heading).width, 12);
  EXPECT_EQ(request_of(heading).height, 60);

  yorb_heading_set_icon_name(YORB_HEADING(heading), "morvek-test-no-such-icon");
  EXPECT_EQ(request_of(heading).width, 12) << "a missing themed icon takes no room";

  yorb_heading_set_title(YORB_HEADING(heading), "Preferences");
  yorb_heading_set_subtitle(YORB_HEADING(heading), "Customize the file manager");
  const GtkRequisition text_only = request_of(heading);
  EXPECT_GT(text_only.width, 12);
  EXPECT_GE(text_only.height, 60);

  GdkPixbuf *icon = solid_pixbuf(20, 0xff0000ff);
  yorb_heading_set_icon(YORB_HEADING(heading), icon);
  EXPECT_EQ(request_of(heading).width, text_only.width + 20 + 12);
  GdkPixbuf *big = solid_pixbuf(80, 0xff0000ff);
  g_object_set(heading, "icon", big, nullptr);
  EXPECT_EQ(request_of(heading).height, 80 + 12);
  g_object_unref(icon);
  g_object_unref(big);
  g_object_unref(heading);
}

TEST(Heading, RefusesTextThatIsNotUtf8) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  GtkWidget *heading = g_object_ref_sink(yorb_heading_new());
  yorb_heading_set_title(YORB_HEADING(heading), "Kept");
  morvek::test::LogCapture log({"Morvek"});
  log.expect("Morvek", G_LOG_LEVEL_CRITICAL, "*yorb_heading_set_title*g_utf8_validate*");
  yorb_heading_set_title(YORB_HEADING(heading), "bad \xff");
  log.check();
  EXPECT_STREQ(yorb_heading_get_title(YORB_HEADING(heading)), "Kept");
  g_object_unref(heading);
}

bool is_red(GdkPixbuf *shot, int x, int y) {
  const guchar *p =
      gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot);
  return p[0] > 200 && p[1] < 60 && p[2] < 60;
}

class HeadingDirection : public ::testing::TestWithParam<GtkTextDirection> {};

TEST_P(HeadingDirection, DrawsTheIconAtTheLeadingEdge) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *heading = yorb_heading_new();
  gtk_widget_set_direction(heading, GetParam());
  GdkPixbuf *icon = solid_pixbuf(16, 0xff0000ff);
  yorb_heading_set_icon(YORB_HEADING(heading), icon);
  g_object_unref(icon);
  gtk_container_add(GTK_CONTAINER(window), heading);
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 60);
  gtk_widget_show_all(window);
  flush_events();

  const int width = heading->allocation.width;
  GdkPixbuf *shot =
      gdk_pixbuf_get_from_drawable(nullptr, heading->window, nullptr, 0, 0, 0, 0, width, heading->allocation.height);
  ASSERT_NE(shot, nullptr);
  const int y = heading->allocation.height / 2;
  const bool rtl = GetParam() == GTK_TEXT_DIR_RTL;
  // The icon spans 6..21 from the leading edge.
  EXPECT_EQ(is_red(shot, 6, y), !rtl);
  EXPECT_EQ(is_red(shot, 21, y), !rtl);
  EXPECT_FALSE(is_red(shot, 22, y));
  EXPECT_EQ(is_red(shot, width - 7, y), rtl);
  EXPECT_EQ(is_red(shot, width - 22, y), rtl);
  EXPECT_FALSE(is_red(shot, width - 23, y));
  EXPECT_FALSE(is_red(shot, 5, y));
  g_object_unref(shot);
  gtk_widget_destroy(window);
}

INSTANTIATE_TEST_SUITE_P(Directions, HeadingDirection, ::testing::Values(GTK_TEXT_DIR_LTR, GTK_TEXT_DIR_RTL));

YorbHeading *heading_of(GtkWidget *dialog, GList **rows_out = nullptr) {
  GtkWidget *box = gtk_bin_get_child(GTK_BIN(dialog));
  GList *rows = gtk_container_get_children(GTK_CONTAINER(box));
  YorbHeading *heading = YORB_IS_HEADING(rows->data) ? YORB_HEADING(rows->data) : nullptr;
  if (rows_out != nullptr)
    *rows_out = rows;
  else
    g_list_free(rows);
  return heading;
}

TEST(TitledDialog, PutsHeadingAndSeparatorAboveTheContent) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  GtkWidget *dialog =
      yorb_titled_dialog_new_with_buttons("Settings", nullptr, GTK_DIALOG_MODAL, GTK_STOCK_CLOSE, GTK_RESPONSE_CLOSE,
                                          GTK_STOCK_HELP, GTK_RESPONSE_HELP, nullptr);
  GList *rows = nullptr;
  YorbHeading *heading = heading_of(dialog, &rows);
  ASSERT_NE(heading, nullptr);
  ASSERT_EQ(g_list_length(rows), 3u);
  EXPECT_TRUE(GTK_IS_HSEPARATOR(g_list_nth_data(rows, 1)));
  GtkWidget *content = GTK_WIDGET(g_list_nth_data(rows, 2));
  EXPECT_EQ(content, gtk_dialog_get_content_area(GTK_DIALOG(dialog)));
  gboolean expand;
  gtk_box_query_child_packing(GTK_BOX(gtk_bin_get_child(GTK_BIN(dialog))), content, &expand, nullptr, nullptr, nullptr);
  EXPECT_TRUE(expand);
  g_list_free(rows);

  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_FALSE(gtk_dialog_get_has_separator(GTK_DIALOG(dialog)));
  GList *buttons = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(dialog))));
  EXPECT_EQ(g_list_length(buttons), 2u);
  g_list_free(buttons);

  EXPECT_STREQ(yorb_heading_get_title(heading), "Settings");
  gtk_window_set_title(GTK_WINDOW(dialog), "Other");
  EXPECT_STREQ(yorb_heading_get_title(heading), "Other");
  gtk_window_set_icon_name(GTK_WINDOW(dialog), "folder");
  EXPECT_STREQ(yorb_heading_get_icon_name(heading), "folder");
  g_object_set(dialog, "subtitle", "Second line", nullptr);
  EXPECT_STREQ(yorb_heading_get_subtitle(heading), "Second line");
  EXPECT_STREQ(yorb_titled_dialog_get_subtitle(YORB_TITLED_DIALOG(dialog)), "Second line");
  gtk_widget_destroy(dialog);
}

TEST(TitledDialog, ControlWClosesThroughTheDeleteEvent) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  GtkWidget *dialog = yorb_titled_dialog_new();
  int deletes = 0;
  g_signal_connect(dialog, "delete-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *event, int *n) {
                     EXPECT_TRUE(event->any.send_event);
                     ++*n;
                     return TRUE;
                   }),
                   &deletes);
  // Not realized: closing has no window to deliver to.
  g_signal_emit_by_name(dialog, "close");
  EXPECT_EQ(deletes, 0);

  gtk_widget_show(dialog);
  flush_events();
  morvek::test::send_key(dialog->window, GDK_KEY_w, GDK_CONTROL_MASK);
  EXPECT_EQ(deletes, 1);
  morvek::test::send_key(dialog->window, GDK_KEY_W, GDK_CONTROL_MASK);
  EXPECT_EQ(deletes, 2);
  gtk_widget_destroy(dialog);
}

}  // namespace
