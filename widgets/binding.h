// Property bindings: a destination property that follows a source property (ZubBinding), or two
// properties that follow each other (ZubMutualBinding), with an optional value transformation.
// Neither object is referenced; a binding lives until it is unbound or either object is
// finalized, and its user data's destroy notification runs exactly once at that moment.
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

typedef struct _ZubBinding ZubBinding;
typedef struct _ZubMutualBinding ZubMutualBinding;

/* Fills dst_value (initialised to the destination property's type) from src_value; FALSE means
 * the value could not be converted and the destination stays as it is. */
typedef gboolean (*ZubBindingTransform)(const GValue *src_value, GValue *dst_value, gpointer user_data);

/* g_value_transform, then the boolean negation of the result. */
gboolean zub_binding_transform_negate(const GValue *src_value, GValue *dst_value, gpointer user_data);

/* The destination starts with the source's value and follows every change of it. A NULL
 * transform copies through g_value_transform. Returns NULL (and keeps the user data) when an
 * object lacks the property or the properties cannot be read and written as needed. */
ZubBinding *zub_binding_new_full(GObject *src_object, const gchar *src_property, GObject *dst_object,
                                 const gchar *dst_property, ZubBindingTransform transform,
                                 GDestroyNotify destroy_notify, gpointer user_data);
ZubBinding *zub_binding_new(GObject *src_object, const gchar *src_property, GObject *dst_object,
                            const gchar *dst_property);
ZubBinding *zub_binding_new_with_negation(GObject *src_object, const gchar *src_property, GObject *dst_object,
                                          const gchar *dst_property);
/* Releases the binding; it must still be alive. */
void zub_binding_unbind(ZubBinding *binding);

/* Object2 starts with object1's value; afterwards a change on either side reaches the other once. */
ZubMutualBinding *zub_mutual_binding_new_full(GObject *object1, const gchar *property1, GObject *object2,
                                              const gchar *property2, ZubBindingTransform transform,
                                              ZubBindingTransform reverse_transform, GDestroyNotify destroy_notify,
                                              gpointer user_data);
ZubMutualBinding *zub_mutual_binding_new(GObject *object1, const gchar *property1, GObject *object2,
                                         const gchar *property2);
ZubMutualBinding *zub_mutual_binding_new_with_negation(GObject *object1, const gchar *property1, GObject *object2,
                                                       const gchar *property2);
void zub_mutual_binding_unbind(ZubMutualBinding *binding);

/* One transfer: reads the source property, transforms it, validates the result against the
 * destination property (clamping it into range) and sets it. */
void zub_bind_properties_transfer(GObject *src_object, GParamSpec *src_pspec, GObject *dst_object,
                                  GParamSpec *dst_pspec, ZubBindingTransform transform, gpointer user_data);

G_END_DECLS
