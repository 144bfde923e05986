/*
 * Runs the library's folder scans on real folders and compares the lists they return with known
 * answers, with `find` or with a plain readdir loop. Two scans are covered: the display scan,
 * which os_scan calls, and the scan for file operations, which io_scan calls with flags and an
 * optional cancel flag. Both return a GList of paths that the caller frees, and report failure
 * through a GError. The fixture's helpers turn such a list into relative names or a name-to-hint
 * map, which outlive the list.
 */
#include "vfs/scandir.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/test-env.h"
#include "vfs/io-trash.h"

using namespace morvek::test;

namespace {

class Scan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { _morvek_vfs_path_init(); }

  static MorvekVfsPath *path(const std::string &s) { return morvek_vfs_path_new(s.c_str(), nullptr); }

  // The result as local paths relative to base, in list order, and as name -> hint.
  static std::vector<std::string> relative(GList *list, const std::string &base) {
    std::vector<std::string> out;
    for (GList *lp = list; lp; lp = lp->next) {
      gchar *s = morvek_vfs_path_dup_string(static_cast<MorvekVfsPath *>(lp->data));
      // Cuts base and the slash after it: with base "/x/a", the path "/x/a/b/c" becomes "b/c". So
      // base has no trailing slash, and a list that held base itself would make substr throw.
      out.emplace_back(std::string(s).substr(base.size() + 1));
      g_free(s);
    }
    return out;
  }
  // Keyed by the last name alone, so the order of the list is lost and two entries of one name
  // become one. A map smaller than its list therefore shows a duplicate.
  static std::map<std::string, int> hints(GList *list) {
    std::map<std::string, int> out;
    for (GList *lp = list; lp; lp = lp->next) {
      auto *p = static_cast<MorvekVfsPath *>(lp->data);
      out[morvek_vfs_path_get_name(p)] = morvek_vfs_path_get_type_hint(p);
    }
    return out;
  }

  // The display scan of one local folder.
  static GList *os_scan(const std::string &folder, GError **error = nullptr, bool follow = true) {
    // The path is dropped as soon as the scan returns, while the tests go on reading the list, so
    // the entries must not depend on the caller's reference to their folder.
    MorvekVfsPath *p = path(folder);
    GList *list = _morvek_vfs_os_scandir(p, folder.c_str(), follow, nullptr, error);
    morvek_vfs_path_unref(p);
    return list;
  }
  static GList *io_scan(const std::string &folder, int flags, GError **error = nullptr,
                        const volatile gboolean *cancelled = nullptr) {
    MorvekVfsPath *p = path(folder);
    GList *list = _morvek_vfs_io_scandir(p, cancelled, static_cast<MorvekVfsIOScandirFlags>(flags), error);
    morvek_vfs_path_unref(p);
    return list;
  }

  TempDir dir;
};

