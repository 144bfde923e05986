// ZubThumbnailPreview: the preview panel of the program's file choosers: the thumbnail of the
// file under the chooser's cursor (or an icon for folders and special files), its name and size.
// Also the way in to the per-user thumbnail cache that the preview and the icon renderer read.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define ZUB_TYPE_THUMBNAIL_PREVIEW (zub_thumbnail_preview_get_type())
#define ZUB_THUMBNAIL_PREVIEW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), ZUB_TYPE_THUMBNAIL_PREVIEW, ZubThumbnailPreview))
#define ZUB_IS_THUMBNAIL_PREVIEW(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), ZUB_TYPE_THUMBNAIL_PREVIEW))

typedef struct _ZubThumbnailPreview ZubThumbnailPreview;
typedef struct _ZubThumbnailPreviewClass ZubThumbnailPreviewClass;

GType zub_thumbnail_preview_get_type(void) G_GNUC_CONST;

GtkWidget *zub_thumbnail_preview_new(void);
/* Shows the file at uri; NULL shows that nothing is selected. */
void zub_thumbnail_preview_set_uri(ZubThumbnailPreview *thumbnail_preview, const gchar *uri);

/* Makes zub_gtk_file_chooser_add_thumbnail_preview install this preview. Start-up calls it once;
 * the icon chooser calls it as well before it builds its file chooser. */
void zub_thumbnail_preview_register_with_chooser_helper(void);

/* The per-user thumbnail cache. Its helpers register here when they stand:
 * for_file: the thumbnail of a local file at a size, made and stored when missing or stale;
 * for_uri: the stored thumbnail of a URI at a size, whatever its modification time, never made.
 * Both return a new pixbuf, or NULL with error set. */
typedef GdkPixbuf *(*ZubThumbnailForFileFunc)(const gchar *path, gint size, GError **error);
typedef GdkPixbuf *(*ZubThumbnailForUriFunc)(const gchar *uri, gint size, GError **error);
void _zub_thumbnail_cache_register(ZubThumbnailForFileFunc for_file, ZubThumbnailForUriFunc for_uri);
/* Through the registered cache. Until one is registered, a file's image is loaded at the size
 * without being stored, and no URI has a stored thumbnail. */
GdkPixbuf *_zub_thumbnail_cache_get_for_file(const gchar *path, gint size, GError **error);
GdkPixbuf *_zub_thumbnail_cache_get_for_uri(const gchar *uri, gint size, GError **error);

G_END_DECLS
