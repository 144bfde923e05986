/*
 * Provides the shared file objects of the browser, found by path through a table that holds no
 * references. A lookup returns the cached object or wraps an info record, often from a fast read,
 * and several queries re-read that record once it counts as stale. Records are exchanged through
 * replace_info and install_fresh, which keep the table and the serial number right. Reloads,
 * renames and emblem changes are announced through the extension interface, whose changed slot
 * passes them to the file monitor. Launching, drop decisions and the natural name order build on
 * these records.
 */
#include "browser/file.h"

#include <glib/gi18n.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <utility>

#include "browser/file-monitor.h"
#include "browser/util.h"
#include "util/check.h"
#include "util/ref-ptr.h"
#include "vfs/mime-database.h"
#include "vfs/mime-handler.h"
#include "vfs/monitor.h"

using morvek::GCharPtr;

// The destroy slot is the class closure of the "destroy" signal; it stays empty here unless a
// subclass fills it.
struct _MorvekFileClass {
  GObjectClass __parent__;
  void (*destroy)(MorvekFile *file);
};

namespace {

enum { PROP_0, PROP_STRING_REPRESENTATION };
enum { DESTROY, LAST_SIGNAL };
guint file_signals[LAST_SIGNAL];

// Keys for data that few files need. It hangs on the object as GObject data, so the file structure
// does not grow for it.
GQuark watch_count_quark;
GQuark watch_handle_quark;
GQuark emblem_names_quark;
GQuark image_meta_data_quark;

// Read once in class initialisation; the ownership checks below compare against it and do not
// follow a later change of user.
uid_t effective_user_id;

// The files by their paths, not referenced: the cache never keeps a file alive. A set keyed by
// the file's own path, so that a large folder pays for no key and value pair per file.
GHashTable *file_cache;

// Weakly held: alive while some file owns a reference on it.
MorvekMetafile *shared_metafile;
MorvekVfsUserManager *user_manager;

// Registered by the application; morvek_file_launch reports an error when it needs one that is
// still NULL.
MorvekFileOpenDirectoryFunc open_directory_func;
MorvekFileOpenWithFunc open_with_func;

// Bounds both source loops of morvek_file_accepts_drop, which runs while a drag is in progress.
// Sources after the first 100 are not looked at there.
constexpr guint kMaxDropSources = 100;

// Hashes through the file's current info. The path must therefore not change while the file is in
// the table, and replace_info takes the entry out before it exchanges the info.
guint file_path_hash(gconstpointer file) {
  return morvek_vfs_path_hash(static_cast<const MorvekFile *>(file)->info->path);
}

gboolean file_path_equal(gconstpointer a, gconstpointer b) {
  return morvek_vfs_path_equal(static_cast<const MorvekFile *>(a)->info->path,
                               static_cast<const MorvekFile *>(b)->info->path);
}

GHashTable *cache() {
  if (file_cache == nullptr) file_cache = g_hash_table_new(file_path_hash, file_path_equal);
  return file_cache;
}

// The cached file of path: the set is asked with a stand-in that has nothing but the path.
MorvekFile *cache_find(const MorvekVfsPath *path) {
  if (file_cache == nullptr) return nullptr;
  // Hashing and comparing read nothing but info->path, so two zeroed records on the stack are
  // enough for a lookup and nothing is allocated. The path is borrowed for the call and not
  // written to.
  MorvekVfsInfo info{};
  info.path = const_cast<MorvekVfsPath *>(path);
  MorvekFile probe{};
  probe.info = &info;
  return static_cast<MorvekFile *>(g_hash_table_lookup(file_cache, &probe));
}

// Fetched on first use and then kept, so that drawing owner and group columns does not ask for the
// default manager again.
MorvekVfsUserManager *users() {
  if (user_manager == nullptr) user_manager = morvek_vfs_user_manager_get_default();
  return user_manager;
}

// The cache finds a file by its current path, so a new path moves its entry; a file that held
// no entry (another object took its path) gets one under the new path.
guint64 info_serial = 0;

// Exchanges the file's info and takes a reference of its own on the new one; the caller keeps and
// later drops its own reference. Emits nothing: callers announce the change when the file is
// consistent again.
void replace_info(MorvekFile *file, MorvekVfsInfo *info) {
  ++info_serial;
  MorvekVfsInfo *old = file->info;
  const bool moves = !morvek_vfs_path_equal(old->path, info->path);
  // Has to run while file->info is still the old record, because the table finds the entry by that
  // path. The identity test spares an entry that now belongs to another object.
  if (moves && cache_find(old->path) == file) g_hash_table_remove(file_cache, file);
  file->info = morvek_vfs_info_ref(info);
  // Replaces an entry with an equal path, so the file that took a path last is the one that
  // lookups find.
  if (moves) g_hash_table_add(cache(), file);
  morvek_vfs_info_unref(old);
}

// Installs an info made here for the file's own path, taking over its one reference. When the
// current info is the file's alone, that record takes the new contents and the new record goes
// at once: re-reading every file of a large folder then leaves no dead records between the
// paths that share their memory blocks.
void install_fresh(MorvekFile *file, MorvekVfsInfo *fresh) {
  MorvekVfsInfo *current = file->info;
  // A count of 1 on both sides means that no job or model looks at either record, so their
  // contents can be exchanged in place. If the current info is shared, its other holders must keep
  // seeing the old values, and the pointer is replaced instead.
  if (g_atomic_int_get(&current->ref_count) == 1 && g_atomic_int_get(&fresh->ref_count) == 1 &&
      morvek_vfs_path_equal(current->path, fresh->path)) {
    ++info_serial;
    // Swaps the counts as well, which is harmless because both are 1. The fresh record now holds
    // the old contents, and the release at the end frees them.
    std::swap(*current, *fresh);
  } else {
    replace_info(file, fresh);
  }
  morvek_vfs_info_unref(fresh);
}

// Records when the info was last read, or last tried; morvek_file_needs_resolve measures the age
// of a symlink's info from here.
void stamp(MorvekFile *file) { file->resolve_tick = morvek_file_resolve_tick(); }

// Takes over the reference on info.
MorvekFile *file_new(MorvekVfsInfo *info) {
  // The info has to be set before the file enters the table, because hashing reads its path. The
  // table takes no reference, so the caller owns the only one.
  auto *file = MORVEK_FILE(g_object_new(MORVEK_TYPE_FILE, nullptr));
  file->info = info;
  g_hash_table_add(cache(), file);
  return file;
}

// Goes through the extension interface, whose changed slot is filled by file_info_changed below,
// so plug-ins and the browser announce a change in the same way.
void emit_changed(MorvekFile *file) { morvekx_file_info_changed(MORVEKX_FILE_INFO(file)); }

// The monitor watch of a watched file and the monitor reference that goes with it.
struct Watch {
  MorvekVfsMonitor *monitor;
  MorvekVfsMonitorHandle *handle;
};

// Destructor of the watch data on the file, run when that data is cleared or replaced. The handle
// is removed before the monitor that issued it is released.
void watch_free(gpointer data) {
  auto *watch = static_cast<Watch *>(data);
  morvek_vfs_monitor_remove(watch->monitor, watch->handle);
  g_object_unref(watch->monitor);
  g_free(watch);
}

void watch_callback(MorvekVfsMonitor *, MorvekVfsMonitorHandle *, MorvekVfsMonitorEvent event,
                    MorvekVfsPath *handle_path, MorvekVfsPath *event_path, gpointer user_data) {
  // Events about another path than the watched one, such as a child of a watched folder, do not
  // concern this file.
  if (!morvek_vfs_path_equal(handle_path, event_path)) return;
  // Destroying or reloading runs listeners that may let go of the file, hence the RefPtr around
  // the rest of the callback.
  morvek::RefPtr<MorvekFile> file(MORVEK_FILE(user_data));
  if (event == MORVEK_VFS_MONITOR_EVENT_DELETED)
    morvek_file_destroy(file.get());
  else
    morvek_file_reload(file.get());
}

// The count is stored in the pointer itself; missing data reads as NULL and so as 0.
gint watch_count(MorvekFile *file) { return GPOINTER_TO_INT(g_object_get_qdata(G_OBJECT(file), watch_count_quark)); }
void set_watch_count(MorvekFile *file, gint count) {
  g_object_set_qdata(G_OBJECT(file), watch_count_quark, GINT_TO_POINTER(count));
}

// Takes one reference on the shared metafile per file, on first use, and marks it in the flags so
// that finalize gives back exactly that one. The weak pointer clears shared_metafile once the last
// owner has gone, and the next file to ask sets it again.
MorvekMetafile *metafile_of(MorvekFile *file) {
  if ((file->flags & MORVEK_FILE_OWNS_METAFILE_REFERENCE) == 0) {
    MorvekMetafile *metafile = morvek_metafile_get_default();
    if (shared_metafile == nullptr) {
      shared_metafile = metafile;
      g_object_add_weak_pointer(G_OBJECT(metafile), reinterpret_cast<gpointer *>(&shared_metafile));
    }
    file->flags |= MORVEK_FILE_OWNS_METAFILE_REFERENCE;
  }
  return shared_metafile;
}

bool is_trash(const MorvekVfsPath *path) { return morvek_vfs_path_get_scheme(path) == MORVEK_VFS_PATH_SCHEME_TRASH; }

bool mime_is(const MorvekVfsInfo *info, const char *name) {
  return info->mime_info != nullptr && strcmp(morvek_vfs_mime_info_get_name(info->mime_info), name) == 0;
}

}  // namespace

