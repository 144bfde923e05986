// Helpers for tests that drive whole windows and dialogs (header only): finding widgets, answering
// the modal dialogs that a step opens in a nested loop, the focus and close events that a window
// manager would send, and stub programs that record how they were run.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tests/common/test-env.h"

namespace morvek::test {

// Every descendant of root (root included) that is of type, in packing order.
inline std::vector<GtkWidget *> find_all(GtkWidget *root, GType type) {
  std::vector<GtkWidget *> found;
  std::function<void(GtkWidget *)> walk = [&](GtkWidget *widget) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) found.push_back(widget);
    if (GTK_IS_CONTAINER(widget)) {
      GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
      for (GList *l = children; l; l = l->next) walk(GTK_WIDGET(l->data));
      g_list_free(children);
      // A menu item's submenu and an expander's child are children too; notebooks list pages.
    }
  };
  walk(root);
  return found;
}

inline GtkWidget *find_first(GtkWidget *root, GType type) {
  std::vector<GtkWidget *> all = find_all(root, type);
  return all.empty() ? nullptr : all.front();
}

// The label whose text is exactly text, or NULL.
inline GtkWidget *find_label(GtkWidget *root, const std::string &text) {
  for (GtkWidget *label : find_all(root, GTK_TYPE_LABEL))
    if (text == gtk_label_get_text(GTK_LABEL(label))) return label;
  return nullptr;
}

// The newest toplevel window of type other than the ones in `except`, or NULL.
inline GtkWidget *find_toplevel(GType type, const std::vector<GtkWidget *> &except = {}) {
  GtkWidget *found = nullptr;
  GList *toplevels = gtk_window_list_toplevels();
  for (GList *l = toplevels; l; l = l->next) {
    GtkWidget *w = GTK_WIDGET(l->data);
    if (!G_TYPE_CHECK_INSTANCE_TYPE(w, type) || !gtk_widget_get_visible(w)) continue;
    bool skip = false;
    for (GtkWidget *e : except) skip = skip || e == w;
    if (!skip) found = w;
  }
  g_list_free(toplevels);
  return found;
}

// Answers the next visible dialog of type (a nested gtk_dialog_run) from a timer: `act` looks at it
// and returns the response to give, or G_MAXINT to look again at the next tick.
class Answerer {
 public:
  Answerer(GType type, std::function<gint(GtkWidget *)> act) : type_(type), act_(std::move(act)) {
    timer_ = g_timeout_add(20, tick, this);
  }
  ~Answerer() {
    if (timer_) g_source_remove(timer_);
  }
  Answerer(const Answerer &) = delete;
  Answerer &operator=(const Answerer &) = delete;
  bool answered() const { return answered_; }

 private:
  static gboolean tick(gpointer data) {
    auto *self = static_cast<Answerer *>(data);
    GtkWidget *dialog = nullptr;
    gint response = G_MAXINT;
    GList *toplevels = gtk_window_list_toplevels();
    for (GList *l = toplevels; l; l = l->next) g_object_ref(l->data);
    for (GList *l = toplevels; l && response == G_MAXINT; l = l->next) {
      GtkWidget *w = GTK_WIDGET(l->data);
      if (!G_TYPE_CHECK_INSTANCE_TYPE(w, self->type_) || !gtk_widget_get_mapped(w)) continue;
      dialog = w;
      response = self->act_(w);
    }
    if (response == G_MAXINT) {
      g_list_free_full(toplevels, g_object_unref);
      return G_SOURCE_CONTINUE;
    }
    self->answered_ = true;
    self->timer_ = 0;
    if (GTK_IS_DIALOG(dialog)) {
      gtk_dialog_response(GTK_DIALOG(dialog), response);
    } else if (GTK_IS_MENU_SHELL(gtk_bin_get_child(GTK_BIN(dialog)))) {
      gtk_menu_shell_deactivate(GTK_MENU_SHELL(gtk_bin_get_child(GTK_BIN(dialog))));
    }
    g_list_free_full(toplevels, g_object_unref);
    return G_SOURCE_REMOVE;
  }
  GType type_;
  std::function<gint(GtkWidget *)> act_;
  guint timer_ = 0;
  bool answered_ = false;
};

