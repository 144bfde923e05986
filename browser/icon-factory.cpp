/*
 * Turns icon names and file objects into pixbufs of a wanted size, with one factory and one cache
 * per icon theme. A file is tried by custom icon, then thumbnail, then the icon name for its kind;
 * a name is sought in the cache, then loaded as an absolute path or from the theme, with a
 * fallback image last. Thumbnail paths and freshly made pixbufs travel as data attached to the
 * file object, where a later load picks them up. Cache entries live until a timed sweep finds that
 * neither a caller nor the ring of recent icons still holds them.
 */
#include "browser/icon-factory.h"

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cstring>
#include <utility>

#include "browser/thumbnail-generator.h"
#include "util/check.h"
#include "widgets/bounded-image.h"
#include "widgets/pixbuf.h"
#include "util/ref-ptr.h"
#include "vfs/extra-resource.h"
#include "vfs/thumb-factory.h"

using morvek::GCharPtr;
using morvek::RefPtr;

namespace {

enum {
  PROP_0,
  PROP_ICON_THEME,
  PROP_SHOW_THUMBNAILS,
};

constexpr guint kRingSize = 32;
constexpr guint kSweepDelayMs = 30000;
// GLib runs smaller numbers first, so a sweep at 300 waits behind default idle work at 200.
constexpr gint kLowPriority = 300;

// width and height bound the thumbnails of a flavour. cache_size only stands for both sides in the
// cache key, so a thumbnail of flavour 0 is filed under 128 by 128 even when it is 160 wide. The
// entries must stay in ascending order, because _morvek_icon_factory_flavour_for_size takes the
// first that fits.
constexpr struct {
  gint width, height, cache_size;
} kFlavours[MORVEK_ICON_FACTORY_N_FLAVOURS] = {{160, 120, 128}, {512, 512, 512}, {1920, 1080, 512}};

// Identifies a cached pixbuf by name or path and by requested size. A key stored in the table owns
// its name; the keys built on the stack for lookups merely borrow it.
struct Key {
  gchar *name;
  gint width;
  gint height;
};

guint key_hash(gconstpointer data) {
  const Key *key = static_cast<const Key *>(data);
  return _morvek_icon_factory_key_hash(key->name, key->width, key->height);
}

// Must compare exactly what key_hash covers, or equal keys could land in different buckets.
gboolean key_equal(gconstpointer a, gconstpointer b) {
  const Key *ka = static_cast<const Key *>(a), *kb = static_cast<const Key *>(b);
  return ka->width == kb->width && ka->height == kb->height && strcmp(ka->name, kb->name) == 0;
}

void key_free(gpointer data) {
  Key *key = static_cast<Key *>(data);
  g_free(key->name);
  g_free(key);
}

// Keys for data attached to other objects: the factory on its icon theme, the source path and
// modification time on a thumbnail pixbuf, and per flavour the thumbnail path and the newly made
// pixbuf on a file object.
GQuark factory_quark;
GQuark thumb_path_quark;
GQuark thumb_time_quark;
GQuark file_thumb_path_quark[MORVEK_ICON_FACTORY_N_FLAVOURS];
GQuark file_thumb_pixbuf_quark[MORVEK_ICON_FACTORY_N_FLAVOURS];

}  // namespace

struct _MorvekIconFactory {
  GObject __parent__;
  // Each generator is built on the thumb factory with the same index.
  MorvekThumbnailGenerator *generators[MORVEK_ICON_FACTORY_N_FLAVOURS];
  MorvekVfsThumbFactory *thumb_factories[MORVEK_ICON_FACTORY_N_FLAVOURS];
  // Owned references; empty slots are NULL.
  GdkPixbuf *recently[kRingSize];
  // The slot that the next new icon overwrites, which is the oldest once the ring is full.
  guint recently_index;
  // Maps an owned Key to a pixbuf on which the table holds one reference.
  GHashTable *icon_cache;
  // A strong reference, while the theme points back without one, so the two do not keep each other
  // alive.
  GtkIconTheme *icon_theme;
  gboolean show_thumbnails;
  // 0 while no sweep is pending.
  guint sweep_timer_id;
  gulong changed_hook_id;
};

G_DEFINE_TYPE(MorvekIconFactory, morvek_icon_factory, G_TYPE_OBJECT)

