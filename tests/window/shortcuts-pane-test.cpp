/*
 * Tests the shortcuts pane against a real bookmarks file in the test's home. The fixture writes
 * three bookmarks before it builds the pane, shows the pane in a window at a fixed place and
 * gathers the folders it asks to open. Drags are made by xdotool and pass through the X server,
 * while clicks are events handed straight to the toolkit. Both then run the main loop in this same
 * thread, because the pane can react only while that loop turns. Results are read back from the
 * bookmarks file, the tree view's selection, the menus and the disk.
 */
#include "window/shortcuts-pane.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "browser/dnd.h"
#include "browser/shortcuts-model.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "tests/window/drop-sources.h"
#include "vfs/path.h"
#include "vfs/vfs.h"
#include "window/application.h"
#include "window/shortcuts-view.h"


using namespace morvek::test;

namespace {

std::string path_of(MorvekFile *file) {
  gchar *s = morvek_vfs_path_dup_string(morvek_file_get_path(file));
  std::string out(s);
  g_free(s);
  return out;
}

// The path must be absolute: g_filename_to_uri gives NULL for a relative one, and no string can be
// built from that.
std::string uri_of(const std::string &path) {
  gchar *uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out(uri);
  g_free(uri);
  return out;
}



// Runs xdotool with the arguments while the main loop keeps serving the drag.
void xdotool(const std::vector<std::string> &args) {
  // The pointers borrow from args, which outlives the spawn.
  std::vector<char *> argv{const_cast<char *>("xdotool")};
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  GPid pid;
  GError *error = nullptr;
  // The child is not waited for here, since a blocked process could not answer the drag events it
  // causes. DO_NOT_REAP_CHILD leaves the child to the watch below, which has to collect it itself.
  ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                            nullptr, nullptr, &pid, &error))
      << (error ? error->message : "");
  bool exited = false;
  g_child_watch_add(
      pid, [](GPid, gint, gpointer data) { *static_cast<bool *>(data) = true; }, &exited);
  ASSERT_TRUE(wait_until([&] { return exited; }));
  g_spawn_close_pid(pid);
  // The end of xdotool means only that the input was sent; the loop needs a little longer to
  // handle what arrives from it.
  run_main_loop_for(60);
}

struct Point {
  int x, y;
};

// Presses button 1 at from, drags in steps to to and releases there.
void drag(Point from, Point to) {
  // The press must come with the pointer already on the source, and the moves with the button
  // held, or the toolkit sees no drag. From (60, 60) to (420, 100) the steps are (150, 70), (240,
  // 80), (330, 90) and (420, 100).
  xdotool({"mousemove", std::to_string(from.x), std::to_string(from.y)});
  xdotool({"mousedown", "1"});
  for (int step = 1; step <= 4; ++step)
    xdotool({"mousemove", std::to_string(from.x + (to.x - from.x) * step / 4),
             std::to_string(from.y + (to.y - from.y) * step / 4)});
  // The pointer already rests on the target after the fourth step. One pixel off and back gives
  // the target fresh motion there before the release.
  xdotool({"mousemove", std::to_string(to.x), std::to_string(to.y + 1)});
  xdotool({"mousemove", std::to_string(to.x), std::to_string(to.y)});
  xdotool({"mouseup", "1"});
  run_main_loop_for(200);
}

// The part of a row a drop aims at; on_screen() turns it into a height within the row.
enum class Edge { TOP, MIDDLE, BOTTOM };

// Picks the item labelled label from the popup menu once it is up (nothing when label is empty);
// records the shown items' labels and whether each could be chosen.
struct MenuPick {
  // Compared with the raw label text, mnemonic underscore included, as in "Re_name Shortcut".
  std::string label;
  std::vector<std::pair<std::string, bool>> seen;
  // Tells the caller that a menu was found and dealt with, as opposed to the timer never having
  // met one.
  bool done = false;
};

