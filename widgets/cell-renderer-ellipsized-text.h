// ZubCellRendererEllipsizedText: the toolkit's text renderer with the selection look of the icon
// view: an octagonal selection background behind the text and the focus rectangle around it.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define ZUB_TYPE_CELL_RENDERER_ELLIPSIZED_TEXT (zub_cell_renderer_ellipsized_text_get_type())
#define ZUB_CELL_RENDERER_ELLIPSIZED_TEXT(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), ZUB_TYPE_CELL_RENDERER_ELLIPSIZED_TEXT, ZubCellRendererEllipsizedText))
#define ZUB_IS_CELL_RENDERER_ELLIPSIZED_TEXT(obj) \
  (G_TYPE_CHECK_INSTANCE_TYPE((obj), ZUB_TYPE_CELL_RENDERER_ELLIPSIZED_TEXT))

typedef struct _ZubCellRendererEllipsizedText ZubCellRendererEllipsizedText;
typedef struct _ZubCellRendererEllipsizedTextClass ZubCellRendererEllipsizedTextClass;

struct _ZubCellRendererEllipsizedText {
  GtkCellRendererText __parent__;
};
struct _ZubCellRendererEllipsizedTextClass {
  GtkCellRendererTextClass __parent__;
};

GType zub_cell_renderer_ellipsized_text_get_type(void) G_GNUC_CONST;

/* Floating, as the toolkit's renderers are. */
GtkCellRenderer *zub_cell_renderer_ellipsized_text_new(void);

G_END_DECLS
