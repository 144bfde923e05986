#include "vfs/path.h"

#include <glib/gi18n-lib.h>

#include <pwd.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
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
// The header is sixteen bytes, the parent pointer's alignment hole holding the rest: nodes are made
// by the million, and every byte of them is memory a listing keeps and a release walks.
struct _MorvekVfsPath {
  gint ref_count;    // bits 0-29 the count, bit 30 the scheme
  guint8 type_hint;  // a MorvekVfsFileType (all fit a byte); the one field that changes later
  // The name's length, spares the text forms a strlen per node; kLongName for one that long or
  // longer, which is measured.
  guint8 name_len;
  // The length of the local text form (0 for a root), so that the writers know the size without
  // a walk, and the flags below. Fixed when the node is made.
  guint16 text;
  MorvekVfsPath *parent;
};

namespace {

constexpr guint kCountMask = 0x3fffffffu;
constexpr gsize kNameOffset = sizeof(MorvekVfsPath);
static_assert(kNameOffset == 16, "the small fields must fill the padding, not grow the node");
// The parser writes the count word, the type hint, the length and the text word in one store.
static_assert(offsetof(MorvekVfsPath, type_hint) == 4 && offsetof(MorvekVfsPath, name_len) == 5 &&
              offsetof(MorvekVfsPath, text) == 6 && MORVEK_VFS_FILE_TYPE_UNKNOWN == 0);
static_assert(MORVEK_VFS_FILE_TYPE_PORT < 256, "every file type fits the hint's byte");
constexpr guint kLongName = 255;
#if defined(__SSE2__)
static_assert(G_BYTE_ORDER == G_LITTLE_ENDIAN);
#endif

// The bits of a node's text word.
constexpr guint kPrebuilt = 1u << 15;   // made at start-up, never freed; so is every node above it
constexpr guint kNameSafe = 1u << 14;   // the name holds no byte that a URI escapes
constexpr guint kChainSafe = 1u << 13;  // nor does any name above: the URI is the scheme and the local text
constexpr guint kTextMask = kChainSafe - 1;
constexpr guint kTextUnknown = kTextMask;  // too long to count here: the writers walk the chain

inline gchar *name_of(MorvekVfsPath *path) { return reinterpret_cast<gchar *>(path) + kNameOffset; }
inline const gchar *name_of(const MorvekVfsPath *path) { return reinterpret_cast<const gchar *>(path) + kNameOffset; }
inline guint scheme_of(const MorvekVfsPath *path) {
  return static_cast<guint>(g_atomic_int_get(&path->ref_count)) & MORVEK_VFS_PATH_SCHEME_MASK;
}
// Whole 8-byte units, so that blocks of one size class can be reused for any name of that class.
inline gsize node_size(gsize name_len) { return (kNameOffset + (name_len / 4 + 1) * 4 + 7) & ~gsize(7); }

inline gsize name_length(const MorvekVfsPath *path) {
  const guint len = path->name_len;
  if (G_LIKELY(len != kLongName)) return len;
  return kLongName + std::strlen(name_of(path) + kLongName);
}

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

// Room kept free at a chunk's end, so that a node just cut may be written sixteen bytes past its
// name (see init_node).
constexpr gsize kChunkSlack = 16;
// Larger nodes (names of more than about 500 bytes) come from the allocator.
constexpr gsize kLargestSlabNode = 512;
// A chunk's count starts this high, so that releases before its thread is done with it can never
// bring it to zero; the thread then subtracts the bias less the nodes it cut.
constexpr gint kChunkBias = 1 << 30;

struct Chunk {
  gint live;
  Chunk *next_spare;  // while kept empty for reuse
};
static_assert(sizeof(Chunk) <= kChunkHeader);

struct Slab {
  gchar *next;
  gchar *end;
  Chunk *chunk;
  gint cut;  // nodes cut from chunk so far
  bool registered;
  bool closed;  // the thread is exiting: its chunk is retired
  // Releases of another chunk's nodes not yet subtracted from its count: the nodes of a chain,
  // and the chains made one after the other, mostly share a chunk, whose count then changes once
  // for all of them when the thread first releases a node of another chunk (or ends).
  Chunk *pending;
  gint pending_count;
};
thread_local Slab slab;  // zero-initialised, no constructor: free to reach

// Empty chunks kept for reuse: the allocator's aligned blocks are slow to get (and it returns
// the memory of large ones, which then costs a page fault per page when taken again), and the
// chunks of a listing die together shortly before the next listing wants as many. At most as
// many are kept as the nodes of a listing of some hundred thousand names fill: 32 MiB.
constexpr guint kSpareChunks = 2048;
struct Spares {
  GMutex lock;
  Chunk *head;
  guint count;
};
Spares spares;  // zero-initialised, which a GMutex allows

void free_chunk(Chunk *chunk) {
  g_mutex_lock(&spares.lock);
  if (spares.count < kSpareChunks) {
    chunk->next_spare = spares.head;
    spares.head = chunk;
    ++spares.count;
    chunk = nullptr;
  }
  g_mutex_unlock(&spares.lock);
  free(chunk);
}

void free_spare_chunks() {
  g_mutex_lock(&spares.lock);
  Chunk *chunk = spares.head;
  spares.head = nullptr;
  spares.count = 0;
  g_mutex_unlock(&spares.lock);
  while (chunk != nullptr) {
    Chunk *next = chunk->next_spare;
    free(chunk);
    chunk = next;
  }
}

inline void chunk_release(Chunk *chunk, gint count) {
  if (g_atomic_int_add(&chunk->live, -count) == count) free_chunk(chunk);
}

void retire_chunk(Slab &s) {
  if (s.chunk == nullptr) return;
  chunk_release(s.chunk, kChunkBias - s.cut);
  s.chunk = nullptr;
  s.next = s.end = nullptr;
  s.cut = 0;
}

void flush_pending(Slab &s) {
  if (s.pending == nullptr) return;
  Chunk *chunk = s.pending;
  const gint count = s.pending_count;
  s.pending = nullptr;
  s.pending_count = 0;
  chunk_release(chunk, count);
}

void release_slab(gpointer data) {
  auto *s = static_cast<Slab *>(data);
  retire_chunk(*s);
  flush_pending(*s);
  s->closed = true;
}
GPrivate slab_key = G_PRIVATE_INIT(release_slab);

// Makes sure the thread's chunk and pending releases are settled when it ends.
inline void register_slab(Slab &s) {
  if (G_UNLIKELY(!s.registered)) {
    s.registered = true;
    g_private_set(&slab_key, &s);
  }
}

Chunk *alloc_chunk(gint live) {
  g_mutex_lock(&spares.lock);
  void *memory = spares.head;
  if (memory != nullptr) {
    spares.head = spares.head->next_spare;
    --spares.count;
  }
  g_mutex_unlock(&spares.lock);
  if (memory == nullptr && posix_memalign(&memory, kChunkSize, kChunkSize) != 0)
    g_error("%s: out of memory", G_STRLOC);
  auto *chunk = static_cast<Chunk *>(memory);
  chunk->live = live;
  return chunk;
}

// Gives the thread a fresh chunk; false past the thread's end, when nothing would retire one.
G_NO_INLINE bool refill_slab(Slab &s) {
  if (G_UNLIKELY(s.closed)) return false;
  register_slab(s);
  retire_chunk(s);
  s.chunk = alloc_chunk(kChunkBias);
  s.next = reinterpret_cast<gchar *>(s.chunk) + kChunkHeader;
  s.end = reinterpret_cast<gchar *>(s.chunk) + kChunkSize - kChunkSlack;
  s.cut = 0;
  return true;
}

G_NO_INLINE void *cut_from_new_chunk(Slab &s, gsize bytes) {
  // Past the thread's end such a node gets a chunk to itself.
  if (!refill_slab(s)) return reinterpret_cast<gchar *>(alloc_chunk(1)) + kChunkHeader;
  void *block = s.next;
  s.next += bytes;
  s.cut = 1;
  return block;
}
#endif

inline void *node_alloc(gsize bytes) {
#if MK_PATH_NODE_SLAB
  if (bytes <= kLargestSlabNode) {
    Slab &s = slab;
    // Without a chunk both pointers are null, and no node fits.
    if (G_LIKELY(gsize(s.end - s.next) >= bytes)) {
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

#if MK_PATH_NODE_SLAB
// A node of another chunk than the thread's own: its release joins the pending ones.
G_NO_INLINE void release_foreign(Slab &s, Chunk *chunk) {
  if (G_UNLIKELY(s.closed)) {
    chunk_release(chunk, 1);
    return;
  }
  register_slab(s);
  flush_pending(s);
  s.pending = chunk;
  s.pending_count = 1;
}

// bytes: what node_alloc was asked for, at most kLargestSlabNode.
inline void slab_free(void *block, gsize bytes) {
  auto *chunk = reinterpret_cast<Chunk *>(reinterpret_cast<guintptr>(block) & ~guintptr(kChunkSize - 1));
  Slab &s = slab;
  if (chunk == s.chunk) {
    // A block of this thread's own chunk: its count is the thread's to change, and the block
    // cut last is cut again by the next allocation, so that paths made and released one after
    // the other reuse the same memory.
    --s.cut;
    if (static_cast<gchar *>(block) + bytes == s.next) s.next = static_cast<gchar *>(block);
  } else if (chunk == s.pending) {
    ++s.pending_count;
  } else {
    release_foreign(s, chunk);
  }
}
#endif

// The node's size tells where it came from.
inline void node_free(MorvekVfsPath *path) {
#if MK_PATH_NODE_SLAB
  const gsize bytes = node_size(name_length(path));
  if (bytes <= kLargestSlabNode) {
    slab_free(path, bytes);
    return;
  }
#endif
  g_free(path);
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

// What the parser needs to know of a byte, in one look-up: whether it ends a component, and
// whether a URI escapes it. Most bytes are neither.
constexpr guint8 kEndsName = 1;
constexpr guint8 kEscaped = 2;
constexpr std::array<guint8, 256> kByteClass = [] {
  std::array<guint8, 256> cls{};
  for (int c = 0; c < 256; ++c) cls[c] = kUriSafe[c] ? 0 : kEscaped;
  cls['/'] = kEndsName;
  cls[0] = kEndsName;
  return cls;
}();

// kNameSafe if no byte of the name needs escaping in a URI.
inline guint name_safety(const gchar *name, gsize len) {
  for (gsize i = 0; i < len; ++i)
    if (!kUriSafe[static_cast<guchar>(name[i])]) return 0;
  return kNameSafe;
}

// Names and the prefixes of the text forms are mostly short: copying them inline spares a
// library call each. Written without loops: the compiler turns a loop of copies, or a copy of a
// length it does not know, into a string instruction, whose start-up costs more than the copy.
// len: at most 16.
inline void copy_tiny(gchar *dst, const gchar *src, gsize len) {
  if (len >= 8) {
    guint64 head, tail;
    std::memcpy(&head, src, 8);
    std::memcpy(&tail, src + len - 8, 8);
    std::memcpy(dst, &head, 8);
    std::memcpy(dst + len - 8, &tail, 8);
  } else if (len >= 4) {
    guint32 head, tail;
    std::memcpy(&head, src, 4);
    std::memcpy(&tail, src + len - 4, 4);
    std::memcpy(dst, &head, 4);
    std::memcpy(dst + len - 4, &tail, 4);
  } else {
    for (gsize i = 0; i < len; ++i) dst[i] = src[i];
  }
}

// len: at most 64.
inline void copy_short(gchar *dst, const gchar *src, gsize len) {
#if defined(__SSE2__)
  if (len > 16 && len <= 64) {
    // Blocks from the front and from the end, which overlap where they meet.
    auto load = [](const gchar *at) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at)); };
    auto store = [](gchar *at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(at), v); };
    const __m128i first = load(src), last = load(src + len - 16);
    if (len > 32) {
      const __m128i second = load(src + 16), third = load(src + len - 32);
      store(dst + 16, second);
      store(dst + len - 32, third);
    }
    store(dst, first);
    store(dst + len - 16, last);
    return;
  }
  copy_tiny(dst, src, len);
#else
  for (gsize i = 0; i < len; ++i) dst[i] = src[i];
#endif
}

inline void copy_name(gchar *dst, const gchar *src, gsize len) {
  if (G_LIKELY(len <= 64))
    copy_short(dst, src, len);
  else
    std::memcpy(dst, src, len);
}

#if defined(__SSE2__)
// From kKeep + 16 - n, sixteen bytes that keep the first n bytes of a block and clear the rest.
alignas(16) constexpr guint8 kKeep[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                          0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
#endif

// The text word of a node called name (len bytes) below parent; safe is kNameSafe when the name
// is known to need no escaping, else 0 (which only costs the URI writer a look at each byte).
inline guint text_word(const MorvekVfsPath *parent, gsize len, guint safe) {
  static_assert(kNameSafe >> 1 == kChainSafe);
  // A root has no name in either text form.
  if (G_UNLIKELY(parent == nullptr)) return kChainSafe | kNameSafe;
  const guint above = parent->text;
  // Once unknown, the length stays unknown below: it is already the largest.
  const gsize length = gsize(above & kTextMask) + len + 1;
  return (length < kTextUnknown ? guint(length) : kTextUnknown) | safe | (above & (safe >> 1));
}

// Fills a node in memory the caller provides. The count word takes the parent's scheme, and the
// node takes over one reference on the parent that the caller has already accounted for.
// room: how many bytes from name on may be read (at least len), or 0 when the memory does not
// come from node_alloc.
G_ALWAYS_INLINE inline MorvekVfsPath *init_node(void *memory, MorvekVfsPath *parent, guint scheme, const gchar *name,
                                                gsize len, guint safe, [[maybe_unused]] gssize room = 0) {
  auto *path = static_cast<MorvekVfsPath *>(memory);
  path->ref_count = static_cast<gint>(1u | scheme);
  path->parent = parent;
  path->name_len = static_cast<guint8>(std::min<gsize>(len, kLongName));
  path->type_hint = MORVEK_VFS_FILE_TYPE_UNKNOWN;
  path->text = static_cast<guint16>(text_word(parent, len, safe));
  gchar *dst = name_of(path);
#if MK_PATH_NODE_SLAB && defined(__SSE2__)
  if (len < 16 && room >= 16) {
    // A short name goes in one store of sixteen bytes, the bytes past it cleared (the NUL
    // padding). Past a node of fewer than 32 bytes that store lands in the chunk's free room:
    // a node just cut is the last in its chunk, which keeps kChunkSlack bytes free at its end.
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(name));
    const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kKeep + 16 - len));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_and_si128(bytes, keep));
    return path;
  }
