/*
 * Answers type lookups straight from the bytes of a cache image, building no index of its own.
 * Each lookup takes a CacheView of the object, reads a section offset from the header and follows
 * offsets from there to fixed-size records and NUL-terminated strings. The strings handed out
 * point into the buffer, so they last only as long as the provider and the bytes under it.
 * make_cache sets the object's fields once, after the version check, and the lookups only read
 * them. The provider class's function pointers lead to the static functions here.
 */
#include "vfs/mime-cache.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <utility>

#include "util/check.h"

namespace {

// Section offsets in the header.
constexpr guint32 kAliasList = 4;
constexpr guint32 kParentList = 8;
constexpr guint32 kLiteralList = 12;
constexpr guint32 kSuffixTree = 16;
constexpr guint32 kGlobList = 20;
constexpr guint32 kMagicList = 24;

// Children offsets may point back at their own ancestors; a well-formed cache nests a few levels.
constexpr guint kMaxMagicDepth = 64;
}  // namespace

struct _MorvekVfsMimeCache {
  MorvekVfsMimeProvider __parent__;
  // With mapped FALSE the bytes belong to the caller of _morvek_vfs_mime_cache_new_for_data and
  // are never freed here.
  const guint8 *buffer;
  gsize size;
  gboolean mapped;  // buffer is our mapping, unmapped at finalize
};

G_DEFINE_TYPE(MorvekVfsMimeCache, morvek_vfs_mime_cache, MORVEK_VFS_TYPE_MIME_PROVIDER)

namespace {

// Every read from the file goes through these: nothing is dereferenced that does not lie wholly
// inside the buffer.
struct CacheView {
  const guint8 *buffer;
  gsize size;

  // Offsets are 64 bits wide so that a 32-bit offset from the file plus a record position cannot
  // wrap. Testing offset > size first keeps size - offset from wrapping too: with 10 bytes, offset
  // 6 is readable and offset 7, with 3 bytes left, is not.
  std::optional<guint32> u32(guint64 offset) const {
    if (offset > size || size - offset < 4) return std::nullopt;
    const guint8 *p = buffer + offset;
    // Numbers are stored most significant byte first: 00 00 01 2C reads as 300. Assembling them
    // from bytes also makes host byte order and alignment irrelevant.
    return (guint32(p[0]) << 24) | (guint32(p[1]) << 16) | (guint32(p[2]) << 8) | p[3];
  }
  // A NUL-terminated string at offset, or nullptr when it would run past the end.
  const gchar *string(guint64 offset) const {
    if (offset >= size) return nullptr;
    if (!memchr(buffer + offset, '\0', size - offset)) return nullptr;
    return reinterpret_cast<const gchar *>(buffer + offset);
  }
  // Whether count records of record_size bytes fit at offset.
  bool fits(guint64 offset, guint64 count, guint64 record_size) const {
    // Dividing the room left avoids the overflow that count * record_size could have. With 100
    // bytes, offset 36 and 16-byte records, 64 / 16 lets 4 records fit. A count of 0 fits even at
    // the very end; record_size must not be 0.
    return offset <= size && count <= (size - offset) / record_size;
  }
  // {count, first entry} of a list whose count is followed by its entries.
  std::optional<std::pair<guint32, guint64>> list(guint32 header_field, guint64 record_size) const {
    // Once this succeeds, all the entries lie inside the buffer, which is why callers dereference
    // u32() on entry fields without testing it.
    auto off = u32(header_field);
    if (!off) return std::nullopt;
    auto count = u32(*off);
    if (!count || !fits(guint64(*off) + 4, *count, record_size)) return std::nullopt;
    return std::make_pair(*count, guint64(*off) + 4);
  }
};

CacheView view_of(gpointer cache) {
  MorvekVfsMimeCache *self = MORVEK_VFS_MIME_CACHE(cache);
  return CacheView{self->buffer, self->size};
}

// Binary search of a sorted list of {key offset, type offset} entries.
const gchar *lookup_sorted(const CacheView &v, guint32 header_field, const gchar *key) {
  // The file's order must be that of strcmp. An empty list is turned away before high is computed,
  // since count - 1 would wrap to the largest guint32.
  auto list = v.list(header_field, 8);
  if (!list || list->first == 0) return nullptr;
  guint32 low = 0, high = list->first - 1;
  while (low <= high) {
    guint32 middle = low + (high - low) / 2;
    guint64 entry = list->second + guint64(middle) * 8;
    const gchar *name = v.string(*v.u32(entry));
    // Without a readable name there is no telling which half to go on with, so the search ends as
    // no match.
    if (!name) return nullptr;
    int cmp = strcmp(name, key);
    if (cmp == 0) return v.string(*v.u32(entry + 4));
    // high is unsigned, so a key below entry 0 has to leave the loop through the middle == 0
    // branch; middle - 1 would wrap there.
    if (cmp < 0)
      low = middle + 1;
    else if (middle == 0)
      break;
    else
      high = middle - 1;
  }
  return nullptr;
}

// One matcher serves a whole data lookup. Its budget is shared by every match, matchlet and child
// tested, and is not refilled between them.
struct MagicMatcher {
  const CacheView &v;
  const guint8 *data;
  gsize length;
  morvek::mimemagic::Budget budget;

