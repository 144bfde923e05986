#include "browser/list-model.h"

#include <glib/gi18n.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "browser/file-monitor.h"
#include "util/check.h"
#include "util/ref-ptr.h"
#include "widgets/pixbuf.h"

using morvek::GCharPtr;

namespace {

// Sort functions read the infos directly: a sort of a large folder is bound by memory reads.
using SortFunc = gint (*)(const MorvekVfsInfo *a, const MorvekVfsInfo *b, gboolean case_sensitive);

enum {
  PROP_0,
  PROP_CASE_SENSITIVE,
  PROP_DATE_STYLE,
  PROP_FOLDER,
  PROP_FOLDERS_FIRST,
  PROP_NUM_FILES,
  PROP_SHOW_HIDDEN,
  N_PROPERTIES
};
enum { ERROR, LAST_SIGNAL };
guint model_signals[LAST_SIGNAL];
GParamSpec *model_props[N_PROPERTIES];

constexpr gint kNumColumns = 13;

inline const MorvekVfsInfo *info_of(const MorvekFile *file) { return file->info; }

gint by_name(const MorvekVfsInfo *a, const MorvekVfsInfo *b, gboolean case_sensitive) {
  return morvek_file_compare_names(a->display_name, b->display_name, case_sensitive);
}

template <typename T>
gint by_key(T ka, T kb, const MorvekVfsInfo *a, const MorvekVfsInfo *b, gboolean case_sensitive) {
  if (ka != kb) return ka < kb ? -1 : 1;
  return by_name(a, b, case_sensitive);
}

gint by_date_accessed(const MorvekVfsInfo *a, const MorvekVfsInfo *b, gboolean cs) {
  return by_key(a->atime, b->atime, a, b, cs);
}
gint by_date_modified(const MorvekVfsInfo *a, const MorvekVfsInfo *b, gboolean cs) {
  return by_key(a->mtime, b->mtime, a, b, cs);
}
gint by_group(const MorvekVfsInfo *a, const MorvekVfsInfo *b, gboolean cs) {
  return by_key(guint32(a->gid), guint32(b->gid), a, b, cs);
}
gint by_owner(const MorvekVfsInfo *a, const MorvekVfsInfo *b, gboolean cs) {
  return by_key(guint32(a->uid), guint32(b->uid), a, b, cs);
}
gint by_permissions(const MorvekVfsInfo *a, const MorvekVfsInfo *b, gboolean cs) {
  return by_key(guint(a->mode), guint(b->mode), a, b, cs);
}
gint by_size(const MorvekVfsInfo *a, const MorvekVfsInfo *b, gboolean cs) {
  return by_key(gint64(a->size), gint64(b->size), a, b, cs);
}

const gchar *mime_name(const MorvekVfsInfo *info) {
  return info->mime_info != nullptr ? morvek_vfs_mime_info_get_name(info->mime_info) : "";
}
const gchar *mime_comment(const MorvekVfsInfo *info) {
  return info->mime_info != nullptr ? morvek_vfs_mime_info_get_comment(info->mime_info) : "";
}
const gchar *mime_name(const MorvekFile *file) { return mime_name(file->info); }
const gchar *mime_comment(const MorvekFile *file) { return mime_comment(file->info); }

gint by_text(const gchar *ta, const gchar *tb, const MorvekVfsInfo *a, const MorvekVfsInfo *b, gboolean cs) {
  if (const int c = strcasecmp(ta, tb); c != 0) return c < 0 ? -1 : 1;
  return by_name(a, b, cs);
}
gint by_mime_type(const MorvekVfsInfo *a, const MorvekVfsInfo *b, gboolean cs) {
  return by_text(mime_name(a), mime_name(b), a, b, cs);
}
gint by_type(const MorvekVfsInfo *a, const MorvekVfsInfo *b, gboolean cs) {
  return by_text(mime_comment(a), mime_comment(b), a, b, cs);
}
gint by_file_name(const MorvekVfsInfo *a, const MorvekVfsInfo *b, gboolean cs) {
  const gchar *na = morvek_vfs_path_get_name(a->path);
  const gchar *nb = morvek_vfs_path_get_name(b->path);
  const int c = cs ? strcmp(na, nb) : strcasecmp(na, nb);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}
gint natural(const MorvekVfsInfo *, const MorvekVfsInfo *, gboolean) { return 0; }

// What a sort key needs of a file that a listing left with a fast info: nothing (its name), its
// status (sizes, times, owners, modes: one status read, no typing), or the full info (content
// types). Typing the rest waits until a row is shown.
enum class KeyNeeds { kName, kStatus, kFullInfo };

struct SortEntry {
  MorvekColumn column;
  SortFunc func;
  KeyNeeds needs;
};

constexpr SortEntry kSortTable[] = {
    {MORVEK_COLUMN_DATE_ACCESSED, by_date_accessed, KeyNeeds::kStatus},
    {MORVEK_COLUMN_DATE_MODIFIED, by_date_modified, KeyNeeds::kStatus},
    {MORVEK_COLUMN_GROUP, by_group, KeyNeeds::kStatus},
    {MORVEK_COLUMN_MIME_TYPE, by_mime_type, KeyNeeds::kFullInfo},
    {MORVEK_COLUMN_NAME, by_name, KeyNeeds::kName},
    {MORVEK_COLUMN_OWNER, by_owner, KeyNeeds::kStatus},
    {MORVEK_COLUMN_PERMISSIONS, by_permissions, KeyNeeds::kStatus},
    {MORVEK_COLUMN_SIZE, by_size, KeyNeeds::kStatus},
    {MORVEK_COLUMN_TYPE, by_type, KeyNeeds::kFullInfo},
    {MORVEK_COLUMN_NONE, natural, KeyNeeds::kName},
    {MORVEK_COLUMN_FILE_NAME, by_file_name, KeyNeeds::kName},
};

const SortEntry *entry_for_column(gint column) {
  for (const SortEntry &e : kSortTable)
    if (e.column == column) return &e;
  return nullptr;
}

const SortEntry *entry_for_func(SortFunc func) {
  for (const SortEntry &e : kSortTable)
    if (e.func == func) return &e;
  return &kSortTable[9];
}

// The large transient arrays of one model's sorts, kept for its next sort. A fresh mapping of
// tens of megabytes costs a fault and the clearing of every page at each sort, which at a
// million rows weighs as much as a pass of the sort itself; the blocks go when the rows do.
class SortMemory {
 public:
  SortMemory() = default;
  SortMemory(const SortMemory &) = delete;
  SortMemory &operator=(const SortMemory &) = delete;
  ~SortMemory() { clear(); }

  // The smallest kept block of at least length bytes, taken out, or nullptr.
  void *take(gsize length, gsize *taken_length) {
    auto best = blocks_.end();
    for (auto it = blocks_.begin(); it != blocks_.end(); ++it)
      if (it->length >= length && (best == blocks_.end() || it->length < best->length)) best = it;
    if (best == blocks_.end()) return nullptr;
    void *data = best->data;
    *taken_length = best->length;
    blocks_.erase(best);
    return data;
  }

  // Keeps a block of g_aligned_alloc for a later take; past as many as one sort uses at once,
  // the smallest goes.
  void give(void *data, gsize length) {
    blocks_.push_back({data, length});
    if (blocks_.size() <= kKept) return;
    auto smallest = std::min_element(blocks_.begin(), blocks_.end(),
                                     [](const Block &a, const Block &b) { return a.length < b.length; });
    g_aligned_free(smallest->data);
    blocks_.erase(smallest);
  }

  void clear() {
    for (const Block &block : blocks_) g_aligned_free(block.data);
    blocks_.clear();
  }

 private:
  // A sort by name holds its items, their names, its scratch items and the new order.
  static constexpr gsize kKept = 4;
  struct Block {
    void *data;
    gsize length;
  };
  std::vector<Block> blocks_;
};

struct NameKeys;

}  // namespace

struct _MorvekListModel {
  GObject __parent__;

  gint nrows;
  // Display order, one reference each; an iterator is a row's node.
  GSList *rows;
  // Hidden files kept out of the rows while hidden files are not shown, one reference each.
  GSList *hidden;
  MorvekFolder *folder;
  gboolean show_hidden;
  MorvekDateStyle date_style;
  GtkWidget *view;
  gboolean rebuilding;
  MorvekFileMonitor *file_monitor;
  guint row_inserted_id;
  guint row_deleted_id;
  gboolean case_sensitive;
  gboolean folders_first;
  gint sort_sign;
  SortFunc sort_func;
  // The row nodes in row order, kept by whatever sorts or inserts and forgotten (emptied) by any
  // other change of the rows; a re-sort or an insertion reads it instead of following the links
  // of a large folder one miss at a time. Owned.
  std::vector<GSList *> *row_index;
  // Counts the changes of the row index (forgotten or replaced), so that work which rebuilds it
  // can tell that a handler of its row signals changed the rows meanwhile.
  guint row_index_changes;
  // Where the search of the index for a row's position starts: the row found or asked for last,
  // as a view asks for rows near each other.
  gsize position_hint;
  // The storage of the row index before the last reordering, for the next one to fill. Owned.
  std::vector<GSList *> *spare_index;
  // Owned.
  SortMemory *sort_memory;
  // Each row's name key, kept from one sort to the next. Owned.
  NameKeys *name_keys;
};

static void morvek_list_model_tree_model_init(GtkTreeModelIface *iface);
static void morvek_list_model_drag_dest_init(GtkTreeDragDestIface *iface);
static void morvek_list_model_sortable_init(GtkTreeSortableIface *iface);

G_DEFINE_TYPE_WITH_CODE(MorvekListModel, morvek_list_model, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GTK_TYPE_TREE_MODEL, morvek_list_model_tree_model_init)
                            G_IMPLEMENT_INTERFACE(GTK_TYPE_TREE_DRAG_DEST, morvek_list_model_drag_dest_init)
                                G_IMPLEMENT_INTERFACE(GTK_TYPE_TREE_SORTABLE, morvek_list_model_sortable_init))

