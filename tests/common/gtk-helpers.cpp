/*
 * Drives GTK from tests by running the default main context and by handing made-up input events
 * straight to GTK. Each send function fills one event and passes it to deliver(), so the widget's
 * handlers have run by the time it returns. LogCapture and FinalizeCheck gather log messages and
 * object lifetimes during a test and report them as test failures in check(). FinalizeCheck waits
 * through wait_until(), so pending main loop work can still drop references.
 */
#include "tests/common/gtk-helpers.h"

#include <gtest/gtest.h>

namespace morvek::test {

// Iterates without blocking, so the deadline is noticed even when no source is ready, and sleeps a
// millisecond only when nothing was dispatched. At the deadline done() is asked once more, as it
// may have become true since the last look.
bool wait_until(const std::function<bool()> &done, guint timeout_ms) {
  // The cast comes before the multiplication, which would overflow 32 bits from about 4295
  // seconds.
  const gint64 end = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() >= end) return done();
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

// Stops once nothing is ready. Timeouts due later are not waited for, and an idle source that
// stays installed would keep this from returning.
void flush_main_loop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

void run_main_loop_for(guint ms) {
  // The condition never holds, so the full time passes.
  wait_until([] { return false; }, ms);
}

namespace {

// Takes the first key that gives keyval, or 0 when the keymap has none.
guint16 keycode_for(guint keyval) {
  GdkKeymapKey *keys = nullptr;
  gint n_keys = 0;
  guint16 code = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_default(), keyval, &keys, &n_keys) && n_keys > 0)
    code = guint16(keys[0].keycode);
  g_free(keys);
  return code;
}

// Takes ownership of the event. Freeing it also drops its window reference, which is why the
// senders take one.
void deliver(GdkEvent *event) {
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void root_coords(GdkWindow *window, gdouble x, gdouble y, gdouble *x_root, gdouble *y_root) {
  gint ox = 0, oy = 0;
  // With the window's origin at 100,50 the point 5,7 becomes 105,57. Without a window the
  // coordinates stay as they are.
  if (window) gdk_window_get_origin(window, &ox, &oy);
  *x_root = ox + x;
  *y_root = oy + y;
}

}  // namespace

void send_key(GdkWindow *window, guint keyval, GdkModifierType state, GdkEventType type) {
  GdkEvent *event = gdk_event_new(type);
  event->key.window = GDK_WINDOW(g_object_ref(window));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  event->key.state = state;
  event->key.hardware_keycode = keycode_for(keyval);
  deliver(event);
}

void tap_key(GdkWindow *window, guint keyval, GdkModifierType state) {
  send_key(window, keyval, state, GDK_KEY_PRESS);
  send_key(window, keyval, state, GDK_KEY_RELEASE);
}

void send_button(GdkWindow *window, GdkEventType type, guint button, gdouble x, gdouble y, GdkModifierType state) {
  GdkEvent *event = gdk_event_new(type);
  event->button.window = GDK_WINDOW(g_object_ref(window));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = x;
  event->button.y = y;
  root_coords(window, x, y, &event->button.x_root, &event->button.y_root);
  event->button.button = button;
  event->button.state = state;
  event->button.device = gdk_device_get_core_pointer();
  deliver(event);
}

void click(GdkWindow *window, guint button, gdouble x, gdouble y, GdkModifierType state) {
  send_button(window, GDK_BUTTON_PRESS, button, x, y, state);
  // The state of an event is that from before it, so only the release shows the button as held. A
  // Control click with button 1 sends Control, then Control with GDK_BUTTON1_MASK.
  const guint mask = button == 1 ? GDK_BUTTON1_MASK : button == 2 ? GDK_BUTTON2_MASK : GDK_BUTTON3_MASK;
  send_button(window, GDK_BUTTON_RELEASE, button, x, y, GdkModifierType(state | mask));
}

