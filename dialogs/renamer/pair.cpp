/*
 * Makes, copies and frees pairs of a file and its new name, singly or as whole lists. Copies go
 * through morvek_renamer_pair_new, so each holds its own file reference and string and outlives
 * the pair it came from.
 */
#include "dialogs/renamer/pair.h"

#include "util/check.h"

namespace {

gpointer pair_copy(gpointer boxed) {
  auto *pair = static_cast<MorvekRenamerPair *>(boxed);
  return morvek_renamer_pair_new(pair->file, pair->name);
}

}  // namespace

GType morvek_renamer_pair_get_type(void) {
  static gsize type = 0;
  // Only the first caller registers the type; a second registration under the same name would
  // fail.
  if (g_once_init_enter(&type)) {
    GType id = g_boxed_type_register_static(g_intern_static_string("MorvekRenamerPair"), pair_copy,
                                            reinterpret_cast<GBoxedFreeFunc>(morvek_renamer_pair_free));
    g_once_init_leave(&type, id);
  }
  return type;
}

MorvekRenamerPair *morvek_renamer_pair_new(MorvekFile *file, const gchar *name) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), NULL);
  MK_RETURN_VAL_IF_FAIL(name != NULL, NULL);
  auto *pair = g_slice_new(MorvekRenamerPair);
  pair->file = MORVEK_FILE(g_object_ref(file));
  pair->name = g_strdup(name);
  return pair;
}

void morvek_renamer_pair_free(MorvekRenamerPair *pair) {
  if (pair == nullptr) return;
  g_object_unref(pair->file);
  g_free(pair->name);
  g_slice_free(MorvekRenamerPair, pair);
}

GList *morvek_renamer_pair_list_copy(GList *pair_list) {
  GList *copy = nullptr;
  // Prepending from the tail keeps the order without walking the growing copy for each pair: a, b
  // gives b, then a, b.
  for (GList *lp = g_list_last(pair_list); lp != nullptr; lp = lp->prev)
    copy = g_list_prepend(copy, pair_copy(lp->data));
  return copy;
}

void morvek_renamer_pair_list_free(GList *pair_list) {
  g_list_free_full(pair_list, reinterpret_cast<GDestroyNotify>(morvek_renamer_pair_free));
}