namespace {

inline MorvekFile *file_of(GSList *node) { return static_cast<MorvekFile *>(node->data); }

// How far ahead the gathering loops ask for the memory of later entries: far enough that many
// misses are under way at once (kAhead where each step also follows a pointer of its own).
constexpr gsize kAhead = 8;
constexpr gsize kGatherAhead = 32;

void drop_name_keys(MorvekListModel *store);

void forget_row_index(MorvekListModel *store) {
  store->row_index->clear();
  ++store->row_index_changes;
  drop_name_keys(store);
}

// The row node at a position below the number of rows: from the index while it holds every row.
GSList *row_at(MorvekListModel *store, gint index) {
  const std::vector<GSList *> &nodes = *store->row_index;
  if (nodes.size() != gsize(store->nrows)) return g_slist_nth(store->rows, guint(index));
  store->position_hint = gsize(index);
  return nodes[gsize(index)];
}

// The position of a row's node, or -1. The index, while it holds every row, is searched from the
// hint on and then from the front: rows asked for in order cost a step each, and any other a
// pass over an array rather than a walk over scattered nodes.
gint row_position(MorvekListModel *store, GSList *node) {
  const std::vector<GSList *> &nodes = *store->row_index;
  if (nodes.empty() || nodes.size() != gsize(store->nrows)) return g_slist_position(store->rows, node);
  const gsize hint = std::min(store->position_hint, nodes.size() - 1);
  auto found = std::find(nodes.begin() + gssize(hint), nodes.end(), node);
  if (found == nodes.end()) {
    found = std::find(nodes.begin(), nodes.begin() + gssize(hint), node);
    if (found == nodes.begin() + gssize(hint)) return -1;
  }
  store->position_hint = gsize(found - nodes.begin());
  return gint(store->position_hint);
}

// The row nodes in row order: the index, taken out of the model, or else a walk over the links.
std::vector<GSList *> take_row_nodes(MorvekListModel *store) {
  std::vector<GSList *> nodes;
  if (!store->row_index->empty() && gsize(store->nrows) == store->row_index->size()) {
    nodes.swap(*store->row_index);
    return nodes;
  }
  store->row_index->clear();
  nodes.reserve(gsize(store->nrows));
  for (GSList *node = store->rows; node != nullptr; node = node->next) nodes.push_back(node);
  return nodes;
}

inline gint compare_infos(const MorvekListModel *store, const MorvekVfsInfo *a, const MorvekVfsInfo *b) {
  if (store->folders_first) {
    const bool ad = a->type == MORVEK_VFS_FILE_TYPE_DIRECTORY;
    const bool bd = b->type == MORVEK_VFS_FILE_TYPE_DIRECTORY;
    if (ad != bd) return ad ? -1 : 1;
  }
  return store->sort_func(a, b, store->case_sensitive) * store->sort_sign;
}

inline gint compare(const MorvekListModel *store, const MorvekFile *a, const MorvekFile *b) {
  return compare_infos(store, a->info, b->info);
}

// What a sort moves around: the info read by the comparison beside the file it belongs to.
struct SortItem {
  const MorvekVfsInfo *info;
  MorvekFile *file;
  gint position;
};

struct NameItem;
void rekey(const MorvekListModel *store, NameItem *keys, gsize row, const MorvekFile *file);

// Reads what the sort key needs of each file. For a status key, one status read per file relative
// to a descriptor of the folder, whose result replaces the file's fast info quietly (it is still
// fast, so a shown row is typed in full when it is first drawn). Given the kept name keys of the
// files (the files then being the rows in order), the key of each file whose info gets replaced
// is made anew from the new info, so that the keys go on holding.
template <typename Files>
void read_sort_keys(MorvekListModel *store, const Files &files, NameItem *name_keys = nullptr) {
  const KeyNeeds needs = entry_for_func(store->sort_func)->needs;
  if (needs == KeyNeeds::kName) return;
  int folder_fd = -1;
  MorvekVfsPath *folder_path = nullptr;
  bool tried = false;
  gsize at = 0;
  for (MorvekFile *file : files) {
    const gsize row = at++;
    const MorvekVfsInfo *info = file->info;
    const guint64 serial = morvek_file_get_info_serial();
    if (needs == KeyNeeds::kFullInfo) {
      morvek_file_refresh_if_stale(file);
    } else if ((info->flags & MORVEK_VFS_FILE_FLAGS_FAST) == 0 || (info->flags & MORVEK_VFS_FILE_FLAGS_STATUS) != 0) {
      continue;
    } else {
      if (!tried) {
        tried = true;
        if (store->folder != nullptr) {
          folder_path = morvek_file_get_path(morvek_folder_get_corresponding_file(store->folder));
          if (morvek_vfs_path_get_scheme(folder_path) == MORVEK_VFS_PATH_SCHEME_FILE) {
            GCharPtr local(morvek_vfs_path_dup_string(folder_path));
            folder_fd = open(local.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          }
        }
      }
      MorvekVfsInfo *status = nullptr;
      MorvekVfsPath *parent = morvek_vfs_path_get_parent(info->path);
      if (folder_fd >= 0 && parent != nullptr && morvek_vfs_path_equal(parent, folder_path))
        status = morvek_vfs_info_new_with_status(info, folder_fd, nullptr);
      if (status != nullptr) {
        morvek_file_install_info(file, status);
        morvek_vfs_info_unref(status);
      } else {
        morvek_file_refresh_if_stale(file);
      }
    }
    if (name_keys != nullptr && morvek_file_get_info_serial() != serial) rekey(store, name_keys, row, file);
  }
  if (folder_fd >= 0) close(folder_fd);
}

// The files of row nodes, for read_sort_keys: the nodes are known ahead, so the files and their
// infos are asked for before they are read.
struct NodeFiles {
  const std::vector<GSList *> &nodes;
  struct Iterator {
    const std::vector<GSList *> *nodes;
    gsize at;
    MorvekFile *operator*() const {
      const std::vector<GSList *> &all = *nodes;
      if (at + 2 * kAhead < all.size()) __builtin_prefetch(all[at + 2 * kAhead]);
      if (at + kAhead < all.size()) __builtin_prefetch(&file_of(all[at + kAhead])->info);
      return file_of(all[at]);
    }
    Iterator &operator++() {
      ++at;
      return *this;
    }
    bool operator!=(const Iterator &other) const { return at != other.at; }
  };
  Iterator begin() const { return {&nodes, 0}; }
  Iterator end() const { return {&nodes, nodes.size()}; }
};

// A sort by name of a large folder is bound by memory: the rows' files, infos and names lie
// scattered over the heap, and each comparison of two names walks both. So each name is read once
// into a key: the first bytes of its natural-order form, which orders like the name comparison
// wherever two keys differ within the bytes both of them know. Comparisons then read only the
// items they move, and go back to the names only when the keys cannot tell.
//
// The natural-order form mirrors morvek_file_compare_names for ASCII text: a text byte stands for
// itself (lowered when case does not count); a run of digits becomes a digit byte, the count of
// its significant digits, those digits and the count of its leading zeros, which orders runs by
// value, then fewer zeros first, and places a number among text where its first digit would; the
// end of the name is a zero byte. A byte of 0x80 or above ends what the key knows, as the
// comparison collates from there on.
struct NameKey {
  guint64 high = 0, low = 0;  // big-endian: the key bytes compare as the two numbers do
  guint8 known = 0;           // how many of the key bytes stand for the name
};

constexpr gsize kNameKeyBytes = 16;

inline bool is_ascii_digit(guchar c) { return c >= '0' && c <= '9'; }

NameKey name_key(const gchar *name, bool case_sensitive) {
  // Room past the known bytes for a digit run that starts at the last of them: its marker, its
  // count, the digits that fit and the count of zeros, written without a check per byte.
  guchar bytes[2 * kNameKeyBytes + 8] = {};
  gsize n = 0;
  const auto *p = reinterpret_cast<const guchar *>(name);
  while (n < kNameKeyBytes) {
    const guchar c = *p;
    if (is_ascii_digit(c)) {
      gsize zeros = 0, digits = 0;
      while (p[zeros] == '0') ++zeros;
      while (is_ascii_digit(p[zeros + digits])) ++digits;
      // Counts that do not fit a byte end what the key knows.
      if (digits > 0xff || zeros > 0xff) break;
      bytes[n++] = '0';
      bytes[n++] = guchar(digits);
      const gsize copied = std::min(digits, kNameKeyBytes);
      memcpy(bytes + n, p + zeros, copied);
      n += copied;
      bytes[n++] = guchar(zeros);
      p += zeros + digits;
      continue;
    }
    if (c == 0 || c >= 0x80) {
      if (c == 0) bytes[n++] = 0;
      break;
    }
    bytes[n++] = case_sensitive ? c : guchar(g_ascii_tolower(c));
    ++p;
  }
  guint64 high, low;
  memcpy(&high, bytes, sizeof high);
  memcpy(&low, bytes + 8, sizeof low);
  NameKey key;
  key.high = GUINT64_FROM_BE(high);
  key.low = GUINT64_FROM_BE(low);
  key.known = guint8(std::min(n, kNameKeyBytes));
  return key;
}

// What a sort by name moves around: the key and the row's place, a few to a cache line. The name
// itself stays in a side array and is read only when two keys cannot tell.
struct NameItem {
  guint64 high, low;  // NameKey
  guint32 position;
  guint8 known;
  guint8 dir;
};
static_assert(sizeof(NameItem) <= 24, "a name item stays small");

NameItem name_item(const MorvekVfsInfo *info, bool case_sensitive, guint32 position) {
  const NameKey key = name_key(info->display_name, case_sensitive);
  return {key.high, key.low, position, key.known, guint8(info->type == MORVEK_VFS_FILE_TYPE_DIRECTORY)};
}

void rekey(const MorvekListModel *store, NameItem *keys, gsize row, const MorvekFile *file) {
  keys[row] = name_item(file->info, store->case_sensitive, keys[row].position);
}

// A transient array of plain items, uninitialised. The arrays of a sort of a large folder are
// tens of megabytes: the allocator maps them afresh at every sort, whose first touch costs a
// fault per small page, and the sort's scattered reads and writes over them miss the address
// cache at nearly every step. So a large array takes whole huge pages, where the system gives
// them, and given a model's sort memory comes from the blocks of its last sort and goes back
// there.
template <typename T>
class LargeArray {
  static_assert(std::is_trivially_copyable_v<T>, "items are moved as bytes");

 public:
  LargeArray() = default;
  LargeArray(gsize count, SortMemory *memory) : memory_(memory) { allocate(count); }
  LargeArray(LargeArray &&other) noexcept { *this = std::move(other); }
  LargeArray &operator=(LargeArray &&other) noexcept {
    if (this != &other) {
      release();
      std::swap(data_, other.data_);
      std::swap(size_, other.size_);
      std::swap(length_, other.length_);
      std::swap(aligned_, other.aligned_);
      std::swap(memory_, other.memory_);
    }
    return *this;
  }
  ~LargeArray() { release(); }

  T *data() const { return data_; }
  gsize size() const { return size_; }
  T *begin() const { return data_; }
  T *end() const { return data_ + size_; }
  T &operator[](gsize i) const { return data_[i]; }

 private:
  static constexpr gsize kHugePage = gsize(2) << 20;
  // Below this whole huge pages waste more than the faults they save.
  static constexpr gsize kHugeFrom = 2 * kHugePage;

  void allocate(gsize count) {
    size_ = count;
    const gsize bytes = std::max<gsize>(count * sizeof(T), 1);
    if (bytes >= kHugeFrom) {
      // Whole huge pages on their own, so that the advice covers nothing else.
      const gsize length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
      aligned_ = true;
      if (memory_ != nullptr) {
        if (void *kept = memory_->take(length, &length_)) {
          data_ = static_cast<T *>(kept);
          return;
        }
      }
      data_ = static_cast<T *>(g_aligned_alloc(1, length, kHugePage));
      length_ = length;
      madvise(data_, length, MADV_HUGEPAGE);
      return;
    }
    data_ = static_cast<T *>(g_malloc(bytes));
  }

  void release() {
    if (data_ == nullptr) return;
    if (aligned_ && memory_ != nullptr)
      memory_->give(data_, length_);
    else if (aligned_)
      g_aligned_free(data_);
    else
      g_free(data_);
    data_ = nullptr;
    size_ = 0;
    length_ = 0;
    aligned_ = false;
  }

  T *data_ = nullptr;
  gsize size_ = 0;
  gsize length_ = 0;  // of a block of huge pages
  bool aligned_ = false;
  SortMemory *memory_ = nullptr;
};

// The items of a sort by name, and the names (const gchar *) of their positions: gathered with
// the keys, or else read when asked for from the rows' nodes at the sort's start.
struct NameSort {
  LargeArray<NameItem> items;
  LargeArray<const void *> names;
  const std::vector<GSList *> *nodes = nullptr;

  const gchar *name_at(guint32 position) const {
    if (nodes != nullptr) return file_of((*nodes)[position])->info->display_name;
    return static_cast<const gchar *>(names[position]);
  }
};

// Each row's name item, in row order, kept from one sort to the next: a re-sort to name then
// reads the keys one after the other instead of following row, file, info and name of each row
// over the heap. They hold while nothing they were made from changed: the rows and their order
// (the row index's count of changes), any file's info (the files' serial; the model's own status
// reads make the keys they touch anew) and the case sensitivity. Folders first and the direction
// are the sort's business, not the keys'.
struct NameKeys {
  LargeArray<NameItem> items;
  guint row_index_changes = 0;
  guint64 info_serial = 0;
  gboolean case_sensitive = TRUE;
  bool kept = false;
};

bool name_keys_hold(const MorvekListModel *store) {
  const NameKeys &keys = *store->name_keys;
  const gsize rows = gsize(store->nrows);
  return keys.kept && keys.items.size() == rows && store->row_index->size() == rows &&
         keys.row_index_changes == store->row_index_changes && keys.info_serial == morvek_file_get_info_serial() &&
         keys.case_sensitive == store->case_sensitive;
}

void drop_name_keys(MorvekListModel *store) {
  NameKeys &keys = *store->name_keys;
  keys.kept = false;
  keys.items = LargeArray<NameItem>();
}

// Keeps items as the keys of the rows in their current order, made when the files' serial was
// info_serial.
void keep_name_keys(MorvekListModel *store, LargeArray<NameItem> &&items, guint64 info_serial) {
  NameKeys &keys = *store->name_keys;
  keys.items = std::move(items);
  keys.row_index_changes = store->row_index_changes;
  keys.info_serial = info_serial;
  keys.case_sensitive = store->case_sensitive;
  keys.kept = true;
}

// <0, 0 or >0 like the name comparison.
inline gint compare_name_items(const NameItem &a, const NameItem &b, const NameSort &sort, gboolean case_sensitive) {
  gsize first_difference;
  if (a.high != b.high)
    first_difference = gsize(__builtin_clzll(a.high ^ b.high)) / 8;
  else if (a.low != b.low)
    first_difference = 8 + gsize(__builtin_clzll(a.low ^ b.low)) / 8;
  else
    first_difference = kNameKeyBytes;
  if (first_difference < std::min(a.known, b.known)) {
    if (a.high != b.high) return a.high < b.high ? -1 : 1;
    return a.low < b.low ? -1 : 1;
  }
  return morvek_file_compare_names(sort.name_at(a.position), sort.name_at(b.position), case_sensitive);
}

inline bool name_item_less(const MorvekListModel *store, const NameSort &sort, const NameItem &a, const NameItem &b) {
  if (store->folders_first && a.dir != b.dir) return a.dir;
  return compare_name_items(a, b, sort, store->case_sensitive) * store->sort_sign < 0;
}

// The files, infos and names of a large folder lie scattered over the heap, so each is a miss.
// Following node, file, info and name for one entry after the other makes each miss wait for the
// one before; the gathering goes instead one level at a time over all entries, each level a pass
// of independent reads asked for well ahead, so that the misses overlap.
template <typename Entry>
NameSort name_sort(const MorvekListModel *store, const std::vector<Entry> &entries) {
  const gsize count = entries.size();
  NameSort sort{LargeArray<NameItem>(count, store->sort_memory), LargeArray<const void *>(count, store->sort_memory)};
  // Holds the files, then their infos, then their names.
  LargeArray<const void *> &hop = sort.names;
  for (gsize i = 0; i < count; ++i) {
    if constexpr (std::is_same_v<Entry, GSList *>) {
      if (i + kGatherAhead < count) __builtin_prefetch(entries[i + kGatherAhead]);
      hop[i] = entries[i]->data;
    } else {
      hop[i] = entries[i];
    }
  }
  auto file_at = [&hop](gsize i) { return static_cast<const MorvekFile *>(hop[i]); };
  for (gsize i = 0; i < count; ++i) {
    if (i + kGatherAhead < count) __builtin_prefetch(&file_at(i + kGatherAhead)->info);
    hop[i] = file_at(i)->info;
  }
  auto info_at = [&hop](gsize i) { return static_cast<const MorvekVfsInfo *>(hop[i]); };
  for (gsize i = 0; i < count; ++i) {
    if (i + kGatherAhead < count) {
      // The type and the name pointer may lie on two lines.
      __builtin_prefetch(info_at(i + kGatherAhead));
      __builtin_prefetch(&info_at(i + kGatherAhead)->display_name);
    }
    const MorvekVfsInfo *info = info_at(i);
    sort.items[i].dir = info->type == MORVEK_VFS_FILE_TYPE_DIRECTORY;
    hop[i] = info->display_name;
  }
  // The names lie thinly over many pages, and a request to fetch ahead that misses the page
  // tables may come to nothing: each block of names is touched by plain reads first, which the
  // processor has under way together, and then keyed.
  for (gsize block = 0; block < count; block += kGatherAhead) {
    const gsize end = std::min(count, block + kGatherAhead);
    for (gsize i = block; i < end; ++i) (void)*static_cast<const volatile guchar *>(hop[i]);
    for (gsize i = block; i < end; ++i) {
      const NameKey key = name_key(static_cast<const gchar *>(hop[i]), store->case_sensitive);
      sort.items[i] = {key.high, key.low, guint32(i), key.known, sort.items[i].dir};
    }
  }
  return sort;
}

// A comparison sort of a large folder's name items makes log n passes over an array far larger
// than the caches, each comparison a branch that cannot be foreseen. The keys are ordered as
// numbers, so the items are instead distributed by their keys' bits, most significant first,
// and only ranges too small to be worth it, or whose order the keys cannot tell, are left to the
// comparison. Every distribution is stable and every range that gets one holds items that sort
// together, so the result is exactly what a stable sort with the comparison gives.
class NameItemSorter {
 public:
  NameItemSorter(const MorvekListModel *store, const NameSort &sort) : store_(store), sort_(sort) {}

  void run(LargeArray<NameItem> &items) {
    const gsize count = items.size();
    if (count <= kSmall) {
      sort_by_comparison(items.data(), count);
      return;
    }
    scratch_ = LargeArray<NameItem>(count, store_->sort_memory);
    if (!store_->folders_first) {
      sort_range(items.data(), scratch_.data(), count, false);
      return;
    }
    // Folders come first whichever the direction: a stable split, then each side on its own.
    gsize folders = 0;
    for (const NameItem &item : items) folders += item.dir;
    NameItem *folder_at = scratch_.data(), *file_at = scratch_.data() + folders;
    for (const NameItem &item : items) *(item.dir ? folder_at++ : file_at++) = item;
    sort_range(scratch_.data(), items.data(), folders, true);
    sort_range(scratch_.data() + folders, items.data() + folders, count - folders, true);
  }

 private:
  // Below this many items a comparison sort costs less than a distribution.
  static constexpr gsize kSmall = 512;
  // Bits distributed at once: more for ranges large enough to fill the counts.
  static constexpr int kWideBits = 11, kNarrowBits = 8;
  static constexpr gsize kWideFrom = gsize(8) << kWideBits;

  using Key = unsigned __int128;
  static Key key_of(const NameItem &item) { return (Key(item.high) << 64) | item.low; }

  void sort_by_comparison(NameItem *items, gsize count) {
    const MorvekListModel *store = store_;
    const NameSort &sort = sort_;
    std::stable_sort(items, items + count, [store, &sort](const NameItem &a, const NameItem &b) {
      return name_item_less(store, sort, a, b);
    });
  }

  // Sorts a range of items of one kind (all folders or all files, or either when folders do not
  // come first) that agree on every key bit some earlier distribution looked at. The sorted range
  // ends in items, or in other when to_other; the other range is scratch. Each distribution goes
  // from one array to the other, so that no pass over a large range is spent copying back.
  void sort_range(NameItem *items, NameItem *other, gsize count, bool to_other) {
    auto sorted_here = [&] {
      if (to_other) std::copy(items, items + count, other);
    };
    if (count <= kSmall) {
      sort_by_comparison(items, count);
      sorted_here();
      return;
    }
    // The bits on which the range's keys differ.
    const Key first = key_of(items[0]);
    Key varying = 0;
    guint known = kNameKeyBytes;
    for (gsize i = 0; i < count; ++i) {
      varying |= key_of(items[i]) ^ first;
      known = std::min<guint>(known, items[i].known);
    }
    // Keys that are all alike are told apart by the names.
    if (varying == 0) {
      sort_by_comparison(items, count);
      sorted_here();
      return;
    }
    const guint64 varying_high = guint64(varying >> 64);
    const guint first_byte =
        guint(varying_high != 0 ? __builtin_clzll(varying_high) : 64 + __builtin_clzll(guint64(varying))) / 8;
    // A key that stops knowing its name where the others begin to differ, or before, places its
    // item among all of them only by its name: such items are sorted apart by the comparison and
    // then merged with the rest.
    if (known <= first_byte) {
      sort_apart(items, other, count, first_byte);
      sorted_here();
      return;
    }
    const Key known_bits = known < kNameKeyBytes ? ~(~Key(0) >> (8 * known)) : ~Key(0);
    varying &= known_bits;
    // Names of a few families (photo-..., Report-...) differ first in bits that only tell the
    // family, all decided by the topmost of them: distributed by those, a range would fall into a
    // few buckets for a whole pass. So the bits that the topmost varying bit decides are left out,
    // bar that bit; they are alike within either side of it, which the topmost bit orders, so the
    // order of the buckets stays the keys' order.
    {
      const int top = 127 - (varying_high != 0 ? __builtin_clzll(varying_high) : 64 + __builtin_clzll(guint64(varying)));
      Key side_first[2] = {0, 0}, side_varying[2] = {0, 0};
      bool seen[2] = {false, false};
      for (gsize i = 0; i < count; ++i) {
        const Key key = key_of(items[i]);
        const int side = int((key >> top) & 1);
        if (!seen[side]) {
          seen[side] = true;
          side_first[side] = key;
        }
        side_varying[side] |= key ^ side_first[side];
      }
      varying = ((side_varying[0] | side_varying[1]) & known_bits) | (Key(1) << top);
    }
    // The most significant of the varying bits make the bucket number: the bits between them are
    // the same in every key (on either side of the topmost), so their order is the keys' order. Names share much (a prefix, the
    // upper half of each digit byte), so this spreads a range far wider than the next bits would.
    // They are taken as runs of adjacent bits.
    struct Run {
      int shift;   // of the run's lowest bit in the key
      guint mask;  // of its width
      int placed;  // where its lowest bit goes in the bucket number
    };
    Run runs[kWideBits];
    int nruns = 0, width = 0;
    const int wanted = count >= kWideFrom ? kWideBits : kNarrowBits;
    for (int bit = 127; bit >= 0 && width < wanted;) {
      if (((varying >> bit) & 1) == 0) {
        --bit;
        continue;
      }
      int low = bit;
      while (low > 0 && width + (bit - low + 1) < wanted && ((varying >> (low - 1)) & 1) != 0) --low;
      const int run_width = bit - low + 1;
      runs[nruns++] = {low, (1u << run_width) - 1, 0};
      width += run_width;
      bit = low - 1;
    }
    for (int r = 0, placed = width; r < nruns; ++r) {
      placed -= std::bit_width(runs[r].mask);
      runs[r].placed = placed;
    }
    const guint mask = (1u << width) - 1;
    // Descending order takes the buckets from the top; equal items keep their order either way.
    const guint flip = store_->sort_sign < 0 ? mask : 0;
    auto digit = [&runs, nruns, flip](const NameItem &item) {
      const Key key = key_of(item);
      guint d = 0;
      for (int r = 0; r < nruns; ++r) d |= (guint(key >> runs[r].shift) & runs[r].mask) << runs[r].placed;
      return d ^ flip;
    };

    const gsize base = bucket_sizes_.size();
    {
      std::vector<guint32> &counts = counts_;
      counts.assign(gsize(mask) + 1, 0);
      for (gsize i = 0; i < count; ++i) ++counts[digit(items[i])];
      guint32 at = 0;
      for (guint d = 0; d <= mask; ++d) {
        const guint32 size = counts[d];
        counts[d] = at;
        at += size;
        if (size != 0) bucket_sizes_.push_back(size);
      }
      for (gsize i = 0; i < count; ++i) other[counts[digit(items[i])]++] = items[i];
    }
    // The buckets now lie in other: each is sorted from there to where the range must end.
    const gsize end = bucket_sizes_.size();
    gsize start = 0;
    for (gsize b = base; b < end; ++b) {
      const gsize size = bucket_sizes_[b];
      sort_range(other + start, items + start, size, !to_other);
      start += size;
    }
    bucket_sizes_.resize(base);
  }

  // Splits the range (stable) into the items whose keys know more than the first bytes, which go
  // on being distributed, and the others, sorted by the comparison; then merges the two, equal
  // items in their first order as everywhere.
  void sort_apart(NameItem *items, NameItem *scratch, gsize count, guint bytes) {
    NameItem *told = scratch, *untold = scratch + count;
    for (gsize i = 0; i < count; ++i) {
      if (items[i].known > bytes)
        *told++ = items[i];
      else
        *--untold = items[i];
    }
    const gsize decided = gsize(told - scratch);
    std::copy(scratch, told, items);
    std::reverse_copy(untold, scratch + count, items + decided);
    if (decided > 1) sort_range(items, scratch, decided, false);
    sort_by_comparison(items + decided, count - decided);
    const MorvekListModel *store = store_;
    const NameSort &sort = sort_;
    std::merge(items, items + decided, items + decided, items + count, scratch,
               [store, &sort](const NameItem &a, const NameItem &b) {
                 if (name_item_less(store, sort, a, b)) return true;
                 return !name_item_less(store, sort, b, a) && a.position < b.position;
               });
    std::copy(scratch, scratch + count, items);
  }

  const MorvekListModel *store_;
  const NameSort &sort_;
  LargeArray<NameItem> scratch_;
  // The sizes of the buckets of each range being sorted, innermost last.
  std::vector<guint32> bucket_sizes_;
  // The counts, then the offsets, of the buckets of the range being distributed.
  std::vector<guint32> counts_;
};

// The entries' name items, sorted.
template <typename Entry>
LargeArray<NameItem> sorted_by_name(const MorvekListModel *store, const std::vector<Entry> &entries) {
  NameSort sort = name_sort(store, entries);
  NameItemSorter(store, sort).run(sort.items);
  return std::move(sort.items);
}

// The rows' name items, sorted: the kept keys while they hold, else made from the rows. nodes
// are the rows' nodes, taken out of the model; the kept keys are taken too.
LargeArray<NameItem> sorted_rows_by_name(MorvekListModel *store, const std::vector<GSList *> &nodes, bool keys_hold) {
  if (!keys_hold) {
    drop_name_keys(store);
    return sorted_by_name(store, nodes);
  }
  NameSort sort;
  sort.items = std::move(store->name_keys->items);
  drop_name_keys(store);
  sort.nodes = &nodes;
  for (gsize n = 0; n < sort.items.size(); ++n) sort.items[n].position = guint32(n);
  NameItemSorter(store, sort).run(sort.items);
  return std::move(sort.items);
}

bool pending(MorvekListModel *store, guint signal_id) {
  return g_signal_has_handler_pending(store, signal_id, 0, FALSE);
}

void emit_inserted(MorvekListModel *store, gint index, GSList *node) {
  if (store->rebuilding || !pending(store, store->row_inserted_id)) return;
  GtkTreeIter iter = {0, node, nullptr, nullptr};
  GtkTreePath *path = gtk_tree_path_new_from_indices(index, -1);
  gtk_tree_model_row_inserted(GTK_TREE_MODEL(store), path, &iter);
  gtk_tree_path_free(path);
}

void emit_deleted(MorvekListModel *store, gint index) {
  if (store->rebuilding || !pending(store, store->row_deleted_id)) return;
  GtkTreePath *path = gtk_tree_path_new_from_indices(index, -1);
  gtk_tree_model_row_deleted(GTK_TREE_MODEL(store), path);
  gtk_tree_path_free(path);
}

// Inserts the files (new references taken by the caller) at their sorted places, each after the
// rows that compare equal. The batch is sorted, and each file's place is found by bisection over
// the rows after the previous file's place: a folder that reports new files in many batches costs
// per batch a pass over the row index (a walk over the links when it was forgotten) and a few
// comparisons per file, not a comparison per row.
void insert_sorted(MorvekListModel *store, std::vector<MorvekFile *> &batch) {
  if (batch.empty()) return;
  drop_name_keys(store);
  read_sort_keys(store, batch);
  std::stable_sort(batch.begin(), batch.end(),
                   [store](MorvekFile *a, MorvekFile *b) { return compare(store, a, b) < 0; });
  const guint changes = store->row_index_changes;
  const std::vector<GSList *> nodes = take_row_nodes(store);
  std::vector<std::pair<gsize, GSList *>> placed;  // old position before which, new node
  placed.reserve(batch.size());
  auto from = nodes.begin();
  GSList *previous = nullptr;  // the node inserted last, or none
  gint inserted = 0;
  for (MorvekFile *file : batch) {
    const auto at = std::upper_bound(
        from, nodes.end(), file, [store](MorvekFile *f, GSList *row) { return compare(store, f, file_of(row)) < 0; });
    // The new node follows the row before its place, or the file inserted last when that one
    // took the same place.
    GSList *after = at == from && previous != nullptr ? previous : at == nodes.begin() ? nullptr : *(at - 1);
    GSList *node = g_slist_alloc();
    node->data = file;
    if (after == nullptr) {
      node->next = store->rows;
      store->rows = node;
    } else {
      node->next = after->next;
      after->next = node;
    }
    ++store->nrows;
    placed.emplace_back(gsize(at - nodes.begin()), node);
    emit_inserted(store, gint(at - nodes.begin()) + inserted, node);
    ++inserted;
    previous = node;
    from = at;
  }
  if (store->row_index_changes != changes) return;
  ++store->row_index_changes;
  std::vector<GSList *> &index = *store->row_index;
  index.clear();
  index.reserve(nodes.size() + placed.size());
  gsize copied = 0;
  for (const auto &[before, node] : placed) {
    index.insert(index.end(), nodes.begin() + gssize(copied), nodes.begin() + gssize(before));
    index.push_back(node);
    copied = before;
  }
  index.insert(index.end(), nodes.begin() + gssize(copied), nodes.end());
}

void remove_all_rows(MorvekListModel *store) {
  forget_row_index(store);
  const bool signal = !store->rebuilding && pending(store, store->row_deleted_id);
  while (store->rows != nullptr) {
    GSList *node = store->rows;
    store->rows = node->next;
    --store->nrows;
    if (signal) emit_deleted(store, 0);
    g_object_unref(node->data);
    g_slist_free_1(node);
  }
  g_slist_free_full(store->hidden, g_object_unref);
  store->hidden = nullptr;
  std::vector<GSList *>().swap(*store->spare_index);
  store->sort_memory->clear();
}

// Fills the rows from the folder's files: sorted, or in the order the folder was read (the
// folder's list holds it reversed).
void fill_from_folder(MorvekListModel *store) {
  std::vector<MorvekFile *> shown;
  for (GList *lp = morvek_folder_get_files(store->folder); lp != nullptr; lp = lp->next) {
    auto *file = MORVEK_FILE(g_object_ref(lp->data));
    if (!store->show_hidden && morvek_file_is_hidden(file))
      store->hidden = g_slist_prepend(store->hidden, file);
    else
      shown.push_back(file);
  }
  std::reverse(shown.begin(), shown.end());
  const guint64 serial = morvek_file_get_info_serial();
  LargeArray<NameItem> keys;
  if (store->sort_func == by_name) {
    LargeArray<NameItem> items = sorted_by_name(store, shown);
    std::vector<MorvekFile *> sorted(items.size());
    for (gsize n = 0; n < items.size(); ++n) sorted[n] = shown[gsize(items[n].position)];
    shown.swap(sorted);
    keys = std::move(items);
  } else if (store->sort_func != natural) {
    read_sort_keys(store, shown);
    std::vector<SortItem> items;
    items.reserve(shown.size());
    for (MorvekFile *file : shown) items.push_back({file->info, file, 0});
    std::stable_sort(items.begin(), items.end(), [store](const SortItem &a, const SortItem &b) {
      return compare_infos(store, a.info, b.info) < 0;
    });
    for (gsize n = 0; n < items.size(); ++n) shown[n] = items[n].file;
  }
  const bool signal = !store->rebuilding && pending(store, store->row_inserted_id);
  const bool indexed = store->rows == nullptr;
  forget_row_index(store);
  const guint changes = store->row_index_changes;
  std::vector<GSList *> index;
  if (indexed) index.resize(shown.size());
  gsize at = shown.size();
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
    store->rows = g_slist_prepend(store->rows, *it);
    ++store->nrows;
    if (indexed) index[--at] = store->rows;
    if (signal) emit_inserted(store, 0, store->rows);
  }
  if (indexed && store->row_index_changes == changes) {
    ++store->row_index_changes;
    store->row_index->swap(index);
    // The sort's items are the keys of the rows in their order.
    if (store->sort_func == by_name) keep_name_keys(store, std::move(keys), serial);
  }
}

void notify_together(MorvekListModel *store, GParamSpec *a, GParamSpec *b) {
  g_object_freeze_notify(G_OBJECT(store));
  g_object_notify_by_pspec(G_OBJECT(store), a);
  g_object_notify_by_pspec(G_OBJECT(store), b);
  g_object_thaw_notify(G_OBJECT(store));
}

// Relinks the rows in the order of the sorted items (each naming the old position of its row)
// and announces the new order with one signal. The new index is gathered first, so that the
// links, written to nodes scattered over the heap, can be asked for well ahead. relinked runs
// once the rows stand in their new order, before anyone hears of it.
template <typename Order, typename Relinked>
void relink(MorvekListModel *store, const std::vector<GSList *> &nodes, const Order &order, Relinked relinked) {
  const gsize count = order.size();
  LargeArray<gint> new_order(count, store->sort_memory);
  std::vector<GSList *> index;
  index.swap(*store->spare_index);
  index.resize(count);
  for (gsize n = 0; n < count; ++n) {
    new_order[n] = gint(order[n].position);
    index[n] = nodes[gsize(order[n].position)];
  }
  for (gsize n = 0; n < count; ++n) {
    if (n + kGatherAhead < count) __builtin_prefetch(index[n + kGatherAhead], 1);
    index[n]->next = n + 1 < count ? index[n + 1] : nullptr;
  }
  store->rows = count == 0 ? nullptr : index[0];
  ++store->row_index_changes;
  store->row_index->swap(index);
  relinked();
  GtkTreePath *path = gtk_tree_path_new();
  gtk_tree_model_rows_reordered(GTK_TREE_MODEL(store), path, nullptr, new_order.data());
  gtk_tree_path_free(path);
}

// Reorders the rows (stable) by a comparison of their sort items; nodes are the rows' nodes,
// taken out of the model. Kept name keys that held (keys_hold) move with their rows.
template <typename Less>
void reorder_rows(MorvekListModel *store, const std::vector<GSList *> &nodes, bool keys_hold, Less less) {
  const gsize count = nodes.size();
  std::vector<SortItem> order(count);
  for (gsize n = 0; n < count; ++n) {
    if (n + 2 * kAhead < count) __builtin_prefetch(nodes[n + 2 * kAhead]);
    if (n + kAhead < count) __builtin_prefetch(&file_of(nodes[n + kAhead])->info);
    MorvekFile *file = file_of(nodes[n]);
    order[n] = SortItem{file->info, file, gint(n)};
  }
  std::stable_sort(order.begin(), order.end(), less);
  const guint64 serial = morvek_file_get_info_serial();
  relink(store, nodes, order, [store, &order, keys_hold, serial] {
    if (!keys_hold) {
      drop_name_keys(store);
      return;
    }
    const LargeArray<NameItem> &kept = store->name_keys->items;
    LargeArray<NameItem> moved(kept.size(), store->sort_memory);
    for (gsize n = 0; n < moved.size(); ++n) moved[n] = kept[gsize(order[n].position)];
    keep_name_keys(store, std::move(moved), serial);
  });
}

// Keeps the storage of a row index that a reordering replaced for the next reordering.
void keep_spare_index(MorvekListModel *store, std::vector<GSList *> &&nodes) {
  nodes.clear();
  store->spare_index->swap(nodes);
}

void sort_rows(MorvekListModel *store) {
  if (store->nrows < 2 || store->sort_func == natural) return;
  const bool keys_hold = name_keys_hold(store);
  std::vector<GSList *> nodes = take_row_nodes(store);
  if (store->sort_func == by_name) {
    {
      const guint64 serial = morvek_file_get_info_serial();
      LargeArray<NameItem> order = sorted_rows_by_name(store, nodes, keys_hold);
      relink(store, nodes, order, [store, &order, serial] { keep_name_keys(store, std::move(order), serial); });
    }
    keep_spare_index(store, std::move(nodes));
    return;
  }
  // Reading the keys changes no row: the walk over the nodes serves the reordering too.
  read_sort_keys(store, NodeFiles{nodes}, keys_hold ? store->name_keys->items.data() : nullptr);
  reorder_rows(store, nodes, keys_hold,
               [store](const SortItem &a, const SortItem &b) { return compare_infos(store, a.info, b.info) < 0; });
  keep_spare_index(store, std::move(nodes));
}

// Without a view to take away, the way back to the reading order is one reordering.
void reorder_to_reading_order(MorvekListModel *store) {
  if (store->nrows < 2 || store->folder == nullptr) return;
  GHashTable *rank = g_hash_table_new(g_direct_hash, g_direct_equal);
  gint n = 0;
  for (GList *lp = g_list_last(morvek_folder_get_files(store->folder)); lp != nullptr; lp = lp->prev)
    g_hash_table_insert(rank, lp->data, GINT_TO_POINTER(++n));
  auto key = [rank](const SortItem &item) {
    const gint r = GPOINTER_TO_INT(g_hash_table_lookup(rank, item.file));
    return r == 0 ? G_MAXINT : r;
  };
  const bool keys_hold = name_keys_hold(store);
  reorder_rows(store, take_row_nodes(store), keys_hold,
               [&](const SortItem &a, const SortItem &b) { return key(a) < key(b); });
  g_hash_table_destroy(rank);
}

void folder_destroy(GtkObject *, gpointer user_data) {
  morvek_list_model_set_folder(MORVEK_LIST_MODEL(user_data), nullptr);
}

void folder_error(MorvekFolder *, const GError *error, gpointer user_data) {
  MorvekListModel *store = MORVEK_LIST_MODEL(user_data);
  g_signal_emit(store, model_signals[ERROR], 0, error);
  morvek_list_model_set_folder(store, nullptr);
}

void files_added(MorvekFolder *, GList *files, gpointer user_data) {
  MorvekListModel *store = MORVEK_LIST_MODEL(user_data);
  std::vector<MorvekFile *> batch;
  for (GList *lp = files; lp != nullptr; lp = lp->next) {
    auto *file = MORVEK_FILE(g_object_ref(lp->data));
    if (!store->show_hidden && morvek_file_is_hidden(file))
      store->hidden = g_slist_prepend(store->hidden, file);
    else
      batch.push_back(file);
  }
  insert_sorted(store, batch);
  g_object_notify_by_pspec(G_OBJECT(store), model_props[PROP_NUM_FILES]);
}

void files_removed(MorvekFolder *, GList *files, gpointer user_data) {
  MorvekListModel *store = MORVEK_LIST_MODEL(user_data);
  GHashTable *gone = g_hash_table_new(g_direct_hash, g_direct_equal);
  for (GList *lp = files; lp != nullptr; lp = lp->next) g_hash_table_add(gone, lp->data);

  bool removed_rows = false;
  gint index = 0;
  for (GSList **link = &store->rows; *link != nullptr && g_hash_table_size(gone) > 0;) {
    GSList *node = *link;
    if (!g_hash_table_remove(gone, node->data)) {
      link = &node->next;
      ++index;
      continue;
    }
    *link = node->next;
    --store->nrows;
    forget_row_index(store);
    removed_rows = true;
    emit_deleted(store, index);
    g_object_unref(node->data);
    g_slist_free_1(node);
  }
  for (GSList **link = &store->hidden; *link != nullptr && g_hash_table_size(gone) > 0;) {
    GSList *node = *link;
    if (!g_hash_table_remove(gone, node->data)) {
      link = &node->next;
      continue;
    }
    *link = node->next;
    g_object_unref(node->data);
    g_slist_free_1(node);
  }
  g_hash_table_destroy(gone);
  if (removed_rows && !store->rebuilding) g_object_notify_by_pspec(G_OBJECT(store), model_props[PROP_NUM_FILES]);
}

void files_changed(MorvekFileMonitor *, GSList *files, gpointer user_data) {
  MorvekListModel *store = MORVEK_LIST_MODEL(user_data);
  if (store->rows == nullptr || store->rebuilding) return;
  // A list in row order costs one pass: each search starts after the previous find.
  GSList *start = store->rows;
  gint start_index = 0;
  for (GSList *fp = files; fp != nullptr; fp = fp->next) {
    GSList *node = start;
    gint index = start_index;
    bool found = false;
    for (gint seen = 0; seen < store->nrows; ++seen) {
      if (node->data == fp->data) {
        found = true;
        break;
      }
      node = node->next;
      ++index;
      if (node == nullptr) {
        node = store->rows;
        index = 0;
      }
    }
    if (!found) continue;
    GtkTreeIter iter = {0, node, nullptr, nullptr};
    GtkTreePath *path = gtk_tree_path_new_from_indices(index, -1);
    gtk_tree_model_row_changed(GTK_TREE_MODEL(store), path, &iter);
    gtk_tree_path_free(path);
    start = node->next != nullptr ? node->next : store->rows;
    start_index = node->next != nullptr ? index + 1 : 0;
  }
}

}  // namespace

