// One desktop action of an application ("[Desktop Action <id>]"), launchable like the application.
#pragma once

#include "vfs/mime-handler.h"

G_BEGIN_DECLS

#define MORVEK_VFS_TYPE_MIME_ACTION (morvek_vfs_mime_action_get_type())
G_DECLARE_FINAL_TYPE(MorvekVfsMimeAction, morvek_vfs_mime_action, MORVEK_VFS, MIME_ACTION, MorvekVfsMimeHandler)

// Returns a new action. name must be valid UTF-8; icon may be NULL.
MorvekVfsMimeAction *_morvek_vfs_mime_action_new(const gchar *command, const gchar *name, const gchar *icon,
                                                 MorvekVfsMimeHandlerFlags flags);

G_END_DECLS
