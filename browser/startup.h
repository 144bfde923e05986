// Program start-up support: the process-wide values that main keeps and the string-to-value
// transforms through which settings are read.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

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