  // Tests the count matchlets at offset; any of them matching is a match.
  bool any(guint32 count, guint64 offset, guint depth) {
    // The top level has depth 0, so depths 0 to 64 are walked and 65 counts as no match. Checking
    // all count records of 32 bytes here is what lets matchlet() read its fields unchecked.
    if (depth > kMaxMagicDepth || !v.fits(offset, count, 32)) return false;
    for (guint32 i = 0; i < count; i++)
      if (matchlet(offset + guint64(i) * 32, depth)) return true;
    return false;
  }

  bool matchlet(guint64 at, guint depth) {
    // Even a matchlet that looks at no byte costs one, so that no structure is free to walk.
    budget.take(1);
    if (budget.spent()) return false;
    guint32 range_start = *v.u32(at), range_length = *v.u32(at + 4);
    guint32 value_length = *v.u32(at + 12), value_offset = *v.u32(at + 16), mask_offset = *v.u32(at + 20);
    guint32 n_children = *v.u32(at + 24), first_child = *v.u32(at + 28);
    // The value, and below it the mask, must lie wholly in the file before pointers to them are
    // formed; otherwise this matchlet fails and its siblings are still tried.
    if (!v.fits(value_offset, value_length, 1)) return false;
    // A mask offset of 0 means that the value is compared without a mask.
    bool has_mask = mask_offset != 0 && value_length != 0;
    if (has_mask && !v.fits(mask_offset, value_length, 1)) return false;
    const guint8 *value = v.buffer + value_offset;
    const guint8 *mask = has_mask ? v.buffer + mask_offset : nullptr;
    if (!morvek::mimemagic::value_in_range(data, length, range_start, range_length, value, value_length, mask, budget))
      return false;
    // Siblings are alternatives, while children add a condition: a matchlet with two children
    // matches only if its own value is found and at least one child matches as well.
    return n_children == 0 || any(n_children, first_child, depth + 1);
  }
};

}  // namespace

// Goes through the matches in file order and stops at the first whose matchlets succeed, so that
// order decides between several that would fit. priority is written only when a type is returned.
static const gchar *cache_lookup_data(MorvekVfsMimeProvider *provider, gconstpointer data, gsize length,
                                      gint *priority) {
  CacheView v = view_of(provider);
  auto off = v.u32(kMagicList);
  if (!off) return nullptr;
  // The section starts with the number of matches, then the extent read by
  // cache_get_max_buffer_extents, then the offset of the first match. A match holds its priority,
  // type offset, matchlet count and first matchlet offset, 16 bytes in all.
  auto n_matches = v.u32(*off), first = v.u32(guint64(*off) + 8);
  if (!n_matches || !first || !v.fits(*first, *n_matches, 16)) return nullptr;

  MagicMatcher matcher{v, static_cast<const guint8 *>(data), data ? length : 0};
  for (guint32 i = 0; i < *n_matches; i++) {
    guint64 match = *first + guint64(i) * 16;
    guint32 n_matchlets = *v.u32(match + 8), first_matchlet = *v.u32(match + 12);
    if (matcher.any(n_matchlets, first_matchlet, 0)) {
      const gchar *type = v.string(*v.u32(match + 4));
      if (!type) return nullptr;
      if (priority) *priority = static_cast<gint>(*v.u32(match));
      return type;
    }
    // With the budget gone every further matchlet would fail, so walking the remaining matches
    // could bring no answer.
    if (matcher.budget.spent()) return nullptr;
  }
  return nullptr;
}

static const gchar *cache_lookup_literal(MorvekVfsMimeProvider *provider, const gchar *filename) {
  return lookup_sorted(view_of(provider), kLiteralList, filename);
}

static const gchar *cache_lookup_alias(MorvekVfsMimeProvider *provider, const gchar *mime_type) {
  return lookup_sorted(view_of(provider), kAliasList, mime_type);
}