// A timer callback: TRUE has it called again until a menu exists, FALSE ends it after one menu was
// handled. The MenuPick behind data must live until then.
gboolean pick_from_menu(gpointer data) {
  auto *pick = static_cast<MenuPick *>(data);
  GList *toplevels = gtk_window_list_toplevels();
  GtkWidget *menu = nullptr;
  for (GList *l = toplevels; l; l = l->next) {
    // The toolkit puts a popup menu into a toplevel window of its own, so the menu is found as
    // that window's child. The first menu met is kept unless a later one is mapped.
    GtkWidget *child = gtk_bin_get_child(GTK_BIN(l->data));
    // Without a window manager the popup may fail to grab and stay unmapped; its items still work.
    if (child && GTK_IS_MENU(child) && (menu == nullptr || gtk_widget_get_mapped(child))) menu = child;
  }
  g_list_free(toplevels);
  if (menu == nullptr) return TRUE;
  GList *items = gtk_container_get_children(GTK_CONTAINER(menu));
  GtkWidget *chosen = nullptr;
  for (GList *l = items; l; l = l->next) {
    GtkWidget *label = gtk_bin_get_child(GTK_BIN(l->data));
    // Separators have no label and are passed over, as are hidden items. Insensitive items are
    // recorded, with false.
    if (!label || !GTK_IS_LABEL(label) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
    pick->seen.emplace_back(gtk_label_get_label(GTK_LABEL(label)), gtk_widget_is_sensitive(GTK_WIDGET(l->data)));
    if (pick->seen.back().first == pick->label) chosen = GTK_WIDGET(l->data);
  }
  g_list_free(items);
  // Both ways close the menu, so that a loop waiting for its end can return; TRUE makes the
  // activation close it as well.
  if (chosen)
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), chosen, TRUE);
  else
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
  pick->done = true;
  return FALSE;
}

