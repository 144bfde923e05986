/*
 * Measures and paints an icon beside a title and subtitle as a custom GTK 2 widget with its own
 * GdkWindow. The setters only store a value, queue a resize and emit a notification; drawing
 * happens later, when GTK calls the size request and expose handlers. Both handlers build the icon
 * and the text afresh through make_icon and make_layout, so what is measured and what is painted
 * come from the same code. The private struct holds the state they share and is released in
 * finalize.
 */
#include "widgets/heading.h"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "util/gobject.h"
#include "util/check.h"
#include "widgets/compat.h"

namespace {

// Size asked of the icon theme, and also the least content height, so a heading without an icon is
// still at least 48 + 12 = 60 pixels tall.
constexpr gint kIconSize = 48;
// Gap between icon and text. The size request also adds it once per axis as outer padding, which
// fits because it is twice kMargin; change the two together.
constexpr gint kSpacing = 12;
constexpr gint kMargin = 6;

enum {
  PROP_0,
  PROP_ICON,
  PROP_ICON_NAME,
  PROP_SUBTITLE,
  PROP_TITLE,
};

// The heading owns what these fields point to: one reference on the pixbuf and g_malloc copies of
// the strings. NULL means unset.
struct YorbHeadingPrivate {
  GdkPixbuf *icon;
  gchar *icon_name;
  gchar *subtitle;
  gchar *title;
};

}  // namespace

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(YorbHeading, yorb_heading, GTK_TYPE_WIDGET, YorbHeadingPrivate)

