#include "vfs/mime-database.h"

#include <glib/gi18n-lib.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/gobject.h"
#include "util/check.h"
#include "util/ref-ptr.h"
#include "util/resource.h"
#include "util/util.h"
#include "vfs/extra-resource.h"
#include "vfs/internal-command.h"
#include "vfs/mime-cache.h"
#include "vfs/mime-legacy.h"
#include "vfs/monitor.h"
#include "vfs/path.h"
#include "vfs/errors.h"

using morvek::GCharPtr;
using morvek::GErrorPtr;
using morvek::GStrvPtr;
using morvek::mimedb::StoreEntry;

namespace {

constexpr guint kCleanerInterval = 300000;
constexpr guint kMaxParents = 128;
// Real attribute values are type names; anything longer than this is not one.
constexpr gsize kMaxAttribute = 255;
constexpr const char kCleanerCommand[] = "quembrit-vfs-mime-cleaner-1";

// Keys are short (suffixes, type names); a plain multiplicative hash beats the library's.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const {
    size_t h = 5381;
    for (unsigned char c : s) h = h * 33 + c;
    return h;
  }
};
struct StringEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

struct ProviderEntry {
  std::string folder;
  MorvekVfsMimeProvider *provider;  // nullptr: the folder has no usable MIME files
};

struct Store {
  MorvekVfsMimeDatabase *database = nullptr;
  std::string path;
  bool is_cache = false;
  MorvekVfsMonitorHandle *handle = nullptr;
  // Records are interned and live as long as the database, so they serve as keys directly.
  std::vector<std::pair<MorvekVfsMimeInfo *, std::vector<std::string>>> entries;
  std::unordered_map<MorvekVfsMimeInfo *, size_t> index;

  const std::vector<std::string> *find(MorvekVfsMimeInfo *info) const {
    auto it = index.find(info);
    return it == index.end() ? nullptr : &entries[it->second].second;
  }
  void set(MorvekVfsMimeInfo *info, std::vector<std::string> ids) {
    auto it = index.find(info);
    if (it != index.end()) {
      entries[it->second].second = std::move(ids);
    } else {
      index.emplace(info, entries.size());
      entries.emplace_back(info, std::move(ids));
    }
  }
  void clear() {
    entries.clear();
    index.clear();
  }
};

struct FolderStores {
  std::string data_folder;
  Store defaults;
  Store cache;
};

}  // namespace

struct _MorvekVfsMimeDatabase {
  GObject __parent__;
};

struct MorvekVfsMimeDatabasePrivate {
  // Guards the type table and the suffix cache. Providers never change after construction and
  // are asked without it; nothing that reads files or desktop entries ever holds it.
  GMutex type_lock;
  std::unordered_map<std::string_view, MorvekVfsMimeInfo *, StringHash, StringEqual> types;
  std::unordered_map<std::string, MorvekVfsMimeInfo *, StringHash, StringEqual> suffixes;
  MorvekVfsMimeInfo *octet_stream = nullptr;
  MorvekVfsMimeInfo *text_plain = nullptr;
  std::vector<ProviderEntry> providers;
  std::array<bool, 256> is_stop_character{};
  gsize max_extents = 0;
  // Tells this database from one made later at the same address, for the per-thread caches.
  guint64 serial = 0;
  guint icon_signal = 0;
  gulong icon_hook = 0;
  gpointer icon_theme_class = nullptr;

  // Guards the stores, the application cache and the cleaner timer. Taken before type_lock when
  // both are needed, never after it.
  GMutex apps_lock;
  bool stores_made = false;
  std::vector<std::unique_ptr<FolderStores>> stores;
  std::unordered_map<std::string, MorvekVfsMimeApplication *> applications;
  MorvekVfsMonitor *monitor = nullptr;
  guint cleaner_id = 0;
};

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekVfsMimeDatabase, morvek_vfs_mime_database, G_TYPE_OBJECT, MorvekVfsMimeDatabasePrivate)

namespace {

MorvekVfsMimeDatabasePrivate *priv_of(MorvekVfsMimeDatabase *database) {
  return static_cast<MorvekVfsMimeDatabasePrivate *>(morvek_vfs_mime_database_get_instance_private(database));
}

class Lock {
 public:
  explicit Lock(GMutex *mutex) : mutex_(mutex) { g_mutex_lock(mutex_); }
  ~Lock() { g_mutex_unlock(mutex_); }
  Lock(const Lock &) = delete;
  Lock &operator=(const Lock &) = delete;

 private:
  GMutex *mutex_;
};

bool one_slash(std::string_view name) { return std::count(name.begin(), name.end(), '/') == 1; }

// The type name after alias resolution. Providers are immutable, so this needs no lock.
std::string resolve_alias(MorvekVfsMimeDatabasePrivate *p, std::string_view name) {
  std::string text(name);
  for (const auto &entry : p->providers) {
    if (!entry.provider) continue;
    const gchar *alias = morvek_vfs_mime_provider_lookup_alias(entry.provider, text.c_str());
    if (alias && text != alias) return alias;
  }
  return text;
}

// Takes type_lock. Returns a new reference.
MorvekVfsMimeInfo *intern(MorvekVfsMimeDatabasePrivate *p, std::string_view name) {
  std::string resolved = resolve_alias(p, name);
  Lock lock(&p->type_lock);
  auto it = p->types.find(std::string_view(resolved));
  if (it != p->types.end()) return morvek_vfs_mime_info_ref(it->second);
  if (!one_slash(resolved)) return morvek_vfs_mime_info_ref(p->octet_stream);
  MorvekVfsMimeInfo *info = morvek_vfs_mime_info_new(resolved.c_str(), resolved.size());
  p->types.emplace(std::string_view(morvek_vfs_mime_info_get_name(info)), info);
  return morvek_vfs_mime_info_ref(info);
}

MorvekVfsMimeInfo *shared(MorvekVfsMimeInfo *info) { return morvek_vfs_mime_info_ref(info); }

// A small direct-mapped table from short texts to records, for the fast lookup's common case: a
// text shorter than the key fits it zero-padded (so that a key is a few word compares and no text
// contains a NUL), and a newer text replaces an older one in its slot.
template <size_t Words, size_t Slots>
class ShortTable {
 public:
  using Key = std::array<guint64, Words>;
  static bool make_key(const gchar *text, size_t length, Key &key) {
    if (length >= Words * 8) return false;
    // Assembled in registers: bytes stored one by one and read back as words would stall.
    for (size_t w = 0; w < Words; ++w) {
      guint64 word = 0;
      for (size_t i = 0; i < 8 && w * 8 + i < length; ++i)
        word |= guint64(static_cast<guchar>(text[w * 8 + i])) << (8 * i);
      key[w] = word;
    }
    return true;
  }
  MorvekVfsMimeInfo *find(const Key &key) const {
    const Entry &e = entries_[slot(key)];
    return e.info && e.key == key ? e.info : nullptr;
  }
  void put(const Key &key, MorvekVfsMimeInfo *info) { entries_[slot(key)] = {key, info}; }
  void clear() { entries_.fill({}); }

