// MorvekLauncher: the window's actions that open the selected files. It turns "Open" into an
// execute action or names the default application as the selection demands, opens folders in new
// windows or the same one, offers the other applications of the selection with the actions of
// their desktop entries, and fills the send-to menu (a link on the desktop, removable volumes and
// the send-to handlers). The window hands it its selection and UI manager through the component
// interfaces; the application uses a short-lived one to open folders in new windows.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "browser/component.h"
#include "browser/file.h"
#include "browser/hooks.h"
#include "vfs/path.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_LAUNCHER (morvek_launcher_get_type())
G_DECLARE_FINAL_TYPE(MorvekLauncher, morvek_launcher, MORVEK, LAUNCHER, GObject)

// New launcher. With no_navigation set, opening a single folder always opens a window. screen
// (referenced) is where new windows go; NULL: the widget's.
MorvekLauncher *morvek_launcher_new(gboolean no_navigation, GdkScreen *screen);

// Borrowed, or NULL: the parent of dialogs and the screen of launched programs.
GtkWidget *morvek_launcher_get_widget(MorvekLauncher *launcher);
void morvek_launcher_set_widget(MorvekLauncher *launcher, GtkWidget *widget);

// Opens file in the same window when it may, else in a new one.
void morvek_launcher_open_file(MorvekLauncher *launcher, MorvekFile *file, gboolean same_window);
// files: a GList of MorvekFile (borrowed). Asks first when there are several; skips non-folders.
void morvek_launcher_open_in_new_windows(MorvekLauncher *launcher, GList *files);
void morvek_launcher_open_in_same_window(MorvekLauncher *launcher, GList *files);

G_END_DECLS
