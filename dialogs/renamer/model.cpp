/*
 * Keeps a flat list of files with the names a renamer would give them and offers it to tree views
 * as a GtkTreeModel. Changes to the mode, the renamer, the order or a file mark rows dirty, and a
 * single idle source then recomputes dirty rows step by step, finding conflicts and emitting
 * row-changed as it goes. The can-rename property stays FALSE while that source is pending, so
 * nobody acts on half-computed names. Freezing stops the recomputation, and thawing starts it over
 * for the whole list. Iterators hold the list links themselves, so code that moves rows has to
 * relink them and not recreate them.
 */
#include "dialogs/renamer/model.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "browser/file-monitor.h"
#include "util/gobject.h"
#include "util/check.h"
#include "util/ref-ptr.h"
#include "vfs/info.h"
#include "vfs/path.h"

namespace {

enum { PROP_0, PROP_CAN_RENAME, PROP_FROZEN, PROP_MODE, PROP_RENAMER, N_PROPERTIES };

// Slot 0 stays NULL, as g_object_class_install_properties expects. The stored specs let
// notifications skip the lookup by name.
GParamSpec *properties[N_PROPERTIES];

enum : guint {
  // The file's info is new, so the row must be announced even if its new name and conflict state
  // come out the same.
  ITEM_CHANGED = 1 << 0,
  // Set on both sides of a clash: check_conflicts may set it on other rows, while clearing it is
  // left to the recomputation of the row itself.
  ITEM_CONFLICT = 1 << 1,
  // The new name is out of date. Other rows ignore it in their conflict checks until it has been
  // recomputed.
  ITEM_DIRTY = 1 << 2,
};

}  // namespace

// One row. It owns what it points to, and item_free releases it all.
struct MorvekRenamerModelItem {
  // The info the file had when the row was last refreshed; one reference.
  MorvekVfsInfo *info;
  // One reference.
  MorvekFile *file;
  // The new name, or NULL while the renamer leaves the name as it is.
  gchar *name;
  // A mix of the ITEM_ bits, zero for a fresh row.
  guint flags;
};

struct _MorvekRenamerModel {
  GObject __parent__;
};

namespace {

struct MorvekRenamerModelPrivate {
  MorvekRenamerMode mode = MORVEK_RENAMER_MODE_NAME;
  morvek::RefPtr<MorvekFileMonitor> file_monitor;
  // One reference, or NULL for no renamer. Its "changed" signal is connected to the model for as
  // long as it is held here.
  MorvekxRenamer *renamer = nullptr;
  // Of MorvekRenamerModelItem; iterators point at the links.
  GList *items = nullptr;
  gboolean frozen = FALSE;
  // The pending idle source, or 0. It is reset in update_destroyed alone, whichever way the source
  // ends.
  guint update_id = 0;
  // Chosen at random in init and then left alone, since iterators stay valid for as long as their
  // row exists. It catches iterators that belong to another model.
  gint stamp = 0;
  // Set at the start of finalize to hold back notifications on an object that is going away.
  bool finalizing = false;
};

}  // namespace

static void morvek_renamer_model_tree_model_init(GtkTreeModelIface *iface);

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE_AND_CODE(MorvekRenamerModel, morvek_renamer_model, G_TYPE_OBJECT, MorvekRenamerModelPrivate, G_IMPLEMENT_INTERFACE(GTK_TYPE_TREE_MODEL, morvek_renamer_model_tree_model_init))

