/*
 * Registers the interface for navigators that also work with a file selection and a UI manager,
 * and forwards its calls to the implementing object. The two properties are installed when GObject
 * initialises the interface. Each wrapper looks up the object's interface table and calls the
 * matching slot without testing it, so an implementation has to fill the four slots and provide
 * both properties.
 */
#include "browser/component.h"

#include "extensions/file-info.h"

namespace {

void component_default_init(gpointer g_iface, gpointer) {
  constexpr auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  // Boxed as a file info list, so that plug-ins can read the selection without the browser's types.
  g_object_interface_install_property(g_iface, g_param_spec_boxed("selected-files", "selected-files", "selected-files",
                                                                  MORVEKX_TYPE_FILE_INFO_LIST, flags));
  g_object_interface_install_property(
      g_iface, g_param_spec_object("ui-manager", "ui-manager", "ui-manager", GTK_TYPE_UI_MANAGER, flags));
}

}  // namespace

GType morvek_component_get_type(void) {
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    GTypeInfo info{};
    info.class_size = sizeof(MorvekComponentIface);
    info.class_init = component_default_init;
    GType t = g_type_register_static(G_TYPE_INTERFACE, g_intern_static_string("MorvekComponent"), &info, GTypeFlags(0));
    // Added before g_once_init_leave publishes the type, so no thread can get the type without it;
    // a class must implement the navigator interface before it can implement this one.
    g_type_interface_add_prerequisite(t, MORVEK_TYPE_NAVIGATOR);
    g_once_init_leave(&type, t);
  }
  return type;
}

GList *morvek_component_get_selected_files(MorvekComponent *component) {
  return MORVEK_COMPONENT_GET_IFACE(component)->get_selected_files(component);
}

void morvek_component_set_selected_files(MorvekComponent *component, GList *selected_files) {
  MORVEK_COMPONENT_GET_IFACE(component)->set_selected_files(component, selected_files);
}

GtkUIManager *morvek_component_get_ui_manager(MorvekComponent *component) {
  return MORVEK_COMPONENT_GET_IFACE(component)->get_ui_manager(component);
}

void morvek_component_set_ui_manager(MorvekComponent *component, GtkUIManager *ui_manager) {
  MORVEK_COMPONENT_GET_IFACE(component)->set_ui_manager(component, ui_manager);
}
