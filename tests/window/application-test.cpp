/*
 * Runs the application object against real files, a real trash folder and real dialogs. The
 * fixture gets the application before each test and afterwards releases it and removes the trash,
 * so entries do not carry over. File jobs go on after the call that starts them, so the tests run
 * the main loop until the files and dialogs reach the expected state. Questions hold up the call
 * that asks them; an Answerer created beforehand replies from a timer while that call waits.
 */
#include "window/application.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "browser/startup.h"
#include "dialogs/progress-dialog.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "vfs/io-trash.h"
#include "vfs/vfs.h"
#include "window/window.h"

using morvek::test::run_main_loop_for;
using morvek::test::wait_until;

using namespace morvek::test;

namespace {

// Copies the URI and frees the original; a null one becomes an empty string.
std::string text_of(MorvekVfsPath *path) {
  gchar *s = morvek_vfs_path_dup_uri(path);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// The caller owns the returned path and has to unref it.
MorvekVfsPath *path_of(const std::string &s) { return morvek_vfs_path_new(s.c_str(), nullptr); }

// lstat does not follow links, so a dangling symbolic link counts as existing. Any failure counts
// as absent.
bool exists(const std::string &path) {
  struct stat sb {};
  return lstat(path.c_str(), &sb) == 0;
}

// The visible dialogs other than progress dialogs (questions and errors).
std::vector<GtkWidget *> message_dialogs() {
  // The pointers are borrowed: they hold only until the main loop runs again or a dialog is
  // answered, so callers fetch the list anew each time.
  std::vector<GtkWidget *> out;
  GList *toplevels = gtk_window_list_toplevels();
  for (GList *lp = toplevels; lp; lp = lp->next)
    if (GTK_IS_DIALOG(lp->data) && !MORVEK_IS_PROGRESS_DIALOG(lp->data) && gtk_widget_get_visible(GTK_WIDGET(lp->data)))
      out.push_back(GTK_WIDGET(lp->data));
  g_list_free(toplevels);
  return out;
}

// A message dialog's primary text, else the title.
std::string primary_text(GtkWidget *dialog) {
  // Both branches leave an allocated copy or null here, so a single g_free serves them. A dialog
  // without a title gives an empty string.
  gchar *text = nullptr;
  if (GTK_IS_MESSAGE_DIALOG(dialog))
    g_object_get(dialog, "text", &text, nullptr);
  else
    text = g_strdup(gtk_window_get_title(GTK_WINDOW(dialog)));
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Answers each question that appears with the next response, recording its text.
struct Answerer {
  // Used in order: the number of texts in asked is the index of the next response, so the two
  // vectors stay in step.
  std::vector<gint> responses;
  std::vector<std::string> asked;
  // Questions wait until this holds.
  std::function<bool()> wait_for;
  guint id = 0;
  // The timer holds this object's address, so an Answerer must stay where it was built. It first
  // looks for a dialog 20 ms later, which leaves time to set wait_for.
  explicit Answerer(std::vector<gint> r) : responses(std::move(r)) { id = g_timeout_add(20, tick, this); }
  // Valid because tick never ends its own source; a source that was already gone would make
  // g_source_remove complain.
  ~Answerer() { g_source_remove(id); }
  // Looks at the visible dialogs every 20 ms and answers those for which a response is left. With
  // {YES, CANCEL} the first question gets YES and the second CANCEL.
  static gboolean tick(gpointer data) {
    auto *self = static_cast<Answerer *>(data);
    if (self->wait_for && !self->wait_for()) return G_SOURCE_CONTINUE;
    for (GtkWidget *dialog : message_dialogs()) {
      // Once the responses are used up, further dialogs are neither recorded nor answered.
      if (self->asked.size() >= self->responses.size()) break;
      const gint response = self->responses[self->asked.size()];
      // The text is taken before the response is sent, since the response may destroy the dialog.
      self->asked.push_back(primary_text(dialog));
      gtk_dialog_response(GTK_DIALOG(dialog), response);
    }
    return G_SOURCE_CONTINUE;
  }
};

// Unlike message_dialogs this also lists hidden dialogs, which is how a test gets hold of one
// before its delay has passed. The toplevels are those of the whole process, so the application
// passed in plays no part.
std::vector<GtkWidget *> progress_dialogs(MorvekApplication *) {
  std::vector<GtkWidget *> out;
  GList *toplevels = gtk_window_list_toplevels();
  for (GList *lp = toplevels; lp; lp = lp->next)
    if (MORVEK_IS_PROGRESS_DIALOG(lp->data)) out.push_back(GTK_WIDGET(lp->data));
  g_list_free(toplevels);
  return out;
}

class Application : public ::testing::Test {
 protected:
  // Done once for all tests of the suite, before the first application is made.
  static void SetUpTestSuite() {
    morvek_vfs_init();
    morvek_startup_register_transforms();
  }
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    application = morvek_application_get_default();
    gchar *t = _morvek_vfs_io_trash_get_trash_dir(0, nullptr);
    trash = t;
    g_free(t);
  }
  void TearDown() override {
    // Null when SetUp skipped the test, or when the test released the application itself.
    if (application) g_object_unref(application);
    remove_tree(trash);
  }

  // A trash entry named entry whose record names original (already escaped for the record).
  std::string trash_entry(const std::string &entry, const std::string &escaped_original) {
    g_mkdir_with_parents((trash + "/files").c_str(), 0700);
    g_mkdir_with_parents((trash + "/info").c_str(), 0700);
    // The content names the entry, so a restored file can be told from any other.
    write_file(trash + "/files/" + entry, "trashed " + entry);
    // The record follows the desktop trash format, where the original path is percent-encoded; the
    // caller passes it encoded already.
    write_file(trash + "/info/" + entry + ".trashinfo",
               "[Trash Info]\nPath=" + escaped_original + "\nDeletionDate=2020-01-02T03:04:05\n");
    return entry_uri(entry);
  }

  // The trash URI of the entry, as the trash lists it.
  std::string entry_uri(const std::string &entry) {
    // Lists the trash root and returns the URI that contains the entry's name, or an empty string
    // if none does. The match is a plain substring and the last one wins, so names used together
    // in one test must not contain each other.
    MorvekVfsPath *root = morvek_vfs_path_get_for_trash();
    GList *infos = morvek_vfs_listdir_sync(root, nullptr);
    morvek_vfs_path_unref(root);
    std::string uri;
    for (GList *lp = infos; lp; lp = lp->next) {
      auto *info = static_cast<MorvekVfsInfo *>(lp->data);
      gchar *name = g_path_get_basename(text_of(info->path).c_str());
      if (text_of(info->path).find(entry) != std::string::npos) uri = text_of(info->path);
      g_free(name);
    }
    morvek_vfs_info_list_free(infos);
    return uri;
  }

  // Holds the reference obtained in SetUp. A test that drops it has to set this to null, or
  // TearDown would release it a second time.
  MorvekApplication *application = nullptr;
  std::string trash;
  TempDir dir;
};

// The accelerators are saved when the application goes. On a disk too full for the new map, the
// file the user has must stay as it was, not be cut where the disk ran out.
TEST_F(Application, AcceleratorsThatCannotBeSavedWholeLeaveTheFileAsItWas) {
  const std::string folder = std::string(g_get_user_config_dir()) + "/Morvek";
  ASSERT_EQ(g_mkdir_with_parents(folder.c_str(), 0700), 0);
  // One page: the old file fills it, the new map needs more.
  if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4k") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  const std::string file = folder + "/accels.scm";
  const std::string before = "(gtk_accel_path \"<Actions>/MorvekWindow/open-new-window\" \"<Primary><Alt>k\")\n";
  write_file(file, before);
  // Each path is at least 35 characters long, so 200 of them come to 7000 bytes or more and cannot
  // fit the 4096 bytes of the mount.
  for (int n = 0; n < 200; ++n)
    gtk_accel_map_add_entry(("<Actions>/AcceleratorsTest/action-" + std::to_string(n)).c_str(), 0, GdkModifierType(0));
  // The capture must be in place before the application goes, because the failed save logs its
  // warning from within that release.
  LogCapture log({"Morvek"});
  log.expect("Morvek", G_LOG_LEVEL_WARNING, "Failed to save the accelerators*");
  g_object_unref(application);
  application = nullptr;
  log.check();
  gchar *after = nullptr;
  EXPECT_TRUE(g_file_get_contents(file.c_str(), &after, nullptr, nullptr));
  EXPECT_EQ(std::string(after ? after : ""), before);
  g_free(after);
  // Detaching works even if something still has the folder open. From here on the same path leads
  // to the ordinary folder beneath the mount, which has room.
  umount2(folder.c_str(), MNT_DETACH);

  // With room, the map is written whole.
  application = morvek_application_get_default();
  g_object_unref(application);
  application = nullptr;
  after = nullptr;
  ASSERT_TRUE(g_file_get_contents(file.c_str(), &after, nullptr, nullptr));
  // An entry added above shows that the new map was written.
  EXPECT_NE(std::string(after).find("AcceleratorsTest/action-199"), std::string::npos);
  g_free(after);
}

// The target is the destination folder plus a name taken from the trash record. "with%20blank" is
// decoded to "with blank", while "a%0Ab" would contain a line break and so falls back to the
// entry's own name, "0-e3".
TEST_F(Application, TrashedSourcesAreNamedAfterTheirOriginalWhenThatNameIsUsable) {
  struct Case {
    const char *entry;
    const char *record_path;
    const char *expected_name;
  } cases[] = {
      {"e1", "/somewhere/report.txt", "report.txt"},
      {"e2", "/somewhere/with%20blank", "with blank"},
      // Otherwise the trash entry's own name: a control character, the root's "/", "." and "..".
      {"e3", "/somewhere/a%0Ab", "0-e3"},
      {"e4", "/", "0-e4"},
      {"e5", "/somewhere/..", "0-e5"},
      {"e6", "/somewhere/.", "0-e6"},
  };
  MorvekVfsPath *target = path_of(dir.path());
  for (const Case &c : cases) {
    const std::string uri = trash_entry(c.entry, c.record_path);
    ASSERT_FALSE(uri.empty()) << c.entry;
    MorvekVfsPath *source = path_of(uri);
    ASSERT_NE(source, nullptr) << uri;
    GError *error = nullptr;
    MorvekVfsPath *result = _morvek_application_target_for_source(source, target, &error);
    ASSERT_NE(result, nullptr) << c.entry;
    EXPECT_STREQ(morvek_vfs_path_get_name(result), c.expected_name) << c.entry;
    // Compares pointers: the parent must be the very path object passed in as the target.
    EXPECT_EQ(morvek_vfs_path_get_parent(result), target);
    morvek_vfs_path_unref(result);
    morvek_vfs_path_unref(source);
  }

  // The root has no name to give to a target, so the call must return null and set an error.
  MorvekVfsPath *root = morvek_vfs_path_get_for_root();
  GError *error = nullptr;
  EXPECT_EQ(_morvek_application_target_for_source(root, target, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_INVAL));
  g_error_free(error);
  morvek_vfs_path_unref(root);
  morvek_vfs_path_unref(target);
}

TEST_F(Application, TheLastHeldWindowEndsTheMainLoopUnlessADaemonRuns) {
  GtkWidget *a = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *b = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Taking a window makes the application count it, and destroying the window is all it takes to
  // be let go again.
  morvek_application_take_window(application, GTK_WINDOW(a));
  morvek_application_take_window(application, GTK_WINDOW(b));
  EXPECT_TRUE(morvek_application_has_windows(application));
  // Plain windows are held but are no browser windows.
  EXPECT_EQ(morvek_application_get_windows(application), nullptr);

  // Static because a lambda passed as a C callback cannot capture. It is set again on the next
  // line because a static keeps its value if the test is repeated.
  static int destroyed_in_loop;
  destroyed_in_loop = 0;
  g_timeout_add(
      10,
      [](gpointer w) -> gboolean {
        ++destroyed_in_loop;
        gtk_widget_destroy(GTK_WIDGET(w));
        return G_SOURCE_REMOVE;
      },
      a);
  g_timeout_add(
      30,
      [](gpointer w) -> gboolean {
        ++destroyed_in_loop;
        gtk_widget_destroy(GTK_WIDGET(w));
        return G_SOURCE_REMOVE;
      },
      b);
  // Keeps a loop that fails to end from hanging the run: after five seconds it records a failure
  // and quits.
  const guint guard = g_timeout_add(
      5000,
      [](gpointer) -> gboolean {
        ADD_FAILURE() << "the main loop did not end with the last window";
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  // Left in place, the guard would go off in a later main loop and fail a test that did nothing
  // wrong.
  g_source_remove(guard);
  EXPECT_EQ(destroyed_in_loop, 2);
  EXPECT_FALSE(morvek_application_has_windows(application));

  // A daemon outlives its windows: the loop only ends through the guard.
  morvek_application_set_daemon(application, TRUE);
  GtkWidget *c = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  morvek_application_take_window(application, GTK_WINDOW(c));
  static bool guard_fired;
  guard_fired = false;
  g_timeout_add(
      10,
      [](gpointer w) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(w));
        return G_SOURCE_REMOVE;
      },
      c);
  // Here the guard is the expected way out. The window goes at 10 ms, so reaching 300 ms shows
  // that the loop went on without any window.
  g_timeout_add(
      300,
      [](gpointer) -> gboolean {
        guard_fired = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  EXPECT_TRUE(guard_fired);
  morvek_application_set_daemon(application, FALSE);
}

TEST_F(Application, ProgressDialogsAppearOnlyForJobsLongerThanTheDelay) {
  write_file(dir / "small", "abc");
  g_mkdir((dir / "into").c_str(), 0755);
  MorvekVfsPath *small = path_of(dir / "small");
  MorvekVfsPath *into = path_of(dir / "into");
  // A one-element list built on the stack as data, next and previous. It only borrows the path,
  // and must not be passed to g_list_free.
  GList sources = {small, nullptr, nullptr};

  // A quick job: its dialog is destroyed with the job's end, never having been shown.
  morvek_application_copy_into(application, nullptr, &sources, into, nullptr);
  // The dialog is created hidden together with the job, so it can be found straight after the
  // call.
  auto dialogs = progress_dialogs(application);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_FALSE(gtk_widget_get_visible(dialogs[0]));
  EXPECT_TRUE(wait_until([&] { return progress_dialogs(application).empty(); }, 5000));
  // Runs past the 750 ms delay, so a timer left behind by the finished job would go off here, on a
  // dialog that is already destroyed.
  run_main_loop_for(900);
  EXPECT_EQ(read_file(dir / "into/small"), "abc");

  // A job that takes longer (its "new-files" handler keeps it from finishing for a second) shows its
  // dialog at about 750 ms. The next job gets a timer of its own.
  GClosure *slow = g_cclosure_new(G_CALLBACK(+[](MorvekVfsJob *, GList *, gpointer) { run_main_loop_for(1200); }), nullptr, nullptr);
  // A new closure has a floating reference. Taking one and then sinking leaves the test with
  // exactly one of its own, so the closure outlives both rounds until the unref below.
  g_closure_ref(slow);
  g_closure_sink(slow);
  for (int round = 0; round < 2; ++round) {
    const gint64 start = g_get_monotonic_time();
    static gint64 shown_at;
    shown_at = 0;
    // Removes the copy from the job before, which would otherwise be in the way and raise a
    // question about replacing it.
    g_remove((dir / "into/small").c_str());
    morvek_application_copy_into(application, nullptr, &sources, into, slow);
    dialogs = progress_dialogs(application);
    ASSERT_EQ(dialogs.size(), 1u) << round;
    GtkWidget *dialog = dialogs[0];
    g_signal_connect(dialog, "show", G_CALLBACK(+[](GtkWidget *) { shown_at = g_get_monotonic_time(); }), nullptr);
    // GLib sets the local variable to null when the dialog is finalised, and the wait below
    // watches for that.
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer *>(&dialog));
    EXPECT_TRUE(wait_until([&] { return dialog == nullptr; }, 5000)) << round;
    // If the dialog outlived the wait, GLib must be told to forget the variable before it goes out
    // of scope.
    if (dialog) g_object_remove_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer *>(&dialog));
    ASSERT_NE(shown_at, 0) << round;
    const gint64 elapsed_ms = (shown_at - start) / 1000;
    // The monotonic clock counts microseconds, hence the division by 1000. The lower bound leaves
    // 50 ms of slack below the 750 ms delay.
    EXPECT_GE(elapsed_ms, 700) << round;
    EXPECT_LE(elapsed_ms, 4000) << round;  // a loaded or instrumented build delays the timer, never hastens it
  }
  g_closure_unref(slow);
  EXPECT_TRUE(wait_until([&] { return message_dialogs().empty(); }, 3000));
  EXPECT_EQ(read_file(dir / "into/small"), "abc");
  morvek_vfs_path_unref(small);
  morvek_vfs_path_unref(into);
}

// First an ordinary file: it leaves its folder for the trash without a question and gets a record
// there. Then the same file is deleted from within the trash, which is final and therefore asked
// about.
TEST_F(Application, DeletingMovesToTheTrashOrAsksForGoodInsideIt) {
  write_file(dir / "doomed", "x");
  MorvekVfsPath *path = path_of(dir / "doomed");
  MorvekFile *file = morvek_file_get_for_path(path, nullptr);
  ASSERT_NE(file, nullptr);
  GList files = {file, nullptr, nullptr};
  morvek_application_unlink_files(application, nullptr, &files);
  // Waits for the dialog as well as the file, because the job is over only when its progress
  // dialog is gone.
  EXPECT_TRUE(wait_until([&] { return !exists(dir / "doomed") && progress_dialogs(application).empty(); }, 5000));
  const std::string uri = entry_uri("doomed");
  ASSERT_FALSE(uri.empty());
  EXPECT_TRUE(exists(trash + "/info/doomed.trashinfo"));
  g_object_unref(file);
  morvek_vfs_path_unref(path);

  // A trashed file is deleted for good, after the question; cancel first, then yes.
  MorvekVfsPath *trashed = path_of(uri);
  MorvekFile *trashed_file = morvek_file_get_for_path(trashed, nullptr);
  ASSERT_NE(trashed_file, nullptr);
  GList trashed_files = {trashed_file, nullptr, nullptr};
  {
    // Has to exist before the call below, which returns only after its question is answered; that
    // is why asked can be checked right after it.
    Answerer answer({GTK_RESPONSE_CANCEL});
    morvek_application_unlink_files(application, nullptr, &trashed_files);
    ASSERT_EQ(answer.asked.size(), 1u);
    EXPECT_EQ(answer.asked[0], "Are you sure that you want to\npermanently delete \"doomed\"?");
  }
  // Gives a job started in spite of the cancel the time to do its damage before the check.
  run_main_loop_for(200);
  EXPECT_TRUE(exists(trash + "/files/doomed"));
  {
    Answerer answer({GTK_RESPONSE_YES});
    morvek_application_unlink_files(application, nullptr, &trashed_files);
    EXPECT_EQ(answer.asked.size(), 1u);
  }
  // The entry goes first, its record after it.
  EXPECT_TRUE(
      wait_until([&] { return !exists(trash + "/files/doomed") && !exists(trash + "/info/doomed.trashinfo"); }, 5000));
  g_object_unref(trashed_file);
  morvek_vfs_path_unref(trashed);
}

// The questions come in the order of the files, one for each missing folder, before anything is
// moved. A cancel at the second one also keeps the first file in the trash, although its folder
// was agreed to.
TEST_F(Application, RestoringAsksForEachMissingFolderAndCancelRestoresNothing) {
  const std::string gone1 = dir / "gone1";
  const std::string gone2 = dir / "gone2";
  const std::string u1 = trash_entry("r1", gone1 + "/one");
  const std::string u2 = trash_entry("r2", gone2 + "/two");
  MorvekVfsPath *p1 = path_of(u1);
  MorvekVfsPath *p2 = path_of(u2);
  MorvekFile *f1 = morvek_file_get_for_path(p1, nullptr);
  MorvekFile *f2 = morvek_file_get_for_path(p2, nullptr);
  ASSERT_TRUE(f1 && f2);
  GList *files = g_list_append(g_list_append(nullptr, f1), f2);
  {
    Answerer answer({GTK_RESPONSE_YES, GTK_RESPONSE_CANCEL});
    morvek_application_restore_files(application, nullptr, files, nullptr);
    ASSERT_EQ(answer.asked.size(), 2u);
    EXPECT_EQ(answer.asked[0], "Create the folder \"gone1\"?");
    EXPECT_EQ(answer.asked[1], "Create the folder \"gone2\"?");
  }
  // No job may have been started, so after a while there is neither a progress dialog nor a moved
  // file.
  run_main_loop_for(300);
  EXPECT_TRUE(progress_dialogs(application).empty());
  EXPECT_TRUE(exists(trash + "/files/r1"));
  EXPECT_TRUE(exists(trash + "/files/r2"));
  EXPECT_FALSE(exists(gone1 + "/one"));

  // Both folders may be made now; the first exists already, so only one question remains.
  {
    Answerer answer({GTK_RESPONSE_YES});
    morvek_application_restore_files(application, nullptr, files, nullptr);
    EXPECT_EQ(answer.asked.size(), 1u);
  }
  EXPECT_TRUE(wait_until([&] { return exists(gone1 + "/one") && exists(gone2 + "/two"); }, 5000));
  // The content written by trash_entry proves that the second file came back from its own entry.
  EXPECT_EQ(read_file(gone2 + "/two"), "trashed r2");
  // The record goes with the file, or the trash would keep listing something it no longer holds.
  EXPECT_FALSE(exists(trash + "/info/r1.trashinfo"));
  // The list never owned the files, so their references are dropped one by one.
  g_list_free(files);
  g_object_unref(f1);
  g_object_unref(f2);
  morvek_vfs_path_unref(p1);
  morvek_vfs_path_unref(p2);
}

// One bad name fails the whole call. The folder before it is valid and would open a window, so an
// empty window list shows that nothing is opened until every name has been resolved.
TEST_F(Application, ANameThatDoesNotResolveFailsWithItsNameAndLaunchesNothing) {
  g_mkdir((dir / "folder").c_str(), 0755);
  // The array ends with null, which is how the function knows its length.
  gchar *names[] = {const_cast<gchar *>("folder"), const_cast<gchar *>("foo:bar baz%"), nullptr};
  GError *error = nullptr;
  // The failure is also shown in a dialog, which needs an answer before the call can return.
  Answerer answer({GTK_RESPONSE_OK});
  EXPECT_FALSE(morvek_application_process_filenames(application, dir.path().c_str(), names, nullptr, &error));
  ASSERT_NE(error, nullptr);
  // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
  // reason after the colon open.
  EXPECT_EQ(std::string(error->message).rfind("Failed to open \"foo:bar baz%\": ", 0), 0u) << error->message;
  g_error_free(error);
  EXPECT_EQ(answer.asked.size(), 1u);
  EXPECT_EQ(morvek_application_get_windows(application), nullptr);
}

}  // namespace
