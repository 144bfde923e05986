// MorvekxProviderModule: the type module behind a plug-in. A built-in module runs entry points
// compiled into the program; a loadable one opens a module file from the extensions folder and
// resolves the entry points there. Either way the plug-in's types belong to the module.
#pragma once

#include <gmodule.h>

#include "extensions/provider-plugin.h"

G_BEGIN_DECLS

#define MORVEKX_TYPE_PROVIDER_MODULE (morvekx_provider_module_get_type())
G_DECLARE_FINAL_TYPE(MorvekxProviderModule, morvekx_provider_module, MORVEKX, PROVIDER_MODULE, GTypeModule)

struct _MorvekxProviderModule {
  GTypeModule __parent__;

  // The opened module file; NULL for a built-in and while a loadable module is not loaded.
  GModule *library;
  // Keep the module file mapped once loaded. Always TRUE for a built-in.
  gboolean resident;
  gboolean builtin;

  MorvekxProviderInitializeFunc initialize;
  MorvekxProviderShutdownFunc shutdown;
  MorvekxProviderListTypesFunc list_types;
};

// A new loadable module; filename names the module file inside the extensions folder and is also
// the type module's name. Loading happens on the first g_type_module_use.
MorvekxProviderModule *morvekx_provider_module_new(const gchar *filename);

// A new built-in module (resident) running the given entry points.
MorvekxProviderModule *morvekx_provider_module_new_builtin(MorvekxProviderInitializeFunc initialize,
                                                           MorvekxProviderShutdownFunc shutdown,
                                                           MorvekxProviderListTypesFunc list_types);

// The provider types of the loaded plug-in. The array is the plug-in's own (static): do not free it.
void morvekx_provider_module_list_types(MorvekxProviderModule *module, const GType **types, gint *n_types);

G_END_DECLS
