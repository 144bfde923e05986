#include "browser/metafile.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "tests/vfs/fs-fixtures.h"

using namespace morvek::test;

namespace {

class Metafile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { _morvek_vfs_path_init(); }
  void TearDown() override { close(); }

  static std::string database() { return home() + "/.cache/Morvek/metafile.tdb"; }

  MorvekMetafile *open() {
    if (!metafile) metafile = morvek_metafile_get_default();
    return metafile;
  }
  void close() {
    if (metafile) g_object_unref(metafile);
    metafile = nullptr;
  }

  static MorvekVfsPath *path(const char *text) {
    MorvekVfsPath *p = morvek_vfs_path_new(text, nullptr);
    EXPECT_NE(p, nullptr) << text;
    return p;
  }

  gboolean store(const char *where, MorvekMetafileKey key, const char *value, const char *def, int mask,
                 GError **error = nullptr) {
    MorvekVfsPath *p = path(where);
    const gboolean stored = morvek_metafile_store(open(), p, key, value, def, MorvekMetafileScope(mask), error);
    morvek_vfs_path_unref(p);
    return stored;
  }
  // The fetched text copied, or "(none)" for NULL.
  std::string fetch(const char *where, MorvekMetafileKey key, const char *def = nullptr) {
    MorvekVfsPath *p = path(where);
    const gchar *v = morvek_metafile_fetch(open(), p, key, def);
    morvek_vfs_path_unref(p);
    return v ? v : "(none)";
  }

