// MorvekStandardView: the abstract base of the four folder views (icons, thumbnails, compact list,
// detailed list). It is a scrolled window whose only child is the item widget a subclass makes (a
// ZubIconView or a ZubTreeView). The base owns what every view shares: the folder's list model,
// the three cell renderers, the selection as a list of files, the status text, loading state,
// zoom level and view flags, the common mouse and keyboard handling, the edit, create and
// clipboard actions with their menus, the context menus and drag and drop in both directions.
// The subclass reaches its item widget only through the class slots below.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "browser/clipboard-manager.h"
#include "browser/icon-factory.h"
#include "browser/list-model.h"
#include "browser/preferences.h"
#include "browser/view.h"
#include "widgets/binding.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_STANDARD_VIEW (morvek_standard_view_get_type())
#define MORVEK_STANDARD_VIEW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_STANDARD_VIEW, MorvekStandardView))
#define MORVEK_STANDARD_VIEW_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST((klass), MORVEK_TYPE_STANDARD_VIEW, MorvekStandardViewClass))
#define MORVEK_IS_STANDARD_VIEW(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_STANDARD_VIEW))
#define MORVEK_STANDARD_VIEW_GET_CLASS(obj) \
  (G_TYPE_INSTANCE_GET_CLASS((obj), MORVEK_TYPE_STANDARD_VIEW, MorvekStandardViewClass))

typedef struct _MorvekStandardView MorvekStandardView;
typedef struct _MorvekStandardViewClass MorvekStandardViewClass;
typedef struct _MorvekStandardViewPrivate MorvekStandardViewPrivate;

struct _MorvekStandardViewClass {
  GtkScrolledWindowClass __parent__;

  // Merging and removing the subclass's own menu items.
  void (*connect_ui_manager)(MorvekStandardView *view, GtkUIManager *ui_manager);
  void (*disconnect_ui_manager)(MorvekStandardView *view, GtkUIManager *ui_manager);

  // Operations on the item widget. get_selected_items returns a new list of new paths.
  GList *(*get_selected_items)(MorvekStandardView *view);
  void (*select_all)(MorvekStandardView *view);
  void (*unselect_all)(MorvekStandardView *view);
  void (*select_path)(MorvekStandardView *view, GtkTreePath *path);
  void (*unselect_path)(MorvekStandardView *view, GtkTreePath *path);
  gboolean (*path_is_selected)(MorvekStandardView *view, GtkTreePath *path);
  // Moves the cursor to path; with start_editing the name cell is opened for editing.
  void (*set_cursor)(MorvekStandardView *view, GtkTreePath *path, gboolean start_editing);
  void (*scroll_to_path)(MorvekStandardView *view, GtkTreePath *path, gboolean use_align, gfloat row_align,
                         gfloat col_align);
  // x and y in the item widget's coordinates; a new path or NULL.
  GtkTreePath *(*get_path_at_pos)(MorvekStandardView *view, gint x, gint y);
  // New paths on TRUE.
  gboolean (*get_visible_range)(MorvekStandardView *view, GtkTreePath **start_path, GtkTreePath **end_path);
  // Shows path as the drop target, or none with NULL.
  void (*highlight_path)(MorvekStandardView *view, GtkTreePath *path);

  // Class closures of "start-open-location" and "delete-selected-files".
  void (*start_open_location)(MorvekStandardView *view, const gchar *initial_text);
  gboolean (*delete_selected_files)(MorvekStandardView *view);

  // The name of the MorvekPreferences property that keeps this class's zoom level.
  const gchar *zoom_level_property_name;
};

struct _MorvekStandardView {
  GtkScrolledWindow __parent__;

  MorvekPreferences *preferences;
  // Held only while realized.
  MorvekClipboardManager *clipboard;
  MorvekListModel *model;
  // Cached status line, NULL when it must be composed again.
  gchar *statusbar_text;
  // GList of MorvekFile, one reference each, in the order of get_selected_items.
  GList *selected_files;
  GtkActionGroup *action_group;
  GtkUIManager *ui_manager;
  guint ui_merge_id;
  // Held only while realized.
  MorvekIconFactory *icon_factory;
  GtkCellRenderer *icon_renderer;
  GtkCellRenderer *name_renderer;
  GtkCellRenderer *meta_renderer;
  ZubBinding *loading_binding;
  gboolean loading;

  MorvekStandardViewPrivate *priv;
};

GType morvek_standard_view_get_type(void) G_GNUC_CONST;

// The context menu of the selected files, or of the folder when nothing is selected; button and
// time are those of the event that asked for it (0 and the current time from the keyboard).
void morvek_standard_view_context_menu(MorvekStandardView *view, guint button, guint32 time);
// The folder's context menu, whatever is selected.
void morvek_standard_view_popup_folder_menu(MorvekStandardView *view);
// A right press on an item: the menu follows after the popup delay or on release, or not at all
// when the pointer moves far enough to start a drag.
void morvek_standard_view_queue_popup(MorvekStandardView *view, GdkEventButton *event);
// The subclass connects its item widget's selection change here.
void morvek_standard_view_selection_changed(MorvekStandardView *view);
// Applies "Sans" at the given point size to the item widget.
void morvek_standard_view_set_font_size(MorvekStandardView *view, gdouble points);

G_END_DECLS
