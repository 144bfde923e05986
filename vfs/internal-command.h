// The commands built into the one executable and run through "--internal-command <name>", and the
// ways of starting programs that know about them.
#pragma once

#include <gdk/gdk.h>
#include <glib.h>

G_BEGIN_DECLS

typedef int (*MorvekVfsInternalCommandMain)(int argc, char **argv);

typedef struct {
  const gchar *name;
  // NULL until the part that builds the command registers it.
  MorvekVfsInternalCommandMain main;
} MorvekVfsInternalCommand;

// The bodies live in libraries above this one (the send-to-e-mail command among the plug-ins), so
// each is registered at start-up, before the first lookup; the table never changes afterwards.
// FALSE for a name that is not in the table.
gboolean morvek_vfs_internal_command_register(const gchar *name, MorvekVfsInternalCommandMain main);

// The row whose name equals `name` exactly, or NULL.
const MorvekVfsInternalCommand *morvek_vfs_internal_command_lookup(const gchar *name);
gboolean morvek_vfs_internal_command_is_internal(const gchar *name);

// The command's exit status; 1000 for an unknown name, 1 for a command this build lacks.
gint morvek_vfs_internal_command_run(const gchar *name, gint argc, gchar **argv);

// g_spawn_async / g_spawn_sync, with an argv that names an internal command turned into a re-run
// of the program's own file.
gboolean morvek_vfs_internal_command_spawn_async(const gchar *working_directory, gchar **argv, gchar **envp,
                                                 GSpawnFlags flags, GPid *child_pid, GError **error);
gboolean morvek_vfs_internal_command_spawn_on_screen(GdkScreen *screen, const gchar *working_directory, gchar **argv,
                                                     gchar **envp, GSpawnFlags flags, GPid *child_pid, GError **error);
gboolean morvek_vfs_internal_command_spawn_sync(gchar **argv, GSpawnFlags flags);

// 0: the line's first word is an internal command; 2: it begins with '/' or '.'; 1: anything else.
gint morvek_vfs_internal_command_classify(const gchar *command_line);

// Runs a shell command line (already quoted by the caller) in a child at the given niceness and
// waits for it. TRUE only when it exited normally with status 0.
gboolean morvek_vfs_internal_command_run_command_line(const gchar *command_line, gint niceness);

// Internal, exposed for checking. The vector the spawn functions run (new, free with g_strfreev).
gchar **_morvek_vfs_internal_command_rewrite_argv(gchar **argv);
// The whole shell line that the command-line runner hands to "/bin/sh -c" (new).
gchar *_morvek_vfs_internal_command_build_line(const gchar *command_line);

G_END_DECLS