namespace {

MorvekRenamerModelPrivate *priv(MorvekRenamerModel *model) {
  return static_cast<MorvekRenamerModelPrivate *>(morvek_renamer_model_get_instance_private(model));
}

MorvekRenamerModelItem *item_of(GList *lp) { return static_cast<MorvekRenamerModelItem *>(lp->data); }

void item_free(MorvekRenamerModelItem *item) {
  morvek_vfs_info_unref(item->info);
  g_object_unref(item->file);
  g_free(item->name);
  g_slice_free(MorvekRenamerModelItem, item);
}

void set_iter(MorvekRenamerModel *model, GtkTreeIter *iter, GList *lp) {
  iter->stamp = priv(model)->stamp;
  iter->user_data = lp;
  iter->user_data2 = nullptr;
  iter->user_data3 = nullptr;
}

// Finding the row's position walks the list, so the cost grows with the row number.
void emit_row_changed(MorvekRenamerModel *model, GList *lp) {
  GtkTreeIter iter;
  set_iter(model, &iter, lp);
  GtkTreePath *path = gtk_tree_path_new_from_indices(g_list_position(priv(model)->items, lp), -1);
  gtk_tree_model_row_changed(GTK_TREE_MODEL(model), path, &iter);
  gtk_tree_path_free(path);
}

gboolean update_idle(gpointer data);

// GLib calls this both when update_idle returns FALSE and when the source is removed. The id has
// to be cleared before the notification, because can-rename reads as FALSE while it is set.
void update_destroyed(gpointer data) {
  auto *model = MORVEK_RENAMER_MODEL(data);
  MorvekRenamerModelPrivate *p = priv(model);
  p->update_id = 0;
  if (!p->finalizing) g_object_notify_by_pspec(G_OBJECT(model), properties[PROP_CAN_RENAME]);
}

// At most one source runs at a time, and none while frozen; rows marked dirty in the meantime keep
// their flag. A priority of 300 ranks below GTK's redraws and ordinary idle work, so a long
// preview gives way to them.
void schedule_update(MorvekRenamerModel *model) {
  MorvekRenamerModelPrivate *p = priv(model);
  if (p->update_id == 0 && !p->frozen) p->update_id = g_idle_add_full(300, update_idle, model, update_destroyed);
}

// The notification comes after the scheduling, so listeners already see can-rename as FALSE.
void mark_dirty(MorvekRenamerModel *model, MorvekRenamerModelItem *item) {
  item->flags |= ITEM_DIRTY;
  schedule_update(model);
  g_object_notify_by_pspec(G_OBJECT(model), properties[PROP_CAN_RENAME]);
}

// Also serves directly as the handler of the renamer's "changed" signal, which is why the model is
// its only parameter.
void mark_all_dirty(MorvekRenamerModel *model) {
  MorvekRenamerModelPrivate *p = priv(model);
  if (p->items == nullptr) return;
  for (GList *lp = p->items; lp != nullptr; lp = lp->next) item_of(lp)->flags |= ITEM_DIRTY;
  schedule_update(model);
  g_object_notify_by_pspec(G_OBJECT(model), properties[PROP_CAN_RENAME]);
}

// The path is taken while the link is still in the list, because its position cannot be found
// later. GTK wants row-deleted after the row is gone, so the signal follows the unlinking. The
// remaining rows are all recomputed: their index may have shifted, and a conflict with the removed
// row may be over.
void remove_link(MorvekRenamerModel *model, GList *lp) {
  MorvekRenamerModelPrivate *p = priv(model);
  GtkTreePath *path = gtk_tree_path_new_from_indices(g_list_position(p->items, lp), -1);
  MorvekRenamerModelItem *item = item_of(lp);
  p->items = g_list_delete_link(p->items, lp);
  item_free(item);
  gtk_tree_model_row_deleted(GTK_TREE_MODEL(model), path);
  gtk_tree_path_free(path);
  mark_all_dirty(model);
}

// Compares object addresses, not paths.
GList *find_file(MorvekRenamerModel *model, MorvekFile *file) {
  for (GList *lp = priv(model)->items; lp != nullptr; lp = lp->next)
    if (item_of(lp)->file == file) return lp;
  return nullptr;
}

// The name the renamer proposes for file at row index, or NULL when it proposes none.
gchar *compute_name(MorvekRenamerModelPrivate *p, MorvekFile *file, guint index) {
  if (p->renamer == nullptr) return nullptr;
  const gchar *name = morvek_file_get_display_name(file);
  // The last dot decides: "photo.tar.gz" has the stem "photo.tar" and the suffix "gz".
  const gchar *dot = strrchr(name, '.');
  // A leading dot makes a hidden name, a trailing one no suffix at all.
  const bool has_suffix = dot != nullptr && dot != name && dot[1] != '\0';
  MorvekxFileInfo *info = MORVEKX_FILE_INFO(file);

  gchar *candidate = nullptr;
  // The renamer sees only the text after the dot, and the stem keeps the dot. For "a.txt" the dot
  // is at offset 1, so two bytes, "a.", are kept, and the answer "md" gives "a.md". A name without
  // a suffix has nothing to work on and stays as it is.
  if (p->mode == MORVEK_RENAMER_MODE_SUFFIX) {
    if (!has_suffix) return nullptr;
    morvek::GCharPtr text(morvekx_renamer_process(p->renamer, info, dot + 1, index));
    if (!text) return nullptr;
    morvek::GCharPtr stem(g_strndup(name, dot - name + 1));
    candidate = g_strconcat(stem.get(), text.get(), nullptr);
  } else if (p->mode == MORVEK_RENAMER_MODE_NAME && has_suffix) {
    // Here the dot stays with the suffix, so "a.txt" with the answer "b" becomes "b" plus ".txt".
    morvek::GCharPtr stem(g_strndup(name, dot - name));
    morvek::GCharPtr text(morvekx_renamer_process(p->renamer, info, stem.get(), index));
    if (!text) return nullptr;
    candidate = g_strconcat(text.get(), dot, nullptr);
  } else {
    // Reached when both parts are to be changed, and in name mode for names without a suffix, such
    // as ".profile", which the renamer gets whole.
    candidate = morvekx_renamer_process(p->renamer, info, name, index);
  }
  // An unchanged name is turned into NULL, so that a non-NULL name in a row means a real rename.
  // can-rename relies on this.
  if (candidate != nullptr && strcmp(candidate, name) == 0) {
    g_free(candidate);
    candidate = nullptr;
  }
  return candidate;
}

// A name that no rename could give a file, which the preview shows as a conflict rather than
// letting the run fail on it.
bool name_is_valid(const gchar *name) {
  // The length is counted in bytes, as NAME_MAX is, so an accented letter in UTF-8 takes two or
  // more of them.
  return *name != '\0' && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
         strlen(name) <= NAME_MAX && g_utf8_validate(name, -1, nullptr);
}

// A name on disk that is no valid UTF-8 is shown with U+FFFD for its stray bytes. A new name that
// still holds that character would write it in place of bytes that nobody edited, so such a
// rename is refused; one that replaced those bytes is free to go.
bool loses_bytes(MorvekFile *file, const gchar *new_name) {
  if (strstr(new_name, "\xEF\xBF\xBD") == nullptr || morvek_file_is_desktop_file(file)) return false;
  // Take a file whose name on disk is "caf", the stray byte 0xE9 and ".txt". Changing only the
  // suffix leaves U+FFFD in the stem and is refused; a new stem "cafe" no longer contains it and
  // passes the check above.
  return !g_utf8_validate(morvek_vfs_path_get_name(morvek_file_get_path(file)), -1, nullptr);
}

// Whether a file other than file, called name, already lies in parent. Only local folders are
// looked at; the rename itself refuses to replace anything in any case, this only shows the
// failure beforehand. A file system that ignores case shows the file itself under a name that
// differs only in case: the same inode, not a hard link; that name is free for it.
bool exists_in_folder(MorvekVfsPath *parent, const gchar *name, MorvekFile *file) {
  if (morvek_vfs_path_get_scheme(parent) != MORVEK_VFS_PATH_SCHEME_FILE) return false;
  morvek::GCharPtr fs_name(g_filename_from_utf8(name, -1, nullptr, nullptr, nullptr));
  // A name that cannot be converted to the file name encoding counts as not existing, so no
  // conflict is shown for it here.
  if (!fs_name) return false;
  morvek::GCharPtr folder(morvek_vfs_path_dup_string(parent));
  morvek::GCharPtr target(g_build_filename(folder.get(), fs_name.get(), nullptr));
  struct stat sb;
  // lstat does not follow links, so a dangling symbolic link still counts as occupying the name.
  // Any failure is taken to mean that the name is free.
  if (lstat(target.get(), &sb) != 0) return false;
  morvek::GCharPtr own(morvek_vfs_path_dup_string(morvek_file_get_path(file)));
  struct stat own_sb;
  // With "Foo" renamed to "foo" on a file system that ignores case, both calls find the same inode
  // with one link, and the name is free. Two hard links "a" and "b" also share an inode, but their
  // link count is 2, so renaming one to the other is a conflict. Directories skip the count,
  // because theirs is commonly above 1 without any hard links.
  const bool same_entry = lstat(own.get(), &own_sb) == 0 && own_sb.st_dev == sb.st_dev && own_sb.st_ino == sb.st_ino &&
                          (S_ISDIR(sb.st_mode) || sb.st_nlink == 1);
  return !same_entry;
}

// Flags the rows that collide with the row at link and tells whether the row itself collides.
bool check_conflicts(MorvekRenamerModel *model, GList *link) {
  MorvekRenamerModelItem *item = item_of(link);
  const gchar *new_name = item->name;
  const gchar *old_name = morvek_file_get_display_name(item->file);
  MorvekVfsPath *parent = morvek_vfs_path_get_parent(morvek_file_get_path(item->file));

  // A bad name is a conflict by itself, but the loop below still runs so that rows clashing with
  // it are flagged too.
  bool collision = new_name != nullptr && (!name_is_valid(new_name) || loses_bytes(item->file, new_name));
  // A new name that some listed file in the folder has now is the batch's own business (a chain or
  // a swap that the run orders); any other existing file would be in the way.
  bool name_in_batch = false;
  // For a swap of "a" and "b", the first row's new name "b" is the second row's old name, so
  // name_in_batch keeps the disk check from objecting, and their new names differ, so neither row
  // is flagged. If both become "x" instead, the first row passes while the second is still dirty;
  // the second then meets the finished first row and flags both.
  for (GList *lp = priv(model)->items; lp != nullptr; lp = lp->next) {
    if (lp == link) continue;
    MorvekRenamerModelItem *other = item_of(lp);
    MorvekVfsPath *other_parent = morvek_vfs_path_get_parent(morvek_file_get_path(other->file));
    // Equal names clash only within one folder.
    if (parent == nullptr || other_parent == nullptr || !morvek_vfs_path_equal(parent, other_parent)) continue;
    const gchar *other_old = morvek_file_get_display_name(other->file);
    if (new_name != nullptr && strcmp(new_name, other_old) == 0) name_in_batch = true;
    // A dirty row's new name is stale. It makes the comparison itself when its turn comes, by
    // which time this row is done. Its old name is still good, which is why name_in_batch is
    // settled before this line.
    if ((other->flags & ITEM_DIRTY) != 0) continue;

    bool collide;
    // A row that gets a new name is compared with the name the other will end up with, new or old.
    // A row that keeps its name can only clash with a new name of another.
    if (new_name != nullptr)
      collide = strcmp(new_name, other->name != nullptr ? other->name : other_old) == 0;
    else
      collide = other->name != nullptr && strcmp(old_name, other->name) == 0;
    if (!collide) continue;
    collision = true;
    if ((other->flags & ITEM_CONFLICT) == 0) {
      other->flags |= ITEM_CONFLICT;
      emit_row_changed(model, lp);
    }
  }
  // The disk is consulted last, when the list alone shows no clash, which spares file system
  // calls.
  if (!collision && new_name != nullptr && !name_in_batch && parent != nullptr &&
      !morvek_file_is_desktop_file(item->file))
    collision = exists_in_folder(parent, new_name, item->file);
  return collision;
}

// One step of the recomputation: TRUE while rows may still need it.
bool update_step(MorvekRenamerModel *model) {
  MorvekRenamerModelPrivate *p = priv(model);
  if (p->frozen || p->items == nullptr) return false;
  guint index = 0;
  for (GList *lp = p->items; lp != nullptr; lp = lp->next, ++index) {
    MorvekRenamerModelItem *item = item_of(lp);
    if ((item->flags & ITEM_DIRTY) == 0) continue;
    // Read before the flags are cleared, or the request to announce the row would be lost.
    bool changed = (item->flags & ITEM_CHANGED) != 0;
    item->flags &= ~(ITEM_CHANGED | ITEM_DIRTY);

    // The dirty flag is already cleared at this point, so if the row is marked again during the
    // call, the mark survives and the row is computed once more.
    gchar *candidate = compute_name(p, item->file, index);
    if (g_strcmp0(candidate, item->name) == 0) {
      g_free(candidate);
    } else {
      g_free(item->name);
      // The row takes over the string from compute_name.
      item->name = candidate;
      changed = true;
    }

    const bool conflict = check_conflicts(model, lp);
    if (conflict != ((item->flags & ITEM_CONFLICT) != 0)) {
      item->flags ^= ITEM_CONFLICT;
      changed = true;
    }
    // Stops after one visible change to let the main loop breathe; rows that come out the same are
    // passed over within the same step. Three dirty rows that all get new names therefore take
    // four runs, the last of which finds nothing and ends the source.
    if (changed) {
      emit_row_changed(model, lp);
      return true;
    }
  }
  return false;
}

gboolean update_idle(gpointer data) {
  // GLib runs idle callbacks without the GDK lock, while the row signals may reach widgets.
  gdk_threads_enter();
  const bool more = update_step(MORVEK_RENAMER_MODEL(data));
  gdk_threads_leave();
  return more;
}

// New info may alter what the renamer proposes, so the row is recomputed. While frozen, the info
// is still updated but the row is merely redrawn, since thawing recomputes everything anyway.
void file_changed(MorvekFileMonitor *, MorvekFile *file, MorvekRenamerModel *model) {
  GList *lp = find_file(model, file);
  if (lp == nullptr) return;
  MorvekRenamerModelItem *item = item_of(lp);
  if (!morvek_vfs_info_matches(item->info, morvek_file_get_info(file))) {
    MorvekVfsInfo *info = morvek_vfs_info_ref(morvek_file_get_info(file));
    morvek_vfs_info_unref(item->info);
    item->info = info;
    if (!priv(model)->frozen) {
      item->flags |= ITEM_CHANGED;
      mark_dirty(model, item);
      return;
    }
  }
  emit_row_changed(model, lp);
}

// Takes effect while frozen too, so the list may shrink during that time.
void file_destroyed(MorvekFileMonitor *, MorvekFile *file, MorvekRenamerModel *model) {
  if (GList *lp = find_file(model, file)) remove_link(model, lp);
}

// Tree model.

GtkTreeModelFlags get_flags(GtkTreeModel *) {
  // Iterators persist because they point at list links, which survive insertion, reordering and
  // the removal of other rows.
  return static_cast<GtkTreeModelFlags>(GTK_TREE_MODEL_ITERS_PERSIST | GTK_TREE_MODEL_LIST_ONLY);
}

gint get_n_columns(GtkTreeModel *) { return MORVEK_RENAMER_MODEL_N_COLUMNS; }

GType get_column_type(GtkTreeModel *, gint column) {
  switch (column) {
    case MORVEK_RENAMER_MODEL_COLUMN_CONFLICT:
      return G_TYPE_BOOLEAN;
    case MORVEK_RENAMER_MODEL_COLUMN_FILE:
      return MORVEK_TYPE_FILE;
    case MORVEK_RENAMER_MODEL_COLUMN_NEWNAME:
    case MORVEK_RENAMER_MODEL_COLUMN_OLDNAME:
      return G_TYPE_STRING;
    default:
      g_assert_not_reached();
  }
  return G_TYPE_INVALID;
}

gboolean get_iter(GtkTreeModel *tree_model, GtkTreeIter *iter, GtkTreePath *path) {
  auto *model = MORVEK_RENAMER_MODEL(tree_model);
  MK_RETURN_VAL_IF_FAIL(gtk_tree_path_get_depth(path) > 0, FALSE);
  const gint index = gtk_tree_path_get_indices(path)[0];
  // g_list_nth takes an unsigned number, so a negative index is ruled out first.
  GList *lp = index >= 0 ? g_list_nth(priv(model)->items, index) : nullptr;
  if (lp == nullptr) return FALSE;
  set_iter(model, iter, lp);
  return TRUE;
}

GtkTreePath *get_path(GtkTreeModel *tree_model, GtkTreeIter *iter) {
  auto *model = MORVEK_RENAMER_MODEL(tree_model);
  MK_RETURN_VAL_IF_FAIL(iter->stamp == priv(model)->stamp, NULL);
  const gint index = g_list_position(priv(model)->items, static_cast<GList *>(iter->user_data));
  // The position is -1 when the link is not in the list, which gives NULL.
  return index >= 0 ? gtk_tree_path_new_from_indices(index, -1) : nullptr;
}

void get_value(GtkTreeModel *tree_model, GtkTreeIter *iter, gint column, GValue *value) {
  auto *model = MORVEK_RENAMER_MODEL(tree_model);
  MK_RETURN_IF_FAIL(iter->stamp == priv(model)->stamp);
  MorvekRenamerModelItem *item = item_of(static_cast<GList *>(iter->user_data));
  switch (column) {
    case MORVEK_RENAMER_MODEL_COLUMN_CONFLICT:
      g_value_init(value, G_TYPE_BOOLEAN);
      g_value_set_boolean(value, (item->flags & ITEM_CONFLICT) != 0);
      break;
    case MORVEK_RENAMER_MODEL_COLUMN_FILE:
      g_value_init(value, MORVEK_TYPE_FILE);
      g_value_set_object(value, item->file);
      break;
    case MORVEK_RENAMER_MODEL_COLUMN_NEWNAME:
      g_value_init(value, G_TYPE_STRING);
      // A row that keeps its name but is in conflict shows that name, so the user can see what the
      // other row clashes with. Other rows without a new name show an empty cell.
      if (item->name != nullptr)
        g_value_set_string(value, item->name);
      else if ((item->flags & ITEM_CONFLICT) != 0)
        g_value_set_string(value, morvek_file_get_display_name(item->file));
      else
        g_value_set_static_string(value, "");
      break;
    case MORVEK_RENAMER_MODEL_COLUMN_OLDNAME:
      g_value_init(value, G_TYPE_STRING);
      g_value_set_string(value, morvek_file_get_display_name(item->file));
      break;
    default:
      g_assert_not_reached();
  }
}

gboolean iter_next(GtkTreeModel *tree_model, GtkTreeIter *iter) {
  auto *model = MORVEK_RENAMER_MODEL(tree_model);
  MK_RETURN_VAL_IF_FAIL(iter->stamp == priv(model)->stamp, FALSE);
  GList *next = static_cast<GList *>(iter->user_data)->next;
  if (next == nullptr) return FALSE;
  iter->user_data = next;
  return TRUE;
}

gboolean iter_nth_child(GtkTreeModel *tree_model, GtkTreeIter *iter, GtkTreeIter *parent, gint n) {
  auto *model = MORVEK_RENAMER_MODEL(tree_model);
  // Rows have no children, so only the top level, a NULL parent, can be asked for.
  if (parent != nullptr || n < 0) return FALSE;
  GList *lp = g_list_nth(priv(model)->items, n);
  if (lp == nullptr) return FALSE;
  set_iter(model, iter, lp);
  return TRUE;
}

gboolean iter_children(GtkTreeModel *tree_model, GtkTreeIter *iter, GtkTreeIter *parent) {
  return iter_nth_child(tree_model, iter, parent, 0);
}

gboolean iter_has_child(GtkTreeModel *, GtkTreeIter *) { return FALSE; }

gint iter_n_children(GtkTreeModel *tree_model, GtkTreeIter *iter) {
  // A NULL iterator stands for the top level, whose children are the rows.
  return iter == nullptr ? static_cast<gint>(g_list_length(priv(MORVEK_RENAMER_MODEL(tree_model))->items)) : 0;
}

gboolean iter_parent(GtkTreeModel *, GtkTreeIter *, GtkTreeIter *) { return FALSE; }

}  // namespace

