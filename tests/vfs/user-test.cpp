/*
 * Checks the user and group records handed out by the default user manager against the system's
 * own databases, read through getpwuid, getgrgid, `id -G` and `getent group`. A Manager object
 * keeps the manager alive for the length of a test; records are looked up through it by id,
 * compared, and released with g_object_unref. A user's group list and primary group are borrowed
 * from the user, so they are read before the user is released. Sharing is checked by comparing
 * pointers.
 */
#include "vfs/user.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/test-env.h"

using namespace morvek::test;

namespace {

// Holds the manager for the test, as a file object or a model would.
struct Manager {
  MorvekVfsUserManager *m = morvek_vfs_user_manager_get_default();
  ~Manager() { g_object_unref(m); }
};

// Probes downward from 3999999999, at most 9999 ids, and returns the first one getpwuid does not
// know. If all of them have accounts, the test is marked as failed but carries on with uid 0.
uid_t unused_uid() {
  for (uid_t uid = 3999999999u; uid > 3999990000u; --uid)
    if (getpwuid(uid) == nullptr) return uid;
  ADD_FAILURE() << "every probed uid has an account";
  return 0;
}

gid_t unused_gid() {
  for (gid_t gid = 3999999999u; gid > 3999990000u; --gid)
    if (getgrgid(gid) == nullptr) return gid;
  ADD_FAILURE() << "every probed gid has a group";
  return 0;
}

// Copies the ids in list order and leaves the list and its references alone. A null list, GLib's
// empty list, gives an empty vector.
std::vector<gid_t> ids_of(GList *groups) {
  std::vector<gid_t> out;
  for (GList *lp = groups; lp; lp = lp->next) out.push_back(morvek_vfs_group_get_id(MORVEK_VFS_GROUP(lp->data)));
  return out;
}

}  // namespace

TEST(Users, UnknownIdsGiveNumbersAndNothingElse) {
  Manager manager;
  const uid_t uid = unused_uid();
  MorvekVfsUser *user = morvek_vfs_user_manager_get_user_by_id(manager.m, uid);
  EXPECT_EQ(morvek_vfs_user_get_name(user), std::to_string(uid));
  EXPECT_EQ(morvek_vfs_user_get_real_name(user), nullptr);
  EXPECT_EQ(morvek_vfs_user_get_primary_group(user), nullptr);
  EXPECT_EQ(morvek_vfs_user_get_groups(user), nullptr);
  EXPECT_FALSE(morvek_vfs_user_is_me(user));
  g_object_unref(user);

  const gid_t gid = unused_gid();
  MorvekVfsGroup *group = morvek_vfs_user_manager_get_group_by_id(manager.m, gid);
  EXPECT_EQ(morvek_vfs_group_get_name(group), std::to_string(gid));
  g_object_unref(group);
}

// Calls the parser directly, so none of these accounts has to exist. The name is the text before
// the first comma, and an & in it becomes the login with its first letter raised: "& and & again"
// with bob gives "Bob and Bob again". An empty field gives null, but an empty part before a comma
// gives an empty string.
TEST(Users, RealNameFromTheCommentField) {
  struct Case {
    const char *gecos, *login, *expected;
  };
  const Case cases[] = {
      {"Jane Doe,Room 12,555-1234,", "jane", "Jane Doe"},
      {"&,the superuser", "root", "Root"},
      {"& and & again", "bob", "Bob and Bob again"},
      {"Plain Name", "x", "Plain Name"},
      // A comma first: the name part is there but empty.
      {",Room 12", "x", ""},
      {"", "x", nullptr},
      // Only an ASCII letter is raised.
      {"&", "9lives", "9lives"},
      {"&", "\xc3\xa9mile", "\xc3\xa9mile"},
  };
  for (const Case &c : cases) {
    gchar *name = _morvek_vfs_user_real_name_from_gecos(c.gecos, c.login);
    if (c.expected == nullptr)
      EXPECT_EQ(name, nullptr) << c.gecos;
    else
      EXPECT_STREQ(name, c.expected) << c.gecos;
    g_free(name);
  }
}

TEST(Users, AccountRecordOfAKnownUser) {
  struct passwd *pw = getpwuid(0);
  ASSERT_NE(pw, nullptr);
  // getpwuid returns storage that a later lookup may overwrite, so the values are copied out
  // before the manager is asked for anything.
  const std::string login = pw->pw_name;
  gchar *expected_real = _morvek_vfs_user_real_name_from_gecos(pw->pw_gecos, pw->pw_name);
  const gid_t primary = pw->pw_gid;

  Manager manager;
  MorvekVfsUser *user = morvek_vfs_user_manager_get_user_by_id(manager.m, 0);
  EXPECT_EQ(morvek_vfs_user_get_name(user), login);
  EXPECT_STREQ(morvek_vfs_user_get_real_name(user), expected_real);
  // Borrowed from the user, so it is not released here and must not be used once the user is gone.
  // The lookup by id below returns a reference of its own.
  MorvekVfsGroup *group = morvek_vfs_user_get_primary_group(user);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(morvek_vfs_group_get_id(group), primary);
  EXPECT_STREQ(morvek_vfs_group_get_name(group), getgrgid(primary)->gr_name);
  // The user's primary group is the manager's shared record.
  MorvekVfsGroup *shared = morvek_vfs_user_manager_get_group_by_id(manager.m, primary);
  EXPECT_EQ(shared, group);
  g_object_unref(shared);
  g_object_unref(user);
  g_free(expected_real);
}

