// Entry points of the builtin renamers plug-in, compiled into the program and registered with the
// provider factory at start-up.
#pragma once

#include "extensions/provider-plugin.h"

G_BEGIN_DECLS

// Registers the enumerations, the six renamers and the provider through plugin.
void morvek_sbr_plugin_initialize(MorvekxProviderPlugin *plugin);
// Nothing to undo: the types stay with the module, which a built-in never unloads.
void morvek_sbr_plugin_shutdown(void);
// The one provider type, MorvekSbrProvider.
void morvek_sbr_plugin_list_types(const GType **types, gint *n_types);

G_END_DECLS
