/*
 * Runs a plug-in behind a GTypeModule: on load it calls the plug-in's initialize function and
 * passes itself as the MorvekxProviderPlugin through which types are registered. The interface
 * slots forward to the matching g_type_module_* calls, so GTypeModule records the types under this
 * object. GTypeModule drives the life cycle by its use count: the first use calls module_load, and
 * the last unuse calls module_unload. A built-in carries its entry points from construction, while
 * a file module has them only between a successful load and the next unload. Types can therefore
 * be listed from a file module only while it is in use.
 */
#include "extensions/provider-module.h"

#include "util/check.h"
#include "vfs/extra-resource.h"

namespace {

// GObject reserves property id 0, so PROP_0 occupies it and the real ids start at 1.
enum { PROP_0, PROP_RESIDENT };

// Declared ahead because the type definition below names it, while its body needs the slot
// functions that come after that definition.
void plugin_iface_init(MorvekxProviderPluginInterface *iface);

}  // namespace

G_DEFINE_TYPE_WITH_CODE(MorvekxProviderModule, morvekx_provider_module, G_TYPE_TYPE_MODULE,
                        G_IMPLEMENT_INTERFACE(MORVEKX_TYPE_PROVIDER_PLUGIN, plugin_iface_init))

namespace {

gboolean module_get_resident(MorvekxProviderPlugin *plugin) { return MORVEKX_PROVIDER_MODULE(plugin)->resident; }

void module_set_resident(MorvekxProviderPlugin *plugin, gboolean resident) {
  MorvekxProviderModule *module = MORVEKX_PROVIDER_MODULE(plugin);
  // Reduces any non-zero value to TRUE, so that the comparison below is reliable: asking for 2 on
  // a module that already holds 1 becomes 1 and changes nothing.
  resident = resident != FALSE;
  // Compiled-in code cannot be unmapped, so a built-in stays resident whatever is asked.
  if (module->builtin && !resident) return;
  // The property is declared with explicit notification, so returning here is what keeps an
  // unchanged value silent.
  if (module->resident == resident) return;
  module->resident = resident;
  g_object_notify(G_OBJECT(module), "resident");
}

// The plugin is the module itself, seen through its interface, hence the plain cast. When a module
// is loaded again, registering the same name with the same parent gives back the GType of the
// earlier load, so type ids outlive an unload.
GType module_register_type(MorvekxProviderPlugin *plugin, GType type_parent, const gchar *type_name,
                           const GTypeInfo *type_info, GTypeFlags type_flags) {
  return g_type_module_register_type(G_TYPE_MODULE(plugin), type_parent, type_name, type_info, type_flags);
}

void module_add_interface(MorvekxProviderPlugin *plugin, GType instance_type, GType interface_type,
                          const GInterfaceInfo *interface_info) {
  g_type_module_add_interface(G_TYPE_MODULE(plugin), instance_type, interface_type, interface_info);
}

GType module_register_enum(MorvekxProviderPlugin *plugin, const gchar *name, const GEnumValue *const_static_values) {
  return g_type_module_register_enum(G_TYPE_MODULE(plugin), name, const_static_values);
}

GType module_register_flags(MorvekxProviderPlugin *plugin, const gchar *name, const GFlagsValue *const_static_values) {
  return g_type_module_register_flags(G_TYPE_MODULE(plugin), name, const_static_values);
}

// Fills the whole set of working slots; the public wrappers call through them without testing for
// NULL, so a slot left out here would crash its wrapper.
void plugin_iface_init(MorvekxProviderPluginInterface *iface) {
  iface->get_resident = module_get_resident;
  iface->set_resident = module_set_resident;
  iface->register_type = module_register_type;
  iface->add_interface = module_add_interface;
  iface->register_enum = module_register_enum;
  iface->register_flags = module_register_flags;
}

// Clearing list_types also makes morvekx_provider_module_list_types turn down an unloaded file
// module instead of calling into closed code.
void forget_entry_points(MorvekxProviderModule *module) {
  module->initialize = nullptr;
  module->shutdown = nullptr;
  module->list_types = nullptr;
}

// Called by GTypeModule when the use count leaves zero; returning FALSE makes g_type_module_use
// fail. On a repeated load GTypeModule also expects the types registered earlier to be registered
// again, so initialize has to do its full work on each run.
gboolean module_load(GTypeModule *type_module) {
  MorvekxProviderModule *module = MORVEKX_PROVIDER_MODULE(type_module);

  // A built-in has no file to open: the constructor has already stored its entry points and they
  // survive an unload.
  if (module->builtin) {
    module->initialize(MORVEKX_PROVIDER_PLUGIN(module));
    module->resident = TRUE;
    return TRUE;
  }

  gchar *path =
      g_build_filename(extra_resource_get_install_dir(EXTRA_RESOURCE_MORVEKX_DIR), type_module->name, nullptr);
  // Lazy binding puts off resolving functions until they are first called. Local binding matters
  // because module files export the same three symbol names, which should not become visible to
  // one another.
  module->library = g_module_open(path, GModuleFlags(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
  g_free(path);
  if (module->library == nullptr) {
    g_warning("Failed to load plugin `%s': %s", type_module->name, g_module_error());
    return FALSE;
  }

  // The symbols go into locals first, so the module's fields are written only when the three
  // lookups have succeeded. A file exporting just two of them leaves the fields NULL.
  gpointer shutdown = nullptr, initialize = nullptr, list_types = nullptr;
  if (g_module_symbol(module->library, "morvek_extension_shutdown", &shutdown) &&
      g_module_symbol(module->library, "morvek_extension_initialize", &initialize) &&
      g_module_symbol(module->library, "morvek_extension_list_types", &list_types)) {
    module->shutdown = reinterpret_cast<MorvekxProviderShutdownFunc>(shutdown);
    module->initialize = reinterpret_cast<MorvekxProviderInitializeFunc>(initialize);
    module->list_types = reinterpret_cast<MorvekxProviderListTypesFunc>(list_types);
    module->initialize(MORVEKX_PROVIDER_PLUGIN(module));
    // Tested after initialize, so a plug-in that makes itself resident from within its initialize
    // function is pinned in this same load.
    if (module->resident) g_module_make_resident(module->library);
    return TRUE;
  }

  g_warning("Plugin `%s' lacks required symbols.", type_module->name);
  // GTypeModule does not call unload after a failed load, so the library is closed here; with the
  // field back at NULL, a later use starts again from opening the file.
  g_module_close(module->library);
  module->library = nullptr;
  return FALSE;
}

void module_unload(GTypeModule *type_module) {
  MorvekxProviderModule *module = MORVEKX_PROVIDER_MODULE(type_module);
  // Must come before the close, since the shutdown function of a file module lives in that
  // library. For a library made resident, g_module_close leaves the code mapped.
  if (module->shutdown != nullptr) module->shutdown();
  if (module->library != nullptr) {
    g_module_close(module->library);
    module->library = nullptr;
  }
  // The entry points of a module file pointed into the code just closed; those of a built-in are
  // part of the program and are needed again if it is ever used anew.
  if (!module->builtin) forget_entry_points(module);
}

void module_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  MorvekxProviderPlugin *plugin = MORVEKX_PROVIDER_PLUGIN(object);
  switch (prop_id) {
    case PROP_RESIDENT:
      g_value_set_boolean(value, morvekx_provider_plugin_get_resident(plugin));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

void module_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  MorvekxProviderPlugin *plugin = MORVEKX_PROVIDER_PLUGIN(object);
  switch (prop_id) {
    case PROP_RESIDENT:
      // Goes through the interface setter instead of writing the field, so g_object_set meets the
      // same refusal for built-ins and the same notification rule.
      morvekx_provider_plugin_set_resident(plugin, g_value_get_boolean(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

}  // namespace

static void morvekx_provider_module_class_init(MorvekxProviderModuleClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->get_property = module_get_property;
  object_class->set_property = module_set_property;

  GTypeModuleClass *type_module_class = G_TYPE_MODULE_CLASS(klass);
  type_module_class->load = module_load;
  type_module_class->unload = module_unload;

  // The property is declared by the interface; overriding it ties that declaration to this class's
  // id, so the two accessors above receive it.
  g_object_class_override_property(object_class, PROP_RESIDENT, "resident");
}

static void morvekx_provider_module_init(MorvekxProviderModule *) {}

// clang-format off
// The expressions are written as the critical messages must name them.
MorvekxProviderModule *morvekx_provider_module_new(const gchar *filename) {
  MK_RETURN_VAL_IF_FAIL(filename != NULL, NULL);
  MK_RETURN_VAL_IF_FAIL(*filename != '\0', NULL);
  auto *module = MORVEKX_PROVIDER_MODULE(g_object_new(MORVEKX_TYPE_PROVIDER_MODULE, nullptr));
  // module_load builds the file path from this name, so it has to be set before the first use.
  g_type_module_set_name(G_TYPE_MODULE(module), filename);
  return module;
}

// shutdown may be NULL, as module_unload skips a missing one; the other two are called without a
// test and so are required here.
MorvekxProviderModule *morvekx_provider_module_new_builtin(MorvekxProviderInitializeFunc initialize,
                                                           MorvekxProviderShutdownFunc shutdown,
                                                           MorvekxProviderListTypesFunc list_types) {
  MK_RETURN_VAL_IF_FAIL(initialize != NULL, NULL);
  MK_RETURN_VAL_IF_FAIL(list_types != NULL, NULL);
  auto *module = MORVEKX_PROVIDER_MODULE(g_object_new(MORVEKX_TYPE_PROVIDER_MODULE, nullptr));
  // Has to be set before the first use, because module_load chooses its branch by this flag.
  module->builtin = TRUE;
  module->resident = TRUE;
  module->initialize = initialize;
  module->shutdown = shutdown;
  module->list_types = list_types;
  return module;
}

void morvekx_provider_module_list_types(MorvekxProviderModule *module, const GType **types, gint *n_types) {
  MK_RETURN_IF_FAIL(MORVEKX_IS_PROVIDER_MODULE (module));
  // Fails for a file module that is not loaded. The outputs are then left untouched, so callers
  // should preset them, as the factory does with nullptr and 0.
  MK_RETURN_IF_FAIL(module->list_types != NULL);
  MK_RETURN_IF_FAIL(types != NULL);
  MK_RETURN_IF_FAIL(n_types != NULL);
  module->list_types(types, n_types);
}
// clang-format on
