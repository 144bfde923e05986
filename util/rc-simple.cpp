#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/check.h"
#include "util/file-contents.h"
#include "util/rc-private.h"
#include "util/util.h"

namespace {

// Texts of the handles that share it; freed with the last of them.
struct Store {
  GStringChunk *chunk = g_string_chunk_new(4096);
  int users = 1;
  ~Store() { g_string_chunk_free(chunk); }
};

struct LocalizedValue {
  const char *locale;
  const char *value;
};

struct Entry {
  const char *key;
  // NULL while only translations have been seen: such an entry stays invisible to readers but keeps
  // its translations for saving (desktop entries often list them before the plain key).
  const char *value;
  // Ascending byte order of the locale names.
  std::vector<LocalizedValue> localized;
};

struct Group {
  const char *name;  // YORB_RC_DEFAULT_GROUP for the default group
  bool is_default;
  std::list<Entry> entries;
  // The entries by key (the keys are the store's texts): a file of many keys is read in time
  // linear in its size, not quadratic.
  std::unordered_map<std::string_view, Entry *> index;

  Entry *find(const char *key) {
    auto it = index.find(key);
    return it != index.end() ? it->second : nullptr;
  }
  Entry *add(Entry entry) {
    Entry *added = &entries.emplace_back(std::move(entry));
    index.emplace(added->key, added);
    return added;
  }
  void erase(std::list<Entry>::iterator it) {
    index.erase(it->key);
    entries.erase(it);
  }
  void clear() {
    index.clear();
    entries.clear();
  }
  Entry *find_visible(const char *key) {
    Entry *entry = find(key);
    return entry != nullptr && entry->value != nullptr ? entry : nullptr;
  }
};

bool is_space(char c) { return g_ascii_isspace(c); }

}  // namespace

struct _YorbRcSimple : _YorbRc {
  Store *store = nullptr;
  const char *filename = nullptr;
  std::list<Group> groups;
  // The groups by name, the default one included.
  std::unordered_map<std::string_view, Group *> group_index;
  Group *current = nullptr;
  bool dirty = false;
  bool readonly = false;

  const char *intern(std::string_view text) {
    return g_string_chunk_insert_len(store->chunk, text.data(), text.size());
  }

  Group *find_group(const char *name) {
    if (name == nullptr) return &groups.front();
    auto it = group_index.find(name);
    return it != group_index.end() ? it->second : nullptr;
  }
  const Group *find_group(const char *name) const { return const_cast<_YorbRcSimple *>(this)->find_group(name); }

  Group *add_group(std::string_view name, bool is_default = false) {
    Group *added = &groups.emplace_back(Group{intern(name), is_default, {}, {}});
    group_index.emplace(added->name, added);
    return added;
  }

  Group *get_or_add_group(std::string_view name) {
    auto it = group_index.find(name);
    return it != group_index.end() ? it->second : add_group(name);
  }

  void parse_line(std::string_view line);
  bool save();
};

namespace {

YorbRcSimple *simple_of(YorbRc *rc) { return static_cast<YorbRcSimple *>(rc); }
const YorbRcSimple *simple_of(const YorbRc *rc) { return static_cast<const YorbRcSimple *>(rc); }

// Backslash escapes of a value read from a file. A backslash before anything else stays as it is,
// together with that character, so that unknown sequences survive a read and a rewrite.
std::string unescape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c != '\\' || i + 1 == value.size()) {
      out += c;
      continue;
    }
    char next = value[++i];
    switch (next) {
      case ' ':
        out += ' ';
        break;
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      default:
        out += '\\';
        out += next;
        break;
    }
  }
  return out;
}