 private:
  static_assert((Slots & (Slots - 1)) == 0, "a power of two");
  struct Entry {
    Key key{};
    MorvekVfsMimeInfo *info = nullptr;
  };
  static size_t slot(const Key &key) {
    guint64 h = 0;
    for (guint64 word : key) h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 40) & (Slots - 1);
  }
  std::array<Entry, Slots> entries_{};
};

// Each thread that types folder listings keeps its own copy of the suffixes it has seen, so that
// the common case takes no lock at all. The records belong to the database's tables and live as
// long as it does; the serial keeps a thread from trusting entries of a database that is gone.
struct ThreadSuffixes {
  guint64 serial = 0;
  std::unordered_map<std::string, MorvekVfsMimeInfo *, StringHash, StringEqual> map;
  // Suffixes no rule knows. Any text can be one ("data.0001", "data.0002", ...), so the set is
  // emptied whenever it grows past a bound.
  std::unordered_set<std::string, StringHash, StringEqual> unknown;
  // The record of each type string a provider gave out: the strings live as long as the
  // providers, and a type name always interns to the same record.
  std::unordered_map<const gchar *, MorvekVfsMimeInfo *> records;
  // The same answers again, for short suffixes and for whole names that no suffix types (those
  // the name rules type: "Makefile", "README", and the octet-stream of names without a rule). The
  // answer of a name depends on nothing but the name, and the tables are bounded.
  ShortTable<2, 256> short_suffixes;
  ShortTable<4, 256> short_names;
};
constexpr gsize kMaxUnknownSuffixes = 1024;
thread_local ThreadSuffixes thread_suffixes;
std::atomic<guint64> next_serial{1};

ThreadSuffixes &suffixes_of_thread(MorvekVfsMimeDatabasePrivate *p) {
  ThreadSuffixes &cache = thread_suffixes;
  if (cache.serial != p->serial) {
    cache.map.clear();
    cache.unknown.clear();
    cache.records.clear();
    cache.short_suffixes.clear();
    cache.short_names.clear();
    cache.serial = p->serial;
  }
  return cache;
}

// intern() of a type string that a provider returned, without its lock once the thread has seen
// the string. Returns a new reference.
MorvekVfsMimeInfo *intern_provider_type(MorvekVfsMimeDatabasePrivate *p, const gchar *type) {
  ThreadSuffixes &mine = suffixes_of_thread(p);
  auto hit = mine.records.find(type);
  if (hit != mine.records.end()) return morvek_vfs_mime_info_ref(hit->second);
  MorvekVfsMimeInfo *info = intern(p, type);
  mine.records.emplace(type, info);
  return info;
}

inline const gchar *provider_suffix(MorvekVfsMimeProvider *provider, const gchar *suffix, gboolean fold) {
  return MORVEK_VFS_MIME_PROVIDER_GET_CLASS(provider)->lookup_suffix(provider, suffix, fold);
}

// Type string of the suffix rules for name, owned by a provider, or nullptr.
const gchar *lookup_suffix(MorvekVfsMimeDatabasePrivate *p, const gchar *name) {
  // Folding leaves a tail of ASCII without capitals as it is, so the folded pass could only give
  // the answer of the plain one again; only tails reaching past the last other byte need it.
  const gchar *last_foldable = nullptr;
  for (const gchar *s = name; *s; ++s)
    if ((*s >= 'A' && *s <= 'Z') || static_cast<guchar>(*s) >= 0x80) last_foldable = s;
  for (const gchar *s = name; *s; ++s) {
    if (!p->is_stop_character[static_cast<guchar>(*s)]) continue;
    for (gboolean fold : {gboolean(FALSE), gboolean(TRUE)}) {
      if (fold && (last_foldable == nullptr || last_foldable < s)) break;
      for (const auto &entry : p->providers) {
        if (!entry.provider) continue;
        if (const gchar *type = provider_suffix(entry.provider, s, fold)) return type;
      }
    }
  }
  return nullptr;
}

// The lower-case form of a name, made when first needed.
class Lowered {
 public:
  explicit Lowered(const gchar *name) : name_(name) {}
  // The name as g_utf8_strdown lowers it, or nullptr when that is the name itself.
  const gchar *get() {
    if (!done_) {
      done_ = true;
      lower_ = make();
    }
    return lower_;
  }

 private:
  const gchar *make() {
    // Plain ASCII lowers byte by byte, except that a Turkic locale lowers "I" to a dotless i.
    bool capitals = false, capital_i = false;
    gsize len = 0;
    for (const gchar *c = name_; *c; ++c, ++len) {
      if (static_cast<guchar>(*c) >= 0x80) return from_glib();
      if (*c >= 'A' && *c <= 'Z') capitals = true;
      if (*c == 'I') capital_i = true;
    }
    if (!capitals) return nullptr;
    if (len >= sizeof buffer_ || (capital_i && turkic_locale())) return from_glib();
    for (gsize i = 0; i <= len; ++i)
      buffer_[i] = name_[i] >= 'A' && name_[i] <= 'Z' ? name_[i] + ('a' - 'A') : name_[i];
    return buffer_;
  }
  const gchar *from_glib() {
    owned_.reset(g_utf8_strdown(name_, -1));
    return strcmp(owned_.get(), name_) == 0 ? nullptr : owned_.get();
  }
  // As g_utf8_strdown decides it.
  static bool turkic_locale() {
    const char *locale = setlocale(LC_CTYPE, nullptr);
    return locale && ((locale[0] == 'a' && locale[1] == 'z') || (locale[0] == 't' && locale[1] == 'r'));
  }

  const gchar *name_;
  bool done_ = false;
  const gchar *lower_ = nullptr;
  GCharPtr owned_;
  gchar buffer_[256];
};

// ---- name rules of equal standing ----

// More types than this for one name are never of use: the first ten by weight are kept.
constexpr guint kMaxNameMatches = 10;

struct NameMatches {
  std::array<MorvekVfsMimeNameMatch, kMaxNameMatches> items;
  guint n = 0;
};

// Adds what every provider's rules of one kind give for text; returns how many were added.
guint ask_matches(MorvekVfsMimeDatabasePrivate *p, MorvekVfsMimeNameRule rule, const gchar *text, gboolean folded,
                  NameMatches &out, bool first_provider_only = false) {
  guint added = 0;
  for (const auto &entry : p->providers) {
    if (!entry.provider || out.n >= kMaxNameMatches) continue;
    guint got = MORVEK_VFS_MIME_PROVIDER_GET_CLASS(entry.provider)
                    ->lookup_name_matches(entry.provider, rule, text, folded, out.items.data() + out.n,
                                          kMaxNameMatches - out.n);
    out.n += got;
    added += got;
    if (got && first_provider_only) break;
  }
  return added;
}

// The suffix rules of the longest tail (from the leftmost stop character) that any rule knows.
guint ask_suffixes(MorvekVfsMimeDatabasePrivate *p, const gchar *name, gboolean folded, NameMatches &out) {
  for (const gchar *s = name; *s; ++s)
    if (p->is_stop_character[static_cast<guchar>(*s)])
      if (guint got = ask_matches(p, MORVEK_VFS_MIME_NAME_SUFFIX, s, folded, out)) return got;
  return 0;
}

