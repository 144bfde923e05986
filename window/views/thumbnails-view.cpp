/*
 * Registers an icon-view subclass that differs from its parent just in the preference keeping its
 * zoom level.
 */
#include "window/views/thumbnails-view.h"

G_DEFINE_TYPE(MorvekThumbnailsView, morvek_thumbnails_view, MORVEK_TYPE_ICON_VIEW)

static void morvek_thumbnails_view_class_init(MorvekThumbnailsViewClass *klass) {
  MORVEK_STANDARD_VIEW_CLASS(klass)->zoom_level_property_name = "last-thumbnails-view-zoom-level";
}

static void morvek_thumbnails_view_init(MorvekThumbnailsView *) {}
