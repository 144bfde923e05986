/*
 * Makes the builtin renamers available to the program as one plain GObject whose whole behaviour
 * is a single interface method. Registration creates the type and then attaches the interface,
 * whose init function installs the method that builds the renamers. The renamer types must be
 * registered before that method is called, because it instantiates them by GType.
 */
#include "extensions/plugin-types.h"
#include "plugins/sbr/provider.h"

#include <glib/gi18n-lib.h>

#include "plugins/sbr/case-renamer.h"
#include "plugins/sbr/date-renamer.h"
#include "plugins/sbr/insert-renamer.h"
#include "plugins/sbr/number-renamer.h"
#include "plugins/sbr/private.h"
#include "plugins/sbr/remove-renamer.h"
#include "plugins/sbr/replace-renamer.h"

struct _MorvekSbrProvider {
  GObject __parent__;
};

namespace {

GType provider_type;

// Fresh instances on every call: each bulk rename dialog keeps its own settings. They are
// returned floating; the interface's wrapper takes them over.
GList *provider_get_renamers(MorvekxRenamerProvider *) {
  const struct {
    GType type;
    // Holds the untranslated text: N_ only marks it for extraction, and _ looks up the translation
    // when the renamer is created.
    const gchar *name;
  } renamers[] = {
      {MORVEK_SBR_TYPE_DATE_RENAMER, N_("Insert Date / Time")},
      {MORVEK_SBR_TYPE_CASE_RENAMER, N_("Uppercase / Lowercase")},
      {MORVEK_SBR_TYPE_INSERT_RENAMER, N_("Insert / Overwrite")},
      {MORVEK_SBR_TYPE_NUMBER_RENAMER, N_("Numbering")},
      {MORVEK_SBR_TYPE_REMOVE_RENAMER, N_("Remove Characters")},
      {MORVEK_SBR_TYPE_REPLACE_RENAMER, N_("Search & Replace")},
  };
  GList *list = nullptr;
  for (const auto &renamer : renamers)
    list = g_list_prepend(list, g_object_new(renamer.type, "name", _(renamer.name), nullptr));
  // Prepending avoids walking the list for each item, and the reversal restores the table's order.
  return g_list_reverse(list);
}

void renamer_provider_init(gpointer iface, gpointer) {
  static_cast<MorvekxRenamerProviderInterface *>(iface)->get_renamers = provider_get_renamers;
}

}  // namespace

GType morvek_sbr_provider_get_type(void) { return provider_type; }

void morvek_sbr_provider_register_type(MorvekxProviderPlugin *plugin) {
  provider_type =
      morvekx::register_plugin_class(plugin, G_TYPE_OBJECT, "MorvekSbrProvider", sizeof(MorvekSbrProviderClass),
                                     nullptr, sizeof(MorvekSbrProvider), nullptr);
  // Added in a second step because the interface needs the GType just returned. The zero-valued
  // init functions above are fine for a type with no fields of its own.
  const GInterfaceInfo renamer_provider_info = {renamer_provider_init, nullptr, nullptr};
  morvekx_provider_plugin_add_interface(plugin, provider_type, MORVEKX_TYPE_RENAMER_PROVIDER, &renamer_provider_info);
}
