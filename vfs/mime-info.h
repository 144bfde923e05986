// MorvekVfsMimeInfo: the shared record of one MIME type. The MIME database interns one record per
// type name, so records compare by identity; every file info and file object points at one.
//
// Threads: references are atomic and records travel freely between job threads and the main thread.
// The comment may be asked for from any thread (it is published atomically). The icon name is asked
// for, and invalidated, on the main thread only (it depends on the icon theme).
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

typedef struct _MorvekVfsMimeInfo MorvekVfsMimeInfo;

#define MORVEK_VFS_TYPE_MIME_INFO (morvek_vfs_mime_info_get_type())
// Boxed type "MorvekVfsMimeInfo": copy takes a reference, free drops one.
GType morvek_vfs_mime_info_get_type(void) G_GNUC_CONST;

// New record with one reference, for the MIME database's interning only. length -1 means NUL-terminated.
MorvekVfsMimeInfo *morvek_vfs_mime_info_new(const gchar *name, gssize length);
MorvekVfsMimeInfo *morvek_vfs_mime_info_ref(MorvekVfsMimeInfo *info);
void morvek_vfs_mime_info_unref(MorvekVfsMimeInfo *info);

// The type name, owned by the record.
const gchar *morvek_vfs_mime_info_get_name(const MorvekVfsMimeInfo *info);
// New strings: the text before / after the first "/" (the whole name when it has none).
gchar *morvek_vfs_mime_info_get_media(const MorvekVfsMimeInfo *info);
gchar *morvek_vfs_mime_info_get_subtype(const MorvekVfsMimeInfo *info);

guint morvek_vfs_mime_info_hash(gconstpointer info);
gboolean morvek_vfs_mime_info_equal(gconstpointer a, gconstpointer b);

// Human-readable description in the current message locale, owned by the record and cached.
const gchar *morvek_vfs_mime_info_get_comment(MorvekVfsMimeInfo *info);
// Icon name for the type in the theme, owned by the record and cached until the next
// _morvek_vfs_mime_info_invalidate_icon_name.
const gchar *morvek_vfs_mime_info_lookup_icon_name(MorvekVfsMimeInfo *info, GtkIconTheme *icon_theme);
void _morvek_vfs_mime_info_invalidate_icon_name(MorvekVfsMimeInfo *info);

// Unrefs every record and frees the list.
void morvek_vfs_mime_info_list_free(GList *info_list);

// Reads the comment of one per-type XML file of the shared MIME database against the current
// LC_MESSAGES locale: new string (possibly empty), or NULL with error on a read or markup error.
gchar *_morvek_vfs_mime_parser_parse_comment(const gchar *filename, GError **error);
// The same over text already in memory, choosing for the given locale (for tests and fuzzing).
gchar *_morvek_vfs_mime_parser_parse_comment_text(const gchar *text, gsize length, const gchar *locale, GError **error);

G_END_DECLS
