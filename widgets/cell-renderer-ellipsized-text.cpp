/*
 * A text cell renderer that, with its follow-state property on, draws a selection shape and a
 * focus rectangle fitted to the text. Sizing and drawing have to agree: text_get_size adds the
 * focus inset on every side of the parent's size, and text_render takes the same inset off the
 * cell before it places the text. With the property off, the parent's size is used and the parent
 * does all the drawing.
 */
#include "widgets/cell-renderer-ellipsized-text.h"

#include <glib/gi18n-lib.h>

#include <new>

#include "widgets/compat.h"

#include "util/gobject.h"

namespace {

enum {
  // GObject reserves property id 0, so real ids start at 1.
  PROP_0,
  PROP_FOLLOW_STATE,
};

struct ZubCellRendererEllipsizedTextPrivate {
  gboolean follow_state;
};

}  // namespace

// The private struct has to be complete before this line. The parent class pointer and the
// private-data accessor used below come from here.
MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(ZubCellRendererEllipsizedText, zub_cell_renderer_ellipsized_text, GTK_TYPE_CELL_RENDERER_TEXT, ZubCellRendererEllipsizedTextPrivate)

namespace {

ZubCellRendererEllipsizedTextPrivate *priv_of(GtkCellRenderer *renderer) {
  return static_cast<ZubCellRendererEllipsizedTextPrivate *>(
      zub_cell_renderer_ellipsized_text_get_instance_private(ZUB_CELL_RENDERER_ELLIPSIZED_TEXT(renderer)));
}

// Both callers go through this check, so they can call the parent's get_size without testing it.
// g_error ends the program.
GtkCellRendererClass *parent_renderer_class() {
  auto *parent = GTK_CELL_RENDERER_CLASS(zub_cell_renderer_ellipsized_text_parent_class);
  if (parent->get_size == nullptr)
    g_error(
        "Internal error: ZubCellRendererEllipsizedText: Parent class GtkCellRenderClass doesn't have get_size or "
        "get_preferred_size function");
  return parent;
}

// The room the focus rectangle takes on each side.
gint focus_inset(GtkWidget *widget) {
  gint focus_padding = 0, focus_line_width = 0;
  // These are style properties of the widget being drawn, read afresh on each call so that a theme
  // change takes effect. A padding of 1 and a line width of 1 give an inset of 2.
  gtk_widget_style_get(widget, "focus-padding", &focus_padding, "focus-line-width", &focus_line_width, nullptr);
  return focus_padding + focus_line_width;
}

void text_get_size(GtkCellRenderer *renderer, GtkWidget *widget, GdkRectangle *cell_area, gint *x_offset,
                   gint *y_offset, gint *width, gint *height) {
  gint text_width = 0, text_height = 0;
  // Asked without a cell area, the parent gives the size of the text alone; the offsets are worked
  // out below from the enlarged size.
  parent_renderer_class()->get_size(renderer, widget, nullptr, nullptr, nullptr, &text_width, &text_height);
  if (priv_of(renderer)->follow_state) {
    const gint inset = focus_inset(widget);
    text_width += 2 * inset;
    text_height += 2 * inset;
  }
  if (cell_area != nullptr) {
    gfloat xalign = zub_gtk_cell_renderer_get_xalign(renderer);
    // Alignment is mirrored for right-to-left text. With a cell 100 wide, a text of 60 and an
    // xalign of 0.25, the offset is 10 from left to right and 30 from right to left. Text wider
    // than the cell gets 0 rather than a negative offset.
    if (gtk_widget_get_direction(widget) == GTK_TEXT_DIR_RTL) xalign = 1.0f - xalign;
    const gfloat yalign = zub_gtk_cell_renderer_get_yalign(renderer);
    if (x_offset != nullptr)
      *x_offset = MAX(static_cast<gint>(xalign * static_cast<gfloat>(cell_area->width - text_width)), 0);
    if (y_offset != nullptr)
      *y_offset = MAX(static_cast<gint>(yalign * static_cast<gfloat>(cell_area->height - text_height)), 0);
  } else {
    if (x_offset != nullptr) *x_offset = 0;
    if (y_offset != nullptr) *y_offset = 0;
  }
  if (width != nullptr) *width = text_width;
  if (height != nullptr) *height = text_height;
}

void text_render(GtkCellRenderer *renderer, GdkWindow *window, GtkWidget *widget, GdkRectangle *background_area,
                 GdkRectangle *cell_area, GdkRectangle *expose_area, GtkCellRendererState flags) {
  GtkCellRendererClass *parent = parent_renderer_class();
  if (!priv_of(renderer)->follow_state) {
    parent->render(renderer, window, widget, background_area, cell_area, expose_area, flags);
    return;
  }

  GtkStateType state;
  // A selection has the SELECTED colour only while the widget has the keyboard focus, and the
  // ACTIVE one otherwise.
  if ((flags & GTK_CELL_RENDERER_SELECTED) != 0)
    state = zub_gtk_widget_has_focus(widget) ? GTK_STATE_SELECTED : GTK_STATE_ACTIVE;
  else if ((flags & GTK_CELL_RENDERER_PRELIT) != 0 && zub_gtk_widget_get_state(widget) == GTK_STATE_PRELIGHT)
    state = GTK_STATE_PRELIGHT;
  else if (zub_gtk_widget_get_state(widget) == GTK_STATE_INSENSITIVE)
    state = GTK_STATE_INSENSITIVE;
  else
    state = GTK_STATE_NORMAL;

  const gint inset = focus_inset(widget);
  // With an inset of 2, a cell at 10, 10 of 100 x 20 leaves the text an area at 12, 12 of 96 x 16.
  GdkRectangle text_area = {cell_area->x + inset, cell_area->y + inset, cell_area->width - 2 * inset,
                            cell_area->height - 2 * inset};

  if ((flags & (GTK_CELL_RENDERER_SELECTED | GTK_CELL_RENDERER_FOCUSED)) != 0) {
    gint x_offset, y_offset, width, height;
    // This calls the parent's function, not text_get_size, so the inset is not added a second
    // time. The offsets are relative to text_area.
    parent->get_size(renderer, widget, &text_area, &x_offset, &y_offset, &width, &height);
    const gint x = text_area.x + x_offset;
    const gint y = text_area.y + y_offset;
    GtkStyle *style = zub_gtk_widget_get_style(widget);
    if ((flags & GTK_CELL_RENDERER_SELECTED) != 0) {
      // Cut corners, as the icon view draws its selection.
      GdkPoint points[8] = {{x + 2, y},
                            {x + width - 2, y},
                            {x + width, y + 2},
                            {x + width, y + height - 2},
                            {x + width - 2, y + height},
                            {x + 2, y + height},
                            {x, y + height - 2},
                            {x, y + 2}};
      gdk_draw_polygon(window, style->base_gc[state], TRUE, points, G_N_ELEMENTS(points));
    }
    if ((flags & GTK_CELL_RENDERER_FOCUSED) != 0) {
      // The rectangle is grown by the inset again, into the room that text_get_size reserved
      // around the text.
      gtk_paint_focus(style, window, zub_gtk_widget_get_state(widget), nullptr, widget, "icon_view", x - inset,
                      y - inset, width + 2 * inset, height + 2 * inset);
      // The focus is already drawn, so the flag is removed to keep the parent from drawing its
      // own.
      flags = static_cast<GtkCellRendererState>(flags & ~GTK_CELL_RENDERER_FOCUSED);
    }
  }
  // The parent gets the reduced area, so the text lands where the selection and focus shapes were
  // placed.
  parent->render(renderer, window, widget, background_area, &text_area, expose_area, flags);
}

void text_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  switch (prop_id) {
    case PROP_FOLLOW_STATE:
      g_value_set_boolean(value, priv_of(GTK_CELL_RENDERER(object))->follow_state);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

void text_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  switch (prop_id) {
    case PROP_FOLLOW_STATE:
      // Only stores the value; no redraw is requested here, so cells change their look when they
      // are next drawn.
      priv_of(GTK_CELL_RENDERER(object))->follow_state = g_value_get_boolean(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

}  // namespace

static void zub_cell_renderer_ellipsized_text_class_init(ZubCellRendererEllipsizedTextClass *klass) {
  // Comes first because the property's texts below are already looked up for translation while the
  // class is set up.
  _zub_i18n_init();

  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->get_property = text_get_property;
  object_class->set_property = text_set_property;

  GtkCellRendererClass *renderer_class = GTK_CELL_RENDERER_CLASS(klass);
  renderer_class->get_size = text_get_size;
  renderer_class->render = text_render;

  // The static-strings flag makes GObject keep the pointers instead of copying, which suits
  // literals and gettext results, as both stay valid.
  g_object_class_install_property(
      object_class, PROP_FOLLOW_STATE,
      g_param_spec_boolean("follow-state", _("Follow state"), _("Render differently based on the selection state."),
                           FALSE, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

static void zub_cell_renderer_ellipsized_text_init(ZubCellRendererEllipsizedText *) {}

// Like other cell renderers, the new object starts with a floating reference, which the column or
// layout it is packed into takes over.
GtkCellRenderer *zub_cell_renderer_ellipsized_text_new(void) {
  return GTK_CELL_RENDERER(g_object_new(ZUB_TYPE_CELL_RENDERER_ELLIPSIZED_TEXT, nullptr));
}
