// Paths of the virtual file system: immutable, reference-counted chains of name nodes in the file
// or the trash scheme, their text forms (local string and URI), path lists with their line-based
// text form, and small file-name utilities.
#pragma once

#include <glib-object.h>

#include "vfs/enums.h"

G_BEGIN_DECLS

typedef struct _MorvekVfsPath MorvekVfsPath;

// The scheme lives in bit 30 of a node's count word; the file scheme is 0.
typedef enum {
  MORVEK_VFS_PATH_SCHEME_FILE = 0x00000000,
  MORVEK_VFS_PATH_SCHEME_TRASH = 0x40000000,
  MORVEK_VFS_PATH_SCHEME_MASK = 0x40000000,
} MorvekVfsPathScheme;

#define MORVEK_VFS_TYPE_PATH (morvek_vfs_path_get_type())
#define MORVEK_VFS_TYPE_PATH_LIST (morvek_vfs_path_list_get_type())

// Boxed "MorvekVfsPath": copy takes a reference, free releases one.
GType morvek_vfs_path_get_type(void) G_GNUC_CONST;
// Boxed "MorvekVfsPathList": a GList of paths; copy references each path into a new list.
GType morvek_vfs_path_list_get_type(void) G_GNUC_CONST;

// Parses an absolute local path, a "file:" URI or a "trash:" URI. Returns a new reference, or NULL
// with G_CONVERT_ERROR_BAD_URI.
MorvekVfsPath *morvek_vfs_path_new(const gchar *identifier, GError **error);
// The child of parent called name (non-empty, without "/"). Returns a new reference.
MorvekVfsPath *morvek_vfs_path_relative(MorvekVfsPath *parent, const gchar *name);

// The prebuilt home folder, file root and trash root. Each returns a new reference.
MorvekVfsPath *morvek_vfs_path_get_for_home(void);
MorvekVfsPath *morvek_vfs_path_get_for_root(void);
MorvekVfsPath *morvek_vfs_path_get_for_trash(void);

MorvekVfsPath *morvek_vfs_path_ref(MorvekVfsPath *path);
void morvek_vfs_path_unref(MorvekVfsPath *path);

MorvekVfsPathScheme morvek_vfs_path_get_scheme(const MorvekVfsPath *path);
gboolean morvek_vfs_path_is_root(const MorvekVfsPath *path);
gboolean morvek_vfs_path_is_home(const MorvekVfsPath *path);
gboolean morvek_vfs_path_is_ancestor(const MorvekVfsPath *path, const MorvekVfsPath *ancestor);
// Borrowed: the node's own name ("/" for a root) and its parent (NULL for a root).
const gchar *morvek_vfs_path_get_name(const MorvekVfsPath *path);
MorvekVfsPath *morvek_vfs_path_get_parent(const MorvekVfsPath *path);

guint morvek_vfs_path_hash(gconstpointer path);
gboolean morvek_vfs_path_equal(gconstpointer a, gconstpointer b);

// Write the text form into buffer; return the bytes written including the NUL, or -1 with
// G_FILE_ERROR_NAMETOOLONG when it does not fit.
gssize morvek_vfs_path_to_string(const MorvekVfsPath *path, gchar *buffer, gsize bufsize, GError **error);
gssize morvek_vfs_path_to_uri(const MorvekVfsPath *path, gchar *buffer, gsize bufsize, GError **error);
// Newly allocated text forms.
gchar *morvek_vfs_path_dup_string(const MorvekVfsPath *path);
gchar *morvek_vfs_path_dup_uri(const MorvekVfsPath *path);
// Newly allocated UTF-8 form of the node's own name.
gchar *morvek_vfs_path_dup_display_name(const MorvekVfsPath *path);

// The same item in the wanted scheme: a new reference, or NULL with an error.
MorvekVfsPath *morvek_vfs_path_translate(MorvekVfsPath *path, MorvekVfsPathScheme dst_scheme, GError **error);
// The local file name of the item in the wanted scheme: a new string, or NULL with an error.
gchar *morvek_vfs_path_translate_dup_string(MorvekVfsPath *path, MorvekVfsPathScheme dst_scheme, GError **error);

// The file type the directory scanner last saw for this name (MORVEK_VFS_FILE_TYPE_UNKNOWN if none).
MorvekVfsFileType morvek_vfs_path_get_type_hint(const MorvekVfsPath *path);
void morvek_vfs_path_set_type_hint(MorvekVfsPath *path, MorvekVfsFileType type);

// Path lists are GLists of owned path references.
GList *morvek_vfs_path_list_copy(GList *path_list);
void morvek_vfs_path_list_free(GList *path_list);
// Add a new reference of path at the end / the front; return the new list head.
GList *morvek_vfs_path_list_append(GList *path_list, MorvekVfsPath *path);
GList *morvek_vfs_path_list_prepend(GList *path_list, MorvekVfsPath *path);
// One path per line, joined by "\n". Returns a new string.
gchar *morvek_vfs_path_list_to_string(GList *path_list);
// Parses the line-based text form. Returns a new list, or NULL (with an error unless the text is
// NULL or holds no path).
GList *morvek_vfs_path_list_from_string(const gchar *string, GError **error);

// Collapses "/" runs, "." and ".." of an absolute file name. Returns a new string.
gchar *morvek_vfs_canonicalize_filename(const gchar *filename);
// Expands a leading "~" or "~user". Returns a new string, or NULL with G_FILE_ERROR_INVAL.
gchar *morvek_vfs_expand_filename(const gchar *filename, GError **error);
// Human-readable size ("1.5 MB"); with a NULL buffer a new 32-byte buffer is returned.
gchar *morvek_vfs_humanize_size(guint64 size, gchar *buffer, gsize buflen);

// Private to the library.

// Build the prebuilt nodes (root, the home folder's chain, trash root) at library start-up and free
// them at shut-down, when every other path must have been released.
void _morvek_vfs_path_init(void);
void _morvek_vfs_path_shutdown(void);

// Turns a trash path into the absolute local file name of the trashed item's data. Returns a new
// string, or NULL with an error. The trash back end installs it at start-up; until then,
// translating a trash path fails with G_FILE_ERROR_NOSYS.
typedef gchar *(*MorvekVfsPathTrashResolver)(MorvekVfsPath *path, GError **error);
void _morvek_vfs_path_set_trash_resolver(MorvekVfsPathTrashResolver resolver);

// The raw count word (reference count and scheme bit), for the tests of reference counting.
guint _morvek_vfs_path_get_count_word(const MorvekVfsPath *path);
// For the tests of parsing: whether short names are mapped with the wide vectors of processors
// that have them (the default) or with the narrow ones every processor has. Returns FALSE, and
// changes nothing, when the processor or the build has no wide ones.
gboolean _morvek_vfs_path_use_wide_maps(gboolean use);
// Private: zeroed memory of bytes (at most 512 come from the per-thread chunks that path nodes
// are cut from, so that records made by the hundred thousand and released together cost no
// allocator call), and its release, given the same size.
gpointer _morvek_vfs_small_alloc0(gsize bytes);
void _morvek_vfs_small_free(gpointer block, gsize bytes);
// Private, for the directory scanner: the child called name (len bytes, a valid entry name that is
// neither "." nor "..") carrying the type hint; the same as morvek_vfs_path_relative and
// morvek_vfs_path_set_type_hint without the checks.
MorvekVfsPath *_morvek_vfs_path_new_entry(MorvekVfsPath *parent, const gchar *name, gsize len, MorvekVfsFileType hint);

G_END_DECLS
