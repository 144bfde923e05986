// MorvekTextRenderer: the cell renderer of file names. It wraps the text, draws a rounded
// selection box and a focus frame of its own when it follows the row state (the icon views have
// no row background), underlines the highlighted name in single-click mode and edits the name in
// place, preselecting the part before the extension.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define MORVEK_TYPE_TEXT_RENDERER (morvek_text_renderer_get_type())
#define MORVEK_TEXT_RENDERER(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_TEXT_RENDERER, MorvekTextRenderer))
#define MORVEK_IS_TEXT_RENDERER(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_TEXT_RENDERER))
#define MORVEK_TEXT_RENDERER_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST((klass), MORVEK_TYPE_TEXT_RENDERER, MorvekTextRendererClass))

typedef struct _MorvekTextRenderer MorvekTextRenderer;
typedef struct _MorvekTextRendererClass MorvekTextRendererClass;

struct _MorvekTextRenderer {
  GtkCellRenderer __parent__;
};
struct _MorvekTextRendererClass {
  GtkCellRendererClass __parent__;
  // Class closure of "edited": the path string of the edited row and the new text.
  void (*edited)(MorvekTextRenderer *text_renderer, const gchar *path, const gchar *text);
};

GType morvek_text_renderer_get_type(void) G_GNUC_CONST;

// Floating, as the toolkit's renderers are.
GtkCellRenderer *morvek_text_renderer_new(void);

G_END_DECLS