static void morvek_renamer_model_tree_model_init(GtkTreeModelIface *iface) {
  iface->get_flags = get_flags;
  iface->get_n_columns = get_n_columns;
  iface->get_column_type = get_column_type;
  iface->get_iter = get_iter;
  iface->get_path = get_path;
  iface->get_value = get_value;
  iface->iter_next = iter_next;
  iface->iter_children = iter_children;
  iface->iter_has_child = iter_has_child;
  iface->iter_n_children = iter_n_children;
  iface->iter_nth_child = iter_nth_child;
  iface->iter_parent = iter_parent;
}

static void morvek_renamer_model_init(MorvekRenamerModel *self) {
  MorvekRenamerModelPrivate *p = morvek_renamer_model_get_instance_private(self);
  p->stamp = static_cast<gint>(g_random_int());
  p->file_monitor = morvek::RefPtr<MorvekFileMonitor>::adopt(morvek_file_monitor_get_default());
  // The handlers get the model without a reference, so finalize has to disconnect them.
  g_signal_connect(p->file_monitor.get(), "file-changed", G_CALLBACK(file_changed), self);
  g_signal_connect(p->file_monitor.get(), "file-destroyed", G_CALLBACK(file_destroyed), self);
}

static void morvek_renamer_model_finalize(GObject *object) {
  auto *model = MORVEK_RENAMER_MODEL(object);
  MorvekRenamerModelPrivate *p = priv(model);
  // Comes first, because both set_renamer and update_destroyed would otherwise notify on the dying
  // object.
  p->finalizing = true;
  morvek_renamer_model_set_renamer(model, nullptr);
  g_list_free_full(p->items, reinterpret_cast<GDestroyNotify>(item_free));
  p->items = nullptr;
  g_signal_handlers_disconnect_by_data(p->file_monitor.get(), model);
  // Removing the source calls update_destroyed, which uses the private data, so this must precede
  // the parent's finalize.
  if (p->update_id != 0) g_source_remove(p->update_id);
  G_OBJECT_CLASS(morvek_renamer_model_parent_class)->finalize(object);
}

