/*
 * Checks how extension providers are registered, loaded and handed out. The factory tests register
 * a small in-process plug-in, list providers by interface and follow instance sharing, reference
 * counts and how often the plug-in is initialised. The module tests drive a single module object:
 * its resident flag, and for shared libraries the use and unuse calls that open the file, bind its
 * entry points and close it again. The loaded libraries report back through environment variables,
 * and expected log messages are declared before the call that should emit them. Factory tests drop
 * their own reference first and release the default factory last.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "extensions/menu-provider.h"
#include "extensions/preferences-provider.h"
#include "extensions/provider-factory.h"
#include "extensions/provider-module.h"
#include "extensions/renamer-provider.h"
#include "tests/common/test-env.h"
#include "tests/common/gtk-helpers.h"
#include "tests/extensions/test-objects.h"
#include "vfs/extra-resource.h"

using morvek::test::LogCapture;

// A built-in plug-in as the later stages write theirs: it registers one menu provider type through
// the plugin and lists it. Every test runs in its own process, so the static state starts empty.
namespace {

// Needs static storage: menu_plugin_list_types hands out its address, and the caller reads through
// that after the call has returned.
GType menu_provider_type;
// Counts runs of menu_plugin_initialize, so a value of 1 after several listings shows that the
// later ones reused the first registration.
int initialize_calls;

// Both initialisers stay empty because the tests look only at the provider's type, identity and
// reference count.
void menu_provider_class_init(gpointer, gpointer) {}
void menu_provider_iface_init(gpointer, gpointer) {}

void menu_plugin_initialize(MorvekxProviderPlugin *plugin) {
  initialize_calls++;
  // The fields go by position, with class size first and instance size seventh. Both sizes are
  // GObject's own, since the type adds no data; GObject refuses a type whose sizes are smaller
  // than its parent's.
  static const GTypeInfo info = {
      sizeof(GObjectClass),
      nullptr,
      nullptr,
      menu_provider_class_init,
      nullptr,
      nullptr,
      sizeof(GObject),
      0,
      nullptr,
      nullptr,
  };
  static const GInterfaceInfo menu_info = {menu_provider_iface_init, nullptr, nullptr};
  menu_provider_type =
      morvekx_provider_plugin_register_type(plugin, G_TYPE_OBJECT, "TestBuiltinMenuProvider", &info, GTypeFlags(0));
  // The interface is what a listing selects by, so without this step the registered type would not
  // turn up among the menu providers. It needs the type id from the call above.
  morvekx_provider_plugin_add_interface(plugin, menu_provider_type, MORVEKX_TYPE_MENU_PROVIDER, &menu_info);
}

void menu_plugin_shutdown() {}

// Lends a one-element array that is really the address of the static variable, so the caller must
// not free it.
void menu_plugin_list_types(const GType **types, gint *n_types) {
  *types = &menu_provider_type;
  *n_types = 1;
}

void register_menu_plugin() {
  morvekx_provider_factory_register_builtin(menu_plugin_initialize, menu_plugin_shutdown, menu_plugin_list_types);
}

}  // namespace

// An empty result is a null list, which is GLib's empty list, so there is nothing to free. The
// capture takes in all log levels and expects no message, so having no plug-ins must also be
// quiet.
TEST(ProviderFactory, WorksWithNoPluginsRegistered) {
  LogCapture log({"morvekx"}, G_LOG_LEVEL_MASK);
  MorvekxProviderFactory *factory = morvekx_provider_factory_get_default();
  EXPECT_EQ(morvekx_provider_factory_list_providers(factory, MORVEKX_TYPE_MENU_PROVIDER), nullptr);
  log.check();
  g_object_unref(factory);
  morvekx_provider_factory_release_default();
}

// Every listing gives the caller a separate list with a reference on each element, while the
// instance itself is made once and kept by the factory. The provider's count is therefore 2 after
// the first listing, 3 after the second and 1 once both lists are freed.
TEST(ProviderFactory, ListingsShareOneInstancePerProviderType) {
  register_menu_plugin();
  register_menu_plugin();  // a second registration of the same plug-in is ignored
  MorvekxProviderFactory *factory = morvekx_provider_factory_get_default();
  MorvekxProviderFactory *again = morvekx_provider_factory_get_default();
  EXPECT_EQ(factory, again);
  // Asking for the default again added a reference, which must go here or the factory would
  // outlive the unref near the end of the test.
  g_object_unref(again);

  GList *first = morvekx_provider_factory_list_providers(factory, MORVEKX_TYPE_MENU_PROVIDER);
  ASSERT_EQ(g_list_length(first), 1u);
  GObject *provider = G_OBJECT(first->data);
  EXPECT_EQ(G_OBJECT_TYPE(provider), menu_provider_type);
  EXPECT_EQ(provider->ref_count, 2u);  // the factory's and the caller's
  GList *second = morvekx_provider_factory_list_providers(factory, MORVEKX_TYPE_MENU_PROVIDER);
  ASSERT_EQ(g_list_length(second), 1u);
  EXPECT_EQ(second->data, provider);
  EXPECT_EQ(provider->ref_count, 3u);
  g_list_free_full(second, g_object_unref);
  g_list_free_full(first, g_object_unref);
  EXPECT_EQ(provider->ref_count, 1u);
  EXPECT_EQ(initialize_calls, 1);

  // The factory's own reference goes with the factory.
  GWeakRef weak;
  // A weak reference can still be queried once the provider is gone, whereas reading its ref_count
  // then would touch freed memory.
  g_weak_ref_init(&weak, provider);
  g_object_unref(factory);
  morvekx_provider_factory_release_default();
  EXPECT_EQ(g_weak_ref_get(&weak), nullptr);
  g_weak_ref_clear(&weak);
}

// The first listing asks for an interface the plug-in does not implement. It comes back empty, yet
// the plug-in has been initialised and its type name is known, so the interface asked for makes no
// difference to registration. The second listing then finds the type without another initialise
// call.
TEST(ProviderFactory, AnyFirstListingRegistersTheBuiltinsOnce) {
  register_menu_plugin();
  MorvekxProviderFactory *factory = morvekx_provider_factory_get_default();
  EXPECT_EQ(morvekx_provider_factory_list_providers(factory, MORVEKX_TYPE_RENAMER_PROVIDER), nullptr);
  EXPECT_EQ(initialize_calls, 1);
  ASSERT_NE(g_type_from_name("TestBuiltinMenuProvider"), G_TYPE_INVALID);

  GList *providers = morvekx_provider_factory_list_providers(factory, MORVEKX_TYPE_MENU_PROVIDER);
  EXPECT_EQ(g_list_length(providers), 1u);
  g_list_free_full(providers, g_object_unref);
  EXPECT_EQ(initialize_calls, 1);
  g_object_unref(factory);
  morvekx_provider_factory_release_default();
}

// Goes through two factories in one process with a single registration call, so the record of
// built-in plug-ins has to outlast the first factory.
TEST(ProviderFactory, AFactoryMadeAfterTheDefaultWasReleasedStillFindsTheProviders) {
  register_menu_plugin();
  MorvekxProviderFactory *factory = morvekx_provider_factory_get_default();
  // The listing makes the first factory initialise the plug-in; without it, the count of 1 below
  // would say nothing about reuse. Freeing the result at once leaves the factory holding the only
  // reference to the provider.
  g_list_free_full(morvekx_provider_factory_list_providers(factory, MORVEKX_TYPE_MENU_PROVIDER), g_object_unref);
  g_object_unref(factory);
  morvekx_provider_factory_release_default();

  factory = morvekx_provider_factory_get_default();
  GList *providers = morvekx_provider_factory_list_providers(factory, MORVEKX_TYPE_MENU_PROVIDER);
  EXPECT_EQ(g_list_length(providers), 1u);
  EXPECT_EQ(initialize_calls, 1);  // the plug-in's module stayed in use; its types were not registered twice
  g_list_free_full(providers, g_object_unref);
  g_object_unref(factory);
  morvekx_provider_factory_release_default();
}

// The resident flag of a built-in cannot be cleared. Both routes are tried, the plug-in interface
// and the object property, and neither changes the value or emits a notification.
TEST(ProviderModule, ABuiltinStaysResident) {
  MorvekxProviderModule *module =
      morvekx_provider_module_new_builtin(menu_plugin_initialize, menu_plugin_shutdown, menu_plugin_list_types);
  auto *plugin = MORVEKX_PROVIDER_PLUGIN(module);
  int notifications = 0;
  // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast. The
  // counter's address arrives as the handler's last argument.
  g_signal_connect(module, "notify::resident", G_CALLBACK(+[](GObject *, GParamSpec *, int *n) { ++*n; }),
                   &notifications);
  EXPECT_TRUE(morvekx_provider_plugin_get_resident(plugin));
  morvekx_provider_plugin_set_resident(plugin, FALSE);
  g_object_set(module, "resident", FALSE, nullptr);
  morvekx_provider_plugin_set_resident(plugin, TRUE);  // already so
  // Starts as FALSE so that the TRUE checked below can only have come from the property.
  gboolean resident = FALSE;
  g_object_get(module, "resident", &resident, nullptr);
  EXPECT_TRUE(resident);
  EXPECT_EQ(notifications, 0);
  EXPECT_TRUE(module->builtin);
  EXPECT_EQ(module->library, nullptr);
  g_object_unref(module);
}

// Unlike a built-in, a loadable module starts out not resident. Two identical set calls give one
// notification, because the second changes nothing. The file need not exist, as the module is
// never put into use.
TEST(ProviderModule, ALoadableModuleResidencyIsAnnounced) {
  MorvekxProviderModule *module = morvekx_provider_module_new("libanything.so");
  int notifications = 0;
  g_signal_connect(module, "notify::resident", G_CALLBACK(+[](GObject *, GParamSpec *, int *n) { ++*n; }),
                   &notifications);
  EXPECT_FALSE(morvekx_provider_plugin_get_resident(MORVEKX_PROVIDER_PLUGIN(module)));
  morvekx_provider_plugin_set_resident(MORVEKX_PROVIDER_PLUGIN(module), TRUE);
  morvekx_provider_plugin_set_resident(MORVEKX_PROVIDER_PLUGIN(module), TRUE);
  EXPECT_TRUE(module->resident);
  EXPECT_EQ(notifications, 1);
  g_object_unref(module);
}

namespace {

// Loadable modules are looked up in the extensions folder of the install prefix; each test points
// the prefix at a folder of its own and copies the built test modules there.
class LoadableModules : public ::testing::Test {
 protected:
  // The prefix is set before the folder is asked for, because the folder is derived from it.
  void SetUp() override {
    g_setenv("QUEMBRIT_PREFIX", prefix.path().c_str(), TRUE);
    folder = extra_resource_get_install_dir(EXTRA_RESOURCE_MORVEKX_DIR);
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // folder lies under the temporary prefix. A failure ends the set-up before anything is written
    // elsewhere.
    ASSERT_EQ(folder.rfind(prefix.path(), 0), 0u) << folder;
    g_mkdir_with_parents(folder.c_str(), 0755);
    for (const char *source : {TEST_MODULE_GOOD, TEST_MODULE_INCOMPLETE}) {
      gchar *contents = nullptr;
      gsize length = 0;
      ASSERT_TRUE(g_file_get_contents(source, &contents, &length, nullptr)) << source;
      gchar *base = g_path_get_basename(source);
      // The length is passed explicitly because a shared library contains null bytes, where a
      // plain C string would end.
      morvek::test::write_file(folder + "/" + base, std::string(contents, length));
      g_free(base);
      g_free(contents);
    }
    // The tests read an unset variable as an entry point that did not run, so values inherited
    // from the environment must go first.
    g_unsetenv("TEST_MODULE_INITIALIZED");
    g_unsetenv("TEST_MODULE_SHUT_DOWN");
  }

  // Whether the process has the module file of that name mapped.
  bool mapped(const std::string &name) const {
    // The kernel lists the path of each mapped file here. Matching the full path keeps a library
    // of the same name from another folder from counting.
    return morvek::test::read_file("/proc/self/maps").find(folder + "/" + name) != std::string::npos;
  }

  morvek::test::TempDir prefix;
  std::string folder;
};

}  // namespace

TEST_F(LoadableModules, AModuleWithAllEntryPointsRegistersItsTypes) {
  const char *name = "libtest-module-good.so";
  MorvekxProviderModule *module = morvekx_provider_module_new(name);
  EXPECT_STREQ(G_TYPE_MODULE(module)->name, name);
  ASSERT_TRUE(g_type_module_use(G_TYPE_MODULE(module)));
  EXPECT_STREQ(g_getenv("TEST_MODULE_INITIALIZED"), "1");
  EXPECT_NE(module->library, nullptr);
  EXPECT_TRUE(mapped(name));

  const GType *types = nullptr;
  gint n_types = 0;
  // Has to come between use and unuse: the types pointer leads to a variable inside the library,
  // which is unmapped afterwards.
  morvekx_provider_module_list_types(module, &types, &n_types);
  ASSERT_EQ(n_types, 1);
  EXPECT_EQ(types[0], g_type_from_name("TestModuleProvider"));

  // Unused, it shuts the plug-in down and closes the file; its types stay known to the type system.
  g_type_module_unuse(G_TYPE_MODULE(module));
  EXPECT_STREQ(g_getenv("TEST_MODULE_SHUT_DOWN"), "1");
  EXPECT_EQ(module->library, nullptr);
  EXPECT_EQ(module->list_types, nullptr);
  EXPECT_FALSE(mapped(name));
  // A type module that registered types must never be finalised; it is kept, as the factory would.
}

// The same use and unuse pair unmaps the file in the previous test; the resident flag, set
// beforehand, is the only difference.
TEST_F(LoadableModules, AResidentModuleStaysMappedAfterUnuse) {
  const char *name = "libtest-module-good.so";
  MorvekxProviderModule *module = morvekx_provider_module_new(name);
  morvekx_provider_plugin_set_resident(MORVEKX_PROVIDER_PLUGIN(module), TRUE);
  ASSERT_TRUE(g_type_module_use(G_TYPE_MODULE(module)));
  g_type_module_unuse(G_TYPE_MODULE(module));
  EXPECT_TRUE(mapped(name));
}

// The library does export the initialise function, so the unset variable shows that all entry
// points are looked up before any is run. The pointers are null afterwards, so none is left
// leading into the closed file.
TEST_F(LoadableModules, AModuleLackingAnEntryPointIsRefusedAndClosed) {
  const char *name = "libtest-module-incomplete.so";
  MorvekxProviderModule *module = morvekx_provider_module_new(name);
  LogCapture log({"morvekx"});
  log.expect("morvekx", G_LOG_LEVEL_WARNING, "*Plugin `libtest-module-incomplete.so' lacks required symbols.*");
  EXPECT_FALSE(g_type_module_use(G_TYPE_MODULE(module)));
  log.check();
  EXPECT_EQ(g_getenv("TEST_MODULE_INITIALIZED"), nullptr);
  EXPECT_EQ(module->library, nullptr);
  EXPECT_EQ(module->initialize, nullptr);
  EXPECT_EQ(module->shutdown, nullptr);
  EXPECT_FALSE(mapped(name));
  // This module can be finalised, since its initialise function never ran and so registered no
  // types.
  g_object_unref(module);
}

// The pattern wants the file name twice, once as the plug-in's name and once in the text after the
// colon, so the loader's own explanation must be part of the warning.
TEST_F(LoadableModules, AMissingModuleFileIsReportedWithTheLoadersReason) {
  MorvekxProviderModule *module = morvekx_provider_module_new("libnowhere.so");
  LogCapture log({"morvekx"});
  log.expect("morvekx", G_LOG_LEVEL_WARNING, "*Failed to load plugin `libnowhere.so': *libnowhere.so*");
  EXPECT_FALSE(g_type_module_use(G_TYPE_MODULE(module)));
  log.check();
  EXPECT_EQ(module->library, nullptr);
  g_object_unref(module);
}

// Each row breaks one precondition and expects a critical message with the function and the failed
// expression. The expressions repeat the source text of the checks, so rewording a check means
// updating its row here.
TEST(ProviderModule, RefusedArgumentsNameTheCheck) {
  struct Case {
    const char *function, *expression;
    void (*call)();
  };
  // Static because the lambdas below become plain function pointers and can capture nothing; a
  // static variable is usable without capture.
  static MorvekxProviderModule *module;
  module = morvekx_provider_module_new("x.so");
  const Case cases[] = {
      {"morvekx_provider_module_new", "filename != NULL",
       [] { EXPECT_EQ(morvekx_provider_module_new(nullptr), nullptr); }},
      {"morvekx_provider_module_new", "*filename != '\\0'",
       [] { EXPECT_EQ(morvekx_provider_module_new(""), nullptr); }},
      {"morvekx_provider_module_list_types", "module->list_types != NULL",
       [] {
         // The module was never put into use, so its list_types pointer is still null.
         const GType *types = nullptr;
         gint n = 0;
         morvekx_provider_module_list_types(module, &types, &n);
       }},
      {"morvekx_provider_plugin_register_type", "type_name != NULL && *type_name != '\\0'",
       [] {
         GTypeInfo info = {};
         EXPECT_EQ(morvekx_provider_plugin_register_type(MORVEKX_PROVIDER_PLUGIN(module), G_TYPE_OBJECT, "", &info,
                                                         GTypeFlags(0)),
                   G_TYPE_INVALID);
       }},
      {"morvekx_provider_plugin_add_interface", "G_TYPE_IS_INTERFACE (interface_type)",
       [] {
         // G_TYPE_OBJECT is a class, so passing it as the interface type fails the check.
         GInterfaceInfo info = {};
         morvekx_provider_plugin_add_interface(MORVEKX_PROVIDER_PLUGIN(module), G_TYPE_OBJECT, G_TYPE_OBJECT, &info);
       }},
      {"morvekx_provider_plugin_get_resident", "MORVEKX_IS_PROVIDER_PLUGIN (plugin)",
       [] { EXPECT_FALSE(morvekx_provider_plugin_get_resident(nullptr)); }},
      {"morvekx_provider_factory_list_providers", "MORVEKX_IS_PROVIDER_FACTORY (factory)",
       [] { EXPECT_EQ(morvekx_provider_factory_list_providers(nullptr, MORVEKX_TYPE_MENU_PROVIDER), nullptr); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + c.expression);
    // A new capture for each row keeps a message from one case from satisfying another.
    LogCapture log({"morvekx"});
    log.expect("morvekx", G_LOG_LEVEL_CRITICAL, std::string("*") + c.function + ":*'" + c.expression + "'*");
    c.call();
    log.check();
  }
  g_object_unref(module);
}
