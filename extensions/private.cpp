/*
 * Ties each object in a list to an owner by storing a counted reference on it.
 */
#include "extensions/private.h"

void _morvekx_object_list_take_reference(GList *objects, gpointer owner) {
  static GQuark quark = g_quark_from_static_string("morvekx-object-list");
  // Each object takes its own reference; storing again under the same quark releases the previous
  // owner.
  for (GList *lp = objects; lp != nullptr; lp = lp->next)
    g_object_set_qdata_full(G_OBJECT(lp->data), quark, g_object_ref(owner), g_object_unref);
}
