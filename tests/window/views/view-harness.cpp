/*
 * Puts a view into a bare window and drives it as a user would, with synthetic GDK events. The
 * constructor prepares the process once, builds actions and menus that stand in for a main
 * window's, and adds the view; go then loads a folder. Item indices are turned into points, events
 * are sent there, and the window actions that the view sets off land by name in activated. The
 * view does much of its work from the main loop, so methods spin it where loading or layout has to
 * catch up.
 */
#include "tests/window/views/view-harness.h"

#include <gdk/gdkkeysyms.h>
#include <sys/stat.h>

#include "browser/dnd.h"
#include "browser/startup.h"
#include "dialogs/dialogs.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "vfs/vfs.h"
#include "widgets/icon-view/icon-view.h"
#include "window/application.h"

namespace morvek::test::views {

// Tries the condition before each turn and once more at the end, so it should have no side
// effects, and one that already holds returns without a single turn. Turns do not block; when
// nothing was ready it sleeps a millisecond and looks at the clock again.
bool spin_until(const std::function<bool()> &done, int ms) {
  const gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
  while (!done() && g_get_monotonic_time() < end)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  return done();
}

// The condition is never met, so this takes the full time.
void spin(int ms) {
  spin_until([] { return false; }, ms);
}

// Returns a reference that the caller must drop, or null when no path can be made from the string.
MorvekFile *file_for(const std::string &path) {
  MorvekVfsPath *p = morvek_vfs_path_new(path.c_str(), nullptr);
  if (!p) return nullptr;
  MorvekFile *file = morvek_file_get_for_path(p, nullptr);
  morvek_vfs_path_unref(p);
  return file;
}

std::string path_of(MorvekFile *file) {
  gchar *s = morvek_vfs_path_dup_string(morvek_file_get_path(file));
  std::string out(s ? s : "");
  g_free(s);
  return out;
}

// The mode is set last, so that a folder meant to be read-only can still be filled. An existing
// folder is accepted, so a second call can add files. Each file holds its own name and a newline:
// a.txt has 6 bytes.
void make_folder(const std::string &path, const std::vector<std::string> &files, mode_t mode) {
  g_mkdir_with_parents(path.c_str(), 0755);
  for (const auto &name : files) write_file(path + "/" + name, name + "\n");
  chmod(path.c_str(), mode);
}

DialogWatch::DialogWatch() { id_ = g_timeout_add(30, poll, this); }
DialogWatch::~DialogWatch() { g_source_remove(id_); }

gboolean DialogWatch::poll(gpointer data) {
  auto *self = static_cast<DialogWatch *>(data);
  GList *toplevels = gtk_window_list_toplevels();
  for (GList *lp = toplevels; lp; lp = lp->next) {
    if (!GTK_IS_MESSAGE_DIALOG(lp->data) || !gtk_widget_get_visible(GTK_WIDGET(lp->data))) continue;
    gchar *text = nullptr;
    g_object_get(lp->data, "text", &text, nullptr);
    self->texts_.push_back(text ? text : "");
    g_free(text);
    // Answered with CLOSE, whatever buttons it has. A dialog still visible at the next poll would
    // be recorded again.
    gtk_dialog_response(GTK_DIALOG(lp->data), GTK_RESPONSE_CLOSE);
  }
  g_list_free(toplevels);
  return TRUE;
}

namespace {

// kStock runs parallel to this array and is read with the same index, so an entry added here needs
// one there, null for no stock item.
const char *const kRecorded[] = {"reload", "open-parent-in-same-window", "back", "forward", "open",
                                 "open-in-new-window", "open-in-same-window", "empty-trash", "zoom-in",
                                 "zoom-out", "zoom-reset"};
const char *const kStock[] = {GTK_STOCK_REFRESH, GTK_STOCK_GO_UP, GTK_STOCK_GO_BACK, GTK_STOCK_GO_FORWARD,
                              GTK_STOCK_OPEN,    nullptr,         nullptr,           nullptr,
                              GTK_STOCK_ZOOM_IN, GTK_STOCK_ZOOM_OUT, GTK_STOCK_ZOOM_100};

// The actions named here come from the group that the constructor fills. A popup without a name
// takes its action's, which gives the path /file-context-menu that tests look up.
const char kWindowUi[] =
    "<ui><menubar name=\"main-menu\">"
    "<menu action=\"file-menu\"/><menu action=\"edit-menu\"/>"
    "<menu action=\"view-menu\"><menuitem action=\"reload\"/></menu>"
    "<menu action=\"go-menu\"><menuitem action=\"open-parent-in-same-window\"/><menuitem action=\"back\"/>"
    "<menuitem action=\"forward\"/></menu>"
    "</menubar>"
    "<popup action=\"file-context-menu\"><menuitem action=\"open\"/>"
    "<placeholder name=\"placeholder-custom-actions\"/></popup>"
    "</ui>";

void record(GtkAction *action, ViewHarness *harness) { harness->activated.push_back(gtk_action_get_name(action)); }

// Finds the window that item events must be sent to: the bin window of a tree view, otherwise the
// child window whose user data is the widget itself, or failing that the widget's own window. The
// list of children belongs to GDK and is not freed.
GdkWindow *find_bin_window(GtkWidget *widget) {
  if (GTK_IS_TREE_VIEW(widget)) return gtk_tree_view_get_bin_window(GTK_TREE_VIEW(widget));
  GdkWindow *outer = gtk_widget_get_window(widget);
  for (GList *lp = gdk_window_peek_children(outer); lp; lp = lp->next) {
    gpointer user = nullptr;
    gdk_window_get_user_data(GDK_WINDOW(lp->data), &user);
    if (user == widget) return GDK_WINDOW(lp->data);
  }
  return outer;
}

}  // namespace

// The body runs once per process, however many harnesses are built. The hooks stay installed after
// a harness is gone, so they refer to none and fetch the application on each call.
void init_views_environment() {
  static bool done = false;
  if (done) return;
  done = true;
  gtk_init_check(nullptr, nullptr);
  morvek_vfs_init();
  morvek_startup_register_transforms();
  _morvek_dnd_set_transfer_func([](gpointer parent, GList *paths, MorvekVfsPath *target, GdkDragAction action,
                                   GClosure *closure) -> gboolean {
    MorvekApplication *app = morvek_application_get_default();
    if (action == GDK_ACTION_COPY)
      morvek_application_copy_into(app, parent, paths, target, closure);
    else if (action == GDK_ACTION_MOVE)
      morvek_application_move_into(app, parent, paths, target, closure);
    else if (action == GDK_ACTION_LINK)
      morvek_application_link_into(app, parent, paths, target, closure);
    g_object_unref(app);
    return action == GDK_ACTION_COPY || action == GDK_ACTION_MOVE || action == GDK_ACTION_LINK;
  });
  _morvek_dnd_set_show_error_func([](gpointer parent, const GError *error, const gchar *message) {
    // The message goes in as an argument, so a percent sign in it is not read as a format.
    morvek_dialogs_show_error(parent, error, "%s", message);
  });
}

ViewHarness::ViewHarness(GType view_type, int width, int height) {
  init_views_environment();
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  gtk_window_move(GTK_WINDOW(window_), 0, 0);
  ui_ = gtk_ui_manager_new();
  group_ = gtk_action_group_new("TestWindow");
  for (const char *menu : {"file-menu", "edit-menu", "view-menu", "go-menu"}) {
    GtkAction *action = gtk_action_new(menu, menu, nullptr, nullptr);
    gtk_action_group_add_action(group_, action);
    g_object_unref(action);
  }
  for (size_t i = 0; i < G_N_ELEMENTS(kRecorded); ++i) {
    GtkAction *action = gtk_action_new(kRecorded[i], kRecorded[i], nullptr, kStock[i]);
    // The harness itself is the user data, so it must not be moved while the actions live.
    g_signal_connect(action, "activate", G_CALLBACK(record), this);
    gtk_action_group_add_action(group_, action);
    g_object_unref(action);
  }
  gtk_ui_manager_insert_action_group(ui_, group_, 0);
  gtk_ui_manager_add_ui_from_string(ui_, kWindowUi, -1, nullptr);
  gtk_window_add_accel_group(GTK_WINDOW(window_), gtk_ui_manager_get_accel_group(ui_));

  view_ = MORVEK_STANDARD_VIEW(g_object_new(view_type, nullptr));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  morvek_component_set_ui_manager(MORVEK_COMPONENT(view_), ui_);
  gtk_widget_show_all(window_);
  // No window manager hands out focus; tell the window it has it.
  GdkEvent *event = gdk_event_new(GDK_FOCUS_CHANGE);
  // gdk_event_free drops the event's window, so the event needs a reference of its own, here and
  // in the event builders below. The window exists by now because show_all has realized it.
  event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window_)));
  event->focus_change.in = TRUE;
  gtk_widget_send_focus_change(window_, event);
  gdk_event_free(event);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  spin_until([this] { return gtk_widget_get_mapped(child()); }, 2000);
  spin(30);
}

