/*
 * Puts plain functions in front of GTK+ 2 calls and structure fields, and adds helpers for radio
 * groups, file previews, icons, focus events, type registration and translation. A direct field
 * write tells nobody, so the caller must emit signals, redraw or lay out again where that matters.
 * Three pieces of state are shared by the whole process: the preview hooks, the translation
 * once-flag and the data folder. The hooks must be registered before a chooser asks for a preview,
 * and a program with its own text domain binding marks it before _zub_i18n_init first runs.
 */
#include "widgets/compat.h"

#include <glib/gi18n-lib.h>

#include <libintl.h>

#include <cstring>

#include "util/check.h"

// The accessors go through GTK's own accessor calls where GTK+ 2.24 has one that neither emits
// nor notifies; the field setters that must stay silent write the field themselves.

GtkStateType zub_gtk_widget_get_state(GtkWidget *widget) { return gtk_widget_get_state(widget); }
gboolean zub_gtk_widget_has_focus(GtkWidget *widget) { return gtk_widget_has_focus(widget); }
gboolean zub_gtk_widget_get_mapped(GtkWidget *widget) { return gtk_widget_get_mapped(widget); }
gboolean zub_gtk_widget_get_visible(GtkWidget *widget) { return gtk_widget_get_visible(widget); }
gboolean zub_gtk_widget_get_realized(GtkWidget *widget) { return gtk_widget_get_realized(widget); }
gboolean zub_gtk_widget_is_toplevel(GtkWidget *widget) { return gtk_widget_is_toplevel(widget); }
gboolean zub_gtk_widget_get_sensitive(GtkWidget *widget) { return gtk_widget_get_sensitive(widget); }
gboolean zub_gtk_widget_is_sensitive(GtkWidget *widget) { return gtk_widget_is_sensitive(widget); }
void zub_gtk_widget_set_has_window(GtkWidget *widget, gboolean has_window) {
  gtk_widget_set_has_window(widget, has_window);
}
void zub_gtk_widget_set_realized(GtkWidget *widget, gboolean realized) { gtk_widget_set_realized(widget, realized); }
void zub_gtk_widget_set_can_focus(GtkWidget *widget, gboolean can_focus) {
  // gtk_widget_set_can_focus notifies "can-focus" and queues a resize; the widgets call this from
  // their init, where only the flag matters.
  if (can_focus)
    GTK_WIDGET_SET_FLAGS(widget, GTK_CAN_FOCUS);
  else
    GTK_WIDGET_UNSET_FLAGS(widget, GTK_CAN_FOCUS);
}

GtkStyle *zub_gtk_widget_get_style(GtkWidget *widget) { return gtk_widget_get_style(widget); }
// The style held before is neither detached nor unreferenced here; the caller looks after both.
void zub_gtk_widget_store_style(GtkWidget *widget, GtkStyle *style) { widget->style = style; }
GdkWindow *zub_gtk_widget_get_window(GtkWidget *widget) { return gtk_widget_get_window(widget); }
// Overwrites the pointer without releasing the window that was there before.
void zub_gtk_widget_set_window(GtkWidget *widget, GdkWindow *window) { widget->window = window; }
// Returns a copy, so changing the result does not move the widget.
GtkAllocation zub_gtk_widget_get_allocation(GtkWidget *widget) { return widget->allocation; }
// Records the rectangle and nothing more: no size-allocate is emitted, no window is moved and no
// child is laid out.
void zub_gtk_widget_set_allocation(GtkWidget *widget, gint x, gint y, gint width, gint height) {
  widget->allocation.x = x;
  widget->allocation.y = y;
  widget->allocation.width = width;
  widget->allocation.height = height;
}
// Reads the size cached by the last size request, or one forced with gtk_widget_set_size_request,
// and does not compute a new one. The widget must therefore have been asked for its size earlier.
gint zub_gtk_widget_get_child_requisition_width(GtkWidget *widget) {
  GtkRequisition requisition;
  gtk_widget_get_child_requisition(widget, &requisition);
  return requisition.width;
}
void zub_gtk_widget_size_request(GtkWidget *widget, GtkRequisition *requisition) {
  gtk_widget_size_request(widget, requisition);
}
// Meant for class_init: a subclass copies its parent's slots when its own class is set up, so a
// later change here would not reach it.
void zub_gtk_widget_class_set_size_request(GtkWidgetClass *klass,
                                           void (*size_request)(GtkWidget *widget, GtkRequisition *requisition)) {
  klass->size_request = size_request;
}

