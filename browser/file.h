// MorvekFile: the browser's object for one file. There is exactly one object per path in the
// process, found through a global cache, wrapping the current MorvekVfsInfo of that path. Rows of
// the folder models, the window's folder, the selection, clipboard and drag contents are all file
// objects, and plug-ins see the same objects through MorvekxFileInfo.
//
// Infos made by a listing are fast infos (no stat); a file re-reads its info only when a caller
// needs a fact that the fast info cannot give, and a symbolic link at most once a second.
// Changes are announced by "changed" and "renamed" and forwarded to the MorvekFileMonitor; the end
// of a file ("destroy") tells every holder to let go.
//
// Threads: main thread only, except morvek_file_resolve_run.
#pragma once

#include <gtk/gtk.h>

#include "browser/enum-types.h"
#include "browser/hooks.h"
#include "browser/metafile.h"
#include "extensions/file-info.h"
#include "vfs/info.h"
#include "vfs/user.h"
#include "vfs/volume-manager.h"

G_BEGIN_DECLS

typedef struct _MorvekFile MorvekFile;
typedef struct _MorvekFileClass MorvekFileClass;

#define MORVEK_TYPE_FILE (morvek_file_get_type())
#define MORVEK_FILE(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_FILE, MorvekFile))
#define MORVEK_IS_FILE(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_FILE))

GType morvek_file_get_type(void) G_GNUC_CONST;

// The fields are public so that the models' sort functions read them without a call; everything
// that changes them goes through the functions below.
struct _MorvekFile {
  GObject __parent__;
  // The current info, never NULL; replaced as a whole, never edited in place.
  MorvekVfsInfo *info;
  // morvek_file_resolve_tick () of the last re-read; 0 for a file made from a listing.
  guint32 resolve_tick;
  // MorvekFileFlags.
  guint flags;
};

typedef enum {
  // Two bits owned by the icon factory; cleared whenever the file changes.
  MORVEK_FILE_THUMB_STATE_MASK = 0x03,
  MORVEK_FILE_IN_DESTRUCTION = 0x04,
  MORVEK_FILE_OWNS_METAFILE_REFERENCE = 0x08,
  MORVEK_FILE_OWNS_EMBLEM_NAMES = 0x10,
  // Set only while a folder compares a fresh listing with what it holds, clear otherwise.
  MORVEK_FILE_LISTED_MARK = 0x20,
} MorvekFileFlags;

typedef enum {
  MORVEK_FILE_DATE_ACCESSED = 0,
  MORVEK_FILE_DATE_CHANGED = 1,
  MORVEK_FILE_DATE_MODIFIED = 2,
} MorvekFileDateType;

// The icon states of morvek_file_get_icon_name.
typedef enum {
  MORVEK_FILE_ICON_STATE_DEFAULT = 0,
  MORVEK_FILE_ICON_STATE_DROP = 1,
  MORVEK_FILE_ICON_STATE_OPEN = 2,
} MorvekFileIconState;

// Borrowed parts of the current info.
static inline MorvekVfsInfo *morvek_file_get_info(const MorvekFile *file) { return file->info; }
static inline MorvekVfsPath *morvek_file_get_path(const MorvekFile *file) { return file->info->path; }
static inline const gchar *morvek_file_get_display_name(const MorvekFile *file) { return file->info->display_name; }
static inline MorvekVfsFileType morvek_file_get_kind(const MorvekFile *file) {
  return (MorvekVfsFileType)file->info->type;
}
static inline guint64 morvek_file_get_size(const MorvekFile *file) { return file->info->size; }
static inline guint morvek_file_get_vfs_flags(const MorvekFile *file) { return file->info->flags; }
static inline gboolean morvek_file_is_hidden(const MorvekFile *file) {
  return (file->info->flags & MORVEK_VFS_FILE_FLAGS_HIDDEN) != 0;
}
// The icon factory's two bits (0 unknown, 1 no thumbnail can be made, 3 requested).
static inline guint morvek_file_get_thumb_state(const MorvekFile *file) {
  return file->flags & MORVEK_FILE_THUMB_STATE_MASK;
}
static inline void morvek_file_set_thumb_state(MorvekFile *file, guint state) {
  file->flags = (file->flags & ~(guint)MORVEK_FILE_THUMB_STATE_MASK) | (state & MORVEK_FILE_THUMB_STATE_MASK);
}

