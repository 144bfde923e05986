// MorvekWindow: the browser window. It owns one folder view, chosen per folder, an optional side
// pane, up to two location bars, the history, the launcher, an optional statusbar and the busy
// indicator, and one action group with the window's menus. The parts never know each other: the
// window binds their properties together and routes every "change-directory" to its own folder
// setter, which picks the view class, zoom and view flags for the folder. The same class is the
// desktop window when the program runs with "--desktop" (only the first window built after
// start-up).
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "browser/enum-types.h"
#include "browser/file.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_WINDOW (morvek_window_get_type())
#define MORVEK_WINDOW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_WINDOW, MorvekWindow))
#define MORVEK_WINDOW_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST((klass), MORVEK_TYPE_WINDOW, MorvekWindowClass))
#define MORVEK_IS_WINDOW(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_WINDOW))

typedef struct _MorvekWindow MorvekWindow;
typedef struct _MorvekWindowClass MorvekWindowClass;

struct _MorvekWindowClass {
  GtkWindowClass __parent__;

  // Default handlers of the action signals of the same names; TRUE when handled.
  gboolean (*back)(MorvekWindow *window);
  gboolean (*reload)(MorvekWindow *window);
  gboolean (*toggle_sidepane)(MorvekWindow *window);
  gboolean (*zoom_in)(MorvekWindow *window);
  gboolean (*zoom_out)(MorvekWindow *window);
  gboolean (*zoom_reset)(MorvekWindow *window);
  gboolean (*go_up)(MorvekWindow *window);
};

GType morvek_window_get_type(void) G_GNUC_CONST;

// Borrowed, or NULL.
MorvekFile *morvek_window_get_current_directory(MorvekWindow *window);
// Shows directory (NULL: nothing); a file that is not a folder is refused with an error dialog.
void morvek_window_set_current_directory(MorvekWindow *window, MorvekFile *current_directory);
void morvek_window_set_zoom_level(MorvekWindow *window, MorvekZoomLevel zoom_level);
// Forwards to the view, when there is one.
void morvek_window_scroll_to_file(MorvekWindow *window, MorvekFile *file, gboolean select, gboolean use_align,
                                  gfloat row_align, gfloat col_align);
// Lets the user type a location, starting with initial_text (may be NULL): in a location bar when
// one takes the focus, else in the location dialog.
void morvek_window_open_location(MorvekWindow *window, const gchar *initial_text);

// Borrowed: the view (a MorvekView widget) and the side pane, or NULL. For the tests.
GtkWidget *_morvek_window_get_view(MorvekWindow *window);
GtkWidget *_morvek_window_get_side_pane(MorvekWindow *window);

G_END_DECLS
