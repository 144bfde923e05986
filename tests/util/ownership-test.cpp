/*
 * Checks the helpers that tie C++ lifetimes to GLib: GObject types with a C++ struct as private
 * part, counted references, error out-pointers and mutex locks. The types are defined at file
 * scope by the macros under test; the tests then create and release instances. Constructors,
 * destructors and a finalize leave their traces in global counters and a list of strings. Those
 * are shared, so a test that reads them has to reset them first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/gobject.h"
#include "util/ref-ptr.h"

namespace {

// Both private structs count here, so a single derived object adds two to each counter.
int constructed = 0;
int destroyed = 0;

// The string and the vector need real constructor and destructor calls; the zero-filled memory
// GObject provides would not do.
struct BasePrivate {
  std::string name = "base";
  std::vector<int> values{1, 2, 3};
  BasePrivate() { ++constructed; }
  ~BasePrivate() { ++destroyed; }
};

struct DerivedPrivate {
  std::string extra = "derived";
  DerivedPrivate() { ++constructed; }
  ~DerivedPrivate() { ++destroyed; }
};

}  // namespace

G_BEGIN_DECLS
#define TEST_TYPE_BASE (test_base_get_type())
G_DECLARE_DERIVABLE_TYPE(TestBase, test_base, TEST, BASE, GObject)
struct _TestBaseClass {
  GObjectClass parent_class;
};
#define TEST_TYPE_DERIVED (test_derived_get_type())
G_DECLARE_FINAL_TYPE(TestDerived, test_derived, TEST, DERIVED, TestBase)
struct _TestDerived {
  // The parent must be the first member, since GObject treats one address as an instance of every
  // level.
  TestBase parent_instance;
};
G_END_DECLS

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(TestBase, test_base, G_TYPE_OBJECT, BasePrivate)
static void test_base_class_init(TestBaseClass *) {}
// Also runs for a derived object, before test_derived_init.
static void test_base_init(TestBase *self) {
  // The private part is already built when the type's own init runs.
  EXPECT_EQ(test_base_get_instance_private(self)->name, "base");
}

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(TestDerived, test_derived, TEST_TYPE_BASE, DerivedPrivate)
static void test_derived_class_init(TestDerivedClass *) {}
static void test_derived_init(TestDerived *self) { EXPECT_EQ(test_derived_get_instance_private(self)->extra, "derived"); }

TEST(CxxPrivate, EveryLevelIsBuiltAndDestroyedOnce) {
  constructed = destroyed = 0;
  {
    // adopt takes over the reference from g_object_new without adding one.
    morvek::RefPtr<GObject> object = morvek::RefPtr<GObject>::adopt(G_OBJECT(g_object_new(TEST_TYPE_DERIVED, nullptr)));
    EXPECT_EQ(constructed, 2);
    EXPECT_EQ(destroyed, 0);
    // The copy holds its own reference, so resetting the first pointer leaves the object alive
    // until the scope ends.
    morvek::RefPtr<GObject> second = object;
    object.reset();
    EXPECT_EQ(destroyed, 0);
  }
  // One for each level: 1 would mean a skipped destructor, more than 2 a repeated one.
  EXPECT_EQ(destroyed, 2);
}

TEST(Ownership, SinkOwnsAFloatingReferenceAndAddsOneOtherwise) {
  GObject *floating = G_OBJECT(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr));
  {
    auto held = morvek::RefPtr<GObject>::sink(floating);
    EXPECT_FALSE(g_object_is_floating(floating));
    // Keeps the object alive past the scope so its count can be read: 1 after sinking, 2 here, 1
    // again once held is gone.
    g_object_ref(floating);
  }
  // Only the extra reference taken above is left.
  EXPECT_EQ(G_OBJECT(floating)->ref_count, 1u);
  {
    // No longer floating, so this time sink adds a reference: 1 becomes 2 and falls back to 1.
    auto held = morvek::RefPtr<GObject>::sink(floating);
    EXPECT_EQ(G_OBJECT(floating)->ref_count, 2u);
  }
  g_object_unref(floating);
}

TEST(Ownership, OutPointerTakesWhatTheCalleeSetsAndDropsTheOldValue) {
  morvek::GErrorPtr error(g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_EXIST, "old"));
  // GLib warns when an error is set over an existing one, so out has to offer an empty slot
  // although the holder was full.
  auto fill = [](GError **e) { g_set_error_literal(e, G_FILE_ERROR, G_FILE_ERROR_NOENT, "new"); };
  fill(morvek::out(error));
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->message, "new");
  // A callee that sets nothing must leave the holder empty, not with the error of the call before.
  auto leave = [](GError **) {};
  leave(morvek::out(error));
  EXPECT_FALSE(error);
}

TEST(Ownership, MutexLockReleasesAtScopeEnd) {
  // A static GMutex is zeroed and needs no g_mutex_init.
  static GMutex mutex;
  {
    morvek::MutexLock lock(&mutex);
    EXPECT_FALSE(g_mutex_trylock(&mutex));
  }
  ASSERT_TRUE(g_mutex_trylock(&mutex));
  // The successful trylock above took the lock, so it has to be given back.
  g_mutex_unlock(&mutex);
}

G_BEGIN_DECLS
#define TEST_TYPE_WITH_IFACES (test_with_ifaces_get_type())
G_DECLARE_FINAL_TYPE(TestWithIfaces, test_with_ifaces, TEST, WITH_IFACES, GObject)
struct _TestWithIfaces {
  GObject parent_instance;
};
G_END_DECLS

namespace {
struct IfacesPrivate {
  std::string text = "x";
};
// Stays empty because the test asks just whether the type has the interface, and calls none of its
// methods.
void plugin_iface_init(GTypePluginClass *) {}
}  // namespace

// An interface listed in the code block expands to text with bare commas.
MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE_AND_CODE(TestWithIfaces, test_with_ifaces, G_TYPE_OBJECT, IfacesPrivate,
                                             G_IMPLEMENT_INTERFACE(G_TYPE_TYPE_PLUGIN, plugin_iface_init))
static void test_with_ifaces_class_init(TestWithIfacesClass *) {}
static void test_with_ifaces_init(TestWithIfaces *) {}

TEST(CxxPrivate, CodeBlockWithAnInterfaceRegistersIt) {
  EXPECT_TRUE(g_type_is_a(TEST_TYPE_WITH_IFACES, G_TYPE_TYPE_PLUGIN));
}

G_BEGIN_DECLS
#define TEST_TYPE_OWN_FINALIZE (test_own_finalize_get_type())
G_DECLARE_FINAL_TYPE(TestOwnFinalize, test_own_finalize, TEST, OWN_FINALIZE, GObject)
struct _TestOwnFinalize {
  GObject parent_instance;
};
G_END_DECLS

namespace {
// Records the steps of one finalization in the order in which they happen.
std::vector<std::string> order;
struct OwnFinalizePrivate {
  std::string name = "alive";
  ~OwnFinalizePrivate() { order.push_back("private destroyed"); }
};
}  // namespace

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(TestOwnFinalize, test_own_finalize, G_TYPE_OBJECT, OwnFinalizePrivate)
static void own_finalize(GObject *object) {
  // The private part is still whole while the type's own finalize runs.
  order.push_back("finalize sees " + test_own_finalize_get_instance_private(object)->name);
  // The private part is destroyed inside this call, so it must not be used afterwards.
  G_OBJECT_CLASS(test_own_finalize_parent_class)->finalize(object);
  order.push_back("parent finalized");
}
static void test_own_finalize_class_init(TestOwnFinalizeClass *klass) { G_OBJECT_CLASS(klass)->finalize = own_finalize; }
static void test_own_finalize_init(TestOwnFinalize *) {}

TEST(CxxPrivate, AFinalizeThatChainsUpRunsBeforeThePrivateIsDestroyed) {
  order.clear();
  g_object_unref(g_object_new(TEST_TYPE_OWN_FINALIZE, nullptr));
  // The middle entry is the point: the destructor runs after the type's own finalize has read the
  // name and before the chained call returns.
  EXPECT_EQ(order, (std::vector<std::string>{"finalize sees alive", "private destroyed", "parent finalized"}));
}
