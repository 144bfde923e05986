/*
 * Checks general helpers against the real file system, environment and locale: creating folder
 * chains, choosing localized files, expanding variables and building strings. Rules with many
 * variations are tables run by a parameterised test; the rest build their files in a temporary
 * folder. Several tests change state that belongs to the whole process, so the umask and the
 * message locale are put back before a test ends. Failures are checked through both errno and
 * GError, and errno is read straight after the call because later calls may overwrite it.
 */
#include "util/util.h"

#include <libintl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <string>

#include "tests/common/test-env.h"

using morvek::test::TempDir;
using morvek::test::write_file;

namespace {

// Permission bits including setuid, setgid and sticky. 0 means either mode 0000 or a path that
// cannot be examined.
mode_t mode_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The leaf gets mode without the umask bits; the parents get the same plus write and search for
// the owner (0300), without which the next level could not be created.
struct MkdirCase {
  mode_t umask_value;
  gulong mode;
  mode_t parent_mode;
  mode_t leaf_mode;
};

class MkdirHier : public ::testing::TestWithParam<MkdirCase> {};

// Parents must stay usable by their owner whatever the umask, and the umask itself must not move
// (other threads create files meanwhile).
TEST_P(MkdirHier, ParentsGetOwnerAccessAndUmaskStays) {
  const MkdirCase &c = GetParam();
  TempDir dir;
  // umask() can only be read by setting it, so the second call both restores the old value and
  // reports what yorb_mkdirhier left behind. It comes before the first ASSERT, which would leave
  // the function with the test's umask still in force.
  mode_t old = umask(c.umask_value);
  GError *error = nullptr;
  gboolean ok = yorb_mkdirhier((dir / "a/b/c/").c_str(), c.mode, &error);
  mode_t during = umask(old);
  ASSERT_TRUE(ok) << (error ? error->message : "");
  EXPECT_EQ(during, c.umask_value);
  EXPECT_EQ(mode_of(dir / "a"), c.parent_mode);
  EXPECT_EQ(mode_of(dir / "a/b"), c.parent_mode);
  EXPECT_EQ(mode_of(dir / "a/b/c"), c.leaf_mode);
  // Existing folders are fine, also named with repeated slashes.
  EXPECT_TRUE(yorb_mkdirhier((dir.path() + "//a//b/c").c_str(), c.mode, nullptr));
}

// Second row: 0700 without 0277 is 0500 for the leaf, and adding 0300 gives 0700 for the parents.
// Last row: 0777 takes everything from 0755, so the leaf is 0000 and the parents have just the
// 0300.
INSTANTIATE_TEST_SUITE_P(Umasks, MkdirHier,
                         ::testing::Values(MkdirCase{0077, 0700, 0700, 0700}, MkdirCase{0277, 0700, 0700, 0500},
                                           MkdirCase{0022, 0755, 0755, 0755}, MkdirCase{0777, 0755, 0300, 0000}));

TEST(MkdirHierFailure, FileInTheWayIsNotADirectory) {
  TempDir dir;
  g_mkdir(dir.operator/("a").c_str(), 0755);
  write_file(dir / "a/b", "");
  std::string path = dir / "a/b/c";
  GError *error = nullptr;
  // Cleared so that a value left by an earlier call cannot satisfy the check.
  errno = 0;
  EXPECT_FALSE(yorb_mkdirhier(path.c_str(), 0700, &error));
  EXPECT_EQ(errno, ENOTDIR);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOTDIR));
  // The message names the whole path that was asked for, not the part that is in the way.
  EXPECT_EQ(std::string(error->message), "Error creating directory '" + path + "': " + g_strerror(ENOTDIR));
  g_error_free(error);
  // The leaf itself being a file is the same failure.
  EXPECT_FALSE(yorb_mkdirhier((dir / "a/b").c_str(), 0700, nullptr));
  // errno is set even when the caller passes no GError.
  EXPECT_EQ(errno, ENOTDIR);
}