#endif
  std::memset(dst + (len & ~gsize(3)), 0, 4);
  copy_name(dst, name, len);
  return path;
}

// room as for init_node.
G_ALWAYS_INLINE inline MorvekVfsPath *alloc_node(MorvekVfsPath *parent, guint scheme, const gchar *name, gsize len,
                                                 guint safe, gssize room = 0) {
  return init_node(node_alloc(node_size(len)), parent, scheme, name, len, safe, room);
}

// The prebuilt nodes: home_chain[0] is the file root, home_chain[n_home - 1] the home folder.
// All of them live in prebuilt_block.
MorvekVfsPath **home_chain = nullptr;
gsize *home_lengths = nullptr;
guint n_home = 0;
gchar *prebuilt_block = nullptr;
gsize prebuilt_block_size = 0;
MorvekVfsPath *trash_root = nullptr;

// The text forms of the home folder, which the writers copy instead of walking the prebuilt part
// of a chain: a prebuilt node's local text is the first (its text length) bytes of home_string,
// its URI the first home_uri_ends[n] bytes of home_uri. Unset for a home folder that is the root.
const MorvekVfsPath *home_stop = nullptr;
gchar *home_string = nullptr;
gsize home_string_len = 0;
gchar *home_uri = nullptr;
gsize *home_uri_ends = nullptr;

