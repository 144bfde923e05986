// Reads arbitrary bookmarks files line by line and checks that the reader and the writer agree:
// the lines join back to the exact input (so that a rewrite keeps lines it cannot use), every
// parsed line writes back as one line that parses to the same bookmark, and the URI parser takes
// whatever the lines hold.
#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "browser/bookmarks-file.h"
#include "vfs/path.h"

namespace {

void require(bool condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "invariant failed: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  _morvek_vfs_path_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  namespace bm = morvek::bookmarks;
  const std::string input(reinterpret_cast<const char *>(data), size);

  std::string joined;
  const auto lines = bm::split_lines(input);
  for (size_t n = 0; n < lines.size(); ++n) {
    require(lines[n].find('\n') == std::string_view::npos, "a line holds no newline");
    if (n > 0) joined.push_back('\n');
    joined.append(lines[n]);
  }
  if (!input.empty() && input.back() == '\n') joined.push_back('\n');
  require(joined == input, "the lines join back to the file");

  for (std::string_view line : lines) {
    bm::Entry entry;
    if (!bm::parse_line(line, entry)) {
      require(bm::trim(line).empty(), "only blank lines give no entry");
      continue;
    }
    require(!entry.uri.empty(), "an entry has a URI");
    for (char c : entry.uri) require(!bm::is_space(c), "a URI holds no white space");
    const std::string name = bm::clean_name(entry.name);
    require(bm::clean_name(name) == name, "cleaning a name is idempotent");
    const std::string written = bm::format_line(entry.uri, name);
    require(written.find('\n') == std::string::npos, "a bookmark writes one line");
    bm::Entry again;
    require(bm::parse_line(written, again), "a written line parses");
    require(again.uri == entry.uri && again.name == name, "a written line reads back the same bookmark");

    const std::string uri(entry.uri);
    if (MorvekVfsPath *path = morvek_vfs_path_new(uri.c_str(), nullptr)) {
      gchar *text = morvek_vfs_path_dup_uri(path);
      require(text != nullptr && bm::trim(text) == text && std::string(text).find(' ') == std::string::npos,
              "a bookmark's URI form can stand in a line");
      g_free(text);
      morvek_vfs_path_unref(path);
    }
  }
  return 0;
}