// The window goes first, taking the view with it while the UI manager and the action group are
// still held. The last spin runs work that the teardown has queued.
ViewHarness::~ViewHarness() {
  gtk_widget_destroy(window_);
  g_object_unref(ui_);
  g_object_unref(group_);
  spin(20);
}

GtkAction *ViewHarness::action(const char *name) const {
  return gtk_action_group_get_action(view_->action_group, name);
}

// A negative want accepts any number of rows. A failed assertion returns from this method only, so
// the calling test goes on.
void ViewHarness::go(const std::string &path, int want) {
  MorvekFile *file = file_for(path);
  ASSERT_NE(file, nullptr) << path;
  morvek_navigator_set_current_directory(MORVEK_NAVIGATOR(view_), file);
  g_object_unref(file);
  ASSERT_TRUE(spin_until([&] { return !view_->loading && (want < 0 || rows() == want); })) << path << " " << rows();
  spin(30);
  flush_main_loop();
}

int ViewHarness::rows() const { return int(morvek_list_model_get_num_files(view_->model)); }

// Names come in model order, so a position in this list is the row index that item_point and click
// take. gtk_tree_model_get hands out a reference to each file, which is dropped here.
std::vector<std::string> ViewHarness::names() const {
  std::vector<std::string> out;
  GtkTreeModel *model = GTK_TREE_MODEL(view_->model);
  GtkTreeIter iter;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
    MorvekFile *file = nullptr;
    gtk_tree_model_get(model, &iter, MORVEK_COLUMN_FILE, &file, -1);
    out.push_back(morvek_file_get_display_name(file));
    g_object_unref(file);
  }
  return out;
}

