// Image operations shared by the icon renderers, the icon factory and the thumbnail code:
// loading an image scaled down while it is decoded, scaling, framing and the colour effects of
// icon states. Every function returns a new pixbuf (or a new reference) and leaves the source as
// it is.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

G_BEGIN_DECLS

/* New pixbuf of the image in filename, decoded at a size that fits max_width x max_height (a
 * scalable image is rendered at the box size); NULL with error set on failure. Only regular
 * files are read. */
GdkPixbuf *zub_gdk_pixbuf_new_from_file_at_max_size(const gchar *filename, gint max_width, gint max_height,
                                                    gboolean preserve_aspect_ratio, GError **error);

/* The largest image the program decodes in its own process from a file that anyone may have made
 * (an icon a launcher names, a file picked in a file chooser): a few kilobytes of PNG can claim
 * 30000 x 30000 pixels, which the decoder allocates and fills before it scales, and a sparse file
 * of terabytes costs no disk but is read to its end. Check the claimed size from the file's head
 * with zub_gdk_pixbuf_get_file_info_within (a scalable image may claim any size). */
#define ZUB_GDK_PIXBUF_MAX_PIXELS (G_GINT64_CONSTANT(4096) * 4096)
#define ZUB_GDK_PIXBUF_MAX_FILE_SIZE (G_GINT64_CONSTANT(16) << 20)

/* The format and size of the image in filename, as gdk_pixbuf_get_file_info gives them, read from
 * at most max_bytes of the file: that function reads a file to its end for a format whose size is
 * known only once it is decoded (XPM), which a sparse file of some terabytes makes last for hours.
 * NULL when the file is no image, not a regular file, or its size was not known within the bytes. */
GdkPixbufFormat *zub_gdk_pixbuf_get_file_info_within(const gchar *filename, gsize max_bytes, gint *width, gint *height);

/* A new reference to source when it fits dest_width x dest_height, else a scaled copy: the
 * largest size with the source's proportions, or exactly the box without preserve_aspect_ratio. */
GdkPixbuf *zub_gdk_pixbuf_scale_down(GdkPixbuf *source, gboolean preserve_aspect_ratio, gint dest_width,
                                     gint dest_height);
/* New copy whose larger side is dest_size, keeping the proportions (also enlarging). */
GdkPixbuf *zub_gdk_pixbuf_scale_ratio(GdkPixbuf *source, gint dest_size);

/* New RGBA pixbuf of src surrounded by the borders of the frame image: its corners copied, its
 * edge strips repeated along the sides. */
GdkPixbuf *zub_gdk_pixbuf_frame(GdkPixbuf *src, GdkPixbuf *frame, gint left_offset, gint top_offset, gint right_offset,
                                gint bottom_offset);

/* New copy with red, green and blue multiplied by the colour's components. */
GdkPixbuf *zub_gdk_pixbuf_colorize(const GdkPixbuf *source, const GdkColor *color);
/* New copy with each colour channel raised to min(255, c + c/8 + 24). */
GdkPixbuf *zub_gdk_pixbuf_brighten(const GdkPixbuf *source);
/* New RGBA copy whose alpha is scaled to percent (0..100). */
GdkPixbuf *zub_gdk_pixbuf_lucent(const GdkPixbuf *source, gint percent);

G_END_DECLS
