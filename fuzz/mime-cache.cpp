// Feeds arbitrary bytes to the mime.cache reader as if they were a mapped cache file, then asks it
// every kind of question. The reader must stay inside the buffer whatever the offsets say.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vfs/mime-cache.h"

static void quiet_log(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = [] {
    g_log_set_default_handler(quiet_log, nullptr);
    return true;
  }();
  (void)once;

  // An exact-size copy, so that a read one byte past the end is caught.
  std::vector<uint8_t> bytes(data, data + size);
  MorvekVfsMimeProvider *p = _morvek_vfs_mime_cache_new_for_data(bytes.data(), bytes.size());
  if (!p) return 0;

  static const char *const kNames[] = {"a", "x.txt", "README", "a.tar.gz", "", "text/plain", "application/x-a"};
  for (const char *name : kNames) {
    morvek_vfs_mime_provider_lookup_literal(p, name);
    morvek_vfs_mime_provider_lookup_glob(p, name);
    morvek_vfs_mime_provider_lookup_alias(p, name);
    const gchar *parents[8];
    morvek_vfs_mime_provider_lookup_parents(p, name, parents, G_N_ELEMENTS(parents));
  }
  static const char *const kSuffixes[] = {".", ".txt", ".TXT", ".tar.gz", "\xc3\xa9", "abc"};
  for (const char *suffix : kSuffixes) {
    morvek_vfs_mime_provider_lookup_suffix(p, suffix, FALSE);
    morvek_vfs_mime_provider_lookup_suffix(p, suffix, TRUE);
  }
  gint priority;
  morvek_vfs_mime_provider_lookup_data(p, bytes.data(), bytes.size(), &priority);
  std::vector<uint8_t> zeros(64, 0);
  morvek_vfs_mime_provider_lookup_data(p, zeros.data(), zeros.size(), nullptr);
  g_list_free(morvek_vfs_mime_provider_get_stop_characters(p));
  morvek_vfs_mime_provider_get_max_buffer_extents(p);
  g_object_unref(p);
  return 0;
}
