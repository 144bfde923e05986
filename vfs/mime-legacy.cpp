#include "vfs/mime-legacy.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/gobject.h"
#include "util/check.h"

namespace {

// The files are read as if through fgets into a buffer of this size: a longer line is taken in
// pieces, each handled as a line of its own, exactly as the files have always been read.
constexpr gsize kLineBuffer = 2048;
// Magic numbers are read through a buffer of 64 bytes.
constexpr gsize kMaxDigits = 63;
// Real magic files nest a handful of levels; the matcher recurses once per level, so a file that
// claims thousands of levels would otherwise only be a way to exhaust a thread's stack.
constexpr guint64 kMaxIndent = 256;

// What one line of the globs files says: a type, its weight, and whether the pattern must match
// the name's case exactly.
struct NameRule {
  const gchar *type;
  gint weight;
  bool case_sensitive;
};
constexpr gint kDefaultWeight = 50;

struct SuffixNode {
  gunichar character;
  std::vector<NameRule> rules;  // empty: no rule ends here; else in file order
  SuffixNode *child;
  SuffixNode *next;  // siblings in ascending character order
};

struct Matchlet {
  guint indent;
  guint32 offset;
  guint32 value_length;
  const guint8 *value;
  const guint8 *mask;  // nullptr: compare bytes as they are
  guint word_size;
  guint32 range_length;
};

struct Section {
  gint priority;
  const gchar *type;
  std::vector<Matchlet> matchlets;
};

// A glob pattern with the literal parts that every name it matches must have, so that most
// patterns are ruled out without running fnmatch. Only bytes that fnmatch compares as themselves
// count: those before the first and after the last "*", "?", "[", "]" or "\\", and the run right
// after the first "*" when only literal bytes come before it.
struct Glob {
  const gchar *pattern;
  const gchar *type;
  gint weight;
  bool case_sensitive;
  std::string_view prefix;  // the name starts with it
  std::string_view suffix;  // the name ends with it
  std::string_view inner;   // the name holds it after the prefix
};

}  // namespace

struct MorvekVfsMimeLegacyPrivate {
  GStringChunk *chunk = g_string_chunk_new(1024);
  GHashTable *literals = g_hash_table_new(g_str_hash, g_str_equal);  // name -> NameRule in literal_rules
  std::deque<NameRule> literal_rules;
  GHashTable *aliases = g_hash_table_new(g_str_hash, g_str_equal);
  std::deque<SuffixNode> nodes;  // a deque keeps the nodes where they are while it grows
  SuffixNode *suffixes = nullptr;
  std::vector<Glob> globs;  // file order
  // The globs that can match a name are those without a literal tail and those whose tail ends
  // with the name's last byte. glob_untailed lists the first kind, glob_tailed the second grouped
  // by that byte (the globs of byte b from glob_first[b] up to glob_first[b + 1]), each in file
  // order, so that a lookup merges two short lists.
  std::vector<guint32> glob_untailed;
  std::vector<guint32> glob_tailed;
  std::array<guint32, 257> glob_first{};
  std::unordered_map<std::string_view, std::vector<const gchar *>> parents;
  std::vector<Section> sections;  // descending priority
  gsize max_extents = 0;

  ~MorvekVfsMimeLegacyPrivate() {
    g_hash_table_destroy(literals);
    g_hash_table_destroy(aliases);
    g_string_chunk_free(chunk);
  }
  const gchar *intern(std::string_view s) {
    return g_string_chunk_insert_len(chunk, s.data(), static_cast<gssize>(s.size()));
  }
  const gchar *intern_const(std::string_view s) {
    // insert_const needs a NUL-terminated key
    std::string key(s);
    return g_string_chunk_insert_const(chunk, key.c_str());
  }
};

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view skip_space(std::string_view s) {
  gsize i = 0;
  while (i < s.size() && is_space(s[i])) i++;
  return s.substr(i);
}

std::string_view up_to_line_end(std::string_view s) { return s.substr(0, s.find_first_of("\r\n")); }