  // Every record of the database as tdbdump prints it: key -> data.
  static std::map<std::string, std::string> dump() {
    CommandResult r = run_command({"tdbdump", database()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> records;
    std::string key;
    size_t at = 0;
    while (at < r.out.size()) {
      size_t end = r.out.find('\n', at);
      if (end == std::string::npos) end = r.out.size();
      std::string line = r.out.substr(at, end - at);
      at = end + 1;
      auto text = [&] { return line.substr(line.find("= \"") + 3, line.size() - line.find("= \"") - 4); };
      if (line.rfind("key(", 0) == 0) key = text();
      if (line.rfind("data(", 0) == 0) records[key] = text();
    }
    return records;
  }

  static void plant(const std::string &key, const std::string &escaped_value) {
    CommandResult r = run_command({"tdbtool", database(), "store", key, escaped_value});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  MorvekMetafile *metafile = nullptr;
};

TEST_F(Metafile, StoresWholeWordRecordsNewestFirstAndDeletesEmptiedKeys) {
  store("/x", MORVEK_METAFILE_KEY_EMBLEMS, "emblem-a;emblem-b", "", 1);
  store("/r", MORVEK_METAFILE_KEY_VIEW_TYPE, "abc", "void", 1);
  store("/r", MORVEK_METAFILE_KEY_ZOOM, "48", "32", 1);
  MorvekVfsPath *trash = morvek_vfs_path_get_for_trash();
  morvek_metafile_store(open(), trash, MORVEK_METAFILE_KEY_VIEW_FLAGS, "7", "3", MORVEK_METAFILE_SCOPE_SELF, nullptr);
  morvek_vfs_path_unref(trash);

  auto records = dump();
  EXPECT_EQ(records["/x"], "\\00emblem-a;emblem-b\\00\\00");
  // A three-letter text needs a second word for its NUL.
  EXPECT_EQ(records["/r"], "\\0248\\00\\01abc\\00\\00\\00\\00");
  EXPECT_EQ(records["trash:///"], "\\047\\00\\00");

  // Storing the default removes that record only; the last one takes the key with it.
  store("/x", MORVEK_METAFILE_KEY_EMBLEMS, "", "", 1);
  store("/r", MORVEK_METAFILE_KEY_ZOOM, "32", "32", 1);
  records = dump();
  EXPECT_EQ(records.count("/x"), 0u);
  EXPECT_EQ(records["/r"], "\\01abc\\00\\00\\00\\00");
  EXPECT_EQ(fetch("/r", MORVEK_METAFILE_KEY_ZOOM), "(none)");
  EXPECT_EQ(fetch("/r", MORVEK_METAFILE_KEY_VIEW_TYPE), "abc");

  // Everything survives closing and opening again.
  close();
  EXPECT_EQ(fetch("/r", MORVEK_METAFILE_KEY_VIEW_TYPE), "abc");
}

TEST_F(Metafile, FolderSettingsReachChildrenAndDescendants) {
  store("/a", MORVEK_METAFILE_KEY_VIEW_TYPE, "MorvekDetailsView", "void", 1 | 2 | 4);
  store("/a/b/own", MORVEK_METAFILE_KEY_VIEW_TYPE, "MorvekCompactView", "void", 1);
  store("/a/b/near", MORVEK_METAFILE_KEY_VIEW_TYPE, "MorvekIconView", "void", 2 | 4);
  store("/", MORVEK_METAFILE_KEY_ZOOM, "64", "32", 2);
  store("/a", MORVEK_METAFILE_KEY_EMBLEMS, "emblem-x", "", 1 | 2 | 4);

  auto records = dump();
  EXPECT_EQ(records.count("/a"), 1u);
  EXPECT_EQ(records.count("/a/*/"), 1u);
  EXPECT_EQ(records.count("/a/**/"), 1u);
  EXPECT_EQ(records.count("//*/"), 1u);

  const std::pair<const char *, const char *> view_types[] = {
      {"/a", "MorvekDetailsView"},         {"/a/b", "MorvekDetailsView"},  // the parent's children rule
      {"/a/b/c", "MorvekDetailsView"},                                     // the grandparent's descendants rule
      {"/a/b/c/d/e", "MorvekDetailsView"},                                 // further up
      {"/a/b/own", "MorvekCompactView"},                                   // a record of its own wins
      {"/a/b/own/x", "MorvekDetailsView"},                                 // ...but is no rule for its children
      {"/a/b/near/x", "MorvekIconView"},                                   // the nearest rule wins
      {"/a/b/near/x/y", "MorvekIconView"}, {"/b", "(none)"},
  };
  for (auto [where, expected] : view_types) EXPECT_EQ(fetch(where, MORVEK_METAFILE_KEY_VIEW_TYPE), expected) << where;

  EXPECT_EQ(fetch("/usr", MORVEK_METAFILE_KEY_ZOOM), "64");
  // The root's children rule is a rule for children only.
  EXPECT_EQ(fetch("/usr/lib", MORVEK_METAFILE_KEY_ZOOM, "32"), "32");
  // Emblems belong to the item alone.
  EXPECT_EQ(fetch("/a", MORVEK_METAFILE_KEY_EMBLEMS), "emblem-x");
  EXPECT_EQ(fetch("/a/b", MORVEK_METAFILE_KEY_EMBLEMS, ""), "");
}

TEST_F(Metafile, MalformedValuesReadAsAbsentAndAreReplaced) {
  // The database must exist before tdbtool can plant into it.
  close();
  open();
  close();
  plant("/short", "\\01ab");               // 3 bytes
  plant("/unterminated", "\\01abc");       // 4 bytes, last one not NUL
  plant("/ragged", "\\01ab\\00\\02");      // not whole words
  plant("/two", "\\0248\\00\\01ab\\00");   // well formed: zoom and view type
  plant("/p/*/", "\\01ab");                // a broken children rule falls through
  plant("//**/", "\\01deep\\00\\00\\00");  // the root's descendants rule

  EXPECT_EQ(fetch("/short", MORVEK_METAFILE_KEY_VIEW_TYPE), "(none)");
  EXPECT_EQ(fetch("/unterminated", MORVEK_METAFILE_KEY_VIEW_TYPE), "(none)");
  EXPECT_EQ(fetch("/ragged", MORVEK_METAFILE_KEY_VIEW_TYPE), "(none)");
  EXPECT_EQ(fetch("/two", MORVEK_METAFILE_KEY_ZOOM), "48");
  EXPECT_EQ(fetch("/two", MORVEK_METAFILE_KEY_VIEW_TYPE), "ab");
  EXPECT_EQ(fetch("/two", MORVEK_METAFILE_KEY_GEOMETRY), "(none)");
  EXPECT_EQ(fetch("/p/q", MORVEK_METAFILE_KEY_VIEW_TYPE), "deep");

  // A store over a broken value starts afresh rather than keeping its bytes.
  store("/short", MORVEK_METAFILE_KEY_ZOOM, "16", "32", 1);
  EXPECT_EQ(dump()["/short"], "\\0216\\00");
  store("/two", MORVEK_METAFILE_KEY_VIEW_TYPE, "void", "void", 1);
  EXPECT_EQ(dump()["/two"], "\\0248\\00");
}

// A database cut short (a crash or a full disk while it grew) must not leave the folder settings
// unsaved in every session from then on: it is kept aside and started anew.
TEST_F(Metafile, UnreadableDatabaseIsKeptAsideAndStartedAnew) {
  store("/tmp/a", MORVEK_METAFILE_KEY_ZOOM, "48", "32", MORVEK_METAFILE_SCOPE_SELF);
  close();
  const std::string cut = read_file(database()).substr(0, 300);
  write_file(database(), cut);
  LogCapture log({"Morvek"});
  log.expect("Morvek", G_LOG_LEVEL_WARNING, "*could not be read; it was kept as*");
  EXPECT_EQ(fetch("/tmp/a", MORVEK_METAFILE_KEY_ZOOM, "32"), "32");
  store("/tmp/b", MORVEK_METAFILE_KEY_ZOOM, "64", "32", MORVEK_METAFILE_SCOPE_SELF);
  EXPECT_EQ(fetch("/tmp/b", MORVEK_METAFILE_KEY_ZOOM, "32"), "64");
  close();
  EXPECT_EQ(fetch("/tmp/b", MORVEK_METAFILE_KEY_ZOOM, "32"), "64");
  EXPECT_EQ(read_file(database() + ".bad"), cut);
  log.check();
}

// Settings the user asked to keep and that were not kept must be reported to the caller with the
// reason, whether the disk is full or the database could not be opened at all.
TEST_F(Metafile, StoresThatFailSaySoWithTheReason) {
  const std::string folder = home() + "/.cache/Morvek";
  ASSERT_EQ(g_mkdir_with_parents(folder.c_str(), 0700), 0);
  {
    Tmpfs disk(folder, "16k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount tmpfs";
    ASSERT_TRUE(store("/tmp/a", MORVEK_METAFILE_KEY_ZOOM, "48", "32", MORVEK_METAFILE_SCOPE_SELF));
    // Fill the rest of the disk.
    run_command({"sh", "-c", "head -c 65536 /dev/zero > '" + folder + "/filler'"});
    GError *error = nullptr;
    std::string big(8 * 1024, 'v');
    gboolean stored = TRUE;
    // Records go into free space of the database first; enough of them make it grow.
    for (int i = 0; i < 64 && stored; ++i)
      stored = store(("/tmp/b" + std::to_string(i)).c_str(), MORVEK_METAFILE_KEY_GEOMETRY, big.c_str(), "",
                     MORVEK_METAFILE_SCOPE_SELF, &error);
    EXPECT_FALSE(stored) << "a store on a full disk passed for a success";
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOSPC)) << error->message;
    EXPECT_NE(std::string(error->message).find(g_strerror(ENOSPC)), std::string::npos) << error->message;
    g_clear_error(&error);
    close();
  }

  // A cache folder that cannot be made: no database, and every store says why.
  remove_tree(home() + "/.cache");
  write_file(home() + "/.cache", "");
  LogCapture log({"Morvek"});
  log.expect("Morvek", G_LOG_LEVEL_WARNING, "*Failed to create the Morvek cache directory*");
  GError *error = nullptr;
  EXPECT_FALSE(store("/tmp/a", MORVEK_METAFILE_KEY_ZOOM, "48", "32", MORVEK_METAFILE_SCOPE_SELF, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::string(error->message).find("cache directory"), std::string::npos) << error->message;
  g_clear_error(&error);
  close();
  log.check();
  unlink((home() + "/.cache").c_str());
}

// Two windows of two processes keep different settings of one folder at the same time (one its
// zoom, the other its view type): neither may write back the other's older value.
TEST_F(Metafile, ProcessesStoringOneFolderAtOnceLoseNothing) {
  store("/shared", MORVEK_METAFILE_KEY_ZOOM, "0", "32", 1);
  close();
  constexpr int kRounds = 3000;
  auto writer = [&](MorvekMetafileKey mine, MorvekMetafileKey theirs) {
    int lost = 0, last_theirs = -1;
    for (int i = 1; i <= kRounds; ++i) {
      store("/shared", mine, std::to_string(i).c_str(), "none", 1);
      // Only the other process writes its key, and only ever upwards.
      const std::string seen = fetch("/shared", theirs, "-1");
      const int now = std::atoi(seen.c_str());
      if (now < last_theirs) ++lost;
      last_theirs = now;
      if (fetch("/shared", mine, "-1") != std::to_string(i)) ++lost;
    }
    close();
    _exit(lost == 0 ? 0 : 1);
  };
  pid_t a = fork();
  if (a == 0) writer(MORVEK_METAFILE_KEY_ZOOM, MORVEK_METAFILE_KEY_VIEW_TYPE);
  pid_t b = fork();
  if (b == 0) writer(MORVEK_METAFILE_KEY_VIEW_TYPE, MORVEK_METAFILE_KEY_ZOOM);
  int status_a = 0, status_b = 0;
  ASSERT_EQ(waitpid(a, &status_a, 0), a);
  ASSERT_EQ(waitpid(b, &status_b, 0), b);
  EXPECT_TRUE(WIFEXITED(status_a) && WEXITSTATUS(status_a) == 0) << "the zoom writer saw values go back";
  EXPECT_TRUE(WIFEXITED(status_b) && WEXITSTATUS(status_b) == 0) << "the view writer saw values go back";
  EXPECT_EQ(fetch("/shared", MORVEK_METAFILE_KEY_ZOOM), std::to_string(kRounds));
  EXPECT_EQ(fetch("/shared", MORVEK_METAFILE_KEY_VIEW_TYPE), std::to_string(kRounds));
}

TEST_F(Metafile, PathsTooLongForAKeyAreNeitherStoredNorFound) {
  std::string long_path;
  while (long_path.size() < 4100) long_path += "/" + std::string(200, 'n');
  EXPECT_FALSE(store(long_path.c_str(), MORVEK_METAFILE_KEY_VIEW_TYPE, "MorvekIconView", "void", 1 | 2 | 4));
  EXPECT_EQ(fetch(long_path.c_str(), MORVEK_METAFILE_KEY_VIEW_TYPE), "(none)");
  for (const auto &[key, data] : dump()) EXPECT_NE(key.rfind("/nnn", 0), 0u) << key.size();
}

}  // namespace
