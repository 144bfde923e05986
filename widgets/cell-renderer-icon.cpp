/*
 * Shows one icon per cell, taken from an image file or from the icon theme. The properties set
 * through icon_set_property say what to draw; icon_get_size answers the space from them alone, and
 * icon_render loads, shrinks, recolours and draws the pixbuf. The renderer keeps no pixbuf between
 * draws: load_icon hands icon_render one reference, and each later step swaps it for a new one and
 * releases the old. The icon string is either owned or borrowed, and the flag stored beside it
 * must change together with it.
 */
#include "widgets/cell-renderer-icon.h"

#include <glib/gi18n-lib.h>

#include <new>

#include "widgets/compat.h"
#include "widgets/pixbuf.h"
#include "widgets/thumb-cache.h"
#include "widgets/thumbnail-preview.h"

#include "util/gobject.h"

namespace {

enum {
  PROP_0,
  PROP_FOLLOW_STATE,
  PROP_ICON,
  PROP_SIZE,
};

struct ZubCellRendererIconPrivate {
  guint follow_state : 1;
  // Set when icon points to memory that this renderer does not own, which keeps free_icon from
  // passing it to g_free.
  guint icon_static : 1;
  // An absolute path or a theme icon name; nullptr until the property is first set.
  gchar *icon;
  // In pixels, at least 1, because GObject holds a written value to the range of the param spec.
  gint size;
};

}  // namespace

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(ZubCellRendererIcon, zub_cell_renderer_icon, GTK_TYPE_CELL_RENDERER, ZubCellRendererIconPrivate)

