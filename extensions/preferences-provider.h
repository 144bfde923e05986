// MorvekxPreferencesProvider: how a plug-in adds actions to the browser window's preferences menu.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define MORVEKX_TYPE_PREFERENCES_PROVIDER (morvekx_preferences_provider_get_type())
G_DECLARE_INTERFACE(MorvekxPreferencesProvider, morvekx_preferences_provider, MORVEKX, PREFERENCES_PROVIDER, GObject)

typedef MorvekxPreferencesProviderInterface MorvekxPreferencesProviderIface;

struct _MorvekxPreferencesProviderInterface {
  GTypeInterface __parent__;

  // May stay empty. A new GList of GtkAction, one reference each, owned by the caller.
  GList *(*get_actions)(MorvekxPreferencesProvider *provider, GtkWindow *window);

  void (*reserved1)(void);
  void (*reserved2)(void);
  void (*reserved3)(void);
  void (*reserved4)(void);
  void (*reserved5)(void);
};

// A new list of actions (one reference each, caller frees), every action tied to the provider.
GList *morvekx_preferences_provider_get_actions(MorvekxPreferencesProvider *provider, GtkWindow *window);

G_END_DECLS
