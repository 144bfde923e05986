/*
 * Checks what the views select, open and pop up when files vanish, keys are typed or mouse buttons
 * are used. Each test makes a temporary folder, has a ViewHarness load it, acts through file
 * deletions, actions or synthetic events, and compares the selected or activated names with the
 * expected ones. Loading and file changes arrive through the main loop, so a test has to spin it
 * between acting and checking. Helpers that register log handlers or timers pass raw pointers to
 * their own state and unregister in their destructors.
 */
#include <gdk/gdkkeysyms.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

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

// Counts critical messages, which a deletion must not cause.
struct CriticalCount {
  // The handlers get the address of count, so the object must stay where it was built until the
  // destructor has removed them. A critical caught here is counted instead of printed.
  CriticalCount() {
    id = g_log_set_handler(nullptr, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL),
                           [](const gchar *, GLogLevelFlags, const gchar *, gpointer data) {
                             ++*static_cast<int *>(data);
                           },
                           &count);
    // The handler for the null domain serves only messages logged without a domain, so each
    // library's domain needs one of its own.
    for (const char *domain : {"Gtk", "GLib-GObject", "zub", "Morvek"})
      ids.push_back({domain, g_log_set_handler(domain, G_LOG_LEVEL_CRITICAL,
                                               [](const gchar *, GLogLevelFlags, const gchar *, gpointer data) {
                                                 ++*static_cast<int *>(data);
                                               },
                                               &count)});
  }
  ~CriticalCount() {
    g_log_remove_handler(nullptr, id);
    for (auto &[domain, handler] : ids) g_log_remove_handler(domain, handler);
  }
  int count = 0;
  guint id;
  // Removing a handler takes its domain as well as its id, so both are kept.
  std::vector<std::pair<const char *, guint>> ids;
};

struct DeleteCase {
  const char *name;
  Names files;
  Names selected;
  Names deleted;
  Names selected_after;
};

class DeleteKeepsSelection : public ::testing::TestWithParam<std::tuple<DeleteCase, bool>> {};

// Deleting b of a, b, c must select a; deleting a, which has no predecessor, must select b;
// deleting the only file must leave nothing. When a and c are selected and c goes, a alone stays
// selected: its predecessor b is not added while another selected row survives.
TEST_P(DeleteKeepsSelection, SelectsThePredecessorOnlyWhenItExists) {
  const auto &[c, details] = GetParam();
  TempDir tmp;
  const std::string dir = tmp.path();
  make_folder(dir, c.files);
  // Built before the harness, so criticals logged while the view is created and loaded count as
  // well.
  CriticalCount criticals;
  ViewHarness h(details ? MORVEK_TYPE_DETAILS_VIEW : MORVEK_TYPE_ICON_VIEW);
  h.go(dir, int(c.files.size()));
  h.select(c.selected);
  // The files go behind the view's back: it learns of it through the main loop, hence the wait for
  // the row count.
  for (const auto &name : c.deleted) g_unlink((dir + "/" + name).c_str());
  ASSERT_TRUE(spin_until([&] { return h.rows() == int(c.files.size() - c.deleted.size()); }));
  spin(50);
  EXPECT_EQ(h.selected(), c.selected_after);
  EXPECT_EQ(criticals.count, 0);
}

// Four cases times two views give eight tests. Test names must be unique, so the view is appended,
// as in MiddleDetails and MiddleIcons.
INSTANTIATE_TEST_SUITE_P(
    Views, DeleteKeepsSelection,
    ::testing::Combine(
        ::testing::Values(DeleteCase{"Middle", {"a", "b", "c"}, {"b"}, {"b"}, {"a"}},
                          DeleteCase{"First", {"a", "b", "c"}, {"a"}, {"a"}, {"b"}},
                          DeleteCase{"LastRemaining", {"a"}, {"a"}, {"a"}, {}},
                          DeleteCase{"OneOfTwo", {"a", "b", "c"}, {"a", "c"}, {"c"}, {"a"}}),
        ::testing::Bool()),
    [](const auto &info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Details" : "Icons");
    });

// Leaving a folder removes its rows while the view's widget is detached from the model: nothing
// may complain about them, once per row or at all.
class LeaveFolder : public ::testing::TestWithParam<bool> {};

