// The shared file-system monitor: one watcher of changes for the whole program. Clients add a watch
// on a path and get "changed", "created" and "deleted" events in the main loop. Events come from the
// kernel (inotify) and from the program's own file operations, which feed every change they make, so
// that views follow even where the kernel says nothing (the trash, a kernel without inotify).
#pragma once

#include <glib-object.h>

#include "vfs/enums.h"
#include "vfs/path.h"

G_BEGIN_DECLS

#define MORVEK_VFS_TYPE_MONITOR (morvek_vfs_monitor_get_type())
G_DECLARE_FINAL_TYPE(MorvekVfsMonitor, morvek_vfs_monitor, MORVEK_VFS, MONITOR, GObject)

// The opaque watch that the monitor hands out and takes back on removal.
typedef struct _MorvekVfsMonitorHandle MorvekVfsMonitorHandle;

// Called in the main thread. handle_path is the watched path; event_path the path the event is
// about (a child of handle_path for changes inside a watched folder). Both are borrowed.
typedef void (*MorvekVfsMonitorCallback)(MorvekVfsMonitor *monitor, MorvekVfsMonitorHandle *handle,
                                         MorvekVfsMonitorEvent event, MorvekVfsPath *handle_path,
                                         MorvekVfsPath *event_path, gpointer user_data);

// Returns a new reference to the shared monitor, making it on first use.
MorvekVfsMonitor *morvek_vfs_monitor_get_default(void);

// Returns a new handle, or NULL for a local path below "/proc/" or "/dev/" (nothing to watch).
// A path the kernel cannot watch still gets a handle that receives fed events.
MorvekVfsMonitorHandle *morvek_vfs_monitor_add_fso(MorvekVfsMonitor *monitor, MorvekVfsPath *path,
                                                   MorvekVfsMonitorCallback callback, gboolean directory,
                                                   gpointer user_data);
MorvekVfsMonitorHandle *morvek_vfs_monitor_add_directory(MorvekVfsMonitor *monitor, MorvekVfsPath *path,
                                                         MorvekVfsMonitorCallback callback, gpointer user_data);
MorvekVfsMonitorHandle *morvek_vfs_monitor_add_file(MorvekVfsMonitor *monitor, MorvekVfsPath *path,
                                                    MorvekVfsMonitorCallback callback, gpointer user_data);

// Takes the handle back; NULL does nothing. Its pending events are not delivered. Other handles on
// the same file keep their kernel watch.
void morvek_vfs_monitor_remove(MorvekVfsMonitor *monitor, MorvekVfsMonitorHandle *handle);

// Queues event for every handle on path and, with the child's name, for every folder handle on
// path's parent. Safe from any thread.
void morvek_vfs_monitor_feed(MorvekVfsMonitor *monitor, MorvekVfsMonitorEvent event, MorvekVfsPath *path);

// Blocks until every event queued before the call has been delivered by the main loop. Must not be
// called from the thread that runs the main loop.
void morvek_vfs_monitor_wait(MorvekVfsMonitor *monitor);

G_END_DECLS
