/*
 * Presents folders to a tree view as a GtkTreeModel over a GNode tree whose nodes serve directly
 * as iterators. The top level holds the home folder, the trash, the shown volumes and the file
 * system root, and a row starts with an empty placeholder child that gives it an expander. When
 * the view references a placeholder, an idle callback opens the parent's folder; its signals and
 * those of the file monitor then pass through one merge that puts new folders in sorted place.
 * Rejected folders wait aside for a refilter, and a delayed cleanup unloads rows that the view no
 * longer references. Each change links or unlinks the node, corrects the position memo and emits
 * the row signal, in an order that keeps paths right.
 */
#include "browser/tree-model.h"

#include <glib/gi18n-lib.h>
#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "browser/file-monitor.h"
#include "browser/folder.h"
#include "browser/gtk-extensions.h"
#include "browser/preferences.h"
#include "widgets/binding.h"
#include "util/gobject.h"
#include "util/check.h"
#include "util/ref-ptr.h"
#include "vfs/volume-manager.h"

using morvek::GCharPtr;
using morvek::RefPtr;

namespace {

enum { PROP_0, PROP_CASE_SENSITIVE };

// What a real row carries. The item owns one reference each on file, folder and volume, while
// model and node are borrowed. Its address is the user data of the folder's handlers and of the
// load idle, so both must be gone before it is deleted.
struct Item {
  // How many times the view has referenced the item's row.
  gint ref_count = 0;
  // Nonzero while a load is pending; the source's destroy notify sets it back to 0.
  guint load_idle_id = 0;
  // NULL for a volume that is not mounted.
  MorvekFile *file = nullptr;
  // NULL until load_idle opens it; schedule_load takes a set folder to mean that there is nothing
  // left to load.
  MorvekFolder *folder = nullptr;
  MorvekVfsVolume *volume = nullptr;
  MorvekTreeModel *model = nullptr;
  GNode *node = nullptr;
  // The trash root's file is watched while its item lives.
  bool watched = false;
  // Child folders that the visible function rejected; one reference each.
  std::vector<MorvekFile *> invisible_children;
};

}  // namespace

struct _MorvekTreeModel {
  GObject __parent__;
};

struct MorvekTreeModelPrivate {
  // Both objects are held for the model's lifetime, so that finalize can still disconnect from
  // them.
  RefPtr<MorvekFileMonitor> file_monitor;
  RefPtr<MorvekVfsVolumeManager> volume_manager;
  // Present in the manager but not shown; one reference each.
  std::vector<MorvekVfsVolume *> hidden_volumes;
  bool case_sensitive = true;
  // NULL accepts every folder. The data beside it is borrowed from whoever set the function.
  MorvekTreeModelVisibleFunc visible_func = nullptr;
  gpointer visible_data = nullptr;
  // Invisible and without data; every other node holds an Item, or nothing for a placeholder.
  GNode *root = nullptr;
  // The pending cleanup timer, or 0.
  guint cleanup_id = 0;
  // The view references placeholders too; when a placeholder turns into a folder row, those
  // references become the new item's.
  std::unordered_map<GNode *, gint> placeholder_refs;
};

static void morvek_tree_model_tree_model_init(GtkTreeModelIface *iface);

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE_AND_CODE(MorvekTreeModel, morvek_tree_model, G_TYPE_OBJECT, MorvekTreeModelPrivate, G_IMPLEMENT_INTERFACE(GTK_TYPE_TREE_MODEL, morvek_tree_model_tree_model_init))

