// MorvekStatusbar: the status line at the foot of a browser window. The window binds the view's
// "statusbar-text" to its write-only "text"; the line keeps exactly one message of its own.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

typedef struct _MorvekStatusbar MorvekStatusbar;
typedef struct _MorvekStatusbarClass MorvekStatusbarClass;

#define MORVEK_TYPE_STATUSBAR (morvek_statusbar_get_type())
#define MORVEK_STATUSBAR(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_STATUSBAR, MorvekStatusbar))
#define MORVEK_IS_STATUSBAR(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_STATUSBAR))

GType morvek_statusbar_get_type(void) G_GNUC_CONST;

GtkWidget *morvek_statusbar_new(void);
// Replaces the line's message; NULL shows an empty line.
void morvek_statusbar_set_text(MorvekStatusbar *statusbar, const gchar *text);

G_END_DECLS
