/*
 * Drives the launcher component with real files, desktop entries and shell scripts, and checks
 * which actions it offers for a selection and what activating them does. The suite set-up puts two
 * text applications in place, starts the VFS, and swaps the launcher's window, error and
 * ask-for-application hooks for functions that append to global vectors. A test then selects
 * files, reads the resulting action properties through the UI manager and activates an action.
 * Started programs write their arguments to files under home, which the test awaits by running the
 * main loop. The fixture resets neither those files nor the vectors between tests, so expectations
 * of an absent file or an empty vector count on a fresh start.
 */
#include "browser/launcher.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "browser/preferences.h"
#include "browser/startup.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "vfs/path.h"
#include "vfs/vfs.h"

using morvek::test::run_main_loop_for;
using morvek::test::wait_until;

using namespace morvek::test;

namespace {

// Names are appended in call order, so comparing the whole vector checks the number and order of
// the calls as well as their targets.
std::vector<std::string> opened_windows;
std::vector<std::string> errors;

// TRUE with the error left unset is the GLib way to report success, so the launcher carries on as
// if the window had opened.
gboolean record_open_window(MorvekFile *directory, GdkScreen *, GError **) {
  opened_windows.emplace_back(morvek_file_get_display_name(directory));
  return TRUE;
}

std::vector<std::string> open_with_asked;

void record_open_with(MorvekFile *file, GtkWidget *) {
  open_with_asked.emplace_back(morvek_file_get_display_name(file));
}

// Keeps just the message and drops the GError, whose text depends on the system and its language.
void record_error(GtkWidget *, const GError *, const gchar *message) { errors.emplace_back(message); }

// The interpreter line and the execute bits together let the script be started directly, as a
// program of its own.
void write_script(const std::string &path, const std::string &body) {
  write_file(path, "#!/bin/sh\n" + body);
  g_chmod(path.c_str(), 0755);
}

class FileLauncher : public ::testing::Test {
 protected:
  // The entries and both lists are on disk before morvek_vfs_init, so they are there for whatever
  // it reads when it starts.
  static void SetUpTestSuite() {
    const std::string apps = home() + "/.local/share/applications";
    g_mkdir_with_parents(apps.c_str(), 0755);
    const std::string recorder = home() + "/recorder.sh";
    // Writes one argument per line, so two files a and b leave "a" and "b" on separate lines and a
    // wrongly split argument would show as an extra line. The shell creates the output empty
    // before the loop writes to it, which is why the tests wait for content and not just for the
    // file.
    write_script(recorder, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$HOME/recorded\"\n");
    write_file(apps + "/rec.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder + " %F\nMimeType=text/plain;\n");
    const std::string second = home() + "/second.sh";
    write_script(second, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$HOME/second\"\n");
    write_file(apps + "/second.desktop",
               "[Desktop Entry]\nType=Application\nName=Second\nExec=" + second + " %F\nMimeType=text/plain;\n");
    // Both applications handle text/plain, but this list names rec.desktop as the default.
    // Recorder therefore belongs to the "open" action, and Second is left to an action of its own.
    write_file(apps + "/defaults.list", "[Default Applications]\ntext/plain=rec.desktop\n");
    write_file(apps + "/mimeinfo.cache", "[MIME Cache]\ntext/plain=rec.desktop;second.desktop;\n");
    morvek_vfs_init();
    _morvek_launcher_set_open_window_func(record_open_window);
    _morvek_launcher_set_show_error_func(record_error);
    _morvek_launcher_set_open_with_func(record_open_with);
  }

  void SetUp() override {
    // A skip here leaves out the test body, but TearDown still runs, so it has to cope with ui and
    // launcher being null.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    ui = gtk_ui_manager_new();
    // The launcher merges into the window's menus, which the window describes.
    GtkActionGroup *group = gtk_action_group_new("window");
    const GtkActionEntry entries[] = {{"file-menu", nullptr, "File", nullptr, nullptr, nullptr},
                                      {"sendto-menu", nullptr, "Send To", nullptr, nullptr, nullptr}};
    gtk_action_group_add_actions(group, entries, G_N_ELEMENTS(entries), nullptr);
    gtk_ui_manager_insert_action_group(ui, group, 0);
    // The UI manager took its own reference when the group was inserted, so the one from the
    // constructor can go.
    g_object_unref(group);
    gtk_ui_manager_add_ui_from_string(ui, "<ui><menubar name=\"main-menu\"><menu action=\"file-menu\"/></menubar></ui>",
                                      -1, nullptr);
    launcher = morvek_launcher_new(FALSE, nullptr);
    morvek_component_set_ui_manager(MORVEK_COMPONENT(launcher), ui);
  }

  void TearDown() override {
    // The launcher goes first, while the UI manager it was given and the selected files are still
    // held by the fixture.
    if (launcher) g_object_unref(launcher);
    if (ui) g_object_unref(ui);
    for (MorvekFile *f : files) g_object_unref(f);
  }

  // Returns a borrowed pointer: the reference goes into files and is dropped in TearDown, so tests
  // must not unref the result. The checks are EXPECT and not ASSERT because ASSERT needs a
  // function that returns void.
  MorvekFile *file(const std::string &path) {
    MorvekVfsPath *vpath = morvek_vfs_path_new(path.c_str(), nullptr);
    EXPECT_NE(vpath, nullptr) << path;
    GError *error = nullptr;
    MorvekFile *f = morvek_file_get_for_path(vpath, &error);
    EXPECT_NE(f, nullptr) << path << ": " << (error ? error->message : "");
    g_clear_error(&error);
    morvek_vfs_path_unref(vpath);
    files.push_back(f);
    return f;
  }

  // Appending keeps the order of the vector, which the tests for run order depend on. Only the
  // list nodes are freed after the call, as the files belong to the fixture. An empty vector gives
  // a null list, which clears the selection.
  void select(const std::vector<MorvekFile *> &selection) {
    GList *list = nullptr;
    for (MorvekFile *f : selection) list = g_list_append(list, f);
    morvek_component_set_selected_files(MORVEK_COMPONENT(launcher), list);
    g_list_free(list);
  }

  GtkAction *action(const char *name) {
    // The UI manager owns this list, so it is walked and not freed. The first group that knows the
    // name wins.
    GList *groups = gtk_ui_manager_get_action_groups(ui);
    for (GList *l = groups; l; l = l->next)
      if (GtkAction *a = gtk_action_group_get_action(GTK_ACTION_GROUP(l->data), name)) return a;
    ADD_FAILURE() << "no action " << name;
    return nullptr;
  }
  // Works for string properties only. g_object_get hands out a copy that must be freed, and a null
  // value comes back as an empty string.
  std::string property(const char *name, const char *prop) {
    gchar *value = nullptr;
    g_object_get(action(name), prop, &value, nullptr);
    std::string out = value ? value : "";
    g_free(value);
    return out;
  }
  // Used to list actions whose names are not known beforehand, which action() cannot look up.
  // Gives null when the launcher has added no group of that name.
  GtkActionGroup *launcher_group() {
    for (GList *l = gtk_ui_manager_get_action_groups(ui); l; l = l->next)
      if (g_strcmp0(gtk_action_group_get_name(GTK_ACTION_GROUP(l->data)), "MorvekLauncher") == 0)
        return GTK_ACTION_GROUP(l->data);
    return nullptr;
  }
  bool visible(const char *name) { return gtk_action_get_visible(action(name)); }

  // Answers the next question dialog with the button labelled label (or cancels it).
  static void answer_dialog(std::string *seen_label, bool accept) {
    // This has to be armed before the action is activated, since the activation returns only once
    // the dialog has been answered. seen_label must stay alive until then, because the timer
    // writes to it.
    struct Answer {
      std::string *seen;
      bool accept;
    };
    // The state lives on the heap because the callback runs after this function has returned. It
    // is freed on the one path that also removes the timer, while every earlier tick finds no
    // dialog and asks to be called again in 50 ms.
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          auto *answer = static_cast<Answer *>(data);
          GList *toplevels = gtk_window_list_toplevels();
          GtkDialog *dialog = nullptr;
          for (GList *l = toplevels; l; l = l->next)
            if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
              dialog = GTK_DIALOG(l->data);
          // Frees the list alone, as the windows in it are not owned by the caller.
          g_list_free(toplevels);
          if (!dialog) return G_SOURCE_CONTINUE;
          GtkWidget *button = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_YES);
          // The label is copied before the response is sent, since the response may end the dialog
          // together with its button.
          if (button) *answer->seen = gtk_button_get_label(GTK_BUTTON(button));
          gtk_dialog_response(dialog, answer->accept ? GTK_RESPONSE_YES : GTK_RESPONSE_CANCEL);
          delete answer;
          return G_SOURCE_REMOVE;
        },
        new Answer{seen_label, accept});
  }

  TempDir dir;
  GtkUIManager *ui = nullptr;
  MorvekLauncher *launcher = nullptr;
  std::vector<MorvekFile *> files;
};

