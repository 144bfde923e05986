// The open-with dialog as a user meets it: a typed command becomes a launcher that the outside
// validator accepts, the type's default and the program that opens the file; a browsed program
// whose path holds a blank runs whole; only launchers the user made can be removed; and the file's
// name is shown as it is.
#include "dialogs/open-with/open-with-dialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dialogs/open-with/chooser-model.h"
#include "tests/common/test-env.h"
#include "tests/common/widget-helpers.h"
#include "tests/common/file-helpers.h"
#include "tests/common/gtk-helpers.h"
#include "util/ref-ptr.h"
#include "vfs/mime-application.h"
#include "vfs/mime-database.h"
#include "vfs/mime-handler.h"
#include "vfs/path.h"
#include "vfs/vfs.h"

using namespace morvek::test;

namespace {

std::string user_apps() { return home() + "/.local/share/applications"; }

class OpenWithDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // A system folder of our own before the system's, so that the test's launchers are found.
    g_mkdir_with_parents((system_.path() + "/applications").c_str(), 0755);
    g_setenv("XDG_DATA_DIRS", (system_.path() + ":/usr/share").c_str(), TRUE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    morvek_vfs_init();
  }

  MorvekFile *file_for(const std::string &path) {
    write_file(path, "some text\n");
    return morvek::test::file_for(path);
  }

  // Shows the dialog and waits until its list is loaded.
  GtkWidget *show(MorvekFile *file, gboolean open) {
    morvek_show_chooser_dialog(nullptr, file, open);
    GtkWidget *dialog = find_toplevel(MORVEK_TYPE_CHOOSER_DIALOG);
    EXPECT_NE(dialog, nullptr);
    if (dialog == nullptr) return nullptr;
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget *, gpointer flag) { *(bool *)flag = true; }),
                     &destroyed);
    GtkWidget *tree = find_first(dialog, GTK_TYPE_TREE_VIEW);
    EXPECT_TRUE(wait_until([&] {
      GtkTreeModel *model = gtk_tree_view_get_model(GTK_TREE_VIEW(tree));
      return model && !morvek_chooser_model_get_loading(MORVEK_CHOOSER_MODEL(model));
    }));
    return dialog;
  }

  // Opens the custom command box and types command into it.
  static void type_command(GtkWidget *dialog, const std::string &command) {
    gtk_expander_set_expanded(GTK_EXPANDER(find_first(dialog, GTK_TYPE_EXPANDER)), TRUE);
    gtk_entry_set_text(GTK_ENTRY(find_first(dialog, GTK_TYPE_ENTRY)), command.c_str());
  }

  static void accept(GtkWidget *dialog) {
    GtkWidget *button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(gtk_widget_is_sensitive(button));
    gtk_button_clicked(GTK_BUTTON(button));
  }

  TempDir system_;
  bool destroyed = false;
};

TEST_F(OpenWithDialog, TypedCommandMakesAValidDefaultLauncherThatOpensTheFileOnce) {
  const std::string record = home() + "/record";
  const std::string program = home() + "/opt/tool/bin/run";
  write_stub(program, record);
  MorvekFile *file = file_for(home() + "/notes.txt");

  GtkWidget *dialog = show(file, TRUE);
  ASSERT_NE(dialog, nullptr);
  type_command(dialog, program + " --fast %f");
  accept(dialog);
  EXPECT_TRUE(destroyed) << "the dialog closes after its response";

  const std::string launcher = user_apps() + "/run-usercreated.desktop";
  ASSERT_TRUE(g_file_test(launcher.c_str(), G_FILE_TEST_EXISTS));
  auto validate = run_command({"desktop-file-validate", launcher});
  EXPECT_EQ(validate.status, 0) << validate.out << validate.err;
  EXPECT_NE(read_file(launcher).find("Name=run\n"), std::string::npos) << read_file(launcher);

  EXPECT_NE(read_file(user_apps() + "/defaults.list").find("text/plain=run-usercreated.desktop"), std::string::npos)
      << read_file(user_apps() + "/defaults.list");

  ASSERT_TRUE(wait_until([&] { return read_file(record).find('\n') != std::string::npos; }));
  run_main_loop_for(300);
  EXPECT_EQ(read_file(record), "CALL\n--fast\n" + home() + "/notes.txt\n");
  g_object_unref(file);
}

