/*
 * Puts the public volume calls in front of the hooks that a back end's subclass fills in. Queries
 * check their arguments and go straight to a hook, or derive their answer from the status bits or
 * the kind. Mount, unmount and eject share one routine that wraps the hook in the signals and the
 * watch cursor. Icon names come from the back end if it offers one, otherwise from a table by kind
 * that falls back to more general icons until the theme has one.
 */
#include "vfs/volume.h"

#include <array>

#include "util/check.h"

namespace {

// Indexes into volume_signals, which class_init fills; LAST_SIGNAL is only the array's size.
enum { CHANGED, MOUNTED, PRE_UNMOUNT, UNMOUNTED, LAST_SIGNAL };
std::array<guint, LAST_SIGNAL> volume_signals;

bool has_icon(GtkIconTheme *icon_theme, const char *name) { return gtk_icon_theme_has_icon(icon_theme, name); }

// Does not test the fallback; morvek_vfs_volume_lookup_icon_name checks the final name against the
// theme.
const char *first_present(GtkIconTheme *icon_theme, const char *wanted, const char *fallback) {
  return has_icon(icon_theme, wanted) ? wanted : fallback;
}

// End of the chain for all DVD kinds: the DVD-ROM disc, then the general DVD icon, then the CD-ROM
// icon.
const char *dvdrom_icon(GtkIconTheme *t) {
  if (has_icon(t, "gnome-dev-disc-dvdrom")) return "gnome-dev-disc-dvdrom";
  return first_present(t, "gnome-dev-dvd", "gnome-dev-cdrom");
}

const char *dvdr_icon(GtkIconTheme *t) {
  return has_icon(t, "gnome-dev-disc-dvdr") ? "gnome-dev-disc-dvdr" : dvdrom_icon(t);
}

// Returns string literals, so the caller has nothing to free. The name may still be absent from
// the theme.
const char *icon_for_kind(MorvekVfsVolumeKind kind, GtkIconTheme *t) {
  switch (kind) {
    case MORVEK_VFS_VOLUME_KIND_CDROM:
      return "gnome-dev-cdrom";
    case MORVEK_VFS_VOLUME_KIND_CDR:
      return first_present(t, "gnome-dev-disc-cdr", "gnome-dev-cdrom");
    case MORVEK_VFS_VOLUME_KIND_CDRW:
      return first_present(t, "gnome-dev-disc-cdrw", "gnome-dev-cdrom");
    case MORVEK_VFS_VOLUME_KIND_DVDROM:
      return dvdrom_icon(t);
    case MORVEK_VFS_VOLUME_KIND_DVDRAM:
      return has_icon(t, "gnome-dev-disc-dvdram") ? "gnome-dev-disc-dvdram" : dvdrom_icon(t);
    case MORVEK_VFS_VOLUME_KIND_DVDR:
      return dvdr_icon(t);
    case MORVEK_VFS_VOLUME_KIND_DVDRW:
    case MORVEK_VFS_VOLUME_KIND_DVDPLUSRW:
      return has_icon(t, "gnome-dev-disc-dvdrw") ? "gnome-dev-disc-dvdrw" : dvdrom_icon(t);
    case MORVEK_VFS_VOLUME_KIND_DVDPLUSR:
      // The longest chain. In a theme that has only "gnome-dev-dvd", a DVD+R fails on the plus
      // icon, on "gnome-dev-disc-dvdr" and on "gnome-dev-disc-dvdrom", and ends at
      // "gnome-dev-dvd".
      return has_icon(t, "gnome-dev-disc-dvdr-plus") ? "gnome-dev-disc-dvdr-plus" : dvdr_icon(t);
    case MORVEK_VFS_VOLUME_KIND_FLOPPY:
      return "gnome-dev-floppy";
    case MORVEK_VFS_VOLUME_KIND_HARDDISK:
      return "gnome-dev-harddisk";
    case MORVEK_VFS_VOLUME_KIND_USBSTICK:
      return first_present(t, "gnome-dev-removable-usb", "gnome-dev-harddisk-usb");
    case MORVEK_VFS_VOLUME_KIND_AUDIO_PLAYER:
      return "gnome-dev-ipod";
    case MORVEK_VFS_VOLUME_KIND_AUDIO_CD:
      return first_present(t, "gnome-dev-cdrom-audio", "gnome-dev-cdrom");
    case MORVEK_VFS_VOLUME_KIND_MEMORY_CARD:
    case MORVEK_VFS_VOLUME_KIND_REMOVABLE_DISK:
      return "gnome-dev-removable";
    case MORVEK_VFS_VOLUME_KIND_UNKNOWN:
      break;
  }
  // Reached by UNKNOWN and by any value that has no case above.
  return "gnome-fs-blockdev";
}

enum class Operation { Mount, Unmount, Eject };

// Runs synchronously: the hook has finished, and the handlers of the closing signal have run,
// before this returns.
gboolean run_operation(MorvekVfsVolume *volume, GtkWindow *window, GError **error, Operation operation) {
  // The volume must outlive the handlers, which may drop the last reference the caller relied on.
  g_object_ref(volume);
  // Sent before the hook is tried, while the volume is still mounted. If the hook then fails, no
  // "unmounted" follows, so a handler must not take this signal as proof that the volume is gone.
  if (operation != Operation::Mount) g_signal_emit(volume, volume_signals[PRE_UNMOUNT], 0);

  GtkWidget *widget = window != nullptr ? GTK_WIDGET(window) : nullptr;
  // Only a realized widget has a GdkWindow to set the cursor on.
  if (widget != nullptr && gtk_widget_get_realized(widget)) {
    GdkCursor *cursor = gdk_cursor_new_for_display(gtk_widget_get_display(widget), GDK_WATCH);
    gdk_window_set_cursor(gtk_widget_get_window(widget), cursor);
    // The window keeps its own reference to the cursor, so ours can go at once.
    gdk_cursor_unref(cursor);
    // Sends the cursor request to the display now; the hook may block the main loop, and a
    // buffered request would then wait until it is over.
    gdk_display_flush(gtk_widget_get_display(widget));
  }

  MorvekVfsVolumeClass *klass = MORVEK_VFS_VOLUME_GET_CLASS(volume);
  gboolean (*func)(MorvekVfsVolume *, GtkWidget *, GError **) = operation == Operation::Mount     ? klass->mount
                                                                : operation == Operation::Unmount ? klass->unmount
                                                                                                  : klass->eject;
  // A class that leaves the hook null gives FALSE and leaves error untouched.
  const gboolean result = func != nullptr && func(volume, widget, error);

  // A null cursor makes the window use its parent's cursor again.
  if (widget != nullptr && gtk_widget_get_realized(widget))
    gdk_window_set_cursor(gtk_widget_get_window(widget), nullptr);

  // Eject reports its success as "unmounted" too; there is no signal of its own for it. On failure
  // nothing is emitted here.
  if (result) g_signal_emit(volume, volume_signals[operation == Operation::Mount ? MOUNTED : UNMOUNTED], 0);
  g_object_unref(volume);
  return result;
}

}  // namespace