static void morvek_renamer_model_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  auto *model = MORVEK_RENAMER_MODEL(object);
  switch (prop_id) {
    case PROP_CAN_RENAME:
      g_value_set_boolean(value, morvek_renamer_model_get_can_rename(model));
      break;
    case PROP_FROZEN:
      g_value_set_boolean(value, morvek_renamer_model_get_frozen(model));
      break;
    case PROP_MODE:
      g_value_set_enum(value, morvek_renamer_model_get_mode(model));
      break;
    case PROP_RENAMER:
      g_value_set_object(value, morvek_renamer_model_get_renamer(model));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

static void morvek_renamer_model_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  auto *model = MORVEK_RENAMER_MODEL(object);
  switch (prop_id) {
    case PROP_FROZEN:
      morvek_renamer_model_set_frozen(model, g_value_get_boolean(value));
      break;
    case PROP_MODE:
      morvek_renamer_model_set_mode(model, static_cast<MorvekRenamerMode>(g_value_get_enum(value)));
      break;
    case PROP_RENAMER:
      morvek_renamer_model_set_renamer(model, static_cast<MorvekxRenamer *>(g_value_get_object(value)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

static void morvek_renamer_model_class_init(MorvekRenamerModelClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->finalize = morvek_renamer_model_finalize;
  gobject_class->get_property = morvek_renamer_model_get_property;
  gobject_class->set_property = morvek_renamer_model_set_property;

  // Read-only, since it is derived from the rows and the pending update on each query.
  properties[PROP_CAN_RENAME] = g_param_spec_boolean("can-rename", "can-rename", "can-rename", FALSE, G_PARAM_READABLE);
  properties[PROP_FROZEN] = g_param_spec_boolean("frozen", "frozen", "frozen", FALSE, G_PARAM_READWRITE);
  properties[PROP_MODE] =
      g_param_spec_enum("mode", "mode", "mode", MORVEK_TYPE_RENAMER_MODE, MORVEK_RENAMER_MODE_NAME, G_PARAM_READWRITE);
  properties[PROP_RENAMER] =
      g_param_spec_object("renamer", "renamer", "renamer", MORVEKX_TYPE_RENAMER, G_PARAM_READWRITE);
  g_object_class_install_properties(gobject_class, N_PROPERTIES, properties);
}

MorvekRenamerModel *morvek_renamer_model_new(void) {
  return MORVEK_RENAMER_MODEL(g_object_new(MORVEK_TYPE_RENAMER_MODEL, nullptr));
}

MorvekRenamerMode morvek_renamer_model_get_mode(MorvekRenamerModel *renamer_model) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_RENAMER_MODEL(renamer_model), MORVEK_RENAMER_MODE_NAME);
  return priv(renamer_model)->mode;
}

void morvek_renamer_model_set_mode(MorvekRenamerModel *renamer_model, MorvekRenamerMode mode) {
  MK_RETURN_IF_FAIL(MORVEK_IS_RENAMER_MODEL(renamer_model));
  MorvekRenamerModelPrivate *p = priv(renamer_model);
  // Setting the same mode again costs no recomputation.
  if (p->mode == mode) return;
  p->mode = mode;
  mark_all_dirty(renamer_model);
  g_object_notify_by_pspec(G_OBJECT(renamer_model), properties[PROP_MODE]);
}

MorvekxRenamer *morvek_renamer_model_get_renamer(MorvekRenamerModel *renamer_model) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_RENAMER_MODEL(renamer_model), NULL);
  return priv(renamer_model)->renamer;
}

