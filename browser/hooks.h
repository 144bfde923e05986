// Calls from the browser library into the layers above it (the application object and the
// dialogs). The window layer's start-up registers each before any window or dialog exists; until
// then the caller reports that the operation cannot be done (launching a folder or a file without
// an application fails, a transfer is refused with a warning, an error goes to the log).
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "vfs/path.h"

G_BEGIN_DECLS

typedef struct _MorvekFile MorvekFile;

// File objects (browser/file.h).

// Opens a browser window for the directory on screen.
typedef gboolean (*MorvekFileOpenDirectoryFunc)(MorvekFile *directory, GdkScreen *screen, GError **error);
void _morvek_file_set_open_directory_func(MorvekFileOpenDirectoryFunc func);
// Shows the open-with dialog for file; parent as for morvek_file_launch.
typedef void (*MorvekFileOpenWithFunc)(MorvekFile *file, gpointer parent, gboolean open);
void _morvek_file_set_open_with_func(MorvekFileOpenWithFunc func);

// Drag-and-drop helpers and the clipboard (browser/dnd.h).

// Starts the copy (GDK_ACTION_COPY), move (GDK_ACTION_MOVE) or link (GDK_ACTION_LINK) job of the
// paths into the target folder with its progress dialog; parent is a widget, a screen or NULL.
// TRUE when the job was launched (a refused launch reports itself).
typedef gboolean (*MorvekDndTransferFunc)(gpointer parent, GList *source_path_list, MorvekVfsPath *target_path,
                                          GdkDragAction action, GClosure *new_files_closure);
void _morvek_dnd_set_transfer_func(MorvekDndTransferFunc func);
// Shows the error dialog with the primary text message and, when error is not NULL, its message as
// the secondary text; parent is a widget, a screen or NULL.
typedef void (*MorvekDndShowErrorFunc)(gpointer parent, const GError *error, const gchar *message);
void _morvek_dnd_set_show_error_func(MorvekDndShowErrorFunc func);

// The launcher (browser/launcher.h).

// Opens a browser window for directory on screen in this process.
typedef gboolean (*MorvekLauncherOpenWindowFunc)(MorvekFile *directory, GdkScreen *screen, GError **error);
// Links (link TRUE) or copies the paths (a GList of MorvekVfsPath) into target_directory.
typedef gboolean (*MorvekLauncherTransferFunc)(GtkWidget *parent, GList *path_list, MorvekVfsPath *target_directory,
                                               gboolean link, GError **error);
// Shows the open-with dialog for file.
typedef void (*MorvekLauncherOpenWithFunc)(MorvekFile *file, GtkWidget *parent);
// Shows message (and error's, when given) as an error dialog.
typedef void (*MorvekLauncherShowErrorFunc)(GtkWidget *parent, const GError *error, const gchar *message);
void _morvek_launcher_set_open_window_func(MorvekLauncherOpenWindowFunc func);
void _morvek_launcher_set_transfer_func(MorvekLauncherTransferFunc func);
void _morvek_launcher_set_open_with_func(MorvekLauncherOpenWithFunc func);
void _morvek_launcher_set_show_error_func(MorvekLauncherShowErrorFunc func);

G_END_DECLS
