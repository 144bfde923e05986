// Parses arbitrary text as "globs", "globs2", "aliases" and "subclasses" files and asks the result
// about names taken from the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vfs/mime-legacy.h"

// All four parsers fill the same provider, so each lookup runs against the rules of the four
// formats together.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A copy of exactly the input's size with no NUL after it: the parsers have to stop at the
  // length they are given, and a read past it leaves the allocation.
  std::vector<char> text(data, data + size);
  MorvekVfsMimeProvider *p = _morvek_vfs_mime_legacy_new_empty();
  MorvekVfsMimeLegacy *l = MORVEK_VFS_MIME_LEGACY(p);
  _morvek_vfs_mime_legacy_parse_globs(l, text.data(), text.size());
  _morvek_vfs_mime_legacy_parse_globs2(l, text.data(), text.size());
  _morvek_vfs_mime_legacy_parse_aliases(l, text.data(), text.size());
  _morvek_vfs_mime_legacy_parse_subclasses(l, text.data(), text.size());

  // Every line of the input, and every tail of it from a '.', as a name.
  std::string all(text.begin(), text.end());
  // The fixed names give the lookups something to ask even when the input is empty. They count
  // towards the limit of 64, so at most 61 lines are taken from the text.
  std::vector<std::string> names{"a.txt", "README", "A.TXT"};
  for (size_t start = 0; start < all.size() && names.size() < 64;) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    // Going through c_str() cuts the name at an embedded NUL, and a blank line gives the empty
    // name.
    names.push_back(all.substr(start, end - start).c_str());
    start = end + 1;
  }
  for (const std::string &name : names) {
    morvek_vfs_mime_provider_lookup_literal(p, name.c_str());
    morvek_vfs_mime_provider_lookup_glob(p, name.c_str());
    morvek_vfs_mime_provider_lookup_alias(p, name.c_str());
    MorvekVfsMimeNameMatch matches[4];
    for (auto rule : {MORVEK_VFS_MIME_NAME_LITERAL, MORVEK_VFS_MIME_NAME_SUFFIX, MORVEK_VFS_MIME_NAME_GLOB})
      for (gboolean folded : {gboolean(FALSE), gboolean(TRUE)})
        morvek_vfs_mime_provider_lookup_name_matches(p, rule, name.c_str(), folded, matches, G_N_ELEMENTS(matches));
    const gchar *parents[4];
    morvek_vfs_mime_provider_lookup_parents(p, name.c_str(), parents, G_N_ELEMENTS(parents));
    // For "a.tar.gz" this asks about ".tar.gz" and then ".gz".
    for (size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1)) {
      morvek_vfs_mime_provider_lookup_suffix(p, name.c_str() + dot, FALSE);
      morvek_vfs_mime_provider_lookup_suffix(p, name.c_str() + dot, TRUE);
    }
  }
  g_list_free(morvek_vfs_mime_provider_get_stop_characters(p));
  g_object_unref(p);
  return 0;
}