namespace {

// Holds no reference: a weak pointer sets it back to NULL when the last user drops the model.
MorvekTreeModel *default_model;

MorvekTreeModelPrivate *priv_of(MorvekTreeModel *model) {
  return static_cast<MorvekTreeModelPrivate *>(morvek_tree_model_get_instance_private(model));
}

Item *item_of(GNode *node) { return static_cast<Item *>(node->data); }

// The root has no data either, so this test means something only for nodes below it.
bool is_placeholder(GNode *node) { return node->data == nullptr; }

// False for a node with no children at all, which is how a folder found to have no subfolders
// differs from one still to be loaded.
bool only_placeholder(GNode *node) {
  return node->children != nullptr && node->children->next == nullptr && is_placeholder(node->children);
}

// The iterator is just the node's address. It stays good as long as the row lives, because sorting
// relinks the same nodes instead of making new ones.
void set_iter(GtkTreeIter *iter, GNode *node) {
  iter->stamp = 0;
  iter->user_data = node;
  iter->user_data2 = nullptr;
  iter->user_data3 = nullptr;
}

// The last position among many siblings that was looked up, one for each depth of the tree.
// Rows are mostly reached in order (a folder's children as they are added, announced and drawn),
// and the next one is then a step away rather than a walk from the first child: expanding a
// folder of 20,000 subfolders took the square of that. Short walks are not kept, so that a
// placeholder does not push out the position among many. Every change of a node's siblings
// keeps the memo of their depth right or drops it.
struct PositionMemo {
  // Borrowed: it has to be cleared before the node is freed, or a later lookup would read freed
  // memory.
  GNode *node = nullptr;
  gint index = 0;
};
constexpr guint kMemoDepths = 8;
// Shared by all models in the process. An entry counts only if its node has the parent being asked
// about, so two models can displace each other's entries but not mix them up.
PositionMemo memos[kMemoDepths];
constexpr gint kMemoWalk = 16;

// The root has depth 1, so top-level rows use slot 0 and their children slot 1. Parents of depth 8
// and more share slot 7; the callers' check of the parent keeps them apart.
PositionMemo &memo_for(GNode *parent) { return memos[std::min(g_node_depth(parent), kMemoDepths) - 1]; }

void memo_forget_all() {
  for (PositionMemo &memo : memos) memo.node = nullptr;
}

// Index of a node among its siblings; the node must have a parent. With the memo at index 500,
// asking for that node gives 500 and for its next sibling 501, and the memo moves along. Anything
// else is counted from the first child.
gint position_of(GNode *node) {
  PositionMemo &memo = memo_for(node->parent);
  if (GNode *m = memo.node; m != nullptr && m->parent == node->parent) {
    if (m == node) return memo.index;
    if (m->next == node || m->prev == node) {
      memo.index += m->next == node ? 1 : -1;
      memo.node = node;
      return memo.index;
    }
  }
  const gint index = g_node_child_position(node->parent, node);
  // A walk that ends at index 15 or below is cheap to repeat and leaves the memo as it was.
  if (index >= kMemoWalk) memo = {node, index};
  return index;
}

// The inverse of position_of, using the same memo. With the memo at 500, n from 499 to 501 is one
// step at most, and other values walk from the first child. A negative n or one past the end gives
// NULL.
GNode *nth_child(GNode *parent, gint n) {
  if (n < 0) return nullptr;
  PositionMemo &memo = memo_for(parent);
  if (GNode *m = memo.node; m != nullptr && m->parent == parent && n >= memo.index - 1 && n <= memo.index + 1) {
    GNode *node = n == memo.index ? m : n > memo.index ? m->next : m->prev;
    // Stepping past the last sibling gives NULL; the memo then stays on that last sibling, where
    // it is still right.
    if (node != nullptr) memo = {node, n};
    return node;
  }
  GNode *node = g_node_nth_child(parent, guint(n));
  if (node != nullptr && n >= kMemoWalk) memo = {node, n};
  return node;
}

// The last sibling looked up when it is the last child of parent, or NULL.
GNode *memo_last_child(GNode *parent) {
  GNode *m = memo_for(parent).node;
  return m != nullptr && m->parent == parent && m->next == nullptr ? m : nullptr;
}

// Keeps the memo right for a node just linked among its siblings.
void memo_linked(GNode *node) {
  PositionMemo &memo = memo_for(node->parent);
  GNode *m = memo.node;
  // A node placed directly after the remembered one does not shift it. One placed directly before
  // it does: index 40 becomes 41. For a node farther away the side is not known without a walk, so
  // the memo is dropped.
  if (m == nullptr || m->parent != node->parent || node->prev == m) return;
  if (node->next == m)
    ++memo.index;
  else
    memo.node = nullptr;
}

// Keeps the memo right for a node about to be unlinked from its siblings.
void memo_unlinking(GNode *node) {
  // Has to run before g_node_unlink, since it reads the node's parent and neighbours.
  PositionMemo &memo = memo_for(node->parent);
  GNode *m = memo.node;
  if (m == nullptr || m->parent != node->parent) return;
  // Taking away the direct predecessor moves the remembered node from, say, 40 to 39, and taking
  // away the direct successor changes nothing. The remembered node itself, or one farther off,
  // drops the memo.
  if (node->next == m)
    --memo.index;
  else if (m == node || node->prev != m)
    memo.node = nullptr;
}

// Drops the memo of the children of parent, whose order changes.
void memo_reordering(GNode *parent) {
  PositionMemo &memo = memo_for(parent);
  if (memo.node != nullptr && memo.node->parent == parent) memo.node = nullptr;
}

// Climbs to the root and puts each index in front: for the third child of the second top-level row
// it prepends 2, then 1, which gives 1:2. The root adds no index, so its own path is empty. The
// node must still be linked.
GtkTreePath *path_of(GNode *node) {
  GtkTreePath *path = gtk_tree_path_new();
  for (; node->parent != nullptr; node = node->parent) gtk_tree_path_prepend_index(path, position_of(node));
  return path;
}

bool volume_shown(MorvekVfsVolume *volume) {
  return morvek_vfs_volume_is_present(volume) && morvek_vfs_volume_is_removable(volume);
}

bool visible(MorvekTreeModel *model, MorvekFile *file) {
  MorvekTreeModelPrivate *priv = priv_of(model);
  return priv->visible_func == nullptr || priv->visible_func(model, file, priv->visible_data);
}

// The order of sibling rows; ties of the natural order fall back to the raw names, so that two
// folders never compare equal.
gint compare_files(MorvekTreeModel *model, MorvekFile *a, MorvekFile *b) {
  if (a == b) return 0;
  gint result = morvek_file_compare_by_name(a, b, priv_of(model)->case_sensitive);
  if (result == 0)
    result =
        g_strcmp0(morvek_vfs_path_get_name(morvek_file_get_path(a)), morvek_vfs_path_get_name(morvek_file_get_path(b)));
  // Files of the same name can come from different folders. Comparing addresses still gives them a
  // fixed order, so a result of 0 means the very same object, which the grouping in insert_below
  // relies on.
  if (result == 0) result = a < b ? -1 : 1;
  return result;
}

// Row signals.

void emit_changed(MorvekTreeModel *model, GNode *node) {
  GtkTreePath *path = path_of(node);
  GtkTreeIter iter;
  set_iter(&iter, node);
  gtk_tree_model_row_changed(GTK_TREE_MODEL(model), path, &iter);
  gtk_tree_path_free(path);
}

void emit_has_child_toggled(MorvekTreeModel *model, GNode *node) {
  // The root is not a row, so there is nothing to announce when the top level gets its first child
  // or loses its last.
  if (node->parent == nullptr) return;
  GtkTreePath *path = path_of(node);
  GtkTreeIter iter;
  set_iter(&iter, node);
  gtk_tree_model_row_has_child_toggled(GTK_TREE_MODEL(model), path, &iter);
  gtk_tree_path_free(path);
}

// Announces a node that is already linked; a parent that just got its first child says so.
void emit_inserted(MorvekTreeModel *model, GNode *node) {
  // The path is worked out from the siblings, so the node must be linked, and the memo corrected,
  // before this is called.
  GtkTreePath *path = path_of(node);
  GtkTreeIter iter;
  set_iter(&iter, node);
  gtk_tree_model_row_inserted(GTK_TREE_MODEL(model), path, &iter);
  gtk_tree_path_free(path);
  if (node->parent->children == node && node->next == nullptr) emit_has_child_toggled(model, node->parent);
}

void append_placeholder(MorvekTreeModel *model, GNode *node) {
  // Linking, memo, then signal: handlers may ask for paths and children at once and must find the
  // finished state.
  GNode *placeholder = g_node_append_data(node, nullptr);
  memo_linked(placeholder);
  emit_inserted(model, placeholder);
}

// Items.

void item_files_added(MorvekFolder *folder, GList *files, Item *item);
void item_files_removed(MorvekFolder *folder, GList *files, Item *item);
void item_notify_loading(MorvekFolder *folder, GParamSpec *pspec, Item *item);

// Takes references of its own, so callers keep and release theirs. The caller must set the item's
// node once it is linked; unload and the folder handlers reach the row through it.
Item *item_new(MorvekTreeModel *model, MorvekFile *file, MorvekVfsVolume *volume) {
  auto *item = new Item();
  item->model = model;
  item->file = file != nullptr ? MORVEK_FILE(g_object_ref(file)) : nullptr;
  item->volume = volume != nullptr ? MORVEK_VFS_VOLUME(g_object_ref(volume)) : nullptr;
  return item;
}

void release_invisible_children(Item *item) {
  for (MorvekFile *file : item->invisible_children) g_object_unref(file);
  item->invisible_children.clear();
}

void release_folder(Item *item) {
  if (item->folder == nullptr) return;
  // Others may hold the folder too, so it can outlive this reference and go on emitting. Matching
  // on the item as user data removes all three handlers at once, before the item can be freed.
  g_signal_handlers_disconnect_matched(item->folder, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, item);
  g_object_unref(item->folder);
  item->folder = nullptr;
}

void item_free(Item *item) {
  // Removing the source runs its destroy notify, which writes to the item, so this has to come
  // before the delete. It also keeps load_idle from running on a freed item.
  if (item->load_idle_id != 0) g_source_remove(item->load_idle_id);
  release_folder(item);
  release_invisible_children(item);
  if (item->file != nullptr) {
    // Ends the watch begun in append_top_level, while the item's reference still keeps the file
    // alive.
    if (item->watched) morvek_file_unwatch(item->file);
    g_object_unref(item->file);
  }
  if (item->volume != nullptr) g_object_unref(item->volume);
  delete item;
}

void add_invisible_child(Item *item, MorvekFile *file) {
  // A file can be offered again by later merges; the search keeps it to one entry and one
  // reference.
  if (std::find(item->invisible_children.begin(), item->invisible_children.end(), file) !=
      item->invisible_children.end())
    return;
  item->invisible_children.push_back(MORVEK_FILE(g_object_ref(file)));
}

// Deletes the node and everything below it, deepest first, each with its own "row-deleted".
void delete_subtree(MorvekTreeModel *model, GNode *node) {
  while (node->children != nullptr) delete_subtree(model, g_node_last_child(node));
  MorvekTreeModelPrivate *priv = priv_of(model);
  // Taken while the node is still linked, because its position cannot be found afterwards.
  GtkTreePath *path = path_of(node);
  memo_unlinking(node);
  g_node_unlink(node);
  // GTK expects the row to be gone from the model when this signal arrives, so it follows the
  // unlinking. The node and its item are freed only after the handlers have returned.
  gtk_tree_model_row_deleted(GTK_TREE_MODEL(model), path);
  gtk_tree_path_free(path);
  // For a placeholder the reference count is dropped with the node. Otherwise a later node
  // allocated at the same address would start with it.
  if (Item *item = item_of(node))
    item_free(item);
  else
    priv->placeholder_refs.erase(node);
  g_node_destroy(node);
}

// Deletes a child row; a parent left without children loses its expander.
void delete_child(MorvekTreeModel *model, GNode *node) {
  // Read beforehand, since the node is freed by the next call.
  GNode *parent = node->parent;
  delete_subtree(model, node);
  if (parent->children == nullptr) emit_has_child_toggled(model, parent);
}

// Drops everything below the node and gives it a placeholder again, so that it loads anew.
void reset_children(MorvekTreeModel *model, GNode *node) {
  // A lone placeholder is already the wanted state. A row with no children does not match and gets
  // one, which brings its expander back.
  if (only_placeholder(node)) return;
  while (node->children != nullptr) delete_subtree(model, g_node_last_child(node));
  append_placeholder(model, node);
}

void unload(MorvekTreeModel *model, Item *item) {
  // The folder goes first: with it unset, a reference that the view puts on the new placeholder
  // can schedule a load again. It also stops the folder's signals from reaching a row that is
  // being emptied.
  release_folder(item);
  release_invisible_children(item);
  reset_children(model, item->node);
}

// Opens the folder of a row, once per scheduling. A volume's row may have no file yet and takes it
// from the mount point. If there is none, the row keeps its placeholder and folder stays NULL, so
// a later reference tries again.
gboolean load_idle(gpointer data) {
  auto *item = static_cast<Item *>(data);
  gdk_threads_enter();
  if (item->folder == nullptr) {
    if (item->file == nullptr && item->volume != nullptr && morvek_vfs_volume_is_mounted(item->volume))
      if (MorvekVfsPath *mount_point = morvek_vfs_volume_get_mount_point(item->volume))
        item->file = morvek_file_get_for_path(mount_point, nullptr);
    if (item->file != nullptr) {
      item->folder = morvek_folder_get_for_file(item->file);
      g_signal_connect(item->folder, "files-added", G_CALLBACK(item_files_added), item);
      g_signal_connect(item->folder, "files-removed", G_CALLBACK(item_files_removed), item);
      g_signal_connect(item->folder, "notify::loading", G_CALLBACK(item_notify_loading), item);
      // The folder object may have listed its files before the handlers were connected, so the
      // ones it already has are passed to the same handler by hand.
      if (GList *files = morvek_folder_get_files(item->folder)) item_files_added(item->folder, files, item);
      // A folder that has finished loading may not change this property again. Notifying it here
      // makes item_notify_loading run, which takes away the placeholder if no subfolder came in.
      if (!morvek_folder_get_loading(item->folder)) g_object_notify(G_OBJECT(item->folder), "loading");
    }
  }
  gdk_threads_leave();
  return G_SOURCE_REMOVE;
}

void schedule_load(Item *item) {
  // One load at a time, and none for an open folder. Because the work waits for an idle callback,
  // no rows are inserted from inside the view's own ref_node call.
  if (item->load_idle_id != 0 || item->folder != nullptr) return;
  item->load_idle_id = g_idle_add_full(G_PRIORITY_HIGH, load_idle, item,
                                       [](gpointer data) { static_cast<Item *>(data)->load_idle_id = 0; });
}

// The merge of new or changed folders into the tree.

using Chain = std::vector<MorvekFile *>;

// Adds a row for file below parent, before the sibling (NULL: at the end).
void add_node(MorvekTreeModel *model, GNode *parent, GNode *before, MorvekFile *file) {
  // Either turns the parent's lone placeholder into the new row or links a new node. The caller
  // must pass a sibling that keeps the order, or sort afterwards as refilter_below does.
  MorvekTreeModelPrivate *priv = priv_of(model);
  // Folders the view does not want (hidden ones, mostly) wait aside for a refilter that takes them.
  if (!visible(model, file)) {
    if (Item *parent_item = item_of(parent)) add_invisible_child(parent_item, file);
    return;
  }
  morvek_file_assume_directory(file);
  Item *item = item_new(model, file, nullptr);
  GNode *node;
  // Reusing the placeholder's node means the parent is at no moment without children, so its
  // expander does not vanish in between. The view already knows this row, which is why it hears of
  // a change and not of an insertion.
  if (only_placeholder(parent)) {
    node = parent->children;
    node->data = item;
    item->node = node;
    auto refs = priv->placeholder_refs.find(node);
    if (refs != priv->placeholder_refs.end()) {
      // With two references on the placeholder the item starts at 2, and the two later unref
      // calls, which now find an item, bring it to 0. Starting at 0 would let cleanup unload a row
      // still in use.
      item->ref_count = refs->second;
      priv->placeholder_refs.erase(refs);
    }
    emit_changed(model, node);
  } else {
    // Appending after the last position looked up needs no walk to the last child.
    if (GNode *last = before == nullptr ? memo_last_child(parent) : nullptr)
      node = g_node_insert_data_after(parent, last, item);
    else
      node = g_node_insert_data_before(parent, before, item);
    memo_linked(node);
    item->node = node;
    emit_inserted(model, node);
  }
  // Whether the folder has subfolders is not known yet. It gets an expander anyway, which
  // item_notify_loading removes after a load that found none.
  append_placeholder(model, node);
}

// chains: sorted, each sharing the path from the top-level row down to node; element depth is a
// child of node's folder.
void insert_below(MorvekTreeModel *model, GNode *node, const std::vector<Chain> &chains, gsize begin, gsize end,
                  gsize depth, bool changed) {
  // Handles chains begin to end, one group at a time. For {a}, {a, b}, {c} at depth 0 the first
  // two form the group a; if a has a row, the recursion at depth 1 skips {a}, which has ended, and
  // deals with b. The map can be built once, because each file forms a single group and rows added
  // here are not looked up again.
  std::unordered_map<MorvekFile *, GNode *> by_file;
  for (GNode *child = node->children; child != nullptr; child = child->next)
    if (Item *item = item_of(child); item != nullptr && item->file != nullptr) by_file.emplace(item->file, child);

  // Moves forward only. New folders come in the same order as the existing rows, so one pass over
  // the siblings finds every insertion place.
  GNode *cursor = node->children;
  gsize i = begin;
  while (i < end) {
    if (chains[i].size() <= depth) {
      ++i;
      continue;
    }
    // Collects the neighbouring chains that pass through the same folder at this depth. One that
    // ends here is about the folder itself, and the longer ones concern something below it.
    MorvekFile *first = chains[i][depth];
    gsize j = i;
    bool reaches_itself = false;
    while (j < end && chains[j].size() > depth && chains[j][depth] == first) {
      reaches_itself |= chains[j].size() == depth + 1;
      ++j;
    }
    if (auto found = by_file.find(first); found != by_file.end()) {
      // A folder that changed in place (renamed, say) shows its new state.
      if (changed && reaches_itself) emit_changed(model, found->second);
      insert_below(model, found->second, chains, i, j, depth + 1, changed);
    } else {
      // A placeholder has no item to compare and is stepped over. If it is the lone child, the
      // cursor ends as NULL and add_node turns the placeholder into the row; larger folders that
      // follow are appended.
      while (cursor != nullptr && (is_placeholder(cursor) || compare_files(model, item_of(cursor)->file, first) < 0))
        cursor = cursor->next;
      // Longer chains of the group are not followed below a new row. It starts with a placeholder
      // and gets its children when its own folder is loaded.
      add_node(model, node, cursor, first);
    }
    i = j;
  }
}

// A fast listing types a symbolic link as a link; a link to a folder is shown as the folder.
bool is_folder(MorvekFile *file) {
  if (morvek_file_is_directory_raw(file)) return true;
  if (morvek_file_get_kind(file) != MORVEK_VFS_FILE_TYPE_SYMLINK) return false;
  MorvekVfsPath *path = morvek_file_get_path(file);
  // Only local paths can be handed to stat, so a link elsewhere does not count as a folder.
  if (morvek_vfs_path_get_scheme(path) != MORVEK_VFS_PATH_SCHEME_FILE) return false;
  GCharPtr local(morvek_vfs_path_dup_string(path));
  struct stat st;
  // stat follows the link, so a link to a folder passes while a broken one fails and is left out.
  // This may touch the disk, which is why it is kept for links alone.
  return stat(local.get(), &st) == 0 && S_ISDIR(st.st_mode);
}

void merge(MorvekTreeModel *model, const std::vector<MorvekFile *> &files, bool changed) {
  // For each top-level row, every folder below it becomes a chain of files leading down from that
  // row. Below a row for /home, the folder /home/a/b gives {a, b}. A row already present is kept,
  // so the same files may be merged repeatedly.
  MorvekTreeModelPrivate *priv = priv_of(model);
  std::vector<MorvekFile *> folders;
  for (MorvekFile *file : files)
    if (is_folder(file)) folders.push_back(file);
  if (folders.empty()) return;

  // Every top-level row whose folder holds a changed folder gets it: the file system root for
  // every local folder, and also the home folder and the volumes for folders below them.
  for (GNode *top = priv->root->children; top != nullptr; top = top->next) {
    Item *top_item = item_of(top);
    if (top_item == nullptr || top_item->file == nullptr) continue;
    MorvekVfsPath *top_path = morvek_file_get_path(top_item->file);
    std::vector<Chain> chains;
    // Chains hold bare pointers. These references keep the parents made on the way up alive until
    // insert_below has finished.
    std::vector<RefPtr<MorvekFile>> held;
    for (MorvekFile *file : folders) {
      if (!morvek_vfs_path_is_ancestor(morvek_file_get_path(file), top_path)) continue;
      Chain chain;
      RefPtr<MorvekFile> current(file);
      // Climbs from the folder to the row's path, which itself is not part of the chain; the
      // result is therefore bottom up and gets reversed below. If the parents run out first, the
      // chain is discarded.
      while (current && !morvek_vfs_path_equal(morvek_file_get_path(current.get()), top_path)) {
        chain.push_back(current.get());
        held.push_back(current);
        current = RefPtr<MorvekFile>::adopt(morvek_file_get_parent(current.get(), nullptr));
      }
      if (!current) continue;
      std::reverse(chain.begin(), chain.end());
      chains.push_back(std::move(chain));
    }
    // Brings chains with a common beginning together, the shorter first, as in {a}, {a, b}, {c}.
    // insert_below depends on this both for its groups and for its forward-moving cursor.
    std::sort(chains.begin(), chains.end(), [model](const Chain &a, const Chain &b) {
      return std::lexicographical_compare(
          a.begin(), a.end(), b.begin(), b.end(),
          [model](MorvekFile *x, MorvekFile *y) { return compare_files(model, x, y) < 0; });
    });
    // Equal chains arise when the same folder was reported twice.
    chains.erase(std::unique(chains.begin(), chains.end()), chains.end());
    insert_below(model, top, chains, 0, chains.size(), 0, changed);
  }
}

void item_files_added(MorvekFolder *, GList *files, Item *item) {
  std::vector<MorvekFile *> list;
  for (GList *lp = files; lp != nullptr; lp = lp->next) list.push_back(MORVEK_FILE(lp->data));
  gdk_threads_enter();
  // The files need not be direct children of this item: merge looks for their place under every
  // top-level row, so a folder can appear in more than one branch.
  merge(item->model, list, false);
  gdk_threads_leave();
}

void item_files_removed(MorvekFolder *, GList *files, Item *item) {
  for (GList *lp = files; lp != nullptr; lp = lp->next) {
    auto *file = MORVEK_FILE(lp->data);
    // Looks at direct children only and compares file objects, not paths.
    for (GNode *child = item->node->children; child != nullptr; child = child->next)
      if (Item *child_item = item_of(child); child_item != nullptr && child_item->file == file) {
        delete_child(item->model, child);
        // The child has been freed, so the loop must not go on to read its next pointer.
        break;
      }
    // A removed folder may be waiting aside instead of having a row. Left there, it would come
    // back as a row at the next refilter.
    auto it = std::find(item->invisible_children.begin(), item->invisible_children.end(), file);
    if (it != item->invisible_children.end()) {
      g_object_unref(*it);
      item->invisible_children.erase(it);
    }
  }
}

void item_notify_loading(MorvekFolder *folder, GParamSpec *, Item *item) {
  // The notification comes for both directions of the property, and only the end of loading
  // counts. If a subfolder was added meanwhile, it took over the placeholder and the test below
  // fails.
  if (morvek_folder_get_loading(folder)) return;
  // A folder without subfolders loses its placeholder, and with it the expander.
  if (only_placeholder(item->node)) delete_child(item->model, item->node->children);
}

void files_changed(MorvekFileMonitor *, GSList *files, MorvekTreeModel *model) {
  std::vector<MorvekFile *> list;
  for (GSList *lp = files; lp != nullptr; lp = lp->next) list.push_back(MORVEK_FILE(lp->data));
  gdk_threads_enter();
  // Unlike a folder's own additions, rows that exist already are announced as changed. Changed
  // folders without a row are added.
  merge(model, list, true);
  gdk_threads_leave();
}

// Sorting and filtering.

void sort_children(MorvekTreeModel *model, GNode *node) {
  // Sorts indices first and relinks the nodes only if something moved, so an unchanged order
  // causes no signal. The nodes themselves survive, and with them the view's iterators and
  // references.
  std::vector<GNode *> children;
  for (GNode *child = node->children; child != nullptr; child = child->next) children.push_back(child);
  if (children.size() < 2) return;
  // Holds the old position for each new one, as gtk_tree_model_rows_reordered wants it. Children
  // b, a, c give {1, 0, 2}: the first row is now the one that stood at 1.
  std::vector<gint> order(children.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](gint a, gint b) {
    Item *x = item_of(children[gsize(a)]), *y = item_of(children[gsize(b)]);
    // Rows without a file, placeholders among them, go in front of the others. Both tests together
    // keep the comparison consistent when neither row has a file.
    if (x == nullptr || x->file == nullptr) return y != nullptr && y->file != nullptr;
    if (y == nullptr || y->file == nullptr) return false;
    return morvek_file_compare_by_name(x->file, y->file, priv_of(model)->case_sensitive) < 0;
  });
  bool moved = false;
  for (gsize n = 0; n < order.size(); ++n) moved |= order[n] != gint(n);
  if (!moved) return;
  // Needed before the unlinking: the remembered index would be wrong once the order is different.
  memo_reordering(node);
  for (GNode *child : children) g_node_unlink(child);
  for (gint index : order) g_node_append(node, children[gsize(index)]);
  GtkTreePath *path = path_of(node);
  GtkTreeIter iter;
  set_iter(&iter, node);
  gtk_tree_model_rows_reordered(GTK_TREE_MODEL(model), path, &iter, order.data());
  gtk_tree_path_free(path);
}

