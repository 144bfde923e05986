/*
 * Drives the clipboard manager on a display and checks what it offers to other programs and what
 * it makes of their offers. The fixture replaces the transfer and error functions of the drag and
 * drop code with recorders, so a paste ends as an entry in transfers or errors and no file is
 * moved. The xclip program plays the other side: xclip_out reads our selection and xclip_in takes
 * it over. Owner changes and paste answers arrive through the main loop, so the tests wait for
 * them, with the changes counter telling a new owner from an earlier one.
 */
#include "browser/clipboard-manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "browser/dnd.h"
#include "tests/common/file-helpers.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "vfs/vfs.h"

using namespace morvek::test;

namespace {

struct Transfer {
  std::vector<std::string> sources;
  std::string target;
  GdkDragAction action;
  GClosure *closure;
};
// These are globals because the recorders are plain functions that capture nothing; SetUp empties
// both before each test.
std::vector<Transfer> transfers;
std::vector<std::string> errors;

gboolean record_transfer(gpointer, GList *sources, MorvekVfsPath *target, GdkDragAction action, GClosure *closure) {
  // The closure is stored as a bare pointer for comparison, without a reference, so a test that
  // passes one must keep it alive itself.
  Transfer t{{}, {}, action, closure};
  for (GList *lp = sources; lp != nullptr; lp = lp->next) {
    gchar *s = morvek_vfs_path_dup_string(static_cast<MorvekVfsPath *>(lp->data));
    t.sources.emplace_back(s);
    g_free(s);
  }
  gchar *s = morvek_vfs_path_dup_string(target);
  t.target = s;
  g_free(s);
  transfers.push_back(t);
  return TRUE;
}

void record_error(gpointer, const GError *, const gchar *message) { errors.emplace_back(message); }

class ClipboardManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { morvek_vfs_init(); }

  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    transfers.clear();
    errors.clear();
    _morvek_dnd_set_transfer_func(record_transfer);
    _morvek_dnd_set_show_error_func(record_error);
    manager = morvek_clipboard_manager_get_for_display(gdk_display_get_default());
    g_signal_connect(manager, "changed", G_CALLBACK(+[](MorvekClipboardManager *, int *n) { ++*n; }), &changes);
    // Lets the manager's first look at the clipboard finish, so that it isn't mistaken later for a
    // change that a test caused.
    morvek::test::wait_until([&] { return changes > 0; }, 5000);
  }

  // This also runs after SetUp has skipped, hence the check for a null manager. The xclip child is
  // reaped here because it was spawned with G_SPAWN_DO_NOT_REAP_CHILD.
  void TearDown() override {
    if (xclip_pid > 0) {
      kill(xclip_pid, SIGTERM);
      waitpid(xclip_pid, nullptr, 0);
    }
    for (MorvekFile *f : held) g_object_unref(f);
    if (manager != nullptr) g_object_unref(manager);
  }


  // The returned pointer is borrowed: held owns the reference until TearDown, so a test can still
  // ask about a file after destroying it.
  MorvekFile *file(const std::string &name, bool folder = false) {
    const std::string p = dir / name;
    if (folder)
      g_mkdir_with_parents(p.c_str(), 0755);
    else
      write_file(p, "x");
    MorvekFile *f = morvek::test::file_for(p);
    EXPECT_NE(f, nullptr) << p;
    held.push_back(f);
    return f;
  }

  // Reads the clipboard as another program does, serving our side of the selection meanwhile.
  static std::string xclip_out(const std::string &target) {
    std::atomic<bool> finished{false};
    CommandResult result;
    // xclip blocks until this process hands over the selection, which it does from the main loop.
    // Running the command on this thread would therefore deadlock, so a second thread waits for
    // xclip while this one keeps the loop turning. The result is read after the join, when the
    // reader no longer writes to it.
    std::thread reader([&] {
      result = run_command({"xclip", "-selection", "clipboard", "-t", target, "-o"});
      finished = true;
    });
    morvek::test::wait_until([&] { return finished.load(); }, 10000);
    reader.join();
    EXPECT_EQ(result.status, 0) << target << ": " << result.err;
    return result.out;
  }

  // Another program takes the clipboard with text under target; it keeps serving until it loses it.
  void xclip_in(const std::string &target, const std::string &text) {
    // The earlier xclip goes before settle runs, so that the owner change caused by its exit is
    // not taken for the arrival of the new one.
    if (xclip_pid > 0) {
      kill(xclip_pid, SIGTERM);
      waitpid(xclip_pid, nullptr, 0);
    }
    const std::string input = dir / "xclip-input";
    write_file(input, text);
    settle();
    const int before = changes;
    // With -quiet, xclip stays in the foreground instead of forking, so the spawned pid is the
    // process that owns the selection and the one to kill later.
    const gchar *argv[] = {"xclip",        "-quiet", "-selection",  "clipboard", "-t",
                           target.c_str(), "-i",     input.c_str(), nullptr};
    GPid pid = 0;
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<gchar **>(argv), nullptr,
                              GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                          G_SPAWN_STDERR_TO_DEV_NULL),
                              nullptr, nullptr, &pid, nullptr));
    xclip_pid = pid;
    ASSERT_TRUE(morvek::test::wait_until([&] { return changes > before; })) << "no owner change seen";
  }

  // Lets the owner changes of our own earlier acts arrive, so that the next one counted is new.
  void settle() {
    // Starting at -1 forces at least one round. The loop ends after a 150 ms stretch without a
    // change: with changes going from 2 to 3 in the first round, a second round follows, and it
    // stops there if the count is still 3.
    for (int seen = -1; seen != changes;) {
      seen = changes;
      morvek::test::run_main_loop_for(150);
    }
  }

  void paste_into(MorvekFile *folder, gboolean link, GClosure *closure = nullptr) {
    // A paste answers with either a transfer or an error, so the sum of both grows whichever way
    // it ends.
    const size_t before = transfers.size() + errors.size();
    morvek_clipboard_manager_paste_files(manager, morvek_file_get_path(folder), nullptr, closure, link);
    ASSERT_TRUE(morvek::test::wait_until([&] { return transfers.size() + errors.size() > before; })) << "paste never answered";
  }

  std::string path_of(MorvekFile *f) {
    gchar *s = morvek_vfs_path_dup_string(morvek_file_get_path(f));
    std::string r = s;
    g_free(s);
    return r;
  }

  TempDir dir;
  MorvekClipboardManager *manager = nullptr;
  int changes = 0;
  GPid xclip_pid = 0;
  std::vector<MorvekFile *> held;
};