template <typename F>
void for_each_line(const gchar *text, gsize length, F &&handle) {
  gsize pos = 0;
  while (pos < length) {
    gsize end = pos;
    while (end < length && end - pos < kLineBuffer - 1)
      if (text[end++] == '\n') break;
    std::string_view line(text + pos, end - pos);
    // The lines were C strings: whatever follows a NUL byte is not part of them.
    line = line.substr(0, line.find('\0'));
    handle(line);
    pos = end;
  }
}

}  // namespace

struct _MorvekVfsMimeLegacy {
  MorvekVfsMimeProvider __parent__;
};

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekVfsMimeLegacy, morvek_vfs_mime_legacy, MORVEK_VFS_TYPE_MIME_PROVIDER, MorvekVfsMimeLegacyPrivate)

static MorvekVfsMimeLegacyPrivate *get_priv(gpointer legacy) {
  return static_cast<MorvekVfsMimeLegacyPrivate *>(
      morvek_vfs_mime_legacy_get_instance_private(MORVEK_VFS_MIME_LEGACY(legacy)));
}

// For the lookups, which the class only calls on its own instances: typing asks them for every
// listed file, and the checked cast would cost as much as some of the lookups themselves.
static const MorvekVfsMimeLegacyPrivate *lookup_priv(MorvekVfsMimeProvider *provider) {
  return static_cast<const MorvekVfsMimeLegacyPrivate *>(
      morvek_vfs_mime_legacy_get_instance_private(reinterpret_cast<MorvekVfsMimeLegacy *>(provider)));
}

/* ---------------------------------------------------------------- globs, aliases, subclasses --- */

static Glob make_glob(const gchar *pattern, const NameRule &rule) {
  constexpr std::string_view kSpecial = "*?[]\\";
  const std::string_view p(pattern);
  Glob glob{pattern, rule.type, rule.weight, rule.case_sensitive, {}, {}, {}};
  const gsize first = p.find_first_of(kSpecial);
  if (first == std::string_view::npos) return glob;  // not reached: globs hold a wildcard
  glob.prefix = p.substr(0, first);
  glob.suffix = p.substr(p.find_last_of(kSpecial) + 1);
  if (p[first] == '*') {
    const gsize start = p.find_first_not_of('*', first);
    if (start != std::string_view::npos) {
      const gsize end = p.find_first_of(kSpecial, start);
      // A run that ends the pattern is its suffix already.
      if (end != std::string_view::npos) glob.inner = p.substr(start, end - start);
    }
  }
  return glob;
}

static void index_globs(MorvekVfsMimeLegacyPrivate *priv) {
  priv->glob_untailed.clear();
  priv->glob_tailed.clear();
  std::array<guint32, 257> count{};
  for (const Glob &glob : priv->globs)
    if (!glob.suffix.empty()) ++count[static_cast<guchar>(glob.suffix.back())];
  guint32 at = 0;
  for (guint b = 0; b < 256; ++b) {
    priv->glob_first[b] = at;
    at += count[b];
  }
  priv->glob_first[256] = at;
  priv->glob_tailed.resize(at);
  std::array<guint32, 256> next{};
  std::copy(priv->glob_first.begin(), priv->glob_first.begin() + 256, next.begin());
  for (gsize i = 0; i < priv->globs.size(); ++i) {
    const std::string_view suffix = priv->globs[i].suffix;
    if (suffix.empty())
      priv->glob_untailed.push_back(static_cast<guint32>(i));
    else
      priv->glob_tailed[next[static_cast<guchar>(suffix.back())]++] = static_cast<guint32>(i);
  }
}

static void insert_suffix(MorvekVfsMimeLegacyPrivate *priv, std::string_view key, const NameRule &rule) {
  SuffixNode **level = &priv->suffixes;
  const gchar *p = key.data();
  const gchar *end = key.data() + key.size();
  while (p < end) {
    gunichar c = g_utf8_get_char(p);
    p = g_utf8_next_char(p);
    SuffixNode **link = level;
    while (*link && (*link)->character < c) link = &(*link)->next;
    SuffixNode *node = *link;
    if (!node || node->character != c) {
      node = &priv->nodes.emplace_back(SuffixNode{c, {}, nullptr, *link});
      *link = node;
    }
    if (p >= end) {
      // The files list the stronger rules first; a type named twice for one suffix keeps its first.
      for (const NameRule &known : node->rules)
        if (known.type == rule.type) return;
      node->rules.push_back(rule);
      return;
    }
    level = &node->child;
  }
}

