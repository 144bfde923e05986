// The chooser and the editor: every change made through them reaches the actions file at once.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdkkeysyms.h>
#include <glib/gstdio.h>

#include "plugins/uca/chooser.h"
#include "plugins/uca/editor.h"
#include "tests/plugins/uca/uca-test.h"

namespace {

using namespace uca_test;
using morvek::test::read_file;

// Owns one open chooser for a test. The address of the dialog member is registered with GObject,
// so a Chooser has to stay where it was made: a copy or move would leave the old address
// registered.
struct Chooser {
  GtkWidget *dialog;

  Chooser() {
    // The plugin has to be in place first, because the next line already asks for the chooser's
    // type.
    use_plugin();
    dialog = GTK_WIDGET(g_object_new(MORVEK_UCA_TYPE_CHOOSER, nullptr));
    // Sets dialog to null as soon as the widget is disposed of, whoever closed it. The destructor
    // relies on this to avoid destroying it twice, and the Escape test uses it to see that the
    // window has gone.
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer *>(&dialog));
    gtk_widget_show(dialog);
  }
  ~Chooser() {
    if (dialog != nullptr) gtk_widget_destroy(dialog);
  }
  GtkWidget *button(const char *tip) {
    GtkWidget *b = button_labelled(dialog, tip);
    EXPECT_NE(b, nullptr) << tip;
    return b;
  }
  // The callback cannot stop the walk, so if the dialog held several tree views the last one
  // visited would be returned.
  GtkTreeView *view() {
    GtkWidget *found = nullptr;
    walk(dialog, [&](GtkWidget *w) {
      if (GTK_IS_TREE_VIEW(w)) found = w;
    });
    return GTK_TREE_VIEW(found);
  }
  // Rows count from 0. The -1 ends the index list and is not part of the path.
  void select(gint row) {
    GtkTreePath *path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_selection_select_path(gtk_tree_view_get_selection(view()), path);
    gtk_tree_path_free(path);
  }
  // Sensitivity of edit, delete, up and down.
  std::vector<bool> sensitive() {
    // The order is fixed and the expected vectors depend on it. With the last of two rows selected
    // the result is {true, true, true, false}: only down has nowhere to go.
    std::vector<bool> out;
    for (const char *tip :
         {"Edit the currently selected action.", "Delete the currently selected action.",
          "Move the currently selected action up by one row.", "Move the currently selected action down by one row."})
      out.push_back(gtk_widget_get_sensitive(button(tip)));
    return out;
  }
};

const char kAdd[] = "Add a new custom action.";
const char kEdit[] = "Edit the currently selected action.";
const char kDelete[] = "Delete the currently selected action.";
const char kUp[] = "Move the currently selected action up by one row.";
const char kDown[] = "Move the currently selected action down by one row.";

// Answers the next editor: sets the name (and command when given) and presses OK or Cancel.
void answer_editor(const char *name, const char *command, gint response = GTK_RESPONSE_OK,
                   std::string *loaded_name = nullptr) {
  // Arm this before the click that opens the editor, since the tests read the result as soon as
  // the click returns. The lambda copies the pointers and not the texts, so name, command and
  // loaded_name must stay valid until the editor has been answered.
  when_shown(MORVEK_UCA_TYPE_EDITOR, [=](GtkWidget *editor) {
    GtkWidget *name_entry = field_for(editor, "_Name:");
    ASSERT_TRUE(GTK_IS_ENTRY(name_entry));
    // Read before the next line overwrites it: this is the name the editor was opened with.
    if (loaded_name != nullptr) *loaded_name = gtk_entry_get_text(GTK_ENTRY(name_entry));
    gtk_entry_set_text(GTK_ENTRY(name_entry), name);
    // A null command leaves the entry as it was loaded, which lets the rename below show that the
    // old command survives.
    if (command != nullptr) gtk_entry_set_text(GTK_ENTRY(field_for(editor, "_Command:")), command);
    gtk_dialog_response(GTK_DIALOG(editor), response);
  });
}

// Lists the names in file order, each followed by a semicolon, as raw XML text with no entities
// decoded. For "<name>First</name>" at 0 the end tag is at 11, so 11 - 0 - 6 = 5 characters are
// taken and "First;" is added.
std::string file_names() {
  std::string names, text = read_file(actions_file());
  // Stepping on by 6, the length of the tag, keeps the search from finding the same tag again.
  for (size_t at = 0; (at = text.find("<name>", at)) != std::string::npos; at += 6)
    names += text.substr(at + 6, text.find("</name>", at) - at - 6) + ";";
  return names;
}

