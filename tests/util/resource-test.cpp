/*
 * Checks which folders each resource type searches, how lookups and patterns walk those folders,
 * and where files are saved. Tests that need their own environment find this executable through
 * /proc/self/exe and run it again with one DISABLED_ test as the child; the case travels in an
 * environment variable and the outcome comes back through the child's output and exit status. The
 * other tests use the tables of their own process, which are shared state: whatever they push or
 * pop they put back, or later tests would see changed lists. Their expected paths assume the
 * default folders below home.
 */
#include "util/resource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"

using morvek::test::home;
using morvek::test::TempDir;
using morvek::test::write_file;

namespace {

// Indexed by the numeric value of YorbResourceType, so the order must follow the enum. The names
// also become the keys that the parent test looks up.
constexpr const char *kTypeNames[] = {"DATA", "CONFIG", "CACHE", "ICONS", "THEMES"};

// Takes ownership of strv: the strings are copied and the array is freed, so the caller must not
// touch it again. NULL gives an empty vector.
std::vector<std::string> to_vector(gchar **strv) {
  std::vector<std::string> out;
  for (gchar **s = strv; s && *s; ++s) out.emplace_back(*s);
  g_strfreev(strv);
  return out;
}

// Each pass searches from the start again, and ends because "~" is shorter than the text it
// replaces. An empty home_dir would match at 0 for ever.
std::string replace_home(std::string text, const std::string &home_dir) {
  for (size_t at; (at = text.find(home_dir)) != std::string::npos;) text.replace(at, home_dir.size(), "~");
  return text;
}

// The tables are built once per process from the environment, so each environment is tried in a
// fresh run of this executable. This helper is that run: it applies the case from
// MORVEK_RESOURCE_CASE (lines "NAME=value" to set, with a leading '~' for the child's home, or
// "NAME" to unset) and prints every search list with the home folder written as '~'.
TEST(ResourceChild, DISABLED_DumpTables) {
  // A run of all disabled tests without a case ends here, before the environment is touched.
  const char *spec = getenv("MORVEK_RESOURCE_CASE");
  if (!spec) GTEST_SKIP();
  std::istringstream lines(spec);
  for (std::string line; std::getline(lines, line);) {
    // Only the first '=' splits, so a value may contain more of them. "NAME=" sets an empty value,
    // which is a different case from "NAME" alone.
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      unsetenv(line.c_str());
      continue;
    }
    std::string value = line.substr(eq + 1);
    // Expanded only as the first character; a '~' later in a colon-separated value stays as it is.
    if (!value.empty() && value[0] == '~') value = home() + value.substr(1);
    setenv(line.substr(0, eq).c_str(), value.c_str(), 1);
  }
  // The first call in this loop builds the tables, so the whole environment has to be in place by
  // now.
  for (int type = 0; type < 5; ++type) {
    std::string list;
    for (const std::string &dir : to_vector(yorb_resource_dirs(static_cast<YorbResourceType>(type))))
      list += (list.empty() ? "" : " ") + dir;
    // With no file name this gives the base folder itself, and FALSE keeps the call from creating
    // it.
    gchar *save = yorb_resource_save_location(static_cast<YorbResourceType>(type), nullptr, FALSE);
    // The "@@" mark lets the parent pick these lines out of what googletest prints on the same
    // stream.
    printf("@@%s: %s\n@@%s save: %s\n", kTypeNames[type], replace_home(list, home()).c_str(), kTypeNames[type],
           replace_home(save, home()).c_str());
    g_free(save);
  }
  fflush(stdout);
}

// One environment and what the child must report for it. Only the keys named in expected are
// compared, so a case may leave out lists it does not care about.
struct TablesCase {
  const char *name;
  std::vector<std::string> env;
  std::map<std::string, std::string> expected;  // "DATA" or "DATA save" -> value
  const char *warning;                          // expected on stderr, or nullptr for no warning at all
};

class ResourceTables : public ::testing::TestWithParam<TablesCase> {};

