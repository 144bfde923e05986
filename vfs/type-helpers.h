// Type-registration and GValue helpers of the virtual file system; not for use outside vfs/.
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

// Registers a static type with exactly these class and instance functions and sizes (no base
// init or finalize, no class data, no value table).
GType _morvek_vfs_g_type_register_simple(GType type_parent, const gchar *type_name, guint class_size,
                                         GClassInitFunc class_init, guint instance_size,
                                         GInstanceInitFunc instance_init, GTypeFlags flags);

// Unsets each of the n_values values, the last first, and frees the array with g_free.
void _morvek_vfs_g_value_array_free(GValue *values, guint n_values);

G_END_DECLS
