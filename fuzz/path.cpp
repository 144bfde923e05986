// Parses arbitrary identifiers and checks that every path that parses survives its text forms:
// the URI and (for files) the local string parse back to an equal path, the buffer forms need
// exactly the size the allocating forms give, and a one-entry path list reads back the same path.
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vfs/path.h"

namespace {

void require(bool condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "invariant failed: %s\n", what);
    abort();
  }
}

// Drops the error, for texts that must parse anyway; the caller unrefs the result.
MorvekVfsPath *parse(const char *text) { return morvek_vfs_path_new(text, nullptr); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  _morvek_vfs_path_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Cut at the first NUL, bounded by size because the data need not hold one.
  const std::string input(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));

  // Only absolute names are put through the canonicaliser directly, before parsing has a chance to
  // refuse the input.
  if (!input.empty() && input[0] == '/') {
    gchar *once = morvek_vfs_canonicalize_filename(input.c_str());
    gchar *twice = morvek_vfs_canonicalize_filename(once);
    require(strcmp(once, twice) == 0, "canonicalisation is idempotent");
    g_free(once);
    g_free(twice);
  }

  GError *error = nullptr;
  MorvekVfsPath *path = morvek_vfs_path_new(input.c_str(), &error);
  if (path == nullptr) {
    require(error != nullptr && g_error_matches(error, G_CONVERT_ERROR, G_CONVERT_ERROR_BAD_URI), "failure has error");
    g_error_free(error);
    return 0;
  }
  require(error == nullptr, "success leaves error unset");

  gchar *str = morvek_vfs_path_dup_string(path);
  gchar *uri = morvek_vfs_path_dup_uri(path);
  const bool trash = morvek_vfs_path_get_scheme(path) == MORVEK_VFS_PATH_SCHEME_TRASH;

  MorvekVfsPath *from_uri = parse(uri);
  require(from_uri != nullptr && morvek_vfs_path_equal(from_uri, path), "URI parses back");
  // Equal paths with different hashes would be missed in a hash table keyed by path.
  require(morvek_vfs_path_hash(from_uri) == morvek_vfs_path_hash(path), "equal paths hash alike");
  gchar *uri2 = morvek_vfs_path_dup_uri(from_uri);
  require(strcmp(uri, uri2) == 0, "URI is stable");
  g_free(uri2);
  morvek_vfs_path_unref(from_uri);

  // The local string of a trash path is not required to parse back, so these checks leave the
  // trash scheme out.
  if (!trash) {
    MorvekVfsPath *from_str = parse(str);
    require(from_str != nullptr && morvek_vfs_path_equal(from_str, path), "local string parses back");
    morvek_vfs_path_unref(from_str);
    gchar *canonical = morvek_vfs_canonicalize_filename(str);
    require(strcmp(canonical, str) == 0, "local string is canonical");
    g_free(canonical);
    // An independent decoder: a mistake shared by our own URI writer and parser would pass the
    // round trip above but not this.
    gchar *decoded = g_filename_from_uri(uri, nullptr, nullptr);
    require(decoded != nullptr && strcmp(decoded, str) == 0, "GLib decodes our URI to the local string");
    g_free(decoded);
  }

  for (bool as_uri : {false, true}) {
    // The size includes the closing NUL: "/a" needs 3, so a size of 3 must return 3 and a size of
    // 2 must return -1.
    const size_t needed = strlen(as_uri ? uri : str) + 1;
    std::vector<gchar> buf(needed);
    auto call = [&](size_t n) {
      return as_uri ? morvek_vfs_path_to_uri(path, buf.data(), n, nullptr)
                    : morvek_vfs_path_to_string(path, buf.data(), n, nullptr);
    };
    require(call(needed) == gssize(needed), "exact buffer fits");
    // Comparing all needed bytes covers the NUL as well.
    require(memcmp(buf.data(), as_uri ? uri : str, needed) == 0, "buffer form matches the allocating form");
    require(call(needed - 1) == -1, "one byte short fails");
  }

  // The list's reference is separate from ours: freeing the list here still leaves one to drop at
  // the end.
  GList *list = morvek_vfs_path_list_append(nullptr, path);
  gchar *text = morvek_vfs_path_list_to_string(list);
  GList *back = morvek_vfs_path_list_from_string(text, nullptr);
  require(back != nullptr && back->next == nullptr && morvek_vfs_path_equal(back->data, path),
          "one-entry list reads back");
  morvek_vfs_path_list_free(back);
  morvek_vfs_path_list_free(list);
  g_free(text);

  g_free(str);
  g_free(uri);
  morvek_vfs_path_unref(path);

  // Checked after each input that parses, while the reference just taken is still held: whatever
  // the paths above took and dropped, the word must still read 2.
  MorvekVfsPath *home = morvek_vfs_path_get_for_home();
  require(_morvek_vfs_path_get_count_word(home) == 2, "home chain keeps its static count");
  morvek_vfs_path_unref(home);
  return 0;
}