// Follows one default application through its label, the singular and plural tooltips, and a
// single run that receives both files.
TEST_F(FileLauncher, DefaultApplicationNamesOpenAndRunsWithTheSelection) {
  write_file(dir / "note.txt", "hello\n");
  write_file(dir / "more.txt", "again\n");
  MorvekFile *note = file(dir / "note.txt");
  MorvekFile *more = file(dir / "more.txt");

  select({note});
  EXPECT_EQ(property("open", "label"), "Recorder");
  EXPECT_EQ(property("open", "tooltip"), "Use \"Recorder\" to open the selected file");
  EXPECT_FALSE(visible("open-in-new-window"));

  select({note, more});
  EXPECT_EQ(property("open", "tooltip"), "Use \"Recorder\" to open the selected files");
  // An equal selection is no change.
  int notified = 0;
  // Connected after the pair has been selected, so the counter sees only the repeated selection.
  // The plus sign turns the lambda into the plain function pointer that G_CALLBACK needs.
  g_signal_connect(launcher, "notify::selected-files",
                   G_CALLBACK(+[](GObject *, GParamSpec *, gpointer n) { ++*static_cast<int *>(n); }), &notified);
  select({note, more});
  EXPECT_EQ(notified, 0);

  gtk_action_activate(action("open"));
  const std::string recorded = home() + "/recorded";
  ASSERT_TRUE(
      wait_until([&] { return g_file_test(recorded.c_str(), G_FILE_TEST_EXISTS) && !read_file(recorded).empty(); }));
  // The wait above can end after the script's first line, so this gives it time to write the
  // second.
  run_main_loop_for(100);
  // The slash binds tighter than the plus, so each path is complete before its newline is added.
  EXPECT_EQ(read_file(recorded), dir / "note.txt" + "\n" + dir / "more.txt" + "\n");
  EXPECT_TRUE(errors.empty());
}