TEST_P(ResourceTables, EnvironmentGivesSearchLists) {
  const TablesCase &c = GetParam();
  std::string spec;
  // Start from nothing set, as on a plain desktop; the case then sets what it needs.
  for (const char *var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"})
    spec += std::string(var) + "\n";
  // The child applies the lines in order, so these win over the unset lines above.
  for (const std::string &e : c.env) spec += e + "\n";
  char self[4096];
  // readlink() does not terminate the string; the byte held back here is for the '\0' written
  // below.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  // The DISABLED_ prefix keeps the child out of ordinary runs, so it takes both the flag and the
  // filter to run it, and it alone.
  auto result = morvek::test::run_command(
      {self, "--gtest_also_run_disabled_tests", "--gtest_filter=ResourceChild.DISABLED_DumpTables"},
      {"MORVEK_RESOURCE_CASE=" + spec});
  ASSERT_EQ(result.status, 0) << result.out << result.err;

  std::map<std::string, std::string> got;
  std::istringstream out(result.out);
  for (std::string line; std::getline(out, line);) {
    if (line.rfind("@@", 0) != 0) continue;
    size_t colon = line.find(": ");
    // For "@@DATA save: ~/.local/share" the colon is at 11, so the key is the 9 characters from 2,
    // "DATA save", and the value starts at 13.
    got[line.substr(2, colon - 2)] = line.substr(colon + 2);
  }
  // A key the child never printed reads as an empty string here and fails the comparison.
  for (const auto &[key, value] : c.expected) EXPECT_EQ(got[key], value) << key;
  // Other output on stderr is tolerated either way; only the XDG warning counts.
  if (c.warning)
    EXPECT_NE(result.err.find(c.warning), std::string::npos) << result.err;
  else
    EXPECT_EQ(result.err.find("Invalid XDG_"), std::string::npos) << result.err;
}

const std::string kIconsTail = "/usr/share/pixmaps /usr/local/share/pixmaps /usr/share/share/pixmaps";

// Relative and empty entries vanish: "relative/share::/opt/share/" leaves /opt/share, and
// /usr/share follows it. If nothing usable is left, the defaults apply as if the variable were
// unset. Entries are compared after their trailing slashes are gone, so "/a/:/b//:/a:/etc/xdg/"
// becomes /a /b /etc/xdg. A save location keeps the user's own spelling, "~/data/", where the list
// has "~/data". The names become test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Environments, ResourceTables,
    ::testing::Values(
        TablesCase{"Defaults",
                   {},
                   {{"DATA", "~/.local/share /usr/share /usr/local/share"},
                    {"DATA save", "~/.local/share"},
                    {"CONFIG", "~/.config /etc/xdg /etc/yorb4"},
                    {"CACHE", "~/.cache"},
                    {"ICONS", "~/.local/share/icons ~/.icons /usr/share/icons /usr/local/share/icons " + kIconsTail},
                    {"ICONS save", "~/.local/share/icons"},
                    {"THEMES", "~/.themes ~/.local/share/themes /usr/share/themes /usr/local/share/themes"},
                    {"THEMES save", "~/.themes"}},
                   nullptr},
        TablesCase{"RelativeAndEmptyDirsEntriesDropped",
                   {"XDG_DATA_DIRS=relative/share::/opt/share/"},
                   {{"DATA", "~/.local/share /opt/share /usr/share"},
                    {"ICONS", "~/.local/share/icons ~/.icons /opt/share/icons /usr/share/icons " + kIconsTail},
                    {"THEMES", "~/.themes ~/.local/share/themes /opt/share/themes /usr/share/themes"}},
                   nullptr},
        TablesCase{"EmptyOrRelativeVariablesCountAsUnset",
                   {"XDG_DATA_HOME=", "XDG_CONFIG_HOME=relative/config",
                    "XDG_CACHE_HOME=", "XDG_DATA_DIRS=", "XDG_CONFIG_DIRS=relative:also/relative"},
                   {{"DATA", "~/.local/share /usr/share /usr/local/share"},
                    {"DATA save", "~/.local/share"},
                    {"CONFIG", "~/.config /etc/xdg /etc/yorb4"},
                    {"CONFIG save", "~/.config"},
                    {"CACHE", "~/.cache"},
                    {"CACHE save", "~/.cache"}},
                   nullptr},
        TablesCase{"CustomFoldersNormalisedInListsOnly",
                   {"XDG_DATA_HOME=~/data/", "XDG_CACHE_HOME=~/cache", "XDG_CONFIG_DIRS=/a/:/b//:/a:/etc/xdg/"},
                   {{"DATA", "~/data /usr/share /usr/local/share"},
                    {"DATA save", "~/data/"},
                    {"CONFIG", "~/.config /a /b /etc/xdg"},
                    {"CACHE", "~/cache"},
                    {"ICONS", "~/data/icons ~/.icons /usr/share/icons /usr/local/share/icons " + kIconsTail},
                    {"ICONS save", "~/data/icons"}},
                   nullptr},
        TablesCase{"UncreatableUserFolderWarnsAndStaysFirst",
                   {"XDG_CACHE_HOME=/proc/morvek-no-such"},
                   {{"CACHE", "/proc/morvek-no-such"}, {"CACHE save", "/proc/morvek-no-such"}},
                   "Invalid XDG_CACHE_HOME directory `/proc/morvek-no-such', program may behave incorrectly."}),
    [](const ::testing::TestParamInfo<TablesCase> &info) { return std::string(info.param.name); });