namespace {

// Holds no reference: a weak pointer resets it to NULL when the factory is finalized.
MorvekIconFactory *default_factory;

// The ring keeps recent icons alive through a sweep, however briefly their rows held them.

void clear_ring(MorvekIconFactory *factory) {
  for (GdkPixbuf *&slot : factory->recently)
    if (slot != nullptr) g_object_unref(std::exchange(slot, nullptr));
  factory->recently_index = 0;
}

// Runs once per arming; the next icon that is new to the ring arms it again through remember.
gboolean sweep_timer(gpointer data) {
  _morvek_icon_factory_sweep(MORVEK_ICON_FACTORY(data));
  return G_SOURCE_REMOVE;
}

// GLib calls this both after the timer has fired and when its source is removed, so the id never
// outlives the source.
void sweep_timer_destroy(gpointer data) { MORVEK_ICON_FACTORY(data)->sweep_timer_id = 0; }

// Puts an icon into the ring. One that is already there keeps its slot and neither takes a second
// one nor arms the timer.
void remember(MorvekIconFactory *factory, GdkPixbuf *pixbuf) {
  for (GdkPixbuf *slot : factory->recently)
    if (slot == pixbuf) return;
  GdkPixbuf *&slot = factory->recently[factory->recently_index];
  if (slot != nullptr) g_object_unref(slot);
  slot = GDK_PIXBUF(g_object_ref(pixbuf));
  // Wraps from 31 to 0.
  factory->recently_index = (factory->recently_index + 1) % kRingSize;
  // A pending timer is not pushed back, so a steady stream of new icons cannot postpone the sweep
  // for ever. The timer holds no reference on the factory, which is why factory_dispose has to
  // remove it.
  if (factory->sweep_timer_id == 0)
    factory->sweep_timer_id =
        g_timeout_add_full(kLowPriority, kSweepDelayMs, sweep_timer, factory, sweep_timer_destroy);
}

// Copies the name and adds a reference of its own; the caller keeps the one it has. An entry with
// an equal key is freed and replaced.
void cache_insert(MorvekIconFactory *factory, const gchar *name, gint width, gint height, GdkPixbuf *pixbuf) {
  Key *key = g_new(Key, 1);
  key->name = g_strdup(name);
  key->width = width;
  key->height = height;
  g_hash_table_replace(factory->icon_cache, key, g_object_ref(pixbuf));
}

// The result is borrowed from the table: a caller that returns it must add a reference first. The
// cast is harmless because the stack key is only read.
GdkPixbuf *cache_lookup(MorvekIconFactory *factory, const gchar *name, gint width, gint height) {
  Key key{const_cast<gchar *>(name), width, height};
  return static_cast<GdkPixbuf *>(g_hash_table_lookup(factory->icon_cache, &key));
}

gboolean cache_remove(MorvekIconFactory *factory, const gchar *name, gint width, gint height) {
  Key key{const_cast<gchar *>(name), width, height};
  return g_hash_table_remove(factory->icon_cache, &key);
}

// An emission hook sees the signal on any theme. Pixbufs that callers still hold remain valid,
// since only the references of the ring and the table are dropped. Returning TRUE keeps the hook
// installed.
gboolean theme_changed(GSignalInvocationHint *, guint, const GValue *, gpointer data) {
  MorvekIconFactory *factory = MORVEK_ICON_FACTORY(data);
  clear_ring(factory);
  g_hash_table_remove_all(factory->icon_cache);
  return TRUE;
}

// Images from the icon theme and the program's own files are trusted only as far as being regular
// files: a fifo or a device named as an icon would block the main loop.
// A launcher's Icon key may name any image: one beyond any icon's size, in pixels or in bytes, is
// not loaded, nor a JPEG whose repeated scans would each cost a pass over all its pixels.
constexpr gint64 kMaxIconPixels = ZUB_GDK_PIXBUF_MAX_PIXELS;
constexpr goffset kMaxIconBytes = ZUB_GDK_PIXBUF_MAX_FILE_SIZE;

GdkPixbuf *load_image_file(const gchar *filename, gint width, gint height) {
  GStatBuf st;
  // The stat follows symbolic links, so a link to a regular file is accepted. The byte limit is
  // handed to both readers below as well, because the file may have grown since.
  if (g_stat(filename, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxIconBytes) return nullptr;
  gint image_width = 0, image_height = 0;
  GdkPixbufFormat *format =
      zub_gdk_pixbuf_get_file_info_within(filename, gsize(kMaxIconBytes), &image_width, &image_height);
  if (format == nullptr) return nullptr;
  // Multiplied in 64 bits: 65536 by 65536 would wrap to 0 in 32. Scalable images are exempt, as
  // they are rendered at the wanted size and their nominal one says little about the cost.
  if (!gdk_pixbuf_format_is_scalable(format) && gint64(image_width) * gint64(image_height) > kMaxIconPixels)
    return nullptr;
  return _zub_gdk_pixbuf_new_from_bounded_file(filename, gsize(kMaxIconBytes), width, height, TRUE, nullptr);
}

// The built-in images: drawn here so that the program shows something even without its data
// folder.

void put(GdkPixbuf *pixbuf, gint x, gint y, guint32 rgba) {
  // Assumes 8-bit RGBA, 4 bytes per pixel, and coordinates inside the image; nothing is checked
  // here. The colour is written from the high byte down, so 0x5a5a5aff becomes an opaque grey.
  guchar *p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) + x * 4;
  p[0] = guchar(rgba >> 24), p[1] = guchar(rgba >> 16), p[2] = guchar(rgba >> 8), p[3] = guchar(rgba);
}

// A blank sheet with a folded corner.
GdkPixbuf *builtin_fallback_icon() {
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48);
  if (pixbuf == nullptr) return nullptr;
  gdk_pixbuf_fill(pixbuf, 0);
  const gint left = 8, right = 39, top = 3, bottom = 44, fold = 10;
  for (gint y = top; y <= bottom; ++y)
    for (gint x = left; x <= right; ++x) {
      // Counts diagonals towards the top right corner. The corner itself (39, 3) gives 10 + 10 =
      // 20 and is cut away, (29, 3) and (39, 13) give 10 and lie on the slanted edge, and (29, 13)
      // gives 0, the inner corner of the flap.
      const gint into_fold = (x - (right - fold)) + (top + fold - y);
      if (into_fold > fold) continue;
      const bool edge = x == left || y == bottom || y == top || x == right || into_fold == fold;
      const bool folded = x >= right - fold && y <= top + fold && into_fold >= 0;
      put(pixbuf, x, y, edge ? 0x5a5a5aff : folded ? 0xc8c8c8ff : 0xf4f4f4ff);
    }
  return pixbuf;
}

