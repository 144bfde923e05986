// The properties dialog on real files: which rows a trashed file and a broken link show, renaming
// in place (once per edit, and the name put back when the rename fails), following the file away
// from the disk, and re-reading it on F5 and Ctrl+r.
#include "dialogs/properties/properties-dialog.h"

#include <gtest/gtest.h>
#include <gdk/gdkkeysyms.h>
#include <unistd.h>
#include <utime.h>

#include <string>

#include "browser/preferences.h"
#include "dialogs/properties/permissions-chooser.h"
#include "tests/common/test-env.h"
#include "tests/common/widget-helpers.h"
#include "tests/common/file-helpers.h"
#include "tests/common/gtk-helpers.h"
#include "vfs/path.h"
#include "widgets/icon-chooser-dialog.h"
#include "vfs/vfs.h"

using namespace morvek::test;

namespace {

// Shows one file in a properties dialog and finds its widgets by type or caption. The fixture owns
// a reference to the file but none to the dialog, which may close by itself when the file goes.
// The destroyed flag tells whether the dialog pointer may still be used.
class PropertiesDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    morvek_vfs_init();
  }
  void TearDown() override {
    // Destroying the dialog again after it closed by itself would touch freed memory. The file is
    // released after the dialog that shows it.
    if (dialog && !destroyed) gtk_widget_destroy(dialog);
    if (file) g_object_unref(file);
  }

  // Takes over the caller's reference to shown, which TearDown() releases. A test that opens a
  // second file has to release the first one itself.
  void open(MorvekFile *shown) {
    ASSERT_NE(shown, nullptr);
    file = shown;
    dialog = morvek_properties_dialog_new();
    // The handler is a plain function, so it gets the flag's address as its data. It is connected
    // before the file is set, so a dialog that closes early is noticed too.
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget *, gpointer flag) { *(bool *)flag = true; }),
                     &destroyed);
    morvek_properties_dialog_set_file(MORVEK_PROPERTIES_DIALOG(dialog), file);
    gtk_widget_show(dialog);
    wait_until([&] { return gtk_widget_get_mapped(dialog); });
  }

  static MorvekFile *local(const std::string &path) { return file_for(path); }

  // Whether the row captioned caption is shown.
  bool row_shown(const std::string &caption) const {
    // A caption that doesn't exist and one that is hidden both count as not shown. Only the
    // label's own flag is asked, not its parents'.
    GtkWidget *label = find_label(dialog, caption);
    return label && gtk_widget_get_visible(label);
  }

  // Relies on the name being the first entry found in the dialog; another entry ahead of it would
  // be edited instead.
  GtkWidget *name_entry() const { return find_first(dialog, GTK_TYPE_ENTRY); }

  // The button beside the "Name:" caption, which holds the icon when the icon can be changed.
  GtkWidget *name_row_button() const {
    GtkWidget *caption = find_label(dialog, "Name:");
    return caption ? find_first(gtk_widget_get_parent(caption), GTK_TYPE_BUTTON) : nullptr;
  }

  void screenshot(const std::string &name) const {
    // Does nothing unless the environment variable names a folder. The main loop runs first so
    // that the window is drawn before the whole screen is captured.
    if (const char *folder = g_getenv("MORVEK_TEST_SCREENSHOT")) {
      run_main_loop_for(500);
      run_command({"import", "-window", "root", std::string(folder) + "/" + name + ".png"});
    }
  }

  MorvekFile *file = nullptr;
  GtkWidget *dialog = nullptr;
  bool destroyed = false;
};

