// The small widgets and actions of the browser window: throbber, statusbar, the templates menu and
// the trash action.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <functional>
#include <string>
#include <vector>

#include "window/statusbar.h"
#include "window/templates-action.h"
#include "browser/throbber.h"
#include "window/trash-action.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "vfs/io-trash.h"
#include "vfs/vfs.h"

using morvek::test::run_main_loop_for;
using morvek::test::wait_until;

using namespace morvek::test;

namespace {

// Drives real GTK widgets and actions on a live display and checks them through public properties,
// signals, on-screen pixels and menu contents. Expected changes arrive through the main loop, so
// the tests pump it with wait_until or run_main_loop_for before judging a state. The template
// tests extend this fixture with a menu item built from the action, flatten the menu into
// comparable Item values and record what activation emits. They share a Templates folder under
// home(), which their teardown removes so that one test's files don't reach the next.
class WidgetsTest : public ::testing::Test {
 protected:
  // gtest calls this before the first test of a suite, and TemplatesTest inherits it, so one
  // process can run the initialisation more than once.
  static void SetUpTestSuite() { morvek_vfs_init(); }
  // gtk_init_check returns FALSE when no display can be opened, where gtk_init would end the
  // process. A fatal failure here makes gtest skip the test body.
  void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
};

// Throbber.

TEST_F(WidgetsTest, ThrobberCyclesOnlyWhileAnimatedAndComesToRestAtFrameZero) {
  // The frame number is sampled through the getter while the main loop runs. Frame 0 is the
  // resting picture and 1 to 31 are the running ones, so a running throbber has to wrap from 31 to
  // 1, skipping 0.
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *throbber = morvek_throbber_new();
  gtk_container_add(GTK_CONTAINER(window), throbber);
  gtk_widget_show_all(window);
  auto *t = MORVEK_THROBBER(throbber);

  int notifies = 0;
  g_signal_connect(throbber, "notify::animated", G_CALLBACK(+[](GObject *, GParamSpec *, int *n) { ++*n; }), &notifies);
  run_main_loop_for(100);
  EXPECT_EQ(morvek_throbber_get_frame(t), 0u) << "at rest before any animation";

  // Starts through the property and repeats the same value through the setter. Both routes must
  // reach the same state, so the count stays at 1.
  g_object_set(throbber, "animated", TRUE, nullptr);
  morvek_throbber_set_animated(t, TRUE);
  EXPECT_EQ(notifies, 1) << "an unchanged value notifies nothing";
  std::vector<guint> frames;
  wait_until([&] {
    const guint f = morvek_throbber_get_frame(t);
    // Records a frame only when it differs from the last one. Forty entries are more than the 31
    // running frames, so the samples must include a wrap, where a stray frame 0 would show up.
    if (frames.empty() || frames.back() != f) frames.push_back(f);
    return frames.size() >= 40;
  });
  ASSERT_GE(frames.size(), 40u);
  for (guint f : frames) EXPECT_GE(f, 1u) << "a running throbber never shows the resting frame";
  EXPECT_LE(*std::max_element(frames.begin(), frames.end()), 31u);
  EXPECT_EQ(*std::max_element(frames.begin(), frames.end()), 31u) << "the whole sheet is used";

  morvek_throbber_set_animated(t, FALSE);
  EXPECT_EQ(notifies, 2);
  EXPECT_FALSE(morvek_throbber_get_animated(t));
  // The return to frame 0 is awaited, not demanded at once. The further 100 ms then gives a timer
  // left behind the chance to move the frame away from 0 again.
  EXPECT_TRUE(wait_until([&] { return morvek_throbber_get_frame(t) == 0; }, 500));
  run_main_loop_for(100);
  EXPECT_EQ(morvek_throbber_get_frame(t), 0u) << "no timer keeps advancing after the stop";

  // Turning it on again starts a fresh timer.
  morvek_throbber_set_animated(t, TRUE);
  EXPECT_TRUE(wait_until([&] { return morvek_throbber_get_frame(t) > 2; }, 1000));
  gtk_widget_destroy(window);  // dispose removes the running timer
  // Keeps the loop running after the destroy, so that a timer still installed would fire on a
  // widget that is gone.
  run_main_loop_for(60);
}

TEST_F(WidgetsTest, ThrobberDrawsTheRestingFrameOfItsOwnSheet) {
  GtkIconTheme *theme = gtk_icon_theme_get_default();
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *fixed = gtk_fixed_new();
  GtkWidget *throbber = morvek_throbber_new();
  // The offset of 7 and 5 leaves bare background to the left of the throbber, which the backdrop
  // sample below reads at a.x - 1.
  gtk_fixed_put(GTK_FIXED(fixed), throbber, 7, 5);
  gtk_container_add(GTK_CONTAINER(window), fixed);
  gtk_widget_show_all(window);

  GtkRequisition req;
  gtk_widget_size_request(throbber, &req);
  EXPECT_EQ(req.width, 16);
  EXPECT_EQ(req.height, 16);

  GdkPixbuf *sheet = gtk_icon_theme_load_icon(
      theme, "process-working", 16, GtkIconLookupFlags(GTK_ICON_LOOKUP_NO_SVG | GTK_ICON_LOOKUP_USE_BUILTIN), nullptr);
  ASSERT_NE(sheet, nullptr);
  GtkIconInfo *icon_info = gtk_icon_theme_lookup_icon(theme, "process-working", 16, GTK_ICON_LOOKUP_USE_BUILTIN);
  // A built-in icon has no file name. The sheet's exact size is checked only in that case, since
  // an installed icon theme may supply its own sheet. At 128 by 64 with 16-pixel tiles there are 8
  // * 4 = 32 frames, matching frame numbers 0 to 31.
  const bool builtin = icon_info != nullptr && gtk_icon_info_get_filename(icon_info) == nullptr;
  if (icon_info) gtk_icon_info_free(icon_info);
  if (builtin) {
    EXPECT_EQ(gdk_pixbuf_get_width(sheet), 128);
    EXPECT_EQ(gdk_pixbuf_get_height(sheet), 64);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(sheet));
  }