static void morvek_file_info_init(MorvekxFileInfoIface *iface);

G_DEFINE_TYPE_WITH_CODE(MorvekFile, morvek_file, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(MORVEKX_TYPE_FILE_INFO, morvek_file_info_init))

static void morvek_file_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  MorvekFile *file = MORVEK_FILE(object);
  switch (prop_id) {
    case PROP_STRING_REPRESENTATION:
      g_value_take_string(value, morvek_vfs_path_dup_uri(file->info->path));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void morvek_file_set_property(GObject *object, guint prop_id, const GValue *, GParamSpec *pspec) {
  G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
}

static void morvek_file_dispose(GObject *object) {
  MorvekFile *file = MORVEK_FILE(object);
  // The flag stops a listener of "destroy" from starting the destruction again. The signal goes
  // out before the parent's dispose, which disconnects the signal handlers.
  if ((file->flags & MORVEK_FILE_IN_DESTRUCTION) == 0) {
    file->flags |= MORVEK_FILE_IN_DESTRUCTION;
    g_signal_emit(file, file_signals[DESTROY], 0);
    file->flags &= ~MORVEK_FILE_IN_DESTRUCTION;
  }
  G_OBJECT_CLASS(morvek_file_parent_class)->dispose(object);
}

static void morvek_file_finalize(GObject *object) {
  MorvekFile *file = MORVEK_FILE(object);
  // A rename may have handed this path to a newer object; leave its entry alone.
  if (cache_find(file->info->path) == file) g_hash_table_remove(file_cache, file);
  // The watch goes before the monitor callback could see a half-finalised file.
  g_object_set_qdata(object, watch_handle_quark, nullptr);
  // Uses the shared pointer, which is still set because this file's own reference has kept the
  // metafile alive until now.
  if ((file->flags & MORVEK_FILE_OWNS_METAFILE_REFERENCE) != 0) g_object_unref(shared_metafile);
  morvek_vfs_info_unref(file->info);
  G_OBJECT_CLASS(morvek_file_parent_class)->finalize(object);
}

static void morvek_file_class_init(MorvekFileClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->get_property = morvek_file_get_property;
  gobject_class->set_property = morvek_file_set_property;
  gobject_class->dispose = morvek_file_dispose;
  gobject_class->finalize = morvek_file_finalize;

  watch_count_quark = g_quark_from_static_string("morvek-file-watch-count");
  watch_handle_quark = g_quark_from_static_string("morvek-file-watch-handle");
  emblem_names_quark = g_quark_from_static_string("morvek-file-emblem-names");
  image_meta_data_quark = g_quark_from_static_string("morvek-vfs-image-meta-data");
  effective_user_id = geteuid();

  g_object_class_install_property(gobject_class, PROP_STRING_REPRESENTATION,
                                  g_param_spec_string("string-representation", "String Representation",
                                                      "String representation of this object instance", nullptr,
                                                      GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

  file_signals[DESTROY] = g_signal_new(
      "destroy", G_TYPE_FROM_CLASS(klass), GSignalFlags(G_SIGNAL_RUN_CLEANUP | G_SIGNAL_NO_RECURSE | G_SIGNAL_NO_HOOKS),
      G_STRUCT_OFFSET(MorvekFileClass, destroy), nullptr, nullptr, g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

static void morvek_file_init(MorvekFile *) {}

// The extension interface.

static gchar *file_info_get_name(MorvekxFileInfo *file_info) {
  return g_strdup(morvek_vfs_path_get_name(MORVEK_FILE(file_info)->info->path));
}

static gchar *file_info_get_uri(MorvekxFileInfo *file_info) {
  return morvek_vfs_path_dup_uri(MORVEK_FILE(file_info)->info->path);
}

// NULL for a root, which has no parent. The parent path is borrowed from the file's path and not
// released.
static gchar *file_info_get_parent_uri(MorvekxFileInfo *file_info) {
  MorvekVfsPath *parent = morvek_vfs_path_get_parent(MORVEK_FILE(file_info)->info->path);
  return parent != nullptr ? morvek_vfs_path_dup_uri(parent) : nullptr;
}

static gchar *file_info_get_uri_scheme(MorvekxFileInfo *file_info) {
  GCharPtr uri(morvek_vfs_path_dup_uri(MORVEK_FILE(file_info)->info->path));
  const gchar *colon = strchr(uri.get(), ':');
  return g_strndup(uri.get(), colon != nullptr ? gsize(colon - uri.get()) : strlen(uri.get()));
}

static gchar *file_info_get_mime_type(MorvekxFileInfo *file_info) {
  MorvekVfsMimeInfo *mime_info = morvek_file_get_mime_info(MORVEK_FILE(file_info));
  return mime_info != nullptr ? g_strdup(morvek_vfs_mime_info_get_name(mime_info)) : nullptr;
}

// Compares with each type that the database lists for the file's own, so a match need not be the
// file's exact type. A file without a known type matches nothing.
static gboolean file_info_has_mime_type(MorvekxFileInfo *file_info, const gchar *mime_type) {
  MorvekVfsMimeInfo *mime_info = morvek_file_get_mime_info(MORVEK_FILE(file_info));
  if (mime_info == nullptr) return FALSE;
  MorvekVfsMimeDatabase *database = morvek_vfs_mime_database_get_default();
  GList *chain = morvek_vfs_mime_database_get_infos_for_info(database, mime_info);
  gboolean found = FALSE;
  for (GList *lp = chain; lp != nullptr && !found; lp = lp->next)
    found = strcmp(morvek_vfs_mime_info_get_name(static_cast<MorvekVfsMimeInfo *>(lp->data)), mime_type) == 0;
  morvek_vfs_mime_info_list_free(chain);
  g_object_unref(database);
  return found;
}

static gboolean file_info_is_directory(MorvekxFileInfo *file_info) {
  return morvek_file_is_directory(MORVEK_FILE(file_info));
}

// Returns a reference, so the caller keeps a consistent record even when the file moves on to a
// newer one.
static MorvekVfsInfo *file_info_get_vfs_info(MorvekxFileInfo *file_info) {
  return morvek_vfs_info_ref(MORVEK_FILE(file_info)->info);
}

// Clears the thumbnail state, because a thumbnail made for the old contents says nothing about the
// changed file. This comes before the report, so listeners already see the cleared state.
static void file_info_changed(MorvekxFileInfo *file_info) {
  MorvekFile *file = MORVEK_FILE(file_info);
  file->flags &= ~guint(MORVEK_FILE_THUMB_STATE_MASK);
  morvek_file_monitor_file_changed(file);
}

static void morvek_file_info_init(MorvekxFileInfoIface *iface) {
  iface->get_name = file_info_get_name;
  iface->get_uri = file_info_get_uri;
  iface->get_parent_uri = file_info_get_parent_uri;
  iface->get_uri_scheme = file_info_get_uri_scheme;
  iface->get_mime_type = file_info_get_mime_type;
  iface->has_mime_type = file_info_has_mime_type;
  iface->is_directory = file_info_is_directory;
  iface->get_vfs_info = file_info_get_vfs_info;
  iface->changed = file_info_changed;
}

// Lookup and lifetime.

MorvekFile *morvek_file_cache_lookup(const MorvekVfsPath *path) {
  MK_RETURN_VAL_IF_FAIL(path != NULL, NULL);
  return cache_find(path);
}

// Returns a reference on the cached file or on a new one. When the cached file's record differs
// from the given one, it takes the given record and announces the change; a matching record causes
// no signal, so listing a folder again is quiet for unchanged files.
MorvekFile *morvek_file_get_for_info(MorvekVfsInfo *info) {
  MK_RETURN_VAL_IF_FAIL(info != NULL, NULL);
  if (MorvekFile *file = morvek_file_cache_lookup(info->path)) {
    g_object_ref(file);
    if (!morvek_vfs_info_matches(file->info, info)) {
      replace_info(file, info);
      emit_changed(file);
    }
    return file;
  }
  return file_new(morvek_vfs_info_ref(info));
}

// A cached file is returned as it is, without reading the disk. Otherwise a fast read makes the
// first info, and a failure leaves error set and creates no object. The caller owns the returned
// reference.
MorvekFile *morvek_file_get_for_path(MorvekVfsPath *path, GError **error) {
  MK_RETURN_VAL_IF_FAIL(path != NULL, NULL);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, NULL);
  if (MorvekFile *file = morvek_file_cache_lookup(path)) return MORVEK_FILE(g_object_ref(file));
  MorvekVfsInfo *info = morvek_vfs_info_new_for_path_fast(path, error);
  if (info == nullptr) return nullptr;
  MorvekFile *file = file_new(info);
  stamp(file);
  return file;
}

MorvekFile *morvek_file_get_for_uri(const gchar *uri, GError **error) {
  MK_RETURN_VAL_IF_FAIL(uri != NULL, NULL);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, NULL);
  MorvekVfsPath *path = morvek_vfs_path_new(uri, error);
  if (path == nullptr) return nullptr;
  MorvekFile *file = morvek_file_get_for_path(path, error);
  // The new file's info refers to the path in its own right, so the reference made for parsing can
  // go.
  morvek_vfs_path_unref(path);
  return file;
}

MorvekFile *morvek_file_get_parent(const MorvekFile *file, GError **error) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), NULL);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, NULL);
  MorvekVfsPath *parent = morvek_vfs_path_get_parent(file->info->path);
  if (parent == nullptr) {
    g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_NOENT, _("The root folder has no parent"));
    return nullptr;
  }
  return morvek_file_get_for_path(parent, error);
}

