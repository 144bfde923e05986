/*
 * Lays out a grid of icons with the text below or beside them, and fits font size, spacing and
 * wrap widths to the zoom level. A zoom change and a change of the bound preference both end in
 * zoom_layout, which reads the orientation from the icon view itself. The class adds no fields of
 * its own; its state lives in the icon view and the renderers.
 */
#include "window/views/icon-view.h"

#include <glib/gi18n.h>

#include "widgets/binding.h"

namespace {

enum { PROP_0, PROP_TEXT_BESIDE_ICONS };

ZubIconView *icon_view_of(gpointer view) {
  return morvek_abstract_icon_view_get_icon_view(MORVEK_ABSTRACT_ICON_VIEW(view));
}

void zoom_layout(MorvekStandardView *view) {
  ZubIconView *icon_view = icon_view_of(view);
  const gint level = morvek_view_get_zoom_level(MORVEK_VIEW(view));
  if (zub_icon_view_get_orientation(icon_view) == GTK_ORIENTATION_VERTICAL) {
    // Level 2 gives size 8, level 6 gives 10 and level 7 gives 14.
    morvek_standard_view_set_font_size(view, level <= 2 ? 8 : level <= 6 ? 10 : 2 * level);
    const gint spacing = level <= 2 ? 1 : 2;
    zub_icon_view_set_margin(icon_view, spacing);
    zub_icon_view_set_column_spacing(icon_view, spacing);
    zub_icon_view_set_row_spacing(icon_view, spacing - 1);
    static const gint small_widths[] = {48, 64, 72, 112, 112, 112};
    // The table has an entry for levels 0 to 5, and the test keeps the index inside it. From level
    // 6 on the text wraps at the width of the icon.
    const gint wrap = level < 6 ? small_widths[level] : gint(morvek_zoom_level_to_icon_size(MorvekZoomLevel(level)));
    g_object_set(view->name_renderer, "wrap-width", wrap, nullptr);
    g_object_set(view->meta_renderer, "wrap-width", wrap, nullptr);
  } else {
    // Level 2 gives size 14 and a wrap width of 182.
    morvek_standard_view_set_font_size(view, 2 * level + 10);
    g_object_set(view->name_renderer, "wrap-width", 26 * level + 130, nullptr);
    g_object_set(view->meta_renderer, "wrap-width", 26 * level + 130, nullptr);
  }
}

void set_text_beside_icons(MorvekStandardView *view, gboolean beside) {
  // The orientation has to be set before zoom_layout runs, which picks its sizes by it. Text
  // beside an icon is centred on it, text below starts at the top of its cell.
  zub_icon_view_set_orientation(icon_view_of(view), beside ? GTK_ORIENTATION_HORIZONTAL : GTK_ORIENTATION_VERTICAL);
  const gfloat yalign = beside ? 0.5f : 0.0f;
  g_object_set(view->name_renderer, "yalign", yalign, nullptr);
  g_object_set(view->meta_renderer, "yalign", yalign, nullptr);
  zoom_layout(view);
}

void set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  if (prop_id == PROP_TEXT_BESIDE_ICONS)
    set_text_beside_icons(MORVEK_STANDARD_VIEW(object), g_value_get_boolean(value));
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
}

}  // namespace

G_DEFINE_TYPE(MorvekIconView, morvek_icon_view, MORVEK_TYPE_ABSTRACT_ICON_VIEW)

static void morvek_icon_view_class_init(MorvekIconViewClass *klass) {
  G_OBJECT_CLASS(klass)->set_property = set_property;
  MORVEK_STANDARD_VIEW_CLASS(klass)->zoom_level_property_name = "last-icon-view-zoom-level";
  g_object_class_install_property(
      G_OBJECT_CLASS(klass), PROP_TEXT_BESIDE_ICONS,
      g_param_spec_boolean("text-beside-icons", "text-beside-icons", "text-beside-icons", FALSE,
                           GParamFlags(G_PARAM_WRITABLE | G_PARAM_STATIC_STRINGS)));
}

static void morvek_icon_view_init(MorvekIconView *self) {
  auto *view = MORVEK_STANDARD_VIEW(self);
  g_object_set(view->icon_renderer, "ypad", 3u, nullptr);
  g_object_set(view->name_renderer, "wrap-mode", PANGO_WRAP_WORD_CHAR, nullptr);
  g_object_set(view->meta_renderer, "wrap-mode", PANGO_WRAP_WORD_CHAR, nullptr);
  g_signal_connect(self, "notify::zoom-level", G_CALLBACK(+[](GObject *o, GParamSpec *) {
                     zoom_layout(MORVEK_STANDARD_VIEW(o));
                   }),
                   nullptr);
  // Connected last, since a value coming through the binding changes the renderers set up above.
  zub_binding_new(G_OBJECT(view->preferences), "misc-text-beside-icons", G_OBJECT(self), "text-beside-icons");
  AtkObject *accessible = gtk_widget_get_accessible(GTK_WIDGET(self));
  atk_object_set_name(accessible, _("Icon view"));
  atk_object_set_description(accessible, _("Icon based directory listing"));
  atk_object_set_role(accessible, ATK_ROLE_DIRECTORY_PANE);
}