// Files one pattern under the kind of rule it makes.
static void add_pattern(MorvekVfsMimeLegacyPrivate *priv, std::string_view pattern, const NameRule &rule) {
  constexpr std::string_view kWild = "*?[";
  if (pattern.find_first_of(kWild) == std::string_view::npos) {
    const gchar *name = priv->intern_const(pattern);
    if (!g_hash_table_contains(priv->literals, name))
      g_hash_table_insert(priv->literals, (gpointer)name, &priv->literal_rules.emplace_back(rule));
  } else if (pattern.size() > 2 && pattern.substr(0, 2) == "*." &&
             pattern.substr(2).find_first_of(kWild) == std::string_view::npos) {
    std::string_view key = pattern.substr(1);
    // The tree is walked character by character; bytes that are no UTF-8 could not be walked.
    if (g_utf8_validate(key.data(), static_cast<gssize>(key.size()), nullptr)) insert_suffix(priv, key, rule);
  } else {
    const gchar *interned = priv->intern_const(pattern);
    for (const Glob &glob : priv->globs)
      if (glob.pattern == interned && glob.type == rule.type) return;
    priv->globs.push_back(make_glob(interned, rule));
  }
}

void _morvek_vfs_mime_legacy_parse_globs(MorvekVfsMimeLegacy *legacy, const gchar *text, gsize length) {
  MK_RETURN_IF_FAIL(MORVEK_VFS_IS_MIME_LEGACY(legacy));
  MK_RETURN_IF_FAIL(text != NULL || length == 0);
  MorvekVfsMimeLegacyPrivate *priv = get_priv(legacy);
  for_each_line(text, length, [priv](std::string_view line) {
    line = skip_space(line);
    if (line.empty() || line[0] == '#' || line[0] == ':') return;
    gsize colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view type = line.substr(0, colon);
    std::string_view pattern = up_to_line_end(line.substr(colon + 1));
    if (pattern.empty()) return;
    add_pattern(priv, pattern, NameRule{priv->intern_const(type), kDefaultWeight, false});
  });
  index_globs(priv);
}

void _morvek_vfs_mime_legacy_parse_globs2(MorvekVfsMimeLegacy *legacy, const gchar *text, gsize length) {
  MK_RETURN_IF_FAIL(MORVEK_VFS_IS_MIME_LEGACY(legacy));
  MK_RETURN_IF_FAIL(text != NULL || length == 0);
  MorvekVfsMimeLegacyPrivate *priv = get_priv(legacy);
  // weight:type:pattern, optionally followed by ":" and comma-separated flags.
  for_each_line(text, length, [priv](std::string_view line) {
    line = up_to_line_end(skip_space(line));
    if (line.empty() || line[0] == '#') return;
    gsize first = line.find(':');
    if (first == 0 || first == std::string_view::npos) return;
    gsize second = line.find(':', first + 1);
    if (second == std::string_view::npos || second == first + 1) return;
    std::string_view weight_text = line.substr(0, first);
    if (weight_text.size() > 3 || weight_text.find_first_not_of("0123456789") != std::string_view::npos) return;
    gint weight = 0;
    for (char c : weight_text) weight = weight * 10 + (c - '0');
    std::string_view type = line.substr(first + 1, second - first - 1);
    std::string_view pattern = line.substr(second + 1);
    std::string_view flags;
    if (gsize third = pattern.find(':'); third != std::string_view::npos) {
      flags = pattern.substr(third + 1);
      pattern = pattern.substr(0, third);
    }
    if (pattern.empty()) return;
    bool case_sensitive = false;
    while (!flags.empty()) {
      gsize comma = flags.find(',');
      if (flags.substr(0, comma) == "cs") case_sensitive = true;
      flags = comma == std::string_view::npos ? std::string_view() : flags.substr(comma + 1);
    }
    add_pattern(priv, pattern, NameRule{priv->intern_const(type), weight, case_sensitive});
  });
  index_globs(priv);
}