TEST(MkdirHierFailure, LongPathsWorkUntilTheSystemLimit) {
  TempDir dir;
  // Grows by 101 bytes a step to just over 2000, well within PATH_MAX, with each name short enough
  // for the file system.
  std::string deep = dir.path();
  while (deep.size() < 2000) deep += "/" + std::string(100, 'd');
  EXPECT_TRUE(yorb_mkdirhier(deep.c_str(), 0700, nullptr)) << g_strerror(errno);
  EXPECT_TRUE(g_file_test(deep.c_str(), G_FILE_TEST_IS_DIR));

  // Each name stays at 200 characters, so it is the total length that fails and not a single
  // component.
  std::string too_long = dir.path() + "/x";
  while (too_long.size() <= PATH_MAX) too_long += "/" + std::string(200, 'l');
  GError *error = nullptr;
  EXPECT_FALSE(yorb_mkdirhier(too_long.c_str(), 0700, &error));
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NAMETOOLONG));
  g_clear_error(&error);
  EXPECT_FALSE(g_file_test((dir / "x").c_str(), G_FILE_TEST_EXISTS)) << "nothing of a cut path is created";
}

TEST(MkdirHierFailure, PermissionDeniedKeepsErrno) {
  TempDir dir;
  // Others may enter the folder but not write to it, so creating "denied" fails with EACCES for
  // them.
  chmod(dir.path().c_str(), 0755);
  std::string path = dir / "denied/x";
  // The check needs an unprivileged user, since root is not held back by permission bits.
  EXPECT_TRUE(morvek::test::run_as_nobody([&] {
    GError *error = nullptr;
    EXPECT_FALSE(yorb_mkdirhier(path.c_str(), 0700, &error));
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_ACCES));
    g_clear_error(&error);
  }));
}

// A candidate locale and the score it should get against the current one; higher is better and 0
// is no match.
struct MatchCase {
  const char *current;
  const char *candidate;
  guint score;
};

class LocaleMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(LocaleMatch, Scores) {
  EXPECT_EQ(yorb_locale_match(GetParam().current, GetParam().candidate), GetParam().score);
}

// Equal strings score 50, even two empty ones. Otherwise the candidate must be the current locale
// with parts cut from its end: for "de_DE.UTF-8@euro", losing the modifier gives 3, the codeset
// too 2, the territory too 1. "sr" for "sr@latin" loses just a modifier and gets 3. A cut inside a
// part ("d") or a candidate more specific than the current locale ("de_DE" for "de") gives 0.
INSTANTIATE_TEST_SUITE_P(Table, LocaleMatch,
                         ::testing::Values(MatchCase{"de_DE", "de_DE", 50},
                                           MatchCase{"de_DE.UTF-8@euro", "de_DE.UTF-8", 3},
                                           MatchCase{"de_DE.UTF-8@euro", "de_DE", 2},
                                           MatchCase{"de_DE.UTF-8@euro", "de", 1},
                                           MatchCase{"de_DE.UTF-8@euro", "de_AT", 0}, MatchCase{"de", "de_DE", 0},
                                           MatchCase{"de_DE", "d", 0}, MatchCase{"sr@latin", "sr", 3},
                                           MatchCase{"de_DE", "", 0}, MatchCase{"", "", 50}));

TEST(LocalizedFile, PrefersLongestExistingVariant) {
  if (!setlocale(LC_MESSAGES, "fr_FR.UTF-8")) GTEST_SKIP() << "fr_FR.UTF-8 is not available";
  TempDir dir;
  std::string base = dir / "README";
  auto check = [&](const std::string &expected) {
    gchar *got = yorb_get_file_localized(base.c_str());
    EXPECT_EQ(std::string(got), expected);
    g_free(got);
  };
  // With no variant the base path comes back, although no file of that name exists.
  check(base);
  g_mkdir((base + ".fr_FR.UTF-8").c_str(), 0755);  // a folder is no variant of a file
  check(base);
  // Variants are added from the least to the most specific, so each check shows the new one
  // overtaking the last.
  write_file(base + ".fr", "");
  check(base + ".fr");
  write_file(base + ".fr_FR", "");
  check(base + ".fr_FR");

  // Asked for a folder, the function takes the one that the file lookups passed over.
  gchar *dir_variant = yorb_get_dir_localized(base.c_str());
  EXPECT_EQ(std::string(dir_variant), base + ".fr_FR.UTF-8");
  g_free(dir_variant);

  char small[8];
  EXPECT_EQ(yorb_get_file_localized_r(small, sizeof small, base.c_str()), nullptr) << "never a cut path";
  char big[4097];
  EXPECT_EQ(yorb_get_file_localized_r(big, sizeof big, base.c_str()), big);
  EXPECT_EQ(std::string(big), base + ".fr_FR");
  // The locale is process-wide, so later tests would otherwise run with this one.
  setlocale(LC_MESSAGES, "C");
}