  // Wait until the widget has been drawn, then compare what is on screen with frame 0 laid over
  // the background.
  int exposes = 0;
  // Connected after the default handler, so the count rises once the widget's own drawing code has
  // run. Returning FALSE lets the emission carry on.
  g_signal_connect_after(throbber, "expose-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, int *n) -> gboolean {
                           ++*n;
                           return FALSE;
                         }),
                         &exposes);
  ASSERT_TRUE(wait_until([&] { return exposes > 0; }));
  // Pending redraws are carried out and the display server is waited for, so the pixels read back
  // below are the finished ones.
  gdk_window_process_all_updates();
  gdk_flush();
  GtkAllocation a;
  gtk_widget_get_allocation(throbber, &a);
  GdkWindow *gdk_window = gtk_widget_get_window(throbber);
  GdkPixbuf *shot = gdk_pixbuf_get_from_drawable(nullptr, gdk_window, nullptr, a.x, a.y, 0, 0, 16, 16);
  // A single pixel stands for the whole background, which holds as long as the background is one
  // flat colour.
  GdkPixbuf *backdrop = gdk_pixbuf_get_from_drawable(nullptr, gdk_window, nullptr, a.x - 1, a.y, 0, 0, 1, 1);
  ASSERT_NE(shot, nullptr);
  ASSERT_NE(backdrop, nullptr);
  const guchar *bg = gdk_pixbuf_get_pixels(backdrop);
  int drawn = 0, mismatches = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // Frame 0 is the top left tile, so x and y below 16 index the sheet directly. Rows are
      // stepped by the rowstride because they may be padded, and the two pixbufs can differ in
      // channel count.
      const guchar *s =
          gdk_pixbuf_get_pixels(sheet) + y * gdk_pixbuf_get_rowstride(sheet) + x * gdk_pixbuf_get_n_channels(sheet);
      const guchar *p =
          gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot);
      const double alpha = s[3] / 255.0;
      for (int c = 0; c < 3; ++c) {
        // Ordinary alpha blending. With a background of 200, a sheet value of 100 and alpha 128,
        // the result is 200 * 0.498 + 100 * 0.502, about 149.8, so screen values from 147 to 152
        // pass. The margin of 3 absorbs rounding.
        const double expect = bg[c] * (1 - alpha) + s[c] * alpha;
        if (std::abs(expect - p[c]) > 3) ++mismatches;
      }
      // Counts clearly visible pixels. Without this a fully transparent frame would match the
      // background everywhere and pass.
      if (s[3] > 64) ++drawn;
    }
  EXPECT_GT(drawn, 0) << "the resting frame shows something";
  EXPECT_EQ(mismatches, 0);
  g_object_unref(shot);
  g_object_unref(backdrop);
  g_object_unref(sheet);
  gtk_widget_destroy(window);
}

