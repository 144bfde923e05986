#include "vfs/path.h"

#include <glib/gi18n-lib.h>

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/check.h"
#include "util/ref-ptr.h"
#include "util/util.h"
#include "vfs/errors.h"

using morvek::GCharPtr;

// One allocation per node: this header, then the name padded with NUL bytes to whole 4-byte words,
// at least one of them NUL, so that names compare a word at a time and the last word of a name is
// recognised by its last byte.
struct _MorvekVfsPath {
  gint ref_count;  // bits 0-29 the count, bit 30 the scheme
  guint name_len;  // fills the alignment hole before parent; spares the text forms a strlen per node
  MorvekVfsPath *parent;
  gint type_hint;
};

namespace {

constexpr guint kCountMask = 0x3fffffffu;
constexpr gsize kNameOffset = (sizeof(MorvekVfsPath) + 3) & ~gsize(3);

inline gchar *name_of(MorvekVfsPath *path) { return reinterpret_cast<gchar *>(path) + kNameOffset; }
inline const gchar *name_of(const MorvekVfsPath *path) { return reinterpret_cast<const gchar *>(path) + kNameOffset; }
inline guint scheme_of(const MorvekVfsPath *path) {
  return static_cast<guint>(g_atomic_int_get(&path->ref_count)) & MORVEK_VFS_PATH_SCHEME_MASK;
}
// Whole 8-byte units, so that blocks of one size class can be reused for any name of that class.
inline gsize node_size(gsize name_len) { return (kNameOffset + (name_len / 4 + 1) * 4 + 7) & ~gsize(7); }

inline gsize name_length(const MorvekVfsPath *path) { return path->name_len; }

// Nodes are made by the million while folders are listed and mostly die together, when the
// listing goes. Each thread cuts its nodes from a chunk of its own by moving a pointer; a chunk
// counts its living nodes and goes back to the allocator with the last of them, whichever thread
// releases it. Sanitizer builds leave every node to the allocator, so that a use after release is
// still caught.
#if defined(__SANITIZE_ADDRESS__)
#define MK_PATH_NODE_SLAB 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MK_PATH_NODE_SLAB 0
#endif
#endif
#ifndef MK_PATH_NODE_SLAB
#define MK_PATH_NODE_SLAB 1
#endif

#if MK_PATH_NODE_SLAB
// Small, so that a few long-lived paths pin little memory; aligned to its size, so that a node
// finds its chunk by masking its address.
constexpr gsize kChunkSize = 16384;
constexpr gsize kChunkHeader = 16;
// Larger nodes (names of more than about 500 bytes) come from the allocator.
constexpr gsize kLargestSlabNode = 512;
// A chunk's count starts this high, so that releases before its thread is done with it can never
// bring it to zero; the thread then subtracts the bias less the nodes it cut.
constexpr gint kChunkBias = 1 << 30;

struct Chunk {
  gint live;
};

struct Slab {
  gchar *next;
  gchar *end;
  Chunk *chunk;
  gint cut;  // nodes cut from chunk so far
  bool registered;
  bool closed;  // the thread is exiting: its chunk is retired
};
thread_local Slab slab;  // zero-initialised, no constructor: free to reach

inline void chunk_release(Chunk *chunk, gint count) {
  if (g_atomic_int_add(&chunk->live, -count) == count) free(chunk);
}

void retire_chunk(Slab &s) {
  if (s.chunk == nullptr) return;
  chunk_release(s.chunk, kChunkBias - s.cut);
  s.chunk = nullptr;
  s.next = s.end = nullptr;
  s.cut = 0;
}

void release_slab(gpointer data) {
  auto *s = static_cast<Slab *>(data);
  retire_chunk(*s);
  s->closed = true;
}
GPrivate slab_key = G_PRIVATE_INIT(release_slab);

Chunk *alloc_chunk(gint live) {
  void *memory = nullptr;
  if (posix_memalign(&memory, kChunkSize, kChunkSize) != 0) g_error("%s: out of memory", G_STRLOC);
  auto *chunk = static_cast<Chunk *>(memory);
  chunk->live = live;
  return chunk;
}

G_NO_INLINE void *cut_from_new_chunk(Slab &s, gsize bytes) {
  if (G_UNLIKELY(s.closed)) {
    // Past the thread's end nothing would retire a chunk: such a node gets one to itself.
    return reinterpret_cast<gchar *>(alloc_chunk(1)) + kChunkHeader;
  }
  if (G_UNLIKELY(!s.registered)) {
    s.registered = true;
    g_private_set(&slab_key, &s);  // retires the chunk when the thread ends
  }
  retire_chunk(s);
  s.chunk = alloc_chunk(kChunkBias);
  s.next = reinterpret_cast<gchar *>(s.chunk) + kChunkHeader + bytes;
  s.end = reinterpret_cast<gchar *>(s.chunk) + kChunkSize;
  s.cut = 1;
  return reinterpret_cast<gchar *>(s.chunk) + kChunkHeader;
}
#endif

inline void *node_alloc(gsize bytes) {
#if MK_PATH_NODE_SLAB
  if (bytes <= kLargestSlabNode) {
    Slab &s = slab;
    if (G_LIKELY(gsize(s.end - s.next) >= bytes && s.next != nullptr)) {
      void *block = s.next;
      s.next += bytes;
      ++s.cut;
      return block;
    }
    return cut_from_new_chunk(s, bytes);
  }
#endif
  return g_malloc(bytes);
}

// The node's size tells where it came from.
// Releases of nodes of one chunk gathered while a chain is released, so that the chunk's count
// changes once for all of them.
struct PendingRelease {
#if MK_PATH_NODE_SLAB
  Chunk *chunk = nullptr;
  gint count = 0;
  void flush() {
    if (chunk != nullptr) chunk_release(chunk, count);
    chunk = nullptr;
    count = 0;
  }
  ~PendingRelease() { flush(); }
#endif
};

#if MK_PATH_NODE_SLAB
// bytes: what node_alloc was asked for, at most kLargestSlabNode.
inline void slab_free(void *block, gsize bytes, PendingRelease *pending) {
  {
    auto *chunk = reinterpret_cast<Chunk *>(reinterpret_cast<guintptr>(block) & ~guintptr(kChunkSize - 1));
    Slab &s = slab;
    if (chunk == s.chunk) {
      // A block of this thread's own chunk: its count is the thread's to change, and the block
      // cut last is cut again by the next allocation, so that paths made and released one after
      // the other reuse the same memory.
      --s.cut;
      if (static_cast<gchar *>(block) + bytes == s.next) s.next = static_cast<gchar *>(block);
      return;
    }
    if (pending == nullptr) {
      chunk_release(chunk, 1);
    } else {
      if (pending->chunk != chunk) {
        pending->flush();
        pending->chunk = chunk;
      }
      ++pending->count;
    }
  }
}
#endif

inline void node_free(MorvekVfsPath *path, [[maybe_unused]] PendingRelease *pending = nullptr) {
#if MK_PATH_NODE_SLAB
  const gsize bytes = node_size(name_length(path));
  if (bytes <= kLargestSlabNode) {
    slab_free(path, bytes, pending);
    return;
  }
#endif
  g_free(path);
}

// Names are mostly short: copying them inline spares a library call per node.
inline void copy_name(gchar *dst, const gchar *src, gsize len) {
  if (len >= 8 && len <= 16) {
    guint64 head, tail;
    std::memcpy(&head, src, 8);
    std::memcpy(&tail, src + len - 8, 8);
    std::memcpy(dst, &head, 8);
    std::memcpy(dst + len - 8, &tail, 8);
  } else if (len >= 4 && len < 8) {
    guint32 head, tail;
    std::memcpy(&head, src, 4);
    std::memcpy(&tail, src + len - 4, 4);
    std::memcpy(dst, &head, 4);
    std::memcpy(dst + len - 4, &tail, 4);
  } else if (len < 4) {
    for (gsize i = 0; i < len; ++i) dst[i] = src[i];
  } else {
    std::memcpy(dst, src, len);
  }
}

// Fills a node in memory the caller provides. The count word takes the parent's scheme, and the
// node takes over one reference on the parent that the caller has already accounted for.
MorvekVfsPath *init_node(void *memory, MorvekVfsPath *parent, guint scheme, const gchar *name, gsize len) {
  auto *path = static_cast<MorvekVfsPath *>(memory);
  path->ref_count = static_cast<gint>(1u | scheme);
  path->parent = parent;
  path->name_len = static_cast<guint>(len);
  path->type_hint = MORVEK_VFS_FILE_TYPE_UNKNOWN;
  gchar *dst = name_of(path);
  std::memset(dst + (len & ~gsize(3)), 0, 4);
  copy_name(dst, name, len);
  return path;
}

MorvekVfsPath *alloc_node(MorvekVfsPath *parent, guint scheme, const gchar *name, gsize len) {
  return init_node(node_alloc(node_size(len)), parent, scheme, name, len);
}

// The prebuilt nodes: home_chain[0] is the file root, home_chain[n_home - 1] the home folder.
// All of them live in prebuilt_block.
MorvekVfsPath **home_chain = nullptr;
gsize *home_lengths = nullptr;
guint n_home = 0;
gchar *prebuilt_block = nullptr;
gsize prebuilt_block_size = 0;
MorvekVfsPath *trash_root = nullptr;

// The text forms of the home folder (its URI with a "/" after it), which the writers copy instead
// of walking its part of the chain. Unset while they are made, and for a home folder that is the
// root.
const MorvekVfsPath *home_stop = nullptr;
gchar *home_string = nullptr;
gsize home_string_len = 0;
gchar *home_uri = nullptr;
gsize home_uri_len = 0;

gpointer trash_resolver = nullptr;

inline MorvekVfsPath *file_root() { return home_chain[0]; }
inline MorvekVfsPath *home_node() { return home_chain[n_home - 1]; }

inline bool is_prebuilt(const MorvekVfsPath *path) {
  const auto *p = reinterpret_cast<const gchar *>(path);
  return path == trash_root || (p >= prebuilt_block && p < prebuilt_block + prebuilt_block_size);
}

// Below the home chain's nodes a child lookup must hand out the shared node, so that every path
// below the home folder shares its chain and is_home can be a pointer test.
inline MorvekVfsPath *prebuilt_child(const MorvekVfsPath *parent, std::string_view name) {
  const auto *p = reinterpret_cast<const gchar *>(parent);
  if (p < prebuilt_block || p >= prebuilt_block + prebuilt_block_size) return nullptr;
  for (guint n = 0; n + 1 < n_home; ++n) {
    if (home_chain[n] == parent) {
      MorvekVfsPath *next = home_chain[n + 1];
      return name == std::string_view(name_of(next), home_lengths[n + 1]) ? next : nullptr;
    }
  }
  return nullptr;
}

// A vector that keeps its first elements inline, uninitialised until pushed; chains are short.
template <typename T, gsize N = 32>
class SmallVector {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  SmallVector() {}
  SmallVector(const SmallVector &) = delete;
  SmallVector &operator=(const SmallVector &) = delete;
  void push_back(const T &v) {
    if (n_ < N)
      new (&small_[n_]) T(v);
    else
      big_.push_back(v);
    ++n_;
  }
  void pop_back() {
    if (n_ > N) big_.pop_back();
    --n_;
  }
  gsize size() const { return n_; }
  const T &operator[](gsize i) const { return i < N ? small_[i] : big_[i - N]; }