// Borders of 3 pixels left and top (outline and mat) and 6 right and bottom (outline and a soft
// shadow); the middle stays transparent.
GdkPixbuf *builtin_frame() {
  // Built once and kept for the whole run; callers borrow it.
  static GdkPixbuf *frame;
  if (frame != nullptr) return frame;
  constexpr gint size = 64, left = 3, top = 3, right = 6, bottom = 6;
  constexpr guint8 shadow[] = {0x70, 0x50, 0x30, 0x18, 0x08};
  frame = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(frame, 0);
  // Both come to 58: the dark outline runs from 2 to 58 in each direction, with the shadow in 59
  // to 63.
  const gint inner_right = size - right, inner_bottom = size - bottom;
  for (gint y = 0; y < size; ++y)
    for (gint x = 0; x < size; ++x) {
      guint32 rgba = 0;
      if (x >= left - 1 && x <= inner_right && y >= top - 1 && y <= inner_bottom) {
        if (x == left - 1 || x == inner_right || y == top - 1 || y == inner_bottom)
          rgba = 0x6e6e6eff;
        else if (x < left || y < top)
          rgba = 0xfcfcfcff;
      } else if (x >= left - 3 && y >= top - 3 && (x < left - 1 || y < top - 1)) {
        if (x <= inner_right && y <= inner_bottom) rgba = 0xfcfcfcff;
      } else if (x > inner_right || y > inner_bottom) {
        // Distance beyond the outline, 1 to 5. Column 59 gets alpha 0x70 and column 63 only 0x08;
        // the shadow values fill just the low byte, so the colour is black.
        const gint d = MAX(x - inner_right, y - inner_bottom);
        // The shadow starts at row or column 4, which leaves the top right and bottom left ends
        // clear, as if the light fell from the top left.
        const bool beside = (x > inner_right && y < top + 1) || (y > inner_bottom && x < left + 1);
        if (!beside && d >= 1 && d <= 5) rgba = shadow[d - 1];
      }
      put(frame, x, y, rgba);
    }
  return frame;
}

const gchar *fallback_icon_path() {
  static gchar *path;
  if (path == nullptr)
    path = g_build_filename(extra_resource_get_install_dir(EXTRA_RESOURCE_DATA_DIR), "pixmaps", "Quembrit",
                            "Quembrit-fallback-icon.png", nullptr);
  return path;
}

// Tries the installed image, then the drawn sheet, then a transparent blank, and does not return
// NULL: g_error ends the program if even the blank cannot be allocated. The result is a new
// reference that is not entered in the cache.
GdkPixbuf *load_fallback(gint width, gint height) {
  if (GdkPixbuf *pixbuf = load_image_file(fallback_icon_path(), width, height)) return pixbuf;
  if (GdkPixbuf *builtin = builtin_fallback_icon()) {
    GdkPixbuf *scaled = morvek_gdk_pixbuf_scale_ratio(builtin, width, height);
    g_object_unref(builtin);
    if (scaled != nullptr) return scaled;
  }
  GdkPixbuf *blank = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  if (blank == nullptr) g_error("Failed to allocate pixbuf memory for %d x %d image\n", width, height);
  gdk_pixbuf_fill(blank, 0);
  return blank;
}

// A scalable theme icon goes through the thumbnail cache, so that it is rendered once per size
// rather than at every start.
GdkPixbuf *load_svg_icon(MorvekIconFactory *factory, const gchar *filename, gint width, gint height) {
  MorvekVfsPath *path = morvek_vfs_path_new(filename, nullptr);
  if (path == nullptr) return nullptr;
  MorvekVfsInfo *info = morvek_vfs_info_new_for_path(path, nullptr);
  morvek_vfs_path_unref(path);
  if (info == nullptr) return nullptr;
  MorvekVfsThumbFactory *thumb_factory = factory->thumb_factories[_morvek_icon_factory_flavour_for_size(width, height)];
  GdkPixbuf *pixbuf = nullptr;
  // Only the pixbuf is wanted; the returned path is freed at once.
  g_free(morvek_vfs_thumb_factory_lookup_thumbnail_pixbuf(thumb_factory, info, &pixbuf));
  if (pixbuf == nullptr) {
    pixbuf = morvek_vfs_thumb_factory_generate_thumbnail(thumb_factory, info);
    if (pixbuf != nullptr) {
      GError *error = nullptr;
      if (!morvek_vfs_thumb_factory_store_thumbnail(thumb_factory, pixbuf, info, &error)) {
        g_warning("Failed to store thumbnail for \"%s\" (%s), disabling thumbnailing", filename, error->message);
        g_error_free(error);
        // A cache that cannot be written would make every later icon fail the same way, so
        // thumbnails are switched off for the whole factory. The pixbuf just generated is still
        // used.
        g_object_set(factory, "show-thumbnails", FALSE, nullptr);
      }
    }
  }
  morvek_vfs_info_unref(info);
  if (pixbuf == nullptr) return nullptr;
  // The cache holds the flavour's size; the caller asked for its own.
  GdkPixbuf *scaled = zub_gdk_pixbuf_scale_down(pixbuf, TRUE, width, height);
  g_object_unref(pixbuf);
  return scaled;
}

