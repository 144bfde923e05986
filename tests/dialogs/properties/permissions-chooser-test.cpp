/*
 * Drives the permissions page against real files in a temporary directory and judges the result
 * twice: by the mode or group found on disk, and by what the page's widgets then show. A test
 * opens the page in a window, points it at a file, operates a combo box or button, and waits until
 * the job has ended and the file has been read again. Questions the page asks run in nested main
 * loops, so their answers have to be queued before the step that raises them. Tests that need
 * another user do the same work in a forked child, which opens its own display and reports back
 * through its exit status.
 */
#include "dialogs/properties/permissions-chooser.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "browser/enum-types.h"
#include "browser/preferences.h"
#include "util/ref-ptr.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "vfs/vfs.h"

using morvek::test::run_main_loop_for;
using morvek::test::wait_until;

using morvek::RefPtr;
using namespace morvek::test;

namespace {

// Answers the modal dialogs opened while a step of the test runs, in order, from a timer that fires
// inside their nested main loops; a dialog that no step expects is dismissed and fails the test.
class DialogDriver {
 public:
  using Step = std::function<void(GtkDialog *dialog)>;
  // The timer holds a bare pointer to this object, so a driver has to stay where it was built.
  // Tests give it a block of its own around the action that raises the dialog.
  DialogDriver() { timer_ = g_timeout_add(10, tick, this); }
  ~DialogDriver() {
    // The timer goes first, so no tick can reach a dead object. Steps still queued mean that a
    // question the test counted on was not asked, which is a failure too.
    g_source_remove(timer_);
    EXPECT_TRUE(steps_.empty()) << steps_.size() << " expected dialogs never came up";
  }
  void then(Step step) { steps_.push_back(std::move(step)); }
  // Answers with response, after checking that the dialog's texts contain text.
  void answer(gint response, std::string text = {}) {
    // The lambda copies response and text, because it runs later from the timer, when the
    // arguments of answer() are gone.
    then([response, text](GtkDialog *dialog) {
      if (!text.empty()) {
        EXPECT_NE(texts_of(GTK_WIDGET(dialog)).find(text), std::string::npos) << text;
      }
      gtk_dialog_response(dialog, response);
    });
  }
  // Collects label texts depth first, one per line, so a search finds a phrase wherever it sits in
  // the dialog. Hidden labels are included, since visibility is not asked here.
  static std::string texts_of(GtkWidget *widget) {
    std::string out;
    if (GTK_IS_LABEL(widget)) out = std::string(gtk_label_get_text(GTK_LABEL(widget))) + "\n";
    if (GTK_IS_CONTAINER(widget)) {
      GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
      for (GList *l = children; l; l = l->next) out += texts_of(GTK_WIDGET(l->data));
      g_list_free(children);
    }
    return out;
  }

 private:
  // Looks for a visible modal dialog and hands it to the next queued step. Without such a dialog
  // it just keeps polling. If several are up, the last one in GTK's toplevel list is taken.
  static gboolean tick(gpointer data) {
    auto *self = static_cast<DialogDriver *>(data);
    GtkWidget *found = nullptr;
    GList *toplevels = gtk_window_list_toplevels();
    for (GList *l = toplevels; l; l = l->next)
      if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
          gtk_window_get_modal(GTK_WINDOW(l->data)))
        found = GTK_WIDGET(l->data);
    g_list_free(toplevels);
    if (found == nullptr) return G_SOURCE_CONTINUE;
    if (self->steps_.empty()) {
      ADD_FAILURE() << "unexpected dialog:\n" << texts_of(found);
      // The stray dialog still gets a response, because otherwise its nested loop would go on and
      // the test would hang instead of failing.
      gtk_dialog_response(GTK_DIALOG(found), GTK_RESPONSE_DELETE_EVENT);
    } else {
      // The step is taken off the queue before it runs, so the queue is already right if the step
      // destroys windows or returns early from a failed assertion.
      Step step = std::move(self->steps_.front());
      self->steps_.pop_front();
      step(GTK_DIALOG(found));
    }
    return G_SOURCE_CONTINUE;
  }
  std::deque<Step> steps_;
  guint timer_ = 0;
};

