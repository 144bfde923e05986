#include "browser/thumbnail-generator.h"

#include <cstring>
#include <utility>
#include <new>

#include "browser/file-monitor.h"
#include "util/check.h"
#include "util/ref-ptr.h"
#include "vfs/thumb-jpeg.h"
#include "widgets/pixbuf.h"

using morvek::GCharPtr;

namespace {

// Far more than any image format needs before its size: JPEG's own segments come first.
constexpr gsize kImageHeadBytes = 4 << 20;
// How long a generator that is let go waits for a running thumbnailer command before it stops it:
// a thumbnailer that runs into its time limit (a minute) would keep the closing window frozen.
constexpr gint64 kStopGraceUs = 3 * G_USEC_PER_SEC;

enum : guint {
  REQUEST_RUNNING = 1u << 0,
  REQUEST_WANTS_THUMBNAIL = 1u << 1,
  // The factory was asked and made nothing.
  REQUEST_FAILED = 1u << 2,
};

struct Request {
  // The factory's five ints; the last one serves as the valid flag.
  MorvekVfsImageMetadata metadata;
  MorvekFile *source;
  MorvekFile *target;
  MorvekVfsInfo *source_info;
  MorvekVfsInfo *target_info;
  MorvekFileResolve source_refresh;
  MorvekFileResolve target_refresh;
  GQuark key;
  GdkPixbuf *thumbnail;
  guint flags;
};

// Main thread only: it releases file objects.
void request_free(Request *request) {
  morvek_file_resolve_abort(&request->source_refresh);
  morvek_file_resolve_abort(&request->target_refresh);
  morvek_vfs_info_unref(request->source_info);
  morvek_vfs_info_unref(request->target_info);
  g_object_unref(request->source);
  g_object_unref(request->target);
  if (request->thumbnail != nullptr) g_object_unref(request->thumbnail);
  delete request;
}

// What the worker shares with the generator. It is reference counted on its own, so that the
// worker, which may still be leaving its last unlock when the finaliser wakes up, never touches
// freed locks; whichever side lets go last frees it.
struct Shared {
  gint ref_count = 1;
  GMutex queue_lock;
  GMutex worker_lock;
  GCond cond;
  MorvekVfsThumbFactory *thumb_factory = nullptr;
  // Cancelled when the generator goes: it stops the command of the request being processed.
  GCancellable *cancellable = g_cancellable_new();
  // Guarded by the queue lock.
  bool has_thread = false;
  bool exit = false;
  guint delivery_id = 0;
  GList *queue = nullptr;  // newest first
  GList *done = nullptr;

  Shared() {
    g_mutex_init(&queue_lock);
    g_mutex_init(&worker_lock);
    g_cond_init(&cond);
  }
  ~Shared() {
    if (thumb_factory != nullptr) g_object_unref(thumb_factory);
    g_object_unref(cancellable);
    g_mutex_clear(&queue_lock);
    g_mutex_clear(&worker_lock);
    g_cond_clear(&cond);
  }
};

Shared *shared_ref(Shared *shared) {
  g_atomic_int_inc(&shared->ref_count);
  return shared;
}

void shared_unref(Shared *shared) {
  if (g_atomic_int_dec_and_test(&shared->ref_count)) delete shared;
}

}  // namespace

struct _MorvekThumbnailGenerator {
  GObject __parent__;
  Shared *shared;
};

G_DEFINE_TYPE(MorvekThumbnailGenerator, morvek_thumbnail_generator, G_TYPE_OBJECT)