// Two of the 40 rows are selected, so both plain and selected rows are dropped on leaving. Nothing
// of the old selection may carry over to the new folder.
TEST_P(LeaveFolder, LogsNothing) {
  TempDir tmp;
  const std::string from = tmp.path() + "/from", to = tmp.path() + "/to";
  Names files;
  for (int i = 0; i < 40; ++i) files.push_back("file-" + std::to_string(i));
  make_folder(from, files);
  make_folder(to, {"only"});
  CriticalCount criticals;
  ViewHarness h(GetParam() ? MORVEK_TYPE_DETAILS_VIEW : MORVEK_TYPE_ICON_VIEW);
  h.go(from, int(files.size()));
  h.select({"file-3", "file-7"});
  h.go(to, 1);
  EXPECT_EQ(h.selected(), Names{});
  EXPECT_EQ(criticals.count, 0);
}

INSTANTIATE_TEST_SUITE_P(Views, LeaveFolder, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "Details" : "Icons"); });

// Type-ahead: what the user types selects the first row that matches.
struct TypeAheadCase {
  const char *name;
  std::vector<guint> keys;
  const char *expected;
};

class TypeAhead : public ::testing::TestWithParam<TypeAheadCase> {};

// zeta.txt is selected beforehand and matches none of the patterns, so a case passes only when
// typing moves the selection.
TEST_P(TypeAhead, SelectsTheFirstMatch) {
  const TypeAheadCase &c = GetParam();
  TempDir tmp;
  const std::string dir = tmp.path();
  // "cafe\u0301s" is written decomposed, "caf\u00e9-" composed.
  make_folder(dir, {"Report.txt", "report-old.txt", "abc-z.txt", "alpha.txt", "caf\xc3\xa9-nfc.txt",
                    "cafe\xcc\x81s-nfd.txt", "zeta.txt"});
  ViewHarness h(MORVEK_TYPE_ICON_VIEW);
  h.go(dir, 7);
  h.select({"zeta.txt"});
  for (guint keyval : c.keys) h.key(keyval);
  EXPECT_TRUE(spin_until([&] { return h.selected() == Names{c.expected}; }, 1000))
      << (h.selected().empty() ? "nothing" : h.selected()[0]);
}

// A typed capital narrows the match: R, e wants Report.txt while r, e wants report-old.txt. In a,
// *, h the star covers the l and p of alpha.txt; abc-z.txt has no h and cannot match. GDK writes a
// Unicode character as the keyval 0x1000000 plus its code point, so 0x1000301 is U+0301, the
// combining acute accent. In the last two cases the final s or minus tells the two accented names
// apart.
INSTANTIATE_TEST_SUITE_P(
    Views, TypeAhead,
    ::testing::Values(TypeAheadCase{"CapitalMatchesCase", {GDK_KEY_R, GDK_KEY_e}, "Report.txt"},
                      TypeAheadCase{"LowerMatchesBoth", {GDK_KEY_r, GDK_KEY_e}, "report-old.txt"},
                      TypeAheadCase{"StarSpansLetters", {GDK_KEY_a, GDK_KEY_asterisk, GDK_KEY_h}, "alpha.txt"},
                      TypeAheadCase{"QuestionMarkIsAnyLetter", {GDK_KEY_question, GDK_KEY_l}, "alpha.txt"},
                      TypeAheadCase{"ComposedFindsDecomposed",
                                    {GDK_KEY_c, GDK_KEY_a, GDK_KEY_f, GDK_KEY_eacute, GDK_KEY_s},
                                    "cafe\xcc\x81s-nfd.txt"},
                      TypeAheadCase{"DecomposedFindsComposed",
                                    {GDK_KEY_c, GDK_KEY_a, GDK_KEY_f, GDK_KEY_e, 0x1000301, GDK_KEY_minus},
                                    "caf\xc3\xa9-nfc.txt"}),
    [](const auto &info) { return std::string(info.param.name); });

// Middle-button gestures on empty space.
struct GestureCase {
  const char *name;
  int dx, dy;
  const char *action;  // "" for none
};

class Gesture : public ::testing::TestWithParam<GestureCase> {};

// The motion comes in two steps, as a drag would: Up41 goes from (300, 250) to (300, 230), then to
// (300, 209), where the button is released.
TEST_P(Gesture, ActivatesByDirectionPastTheThreshold) {
  const GestureCase &c = GetParam();
  TempDir tmp;
  const std::string dir = tmp.path();
  make_folder(dir, {"only.txt"});
  ViewHarness h(MORVEK_TYPE_ICON_VIEW);
  h.go(dir, 1);
  const int x = 300, y = 250;
  h.button(GDK_BUTTON_PRESS, 2, x, y);
  h.motion(x + c.dx / 2, y + c.dy / 2, GDK_BUTTON2_MASK);
  h.motion(x + c.dx, y + c.dy, GDK_BUTTON2_MASK);
  h.button(GDK_BUTTON_RELEASE, 2, x + c.dx, y + c.dy, GDK_BUTTON2_MASK);
  spin(20);
  if (*c.action)
    EXPECT_EQ(h.activated, Names{c.action});
  else
    EXPECT_TRUE(h.activated.empty()) << h.activated[0];
}