// Re-reads the info at once, whatever its age, and announces the change. When the read fails the
// file is taken as gone and destroyed, so a caller must hold a reference to use the file
// afterwards.
void morvek_file_reload(MorvekFile *file) {
  MK_RETURN_IF_FAIL(MORVEK_IS_FILE(file));
  MorvekVfsInfo *info = morvek_vfs_info_new_for_path_fast(file->info->path, nullptr);
  if (info == nullptr) {
    morvek_file_destroy(file);
    return;
  }
  install_fresh(file, info);
  stamp(file);
  emit_changed(file);
}

// Tells the monitor first, while the object is still intact, and then runs dispose, which emits
// "destroy". The object itself lives on until its holders drop their references; the one taken
// here covers both steps. A call made while "destroy" is being emitted does nothing.
void morvek_file_destroy(MorvekFile *file) {
  MK_RETURN_IF_FAIL(MORVEK_IS_FILE(file));
  if ((file->flags & MORVEK_FILE_IN_DESTRUCTION) != 0) return;
  g_object_ref(file);
  morvek_file_monitor_file_destroyed(file);
  g_object_run_dispose(G_OBJECT(file));
  g_object_unref(file);
}

void morvek_file_list_free(GList *files) { g_list_free_full(files, g_object_unref); }

// Walks from the tail and prepends, which keeps the order without searching for the end each time.
// The result holds one reference on each path.
GList *morvek_file_list_to_path_list(GList *files) {
  GList *paths = nullptr;
  for (GList *lp = g_list_last(files); lp != nullptr; lp = lp->prev)
    paths = g_list_prepend(paths, morvek_vfs_path_ref(MORVEK_FILE(lp->data)->info->path));
  return paths;
}

// Builds the applications that can open the whole selection, as the intersection of the lists per
// type. With two text files opened by A and B and an image opened by B and C, the second text file
// is skipped, A is removed at the image, and B remains. The caller owns the list and its
// references.
GList *morvek_file_list_get_applications(GList *files) {
  MorvekVfsMimeDatabase *database = morvek_vfs_mime_database_get_default();
  GList *result = nullptr;
  MorvekVfsMimeInfo *previous = nullptr;
  bool first = true;
  for (GList *lp = files; lp != nullptr; lp = lp->next) {
    MorvekVfsMimeInfo *mime_info = morvek_file_get_mime_info(MORVEK_FILE(lp->data));
    // A file of unknown type has no applications, so the common set is empty.
    if (mime_info == nullptr) {
      g_list_free_full(result, g_object_unref);
      result = nullptr;
      break;
    }
    // Neighbours of the same type cannot change the intersection, so the database is not asked
    // again for them.
    if (!first && mime_info == previous) continue;
    previous = mime_info;
    GList *applications = morvek_vfs_mime_database_get_applications(database, mime_info);
    if (first) {
      result = applications;
      first = false;
    } else {
      // The next link is saved first, because the current one may be deleted. Applications are
      // compared by pointer.
      for (GList *ap = result, *next; ap != nullptr; ap = next) {
        next = ap->next;
        if (g_list_find(applications, ap->data) == nullptr) {
          g_object_unref(ap->data);
          result = g_list_delete_link(result, ap);
        }
      }
      g_list_free_full(applications, g_object_unref);
    }
    // An empty intersection cannot grow again, so the remaining files need no look.
    if (result == nullptr) break;
  }
  g_object_unref(database);
  return result;
}

// Lazy re-reading.

guint32 morvek_file_resolve_tick(void) {
  // Tenths of a second; the wrap at 2^32 is harmless because ticks are only subtracted.
  return guint32(guint64(g_get_real_time()) / 100000u);
}

// A record from a fast read is stale until a full read replaces it; a symlink's record goes stale
// after ten ticks, about one second, and others never do. Stamped at tick 100, a symlink is fresh
// at 109 and stale at 110. Across the wrap, 4 minus 4294967290 is 10 as a 32-bit number, so it is
// stale as well.
gboolean morvek_file_needs_resolve(const MorvekFile *file) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), FALSE);
  if ((file->info->flags & MORVEK_VFS_FILE_FLAGS_FAST) != 0) return TRUE;
  if (file->info->type == MORVEK_VFS_FILE_TYPE_SYMLINK)
    return guint32(morvek_file_resolve_tick() - file->resolve_tick) > 9;
  return FALSE;
}

// Does a full read when the info is stale and announces nothing, so that queries can call it while
// a list is being drawn. When the read fails the old info stays. The stamp is set even then, which
// gives a symlink a second before the next try, while a fast record is tried again at the next
// call.
void morvek_file_refresh_if_stale(MorvekFile *file) {
  MK_RETURN_IF_FAIL(MORVEK_IS_FILE(file));
  if (!morvek_file_needs_resolve(file)) return;
  if (MorvekVfsInfo *info = morvek_vfs_info_new_for_path(file->info->path, nullptr)) install_fresh(file, info);
  stamp(file);
}

// Puts in an info that was read elsewhere, such as by morvek_file_resolve_run. NULL keeps the
// current one and still counts as an attempt. No change is announced.
void morvek_file_install_info(MorvekFile *file, MorvekVfsInfo *info) {
  MK_RETURN_IF_FAIL(MORVEK_IS_FILE(file));
  if (info != nullptr) replace_info(file, info);
  stamp(file);
}