TEST(LocalizedFile, PathTemplatesTryLocaleFallbacks) {
  if (!setlocale(LC_MESSAGES, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not available";
  TempDir dir;
  g_mkdir_with_parents((dir / "help/de").c_str(), 0755);
  write_file(dir / "help/de/index.html", "");
  write_file(dir / "fallback-index.html", "");
  // Two templates separated by ':' and tried in order; %l is the language and %F the file name.
  // For "index.html" the first gives help/de/index.html, which exists and wins over the fallback
  // file.
  std::string templates = dir / "help/%l/%F:" + dir.path() + "/fallback-%F";
  char out[4096];
  EXPECT_STREQ(yorb_get_path_localized(out, sizeof out, templates.c_str(), "index.html", G_FILE_TEST_IS_REGULAR),
               (dir / "help/de/index.html").c_str());
  // Neither template leads to an existing file yet, so the result is NULL and not the last path
  // tried.
  EXPECT_STREQ(yorb_get_path_localized(out, sizeof out, templates.c_str(), "other.html", G_FILE_TEST_IS_REGULAR),
               nullptr);
  write_file(dir / "fallback-other.html", "");
  EXPECT_STREQ(yorb_get_path_localized(out, sizeof out, templates.c_str(), "other.html", G_FILE_TEST_IS_REGULAR),
               (dir / "fallback-other.html").c_str());
  // %L is the whole locale; a stray directive is copied as written.
  write_file(dir / "de_DE.UTF-8%x", "");
  // The file name may be NULL here because the template has no %F.
  EXPECT_STREQ(yorb_get_path_localized(out, sizeof out, (dir.path() + "/%L%x").c_str(), nullptr, G_FILE_TEST_EXISTS),
               (dir / "de_DE.UTF-8%x").c_str());
  char tiny[8];
  EXPECT_EQ(yorb_get_path_localized(tiny, sizeof tiny, templates.c_str(), "index.html", G_FILE_TEST_IS_REGULAR),
            nullptr);
  setlocale(LC_MESSAGES, "C");
}

struct ExpandCase {
  const char *command;
  std::string expected;
};

class ExpandVariables : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandVariables, ExpandsHomeAndVariables) {
  // Needed for the "${MORVEK_X}" case: the variable is set, yet braces are no syntax here.
  setenv("MORVEK_X", "ex", 1);
  gchar *got = yorb_expand_variables(GetParam().command, nullptr);
  EXPECT_EQ(std::string(got), GetParam().expected);
  g_free(got);
}

// An unset variable stays as written, but a '$' with no name after it is dropped, which is also
// why "${MORVEK_X}" loses just its '$'. "~user" becomes that user's home, or nothing for an
// unknown user, leaving "/x". PATH must be set, since its value is appended to the expected
// string.
INSTANTIATE_TEST_SUITE_P(Table, ExpandVariables,
                         ::testing::Values(ExpandCase{"~/bin:$PATH", morvek::test::home() + "/bin:" + getenv("PATH")},
                                           ExpandCase{"~", morvek::test::home()}, ExpandCase{"~root/x", "/root/x"},
                                           ExpandCase{"~nosuchuser0q/x", "/x"},
                                           ExpandCase{"a$MORVEK_NOT_SET b", "a$MORVEK_NOT_SET b"},
                                           ExpandCase{"cost: 5$ or $-", "cost: 5 or -"},
                                           ExpandCase{"${MORVEK_X}", "{MORVEK_X}"},
                                           ExpandCase{"plain text", "plain text"}));

TEST(ExpandVariablesEnv, GivenEnvironmentReplacesProcessOne) {
  // HOMEX stands first so that comparing only the beginning of a name would pick the wrong entry.
  // PATH is absent, so it stays unexpanded even though the process has one.
  const gchar *envp[] = {"HOMEX=no", "HOME=/given", nullptr};
  gchar *got = yorb_expand_variables("$HOME/$PATH", const_cast<gchar **>(envp));
  EXPECT_STREQ(got, "/given/$PATH");
  g_free(got);
  std::string long_command(3000, 'a');
  got = yorb_expand_variables(long_command.c_str(), nullptr);
  // A result that is too long is cut to 2047 characters, not refused.
  EXPECT_EQ(strlen(got), 2047u);
  g_free(got);
}

// Start-up binds the program's text domain to its installed translations; the library's own late
// initialisation must not move it back to the system folder.
TEST(TextDomain, StartUpBindingSurvivesLibraryInit) {
  // Has to come before the two library calls, because the point is that they leave an existing
  // binding alone.
  yorb_textdomain(GETTEXT_PACKAGE, "/opt/morvek-test/locale", nullptr);
  _yorb_i18n_init();
  yorb_get_license_text(1);
  // A NULL folder only asks for the current binding; the two queries below work the same way.
  EXPECT_STREQ(bindtextdomain(GETTEXT_PACKAGE, nullptr), "/opt/morvek-test/locale");
  EXPECT_STREQ(bind_textdomain_codeset(GETTEXT_PACKAGE, nullptr), "UTF-8");
  EXPECT_STREQ(textdomain(nullptr), GETTEXT_PACKAGE);
}

TEST(HomeFiles, FormattedBelowHomeOrNullWhenTooLong) {
  char buffer[4096];
  EXPECT_STREQ(yorb_get_homefile_r(buffer, sizeof buffer, "%s/%d", "dir", 7),
               (morvek::test::home() + "/dir/7").c_str());
  char small[4];
  // Too small a buffer gives NULL instead of a shortened path.
  EXPECT_EQ(yorb_get_homefile_r(small, sizeof small, "%s", "long-name"), nullptr);
  EXPECT_STREQ(yorb_get_homedir(), morvek::test::home().c_str());
}

TEST(Environment, SetenvHonoursOverwrite) {
  ASSERT_EQ(yorb_setenv("MORVEK_ENV_T", "one", FALSE), 0);
  EXPECT_STREQ(getenv("MORVEK_ENV_T"), "one");
  // Keeping the existing value counts as success, so 0 does not tell whether the variable changed.
  EXPECT_EQ(yorb_setenv("MORVEK_ENV_T", "two", FALSE), 0);
  EXPECT_STREQ(getenv("MORVEK_ENV_T"), "one");
  EXPECT_EQ(yorb_setenv("MORVEK_ENV_T", "two", TRUE), 0);
  EXPECT_STREQ(getenv("MORVEK_ENV_T"), "two");
  yorb_unsetenv("MORVEK_ENV_T");
  EXPECT_EQ(getenv("MORVEK_ENV_T"), nullptr);
}

TEST(Strings, JoinTakesCountStrings) {
  const gchar *parts[] = {"a", "b", "c", nullptr};
  // The count ends the join before "c", not the NULL at the end of the array.
  gchar *two = yorb_strjoin(", ", const_cast<gchar **>(parts), 2);
  // A NULL separator joins with nothing in between.
  gchar *bare = yorb_strjoin(nullptr, const_cast<gchar **>(parts), 3);
  EXPECT_STREQ(two, "a, b");
  EXPECT_STREQ(bare, "abc");
  g_free(two);
  g_free(bare);
}

}  // namespace