namespace {

ZubCellRendererIconPrivate *priv_of(ZubCellRendererIcon *renderer) {
  return static_cast<ZubCellRendererIconPrivate *>(zub_cell_renderer_icon_get_instance_private(renderer));
}

// The cache keeps two thumbnail sizes; the larger one only serves cells above the smaller.
gint thumbnail_size_for(gint size) { return size <= 128 ? 128 : 256; }

// Leaves icon_static as it was, so a caller that goes on using the instance has to store a new
// icon and its flag together, as icon_set_property does.
void free_icon(ZubCellRendererIconPrivate *priv) {
  if (!priv->icon_static) g_free(priv->icon);
  priv->icon = nullptr;
}

void icon_get_size(GtkCellRenderer *renderer, GtkWidget *widget, GdkRectangle *cell_area, gint *x_offset,
                   gint *y_offset, gint *width, gint *height) {
  ZubCellRendererIconPrivate *priv = priv_of(ZUB_CELL_RENDERER_ICON(renderer));
  const gint xpad = zub_gtk_cell_renderer_get_xpad(renderer);
  const gint ypad = zub_gtk_cell_renderer_get_ypad(renderer);
  if (cell_area != nullptr) {
    gfloat xalign = zub_gtk_cell_renderer_get_xalign(renderer);
    // Alignment counts from the leading edge, so right-to-left widgets mirror it: 0.25 becomes
    // 0.75.
    if (gtk_widget_get_direction(widget) == GTK_TEXT_DIR_RTL) xalign = 1.0f - xalign;
    const gfloat yalign = zub_gtk_cell_renderer_get_yalign(renderer);
    // An icon wider than the cell would give a negative offset: width 40, size 48 and xalign 0.5
    // make -4, which is raised to 0 and leaves just the padding.
    if (x_offset != nullptr)
      *x_offset = xpad + static_cast<gint>(MAX(xalign * static_cast<gfloat>(cell_area->width - priv->size), 0.0f));
    if (y_offset != nullptr)
      *y_offset = ypad + static_cast<gint>(MAX(yalign * static_cast<gfloat>(cell_area->height - priv->size), 0.0f));
  } else {
    if (x_offset != nullptr) *x_offset = 0;
    if (y_offset != nullptr) *y_offset = 0;
  }
  // Rests on the size property and not on the loaded image, so measuring needs no file access.
  // Size 48 with xpad 2 asks for 52.
  if (width != nullptr) *width = 2 * xpad + priv->size;
  if (height != nullptr) *height = 2 * ypad + priv->size;
}

// A new pixbuf of the icon, NULL with error when it fails to load, and NULL without error when
// the theme does not have the name (which is no failure worth reporting).
GdkPixbuf *load_icon(ZubCellRendererIconPrivate *priv, GtkWidget *widget, GError **error) {
  // The thumbnail is often larger than the cell, since a size of 48 fetches 128 and a size of 200
  // fetches 256; icon_render shrinks it afterwards.
  if (g_path_is_absolute(priv->icon))
    return _zub_thumbnail_get_for_file(priv->icon, thumbnail_size_for(priv->size), error);

  GtkIconTheme *theme = gtk_icon_theme_get_for_screen(gtk_widget_get_screen(widget));
  gint lookup_size = 0;
  // A zero-terminated array that the caller frees, in which -1 stands for a scalable icon. The
  // loop keeps the largest size that does not exceed the wanted one, in whatever order they come:
  // 16, 32 and 64 with size 48 give 32.
  gint *sizes = gtk_icon_theme_get_icon_sizes(theme, priv->icon);
  for (gint *s = sizes; *s != 0; ++s) {
    if (*s == -1) {
      // Scalable: drawn at exactly the size asked for.
      lookup_size = priv->size;
      break;
    }
    if (*s > lookup_size && *s <= priv->size) lookup_size = *s;
  }
  g_free(sizes);
  // Nothing fitted, for instance when 64 is the one size on offer and 48 is wanted. The lookup
  // then gets the wanted size and the theme picks the nearest match.
  if (lookup_size == 0) lookup_size = priv->size;

  GtkIconInfo *info = gtk_icon_theme_lookup_icon(theme, priv->icon, lookup_size, static_cast<GtkIconLookupFlags>(0));
  if (info == nullptr) return nullptr;
  GdkPixbuf *icon;
  const gchar *filename = gtk_icon_info_get_filename(info);
  // The file name is NULL for icons built into GTK, hence the test before the suffix check. SVG
  // files take the thumbnail path, like image files given by absolute path.
  if (filename != nullptr && g_str_has_suffix(filename, ".svg"))
    icon = _zub_thumbnail_get_for_file(filename, thumbnail_size_for(priv->size), error);
  else
    icon = gtk_icon_info_load_icon(info, error);
  // The file name belongs to info, so info is released after the load and not before.
  gtk_icon_info_free(info);
  return icon;
}

void icon_render(GtkCellRenderer *renderer, GdkWindow *window, GtkWidget *widget, GdkRectangle * /*background_area*/,
                 GdkRectangle *cell_area, GdkRectangle *expose_area, GtkCellRendererState flags) {
  ZubCellRendererIconPrivate *priv = priv_of(ZUB_CELL_RENDERER_ICON(renderer));
  if (priv->icon == nullptr || *priv->icon == '\0') return;

  GError *error = nullptr;
  GdkPixbuf *icon = load_icon(priv, widget, &error);
  if (icon == nullptr) {
    if (error != nullptr) {
      // A path may not be UTF-8, which the log message needs.
      gchar *display_name = g_filename_display_name(priv->icon);
      g_warning("Failed to load \"%s\": %s", display_name, error->message);
      g_free(display_name);
      g_error_free(error);
    }
    return;
  }

  // Images are made smaller but never larger; a 32 by 32 icon in a 52 by 52 cell keeps its size.
  if (gdk_pixbuf_get_width(icon) > cell_area->width || gdk_pixbuf_get_height(icon) > cell_area->height) {
    GdkPixbuf *scaled = zub_gdk_pixbuf_scale_down(icon, TRUE, cell_area->width, cell_area->height);
    g_object_unref(icon);
    icon = scaled;
  }

  GdkRectangle icon_area;
  icon_area.width = gdk_pixbuf_get_width(icon);
  icon_area.height = gdk_pixbuf_get_height(icon);
  // Centres what is left over: a cell at x 10 with width 100 and an icon 48 wide give 10 + 26 =
  // 36.
  icon_area.x = cell_area->x + (cell_area->width - icon_area.width) / 2;
  icon_area.y = cell_area->y + (cell_area->height - icon_area.height) / 2;

  GdkRectangle draw_area;
  // Recolouring is skipped when no part of the icon is exposed; control still reaches the unref at
  // the end.
  if (gdk_rectangle_intersect(expose_area, &icon_area, &draw_area)) {
    GtkStyle *style = zub_gtk_widget_get_style(widget);
    if (priv->follow_state) {
      if (flags & GTK_CELL_RENDERER_SELECTED) {
        // The selection colour differs between a focused and an unfocused view, so the tint
        // follows the row background.
        const GtkStateType state = zub_gtk_widget_has_focus(widget) ? GTK_STATE_SELECTED : GTK_STATE_ACTIVE;
        GdkPixbuf *tinted = zub_gdk_pixbuf_colorize(icon, &style->base[state]);
        g_object_unref(icon);
        icon = tinted;
      }
      // Not an alternative to the selected case: a selected cell under the pointer is tinted first
      // and then brightened.
      if (flags & GTK_CELL_RENDERER_PRELIT) {
        GdkPixbuf *bright = zub_gdk_pixbuf_brighten(icon);
        g_object_unref(icon);
        icon = bright;
      }
    }
    if (!zub_gtk_widget_is_sensitive(widget) || !zub_gtk_cell_renderer_get_sensitive(renderer)) {
      GtkIconSource *source = gtk_icon_source_new();
      gtk_icon_source_set_pixbuf(source, icon);
      // Together with the size of -1 below, this keeps GTK from rescaling the pixbuf, so icon_area
      // computed above still matches it.
      gtk_icon_source_set_size_wildcarded(source, FALSE);
      GdkPixbuf *insensitive =
          gtk_style_render_icon(style, source, gtk_widget_get_direction(widget), GTK_STATE_INSENSITIVE,
                                static_cast<GtkIconSize>(-1), widget, "gtkcellrendererpixbuf");
      gtk_icon_source_free(source);
      g_object_unref(icon);
      icon = insensitive;
    }
    // The source offset skips the hidden part of the icon: with icon_area.x 36 and draw_area.x 50,
    // drawing starts at pixel column 14 of the pixbuf.
    zub_gdk_draw_pixbuf(window, icon, draw_area.x - icon_area.x, draw_area.y - icon_area.y, draw_area.x, draw_area.y,
                        draw_area.width, draw_area.height);
  }
  g_object_unref(icon);
}

void icon_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  ZubCellRendererIconPrivate *priv = priv_of(ZUB_CELL_RENDERER_ICON(object));
  switch (prop_id) {
    case PROP_FOLLOW_STATE:
      g_value_set_boolean(value, priv->follow_state);
      break;
    case PROP_ICON:
      g_value_set_string(value, priv->icon);
      break;
    case PROP_SIZE:
      g_value_set_int(value, priv->size);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

void icon_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  ZubCellRendererIconPrivate *priv = priv_of(ZUB_CELL_RENDERER_ICON(object));
  switch (prop_id) {
    case PROP_FOLLOW_STATE:
      priv->follow_state = g_value_get_boolean(value) ? 1 : 0;
      break;
    case PROP_ICON: {
      free_icon(priv);
      const gchar *icon = g_value_get_string(value);
      // Views set the icon once per cell and draw; a string the model marks as static needs
      // no copy.
      const bool nocopy = (value->data[1].v_uint & G_VALUE_NOCOPY_CONTENTS) != 0;
      // The flag is set along with the pointer in all three branches. A borrowed string has to
      // stay valid for as long as the renderer holds it.
      if (icon == nullptr) {
        priv->icon = const_cast<gchar *>("");
        priv->icon_static = 1;
      } else if (nocopy) {
        priv->icon = const_cast<gchar *>(icon);
        priv->icon_static = 1;
      } else {
        priv->icon = g_strdup(icon);
        priv->icon_static = 0;
      }
      break;
    }
    case PROP_SIZE:
      priv->size = g_value_get_int(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

void icon_finalize(GObject *object) {
  // Must come before the chain-up, which ends with the instance and its private data being freed.
  free_icon(priv_of(ZUB_CELL_RENDERER_ICON(object)));
  G_OBJECT_CLASS(zub_cell_renderer_icon_parent_class)->finalize(object);
}

}  // namespace

static void zub_cell_renderer_icon_class_init(ZubCellRendererIconClass *klass) {
  // Has to precede the param specs, because _() looks up their texts right here.
  _zub_i18n_init();

  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = icon_finalize;
  object_class->get_property = icon_get_property;
  object_class->set_property = icon_set_property;

  GtkCellRendererClass *renderer_class = GTK_CELL_RENDERER_CLASS(klass);
  renderer_class->get_size = icon_get_size;
  renderer_class->render = icon_render;

  // G_PARAM_CONSTRUCT makes GObject write the default during construction, so follow-state starts
  // TRUE and size starts at 48 without any code in the init function. The icon property lacks it
  // and stays nullptr until set.
  g_object_class_install_property(
      object_class, PROP_FOLLOW_STATE,
      g_param_spec_boolean("follow-state", _("Follow state"), _("Render differently based on the selection state."),
                           TRUE,
                           static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      object_class, PROP_ICON,
      g_param_spec_string("icon", _("Icon"), _("The icon to render."), nullptr,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      object_class, PROP_SIZE,
      g_param_spec_int("size", _("size"), _("The size of the icon to render in pixels."), 1, G_MAXINT, 48,
                       static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT | G_PARAM_STATIC_STRINGS)));
}

static void zub_cell_renderer_icon_init(ZubCellRendererIcon *) {}

GtkCellRenderer *zub_cell_renderer_icon_new(void) {
  return GTK_CELL_RENDERER(g_object_new(ZUB_TYPE_CELL_RENDERER_ICON, nullptr));
}
