// MorvekIconFactory: icons and thumbnails as pixbufs of a requested size, one factory per icon
// theme. Loaded icons are cached by name and size and shared by every row that shows them; the 32
// most recently used survive the sweep that drops the rest 30 seconds after use. For a file the
// factory picks its custom icon, a thumbnail in one of three sizes (flavours), a "loading" icon
// while a thumbnail is being made, or the themed icon of its type.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "browser/file.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_ICON_FACTORY (morvek_icon_factory_get_type())
G_DECLARE_FINAL_TYPE(MorvekIconFactory, morvek_icon_factory, MORVEK, ICON_FACTORY, GObject)

// The three thumbnail sizes, each with its own thumbnail factory and generator.
typedef enum {
  MORVEK_ICON_FACTORY_FLAVOUR_NORMAL = 0,  // 160 x 120
  MORVEK_ICON_FACTORY_FLAVOUR_LARGE = 1,   // 512 x 512
  MORVEK_ICON_FACTORY_FLAVOUR_HUGE = 2,    // 1920 x 1080
} MorvekIconFactoryFlavour;

#define MORVEK_ICON_FACTORY_N_FLAVOURS 3

// New references.
MorvekIconFactory *morvek_icon_factory_get_default(void);
MorvekIconFactory *morvek_icon_factory_get_for_icon_theme(GtkIconTheme *icon_theme);
// Borrowed.
GtkIconTheme *morvek_icon_factory_get_icon_theme(MorvekIconFactory *factory);

// New references, or NULL when nothing loads and wants_default is FALSE. An absolute path is read
// as an image file; any other name is looked up in the theme. An empty or NULL name gives the
// fallback icon when wants_default is TRUE.
GdkPixbuf *morvek_icon_factory_load_icon(MorvekIconFactory *factory, const gchar *name, gint size,
                                         gboolean wants_default);
GdkPixbuf *morvek_icon_factory_load_icon_at_size(MorvekIconFactory *factory, const gchar *name, gint width, gint height,
                                                 gboolean wants_default);

// New references: the icon for a file in an icon state (MorvekFileIconState). queue_limit goes with
// any thumbnail request to the generator (-1: no limit).
GdkPixbuf *morvek_icon_factory_load_file_icon(MorvekIconFactory *factory, MorvekFile *file,
                                              MorvekFileIconState icon_state, gint size);
GdkPixbuf *morvek_icon_factory_load_file_icon_at_size(MorvekIconFactory *factory, MorvekFile *file,
                                                      MorvekFileIconState icon_state, gint width, gint height,
                                                      gint queue_limit);

// New pixbuf fitted into width x height with the aspect ratio kept (bilinear, each side at least
// one pixel).
GdkPixbuf *morvek_gdk_pixbuf_scale_ratio(GdkPixbuf *source, gint width, gint height);

// Internal, for the tests.
MorvekIconFactoryFlavour _morvek_icon_factory_flavour_for_size(gint width, gint height);
// A new reference: the thumbnail itself, or a new framed copy when it is large and opaque.
GdkPixbuf *_morvek_icon_factory_frame_thumbnail(GdkPixbuf *thumbnail);
// Runs the cache sweep at once instead of waiting for its timer.
void _morvek_icon_factory_sweep(MorvekIconFactory *factory);
// The number of icons in the cache.
guint _morvek_icon_factory_cache_size(MorvekIconFactory *factory);
// The hash of a cache key.
guint _morvek_icon_factory_key_hash(const gchar *name, gint width, gint height);

G_END_DECLS
