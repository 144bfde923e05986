/*
 * Puts markup into a link label, sends synthetic pointer events to it and checks what comes out:
 * the layout text, the rebuilt markup, the addresses of activated links and the presses that pass
 * through to the window. ShownLabel ties these together, since its signal handlers record into the
 * same object that the click helper acts for. Rejected markup is checked on a bare label without a
 * window, through its text and the captured stderr. Each test first tries to initialise GTK and is
 * skipped when there is no display.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "widgets/link-label.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"

namespace {

// A shown label in a window of its own, with the addresses that its clicks emitted.
struct ShownLabel {
  GtkWidget *window;
  GtkWidget *label;
  std::vector<std::string> activated;
  int presses_reaching_window = 0;

  // The signal handlers receive this object's address as user data, so it must stay where it was
  // built until the destructor destroys the window. The window takes over the label's floating
  // reference, so destroying it releases the label too.
  explicit ShownLabel(const char *markup) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    label = sexy_url_label_new();
    sexy_url_label_set_markup(SEXY_URL_LABEL(label), markup);
    gtk_container_add(GTK_CONTAINER(window), label);
    // The unary plus turns the captureless lambda into a plain function pointer, which the
    // G_CALLBACK cast needs.
    g_signal_connect(label, "url_activated", G_CALLBACK(+[](SexyUrlLabel *, const char *url, ShownLabel *self) {
                       self->activated.emplace_back(url);
                     }),
                     this);
    // A press the label does not consume propagates to its window.
    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(window, "button-press-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, ShownLabel *self) {
                       ++self->presses_reaching_window;
                       // FALSE lets the event continue to the other handlers; this one only
                       // counts.
                       return FALSE;
                     }),
                     this);
    gtk_widget_show_all(window);
    // Mapping and size allocation happen in the main loop, and clicks depend on the resulting
    // windows and coordinates.
    morvek::test::flush_main_loop();
  }
  ~ShownLabel() { gtk_widget_destroy(window); }

  // The input window that the label lays over its text.
  GdkWindow *event_window() const {
    // A GtkLabel has no window of its own, so label->window belongs to its parent and may have
    // children of other widgets. GTK stores the owning widget as a window's user data, which is
    // what identifies the right child. The result is null when no child matches.
    GdkWindow *found = nullptr;
    GList *children = gdk_window_get_children(label->window);
    for (GList *l = children; l != nullptr; l = l->next) {
      gpointer user_data = nullptr;
      gdk_window_get_user_data(GDK_WINDOW(l->data), &user_data);
      if (user_data == label) found = GDK_WINDOW(l->data);
    }
    // Only the list is the caller's to free; the windows in it are borrowed.
    g_list_free(children);
    return found;
  }

  // Moves the pointer onto the middle of the character at a byte of the layout text and presses
  // a button there.
  void click_at_byte(int index, guint button = 1) {
    // Pango gives the position in units of 1/1024 pixel, and the layout offsets are relative to
    // the parent's window. Subtracting the allocation makes them relative to the input window.
    // With lx 12, allocation.x 10, pos.x 20480 and pos.width 8192, x is 12 - 10 + 24576 / 1024 =
    // 26.
    PangoRectangle pos;
    pango_layout_index_to_pos(gtk_label_get_layout(GTK_LABEL(label)), index, &pos);
    gint lx, ly;
    gtk_label_get_layout_offsets(GTK_LABEL(label), &lx, &ly);
    double x = lx - label->allocation.x + (pos.x + pos.width / 2) / double(PANGO_SCALE);
    double y = ly - label->allocation.y + (pos.y + pos.height / 2) / double(PANGO_SCALE);
    GdkWindow *window = event_window();
    // A fatal assertion leaves only this helper; the calling test goes on without a press having
    // been sent.
    ASSERT_NE(window, nullptr);

    morvek::test::send_motion(window, x, y);
    // No release follows, so the tests expect a link to react to the press itself.
    morvek::test::send_button(window, GDK_BUTTON_PRESS, button, x, y);
  }
};

struct Hit {
  int byte;
  const char *address;  // NULL: the press reaches the label, no link is activated
};

struct MarkupCase {
  const char *name;
  const char *markup;
  const char *text;     // the label's layout text
  const char *rebuilt;  // expected substring of the markup handed to the label, or NULL
  std::vector<Hit> hits;
};

class LinkLabelMarkup : public ::testing::TestWithParam<MarkupCase> {};

TEST_P(LinkLabelMarkup, MapsEachByteToItsOwnLink) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  const MarkupCase &c = GetParam();
  ShownLabel shown(c.markup);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(shown.label)), c.text);
  if (c.rebuilt != nullptr) {
    // Unlike the text, the label string still contains the markup, so the generated span can be
    // searched for here.
    EXPECT_NE(std::string(gtk_label_get_label(GTK_LABEL(shown.label))).find(c.rebuilt), std::string::npos)
        << gtk_label_get_label(GTK_LABEL(shown.label));
  }
  for (const Hit &hit : c.hits) {
    shown.activated.clear();
    // The counter is not reset between hits, so each hit is judged by the difference.
    int before = shown.presses_reaching_window;
    shown.click_at_byte(hit.byte);
    if (hit.address != nullptr) {
      // This must be fatal, because the next line reads the first element.
      ASSERT_EQ(shown.activated.size(), 1u) << "byte " << hit.byte;
      EXPECT_EQ(shown.activated[0], hit.address) << "byte " << hit.byte;
      EXPECT_EQ(shown.presses_reaching_window, before) << "a press on a link is consumed";
    } else {
      // The message is evaluated only on failure, when the list has a first element to print.
      EXPECT_TRUE(shown.activated.empty()) << "byte " << hit.byte << " gave " << shown.activated[0];
      EXPECT_EQ(shown.presses_reaching_window, before + 1) << "byte " << hit.byte;
    }
  }
}

// Hits lie on both sides of link edges to expose bounds that are off by one. In "one two fake end"
// the links cover bytes 0-6 and 13-15, and the fake one 8-11. In "x & y go" the ampersand takes
// one byte, so "go" starts at 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkLabelMarkup,
    ::testing::Values(
        // "Go " 0-2, "here" 3-6, " or " 7-10, "there" 11-15.
        MarkupCase{"two links in order",
                   "Go <a href=\"http://one/\">here</a> or <a href=\"http://two/\">there</a>!",
                   "Go here or there!",
                   "<span color=\"blue\" underline=\"single\">here</span>",
                   {{3, "http://one/"},
                    {6, "http://one/"},
                    {7, nullptr},
                    {11, "http://two/"},
                    {15, "http://two/"},
                    {16, nullptr},
                    {0, nullptr}}},
        // Adjacent links: the first byte of the second belongs to the second only.
        MarkupCase{"end is exclusive",
                   "<a href=\"a\">ab</a><a href=\"b\">cd</a>",
                   "abcd",
                   nullptr,
                   {{1, "a"}, {2, "b"}, {3, "b"}}},
        // Bold text inside a link is a run of its own, and a blue underlined span is no link: neither
        // may shift the address of a later link.
        MarkupCase{"nested markup and a look-alike span",
                   "<a href=\"first\">one <b>two</b></a> "
                   "<span underline=\"single\" foreground=\"blue\">fake</span> <a href=\"last\">end</a>",
                   "one two fake end",
                   "<b>two</b>",
                   {{0, "first"}, {5, "first"}, {9, nullptr}, {13, "last"}}},
        // Entities count as the one character they stand for; attribute values are escaped again.
        MarkupCase{"escaping round trip",
                   "<span font_family=\"A &amp; &quot;B&quot;\">x &amp; y</span> <a href=\"q?a=1&amp;b=2\">go</a>",
                   "x & y go",
                   "font_family=\"A &amp; &quot;B&quot;\"",
                   {{2, nullptr}, {6, "q?a=1&b=2"}}},
        MarkupCase{"already wrapped is not wrapped again",
                   " \n\t<markup>see <a href=\"u\">it</a></markup>",
                   "see it",
                   nullptr,
                   {{4, "u"}, {1, nullptr}}}),
    [](const auto &info) {
      // Test names may not contain spaces or hyphens, so "two links in order" becomes
      // "two_links_in_order". Case names must still differ after this replacement.
      std::string name = info.param.name;
      for (char &ch : name)
        if (!g_ascii_isalnum(ch)) ch = '_';
      return name;
    });

TEST(LinkLabel, AlreadyWrappedMarkupHasOneRoot) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  // No container takes this label, so the test sinks the floating reference itself and drops it at
  // the end.
  GtkWidget *label = g_object_ref_sink(sexy_url_label_new());
  sexy_url_label_set_markup(SEXY_URL_LABEL(label), "  <markup>a</markup>");
  std::string rebuilt = gtk_label_get_label(GTK_LABEL(label));
  // The first and last positions differ as soon as a second opening tag appears.
  EXPECT_EQ(rebuilt.find("<markup>"), rebuilt.rfind("<markup>")) << rebuilt;
  g_object_unref(label);
}

struct BadMarkup {
  const char *markup;
  const char *message;
};

class LinkLabelBadMarkup : public ::testing::TestWithParam<BadMarkup> {};

TEST_P(LinkLabelBadMarkup, LeavesTheLabelEmptyAndReportsTheError) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  GtkWidget *label = g_object_ref_sink(sexy_url_label_new());
  // Starting from valid text with a link shows that a failed parse clears the old content instead
  // of keeping it.
  sexy_url_label_set_markup(SEXY_URL_LABEL(label), "old <a href=\"x\">text</a>");
  ::testing::internal::CaptureStderr();
  sexy_url_label_set_markup(SEXY_URL_LABEL(label), GetParam().markup);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "");
  // Searching backwards from position 0 can match only there, so this is a prefix test: nothing
  // else may be printed first.
  EXPECT_EQ(err.rfind("Unable to parse markup: ", 0), 0u) << err;
  EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
  g_object_unref(label);
}

// Three cases concern the attributes of the link tag. The last gets its wording from GLib's
// parser, which meets the closing root tag while <b> is still open.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkLabelBadMarkup,
    ::testing::Values(BadMarkup{"<a>x</a>", "Attribute 'href' was missing on the <a> tag"},
                      BadMarkup{"<a href=\"1\" href=\"2\">x</a>", "Attribute 'href' occurs twice on <a> tag"},
                      BadMarkup{"<a href=\"1\" target=\"t\">x</a>", "Attribute 'target' is not allowed on the <a> tag"},
                      BadMarkup{"<b>unclosed", "was closed"}));

TEST(LinkLabel, CopyLinkAddressFillsThePrimarySelection) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  GtkClipboard *clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // A known value in the other clipboard shows later that copying did not touch it.
  gtk_clipboard_set_text(clipboard, "untouched", -1);
  ShownLabel shown("<a href=\"http://copy/\">copy me</a>");
  shown.click_at_byte(2, 3);
  // GTK owns this list, so it is not freed, unlike the list of children below.
  GList *menus = gtk_menu_get_for_attach_widget(shown.label);
  ASSERT_NE(menus, nullptr);
  GtkWidget *menu = GTK_WIDGET(menus->data);
  EXPECT_TRUE(gtk_widget_get_visible(menu)) << "a right click on a link pops the menu up";
  GList *items = gtk_container_get_children(GTK_CONTAINER(menu));
  // The copy entry is addressed by position, so adding or reordering menu entries means changing
  // the index below.
  ASSERT_EQ(g_list_length(items), 2u);
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 1)));
  g_list_free(items);
  gtk_menu_popdown(GTK_MENU(menu));

  gchar *primary = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY));
  EXPECT_STREQ(primary, "http://copy/");
  g_free(primary);
  gchar *copied = gtk_clipboard_wait_for_text(clipboard);
  EXPECT_STREQ(copied, "untouched");
  g_free(copied);
  // A right press on a link opens the menu without also activating the link.
  EXPECT_TRUE(shown.activated.empty());
}

}  // namespace
