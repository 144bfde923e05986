// The bulk rename dialog with the builtin renamers, end to end: a fixture folder renamed through
// each renamer and read back with ls (a chain and a swap included), the settings file after a run,
// and drops onto the list.
#include "dialogs/renamer/dialog.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "dialogs/renamer/model.h"
#include "tests/common/test-env.h"
#include "tests/common/widget-helpers.h"
#include "tests/common/file-helpers.h"
#include "tests/common/gtk-helpers.h"
#include "tests/plugins/sbr/test-support.h"
#include "vfs/path.h"
#include "vfs/vfs.h"

using namespace morvek::test;

namespace {

using Props = morvek::sbr_test::Props;

class RenamerDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    morvek_vfs_init();
    g_object_unref(morvek::sbr_test::provider());
  }
  void TearDown() override {
    if (dialog && !destroyed) gtk_widget_destroy(dialog);
  }

  MorvekFile *file(const std::string &name) { return file_at(dir / name); }
  static MorvekFile *file_at(const std::string &path) { return file_for(path); }

  // Writes each file (its own name as contents) and opens the dialog for them in this order.
  void open(const std::vector<std::string> &names) {
    GList *files = nullptr;
    for (const std::string &name : names) {
      write_file(dir / name, name);
      files = g_list_append(files, file(name));
    }
    MorvekFile *directory = file_at(dir.path());
    morvek_show_renamer_dialog(nullptr, directory, files, FALSE, FALSE);
    g_object_unref(directory);
    g_list_free_full(files, g_object_unref);
    dialog = find_toplevel(MORVEK_TYPE_RENAMER_DIALOG);
    ASSERT_NE(dialog, nullptr);
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget *, gpointer flag) { *(bool *)flag = true; }),
                     &destroyed);
  }

  GtkTreeView *tree() const { return GTK_TREE_VIEW(find_first(dialog, GTK_TYPE_TREE_VIEW)); }

  // Makes the renamer of type_name the active one and sets its properties.
  void use(const std::string &type_name, const Props &props) {
    GtkNotebook *notebook = nullptr;
    for (GtkWidget *n : find_all(dialog, GTK_TYPE_NOTEBOOK)) notebook = GTK_NOTEBOOK(n);
    ASSERT_NE(notebook, nullptr);
    gint index = -1;
    for (gint i = 0; i < gtk_notebook_get_n_pages(notebook); ++i)
      if (type_name == G_OBJECT_TYPE_NAME(gtk_notebook_get_nth_page(notebook, i))) index = i;
    ASSERT_GE(index, 0) << type_name;
    gtk_combo_box_set_active(GTK_COMBO_BOX(find_first(dialog, GTK_TYPE_COMBO_BOX)), index);
    ASSERT_EQ(gtk_notebook_get_current_page(notebook), index);
    morvek::sbr_test::set(MORVEKX_RENAMER(gtk_notebook_get_nth_page(notebook, index)), props);
  }

  // The new names the list shows, in row order.
  std::vector<std::string> new_names() const {
    std::vector<std::string> names;
    GtkTreeModel *model = gtk_tree_view_get_model(tree());
    GtkTreeIter iter;
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
      gchar *name = nullptr;
      gtk_tree_model_get(model, &iter, MORVEK_RENAMER_MODEL_COLUMN_NEWNAME, &name, -1);
      names.emplace_back(name ? name : "");
      g_free(name);
    }
    return names;
  }

  std::vector<std::string> rows() const {
    std::vector<std::string> names;
    GtkTreeModel *model = gtk_tree_view_get_model(tree());
    GtkTreeIter iter;
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
      gchar *name = nullptr;
      gtk_tree_model_get(model, &iter, MORVEK_RENAMER_MODEL_COLUMN_OLDNAME, &name, -1);
      names.emplace_back(name ? name : "");
      g_free(name);
    }
    return names;
  }

  // Presses "Rename Files" once it may be pressed; returns when the run has ended.
  void rename(const std::function<void()> &before_click = {}) {
    GtkWidget *button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(wait_until([&] { return gtk_widget_is_sensitive(button); })) << testing::PrintToString(new_names());
    if (before_click) before_click();
    gtk_button_clicked(GTK_BUTTON(button));
  }

  std::string ls() const { return run_command({"ls", "-1", dir.path()}).out; }

  TempDir dir;
  GtkWidget *dialog = nullptr;
  bool destroyed = false;
};

