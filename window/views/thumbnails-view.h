// MorvekThumbnailsView: the icon view that shows thumbnails, with a zoom level of its own.
//
// Threads: main thread only.
#pragma once

#include "window/views/icon-view.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_THUMBNAILS_VIEW (morvek_thumbnails_view_get_type())
#define MORVEK_THUMBNAILS_VIEW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_THUMBNAILS_VIEW, MorvekThumbnailsView))
#define MORVEK_IS_THUMBNAILS_VIEW(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_THUMBNAILS_VIEW))

typedef struct _MorvekThumbnailsView MorvekThumbnailsView;
typedef struct _MorvekThumbnailsViewClass MorvekThumbnailsViewClass;

struct _MorvekThumbnailsViewClass {
  MorvekIconViewClass __parent__;
};

struct _MorvekThumbnailsView {
  MorvekIconView __parent__;
};

GType morvek_thumbnails_view_get_type(void) G_GNUC_CONST;

G_END_DECLS