// Takes its own reference. With NULL, compute_name proposes nothing, so the new names disappear at
// the next update.
void morvek_renamer_model_set_renamer(MorvekRenamerModel *renamer_model, MorvekxRenamer *renamer) {
  MK_RETURN_IF_FAIL(MORVEK_IS_RENAMER_MODEL(renamer_model));
  MK_RETURN_IF_FAIL(renamer == NULL || MORVEKX_IS_RENAMER(renamer));
  MorvekRenamerModelPrivate *p = priv(renamer_model);
  if (p->renamer != nullptr) {
    // The renamer may live on elsewhere, and its signal would then reach a model that no longer
    // uses it or no longer exists.
    g_signal_handlers_disconnect_by_func(p->renamer, reinterpret_cast<gpointer>(mark_all_dirty), renamer_model);
    g_object_unref(p->renamer);
  }
  p->renamer = renamer;
  if (renamer != nullptr) {
    g_object_ref(renamer);
    // Connected swapped, so that the model arrives as the first argument of mark_all_dirty.
    g_signal_connect_swapped(renamer, "changed", G_CALLBACK(mark_all_dirty), renamer_model);
  }
  if (p->finalizing) return;
  mark_all_dirty(renamer_model);
  g_object_notify_by_pspec(G_OBJECT(renamer_model), properties[PROP_RENAMER]);
}