TEST_F(PropertiesDialog, TrashedFileShowsItsOriginAndDeletionButNoPermissionsOrVolume) {
  // The trashed file is laid out by hand: the content goes under files, and a record of the same
  // name plus .trashinfo goes under info. The original path and the deletion date come from that
  // record.
  const std::string trash = home() + "/.local/share/Trash";
  g_mkdir_with_parents((trash + "/files").c_str(), 0700);
  g_mkdir_with_parents((trash + "/info").c_str(), 0700);
  write_file(trash + "/files/report.txt", "old\n");
  write_file(trash + "/info/report.txt.trashinfo",
             "[Trash Info]\nPath=" + home() + "/work/report.txt\nDeletionDate=2024-03-01T10:20:30\n");
  open(morvek_file_get_for_uri("trash:///0-report.txt", nullptr));

  EXPECT_TRUE(row_shown("Original Path:"));
  EXPECT_TRUE(row_shown("Deleted:"));
  EXPECT_FALSE(row_shown("Volume:"));
  EXPECT_NE(find_label(dialog, home() + "/work/report.txt"), nullptr);
  // The permissions page is still part of the dialog for a trashed file. It is hidden and not left
  // out, so it must be found first and then checked.
  GtkWidget *permissions = find_first(dialog, MORVEK_TYPE_PERMISSIONS_CHOOSER);
  ASSERT_NE(permissions, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(permissions));
}

TEST_F(PropertiesDialog, LocalFileHasPermissionsAndNoTrashRows) {
  write_file(home() + "/plain.txt", "text\n");
  open(local(home() + "/plain.txt"));
  EXPECT_FALSE(row_shown("Original Path:"));
  EXPECT_FALSE(row_shown("Deleted:"));
  EXPECT_FALSE(row_shown("Link Target:"));
  EXPECT_TRUE(row_shown("Modified:"));
  EXPECT_TRUE(row_shown("Open With:"));
  EXPECT_TRUE(gtk_widget_get_visible(find_first(dialog, MORVEK_TYPE_PERMISSIONS_CHOOSER)));
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(dialog))), "plain.txt - Properties");
  screenshot("properties");
}

TEST_F(PropertiesDialog, ChangingTheDateStyleRewritesTheDates) {
  write_file(home() + "/dated", "x");
  struct utimbuf times = {1000000000, 1000000000};  // 2001-09-09
  ASSERT_EQ(utime((home() + "/dated").c_str(), &times), 0);
  open(local(home() + "/dated"));
  MorvekPreferences *preferences = morvek_preferences_get_default();
  // The style is changed while the dialog is already up, so the date can only appear if the dialog
  // listens to the setting and rewrites its labels.
  g_object_set(preferences, "misc-date-style", MORVEK_DATE_STYLE_ISO, nullptr);
  EXPECT_TRUE(wait_until([&] {
    // A label that starts with the ISO date is enough, whichever row it belongs to. The time of
    // day after it is not compared.
    for (GtkWidget *label : find_all(dialog, GTK_TYPE_LABEL))
      if (g_str_has_prefix(gtk_label_get_text(GTK_LABEL(label)), "2001-09-09")) return true;
    return false;
  }));
  g_object_unref(preferences);
}

TEST_F(PropertiesDialog, OnlyAWritableLauncherOffersACustomIcon) {
  write_file(home() + "/tool.desktop", "[Desktop Entry]\nType=Application\nName=Tool\nExec=true %f\n");
  open(local(home() + "/tool.desktop"));
  GtkWidget *icon_button = name_row_button();
  ASSERT_NE(icon_button, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(icon_button));
  EXPECT_NE(find_first(icon_button, GTK_TYPE_IMAGE), nullptr) << "the icon is shown inside the button";

  // The first dialog and file are released by hand, because open() overwrites both members. The
  // flag was set by this destroy and has to be cleared, or TearDown() would leave the second
  // dialog behind.
  gtk_widget_destroy(dialog);
  g_object_unref(file);
  destroyed = false;
  write_file(home() + "/plain.txt", "text\n");
  open(local(home() + "/plain.txt"));
  icon_button = name_row_button();
  ASSERT_NE(icon_button, nullptr);
  // For a plain file the button exists too, but hidden, so the test asks for its visibility and
  // not for its absence.
  EXPECT_FALSE(gtk_widget_get_visible(icon_button));
}

TEST_F(PropertiesDialog, BrokenLinkShowsBrokenLinkAndItsTarget) {
  // symlink() does not check its target, so this creates a link to a path that does not exist.
  ASSERT_EQ(symlink("/nowhere/at/all", (home() + "/dangling").c_str()), 0);
  open(local(home() + "/dangling"));
  EXPECT_NE(find_label(dialog, "broken link"), nullptr);
  EXPECT_TRUE(row_shown("Link Target:"));
  EXPECT_NE(find_label(dialog, "/nowhere/at/all"), nullptr);
  EXPECT_FALSE(row_shown("Open With:"));
}

