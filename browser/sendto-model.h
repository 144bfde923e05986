// MorvekSendtoModel: the handlers of the "Send To" menus. They are the applications described by the
// desktop entries "Morvek/sendto/*.desktop" in the data folders, plus one built-in handler that
// mails the files through the program's own send-to-e-mail command. The folders are watched, so
// that added or removed handler files count from the next question on.
//
// Threads: main thread only.
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

#define MORVEK_TYPE_SENDTO_MODEL (morvek_sendto_model_get_type())
G_DECLARE_FINAL_TYPE(MorvekSendtoModel, morvek_sendto_model, MORVEK, SENDTO_MODEL, GObject)

// A new reference on the shared model, which lives until its last reference goes.
MorvekSendtoModel *morvek_sendto_model_get_default(void);

// The handlers (MorvekVfsMimeApplication) that can take all of files (a GList of MorvekFile,
// borrowed) at once, in ascending order of their desktop ids. A new GList holding a new reference
// on each handler; NULL for no files.
GList *morvek_sendto_model_get_matching(MorvekSendtoModel *sendto_model, GList *files);

G_END_DECLS
