// ZubIconView: the model-backed grid of the widget library. It shows one item per row of a flat
// GtkTreeModel, draws each item with packed cell renderers (GtkCellLayout), lays items out in rows
// (wrapping at the widget's width) or in columns (wrapping at its height, scrolling sideways),
// and selects, activates, edits, searches and drags them. The browser's icon, compact and
// thumbnail views and the icon chooser stand on it.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

typedef enum {
  ZUB_ICON_VIEW_NO_DROP,
  ZUB_ICON_VIEW_DROP_INTO,
  ZUB_ICON_VIEW_DROP_LEFT,
  ZUB_ICON_VIEW_DROP_RIGHT,
  ZUB_ICON_VIEW_DROP_ABOVE,
  ZUB_ICON_VIEW_DROP_BELOW,
} ZubIconViewDropPosition;

typedef enum {
  ZUB_ICON_VIEW_LAYOUT_ROWS,
  ZUB_ICON_VIEW_LAYOUT_COLS,
} ZubIconViewLayoutMode;

typedef enum {
  ZUB_MOUNT_POINT_READ_ONLY = 1 << 0,
} ZubMountPointFlags;

GType zub_icon_view_drop_position_get_type(void) G_GNUC_CONST;
GType zub_icon_view_layout_mode_get_type(void) G_GNUC_CONST;
GType zub_mount_point_flags_get_type(void) G_GNUC_CONST;
#define ZUB_TYPE_ICON_VIEW_DROP_POSITION (zub_icon_view_drop_position_get_type())
#define ZUB_TYPE_ICON_VIEW_LAYOUT_MODE (zub_icon_view_layout_mode_get_type())
#define ZUB_TYPE_MOUNT_POINT_FLAGS (zub_mount_point_flags_get_type())

#define ZUB_TYPE_ICON_VIEW (zub_icon_view_get_type())
#define ZUB_ICON_VIEW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), ZUB_TYPE_ICON_VIEW, ZubIconView))
#define ZUB_ICON_VIEW_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST((klass), ZUB_TYPE_ICON_VIEW, ZubIconViewClass))
#define ZUB_IS_ICON_VIEW(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), ZUB_TYPE_ICON_VIEW))
#define ZUB_IS_ICON_VIEW_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE((klass), ZUB_TYPE_ICON_VIEW))
#define ZUB_ICON_VIEW_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS((obj), ZUB_TYPE_ICON_VIEW, ZubIconViewClass))

typedef struct _ZubIconView ZubIconView;
typedef struct _ZubIconViewClass ZubIconViewClass;
typedef struct _ZubIconViewPrivate ZubIconViewPrivate;

/* FALSE when the row matches the key (the sense of the toolkit's tree view search). */
typedef gboolean (*ZubIconViewSearchEqualFunc)(GtkTreeModel *model, gint column, const gchar *key, GtkTreeIter *iter,
                                               gpointer user_data);
typedef void (*ZubIconViewSearchPositionFunc)(ZubIconView *icon_view, GtkWidget *search_dialog, gpointer user_data);
typedef void (*ZubIconViewForeachFunc)(ZubIconView *icon_view, GtkTreePath *path, gpointer user_data);

struct _ZubIconView {
  GtkContainer __parent__;
  ZubIconViewPrivate *priv;
};

struct _ZubIconViewClass {
  GtkContainerClass __parent__;

  void (*set_scroll_adjustments)(ZubIconView *icon_view, GtkAdjustment *hadjustment, GtkAdjustment *vadjustment);
  void (*item_activated)(ZubIconView *icon_view, GtkTreePath *path);
  void (*selection_changed)(ZubIconView *icon_view);

  /* Key binding signals. */
  void (*select_all)(ZubIconView *icon_view);
  void (*unselect_all)(ZubIconView *icon_view);
  void (*select_cursor_item)(ZubIconView *icon_view);
  void (*toggle_cursor_item)(ZubIconView *icon_view);
  gboolean (*move_cursor)(ZubIconView *icon_view, GtkMovementStep step, gint count);
  gboolean (*activate_cursor_item)(ZubIconView *icon_view);
  gboolean (*start_interactive_search)(ZubIconView *icon_view);

