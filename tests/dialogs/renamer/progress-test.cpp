/*
 * Runs batches of real renames through the progress widget and checks what is left on disk after
 * success, failure, cancelling and reverting. Each test file holds its original name as contents,
 * so contents() shows which file ended up under which name. run() returns only when the batch has
 * ended; anything that must happen in the middle is hooked to a file's "renamed" signal with
 * on_renamed(), and failure questions are answered by a timer in Answers. That object therefore
 * has to exist before run() is called.
 */
#include "dialogs/renamer/progress.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dialogs/renamer/pair.h"
#include "tests/common/test-env.h"
#include "vfs/vfs.h"

using namespace morvek::test;

namespace {

// What one failure question showed.
struct Question {
  std::string primary;
  std::string secondary;
  std::vector<std::string> buttons;
};

// Answers the failure questions of a run as they appear, with the scripted responses in turn
// (Cancel once the script is used up), and keeps what each question showed.
class Answers {
 public:
  // The timer fires inside whatever main loop the run or its question is spinning, so answers
  // arrive while the test itself is blocked in run().
  explicit Answers(std::vector<gint> script = {}) : script_(std::move(script)) { id_ = g_timeout_add(10, tick, this); }
  // The tick always returns TRUE, so the source still exists here; removing it keeps it from
  // firing on a dead object.
  ~Answers() { g_source_remove(id_); }
  // The timer holds the address of this object, and a copy would remove the same source a second
  // time.
  Answers(const Answers &) = delete;
  Answers &operator=(const Answers &) = delete;

  std::vector<Question> asked;

 private:
  static gboolean tick(gpointer data) {
    auto *self = static_cast<Answers *>(data);
    GList *toplevels = gtk_window_list_toplevels();
    for (GList *lp = toplevels; lp != nullptr; lp = lp->next) {
      GtkWidget *dialog = GTK_WIDGET(lp->data);
      // A dialog can still be listed at the next tick after its response, so the mark keeps it
      // from being answered and recorded twice. Dialogs not yet on screen are left for a later
      // tick.
      if (!GTK_IS_MESSAGE_DIALOG(dialog) || !gtk_widget_get_mapped(dialog) ||
          g_object_get_data(G_OBJECT(dialog), "answered") != nullptr)
        continue;
      g_object_set_data(G_OBJECT(dialog), "answered", dialog);
      Question q;
      gchar *primary = nullptr, *secondary = nullptr;
      g_object_get(dialog, "text", &primary, "secondary-text", &secondary, nullptr);
      q.primary = primary ? primary : "";
      q.secondary = secondary ? secondary : "";
      g_free(primary);
      g_free(secondary);
      GList *buttons = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(dialog))));
      for (GList *bp = buttons; bp != nullptr; bp = bp->next)
        if (GTK_IS_BUTTON(bp->data)) q.buttons.push_back(gtk_button_get_label(GTK_BUTTON(bp->data)));
      g_list_free(buttons);
      // Sorting makes the comparison independent of the button order in the dialog.
      std::sort(q.buttons.begin(), q.buttons.end());
      self->asked.push_back(q);
      // With a script of one REJECT, the first question gets REJECT and any further one Cancel, so
      // an unexpected question ends the run instead of blocking it.
      const gint response = self->next_ < self->script_.size() ? self->script_[self->next_++] : GTK_RESPONSE_CANCEL;
      gtk_dialog_response(GTK_DIALOG(dialog), response);
      // One answer per tick: the response may destroy windows, so the rest of the list is not
      // looked at.
      break;
    }
    g_list_free(toplevels);
    return TRUE;
  }

  std::vector<gint> script_;
  size_t next_ = 0;
  guint id_ = 0;
};

// Sorted, as the questions' buttons are.
const std::vector<std::string> kRevertSkipCancel = {"_Revert Changes", "_Skip This File", "gtk-cancel"};
// The underscore sorts before lower-case letters, which puts the stock button last.
const std::vector<std::string> kSkipCancel = {"_Skip This File", "gtk-cancel"};

