/*
 * Measures, draws and edits a row's text as a GTK cell renderer. Measuring and drawing both begin
 * with set_widget, which binds a Pango layout and font metrics to the current widget, and then
 * load the row's text into that one shared layout. An edit begins in text_start_editing, which
 * hands the view an entry wired back to this renderer. It finishes in entry_editing_done, reached
 * from the entry's own signal, from a loss of focus or from the timer that follows a closed
 * context menu.
 */
#include "browser/text-renderer.h"

#include <cstring>
#include <new>

#include "browser/gtk-extensions.h"
#include "widgets/compat.h"

#include "util/gobject.h"

namespace {

enum {
  PROP_0,
  PROP_FOLLOW_PRELIT,
  PROP_FOLLOW_STATE,
  PROP_TEXT,
  PROP_WRAP_MODE,
  PROP_WRAP_WIDTH,
};

enum {
  EDITED,
  LAST_SIGNAL,
};

guint text_renderer_signals[LAST_SIGNAL];

// The entry carries its own copy of the row's path under this key; entry_editing_done reads it
// back to name the edited row.
constexpr const gchar *kPathKey = "morvek-text-renderer-path";

struct MorvekTextRendererPrivate {
  // Owned, and non-null exactly while widget is set.
  PangoLayout *layout;
  // A strong reference, dropped by set_widget.
  GtkWidget *widget;
  gchar *text;
  // Width and height are whole pixels, taken from the font of the bound widget.
  gint char_width;
  gint char_height;
  PangoWrapMode wrap_mode;
  // In pixels; a negative value means no wrapping.
  gint wrap_width;
  gboolean follow_state;
  // Room for the focus frame on one side, so sizes grow by twice this value.
  gint focus_width;
  gboolean follow_prelit;
  // Borrowed, not owned; entry_editing_done sets it back to null.
  GtkWidget *entry;
  // While TRUE, losing the focus does not end the edit, because the entry's own menu is what took
  // it.
  gboolean entry_menu_active;
  // 0 while no timer is pending; the timer's destroy notify resets it.
  guint entry_menu_popdown_timer_id;
};

}  // namespace

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekTextRenderer, morvek_text_renderer, GTK_TYPE_CELL_RENDERER, MorvekTextRendererPrivate)

namespace {

MorvekTextRendererPrivate *priv_of(gpointer renderer) {
  return static_cast<MorvekTextRendererPrivate *>(
      morvek_text_renderer_get_instance_private(MORVEK_TEXT_RENDERER(renderer)));
}

// An unset text is stored as null, which strlen-like calls and the entry could not take, so
// readers that need a string go through here.
const gchar *text_of(MorvekTextRendererPrivate *priv) { return priv->text != nullptr ? priv->text : ""; }

void set_widget(MorvekTextRenderer *renderer, GtkWidget *widget);

// Takes just the renderer so that it can serve as a swapped signal handler: the signal's further
// arguments are ignored.
void unbind(MorvekTextRenderer *renderer) { set_widget(renderer, nullptr); }

// The layout and the font metrics belong to one widget; a style change invalidates them.
void set_widget(MorvekTextRenderer *renderer, GtkWidget *widget) {
  MorvekTextRendererPrivate *priv = priv_of(renderer);
  // The usual case while a view draws row after row; layout and metrics are then reused.
  if (widget == priv->widget) return;
  if (priv->widget != nullptr) {
    // Matches function and data, so one call removes both the "destroy" and the "style-set"
    // handler. It must come before the reference is dropped, as the widget may go with it.
    g_signal_handlers_disconnect_by_func(priv->widget, reinterpret_cast<gpointer>(unbind), renderer);
    g_object_unref(priv->layout);
    g_object_unref(priv->widget);
    priv->layout = nullptr;
    priv->widget = nullptr;
  }
  if (widget == nullptr) return;

  // The reference keeps the widget valid until the handlers are disconnected; "destroy" releases
  // it early, so a closed view is not held by its renderer.
  priv->widget = GTK_WIDGET(g_object_ref(widget));
  g_signal_connect_swapped(widget, "destroy", G_CALLBACK(unbind), renderer);
  // Unbinding is enough here: the next measuring or drawing call binds again and reads the new
  // font.
  g_signal_connect_swapped(widget, "style-set", G_CALLBACK(unbind), renderer);

  priv->layout = gtk_widget_create_pango_layout(widget, nullptr);
  // The base direction comes from the widget's context instead of being guessed from the text of
  // each name.
  pango_layout_set_auto_dir(priv->layout, FALSE);
  // A line break inside a name then does not start a new paragraph.
  pango_layout_set_single_paragraph_mode(priv->layout, TRUE);

  PangoContext *context = gtk_widget_get_pango_context(widget);
  PangoFontMetrics *metrics = pango_context_get_metrics(context, zub_gtk_widget_get_style(widget)->font_desc,
                                                        pango_context_get_language(context));
  // Pango units are 1/1024 pixel, and adding 512 rounds to the nearest: 7680 units (7.5 pixels)
  // become 8192 / 1024 = 8.
  priv->char_width = (pango_font_metrics_get_approximate_char_width(metrics) + 512) / 1024;
  // Ascent and descent are summed before rounding, so just one rounding error can occur.
  priv->char_height = (pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics) + 512) / 1024;
  pango_font_metrics_unref(metrics);
  // Unwrapped text is one line high, so the height can be fixed. The width stays -1 and is still
  // asked of text_get_size.
  if (priv->wrap_width < 0) gtk_cell_renderer_set_fixed_size(GTK_CELL_RENDERER(renderer), -1, priv->char_height);

