/*
 * Defines the interface a plug-in uses to register types with the object that loads it, together
 * with the checked functions that stand in front of its slots. Each function tests its arguments
 * and then dispatches through the instance's interface table, so a failed check ends here with
 * FALSE, G_TYPE_INVALID or no action. The resident property is declared here too, but storing the
 * value and notifying about it are left to the implementation.
 */
#include "extensions/provider-plugin.h"

#include "util/check.h"

// The G_TYPE_OBJECT prerequisite limits implementations to GObject classes, which the property
// installed below relies on.
G_DEFINE_INTERFACE(MorvekxProviderPlugin, morvekx_provider_plugin, G_TYPE_OBJECT)

static void morvekx_provider_plugin_default_init(MorvekxProviderPluginInterface *iface) {
  // Notified by the implementation only when the value really changes: a built-in refuses to
  // become non-resident, and that refusal must not look like a change.
  g_object_interface_install_property(
      iface, g_param_spec_boolean("resident", "Resident", "Don't unload the plugin from memory", FALSE,
                                  GParamFlags(G_PARAM_READWRITE | G_PARAM_EXPLICIT_NOTIFY | G_PARAM_STATIC_STRINGS)));
}

// clang-format off
// The expressions are written as the critical messages must name them.
gboolean morvekx_provider_plugin_get_resident(MorvekxProviderPlugin *plugin) {
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_PROVIDER_PLUGIN (plugin), FALSE);
  // The slot is called without a NULL test, here and in the functions below, so an implementation
  // must fill the six slots that are in use.
  return MORVEKX_PROVIDER_PLUGIN_GET_IFACE(plugin)->get_resident(plugin);
}

void morvekx_provider_plugin_set_resident(MorvekxProviderPlugin *plugin, gboolean resident) {
  MK_RETURN_IF_FAIL(MORVEKX_IS_PROVIDER_PLUGIN (plugin));
  // The value is passed on as given, so an implementation that compares it must first reduce it to
  // TRUE or FALSE.
  MORVEKX_PROVIDER_PLUGIN_GET_IFACE(plugin)->set_resident(plugin, resident);
}

GType morvekx_provider_plugin_register_type(MorvekxProviderPlugin *plugin, GType type_parent, const gchar *type_name,
                                            const GTypeInfo *type_info, GTypeFlags type_flags) {
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_PROVIDER_PLUGIN (plugin), G_TYPE_INVALID);
  MK_RETURN_VAL_IF_FAIL(G_TYPE_IS_DERIVABLE (type_parent), G_TYPE_INVALID);
  // NULL is tested first, so the first character is read only from a real string.
  MK_RETURN_VAL_IF_FAIL(type_name != NULL && *type_name != '\0', G_TYPE_INVALID);
  MK_RETURN_VAL_IF_FAIL(type_info != NULL, G_TYPE_INVALID);
  return MORVEKX_PROVIDER_PLUGIN_GET_IFACE(plugin)->register_type(plugin, type_parent, type_name, type_info,
                                                                   type_flags);
}

void morvekx_provider_plugin_add_interface(MorvekxProviderPlugin *plugin, GType instance_type, GType interface_type,
                                           const GInterfaceInfo *interface_info) {
  MK_RETURN_IF_FAIL(MORVEKX_IS_PROVIDER_PLUGIN (plugin));
  // Only interface_type is checked for its kind. instance_type goes through as given, so a plug-in
  // registers the class first and adds interfaces to the GType it got back.
  MK_RETURN_IF_FAIL(G_TYPE_IS_INTERFACE (interface_type));
  MK_RETURN_IF_FAIL(interface_info != NULL);
  MORVEKX_PROVIDER_PLUGIN_GET_IFACE(plugin)->add_interface(plugin, instance_type, interface_type, interface_info);
}

GType morvekx_provider_plugin_register_enum(MorvekxProviderPlugin *plugin, const gchar *name,
                                            const GEnumValue *const_static_values) {
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_PROVIDER_PLUGIN (plugin), G_TYPE_INVALID);
  MK_RETURN_VAL_IF_FAIL(name != NULL && *name != '\0', G_TYPE_INVALID);
  // The table carries no length: GLib reads it up to an entry whose names are NULL, so that
  // closing entry must be present. The same holds for the flags table below.
  MK_RETURN_VAL_IF_FAIL(const_static_values != NULL, G_TYPE_INVALID);
  return MORVEKX_PROVIDER_PLUGIN_GET_IFACE(plugin)->register_enum(plugin, name, const_static_values);
}

GType morvekx_provider_plugin_register_flags(MorvekxProviderPlugin *plugin, const gchar *name,
                                             const GFlagsValue *const_static_values) {
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_PROVIDER_PLUGIN (plugin), G_TYPE_INVALID);
  MK_RETURN_VAL_IF_FAIL(name != NULL && *name != '\0', G_TYPE_INVALID);
  MK_RETURN_VAL_IF_FAIL(const_static_values != NULL, G_TYPE_INVALID);
  return MORVEKX_PROVIDER_PLUGIN_GET_IFACE(plugin)->register_flags(plugin, name, const_static_values);
}
// clang-format on
