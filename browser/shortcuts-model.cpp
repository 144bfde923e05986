/*
 * Presents a flat GtkTreeModel of folders, removable volumes, a separator and bookmarks, and keeps
 * the bookmarks in step with a text file in the home folder. Rows enter through insert_row and
 * leave through remove_row, which pair each change of the vector with its tree signal; iterators
 * carry the Row pointers themselves. User edits change the rows first and then call save, which
 * rebuilds the whole file from them. A watch on the home folder leads back to load_bookmarks when
 * the file's text differs from the last text read or written. Volumes move between the rows and a
 * hidden list as their state changes.
 */
#include "browser/shortcuts-model.h"

#include <errno.h>
#include <fcntl.h>
#include <glib/gi18n-lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include "browser/bookmarks-file.h"
#include "util/gobject.h"
#include "util/check.h"
#include "util/ref-ptr.h"
#include "vfs/monitor.h"
#include "vfs/path.h"
#include "vfs/volume-manager.h"

using morvek::GCharPtr;
using morvek::GErrorPtr;
using morvek::RefPtr;

namespace {

// Sections are told apart by kind, not by fixed positions: volume_changed finds the end of the
// volumes by looking for the first separator or bookmark.
enum class RowKind { Separator = 0, SystemFolder = 1, Volume = 2, Bookmark = 3 };

// Lets RefPtr count references on MorvekVfsPath through the path's own functions.
struct PathTraits {
  static void ref(MorvekVfsPath *p) { morvek_vfs_path_ref(p); }
  static void unref(MorvekVfsPath *p) { morvek_vfs_path_unref(p); }
};
using PathPtr = RefPtr<MorvekVfsPath, PathTraits>;

// Owns one reference on file and one on volume, where set; free_row releases them. A separator has
// neither, and a row never has both.
struct Row {
  // The default makes a plain new Row() the separator.
  RowKind kind = RowKind::Separator;
  // Borrowed, and set by insert_row. The file signal handlers receive just the row and find the
  // model through it.
  MorvekShortcutsModel *model = nullptr;
  // Only bookmarks have one; empty means the file's display name.
  std::string name;
  // Set for system folders and bookmarks. It stays watched, with two handlers connected, from
  // insert_row until free_row.
  MorvekFile *file = nullptr;
  MorvekVfsVolume *volume = nullptr;
  // The bookmark's line as read from the file, written back as it stood while the bookmark is
  // unchanged (other programs may space or escape it their own way). Empty once it no longer holds.
  std::string line;
  // The path that line stood for when it was read. Once the file's path differs from it, the line
  // is out of date and a new one is formatted.
  PathPtr line_path;
  // Lines of the file that stood before this bookmark and give no row of their own (comments,
  // blank lines, folders that are missing or not mounted just now). They are the user's, and
  // other programs' data: every rewrite keeps them at their place.
  std::vector<std::string> kept_before;
};

}  // namespace

struct _MorvekShortcutsModel {
  GObject __parent__;
};

// A volume known to the model is either in a row or in hidden_volumes, not in both, and the
// reference belongs to whichever holds it.
struct MorvekShortcutsModelPrivate {
  // In display order; the rows' addresses are the iterators, so they stay put while rows move.
  std::vector<Row *> rows;
  // Volumes that exist but are not shown; one reference each.
  std::vector<MorvekVfsVolume *> hidden_volumes;
  RefPtr<MorvekVfsVolumeManager> volume_manager;
  RefPtr<MorvekVfsMonitor> monitor;
  // The watch on the home folder; null if it could not be set.
  MorvekVfsMonitorHandle *handle = nullptr;
  // Both paths are kept beside their string forms below: the paths are compared with event paths,
  // the strings go to the file calls.
  PathPtr home_path;
  PathPtr bookmarks_path;
  std::string home_dir;
  std::string bookmarks_file;
  // Lines after the last bookmark that give no row.
  std::vector<std::string> kept_tail;
  // The file's text as last read or written: an event that finds the same text is our own write
  // (or a touch) and costs no reload.
  std::string content;
  // FALSE while the file exists but could not be read: writing then would replace the user's
  // bookmarks with the few the model knows.
  bool content_known = true;
};

static void morvek_shortcuts_model_tree_model_init(GtkTreeModelIface *iface);
static void morvek_shortcuts_model_drag_source_init(GtkTreeDragSourceIface *iface);

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE_AND_CODE(MorvekShortcutsModel, morvek_shortcuts_model, G_TYPE_OBJECT, MorvekShortcutsModelPrivate, G_IMPLEMENT_INTERFACE(GTK_TYPE_TREE_MODEL, morvek_shortcuts_model_tree_model_init)
                                G_IMPLEMENT_INTERFACE(GTK_TYPE_TREE_DRAG_SOURCE,
                                                      morvek_shortcuts_model_drag_source_init))