TEST_F(ClipboardManagerTest, CopyAndCutOfferBothTargetsToOtherPrograms) {
  MorvekFile *a = file("a.txt");
  MorvekFile *b = file("b c.txt");
  GList *files = g_list_append(g_list_append(nullptr, a), b);
  // The list keeps the files in the reverse of the given order; a name with a blank goes as a URI.
  gchar *b_uri = g_filename_to_uri(path_of(b).c_str(), nullptr, nullptr);
  const std::string lines = std::string(b_uri) + "\n" + path_of(a);
  g_free(b_uri);

  // The cut comes first, so the copy round also proves that copying the same files takes their cut
  // mark away.
  for (bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut" : "copy");
    if (cut)
      morvek_clipboard_manager_cut_files(manager, files);
    else
      morvek_clipboard_manager_copy_files(manager, files);
    EXPECT_EQ(xclip_out("x-special/gnome-copied-files"), (cut ? "cut\n" : "copy\n") + lines);
    EXPECT_EQ(xclip_out("UTF8_STRING"), lines);
    EXPECT_TRUE(morvek::test::wait_until([&] { return morvek_clipboard_manager_get_can_paste(manager); }));
    EXPECT_EQ(morvek_clipboard_manager_has_cutted_file(manager, a), cut);
    // The icon renderer's question reaches the same manager through the widget's display.
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    EXPECT_EQ(morvek_clipboard_manager_widget_has_cutted_file(window, b), cut);
    gtk_widget_destroy(window);
  }
  g_list_free(files);
}

TEST_F(ClipboardManagerTest, CanPasteFollowsWhoeverOwnsTheClipboard) {
  MorvekFile *a = file("a.txt");
  GList *files = g_list_append(nullptr, a);
  morvek_clipboard_manager_cut_files(manager, files);
  g_list_free(files);
  ASSERT_TRUE(morvek::test::wait_until([&] { return morvek_clipboard_manager_get_can_paste(manager); }));

  xclip_in("x-special/gnome-copied-files", "copy\n" + path_of(a));
  EXPECT_TRUE(morvek_clipboard_manager_get_can_paste(manager));
  EXPECT_FALSE(morvek_clipboard_manager_has_cutted_file(manager, a)) << "another owner took the files away";

  // Connected after the first takeover, so the flag can be set just by the change from pasteable
  // files to plain text.
  bool notified = false;
  g_signal_connect(manager, "notify::can-paste", G_CALLBACK(+[](GObject *, GParamSpec *, bool *n) { *n = true; }),
                   &notified);
  // This owner offers text but not the file list target, so there is nothing to paste. The
  // trailing bytes are not valid UTF-8 either.
  xclip_in("UTF8_STRING", "just some text\x01\xff");
  EXPECT_FALSE(morvek_clipboard_manager_get_can_paste(manager));
  EXPECT_TRUE(notified);
}

