// MorvekThrobber: the small busy indicator of a browser window, animated while a folder loads.
// At rest it shows frame 0 of the "process-working" sheet; while running it cycles through the
// other frames.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

typedef struct _MorvekThrobber MorvekThrobber;
typedef struct _MorvekThrobberClass MorvekThrobberClass;

#define MORVEK_TYPE_THROBBER (morvek_throbber_get_type())
#define MORVEK_THROBBER(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_THROBBER, MorvekThrobber))
#define MORVEK_IS_THROBBER(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_THROBBER))

GType morvek_throbber_get_type(void) G_GNUC_CONST;

GtkWidget *morvek_throbber_new(void);
gboolean morvek_throbber_get_animated(MorvekThrobber *throbber);
void morvek_throbber_set_animated(MorvekThrobber *throbber, gboolean animated);

// The frame of the sheet that the throbber draws now (0 at rest).
guint morvek_throbber_get_frame(MorvekThrobber *throbber);

G_END_DECLS
