// The shared test helpers are what other tests lean on; a helper that passes silently would hide
// every fault it is meant to catch.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <gdk/gdkkeysyms.h>

#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"

using namespace morvek::test;

TEST(TestHelpers, WaitUntilSeesATimeoutFireAndGivesUpOnAConditionThatNeverHolds) {
  bool fired = false;
  g_timeout_add(30, [](gpointer flag) -> gboolean {
    *static_cast<bool *>(flag) = true;
    // Removes the timer after its first run. If it stayed, it would later write to `fired` after
    // this test's stack frame is gone.
    return FALSE;
  }, &fired);
  EXPECT_TRUE(wait_until([&] { return fired; }, 2000));
  const gint64 start = g_get_monotonic_time();
  // The limit is in milliseconds and the monotonic clock in microseconds, so a wait of 50 must
  // take at least 50000. Returning early would make slow conditions look false.
  EXPECT_FALSE(wait_until([] { return false; }, 50));
  EXPECT_GE(g_get_monotonic_time() - start, 50000);
}

TEST(TestHelpers, LogCaptureReportsMissingAndUnexpectedMessages) {
  {
    LogCapture logs({"morvek-test"});
    logs.expect("morvek-test", G_LOG_LEVEL_CRITICAL, "*argument*");
    g_critical("bad argument %d", 1);
    logs.check();
  }
  // GoogleTest intercepts the failure raised inside the block and passes only if there is exactly
  // one and it contains the given text. The capture lives inside the block, so it is gone before
  // the next one starts.
  EXPECT_NONFATAL_FAILURE(
      {
        LogCapture logs({"morvek-test"});
        logs.expect("morvek-test", G_LOG_LEVEL_WARNING, "never*");
        logs.check();
      },
      "did not come");
  EXPECT_NONFATAL_FAILURE(
      {
        LogCapture logs({"morvek-test"});
        g_warning("surprise");
        logs.check();
      },
      "unexpected log message: morvek-test: surprise");
}

TEST(TestHelpers, FinalizeCheckNamesTheSurvivors) {
  {
    FinalizeCheck check;
    GObject *object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    check.watch(object);
    // This drops the only reference, so the object is finalized before `check` looks for
    // survivors.
    g_object_unref(object);
    check.check();
  }
  GObject *kept = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  EXPECT_NONFATAL_FAILURE(
      {
        FinalizeCheck check;
        check.watch(kept, "the kept object");
        check.check();
      },
      "the kept object is still alive");
  // The reference is held until here so that the object is certainly alive during the check above.
  g_object_unref(kept);
}

TEST(TestHelpers, SynthesizedKeysAndClicksReachTheWidget) {
  // `gtk_init` ends the whole process when it cannot open a display, so this is tested first to
  // get an ordinary failure.
  ASSERT_TRUE(have_display());
  gtk_init(nullptr, nullptr);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  // The keys are sent to the window's GdkWindow, so the entry has to be on screen before they can
  // reach it.
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(entry); }));
  tap_key(gtk_widget_get_window(window), GDK_a);
  tap_key(gtk_widget_get_window(window), GDK_B, GDK_SHIFT_MASK);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "aB");

  int presses = 0;
  GtkWidget *box = gtk_event_box_new();
  // A GtkWindow holds a single child, so the entry has to go before the box can be added.
  gtk_widget_destroy(entry);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_set_size_request(box, 50, 50);
  gtk_widget_show_all(window);
  // The plus sign turns the lambda into a plain function pointer, which the G_CALLBACK cast needs.
  // The handler counts a press only if button and position arrive exactly as sent.
  g_signal_connect(box, "button-press-event", G_CALLBACK(+[](GtkWidget *, GdkEventButton *e, int *n) {
                     if (e->button == 3 && e->x == 10 && e->y == 20) ++*n;
                     return FALSE;
                   }),
                   &presses);
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_window(box) != nullptr; }));
  click(gtk_widget_get_window(box), 3, 10, 20);
  EXPECT_EQ(presses, 1);
  gtk_widget_destroy(window);
}