struct Case {
  const char *what;
  const char *renamer;
  Props props;
  std::vector<std::string> before;
  std::string after;  // ls -1
};

TEST_F(RenamerDialog, EachRenamerRenamesTheFolderOnDisk) {
  const std::vector<Case> cases = {
      {"remove",
       "MorvekSbrRemoveRenamer",
       {{"start-offset", "0"}, {"end-offset", "2"}},
       {"xxa.txt", "xxb.txt"},
       "a.txt\nb.txt\n"},
      {"replace",
       "MorvekSbrReplaceRenamer",
       {{"pattern", "old"}, {"replacement", "new"}},
       {"old-1.txt", "old-2.txt"},
       "new-1.txt\nnew-2.txt\n"},
      {"case",
       "MorvekSbrCaseRenamer",
       {{"mode", "MORVEK_SBR_CASE_RENAMER_MODE_UPPER"}},
       {"abc.txt", "de.png"},
       "ABC.txt\nDE.png\n"},
      {"insert",
       "MorvekSbrInsertRenamer",
       {{"text", "pre-"}, {"offset", "0"}},
       {"a.txt", "b.txt"},
       "pre-a.txt\npre-b.txt\n"},
      {"numbering",
       "MorvekSbrNumberRenamer",
       {{"mode", "MORVEK_SBR_NUMBER_MODE_010203"}, {"text-mode", "MORVEK_SBR_TEXT_MODE_TN"}, {"text", "photo-"}},
       {"z.jpg", "y.jpg"},
       "photo-01.jpg\nphoto-02.jpg\n"},
      {"date",
       "MorvekSbrDateRenamer",
       {{"mode", "MORVEK_SBR_DATE_MODE_MTIME"}, {"format", "%Y-"}, {"offset", "0"}},
       {"a.txt"},
       "2020-a.txt\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    open(c.before);
    if (std::string(c.renamer) == "MorvekSbrDateRenamer") {
      struct tm when = {};
      when.tm_year = 120;
      when.tm_mon = 5;
      when.tm_mday = 15;
      when.tm_hour = 12;
      struct utimbuf times = {mktime(&when), mktime(&when)};
      ASSERT_EQ(utime((dir / "a.txt").c_str(), &times), 0);
      // The list's file must see the new date.
      MorvekFile *f = file("a.txt");
      morvek_file_reload(f);
      g_object_unref(f);
    }
    use(c.renamer, c.props);
    rename();
    EXPECT_TRUE(destroyed) << "a dialog opened from a view closes after its run";
    EXPECT_EQ(ls(), c.after);
    run_command({"sh", "-c", "rm -f " + dir.path() + "/*"});
    destroyed = false;
    dialog = nullptr;
  }
}

TEST_F(RenamerDialog, ChainAndSwapEndWithEveryFileUnderItsNewName) {
  // 1 -> 2 while 2 -> 3 and 3 -> 4: each target is still taken when its rename comes up in row order.
  open({"1.txt", "2.txt", "3.txt"});
  use("MorvekSbrNumberRenamer",
      {{"mode", "MORVEK_SBR_NUMBER_MODE_123"}, {"text-mode", "MORVEK_SBR_TEXT_MODE_TN"}, {"text", ""}, {"start", "2"}});
  rename();
  EXPECT_EQ(ls(), "2.txt\n3.txt\n4.txt\n");
  EXPECT_EQ(read_file(dir / "4.txt"), "3.txt");
  EXPECT_EQ(read_file(dir / "2.txt"), "1.txt");

  run_command({"sh", "-c", "rm -f " + dir.path() + "/*"});
  destroyed = false;
  // Listed as b, a and numbered: the two files swap their names.
  open({"b", "a"});
  use("MorvekSbrNumberRenamer",
      {{"mode", "MORVEK_SBR_NUMBER_MODE_ABC"}, {"text-mode", "MORVEK_SBR_TEXT_MODE_TN"}, {"text", ""}, {"start", "a"}});
  rename();
  EXPECT_EQ(ls(), "a\nb\n");
  EXPECT_EQ(read_file(dir / "a"), "b");
  EXPECT_EQ(read_file(dir / "b"), "a");
}

// Ends a run from inside it: at its first step (a default-priority timeout comes before the
// low-priority rename steps) the action runs in the run's nested loop.
struct DuringRun {
  std::function<void()> action;
  static gboolean fire(gpointer data) {
    static_cast<DuringRun *>(data)->action();
    return G_SOURCE_REMOVE;
  }
  void arm() { g_timeout_add(0, fire, this); }
};

TEST_F(RenamerDialog, ClosingDuringARunCancelsItAndDestroyingTheParentIsSafe) {
  struct Case {
    const char *what;
    bool destroy_parent;
  };
  for (const Case &c : {Case{"close button", false}, Case{"parent destroyed", true}}) {
    SCOPED_TRACE(c.what);
    run_command({"sh", "-c", "rm -f " + dir.path() + "/*"});
    GtkWidget *parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(parent);
    GList *files = nullptr;
    for (const char *name : {"a", "b", "c", "d"}) {
      write_file(dir / name, name);
      files = g_list_append(files, file(name));
    }
    morvek_show_renamer_dialog(parent, nullptr, files, FALSE, FALSE);
    g_list_free_full(files, g_object_unref);
    dialog = find_toplevel(MORVEK_TYPE_RENAMER_DIALOG);
    ASSERT_NE(dialog, nullptr);
    destroyed = false;
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget *, gpointer flag) { *(bool *)flag = true; }),
                     &destroyed);
    use("MorvekSbrInsertRenamer", {{"text", "x-"}});
    DuringRun during{[&] {
      if (c.destroy_parent) {
        gtk_widget_destroy(parent);
      } else {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
      }
    }};
    rename([&] { during.arm(); });
    EXPECT_TRUE(wait_until([&] { return destroyed; }));
    // Cancelled before the second file: the later files keep their names.
    EXPECT_TRUE(g_file_test((dir / "d").c_str(), G_FILE_TEST_EXISTS)) << ls();
    if (!c.destroy_parent) gtk_widget_destroy(parent);
    dialog = nullptr;
  }
}