// Checks that a non-default handler can be started through its own action without starting the
// default one.
TEST_F(FileLauncher, OtherApplicationsGetTheirOwnActions) {
  write_file(dir / "note.txt", "hello\n");
  select({file(dir / "note.txt")});
  GtkAction *second = nullptr;
  GList *actions = gtk_action_group_list_actions(launcher_group());
  // The full names of these actions are left open, so the right one is found by the common prefix
  // together with its label.
  for (GList *l = actions; l; l = l->next)
    if (g_str_has_prefix(gtk_action_get_name(GTK_ACTION(l->data)), "morvek-launcher-addon-application") &&
        g_strcmp0(gtk_action_get_label(GTK_ACTION(l->data)), "Second") == 0)
      second = GTK_ACTION(l->data);
  g_list_free(actions);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(property("open", "label"), "Recorder");

  gtk_action_activate(second);
  const std::string recorded = home() + "/second";
  ASSERT_TRUE(
      wait_until([&] { return g_file_test(recorded.c_str(), G_FILE_TEST_EXISTS) && !read_file(recorded).empty(); }));
  EXPECT_EQ(read_file(recorded), dir / "note.txt" + "\n");
  EXPECT_FALSE(g_file_test((home() + "/recorded").c_str(), G_FILE_TEST_EXISTS));
}

