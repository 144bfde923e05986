/*
 * Checks how command lines and argument vectors are told apart and run: as a command built into
 * the program itself, as a bare helper name, or as a path. Lookup, classification and rewriting
 * are compared on plain strings, while the spawn and command line tests start real processes and
 * read back the files they write. The program path and the registered commands are state of the
 * whole process, so the tests that depend on them set them up first.
 */
#include "vfs/internal-command.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/test-env.h"
#include "vfs/extra-resource.h"

using namespace morvek::test;

namespace {

// Takes ownership of a null-terminated vector: the strings are copied out before g_strfreev
// releases them. A null vector gives an empty result.
std::vector<std::string> take_vector(gchar **v) {
  std::vector<std::string> out;
  for (gchar **p = v; p && *p; p++) out.emplace_back(*p);
  g_strfreev(v);
  return out;
}

// Frees its argument after copying it. Null becomes a visible marker, because building a
// std::string from a null pointer is undefined.
std::string take(gchar *s) {
  std::string out = s ? s : "<null>";
  g_free(s);
  return out;
}

std::string quote(const std::string &s) { return take(g_shell_quote(s.c_str())); }

TEST(InternalCommand, LookupIsExact) {
  const std::pair<const char *, bool> cases[] = {
      {"quembrit-vfs-mime-cleaner-1", true},
      {"quembrit-sendto-email", true},
      {"quembrit-vfs-pixbuf-thumbnailer-1", true},
      {"quembrit-vfs-font-thumbnailer-1", true},
      {"quembrit_vfs_mime_cleaner_1", false},
      {"quembrit_sendto_email", false},
      {"quembrit_vfs_pixbuf_thumbnailer_1", false},
      {"quembrit_vfs_font_thumbnailer_1", false},
      {"/usr/bin/quembrit-sendto-email", false},
      {"quembrit-sendto-email ", false},
      {"QUEMBRIT-SENDTO-EMAIL", false},
      {"", false},
  };
  for (auto [name, known] : cases) {
    const MorvekVfsInternalCommand *row = morvek_vfs_internal_command_lookup(name);
    EXPECT_EQ(row != nullptr, known) << name;
    if (row) {
      EXPECT_STREQ(row->name, name);
    }
    EXPECT_EQ(bool(morvek_vfs_internal_command_is_internal(name)), known) << name;
  }
}

TEST(InternalCommand, Classify) {
  // The class depends on the first word alone: 0 for an exact internal name, 2 for a word holding
  // a slash, 1 for anything else, including an empty line. The name with a trailing x shows that a
  // matching prefix is not enough.
  const std::pair<const char *, int> cases[] = {
      {"quembrit-vfs-font-thumbnailer-1 -s 128 'a b' 'c'", 0},
      {"quembrit-vfs-pixbuf-thumbnailer-1", 0},
      {"/usr/bin/convert a b", 2},
      {"./helper x", 2},
      {"../helper", 2},
      {"convert a b", 1},
      {"quembrit_vfs_font_thumbnailer_1 -s 128", 1},
      {"quembrit-vfs-font-thumbnailer-1x -s 128", 1},
      {"", 1},
  };
  for (auto [line, cls] : cases) EXPECT_EQ(morvek_vfs_internal_command_classify(line), cls) << line;
}

TEST(InternalCommand, SpawnRewritesOnlyExactNames) {
  extra_resource_set_program_path("morvek");
  const std::string self = extra_resource_get_program_path();
  const char *named[] = {"quembrit-sendto-email", "/tmp/a file", nullptr};
  EXPECT_EQ(take_vector(_morvek_vfs_internal_command_rewrite_argv(const_cast<gchar **>(named))),
            (std::vector<std::string>{self, "--internal-command", "quembrit-sendto-email", "/tmp/a file"}));
  for (const char *first : {"quembrit_sendto_email", "/usr/lib/quembrit-sendto-email", "ls"}) {
    const char *argv[] = {first, "/tmp/a file", nullptr};
    EXPECT_EQ(take_vector(_morvek_vfs_internal_command_rewrite_argv(const_cast<gchar **>(argv))),
              (std::vector<std::string>{first, "/tmp/a file"}));
  }
}

TEST(InternalCommand, SpawnAsyncRunsTheRewrittenVector) {
  TempDir tmp;
  const std::string out = tmp / "out";
  // With sh -c, the first argument after the script becomes $0, so the output path is both the
  // redirect target and the text written.
  const char *argv[] = {"/bin/sh", "-c", "echo \"$0\" > \"$0\"", out.c_str(), nullptr};
  GError *error = nullptr;
  GPid pid = 0;
  ASSERT_TRUE(morvek_vfs_internal_command_spawn_async(nullptr, const_cast<gchar **>(argv), nullptr,
                                                      G_SPAWN_DO_NOT_REAP_CHILD, &pid, &error));
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the child to the caller. Waiting here reaps it and makes sure
  // the file is complete before it is read.
  int status = 0;
  waitpid(pid, &status, 0);
  g_spawn_close_pid(pid);
  EXPECT_EQ(read_file(out), out + "\n");
}

int registered_main(int argc, char **argv) {
  // The command sees its own name first and its arguments after it.
  return argc == 2 && std::string(argv[0]) == "quembrit-vfs-font-thumbnailer-1" && std::string(argv[1]) == "x" ? 7 : 99;
}

TEST(InternalCommand, RunDispatchesByName) {
  char name[] = "quembrit-vfs-font-thumbnailer-1", arg[] = "x";
  char *argv[] = {name, arg, nullptr};
  EXPECT_EQ(morvek_vfs_internal_command_run("nope", 2, argv), 1000);
  EXPECT_EQ(morvek_vfs_internal_command_run("quembrit_vfs_font_thumbnailer_1", 2, argv), 1000);

  // A known name with no function registered gives 1 and a message on stderr. This has to run
  // before the registration below, after which the same call returns 7.
  testing::internal::CaptureStderr();
  EXPECT_EQ(morvek_vfs_internal_command_run(name, 2, argv), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("quembrit-vfs-font-thumbnailer-1: "), std::string::npos);

  EXPECT_FALSE(morvek_vfs_internal_command_register("quembrit_vfs_font_thumbnailer_1", registered_main));
  EXPECT_TRUE(morvek_vfs_internal_command_register(name, registered_main));
  EXPECT_EQ(morvek_vfs_internal_command_run(name, 2, argv), 7);
}

// Field 19 of /proc/<pid>/stat, counted after the parenthesised command name.
int niceness_in_stat(const std::string &stat) {
  // Searches from the end because the command name may itself contain spaces and parentheses.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return -100;
  std::vector<std::string> fields;
  // Skipping the parenthesis and the space puts field 3 at index 0, so field 19 lands at index 16.
  // In "12 (cat) R 1" the split starts at R.
  gchar **parts = g_strsplit(stat.c_str() + close + 2, " ", -1);
  for (gchar **p = parts; *p; p++) fields.emplace_back(*p);
  g_strfreev(parts);
  // Fields from the state (3) on; the niceness is field 19.
  return fields.size() > 16 ? std::atoi(fields[16].c_str()) : -100;
}

TEST(RunCommandLine, NicenessAppliesToTheChildOnly) {
  TempDir tmp;
  const std::string out = tmp / "stat";
  const int before = getpriority(PRIO_PROCESS, 0);
  // cat opens /proc/self itself, so the saved line describes the child and not the test process.
  ASSERT_TRUE(morvek_vfs_internal_command_run_command_line(("/bin/cat /proc/self/stat > " + quote(out)).c_str(), 5));
  // Linux caps niceness at 19: starting from 0 the child gets 5, starting from 17 it gets 19 and
  // not 22.
  EXPECT_EQ(niceness_in_stat(read_file(out)), std::min(before + 5, 19));
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before);

