// Users and groups as the account database knows them: reference-counted records, loaded lazily
// and shared through one process-wide manager, which forgets its records every ten minutes so that
// changes to the accounts show up without a restart.
//
// Threads: main thread only.
#pragma once

#include <glib-object.h>

#include <sys/types.h>

G_BEGIN_DECLS

#define MORVEK_VFS_TYPE_GROUP (morvek_vfs_group_get_type())
G_DECLARE_FINAL_TYPE(MorvekVfsGroup, morvek_vfs_group, MORVEK_VFS, GROUP, GObject)

#define MORVEK_VFS_TYPE_USER (morvek_vfs_user_get_type())
G_DECLARE_FINAL_TYPE(MorvekVfsUser, morvek_vfs_user, MORVEK_VFS, USER, GObject)

#define MORVEK_VFS_TYPE_USER_MANAGER (morvek_vfs_user_manager_get_type())
G_DECLARE_FINAL_TYPE(MorvekVfsUserManager, morvek_vfs_user_manager, MORVEK_VFS, USER_MANAGER, GObject)

gid_t morvek_vfs_group_get_id(MorvekVfsGroup *group);
// The group's name, or its id in decimal when the database has no entry. Owned by the group.
const gchar *morvek_vfs_group_get_name(MorvekVfsGroup *group);

uid_t morvek_vfs_user_get_id(MorvekVfsUser *user);
// TRUE for the process's effective user.
gboolean morvek_vfs_user_is_me(MorvekVfsUser *user);
// The login name, or the id in decimal when the database has no entry. Owned by the user.
const gchar *morvek_vfs_user_get_name(MorvekVfsUser *user);
// The full name from the account's comment field, or NULL. Owned by the user.
const gchar *morvek_vfs_user_get_real_name(MorvekVfsUser *user);
// The account's primary group, or NULL. Owned by the user.
MorvekVfsGroup *morvek_vfs_user_get_primary_group(MorvekVfsUser *user);
// The groups the user belongs to, the primary group first: for the process's own user every group
// of the process, for anyone else the primary group alone. A GList of MorvekVfsGroup owned by the
// user (neither the list nor its groups are the caller's).
GList *morvek_vfs_user_get_groups(MorvekVfsUser *user);

// A new reference to the shared manager, made on first use; it goes away with its last reference.
MorvekVfsUserManager *morvek_vfs_user_manager_get_default(void);
// New references to the cached record of that id (made on a miss; loaded when first asked).
MorvekVfsUser *morvek_vfs_user_manager_get_user_by_id(MorvekVfsUserManager *manager, uid_t uid);
MorvekVfsGroup *morvek_vfs_user_manager_get_group_by_id(MorvekVfsUserManager *manager, gid_t gid);
// Every group of the database in its order: a new GList of new references.
GList *morvek_vfs_user_manager_get_all_groups(MorvekVfsUserManager *manager);

// Private to the library and its tests.

// What the periodic flush does: forgets every cached record (holders keep theirs).
void _morvek_vfs_user_manager_flush(MorvekVfsUserManager *manager);
// The full name that an account comment field gives for that login: the text before the first ','
// (possibly empty), else the whole field, else NULL for an empty one; every '&' stands for the login
// with its first letter in upper case. A new string or NULL.
gchar *_morvek_vfs_user_real_name_from_gecos(const gchar *gecos, const gchar *login);

G_END_DECLS