// A system folder pushed at the end of a search list, removed again afterwards.
class ResourceLookup : public ::testing::Test {
 protected:
  // The pushed folder goes to the end of the list, so the user's folder is searched before it.
  void SetUp() override {
    yorb_resource_push_path(YORB_RESOURCE_CONFIG, system_.path().c_str());
    user_ = home() + "/.config";
  }
  // Popping removes whatever is last, so a test must leave its own pushes and pops balanced for
  // this to hit system_.
  void TearDown() override { yorb_resource_pop_path(YORB_RESOURCE_CONFIG); }
  // Creates a folder when path ends in '/', otherwise a small file, with all parents. For "a/b/"
  // the dirname is already "a/b", so the second mkdir then finds the folder there, which is no
  // error.
  void make(const std::string &path) {
    gchar *dir = g_path_get_dirname(path.c_str());
    g_mkdir_with_parents(dir, 0755);
    g_free(dir);
    if (path.back() == '/')
      g_mkdir_with_parents(path.c_str(), 0755);
    else
      write_file(path, "x");
  }
  TempDir system_;
  std::string user_;
};

TEST_F(ResourceLookup, TrailingSlashNamesFolderOtherwiseRegularFile) {
  // The same name is a folder in the first search folder and a file in the later one, so each
  // lookup has to pass over or accept an entry by its kind, not just by its name.
  make(user_ + "/morvek-lk/");
  make(system_ / "morvek-lk");
  gchar *dir = yorb_resource_lookup(YORB_RESOURCE_CONFIG, "morvek-lk/");
  gchar *file = yorb_resource_lookup(YORB_RESOURCE_CONFIG, "morvek-lk");
  // The slash of the request is kept in the result.
  EXPECT_STREQ(dir, (user_ + "/morvek-lk/").c_str());
  EXPECT_STREQ(file, (system_ / "morvek-lk").c_str());
  g_free(dir);
  g_free(file);
}

TEST_F(ResourceLookup, LookupAllListsMatchesInSearchOrder) {
  make(user_ + "/morvek-all.rc");
  make(system_ / "morvek-all.rc");
  EXPECT_EQ(to_vector(yorb_resource_lookup_all(YORB_RESOURCE_CONFIG, "morvek-all.rc")),
            (std::vector<std::string>{user_ + "/morvek-all.rc", system_ / "morvek-all.rc"}));
  // No match is an empty array, not NULL, and the caller still has to free it.
  gchar **none = yorb_resource_lookup_all(YORB_RESOURCE_CONFIG, "morvek-none.rc");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none[0], nullptr);
  g_strfreev(none);
}