TEST_F(OpenWithDialog, WithoutOpenTheDefaultIsSetAndNothingRuns) {
  const std::string record = home() + "/record";
  const std::string program = home() + "/bin/viewer";
  write_stub(program, record);
  MorvekFile *file = file_for(home() + "/notes.txt");

  GtkWidget *dialog = show(file, FALSE);
  ASSERT_NE(dialog, nullptr);
  GtkWidget *check = find_first(dialog, GTK_TYPE_CHECK_BUTTON);
  EXPECT_FALSE(gtk_widget_get_visible(check));
  // Typing into the closed box gives nothing to accept.
  gtk_entry_set_text(GTK_ENTRY(find_first(dialog, GTK_TYPE_ENTRY)), (program + " %f").c_str());
  EXPECT_FALSE(gtk_widget_is_sensitive(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT)));
  type_command(dialog, program + " %f");
  accept(dialog);

  EXPECT_NE(read_file(user_apps() + "/defaults.list").find("text/plain=viewer-usercreated.desktop"), std::string::npos);
  run_main_loop_for(300);
  EXPECT_EQ(read_file(record), "");
  g_object_unref(file);
}

TEST_F(OpenWithDialog, BrowsedProgramWithABlankInItsPathRunsWhole) {
  const std::string record = home() + "/record";
  const std::string program = home() + "/my tools/run it";
  write_stub(program, record);
  // A program at the first part of the path would run if the path were split at its blank.
  write_stub(home() + "/my", home() + "/wrong");
  MorvekFile *file = file_for(home() + "/notes.txt");

  GtkWidget *dialog = show(file, TRUE);
  ASSERT_NE(dialog, nullptr);
  gtk_expander_set_expanded(GTK_EXPANDER(find_first(dialog, GTK_TYPE_EXPANDER)), TRUE);
  std::string title;
  Answerer chooser(GTK_TYPE_FILE_CHOOSER_DIALOG, [&](GtkWidget *w) -> gint {
    title = gtk_window_get_title(GTK_WINDOW(w));
    gchar *current = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(w));
    const bool chosen = current && program == current;
    g_free(current);
    if (chosen) return GTK_RESPONSE_ACCEPT;
    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(w), program.c_str());
    return G_MAXINT;
  });
  GtkWidget *browse = nullptr;
  for (GtkWidget *b : find_all(dialog, GTK_TYPE_BUTTON))
    if (gtk_button_get_label(GTK_BUTTON(b)) && std::string(gtk_button_get_label(GTK_BUTTON(b))) == "_Browse...")
      browse = b;
  ASSERT_NE(browse, nullptr);
  gtk_button_clicked(GTK_BUTTON(browse));
  ASSERT_TRUE(chooser.answered());
  EXPECT_EQ(title, "Select an Application");

  const std::string command = gtk_entry_get_text(GTK_ENTRY(find_first(dialog, GTK_TYPE_ENTRY)));
  EXPECT_EQ(command, "\"" + program + "\"");
  accept(dialog);

  // The launcher is named after the program, not after a piece of its quoted path (its blank, which
  // the defaults list cannot keep in an id, stands as "_"), and it reads back as the default.
  ASSERT_TRUE(g_file_test((user_apps() + "/run_it-usercreated.desktop").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_NE(read_file(user_apps() + "/defaults.list").find("=run_it-usercreated.desktop\n"), std::string::npos);
  ASSERT_TRUE(wait_until([&] { return read_file(record).find('\n') != std::string::npos; }));
  run_main_loop_for(300);
  EXPECT_EQ(read_file(record), "CALL\n" + home() + "/notes.txt\n");
  EXPECT_FALSE(g_file_test((home() + "/wrong").c_str(), G_FILE_TEST_EXISTS));
  g_object_unref(file);
}

// A file name holds at most 255 bytes, and the launcher is named after the application: a long
// name is cut in the file name only (between two characters), keeps its whole self in the Name
// key, and two such names still get a launcher each.
TEST_F(OpenWithDialog, LongNameMakesALauncherWhoseFileNameFits) {
  std::string euros;
  while (euros.size() < 255) euros += "\u20ac";
  // The defaults list keeps ids of printable ASCII only: in the file name each other character
  // stands as "_" (the launcher's Name keeps it).
  const std::string kept_euros(g_utf8_strlen(euros.c_str(), -1), '_');
  const struct {
    const char *what;
    std::string name;
    std::string kept;
  } cases[] = {
      {"plain", std::string(250, 'a'), std::string(250, 'a')},
      {"three-byte characters", euros, kept_euros},
      {"the same name again", euros, kept_euros},
  };
  MorvekFile *file = file_for(home() + "/notes.txt");
  std::vector<std::string> made;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    Answerer errors(GTK_TYPE_MESSAGE_DIALOG, [&](GtkWidget *w) -> gint {
      error = message_text(w);
      return GTK_RESPONSE_CLOSE;
    });
    // A launcher whose program is missing is not loaded: the program is there, by that name.
    const std::string program = home() + "/bin/" + c.name;
    write_stub(program, home() + "/record");
    destroyed = false;
    GtkWidget *dialog = show(file, FALSE);
    ASSERT_NE(dialog, nullptr);
    type_command(dialog, program + " %f");
    accept(dialog);
    EXPECT_EQ(error, "");
    if (!destroyed) gtk_widget_destroy(dialog);

    // The new launcher is the type's default now.
    const std::string defaults = read_file(user_apps() + "/defaults.list");
    const size_t at = defaults.find("text/plain=");
    ASSERT_NE(at, std::string::npos) << defaults;
    const std::string id = defaults.substr(at + 11, defaults.find_first_of(";\n", at) - at - 11);
    EXPECT_LE(id.size(), 255u);
    EXPECT_TRUE(g_utf8_validate(id.c_str(), -1, nullptr)) << id;
    const size_t stem = id.find("-usercreated");
    ASSERT_NE(stem, std::string::npos) << id;
    EXPECT_GE(stem, std::min<size_t>(c.kept.size(), 200u));
    EXPECT_EQ(c.kept.compare(0, stem, id, 0, stem), 0) << id;
    EXPECT_EQ(std::count(made.begin(), made.end(), id), 0) << id;
    made.push_back(id);

    GKeyFile *launcher = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(launcher, (user_apps() + "/" + id).c_str(), G_KEY_FILE_NONE, nullptr));
    gchar *name = g_key_file_get_string(launcher, "Desktop Entry", "Name", nullptr);
    EXPECT_EQ(name ? std::string(name) : "", c.name);
    g_free(name);
    g_key_file_free(launcher);
  }
  g_object_unref(file);
}

