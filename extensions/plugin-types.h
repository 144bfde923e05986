// The one way the plug-ins register their classes: as dynamic types of the plug-in's module, so
// that they live and go with it. Only the sizes and the two init functions vary between classes.
#pragma once

#include "extensions/provider-plugin.h"

namespace morvekx {

// The module keeps its own copy of the type information, so none needs to outlive the call.
inline GType register_plugin_class(MorvekxProviderPlugin *plugin, GType parent, const gchar *name, guint class_size,
                                   GClassInitFunc class_init, guint instance_size, GInstanceInitFunc instance_init,
                                   GTypeFlags flags = GTypeFlags(0)) {
  GTypeInfo info = {};
  info.class_size = static_cast<guint16>(class_size);
  info.class_init = class_init;
  info.instance_size = static_cast<guint16>(instance_size);
  info.instance_init = instance_init;
  return morvekx_provider_plugin_register_type(plugin, parent, name, &info, flags);
}

}  // namespace morvekx
