// Command line expansion: what each parameter code becomes, and that no file name, however
// strange, can change what the shell runs.
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "tests/common/hostile-names.h"
#include "tests/plugins/uca/uca-test.h"

namespace {

using namespace uca_test;
using morvek::test::read_file;
using morvek::test::TempDir;

// Expands command for files; the line handed to the shell, or "error: <code>" on failure.
std::string expand(const char *command, GList *files, GError **error_out = nullptr) {
  // The action is appended to whatever the default model holds, and the lookup below takes the
  // last row, count - 1. A call therefore works even if the model already has actions.
  MorvekUcaModel *model = morvek_uca_model_get_default();
  add_action(model, "a", command);
  GtkTreeIter iter;
  gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(model), &iter, nullptr,
                                gtk_tree_model_iter_n_children(GTK_TREE_MODEL(model), nullptr) - 1);
  gint argc = 0;
  gchar **argv = nullptr;
  GError *error = nullptr;
  std::string result;
  if (morvek_uca_model_parse_argv(model, &iter, files, &argc, &argv, &error)) {
    // The whole expanded command is one argument, argv[2], which the shell parses itself. It is
    // copied into result before the vector is freed.
    EXPECT_EQ(argc, 3);
    EXPECT_STREQ(argv[0], "/bin/sh");
    EXPECT_STREQ(argv[1], "-c");
    EXPECT_EQ(argv[3], nullptr);
    result = argv[2];
    g_strfreev(argv);
  } else {
    result = "error";
    // Ownership of the error goes to the caller if it passed a place for it. The old value there
    // is overwritten, so clear it first.
    if (error_out != nullptr)
      *error_out = error;
    else
      g_error_free(error);
  }
  g_object_unref(model);
  return result;
}

TEST(UcaExpand, PercentSequences) {
  use_plugin();
  // The blank tells paths from URIs: it stays inside the quotes of a path but becomes %20 in a
  // URI.
  Files one{{"/home/u/a b/c.txt", "text/plain"}};
  struct Case {
    const char *command;
    const char *line;
  };
  // The command is read once from left to right. In "a%%%f" the first two signs give one percent
  // and "%f" then gives the path, while "%%f" stops at "%f", which is not read again. A lone
  // percent at the end stays, and an unknown code vanishes.
  const Case cases[] = {
      {"echo 100%", "echo 100%"},
      {"echo %x", "echo "},
      {"%%f", "%f"},
      {"a%%%f", "a%'/home/u/a b/c.txt'"},
      {"ls %d", "ls '/home/u/a b'"},
      {"x %u", "x 'file:///home/u/a%20b/c.txt'"},
      {"x %n", "x 'c.txt'"},
  };
  for (const Case &c : cases) EXPECT_EQ(expand(c.command, one.get()), c.line) << c.command;

  // The folder of a file directly below the root is "/" and not an empty text.
  Files root{{"/top.txt", "text/plain"}};
  EXPECT_EQ(expand("x %d", root.get()), "x '/'");
  // The eight codes vanish but the eight blanks before them remain. The full stop shows that text
  // after the last code is still copied.
  EXPECT_EQ(expand("x %f %F %u %U %n %N %d %D.", nullptr), "x        .") << "no files: every code is empty";
}

TEST(UcaExpand, ListCodesQuoteEachFileOnItsOwn) {
  use_plugin();
  // Different folders, so that %D has two results to give. The quote in the second name shows that
  // each file is quoted as a word of its own, not the list as a whole.
  Files files{{"/a/one", "text/plain"}, {"/b/it's", "text/plain"}};
  EXPECT_EQ(expand("x %F", files.get()), "x '/a/one' '/b/it'\\''s'");
  EXPECT_EQ(expand("x %D", files.get()), "x '/a' '/b'");
  EXPECT_EQ(expand("x %N", files.get()), "x 'one' 'it'\\''s'");
  EXPECT_EQ(expand("x %U", files.get()), "x 'file:///a/one' 'file:///b/it'\\''s'");
  EXPECT_EQ(expand("x %f %n", files.get()), "x '/a/one' 'one'") << "lower case: the first file only";
}