 private:
  union {
    T small_[N];
  };
  std::vector<T> big_;
  gsize n_ = 0;
};

enum class Split { kOk, kDotComponent };

// The components of an absolute name as canonicalisation leaves them: runs of "/" separate,
// "." is dropped and ".." drops the component before it (nothing at the root). With refuse_dots
// a "." or ".." component fails instead.
Split split_components(const gchar *text, SmallVector<std::string_view> &out, bool refuse_dots) {
  for (const gchar *p = text;;) {
    while (*p == '/') ++p;
    if (*p == '\0') return Split::kOk;
    const gchar *start = p;
    // Most name bytes lie above '/', so one comparison usually settles a byte.
    while (static_cast<guchar>(*p) > '/' || (*p != '/' && *p != '\0')) ++p;
    const gsize len = gsize(p - start);
    if (start[0] == '.' && (len == 1 || (len == 2 && start[1] == '.'))) {
      if (refuse_dots) return Split::kDotComponent;
      if (len == 2 && out.size() > 0) out.pop_back();
      continue;
    }
    out.push_back(std::string_view(start, len));
  }
}

// Builds the chain for the components below base; the file root first walks the shared home
// chain. Returns a new reference.
MorvekVfsPath *build_below(MorvekVfsPath *base, const SmallVector<std::string_view> &components) {
  MorvekVfsPath *node = base;
  gsize i = 0;
  if (base == file_root()) {
    for (; i + 1 < n_home && i < components.size(); ++i) {
      const std::string_view c = components[i];
      if (c.size() != home_lengths[i + 1] || std::memcmp(c.data(), name_of(home_chain[i + 1]), c.size()) != 0) break;
      node = home_chain[i + 1];
    }
  }

  const guint scheme = scheme_of(base);
  if (i == components.size()) return morvek_vfs_path_ref(node);
  // The first new node holds a new reference on the existing one; each further node takes over
  // the creation reference of the one before it.
  morvek_vfs_path_ref(node);
  for (; i < components.size(); ++i) node = alloc_node(node, scheme, components[i].data(), components[i].size());
  return node;
}

// Splits the rest of a name below the home folder and builds its nodes in the same pass. Returns a
// new reference, or nullptr for a ".." that would climb out of the home folder.
MorvekVfsPath *build_below_home(const gchar *rest) {
  // The reference held on node passes to each new child, which starts with one of its own.
  MorvekVfsPath *node = morvek_vfs_path_ref(home_node());
  for (const gchar *p = rest;;) {
    while (*p == '/') ++p;
    if (*p == '\0') return node;
    const gchar *start = p;
    // Most name bytes lie above '/', so one comparison usually settles a byte.
    while (static_cast<guchar>(*p) > '/' || (*p != '/' && *p != '\0')) ++p;
    const gsize len = gsize(p - start);
    if (start[0] == '.' && (len == 1 || (len == 2 && start[1] == '.'))) {
      if (len == 1) continue;
      if (node == home_stop) {
        morvek_vfs_path_unref(node);
        return nullptr;
      }
      // Nobody else has seen the new node yet: it goes, and its reference on the parent is ours.
      MorvekVfsPath *parent = node->parent;
      node_free(node);
      node = parent;
      continue;
    }
    node = alloc_node(node, MORVEK_VFS_PATH_SCHEME_FILE, start, len);
  }
}

// Splits an absolute name and builds its nodes in the same pass, sharing the prebuilt nodes on
// the way. Returns a new reference, or nullptr for a ".." at a prebuilt node, which the caller
// leaves to the general road.
MorvekVfsPath *build_from_root(const gchar *text) {
  MorvekVfsPath *node = file_root();
  // Whether a reference on node is ours: not while the walk is still on the prebuilt nodes, whose
  // static references keep them.
  bool held = false;
  for (const gchar *p = text;;) {
    while (*p == '/') ++p;
    if (*p == '\0') return held ? node : morvek_vfs_path_ref(node);
    const gchar *start = p;
    while (static_cast<guchar>(*p) > '/' || (*p != '/' && *p != '\0')) ++p;
    const gsize len = gsize(p - start);
    if (start[0] == '.' && (len == 1 || (len == 2 && start[1] == '.'))) {
      if (len == 1 || (!held && node == file_root())) continue;
      if (!held || is_prebuilt(node)) {
        if (held) morvek_vfs_path_unref(node);
        return nullptr;
      }
      // Nobody else has seen the new node yet: it goes, and its reference on the parent is ours.
      MorvekVfsPath *parent = node->parent;
      node_free(node);
      node = parent;
      continue;
    }
    if (is_prebuilt(node)) {
      if (MorvekVfsPath *shared = prebuilt_child(node, std::string_view(start, len))) {
        if (held) {
          morvek_vfs_path_ref(shared);
          morvek_vfs_path_unref(node);
        }
        node = shared;
        continue;
      }
    }
    if (!held) {
      morvek_vfs_path_ref(node);
      held = true;
    }
    node = alloc_node(node, MORVEK_VFS_PATH_SCHEME_FILE, start, len);
  }
}

void set_bad_uri(GError **error, const gchar *identifier) {
  g_set_error(error, G_CONVERT_ERROR, G_CONVERT_ERROR_BAD_URI, _("The URI \"%s\" is invalid"), identifier);
}

// Bytes written as themselves in a URI; every other byte is %XX.
constexpr std::array<bool, 256> kUriSafe = [] {
  std::array<bool, 256> safe{};
  for (int c = 'A'; c <= 'Z'; ++c) safe[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) safe[c] = true;
  for (int c = '0'; c <= '9'; ++c) safe[c] = true;
  for (unsigned char c : std::string_view("!$&'()*+,-./:=@_~")) safe[c] = true;
  return safe;
}();

// The text forms are written backwards from the end, walking up the chain, so that a path's
// names need not be gathered top-down first. The walk stops at the home folder, below which most
// paths lie, and copies its text in one piece.
inline bool is_top(const MorvekVfsPath *path) { return path->parent == nullptr || path == home_stop; }

gsize string_size(const MorvekVfsPath *path) {
  if (path->parent == nullptr) return 2;
  gsize size = 1;
  const MorvekVfsPath *p = path;
  for (; !is_top(p); p = p->parent) size += name_length(p) + 1;
  return p == home_stop ? size + home_string_len : size;
}

// buffer holds exactly size bytes.
void write_string(const MorvekVfsPath *path, gchar *buffer, gsize size) {
  if (path->parent == nullptr) {
    buffer[0] = '/';
    buffer[1] = '\0';
    return;
  }
  gchar *p = buffer + size - 1;
  *p = '\0';
  const MorvekVfsPath *n = path;
  for (; !is_top(n); n = n->parent) {
    const gsize len = name_length(n);
    p -= len;
    copy_name(p, name_of(n), len);
    *--p = '/';
  }
  if (n == home_stop) std::memcpy(buffer, home_string, home_string_len);
}

// What comes before the escaped names below top: the scheme's "///", or the home folder's URI
// and its separator.
inline std::string_view uri_prefix(const MorvekVfsPath *path, const MorvekVfsPath *top) {
  if (top == home_stop) return std::string_view(home_uri, home_uri_len + (path != top));
  return scheme_of(path) == MORVEK_VFS_PATH_SCHEME_TRASH ? "trash:///" : "file:///";
}

// Writes byte b, escaped as needed, to end just before p; returns where it starts.
inline gchar *put_escaped_before(gchar *p, guchar b) {
  static constexpr gchar hex[] = "0123456789ABCDEF";
  if (kUriSafe[b]) {
    *--p = static_cast<gchar>(b);
  } else {
    *--p = hex[b & 0xf];
    *--p = hex[b >> 4];
    *--p = '%';
  }
  return p;
}

gsize uri_size(const MorvekVfsPath *path) {
  gsize size = 1;
  const MorvekVfsPath *p = path;
  for (; !is_top(p); p = p->parent) {
    const auto *name = reinterpret_cast<const guchar *>(name_of(p));
    const gsize len = name_length(p);
    for (gsize i = 0; i < len; ++i) size += 3 - 2 * kUriSafe[name[i]];
    if (!is_top(p->parent)) ++size;  // the separator before this name
  }
  return size + uri_prefix(path, p).size();
}

// Writes the URI so that it ends at buffer[size - 1] (its NUL) and returns where it starts.
gchar *write_uri(const MorvekVfsPath *path, gchar *buffer, gsize size) {
  gchar *p = buffer + size - 1;
  *p = '\0';
  const MorvekVfsPath *n = path;
  for (; !is_top(n); n = n->parent) {
    const auto *name = reinterpret_cast<const guchar *>(name_of(n));
    gsize i = name_length(n);
    // Most names need no escaping: eight safe bytes go out in one store.
    for (; i >= 8; i -= 8) {
      const guchar *s = name + i - 8;
      if (kUriSafe[s[0]] & kUriSafe[s[1]] & kUriSafe[s[2]] & kUriSafe[s[3]] & kUriSafe[s[4]] & kUriSafe[s[5]] &
          kUriSafe[s[6]] & kUriSafe[s[7]]) {
        p -= 8;
        std::memcpy(p, s, 8);
      } else {
        for (gsize k = 8; k-- > 0;) p = put_escaped_before(p, s[k]);
      }
    }
    while (i > 0) p = put_escaped_before(p, name[--i]);
    if (!is_top(n->parent)) *--p = '/';
  }
  const std::string_view prefix = uri_prefix(path, n);
  p -= prefix.size();
  std::memcpy(p, prefix.data(), prefix.size());
  return p;
}

// No URI of the path can need more than this.
gsize uri_size_bound(const MorvekVfsPath *path) {
  gsize bound = 1;
  const MorvekVfsPath *p = path;
  for (; !is_top(p); p = p->parent) bound += 3 * name_length(p) + 1;
  return bound + uri_prefix(path, p).size();
}

// Bytes the path-list reader would trim or split on; a name holding one goes out as a URI.
bool needs_uri_in_list(const MorvekVfsPath *path) {
  if (scheme_of(path) != MORVEK_VFS_PATH_SCHEME_FILE || path->parent == nullptr) return true;
  for (const MorvekVfsPath *p = path; p->parent != nullptr; p = p->parent) {
    for (const auto *s = reinterpret_cast<const guchar *>(name_of(p)); *s != '\0'; ++s)
      if (*s <= 0x20 || *s == 0x7f) return true;
  }
  return false;
}

bool is_dot_component(std::string_view c) { return c == "." || c == ".."; }

// Whether canonicalisation would change the name, so that the common case needs no rewrite.
bool is_canonical(const gchar *s) {
  for (const gchar *p = s; *p != '\0'; ++p) {
    if (*p != '/') continue;
    if (p[1] == '/') return false;
    if (p[1] == '.') {
      if (p[2] == '/' || p[2] == '\0') return false;
      if (p[2] == '.' && (p[3] == '/' || p[3] == '\0')) return false;
    }
  }
  return true;
}

}  // namespace