// The inverse of unescape for what a reader would otherwise lose: leading spaces and trailing
// spaces (which the reader trims), line breaks, tabs and backslashes.
std::string escape(std::string_view value) {
  std::string out;
  out.reserve(value.size() + value.size() / 8 + 2);
  size_t i = 0;
  for (; i < value.size() && value[i] == ' '; ++i) out += "\\ ";
  // From here on, a space followed only by whitespace would be trimmed away on reading.
  size_t tail = value.size();
  while (tail > i && is_space(value[tail - 1])) --tail;
  for (; i < value.size(); ++i) {
    char c = value[i];
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      case ' ':
        if (i >= tail)
          out += "\\ ";
        else
          out += ' ';
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

}  // namespace

void _YorbRcSimple::parse_line(std::string_view line) {
  size_t start = 0;
  while (start < line.size() && is_space(line[start])) ++start;
  line.remove_prefix(start);
  if (line.empty() || line[0] == '#') return;

  if (line[0] == '[') {
    size_t close = line.find(']');
    if (close == std::string_view::npos) return;
    current = get_or_add_group(line.substr(1, close - 1));
    return;
  }

  // The search starts at the second character, so a leading '=' belongs to the key.
  size_t equals = line.find('=', 1);
  if (equals == std::string_view::npos) return;
  std::string_view key = line.substr(0, equals);
  while (!key.empty() && is_space(key.back())) key.remove_suffix(1);
  if (key.empty()) return;

  std::string_view locale;
  bool localized = false;
  if (key.back() == ']') {
    size_t open = key.rfind('[', key.size() - 1);
    if (open == std::string_view::npos || open == 0) return;
    locale = key.substr(open + 1, key.size() - open - 2);
    if (locale.empty()) return;
    key = key.substr(0, open);
    localized = true;
  }

  std::string_view raw = line.substr(equals + 1);
  while (!raw.empty() && is_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty()) {
    char last = raw.back();
    if (last == '\r' || (is_space(last) && !(raw.size() >= 2 && raw[raw.size() - 2] == '\\')))
      raw.remove_suffix(1);
    else
      break;
  }
  std::string value = unescape(raw);

  std::string key_text(key);
  Entry *entry = current->find(key_text.c_str());
  if (!localized) {
    if (entry != nullptr)
      entry->value = intern(value);
    else
      current->add(Entry{intern(key), intern(value), {}});
    return;
  }

  // A writable handle keeps every translation, whatever the process locale, so that rewriting a
  // file never loses them; a read-only one keeps only those it could ever answer with.
  std::string locale_text(locale);
  if (readonly && (this->locale == nullptr || yorb_locale_match(this->locale, locale_text.c_str()) == 0)) return;
  if (entry == nullptr) entry = current->add(Entry{intern(key), nullptr, {}});
  auto &list = entry->localized;
  auto at = list.begin();
  while (at != list.end() && strcmp(at->locale, locale_text.c_str()) < 0) ++at;
  if (at != list.end() && strcmp(at->locale, locale_text.c_str()) == 0)
    at->value = intern(value);
  else
    list.insert(at, LocalizedValue{intern(locale), intern(value)});
}

namespace {

// The mode a newly created file would get from open(2): 0666 less the umask. The umask is read
// from /proc because setting it to learn it would race with other threads creating files.
mode_t new_file_mode() {
  mode_t mask = 022;
  if (FILE *status = fopen("/proc/self/status", "re")) {
    char line[256];
    while (fgets(line, sizeof line, status) != nullptr) {
      unsigned value;
      if (sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        break;
      }
    }
    fclose(status);
  }
  return 0666 & ~mask;
}

}  // namespace

bool _YorbRcSimple::save() {
  std::string temp = std::string(filename) + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    g_critical("Unable to open file %s for writing: %s", temp.c_str(), g_strerror(errno));
    return false;
  }

  struct stat st;
  mode_t mode = stat(filename, &st) == 0 ? (st.st_mode & 07777) : new_file_mode();
  // The errno of the first call that failed: a full disk or a quota is what the user must hear of.
  int failure = 0;
  auto fail = [&failure] {
    if (failure == 0) failure = errno != 0 ? errno : EIO;
  };
  if (fchmod(fd, mode) != 0) fail();

  FILE *out = failure == 0 ? fdopen(fd, "w") : nullptr;
  if (out == nullptr) {
    fail();
    ::close(fd);
  } else {
    auto put = [&](std::string_view text) {
      if (failure == 0 && !text.empty() && fwrite(text.data(), 1, text.size(), out) != text.size()) fail();
    };
    for (const Group &group : groups) {
      if (group.entries.empty()) continue;
      if (!group.is_default) {
        put("[");
        put(group.name);
        put("]\n");
      }
      for (const Entry &entry : group.entries) {
        if (entry.value != nullptr) {
          put(entry.key);
          put("=");
          put(escape(entry.value));
          put("\n");
        }
        for (const LocalizedValue &localized : entry.localized) {
          put(entry.key);
          put("[");
          put(localized.locale);
          put("]=");
          put(escape(localized.value));
          put("\n");
        }
      }
      put("\n");
    }
    if (failure == 0 && fflush(out) != 0) fail();
    if (failure == 0 && fsync(fileno(out)) != 0) fail();
    if (fclose(out) != 0) fail();
  }

  if (failure != 0) {
    g_warning("Unable to write to file %s: %s", temp.c_str(), g_strerror(failure));
    unlink(temp.c_str());
    return false;
  }
  if (rename(temp.c_str(), filename) != 0) {
    int saved = errno;
    g_critical("Unable to rename %s to %s: %s", temp.c_str(), filename, g_strerror(saved));
    unlink(temp.c_str());
    return false;
  }
  return true;
}

