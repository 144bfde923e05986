// MorvekIconRenderer: the cell renderer of file icons in every folder view, the path entry's
// completion and the bulk renamer. It draws the icon factory's icon (or thumbnail) for the file at
// the renderer's size, fades cut and hidden files, follows the row's selected and highlighted
// state and puts up to four emblems on the icon's corners. MorvekShortcutsIconRenderer, used by
// the shortcuts and tree panes, draws a volume's icon instead when its row stands for a volume.
#pragma once

#include <gtk/gtk.h>

#include "browser/file.h"
#include "vfs/volume.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_ICON_RENDERER (morvek_icon_renderer_get_type())
#define MORVEK_ICON_RENDERER(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_ICON_RENDERER, MorvekIconRenderer))
#define MORVEK_IS_ICON_RENDERER(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_ICON_RENDERER))

typedef struct _MorvekIconRenderer MorvekIconRenderer;
typedef struct _MorvekIconRendererClass MorvekIconRendererClass;

struct _MorvekIconRenderer {
  GtkCellRenderer __parent__;
};
struct _MorvekIconRendererClass {
  GtkCellRendererClass __parent__;
};

GType morvek_icon_renderer_get_type(void) G_GNUC_CONST;

// Floating, as the toolkit's renderers are.
GtkCellRenderer *morvek_icon_renderer_new(void);

#define MORVEK_TYPE_SHORTCUTS_ICON_RENDERER (morvek_shortcuts_icon_renderer_get_type())
#define MORVEK_SHORTCUTS_ICON_RENDERER(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_SHORTCUTS_ICON_RENDERER, MorvekShortcutsIconRenderer))
#define MORVEK_IS_SHORTCUTS_ICON_RENDERER(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_SHORTCUTS_ICON_RENDERER))

typedef struct _MorvekShortcutsIconRenderer MorvekShortcutsIconRenderer;
typedef struct _MorvekShortcutsIconRendererClass MorvekShortcutsIconRendererClass;

struct _MorvekShortcutsIconRenderer {
  MorvekIconRenderer __parent__;
};
struct _MorvekShortcutsIconRendererClass {
  MorvekIconRendererClass __parent__;
};

GType morvek_shortcuts_icon_renderer_get_type(void) G_GNUC_CONST;

// Whether the file is on the widget's clipboard after "cut". The clipboard manager registers it at
// start-up; until then no file counts as cut.
typedef gboolean (*MorvekIconRendererIsCutFunc)(GtkWidget *widget, MorvekFile *file);
void _morvek_icon_renderer_set_is_cut_func(MorvekIconRendererIsCutFunc func);

// Internal, for the tests: the longest side an emblem may have on an icon box of that width, and
// the queue limit for a window and a cell of the given sizes.
gint _morvek_icon_renderer_emblem_limit(gint box_width);
gint _morvek_icon_renderer_queue_limit(gint window_width, gint window_height, gint cell_width, gint cell_height);

G_END_DECLS
