/*
 * Fetches a plug-in's property pages for a set of files and makes each page keep its provider
 * alive before the caller receives the list.
 */
#include "extensions/property-page-provider.h"

#include "extensions/private.h"
#include "util/check.h"

G_DEFINE_INTERFACE(MorvekxPropertyPageProvider, morvekx_property_page_provider, G_TYPE_OBJECT)

static void morvekx_property_page_provider_default_init(MorvekxPropertyPageProviderInterface *) {}

// clang-format off
// The expressions are written as the critical messages must name them.
GList *morvekx_property_page_provider_get_pages(MorvekxPropertyPageProvider *provider, GList *files) {
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_PROPERTY_PAGE_PROVIDER (provider), NULL);
  MK_RETURN_VAL_IF_FAIL(files != NULL, NULL);
  auto slot = MORVEKX_PROPERTY_PAGE_PROVIDER_GET_IFACE(provider)->get_pages;
  // A provider that leaves the slot empty adds no pages, which callers see as the empty list.
  if (slot == nullptr) return nullptr;
  GList *pages = slot(provider, files);
  _morvekx_object_list_take_reference(pages, provider);
  return pages;
}
// clang-format on
