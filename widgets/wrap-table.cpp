/*
 * Lays out the visible children of a container in rows of equal cells, each cell as large as the
 * widest and the tallest child require. The size request derives its height from the width of the
 * last allocation, and the allocation in turn depends on that height. When a new width changes the
 * column count, the layout therefore asks for another resize and places the children in the pass
 * that follows. Property setters and child changes only queue a resize and leave the placing to
 * that cycle.
 */
#include "widgets/wrap-table.h"

#include <glib/gi18n-lib.h>

#include <algorithm>

#include "util/gobject.h"
#include "util/check.h"
#include "widgets/compat.h"

namespace {

enum {
  PROP_0,
  PROP_COL_SPACING,
  PROP_ROW_SPACING,
  PROP_HOMOGENEOUS,
};

// State of one table. The setters change the spacing and homogeneous fields, while allocation and
// num_cols are written during size allocation.
struct ZubWrapTablePrivate {
  GList *children;  // in insertion order; the table holds no reference, the parent link does
  // Last allocation received. The size request reads its width as well, since a GTK 2 request is
  // not told how much width will be available.
  GtkAllocation allocation;
  guint col_spacing;
  guint row_spacing;
  guint homogeneous : 1;
  // Column count the last requested height was based on; a differing count makes wrap_table_layout
  // ask for a new request.
  gint num_cols;
};

// Cell size and number of visible children, as gathered by largest_child. A count of 0 means there
// is nothing to lay out, and width and height are then 0 too.
struct MaxChild {
  gint width = 0;
  gint height = 0;
  gint count = 0;
};

}  // namespace

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(ZubWrapTable, zub_wrap_table, GTK_TYPE_CONTAINER, ZubWrapTablePrivate)