TEST_F(Scan, RawIndexListsItsNamesForDisplayOnly) {
  constexpr int R = MORVEK_VFS_FILE_TYPE_REGULAR, D = MORVEK_VFS_FILE_TYPE_DIRECTORY;
  // index is the full text of the index file: one name a line, with a trailing slash for a folder.
  // Lines that are empty, name "." or "..", or hold a slash elsewhere drop out, which leaves "ok"
  // of that case. A name may have 255 bytes, not 256.
  struct Case {
    const char *name;
    std::string index;
    std::map<std::string, int> expected;
  } cases[] = {
      {"plain and folder", "a\nb/\n", {{"a", R}, {"b", D}}},
      {"last line without newline", "a\nlast", {{"a", R}, {"last", R}}},
      {"invalid names skipped", "\n.\n..\n./\n/\nx/y\n/abs\nok\n", {{"ok", R}}},
      {"spaces and odd bytes kept", " lead\ntrail \n\xff\xfe\n", {{" lead", R}, {"trail ", R}, {"\xff\xfe", R}}},
      {"too long for any file system",
       std::string(256, 'n') + "\n" + std::string(255, 'm') + "\n",
       {{std::string(255, 'm'), R}}},
      {"empty index hides the real entries", "", {}},
  };
  // No case expects this file, so finding it in a result shows that the folder itself was read.
  // With an empty index the list must be empty too.
  write_file(dir / "real", "");
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / MORVEK_VFS_RAW_INDEX_NAME, c.index);
    GError *error = nullptr;
    GList *list = os_scan(dir.path(), &error);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(hints(list), c.expected);
    morvek_vfs_path_list_free(list);
  }

  // File operations read the folder itself, recursive or not, so none acts on a subset.
  write_file(dir / MORVEK_VFS_RAW_INDEX_NAME, "phantom\n");
  for (int flags : {0, int{MORVEK_VFS_IO_SCANDIR_RECURSIVE}}) {
    GList *list = io_scan(dir.path(), flags);
    auto names = hints(list);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_TRUE(names.count("real") && names.count(MORVEK_VFS_RAW_INDEX_NAME)) << flags;
    morvek_vfs_path_list_free(list);
  }
}

TEST_F(Scan, FolderInTheTrashIsReadInFullForOperations) {
  _morvek_vfs_io_trash_init();
  std::string files = std::string(g_get_user_data_dir()) + "/Trash/files";
  ASSERT_EQ(g_mkdir_with_parents((files + "/box").c_str(), 0700), 0);
  write_file(files + "/box/real", "");
  write_file(files + "/box/" MORVEK_VFS_RAW_INDEX_NAME, "phantom\n");
  MorvekVfsPath *box = morvek_vfs_path_new("trash:///0-box", nullptr);
  ASSERT_NE(box, nullptr);
  GError *error = nullptr;
  GList *list = _morvek_vfs_io_scandir(box, nullptr, static_cast<MorvekVfsIOScandirFlags>(0), &error);
  ASSERT_EQ(error, nullptr) << error->message;
  auto names = hints(list);
  EXPECT_EQ(names.size(), 2u);
  EXPECT_TRUE(names.count("real"));
  for (GList *lp = list; lp; lp = lp->next) {
    // The entries keep the scheme of the folder that was asked for and do not turn into the local
    // files behind it.
    EXPECT_EQ(morvek_vfs_path_get_scheme(static_cast<MorvekVfsPath *>(lp->data)), MORVEK_VFS_PATH_SCHEME_TRASH);
  }
  morvek_vfs_path_list_free(list);
  morvek_vfs_path_unref(box);
  _morvek_vfs_io_trash_shutdown();
}

