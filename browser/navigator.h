// MorvekNavigator: everything in a browser window that has a current directory and can ask the
// window to change it (views, launcher, history, location bars, side panes). The window binds
// every navigator's "current-directory" to its own and answers "change-directory" by setting it,
// so the parts never need to know each other's classes.
//
// The wrappers check nothing: callers pass objects that implement the interface.
#pragma once

#include <glib-object.h>

#include "browser/file.h"

G_BEGIN_DECLS

typedef struct _MorvekNavigator MorvekNavigator;
typedef struct _MorvekNavigatorIface MorvekNavigatorIface;

#define MORVEK_TYPE_NAVIGATOR (morvek_navigator_get_type())
#define MORVEK_NAVIGATOR(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_NAVIGATOR, MorvekNavigator))
#define MORVEK_IS_NAVIGATOR(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_NAVIGATOR))
#define MORVEK_NAVIGATOR_GET_IFACE(obj) \
  (G_TYPE_INSTANCE_GET_INTERFACE((obj), MORVEK_TYPE_NAVIGATOR, MorvekNavigatorIface))

struct _MorvekNavigatorIface {
  GTypeInterface __parent__;

  // Borrowed, or NULL.
  MorvekFile *(*get_current_directory)(MorvekNavigator *navigator);
  void (*set_current_directory)(MorvekNavigator *navigator, MorvekFile *current_directory);

  // Class closure of "change-directory"; implementations leave it empty.
  void (*change_directory)(MorvekNavigator *navigator, MorvekFile *directory);
};

GType morvek_navigator_get_type(void) G_GNUC_CONST;

// Borrowed, or NULL.
MorvekFile *morvek_navigator_get_current_directory(MorvekNavigator *navigator);
void morvek_navigator_set_current_directory(MorvekNavigator *navigator, MorvekFile *current_directory);
// Emits "change-directory": asks the window to show directory.
void morvek_navigator_change_directory(MorvekNavigator *navigator, MorvekFile *directory);
// Emits "popup-folder-menu": asks the window for the context menu of the current folder.
void morvek_navigator_popup_folder_menu(MorvekNavigator *navigator);

G_END_DECLS