std::vector<std::string> ViewHarness::selected() const {
  std::vector<std::string> out;
  for (GList *lp = morvek_component_get_selected_files(MORVEK_COMPONENT(view_)); lp; lp = lp->next)
    out.push_back(morvek_file_get_display_name(MORVEK_FILE(lp->data)));
  return out;
}

// Replaces the selection: an empty list clears it, and names that match no row are passed over
// silently. Each listed file carries a reference of its own, as the one from the model is dropped
// at once.
void ViewHarness::select(const std::vector<std::string> &wanted) {
  GList *files = nullptr;
  GtkTreeModel *model = GTK_TREE_MODEL(view_->model);
  GtkTreeIter iter;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
    MorvekFile *file = nullptr;
    gtk_tree_model_get(model, &iter, MORVEK_COLUMN_FILE, &file, -1);
    for (const auto &name : wanted)
      if (name == morvek_file_get_display_name(file)) files = g_list_prepend(files, g_object_ref(file));
    g_object_unref(file);
  }
  morvek_component_set_selected_files(MORVEK_COMPONENT(view_), files);
  morvek_file_list_free(files);
  spin(10);
}

int ViewHarness::index_of(const std::string &name) const {
  const auto all = names();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == name) return int(i);
  return -1;
}

GdkWindow *ViewHarness::event_window() const { return find_bin_window(child()); }