namespace {

// Holds no reference; a weak pointer clears it when the last user lets go.
MorvekShortcutsModel *default_model;

MorvekShortcutsModelPrivate *priv_of(MorvekShortcutsModel *model) {
  return static_cast<MorvekShortcutsModelPrivate *>(morvek_shortcuts_model_get_instance_private(model));
}

Row *row_of(GtkTreeIter *iter) { return static_cast<Row *>(iter->user_data); }

// The stamp is a constant 0 and is not checked anywhere here, so an iterator is good exactly as
// long as its row exists.
void set_iter(GtkTreeIter *iter, Row *row) {
  iter->stamp = 0;
  iter->user_data = row;
  iter->user_data2 = nullptr;
  iter->user_data3 = nullptr;
}

// Compares addresses without reading through row, and gives -1 for a row that is not in the list.
gint index_of(MorvekShortcutsModelPrivate *priv, const Row *row) {
  auto it = std::find(priv->rows.begin(), priv->rows.end(), row);
  return it == priv->rows.end() ? -1 : gint(it - priv->rows.begin());
}

// Gives -1 for a null path and for a path of any depth but 1, since a flat list has no deeper
// rows.
gint index_of_path(GtkTreePath *path) {
  if (path == nullptr || gtk_tree_path_get_depth(path) != 1) return -1;
  return gtk_tree_path_get_indices(path)[0];
}

GtkTreePath *path_at(gint index) { return gtk_tree_path_new_from_indices(index, -1); }

// Both conditions must hold: a fixed disk stays hidden although present, and so does a removable
// drive without a medium.
bool volume_shown(MorvekVfsVolume *volume) {
  return morvek_vfs_volume_is_present(volume) && morvek_vfs_volume_is_removable(volume);
}

// Does nothing for a row that is not in the list, as no path could be given for it.
void emit_row_changed(MorvekShortcutsModel *model, Row *row) {
  const gint index = index_of(priv_of(model), row);
  if (index < 0) return;
  GtkTreePath *path = path_at(index);
  GtkTreeIter iter;
  set_iter(&iter, row);
  gtk_tree_model_row_changed(GTK_TREE_MODEL(model), path, &iter);
  gtk_tree_path_free(path);
}

bool save(MorvekShortcutsModel *model, GError **error = nullptr);
// FALSE with error when the bookmarks file could not be written after the removal.
bool remove_row(MorvekShortcutsModel *model, gint index, bool save_after, GError **error = nullptr);

// A file that stops being a directory loses its row, and for a bookmark the list is saved without
// it. The row is freed by that call, hence the return before anything else can use it.
void file_changed(MorvekFile *file, Row *row) {
  MorvekShortcutsModel *model = row->model;
  if (!morvek_file_is_directory(file)) {
    remove_row(model, index_of(priv_of(model), row), true);
    return;
  }
  emit_row_changed(model, row);
}

// The removal also disconnects this handler and drops the row's reference on the file. For a
// bookmark it rewrites the bookmarks file as well.
void file_destroyed(MorvekFile *, Row *row) {
  MorvekShortcutsModel *model = row->model;
  remove_row(model, index_of(priv_of(model), row), true);
}

// Takes over the row and its references. The row must be in the vector before the signal goes out,
// because listeners query the model from inside it. An index out of range is clamped: with 6 rows,
// 99 appends at 6 and -1 inserts at 0.
void insert_row(MorvekShortcutsModel *model, Row *row, gint index) {
  MorvekShortcutsModelPrivate *priv = priv_of(model);
  row->model = model;
  if (row->file != nullptr) {
    morvek_file_watch(row->file);
    g_signal_connect(row->file, "changed", G_CALLBACK(file_changed), row);
    g_signal_connect(row->file, "destroy", G_CALLBACK(file_destroyed), row);
  }
  index = std::clamp(index, 0, gint(priv->rows.size()));
  priv->rows.insert(priv->rows.begin() + index, row);
  GtkTreePath *path = path_at(index);
  GtkTreeIter iter;
  set_iter(&iter, row);
  gtk_tree_model_row_inserted(GTK_TREE_MODEL(model), path, &iter);
  gtk_tree_path_free(path);
}

// The handlers carry the row as their data, so matching on it removes both of them before the
// memory goes. The "changed" handler of a volume belongs to the model instead and survives this
// call; whoever gives the volume up must disconnect it.
void free_row(Row *row) {
  if (row->file != nullptr) {
    g_signal_handlers_disconnect_matched(row->file, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, row);
    morvek_file_unwatch(row->file);
    g_object_unref(row->file);
  }
  if (row->volume != nullptr) g_object_unref(row->volume);
  delete row;
}

// The kept lines of a vanishing bookmark move to the next bookmark, so that they keep their place
// in the file.
void hand_on_kept_lines(MorvekShortcutsModelPrivate *priv, gint index, Row *row) {
  // The row has already left the vector, so index now names the row after it. Going in at the
  // front preserves the file's order: if A held "#x" and B held "#y", removing A leaves B with
  // "#x", "#y". With no later bookmark the lines go to the front of kept_tail.
  if (row->kept_before.empty()) return;
  std::vector<std::string> *into = &priv->kept_tail;
  for (gsize n = gsize(index); n < priv->rows.size(); ++n)
    if (priv->rows[n]->kind == RowKind::Bookmark) {
      into = &priv->rows[n]->kept_before;
      break;
    }
  into->insert(into->begin(), row->kept_before.begin(), row->kept_before.end());
}

// The row leaves the vector before row_deleted is sent, as GTK expects, and is freed last because
// its kind and kept lines are still needed. An index outside the list, including the -1 from
// index_of, counts as success.
bool remove_row(MorvekShortcutsModel *model, gint index, bool save_after, GError **error) {
  MorvekShortcutsModelPrivate *priv = priv_of(model);
  if (index < 0 || gsize(index) >= priv->rows.size()) return true;
  Row *row = priv->rows[gsize(index)];
  priv->rows.erase(priv->rows.begin() + index);
  GtkTreePath *path = path_at(index);
  gtk_tree_model_row_deleted(GTK_TREE_MODEL(model), path);
  gtk_tree_path_free(path);
  const bool bookmark = row->kind == RowKind::Bookmark;
  if (bookmark) hand_on_kept_lines(priv, index, row);
  free_row(row);
  // Without a save the result is true. Rows that are not bookmarks do not appear in the file, so
  // removing them writes nothing.
  return !(bookmark && save_after) || save(model, error);
}

// Reading and writing the bookmarks file.

bool read_file(const std::string &file_name, std::string &content, bool &readable) {
  gchar *data = nullptr;
  gsize length = 0;
  GError *error = nullptr;
  if (!g_file_get_contents(file_name.c_str(), &data, &length, &error)) {
    readable = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    if (!readable) g_warning("Failed to read `%s': %s", file_name.c_str(), error->message);
    g_error_free(error);
    content.clear();
    return false;
  }
  readable = true;
  content.assign(data, length);
  g_free(data);
  return true;
}

// A bookmark row for the line, or NULL when it names nothing the model can show.
Row *row_for_line(std::string_view line) {
  // On success the row takes over both the file reference and the path reference; each early
  // return has to release what it holds by then.
  morvek::bookmarks::Entry entry;
  if (!morvek::bookmarks::parse_line(line, entry)) return nullptr;
  // The path function needs a terminated C string, which a string_view does not promise.
  const std::string uri(entry.uri);
  MorvekVfsPath *path = morvek_vfs_path_new(uri.c_str(), nullptr);
  if (path == nullptr) return nullptr;
  MorvekFile *file = morvek_file_get_for_path(path, nullptr);
  if (file == nullptr || !morvek_file_is_directory(file)) {
    if (file != nullptr) g_object_unref(file);
    morvek_vfs_path_unref(path);
    return nullptr;
  }
  auto *row = new Row();
  row->kind = RowKind::Bookmark;
  row->file = file;
  row->name = std::string(entry.name);
  row->line = std::string(line);
  row->line_path = PathPtr::adopt(path);
  return row;
}

// Appends the bookmarks after the rows already there, so the other sections must be in place and
// old bookmarks gone. Lines without a row collect until the next bookmark takes them: "#note", A,
// "missing", B, "#end" gives A the first, B the third, and kept_tail the last.
void load_bookmarks(MorvekShortcutsModel *model) {
  MorvekShortcutsModelPrivate *priv = priv_of(model);
  bool readable = true;
  read_file(priv->bookmarks_file, priv->content, readable);
  priv->content_known = readable;
  // Removing the old bookmarks may have handed their kept lines to this list; the file just read
  // supplies them again.
  priv->kept_tail.clear();
  std::vector<std::string> kept;
  gint position = gint(priv->rows.size());
  for (std::string_view line : morvek::bookmarks::split_lines(priv->content)) {
    Row *row = row_for_line(line);
    if (row == nullptr) {
      kept.emplace_back(line);
      continue;
    }
    row->kept_before = std::move(kept);
    // A moved-from vector has no promised content, so it is emptied explicitly before it collects
    // again.
    kept.clear();
    insert_row(model, row, position++);
  }
  priv->kept_tail = std::move(kept);
}

// Rebuilds the file's text in display order, ending each line with a newline. It mirrors
// load_bookmarks: kept lines, then their bookmark, and the tail at the end.
std::string bookmarks_text(MorvekShortcutsModelPrivate *priv) {
  std::string text;
  auto add = [&text](std::string_view line) {
    text.append(line);
    text.push_back('\n');
  };
  for (Row *row : priv->rows) {
    if (row->kind != RowKind::Bookmark) continue;
    for (const std::string &line : row->kept_before) add(line);
    MorvekVfsPath *path = morvek_file_get_path(row->file);
    // The original line is reused only while it still fits. A rename clears it, a new bookmark has
    // none, and a file whose path has changed no longer matches line_path; these get a newly
    // formatted line.
    if (!row->line.empty() && row->line_path && morvek_vfs_path_equal(row->line_path.get(), path)) {
      add(row->line);
    } else {
      GCharPtr uri(morvek_vfs_path_dup_uri(path));
      add(morvek::bookmarks::format_line(uri.get(), row->name));
    }
  }
  for (const std::string &line : priv->kept_tail) add(line);
  return text;
}

// One write may take just part of the text: if 60 of 100 bytes go out, the loop continues at byte
// 60 with 40 left. A call interrupted by a signal is repeated. On failure errno is left for the
// caller.
bool write_all(int fd, const std::string &text) {
  const char *p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= size_t(n);
  }
  return true;
}

