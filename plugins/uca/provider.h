// MorvekUcaProvider: turns the custom actions that fit a selection into menu actions, offers the
// chooser in the window's preferences menu, and runs an activated action's command, telling the
// file system monitor afterwards that its working folder may have changed.
#pragma once

#include <gtk/gtk.h>

#include "extensions/provider-plugin.h"

G_BEGIN_DECLS

#define MORVEK_UCA_TYPE_PROVIDER (morvek_uca_provider_get_type())
G_DECLARE_FINAL_TYPE(MorvekUcaProvider, morvek_uca_provider, MORVEK_UCA, PROVIDER, GObject)

// Registers the type (with its menu and preferences provider interfaces) with the plug-in's module.
void morvek_uca_provider_register_type(MorvekxProviderPlugin *plugin);

// Runs the command of action, one that this provider made; does nothing when its row has been
// deleted since. Failures are shown in an error dialog over the menu's window.
void morvek_uca_provider_activated(MorvekUcaProvider *uca_provider, GtkAction *action);

G_END_DECLS
