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

G_END_DECLS