// Every failure is logged; the one that a user's own action caused is also handed back through
// error so that the window that asked can say the change was not kept.
bool save(MorvekShortcutsModel *model, GError **error) {
  MorvekShortcutsModelPrivate *priv = priv_of(model);
  if (!priv->content_known) {
    g_warning("Not writing `%s': it could not be read, and writing would lose its bookmarks",
              priv->bookmarks_file.c_str());
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
                _("\"%s\" could not be read, and writing it would lose its bookmarks"), priv->bookmarks_file.c_str());
    return false;
  }
  const std::string text = bookmarks_text(priv);
  // The temporary file is in the same folder as the target, so rename can replace the target in
  // one step and readers see either the old text or the new. g_mkstemp fills in the X characters
  // in place, so tmp_name then holds the real name.
  std::string tmp_name = priv->home_dir + "/.gtk-bookmarks.XXXXXX";
  const int fd = g_mkstemp(tmp_name.data());
  if (fd < 0) {
    // Saved at once because the logging call may overwrite errno.
    const int saved_errno = errno;
    g_warning("Failed to open `%s' for writing: %s", tmp_name.c_str(), g_strerror(saved_errno));
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(saved_errno), _("Failed to write \"%s\": %s"),
                priv->bookmarks_file.c_str(), g_strerror(saved_errno));
    return false;
  }
  // The file keeps the permissions it had; mkstemp makes it private to the owner.
  struct stat st;
  // For example, st_mode 0100600 masked with 07777 gives 0600. Without an existing file the mode
  // is 0644.
  const mode_t mode = stat(priv->bookmarks_file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  // The chain stops at the first failure, so errno belongs to that step. fsync comes before the
  // rename so that the name does not switch to data still waiting to reach the disk.
  bool ok = write_all(fd, text) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  int saved_errno = errno;
  // close runs in either case and can itself report a late write error. An earlier failure keeps
  // its own errno.
  if (close(fd) != 0 && ok) {
    ok = false;
    saved_errno = errno;
  }
  if (ok && rename(tmp_name.c_str(), priv->bookmarks_file.c_str()) != 0) {
    ok = false;
    saved_errno = errno;
  }
  if (!ok) {
    g_warning("Failed to write `%s': %s", priv->bookmarks_file.c_str(), g_strerror(saved_errno));
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(saved_errno), _("Failed to write \"%s\": %s"),
                priv->bookmarks_file.c_str(), g_strerror(saved_errno));
    // The old bookmarks file has not been touched at this point; just the temporary one has to go.
    unlink(tmp_name.c_str());
    return false;
  }
  // Recording the text lets bookmarks_event recognise the event this write causes and skip the
  // reload.
  priv->content = text;
  return true;
}

