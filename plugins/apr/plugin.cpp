/*
 * Registers the plug-in's types and hands out the provider type through a static array, which
 * stays valid after the call but holds a usable type only once initialization has run.
 */
#include "plugins/apr/plugin.h"

#include "plugins/apr/abstract-page.h"
#include "plugins/apr/desktop-page.h"
#include "plugins/apr/image-page.h"
#include "plugins/apr/provider.h"

namespace {

GType provider_types[1];

}  // namespace

void morvek_apr_initialize(MorvekxProviderPlugin *plugin) {
  // The pages derive from the abstract page, so it goes first.
  morvek_apr_abstract_page_register_type(plugin);
  morvek_apr_desktop_page_register_type(plugin);
  morvek_apr_image_page_register_type(plugin);
  morvek_apr_provider_register_type(plugin);
  // Read after the registration above, which is what gives this type its value.
  provider_types[0] = MORVEK_APR_TYPE_PROVIDER;
}

void morvek_apr_shutdown(void) {}

void morvek_apr_list_types(const GType **types, gint *n_types) {
  *types = provider_types;
  *n_types = G_N_ELEMENTS(provider_types);
}
