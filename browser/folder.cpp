#include "browser/folder.h"

#include <new>
#include <utility>
#include <vector>

#include "browser/file-monitor.h"
#include "extensions/file-info.h"
#include "util/gobject.h"
#include "util/check.h"
#include "vfs/monitor.h"
#include "vfs/vfs.h"

namespace {

enum { PROP_0, PROP_LOADING };
enum { ERROR, FILES_ADDED, FILES_REMOVED, LAST_SIGNAL };
guint folder_signals[LAST_SIGNAL];

// The keyed data of a directory file that names its folder.
GQuark folder_quark() {
  static const GQuark quark = g_quark_from_static_string("morvek-folder");
  return quark;
}

struct MorvekFolderPrivate {
  MorvekFile *corresponding_file = nullptr;
  // The contents, one reference each, and the same files as a set, so that the tests of
  // membership stay cheap in large folders.
  GList *files = nullptr;
  GHashTable *held = g_hash_table_new(g_direct_hash, g_direct_equal);
  MorvekFileMonitor *file_monitor = nullptr;
  MorvekVfsMonitor *vfs_monitor = nullptr;
  MorvekVfsMonitorHandle *handle = nullptr;
  // Files the monitor brought in, held (one reference each, in the set above) but kept out of
  // the contents until one announcement carries all that arrived in the same delivery: a paste
  // of thousands of files then costs each view one sorted insertion, not one per file. Newest
  // first.
  GList *unannounced = nullptr;
  // The same files as a set: a write that follows a creation in one burst finds its file here,
  // just read and not yet shown, and needs no second reading.
  GHashTable *arriving = g_hash_table_new(g_direct_hash, g_direct_equal);
  // Held files that were destroyed, still in the contents (borrowed from them) until the same
  // announcement tells of them in one go: emptying a folder of many files then costs each view
  // one walk over its rows, not one per file.
  GList *departed = nullptr;
  guint announce_id = 0;
  // A change of the folder itself (a write to any file in it) is taken up once the delivery that
  // brought it is over: the files created in the same burst then arrive as the monitor names
  // them, and the reload finds them held instead of reading each of them a second time.
  guint self_reload_id = 0;
  // A handler that asks for a reload while one runs gets it after the running one.
  bool reloading = false;
  bool reload_again = false;
};

}  // namespace

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekFolder, morvek_folder, GTK_TYPE_OBJECT, MorvekFolderPrivate)

