// Program start-up support: the process-wide values that main keeps, the string-to-value transforms
// through which settings are read, and the table through which main reaches the parts it runs.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

// The parts that main brings up and hands the work to. Each is filled in by the part that builds
// it, in main's registration, before the options are parsed; a mode whose parts are missing ends
// with a message instead of running half.
typedef struct {
  void (*vfs_init)(void);
  void (*vfs_shutdown)(void);
  void (*stock_icons_init)(void);
  // A new reference on the application object; creating it loads preferences and accelerators.
  GObject *(*application_get_default)(void);
  gboolean (*application_bulk_rename)(GObject *application, const gchar *working_directory, gchar **names,
                                      gboolean standalone, GdkScreen *screen, gboolean allow_new_process,
                                      GError **error);
  gboolean (*application_process_filenames)(GObject *application, const gchar *working_directory, gchar **names,
                                            GdkScreen *screen, GError **error);
  void (*application_take_window)(GObject *application, GtkWindow *window);
  gboolean (*application_has_windows)(GObject *application);
  gboolean (*application_get_daemon)(GObject *application);
  GtkWidget *(*preferences_dialog_new)(GtkWindow *parent);
  void (*provider_factory_release_default)(void);
} MorvekStartupHooks;

MorvekStartupHooks *morvek_startup_hooks(void);

// The first element of the argument vector ("Quembrit" when it was empty); the program re-runs
// itself under this name.
void morvek_startup_set_program_name(const gchar *name);
const gchar *morvek_startup_get_program_name(void);

// Set by "--desktop"; the first browser window takes it, so only that one becomes the desktop.
void morvek_startup_set_desktop_flag(gboolean desktop);
gboolean morvek_startup_take_desktop_flag(void);

// Registers the string-to-value transforms of booleans, ints, uints and every enumeration.
void morvek_startup_register_transforms(void);

G_END_DECLS