// Grows with each exchange of an info on any file, so an equal value before and after some work
// shows that no record was exchanged in between.
guint64 morvek_file_get_info_serial(void) { return info_serial; }

// Makes the next type or MIME query read the disk. The fast flag makes the info count as stale,
// and the unknown type makes morvek_file_is_directory ask for a re-read instead of answering from
// the old type.
void morvek_file_mark_stale(MorvekFile *file) {
  MK_RETURN_IF_FAIL(MORVEK_IS_FILE(file));
  // The current info may be shared with a job or a model; change a copy of it.
  MorvekVfsInfo *info = morvek_vfs_info_copy(file->info);
  info->flags |= MORVEK_VFS_FILE_FLAGS_FAST;
  info->type = MORVEK_VFS_FILE_TYPE_UNKNOWN;
  replace_info(file, info);
  morvek_vfs_info_unref(info);
}

// First of three steps that move the read of a stale file off the main thread: begin copies what
// the read needs, run does the read without touching the file object, and finish installs the
// result. A null or fresh file leaves needed at FALSE, and the other two steps then do nothing.
void morvek_file_resolve_begin(MorvekFileResolve *resolve, const MorvekFile *file) {
  MK_RETURN_IF_FAIL(resolve != NULL);
  resolve->needed = FALSE;
  resolve->path = nullptr;
  resolve->info = nullptr;
  if (file == nullptr || !morvek_file_needs_resolve(file)) return;
  resolve->needed = TRUE;
  // A path of its own, so that the worker shares no node with the file.
  GCharPtr uri(morvek_vfs_path_dup_uri(file->info->path));
  resolve->path = morvek_vfs_path_new(uri.get(), nullptr);
}

// Returns the info borrowed from resolve, or NULL when no read is needed or the read fails. A
// second call after a success returns the same record without reading again.
MorvekVfsInfo *morvek_file_resolve_run(MorvekFileResolve *resolve) {
  MK_RETURN_VAL_IF_FAIL(resolve != NULL, NULL);
  if (!resolve->needed || resolve->path == nullptr) return nullptr;
  if (resolve->info == nullptr) resolve->info = morvek_vfs_info_new_for_path(resolve->path, nullptr);
  return resolve->info;
}

// Releases what begin and run collected, after installing the info when there is one and a file to
// take it. The fields are cleared at the end, so another finish or abort is harmless. TRUE means
// that the file got a new info; announcing it is left to the caller.
gboolean morvek_file_resolve_finish(MorvekFileResolve *resolve, MorvekFile *file) {
  MK_RETURN_VAL_IF_FAIL(resolve != NULL, FALSE);
  if (resolve->path != nullptr) morvek_vfs_path_unref(resolve->path);
  gboolean installed = FALSE;
  if (file != nullptr && resolve->needed && resolve->info != nullptr) {
    morvek_file_install_info(file, resolve->info);
    installed = TRUE;
  }
  if (resolve->info != nullptr) morvek_vfs_info_unref(resolve->info);
  resolve->needed = FALSE;
  resolve->path = nullptr;
  resolve->info = nullptr;
  return installed;
}

// Releases the same data through finish, whose null file means that nothing is installed.
void morvek_file_resolve_abort(MorvekFileResolve *resolve) { morvek_file_resolve_finish(resolve, nullptr); }

// Queries.

MorvekVfsMimeInfo *morvek_file_get_mime_info(MorvekFile *file) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), NULL);
  morvek_file_refresh_if_stale(file);
  return file->info->mime_info;
}

// Folders may carry their settings in a file named .directory of the same MIME type; that one is
// not treated as a launcher.
gboolean morvek_file_is_desktop_file(MorvekFile *file) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), FALSE);
  morvek_file_refresh_if_stale(file);
  return mime_is(file->info, "application/x-desktop") &&
         strcmp(morvek_vfs_path_get_name(file->info->path), ".directory") != 0;
}

// Tells, without reading anything, whether a full read could change how the file is shown:
// launchers, files of unknown type and symlinks. A stale plain file gives FALSE, so a view can
// leave it alone.
gboolean morvek_file_needs_display_refresh(const MorvekFile *file) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), FALSE);
  if (!morvek_file_needs_resolve(file)) return FALSE;
  const bool desktop = mime_is(file->info, "application/x-desktop") &&
                       strcmp(morvek_vfs_path_get_name(file->info->path), ".directory") != 0;
  return desktop || file->info->type == MORVEK_VFS_FILE_TYPE_UNKNOWN ||
         file->info->type == MORVEK_VFS_FILE_TYPE_SYMLINK;
}

// Reads the flag of the current info as it stands, which after a fast read may be a guess;
// morvek_file_is_executable settles that first.
gboolean morvek_file_has_executable_flag(const MorvekFile *file) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), FALSE);
  return (file->info->flags & MORVEK_VFS_FILE_FLAGS_EXECUTABLE) != 0;
}

gboolean morvek_file_is_executable(MorvekFile *file) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), FALSE);
  // A fast info guesses the flag from the name alone: a script without an execute bit would pass.
  if ((file->info->flags & MORVEK_VFS_FILE_FLAGS_FAST) != 0) morvek_file_refresh_if_stale(file);
  if ((file->info->flags & MORVEK_VFS_FILE_FLAGS_EXECUTABLE) != 0) return TRUE;
  // Without the flag, a type that could still turn out to be a program gets one more refresh,
  // which reads the disk only if the info is stale. Folders, devices and the like end here.
  switch (file->info->type) {
    case MORVEK_VFS_FILE_TYPE_UNKNOWN:
    case MORVEK_VFS_FILE_TYPE_REGULAR:
    case MORVEK_VFS_FILE_TYPE_SYMLINK:
      morvek_file_refresh_if_stale(file);
      return (file->info->flags & MORVEK_VFS_FILE_FLAGS_EXECUTABLE) != 0;
    default:
      return FALSE;
  }
}

// Answers from the current info without reading the disk, so a symlink to a folder not yet
// resolved gives FALSE.
gboolean morvek_file_is_directory_raw(const MorvekFile *file) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), FALSE);
  return file->info->type == MORVEK_VFS_FILE_TYPE_DIRECTORY;
}

gboolean morvek_file_is_directory(MorvekFile *file) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), FALSE);
  // A known type answers at once, even from a fast read. An unknown type or a symlink is refreshed
  // first, because its target may be a folder.
  switch (file->info->type) {
    case MORVEK_VFS_FILE_TYPE_DIRECTORY:
      return TRUE;
    case MORVEK_VFS_FILE_TYPE_UNKNOWN:
    case MORVEK_VFS_FILE_TYPE_SYMLINK:
      morvek_file_refresh_if_stale(file);
      return file->info->type == MORVEK_VFS_FILE_TYPE_DIRECTORY;
    default:
      return FALSE;
  }
}

// Lets a caller that knows it has a folder save the read that morvek_file_is_directory would make.
// A type that is already settled is not overruled. The other flags stay as they are, so a fast
// record still counts as stale and a full read can correct the type.
void morvek_file_assume_directory(MorvekFile *file) {
  MK_RETURN_IF_FAIL(MORVEK_IS_FILE(file));
  if (file->info->type != MORVEK_VFS_FILE_TYPE_UNKNOWN && file->info->type != MORVEK_VFS_FILE_TYPE_SYMLINK) return;
  MorvekVfsInfo *info = morvek_vfs_info_copy(file->info);
  info->type = MORVEK_VFS_FILE_TYPE_DIRECTORY;
  replace_info(file, info);
  morvek_vfs_info_unref(info);
}

gint64 morvek_file_get_date(const MorvekFile *file, MorvekFileDateType date_type) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), -1);
  switch (date_type) {
    case MORVEK_FILE_DATE_ACCESSED:
      return file->info->atime;
    case MORVEK_FILE_DATE_CHANGED:
      return file->info->ctime;
    case MORVEK_FILE_DATE_MODIFIED:
      return file->info->mtime;
    default:
      return -1;
  }
}

// A date type outside the enumeration reaches the formatter as -1.
gchar *morvek_file_get_date_string(const MorvekFile *file, MorvekFileDateType date_type, MorvekDateStyle date_style) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), NULL);
  return morvek_util_humanize_file_time(time_t(morvek_file_get_date(file, date_type)), date_style);
}