gdouble zub_gtk_adjustment_get_value(GtkAdjustment *adjustment) { return adjustment->value; }
gdouble zub_gtk_adjustment_get_lower(GtkAdjustment *adjustment) { return adjustment->lower; }
gdouble zub_gtk_adjustment_get_upper(GtkAdjustment *adjustment) { return adjustment->upper; }
gdouble zub_gtk_adjustment_get_page_size(GtkAdjustment *adjustment) { return adjustment->page_size; }
// Nothing is clamped by these setters, so the caller keeps value between lower and upper -
// page_size: with 0, 100 and 20 the highest value is 80. Listeners such as scrollbars learn of the
// new numbers when the caller emits the signals afterwards.
void zub_gtk_adjustment_set_value(GtkAdjustment *adjustment, gdouble value) { adjustment->value = value; }
void zub_gtk_adjustment_set_lower(GtkAdjustment *adjustment, gdouble lower) { adjustment->lower = lower; }
void zub_gtk_adjustment_set_upper(GtkAdjustment *adjustment, gdouble upper) { adjustment->upper = upper; }
void zub_gtk_adjustment_set_page_size(GtkAdjustment *adjustment, gdouble page_size) {
  adjustment->page_size = page_size;
}
void zub_gtk_adjustment_set_page_increment(GtkAdjustment *adjustment, gdouble page_increment) {
  adjustment->page_increment = page_increment;
}
void zub_gtk_adjustment_set_step_increment(GtkAdjustment *adjustment, gdouble step_increment) {
  adjustment->step_increment = step_increment;
}

gfloat zub_gtk_cell_renderer_get_xalign(GtkCellRenderer *cell) { return cell->xalign; }
gfloat zub_gtk_cell_renderer_get_yalign(GtkCellRenderer *cell) { return cell->yalign; }
gint zub_gtk_cell_renderer_get_xpad(GtkCellRenderer *cell) { return cell->xpad; }
gint zub_gtk_cell_renderer_get_ypad(GtkCellRenderer *cell) { return cell->ypad; }
gboolean zub_gtk_cell_renderer_get_visible(GtkCellRenderer *cell) { return cell->visible; }
// The field is an unsigned bit field, which C++ does not convert to the enum without a cast.
GtkCellRendererMode zub_gtk_cell_renderer_get_mode(GtkCellRenderer *cell) {
  return static_cast<GtkCellRendererMode>(cell->mode);
}
gboolean zub_gtk_cell_renderer_get_sensitive(GtkCellRenderer *cell) { return cell->sensitive; }
gboolean zub_gtk_cell_renderer_get_is_expanded(GtkCellRenderer *cell) { return cell->is_expanded; }
void zub_gtk_cell_renderer_set_mode(GtkCellRenderer *cell, GtkCellRendererMode mode) { cell->mode = mode; }
// Both fields are 16 bits wide and unsigned, so padding has to lie between 0 and 65535; 65536
// would be stored as 0.
void zub_gtk_cell_renderer_set_padding(GtkCellRenderer *cell, gint xpad, gint ypad) {
  cell->xpad = xpad;
  cell->ypad = ypad;
}
// The field is a single bit, so the comparison is needed: a true value of 2 stored directly would
// keep just its lowest bit and read back as FALSE.
void zub_gtk_cell_renderer_set_visible(GtkCellRenderer *cell, gboolean visible) { cell->visible = visible != FALSE; }