TEST(UcaExpand, FailuresNameTheirCause) {
  use_plugin();
  Files trash{{"trash:///a.txt", "text/plain"}};
  GError *error = nullptr;
  // The trash file could not supply a local path either, but the error here is about the missing
  // command.
  EXPECT_EQ(expand("", trash.get(), &error), "error");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain, G_FILE_ERROR);
  EXPECT_EQ(error->code, G_FILE_ERROR_INVAL);
  EXPECT_STREQ(error->message, "Command not configured");
  // Clearing also sets the pointer to null, so the null checks in the loop cannot be met by an
  // error left from an earlier call.
  g_clear_error(&error);

  // These four codes need a local path, which a trash URI cannot give. The whole expansion fails
  // then, instead of running the command with a gap.
  for (const char *command : {"x %f", "x %F", "x %d", "x %D"}) {
    EXPECT_EQ(expand(command, trash.get(), &error), "error") << command;
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, G_CONVERT_ERROR) << command;
    g_clear_error(&error);
  }
  // Codes that need no local path still work there.
  EXPECT_EQ(expand("x %n %U", trash.get()), "x 'a.txt' 'trash:///a.txt'");
}

// The names a shell would act on if they were not quoted.
const char *const kHostileNames[] = {
    "two  blanks",   "it's",        "say \"hi\"",      "$(touch PWNED)", "`touch PWNED`",
    "a;touch PWNED", "line\nbreak", "tab\there",       "star*",          "-rf",
    "back\\slash",   "${HOME}",     "& touch PWNED &", "|touch PWNED",   "> out",
};

