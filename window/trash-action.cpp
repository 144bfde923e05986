/*
 * Ties an action's icon to the state of the trash root. Init looks up the root's file object,
 * starts watching it and connects "changed" to trash_action_changed, which picks the stock icon
 * from the root's size. Finalize takes these steps back.
 */
#include "window/trash-action.h"

#include <glib/gi18n-lib.h>

#include "browser/file.h"

struct _MorvekTrashAction {
  GtkAction __parent__;
  // The trash root, watched; NULL when it could not be had.
  MorvekFile *trash_bin;
};

struct _MorvekTrashActionClass {
  GtkActionClass __parent__;
};

G_DEFINE_TYPE(MorvekTrashAction, morvek_trash_action, GTK_TYPE_ACTION)

namespace {

// The size is read as signed, so a negative value counts as empty too.
void trash_action_changed(MorvekTrashAction *action, MorvekFile *trash_bin) {
  // The trash back end gives its root a size of 0 exactly when every trash is empty.
  const gboolean empty = gint64(morvek_file_get_size(trash_bin)) <= 0;
  g_object_set(action, "stock-id", empty ? "morvek-trash-empty" : "morvek-trash-full", nullptr);
}

void trash_action_finalize(GObject *object) {
  MorvekTrashAction *action = MORVEK_TRASH_ACTION(object);
  if (action->trash_bin != nullptr) {
    // The file object can outlive the action, and its handler holds a plain pointer to the action;
    // it must be disconnected before the action is freed.
    morvek_file_unwatch(action->trash_bin);
    g_signal_handlers_disconnect_by_func(action->trash_bin, reinterpret_cast<gpointer>(trash_action_changed), action);
    g_object_unref(action->trash_bin);
  }
  G_OBJECT_CLASS(morvek_trash_action_parent_class)->finalize(object);
}

}  // namespace

static void morvek_trash_action_class_init(MorvekTrashActionClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = trash_action_finalize;
}

static void morvek_trash_action_init(MorvekTrashAction *action) {
  MorvekVfsPath *trash_path = morvek_vfs_path_get_for_trash();
  action->trash_bin = morvek_file_get_for_path(trash_path, nullptr);
  morvek_vfs_path_unref(trash_path);
  // Without a trash root the action still works as an action, but its icon stays as set.
  if (action->trash_bin == nullptr) return;

  morvek_file_watch(action->trash_bin);
  g_signal_connect_swapped(action->trash_bin, "changed", G_CALLBACK(trash_action_changed), action);
  trash_action_changed(action, action->trash_bin);
}

GtkAction *morvek_trash_action_new(void) {
  return GTK_ACTION(g_object_new(MORVEK_TYPE_TRASH_ACTION, "name", "open-trash", "label", _("T_rash"), "tooltip",
                                 _("Display the contents of the trash can"), "stock-id", "morvek-trash-full", nullptr));
}