  gint focus_padding = 0, focus_line_width = 0;
  gtk_widget_style_get(widget, "focus-padding", &focus_padding, "focus-line-width", &focus_line_width, nullptr);
  priv->focus_width = focus_padding + focus_line_width;
}

// Shares out the free space by alignment, mirrored for right-to-left widgets. With a cell of 100,
// text of 60, padding of 2 and alignment 0.5, the offset is 0.5 * 36 = 18. Text larger than the
// cell gives a negative value, which becomes 0 so that its start stays visible. The padding itself
// is not part of the result; text_render adds it when it places the layout.
void offsets(GtkCellRenderer *renderer, GtkWidget *widget, const GdkRectangle *cell_area, gint text_width,
             gint text_height, gint *x_offset, gint *y_offset) {
  gfloat xalign = zub_gtk_cell_renderer_get_xalign(renderer);
  if (gtk_widget_get_direction(widget) == GTK_TEXT_DIR_RTL) xalign = 1.0f - xalign;
  const gint xpad = zub_gtk_cell_renderer_get_xpad(renderer), ypad = zub_gtk_cell_renderer_get_ypad(renderer);
  if (x_offset != nullptr) *x_offset = MAX(gint(xalign * gfloat(cell_area->width - text_width - 2 * xpad)), 0);
  if (y_offset != nullptr)
    *y_offset =
        MAX(gint(zub_gtk_cell_renderer_get_yalign(renderer) * gfloat(cell_area->height - text_height - 2 * ypad)), 0);
}

void text_get_size(GtkCellRenderer *renderer, GtkWidget *widget, GdkRectangle *cell_area, gint *x_offset,
                   gint *y_offset, gint *width, gint *height) {
  MorvekTextRendererPrivate *priv = priv_of(renderer);
  set_widget(MORVEK_TEXT_RENDERER(renderer), widget);

  gint text_width, text_height;
  // Wrapped text has to be laid out to learn its height. The estimate in the other branch adds
  // room for two characters: 10 characters of 7 pixels give 7 * 12 = 84.
  if (priv->wrap_width >= 0) {
    pango_layout_set_width(priv->layout, priv->wrap_width * PANGO_SCALE);
    pango_layout_set_wrap(priv->layout, priv->wrap_mode);
    pango_layout_set_text(priv->layout, text_of(priv), -1);
    pango_layout_get_pixel_size(priv->layout, &text_width, &text_height);
  } else {
    // Rows without wrapping are measured by estimate: laying out every name of a large folder
    // just to size the rows would cost more than drawing the visible ones.
    text_width = priv->char_width * (gint(g_utf8_strlen(text_of(priv), -1)) + 2);
    text_height = priv->char_height;
  }
  // Must match the growth in text_render, or the frame would not fit the space reserved here.
  if (priv->follow_state) {
    text_width += 2 * priv->focus_width;
    text_height += 2 * priv->focus_width;
  }
  if (width != nullptr) *width = text_width + 2 * zub_gtk_cell_renderer_get_xpad(renderer);
  if (height != nullptr) *height = text_height + 2 * zub_gtk_cell_renderer_get_ypad(renderer);
  // The offsets are written only when a cell area is given; without one the caller gets the size
  // alone.
  if (cell_area != nullptr) offsets(renderer, widget, cell_area, text_width, text_height, x_offset, y_offset);
}

