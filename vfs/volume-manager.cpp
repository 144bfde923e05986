/*
 * Keeps a list of volumes and repeats the mount signals of each listed volume as signals of the
 * manager, so a listener connects once instead of to every volume. Adding a volume takes a
 * reference and connects three relays; removing it disconnects them, and both announce the volume
 * in a one-item list. A lookup finds the mounted volume whose mount point lies closest above a
 * file. Callers share one manager through a weak static pointer: once its last reference is
 * dropped, the next request builds a new one.
 */
#include "vfs/volume-manager.h"

#include <array>

#include "util/check.h"

namespace {

// Indexes into manager_signals. LAST_SIGNAL only sizes the array, so a new signal goes before it.
enum { VOLUMES_ADDED, VOLUMES_REMOVED, VOLUME_MOUNTED, VOLUME_PRE_UNMOUNT, VOLUME_UNMOUNTED, LAST_SIGNAL };
std::array<guint, LAST_SIGNAL> manager_signals;

// Holds no reference of its own; GLib sets it back to null when the manager dies.
MorvekVfsVolumeManager *default_manager;

}  // namespace

G_DEFINE_ABSTRACT_TYPE(MorvekVfsVolumeManager, morvek_vfs_volume_manager, G_TYPE_OBJECT)

static MorvekVfsVolume *real_get_volume_by_info(MorvekVfsVolumeManager *manager, const MorvekVfsInfo *info) {
  // Mount points are compared with a path in the file scheme, so the file's path is brought into
  // that scheme first; when that fails, no volume is reported.
  MorvekVfsPath *path = morvek_vfs_path_translate(info->path, MORVEK_VFS_PATH_SCHEME_FILE, nullptr);
  if (path == nullptr) return nullptr;

  MorvekVfsVolume *best = nullptr;
  MorvekVfsPath *best_mount_point = nullptr;
  for (GList *lp = manager->volumes; lp != nullptr; lp = lp->next) {
    auto *volume = MORVEK_VFS_VOLUME(lp->data);
    if (!morvek_vfs_volume_is_mounted(volume)) continue;
    MorvekVfsPath *mount_point = morvek_vfs_volume_get_mount_point(volume);
    if (mount_point == nullptr) continue;
    // Keeps mount points that equal the file's path or lie above it. With volumes at /media and
    // /media/usb, the file /media/usb/a passes for both, but /media/b only for the first.
    if (!morvek_vfs_path_equal(mount_point, path) && !morvek_vfs_path_is_ancestor(path, mount_point)) continue;
    // The candidates all lie on the one chain of folders above the file, so two of them are either
    // equal or one is below the other, and the deeper one wins: /media/usb replaces /media, not
    // the reverse. On equal mount points the later list entry wins, which is the volume added
    // earlier, since add prepends.
    if (best == nullptr || morvek_vfs_path_equal(mount_point, best_mount_point) ||
        morvek_vfs_path_is_ancestor(mount_point, best_mount_point)) {
      best = volume;
      best_mount_point = mount_point;
    }
  }
  morvek_vfs_path_unref(path);
  return best;
}

static void morvek_vfs_volume_manager_finalize(GObject *object) {
  MorvekVfsVolumeManager *manager = MORVEK_VFS_VOLUME_MANAGER(object);
  while (manager->volumes != nullptr) {
    auto *volume = MORVEK_VFS_VOLUME(manager->volumes->data);
    // One reference is the manager's own; a higher count means that someone else still holds the
    // volume. It is removed all the same.
    if (G_OBJECT(volume)->ref_count > 1)
      g_warning(
          "Attempt detected to finalize the MorvekVfsVolumeManager, while there are still MorvekVfsVolume instances "
          "with a reference count of 2 or more. This usually presents a bug in the application.");
    morvek_vfs_volume_manager_remove(manager, volume);
  }
  G_OBJECT_CLASS(morvek_vfs_volume_manager_parent_class)->finalize(object);
}