// Every type that the name rules give for name, the heaviest first (rules of equal weight in the
// order they are tried). A literal name decides alone. The lower-case form of the name meets the
// rules written in lower case, the name as it stands every rule; glob patterns are tried only
// while fewer than two types are known.
NameMatches name_matches(MorvekVfsMimeDatabasePrivate *p, const gchar *name) {
  NameMatches m;
  Lowered lower(name);
  const gchar *lowered = lower.get();
  if (ask_matches(p, MORVEK_VFS_MIME_NAME_LITERAL, name, FALSE, m, true)) {
    m.n = 1;
    return m;
  }
  if (lowered && ask_matches(p, MORVEK_VFS_MIME_NAME_LITERAL, lowered, TRUE, m, true)) {
    m.n = 1;
    return m;
  }
  if (lowered) ask_suffixes(p, lowered, TRUE, m);
  if (m.n < 2) ask_suffixes(p, name, FALSE, m);
  if (m.n < 2) {
    if (lowered) ask_matches(p, MORVEK_VFS_MIME_NAME_GLOB, lowered, TRUE, m);
    ask_matches(p, MORVEK_VFS_MIME_NAME_GLOB, name, FALSE, m);
  }
  // A type that several rules give counts once, at its best weight.
  guint kept = 0;
  for (guint i = 0; i < m.n; ++i) {
    guint j = 0;
    while (j < kept && strcmp(m.items[j].type, m.items[i].type) != 0) ++j;
    if (j == kept)
      m.items[kept++] = m.items[i];
    else
      m.items[j].weight = std::max(m.items[j].weight, m.items[i].weight);
  }
  m.n = kept;
  // A stable insertion sort: ten items at most, and no buffer to allocate as stable_sort would.
  for (guint i = 1; i < m.n; ++i)
    for (guint j = i; j > 0 && m.items[j - 1].weight < m.items[j].weight; --j) std::swap(m.items[j - 1], m.items[j]);
  return m;
}

// Whether type is base or derives from it, as the name types are tested against what the content
// shows: every text type derives from "text/plain", every type but the inode ones from
// "application/octet-stream", and otherwise the parents decide, to any depth.
bool is_subclass(MorvekVfsMimeDatabasePrivate *p, const std::string &type, const std::string &base, guint depth = 0) {
  if (type == base) return true;
  if (base.size() > 2 && base.compare(base.size() - 2, 2, "/*") == 0 &&
      type.compare(0, base.size() - 1, base, 0, base.size() - 1) == 0)
    return true;
  if (base == "text/plain" && type.compare(0, 5, "text/") == 0) return true;
  if (base == "application/octet-stream" && type.compare(0, 6, "inode/") != 0) return true;
  // Parents form a short chain in real files; a loop in crafted ones must end.
  if (depth >= 16) return false;
  for (const auto &entry : p->providers) {
    if (!entry.provider) continue;
    const gchar *parents[kMaxParents];
    guint n = morvek_vfs_mime_provider_lookup_parents(entry.provider, type.c_str(), parents, kMaxParents);
    for (guint i = 0; i < n; ++i)
      if (is_subclass(p, resolve_alias(p, parents[i]), base, depth + 1)) return true;
  }
  return false;
}

// The magic answer of the highest priority, the first provider winning a tie.
const gchar *lookup_magic(MorvekVfsMimeDatabasePrivate *p, gconstpointer data, gsize length,
                          gint *priority = nullptr) {
  const gchar *best = nullptr;
  gint best_priority = 0;
  for (const auto &entry : p->providers) {
    if (!entry.provider) continue;
    gint priority = 0;
    const gchar *type = morvek_vfs_mime_provider_lookup_data(entry.provider, data, length, &priority);
    if (type && (!best || priority > best_priority)) {
      best = type;
      best_priority = priority;
    }
  }
  if (priority) *priority = best_priority;
  return best;
}

// A type name as a file's attribute may give it: printable ASCII without blanks, media/subtype.
bool usable_type_text(std::string_view text) {
  if (text.empty() || !one_slash(text) || text.front() == '/' || text.back() == '/') return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

// Reads up to length bytes from the start of fd; the count read, or -1.
gssize read_head(int fd, guint8 *buffer, gsize length) {
  gsize done = 0;
  while (done < length) {
    ssize_t n = pread(fd, buffer + done, length - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? static_cast<gssize>(done) : -1;
    if (n == 0) break;
    done += static_cast<gsize>(n);
  }
  return static_cast<gssize>(done);
}

// The attribute and content steps of a full lookup; nullptr when they say nothing.
MorvekVfsMimeInfo *type_from_file(MorvekVfsMimeDatabasePrivate *p, const gchar *path) {
  // A FIFO would block an open without O_NONBLOCK until a writer came; regular files ignore it.
  int fd = g_open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  MorvekVfsMimeInfo *result = nullptr;

  char attribute[kMaxAttribute + 1];
  ssize_t n = fgetxattr(fd, "user.mime_type", attribute, kMaxAttribute);
  if (n > 2 || (n < 0 && errno == ERANGE)) {
    std::string_view text(attribute, n > 0 ? static_cast<size_t>(n) : 0);
    // Some writers store the terminating NUL as part of the value.
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    result = n > 0 && usable_type_text(text) ? intern(p, text) : shared(p->octet_stream);
  } else {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      gsize want = std::min<gsize>(static_cast<gsize>(st.st_size), p->max_extents);
      std::vector<guint8> head(want);
      gssize got = read_head(fd, head.data(), want);
      if (got >= 0) {
        const gchar *magic = got > 0 ? lookup_magic(p, head.data(), static_cast<gsize>(got)) : nullptr;
        if (magic)
          result = intern(p, magic);
        else if (got == 0 || morvek_vfs_mime_data_looks_like_text(head.data(), static_cast<gsize>(got)))
          result = shared(p->text_plain);
        else if (st.st_mode & 0111)
          result = intern(p, "application/x-executable");
      }
    }
  }
  close(fd);
  return result;
}

// Content at least this sure of itself overrides the name.
constexpr gint kSureMagic = 80;

// The type of a file whose name rules give several types: what its first bytes show decides among
// them, the magic rules preferring a name type among their equals. The content's type wins outright when its rule is sure; else the first name type that is
// (or derives from) the content's type; else the heaviest name type.
const gchar *choose_by_content(MorvekVfsMimeDatabasePrivate *p, const gchar *path, const NameMatches &m) {
  int fd = g_open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return m.items[0].type;
  const gchar *sniffed = nullptr;
  gint priority = 0;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    gsize want = std::min<gsize>(static_cast<gsize>(st.st_size), p->max_extents);
    std::vector<guint8> head(want);
    gssize got = read_head(fd, head.data(), want);
    if (got > 0) {
      const gchar *types[kMaxNameMatches];
      for (guint i = 0; i < m.n; ++i) types[i] = m.items[i].type;
      bool sniffed_wanted = false;
      for (const auto &entry : p->providers) {
        if (!entry.provider) continue;
        gint found_priority = 0;
        const gchar *found = morvek_vfs_mime_provider_lookup_data_preferring(
            entry.provider, head.data(), static_cast<gsize>(got), types, m.n, &found_priority);
        if (!found) continue;
        bool wanted = std::any_of(types, types + m.n, [found](const gchar *t) { return strcmp(t, found) == 0; });
        if (!sniffed || found_priority > priority || (found_priority == priority && wanted && !sniffed_wanted)) {
          sniffed = found;
          priority = found_priority;
          sniffed_wanted = wanted;
        }
      }
    }
    if (!sniffed && got >= 0 && morvek_vfs_mime_data_looks_like_text(head.data(), static_cast<gsize>(got))) {
      sniffed = "text/plain";
      priority = 0;
    }
  }
  close(fd);
  if (!sniffed) return m.items[0].type;
  if (priority >= kSureMagic) return sniffed;
  const std::string base = resolve_alias(p, sniffed);
  for (guint i = 0; i < m.n; ++i)
    if (is_subclass(p, resolve_alias(p, m.items[i].type), base)) return m.items[i].type;
  return m.items[0].type;
}

