/*
 * Runs real file jobs in a temporary directory and checks what the progress dialog shows, asks and
 * responds. A test launches a job, wraps its dialog in Watched, whose signal handlers record what
 * happens, and queues answers for the expected question dialogs in a DialogDriver. Only then does
 * it wait with wait_until for the dialog to be destroyed or the job to finish, so handlers and
 * answers must be in place before that wait. A response of GTK_RESPONSE_ACCEPT stands for a job
 * that ended by itself, another one for a dismissal.
 */
#include "dialogs/progress-dialog.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/widget-helpers.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "vfs/vfs.h"

using morvek::test::run_main_loop_for;
using morvek::test::wait_until;

using namespace morvek::test;

namespace {

// Labels are compared raw, so callers pass the mnemonic underscore ("_Yes") or the stock id
// (GTK_STOCK_CLOSE), not the text on screen. Without a match the test is marked failed but goes
// on, and the caller gets null.
GtkWidget *button_labelled(GtkWidget *dialog, const std::string &label) {
  GtkWidget *found = nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(dialog))));
  for (GList *l = children; l; l = l->next)
    if (GTK_IS_BUTTON(l->data) && label == gtk_button_get_label(GTK_BUTTON(l->data))) found = GTK_WIDGET(l->data);
  // Frees only the list cells; the buttons still belong to the dialog.
  g_list_free(children);
  EXPECT_NE(found, nullptr) << label;
  return found;
}

// Searches depth first and tests the widget itself before its children, so the first match in tree
// order wins and the search ends there. Returns null when nothing matches.
template <typename Pred>
GtkWidget *find_child(GtkWidget *widget, Pred pred) {
  if (pred(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget *found = nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList *l = children; l && !found; l = l->next) found = find_child(GTK_WIDGET(l->data), pred);
  g_list_free(children);
  return found;
}

// A progress dialog made the way the application makes one: hidden, with a title and an icon,
// destroyed on any response. It records the responses and what its widgets showed.
struct Watched {
  // No reference is held, so the pointer is good only while destroyed is false.
  GtkWidget *dialog;
  std::vector<gint> responses;
  bool destroyed = false;
  std::vector<std::string> infos;
  std::vector<double> fractions;

  // The handlers keep the address of this object, so it must stay where it was built for as long
  // as the dialog lives.
  explicit Watched(MorvekVfsJob *job) {
    dialog = morvek_progress_dialog_new_with_job(job);
    g_object_set(dialog, "title", "Copying files", "icon-name", "stock_folder-copy", nullptr);
    // The plus sign turns the captureless lambda into a plain function pointer, which G_CALLBACK
    // can cast. The response is recorded before the dialog is destroyed.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkWidget *d, gint response, Watched *self) {
                       self->responses.push_back(response);
                       gtk_widget_destroy(d);
                     }),
                     this);
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget *, Watched *self) { self->destroyed = true; }), this);
    // The info line is known by its ellipsis at the start, since its text changes while the job
    // runs.
    GtkWidget *info = find_child(dialog, [](GtkWidget *w) {
      return GTK_IS_LABEL(w) && gtk_label_get_ellipsize(GTK_LABEL(w)) == PANGO_ELLIPSIZE_START;
    });
    GtkWidget *bar = find_child(dialog, [](GtkWidget *w) { return GTK_IS_PROGRESS_BAR(w); });
    EXPECT_NE(info, nullptr);
    EXPECT_NE(bar, nullptr);
    // Only changes from here on are recorded; text set while the dialog was being built is not in
    // infos.
    g_signal_connect(info, "notify::label", G_CALLBACK(+[](GtkLabel *l, GParamSpec *, Watched *self) {
                       self->infos.emplace_back(gtk_label_get_text(l));
                     }),
                     this);
    g_signal_connect(bar, "notify::fraction", G_CALLBACK(+[](GtkProgressBar *b, GParamSpec *, Watched *self) {
                       self->fractions.push_back(gtk_progress_bar_get_fraction(b));
                     }),
                     this);
  }
  // A test that stops early may leave the dialog alive. Destroying it here, while the members
  // still exist, keeps its signals from reaching a dead object.
  ~Watched() {
    if (!destroyed) gtk_widget_destroy(dialog);
  }
};

class ProgressDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { morvek_vfs_init(); }
  void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  // A launched copy job (a new reference) of each pair.
  static MorvekVfsJob *copy(const std::vector<std::pair<std::string, std::string>> &pairs) {
    // The two lists run in parallel: the nth source is copied to the nth target.
    GList *sources = nullptr, *targets = nullptr;
    for (const auto &[s, t] : pairs) {
      sources = g_list_append(sources, morvek_vfs_path_new(s.c_str(), nullptr));
      targets = g_list_append(targets, morvek_vfs_path_new(t.c_str(), nullptr));
    }
    GError *error = nullptr;
    MorvekVfsJob *job = morvek_vfs_copy_files(sources, targets, &error);
    // An ASSERT cannot be used in a function that returns a value, so a failure is only noted here
    // and callers must check for null.
    EXPECT_NE(job, nullptr) << (error ? error->message : "");
    if (error) g_error_free(error);
    morvek_vfs_path_list_free(sources);
    morvek_vfs_path_list_free(targets);
    return job;
  }

  // The flag is written when the signal comes, so it must outlive the wait for the job.
  static bool job_finished_later(MorvekVfsJob *job, bool *flag) {
    g_signal_connect(job, "finished", G_CALLBACK(+[](MorvekVfsJob *, bool *f) { *f = true; }), flag);
    return true;
  }

  TempDir dir;
};

TEST(ProgressDialogEstimate, TimeLeftIsGivenInTheLargestUnitThatFits) {
  struct Case {
    gulong elapsed_ms;
    double percent;
    const char *text;
  };
  // The time left is elapsed * (100 - percent) / percent: 120 s at 10 % gives 120 * 90 / 10 = 1080
  // s, or 18 minutes. Exactly 60 s stays in seconds and 3600 s in minutes; 61 s is already 1
  // minute. Less than a second left, or a percentage of 0 or 100, gives a single space.
  const Case cases[] = {
      {10000, 50, "(10 seconds remaining)"},
      {120000, 10, "(18 minutes remaining)"},
      {3600000, 50, "(60 minutes remaining)"},
      {60000, 50, "(60 seconds remaining)"},
      {61000, 50, "(1 minute remaining)"},
      {7200000, 50, "(2 hours remaining)"},
      {1000, 50, "(1 second remaining)"},
      {900, 50, " "},
      {10000, 0, " "},
      {0, 0, " "},
      {10000, 100, " "},
  };
  for (const Case &c : cases) {
    gchar *text = _morvek_progress_dialog_remaining_text(c.elapsed_ms, c.percent);
    EXPECT_STREQ(text, c.text) << c.elapsed_ms << " ms at " << c.percent << " %";
    g_free(text);
  }
}

