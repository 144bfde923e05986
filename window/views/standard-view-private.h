// What the standard view's three source files share: the private part and the internal steps one
// file runs for another. Not for the subclasses.
#pragma once

#include <functional>

#include "browser/shortcuts-model.h"
#include "extensions/provider-factory.h"
#include "util/ref-ptr.h"
#include "window/views/standard-view.h"

struct _MorvekStandardViewPrivate {
  // The cached actions of the view's group (borrowed from it).
  GtkAction *action_create_folder = nullptr;
  GtkAction *action_create_document = nullptr;
  GtkAction *action_properties = nullptr;
  GtkAction *action_cut = nullptr;
  GtkAction *action_copy = nullptr;
  GtkAction *action_paste = nullptr;
  GtkAction *action_paste_links = nullptr;
  GtkAction *action_delete = nullptr;
  GtkAction *action_paste_into_folder = nullptr;
  GtkAction *action_select_all_files = nullptr;
  GtkAction *action_select_by_pattern = nullptr;
  GtkAction *action_duplicate = nullptr;
  GtkAction *action_make_link = nullptr;
  GtkAction *action_rename = nullptr;
  GtkAction *action_restore = nullptr;
  GtkAction *action_add_folder_bookmark = nullptr;

  morvek::RefPtr<MorvekxProviderFactory> provider_factory;
  morvek::RefPtr<MorvekShortcutsModel> shortcuts_model;
  MorvekZoomLevel zoom_level = MORVEK_ZOOM_LEVEL_NORMAL;

  // The extension actions of the last context menu.
  morvek::RefPtr<GtkActionGroup> custom_actions;
  guint custom_merge_id = 0;

  // Drag source: the dragged paths; the autoscroll timer (also for drops).
  GList *drag_path_list = nullptr;
  guint drag_scroll_timer_id = 0;

  // The right press waiting for its popup.
  guint popup_timer_id = 0;
  gint popup_x = 0;
  gint popup_y = 0;
  gulong popup_release_id = 0;
  gulong popup_motion_id = 0;

  // Drop target.
  bool drop_data_ready = false;
  bool drop_highlight = false;
  bool drop_occurred = false;
  GList *drop_path_list = nullptr;

  GClosure *new_files_closure = nullptr;
  GList *new_files_path_list = nullptr;

  // scroll_to_file asked for while loading.
  morvek::RefPtr<MorvekFile> scroll_to_file;
  bool scroll_to_select = false;
  bool scroll_to_use_align = false;
  gfloat scroll_to_row_align = 0.0f;
  gfloat scroll_to_col_align = 0.0f;

  GtkTreePath *select_after_delete_path = nullptr;
  // The selection as last taken in counts this many rows, of which this many were deleted since.
  gint selected_rows = 0;
  gint selected_rows_gone = 0;
  // While the model deletes a row, a changed selection is taken in once the deletions are over:
  // a folder emptied of many selected files would otherwise cost their number squared.
  bool deleting_row = false;
  guint selection_update_id = 0;

  bool folder_menu = false;
  gint view_flags = 3;

  ~_MorvekStandardViewPrivate();
};

namespace morvek::views {

// Builds the action group and its menu texts (standard-view-actions.cpp).
void actions_init(MorvekStandardView *view);
void actions_update(MorvekStandardView *view);
// The component's set_ui_manager.
void set_ui_manager(MorvekStandardView *view, GtkUIManager *ui_manager);
// The closure handed to jobs that create files; a new one invalidates the last.
GClosure *new_files_closure(MorvekStandardView *view);
void cancel_new_files_closure(MorvekStandardView *view);
void remove_custom_actions(MorvekStandardView *view);
void cancel_popup(MorvekStandardView *view);

// Drag and drop (standard-view-dnd.cpp).
void dnd_init(MorvekStandardView *view, GtkWidget *child);
void dnd_stop_autoscroll(MorvekStandardView *view);

// The current directory or NULL; borrowed.
MorvekFile *current_directory(MorvekStandardView *view);
GtkWidget *child_of(MorvekStandardView *view);
bool file_is_writable(MorvekFile *file);
bool file_is_trashed(MorvekFile *file);
// Runs change, which selects or unselects rows, and then updates the view's selection once.
void change_selection_at_once(MorvekStandardView *view, const std::function<void()> &change);

}  // namespace morvek::views
