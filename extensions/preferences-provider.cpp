/*
 * Fetches a plug-in's preferences actions for a window, ties each one to the provider that made
 * it, and hands the list to the caller.
 */
#include "extensions/preferences-provider.h"

#include "extensions/private.h"
#include "util/check.h"

G_DEFINE_INTERFACE(MorvekxPreferencesProvider, morvekx_preferences_provider, G_TYPE_OBJECT)

static void morvekx_preferences_provider_default_init(MorvekxPreferencesProviderInterface *) {}

// clang-format off
// The expressions are written as the critical messages must name them.
GList *morvekx_preferences_provider_get_actions(MorvekxPreferencesProvider *provider, GtkWindow *window) {
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_PREFERENCES_PROVIDER (provider), NULL);
  MK_RETURN_VAL_IF_FAIL(GTK_IS_WINDOW (window), NULL);
  auto slot = MORVEKX_PREFERENCES_PROVIDER_GET_IFACE(provider)->get_actions;
  // The slot is optional; without it the provider simply offers no actions.
  if (slot == nullptr) return nullptr;
  GList *actions = slot(provider, window);
  _morvekx_object_list_take_reference(actions, provider);
  return actions;
}
// clang-format on
