// Calls from the dialogs into the window layer above them. The window layer fills these at start-up
// (before any dialog is shown); until it does, the dialogs work without them: a standalone dialog
// is then only shown, not registered with the application object.
//
// The dialogs in turn fill the browser's seams that end in a dialog: the window layer's start-up
// calls morvek_dialogs_register_browser_hooks() once, which registers the open-with dialog with the
// file object (_morvek_file_set_open_with_func) and with the launcher
// (_morvek_launcher_set_open_with_func).
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

typedef struct {
  // Hands window to the application object, which keeps the program running while it is open
  // (morvek_application_take_window on the default application).
  void (*take_window)(GtkWindow *window);
} MorvekDialogsHooks;

// The one table; never NULL. Members stay NULL until the window layer sets them.
MorvekDialogsHooks *morvek_dialogs_hooks(void);

// Registers the dialogs with the lower layers' seams (see above).
void morvek_dialogs_register_browser_hooks(void);

// Hands window to the registered take_window, if any.
void _morvek_dialogs_take_window(GtkWindow *window);

G_END_DECLS
