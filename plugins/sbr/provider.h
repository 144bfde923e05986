// MorvekSbrProvider: the renamer provider of the builtin renamers plug-in.
#pragma once

#include "extensions/provider-plugin.h"
#include "extensions/renamer-provider.h"

G_BEGIN_DECLS

#define MORVEK_SBR_TYPE_PROVIDER (morvek_sbr_provider_get_type())
G_DECLARE_FINAL_TYPE(MorvekSbrProvider, morvek_sbr_provider, MORVEK_SBR, PROVIDER, GObject)

void morvek_sbr_provider_register_type(MorvekxProviderPlugin *plugin);

G_END_DECLS