// The home folder is watched rather than the file: programs (this one included) replace the file
// by renaming a new one over it, which a watch on the file itself would not survive.
void bookmarks_event(MorvekVfsMonitor *, MorvekVfsMonitorHandle *, MorvekVfsMonitorEvent event, MorvekVfsPath *,
                     MorvekVfsPath *event_path, gpointer user_data) {
  auto *model = MORVEK_SHORTCUTS_MODEL(user_data);
  MorvekShortcutsModelPrivate *priv = priv_of(model);
  const bool about_file = morvek_vfs_path_equal(event_path, priv->bookmarks_path.get());
  // A folder watch reports a change inside the folder without the child's name.
  const bool inside_home =
      event == MORVEK_VFS_MONITOR_EVENT_CHANGED && morvek_vfs_path_equal(event_path, priv->home_path.get());
  if (!about_file && !inside_home) return;

  std::string content;
  bool readable = true;
  read_file(priv->bookmarks_file, content, readable);
  // Readability is compared too: a file that becomes unreadable may yield the same empty text as
  // an empty file, yet content_known must change to block writing.
  if (readable == priv->content_known && content == priv->content) return;

  // Going backwards keeps the indexes still to be visited valid. Saving is off, since it would
  // overwrite the new file with the rows being discarded.
  for (gint n = gint(priv->rows.size()) - 1; n >= 0; --n)
    if (priv->rows[gsize(n)]->kind == RowKind::Bookmark) remove_row(model, n, false);
  load_bookmarks(model);
}

// Volumes.

void volume_changed(MorvekVfsVolume *volume, MorvekShortcutsModel *model) {
  MorvekShortcutsModelPrivate *priv = priv_of(model);
  for (gsize n = 0; n < priv->rows.size(); ++n) {
    Row *row = priv->rows[n];
    if (row->volume != volume) continue;
    if (volume_shown(volume)) {
      emit_row_changed(model, row);
    } else {
      // The hidden list takes its own reference first, because remove_row drops the one the row
      // holds.
      priv->hidden_volumes.push_back(MORVEK_VFS_VOLUME(g_object_ref(volume)));
      remove_row(model, gint(n), false);
    }
    return;
  }
  auto hidden = std::find(priv->hidden_volumes.begin(), priv->hidden_volumes.end(), volume);
  // A hidden volume that still should not be shown stays where it is.
  if (hidden == priv->hidden_volumes.end() || !volume_shown(volume)) return;
  priv->hidden_volumes.erase(hidden);
  gint index = 0;
  // Stops at the separator, so the new volume comes after the folders and the other volumes. With
  // four folders, one volume and the separator, index ends at 5 and the separator moves to 6.
  while (gsize(index) < priv->rows.size() && priv->rows[gsize(index)]->kind != RowKind::Separator &&
         priv->rows[gsize(index)]->kind != RowKind::Bookmark)
    ++index;
  auto *row = new Row();
  row->kind = RowKind::Volume;
  row->volume = volume;  // the hidden list's reference
  insert_row(model, row, index);
}