  ASSERT_TRUE(morvek_vfs_internal_command_run_command_line(("/bin/cat /proc/self/stat > " + quote(out)).c_str(), 0));
  EXPECT_EQ(niceness_in_stat(read_file(out)), before);
}

TEST(RunCommandLine, OnlyACleanExitIsSuccess) {
  // Success needs exit status 0. The kill case has the inner shell end itself by a signal, so
  // there is no exit status at all.
  const std::pair<const char *, bool> cases[] = {
      {"/bin/true", true},
      {"/bin/false", false},
      {"/bin/sh -c 'exit 3'", false},
      {"/bin/sh -c 'kill -9 $$'", false},
      {"/nonexistent/program", false},
      // A bare name is looked for in the helper folder, not in PATH.
      {"true", false},
  };
  for (auto [line, ok] : cases) EXPECT_EQ(bool(morvek_vfs_internal_command_run_command_line(line, 0)), ok) << line;
}

TEST(RunCommandLine, BareNamesRunFromAQuotedHelperFolder) {
  TempDir tmp;
  // The space and the dollar sign would be split and expanded by a shell if the folder were put
  // into the line unquoted.
  const std::string prefix = tmp / "my prefix $HOME";
  g_setenv("QUEMBRIT_PREFIX", prefix.c_str(), TRUE);
  extra_resource_set_program_path("morvek");
  extra_resource_init("morvek", EXTRA_RESOURCE_BIN_DIR);
  ASSERT_EQ(g_mkdir_with_parents((prefix + "/libexec").c_str(), 0755), 0);
  const std::string helper = prefix + "/libexec/helper-x";
  write_file(helper, "#!/bin/sh\necho \"$1\" > \"$2\"\n");
  // The script is started by name, so it needs its execute bit.
  chmod(helper.c_str(), 0755);

  const std::string out = tmp / "out";
  EXPECT_TRUE(morvek_vfs_internal_command_run_command_line(("helper-x 'hello there' " + quote(out)).c_str(), 0));
  EXPECT_EQ(read_file(out), "hello there\n");

  EXPECT_EQ(take(_morvek_vfs_internal_command_build_line("quembrit-vfs-font-thumbnailer-1 -s 128")),
            quote(extra_resource_get_program_path()) + " --internal-command quembrit-vfs-font-thumbnailer-1 -s 128");
  // Only the folder is quoted. The helper name and its arguments stay as shell text, which is why
  // 'hello there' above arrives as one argument.
  EXPECT_EQ(take(_morvek_vfs_internal_command_build_line("helper-x a")), quote(prefix + "/libexec") + "/helper-x a");
  EXPECT_EQ(take(_morvek_vfs_internal_command_build_line("/bin/x a")), "/bin/x a");
}

}  // namespace