// Splits "first second" lines of the aliases and subclasses files.
template <typename F>
static void parse_pairs(const gchar *text, gsize length, F &&handle) {
  for_each_line(text, length, [&handle](std::string_view line) {
    line = skip_space(line);
    if (line.empty() || line[0] == '#') return;
    gsize i = 0;
    while (i < line.size() && !is_space(line[i])) i++;
    std::string_view first = line.substr(0, i);
    std::string_view second = up_to_line_end(skip_space(line.substr(i)));
    if (second.empty()) return;
    handle(first, second);
  });
}

void _morvek_vfs_mime_legacy_parse_aliases(MorvekVfsMimeLegacy *legacy, const gchar *text, gsize length) {
  MK_RETURN_IF_FAIL(MORVEK_VFS_IS_MIME_LEGACY(legacy));
  MK_RETURN_IF_FAIL(text != NULL || length == 0);
  MorvekVfsMimeLegacyPrivate *priv = get_priv(legacy);
  parse_pairs(text, length, [priv](std::string_view alias, std::string_view type) {
    g_hash_table_insert(priv->aliases, (gpointer)priv->intern_const(alias), (gpointer)priv->intern_const(type));
  });
}

void _morvek_vfs_mime_legacy_parse_subclasses(MorvekVfsMimeLegacy *legacy, const gchar *text, gsize length) {
  MK_RETURN_IF_FAIL(MORVEK_VFS_IS_MIME_LEGACY(legacy));
  MK_RETURN_IF_FAIL(text != NULL || length == 0);
  MorvekVfsMimeLegacyPrivate *priv = get_priv(legacy);
  parse_pairs(text, length, [priv](std::string_view type, std::string_view parent) {
    priv->parents[priv->intern_const(type)].push_back(priv->intern_const(parent));
  });
}

/* ----------------------------------------------------------------------------------- magic --- */

namespace {

struct MagicReader {
  const guint8 *data;
  gsize length;
  gsize pos = 0;