// The order of the files matters: b raises the replace question, the socket the skip question, and
// c shows that the job goes on after both.
TEST_F(ProgressDialog, FollowsACopyAndAnswersItsQuestionsThroughDialogsOverItself) {
  mkdir((dir / "src").c_str(), 0755);
  mkdir((dir / "dst").c_str(), 0755);
  // Each file is filled with its own letter, so the contents of a target tell which source it came
  // from.
  for (const char *name : {"a", "b", "c"}) write_file(dir / "src" + "/" + name, std::string(200000, *name));
  write_file(dir / "dst/b", "old b");
  // A socket cannot be copied: the job asks whether to skip it.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock = dir / "src/sock";
  // The length must be strictly less, to leave room for the terminating null that strcpy writes.
  ASSERT_LT(sock.size(), sizeof(addr.sun_path));
  strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
  // The socket file made by bind stays on disk after the descriptor is closed.
  close(fd);

  MorvekVfsJob *job = copy({{dir / "src/a", dir / "dst/a"},
                            {dir / "src/b", dir / "dst/b"},
                            {sock, dir / "dst/sock"},
                            {dir / "src/c", dir / "dst/c"}});
  ASSERT_NE(job, nullptr);
  Watched w(job);
  EXPECT_FALSE(gtk_widget_get_visible(w.dialog));
  EXPECT_EQ(morvek_progress_dialog_get_job(MORVEK_PROGRESS_DIALOG(w.dialog)), job);

  DialogDriver driver;
  driver.then([&](GtkWidget *d) {
    // The question brings the hidden progress dialog up with it, and sits over it.
    EXPECT_TRUE(gtk_widget_get_visible(w.dialog));
    EXPECT_EQ(GTK_WIDGET(gtk_window_get_transient_for(GTK_WINDOW(d))), w.dialog);
    gchar *title = nullptr;
    g_object_get(d, "title", &title, nullptr);
    EXPECT_STREQ(title, "Confirm to replace files");
    g_free(title);
    gtk_button_clicked(GTK_BUTTON(button_labelled(d, "_Replace")));
  });
  driver.then([&](GtkWidget *d) {
    EXPECT_TRUE(GTK_IS_MESSAGE_DIALOG(d));
    EXPECT_EQ(GTK_WIDGET(gtk_window_get_transient_for(GTK_WINDOW(d))), w.dialog);
    gchar *text = nullptr;
    // The text may be null, and a std::string cannot be built from null, hence the fallback below.
    g_object_get(d, "secondary-text", &text, nullptr);
    EXPECT_NE(std::string(text ? text : "").find("Do you want to skip it?"), std::string::npos);
    g_free(text);
    gtk_button_clicked(GTK_BUTTON(button_labelled(d, "_Yes")));
  });

  // The title and icon given by the creator show inside the dialog.
  GtkWidget *image = find_child(w.dialog, [](GtkWidget *x) { return GTK_IS_IMAGE(x); });
  gchar *icon_name = nullptr;
  g_object_get(image, "icon-name", &icon_name, nullptr);
  EXPECT_STREQ(icon_name, "stock_folder-copy");
  g_free(icon_name);
  EXPECT_NE(find_child(w.dialog,
                       [](GtkWidget *x) {
                         return GTK_IS_LABEL(x) && strcmp(gtk_label_get_text(GTK_LABEL(x)), "Copying files") == 0;
                       }),
            nullptr);

  // The questions are answered while this wait runs the main loop. The checks below need the
  // finished result, so a timeout ends the test.
  ASSERT_TRUE(wait_until([&] { return w.destroyed; }));
  EXPECT_TRUE(driver.all_done());
  EXPECT_EQ(w.responses, std::vector<gint>{GTK_RESPONSE_ACCEPT});
  EXPECT_FALSE(morvek_vfs_job_cancelled(job));
  EXPECT_EQ(read_file(dir / "dst/b"), std::string(200000, 'b'));
  EXPECT_EQ(read_file(dir / "dst/c"), std::string(200000, 'c'));
  EXPECT_NE(access((dir / "dst/sock").c_str(), F_OK), 0);

  // The info line followed the job from its start to the files it copied.
  // (A newer notice replaces one not yet shown, but the last file's name is never overtaken.)
  ASSERT_FALSE(w.infos.empty());
  EXPECT_EQ(w.infos.back(), "c");
  // back() on an empty vector is undefined, so this must be fatal, as for infos above.
  ASSERT_FALSE(w.fractions.empty());
  for (double f : w.fractions) EXPECT_TRUE(f >= 0.0 && f <= 1.0) << f;
  EXPECT_GT(w.fractions.back(), 0.0);
  g_object_unref(job);
}

// Closing the error lets the job finish, and the response is still GTK_RESPONSE_ACCEPT: it tells
// that the job ended without being cancelled, not that anything was copied.
TEST_F(ProgressDialog, AJobErrorIsShownOverTheDialogWhichThenClosesOnFinish) {
  mkdir((dir / "src").c_str(), 0755);
  MorvekVfsJob *job = copy({{dir / "src", dir / "src/inner"}});
  ASSERT_NE(job, nullptr);
  Watched w(job);
  DialogDriver driver;
  driver.then([&](GtkWidget *d) {
    EXPECT_TRUE(gtk_widget_get_visible(w.dialog));
    gchar *text = nullptr;
    g_object_get(d, "text", &text, nullptr);
    EXPECT_STREQ(text, "The folder \"src\" cannot be copied into itself");
    g_free(text);
    gtk_button_clicked(GTK_BUTTON(button_labelled(d, GTK_STOCK_CLOSE)));
  });
  ASSERT_TRUE(wait_until([&] { return w.destroyed; }));
  EXPECT_TRUE(driver.all_done());
  EXPECT_EQ(w.responses, std::vector<gint>{GTK_RESPONSE_ACCEPT});
  g_object_unref(job);
}