// Asks the stat program for the octal mode, which it prints without leading zeros: 0640 gives
// "640" and 0044 gives "44". Expected strings have to be written the same way.
std::string stat_mode(const std::string &path) {
  CommandResult r = run_command({"stat", "-c", "%a", path});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

// "kind mode relative-path" of every entry below and at root, sorted; links are not followed.
std::vector<std::string> tree_modes(const std::string &root) {
  // The root's own relative path is empty, so its line ends in a space, as in "d 750 ". The
  // doubled backslash leaves the newline escape for find to interpret.
  CommandResult r = run_command({"find", root, "-printf", "%y %m %P\\n"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  // find reports entries in directory order, which differs between file systems. Sorting makes the
  // list comparable with a literal.
  std::sort(out.begin(), out.end());
  return out;
}

struct Row {
  std::string name;  // empty for a separator
  guint id;
};

// Holds the page and the file it shows, and reaches the page's widgets by their position in its
// table. Moving a row of the page therefore means changing the numbers in the accessors below.
class PermissionsChooser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { morvek_vfs_init(); }
  void TearDown() override {
    // The window is null here if the test opened the page only in a forked child, or if a step has
    // already destroyed it.
    if (window) gtk_widget_destroy(window);
  }

  // Builds the page in a window. Tests that fork a child with its own display call it there.
  void open() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // As the application does: the settings live as long as the page.
    preferences = RefPtr<MorvekPreferences>::adopt(morvek_preferences_get_default());
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    chooser = morvek_permissions_chooser_new();
    gtk_container_add(GTK_CONTAINER(window), chooser);
    gtk_widget_show_all(window);
    GList *children = gtk_container_get_children(GTK_CONTAINER(chooser));
    // The page's first child is taken as the table and its second as the progress box. The
    // accessors and job_running() depend on that order.
    table = GTK_WIDGET(children->data);
    progress_box = GTK_WIDGET(children->next->data);
    g_list_free(children);
  }

  void show(const std::string &path) {
    MorvekVfsPath *p = morvek_vfs_path_new(path.c_str(), nullptr);
    // The fixture keeps its own reference to the file, because settle() connects to it and tests
    // reload it directly.
    file = RefPtr<MorvekFile>::adopt(morvek_file_get_for_path(p, nullptr));
    morvek_vfs_path_unref(p);
    ASSERT_TRUE(file) << path;
    g_object_set(chooser, "file", file.get(), nullptr);
  }

  // Finds a child by its attach position, with column 1 holding the values and column 0 the
  // captions. It returns null when nothing starts at that position, which the callers don't check.
  GtkWidget *cell(guint row, guint column = 1) const {
    GtkWidget *found = nullptr;
    GList *children = gtk_container_get_children(GTK_CONTAINER(table));
    for (GList *l = children; l; l = l->next) {
      guint top = 0, left = 0;
      gtk_container_child_get(GTK_CONTAINER(table), GTK_WIDGET(l->data), "top-attach", &top, "left-attach", &left,
                              nullptr);
      if (top == row && left == column) found = GTK_WIDGET(l->data);
    }
    g_list_free(children);
    return found;
  }
  GtkComboBox *owner_access() const { return GTK_COMBO_BOX(cell(1)); }
  GtkComboBox *group_combo() const { return GTK_COMBO_BOX(cell(3)); }
  GtkComboBox *group_access() const { return GTK_COMBO_BOX(cell(4)); }
  GtkComboBox *others_access() const { return GTK_COMBO_BOX(cell(6)); }
  GtkWidget *program() const { return cell(8); }
  std::string owner_text() const {
    GList *children = gtk_container_get_children(GTK_CONTAINER(cell(0)));
    std::string text = gtk_label_get_text(GTK_LABEL(children->data));
    g_list_free(children);
    return text;
  }
  // The shown warnings' texts.
  std::string warnings() const {
    std::string out;
    GList *boxes = gtk_container_get_children(GTK_CONTAINER(cell(9)));
    // A warning's box is judged by its own visible flag. The texts of hidden boxes are skipped, so
    // an empty result means that no warning is shown.
    for (GList *l = boxes; l; l = l->next)
      if (gtk_widget_get_visible(GTK_WIDGET(l->data))) out += DialogDriver::texts_of(GTK_WIDGET(l->data));
    g_list_free(boxes);
    return out;
  }
  GtkWidget *fix_button() const {
    GList *children = gtk_container_get_children(GTK_CONTAINER(cell(10)));
    GtkWidget *button = GTK_WIDGET(children->data);
    g_list_free(children);
    return button;
  }
  // Both flags are needed, since gtk_widget_get_visible() tells only a widget's own state: a
  // button can count as visible inside a hidden row.
  bool fix_offered() const { return gtk_widget_get_visible(cell(10)) && gtk_widget_get_visible(fix_button()); }
  // The indices of owner, group and others, in that order. An index is the octal digit without its
  // execute bit, so 0 is none, 1 write, 2 read and 3 both: mode 0640 gives 3, 2, 0.
  std::vector<gint> access() const {
    return {gtk_combo_box_get_active(owner_access()), gtk_combo_box_get_active(group_access()),
            gtk_combo_box_get_active(others_access())};
  }
  std::vector<Row> groups() const {
    std::vector<Row> rows;
    GtkTreeModel *model = gtk_combo_box_get_model(group_combo());
    GtkTreeIter iter;
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
      gchar *name = nullptr;
      guint id = 0;
      gtk_tree_model_get(model, &iter, 0, &name, 1, &id, -1);
      // A separator row has no name. Its id is set to 0 here, so that whole lists can be compared.
      // Separators stay in the result, which keeps a position in it equal to the combo box index.
      rows.push_back({name ? name : "", name ? id : 0});
      g_free(name);
    }
    return rows;
  }
  bool is_mutable() const {
    gboolean value = FALSE;
    g_object_get(chooser, "mutable", &value, nullptr);
    return value;
  }
  // Either sign counts as busy: the progress box is shown, or the table is locked as it is during
  // a recursive change.
  bool job_running() const { return gtk_widget_get_visible(progress_box) || !gtk_widget_get_sensitive(table); }
  // Chooses an access index and waits until the job has ended and the page has followed.
  void choose(GtkComboBox *combo, gint index) {
    gtk_combo_box_set_active(combo, index);
    settle();
  }
  // Waits for the running job to end; its "finished" hides the progress and re-reads the file.
  void settle() {
    // The flag is cleared first, as an earlier call may have left it set. It lives on the chooser
    // because the signal handler is a plain function that captures nothing and gets only that
    // pointer.
    g_object_set_data(G_OBJECT(chooser), "test-settled", nullptr);
    // Connected after the change was started, so only a "changed" emitted from here on counts.
    // That works because the signal comes out of the main loop, which wait_until() runs.
    gulong id = g_signal_connect(file.get(), "changed", G_CALLBACK(+[](MorvekFile *, gpointer c) {
                                   g_object_set_data(G_OBJECT(c), "test-settled", GINT_TO_POINTER(1));
                                 }),
                                 chooser);
    wait_until([&] { return g_object_get_data(G_OBJECT(chooser), "test-settled") != nullptr; }, 5000);
    g_signal_handler_disconnect(file.get(), id);
    // The signal alone is not enough: the page may still be locked or show its progress when it
    // arrives.
    wait_until([&] { return !job_running(); });
  }
  static void set_recursion(MorvekRecursivePermissions value) {
    // This local reference hides the member of the same name and is dropped on return. The member
    // is what keeps the settings alive between calls.
    RefPtr<MorvekPreferences> preferences = RefPtr<MorvekPreferences>::adopt(morvek_preferences_get_default());
    g_object_set(preferences.get(), "misc-recursive-permissions", value, nullptr);
  }
  static MorvekRecursivePermissions recursion() {
    RefPtr<MorvekPreferences> preferences = RefPtr<MorvekPreferences>::adopt(morvek_preferences_get_default());
    MorvekRecursivePermissions value = MORVEK_RECURSIVE_PERMISSIONS_ASK;
    g_object_get(preferences.get(), "misc-recursive-permissions", &value, nullptr);
    return value;
  }

  // Members are destroyed in reverse order, so the file and the settings are released before the
  // temporary directory goes.
  TempDir dir;
  RefPtr<MorvekPreferences> preferences;
  RefPtr<MorvekFile> file;
  GtkWidget *window = nullptr;
  GtkWidget *chooser = nullptr;
  GtkWidget *table = nullptr;
  GtkWidget *progress_box = nullptr;
};

