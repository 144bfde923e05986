/*
 * Registers the plug-in's types in one pass, then stores the provider's GType in a static array
 * that callers receive by pointer. Listing the types therefore gives a usable result only after
 * initialisation has run.
 */
#include "plugins/sbr/plugin.h"

#include "plugins/sbr/case-renamer.h"
#include "plugins/sbr/date-renamer.h"
#include "plugins/sbr/enum-types.h"
#include "plugins/sbr/insert-renamer.h"
#include "plugins/sbr/number-renamer.h"
#include "plugins/sbr/provider.h"
#include "plugins/sbr/remove-renamer.h"
#include "plugins/sbr/replace-renamer.h"

namespace {

GType type_list[1];

}  // namespace

void morvek_sbr_plugin_initialize(MorvekxProviderPlugin *plugin) {
  // The enumerations first: the renamers' property specs name them.
  morvek_sbr_register_enum_types(plugin);
  morvek_sbr_case_renamer_register_type(plugin);
  morvek_sbr_insert_renamer_register_type(plugin);
  morvek_sbr_number_renamer_register_type(plugin);
  morvek_sbr_provider_register_type(plugin);
  morvek_sbr_remove_renamer_register_type(plugin);
  morvek_sbr_replace_renamer_register_type(plugin);
  morvek_sbr_date_renamer_register_type(plugin);
  // Stored after the registrations because the provider's GType is a run-time value, 0 until its
  // type is registered.
  type_list[0] = MORVEK_SBR_TYPE_PROVIDER;
}

void morvek_sbr_plugin_shutdown(void) {}

void morvek_sbr_plugin_list_types(const GType **types, gint *n_types) {
  *types = type_list;
  *n_types = G_N_ELEMENTS(type_list);
}
