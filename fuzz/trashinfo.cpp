// The .trashinfo reader on arbitrary records, and trash paths made from arbitrary names: a record
// either parses or fails cleanly, and no trash path ever resolves outside the trash's "files" folder.
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vfs/io-trash.h"
#include "vfs/path.h"

static std::string files_prefix;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR));
  _morvek_vfs_path_init();
  _morvek_vfs_io_trash_init();
  gchar *trash = _morvek_vfs_io_trash_get_trash_dir(0, nullptr);
  files_prefix = std::string(trash) + "/files/";
  g_free(trash);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const auto *text = reinterpret_cast<const gchar *>(data);
  gchar *original = nullptr, *date = nullptr;
  GError *error = nullptr;
  if (_morvek_vfs_io_trash_parse_trash_info(text, size, "/top", "rel", &original, &date, &error)) {
    if (original == nullptr || date == nullptr || !g_path_is_absolute(original)) abort();
  } else if (error == nullptr || original != nullptr) {
    abort();
  }
  g_free(original);
  g_free(date);
  g_clear_error(&error);

  // The same bytes as the rest of a trash URI.
  std::string uri = "trash:///" + std::string(text, strnlen(text, size));
  MorvekVfsPath *path = morvek_vfs_path_new(uri.c_str(), nullptr);
  if (path != nullptr) {
    gchar *local = _morvek_vfs_io_trash_path_to_local(path, nullptr);
    if (local != nullptr) {
      if (strncmp(local, files_prefix.c_str(), files_prefix.size()) != 0) abort();
      for (const gchar *p = local + files_prefix.size(); *p != '\0'; p = strchr(p, '/') ? strchr(p, '/') + 1 : "") {
        if (strncmp(p, "../", 3) == 0 || strcmp(p, "..") == 0) abort();
      }
    }
    g_free(local);
    morvek_vfs_path_unref(path);
  }
  return 0;
}