// ---- application stores ----

void watch_store(MorvekVfsMimeDatabasePrivate *p, Store &store);

MorvekVfsMimeInfo *store_key(MorvekVfsMimeDatabasePrivate *p, const std::string &key) {
  // A key that is no type name would otherwise land on "application/octet-stream", which lies in
  // every type's chain, and make its applications handle everything.
  if (!one_slash(key) || key.front() == '/' || key.back() == '/') return nullptr;
  MorvekVfsMimeInfo *info = intern(p, key);
  // The table holds the reference for the database's lifetime; the record is interned anyway.
  morvek_vfs_mime_info_unref(info);
  return info;
}

std::vector<std::pair<MorvekVfsMimeInfo *, std::vector<std::string>>> read_store(MorvekVfsMimeDatabasePrivate *p,
                                                                                 const std::string &path) {
  std::vector<std::pair<MorvekVfsMimeInfo *, std::vector<std::string>>> out;
  gchar *text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &text, &length, nullptr)) return out;
  GCharPtr owned(text);
  for (auto &[key, ids] : morvek::mimedb::parse_store(std::string_view(text, length)))
    if (MorvekVfsMimeInfo *info = store_key(p, key)) out.emplace_back(info, std::move(ids));
  return out;
}

// Called with apps_lock held.
void fill_store(Store &store, std::vector<std::pair<MorvekVfsMimeInfo *, std::vector<std::string>>> entries) {
  store.clear();
  for (auto &[info, ids] : entries) store.set(info, std::move(ids));
}

void clear_applications_locked(MorvekVfsMimeDatabasePrivate *p) {
  for (auto &[id, application] : p->applications) g_object_unref(application);
  p->applications.clear();
}

void store_changed(MorvekVfsMonitor *, MorvekVfsMonitorHandle *, MorvekVfsMonitorEvent event, MorvekVfsPath *,
                   MorvekVfsPath *, gpointer user_data) {
  auto *store = static_cast<Store *>(user_data);
  MorvekVfsMimeDatabasePrivate *p = priv_of(store->database);
  auto entries = read_store(p, store->path);
  Lock lock(&p->apps_lock);
  // Every writer of these files replaces them by renaming, which ends the kernel's watch on the
  // old file; watching the path again keeps the store following its file.
  if (event == MORVEK_VFS_MONITOR_EVENT_DELETED) watch_store(p, *store);
  fill_store(*store, std::move(entries));
  if (store->is_cache) clear_applications_locked(p);
}

// Called with apps_lock held.
void watch_store(MorvekVfsMimeDatabasePrivate *p, Store &store) {
  if (store.handle) morvek_vfs_monitor_remove(p->monitor, store.handle);
  store.handle = nullptr;
  MorvekVfsPath *path = morvek_vfs_path_new(store.path.c_str(), nullptr);
  if (!path) return;
  store.handle = morvek_vfs_monitor_add_file(p->monitor, path, store_changed, &store);
  morvek_vfs_path_unref(path);
}

// Re-reads a store after this process wrote its file, and watches the new file (a file that did
// not exist before had no kernel watch). Called with apps_lock held.
void reload_store_locked(MorvekVfsMimeDatabasePrivate *p, Store &store) {
  fill_store(store, read_store(p, store.path));
  watch_store(p, store);
}

gboolean run_cleaner(gpointer) {
  // Without the program's own file there is nothing to run; the next tick tries again.
  if (extra_resource_get_program_path()) {
    gchar *argv[] = {const_cast<gchar *>(kCleanerCommand), nullptr};
    morvek_vfs_internal_command_spawn_async(nullptr, argv, nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr);
  }
  return G_SOURCE_CONTINUE;
}

void make_stores_locked(MorvekVfsMimeDatabase *database) {
  MorvekVfsMimeDatabasePrivate *p = priv_of(database);
  if (p->stores_made) return;
  p->stores_made = true;
  p->monitor = morvek_vfs_monitor_get_default();
  for (const auto &entry : p->providers) {
    auto stores = std::make_unique<FolderStores>();
    stores->data_folder = entry.folder.substr(0, entry.folder.size() - std::strlen("/mime"));
    for (Store *store : {&stores->defaults, &stores->cache}) {
      store->database = database;
      store->is_cache = store == &stores->cache;
      store->path = stores->data_folder + "/applications/" + (store->is_cache ? "mimeinfo.cache" : "defaults.list");
      reload_store_locked(p, *store);
    }
    p->stores.push_back(std::move(stores));
  }
  if (p->cleaner_id == 0)
    p->cleaner_id = g_timeout_add_full(G_PRIORITY_LOW, kCleanerInterval, run_cleaner, nullptr, nullptr);
}

// The store of the user's data folder (the first of the search list). Called with apps_lock held.
FolderStores *user_stores_locked(MorvekVfsMimeDatabasePrivate *p) {
  GCharPtr user(yorb_resource_save_location(YORB_RESOURCE_DATA, nullptr, FALSE));
  for (auto &stores : p->stores)
    if (user && stores->data_folder == user.get()) return stores.get();
  return p->stores.empty() ? nullptr : p->stores.front().get();
}

// Loads (or takes from the cache) the application with the desktop id; a new reference or NULL.
// Reading the desktop entry happens outside every lock.
MorvekVfsMimeApplication *application_for_id(MorvekVfsMimeDatabasePrivate *p, const std::string &id) {
  {
    Lock lock(&p->apps_lock);
    auto it = p->applications.find(id);
    if (it != p->applications.end()) return MORVEK_VFS_MIME_APPLICATION(g_object_ref(it->second));
  }
  MorvekVfsMimeApplication *application = morvek_vfs_mime_application_new_from_desktop_id(id.c_str());
  if (!application) return nullptr;
  Lock lock(&p->apps_lock);
  auto [it, inserted] = p->applications.emplace(id, application);
  if (!inserted) {
    // Another thread loaded it meanwhile; hand out the cached one so that both callers agree.
    g_object_unref(application);
    application = it->second;
  }
  return MORVEK_VFS_MIME_APPLICATION(g_object_ref(application));
}