constexpr const char *kInconsistent = "The folder permissions are inconsistent";
constexpr const char *kUntrusted = "Allowing untrusted programs to run";

TEST_F(PermissionsChooser, ShowsOwnerGroupAccessAndWarnings) {
  open();
  write_file(dir / "notes.txt", "plain words\n");
  // The mode is set by chmod after the file is written, because the umask would otherwise have a
  // say in it.
  chmod((dir / "notes.txt").c_str(), 0640);
  show(dir / "notes.txt");
  EXPECT_TRUE(is_mutable());
  EXPECT_EQ(owner_text(), "root (root)");
  EXPECT_EQ(access(), (std::vector<gint>{3, 2, 0}));
  ASSERT_FALSE(groups().empty());
  EXPECT_EQ(groups()[0].name, "root");
  EXPECT_EQ(gtk_combo_box_get_active(group_combo()), 0);
  EXPECT_FALSE(gtk_widget_get_visible(program())) << "a text file is no program";
  EXPECT_EQ(warnings(), "");
  EXPECT_FALSE(fix_offered());

  struct Case {
    mode_t mode;
    bool inconsistent;
  };
  // A folder is inconsistent when someone may read but not enter it, or enter but not read it. In
  // 0744 group and others have 4, read alone; in 0711 they have 1, enter alone. In 0700 and 0755
  // the two bits agree throughout.
  for (Case c : {Case{0700, false}, Case{0744, true}, Case{0711, true}, Case{0755, false}}) {
    SCOPED_TRACE(c.mode);
    g_mkdir_with_parents((dir / "folder").c_str(), 0700);
    chmod((dir / "folder").c_str(), c.mode);
    show(dir / "folder");
    // The same folder is used in each round with a new mode, so it is re-read to be sure the page
    // judges the current one.
    morvek_file_reload(file.get());
    EXPECT_EQ(warnings().find(kInconsistent) != std::string::npos, c.inconsistent);
    EXPECT_EQ(fix_offered(), c.inconsistent);
  }
}

