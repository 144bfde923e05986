// Entry points of the advanced properties plug-in, compiled into the program and registered with
// the provider factory at start-up. Its pages log under "morvek-apr".
#pragma once

#include "extensions/provider-plugin.h"

G_BEGIN_DECLS

// Registers the abstract page, the desktop page, the image page and the provider, in this order.
void morvek_apr_initialize(MorvekxProviderPlugin *plugin);
// The types belong to the module, which a built-in never unloads: nothing to undo.
void morvek_apr_shutdown(void);
// The one provider type, MorvekAprProvider.
void morvek_apr_list_types(const GType **types, gint *n_types);

G_END_DECLS
