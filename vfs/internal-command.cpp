/*
 * Keeps a small table of commands that live inside the program and starts them, or outside
 * programs, as child processes. Start-up code fills in each row's entry point, and a child started
 * with "--internal-command" can then be dispatched by name to that entry point. The spawn
 * functions rewrite an argument vector before handing it to GLib, while the command-line runner
 * builds a shell line and does its own fork and wait. Both routes recognise a built-in command by
 * the same exact name lookup. The table has no lock, so registration has to be over before other
 * threads look anything up.
 */
#include "vfs/internal-command.h"

#include <glib/gi18n-lib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "util/check.h"
#include "vfs/extra-resource.h"

namespace {

// The row with a NULL name ends the table, as find() has no other bound; new rows go before it.
MorvekVfsInternalCommand commands[] = {
    {"quembrit-vfs-mime-cleaner-1", nullptr},
    {"quembrit-sendto-email", nullptr},
    {"quembrit-vfs-pixbuf-thumbnailer-1", nullptr},
    {"quembrit-vfs-font-thumbnailer-1", nullptr},
    {nullptr, nullptr},
};

MorvekVfsInternalCommand *find(const gchar *name) {
  for (auto *c = commands; c->name; c++)
    if (strcmp(c->name, name) == 0) return c;
  return nullptr;
}

// Returns a std::string so that GLib's buffer is freed here and callers can use the text inside
// one expression.
std::string quoted(const gchar *text) {
  gchar *q = g_shell_quote(text);
  std::string out(q);
  g_free(q);
  return out;
}

}  // namespace

gboolean morvek_vfs_internal_command_register(const gchar *name, MorvekVfsInternalCommandMain main) {
  MK_RETURN_VAL_IF_FAIL(name != NULL, FALSE);
  MorvekVfsInternalCommand *command = find(name);
  if (!command) return FALSE;
  command->main = main;
  return TRUE;
}

const MorvekVfsInternalCommand *morvek_vfs_internal_command_lookup(const gchar *name) {
  MK_RETURN_VAL_IF_FAIL(name != NULL, nullptr);
  return find(name);
}

gboolean morvek_vfs_internal_command_is_internal(const gchar *name) {
  MK_RETURN_VAL_IF_FAIL(name != NULL, FALSE);
  return find(name) != nullptr;
}

gint morvek_vfs_internal_command_run(const gchar *name, gint argc, gchar **argv) {
  MK_RETURN_VAL_IF_FAIL(name != NULL, 1000);
  const MorvekVfsInternalCommand *command = find(name);
  if (!command) return 1000;
  // A known name without an entry point gives 1 and a message, which keeps it distinct from the
  // 1000 of an unknown name.
  if (!command->main) {
    fprintf(stderr, _("%s: this command is not available in this build\n"), name);
    return 1;
  }
  return command->main(argc, argv);
}

gchar **_morvek_vfs_internal_command_rewrite_argv(gchar **argv) {
  MK_RETURN_VAL_IF_FAIL(argv != NULL && argv[0] != NULL, nullptr);
  // Even an unchanged vector is copied, so callers free the result the same way in both cases.
  if (!find(argv[0])) return g_strdupv(argv);
  const guint n = g_strv_length(argv);
  // Two leading arguments plus the terminating NULL, which g_new0 supplies:
  // {"quembrit-sendto-email", "a"} has n = 2 and gets 5 slots, the last staying NULL.
  gchar **out = g_new0(gchar *, n + 3);
  out[0] = g_strdup(extra_resource_get_program_path());
  out[1] = g_strdup("--internal-command");
  for (guint i = 0; i < n; i++) out[i + 2] = g_strdup(argv[i]);
  return out;
}

gboolean morvek_vfs_internal_command_spawn_async(const gchar *working_directory, gchar **argv, gchar **envp,
                                                 GSpawnFlags flags, GPid *child_pid, GError **error) {
  MK_RETURN_VAL_IF_FAIL(argv != NULL && argv[0] != NULL, FALSE);
  gchar **spawned = _morvek_vfs_internal_command_rewrite_argv(argv);
  gboolean ok = g_spawn_async(working_directory, spawned, envp, flags, nullptr, nullptr, child_pid, error);
  g_strfreev(spawned);
  return ok;
}

gboolean morvek_vfs_internal_command_spawn_on_screen(GdkScreen *, const gchar *working_directory, gchar **argv,
                                                     gchar **envp, GSpawnFlags flags, GPid *child_pid, GError **error) {
  // Children inherit $DISPLAY, which names the screen the program runs on.
  return morvek_vfs_internal_command_spawn_async(working_directory, argv, envp, flags, child_pid, error);
}

gboolean morvek_vfs_internal_command_spawn_sync(gchar **argv, GSpawnFlags flags) {
  MK_RETURN_VAL_IF_FAIL(argv != NULL && argv[0] != NULL, FALSE);
  gchar **spawned = _morvek_vfs_internal_command_rewrite_argv(argv);
  // No exit status is requested, so TRUE means the child was run and waited for, even if it then
  // failed.
  gboolean ok = g_spawn_sync(nullptr, spawned, nullptr, flags, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  g_strfreev(spawned);
  return ok;
}

gint morvek_vfs_internal_command_classify(const gchar *command_line) {
  MK_RETURN_VAL_IF_FAIL(command_line != NULL, 2);
  std::string_view line(command_line);
  // Without a space, find() gives npos and substr() takes the whole line.
  std::string word(line.substr(0, line.find(' ')));
  if (find(word.c_str())) return 0;
  if (!word.empty() && (word[0] == '/' || word[0] == '.')) return 2;
  return 1;
}

gchar *_morvek_vfs_internal_command_build_line(const gchar *command_line) {
  MK_RETURN_VAL_IF_FAIL(command_line != NULL, nullptr);
  switch (morvek_vfs_internal_command_classify(command_line)) {
    case 0:
      // The arguments are appended unquoted because command_line is already shell text; quoting it
      // again would make it one word.
      return g_strconcat(quoted(extra_resource_get_program_path()).c_str(), " --internal-command ", command_line,
                         nullptr);
    case 1:
      // A bare name is the program's own helper, never whatever PATH happens to find first.
      return g_strconcat(quoted(extra_resource_get_install_dir(EXTRA_RESOURCE_LIBEXEC_DIR)).c_str(), "/", command_line,
                         nullptr);
    default:
      return g_strdup(command_line);
  }
}

gboolean morvek_vfs_internal_command_run_command_line(const gchar *command_line, gint niceness) {
  MK_RETURN_VAL_IF_FAIL(command_line != NULL, FALSE);
  // The caller is a worker thread of a threaded process: the child may only make async-signal-safe
  // calls, so every allocation happens before the fork.
  gchar *line = _morvek_vfs_internal_command_build_line(command_line);
  pid_t pid = fork();
  if (pid < 0) {
    g_free(line);
    return FALSE;
  }
  if (pid == 0) {
    if (niceness != 0) (void)!nice(niceness);
    execl("/bin/sh", "sh", "-c", line, static_cast<char *>(nullptr));
    // _exit() skips the exit handlers and stdio buffers inherited from the parent; the parent sees
    // 127 as a failure.
    _exit(127);
  }
  g_free(line);
  int status = 0;
  pid_t waited;
  // A signal may interrupt the wait; giving up then would leave the child unreaped and its result
  // unknown.
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != pid) return FALSE;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