TEST_F(ResourceLookup, BadArgumentsAreRejected) {
  // Must be in place before the calls below, because the messages are compared as a complete list
  // in order. They quote the library's assertion text, so rewording a check there changes the
  // expectation here.
  morvek::test::LogCapture log({"libyorb4util"}, G_LOG_LEVEL_CRITICAL);
  EXPECT_EQ(yorb_resource_lookup(YORB_RESOURCE_CONFIG, ""), nullptr);
  // The valid types are 0 to 4, so 5 is the first value outside them.
  EXPECT_EQ(yorb_resource_dirs(static_cast<YorbResourceType>(5)), nullptr);
  EXPECT_EQ(yorb_resource_match(YORB_RESOURCE_DATA, nullptr, TRUE), nullptr);
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "libyorb4util: yorb_resource_lookup: assertion 'filename != NULL && strlen (filename) > 0' failed",
                                "libyorb4util: yorb_resource_dirs: assertion 'TYPE_VALID (type)' failed",
                                "libyorb4util: yorb_resource_match: assertion 'pattern != NULL' failed"}));
}

TEST_F(ResourceLookup, MatchDescendsAndReturnsRelativePaths) {
  make(user_ + "/morvek-m/a/x/b.rc");
  make(system_ / "morvek-m/a/x/b.rc");
  make(system_ / "morvek-m/a/y/b.rc");
  make(system_ / "morvek-m/a/y/c.rc");
  make(system_ / "morvek-m/a/z/b.rc/");  // a folder, not a match for a file pattern
  make(system_ / "morvek-m/a/plain");

  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  std::vector<std::string> all = to_vector(yorb_resource_match(YORB_RESOURCE_CONFIG, "morvek-m/a/*/b.rc", FALSE));
  // One match from the user's folder (x) and two from the system folder (x and y); z/b.rc is a
  // folder and drops out.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], "morvek-m/a/x/b.rc");  // the user's folder comes first
  // The order of matches within one search folder is left open, hence the sorting.
  EXPECT_EQ(sorted({all[1], all[2]}), (std::vector<std::string>{"morvek-m/a/x/b.rc", "morvek-m/a/y/b.rc"}));
  // TRUE drops repeated relative paths, so the x/b.rc found in both folders is reported once.
  EXPECT_EQ(sorted(to_vector(yorb_resource_match(YORB_RESOURCE_CONFIG, "morvek-m/a/*/b.rc", TRUE))),
            (std::vector<std::string>{"morvek-m/a/x/b.rc", "morvek-m/a/y/b.rc"}));
  // With a trailing slash only folders match, and the slash stays in the results; "plain" would
  // not fit the one-character '?' anyway.
  EXPECT_EQ(sorted(to_vector(yorb_resource_match(YORB_RESOURCE_CONFIG, "morvek-m/a/?/", TRUE))),
            (std::vector<std::string>{"morvek-m/a/x/", "morvek-m/a/y/", "morvek-m/a/z/"}));
  // Without the slash the folders x, y and z are passed over, although '*' matches their names.
  EXPECT_EQ(to_vector(yorb_resource_match(YORB_RESOURCE_CONFIG, "morvek-m/a/*", TRUE)),
            (std::vector<std::string>{"morvek-m/a/plain"}));
  // A leading slash matches nothing: patterns are relative to the search folders.
  EXPECT_EQ(to_vector(yorb_resource_match(YORB_RESOURCE_CONFIG, "/morvek-m/a/*", TRUE)), std::vector<std::string>{});
}

TEST(ResourceSave, LocationCreatesFoldersButNeverTheFile) {
  const std::string cache = home() + "/.cache";
  gchar *base = yorb_resource_save_location(YORB_RESOURCE_CACHE, nullptr, TRUE);
  EXPECT_EQ(std::string(base), cache);
  g_free(base);

  gchar *file = yorb_resource_save_location(YORB_RESOURCE_CACHE, "morvek-sl/metafile.tdb", TRUE);
  EXPECT_EQ(std::string(file), cache + "/morvek-sl/metafile.tdb");
  struct stat st;
  ASSERT_EQ(stat((cache + "/morvek-sl").c_str(), &st), 0);
  // Folders made on the way are for the user alone.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_FALSE(g_file_test(file, G_FILE_TEST_EXISTS));
  g_free(file);

  // The trailing slash makes the last part a folder to create as well, unlike "metafile.tdb"
  // above.
  gchar *folder = yorb_resource_save_location(YORB_RESOURCE_CACHE, "morvek-sd/inner/", TRUE);
  EXPECT_TRUE(g_file_test(folder, G_FILE_TEST_IS_DIR));
  g_free(folder);

  // FALSE only works out the path; not even the parent folder appears.
  gchar *lazy = yorb_resource_save_location(YORB_RESOURCE_CACHE, "morvek-lazy/x", FALSE);
  EXPECT_FALSE(g_file_test((cache + "/morvek-lazy").c_str(), G_FILE_TEST_EXISTS));
  g_free(lazy);

  // A regular file where a parent folder is needed cannot be passed, so the result is NULL rather
  // than an unusable path.
  write_file(cache + "/morvek-file", "");
  EXPECT_EQ(yorb_resource_save_location(YORB_RESOURCE_CACHE, "morvek-file/x", TRUE), nullptr);
}