// Boxed types

GType morvek_vfs_path_get_type(void) {
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    GType t = g_boxed_type_register_static(g_intern_static_string("MorvekVfsPath"),
                                           reinterpret_cast<GBoxedCopyFunc>(morvek_vfs_path_ref),
                                           reinterpret_cast<GBoxedFreeFunc>(morvek_vfs_path_unref));
    g_once_init_leave(&type, t);
  }
  return type;
}

GType morvek_vfs_path_list_get_type(void) {
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    GType t = g_boxed_type_register_static(g_intern_static_string("MorvekVfsPathList"),
                                           reinterpret_cast<GBoxedCopyFunc>(morvek_vfs_path_list_copy),
                                           reinterpret_cast<GBoxedFreeFunc>(morvek_vfs_path_list_free));
    g_once_init_leave(&type, t);
  }
  return type;
}

// Start-up and shut-down

void _morvek_vfs_path_init(void) {
  if (home_chain != nullptr) return;

  // The home folder is split as it would be parsed, so that parsing meets the same components.
  const gchar *homedir = yorb_get_homedir();
  GCharPtr home(morvek_vfs_canonicalize_filename(homedir != nullptr && *homedir == '/' ? homedir : "/"));
  SmallVector<std::string_view> components;
  split_components(home.get(), components, false);
  std::vector<std::string_view> names{"/"};
  for (gsize i = 0; i < components.size(); ++i) names.push_back(components[i]);

  gsize size = 0;
  for (auto name : names) size += node_size(name.size());
  prebuilt_block = static_cast<gchar *>(g_malloc(size));
  prebuilt_block_size = size;
  n_home = static_cast<guint>(names.size());
  home_chain = g_new(MorvekVfsPath *, n_home);
  home_lengths = g_new(gsize, n_home);

  gchar *memory = prebuilt_block;
  MorvekVfsPath *parent = nullptr;
  for (guint n = 0; n < n_home; ++n) {
    // A prebuilt node's static reference is not counted by its child.
    parent = init_node(memory, parent, MORVEK_VFS_PATH_SCHEME_FILE, names[n].data(), names[n].size());
    home_chain[n] = parent;
    home_lengths[n] = names[n].size();
    memory += node_size(names[n].size());
  }

  trash_root = alloc_node(nullptr, MORVEK_VFS_PATH_SCHEME_TRASH, "/", 1);

  if (n_home > 1) {
    home_string_len = string_size(home_node()) - 1;
    home_string = static_cast<gchar *>(g_malloc(home_string_len + 1));
    write_string(home_node(), home_string, home_string_len + 1);
    const gsize uri_len = uri_size(home_node());
    home_uri = static_cast<gchar *>(g_malloc(uri_len + 1));
    write_uri(home_node(), home_uri, uri_len);
    home_uri[uri_len - 1] = '/';
    home_uri[uri_len] = '\0';
    home_uri_len = uri_len - 1;
    home_stop = home_node();
  }
}

