/*
 * Checks the text, URI, GTK and Pango helpers of the browser against fixed inputs and real toolkit
 * objects. The time tests first set the process to one known zone, and their local helpers then
 * work out expected texts in that same zone. Tests on the Toolkit fixture need a display and start
 * GTK before their body runs. Strings that a helper hands over pass through take(), which frees
 * them, while objects are released by the test that made them.
 */
#include "browser/util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "browser/gtk-extensions.h"
#include "tests/common/test-env.h"

using namespace morvek::test;

namespace {

// Central European time with its daylight-saving rule, written out so that no zone files are needed.
void use_berlin_time() {
  // The last argument replaces a TZ that is already set. tzset() must follow, because
  // localtime_r() need not look at the variable again by itself. The setting is process-wide and
  // stays for later tests.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
}

// Takes ownership of s. NULL becomes a text, so a missing result fails the comparison instead of
// crashing the std::string constructor.
std::string take(gchar *s) {
  std::string out = s ? s : "(null)";
  g_free(s);
  return out;
}

// Noon of the local day that lies days_from_today away.
time_t noon(int days_from_today) {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  // The day may leave the month: on the 3rd, -6 gives day -3, and mktime() turns that into the
  // right day of the month before.
  tm.tm_mday += days_from_today;
  tm.tm_hour = 12;
  tm.tm_min = tm.tm_sec = 0;
  // Lets mktime() find out whether daylight saving holds on the target day. Today's flag would
  // move the result by an hour when the clocks change in between.
  tm.tm_isdst = -1;
  return mktime(&tm);
}

// Formats in the current zone, so use_berlin_time() has to come first. Plain text in the format,
// such as " at 12:00:00", is copied through.
std::string strftime_of(const char *format, time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  char buffer[128];
  strftime(buffer, sizeof buffer, format, &tm);
  return buffer;
}

TEST(TimeFromRfc3339, ReadsLocalTimeWithTheDaylightSavingOfThatDay) {
  use_berlin_time();
  // Noon in January is 11:00 UTC and noon in July 10:00 UTC, so a fixed offset would fail one of
  // the rows. Text that does not fit gives 0.
  const std::pair<const char *, time_t> cases[] = {
      {"2023-01-15T12:00:00", 1673780400},   // CET, UTC+1
      {"2023-07-01T12:00:00", 1688205600},   // CEST, UTC+2
      {"2023-07-01T12:00:00Z", 1688205600},  // what follows the seconds is not read
      {"2023-07-01 12:00:00", 0},           {"2023-07-01", 0}, {"", 0}, {"yesterday", 0},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(morvek_util_time_from_rfc3339(text), expected) << text;
}

TEST(HumanizeFileTime, FixedTimeInEveryStyle) {
  use_berlin_time();
  const time_t t = 1688205600;  // 2023-07-01 12:00:00 local, a Saturday
  EXPECT_EQ(take(morvek_util_humanize_file_time(t, MORVEK_DATE_STYLE_ISO)), "2023-07-01 12:00:00");
  // 7 is none of the four styles named in this test and gets the ISO form.
  EXPECT_EQ(take(morvek_util_humanize_file_time(t, MorvekDateStyle(7))), "2023-07-01 12:00:00");
  // These texts hold for the C locale, which pads the day with a space and writes the year of a
  // plain date with two digits.
  EXPECT_EQ(take(morvek_util_humanize_file_time(t, MORVEK_DATE_STYLE_LONG)), "Sat Jul  1 12:00:00 2023");
  // Long ago: the locale's date, with the time in the short style.
  EXPECT_EQ(take(morvek_util_humanize_file_time(t, MORVEK_DATE_STYLE_SIMPLE)), "07/01/23");
  EXPECT_EQ(take(morvek_util_humanize_file_time(t, MORVEK_DATE_STYLE_SHORT)), "07/01/23 at 12:00:00");
  // 0 is also what morvek_util_time_from_rfc3339() gives for unreadable text, so such a date shows
  // as "Unknown" in all four styles.
  for (auto style : {MORVEK_DATE_STYLE_SIMPLE, MORVEK_DATE_STYLE_SHORT, MORVEK_DATE_STYLE_LONG, MORVEK_DATE_STYLE_ISO})
    EXPECT_EQ(take(morvek_util_humanize_file_time(0, style)), "Unknown");
}

// Days are counted by date and not in spans of 24 hours. At 09:00, noon(-1) is only 21 hours ago
// yet "Yesterday", and noon(0) is three hours ahead yet "Today". Weekday names stop at -6, since
// the day at -7 has the same name as today.
TEST(HumanizeFileTime, RecentDaysAreNamedByCalendarDay) {
  use_berlin_time();
  struct Case {
    int days;
    std::string simple, short_style;
  } cases[] = {
      {0, "Today", "Today at 12:00:00"},
      {-1, "Yesterday", "Yesterday at 12:00:00"},
      {-2, strftime_of("%A", noon(-2)), strftime_of("%A at 12:00:00", noon(-2))},
      {-6, strftime_of("%A", noon(-6)), strftime_of("%A at 12:00:00", noon(-6))},
      {-7, strftime_of("%x", noon(-7)), strftime_of("%x at 12:00:00", noon(-7))},
      // The future is no weekday and no "Tomorrow": the date.
      {1, strftime_of("%x", noon(1)), strftime_of("%x at 12:00:00", noon(1))},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(take(morvek_util_humanize_file_time(noon(c.days), MORVEK_DATE_STYLE_SIMPLE)), c.simple) << c.days;
    EXPECT_EQ(take(morvek_util_humanize_file_time(noon(c.days), MORVEK_DATE_STYLE_SHORT)), c.short_style) << c.days;
  }
}

TEST(LooksLikeAnUri, NeedsALetterThenSchemeCharactersThenAColon) {
  // Nothing has to follow the colon, as "x-a.b:" shows. "my file:/x" fails at the space before its
  // colon is reached, and "é" fails because only ASCII letters count.
  const std::pair<const char *, gboolean> cases[] = {
      {"trash:///", TRUE},    {"file:///etc", TRUE}, {"svn+ssh://h/x", TRUE}, {"x-a.b:", TRUE},
      {"/etc/passwd", FALSE}, {"2file:/x", FALSE},   {"my file:/x", FALSE},   {"file", FALSE},
      {":", FALSE},           {"", FALSE},           {"é:x", FALSE},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(morvek_util_looks_like_an_uri(text), expected) << text;
}

// A failed assertion in SetUp() keeps the test body from running. gtk_init_check() returns FALSE
// where gtk_init() would end the whole program.
class Toolkit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(have_display());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
};

TEST_F(Toolkit, ParseParentFindsScreenAndToplevelWindow) {
  // A marker that is never dereferenced. It shows that the call itself stores NULL when there is
  // no parent.
  GtkWindow *window = reinterpret_cast<GtkWindow *>(1);
  EXPECT_EQ(morvek_util_parse_parent(nullptr, &window), gdk_screen_get_default());
  EXPECT_EQ(window, nullptr);

  GtkWidget *toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *box = gtk_vbox_new(FALSE, 0);
  GtkWidget *button = gtk_button_new();
  gtk_container_add(GTK_CONTAINER(box), button);
  // Not yet in a window: only the screen.
  EXPECT_EQ(morvek_util_parse_parent(button, &window), gdk_screen_get_default());
  EXPECT_EQ(window, nullptr);
  gtk_container_add(GTK_CONTAINER(toplevel), box);
  EXPECT_EQ(morvek_util_parse_parent(button, &window), gdk_screen_get_default());
  EXPECT_EQ(window, GTK_WINDOW(toplevel));
  // The test never shows the window, so finding it through the button must have done so.
  EXPECT_TRUE(gtk_widget_get_visible(toplevel));
  gtk_widget_destroy(toplevel);
}

TEST_F(Toolkit, UiManagerFindsTheActionOfTheFirstGroup) {
  GtkUIManager *manager = gtk_ui_manager_new();
  GtkActionGroup *first = gtk_action_group_new("first"), *second = gtk_action_group_new("second");
  GtkAction *a1 = gtk_action_new("open", "Open", nullptr, nullptr);
  GtkAction *a2 = gtk_action_new("open", "Open", nullptr, nullptr);
  GtkAction *b = gtk_action_new("close", "Close", nullptr, nullptr);
  gtk_action_group_add_action(first, a1);
  gtk_action_group_add_action(second, a2);
  gtk_action_group_add_action(second, b);
  // The positions set the search order. Both groups hold an "open", and the one at position 0 must
  // win; "close" shows that the search goes on to the second group.
  gtk_ui_manager_insert_action_group(manager, first, 0);
  gtk_ui_manager_insert_action_group(manager, second, 1);
  EXPECT_EQ(morvek_gtk_ui_manager_get_action_by_name(manager, "open"), a1);
  EXPECT_EQ(morvek_gtk_ui_manager_get_action_by_name(manager, "close"), b);
  EXPECT_EQ(morvek_gtk_ui_manager_get_action_by_name(manager, "nothing"), nullptr);

  morvek_gtk_action_group_set_action_sensitive(second, "close", FALSE);
  EXPECT_FALSE(gtk_action_get_sensitive(b));
  morvek_gtk_action_set_tooltip(b, "Close %d windows", 3);
  gchar *tooltip = nullptr;
  g_object_get(b, "tooltip", &tooltip, nullptr);
  EXPECT_EQ(take(tooltip), "Close 3 windows");
  // Actions are not floating and the groups took references of their own, so the test still owns
  // one reference to each object.
  for (GObject *o : {G_OBJECT(a1), G_OBJECT(a2), G_OBJECT(b), G_OBJECT(first), G_OBJECT(second), G_OBJECT(manager)})
    g_object_unref(o);
}

TEST_F(Toolkit, LastPathOfAListAndSignalHandlersByFunctionAndData) {
  GtkListStore *store = gtk_list_store_new(1, G_TYPE_INT);
  EXPECT_EQ(morvek_gtk_tree_model_get_last_path(GTK_TREE_MODEL(store)), nullptr);
  GtkTreeIter iter, child;
  // Position -1 appends, so the three rows have the paths "0", "1" and "2".
  for (int i = 0; i < 3; i++) gtk_list_store_insert_with_values(store, &iter, -1, 0, i, -1);
  GtkTreePath *last = morvek_gtk_tree_model_get_last_path(GTK_TREE_MODEL(store));
  EXPECT_EQ(take(gtk_tree_path_to_string(last)), "2");
  gtk_tree_path_free(last);
  g_object_unref(store);

  // Only top-level rows count in a tree.
  GtkTreeStore *tree = gtk_tree_store_new(1, G_TYPE_INT);
  gtk_tree_store_append(tree, &iter, nullptr);
  gtk_tree_store_append(tree, &iter, nullptr);
  // The child's path is "1:0", but the expected last path is its parent's, "1".
  gtk_tree_store_append(tree, &child, &iter);
  last = morvek_gtk_tree_model_get_last_path(GTK_TREE_MODEL(tree));
  EXPECT_EQ(take(gtk_tree_path_to_string(last)), "1");
  gtk_tree_path_free(last);

  int a = 0, b = 0;
  // The plus sign turns the lambda into a plain function pointer, so the same address serves to
  // connect, block and disconnect. Both handlers share it and differ only in their data.
  auto count = +[](GtkTreeModel *, GtkTreePath *, GtkTreeIter *, int *n) { ++*n; };
  g_signal_connect(tree, "row-changed", G_CALLBACK(count), &a);
  g_signal_connect(tree, "row-changed", G_CALLBACK(count), &b);
  // Each call emits "row-changed" once. With a blocked the counts are 0 and 1, after unblocking 1
  // and 2, and with b disconnected 2 and 2.
  auto changed = [&] { gtk_tree_store_set(tree, &iter, 0, a + b + 100, -1); };
  EXPECT_EQ(morvek_signal_handlers_block_by_func(tree, reinterpret_cast<gpointer>(count), &a), 1u);
  changed();
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  morvek_signal_handlers_unblock_by_func(tree, reinterpret_cast<gpointer>(count), &a);
  changed();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(morvek_signal_handlers_disconnect_by_func(tree, reinterpret_cast<gpointer>(count), &b), 1u);
  changed();
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 2);
  g_object_unref(tree);
}

TEST_F(Toolkit, SharedAttributeListsCoverTheWholeText) {
  PangoAttrList *list = morvek_pango_attr_list_big_bold();
  // The second call returns the same list, so it belongs to the helper and is not unreferenced
  // here.
  EXPECT_EQ(list, morvek_pango_attr_list_big_bold());
  PangoAttrIterator *it = pango_attr_list_get_iterator(list);
  gint start, end;
  pango_attr_iterator_range(it, &start, &end);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, G_MAXINT);
  auto *scale = reinterpret_cast<PangoAttrFloat *>(pango_attr_iterator_get(it, PANGO_ATTR_SCALE));
  auto *weight = reinterpret_cast<PangoAttrInt *>(pango_attr_iterator_get(it, PANGO_ATTR_WEIGHT));
  ASSERT_NE(scale, nullptr);
  ASSERT_NE(weight, nullptr);
  EXPECT_DOUBLE_EQ(scale->value, 1.2);
  EXPECT_EQ(weight->value, PANGO_WEIGHT_BOLD);
  pango_attr_iterator_destroy(it);