// Each volume starts as hidden and is then passed through volume_changed, which gives it a row if
// it qualifies. That way the choice and the position are decided in one place.
void volumes_added(MorvekVfsVolumeManager *, GList *volumes, MorvekShortcutsModel *model) {
  MorvekShortcutsModelPrivate *priv = priv_of(model);
  for (GList *lp = volumes; lp != nullptr; lp = lp->next) {
    auto *volume = MORVEK_VFS_VOLUME(lp->data);
    priv->hidden_volumes.push_back(MORVEK_VFS_VOLUME(g_object_ref(volume)));
    g_signal_connect(volume, "changed", G_CALLBACK(volume_changed), model);
    volume_changed(volume, model);
  }
}

void volumes_removed(MorvekVfsVolumeManager *, GList *volumes, MorvekShortcutsModel *model) {
  MorvekShortcutsModelPrivate *priv = priv_of(model);
  for (GList *lp = volumes; lp != nullptr; lp = lp->next) {
    auto *volume = MORVEK_VFS_VOLUME(lp->data);
    // Disconnected before the references go, as the model may hold the last one.
    g_signal_handlers_disconnect_by_func(volume, reinterpret_cast<gpointer>(volume_changed), model);
    auto hidden = std::find(priv->hidden_volumes.begin(), priv->hidden_volumes.end(), volume);
    if (hidden != priv->hidden_volumes.end()) {
      priv->hidden_volumes.erase(hidden);
      // Releases the hidden list's reference. In the other case below, remove_row releases the one
      // held by the row.
      g_object_unref(volume);
      continue;
    }
    for (gsize n = 0; n < priv->rows.size(); ++n)
      if (priv->rows[n]->volume == volume) {
        remove_row(model, gint(n), false);
        break;
      }
  }
}

// Takes over the caller's reference on path and releases it even when no file can be had; in that
// case the row is left out.
void append_system_row(MorvekShortcutsModel *model, MorvekVfsPath *path) {
  MorvekFile *file = morvek_file_get_for_path(path, nullptr);
  morvek_vfs_path_unref(path);
  if (file == nullptr) return;
  auto *row = new Row();
  row->kind = RowKind::SystemFolder;
  row->file = file;
  insert_row(model, row, gint(priv_of(model)->rows.size()));
}

}  // namespace

// The order of these steps is the display order: folders, volumes, separator, bookmarks.
// load_bookmarks appends at the end, so it has to come after the separator.
static void morvek_shortcuts_model_init(MorvekShortcutsModel *model) {
  auto *priv = priv_of(model);
  priv->home_path = PathPtr::adopt(morvek_vfs_path_get_for_home());
  priv->bookmarks_path = PathPtr::adopt(morvek_vfs_path_relative(priv->home_path.get(), ".gtk-bookmarks"));
  GCharPtr home(morvek_vfs_path_dup_string(priv->home_path.get()));
  priv->home_dir = home.get();
  GCharPtr file(morvek_vfs_path_dup_string(priv->bookmarks_path.get()));
  priv->bookmarks_file = file.get();

  append_system_row(model, morvek_vfs_path_get_for_home());
  append_system_row(model, morvek_vfs_path_get_for_trash());
  append_system_row(model, morvek_vfs_path_relative(priv->home_path.get(), "Desktop"));
  append_system_row(model, morvek_vfs_path_get_for_root());

  priv->volume_manager = RefPtr<MorvekVfsVolumeManager>::adopt(morvek_vfs_volume_manager_get_default());
  for (GList *lp = morvek_vfs_volume_manager_get_volumes(priv->volume_manager.get()); lp != nullptr; lp = lp->next) {
    auto *volume = MORVEK_VFS_VOLUME(lp->data);
    // Connected for hidden volumes as well, because only this signal tells when one becomes
    // presentable.
    g_signal_connect(volume, "changed", G_CALLBACK(volume_changed), model);
    if (volume_shown(volume)) {
      auto *row = new Row();
      row->kind = RowKind::Volume;
      row->volume = MORVEK_VFS_VOLUME(g_object_ref(volume));
      insert_row(model, row, gint(priv->rows.size()));
    } else {
      priv->hidden_volumes.push_back(MORVEK_VFS_VOLUME(g_object_ref(volume)));
    }
  }
  g_signal_connect(priv->volume_manager.get(), "volumes-added", G_CALLBACK(volumes_added), model);
  g_signal_connect(priv->volume_manager.get(), "volumes-removed", G_CALLBACK(volumes_removed), model);

  // The separator is there even with no bookmarks; it marks where volume_changed must stop.
  insert_row(model, new Row(), gint(priv->rows.size()));
  load_bookmarks(model);

  priv->monitor = RefPtr<MorvekVfsMonitor>::adopt(morvek_vfs_monitor_get_default());
  priv->handle = morvek_vfs_monitor_add_directory(priv->monitor.get(), priv->home_path.get(), bookmarks_event, model);
}

// Rows are freed directly rather than through remove_row, which would emit signals on a dying
// object and save a shrinking list. Volume handlers are disconnected before each reference is
// dropped.
static void morvek_shortcuts_model_finalize(GObject *object) {
  auto *model = MORVEK_SHORTCUTS_MODEL(object);
  MorvekShortcutsModelPrivate *priv = priv_of(model);
  for (Row *row : priv->rows) {
    if (row->volume != nullptr)
      g_signal_handlers_disconnect_by_func(row->volume, reinterpret_cast<gpointer>(volume_changed), model);
    free_row(row);
  }
  priv->rows.clear();
  for (MorvekVfsVolume *volume : priv->hidden_volumes) {
    g_signal_handlers_disconnect_by_func(volume, reinterpret_cast<gpointer>(volume_changed), model);
    g_object_unref(volume);
  }
  priv->hidden_volumes.clear();
  // The watch has the model as its user data, so it must be gone before the model's memory is.
  if (priv->handle != nullptr) morvek_vfs_monitor_remove(priv->monitor.get(), priv->handle);
  g_signal_handlers_disconnect_matched(priv->volume_manager.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, model);
  G_OBJECT_CLASS(morvek_shortcuts_model_parent_class)->finalize(object);
}

