/*
 * Fills a GTypeInfo to register a static type, and releases arrays of GValues.
 */
#include "vfs/type-helpers.h"

GType _morvek_vfs_g_type_register_simple(GType type_parent, const gchar *type_name, guint class_size,
                                         GClassInitFunc class_init, guint instance_size,
                                         GInstanceInitFunc instance_init, GTypeFlags flags) {
  GTypeInfo info = {};
  info.class_size = static_cast<guint16>(class_size);
  info.class_init = class_init;
  info.instance_size = static_cast<guint16>(instance_size);
  info.instance_init = instance_init;
  // Interning gives the name storage that lasts for the whole process, so the caller's string may
  // be temporary.
  return g_type_register_static(type_parent, g_intern_string(type_name), &info, flags);
}

void _morvek_vfs_g_value_array_free(GValue *values, guint n_values) {
  for (guint n = n_values; n > 0; --n) g_value_unset(&values[n - 1]);
  g_free(values);
}
