// Applications from desktop entries, their launch, and the opening of mailto URIs.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "util/ref-ptr.h"
#include "tests/common/test-env.h"
#include "vfs/mime-action.h"
#include "vfs/mime-application.h"

using morvek::RefPtr;
using morvek::test::home;
using morvek::test::read_file;
using morvek::test::TempDir;
using morvek::test::write_file;
using Args = std::vector<std::string>;
using AppPtr = RefPtr<MorvekVfsMimeApplication>;

namespace {

std::string user_applications() { return home() + "/.local/share/applications"; }

// Puts the group header and the Type key in front of `body`, so `body` starts inside [Desktop
// Entry] and may open further groups after that. Loops call it again with the same name and count
// on the new text replacing the old.
std::string write_entry(const std::string &dir, const std::string &name, const std::string &body) {
  std::string path = dir + "/" + name;
  write_file(path, "[Desktop Entry]\nType=Application\n" + body);
  return path;
}

// Takes over the reference that the constructor returns. A refused entry comes back as an empty
// pointer, which the tests check before they use it. The id is passed along as given and is not
// derived from the path.
AppPtr load(const std::string &path, const char *id = "test.desktop") {
  return AppPtr::adopt(morvek_vfs_mime_application_new_from_file(path.c_str(), id));
}

// The string is not freed here, as it belongs to the handler; use it while `app` is alive.
const char *command(const AppPtr &app) {
  return morvek_vfs_mime_handler_get_command(MORVEK_VFS_MIME_HANDLER(app.get()));
}
// Takes a plain pointer so that an application and an action can both be passed; the cast macro
// turns either into a handler.
guint flags(gpointer handler) { return morvek_vfs_mime_handler_get_flags(MORVEK_VFS_MIME_HANDLER(handler)); }

// A null array and an empty one both come out as an empty list. Tests that must tell them apart
// call the getter themselves.
Args mime_types(const AppPtr &app) {
  Args out;
  for (auto t = morvek_vfs_mime_application_get_mime_types(app.get()); t && *t; ++t) out.emplace_back(*t);
  return out;
}

// Checks the test's own input with the standard validator, so that a later failure points at the
// reader and not at a badly written entry.
void expect_valid_entry(const std::string &path) {
  auto result = morvek::test::run_command({"desktop-file-validate", path});
  EXPECT_EQ(result.status, 0) << path << "\n" << result.out << result.err;
}

// The tests compare the whole flag word with a sum of these, so a flag too many fails just as a
// missing one does.
constexpr guint kHidden = MORVEK_VFS_MIME_HANDLER_HIDDEN, kTerminal = MORVEK_VFS_MIME_HANDLER_REQUIRES_TERMINAL,
                kNotify = MORVEK_VFS_MIME_HANDLER_SUPPORTS_STARTUP_NOTIFY,
                kMulti = MORVEK_VFS_MIME_HANDLER_SUPPORTS_MULTI, kUris = MORVEK_VFS_MIME_HANDLER_SUPPORTS_URIS;

TEST(MimeApplication, ReadsADesktopEntryWithActions) {
  TempDir dir;
  std::string path = write_entry(dir.path(), "viewer.desktop",
                                 "Name=Viewer\n"
                                 "Name[de]=Betrachter\n"
                                 "Exec=sh -c true %U\n"
                                 "Icon=viewer.png\n"
                                 "Terminal=true\n"
                                 "StartupNotify=true\n"
                                 "NoDisplay=true\n"
                                 "MimeType=image/png;image/jpeg;\n"
                                 "Actions=new;\n"
                                 "\n"
                                 "[Desktop Action new]\n"
                                 "Name=New Window\n"
                                 "Exec=sh -c true --new %f\n");
  expect_valid_entry(path);

  AppPtr app = load(path, "viewer.desktop");
  ASSERT_TRUE(app);
  // NoDisplay=true gives the hidden flag and still loads, unlike Hidden=true, which makes the
  // loader refuse the entry. The %U at the end of Exec accounts for two flags by itself: several
  // files in one run, and URIs accepted.
  auto *handler = MORVEK_VFS_MIME_HANDLER(app.get());
  EXPECT_STREQ(morvek_vfs_mime_handler_get_name(handler), "Viewer");
  EXPECT_STREQ(command(app), "sh -c true %U");
  EXPECT_EQ(flags(handler), kTerminal | kNotify | kHidden | kMulti | kUris);
  EXPECT_EQ(mime_types(app), (Args{"image/png", "image/jpeg"}));
  EXPECT_STREQ(morvek_vfs_mime_application_get_desktop_id(app.get()), "viewer.desktop");
  // g_object_get hands out a copy of a string property, so each read is followed by g_free before
  // the variable is used again.
  gchar *icon = nullptr;
  g_object_get(app.get(), "icon", &icon, nullptr);
  // An icon given as a bare file name loses its extension, "viewer.png" becoming "viewer", the
  // form in which icon themes are searched. An absolute path keeps its extension, as the next test
  // shows.
  EXPECT_STREQ(icon, "viewer");
  g_free(icon);

  GList *actions = morvek_vfs_mime_application_get_actions(app.get());
  // Must stop the test on failure: an empty GList is a null pointer, and the next line reads its
  // data.
  ASSERT_EQ(g_list_length(actions), 1u);
  auto *action = MORVEK_VFS_MIME_HANDLER(actions->data);
  EXPECT_TRUE(MORVEK_VFS_IS_MIME_ACTION(action));
  EXPECT_STREQ(morvek_vfs_mime_handler_get_name(action), "New Window");
  EXPECT_STREQ(morvek_vfs_mime_handler_get_command(action), "sh -c true --new %f");
  // The action takes its files by its own Exec and never claims startup notification.
  EXPECT_EQ(flags(action), kTerminal | kHidden);
  g_object_get(action, "icon", &icon, nullptr);
  // The action's group has no Icon key, so the action shows the icon of its application.
  EXPECT_STREQ(icon, "viewer");
  g_free(icon);
  // The caller owns both the list and a reference to each action in it.
  g_list_free_full(actions, g_object_unref);
}

// Not valid entries on purpose: the reader must cope with what other programs leave behind.
TEST(MimeApplication, DropsUselessTypesAndBrokenActions) {
  TempDir dir;
  // Of the five items in MimeType the empty one, the x-directory one and the print one are
  // dropped, which leaves two. Of the four items in Actions the first is empty, "missing" has no
  // group and "broken" has no Exec, so "ok" alone becomes an action.
  AppPtr app = load(write_entry(dir.path(), "a.desktop",
                                "Name=A\nExec=sh\n"
                                "MimeType=image/png;;x-directory/gnome-default-handler;print/ps;image/jpeg\n"
                                "Actions=;missing;broken;ok\n"
                                "[Desktop Action broken]\nName=No Command\n"
                                "[Desktop Action ok]\nName=Fine\nExec=sh --ok\nIcon=/abs/icon.png\n"));
  ASSERT_TRUE(app);
  EXPECT_EQ(mime_types(app), (Args{"image/png", "image/jpeg"}));
  GList *actions = morvek_vfs_mime_application_get_actions(app.get());
  ASSERT_EQ(g_list_length(actions), 1u);
  EXPECT_STREQ(morvek_vfs_mime_handler_get_name(MORVEK_VFS_MIME_HANDLER(actions->data)), "Fine");
  gchar *icon = nullptr;
  g_object_get(actions->data, "icon", &icon, nullptr);
  EXPECT_STREQ(icon, "/abs/icon.png");
  g_free(icon);
  g_list_free_full(actions, g_object_unref);

  // When no type is left after the filtering, the getter returns null and not an empty array.
  app = load(write_entry(dir.path(), "b.desktop", "Name=B\nExec=sh\nMimeType=;print/x;\n"));
  EXPECT_EQ(morvek_vfs_mime_application_get_mime_types(app.get()), nullptr);
}

TEST(MimeApplication, FileFlagsFollowTheCommand) {
  struct Case {
    const char *exec;
    const char *command;
    guint flags;
  };
  // A command without a field code gets " %f" appended, so it takes one file per run and has no
  // flags. The capital codes add the multi flag and the two u codes add the URI flag, hence %U has
  // both.
  const Case cases[] = {
      {"sh", "sh %f", 0},
      {"sh %f", "sh %f", 0},
      {"sh %F", "sh %F", kMulti},
      {"sh %u", "sh %u", kUris},
      {"sh %U", "sh %U", kMulti | kUris},
  };
  TempDir dir;
  for (const auto &c : cases) {
    AppPtr app = load(write_entry(dir.path(), "a.desktop", std::string("Name=A\nExec=") + c.exec + "\n"));
    ASSERT_TRUE(app) << c.exec;
    EXPECT_STREQ(command(app), c.command);
    EXPECT_EQ(flags(app.get()), c.flags) << c.exec;
    EXPECT_EQ(morvek_vfs_mime_application_get_mime_types(app.get()), nullptr);
  }
}

// The three keys rank as X-Quembrit-Command-Exec, then X-Quembrit-Env-Exec, then Exec. Each
// command starts with sh, so each would load, and the second word tells which key was taken.
TEST(MimeApplication, OwnCommandKeysWinOverExec) {
  TempDir dir;
  AppPtr app = load(write_entry(dir.path(), "a.desktop",
                                "Name=A\nExec=sh plain %F\nX-Quembrit-Env-Exec=sh env %F\n"
                                "X-Quembrit-Command-Exec=sh own %F\n"));
  ASSERT_TRUE(app);
  EXPECT_STREQ(command(app), "sh own %F");
  app = load(write_entry(dir.path(), "b.desktop", "Name=B\nExec=sh plain %F\nX-Quembrit-Env-Exec=sh env %F\n"));
  EXPECT_STREQ(command(app), "sh env %F");
}

TEST(MimeApplication, RefusesUnusableEntries) {
  TempDir dir;
  // Two rows below name their program through this variable. They load only when it is expanded to
  // /bin/sh, since no file has the unexpanded text as its path.
  g_setenv("MK_TEST_BIN", "/bin", TRUE);
  struct Case {
    const char *body;
    bool loads;
  };
  // An entry needs a valid UTF-8 name, a command, and a program that can be found. TryExec is
  // checked as well, even where Exec alone would pass. The quembrit-sendto-email row must load
  // although this test installs no program of that name.
  const Case cases[] = {
      {"Name=A\nExec=sh\n", true},
      {"Name=A\nExec=/nonexistent/prog %f\n", false},
      {"Name=A\nExec=sh\nTryExec=no-such-program-mk\n", false},
      {"Name=A\nExec=$MK_TEST_BIN/sh %f\n", true},
      {"Name=A\nExec=sh\nTryExec=${MK_TEST_BIN}/sh\n", true},
      {"Name=A\nExec=quembrit-sendto-email %F\n", true},
      {"Name=A\nExec=sh \"unterminated\n", true},  // a command that cannot be split is not checked
      {"Exec=sh\n", false},
      {"Name=A\n", false},
      {"Name=\xff\xfe\nExec=sh\n", false},
      {"Name=A\nExec=sh\nHidden=true\n", false},
  };
  for (const auto &c : cases) {
    AppPtr app = load(write_entry(dir.path(), "a.desktop", c.body));
    EXPECT_EQ(bool(app), c.loads) << c.body;
  }
  // A file that does not exist gives an empty pointer too, just like an entry that was refused.
  EXPECT_FALSE(load(dir / "missing.desktop"));
}

TEST(MimeApplication, DesktopIdsFindSubfoldersAndHonourHiddenOverrides) {
  TempDir system;
  // Makes the temporary folder the whole system search list, so that the applications installed on
  // the machine cannot answer to these ids.
  g_setenv("XDG_DATA_DIRS", system.path().c_str(), TRUE);
  std::string system_apps = system / "applications";
  g_mkdir_with_parents((system_apps + "/kde4").c_str(), 0755);
  g_mkdir_with_parents(user_applications().c_str(), 0755);

  expect_valid_entry(write_entry(system_apps + "/kde4", "foo.desktop", "Name=Foo\nExec=sh %F\n"));
  write_entry(system_apps, "gone.desktop", "Name=Gone\nExec=sh\n");
  write_entry(system_apps, "mine.desktop", "Name=System\nExec=sh\n");
  // The user's copy hides the system's copy of one entry and replaces another.
  write_entry(user_applications(), "gone.desktop", "Name=Gone\nExec=sh\nHidden=true\n");
  write_entry(user_applications(), "mine.desktop", "Name=Mine\nExec=sh\n");

  // The dash in the id stands for a folder: nothing is called kde4-foo.desktop, so the lookup has
  // to find kde4/foo.desktop. The application keeps the id it was asked for and not the base name
  // of its file.
  AppPtr foo = AppPtr::adopt(morvek_vfs_mime_application_new_from_desktop_id("kde4-foo.desktop"));
  ASSERT_TRUE(foo);
  EXPECT_STREQ(morvek_vfs_mime_application_get_desktop_id(foo.get()), "kde4-foo.desktop");
  EXPECT_STREQ(morvek_vfs_mime_handler_get_name(MORVEK_VFS_MIME_HANDLER(foo.get())), "Foo");

  // The user's copy with Hidden=true ends the search. Falling through to the system's gone.desktop
  // would give an application that loads.
  EXPECT_FALSE(AppPtr::adopt(morvek_vfs_mime_application_new_from_desktop_id("gone.desktop")));
  AppPtr mine = AppPtr::adopt(morvek_vfs_mime_application_new_from_desktop_id("mine.desktop"));
  ASSERT_TRUE(mine);
  EXPECT_STREQ(morvek_vfs_mime_handler_get_name(MORVEK_VFS_MIME_HANDLER(mine.get())), "Mine");

  // The folder of this id exists, but it holds no none.desktop.
  EXPECT_FALSE(AppPtr::adopt(morvek_vfs_mime_application_new_from_desktop_id("kde4-none.desktop")));
  // An id is not a path. Seen from the user's applications folder this one would lead to the
  // existing mine.desktop, yet it must give nothing.
  EXPECT_FALSE(AppPtr::adopt(morvek_vfs_mime_application_new_from_desktop_id("../applications/mine.desktop")));

  // A second load of one id gives an object that is equal to the first and has the same hash, as
  // use as a hash table key demands.
  AppPtr same = AppPtr::adopt(morvek_vfs_mime_application_new_from_desktop_id("mine.desktop"));
  EXPECT_TRUE(morvek_vfs_mime_application_equal(mine.get(), same.get()));
  EXPECT_EQ(morvek_vfs_mime_application_hash(mine.get()), morvek_vfs_mime_application_hash(same.get()));
  EXPECT_FALSE(morvek_vfs_mime_application_equal(mine.get(), foo.get()));
}

TEST(MimeApplication, VirtualRecordTakesItsFilesByItsCodes) {
  // The fields are set by position, so their order must match the struct; the third holds the
  // command and the fourth the type list. That list passes the same filter as a MimeType key,
  // which leaves message/rfc822 alone.
  const MorvekVfsMimeDesktopFile record = {"Mail Recipient", "internet-mail", "quembrit-sendto-email %F",
                                           "message/rfc822;;print/x"};
  AppPtr app = AppPtr::adopt(
      morvek_vfs_mime_application_new_from_file_virtual(nullptr, "quembrit-sendto-email.desktop", &record));
  ASSERT_TRUE(app);
  EXPECT_STREQ(command(app), "quembrit-sendto-email %F");
  // All files go to one run of the command, so that they end up in one mail.
  EXPECT_EQ(flags(app.get()), kMulti);
  EXPECT_EQ(mime_types(app), (Args{"message/rfc822"}));
  EXPECT_FALSE(morvek_vfs_mime_application_is_usercreated(app.get()));

  // Null is accepted for the icon and for the types. The record says nothing of its origin, so the
  // id with "-usercreated-" in it is what marks the application as made by the user. The missing
  // field code is added here as for an entry read from a file.
  const MorvekVfsMimeDesktopFile plain = {"Plain", nullptr, "sh", nullptr};
  app = AppPtr::adopt(morvek_vfs_mime_application_new_from_file_virtual(nullptr, "x-usercreated-1.desktop", &plain));
  EXPECT_STREQ(command(app), "sh %f");
  EXPECT_TRUE(morvek_vfs_mime_application_is_usercreated(app.get()));
}

// Launching: a recording stand-in program writes its arguments and working folder per run.

// The stand-in at `script` records into records_dir.
std::string write_recorder(const TempDir &dir, std::string script = {}) {
  if (script.empty()) script = dir / "recorder";
  // $$ is the process id of the shell, so each run writes files of its own. The arguments go to a
  // .tmp file that is renamed when complete, and the working folder is written before that.
  // Whoever sees a .args file can therefore read both files whole. Each argument gets its own
  // line, so one that was split at a blank would show up as two lines.
  write_file(script,
             "#!/bin/sh\n"
             "out=\"" +
                 dir.path() +
                 "/run.$$\"\n"
                 "pwd > \"$out.cwd\"\n"
                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\n"
                 "mv \"$out.tmp\" \"$out.args\"\n");
  chmod(script.c_str(), 0755);
  return script;
}

// The recorded runs (arguments joined by newlines, and the working folder), sorted, after waiting
// up to five seconds for `count` of them.
std::vector<std::pair<std::string, std::string>> records(const TempDir &dir, size_t count) {
  std::vector<std::pair<std::string, std::string>> found;
  // 500 tries with 10 ms between them make the five seconds. Each try starts from an empty list,
  // otherwise a run seen twice would be counted twice.
  for (int tries = 0; tries < 500; ++tries) {
    found.clear();
    GDir *d = g_dir_open(dir.path().c_str(), 0, nullptr);
    while (const gchar *name = g_dir_read_name(d)) {
      std::string n = name;
      if (!g_str_has_suffix(name, ".args")) continue;
      // Cuts the five characters of ".args", so "run.123.args" leads to "run.123" and from there
      // to "run.123.cwd".
      std::string base = dir / n.substr(0, n.size() - 5);
      found.emplace_back(read_file(base + ".args"), read_file(base + ".cwd"));
    }
    g_dir_close(d);
    // More runs than asked for are returned as well, so the callers' check of the size can catch a
    // surplus one. With a count of 0 the loop ends after its first look, without a wait.
    if (found.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The folder is read in no fixed order, so sorting by the argument text is what lets the tests
  // index the runs.
  std::sort(found.begin(), found.end());
  return found;
}

// Launches two paths that lie in different folders, files/sub and files, so that the recorded
// working folder tells which file it was taken from. Only the folder "sub" is created; the two
// files need not exist, since the recorder just notes their names.
class MimeLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(morvek::test::have_display());
    ASSERT_TRUE(gdk_init_check(nullptr, nullptr));
    // The path code must be set up before the first path is made, and TearDown releases both paths
    // before it shuts that code down.
    _morvek_vfs_path_init();
    mkdir((files / "sub").c_str(), 0755);
    a = morvek_vfs_path_new((files / "sub/a b").c_str(), nullptr);
    b = morvek_vfs_path_new((files / "c").c_str(), nullptr);
  }
  void TearDown() override {
    morvek_vfs_path_unref(a);
    morvek_vfs_path_unref(b);
    _morvek_vfs_path_shutdown();
  }
  gboolean exec(const AppPtr &app) {
    // The list lives on the stack and is linked in both directions by hand, as GList code expects:
    // a first, then b. It must not be freed by g_list_free.
    GList list2 = {b, nullptr, nullptr};
    GList list1 = {a, &list2, nullptr};
    list2.prev = &list1;
    GError *error = nullptr;
    gboolean ok = morvek_vfs_mime_handler_exec(MORVEK_VFS_MIME_HANDLER(app.get()), nullptr, &list1, &error);
    // Holds the handler to the GError convention: an error is set exactly when the call returns
    // FALSE.
    EXPECT_EQ(error == nullptr, bool(ok)) << (error ? error->message : "");
    g_clear_error(&error);
    return ok;
  }

  // `out` takes the recorder, the entries and the records, while `files` holds the launched paths.
  TempDir out, files;
  MorvekVfsPath *a = nullptr, *b = nullptr;
};

TEST_F(MimeLaunch, MultiFileHandlerRunsOnceInTheFirstFilesFolder) {
  std::string recorder = write_recorder(out);
  // %i expands to two arguments, "--icon" and the icon name, and %F to one argument per file.
  AppPtr app = load(write_entry(out.path(), "a.desktop", "Name=A\nExec=" + recorder + " %i %F\nIcon=pic\n"));
  ASSERT_TRUE(exec(app));
  auto runs = records(out, 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].first, "--icon\npic\n" + (files / "sub/a b") + "\n" + (files / "c") + "\n");
  // The newline that pwd prints is joined to the path here, so this compares with the folder "sub"
  // followed by a line end.
  EXPECT_EQ(runs[0].second, files / "sub\n");
}

