/*
 * Sets up the abstract icon view as a dense list: items fill columns, with the text beside the
 * icon. Init configures the child that the base class has already made, and the font size then
 * follows the zoom level.
 */
#include "window/views/compact-view.h"

#include <glib/gi18n.h>

namespace {

// Levels 0, 2 and 4 give sizes 10, 14 and 18; higher levels stay at 18.
void zoom_layout(MorvekStandardView *view) {
  const gint level = MIN(gint(morvek_view_get_zoom_level(MORVEK_VIEW(view))), 4);
  morvek_standard_view_set_font_size(view, 2 * level + 10);
}

}  // namespace

G_DEFINE_TYPE(MorvekCompactView, morvek_compact_view, MORVEK_TYPE_ABSTRACT_ICON_VIEW)

static void morvek_compact_view_class_init(MorvekCompactViewClass *klass) {
  MORVEK_STANDARD_VIEW_CLASS(klass)->zoom_level_property_name = "last-compact-view-zoom-level";
  // Overrides the base class's default row spacing of 6; its style_set applies the value.
  gtk_rc_parse_string(
      "style\"morvek-compact-view-style\"{MorvekCompactView::row-spacing=0}\n"
      "class\"MorvekCompactView\"style\"morvek-compact-view-style\"\n");
}

static void morvek_compact_view_init(MorvekCompactView *self) {
  auto *view = MORVEK_STANDARD_VIEW(self);
  ZubIconView *icon_view = morvek_abstract_icon_view_get_icon_view(MORVEK_ABSTRACT_ICON_VIEW(self));
  zub_icon_view_set_margin(icon_view, 3);
  zub_icon_view_set_layout_mode(icon_view, ZUB_ICON_VIEW_LAYOUT_COLS);
  zub_icon_view_set_orientation(icon_view, GTK_ORIENTATION_HORIZONTAL);
  g_object_set(view->icon_renderer, "ypad", 2u, nullptr);
  g_object_set(view->name_renderer, "wrap-mode", PANGO_WRAP_WORD_CHAR, "wrap-width", 1280, "xalign", 0.0f, "yalign",
               0.0f, nullptr);
  g_object_set(view->meta_renderer, "wrap-mode", PANGO_WRAP_WORD_CHAR, "wrap-width", 256, "xalign", 1.0f, "yalign",
               0.0f, nullptr);
  // Runs after the base class's handler, connected earlier, which picks the centre item under the
  // old layout.
  g_signal_connect(self, "notify::zoom-level", G_CALLBACK(+[](GObject *o, GParamSpec *) {
                     zoom_layout(MORVEK_STANDARD_VIEW(o));
                   }),
                   nullptr);
  // The signal reports only changes, so the initial level is applied here.
  zoom_layout(view);
  AtkObject *accessible = gtk_widget_get_accessible(GTK_WIDGET(self));
  atk_object_set_name(accessible, _("Compact view"));
  atk_object_set_description(accessible, _("Compact directory listing"));
  atk_object_set_role(accessible, ATK_ROLE_DIRECTORY_PANE);
}
