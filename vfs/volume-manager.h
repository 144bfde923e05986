// The volume manager: lists the removable volumes, announces volumes that come and go, and relays
// the mount events of its volumes, so that side panes, the location bar and the launcher follow
// them through one object. This build has no back end: its manager lists no volume, and a back end
// is added by subclassing the manager and calling morvek_vfs_volume_manager_add and _remove.
//
// Threads: main thread only.
#pragma once

#include <glib-object.h>

#include "vfs/info.h"
#include "vfs/volume.h"

G_BEGIN_DECLS

#define MORVEK_VFS_TYPE_VOLUME_MANAGER (morvek_vfs_volume_manager_get_type())
#define MORVEK_VFS_VOLUME_MANAGER(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_VFS_TYPE_VOLUME_MANAGER, MorvekVfsVolumeManager))
#define MORVEK_VFS_VOLUME_MANAGER_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST((klass), MORVEK_VFS_TYPE_VOLUME_MANAGER, MorvekVfsVolumeManagerClass))
#define MORVEK_VFS_IS_VOLUME_MANAGER(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_VFS_TYPE_VOLUME_MANAGER))
#define MORVEK_VFS_VOLUME_MANAGER_GET_CLASS(obj) \
  (G_TYPE_INSTANCE_GET_CLASS((obj), MORVEK_VFS_TYPE_VOLUME_MANAGER, MorvekVfsVolumeManagerClass))

typedef struct _MorvekVfsVolumeManager MorvekVfsVolumeManager;
typedef struct _MorvekVfsVolumeManagerClass MorvekVfsVolumeManagerClass;

struct _MorvekVfsVolumeManagerClass {
  GObjectClass __parent__;

  // The volume holding the file, or NULL. The default picks the mounted volume with the deepest
  // mount point at or above the file's local path.
  MorvekVfsVolume *(*get_volume_by_info)(MorvekVfsVolumeManager *manager, const MorvekVfsInfo *info);

  // Class handlers of "volumes-added", "volumes-removed" (a GList of MorvekVfsVolume each),
  // "volume-mounted", "volume-pre-unmount" and "volume-unmounted".
  void (*volumes_added)(MorvekVfsVolumeManager *manager, GList *volumes);
  void (*volumes_removed)(MorvekVfsVolumeManager *manager, GList *volumes);
  void (*volume_mounted)(MorvekVfsVolumeManager *manager, MorvekVfsVolume *volume);
  void (*volume_pre_unmount)(MorvekVfsVolumeManager *manager, MorvekVfsVolume *volume);
  void (*volume_unmounted)(MorvekVfsVolumeManager *manager, MorvekVfsVolume *volume);
};

struct _MorvekVfsVolumeManager {
  GObject __parent__;
  // The listed volumes; the manager holds one reference to each.
  GList *volumes;
};

GType morvek_vfs_volume_manager_get_type(void) G_GNUC_CONST;

// A new reference to the process's manager, made on first use; it goes away with its last
// reference.
MorvekVfsVolumeManager *morvek_vfs_volume_manager_get_default(void);

// The manager's own list of MorvekVfsVolume; not to be changed or freed.
GList *morvek_vfs_volume_manager_get_volumes(MorvekVfsVolumeManager *manager);
// Borrowed: the volume holding the file of info, or NULL.
MorvekVfsVolume *morvek_vfs_volume_manager_get_volume_by_info(MorvekVfsVolumeManager *manager,
                                                              const MorvekVfsInfo *info);

// For back ends. add takes a reference to a volume not yet listed, relays its mount events and
// emits "volumes-added"; remove undoes that, emitting "volumes-removed" before it drops the
// manager's reference.
void morvek_vfs_volume_manager_add(MorvekVfsVolumeManager *manager, MorvekVfsVolume *volume);
void morvek_vfs_volume_manager_remove(MorvekVfsVolumeManager *manager, MorvekVfsVolume *volume);

// The relays of a listed volume's "mounted", "pre-unmount" and "unmounted".
void morvek_vfs_volume_manager_volume_mounted(MorvekVfsVolumeManager *manager, MorvekVfsVolume *volume);
void morvek_vfs_volume_manager_volume_pre_unmount(MorvekVfsVolumeManager *manager, MorvekVfsVolume *volume);
void morvek_vfs_volume_manager_volume_unmounted(MorvekVfsVolumeManager *manager, MorvekVfsVolume *volume);

// The manager without a back end: lists no volume.
#define MORVEK_VFS_TYPE_VOLUME_MANAGER_NONE (morvek_vfs_volume_manager_none_get_type())
#define MORVEK_VFS_IS_VOLUME_MANAGER_NONE(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_VFS_TYPE_VOLUME_MANAGER_NONE))

typedef struct _MorvekVfsVolumeManagerNone MorvekVfsVolumeManagerNone;
typedef struct _MorvekVfsVolumeManagerNoneClass MorvekVfsVolumeManagerNoneClass;

struct _MorvekVfsVolumeManagerNoneClass {
  MorvekVfsVolumeManagerClass __parent__;
};

struct _MorvekVfsVolumeManagerNone {
  MorvekVfsVolumeManager __parent__;
};

GType morvek_vfs_volume_manager_none_get_type(void) G_GNUC_CONST;

G_END_DECLS
