/*
 * Checks one-way and mutual property bindings between GObjects, using a small test type whose
 * properties are plain fields. A typical test creates two such objects, binds a property of one to
 * a property of the other, then sets values with g_object_set and reads the fields directly.
 * NotifyCount shows how often a property was written, and LogCapture checks what the binding code
 * logged. Further tests cover how a binding ends, with count_destroy counting the releases of its
 * user data, and calls that must return null.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "widgets/binding.h"
#include "tests/common/gtk-helpers.h"

namespace {

// A small object with an int in 0..100, a wider int and a boolean.
struct ZubTestProps {
  // Must stay the first member: the reinterpret_casts below rely on a ZubTestProps and its GObject
  // sharing one address.
  GObject parent;
  gint number;
  gint wide;
  gboolean flag;
};
struct ZubTestPropsClass {
  GObjectClass parent_class;
};

enum { PROP_0, PROP_NUMBER, PROP_WIDE, PROP_FLAG };

GType zub_test_props_get_type();
// The macro declares the init and class_init functions defined below, so their names must keep
// this prefix. GObject zero-fills a new instance, which is why the empty init still matches the
// defaults in the param specs.
G_DEFINE_TYPE(ZubTestProps, zub_test_props, G_TYPE_OBJECT)

void zub_test_props_init(ZubTestProps *) {}

void zub_test_props_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  auto *self = reinterpret_cast<ZubTestProps *>(object);
  switch (id) {
    case PROP_NUMBER:
      g_value_set_int(value, self->number);
      break;
    case PROP_WIDE:
      g_value_set_int(value, self->wide);
      break;
    case PROP_FLAG:
      g_value_set_boolean(value, self->flag);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// Stores the value without a range check, since GObject validates it against the param spec first.
// Nor does it notify: g_object_set does so afterwards, even when the value is unchanged, so the
// notify counts in the tests are counts of writes.
void zub_test_props_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  auto *self = reinterpret_cast<ZubTestProps *>(object);
  switch (id) {
    case PROP_NUMBER:
      self->number = g_value_get_int(value);
      break;
    case PROP_WIDE:
      self->wide = g_value_get_int(value);
      break;
    case PROP_FLAG:
      self->flag = g_value_get_boolean(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void zub_test_props_class_init(ZubTestPropsClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->get_property = zub_test_props_get_property;
  object_class->set_property = zub_test_props_set_property;
  g_object_class_install_property(object_class, PROP_NUMBER,
                                  g_param_spec_int("number", nullptr, nullptr, 0, 100, 0, G_PARAM_READWRITE));
  g_object_class_install_property(object_class, PROP_WIDE,
                                  g_param_spec_int("wide", nullptr, nullptr, -1000, 1000, 0, G_PARAM_READWRITE));
  g_object_class_install_property(object_class, PROP_FLAG,
                                  g_param_spec_boolean("flag", nullptr, nullptr, FALSE, G_PARAM_READWRITE));
}

GObject *new_props() { return G_OBJECT(g_object_new(zub_test_props_get_type(), nullptr)); }
gint number(GObject *o) { return reinterpret_cast<ZubTestProps *>(o)->number; }
gint wide(GObject *o) { return reinterpret_cast<ZubTestProps *>(o)->wide; }
gboolean flag(GObject *o) { return reinterpret_cast<ZubTestProps *>(o)->flag; }

// Counts "notify::<property>" emissions on one object.
struct NotifyCount {
  // The handler keeps the address of count and is not disconnected here, so the object must not
  // notify once this struct has left its scope or been moved. The unary plus turns the lambda into
  // a plain function pointer, which G_CALLBACK can cast.
  NotifyCount(GObject *object, const char *property) {
    g_signal_connect(object, (std::string("notify::") + property).c_str(),
                     G_CALLBACK(+[](GObject *, GParamSpec *, int *n) { ++*n; }), &count);
  }
  int count = 0;
};

void count_destroy(gpointer data) { ++*static_cast<int *>(data); }

TEST(Binding, OneWayStartsInStepAndFollowsTheSourceOnly) {
  GObject *src = new_props(), *dst = new_props();
  g_object_set(src, "number", 42, nullptr);
  // Attached after the first set, so src_notes stays at 0 until 7 is written, while dst_notes sees
  // the write of 42 made at creation.
  NotifyCount dst_notes(dst, "number"), src_notes(src, "number");

  ASSERT_NE(zub_binding_new(src, "number", dst, "number"), nullptr);
  EXPECT_EQ(number(dst), 42);
  EXPECT_EQ(dst_notes.count, 1);

  g_object_set(src, "number", 7, nullptr);
  EXPECT_EQ(number(dst), 7);
  EXPECT_EQ(dst_notes.count, 2);

  // This write is the third notification of dst. If it travelled back, src would read 3 and
  // src_notes 2.
  g_object_set(dst, "number", 3, nullptr);
  EXPECT_EQ(number(src), 7);
  EXPECT_EQ(src_notes.count, 1);

  // Another property of the source does not wake the binding.
  g_object_set(src, "flag", TRUE, nullptr);
  EXPECT_EQ(dst_notes.count, 3);
  g_object_unref(src);
  g_object_unref(dst);
}

TEST(Binding, NegationHoldsAtCreationAndOnEveryChange) {
  GObject *src = new_props(), *dst = new_props(), *from_int = new_props();
  g_object_set(src, "flag", TRUE, nullptr);
  ASSERT_NE(zub_binding_new_with_negation(src, "flag", dst, "flag"), nullptr);
  EXPECT_FALSE(flag(dst));
  g_object_set(src, "flag", FALSE, nullptr);
  EXPECT_TRUE(flag(dst));
  g_object_set(src, "flag", TRUE, nullptr);
  EXPECT_FALSE(flag(dst));

  // An int goes through the int-to-boolean conversion first: zero is FALSE, so its negation TRUE.
  ASSERT_NE(zub_binding_new_with_negation(src, "number", from_int, "flag"), nullptr);
  // The int was not set on src before this, so the conversion starts from 0; writing 5 then gives
  // TRUE and, negated, FALSE.
  EXPECT_TRUE(flag(from_int));
  g_object_set(src, "number", 5, nullptr);
  EXPECT_FALSE(flag(from_int));
  g_object_unref(src);
  g_object_unref(dst);
  g_object_unref(from_int);
}

TEST(Binding, ValidationClampsIntoTheDestinationRange) {
  GObject *src = new_props(), *dst = new_props();
  g_object_set(src, "wide", 500, nullptr);
  morvek::test::LogCapture log({"zub"}, G_LOG_LEVEL_MASK);
  ASSERT_NE(zub_binding_new(src, "wide", dst, "number"), nullptr);
  // 500 lies above the destination's 0 to 100 and becomes 100, -5 below it becomes 0, and 64
  // passes unchanged.
  EXPECT_EQ(number(dst), 100);
  g_object_set(src, "wide", -5, nullptr);
  EXPECT_EQ(number(dst), 0);
  g_object_set(src, "wide", 64, nullptr);
  EXPECT_EQ(number(dst), 64);
  log.check();
  g_object_unref(src);
  g_object_unref(dst);
}

// Halves even ints and refuses odd ones. The call is counted before the parity check, so refusals
// count too, and dst is left unwritten on FALSE. Comparing the remainder with 0 also catches
// negative odd values, where it is -1.
gboolean halve_even(const GValue *src, GValue *dst, gpointer user_data) {
  ++*static_cast<int *>(user_data);
  gint v = g_value_get_int(src);
  if (v % 2 != 0) return FALSE;
  g_value_set_int(dst, v / 2);
  return TRUE;
}

TEST(Binding, FailedTransformLeavesTheDestinationAndKeepsTheBinding) {
  GObject *src = new_props(), *dst = new_props();
  g_object_set(src, "wide", 80, nullptr);
  int calls = 0;
  // The null is the destroy notify: calls lives on the stack, so there is nothing to release, but
  // it must outlive the binding. Creation runs the transform at once, turning 80 into 40.
  ASSERT_NE(zub_binding_new_full(src, "wide", dst, "number", halve_even, nullptr, &calls), nullptr);
  EXPECT_EQ(number(dst), 40);
  {
    morvek::test::LogCapture log({"zub"}, G_LOG_LEVEL_MASK);
    log.expect("zub", G_LOG_LEVEL_CRITICAL, "*zub_bind_properties_transfer: assertion 'result' failed*");
    g_object_set(src, "wide", 31, nullptr);
    EXPECT_EQ(number(dst), 40);
    log.check();
  }
  g_object_set(src, "wide", 12, nullptr);
  EXPECT_EQ(number(dst), 6);
  EXPECT_EQ(calls, 3);
  g_object_unref(src);
  g_object_unref(dst);
}

TEST(MutualBinding, EachChangeReachesTheOtherSideOnce) {
  GObject *a = new_props(), *b = new_props();
  g_object_set(a, "number", 10, nullptr);
  g_object_set(b, "number", 90, nullptr);
  NotifyCount a_notes(a, "number"), b_notes(b, "number");

  ASSERT_NE(zub_mutual_binding_new(a, "number", b, "number"), nullptr);
  EXPECT_EQ(number(b), 10) << "object1 wins at the start";
  // Creation writes 10 over b's 90 and nothing to a. Afterwards one set adds one to both counts;
  // an echo back to the side that was set would add a second there.
  EXPECT_EQ(a_notes.count, 0);
  EXPECT_EQ(b_notes.count, 1);

  g_object_set(a, "number", 20, nullptr);
  EXPECT_EQ(number(b), 20);
  EXPECT_EQ(a_notes.count, 1);
  EXPECT_EQ(b_notes.count, 2);

  g_object_set(b, "number", 30, nullptr);
  EXPECT_EQ(number(a), 30);
  EXPECT_EQ(a_notes.count, 2);
  EXPECT_EQ(b_notes.count, 3);
  g_object_unref(a);
  g_object_unref(b);
}

TEST(MutualBinding, NegatesBothWaysAndClampsEachDirection) {
  GObject *a = new_props(), *b = new_props();
  g_object_set(a, "flag", TRUE, nullptr);
  ASSERT_NE(zub_mutual_binding_new_with_negation(a, "flag", b, "flag"), nullptr);
  EXPECT_FALSE(flag(b));
  g_object_set(b, "flag", TRUE, nullptr);
  EXPECT_FALSE(flag(a));
  g_object_set(a, "flag", TRUE, nullptr);
  EXPECT_FALSE(flag(b));

  GObject *narrow = new_props(), *broad = new_props();
  // Creation copies narrow's 0 to broad. The later 700 exceeds the limit of the narrow property
  // and arrives as 100, so the two sides then differ.
  ASSERT_NE(zub_mutual_binding_new(narrow, "number", broad, "wide"), nullptr);
  g_object_set(broad, "wide", 700, nullptr);
  EXPECT_EQ(number(narrow), 100);
  // The clamped value is not sent back: the echo is blocked.
  EXPECT_EQ(wide(broad), 700);
  for (GObject *o : {a, b, narrow, broad}) g_object_unref(o);
}

enum class End { kFinalizeFirst, kFinalizeSecond, kUnbind };

struct LifetimeCase {
  bool mutual;
  End end;
  const char *name;
};

class BindingLifetime : public ::testing::TestWithParam<LifetimeCase> {};

// Whichever way a binding ends, its user data is released exactly once, and the survivor can
// change freely afterwards (under AddressSanitizer a use of the freed binding would show here).
TEST_P(BindingLifetime, ReleasesOnceWhicheverEndComesFirst) {
  const auto &c = GetParam();
  GObject *first = new_props(), *second = new_props();
  int destroyed = 0;
  ZubBinding *one_way = nullptr;
  ZubMutualBinding *mutual = nullptr;
  if (c.mutual)
    mutual =
        zub_mutual_binding_new_full(first, "number", second, "number", nullptr, nullptr, count_destroy, &destroyed);
  else
    one_way = zub_binding_new_full(first, "number", second, "number", nullptr, count_destroy, &destroyed);
  ASSERT_TRUE(one_way != nullptr || mutual != nullptr);
  g_object_set(first, "number", 5, nullptr);
  ASSERT_EQ(number(second), 5);

  GObject *survivor = nullptr;
  switch (c.end) {
    case End::kFinalizeFirst:
      // Drops the reference from new_props(). The binding must not hold one of its own, or the
      // object would live on and destroyed would stay 0.
      g_object_unref(first);
      survivor = second;
      break;
    case End::kFinalizeSecond:
      g_object_unref(second);
      survivor = first;
      break;
    case End::kUnbind:
      // Both objects are still alive here. After either has been finalized the binding is gone
      // too, and its pointer must not be used.
      if (c.mutual)
        zub_mutual_binding_unbind(mutual);
      else
        zub_binding_unbind(one_way);
      break;
  }
  EXPECT_EQ(destroyed, 1);

  if (survivor != nullptr) {
    g_object_set(survivor, "number", 9, nullptr);
    g_object_unref(survivor);
  } else {
    g_object_set(first, "number", 9, nullptr);
    // Once unbound the objects drift apart, the mutual kind included: first takes 9 while second
    // keeps 5, then second takes 1 while first keeps 9.
    EXPECT_EQ(number(second), 5);
    g_object_set(second, "number", 1, nullptr);
    EXPECT_EQ(number(first), 9);
    g_object_unref(first);
    g_object_unref(second);
  }
  // Checked again because the last unrefs would release the data a second time if a finalize hook
  // had been left behind.
  EXPECT_EQ(destroyed, 1);
}

INSTANTIATE_TEST_SUITE_P(Ends, BindingLifetime,
                         ::testing::Values(LifetimeCase{false, End::kFinalizeFirst, "OneWaySourceFinalized"},
                                           LifetimeCase{false, End::kFinalizeSecond, "OneWayDestinationFinalized"},
                                           LifetimeCase{false, End::kUnbind, "OneWayUnbound"},
                                           LifetimeCase{true, End::kFinalizeFirst, "MutualObject1Finalized"},
                                           LifetimeCase{true, End::kFinalizeSecond, "MutualObject2Finalized"},
                                           LifetimeCase{true, End::kUnbind, "MutualUnbound"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Binding, RefusesNonObjectsAndUnknownProperties) {
  GObject *o = new_props();
  int destroyed = 0;
  morvek::test::LogCapture log({"zub"}, G_LOG_LEVEL_MASK);
  // One pattern per call below, in the same order. The short constructors report the name of the
  // _full function they go through.
  for (const char *expected : {"*zub_binding_new_full: assertion 'G_IS_OBJECT (src_object)' failed*",
                               "*zub_binding_new_full: assertion 'G_IS_OBJECT (dst_object)' failed*",
                               "*zub_mutual_binding_new_full: assertion 'G_IS_OBJECT (object1)' failed*",
                               "*zub_mutual_binding_new_full: assertion 'G_IS_OBJECT (object2)' failed*"})
    log.expect("zub", G_LOG_LEVEL_CRITICAL, expected);
  EXPECT_EQ(zub_binding_new(nullptr, "number", o, "number"), nullptr);
  EXPECT_EQ(zub_binding_new(o, "number", nullptr, "number"), nullptr);
  EXPECT_EQ(zub_mutual_binding_new(nullptr, "number", o, "number"), nullptr);
  EXPECT_EQ(zub_mutual_binding_new(o, "number", nullptr, "number"), nullptr);
  log.check();

  for (int i = 0; i < 2; ++i) log.expect("zub", G_LOG_LEVEL_MASK, "*has no property named 'missing'*");
  EXPECT_EQ(zub_binding_new_full(o, "missing", o, "number", nullptr, count_destroy, &destroyed), nullptr);
  EXPECT_EQ(zub_mutual_binding_new(o, "number", o, "missing"), nullptr);
  log.check();
  // A refused binding does not release the user data, so it stays with the caller.
  EXPECT_EQ(destroyed, 0);
  g_object_unref(o);
}

}  // namespace