// No window manager hands out focus here: tells a shown toplevel that it has it.
inline void give_window_focus(GtkWidget *window) {
  GdkEvent *event = gdk_event_new(GDK_FOCUS_CHANGE);
  event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->focus_change.in = TRUE;
  gtk_widget_send_focus_change(window, event);
  gdk_event_free(event);
}

// What a widget sees when the focus leaves it, delivered to the widget alone.
inline void send_focus_out(GtkWidget *widget) {
  GdkEvent *event = gdk_event_new(GDK_FOCUS_CHANGE);
  event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  event->focus_change.in = FALSE;
  gtk_widget_event(widget, event);
  gdk_event_free(event);
}

// What the title-bar close button does: a delete event from the window system.
inline void send_delete(GtkWidget *window) {
  GdkEvent *event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->any.send_event = TRUE;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// Answers the modal dialogs that a call under test runs, one step per dialog, from a timer that
// fires inside their nested main loops. A step that finds no dialog within ten seconds fails the
// test and dismisses whatever is open, so that a missing dialog cannot hang the run.
class DialogDriver {
 public:
  using Step = std::function<void(GtkWidget *dialog)>;

  explicit DialogDriver(GType type = GTK_TYPE_DIALOG) : type_(type) { timer_ = g_timeout_add(10, tick, this); }
  ~DialogDriver() { g_source_remove(timer_); }

  void then(Step step) { steps_.push_back(std::move(step)); }
  int answered() const { return answered_; }
  bool all_done() const { return steps_.empty(); }

 private:
  static gboolean tick(gpointer data) {
    auto *self = static_cast<DialogDriver *>(data);
    GtkWidget *dialog = self->find();
    if (dialog && !self->steps_.empty()) {
      Step step = std::move(self->steps_.front());
      self->steps_.pop_front();
      self->waited_ = 0;
      ++self->answered_;
      step(dialog);
    } else if (dialog && ++self->waited_ > 1000) {
      ADD_FAILURE() << "a dialog was opened that the test did not expect";
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    } else if (!dialog && !self->steps_.empty() && ++self->waited_ > 1000) {
      ADD_FAILURE() << "no dialog came up for a step";
      self->steps_.clear();
    }
    return G_SOURCE_CONTINUE;
  }

  // The visible modal dialog opened last.
  GtkWidget *find() const {
    GtkWidget *found = nullptr;
    GList *toplevels = gtk_window_list_toplevels();
    for (GList *l = toplevels; l; l = l->next) {
      GtkWidget *w = GTK_WIDGET(l->data);
      if (G_TYPE_CHECK_INSTANCE_TYPE(w, type_) && gtk_widget_get_visible(w) && gtk_window_get_modal(GTK_WINDOW(w)))
        found = w;
    }
    g_list_free(toplevels);
    return found;
  }

  GType type_;
  std::deque<Step> steps_;
  guint timer_ = 0;
  int waited_ = 0;
  int answered_ = 0;
};

// The primary and secondary texts of a message dialog.
inline std::string message_text(GtkWidget *dialog) {
  gchar *primary = nullptr, *secondary = nullptr;
  g_object_get(dialog, "text", &primary, "secondary-text", &secondary, nullptr);
  std::string text = std::string(primary ? primary : "") + "\n" + (secondary ? secondary : "");
  g_free(primary);
  g_free(secondary);
  return text;
}

// A shell script at path that appends one line per argument, after a line "CALL", to record.
inline void write_stub(const std::string &path, const std::string &record) {
  gchar *folder = g_path_get_dirname(path.c_str());
  g_mkdir_with_parents(folder, 0755);
  g_free(folder);
  gchar *quoted = g_shell_quote(record.c_str());
  write_file(path,
                   std::string("#!/bin/sh\n{ echo CALL; for a in \"$@\"; do echo \"$a\"; done; } >> ") + quoted + "\n");
  g_free(quoted);
  chmod(path.c_str(), 0755);
}

}  // namespace morvek::test