void sort_below(MorvekTreeModel *model, GNode *node) {
  // Sorts the children of each child but not those of the node it is called with, so a call on the
  // root leaves the top level alone.
  for (GNode *child = node->children; child != nullptr; child = child->next) {
    sort_children(model, child);
    sort_below(model, child);
  }
}

// Works in both directions: rows that the visible function now rejects are put aside, and folders
// put aside earlier that it now accepts get rows. Rows that stay are searched in turn.
void refilter_below(MorvekTreeModel *model, GNode *node) {
  GNode *child = node->children;
  while (child != nullptr) {
    // Fetched first, because the child may be deleted below.
    GNode *next = child->next;
    Item *item = item_of(child);
    // Placeholders and unmounted volumes have no file to ask about.
    if (item == nullptr || item->file == nullptr) {
      child = next;
      continue;
    }
    // The top level always stays: its rows are the places themselves, and nothing would bring a
    // dropped one back.
    if (!visible(model, item->file) && node->parent != nullptr) {
      // Takes its own reference before delete_child frees the item and drops the row's. The parent
      // has an item here, since the root was excluded by the test above.
      add_invisible_child(item_of(node), item->file);
      delete_child(model, child);
      child = next;
      continue;
    }
    if (!only_placeholder(child) && !item->invisible_children.empty()) {
      bool added = false;
      std::vector<MorvekFile *> still;
      std::vector<MorvekFile *> taken = std::move(item->invisible_children);
      // A moved-from vector is valid but its content is not specified, so it is emptied
      // explicitly.
      item->invisible_children.clear();
      for (MorvekFile *file : taken) {
        if (!visible(model, file)) {
          // The list's reference moves along with the file.
          still.push_back(file);
          continue;
        }
        // Appended without looking for the right place; one sort after the loop puts all of them
        // in order.
        add_node(model, child, nullptr, file);
        // The new row's item holds its own reference, so the one from the list is given back.
        g_object_unref(file);
        added = true;
      }
      item->invisible_children = std::move(still);
      if (added) sort_children(model, child);
    }
    refilter_below(model, child);
    child = next;
  }
}

