// Enumeration and flags types of the virtual file system. They are registered with GObject so that
// settings can store them by value name.
#pragma once

#include <glib-object.h>

// Gives the virtual file system its shared vocabulary of C constants and the GType accessors that
// describe them at run time. Types marked flags hold bits that can be or-ed into one value, while
// the plain enums number alternatives of which a variable holds one. The flags marks are in the
// syntax that glib-mkenums reads, so they are more than remarks. Each TYPE macro calls the
// matching get_type function, which yields the GType for that enumeration.
G_BEGIN_DECLS

// The answers to a job's questions; a question passes the allowed answers as a mask and gets
// exactly one of them back.
typedef enum /*< flags >*/ {
  // Each answer has its own bit, so YES, NO and CANCEL together make the mask 1 + 4 + 8 = 13. No
  // constant stands for 0, the empty mask.
  MORVEK_VFS_JOB_RESPONSE_YES = 1 << 0,
  MORVEK_VFS_JOB_RESPONSE_YES_ALL = 1 << 1,
  MORVEK_VFS_JOB_RESPONSE_NO = 1 << 2,
  MORVEK_VFS_JOB_RESPONSE_CANCEL = 1 << 3,
  MORVEK_VFS_JOB_RESPONSE_NO_ALL = 1 << 4,
  MORVEK_VFS_JOB_RESPONSE_RETRY = 1 << 5,
} MorvekVfsJobResponse;

typedef enum /*< flags >*/ {
  MORVEK_VFS_MIME_HANDLER_HIDDEN = 1 << 0,
  MORVEK_VFS_MIME_HANDLER_REQUIRES_TERMINAL = 1 << 1,
  MORVEK_VFS_MIME_HANDLER_SUPPORTS_STARTUP_NOTIFY = 1 << 2,
  MORVEK_VFS_MIME_HANDLER_SUPPORTS_MULTI = 1 << 3,
  MORVEK_VFS_MIME_HANDLER_SUPPORTS_URIS = 1 << 4,
} MorvekVfsMimeHandlerFlags;

// Consecutive numbers, not bits: or-ing CHANGED with CREATED just gives CREATED. A zeroed variable
// reads as CHANGED.
typedef enum {
  MORVEK_VFS_MONITOR_EVENT_CHANGED = 0,
  MORVEK_VFS_MONITOR_EVENT_CREATED = 1,
  MORVEK_VFS_MONITOR_EVENT_DELETED = 2,
} MorvekVfsMonitorEvent;

// These are ordinals, not pixel sizes.
typedef enum {
  MORVEK_VFS_THUMB_SIZE_NORMAL = 0,
  MORVEK_VFS_THUMB_SIZE_LARGE = 1,
  MORVEK_VFS_THUMB_SIZE_LARGER = 2,
} MorvekVfsThumbSize;

typedef enum /*< flags >*/ {
  MORVEK_VFS_DEEP_COUNT_FLAGS_NONE = 0,
  MORVEK_VFS_DEEP_COUNT_FLAGS_FOLLOW_SYMLINKS = 1 << 0,
} MorvekVfsDeepCountFlags;

// The S_IFMT bits of a stat mode shifted right by 12.
typedef enum {
  // Compare these with ==, never with a bit test: SOCKET is 12 = 8 + 4 and would also match
  // REGULAR and DIRECTORY. For example, a directory's S_IFMT bits 0040000 shifted by 12 give 4.
  MORVEK_VFS_FILE_TYPE_PORT = 14,
  MORVEK_VFS_FILE_TYPE_DOOR = 13,
  MORVEK_VFS_FILE_TYPE_SOCKET = 12,
  MORVEK_VFS_FILE_TYPE_SYMLINK = 10,
  MORVEK_VFS_FILE_TYPE_REGULAR = 8,
  MORVEK_VFS_FILE_TYPE_BLOCKDEV = 6,
  MORVEK_VFS_FILE_TYPE_DIRECTORY = 4,
  MORVEK_VFS_FILE_TYPE_CHARDEV = 2,
  MORVEK_VFS_FILE_TYPE_FIFO = 1,
  MORVEK_VFS_FILE_TYPE_UNKNOWN = 0,
} MorvekVfsFileType;

// The permission bits of a stat mode.
typedef enum /*< flags >*/ {
  // The values are octal and must match the mode bits. An ALL constant is the sum of its three
  // permissions, 0400 + 0200 + 0100 = 0700, so a nonzero result from masking with it means at
  // least one is set: 0644 & 0700 is 0600, not the full 0700.
  MORVEK_VFS_FILE_MODE_SUID = 04000,
  MORVEK_VFS_FILE_MODE_SGID = 02000,
  MORVEK_VFS_FILE_MODE_STICKY = 01000,
  MORVEK_VFS_FILE_MODE_USR_ALL = 00700,
  MORVEK_VFS_FILE_MODE_USR_READ = 00400,
  MORVEK_VFS_FILE_MODE_USR_WRITE = 00200,
  MORVEK_VFS_FILE_MODE_USR_EXEC = 00100,
  MORVEK_VFS_FILE_MODE_GRP_ALL = 00070,
  MORVEK_VFS_FILE_MODE_GRP_READ = 00040,
  MORVEK_VFS_FILE_MODE_GRP_WRITE = 00020,
  MORVEK_VFS_FILE_MODE_GRP_EXEC = 00010,
  MORVEK_VFS_FILE_MODE_OTH_ALL = 00007,
  MORVEK_VFS_FILE_MODE_OTH_READ = 00004,
  MORVEK_VFS_FILE_MODE_OTH_WRITE = 00002,
  MORVEK_VFS_FILE_MODE_OTH_EXEC = 00001,
} MorvekVfsFileMode;

