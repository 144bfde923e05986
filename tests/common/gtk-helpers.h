// Shared helpers for tests that drive the main loop and widgets: waiting for a condition without
// fixed sleeps, synthesized key, button, motion and scroll events, expected log messages (as
// g_test_expect_message), and a check that the objects a test made are finalized when it ends.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace morvek::test {

// Runs the default main context until done() holds or timeout_ms have passed; returns done().
// Sleeps briefly only when the context has nothing to dispatch.
bool wait_until(const std::function<bool()> &done, guint timeout_ms = 20000);
// Dispatches whatever is pending now, without waiting for more.
void flush_main_loop();
// Runs the main loop for ms milliseconds, for tests that must show that something does NOT happen.
void run_main_loop_for(guint ms);

// Synthesized events, delivered through gtk_main_do_event as the toolkit would deliver them.
// Coordinates are relative to the GdkWindow given (a widget's own window when NULL is passed
// for the window of a widget with one).
void send_key(GdkWindow *window, guint keyval, GdkModifierType state = GdkModifierType(0),
              GdkEventType type = GDK_KEY_PRESS);
// A press and its release.
void tap_key(GdkWindow *window, guint keyval, GdkModifierType state = GdkModifierType(0));
void send_button(GdkWindow *window, GdkEventType type, guint button, gdouble x, gdouble y,
                 GdkModifierType state = GdkModifierType(0));
// Press and release of one button at one point.
void click(GdkWindow *window, guint button, gdouble x, gdouble y, GdkModifierType state = GdkModifierType(0));
void send_motion(GdkWindow *window, gdouble x, gdouble y, GdkModifierType state = GdkModifierType(0));
void send_scroll(GdkWindow *window, GdkScrollDirection direction, gdouble x, gdouble y,
                 GdkModifierType state = GdkModifierType(0));

// Collects the log messages of the given domains at or above `levels` while it lives, instead of
// letting them abort or print. expect() names a message that must come (matched as a
// g_pattern_match_simple pattern on the message text); check() fails the test for every expected
// message that did not come and for every message that was not expected.
class LogCapture {
 public:
  explicit LogCapture(std::vector<std::string> domains,
                      GLogLevelFlags levels = GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  void expect(const std::string &domain, GLogLevelFlags level, const std::string &pattern);
  // The messages seen so far, as "domain: message".
  const std::vector<std::string> &messages() const { return messages_; }
  void check();

 private:
  struct Expected {
    std::string domain;
    GLogLevelFlags level;
    std::string pattern;
    bool seen = false;
  };
  static void handler(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer self);

  std::vector<std::string> domains_;
  std::vector<guint> handler_ids_;
  std::vector<Expected> expected_;
  std::vector<std::string> messages_;
  std::vector<std::string> unexpected_;
};

// Watches objects and fails the test, at check() or destruction, for every one that is still
// alive: what a test made must be gone when it ends. Widgets in a toplevel are checked after
// the test destroys the toplevel.
class FinalizeCheck {
 public:
  FinalizeCheck() = default;
  ~FinalizeCheck();
  FinalizeCheck(const FinalizeCheck &) = delete;
  FinalizeCheck &operator=(const FinalizeCheck &) = delete;

  void watch(gpointer object, const std::string &what = {});
  // Waits briefly on the main loop (idle releases), then reports the survivors.
  void check();

 private:
  struct Watched {
    GObject *object;
    std::string what;
    FinalizeCheck *owner;
    bool gone = false;
  };
  static void gone(gpointer data, GObject *);
  std::vector<Watched *> watched_;
  bool checked_ = false;
};

}  // namespace morvek::test
