/*
 * Registers the view interface with its properties and forwards each public call to the function
 * table of the object's class. The first use of the type registers it; view_default_init then
 * describes the properties, which an implementing class has to override. The wrappers hold no
 * state and send no notifications, so both are the work of the class behind them.
 */
#include "browser/view.h"

namespace {

// As class_init of an interface this runs once for the default table, not once for each
// implementing class, so the properties are installed a single time. It fills no slots: an
// implementing class has to supply the functions itself.
void view_default_init(gpointer g_iface, gpointer) {
  constexpr auto ro = GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
  constexpr auto rw = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_interface_install_property(g_iface, g_param_spec_boolean("loading", "loading", "loading", FALSE, ro));
  g_object_interface_install_property(
      g_iface, g_param_spec_string("statusbar-text", "statusbar-text", "statusbar-text", nullptr, ro));
  g_object_interface_install_property(g_iface,
                                      g_param_spec_boolean("show-hidden", "show-hidden", "show-hidden", FALSE, rw));
  g_object_interface_install_property(g_iface, g_param_spec_enum("zoom-level", "zoom-level", "zoom-level",
                                                                 MORVEK_TYPE_ZOOM_LEVEL, MORVEK_ZOOM_LEVEL_NORMAL, rw));
  // The range ends at 16, not at 15 where the four bits end; the standard view does the real
  // check (an icon or a name must be drawn).
  g_object_interface_install_property(g_iface, g_param_spec_int("view-flags", "view-flags", "view-flags", 0, 16,
                                                                MORVEK_VIEW_FLAGS_ICON | MORVEK_VIEW_FLAGS_NAME, rw));
}

}  // namespace

GType morvek_view_get_type(void) {
  static gsize type = 0;
  // One thread registers while others wait. The prerequisites are added before g_once_init_leave
  // publishes the type, so no caller can get it without them.
  if (g_once_init_enter(&type)) {
    GTypeInfo info{};
    info.class_size = sizeof(MorvekViewIface);
    info.class_init = view_default_init;
    GType t = g_type_register_static(G_TYPE_INTERFACE, g_intern_static_string("MorvekView"), &info, GTypeFlags(0));
    // GObject refuses the interface to a class that is not a widget or does not implement the
    // component interface first.
    g_type_interface_add_prerequisite(t, GTK_TYPE_WIDGET);
    g_type_interface_add_prerequisite(t, MORVEK_TYPE_COMPONENT);
    g_once_init_leave(&type, t);
  }
  return type;
}

gboolean morvek_view_get_loading(MorvekView *view) { return MORVEK_VIEW_GET_IFACE(view)->get_loading(view); }

// Passes on the slot's pointer without copying it.
const gchar *morvek_view_get_statusbar_text(MorvekView *view) {
  return MORVEK_VIEW_GET_IFACE(view)->get_statusbar_text(view);
}

gboolean morvek_view_get_show_hidden(MorvekView *view) { return MORVEK_VIEW_GET_IFACE(view)->get_show_hidden(view); }

void morvek_view_set_show_hidden(MorvekView *view, gboolean show_hidden) {
  MORVEK_VIEW_GET_IFACE(view)->set_show_hidden(view, show_hidden);
}

MorvekZoomLevel morvek_view_get_zoom_level(MorvekView *view) {
  return MORVEK_VIEW_GET_IFACE(view)->get_zoom_level(view);
}

void morvek_view_set_zoom_level(MorvekView *view, MorvekZoomLevel zoom_level) {
  MORVEK_VIEW_GET_IFACE(view)->set_zoom_level(view, zoom_level);
}

void morvek_view_reset_zoom_level(MorvekView *view) { MORVEK_VIEW_GET_IFACE(view)->reset_zoom_level(view); }

void morvek_view_reload(MorvekView *view) { MORVEK_VIEW_GET_IFACE(view)->reload(view); }

// NULL out pointers reach the slot unchanged, so each implementation has to test them before
// writing.
gboolean morvek_view_get_visible_range(MorvekView *view, MorvekFile **start_file, MorvekFile **end_file) {
  return MORVEK_VIEW_GET_IFACE(view)->get_visible_range(view, start_file, end_file);
}

// A request made during loading is not queued here; the implementation has to keep it.
void morvek_view_scroll_to_file(MorvekView *view, MorvekFile *file, gboolean select, gboolean use_align,
                                gfloat row_align, gfloat col_align) {
  MORVEK_VIEW_GET_IFACE(view)->scroll_to_file(view, file, select, use_align, row_align, col_align);
}
