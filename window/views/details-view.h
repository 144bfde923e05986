// MorvekDetailsView: the folder view of one row per file in a tree view with up to ten columns.
// Which columns show, in which order and how wide comes from the shared column model, so every
// details view shows the same columns; "setup-columns" opens the column editor.
//
// Threads: main thread only.
#pragma once

#include "window/views/standard-view.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_DETAILS_VIEW (morvek_details_view_get_type())
#define MORVEK_DETAILS_VIEW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_DETAILS_VIEW, MorvekDetailsView))
#define MORVEK_IS_DETAILS_VIEW(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_DETAILS_VIEW))

typedef struct _MorvekDetailsView MorvekDetailsView;
typedef struct _MorvekDetailsViewClass MorvekDetailsViewClass;
typedef struct _MorvekDetailsViewPrivate MorvekDetailsViewPrivate;

struct _MorvekDetailsViewClass {
  MorvekStandardViewClass __parent__;
};

struct _MorvekDetailsView {
  MorvekStandardView __parent__;
  MorvekDetailsViewPrivate *priv;
};

GType morvek_details_view_get_type(void) G_GNUC_CONST;

G_END_DECLS