gchar *morvek_file_get_size_string(const MorvekFile *file) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), NULL);
  return morvek_vfs_humanize_size(file->info->size, nullptr, 32);
}

// Builds the ten characters known from a long directory listing: the type, then read, write and
// execute for owner, group and others. A folder with mode 0755 gives "drwxr-xr-x", and with 01777
// "drwxrwxrwt".
gchar *morvek_file_get_mode_string(const MorvekFile *file) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), NULL);
  char text[11];
  switch (file->info->type) {
    case MORVEK_VFS_FILE_TYPE_FIFO:
      text[0] = 'f';
      break;
    case MORVEK_VFS_FILE_TYPE_CHARDEV:
      text[0] = 'c';
      break;
    case MORVEK_VFS_FILE_TYPE_DIRECTORY:
      text[0] = 'd';
      break;
    case MORVEK_VFS_FILE_TYPE_BLOCKDEV:
      text[0] = 'b';
      break;
    case MORVEK_VFS_FILE_TYPE_REGULAR:
      text[0] = '-';
      break;
    case MORVEK_VFS_FILE_TYPE_SYMLINK:
      text[0] = 'l';
      break;
    case MORVEK_VFS_FILE_TYPE_SOCKET:
      text[0] = 's';
      break;
    case MORVEK_VFS_FILE_TYPE_DOOR:
      text[0] = 'D';
      break;
    case MORVEK_VFS_FILE_TYPE_PORT:
      text[0] = 'P';
      break;
    default:
      text[0] = ' ';
      break;
  }
  const guint mode = file->info->mode;
  static constexpr char kLetters[] = "rwx";
  // Runs from the owner's read bit 0400 down to the others' execute bit 0001. Bit 4, for instance,
  // tests 0020, the group's write bit, and fills text[5] with the letter at 4 % 3, a 'w'.
  for (int bit = 0; bit < 9; ++bit) text[1 + bit] = (mode & (0400u >> bit)) != 0 ? kLetters[bit % 3] : '-';
  // The special bits have no place of their own and overwrite the execute letters: 04755 on a
  // plain file gives "-rwsr-xr-x".
  if ((mode & MORVEK_VFS_FILE_MODE_SUID) != 0) text[3] = 's';
  if ((mode & MORVEK_VFS_FILE_MODE_SGID) != 0) text[6] = 's';
  if ((mode & MORVEK_VFS_FILE_MODE_STICKY) != 0) text[9] = 't';
  text[10] = '\0';
  return g_strdup(text);
}

MorvekVfsUser *morvek_file_get_user(const MorvekFile *file) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), NULL);
  return morvek_vfs_user_manager_get_user_by_id(users(), file->info->uid);
}

MorvekVfsGroup *morvek_file_get_group(const MorvekFile *file) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), NULL);
  return morvek_vfs_user_manager_get_group_by_id(users(), file->info->gid);
}

MorvekVfsVolume *morvek_file_get_volume(const MorvekFile *file, MorvekVfsVolumeManager *volume_manager) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), NULL);
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_VOLUME_MANAGER(volume_manager), NULL);
  return morvek_vfs_volume_manager_get_volume_by_info(volume_manager, file->info);
}

gchar *morvek_file_get_original_path(const MorvekFile *file) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), NULL);
  return morvek_vfs_info_get_metadata(file->info, MORVEK_VFS_METADATA_TRASH_ORIGINAL_PATH, nullptr);
}

// Returns NULL when the file carries no deletion date. A date that cannot be parsed is passed on
// as time 0.
gchar *morvek_file_get_deletion_date(const MorvekFile *file, MorvekDateStyle date_style) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), NULL);
  GCharPtr date(morvek_vfs_info_get_metadata(file->info, MORVEK_VFS_METADATA_TRASH_DELETION_DATE, nullptr));
  if (!date) return nullptr;
  struct tm tm {};
  time_t deletion_time = 0;
  const char *end = strptime(date.get(), "%FT%T", &tm);
  if (end != nullptr) {
    // The stored text, such as "2024-07-01T12:00:00", is read as local time without saying whether
    // summer time applies; -1 lets mktime work that out for the date.
    tm.tm_isdst = -1;
    deletion_time = mktime(&tm);
    if (deletion_time == time_t(-1)) deletion_time = 0;
  }
  return morvek_util_humanize_file_time(deletion_time, date_style);
}

// Only the owner and root may change the mode, and items in the trash are excluded for both.
gboolean morvek_file_is_chmodable(const MorvekFile *file) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), FALSE);
  return (effective_user_id == 0 || effective_user_id == file->info->uid) && !is_trash(file->info->path);
}

// Renaming changes the entry in the parent folder, so the parent's write flag decides and not the
// file's own. A root has no such entry, items in the trash keep their names, and a parent that
// cannot be read counts as not writable.
gboolean morvek_file_is_renameable(const MorvekFile *file) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), FALSE);
  MorvekVfsPath *parent_path = morvek_vfs_path_get_parent(file->info->path);
  if (parent_path == nullptr || is_trash(file->info->path)) return FALSE;
  MorvekFile *parent = morvek_file_get_for_path(parent_path, nullptr);
  if (parent == nullptr) return FALSE;
  const gboolean writable = (parent->info->flags & MORVEK_VFS_FILE_FLAGS_WRITABLE) != 0;
  g_object_unref(parent);
  return writable;
}

// Compares the display name, and just for direct children of the home folder: "Desktop" elsewhere
// is an ordinary folder.
gboolean morvek_file_is_desktop(const MorvekFile *file) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), FALSE);
  MorvekVfsPath *parent = morvek_vfs_path_get_parent(file->info->path);
  return parent != nullptr && morvek_vfs_path_is_home(parent) && g_strcmp0(file->info->display_name, "Desktop") == 0;
}

// Joins the image dimensions, when known, and the size, as in "640x480" followed by a space and
// the size text. The result may be an empty string, never NULL for a valid file; the caller frees
// it.
gchar *morvek_file_get_metainfo_string(const MorvekFile *file) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), NULL);
  GString *text = g_string_new(nullptr);
  auto *image = static_cast<const MorvekFileImageMetaData *>(g_object_get_qdata(G_OBJECT(file), image_meta_data_quark));
  if (image != nullptr && image->known && image->width > 0 && image->height > 0)
    g_string_append_printf(text, "%dx%d", image->width, image->height);
  // A fast record is not used for the size, so the size appears once a full read has replaced it.
  if ((file->info->flags & MORVEK_VFS_FILE_FLAGS_FAST) == 0) {
    GCharPtr size(morvek_file_get_size_string(file));
    if (text->len > 0) g_string_append_c(text, ' ');
    g_string_append(text, size.get());
  }
  return g_string_free(text, FALSE);
}

// Takes the first that applies: the home icon, the desktop icon, an icon named like the executable
// file, and last the icon of the MIME type. The name is borrowed; it may point into the file's own
// path. NULL means that the type is not known or has no icon. Nothing is refreshed here, so
// callers see the icon for the current info.
const gchar *morvek_file_get_icon_name(MorvekFile *file, MorvekFileIconState icon_state, GtkIconTheme *icon_theme) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), NULL);
  MK_RETURN_VAL_IF_FAIL(GTK_IS_ICON_THEME(icon_theme), NULL);
  if (morvek_vfs_path_is_home(file->info->path) && gtk_icon_theme_has_icon(icon_theme, "gnome-fs-home"))
    return "gnome-fs-home";
  if (morvek_file_is_desktop(file) && gtk_icon_theme_has_icon(icon_theme, "gnome-fs-desktop"))
    return "gnome-fs-desktop";
  if ((file->info->flags & MORVEK_VFS_FILE_FLAGS_EXECUTABLE) != 0) {
    const gchar *own = morvek_vfs_path_get_name(file->info->path);
    if (gtk_icon_theme_has_icon(icon_theme, own)) return own;
  }
  if (file->info->mime_info == nullptr) return nullptr;
  const gchar *name = morvek_vfs_mime_info_lookup_icon_name(file->info->mime_info, icon_theme);
  // A folder under a drop or shown open gets the accepting icon, provided that the theme has one;
  // other icons stay the same in these states.
  if ((icon_state == MORVEK_FILE_ICON_STATE_DROP || icon_state == MORVEK_FILE_ICON_STATE_OPEN) &&
      g_strcmp0(name, "gnome-fs-directory") == 0 && gtk_icon_theme_has_icon(icon_theme, "gnome-fs-directory-accept"))
    return "gnome-fs-directory-accept";
  return name;
}

