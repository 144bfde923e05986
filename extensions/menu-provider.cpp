/*
 * Asks a plug-in for the menu actions that fit a selection, a folder or a drop. The three wrappers
 * work alike: they check the arguments, look up the provider's slot, call it if it is filled, and
 * pass the result through one helper that makes every action hold a reference to the provider. The
 * list then goes to the caller, who owns it.
 */
#include "extensions/menu-provider.h"

#include "extensions/private.h"
#include "util/check.h"

G_DEFINE_INTERFACE(MorvekxMenuProvider, morvekx_menu_provider, G_TYPE_OBJECT)

static void morvekx_menu_provider_default_init(MorvekxMenuProviderInterface *) {}

namespace {

// Returns the same list it was given, so that a wrapper can call the slot and tie the result in
// one expression. A NULL list passes through unchanged.
GList *tie(MorvekxMenuProvider *provider, GList *actions) {
  _morvekx_object_list_take_reference(actions, provider);
  return actions;
}

}  // namespace

// clang-format off
// The expressions are written as the critical messages must name them.
GList *morvekx_menu_provider_get_file_actions(MorvekxMenuProvider *provider, GtkWindow *window, GList *files) {
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_MENU_PROVIDER (provider), NULL);
  MK_RETURN_VAL_IF_FAIL(GTK_IS_WINDOW (window), NULL);
  MK_RETURN_VAL_IF_FAIL(files != NULL, NULL);
  auto slot = MORVEKX_MENU_PROVIDER_GET_IFACE(provider)->get_file_actions;
  // An empty slot and a slot that returns NULL look the same to the caller: no actions.
  return slot ? tie(provider, slot(provider, window, files)) : nullptr;
}

GList *morvekx_menu_provider_get_folder_actions(MorvekxMenuProvider *provider, GtkWindow *window,
                                                MorvekxFileInfo *folder) {
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_MENU_PROVIDER (provider), NULL);
  MK_RETURN_VAL_IF_FAIL(GTK_IS_WINDOW (window), NULL);
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_FILE_INFO (folder), NULL);
  // This asks the file object itself, so it has to come after the check that folder implements the
  // interface.
  MK_RETURN_VAL_IF_FAIL(morvekx_file_info_is_directory (folder), NULL);
  auto slot = MORVEKX_MENU_PROVIDER_GET_IFACE(provider)->get_folder_actions;
  return slot ? tie(provider, slot(provider, window, folder)) : nullptr;
}

GList *morvekx_menu_provider_get_dnd_actions(MorvekxMenuProvider *provider, GtkWindow *window, MorvekxFileInfo *folder,
                                             GList *files) {
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_MENU_PROVIDER (provider), NULL);
  MK_RETURN_VAL_IF_FAIL(GTK_IS_WINDOW (window), NULL);
  MK_RETURN_VAL_IF_FAIL(MORVEKX_IS_FILE_INFO (folder), NULL);
  MK_RETURN_VAL_IF_FAIL(morvekx_file_info_is_directory (folder), NULL);
  // A drop needs both a target folder and at least one file; an empty list is NULL and stops here.
  MK_RETURN_VAL_IF_FAIL(files != NULL, NULL);
  auto slot = MORVEKX_MENU_PROVIDER_GET_IFACE(provider)->get_dnd_actions;
  return slot ? tie(provider, slot(provider, window, folder, files)) : nullptr;
}
// clang-format on