// The desktop ids of every store for the chain, defaults.list entries (pass 0) or mimeinfo.cache
// entries (pass 1), in chain order and then store order.
std::vector<std::string> ids_for_chain(MorvekVfsMimeDatabase *database, GList *chain, bool cache_pass) {
  MorvekVfsMimeDatabasePrivate *p = priv_of(database);
  std::vector<std::string> ids;
  Lock lock(&p->apps_lock);
  make_stores_locked(database);
  for (GList *l = chain; l; l = l->next) {
    auto *info = static_cast<MorvekVfsMimeInfo *>(l->data);
    for (const auto &stores : p->stores) {
      const Store &store = cache_pass ? stores->cache : stores->defaults;
      if (const auto *found = store.find(info)) ids.insert(ids.end(), found->begin(), found->end());
    }
  }
  return ids;
}

struct ChainDeleter {
  void operator()(GList *list) const { morvek_vfs_mime_info_list_free(list); }
};
using ChainPtr = std::unique_ptr<GList, ChainDeleter>;

gboolean icon_theme_changed(GSignalInvocationHint *, guint, const GValue *, gpointer data) {
  MorvekVfsMimeDatabasePrivate *p = priv_of(MORVEK_VFS_MIME_DATABASE(data));
  Lock lock(&p->type_lock);
  for (auto &[name, info] : p->types) _morvek_vfs_mime_info_invalidate_icon_name(info);
  return TRUE;
}

void set_errno_error(GError **error, int serrno) { _morvek_vfs_set_g_error_from_errno(error, serrno); }

// The user's applications folder, created when asked; NULL when it cannot be had.
GCharPtr applications_folder(gboolean create) {
  GCharPtr folder(yorb_resource_save_location(YORB_RESOURCE_DATA, "applications/", create));
  if (!folder) return folder;
  std::string text(folder.get());
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (!create && !g_file_test(text.c_str(), G_FILE_TEST_IS_DIR)) return GCharPtr();
  return GCharPtr(g_strdup(text.c_str()));
}

std::string launcher_text(MorvekVfsMimeInfo *info, const gchar *name, const gchar *exec) {
  // Through the key file's own escaping, so that a newline in a typed command or name stays part
  // of the value and cannot start a line of its own.
  GKeyFile *key_file = g_key_file_new();
  const gchar *group = "Desktop Entry";
  g_key_file_set_value(key_file, group, "Encoding", "UTF-8");
  g_key_file_set_value(key_file, group, "Type", "Application");
  g_key_file_set_value(key_file, group, "NoDisplay", "true");
  g_key_file_set_string(key_file, group, "Name", name);
  g_key_file_set_string(key_file, group, "Exec", exec);
  g_key_file_set_string(key_file, group, "MimeType", morvek_vfs_mime_info_get_name(info));
  gsize length = 0;
  GCharPtr data(g_key_file_to_data(key_file, &length, nullptr));
  g_key_file_free(key_file);
  return std::string(data.get(), length);
}

// Writes text as a new file temporary beside folder and returns its path, or empty with error.
std::string write_temporary(const std::string &folder, std::string_view text, GError **error);

// The longest start of the UTF-8 text that has at most max bytes and ends between two characters.
std::string utf8_prefix(const std::string &text, size_t max) {
  if (text.size() <= max) return text;
  size_t end = max;
  while (end > 0 && (static_cast<guchar>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The defaults list keeps a type up to its "=" on a line that starts with a lowercase letter, and
// its ids as one run of printable non-blank characters split at ";". What cannot come back from it
// is refused rather than written, so that a choice never reads back as another's or as none.
bool storable_type(std::string_view type) {
  if (type.empty() || !g_ascii_islower(type.front())) return false;
  return std::none_of(type.begin(), type.end(),
                      [](char c) { return c == '=' || static_cast<guchar>(c) < 0x20 || c == 0x7f; });
}

bool storable_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return g_ascii_isgraph(c) && c != ';'; });
}

// The part of a launcher's file name (and so of its id) made from the application's name: every
// character the defaults list cannot keep in an id, and the "/" that would leave the folder, becomes
// "_".
std::string launcher_stem(const gchar *name) {
  std::string stem;
  for (const gchar *p = name; *p != '\0'; p = g_utf8_next_char(p)) {
    const char c = *p;
    stem += (static_cast<guchar>(c) < 0x80 && g_ascii_isgraph(c) && c != ';' && c != '/') ? c : '_';
  }
  if (stem.empty() || stem.front() == '.') stem.insert(0, "_");
  return stem;
}

}  // namespace

// ---- shared helpers ----

namespace morvek::mimedb {

std::vector<StoreEntry> parse_store(std::string_view text) {
  std::vector<StoreEntry> entries;
  std::unordered_map<std::string, size_t> index;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    while (!line.empty() && g_ascii_isspace(line.front())) line.remove_prefix(1);
    if (line.empty() || !g_ascii_islower(line.front())) continue;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string key(line.substr(0, equals));
    std::string_view value = line.substr(equals + 1);
    size_t run = 0;
    while (run < value.size() && g_ascii_isgraph(value[run])) ++run;
    value = value.substr(0, run);

    std::vector<std::string> ids;
    while (!value.empty()) {
      size_t semicolon = value.find(';');
      std::string_view id = value.substr(0, semicolon);
      if (!id.empty()) ids.emplace_back(id);
      value.remove_prefix(semicolon == std::string_view::npos ? value.size() : semicolon + 1);
    }
    if (ids.empty()) continue;
    auto [it, inserted] = index.emplace(key, entries.size());
    if (inserted)
      entries.emplace_back(std::move(key), std::move(ids));
    else
      entries[it->second].second = std::move(ids);
  }
  return entries;
}

std::string format_defaults(const std::vector<StoreEntry> &entries) {
  std::string text = "[Default Applications]\n";
  for (const auto &[type, ids] : entries) {
    if (ids.empty()) continue;
    text += type;
    text += '=';
    for (size_t i = 0; i < ids.size(); ++i) {
      if (i > 0) text += ';';
      text += ids[i];
    }
    text += '\n';
  }
  return text;
}

bool replace_file(const std::string &path, std::string_view text, GError **error) {
  GCharPtr folder(g_path_get_dirname(path.c_str()));
  std::string temporary = write_temporary(folder.get(), text, error);
  if (temporary.empty()) return false;
  if (g_rename(temporary.c_str(), path.c_str()) != 0) {
    int serrno = errno;
    g_unlink(temporary.c_str());
    set_errno_error(error, serrno);
    return false;
  }
  return true;
}

bool run_update_desktop_database(const std::string &folder, GError **error) {
  gchar *argv[] = {const_cast<gchar *>("update-desktop-database"), const_cast<gchar *>(folder.c_str()), nullptr};
  return g_spawn_sync(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                      nullptr, nullptr, nullptr, nullptr, error);
}

}  // namespace morvek::mimedb

