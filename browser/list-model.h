// MorvekListModel: the flat, sorted and filtered tree model of one folder that every folder view
// and the path entry's completion show. It holds the file objects of a MorvekFolder as rows, keeps
// hidden files aside while they are not shown, sorts by one of the MorvekColumn keys with folders
// first, stays sorted as files come and go, and words the status-bar text of a selection. Its
// columns are the values of MorvekColumn; iterators are row nodes and stay valid while the row
// exists.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "browser/enum-types.h"
#include "browser/folder.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_LIST_MODEL (morvek_list_model_get_type())
G_DECLARE_FINAL_TYPE(MorvekListModel, morvek_list_model, MORVEK, LIST_MODEL, GObject)

// New models, without a folder or showing folder.
MorvekListModel *morvek_list_model_new(void);
MorvekListModel *morvek_list_model_new_with_folder(MorvekFolder *folder);

gboolean morvek_list_model_get_case_sensitive(MorvekListModel *store);
void morvek_list_model_set_case_sensitive(MorvekListModel *store, gboolean case_sensitive);
MorvekDateStyle morvek_list_model_get_date_style(MorvekListModel *store);
void morvek_list_model_set_date_style(MorvekListModel *store, MorvekDateStyle date_style);
// Borrowed.
MorvekFolder *morvek_list_model_get_folder(MorvekListModel *store);
void morvek_list_model_set_folder(MorvekListModel *store, MorvekFolder *folder);
gboolean morvek_list_model_get_folders_first(MorvekListModel *store);
void morvek_list_model_set_folders_first(MorvekListModel *store, gboolean folders_first);
gboolean morvek_list_model_get_show_hidden(MorvekListModel *store);
void morvek_list_model_set_show_hidden(MorvekListModel *store, gboolean show_hidden);
guint morvek_list_model_get_num_files(MorvekListModel *store);

// The scrolled window whose child shows the model (not referenced); switching to the natural
// order detaches the model from that child while the rows are rebuilt.
void morvek_list_model_set_view(MorvekListModel *store, GtkWidget *view);

// New GLists of new GtkTreePaths, in reverse row order: the rows of the files (a GList of
// MorvekFile), and the rows whose display name matches the glob pattern.
GList *morvek_list_model_get_paths_for_files(MorvekListModel *store, GList *files);
GList *morvek_list_model_get_paths_for_pattern(MorvekListModel *store, const gchar *pattern);

// New string: the status-bar text for the selected rows (a GList of GtkTreePath).
gchar *morvek_list_model_get_statusbar_text(MorvekListModel *store, GList *selected_items);

G_END_DECLS