gboolean morvek_renamer_model_get_frozen(MorvekRenamerModel *renamer_model) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_RENAMER_MODEL(renamer_model), FALSE);
  return priv(renamer_model)->frozen;
}

void morvek_renamer_model_set_frozen(MorvekRenamerModel *renamer_model, gboolean frozen) {
  MK_RETURN_IF_FAIL(MORVEK_IS_RENAMER_MODEL(renamer_model));
  MorvekRenamerModelPrivate *p = priv(renamer_model);
  // A gboolean can hold any integer; without this, 2 would count as different from TRUE below.
  frozen = frozen != FALSE;
  if (p->frozen == frozen) return;
  // The steps below can announce can-rename more than once. Holding notifications back merges them
  // into one, sent when the new state is complete.
  g_object_freeze_notify(G_OBJECT(renamer_model));
  p->frozen = frozen;
  if (frozen) {
    // update_destroyed clears the id. Rows not yet computed keep their dirty flag.
    if (p->update_id != 0) g_source_remove(p->update_id);
  } else {
    // The frozen field is already FALSE here; otherwise schedule_update would refuse to start the
    // source.
    mark_all_dirty(renamer_model);
  }
  g_object_notify_by_pspec(G_OBJECT(renamer_model), properties[PROP_CAN_RENAME]);
  g_object_notify_by_pspec(G_OBJECT(renamer_model), properties[PROP_FROZEN]);
  g_object_thaw_notify(G_OBJECT(renamer_model));
}