// Gives each test a fresh pane, window and bookmarks file. The drop and reorder suites derive from
// it to add their parameters.
class ShortcutsPaneTest : public ::testing::Test {
 protected:
  // The derived fixtures form suites of their own, so a process that runs them all comes through
  // here three times.
  static void SetUpTestSuite() { morvek_vfs_init(); }

  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // alpha, beta and gamma are bookmarked below; spare and src exist without a bookmark, for
    // tests that add one or need a folder to move files from.
    for (const char *name : {"alpha", "beta", "gamma", "spare", "src"}) g_mkdir_with_parents(mk(name).c_str(), 0755);
    // Written before the shared model reads it.
    write_file(bookmarks_file(),
               uri_of(mk("alpha")) + "\n" + uri_of(mk("beta")) + " Second one\n" + uri_of(mk("gamma")) + "\n");
    // Held for the test as start-up holds it for the program, which also fills this seam so.
    application = morvek_application_get_default();
    _morvek_dnd_set_transfer_func(
        [](gpointer parent, GList *paths, MorvekVfsPath *target, GdkDragAction action, GClosure *closure) -> gboolean {
          // A plain function pointer can capture nothing, so the application is fetched again here
          // and its reference given back after the transfer was started.
          MorvekApplication *application = morvek_application_get_default();
          if (action == GDK_ACTION_MOVE) morvek_application_move_into(application, parent, paths, target, closure);
          if (action == GDK_ACTION_COPY) morvek_application_copy_into(application, parent, paths, target, closure);
          if (action == GDK_ACTION_LINK) morvek_application_link_into(application, parent, paths, target, closure);
          g_object_unref(application);
          return TRUE;
        });

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // This leaves the screen's left edge free for the source window of make_source(), which is
    // placed at 0, 0 and asks for 120 pixels of width.
    gtk_window_move(GTK_WINDOW(window), 300, 0);
    gtk_window_set_default_size(GTK_WINDOW(window), 240, 420);
    pane = morvek_shortcuts_pane_new();
    gtk_container_add(GTK_CONTAINER(window), pane);
    view = gtk_bin_get_child(GTK_BIN(pane));
    // The plus sign turns the lambda into a plain function pointer, as the signal needs, so the
    // fixture travels as the data argument.
    g_signal_connect(pane, "change-directory", G_CALLBACK(+[](GtkWidget *, MorvekFile *dir, gpointer data) {
                       static_cast<ShortcutsPaneTest *>(data)->opened.push_back(path_of(dir));
                     }),
                     this);
    gtk_widget_show_all(window);
    ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(window); }));
    // The rows get their final places in the loop after the window is mapped, and on_screen() and
    // click() depend on those places.
    run_main_loop_for(100);
  }

  void TearDown() override {
    // Set only in tests that called make_source(); every test has a new fixture object, in which
    // it starts as null.
    if (source_window) gtk_widget_destroy(source_window);
    gtk_widget_destroy(window);
    // Cleared after the widgets are gone, so the pane has the transfer function for as long as it
    // lives.
    _morvek_dnd_set_transfer_func(nullptr);
    g_object_unref(application);
    run_main_loop_for(20);
  }

  static std::string mk(const std::string &relative) { return home() + "/" + relative; }
  static std::string bookmarks_file() { return home() + "/.gtk-bookmarks"; }

  // The folder names of the bookmark lines, in file order.
  static std::vector<std::string> bookmarked() {
    std::vector<std::string> out;
    gchar **lines = g_strsplit(read_file(bookmarks_file()).c_str(), "\n", -1);
    for (gchar **line = lines; *line; ++line) {
      // The file ends in a newline, which makes the split give an empty last piece.
      if (**line == '\0') continue;
      const std::string uri(*line, strcspn(*line, " "));
      gchar *path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
      // A line that is no file URI stands for itself, so it shows up in a comparison instead of
      // vanishing.
      gchar *name = path ? g_path_get_basename(path) : g_strdup(uri.c_str());
      out.push_back(name);
      g_free(name);
      g_free(path);
    }
    g_strfreev(lines);
    return out;
  }

  GtkTreeView *tv() const { return GTK_TREE_VIEW(view); }
  GtkTreeModel *tm() const { return gtk_tree_view_get_model(tv()); }

  // The index of the row that shows the local path.
  int row_of(const std::string &target) const {
    GtkTreeIter iter;
    int index = 0;
    for (gboolean ok = gtk_tree_model_get_iter_first(tm(), &iter); ok; ok = gtk_tree_model_iter_next(tm(), &iter)) {
      MorvekFile *file = nullptr;
      // The model hands out a new reference to the file, dropped below; a row without a file gives
      // null and cannot match.
      gtk_tree_model_get(tm(), &iter, MORVEK_SHORTCUTS_MODEL_COLUMN_FILE, &file, -1);
      const bool match = file && path_of(file) == target;
      if (file) g_object_unref(file);
      if (match) return index;
      ++index;
    }
    // The ASSERT macros need a function returning void, so this records the failure and lets the
    // test go on with row 0.
    ADD_FAILURE() << "no row for " << target;
    return 0;
  }

  // Where on the screen a point of the row lies (or, for index past the end, below the rows).
  Point on_screen(int index, Edge edge) const {
    // For an index past the end the last row serves as the base and edge is ignored. With 8 rows
    // of 24 pixels, index 100 takes row 7 at y 168 and gives 168 + 24 + 30 = 222, below the last
    // row.
    const int n = gtk_tree_model_iter_n_children(tm(), nullptr);
    GtkTreePath *path = gtk_tree_path_new_from_indices(index < n ? index : n - 1, -1);
    GdkRectangle area;
    gtk_tree_view_get_background_area(tv(), path, nullptr, &area);
    gtk_tree_path_free(path);
    gint ox, oy;
    // The row's area is relative to the tree's bin window, so that window's origin turns it into
    // screen coordinates.
    gdk_window_get_origin(gtk_tree_view_get_bin_window(tv()), &ox, &oy);
    int y = area.y + area.height / 2;
    if (index >= n)
      y = area.y + area.height + 30;
    else if (edge == Edge::TOP)
      y = area.y + 1;
    else if (edge == Edge::BOTTOM)
      y = area.y + area.height - 2;
    return {ox + area.x + area.width / 2, oy + y};
  }

  // A window with a drag source offering the URIs of paths with the given actions.
  Point make_source(const std::vector<std::string> &paths, GdkDragAction actions) {
    // Kept in the fixture because the data is asked for only later, during the drag. Each URI ends
    // in CR LF, as the text/uri-list format wants.
    source_uris.clear();
    for (const auto &p : paths) source_uris += uri_of(p) + "\r\n";
    source_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(source_window), 0, 0);
    GtkWidget *box = gtk_event_box_new();
    gtk_widget_set_size_request(box, 120, 120);
    gtk_container_add(GTK_CONTAINER(source_window), box);
    const GtkTargetEntry targets[] = {{const_cast<gchar *>("text/uri-list"), 0, 0}};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, actions);
    g_signal_connect(
        box, "drag-data-get",
        G_CALLBACK(+[](GtkWidget *, GdkDragContext *, GtkSelectionData *data, guint, guint, ShortcutsPaneTest *self) {
          gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                 reinterpret_cast<const guchar *>(self->source_uris.data()),
                                 gint(self->source_uris.size()));
        }),
        this);
    gtk_widget_show_all(source_window);
    EXPECT_TRUE(wait_until([&] { return gtk_widget_get_mapped(source_window); }));
    run_main_loop_for(100);
    // The middle of the 120 by 120 box, in a window that lies at the screen's origin.
    return {60, 60};
  }

  void click(int index, int clicks, guint button = 1) {
    GdkRectangle area;
    GtkTreePath *path = gtk_tree_path_new_from_indices(index, -1);
    gtk_tree_view_get_cell_area(tv(), path, gtk_tree_view_get_column(tv(), 0), &area);
    gtk_tree_path_free(path);
    std::vector<GdkEventType> events;
    // The toolkit's own order of events: one click is press and release, two are press, release,
    // press, double press, release.
    for (int i = 0; i < clicks; ++i) {
      events.push_back(GDK_BUTTON_PRESS);
      if (i == 1) events.push_back(GDK_2BUTTON_PRESS);
      events.push_back(GDK_BUTTON_RELEASE);
    }
    // Separate calls lie ten seconds apart and the events within one 50 ms. A first double click,
    // with event_time at 1, is stamped 10051, 10101, 10151, 10201 and 10251.
    event_time += 10000;
    for (GdkEventType type : events) {
      GdkEvent *event = gdk_event_new(type);
      // Freeing the event drops a reference to its window, so it must own one. The rows are drawn
      // in the bin window, whose coordinates the cell area uses.
      event->button.window = GDK_WINDOW(g_object_ref(gtk_tree_view_get_bin_window(tv())));
      event->button.send_event = TRUE;
      // A menu's pointer grab is refused for a time later than the server's, so the button that
      // opens menus clicks "now".
      event_time += 50;
      event->button.time = button == 3 ? GDK_CURRENT_TIME : event_time;
      event->button.x = area.x + area.width / 2;
      event->button.y = area.y + area.height / 2;
      event->button.button = button;
      event->button.device = gdk_device_get_core_pointer();
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    run_main_loop_for(50);
  }

  MorvekApplication *application = nullptr;
  GtkWidget *window = nullptr;
  GtkWidget *pane = nullptr;
  GtkWidget *view = nullptr;
  GtkWidget *source_window = nullptr;
  std::string source_uris;
  // The folders the pane asked to open through "change-directory", in order; tests clear it
  // between steps.
  std::vector<std::string> opened;
  // The time of the latest made-up click; it only grows during a test, as a server's time would.
  guint32 event_time = 1;
};

