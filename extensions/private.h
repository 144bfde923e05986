// Internal helpers shared by the provider wrappers and the renamer base; not for plug-ins.
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

// Makes every object of the list hold a reference to owner under the data key
// "morvekx-object-list", released when the object is finalised, so that a provider (and the code of
// the plug-in behind it) outlives every action, page and renamer it handed out. NULL does nothing.
void _morvekx_object_list_take_reference(GList *objects, gpointer owner);

G_END_DECLS