namespace {

MorvekFolderPrivate *priv_of(const MorvekFolder *folder) {
  return static_cast<MorvekFolderPrivate *>(morvek_folder_get_instance_private(const_cast<MorvekFolder *>(folder)));
}

bool holds(MorvekFolderPrivate *p, MorvekFile *file) { return g_hash_table_contains(p->held, file); }

// Takes a new reference.
void hold(MorvekFolderPrivate *p, MorvekFile *file) {
  p->files = g_list_prepend(p->files, g_object_ref(file));
  g_hash_table_add(p->held, file);
}

// Takes the departed files out of the contents in one walk and tells of them, in the order they
// went.
void announce_departures(MorvekFolder *folder) {
  MorvekFolderPrivate *p = priv_of(folder);
  if (p->departed == nullptr) return;
  GList *departed = g_list_reverse(std::exchange(p->departed, nullptr));
  GHashTable *gone = g_hash_table_new(g_direct_hash, g_direct_equal);
  for (GList *lp = departed; lp != nullptr; lp = lp->next) g_hash_table_add(gone, lp->data);
  for (GList *lp = p->files, *next; lp != nullptr; lp = next) {
    next = lp->next;
    if (g_hash_table_contains(gone, lp->data)) p->files = g_list_delete_link(p->files, lp);
  }
  g_hash_table_destroy(gone);
  // The contents' references move to the announcement.
  g_object_ref(folder);
  g_signal_emit(folder, folder_signals[FILES_REMOVED], 0, departed);
  morvek_file_list_free(departed);
  g_object_unref(folder);
}

// Announces the files that went and then those that arrived since the last announcement, in the
// order they came.
void announce_arrivals(MorvekFolder *folder) {
  MorvekFolderPrivate *p = priv_of(folder);
  if (p->announce_id != 0) g_source_remove(std::exchange(p->announce_id, 0));
  announce_departures(folder);
  if (p->unannounced == nullptr) return;
  GList *arrived = g_list_reverse(std::exchange(p->unannounced, nullptr));
  g_hash_table_remove_all(p->arriving);
  // The contents keep the newest file first, as for a file added alone.
  for (GList *lp = arrived; lp != nullptr; lp = lp->next) p->files = g_list_prepend(p->files, lp->data);
  g_object_ref(folder);
  g_signal_emit(folder, folder_signals[FILES_ADDED], 0, arrived);
  g_list_free(arrived);
  g_object_unref(folder);
}

// Runs before the job sources, so that a job's "new-files" finds the copies in the views.
constexpr gint kAnnouncePriority = G_PRIORITY_HIGH - 10;

void schedule_announcement(MorvekFolder *folder) {
  MorvekFolderPrivate *p = priv_of(folder);
  if (p->announce_id == 0)
    p->announce_id = gdk_threads_add_idle_full(
        kAnnouncePriority,
        [](gpointer data) -> gboolean {
          auto *folder = MORVEK_FOLDER(data);
          priv_of(folder)->announce_id = 0;
          announce_arrivals(folder);
          return G_SOURCE_REMOVE;
        },
        folder, nullptr);
}

void hold_arrival(MorvekFolder *folder, MorvekFile *file) {
  MorvekFolderPrivate *p = priv_of(folder);
  p->unannounced = g_list_prepend(p->unannounced, g_object_ref(file));
  g_hash_table_add(p->arriving, file);
  g_hash_table_add(p->held, file);
  schedule_announcement(folder);
}

void directory_callback(MorvekVfsMonitor *, MorvekVfsMonitorHandle *, MorvekVfsMonitorEvent event, MorvekVfsPath *,
                        MorvekVfsPath *event_path, gpointer user_data) {
  MorvekFolder *folder = MORVEK_FOLDER(user_data);
  MorvekFolderPrivate *p = priv_of(folder);
  g_object_ref(folder);
  if (morvek_vfs_path_equal(event_path, morvek_file_get_path(p->corresponding_file))) {
    if (event == MORVEK_VFS_MONITOR_EVENT_DELETED) {
      if (p->self_reload_id != 0) g_source_remove(std::exchange(p->self_reload_id, 0));
      morvek_file_destroy(p->corresponding_file);
    } else if (p->self_reload_id == 0) {
      p->self_reload_id = gdk_threads_add_idle_full(
          kAnnouncePriority,
          [](gpointer data) -> gboolean {
            auto *folder = MORVEK_FOLDER(data);
            priv_of(folder)->self_reload_id = 0;
            g_object_ref(folder);
            morvek_file_reload(priv_of(folder)->corresponding_file);
            g_object_unref(folder);
            return G_SOURCE_REMOVE;
          },
          folder, nullptr);
    }
  } else if (MorvekFile *file = morvek_file_cache_lookup(event_path); file != nullptr && holds(p, file)) {
    g_object_ref(file);
    if (event == MORVEK_VFS_MONITOR_EVENT_DELETED)
      morvek_file_destroy(file);
    else if (!g_hash_table_contains(p->arriving, file))
      morvek_file_reload(file);
    g_object_unref(file);
  } else if (event != MORVEK_VFS_MONITOR_EVENT_DELETED) {
    // A file object found by the new file's name outlived a file of that name that went (someone
    // still holds it): what it knows is about the old file.
    const bool known = morvek_file_cache_lookup(event_path) != nullptr;
    if (MorvekFile *added = morvek_file_get_for_path(event_path, nullptr)) {
      bool fresh = true;
      if (known) {
        MorvekVfsInfo *info = morvek_vfs_info_new_for_path(event_path, nullptr);
        if (info != nullptr) {
          morvek_file_install_info(added, info);
          morvek_vfs_info_unref(info);
        } else {
          fresh = false;
        }
      }
      // The lookup may have run handlers; test again before adding.
      if (fresh && !holds(p, added)) {
        hold_arrival(folder, added);
        if (known) morvekx_file_info_changed(MORVEKX_FILE_INFO(added));
      }
      g_object_unref(added);
    }
  }
  g_object_unref(folder);
}

void file_changed(MorvekFileMonitor *, MorvekFile *file, gpointer user_data) {
  MorvekFolder *folder = MORVEK_FOLDER(user_data);
  if (file == priv_of(folder)->corresponding_file) morvek_folder_reload(folder);
}

void file_destroyed(MorvekFileMonitor *, MorvekFile *file, gpointer user_data) {
  MorvekFolder *folder = MORVEK_FOLDER(user_data);
  MorvekFolderPrivate *p = priv_of(folder);
  if (file == p->corresponding_file) {
    gtk_object_destroy(GTK_OBJECT(folder));
  } else if (g_hash_table_remove(p->arriving, file)) {
    // Never announced, so nobody is told it went.
    p->unannounced = g_list_delete_link(p->unannounced, g_list_find(p->unannounced, file));
    g_hash_table_remove(p->held, file);
    g_object_unref(file);
  } else if (holds(p, file)) {
    g_hash_table_remove(p->held, file);
    p->departed = g_list_prepend(p->departed, file);
    schedule_announcement(folder);
  }
}

void reload_once(MorvekFolder *folder) {
  MorvekFolderPrivate *p = priv_of(folder);
  // The differences are taken against what the holders were told.
  announce_arrivals(folder);
  MorvekVfsPath *path = morvek_file_get_path(p->corresponding_file);

  // The new watch goes in before the listing, so that a file made while the folder is read is
  // announced by the monitor even if the listing missed it.
  MorvekVfsMonitorHandle *old_handle = p->handle;
  p->handle = morvek_vfs_monitor_add_directory(p->vfs_monitor, path, directory_callback, folder);
  if (old_handle != nullptr) morvek_vfs_monitor_remove(p->vfs_monitor, old_handle);

  // The listing's own links carry the files: a large folder then needs no second list of them.
  GList *new_files = morvek_vfs_listdir_sync(path, nullptr);
  // A listing matches a known file object by its path alone; one whose file was replaced by
  // another of a different kind (a folder by a file of the same name) would keep the old kind.
  std::vector<MorvekFile *> retyped;
  for (GList *lp = new_files; lp != nullptr; lp = lp->next) {
    auto *info = static_cast<MorvekVfsInfo *>(lp->data);
    auto *file = morvek_file_get_for_info(info);
    const MorvekVfsInfo *held = morvek_file_get_info(file);
    if (held != info && held->type != info->type && held->type != MORVEK_VFS_FILE_TYPE_UNKNOWN &&
        info->type != MORVEK_VFS_FILE_TYPE_UNKNOWN) {
      morvek_file_install_info(file, info);
      // Rows already showing it are redrawn; a file new to the folder is announced anyway.
      if (holds(p, file)) retyped.push_back(file);
    }
    lp->data = file;
    morvek_vfs_info_unref(info);
  }
  for (MorvekFile *file : retyped) morvekx_file_info_changed(MORVEKX_FILE_INFO(file));

  if (p->files == nullptr) {
    p->files = new_files;
    for (GList *lp = new_files; lp != nullptr; lp = lp->next) g_hash_table_add(p->held, lp->data);
    if (new_files != nullptr) g_signal_emit(folder, folder_signals[FILES_ADDED], 0, new_files);
    return;
  }

  // Files both held and listed are marked (no handler runs until the marks are gone), so that
  // what vanished is found in one walk over the held files without a second set.
  GList *added = nullptr;
  for (GList *lp = new_files; lp != nullptr; lp = lp->next) {
    auto *file = MORVEK_FILE(lp->data);
    if (!holds(p, file)) {
      hold(p, file);
      added = g_list_prepend(added, file);
    }
    file->flags |= MORVEK_FILE_LISTED_MARK;
  }
  GList *removed = nullptr;
  for (GList *lp = p->files, *next; lp != nullptr; lp = next) {
    next = lp->next;
    auto *file = MORVEK_FILE(lp->data);
    if ((file->flags & MORVEK_FILE_LISTED_MARK) != 0) {
      file->flags &= ~guint(MORVEK_FILE_LISTED_MARK);
      continue;
    }
    g_hash_table_remove(p->held, file);
    // The folder's reference moves to the removed list until the announcement is over.
    p->files = g_list_remove_link(p->files, lp);
    removed = g_list_concat(lp, removed);
  }
  for (GList *lp = p->unannounced; lp != nullptr; lp = lp->next)
    MORVEK_FILE(lp->data)->flags &= ~guint(MORVEK_FILE_LISTED_MARK);

  if (added != nullptr) g_signal_emit(folder, folder_signals[FILES_ADDED], 0, added);
  g_list_free(added);
  if (removed != nullptr) g_signal_emit(folder, folder_signals[FILES_REMOVED], 0, removed);
  morvek_file_list_free(removed);
  morvek_file_list_free(new_files);
}

}  // namespace