namespace {

GQuark image_meta_data_quark;

// The record that the file's meta text reads.
void attach_metadata(MorvekFile *file, const MorvekVfsImageMetadata &metadata) {
  auto *record = g_new0(MorvekFileImageMetaData, 1);
  record->width = metadata.width;
  record->height = metadata.height;
  record->known = metadata.reserved != 0;
  g_object_set_qdata_full(G_OBJECT(file), image_meta_data_quark, record, g_free);
}

gboolean deliver(gpointer data) {
  Shared *shared = static_cast<Shared *>(data);
  g_mutex_lock(&shared->queue_lock);
  GList *done = g_list_reverse(shared->done);
  shared->done = nullptr;
  shared->delivery_id = 0;
  g_mutex_unlock(&shared->queue_lock);

  // Held for the round: freezing a monitor that nobody holds would let it go at once.
  MorvekFileMonitor *monitor = morvek_file_monitor_get_default();
  morvek_file_monitor_set_frozen(TRUE);
  for (GList *lp = done; lp != nullptr; lp = lp->next) {
    auto *request = static_cast<Request *>(lp->data);
    if (request->thumbnail != nullptr && request->key != 0) {
      g_object_set_qdata_full(G_OBJECT(request->target), request->key, request->thumbnail, g_object_unref);
      request->thumbnail = nullptr;
    }
    attach_metadata(request->target, request->metadata);
    const gboolean source_replaced = morvek_file_resolve_finish(&request->source_refresh, request->source);
    if (request->target != request->source) morvek_file_resolve_finish(&request->target_refresh, request->target);
    morvekx_file_info_changed(MORVEKX_FILE_INFO(request->target));
    // The change cleared the file's thumbnail state. A thumbnail that could not be made is not
    // asked for again until the file changes once more, also when its failure marker could not be
    // stored or read back (a full disk): otherwise every redraw would run the thumbnailer anew.
    if ((request->flags & REQUEST_FAILED) != 0) morvek_file_set_thumb_state(request->target, 1);
    if (request->target != request->source && source_replaced)
      morvekx_file_info_changed(MORVEKX_FILE_INFO(request->source));
    request_free(request);
  }
  g_list_free(done);
  morvek_file_monitor_set_frozen(FALSE);
  g_object_unref(monitor);
  return G_SOURCE_REMOVE;
}

bool is_held_elsewhere(const Request *request) {
  const guint own = request->source == request->target ? 2 : 1;
  return guint(g_atomic_int_get(reinterpret_cast<const gint *>(&G_OBJECT(request->target)->ref_count))) > own;
}

void process(Shared *shared, Request *request) {
  MorvekVfsInfo *source_info = morvek_file_resolve_run(&request->source_refresh);
  morvek_file_resolve_run(&request->target_refresh);
  const MorvekVfsInfo *info = source_info != nullptr ? source_info : request->source_info;

  const bool kind_ok = info->type == MORVEK_VFS_FILE_TYPE_REGULAR || info->type == MORVEK_VFS_FILE_TYPE_DIRECTORY;
  if (!kind_ok || !is_held_elsewhere(request)) return;

  if ((request->flags & REQUEST_WANTS_THUMBNAIL) != 0 && shared->thumb_factory != nullptr) {
    GdkPixbuf *thumbnail = _morvek_vfs_thumb_factory_generate_cancellable(
        shared->thumb_factory, info, nullptr, &request->metadata, sizeof request->metadata, shared->cancellable);
    if (request->metadata.width > 0 && request->metadata.height > 0) request->metadata.reserved = 1;
    if (thumbnail != nullptr && request->key != 0)
      request->thumbnail = thumbnail;
    else if (thumbnail != nullptr)
      g_object_unref(thumbnail);
    else
      request->flags |= REQUEST_FAILED;
  }

  if (request->metadata.reserved == 0 && info->mime_info != nullptr &&
      g_str_has_prefix(morvek_vfs_mime_info_get_name(info->mime_info), "image")) {
    GCharPtr local(morvek_vfs_path_translate_dup_string(info->path, MORVEK_VFS_PATH_SCHEME_FILE, nullptr));
    gint width = 0, height = 0;
    // The size from the file's head: a file read to its end for it (a sparse XPM of terabytes)
    // would hold every thumbnail up for hours.
    if (local && zub_gdk_pixbuf_get_file_info_within(local.get(), kImageHeadBytes, &width, &height) != nullptr &&
        width > 0 && height > 0) {
      request->metadata.width = width;
      request->metadata.height = height;
      request->metadata.reserved = 1;
    } else {
      request->metadata.width = request->metadata.height = request->metadata.reserved = 0;
    }
  }
}

gpointer worker(gpointer data) {
  Shared *shared = static_cast<Shared *>(data);
  for (;;) {
    g_mutex_lock(&shared->worker_lock);
    g_mutex_lock(&shared->queue_lock);
    if (shared->queue == nullptr) {
      if (shared->exit) {
        shared->has_thread = false;
        // Signalled under the lock: once it is released the finaliser may go on.
        g_cond_broadcast(&shared->cond);
        g_mutex_unlock(&shared->queue_lock);
        g_mutex_unlock(&shared->worker_lock);
        shared_unref(shared);
        return nullptr;
      }
      g_mutex_unlock(&shared->queue_lock);
      g_mutex_unlock(&shared->worker_lock);
      g_usleep(20 * 1000);
      continue;
    }
    GList *link = shared->queue;
    auto *request = static_cast<Request *>(link->data);
    request->flags |= REQUEST_RUNNING;
    g_mutex_unlock(&shared->queue_lock);

    process(shared, request);

    g_mutex_lock(&shared->queue_lock);
    shared->queue = g_list_remove_link(shared->queue, link);
    shared->done = g_list_concat(link, shared->done);
    if (shared->delivery_id == 0) shared->delivery_id = g_idle_add_full(300, deliver, shared, nullptr);
    g_mutex_unlock(&shared->queue_lock);
    g_mutex_unlock(&shared->worker_lock);
  }
}

void queue_request(MorvekThumbnailGenerator *generator, MorvekFile *source, MorvekFile *target, GQuark key,
                   bool wants_thumbnail, gint queue_limit) {
  Shared *shared = generator->shared;
  g_mutex_lock(&shared->queue_lock);

  for (GList *lp = shared->queue; lp != nullptr; lp = lp->next) {
    auto *older = static_cast<Request *>(lp->data);
    if (older->source != source) continue;
    if ((older->flags & REQUEST_RUNNING) != 0) {
      // The running one will deliver.
      g_mutex_unlock(&shared->queue_lock);
      return;
    }
    shared->queue = g_list_delete_link(shared->queue, lp);
    request_free(older);
    break;
  }

  auto *request = new Request();
  request->source = MORVEK_FILE(g_object_ref(source));
  request->target = MORVEK_FILE(g_object_ref(target));
  request->source_info = morvek_vfs_info_copy(source->info);
  request->target_info = morvek_vfs_info_copy(target->info);
  morvek_file_resolve_begin(&request->source_refresh, source);
  if (target != source) morvek_file_resolve_begin(&request->target_refresh, target);
  request->key = key;
  request->flags = wants_thumbnail ? guint(REQUEST_WANTS_THUMBNAIL) : 0u;
  shared->queue = g_list_prepend(shared->queue, request);

  if (queue_limit > 0) {
    GList *lp = g_list_nth(shared->queue, guint(queue_limit));
    while (lp != nullptr) {
      GList *next = lp->next;
      auto *dropped = static_cast<Request *>(lp->data);
      if ((dropped->flags & REQUEST_RUNNING) == 0) {
        // Asks again when it is drawn next.
        morvek_file_set_thumb_state(dropped->target, 0);
        shared->queue = g_list_delete_link(shared->queue, lp);
        request_free(dropped);
      }
      lp = next;
    }
  }

  if (!shared->has_thread) {
    GError *error = nullptr;
    GThread *thread = g_thread_try_new("morvek-thumbnailer", worker, shared_ref(shared), &error);
    if (thread != nullptr) {
      shared->has_thread = true;
      g_thread_unref(thread);
    } else {
      g_warning("Failed to launch thumbnail generator thread: %s", error->message);
      g_error_free(error);
      shared_unref(shared);
    }
  }
  g_mutex_unlock(&shared->queue_lock);
}

void generator_finalize(GObject *object) {
  MorvekThumbnailGenerator *generator = MORVEK_THUMBNAIL_GENERATOR(object);
  Shared *shared = generator->shared;

  // The request being processed is finished first; its thumbnailer command gets a moment, then
  // it is stopped.
  const gint64 grace_end = g_get_monotonic_time() + kStopGraceUs;
  while (!g_mutex_trylock(&shared->worker_lock)) {
    if (g_get_monotonic_time() >= grace_end) {
      g_cancellable_cancel(shared->cancellable);
      g_mutex_lock(&shared->worker_lock);
      break;
    }
    g_usleep(5000);
  }
  g_mutex_lock(&shared->queue_lock);
  GList *queue = shared->queue, *done = shared->done;
  shared->queue = shared->done = nullptr;
  shared->exit = true;
  const guint delivery_id = std::exchange(shared->delivery_id, 0);
  g_mutex_unlock(&shared->queue_lock);
  g_mutex_unlock(&shared->worker_lock);

  g_mutex_lock(&shared->queue_lock);
  while (shared->has_thread) g_cond_wait(&shared->cond, &shared->queue_lock);
  g_mutex_unlock(&shared->queue_lock);

  if (delivery_id != 0) g_source_remove(delivery_id);
  // Freed only now: the requests release file objects, which must not happen under the locks.
  g_list_free_full(queue, reinterpret_cast<GDestroyNotify>(request_free));
  g_list_free_full(done, reinterpret_cast<GDestroyNotify>(request_free));
  shared_unref(shared);
  G_OBJECT_CLASS(morvek_thumbnail_generator_parent_class)->finalize(object);
}

}  // namespace