// Returns a new reference, or NULL when nothing was found and wants_default is FALSE.
GdkPixbuf *lookup_icon(MorvekIconFactory *factory, const gchar *name, gint width, gint height, gboolean wants_default) {
  if (GdkPixbuf *cached = cache_lookup(factory, name, width, height)) {
    g_object_ref(cached);
    remember(factory, cached);
    return cached;
  }

  GdkPixbuf *pixbuf = nullptr;
  if (g_path_is_absolute(name)) {
    pixbuf = load_image_file(name, width, height);
    // Images from a thumbnail directory get the same frame as those that arrive through
    // store_thumbnail.
    if (pixbuf != nullptr && strstr(name, "/.thumbnails/") != nullptr) {
      GdkPixbuf *framed = _morvek_icon_factory_frame_thumbnail(pixbuf);
      g_object_unref(pixbuf);
      pixbuf = framed;
    }
  } else {
    // The theme is asked for the shorter side, so that a square icon fits: 48 by 32 looks up size
    // 32.
    GtkIconInfo *info =
        gtk_icon_theme_lookup_icon(factory->icon_theme, name, MIN(width, height), GtkIconLookupFlags(0));
    if (info != nullptr) {
      const gchar *filename = gtk_icon_info_get_filename(info);
      if (filename != nullptr && g_str_has_suffix(filename, ".svg"))
        pixbuf = load_svg_icon(factory, filename, width, height);
      // Reached for other formats, and for an SVG that the thumbnail route could not render.
      if (pixbuf == nullptr) pixbuf = gtk_icon_info_load_icon(info, nullptr);
      gtk_icon_info_free(info);
    }
  }

  // Failures and fallbacks are not cached under the name, so the next request looks for the real
  // icon again.
  if (pixbuf == nullptr) return wants_default ? load_fallback(width, height) : nullptr;
  // The table and the ring add references of their own; the one from loading goes to the caller.
  cache_insert(factory, name, width, height, pixbuf);
  remember(factory, pixbuf);
  return pixbuf;
}

// Takes the reference on pixbuf; returns a new reference on what entered the cache.
GdkPixbuf *store_thumbnail(MorvekIconFactory *factory, gint flavour, const gchar *thumb_path, GdkPixbuf *pixbuf) {
  // Framing returns a new reference even when it leaves the image as it was, so the incoming one
  // is dropped in either case.
  GdkPixbuf *framed = _morvek_icon_factory_frame_thumbnail(pixbuf);
  g_object_unref(pixbuf);
  const gint size = kFlavours[flavour].cache_size;
  // The key must be the one that search_thumbnail and load_thumbnail_icon build from the path and
  // the flavour's cache_size, or the entry would not be found again.
  cache_insert(factory, thumb_path, size, size, framed);
  remember(factory, framed);
  return framed;
}

const gchar *file_thumb_path(MorvekFile *file, gint flavour) {
  return static_cast<const gchar *>(g_object_get_qdata(G_OBJECT(file), file_thumb_path_quark[flavour]));
}

// Takes over the string and frees the one stored before, so a pointer obtained earlier from
// file_thumb_path is dead after this call. NULL clears the entry.
void set_file_thumb_path(MorvekFile *file, gint flavour, gchar *owned_path) {
  g_object_set_qdata_full(G_OBJECT(file), file_thumb_path_quark[flavour], owned_path, g_free);
}

bool is_jpeg(MorvekFile *file) {
  MorvekVfsMimeInfo *mime_info = morvek_file_get_info(file)->mime_info;
  return mime_info != nullptr && strcmp(morvek_vfs_mime_info_get_name(mime_info), "image/jpeg") == 0;
}

// Outcome of a search: either a pixbuf with its flavour, or the flavour of a larger thumbnail that
// could serve as source, or neither.
struct Search {
  GdkPixbuf *pixbuf = nullptr;  // new reference
  gint pixbuf_flavour = -1;
  gint larger_flavour = -1;  // the search stopped at this larger flavour's thumbnail path
};