namespace {

ZubWrapTablePrivate *priv_of(const ZubWrapTable *table) {
  return static_cast<ZubWrapTablePrivate *>(zub_wrap_table_get_instance_private(const_cast<ZubWrapTable *>(table)));
}

// Width and height are maximised separately, so children of 90x20 and 30x40 give a cell of 90x40.
// Hidden children take no cell. Asking each child for its size also refreshes the requisition that
// wrap_table_layout reads later.
MaxChild largest_child(ZubWrapTable *table) {
  MaxChild max;
  for (GList *l = priv_of(table)->children; l != nullptr; l = l->next) {
    GtkWidget *child = GTK_WIDGET(l->data);
    if (!zub_gtk_widget_get_visible(child)) continue;
    GtkRequisition req;
    gtk_widget_size_request(child, &req);
    max.width = std::max(max.width, req.width);
    max.height = std::max(max.height, req.height);
    ++max.count;
  }
  if (max.count > 0) {
    // A child that asks for nothing still takes a cell, and the column count divides by it.
    max.width = std::max(max.width, 1);
    max.height = std::max(max.height, 1);
  }
  return max;
}

gint border_of(ZubWrapTable *table) { return static_cast<gint>(gtk_container_get_border_width(GTK_CONTAINER(table))); }

// Example: allocation width 320, border 10, column spacing 10, row spacing 5 and seven children of
// at most 90x40. The 300 pixels inside the border hold (300 + 10) / 100 = 3 columns, seven
// children need 3 rows, and the height is 3 * 40 + 2 * 5 + 2 * 10 = 150.
void wrap_table_size_request(GtkWidget *widget, GtkRequisition *requisition) {
  auto *table = ZUB_WRAP_TABLE(widget);
  ZubWrapTablePrivate *priv = priv_of(table);
  MaxChild max = largest_child(table);
  // Without visible children not even the border is asked for, and the divisions by the column
  // count below are not reached.
  if (max.count == 0) {
    requisition->width = 0;
    requisition->height = 0;
    return;
  }
  gint border = border_of(table);
  gint cols = zub_wrap_table_get_num_fitting(priv->allocation.width - 2 * border, static_cast<gint>(priv->col_spacing),
                                             max.width);
  // Rounds up in two steps. Five children in 3 columns give 1 full row plus one for the remainder;
  // two children give 0, raised to 1, and the count > cols test keeps that from becoming 2.
  gint rows = std::max(max.count / cols, 1);
  if (max.count % cols != 0 && max.count > cols) ++rows;
  // The table takes whatever width it is given and asks only for the height that width needs.
  requisition->width = -1;
  requisition->height = rows * max.height + (rows - 1) * static_cast<gint>(priv->row_spacing) + 2 * border;
}

// Places the children from priv->allocation, which the caller must have updated first. It may
// return without placing any, when the column count has changed.
void wrap_table_layout(ZubWrapTable *table) {
  ZubWrapTablePrivate *priv = priv_of(table);
  MaxChild max = largest_child(table);
  if (max.count == 0) return;

  gint border = border_of(table);
  gint cols = zub_wrap_table_get_num_fitting(priv->allocation.width - 2 * border, static_cast<gint>(priv->col_spacing),
                                             max.width);
  // The count is at least 1, so while num_cols is still 0 the first layout with visible children
  // takes this branch as well. The next pass finds the counts equal and goes on, unless the width
  // has changed again.
  if (cols != priv->num_cols) {
    // The height asked for depends on the column count; place the children in the allocation
    // that answers the new request.
    priv->num_cols = cols;
    gtk_widget_queue_resize(GTK_WIDGET(table));
    return;
  }

  // The table has no window of its own, so child positions are relative to the parent's window and
  // must include the table's own offset.
  const gint left = priv->allocation.x + border;
  const gint right = priv->allocation.x + priv->allocation.width;
  gint x = left;
  gint y = priv->allocation.y + border;
  bool row_used = false;
  for (GList *l = priv->children; l != nullptr; l = l->next) {
    GtkWidget *child = GTK_WIDGET(l->data);
    if (!zub_gtk_widget_get_visible(child)) continue;
    GtkAllocation child_allocation;
    if (priv->homogeneous) {
      child_allocation.width = max.width;
      child_allocation.height = max.height;
    } else {
      GtkRequisition req;
      // Reads the size cached by the request made in largest_child above. The child gets its own
      // size at the top left of its cell.
      gtk_widget_get_child_requisition(child, &req);
      child_allocation.width = req.width;
      child_allocation.height = req.height;
    }
    // Only a row that holds a child wraps: a child wider than the table stays on the first row
    // instead of leaving it empty.
    if (x + max.width > right && row_used) {
      x = left;
      y += max.height + static_cast<gint>(priv->row_spacing);
    }
    child_allocation.x = x;
    child_allocation.y = y;
    gtk_widget_size_allocate(child, &child_allocation);
    // Stays true from here on: a later wrap is followed at once by the child that caused it, so
    // only the first child needs the guard.
    row_used = true;
    // Advances by the cell width, not the child's own, so that children of different widths still
    // line up in columns. With cells of 90 and a spacing of 10 they start 100 pixels apart.
    x += max.width + static_cast<gint>(priv->col_spacing);
  }
}

void wrap_table_size_allocate(GtkWidget *widget, GtkAllocation *allocation) {
  auto *table = ZUB_WRAP_TABLE(widget);
  zub_gtk_widget_set_allocation(widget, allocation->x, allocation->y, allocation->width, allocation->height);
  // Must be stored before the layout, which works from this copy, as does the next size request.
  priv_of(table)->allocation = *allocation;
  wrap_table_layout(table);
}

// The widget must not have a parent yet. Setting the parent takes the reference that keeps the
// child alive, and the child then has to catch up with the table: realized if the table is
// realized, mapped only if both are visible and the table is mapped.
void wrap_table_add(GtkContainer *container, GtkWidget *widget) {
  auto *table = ZUB_WRAP_TABLE(container);
  ZubWrapTablePrivate *priv = priv_of(table);
  gtk_widget_set_parent(widget, GTK_WIDGET(table));
  priv->children = g_list_append(priv->children, widget);
  if (zub_gtk_widget_get_realized(GTK_WIDGET(table))) gtk_widget_realize(widget);
  if (zub_gtk_widget_get_visible(GTK_WIDGET(table)) && zub_gtk_widget_get_visible(widget) &&
      zub_gtk_widget_get_mapped(GTK_WIDGET(table)))
    gtk_widget_map(widget);
  gtk_widget_queue_resize(GTK_WIDGET(table));
}

void wrap_table_remove(GtkContainer *container, GtkWidget *widget) {
  auto *table = ZUB_WRAP_TABLE(container);
  ZubWrapTablePrivate *priv = priv_of(table);
  GList *link = g_list_find(priv->children, widget);
  // A widget that is not in this table is ignored.
  if (link == nullptr) return;
  // Read before unparenting, which may drop the last reference and free the widget. A hidden child
  // took no cell, so its removal needs no resize.
  gboolean was_visible = zub_gtk_widget_get_visible(widget);
  gtk_widget_unparent(widget);
  priv->children = g_list_delete_link(priv->children, link);
  if (was_visible) gtk_widget_queue_resize(GTK_WIDGET(table));
}

// GtkContainer destroys its children through this function, and each destroyed child comes back
// through wrap_table_remove, so the list shrinks during the walk. A callback may remove the child
// it is given, but not the one after it, whose link is already held in next. The table has no
// internal children, so that argument makes no difference.
void wrap_table_forall(GtkContainer *container, gboolean /*include_internals*/, GtkCallback callback,
                       gpointer callback_data) {
  GList *next;
  for (GList *l = priv_of(ZUB_WRAP_TABLE(container))->children; l != nullptr; l = next) {
    // The callback may remove (and so free) the current entry.
    next = l->next;
    g_assert(GTK_IS_WIDGET(l->data));
    callback(GTK_WIDGET(l->data), callback_data);
  }
}

void wrap_table_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  auto *table = ZUB_WRAP_TABLE(object);
  switch (prop_id) {
    case PROP_COL_SPACING:
      g_value_set_uint(value, zub_wrap_table_get_col_spacing(table));
      break;
    case PROP_ROW_SPACING:
      g_value_set_uint(value, zub_wrap_table_get_row_spacing(table));
      break;
    case PROP_HOMOGENEOUS:
      g_value_set_boolean(value, zub_wrap_table_get_homogeneous(table));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

// Goes through the public setters, so setting a property queues the same resize as calling the
// function.
void wrap_table_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  auto *table = ZUB_WRAP_TABLE(object);
  switch (prop_id) {
    case PROP_COL_SPACING:
      zub_wrap_table_set_col_spacing(table, g_value_get_uint(value));
      break;
    case PROP_ROW_SPACING:
      zub_wrap_table_set_row_spacing(table, g_value_get_uint(value));
      break;
    case PROP_HOMOGENEOUS:
      zub_wrap_table_set_homogeneous(table, g_value_get_boolean(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

void wrap_table_finalize(GObject *object) {
  // Children are gone by now (destroy removed them); only the list itself could remain.
  g_list_free(priv_of(ZUB_WRAP_TABLE(object))->children);
  G_OBJECT_CLASS(zub_wrap_table_parent_class)->finalize(object);
}

}  // namespace

static void zub_wrap_table_class_init(ZubWrapTableClass *klass) {
  _zub_i18n_init();

  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->get_property = wrap_table_get_property;
  gobject_class->set_property = wrap_table_set_property;
  gobject_class->finalize = wrap_table_finalize;

  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->size_request = wrap_table_size_request;
  widget_class->size_allocate = wrap_table_size_allocate;

  GtkContainerClass *container_class = GTK_CONTAINER_CLASS(klass);
  container_class->add = wrap_table_add;
  container_class->remove = wrap_table_remove;
  container_class->forall = wrap_table_forall;

  constexpr auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(
      gobject_class, PROP_COL_SPACING,
      g_param_spec_uint("col-spacing", _("Column spacing"), _("The amount of space between two consecutive columns"), 0,
                        G_MAXUINT, 0, flags));
  g_object_class_install_property(
      gobject_class, PROP_ROW_SPACING,
      g_param_spec_uint("row-spacing", _("Row spacing"), _("The amount of space between two consecutive rows"), 0,
                        G_MAXUINT, 0, flags));
  g_object_class_install_property(
      gobject_class, PROP_HOMOGENEOUS,
      g_param_spec_boolean("homogeneous", _("Homogeneous"), _("Whether the children should be all the same size"),
                           FALSE, flags));
}

static void zub_wrap_table_init(ZubWrapTable *table) {
  // The table draws on its parent's window, so it needs no realize handler to create one.
  zub_gtk_widget_set_has_window(GTK_WIDGET(table), FALSE);
}

GtkWidget *zub_wrap_table_new(gboolean homogeneous) {
  return GTK_WIDGET(g_object_new(ZUB_TYPE_WRAP_TABLE, "homogeneous", homogeneous, nullptr));
}

// The precondition messages quote these expressions as written.
// clang-format off
guint zub_wrap_table_get_col_spacing(const ZubWrapTable *table) {
  MK_RETURN_VAL_IF_FAIL(ZUB_IS_WRAP_TABLE (table), 0);
  return priv_of(table)->col_spacing;
}

void zub_wrap_table_set_col_spacing(ZubWrapTable *table, guint col_spacing) {
  MK_RETURN_IF_FAIL(ZUB_IS_WRAP_TABLE (table));
  ZubWrapTablePrivate *priv = priv_of(table);
  if (priv->col_spacing == col_spacing) return;
  priv->col_spacing = col_spacing;
  // Spacing affects both the column count and the requested height, so a new request is needed and
  // not just a new layout.
  gtk_widget_queue_resize(GTK_WIDGET(table));
  g_object_notify(G_OBJECT(table), "col-spacing");
}

guint zub_wrap_table_get_row_spacing(const ZubWrapTable *table) {
  MK_RETURN_VAL_IF_FAIL(ZUB_IS_WRAP_TABLE (table), 0);
  return priv_of(table)->row_spacing;
}

void zub_wrap_table_set_row_spacing(ZubWrapTable *table, guint row_spacing) {
  MK_RETURN_IF_FAIL(ZUB_IS_WRAP_TABLE (table));
  ZubWrapTablePrivate *priv = priv_of(table);
  if (priv->row_spacing == row_spacing) return;
  priv->row_spacing = row_spacing;
  gtk_widget_queue_resize(GTK_WIDGET(table));
  g_object_notify(G_OBJECT(table), "row-spacing");
}

gboolean zub_wrap_table_get_homogeneous(const ZubWrapTable *table) {
  MK_RETURN_VAL_IF_FAIL(ZUB_IS_WRAP_TABLE (table), FALSE);
  return priv_of(table)->homogeneous;
}

void zub_wrap_table_set_homogeneous(ZubWrapTable *table, gboolean homogeneous) {
  MK_RETURN_IF_FAIL(ZUB_IS_WRAP_TABLE (table));
  ZubWrapTablePrivate *priv = priv_of(table);
  // Reduced to 0 or 1 because the field is a single bit: storing 2 directly would keep only the
  // lowest bit and read back as 0.
  guint value = homogeneous ? 1 : 0;
  if (priv->homogeneous == value) return;
  priv->homogeneous = value;
  // The requested size does not depend on this flag, but the resize also leads to the new
  // allocation that gives the children their new sizes.
  gtk_widget_queue_resize(GTK_WIDGET(table));
  g_object_notify(G_OBJECT(table), "homogeneous");
}

// A row of n cells needs n * size + (n - 1) * spacing, which solved for n gives this division.
// With 300 available, spacing 10 and size 90 it is 310 / 100 = 3, and three cells take 290.
gint zub_wrap_table_get_num_fitting(gint available, gint spacing, gint max_child_size) {
  MK_RETURN_VAL_IF_FAIL(spacing >= 0, 0);
  // Keeps the divisor above zero; largest_child meets it by raising the cell size to at least 1.
  MK_RETURN_VAL_IF_FAIL(max_child_size > 0, 0);
  gint n = (std::max(available, 0) + spacing) / (spacing + max_child_size);
  // A cell wider than the space still gets one column: 70 available gives 80 / 100 = 0, raised to
  // 1. The size request divides by this result, so it must not be 0 for valid arguments.
  return std::max(n, 1);
}
// clang-format on