TEST_F(Scan, TypeHintsAgreeWithFind) {
  write_file(dir / "file", "x");
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  // find does not follow links by default and prints l here, so the scan must give the link's own
  // type and not that of file, even though os_scan passes follow as true.
  ASSERT_EQ(symlink("file", (dir / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  g_strlcpy(addr.sun_path, (dir / "sock").c_str(), sizeof addr.sun_path);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  close(s);
  // Maps the letters of find's %y to the d_type values of dirent.h, such as f to DT_REG, which is
  // 8. at() below throws on a letter that is not here.
  const std::map<char, int> letters = {{'f', 8}, {'d', 4}, {'l', 10}, {'p', 1}, {'s', 12}, {'c', 2}, {'b', 6}};

  auto found = run_command({"find", dir.path(), "-mindepth", "1", "-maxdepth", "1", "-printf", "%f %y\\n"});
  ASSERT_EQ(found.status, 0);
  std::map<std::string, int> expected;
  std::istringstream in(found.out);
  std::string name;
  char letter;
  while (in >> name >> letter) expected[name] = letters.at(letter);
  // File, folder, link, fifo and sock. Without this check, an empty answer from find would agree
  // with an empty scan.
  ASSERT_EQ(expected.size(), 5u);

  GList *list = os_scan(dir.path());
  EXPECT_EQ(hints(list), expected);
  morvek_vfs_path_list_free(list);
}

TEST_F(Scan, RecursiveResultPutsContentsBeforeTheirFolder) {
  for (const char *d : {"a", "a/b", "a/b/c", "a/d", "a/d/e"}) ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0);
  for (const char *f : {"a/f", "a/b/c/g", "a/d/h"}) write_file(dir / f, "");
  ASSERT_EQ(symlink("d", (dir / "a/ld").c_str()), 0);

  for (int follow : {0, int{MORVEK_VFS_IO_SCANDIR_FOLLOW_LINKS}}) {
    SCOPED_TRACE(follow);
    GError *error = nullptr;
    GList *list = io_scan(dir / "a", MORVEK_VFS_IO_SCANDIR_RECURSIVE | follow, &error);
    ASSERT_EQ(error, nullptr);
    auto order = relative(list, dir / "a");
    morvek_vfs_path_list_free(list);
    auto at = [&](const std::string &p) { return std::find(order.begin(), order.end(), p) - order.begin(); };
    std::vector<std::string> expected = {"b", "b/c", "b/c/g", "d", "d/e", "d/h", "f", "ld"};
    // Followed, ld leads to a/d, so e and h appear a second time. Appending them keeps expected
    // sorted, which the comparison needs; it fails on a missing name as well as on a double one.
    if (follow) expected.insert(expected.end(), {"ld/e", "ld/h"});
    std::vector<std::string> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted, expected);
    // Checks a folder against everything below it, not just its children: b/c/g must come before
    // b/c and before b. The added slash keeps apart names that merely begin alike.
    for (auto &p : order)
      for (auto &q : order)
        if (q.size() > p.size() && q.starts_with(p + "/")) {
          EXPECT_LT(at(q), at(p)) << q << " before " << p;
        }
  }
}

TEST_F(Scan, ErrorsAtTheTopAndBelowIt) {
  ASSERT_EQ(mkdir((dir / "top").c_str(), 0755), 0);
  // 0644 gives other users read but no search permission, so they could read the names in closed
  // but reach none of the entries. Root is not held by this, hence run_as_nobody.
  ASSERT_EQ(mkdir((dir / "top/closed").c_str(), 0644), 0);
  write_file(dir / "top/closed/hidden", "");
  ASSERT_EQ(symlink("top", (dir / "link").c_str()), 0);
  EXPECT_TRUE(run_as_nobody([&] {
    GError *error = nullptr;
    EXPECT_EQ(io_scan(dir / "top/closed", 0, &error), nullptr);
    EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_ACCES));
    g_clear_error(&error);
    // Below the top a folder that may not be entered is listed without its contents.
    GList *list = io_scan(dir / "top", MORVEK_VFS_IO_SCANDIR_RECURSIVE, &error);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(relative(list, dir / "top"), std::vector<std::string>{"closed"});
    morvek_vfs_path_list_free(list);
  }));

  GError *error = nullptr;
  // Without FOLLOW_LINKS a link to a folder is refused as not a folder. With the flag the entries
  // are named under the link's path, so relative can cut off that path.
  EXPECT_EQ(io_scan(dir / "link", 0, &error), nullptr);
  EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOTDIR));
  g_clear_error(&error);
  GList *list = io_scan(dir / "link", MORVEK_VFS_IO_SCANDIR_FOLLOW_LINKS, &error);
  EXPECT_EQ(relative(list, dir / "link"), std::vector<std::string>{"closed"});
  morvek_vfs_path_list_free(list);

  EXPECT_EQ(io_scan(dir / "missing", 0, &error), nullptr);
  EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT));
  EXPECT_STREQ(error->message, g_strerror(ENOENT));
  g_clear_error(&error);

  // An empty folder is no error.
  ASSERT_EQ(mkdir((dir / "empty").c_str(), 0755), 0);
  // An empty GList is a null pointer, so the null here looks like that of a failed scan; error
  // alone tells them apart.
  EXPECT_EQ(io_scan(dir / "empty", MORVEK_VFS_IO_SCANDIR_RECURSIVE, &error), nullptr);
  EXPECT_EQ(error, nullptr);
}

