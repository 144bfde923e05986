// MorvekVfsInfo: what one file looked like at one moment (type, permissions, owner, size, times,
// device, MIME type, path, custom icon and the name to show), as the local and trash back ends
// fill it. Infos are reference counted and read-only once handed out, except through the
// operations below that change the file itself (rename, custom icon) and update the record.
//
// Threads: infos are made on job threads and on the main thread and passed between them; the
// reference count is atomic. Changing an info is for its owner on the main thread only.
#pragma once

#include <gdk/gdk.h>
#include <glib-object.h>

#include "vfs/enums.h"
#include "vfs/mime-info.h"
#include "vfs/path.h"

G_BEGIN_DECLS

typedef struct _MorvekVfsInfo MorvekVfsInfo;

// Private flag beside the registered MorvekVfsFileFlags: the info was made without stat and
// without access checks, from the scanner's type hint and the name alone.
#define MORVEK_VFS_FILE_FLAGS_FAST 0x20
// Private flag beside FAST: the fast info's status was read after all (type, permissions, owner,
// group, size, times, device are the file's); it is still typed by its name alone, without
// access checks.
#define MORVEK_VFS_FILE_FLAGS_STATUS 0x40

// What morvek_vfs_info_get_metadata can tell beyond the info's own fields.
typedef enum {
  MORVEK_VFS_METADATA_SYMLINK_TARGET = 0,
  MORVEK_VFS_METADATA_TRASH_ORIGINAL_PATH = 64,
  MORVEK_VFS_METADATA_TRASH_DELETION_DATE = 65,
} MorvekVfsInfoMetadata;

struct _MorvekVfsInfo {
  // A MorvekVfsFileType; a symbolic link whose target exists has the target's type.
  guint type : 8;
  // MorvekVfsFileMode: set-id, sticky and the nine rwx bits.
  guint mode : 12;
  // MorvekVfsFileFlags plus MORVEK_VFS_FILE_FLAGS_FAST.
  guint flags : 12;

  guint32 uid;
  guint32 gid;
  // Here rather than last, where it would cost a padded word in every info of a large folder.
  gint ref_count;
  guint64 size;
  // Seconds since the epoch; 64 bits, so that dates past 2038 survive.
  gint64 atime;
  gint64 mtime;
  gint64 ctime;
  guint64 device;

  // Shared records of the MIME database; infos of the same type point at the same one.
  MorvekVfsMimeInfo *mime_info;
  MorvekVfsPath *path;
  // An icon the back end chose instead of the MIME icon, or NULL. Owned.
  gchar *custom_icon;
  // UTF-8; either points into the path's own name (no copy) or is owned.
  gchar *display_name;
};

#define MORVEK_VFS_TYPE_INFO (morvek_vfs_info_get_type())
// Boxed "MorvekVfsInfo": copy takes a reference, free releases one.
GType morvek_vfs_info_get_type(void) G_GNUC_CONST;

// New info of the file behind path (file or trash scheme), or NULL with an error. The fast form
// makes no system call when the scanner left a type hint on the path.
MorvekVfsInfo *morvek_vfs_info_new_for_path(MorvekVfsPath *path, GError **error);
MorvekVfsInfo *morvek_vfs_info_new_for_path_fast(MorvekVfsPath *path, GError **error);
MorvekVfsInfo *_morvek_vfs_info_new_for_path_any(MorvekVfsPath *path, GError **error, gboolean fast);
// For sorting by a fact of the status without typing every file: a new fast info of the same
// local file with its status read by one fstatat relative to folder_fd, an open descriptor of
// the folder holding it (a link's target is read as a full info reads it). Carries FAST and
// STATUS. NULL with an error when the status cannot be read or the file is not local.
MorvekVfsInfo *morvek_vfs_info_new_with_status(const MorvekVfsInfo *info, int folder_fd, GError **error);

MorvekVfsInfo *morvek_vfs_info_ref(MorvekVfsInfo *info);
void morvek_vfs_info_unref(MorvekVfsInfo *info);
// An independent record with one reference (MIME info and path referenced, strings copied).
MorvekVfsInfo *morvek_vfs_info_copy(const MorvekVfsInfo *info);

// Borrowed, or NULL.
const gchar *morvek_vfs_info_get_custom_icon(const MorvekVfsInfo *info);
// Bytes available on the file system holding the file (a trashed item: its real location).
gboolean morvek_vfs_info_get_free_space(const MorvekVfsInfo *info, guint64 *free_space_return);
// Rewrites the launcher's "Icon" key; on success the info's custom icon is a copy of icon.
gboolean morvek_vfs_info_set_custom_icon(MorvekVfsInfo *info, const gchar *custom_icon, GError **error);

// New string, or NULL with an error (G_FILE_ERROR_NOSYS for a kind the scheme does not know).
gchar *morvek_vfs_info_get_metadata(const MorvekVfsInfo *info, MorvekVfsInfoMetadata metadata, GError **error);
gchar *morvek_vfs_info_read_link(const MorvekVfsInfo *info, GError **error);

// Runs the file: an application launcher from its keys, a link launcher by opening its URL, any
// other file as a program, with path_list (GList of MorvekVfsPath or NULL) as its files. screen
// NULL means the default screen; working_directory, when given, must be absolute.
gboolean morvek_vfs_info_execute(const MorvekVfsInfo *info, GdkScreen *screen, GList *path_list,
                                 const gchar *working_directory, GError **error);

// Renames the file (a launcher: its shown name) and updates the info.
gboolean morvek_vfs_info_rename(MorvekVfsInfo *info, const gchar *name, GError **error);

// Whether a and b describe the same state of the same file; a fast info matches by path alone.
gboolean morvek_vfs_info_matches(const MorvekVfsInfo *a, const MorvekVfsInfo *b);

// The file half of a double click (the MIME handler's default launch): an EXECUTABLE file runs,
// anything else opens with the default application of its type. info may be NULL (the full info
// is made). Returns 1 when launched, 0 on failure with error, 2 when the type has no default
// application. The library's start-up installs it with _morvek_vfs_mime_handler_set_default_exec_func.
gint _morvek_vfs_info_default_exec(MorvekVfsPath *path, MorvekVfsInfo *info, GdkScreen *screen, GError **error);

// Releases every info and frees the list.
void morvek_vfs_info_list_free(GList *info_list);

// Private: a record with one reference, a new reference to path and everything else zero.
MorvekVfsInfo *_morvek_vfs_info_new_internal(MorvekVfsPath *path);
// Private: whether the name counts as hidden (longer than one byte, leading "." or trailing "~").
gboolean _morvek_vfs_info_name_is_hidden(const gchar *name);
// Private: frees the display name unless it points into the path's own name.
void _morvek_vfs_info_set_display_name(MorvekVfsInfo *info, gchar *owned_display_name);

G_END_DECLS