  bool at_end() const { return pos >= length; }
  int peek() const { return at_end() ? -1 : data[pos]; }
  bool accept(int c) {
    if (peek() != c) return false;
    pos++;
    return true;
  }
  void skip_line() {
    while (!at_end() && data[pos++] != '\n') {
    }
  }
  // A decimal number of at most 63 digits that fits in 32 bits. Larger values cannot describe any
  // file the program will look at, and only invite overflow further on.
  bool number(guint64 *out) {
    guint64 value = 0;
    gsize digits = 0;
    while (!at_end() && g_ascii_isdigit(data[pos])) {
      if (++digits > kMaxDigits) return false;
      value = value * 10 + (data[pos++] - '0');
      if (value > G_MAXUINT32) return false;
    }
    if (digits == 0) return false;
    *out = value;
    return true;
  }
  bool bytes(gsize n, const guint8 **out) {
    if (length - pos < n) return false;
    *out = data + pos;
    pos += n;
    return true;
  }
};

enum class MatchletResult { ok, error, end_of_file };

MatchletResult parse_matchlet(MagicReader &r, MorvekVfsMimeLegacyPrivate *priv, Matchlet *m) {
  guint64 indent = 0, offset = 0, word_size = 1, range_length = 1;
  if (g_ascii_isdigit(r.peek()) && (!r.number(&indent) || indent > kMaxIndent)) return MatchletResult::error;
  if (!r.accept('>') || !r.number(&offset) || !r.accept('=')) return MatchletResult::error;
  const guint8 *len_bytes, *value, *mask = nullptr;
  if (!r.bytes(2, &len_bytes)) return MatchletResult::end_of_file;
  gsize value_length = (gsize(len_bytes[0]) << 8) | len_bytes[1];
  if (!r.bytes(value_length, &value)) return MatchletResult::end_of_file;
  if (r.accept('&') && !r.bytes(value_length, &mask)) return MatchletResult::end_of_file;
  if (r.accept('~') &&
      (!r.number(&word_size) || (word_size != 0 && word_size != 1 && word_size != 2 && word_size != 4)))
    return MatchletResult::error;
  if (r.accept('+') && !r.number(&range_length)) return MatchletResult::error;
  if (word_size > 1 && value_length % word_size != 0) return MatchletResult::error;
  if (!r.accept('\n')) return MatchletResult::error;

  std::string v(reinterpret_cast<const gchar *>(value), value_length);
  std::string k = mask ? std::string(reinterpret_cast<const gchar *>(mask), value_length) : std::string();
#if G_BYTE_ORDER == G_LITTLE_ENDIAN
  // Words are written big-endian; data is compared in the host's order.
  if (word_size > 1) {
    for (gsize i = 0; i < value_length; i += word_size) {
      std::reverse(v.begin() + i, v.begin() + i + word_size);
      if (mask) std::reverse(k.begin() + i, k.begin() + i + word_size);
    }
  }
#endif
  m->indent = static_cast<guint>(indent);
  m->offset = static_cast<guint32>(offset);
  m->value_length = static_cast<guint32>(value_length);
  m->value = reinterpret_cast<const guint8 *>(priv->intern(v));
  m->mask = mask ? reinterpret_cast<const guint8 *>(priv->intern(k)) : nullptr;
  m->word_size = static_cast<guint>(word_size);
  m->range_length = static_cast<guint32>(range_length);
  return MatchletResult::ok;
}

void close_section(MorvekVfsMimeLegacyPrivate *priv, Section &&section) {
  for (const Matchlet &m : section.matchlets) {
    gsize extent = gsize(m.offset) + m.value_length + m.range_length;
    priv->max_extents = std::max(priv->max_extents, extent);
  }
  // Before the sections of equal priority: among equals, the later one in the file is tried first.
  auto at = std::find_if(priv->sections.begin(), priv->sections.end(),
                         [&](const Section &s) { return s.priority <= section.priority; });
  priv->sections.insert(at, std::move(section));
}

}  // namespace

void morvek_vfs_mime_legacy_parse_magic(MorvekVfsMimeLegacy *legacy, const guint8 *data, gsize length) {
  MK_RETURN_IF_FAIL(MORVEK_VFS_IS_MIME_LEGACY(legacy));
  MK_RETURN_IF_FAIL(data != NULL || length == 0);
  MorvekVfsMimeLegacyPrivate *priv = get_priv(legacy);

  static constexpr guint8 kHeader[12] = {'M', 'I', 'M', 'E', '-', 'M', 'a', 'g', 'i', 'c', '\0', '\n'};
  if (length < sizeof kHeader || memcmp(data, kHeader, sizeof kHeader) != 0) return;
  MagicReader r{data, length, sizeof kHeader};

  bool in_section = false;
  Section section;
  for (;;) {
    if (!in_section) {
      if (r.at_end()) return;
      if (!r.accept('[')) {
        r.skip_line();
        continue;
      }
    } else {
      if (r.at_end()) {
        close_section(priv, std::move(section));
        return;
      }
      if (r.accept('\n')) continue;
      if (!r.accept('[')) {
        Matchlet m;
        switch (parse_matchlet(r, priv, &m)) {
          case MatchletResult::ok:
            section.matchlets.push_back(m);
            continue;
          case MatchletResult::error:
            in_section = false;
            r.skip_line();
            continue;
          case MatchletResult::end_of_file:
            return;
        }
      }
      close_section(priv, std::move(section));
      in_section = false;
    }

    // Just past a "[": the header of the next section.
    guint64 priority;
    if (!r.number(&priority) || priority > G_MAXINT || !r.accept(':')) {
      r.skip_line();
      continue;
    }
    gsize start = r.pos;
    r.skip_line();
    std::string_view rest(reinterpret_cast<const gchar *>(r.data) + start, r.pos - start);
    gsize close = rest.find(']');
    if (close == std::string_view::npos) continue;
    section = Section{static_cast<gint>(priority), priv->intern_const(rest.substr(0, close)), {}};
    in_section = true;
  }
}

