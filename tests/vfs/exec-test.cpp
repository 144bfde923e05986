// Desktop-entry command lines: field codes, environment expansion, the terminal prefix, the
// environment of spawned children and the synchronous runner.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "util/ref-ptr.h"
#include "tests/common/hostile-names.h"
#include "tests/common/test-env.h"
#include "vfs/exec.h"
#include "vfs/path.h"

using morvek::GErrorPtr;
using morvek::GStrvPtr;
using morvek::test::read_file;
using morvek::test::TempDir;
using morvek::test::write_file;
using Args = std::vector<std::string>;

namespace {

// Fixture that keeps the path layer initialised for the length of one test and owns the path list
// the test hands to the expander. Most tests compare whole argument vectors through parse(). The
// hostile-name test calls the expander itself, because it needs the raw vector to spawn and the
// same file list for many templates.
class Exec : public ::testing::Test {
 protected:
  void SetUp() override { _morvek_vfs_path_init(); }
  void TearDown() override {
    // The list goes before the shutdown because its paths were made after the matching init. A
    // test that never asked for paths passes the initial null here.
    morvek_vfs_path_list_free(paths_);
    _morvek_vfs_path_shutdown();
  }

  // Builds the file list in the order given. The fixture keeps ownership, so the returned pointer
  // holds good until the next paths() or parse() call, which frees it; callers must not free it.
  GList *paths(const std::vector<std::string> &names) {
    morvek_vfs_path_list_free(paths_);
    // Without this reset g_list_append would walk the list just freed. It also makes an empty
    // `names` return null, which is GLib's empty list.
    paths_ = nullptr;
    for (const auto &name : names) {
      MorvekVfsPath *path = morvek_vfs_path_new(name.c_str(), nullptr);
      EXPECT_NE(path, nullptr) << name;
      paths_ = g_list_append(paths_, path);
    }
    return paths_;
  }

  // The argument vector, or {"<error>", message} when the expansion failed.
  Args parse(const char *exec, const std::vector<std::string> &files, const char *icon = nullptr,
             const char *name = nullptr, const char *desktop = nullptr, bool env = false, bool terminal = false) {
    gchar **argv = nullptr;
    // Starts at an impossible count, so a successful expansion that leaves it unset fails the
    // comparison with the vector's length below.
    gint argc = -1;
    GError *error = nullptr;
    if (!_morvek_vfs_exec_parse(exec, env, paths(files), icon, name, desktop, terminal, &argc, &argv, &error)) {
      // Takes ownership of the error for the rest of the block. The message is copied into the
      // returned strings before the error is freed.
      GErrorPtr owned(error);
      return {"<error>", error ? error->message : ""};
    }
    GStrvPtr owned(argv);
    Args out(argv, argv + g_strv_length(argv));
    EXPECT_EQ(argc, static_cast<gint>(out.size()));
    return out;
  }