// GObject.

static void morvek_list_model_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  MorvekListModel *store = MORVEK_LIST_MODEL(object);
  switch (prop_id) {
    case PROP_CASE_SENSITIVE:
      g_value_set_boolean(value, store->case_sensitive);
      break;
    case PROP_DATE_STYLE:
      g_value_set_enum(value, store->date_style);
      break;
    case PROP_FOLDER:
      g_value_set_object(value, store->folder);
      break;
    case PROP_FOLDERS_FIRST:
      g_value_set_boolean(value, store->folders_first);
      break;
    case PROP_NUM_FILES:
      g_value_set_uint(value, guint(store->nrows));
      break;
    case PROP_SHOW_HIDDEN:
      g_value_set_boolean(value, store->show_hidden);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void morvek_list_model_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  MorvekListModel *store = MORVEK_LIST_MODEL(object);
  switch (prop_id) {
    case PROP_CASE_SENSITIVE:
      morvek_list_model_set_case_sensitive(store, g_value_get_boolean(value));
      break;
    case PROP_DATE_STYLE:
      morvek_list_model_set_date_style(store, MorvekDateStyle(g_value_get_enum(value)));
      break;
    case PROP_FOLDER:
      morvek_list_model_set_folder(store, MORVEK_FOLDER(g_value_get_object(value)));
      break;
    case PROP_FOLDERS_FIRST:
      morvek_list_model_set_folders_first(store, g_value_get_boolean(value));
      break;
    case PROP_SHOW_HIDDEN:
      morvek_list_model_set_show_hidden(store, g_value_get_boolean(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void morvek_list_model_finalize(GObject *object) {
  MorvekListModel *store = MORVEK_LIST_MODEL(object);
  morvek_list_model_set_folder(store, nullptr);
  g_signal_handlers_disconnect_by_func(store->file_monitor, reinterpret_cast<gpointer>(files_changed), store);
  g_object_unref(store->file_monitor);
  delete store->row_index;
  delete store->spare_index;
  // The keys' memory goes back to the sort memory.
  delete store->name_keys;
  delete store->sort_memory;
  G_OBJECT_CLASS(morvek_list_model_parent_class)->finalize(object);
}

static void morvek_list_model_class_init(MorvekListModelClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->get_property = morvek_list_model_get_property;
  gobject_class->set_property = morvek_list_model_set_property;
  gobject_class->finalize = morvek_list_model_finalize;

  const auto rw = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  model_props[PROP_CASE_SENSITIVE] =
      g_param_spec_boolean("case-sensitive", "case-sensitive", "case-sensitive", TRUE, rw);
  model_props[PROP_DATE_STYLE] =
      g_param_spec_enum("date-style", "date-style", "date-style", MORVEK_TYPE_DATE_STYLE, MORVEK_DATE_STYLE_SIMPLE, rw);
  model_props[PROP_FOLDER] = g_param_spec_object("folder", "folder", "folder", MORVEK_TYPE_FOLDER, rw);
  model_props[PROP_FOLDERS_FIRST] = g_param_spec_boolean("folders-first", "folders-first", "folders-first", TRUE, rw);
  model_props[PROP_NUM_FILES] = g_param_spec_uint("num-files", "num-files", "num-files", 0, G_MAXUINT, 0,
                                                  GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
  model_props[PROP_SHOW_HIDDEN] = g_param_spec_boolean("show-hidden", "show-hidden", "show-hidden", FALSE, rw);
  g_object_class_install_properties(gobject_class, N_PROPERTIES, model_props);

  model_signals[ERROR] = g_signal_new("error", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                                      g_cclosure_marshal_VOID__POINTER, G_TYPE_NONE, 1, G_TYPE_POINTER);
}

static void morvek_list_model_init(MorvekListModel *store) {
  store->date_style = MORVEK_DATE_STYLE_SIMPLE;
  store->case_sensitive = TRUE;
  store->folders_first = TRUE;
  store->sort_sign = 1;
  store->sort_func = natural;
  store->row_index = new std::vector<GSList *>;
  store->spare_index = new std::vector<GSList *>;
  store->sort_memory = new SortMemory;
  store->name_keys = new NameKeys;
  store->row_inserted_id = g_signal_lookup("row-inserted", GTK_TYPE_TREE_MODEL);
  store->row_deleted_id = g_signal_lookup("row-deleted", GTK_TYPE_TREE_MODEL);
  store->file_monitor = morvek_file_monitor_get_default();
  g_signal_connect(store->file_monitor, "files-changed", G_CALLBACK(files_changed), store);
}

// Tree model.

static GtkTreeModelFlags tree_model_get_flags(GtkTreeModel *) {
  return GtkTreeModelFlags(GTK_TREE_MODEL_ITERS_PERSIST | GTK_TREE_MODEL_LIST_ONLY);
}

static gint tree_model_get_n_columns(GtkTreeModel *) { return kNumColumns; }

static GType tree_model_get_column_type(GtkTreeModel *, gint column) {
  if (column == MORVEK_COLUMN_FILE) return MORVEK_TYPE_FILE;
  if (column >= 0 && column < kNumColumns) return G_TYPE_STRING;
  return G_TYPE_INVALID;
}

static gboolean tree_model_get_iter(GtkTreeModel *model, GtkTreeIter *iter, GtkTreePath *path) {
  MorvekListModel *store = MORVEK_LIST_MODEL(model);
  if (gtk_tree_path_get_depth(path) != 1) return FALSE;
  const gint index = gtk_tree_path_get_indices(path)[0];
  if (index < 0 || index >= store->nrows) return FALSE;
  iter->stamp = 0;
  iter->user_data = row_at(store, index);
  return TRUE;
}

static GtkTreePath *tree_model_get_path(GtkTreeModel *model, GtkTreeIter *iter) {
  MorvekListModel *store = MORVEK_LIST_MODEL(model);
  const gint index = row_position(store, static_cast<GSList *>(iter->user_data));
  if (index < 0) return nullptr;
  return gtk_tree_path_new_from_indices(index, -1);
}

static void tree_model_get_value(GtkTreeModel *model, GtkTreeIter *iter, gint column, GValue *value) {
  MorvekListModel *store = MORVEK_LIST_MODEL(model);
  if (column < 0 || column >= kNumColumns) return;
  MorvekFile *file = file_of(static_cast<GSList *>(iter->user_data));
  g_value_init(value, tree_model_get_column_type(model, column));

  // Columns of facts that only a full status read knows: a listed file is read when first shown.
  switch (column) {
    case MORVEK_COLUMN_DATE_ACCESSED:
    case MORVEK_COLUMN_DATE_MODIFIED:
    case MORVEK_COLUMN_GROUP:
    case MORVEK_COLUMN_MIME_TYPE:
    case MORVEK_COLUMN_OWNER:
    case MORVEK_COLUMN_PERMISSIONS:
    case MORVEK_COLUMN_SIZE:
    case MORVEK_COLUMN_TYPE:
      morvek_file_refresh_if_stale(file);
      break;
    default:
      break;
  }

  switch (column) {
    case MORVEK_COLUMN_DATE_ACCESSED:
      g_value_take_string(value, morvek_file_get_date_string(file, MORVEK_FILE_DATE_ACCESSED, store->date_style));
      break;
    case MORVEK_COLUMN_DATE_MODIFIED:
      g_value_take_string(value, morvek_file_get_date_string(file, MORVEK_FILE_DATE_MODIFIED, store->date_style));
      break;
    case MORVEK_COLUMN_GROUP: {
      MorvekVfsGroup *group = morvek_file_get_group(file);
      g_value_set_string(value, group != nullptr ? morvek_vfs_group_get_name(group) : _("Unknown"));
      if (group != nullptr) g_object_unref(group);
      break;
    }
    case MORVEK_COLUMN_MIME_TYPE:
      g_value_set_static_string(value, info_of(file)->mime_info != nullptr ? mime_name(file) : nullptr);
      break;
    case MORVEK_COLUMN_NAME:
      g_value_set_static_string(value, info_of(file)->display_name);
      break;
    case MORVEK_COLUMN_OWNER: {
      MorvekVfsUser *user = morvek_file_get_user(file);
      if (user == nullptr) {
        g_value_set_string(value, _("Unknown"));
        break;
      }
      const gchar *real_name = morvek_vfs_user_get_real_name(user);
      const gchar *login = morvek_vfs_user_get_name(user);
      if (real_name != nullptr)
        g_value_take_string(value, g_strdup_printf("%s (%s)", real_name, login));
      else
        g_value_set_string(value, login);
      g_object_unref(user);
      break;
    }
    case MORVEK_COLUMN_PERMISSIONS:
      g_value_take_string(value, morvek_file_get_mode_string(file));
      break;
    case MORVEK_COLUMN_SIZE:
      g_value_take_string(value, morvek_file_get_size_string(file));
      break;
    case MORVEK_COLUMN_TYPE: {
      if (strcmp(mime_name(file), "inode/symlink") == 0)
        g_value_set_string(value, _("broken link"));
      else if ((info_of(file)->flags & MORVEK_VFS_FILE_FLAGS_SYMLINK) != 0)
        g_value_take_string(value, g_strdup_printf(_("link to %s"), mime_comment(file)));
      else
        g_value_set_static_string(value, mime_comment(file));
      break;
    }
    case MORVEK_COLUMN_NONE:
    case MORVEK_COLUMN_FILE_NAME:
      g_value_take_string(value, g_filename_display_name(morvek_vfs_path_get_name(info_of(file)->path)));
      break;
    case MORVEK_COLUMN_FILE:
      g_value_set_object(value, file);
      break;
    case MORVEK_COLUMN_METAINFO:
      g_value_take_string(value, morvek_file_get_metainfo_string(file));
      break;
    default:
      break;
  }
}

static gboolean tree_model_iter_next(GtkTreeModel *, GtkTreeIter *iter) {
  iter->user_data = static_cast<GSList *>(iter->user_data)->next;
  return iter->user_data != nullptr;
}

static gboolean tree_model_iter_children(GtkTreeModel *model, GtkTreeIter *iter, GtkTreeIter *parent) {
  MorvekListModel *store = MORVEK_LIST_MODEL(model);
  if (parent != nullptr || store->rows == nullptr) return FALSE;
  iter->stamp = 0;
  iter->user_data = store->rows;
  return TRUE;
}

static gboolean tree_model_iter_has_child(GtkTreeModel *, GtkTreeIter *) { return FALSE; }

static gint tree_model_iter_n_children(GtkTreeModel *model, GtkTreeIter *iter) {
  return iter == nullptr ? MORVEK_LIST_MODEL(model)->nrows : 0;
}

static gboolean tree_model_iter_nth_child(GtkTreeModel *model, GtkTreeIter *iter, GtkTreeIter *parent, gint n) {
  MorvekListModel *store = MORVEK_LIST_MODEL(model);
  if (parent != nullptr || n < 0 || n >= store->nrows) return FALSE;
  iter->stamp = 0;
  iter->user_data = row_at(store, n);
  return TRUE;
}

static gboolean tree_model_iter_parent(GtkTreeModel *, GtkTreeIter *, GtkTreeIter *) { return FALSE; }

static void morvek_list_model_tree_model_init(GtkTreeModelIface *iface) {
  iface->get_flags = tree_model_get_flags;
  iface->get_n_columns = tree_model_get_n_columns;
  iface->get_column_type = tree_model_get_column_type;
  iface->get_iter = tree_model_get_iter;
  iface->get_path = tree_model_get_path;
  iface->get_value = tree_model_get_value;
  iface->iter_next = tree_model_iter_next;
  iface->iter_children = tree_model_iter_children;
  iface->iter_has_child = tree_model_iter_has_child;
  iface->iter_n_children = tree_model_iter_n_children;
  iface->iter_nth_child = tree_model_iter_nth_child;
  iface->iter_parent = tree_model_iter_parent;
}

// Drag destination: rows are files, and drops on them go through the views.

static gboolean drag_dest_drag_data_received(GtkTreeDragDest *, GtkTreePath *, GtkSelectionData *) { return FALSE; }
static gboolean drag_dest_row_drop_possible(GtkTreeDragDest *, GtkTreePath *, GtkSelectionData *) { return FALSE; }

static void morvek_list_model_drag_dest_init(GtkTreeDragDestIface *iface) {
  iface->drag_data_received = drag_dest_drag_data_received;
  iface->row_drop_possible = drag_dest_row_drop_possible;
}

// Sortable.

static gboolean sortable_get_sort_column_id(GtkTreeSortable *sortable, gint *sort_column_id, GtkSortType *order) {
  MorvekListModel *store = MORVEK_LIST_MODEL(sortable);
  if (sort_column_id != nullptr) *sort_column_id = entry_for_func(store->sort_func)->column;
  if (order != nullptr) *order = store->sort_sign > 0 ? GTK_SORT_ASCENDING : GTK_SORT_DESCENDING;
  return TRUE;
}

static void sortable_set_sort_column_id(GtkTreeSortable *sortable, gint sort_column_id, GtkSortType order) {
  MorvekListModel *store = MORVEK_LIST_MODEL(sortable);
  const SortEntry *entry = entry_for_column(sort_column_id);
  SortFunc func = entry != nullptr ? entry->func : store->sort_func;
  const gint sign = order == GTK_SORT_DESCENDING ? -1 : 1;
  if (func != store->sort_func || sign != store->sort_sign) {
    store->sort_func = func;
    store->sort_sign = sign;
    if (func == natural && store->view != nullptr && GTK_IS_BIN(store->view) && store->folder != nullptr) {
      // One signal per row would cost the view more than building its rows anew.
      GtkWidget *child = gtk_bin_get_child(GTK_BIN(store->view));
      g_object_ref(store);
      if (child != nullptr) g_object_set(child, "model", nullptr, nullptr);
      store->rebuilding = TRUE;
      remove_all_rows(store);
      fill_from_folder(store);
      store->rebuilding = FALSE;
      if (child != nullptr) g_object_set(child, "model", store, nullptr);
      g_object_unref(store);
    } else if (func == natural) {
      reorder_to_reading_order(store);
    } else {
      sort_rows(store);
    }
  }
  gtk_tree_sortable_sort_column_changed(sortable);
}

static void sortable_set_sort_func(GtkTreeSortable *, gint, GtkTreeIterCompareFunc, gpointer, GDestroyNotify) {
  g_error("MorvekListModel has sorting facilities built-in!");
}

static void sortable_set_default_sort_func(GtkTreeSortable *, GtkTreeIterCompareFunc, gpointer, GDestroyNotify) {
  g_error("MorvekListModel has sorting facilities built-in!");
}

static gboolean sortable_has_default_sort_func(GtkTreeSortable *) { return FALSE; }

static void morvek_list_model_sortable_init(GtkTreeSortableIface *iface) {
  iface->get_sort_column_id = sortable_get_sort_column_id;
  iface->set_sort_column_id = sortable_set_sort_column_id;
  iface->set_sort_func = sortable_set_sort_func;
  iface->set_default_sort_func = sortable_set_default_sort_func;
  iface->has_default_sort_func = sortable_has_default_sort_func;
}

// Public interface.

MorvekListModel *morvek_list_model_new(void) {
  return MORVEK_LIST_MODEL(g_object_new(MORVEK_TYPE_LIST_MODEL, nullptr));
}

MorvekListModel *morvek_list_model_new_with_folder(MorvekFolder *folder) {
  MK_RETURN_VAL_IF_FAIL(folder == NULL || MORVEK_IS_FOLDER(folder), NULL);
  return MORVEK_LIST_MODEL(g_object_new(MORVEK_TYPE_LIST_MODEL, "folder", folder, nullptr));
}

gboolean morvek_list_model_get_case_sensitive(MorvekListModel *store) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_LIST_MODEL(store), TRUE);
  return store->case_sensitive;
}

void morvek_list_model_set_case_sensitive(MorvekListModel *store, gboolean case_sensitive) {
  MK_RETURN_IF_FAIL(MORVEK_IS_LIST_MODEL(store));
  case_sensitive = !!case_sensitive;
  if (store->case_sensitive == case_sensitive) return;
  store->case_sensitive = case_sensitive;
  sort_rows(store);
  g_object_notify_by_pspec(G_OBJECT(store), model_props[PROP_CASE_SENSITIVE]);
}

MorvekDateStyle morvek_list_model_get_date_style(MorvekListModel *store) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_LIST_MODEL(store), MORVEK_DATE_STYLE_SIMPLE);
  return store->date_style;
}

void morvek_list_model_set_date_style(MorvekListModel *store, MorvekDateStyle date_style) {
  MK_RETURN_IF_FAIL(MORVEK_IS_LIST_MODEL(store));
  if (store->date_style == date_style) return;
  store->date_style = date_style;
  g_object_notify_by_pspec(G_OBJECT(store), model_props[PROP_DATE_STYLE]);
  gint index = 0;
  for (GSList *node = store->rows; node != nullptr; node = node->next, ++index) {
    GtkTreeIter iter = {0, node, nullptr, nullptr};
    GtkTreePath *path = gtk_tree_path_new_from_indices(index, -1);
    gtk_tree_model_row_changed(GTK_TREE_MODEL(store), path, &iter);
    gtk_tree_path_free(path);
  }
}

MorvekFolder *morvek_list_model_get_folder(MorvekListModel *store) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_LIST_MODEL(store), NULL);
  return store->folder;
}