void text_render(GtkCellRenderer *renderer, GdkWindow *window, GtkWidget *widget, GdkRectangle * /*background_area*/,
                 GdkRectangle *cell_area, GdkRectangle *expose_area, GtkCellRendererState flags) {
  MorvekTextRendererPrivate *priv = priv_of(renderer);
  set_widget(MORVEK_TEXT_RENDERER(renderer), widget);

  GtkStateType state;
  // Selection wins over the other states, also in an insensitive widget; it turns to the active
  // colour when the widget lacks the focus. The highlight flag counts only if the widget itself is
  // highlighted.
  if ((flags & GTK_CELL_RENDERER_SELECTED) != 0)
    state = zub_gtk_widget_has_focus(widget) ? GTK_STATE_SELECTED : GTK_STATE_ACTIVE;
  else if ((flags & GTK_CELL_RENDERER_PRELIT) != 0 && zub_gtk_widget_get_state(widget) == GTK_STATE_PRELIGHT)
    state = GTK_STATE_PRELIGHT;
  else
    state = zub_gtk_widget_get_state(widget) == GTK_STATE_INSENSITIVE ? GTK_STATE_INSENSITIVE : GTK_STATE_NORMAL;

  const bool underline = priv->follow_prelit && (flags & GTK_CELL_RENDERER_PRELIT) != 0;
  // Set on every draw, null included, because the layout is shared by the rows and would keep the
  // last row's underline.
  pango_layout_set_attributes(priv->layout, underline ? morvek_pango_attr_list_underline_single() : nullptr);
  if (priv->wrap_width < 0) {
    // -1 lifts a width that an earlier wrapped layout may have left behind.
    pango_layout_set_width(priv->layout, -1);
    pango_layout_set_wrap(priv->layout, PANGO_WRAP_CHAR);
  } else {
    pango_layout_set_width(priv->layout, priv->wrap_width * PANGO_SCALE);
    pango_layout_set_wrap(priv->layout, priv->wrap_mode);
  }
  pango_layout_set_text(priv->layout, text_of(priv), -1);

  gint text_width, text_height;
  // The real extents, not the estimate of text_get_size, so the box fits the text closely and
  // alignment is exact.
  pango_layout_get_pixel_size(priv->layout, &text_width, &text_height);
  if (priv->follow_state) {
    text_width += 2 * priv->focus_width;
    text_height += 2 * priv->focus_width;
  }
  gint x_offset, y_offset;
  offsets(renderer, widget, cell_area, text_width, text_height, &x_offset, &y_offset);

  GtkStyle *style = zub_gtk_widget_get_style(widget);
  if (priv->follow_state) {
    const gint x0 = cell_area->x + x_offset, y0 = cell_area->y + y_offset;
    const gint x1 = x0 + text_width, y1 = y0 + text_height;
    if ((flags & GTK_CELL_RENDERER_SELECTED) != 0) {
      // A rectangle with its corners cut by 2 pixels: from x0 = 10 to x1 = 50 the top edge runs
      // from 12 to 48.
      GdkPoint points[8] = {{x0 + 2, y0}, {x1 - 2, y0}, {x1, y0 + 2}, {x1, y1 - 2},
                            {x1 - 2, y1}, {x0 + 2, y1}, {x0, y1 - 2}, {x0, y0 + 2}};
      gdk_draw_polygon(window, style->base_gc[state], TRUE, points, G_N_ELEMENTS(points));
    }
    if ((flags & GTK_CELL_RENDERER_FOCUSED) != 0)
      gtk_paint_focus(style, window, zub_gtk_widget_get_state(widget), nullptr, widget, "icon_view", x0, y0, text_width,
                      text_height);
    // The box and the frame start at the plain offset; the text moves inwards by the frame's
    // width, after both are drawn.
    x_offset += priv->focus_width;
    y_offset += priv->focus_width;
  }

  gtk_paint_layout(style, window, state, TRUE, expose_area, widget, "cellrenderertext",
                   cell_area->x + x_offset + zub_gtk_cell_renderer_get_xpad(renderer),
                   cell_area->y + y_offset + zub_gtk_cell_renderer_get_ypad(renderer), priv->layout);
}