class RenamerProgress : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { morvek_vfs_init(); }

  void TearDown() override {
    // Null when the test never called show() in this process or has destroyed the window itself.
    if (window) gtk_widget_destroy(window);
    for (MorvekFile *f : held) g_object_unref(f);
  }

  // A window holding a progress widget; not done in SetUp so that a test may first fork.
  void show() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    progress = MORVEK_RENAMER_PROGRESS(morvek_renamer_progress_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(progress));
    gtk_widget_show_all(window);
  }

  // The file object of path, created with the name as its contents when missing.
  MorvekFile *file(const std::string &path) {
    if (access(path.c_str(), F_OK) != 0) write_file(path, path.substr(path.rfind('/') + 1));
    MorvekVfsPath *p = morvek_vfs_path_new(path.c_str(), nullptr);
    MorvekFile *f = morvek_file_get_for_path(p, nullptr);
    morvek_vfs_path_unref(p);
    EXPECT_NE(f, nullptr) << path;
    // Keeps the reference until TearDown, in the order of the calls; held[0] is the first file a
    // test asked for.
    held.push_back(f);
    return f;
  }

  // Runs the renames of folder's files (old name -> new name) and returns when the run ends.
  void run(const std::string &folder, const std::vector<std::pair<std::string, std::string>> &renames) {
    // Building the pairs also creates files that are missing, so a name need not exist before
    // run() is called.
    GList *pairs = nullptr;
    for (const auto &[from, to] : renames)
      pairs = g_list_append(pairs, morvek_renamer_pair_new(file(folder + "/" + from), to.c_str()));
    // Blocks until the batch is over, and the list still belongs to the caller afterwards.
    morvek_renamer_progress_run(progress, pairs);
    morvek_renamer_pair_list_free(pairs);
    EXPECT_FALSE(morvek_renamer_progress_running(progress));
  }

  // Calls what once, when file is next renamed.
  static void on_renamed(MorvekFile *file, std::function<void()> what) {
    // The callable lives on the heap because it must outlast this function; the destroy notify
    // deletes it together with the closure.
    auto *call = new std::function<void()>(std::move(what));
    // The handler disconnects itself before calling, so a later revert of the same file does not
    // trigger it again. GLib keeps the closure alive until the running handler returns, so the
    // callable is still valid. G_CONNECT_AFTER puts it behind the handlers connected normally.
    g_signal_connect_data(
        file, "renamed", G_CALLBACK(+[](MorvekFile *f, std::function<void()> *c) {
          g_signal_handlers_disconnect_by_data(f, c);
          (*c)();
        }),
        call, [](gpointer data, GClosure *) { delete static_cast<std::function<void()> *>(data); }, G_CONNECT_AFTER);
  }

  // Every name in folder with its contents.
  static std::set<std::pair<std::string, std::string>> contents(const std::string &folder) {
    // A folder that cannot be opened gives an empty set. g_dir_read_name leaves out "." and "..".
    std::set<std::pair<std::string, std::string>> out;
    GDir *d = g_dir_open(folder.c_str(), 0, nullptr);
    while (const gchar *name = d ? g_dir_read_name(d) : nullptr) out.insert({name, read_file(folder + "/" + name)});
    if (d) g_dir_close(d);
    return out;
  }

  std::string bar_text() { return gtk_progress_bar_get_text(GTK_PROGRESS_BAR(gtk_bin_get_child(GTK_BIN(progress)))); }

  TempDir dir;
  GtkWidget *window = nullptr;
  MorvekRenamerProgress *progress = nullptr;
  std::vector<MorvekFile *> held;
};

using Contents = std::set<std::pair<std::string, std::string>>;

}  // namespace

