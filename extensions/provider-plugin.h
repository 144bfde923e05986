// MorvekxProviderPlugin: what a plug-in's entry points see of the module that loads them. Through it
// the plug-in registers its provider types (and the classes, enumerations and flags they use)
// dynamically, so that the types belong to the module rather than to the program.
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

#define MORVEKX_TYPE_PROVIDER_PLUGIN (morvekx_provider_plugin_get_type())
G_DECLARE_INTERFACE(MorvekxProviderPlugin, morvekx_provider_plugin, MORVEKX, PROVIDER_PLUGIN, GObject)

typedef MorvekxProviderPluginInterface MorvekxProviderPluginIface;

// The plug-in entry points. A loadable module file exports them, with C linkage, as
// "morvek_extension_initialize", "morvek_extension_shutdown" and "morvek_extension_list_types".
// initialize registers every type of the plug-in through the plugin, in dependency order; shutdown
// undoes it; list_types gives a static array of the provider types to instantiate.
typedef void (*MorvekxProviderInitializeFunc)(MorvekxProviderPlugin *plugin);
typedef void (*MorvekxProviderShutdownFunc)(void);
typedef void (*MorvekxProviderListTypesFunc)(const GType **types, gint *n_types);

struct _MorvekxProviderPluginInterface {
  GTypeInterface __parent__;

  gboolean (*get_resident)(MorvekxProviderPlugin *plugin);
  void (*set_resident)(MorvekxProviderPlugin *plugin, gboolean resident);
  GType (*register_type)(MorvekxProviderPlugin *plugin, GType type_parent, const gchar *type_name,
                         const GTypeInfo *type_info, GTypeFlags type_flags);
  void (*add_interface)(MorvekxProviderPlugin *plugin, GType instance_type, GType interface_type,
                        const GInterfaceInfo *interface_info);
  GType (*register_enum)(MorvekxProviderPlugin *plugin, const gchar *name, const GEnumValue *const_static_values);
  GType (*register_flags)(MorvekxProviderPlugin *plugin, const gchar *name, const GFlagsValue *const_static_values);

  void (*reserved1)(void);
  void (*reserved2)(void);
  void (*reserved3)(void);
  void (*reserved4)(void);
};

// "resident": keep the module's code mapped once it has been loaded.
gboolean morvekx_provider_plugin_get_resident(MorvekxProviderPlugin *plugin);
void morvekx_provider_plugin_set_resident(MorvekxProviderPlugin *plugin, gboolean resident);

GType morvekx_provider_plugin_register_type(MorvekxProviderPlugin *plugin, GType type_parent, const gchar *type_name,
                                            const GTypeInfo *type_info, GTypeFlags type_flags);
void morvekx_provider_plugin_add_interface(MorvekxProviderPlugin *plugin, GType instance_type, GType interface_type,
                                           const GInterfaceInfo *interface_info);
// const_static_values must stay valid for the life of the process (a static table).
GType morvekx_provider_plugin_register_enum(MorvekxProviderPlugin *plugin, const gchar *name,
                                            const GEnumValue *const_static_values);
GType morvekx_provider_plugin_register_flags(MorvekxProviderPlugin *plugin, const gchar *name,
                                             const GFlagsValue *const_static_values);

G_END_DECLS