/* --------------------------------------------------------------------------------- lookups --- */

using morvek::mimemagic::Budget;

// Tries the matchlets of indent `level` from index i on; the section matches when one of them
// matches together with (when it has any) one of its children.
static bool matchlets_match(const std::vector<Matchlet> &list, gsize i, guint level, const guint8 *data, gsize length,
                            Budget &budget) {
  while (i < list.size() && list[i].indent == level) {
    const Matchlet &m = list[i];
    if (morvek::mimemagic::value_in_range(data, length, m.offset, m.range_length, m.value, m.value_length, m.mask,
                                          budget)) {
      if (i + 1 == list.size() || list[i + 1].indent <= level) return true;
      if (matchlets_match(list, i + 1, level + 1, data, length, budget)) return true;
    }
    for (i++; i < list.size() && list[i].indent > level; i++) {
    }
  }
  return false;
}

static const gchar *legacy_lookup_data(MorvekVfsMimeProvider *provider, gconstpointer data, gsize length,
                                       gint *priority) {
  const guint8 *bytes = static_cast<const guint8 *>(data);
  if (!bytes) length = 0;
  Budget budget;
  for (const Section &s : get_priv(provider)->sections) {
    if (matchlets_match(s.matchlets, 0, 0, bytes, length, budget)) {
      if (priority) *priority = s.priority;
      return s.type;
    }
  }
  return nullptr;
}

static const gchar *legacy_lookup_data_preferring(MorvekVfsMimeProvider *provider, gconstpointer data, gsize length,
                                                  const gchar *const *types, guint n_types, gint *priority) {
  const guint8 *bytes = static_cast<const guint8 *>(data);
  if (!bytes) length = 0;
  auto wanted = [&](const gchar *type) {
    for (guint i = 0; i < n_types; ++i)
      if (strcmp(types[i], type) == 0) return true;
    return false;
  };
  const Section *first = nullptr;
  Budget budget;
  for (const Section &s : get_priv(provider)->sections) {
    if (first && s.priority != first->priority) break;
    if (first && !wanted(s.type)) continue;
    if (!matchlets_match(s.matchlets, 0, 0, bytes, length, budget)) continue;
    if (!first) first = &s;
    if (wanted(s.type)) {
      first = &s;
      break;
    }
  }
  if (first && priority) *priority = first->priority;
  return first ? first->type : nullptr;
}

static const NameRule *find_literal(MorvekVfsMimeProvider *provider, const gchar *filename) {
  return static_cast<const NameRule *>(g_hash_table_lookup(lookup_priv(provider)->literals, filename));
}

static const gchar *legacy_lookup_literal(MorvekVfsMimeProvider *provider, const gchar *filename) {
  const NameRule *rule = find_literal(provider, filename);
  return rule ? rule->type : nullptr;
}

static const SuffixNode *find_suffix_utf8(const SuffixNode *level, const gchar *suffix, gboolean ignore_case) {
  if (!g_utf8_validate(suffix, -1, nullptr)) return nullptr;
  for (const gchar *p = suffix; *p;) {
    gunichar c = g_utf8_get_char(p);
    if (ignore_case) c = g_unichar_tolower(c);
    const SuffixNode *node = level;
    while (node && node->character < c) node = node->next;
    if (!node || node->character != c) return nullptr;
    p = g_utf8_next_char(p);
    if (!*p) return node;
    level = node->child;
  }
  return nullptr;
}

// The node where the tail ends, or nullptr.
static const SuffixNode *find_suffix(MorvekVfsMimeProvider *provider, const gchar *suffix, gboolean ignore_case) {
  const SuffixNode *root = lookup_priv(provider)->suffixes;
  // Suffixes are nearly always ASCII, where a byte is a character and folding is plain; the first
  // other byte hands the whole suffix to the general walk.
  const SuffixNode *level = root;
  for (const gchar *p = suffix; *p; ++p) {
    gunichar c = static_cast<guchar>(*p);
    if (c >= 0x80) return find_suffix_utf8(root, suffix, ignore_case);
    if (ignore_case && c >= 'A' && c <= 'Z') c += 'a' - 'A';
    const SuffixNode *node = level;
    while (node && node->character < c) node = node->next;
    if (!node || node->character != c) return nullptr;
    if (!p[1]) return node;
    level = node->child;
  }
  return nullptr;
}

