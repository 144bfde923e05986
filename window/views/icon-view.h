// MorvekIconView: the folder view of icons with their names below (or beside) them.
//
// Threads: main thread only.
#pragma once

#include "window/views/abstract-icon-view.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_ICON_VIEW (morvek_icon_view_get_type())
#define MORVEK_ICON_VIEW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_ICON_VIEW, MorvekIconView))
#define MORVEK_IS_ICON_VIEW(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_ICON_VIEW))

typedef struct _MorvekIconView MorvekIconView;
typedef struct _MorvekIconViewClass MorvekIconViewClass;

struct _MorvekIconViewClass {
  MorvekAbstractIconViewClass __parent__;
};

struct _MorvekIconView {
  MorvekAbstractIconView __parent__;
};

GType morvek_icon_view_get_type(void) G_GNUC_CONST;

G_END_DECLS