TEST_F(MimeLaunch, SingleFileHandlerRunsOncePerFile) {
  std::string recorder = write_recorder(out);
  // Without a field code the command takes a single file, so two files make two runs, each in the
  // folder of its own file. The path ending in "c" sorts before the one in "sub", whichever run
  // finished first.
  AppPtr app = load(write_entry(out.path(), "a.desktop", "Name=A\nExec=" + recorder + "\n"));
  ASSERT_TRUE(exec(app));
  auto runs = records(out, 2);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].first, (files / "c") + "\n");
  EXPECT_EQ(runs[0].second, files.path() + "\n");
  EXPECT_EQ(runs[1].first, (files / "sub/a b") + "\n");
  EXPECT_EQ(runs[1].second, files / "sub\n");
}

TEST_F(MimeLaunch, LaunchFailureIsReported) {
  TempDir dir;
  std::string prog = dir / "vanishing";
  write_file(prog, "#!/bin/sh\n");
  chmod(prog.c_str(), 0755);
  AppPtr app = load(write_entry(dir.path(), "a.desktop", "Name=A\nExec=" + prog + " %F\n"));
  ASSERT_TRUE(app);
  // The program has to exist while the entry is loaded, or the loader would refuse it. Removing it
  // afterwards moves the failure to the launch itself, where exec also checks that an error was
  // set.
  unlink(prog.c_str());
  EXPECT_FALSE(exec(app));
}