// Unloads open rows that the view does not reference. A row still referenced stays, but the rows
// below it are looked at. An unloaded row needs no descent, as everything below it is gone; the
// row itself remains, so the loop can go on from it.
gboolean cleanup_below(MorvekTreeModel *model, GNode *node) {
  for (GNode *child = node->children; child != nullptr; child = child->next) {
    Item *item = item_of(child);
    if (item == nullptr) continue;
    if (item->folder != nullptr && item->ref_count == 0)
      unload(model, item);
    else
      cleanup_below(model, child);
  }
  return G_SOURCE_REMOVE;
}

// Volumes.

GNode *node_of_volume(MorvekTreeModelPrivate *priv, MorvekVfsVolume *volume) {
  for (GNode *top = priv->root->children; top != nullptr; top = top->next)
    if (Item *item = item_of(top); item != nullptr && item->volume == volume) return top;
  return nullptr;
}

// Brings the tree in line with the volume's present state, whichever way that changed: shown to
// hidden, mounted, unmounted, or hidden to shown. It can be called at any time, and volumes_added
// uses it for the first decision too.
void volume_changed(MorvekVfsVolume *volume, MorvekTreeModel *model) {
  MorvekTreeModelPrivate *priv = priv_of(model);
  if (GNode *node = node_of_volume(priv, volume)) {
    Item *item = item_of(node);
    if (!volume_shown(volume)) {
      delete_child(model, node);
      // The "changed" handler stays connected while the volume is hidden; that is how it later
      // gets its row back through the code below.
      priv->hidden_volumes.push_back(MORVEK_VFS_VOLUME(g_object_ref(volume)));
      return;
    }
    if (morvek_vfs_volume_is_mounted(volume) && item->file == nullptr) {
      if (MorvekVfsPath *mount_point = morvek_vfs_volume_get_mount_point(volume))
        item->file = morvek_file_get_for_path(mount_point, nullptr);
      // The load is scheduled at once, without waiting for the view to reference the placeholder.
      if (item->file != nullptr) schedule_load(item);
    } else if (!morvek_vfs_volume_is_mounted(volume) && item->file != nullptr) {
      // Goes further than unload by dropping the file too. A load scheduled by the new placeholder
      // then finds nothing to open until the volume is mounted again.
      release_folder(item);
      release_invisible_children(item);
      g_object_unref(item->file);
      item->file = nullptr;
      reset_children(model, node);
    }
    emit_changed(model, node);
    return;
  }
  auto hidden = std::find(priv->hidden_volumes.begin(), priv->hidden_volumes.end(), volume);
  if (hidden == priv->hidden_volumes.end() || !volume_shown(volume)) return;
  // Erasing the entry does not drop its reference, which keeps the volume alive until the new item
  // has taken one.
  priv->hidden_volumes.erase(hidden);
  MorvekFile *file = nullptr;
  if (morvek_vfs_volume_is_mounted(volume))
    if (MorvekVfsPath *mount_point = morvek_vfs_volume_get_mount_point(volume))
      file = morvek_file_get_for_path(mount_point, nullptr);
  Item *item = item_new(model, file, volume);
  if (file != nullptr) g_object_unref(file);
  g_object_unref(volume);  // the hidden list's reference; the item holds its own
  // Volumes stand between the trash and the file system root.
  GNode *node = g_node_insert_data_before(priv->root, g_node_last_child(priv->root), item);
  // With home, trash and root in place, the first volume lands at index 2 and the next one at 3,
  // each directly before the root.
  memo_linked(node);
  item->node = node;
  emit_inserted(model, node);
  append_placeholder(model, node);
}

