// MorvekApplication: the process-wide object that owns the browser's toplevel windows and starts
// every file operation. It keeps the list of held windows (browser windows, standalone dialogs and
// progress dialogs) and ends the main loop when the last one goes, opens browser windows here or
// in a new process, loads and saves the keyboard accelerators, resolves the names given on the
// command line, and launches the file system's jobs with their progress dialogs, asking first
// where an operation cannot be undone.
//
// Every job operation takes a parent: a GtkWidget (its toplevel parents the dialogs), a GdkScreen
// or NULL (the default screen). Path lists are GLists of MorvekVfsPath, file lists GLists of
// MorvekFile; both stay the caller's. A new_files_closure (may be NULL) becomes the job's
// "new-files" handler before the job reports anything.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "browser/file.h"
#include "vfs/path.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_APPLICATION (morvek_application_get_type())
G_DECLARE_FINAL_TYPE(MorvekApplication, morvek_application, MORVEK, APPLICATION, GObject)

// New reference on the one application object; the first call creates it, which loads the
// accelerators. Releasing the last reference saves them and destroys the remaining windows.
MorvekApplication *morvek_application_get_default(void);

// A daemon keeps the main loop running without windows.
gboolean morvek_application_get_daemon(MorvekApplication *application);
void morvek_application_set_daemon(MorvekApplication *application, gboolean daemon);

// Holds window until it is destroyed; the program ends with the last held window.
void morvek_application_take_window(MorvekApplication *application, GtkWindow *window);
gboolean morvek_application_has_windows(MorvekApplication *application);
// A new list of the held browser windows (MorvekWindow, borrowed; free only the list), most
// recently taken first.
GList *morvek_application_get_windows(MorvekApplication *application);

// Opens a browser window on directory on screen (NULL: the default screen), in this process.
// Borrowed; the application holds it.
GtkWidget *morvek_application_open_window_here(MorvekApplication *application, MorvekFile *directory,
                                               GdkScreen *screen);
// The same, unless the preference "in-new-process" sends the window to a new process (when
// windows are held or the application is a daemon); then NULL.
GtkWidget *morvek_application_open_window(MorvekApplication *application, MorvekFile *directory, GdkScreen *screen);

// Resolves each name (absolute, URI, or relative to working_directory) and launches it: a folder
// in a window, another file with its application. FALSE with error when a name does not resolve
// (nothing is launched then); a launch failure is shown and stops the launching, but is no error.
gboolean morvek_application_process_filenames(MorvekApplication *application, const gchar *working_directory,
                                              gchar **filenames, GdkScreen *screen, GError **error);
// Shows the bulk renamer for the named files. FALSE with error when a name does not resolve.
gboolean morvek_application_bulk_rename(MorvekApplication *application, const gchar *working_directory,
                                        gchar **filenames, gboolean standalone, GdkScreen *screen,
                                        gboolean allow_new_process, GError **error);

// Copies the sources to the given targets (paired one to one).
void morvek_application_copy_to(MorvekApplication *application, gpointer parent, GList *source_path_list,
                                GList *target_path_list, GClosure *new_files_closure);
// Copies, links or moves the sources into target_path; a trashed source keeps its original name.
void morvek_application_copy_into(MorvekApplication *application, gpointer parent, GList *source_path_list,
                                  MorvekVfsPath *target_path, GClosure *new_files_closure);
void morvek_application_link_into(MorvekApplication *application, gpointer parent, GList *source_path_list,
                                  MorvekVfsPath *target_path, GClosure *new_files_closure);
void morvek_application_move_into(MorvekApplication *application, gpointer parent, GList *source_path_list,
                                  MorvekVfsPath *target_path, GClosure *new_files_closure);
// Moves the files to the trash, or (Shift held in the current event, or any file in the trash)
// asks and deletes them for good.
void morvek_application_unlink_files(MorvekApplication *application, gpointer parent, GList *file_list);
// Creates empty files / folders at the paths.
void morvek_application_creat(MorvekApplication *application, gpointer parent, GList *path_list,
                              GClosure *new_files_closure);
void morvek_application_mkdir(MorvekApplication *application, gpointer parent, GList *path_list,
                              GClosure *new_files_closure);
// Asks, then deletes everything in the trash.
void morvek_application_empty_trash(MorvekApplication *application, gpointer parent);
// Moves trashed files back to their original paths, offering to create missing folders.
void morvek_application_restore_files(MorvekApplication *application, gpointer parent, GList *trash_file_list,
                                      GClosure *new_files_closure);

// The target in target_folder for source: the child named after source, or after the original
// name of a trashed source when that name is usable. A new path, or NULL with error for a root.
MorvekVfsPath *_morvek_application_target_for_source(MorvekVfsPath *source, MorvekVfsPath *target_folder,
                                                     GError **error);

G_END_DECLS