void _morvek_vfs_path_shutdown(void) {
  if (home_chain == nullptr) return;
  home_stop = nullptr;
  g_free(home_string);
  home_string = nullptr;
  home_string_len = 0;
  g_free(home_uri);
  home_uri = nullptr;
  home_uri_len = 0;
  node_free(trash_root);
  trash_root = nullptr;
  g_free(home_chain);
  home_chain = nullptr;
  g_free(home_lengths);
  home_lengths = nullptr;
  n_home = 0;
  g_free(prebuilt_block);
  prebuilt_block = nullptr;
  prebuilt_block_size = 0;
}

void _morvek_vfs_path_set_trash_resolver(MorvekVfsPathTrashResolver resolver) {
  g_atomic_pointer_set(&trash_resolver, reinterpret_cast<gpointer>(resolver));
}

guint _morvek_vfs_path_get_count_word(const MorvekVfsPath *path) {
  return static_cast<guint>(g_atomic_int_get(&path->ref_count));
}

// Construction

MorvekVfsPath *morvek_vfs_path_new(const gchar *identifier, GError **error) {
  MK_RETURN_VAL_IF_FAIL(identifier != nullptr, nullptr);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, nullptr);

  if (identifier[0] == '/') {
    // Below the home folder, its components need not be split and matched against the shared
    // chain again; only a ".." that climbs out of it needs the whole name.
    if (home_stop != nullptr && std::strncmp(identifier, home_string, home_string_len) == 0 &&
        identifier[home_string_len] == '/') {
      if (MorvekVfsPath *path = build_below_home(identifier + home_string_len)) return path;
    } else if (MorvekVfsPath *path = build_from_root(identifier)) {
      return path;
    }
    SmallVector<std::string_view> components;
    split_components(identifier, components, false);
    return build_below(file_root(), components);
  }

  SmallVector<std::string_view> components;

  if (std::strncmp(identifier, "trash:", 6) == 0) {
    const gchar *rest = identifier + 6;
    while (*rest == '/') ++rest;
    if (*rest == '\0') return morvek_vfs_path_ref(trash_root);
    GCharPtr uri(g_strconcat("file:/", rest, nullptr));
    GCharPtr filename(g_filename_from_uri(uri.get(), nullptr, nullptr));
    // The trash back end joins these names to its own folders; "." or ".." would lead out of them.
    if (filename == nullptr || split_components(filename.get(), components, true) != Split::kOk) {
      set_bad_uri(error, identifier);
      return nullptr;
    }
    return build_below(trash_root, components);
  }

  GCharPtr filename(g_filename_from_uri(identifier, nullptr, nullptr));
  if (filename == nullptr) {
    set_bad_uri(error, identifier);
    return nullptr;
  }
  // Canonical like a local name, so that a URI and the name it stands for give equal paths.
  split_components(filename.get(), components, false);
  return build_below(file_root(), components);
}