static void morvek_vfs_volume_manager_class_init(MorvekVfsVolumeManagerClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = morvek_vfs_volume_manager_finalize;
  klass->get_volume_by_info = real_get_volume_by_info;

  GType type = G_TYPE_FROM_CLASS(klass);
  // The list travels as a plain pointer that GLib does not copy, so a handler may read it only
  // while the emission runs.
  manager_signals[VOLUMES_ADDED] = g_signal_new(
      "volumes-added", type, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(MorvekVfsVolumeManagerClass, volumes_added), nullptr,
      nullptr, g_cclosure_marshal_VOID__POINTER, G_TYPE_NONE, 1, G_TYPE_POINTER);
  manager_signals[VOLUMES_REMOVED] = g_signal_new(
      "volumes-removed", type, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(MorvekVfsVolumeManagerClass, volumes_removed),
      nullptr, nullptr, g_cclosure_marshal_VOID__POINTER, G_TYPE_NONE, 1, G_TYPE_POINTER);
  // Passed as an object, so the emission holds its own reference to the volume while handlers run.
  manager_signals[VOLUME_MOUNTED] = g_signal_new(
      "volume-mounted", type, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(MorvekVfsVolumeManagerClass, volume_mounted), nullptr,
      nullptr, g_cclosure_marshal_VOID__OBJECT, G_TYPE_NONE, 1, MORVEK_VFS_TYPE_VOLUME);
  manager_signals[VOLUME_PRE_UNMOUNT] = g_signal_new(
      "volume-pre-unmount", type, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(MorvekVfsVolumeManagerClass, volume_pre_unmount),
      nullptr, nullptr, g_cclosure_marshal_VOID__OBJECT, G_TYPE_NONE, 1, MORVEK_VFS_TYPE_VOLUME);
  manager_signals[VOLUME_UNMOUNTED] = g_signal_new(
      "volume-unmounted", type, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(MorvekVfsVolumeManagerClass, volume_unmounted),
      nullptr, nullptr, g_cclosure_marshal_VOID__OBJECT, G_TYPE_NONE, 1, MORVEK_VFS_TYPE_VOLUME);
}

// GObject zero-fills new instances, and a null GList is already the empty list.
static void morvek_vfs_volume_manager_init(MorvekVfsVolumeManager *) {}

// The parent type is abstract and can't be instantiated; this subclass can, and overrides nothing.
G_DEFINE_TYPE(MorvekVfsVolumeManagerNone, morvek_vfs_volume_manager_none, MORVEK_VFS_TYPE_VOLUME_MANAGER)

static void morvek_vfs_volume_manager_none_class_init(MorvekVfsVolumeManagerNoneClass *) {}
static void morvek_vfs_volume_manager_none_init(MorvekVfsVolumeManagerNone *) {}

MorvekVfsVolumeManager *morvek_vfs_volume_manager_get_default(void) {
  if (default_manager == nullptr) {
    default_manager = MORVEK_VFS_VOLUME_MANAGER(g_object_new(MORVEK_VFS_TYPE_VOLUME_MANAGER_NONE, nullptr));
    // Without the weak pointer, default_manager would dangle after the last unref and the next
    // call would hand out freed memory.
    g_object_add_weak_pointer(G_OBJECT(default_manager), reinterpret_cast<gpointer *>(&default_manager));
    // The reference from g_object_new goes to the first caller; later callers get an added one.
    return default_manager;
  }
  return MORVEK_VFS_VOLUME_MANAGER(g_object_ref(default_manager));
}

// Argument checks keep GLib's spacing, which their messages quote.
// clang-format off
GList *morvek_vfs_volume_manager_get_volumes(MorvekVfsVolumeManager *manager) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_VOLUME_MANAGER (manager), nullptr);
  return manager->volumes;
}

MorvekVfsVolume *morvek_vfs_volume_manager_get_volume_by_info(MorvekVfsVolumeManager *manager,
                                                              const MorvekVfsInfo *info) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_VOLUME_MANAGER (manager), nullptr);
  MK_RETURN_VAL_IF_FAIL(info != NULL, nullptr);
  return MORVEK_VFS_VOLUME_MANAGER_GET_CLASS(manager)->get_volume_by_info(manager, info);
}