void send_motion(GdkWindow *window, gdouble x, gdouble y, GdkModifierType state) {
  GdkEvent *event = gdk_event_new(GDK_MOTION_NOTIFY);
  event->motion.window = GDK_WINDOW(g_object_ref(window));
  event->motion.send_event = TRUE;
  event->motion.time = GDK_CURRENT_TIME;
  event->motion.x = x;
  event->motion.y = y;
  root_coords(window, x, y, &event->motion.x_root, &event->motion.y_root);
  event->motion.state = state;
  event->motion.device = gdk_device_get_core_pointer();
  deliver(event);
}

void send_scroll(GdkWindow *window, GdkScrollDirection direction, gdouble x, gdouble y, GdkModifierType state) {
  GdkEvent *event = gdk_event_new(GDK_SCROLL);
  event->scroll.window = GDK_WINDOW(g_object_ref(window));
  event->scroll.send_event = TRUE;
  event->scroll.time = GDK_CURRENT_TIME;
  event->scroll.x = x;
  event->scroll.y = y;
  root_coords(window, x, y, &event->scroll.x_root, &event->scroll.y_root);
  event->scroll.direction = direction;
  event->scroll.state = state;
  event->scroll.device = gdk_device_get_core_pointer();
  deliver(event);
}

LogCapture::LogCapture(std::vector<std::string> domains, GLogLevelFlags levels) : domains_(std::move(domains)) {
  // The fatal and recursion flags are included because GLib would otherwise not choose this
  // handler for messages that carry them. GLib keeps the address of this object until the
  // destructor removes the handlers.
  for (auto &d : domains_)
    handler_ids_.push_back(
        g_log_set_handler(d.c_str(), GLogLevelFlags(levels | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION), handler, this));
}

LogCapture::~LogCapture() {
  for (size_t i = 0; i < domains_.size(); ++i) g_log_remove_handler(domains_[i].c_str(), handler_ids_[i]);
}

void LogCapture::expect(const std::string &domain, GLogLevelFlags level, const std::string &pattern) {
  expected_.push_back({domain, level, pattern});
}

void LogCapture::handler(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer data) {
  auto *self = static_cast<LogCapture *>(data);
  const std::string d = domain ? domain : "";
  self->messages_.push_back(d + ": " + message);
  for (auto &e : self->expected_) {
    // One message uses up one expectation, so a message that comes twice has to be expected twice.
    if (!e.seen && e.domain == d && (level & e.level) != 0 && g_pattern_match_simple(e.pattern.c_str(), message)) {
      e.seen = true;
      return;
    }
  }
  self->unexpected_.push_back(d + ": " + message);
}

void LogCapture::check() {
  for (auto &e : expected_)
    EXPECT_TRUE(e.seen) << "expected log message did not come: " << e.domain << ": " << e.pattern;
  for (auto &m : unexpected_) ADD_FAILURE() << "unexpected log message: " << m;
  // Clearing lets a test call check() after each of several stages.
  expected_.clear();
  unexpected_.clear();
}

// GLib calls this while the object is being disposed, so the mark does not prove that its
// reference count reached zero.
void FinalizeCheck::gone(gpointer data, GObject *) { static_cast<Watched *>(data)->gone = true; }

void FinalizeCheck::watch(gpointer object, const std::string &what) {
  // Allocated singly because GLib keeps the pointer while the vector may move its elements. The
  // weak reference does not keep the object alive.
  auto *w = new Watched{G_OBJECT(object), what.empty() ? G_OBJECT_TYPE_NAME(object) : what, this};
  g_object_weak_ref(G_OBJECT(object), gone, w);
  watched_.push_back(w);
}

void FinalizeCheck::check() {
  checked_ = true;
  wait_until([this] {
    for (auto *w : watched_)
      if (!w->gone) return false;
    return true;
  }, 1000);
  for (auto *w : watched_) {
    if (!w->gone) {
      ADD_FAILURE() << w->what << " is still alive at the end of the test (" << G_OBJECT(w->object)->ref_count
                    << " references)";
      // Must come before the delete, or a later disposal would write to freed memory.
      g_object_weak_unref(w->object, gone, w);
    }
    delete w;
  }
  watched_.clear();
}

FinalizeCheck::~FinalizeCheck() {
  // Also covers objects watched after an earlier check().
  if (!checked_ || !watched_.empty()) check();
}

}  // namespace morvek::test