// Lookup and lifetime.

// The cached file of path, borrowed, or NULL.
MorvekFile *morvek_file_cache_lookup(const MorvekVfsPath *path);
// New reference: the cached file of the info's path (taking the info, and emitting "changed",
// when it does not match the current one), else a new file made with the info.
MorvekFile *morvek_file_get_for_info(MorvekVfsInfo *info);
// New reference: the cached file, else one made from a fast info of the path; NULL with the info
// constructor's error.
MorvekFile *morvek_file_get_for_path(MorvekVfsPath *path, GError **error);
// New reference or NULL with the path parser's or the info constructor's error.
MorvekFile *morvek_file_get_for_uri(const gchar *uri, GError **error);
// New reference on the parent's file; a root has none (G_FILE_ERROR_NOENT).
MorvekFile *morvek_file_get_parent(const MorvekFile *file, GError **error);
// Re-reads a fast info and emits "changed"; a file that no longer exists is destroyed.
void morvek_file_reload(MorvekFile *file);
// Tells every holder that the file is gone ("file-destroyed", then "destroy").
void morvek_file_destroy(MorvekFile *file);

// Releases every file of the GList and the list.
void morvek_file_list_free(GList *files);
// A new path list (one reference each) in the same order.
GList *morvek_file_list_to_path_list(GList *files);
// The applications that handle every file of the list (a new GList of new references), or NULL.
GList *morvek_file_list_get_applications(GList *files);

// Lazy re-reading.

// Tenths of a second of the real-time clock, modulo 2^32.
guint32 morvek_file_resolve_tick(void);
gboolean morvek_file_needs_resolve(const MorvekFile *file);
void morvek_file_refresh_if_stale(MorvekFile *file);
// Takes a new reference on info when one is given; stamps the re-read time in any case.
void morvek_file_install_info(MorvekFile *file, MorvekVfsInfo *info);
// The next query re-reads the info.
void morvek_file_mark_stale(MorvekFile *file);
// Counts every replacement of any file's info, quiet ones included, so that what is derived from
// many infos can tell whether any of them may have changed since.
guint64 morvek_file_get_info_serial(void);

// A re-read prepared on the main thread, run on a worker and applied on the main thread again.
// Zero-initialise it before the first begin.
typedef struct {
  gboolean needed;
  MorvekVfsPath *path;
  MorvekVfsInfo *info;
} MorvekFileResolve;

void morvek_file_resolve_begin(MorvekFileResolve *resolve, const MorvekFile *file);
// Any thread. Borrowed result, NULL when nothing was needed or the file could not be read.
MorvekVfsInfo *morvek_file_resolve_run(MorvekFileResolve *resolve);
// TRUE when a new info was installed in file (file may be NULL: nothing is installed).
gboolean morvek_file_resolve_finish(MorvekFileResolve *resolve, MorvekFile *file);
void morvek_file_resolve_abort(MorvekFileResolve *resolve);

// Queries.

