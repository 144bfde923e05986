/*
 * Keeps one GObject property equal to another, in one direction or both, by handling the source's
 * notify signal and writing the converted value to the destination. Creating a binding checks both
 * properties, transfers the value once and then connects; later notifications go through
 * link_transfer to zub_bind_properties_transfer. The binding belongs to its signal handlers: when
 * one is disconnected or its object goes away, the handler's destroy notification frees the
 * binding. A pointer kept by the caller is therefore dead once either object is gone. The objects
 * are not referenced, so the release code has to know which of them still exists.
 */
#include "widgets/binding.h"

#include <string>

#include "util/check.h"

namespace {

// One direction of a binding. handler is the "notify::" handler on the direction's source;
// dst_handler is the handler on the destination that must not hear our own write (the other
// direction of a mutual binding; 0 for one-way bindings).
struct ZubBindingLink {
  // Not referenced. A one-way binding sets it to null when the destination goes away, which tells
  // the release that the weak reference is already used up.
  GObject *dst;
  GParamSpec *dst_pspec;
  gulong dst_handler;
  gulong handler;
  ZubBindingTransform transform;
  // Both links of a mutual binding hold the same pointer, so the destroy notification may take it
  // from either one.
  gpointer user_data;
};

gboolean copy_transform(const GValue *src_value, GValue *dst_value, gpointer) {
  return g_value_transform(src_value, dst_value);
}

// The notify signal hands over the source's pspec, so the link does not store it. In a mutual
// binding a change of object1 blocks the reverse handler on object2, writes object2 and unblocks
// the handler, so the write does not travel back. A value adjusted on the way is not sent back
// either: 150 written to a property limited to 100 leaves 150 in object1 and 100 in object2.
void link_transfer(GObject *src, GParamSpec *src_pspec, const ZubBindingLink &link) {
  if (link.dst_handler != 0) g_signal_handler_block(link.dst, link.dst_handler);
  zub_bind_properties_transfer(src, src_pspec, link.dst, link.dst_pspec, link.transform, link.user_data);
  if (link.dst_handler != 0) g_signal_handler_unblock(link.dst, link.dst_handler);
}

// Looks up a property for a binding; a missing or unusable property is reported to the caller
// that asked for the binding.
GParamSpec *find_property(const char *function, GObject *object, const gchar *name, GParamFlags needed) {
  GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), name);
  if (pspec == nullptr) {
    g_critical("%s: object class '%s' has no property named '%s'", function, G_OBJECT_TYPE_NAME(object), name);
    return nullptr;
  }
  // All the needed flags must be present, not just one of them. A construct-only property is
  // refused even as a mere source.
  if ((pspec->flags & needed) != needed || (pspec->flags & G_PARAM_CONSTRUCT_ONLY) != 0) {
    g_critical("%s: property '%s' of object class '%s' cannot be %s", function, name, G_OBJECT_TYPE_NAME(object),
               (needed & G_PARAM_WRITABLE) != 0 && (needed & G_PARAM_READABLE) != 0 ? "read and written"
               : (needed & G_PARAM_WRITABLE) != 0                                   ? "written"
                                                                                    : "read");
    return nullptr;
  }
  // The spec belongs to the object's class, so no reference is taken for the binding.
  return pspec;
}

// The detail after the colons limits the handler to changes of this one property.
std::string notify_signal(const gchar *property) { return std::string("notify::") + property; }

}  // namespace

struct _ZubBinding {
  // Kept because disconnecting needs the object as well as the handler id.
  GObject *src;
  GDestroyNotify destroy;
  ZubBindingLink link;
};

// The two objects are not stored separately: object1 is reverse.dst and object2 is direct.dst.
struct _ZubMutualBinding {
  GDestroyNotify destroy;
  // Set by the first handler to go, so that the second one neither runs destroy nor frees the
  // binding again.
  gboolean released;
  ZubBindingLink direct;   // object1 -> object2, connected on object1
  ZubBindingLink reverse;  // object2 -> object1, connected on object2
};

// The negation needs a boolean destination, while the source may be any type GLib can turn into
// one: an integer 5 becomes TRUE and is stored as FALSE. For another destination type the result
// is FALSE, and nothing is written.
gboolean zub_binding_transform_negate(const GValue *src_value, GValue *dst_value, gpointer) {
  if (!g_value_transform(src_value, dst_value) || !G_VALUE_HOLDS_BOOLEAN(dst_value)) return FALSE;
  g_value_set_boolean(dst_value, !g_value_get_boolean(dst_value));
  return TRUE;
}