void morvek_vfs_volume_manager_add(MorvekVfsVolumeManager *manager, MorvekVfsVolume *volume) {
  MK_RETURN_IF_FAIL(MORVEK_VFS_IS_VOLUME_MANAGER (manager));
  MK_RETURN_IF_FAIL(MORVEK_VFS_IS_VOLUME (volume));
  // Listing a volume twice would connect the relays twice, and each mount event would be announced
  // two times.
  MK_RETURN_IF_FAIL(g_list_find (manager->volumes, volume) == NULL);

  manager->volumes = g_list_prepend(manager->volumes, g_object_ref(volume));
  // Swapped, so the manager arrives as the first argument and the volume as the second, as the
  // relay functions expect.
  g_signal_connect_swapped(volume, "mounted", G_CALLBACK(morvek_vfs_volume_manager_volume_mounted), manager);
  g_signal_connect_swapped(volume, "pre-unmount", G_CALLBACK(morvek_vfs_volume_manager_volume_pre_unmount), manager);
  g_signal_connect_swapped(volume, "unmounted", G_CALLBACK(morvek_vfs_volume_manager_volume_unmounted), manager);

  // A list item on the stack is enough for the emission; handlers must neither keep nor free it.
  // The volume is already listed by now.
  GList one = {volume, nullptr, nullptr};
  g_signal_emit(manager, manager_signals[VOLUMES_ADDED], 0, &one);
}

void morvek_vfs_volume_manager_remove(MorvekVfsVolumeManager *manager, MorvekVfsVolume *volume) {
  MK_RETURN_IF_FAIL(MORVEK_VFS_IS_VOLUME_MANAGER (manager));
  MK_RETURN_IF_FAIL(MORVEK_VFS_IS_VOLUME (volume));
  MK_RETURN_IF_FAIL(g_list_find (manager->volumes, volume) != NULL);

  manager->volumes = g_list_remove(manager->volumes, volume);
  // Matches by data alone, so it drops every handler connected to this volume with the manager as
  // data, the three relays included.
  g_signal_handlers_disconnect_matched(volume, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, manager);

  GList one = {volume, nullptr, nullptr};
  g_signal_emit(manager, manager_signals[VOLUMES_REMOVED], 0, &one);
  // Comes last because this may be the final reference, and the handlers above still need the
  // volume.
  g_object_unref(volume);
}

// The signal argument is an index of the enum above, not a GLib signal id.
static void relay(MorvekVfsVolumeManager *manager, MorvekVfsVolume *volume, guint signal) {
  g_signal_emit(manager, manager_signals[signal], 0, volume);
}

void morvek_vfs_volume_manager_volume_mounted(MorvekVfsVolumeManager *manager, MorvekVfsVolume *volume) {
  MK_RETURN_IF_FAIL(MORVEK_VFS_IS_VOLUME_MANAGER (manager));
  // Only listed volumes are relayed; the volume is compared by pointer.
  MK_RETURN_IF_FAIL(g_list_find (manager->volumes, volume) != NULL);
  relay(manager, volume, VOLUME_MOUNTED);
}

void morvek_vfs_volume_manager_volume_pre_unmount(MorvekVfsVolumeManager *manager, MorvekVfsVolume *volume) {
  MK_RETURN_IF_FAIL(MORVEK_VFS_IS_VOLUME_MANAGER (manager));
  MK_RETURN_IF_FAIL(g_list_find (manager->volumes, volume) != NULL);
  relay(manager, volume, VOLUME_PRE_UNMOUNT);
}

void morvek_vfs_volume_manager_volume_unmounted(MorvekVfsVolumeManager *manager, MorvekVfsVolume *volume) {
  MK_RETURN_IF_FAIL(MORVEK_VFS_IS_VOLUME_MANAGER (manager));
  MK_RETURN_IF_FAIL(g_list_find (manager->volumes, volume) != NULL);
  relay(manager, volume, VOLUME_UNMOUNTED);
}
// clang-format on
