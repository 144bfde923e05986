/*
 * Shows a folder as rows of a tree view and keeps its columns in step with a shared column model:
 * layout_columns applies visibility and order from it, and column_width_changed writes widths
 * back. Giving the tree a model starts the sizing path, in which paint_first_screen_fixed measures
 * the first rows, freezes the column sizes and leaves an idle that calls grow_columns. That path
 * and set_fixed_columns change the sizing of the same columns, so grow_again_id and fixed_columns
 * tell which of them is in charge.
 */
#include "window/views/details-view.h"

#include <gdk/gdkkeysyms.h>
#include <glib/gi18n.h>

#include "browser/column-model.h"
#include "browser/gtk-extensions.h"
#include "browser/text-renderer.h"
#include "util/gobject.h"
#include "widgets/binding.h"
#include "widgets/tree-view.h"
#include "window/column-editor.h"

struct _MorvekDetailsViewPrivate {
  // Indexed by MorvekColumn, not by position on screen: layout_columns moves columns in the tree
  // but leaves this array as it is. An entry holds a reference of its own besides the tree's.
  GtkTreeViewColumn *columns[MORVEK_N_VISIBLE_COLUMNS] = {};
  MorvekColumnModel *column_model = nullptr;
  // The setting behind the "fixed-columns" property. It stays FALSE while the first screen is
  // painted with fixed sizes, so the sizing of the columns alone does not tell which mode the view
  // is in.
  gboolean fixed_columns = FALSE;
  guint ui_merge_id = 0;
  // While a new folder's first screen is painted with fixed sizes, the idle that gives the columns
  // back their growing sizes (0 when none is pending).
  guint grow_again_id = 0;

  ~_MorvekDetailsViewPrivate() {
    for (GtkTreeViewColumn *&column : columns)
      if (column) g_object_unref(column);
    if (column_model) g_object_unref(column_model);
  }
};

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekDetailsView, morvek_details_view, MORVEK_TYPE_STANDARD_VIEW,
                                    MorvekDetailsViewPrivate)