GdkWindow *zub_gdk_drag_context_get_source_window(GdkDragContext *context) {
  return gdk_drag_context_get_source_window(context);
}
GdkDragAction zub_gdk_drag_context_get_actions(GdkDragContext *context) {
  return gdk_drag_context_get_actions(context);
}
GdkDragAction zub_gdk_drag_context_get_suggested_action(GdkDragContext *context) {
  return gdk_drag_context_get_suggested_action(context);
}
gint zub_gtk_selection_data_get_format(GtkSelectionData *selection_data) {
  return gtk_selection_data_get_format(selection_data);
}
gint zub_gtk_selection_data_get_length(GtkSelectionData *selection_data) {
  return gtk_selection_data_get_length(selection_data);
}
GdkAtom zub_gtk_selection_data_get_target(GtkSelectionData *selection_data) {
  return gtk_selection_data_get_target(selection_data);
}
// The bytes still belong to the selection data; they must not be freed, and must be copied if
// needed for longer.
const guchar *zub_gtk_selection_data_get_data(GtkSelectionData *selection_data) {
  return gtk_selection_data_get_data(selection_data);
}

GtkWidget *zub_gtk_dialog_get_content_area(GtkDialog *dialog) { return gtk_dialog_get_content_area(dialog); }
GtkWidget *zub_gtk_dialog_get_action_area(GtkDialog *dialog) { return gtk_dialog_get_action_area(dialog); }
guint16 zub_gtk_entry_get_text_length(GtkEntry *entry) { return gtk_entry_get_text_length(entry); }
gboolean zub_gtk_entry_get_editing_canceled(GtkEntry *entry) { return entry->editing_canceled; }
GdkWindow *zub_gtk_entry_get_text_window(GtkEntry *entry) { return gtk_entry_get_text_window(entry); }
GtkWindowGroup *zub_gtk_window_get_group(GtkWindow *window) {
  // gtk_window_get_group falls back to the default group; callers want to know whether there is one.
  return gtk_window_has_group(window) ? gtk_window_get_group(window) : nullptr;
}

void zub_gdk_draw_pixbuf(GdkDrawable *drawable, GdkPixbuf *pixbuf, gint src_x, gint src_y, gint dest_x, gint dest_y,
                         gint width, gint height) {
  // The second argument is the GC, which GDK uses here for clipping; without one the pixbuf is
  // drawn unclipped.
  gdk_draw_pixbuf(drawable, nullptr, pixbuf, src_x, src_y, dest_x, dest_y, width, height, GDK_RGB_DITHER_NORMAL, 0, 0);
}
void zub_gdk_draw_rectangle(GdkDrawable *drawable, GdkGC *gc, gboolean filled, gint x, gint y, gint width,
                            gint height) {
  gdk_draw_rectangle(drawable, gc, filled, x, y, width, height);
}
void zub_gdk_drawable_get_size(GdkDrawable *drawable, gint *width, gint *height) {
  gdk_drawable_get_size(drawable, width, height);
}
GdkScreen *zub_gdk_drawable_get_screen(GdkDrawable *drawable) { return gdk_drawable_get_screen(drawable); }
GdkDisplay *zub_gdk_drawable_get_display(GdkDrawable *drawable) { return gdk_drawable_get_display(drawable); }
GdkRegion *zub_gdk_region_rectangle(const GdkRectangle *rectangle) { return gdk_region_rectangle(rectangle); }
// The GDK call returns nothing, so the TRUE result is fixed and carries no information.
gboolean zub_gdk_region_union_with_rect(GdkRegion *region, const GdkRectangle *rectangle) {
  gdk_region_union_with_rect(region, rectangle);
  return TRUE;
}
// FALSE means the atom is created when it does not exist yet, so an unknown name does not come
// back as GDK_NONE.
GdkAtom zub_gdk_atom_intern(const gchar *atom_name) { return gdk_atom_intern(atom_name, FALSE); }
void zub_gdk_cursor_unref(GdkCursor *cursor) { gdk_cursor_unref(cursor); }