TEST(UcaExpand, HostileFileNamesReachTheCommandUnchanged) {
  use_plugin();
  TempDir dir;
  // The folder has an awkward name too, so %d and %D are put to the same test as the file names.
  const std::string folder = dir / "we ird;$(x)";
  ASSERT_EQ(g_mkdir(folder.c_str(), 0700), 0);
  // The recording command: one argument per line, NUL-terminated, so newlines survive.
  const std::string record = dir / "record";
  morvek::test::write_file(record, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done >> \"$RECORD_TO\"\n");
  ASSERT_EQ(chmod(record.c_str(), 0755), 0);
  const std::string log = dir / "log";
  // Set in this process and inherited by the shell, since the spawn below passes no environment of
  // its own. The log path thus stays out of the recorded arguments.
  g_setenv("RECORD_TO", log.c_str(), TRUE);

  Files files;
  std::vector<std::string> paths;
  for (const char *name : kHostileNames) {
    paths.push_back(folder + "/" + name);
    files.add(paths.back(), "text/plain");
  }
  std::vector<std::string> expected;
  std::string command;
  // The expected list below follows this order of codes. With 15 names each lower case code gives
  // 1 argument and each upper case code 15, so 4 * 16 = 64 in all.
  for (const char *code : {"%f", "%F", "%d", "%D", "%n", "%N", "%u", "%U"}) command += std::string(" ") + code;
  expected.push_back(paths[0]);
  for (const std::string &p : paths) expected.push_back(p);
  expected.push_back(folder);
  // %D gives one folder per file, even when they are all the same.
  for (size_t i = 0; i < paths.size(); ++i) expected.push_back(folder);
  expected.push_back(kHostileNames[0]);
  for (const char *name : kHostileNames) expected.push_back(name);
  GList *first = files.get();
  // Taken from the file info itself, so the test checks the quoting and does not repeat the rules
  // for escaping a URI.
  gchar *first_uri = morvekx_file_info_get_uri(MORVEKX_FILE_INFO(first->data));
  expected.push_back(first_uri);
  g_free(first_uri);
  for (GList *lp = files.get(); lp != nullptr; lp = lp->next) {
    gchar *uri = morvekx_file_info_get_uri(MORVEKX_FILE_INFO(lp->data));
    expected.push_back(uri);
    g_free(uri);
  }

  const std::string line = expand(("'" + record + "'" + command).c_str(), files.get());
  ASSERT_NE(line, "error");
  gchar *argv[] = {const_cast<gchar *>("/bin/sh"), const_cast<gchar *>("-c"), const_cast<gchar *>(line.c_str()),
                   nullptr};
  gint status = -1;
  // The shell runs inside the temporary folder, so a name that got executed would leave "PWNED" or
  // "out" there, where the checks below look. The last check covers the test's own working
  // directory.
  ASSERT_TRUE(g_spawn_sync(dir.path().c_str(), argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr,
                           &status, nullptr));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::string recorded = read_file(log);
  std::vector<std::string> args;
  // Each argument ends with a NUL, so "a\0b\0" splits into "a" and "b" with no empty one at the
  // end. An argument that is really empty would still be counted.
  for (size_t start = 0, end; (end = recorded.find('\0', start)) != std::string::npos; start = end + 1)
    args.push_back(recorded.substr(start, end - start));
  EXPECT_EQ(args, expected);
  EXPECT_FALSE(g_file_test((dir / "PWNED").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test((dir / "out").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test("PWNED", G_FILE_TEST_EXISTS));
}

// A code inside the command's own quotes, or inside the script of a further "sh -c", lands in a
// different shell context; each is quoted for the place it lands in.
TEST(UcaExpand, HostileNamesInsideQuotesReachTheCommandUnchanged) {
  use_plugin();
  TempDir dir;
  const std::string record = morvek::test::write_argument_recorder(dir);
  const std::string out = dir / "args";
  g_setenv("OUT", out.c_str(), TRUE);
  // The code selects the expected argument and need not be the letter used in the command: 'F'
  // stands for the path after "--file=" and 'N' for the name after an opening bracket.
  struct Template {
    const char *command;
    char code;
  };
  // R stands for the recorder and is replaced once, at its first occurrence. The format of printf
  // is written "%%s" because expansion turns "%%" into "%", so that printf receives "%s".
  const Template templates[] = {
      {"R \"%f\"", 'f'},
      {"R '%f'", 'f'},
      {"R \"%n\"", 'n'},
      {"R '%n'", 'n'},
      {"R \"--file=%f\"", 'F'},
      {"R \"%d\"", 'd'},
      {"R '%u'", 'u'},
      {"R \"\\%f\"", 'f'},
      {"sh -c \"R %f\"", 'f'},
      {"bash -ec 'R \"%n\"'", 'n'},
      {"sh -c 'R %n'", 'n'},
      {"sh -c \"R '%n'\"", 'n'},
      {"sh -c 'R \"%f\"'", 'f'},
      {"R %f", 'f'},
      // A command substitution starts a shell line of its own, whatever quotes it stands in.
      {"R \"$(printf %%s %f)\"", 'f'},
      {"R \"$(printf %%s '%n')\"", 'n'},
      {"R \"$(printf %%s \"%f\")\"", 'f'},
      {"R \"`printf %%s %f`\"", 'f'},
      {"R \"`printf %%s \"%n\"`\"", 'n'},
      {"R \"`printf %%s '%n'`\"", 'n'},
      {"R \"$( (printf %%s %f) )\"", 'f'},
      {"R \"$(printf %%s \"$(printf %%s %n)\")\"", 'n'},
      {"sh -c 'R \"$(printf %%s %f)\"'", 'f'},
      {"sh -c \"R \\\"\\$(printf %%s %n)\\\"\"", 'n'},
      {"sh -c 'R \"`printf %%s %n`\"'", 'n'},
      {"R \"`printf %%s \"\\`printf %%s '%n'\\`\"`\"", 'n'},
      {"sh -c \"R \\\"$(true)(%n\\\"\"", 'N'},
  };
  for (const std::string &hostile : morvek::test::hostile_names()) {
    const std::string folder = dir / hostile;
    // Fails if the folder exists already, so the list of hostile names must not contain the same
    // name twice.
    ASSERT_EQ(g_mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/" + hostile;
    Files files{{path, "text/plain"}};
    gchar *uri = morvekx_file_info_get_uri(MORVEKX_FILE_INFO(files.get()->data));
    const std::string file_uri = uri;
    g_free(uri);
    for (const Template &t : templates) {
      std::vector<std::string> expected;
      switch (t.code) {
        case 'f':
          expected = {path};
          break;
        case 'F':
          expected = {"--file=" + path};
          break;
        case 'n':
          expected = {hostile};
          break;
        case 'N':
          expected = {"(" + hostile};
          break;
        case 'd':
          expected = {folder};
          break;
        case 'u':
          expected = {file_uri};
          break;
      }
      std::string command = t.command;
      command.replace(command.find('R'), 1, record);
      const std::string line = expand(command.c_str(), files.get());
      // Removes the record of the previous run; otherwise a command that never reached the
      // recorder could pass on old arguments.
      unlink(out.c_str());
      gchar *argv[] = {const_cast<gchar *>("/bin/sh"), const_cast<gchar *>("-c"), const_cast<gchar *>(line.c_str()),
                       nullptr};
      gint status = -1;
      ASSERT_TRUE(g_spawn_sync(dir.path().c_str(), argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr,
                               &status, nullptr));
      EXPECT_EQ(morvek::test::recorded_arguments(out), expected) << t.command << " / " << hostile;
      EXPECT_FALSE(g_file_test((dir / "PWNED").c_str(), G_FILE_TEST_EXISTS)) << t.command << " / " << hostile;
      // Removed after each template so that one failure is not reported again for those that
      // follow.
      g_unlink((dir / "PWNED").c_str());
    }
  }
}

}  // namespace
