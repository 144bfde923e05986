/*
 * Registers the navigator interface and forwards the calls made through it. Reading and setting
 * the current directory go straight to the implementing class's function table, while asking for a
 * change or a menu just emits a signal, whose effect is left to the connected handlers.
 */
#include "browser/navigator.h"

namespace {

// Both ids are filled when the first implementing class is initialised, so they are set before an
// instance exists to emit them.
guint change_directory_signal;
guint popup_folder_menu_signal;

void navigator_base_init(gpointer g_iface) {
  // base_init runs for every class that implements the interface; the signals belong to the
  // interface and must exist once.
  static gboolean initialized = FALSE;
  if (initialized) return;
  initialized = TRUE;

  GType type = G_TYPE_FROM_INTERFACE(g_iface);
  // Running last puts the implementer's change_directory slot after normally connected handlers;
  // the offset 0 below gives the menu signal no such slot.
  change_directory_signal = g_signal_new(g_intern_static_string("change-directory"), type, G_SIGNAL_RUN_LAST,
                                         G_STRUCT_OFFSET(MorvekNavigatorIface, change_directory), nullptr, nullptr,
                                         g_cclosure_marshal_VOID__OBJECT, G_TYPE_NONE, 1, MORVEK_TYPE_FILE);
  popup_folder_menu_signal = g_signal_new(g_intern_static_string("popup-folder-menu"), type, G_SIGNAL_RUN_LAST, 0,
                                          nullptr, nullptr, g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

// Implementing classes must override this property, since an interface has no storage or accessors
// for it.
void navigator_default_init(gpointer g_iface, gpointer) {
  g_object_interface_install_property(
      g_iface, g_param_spec_object("current-directory", "current-directory", "current-directory", MORVEK_TYPE_FILE,
                                   GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

}  // namespace

GType morvek_navigator_get_type(void) {
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    GTypeInfo info{};
    info.class_size = sizeof(MorvekNavigatorIface);
    info.base_init = navigator_base_init;
    info.class_init = navigator_default_init;
    GType t = g_type_register_static(G_TYPE_INTERFACE, g_intern_static_string("MorvekNavigator"), &info, GTypeFlags(0));
    // Restricts the interface to GObject classes, which its signals and property rely on, before
    // the type is published to other threads.
    g_type_interface_add_prerequisite(t, G_TYPE_OBJECT);
    g_once_init_leave(&type, t);
  }
  return type;
}

MorvekFile *morvek_navigator_get_current_directory(MorvekNavigator *navigator) {
  return MORVEK_NAVIGATOR_GET_IFACE(navigator)->get_current_directory(navigator);
}

void morvek_navigator_set_current_directory(MorvekNavigator *navigator, MorvekFile *current_directory) {
  MORVEK_NAVIGATOR_GET_IFACE(navigator)->set_current_directory(navigator, current_directory);
}

void morvek_navigator_change_directory(MorvekNavigator *navigator, MorvekFile *directory) {
  g_signal_emit(navigator, change_directory_signal, 0, directory);
}

void morvek_navigator_popup_folder_menu(MorvekNavigator *navigator) {
  g_signal_emit(navigator, popup_folder_menu_signal, 0);
}