// A source that drops although the pane refused what it offers still hears that the drop failed
// (the toolkit answers nothing for a refused drop), and nothing is bookmarked.
TEST_F(ShortcutsPaneTest, ADropOfSomethingElseIsAnsweredAsFailed) {
  const std::string before = read_file(bookmarks_file());
  // A dragged folder would become a bookmark at this point, so the place is no reason for a
  // refusal; the offer of text/plain is what differs.
  const Point at = on_screen(row_of(mk("alpha")), Edge::TOP);
  TempDir scratch;
  EXPECT_TRUE(forced_drop_is_answered(window, at.x, at.y, "text/plain", mk("spare"), scratch.path()));
  EXPECT_EQ(read_file(bookmarks_file()), before);
}

TEST_F(ShortcutsPaneTest, OneClickOpensOnceAndADoubleClickDoesNotOpenAgain) {
  click(row_of(home()), 1);
  EXPECT_EQ(opened, std::vector<std::string>{home()});
  opened.clear();
  // This sends two presses and a double press, and still one entry may appear.
  click(row_of(mk("beta")), 2);
  EXPECT_EQ(opened, std::vector<std::string>{mk("beta")});

  // The middle button opens the place in a window of its own.
  opened.clear();
  // The pane's own signal must stay silent here, since the new window comes from the application.
  click(row_of(mk("gamma")), 1, 2);
  EXPECT_TRUE(opened.empty());
  GList *windows = morvek_application_get_windows(application);
  ASSERT_EQ(g_list_length(windows), 1u);
  MorvekFile *shown = nullptr;
  // The property read returns a reference of its own, given back below.
  g_object_get(windows->data, "current-directory", &shown, nullptr);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(path_of(shown), mk("gamma"));
  g_object_unref(shown);
  gtk_widget_destroy(GTK_WIDGET(windows->data));
  g_list_free(windows);

  // The pane follows the window's folder by selecting its row, and selects nothing without one.
  GtkTreeSelection *selection = gtk_tree_view_get_selection(tv());
  MorvekVfsPath *path = morvek_vfs_path_new(mk("gamma").c_str(), nullptr);
  MorvekFile *gamma = morvek_file_get_for_path(path, nullptr);
  morvek_vfs_path_unref(path);
  // gamma has a row and spare has none, so the second call below has to clear the selection that
  // this one makes.
  morvek_navigator_set_current_directory(MORVEK_NAVIGATOR(pane), gamma);
  GtkTreePath *gamma_row = gtk_tree_path_new_from_indices(row_of(mk("gamma")), -1);
  EXPECT_TRUE(gtk_tree_selection_path_is_selected(selection, gamma_row));
  gtk_tree_path_free(gamma_row);
  path = morvek_vfs_path_new(mk("spare").c_str(), nullptr);
  MorvekFile *spare = morvek_file_get_for_path(path, nullptr);
  morvek_vfs_path_unref(path);
  morvek_navigator_set_current_directory(MORVEK_NAVIGATOR(pane), spare);
  EXPECT_EQ(gtk_tree_selection_count_selected_rows(selection), 0);
  g_object_unref(spare);
  g_object_unref(gamma);
}

