/*
 * Broadcasts changes of file objects to the listeners of one shared monitor. Reports become
 * signals at once or, while the monitor is frozen, wait in a queue that the last thaw sends as a
 * single list; destruction is not queued. The module holds the monitor weakly, so somebody else
 * must own a reference for reports to reach anyone. Listeners run inside the reporting call.
 */
#include "browser/file-monitor.h"

#include "browser/file.h"
#include "util/check.h"

struct _MorvekFileMonitor {
  GObject __parent__;
  // Changes reported while frozen, most recent first, one reference each.
  GSList *queue;
  // Depth of nested freezes; changes are queued while it is above 0.
  gint freeze_count;
};

namespace {

enum { FILE_CHANGED, FILES_CHANGED, FILE_DESTROYED, LAST_SIGNAL };
guint monitor_signals[LAST_SIGNAL];

// Weakly held: reports made while nobody listens are dropped.
MorvekFileMonitor *default_monitor;

}  // namespace

G_DEFINE_TYPE(MorvekFileMonitor, morvek_file_monitor, G_TYPE_OBJECT)

static void morvek_file_monitor_finalize(GObject *object) {
  MorvekFileMonitor *monitor = MORVEK_FILE_MONITOR(object);
  // Changes still queued when the last reference goes are dropped without being sent.
  g_slist_free_full(monitor->queue, g_object_unref);
  G_OBJECT_CLASS(morvek_file_monitor_parent_class)->finalize(object);
}

static void morvek_file_monitor_class_init(MorvekFileMonitorClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->finalize = morvek_file_monitor_finalize;

  monitor_signals[FILE_CHANGED] =
      g_signal_new("file-changed", G_TYPE_FROM_CLASS(klass), G_SIGNAL_NO_HOOKS, 0, nullptr, nullptr,
                   g_cclosure_marshal_VOID__OBJECT, G_TYPE_NONE, 1, MORVEK_TYPE_FILE);
  // The list travels as a bare pointer, which GObject neither copies nor references.
  monitor_signals[FILES_CHANGED] =
      g_signal_new("files-changed", G_TYPE_FROM_CLASS(klass), G_SIGNAL_NO_HOOKS, 0, nullptr, nullptr,
                   g_cclosure_marshal_VOID__POINTER, G_TYPE_NONE, 1, G_TYPE_POINTER);
  monitor_signals[FILE_DESTROYED] =
      g_signal_new("file-destroyed", G_TYPE_FROM_CLASS(klass), G_SIGNAL_NO_HOOKS, 0, nullptr, nullptr,
                   g_cclosure_marshal_VOID__OBJECT, G_TYPE_NONE, 1, MORVEK_TYPE_FILE);
}

static void morvek_file_monitor_init(MorvekFileMonitor *) {}

MorvekFileMonitor *morvek_file_monitor_get_default(void) {
  if (default_monitor != nullptr) return MORVEK_FILE_MONITOR(g_object_ref(default_monitor));
  default_monitor = MORVEK_FILE_MONITOR(g_object_new(MORVEK_TYPE_FILE_MONITOR, nullptr));
  // Sets default_monitor back to NULL when the last reference goes, after which the next call
  // makes a new monitor. The first caller receives the creation reference itself.
  g_object_add_weak_pointer(G_OBJECT(default_monitor), reinterpret_cast<gpointer *>(&default_monitor));
  return default_monitor;
}

void morvek_file_monitor_file_changed(MorvekFile *file) {
  MK_RETURN_IF_FAIL(MORVEK_IS_FILE(file));
  MorvekFileMonitor *monitor = default_monitor;
  if (monitor == nullptr) return;
  if (monitor->freeze_count > 0) {
    // The queue's reference keeps the file alive until the thaw. A file reported twice is queued
    // twice.
    monitor->queue = g_slist_prepend(monitor->queue, g_object_ref(file));
    return;
  }
  // A listener may drop the last outside reference, so the monitor is held across both emissions.
  g_object_ref(monitor);
  g_signal_emit(monitor, monitor_signals[FILE_CHANGED], 0, file);
  // The cell lives on this stack frame: a listener that needs the list later has to copy it and
  // reference the file.
  GSList one = {file, nullptr};
  g_signal_emit(monitor, monitor_signals[FILES_CHANGED], 0, &one);
  g_object_unref(monitor);
}

void morvek_file_monitor_files_changed(GSList *files) {
  MorvekFileMonitor *monitor = default_monitor;
  if (monitor == nullptr || files == nullptr) return;
  if (monitor->freeze_count > 0) {
    for (GSList *lp = files; lp != nullptr; lp = lp->next)
      monitor->queue = g_slist_prepend(monitor->queue, g_object_ref(lp->data));
    return;
  }
  g_object_ref(monitor);
  g_signal_emit(monitor, monitor_signals[FILES_CHANGED], 0, files);
  g_object_unref(monitor);
}

void morvek_file_monitor_file_destroyed(MorvekFile *file) {
  MK_RETURN_IF_FAIL(MORVEK_IS_FILE(file));
  MorvekFileMonitor *monitor = default_monitor;
  if (monitor == nullptr) return;
  g_object_ref(monitor);
  g_signal_emit(monitor, monitor_signals[FILE_DESTROYED], 0, file);
  g_object_unref(monitor);
}

void morvek_file_monitor_set_frozen(gboolean freeze) {
  // The reference keeps the monitor alive while its listeners run. The freeze depth is stored in
  // the monitor object and goes with it.
  MorvekFileMonitor *monitor = morvek_file_monitor_get_default();
  if (freeze) {
    // Two freezes need two thaws: the count goes from 2 to 1 to 0, and the queue is sent at 0.
    ++monitor->freeze_count;
  } else if (monitor->freeze_count > 0 && --monitor->freeze_count == 0 && monitor->queue != nullptr) {
    // Take the queue first: a listener may freeze and report again while it handles this one.
    GSList *queue = monitor->queue;
    monitor->queue = nullptr;
    g_signal_emit(monitor, monitor_signals[FILES_CHANGED], 0, queue);
    g_slist_free_full(queue, g_object_unref);
  }
  g_object_unref(monitor);
}
