// MorvekxPropertyPageProvider: how a plug-in adds pages (MorvekxPropertyPage) to the file
// properties dialog.
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

#define MORVEKX_TYPE_PROPERTY_PAGE_PROVIDER (morvekx_property_page_provider_get_type())
G_DECLARE_INTERFACE(MorvekxPropertyPageProvider, morvekx_property_page_provider, MORVEKX, PROPERTY_PAGE_PROVIDER,
                    GObject)

typedef MorvekxPropertyPageProviderInterface MorvekxPropertyPageProviderIface;

struct _MorvekxPropertyPageProviderInterface {
  GTypeInterface __parent__;

  // May stay empty. files is a non-empty GList of MorvekxFileInfo owned by the caller; the result
  // is a new GList of MorvekxPropertyPage, one reference each, owned by the caller.
  GList *(*get_pages)(MorvekxPropertyPageProvider *provider, GList *files);

  void (*reserved1)(void);
  void (*reserved2)(void);
  void (*reserved3)(void);
  void (*reserved4)(void);
  void (*reserved5)(void);
};

// A new list of pages (one reference each, caller frees), every page tied to the provider.
GList *morvekx_property_page_provider_get_pages(MorvekxPropertyPageProvider *provider, GList *files);

G_END_DECLS
