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

// Calls into the application object and the dialogs, which register them at start-up. Without
// them the actions that need them log a warning and do nothing.
typedef struct {
  // Opens a browser window on the directory on screen, in this process.
  void (*open_window_here)(MorvekFile *directory, GdkScreen *screen);
  // Asks for a name with the create dialog; a new string, or NULL when the user cancelled.
  gchar *(*ask_create_name)(GtkWidget *parent, const gchar *mime_type, const gchar *initial_name, const gchar *title);
  // Creates the folder as a job with its progress dialog.
  void (*create_folder)(GtkWidget *parent, MorvekVfsPath *path);
  void (*empty_trash)(GtkWidget *parent);
  // Shows the properties dialog of file, transient for window and destroyed with it.
  void (*show_properties)(GtkWindow *window, MorvekFile *file);
} MorvekLocationButtonsFuncs;
void _morvek_location_buttons_set_funcs(const MorvekLocationButtonsFuncs *funcs);

G_END_DECLS
