// Type definition for GObject types whose private part is a C++ struct. GLib allocates instances
// zeroed and runs no constructor, so a private struct with std:: members or smart pointers must be
// built in place when the instance is made and destroyed when it is finalized. These macros do
// both, so that no type can forget either half.
//
// Use them in place of G_DEFINE_TYPE_WITH_PRIVATE. The private struct is reached through
// t_n##_get_instance_private(self), as with GLib's macro, and is built before the type's own
// init runs. It is destroyed after the type's own finalize (if it has one) and before the parent's:
// t_n##_parent_class points at a copy of the parent's class whose finalize slot destroys the
// private part and then runs the parent's real finalize, so a finalize that chains up as GLib
// code does reaches it, and a type without finalize gets it directly. The copy is taken once the
// parent class is complete; every other slot is the parent's own.
#pragma once

#include <glib-object.h>

#include <new>

namespace morvek::detail {

// A copy of the parent's class structure with its finalize replaced; lives as long as the type.
inline gpointer parent_class_with_finalize(gpointer real_parent, void (*finalize)(GObject *)) {
  GTypeQuery query;
  g_type_query(G_TYPE_FROM_CLASS(real_parent), &query);
  gpointer copy = g_memdup2(real_parent, query.class_size);
  G_OBJECT_CLASS(copy)->finalize = finalize;
  return copy;
}

}  // namespace morvek::detail

#define MORVEK_DEFINE_TYPE_EXTENDED_CXX(TN, t_n, T_P, flags, Priv, ...)                                         \
  static void t_n##_init(TN *self);                                                                            \
  static void t_n##_class_init(TN##Class *klass);                                                              \
  static GType t_n##_get_type_once(void);                                                                      \
  static gpointer t_n##_parent_class = nullptr;                                                                \
  static GObjectClass *t_n##_real_parent_class = nullptr;                                                      \
  static gint TN##_private_offset;                                                                             \
  [[maybe_unused]] static inline Priv *t_n##_get_instance_private(gconstpointer self) {                        \
    return static_cast<Priv *>(G_STRUCT_MEMBER_P(const_cast<gpointer>(self), TN##_private_offset));            \
  }                                                                                                            \
  static void t_n##_cxx_finalize(GObject *object) {                                                            \
    t_n##_get_instance_private(object)->~Priv();                                                               \
    t_n##_real_parent_class->finalize(object);                                                                 \
  }                                                                                                            \
  static void t_n##_class_intern_init(gpointer klass, gpointer) {                                              \
    t_n##_real_parent_class = G_OBJECT_CLASS(g_type_class_peek_parent(klass));                                 \
    t_n##_parent_class = morvek::detail::parent_class_with_finalize(t_n##_real_parent_class, t_n##_cxx_finalize); \
    g_type_class_adjust_private_offset(klass, &TN##_private_offset);                                           \
    t_n##_class_init(static_cast<TN##Class *>(klass));                                                         \
    if (G_OBJECT_CLASS(klass)->finalize == t_n##_real_parent_class->finalize)                                  \
      G_OBJECT_CLASS(klass)->finalize = t_n##_cxx_finalize;                                                    \
  }                                                                                                            \
  static void t_n##_cxx_instance_init(GTypeInstance *instance, gpointer) {                                     \
    new (t_n##_get_instance_private(instance)) Priv();                                                         \
    t_n##_init(reinterpret_cast<TN *>(instance));                                                              \
  }                                                                                                            \
  GType t_n##_get_type(void) {                                                                                 \
    static gsize type_id = 0;                                                                                  \
    if (g_once_init_enter(&type_id)) g_once_init_leave(&type_id, t_n##_get_type_once());                       \
    return type_id;                                                                                            \
  }                                                                                                            \
  G_NO_INLINE static GType t_n##_get_type_once(void) {                                                         \
    GTypeInfo info = {};                                                                                       \
    info.class_size = sizeof(TN##Class);                                                                       \
    info.class_init = t_n##_class_intern_init;                                                                 \
    info.instance_size = sizeof(TN);                                                                           \
    info.instance_init = t_n##_cxx_instance_init;                                                              \
    GType g_define_type_id = g_type_register_static(T_P, g_intern_static_string(#TN), &info, GTypeFlags(flags)); \
    TN##_private_offset = g_type_add_instance_private(g_define_type_id, sizeof(Priv));                         \
    {__VA_ARGS__;}                                                                                             \
    return g_define_type_id;                                                                                   \
  }

#define MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(TN, t_n, T_P, Priv) MORVEK_DEFINE_TYPE_EXTENDED_CXX(TN, t_n, T_P, 0, Priv, {})
// The code (G_IMPLEMENT_INTERFACE and the like) may hold commas once expanded, so it is passed on
// as the variable arguments.
#define MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE_AND_CODE(TN, t_n, T_P, Priv, ...) \
  MORVEK_DEFINE_TYPE_EXTENDED_CXX(TN, t_n, T_P, 0, Priv, __VA_ARGS__)
#define MORVEK_DEFINE_ABSTRACT_TYPE_WITH_CXX_PRIVATE(TN, t_n, T_P, Priv) \
  MORVEK_DEFINE_TYPE_EXTENDED_CXX(TN, t_n, T_P, G_TYPE_FLAG_ABSTRACT, Priv, {})
#define MORVEK_DEFINE_ABSTRACT_TYPE_WITH_CXX_PRIVATE_AND_CODE(TN, t_n, T_P, Priv, ...) \
  MORVEK_DEFINE_TYPE_EXTENDED_CXX(TN, t_n, T_P, G_TYPE_FLAG_ABSTRACT, Priv, __VA_ARGS__)
