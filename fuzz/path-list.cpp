// Reads arbitrary path-list text; whatever list it yields must be written and read back to the
// same paths, and written again to the same text.
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vfs/path.h"

namespace {

void require(bool condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "invariant failed: %s\n", what);
    abort();
  }
}

}  // namespace

// Runs once before the first input, so the path code is set up before a list is read.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  _morvek_vfs_path_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  GError *error = nullptr;
  // The text ends at the input's first NUL, since only a C string is passed.
  GList *list = morvek_vfs_path_list_from_string(input.c_str(), &error);
  if (error != nullptr) {
    // A failure may not hand back a partial list, which is why only the error is freed on this way
    // out.
    require(list == nullptr, "no list with an error");
    require(g_error_matches(error, G_CONVERT_ERROR, G_CONVERT_ERROR_BAD_URI), "failures are bad URIs");
    g_error_free(error);
    return 0;
  }

  gchar *text = morvek_vfs_path_list_to_string(list);
  // The comparison starts from the written text, not the input, because the input may spell the
  // same paths differently. An empty list takes this route too.
  GList *back = morvek_vfs_path_list_from_string(text, &error);
  require(error == nullptr, "written text reads back");
  require(g_list_length(back) == g_list_length(list), "same number of paths");
  // The loop tests only a; the equal lengths required above keep b from running out first.
  for (GList *a = list, *b = back; a != nullptr; a = a->next, b = b->next)
    require(morvek_vfs_path_equal(a->data, b->data), "same paths in the same order");
  gchar *again = morvek_vfs_path_list_to_string(back);
  require(strcmp(text, again) == 0, "writing is stable");

  g_free(again);
  g_free(text);
  morvek_vfs_path_list_free(back);
  morvek_vfs_path_list_free(list);
  return 0;
}