namespace {

void simple_close(YorbRc *rc) {
  YorbRcSimple *simple = simple_of(rc);
  Store *store = simple->store;
  delete simple;
  if (--store->users == 0) delete store;
}

void simple_flush(YorbRc *rc) {
  YorbRcSimple *simple = simple_of(rc);
  if (!simple->dirty || simple->readonly) return;
  if (simple->save()) simple->dirty = false;
}

void simple_rollback(YorbRc *rc) { simple_of(rc)->dirty = false; }

gboolean simple_is_dirty(const YorbRc *rc) { return simple_of(rc)->dirty; }

gboolean simple_is_readonly(const YorbRc *rc) { return simple_of(rc)->readonly; }

gchar **simple_get_groups(const YorbRc *rc) {
  const YorbRcSimple *simple = simple_of(rc);
  gchar **names = g_new(gchar *, simple->groups.size() + 1);
  size_t n = 0;
  for (const Group &group : simple->groups) names[n++] = g_strdup(group.name);
  names[n] = nullptr;
  return names;
}

gchar **simple_get_entries(const YorbRc *rc, const gchar *name) {
  const Group *group = simple_of(rc)->find_group(name);
  if (group == nullptr) return nullptr;
  gchar **keys = g_new(gchar *, group->entries.size() + 1);
  size_t n = 0;
  for (const Entry &entry : group->entries)
    if (entry.value != nullptr) keys[n++] = g_strdup(entry.key);
  keys[n] = nullptr;
  return keys;
}

void simple_delete_group(YorbRc *rc, const gchar *name, gboolean) {
  YorbRcSimple *simple = simple_of(rc);
  Group *group = simple->find_group(name);
  if (group == nullptr) return;
  if (group->is_default || group == simple->current) {
    group->clear();
  } else {
    for (auto it = simple->groups.begin(); it != simple->groups.end(); ++it)
      if (&*it == group) {
        simple->group_index.erase(it->name);
        simple->groups.erase(it);
        break;
      }
  }
  simple->dirty = true;
}

const gchar *simple_get_group(const YorbRc *rc) {
  const Group *current = simple_of(rc)->current;
  return current->is_default ? nullptr : current->name;
}

gboolean simple_has_group(const YorbRc *rc, const gchar *name) { return simple_of(rc)->find_group(name) != nullptr; }

void simple_set_group(YorbRc *rc, const gchar *name) {
  YorbRcSimple *simple = simple_of(rc);
  Group *group = simple->find_group(name);
  simple->current = group != nullptr ? group : simple->add_group(name);
}

void simple_delete_entry(YorbRc *rc, const gchar *key, gboolean) {
  YorbRcSimple *simple = simple_of(rc);
  auto &entries = simple->current->entries;
  for (auto it = entries.begin(); it != entries.end(); ++it)
    if (strcmp(it->key, key) == 0) {
      simple->current->erase(it);
      simple->dirty = true;
      return;
    }
}

gboolean simple_has_entry(const YorbRc *rc, const gchar *key) {
  return simple_of(rc)->current->find_visible(key) != nullptr;
}

const gchar *simple_read_entry(const YorbRc *rc, const gchar *key, gboolean translated) {
  const YorbRcSimple *simple = simple_of(rc);
  const Entry *entry = simple->current->find_visible(key);
  if (entry == nullptr) return nullptr;
  if (!translated || rc->locale == nullptr || entry->localized.empty()) return entry->value;
  const char *best = nullptr;
  guint best_score = 0;
  for (const LocalizedValue &localized : entry->localized) {
    guint score = yorb_locale_match(rc->locale, localized.locale);
    if (score == 50) return localized.value;
    if (score > best_score) {
      best_score = score;
      best = localized.value;
    }
  }
  return best != nullptr ? best : entry->value;
}

void simple_write_entry(YorbRc *rc, const gchar *key, const gchar *value) {
  YorbRcSimple *simple = simple_of(rc);
  if (simple->readonly) return;
  Entry *entry = simple->current->find(key);
  if (entry != nullptr)
    entry->value = simple->intern(value);
  else
    simple->current->add(Entry{simple->intern(key), simple->intern(value), {}});
  simple->dirty = true;
}

}  // namespace

