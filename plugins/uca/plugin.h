// The entry points of the custom actions plug-in, compiled into the program and registered with
// the provider factory at start-up.
#pragma once

#include "extensions/provider-plugin.h"

G_BEGIN_DECLS

// Registers the chooser, editor, model and provider types with the plug-in's module.
void morvek_uca_initialize(MorvekxProviderPlugin *plugin);
void morvek_uca_shutdown(void);
// The one provider type, MorvekUcaProvider.
void morvek_uca_list_types(const GType **types, gint *n_types);

G_END_DECLS