TEST_F(RenamerProgress, RenamesOneFilePerIdleCallAndCountsThem) {
  show();
  std::vector<std::string> seen;
  for (const char *name : {"a", "b", "c"})
    on_renamed(file(dir / name), [&] {
      // Read while the rename is being announced: the text already counts this file, so the first
      // gives "1/3".
      seen.push_back(bar_text());
      EXPECT_TRUE(morvek_renamer_progress_running(progress));
    });
  // No question is expected, but without an answerer one would hang the test; this way it is
  // cancelled and shows up in asked.
  Answers answers;
  run(dir.path(), {{"a", "A"}, {"b", "B"}, {"c", "C"}});
  EXPECT_EQ(seen, (std::vector<std::string>{"1/3", "2/3", "3/3"}));
  EXPECT_EQ(contents(dir.path()), (Contents{{"A", "a"}, {"B", "b"}, {"C", "c"}}));
  EXPECT_TRUE(answers.asked.empty());
}

TEST_F(RenamerProgress, SwapsRingsAndChainsWithinTheBatchLoseNoFile) {
  show();
  Answers answers;
  // A swap, a ring of three and a chain whose head must wait for the files in front of it.
  run(dir.path(), {{"a", "b"}, {"b", "a"}, {"x", "y"}, {"y", "z"}, {"z", "x"}, {"1", "2"}, {"2", "3"}, {"3", "4"}});
  EXPECT_TRUE(answers.asked.empty());
  // Each entry is a name and then the contents, which is the old name. In the chain, "1" can move
  // only after "2", and "2" only after "3", although they are listed the other way round; the name
  // "1" ends up free.
  EXPECT_EQ(contents(dir.path()),
            (Contents{{"a", "b"}, {"b", "a"}, {"x", "z"}, {"y", "x"}, {"z", "y"}, {"2", "1"}, {"3", "2"}, {"4", "3"}}))
      << "every content under its new name, no temporary name left";
}

// Swaps and rings exchange names two at a time, so that no file ever passes through a name of
// neither, which a killed run would leave behind.
TEST_F(RenamerProgress, RingsExchangeNamesWithoutATemporaryName) {
  show();
  // Non-blocking, so that the read loop below ends once the queue is empty.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch is set before run() creates the files, so their creation is reported too; any other
  // name that appeared even briefly would join the set.
  ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE), 0);
  Answers answers;
  run(dir.path(), {{"a", "b"}, {"b", "a"}, {"w", "x"}, {"x", "y"}, {"y", "z"}, {"z", "w"}});
  EXPECT_TRUE(answers.asked.empty());
  EXPECT_EQ(contents(dir.path()), (Contents{{"a", "b"}, {"b", "a"}, {"w", "z"}, {"x", "w"}, {"y", "x"}, {"z", "y"}}));
  // The file objects follow their files.
  gchar *first = morvek_vfs_path_dup_string(morvek_file_get_path(held[0]));
  // held[0] was created as "a" and is now called "b"; reading through its path still gives "a".
  EXPECT_EQ(read_file(first), "a");
  g_free(first);
  std::set<std::string> names;
  alignas(struct inotify_event) char buffer[8192];
  for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;)
    for (char *at = buffer; at < buffer + n;) {
      auto *event = reinterpret_cast<struct inotify_event *>(at);
      if (event->len > 0) names.insert(event->name);
      // Records vary in length: a fixed header and then len bytes of padded name.
      at += sizeof(struct inotify_event) + event->len;
    }
  close(watch);
  EXPECT_EQ(names, (std::set<std::string>{"a", "b", "w", "x", "y", "z"}));
}

// A revert gives each file back the name it had on disk, byte for byte, also one that is valid in
// no character set.
TEST_F(RenamerProgress, RevertRestoresNamesInNoCharacterSet) {
  show();
  const std::string odd = "\xff\xfe odd";
  write_file(dir / odd, "odd");
  // REJECT is the response of the revert button, ACCEPT that of the skip button.
  Answers answers({GTK_RESPONSE_REJECT});
  // The name "B" is taken once the first rename is done, so the second one fails and raises the
  // question.
  on_renamed(file(dir / odd), [&] { write_file(dir / "B", "theirs"); });
  run(dir.path(), {{odd, "even"}, {"b", "B"}});
  ASSERT_EQ(answers.asked.size(), 1u);
  EXPECT_EQ(contents(dir.path()), (Contents{{odd, "odd"}, {"b", "b"}, {"B", "theirs"}}));
}

