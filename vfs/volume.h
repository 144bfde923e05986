// Removable volumes (discs, floppies, USB sticks, audio players, memory cards): the abstract volume
// with its kind, status, icon name and the mount, unmount and eject operations. A back end
// subclasses it and lists its volumes through a MorvekVfsVolumeManager.
//
// Threads: main thread only; the signals are emitted from within the operations.
#pragma once

#include <gtk/gtk.h>

#include "vfs/enums.h"
#include "vfs/path.h"

G_BEGIN_DECLS

#define MORVEK_VFS_TYPE_VOLUME (morvek_vfs_volume_get_type())
G_DECLARE_DERIVABLE_TYPE(MorvekVfsVolume, morvek_vfs_volume, MORVEK_VFS, VOLUME, GObject)

struct _MorvekVfsVolumeClass {
  GObjectClass __parent__;

  MorvekVfsVolumeKind (*get_kind)(MorvekVfsVolume *volume);
  // Owned by the volume.
  const gchar *(*get_name)(MorvekVfsVolume *volume);
  MorvekVfsVolumeStatus (*get_status)(MorvekVfsVolume *volume);
  // Owned by the volume; NULL when it has none.
  MorvekVfsPath *(*get_mount_point)(MorvekVfsVolume *volume);
  gboolean (*is_ejectable)(MorvekVfsVolume *volume);
  // Optional: a static icon name of the back end's own, or NULL to use the table by kind.
  const gchar *(*lookup_icon_name)(MorvekVfsVolume *volume, GtkIconTheme *icon_theme);
  // window is the toplevel the operation was started from, or NULL.
  gboolean (*eject)(MorvekVfsVolume *volume, GtkWidget *window, GError **error);
  gboolean (*mount)(MorvekVfsVolume *volume, GtkWidget *window, GError **error);
  gboolean (*unmount)(MorvekVfsVolume *volume, GtkWidget *window, GError **error);

  // Class handlers of "changed", "mounted", "pre-unmount" and "unmounted".
  void (*changed)(MorvekVfsVolume *volume);
  void (*mounted)(MorvekVfsVolume *volume);
  void (*pre_unmount)(MorvekVfsVolume *volume);
  void (*unmounted)(MorvekVfsVolume *volume);
};

MorvekVfsVolumeKind morvek_vfs_volume_get_kind(MorvekVfsVolume *volume);
const gchar *morvek_vfs_volume_get_name(MorvekVfsVolume *volume);
MorvekVfsVolumeStatus morvek_vfs_volume_get_status(MorvekVfsVolume *volume);
MorvekVfsPath *morvek_vfs_volume_get_mount_point(MorvekVfsVolume *volume);
gboolean morvek_vfs_volume_is_ejectable(MorvekVfsVolume *volume);

gboolean morvek_vfs_volume_is_mounted(MorvekVfsVolume *volume);
gboolean morvek_vfs_volume_is_present(MorvekVfsVolume *volume);
gboolean morvek_vfs_volume_is_mountable(MorvekVfsVolume *volume);
// Optical media: every CD and DVD kind, audio CDs included.
gboolean morvek_vfs_volume_is_disc(MorvekVfsVolume *volume);
// Every kind but UNKNOWN and HARDDISK.
gboolean morvek_vfs_volume_is_removable(MorvekVfsVolume *volume);

// A static icon name for the volume that icon_theme has, else "gnome-fs-blockdev".
const gchar *morvek_vfs_volume_lookup_icon_name(MorvekVfsVolume *volume, GtkIconTheme *icon_theme);

// Each shows the watch cursor on window (when realized) while it runs. Unmount and eject emit
// "pre-unmount" first, so that views can leave the mount point; success emits "mounted" or
// "unmounted".
gboolean morvek_vfs_volume_mount(MorvekVfsVolume *volume, GtkWindow *window, GError **error);
gboolean morvek_vfs_volume_unmount(MorvekVfsVolume *volume, GtkWindow *window, GError **error);
gboolean morvek_vfs_volume_eject(MorvekVfsVolume *volume, GtkWindow *window, GError **error);

// For back ends: emits "changed".
void morvek_vfs_volume_changed(MorvekVfsVolume *volume);

G_END_DECLS