namespace {

enum { PROP_0, PROP_FIXED_COLUMNS };

const gchar ui_description[] =
    "<ui><menubar name=\"main-menu\"><menu action=\"view-menu\">"
    "<placeholder name=\"placeholder-view-items-actions\"><menuitem action=\"setup-columns\"/></placeholder>"
    "</menu></menubar></ui>";

GtkTreeView *tree_of(MorvekStandardView *view) { return GTK_TREE_VIEW(gtk_bin_get_child(GTK_BIN(view))); }
GtkTreeSelection *selection_of(MorvekStandardView *view) { return gtk_tree_view_get_selection(tree_of(view)); }
MorvekDetailsViewPrivate *priv_of(gpointer view) { return MORVEK_DETAILS_VIEW(view)->priv; }

void connect_ui_manager(MorvekStandardView *view, GtkUIManager *ui_manager) {
  GError *error = nullptr;
  priv_of(view)->ui_merge_id = gtk_ui_manager_add_ui_from_string(ui_manager, ui_description, -1, &error);
  if (!priv_of(view)->ui_merge_id) g_error("Failed to merge MorvekDetailsView menus: %s", error->message);
}

void disconnect_ui_manager(MorvekStandardView *view, GtkUIManager *ui_manager) {
  if (priv_of(view)->ui_merge_id) gtk_ui_manager_remove_ui(ui_manager, priv_of(view)->ui_merge_id);
  priv_of(view)->ui_merge_id = 0;
}

// Gives a new list of new GtkTreePaths; the caller has to free both the paths and the list.
GList *get_selected_items(MorvekStandardView *view) {
  return gtk_tree_selection_get_selected_rows(selection_of(view), nullptr);
}
void select_all(MorvekStandardView *view) { gtk_tree_selection_select_all(selection_of(view)); }
void unselect_all(MorvekStandardView *view) { gtk_tree_selection_unselect_all(selection_of(view)); }
void select_path(MorvekStandardView *view, GtkTreePath *path) {
  gtk_tree_selection_select_path(selection_of(view), path);
}
void unselect_path(MorvekStandardView *view, GtkTreePath *path) {
  gtk_tree_selection_unselect_path(selection_of(view), path);
}
gboolean path_is_selected(MorvekStandardView *view, GtkTreePath *path) {
  return gtk_tree_selection_path_is_selected(selection_of(view), path);
}

GtkTreeViewColumn *first_displayed_column(MorvekStandardView *view) {
  GList *columns = gtk_tree_view_get_columns(tree_of(view));
  GtkTreeViewColumn *first = nullptr;
  for (GList *lp = columns; lp && !first; lp = lp->next)
    if (gtk_tree_view_column_get_visible(GTK_TREE_VIEW_COLUMN(lp->data))) first = GTK_TREE_VIEW_COLUMN(lp->data);
  g_list_free(columns);
  return first;
}

// GTK starts an edit just in a renderer whose mode is editable, so the name renderer is made
// editable for the length of this call and then gets back the mode it had. Left editable, it would
// let an ordinary click on a name start an edit.
void set_cursor(MorvekStandardView *view, GtkTreePath *path, gboolean start_editing) {
  GtkCellRendererMode mode;
  g_object_get(view->name_renderer, "mode", &mode, nullptr);
  g_object_set(view->name_renderer, "mode", GTK_CELL_RENDERER_MODE_EDITABLE, nullptr);
  gtk_tree_view_set_cursor_on_cell(tree_of(view), path, first_displayed_column(view), view->name_renderer,
                                   start_editing);
  g_object_set(view->name_renderer, "mode", mode, nullptr);
}

void scroll_to_path(MorvekStandardView *view, GtkTreePath *path, gboolean use_align, gfloat row_align,
                    gfloat col_align) {
  gtk_tree_view_scroll_to_cell(tree_of(view), path, first_displayed_column(view), use_align, row_align, col_align);
}

// Takes widget coordinates, as gtk_tree_view_get_dest_row_at_pos does, whereas the lookup in
// button_press wants those of the bin window. The caller frees the path; null means that no row is
// there.
GtkTreePath *get_path_at_pos(MorvekStandardView *view, gint x, gint y) {
  GtkTreePath *path = nullptr;
  if (gtk_tree_view_get_dest_row_at_pos(tree_of(view), x, y, &path, nullptr)) return path;
  return nullptr;
}

gboolean get_visible_range(MorvekStandardView *, GtkTreePath **, GtkTreePath **) { return FALSE; }

void highlight_path(MorvekStandardView *view, GtkTreePath *path) {
  gtk_tree_view_set_drag_dest_row(tree_of(view), path, GTK_TREE_VIEW_DROP_INTO_OR_AFTER);
}

// Columns.

void layout_columns(MorvekDetailsView *view) {
  MorvekDetailsViewPrivate *priv = view->priv;
  GtkTreeView *tree = tree_of(MORVEK_STANDARD_VIEW(view));
  for (gint i = 0; i < MORVEK_N_VISIBLE_COLUMNS; ++i)
    gtk_tree_view_column_set_visible(priv->columns[i],
                                     morvek_column_model_get_column_visible(priv->column_model, MorvekColumn(i)));
  const MorvekColumn *order = morvek_column_model_get_column_order(priv->column_model);
  // The first column of the order goes to the front, every other one after its predecessor.
  gtk_tree_view_move_column_after(tree, priv->columns[order[0]], nullptr);
  // With an order that begins 2, 0, 1, column 2 is at the front already, 0 goes after 2 and then 1
  // after 0. A predecessor is in its place before the next column is put behind it. Hidden columns
  // are moved too, so one that is shown again later appears where it belongs.
  for (gint k = 0; k + 1 < MORVEK_N_VISIBLE_COLUMNS; ++k)
    gtk_tree_view_move_column_after(tree, priv->columns[order[k + 1]], priv->columns[order[k]]);
}

void column_width_changed(GtkTreeViewColumn *column, GParamSpec *, MorvekDetailsView *view) {
  MorvekDetailsViewPrivate *priv = view->priv;
  for (gint i = 0; i < MORVEK_N_VISIBLE_COLUMNS; ++i)
    if (priv->columns[i] == column)
      morvek_column_model_set_column_width(priv->column_model, MorvekColumn(i), gtk_tree_view_column_get_width(column));
}

// Growing columns.
//
// A tree view whose columns grow with their contents measures rows for a fixed span of time in
// each of two passes before it first paints a new model: rows that nobody sees yet, each asking
// the model for facts that take a status read. The first screen of a folder is painted sooner
// with fixed sizes that fit the rows on that screen; right after that paint the columns grow
// again, and the tree view measures the other rows in its idle passes as it always does. The
// widths given for the first screen are what growing would have given those rows, and a growing
// column never shrinks, so nothing on screen moves back.

void grow_columns(MorvekDetailsView *view) {
  MorvekDetailsViewPrivate *priv = view->priv;
  // The idle sets the id to 0 before it calls this function, so the removal applies to a call that
  // comes ahead of the idle, which then does not run later.
  if (priv->grow_again_id) {
    g_source_remove(priv->grow_again_id);
    priv->grow_again_id = 0;
  }
  GtkTreeView *tree = tree_of(MORVEK_STANDARD_VIEW(view));
  // Fixed height mode demands columns of fixed sizing, so it is switched off before the sizing
  // changes.
  gtk_tree_view_set_fixed_height_mode(tree, FALSE);
  for (GtkTreeViewColumn *column : priv->columns)
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_GROW_ONLY);
  // The fixed height marked every row as measured, and a new sizing alone does not change that.
  gtk_tree_view_columns_autosize(tree);
  // Measuring afresh leaves every column without a width until the next size allocation, and a
  // click handled before that finds no column under the pointer and misses the row the user saw
  // there; events come before the queued resize, so the columns get their widths here.
  GtkWidget *widget = GTK_WIDGET(tree);
  // Before realization there is no window to click on, so the usual first allocation is soon
  // enough. Afterwards the size request makes the tree measure, and allocating it the size it
  // already has hands the new widths to the columns without moving the widget.
  if (gtk_widget_get_realized(widget)) {
    GtkRequisition requisition;
    gtk_widget_size_request(widget, &requisition);
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    gtk_widget_size_allocate(widget, &allocation);
  }
}