// Selects the row of the application named name in the dialog's list.
bool select_row(GtkWidget *dialog, const std::string &name) {
  GtkTreeView *tree = GTK_TREE_VIEW(find_first(dialog, GTK_TYPE_TREE_VIEW));
  gtk_tree_view_expand_all(tree);
  GtkTreeModel *model = gtk_tree_view_get_model(tree);
  bool found = false;
  std::function<void(GtkTreeIter *)> walk = [&](GtkTreeIter *parent) {
    GtkTreeIter iter;
    for (gboolean ok = gtk_tree_model_iter_children(model, &iter, parent); ok && !found;
         ok = gtk_tree_model_iter_next(model, &iter)) {
      gchar *row_name = nullptr;
      gtk_tree_model_get(model, &iter, MORVEK_CHOOSER_MODEL_COLUMN_NAME, &row_name, -1);
      if (row_name && name == row_name) {
        gtk_tree_selection_select_iter(gtk_tree_view_get_selection(tree), &iter);
        found = true;
      }
      g_free(row_name);
      if (!found) walk(&iter);
    }
  };
  walk(nullptr);
  return found;
}

// Pops the context menu of the selected row up and returns whether its one item was sensitive;
// with remove set, the item is activated instead and the question answered with Remove.
bool menu_item_sensitive(GtkWidget *dialog, bool remove = false, std::string *question = nullptr,
                         const std::function<void(GtkWidget *)> &before_answer = {}) {
  bool sensitive = false;
  bool shown = false;
  Answerer menu(GTK_TYPE_WINDOW, [&](GtkWidget *w) -> gint {
    GtkWidget *child = gtk_bin_get_child(GTK_BIN(w));
    if (!GTK_IS_MENU(child)) return G_MAXINT;
    GtkWidget *item = find_first(child, GTK_TYPE_MENU_ITEM);
    shown = item != nullptr;
    sensitive = item && gtk_widget_is_sensitive(item);
    if (remove && item) {
      // The item's handler asks first; the menu is gone by then, as after a click.
      gtk_menu_shell_deactivate(GTK_MENU_SHELL(child));
      gtk_menu_item_activate(GTK_MENU_ITEM(item));
    }
    return 0;
  });
  Answerer ask(GTK_TYPE_MESSAGE_DIALOG, [&](GtkWidget *w) -> gint {
    if (question) *question = message_text(w);
    if (before_answer) before_answer(w);
    return GTK_RESPONSE_YES;
  });
  gboolean handled = FALSE;
  g_signal_emit_by_name(find_first(dialog, GTK_TYPE_TREE_VIEW), "popup-menu", &handled);
  EXPECT_TRUE(wait_until([&] { return menu.answered(); }));
  EXPECT_TRUE(shown);
  return sensitive;
}