gboolean morvek_renamer_model_get_can_rename(MorvekRenamerModel *renamer_model) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_RENAMER_MODEL(renamer_model), FALSE);
  MorvekRenamerModelPrivate *p = priv(renamer_model);
  // A pending update means that names or conflicts may still change, so the answer is no until it
  // is over.
  if (p->renamer == nullptr || p->frozen || p->update_id != 0 || p->items == nullptr) return FALSE;
  bool any_name = false;
  for (GList *lp = p->items; lp != nullptr; lp = lp->next) {
    // A single conflict blocks the whole batch. Otherwise one row with a new name is enough, even
    // if the others keep theirs.
    if ((item_of(lp)->flags & ITEM_CONFLICT) != 0) return FALSE;
    any_name = any_name || item_of(lp)->name != nullptr;
  }
  return any_name;
}

void morvek_renamer_model_insert(MorvekRenamerModel *renamer_model, MorvekFile *file, gint position) {
  MK_RETURN_IF_FAIL(MORVEK_IS_RENAMER_MODEL(renamer_model));
  MK_RETURN_IF_FAIL(MORVEK_IS_FILE(file));
  MorvekRenamerModelPrivate *p = priv(renamer_model);
  // A file is listed once; inserting it again is ignored and does not move it.
  if (find_file(renamer_model, file) != nullptr) return;

  auto *item = g_slice_new0(MorvekRenamerModelItem);
  item->file = MORVEK_FILE(g_object_ref(file));
  item->info = morvek_vfs_info_ref(morvek_file_get_info(file));
  const gint length = static_cast<gint>(g_list_length(p->items));
  // A negative or too large position appends: with 3 rows, both -1 and 7 become 3.
  if (position < 0 || position > length) position = length;
  p->items = g_list_insert(p->items, item, position);

  GtkTreeIter iter;
  set_iter(renamer_model, &iter, g_list_nth(p->items, position));
  GtkTreePath *path = gtk_tree_path_new_from_indices(position, -1);
  // Views learn of the row before it has a new name; the idle update fills that in later.
  gtk_tree_model_row_inserted(GTK_TREE_MODEL(renamer_model), path, &iter);
  gtk_tree_path_free(path);
  mark_dirty(renamer_model, item);
}