// The width a growing column would take for the rows from the first one down to the height of the
// view, its title included, as if it had measured nothing before.
void fit_first_screen(MorvekDetailsView *view, GtkTreeModel *model, gint *widths) {
  MorvekDetailsViewPrivate *priv = view->priv;
  GtkWidget *tree = GTK_WIDGET(tree_of(MORVEK_STANDARD_VIEW(view)));
  gint separator = 0, vertical_separator = 0, focus_line_width = 0;
  gtk_widget_style_get(tree, "horizontal-separator", &separator, "vertical-separator", &vertical_separator,
                       "focus-line-width", &focus_line_width, nullptr);
  for (gint i = 0; i < MORVEK_N_VISIBLE_COLUMNS; ++i) {
    GtkTreeViewColumn *column = priv->columns[i];
    widths[i] = gtk_tree_view_column_get_min_width(column);
    if (gtk_tree_view_get_headers_visible(GTK_TREE_VIEW(tree)) && column->button) {
      GtkRequisition request;
      gtk_widget_size_request(column->button, &request);
      widths[i] = MAX(widths[i], request.width);
    }
  }
  GtkAllocation allocation;
  gtk_widget_get_allocation(tree, &allocation);
  GtkTreeIter iter;
  gint height = 0;
  // Goes on while the rows so far fit in the view, so the row cut by the lower edge is measured as
  // well: with rows 24 high in a view of 300, twelve rows make 288 and the thirteenth is still
  // taken, after which 312 ends the loop.
  for (bool valid = gtk_tree_model_get_iter_first(model, &iter); valid && height <= allocation.height;
       valid = gtk_tree_model_iter_next(model, &iter)) {
    gint row_height = 0;
    for (gint i = 0; i < MORVEK_N_VISIBLE_COLUMNS; ++i) {
      GtkTreeViewColumn *column = priv->columns[i];
      if (!gtk_tree_view_column_get_visible(column)) continue;
      // Loads this row's values into the renderers. It has to come before the visibility test and
      // the measuring, because the renderers are shared between rows, and some between columns,
      // and still hold earlier values.
      gtk_tree_view_column_cell_set_cell_data(column, model, &iter, FALSE, FALSE);
      // Cell by cell as the column measures a row: the column's own total keeps the widest
      // cells it has measured in any earlier row.
      gint width = 0, cell_height = 0;
      bool first_cell = true;
      GList *cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
      for (GList *lp = cells; lp; lp = lp->next) {
        auto *cell = GTK_CELL_RENDERER(lp->data);
        if (!gtk_cell_renderer_get_visible(cell)) continue;
        gint w = 0, h = 0;
        gtk_cell_renderer_get_size(cell, tree, nullptr, nullptr, nullptr, &w, &h);
        // With an icon 16 wide, a name 100 wide, a focus line of 1 and a spacing of 2, the icon
        // adds 18 and the name 104, which makes 122; a separator of 2 then brings the column to
        // 124.
        width += w + 2 * focus_line_width + (first_cell ? 0 : gtk_tree_view_column_get_spacing(column));
        cell_height = MAX(cell_height, h + 2 * focus_line_width);
        first_cell = false;
      }
      g_list_free(cells);
      widths[i] = MAX(widths[i], width + separator);
      row_height = MAX(row_height, cell_height + vertical_separator);
    }
    // Counts at least 1 pixel, so that the loop ends after about a view's height of rows even if
    // every column is hidden, and does not walk a whole large folder.
    height += MAX(row_height, 1);
  }
}

