// MorvekMetaRenderer: a text renderer bound to a file, showing either its display name (name mode)
// or a short meta text such as the image size and the file size (meta mode). While drawing it asks
// a thumbnail generator of its own for the image sizes and complete information of the files that
// need them; the file's "changed" then makes the view draw the new text.
#pragma once

#include <gtk/gtk.h>

#include "browser/text-renderer.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_META_RENDERER (morvek_meta_renderer_get_type())
#define MORVEK_META_RENDERER(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_META_RENDERER, MorvekMetaRenderer))
#define MORVEK_IS_META_RENDERER(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_META_RENDERER))

typedef struct _MorvekMetaRenderer MorvekMetaRenderer;
typedef struct _MorvekMetaRendererClass MorvekMetaRendererClass;

struct _MorvekMetaRenderer {
  MorvekTextRenderer __parent__;
};
struct _MorvekMetaRendererClass {
  MorvekTextRendererClass __parent__;
};

typedef enum {
  MORVEK_META_RENDERER_MODE_NAME = 0,
  MORVEK_META_RENDERER_MODE_META = 1,
} MorvekMetaRendererMode;

GType morvek_meta_renderer_get_type(void) G_GNUC_CONST;

// Floating, as the toolkit's renderers are.
GtkCellRenderer *morvek_meta_renderer_new(MorvekMetaRendererMode mode);

G_END_DECLS