void morvek_list_model_set_folder(MorvekListModel *store, MorvekFolder *folder) {
  MK_RETURN_IF_FAIL(MORVEK_IS_LIST_MODEL(store));
  MK_RETURN_IF_FAIL(folder == NULL || MORVEK_IS_FOLDER(folder));
  if (store->folder == folder) return;
  if (store->folder != nullptr) {
    remove_all_rows(store);
    g_signal_handlers_disconnect_matched(store->folder, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, store);
    g_object_unref(store->folder);
    store->folder = nullptr;
  }
  if (folder != nullptr) {
    store->folder = MORVEK_FOLDER(g_object_ref(folder));
    fill_from_folder(store);
    g_signal_connect(folder, "destroy", G_CALLBACK(folder_destroy), store);
    g_signal_connect(folder, "error", G_CALLBACK(folder_error), store);
    g_signal_connect(folder, "files-added", G_CALLBACK(files_added), store);
    g_signal_connect(folder, "files-removed", G_CALLBACK(files_removed), store);
  }
  notify_together(store, model_props[PROP_FOLDER], model_props[PROP_NUM_FILES]);
}

gboolean morvek_list_model_get_folders_first(MorvekListModel *store) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_LIST_MODEL(store), TRUE);
  return store->folders_first;
}

void morvek_list_model_set_folders_first(MorvekListModel *store, gboolean folders_first) {
  MK_RETURN_IF_FAIL(MORVEK_IS_LIST_MODEL(store));
  folders_first = !!folders_first;
  if (store->folders_first == folders_first) return;
  store->folders_first = folders_first;
  g_object_notify_by_pspec(G_OBJECT(store), model_props[PROP_FOLDERS_FIRST]);
  sort_rows(store);
}