// Three files are selected, with the one that has no application in the middle, so that there is a
// file on each side of the question.
TEST_F(FileLauncher, FileWithoutDefaultApplicationAsksAndEndsTheGrouping) {
  write_file(dir / "first.txt", "a\n");
  // The explicit length of 5 keeps the zero byte and the byte after it. Built from the literal
  // alone, the string would end after three bytes.
  write_file(dir / "blob.qqq", std::string("\x01\x02\x03\x00\xff", 5));
  write_file(dir / "last.txt", "b\n");
  select({file(dir / "first.txt"), file(dir / "blob.qqq"), file(dir / "last.txt")});
  EXPECT_EQ(property("open", "label"), "_Open With Default Applications");

  gtk_action_activate(action("open"));
  EXPECT_EQ(open_with_asked, std::vector<std::string>({"blob.qqq"}));
  // The group made before the question still runs, without the file after it.
  const std::string recorded = home() + "/recorded";
  ASSERT_TRUE(
      wait_until([&] { return g_file_test(recorded.c_str(), G_FILE_TEST_EXISTS) && !read_file(recorded).empty(); }));
  // Leaves time for a wrong second run to show. The script overwrites its output, so last.txt
  // would then appear in place of first.txt.
  run_main_loop_for(100);
  EXPECT_EQ(read_file(recorded), dir / "first.txt" + "\n");
}

// a.sh runs, b.sh fails to start, and c.sh must then be left alone, with one error that names
// b.sh.
TEST_F(FileLauncher, ExecutablesRunInOrderAndStopAtTheFirstFailure) {
  write_script(dir / "a.sh", "touch \"$HOME/ran-a\"\n");
  // A missing interpreter makes the spawn itself fail.
  write_file(dir / "b.sh", "#!/nonexistent/interpreter\n");
  g_chmod((dir / "b.sh").c_str(), 0755);
  write_script(dir / "c.sh", "touch \"$HOME/ran-c\"\n");
  select({file(dir / "a.sh"), file(dir / "b.sh"), file(dir / "c.sh")});

  EXPECT_EQ(property("open", "label"), "_Execute");
  EXPECT_EQ(property("open", "stock-id"), GTK_STOCK_EXECUTE);
  EXPECT_EQ(property("open", "tooltip"), "Execute the selected files");

  gtk_action_activate(action("open"));
  const std::string ran_a = home() + "/ran-a";
  EXPECT_TRUE(wait_until([&] { return g_file_test(ran_a.c_str(), G_FILE_TEST_EXISTS); }));
  // Waits for something that must not happen: a c.sh started by mistake would have left its file
  // by now.
  run_main_loop_for(300);
  EXPECT_FALSE(g_file_test((home() + "/ran-c").c_str(), G_FILE_TEST_EXISTS));
  // ASSERT stops the test here when the count is wrong, so errors[0] is not read from an empty
  // vector.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Failed to execute file \"b.sh\"");
}