static void morvek_shortcuts_model_class_init(MorvekShortcutsModelClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = morvek_shortcuts_model_finalize;
}

// The tree model: a flat list.

static GtkTreeModelFlags model_get_flags(GtkTreeModel *) {
  // Iterators persist because they point to heap-allocated rows, which keep their addresses when
  // the vector grows or is reordered. They end when their row is removed.
  return GtkTreeModelFlags(GTK_TREE_MODEL_ITERS_PERSIST | GTK_TREE_MODEL_LIST_ONLY);
}

static gint model_get_n_columns(GtkTreeModel *) { return MORVEK_SHORTCUTS_MODEL_N_COLUMNS; }

// model_get_value initialises its result with these types, so each case there must store a value
// of the type named here.
static GType model_get_column_type(GtkTreeModel *, gint column) {
  switch (column) {
    case MORVEK_SHORTCUTS_MODEL_COLUMN_NAME:
      return G_TYPE_STRING;
    case MORVEK_SHORTCUTS_MODEL_COLUMN_FILE:
      return MORVEK_TYPE_FILE;
    case MORVEK_SHORTCUTS_MODEL_COLUMN_VOLUME:
      return MORVEK_VFS_TYPE_VOLUME;
    case MORVEK_SHORTCUTS_MODEL_COLUMN_MUTABLE:
    case MORVEK_SHORTCUTS_MODEL_COLUMN_SEPARATOR:
      return G_TYPE_BOOLEAN;
    default:
      return G_TYPE_INVALID;
  }
}

static gboolean model_get_iter(GtkTreeModel *tree_model, GtkTreeIter *iter, GtkTreePath *path) {
  MorvekShortcutsModelPrivate *priv = priv_of(MORVEK_SHORTCUTS_MODEL(tree_model));
  const gint index = index_of_path(path);
  if (index < 0 || gsize(index) >= priv->rows.size()) return FALSE;
  set_iter(iter, priv->rows[gsize(index)]);
  return TRUE;
}

// Searches the list for the row, and gives NULL for one that is no longer in it.
static GtkTreePath *model_get_path(GtkTreeModel *tree_model, GtkTreeIter *iter) {
  const gint index = index_of(priv_of(MORVEK_SHORTCUTS_MODEL(tree_model)), row_of(iter));
  return index < 0 ? nullptr : path_at(index);
}

static void model_get_value(GtkTreeModel *tree_model, GtkTreeIter *iter, gint column, GValue *value) {
  Row *row = row_of(iter);
  g_value_init(value, model_get_column_type(tree_model, column));
  switch (column) {
    case MORVEK_SHORTCUTS_MODEL_COLUMN_NAME:
      // The volume's name comes first, then a bookmark's own name, then the file's display name.
      // The separator has none of these and yields an empty string.
      if (row->volume != nullptr)
        g_value_set_string(value, morvek_vfs_volume_get_name(row->volume));
      else if (!row->name.empty())
        // Names come from a file that other programs write; the views need valid UTF-8.
        g_value_take_string(value, g_utf8_make_valid(row->name.c_str(), gssize(row->name.size())));
      else if (row->file != nullptr)
        g_value_set_string(value, morvek_file_get_display_name(row->file));
      else
        g_value_set_static_string(value, "");
      break;
    case MORVEK_SHORTCUTS_MODEL_COLUMN_FILE:
      if (row->file != nullptr) {
        g_value_set_object(value, row->file);
      } else if (row->volume != nullptr && morvek_vfs_volume_is_mounted(row->volume)) {
        if (MorvekVfsPath *mount_point = morvek_vfs_volume_get_mount_point(row->volume))
          g_value_take_object(value, morvek_file_get_for_path(mount_point, nullptr));
      }
      break;
    case MORVEK_SHORTCUTS_MODEL_COLUMN_VOLUME:
      g_value_set_object(value, row->volume);
      break;
    case MORVEK_SHORTCUTS_MODEL_COLUMN_MUTABLE:
      // Bookmarks are the rows a user may rename, move or remove.
      g_value_set_boolean(value, row->kind == RowKind::Bookmark);
      break;
    case MORVEK_SHORTCUTS_MODEL_COLUMN_SEPARATOR:
      g_value_set_boolean(value, row->kind == RowKind::Separator);
      break;
    default:
      break;
  }
}

// Finds the row's place anew on each call, so it stays right after reordering, at the cost of a
// linear search. The last row returns FALSE.
static gboolean model_iter_next(GtkTreeModel *tree_model, GtkTreeIter *iter) {
  MorvekShortcutsModelPrivate *priv = priv_of(MORVEK_SHORTCUTS_MODEL(tree_model));
  const gint index = index_of(priv, row_of(iter));
  if (index < 0 || gsize(index) + 1 >= priv->rows.size()) return FALSE;
  set_iter(iter, priv->rows[gsize(index) + 1]);
  return TRUE;
}