MorvekVfsPath *morvek_vfs_path_relative(MorvekVfsPath *parent, const gchar *name) {
  MK_RETURN_VAL_IF_FAIL(parent != nullptr, nullptr);
  MK_RETURN_VAL_IF_FAIL(name != nullptr && *name != '\0', nullptr);
  MK_RETURN_VAL_IF_FAIL(std::strchr(name, '/') == nullptr, nullptr);
  // The trash back end joins trash names to its folders; "." or ".." would lead out of them.
  MK_RETURN_VAL_IF_FAIL(scheme_of(parent) == MORVEK_VFS_PATH_SCHEME_FILE || !is_dot_component(name), nullptr);

  if (MorvekVfsPath *shared = prebuilt_child(parent, name)) return morvek_vfs_path_ref(shared);
  morvek_vfs_path_ref(parent);
  return alloc_node(parent, scheme_of(parent), name, std::strlen(name));
}

gpointer _morvek_vfs_small_alloc0(gsize bytes) {
  bytes = (bytes + 7) & ~gsize(7);
  void *block = node_alloc(bytes);
  std::memset(block, 0, bytes);
  return block;
}

void _morvek_vfs_small_free(gpointer block, gsize bytes) {
  if (block == nullptr) return;
  bytes = (bytes + 7) & ~gsize(7);
#if MK_PATH_NODE_SLAB
  if (bytes <= kLargestSlabNode) {
    slab_free(block, bytes, nullptr);
    return;
  }
#endif
  g_free(block);
}