gpointer trash_resolver = nullptr;

inline MorvekVfsPath *file_root() { return home_chain[0]; }
inline MorvekVfsPath *home_node() { return home_chain[n_home - 1]; }

inline bool is_prebuilt(const MorvekVfsPath *path) { return (path->text & kPrebuilt) != 0; }

// Below the home chain's nodes a child lookup must hand out the shared node, so that every path
// below the home folder shares its chain and is_home can be a pointer test.
inline MorvekVfsPath *prebuilt_child(const MorvekVfsPath *parent, std::string_view name) {
  if (!is_prebuilt(parent) || parent == home_node()) return nullptr;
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
  for (; i < components.size(); ++i) {
    const std::string_view c = components[i];
    node = alloc_node(node, scheme, c.data(), c.size(), name_safety(c.data(), c.size()));
  }
  return node;
}

// Turns the components of a local name, in order, into nodes below a prebuilt node of the file
// scheme, as canonicalisation would, moving along the prebuilt nodes while the name follows them.
class LocalBuilder {
 public:
  // end: the end of the text the components lie in, so that the names can be copied in wider
  // pieces; where it is not known, the text's start does.
  LocalBuilder(MorvekVfsPath *start, const gchar *end) : node_(start), end_(end) {}

  // A component of len bytes; safe is kNameSafe when no byte of it needs escaping in a URI.
  void add(const gchar *start, gsize len, guint safe) {
    if (G_UNLIKELY(start[0] == '.') && (len == 1 || (len == 2 && start[1] == '.'))) {
      if (len == 2) up();
      return;
    }
    if (!fresh_) {
      if (MorvekVfsPath *shared = prebuilt_child(node_, std::string_view(start, len))) {
        node_ = shared;
        return;
      }
      // The first new node holds a reference on it; each further one takes over the creation
      // reference of the one before.
      morvek_vfs_path_ref(node_);
      fresh_ = true;
    }
    // Never a root: spares the node's set-up the test for one.
    if (node_ == nullptr) __builtin_unreachable();
    node_ = alloc_node(node_, MORVEK_VFS_PATH_SCHEME_FILE, start, len, safe, end_ - start);
  }

  // Returns a new reference.
  MorvekVfsPath *finish() { return fresh_ ? node_ : morvek_vfs_path_ref(node_); }

 private:
  void up() {
    if (!fresh_) {
      // Among the prebuilt nodes ".." is their parent; at the root it is the root.
      if (node_->parent != nullptr) node_ = node_->parent;
      return;
    }
    // Nobody else has seen the new node yet: it goes, and its reference on the parent is ours.
    MorvekVfsPath *parent = node_->parent;
    node_free(node_);
    node_ = parent;
    if (is_prebuilt(node_)) {
      // Back on the prebuilt nodes, whose static reference suffices; the count stays above it.
      g_atomic_int_add(&node_->ref_count, -1);
      fresh_ = false;
    }
  }

  // While it is not fresh, node_ is prebuilt and its static reference keeps it.
  MorvekVfsPath *node_;
  const gchar *end_;
  bool fresh_ = false;
};

// One look-up per byte both finds the end of each component and tells whether a URI escapes it.
MorvekVfsPath *build_local_bytewise(const gchar *text, MorvekVfsPath *start) {
  LocalBuilder builder(start, text);
  for (const gchar *p = text;;) {
    while (*p == '/') ++p;
    if (*p == '\0') break;
    const gchar *name = p;
    guint safe = kNameSafe;
    for (;;) {
      while (kByteClass[static_cast<guchar>(*p)] == 0) ++p;
      if (kByteClass[static_cast<guchar>(*p)] == kEndsName) break;
      safe = 0;
      ++p;
    }
    builder.add(name, gsize(p - name), safe);
  }
  return builder.finish();
}

#if defined(__SSE2__)
// Names of common length are classified sixteen bytes at a time into two bit maps, one bit per
// byte: where the separators are and which bytes a URI escapes. Components then fall out of the
// maps a word at a time instead of a byte at a time.
constexpr gsize kMapWords = 8;
constexpr gsize kMapBytes = kMapWords * 64;

struct ByteMaps {
  guint64 slash[kMapWords];
  guint64 escaped[kMapWords];
};

// The bytes of v that a URI escapes (see kUriSafe), as a 16-bit mask.
inline guint escaped_mask(__m128i v) {
  // v in [lo, lo + n): shifted so that the range starts at the smallest signed byte.
  auto in_range = [v](int lo, int n) {
    const __m128i shifted = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - lo)));
    return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(0x80 + n)));
  };
  // Signed, bytes from 0x80 up are below 0x21 too.
  __m128i m = _mm_cmplt_epi8(v, _mm_set1_epi8(0x21));
  m = _mm_or_si128(m, in_range(0x22, 2));                          // " #
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x25)));     // %
  m = _mm_or_si128(m, in_range(0x3b, 2));                          // ; <
  m = _mm_or_si128(m, in_range(0x3e, 2));                          // > ?
  m = _mm_or_si128(m, in_range(0x5b, 4));                          // [ \ ] ^
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x60)));     // `
  m = _mm_or_si128(m, in_range(0x7b, 3));                          // { | }
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7f)));     // DEL
  return static_cast<guint>(_mm_movemask_epi8(m));
}

inline guint slash_mask(__m128i v) {
  return static_cast<guint>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('/'))));
}

// Maps text[0, len), len at most 64, into one word of each map. Reads no byte outside it.
inline void map_word(const gchar *text, gsize len, guint64 &slash, guint64 &escaped) {
  slash = escaped = 0;
  gsize at = 0;
  for (guint shift = 0; at + 16 <= len; shift += 16, at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at));
    slash |= guint64(slash_mask(v)) << shift;
    escaped |= guint64(escaped_mask(v)) << shift;
  }
  if (at == len) return;
  const gsize rest = len - at;
  guint s, e;
  if (len >= 16) {
    // The last sixteen bytes, shifted so that those mapped already drop out.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + len - 16));
    s = slash_mask(v) >> (16 - rest);
    e = escaped_mask(v) >> (16 - rest);
  } else {
    alignas(16) gchar block[16] = {};
    copy_tiny(block, text, rest);
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(block));
    const guint keep = (1u << rest) - 1;
    s = slash_mask(v) & keep;
    e = escaped_mask(v) & keep;
  }
  slash |= guint64(s) << at;
  escaped |= guint64(e) << at;
}

// len: at most kMapBytes.
void map_bytes(ByteMaps &maps, const gchar *text, gsize len) {
  for (gsize w = 0; w * 64 < len; ++w)
    map_word(text + w * 64, std::min<gsize>(64, len - w * 64), maps.slash[w], maps.escaped[w]);
}

// The first position from at on whose bit in map is set (want true) or clear (want false), or
// len when there is none before it.
inline gsize next_bit(const guint64 *map, gsize at, gsize len, bool want) {
  const gsize words = (len + 63) / 64;
  gsize w = at / 64;
  if (w >= words) return len;
  guint64 bits = (want ? map[w] : ~map[w]) & (~guint64(0) << (at % 64));
  while (bits == 0) {
    if (++w == words) return len;
    bits = want ? map[w] : ~map[w];
  }
  const gsize found = w * 64 + gsize(__builtin_ctzll(bits));
  return found < len ? found : len;
}

