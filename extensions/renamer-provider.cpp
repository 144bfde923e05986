#include "extensions/renamer-provider.h"

#include "extensions/private.h"
#include "util/check.h"

G_DEFINE_INTERFACE(MorvekxRenamerProvider, morvekx_renamer_provider, G_TYPE_OBJECT)

static void morvekx_renamer_provider_default_init(MorvekxRenamerProviderInterface *) {}

// clang-format off
// The expressions are written as the critical messages must name them.
GList *morvekx_renamer_provider_get_renamers(MorvekxRenamerProvider *provider) {
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_RENAMER_PROVIDER (provider), NULL);
  // Like the other providers, one that fills nothing offers nothing rather than crashing.
  auto slot = MORVEKX_RENAMER_PROVIDER_GET_IFACE(provider)->get_renamers;
  if (slot == nullptr) return nullptr;
  GList *renamers = slot(provider);
  // A renamer is a widget and so born floating. Sinking only the floating ones leaves the caller
  // with exactly one reference either way: an extra reference on a non-floating renamer would
  // never be released, and with it neither the provider its tie holds.
  for (GList *lp = renamers; lp != nullptr; lp = lp->next)
    if (g_object_is_floating(lp->data)) g_object_ref_sink(lp->data);
  _morvekx_object_list_take_reference(renamers, provider);
  return renamers;
}
// clang-format on