// Abstract: only a back end's subclass can be instantiated. The class sets no hooks, so they stay
// null until a subclass fills them.
G_DEFINE_ABSTRACT_TYPE(MorvekVfsVolume, morvek_vfs_volume, G_TYPE_OBJECT)

static void morvek_vfs_volume_class_init(MorvekVfsVolumeClass *klass) {
  GType type = G_TYPE_FROM_CLASS(klass);
  // The class offsets let a subclass handle a signal by setting the matching class field; with
  // RUN_LAST it runs after handlers connected the ordinary way.
  volume_signals[CHANGED] =
      g_signal_new("changed", type, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(MorvekVfsVolumeClass, changed), nullptr, nullptr,
                   g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
  volume_signals[MOUNTED] =
      g_signal_new("mounted", type, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(MorvekVfsVolumeClass, mounted), nullptr, nullptr,
                   g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
  volume_signals[PRE_UNMOUNT] =
      g_signal_new("pre-unmount", type, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(MorvekVfsVolumeClass, pre_unmount), nullptr,
                   nullptr, g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
  volume_signals[UNMOUNTED] =
      g_signal_new("unmounted", type, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(MorvekVfsVolumeClass, unmounted), nullptr,
                   nullptr, g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

static void morvek_vfs_volume_init(MorvekVfsVolume *) {}

// Argument checks keep GLib's spacing, which their messages quote.
// clang-format off
MorvekVfsVolumeKind morvek_vfs_volume_get_kind(MorvekVfsVolume *volume) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_VOLUME (volume), MORVEK_VFS_VOLUME_KIND_UNKNOWN);
  // Called without a null test, as are the name, status, mount point and ejectable hooks, so a
  // back end must provide all five.
  return MORVEK_VFS_VOLUME_GET_CLASS(volume)->get_kind(volume);
}

const gchar *morvek_vfs_volume_get_name(MorvekVfsVolume *volume) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_VOLUME (volume), nullptr);
  return MORVEK_VFS_VOLUME_GET_CLASS(volume)->get_name(volume);
}

MorvekVfsVolumeStatus morvek_vfs_volume_get_status(MorvekVfsVolume *volume) {
  // Zero has no bits set, so a failed check reads as not mounted, not present and not mountable.
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_VOLUME (volume), MorvekVfsVolumeStatus(0));
  return MORVEK_VFS_VOLUME_GET_CLASS(volume)->get_status(volume);
}

MorvekVfsPath *morvek_vfs_volume_get_mount_point(MorvekVfsVolume *volume) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_VOLUME (volume), nullptr);
  return MORVEK_VFS_VOLUME_GET_CLASS(volume)->get_mount_point(volume);
}