TEST_F(PermissionsChooser, ProgramSwitchFollowsAndSetsEveryExecuteBit) {
  open();
  write_file(dir / "run.sh", "#!/bin/sh\necho hello\n");
  chmod((dir / "run.sh").c_str(), 0640);
  show(dir / "run.sh");
  ASSERT_TRUE(gtk_widget_get_visible(program()));
  EXPECT_TRUE(gtk_widget_get_visible(cell(8, 0))) << "the caption goes with the switch";
  EXPECT_NE(warnings().find(kUntrusted), std::string::npos);
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(program())));

  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(program()), TRUE);
  settle();
  // Switching on adds execute for owner, group and others alike: 6, 4, 0 become 7, 5, 1. Others
  // can then run the file without being able to read it. Switching off takes the same three bits
  // away again.
  EXPECT_EQ(stat_mode(dir / "run.sh"), "751");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(program()), FALSE);
  settle();
  EXPECT_EQ(stat_mode(dir / "run.sh"), "640");

  // Any execute bit counts as runnable.
  chmod((dir / "run.sh").c_str(), 0641);
  morvek_file_reload(file.get());
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(program())));
}

TEST_F(PermissionsChooser, AccessChoiceWritesTheMode) {
  open();
  // With recursion set to never, the folder cases are applied without a question, so no driver is
  // needed.
  set_recursion(MORVEK_RECURSIVE_PERMISSIONS_NEVER);
  struct Case {
    const char *what;
    bool folder;
    mode_t before;
    int combo;  // 0 owner, 1 group, 2 others
    gint index;
    const char *after;
  };
  // In a file the execute bit survives, so others go from 1 to 5 on read only. In a folder it
  // follows reading: others go from 0 to 5, and the group goes from 7 to 2 when only writing is
  // left.
  const Case cases[] = {
      {"read only for others on a file keeps their execute bit", false, 0751, 2, 2, "755"},
      {"read only for others on a folder lets them enter", true, 0700, 2, 2, "705"},
      {"write only for the group on a folder takes entering away", true, 0775, 1, 1, "725"},
      {"none for the owner", false, 0644, 0, 0, "44"},
      {"read and write for the group", false, 0604, 1, 3, "664"},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh name for each case keeps the modes of one case from reaching the next.
    const std::string path = dir / std::to_string(n++);
    if (c.folder)
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    else
      write_file(path, "x");
    ASSERT_EQ(chmod(path.c_str(), c.before), 0);
    show(path);
    GtkComboBox *combo = c.combo == 0 ? owner_access() : c.combo == 1 ? group_access() : others_access();
    choose(combo, c.index);
    EXPECT_EQ(stat_mode(path), c.after);
    EXPECT_EQ(gtk_combo_box_get_active(combo), c.index) << "the page shows the new state";
  }
}

