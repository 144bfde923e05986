/*
 * Registers the enumerations and flag sets with GLib's type system, so that properties, signals
 * and value transforms can handle them by number, name or nick. One constant table per type pairs
 * each enumerator with its nick, and one accessor function per type hands out the GType. The first
 * call of an accessor registers its table through a shared helper and keeps the id in a static of
 * its own; later calls return that id. GLib keeps pointers to the tables instead of copying them,
 * so they must stay unchanged and in place for the life of the process.
 */
#include "vfs/enums.h"

// Tables in registration order: settings store values by these names, and a name read back that is
// not in a table falls to the table's last entry, so neither order nor spelling may change.
namespace {

// The # operator takes the argument as spelled, so MK_VALUE(MORVEK_VFS_JOB_RESPONSE_YES, "yes")
// yields the enumerator, the text "MORVEK_VFS_JOB_RESPONSE_YES" and the nick "yes". Renaming an
// enumerator therefore also changes its registered name.
#define MK_VALUE(value, nick) \
  { value, #value, nick }
// GLib reads a table up to the row whose name is null; the zero value does not end it. Without
// this row it would read past the array.
#define MK_END \
  { 0, nullptr, nullptr }

// Registered as flags, so one value can carry several responses at once.
constexpr GFlagsValue job_response_values[] = {
    MK_VALUE(MORVEK_VFS_JOB_RESPONSE_YES, "yes"),
    MK_VALUE(MORVEK_VFS_JOB_RESPONSE_YES_ALL, "yes-all"),
    MK_VALUE(MORVEK_VFS_JOB_RESPONSE_NO, "no"),
    MK_VALUE(MORVEK_VFS_JOB_RESPONSE_CANCEL, "cancel"),
    MK_VALUE(MORVEK_VFS_JOB_RESPONSE_NO_ALL, "no-all"),
    MK_VALUE(MORVEK_VFS_JOB_RESPONSE_RETRY, "retry"),
    MK_END,
};

constexpr GFlagsValue mime_handler_flags_values[] = {
    MK_VALUE(MORVEK_VFS_MIME_HANDLER_HIDDEN, "hidden"),
    MK_VALUE(MORVEK_VFS_MIME_HANDLER_REQUIRES_TERMINAL, "requires-terminal"),
    MK_VALUE(MORVEK_VFS_MIME_HANDLER_SUPPORTS_STARTUP_NOTIFY, "supports-startup-notify"),
    MK_VALUE(MORVEK_VFS_MIME_HANDLER_SUPPORTS_MULTI, "supports-multi"),
    MK_VALUE(MORVEK_VFS_MIME_HANDLER_SUPPORTS_URIS, "supports-uris"),
    MK_END,
};

constexpr GEnumValue monitor_event_values[] = {
    MK_VALUE(MORVEK_VFS_MONITOR_EVENT_CHANGED, "changed"),
    MK_VALUE(MORVEK_VFS_MONITOR_EVENT_CREATED, "created"),
    MK_VALUE(MORVEK_VFS_MONITOR_EVENT_DELETED, "deleted"),
    MK_END,
};

constexpr GEnumValue thumb_size_values[] = {
    MK_VALUE(MORVEK_VFS_THUMB_SIZE_NORMAL, "normal"),
    MK_VALUE(MORVEK_VFS_THUMB_SIZE_LARGE, "large"),
    MK_VALUE(MORVEK_VFS_THUMB_SIZE_LARGER, "larger"),
    MK_END,
};

constexpr GFlagsValue deep_count_flags_values[] = {
    MK_VALUE(MORVEK_VFS_DEEP_COUNT_FLAGS_NONE, "none"),
    MK_VALUE(MORVEK_VFS_DEEP_COUNT_FLAGS_FOLLOW_SYMLINKS, "follow-symlinks"),
    MK_END,
};

// Nicks need to be unique only within their own table: "symlink" here does not clash with the one
// among the file flags.
constexpr GEnumValue file_type_values[] = {
    MK_VALUE(MORVEK_VFS_FILE_TYPE_PORT, "port"),
    MK_VALUE(MORVEK_VFS_FILE_TYPE_DOOR, "door"),
    MK_VALUE(MORVEK_VFS_FILE_TYPE_SOCKET, "socket"),
    MK_VALUE(MORVEK_VFS_FILE_TYPE_SYMLINK, "symlink"),
    MK_VALUE(MORVEK_VFS_FILE_TYPE_REGULAR, "regular"),
    MK_VALUE(MORVEK_VFS_FILE_TYPE_BLOCKDEV, "blockdev"),
    MK_VALUE(MORVEK_VFS_FILE_TYPE_DIRECTORY, "directory"),
    MK_VALUE(MORVEK_VFS_FILE_TYPE_CHARDEV, "chardev"),
    MK_VALUE(MORVEK_VFS_FILE_TYPE_FIFO, "fifo"),
    MK_VALUE(MORVEK_VFS_FILE_TYPE_UNKNOWN, "unknown"),
    MK_END,
};

// g_flags_get_first_value returns the first row whose bits are all set, so a combined row such as
// "usr-all" has to stand before the single permissions it covers to be found at all.
constexpr GFlagsValue file_mode_values[] = {
    MK_VALUE(MORVEK_VFS_FILE_MODE_SUID, "suid"),         MK_VALUE(MORVEK_VFS_FILE_MODE_SGID, "sgid"),
    MK_VALUE(MORVEK_VFS_FILE_MODE_STICKY, "sticky"),     MK_VALUE(MORVEK_VFS_FILE_MODE_USR_ALL, "usr-all"),
    MK_VALUE(MORVEK_VFS_FILE_MODE_USR_READ, "usr-read"), MK_VALUE(MORVEK_VFS_FILE_MODE_USR_WRITE, "usr-write"),
    MK_VALUE(MORVEK_VFS_FILE_MODE_USR_EXEC, "usr-exec"), MK_VALUE(MORVEK_VFS_FILE_MODE_GRP_ALL, "grp-all"),
    MK_VALUE(MORVEK_VFS_FILE_MODE_GRP_READ, "grp-read"), MK_VALUE(MORVEK_VFS_FILE_MODE_GRP_WRITE, "grp-write"),
    MK_VALUE(MORVEK_VFS_FILE_MODE_GRP_EXEC, "grp-exec"), MK_VALUE(MORVEK_VFS_FILE_MODE_OTH_ALL, "oth-all"),
    MK_VALUE(MORVEK_VFS_FILE_MODE_OTH_READ, "oth-read"), MK_VALUE(MORVEK_VFS_FILE_MODE_OTH_WRITE, "oth-write"),
    MK_VALUE(MORVEK_VFS_FILE_MODE_OTH_EXEC, "oth-exec"), MK_END,
};

constexpr GFlagsValue file_flags_values[] = {
    MK_VALUE(MORVEK_VFS_FILE_FLAGS_NONE, "none"),
    MK_VALUE(MORVEK_VFS_FILE_FLAGS_SYMLINK, "symlink"),
    MK_VALUE(MORVEK_VFS_FILE_FLAGS_EXECUTABLE, "executable"),
    MK_VALUE(MORVEK_VFS_FILE_FLAGS_HIDDEN, "hidden"),
    MK_VALUE(MORVEK_VFS_FILE_FLAGS_READABLE, "readable"),
    MK_VALUE(MORVEK_VFS_FILE_FLAGS_WRITABLE, "writable"),
    MK_END,
};

// Unlike in the file types, "unknown" stands first here and "removable-disk" last, which matters
// for the fallback described above.
constexpr GEnumValue volume_kind_values[] = {
    MK_VALUE(MORVEK_VFS_VOLUME_KIND_UNKNOWN, "unknown"),
    MK_VALUE(MORVEK_VFS_VOLUME_KIND_CDROM, "cdrom"),
    MK_VALUE(MORVEK_VFS_VOLUME_KIND_CDR, "cdr"),
    MK_VALUE(MORVEK_VFS_VOLUME_KIND_CDRW, "cdrw"),
    MK_VALUE(MORVEK_VFS_VOLUME_KIND_DVDROM, "dvdrom"),
    MK_VALUE(MORVEK_VFS_VOLUME_KIND_DVDRAM, "dvdram"),
    MK_VALUE(MORVEK_VFS_VOLUME_KIND_DVDR, "dvdr"),
    MK_VALUE(MORVEK_VFS_VOLUME_KIND_DVDRW, "dvdrw"),
    MK_VALUE(MORVEK_VFS_VOLUME_KIND_DVDPLUSR, "dvdplusr"),
    MK_VALUE(MORVEK_VFS_VOLUME_KIND_DVDPLUSRW, "dvdplusrw"),
    MK_VALUE(MORVEK_VFS_VOLUME_KIND_FLOPPY, "floppy"),
    MK_VALUE(MORVEK_VFS_VOLUME_KIND_HARDDISK, "harddisk"),
    MK_VALUE(MORVEK_VFS_VOLUME_KIND_USBSTICK, "usbstick"),
    MK_VALUE(MORVEK_VFS_VOLUME_KIND_AUDIO_PLAYER, "audio-player"),
    MK_VALUE(MORVEK_VFS_VOLUME_KIND_AUDIO_CD, "audio-cd"),
    MK_VALUE(MORVEK_VFS_VOLUME_KIND_MEMORY_CARD, "memory-card"),
    MK_VALUE(MORVEK_VFS_VOLUME_KIND_REMOVABLE_DISK, "removable-disk"),
    MK_END,
};

constexpr GFlagsValue volume_status_values[] = {
    MK_VALUE(MORVEK_VFS_VOLUME_STATUS_MOUNTED, "mounted"),
    MK_VALUE(MORVEK_VFS_VOLUME_STATUS_PRESENT, "present"),
    MK_VALUE(MORVEK_VFS_VOLUME_STATUS_MOUNTABLE, "mountable"),
    MK_END,
};

#undef MK_VALUE
#undef MK_END

GType register_enum(gsize *once, const char *name, const GEnumValue *values) {
  // One thread gets TRUE while *once is 0 and registers; others arriving meanwhile wait until
  // g_once_init_leave stores the id. Registering the same name twice would fail. The name is
  // interned without a copy, so it must be a string literal or live as long.
  if (g_once_init_enter(once)) g_once_init_leave(once, g_enum_register_static(g_intern_static_string(name), values));
  return *once;
}

// The twin of register_enum, needed because GFlagsValue holds an unsigned value and GLib registers
// flags through a different call.
GType register_flags(gsize *once, const char *name, const GFlagsValue *values) {
  if (g_once_init_enter(once)) g_once_init_leave(once, g_flags_register_static(g_intern_static_string(name), values));
  return *once;
}

}  // namespace

// The kind is pasted into the helper's name, so enum gives register_enum and flags gives
// register_flags; a kind that does not fit its table fails to compile. Each expansion has its own
// static, starting at 0 as g_once_init_enter requires.
#define MK_DEFINE_TYPE(func, kind, name, table) \
  GType func(void) {                            \
    static gsize type = 0;                      \
    return register_##kind(&type, name, table); \
  }

// A type is unknown to g_type_from_name until its accessor has run once. The quoted names share
// one process-wide registry and must not repeat.
MK_DEFINE_TYPE(morvek_vfs_job_response_get_type, flags, "MorvekVfsJobResponse", job_response_values)
MK_DEFINE_TYPE(morvek_vfs_mime_handler_flags_get_type, flags, "MorvekVfsMimeHandlerFlags", mime_handler_flags_values)
MK_DEFINE_TYPE(morvek_vfs_monitor_event_get_type, enum, "MorvekVfsMonitorEvent", monitor_event_values)
MK_DEFINE_TYPE(morvek_vfs_thumb_size_get_type, enum, "MorvekVfsThumbSize", thumb_size_values)
MK_DEFINE_TYPE(morvek_vfs_deep_count_flags_get_type, flags, "MorvekVfsDeepCountFlags", deep_count_flags_values)
MK_DEFINE_TYPE(morvek_vfs_file_type_get_type, enum, "MorvekVfsFileType", file_type_values)
MK_DEFINE_TYPE(morvek_vfs_file_mode_get_type, flags, "MorvekVfsFileMode", file_mode_values)
MK_DEFINE_TYPE(morvek_vfs_file_flags_get_type, flags, "MorvekVfsFileFlags", file_flags_values)
MK_DEFINE_TYPE(morvek_vfs_volume_kind_get_type, enum, "MorvekVfsVolumeKind", volume_kind_values)
MK_DEFINE_TYPE(morvek_vfs_volume_status_get_type, flags, "MorvekVfsVolumeStatus", volume_status_values)