// Whether any bit of map in [from, to) is set.
inline bool any_bit(const guint64 *map, gsize from, gsize to) {
  gsize w = from / 64;
  guint64 bits = map[w] & (~guint64(0) << (from % 64));
  const gsize last = (to - 1) / 64;
  for (; w < last; bits = map[++w])
    if (bits != 0) return true;
  const guint top = guint((to - 1) % 64);
  return (bits & (top == 63 ? ~guint64(0) : (guint64(2) << top) - 1)) != 0;
}

MorvekVfsPath *build_local_mapped(const gchar *text, gsize len, MorvekVfsPath *start) {
  ByteMaps maps;
  map_bytes(maps, text, len);
  LocalBuilder builder(start, text + len);
  for (gsize at = 0;;) {
    at = next_bit(maps.slash, at, len, false);
    if (at == len) break;
    const gsize end = next_bit(maps.slash, at, len, true);
    builder.add(text + at, end - at, any_bit(maps.escaped, at, end) ? 0 : kNameSafe);
    at = end;
  }
  return builder.finish();
}
#if MK_PATH_NODE_SLAB
// Maps text[0, len), len below 64, as map_word does, marking the dots as well. lead bytes before
// text may be read too. A text of fewer than 16 bytes in all is copied to block (32 bytes,
// cleared past the text), from which its names are then read; block is left alone otherwise.
inline void map_short(const gchar *text, gsize len, gsize lead, gchar *block, guint64 &slash, guint64 &escaped,
                      guint64 &dots) {
  slash = escaped = dots = 0;
  const __m128i dot = _mm_set1_epi8('.');
  auto add = [&](__m128i v, guint drop, guint at) {
    slash |= guint64(slash_mask(v) >> drop) << at;
    escaped |= guint64(escaped_mask(v) >> drop) << at;
    dots |= guint64(guint(_mm_movemask_epi8(_mm_cmpeq_epi8(v, dot))) >> drop) << at;
  };
  gsize at = 0;
  for (; at + 16 <= len; at += 16) add(_mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at)), 0, guint(at));
  if (at == len) return;
  const gsize rest = len - at;
  if (lead + len >= 16) {
    // The last sixteen bytes, shifted so that those mapped already (or lying before the text) drop out.
    add(_mm_loadu_si128(reinterpret_cast<const __m128i *>(text + len - 16)), guint(16 - rest), guint(at));
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(block), _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i *>(block + 16), _mm_setzero_si128());
    copy_tiny(block, text, len);
    add(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block)), 0, 0);
    // The NUL bytes past the text count as escaped: nothing but the text's own bits stay.
    escaped &= (guint64(1) << len) - 1;
  }
}

// Makes the nodes of the names left in a short text's map, below node (whose text length is
// length), cutting them from the thread's chunk, which has room for them. Returns the last.
struct ShortChain {
  const gchar *text;
  gsize len;
  gsize lead;
  const gchar *block;  // as map_short left it
  guint64 escaped;

  // whole_blocks: lead + len >= 16, so that every load of sixteen bytes ending in the text
  // stays in what may be read.
  // all_safe: no name left needs escaping in a URI, which spares the test of each.
  template <bool whole_blocks, bool all_safe = false>
  G_ALWAYS_INLINE MorvekVfsPath *build(Slab &s, MorvekVfsPath *node, guint64 names, guint length) const {
    guint chain = node->text & kChainSafe;
    gchar *memory = s.next;
    do {
      // The lowest run of name bits is the next name; adding its lowest bit clears it and sets
      // the separator bit after it.
      const guint at = guint(__builtin_ctzll(names));
      const guint64 next = names + (names & (~names + 1));
      const guint64 bits = names & ~next;
      const guint n = guint(__builtin_popcountll(bits));
      const guint safe = all_safe || (escaped & bits) == 0 ? kNameSafe : 0;
      if (!all_safe) chain &= safe >> 1;
      length += n + 1;
      auto *path = reinterpret_cast<MorvekVfsPath *>(memory);
      memory += node_size(n);
      // The name and its NUL padding go in stores of sixteen bytes that may reach back into the
      // header (which is written after them) and up to fifteen bytes past the node, into the
      // room the next node or the chunk's slack provides. No load leaves the text.
      const gchar *src = text + at;
      gchar *dst = name_of(path);
      if (!whole_blocks) {
        // The whole text is shorter than a block: its copy, cleared past it, is read instead.
        const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kKeep + 16 - n));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst),
                         _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block + at)), keep));
      } else if (n < 16 && at + 16 <= len) {
        const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kKeep + 16 - n));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst),
                         _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src)), keep));
      } else {
        const guint end = at + n;
        for (guint i = 0; i + 16 <= n; i += 16)
          _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i),
                           _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)));
        // The sixteen bytes that end with the name, or failing that the text's last sixteen,
        // which then hold the name (it starts fewer than sixteen bytes before the text's end).
        const gssize tail = lead + end >= 16 ? gssize(end) - 16 : gssize(len) - 16;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + (tail - gssize(at))),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + tail)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + n), _mm_setzero_si128());
      }
      path->parent = node;
      // The count word (the file scheme's is 1), no type hint yet, the length and the text word,
      // in one store.
      const guint64 head = guint64(1) | guint64(n) << 40 | guint64(length | safe | chain) << 48;
      std::memcpy(path, &head, sizeof head);
      node = path;
      names &= next;
    } while (names != 0);
    s.next = memory;
    return node;
  }
};