// Called when the tree view has been given a model: paints its first screen with fixed sizes when
// the columns grow.
void paint_first_screen_fixed(MorvekDetailsView *view, GtkTreeView *tree) {
  MorvekDetailsViewPrivate *priv = view->priv;
  GtkTreeModel *model = gtk_tree_view_get_model(tree);
  if (priv->fixed_columns || !model || !gtk_widget_get_realized(GTK_WIDGET(tree))) return;
  if (gtk_tree_model_iter_n_children(model, nullptr) == 0) return;
  gint widths[MORVEK_N_VISIBLE_COLUMNS];
  fit_first_screen(view, model, widths);
  // Growing again measures every row afresh, which forgets what an earlier folder's rows or the
  // user's dragging gave a column; a column that holds more than this screen needs keeps the
  // tree view's own way.
  for (gint i = 0; i < MORVEK_N_VISIBLE_COLUMNS; ++i) {
    // This loop changes nothing, so returning from it leaves the whole tree growing as before.
    GtkTreeViewColumn *column = priv->columns[i];
    if (gtk_tree_view_column_get_visible(column) && (column->use_resized_width || column->requested_width > widths[i]))
      return;
  }
  // A column can be wider on screen than it asked for, as when the last one is stretched to fill
  // the view. With 120 fitted and 400 on screen it is fixed at 400, so nothing jumps.
  for (gint i = 0; i < MORVEK_N_VISIBLE_COLUMNS; ++i)
    widths[i] = MAX(widths[i], gtk_tree_view_column_get_width(priv->columns[i]));
  // Hidden columns get a fixed size too, as fixed height mode checks the sizing of every column.
  // GTK refuses a fixed width below 1, hence the MAX.
  for (gint i = 0; i < MORVEK_N_VISIBLE_COLUMNS; ++i) {
    gtk_tree_view_column_set_sizing(priv->columns[i], GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(priv->columns[i], MAX(widths[i], 1));
  }
  gtk_tree_view_set_fixed_height_mode(tree, TRUE);
  // Below the priorities of resizing and redrawing, so that it runs once the first screen is out.
  if (!priv->grow_again_id)
    priv->grow_again_id = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer data) -> gboolean {
      auto *view = MORVEK_DETAILS_VIEW(data);
      // The source ends with this call; a leftover id would make grow_columns remove the source it
      // is running from.
      view->priv->grow_again_id = 0;
      grow_columns(view);
      return FALSE;
    }, view, nullptr);
}

void set_fixed_columns(MorvekDetailsView *view, gboolean fixed) {
  MorvekDetailsViewPrivate *priv = view->priv;
  fixed = !!fixed;
  if (priv->fixed_columns == fixed) return;
  // Ends a first screen that is still painted with fixed sizes. Otherwise its idle would later set
  // the columns growing again against the user's setting.
  if (priv->grow_again_id) grow_columns(view);
  priv->fixed_columns = fixed;
  for (gint i = 0; i < MORVEK_N_VISIBLE_COLUMNS; ++i) {
    GtkTreeViewColumn *column = priv->columns[i];
    if (fixed) {
      // Freezes the column at its width on screen. Before the first allocation that width is 0,
      // and the one saved in the column model takes its place.
      gint width = gtk_tree_view_column_get_width(column);
      if (width <= 0) width = morvek_column_model_get_column_width(priv->column_model, MorvekColumn(i));
      gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
      gtk_tree_view_column_set_fixed_width(column, MAX(width, 1));
    } else {
      gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_GROW_ONLY);
    }
  }
  // Comes after the loop because switching the mode on requires the columns to be fixed by then.
  gtk_tree_view_set_fixed_height_mode(tree_of(MORVEK_STANDARD_VIEW(view)), fixed);
  g_object_notify(G_OBJECT(view), "fixed-columns");
}

