// MorvekCompactView: the folder view of small icons with their names beside them, filled column by
// column.
//
// Threads: main thread only.
#pragma once

#include "window/views/abstract-icon-view.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_COMPACT_VIEW (morvek_compact_view_get_type())
#define MORVEK_COMPACT_VIEW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_COMPACT_VIEW, MorvekCompactView))
#define MORVEK_IS_COMPACT_VIEW(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_COMPACT_VIEW))

typedef struct _MorvekCompactView MorvekCompactView;
typedef struct _MorvekCompactViewClass MorvekCompactViewClass;

struct _MorvekCompactViewClass {
  MorvekAbstractIconViewClass __parent__;
};

struct _MorvekCompactView {
  MorvekAbstractIconView __parent__;
};

GType morvek_compact_view_get_type(void) G_GNUC_CONST;

G_END_DECLS