TEST_F(OpenWithDialog, RemoveLauncherOnlyForLaunchersTheUserMade) {
  write_file(system_.path() + "/applications/sysview.desktop",
             "[Desktop Entry]\nType=Application\nName=System Viewer\nExec=true %f\nMimeType=text/plain;\n");
  MorvekFile *file = file_for(home() + "/notes.txt");
  {
    auto database = morvek::RefPtr<MorvekVfsMimeDatabase>::adopt(morvek_vfs_mime_database_get_default());
    MorvekVfsMimeApplication *made = morvek_vfs_mime_database_add_application(
        database.get(), morvek_file_get_mime_info(file), "Mine", "true --mine %f", nullptr);
    ASSERT_NE(made, nullptr);
    g_object_unref(made);
  }
  const std::string launcher = user_apps() + "/Mine-usercreated.desktop";
  ASSERT_TRUE(g_file_test(launcher.c_str(), G_FILE_TEST_EXISTS));

  GtkWidget *dialog = show(file, TRUE);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(select_row(dialog, "System Viewer"));
  EXPECT_FALSE(menu_item_sensitive(dialog));
  ASSERT_TRUE(select_row(dialog, "Mine"));
  EXPECT_TRUE(menu_item_sensitive(dialog));

  std::string question;
  menu_item_sensitive(dialog, true, &question);
  EXPECT_TRUE(wait_until([&] { return !g_file_test(launcher.c_str(), G_FILE_TEST_EXISTS); }));
  EXPECT_NE(question.find("Are you sure that you want to remove \"Mine\"?"), std::string::npos) << question;
  EXPECT_FALSE(select_row(dialog, "Mine")) << "the row goes with its launcher";
  EXPECT_TRUE(g_file_test((system_.path() + "/applications/sysview.desktop").c_str(), G_FILE_TEST_EXISTS));
  gtk_widget_destroy(dialog);
  g_object_unref(file);
}

TEST_F(OpenWithDialog, OnlyApplicationRowsCanBeSelected) {
  write_file(system_.path() + "/applications/sysview.desktop",
             "[Desktop Entry]\nType=Application\nName=System Viewer\nExec=true --show %f\nMimeType=text/plain;\n");
  MorvekFile *file = file_for(home() + "/notes.txt");
  GtkWidget *dialog = show(file, TRUE);
  ASSERT_NE(dialog, nullptr);
  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(find_first(dialog, GTK_TYPE_TREE_VIEW)));
  GtkWidget *accept_button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  for (const char *group : {"Recommended Applications", "Other Applications"}) {
    ASSERT_TRUE(select_row(dialog, group)) << group;
    EXPECT_EQ(gtk_tree_selection_count_selected_rows(selection), 0) << group;
  }
  EXPECT_FALSE(gtk_widget_is_sensitive(accept_button));
  // An application row can, and its command goes into the custom command box.
  ASSERT_TRUE(select_row(dialog, "System Viewer"));
  EXPECT_EQ(gtk_tree_selection_count_selected_rows(selection), 1);
  EXPECT_TRUE(gtk_widget_is_sensitive(accept_button));
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(find_first(dialog, GTK_TYPE_ENTRY))), "true --show %f");
  gtk_widget_destroy(dialog);
  g_object_unref(file);
}