// Tries the wanted flavour f first, then the others in the order of its row, and stops at the
// first hit. For each it looks at a newly delivered pixbuf, then the cache, then the thumbnail
// store on disk. s is the file's thumbnail state.
Search search_thumbnail(MorvekIconFactory *factory, MorvekFile *file, gint f, guint s) {
  static constexpr gint orders[MORVEK_ICON_FACTORY_N_FLAVOURS][MORVEK_ICON_FACTORY_N_FLAVOURS] = {
      {0, 1, 2}, {1, 2, 0}, {2, 1, 0}};
  Search result;
  for (gint g : orders[f]) {
    // Fails only for flavour 2 in a search for flavour 0: such a large image is not loaded for a
    // small icon, just noted as a possible source.
    const bool near = g <= f + 1;
    const gchar *path = file_thumb_path(file, g);
    // In state 0 the path is worked out without checking that a thumbnail exists there.
    if (path == nullptr && s == 0) {
      set_file_thumb_path(file, g,
                          morvek_vfs_thumb_factory_get_thumbnail_path(factory->thumb_factories[g], file->info));
      path = file_thumb_path(file, g);
    }
    if (near) {
      // Stealing moves the reference out of the file object, so a delivered pixbuf is taken up
      // exactly once; from then on the cache serves it.
      if (auto *delivered =
              static_cast<GdkPixbuf *>(g_object_steal_qdata(G_OBJECT(file), file_thumb_pixbuf_quark[g]))) {
        // Without a path there is no cache key, so the pixbuf goes out unframed and uncached.
        result.pixbuf = path != nullptr ? store_thumbnail(factory, g, path, delivered) : delivered;
        result.pixbuf_flavour = g;
        return result;
      }
      if (path != nullptr) {
        const gint size = kFlavours[g].cache_size;
        if (GdkPixbuf *cached = cache_lookup(factory, path, size, size)) {
          result.pixbuf = GDK_PIXBUF(g_object_ref(cached));
          remember(factory, cached);
          result.pixbuf_flavour = g;
          return result;
        }
        // Frees the string path points to, so path must not be read below. The entry is set again
        // only if the store really has a thumbnail.
        set_file_thumb_path(file, g, nullptr);
        GdkPixbuf *stored = nullptr;
        gchar *found =
            morvek_vfs_thumb_factory_lookup_thumbnail_pixbuf(factory->thumb_factories[g], file->info, &stored);
        if (found != nullptr && stored != nullptr) {
          set_file_thumb_path(file, g, found);
          result.pixbuf = store_thumbnail(factory, g, found, stored);
          result.pixbuf_flavour = g;
          return result;
        }
        g_free(found);
        if (stored != nullptr) g_object_unref(stored);
      }
    } else if (path != nullptr) {
      result.larger_flavour = g;
      return result;
    }
  }
  return result;
}

// Returns the new thumbnail state.
guint request_thumbnail(MorvekIconFactory *factory, MorvekFile *file, gint f, const Search &search, gint w, gint h,
                        gint queue_limit) {
  // State 1 is neither 0 nor 3, so load_thumbnail_icon does not ask again for a file that cannot
  // be thumbnailed.
  if (!morvek_vfs_thumb_factory_can_thumbnail(factory->thumb_factories[f], file->info)) return 1;
  // The image to read from; it may be swapped for a larger thumbnail below, while the request is
  // still made on behalf of file.
  RefPtr<MorvekFile> source(file);
  gint flavour = f;
  if (search.larger_flavour >= 0) {
    if (!(is_jpeg(file) && w <= 180 && h <= 180)) {
      // Made from the larger thumbnail instead of the file itself, when that thumbnail is there:
      // the path was computed without looking, and a missing source would fail for ever.
      const gchar *path = file_thumb_path(file, search.larger_flavour);
      MorvekVfsPath *vfs_path =
          path != nullptr && g_file_test(path, G_FILE_TEST_IS_REGULAR) ? morvek_vfs_path_new(path, nullptr) : nullptr;
      if (vfs_path != nullptr) {
        if (MorvekFile *larger = morvek_file_get_for_path(vfs_path, nullptr))
          source = RefPtr<MorvekFile>::adopt(larger);
        morvek_vfs_path_unref(vfs_path);
      }
    }
  } else if (search.pixbuf == nullptr && is_jpeg(file)) {
    // The small one first: it is quick, and a view at a large size asks for its own flavour next.
    flavour = MORVEK_ICON_FACTORY_FLAVOUR_NORMAL;
  }
  // The quark is the one under which search_thumbnail looks for a delivered pixbuf of this
  // flavour.
  morvek_thumbnail_generator_request_thumbnail(factory->generators[flavour], source.get(), file,
                                               file_thumb_pixbuf_quark[flavour], queue_limit);
  return 3;
}

// Whether the pixbuf was made for the file as it is now; one without a record is claimed for it.
bool thumbnail_is_current(GdkPixbuf *pixbuf, MorvekFile *file) {
  auto *path = static_cast<MorvekVfsPath *>(g_object_get_qdata(G_OBJECT(pixbuf), thumb_path_quark));
  auto *time = static_cast<gint64 *>(g_object_get_qdata(G_OBJECT(pixbuf), thumb_time_quark));
  if (path == nullptr || time == nullptr) {
    g_object_set_qdata_full(G_OBJECT(pixbuf), thumb_path_quark, morvek_vfs_path_ref(morvek_file_get_path(file)),
                            reinterpret_cast<GDestroyNotify>(morvek_vfs_path_unref));
    // A copy of the time, so that a later change in the file's info shows up as a difference.
    g_object_set_qdata_full(G_OBJECT(pixbuf), thumb_time_quark, g_memdup2(&file->info->mtime, sizeof(gint64)), g_free);
    return true;
  }
  // Tested for equality, not order: a file replaced by an older one counts as changed too.
  return *time == file->info->mtime && morvek_vfs_path_equal(path, morvek_file_get_path(file));
}

