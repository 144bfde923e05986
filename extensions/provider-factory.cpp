#include "extensions/provider-factory.h"

#include <new>
#include <vector>

#include "extensions/provider-module.h"
#include "util/gobject.h"
#include "util/check.h"

struct _MorvekxProviderFactory {
  GObject __parent__;
};

namespace {

struct Entry {
  GObject *instance;  // owned; NULL until first asked for
  GType type;
};

struct MorvekxProviderFactoryPrivate {
  std::vector<Entry> entries;
  // How many of the process-wide modules this factory has taken its entries from.
  size_t modules_taken = 0;
};

struct BuiltinRow {
  MorvekxProviderInitializeFunc initialize;
  MorvekxProviderShutdownFunc shutdown;
  MorvekxProviderListTypesFunc list_types;
};

// Main thread only, unguarded. Types registered by a module stay registered, so the modules are the
// process's, not a factory's: a factory made after the default one was released must still find
// every provider type.
MorvekxProviderFactory *default_factory;
std::vector<BuiltinRow> &builtin_rows() {
  static auto *rows = new std::vector<BuiltinRow>();
  return *rows;
}
size_t builtin_rows_used;
std::vector<MorvekxProviderModule *> &builtin_modules() {
  static auto *modules = new std::vector<MorvekxProviderModule *>();
  return *modules;
}

}  // namespace

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekxProviderFactory, morvekx_provider_factory, G_TYPE_OBJECT, MorvekxProviderFactoryPrivate)

namespace {

MorvekxProviderFactoryPrivate *priv_of(MorvekxProviderFactory *factory) {
  return static_cast<MorvekxProviderFactoryPrivate *>(morvekx_provider_factory_get_instance_private(factory));
}

// Uses the module of every built-in registered since the last listing. A plug-in whose module
// cannot be used is skipped; the module's own warnings are the only report.
void use_new_builtins() {
  std::vector<BuiltinRow> &rows = builtin_rows();
  for (; builtin_rows_used < rows.size(); builtin_rows_used++) {
    const BuiltinRow &row = rows[builtin_rows_used];
    MorvekxProviderModule *module = morvekx_provider_module_new_builtin(row.initialize, row.shutdown, row.list_types);
    if (!g_type_module_use(G_TYPE_MODULE(module))) {
      g_object_unref(module);
      continue;
    }
    // Never unused: the provider instances and everything they handed out run the module's code.
    builtin_modules().push_back(module);
  }
}

void take_module_types(MorvekxProviderFactoryPrivate *priv) {
  std::vector<MorvekxProviderModule *> &modules = builtin_modules();
  for (; priv->modules_taken < modules.size(); priv->modules_taken++) {
    const GType *types = nullptr;
    gint n_types = 0;
    morvekx_provider_module_list_types(modules[priv->modules_taken], &types, &n_types);
    for (gint i = 0; types != nullptr && i < n_types; i++) priv->entries.push_back(Entry{nullptr, types[i]});
  }
}

// A new provider owned by the caller, or NULL when the type cannot be instantiated.
GObject *create_provider(GType type) {
  if (!g_type_is_a(type, G_TYPE_OBJECT) || G_TYPE_IS_ABSTRACT(type)) return nullptr;
  GObject *instance = G_OBJECT(g_object_new(type, nullptr));
  if (instance != nullptr && g_object_is_floating(instance)) g_object_ref_sink(instance);
  return instance;
}

void factory_finalize(GObject *object) {
  MorvekxProviderFactoryPrivate *priv = priv_of(MORVEKX_PROVIDER_FACTORY(object));
  for (Entry &entry : priv->entries)
    if (entry.instance != nullptr) g_object_unref(entry.instance);
  G_OBJECT_CLASS(morvekx_provider_factory_parent_class)->finalize(object);
}

}  // namespace

static void morvekx_provider_factory_class_init(MorvekxProviderFactoryClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = factory_finalize;
}

static void morvekx_provider_factory_init(MorvekxProviderFactory *) {}

MorvekxProviderFactory *morvekx_provider_factory_get_default(void) {
  if (default_factory == nullptr)
    default_factory = MORVEKX_PROVIDER_FACTORY(g_object_new(MORVEKX_TYPE_PROVIDER_FACTORY, nullptr));
  return MORVEKX_PROVIDER_FACTORY(g_object_ref(default_factory));
}

void morvekx_provider_factory_release_default(void) {
  if (default_factory == nullptr) return;
  g_object_unref(g_steal_pointer(&default_factory));
}

// clang-format off
// The expressions are written as the critical messages must name them.
GList *morvekx_provider_factory_list_providers(MorvekxProviderFactory *factory, GType type) {
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_PROVIDER_FACTORY (factory), NULL);
  MorvekxProviderFactoryPrivate *priv = priv_of(factory);
  use_new_builtins();
  take_module_types(priv);

  GList *providers = nullptr;
  for (Entry &entry : priv->entries) {
    if (!g_type_is_a(entry.type, type)) continue;
    // One that cannot be made now contributes nothing and is tried again on the next listing.
    if (entry.instance == nullptr) entry.instance = create_provider(entry.type);
    if (entry.instance != nullptr) providers = g_list_prepend(providers, g_object_ref(entry.instance));
  }
  return g_list_reverse(providers);
}

void morvekx_provider_factory_register_builtin(MorvekxProviderInitializeFunc initialize,
                                               MorvekxProviderShutdownFunc shutdown,
                                               MorvekxProviderListTypesFunc list_types) {
  MK_RETURN_IF_FAIL(initialize != NULL);
  MK_RETURN_IF_FAIL(list_types != NULL);
  for (const BuiltinRow &row : builtin_rows())
    if (row.initialize == initialize && row.shutdown == shutdown && row.list_types == list_types) return;
  builtin_rows().push_back(BuiltinRow{initialize, shutdown, list_types});
}
// clang-format on