// Globs cannot be searched by key, so they are tried one after another and the first that fits
// wins. A pattern that cannot be read is passed over.
static const gchar *cache_lookup_glob(MorvekVfsMimeProvider *provider, const gchar *filename) {
  CacheView v = view_of(provider);
  auto list = v.list(kGlobList, 8);
  if (!list) return nullptr;
  for (guint32 i = 0; i < list->first; i++) {
    guint64 entry = list->second + guint64(i) * 8;
    const gchar *pattern = v.string(*v.u32(entry));
    if (pattern && fnmatch(pattern, filename, 0) == 0) return v.string(*v.u32(entry + 4));
  }
  return nullptr;
}

// Scans the whole list instead of stopping at the first entry for mime_type, so parents from
// repeated entries are collected together. Returns how many slots of parents were filled, at most
// max_parents.
static guint cache_lookup_parents(MorvekVfsMimeProvider *provider, const gchar *mime_type, const gchar **parents,
                                  guint max_parents) {
  CacheView v = view_of(provider);
  auto list = v.list(kParentList, 8);
  if (!list) return 0;
  guint n = 0;
  for (guint32 i = 0; i < list->first && n < max_parents; i++) {
    guint64 entry = list->second + guint64(i) * 8;
    const gchar *type = v.string(*v.u32(entry));
    if (!type || strcmp(type, mime_type) != 0) continue;
    guint32 parents_offset = *v.u32(entry + 4);
    auto count = v.u32(parents_offset);
    // The parents form a list of their own, a count followed by 4-byte string offsets. One that
    // does not fit skips this entry only.
    if (!count || !v.fits(guint64(parents_offset) + 4, *count, 4)) continue;
    for (guint32 j = 0; j < *count && n < max_parents; j++) {
      const gchar *parent = v.string(*v.u32(guint64(parents_offset) + 4 + guint64(j) * 4));
      if (parent) parents[n++] = parent;
    }
  }
  return n;
}

// Walks the suffix tree one character per level, with a binary search among the nodes of each. For
// ".gz" it finds "." at the top, "g" among its children and "z" below that, and answers with the
// type of the "z" node. The whole suffix must be used up: types met on the way are not returned.
// ignore_case lowers the characters of suffix but not those of the tree.
const gchar *morvek_vfs_mime_cache_lookup_suffix(MorvekVfsMimeCache *cache, const gchar *suffix, gboolean ignore_case) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_MIME_CACHE(cache), nullptr);
  MK_RETURN_VAL_IF_FAIL(suffix != NULL, nullptr);
  // The stringified expression is the critical message; keep its spacing.
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(g_utf8_validate (suffix, -1, NULL), nullptr);
  // clang-format on

  CacheView v = view_of(cache);
  auto off = v.u32(kSuffixTree);
  if (!off) return nullptr;
  auto n_nodes = v.u32(*off), first = v.u32(guint64(*off) + 4);
  if (!n_nodes || !first) return nullptr;

  guint32 count = *n_nodes;
  guint64 level = *first;
  for (const gchar *p = suffix; *p;) {
    // The count is tested for 0 before count - 1 is taken below, and the whole level is checked
    // before its nodes are read.
    if (count == 0 || !v.fits(level, count, 16)) return nullptr;
    gunichar c = g_utf8_get_char(p);
    if (ignore_case) c = g_unichar_tolower(c);

    // Offset 0 lies in the header and stands for "not found".
    guint64 node = 0;
    guint32 low = 0, high = count - 1;
    for (;;) {
      guint32 middle = low + (high - low) / 2;
      guint64 at = level + guint64(middle) * 16;
      guint32 ch = *v.u32(at);
      if (ch == c) {
        node = at;
        break;
      }
      if (ch < c)
        low = middle + 1;
      else if (middle == 0)
        break;
      else
        high = middle - 1;
      if (low > high) break;
    }
    if (!node) return nullptr;

    p = g_utf8_next_char(p);
    if (!*p) {
      const gchar *type = v.string(*v.u32(node + 4));
      // A node that is only a step towards longer suffixes has no type. A type offset of 0 lands
      // on the version's leading zero byte, reads as an empty string and so gives no match.
      return type && *type ? type : nullptr;
    }
    count = *v.u32(node + 8);
    level = *v.u32(node + 12);
  }
  return nullptr;
}

static const gchar *cache_lookup_suffix(MorvekVfsMimeProvider *provider, const gchar *suffix, gboolean ignore_case) {
  return morvek_vfs_mime_cache_lookup_suffix(MORVEK_VFS_MIME_CACHE(provider), suffix, ignore_case);
}