gboolean morvek_list_model_get_show_hidden(MorvekListModel *store) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_LIST_MODEL(store), FALSE);
  return store->show_hidden;
}

void morvek_list_model_set_show_hidden(MorvekListModel *store, gboolean show_hidden) {
  MK_RETURN_IF_FAIL(MORVEK_IS_LIST_MODEL(store));
  show_hidden = !!show_hidden;
  if (store->show_hidden == show_hidden) return;
  store->show_hidden = show_hidden;
  if (!show_hidden) {
    gint index = 0;
    for (GSList **link = &store->rows; *link != nullptr;) {
      GSList *node = *link;
      if (!morvek_file_is_hidden(file_of(node))) {
        link = &node->next;
        ++index;
        continue;
      }
      *link = node->next;
      --store->nrows;
      forget_row_index(store);
      emit_deleted(store, index);
      node->next = store->hidden;
      store->hidden = node;
    }
  } else {
    std::vector<MorvekFile *> batch;
    for (GSList *node = store->hidden; node != nullptr; node = node->next) batch.push_back(file_of(node));
    g_slist_free(store->hidden);
    store->hidden = nullptr;
    // The hidden list holds them newest first; give them in the order they came.
    std::reverse(batch.begin(), batch.end());
    insert_sorted(store, batch);
  }
  notify_together(store, model_props[PROP_NUM_FILES], model_props[PROP_SHOW_HIDDEN]);
}