// Statusbar.

TEST_F(WidgetsTest, StatusbarShowsItsTextAndKeepsOneMessage) {
  GtkWidget *bar = morvek_statusbar_new();
  // The bar is never put in a container, so the test takes over the floating reference and drops
  // it at the end.
  g_object_ref_sink(bar);
  GList *children = gtk_container_get_children(GTK_CONTAINER(gtk_statusbar_get_message_area(GTK_STATUSBAR(bar))));
  ASSERT_NE(children, nullptr);
  // The label belongs to the message area. Freeing the list releases just its links, so the
  // pointer stays usable while the bar lives.
  GtkLabel *label = GTK_LABEL(children->data);
  g_list_free(children);

  morvek_statusbar_set_text(MORVEK_STATUSBAR(bar), "12 items");
  EXPECT_STREQ(gtk_label_get_text(label), "12 items");
  g_object_set(bar, "text", "3 items selected", nullptr);
  EXPECT_STREQ(gtk_label_get_text(label), "3 items selected");
  // The property can be set but not read, which is why the test looks at the label.
  EXPECT_FALSE(g_object_class_find_property(G_OBJECT_GET_CLASS(bar), "text")->flags & G_PARAM_READABLE);

  // One pop empties the line: setting twice left a single message on the stack.
  gtk_statusbar_pop(GTK_STATUSBAR(bar), gtk_statusbar_get_context_id(GTK_STATUSBAR(bar), "Main text"));
  // The same description gives the same context id, so the pop reaches the message the widget
  // pushed. A second message left on the stack would become visible here.
  EXPECT_STREQ(gtk_label_get_text(label), "");
  EXPECT_TRUE(gtk_statusbar_get_has_resize_grip(GTK_STATUSBAR(bar)));
  g_object_unref(bar);
}

// Templates action.

struct Item {
  std::string label;
  bool sensitive;
  std::vector<Item> children;
  // Compares the children too, so one EXPECT_EQ checks a whole menu tree, including its order.
  bool operator==(const Item &) const = default;
};

// Turns a menu into Item values, depth first. Reading a submenu shows it and so fills it, which
// means a test about unfilled submenus must look at them before calling this.
std::vector<Item> items_of(GtkWidget *menu) {
  std::vector<Item> out;
  GList *children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList *lp = children; lp; lp = lp->next) {
    GtkWidget *item = GTK_WIDGET(lp->data);
    // A separator has no label to read and keeps the "-" given here.
    Item entry{"-", bool(gtk_widget_get_sensitive(item)), {}};
    if (!GTK_IS_SEPARATOR_MENU_ITEM(item)) {
      GtkWidget *child = gtk_bin_get_child(GTK_BIN(item));
      // get_label keeps the mnemonic underscore, hence "_Empty File" in the expected lists.
      entry.label = gtk_label_get_label(GTK_LABEL(child));
    }
    // Opened as the user would: a submenu fills itself when it is first shown.
    if (GtkWidget *sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
      gtk_widget_show(sub);
      entry.children = items_of(sub);
    }
    out.push_back(entry);
  }
  g_list_free(children);
  return out;
}

