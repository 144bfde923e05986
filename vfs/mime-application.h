// Applications read from desktop entries: a MIME handler with its desktop id, its MIME types and
// its desktop actions.
#pragma once

#include "vfs/mime-handler.h"

G_BEGIN_DECLS

#define MORVEK_VFS_TYPE_MIME_APPLICATION (morvek_vfs_mime_application_get_type())
G_DECLARE_FINAL_TYPE(MorvekVfsMimeApplication, morvek_vfs_mime_application, MORVEK_VFS, MIME_APPLICATION,
                     MorvekVfsMimeHandler)

// An application that exists only in memory (a built-in send-to handler, for example).
// mime_types is a ";"-separated list or NULL.
typedef struct {
  const gchar *name;
  const gchar *icon;
  const gchar *command;
  const gchar *mime_types;
} MorvekVfsMimeDesktopFile;

// The application described by the desktop entry at path (absolute), or by mdf when path is NULL,
// under desktop_id. Returns a new reference, or NULL when the entry cannot be read, is hidden
// ("Hidden=true"), lacks a usable command or Name, or names a program that is not installed.
MorvekVfsMimeApplication *morvek_vfs_mime_application_new_from_file_virtual(const gchar *path,
                                                                          const gchar *desktop_id,
                                                                          const MorvekVfsMimeDesktopFile *mdf);
MorvekVfsMimeApplication *morvek_vfs_mime_application_new_from_file(const gchar *path, const gchar *desktop_id);
// Finds "applications/<desktop_id>" in the data folders, where a "-" of the id may stand for a
// subfolder separator ("kde4-foo.desktop" is also looked for as "kde4/foo.desktop"). The
// application keeps the id it was asked for. Returns a new reference or NULL.
MorvekVfsMimeApplication *morvek_vfs_mime_application_new_from_desktop_id(const gchar *desktop_id);

// Borrowed.
const gchar *morvek_vfs_mime_application_get_desktop_id(MorvekVfsMimeApplication *application);
// Borrowed NULL-terminated vector, or NULL when the application declares no type.
const gchar *const *morvek_vfs_mime_application_get_mime_types(MorvekVfsMimeApplication *application);
// A new GList of MorvekVfsMimeAction, holding a new reference each.
GList *morvek_vfs_mime_application_get_actions(MorvekVfsMimeApplication *application);
// TRUE for launchers made from a command typed by the user (the id holds "-usercreated").
gboolean morvek_vfs_mime_application_is_usercreated(MorvekVfsMimeApplication *application);

// Hash table functions over desktop ids.
guint morvek_vfs_mime_application_hash(gconstpointer application);
gboolean morvek_vfs_mime_application_equal(gconstpointer a, gconstpointer b);

// Whether the program that a desktop entry's TryExec or command names is available: its first word,
// with "$NAME" and "${NAME}" replaced by the environment's values and backslash escapes resolved, is
// an internal command, an existing path, or found in PATH. A command that cannot be split passes.
// program_return, when given, receives the expanded first word (a new string, NULL when the command
// could not be split).
gboolean _morvek_vfs_mime_application_check_program(const gchar *command, gchar **program_return);

G_END_DECLS