// In-place editing.

void entry_editing_done(GtkCellEditable *entry, MorvekTextRenderer *renderer);

void disconnect_entry(GtkWidget *entry, MorvekTextRenderer *renderer) {
  // Matching on the data alone removes each handler that text_start_editing connected, including
  // "grab-focus" if it has not fired yet.
  g_signal_handlers_disconnect_matched(entry, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, renderer);
}

void entry_editing_done(GtkCellEditable *editable, MorvekTextRenderer *renderer) {
  MorvekTextRendererPrivate *priv = priv_of(renderer);
  GtkWidget *entry = GTK_WIDGET(editable);
  // Comes first: stopping the edit and removing the entry can make it lose the focus, which would
  // otherwise enter this function a second time.
  disconnect_entry(entry, renderer);
  if (priv->entry_menu_popdown_timer_id != 0) g_source_remove(priv->entry_menu_popdown_timer_id);
  priv->entry = nullptr;

  const gboolean cancelled = zub_gtk_entry_get_editing_canceled(GTK_ENTRY(entry));
  gtk_cell_renderer_stop_editing(GTK_CELL_RENDERER(renderer), cancelled);
  if (!cancelled) {
    // The path given when the edit began, so the result does not depend on which row the renderer
    // was last set up for.
    const gchar *path = static_cast<const gchar *>(g_object_get_data(G_OBJECT(entry), kPathKey));
    g_signal_emit(renderer, text_renderer_signals[EDITED], 0, path, gtk_entry_get_text(GTK_ENTRY(entry)));
  }
}

gboolean entry_focus_out(GtkWidget *entry, GdkEventFocus *, MorvekTextRenderer *renderer) {
  if (priv_of(renderer)->entry_menu_active) return FALSE;
  // Leaving the entry commits its text, unless the entry is marked as cancelled.
  entry_editing_done(GTK_CELL_EDITABLE(entry), renderer);
  // The view drops its editor on "remove-widget"; without it a dead entry would stay on screen.
  gtk_cell_editable_remove_widget(GTK_CELL_EDITABLE(entry));
  // Lets the entry's own focus handling run as well.
  return FALSE;
}

// A name's extension is usually kept on rename: select the stem only.
void entry_grab_focus(GtkWidget *entry, MorvekTextRenderer *renderer) {
  // Works once per edit; a later focus grab must not replace a selection the user has made.
  g_signal_handlers_disconnect_by_func(entry, reinterpret_cast<gpointer>(entry_grab_focus), renderer);
  const gchar *text = gtk_entry_get_text(GTK_ENTRY(entry));
  const gchar *dot = strrchr(text, '.');
  // "archive.tar.gz" selects "archive.tar". A leading dot, as in ".profile", is not taken for an
  // extension, so the selection stays as it was. The byte position is turned into a character
  // offset because the entry counts characters.
  if (dot != nullptr && dot != text)
    gtk_editable_select_region(GTK_EDITABLE(entry), 0, gint(g_utf8_pointer_to_offset(text, dot)));
}

