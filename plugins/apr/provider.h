// MorvekAprProvider: the property page provider of the advanced properties plug-in. For one local
// file it offers the launcher page of a desktop entry or the image page of a picture.
#pragma once

#include <glib-object.h>

#include "extensions/property-page-provider.h"
#include "extensions/provider-plugin.h"

G_BEGIN_DECLS

#define MORVEK_APR_TYPE_PROVIDER (morvek_apr_provider_get_type())
#define MORVEK_APR_PROVIDER(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_APR_TYPE_PROVIDER, MorvekAprProvider))
#define MORVEK_APR_IS_PROVIDER(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_APR_TYPE_PROVIDER))

typedef struct _MorvekAprProvider MorvekAprProvider;
typedef struct _MorvekAprProviderClass MorvekAprProviderClass;

struct _MorvekAprProvider {
  GObject __parent__;
};

struct _MorvekAprProviderClass {
  GObjectClass __parent__;
};

GType morvek_apr_provider_get_type(void) G_GNUC_CONST;
void morvek_apr_provider_register_type(MorvekxProviderPlugin *plugin);

G_END_DECLS