void zoom_changed(MorvekStandardView *view) {
  const gint level = morvek_view_get_zoom_level(MORVEK_VIEW(view));
  morvek_standard_view_set_font_size(view, 2 * level + 10);
  GtkTreeView *tree = tree_of(view);
  GtkTreePath *path = nullptr;
  GtkTreeViewColumn *column = nullptr;
  // Remembers the row in the middle of the view, to put it back there after the resize. The bin
  // window starts below the column titles and moves with scrolling, so widget coordinates have to
  // be converted. If no row is in the middle, path stays null and nothing is scrolled.
  if (gtk_widget_get_realized(GTK_WIDGET(tree))) {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(tree), &a);
    gint bx, by;
    gtk_tree_view_convert_widget_to_bin_window_coords(tree, a.width / 2, a.height / 2, &bx, &by);
    gtk_tree_view_get_path_at_pos(tree, bx, by, &path, &column, nullptr, nullptr);
  }
  GList *columns = gtk_tree_view_get_columns(tree);
  for (GList *lp = columns; lp; lp = lp->next) {
    auto *tree_column = GTK_TREE_VIEW_COLUMN(lp->data);
    GList *cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(tree_column));
    // Setting a cell data function marks the column's sizes as out of date even if the function is
    // null. The columns take their values from attributes, so nothing is lost here.
    if (cells) gtk_tree_view_column_set_cell_data_func(tree_column, GTK_CELL_RENDERER(cells->data), nullptr, nullptr,
                                                       nullptr);
    g_list_free(cells);
  }
  g_list_free(columns);
  // Growing columns do not shrink by themselves; this makes them start afresh, so that zooming out
  // can narrow them.
  gtk_tree_view_columns_autosize(tree);
  if (path) {
    gtk_tree_view_scroll_to_cell(tree, path, column, TRUE, 0.5f, 0.5f);
    gtk_tree_path_free(path);
  }
}

// Events.

void row_activated(GtkTreeView *tree, GtkTreePath *path, GtkTreeViewColumn *, MorvekStandardView *view) {
  // The "open" action is not given a path, so the activated row is first made the whole selection.
  GtkTreeSelection *selection = gtk_tree_view_get_selection(tree);
  gtk_tree_selection_unselect_all(selection);
  gtk_tree_selection_select_path(selection, path);
  if (view->ui_manager)
    if (GtkAction *action = morvek_gtk_ui_manager_get_action_by_name(view->ui_manager, "open"))
      gtk_action_activate(action);
}

gboolean key_press(GtkWidget *, GdkEventKey *event, MorvekStandardView *view) {
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (event->keyval == GDK_KEY_Menu || (event->keyval == GDK_KEY_F10 && (mods & GDK_SHIFT_MASK))) {
    morvek_standard_view_context_menu(view, 0, event->time);
    return TRUE;
  }
  return FALSE;
}

gboolean button_press(GtkWidget *widget, GdkEventButton *event, MorvekStandardView *view) {
  GtkTreeView *tree = GTK_TREE_VIEW(widget);
  // Clicks on the column titles arrive with another window and are left to the tree view. Past
  // this test, event->x and event->y are bin window coordinates, as the row lookup needs.
  if (event->window != gtk_tree_view_get_bin_window(tree)) return FALSE;
  GtkTreeSelection *selection = gtk_tree_view_get_selection(tree);
  GtkTreePath *path = nullptr;
  const bool on_row =
      gtk_tree_view_get_path_at_pos(tree, gint(event->x), gint(event->y), &path, nullptr, nullptr, nullptr);
  // A plain click on the empty part clears the selection, whichever button it was. For the right
  // button this matters at once, since the context menu chooses between file and folder by the
  // selection; with a modifier such as Ctrl held the selection stays.
  if (!on_row && (event->state & gtk_accelerator_get_default_mod_mask()) == 0)
    gtk_tree_selection_unselect_all(selection);

  gboolean handled = FALSE;
  if (event->type == GDK_BUTTON_PRESS && event->button == 3) {
    if (on_row) {
      // A right click on a selected row keeps the whole selection, so the menu acts on it. On
      // another row it replaces the selection, or adds to it with Ctrl.
      if (!gtk_tree_selection_path_is_selected(selection, path)) {
        if (!(event->state & GDK_CONTROL_MASK)) gtk_tree_selection_unselect_all(selection);
        gtk_tree_selection_select_path(selection, path);
      }
      morvek_standard_view_queue_popup(view, event);
    } else {
      morvek_standard_view_context_menu(view, 3, event->time);
    }
    handled = TRUE;
  } else if (event->button == 2 && (event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS)) {
    if (on_row) {
      gtk_tree_selection_unselect_all(selection);
      gtk_tree_selection_select_path(selection, path);
      const bool single_click = zub_tree_view_get_single_click(ZUB_TREE_VIEW(tree));
      if (event->type == GDK_2BUTTON_PRESS || single_click) {
        GtkTreeIter iter;
        MorvekFile *file = nullptr;
        if (gtk_tree_model_get_iter(GTK_TREE_MODEL(view->model), &iter, path))
          gtk_tree_model_get(GTK_TREE_MODEL(view->model), &iter, MORVEK_COLUMN_FILE, &file, -1);
        const gchar *name = file && morvek_file_is_directory(file) ? "open-in-new-window" : "open";
        if (file) g_object_unref(file);
        if (view->ui_manager)
          if (GtkAction *action = morvek_gtk_ui_manager_get_action_by_name(view->ui_manager, name))
            gtk_action_activate(action);
      }
    }
    handled = TRUE;
  }
  if (path) gtk_tree_path_free(path);
  return handled;
}

