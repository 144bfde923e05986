/*
 * Registers the location bar interface once, even when several threads ask for it first, and makes
 * the component interface its prerequisite. Requests for the keyboard focus go straight to the
 * implementer's function.
 */
#include "window/location-bar.h"

GType morvek_location_bar_get_type(void) {
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    GTypeInfo info{};
    info.class_size = sizeof(MorvekLocationBarIface);
    GType t =
        g_type_register_static(G_TYPE_INTERFACE, g_intern_static_string("MorvekLocationBar"), &info, GTypeFlags(0));
    g_type_interface_add_prerequisite(t, MORVEK_TYPE_COMPONENT);
    g_once_init_leave(&type, t);
  }
  return type;
}

gboolean morvek_location_bar_accept_focus(MorvekLocationBar *location_bar, const gchar *initial_text) {
  return MORVEK_LOCATION_BAR_GET_IFACE(location_bar)->accept_focus(location_bar, initial_text);
}
