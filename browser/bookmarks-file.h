// The line format of the bookmarks file ".gtk-bookmarks", which other programs read and write as
// well: one bookmark per line, the folder's URI, optionally one blank and the bookmark's name.
// Kept free of everything but GLib so that the fuzz target can take it alone.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>
#include <vector>

namespace morvek::bookmarks {

// The lines of text without their newlines. A last line without a newline counts; nothing follows
// a final newline. Lines are whole however long they are, so that a rewrite never splits one.
inline std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

inline bool is_space(char c) { return g_ascii_isspace(c); }

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

struct Entry {
  std::string_view uri;
  // Empty for a bookmark without a name.
  std::string_view name;
};

// Splits one line into its URI and name. FALSE for a line that holds nothing but white space.
inline bool parse_line(std::string_view line, Entry &entry) {
  line = trim(line);
  if (line.empty()) return false;
  size_t n = 0;
  while (n < line.size() && !is_space(line[n])) ++n;
  entry.uri = line.substr(0, n);
  entry.name = trim(line.substr(n));
  return true;
}

// The name as it can stand in one line and read back the same: control characters (a newline
// would start a bogus bookmark) become blanks, and the white space around it goes.
inline std::string clean_name(std::string_view name) {
  std::string out(name);
  for (char &c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return std::string(trim(out));
}

// The line for a bookmark, without its newline.
inline std::string format_line(std::string_view uri, std::string_view name) {
  std::string line(uri);
  if (!name.empty()) {
    line.push_back(' ');
    line.append(name);
  }
  return line;
}

}  // namespace morvek::bookmarks