void volumes_added(MorvekVfsVolumeManager *, GList *volumes, MorvekTreeModel *model) {
  MorvekTreeModelPrivate *priv = priv_of(model);
  for (GList *lp = volumes; lp != nullptr; lp = lp->next) {
    auto *volume = MORVEK_VFS_VOLUME(lp->data);
    // Every volume starts as hidden. volume_changed, called right after the connection, moves it
    // into the tree if it is to be shown.
    priv->hidden_volumes.push_back(MORVEK_VFS_VOLUME(g_object_ref(volume)));
    g_signal_connect(volume, "changed", G_CALLBACK(volume_changed), model);
    volume_changed(volume, model);
  }
}

void volumes_removed(MorvekVfsVolumeManager *, GList *volumes, MorvekTreeModel *model) {
  MorvekTreeModelPrivate *priv = priv_of(model);
  for (GList *lp = volumes; lp != nullptr; lp = lp->next) {
    auto *volume = MORVEK_VFS_VOLUME(lp->data);
    // Done before looking where the volume is, since the handler is connected for hidden and shown
    // ones alike.
    g_signal_handlers_disconnect_by_func(volume, reinterpret_cast<gpointer>(volume_changed), model);
    auto hidden = std::find(priv->hidden_volumes.begin(), priv->hidden_volumes.end(), volume);
    if (hidden != priv->hidden_volumes.end()) {
      priv->hidden_volumes.erase(hidden);
      g_object_unref(volume);
    } else if (GNode *node = node_of_volume(priv, volume)) {
      // The item's reference on the volume goes with the row, so nothing has to be released here.
      delete_child(model, node);
    }
  }
}