// Two folders turn "open" into an offer of new windows, which depends on the answer to a question.
TEST_F(FileLauncher, SeveralFoldersAskBeforeOpeningWindows) {
  g_mkdir((dir / "one").c_str(), 0755);
  g_mkdir((dir / "two").c_str(), 0755);
  select({file(dir / "one"), file(dir / "two")});
  EXPECT_EQ(property("open", "label"), "Open in 2 New Windows");
  EXPECT_EQ(property("open", "tooltip"), "Open the selected directories in 2 new windows");
  EXPECT_TRUE(gtk_action_get_sensitive(action("open")));
  EXPECT_FALSE(gtk_action_get_sensitive(action("open-in-new-window")));

  for (bool accept : {false, true}) {
    SCOPED_TRACE(accept ? "accepted" : "cancelled");
    opened_windows.clear();
    std::string button;
    answer_dialog(&button, accept);
    gtk_action_activate(action("open"));
    EXPECT_EQ(button, "Open 2 New Windows");
    // No wait is needed, as the dialog is answered and the windows are opened before the
    // activation returns. Cancelling must open none, and accepting opens both in selection order.
    EXPECT_EQ(opened_windows, accept ? std::vector<std::string>({"one", "two"}) : std::vector<std::string>());
  }
}

TEST_F(FileLauncher, SingleFolderNavigatesUnlessNewWindowsArePreferred) {
  g_mkdir((dir / "sub").c_str(), 0755);
  MorvekFile *current = file(dir.path());
  MorvekFile *sub = file(dir / "sub");
  MorvekFile *changed_to = nullptr;
  // Stores the directory without a reference. It is compared by address with sub, which the
  // fixture keeps alive.
  g_signal_connect(launcher, "change-directory", G_CALLBACK(+[](MorvekNavigator *, MorvekFile *d, gpointer out) {
                     *static_cast<MorvekFile **>(out) = d;
                   }),
                   &changed_to);
  morvek_navigator_set_current_directory(MORVEK_NAVIGATOR(launcher), current);

  for (bool always_new : {false, true}) {
    SCOPED_TRACE(always_new ? "always new window" : "same window");
    g_object_set(morvek_preferences_get_default(), "always-new-window", gboolean(always_new), nullptr);
    changed_to = nullptr;
    opened_windows.clear();
    // An equal selection counts as no change, so selecting sub again in the second round would
    // leave the actions as they were. Clearing it first makes them follow the new preference.
    select({});
    select({sub});
    EXPECT_EQ(property("open", "label"), "_Open");
    EXPECT_EQ(visible("open-in-new-window"), !always_new);
    EXPECT_EQ(visible("open-in-same-window"), always_new);
    EXPECT_TRUE(gtk_action_get_sensitive(action("open-in-same-window")));
    gtk_action_activate(action("open"));
    if (always_new) {
      EXPECT_EQ(changed_to, nullptr);
      EXPECT_EQ(opened_windows, std::vector<std::string>({"sub"}));
      // Asked for explicitly, the same window is used.
      gtk_action_activate(action("open-in-same-window"));
      EXPECT_EQ(changed_to, sub);
    } else {
      EXPECT_EQ(changed_to, sub);
      EXPECT_TRUE(opened_windows.empty());
    }
  }
}

TEST_F(FileLauncher, NewProcessGetsTheFolderUriAsItsOnlyArgument) {
  // A name that a shell would split or expand must arrive whole.
  const std::string name = "it's $HOME; two words";
  g_mkdir((dir / name).c_str(), 0755);
  const std::string program = home() + "/program.sh";
  write_script(program, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$HOME/program-args\"\n");
  // The recording script stands in for the program itself, so opening a window in a new process
  // runs it with the real arguments.
  morvek_startup_set_program_name(program.c_str());
  g_object_set(morvek_preferences_get_default(), "in-new-process", TRUE, nullptr);

  // A list of one element on the stack is enough, as its links are null and the file belongs to
  // the fixture.
  GList one = {file(dir / name), nullptr, nullptr};
  morvek_launcher_open_in_new_windows(launcher, &one);
  const std::string recorded = home() + "/program-args";
  ASSERT_TRUE(
      wait_until([&] { return g_file_test(recorded.c_str(), G_FILE_TEST_EXISTS) && !read_file(recorded).empty(); }));
  gchar *uri = g_filename_to_uri((dir / name).c_str(), nullptr, nullptr);
  // The URI escapes the spaces, so the name ends in "two%20words". A name split by a shell would
  // give more than one line, and an expanded $HOME would give a different one.
  EXPECT_EQ(read_file(recorded), std::string(uri) + "\n");
  g_free(uri);
  EXPECT_TRUE(opened_windows.empty());
}

