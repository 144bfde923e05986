// Drag sources in another process: the helper tests of the folder view drop tests, run from this
// same test binary with their drag in the environment.
#pragma once

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"

// Last: the X headers define names that the test framework uses.
#include <gdk/gdkx.h>

namespace morvek::test {

using DragVariables = std::initializer_list<std::pair<const char *, std::string>>;

// Starts the disabled helper test `helper` of this binary with the variables, and sets *done once
// it has gone. FALSE when it could not be started.
inline bool spawn_drag_helper(const char *helper, DragVariables variables, bool *done) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  self[n] = '\0';
  gchar **environment = g_get_environ();
  for (const auto &[key, value] : variables) environment = g_environ_setenv(environment, key, value.c_str(), TRUE);
  environment = g_environ_setenv(environment, "MORVEK_TEST_CHILD", "1", TRUE);
  environment = g_environ_unsetenv(environment, "MORVEK_TEST_OWN_DISPLAY");
  const std::string filter = std::string("--gtest_filter=ViewDropHelper.") + helper;
  const gchar *argv[] = {self, filter.c_str(), "--gtest_also_run_disabled_tests", nullptr};
  GPid pid = 0;
  const bool spawned = g_spawn_async(nullptr, const_cast<gchar **>(argv), environment, G_SPAWN_DO_NOT_REAP_CHILD,
                                     nullptr, nullptr, &pid, nullptr);
  g_strfreev(environment);
  if (!spawned) return false;
  *done = false;
  g_child_watch_add(pid, [](GPid, gint, gpointer flag) { *static_cast<bool *>(flag) = true; }, done);
  return true;
}

// Drops target holding data at the root point (x, y) over toplevel from a source that ignores
// what the site answered to its motions, as some programs do, and tells whether the site answered
// the drop at all (the source waits for that answer, whatever it says). scratch is a folder the
// source may write its report into.
inline bool forced_drop_is_answered(GtkWidget *toplevel, gint x, gint y, const std::string &target,
                                    const std::string &data, const std::string &scratch) {
  const std::string finished = scratch + "/drop-finished";
  unlink(finished.c_str());
  bool done = false;
  if (!spawn_drag_helper("DISABLED_ForcedSource",
                         {{"MORVEK_DRAG_TARGET", target},
                          {"MORVEK_DRAG_DATA", data},
                          {"MORVEK_DRAG_FINISHED", finished},
                          {"MORVEK_DRAG_DEST", std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(toplevel)))},
                          {"MORVEK_DRAG_X", std::to_string(x)},
                          {"MORVEK_DRAG_Y", std::to_string(y)}},
                         &done))
    return false;
  wait_until([&] { return done; });
  return g_file_test(finished.c_str(), G_FILE_TEST_EXISTS);
}

// The root point of (x, y) in widget's own window.
inline std::pair<gint, gint> root_point(GdkWindow *window, gint x, gint y) {
  gint ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  return {ox + x, oy + y};
}

}  // namespace morvek::test
