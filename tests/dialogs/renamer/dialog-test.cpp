// Opening the bulk rename dialog from a view with "in-new-process" set: the program starts anew
// with "-N", "--" and the URIs and no dialog opens here; a program that cannot start is reported.
#include "dialogs/renamer/dialog.h"

#include <gtest/gtest.h>

#include <string>

#include "browser/preferences.h"
#include "browser/startup.h"
#include "tests/common/test-env.h"
#include "tests/common/widget-helpers.h"
#include "tests/common/gtk-helpers.h"
#include "vfs/path.h"
#include "vfs/vfs.h"

using namespace morvek::test;

namespace {

// Holds the files handed to the dialog; they are gathered before the call under test, and the
// dialog gets the list itself rather than a copy.
class RenamerDialogNewProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    morvek_vfs_init();
    MorvekPreferences *preferences = morvek_preferences_get_default();
    g_object_set(preferences, "in-new-process", TRUE, nullptr);
    g_object_unref(preferences);
  }
  // The list owns one reference per file, so cells and references go together; an empty list is
  // null, which g_list_free_full accepts.
  void TearDown() override { g_list_free_full(files, g_object_unref); }

  // Appending keeps the order of the add() calls, which is the order in which the URIs are
  // expected on the command line.
  void add(const std::string &name) {
    write_file(dir / name, "x");
    MorvekVfsPath *path = morvek_vfs_path_new((dir / name).c_str(), nullptr);
    files = g_list_append(files, morvek_file_get_for_path(path, nullptr));
    morvek_vfs_path_unref(path);
  }

  // Needs an absolute path, as g_filename_to_uri returns null for a relative one. Spaces are
  // escaped: "two words.txt" ends as "two%20words.txt".
  static std::string uri(const std::string &path) {
    gchar *text = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string result = text;
    g_free(text);
    return result;
  }

  TempDir dir;
  GList *files = nullptr;
};

TEST_F(RenamerDialogNewProcess, StartsTheProgramWithNativeFlagAndTheUris) {
  const std::string record = home() + "/record";
  const std::string program = home() + "/bin/morvek-stub";
  write_stub(program, record);
  morvek_startup_set_program_name(program.c_str());
  add("one.txt");
  add("two words.txt");

  morvek_show_renamer_dialog(nullptr, nullptr, files, FALSE, TRUE);
  EXPECT_EQ(find_toplevel(MORVEK_TYPE_RENAMER_DIALOG), nullptr);
  // Another process writes the record, so the test polls for the last URI, in its escaped form.
  ASSERT_TRUE(wait_until([&] { return read_file(record).find("two%20words") != std::string::npos; }));
  // Leaves time for the rest of the output and for an unwanted further start, which the exact
  // comparison would then show.
  run_main_loop_for(200);
  EXPECT_EQ(read_file(record), "CALL\n-N\n--\n" + uri(dir / "one.txt") + "\n" + uri(dir / "two words.txt") + "\n");
}

TEST_F(RenamerDialogNewProcess, WithoutPermissionTheDialogOpensHere) {
  const std::string record = home() + "/record";
  const std::string program = home() + "/bin/morvek-stub";
  write_stub(program, record);
  morvek_startup_set_program_name(program.c_str());
  add("one.txt");

  // The last two arguments are the reverse of those in the other tests, and the dialog opens in
  // this process although SetUp turned the preference on.
  morvek_show_renamer_dialog(nullptr, nullptr, files, TRUE, FALSE);
  GtkWidget *dialog = find_toplevel(MORVEK_TYPE_RENAMER_DIALOG);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(dialog))), "Bulk Rename - Rename Multiple Files");
  run_main_loop_for(200);
  EXPECT_EQ(read_file(record), "");
  gtk_widget_destroy(dialog);
}

TEST_F(RenamerDialogNewProcess, AProgramThatCannotStartIsReported) {
  morvek_startup_set_program_name((home() + "/no/such/program").c_str());
  add("one.txt");
  std::string shown;
  // Must exist before the call: the message dialog is expected to be shown and answered before the
  // call returns, since no main loop runs in between.
  Answerer error(GTK_TYPE_MESSAGE_DIALOG, [&](GtkWidget *w) -> gint {
    shown = message_text(w);
    return GTK_RESPONSE_CLOSE;
  });
  morvek_show_renamer_dialog(nullptr, nullptr, files, FALSE, TRUE);
  EXPECT_TRUE(error.answered());
  // rfind from position 0 can match only at the start, so this is a prefix test and the rest of
  // the message is free to vary.
  EXPECT_EQ(shown.rfind("Failed to launch the bulk rename dialog", 0), 0u) << shown;
  EXPECT_EQ(find_toplevel(MORVEK_TYPE_RENAMER_DIALOG), nullptr);
}

}  // namespace