guint morvek_list_model_get_num_files(MorvekListModel *store) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_LIST_MODEL(store), 0);
  return guint(store->nrows);
}

void morvek_list_model_set_view(MorvekListModel *store, GtkWidget *view) {
  MK_RETURN_IF_FAIL(MORVEK_IS_LIST_MODEL(store));
  MK_RETURN_IF_FAIL(view == NULL || GTK_IS_WIDGET(view));
  store->view = view;
}

GList *morvek_list_model_get_paths_for_files(MorvekListModel *store, GList *files) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_LIST_MODEL(store), NULL);
  GHashTable *wanted = g_hash_table_new(g_direct_hash, g_direct_equal);
  for (GList *lp = files; lp != nullptr; lp = lp->next) g_hash_table_add(wanted, lp->data);
  GList *paths = nullptr;
  gint index = 0;
  for (GSList *node = store->rows; node != nullptr; node = node->next, ++index)
    if (g_hash_table_contains(wanted, node->data))
      paths = g_list_prepend(paths, gtk_tree_path_new_from_indices(index, -1));
  g_hash_table_destroy(wanted);
  return paths;
}

GList *morvek_list_model_get_paths_for_pattern(MorvekListModel *store, const gchar *pattern) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_LIST_MODEL(store), NULL);
  MK_RETURN_VAL_IF_FAIL(g_utf8_validate(pattern, -1, NULL), NULL);
  GPatternSpec *spec = g_pattern_spec_new(pattern);
  GList *paths = nullptr;
  gint index = 0;
  for (GSList *node = store->rows; node != nullptr; node = node->next, ++index)
    if (g_pattern_spec_match_string(spec, info_of(file_of(node))->display_name))
      paths = g_list_prepend(paths, gtk_tree_path_new_from_indices(index, -1));
  g_pattern_spec_free(spec);
  return paths;
}

