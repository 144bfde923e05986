// MorvekThumbnailGenerator: the slow work behind file icons, done on one worker thread per
// generator. It makes missing thumbnails through a thumbnail factory, reads the pixel size of
// images and completes provisional file information, newest request first. Results come back to
// the main loop in one low-priority idle callback per round, which attaches them to the files and
// announces them as one frozen batch of the file monitor.
//
// Threads: the request functions and the object's lifetime belong to the main thread; the worker
// touches no widget and no file object's keyed data, only information copies and paths.
#pragma once

#include <glib-object.h>

#include "browser/file.h"
#include "vfs/thumb-factory.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_THUMBNAIL_GENERATOR (morvek_thumbnail_generator_get_type())
G_DECLARE_FINAL_TYPE(MorvekThumbnailGenerator, morvek_thumbnail_generator, MORVEK, THUMBNAIL_GENERATOR, GObject)

// A new generator. With a thumbnail factory (referenced) it makes thumbnails; without one it only
// reads image sizes and file information.
MorvekThumbnailGenerator *morvek_thumbnail_generator_new(MorvekVfsThumbFactory *thumb_factory);

// Queues a thumbnail of source, delivered to target (NULL: the source) as keyed data under key
// (0: made and stored, but not handed back). queue_limit > 0 keeps only that many waiting
// requests (the newest) besides a running one; -1 and 0 mean no limit.
void morvek_thumbnail_generator_request_thumbnail(MorvekThumbnailGenerator *generator, MorvekFile *source,
                                                  MorvekFile *target, GQuark key, gint queue_limit);
// Queues a request for the file's image size and complete information only.
void morvek_thumbnail_generator_request_meta(MorvekThumbnailGenerator *generator, MorvekFile *file, gint queue_limit);

// Internal, for the tests. Holding the worker lock keeps the worker from taking a request, so
// that the queue can be inspected as the main thread left it. The queue is returned newest
// first as a new GList of borrowed source files.
void _morvek_thumbnail_generator_hold_worker(MorvekThumbnailGenerator *generator, gboolean hold);
GList *_morvek_thumbnail_generator_list_queue(MorvekThumbnailGenerator *generator);

G_END_DECLS
