// The widget library ("zub"): the toolkit layer that the whole program goes through instead of
// touching GTK+ 2 structure fields, the GTK helpers shared by the widgets, type registration
// shortcuts, the library's text domain and data folder, and default slot functions.
// Memory and string helpers live in support/strings.h, bindings in support/binding.h and image
// operations in support/pixbuf.h.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

/* Widget state and flags. */
GtkStateType zub_gtk_widget_get_state(GtkWidget *widget);
gboolean zub_gtk_widget_has_focus(GtkWidget *widget);
gboolean zub_gtk_widget_get_mapped(GtkWidget *widget);
gboolean zub_gtk_widget_get_visible(GtkWidget *widget);
gboolean zub_gtk_widget_get_realized(GtkWidget *widget);
gboolean zub_gtk_widget_is_toplevel(GtkWidget *widget);
/* The widget's own flag. */
gboolean zub_gtk_widget_get_sensitive(GtkWidget *widget);
/* The widget's own flag and its parent's both set. */
gboolean zub_gtk_widget_is_sensitive(GtkWidget *widget);
void zub_gtk_widget_set_has_window(GtkWidget *widget, gboolean has_window);
void zub_gtk_widget_set_realized(GtkWidget *widget, gboolean realized);
void zub_gtk_widget_set_can_focus(GtkWidget *widget, gboolean can_focus);

/* Widget fields. */
GtkStyle *zub_gtk_widget_get_style(GtkWidget *widget);
/* Stores the style field only; takes over no reference. */
void zub_gtk_widget_store_style(GtkWidget *widget, GtkStyle *style);
GdkWindow *zub_gtk_widget_get_window(GtkWidget *widget);
void zub_gtk_widget_set_window(GtkWidget *widget, GdkWindow *window);
GtkAllocation zub_gtk_widget_get_allocation(GtkWidget *widget);
void zub_gtk_widget_set_allocation(GtkWidget *widget, gint x, gint y, gint width, gint height);
gint zub_gtk_widget_get_child_requisition_width(GtkWidget *widget);
void zub_gtk_widget_size_request(GtkWidget *widget, GtkRequisition *requisition);
void zub_gtk_widget_class_set_size_request(GtkWidgetClass *klass,
                                           void (*size_request)(GtkWidget *widget, GtkRequisition *requisition));

/* Adjustments. The setters store the field and emit neither "changed" nor "value-changed". */
gdouble zub_gtk_adjustment_get_value(GtkAdjustment *adjustment);
gdouble zub_gtk_adjustment_get_lower(GtkAdjustment *adjustment);
gdouble zub_gtk_adjustment_get_upper(GtkAdjustment *adjustment);
gdouble zub_gtk_adjustment_get_page_size(GtkAdjustment *adjustment);
void zub_gtk_adjustment_set_value(GtkAdjustment *adjustment, gdouble value);
void zub_gtk_adjustment_set_lower(GtkAdjustment *adjustment, gdouble lower);
void zub_gtk_adjustment_set_upper(GtkAdjustment *adjustment, gdouble upper);
void zub_gtk_adjustment_set_page_size(GtkAdjustment *adjustment, gdouble page_size);
void zub_gtk_adjustment_set_page_increment(GtkAdjustment *adjustment, gdouble page_increment);
void zub_gtk_adjustment_set_step_increment(GtkAdjustment *adjustment, gdouble step_increment);

/* Cell renderers. The setters store the fields and emit no notification. */
gfloat zub_gtk_cell_renderer_get_xalign(GtkCellRenderer *cell);
gfloat zub_gtk_cell_renderer_get_yalign(GtkCellRenderer *cell);
gint zub_gtk_cell_renderer_get_xpad(GtkCellRenderer *cell);
gint zub_gtk_cell_renderer_get_ypad(GtkCellRenderer *cell);
gboolean zub_gtk_cell_renderer_get_visible(GtkCellRenderer *cell);
GtkCellRendererMode zub_gtk_cell_renderer_get_mode(GtkCellRenderer *cell);
gboolean zub_gtk_cell_renderer_get_sensitive(GtkCellRenderer *cell);
gboolean zub_gtk_cell_renderer_get_is_expanded(GtkCellRenderer *cell);
void zub_gtk_cell_renderer_set_mode(GtkCellRenderer *cell, GtkCellRendererMode mode);
void zub_gtk_cell_renderer_set_padding(GtkCellRenderer *cell, gint xpad, gint ypad);
void zub_gtk_cell_renderer_set_visible(GtkCellRenderer *cell, gboolean visible);

/* Drag and drop. */
GdkWindow *zub_gdk_drag_context_get_source_window(GdkDragContext *context);
GdkDragAction zub_gdk_drag_context_get_actions(GdkDragContext *context);
GdkDragAction zub_gdk_drag_context_get_suggested_action(GdkDragContext *context);
gint zub_gtk_selection_data_get_format(GtkSelectionData *selection_data);
/* Negative when there is no data. */
gint zub_gtk_selection_data_get_length(GtkSelectionData *selection_data);
GdkAtom zub_gtk_selection_data_get_target(GtkSelectionData *selection_data);
const guchar *zub_gtk_selection_data_get_data(GtkSelectionData *selection_data);

