// MorvekLocationButtons: the location bar that shows the current folder as a row of buttons, one
// per folder from the root down to the deepest folder visited, the current one pressed. The
// buttons below the current folder stay so the user can go back down; arrows scroll a row that
// does not fit. Each button (MorvekLocationButton) takes drops, can be dragged, has a context
// menu and opens a new window on a middle click.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "window/location-bar.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_LOCATION_BUTTON (morvek_location_button_get_type())
#define MORVEK_LOCATION_BUTTON(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_LOCATION_BUTTON, MorvekLocationButton))
#define MORVEK_IS_LOCATION_BUTTON(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_LOCATION_BUTTON))

typedef struct _MorvekLocationButton MorvekLocationButton;
typedef struct _MorvekLocationButtonClass MorvekLocationButtonClass;

GType morvek_location_button_get_type(void) G_GNUC_CONST;
GtkWidget *morvek_location_button_new(void);

#define MORVEK_TYPE_LOCATION_BUTTONS (morvek_location_buttons_get_type())
#define MORVEK_LOCATION_BUTTONS(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_LOCATION_BUTTONS, MorvekLocationButtons))
#define MORVEK_IS_LOCATION_BUTTONS(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_LOCATION_BUTTONS))

typedef struct _MorvekLocationButtons MorvekLocationButtons;
typedef struct _MorvekLocationButtonsClass MorvekLocationButtonsClass;

GType morvek_location_buttons_get_type(void) G_GNUC_CONST;
GtkWidget *morvek_location_buttons_new(void);

G_END_DECLS