// The limit is 40 pixels: 41 acts and 40 does not. Sideways drift must stay below it too, so (39,
// -41) still goes up while (40, -41) does nothing.
INSTANTIATE_TEST_SUITE_P(Views, Gesture,
                         ::testing::Values(GestureCase{"Up41", 0, -41, "open-parent-in-same-window"},
                                           GestureCase{"Up40", 0, -40, ""},
                                           GestureCase{"Up41Aside40", 40, -41, ""},
                                           GestureCase{"Up41Aside39", 39, -41, "open-parent-in-same-window"},
                                           GestureCase{"Left", -41, 0, "back"},
                                           GestureCase{"Right", 41, 5, "forward"},
                                           GestureCase{"Down", 0, 41, "reload"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Which launcher action opens an item.
enum class How { DoubleClick, CtrlDoubleClick, Middle, Return, CtrlReturn };

// With always_new_window the plain and the modified gestures swap roles: a double click on a
// folder then opens a new window, and Ctrl or the middle button stays in the same one. A file gets
// the plain open action under either setting.
struct OpenCase {
  const char *name;
  bool always_new_window;
  const char *item;
  How how;
  const char *action;
};

class OpenRules : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenRules, PickTheWindow) {
  const OpenCase &c = GetParam();
  TempDir tmp;
  const std::string dir = tmp.path();
  make_folder(dir + "/folder");
  make_folder(dir, {"file.txt"});
  ViewHarness h(MORVEK_TYPE_ICON_VIEW);
  // Set in every case, to TRUE or FALSE, so a value left by an earlier case does not matter.
  g_object_set(h.view()->preferences, "always-new-window", gboolean(c.always_new_window), nullptr);
  h.go(dir, 2);
  const int index = h.index_of(c.item);
  switch (c.how) {
    case How::DoubleClick:
      h.click(index, 1, 0, true);
      break;
    case How::CtrlDoubleClick:
      h.click(index, 1, GDK_CONTROL_MASK, true);
      break;
    case How::Middle:
      h.click(index, 2);
      break;
    // A key press carries no position, unlike a click, so the item has to be selected first.
    case How::Return:
      h.select({c.item});
      h.key(GDK_KEY_Return);
      break;
    case How::CtrlReturn:
      h.select({c.item});
      h.key(GDK_KEY_Return, GDK_CONTROL_MASK);
      break;
  }
  EXPECT_EQ(h.activated, Names{c.action});
  EXPECT_EQ(h.selected(), Names{c.item});
}

INSTANTIATE_TEST_SUITE_P(
    Views, OpenRules,
    ::testing::Values(OpenCase{"DoubleClick", false, "folder", How::DoubleClick, "open-in-same-window"},
                      OpenCase{"CtrlDoubleClick", false, "folder", How::CtrlDoubleClick, "open-in-new-window"},
                      OpenCase{"Middle", false, "folder", How::Middle, "open-in-new-window"},
                      OpenCase{"Return", false, "folder", How::Return, "open-in-same-window"},
                      OpenCase{"CtrlReturn", false, "folder", How::CtrlReturn, "open-in-new-window"},
                      OpenCase{"AlwaysNewDoubleClick", true, "folder", How::DoubleClick, "open-in-new-window"},
                      OpenCase{"AlwaysNewCtrlDoubleClick", true, "folder", How::CtrlDoubleClick,
                               "open-in-same-window"},
                      OpenCase{"AlwaysNewMiddle", true, "folder", How::Middle, "open-in-same-window"},
                      OpenCase{"AlwaysNewCtrlReturn", true, "folder", How::CtrlReturn, "open-in-same-window"},
                      OpenCase{"FileDoubleClick", true, "file.txt", How::DoubleClick, "open"},
                      OpenCase{"FileMiddle", false, "file.txt", How::Middle, "open"}),
    [](const auto &info) { return std::string(info.param.name); });

// The menu that a right click pops up, answered as soon as it shows.
struct MenuWatch {
  // The timer gets a raw pointer to this object, so it must not be moved. Declare it after the
  // harness whose UI manager it polls, so that it is destroyed first.
  explicit MenuWatch(GtkUIManager *ui) : ui(ui) { id = g_timeout_add(20, poll, this); }
  ~MenuWatch() { g_source_remove(id); }
  static gboolean poll(gpointer data) {
    auto *self = static_cast<MenuWatch *>(data);
    for (const char *path : {"/file-context-menu", "/folder-context-menu"}) {
      GtkWidget *menu = gtk_ui_manager_get_widget(self->ui, path);
      if (menu && gtk_widget_get_visible(menu)) {
        self->shown.push_back(path);
        // Closing the menu also keeps the next poll from recording it again, so one popup gives
        // one entry in shown.
        gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
      }
    }
    // The source has to stay alive, since the destructor removes it by id.
    return TRUE;
  }
  GtkUIManager *ui;
  guint id;
  Names shown;
};

TEST(RightButton, ReleaseBeforeTheDelayShowsTheMenu) {
  TempDir tmp;
  const std::string dir = tmp.path();
  make_folder(dir, {"a.txt", "b.txt"});
  ViewHarness h(MORVEK_TYPE_ICON_VIEW);
  h.go(dir, 2);
  // That is 100 seconds, far longer than the test runs, so the menu cannot come from the delay
  // running out. GtkSettings is shared by the whole screen and keeps the value after the test; the
  // other right-button test sets its own.
  g_object_set(gtk_widget_get_settings(h.window()), "gtk-menu-popup-delay", 100000, nullptr);
  MenuWatch menus(h.ui());
  int x, y;
  ASSERT_TRUE(h.item_point(h.index_of("b.txt"), &x, &y));
  h.button(GDK_BUTTON_PRESS, 3, x, y);
  spin(150);
  EXPECT_TRUE(menus.shown.empty());
  EXPECT_EQ(h.selected(), Names{"b.txt"});
  h.button(GDK_BUTTON_RELEASE, 3, x, y, GDK_BUTTON3_MASK);
  EXPECT_TRUE(spin_until([&] { return !menus.shown.empty(); }, 2000));
  EXPECT_EQ(menus.shown, Names{"/file-context-menu"});
}

TEST(RightButton, MovePastTheThresholdDragsAndShowsNoMenu) {
  TempDir tmp;
  const std::string dir = tmp.path();
  make_folder(dir, {"a.txt", "b.txt"});
  ViewHarness h(MORVEK_TYPE_ICON_VIEW);
  h.go(dir, 2);
  // Short enough to run out during the 600 ms spin below: a menu still pending after the drag has
  // begun would show by then.
  g_object_set(gtk_widget_get_settings(h.window()), "gtk-menu-popup-delay", 300, nullptr);
  MenuWatch menus(h.ui());
  int drags = 0;
  g_signal_connect(h.child(), "drag-begin", G_CALLBACK(+[](GtkWidget *, GdkDragContext *, int *n) { ++*n; }),
                   &drags);
  int x, y;
  ASSERT_TRUE(h.item_point(h.index_of("a.txt"), &x, &y));
  h.button(GDK_BUTTON_PRESS, 3, x, y);
  h.motion(x + 30, y + 30, GDK_BUTTON3_MASK);
  EXPECT_EQ(drags, 1);
  spin(600);
  // Let go, which ends the drag over nothing.
  h.button(GDK_BUTTON_RELEASE, 3, x + 30, y + 30, GDK_BUTTON3_MASK);
  spin(100);
  EXPECT_TRUE(menus.shown.empty()) << menus.shown[0];
}

// Selecting by pattern and inverting the selection change many rows at once: the view takes in
// the new selection once, not once per row (which made either freeze a window of 100,000 files
// for many minutes).
struct ManyRowsCase {
  const char *name;
  GType (*type)();
  bool invert;
};

class ManyRowsSelected : public ::testing::TestWithParam<ManyRowsCase> {};

// Answers the "Select by Pattern" dialog with the pattern as soon as it shows.
gboolean answer_pattern(gpointer pattern) {
  GList *toplevels = gtk_window_list_toplevels();
  for (GList *lp = toplevels; lp; lp = lp->next) {
    if (!GTK_IS_DIALOG(lp->data) || !gtk_widget_get_visible(GTK_WIDGET(lp->data))) continue;
    GtkWidget *hbox = nullptr;
    GList *children = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(lp->data))));
    // The wanted dialog is told from others by its content area, whose first child is a horizontal
    // box; other dialogs are left alone.
    if (children && GTK_IS_HBOX(children->data)) hbox = GTK_WIDGET(children->data);
    g_list_free(children);
    if (!hbox) continue;
    children = gtk_container_get_children(GTK_CONTAINER(hbox));
    for (GList *cp = children; cp; cp = cp->next)
      if (GTK_IS_ENTRY(cp->data)) gtk_entry_set_text(GTK_ENTRY(cp->data), static_cast<const char *>(pattern));
    g_list_free(children);
    gtk_dialog_response(GTK_DIALOG(lp->data), GTK_RESPONSE_OK);
  }
  g_list_free(toplevels);
  return TRUE;
}