// One place to drop the folder "spare", with the order of bookmarks expected afterwards.
struct DropCase {
  const char *name;
  int row;  // -1: home's row; 100: below every row; else the index among the bookmarks
  Edge edge;
  std::vector<std::string> bookmarks;
};

// gtest finds this by the type's namespace and prints the name instead of the struct's raw bytes.
void PrintTo(const DropCase &c, std::ostream *os) { *os << c.name; }

class ShortcutsDropTest : public ShortcutsPaneTest, public ::testing::WithParamInterface<DropCase> {};

// A folder dropped anywhere but the middle of a folder row becomes a bookmark at the nearest place
// that takes one.
TEST_P(ShortcutsDropTest, DroppedFolderBecomesABookmarkWhereItCanGo) {
  const DropCase &c = GetParam();
  // Move is not offered, so the drop can only copy or link.
  const Point from = make_source({mk("spare")}, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK));
  const int first_bookmark = row_of(mk("alpha"));
  // Rows for places such as the home come besides the bookmarks, so the index counts from alpha's
  // row. Were alpha at row 5, a value of 1 would mean row 6, beta, and 100 would mean row 105,
  // past the end.
  const int row = c.row == -1 ? row_of(home()) : first_bookmark + c.row;
  drag(from, on_screen(row, c.edge));
  EXPECT_TRUE(wait_until([&] { return bookmarked() == c.bookmarks; })) << ::testing::PrintToString(bookmarked());
  // The bookmark with a name keeps it.
  EXPECT_NE(read_file(bookmarks_file()).find(" Second one\n"), std::string::npos);
}