  it = pango_attr_list_get_iterator(morvek_pango_attr_list_small_italic());
  scale = reinterpret_cast<PangoAttrFloat *>(pango_attr_iterator_get(it, PANGO_ATTR_SCALE));
  ASSERT_NE(scale, nullptr);
  // The small scale is the inverse of the big one, 1 / 1.2 or about 0.833. The tolerance allows
  // for rounding.
  EXPECT_NEAR(scale->value * 1.2, 1.0, 1e-12);
  EXPECT_NE(pango_attr_iterator_get(it, PANGO_ATTR_STYLE), nullptr);
  pango_attr_iterator_destroy(it);
}

TEST_F(Toolkit, StockIconsAreRegisteredOnlyForIconsTheThemeHas) {
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
  gdk_pixbuf_fill(pixbuf, 0x336699ff);
  // Gives the theme a home icon whatever is installed. This must happen before
  // morvek_stock_init(), which registers icons by what the theme has.
  gtk_icon_theme_add_builtin_icon("gnome-fs-home", 16, pixbuf);
  g_object_unref(pixbuf);
  // Depends on the machine's theme, so the expectation is read from it and either answer can pass.
  const bool theme_has_trash = gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), "gnome-fs-trash-full");

  morvek_stock_init();
  EXPECT_NE(gtk_icon_factory_lookup_default("morvek-home"), nullptr);
  EXPECT_EQ(gtk_icon_factory_lookup_default("morvek-trash-full") != nullptr, theme_has_trash);
  GtkWidget *image = gtk_image_new_from_stock("morvek-home", GTK_ICON_SIZE_MENU);
  GdkPixbuf *rendered = gtk_widget_render_icon(image, "morvek-home", GTK_ICON_SIZE_MENU, nullptr);
  EXPECT_NE(rendered, nullptr);
  if (rendered) g_object_unref(rendered);
  gtk_widget_destroy(image);
}

}  // namespace

TEST_F(Toolkit, AMenuThatCannotTakeThePointerDoesNotHoldTheCallerUp) {
  GtkWidget *menu = gtk_menu_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_label("item"));
  // GtkMenu shows only its items here and not itself.
  gtk_widget_show_all(menu);
  // A grab for a time later than the server's is refused, as when another program holds the
  // pointer. The call would otherwise wait for a "deactivate" that never comes.
  const guint watchdog = g_timeout_add_seconds(10, [](gpointer) -> gboolean {
    // Runs inside the main loop of the waiting call. A callback cannot make that call return, so
    // the process is aborted after ten seconds.
    ADD_FAILURE() << "morvek_gtk_menu_run is still waiting";
    std::abort();
  }, nullptr);
  morvek_gtk_menu_run(GTK_MENU(menu), nullptr, nullptr, nullptr, 3, G_MAXUINT32 - 1000);
  // Left in place, the timeout would abort a later test that runs the main loop.
  g_source_remove(watchdog);
  EXPECT_FALSE(gtk_widget_get_visible(menu));
}