TEST_F(PermissionsChooser, FolderChangeAsksAndRecursesWithoutLeavingTheTree) {
  open();
  TempDir outside;
  write_file(outside / "g", "g");
  chmod((outside / "g").c_str(), 0644);
  chmod(outside.path().c_str(), 0755);
  const std::string top = dir / "top";
  ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((top + "/sub").c_str(), 0755), 0);
  write_file(top + "/sub/f", "f");
  chmod((top + "/sub/f").c_str(), 0644);
  // Two links lead out of the tree, one to a folder and one to a file. Following either would show
  // up as a changed mode in the outside directory.
  ASSERT_EQ(symlink(outside.path().c_str(), (top + "/out").c_str()), 0);
  ASSERT_EQ(symlink((outside / "g").c_str(), (top + "/sub/g").c_str()), 0);
  show(top);
  set_recursion(MORVEK_RECURSIVE_PERMISSIONS_ASK);

  {
    SCOPED_TRACE("cancel abandons the change and shows the real state");
    DialogDriver driver;
    driver.answer(GTK_RESPONSE_CANCEL, "Apply recursively?");
    // The call returns only once the question has been answered, so the checks can follow without
    // waiting for the main loop.
    gtk_combo_box_set_active(others_access(), 0);
    EXPECT_EQ(gtk_combo_box_get_active(others_access()), 2);
    EXPECT_FALSE(job_running());
    EXPECT_EQ(stat_mode(top), "755");
  }
  {
    SCOPED_TRACE("yes descends; links below the top are left alone");
    DialogDriver driver;
    driver.answer(GTK_RESPONSE_YES);
    gtk_combo_box_set_active(others_access(), 0);
    EXPECT_FALSE(gtk_widget_get_sensitive(table)) << "the page waits for the recursive job";
    settle();
    EXPECT_TRUE(gtk_widget_get_sensitive(table));
    // Others lose their access throughout: 755 becomes 750 and 644 becomes 640. A link's own mode
    // reads 777, as find does not follow it.
    EXPECT_EQ(tree_modes(top),
              (std::vector<std::string>{"d 750 ", "d 750 sub", "f 640 sub/f", "l 777 out", "l 777 sub/g"}));
    EXPECT_EQ(stat_mode(outside.path()), "755");
    EXPECT_EQ(stat_mode(outside / "g"), "644");
    EXPECT_EQ(recursion(), MORVEK_RECURSIVE_PERMISSIONS_ASK) << "remembered only when asked to";
  }
  {
    SCOPED_TRACE("no, remembered: this and later changes stay on the folder");
    DialogDriver driver;
    driver.then([](GtkDialog *dialog) {
      // Searches the dialog's widgets depth first for its check button. It is a std::function
      // because the lambda has to call itself by name.
      std::function<GtkWidget *(GtkWidget *)> check = [&](GtkWidget *w) -> GtkWidget * {
        if (GTK_IS_CHECK_BUTTON(w)) return w;
        GtkWidget *found = nullptr;
        if (GTK_IS_CONTAINER(w)) {
          GList *children = gtk_container_get_children(GTK_CONTAINER(w));
          for (GList *l = children; l && !found; l = l->next) found = check(GTK_WIDGET(l->data));
          g_list_free(children);
        }
        return found;
      };
      GtkWidget *button = check(GTK_WIDGET(dialog));
      // A failed assertion returns without a response. The next tick then finds no step left and
      // dismisses the dialog, so the test fails and does not hang.
      ASSERT_NE(button, nullptr);
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), TRUE);
      gtk_dialog_response(dialog, GTK_RESPONSE_NO);
    });
    choose(group_access(), 1);
    EXPECT_EQ(recursion(), MORVEK_RECURSIVE_PERMISSIONS_NEVER);
    // The driver has no step left, so a second question would be reported as unexpected. The
    // choice also takes the top folder from 720 back to 750.
    choose(group_access(), 2);  // no dialog this time
    EXPECT_EQ(tree_modes(top),
              (std::vector<std::string>{"d 750 ", "d 750 sub", "f 640 sub/f", "l 777 out", "l 777 sub/g"}));
  }
  set_recursion(MORVEK_RECURSIVE_PERMISSIONS_ALWAYS);
  choose(others_access(), 2);
  EXPECT_EQ(tree_modes(top),
            (std::vector<std::string>{"d 755 ", "d 755 sub", "f 644 sub/f", "l 777 out", "l 777 sub/g"}));
}

