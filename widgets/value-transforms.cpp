#include "widgets/value-transforms.h"

#include <cstdlib>
#include <cstring>

namespace {

// Settings are written as "TRUE"/"FALSE" by GLib's own value-to-string transform; anything else a
// user might have typed counts as on.
void string_to_boolean(const GValue *src, GValue *dest) {
  g_value_set_boolean(dest, g_strcmp0(g_value_get_string(src), "FALSE") != 0);
}

void string_to_int(const GValue *src, GValue *dest) {
  const gchar *s = g_value_get_string(src);
  g_value_set_int(dest, s ? gint(strtol(s, nullptr, 10)) : 0);
}

void string_to_uint(const GValue *src, GValue *dest) {
  const gchar *s = g_value_get_string(src);
  g_value_set_uint(dest, s ? guint(strtoul(s, nullptr, 10)) : 0);
}

// An unknown name falls back to the last value of the table, so a setting left behind by another
// version still reads as some valid value.
void string_to_enum(const GValue *src, GValue *dest) {
  const gchar *s = g_value_get_string(src);
  GEnumClass *klass = G_ENUM_CLASS(g_type_class_ref(G_VALUE_TYPE(dest)));
  gint value = 0;
  for (guint i = 0; i < klass->n_values; i++) {
    value = klass->values[i].value;
    if (s && strcmp(klass->values[i].value_name, s) == 0) break;
  }
  g_value_set_enum(dest, value);
  g_type_class_unref(klass);
}

}  // namespace

void _zub_value_register_string_transforms(gboolean replace_enum) {
  if (!g_value_type_transformable(G_TYPE_STRING, G_TYPE_BOOLEAN))
    g_value_register_transform_func(G_TYPE_STRING, G_TYPE_BOOLEAN, string_to_boolean);
  if (!g_value_type_transformable(G_TYPE_STRING, G_TYPE_INT))
    g_value_register_transform_func(G_TYPE_STRING, G_TYPE_INT, string_to_int);
  if (!g_value_type_transformable(G_TYPE_STRING, G_TYPE_UINT))
    g_value_register_transform_func(G_TYPE_STRING, G_TYPE_UINT, string_to_uint);
  if (replace_enum || !g_value_type_transformable(G_TYPE_STRING, G_TYPE_ENUM))
    g_value_register_transform_func(G_TYPE_STRING, G_TYPE_ENUM, string_to_enum);
}