TEST(Users, CurrentUserHasTheProcessGroupsPrimaryFirst) {
  CommandResult r = run_command({"id", "-G"});
  ASSERT_EQ(r.status, 0);
  std::set<gid_t> expected;
  std::istringstream in(r.out);
  for (gid_t gid; in >> gid;) expected.insert(gid);
  struct passwd *pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  // `id -G` names the effective group; the list names the account's primary group instead.
  expected.erase(getegid());
  // Comes after the erase, so that a group which is both effective and primary stays in: with 100
  // as both, {27, 100} shrinks to {27} and becomes {27, 100} again.
  expected.insert(pw->pw_gid);

  Manager manager;
  MorvekVfsUser *me = morvek_vfs_user_manager_get_user_by_id(manager.m, geteuid());
  EXPECT_TRUE(morvek_vfs_user_is_me(me));
  std::vector<gid_t> ids = ids_of(morvek_vfs_user_get_groups(me));
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.front(), pw->pw_gid);
  // The set drops duplicates, so a size below the list's gives one away. The comparison of sets
  // that follows could not show it.
  EXPECT_EQ(std::set<gid_t>(ids.begin(), ids.end()).size(), ids.size()) << "a group listed twice";
  EXPECT_EQ(std::set<gid_t>(ids.begin(), ids.end()), expected);
  // Asked again, the same list.
  EXPECT_EQ(morvek_vfs_user_get_groups(me), morvek_vfs_user_get_groups(me));
  g_object_unref(me);
}

TEST(Users, AnotherUserListsOnlyItsPrimaryGroup) {
  struct passwd *pw = getpwuid(kNobodyId);
  // The test needs an account other than the process's own, because the current user's list is
  // built from the process's groups.
  if (pw == nullptr || geteuid() == kNobodyId) GTEST_SKIP() << "no separate account " << kNobodyId;
  const gid_t primary = pw->pw_gid;
  Manager manager;
  MorvekVfsUser *other = morvek_vfs_user_manager_get_user_by_id(manager.m, kNobodyId);
  EXPECT_FALSE(morvek_vfs_user_is_me(other));
  EXPECT_EQ(ids_of(morvek_vfs_user_get_groups(other)), std::vector<gid_t>{primary});
  g_object_unref(other);
}

TEST(Users, RecordsAreSharedUntilTheFlush) {
  Manager manager;
  MorvekVfsUserManager *again = morvek_vfs_user_manager_get_default();
  EXPECT_EQ(again, manager.m);
  g_object_unref(again);

  MorvekVfsUser *a = morvek_vfs_user_manager_get_user_by_id(manager.m, 0);
  MorvekVfsUser *b = morvek_vfs_user_manager_get_user_by_id(manager.m, 0);
  MorvekVfsGroup *g = morvek_vfs_user_manager_get_group_by_id(manager.m, 0);
  EXPECT_EQ(a, b);
  g_object_unref(b);
  const std::string name = morvek_vfs_user_get_name(a);

  _morvek_vfs_user_manager_flush(manager.m);
  MorvekVfsUser *c = morvek_vfs_user_manager_get_user_by_id(manager.m, 0);
  MorvekVfsGroup *h = morvek_vfs_user_manager_get_group_by_id(manager.m, 0);
  // The old records are still held, so their memory cannot have been reused and a different
  // address does mean a new record.
  EXPECT_NE(c, a);
  EXPECT_NE(h, g);
  // What callers held stays usable.
  EXPECT_EQ(morvek_vfs_user_get_name(a), name);
  EXPECT_STREQ(morvek_vfs_group_get_name(g), getgrgid(0)->gr_name);
  for (gpointer p : {gpointer(a), gpointer(c), gpointer(g), gpointer(h)}) g_object_unref(p);
}

TEST(Users, ManagerIsMadeAgainAfterItsLastRelease) {
  MorvekVfsUserManager *first = morvek_vfs_user_manager_get_default();
  GWeakRef weak;
  g_weak_ref_init(&weak, first);
  g_object_unref(first);
  // g_weak_ref_get gives null once the object is gone, so the manager keeps no reference to
  // itself. The check needs the test to be the sole holder of the default manager in the process.
  EXPECT_EQ(g_weak_ref_get(&weak), nullptr);
  g_weak_ref_clear(&weak);
  // Not compared with first, because the new manager may get the freed one's address.
  MorvekVfsUserManager *second = morvek_vfs_user_manager_get_default();
  ASSERT_TRUE(MORVEK_VFS_IS_USER_MANAGER(second));
  g_object_unref(second);
}

TEST(Users, AllGroupsInDatabaseOrder) {
  CommandResult r = run_command({"getent", "group"});
  ASSERT_EQ(r.status, 0);
  std::vector<std::string> expected;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) expected.push_back(line.substr(0, line.find(':')));

  Manager manager;
  GList *groups = morvek_vfs_user_manager_get_all_groups(manager.m);
  std::vector<std::string> names;
  for (GList *lp = groups; lp; lp = lp->next) names.push_back(morvek_vfs_group_get_name(MORVEK_VFS_GROUP(lp->data)));
  EXPECT_EQ(names, expected);
  // Each entry is the cached record.
  if (groups != nullptr) {
    MorvekVfsGroup *first = MORVEK_VFS_GROUP(groups->data);
    MorvekVfsGroup *cached = morvek_vfs_user_manager_get_group_by_id(manager.m, morvek_vfs_group_get_id(first));
    EXPECT_EQ(cached, first);
    g_object_unref(cached);
  }
  g_list_free_full(groups, g_object_unref);
}