static void morvek_folder_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  switch (prop_id) {
    case PROP_LOADING:
      g_value_set_boolean(value, morvek_folder_get_loading(MORVEK_FOLDER(object)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void morvek_folder_finalize(GObject *object) {
  MorvekFolder *folder = MORVEK_FOLDER(object);
  MorvekFolderPrivate *p = priv_of(folder);
  if (p->file_monitor != nullptr) {
    g_signal_handlers_disconnect_matched(p->file_monitor, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, folder);
    g_object_unref(p->file_monitor);
  }
  if (p->vfs_monitor != nullptr) {
    if (p->handle != nullptr) morvek_vfs_monitor_remove(p->vfs_monitor, p->handle);
    g_object_unref(p->vfs_monitor);
  }
  if (p->corresponding_file != nullptr) {
    g_object_set_qdata(G_OBJECT(p->corresponding_file), folder_quark(), nullptr);
    g_object_unref(p->corresponding_file);
  }
  if (p->announce_id != 0) g_source_remove(p->announce_id);
  if (p->self_reload_id != 0) g_source_remove(p->self_reload_id);
  morvek_file_list_free(p->unannounced);
  g_hash_table_destroy(p->arriving);
  g_list_free(p->departed);
  morvek_file_list_free(p->files);
  g_hash_table_destroy(p->held);
  G_OBJECT_CLASS(morvek_folder_parent_class)->finalize(object);
}

static void morvek_folder_class_init(MorvekFolderClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->get_property = morvek_folder_get_property;
  gobject_class->finalize = morvek_folder_finalize;

  g_object_class_install_property(gobject_class, PROP_LOADING,
                                  g_param_spec_boolean("loading", "loading", "loading", FALSE,
                                                       GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

  folder_signals[ERROR] =
      g_signal_new("error", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(MorvekFolderClass, error),
                   nullptr, nullptr, g_cclosure_marshal_VOID__POINTER, G_TYPE_NONE, 1, G_TYPE_POINTER);
  folder_signals[FILES_ADDED] = g_signal_new("files-added", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST,
                                             G_STRUCT_OFFSET(MorvekFolderClass, files_added), nullptr, nullptr,
                                             g_cclosure_marshal_VOID__POINTER, G_TYPE_NONE, 1, G_TYPE_POINTER);
  folder_signals[FILES_REMOVED] = g_signal_new("files-removed", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST,
                                               G_STRUCT_OFFSET(MorvekFolderClass, files_removed), nullptr, nullptr,
                                               g_cclosure_marshal_VOID__POINTER, G_TYPE_NONE, 1, G_TYPE_POINTER);
}

static void morvek_folder_init(MorvekFolder *) {}

MorvekFolder *morvek_folder_get_for_file(MorvekFile *file) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), NULL);
  if (gpointer existing = g_object_get_qdata(G_OBJECT(file), folder_quark()))
    return MORVEK_FOLDER(g_object_ref(existing));
  auto *folder = MORVEK_FOLDER(g_object_new(MORVEK_TYPE_FOLDER, nullptr));
  g_object_ref_sink(folder);
  MorvekFolderPrivate *p = priv_of(folder);
  p->corresponding_file = MORVEK_FILE(g_object_ref(file));
  p->file_monitor = morvek_file_monitor_get_default();
  p->vfs_monitor = morvek_vfs_monitor_get_default();
  g_signal_connect(p->file_monitor, "file-changed", G_CALLBACK(file_changed), folder);
  g_signal_connect(p->file_monitor, "file-destroyed", G_CALLBACK(file_destroyed), folder);
  g_object_set_qdata(G_OBJECT(file), folder_quark(), folder);
  morvek_folder_reload(folder);
  return folder;
}

MorvekFile *morvek_folder_get_corresponding_file(const MorvekFolder *folder) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FOLDER(folder), NULL);
  return priv_of(folder)->corresponding_file;
}

GList *morvek_folder_get_files(const MorvekFolder *folder) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FOLDER(folder), NULL);
  return priv_of(folder)->files;
}

gboolean morvek_folder_get_loading(const MorvekFolder *folder) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FOLDER(folder), FALSE);
  // The listing is synchronous: nobody can look while it runs.
  return FALSE;
}

void morvek_folder_reload(MorvekFolder *folder) {
  MK_RETURN_IF_FAIL(MORVEK_IS_FOLDER(folder));
  MorvekFolderPrivate *p = priv_of(folder);
  if (p->reloading) {
    p->reload_again = true;
    return;
  }
  g_object_ref(folder);
  p->reloading = true;
  do {
    p->reload_again = false;
    reload_once(folder);
  } while (p->reload_again);
  p->reloading = false;
  g_object_notify(G_OBJECT(folder), "loading");
  g_object_unref(folder);
}
