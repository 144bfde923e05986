// A loadable extension module with all three entry points. It uses GObject only, reaching the
// plug-in interface through its vtable, so that it needs no symbol of the program that loads it.
#include <glib-object.h>
#include <gmodule.h>

namespace {

struct PluginVtable {
  GTypeInterface parent;
  gboolean (*get_resident)(gpointer plugin);
  void (*set_resident)(gpointer plugin, gboolean resident);
  GType (*register_type)(gpointer plugin, GType type_parent, const gchar *type_name, const GTypeInfo *type_info,
                         GTypeFlags type_flags);
};

GType provider_type;

void provider_class_init(gpointer, gpointer) {}
void provider_init(GTypeInstance *, gpointer) {}

}  // namespace

extern "C" {

G_MODULE_EXPORT void morvek_extension_initialize(gpointer plugin) {
  const GTypeInfo info = {
      sizeof(GObjectClass), nullptr, nullptr, provider_class_init, nullptr, nullptr, sizeof(GObject), 0,
      provider_init,        nullptr,
  };
  auto *vtable = static_cast<PluginVtable *>(
      g_type_interface_peek(G_OBJECT_GET_CLASS(plugin), g_type_from_name("MorvekxProviderPlugin")));
  provider_type = vtable->register_type(plugin, G_TYPE_OBJECT, "TestModuleProvider", &info, GTypeFlags(0));
  // Announced through the environment so that the test sees the entry point ran.
  g_setenv("TEST_MODULE_INITIALIZED", "1", TRUE);
}

G_MODULE_EXPORT void morvek_extension_shutdown(void) { g_setenv("TEST_MODULE_SHUT_DOWN", "1", TRUE); }

G_MODULE_EXPORT void morvek_extension_list_types(const GType **types, gint *n_types) {
  *types = &provider_type;
  *n_types = 1;
}
}