TEST(ResourcePaths, PushAppendsAndPopRemovesTheLastWhateverPutItThere) {
  std::vector<std::string> before = to_vector(yorb_resource_dirs(YORB_RESOURCE_THEMES));
  // Two entries at least, so that one can be popped below and the list still has a last entry.
  ASSERT_GE(before.size(), 2u);
  // A pushed path is stored as given: its trailing slash survives, while those from the
  // environment are trimmed.
  yorb_resource_push_path(YORB_RESOURCE_THEMES, "/pushed/");
  std::vector<std::string> pushed = to_vector(yorb_resource_dirs(YORB_RESOURCE_THEMES));
  EXPECT_EQ(pushed.back(), "/pushed/");
  yorb_resource_pop_path(YORB_RESOURCE_THEMES);
  EXPECT_EQ(to_vector(yorb_resource_dirs(YORB_RESOURCE_THEMES)), before);
  // This second pop takes an entry that came with the tables, not from a push.
  yorb_resource_pop_path(YORB_RESOURCE_THEMES);
  std::vector<std::string> shorter(before.begin(), before.end() - 1);
  EXPECT_EQ(to_vector(yorb_resource_dirs(YORB_RESOURCE_THEMES)), shorter);
  // Puts the popped entry back for the tests that follow in this process.
  yorb_resource_push_path(YORB_RESOURCE_THEMES, before.back().c_str());
}

// Child of the test below: many threads ask for the tables at the same moment, before anything
// has built them.
TEST(ResourceChild, DISABLED_ThreadsAskFirst) {
  const char *cache = getenv("MORVEK_RESOURCE_THREADS");
  if (cache == nullptr) GTEST_SKIP();
  // Set before any thread exists, since setenv() must not run beside threads that read the
  // environment.
  setenv("XDG_CACHE_HOME", cache, 1);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  // Sized in advance so that each thread writes its own element without a lock; they are read only
  // after the joins.
  std::vector<std::string> first(16);
  for (size_t i = 0; i < first.size(); ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      gchar **dirs = yorb_resource_dirs(YORB_RESOURCE_CACHE);
      first[i] = dirs[0] != nullptr ? dirs[0] : "";
      g_strfreev(dirs);
    });
  // Opens the gate the threads spin on, so that their first calls overlap instead of following the
  // order of creation.
  go = true;
  for (auto &t : threads) t.join();
  for (const std::string &f : first) EXPECT_EQ(f, first[0]);
}

// The tables are built exactly once, whichever threads ask first: the warning about a folder that
// cannot be made comes once.
TEST(ResourceTablesOnce, ThreadsAskingFirstBuildOneTable) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  // Whether the threads collide depends on timing, so the race is tried several times, each in a
  // new process with unbuilt tables.
  for (int run = 0; run < 5; ++run) {
    auto result = morvek::test::run_command(
        {self, "--gtest_also_run_disabled_tests", "--gtest_filter=ResourceChild.DISABLED_ThreadsAskFirst"},
        {"MORVEK_RESOURCE_THREADS=/proc/morvek-no-such"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    size_t warnings = 0;
    // Stepping one past each hit makes the next search find the following warning instead of the
    // same one.
    for (size_t at = 0; (at = result.err.find("Invalid XDG_CACHE_HOME", at)) != std::string::npos; ++at) ++warnings;
    EXPECT_EQ(warnings, 1u) << result.err;
  }
}

}  // namespace
