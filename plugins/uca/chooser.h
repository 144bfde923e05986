// MorvekUcaChooser ("Custom Actions"): lists the custom actions with buttons to add, edit, delete
// and reorder them, and saves the actions file after every change.
#pragma once

#include <gtk/gtk.h>

#include "extensions/provider-plugin.h"

G_BEGIN_DECLS

#define MORVEK_UCA_TYPE_CHOOSER (morvek_uca_chooser_get_type())
#define MORVEK_UCA_CHOOSER(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_UCA_TYPE_CHOOSER, MorvekUcaChooser))
#define MORVEK_UCA_IS_CHOOSER(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_UCA_TYPE_CHOOSER))

typedef struct _MorvekUcaChooser MorvekUcaChooser;
typedef struct _MorvekUcaChooserClass MorvekUcaChooserClass;

GType morvek_uca_chooser_get_type(void) G_GNUC_CONST;

void morvek_uca_chooser_register_type(MorvekxProviderPlugin *plugin);

G_END_DECLS