MorvekVfsPath *_morvek_vfs_path_new_entry(MorvekVfsPath *parent, const gchar *name, gsize len,
                                          MorvekVfsFileType hint) {
  if (MorvekVfsPath *shared = prebuilt_child(parent, std::string_view(name, len))) {
    morvek_vfs_path_ref(shared);
    if (hint != MORVEK_VFS_FILE_TYPE_UNKNOWN) g_atomic_int_set(&shared->type_hint, gint(hint));
    return shared;
  }
  morvek_vfs_path_ref(parent);
  MorvekVfsPath *path = alloc_node(parent, scheme_of(parent), name, len);
  // Nobody else sees the new node yet.
  path->type_hint = hint;
  return path;
}

MorvekVfsPath *morvek_vfs_path_get_for_home(void) { return morvek_vfs_path_ref(home_node()); }
MorvekVfsPath *morvek_vfs_path_get_for_root(void) { return morvek_vfs_path_ref(file_root()); }
MorvekVfsPath *morvek_vfs_path_get_for_trash(void) { return morvek_vfs_path_ref(trash_root); }

// Reference counting

MorvekVfsPath *morvek_vfs_path_ref(MorvekVfsPath *path) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, nullptr);
  g_atomic_int_inc(&path->ref_count);
  return path;
}

void morvek_vfs_path_unref(MorvekVfsPath *path) {
  // The nodes of one chain mostly share a chunk: its count changes once at the end.
  PendingRelease pending;
  // Iterative, so that releasing a deep chain uses no stack.
  while (path != nullptr) {
    // Holding the only reference, nobody else can take one meanwhile: the release needs no
    // atomic update, which matters for the fresh nodes of a parsed path.
    if ((static_cast<guint>(g_atomic_int_get(&path->ref_count)) & kCountMask) != 1) {
      const guint old = static_cast<guint>(g_atomic_int_add(&path->ref_count, -1));
      if ((old & kCountMask) != 1) return;
    }
    if (G_UNLIKELY(is_prebuilt(path))) {
      // Over-released: the node lives in the static block and must not be freed.
      g_critical("%s: released the last reference of a prebuilt path", __func__);
      return;
    }
    MorvekVfsPath *parent = path->parent;
    node_free(path, &pending);
    path = parent;
  }
}

// Queries

MorvekVfsPathScheme morvek_vfs_path_get_scheme(const MorvekVfsPath *path) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, MORVEK_VFS_PATH_SCHEME_FILE);
  return static_cast<MorvekVfsPathScheme>(scheme_of(path));
}

gboolean morvek_vfs_path_is_root(const MorvekVfsPath *path) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, FALSE);
  return path->parent == nullptr;
}

gboolean morvek_vfs_path_is_home(const MorvekVfsPath *path) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, FALSE);
  return path == home_node();
}

gboolean morvek_vfs_path_is_ancestor(const MorvekVfsPath *path, const MorvekVfsPath *ancestor) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(ancestor != nullptr, FALSE);
  for (const MorvekVfsPath *p = path->parent; p != nullptr; p = p->parent)
    if (morvek_vfs_path_equal(p, ancestor)) return TRUE;
  return FALSE;
}

const gchar *morvek_vfs_path_get_name(const MorvekVfsPath *path) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, nullptr);
  return name_of(path);
}

MorvekVfsPath *morvek_vfs_path_get_parent(const MorvekVfsPath *path) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, nullptr);
  return path->parent;
}

guint morvek_vfs_path_hash(gconstpointer path_ptr) {
  MK_RETURN_VAL_IF_FAIL(path_ptr != nullptr, 0);
  const auto *path = static_cast<const MorvekVfsPath *>(path_ptr);
  const auto *s = reinterpret_cast<const signed char *>(name_of(path));
  guint h = scheme_of(path) + static_cast<guint>(*s);
  for (++s; *s != '\0'; ++s) h = h * 31 + static_cast<guint>(*s);
  return h;
}