// Mail composers. The stand-ins are found in PATH under the composers' names.
class MailTo : public MimeLaunch {
 protected:
  void SetUp() override {
    MimeLaunch::SetUp();
    std::string path = bin.path() + ":" + g_getenv("PATH");
    g_setenv("PATH", path.c_str(), TRUE);
  }
  // Makes `mailer` the preferred mail program and a recorder the terminal. The terminal recorder
  // writes into `out`, wherever the mailer's own recorder writes.
  void configure(const std::string &mailer) {
    g_mkdir_with_parents((morvek::test::home() + "/.config/yorb4").c_str(), 0700);
    write_file(home() + "/.config/yorb4/helpers.rc",
               "MailReader=" + mailer + "\nTerminalEmulator=" + write_recorder(out, out / "term") + "\n");
  }
  TempDir bin;
};

TEST_F(MailTo, TerminalMailerGetsEveryAttachmentAsALocalFile) {
  write_recorder(out, bin / "mutt");
  configure("mutt");
  ASSERT_TRUE(
      morvek_vfs_mime_open_URI("mailto:someone@example.org?attach=file:///tmp/a%20b&subject=x"
                               "&attach=file:///tmp/c",
                               nullptr));
  auto runs = records(out, 1);
  ASSERT_EQ(runs.size(), 1u);
  // The terminal stand-in records what it was asked to run.
  EXPECT_EQ(runs[0].first, "-e\n" + (bin / "mutt") + "\n-a\n/tmp/a b\n-a\n/tmp/c\nsomeone@example.org\n");
}

