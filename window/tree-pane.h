// MorvekTreePane: the side pane that shows the folder tree in a scrolled window.
#pragma once

#include <gtk/gtk.h>

#include "window/side-pane.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_TREE_PANE (morvek_tree_pane_get_type())
#define MORVEK_TREE_PANE(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_TREE_PANE, MorvekTreePane))
#define MORVEK_IS_TREE_PANE(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_TREE_PANE))

typedef struct _MorvekTreePane MorvekTreePane;
typedef struct _MorvekTreePaneClass MorvekTreePaneClass;

GType morvek_tree_pane_get_type(void) G_GNUC_CONST;

GtkWidget *morvek_tree_pane_new(void);

G_END_DECLS
