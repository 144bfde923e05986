// A renamer's saved settings as a map, for the tests of the renamer base and of the renamers built
// on it: what morvekx_renamer_save writes and what morvekx_renamer_load is given.
#pragma once

#include <map>
#include <string>

#include "extensions/renamer.h"

namespace morvek::test {

using RenamerSettings = std::map<std::string, std::string>;

inline RenamerSettings save_renamer(MorvekxRenamer *renamer) {
  GHashTable *table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  morvekx_renamer_save(renamer, table);
  RenamerSettings out;
  GHashTableIter iter;
  gpointer key, value;
  g_hash_table_iter_init(&iter, table);
  while (g_hash_table_iter_next(&iter, &key, &value))
    out[static_cast<const char *>(key)] = static_cast<const char *>(value);
  g_hash_table_destroy(table);
  return out;
}

inline void load_renamer(MorvekxRenamer *renamer, const RenamerSettings &settings) {
  GHashTable *table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  for (const auto &[k, v] : settings) g_hash_table_insert(table, g_strdup(k.c_str()), g_strdup(v.c_str()));
  morvekx_renamer_load(renamer, table);
  g_hash_table_destroy(table);
}

}  // namespace morvek::test