gboolean morvek_vfs_path_equal(gconstpointer a_ptr, gconstpointer b_ptr) {
  MK_RETURN_VAL_IF_FAIL(a_ptr != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(b_ptr != nullptr, FALSE);
  const auto *a = static_cast<const MorvekVfsPath *>(a_ptr);
  const auto *b = static_cast<const MorvekVfsPath *>(b_ptr);
  if (scheme_of(a) != scheme_of(b)) return FALSE;
  for (;;) {
    if (a == b) return TRUE;
    const gchar *na = name_of(a);
    const gchar *nb = name_of(b);
    for (gsize i = 0;; i += 4) {
      guint32 wa, wb;
      std::memcpy(&wa, na + i, 4);
      std::memcpy(&wb, nb + i, 4);
      if (wa != wb) return FALSE;
      if (na[i + 3] == '\0') break;
    }
    if (a->parent == nullptr || b->parent == nullptr) return a->parent == b->parent;
    a = a->parent;
    b = b->parent;
  }
}

// Text forms

gssize morvek_vfs_path_to_string(const MorvekVfsPath *path, gchar *buffer, gsize bufsize, GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, -1);
  MK_RETURN_VAL_IF_FAIL(buffer != nullptr, -1);
  MK_RETURN_VAL_IF_FAIL(bufsize > 0, -1);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, -1);
  const gsize size = string_size(path);
  if (size > bufsize) {
    g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_NAMETOOLONG, _("Path too long to fit into buffer"));
    return -1;
  }
  write_string(path, buffer, size);
  return static_cast<gssize>(size);
}

gchar *morvek_vfs_path_dup_string(const MorvekVfsPath *path) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, nullptr);
  const gsize size = string_size(path);
  auto *buffer = static_cast<gchar *>(g_malloc(size));
  write_string(path, buffer, size);
  return buffer;
}

gssize morvek_vfs_path_to_uri(const MorvekVfsPath *path, gchar *buffer, gsize bufsize, GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, -1);
  MK_RETURN_VAL_IF_FAIL(buffer != nullptr, -1);
  MK_RETURN_VAL_IF_FAIL(bufsize > 0, -1);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, -1);
  // With room for the worst case, one pass writes the URI at the end of the room and moves it to
  // the front; only a tight buffer needs the exact length first.
  const gsize bound = uri_size_bound(path);
  if (bound <= bufsize) {
    const gchar *start = write_uri(path, buffer, bound);
    const gsize size = gsize(buffer + bound - start);
    std::memmove(buffer, start, size);
    return static_cast<gssize>(size);
  }
  const gsize size = uri_size(path);
  if (size > bufsize) {
    g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_NAMETOOLONG, _("URI too long to fit into buffer"));
    return -1;
  }
  write_uri(path, buffer, size);
  return static_cast<gssize>(size);
}

gchar *morvek_vfs_path_dup_uri(const MorvekVfsPath *path) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, nullptr);
  // A URI of common length is written once on the stack and copied, instead of being measured by
  // an escaping pass of its own first.
  gchar small[1024];
  const gsize bound = uri_size_bound(path);
  if (bound <= sizeof small) {
    const gchar *start = write_uri(path, small, bound);
    return static_cast<gchar *>(g_memdup2(start, gsize(small + bound - start)));
  }
  const gsize size = uri_size(path);
  auto *buffer = static_cast<gchar *>(g_malloc(size));
  write_uri(path, buffer, size);
  return buffer;
}

gchar *morvek_vfs_path_dup_display_name(const MorvekVfsPath *path) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, nullptr);
  return g_filename_display_name(name_of(path));
}

// Translation between the schemes

namespace {

gchar *resolve_trash(MorvekVfsPath *path, GError **error) {
  auto resolver = reinterpret_cast<MorvekVfsPathTrashResolver>(g_atomic_pointer_get(&trash_resolver));
  if (resolver == nullptr) {
    _morvek_vfs_set_g_error_not_supported(error);
    return nullptr;
  }
  return resolver(path, error);
}

}  // namespace

MorvekVfsPath *morvek_vfs_path_translate(MorvekVfsPath *path, MorvekVfsPathScheme dst_scheme, GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, nullptr);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, nullptr);
  if (scheme_of(path) == static_cast<guint>(dst_scheme)) return morvek_vfs_path_ref(path);
  if (dst_scheme == MORVEK_VFS_PATH_SCHEME_FILE) {
    GCharPtr filename(resolve_trash(path, error));
    return filename != nullptr ? morvek_vfs_path_new(filename.get(), error) : nullptr;
  }
  _morvek_vfs_set_g_error_from_errno(error, EINVAL);
  return nullptr;
}

gchar *morvek_vfs_path_translate_dup_string(MorvekVfsPath *path, MorvekVfsPathScheme dst_scheme, GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, nullptr);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, nullptr);
  if (scheme_of(path) == static_cast<guint>(dst_scheme)) return morvek_vfs_path_dup_string(path);
  if (dst_scheme == MORVEK_VFS_PATH_SCHEME_FILE) return resolve_trash(path, error);
  _morvek_vfs_set_g_error_from_errno(error, EINVAL);
  return nullptr;
}

MorvekVfsFileType morvek_vfs_path_get_type_hint(const MorvekVfsPath *path) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, MORVEK_VFS_FILE_TYPE_UNKNOWN);
  return static_cast<MorvekVfsFileType>(g_atomic_int_get(&path->type_hint));
}

void morvek_vfs_path_set_type_hint(MorvekVfsPath *path, MorvekVfsFileType type) {
  MK_RETURN_IF_FAIL(path != nullptr);
  g_atomic_int_set(&path->type_hint, static_cast<gint>(type));
}

// Path lists

GList *morvek_vfs_path_list_copy(GList *path_list) {
  GList *copy = g_list_copy(path_list);
  for (GList *lp = copy; lp != nullptr; lp = lp->next) morvek_vfs_path_ref(static_cast<MorvekVfsPath *>(lp->data));
  return copy;
}

