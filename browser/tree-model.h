// MorvekTreeModel: the tree of folders of the tree side pane. The top level holds the home folder,
// the trash, the removable volumes and the file system root. Folders are loaded lazily: a folder
// row that has not been loaded carries one placeholder child ("Loading..."), so that the view
// shows an expander; the folder is listed (in a high-priority idle) once the view references a
// row below it, and folders whose rows nobody references are unloaded by a delayed cleanup. Rows
// below the top level are sorted by display name. Folders that the visible function rejects are
// kept aside and come back at the next refilter that accepts them. A process-wide singleton.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "browser/file.h"
#include "vfs/volume.h"

G_BEGIN_DECLS

typedef enum {
  MORVEK_TREE_MODEL_COLUMN_FILE,    // MorvekFile, NULL for a placeholder
  MORVEK_TREE_MODEL_COLUMN_NAME,    // string
  MORVEK_TREE_MODEL_COLUMN_ATTR,    // PangoAttrList
  MORVEK_TREE_MODEL_COLUMN_VOLUME,  // MorvekVfsVolume
  MORVEK_TREE_MODEL_N_COLUMNS,
} MorvekTreeModelColumn;

#define MORVEK_TYPE_TREE_MODEL (morvek_tree_model_get_type())
G_DECLARE_FINAL_TYPE(MorvekTreeModel, morvek_tree_model, MORVEK, TREE_MODEL, GObject)

typedef gboolean (*MorvekTreeModelVisibleFunc)(MorvekTreeModel *model, MorvekFile *file, gpointer data);

// A new reference on the shared model, made on first use with "case-sensitive" following the
// preference "misc-case-sensitive"; it goes with its last reference.
MorvekTreeModel *morvek_tree_model_get_default(void);
// A new tree of its own (new reference), made as the shared one is. A view that filters the tree by
// its own settings takes one, since a visible function is the model's and every view differs.
MorvekTreeModel *morvek_tree_model_new(void);

// Replaces the visible function (NULL: every folder is visible). Rows already in the tree stay
// until the next refilter; folders added from then on are checked.
void morvek_tree_model_set_visible_func(MorvekTreeModel *model, MorvekTreeModelVisibleFunc func, gpointer data);
// Applies the visible function to the whole tree.
void morvek_tree_model_refilter(MorvekTreeModel *model);
// Unloads, 500 ms from now, every loaded folder whose row nobody references.
void morvek_tree_model_cleanup(MorvekTreeModel *model);

G_END_DECLS
