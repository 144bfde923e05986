#include "plugins/uca/plugin.h"

#include "plugins/uca/chooser.h"
#include "plugins/uca/editor.h"
#include "plugins/uca/model.h"
#include "plugins/uca/provider.h"

namespace {

GType provider_types[1];

}  // namespace

void morvek_uca_initialize(MorvekxProviderPlugin *plugin) {
  morvek_uca_chooser_register_type(plugin);
  morvek_uca_editor_register_type(plugin);
  morvek_uca_model_register_type(plugin);
  morvek_uca_provider_register_type(plugin);
  provider_types[0] = MORVEK_UCA_TYPE_PROVIDER;
}

// The types belong to the module, which is never unloaded; there is nothing to undo.
void morvek_uca_shutdown(void) {}

void morvek_uca_list_types(const GType **types, gint *n_types) {
  *types = provider_types;
  *n_types = G_N_ELEMENTS(provider_types);
}