// Returns a new reference on the thumbnail, on the loading icon while one is being made, or NULL
// so that the caller goes on to the icon for the file's kind. The result need not measure w by h.
GdkPixbuf *load_thumbnail_icon(MorvekIconFactory *factory, MorvekFile *file, gint w, gint h, gint queue_limit) {
  const gint f = _morvek_icon_factory_flavour_for_size(w, h);
  guint s = morvek_file_get_thumb_state(file);
  morvek_file_refresh_if_stale(file);

  Search search = search_thumbnail(factory, file, f, s);
  // A thumbnail of another flavour is shown for now, but the wanted one is still requested.
  if ((s == 0 || s == 3) && !(search.pixbuf != nullptr && search.pixbuf_flavour == f))
    s = request_thumbnail(factory, file, f, search, w, h, queue_limit);
  morvek_file_set_thumb_state(file, s);

  GdkPixbuf *pixbuf = search.pixbuf;
  // The image belongs to an earlier state of the file or to another path.
  if (pixbuf != nullptr && !thumbnail_is_current(pixbuf, file)) {
    const gchar *path = file_thumb_path(file, search.pixbuf_flavour);
    const gint size = kFlavours[search.pixbuf_flavour].cache_size;
    if (path != nullptr && cache_remove(factory, path, size, size)) {
      g_object_unref(pixbuf);
      pixbuf = nullptr;
      set_file_thumb_path(file, f, nullptr);
      g_object_set_qdata(G_OBJECT(file), file_thumb_pixbuf_quark[f], nullptr);
      // With the search cleared, the new request reads the file itself and not a larger thumbnail
      // that may be just as outdated.
      search = Search{};
      s = request_thumbnail(factory, file, f, search, w, h, queue_limit);
      morvek_file_set_thumb_state(file, s);
    }
  }

  if (pixbuf != nullptr) {
    // Enlarges only when both sides are below two thirds. At 120 by 120 the limit is 80: an image
    // of 70 by 60 grows to 120 by 103, while one of 90 by 60 stays as it is. Larger images are not
    // reduced here.
    if (gdk_pixbuf_get_width(pixbuf) < 2 * w / 3 && gdk_pixbuf_get_height(pixbuf) < 2 * h / 3) {
      GdkPixbuf *scaled = morvek_gdk_pixbuf_scale_ratio(pixbuf, w, h);
      g_object_unref(pixbuf);
      pixbuf = scaled;
    }
    return pixbuf;
  }
  // FALSE, so that a theme without this icon leads to the icon for the file's kind and not to the
  // fallback image.
  if (s == 3) return lookup_icon(factory, "gnome-fs-loading-icon", w, h, FALSE);
  return nullptr;
}