GtkTooltips *zub_gtk_tooltips_new(void) { return gtk_tooltips_new(); }
void zub_gtk_tooltips_set_tip(GtkTooltips *, GtkWidget *widget, const gchar *tip_text) {
  // The widget's own tooltip property is the toolkit's current road to the same tip; the
  // tooltips object stays only as the owner the callers hold.
  gtk_widget_set_tooltip_text(widget, tip_text);
}
// A new tooltips object is floating; this makes the caller its owner, to be matched by one
// zub_gtk_tooltips_unref.
GtkTooltips *zub_gtk_tooltips_ref_sink(GtkTooltips *tooltips) {
  return static_cast<GtkTooltips *>(g_object_ref_sink(tooltips));
}
void zub_gtk_tooltips_unref(GtkTooltips *tooltips) { g_object_unref(tooltips); }
void zub_gtk_object_destroy(GtkObject *object) { gtk_object_destroy(object); }

#define ZUB_IS_OBJECT(object) GTK_IS_OBJECT(object)

gpointer zub_gtk_object_ref_sink(gpointer object) {
  // The precondition messages quote these expressions as written.
  // clang-format off
  MK_RETURN_VAL_IF_FAIL(G_IS_OBJECT (object), nullptr);
  // clang-format on
  return g_object_ref_sink(object);
}

void zub_zub_object_destroy_later(GtkObject *object) {
  // The precondition messages quote these expressions as written.
  // clang-format off
  MK_RETURN_IF_FAIL(ZUB_IS_OBJECT (object));
  // clang-format on
  zub_gtk_object_ref_sink(object);
  // The idle source holds the reference taken above and gives it back through g_object_unref once
  // the source is removed. The object therefore stays valid throughout gtk_object_destroy, even if
  // every other owner lets go during it. Lower numbers run first, and G_PRIORITY_HIGH is -100
  // against 120 for GDK's redraws.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        gtk_object_destroy(GTK_OBJECT(data));
        // Ends the source after one run, which in turn triggers the unref.
        return FALSE;
      },
      object, g_object_unref);
}

void zub_gtk_radio_action_set_current_value(GtkRadioAction *action, gint value) {
  // The precondition messages quote these expressions as written.
  // clang-format off
  MK_RETURN_IF_FAIL(GTK_IS_RADIO_ACTION (action));
  // clang-format on
  GSList *group = gtk_radio_action_get_group(action);
  // The list belongs to the actions and is not freed here. With members valued 0, 1 and 2, asking
  // for 1 activates the second and returns; asking for 5 runs through the whole list and goes on
  // to the outsider below.
  for (GSList *l = group; l != nullptr; l = l->next) {
    gint member_value = 0;
    g_object_get(l->data, "value", &member_value, nullptr);
    if (member_value == value) {
      // Activating one member makes GTK switch off the one that was active, so no explicit
      // deactivation is needed.
      gtk_toggle_action_set_active(GTK_TOGGLE_ACTION(l->data), TRUE);
      return;
    }
  }
  // A radio action refuses to be switched off while no other member of its group is active, so a
  // member that no caller can see joins the group, takes the activation (which switches the
  // active member off and tells the group, reporting the value asked for) and leaves again.
  GtkRadioAction *outsider = gtk_radio_action_new("zub-radio-outsider", nullptr, nullptr, nullptr, value);
  // Joining must come before the activation: on its own, the outsider would become active without
  // switching off anything in the group.
  gtk_radio_action_set_group(outsider, gtk_radio_action_get_group(action));
  gtk_toggle_action_set_active(GTK_TOGGLE_ACTION(outsider), TRUE);
  gtk_radio_action_set_group(outsider, nullptr);
  g_object_unref(outsider);
}