// A name of fewer than 64 bytes, the most common, has each map in one register, and its nodes
// are cut from the thread's chunk in one piece: the room for all of them is made sure of first.
// lead bytes before text may be read (the part of the name that led to start).
// block: as map_short left it.
G_ALWAYS_INLINE inline MorvekVfsPath *build_short_from_maps(const gchar *text, gsize len, gsize lead,
                                                            MorvekVfsPath *start, const gchar *block, guint64 slash,
                                                            guint64 escaped, guint64 dots) {
  // Bits at and past len count as separators, so that every name has one after it.
  const guint64 ends = slash | (~guint64(0) << len);
  guint64 names = ~ends;
  const guint64 starts = names & ~(names << 1);
  // "." and ".." take the builder that walks up and down; names that only start with a dot do not.
  if (const guint64 dotted = dots & starts; G_UNLIKELY(dotted != 0)) {
    if ((dotted & (ends >> 1)) != 0 || (dotted & (dots >> 1) & (ends >> 2)) != 0)
      return build_local_mapped(text, len, start);
  }

  // Along the prebuilt nodes while the name follows them: the file root's walk down to home.
  MorvekVfsPath *node = start;
  if (start != home_node()) {
    for (guint k = 1; k < n_home && names != 0; ++k) {
      const guint at = guint(__builtin_ctzll(names));
      const guint64 next = names + (names & (~names + 1));
      const guint n = guint(__builtin_ctzll(next & ~names)) - at;
      if (n != home_lengths[k] || std::memcmp(text + at, name_of(home_chain[k]), n) != 0) break;
      node = home_chain[k];
      names &= next;
    }
  }
  if (names == 0) return morvek_vfs_path_ref(node);

  Slab &s = slab;
  guint length = node->text & kTextMask;
  if (G_UNLIKELY(length + len >= kTextUnknown)) return build_local_mapped(text, len, start);
  // No node takes more than its name and 27 bytes: the longest chain fits in 1200.
  if (G_UNLIKELY(gsize(s.end - s.next) < 1200)) {
    const gsize room = 27 * gsize(__builtin_popcountll(starts & names)) + len;
    if (gsize(s.end - s.next) < room && !refill_slab(s)) return build_local_mapped(text, len, start);
  }

  // The first new node holds a reference on the prebuilt one; each further one takes over the
  // creation reference of the one before.
  morvek_vfs_path_ref(node);
  s.cut += gint(__builtin_popcountll(starts & names));
  const ShortChain chain{text, len, lead, block, escaped};
  if (G_UNLIKELY(lead + len < 16)) return chain.build<false>(s, node, names, length);
  return (escaped & names) == 0 ? chain.build<true, true>(s, node, names, length)
                                : chain.build<true>(s, node, names, length);
  return node;
}
MorvekVfsPath *build_local_short(const gchar *text, gsize len, gsize lead, MorvekVfsPath *start) {
  alignas(16) gchar block[32];
  guint64 slash, escaped, dots;
  map_short(text, len, lead, block, slash, escaped, dots);
  return build_short_from_maps(text, len, lead, start, block, slash, escaped, dots);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define MK_PATH_WIDE_MAPS 1
// Processors with 32-byte vectors and their bit instructions (nearly all in use) map a name in
// two blocks, the escaped bytes by two table look-ups per block instead of a dozen comparisons.
#define MK_WIDE __attribute__((target("avx2,bmi,bmi2,popcnt")))

// Two tables of one bit per byte class, indexed by a byte's high and low half, whose common bits
// tell whether a URI escapes the byte: each distinct set of escaped low halves that a high half
// has gets a bit of its own.
struct NibbleTables {
  guint8 high[16];
  guint8 low[16];
};
constexpr NibbleTables kEscapeNibbles = [] {
  NibbleTables t{};
  guint16 patterns[8] = {};
  int n_patterns = 0;
  for (int h = 0; h < 16; ++h) {
    guint16 pattern = 0;
    for (int l = 0; l < 16; ++l)
      if (!kUriSafe[h * 16 + l]) pattern = guint16(pattern | (1u << l));
    if (pattern == 0) continue;
    int k = 0;
    while (k < n_patterns && patterns[k] != pattern) ++k;
    if (k == n_patterns) patterns[n_patterns++] = pattern;
    t.high[h] = guint8(1u << k);
  }
  for (int l = 0; l < 16; ++l)
    for (int k = 0; k < n_patterns; ++k)
      if (patterns[k] & (1u << l)) t.low[l] = guint8(t.low[l] | (1u << k));
  return t;
}();
constexpr bool nibbles_match_table() {
  for (int b = 0; b < 256; ++b)
    if (((kEscapeNibbles.high[b >> 4] & kEscapeNibbles.low[b & 15]) != 0) == kUriSafe[b]) return false;
  return true;
}
static_assert(nibbles_match_table(), "at most eight classes of high halves");

// The separators, escaped bytes and dots of 32 bytes, one bit per byte.
struct WideMasks {
  guint32 slash, escaped, dots;
};
MK_WIDE inline WideMasks wide_masks(__m256i v) {
  const __m256i high_table = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(kEscapeNibbles.high)));
  const __m256i low_table = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(kEscapeNibbles.low)));
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i high = _mm256_shuffle_epi8(high_table, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
  const __m256i low = _mm256_shuffle_epi8(low_table, _mm256_and_si256(v, nibble));
  const __m256i safe = _mm256_cmpeq_epi8(_mm256_and_si256(high, low), _mm256_setzero_si256());
  return {guint32(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('/')))),
          ~guint32(_mm256_movemask_epi8(safe)),
          guint32(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('.'))))};
}

MK_WIDE MorvekVfsPath *build_local_short_wide(const gchar *text, gsize len, gsize lead, MorvekVfsPath *start) {
  alignas(16) gchar block[32];
  guint64 slash = 0, escaped = 0, dots = 0;
  // Bits of m (for 32 bytes) from drop on, moved to at.
  auto add = [&](const WideMasks &m, guint drop, guint at) {
    slash |= guint64(m.slash >> drop) << at;
    escaped |= guint64(m.escaped >> drop) << at;
    dots |= guint64(m.dots >> drop) << at;
  };
  if (len >= 32) {
    add(wide_masks(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(text))), 0, 0);
    // The last 32 bytes, of which those mapped already drop out.
    if (len > 32) add(wide_masks(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(text + len - 32))), guint(64 - len), 32);
  } else if (len > 0 && lead + len >= 32) {
    add(wide_masks(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(text + len - 32))), guint(32 - len), 0);
  } else if (len >= 16) {
    // The first sixteen bytes and the last sixteen, in one vector.
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text));
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + len - 16));
    const WideMasks m = wide_masks(_mm256_inserti128_si256(_mm256_castsi128_si256(first), last, 1));
    add({m.slash & 0xffff, m.escaped & 0xffff, m.dots & 0xffff}, 0, 0);
    add({m.slash >> 16, m.escaped >> 16, m.dots >> 16}, guint(32 - len), 16);
  } else {
    map_short(text, len, lead, block, slash, escaped, dots);
  }
  return build_short_from_maps(text, len, lead, start, block, slash, escaped, dots);
}

// Parses an absolute local name of fewer than 64 bytes with the blocks that also find its end,
// so that it is read once instead of being measured first. A block of 32 bytes that lies in one
// page can be read whole wherever the name ends in it: memory is mapped a page at a time.
// Returns NULL, having read nothing of another page, for a name it leaves to the general road
// (64 bytes or more, or one whose blocks would cross a page).
MK_WIDE MorvekVfsPath *parse_short_absolute_wide(const gchar *text) {
  constexpr guintptr kPage = 4096;
  auto in_one_page = [](const gchar *p) { return (reinterpret_cast<guintptr>(p) & (kPage - 1)) <= kPage - 32; };
  if (!in_one_page(text)) return nullptr;
  const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(text));
  const guint32 nul0 = guint32(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, _mm256_setzero_si256())));
  const WideMasks m0 = wide_masks(v0);
  guint64 slash = m0.slash, escaped = m0.escaped, dots = m0.dots;
  gsize len;
  if (nul0 != 0) {
    len = gsize(__builtin_ctz(nul0));
  } else {
    if (!in_one_page(text + 32)) return nullptr;
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(text + 32));
    const guint32 nul1 = guint32(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v1, _mm256_setzero_si256())));
    if (nul1 == 0) return nullptr;
    len = 32 + gsize(__builtin_ctz(nul1));
    const WideMasks m1 = wide_masks(v1);
    slash |= guint64(m1.slash) << 32;
    escaped |= guint64(m1.escaped) << 32;
    dots |= guint64(m1.dots) << 32;
  }

  // Below the home folder, its components need not be matched against the shared chain again.
  gsize lead = 0;
  MorvekVfsPath *start = file_root();
  if (home_stop != nullptr && len >= home_string_len && text[1] == home_string[1] &&
      std::memcmp(text, home_string, home_string_len) == 0 &&
      (text[home_string_len] == '/' || text[home_string_len] == '\0')) {
    lead = home_string_len;
    start = home_node();
  }
  // A name shorter than a block in all is read from a copy, cleared past its end.
  alignas(16) gchar block[32];
  if (len < 16) {
    std::memset(block, 0, sizeof block);
    copy_tiny(block, text, len);
  }
  // The bits past the name's end are never looked at: the builder takes them for separators.
  return build_short_from_maps(text + lead, len - lead, lead, start, block + lead, slash >> lead, escaped >> lead,
                               dots >> lead);
}

bool wide_maps = false;  // set at start-up when the processor has them

bool wide_maps_supported() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt");
}
#endif
#endif

#endif

// Splits an absolute local name (or the rest of one below start, a prebuilt node of the file
// scheme) of len bytes and builds its nodes in the same pass. Returns a new reference.
// lead bytes before text may be read.
MorvekVfsPath *build_local(const gchar *text, [[maybe_unused]] gsize len, [[maybe_unused]] gsize lead,
                           MorvekVfsPath *start) {
#if defined(__SSE2__)
#if MK_PATH_NODE_SLAB
  if (len < 64) {
#if defined(MK_PATH_WIDE_MAPS)
    if (G_LIKELY(wide_maps)) return build_local_short_wide(text, len, lead, start);
#endif
    return build_local_short(text, len, lead, start);
  }
#endif
  if (len <= kMapBytes) return build_local_mapped(text, len, start);
#endif
  return build_local_bytewise(text, start);
}