TEST(UcaChooser, AddEditMoveAndDeleteRewriteTheFile) {
  Chooser c;
  EXPECT_EQ(c.sensitive(), (std::vector<bool>{false, false, false, false}));

  answer_editor("First", "first %f");
  gtk_button_clicked(GTK_BUTTON(c.button(kAdd)));
  // Untouched conditions: every name, text files only.
  EXPECT_EQ(read_file(actions_file()),
            "<?xml encoding=\"UTF-8\" version=\"1.0\"?>\n<actions><action><icon></icon><name>First</name>"
            "<command>first %f</command><description></description><patterns>*</patterns><text-files/>"
            "</action></actions>\n");
  answer_editor("Second", "second %F");
  gtk_button_clicked(GTK_BUTTON(c.button(kAdd)));
  // The name is typed in before Cancel, so the check below shows that a filled-in editor leaves no
  // trace when it is dismissed.
  answer_editor("Never", "never", GTK_RESPONSE_CANCEL);
  gtk_button_clicked(GTK_BUTTON(c.button(kAdd)));
  EXPECT_EQ(file_names(), "First;Second;");

  // Row 1 is the last of two, so it can go up but not down.
  c.select(1);
  EXPECT_EQ(c.sensitive(), (std::vector<bool>{true, true, true, false}));
  gtk_button_clicked(GTK_BUTTON(c.button(kUp)));
  EXPECT_EQ(file_names(), "Second;First;");
  EXPECT_EQ(c.sensitive(), (std::vector<bool>{true, true, false, true})) << "the selection moved along";
  // No new select is needed: the selection followed "Second" to row 0, so down acts on the same
  // action and restores the first order.
  gtk_button_clicked(GTK_BUTTON(c.button(kDown)));
  EXPECT_EQ(file_names(), "First;Second;");

  std::string loaded;
  c.select(0);
  answer_editor("Renamed", nullptr, GTK_RESPONSE_OK, &loaded);
  gtk_button_clicked(GTK_BUTTON(c.button(kEdit)));
  EXPECT_EQ(loaded, "First");
  EXPECT_EQ(file_names(), "Renamed;Second;");
  EXPECT_NE(read_file(actions_file()).find("<command>first %f</command>"), std::string::npos) << "the rest is kept";

  // Delete asks first; Cancel keeps the action.
  std::string question;
  // question is captured by reference and filled while the click on Delete is being handled, so it
  // can be examined right after that.
  when_shown(GTK_TYPE_MESSAGE_DIALOG, [&](GtkWidget *w) {
    question = texts_of(w);
    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
  });
  gtk_button_clicked(GTK_BUTTON(c.button(kDelete)));
  EXPECT_NE(question.find("Are you sure that you want to delete\naction \"Renamed\"?"), std::string::npos) << question;
  EXPECT_NE(question.find("If you delete a custom action, it is permanently lost."), std::string::npos);
  EXPECT_EQ(file_names(), "Renamed;Second;");

  // Row 0 is selected in both passes because the second action moves up once the first is gone.
  // The answer is armed anew for each dialog, and it presses the real Delete button instead of
  // sending a response code.
  for (int i = 0; i < 2; ++i) {
    c.select(0);
    when_shown(GTK_TYPE_MESSAGE_DIALOG,
               [](GtkWidget *w) { gtk_button_clicked(GTK_BUTTON(button_labelled(w, GTK_STOCK_DELETE))); });
    gtk_button_clicked(GTK_BUTTON(c.button(kDelete)));
  }
  // Deleting the last action leaves a valid file with an empty list, not a missing file.
  EXPECT_EQ(read_file(actions_file()), "<?xml encoding=\"UTF-8\" version=\"1.0\"?>\n<actions></actions>\n");
  EXPECT_EQ(c.sensitive(), (std::vector<bool>{false, false, false, false}));
}