TEST_F(ProgressDialog, DismissingTheDialogCancelsTheJobAndItsLaterNoticesReachNothing) {
  write_file(dir / "big", std::string(1 << 20, 'x'));
  const std::vector<std::pair<const char *, std::function<void(GtkWidget *)>>> dismissals = {
      {"cancel button", [](GtkWidget *d) { gtk_button_clicked(GTK_BUTTON(button_labelled(d, GTK_STOCK_CANCEL))); }},
      {"close box", [](GtkWidget *d) {
         // The dialog starts hidden; showing it gives it the window that a delete event belongs
         // to.
         gtk_widget_show(d);
         morvek::test::send_delete(d);
       }}};
  int n = 0;
  for (const auto &[how, dismiss] : dismissals) {
    SCOPED_TRACE(how);
    // The counter gives copy0 and then copy1, so the second round finds no existing target and
    // raises no replace question.
    MorvekVfsJob *job = copy({{dir / "big", dir / ("copy" + std::to_string(n++))}});
    ASSERT_NE(job, nullptr);
    bool finished = false;
    // Connected to the job itself, because the dialog is gone by the time the job ends.
    job_finished_later(job, &finished);
    Watched w(job);
    dismiss(w.dialog);
    // Checked before any further wait: the dismissal must destroy the dialog and cancel the job at
    // once.
    EXPECT_TRUE(w.destroyed);
    EXPECT_TRUE(morvek_vfs_job_cancelled(job));
    ASSERT_TRUE(wait_until([&] { return finished; }));
    // Still one response after the job has ended, so its finish did not add a second.
    EXPECT_EQ(w.responses.size(), 1u);
    EXPECT_NE(w.responses[0], GTK_RESPONSE_ACCEPT);
    g_object_unref(job);
  }
}

TEST_F(ProgressDialog, ReplacingTheJobLetsGoOfTheOldOne) {
  write_file(dir / "f", "x");
  // f2 exists, so the second job stops at a question, while the first has a free target and can
  // end by itself.
  write_file(dir / "f2", "old");
  MorvekVfsJob *first = copy({{dir / "f", dir / "f1"}});
  MorvekVfsJob *second = copy({{dir / "f", dir / "f2"}});
  ASSERT_TRUE(first && second);
  bool first_finished = false;
  job_finished_later(first, &first_finished);
  Watched w(first);
  int notified = 0;
  g_signal_connect(w.dialog, "notify::job", G_CALLBACK(+[](GObject *, GParamSpec *, int *n) { ++*n; }), &notified);

  g_object_set(w.dialog, "job", second, nullptr);
  // g_object_set notifies on each set unless the property asks for explicit notification, so a
  // count of 1 shows that setting the same job again is ignored.
  g_object_set(w.dialog, "job", second, nullptr);
  EXPECT_EQ(notified, 1);
  MorvekVfsJob *now = nullptr;
  g_object_get(w.dialog, "job", &now, nullptr);
  EXPECT_EQ(now, second);
  // g_object_get hands out a new reference to an object.
  g_object_unref(now);

  // The second job waits on its replace question while the first one ends: that end must not
  // close the dialog, which now belongs to the second.
  DialogDriver driver;
  driver.then([&](GtkWidget *d) {
    // Waits inside the handler, with the question still open, so the first job's end arrives while
    // the dialog serves the second.
    EXPECT_TRUE(wait_until([&] { return first_finished; }));
    EXPECT_FALSE(w.destroyed);
    gtk_button_clicked(GTK_BUTTON(button_labelled(d, "_Skip")));
  });
  ASSERT_TRUE(wait_until([&] { return w.destroyed; }));
  EXPECT_TRUE(driver.all_done());
  EXPECT_EQ(w.responses, std::vector<gint>{GTK_RESPONSE_ACCEPT});
  // Being replaced in the dialog must not cancel the first job, unlike a dismissal.
  EXPECT_FALSE(morvek_vfs_job_cancelled(first));
  EXPECT_EQ(read_file(dir / "f2"), "old");
  g_object_unref(first);
  g_object_unref(second);
}

}  // namespace
