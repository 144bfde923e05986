// Drop handling shared by every drop target of the browser (folder views, location buttons,
// shortcuts, folder tree): the menu that asks what a drop should do, and carrying the chosen action
// out on the target. The clipboard's paste ends in the same transfer road, so the two calls into
// the application and the dialogs that both need are registered here.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "browser/file.h"
#include "browser/hooks.h"
#include "vfs/path.h"

G_BEGIN_DECLS

// Pops up a menu on the widget's screen offering the actions among COPY, MOVE and LINK, the drop
// actions of the menu providers for the folder (only when every source path already has a file
// object), and cancel; runs it until it closes. Returns the chosen action, 0 when none was chosen
// (cancel, closing the menu, or an extension's action, which does its own work).
GdkDragAction morvek_dnd_ask(GtkWidget *widget, MorvekFile *folder, GList *path_list, guint time,
                             GdkDragAction actions);

// Carries a drop of path_list on file out: into a folder a copy, move or link job (new_files_closure,
// may be NULL, becomes its "new-files" handler); an executable file is run with the paths as its
// arguments. TRUE when a job was started or the program run.
gboolean morvek_dnd_perform(GtkWidget *widget, MorvekFile *file, GList *path_list, GdkDragAction action,
                            GClosure *new_files_closure);

// Internal to the browser.

// Refuses a copy, move or link of a folder into itself or into a folder below it (error dialog,
// FALSE), else hands the transfer to the registered function. Without one nothing can be started:
// a warning is logged and FALSE returned.
gboolean _morvek_dnd_transfer(gpointer parent, GList *source_path_list, MorvekVfsPath *target_path,
                              GdkDragAction action, GClosure *new_files_closure);
// The registered error dialog; without one the message goes to the log.
void _morvek_dnd_show_error(gpointer parent, const GError *error, const gchar *message);

G_END_DECLS
