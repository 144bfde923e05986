// Images that the program decodes in its main thread from files anyone may have made (an icon a
// launcher names, a file under a file chooser's cursor): read once, checked, and decoded from
// the bytes that were checked, so that a file swapped between the check and the decoding cannot
// pass one and reach the other.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

G_BEGIN_DECLS

/* The most scans a JPEG may have to be decoded here. A progressive JPEG may repeat a scan as
 * often as it likes (the decoder only warns), and each repeat costs a pass over the whole image
 * for a few bytes: a 150 kB file of 4096 x 4096 pixels kept the decoder busy for 8 s. Encoders
 * write few: libjpeg's progression has 6 scans for grey, 10 for colour and 18 for CMYK, encoders
 * that search for the smallest progression write about as many, a sequential image one per
 * colour channel at most. Twice the most of those leaves room for hand-made progressions while a
 * refused image costs at most this many passes. */
#define ZUB_JPEG_MAX_SCANS 36u

/* The number of scans (start-of-scan segments) in data, a JPEG file or its beginning, up to its
 * end-of-image marker, found as the decoder finds its markers: entropy-coded data is skipped
 * (FF 00 and the restart markers belong to it), as are the bytes of every segment and anything
 * between segments. Counting stops at limit + 1. 0 for data that does not start as a JPEG. */
guint _zub_jpeg_count_scans(const guint8 *data, gsize size, guint limit);

/* New pixbuf of the image in filename, fitted into width x height with its proportions kept; a
 * smaller image is enlarged to fit only with enlarge (a scalable one is always rendered at the
 * box's size). The file must be a regular file of at most max_bytes; it is opened without waiting
 * for a writer and read once, and a JPEG of more than ZUB_JPEG_MAX_SCANS scans is refused before
 * the decoder sees it. NULL with error set on failure. */
GdkPixbuf *_zub_gdk_pixbuf_new_from_bounded_file(const gchar *filename, gsize max_bytes, gint width, gint height,
                                                 gboolean enlarge, GError **error);

/* The most a cached thumbnail may measure on each side when nothing larger is asked for. The
 * cache's sizes are 128 and 256 pixels (and 512 for the largest class); every other program of the
 * user writes there as well, so the bound leaves room for that class rather than refusing a
 * thumbnail that was written to it in good faith. */
#define ZUB_THUMBNAIL_MAX_SIDE 512

/* New pixbuf of the cached thumbnail in filename, which must be an image of format ("png" or
 * "jpeg", as its bytes show: no other decoder is tried) of at most max_side pixels on each side.
 * The file is opened once without waiting for a writer, must be a regular file no larger than
 * such an image can be, and is decoded from the bytes that were checked. With width > 0 the
 * image is then fitted into width x height, keeping its proportions (also enlarged); the text
 * chunks of a PNG stay readable as the pixbuf's options. NULL with error set on failure. */
GdkPixbuf *_zub_thumbnail_file_load(const gchar *filename, const gchar *format, gint max_side, gint width, gint height,
                                    GError **error);

G_END_DECLS
