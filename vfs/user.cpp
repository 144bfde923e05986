/*
 * Hands out shared user and group records that start with just an id and ask the account database
 * when a getter first needs more. The manager keeps one record per id in two hash tables, each
 * holding a reference of its own, and gives callers another. Loading a user goes back to the
 * default manager for its primary group, so users and groups share the same records. A
 * low-priority timer empties the tables; records still held elsewhere keep their old data, while
 * the next look-up of that id starts a fresh one.
 */
#include "vfs/user.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "util/check.h"
#include "widgets/strings.h"

namespace {

constexpr guint kFlushIntervalSeconds = 600;
// getgroups is asked for at most this many entries.
constexpr int kMaxGroups = 65536;

// Set once in the user class's init, which GObject runs before the first user exists; a later
// change of the process's effective id is not noticed.
uid_t effective_uid;

// The reentrant look-ups with a buffer that grows until the entry fits: another part of the program
// may call the plain ones (whose static record they would overwrite) in between.
template <typename Entry, typename Id, typename Func>
bool lookup_entry(Id id, Func func, Entry *entry, std::vector<char> *buffer) {
  // The buffer doubles from 1024 bytes while the call reports ERANGE, up to 16 MiB (1 << 24),
  // where ERANGE counts as failure. The strings in entry point into this buffer, so the caller
  // must keep it alive and unchanged until they are copied.
  buffer->resize(1024);
  for (;;) {
    Entry *result = nullptr;
    const int rc = func(id, entry, buffer->data(), buffer->size(), &result);
    if (rc == ERANGE && buffer->size() < (1u << 24)) {
      buffer->resize(buffer->size() * 2);
      continue;
    }
    // A missing entry is no error for these calls: they return 0 and leave result null, so both
    // must be tested.
    return rc == 0 && result != nullptr;
  }
}

}  // namespace

// Groups.

struct _MorvekVfsGroup {
  GObject __parent__;
  gid_t id;
  // NULL until the name is first asked for.
  gchar *name;
};

G_DEFINE_TYPE(MorvekVfsGroup, morvek_vfs_group, G_TYPE_OBJECT)

static void morvek_vfs_group_finalize(GObject *object) {
  g_free(MORVEK_VFS_GROUP(object)->name);
  G_OBJECT_CLASS(morvek_vfs_group_parent_class)->finalize(object);
}

static void morvek_vfs_group_class_init(MorvekVfsGroupClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = morvek_vfs_group_finalize;
}

static void morvek_vfs_group_init(MorvekVfsGroup *) {}

static MorvekVfsGroup *group_new(gid_t gid) {
  auto *group = MORVEK_VFS_GROUP(g_object_new(MORVEK_VFS_TYPE_GROUP, nullptr));
  group->id = gid;
  return group;
}

// Argument checks keep GLib's spacing, which their messages quote.
// clang-format off
gid_t morvek_vfs_group_get_id(MorvekVfsGroup *group) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_GROUP (group), 0);
  return group->id;
}

// The decimal fallback is stored like a real name, so this record does not search again for a
// group that was missing once.
const gchar *morvek_vfs_group_get_name(MorvekVfsGroup *group) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_GROUP (group), nullptr);
  if (group->name == nullptr) {
    struct group entry;
    std::vector<char> buffer;
    if (lookup_entry(group->id, getgrgid_r, &entry, &buffer))
      group->name = g_strdup(entry.gr_name);
    else
      group->name = g_strdup_printf("%u", unsigned(group->id));
  }
  return group->name;
}

// Users.

struct _MorvekVfsUser {
  GObject __parent__;
  uid_t id;
  // Also the mark that the record is loaded: user_load sets it on success and on failure alike,
  // and the getters test it.
  gchar *name;
  gchar *real_name;
  // An owned reference, or NULL before loading and when the account has no entry.
  MorvekVfsGroup *primary_group;
  GList *groups;
  // Kept apart from the list because an empty result is NULL too and must not be computed again.
  bool groups_loaded;
};

G_DEFINE_TYPE(MorvekVfsUser, morvek_vfs_user, G_TYPE_OBJECT)

static void morvek_vfs_user_finalize(GObject *object) {
  MorvekVfsUser *user = MORVEK_VFS_USER(object);
  g_list_free_full(user->groups, g_object_unref);
  if (user->primary_group != nullptr) g_object_unref(user->primary_group);
  g_free(user->real_name);
  g_free(user->name);
  G_OBJECT_CLASS(morvek_vfs_user_parent_class)->finalize(object);
}

static void morvek_vfs_user_class_init(MorvekVfsUserClass *klass) {
  effective_uid = geteuid();
  G_OBJECT_CLASS(klass)->finalize = morvek_vfs_user_finalize;
}

static void morvek_vfs_user_init(MorvekVfsUser *) {}

static MorvekVfsUser *user_new(uid_t uid) {
  auto *user = MORVEK_VFS_USER(g_object_new(MORVEK_VFS_TYPE_USER, nullptr));
  user->id = uid;
  return user;
}