// Whether the host part of a file URI names this machine: none, "localhost" or its own name.
bool is_this_host(const gchar *host) {
  return host == nullptr || *host == '\0' || g_ascii_strcasecmp(host, "localhost") == 0 ||
         g_ascii_strcasecmp(host, g_get_host_name()) == 0;
}

void set_bad_uri(GError **error, const gchar *identifier) {
  g_set_error(error, G_CONVERT_ERROR, G_CONVERT_ERROR_BAD_URI, _("The URI \"%s\" is invalid"), identifier);
}

// The text forms are written backwards from the end, walking up the chain, so that a path's
// names need not be gathered top-down first. The walk stops at the first prebuilt node (the root,
// the trash root or one of the home folder's), whose text is copied in one piece.

// Only a text too long for the text word is measured by a walk, kept out of line so that the
// common case inlines into every writer.
G_NO_INLINE gsize walk_text_length(const MorvekVfsPath *path) {
  gsize length = 0;
  for (const MorvekVfsPath *p = path; p->parent != nullptr; p = p->parent) length += name_length(p) + 1;
  return length;
}

// The length of the local text form without its NUL (0 for a root).
inline gsize text_length(const MorvekVfsPath *path) {
  const guint known = path->text & kTextMask;
  if (G_LIKELY(known != kTextUnknown)) return known;
  return walk_text_length(path);
}

// With the NUL; a root is "/".
inline gsize string_size(const MorvekVfsPath *path) {
  const gsize length = text_length(path);
  return (length == 0 ? 1 : length) + 1;
}

// Copies the name of n (not prebuilt), len bytes, to end just before end, writing nothing below
// floor. A short name goes as the sixteen bytes that end with it, which start inside the node's
// header; what they put before the name is overwritten by the writer as it moves on down.
// roomy: the sixteen bytes below floor may be written too, which spares the test.
template <bool roomy = false>
inline void put_name_before(gchar *end, const MorvekVfsPath *n, gsize len, const gchar *floor) {
  const gchar *name = name_of(n);
  if (len <= 16 && (roomy || end - floor >= 16))
    std::memcpy(end - 16, name + len - 16, 16);
  else
    copy_name(end - len, name, len);
}

// As put_name_before, reading nothing but the name's own bytes (at least eight are there with
// its padding): a name just made was written in one store apart from the header, and a load
// that takes bytes from both has to wait for the stores to reach the cache.
inline void put_short_name_before(gchar *end, const MorvekVfsPath *n, gsize len, const gchar *floor) {
  const gchar *name = name_of(n);
  if (len <= 8 && end - floor >= 8) {
    guint64 v;
    std::memcpy(&v, name, 8);
    v <<= 8 * (8 - len);
    std::memcpy(end - 8, &v, 8);
  } else {
    copy_name(end - len, name, len);
  }
}

// buffer holds exactly size bytes; floor, at or below buffer, is the first byte that may be
// written (the writer of a plain URI puts its scheme in between afterwards). Names that start
// sixteen bytes or more above floor go as the sixteen bytes that end with them; only the top
// few take a copy of their own length. Written in place, not in a room copied out: the loads of
// such a copy would each meet several stores just made, which they cannot take their bytes from.
// Inlined into each caller: for a path of a few nodes, a call with its saved registers costs about
// as much as the walk.
G_ALWAYS_INLINE inline void write_string(const MorvekVfsPath *path, gchar *buffer, gsize size, const gchar *floor) {
  gchar *p = buffer + size - 1;
  *p = '\0';
  const MorvekVfsPath *n = path;
  for (; !is_prebuilt(n); n = n->parent) {
    const gsize len = name_length(n);
    put_short_name_before(p, n, len, floor);
    p -= len;
    *--p = '/';
  }
  const gsize top = n->text & kTextMask;
  if (top != 0)
    copy_name(buffer, home_string, top);
  else if (n == path)
    buffer[0] = '/';
}

inline void write_string(const MorvekVfsPath *path, gchar *buffer, gsize size) {
  write_string(path, buffer, size, buffer);
}

inline std::string_view scheme_prefix(const MorvekVfsPath *path) {
  return scheme_of(path) == MORVEK_VFS_PATH_SCHEME_TRASH ? "trash://" : "file://";
}

// The URI of a prebuilt node that is not a root, escaped and with its scheme.
std::string_view prebuilt_uri(const MorvekVfsPath *top) {
  guint n = n_home - 1;
  while (n > 0 && home_chain[n] != top) --n;
  return std::string_view(home_uri, home_uri_ends[n]);
}

// For each byte, a byte of no meaning and then its escape "%XX".
struct alignas(4) EscapeCode {
  gchar bytes[4];
};
constexpr std::array<EscapeCode, 256> kEscapeCodes = [] {
  constexpr gchar hex[] = "0123456789ABCDEF";
  std::array<EscapeCode, 256> codes{};
  for (guint b = 0; b < 256; ++b) codes[b] = EscapeCode{{'\0', '%', hex[b >> 4], hex[b & 0xf]}};
  return codes;
}();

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

// Copies len bytes that end at src to end just before p, writing nothing below floor. A run of
// up to sixteen bytes goes as the sixteen bytes that end with it (src lies in a node's name, at
// least sixteen bytes into the node, so they are the node's); what they put before the run is
// overwritten by the writer as it moves on down.
template <bool roomy>
inline void put_run_before(gchar *p, const gchar *src, gsize len, const gchar *floor) {
  if (len <= 16 && (roomy || p - floor >= 16))
    std::memcpy(p - 16, src - 16, 16);
  else
    copy_short(p - len, src - len, len);
}

// Writes the name of n (len bytes, not known to need no escaping) escaped, to end just before p,
// writing nothing below floor; returns where it starts. A name of up to 64 bytes is mapped
// first, so that the runs between the bytes to escape go out whole.
template <bool roomy>
inline gchar *put_escaped_name_before(gchar *p, const MorvekVfsPath *n, gsize len, const gchar *floor) {
  const gchar *name = name_of(n);
#if defined(__SSE2__)
  if (len <= 64) {
    guint64 escaped = 0;
    gsize at = 0;
    for (; at + 16 <= len; at += 16)
      escaped |= guint64(escaped_mask(_mm_loadu_si128(reinterpret_cast<const __m128i *>(name + at)))) << at;
    if (at < len) {
      // The sixteen bytes that end with the name, which start inside the header for a short one.
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(name + len - 16));
      escaped |= guint64(escaped_mask(v) >> (16 - (len - at))) << at;
    }
    gsize top = len;  // the bytes from top on are written
    while (escaped != 0) {
      const gsize e = 63 - gsize(__builtin_clzll(escaped));
      const gsize run = top - e - 1;
      put_run_before<roomy>(p, name + top, run, floor);
      p -= run;
      // "%XX" in one store of four bytes that starts a byte early: something (at the least the
      // separator before the name) is written there afterwards.
      p -= 3;
      std::memcpy(p - 1, kEscapeCodes[static_cast<guchar>(name[e])].bytes, 4);
      top = e;
      escaped &= ~(guint64(1) << e);
    }
    put_run_before<roomy>(p, name + top, top, floor);
    return p - top;
  }
#endif
  const auto *bytes = reinterpret_cast<const guchar *>(name);
  gsize i = len;
  // Most names need no escaping: eight safe bytes go out in one store.
  for (; i >= 8; i -= 8) {
    const guchar *s = bytes + i - 8;
    if (kUriSafe[s[0]] & kUriSafe[s[1]] & kUriSafe[s[2]] & kUriSafe[s[3]] & kUriSafe[s[4]] & kUriSafe[s[5]] &
        kUriSafe[s[6]] & kUriSafe[s[7]]) {
      p -= 8;
      std::memcpy(p, s, 8);
    } else {
      for (gsize k = 8; k-- > 0;) p = put_escaped_before(p, s[k]);
    }
  }
  while (i > 0) p = put_escaped_before(p, bytes[--i]);
  return p;
}