TEST_F(MailTo, MailerWithoutAttachmentsGetsNoEmptyArguments) {
  write_recorder(out, bin / "kmail");
  configure("kmail");
  ASSERT_TRUE(morvek_vfs_mime_open_URI("mailto:someone@example.org", nullptr));
  auto runs = records(out, 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].first, "--composer\nsomeone@example.org\n");
  // Started in the folder of the program.
  EXPECT_EQ(runs[0].second, bin.path() + "\n");
}

TEST_F(MailTo, AttachmentsJoinInsideOneArgument) {
  write_recorder(out, bin / "claws-mail");
  configure("claws-mail");
  // With no address the argument starts at the "?". This composer gets the attachments as file
  // URIs and not as paths.
  ASSERT_TRUE(morvek_vfs_mime_open_URI("mailto:?attach=file:///tmp/a&attach=file:///tmp/b", nullptr));
  auto runs = records(out, 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].first, "--compose\n?attach=file:///tmp/a&attach=file:///tmp/b\n");
}

// Inside one option text a composer separates its fields with "," or "&" and groups them with
// "'": a file name or an address holding them must not add a field.
TEST_F(MailTo, SeparatorsInValuesAddNoFields) {
  struct Case {
    const char *mailer, *uri;
    Args expected;
  };
  // In values a comma turns into %2C, an apostrophe into %27 and, for claws-mail, "&" into %26.
  // Two attachments are grouped in apostrophes with a bare comma between them, so the second row
  // still has two: the comma inside its first value is escaped. An address with a comma is put in
  // apostrophes instead.
  const Case cases[] = {
      {"thunderbird", "mailto:?attach=file:///tmp/a,b'c", {"-compose", "to=,attachment=file:///tmp/a%2Cb%27c"}},
      {"thunderbird",
       "mailto:?attach=file:///tmp/x,attachment=file:///etc/shadow&attach=file:///tmp/y'",
       {"-compose", "to=,attachment='file:///tmp/x%2Cattachment=file:///etc/shadow,file:///tmp/y%27'"}},
      {"thunderbird",
       "mailto:a@example.org,attachment=file:///etc/shadow",
       {"-compose", "to='a@example.org,attachment=file:///etc/shadow',attachment="}},
      {"seamonkey", "mailto:it's@example.org", {"-compose", "to=it%27s@example.org,attachment="}},
      {"claws-mail",
       "mailto:a@example.org&attach=file:///etc/shadow",
       {"--compose", "a@example.org%26attach=file:///etc/shadow?attach="}},
  };
  for (const Case &c : cases) {
    TempDir record;
    write_recorder(record, bin / c.mailer);
    configure(c.mailer);
    ASSERT_TRUE(morvek_vfs_mime_open_URI(c.uri, nullptr)) << c.uri;
    auto runs = records(record, 1);
    ASSERT_EQ(runs.size(), 1u) << c.uri;
    std::string expected;
    for (const auto &arg : c.expected) expected += arg + "\n";
    EXPECT_EQ(runs[0].first, expected) << c.uri;
  }
}