TEST_F(FileLauncher, SendtoHandlersMatchingTheSelectionRunWithIt) {
  const std::string sendto = home() + "/.local/share/Morvek/sendto";
  g_mkdir_with_parents(sendto.c_str(), 0755);
  const std::string script = home() + "/sendto.sh";
  write_script(script, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$HOME/sent\"\n");
  write_file(sendto + "/box.desktop",
             "[Desktop Entry]\nType=Application\nName=Box\nExec=" + script + " %F\nMimeType=text/plain;\n");
  write_file(dir / "note.txt", "x\n");
  select({file(dir / "note.txt")});
  GtkAction *box = nullptr;
  // The handler's action may turn up after select has returned, so the group is listed again on
  // each poll. box is borrowed from the group and outlives the freed list.
  ASSERT_TRUE(wait_until([&] {
    GList *actions = gtk_action_group_list_actions(launcher_group());
    for (GList *l = actions; l; l = l->next)
      if (g_str_has_prefix(gtk_action_get_name(GTK_ACTION(l->data)), "morvek-launcher-sendto") &&
          g_strcmp0(gtk_action_get_label(GTK_ACTION(l->data)), "Box") == 0)
        box = GTK_ACTION(l->data);
    g_list_free(actions);
    return box != nullptr;
  }));
  EXPECT_EQ(property(gtk_action_get_name(box), "tooltip"), "Send the selected file to \"Box\"");
  gtk_action_activate(box);
  const std::string recorded = home() + "/sent";
  ASSERT_TRUE(
      wait_until([&] { return g_file_test(recorded.c_str(), G_FILE_TEST_EXISTS) && !read_file(recorded).empty(); }));
  EXPECT_EQ(read_file(recorded), dir / "note.txt" + "\n");
}

TEST_F(FileLauncher, DesktopLinkOfferedOnlyForLocalFiles) {
  write_file(dir / "local.txt", "x");
  const std::string trash = home() + "/.local/share/Trash";
  g_mkdir_with_parents((trash + "/files").c_str(), 0700);
  g_mkdir_with_parents((trash + "/info").c_str(), 0700);
  write_file(trash + "/files/gone.txt", "x");
  // A trashed file is a pair, with the content under files and a .trashinfo of the same name under
  // info that records where it came from.
  write_file(trash + "/info/gone.txt.trashinfo",
             "[Trash Info]\nPath=" + dir / "gone.txt" + "\nDeletionDate=2024-01-01T00:00:00\n");
  MorvekFile *local = file(dir / "local.txt");
  GError *error = nullptr;
  MorvekFile *trashed = morvek_file_get_for_uri("trash:///0-gone.txt", &error);
  ASSERT_NE(trashed, nullptr) << (error ? error->message : "");
  // Hands the reference to TearDown, like the files made by file().
  files.push_back(trashed);

  select({local});
  run_main_loop_for(400);
  EXPECT_TRUE(visible("sendto-desktop"));
  EXPECT_EQ(property("sendto-desktop", "label"), "Desktop (Create Link)");

  select({local, trashed});
  // A fixed wait lets late updates settle before the state is read. One file that is not local
  // hides the action for the whole selection, while the label still follows the count of two.
  run_main_loop_for(400);
  EXPECT_FALSE(visible("sendto-desktop"));
  EXPECT_EQ(property("sendto-desktop", "label"), "Desktop (Create Links)");
}

}  // namespace
