// MorvekRenamerModel: the list behind the bulk rename dialog. One row per file with its current
// name, the new name that the selected renamer proposes, and whether that new name collides with
// another row, with a file already in the folder, or is no valid file name at all. New names are
// recomputed lazily by a low-priority idle callback, one changed row per call, and the rows follow
// their files through the browser's file monitor.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "browser/enum-types.h"
#include "browser/file.h"
#include "extensions/renamer.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_RENAMER_MODEL (morvek_renamer_model_get_type())
G_DECLARE_FINAL_TYPE(MorvekRenamerModel, morvek_renamer_model, MORVEK, RENAMER_MODEL, GObject)

typedef enum {
  // gboolean: the row's new name cannot be used.
  MORVEK_RENAMER_MODEL_COLUMN_CONFLICT = 0,
  // MorvekFile.
  MORVEK_RENAMER_MODEL_COLUMN_FILE = 1,
  // string: the new name; without one, the current name of a conflicting row and "" otherwise.
  MORVEK_RENAMER_MODEL_COLUMN_NEWNAME = 2,
  // string: the file's current display name.
  MORVEK_RENAMER_MODEL_COLUMN_OLDNAME = 3,
  MORVEK_RENAMER_MODEL_N_COLUMNS
} MorvekRenamerModelColumn;

// A new, empty model.
MorvekRenamerModel *morvek_renamer_model_new(void);

MorvekRenamerMode morvek_renamer_model_get_mode(MorvekRenamerModel *renamer_model);
void morvek_renamer_model_set_mode(MorvekRenamerModel *renamer_model, MorvekRenamerMode mode);
// Borrowed, or NULL.
MorvekxRenamer *morvek_renamer_model_get_renamer(MorvekRenamerModel *renamer_model);
void morvek_renamer_model_set_renamer(MorvekRenamerModel *renamer_model, MorvekxRenamer *renamer);
gboolean morvek_renamer_model_get_frozen(MorvekRenamerModel *renamer_model);
void morvek_renamer_model_set_frozen(MorvekRenamerModel *renamer_model, gboolean frozen);
// TRUE when a rename can start now: a renamer, not frozen, nothing left to compute, at least one
// row, no conflict and at least one new name.
gboolean morvek_renamer_model_get_can_rename(MorvekRenamerModel *renamer_model);

// Adds a row for file unless it is listed already; position -1 (or past the end) appends.
void morvek_renamer_model_insert(MorvekRenamerModel *renamer_model, MorvekFile *file, gint position);
// Moves the rows of the GList of GtkTreePath as one block in front of the row at position
// (-1: to the end), keeping their order.
void morvek_renamer_model_reorder(MorvekRenamerModel *renamer_model, GList *tree_paths, gint position);
void morvek_renamer_model_remove(MorvekRenamerModel *renamer_model, GtkTreePath *path);
void morvek_renamer_model_clear(MorvekRenamerModel *renamer_model);

G_END_DECLS
