/*
 * Checks how the folders of an installation are worked out from the place a program runs in, and
 * how they are merged into the XDG resource lists. The underscore functions take all their inputs
 * as arguments and are tested with tables of paths. The rest go through extra_resource_init, which
 * reads the environment, so these tests set their variables first, then call it, then look at
 * lists, lookups or a child's environment. Results owned by the caller pass through take or
 * take_vector, which free them and leave plain C++ values to compare.
 */
#include "vfs/extra-resource.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/common/test-env.h"

using namespace morvek::test;

namespace {

// Takes over a string allocated by GLib: copies it, then frees it. A null result turns into
// "<null>", so a failed lookup can be compared like a found path and prints readably.
std::string take(gchar *s) {
  std::string out = s ? s : "<null>";
  g_free(s);
  return out;
}

// Does the same for a null-terminated string array. The loop tests the array pointer first, so a
// null array gives an empty vector, and g_strfreev accepts null too.
std::vector<std::string> take_vector(gchar **v) {
  std::vector<std::string> out;
  for (gchar **p = v; p && *p; p++) out.emplace_back(*p);
  g_strfreev(v);
  return out;
}

// Asks the kernel for the path of the running test program, which does not depend on argv or the
// current folder. If the link cannot be read the result is "<null>".
std::string self_exe() {
  gchar *target = g_file_read_link("/proc/self/exe", nullptr);
  return take(target);
}

std::string dirname_of(const std::string &path) { return take(g_path_get_dirname(path.c_str())); }

// One row of the table: a folder the program was found in, the kind of folder that is, the kind
// asked for, and the path that must come out.
struct DirCase {
  const char *runtime;
  ExtraResourceInstallDir runtime_kind;
  ExtraResourceInstallDir wanted;
  const char *expected;
};

// googletest finds this overload by argument-dependent lookup and uses it to print the parameter;
// without it a failure would show the raw bytes of the struct. The kinds print as their enum
// numbers.
void PrintTo(const DirCase &c, std::ostream *os) { *os << c.runtime << " " << c.runtime_kind << "->" << c.wanted; }

class InstallDirArithmetic : public testing::TestWithParam<DirCase> {};

// The part of the path that belongs to the runtime kind is taken off, and the part of the wanted
// kind is put on. From "/opt/app/bin" as a bin folder, the lib folder is found by going up to
// "/opt/app" and then down to "/opt/app/lib".
TEST_P(InstallDirArithmetic, FollowsTheConfiguredLayout) {
  const DirCase &c = GetParam();
  EXPECT_EQ(take(_extra_resource_compute_dir(c.runtime, c.runtime_kind, c.wanted)), c.expected)
      << c.runtime << " kind " << c.runtime_kind << " -> kind " << c.wanted;
}

// The configuration folder lies beside the prefix and not below it, so "/opt/app" leads to
// "/opt/etc" just as "/usr" leads to "/etc". The MORVEKX kind is two levels deep, so climbing from
// "/w/b/lib/quembritx-1" drops two names to reach "/w/b".
INSTANTIATE_TEST_SUITE_P(
    Table, InstallDirArithmetic,
    testing::Values(DirCase{"/opt/app/bin", EXTRA_RESOURCE_BIN_DIR, EXTRA_RESOURCE_PREFIX_DIR, "/opt/app"},
                    DirCase{"/opt/app/bin", EXTRA_RESOURCE_BIN_DIR, EXTRA_RESOURCE_BIN_DIR, "/opt/app/bin"},
                    DirCase{"/opt/app/bin", EXTRA_RESOURCE_BIN_DIR, EXTRA_RESOURCE_LIB_DIR, "/opt/app/lib"},
                    DirCase{"/opt/app/bin", EXTRA_RESOURCE_BIN_DIR, EXTRA_RESOURCE_LIBEXEC_DIR, "/opt/app/libexec"},
                    DirCase{"/opt/app/bin", EXTRA_RESOURCE_BIN_DIR, EXTRA_RESOURCE_DATA_DIR, "/opt/app/share"},
                    DirCase{"/opt/app/bin", EXTRA_RESOURCE_BIN_DIR, EXTRA_RESOURCE_SYSCONF_DIR, "/opt/etc"},
                    DirCase{"/opt/app/bin", EXTRA_RESOURCE_BIN_DIR, EXTRA_RESOURCE_LOCALE_DIR, "/opt/app/share/locale"},
                    DirCase{"/opt/app/bin", EXTRA_RESOURCE_BIN_DIR, EXTRA_RESOURCE_MORVEKX_DIR,
                            "/opt/app/lib/quembritx-1"},
                    DirCase{"/opt/x", EXTRA_RESOURCE_PREFIX_DIR, EXTRA_RESOURCE_BIN_DIR, "/opt/x/bin"},
                    DirCase{"/opt/x", EXTRA_RESOURCE_PREFIX_DIR, EXTRA_RESOURCE_DATA_DIR, "/opt/x/share"},
                    DirCase{"/opt/x", EXTRA_RESOURCE_PREFIX_DIR, EXTRA_RESOURCE_SYSCONF_DIR, "/opt/etc"},
                    DirCase{"/usr/bin", EXTRA_RESOURCE_BIN_DIR, EXTRA_RESOURCE_SYSCONF_DIR, "/etc"},
                    DirCase{"/usr/bin", EXTRA_RESOURCE_BIN_DIR, EXTRA_RESOURCE_MORVEKX_DIR, "/usr/lib/quembritx-1"},
                    // From deeper kinds back up, as the helper programs and modules see it.
                    DirCase{"/opt/a/libexec", EXTRA_RESOURCE_LIBEXEC_DIR, EXTRA_RESOURCE_BIN_DIR, "/opt/a/bin"},
                    DirCase{"/w/b/lib/quembritx-1", EXTRA_RESOURCE_MORVEKX_DIR, EXTRA_RESOURCE_DATA_DIR, "/w/b/share"},
                    // Shallower than the layout: never climbs above the root.
                    DirCase{"/bin", EXTRA_RESOURCE_BIN_DIR, EXTRA_RESOURCE_SYSCONF_DIR, "/etc"},
                    DirCase{"/bin", EXTRA_RESOURCE_BIN_DIR, EXTRA_RESOURCE_PREFIX_DIR, "/"}));

// Starting from /usr/bin or from /usr must give back the configured folders. The expected values
// come from the library itself, so a newly added kind is covered without another row.
TEST(InstallDir, SystemInstallGivesTheConfiguredFolders) {
  for (int k = 0; k < EXTRA_RESOURCE_N_INSTALL_DIRS; k++) {
    auto kind = ExtraResourceInstallDir(k);
    EXPECT_EQ(take(_extra_resource_compute_dir("/usr/bin", EXTRA_RESOURCE_BIN_DIR, kind)),
              _extra_resource_configured_dir(kind));
    EXPECT_EQ(take(_extra_resource_compute_dir("/usr", EXTRA_RESOURCE_PREFIX_DIR, kind)),
              _extra_resource_configured_dir(kind));
  }
}

// The clean-up works on the text alone: "x" need not exist for "x/.." to cancel out. A ".." at the
// root is dropped, a relative path stays relative, and one that cancels out entirely becomes ".".
TEST(InstallDir, CanonicalForm) {
  const std::pair<const char *, const char *> cases[] = {
      {"/usr//lib/./x/../", "/usr/lib"}, {"/", "/"}, {"/../a", "/a"}, {"a/./b/", "a/b"}, {"", "."}, {"a/..", "."},
  };
  for (auto [in, out] : cases) EXPECT_EQ(take(_extra_resource_canonical_dir(in)), out) << in;
}

// The rows fix the order of the sources: an explicit prefix wins, then the path of the executable,
// then argv[0] if it holds a slash, then "_" if its last name equals argv[0]. If none applies, the
// answer is /usr, reported as a prefix and not as a bin folder.
TEST(InstallDir, RunTimeFolderFallbacks) {
  gchar *cwd = g_get_current_dir();
  const std::string here = take(cwd);
  // The four inputs, any of which may be null, then the two results that must agree: the folder
  // and the kind of folder it is.
  struct Case {
    const char *prefix, *self, *argv0, *underscore;
    std::string folder;
    ExtraResourceInstallDir kind;
  } cases[] = {
      {nullptr, "/opt/app/bin/morvek", "morvek", nullptr, "/opt/app/bin", EXTRA_RESOURCE_BIN_DIR},
      {"/opt/x/", "/opt/app/bin/morvek", "morvek", nullptr, "/opt/x", EXTRA_RESOURCE_PREFIX_DIR},
      {nullptr, nullptr, "/a/b/morvek", nullptr, "/a/b", EXTRA_RESOURCE_BIN_DIR},
      // A bare name found through PATH: the shell's "_" names the same file.
      {nullptr, nullptr, "morvek", "/usr/local/bin/morvek", "/usr/local/bin", EXTRA_RESOURCE_BIN_DIR},
      {nullptr, nullptr, "morvek", "/usr/local/bin/other", "/usr", EXTRA_RESOURCE_PREFIX_DIR},
      {nullptr, nullptr, nullptr, nullptr, "/usr", EXTRA_RESOURCE_PREFIX_DIR},
      {nullptr, "/morvek", "morvek", nullptr, "/", EXTRA_RESOURCE_BIN_DIR},
      // Relative starts are pinned to the folder the process started in.
      {nullptr, nullptr, "./bin/morvek", nullptr, here + "/bin", EXTRA_RESOURCE_BIN_DIR},
  };
  for (const auto &c : cases) {
    // Starts at a number that is no kind, so a call that returns a folder but forgets to set the
    // kind fails the check below.
    auto kind = ExtraResourceInstallDir(-1);
    EXPECT_EQ(take(_extra_resource_choose_runtime_dir(c.prefix, c.self, c.argv0, c.underscore, EXTRA_RESOURCE_BIN_DIR,
                                                      &kind)),
              c.folder)
        << (c.argv0 ? c.argv0 : "-");
    EXPECT_EQ(kind, c.kind) << (c.argv0 ? c.argv0 : "-");
  }
}

TEST(InstallDir, BuildTreeDataFolderLiesBesideBin) {
  // Test programs are built into <build>/bin, beside the program itself.
  extra_resource_init("test-vfs", EXTRA_RESOURCE_BIN_DIR);
  // Two steps up from the executable: the first gives its bin folder, the second the build folder.
  // This needs QUEMBRIT_PREFIX to be unset, because a prefix given there would win over the
  // executable's path.
  const std::string build = dirname_of(dirname_of(self_exe()));
  EXPECT_EQ(extra_resource_get_install_dir(EXTRA_RESOURCE_DATA_DIR), build + "/share");
  EXPECT_EQ(extra_resource_get_install_dir(EXTRA_RESOURCE_BIN_DIR), build + "/bin");
}

TEST(InstallDir, ChildrenSeeTheEightFolders) {
  g_setenv("QUEMBRIT_PREFIX", "/opt/x", TRUE);
  // A value left over from a parent process must be replaced by init, not kept: the child has to
  // see /opt/x/share here.
  g_setenv("QUEMBRIT_DATADIR", "/stale", TRUE);
  extra_resource_init("morvek", EXTRA_RESOURCE_BIN_DIR);
  CommandResult r = run_command({"env"});
  ASSERT_EQ(r.status, 0);
  // A newline is put before both the output and the wanted line, so that a match must start at the
  // beginning of a line and the first line of the output can match as well.
  for (const char *line :
       {"QUEMBRIT_PREFIXDIR=/opt/x\n", "QUEMBRIT_BINDIR=/opt/x/bin\n", "QUEMBRIT_LIBDIR=/opt/x/lib\n",
        "QUEMBRIT_LIBEXECDIR=/opt/x/libexec\n", "QUEMBRIT_DATADIR=/opt/x/share\n", "QUEMBRIT_SYSCONFDIR=/opt/etc\n",
        "QUEMBRIT_LOCALEDIR=/opt/x/share/locale\n", "QUEMBRIT_MORVEKXDIR=/opt/x/lib/quembritx-1\n"})
    EXPECT_NE(("\n" + r.out).find(std::string("\n") + line), std::string::npos) << line;
}

// Neither of the two names passed in may come back: the path is that of the file the kernel is
// running.
TEST(InstallDir, ProgramPathIsTheRunningFile) {
  extra_resource_set_program_path("some-other-name");
  extra_resource_set_program_path("/second/call/ignored");
  EXPECT_EQ(extra_resource_get_program_path(), self_exe());
}

// The program's own folders in front of the XDG lists, with the user's files still first.
class ExtraLists : public testing::Test {
 protected:
  // The variables have to be set before init, which derives the lists from them. The prefix holds
  // a space to show that paths are not split. The user's Quembrit folder is not made here, so a
  // test starts with two places to search and adds the third when it needs it.
  void SetUp() override {
    prefix_ = tmp_ / "my prefix";
    system_ = tmp_ / "system";
    user_ = home() + "/.local/share";
    g_mkdir_with_parents((prefix_ + "/share/Quembrit").c_str(), 0755);
    g_mkdir_with_parents((system_ + "/Quembrit").c_str(), 0755);
    g_setenv("QUEMBRIT_PREFIX", prefix_.c_str(), TRUE);
    g_setenv("XDG_DATA_DIRS", system_.c_str(), TRUE);
    extra_resource_init("morvek", EXTRA_RESOURCE_BIN_DIR);
  }
  TempDir tmp_;
  // The folders the expected paths are built from. The user's one lies below home(), outside the
  // temporary folder of the other two.
  std::string prefix_, system_, user_;
};

// The copies are written from the weakest place to the strongest, with a lookup after each, so the
// answer has to change every time. An answer remembered from an earlier lookup would fail.
TEST_F(ExtraLists, OwnDataWinsOverSystemAndUserWinsOverBoth) {
  write_file(system_ + "/Quembrit/x.rc", "system");
  EXPECT_EQ(take(extra_resource_lookup(YORB_RESOURCE_DATA, "Quembrit/x.rc")), system_ + "/Quembrit/x.rc");
  write_file(prefix_ + "/share/Quembrit/x.rc", "own");
  EXPECT_EQ(take(extra_resource_lookup(YORB_RESOURCE_DATA, "Quembrit/x.rc")), prefix_ + "/share/Quembrit/x.rc");
  g_mkdir_with_parents((user_ + "/Quembrit").c_str(), 0700);
  write_file(user_ + "/Quembrit/x.rc", "user");
  EXPECT_EQ(take(extra_resource_lookup(YORB_RESOURCE_DATA, "Quembrit/x.rc")), user_ + "/Quembrit/x.rc");

  // Every copy once, in the same order; the user's folder is on both lists but appears once.
  EXPECT_EQ(take_vector(extra_resource_lookup_all(YORB_RESOURCE_DATA, "Quembrit/x.rc")),
            (std::vector<std::string>{user_ + "/Quembrit/x.rc", prefix_ + "/share/Quembrit/x.rc",
                                      system_ + "/Quembrit/x.rc"}));
  // The match gives names relative to the data folders. Three of them hold x.rc, yet the name
  // comes back once.
  EXPECT_EQ(take_vector(extra_resource_match(YORB_RESOURCE_DATA, "Quem*/*.rc", FALSE)),
            std::vector<std::string>{"Quembrit/x.rc"});
}

// A trailing slash asks for a folder and stays in the result; a name without one finds files. So
// "Quembrit" fails although such a folder exists, and "plain/" fails although such a file exists.
TEST_F(ExtraLists, FolderNamesFindOnlyFolders) {
  write_file(prefix_ + "/share/plain", "");
  EXPECT_EQ(take(extra_resource_lookup(YORB_RESOURCE_DATA, "Quembrit/")), prefix_ + "/share/Quembrit/");
  EXPECT_EQ(take(extra_resource_lookup(YORB_RESOURCE_DATA, "Quembrit")), "<null>");
  EXPECT_EQ(take(extra_resource_lookup(YORB_RESOURCE_DATA, "plain/")), "<null>");
  EXPECT_EQ(take_vector(extra_resource_match(YORB_RESOURCE_DATA, "Q*/", TRUE)), std::vector<std::string>{"Quembrit/"});
}

TEST_F(ExtraLists, DirsListEachFolderOnce) {
  auto dirs = take_vector(extra_resource_dirs(YORB_RESOURCE_DATA));
  // Stops the test here if the list is too short, as the next lines index into it.
  ASSERT_GE(dirs.size(), 3u);
  EXPECT_EQ(dirs[0], user_);
  EXPECT_EQ(dirs[1], prefix_ + "/share");
  EXPECT_EQ(dirs[2], system_);
  // Walks the resource types by number and compares each pair of entries, so a folder that reaches
  // a list from two sources shows up.
  for (int t = YORB_RESOURCE_DATA; t <= YORB_RESOURCE_THEMES; t++) {
    auto list = take_vector(extra_resource_dirs(YorbResourceType(t)));
    for (size_t i = 0; i < list.size(); i++)
      for (size_t j = i + 1; j < list.size(); j++) EXPECT_NE(list[i], list[j]) << "type " << t;
  }
  auto config = take_vector(extra_resource_dirs(YORB_RESOURCE_CONFIG));
  ASSERT_GE(config.size(), 2u);
  // The prefix is "my prefix" inside the temporary folder, and the configuration folder is a
  // sibling of the prefix, hence "etc/xdg" directly under the temporary folder.
  EXPECT_EQ(config[1], tmp_.path() + "/etc/xdg");
  EXPECT_EQ(take_vector(extra_resource_dirs(YORB_RESOURCE_ICONS))[1], prefix_ + "/share/icons");
}

// With /usr as the prefix, the program's own folders must not show up as additions: each list has
// to equal the plain XDG one, entry for entry and in the same order.
TEST(ExtraListsSystemInstall, AddNothing) {
  g_setenv("QUEMBRIT_PREFIX", "/usr", TRUE);
  extra_resource_init("morvek", EXTRA_RESOURCE_BIN_DIR);
  for (int t = YORB_RESOURCE_DATA; t <= YORB_RESOURCE_THEMES; t++)
    EXPECT_EQ(take_vector(extra_resource_dirs(YorbResourceType(t))),
              take_vector(yorb_resource_dirs(YorbResourceType(t))));
}

// A failed GLib precondition logs a critical message and returns early. The message holds the
// function's name and the text of the checked expression, so renaming a parameter or moving a
// check into a shared helper changes what is compared here.
TEST(ExtraLookup, PreconditionsNameTheFunction) {
  std::vector<std::string> messages;
  guint id = g_log_set_handler(
      "morvek-vfs", GLogLevelFlags(G_LOG_LEVEL_CRITICAL),
      [](const gchar *, GLogLevelFlags, const gchar *message, gpointer data) {
        // A lambda used as a C callback cannot capture, so the vector arrives through the user
        // data pointer. It has to outlive the handler, which is removed before the messages are
        // compared.
        static_cast<std::vector<std::string> *>(data)->emplace_back(message);
      },
      &messages);
  // The number 5 is outside the valid types. The type is checked before the file name.
  EXPECT_EQ(extra_resource_lookup(YorbResourceType(5), "x"), nullptr);
  EXPECT_EQ(extra_resource_lookup(YORB_RESOURCE_DATA, ""), nullptr);
  EXPECT_EQ(extra_resource_lookup_all(YORB_RESOURCE_DATA, nullptr), nullptr);
  EXPECT_EQ(extra_resource_match(YORB_RESOURCE_DATA, nullptr, TRUE), nullptr);
  extra_resource_push_path(YORB_RESOURCE_DATA, nullptr);
  g_log_remove_handler("morvek-vfs", id);
  // One message for each of the five calls, in call order, which also shows that a call stops at
  // its first failed check.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "extra_resource_lookup: assertion 'TYPE_VALID (type)' failed",
                          "extra_resource_lookup: assertion 'filename != NULL && strlen (filename) > 0' failed",
                          "extra_resource_lookup_all: assertion 'filename != NULL && strlen (filename) > 0' failed",
                          "extra_resource_match: assertion 'pattern != NULL' failed",
                          "extra_resource_push_path: assertion 'path != NULL' failed",
                      }));
}

}  // namespace