  void (*reserved0)(void);
  void (*reserved1)(void);
  void (*reserved2)(void);
  void (*reserved3)(void);
  void (*reserved4)(void);
  void (*reserved5)(void);
  void (*reserved6)(void);
  void (*reserved7)(void);
  void (*reserved8)(void);
  void (*reserved9)(void);
};

GType zub_icon_view_get_type(void) G_GNUC_CONST;

GtkWidget *zub_icon_view_new(void);
GtkWidget *zub_icon_view_new_with_model(GtkTreeModel *model);

GtkTreeModel *zub_icon_view_get_model(ZubIconView *icon_view);
void zub_icon_view_set_model(ZubIconView *icon_view, GtkTreeModel *model);

gint zub_icon_view_get_text_column(ZubIconView *icon_view);
void zub_icon_view_set_text_column(ZubIconView *icon_view, gint column);
gint zub_icon_view_get_markup_column(ZubIconView *icon_view);
void zub_icon_view_set_markup_column(ZubIconView *icon_view, gint column);
gint zub_icon_view_get_pixbuf_column(ZubIconView *icon_view);
void zub_icon_view_set_pixbuf_column(ZubIconView *icon_view, gint column);

ZubIconViewLayoutMode zub_icon_view_get_layout_mode(ZubIconView *icon_view);
void zub_icon_view_set_layout_mode(ZubIconView *icon_view, ZubIconViewLayoutMode layout_mode);
GtkOrientation zub_icon_view_get_orientation(ZubIconView *icon_view);
void zub_icon_view_set_orientation(ZubIconView *icon_view, GtkOrientation orientation);
gint zub_icon_view_get_columns(ZubIconView *icon_view);
void zub_icon_view_set_columns(ZubIconView *icon_view, gint columns);
gint zub_icon_view_get_item_width(ZubIconView *icon_view);
void zub_icon_view_set_item_width(ZubIconView *icon_view, gint item_width);
gint zub_icon_view_get_spacing(ZubIconView *icon_view);
void zub_icon_view_set_spacing(ZubIconView *icon_view, gint spacing);
gint zub_icon_view_get_row_spacing(ZubIconView *icon_view);
void zub_icon_view_set_row_spacing(ZubIconView *icon_view, gint row_spacing);
gint zub_icon_view_get_column_spacing(ZubIconView *icon_view);
void zub_icon_view_set_column_spacing(ZubIconView *icon_view, gint column_spacing);
gint zub_icon_view_get_margin(ZubIconView *icon_view);
void zub_icon_view_set_margin(ZubIconView *icon_view, gint margin);

/* Widget coordinates plus the scroll offsets are content (bin window) coordinates. */
void zub_icon_view_widget_to_icon_coords(ZubIconView *icon_view, gint wx, gint wy, gint *ix, gint *iy);
void zub_icon_view_icon_to_widget_coords(ZubIconView *icon_view, gint ix, gint iy, gint *wx, gint *wy);

/* Returns a new path, or NULL. Widget coordinates. */
GtkTreePath *zub_icon_view_get_path_at_pos(ZubIconView *icon_view, gint x, gint y);
/* Content coordinates; the path is new, the renderer is not referenced. */
gboolean zub_icon_view_get_item_at_pos(ZubIconView *icon_view, gint x, gint y, GtkTreePath **path,
                                       GtkCellRenderer **cell);
/* Both paths are new. */
gboolean zub_icon_view_get_visible_range(ZubIconView *icon_view, GtkTreePath **start_path, GtkTreePath **end_path);
void zub_icon_view_scroll_to_path(ZubIconView *icon_view, GtkTreePath *path, gboolean use_align, gfloat row_align,
                                  gfloat col_align);
void zub_icon_view_invalidate_sizes(ZubIconView *icon_view);

