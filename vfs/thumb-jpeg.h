// The JPEG road of the thumbnail factory: reuses the small image that a photograph carries in its
// EXIF data (or a large one in an MPF segment) instead of decoding the photograph, applies the
// EXIF orientation, stores the result at the best fitting size class, and keeps JPEG thumbnails as
// JPEG files whose validation keys (URI, size, modification time) live in an APP1 block.
//
// Photographs come from anywhere and are parsed in the browser's own process: every offset, count
// and length read from a file is checked against the data before use, and any bad value means "no
// embedded thumbnail".
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "vfs/info.h"

G_BEGIN_DECLS

// What the factory hands the road for one file.
typedef struct {
  // Where the finished thumbnail goes (owned), or NULL: the road clears it when it has put a
  // finished JPEG thumbnail with its APP1 block at that path.
  gchar *output_path;
  gchar *uri;
  gchar *size_text;   // the file's size, "%llu"
  gchar *mtime_text;  // its modification time, "%lu"
  MorvekVfsInfo *info;
} MorvekVfsJpegMetaInfo;

// Basic facts about an image, as the thumbnail generator's metadata buffer takes them.
typedef struct {
  gint32 width;
  gint32 height;
  gint32 components;
  gint32 bits_per_sample;
  gint32 reserved;
} MorvekVfsImageMetadata;

// New pixbuf for the wanted size, or NULL (then the factory tries the thumbnailer command).
GdkPixbuf *morvek_vfs_jpeg_generate_thumbnail(const gchar *source, gint wanted_width, gint wanted_height,
                                              gboolean commands_allowed, MorvekVfsJpegMetaInfo *jmi);
// Stores pixbuf (or the offered JPEG file, which is consumed) at the size class it fits best and
// returns the pixbuf to use at the wanted size (new reference), or NULL. *jpeg_pending is set to 0
// only when the offered file was moved to target as the finished thumbnail.
GdkPixbuf *morvek_vfs_store_thumbnail_at_optimal_size(GdkPixbuf *pixbuf, MorvekVfsJpegMetaInfo *jmi,
                                                      const gchar *offered_jpeg, const gchar *target, gint wanted_width,
                                                      gint wanted_height, gint *jpeg_pending);
// Fits pixbuf into width x height when it is at least 1.4 times larger, then stores it at target.
gboolean morvek_vfs_thumb_store_thumbnail_at_size(gint width, gint height, GdkPixbuf *pixbuf, MorvekVfsInfo *info,
                                                  const gchar *target);
// Saves as JPEG and inserts the APP1 block; on failure the file is removed.
gboolean morvek_vfs_jpeg_save_thumbnail(GdkPixbuf *pixbuf, const gchar *path, GError **error, const gchar *uri,
                                        const gchar *size_text, const gchar *mtime_text);
gboolean morvek_vfs_jpeg_insert_thumb_metadata(const gchar *path, const gchar *uri, const gchar *size_text,
                                               const gchar *mtime_text);
// FALSE when the file carries the program's APP1 block and any of its three values differs from
// the request's; a file without the block passes.
gboolean morvek_vfs_jpeg_check_thumb_metadata(const gchar *path, const MorvekVfsJpegMetaInfo *jmi);
// Fills up to buffer_size bytes (at most 20) of a MorvekVfsImageMetadata after clearing the whole
// buffer. TRUE when width and height were both found.
gboolean morvek_vfs_jpeg_read_image_metadata(const gchar *source, gpointer buffer, gsize buffer_size);
// New pixbuf turned upright for an EXIF orientation (outside 1..8 counts as 1).
GdkPixbuf *morvek_vfs_jpeg_apply_orientation(GdkPixbuf *pixbuf, gint orientation);

// The number of scans (SOS segments) of the JPEG file at path, read through as a decoder finds
// them, counting stops at limit + 1; -1 when it is no readable regular file starting with SOI.
// A progressive JPEG may repeat a scan without end, and a decoder makes another pass over the
// whole image for each: the count bounds that work before a decoder is started.
gint morvek_vfs_jpeg_count_scans(const gchar *path, gint limit);

// Internal, on memory, for the tests and the fuzz target.
typedef struct {
  gint compression;     // 0 none found, 1 uncompressed, 6 JPEG
  gint orientation;     // 1..8
  guint64 data_start;   // from the start of the file
  guint64 data_length;  // checked to lie inside the file when compression is 6
  gint photometric;
  gint width;
} MorvekVfsJpegThumbSearch;
// Walks the APP1 segments (and the APP2 ones when with_mpf) of a JPEG in memory.
void _morvek_vfs_jpeg_find_thumbnail(const guint8 *data, gsize size, gboolean with_mpf,
                                     MorvekVfsJpegThumbSearch *search);
// The embedded JPEG image's bytes (from its FF D8 to the end of the recorded data), or FALSE.
gboolean _morvek_vfs_jpeg_embedded_span(const guint8 *data, gsize size, const MorvekVfsJpegThumbSearch *search,
                                        gsize *start, gsize *length);
gboolean _morvek_vfs_jpeg_check_thumb_metadata_data(const guint8 *data, gsize size, const gchar *uri,
                                                    const gchar *size_text, const gchar *mtime_text);
gboolean _morvek_vfs_jpeg_read_image_metadata_data(const guint8 *data, gsize size, MorvekVfsImageMetadata *meta,
                                                   gboolean report);
// The APP1 block for the three values (new, *length bytes), or NULL when it cannot hold them.
guint8 *_morvek_vfs_jpeg_build_block(const gchar *uri, const gchar *size_text, const gchar *mtime_text, gsize *length);
// Where the block goes in a JPEG in memory (before the first DQT), or -1.
gssize _morvek_vfs_jpeg_find_insert_offset(const guint8 *data, gsize size);
// morvek_vfs_jpeg_count_scans on memory.
gint _morvek_vfs_jpeg_count_scans_data(const guint8 *data, gsize size, gint limit);
// For the tests: called by morvek_vfs_jpeg_generate_thumbnail with the source path after the
// header segments were read and before the embedded image is, so that a test can change the file
// in between as another process might. NULL (the default) calls nothing.
typedef void (*MorvekVfsJpegSpanHook)(const gchar *source);
void _morvek_vfs_jpeg_set_before_span_read(MorvekVfsJpegSpanHook hook);

G_END_DECLS