gsize uri_size(const MorvekVfsPath *path) {
  gsize size = 1;
  const MorvekVfsPath *p = path;
  for (; !is_prebuilt(p); p = p->parent) {
    const gsize len = name_length(p);
    size += 1 + len;  // with the separator before the name
    if ((p->text & kNameSafe) == 0) {
      const auto *name = reinterpret_cast<const guchar *>(name_of(p));
      for (gsize i = 0; i < len; ++i) size += 2 - 2 * kUriSafe[name[i]];
    }
  }
  if ((p->text & kTextMask) != 0) return size + prebuilt_uri(p).size();
  return size + scheme_prefix(path).size() + (p == path);
}

// Writes the URI so that it ends at buffer[size - 1] (its NUL) and returns where it starts.
// roomy: the sixteen bytes before buffer may be written too. Inlined, as write_string is.
template <bool roomy = false>
G_ALWAYS_INLINE inline gchar *write_uri(const MorvekVfsPath *path, gchar *buffer, gsize size) {
  gchar *p = buffer + size - 1;
  *p = '\0';
  const MorvekVfsPath *n = path;
  for (; !is_prebuilt(n); n = n->parent) {
    gsize i = name_length(n);
    if (n->text & kNameSafe) {
      put_name_before<roomy>(p, n, i, buffer);
      p -= i;
      *--p = '/';
      continue;
    }
    p = put_escaped_name_before<roomy>(p, n, i, buffer);
    *--p = '/';
  }
  std::string_view prefix;
  if ((n->text & kTextMask) != 0) {
    prefix = prebuilt_uri(n);
  } else {
    if (n == path) *--p = '/';
    prefix = scheme_prefix(path);
  }
  p -= prefix.size();
  copy_name(p, prefix.data(), prefix.size());
  return p;
}

// URIs up to this size are written in a room of the stack and copied out (see morvek_vfs_path_to_uri).
constexpr gsize kRoomyText = 256;

// memmove for a destination at or below the source, inline for the lengths of common URIs.
inline void move_down(gchar *dst, const gchar *src, gsize n) {
#if defined(__SSE2__)
  if (n >= 16 && n <= 256) {
    // Forward in blocks of sixteen: with dst at or below src, no store reaches a block not yet
    // loaded, except the last sixteen bytes, which are loaded first.
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + n - 16));
    for (gsize i = 0; i + 16 < n; i += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + n - 16), tail);
    return;
  }
#endif
  std::memmove(dst, src, n);
}

// No URI of the path can need more than this: three bytes for each of its local text, the
// longest scheme and the root's "/" and the NUL.
inline gsize uri_size_bound(const MorvekVfsPath *path) { return 3 * text_length(path) + 10; }

// When no name of the path needs escaping, its URI is the scheme followed by its local text:
// written in one pass, with no look at the bytes. Returns the size with the NUL, or 0 when the
// path is not such a one.
inline gsize plain_uri_size(const MorvekVfsPath *path) {
  if ((path->text & kChainSafe) == 0) return 0;
  return scheme_prefix(path).size() + string_size(path);
}

// buffer holds exactly size bytes, the size plain_uri_size gave.
G_ALWAYS_INLINE inline void write_plain_uri(const MorvekVfsPath *path, gchar *buffer, gsize size) {
  const std::string_view prefix = scheme_prefix(path);
  write_string(path, buffer + prefix.size(), size - prefix.size(), buffer);
  copy_name(buffer, prefix.data(), prefix.size());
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
#if defined(MK_PATH_WIDE_MAPS)
  __builtin_cpu_init();
  wide_maps = wide_maps_supported();
#endif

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
    parent = init_node(memory, parent, MORVEK_VFS_PATH_SCHEME_FILE, names[n].data(), names[n].size(),
                       name_safety(names[n].data(), names[n].size()));
    parent->text |= kPrebuilt;
    home_chain[n] = parent;
    home_lengths[n] = names[n].size();
    memory += node_size(names[n].size());
  }

  // Written field by field: the copies of the general set-up, sized for any name, would read
  // past a constant of two bytes where the compiler does not follow the length.
  trash_root = static_cast<MorvekVfsPath *>(node_alloc(node_size(1)));
  std::memset(trash_root, 0, node_size(1));
  trash_root->ref_count = static_cast<gint>(1u | MORVEK_VFS_PATH_SCHEME_TRASH);
  trash_root->name_len = 1;
  trash_root->text = static_cast<guint16>(kPrebuilt | kNameSafe | kChainSafe);
  name_of(trash_root)[0] = '/';

  if (n_home > 1) {
    // Both texts of the home folder, with the end of each prebuilt node's URI on the way.
    std::string text, uri("file://");
    home_uri_ends = g_new0(gsize, n_home);
    home_uri_ends[0] = uri.size();
    for (guint n = 1; n < n_home; ++n) {
      text += '/';
      text += names[n];
      uri += '/';
      for (const gchar c : names[n]) {
        const auto b = static_cast<guchar>(c);
        if (kUriSafe[b]) {
          uri += c;
        } else {
          static constexpr gchar hex[] = "0123456789ABCDEF";
          uri += '%';
          uri += hex[b >> 4];
          uri += hex[b & 0xf];
        }
      }
      home_uri_ends[n] = uri.size();
    }
    home_string_len = text.size();
    home_string = g_strndup(text.data(), text.size());
    home_uri = g_strndup(uri.data(), uri.size());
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
  g_free(home_uri_ends);
  home_uri_ends = nullptr;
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
#if MK_PATH_NODE_SLAB
  flush_pending(slab);
  free_spare_chunks();
#endif
}

void _morvek_vfs_path_set_trash_resolver(MorvekVfsPathTrashResolver resolver) {
  g_atomic_pointer_set(&trash_resolver, reinterpret_cast<gpointer>(resolver));
}

guint _morvek_vfs_path_get_count_word(const MorvekVfsPath *path) {
  return static_cast<guint>(g_atomic_int_get(&path->ref_count));
}

gboolean _morvek_vfs_path_use_wide_maps(gboolean use) {
#if defined(MK_PATH_WIDE_MAPS)
  __builtin_cpu_init();
  if (!wide_maps_supported()) return FALSE;
  wide_maps = use;
  return TRUE;
#else
  (void)use;
  return FALSE;
#endif
}

// Construction

MorvekVfsPath *morvek_vfs_path_new(const gchar *identifier, GError **error) {
  MK_RETURN_VAL_IF_FAIL(identifier != nullptr, nullptr);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, nullptr);

  if (identifier[0] == '/') {
#if defined(MK_PATH_WIDE_MAPS)
    if (G_LIKELY(wide_maps))
      if (MorvekVfsPath *path = parse_short_absolute_wide(identifier)) return path;
#endif
    // Below the home folder, its components need not be matched against the shared chain again.
    const gsize len = std::strlen(identifier);
    if (home_stop != nullptr && len >= home_string_len && identifier[1] == home_string[1] &&
        std::memcmp(identifier, home_string, home_string_len) == 0 &&
        (identifier[home_string_len] == '/' || identifier[home_string_len] == '\0'))
      return build_local(identifier + home_string_len, len - home_string_len, home_string_len, home_node());
    return build_local(identifier, len, 0, file_root());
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

  gchar *host = nullptr;
  GCharPtr filename(g_filename_from_uri(identifier, &host, nullptr));
  const GCharPtr owned_host(host);
  // A file on another machine is no local file, whatever its path: opening the local one of the
  // same name would show (and act on) something else.
  if (filename == nullptr || !is_this_host(host)) {
    set_bad_uri(error, identifier);
    return nullptr;
  }
  // Canonical like a local name, so that a URI and the name it stands for give equal paths.
  return build_local(filename.get(), std::strlen(filename.get()), 0, file_root());
}