// Of f-1000 to f-1599 every third file, 200 in all, is a .png and the other 400 are .txt. The
// numbers all have four digits, so sorting by name keeps the order of creation.
TEST_P(ManyRowsSelected, TellsOfTheNewSelectionOnce) {
  const ManyRowsCase &c = GetParam();
  TempDir tmp;
  const std::string dir = tmp.path();
  Names files;
  for (int i = 0; i < 600; ++i) files.push_back("f-" + std::to_string(1000 + i) + (i % 3 ? ".txt" : ".png"));
  make_folder(dir, files);
  ViewHarness h(c.type());
  h.go(dir, int(files.size()));
  // One file of each kind is selected first: the pattern must drop the .png, and inverting must
  // drop both and take the other 598.
  h.select({"f-1000.png", "f-1001.txt"});
  int changes = 0;
  g_signal_connect(h.view(), "notify::selected-files",
                   G_CALLBACK(+[](GObject *, GParamSpec *, int *n) { ++*n; }), &changes);
  // Started before the action, because a dialog that runs its own main loop would hold up the
  // activation until it is answered.
  const guint answer = g_timeout_add(20, answer_pattern, const_cast<char *>("*.txt"));
  gtk_action_activate(h.action(c.invert ? "invert-selection" : "select-by-pattern"));
  g_source_remove(answer);
  spin(50);
  Names expected;
  for (int i = 0; i < 600; ++i) {
    const bool txt = i % 3 != 0;
    if (c.invert ? i > 1 : txt) expected.push_back(files[size_t(i)]);
  }
  EXPECT_EQ(h.selected(), expected);
  EXPECT_LE(changes, 2);
}