// Borrowed, after a re-read of stale information; NULL when the file has no type.
MorvekVfsMimeInfo *morvek_file_get_mime_info(MorvekFile *file);
gboolean morvek_file_is_desktop_file(MorvekFile *file);
gboolean morvek_file_needs_display_refresh(const MorvekFile *file);
gboolean morvek_file_has_executable_flag(const MorvekFile *file);
gboolean morvek_file_is_executable(MorvekFile *file);
gboolean morvek_file_is_directory_raw(const MorvekFile *file);
gboolean morvek_file_is_directory(MorvekFile *file);
void morvek_file_assume_directory(MorvekFile *file);
// Seconds since the epoch, or -1 for an unknown date type.
gint64 morvek_file_get_date(const MorvekFile *file, MorvekFileDateType date_type);
// New strings.
gchar *morvek_file_get_date_string(const MorvekFile *file, MorvekFileDateType date_type, MorvekDateStyle date_style);
gchar *morvek_file_get_size_string(const MorvekFile *file);
gchar *morvek_file_get_mode_string(const MorvekFile *file);
// New references from the user manager.
MorvekVfsUser *morvek_file_get_user(const MorvekFile *file);
MorvekVfsGroup *morvek_file_get_group(const MorvekFile *file);
// Borrowed, or NULL.
MorvekVfsVolume *morvek_file_get_volume(const MorvekFile *file, MorvekVfsVolumeManager *volume_manager);
// New strings, NULL for a file that is not a trashed item.
gchar *morvek_file_get_original_path(const MorvekFile *file);
gchar *morvek_file_get_deletion_date(const MorvekFile *file, MorvekDateStyle date_style);
gboolean morvek_file_is_chmodable(const MorvekFile *file);
gboolean morvek_file_is_renameable(const MorvekFile *file);
gboolean morvek_file_is_desktop(const MorvekFile *file);
// New string: image dimensions and size, possibly empty.
gchar *morvek_file_get_metainfo_string(const MorvekFile *file);
// Borrowed icon name for the state in the theme.
const gchar *morvek_file_get_icon_name(MorvekFile *file, MorvekFileIconState icon_state, GtkIconTheme *icon_theme);

// The record that the thumbnail generator hangs off a file as "morvek-vfs-image-meta-data".
typedef struct {
  gint width;
  gint height;
  gboolean known;
} MorvekFileImageMetaData;

// Actions.

gboolean morvek_file_execute(MorvekFile *file, GdkScreen *screen, GList *path_list, GError **error);
// parent: NULL, a GdkScreen or a GtkWidget.
gboolean morvek_file_launch(MorvekFile *file, gpointer parent, GError **error);
gboolean morvek_file_rename(MorvekFile *file, const gchar *name, GError **error);
// The file was moved to path by other means (an exchange of two names, a name in no character
// set): the object follows it there, as after a rename.
gboolean morvek_file_follow_move(MorvekFile *file, MorvekVfsPath *path, GError **error);
gboolean morvek_file_set_custom_icon(MorvekFile *file, const gchar *custom_icon, GError **error);
void morvek_file_watch(MorvekFile *file);
void morvek_file_unwatch(MorvekFile *file);
// The result points into the metafile's buffer: valid until the next fetch.
const gchar *morvek_file_get_metadata(MorvekFile *file, MorvekMetafileKey key, const gchar *default_value);
void morvek_file_set_metadata(MorvekFile *file, MorvekMetafileKey key, const gchar *value, const gchar *default_value,
                              MorvekMetafileScope scope_mask);
// A new GList of strings that the file owns (free only the list).
GList *morvek_file_get_emblem_names(MorvekFile *file);
// emblem_names: a GList of strings; the automatic emblems are dropped. The file takes the names
// only once they are stored; otherwise it keeps the emblems it had (FALSE with error).
gboolean morvek_file_store_emblem_names(MorvekFile *file, GList *emblem_names, GError **error);
// As morvek_file_store_emblem_names, for callers that have nobody to tell of a failure.
void morvek_file_set_emblem_names(MorvekFile *file, GList *emblem_names);
// The actions that a drop of the paths on the file may do (0: none); the suggested one in
// suggested_action_return when that is not NULL.
GdkDragAction morvek_file_accepts_drop(MorvekFile *file, GList *path_list, GdkDragContext *context,
                                       GdkDragAction *suggested_action_return);
// The natural order of display names: numbers compare by value.
gint morvek_file_compare_by_name(const MorvekFile *file_a, const MorvekFile *file_b, gboolean case_sensitive);
// The same on two UTF-8 names.
gint morvek_file_compare_names(const gchar *a, const gchar *b, gboolean case_sensitive);

G_END_DECLS
