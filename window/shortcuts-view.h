// MorvekShortcutsView: the list of the shortcuts side pane, over the shared shortcuts model. A
// single click opens a place, a middle click opens it in a new window, the right button offers the
// row's menu. Folders dropped between rows become bookmarks; dropped onto the middle of a folder
// row they are copied, moved or linked into it; bookmarks are reordered by dragging them.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "browser/file.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_SHORTCUTS_VIEW (morvek_shortcuts_view_get_type())
#define MORVEK_SHORTCUTS_VIEW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_SHORTCUTS_VIEW, MorvekShortcutsView))
#define MORVEK_IS_SHORTCUTS_VIEW(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_SHORTCUTS_VIEW))

typedef struct _MorvekShortcutsView MorvekShortcutsView;
typedef struct _MorvekShortcutsViewClass MorvekShortcutsViewClass;

GType morvek_shortcuts_view_get_type(void) G_GNUC_CONST;

// A view on the shared shortcuts model.
GtkWidget *morvek_shortcuts_view_new(void);

// Selects the row of the file (or the volume mounted there); nothing is selected when it has none.
void morvek_shortcuts_view_select_by_file(MorvekShortcutsView *view, MorvekFile *file);

G_END_DECLS