void factory_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  MorvekIconFactory *factory = MORVEK_ICON_FACTORY(object);
  switch (prop_id) {
    case PROP_ICON_THEME:
      g_value_set_object(value, factory->icon_theme);
      break;
    case PROP_SHOW_THUMBNAILS:
      g_value_set_boolean(value, factory->show_thumbnails);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

void factory_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  MorvekIconFactory *factory = MORVEK_ICON_FACTORY(object);
  switch (prop_id) {
    case PROP_SHOW_THUMBNAILS:
      factory->show_thumbnails = g_value_get_boolean(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

void factory_dispose(GObject *object) {
  MorvekIconFactory *factory = MORVEK_ICON_FACTORY(object);
  // GObject may run dispose more than once; the destroy notify has set the id to 0 by the second
  // time.
  if (factory->sweep_timer_id != 0) g_source_remove(factory->sweep_timer_id);
  G_OBJECT_CLASS(morvek_icon_factory_parent_class)->dispose(object);
}

void factory_finalize(GObject *object) {
  MorvekIconFactory *factory = MORVEK_ICON_FACTORY(object);
  clear_ring(factory);
  g_hash_table_destroy(factory->icon_cache);
  for (gint g = 0; g < MORVEK_ICON_FACTORY_N_FLAVOURS; ++g) {
    g_object_unref(factory->generators[g]);
    g_object_unref(factory->thumb_factories[g]);
  }
  // The hook carries the factory as its data and would otherwise run on freed memory at the next
  // theme change.
  g_signal_remove_emission_hook(g_signal_lookup("changed", GTK_TYPE_ICON_THEME), factory->changed_hook_id);
  // The theme holds a plain pointer to the factory. It is cleared while the theme is still
  // referenced, so that no later lookup returns a dead factory.
  g_object_set_qdata(G_OBJECT(factory->icon_theme), factory_quark, nullptr);
  g_object_unref(factory->icon_theme);
  G_OBJECT_CLASS(morvek_icon_factory_parent_class)->finalize(object);
}

}  // namespace

static void morvek_icon_factory_class_init(MorvekIconFactoryClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->get_property = factory_get_property;
  object_class->set_property = factory_set_property;
  object_class->dispose = factory_dispose;
  object_class->finalize = factory_finalize;

  thumb_path_quark = g_quark_from_static_string("morvek-icon-thumb-path");
  thumb_time_quark = g_quark_from_static_string("morvek-icon-thumb-time");
  for (gint g = 0; g < MORVEK_ICON_FACTORY_N_FLAVOURS; ++g) {
    GCharPtr path(g_strdup_printf("morvek-file-thumb-path-%d", g));
    GCharPtr pixbuf(g_strdup_printf("morvek-file-thumb-pixbuf-%d", g));
    // The names are freed at the end of each pass, so the quark has to copy them; the literals
    // above may use the static variant.
    file_thumb_path_quark[g] = g_quark_from_string(path.get());
    file_thumb_pixbuf_quark[g] = g_quark_from_string(pixbuf.get());
  }

  g_object_class_install_property(object_class, PROP_ICON_THEME,
                                  g_param_spec_object("icon-theme", "icon-theme", "icon-theme", GTK_TYPE_ICON_THEME,
                                                      GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  // The default FALSE agrees with the zeroed instance, so thumbnails stay off until someone sets
  // the property.
  g_object_class_install_property(object_class, PROP_SHOW_THUMBNAILS,
                                  g_param_spec_boolean("show-thumbnails", "show-thumbnails", "show-thumbnails", FALSE,
                                                       GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

static void morvek_icon_factory_init(MorvekIconFactory *factory) {
  for (gint g = 0; g < MORVEK_ICON_FACTORY_N_FLAVOURS; ++g) {
    factory->thumb_factories[g] = morvek_vfs_thumb_factory_new_at_size(kFlavours[g].width, kFlavours[g].height, 0);
    factory->generators[g] = morvek_thumbnail_generator_new(factory->thumb_factories[g]);
  }
  // The table owns its keys and one reference per pixbuf; replacing or removing an entry releases
  // both.
  factory->icon_cache = g_hash_table_new_full(key_hash, key_equal, key_free, g_object_unref);
  // Every theme's change empties this factory too: icons of one theme inherit from others.
  factory->changed_hook_id =
      g_signal_add_emission_hook(g_signal_lookup("changed", GTK_TYPE_ICON_THEME), 0, theme_changed, factory, nullptr);
}

guint _morvek_icon_factory_key_hash(const gchar *name, gint width, gint height) {
  // Starts from 32 times the width, then mixes in the name's bytes and the four bytes of the
  // height, lowest first, modulo 2^32. For "a" at 1 by 1: 32, then 32 * 31 + 97 = 1089, then 1089
  // * 31 + 1 = 33760, followed by three more multiplications by 31.
  guint h = guint(width) * 32u;
  for (const gchar *p = name; *p != '\0'; ++p) h = h * 31u + guint(gint(*p));
  const guint32 bytes = guint32(height);
  for (gint i = 0; i < 4; ++i) h = h * 31u + guint(gint(gint8(guint8(bytes >> (8 * i)))));
  return h;
}

MorvekIconFactoryFlavour _morvek_icon_factory_flavour_for_size(gint width, gint height) {
  // The first flavour that covers both sides wins: 160 by 120 gives 0, 128 by 128 gives 1 because
  // of its height, and 600 by 400 gives 2. Sizes beyond the last entry get the huge flavour as
  // well.
  for (gint g = 0; g < MORVEK_ICON_FACTORY_N_FLAVOURS; ++g)
    if (kFlavours[g].width >= width && kFlavours[g].height >= height) return MorvekIconFactoryFlavour(g);
  return MORVEK_ICON_FACTORY_FLAVOUR_HUGE;
}

// Returns a new reference in every case, on the thumbnail itself when no frame is added.
GdkPixbuf *_morvek_icon_factory_frame_thumbnail(GdkPixbuf *thumbnail) {
  MK_RETURN_VAL_IF_FAIL(GDK_IS_PIXBUF(thumbnail), NULL);
  const gint w = gdk_pixbuf_get_width(thumbnail), h = gdk_pixbuf_get_height(thumbnail);
  // Small images stay bare: 127 by 127 gets no frame, 128 by 60 does.
  if (w + h <= 71 || (w <= 127 && h <= 127)) return GDK_PIXBUF(g_object_ref(thumbnail));
  if (gdk_pixbuf_get_has_alpha(thumbnail)) {
    // A thumbnail with a shape of its own (a transparent border) keeps it.
    const gint stride = gdk_pixbuf_get_rowstride(thumbnail), n = gdk_pixbuf_get_n_channels(thumbnail);
    const guchar *pixels = gdk_pixbuf_read_pixels(thumbnail);
    // The fourth byte of a pixel is its alpha. Only the outermost rows and columns are examined,
    // and one pixel that is not fully opaque is enough to skip the frame.
    auto opaque = [&](gint x, gint y) { return pixels[y * stride + x * n + 3] == 0xff; };
    for (gint x = 0; x < w; ++x)
      if (!opaque(x, 0) || !opaque(x, h - 1)) return GDK_PIXBUF(g_object_ref(thumbnail));
    for (gint y = 1; y < h - 1; ++y)
      if (!opaque(0, y) || !opaque(w - 1, y)) return GDK_PIXBUF(g_object_ref(thumbnail));
  }
  // The widths for left, top, right and bottom must match the borders drawn by builtin_frame.
  return zub_gdk_pixbuf_frame(thumbnail, builtin_frame(), 3, 3, 6, 6);
}

void _morvek_icon_factory_sweep(MorvekIconFactory *factory) {
  MK_RETURN_IF_FAIL(MORVEK_IS_ICON_FACTORY(factory));
  // A count of 1 means that the table is the only holder. An icon in the ring has at least 2 and
  // survives until newer icons push it out.
  g_hash_table_foreach_remove(
      factory->icon_cache,
      [](gpointer, gpointer value, gpointer) -> gboolean { return G_OBJECT(value)->ref_count == 1; }, nullptr);
}

guint _morvek_icon_factory_cache_size(MorvekIconFactory *factory) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_ICON_FACTORY(factory), 0);
  return g_hash_table_size(factory->icon_cache);
}

// Returns a new reference on the theme's factory and creates it on first use. The theme's data
// holds no reference, so the factory goes away with its last user.
MorvekIconFactory *morvek_icon_factory_get_for_icon_theme(GtkIconTheme *icon_theme) {
  MK_RETURN_VAL_IF_FAIL(GTK_IS_ICON_THEME(icon_theme), NULL);
  if (factory_quark == 0) factory_quark = g_quark_from_static_string("morvek-icon-factory");
  if (auto *factory = static_cast<MorvekIconFactory *>(g_object_get_qdata(G_OBJECT(icon_theme), factory_quark)))
    return MORVEK_ICON_FACTORY(g_object_ref(factory));
  auto *factory = MORVEK_ICON_FACTORY(g_object_new(MORVEK_TYPE_ICON_FACTORY, nullptr));
  factory->icon_theme = GTK_ICON_THEME(g_object_ref(icon_theme));
  g_object_set_qdata(G_OBJECT(icon_theme), factory_quark, factory);
  return factory;
}

MorvekIconFactory *morvek_icon_factory_get_default(void) {
  if (default_factory != nullptr) return MORVEK_ICON_FACTORY(g_object_ref(default_factory));
  default_factory = morvek_icon_factory_get_for_icon_theme(gtk_icon_theme_get_default());
  g_object_add_weak_pointer(G_OBJECT(default_factory), reinterpret_cast<gpointer *>(&default_factory));
  // The first caller receives the creation reference. Once all users have let go, the weak pointer
  // is NULL and the next call starts afresh.
  return default_factory;
}

// Borrowed from the factory.
GtkIconTheme *morvek_icon_factory_get_icon_theme(MorvekIconFactory *factory) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_ICON_FACTORY(factory), NULL);
  return factory->icon_theme;
}

GdkPixbuf *morvek_icon_factory_load_icon(MorvekIconFactory *factory, const gchar *name, gint size,
                                         gboolean wants_default) {
  return morvek_icon_factory_load_icon_at_size(factory, name, size, size, wants_default);
}

GdkPixbuf *morvek_icon_factory_load_icon_at_size(MorvekIconFactory *factory, const gchar *name, gint width, gint height,
                                                 gboolean wants_default) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_ICON_FACTORY(factory), NULL);
  MK_RETURN_VAL_IF_FAIL(width > 0 && height > 0, NULL);
  // A missing or empty name skips the cache and the theme.
  if (name == nullptr || *name == '\0') return wants_default ? load_fallback(width, height) : nullptr;
  return lookup_icon(factory, name, width, height, wants_default);
}

GdkPixbuf *morvek_icon_factory_load_file_icon(MorvekIconFactory *factory, MorvekFile *file,
                                              MorvekFileIconState icon_state, gint size) {
  return morvek_icon_factory_load_file_icon_at_size(factory, file, icon_state, size, size, -1);
}

GdkPixbuf *morvek_icon_factory_load_file_icon_at_size(MorvekIconFactory *factory, MorvekFile *file,
                                                      MorvekFileIconState icon_state, gint width, gint height,
                                                      gint queue_limit) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_ICON_FACTORY(factory), NULL);
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), NULL);
  MK_RETURN_VAL_IF_FAIL(width > 0 && height > 0, NULL);

  // FALSE, so that a custom icon that cannot be loaded gives way to the thumbnail or the icon for
  // the file's kind.
  if (const gchar *custom_icon = morvek_vfs_info_get_custom_icon(morvek_file_get_info(file)))
    if (GdkPixbuf *icon = morvek_icon_factory_load_icon_at_size(factory, custom_icon, width, height, FALSE))
      return icon;

  // Directories and other special kinds do not get thumbnails.
  if (factory->show_thumbnails && morvek_file_get_kind(file) == MORVEK_VFS_FILE_TYPE_REGULAR)
    if (GdkPixbuf *icon = load_thumbnail_icon(factory, file, width, height, queue_limit)) return icon;

  const gchar *name = morvek_file_get_icon_name(file, icon_state, factory->icon_theme);
  // TRUE guarantees an image at the end of the chain, even when no icon name was found.
  return morvek_icon_factory_load_icon_at_size(factory, name, width, height, TRUE);
}

