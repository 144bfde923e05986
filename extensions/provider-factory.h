// MorvekxProviderFactory: the one registry through which the browser reaches every plug-in
// provider. It hands out one shared instance per provider type, made on the first listing that
// asks for an interface the type implements and kept until the factory goes.
#pragma once

#include "extensions/provider-plugin.h"

G_BEGIN_DECLS

#define MORVEKX_TYPE_PROVIDER_FACTORY (morvekx_provider_factory_get_type())
G_DECLARE_FINAL_TYPE(MorvekxProviderFactory, morvekx_provider_factory, MORVEKX, PROVIDER_FACTORY, GObject)

// The default factory with a new reference for the caller; the first call creates it.
MorvekxProviderFactory *morvekx_provider_factory_get_default(void);
// Drops the default factory's own reference; called once at exit. It lives on while callers hold it.
void morvekx_provider_factory_release_default(void);

// A new GList of the provider instances whose type is, or derives from, type, in the order their
// plug-ins were registered; one new reference per element (the caller unrefs each and frees the
// list). NULL when no provider implements type.
GList *morvekx_provider_factory_list_providers(MorvekxProviderFactory *factory, GType type);

// Adds a plug-in compiled into the program. The stage that builds a plug-in calls this at start-up,
// in the order its providers are to be listed; the plug-in's module is created and used on the next
// listing of any factory and then stays in use for the life of the process. Registering the same
// entry points again does nothing.
void morvekx_provider_factory_register_builtin(MorvekxProviderInitializeFunc initialize,
                                               MorvekxProviderShutdownFunc shutdown,
                                               MorvekxProviderListTypesFunc list_types);

G_END_DECLS