static void morvek_thumbnail_generator_class_init(MorvekThumbnailGeneratorClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = generator_finalize;
  image_meta_data_quark = g_quark_from_static_string("morvek-vfs-image-meta-data");
}

static void morvek_thumbnail_generator_init(MorvekThumbnailGenerator *generator) { generator->shared = new Shared(); }

MorvekThumbnailGenerator *morvek_thumbnail_generator_new(MorvekVfsThumbFactory *thumb_factory) {
  MK_RETURN_VAL_IF_FAIL(thumb_factory == NULL || MORVEK_VFS_IS_THUMB_FACTORY(thumb_factory), NULL);
  auto *generator = MORVEK_THUMBNAIL_GENERATOR(g_object_new(MORVEK_TYPE_THUMBNAIL_GENERATOR, nullptr));
  if (thumb_factory != nullptr)
    generator->shared->thumb_factory = MORVEK_VFS_THUMB_FACTORY(g_object_ref(thumb_factory));
  return generator;
}

void morvek_thumbnail_generator_request_thumbnail(MorvekThumbnailGenerator *generator, MorvekFile *source,
                                                  MorvekFile *target, GQuark key, gint queue_limit) {
  MK_RETURN_IF_FAIL(MORVEK_IS_THUMBNAIL_GENERATOR(generator));
  MK_RETURN_IF_FAIL(MORVEK_IS_FILE(source));
  MK_RETURN_IF_FAIL(target == NULL || MORVEK_IS_FILE(target));
  queue_request(generator, source, target != nullptr ? target : source, key, true, queue_limit);
}

