// MorvekLocationBar: a window component that shows the current folder and lets the user type or
// pick another. The window holds up to two bars and asks them, in turn, to take the keyboard focus
// when the user wants to type a location.
//
// The wrapper checks nothing: callers pass objects that implement the interface.
#pragma once

#include <gtk/gtk.h>

#include "browser/component.h"

G_BEGIN_DECLS

typedef struct _MorvekLocationBar MorvekLocationBar;
typedef struct _MorvekLocationBarIface MorvekLocationBarIface;

#define MORVEK_TYPE_LOCATION_BAR (morvek_location_bar_get_type())
#define MORVEK_LOCATION_BAR(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_LOCATION_BAR, MorvekLocationBar))
#define MORVEK_IS_LOCATION_BAR(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_LOCATION_BAR))
#define MORVEK_LOCATION_BAR_GET_IFACE(obj) \
  (G_TYPE_INSTANCE_GET_INTERFACE((obj), MORVEK_TYPE_LOCATION_BAR, MorvekLocationBarIface))

struct _MorvekLocationBarIface {
  GTypeInterface __parent__;

  // No default: every implementer fills it.
  gboolean (*accept_focus)(MorvekLocationBar *location_bar, const gchar *initial_text);
};

GType morvek_location_bar_get_type(void) G_GNUC_CONST;

// TRUE when the bar took the keyboard focus; initial_text (or NULL) replaces what it shows.
gboolean morvek_location_bar_accept_focus(MorvekLocationBar *location_bar, const gchar *initial_text);

G_END_DECLS
