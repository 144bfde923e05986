// The browser-wide broadcaster of changes to file objects. Every MorvekFile reports its changes and
// its destruction here, so that folders, list models and the folder tree listen in one place
// instead of connecting to every file. Reports can be frozen, so that a burst of changes (the
// thumbnail generator's results) reaches the listeners as one list.
//
// Threads: main thread only.
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

typedef struct _MorvekFile MorvekFile;

#define MORVEK_TYPE_FILE_MONITOR (morvek_file_monitor_get_type())
G_DECLARE_FINAL_TYPE(MorvekFileMonitor, morvek_file_monitor, MORVEK, FILE_MONITOR, GObject)

// A new reference on the shared monitor, made on first use; it goes with its last reference.
MorvekFileMonitor *morvek_file_monitor_get_default(void);

// "file-changed" and then "files-changed" with a one-element list; while frozen, the file is
// queued instead. Nothing happens while no monitor exists.
void morvek_file_monitor_file_changed(MorvekFile *file);
// "files-changed" with the list (GSList of MorvekFile, borrowed); while frozen, queued.
void morvek_file_monitor_files_changed(GSList *files);
// "file-destroyed", at once even while frozen.
void morvek_file_monitor_file_destroyed(MorvekFile *file);
// Nested freezing: the outermost thaw emits one "files-changed" with every queued file, the most
// recent first. A thaw without a freeze does nothing.
void morvek_file_monitor_set_frozen(gboolean freeze);

G_END_DECLS