// Either edge of the home row leads to the first place among the bookmarks. Row 1 with TOP is the
// upper edge of beta, hence between alpha and beta; row 2 with BOTTOM is the lower edge of gamma,
// hence the end.
INSTANTIATE_TEST_SUITE_P(
    Zones, ShortcutsDropTest,
    ::testing::Values(DropCase{"HomeTopEdge", -1, Edge::TOP, {"spare", "alpha", "beta", "gamma"}},
                      DropCase{"HomeBottomEdge", -1, Edge::BOTTOM, {"spare", "alpha", "beta", "gamma"}},
                      DropCase{"BetweenBookmarks", 1, Edge::TOP, {"alpha", "spare", "beta", "gamma"}},
                      DropCase{"LowerHalfOfLastBookmark", 2, Edge::BOTTOM, {"alpha", "beta", "gamma", "spare"}},
                      DropCase{"BelowEveryRow", 100, Edge::MIDDLE, {"alpha", "beta", "gamma", "spare"}}),
    [](const ::testing::TestParamInfo<DropCase> &info) { return std::string(info.param.name); });

// Folders dropped together go in their order, one already bookmarked among them adding nothing, and
// the bookmarks file is written once for them all: thousands of folders dropped at once otherwise
// rewrote and synced it once per folder, freezing the window for minutes.
TEST_F(ShortcutsPaneTest, FoldersDroppedTogetherAreSavedOnce) {
  for (const char *name : {"one", "two"}) g_mkdir_with_parents(mk(name).c_str(), 0755);
  const Point from = make_source({mk("one"), mk("alpha"), mk("two")}, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK));
  // Non-blocking, so that the reading loop below ends once no events are left instead of waiting
  // for more.
  const int watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch_fd, 0);
  // The folder is watched, not the file: a file replaced by a rename is a new one, which a watch
  // on the old would miss. The watch starts before the drag so that no write escapes it.
  ASSERT_GE(inotify_add_watch(watch_fd, home().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
  // The row after alpha is beta, so its upper edge puts the new bookmarks between the two.
  drag(from, on_screen(row_of(mk("alpha")) + 1, Edge::TOP));
  const std::vector<std::string> expected = {"alpha", "one", "two", "beta", "gamma"};
  EXPECT_TRUE(wait_until([&] { return bookmarked() == expected; })) << ::testing::PrintToString(bookmarked());
  // The expected content is there already; the extra time lets a surplus write arrive and be
  // counted.
  run_main_loop_for(200);
  int writes = 0;
  // Events are read in place through a cast, so the buffer needs their alignment.
  alignas(struct inotify_event) char buffer[64 * 1024];
  for (ssize_t n; (n = read(watch_fd, buffer, sizeof buffer)) > 0;) {
    for (char *p = buffer; p < buffer + n;) {
      const auto *event = reinterpret_cast<const struct inotify_event *>(p);
      // Only a rename onto the bookmarks file counts as a write; other files in the home and plain
      // closes are passed over.
      if ((event->mask & IN_MOVED_TO) && event->len > 0 && strcmp(event->name, ".gtk-bookmarks") == 0) ++writes;
      // Events vary in size: the name follows the fixed part, and len covers it with its padding.
      p += sizeof(struct inotify_event) + event->len;
    }
  }
  close(watch_fd);
  EXPECT_EQ(writes, 1);
}

TEST_F(ShortcutsPaneTest, FilesDroppedOnTheMiddleOfAFolderRowMoveIntoIt) {
  write_file(mk("src/one.txt"), "one");
  write_file(mk("src/two.txt"), "two");
  const Point from = make_source({mk("src/one.txt"), mk("src/two.txt")}, GDK_ACTION_MOVE);
  // The middle of a folder row means the folder itself, so the drop goes to the transfer function
  // set in SetUp() and the bookmarks stay as they were.
  drag(from, on_screen(row_of(mk("beta")), Edge::MIDDLE));
  EXPECT_TRUE(wait_until([&] {
    return g_file_test(mk("beta/one.txt").c_str(), G_FILE_TEST_EXISTS) &&
           g_file_test(mk("beta/two.txt").c_str(), G_FILE_TEST_EXISTS);
  }));
  // Waited for separately, since a move may make the target before it removes the source.
  EXPECT_TRUE(wait_until([&] { return !g_file_test(mk("src/one.txt").c_str(), G_FILE_TEST_EXISTS); }));
  EXPECT_EQ(read_file(mk("beta/two.txt")), "two");
  EXPECT_EQ(bookmarked(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
}

// One bookmark dragged onto an edge of another row, with the order expected afterwards.
struct ReorderCase {
  const char *name;
  const char *dragged;
  const char *onto;  // "": the home folder's row
  Edge edge;
  std::vector<std::string> bookmarks;
};

void PrintTo(const ReorderCase &c, std::ostream *os) { *os << c.name; }

class ShortcutsReorderTest : public ShortcutsPaneTest, public ::testing::WithParamInterface<ReorderCase> {};

TEST_P(ShortcutsReorderTest, DraggingABookmarkRewritesTheFileInTheNewOrder) {
  const ReorderCase &c = GetParam();
  const std::string onto = *c.onto ? mk(c.onto) : home();
  // Both points are worked out before the drag starts, while the rows are still in their old
  // order.
  drag(on_screen(row_of(mk(c.dragged)), Edge::MIDDLE), on_screen(row_of(onto), c.edge));
  EXPECT_TRUE(wait_until([&] { return bookmarked() == c.bookmarks; })) << ::testing::PrintToString(bookmarked());
  // beta's name must survive the rewrite, whichever bookmark was moved.
  EXPECT_NE(read_file(bookmarks_file()).find(" Second one\n"), std::string::npos);
  // The press and release of a drag must not pass for a click that opens the folder.
  EXPECT_TRUE(opened.empty());
}

// In DownOnePlace, alpha goes to the lower edge of beta and the order becomes beta, alpha, gamma.
// The home row is no bookmark, so a drop on its edge means the first place.
INSTANTIATE_TEST_SUITE_P(
    Moves, ShortcutsReorderTest,
    ::testing::Values(ReorderCase{"LastToFirst", "gamma", "alpha", Edge::TOP, {"gamma", "alpha", "beta"}},
                      ReorderCase{"UpOnePlace", "gamma", "beta", Edge::TOP, {"alpha", "gamma", "beta"}},
                      ReorderCase{"DownOnePlace", "alpha", "beta", Edge::BOTTOM, {"beta", "alpha", "gamma"}},
                      ReorderCase{"FirstToEnd", "alpha", "gamma", Edge::BOTTOM, {"beta", "gamma", "alpha"}},
                      ReorderCase{"OntoASystemRow", "beta", "", Edge::TOP, {"beta", "alpha", "gamma"}}),
    [](const ::testing::TestParamInfo<ReorderCase> &info) { return std::string(info.param.name); });

TEST_F(ShortcutsPaneTest, RowMenuRemovesAndRenamesBookmarksOnly) {
  auto menu = [&](const std::string &row, const std::string &label) {
    MenuPick pick;
    pick.label = label;
    // Set before the click, because the press may not return until the menu is closed; the timer
    // then closes it from within the loop that is running.
    g_timeout_add(100, pick_from_menu, &pick);
    click(row_of(row), 1, 3);
    EXPECT_TRUE(pick.done);
    return pick.seen;
  };
  using Items = std::vector<std::pair<std::string, bool>>;
  // The empty label picks nothing, so this only reads the menu: on a row that is no bookmark the
  // two editing items are shown but cannot be chosen.
  EXPECT_EQ(
      menu(home(), ""),
      (Items{{"_Open", true}, {"Open in New Window", true}, {"_Remove Shortcut", false}, {"Re_name Shortcut", false}}));

  menu(mk("alpha"), "_Remove Shortcut");
  EXPECT_EQ(bookmarked(), (std::vector<std::string>{"beta", "gamma"}));

  // Renaming edits the name in place; an empty name leaves the bookmark with none.
  auto rename = [&](const std::string &row, const char *name) {
    menu(row, "Re_name Shortcut");
    GtkWidget *entry = nullptr;
    // While a cell is edited its entry is a child of the tree view, which is how it can be found
    // here.
    GList *children = gtk_container_get_children(GTK_CONTAINER(view));
    for (GList *l = children; l; l = l->next)
      if (GTK_IS_ENTRY(l->data)) entry = GTK_WIDGET(l->data);
    g_list_free(children);
    ASSERT_NE(entry, nullptr);
    gtk_entry_set_text(GTK_ENTRY(entry), name);
    // Activating the entry ends the editing as the Enter key would.
    gtk_widget_activate(entry);
    run_main_loop_for(50);
  };
  rename(mk("gamma"), "Games");
  rename(mk("beta"), "");
  // beta lost its old name along with the space before it, gamma gained one, and alpha's line went
  // with the removal above.
  EXPECT_EQ(read_file(bookmarks_file()), uri_of(mk("beta")) + "\n" + uri_of(mk("gamma")) + " Games\n");
}

TEST_F(ShortcutsPaneTest, SendToItemBookmarksSelectedFoldersOnly) {
  GtkUIManager *ui = gtk_ui_manager_new();
  GtkActionGroup *group = gtk_action_group_new("window");
  // The item's path runs through these two menus, whose actions the test has to supply itself.
  const GtkActionEntry menus[] = {{"file-menu", nullptr, "_File", nullptr, nullptr, nullptr},
                                  {"sendto-menu", nullptr, "_Send To", nullptr, nullptr, nullptr}};
  gtk_action_group_add_actions(group, menus, G_N_ELEMENTS(menus), nullptr);
  gtk_ui_manager_insert_action_group(ui, group, 0);
  // This makes the pane add its items to the manager, so the lookups must come after it.
  morvek_component_set_ui_manager(MORVEK_COMPONENT(pane), ui);
  GtkWidget *item = gtk_ui_manager_get_widget(ui,
                                              "/main-menu/file-menu/sendto-menu/placeholder-sendto-sidepane/"
                                              "sendto-shortcuts");
  ASSERT_NE(item, nullptr);
  GtkAction *action = gtk_activatable_get_related_action(GTK_ACTIVATABLE(item));
  ASSERT_NE(gtk_ui_manager_get_widget(ui,
                                      "/file-context-menu/sendto-menu/placeholder-sendto-sidepane/"
                                      "sendto-shortcuts"),
            nullptr);

  auto select = [&](const std::vector<std::string> &paths) {
    // The list owns a reference to each file; both are given back once the pane has been told.
    GList *files = nullptr;
    for (const auto &p : paths) {
      MorvekVfsPath *path = morvek_vfs_path_new(p.c_str(), nullptr);
      files = g_list_append(files, morvek_file_get_for_path(path, nullptr));
      morvek_vfs_path_unref(path);
    }
    morvek_component_set_selected_files(MORVEK_COMPONENT(pane), files);
    g_list_free_full(files, g_object_unref);
  };
  write_file(mk("note.txt"), "x");
  // A single file among the folders is enough to hide the item.
  select({mk("spare"), mk("note.txt")});
  EXPECT_FALSE(gtk_action_get_visible(action));

  // alpha has a bookmark already, but the other two do not, so the item stays usable. After
  // activation they follow gamma in the order of selection, and alpha is not added twice.
  select({mk("spare"), mk("src"), mk("alpha")});
  EXPECT_TRUE(gtk_action_get_visible(action));
  EXPECT_TRUE(gtk_action_get_sensitive(action));
  EXPECT_STREQ(gtk_action_get_label(action), "Side Pane (Create Shortcuts)");
  gtk_action_activate(action);
  // Read without waiting, so the file must be written by the time the activation returns.
  EXPECT_EQ(bookmarked(), (std::vector<std::string>{"alpha", "beta", "gamma", "spare", "src"}));
  // Every selected folder has its shortcut now.
  EXPECT_FALSE(gtk_action_get_sensitive(action));

  // With one folder selected the label uses the singular, even though beta is already bookmarked.
  select({mk("beta")});
  EXPECT_STREQ(gtk_action_get_label(action), "Side Pane (Create Shortcut)");

  // Taking the manager away must remove the pane's items from it, so the same lookup now finds
  // nothing.
  morvek_component_set_ui_manager(MORVEK_COMPONENT(pane), nullptr);
  EXPECT_EQ(gtk_ui_manager_get_widget(ui,
                                      "/main-menu/file-menu/sendto-menu/placeholder-sendto-sidepane/"
                                      "sendto-shortcuts"),
            nullptr);
  g_object_unref(group);
  g_object_unref(ui);
}

}  // namespace