typedef enum /*< flags >*/ {
  MORVEK_VFS_FILE_FLAGS_NONE = 0,
  MORVEK_VFS_FILE_FLAGS_SYMLINK = 1 << 0,
  MORVEK_VFS_FILE_FLAGS_EXECUTABLE = 1 << 1,
  MORVEK_VFS_FILE_FLAGS_HIDDEN = 1 << 2,
  MORVEK_VFS_FILE_FLAGS_READABLE = 1 << 3,
  MORVEK_VFS_FILE_FLAGS_WRITABLE = 1 << 4,
} MorvekVfsFileFlags;

// Alternatives, not bits: CDRW is 3, which equals CDROM | CDR.
typedef enum {
  MORVEK_VFS_VOLUME_KIND_UNKNOWN = 0,
  MORVEK_VFS_VOLUME_KIND_CDROM = 1,
  MORVEK_VFS_VOLUME_KIND_CDR = 2,
  MORVEK_VFS_VOLUME_KIND_CDRW = 3,
  MORVEK_VFS_VOLUME_KIND_DVDROM = 4,
  MORVEK_VFS_VOLUME_KIND_DVDRAM = 5,
  MORVEK_VFS_VOLUME_KIND_DVDR = 6,
  MORVEK_VFS_VOLUME_KIND_DVDRW = 7,
  MORVEK_VFS_VOLUME_KIND_DVDPLUSR = 8,
  MORVEK_VFS_VOLUME_KIND_DVDPLUSRW = 9,
  MORVEK_VFS_VOLUME_KIND_FLOPPY = 10,
  MORVEK_VFS_VOLUME_KIND_HARDDISK = 11,
  MORVEK_VFS_VOLUME_KIND_USBSTICK = 12,
  MORVEK_VFS_VOLUME_KIND_AUDIO_PLAYER = 13,
  MORVEK_VFS_VOLUME_KIND_AUDIO_CD = 14,
  MORVEK_VFS_VOLUME_KIND_MEMORY_CARD = 15,
  MORVEK_VFS_VOLUME_KIND_REMOVABLE_DISK = 16,
} MorvekVfsVolumeKind;

// Independent bits: PRESENT with MOUNTABLE is 2 + 4 = 6, and 0 means that none of the three holds.
typedef enum /*< flags >*/ {
  MORVEK_VFS_VOLUME_STATUS_MOUNTED = 1 << 0,
  MORVEK_VFS_VOLUME_STATUS_PRESENT = 1 << 1,
  MORVEK_VFS_VOLUME_STATUS_MOUNTABLE = 1 << 2,
} MorvekVfsVolumeStatus;

// These expand to function calls, so they cannot serve as case labels or static initializers in C.
#define MORVEK_VFS_TYPE_JOB_RESPONSE (morvek_vfs_job_response_get_type())
#define MORVEK_VFS_TYPE_MIME_HANDLER_FLAGS (morvek_vfs_mime_handler_flags_get_type())
#define MORVEK_VFS_TYPE_MONITOR_EVENT (morvek_vfs_monitor_event_get_type())
#define MORVEK_VFS_TYPE_THUMB_SIZE (morvek_vfs_thumb_size_get_type())
#define MORVEK_VFS_TYPE_DEEP_COUNT_FLAGS (morvek_vfs_deep_count_flags_get_type())
#define MORVEK_VFS_TYPE_FILE_TYPE (morvek_vfs_file_type_get_type())
#define MORVEK_VFS_TYPE_FILE_MODE (morvek_vfs_file_mode_get_type())
#define MORVEK_VFS_TYPE_FILE_FLAGS (morvek_vfs_file_flags_get_type())
#define MORVEK_VFS_TYPE_VOLUME_KIND (morvek_vfs_volume_kind_get_type())
#define MORVEK_VFS_TYPE_VOLUME_STATUS (morvek_vfs_volume_status_get_type())

// G_GNUC_CONST lets the compiler merge repeated calls and drop one whose result is unused, so a
// bare call is no reliable way to force registration.
GType morvek_vfs_job_response_get_type(void) G_GNUC_CONST;
GType morvek_vfs_mime_handler_flags_get_type(void) G_GNUC_CONST;
GType morvek_vfs_monitor_event_get_type(void) G_GNUC_CONST;
GType morvek_vfs_thumb_size_get_type(void) G_GNUC_CONST;
GType morvek_vfs_deep_count_flags_get_type(void) G_GNUC_CONST;
GType morvek_vfs_file_type_get_type(void) G_GNUC_CONST;
GType morvek_vfs_file_mode_get_type(void) G_GNUC_CONST;
GType morvek_vfs_file_flags_get_type(void) G_GNUC_CONST;
GType morvek_vfs_volume_kind_get_type(void) G_GNUC_CONST;
GType morvek_vfs_volume_status_get_type(void) G_GNUC_CONST;

G_END_DECLS
