// MIME handlers: things that can be launched with a list of files (applications read from desktop
// entries and their desktop actions), the default launch of a file, and the opening of URIs of other
// schemes with the user's web browser, mail reader or terminal.
#pragma once

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include "vfs/enums.h"
#include "vfs/path.h"

G_BEGIN_DECLS

typedef struct _MorvekVfsInfo MorvekVfsInfo;

#define MORVEK_VFS_TYPE_MIME_HANDLER (morvek_vfs_mime_handler_get_type())
G_DECLARE_DERIVABLE_TYPE(MorvekVfsMimeHandler, morvek_vfs_mime_handler, MORVEK_VFS, MIME_HANDLER, GObject)

struct _MorvekVfsMimeHandlerClass {
  GObjectClass parent_class;
};

// Borrowed fields; all are fixed at construction.
const gchar *morvek_vfs_mime_handler_get_command(MorvekVfsMimeHandler *mime_handler);
MorvekVfsMimeHandlerFlags morvek_vfs_mime_handler_get_flags(MorvekVfsMimeHandler *mime_handler);
const gchar *morvek_vfs_mime_handler_get_name(MorvekVfsMimeHandler *mime_handler);

// The icon to show for the handler in icon_theme: its icon when that is an absolute path or known
// to the theme, else its program name when the theme knows that, else NULL. Borrowed.
const gchar *morvek_vfs_mime_handler_lookup_icon_name(MorvekVfsMimeHandler *mime_handler, GtkIconTheme *icon_theme);

// Launches the handler with path_list (a GList of MorvekVfsPath) on screen (NULL: the default
// screen): once with all paths when it takes several files, else once per path, stopping at the
// first failure. envp (NULL: the process's own) is the child's environment, cleaned of DISPLAY and
// DESKTOP_STARTUP_ID.
gboolean morvek_vfs_mime_handler_exec(MorvekVfsMimeHandler *mime_handler, GdkScreen *screen, GList *path_list,
                                      GError **error);
gboolean morvek_vfs_mime_handler_exec_with_env(MorvekVfsMimeHandler *mime_handler, GdkScreen *screen, GList *path_list,
                                               gchar **envp, GError **error);

// Results of morvek_vfs_mime_handler_default_exec.
enum {
  MORVEK_VFS_MIME_HANDLER_DEFAULT_EXEC_FAILED = 0,
  MORVEK_VFS_MIME_HANDLER_DEFAULT_EXEC_LAUNCHED = 1,
  MORVEK_VFS_MIME_HANDLER_DEFAULT_EXEC_NO_APPLICATION = 2,
};

// Opens the file named by path_or_uri (a local path or URI) the way a double click does: an
// executable runs, anything else opens with the default application of its type. info, when given,
// is the file's info. Returns 1 when launched, 0 on failure (error set) or 2 when the type has no
// default application.
gint morvek_vfs_mime_handler_default_exec(const gchar *path_or_uri, MorvekVfsInfo *info, GdkScreen *screen,
                                          GError **error);

// The part of the default launch that needs the file's info and the MIME database: given the
// parsed path and the info (or NULL), it runs an executable file itself, else launches the default
// application of the file's type with the one path. Returns as morvek_vfs_mime_handler_default_exec.
// The file-info module installs it at library start-up; until then the default launch fails with
// "Operation not supported".
typedef gint (*MorvekVfsMimeHandlerDefaultExecFunc)(MorvekVfsPath *path, MorvekVfsInfo *info, GdkScreen *screen,
                                                    GError **error);
void _morvek_vfs_mime_handler_set_default_exec_func(MorvekVfsMimeHandlerDefaultExecFunc func);

// Opens uri: "file" URIs by the default launch, other schemes with the program configured for the
// scheme (or its category "WebBrowser", "MailReader") in "yorb4/helpers.rc", else the first
// installed program of a built-in list. scheme (NULL: taken from the URI) may also name a category.
// Reports no error; FALSE when no program is configured or found, or it could not be started.
gboolean morvek_vfs_mime_open_URI_as(const gchar *URI, GdkScreen *screen, const gchar *scheme);
gboolean morvek_vfs_mime_open_URI(const gchar *URI, GdkScreen *screen);
// Opens the URI of a link launcher: as morvek_vfs_mime_open_URI, but a "mailto:" link attaches
// nothing (its "attach" and "attachment" fields are dropped).
gboolean _morvek_vfs_mime_open_link_URI(const gchar *URI, GdkScreen *screen);

// The program for protocol (a URI scheme, or one of "WebBrowser", "MailReader",
// "TerminalEmulator"): a new string, or NULL when there is none.
gchar *morvek_vfs_get_default_protocol_handler(const gchar *protocol);

// The words that run a command inside the user's terminal emulator: its full path and its option
// for the command to run ("-e", "-x", "--exec"). A new NULL-terminated vector, or NULL when no
// terminal emulator is installed.
gchar **_morvek_vfs_mime_handler_get_terminal_prefix(void);

G_END_DECLS