/* Dialogs, entries, windows. */
GtkWidget *zub_gtk_dialog_get_content_area(GtkDialog *dialog);
GtkWidget *zub_gtk_dialog_get_action_area(GtkDialog *dialog);
/* In characters. */
guint16 zub_gtk_entry_get_text_length(GtkEntry *entry);
gboolean zub_gtk_entry_get_editing_canceled(GtkEntry *entry);
GdkWindow *zub_gtk_entry_get_text_window(GtkEntry *entry);
/* NULL when the window belongs to no group of its own. */
GtkWindowGroup *zub_gtk_window_get_group(GtkWindow *window);

/* GDK shortcuts. */
void zub_gdk_draw_pixbuf(GdkDrawable *drawable, GdkPixbuf *pixbuf, gint src_x, gint src_y, gint dest_x, gint dest_y,
                         gint width, gint height);
void zub_gdk_draw_rectangle(GdkDrawable *drawable, GdkGC *gc, gboolean filled, gint x, gint y, gint width, gint height);
void zub_gdk_drawable_get_size(GdkDrawable *drawable, gint *width, gint *height);
GdkScreen *zub_gdk_drawable_get_screen(GdkDrawable *drawable);
GdkDisplay *zub_gdk_drawable_get_display(GdkDrawable *drawable);
GdkRegion *zub_gdk_region_rectangle(const GdkRectangle *rectangle);
gboolean zub_gdk_region_union_with_rect(GdkRegion *region, const GdkRectangle *rectangle);
GdkAtom zub_gdk_atom_intern(const gchar *atom_name);
void zub_gdk_cursor_unref(GdkCursor *cursor);

/* Tooltips and objects. */
GtkTooltips *zub_gtk_tooltips_new(void);
void zub_gtk_tooltips_set_tip(GtkTooltips *tooltips, GtkWidget *widget, const gchar *tip_text);
GtkTooltips *zub_gtk_tooltips_ref_sink(GtkTooltips *tooltips);
void zub_gtk_tooltips_unref(GtkTooltips *tooltips);
void zub_gtk_object_destroy(GtkObject *object);

/* GTK helpers. */

/* Returns the object, now owned by the caller: a floating object loses its floating state, any
 * other gains a reference. */
gpointer zub_gtk_object_ref_sink(gpointer object);
/* Takes ownership as zub_gtk_object_ref_sink and destroys and releases the object from an idle
 * callback that runs before redraws. */
void zub_zub_object_destroy_later(GtkObject *object);
/* Activates the first member of the action's group whose "value" equals value; when none does,
 * every member ends up inactive. */
void zub_gtk_radio_action_set_current_value(GtkRadioAction *action, gint value);
/* Installs the thumbnail preview widget on the chooser and keeps it fed with the chooser's
 * preview URI (or its current URI). Does nothing while no preview widget is registered below. */
void zub_gtk_file_chooser_add_thumbnail_preview(GtkFileChooser *chooser);
/* The thumbnail preview widget registers itself here: how to create one and how to hand it a URI. */
typedef GtkWidget *(*ZubThumbnailPreviewNewFunc)(void);
typedef void (*ZubThumbnailPreviewSetUriFunc)(GtkWidget *preview, const gchar *uri);
void _zub_thumbnail_preview_register(ZubThumbnailPreviewNewFunc new_func, ZubThumbnailPreviewSetUriFunc set_uri);
/* TRUE when an absolute path loads as an image or a name is in the default icon theme. */
gboolean zub_gtk_icon_exists(const gchar *icon);
void _zub_gtk_widget_send_focus_change(GtkWidget *widget, gboolean in);

/* Type registration shortcuts used by every get_type of the widget library. */
GType _zub_g_type_register_simple(GType type_parent, const gchar *type_name_static, guint class_size,
                                  gpointer class_init, guint instance_size, gpointer instance_init);
void _zub_g_type_add_interface_simple(GType instance_type, GType interface_type,
                                      GInterfaceInitFunc interface_init_func);

/* Binds the text domain "Quembrit" to the system locale folder with codeset UTF-8, unless the
 * program bound it already (start-up binds it to the installed locale folder first and calls
 * _zub_i18n_mark_bound; a binding made without that call is detected and kept as well). */
void _zub_i18n_init(void);
void _zub_i18n_mark_bound(void);

/* The program's data folder, set once by start-up; NULL until then. */
void zub_set_data_dir(const gchar *data_dir);
const gchar *zub_get_data_dir(void);

/* Default functions for interface and class slots. */
void zub_noop(void);
gpointer zub_noop_null(void);
gboolean zub_noop_true(void);
gboolean zub_noop_false(void);
gint zub_noop_one(void);
gint zub_noop_zero(void);

/* Locked atomics; zub_atomic_dec returns TRUE when the value reached 0. */
void zub_atomic_inc(gint *value);
gboolean zub_atomic_dec(gint *value);

G_END_DECLS