// The view must leave the mount point before it goes.
void volume_pre_unmount(MorvekVfsVolumeManager *, MorvekVfsVolume *volume, MorvekTreeModel *model) {
  // The row and its file stay. volume_changed clears the file once the volume reports that it is
  // no longer mounted.
  if (GNode *node = node_of_volume(priv_of(model), volume)) unload(model, item_of(node));
}

// Takes over the caller's reference on the path. No signals are emitted, as this runs only while
// the model is being set up and no view can be connected yet. A place whose file cannot be had
// gets no row.
void append_top_level(MorvekTreeModel *model, MorvekVfsPath *path, bool watch) {
  MorvekFile *file = morvek_file_get_for_path(path, nullptr);
  morvek_vfs_path_unref(path);
  if (file == nullptr) return;
  MorvekTreeModelPrivate *priv = priv_of(model);
  Item *item = item_new(model, file, nullptr);
  g_object_unref(file);
  if (watch) {
    morvek_file_watch(item->file);
    // Tells item_free to end the watch.
    item->watched = true;
  }
  item->node = g_node_append_data(priv->root, item);
  memo_linked(item->node);
  g_node_append_data(item->node, nullptr);
}

// Frees the items without row signals, for finalize. The nodes stay linked for g_node_destroy, and
// clearing their data leaves no pointer to a freed item behind.
void free_items(GNode *node) {
  for (GNode *child = node->children; child != nullptr; child = child->next) free_items(child);
  if (node->data != nullptr) item_free(item_of(node));
  node->data = nullptr;
}

}  // namespace

static void morvek_tree_model_init(MorvekTreeModel *model) {
  auto *priv = priv_of(model);
  // Must exist before the calls below, which add to it.
  priv->root = g_node_new(nullptr);

  priv->file_monitor = RefPtr<MorvekFileMonitor>::adopt(morvek_file_monitor_get_default());
  g_signal_connect(priv->file_monitor.get(), "files-changed", G_CALLBACK(files_changed), model);
  priv->volume_manager = RefPtr<MorvekVfsVolumeManager>::adopt(morvek_vfs_volume_manager_get_default());
  g_signal_connect(priv->volume_manager.get(), "volumes-added", G_CALLBACK(volumes_added), model);
  g_signal_connect(priv->volume_manager.get(), "volumes-removed", G_CALLBACK(volumes_removed), model);
  g_signal_connect(priv->volume_manager.get(), "volume-pre-unmount", G_CALLBACK(volume_pre_unmount), model);

  // The order of these calls is the order of the rows. They must come before the volumes, which
  // are inserted in front of the last row and count on that being the file system root.
  append_top_level(model, morvek_vfs_path_get_for_home(), false);
  append_top_level(model, morvek_vfs_path_get_for_trash(), true);
  append_top_level(model, morvek_vfs_path_get_for_root(), false);

  if (GList *volumes = morvek_vfs_volume_manager_get_volumes(priv->volume_manager.get())) {
    // The walk runs over a copy, so it does not depend on the manager's list staying the same
    // while volumes are taken in.
    GList *copy = g_list_copy(volumes);
    volumes_added(priv->volume_manager.get(), copy, model);
    g_list_free(copy);
  }
}