TEST_F(PermissionsChooser, FixingAFolderMakesEnteringFollowReading) {
  open();
  const std::string folder = dir / "folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0744), 0);
  show(folder);
  ASSERT_TRUE(fix_offered());
  {
    // The driver is limited to this block, so its check that the question came up is done before
    // the mode is compared.
    DialogDriver driver;
    driver.answer(GTK_RESPONSE_CANCEL, "Correct folder permissions automatically?");
    gtk_button_clicked(GTK_BUTTON(fix_button()));
  }
  EXPECT_EQ(stat_mode(folder), "744");
  {
    DialogDriver driver;
    driver.answer(GTK_RESPONSE_OK);
    gtk_button_clicked(GTK_BUTTON(fix_button()));
    settle();
  }
  // Entering is granted where reading is: the 4 of group and others becomes 5, while the owner's 7
  // stays.
  EXPECT_EQ(stat_mode(folder), "755");
  EXPECT_EQ(warnings(), "");
  EXPECT_FALSE(fix_offered());
}

// The properties dialog closes when its file goes, also while one of the page's questions is up:
// the page outlives the question's main loop without touching freed memory, and the change is
// dropped.
TEST_F(PermissionsChooser, WindowClosedDuringAQuestionDropsTheChange) {
  if (!in_malloc_slice_child()) return;
  open();
  const std::string folder = dir / "folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0744), 0);
  set_recursion(MORVEK_RECURSIVE_PERMISSIONS_ASK);
  struct Case {
    const char *question;
    std::function<void()> start;
  };
  // Each choice differs from what 0744 shows, where others and group are both at 2. Setting a
  // combo box to the index it already has would emit no signal and raise no question.
  const Case cases[] = {
      {"Apply recursively?", [this] { gtk_combo_box_set_active(others_access(), 0); }},
      {"Apply recursively?", [this] { gtk_combo_box_set_active(group_access(), 3); }},
      {"Correct folder permissions automatically?", [this] { gtk_button_clicked(GTK_BUTTON(fix_button())); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.question);
    // The previous round's step destroyed the window, so the page is built anew. The first round
    // finds it already open.
    if (window == nullptr) open();
    show(folder);
    ASSERT_TRUE(fix_offered());
    DialogDriver driver;
    driver.then([this, &c](GtkDialog *dialog) {
      EXPECT_NE(DialogDriver::texts_of(GTK_WIDGET(dialog)).find(c.question), std::string::npos);
      // Whatever button the user was about to press, the window goes first.
      gtk_widget_destroy(std::exchange(window, nullptr));
    });
    c.start();
    // The condition never holds, so this simply runs the main loop for a while and gives a change
    // that was not dropped the time to reach the disk.
    wait_until([] { return false; }, 100);
    EXPECT_EQ(stat_mode(folder), "744");
    EXPECT_EQ(recursion(), MORVEK_RECURSIVE_PERMISSIONS_ASK);
  }
}

TEST_F(PermissionsChooser, RootSeesEveryGroupAndChangesTheGroup) {
  open();
  write_file(dir / "f", "x");
  show(dir / "f");
  // Multisets also compare how often a name occurs, so a group listed twice on the page would be
  // noticed.
  std::multiset<std::string> shown, all;
  for (const Row &row : groups())
    if (!row.name.empty()) shown.insert(row.name);
  CommandResult r = run_command({"getent", "group"});
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) all.insert(line.substr(0, line.find(':')));
  EXPECT_EQ(shown, all);

  const std::vector<Row> rows = groups();
  auto users = std::find_if(rows.begin(), rows.end(), [](const Row &row) { return row.name == "users"; });
  ASSERT_NE(users, rows.end());
  // The offset in rows serves as the combo box index because groups() keeps the separator rows.
  gtk_combo_box_set_active(group_combo(), gint(users - rows.begin()));
  settle();
  struct stat sb {};
  ASSERT_EQ(stat((dir / "f").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_gid, 100u);
  EXPECT_EQ(groups()[0].name, "users") << "the new group leads the list";
}

// Runs body in a child with uid and gid 65534 and the given supplementary groups; the child opens
// its own display connection.
bool as_member_of(const std::vector<gid_t> &groups, const std::function<void()> &body) {
  // The child inherits unflushed output, which could then be printed twice.
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The order matters: once the uid is given up, the process may no longer change its groups.
    // Status 3 sets a failed switch apart from a failed body.
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(kNobodyId) != 0 || setuid(kNobodyId) != 0) _exit(3);
    body();
    // _exit skips the destructors and exit handlers copied from the parent, which would otherwise
    // clean up things the parent still uses.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(PermissionsChooser, GroupMenuListsTheUsersGroupsInBlocks) {
  const std::string path = dir / "mine";
  write_file(path, "x");
  ASSERT_EQ(chown(path.c_str(), kNobodyId, kNobodyId), 0);
  // The ids are passed unsorted, so the order checked below has to come from the page. The page is
  // opened inside the child, and the parent's window stays null.
  EXPECT_TRUE(as_member_of({29, 4242, 100, 4}, [&] {
    open();
    show(path);
    EXPECT_TRUE(is_mutable());
    std::vector<std::pair<std::string, guint>> rows;
    std::set<guint> ids;
    for (const Row &row : groups()) {
      rows.emplace_back(row.name, row.id);
      if (!row.name.empty()) ids.insert(row.id);
    }
    // The file's own group leads, and separators divide the blocks. Within a block the names
    // decide, not the ids: "4242" comes before "users" although 4242 is larger than 100. A group
    // without a name is listed by its number.
    EXPECT_EQ(rows,
              (std::vector<std::pair<std::string, guint>>{
                  {"nogroup", 65534}, {"", 0}, {"4242", 4242}, {"users", 100}, {"", 0}, {"adm", 4}, {"audio", 29}}));
    std::set<guint> expected;
    std::istringstream words(run_command({"id", "-G"}).out);
    for (guint id; words >> id;) expected.insert(id);
    EXPECT_EQ(ids, expected) << "the menu holds exactly the process's groups";
  }));
  EXPECT_TRUE(as_member_of({29, 4}, [&] {
    open();
    show(path);
    std::vector<std::string> names;
    for (const Row &row : groups()) names.push_back(row.name);
    // Without 4242 and 100 the middle block is empty and its separator goes with it, so two
    // separators never meet.
    EXPECT_EQ(names, (std::vector<std::string>{"nogroup", "", "adm", "audio"}));
  }));
}