  GList *paths_ = nullptr;
};

// One row of the field-code table. A null `icon` or `name` means that there is no such value; the
// desktop file, environment expansion and terminal stay at parse()'s defaults for the whole table.
struct Case {
  const char *exec;
  std::vector<std::string> files;
  const char *icon;
  const char *name;
  Args expected;
};

TEST_F(Exec, FieldCodesGiveWholeArguments) {
  // A code standing alone with no value leaves no argument at all, whereas '' leaves an empty one.
  // "%i" gives two arguments or none. "%D" with "/tmp/a/x", "/" and "/tmp/b/y" gives two folders,
  // since "/" adds nothing. An unknown code vanishes, so "a%zb" becomes "ab", and a lone "%" at
  // the end stays, so "%z%" becomes "%".
  const std::vector<Case> cases = {
      {"prog %f", {"/tmp/a b"}, nullptr, nullptr, {"prog", "/tmp/a b"}},
      {"prog %f", {}, nullptr, nullptr, {"prog"}},
      {"prog %F", {"/tmp/a", "/tmp/b c"}, nullptr, nullptr, {"prog", "/tmp/a", "/tmp/b c"}},
      {"prog %F", {}, nullptr, nullptr, {"prog"}},
      {"prog %f", {"/tmp/a", "/tmp/b"}, nullptr, nullptr, {"prog", "/tmp/a"}},
      {"prog %U", {"/tmp/a b", "/tmp/c"}, nullptr, nullptr, {"prog", "file:///tmp/a%20b", "file:///tmp/c"}},
      {"prog %u", {"/tmp/x#y"}, nullptr, nullptr, {"prog", "file:///tmp/x%23y"}},
      {"prog %d %n", {"/tmp/dir/file"}, nullptr, nullptr, {"prog", "/tmp/dir", "file"}},
      {"prog %D", {"/tmp/a/x", "/", "/tmp/b/y"}, nullptr, nullptr, {"prog", "/tmp/a", "/tmp/b"}},
      {"prog 100%% %z%", {}, nullptr, nullptr, {"prog", "100%", "%"}},
      {"prog a%zb", {}, nullptr, nullptr, {"prog", "ab"}},
      {"prog %i %f", {"/tmp/a"}, "my-icon", nullptr, {"prog", "--icon", "my-icon", "/tmp/a"}},
      {"prog %i %f", {"/tmp/a"}, nullptr, nullptr, {"prog", "/tmp/a"}},
      {"prog --name=%c %c", {}, nullptr, "Big App", {"prog", "--name=Big App", "Big App"}},
      {"prog %c", {}, nullptr, nullptr, {"prog"}},
      {"prog --file=%f", {"/tmp/a b"}, nullptr, nullptr, {"prog", "--file=/tmp/a b"}},
      // Whatever a file name holds, it is one argument and is not expanded again.
      {"prog %f", {"/tmp/q\"uote'"}, nullptr, nullptr, {"prog", "/tmp/q\"uote'"}},
      {"prog %F",
       {"/tmp/$(touch x)", "/tmp/%f%F", "/tmp/new\nline", "/tmp/$HOME"},
       nullptr,
       nullptr,
       {"prog", "/tmp/$(touch x)", "/tmp/%f%F", "/tmp/new\nline", "/tmp/$HOME"}},
      // Quoting in the template follows the shell's rules.
      {"\"my prog\" 'one arg' \"two \\\"q\\\"\" %f",
       {"/tmp/a"},
       nullptr,
       nullptr,
       {"my prog", "one arg", "two \"q\"", "/tmp/a"}},
      {"prog ''", {}, nullptr, nullptr, {"prog", ""}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(parse(c.exec, c.files, c.icon, c.name), c.expected) << c.exec;
  }
}

// Every field code, inside and outside the template's quotes (a script for "sh -c" among them),
// for names that would run a command or split into words if they reached a shell unquoted: no
// command runs and the program gets each value byte for byte.
TEST_F(Exec, HostileNamesReachTheProgramUnchanged) {
  TempDir dir;
  const std::string recorder = morvek::test::write_argument_recorder(dir);
  const std::string scratch = dir / "cwd";
  mkdir(scratch.c_str(), 0700);
  const std::string out = dir / "args";
  // `code` selects the expected arguments in the switch below, and the first capital R in `exec`
  // is where the recorder's path goes. A new template must therefore have no earlier R in it.
  struct Template {
    std::string exec;
    char code;
  };
  const std::vector<Template> templates = {
      {"R %f", 'f'},
      {"R --file=%f", 'f'},
      {"R %F", 'F'},
      {"R %n", 'n'},
      {"R %N", 'N'},
      {"R %d", 'd'},
      {"R %u", 'u'},
      {"R %c", 'c'},
      {"R %k", 'k'},
      {"R %i", 'i'},
      {"sh -c \"R %f\"", 'f'},
      {"sh -c 'R %f'", 'f'},
      {"sh -c \"R '%n'\"", 'n'},
      {"sh -c 'R \"%n\"'", 'n'},
      {"sh -c \"R %F\"", 'F'},
      {"sh -c 'R %D'", 'D'},
      {"sh -c \"R %c\"", 'c'},
      {"sh -c 'R %k'", 'k'},
      {"sh -c \"R \\%f\"", 'f'},
      {"sh -c \"R\" %f", 'f'},
      // A command substitution in the script reads its text with quoting of its own.
      {"sh -c 'R \"$(printf %%s %f)\"'", 'f'},
      {"sh -c 'R \"`printf %%s %n`\"'", 'n'},
      {"sh -c 'R \"$(printf %%s \"%n\")\"'", 'n'},
      // Here-documents, bash's $'...' and comments in the script or in the line itself.
      {"sh -c '{ R \"$(cat)\"; } <<EOF\n%f\nEOF'", 'f'},
      {"bash -c \"R \\$'%n'\"", 'n'},
      {"R %f #it's %f", 'f'},
  };
  for (const std::string &hostile : morvek::test::hostile_names()) {
    // The name is both the file's and its folder's, so that "%d" carries it too.
    const std::string folder = dir / hostile;
    // Just the folder is created; the two files exist as names in the list. The "2" in front of
    // the second name keeps it distinct from the first, so swapped or repeated values show up.
    mkdir(folder.c_str(), 0700);
    const std::string first = folder + "/" + hostile, second = folder + "/2" + hostile;
    const std::string icon = hostile, app_name = hostile, desktop = folder + "/" + hostile + ".desktop";
    GList *files = paths({first, second});
    // The expected URI comes from the path API itself, so this test checks that the URI arrives
    // intact. The escaping is pinned by the literal "%20" and "%23" rows of the field-code table.
    auto uri = [](const std::string &path) {
      MorvekVfsPath *p = morvek_vfs_path_new(path.c_str(), nullptr);
      gchar *text = morvek_vfs_path_dup_uri(p);
      std::string result = text;
      g_free(text);
      morvek_vfs_path_unref(p);
      return result;
    };
    const std::string base = first.substr(folder.size() + 1), base2 = second.substr(folder.size() + 1);
    for (const Template &t : templates)
      for (const gboolean expand_env : {gboolean(TRUE), gboolean(FALSE)}) {
        Args expected;
        switch (t.code) {
          case 'f':
            expected = {first};
            break;
          case 'F':
            expected = {first, second};
            break;
          case 'n':
            expected = {base};
            break;
          case 'N':
            expected = {base, base2};
            break;
          case 'd':
            expected = {folder};
            break;
          case 'D':
            // Both files share one folder and it is expected twice: "%D" gives one entry per file
            // and does not merge equal folders.
            expected = {folder, folder};
            break;
          case 'u':
            expected = {uri(first)};
            break;
          case 'c':
            expected = {app_name};
            break;
          case 'k':
            expected = {desktop};
            break;
          case 'i':
            expected = {"--icon", icon};
            break;
        }
        if (t.exec == "R --file=%f") expected = {"--file=" + first};
        // The words after a "-c" script become its parameters starting at $0. The file name is
        // therefore not passed on by the script, and the recorder gets no arguments.
        if (t.exec == "sh -c \"R\" %f") expected = {};
        // Environment expansion reads a backslash as making the next character literal.
        if (expand_env && t.exec.find('\\') != std::string::npos) expected = {"%f"};
        // ... and takes "$(" for a variable without a name.
        if (expand_env && t.exec.find('$') != std::string::npos) continue;
        std::string exec = t.exec;
        // Done on a copy, after the comparisons above, which look at the template as written.
        exec.replace(exec.find('R'), 1, recorder);
        gchar **argv = nullptr;
        GError *error = nullptr;
        ASSERT_TRUE(_morvek_vfs_exec_parse(exec.c_str(), expand_env, files, icon.c_str(), app_name.c_str(),
                                           desktop.c_str(), FALSE, nullptr, &argv, &error))
            << exec << " / " << hostile << ": " << (error ? error->message : "");
        GStrvPtr owned(argv);
        // Removes the previous template's record, so that a recorder that did not run cannot pass
        // on old output.
        unlink(out.c_str());
        // The child sees just these two variables. OUT tells the recorder where to write, and
        // nothing from the test's own environment can change how the shells behave.
        gchar *env[] = {g_strdup_printf("OUT=%s", out.c_str()), g_strdup("PATH=/usr/bin:/bin"), nullptr};
        gint status = -1;
        EXPECT_TRUE(g_spawn_sync(scratch.c_str(), argv, env, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                                 &status, nullptr));
        g_free(env[0]);
        g_free(env[1]);
        EXPECT_EQ(morvek::test::recorded_arguments(out), expected) << exec << " / " << hostile;
        EXPECT_FALSE(g_file_test((scratch + "/PWNED").c_str(), G_FILE_TEST_EXISTS)) << exec << " / " << hostile;
        // Clears the marker so that one planted file is not reported again for every later
        // template.
        unlink((scratch + "/PWNED").c_str());
      }
  }
}

TEST_F(Exec, DesktopFileCode) {
  EXPECT_EQ(parse("prog %k", {}, nullptr, nullptr, "/usr/share/applications/x y.desktop"),
            (Args{"prog", "/usr/share/applications/x y.desktop"}));
  EXPECT_EQ(parse("prog %k", {}), (Args{"prog"}));
}

TEST_F(Exec, EnvironmentExpansion) {
  g_setenv("MK_TEST_DIR", "/opt/x", TRUE);
  g_setenv("MK_TEST_PCT", "50%f", TRUE);
  g_unsetenv("MK_TEST_UNSET");
  // "${MK_TEST_DIR}z" needs its braces to end the name before the "z" and gives "/opt/xz". In
  // "x$MK_TEST_UNSET.y" the "." ends the name and the unset variable gives nothing, which leaves
  // "x.y".
  EXPECT_EQ(
      parse("$MK_TEST_DIR/bin/prog ${MK_TEST_DIR}z x$MK_TEST_UNSET.y %f", {"/tmp/a"}, nullptr, nullptr, nullptr, true),
      (Args{"/opt/x/bin/prog", "/opt/xz", "x.y", "/tmp/a"}));
  // A value is text, never a field code; an escaped "$" or "%" stays literal.
  EXPECT_EQ(parse("prog $MK_TEST_PCT \\$MK_TEST_DIR \\%f", {"/tmp/a"}, nullptr, nullptr, nullptr, true),
            (Args{"prog", "50%f", "$MK_TEST_DIR", "%f"}));
  // Without expansion the text stays as written.
  EXPECT_EQ(parse("prog $MK_TEST_DIR", {}), (Args{"prog", "$MK_TEST_DIR"}));
}

TEST_F(Exec, UnparsableTemplateFails) {
  EXPECT_EQ(parse("prog \"unterminated %f", {"/tmp/a"})[0], "<error>");
  EXPECT_EQ(parse("   ", {})[0], "<error>");
  // Quoting is fine here, but without a file the sole word disappears, and a command line with no
  // program is an error.
  EXPECT_EQ(parse("%f", {})[0], "<error>");
}

TEST_F(Exec, TerminalComesFirst) {
  TempDir dir;
  std::string term = dir / "myterm";
  write_file(term, "#!/bin/sh\n");
  chmod(term.c_str(), 0755);
  // The configured value may carry options of its own before the one that runs the command.
  g_mkdir_with_parents((morvek::test::home() + "/.config/yorb4").c_str(), 0700);
  // The value is split by shell quoting rules, so 'T x' arrives as one argument. The "-e" expected
  // below is not in this value: the expansion adds it between the terminal's options and the
  // command.
  write_file(morvek::test::home() + "/.config/yorb4/helpers.rc", "TerminalEmulator=" + term + " --title 'T x'\n");
  Args args = parse("prog %f", {"/tmp/a b"}, nullptr, nullptr, nullptr, false, true);
  EXPECT_EQ(args, (Args{term, "--title", "T x", "-e", "prog", "/tmp/a b"}));
}

TEST(ExecSync, ReportsTheErrorOutput) {
  GError *error = nullptr;
  // The format is filled in as plain text before the line is split into words, so the value has to
  // bring its own quotes to stay one script argument.
  EXPECT_TRUE(morvek_vfs_exec_sync("sh -c %s", &error, "'exit 0'"));
  EXPECT_EQ(error, nullptr);

  EXPECT_FALSE(morvek_vfs_exec_sync("sh -c '%s'", &error, "echo \"  went wrong...  \" >&2; exit 3"));
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_FAILED));
  // The child's error output becomes the message with the surrounding blanks and the closing dots
  // trimmed. A child that fails silently gives "Unknown error" instead, as the next case shows.
  EXPECT_STREQ(error->message, "went wrong");
  g_clear_error(&error);