TEST_F(PropertiesDialog, EnterThenFocusOutRenamesOnce) {
  write_file(home() + "/archive.tar.gz", "x");
  open(local(home() + "/archive.tar.gz"));
  GtkWidget *entry = name_entry();
  gint start = 0, end = 0;
  ASSERT_TRUE(gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), &start, &end));
  EXPECT_EQ(start, 0);
  // The end of a selection is exclusive: "archive" has 7 characters, the dot 1 and "tar" 3, which
  // makes 11. Only the last extension stays outside.
  EXPECT_EQ(end, 11) << "the stem archive.tar is selected";

  int renames = 0;
  g_signal_connect(file, "renamed", G_CALLBACK(+[](gpointer, gpointer count) { ++*(int *)count; }), &renames);
  gtk_entry_set_text(GTK_ENTRY(entry), "packed.tar.gz");
  // Enter starts the rename, and the focus leaving the entry is a second occasion to do it. The
  // main loop then runs on, so that a second rename would have time to be counted.
  g_signal_emit_by_name(entry, "activate");
  send_focus_out(entry);
  run_main_loop_for(300);

  EXPECT_EQ(renames, 1);
  EXPECT_TRUE(g_file_test((home() + "/packed.tar.gz").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test((home() + "/archive.tar.gz").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(dialog))), "packed.tar.gz - Properties");
}