namespace {

// Both hooks are nullptr until registration. They are shared by all choosers, and update_preview
// reads its hook on each call, so a later registration also affects choosers already set up.
ZubThumbnailPreviewNewFunc preview_new_func;
ZubThumbnailPreviewSetUriFunc preview_set_uri_func;

void update_preview(GtkFileChooser *chooser, GtkWidget *preview) {
  gchar *uri = gtk_file_chooser_get_preview_uri(chooser);
  // The chooser may have no preview URI and no selection either, in which case the hook receives
  // nullptr and must accept it.
  if (uri == nullptr) uri = gtk_file_chooser_get_uri(chooser);
  if (preview_set_uri_func != nullptr) preview_set_uri_func(preview, uri);
  // The string is freed as soon as the hook returns, so the hook has to copy whatever it wants to
  // keep.
  g_free(uri);
}

}  // namespace

void _zub_thumbnail_preview_register(ZubThumbnailPreviewNewFunc new_func, ZubThumbnailPreviewSetUriFunc set_uri) {
  preview_new_func = new_func;
  preview_set_uri_func = set_uri;
}

void zub_gtk_file_chooser_add_thumbnail_preview(GtkFileChooser *chooser) {
  // The precondition messages quote these expressions as written.
  // clang-format off
  MK_RETURN_IF_FAIL(GTK_IS_FILE_CHOOSER (chooser));
  // clang-format on
  if (preview_new_func == nullptr) return;
  GtkWidget *preview = preview_new_func();
  gtk_file_chooser_set_preview_widget(chooser, preview);
  gtk_file_chooser_set_preview_widget_active(chooser, TRUE);
  // Turns off the label with the file name that the chooser would otherwise put above the preview.
  gtk_file_chooser_set_use_preview_label(chooser, FALSE);
  gtk_widget_show(preview);
  g_signal_connect(chooser, "update-preview", G_CALLBACK(update_preview), preview);
  // The signal reports later changes only, so a file that is already selected needs this first
  // update by hand.
  update_preview(chooser, preview);
}

gboolean zub_gtk_icon_exists(const gchar *icon) {
  MK_RETURN_VAL_IF_FAIL(icon != NULL, FALSE);
  if (g_path_is_absolute(icon)) {
    // Decodes the whole image, so a file that exists but is damaged or of an unknown format also
    // gives FALSE. This makes the check costly for large files.
    GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(icon, nullptr);
    if (pixbuf != nullptr) {
      g_object_unref(pixbuf);
      return TRUE;
    }
    g_warning("Failed to load icon file %s", icon);
    return FALSE;
  }
  // Asks the theme of the default screen, which can differ from the theme of a widget shown on
  // another screen.
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), icon)) return TRUE;
  g_warning("Failed to load theme icon %s", icon);
  return FALSE;
}

void _zub_gtk_widget_send_focus_change(GtkWidget *widget, gboolean in) {
  // The precondition messages quote these expressions as written.
  // clang-format off
  MK_RETURN_IF_FAIL(GTK_IS_WIDGET (widget));
  // clang-format on
  GdkEvent *event = gdk_event_new(GDK_FOCUS_CHANGE);
  GdkWindow *window = gtk_widget_get_window(widget);
  // gdk_event_free drops a reference on the event's window, so one is taken for it here. An
  // unrealized widget has no window, and the field then stays nullptr.
  event->focus_change.window = window != nullptr ? GDK_WINDOW(g_object_ref(window)) : nullptr;
  event->focus_change.send_event = TRUE;
  // The field is 16 bits wide, so a true value such as 65536 would turn into 0 if it were stored
  // unchanged.
  event->focus_change.in = in ? TRUE : FALSE;
  // Sets or clears the has-focus flag, delivers the event and notifies "has-focus".
  gtk_widget_send_focus_change(widget, event);
  gdk_event_free(event);
}