void zub_bind_properties_transfer(GObject *src_object, GParamSpec *src_pspec, GObject *dst_object,
                                  GParamSpec *dst_pspec, ZubBindingTransform transform, gpointer user_data) {
  GValue src_value = G_VALUE_INIT;
  GValue dst_value = G_VALUE_INIT;
  g_value_init(&src_value, G_PARAM_SPEC_VALUE_TYPE(src_pspec));
  g_object_get_property(src_object, src_pspec->name, &src_value);
  // The transform learns from this type what it has to produce.
  g_value_init(&dst_value, G_PARAM_SPEC_VALUE_TYPE(dst_pspec));
  const gboolean result = transform(&src_value, &dst_value, user_data);
  // Both values are cleared before the check below, since that check returns from the function and
  // would otherwise leak a string or an object held in them.
  g_value_unset(&src_value);
  if (!result) g_value_unset(&dst_value);
  MK_RETURN_IF_FAIL(result);
  // Brings the value into the property's range before it is set: 150 for an integer property of 0
  // to 100 becomes 100.
  g_param_value_validate(dst_pspec, &dst_value);
  g_object_set_property(dst_object, dst_pspec->name, &dst_value);
  g_value_unset(&dst_value);
}

/* One-way bindings. */

namespace {

void one_way_notify(GObject *src, GParamSpec *pspec, ZubBinding *binding) { link_transfer(src, pspec, binding->link); }

void one_way_dst_finalized(gpointer data, GObject *) {
  auto *binding = static_cast<ZubBinding *>(data);
  // The weak reference is gone with the destination; the release must not remove it again.
  binding->link.dst = nullptr;
  // Disconnecting leads to one_way_release, which frees the binding, so nothing may use it after
  // this call.
  g_signal_handler_disconnect(binding->src, binding->link.handler);
}

// The destroy notification of the source's handler: runs once, when the source goes away or the
// handler is disconnected.
void one_way_release(gpointer data, GClosure *) {
  auto *binding = static_cast<ZubBinding *>(data);
  if (binding->destroy != nullptr) binding->destroy(binding->link.user_data);
  // Reached with dst still set when the source went first or the binding was unbound. Left in
  // place, the weak reference would later call one_way_dst_finalized with freed memory.
  if (binding->link.dst != nullptr) g_object_weak_unref(binding->link.dst, one_way_dst_finalized, binding);
  g_free(binding);
}

}  // namespace

