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

// Calls into the application object, which registers them at start-up. Without a registered
// function the request is dropped with a warning.

// Opens a browser window on the folder on the screen.
typedef void (*MorvekTreeViewOpenWindowFunc)(MorvekFile *directory, GdkScreen *screen);
void _morvek_tree_view_set_open_window_func(MorvekTreeViewOpenWindowFunc func);
// Deletes the files (a GList of MorvekFile): to the trash, or for good when permanently is set.
typedef void (*MorvekTreeViewDeleteFunc)(GtkWidget *parent, GList *files, gboolean permanently);
void _morvek_tree_view_set_delete_func(MorvekTreeViewDeleteFunc func);
// Empties the trash, asking first.
typedef void (*MorvekTreeViewEmptyTrashFunc)(GtkWidget *parent);
void _morvek_tree_view_set_empty_trash_func(MorvekTreeViewEmptyTrashFunc func);
// Asks for the name of a new file of the MIME type; a new string, or NULL when cancelled.
typedef gchar *(*MorvekTreeViewAskNameFunc)(GtkWidget *parent, const gchar *mime_type, const gchar *initial_name,
                                            const gchar *title);
void _morvek_tree_view_set_ask_name_func(MorvekTreeViewAskNameFunc func);
// Starts the job that creates the folder name in folder; new_files_closure (taking the GList of new
// paths) becomes its "new-files" handler.
typedef void (*MorvekTreeViewCreateFolderFunc)(GtkWidget *parent, MorvekFile *folder, const gchar *name,
                                               GClosure *new_files_closure);
void _morvek_tree_view_set_create_folder_func(MorvekTreeViewCreateFolderFunc func);
// Runs the rename dialog on the file.
typedef void (*MorvekTreeViewRenameFunc)(GtkWidget *parent, MorvekFile *file);
void _morvek_tree_view_set_rename_func(MorvekTreeViewRenameFunc func);
// Shows a properties dialog on the file, transient for the window and destroyed with it.
typedef void (*MorvekTreeViewPropertiesFunc)(GtkWindow *window, MorvekFile *file);
void _morvek_tree_view_set_properties_func(MorvekTreeViewPropertiesFunc func);

G_END_DECLS