namespace {

YorbHeadingPrivate *priv_of(YorbHeading *heading) {
  return static_cast<YorbHeadingPrivate *>(yorb_heading_get_instance_private(heading));
}

// A new reference, or NULL.
GdkPixbuf *make_icon(YorbHeading *heading) {
  YorbHeadingPrivate *priv = priv_of(heading);
  // An explicit pixbuf is used at its own size. The extra reference lets callers unref the result
  // the same way whether it was stored or loaded.
  if (priv->icon != nullptr) return GDK_PIXBUF(g_object_ref(priv->icon));
  if (priv->icon_name == nullptr) return nullptr;
  GtkIconTheme *theme = gtk_icon_theme_get_for_screen(gtk_widget_get_screen(GTK_WIDGET(heading)));
  // The theme may return a size other than the one asked for, so callers measure the result. A
  // failed lookup gives NULL and the heading is laid out without an icon.
  return gtk_icon_theme_load_icon(theme, priv->icon_name, kIconSize, GTK_ICON_LOOKUP_USE_BUILTIN, nullptr);
}

// A new layout of the title (large and bold) and the subtitle below it.
PangoLayout *make_layout(YorbHeading *heading) {
  YorbHeadingPrivate *priv = priv_of(heading);
  GString *text = g_string_new(nullptr);
  if (priv->title != nullptr) g_string_append(text, priv->title);
  // An empty subtitle counts as none; otherwise the line break would add a blank line and raise
  // the measured height.
  const bool has_subtitle = priv->subtitle != nullptr && *priv->subtitle != '\0';
  if (priv->title != nullptr && has_subtitle) g_string_append_c(text, '\n');
  if (has_subtitle) g_string_append(text, priv->subtitle);

  PangoLayout *layout = gtk_widget_create_pango_layout(GTK_WIDGET(heading), text->str);
  if (priv->title != nullptr && *priv->title != '\0') {
    PangoAttrList *attrs = pango_attr_list_new();
    // Pango ranges count bytes and exclude the end, hence strlen. "Größe" has 5 characters but 7
    // bytes, so the range is 0 to 7 and the newline and subtitle after it stay plain.
    const guint title_end = static_cast<guint>(std::strlen(priv->title));
    PangoAttribute *scale = pango_attr_scale_new(PANGO_SCALE_LARGE);
    scale->start_index = 0;
    scale->end_index = title_end;
    // The list takes ownership of the attribute, so neither attribute is freed here.
    pango_attr_list_insert(attrs, scale);
    PangoAttribute *weight = pango_attr_weight_new(PANGO_WEIGHT_BOLD);
    weight->start_index = 0;
    weight->end_index = title_end;
    pango_attr_list_insert(attrs, weight);
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  g_string_free(text, TRUE);
  return layout;
}

void heading_size_request(GtkWidget *widget, GtkRequisition *requisition) {
  auto *heading = YORB_HEADING(widget);
  gint icon_width = 0, icon_height = 0;
  if (GdkPixbuf *icon = make_icon(heading)) {
    icon_width = gdk_pixbuf_get_width(icon);
    icon_height = gdk_pixbuf_get_height(icon);
    g_object_unref(icon);
  }
  PangoLayout *layout = make_layout(heading);
  gint text_width, text_height;
  pango_layout_get_pixel_size(layout, &text_width, &text_height);
  g_object_unref(layout);

  // The gap counts only if there is an icon; the last kSpacing is the two 6 pixel margins. A 48 by
  // 48 icon with 200 by 40 text asks for 48 + 200 + 12 + 12 = 272 by 60.
  requisition->width = icon_width + text_width + (icon_width > 0 ? kSpacing : 0) + kSpacing;
  requisition->height = std::max({text_height, kIconSize, icon_height}) + kSpacing;
}

// Does not chain up, so every step of realizing is done here: the flag, the window, its link to
// the widget and the style.
void heading_realize(GtkWidget *widget) {
  zub_gtk_widget_set_realized(widget, TRUE);
  GtkAllocation allocation = zub_gtk_widget_get_allocation(widget);
  GdkWindowAttr attributes{};
  attributes.x = allocation.x;
  attributes.y = allocation.y;
  attributes.width = allocation.width;
  attributes.height = allocation.height;
  attributes.wclass = GDK_INPUT_OUTPUT;
  attributes.window_type = GDK_WINDOW_CHILD;
  attributes.visual = gtk_widget_get_visual(widget);
  attributes.colormap = gtk_widget_get_colormap(widget);
  // Without the exposure bit the window would get no expose events and the heading would stay
  // blank.
  attributes.event_mask = gtk_widget_get_events(widget) | GDK_EXPOSURE_MASK;
  GdkWindow *window = gdk_window_new(gtk_widget_get_parent_window(widget), &attributes,
                                     GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL | GDK_WA_COLORMAP);
  zub_gtk_widget_set_window(widget, window);
  // GDK events reach the widget through the window's user data.
  gdk_window_set_user_data(window, widget);
  // Attaching needs the window in place and can replace the widget's style, so the style is read
  // only afterwards.
  gtk_widget_style_attach(widget);
  GtkStyle *style = zub_gtk_widget_get_style(widget);
  gdk_window_set_background(window, &style->base[GTK_STATE_NORMAL]);
}

void heading_style_set(GtkWidget *widget, GtkStyle *previous_style) {
  // An unrealized heading has no window to recolour; heading_realize applies the current style
  // later.
  if (zub_gtk_widget_get_realized(widget))
    gdk_window_set_background(zub_gtk_widget_get_window(widget),
                              &zub_gtk_widget_get_style(widget)->base[GTK_STATE_NORMAL]);
  auto *parent = GTK_WIDGET_CLASS(yorb_heading_parent_class);
  if (parent->style_set != nullptr) parent->style_set(widget, previous_style);
}

gboolean heading_expose_event(GtkWidget *widget, GdkEventExpose *event) {
  auto *heading = YORB_HEADING(widget);
  GtkAllocation allocation = zub_gtk_widget_get_allocation(widget);
  GdkWindow *window = zub_gtk_widget_get_window(widget);
  const bool rtl = gtk_widget_get_direction(widget) == GTK_TEXT_DIR_RTL;
  // x is the edge where the next item starts, moving inwards. At width 300 with a 48 pixel icon,
  // left to right puts the icon at 6 and the text at 66; right to left puts the icon at 246 and
  // ends the text at 234. Positions are relative to the heading's own window, so the allocation's
  // x and y are not added.
  gint x = rtl ? allocation.width - kMargin : kMargin;

  if (GdkPixbuf *icon = make_icon(heading)) {
    const gint width = gdk_pixbuf_get_width(icon);
    const gint height = gdk_pixbuf_get_height(icon);
    const gint y = (allocation.height - height) / 2;
    gdk_draw_pixbuf(window, zub_gtk_widget_get_style(widget)->black_gc, icon, 0, 0, rtl ? x - width : x, y, width,
                    height, GDK_RGB_DITHER_NORMAL, 0, 0);
    x += rtl ? -(width + kSpacing) : width + kSpacing;
    g_object_unref(icon);
  }

  PangoLayout *layout = make_layout(heading);
  gint width, height;
  pango_layout_get_pixel_size(layout, &width, &height);
  const gint y = (allocation.height - height) / 2;
  gtk_paint_layout(zub_gtk_widget_get_style(widget), window, zub_gtk_widget_get_state(widget), TRUE, &event->area,
                   widget, "heading", rtl ? x - width : x, y, layout);
  g_object_unref(layout);
  return FALSE;
}

AtkObject *heading_get_accessible(GtkWidget *widget) {
  AtkObject *object = GTK_WIDGET_CLASS(yorb_heading_parent_class)->get_accessible(widget);
  if (object != nullptr) atk_object_set_role(object, ATK_ROLE_HEADER);
  return object;
}

void heading_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  auto *heading = YORB_HEADING(object);
  switch (prop_id) {
    case PROP_ICON:
      g_value_set_object(value, yorb_heading_get_icon(heading));
      break;
    case PROP_ICON_NAME:
      g_value_set_string(value, yorb_heading_get_icon_name(heading));
      break;
    case PROP_SUBTITLE:
      g_value_set_string(value, yorb_heading_get_subtitle(heading));
      break;
    case PROP_TITLE:
      g_value_set_string(value, yorb_heading_get_title(heading));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

void heading_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  auto *heading = YORB_HEADING(object);
  switch (prop_id) {
    case PROP_ICON:
      yorb_heading_set_icon(heading, GDK_PIXBUF(g_value_get_object(value)));
      break;
    case PROP_ICON_NAME:
      yorb_heading_set_icon_name(heading, g_value_get_string(value));
      break;
    case PROP_SUBTITLE:
      yorb_heading_set_subtitle(heading, g_value_get_string(value));
      break;
    case PROP_TITLE:
      yorb_heading_set_title(heading, g_value_get_string(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

// g_free accepts NULL but g_object_unref does not, hence the one test. The parent's finalize comes
// last because it ends the instance.
void heading_finalize(GObject *object) {
  YorbHeadingPrivate *priv = priv_of(YORB_HEADING(object));
  if (priv->icon != nullptr) g_object_unref(priv->icon);
  g_free(priv->icon_name);
  g_free(priv->subtitle);
  g_free(priv->title);
  G_OBJECT_CLASS(yorb_heading_parent_class)->finalize(object);
}

// Takes the field by reference so that the pointer in the private struct is replaced. Values are
// not compared, so setting an equal string still resizes and notifies.
void set_string(YorbHeading *heading, gchar *&field, const gchar *value, const gchar *property) {
  // Copied before the old string is freed, since value may be the very pointer a getter returned.
  // NULL stays NULL and clears the field.
  gchar *copy = g_strdup(value);
  g_free(field);
  field = copy;
  gtk_widget_queue_resize(GTK_WIDGET(heading));
  g_object_notify(G_OBJECT(heading), property);
}

}  // namespace

static void yorb_heading_class_init(YorbHeadingClass *klass) {
  _zub_i18n_init();

  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = heading_finalize;
  object_class->get_property = heading_get_property;
  object_class->set_property = heading_set_property;

  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->realize = heading_realize;
  widget_class->size_request = heading_size_request;
  widget_class->style_set = heading_style_set;
  widget_class->expose_event = heading_expose_event;
  widget_class->get_accessible = heading_get_accessible;

  constexpr auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(object_class, PROP_ICON,
                                  g_param_spec_object("icon", "icon", "icon", GDK_TYPE_PIXBUF, flags));
  g_object_class_install_property(object_class, PROP_ICON_NAME,
                                  g_param_spec_string("icon-name", "icon-name", "icon-name", nullptr, flags));
  g_object_class_install_property(object_class, PROP_SUBTITLE,
                                  g_param_spec_string("subtitle", "subtitle", "subtitle", nullptr, flags));
  g_object_class_install_property(object_class, PROP_TITLE,
                                  g_param_spec_string("title", "title", "title", nullptr, flags));
}

static void yorb_heading_init(YorbHeading *heading) {
  // Tells GTK that heading_realize makes a separate window; it must be set before the widget is
  // realized.
  zub_gtk_widget_set_has_window(GTK_WIDGET(heading), TRUE);
}

// The result has a floating reference, which the container it is added to takes over.
GtkWidget *yorb_heading_new(void) { return GTK_WIDGET(g_object_new(YORB_TYPE_HEADING, nullptr)); }

// The precondition messages quote these expressions as written.
// clang-format off
GdkPixbuf *yorb_heading_get_icon(YorbHeading *heading) {
  MK_RETURN_VAL_IF_FAIL(YORB_IS_HEADING (heading), nullptr);
  // Borrowed, and only the explicit pixbuf: this is NULL when the drawn icon comes from the icon
  // name.
  return priv_of(heading)->icon;
}

void yorb_heading_set_icon(YorbHeading *heading, GdkPixbuf *icon) {
  MK_RETURN_IF_FAIL(YORB_IS_HEADING (heading));
  MK_RETURN_IF_FAIL(icon == NULL || GDK_IS_PIXBUF (icon));
  YorbHeadingPrivate *priv = priv_of(heading);
  if (priv->icon == icon) return;
  // Referenced before the old icon is released, in case the old one held the last reference to the
  // new.
  if (icon != nullptr) g_object_ref(icon);
  if (priv->icon != nullptr) g_object_unref(priv->icon);
  priv->icon = icon;
  gtk_widget_queue_resize(GTK_WIDGET(heading));
  g_object_notify(G_OBJECT(heading), "icon");
}

const gchar *yorb_heading_get_icon_name(YorbHeading *heading) {
  MK_RETURN_VAL_IF_FAIL(YORB_IS_HEADING (heading), nullptr);
  return priv_of(heading)->icon_name;
}

void yorb_heading_set_icon_name(YorbHeading *heading, const gchar *icon_name) {
  MK_RETURN_IF_FAIL(YORB_IS_HEADING (heading));
  set_string(heading, priv_of(heading)->icon_name, icon_name, "icon-name");
}

const gchar *yorb_heading_get_subtitle(YorbHeading *heading) {
  MK_RETURN_VAL_IF_FAIL(YORB_IS_HEADING (heading), nullptr);
  return priv_of(heading)->subtitle;
}

void yorb_heading_set_subtitle(YorbHeading *heading, const gchar *subtitle) {
  MK_RETURN_IF_FAIL(YORB_IS_HEADING (heading));
  // Pango needs valid UTF-8. Rejected text leaves the old subtitle in place, with no resize or
  // notification.
  MK_RETURN_IF_FAIL(subtitle == NULL || g_utf8_validate (subtitle, -1, NULL));
  set_string(heading, priv_of(heading)->subtitle, subtitle, "subtitle");
}

const gchar *yorb_heading_get_title(YorbHeading *heading) {
  MK_RETURN_VAL_IF_FAIL(YORB_IS_HEADING (heading), nullptr);
  return priv_of(heading)->title;
}

void yorb_heading_set_title(YorbHeading *heading, const gchar *title) {
  MK_RETURN_IF_FAIL(YORB_IS_HEADING (heading));
  MK_RETURN_IF_FAIL(title == NULL || g_utf8_validate (title, -1, NULL));
  set_string(heading, priv_of(heading)->title, title, "title");
}
// clang-format on