GType _zub_g_type_register_simple(GType type_parent, const gchar *type_name_static, guint class_size,
                                  gpointer class_init, guint instance_size, gpointer instance_init) {
  // Zero-filled, so the type has no base or class finalizers, no class data and no value table.
  GTypeInfo info{};
  // GTypeInfo stores sizes in 16 bits, which limits class and instance structures to 65535 bytes.
  info.class_size = static_cast<guint16>(class_size);
  info.class_init = reinterpret_cast<GClassInitFunc>(class_init);
  info.instance_size = static_cast<guint16>(instance_size);
  info.instance_init = reinterpret_cast<GInstanceInitFunc>(instance_init);
  // The name is interned without a copy and must live as long as the process, as a string literal
  // does. GType refuses to register a name twice, so the caller keeps the returned id and
  // registers once.
  return g_type_register_static(type_parent, g_intern_static_string(type_name_static), &info, GTypeFlags(0));
}

// The instance type must be registered already, for example with the id that
// _zub_g_type_register_simple returned.
void _zub_g_type_add_interface_simple(GType instance_type, GType interface_type,
                                      GInterfaceInitFunc interface_init_func) {
  GInterfaceInfo info{};
  info.interface_init = interface_init_func;
  g_type_add_interface_static(instance_type, interface_type, &info);
}

namespace {

constexpr const char kSystemLocaleDir[] = "/usr/share/locale";
// 0 until the text domain is settled, then 1 for good; g_once_init_enter needs it to be static and
// to start at zero.
gsize i18n_done;

}  // namespace

void _zub_i18n_mark_bound(void) {
  // Enter returns TRUE for the first caller alone. Coming before _zub_i18n_init, this makes that
  // function return at once; coming after it, it changes nothing.
  if (g_once_init_enter(&i18n_done)) g_once_init_leave(&i18n_done, 1);
}

void _zub_i18n_init(void) {
  // Other threads wait here until the first one calls g_once_init_leave, so every path below has
  // to reach that call; an early return would leave them blocked.
  if (!g_once_init_enter(&i18n_done)) return;
  // bindtextdomain(pkg, NULL) answers the C library's default folder for an unbound domain, so a
  // different answer means the program bound it itself and that binding stays; binding the
  // default folder again changes nothing.
  const char *current = bindtextdomain(GETTEXT_PACKAGE, nullptr);
  if (current == nullptr || std::strcmp(current, kSystemLocaleDir) == 0)
    bindtextdomain(GETTEXT_PACKAGE, kSystemLocaleDir);
  // With nullptr the call just reports the codeset chosen so far, and NULL means none was chosen.
  // UTF-8 is what GTK expects in its texts, while a codeset set earlier is kept.
  if (bind_textdomain_codeset(GETTEXT_PACKAGE, nullptr) == nullptr) bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");
  g_once_init_leave(&i18n_done, 1);
}

namespace {
// An owned copy, replaced by zub_set_data_dir and handed out without a copy by zub_get_data_dir.
gchar *data_dir;
}

void zub_set_data_dir(const gchar *dir) {
  // The new copy is made before the old string is freed, so dir may be the very pointer that
  // zub_get_data_dir returned. A NULL dir clears the setting, because g_strdup(NULL) is NULL.
  // There is no lock, and pointers fetched earlier become invalid here.
  gchar *old = data_dir;
  data_dir = g_strdup(dir);
  g_free(old);
}

const gchar *zub_get_data_dir(void) { return data_dir; }

void zub_noop(void) {}
gpointer zub_noop_null(void) { return nullptr; }
gboolean zub_noop_true(void) { return TRUE; }
gboolean zub_noop_false(void) { return FALSE; }
gint zub_noop_one(void) { return 1; }
gint zub_noop_zero(void) { return 0; }

void zub_atomic_inc(gint *value) { g_atomic_int_inc(value); }
// When several threads drop a shared count, exactly one of them sees it reach 0 and can do the
// release: going from 2 to 1 returns FALSE, from 1 to 0 returns TRUE.
gboolean zub_atomic_dec(gint *value) { return g_atomic_int_dec_and_test(value); }