// A tail lowered to meet the rules written in lower case passes over those that keep their case.
static const gchar *legacy_lookup_suffix(MorvekVfsMimeProvider *provider, const gchar *suffix, gboolean ignore_case) {
  const SuffixNode *node = find_suffix(provider, suffix, ignore_case);
  if (!node) return nullptr;
  for (const NameRule &rule : node->rules)
    if (!ignore_case || !rule.case_sensitive) return rule.type;
  return nullptr;
}

// Calls found (glob) for each glob that matches the name, in file order, until it returns false.
template <typename Found>
static void for_each_matching_glob(MorvekVfsMimeProvider *provider, const gchar *filename, Found &&found) {
  const MorvekVfsMimeLegacyPrivate *priv = lookup_priv(provider);
  const std::string_view name(filename);
  const std::vector<guint32> &untailed = priv->glob_untailed;
  gsize u = 0;
  // An empty name has no last byte, and no glob with a literal tail can match it.
  guint32 t = 0, t_end = 0;
  if (!name.empty()) {
    t = priv->glob_first[static_cast<guchar>(name.back())];
    t_end = priv->glob_first[static_cast<guchar>(name.back()) + 1];
  }
  while (u < untailed.size() || t < t_end) {
    guint32 i;
    if (t == t_end || (u < untailed.size() && untailed[u] < priv->glob_tailed[t]))
      i = untailed[u++];
    else
      i = priv->glob_tailed[t++];
    const Glob &glob = priv->globs[i];
    if (name.size() < glob.prefix.size() + glob.suffix.size()) continue;
    if (name.compare(0, glob.prefix.size(), glob.prefix) != 0) continue;
    if (name.compare(name.size() - glob.suffix.size(), glob.suffix.size(), glob.suffix) != 0) continue;
    if (!glob.inner.empty() && name.find(glob.inner, glob.prefix.size()) == std::string_view::npos) continue;
    if (fnmatch(glob.pattern, filename, 0) == 0 && !found(glob)) return;
  }
}

static const gchar *legacy_lookup_glob(MorvekVfsMimeProvider *provider, const gchar *filename) {
  const gchar *type = nullptr;
  for_each_matching_glob(provider, filename, [&type](const Glob &glob) {
    type = glob.type;
    return false;
  });
  return type;
}

static guint legacy_lookup_name_matches(MorvekVfsMimeProvider *provider, MorvekVfsMimeNameRule rule,
                                        const gchar *text, gboolean folded, MorvekVfsMimeNameMatch *matches,
                                        guint max_matches) {
  guint n = 0;
  auto add = [&](const gchar *type, gint weight, bool case_sensitive) {
    if (n < max_matches && !(folded && case_sensitive)) matches[n++] = {type, weight};
    return n < max_matches;
  };
  switch (rule) {
    case MORVEK_VFS_MIME_NAME_LITERAL:
      if (const NameRule *literal = find_literal(provider, text))
        add(literal->type, literal->weight, literal->case_sensitive);
      break;
    case MORVEK_VFS_MIME_NAME_SUFFIX:
      if (const SuffixNode *node = find_suffix(provider, text, folded))
        for (const NameRule &r : node->rules)
          if (!add(r.type, r.weight, r.case_sensitive)) break;
      break;
    case MORVEK_VFS_MIME_NAME_GLOB:
      for_each_matching_glob(provider, text,
                             [&](const Glob &glob) { return add(glob.type, glob.weight, glob.case_sensitive); });
      break;
  }
  return n;
}

static const gchar *legacy_lookup_alias(MorvekVfsMimeProvider *provider, const gchar *mime_type) {
  return static_cast<const gchar *>(g_hash_table_lookup(get_priv(provider)->aliases, mime_type));
}