namespace {

std::string write_temporary(const std::string &folder, std::string_view text, GError **error) {
  GCharPtr name(g_build_filename(folder.c_str(), ".morvek-XXXXXX", nullptr));
  int fd = g_mkstemp_full(name.get(), O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) {
    set_errno_error(error, errno);
    return {};
  }
  const char *data = text.data();
  size_t left = text.size();
  int serrno = 0;
  while (left > 0) {
    ssize_t n = write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      serrno = errno;
      break;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (close(fd) != 0 && serrno == 0) serrno = errno;
  if (serrno != 0) {
    g_unlink(name.get());
    set_errno_error(error, serrno);
    return {};
  }
  return name.get();
}

}  // namespace

// ---- the object ----

static void morvek_vfs_mime_database_finalize(GObject *object) {
  MorvekVfsMimeDatabasePrivate *p = priv_of(MORVEK_VFS_MIME_DATABASE(object));
  if (p->cleaner_id) g_source_remove(p->cleaner_id);
  if (p->icon_hook) g_signal_remove_emission_hook(p->icon_signal, p->icon_hook);
  if (p->icon_theme_class) g_type_class_unref(p->icon_theme_class);
  for (auto &stores : p->stores)
    for (Store *store : {&stores->defaults, &stores->cache})
      if (store->handle) morvek_vfs_monitor_remove(p->monitor, store->handle);
  if (p->monitor) g_object_unref(p->monitor);
  clear_applications_locked(p);
  for (auto &[suffix, info] : p->suffixes) morvek_vfs_mime_info_unref(info);
  for (auto &[name, info] : p->types) morvek_vfs_mime_info_unref(info);
  morvek_vfs_mime_info_unref(p->octet_stream);
  morvek_vfs_mime_info_unref(p->text_plain);
  for (auto &entry : p->providers)
    if (entry.provider) g_object_unref(entry.provider);
  g_mutex_clear(&p->type_lock);
  g_mutex_clear(&p->apps_lock);
  G_OBJECT_CLASS(morvek_vfs_mime_database_parent_class)->finalize(object);
}

static void morvek_vfs_mime_database_class_init(MorvekVfsMimeDatabaseClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = morvek_vfs_mime_database_finalize;
}

static void morvek_vfs_mime_database_init(MorvekVfsMimeDatabase *database) {
  auto *p = morvek_vfs_mime_database_get_instance_private(database);
  g_mutex_init(&p->type_lock);
  g_mutex_init(&p->apps_lock);
  p->serial = next_serial.fetch_add(1);

  // The shared records exist before any provider, so that interning always has its fallback.
  using Slot = std::pair<const char *, MorvekVfsMimeInfo **>;
  for (auto [name, slot] : {Slot{"application/octet-stream", &p->octet_stream}, Slot{"text/plain", &p->text_plain}}) {
    *slot = morvek_vfs_mime_info_new(name, -1);
    p->types.emplace(std::string_view(morvek_vfs_mime_info_get_name(*slot)), morvek_vfs_mime_info_ref(*slot));
  }

  GStrvPtr dirs(extra_resource_dirs(YORB_RESOURCE_DATA));
  std::vector<std::string> seen;
  for (gchar **dir = dirs.get(); dir && *dir; ++dir) {
    std::string folder(*dir);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (std::find(seen.begin(), seen.end(), folder) != seen.end()) continue;
    seen.push_back(folder);
    std::string mime = folder == "/" ? "/mime" : folder + "/mime";
    MorvekVfsMimeProvider *provider = morvek_vfs_mime_cache_new(mime.c_str());
    if (!provider) provider = morvek_vfs_mime_legacy_new(mime.c_str());
    p->providers.push_back({mime, provider});
    if (!provider) continue;
    GList *stops = morvek_vfs_mime_provider_get_stop_characters(provider);
    for (GList *l = stops; l; l = l->next) {
      char c = static_cast<char>(GPOINTER_TO_UINT(l->data));
      p->is_stop_character[static_cast<guchar>(c)] = true;
    }
    g_list_free(stops);
    p->max_extents = std::max(p->max_extents, morvek_vfs_mime_provider_get_max_buffer_extents(provider));
  }

  p->icon_theme_class = g_type_class_ref(GTK_TYPE_ICON_THEME);
  p->icon_signal = g_signal_lookup("changed", GTK_TYPE_ICON_THEME);
  if (p->icon_signal)
    p->icon_hook = g_signal_add_emission_hook(p->icon_signal, 0, icon_theme_changed, database, nullptr);
}

namespace {
GWeakRef default_database;
G_LOCK_DEFINE_STATIC(default_database);
}  // namespace

MorvekVfsMimeDatabase *morvek_vfs_mime_database_get_default(void) {
  G_LOCK(default_database);
  auto *database = static_cast<MorvekVfsMimeDatabase *>(g_weak_ref_get(&default_database));
  if (!database) {
    database = MORVEK_VFS_MIME_DATABASE(g_object_new(MORVEK_VFS_TYPE_MIME_DATABASE, nullptr));
    g_weak_ref_set(&default_database, database);
  }
  G_UNLOCK(default_database);
  return database;
}

MorvekVfsMimeInfo *morvek_vfs_mime_database_get_info(MorvekVfsMimeDatabase *database, const gchar *mime_type) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_DATABASE(database), NULL);
  MK_RETURN_VAL_IF_FAIL(mime_type != NULL, NULL);
  return intern(priv_of(database), mime_type);
}

MorvekVfsMimeInfo *morvek_vfs_mime_database_get_info_for_data(MorvekVfsMimeDatabase *database, gconstpointer data,
                                                              gsize length) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_DATABASE(database), NULL);
  MorvekVfsMimeDatabasePrivate *p = priv_of(database);
  if (length == 0 || !data) return shared(p->text_plain);
  if (const gchar *type = lookup_magic(p, data, length)) return intern(p, type);
  return shared(morvek_vfs_mime_data_looks_like_text(data, length) ? p->text_plain : p->octet_stream);
}

MorvekVfsMimeInfo *morvek_vfs_mime_database_get_info_for_name(MorvekVfsMimeDatabase *database, const gchar *name) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_DATABASE(database), NULL);
  MK_RETURN_VAL_IF_FAIL(name != NULL, NULL);
  MK_RETURN_VAL_IF_FAIL(g_utf8_validate(name, -1, NULL), NULL);
  MK_RETURN_VAL_IF_FAIL(strchr(name, '/') == NULL, NULL);
  MK_RETURN_VAL_IF_FAIL(*name != '\0', NULL);
  MorvekVfsMimeDatabasePrivate *p = priv_of(database);
  NameMatches m = name_matches(p, name);
  return m.n ? intern_provider_type(p, m.items[0].type) : shared(p->octet_stream);
}