// Moves the rows at tree_paths into the gap before the row now at position, keeping their relative
// order; a negative or too large position means the end. With rows A B C D E, paths 0 and 3 and
// position 2, the keys are 2, 1, 3, 2 and 5, which sorts to B A D C E with new_order 1, 0, 3, 2,
// 4.
void morvek_renamer_model_reorder(MorvekRenamerModel *renamer_model, GList *tree_paths, gint position) {
  MK_RETURN_IF_FAIL(MORVEK_IS_RENAMER_MODEL(renamer_model));
  MorvekRenamerModelPrivate *p = priv(renamer_model);
  const gint count = static_cast<gint>(g_list_length(p->items));
  // With fewer than two rows there is nothing to move, and the code below can count on a first
  // entry.
  if (count < 2) return;
  if (position < 0 || position > count) position = count;

  // key is the sort position, index the row's old place.
  struct Entry {
    gint key;
    gint index;
    GList *link;
  };
  std::vector<Entry> entries;
  entries.reserve(count);
  gint index = 0;
  for (GList *lp = p->items; lp != nullptr; lp = lp->next, ++index)
    entries.push_back({index < position ? index : index + 1, index, lp});
  for (GList *lp = tree_paths; lp != nullptr; lp = lp->next) {
    auto *path = static_cast<GtkTreePath *>(lp->data);
    if (gtk_tree_path_get_depth(path) < 1) continue;
    // Rows from position on had their key raised by one, so this value belongs to the moved rows
    // alone. An index outside the list is clamped to the first or last row.
    entries[std::clamp(gtk_tree_path_get_indices(path)[0], 0, count - 1)].key = position;
  }
  // std::sort is not stable, so the old index breaks ties and keeps moved rows in order.
  std::sort(entries.begin(), entries.end(),
            [](const Entry &a, const Entry &b) { return a.key != b.key ? a.key < b.key : a.index < b.index; });

  // Relinking the existing links keeps every iterator valid.
  std::vector<gint> new_order(count);
  for (gint i = 0; i < count; ++i) {
    GList *link = entries[i].link;
    link->prev = i > 0 ? entries[i - 1].link : nullptr;
    link->next = i + 1 < count ? entries[i + 1].link : nullptr;
    // GTK expects the old index stored at each new place, not the other way round.
    new_order[i] = entries[i].index;
  }
  p->items = entries[0].link;

  // The empty path, together with a NULL iterator, names the top level as the parent of the
  // reordered rows.
  GtkTreePath *root = gtk_tree_path_new();
  gtk_tree_model_rows_reordered(GTK_TREE_MODEL(renamer_model), root, nullptr, new_order.data());
  gtk_tree_path_free(root);
  mark_all_dirty(renamer_model);
}

void morvek_renamer_model_remove(MorvekRenamerModel *renamer_model, GtkTreePath *path) {
  MK_RETURN_IF_FAIL(MORVEK_IS_RENAMER_MODEL(renamer_model));
  MK_RETURN_IF_FAIL(path != NULL);
  GtkTreeIter iter;
  // A path outside the list is ignored.
  if (!get_iter(GTK_TREE_MODEL(renamer_model), &iter, path)) return;
  remove_link(renamer_model, static_cast<GList *>(iter.user_data));
}

// Removes rows from the head, so views get a row-deleted for path 0 each time and stay in step
// with the list. Holding back notifications keeps can-rename from being announced once per row.
void morvek_renamer_model_clear(MorvekRenamerModel *renamer_model) {
  MK_RETURN_IF_FAIL(MORVEK_IS_RENAMER_MODEL(renamer_model));
  g_object_freeze_notify(G_OBJECT(renamer_model));
  while (priv(renamer_model)->items != nullptr) remove_link(renamer_model, priv(renamer_model)->items);
  g_object_thaw_notify(G_OBJECT(renamer_model));
}