TEST_F(RenamerProgress, ACancelInsideASwapPutsTheFileUnderAName) {
  show();
  Answers answers;
  // The first step moves one file of the swap aside; cancelling right then must not leave it there.
  on_renamed(file(dir / "a"), [&] { morvek_renamer_progress_cancel(progress); });
  run(dir.path(), {{"a", "b"}, {"b", "a"}});
  const Contents after = contents(dir.path());
  // Both the undone and the completed swap are accepted; what matters is that two files remain
  // under the two original names.
  EXPECT_TRUE(after == (Contents{{"a", "a"}, {"b", "b"}}) || after == (Contents{{"a", "b"}, {"b", "a"}}))
      << "got " << after.size() << " files";
}

TEST_F(RenamerProgress, CancelKeepsTheRenamesDoneSoFar) {
  show();
  Answers answers;
  // The cancel arrives from within the first rename's own signal, when "a" already is "A"; the
  // remaining two are then never started.
  on_renamed(file(dir / "a"), [&] { morvek_renamer_progress_cancel(progress); });
  run(dir.path(), {{"a", "A"}, {"b", "B"}, {"c", "C"}});
  EXPECT_EQ(contents(dir.path()), (Contents{{"A", "a"}, {"b", "b"}, {"c", "c"}}));
}

TEST_F(RenamerProgress, RevertRestoresEveryNameWhenATargetAppearsMeanwhile) {
  show();
  Answers answers({GTK_RESPONSE_REJECT});
  // Someone else takes the name B while the run goes on; it must neither be replaced nor stop the
  // revert of the swap and the rename before it.
  on_renamed(file(dir / "a"), [&] { write_file(dir / "B", "theirs"); });
  // The order is what the test needs: the swap and "a" are done, "b" fails, and "c" has not been
  // reached when the revert begins.
  run(dir.path(), {{"x", "y"}, {"y", "x"}, {"a", "A"}, {"b", "B"}, {"c", "C"}});
  ASSERT_EQ(answers.asked.size(), 1u);
  EXPECT_EQ(answers.asked[0].primary, "Failed to rename \"b\" to \"B\".");
  EXPECT_EQ(answers.asked[0].buttons, kRevertSkipCancel);
  EXPECT_EQ(contents(dir.path()),
            (Contents{{"x", "x"}, {"y", "y"}, {"a", "a"}, {"b", "b"}, {"B", "theirs"}, {"c", "c"}}))
      << "the third file stays untouched";
}

TEST_F(RenamerProgress, RevertAfterAFailureInAReadOnlyFolder) {
  TempDir locked;
  write_file(locked / "r", "r");
  // Names in a folder can only be changed with write permission on it, so the file is put there
  // first.
  ASSERT_EQ(chmod(locked.path().c_str(), 0555), 0);
  for (const char *name : {"p", "q"}) write_file(dir / name, name);
  // Root would not be stopped by the folder's mode, so the run happens under another user. GTK is
  // started inside the callback, by show().
  EXPECT_TRUE(run_as_nobody([&] {
    show();
    Answers answers({GTK_RESPONSE_REJECT});
    GList *pairs = nullptr;
    pairs = g_list_append(pairs, morvek_renamer_pair_new(file(dir / "p"), "P"));
    pairs = g_list_append(pairs, morvek_renamer_pair_new(file(locked / "r"), "R"));
    pairs = g_list_append(pairs, morvek_renamer_pair_new(file(dir / "q"), "Q"));
    morvek_renamer_progress_run(progress, pairs);
    morvek_renamer_pair_list_free(pairs);
    ASSERT_EQ(answers.asked.size(), 1u);
    EXPECT_EQ(answers.asked[0].buttons, kRevertSkipCancel);
  }));
  // Gives the write permission back so that the folder can be emptied when TempDir goes.
  chmod(locked.path().c_str(), 0755);
  // "p" was renamed before the failure and has its old name again; "q" was never reached.
  EXPECT_EQ(contents(dir.path()), (Contents{{"p", "p"}, {"q", "q"}}));
  EXPECT_EQ(contents(locked.path()), (Contents{{"r", "r"}}));
}