// Actions.

gboolean morvek_file_execute(MorvekFile *file, GdkScreen *screen, GList *path_list, GError **error) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), FALSE);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);
  return morvek_vfs_info_execute(file->info, screen, path_list, nullptr, error);
}

void _morvek_file_set_open_directory_func(MorvekFileOpenDirectoryFunc func) { open_directory_func = func; }
void _morvek_file_set_open_with_func(MorvekFileOpenWithFunc func) { open_with_func = func; }

// Opens a folder in a window through the registered function, and another file with its default
// application. The parent may be a screen, a widget or NULL; it picks the screen and is handed on
// to the application chooser.
gboolean morvek_file_launch(MorvekFile *file, gpointer parent, GError **error) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), FALSE);
  MK_RETURN_VAL_IF_FAIL(parent == NULL || GDK_IS_SCREEN(parent) || GTK_IS_WIDGET(parent), FALSE);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);
  GdkScreen *screen = nullptr;
  if (parent != nullptr && GDK_IS_SCREEN(parent))
    screen = GDK_SCREEN(parent);
  else if (parent != nullptr)
    screen = gtk_widget_get_screen(GTK_WIDGET(parent));
  else
    screen = gdk_screen_get_default();

  if (morvek_file_is_directory(file)) {
    if (open_directory_func == nullptr) {
      g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_NOSYS, _("Folders cannot be opened in a window here"));
      return FALSE;
    }
    return open_directory_func(file, screen, error);
  }

  // morvek_file_is_directory leaves a known type unrefreshed, so a fast info can get this far; the
  // choice of application needs the full record.
  morvek_file_refresh_if_stale(file);
  GCharPtr uri(morvek_vfs_path_dup_uri(file->info->path));
  const gint result = morvek_vfs_mime_handler_default_exec(uri.get(), file->info, screen, error);
  if (result == MORVEK_VFS_MIME_HANDLER_DEFAULT_EXEC_FAILED) return FALSE;
  // Asking the user counts as success: TRUE here means that the chooser was opened, not that an
  // application was started.
  if (result == MORVEK_VFS_MIME_HANDLER_DEFAULT_EXEC_NO_APPLICATION) {
    if (open_with_func == nullptr) {
      g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_NOSYS, _("No application is registered to open \"%s\""),
                  file->info->display_name);
      return FALSE;
    }
    open_with_func(file, parent, TRUE);
  }
  return TRUE;
}

// Renames on disk through a copied info and then moves the cache entry and the watch to the new
// path. A failure leaves the file, its info and its watch untouched. Listeners run last, when the
// lookup by the new path already works.
gboolean morvek_file_rename(MorvekFile *file, const gchar *name, GError **error) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), FALSE);
  MK_RETURN_VAL_IF_FAIL(name != NULL, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);
  morvek::RefPtr<MorvekFile> hold(file);
  MorvekVfsPath *old_path = morvek_vfs_path_ref(file->info->path);
  // The rename updates the info it is given; the current one may be shared with a job.
  MorvekVfsInfo *info = morvek_vfs_info_copy(file->info);
  if (!morvek_vfs_info_rename(info, name, error)) {
    morvek_vfs_info_unref(info);
    morvek_vfs_path_unref(old_path);
    return FALSE;
  }
  // The path can stay the same, as when a launcher changes its display name. The watch is then
  // still right and is left in place.
  if (morvek_vfs_path_equal(old_path, info->path)) {
    replace_info(file, info);
  } else {
    const gint count = watch_count(file);
    if (count > 0) {
      // The watch belongs to the old path and has to be made again. With a count of 3, setting 1
      // makes the unwatch remove the handle, the watch after the exchange adds one for the new
      // path, and the 3 is restored, so the three holders can still unwatch once each.
      set_watch_count(file, 1);
      morvek_file_unwatch(file);
    }
    replace_info(file, info);
    if (count > 0) {
      morvek_file_watch(file);
      set_watch_count(file, count);
    }
  }
  morvek_vfs_info_unref(info);
  morvek_vfs_path_unref(old_path);
  morvekx_file_info_renamed(MORVEKX_FILE_INFO(file));
  emit_changed(file);
  return TRUE;
}

// Keeps the same object for a file that something else has already moved on disk, so that its
// holders follow it. The info at the new path is read first; if that fails, the object stays at
// its old path.
gboolean morvek_file_follow_move(MorvekFile *file, MorvekVfsPath *path, GError **error) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), FALSE);
  MK_RETURN_VAL_IF_FAIL(path != NULL, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);
  MorvekVfsInfo *info = morvek_vfs_info_new_for_path(path, error);
  if (info == nullptr) return FALSE;
  morvek::RefPtr<MorvekFile> hold(file);
  MorvekVfsPath *old_path = morvek_vfs_path_ref(file->info->path);
  const gint count = watch_count(file);
  // Same exchange as in morvek_file_rename: the handle is removed under the old path and added
  // under the new one, and the count of the holders survives.
  if (count > 0) {
    set_watch_count(file, 1);
    morvek_file_unwatch(file);
  }
  replace_info(file, info);
  if (count > 0) {
    morvek_file_watch(file);
    set_watch_count(file, count);
  }
  morvek_vfs_info_unref(info);
  morvek_vfs_path_unref(old_path);
  morvekx_file_info_renamed(MORVEKX_FILE_INFO(file));
  emit_changed(file);
  return TRUE;
}

// Works on a copy, so other holders of the current info do not see it change, and a failure
// discards the copy without a signal.
gboolean morvek_file_set_custom_icon(MorvekFile *file, const gchar *custom_icon, GError **error) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), FALSE);
  MK_RETURN_VAL_IF_FAIL(custom_icon != NULL, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);
  MorvekVfsInfo *info = morvek_vfs_info_copy(file->info);
  const gboolean done = morvek_vfs_info_set_custom_icon(info, custom_icon, error);
  if (done) replace_info(file, info);
  morvek_vfs_info_unref(info);
  if (done) emit_changed(file);
  return done;
}

// Watches are counted, and the first one registers with the monitor. The monitor gets the file
// without a reference, which is why finalize removes the watch.
void morvek_file_watch(MorvekFile *file) {
  MK_RETURN_IF_FAIL(MORVEK_IS_FILE(file));
  const gint count = watch_count(file);
  set_watch_count(file, count + 1);
  if (count != 0) return;
  MorvekVfsMonitor *monitor = morvek_vfs_monitor_get_default();
  MorvekVfsMonitorHandle *handle = morvek_vfs_monitor_add_file(monitor, file->info->path, watch_callback, file);
  // The count stays raised although nothing is watched, so the caller's later unwatch is still
  // balanced.
  if (handle == nullptr) {
    g_object_unref(monitor);
    return;
  }
  auto *watch = g_new(Watch, 1);
  watch->monitor = monitor;
  watch->handle = handle;
  g_object_set_qdata_full(G_OBJECT(file), watch_handle_quark, watch, watch_free);
}

// Each call pairs with one watch. The last one clears the data, and watch_free then removes the
// handle and releases the monitor.
void morvek_file_unwatch(MorvekFile *file) {
  MK_RETURN_IF_FAIL(MORVEK_IS_FILE(file));
  const gint count = watch_count(file);
  MK_RETURN_IF_FAIL(count > 0);
  set_watch_count(file, count - 1);
  if (count == 1) g_object_set_qdata(G_OBJECT(file), watch_handle_quark, nullptr);
}

const gchar *morvek_file_get_metadata(MorvekFile *file, MorvekMetafileKey key, const gchar *default_value) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), default_value);
  return morvek_metafile_fetch(metafile_of(file), file->info->path, key, default_value);
}