static void morvek_tree_model_finalize(GObject *object) {
  auto *model = MORVEK_TREE_MODEL(object);
  MorvekTreeModelPrivate *priv = priv_of(model);
  // The timer holds the model without a reference and would otherwise fire on freed memory.
  // Removing it also runs its destroy notify, which still needs the private data.
  if (priv->cleanup_id != 0) g_source_remove(priv->cleanup_id);
  g_signal_handlers_disconnect_matched(priv->file_monitor.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, model);
  for (MorvekVfsVolume *volume : priv->hidden_volumes) {
    g_signal_handlers_disconnect_by_func(volume, reinterpret_cast<gpointer>(volume_changed), model);
    g_object_unref(volume);
  }
  // Shown volumes can be reached only through their items, so this has to happen before
  // free_items. A volume may outlive the model and would keep calling it.
  for (GNode *top = priv->root->children; top != nullptr; top = top->next)
    if (Item *item = item_of(top); item != nullptr && item->volume != nullptr)
      g_signal_handlers_disconnect_by_func(item->volume, reinterpret_cast<gpointer>(volume_changed), model);
  free_items(priv->root);
  // The memos may point at nodes that are about to be freed. Other models lose their entries too,
  // which costs them no more than a fresh walk.
  memo_forget_all();
  g_node_destroy(priv->root);
  g_signal_handlers_disconnect_matched(priv->volume_manager.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, model);
  G_OBJECT_CLASS(morvek_tree_model_parent_class)->finalize(object);
}

