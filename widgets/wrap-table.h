// ZubWrapTable: a window-less container that lays its children out left to right in a grid of
// equal cells and wraps to a new row at its right edge, so that the number of rows follows from
// the width it is given.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define ZUB_TYPE_WRAP_TABLE (zub_wrap_table_get_type())
#define ZUB_WRAP_TABLE(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), ZUB_TYPE_WRAP_TABLE, ZubWrapTable))
#define ZUB_IS_WRAP_TABLE(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), ZUB_TYPE_WRAP_TABLE))

typedef struct _ZubWrapTable ZubWrapTable;
typedef struct _ZubWrapTableClass ZubWrapTableClass;

struct _ZubWrapTable {
  GtkContainer __parent__;
};
struct _ZubWrapTableClass {
  GtkContainerClass __parent__;
};

GType zub_wrap_table_get_type(void) G_GNUC_CONST;

GtkWidget *zub_wrap_table_new(gboolean homogeneous);

guint zub_wrap_table_get_col_spacing(const ZubWrapTable *table);
void zub_wrap_table_set_col_spacing(ZubWrapTable *table, guint col_spacing);
guint zub_wrap_table_get_row_spacing(const ZubWrapTable *table);
void zub_wrap_table_set_row_spacing(ZubWrapTable *table, guint row_spacing);
gboolean zub_wrap_table_get_homogeneous(const ZubWrapTable *table);
void zub_wrap_table_set_homogeneous(ZubWrapTable *table, gboolean homogeneous);

/* How many cells of max_child_size fit into available pixels with spacing between them; at
 * least 1, so that a child wider than the table still gets a column. */
gint zub_wrap_table_get_num_fitting(gint available, gint spacing, gint max_child_size);

G_END_DECLS
