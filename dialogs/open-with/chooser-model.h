// MorvekChooserModel: the tree of applications that the open-with dialog offers for one MIME type.
// A group "Recommended Applications" holds the applications registered for the type and its
// parents, a group "Other Applications" every other visible application installed. Reading every
// desktop entry takes long, so a loader thread of its own does it; the model stays empty until the
// thread has finished and a 200 ms poll in the main loop has joined it and filled the rows.
//
// Threads: the model is used on the main thread only; the loader reads desktop entries into a list
// of its own and touches no row.
#pragma once

#include <gtk/gtk.h>

#include "vfs/mime-info.h"

G_BEGIN_DECLS

typedef enum {
  MORVEK_CHOOSER_MODEL_COLUMN_NAME,         // string: group title or application name
  MORVEK_CHOOSER_MODEL_COLUMN_ICON,         // string: icon name or icon path
  MORVEK_CHOOSER_MODEL_COLUMN_APPLICATION,  // MorvekVfsMimeApplication, NULL on group and placeholder rows
  MORVEK_CHOOSER_MODEL_COLUMN_STYLE,        // PangoStyle: italic on the placeholder row
  MORVEK_CHOOSER_MODEL_COLUMN_STYLE_SET,    // boolean
  MORVEK_CHOOSER_MODEL_COLUMN_WEIGHT,       // PangoWeight: 600 on group rows
  MORVEK_CHOOSER_MODEL_COLUMN_WEIGHT_SET,   // boolean
  MORVEK_CHOOSER_MODEL_N_COLUMNS,
} MorvekChooserModelColumn;

#define MORVEK_TYPE_CHOOSER_MODEL (morvek_chooser_model_get_type())
#define MORVEK_CHOOSER_MODEL(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_CHOOSER_MODEL, MorvekChooserModel))
#define MORVEK_IS_CHOOSER_MODEL(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_CHOOSER_MODEL))

typedef struct _MorvekChooserModel MorvekChooserModel;
typedef struct _MorvekChooserModelClass MorvekChooserModelClass;

struct _MorvekChooserModel {
  GtkTreeStore __parent__;
};

struct _MorvekChooserModelClass {
  GtkTreeStoreClass __parent__;
};

GType morvek_chooser_model_get_type(void) G_GNUC_CONST;

// A new model for the type; the loader thread and the poll start at once.
MorvekChooserModel *morvek_chooser_model_new(MorvekVfsMimeInfo *mime_info);

// "loading": TRUE until the loader thread has been joined and the rows are in.
gboolean morvek_chooser_model_get_loading(MorvekChooserModel *model);
// Borrowed.
MorvekVfsMimeInfo *morvek_chooser_model_get_mime_info(MorvekChooserModel *model);

// Deletes the user-created launcher of the row's application and removes the row. A row without an
// application (a group title, the placeholder) gives TRUE and changes nothing; the MIME database
// refuses launchers the user did not create, and its error is passed on with FALSE.
gboolean morvek_chooser_model_remove(MorvekChooserModel *model, GtkTreeIter *iter, GError **error);

G_END_DECLS
