// The custom actions plug-in ("morvek-uca"): shell commands that the user defines for files and
// folders of certain names and kinds, offered in the context menus (MorvekUcaProvider), managed in
// the chooser and editor dialogs (MorvekUcaChooser, MorvekUcaEditor), and kept in MorvekUcaModel,
// which loads and saves "Morvek/uca.xml" in the configuration folders.
//
// MorvekUcaModel: the list of actions as a list-only tree model, so that the chooser shows it
// directly; it also decides which actions fit a selection and expands an action's command line.
#pragma once

#include <gtk/gtk.h>

#include "extensions/provider-plugin.h"

G_BEGIN_DECLS

#define MORVEK_UCA_TYPE_MODEL (morvek_uca_model_get_type())
G_DECLARE_FINAL_TYPE(MorvekUcaModel, morvek_uca_model, MORVEK_UCA, MODEL, GObject)

typedef enum {
  MORVEK_UCA_MODEL_COLUMN_NAME,         // string, "" when unset
  MORVEK_UCA_MODEL_COLUMN_DESCRIPTION,  // string or NULL
  MORVEK_UCA_MODEL_COLUMN_ICON,         // string or NULL: theme icon name or absolute image path
  MORVEK_UCA_MODEL_COLUMN_COMMAND,      // string or NULL
  MORVEK_UCA_MODEL_COLUMN_PATTERNS,     // string: the patterns joined with ";"
  MORVEK_UCA_MODEL_COLUMN_TYPES,        // uint: MorvekUcaFileKinds bits
  MORVEK_UCA_MODEL_COLUMN_STOCK_ID,     // string or NULL while the icon does not exist
  MORVEK_UCA_MODEL_COLUMN_NAME_MARKUP,  // string: bold name, newline, description
  MORVEK_UCA_MODEL_N_COLUMNS,
} MorvekUcaModelColumn;

// The file kinds an action applies to (the types column).
typedef enum {
  MORVEK_UCA_FILE_KIND_DIRECTORIES = 1 << 0,
  MORVEK_UCA_FILE_KIND_AUDIO = 1 << 1,
  MORVEK_UCA_FILE_KIND_IMAGE = 1 << 2,
  MORVEK_UCA_FILE_KIND_OTHER = 1 << 3,
  MORVEK_UCA_FILE_KIND_TEXT = 1 << 4,
  MORVEK_UCA_FILE_KIND_VIDEO = 1 << 5,
} MorvekUcaFileKinds;

// Registers the type with the plug-in's module; the plug-in's initialize calls it.
void morvek_uca_model_register_type(MorvekxProviderPlugin *plugin);

// The shared model with a new reference; the first call (and the first after the last release)
// creates it and loads the actions file.
MorvekUcaModel *morvek_uca_model_get_default(void);

// A new GList of new GtkTreePaths: the rows that apply to every MorvekxFileInfo of files, in row
// order; NULL for none. The caller frees the paths and the list.
GList *morvek_uca_model_match(MorvekUcaModel *uca_model, GList *files);

// Appends an empty action and points iter at it.
void morvek_uca_model_append(MorvekUcaModel *uca_model, GtkTreeIter *iter);
// Swaps the actions of the two rows.
void morvek_uca_model_exchange(MorvekUcaModel *uca_model, GtkTreeIter *iter_a, GtkTreeIter *iter_b);
void morvek_uca_model_remove(MorvekUcaModel *uca_model, GtkTreeIter *iter);
// Replaces every field of the row. Empty texts leave a field unset; NULL or empty patterns mean
// "*"; a command with "%F", "%D", "%N" or "%U" takes several files at once.
void morvek_uca_model_update(MorvekUcaModel *uca_model, GtkTreeIter *iter, const gchar *name, const gchar *description,
                             const gchar *icon, const gchar *command, const gchar *patterns, guint types);

// Writes every action to "Morvek/uca.xml" in the user's configuration folder, replacing the file
// only once the new text is safely on disk.
gboolean morvek_uca_model_save(MorvekUcaModel *uca_model, GError **error);

// The argument vector ("/bin/sh", "-c", line) that runs the row's command for files, with every
// substituted value quoted for the shell. The caller frees argv with g_strfreev.
gboolean morvek_uca_model_parse_argv(MorvekUcaModel *uca_model, GtkTreeIter *iter, GList *files, gint *argcp,
                                     gchar ***argvp, GError **error);

G_END_DECLS