void morvek_thumbnail_generator_request_meta(MorvekThumbnailGenerator *generator, MorvekFile *file, gint queue_limit) {
  MK_RETURN_IF_FAIL(MORVEK_IS_THUMBNAIL_GENERATOR(generator));
  MK_RETURN_IF_FAIL(MORVEK_IS_FILE(file));
  queue_request(generator, file, file, 0, false, queue_limit);
}

void _morvek_thumbnail_generator_hold_worker(MorvekThumbnailGenerator *generator, gboolean hold) {
  MK_RETURN_IF_FAIL(MORVEK_IS_THUMBNAIL_GENERATOR(generator));
  if (hold)
    g_mutex_lock(&generator->shared->worker_lock);
  else
    g_mutex_unlock(&generator->shared->worker_lock);
}

GList *_morvek_thumbnail_generator_list_queue(MorvekThumbnailGenerator *generator) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_THUMBNAIL_GENERATOR(generator), NULL);
  g_mutex_lock(&generator->shared->queue_lock);
  GList *files = nullptr;
  for (GList *lp = generator->shared->queue; lp != nullptr; lp = lp->next)
    files = g_list_prepend(files, static_cast<Request *>(lp->data)->source);
  g_mutex_unlock(&generator->shared->queue_lock);
  return g_list_reverse(files);
}