TEST(UcaChooser, RowActivationEditsAndASaveFailureIsShown) {
  // Written before the chooser exists so that the action gets loaded. The file can then be removed
  // while the row stays in the model.
  write_actions("<actions><action><name>Only</name><command>x</command></action></actions>");
  Chooser c;
  // A folder in the way of the file makes the save fail.
  const std::string file = actions_file();
  ASSERT_EQ(g_remove(file.c_str()), 0);
  ASSERT_EQ(g_mkdir(file.c_str(), 0700), 0);
  std::string error;
  // Both answers are armed up front because one activation brings up the editor and then, when the
  // save fails, the error message.
  answer_editor("Changed", nullptr);
  when_shown(GTK_TYPE_MESSAGE_DIALOG, [&](GtkWidget *w) {
    error = texts_of(w);
    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CLOSE);
  });
  GtkTreePath *path = gtk_tree_path_new_from_indices(0, -1);
  // Emits the signal a double click would, so the editor is reached without the Edit button.
  gtk_tree_view_row_activated(c.view(), path, gtk_tree_view_get_column(c.view(), 0));
  gtk_tree_path_free(path);
  EXPECT_NE(error.find("Failed to save actions to disk."), std::string::npos) << error;
  // The failed save does not undo the edit: the model keeps the new name although the disk does
  // not have it.
  EXPECT_EQ(column_text(MORVEK_UCA_MODEL(gtk_tree_view_get_model(c.view())), 0, MORVEK_UCA_MODEL_COLUMN_NAME),
            "Changed");
}

TEST(UcaChooser, EscapeClosesAndHelpDoesNothing) {
  Chooser c;
  EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(c.dialog)), std::string("Custom Actions"));
  // Help must leave the window open. The pointer is checked for null before the visibility test
  // uses it.
  gtk_dialog_response(GTK_DIALOG(c.dialog), GTK_RESPONSE_HELP);
  ASSERT_NE(c.dialog, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(c.dialog));
  EXPECT_TRUE(gtk_test_widget_send_key(c.dialog, GDK_Escape, GdkModifierType(0)));
  // Closing may finish only in a later turn of the main loop, so the test waits for the weak
  // pointer to clear. The destructor then finds null and does nothing.
  morvek::test::wait_until([&] { return c.dialog == nullptr; });
  EXPECT_EQ(c.dialog, nullptr);
}

// Holds an editor that is never shown, as its fields can be read and set without that. There is no
// weak pointer here, so a test must not destroy the dialog itself: the destructor does so
// unconditionally.
struct Editor {
  GtkWidget *dialog;
  Editor() {
    use_plugin();
    dialog = GTK_WIDGET(g_object_new(MORVEK_UCA_TYPE_EDITOR, nullptr));
  }
  ~Editor() { gtk_widget_destroy(dialog); }
  MorvekUcaEditor *editor() const { return MORVEK_UCA_EDITOR(dialog); }
  GtkWidget *icon_button() const { return field_for(dialog, "_Icon:"); }
  // Null means that no icon is kept. The pointer is the stored one and not a copy, so read it
  // again after each change of icon.
  const char *stored_icon() const {
    return static_cast<const char *>(g_object_get_data(G_OBJECT(icon_button()), "morvek-uca-icon-name"));
  }
  bool shows_no_icon() const { return texts_of(icon_button()) == "No icon\n"; }
};