ZubBinding *zub_binding_new_full(GObject *src_object, const gchar *src_property, GObject *dst_object,
                                 const gchar *dst_property, ZubBindingTransform transform,
                                 GDestroyNotify destroy_notify, gpointer user_data) {
  // The precondition messages quote these expressions as written.
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(G_IS_OBJECT (src_object), nullptr);
  MK_RETURN_VAL_IF_FAIL(src_property != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(G_IS_OBJECT (dst_object), nullptr);
  MK_RETURN_VAL_IF_FAIL(dst_property != NULL, nullptr);
  // clang-format on

  GParamSpec *src_pspec = find_property(__func__, src_object, src_property, G_PARAM_READABLE);
  if (src_pspec == nullptr) return nullptr;
  GParamSpec *dst_pspec = find_property(__func__, dst_object, dst_property, G_PARAM_WRITABLE);
  if (dst_pspec == nullptr) return nullptr;

  // Zeroed memory matters here: dst_handler stays 0, which makes link_transfer skip the blocking.
  auto *binding = g_new0(ZubBinding, 1);
  binding->src = src_object;
  binding->destroy = destroy_notify;
  binding->link.dst = dst_object;
  binding->link.dst_pspec = dst_pspec;
  binding->link.transform = transform != nullptr ? transform : copy_transform;
  binding->link.user_data = user_data;

  // A transform that fails here does not undo the binding. The destination keeps its value until a
  // later change of the source can be converted.
  zub_bind_properties_transfer(src_object, src_pspec, dst_object, dst_pspec, binding->link.transform, user_data);

  // The name comes from the pspec rather than from the caller, because the signal detail uses the
  // canonical spelling: a property asked for as "follow_state" notifies as "follow-state".
  binding->link.handler = g_signal_connect_data(src_object, notify_signal(src_pspec->name).c_str(),
                                                G_CALLBACK(one_way_notify), binding, one_way_release, GConnectFlags(0));
  // Lets the binding end with the destination too; the handler above only covers the end of the
  // source.
  g_object_weak_ref(dst_object, one_way_dst_finalized, binding);
  return binding;
}

ZubBinding *zub_binding_new(GObject *src_object, const gchar *src_property, GObject *dst_object,
                            const gchar *dst_property) {
  return zub_binding_new_full(src_object, src_property, dst_object, dst_property, nullptr, nullptr, nullptr);
}

ZubBinding *zub_binding_new_with_negation(GObject *src_object, const gchar *src_property, GObject *dst_object,
                                          const gchar *dst_property) {
  return zub_binding_new_full(src_object, src_property, dst_object, dst_property, zub_binding_transform_negate, nullptr,
                              nullptr);
}

// The disconnection runs the destroy notification and frees the binding through one_way_release,
// so the pointer must not be used afterwards.
void zub_binding_unbind(ZubBinding *binding) {
  MK_RETURN_IF_FAIL(binding != NULL);
  g_signal_handler_disconnect(binding->src, binding->link.handler);
}

/* Mutual bindings. */

namespace {

void direct_notify(GObject *object1, GParamSpec *pspec, ZubMutualBinding *binding) {
  link_transfer(object1, pspec, binding->direct);
}

void reverse_notify(GObject *object2, GParamSpec *pspec, ZubMutualBinding *binding) {
  link_transfer(object2, pspec, binding->reverse);
}

// Either handler's destruction (its object went away, or the binding was unbound) releases the
// binding; disconnecting the other handler then reports back here once more and is ignored.
void mutual_link_gone(ZubMutualBinding *binding, ZubBindingLink &gone, ZubBindingLink &other) {
  // Cleared first, so that the outer call, if there is one, sees that this handler no longer needs
  // disconnecting.
  gone.handler = 0;
  if (binding->released) return;
  binding->released = TRUE;
  // Runs before the other handler is looked at. Should the callback end the other object, that
  // handler reports here, finds released set and only zeroes its id, and the test below then skips
  // it.
  if (binding->destroy != nullptr) binding->destroy(gone.user_data);
  // The remaining object is the gone link's destination, where the other link is connected.
  if (other.handler != 0) g_signal_handler_disconnect(gone.dst, other.handler);
  g_free(binding);
}

void direct_gone(gpointer data, GClosure *) {
  auto *binding = static_cast<ZubMutualBinding *>(data);
  mutual_link_gone(binding, binding->direct, binding->reverse);
}

void reverse_gone(gpointer data, GClosure *) {
  auto *binding = static_cast<ZubMutualBinding *>(data);
  mutual_link_gone(binding, binding->reverse, binding->direct);
}

}  // namespace

ZubMutualBinding *zub_mutual_binding_new_full(GObject *object1, const gchar *property1, GObject *object2,
                                              const gchar *property2, ZubBindingTransform transform,
                                              ZubBindingTransform reverse_transform, GDestroyNotify destroy_notify,
                                              gpointer user_data) {
  // The precondition messages quote these expressions as written.
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(G_IS_OBJECT (object1), nullptr);
  MK_RETURN_VAL_IF_FAIL(property1 != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(G_IS_OBJECT (object2), nullptr);
  MK_RETURN_VAL_IF_FAIL(property2 != NULL, nullptr);
  // clang-format on

  const auto read_write = GParamFlags(G_PARAM_READABLE | G_PARAM_WRITABLE);
  // Both properties must be readable and writable, as each is the source of one link and the
  // destination of the other.
  GParamSpec *pspec1 = find_property(__func__, object1, property1, read_write);
  if (pspec1 == nullptr) return nullptr;
  GParamSpec *pspec2 = find_property(__func__, object2, property2, read_write);
  if (pspec2 == nullptr) return nullptr;

  auto *binding = g_new0(ZubMutualBinding, 1);
  binding->destroy = destroy_notify;
  binding->direct.dst = object2;
  binding->direct.dst_pspec = pspec2;
  binding->direct.transform = transform != nullptr ? transform : copy_transform;
  binding->direct.user_data = user_data;
  binding->reverse.dst = object1;
  binding->reverse.dst_pspec = pspec1;
  binding->reverse.transform = reverse_transform != nullptr ? reverse_transform : copy_transform;
  binding->reverse.user_data = user_data;

  // Object1 wins at the start.
  zub_bind_properties_transfer(object1, pspec1, object2, pspec2, binding->direct.transform, user_data);

  // Connected only after the first transfer, so object2's notification of that write is not
  // carried back to object1. Both ids must exist before either dst_handler can be filled in.
  binding->direct.handler = g_signal_connect_data(object1, notify_signal(pspec1->name).c_str(),
                                                  G_CALLBACK(direct_notify), binding, direct_gone, GConnectFlags(0));
  binding->reverse.handler = g_signal_connect_data(object2, notify_signal(pspec2->name).c_str(),
                                                   G_CALLBACK(reverse_notify), binding, reverse_gone, GConnectFlags(0));
  // Each write must not wake the handler that would carry it straight back.
  binding->direct.dst_handler = binding->reverse.handler;
  binding->reverse.dst_handler = binding->direct.handler;
  return binding;
}

ZubMutualBinding *zub_mutual_binding_new(GObject *object1, const gchar *property1, GObject *object2,
                                         const gchar *property2) {
  return zub_mutual_binding_new_full(object1, property1, object2, property2, nullptr, nullptr, nullptr, nullptr);
}

// Negation is used in both directions, so both properties have to be boolean for changes to pass
// each way.
ZubMutualBinding *zub_mutual_binding_new_with_negation(GObject *object1, const gchar *property1, GObject *object2,
                                                       const gchar *property2) {
  return zub_mutual_binding_new_full(object1, property1, object2, property2, zub_binding_transform_negate,
                                     zub_binding_transform_negate, nullptr, nullptr);
}

void zub_mutual_binding_unbind(ZubMutualBinding *binding) {
  MK_RETURN_IF_FAIL(binding != NULL);
  // The direct handler is connected on object1, which is reverse.dst. Removing this one is enough,
  // since direct_gone then disconnects the reverse handler and frees the binding.
  g_signal_handler_disconnect(binding->reverse.dst, binding->direct.handler);
}
