// MorvekxRenamerProvider: how a plug-in offers renamers (MorvekxRenamer) to the bulk rename dialog.
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

#define MORVEKX_TYPE_RENAMER_PROVIDER (morvekx_renamer_provider_get_type())
G_DECLARE_INTERFACE(MorvekxRenamerProvider, morvekx_renamer_provider, MORVEKX, RENAMER_PROVIDER, GObject)

typedef MorvekxRenamerProviderInterface MorvekxRenamerProviderIface;

struct _MorvekxRenamerProviderInterface {
  GTypeInterface __parent__;

  // One new renamer per renaming operation offered, floating or not; the wrapper sorts that out.
  GList *(*get_renamers)(MorvekxRenamerProvider *provider);

  void (*reserved1)(void);
  void (*reserved2)(void);
  void (*reserved3)(void);
  void (*reserved4)(void);
  void (*reserved5)(void);
};

// A new list of renamers owned by the caller: exactly one reference on each, none floating, and
// every renamer tied to the provider. The caller unrefs each and frees the list.
GList *morvekx_renamer_provider_get_renamers(MorvekxRenamerProvider *provider);

G_END_DECLS
