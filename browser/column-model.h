// MorvekColumnModel: which of the details view's ten columns are shown, in which order and how
// wide, kept in the settings and followed when the settings change. It is also a flat tree model
// of ten rows, one per column in display order, so that the column editor can show and reorder it.
// One model is shared by every details view and the editor.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "browser/enum-types.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_COLUMN_MODEL (morvek_column_model_get_type())
#define MORVEK_COLUMN_MODEL(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_COLUMN_MODEL, MorvekColumnModel))
#define MORVEK_IS_COLUMN_MODEL(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_COLUMN_MODEL))

typedef struct _MorvekColumnModel MorvekColumnModel;
typedef struct _MorvekColumnModelClass MorvekColumnModelClass;

struct _MorvekColumnModel {
  GObject __parent__;
};
struct _MorvekColumnModelClass {
  GObjectClass __parent__;
  // Class closure of "columns-changed", emitted whenever order or visibility change.
  void (*columns_changed)(MorvekColumnModel *model);
};

// The columns of the tree model.
typedef enum {
  MORVEK_COLUMN_MODEL_COLUMN_NAME,     // string: the column's display name
  MORVEK_COLUMN_MODEL_COLUMN_MUTABLE,  // boolean: the column may be hidden (it is not the name column)
  MORVEK_COLUMN_MODEL_COLUMN_VISIBLE,  // boolean
  MORVEK_COLUMN_MODEL_N_COLUMNS,
} MorvekColumnModelColumn;

// The details view shows the MorvekColumn values 0 to 9.
#define MORVEK_N_VISIBLE_COLUMNS 10

GType morvek_column_model_get_type(void) G_GNUC_CONST;

// A new reference on the shared model; it lives until its last holder lets go.
MorvekColumnModel *morvek_column_model_get_default(void);

// The ten columns in display order (row r shows entry r); borrowed.
const MorvekColumn *morvek_column_model_get_column_order(MorvekColumnModel *model);
// The column shown in the row of iter.
MorvekColumn morvek_column_model_get_column_for_iter(MorvekColumnModel *model, GtkTreeIter *iter);
// The translated display name ("Unknown" for a value the enumeration does not know); borrowed.
const gchar *morvek_column_model_get_column_name(MorvekColumnModel *model, MorvekColumn column);

gboolean morvek_column_model_get_column_visible(MorvekColumnModel *model, MorvekColumn column);
// The name column stays visible whatever is asked.
void morvek_column_model_set_column_visible(MorvekColumnModel *model, MorvekColumn column, gboolean visible);

gint morvek_column_model_get_column_width(MorvekColumnModel *model, MorvekColumn column);
void morvek_column_model_set_column_width(MorvekColumnModel *model, MorvekColumn column, gint width);

// Swaps the rows of a and b.
void morvek_column_model_exchange(MorvekColumnModel *model, GtkTreeIter *iter1, GtkTreeIter *iter2);

G_END_DECLS
