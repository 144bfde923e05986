// MorvekView: a component that shows one folder (the icon, compact, thumbnail and details views).
// Besides the navigator and component properties the window binds "loading", "statusbar-text",
// "show-hidden", "zoom-level" and "view-flags" of its view.
//
// "view-flags" is a bit set (MorvekViewFlags): icon, name, meta text, thumbnails.
//
// The wrappers check nothing: callers pass objects that implement the interface.
#pragma once

#include <gtk/gtk.h>

#include "browser/component.h"
#include "browser/enum-types.h"

G_BEGIN_DECLS

typedef struct _MorvekView MorvekView;
typedef struct _MorvekViewIface MorvekViewIface;

#define MORVEK_TYPE_VIEW (morvek_view_get_type())
#define MORVEK_VIEW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_VIEW, MorvekView))
#define MORVEK_IS_VIEW(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_VIEW))
#define MORVEK_VIEW_GET_IFACE(obj) (G_TYPE_INSTANCE_GET_INTERFACE((obj), MORVEK_TYPE_VIEW, MorvekViewIface))

// The bits of "view-flags".
typedef enum {
  MORVEK_VIEW_FLAGS_ICON = 1,
  MORVEK_VIEW_FLAGS_NAME = 2,
  MORVEK_VIEW_FLAGS_META = 4,
  MORVEK_VIEW_FLAGS_THUMBNAILS = 8,
} MorvekViewFlags;

struct _MorvekViewIface {
  GTypeInterface __parent__;

  gboolean (*get_loading)(MorvekView *view);
  // Owned by the view; valid until "statusbar-text" is notified again.
  const gchar *(*get_statusbar_text)(MorvekView *view);
  gboolean (*get_show_hidden)(MorvekView *view);
  void (*set_show_hidden)(MorvekView *view, gboolean show_hidden);
  MorvekZoomLevel (*get_zoom_level)(MorvekView *view);
  void (*set_zoom_level)(MorvekView *view, MorvekZoomLevel zoom_level);
  void (*reset_zoom_level)(MorvekView *view);
  void (*reload)(MorvekView *view);
  // FALSE when no row is in view or the view cannot tell; otherwise fills each non-NULL out
  // pointer with a new reference.
  gboolean (*get_visible_range)(MorvekView *view, MorvekFile **start_file, MorvekFile **end_file);
  void (*scroll_to_file)(MorvekView *view, MorvekFile *file, gboolean select, gboolean use_align, gfloat row_align,
                         gfloat col_align);
};

GType morvek_view_get_type(void) G_GNUC_CONST;

gboolean morvek_view_get_loading(MorvekView *view);
const gchar *morvek_view_get_statusbar_text(MorvekView *view);
gboolean morvek_view_get_show_hidden(MorvekView *view);
void morvek_view_set_show_hidden(MorvekView *view, gboolean show_hidden);
MorvekZoomLevel morvek_view_get_zoom_level(MorvekView *view);
void morvek_view_set_zoom_level(MorvekView *view, MorvekZoomLevel zoom_level);
void morvek_view_reset_zoom_level(MorvekView *view);
void morvek_view_reload(MorvekView *view);
// On TRUE each non-NULL out pointer holds a new reference that the caller releases; with both NULL
// it only tells whether a range exists.
gboolean morvek_view_get_visible_range(MorvekView *view, MorvekFile **start_file, MorvekFile **end_file);
// While the view is loading the request is kept and carried out when loading ends. select makes
// file the only selected one; the alignments (0.0 top or left, 1.0 bottom or right) apply only
// with use_align.
void morvek_view_scroll_to_file(MorvekView *view, MorvekFile *file, gboolean select, gboolean use_align,
                                gfloat row_align, gfloat col_align);

G_END_DECLS