/* Selection, cursor and activation. */
void zub_icon_view_selected_foreach(ZubIconView *icon_view, ZubIconViewForeachFunc func, gpointer data);
GtkSelectionMode zub_icon_view_get_selection_mode(ZubIconView *icon_view);
void zub_icon_view_set_selection_mode(ZubIconView *icon_view, GtkSelectionMode mode);
void zub_icon_view_select_path(ZubIconView *icon_view, GtkTreePath *path);
void zub_icon_view_unselect_path(ZubIconView *icon_view, GtkTreePath *path);
gboolean zub_icon_view_path_is_selected(ZubIconView *icon_view, GtkTreePath *path);
/* A new list of new paths; the caller frees both. */
GList *zub_icon_view_get_selected_items(ZubIconView *icon_view);
void zub_icon_view_select_all(ZubIconView *icon_view);
void zub_icon_view_unselect_all(ZubIconView *icon_view);
void zub_icon_view_item_activated(ZubIconView *icon_view, GtkTreePath *path);
/* The path is new; the renderer is not referenced. */
gboolean zub_icon_view_get_cursor(ZubIconView *icon_view, GtkTreePath **path, GtkCellRenderer **cell);
void zub_icon_view_set_cursor(ZubIconView *icon_view, GtkTreePath *path, GtkCellRenderer *cell, gboolean start_editing);
gboolean zub_icon_view_get_single_click(ZubIconView *icon_view);
void zub_icon_view_set_single_click(ZubIconView *icon_view, gboolean single_click);
guint zub_icon_view_get_single_click_timeout(ZubIconView *icon_view);
void zub_icon_view_set_single_click_timeout(ZubIconView *icon_view, guint single_click_timeout);

/* Interactive search. */
gboolean zub_icon_view_get_enable_search(ZubIconView *icon_view);
void zub_icon_view_set_enable_search(ZubIconView *icon_view, gboolean enable_search);
gint zub_icon_view_get_search_column(ZubIconView *icon_view);
void zub_icon_view_set_search_column(ZubIconView *icon_view, gint search_column);
ZubIconViewSearchEqualFunc zub_icon_view_get_search_equal_func(ZubIconView *icon_view);
void zub_icon_view_set_search_equal_func(ZubIconView *icon_view, ZubIconViewSearchEqualFunc search_equal_func,
                                         gpointer search_equal_data, GDestroyNotify search_equal_destroy);
ZubIconViewSearchPositionFunc zub_icon_view_get_search_position_func(ZubIconView *icon_view);
void zub_icon_view_set_search_position_func(ZubIconView *icon_view, ZubIconViewSearchPositionFunc search_position_func,
                                            gpointer search_position_data, GDestroyNotify search_position_destroy);

/* Drag and drop of model rows. */
void zub_icon_view_enable_model_drag_source(ZubIconView *icon_view, GdkModifierType start_button_mask,
                                            const GtkTargetEntry *targets, gint n_targets, GdkDragAction actions);
void zub_icon_view_enable_model_drag_dest(ZubIconView *icon_view, const GtkTargetEntry *targets, gint n_targets,
                                          GdkDragAction actions);
void zub_icon_view_unset_model_drag_source(ZubIconView *icon_view);
void zub_icon_view_unset_model_drag_dest(ZubIconView *icon_view);
gboolean zub_icon_view_get_reorderable(ZubIconView *icon_view);
void zub_icon_view_set_reorderable(ZubIconView *icon_view, gboolean reorderable);
void zub_icon_view_set_drag_dest_item(ZubIconView *icon_view, GtkTreePath *path, ZubIconViewDropPosition pos);
/* The path is new, or NULL. */
void zub_icon_view_get_drag_dest_item(ZubIconView *icon_view, GtkTreePath **path, ZubIconViewDropPosition *pos);
/* Widget coordinates; needs a realized view. The path is new. */
gboolean zub_icon_view_get_dest_item_at_pos(ZubIconView *icon_view, gint drag_x, gint drag_y, GtkTreePath **path,
                                            ZubIconViewDropPosition *pos);
/* Returns a new pixmap of the item framed by a one-pixel border, or NULL. */
GdkPixmap *zub_icon_view_create_drag_icon(ZubIconView *icon_view, GtkTreePath *path);

G_END_DECLS
