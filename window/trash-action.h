// MorvekTrashAction: the window's "open-trash" action. Its icon follows the trash: the empty or the
// full trash can, updated whenever the trash root changes.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

typedef struct _MorvekTrashAction MorvekTrashAction;
typedef struct _MorvekTrashActionClass MorvekTrashActionClass;

#define MORVEK_TYPE_TRASH_ACTION (morvek_trash_action_get_type())
#define MORVEK_TRASH_ACTION(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_TRASH_ACTION, MorvekTrashAction))
#define MORVEK_IS_TRASH_ACTION(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_TRASH_ACTION))

GType morvek_trash_action_get_type(void) G_GNUC_CONST;

// A new action "open-trash"; it shows the full can until the trash root first changes.
GtkAction *morvek_trash_action_new(void);

G_END_DECLS
