// ZubCellRendererIcon: draws a named theme icon or an image file (through the thumbnail cache)
// at a given size, tinted when selected and brightened when hovered.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define ZUB_TYPE_CELL_RENDERER_ICON (zub_cell_renderer_icon_get_type())
#define ZUB_CELL_RENDERER_ICON(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), ZUB_TYPE_CELL_RENDERER_ICON, ZubCellRendererIcon))
#define ZUB_IS_CELL_RENDERER_ICON(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), ZUB_TYPE_CELL_RENDERER_ICON))

typedef struct _ZubCellRendererIcon ZubCellRendererIcon;
typedef struct _ZubCellRendererIconClass ZubCellRendererIconClass;

struct _ZubCellRendererIcon {
  GtkCellRenderer __parent__;
};
struct _ZubCellRendererIconClass {
  GtkCellRendererClass __parent__;
};

GType zub_cell_renderer_icon_get_type(void) G_GNUC_CONST;

/* Floating, as the toolkit's renderers are. */
GtkCellRenderer *zub_cell_renderer_icon_new(void);

G_END_DECLS