gchar *morvek_list_model_get_statusbar_text(MorvekListModel *store, GList *selected_items) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_LIST_MODEL(store), NULL);
  auto size_text = [](guint64 size) { return GCharPtr(morvek_vfs_humanize_size(size, nullptr, 32)); };

  if (selected_items == nullptr) {
    guint64 free_space = 0;
    if (store->folder != nullptr &&
        morvek_vfs_info_get_free_space(morvek_folder_get_corresponding_file(store->folder)->info, &free_space)) {
      GCharPtr free_text = size_text(free_space);
      if (store->nrows > 0) {
        // Sizes are facts of a full read; a listing leaves them at 0.
        guint64 total = 0;
        for (GSList *node = store->rows; node != nullptr; node = node->next) {
          morvek_file_refresh_if_stale(file_of(node));
          total += info_of(file_of(node))->size;
        }
        GCharPtr total_text = size_text(total);
        return g_strdup_printf(ngettext("%d item (%s), Free space: %s", "%d items (%s), Free space: %s", store->nrows),
                               store->nrows, total_text.get(), free_text.get());
      }
      return g_strdup_printf(ngettext("%d item, Free space: %s", "%d items, Free space: %s", store->nrows),
                             store->nrows, free_text.get());
    }
    return g_strdup_printf(ngettext("%d item", "%d items", store->nrows), store->nrows);
  }

  GtkTreeIter iter;
  if (selected_items->next != nullptr) {
    guint64 total = 0;
    gint count = 0;
    // The rows are a singly linked list: finding each selected row from the head would make a
    // large selection cost its size times the folder's. The rows are found in one walk instead.
    std::vector<gint> indices;
    for (GList *lp = selected_items; lp != nullptr; lp = lp->next) {
      ++count;
      auto *path = static_cast<GtkTreePath *>(lp->data);
      if (gtk_tree_path_get_depth(path) != 1) continue;
      const gint index = gtk_tree_path_get_indices(path)[0];
      if (index >= 0 && index < store->nrows) indices.push_back(index);
    }
    std::sort(indices.begin(), indices.end());
    GSList *node = store->rows;
    gint at = 0;
    for (gint index : indices) {
      for (; at < index; ++at) node = node->next;
      MorvekFile *file = file_of(node);
      morvek_file_refresh_if_stale(file);
      total += info_of(file)->size;
    }
    if (total == 0) return g_strdup_printf(ngettext("%d item selected", "%d items selected", count), count);
    GCharPtr total_text = size_text(total);
    return g_strdup_printf(ngettext("%d item selected (%s)", "%d items selected (%s)", count), count, total_text.get());
  }

  if (!gtk_tree_model_get_iter(GTK_TREE_MODEL(store), &iter, static_cast<GtkTreePath *>(selected_items->data)))
    return g_strdup("");
  MorvekFile *file = file_of(static_cast<GSList *>(iter.user_data));
  morvek_file_refresh_if_stale(file);
  const MorvekVfsInfo *info = info_of(file);
  GCharPtr size = size_text(info->size);
  GCharPtr text;
  if (strcmp(mime_name(file), "inode/symlink") == 0)
    text.reset(g_strdup_printf(_("\"%s\" broken link"), info->display_name));
  else if ((info->flags & MORVEK_VFS_FILE_FLAGS_SYMLINK) != 0)
    text.reset(g_strdup_printf(_("\"%s\" (%s) link to %s"), info->display_name, size.get(), mime_comment(file)));
  else
    text.reset(g_strdup_printf(_("\"%s\" (%s) %s"), info->display_name, size.get(), mime_comment(file)));

  if (GCharPtr original(morvek_file_get_original_path(file)); original) {
    GCharPtr shown(g_filename_display_name(original.get()));
    return g_strdup_printf("%s, %s %s", text.get(), _("Original Path:"), shown.get());
  }
  if (info->type == MORVEK_VFS_FILE_TYPE_REGULAR &&
      morvek_vfs_path_get_scheme(info->path) == MORVEK_VFS_PATH_SCHEME_FILE) {
    GCharPtr local(morvek_vfs_path_dup_string(info->path));
    gint width = 0, height = 0;
    // Only the head is read: a sparse file that starts like an image would be read to its end.
    if (zub_gdk_pixbuf_get_file_info_within(local.get(), 4 << 20, &width, &height) != nullptr)
      return g_strdup_printf("%s, %s %dx%d", text.get(), _("Image Size:"), width, height);
  }
  return text.release();
}
