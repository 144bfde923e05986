// Reads arbitrary bytes as an rc file, read-only and writable, walks every group and entry, and
// saves the writable handle again, which must read back to the same groups and keys.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <glib.h>

#include "util/rc.h"

namespace {

std::string scratch_dir() {
  static std::string dir = [] {
    std::string templ = std::string(g_get_tmp_dir()) + "/fuzz-rc-XXXXXX";
    if (!mkdtemp(templ.data())) abort();
    return templ;
  }();
  return dir;
}

void write_all(const std::string &path, const uint8_t *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

// The groups with their plain keys and values, in order.
std::string walk(YorbRc *rc) {
  std::string seen;
  gchar **groups = yorb_rc_get_groups(rc);
  for (gchar **group = groups; *group; ++group) {
    gchar **keys = yorb_rc_get_entries(rc, *group);
    if (!keys) abort();  // every listed group exists
    yorb_rc_set_group(rc, *group);
    bool has_keys = keys[0] != nullptr;
    if (has_keys) seen += std::string("[") + *group + "]\n";
    for (gchar **key = keys; *key; ++key) {
      const gchar *plain = yorb_rc_read_entry_untranslated(rc, *key, nullptr);
      if (!plain || !yorb_rc_has_entry(rc, *key)) abort();
      yorb_rc_read_entry(rc, *key, nullptr);
      yorb_rc_read_bool_entry(rc, *key, FALSE);
      yorb_rc_read_int_entry(rc, *key, 0);
      g_strfreev(yorb_rc_read_list_entry(rc, *key, ";"));
      seen += std::string(*key) + "=" + plain + "\n";
    }
    g_strfreev(keys);
  }
  g_strfreev(groups);
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A critical message here is a fault of the reader or writer, not of the input.
  static bool fatal = [] {
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL));
    return true;
  }();
  (void)fatal;
  const std::string input = scratch_dir() + "/input.rc";
  const std::string saved = scratch_dir() + "/saved.rc";
  write_all(input, data, size);

  YorbRc *readonly = yorb_rc_simple_open(input.c_str(), TRUE);
  if (!readonly) abort();
  walk(readonly);
  yorb_rc_close(readonly);

  // Reopen the input writable, then save it elsewhere by copying every entry into a new handle.
  YorbRc *writable = yorb_rc_simple_open(input.c_str(), FALSE);
  if (!writable) abort();
  std::string before = walk(writable);
  unlink(saved.c_str());
  YorbRc *copy = yorb_rc_simple_open(saved.c_str(), FALSE);
  gchar **groups = yorb_rc_get_groups(writable);
  for (gchar **group = groups; *group; ++group) {
    bool is_default = g_strcmp0(*group, "[NULL]") == 0;
    yorb_rc_set_group(writable, is_default ? nullptr : *group);
    yorb_rc_set_group(copy, is_default ? nullptr : *group);
    gchar **keys = yorb_rc_get_entries(writable, *group);
    for (gchar **key = keys; *key; ++key)
      yorb_rc_write_entry(copy, *key, yorb_rc_read_entry_untranslated(writable, *key, ""));
    g_strfreev(keys);
  }
  g_strfreev(groups);
  yorb_rc_delete_group(writable, nullptr, FALSE);
  yorb_rc_rollback(writable);
  yorb_rc_close(writable);
  yorb_rc_close(copy);

  // What the writer wrote reads back as the same groups, keys and values.
  if (before.empty()) return 0;
  YorbRc *back = yorb_rc_simple_open(saved.c_str(), TRUE);
  if (!back) abort();
  if (walk(back) != before) abort();
  yorb_rc_close(back);
  return 0;
}