INSTANTIATE_TEST_SUITE_P(Views, ManyRowsSelected,
                         ::testing::Values(ManyRowsCase{"PatternIcons", morvek_icon_view_get_type, false},
                                           ManyRowsCase{"PatternDetails", morvek_details_view_get_type, false},
                                           ManyRowsCase{"InvertIcons", morvek_icon_view_get_type, true},
                                           ManyRowsCase{"InvertCompact", morvek_compact_view_get_type, true},
                                           ManyRowsCase{"InvertDetails", morvek_details_view_get_type, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Deleting many selected files from the folder: the view takes in the emptied selection once
// (once per row made a folder of 100,000 selected files freeze the window when they were
// deleted).
class SelectedRowsDeleted : public ::testing::TestWithParam<bool> {};

// All files but f-1000 are selected and then deleted, 599 of 600, so the one that remains starts
// out unselected and can only inherit the selection.
TEST_P(SelectedRowsDeleted, TellOfTheNewSelectionOnce) {
  TempDir tmp;
  const std::string dir = tmp.path();
  Names files;
  for (int i = 0; i < 600; ++i) files.push_back("f-" + std::to_string(1000 + i));
  make_folder(dir, files);
  ViewHarness h(GetParam() ? MORVEK_TYPE_DETAILS_VIEW : MORVEK_TYPE_ICON_VIEW);
  h.go(dir, int(files.size()));
  Names selected(files.begin() + 1, files.end());
  h.select(selected);
  // Without this the limit on changes would prove nothing: a selection that had not taken would
  // cause few of them anyway.
  ASSERT_EQ(h.selected().size(), selected.size());
  int changes = 0;
  g_signal_connect(h.view(), "notify::selected-files",
                   G_CALLBACK(+[](GObject *, GParamSpec *, int *n) { ++*n; }), &changes);
  for (const auto &name : selected) g_unlink((dir + "/" + name).c_str());
  ASSERT_TRUE(spin_until([&] { return h.rows() == 1; }));
  spin(50);
  // The last selected row to go hands the selection on to the one before it, as for one row.
  EXPECT_EQ(h.selected(), Names{"f-1000"});
  EXPECT_LE(changes, 3);
}

INSTANTIATE_TEST_SUITE_P(Views, SelectedRowsDeleted, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "Details" : "Icons"); });

}  // namespace
