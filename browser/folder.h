// MorvekFolder: the contents of one directory as a list of file objects, kept in step with the
// disk. There is at most one folder per directory file: every view, model and completion list of a
// directory shares it. The folder lists its directory at once (fast infos), announces differences
// with "files-added" and "files-removed", then follows the directory through a watch of the VFS
// monitor and through the browser-wide file monitor. When the directory itself goes, the folder is
// destroyed ("destroy" of GtkObject) so that every holder lets go.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "browser/file.h"

G_BEGIN_DECLS

typedef struct _MorvekFolder MorvekFolder;
typedef struct _MorvekFolderClass MorvekFolderClass;

#define MORVEK_TYPE_FOLDER (morvek_folder_get_type())
#define MORVEK_FOLDER(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_FOLDER, MorvekFolder))
#define MORVEK_FOLDER_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST((klass), MORVEK_TYPE_FOLDER, MorvekFolderClass))
#define MORVEK_IS_FOLDER(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_FOLDER))
#define MORVEK_FOLDER_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS((obj), MORVEK_TYPE_FOLDER, MorvekFolderClass))

struct _MorvekFolderClass {
  GtkObjectClass __parent__;

  // Class closures; the lists are GLists of MorvekFile, borrowed.
  void (*error)(MorvekFolder *folder, const GError *error);
  void (*files_added)(MorvekFolder *folder, GList *files);
  void (*files_removed)(MorvekFolder *folder, GList *files);
};

struct _MorvekFolder {
  GtkObject __parent__;
};

GType morvek_folder_get_type(void) G_GNUC_CONST;

// A new reference on the folder of the directory file, listed at once when it is new.
MorvekFolder *morvek_folder_get_for_file(MorvekFile *file);
// Borrowed.
MorvekFile *morvek_folder_get_corresponding_file(const MorvekFolder *folder);
// The borrowed list of the folder's files (GList of MorvekFile).
GList *morvek_folder_get_files(const MorvekFolder *folder);
gboolean morvek_folder_get_loading(const MorvekFolder *folder);
// Lists the directory again and announces what came and went.
void morvek_folder_reload(MorvekFolder *folder);

G_END_DECLS