// With a parent there is nothing to find, as no row has children; a null parent stands for the top
// level.
static gboolean model_iter_nth_child(GtkTreeModel *tree_model, GtkTreeIter *iter, GtkTreeIter *parent, gint n) {
  MorvekShortcutsModelPrivate *priv = priv_of(MORVEK_SHORTCUTS_MODEL(tree_model));
  if (parent != nullptr || n < 0 || gsize(n) >= priv->rows.size()) return FALSE;
  set_iter(iter, priv->rows[gsize(n)]);
  return TRUE;
}

static gboolean model_iter_children(GtkTreeModel *tree_model, GtkTreeIter *iter, GtkTreeIter *parent) {
  return model_iter_nth_child(tree_model, iter, parent, 0);
}

static gboolean model_iter_has_child(GtkTreeModel *, GtkTreeIter *) { return FALSE; }

// A null iterator asks for the number of top-level rows.
static gint model_iter_n_children(GtkTreeModel *tree_model, GtkTreeIter *iter) {
  return iter == nullptr ? gint(priv_of(MORVEK_SHORTCUTS_MODEL(tree_model))->rows.size()) : 0;
}

static gboolean model_iter_parent(GtkTreeModel *, GtkTreeIter *, GtkTreeIter *) { return FALSE; }

static void morvek_shortcuts_model_tree_model_init(GtkTreeModelIface *iface) {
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
}

// The drag source: only bookmarks move, and the view moves them itself.

static gboolean drag_row_draggable(GtkTreeDragSource *source, GtkTreePath *path) {
  // Answers FALSE for folders, volumes and the separator, and for paths that name no row.
  MorvekShortcutsModelPrivate *priv = priv_of(MORVEK_SHORTCUTS_MODEL(source));
  const gint index = index_of_path(path);
  return index >= 0 && gsize(index) < priv->rows.size() && priv->rows[gsize(index)]->kind == RowKind::Bookmark;
}

// Both refuse, so GTK's generic drag code neither copies a row nor deletes one after a drop.
// morvek_shortcuts_model_move does the moving.
static gboolean drag_data_get(GtkTreeDragSource *, GtkTreePath *, GtkSelectionData *) { return FALSE; }
static gboolean drag_data_delete(GtkTreeDragSource *, GtkTreePath *) { return FALSE; }

static void morvek_shortcuts_model_drag_source_init(GtkTreeDragSourceIface *iface) {
  iface->row_draggable = drag_row_draggable;
  iface->drag_data_get = drag_data_get;
  iface->drag_data_delete = drag_data_delete;
}

// The public interface.

MorvekShortcutsModel *morvek_shortcuts_model_get_default(void) {
  // The first caller receives the creation reference and later ones a new reference, so each
  // caller owes one unref.
  if (default_model == nullptr) {
    default_model = MORVEK_SHORTCUTS_MODEL(g_object_new(MORVEK_TYPE_SHORTCUTS_MODEL, nullptr));
    g_object_add_weak_pointer(G_OBJECT(default_model), reinterpret_cast<gpointer *>(&default_model));
    return default_model;
  }
  return MORVEK_SHORTCUTS_MODEL(g_object_ref(default_model));
}

gboolean morvek_shortcuts_model_iter_for_file(MorvekShortcutsModel *model, MorvekFile *file, GtkTreeIter *iter) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_SHORTCUTS_MODEL(model), FALSE);
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), FALSE);
  MK_RETURN_VAL_IF_FAIL(iter != NULL, FALSE);
  // Returns the first match in display order. Files are matched by object identity, mounted
  // volumes by comparing the mount point with the file's path, so a folder that is some volume's
  // mount point counts as already listed.
  for (Row *row : priv_of(model)->rows) {
    bool match = row->file == file;
    if (!match && row->volume != nullptr && morvek_vfs_volume_is_mounted(row->volume)) {
      MorvekVfsPath *mount_point = morvek_vfs_volume_get_mount_point(row->volume);
      match = mount_point != nullptr && morvek_vfs_path_equal(mount_point, morvek_file_get_path(file));
    }
    if (match) {
      set_iter(iter, row);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean morvek_shortcuts_model_drop_possible(MorvekShortcutsModel *model, GtkTreePath *path) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_SHORTCUTS_MODEL(model), FALSE);
  MK_RETURN_VAL_IF_FAIL(gtk_tree_path_get_depth(path) > 0, FALSE);
  MorvekShortcutsModelPrivate *priv = priv_of(model);
  const gint index = gtk_tree_path_get_indices(path)[0];
  if (index < 0) return FALSE;
  // A drop is accepted on a bookmark or past the end. With the separator at 5 and bookmarks at 6
  // and 7, 5 is refused while 6, 7 and 8 are accepted.
  return gsize(index) >= priv->rows.size() || priv->rows[gsize(index)]->kind == RowKind::Bookmark;
}