TEST_F(OpenWithDialog, NameWithMarkupCharactersShowsLiterally) {
  MorvekFile *file = file_for(home() + "/Tom & Jerry <1>.txt");
  GtkWidget *dialog = show(file, TRUE);
  ASSERT_NE(dialog, nullptr);
  bool shown = false;
  for (GtkWidget *label : find_all(dialog, GTK_TYPE_LABEL)) {
    const std::string text = gtk_label_get_text(GTK_LABEL(label));
    if (text.rfind("Open ", 0) == 0) {
      EXPECT_EQ(text.find("Open Tom & Jerry <1>.txt and other files of type \""), 0u) << text;
      shown = true;
    }
  }
  EXPECT_TRUE(shown);
  // The list is usable while the custom command box is closed, and out of play while it is open.
  GtkWidget *tree = find_first(dialog, GTK_TYPE_TREE_VIEW);
  GtkWidget *expander = find_first(dialog, GTK_TYPE_EXPANDER);
  EXPECT_TRUE(gtk_widget_is_sensitive(tree));
  gtk_expander_set_expanded(GTK_EXPANDER(expander), TRUE);
  EXPECT_FALSE(gtk_widget_is_sensitive(tree));
  gtk_expander_set_expanded(GTK_EXPANDER(expander), FALSE);

  // Group titles are semi-bold; application rows keep the normal face.
  GtkTreeViewColumn *column = gtk_tree_view_get_column(GTK_TREE_VIEW(tree), 0);
  GList *cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
  GtkCellRenderer *text = GTK_CELL_RENDERER(g_list_last(cells)->data);
  g_list_free(cells);
  GtkTreeModel *model = gtk_tree_view_get_model(GTK_TREE_VIEW(tree));
  GtkTreeIter group, row;
  ASSERT_TRUE(gtk_tree_model_get_iter_first(model, &group));
  auto face = [&](GtkTreeIter *iter) {
    gtk_tree_view_column_cell_set_cell_data(column, model, iter, FALSE, FALSE);
    gint weight = 0;
    gboolean weight_set = FALSE;
    g_object_get(text, "weight", &weight, "weight-set", &weight_set, nullptr);
    return weight_set ? weight : PANGO_WEIGHT_NORMAL;
  };
  EXPECT_EQ(face(&group), PANGO_WEIGHT_SEMIBOLD);
  ASSERT_TRUE(gtk_tree_model_iter_children(model, &row, &group));
  EXPECT_EQ(face(&row), PANGO_WEIGHT_NORMAL);
  if (const char *shot = g_getenv("MORVEK_TEST_SCREENSHOT")) {
    run_command({"xdotool", "mousemove", "0", "0"});
    run_main_loop_for(500);
    run_command({"import", "-window", "root", std::string(shot) + "/open-with.png"});
  }
  gtk_widget_destroy(dialog);
  g_object_unref(file);
}

}  // namespace


// The dialog closes under its own question or program chooser (its window went): the code after
// the nested loop touches neither, and what it was about to do is dropped.
TEST_F(OpenWithDialog, ClosingTheDialogDuringANestedDialogDropsItsResult) {
  if (!in_malloc_slice_child()) return;
  MorvekFile *file = file_for(home() + "/notes.txt");
  {
    auto database = morvek::RefPtr<MorvekVfsMimeDatabase>::adopt(morvek_vfs_mime_database_get_default());
    MorvekVfsMimeApplication *made = morvek_vfs_mime_database_add_application(
        database.get(), morvek_file_get_mime_info(file), "Mine", "true --mine %f", nullptr);
    ASSERT_NE(made, nullptr);
    g_object_unref(made);
  }
  const std::string launcher = user_apps() + "/Mine-usercreated.desktop";
  ASSERT_TRUE(g_file_test(launcher.c_str(), G_FILE_TEST_EXISTS));

  {
    SCOPED_TRACE("remove launcher");
    destroyed = false;
    GtkWidget *dialog = show(file, TRUE);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(select_row(dialog, "Mine"));
    LogCapture log({"Gtk", "GLib-GObject"}, G_LOG_LEVEL_CRITICAL);
    // The user confirmed; the dialog goes before the question's loop has returned.
    menu_item_sensitive(dialog, true, nullptr, [&](GtkWidget *question) {
      gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_YES);
      gtk_widget_destroy(dialog);
    });
    EXPECT_TRUE(destroyed);
    run_main_loop_for(200);
    EXPECT_TRUE(g_file_test(launcher.c_str(), G_FILE_TEST_EXISTS));
    log.check();
  }
  {
    SCOPED_TRACE("browse");
    destroyed = false;
    GtkWidget *dialog = show(file, TRUE);
    ASSERT_NE(dialog, nullptr);
    type_command(dialog, "/bin/sh");
    Answerer chooser(GTK_TYPE_FILE_CHOOSER_DIALOG, [&](GtkWidget *w) -> gint {
      gchar *current = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(w));
      const bool chosen = current != nullptr;
      g_free(current);
      if (!chosen) {
        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(w), "/bin/sh");
        return G_MAXINT;
      }
      gtk_widget_destroy(dialog);
      return GTK_RESPONSE_ACCEPT;
    });
    for (GtkWidget *b : find_all(dialog, GTK_TYPE_BUTTON))
      if (gtk_button_get_label(GTK_BUTTON(b)) && std::string(gtk_button_get_label(GTK_BUTTON(b))) == "_Browse...") {
        gtk_button_clicked(GTK_BUTTON(b));
        break;
      }
    EXPECT_TRUE(chooser.answered());
    EXPECT_TRUE(destroyed);
  }
  g_object_unref(file);
}