TEST_F(PermissionsChooser, SomeoneElsesFileCannotBeChanged) {
  const std::string folder = dir / "theirs";
  ASSERT_EQ(mkdir(folder.c_str(), 0744), 0);
  // mkdir applies the umask, which could take the read bits away that make this folder
  // inconsistent.
  ASSERT_EQ(chmod(folder.c_str(), 0744), 0);
  EXPECT_TRUE(run_as_nobody([&] {
    open();
    show(folder);
    EXPECT_FALSE(is_mutable());
    for (GtkWidget *w : {GTK_WIDGET(owner_access()), GTK_WIDGET(group_combo()), GTK_WIDGET(group_access()),
                         GTK_WIDGET(others_access()), program()})
      EXPECT_FALSE(gtk_widget_get_sensitive(w));
    EXPECT_NE(warnings().find(kInconsistent), std::string::npos) << "the state is shown all the same";
    EXPECT_FALSE(fix_offered());
    EXPECT_EQ(owner_text(), "root (root)");
  }));
  EXPECT_EQ(stat_mode(folder), "744");
}

// The owner of a folder puts a link to someone else's file at the shown name before the page has
// heard of it: the choice made on the page must not land on that file.
TEST_F(PermissionsChooser, AChangeNeverLandsOnAFileSwappedInAfterItWasShown) {
  open();
  write_file(dir / "secret", "s");
  chmod((dir / "secret").c_str(), 0640);
  const std::string doc = dir / "doc";
  struct Case {
    const char *what;
    std::function<void()> choose;
  } cases[] = {
      {"others may read", [this] { gtk_combo_box_set_active(others_access(), 2); }},
      {"another group",
       [this] {
         const std::vector<Row> rows = groups();
         auto users = std::find_if(rows.begin(), rows.end(), [](const Row &row) { return row.name == "users"; });
         ASSERT_NE(users, rows.end());
         gtk_combo_box_set_active(group_combo(), gint(users - rows.begin()));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // In the second round this name is still a link to the secret file. Left in place, the chmod
    // below would follow it and change that file's mode.
    unlink(doc.c_str());
    write_file(doc, "d");
    chmod(doc.c_str(), 0600);
    show(doc);
    morvek_file_reload(file.get());
    ASSERT_TRUE(is_mutable());
    ASSERT_EQ(unlink(doc.c_str()), 0);
    // No main loop runs between the swap and the choice, so the page can't have been told of it.
    ASSERT_EQ(symlink((dir / "secret").c_str(), doc.c_str()), 0);
    {
      DialogDriver driver;
      driver.answer(GTK_RESPONSE_CANCEL, "Another file has taken its place since it was shown");
      c.choose();
      wait_until([&] { return !job_running(); });
      // Leaves time for a late second dialog, which the driver would report, or a late write.
      run_main_loop_for(100);
    }
    struct stat sb {};
    ASSERT_EQ(stat((dir / "secret").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0640u);
    EXPECT_EQ(sb.st_gid, 0u);
    // Both the fixture and the page let go of the file, so the next round does not start from what
    // was known about the swapped one.
    file.reset();
    g_object_set(chooser, "file", nullptr, nullptr);
  }
}

TEST_F(PermissionsChooser, FailedChangeIsReportedAndTheOldStateShown) {
  const std::string mount_point = dir / "ro";
  ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
  if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  write_file(mount_point + "/f", "x");
  chmod((mount_point + "/f").c_str(), 0644);
  // The file has to be written before this remount. A read-only file system refuses the chmod even
  // to root, which ordinary permissions would not do.
  ASSERT_EQ(mount("tmpfs", mount_point.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
  open();
  show(mount_point + "/f");
  {
    DialogDriver driver;
    driver.answer(GTK_RESPONSE_CANCEL, g_strerror(EROFS));
    gtk_combo_box_set_active(others_access(), 0);
    settle();
  }
  EXPECT_EQ(stat_mode(mount_point + "/f"), "644");
  EXPECT_EQ(access(), (std::vector<gint>{3, 2, 2})) << "the page shows the mode the file still has";
  EXPECT_FALSE(job_running());
  // Unmounting fails while something still uses the mount, so the fixture and the page release the
  // file first.
  file.reset();
  g_object_set(chooser, "file", nullptr, nullptr);
  umount(mount_point.c_str());
}

}  // namespace