// Cuts at the first comma, then expands '&'. With login "guest", "& Account,Room 4" becomes "&
// Account" and then "Guest Account".
gchar *_morvek_vfs_user_real_name_from_gecos(const gchar *gecos, const gchar *login) {
  if (gecos == nullptr) return nullptr;
  gchar *real_name;
  if (const gchar *comma = strchr(gecos, ','))
    real_name = g_strndup(gecos, comma - gecos);
  else if (*gecos != '\0')
    real_name = g_strdup(gecos);
  else
    return nullptr;

  if (strchr(real_name, '&') != nullptr && login != nullptr) {
    gchar *capitalised = g_strdup(login);
    // An empty login is no special case: its first character is the terminator, which
    // g_ascii_toupper returns unchanged.
    capitalised[0] = g_ascii_toupper(capitalised[0]);
    gchar *replaced = zub_str_replace(real_name, "&", capitalised);
    g_free(capitalised);
    g_free(real_name);
    real_name = replaced;
  }
  return real_name;
}

// Runs once per record; a second run would leak the strings and the group reference of the first.
// Without an entry only the name is set, and the real name and primary group stay NULL.
static void user_load(MorvekVfsUser *user) {
  MK_RETURN_IF_FAIL(user->name == NULL);
  struct passwd entry;
  std::vector<char> buffer;
  if (!lookup_entry(user->id, getpwuid_r, &entry, &buffer)) {
    user->name = g_strdup_printf("%u", unsigned(user->id));
    return;
  }
  user->name = g_strdup(entry.pw_name);
  MorvekVfsUserManager *manager = morvek_vfs_user_manager_get_default();
  // The user keeps this reference, so the group outlives both the manager reference dropped below
  // and any flush of the tables.
  user->primary_group = morvek_vfs_user_manager_get_group_by_id(manager, entry.pw_gid);
  g_object_unref(manager);
  user->real_name = _morvek_vfs_user_real_name_from_gecos(entry.pw_gecos, entry.pw_name);
}

uid_t morvek_vfs_user_get_id(MorvekVfsUser *user) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_USER (user), 0);
  return user->id;
}

gboolean morvek_vfs_user_is_me(MorvekVfsUser *user) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_USER (user), FALSE);
  return user->id == effective_uid;
}

const gchar *morvek_vfs_user_get_name(MorvekVfsUser *user) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_USER (user), nullptr);
  if (user->name == nullptr) user_load(user);
  return user->name;
}

const gchar *morvek_vfs_user_get_real_name(MorvekVfsUser *user) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_USER (user), nullptr);
  // Tests the name, not the real name, since the latter may be NULL after loading.
  if (user->name == nullptr) user_load(user);
  return user->real_name;
}

MorvekVfsGroup *morvek_vfs_user_get_primary_group(MorvekVfsUser *user) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_USER (user), nullptr);
  if (user->name == nullptr) user_load(user);
  return user->primary_group;
}

// Builds the list on the first call and returns the same one afterwards. With primary group 100
// and getgroups giving 4, 100, 27, 4, the loop collects 27, 4, the reversal makes it 4, 27, and
// the result is 100, 4, 27.
GList *morvek_vfs_user_get_groups(MorvekVfsUser *user) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_USER (user), nullptr);
  if (user->groups_loaded) return user->groups;
  user->groups_loaded = true;

  MorvekVfsGroup *primary = morvek_vfs_user_get_primary_group(user);
  if (morvek_vfs_user_is_me(user)) {
    std::vector<gid_t> gids(kMaxGroups);
    // On failure n is -1, the loop does not run and the primary group alone remains.
    const int n = getgroups(kMaxGroups, gids.data());
    MorvekVfsUserManager *manager = morvek_vfs_user_manager_get_default();
    GList *others = nullptr;
    for (int i = 0; i < n; ++i) {
      if (primary != nullptr && gids[i] == primary->id) continue;
      // POSIX lets getgroups list a group twice (the effective one besides the others).
      bool seen = false;
      for (GList *lp = others; lp != nullptr && !seen; lp = lp->next) seen = MORVEK_VFS_GROUP(lp->data)->id == gids[i];
      if (!seen) others = g_list_prepend(others, morvek_vfs_user_manager_get_group_by_id(manager, gids[i]));
    }
    g_object_unref(manager);
    user->groups = g_list_reverse(others);
  }
  // The list takes a reference of its own besides the one in primary_group; finalize drops both.
  if (primary != nullptr) user->groups = g_list_prepend(user->groups, g_object_ref(primary));
  return user->groups;
}

// The manager.

struct _MorvekVfsUserManager {
  GObject __parent__;
  GHashTable *groups;
  GHashTable *users;
  guint flush_timer_id;
};

G_DEFINE_TYPE(MorvekVfsUserManager, morvek_vfs_user_manager, G_TYPE_OBJECT)

static MorvekVfsUserManager *default_manager;