MorvekVfsMimeInfo *morvek_vfs_mime_database_get_info_for_file_po(MorvekVfsMimeDatabase *database, const gchar *path,
                                                                 const gchar *name, gboolean fast) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_DATABASE(database), NULL);
  MK_RETURN_VAL_IF_FAIL(path != NULL && *path != '\0', NULL);
  // One pass finds the last "." and the length, and leaves UTF-8 checking to names that need it.
  const gchar *last_dot = nullptr;
  size_t length = 0;
  if (name) {
    guchar high = 0;
    const gchar *c = name;
    for (; *c; ++c) {
      if (*c == '.') last_dot = c;
      high |= static_cast<guchar>(*c);
    }
    length = size_t(c - name);
    const bool ascii = high < 0x80;
    if (G_UNLIKELY(!ascii && !g_utf8_validate(name, -1, nullptr))) {
      g_return_if_fail_warning(G_LOG_DOMAIN, __func__, "name == NULL || g_utf8_validate (name, -1, NULL)");
      return NULL;
    }
  }
  MorvekVfsMimeDatabasePrivate *p = priv_of(database);

  GCharPtr display;
  if (!name) {
    display.reset(g_filename_display_basename(path));
    name = display.get();
    last_dot = strrchr(name, '.');
    length = strlen(name);
  }

  ShortTable<4, 256>::Key name_key;
  bool short_name = false;
  if (fast) {
    ThreadSuffixes &mine = suffixes_of_thread(p);
    const gchar *dot = last_dot;
    ShortTable<2, 256>::Key suffix_key;
    bool short_suffix = false;
    if (dot && dot[1] != '\0') {
      short_suffix = ShortTable<2, 256>::make_key(dot + 1, length - size_t(dot + 1 - name), suffix_key);
      if (short_suffix)
        if (MorvekVfsMimeInfo *info = mine.short_suffixes.find(suffix_key)) return morvek_vfs_mime_info_ref(info);
    }
    short_name = ShortTable<4, 256>::make_key(name, length, name_key);
    if (short_name)
      if (MorvekVfsMimeInfo *info = mine.short_names.find(name_key)) return morvek_vfs_mime_info_ref(info);
    if (dot && dot[1] != '\0') {
      const gchar *suffix = dot + 1;
      auto hit = mine.map.find(std::string_view(suffix));
      if (hit != mine.map.end()) {
        if (short_suffix) mine.short_suffixes.put(suffix_key, hit->second);
        return morvek_vfs_mime_info_ref(hit->second);
      }
      // A suffix no rule knows leaves the name to the whole-name rules below.
      if (mine.unknown.find(std::string_view(suffix)) == mine.unknown.end()) {
        {
          Lock lock(&p->type_lock);
          auto it = p->suffixes.find(std::string_view(suffix));
          if (it != p->suffixes.end()) {
            mine.map.emplace(suffix, it->second);
            if (short_suffix) mine.short_suffixes.put(suffix_key, it->second);
            return morvek_vfs_mime_info_ref(it->second);
          }
        }
        if (const gchar *type = lookup_suffix(p, dot)) {
          MorvekVfsMimeInfo *info = intern(p, type);
          Lock lock(&p->type_lock);
          // Interned records are unique, so a thread that raced us here stored this same record.
          if (p->suffixes.emplace(suffix, info).second) morvek_vfs_mime_info_ref(info);
          mine.map.emplace(suffix, info);
          if (short_suffix) mine.short_suffixes.put(suffix_key, info);
          return info;
        }
        if (mine.unknown.size() >= kMaxUnknownSuffixes) mine.unknown.clear();
        mine.unknown.emplace(suffix);
      }
    }
  }

  if (fast) {
    NameMatches m;
    if (*name != '\0') m = name_matches(p, name);
    MorvekVfsMimeInfo *info = m.n ? intern_provider_type(p, m.items[0].type) : shared(p->octet_stream);
    if (short_name) suffixes_of_thread(p).short_names.put(name_key, info);
    return info;
  }
  if (*name != '\0') {
    NameMatches m = name_matches(p, name);
    if (m.n == 1) return intern_provider_type(p, m.items[0].type);
    if (m.n > 1) return intern_provider_type(p, choose_by_content(p, path, m));
  }

  if (MorvekVfsMimeInfo *info = type_from_file(p, path)) return info;

  const gchar *dot = strrchr(name, '.');
  const gchar *suffix = dot && dot[1] != '\0' ? dot + 1 : name;
  GCharPtr lower(g_utf8_strdown(suffix, -1));
  std::string type = std::string("application/x-extension-") + lower.get();
  return intern(p, type);
}

MorvekVfsMimeInfo *morvek_vfs_mime_database_get_info_for_file(MorvekVfsMimeDatabase *database, const gchar *path,
                                                              const gchar *name) {
  return morvek_vfs_mime_database_get_info_for_file_po(database, path, name, FALSE);
}

GList *morvek_vfs_mime_database_get_infos_for_info(MorvekVfsMimeDatabase *database, MorvekVfsMimeInfo *info) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_DATABASE(database), NULL);
  MK_RETURN_VAL_IF_FAIL(info != NULL, NULL);
  MorvekVfsMimeDatabasePrivate *p = priv_of(database);
  const gchar *name = morvek_vfs_mime_info_get_name(info);

  GList *chain = g_list_prepend(nullptr, morvek_vfs_mime_info_ref(info));
  auto add = [&chain](MorvekVfsMimeInfo *record) {
    if (g_list_find(chain, record))
      morvek_vfs_mime_info_unref(record);
    else
      chain = g_list_prepend(chain, record);
  };
  for (const auto &entry : p->providers) {
    if (!entry.provider) continue;
    const gchar *parents[kMaxParents];
    guint n = morvek_vfs_mime_provider_lookup_parents(entry.provider, name, parents, kMaxParents);
    for (guint i = 0; i < n; ++i) add(intern(p, parents[i]));
  }
  if (g_str_has_prefix(name, "text/")) add(shared(p->text_plain));
  add(shared(p->octet_stream));
  return g_list_reverse(chain);
}

GList *morvek_vfs_mime_database_get_applications(MorvekVfsMimeDatabase *database, MorvekVfsMimeInfo *info) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_DATABASE(database), NULL);
  MK_RETURN_VAL_IF_FAIL(info != NULL, NULL);
  MorvekVfsMimeDatabasePrivate *p = priv_of(database);
  ChainPtr chain(morvek_vfs_mime_database_get_infos_for_info(database, info));

  GList *result = nullptr;
  std::vector<std::string> commands;
  for (bool cache_pass : {false, true}) {
    for (const std::string &id : ids_for_chain(database, chain.get(), cache_pass)) {
      MorvekVfsMimeApplication *application = application_for_id(p, id);
      if (!application) continue;
      std::string command = morvek_vfs_mime_handler_get_command(MORVEK_VFS_MIME_HANDLER(application));
      if (std::find(commands.begin(), commands.end(), command) != commands.end()) {
        g_object_unref(application);
        continue;
      }
      commands.push_back(std::move(command));
      result = g_list_prepend(result, application);
    }
  }
  return g_list_reverse(result);
}

MorvekVfsMimeApplication *morvek_vfs_mime_database_get_default_application(MorvekVfsMimeDatabase *database,
                                                                           MorvekVfsMimeInfo *info) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_DATABASE(database), NULL);
  MK_RETURN_VAL_IF_FAIL(info != NULL, NULL);
  MorvekVfsMimeDatabasePrivate *p = priv_of(database);
  {
    ChainPtr chain(morvek_vfs_mime_database_get_infos_for_info(database, info));
    for (const std::string &id : ids_for_chain(database, chain.get(), false))
      if (MorvekVfsMimeApplication *application = application_for_id(p, id)) return application;
  }
  GList *all = morvek_vfs_mime_database_get_applications(database, info);
  MorvekVfsMimeApplication *first = all ? MORVEK_VFS_MIME_APPLICATION(g_object_ref(all->data)) : nullptr;
  g_list_free_full(all, g_object_unref);
  return first;
}

