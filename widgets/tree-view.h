// ZubTreeView: the toolkit's tree view with single-click activation (a hand pointer over rows),
// optional selection of the row under a resting pointer, and a click on one row of a multiple
// selection that keeps the selection while the button is down (so that the whole selection can
// be dragged) and narrows it to that row on release.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define ZUB_TYPE_TREE_VIEW (zub_tree_view_get_type())
#define ZUB_TREE_VIEW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), ZUB_TYPE_TREE_VIEW, ZubTreeView))
#define ZUB_IS_TREE_VIEW(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), ZUB_TYPE_TREE_VIEW))

typedef struct _ZubTreeView ZubTreeView;
typedef struct _ZubTreeViewClass ZubTreeViewClass;

struct _ZubTreeView {
  GtkTreeView __parent__;
};
struct _ZubTreeViewClass {
  GtkTreeViewClass __parent__;
};

GType zub_tree_view_get_type(void) G_GNUC_CONST;

GtkWidget *zub_tree_view_new(void);

gboolean zub_tree_view_get_single_click(const ZubTreeView *tree_view);
void zub_tree_view_set_single_click(ZubTreeView *tree_view, gboolean single_click);
/* Milliseconds the pointer must rest on a row in single-click mode before that row is selected;
 * 0 turns hover selection off. */
guint zub_tree_view_get_single_click_timeout(const ZubTreeView *tree_view);
void zub_tree_view_set_single_click_timeout(ZubTreeView *tree_view, guint single_click_timeout);

G_END_DECLS