static void morvek_tree_model_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  switch (prop_id) {
    case PROP_CASE_SENSITIVE:
      g_value_set_boolean(value, priv_of(MORVEK_TREE_MODEL(object))->case_sensitive);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void morvek_tree_model_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  auto *model = MORVEK_TREE_MODEL(object);
  MorvekTreeModelPrivate *priv = priv_of(model);
  switch (prop_id) {
    case PROP_CASE_SENSITIVE: {
      const bool case_sensitive = g_value_get_boolean(value);
      // Without a real change there is neither a sort nor a notification.
      if (case_sensitive == priv->case_sensitive) break;
      // Set before the sort, because the comparison reads it from the private data.
      priv->case_sensitive = case_sensitive;
      // The top level keeps its fixed order.
      sort_below(model, priv->root);
      // The property is declared with explicit notification, so GObject does not announce it by
      // itself.
      g_object_notify_by_pspec(object, pspec);
      break;
    }
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void morvek_tree_model_class_init(MorvekTreeModelClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->finalize = morvek_tree_model_finalize;
  gobject_class->get_property = morvek_tree_model_get_property;
  gobject_class->set_property = morvek_tree_model_set_property;
  g_object_class_install_property(
      gobject_class, PROP_CASE_SENSITIVE,
      g_param_spec_boolean("case-sensitive", "case-sensitive", "case-sensitive", TRUE,
                           GParamFlags(G_PARAM_READWRITE | G_PARAM_EXPLICIT_NOTIFY | G_PARAM_STATIC_STRINGS)));
}

// The tree model.

static GtkTreeModelFlags model_get_flags(GtkTreeModel *) { return GTK_TREE_MODEL_ITERS_PERSIST; }

static gint model_get_n_columns(GtkTreeModel *) { return MORVEK_TREE_MODEL_N_COLUMNS; }

static GType model_get_column_type(GtkTreeModel *, gint column) {
  switch (column) {
    case MORVEK_TREE_MODEL_COLUMN_FILE:
      return MORVEK_TYPE_FILE;
    case MORVEK_TREE_MODEL_COLUMN_NAME:
      return G_TYPE_STRING;
    case MORVEK_TREE_MODEL_COLUMN_ATTR:
      return PANGO_TYPE_ATTR_LIST;
    case MORVEK_TREE_MODEL_COLUMN_VOLUME:
      return MORVEK_VFS_TYPE_VOLUME;
    default:
      return G_TYPE_INVALID;
  }
}

static GNode *node_of(GtkTreeModel *tree_model, GtkTreeIter *iter) {
  // GTK passes NULL for the parent when it means the top level, which here is the children of the
  // root.
  return iter != nullptr ? static_cast<GNode *>(iter->user_data) : priv_of(MORVEK_TREE_MODEL(tree_model))->root;
}

static gboolean model_iter_nth_child(GtkTreeModel *tree_model, GtkTreeIter *iter, GtkTreeIter *parent, gint n) {
  GNode *node = nth_child(node_of(tree_model, parent), n);
  if (node == nullptr) return FALSE;
  set_iter(iter, node);
  return TRUE;
}

static gboolean model_get_iter(GtkTreeModel *tree_model, GtkTreeIter *iter, GtkTreePath *path) {
  const gint depth = gtk_tree_path_get_depth(path);
  const gint *indices = gtk_tree_path_get_indices(path);
  if (depth <= 0) return FALSE;
  GNode *node = priv_of(MORVEK_TREE_MODEL(tree_model))->root;
  // Goes down one level per index: 1:2 takes the second top-level row, then its third child. An
  // index out of range gives NULL and ends the walk.
  for (gint n = 0; n < depth && node != nullptr; ++n)
    node = nth_child(node, indices[n]);
  if (node == nullptr) return FALSE;
  set_iter(iter, node);
  return TRUE;
}

static GtkTreePath *model_get_path(GtkTreeModel *, GtkTreeIter *iter) {
  return path_of(static_cast<GNode *>(iter->user_data));
}

static void model_get_value(GtkTreeModel *tree_model, GtkTreeIter *iter, gint column, GValue *value) {
  GNode *node = node_of(tree_model, iter);
  Item *item = item_of(node);
  g_value_init(value, model_get_column_type(tree_model, column));
  switch (column) {
    case MORVEK_TREE_MODEL_COLUMN_FILE:
      g_value_set_object(value, item != nullptr ? item->file : nullptr);
      break;
    case MORVEK_TREE_MODEL_COLUMN_NAME:
      // The volume is asked first, since a mounted volume's row has a file as well and should
      // still show the volume's name. A placeholder has neither and shows the loading text.
      if (item != nullptr && item->volume != nullptr)
        g_value_set_string(value, morvek_vfs_volume_get_name(item->volume));
      else if (item != nullptr && item->file != nullptr)
        g_value_set_string(value, morvek_file_get_display_name(item->file));
      else
        g_value_set_static_string(value, _("Loading..."));
      break;
    case MORVEK_TREE_MODEL_COLUMN_ATTR:
      // True for top-level rows: their parent is the root, which has no parent itself. Other rows
      // with an item leave the value empty and so get no special attributes.
      if (node->parent != nullptr && node->parent->parent == nullptr)
        g_value_set_boxed(value, morvek_pango_attr_list_bold());
      else if (item == nullptr)
        g_value_set_boxed(value, morvek_pango_attr_list_italic());
      break;
    case MORVEK_TREE_MODEL_COLUMN_VOLUME:
      g_value_set_object(value, item != nullptr ? item->volume : nullptr);
      break;
    default:
      break;
  }
}

static gboolean model_iter_next(GtkTreeModel *, GtkTreeIter *iter) {
  GNode *next = static_cast<GNode *>(iter->user_data)->next;
  if (next == nullptr) return FALSE;
  set_iter(iter, next);
  return TRUE;
}

static gboolean model_iter_children(GtkTreeModel *tree_model, GtkTreeIter *iter, GtkTreeIter *parent) {
  return model_iter_nth_child(tree_model, iter, parent, 0);
}

static gboolean model_iter_has_child(GtkTreeModel *, GtkTreeIter *iter) {
  // A placeholder counts as a child, so a row not yet loaded shows an expander.
  return static_cast<GNode *>(iter->user_data)->children != nullptr;
}

static gint model_iter_n_children(GtkTreeModel *tree_model, GtkTreeIter *iter) {
  // Counts by walking all the children, so it is not free for a large folder.
  return gint(g_node_n_children(node_of(tree_model, iter)));
}

static gboolean model_iter_parent(GtkTreeModel *, GtkTreeIter *iter, GtkTreeIter *child) {
  GNode *parent = static_cast<GNode *>(child->user_data)->parent;
  // A top-level row has the root above it, which must not be handed out as a row.
  if (parent == nullptr || parent->parent == nullptr) return FALSE;
  set_iter(iter, parent);
  return TRUE;
}

// The view's references are what drives loading. Expanding a row makes the view reference its
// placeholder, and that schedules the load of the parent.
static void model_ref_node(GtkTreeModel *tree_model, GtkTreeIter *iter) {
  MorvekTreeModelPrivate *priv = priv_of(MORVEK_TREE_MODEL(tree_model));
  auto *node = static_cast<GNode *>(iter->user_data);
  Item *parent_item = node->parent != nullptr ? item_of(node->parent) : nullptr;
  if (Item *item = item_of(node)) {
    // Real children can exist before their folder is open, because merge also adds changed folders
    // below rows that were not loaded. Referencing one of them then loads the rest.
    if (parent_item != nullptr && parent_item->file != nullptr && parent_item->folder == nullptr)
      schedule_load(parent_item);
    ++item->ref_count;
  } else {
    if (parent_item != nullptr) schedule_load(parent_item);
    // A placeholder has no item to count in, so its references are kept in the map until add_node
    // hands them on.
    ++priv->placeholder_refs[node];
  }
}

// Takes back one reference from wherever it is now counted. Reaching 0 unloads nothing by itself;
// that is left to the next cleanup, so collapsing and expanding again stays cheap.
static void model_unref_node(GtkTreeModel *tree_model, GtkTreeIter *iter) {
  MorvekTreeModelPrivate *priv = priv_of(MORVEK_TREE_MODEL(tree_model));
  auto *node = static_cast<GNode *>(iter->user_data);
  if (Item *item = item_of(node)) {
    if (item->ref_count > 0) --item->ref_count;
  } else if (auto refs = priv->placeholder_refs.find(node); refs != priv->placeholder_refs.end()) {
    if (--refs->second <= 0) priv->placeholder_refs.erase(refs);
  }
}

static void morvek_tree_model_tree_model_init(GtkTreeModelIface *iface) {
  iface->get_flags = model_get_flags;
  iface->get_n_columns = model_get_n_columns;
  iface->get_column_type = model_get_column_type;
  iface->get_iter = model_get_iter;
  iface->get_path = model_get_path;
  iface->get_value = model_get_value;
  iface->iter_next = model_iter_next;
  iface->iter_children = model_iter_children;
  iface->iter_has_child = model_iter_has_child;
  iface->iter_n_children = model_iter_n_children;
  iface->iter_nth_child = model_iter_nth_child;
  iface->iter_parent = model_iter_parent;
  iface->ref_node = model_ref_node;
  iface->unref_node = model_unref_node;
}

// The public interface.

MorvekTreeModel *morvek_tree_model_new(void) {
  MorvekTreeModel *model = MORVEK_TREE_MODEL(g_object_new(MORVEK_TYPE_TREE_MODEL, nullptr));
  MorvekPreferences *preferences = morvek_preferences_get_default();
  // Hands our reference on the preferences to the model, so they stay alive as long as it does and
  // are released with it.
  g_object_set_data_full(G_OBJECT(model), "morvek-preferences", preferences, g_object_unref);
  zub_binding_new(G_OBJECT(preferences), "misc-case-sensitive", G_OBJECT(model), "case-sensitive");
  return model;
}

// The caller owns a reference either way: the first one gets the reference from creation, later
// ones an added one. After the last is dropped the pointer is NULL again, and the next call makes
// a new model.
MorvekTreeModel *morvek_tree_model_get_default(void) {
  if (default_model == nullptr) {
    default_model = morvek_tree_model_new();
    g_object_add_weak_pointer(G_OBJECT(default_model), reinterpret_cast<gpointer *>(&default_model));
    return default_model;
  }
  return MORVEK_TREE_MODEL(g_object_ref(default_model));
}

void morvek_tree_model_set_visible_func(MorvekTreeModel *model, MorvekTreeModelVisibleFunc func, gpointer data) {
  MK_RETURN_IF_FAIL(MORVEK_IS_TREE_MODEL(model));
  MorvekTreeModelPrivate *priv = priv_of(model);
  // Existing rows are not looked at again here; call morvek_tree_model_refilter to apply the
  // function to them. The data must stay valid while the function is set.
  priv->visible_func = func;
  priv->visible_data = data;
}

void morvek_tree_model_refilter(MorvekTreeModel *model) {
  MK_RETURN_IF_FAIL(MORVEK_IS_TREE_MODEL(model));
  refilter_below(model, priv_of(model)->root);
}

void morvek_tree_model_cleanup(MorvekTreeModel *model) {
  MK_RETURN_IF_FAIL(MORVEK_IS_TREE_MODEL(model));
  MorvekTreeModelPrivate *priv = priv_of(model);
  // Calls made while a timer is pending are covered by it, so collapsing several rows in a row
  // leads to one cleanup, half a second after the first call.
  if (priv->cleanup_id != 0) return;
  priv->cleanup_id = g_timeout_add_full(
      300, 500,
      [](gpointer data) {
        auto *self = MORVEK_TREE_MODEL(data);
        gdk_threads_enter();
        cleanup_below(self, priv_of(self)->root);
        gdk_threads_leave();
        return gboolean(G_SOURCE_REMOVE);
      },
      model, [](gpointer data) { priv_of(MORVEK_TREE_MODEL(data))->cleanup_id = 0; });
}