TEST_F(RenamerProgress, QuestionsOfferOnlyWhatCanStillBeDone) {
  show();
  write_file(dir / "taken", "theirs");
  {
    SCOPED_TRACE("the only rename fails");
    Answers answers;
    run(dir.path(), {{"a", "taken"}});
    ASSERT_EQ(answers.asked.size(), 1u);
    // With a single pair there is nothing to skip to and nothing to revert, so only closing is
    // left.
    EXPECT_EQ(answers.asked[0].buttons, (std::vector<std::string>{"gtk-close"}));
    // Ends like a statement, whereas the text with choices is a question.
    EXPECT_EQ(answers.asked[0].secondary.back(), '.');
  }
  {
    SCOPED_TRACE("the first rename fails, nothing to revert; skipping goes on");
    Answers answers({GTK_RESPONSE_ACCEPT});
    // Leaves "b" renamed to "B", which the contents expected in the next block include.
    run(dir.path(), {{"a", "taken"}, {"b", "B"}});
    ASSERT_EQ(answers.asked.size(), 1u);
    EXPECT_EQ(answers.asked[0].buttons, kSkipCancel);
    EXPECT_EQ(answers.asked[0].secondary, "Do you want to skip this file and continue to rename the remaining files?");
    EXPECT_EQ(contents(dir.path()), (Contents{{"a", "a"}, {"B", "b"}, {"taken", "theirs"}}));
  }
  {
    SCOPED_TRACE("a failure while reverting offers no second revert");
    // The first answer starts the revert, the second skips the file that cannot be reverted.
    Answers answers({GTK_RESPONSE_REJECT, GTK_RESPONSE_ACCEPT});
    // The revert of c finds its old name taken.
    on_renamed(file(dir / "c"), [&] { write_file(dir / "c", "theirs"); });
    run(dir.path(), {{"d", "D"}, {"c", "C"}, {"a", "taken"}});
    ASSERT_EQ(answers.asked.size(), 2u);
    EXPECT_EQ(answers.asked[0].buttons, kRevertSkipCancel);
    EXPECT_EQ(answers.asked[1].primary, "Failed to rename \"C\" to \"c\".");
    EXPECT_EQ(answers.asked[1].buttons, kSkipCancel);
    // "C" keeps its new name because "c" is taken, yet "d", renamed before it, still gets its old
    // name back.
    EXPECT_EQ(contents(dir.path()),
              (Contents{{"a", "a"}, {"B", "b"}, {"C", "c"}, {"c", "theirs"}, {"d", "d"}, {"taken", "theirs"}}));
  }
  {
    SCOPED_TRACE("the next run may revert again");
    Answers answers({GTK_RESPONSE_REJECT});
    run(dir.path(), {{"d", "D"}, {"a", "taken"}});
    ASSERT_EQ(answers.asked.size(), 1u);
    // The restriction from the failed revert belonged to that run only.
    EXPECT_EQ(answers.asked[0].buttons, kRevertSkipCancel);
    EXPECT_TRUE(contents(dir.path()).count({"d", "d"}));
  }
}

TEST_F(RenamerProgress, DestroyingTheWidgetEndsTheRun) {
  show();
  Answers answers;
  // Destroying the window would otherwise drop the last reference, while run() still asks the
  // widget whether it is running.
  g_object_ref(progress);
  on_renamed(file(dir / "a"), [&] {
    gtk_widget_destroy(window);
    // Keeps TearDown from destroying the window a second time.
    window = nullptr;
  });
  run(dir.path(), {{"a", "A"}, {"b", "B"}});
  g_object_unref(progress);
  // The rename that was under way stays done, and the next one does not start.
  EXPECT_EQ(contents(dir.path()), (Contents{{"A", "a"}, {"b", "b"}}));
}