TEST_F(ClipboardManagerTest, PasteStartsTheJobOfTheClipboardMode) {
  MorvekFile *a = file("a.txt");
  MorvekFile *target = file("target", true);
  const std::string a_path = path_of(a);

  struct Case {
    const char *name;
    const char *outside;  // text another program offers, or NULL for our own copy/cut
    bool cut;
    gboolean link;
    GdkDragAction action;
    // Whether can-paste must turn false after the paste. It is checked for our own copies and
    // cuts, not for the outside cases.
    bool cleared;
  };
  const Case cases[] = {
      {"own copy", nullptr, false, FALSE, GDK_ACTION_COPY, false},
      {"own cut", nullptr, true, FALSE, GDK_ACTION_MOVE, true},
      {"own copy, links", nullptr, false, TRUE, GDK_ACTION_LINK, false},
      {"own cut, links", nullptr, true, TRUE, GDK_ACTION_LINK, true},
      {"outside, upper case cut", "CUT\n", false, FALSE, GDK_ACTION_MOVE, false},
      {"outside, no mode line", "", false, FALSE, GDK_ACTION_COPY, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    transfers.clear();
    if (c.outside != nullptr) {
      // The second path is never created on disk, which shows that the paste passes on the paths
      // as listed. "CUT\n" plus the two lines must give a move with two sources, and without a
      // mode line the same text must give a copy.
      xclip_in("x-special/gnome-copied-files", std::string(c.outside) + a_path + "\n" + a_path + ".2");
    } else {
      GList *files = g_list_append(nullptr, a);
      if (c.cut)
        morvek_clipboard_manager_cut_files(manager, files);
      else
        morvek_clipboard_manager_copy_files(manager, files);
      g_list_free(files);
      ASSERT_TRUE(morvek::test::wait_until([&] { return morvek_clipboard_manager_get_can_paste(manager); }));
    }

    GClosure *closure = g_cclosure_new(G_CALLBACK(+[] {}), nullptr, nullptr);
    // A new closure has one floating reference. Taking a reference and then sinking leaves exactly
    // one, owned by the test, so the pointer stays valid for the comparison below until the unref.
    g_closure_ref(closure);
    g_closure_sink(closure);
    paste_into(target, c.link, closure);
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].action, c.action);
    EXPECT_EQ(transfers[0].target, path_of(target));
    EXPECT_EQ(transfers[0].closure, closure);
    if (c.outside != nullptr)
      EXPECT_EQ(transfers[0].sources, (std::vector<std::string>{a_path, a_path + ".2"}));
    else
      EXPECT_EQ(transfers[0].sources, std::vector<std::string>{a_path});
    g_closure_unref(closure);

    if (c.outside == nullptr) {
      // A wait that should succeed gets up to 5 seconds. One that should fail has to run out in
      // full, so it gets 200 ms, and its false result is what a copy expects.
      EXPECT_EQ(morvek::test::wait_until([&] { return !morvek_clipboard_manager_get_can_paste(manager); }, c.cleared ? 5000 : 200),
                c.cleared);
      EXPECT_FALSE(morvek_clipboard_manager_has_cutted_file(manager, a));
    }
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(ClipboardManagerTest, EmptyOrJunkContentsHaveNothingToPaste) {
  MorvekFile *target = file("target", true);
  // In turn: a mode line with no paths, text that is no path, bytes that are not valid UTF-8, and
  // a relative name before an absolute path. The last one shows that one bad line spoils the whole
  // list.
  for (std::string junk : {std::string("copy\n"), std::string("hello world"), std::string("cut\n\x01\xfe\xff"),
                           std::string("relative/name\n/abs")}) {
    SCOPED_TRACE(junk);
    // Errors are emptied for each round but transfers are not, so the check after the loop covers
    // all four contents.
    errors.clear();
    xclip_in("x-special/gnome-copied-files", junk);
    paste_into(target, FALSE);
    EXPECT_EQ(errors, std::vector<std::string>{"There is nothing on the clipboard to paste"});
  }
  EXPECT_TRUE(transfers.empty());
}

TEST_F(ClipboardManagerTest, PasteIntoACutFolderOrBelowItIsRefused) {
  MorvekFile *folder = file("folder", true);
  MorvekFile *sub = file("folder/sub", true);
  GList *files = g_list_append(nullptr, folder);
  morvek_clipboard_manager_cut_files(manager, files);
  g_list_free(files);

  // The folder itself and a folder inside it are both tried, since moving a folder to either place
  // would put it inside itself.
  for (MorvekFile *target : {folder, sub}) {
    SCOPED_TRACE(path_of(target));
    errors.clear();
    paste_into(target, FALSE);
    EXPECT_EQ(errors, std::vector<std::string>{"Failed to launch operation"});
  }
  EXPECT_TRUE(transfers.empty());
  EXPECT_TRUE(morvek_clipboard_manager_has_cutted_file(manager, folder)) << "a refused move keeps the cut files";

  // A folder beside the cut one is a valid target, so the same clipboard contents now start the
  // move that was refused before.
  MorvekFile *sibling = file("sibling", true);
  paste_into(sibling, FALSE);
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(transfers[0].action, GDK_ACTION_MOVE);
}

// Copying or cutting a whole big folder, and drawing each of its icons, asks whether a file is
// on the clipboard; that must not cost time that grows with the number of files on it (a cut of
// 50,000 files took 4 s, every answer for them 74 us). Four times the files must take less than
// eight times as long (the square would take sixteen), in CPU time of this thread, best of three,
// which holds in a sanitizer build as in a fast one.
TEST_F(ClipboardManagerTest, ManyFilesGoOnAndOffTheClipboardInLinearTime) {
  constexpr int kFiles = 30000;
  GList *files = nullptr, *quarter = nullptr;
  for (int i = 0; i < kFiles; ++i) {
    files = g_list_prepend(files, file("f" + std::to_string(i)));
    // The smaller list shares its file objects with the large one and holds the first 7,500 of the
    // 30,000, so both timings work on the same kind of file.
    if (i < kFiles / 4) quarter = g_list_prepend(quarter, files->data);
  }
  const auto cpu_seconds = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
  };
  const auto best_of_three = [&](GList *list, int count) {
    // The start value is far above any real timing, so the first round replaces it.
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
      const double start = cpu_seconds();
      morvek_clipboard_manager_cut_files(manager, list);
      int listed = 0;
      // Each file is asked about while the whole list is on the clipboard, so a lookup that walks
      // the list would make this loop quadratic.
      for (GList *lp = list; lp != nullptr; lp = lp->next)
        listed += morvek_clipboard_manager_has_cutted_file(manager, MORVEK_FILE(lp->data)) ? 1 : 0;
      best = std::min(best, cpu_seconds() - start);
      EXPECT_EQ(listed, count);
    }
    return best;
  };
  const double small = best_of_three(quarter, kFiles / 4);
  // The full list is measured last, so it is what the clipboard holds for the checks that follow.
  const double large = best_of_three(files, kFiles);
  EXPECT_LT(large, 8 * small) << small << " s for " << kFiles / 4 << " files, " << large << " s for " << kFiles;
  g_list_free(quarter);
  // The list is still whole, in the reverse of the given order, and a file leaving it is no longer
  // counted as cut.
  MorvekFile *first = MORVEK_FILE(files->data);
  morvek_file_destroy(first);
  EXPECT_FALSE(morvek_clipboard_manager_has_cutted_file(manager, first));
  const std::string text = xclip_out("UTF8_STRING");
  // Destroying one of the 30,000 files leaves 29,999 lines. They are joined without a newline at
  // the end, which makes 29,998 newlines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kFiles - 2);
  // The list was built by prepending, so f0 is its last node. The clipboard reverses the order
  // once more and begins with f0.
  EXPECT_EQ(text.substr(0, text.find('\n')), path_of(MORVEK_FILE(g_list_last(files)->data)));
  g_list_free(files);
}

TEST_F(ClipboardManagerTest, DestroyedFileLeavesTheClipboard) {
  MorvekFile *a = file("a.txt");
  MorvekFile *b = file("b.txt");
  GList *files = g_list_append(g_list_append(nullptr, a), b);
  morvek_clipboard_manager_cut_files(manager, files);
  g_list_free(files);

  morvek_file_destroy(a);
  EXPECT_FALSE(morvek_clipboard_manager_has_cutted_file(manager, a));
  EXPECT_TRUE(morvek_clipboard_manager_has_cutted_file(manager, b));
  // The text is put together from the files still on the clipboard, so the destroyed one leaves no
  // line and no blank behind.
  EXPECT_EQ(xclip_out("UTF8_STRING"), path_of(b));
}

}  // namespace