// Each of the 30 tries spins 20 ms in find_item_point and 40 ms here, so an item that never shows
// costs about 1.8 seconds.
bool ViewHarness::item_point(int index, int *x, int *y) const {
  // The icon view lays out shortly after a change; look again until the item has its place.
  for (int attempt = 0; attempt < 30; ++attempt) {
    if (find_item_point(index, x, y)) return true;
    spin(40);
  }
  return false;
}

bool ViewHarness::find_item_point(int index, int *x, int *y) const {
  GtkTreePath *path = gtk_tree_path_new_from_indices(index, -1);
  if (GTK_IS_TREE_VIEW(child()))
    gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(child()), path, nullptr, FALSE, 0, 0);
  else
    zub_icon_view_scroll_to_path(ZUB_ICON_VIEW(child()), path, FALSE, 0, 0);
  gtk_tree_path_free(path);
  spin(20);
  return item_point_now(index, x, y);
}

// Neither scrolls nor spins, so a signal handler can call it and get the layout as it is now.
// Without a column the tree view's cell area has x 0 and the row's height, so the point is 20
// pixels in and half way down; a height of 0 counts as not found. For the icon view, x and y are
// set only when the item is found.
bool ViewHarness::item_point_now(int index, int *x, int *y) const {
  GtkTreePath *path = gtk_tree_path_new_from_indices(index, -1);
  bool found = false;
  if (GTK_IS_TREE_VIEW(child())) {
    GdkRectangle rect;
    gtk_tree_view_get_cell_area(GTK_TREE_VIEW(child()), path, nullptr, &rect);
    *x = rect.x + 20;
    *y = rect.y + rect.height / 2;
    found = rect.height > 0;
  } else {
    auto *icon_view = ZUB_ICON_VIEW(child());
    // Content coordinates of the visible part; look for a point that hits the item.
    gint ox = 0, oy = 0;
    zub_icon_view_widget_to_icon_coords(icon_view, 0, 0, &ox, &oy);
    GtkAllocation a;
    gtk_widget_get_allocation(child(), &a);
    for (int py = oy + 1; py < oy + a.height && !found; py += 3)
      for (int px = ox + 1; px < ox + a.width && !found; px += 3) {
        GtkTreePath *hit = nullptr;
        if (zub_icon_view_get_item_at_pos(icon_view, px, py, &hit, nullptr) && hit) {
          if (gtk_tree_path_compare(hit, path) == 0) {
            // The middle of the hit run along this line is safely inside the item.
            int end = px;
            for (;;) {
              GtkTreePath *next = nullptr;
              zub_icon_view_get_item_at_pos(icon_view, end + 1, py + 4, &next, nullptr);
              const bool same = next && gtk_tree_path_compare(next, path) == 0;
              if (next) gtk_tree_path_free(next);
              if (!same || end - px > 400) break;
              ++end;
            }
            *x = (px + end) / 2;
            *y = py + 4;
            found = true;
          }
        }
        if (hit) gtk_tree_path_free(hit);
      }
  }
  gtk_tree_path_free(path);
  return found;
}

// The reverse of item_point_now, with -1 for empty space. The index is read before the path is
// freed, since the array belongs to the path.
int ViewHarness::item_at(int x, int y) const {
  GtkTreePath *path = nullptr;
  if (GTK_IS_TREE_VIEW(child()))
    gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(child()), x, y, &path, nullptr, nullptr, nullptr);
  else
    zub_icon_view_get_item_at_pos(ZUB_ICON_VIEW(child()), x, y, &path, nullptr);
  const int index = path ? gtk_tree_path_get_indices(path)[0] : -1;
  if (path) gtk_tree_path_free(path);
  return index;
}

// The caller frees the event. Root coordinates add the window's origin: with an origin of (10,
// 20), the point (5, 6) becomes (15, 26).
GdkEvent *ViewHarness::button_event(GdkEventType type, guint b, int x, int y, guint state) const {
  GdkEvent *event = gdk_event_new(type);
  event->button.window = GDK_WINDOW(g_object_ref(event_window()));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = x;
  event->button.y = y;
  gint ox, oy;
  gdk_window_get_origin(event_window(), &ox, &oy);
  event->button.x_root = ox + x;
  event->button.y_root = oy + y;
  event->button.button = b;
  event->button.state = state;
  event->button.device = gdk_device_get_core_pointer();
  return event;
}