static gboolean flush_timer(gpointer data) {
  _morvek_vfs_user_manager_flush(MORVEK_VFS_USER_MANAGER(data));
  return G_SOURCE_CONTINUE;
}

// Runs whenever the source is destroyed, also from within g_source_remove in finalize, where the
// manager's memory is still valid.
static void flush_timer_destroyed(gpointer data) { MORVEK_VFS_USER_MANAGER(data)->flush_timer_id = 0; }

static void morvek_vfs_user_manager_finalize(GObject *object) {
  MorvekVfsUserManager *manager = MORVEK_VFS_USER_MANAGER(object);
  // The timer holds a bare pointer and no reference, so it must be gone before the manager is.
  if (manager->flush_timer_id != 0) g_source_remove(manager->flush_timer_id);
  g_hash_table_destroy(manager->groups);
  g_hash_table_destroy(manager->users);
  endgrent();
  endpwent();
  G_OBJECT_CLASS(morvek_vfs_user_manager_parent_class)->finalize(object);
}

static void morvek_vfs_user_manager_class_init(MorvekVfsUserManagerClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = morvek_vfs_user_manager_finalize;
}

static void morvek_vfs_user_manager_init(MorvekVfsUserManager *manager) {
  // The ids themselves are the keys, packed into pointers. Id 0 becomes a NULL key, which direct
  // hashing accepts; a NULL from a look-up still means a miss, as no NULL value is stored.
  manager->groups = g_hash_table_new_full(g_direct_hash, g_direct_equal, nullptr, g_object_unref);
  manager->users = g_hash_table_new_full(g_direct_hash, g_direct_equal, nullptr, g_object_unref);
  manager->flush_timer_id =
      g_timeout_add_seconds_full(G_PRIORITY_LOW, kFlushIntervalSeconds, flush_timer, manager, flush_timer_destroyed);
}

MorvekVfsUserManager *morvek_vfs_user_manager_get_default(void) {
  if (default_manager == nullptr) {
    default_manager = MORVEK_VFS_USER_MANAGER(g_object_new(MORVEK_VFS_TYPE_USER_MANAGER, nullptr));
    // The static pointer owns nothing: the first caller gets the creation reference, and the weak
    // pointer resets the variable to NULL when the last one goes, so that the next call builds a
    // new manager.
    g_object_add_weak_pointer(G_OBJECT(default_manager), reinterpret_cast<gpointer *>(&default_manager));
    return default_manager;
  }
  return MORVEK_VFS_USER_MANAGER(g_object_ref(default_manager));
}

MorvekVfsUser *morvek_vfs_user_manager_get_user_by_id(MorvekVfsUserManager *manager, uid_t uid) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_USER_MANAGER (manager), nullptr);
  auto *user = static_cast<MorvekVfsUser *>(g_hash_table_lookup(manager->users, GUINT_TO_POINTER(uid)));
  if (user == nullptr) {
    user = user_new(uid);
    // The table takes over the creation reference; the caller's is added at the return. The
    // database is not touched here.
    g_hash_table_insert(manager->users, GUINT_TO_POINTER(uid), user);
  }
  return MORVEK_VFS_USER(g_object_ref(user));
}

MorvekVfsGroup *morvek_vfs_user_manager_get_group_by_id(MorvekVfsUserManager *manager, gid_t gid) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_USER_MANAGER (manager), nullptr);
  auto *group = static_cast<MorvekVfsGroup *>(g_hash_table_lookup(manager->groups, GUINT_TO_POINTER(gid)));
  if (group == nullptr) {
    group = group_new(gid);
    g_hash_table_insert(manager->groups, GUINT_TO_POINTER(gid), group);
  }
  return MORVEK_VFS_GROUP(g_object_ref(group));
}

GList *morvek_vfs_user_manager_get_all_groups(MorvekVfsUserManager *manager) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_VFS_IS_USER_MANAGER (manager), nullptr);
  GList *groups = nullptr;
  // Closes any iteration left open, so that getgrent starts at the first entry. The look-up in the
  // loop only uses the table and so does not disturb the iteration. A gid listed twice yields the
  // same record twice.
  endgrent();
  while (struct group *entry = getgrent())
    groups = g_list_prepend(groups, morvek_vfs_user_manager_get_group_by_id(manager, entry->gr_gid));
  return g_list_reverse(groups);
}

void _morvek_vfs_user_manager_flush(MorvekVfsUserManager *manager) {
  MK_RETURN_IF_FAIL(MORVEK_VFS_IS_USER_MANAGER (manager));
  // Counted before the tables are emptied; with nothing cached, the database handles are left
  // alone.
  const guint removed = g_hash_table_size(manager->groups) + g_hash_table_size(manager->users);
  // Releasing a user may release its groups, which must not find their table half emptied; so
  // the users go first.
  g_hash_table_remove_all(manager->users);
  g_hash_table_remove_all(manager->groups);
  if (removed > 0) {
    endgrent();
    endpwent();
  }
}
// clang-format on