gboolean morvek_vfs_volume_is_ejectable(MorvekVfsVolume *volume) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_VOLUME (volume), FALSE);
  return MORVEK_VFS_VOLUME_GET_CLASS(volume)->is_ejectable(volume);
}

gboolean morvek_vfs_volume_is_mounted(MorvekVfsVolume *volume) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_VOLUME (volume), FALSE);
  // The status is a set of bits, so a volume can be present and mounted at once; each query tests
  // its own bit and turns it into a plain truth value.
  return (morvek_vfs_volume_get_status(volume) & MORVEK_VFS_VOLUME_STATUS_MOUNTED) != 0;
}

gboolean morvek_vfs_volume_is_present(MorvekVfsVolume *volume) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_VOLUME (volume), FALSE);
  return (morvek_vfs_volume_get_status(volume) & MORVEK_VFS_VOLUME_STATUS_PRESENT) != 0;
}

gboolean morvek_vfs_volume_is_mountable(MorvekVfsVolume *volume) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_VOLUME (volume), FALSE);
  return (morvek_vfs_volume_get_status(volume) & MORVEK_VFS_VOLUME_STATUS_MOUNTABLE) != 0;
}

gboolean morvek_vfs_volume_is_disc(MorvekVfsVolume *volume) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_VOLUME (volume), FALSE);
  const MorvekVfsVolumeKind kind = morvek_vfs_volume_get_kind(volume);
  // Relies on the order of the enum: the disc kinds must stay together from CDROM to DVDPLUSRW,
  // and a disc kind added outside that range needs its own test, as AUDIO_CD has.
  return (kind >= MORVEK_VFS_VOLUME_KIND_CDROM && kind <= MORVEK_VFS_VOLUME_KIND_DVDPLUSRW) ||
         kind == MORVEK_VFS_VOLUME_KIND_AUDIO_CD;
}

gboolean morvek_vfs_volume_is_removable(MorvekVfsVolume *volume) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_VOLUME (volume), FALSE);
  const MorvekVfsVolumeKind kind = morvek_vfs_volume_get_kind(volume);
  // Works by exclusion, so a kind added later counts as removable unless it is named here. FLOPPY
  // gives TRUE, HARDDISK FALSE.
  return kind != MORVEK_VFS_VOLUME_KIND_UNKNOWN && kind != MORVEK_VFS_VOLUME_KIND_HARDDISK;
}

const gchar *morvek_vfs_volume_lookup_icon_name(MorvekVfsVolume *volume, GtkIconTheme *icon_theme) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_VOLUME (volume), nullptr);
  MK_RETURN_VAL_IF_FAIL(GTK_IS_ICON_THEME (icon_theme), nullptr);
  MorvekVfsVolumeClass *klass = MORVEK_VFS_VOLUME_GET_CLASS(volume);
  // The hook is optional. A name it returns is passed on as it is; null leads to the table by
  // kind.
  if (klass->lookup_icon_name != nullptr)
    if (const gchar *name = klass->lookup_icon_name(volume, icon_theme)) return name;
  const char *name = icon_for_kind(morvek_vfs_volume_get_kind(volume), icon_theme);
  // Catches table entries the theme lacks. For a USB stick in a theme with neither USB icon, the
  // table gives "gnome-dev-harddisk-usb", the test fails and the block device name is returned.
  return has_icon(icon_theme, name) ? name : "gnome-fs-blockdev";
}

gboolean morvek_vfs_volume_mount(MorvekVfsVolume *volume, GtkWindow *window, GError **error) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_VOLUME (volume), FALSE);
  MK_RETURN_VAL_IF_FAIL(window == NULL || GTK_IS_WINDOW (window), FALSE);
  // GLib's rule for errors: pass null to ignore them, or the address of a pointer that is null,
  // since setting an error over an earlier one would lose it.
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);
  return run_operation(volume, window, error, Operation::Mount);
}

gboolean morvek_vfs_volume_unmount(MorvekVfsVolume *volume, GtkWindow *window, GError **error) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_VOLUME (volume), FALSE);
  MK_RETURN_VAL_IF_FAIL(window == NULL || GTK_IS_WINDOW (window), FALSE);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);
  return run_operation(volume, window, error, Operation::Unmount);
}

gboolean morvek_vfs_volume_eject(MorvekVfsVolume *volume, GtkWindow *window, GError **error) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_VOLUME (volume), FALSE);
  MK_RETURN_VAL_IF_FAIL(window == NULL || GTK_IS_WINDOW (window), FALSE);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);
  return run_operation(volume, window, error, Operation::Eject);
}

// Only announces; the back end updates its own state first, so that handlers asking the volume
// again see the new values.
void morvek_vfs_volume_changed(MorvekVfsVolume *volume) {
  MK_RETURN_IF_FAIL(MORVEK_VFS_IS_VOLUME (volume));
  g_signal_emit(volume, volume_signals[CHANGED], 0);
}
// clang-format on