// Searches the direct children of one menu and returns the first match or nullptr. The menu owns
// the result, and a rebuild replaces its items, so look an item up again after shown().
GtkWidget *item_labelled(GtkWidget *menu, const std::string &label) {
  GtkWidget *found = nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList *lp = children; lp && !found; lp = lp->next)
    if (GtkWidget *child = gtk_bin_get_child(GTK_BIN(lp->data)))
      if (GTK_IS_LABEL(child) && label == gtk_label_get_label(GTK_LABEL(child))) found = GTK_WIDGET(lp->data);
  g_list_free(children);
  return found;
}

class TemplatesTest : public WidgetsTest {
 protected:
  void SetUp() override {
    WidgetsTest::SetUp();
    action = morvek_templates_action_new("create-document", "Create _Document");
    g_signal_connect(action, "create-template", G_CALLBACK(+[](GtkAction *, MorvekVfsInfo *info, TemplatesTest *t) {
                       // Records the file's display name, not the menu label, so tests can tell
                       // that the extension is dropped from the label alone.
                       t->created.push_back(info->display_name);
                     }),
                     this);
    g_signal_connect(action, "create-empty-file",
                     G_CALLBACK(+[](GtkAction *, TemplatesTest *t) { t->created.push_back("(empty)"); }), this);
    item = gtk_action_create_menu_item(action);
    // Held by the test because the item has no parent. The submenu pointer below is borrowed from
    // it.
    g_object_ref_sink(item);
    menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
  }
  void TearDown() override {
    gtk_widget_destroy(item);
    g_object_unref(item);
    g_object_unref(action);
    remove_tree(templates);
  }
  // Shows the submenu as the menu bar would, which rebuilds it.
  std::vector<Item> shown() {
    // Showing a widget that is already visible does nothing, so it is hidden first to make the
    // show take effect.
    gtk_widget_hide(menu);
    gtk_widget_show(menu);
    return items_of(menu);
  }

  const std::string templates = home() + "/Templates";
  GtkAction *action = nullptr;
  GtkWidget *item = nullptr, *menu = nullptr;
  std::vector<std::string> created;
};

TEST_F(TemplatesTest, WithoutTemplatesTheMenuOffersOnlyTheEmptyFile) {
  // Starts as TRUE so that the FALSE checked below must have come from the property.
  gboolean hide_if_empty = TRUE;
  g_object_get(action, "hide-if-empty", &hide_if_empty, nullptr);
  EXPECT_FALSE(hide_if_empty);
  EXPECT_STREQ(gtk_action_get_name(action), "create-document");
  EXPECT_TRUE(items_of(menu).empty()) << "the submenu starts empty";

  const std::vector<Item> expected{{"No Templates installed", false, {}}, {"-", true, {}}, {"_Empty File", true, {}}};
  EXPECT_EQ(shown(), expected);
  // A folder with only hidden entries counts as none.
  ASSERT_EQ(mkdir(templates.c_str(), 0755), 0);
  write_file(templates + "/.hidden.txt", "");
  EXPECT_EQ(shown(), expected);

  gtk_menu_item_activate(GTK_MENU_ITEM(item_labelled(menu, "_Empty File")));
  EXPECT_EQ(created, (std::vector<std::string>{"(empty)"}));
}