void morvek_vfs_path_list_free(GList *path_list) {
  g_list_free_full(path_list, reinterpret_cast<GDestroyNotify>(morvek_vfs_path_unref));
}

GList *morvek_vfs_path_list_append(GList *path_list, MorvekVfsPath *path) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, path_list);
  return g_list_append(path_list, morvek_vfs_path_ref(path));
}

GList *morvek_vfs_path_list_prepend(GList *path_list, MorvekVfsPath *path) {
  MK_RETURN_VAL_IF_FAIL(path != nullptr, path_list);
  return g_list_prepend(path_list, morvek_vfs_path_ref(path));
}

gchar *morvek_vfs_path_list_to_string(GList *path_list) {
  GString *text = g_string_sized_new(512);
  for (GList *lp = path_list; lp != nullptr; lp = lp->next) {
    const auto *path = static_cast<const MorvekVfsPath *>(lp->data);
    if (lp != path_list) g_string_append_c(text, '\n');
    // The root as "file:///": the reader drops one-byte lines, and a lone "/" is one.
    GCharPtr entry(needs_uri_in_list(path) ? morvek_vfs_path_dup_uri(path) : morvek_vfs_path_dup_string(path));
    g_string_append(text, entry.get());
  }
  return g_string_free(text, FALSE);
}

GList *morvek_vfs_path_list_from_string(const gchar *string, GError **error) {
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, nullptr);
  if (string == nullptr) return nullptr;

  GList *list = nullptr;
  for (const gchar *p = string; *p != '\0';) {
    // A comment only where a line starts at the scan position; one reached by skipping blanks is an
    // entry (and fails to parse).
    if (*p != '#') {
      while (g_ascii_isspace(*p)) ++p;
      const gchar *start = p;
      while (*p != '\0' && *p != '\n' && *p != '\r') ++p;
      const gchar *end = p;
      while (end > start && g_ascii_isspace(end[-1])) --end;
      if (end - start >= 2) {
        GCharPtr entry(g_strndup(start, gsize(end - start)));
        MorvekVfsPath *path = morvek_vfs_path_new(entry.get(), error);
        if (path == nullptr) {
          morvek_vfs_path_list_free(list);
          return nullptr;
        }
        list = g_list_prepend(list, path);
      }
    }
    p = std::strchr(p, '\n');
    if (p == nullptr) break;
    ++p;
  }
  return g_list_reverse(list);
}

// File-name utilities

gchar *morvek_vfs_canonicalize_filename(const gchar *filename) {
  MK_RETURN_VAL_IF_FAIL(filename != nullptr, nullptr);
  if (is_canonical(filename)) return g_strdup(filename);

  gchar *result = g_strdup(filename);
  gchar *out = result;  // write position
  const gchar *in = filename;
  const bool absolute = *in == '/';
  if (absolute) {
    *out++ = '/';
    while (*in == '/') ++in;
  }
  gchar *const base = out;  // nothing above this is ever removed
  bool trailing_slash = false;
  while (*in != '\0') {
    const gchar *end = std::strchr(in, '/');
    const gsize len = end != nullptr ? gsize(end - in) : std::strlen(in);
    const std::string_view component(in, len);
    in += len;
    const bool slash_follows = *in == '/';
    while (*in == '/') ++in;

    if (component == ".") {
      trailing_slash = false;
    } else if (component == "..") {
      // Drop the last component written, with the separator before it.
      if (out > base) {
        --out;  // the separator after the last component
        while (out > base && out[-1] != '/') --out;
      }
      trailing_slash = false;
    } else {
      std::memmove(out, component.data(), len);
      out += len;
      *out++ = '/';
      trailing_slash = slash_follows;
    }
  }
  // Every name was written with a separator after it; keep it only after a name that had one.
  if (out > base && !trailing_slash) --out;
  *out = '\0';
  return result;
}

gchar *morvek_vfs_expand_filename(const gchar *filename, GError **error) {
  MK_RETURN_VAL_IF_FAIL(filename != nullptr, nullptr);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, nullptr);
  if (*filename == '\0') {
    g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, _("Invalid path"));
    return nullptr;
  }
  if (*filename != '~') return g_strdup(filename);

  const gchar *user = filename + 1;
  const gchar *slash = std::strchr(user, '/');
  const gchar *rest = slash != nullptr ? slash + 1 : "";
  const std::string name(user, slash != nullptr ? gsize(slash - user) : std::strlen(user));
  if (name.empty()) return g_build_filename(yorb_get_homedir(), rest, nullptr);

  long bufsize = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(bufsize > 0 ? gsize(bufsize) : 16384);
  struct passwd pwd, *result = nullptr;
  int rc;
  while ((rc = getpwnam_r(name.c_str(), &pwd, buffer.data(), buffer.size(), &result)) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (rc != 0 || result == nullptr) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, _("Unknown user \"%s\""), name.c_str());
    return nullptr;
  }
  return g_build_filename(result->pw_dir, rest, nullptr);
}

gchar *morvek_vfs_humanize_size(guint64 size, gchar *buffer, gsize buflen) {
  if (buffer == nullptr) {
    buflen = 32;
    buffer = g_new(gchar, buflen);
  }
  if (size > 1073741824ull)
    g_snprintf(buffer, buflen, "%0.1f GB", double(size) / 1073741824.0);
  else if (size > 1048576ull)
    g_snprintf(buffer, buflen, "%0.1f MB", double(size) / 1048576.0);
  else if (size <= 1024ull)
    g_snprintf(buffer, buflen, "%" G_GUINT64_FORMAT " B", size);
  else
    g_snprintf(buffer, buflen, "%0.1f kB", double(size) / 1024.0);
  return buffer;
}