// A failure to store is not reported; morvek_file_store_emblem_names shows how to store and pass
// the error on.
void morvek_file_set_metadata(MorvekFile *file, MorvekMetafileKey key, const gchar *value, const gchar *default_value,
                              MorvekMetafileScope scope_mask) {
  MK_RETURN_IF_FAIL(MORVEK_IS_FILE(file));
  morvek_metafile_store(metafile_of(file), file->info->path, key, value, default_value, scope_mask, nullptr);
}

// Returns the stored emblems with the automatic ones for link and access in front. The caller
// frees the list cells but not the strings: these belong to the vector kept on the file, or are
// literals, and hold until the emblems are set again. The stored names are parsed once and kept.
GList *morvek_file_get_emblem_names(MorvekFile *file) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), NULL);
  if ((file->flags & MORVEK_FILE_OWNS_EMBLEM_NAMES) == 0) {
    const gchar *stored = morvek_file_get_metadata(file, MORVEK_METAFILE_KEY_EMBLEMS, "");
    gchar **names = g_strsplit(stored != nullptr ? stored : "", ";", -1);
    // Keep only the non-empty names, in stored order.
    gsize kept = 0;
    // Compacts the vector in place: "a;;b;" splits into "a", "", "b" and "", and becomes "a" and
    // "b". The empty strings are freed here, since the new end marker hides the remaining slots
    // from g_strfreev.
    for (gsize n = 0; names[n] != nullptr; ++n) {
      if (*names[n] == '\0')
        g_free(names[n]);
      else
        names[kept++] = names[n];
    }
    names[kept] = nullptr;
    g_object_set_qdata_full(G_OBJECT(file), emblem_names_quark, names, reinterpret_cast<GDestroyNotify>(g_strfreev));
    file->flags |= MORVEK_FILE_OWNS_EMBLEM_NAMES;
  }

  GList *emblems = nullptr;
  auto **names = static_cast<gchar **>(g_object_get_qdata(G_OBJECT(file), emblem_names_quark));
  for (gsize n = 0; names != nullptr && names[n] != nullptr; ++n) emblems = g_list_prepend(emblems, names[n]);
  emblems = g_list_reverse(emblems);

  const MorvekVfsInfo *info = file->info;
  // Prepended after the stored names and before the access emblem, so an unreadable link shows
  // no-read first, then the link, then the stored ones.
  if ((info->flags & MORVEK_VFS_FILE_FLAGS_SYMLINK) != 0)
    emblems = g_list_prepend(emblems, const_cast<gchar *>("emblem-symbolic-link"));

  // At most one access emblem is added. Without the read flag it is no-read; a folder that cannot
  // be entered gets the same; no-write is left for files the user owns.
  if ((info->flags & MORVEK_VFS_FILE_FLAGS_READABLE) == 0) {
    emblems = g_list_prepend(emblems, const_cast<gchar *>("emblem-noread"));
  } else if (info->type == MORVEK_VFS_FILE_TYPE_DIRECTORY && effective_user_id != 0 && [&] {
               // One permission class decides, as in the kernel: owner, else group, else others. A
               // folder of the user with mode 0655 cannot be entered, although group and others
               // have the execute bit. Root is excepted before this test.
               if (info->uid == effective_user_id) return (info->mode & MORVEK_VFS_FILE_MODE_USR_EXEC) == 0;
               MorvekVfsUser *me = morvek_vfs_user_manager_get_user_by_id(users(), effective_user_id);
               bool member = false;
               if (me != nullptr) {
                 for (GList *lp = morvek_vfs_user_get_groups(me); lp != nullptr && !member; lp = lp->next)
                   member = morvek_vfs_group_get_id(MORVEK_VFS_GROUP(lp->data)) == info->gid;
                 // The group list is borrowed from the user object, so the object may go only
                 // after the loop.
                 g_object_unref(me);
               }
               if (member) return (info->mode & MORVEK_VFS_FILE_MODE_GRP_EXEC) == 0;
               return (info->mode & MORVEK_VFS_FILE_MODE_OTH_EXEC) == 0;
             }()) {
    emblems = g_list_prepend(emblems, const_cast<gchar *>("emblem-noread"));
  } else if (info->uid == effective_user_id && (info->flags & MORVEK_VFS_FILE_FLAGS_WRITABLE) == 0) {
    emblems = g_list_prepend(emblems, const_cast<gchar *>("emblem-nowrite"));
  }
  return emblems;
}

// Stores the names in the metafile first and puts them on the file when that has worked. Names
// that morvek_file_get_emblem_names adds by itself are filtered out, so a list obtained there can
// be edited and passed back without making them permanent.
gboolean morvek_file_store_emblem_names(MorvekFile *file, GList *emblem_names, GError **error) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), FALSE);
  static constexpr const char *kAutomatic[] = {"emblem-symbolic-link", "emblem-noread", "emblem-nowrite",
                                               "emblem-desktop"};
  GPtrArray *kept = g_ptr_array_new();
  for (GList *lp = emblem_names; lp != nullptr; lp = lp->next) {
    auto *name = static_cast<const gchar *>(lp->data);
    bool automatic = false;
    for (const char *a : kAutomatic) automatic = automatic || strcmp(name, a) == 0;
    // Copied because the list may hold strings from the vector that is freed further down, when
    // the new one replaces it.
    if (!automatic) g_ptr_array_add(kept, g_strdup(name));
  }
  g_ptr_array_add(kept, nullptr);
  auto **names = reinterpret_cast<gchar **>(g_ptr_array_free(kept, FALSE));
  // An empty list gives an empty string, which is also the default passed to the store.
  GCharPtr joined(g_strjoinv(";", names));
  // Emblems that were not stored would be shown for this session and be gone at the next: the
  // file keeps the ones it has.
  if (!morvek_metafile_store(metafile_of(file), file->info->path, MORVEK_METAFILE_KEY_EMBLEMS, joined.get(), "",
                             MORVEK_METAFILE_SCOPE_SELF, error)) {
    g_strfreev(names);
    return FALSE;
  }
  g_object_set_qdata_full(G_OBJECT(file), emblem_names_quark, names, reinterpret_cast<GDestroyNotify>(g_strfreev));
  file->flags |= MORVEK_FILE_OWNS_EMBLEM_NAMES;
  emit_changed(file);
  return TRUE;
}

// For callers with no place for an error: when storing fails the emblems stay as they were and
// nothing is announced.
void morvek_file_set_emblem_names(MorvekFile *file, GList *emblem_names) {
  morvek_file_store_emblem_names(file, emblem_names, nullptr);
}