TEST_F(TemplatesTest, TemplatesAreListedFoldersFirstWithoutExtensionsAndCreateOnActivation) {
  ASSERT_EQ(mkdir(templates.c_str(), 0755), 0);
  write_file(templates + "/letter.odt", "x");
  write_file(templates + "/README", "x");
  write_file(templates + "/archive.tar.gz", "x");
  write_file(templates + "/.secret", "x");
  ASSERT_EQ(mkfifo((templates + "/pipe").c_str(), 0600), 0);
  // Parents come before their children, since mkdir creates one level at a time.
  for (const char *d : {"/Work", "/Work/Deeper", "/hidden-only", "/empty", "/Work/Empty"})
    ASSERT_EQ(mkdir((templates + d).c_str(), 0755), 0);
  write_file(templates + "/Work/Memo.txt", "x");
  write_file(templates + "/Work/Deeper/Note.md", "x");
  write_file(templates + "/hidden-only/.keep", "x");
  // A link back up the tree must not be followed round and round.
  ASSERT_EQ(symlink("..", (templates + "/Work/up").c_str()), 0);

  // Hidden files, the pipe and folders without a usable template are absent. Names sort without
  // regard to case, as byte order would put README before archive.tar. Only the last extension
  // goes, so archive.tar.gz becomes archive.tar.
  const std::vector<Item> expected{
      {"Work", true, {{"Deeper", true, {{"Note", true, {}}}}, {"Memo", true, {}}}},
      {"archive.tar", true, {}},
      {"letter", true, {}},
      {"README", true, {}},
      {"-", true, {}},
      {"_Empty File", true, {}},
  };
  EXPECT_EQ(shown(), expected);
  EXPECT_EQ(shown(), expected) << "showing again rebuilds rather than adds";

  GtkWidget *letter = item_labelled(menu, "letter");
  ASSERT_NE(letter, nullptr);
  EXPECT_NE(g_object_get_data(G_OBJECT(letter), "morvek-vfs-info"), nullptr);
  EXPECT_NE(gtk_image_menu_item_get_image(GTK_IMAGE_MENU_ITEM(letter)), nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(letter));
  // This submenu is already filled, because shown() opened it while reading the tree.
  GtkWidget *work = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item_labelled(menu, "Work")));
  gtk_menu_item_activate(GTK_MENU_ITEM(item_labelled(work, "Memo")));
  EXPECT_EQ(created, (std::vector<std::string>{"letter.odt", "Memo.txt"}));

  // A template added later shows up the next time.
  write_file(templates + "/Budget.ods", "x");
  // Budget sorts after the folder Work and archive.tar, which puts it at index 2.
  EXPECT_EQ(shown()[2].label, "Budget");
}

// Folders linked to by two siblings each are searched once, not once for every way down to them
// (here 2^24 ways to the last, empty, folder).
TEST_F(TemplatesTest, FoldersReachedManyWaysAreSearchedOnce) {
  ASSERT_EQ(mkdir(templates.c_str(), 0755), 0);
  // The hidden folder keeps L1 to L24 out of the top menu, so they are reached only through the
  // links a and b.
  ASSERT_EQ(mkdir((templates + "/.levels").c_str(), 0755), 0);
  std::string level = templates + "/L0";
  ASSERT_EQ(mkdir(level.c_str(), 0755), 0);
  for (int i = 1; i <= 24; ++i) {
    const std::string next = templates + "/.levels/L" + std::to_string(i);
    ASSERT_EQ(mkdir(next.c_str(), 0755), 0);
    ASSERT_EQ(symlink(next.c_str(), (level + "/a").c_str()), 0);
    ASSERT_EQ(symlink(next.c_str(), (level + "/b").c_str()), 0);
    level = next;
  }
  const gint64 start = g_get_monotonic_time();
  gtk_widget_hide(menu);
  gtk_widget_show(menu);
  // No template lies anywhere below L0, so leaving it out requires the search to exhaust the whole
  // graph. Stopping early at a first hit can't make this quick.
  EXPECT_EQ(item_labelled(menu, "L0"), nullptr);
  EXPECT_LT(g_get_monotonic_time() - start, 5 * G_USEC_PER_SEC);
}