TEST_F(Scan, CancelEndsARecursiveScanWithIntr) {
  for (const char *d : {"a", "a/b", "a/c"}) ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0);
  volatile gboolean cancelled = TRUE;
  GError *error = nullptr;
  EXPECT_EQ(io_scan(dir / "a", MORVEK_VFS_IO_SCANDIR_RECURSIVE, &error, &cancelled), nullptr);
  EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_INTR));
  g_clear_error(&error);
  // A scan of one folder never looks at the flag.
  GList *list = io_scan(dir / "a", 0, &error, &cancelled);
  EXPECT_EQ(g_list_length(list), 2u);
  morvek_vfs_path_list_free(list);
}

// A large folder of a file system that orders its entries by hash is read in parts side by side.
// Whatever the parts meet at their borders, the scan must hold every entry once, in the reverse
// of the order one reading from the start meets them: a full folder, a folder grown large and then
// thinned out (so that most parts hold one entry or none), and one emptied altogether.
TEST_F(Scan, LargeFolderKeepsEveryEntryOnceInReadingOrder) {
  const std::string big = dir / "big";
  ASSERT_EQ(mkdir(big.c_str(), 0755), 0);
  constexpr int kMade = 8000;
  auto name_of = [](int i) { return "a somewhat longer entry name " + std::to_string(i); };
  for (int i = 0; i < kMade; ++i) write_file(big + "/" + name_of(i), "");
  auto read_order = [&] {
    std::vector<std::string> names;
    DIR *dp = opendir(big.c_str());
    while (dirent *e = readdir(dp))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(dp);
    return std::vector<std::string>(names.rbegin(), names.rend());
  };
  // Of 8000 files, 1500 keeps numbers 0, 1500, 3000, 4500, 6000 and 7500, and 3000 keeps 0, 3000
  // and 6000.
  const struct {
    const char *what;
    int keep_every;  // entries kept of those made; 0 keeps none
  } cases[] = {{"full", 1}, {"thinned out", 1500}, {"a few left", 3000}, {"emptied", 0}};
  // Step of the files still there from the round before, so that unlink is called on existing
  // names. That works since 3000 is a multiple of 1500. The emptied case must stay last: it sets
  // this to 0, and i % 0 is undefined.
  int kept_every = 1;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < kMade; ++i)
      if (i % kept_every == 0 && (c.keep_every == 0 || i % c.keep_every != 0)) unlink((big + "/" + name_of(i)).c_str());
    kept_every = c.keep_every;
    const std::vector<std::string> expected = read_order();
    GError *error = nullptr;
    GList *list = os_scan(big, &error);
    EXPECT_EQ(error, nullptr);
    std::vector<std::string> listed;
    for (GList *lp = list; lp; lp = lp->next)
      listed.emplace_back(morvek_vfs_path_get_name(static_cast<MorvekVfsPath *>(lp->data)));
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(hints(list).size(), listed.size());
    for (const auto &[name, hint] : hints(list)) EXPECT_EQ(hint, MORVEK_VFS_FILE_TYPE_REGULAR) << name;
    morvek_vfs_path_list_free(list);
  }
}

TEST_F(Scan, EmptinessTest) {
  EXPECT_TRUE(_morvek_vfs_os_is_dir_empty(dir.path().c_str()));
  // A folder that does not exist counts as empty, while one hidden file is enough to make a folder
  // not empty.
  EXPECT_TRUE(_morvek_vfs_os_is_dir_empty((dir / "missing").c_str()));
  write_file(dir / ".x", "");
  EXPECT_FALSE(_morvek_vfs_os_is_dir_empty(dir.path().c_str()));
}

}  // namespace