void set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  if (prop_id == PROP_FIXED_COLUMNS)
    set_fixed_columns(MORVEK_DETAILS_VIEW(object), g_value_get_boolean(value));
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
}

void get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  if (prop_id == PROP_FIXED_COLUMNS)
    g_value_set_boolean(value, MORVEK_DETAILS_VIEW(object)->priv->fixed_columns);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
}

void setup_columns(GtkAction *, MorvekStandardView *view) { morvek_show_column_editor(view); }

void dispose(GObject *object) {
  MorvekDetailsViewPrivate *priv = MORVEK_DETAILS_VIEW(object)->priv;
  // The idle holds a bare pointer to the view, so it must not outlive it. Dispose can run more
  // than once; the zeroed id keeps the source from being removed twice.
  if (priv->grow_again_id) {
    g_source_remove(priv->grow_again_id);
    priv->grow_again_id = 0;
  }
  // The default column model can outlive this view, and its "columns-changed" handler has the view
  // as bare data. The reference to the model itself is dropped by the private data's destructor.
  if (priv->column_model)
    g_signal_handlers_disconnect_matched(priv->column_model, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, object);
  G_OBJECT_CLASS(morvek_details_view_parent_class)->dispose(object);
}

}  // namespace

static void morvek_details_view_class_init(MorvekDetailsViewClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->set_property = set_property;
  gobject_class->get_property = get_property;
  gobject_class->dispose = dispose;
  auto *view_class = MORVEK_STANDARD_VIEW_CLASS(klass);
  view_class->connect_ui_manager = connect_ui_manager;
  view_class->disconnect_ui_manager = disconnect_ui_manager;
  view_class->get_selected_items = get_selected_items;
  view_class->select_all = select_all;
  view_class->unselect_all = unselect_all;
  view_class->select_path = select_path;
  view_class->unselect_path = unselect_path;
  view_class->path_is_selected = path_is_selected;
  view_class->set_cursor = set_cursor;
  view_class->scroll_to_path = scroll_to_path;
  view_class->get_path_at_pos = get_path_at_pos;
  view_class->get_visible_range = get_visible_range;
  view_class->highlight_path = highlight_path;
  view_class->zoom_level_property_name = "last-details-view-zoom-level";
  g_object_class_install_property(gobject_class, PROP_FIXED_COLUMNS,
                                  g_param_spec_boolean("fixed-columns", "fixed-columns", "fixed-columns", FALSE,
                                                       GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

static void morvek_details_view_init(MorvekDetailsView *self) {
  self->priv = morvek_details_view_get_instance_private(self);
  MorvekDetailsViewPrivate *priv = self->priv;
  auto *view = MORVEK_STANDARD_VIEW(self);
  g_signal_connect(self, "notify::zoom-level", G_CALLBACK(+[](GObject *o, GParamSpec *) {
                     zoom_changed(MORVEK_STANDARD_VIEW(o));
                   }),
                   nullptr);
  const GtkActionEntry entry = {"setup-columns", nullptr, N_("Configure _Columns..."), nullptr,
                                N_("Configure the columns in the detailed list view"), G_CALLBACK(setup_columns)};
  gtk_action_group_add_actions(view->action_group, &entry, 1, view);

  GtkWidget *tree = zub_tree_view_new();
  // Runs whenever the tree's model changes. GTK resets the search column at that point, so finding
  // a file by typing its name needs it set again.
  g_signal_connect(tree, "notify::model", G_CALLBACK(+[](GObject *o, GParamSpec *, MorvekDetailsView *view) {
                     gtk_tree_view_set_search_column(GTK_TREE_VIEW(o), MORVEK_COLUMN_NAME);
                     paint_first_screen_fixed(view, GTK_TREE_VIEW(o));
                   }),
                   self);
  g_signal_connect(tree, "button-press-event", G_CALLBACK(button_press), view);
  g_signal_connect(tree, "key-press-event", G_CALLBACK(key_press), view);
  g_signal_connect(tree, "row-activated", G_CALLBACK(row_activated), view);
  gtk_container_add(GTK_CONTAINER(view), tree);
  gtk_widget_show(tree);
  gtk_tree_view_set_rules_hint(GTK_TREE_VIEW(tree), TRUE);
  gtk_tree_view_set_enable_search(GTK_TREE_VIEW(tree), TRUE);

  priv->column_model = morvek_column_model_get_default();
  g_signal_connect_swapped(priv->column_model, "columns-changed", G_CALLBACK(layout_columns), self);

  // One right-aligned and one left-aligned renderer serve the text columns together, which works
  // because a column loads a row's values right before it measures or draws a cell.
  GtkCellRenderer *right = morvek_text_renderer_new();
  g_object_set(right, "xalign", 1.0f, nullptr);
  GtkCellRenderer *left = morvek_text_renderer_new();
  g_object_set(left, "xalign", 0.0f, nullptr);
  for (gint i = 0; i < MORVEK_N_VISIBLE_COLUMNS; ++i) {
    GtkTreeViewColumn *column = gtk_tree_view_column_new();
    priv->columns[i] = GTK_TREE_VIEW_COLUMN(g_object_ref_sink(column));
    gtk_tree_view_column_set_min_width(column, 50);
    gtk_tree_view_column_set_resizable(column, TRUE);
    // The visible columns have the same numbers in the file model as here, so i serves as sort
    // column, as text column below and as index into the column model.
    gtk_tree_view_column_set_sort_column_id(column, i);
    gtk_tree_view_column_set_title(column, morvek_column_model_get_column_name(priv->column_model, MorvekColumn(i)));
    if (i == MORVEK_COLUMN_NAME) {
      gtk_tree_view_column_set_spacing(column, 2);
      gtk_tree_view_column_pack_start(column, view->icon_renderer, FALSE);
      gtk_tree_view_column_set_attributes(column, view->icon_renderer, "file", MORVEK_COLUMN_FILE, nullptr);
      g_object_set(view->name_renderer, "xalign", 0.0f, nullptr);
      gtk_tree_view_column_pack_start(column, view->name_renderer, TRUE);
      gtk_tree_view_column_set_attributes(column, view->name_renderer, "file", MORVEK_COLUMN_FILE, nullptr);
    } else {
      GtkCellRenderer *cell = i == MORVEK_COLUMN_SIZE ? right : left;
      gtk_tree_view_column_pack_start(column, cell, TRUE);
      gtk_tree_view_column_set_attributes(column, cell, "text", i, nullptr);
    }
    gtk_tree_view_append_column(GTK_TREE_VIEW(tree), column);
    g_signal_connect(column, "notify::width", G_CALLBACK(column_width_changed), self);
  }

  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree)), GTK_SELECTION_MULTIPLE);
  g_signal_connect_swapped(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree)), "changed",
                           G_CALLBACK(morvek_standard_view_selection_changed), view);

  layout_columns(self);
  // Left until the columns are in the tree: a value coming through the binding goes to
  // set_fixed_columns, which works on both.
  zub_binding_new(G_OBJECT(view->preferences), "last-details-view-fixed-columns", G_OBJECT(self), "fixed-columns");

  AtkObject *accessible = gtk_widget_get_accessible(GTK_WIDGET(self));
  atk_object_set_name(accessible, _("Details view"));
  atk_object_set_description(accessible, _("Detailed directory listing"));
  atk_object_set_role(accessible, ATK_ROLE_DIRECTORY_PANE);
}