static guint legacy_lookup_parents(MorvekVfsMimeProvider *provider, const gchar *mime_type, const gchar **parents,
                                   guint max_parents) {
  const auto &table = get_priv(provider)->parents;
  auto it = table.find(mime_type);
  if (it == table.end()) return 0;
  guint n = 0;
  for (const gchar *parent : it->second) {
    if (n >= max_parents) break;
    parents[n++] = parent;
  }
  return n;
}

static GList *legacy_get_stop_characters(MorvekVfsMimeProvider *provider) {
  GList *list = nullptr;
  for (const SuffixNode *n = get_priv(provider)->suffixes; n; n = n->next)
    if (n->character < 128) list = g_list_prepend(list, GUINT_TO_POINTER(n->character));
  return g_list_reverse(list);
}

static gsize legacy_get_max_buffer_extents(MorvekVfsMimeProvider *provider) { return get_priv(provider)->max_extents; }

/* ------------------------------------------------------------------------------ life cycle --- */

static void morvek_vfs_mime_legacy_finalize(GObject *object) {
  G_OBJECT_CLASS(morvek_vfs_mime_legacy_parent_class)->finalize(object);
}

static void morvek_vfs_mime_legacy_class_init(MorvekVfsMimeLegacyClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = morvek_vfs_mime_legacy_finalize;
  MorvekVfsMimeProviderClass *provider_class = MORVEK_VFS_MIME_PROVIDER_CLASS(klass);
  provider_class->lookup_data = legacy_lookup_data;
  provider_class->lookup_literal = legacy_lookup_literal;
  provider_class->lookup_suffix = legacy_lookup_suffix;
  provider_class->lookup_glob = legacy_lookup_glob;
  provider_class->lookup_alias = legacy_lookup_alias;
  provider_class->lookup_parents = legacy_lookup_parents;
  provider_class->get_stop_characters = legacy_get_stop_characters;
  provider_class->get_max_buffer_extents = legacy_get_max_buffer_extents;
  provider_class->lookup_name_matches = legacy_lookup_name_matches;
  provider_class->lookup_data_preferring = legacy_lookup_data_preferring;
}

static void morvek_vfs_mime_legacy_init(MorvekVfsMimeLegacy *) {}

MorvekVfsMimeProvider *_morvek_vfs_mime_legacy_new_empty(void) {
  return MORVEK_VFS_MIME_PROVIDER(g_object_new(MORVEK_VFS_TYPE_MIME_LEGACY, nullptr));
}

MorvekVfsMimeProvider *morvek_vfs_mime_legacy_new(const gchar *directory) {
  MK_RETURN_VAL_IF_FAIL(directory != NULL, nullptr);
  auto read = [directory](const gchar *name, gchar **contents, gsize *length) {
    gchar *path = g_build_filename(directory, name, nullptr);
    gboolean ok = g_file_get_contents(path, contents, length, nullptr);
    g_free(path);
    return ok;
  };

  gchar *contents;
  gsize length;
  // "globs2" says the same as "globs" and adds the weights and the case-sensitive marks.
  const bool weighted = read("globs2", &contents, &length);
  if (!weighted && !read("globs", &contents, &length)) return nullptr;
  MorvekVfsMimeProvider *provider = _morvek_vfs_mime_legacy_new_empty();
  MorvekVfsMimeLegacy *legacy = MORVEK_VFS_MIME_LEGACY(provider);
  if (weighted)
    _morvek_vfs_mime_legacy_parse_globs2(legacy, contents, length);
  else
    _morvek_vfs_mime_legacy_parse_globs(legacy, contents, length);
  g_free(contents);
  if (read("aliases", &contents, &length)) {
    _morvek_vfs_mime_legacy_parse_aliases(legacy, contents, length);
    g_free(contents);
  }
  if (read("subclasses", &contents, &length)) {
    _morvek_vfs_mime_legacy_parse_subclasses(legacy, contents, length);
    g_free(contents);
  }
  if (read("magic", &contents, &length)) {
    morvek_vfs_mime_legacy_parse_magic(legacy, reinterpret_cast<const guint8 *>(contents), length);
    g_free(contents);
  }
  return provider;
}