TEST(UcaEditor, LoadAndSaveCarryEveryField) {
  Editor e;
  MorvekUcaModel *model = morvek_uca_model_get_default();
  // Three kinds are on and three off, so a check box tied to the wrong bit shows up in the loop
  // below.
  const guint kinds = MORVEK_UCA_FILE_KIND_DIRECTORIES | MORVEK_UCA_FILE_KIND_OTHER | MORVEK_UCA_FILE_KIND_VIDEO;
  add_action(model, "Name", "cmd %F", "*.a;*.b", kinds, "Tip", "folder");
  GtkTreeIter iter;
  ASSERT_TRUE(gtk_tree_model_get_iter_first(GTK_TREE_MODEL(model), &iter));
  morvek_uca_editor_load(e.editor(), model, &iter);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(field_for(e.dialog, "_File Pattern:"))), "*.a;*.b");
  struct Check {
    const char *label;
    bool active;
  };
  for (const Check &k : {Check{"_Directories", true}, Check{"_Audio Files", false}, Check{"_Image Files", false},
                         Check{"_Text Files", false}, Check{"_Video Files", true}, Check{"_Other Files", true}})
    EXPECT_EQ(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button_labelled(e.dialog, k.label))), k.active) << k.label;

  // One box is added and one text emptied; the other fields have to come back from the editor as
  // they were loaded. The new mask is the old one plus the audio bit, and the empty description is
  // stored as unset.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button_labelled(e.dialog, "_Audio Files")), TRUE);
  gtk_entry_set_text(GTK_ENTRY(field_for(e.dialog, "_Description:")), "");
  morvek_uca_editor_save(e.editor(), model, &iter);
  EXPECT_EQ(column_types(model, 0), kinds | MORVEK_UCA_FILE_KIND_AUDIO);
  EXPECT_EQ(column_text(model, 0, MORVEK_UCA_MODEL_COLUMN_DESCRIPTION), "<unset>");
  EXPECT_EQ(column_text(model, 0, MORVEK_UCA_MODEL_COLUMN_COMMAND), "cmd %F");
  // Whether "folder" loads depends on the icon theme of the machine, so either outcome passes as
  // long as the model and the button agree.
  EXPECT_EQ(column_text(model, 0, MORVEK_UCA_MODEL_COLUMN_ICON), e.stored_icon() ? e.stored_icon() : "<unset>");
  g_object_unref(model);
}

TEST(UcaEditor, OnlyAnIconThatLoadsIsShownAndKept) {
  Editor e;
  morvek::test::TempDir dir;
  // Twice as wide as high, to check that scaling keeps the proportions: 200 shrinks to 48, a
  // factor of 0.24, and 100 becomes 24.
  GdkPixbuf *big = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 200, 100);
  gdk_pixbuf_fill(big, 0x00ff00ff);
  ASSERT_TRUE(gdk_pixbuf_save(big, (dir / "big.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(big);
  morvek::test::write_file(dir / "not-an-image.png", "text");

  EXPECT_TRUE(e.shows_no_icon());
  morvek_uca_editor_set_icon_name(e.editor(), (dir / "big.png").c_str());
  EXPECT_EQ(e.stored_icon(), dir / "big.png");
  GtkWidget *image = gtk_bin_get_child(GTK_BIN(e.icon_button()));
  ASSERT_TRUE(GTK_IS_IMAGE(image));
  GdkPixbuf *shown = gtk_image_get_pixbuf(GTK_IMAGE(image));
  EXPECT_EQ(gdk_pixbuf_get_width(shown), 48);
  EXPECT_EQ(gdk_pixbuf_get_height(shown), 24);

  // An unknown theme name, a file that is no image and an empty text. A good icon is set first in
  // each pass, so the checks show that a bad one clears it and is not just ignored.
  for (const std::string &bad : {std::string("no-such-theme-icon-at-all"), dir / "not-an-image.png", std::string()}) {
    morvek_uca_editor_set_icon_name(e.editor(), (dir / "big.png").c_str());
    morvek_uca_editor_set_icon_name(e.editor(), bad.c_str());
    EXPECT_EQ(e.stored_icon(), nullptr) << bad;
    EXPECT_TRUE(e.shows_no_icon()) << bad;
  }
  morvek_uca_editor_set_icon_name(e.editor(), nullptr);
  EXPECT_TRUE(e.shows_no_icon());
}

TEST(UcaEditor, ChosenProgramBecomesOneShellWordBeforeTheFile) {
  struct Case {
    const char *chosen;
    const char *command;
  };
  // A plain path stays bare and others go into single quotes. In "/opt/it's" the quote is closed,
  // an escaped quote added and the quote opened again. A percent sign is doubled because the
  // command is expanded later, when "%%f" turns back into "%f" and not into a file name.
  const Case cases[] = {
      {"/usr/bin/viewer", "/usr/bin/viewer %f"}, {"/opt/my tools/run", "'/opt/my tools/run' %f"},
      {"/opt/it's", "'/opt/it'\\''s' %f"},       {"/opt/a;rm -rf x", "'/opt/a;rm -rf x' %f"},
      {"/opt/$(id)", "'/opt/$(id)' %f"},         {"/opt/100%f", "'/opt/100%%f' %f"},
  };
  for (const Case &c : cases) {
    gchar *command = _morvek_uca_editor_command_for_program(c.chosen);
    EXPECT_STREQ(command, c.command) << c.chosen;
    g_free(command);
  }
}

}  // namespace