TEST_F(TemplatesTest, SubmenusReadTheirFolderOnlyWhenFirstShown) {
  ASSERT_EQ(mkdir(templates.c_str(), 0755), 0);
  std::string deep = templates;
  for (const char *d : {"/A", "/B", "/C"}) {
    // The path grows at each step, ending at Templates/A/B/C, so the only template at first lies
    // three folders down.
    deep += d;
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  write_file(deep + "/Note.txt", "x");
  // Only empty folders beneath: still left out, as before.
  ASSERT_EQ(mkdir((templates + "/Z").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((templates + "/Z/Y").c_str(), 0755), 0);

  gtk_widget_hide(menu);
  gtk_widget_show(menu);
  GtkWidget *a_item = item_labelled(menu, "A");
  ASSERT_NE(a_item, nullptr);
  // A is listed and Z is not, so the menu has looked below both folders to decide, although A's
  // own submenu is still unfilled.
  EXPECT_EQ(item_labelled(menu, "Z"), nullptr);
  GtkWidget *a = gtk_menu_item_get_submenu(GTK_MENU_ITEM(a_item));
  GList *children = gtk_container_get_children(GTK_CONTAINER(a));
  EXPECT_EQ(children, nullptr) << "a submenu is not read before it is shown";
  g_list_free(children);

  // A template added after the menu opened but before the submenu is shown is listed.
  write_file(templates + "/A/Late.txt", "x");
  const std::vector<Item> expected{{"B", true, {{"C", true, {{"Note", true, {}}}}}}, {"Late", true, {}}};
  gtk_widget_show(a);
  EXPECT_EQ(items_of(a), expected);
  gtk_widget_hide(a);
  gtk_widget_show(a);
  EXPECT_EQ(items_of(a), expected) << "showing it again adds nothing";
}

// Trash action.

std::string trash_dir() { return home() + "/.local/share/Trash"; }

// Sets access and modification time together. Explicit times give each state of the trash a
// different folder time, even when the changes fall within the same second.
void set_mtime(const std::string &path, time_t when) {
  struct utimbuf times {
    when, when
  };
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

TEST_F(WidgetsTest, TrashActionFollowsTheTrashBetweenEmptyAndFull) {
  GtkAction *action = morvek_trash_action_new();
  EXPECT_STREQ(gtk_action_get_name(action), "open-trash");
  EXPECT_STREQ(gtk_action_get_stock_id(action), "morvek-trash-full") << "until the trash first changes";
  gchar *label = nullptr, *tooltip = nullptr;
  g_object_get(action, "label", &label, "tooltip", &tooltip, nullptr);
  EXPECT_STREQ(label, "T_rash");
  EXPECT_STREQ(tooltip, "Display the contents of the trash can");
  g_free(label);
  g_free(tooltip);

  const std::string files = trash_dir() + "/files";
  ASSERT_EQ(run_command({"mkdir", "-p", files, trash_dir() + "/info"}).status, 0);
  write_file(files + "/old.txt", "x");
  write_file(trash_dir() + "/info/old.txt.trashinfo",
             "[Trash Info]\nPath=/tmp/old.txt\nDeletionDate=2020-01-01T00:00:00\n");
  set_mtime(files, 1000000);
  _morvek_vfs_io_trash_poll();
  // The icon is expected to stay as it was, so a fixed wait is needed here. wait_until would
  // succeed at once and miss a later wrong change.
  run_main_loop_for(100);
  EXPECT_STREQ(gtk_action_get_stock_id(action), "morvek-trash-full");

  unlink((files + "/old.txt").c_str());
  unlink((trash_dir() + "/info/old.txt.trashinfo").c_str());
  set_mtime(files, 2000000);
  _morvek_vfs_io_trash_poll();
  EXPECT_TRUE(wait_until([&] { return g_strcmp0(gtk_action_get_stock_id(action), "morvek-trash-empty") == 0; }));

  // No matching .trashinfo is written this time: a file under files is enough to turn the icon
  // back to full.
  write_file(files + "/new.txt", "x");
  set_mtime(files, 3000000);
  _morvek_vfs_io_trash_poll();
  EXPECT_TRUE(wait_until([&] { return g_strcmp0(gtk_action_get_stock_id(action), "morvek-trash-full") == 0; }));
  g_object_unref(action);
}

}  // namespace