// The top-level characters of the suffix tree are the ones a known suffix can start with. Only
// ASCII is reported, each character once, in file order. The characters are stored in the list
// pointers themselves, so the caller frees just the list.
static GList *cache_get_stop_characters(MorvekVfsMimeProvider *provider) {
  CacheView v = view_of(provider);
  auto off = v.u32(kSuffixTree);
  if (!off) return nullptr;
  auto n_nodes = v.u32(*off), first = v.u32(guint64(*off) + 4);
  if (!n_nodes || !first || !v.fits(*first, *n_nodes, 16)) return nullptr;
  GList *list = nullptr;
  for (guint32 i = 0; i < *n_nodes; i++) {
    guint32 c = *v.u32(*first + guint64(i) * 16);
    if (c < 128 && !g_list_find(list, GUINT_TO_POINTER(c))) list = g_list_prepend(list, GUINT_TO_POINTER(c));
  }
  return g_list_reverse(list);
}

static gsize cache_get_max_buffer_extents(MorvekVfsMimeProvider *provider) {
  CacheView v = view_of(provider);
  auto off = v.u32(kMagicList);
  if (!off) return 0;
  return v.u32(guint64(*off) + 4).value_or(0);
}

static void morvek_vfs_mime_cache_finalize(GObject *object) {
  MorvekVfsMimeCache *cache = MORVEK_VFS_MIME_CACHE(object);
  if (cache->mapped) munmap(const_cast<guint8 *>(cache->buffer), cache->size);
  G_OBJECT_CLASS(morvek_vfs_mime_cache_parent_class)->finalize(object);
}

static void morvek_vfs_mime_cache_class_init(MorvekVfsMimeCacheClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = morvek_vfs_mime_cache_finalize;
  MorvekVfsMimeProviderClass *provider_class = MORVEK_VFS_MIME_PROVIDER_CLASS(klass);
  provider_class->lookup_data = cache_lookup_data;
  provider_class->lookup_literal = cache_lookup_literal;
  provider_class->lookup_suffix = cache_lookup_suffix;
  provider_class->lookup_glob = cache_lookup_glob;
  provider_class->lookup_alias = cache_lookup_alias;
  provider_class->lookup_parents = cache_lookup_parents;
  provider_class->get_stop_characters = cache_get_stop_characters;
  provider_class->get_max_buffer_extents = cache_get_max_buffer_extents;
}

// GObject zeroes the fields, so until make_cache fills them the size is 0 and the lookups find
// nothing.
static void morvek_vfs_mime_cache_init(MorvekVfsMimeCache *) {}

// Testing the size first also keeps a NULL buffer of length 0 from being read.
static bool is_version_1_0(const guint8 *p, gsize size) {
  return size >= 4 && p[0] == 0 && p[1] == 1 && p[2] == 0 && p[3] == 0;
}

static MorvekVfsMimeProvider *make_cache(const guint8 *buffer, gsize size, gboolean mapped) {
  MorvekVfsMimeCache *cache = MORVEK_VFS_MIME_CACHE(g_object_new(MORVEK_VFS_TYPE_MIME_CACHE, nullptr));
  cache->buffer = buffer;
  cache->size = size;
  cache->mapped = mapped;
  return MORVEK_VFS_MIME_PROVIDER(cache);
}

MorvekVfsMimeProvider *_morvek_vfs_mime_cache_new_for_data(gconstpointer data, gsize length) {
  MK_RETURN_VAL_IF_FAIL(data != NULL || length == 0, nullptr);
  const guint8 *bytes = static_cast<const guint8 *>(data);
  if (!is_version_1_0(bytes, length)) return nullptr;
  return make_cache(bytes, length, FALSE);
}

MorvekVfsMimeProvider *morvek_vfs_mime_cache_new(const gchar *directory) {
  MK_RETURN_VAL_IF_FAIL(directory != NULL, nullptr);
  gchar *path = g_build_filename(directory, "mime.cache", nullptr);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  g_free(path);
  if (fd < 0) return nullptr;

  struct stat st;
  // Anything but a regular file is refused, as is one too short to hold the version.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 4) {
    close(fd);
    return nullptr;
  }
  gsize size = static_cast<gsize>(st.st_size);
  void *map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  const guint8 *buffer = static_cast<const guint8 *>(map);
  if (!is_version_1_0(buffer, size)) {
    munmap(map, size);
    close(fd);
    return nullptr;
  }
  // Only a hint to read the pages ahead, so its result is ignored. The mapping stays valid after
  // the descriptor is closed.
  posix_madvise(map, size, POSIX_MADV_WILLNEED);
  close(fd);
  return make_cache(buffer, size, TRUE);
}
