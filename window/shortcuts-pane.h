// MorvekShortcutsPane: the side pane that shows the shortcuts (system folders, volumes, bookmarks)
// in a scrolled window. It follows the window's folder by selecting its row, turns a click on a
// row into "change-directory", and adds the "Send To" item that bookmarks the selected folders.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "window/side-pane.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_SHORTCUTS_PANE (morvek_shortcuts_pane_get_type())
#define MORVEK_SHORTCUTS_PANE(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_SHORTCUTS_PANE, MorvekShortcutsPane))
#define MORVEK_IS_SHORTCUTS_PANE(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_SHORTCUTS_PANE))

typedef struct _MorvekShortcutsPane MorvekShortcutsPane;
typedef struct _MorvekShortcutsPaneClass MorvekShortcutsPaneClass;

GType morvek_shortcuts_pane_get_type(void) G_GNUC_CONST;

GtkWidget *morvek_shortcuts_pane_new(void);

G_END_DECLS
