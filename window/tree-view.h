// MorvekTreeView: the folder tree of the tree side pane, over the shared folder tree model. It
// follows the window's folder (expanding down to it as the levels load), opens folders on a
// single click, takes drops into folders and hides hidden folders except those on the way to the
// current one.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "browser/navigator.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_TREE_VIEW (morvek_tree_view_get_type())
#define MORVEK_TREE_VIEW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_TREE_VIEW, MorvekTreeView))
#define MORVEK_IS_TREE_VIEW(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_TREE_VIEW))

typedef struct _MorvekTreeView MorvekTreeView;
typedef struct _MorvekTreeViewClass MorvekTreeViewClass;

struct _MorvekTreeView {
  GtkTreeView __parent__;
};
struct _MorvekTreeViewClass {
  GtkTreeViewClass __parent__;

  // Default handler of the "delete-selected-files" action signal.
  gboolean (*delete_selected_files)(MorvekTreeView *view);
};

GType morvek_tree_view_get_type(void) G_GNUC_CONST;

GtkWidget *morvek_tree_view_new(void);

G_END_DECLS