// The event is handled before this returns, without a turn of the main loop; timers and idle work
// wait until the caller spins.
void ViewHarness::button(GdkEventType type, guint b, int x, int y, guint state) {
  GdkEvent *event = button_event(type, b, x, y, state);
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// GDK queues a copy, so the event can be freed at once. The view sees it only when the main loop
// gets to it.
void ViewHarness::put_button(GdkEventType type, guint b, int x, int y, guint state) {
  GdkEvent *event = button_event(type, b, x, y, state);
  gdk_event_put(event);
  gdk_event_free(event);
}

// A double click is sent as GDK reports one: press, release, press, double press, release.
void ViewHarness::click(int index, guint b, guint state, bool twice) {
  int x = 0, y = 0;
  ASSERT_TRUE(item_point(index, &x, &y)) << index;
  button(GDK_BUTTON_PRESS, b, x, y, state);
  if (twice) {
    // On release the state includes the button let go: shifting GDK_BUTTON1_MASK by b - 1 gives
    // GDK_BUTTON2_MASK for button 2.
    button(GDK_BUTTON_RELEASE, b, x, y, state | (GDK_BUTTON1_MASK << (b - 1)));
    button(GDK_BUTTON_PRESS, b, x, y, state);
    button(GDK_2BUTTON_PRESS, b, x, y, state);
  }
  button(GDK_BUTTON_RELEASE, b, x, y, state | (GDK_BUTTON1_MASK << (b - 1)));
  spin(10);
}

// The state has to name the button held, as nothing here remembers an earlier press.
void ViewHarness::motion(int x, int y, guint state) {
  GdkEvent *event = gdk_event_new(GDK_MOTION_NOTIFY);
  event->motion.window = GDK_WINDOW(g_object_ref(event_window()));
  event->motion.send_event = TRUE;
  event->motion.time = GDK_CURRENT_TIME;
  event->motion.x = x;
  event->motion.y = y;
  gint ox, oy;
  gdk_window_get_origin(event_window(), &ox, &oy);
  event->motion.x_root = ox + x;
  event->motion.y_root = oy + y;
  event->motion.state = state;
  event->motion.device = gdk_device_get_core_pointer();
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// Keys go to the toplevel window, which passes them on to its focus widget, so the child has to
// take the focus first.
void ViewHarness::key(guint keyval, guint state) {
  GtkWidget *target = child();
  gtk_widget_grab_focus(target);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent *event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window_)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = state;
    GdkKeymapKey *keys = nullptr;
    gint n = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_default(), keyval, &keys, &n) && n > 0) {
      event->key.hardware_keycode = guint16(keys[0].keycode);
      event->key.group = guint8(keys[0].group);
    }
    g_free(keys);
    gunichar c = gdk_keyval_to_unicode(keyval);
    // g_unichar_to_utf8 writes up to 6 bytes and no terminator, which the zeroed buffer supplies.
    // U+0301 takes 2 bytes, so length is 2; a keyval without a character gives an empty string.
    gchar buf[8] = {};
    if (c) g_unichar_to_utf8(c, buf);
    event->key.string = g_strdup(buf);
    event->key.length = gint(strlen(buf));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  spin(10);
}

// Sends one scroll step at a fixed point near the top left corner of the event window.
void ViewHarness::scroll(GdkScrollDirection direction, guint state) {
  GdkEvent *event = gdk_event_new(GDK_SCROLL);
  event->scroll.window = GDK_WINDOW(g_object_ref(event_window()));
  event->scroll.send_event = TRUE;
  event->scroll.time = GDK_CURRENT_TIME;
  event->scroll.direction = direction;
  event->scroll.state = state;
  event->scroll.x = 5;
  event->scroll.y = 5;
  event->scroll.device = gdk_device_get_core_pointer();
  gtk_main_do_event(event);
  gdk_event_free(event);
  spin(10);
}

}  // namespace morvek::test::views
