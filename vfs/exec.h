// Desktop-entry command lines: expansion of an Exec template with its field codes for a list of
// files, and spawning the result on a screen with a cleaned environment.
#pragma once

#include <gdk/gdk.h>

G_BEGIN_DECLS

// Builds the argument vector of the Exec template for path_list (a GList of MorvekVfsPath or
// NULL). The template is split into words first; field codes are then replaced inside the words,
// "%F", "%U", "%D", "%N" standing alone giving one word per file and "%i" alone the two words
// "--icon" and the icon, so that file names are never split or interpreted again. With
// expand_env, "$NAME" and "${NAME}" are replaced by the environment's values before the split
// and a backslash takes the next character literally. With needs_terminal the terminal emulator's
// words come first. icon, name and desktop_file fill "%i", "%c" and "%k" and may be NULL. On
// success *argv (a new vector) and, when given, *argc are set.
gboolean _morvek_vfs_exec_parse(const gchar *exec, gboolean expand_env, GList *path_list, const gchar *icon,
                                const gchar *name, const gchar *desktop_file, gboolean needs_terminal, gint *argc,
                                gchar ***argv, GError **error);

// Starts argv asynchronously (internal commands run this executable), in working_directory when
// given, with envp (NULL: the process's own) minus DESKTOP_STARTUP_ID and with DISPLAY set to the
// screen's display. The child is not waited for. startup_notify and icon_name are accepted for the
// callers' sake and not used.
gboolean _morvek_vfs_exec_on_screen(GdkScreen *screen, const gchar *working_directory, gchar **argv, gchar **envp,
                                    GSpawnFlags flags, gboolean startup_notify, const gchar *icon_name,
                                    GError **error);

// "$NAME" and "${NAME}" replaced by the environment's values (nothing when unset or for an empty
// name), a backslash taking the next character literally. Returns a new string.
gchar *_morvek_vfs_exec_expand_variables(const gchar *text);

// Runs the formatted shell-like command line and waits for it. A non-zero exit status fails with
// G_FILE_ERROR_FAILED and the command's error output as message.
gboolean morvek_vfs_exec_sync(const gchar *command_fmt, GError **error, ...) G_GNUC_PRINTF(1, 3);

G_END_DECLS