// Returns the actions that the file accepts from a drag, 0 for none, and suggests one of them. A
// writable folder takes transfers, an executable file takes the paths as arguments, and others
// refuse. A single unsuitable source refuses the drop as a whole.
GdkDragAction morvek_file_accepts_drop(MorvekFile *file, GList *path_list, GdkDragContext *context,
                                       GdkDragAction *suggested_action_return) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), GdkDragAction(0));
  MK_RETURN_VAL_IF_FAIL(GDK_IS_DRAG_CONTEXT(context), GdkDragAction(0));
  if (path_list == nullptr) return GdkDragAction(0);

  const guint offered = gdk_drag_context_get_actions(context);
  guint suggested = gdk_drag_context_get_suggested_action(context);
  guint mask = 0;
  MorvekVfsPath *target = file->info->path;
  const bool target_trash = is_trash(target);

  if (morvek_file_is_directory(file) && (file->info->flags & MORVEK_VFS_FILE_FLAGS_WRITABLE) != 0) {
    mask = offered & (GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK | GDK_ACTION_ASK);
    // The trash takes files by moving them; copying or linking into it is not offered.
    if (target_trash) mask &= ~guint(GDK_ACTION_COPY | GDK_ACTION_LINK);
    guint n = 0;
    for (GList *lp = path_list; lp != nullptr && n < kMaxDropSources; lp = lp->next, ++n) {
      auto *source = static_cast<MorvekVfsPath *>(lp->data);
      MorvekVfsPath *parent = morvek_vfs_path_get_parent(source);
      // A folder dropped into itself or below itself would be copied or moved into itself.
      if (morvek_vfs_path_equal(source, target) || morvek_vfs_path_is_ancestor(target, source) ||
          (parent != nullptr && morvek_vfs_path_equal(parent, target)) || (is_trash(source) && target_trash))
        return GdkDragAction(0);
    }
    // A copy that GDK suggests becomes a move when the sources are the user's own files on the
    // folder's device, where moving needs no copying of data. Source and target on different
    // devices keep the copy.
    if ((mask & (GDK_ACTION_COPY | GDK_ACTION_MOVE)) != 0 && suggested == GDK_ACTION_COPY) {
      bool move = true;
      n = 0;
      for (GList *lp = path_list; lp != nullptr && n < kMaxDropSources; lp = lp->next, ++n) {
        auto *source = static_cast<MorvekVfsPath *>(lp->data);
        // A source in the trash ends the check with the move kept, so dragging out of the trash
        // suggests taking the item out.
        if (is_trash(source)) break;
        MorvekFile *source_file = morvek_file_cache_lookup(source);
        if (source_file != nullptr) {
          // Device and owner are facts of a real status read, not of a listing's guess.
          morvek_file_refresh_if_stale(source_file);
        }
        // A source without a file object is not read from disk for this; it counts as unsuitable
        // and the copy stays.
        if (source_file == nullptr || source_file->info->device != file->info->device ||
            source_file->info->uid != effective_user_id) {
          move = false;
          break;
        }
      }
      if (move) suggested = GDK_ACTION_MOVE;
    }
  } else if (morvek_file_is_executable(file)) {
    mask = offered & (GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK | GDK_ACTION_PRIVATE);
  } else {
    return GdkDragAction(0);
  }

  if (suggested_action_return != nullptr) {
    // A suggestion outside the mask is replaced by the first allowed action of ask, copy, link and
    // move. With copy and move accepted and link suggested, the result is copy. If none of the
    // four is accepted, GDK_ACTION_PRIVATE remains.
    if ((suggested & mask) == 0) {
      suggested = GDK_ACTION_PRIVATE;
      for (guint action : {GDK_ACTION_ASK, GDK_ACTION_COPY, GDK_ACTION_LINK, GDK_ACTION_MOVE})
        if ((mask & action) != 0) {
          suggested = action;
          break;
        }
    }
    *suggested_action_return = GdkDragAction(suggested);
  }
  return GdkDragAction(mask);
}

// The natural name order.

namespace {

inline bool is_digit(gunichar c) { return c >= '0' && c <= '9'; }

// Compares the digit runs at a and b by value, whatever their length; equal values put the run
// with fewer leading zeros first.
gint compare_numbers(const guchar *a, const guchar *b) {
  gsize za = 0, zb = 0;
  while (a[za] == '0') ++za;
  while (b[zb] == '0') ++zb;
  const guchar *da = a + za, *db = b + zb;
  gsize la = 0, lb = 0;
  while (is_digit(da[la])) ++la;
  while (is_digit(db[lb])) ++lb;
  // Without leading zeros the longer run is the larger number, so nothing is converted and long
  // runs cannot overflow: "007" against "12" compares lengths 1 and 2 and comes first.
  if (la != lb) return la < lb ? -1 : 1;
  // Runs of equal length compare by their first differing digit, which is the order of their
  // bytes.
  if (const int c = memcmp(da, db, la); c != 0) return c < 0 ? -1 : 1;
  // "1" comes before "01": both have the value 1, and the first has fewer zeros in front.
  if (za != zb) return za < zb ? -1 : 1;
  return 0;
}

// The character at p and its length, without reading past a NUL on broken text.
inline gunichar char_at(const guchar *p, gsize *length) {
  if (*p < 0x80) {
    *length = *p != 0 ? 1 : 0;
    return *p;
  }
  const gunichar c = g_utf8_get_char_validated(reinterpret_cast<const gchar *>(p), -1);
  // Invalid or cut-off sequences count as one character with the value of the first byte, so the
  // comparison goes forward one byte at a time through broken names.
  if (c == gunichar(-1) || c == gunichar(-2)) {
    *length = 1;
    return *p;
  }
  *length = gsize(g_utf8_next_char(p) - reinterpret_cast<const gchar *>(p));
  return c;
}

}  // namespace

// Orders names so that numbers inside them compare by value: "file9" comes before "file10". The
// common start is skipped first; then the first difference decides, as part of a number, by the
// locale for characters beyond ASCII, or by character code. The result is -1, 0 or 1.
gint morvek_file_compare_names(const gchar *name_a, const gchar *name_b, gboolean case_sensitive) {
  MK_RETURN_VAL_IF_FAIL(name_a != NULL, 0);
  MK_RETURN_VAL_IF_FAIL(name_b != NULL, 0);
  const auto *start_a = reinterpret_cast<const guchar *>(name_a);
  const auto *start_b = reinterpret_cast<const guchar *>(name_b);
  const guchar *ap = start_a, *bp = start_b;

  if (case_sensitive) {
    while (*ap != 0 && *ap < 0x80 && *ap == *bp) ++ap, ++bp;
  } else {
    while (*ap != 0 && *ap < 0x80 && *bp < 0x80 && g_ascii_tolower(*ap) == g_ascii_tolower(*bp)) ++ap, ++bp;
  }
  gunichar ac = *ap, bc = *bp;
  // Plain bytes were enough up to here. From the first byte beyond ASCII on either side, whole
  // characters are compared, so that a difference is not found in the middle of one and case can
  // be folded.
  if (ac >= 0x80 || bc >= 0x80) {
    for (;;) {
      gsize al = 0, bl = 0;
      ac = char_at(ap, &al);
      bc = char_at(bp, &bl);
      // Stops at the end of the first name or at a difference. A second name that ends earlier
      // gives 0 against a real character and stops the loop too.
      if (ac == 0 || (case_sensitive ? ac != bc : g_unichar_tolower(ac) != g_unichar_tolower(bc))) break;
      ap += al;
      bp += bl;
    }
  }
  if (ac == bc || (!case_sensitive && g_unichar_tolower(ac) == g_unichar_tolower(bc))) return 0;

  if (is_digit(ac) || is_digit(bc)) {
    // Both names have the same digits before the difference, so stepping back together finds the
    // start of both numbers. "img1" and "img10" differ at the end of the first, but compare as 1
    // and 10. "img12" and "img15" go back to 12 and 15.
    if (ap > start_a && bp > start_b && is_digit(ap[-1]) && is_digit(bp[-1])) {
      // The difference lies inside a number: compare the whole numbers, not their tails.
      while (ap > start_a && is_digit(ap[-1])) --ap, --bp;
      if (const gint c = compare_numbers(ap, bp); c != 0) return c;
    } else if (is_digit(ac) && is_digit(bc)) {
      if (const gint c = compare_numbers(ap, bp); c != 0) return c;
    }
  }

  // The locale's order is used when its character set is UTF-8, since strcoll reads the bytes in
  // that set.
  if ((ac > 0x7f || bc > 0x7f) && g_get_charset(nullptr)) {
    gint c;
    if (case_sensitive) {
      c = strcoll(reinterpret_cast<const char *>(ap), reinterpret_cast<const char *>(bp));
    } else {
      // Room for the longest sequence GLib writes, six bytes, and a NUL. Only the two differing
      // characters are collated here, because the tails may still differ in case.
      gchar one_a[7] = {}, one_b[7] = {};
      g_unichar_to_utf8(ac, one_a);
      g_unichar_to_utf8(bc, one_b);
      c = strcoll(one_a, one_b);
    }
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }

  // Without case "B" comes after "a", as 'b' is above 'a'; with case, 'B' is 66 and 'a' is 97, so
  // "B" comes first. A name that has ended has 0 here and sorts before the longer one.
  if (!case_sensitive) {
    ac = g_unichar_tolower(ac);
    bc = g_unichar_tolower(bc);
  }
  return ac > bc ? 1 : -1;
}

// Sorts by the display name, the text that the user sees, and not by the name in the path.
gint morvek_file_compare_by_name(const MorvekFile *file_a, const MorvekFile *file_b, gboolean case_sensitive) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file_a), 0);
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file_b), 0);
  return morvek_file_compare_names(file_a->info->display_name, file_b->info->display_name, case_sensitive);
}
