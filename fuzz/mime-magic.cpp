// Parses arbitrary bytes as a "magic" file and matches the rules it kept against a few buffers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vfs/mime-legacy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The input serves twice, as the rules and then as the data matched against them.
  std::vector<uint8_t> bytes(data, data + size);
  MorvekVfsMimeProvider *p = _morvek_vfs_mime_legacy_new_empty();
  morvek_vfs_mime_legacy_parse_magic(MORVEK_VFS_MIME_LEGACY(p), bytes.data(), bytes.size());

  gint priority;
  morvek_vfs_mime_provider_lookup_data(p, bytes.data(), bytes.size(), &priority);
  // The second half, rounded up: 5 bytes give the 3 from offset 2. Data that starts elsewhere
  // meets the rules' offsets with different bytes.
  std::vector<uint8_t> tail(bytes.begin() + static_cast<std::ptrdiff_t>(size / 2), bytes.end());
  morvek_vfs_mime_provider_lookup_data(p, tail.data(), tail.size(), &priority);
  // No data at all, with a null priority as well, must also be accepted.
  morvek_vfs_mime_provider_lookup_data(p, nullptr, 0, nullptr);
  const gchar *const types[] = {"text/plain", "application/x-a"};
  morvek_vfs_mime_provider_lookup_data_preferring(p, tail.data(), tail.size(), types, 2, &priority);
  morvek_vfs_mime_provider_get_max_buffer_extents(p);
  g_object_unref(p);
  return 0;
}
