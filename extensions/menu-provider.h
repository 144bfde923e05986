// MorvekxMenuProvider: how a plug-in adds actions to the context menus of a selection, of a folder
// and of a drop onto a folder. Every action handed out holds a reference to its provider.
#pragma once

#include <gtk/gtk.h>

#include "extensions/file-info.h"

G_BEGIN_DECLS

#define MORVEKX_TYPE_MENU_PROVIDER (morvekx_menu_provider_get_type())
G_DECLARE_INTERFACE(MorvekxMenuProvider, morvekx_menu_provider, MORVEKX, MENU_PROVIDER, GObject)

typedef MorvekxMenuProviderInterface MorvekxMenuProviderIface;

// Every slot may stay empty (it then offers nothing). Each returns a new GList of GtkAction that the
// caller owns, with one reference per action; NULL offers nothing.
struct _MorvekxMenuProviderInterface {
  GTypeInterface __parent__;

  // Actions on the selected files (a non-empty list owned by the caller).
  GList *(*get_file_actions)(MorvekxMenuProvider *provider, GtkWindow *window, GList *files);
  // Actions on the folder itself.
  GList *(*get_folder_actions)(MorvekxMenuProvider *provider, GtkWindow *window, MorvekxFileInfo *folder);
  // Actions offered when files are dropped onto folder.
  GList *(*get_dnd_actions)(MorvekxMenuProvider *provider, GtkWindow *window, MorvekxFileInfo *folder, GList *files);

  void (*reserved1)(void);
  void (*reserved2)(void);
  void (*reserved3)(void);
};

// Each returns a new list of actions (one reference each, caller frees), every action tied to the
// provider.
GList *morvekx_menu_provider_get_file_actions(MorvekxMenuProvider *provider, GtkWindow *window, GList *files);
GList *morvekx_menu_provider_get_folder_actions(MorvekxMenuProvider *provider, GtkWindow *window,
                                                MorvekxFileInfo *folder);
GList *morvekx_menu_provider_get_dnd_actions(MorvekxMenuProvider *provider, GtkWindow *window, MorvekxFileInfo *folder,
                                             GList *files);

G_END_DECLS