gboolean menu_popdown_timer(gpointer data) {
  MorvekTextRendererPrivate *priv = priv_of(data);
  // If the focus came back to the entry, the edit simply goes on.
  if (priv->entry != nullptr && !zub_gtk_widget_has_focus(priv->entry)) {
    GtkWidget *entry = priv->entry;
    entry_editing_done(GTK_CELL_EDITABLE(entry), MORVEK_TEXT_RENDERER(data));
    gtk_cell_editable_remove_widget(GTK_CELL_EDITABLE(entry));
  }
  return G_SOURCE_REMOVE;
}

// Runs both when the timer has fired and when g_source_remove ends it, which is why the callers do
// not clear the id themselves.
void menu_popdown_timer_destroy(gpointer data) { priv_of(data)->entry_menu_popdown_timer_id = 0; }

void entry_menu_unmap(GtkWidget *, MorvekTextRenderer *renderer) {
  MorvekTextRendererPrivate *priv = priv_of(renderer);
  priv->entry_menu_active = FALSE;
  // The click that closed the menu may have gone elsewhere; give the focus a moment to settle.
  if (priv->entry_menu_popdown_timer_id != 0) g_source_remove(priv->entry_menu_popdown_timer_id);
  // The old timer has to be gone before this assignment, since its destroy notify would zero the
  // new id. The first number is the priority, a low one that lets pending events go first; the
  // second is the delay in milliseconds.
  priv->entry_menu_popdown_timer_id =
      g_timeout_add_full(300, 500, menu_popdown_timer, renderer, menu_popdown_timer_destroy);
}

void entry_populate_popup(GtkEntry *, GtkMenu *menu, MorvekTextRenderer *renderer) {
  MorvekTextRendererPrivate *priv = priv_of(renderer);
  // A timer left from an earlier menu would otherwise end the edit while the new menu is open.
  if (priv->entry_menu_popdown_timer_id != 0) g_source_remove(priv->entry_menu_popdown_timer_id);
  priv->entry_menu_active = TRUE;
  g_signal_connect(menu, "unmap", G_CALLBACK(entry_menu_unmap), renderer);
}

GtkCellEditable *text_start_editing(GtkCellRenderer *renderer, GdkEvent *, GtkWidget *, const gchar *path,
                                    GdkRectangle *, GdkRectangle *, GtkCellRendererState) {
  if (zub_gtk_cell_renderer_get_mode(renderer) != GTK_CELL_RENDERER_MODE_EDITABLE) return nullptr;
  MorvekTextRendererPrivate *priv = priv_of(renderer);

  GtkWidget *entry = gtk_entry_new();
  gtk_entry_set_has_frame(GTK_ENTRY(entry), FALSE);
  gtk_entry_set_text(GTK_ENTRY(entry), text_of(priv));
  gtk_entry_set_alignment(GTK_ENTRY(entry), zub_gtk_cell_renderer_get_xalign(renderer));
  gtk_widget_show(entry);
  gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
  // Copied because the path belongs to the caller, while the entry needs it until the edit is
  // over; it is freed with the entry.
  g_object_set_data_full(G_OBJECT(entry), kPathKey, g_strdup(path), g_free);

  // Connected after the default handler, which may select the whole text on focus and would undo
  // the stem selection.
  g_signal_connect_after(entry, "grab-focus", G_CALLBACK(entry_grab_focus), renderer);
  g_signal_connect(entry, "focus-out-event", G_CALLBACK(entry_focus_out), renderer);
  g_signal_connect(entry, "editing-done", G_CALLBACK(entry_editing_done), renderer);
  g_signal_connect(entry, "populate-popup", G_CALLBACK(entry_populate_popup), renderer);
  priv->entry = entry;
  priv->entry_menu_active = FALSE;
  return GTK_CELL_EDITABLE(entry);
}

void free_text(MorvekTextRendererPrivate *priv) {
  g_free(priv->text);
  priv->text = nullptr;
}