// The text of group (its header up to the next header) in an rc file's text.
std::string group_text(const std::string &text, const std::string &group) {
  const size_t start = text.find("[" + group + "]");
  if (start == std::string::npos) return "";
  const size_t end = text.find("\n[", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

TEST_F(RenamerDialog, RenameSavesOnlyTheActiveRenamersGroup) {
  const std::string rc = home() + "/.config/Morvek/renamerrc";
  g_mkdir_with_parents((home() + "/.config/Morvek").c_str(), 0700);
  const std::string others =
      "[MorvekSbrInsertRenamer]\nText=kept text\nOffset=3\nUnknownKey=left alone\n\n"
      "[SomeoneElsesRenamer]\nWhatever=1\n\n";
  write_file(rc,
             "[Configuration]\nLastActiveMode=MORVEK_RENAMER_MODE_BOTH\nLastActiveRenamer=MorvekSbrCaseRenamer\n\n" +
                 others + "[MorvekSbrCaseRenamer]\nMode=MORVEK_SBR_CASE_RENAMER_MODE_LOWER\nStale=gone\n");
  open({"Mixed.TXT"});
  // The last renamer and mode of the settings file come back.
  GtkNotebook *notebook = nullptr;
  for (GtkWidget *n : find_all(dialog, GTK_TYPE_NOTEBOOK)) notebook = GTK_NOTEBOOK(n);
  ASSERT_NE(notebook, nullptr);
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(gtk_notebook_get_nth_page(notebook, gtk_notebook_get_current_page(notebook))),
               "MorvekSbrCaseRenamer");
  // Lower case on name and suffix: the saved renamer settings and mode are in force.
  EXPECT_TRUE(wait_until([&] { return new_names() == std::vector<std::string>{"mixed.txt"}; }))
      << testing::PrintToString(new_names());

  use("MorvekSbrCaseRenamer", {{"mode", "MORVEK_SBR_CASE_RENAMER_MODE_UPPER"}});
  rename();
  EXPECT_EQ(ls(), "MIXED.TXT\n");

  const std::string text = read_file(rc);
  EXPECT_EQ(group_text(text, "MorvekSbrInsertRenamer") + group_text(text, "SomeoneElsesRenamer"), others) << text;
  const std::string own = group_text(text, "MorvekSbrCaseRenamer");
  EXPECT_NE(own.find("Mode=MORVEK_SBR_CASE_RENAMER_MODE_UPPER"), std::string::npos) << text;
  EXPECT_EQ(own.find("Stale"), std::string::npos) << "the active group is written anew: " << text;
  EXPECT_NE(group_text(text, "Configuration").find("LastActiveMode=MORVEK_RENAMER_MODE_BOTH"), std::string::npos)
      << text;
}

// Delivers a drop of a URI list on the list at (x, y) in the tree view's coordinates.
void drop_uris(GtkTreeView *tree, const std::vector<std::string> &paths, gint x, gint y) {
  std::string text;
  for (const std::string &p : paths) {
    gchar *uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    text += std::string(uri) + "\r\n";
    g_free(uri);
  }
  GdkDragContext *context = gdk_drag_context_new();
  // No protocol of its own: finishing the drop sends nothing to a source that does not exist.
  context->protocol = GDK_DRAG_PROTO_NONE;
  GtkSelectionData data = {};
  data.target = gdk_atom_intern_static_string("text/uri-list");
  gtk_selection_data_set(&data, data.target, 8, reinterpret_cast<const guchar *>(text.data()), gint(text.size()));
  g_signal_emit_by_name(tree, "drag-data-received", context, x, y, &data, 1u, GDK_CURRENT_TIME);
  g_free(data.data);
  g_object_unref(context);
}

TEST_F(RenamerDialog, DropsAddEachFileOnceAtTheDropPosition) {
  open({"a", "b"});
  write_file(dir / "c", "c");
  write_file(dir / "d", "d");
  gtk_widget_show_now(dialog);
  GtkTreeView *view = tree();
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(view)); }));
  GdkRectangle area;
  GtkTreePath *second = gtk_tree_path_new_from_indices(1, -1);
  gtk_tree_view_get_background_area(view, second, nullptr, &area);
  gtk_tree_path_free(second);
  gint x = 0, y = 0;
  // The upper quarter of the second row: before it.
  gtk_tree_view_convert_bin_window_to_widget_coords(view, area.x + 5, area.y + area.height / 4, &x, &y);

  drop_uris(view, {dir / "c", dir / "a", dir / "c", dir / "d"}, x, y);
  EXPECT_EQ(rows(), (std::vector<std::string>{"a", "c", "d", "b"}));

  // Far below the rows: at the end.
  GtkAllocation allocation;
  gtk_widget_get_allocation(GTK_WIDGET(view), &allocation);
  write_file(dir / "e", "e");
  drop_uris(view, {dir / "e", dir / "b"}, 5, allocation.height - 2);
  EXPECT_EQ(rows(), (std::vector<std::string>{"a", "c", "d", "b", "e"}));
  if (const char *folder = g_getenv("MORVEK_TEST_SCREENSHOT")) {
    use("MorvekSbrInsertRenamer", {{"text", "new-"}});
    run_main_loop_for(800);
    run_command({"import", "-window", "root", std::string(folder) + "/renamer.png"});
  }
}

}  // namespace