gboolean morvek_vfs_mime_database_set_default_application(MorvekVfsMimeDatabase *database, MorvekVfsMimeInfo *info,
                                                          MorvekVfsMimeApplication *application, GError **error) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_DATABASE(database), FALSE);
  MK_RETURN_VAL_IF_FAIL(info != NULL, FALSE);
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_APPLICATION(application), FALSE);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);
  MorvekVfsMimeDatabasePrivate *p = priv_of(database);
  // The record may come from elsewhere; the stores are keyed by the interned one.
  MorvekVfsMimeInfo *interned = intern(p, morvek_vfs_mime_info_get_name(info));
  morvek_vfs_mime_info_unref(interned);

  const std::string id = morvek_vfs_mime_application_get_desktop_id(application);
  if (!storable_type(morvek_vfs_mime_info_get_name(interned)) || !storable_id(id)) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL,
                _("The default application for \"%s\" cannot be kept in the defaults list"),
                morvek_vfs_mime_info_get_name(interned));
    return FALSE;
  }

  Lock lock(&p->apps_lock);
  make_stores_locked(database);
  FolderStores *user = user_stores_locked(p);
  if (!user) {
    set_errno_error(error, ENOENT);
    return FALSE;
  }
  std::string folder = user->data_folder + "/applications";
  if (!yorb_mkdirhier(folder.c_str(), 0700, error)) return FALSE;

  // Another instance may have written the list since we last read it, and the news of that may not
  // have come yet: what it wrote is the base of ours, not overwritten by our older copy.
  fill_store(user->defaults, read_store(p, user->defaults.path));
  std::vector<std::string> ids{id};
  if (const auto *previous = user->defaults.find(interned))
    for (const std::string &old : *previous)
      if (old != id) ids.push_back(old);
  user->defaults.set(interned, std::move(ids));

  std::vector<StoreEntry> entries;
  for (const auto &[record, record_ids] : user->defaults.entries)
    entries.emplace_back(morvek_vfs_mime_info_get_name(record), record_ids);
  if (!morvek::mimedb::replace_file(user->defaults.path, morvek::mimedb::format_defaults(entries), error)) return FALSE;
  watch_store(p, user->defaults);
  return TRUE;
}

MorvekVfsMimeApplication *morvek_vfs_mime_database_add_application(MorvekVfsMimeDatabase *database,
                                                                   MorvekVfsMimeInfo *info, const gchar *name,
                                                                   const gchar *exec, GError **error) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_DATABASE(database), NULL);
  MK_RETURN_VAL_IF_FAIL(info != NULL, NULL);
  MK_RETURN_VAL_IF_FAIL(name != NULL && g_utf8_validate(name, -1, NULL), NULL);
  MK_RETURN_VAL_IF_FAIL(exec != NULL, NULL);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, NULL);
  MorvekVfsMimeDatabasePrivate *p = priv_of(database);

  // The launcher's MimeType is a list split at ";": a type holding one would register the launcher
  // for types that were never chosen.
  const gchar *type = morvek_vfs_mime_info_get_name(info);
  if (!storable_type(type) || strchr(type, ';') != nullptr) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, _("No launcher can be made for files of type \"%s\""), type);
    return nullptr;
  }
  GCharPtr folder(applications_folder(TRUE));
  if (!folder) {
    set_errno_error(error, errno ? errno : ENOENT);
    return nullptr;
  }
  std::string temporary = write_temporary(folder.get(), launcher_text(info, name, exec), error);
  if (temporary.empty()) return nullptr;

  const std::string stem = launcher_stem(name);
  // A long name must leave room for the suffix within the file system's limit on one name; the
  // launcher's Name key keeps it whole.
  long name_max = pathconf(folder.get(), _PC_NAME_MAX);
  if (name_max <= 0) name_max = NAME_MAX;

  // Linking the finished file into place never replaces a launcher that appeared meanwhile.
  std::string file;
  for (guint n = 0;; ++n) {
    GCharPtr suffix(n == 0 ? g_strdup("-usercreated.desktop") : g_strdup_printf("-usercreated-%u.desktop", n));
    const std::string fitted = utf8_prefix(stem, size_t(name_max) - std::min(size_t(name_max), strlen(suffix.get())));
    GCharPtr candidate(g_strconcat(folder.get(), "/", fitted.c_str(), suffix.get(), nullptr));
    if (g_file_test(candidate.get(), G_FILE_TEST_EXISTS) || g_file_test(candidate.get(), G_FILE_TEST_IS_SYMLINK))
      continue;
    int rc = link(temporary.c_str(), candidate.get());
    if (rc != 0 && errno == EEXIST) continue;
    if (rc != 0 && (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP))
      rc = g_rename(temporary.c_str(), candidate.get());
    if (rc != 0) {
      int serrno = errno;
      g_unlink(temporary.c_str());
      set_errno_error(error, serrno);
      return nullptr;
    }
    g_unlink(temporary.c_str());
    file = candidate.get();
    break;
  }

  if (!morvek::mimedb::run_update_desktop_database(folder.get(), error)) {
    g_unlink(file.c_str());
    return nullptr;
  }

  GCharPtr base(g_path_get_basename(file.c_str()));
  MorvekVfsMimeApplication *application = morvek_vfs_mime_application_new_from_file(file.c_str(), base.get());
  if (!application) {
    g_unlink(file.c_str());
    morvek::mimedb::run_update_desktop_database(folder.get(), nullptr);
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_IO, _("Failed to load application from file %s"), file.c_str());
  }

  Lock lock(&p->apps_lock);
  if (p->stores_made)
    if (FolderStores *user = user_stores_locked(p)) reload_store_locked(p, user->cache);
  return application;
}

gboolean morvek_vfs_mime_database_remove_application(MorvekVfsMimeDatabase *database,
                                                     MorvekVfsMimeApplication *application, GError **error) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_DATABASE(database), FALSE);
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_APPLICATION(application), FALSE);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);
  MorvekVfsMimeDatabasePrivate *p = priv_of(database);

  const gchar *id = morvek_vfs_mime_application_get_desktop_id(application);
  // An id with a "/" would name a file outside the user's folder.
  if (!morvek_vfs_mime_application_is_usercreated(application) || strchr(id, '/')) {
    set_errno_error(error, EINVAL);
    return FALSE;
  }
  GCharPtr folder(applications_folder(FALSE));
  if (!folder) {
    set_errno_error(error, ENOTDIR);
    return FALSE;
  }
  GCharPtr file(g_build_filename(folder.get(), id, nullptr));
  if (g_unlink(file.get()) != 0) {
    int serrno = errno;
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, _("Failed to remove \"%s\": %s"), file.get(),
                g_strerror(serrno));
    return FALSE;
  }
  if (!morvek::mimedb::run_update_desktop_database(folder.get(), error)) return FALSE;

  Lock lock(&p->apps_lock);
  clear_applications_locked(p);
  if (p->stores_made)
    if (FolderStores *user = user_stores_locked(p)) reload_store_locked(p, user->cache);
  return TRUE;
}