// clang-format off
GdkPixbuf *morvek_gdk_pixbuf_scale_ratio(GdkPixbuf *source, gint width, gint height) {
  MK_RETURN_VAL_IF_FAIL(GDK_IS_PIXBUF (source), NULL);
  if (!(width > 0 && height > 0)) {
    g_return_if_fail_warning(G_LOG_DOMAIN, __func__, "isize.width > 0 && isize.height > 0");
    return nullptr;
  }
  // clang-format on
  const gint sw = gdk_pixbuf_get_width(source), sh = gdk_pixbuf_get_height(source);
  // The smaller ratio fits the whole image and keeps its proportions: 400 by 300 into 100 by 100
  // gives 0.25, hence 100 by 75. A ratio above 1 enlarges.
  const gdouble ratio = MIN(gdouble(width) / sw, gdouble(height) / sh);
  // Adding 0.5 rounds to the nearest pixel, and the clamp keeps very thin images visible: 1000 by
  // 2 into 100 by 100 would otherwise have height 0.
  const gint dw = CLAMP(gint(sw * ratio + 0.5), 1, width), dh = CLAMP(gint(sh * ratio + 0.5), 1, height);
  return gdk_pixbuf_scale_simple(source, dw, dh, GDK_INTERP_BILINEAR);
}