MorvekVfsPath *morvek_vfs_path_relative(MorvekVfsPath *parent, const gchar *name) {
  MK_RETURN_VAL_IF_FAIL(parent != nullptr, nullptr);
  MK_RETURN_VAL_IF_FAIL(name != nullptr && *name != '\0', nullptr);
  MK_RETURN_VAL_IF_FAIL(std::strchr(name, '/') == nullptr, nullptr);
  // The trash back end joins trash names to its folders; "." or ".." would lead out of them.
  MK_RETURN_VAL_IF_FAIL(scheme_of(parent) == MORVEK_VFS_PATH_SCHEME_FILE || !is_dot_component(name), nullptr);

  if (MorvekVfsPath *shared = prebuilt_child(parent, name)) return morvek_vfs_path_ref(shared);
  morvek_vfs_path_ref(parent);
  const gsize len = std::strlen(name);
  return alloc_node(parent, scheme_of(parent), name, len, name_safety(name, len));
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
    slab_free(block, bytes);
    return;
  }
#endif
  g_free(block);
}

MorvekVfsPath *_morvek_vfs_path_new_entry(MorvekVfsPath *parent, const gchar *name, gsize len,
                                          MorvekVfsFileType hint) {
  if (MorvekVfsPath *shared = prebuilt_child(parent, std::string_view(name, len))) {
    morvek_vfs_path_ref(shared);
    if (hint != MORVEK_VFS_FILE_TYPE_UNKNOWN) __atomic_store_n(&shared->type_hint, guint8(hint), __ATOMIC_RELAXED);
    return shared;
  }
  morvek_vfs_path_ref(parent);
  // The name's bytes are left unread: the URI writer looks at them if it is ever asked.
  MorvekVfsPath *path = alloc_node(parent, scheme_of(parent), name, len, 0);
  // Nobody else sees the new node yet.
  path->type_hint = guint8(hint);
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

namespace {

// Over-released: the node lives in the static block and must not be freed.
G_NO_INLINE void warn_prebuilt_over_released() {
  g_critical("%s: released the last reference of a prebuilt path", "morvek_vfs_path_unref");
}

// A prebuilt node is never freed: the chain stops at it, whether the reference released was a
// holder's or a child's. Inlined: every release of a path below one ends here.
G_ALWAYS_INLINE inline void release_prebuilt(MorvekVfsPath *path) {
  if ((static_cast<guint>(g_atomic_int_get(&path->ref_count)) & kCountMask) != 1) {
    const guint old = static_cast<guint>(g_atomic_int_add(&path->ref_count, -1));
    if (G_LIKELY((old & kCountMask) != 1)) return;
  }
  warn_prebuilt_over_released();
}

}  // namespace

void morvek_vfs_path_unref(MorvekVfsPath *path) {
  if (path == nullptr) return;
  if (G_UNLIKELY(is_prebuilt(path))) {
    release_prebuilt(path);
    return;
  }
#if MK_PATH_NODE_SLAB
  // The thread's chunk state is kept in registers while the chain goes, and written back once.
  Slab &s = slab;
  Chunk *const own = s.chunk;
  gchar *next = s.next;
  gint own_released = 0;
  gint pending_added = 0;
  auto settle = [&] {
    s.cut -= own_released;
    s.next = next;
    s.pending_count += pending_added;
    own_released = pending_added = 0;
  };
#endif
  // Iterative, so that releasing a deep chain uses no stack. No node met here is prebuilt: the
  // walk stops at a prebuilt parent. The expectations below lay the common step (the only holder,
  // a node of the thread's own chunk, a parent that goes too) out as one straight run with a single
  // taken branch, the loop's own: a walk is a few nodes long and each jump costs a cycle or more.
  for (;;) {
    // Holding the only reference, nobody else can take one meanwhile: the release needs no
    // atomic update, which matters for the fresh nodes of a parsed path.
    if (__builtin_expect((static_cast<guint>(g_atomic_int_get(&path->ref_count)) & kCountMask) != 1, 0)) {
      const guint old = static_cast<guint>(g_atomic_int_add(&path->ref_count, -1));
      if ((old & kCountMask) != 1) break;
    }
    MorvekVfsPath *parent = path->parent;
#if MK_PATH_NODE_SLAB
    // A name short enough to keep its length makes a node that was cut from a chunk.
    static_assert((kNameOffset + kLongName + 4 + 7) / 8 * 8 <= kLargestSlabNode);
    gsize bytes = path->name_len;
    if (__builtin_expect(bytes == kLongName, 0)) {
      bytes = node_size(name_length(path));
      if (bytes > kLargestSlabNode) {
        g_free(path);
        if (is_prebuilt(parent)) {
          release_prebuilt(parent);
          break;
        }
        path = parent;
        continue;
      }
    } else {
      bytes = node_size(bytes);
    }
    auto *chunk = reinterpret_cast<Chunk *>(reinterpret_cast<guintptr>(path) & ~guintptr(kChunkSize - 1));
    if (__builtin_expect(chunk == own, 1)) {
      // As in slab_free: the block cut last is cut again next.
      ++own_released;
      if (reinterpret_cast<gchar *>(path) + bytes == next) next = reinterpret_cast<gchar *>(path);
    } else if (chunk == s.pending) {
      ++pending_added;
    } else {
      settle();
      release_foreign(s, chunk);
    }
#else
    node_free(path);
#endif
    if (__builtin_expect(is_prebuilt(parent), 0)) {
      release_prebuilt(parent);
      break;
    }
    path = parent;
  }
#if MK_PATH_NODE_SLAB
  settle();
#endif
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
  if (const gsize size = plain_uri_size(path)) {
    if (size > bufsize) {
      g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_NAMETOOLONG, _("URI too long to fit into buffer"));
      return -1;
    }
    write_plain_uri(path, buffer, size);
    return static_cast<gssize>(size);
  }
  // One pass writes the URI at the end of a room for the worst case and copies it out; only a
  // tight buffer needs the exact length first. A room on the stack leaves sixteen bytes to spare
  // before it, so that the writer need not watch for the room's start.
  const gsize bound = uri_size_bound(path);
  if (bound <= kRoomyText) {
    alignas(16) gchar room[16 + kRoomyText];
    const gchar *start = write_uri<true>(path, room + 16, bound);
    const gsize size = gsize(room + 16 + bound - start);
    if (size > bufsize) {
      g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_NAMETOOLONG, _("URI too long to fit into buffer"));
      return -1;
    }
    copy_name(buffer, start, size);
    return static_cast<gssize>(size);
  }
  if (bound <= bufsize) {
    const gchar *start = write_uri(path, buffer, bound);
    const gsize size = gsize(buffer + bound - start);
    move_down(buffer, start, size);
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
  if (const gsize size = plain_uri_size(path)) {
    auto *buffer = static_cast<gchar *>(g_malloc(size));
    write_plain_uri(path, buffer, size);
    return buffer;
  }
  // A URI of common length is written once on the stack and copied, instead of being measured by
  // an escaping pass of its own first.
  constexpr gsize kSmall = 1024;
  alignas(16) gchar small[16 + kSmall];
  const gsize bound = uri_size_bound(path);
  if (bound <= kSmall) {
    const gchar *start = write_uri<true>(path, small + 16, bound);
    return static_cast<gchar *>(g_memdup2(start, gsize(small + 16 + bound - start)));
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
  return static_cast<MorvekVfsFileType>(__atomic_load_n(&path->type_hint, __ATOMIC_RELAXED));
}

void morvek_vfs_path_set_type_hint(MorvekVfsPath *path, MorvekVfsFileType type) {
  MK_RETURN_IF_FAIL(path != nullptr);
  __atomic_store_n(&path->type_hint, static_cast<guint8>(type), __ATOMIC_RELAXED);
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
