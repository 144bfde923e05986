// A folder view in a real window with the menus a browser window would give it, and the user's
// gestures on it: clicks at items, keys, scrolling, and reading back what is selected.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "window/views/standard-view.h"

namespace morvek::test::views {

// Runs the main loop until done() or ms milliseconds.
bool spin_until(const std::function<bool()> &done, int ms = 20000);
void spin(int ms);

// A file object for a local path; new reference.
MorvekFile *file_for(const std::string &path);
std::string path_of(MorvekFile *file);
// Makes path (and its parents) a folder holding the given files, each with a line of text.
void make_folder(const std::string &path, const std::vector<std::string> &files = {}, mode_t mode = 0755);

// Answers every message dialog that shows up with "close" and keeps its primary text.
class DialogWatch {
 public:
  DialogWatch();
  ~DialogWatch();
  const std::vector<std::string> &texts() const { return texts_; }

 private:
  static gboolean poll(gpointer self);
  guint id_ = 0;
  std::vector<std::string> texts_;
};

class ViewHarness {
 public:
  explicit ViewHarness(GType view_type, int width = 640, int height = 480);
  ~ViewHarness();

  MorvekStandardView *view() const { return view_; }
  GtkWidget *child() const { return gtk_bin_get_child(GTK_BIN(view_)); }
  GtkWidget *window() const { return window_; }
  GtkUIManager *ui() const { return ui_; }
  GtkAction *action(const char *name) const;

  // Shows the folder and waits until it is listed with `rows` rows (-1: until it stops loading).
  void go(const std::string &path, int rows = -1);
  int rows() const;
  // Display names of the rows, in row order, and of the selected files.
  std::vector<std::string> names() const;
  std::vector<std::string> selected() const;
  void select(const std::vector<std::string> &names);
  int index_of(const std::string &name) const;

  // A point inside the item's cell, in the coordinates of the widget's event window for button
  // events, and the window itself.
  bool item_point(int index, int *x, int *y) const;
  // The same for the layout as it stands, without scrolling to the item or running the main loop.
  bool item_point_now(int index, int *x, int *y) const;
  // The row of the item at a point of the event window in the layout as it stands, or -1.
  int item_at(int x, int y) const;
  GdkWindow *event_window() const;
  // Synthesised input on the item widget.
  void button(GdkEventType type, guint button, int x, int y, guint state = 0);
  // The same event put in the queue, as the X server's would come: the main loop hands it out.
  void put_button(GdkEventType type, guint button, int x, int y, guint state = 0);
  void click(int index, guint button = 1, guint state = 0, bool twice = false);
  void motion(int x, int y, guint state);
  void key(guint keyval, guint state = 0);
  void scroll(GdkScrollDirection direction, guint state);

  // The launcher and window actions that were activated, by name, in order.
  std::vector<std::string> activated;

 private:
  bool find_item_point(int index, int *x, int *y) const;
  GdkEvent *button_event(GdkEventType type, guint button, int x, int y, guint state) const;
  GtkWidget *window_ = nullptr;
  GtkUIManager *ui_ = nullptr;
  GtkActionGroup *group_ = nullptr;
  MorvekStandardView *view_ = nullptr;
};

// Once per test binary run: the file system, the settings transforms and the application's job
// functions behind the clipboard and drops.
void init_views_environment();

}  // namespace morvek::test::views