  EXPECT_FALSE(morvek_vfs_exec_sync("sh -c 'exit 1'", &error));
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error->message, "Unknown error");
  g_clear_error(&error);

  EXPECT_FALSE(morvek_vfs_exec_sync("/nonexistent/program", &error));
  // A program that cannot be started keeps GLib's spawn error, which lets callers tell it from a
  // program that ran and failed.
  EXPECT_TRUE(g_error_matches(error, G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT));
  g_clear_error(&error);
}

// A stand-in program that records its arguments, its folder and its environment.
std::string write_recorder(const TempDir &dir) {
  std::string script = dir / "recorder";
  // Output names carry the process id, so several runs do not overwrite each other. The arguments
  // are written last, under a temporary name, and then renamed: once an ".args" file is visible it
  // is complete, and so are its ".cwd" and ".env" companions.
  write_file(script,
             "#!/bin/sh\n"
             "out=\"$0.$$\"\n"
             "pwd > \"$out.cwd\"\n"
             "env > \"$out.env\"\n"
             "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\n"
             "mv \"$out.tmp\" \"$out.args\"\n");
  chmod(script.c_str(), 0755);
  return script;
}

// The ".args" files the recorder wrote, waiting up to five seconds for `count` of them.
std::vector<std::string> wait_for_records(const TempDir &dir, size_t count) {
  std::vector<std::string> found;
  for (int tries = 0; tries < 500; ++tries) {
    // Each pass lists the folder afresh, so files seen on an earlier pass are not counted twice.
    // After 500 passes of 10 ms the function returns whatever it has, and the caller must check
    // the number.
    found.clear();
    GDir *d = g_dir_open(dir.path().c_str(), 0, nullptr);
    while (const gchar *name = g_dir_read_name(d))
      if (g_str_has_suffix(name, ".args")) found.push_back(dir / name);
    g_dir_close(d);
    if (found.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return found;
}

TEST(ExecOnScreen, ChildGetsTheScreensDisplayAndNoStartupId) {
  ASSERT_TRUE(morvek::test::have_display());
  ASSERT_TRUE(gdk_init_check(nullptr, nullptr));
  TempDir dir;
  std::string recorder = write_recorder(dir);

  std::vector<std::string> env_strings = {"DISPLAY=:4711", "DESKTOP_STARTUP_ID=stolen", "MK_KEEP=yes",
                                          "PATH=/usr/bin:/bin"};
  std::vector<gchar *> envp;
  // The pointers lead into the strings of `env_strings`, so the loop takes references, and that
  // vector must stay alive and unchanged until the spawn.
  for (auto &e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg = "a b";
  gchar *argv[] = {recorder.data(), arg.data(), nullptr};

  GError *error = nullptr;
  ASSERT_TRUE(_morvek_vfs_exec_on_screen(gdk_screen_get_default(), dir.path().c_str(), argv, envp.data(),
                                         GSpawnFlags(0), TRUE, "icon", &error))
      << (error ? error->message : "");
  // The spawn does not wait for the child to finish, so the test polls for its record before
  // reading anything.
  auto records = wait_for_records(dir, 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(read_file(records[0]), "a b\n");

  // Drops the five characters of ".args" to get the stem shared with the ".env" and ".cwd" files.
  std::string base = records[0].substr(0, records[0].size() - 5);
  // The added newline lets "\nDISPLAY=" match on the first line too, and keeps a variable whose
  // name merely ends in DISPLAY from matching.
  std::string env = "\n" + read_file(base + ".env");
  gchar *display = gdk_screen_make_display_name(gdk_screen_get_default());
  EXPECT_NE(env.find(std::string("\nDISPLAY=") + display + "\n"), std::string::npos) << env;
  g_free(display);
  EXPECT_EQ(env.find("DISPLAY=:4711"), std::string::npos);
  EXPECT_EQ(env.find("DESKTOP_STARTUP_ID"), std::string::npos);
  EXPECT_NE(env.find("MK_KEEP=yes"), std::string::npos);
  EXPECT_EQ(read_file(base + ".cwd"), dir.path() + "\n");
}

}  // namespace