TEST_F(PropertiesDialog, NamesThatDifferOnlyInFormAreRenamed) {
  // "é" precomposed and decomposed collate alike in many locales; on disk they are two names.
  const std::string composed = "caf\xc3\xa9";
  // The first name ends in the bytes C3 A9, the second in a plain e followed by CC 81. Comparing
  // them by collation could call them equal and skip the rename, so the bytes have to decide.
  const std::string decomposed = "cafe\xcc\x81";
  write_file(home() + "/" + composed, "x");
  open(local(home() + "/" + composed));
  gtk_entry_set_text(GTK_ENTRY(name_entry()), decomposed.c_str());
  g_signal_emit_by_name(name_entry(), "activate");
  run_main_loop_for(300);
  EXPECT_TRUE(g_file_test((home() + "/" + decomposed).c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test((home() + "/" + composed).c_str(), G_FILE_TEST_EXISTS));
}

// A name on disk that is no valid UTF-8 shows its stray bytes as U+FFFD; an edit of the rest of the
// name must not write that character in their place.
TEST_F(PropertiesDialog, StrayBytesOfANameOutliveAnEditOfTheRest) {
  const std::string raw = "bad\xff\xfeutf.txt";
  write_file(home() + "/" + raw, "x");
  open(local(home() + "/" + raw));
  const std::string shown = gtk_entry_get_text(GTK_ENTRY(name_entry()));
  // Each of the two stray bytes is shown as one U+FFFD, which is EF BF BD in UTF-8. The entry's
  // text is therefore longer in bytes than the name on disk.
  ASSERT_EQ(shown, "bad\xef\xbf\xbd\xef\xbf\xbdutf.txt");
  gtk_entry_set_text(GTK_ENTRY(name_entry()), ("X-" + shown).c_str());
  g_signal_emit_by_name(name_entry(), "activate");
  run_main_loop_for(300);
  // The new name has to carry the original bytes FF FE after the prefix. The last check makes sure
  // that no file was created with the replacement characters.
  EXPECT_TRUE(g_file_test((home() + "/X-" + raw).c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test((home() + "/" + raw).c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(g_file_test((home() + "/X-" + shown).c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(PropertiesDialog, FailedRenameRestoresTheNameAndShowsTheError) {
  write_file(home() + "/keep.txt", "x");
  open(local(home() + "/keep.txt"));
  std::string shown;
  // Set up before the rename is started, as the error dialog has to be answered while it is up.
  // Its text is copied out here because the dialog is gone by the time it is checked.
  Answerer error(GTK_TYPE_MESSAGE_DIALOG, [&](GtkWidget *w) -> gint {
    shown = message_text(w);
    return GTK_RESPONSE_CLOSE;
  });
  // A slash can't be part of a file name, so this rename has to fail whatever the user's rights
  // are.
  gtk_entry_set_text(GTK_ENTRY(name_entry()), "no/such/folder");
  g_signal_emit_by_name(name_entry(), "activate");
  ASSERT_TRUE(wait_until([&] { return error.answered(); }));
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // message begins with the given words.
  EXPECT_EQ(shown.rfind("Failed to rename \"keep.txt\"", 0), 0u) << shown;
  EXPECT_NE(shown.find('\n'), shown.size() - 1) << "the cause is the secondary text: " << shown;
  EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(name_entry()))), "keep.txt");
  EXPECT_TRUE(g_file_test((home() + "/keep.txt").c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(PropertiesDialog, DeletingTheFileClosesTheDialog) {
  write_file(home() + "/short-lived", "x");
  open(local(home() + "/short-lived"));
  // The file is removed behind the dialog's back, with no key pressed and no reload asked for, so
  // the dialog has to learn of it on its own.
  ASSERT_EQ(unlink((home() + "/short-lived").c_str()), 0);
  EXPECT_TRUE(wait_until([&] { return destroyed; }));
}

TEST_F(PropertiesDialog, F5AndCtrlRReReadTheFile) {
  write_file(home() + "/growing", "x");
  open(local(home() + "/growing"));
  struct Key {
    guint keyval;
    GdkModifierType modifiers;
  };
  for (const Key &key : {Key{GDK_KEY_F5, GdkModifierType(0)}, Key{GDK_KEY_r, GDK_CONTROL_MASK}}) {
    int changes = 0;
    gulong id =
        g_signal_connect(file, "changed", G_CALLBACK(+[](gpointer, gpointer count) { ++*(int *)count; }), &changes);
    EXPECT_TRUE(gtk_bindings_activate(GTK_OBJECT(dialog), key.keyval, key.modifiers)) << key.keyval;
    // Checked right after the key, without running the main loop, so the re-read has to happen
    // within the key's handler.
    EXPECT_GE(changes, 1) << key.keyval;
    // The handler points at a counter that ends with this round, so it must be gone before the
    // next one.
    g_signal_handler_disconnect(file, id);
  }
  // A re-read notices a file that is gone, which closes the dialog.
  ASSERT_EQ(unlink((home() + "/growing").c_str()), 0);
  // The result is not checked: what counts is that the dialog closes, which the wait below looks
  // for.
  gtk_bindings_activate(GTK_OBJECT(dialog), GDK_KEY_F5, GdkModifierType(0));
  EXPECT_TRUE(wait_until([&] { return destroyed; }, 2000));
}

// The window closes when its file goes, also while the icon chooser runs over it: the code after
// the chooser's loop touches neither, and the chosen icon is not written.
TEST_F(PropertiesDialog, ClosingTheWindowDuringTheIconChooserDropsTheIcon) {
  if (!in_malloc_slice_child()) return;
  const std::string path = home() + "/tool.desktop";
  const std::string contents = "[Desktop Entry]\nType=Application\nName=Tool\nExec=true %f\n";
  write_file(path, contents);
  open(local(path));
  GtkWidget *icon_button = name_row_button();
  ASSERT_NE(icon_button, nullptr);
  // The answerer has to exist before the click, because the chooser runs its own main loop inside
  // the button's handler.
  Answerer chooser(ZUB_TYPE_ICON_CHOOSER_DIALOG, [&](GtkWidget *w) -> gint {
    zub_icon_chooser_dialog_set_icon(ZUB_ICON_CHOOSER_DIALOG(w), "gtk-ok");
    // The user chose; the window goes before the chooser's loop has returned.
    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
    // The response is already given when the window goes, so the chooser still reports an accepted
    // icon. Only noticing the lost window keeps it from being written.
    gtk_widget_destroy(dialog);
    return GTK_RESPONSE_ACCEPT;
  });
  gtk_button_clicked(GTK_BUTTON(icon_button));
  EXPECT_TRUE(chooser.answered());
  EXPECT_TRUE(destroyed);
  run_main_loop_for(200);
  // The whole content is compared after the main loop has run on, so an icon line written late
  // would be noticed as well.
  EXPECT_EQ(read_file(path), contents);
}

}  // namespace
