// MorvekShortcutsModel: the one list of places that the shortcuts pane, the window's bookmark menu
// and the location entry's drop-down show: the fixed system folders (home, trash, desktop, file
// system), the removable volumes, a separator, and the user's bookmarks from ".gtk-bookmarks" in
// the home folder. The bookmarks file is shared with other programs: it is rewritten after every
// change made through the model (lines this model cannot use are written back as they stood), and
// read again when someone else changes it. A process-wide singleton.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "browser/file.h"
#include "vfs/volume.h"

G_BEGIN_DECLS

typedef enum {
  MORVEK_SHORTCUTS_MODEL_COLUMN_NAME,       // string
  MORVEK_SHORTCUTS_MODEL_COLUMN_FILE,       // MorvekFile
  MORVEK_SHORTCUTS_MODEL_COLUMN_VOLUME,     // MorvekVfsVolume
  MORVEK_SHORTCUTS_MODEL_COLUMN_MUTABLE,    // boolean: a bookmark
  MORVEK_SHORTCUTS_MODEL_COLUMN_SEPARATOR,  // boolean
  MORVEK_SHORTCUTS_MODEL_N_COLUMNS,
} MorvekShortcutsModelColumn;

#define MORVEK_TYPE_SHORTCUTS_MODEL (morvek_shortcuts_model_get_type())
G_DECLARE_FINAL_TYPE(MorvekShortcutsModel, morvek_shortcuts_model, MORVEK, SHORTCUTS_MODEL, GObject)

// A new reference on the shared model, made on first use; it goes with its last reference.
MorvekShortcutsModel *morvek_shortcuts_model_get_default(void);

// TRUE with iter set to the first row whose file is file, or whose volume is mounted at file's path.
gboolean morvek_shortcuts_model_iter_for_file(MorvekShortcutsModel *model, MorvekFile *file, GtkTreeIter *iter);
// Whether a row may be dropped at path: on a bookmark, or after the last row.
gboolean morvek_shortcuts_model_drop_possible(MorvekShortcutsModel *model, GtkTreePath *path);
// Inserts a bookmark for the file at path and saves; nothing (and TRUE) when a row already shows
// the file. FALSE with error when the file could not be written: the row stays, so the user still
// has the bookmark for this session, and the next save that succeeds stores it.
gboolean morvek_shortcuts_model_add(MorvekShortcutsModel *model, GtkTreePath *dst_path, MorvekFile *file,
                                    GError **error);
// As add, for many files at once, in their order from dst_path on, with one save for them all:
// a drop of thousands of folders would otherwise rewrite and sync the file once per folder.
gboolean morvek_shortcuts_model_add_files(MorvekShortcutsModel *model, GtkTreePath *dst_path, GList *files,
                                          GError **error);
// Moves, removes and renames save the file as add does, with the same answer: FALSE with error
// when it could not be written, the rows then staying as the change left them.
// Moves the row at src_path to the index of dst_path ("rows-reordered") and saves.
gboolean morvek_shortcuts_model_move(MorvekShortcutsModel *model, GtkTreePath *src_path, GtkTreePath *dst_path,
                                     GError **error);
// Removes the bookmark at path and saves; other rows stay (TRUE, nothing done).
gboolean morvek_shortcuts_model_remove(MorvekShortcutsModel *model, GtkTreePath *path, GError **error);
// Gives the bookmark at iter the name (NULL or "" for none) and saves.
gboolean morvek_shortcuts_model_rename(MorvekShortcutsModel *model, GtkTreeIter *iter, const gchar *name,
                                       GError **error);

G_END_DECLS