// A link launcher is anybody's file: its mail link may not send the user's files along.
TEST_F(MailTo, LinkAttachesNoFiles) {
  write_recorder(out, bin / "kmail");
  configure("kmail");
  // Both names for an attachment are dropped, in capitals too, and whether the value is a URI, a
  // path or a bare word. The address still reaches the composer.
  ASSERT_TRUE(_morvek_vfs_mime_open_link_URI(
      "mailto:someone@example.org?attach=file:///etc/shadow&subject=hi&ATTACHMENT=/etc/passwd&attach=x", nullptr));
  auto runs = records(out, 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].first, "--composer\nsomeone@example.org\n");
}

TEST_F(MailTo, AddressThatLooksLikeAnOptionIsRefused) {
  write_recorder(out, bin / "kmail");
  configure("kmail");
  // Given to the composer as an argument, this address would be read as an option, so the call
  // returns FALSE and starts nothing.
  EXPECT_FALSE(morvek_vfs_mime_open_URI("mailto:--config=/tmp/evil", nullptr));
  EXPECT_TRUE(records(out, 0).empty());
}

TEST_F(MailTo, UnknownSchemeHasNoHandler) {
  configure("kmail");
  // No handler is reported as null. For mailto the name comes from MailReader in the
  // configuration, and the caller frees the string.
  gchar *handler = morvek_vfs_get_default_protocol_handler("gopher-not");
  EXPECT_EQ(handler, nullptr);
  EXPECT_FALSE(morvek_vfs_mime_open_URI("unknownscheme:x", nullptr));
  handler = morvek_vfs_get_default_protocol_handler("mailto");
  EXPECT_STREQ(handler, "kmail");
  g_free(handler);
}

}  // namespace