YorbRc *_yorb_rc_simple_new(YorbRc *share, const gchar *filename, gboolean readonly) {
  MK_RETURN_VAL_IF_FAIL(filename != NULL, NULL);
  YorbRcSimple *simple = new YorbRcSimple();
  if (share != nullptr) {
    simple->store = simple_of(share)->store;
    ++simple->store->users;
  } else {
    simple->store = new Store();
  }
  simple->filename = simple->intern(filename);
  simple->readonly = readonly;
  simple->current = simple->add_group(YORB_RC_DEFAULT_GROUP, true);

  simple->close = simple_close;
  simple->get_groups = simple_get_groups;
  simple->get_entries = simple_get_entries;
  simple->delete_group = simple_delete_group;
  simple->get_group = simple_get_group;
  simple->has_group = simple_has_group;
  simple->set_group = simple_set_group;
  simple->delete_entry = simple_delete_entry;
  simple->has_entry = simple_has_entry;
  simple->read_entry = simple_read_entry;
  if (!readonly) {
    simple->flush = simple_flush;
    simple->rollback = simple_rollback;
    simple->is_dirty = simple_is_dirty;
    simple->is_readonly = simple_is_readonly;
    simple->write_entry = simple_write_entry;
  }
  _yorb_rc_init(simple);
  return simple;
}

namespace {

// Any file named *.desktop in a folder that is shown is read as one of these, so its size is
// anyone's choice: a sparse file of gigabytes (one line of zeros) took as much memory and froze the
// window while it was read. No settings file or launcher comes near this size.
constexpr gsize kMaxRcFileSize = 16 << 20;

}  // namespace

gboolean _yorb_rc_simple_parse(YorbRc *rc) {
  MK_RETURN_VAL_IF_FAIL(rc != NULL, FALSE);
  YorbRcSimple *simple = simple_of(rc);
  std::string contents;
  if (morvek::read_bounded_file(simple->filename, kMaxRcFileSize, contents) != 0) return FALSE;
  // Lines of any length; a NUL byte ends the line's text, as everything here is a C string. The
  // line's own newline is no part of the value, even after a backslash.
  for (std::string_view rest(contents); !rest.empty();) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    simple->parse_line(line.substr(0, strnlen(line.data(), line.size())));
  }
  // Reading leaves the handle as it found the file.
  simple->current = &simple->groups.front();
  simple->dirty = false;
  return TRUE;
}

const gchar *_yorb_rc_simple_get_filename(const YorbRc *rc) {
  MK_RETURN_VAL_IF_FAIL(rc != NULL, NULL);
  return simple_of(rc)->filename;
}

YorbRc *yorb_rc_simple_open(const gchar *filename, gboolean readonly) {
  MK_RETURN_VAL_IF_FAIL(filename != NULL, NULL);
  if (!g_file_test(filename, G_FILE_TEST_IS_REGULAR))
    return readonly ? nullptr : _yorb_rc_simple_new(nullptr, filename, FALSE);
  YorbRc *simple = _yorb_rc_simple_new(nullptr, filename, readonly);
  if (!_yorb_rc_simple_parse(simple)) {
    yorb_rc_close(simple);
    return nullptr;
  }
  return simple;
}