void text_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  MorvekTextRendererPrivate *priv = priv_of(object);
  switch (prop_id) {
    case PROP_FOLLOW_PRELIT:
      g_value_set_boolean(value, priv->follow_prelit);
      break;
    case PROP_FOLLOW_STATE:
      g_value_set_boolean(value, priv->follow_state);
      break;
    case PROP_TEXT:
      g_value_set_string(value, priv->text);
      break;
    case PROP_WRAP_MODE:
      g_value_set_enum(value, priv->wrap_mode);
      break;
    case PROP_WRAP_WIDTH:
      g_value_set_int(value, priv->wrap_width);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

void text_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  MorvekTextRendererPrivate *priv = priv_of(object);
  switch (prop_id) {
    case PROP_FOLLOW_PRELIT:
      priv->follow_prelit = g_value_get_boolean(value);
      break;
    case PROP_FOLLOW_STATE:
      priv->follow_state = g_value_get_boolean(value);
      break;
    case PROP_TEXT:
      // Always copied: g_object_set hands strings over without a copy of their own, and callers
      // free theirs right after.
      free_text(priv);
      // A null string stays null; text_of turns it into an empty one where needed.
      priv->text = g_value_dup_string(value);
      break;
    case PROP_WRAP_MODE:
      priv->wrap_mode = PangoWrapMode(g_value_get_enum(value));
      break;
    case PROP_WRAP_WIDTH:
      priv->wrap_width = g_value_get_int(value);
      // Wrapped rows differ in height, so the one-line height fixed by set_widget is lifted.
      if (priv->wrap_width >= 0) gtk_cell_renderer_set_fixed_size(GTK_CELL_RENDERER(object), -1, -1);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

void text_finalize(GObject *object) {
  MorvekTextRendererPrivate *priv = priv_of(object);
  // The timer holds a bare pointer to this object and its destroy notify writes to the private
  // data, so it must end while both still exist.
  if (priv->entry_menu_popdown_timer_id != 0) g_source_remove(priv->entry_menu_popdown_timer_id);
  free_text(priv);
  // Also disconnects the widget's handlers, which would otherwise call into freed memory.
  unbind(MORVEK_TEXT_RENDERER(object));
  G_OBJECT_CLASS(morvek_text_renderer_parent_class)->finalize(object);
}

}  // namespace

static void morvek_text_renderer_class_init(MorvekTextRendererClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = text_finalize;
  object_class->get_property = text_get_property;
  object_class->set_property = text_set_property;

  GtkCellRendererClass *renderer_class = GTK_CELL_RENDERER_CLASS(klass);
  renderer_class->get_size = text_get_size;
  renderer_class->render = text_render;
  renderer_class->start_editing = text_start_editing;

  constexpr auto rw = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(object_class, PROP_FOLLOW_PRELIT,
                                  g_param_spec_boolean("follow-prelit", "follow-prelit", "follow-prelit", FALSE, rw));
  g_object_class_install_property(object_class, PROP_FOLLOW_STATE,
                                  g_param_spec_boolean("follow-state", "follow-state", "follow-state", FALSE, rw));
  g_object_class_install_property(object_class, PROP_TEXT, g_param_spec_string("text", "text", "text", nullptr, rw));
  g_object_class_install_property(
      object_class, PROP_WRAP_MODE,
      g_param_spec_enum("wrap-mode", "wrap-mode", "wrap-mode", PANGO_TYPE_WRAP_MODE, PANGO_WRAP_CHAR, rw));
  g_object_class_install_property(object_class, PROP_WRAP_WIDTH,
                                  g_param_spec_int("wrap-width", "wrap-width", "wrap-width", -1, G_MAXINT, -1, rw));

  text_renderer_signals[EDITED] = g_signal_new("edited", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST,
                                               G_STRUCT_OFFSET(MorvekTextRendererClass, edited), nullptr, nullptr,
                                               nullptr, G_TYPE_NONE, 2, G_TYPE_STRING, G_TYPE_STRING);
}

static void morvek_text_renderer_init(MorvekTextRenderer *renderer) {
  MorvekTextRendererPrivate *priv = morvek_text_renderer_get_instance_private(renderer);
  // Fields not set here rely on starting out as zero.
  priv->wrap_mode = PANGO_WRAP_CHAR;
  priv->wrap_width = -1;
}

GtkCellRenderer *morvek_text_renderer_new(void) {
  return GTK_CELL_RENDERER(g_object_new(MORVEK_TYPE_TEXT_RENDERER, nullptr));
}