gboolean morvek_shortcuts_model_add(MorvekShortcutsModel *model, GtkTreePath *dst_path, MorvekFile *file,
                                    GError **error) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_SHORTCUTS_MODEL(model), FALSE);
  MK_RETURN_VAL_IF_FAIL(gtk_tree_path_get_depth(dst_path) > 0, FALSE);
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), FALSE);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);
  GtkTreeIter iter;
  // A folder already listed, in whatever section, is not added again; that is success and writes
  // nothing.
  if (morvek_shortcuts_model_iter_for_file(model, file, &iter)) return TRUE;
  auto *row = new Row();
  row->kind = RowKind::Bookmark;
  row->file = MORVEK_FILE(g_object_ref(file));
  insert_row(model, row, gtk_tree_path_get_indices(dst_path)[0]);
  // If the save fails the new row is already in the list and stays there; FALSE says that it was
  // not written.
  return save(model, error);
}

gboolean morvek_shortcuts_model_add_files(MorvekShortcutsModel *model, GtkTreePath *dst_path, GList *files,
                                          GError **error) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_SHORTCUTS_MODEL(model), FALSE);
  MK_RETURN_VAL_IF_FAIL(gtk_tree_path_get_depth(dst_path) > 0, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);
  gint position = gtk_tree_path_get_indices(dst_path)[0];
  bool added = false;
  for (GList *l = files; l != nullptr; l = l->next) {
    auto *file = MORVEK_FILE(l->data);
    GtkTreeIter iter;
    // Rows added earlier in this loop are found as well, so a file given twice is added once.
    if (morvek_shortcuts_model_iter_for_file(model, file, &iter)) continue;
    auto *row = new Row();
    row->kind = RowKind::Bookmark;
    row->file = MORVEK_FILE(g_object_ref(file));
    // Clamped here although insert_row does so too, because position must count on from where the
    // row really went. Starting from -1 without it, the first two files would both go in at 0 and
    // end up reversed.
    position = std::clamp(position, 0, gint(priv_of(model)->rows.size()));
    insert_row(model, row, position++);
    added = true;
  }
  // One save covers the whole batch, and none is made when each file was already listed.
  return !added || save(model, error);
}

gboolean morvek_shortcuts_model_move(MorvekShortcutsModel *model, GtkTreePath *src_path, GtkTreePath *dst_path,
                                     GError **error) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_SHORTCUTS_MODEL(model), FALSE);
  MK_RETURN_VAL_IF_FAIL(gtk_tree_path_get_depth(src_path) > 0, FALSE);
  MK_RETURN_VAL_IF_FAIL(gtk_tree_path_get_depth(dst_path) > 0, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);
  MorvekShortcutsModelPrivate *priv = priv_of(model);
  const gint count = gint(priv->rows.size());
  const gint src = gtk_tree_path_get_indices(src_path)[0];
  if (src < 0 || src >= count) return TRUE;
  // dst is the index the row will have after the move, so the largest useful value is count - 1.
  const gint dst = std::clamp(gtk_tree_path_get_indices(dst_path)[0], 0, count - 1);
  if (src == dst) return TRUE;

  std::vector<gint> order(static_cast<gsize>(count));
  std::iota(order.begin(), order.end(), 0);
  // Rotates just the stretch between the two places. For A B C D, moving 0 to 2 gives B C A D, and
  // moving 3 to 1 gives A D B C. Lines kept before a bookmark belong to its row and travel with
  // it.
  auto shift = [&](auto &v) {
    if (src < dst)
      std::rotate(v.begin() + src, v.begin() + src + 1, v.begin() + dst + 1);
    else
      std::rotate(v.begin() + dst, v.begin() + src, v.begin() + src + 1);
  };
  shift(priv->rows);
  // The same rotation turns 0 1 2 3 into 1 2 0 3 for the first example: the old index at each new
  // position, which is the form GTK wants.
  shift(order);
  // An empty path and a null iterator stand for the top level, whose rows were reordered.
  GtkTreePath *path = gtk_tree_path_new();
  gtk_tree_model_rows_reordered(GTK_TREE_MODEL(model), path, nullptr, order.data());
  gtk_tree_path_free(path);
  return save(model, error);
}

gboolean morvek_shortcuts_model_remove(MorvekShortcutsModel *model, GtkTreePath *path, GError **error) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_SHORTCUTS_MODEL(model), FALSE);
  MK_RETURN_VAL_IF_FAIL(gtk_tree_path_get_depth(path) > 0, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);
  MorvekShortcutsModelPrivate *priv = priv_of(model);
  const gint index = gtk_tree_path_get_indices(path)[0];
  // Other rows and indexes outside the list are left alone, and that counts as success.
  if (index < 0 || gsize(index) >= priv->rows.size() || priv->rows[gsize(index)]->kind != RowKind::Bookmark)
    return TRUE;
  return remove_row(model, index, true, error);
}

gboolean morvek_shortcuts_model_rename(MorvekShortcutsModel *model, GtkTreeIter *iter, const gchar *name,
                                       GError **error) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_SHORTCUTS_MODEL(model), FALSE);
  MK_RETURN_VAL_IF_FAIL(iter != NULL && iter->user_data != NULL, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);
  Row *row = row_of(iter);
  // Only bookmarks keep a name across runs; any other row would lose it at the next start.
  MK_RETURN_VAL_IF_FAIL(row->kind == RowKind::Bookmark, FALSE);
  // A null name gives an empty one, which makes the display name appear again.
  row->name = name != nullptr ? morvek::bookmarks::clean_name(name) : std::string();
  // Without this bookmarks_text would write the old line back, since the path still matches, and
  // the new name would be lost.
  row->line.clear();
  emit_row_changed(model, row);
  return save(model, error);
}
