// The browser's settings: one shared object with one property per setting, stored in the rc file
// "Morvek/morvekrc" of the configuration folder, group "Configuration", each under its property's
// nick. Own changes are written shortly after they are made (one write per main-loop turn);
// changes written by anyone else are read back, so that several processes share their settings.
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

#define MORVEK_TYPE_PREFERENCES (morvek_preferences_get_type())
G_DECLARE_FINAL_TYPE(MorvekPreferences, morvek_preferences, MORVEK, PREFERENCES, GObject)

// A new reference on the shared settings, loaded and watched on first use.
MorvekPreferences *morvek_preferences_get_default(void);

// A boolean setting by property name; FALSE when the settings cannot be had.
gint morvek_preferences_get_boolean(const gchar *property_name);
// Sets a boolean (or integer) setting by property name.
void morvek_preferences_set_int(const gchar *property_name, gint value);

G_END_DECLS
