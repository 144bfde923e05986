// MorvekAbstractIconView: the common base of the folder views that show their rows in a
// ZubIconView (icons, thumbnails, compact list). It fills the standard view's item operations with
// icon view calls and adds the sort actions, a smart-case type-ahead search, middle-button gestures
// and keeping the item at the centre in view when the zoom level changes.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "widgets/icon-view/icon-view.h"
#include "window/views/standard-view.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_ABSTRACT_ICON_VIEW (morvek_abstract_icon_view_get_type())
#define MORVEK_ABSTRACT_ICON_VIEW(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_ABSTRACT_ICON_VIEW, MorvekAbstractIconView))
#define MORVEK_ABSTRACT_ICON_VIEW_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST((klass), MORVEK_TYPE_ABSTRACT_ICON_VIEW, MorvekAbstractIconViewClass))
#define MORVEK_IS_ABSTRACT_ICON_VIEW(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_ABSTRACT_ICON_VIEW))

typedef struct _MorvekAbstractIconView MorvekAbstractIconView;
typedef struct _MorvekAbstractIconViewClass MorvekAbstractIconViewClass;
typedef struct _MorvekAbstractIconViewPrivate MorvekAbstractIconViewPrivate;

struct _MorvekAbstractIconViewClass {
  MorvekStandardViewClass __parent__;
};

struct _MorvekAbstractIconView {
  MorvekStandardView __parent__;
  MorvekAbstractIconViewPrivate *priv;
};

GType morvek_abstract_icon_view_get_type(void) G_GNUC_CONST;

// Borrowed: the view's item widget.
ZubIconView *morvek_abstract_icon_view_get_icon_view(MorvekAbstractIconView *view);

G_END_DECLS
