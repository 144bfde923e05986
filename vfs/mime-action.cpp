/*
 * Supplies a launchable action type that adds no state or behaviour to its handler base; whatever
 * it is given goes straight into the base's properties.
 */
#include "vfs/mime-action.h"

#include "util/check.h"

struct _MorvekVfsMimeAction {
  MorvekVfsMimeHandler parent_instance;
};

G_DEFINE_TYPE(MorvekVfsMimeAction, morvek_vfs_mime_action, MORVEK_VFS_TYPE_MIME_HANDLER)

static void morvek_vfs_mime_action_class_init(MorvekVfsMimeActionClass *) {}

static void morvek_vfs_mime_action_init(MorvekVfsMimeAction *) {}

MorvekVfsMimeAction *_morvek_vfs_mime_action_new(const gchar *command, const gchar *name, const gchar *icon,
                                                 MorvekVfsMimeHandlerFlags flags) {
  // Name and command are required, so a caller that skips these checks has to handle NULL; icon
  // passes through unchecked.
  MK_RETURN_VAL_IF_FAIL(name != NULL, NULL);
  MK_RETURN_VAL_IF_FAIL(g_utf8_validate (name, -1, NULL), NULL);
  MK_RETURN_VAL_IF_FAIL(command != NULL, NULL);
  return MORVEK_VFS_MIME_ACTION(g_object_new(MORVEK_VFS_TYPE_MIME_ACTION, "command", command, "flags", flags, "icon",
                                             icon, "name", name, nullptr));
}
