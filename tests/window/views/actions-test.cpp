/*
 * Runs the folder views against real folders and checks their rows, selection, action states and
 * the effects of actions on disk. A test first builds its folder, then points a ViewHarness at it,
 * selects rows and triggers an action or key. Clipboard changes, file jobs and updated listings
 * need the main loop, so their results are awaited with spin_until. The listing test runs for four
 * view types and the sensitivity test is driven by a table, while the remaining tests use the
 * views they name.
 */
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/common/test-env.h"
#include "tests/window/views/view-harness.h"
#include "vfs/info.h"
#include "vfs/path.h"
#include "window/views/compact-view.h"
#include "window/views/details-view.h"
#include "window/views/icon-view.h"
#include "window/views/thumbnails-view.h"

using namespace morvek::test;
using namespace morvek::test::views;

namespace {

// Maps the test parameter to a view type; 3 reaches the details view through the default branch,
// so the range in the instantiation below has to match these cases.
GType view_type(int which) {
  switch (which) {
    case 0:
      return MORVEK_TYPE_ICON_VIEW;
    case 1:
      return MORVEK_TYPE_THUMBNAILS_VIEW;
    case 2:
      return MORVEK_TYPE_COMPACT_VIEW;
    default:
      return MORVEK_TYPE_DETAILS_VIEW;
  }
}

class EveryView : public ::testing::TestWithParam<int> {};

// Each view lists the folder and selects what it is told, as rows a user sees.
TEST_P(EveryView, ShowsAndSelectsTheFolder) {
  TempDir tmp;
  const std::string dir = tmp.path();
  make_folder(dir, {"b.txt", "a.txt", "c.txt"});
  make_folder(dir + "/folder");
  ViewHarness h(view_type(GetParam()));
  // The second argument matches the number of entries made above: one folder and three files.
  h.go(dir, 4);
  // Screenshots are taken just when this variable names a folder. With /tmp/shots and parameter 2,
  // the compact view is saved as /tmp/shots/view-2.png.
  if (const char *shots = g_getenv("MORVEK_VIEW_SCREENSHOTS")) {
    spin(300);
    const std::string out = std::string(shots) + "/view-" + std::to_string(GetParam()) + ".png";
    run_command({"import", "-window", "root", out});
  }
  // The files were created in the order b, a, c, so this checks both sorting by name and folders
  // coming first.
  EXPECT_EQ(h.names(), (std::vector<std::string>{"folder", "a.txt", "b.txt", "c.txt"}));
  h.select({"b.txt", "c.txt"});
  EXPECT_EQ(h.selected(), (std::vector<std::string>{"b.txt", "c.txt"}));
  // A plain click replaces the selection of two files instead of adding to it.
  h.click(h.index_of("a.txt"));
  EXPECT_EQ(h.selected(), (std::vector<std::string>{"a.txt"}));
  EXPECT_STREQ(morvek_view_get_statusbar_text(MORVEK_VIEW(h.view())), "\"a.txt\" (6 B) plain text document");
}

INSTANTIATE_TEST_SUITE_P(Views, EveryView, ::testing::Values(0, 1, 2, 3));

}  // namespace

namespace {

// Which actions are sensitive, as a user finds them in the menus.
struct SensitivityCase {
  // Becomes the test's name suffix, so it must be unique and made of letters, digits or
  // underscores.
  const char *name;
  const char *folder;                   // "rw", "ro" or "trash"
  std::vector<std::string> selection;   // names in the folder
  // Compared as a list, so the names must stand in the order of kActions.
  std::vector<std::string> sensitive;   // of the actions below; every other one is insensitive
  const char *delete_tooltip;
  const char *make_link_label;
};

// The order matters: the test collects sensitive actions by walking this array. An action added
// here has to be added to the cases in which it is sensitive.
const char *const kActions[] = {"create-folder", "create-document", "properties", "cut",       "copy",
                                "paste",         "paste-links",     "delete",     "duplicate", "make-link",
                                "rename",        "restore",         "add-folder-bookmark"};

class Sensitivity : public ::testing::TestWithParam<SensitivityCase> {};

// Builds the folder a case asks for, selects its files in an icon view and compares the sensitive
// actions, two texts and the visibility of three actions.
TEST_P(Sensitivity, FollowsFolderAndSelection) {
  const SensitivityCase &c = GetParam();
  TempDir tmp;
  std::string dir;
  if (std::string(c.folder) == "trash") {
    const std::string trash = home() + "/.local/share/Trash";
    make_folder(trash + "/info");
    make_folder(trash + "/files", {"t1", "t2"});
    // A trashed file consists of the file itself and a .trashinfo record of the same name, which
    // holds its original path and deletion date.
    for (const char *name : {"t1", "t2"})
      write_file(trash + "/info/" + name + ".trashinfo",
                 std::string("[Trash Info]\nPath=") + home() + "/" + name + "\nDeletionDate=2020-01-01T00:00:00\n");
    dir = "trash:///";
  } else {
    dir = tmp.path() + "/folder-" + c.folder;
    // The subfolder comes first because the next line may set the folder to 0555, after which an
    // ordinary user cannot add entries to it.
    make_folder(dir + "/sub");
    make_folder(dir, {"one.txt", "two.txt"}, std::string(c.folder) == "ro" ? 0555 : 0755);
  }
  ViewHarness h(MORVEK_TYPE_ICON_VIEW);
  h.go(dir);
  h.select(c.selection);
  // Stops here if a row could not be selected; the action states would otherwise be judged for the
  // wrong selection.
  ASSERT_EQ(h.selected().size(), c.selection.size());
  std::vector<std::string> sensitive;
  for (const char *name : kActions)
    if (gtk_action_is_sensitive(h.action(name))) sensitive.push_back(name);
  EXPECT_EQ(sensitive, c.sensitive);
  // g_object_get returns new copies of string properties, so both are freed below.
  gchar *tooltip = nullptr, *label = nullptr;
  g_object_get(h.action("delete"), "tooltip", &tooltip, nullptr);
  g_object_get(h.action("make-link"), "label", &label, nullptr);
  EXPECT_STREQ(tooltip, c.delete_tooltip);
  EXPECT_STREQ(label, c.make_link_label);
  g_free(tooltip);
  g_free(label);
  // Visibility is separate from sensitivity: "restore" appears in the trash alone, while creating
  // and renaming disappear there.
  const bool in_trash = std::string(c.folder) == "trash";
  EXPECT_EQ(gtk_action_get_visible(h.action("restore")), in_trash);
  EXPECT_EQ(gtk_action_get_visible(h.action("create-folder")), !in_trash);
  EXPECT_EQ(gtk_action_get_visible(h.action("rename")), !in_trash);
}

// The singular goes with exactly one selected file; the plural covers two files and also an empty
// selection, and the link label follows the same pattern.
const char kOne[] = "Delete the selected file";
const char kMany[] = "Delete the selected files";

// "properties" is expected with nothing or one item selected but not with two. A read-only folder
// keeps "copy" but loses the actions that change its contents. "paste" and "paste-links" appear in
// no list, so they must be insensitive throughout.
INSTANTIATE_TEST_SUITE_P(
    Views, Sensitivity,
    ::testing::Values(
        SensitivityCase{"WritableNothing", "rw", {}, {"create-folder", "create-document", "properties"}, kMany,
                        "Ma_ke Links"},
        SensitivityCase{"WritableOneFile",
                        "rw",
                        {"one.txt"},
                        {"create-folder", "create-document", "properties", "cut", "copy", "delete", "duplicate",
                         "make-link", "rename"},
                        kOne,
                        "Ma_ke Link"},
        SensitivityCase{"WritableTwoFiles",
                        "rw",
                        {"one.txt", "two.txt"},
                        {"create-folder", "create-document", "cut", "copy", "delete", "duplicate", "make-link",
                         "rename"},
                        kMany,
                        "Ma_ke Links"},
        SensitivityCase{"WritableFolder",
                        "rw",
                        {"sub"},
                        {"create-folder", "create-document", "properties", "cut", "copy", "delete", "duplicate",
                         "make-link", "rename", "add-folder-bookmark"},
                        kOne,
                        "Ma_ke Link"},
        SensitivityCase{"ReadOnlyNothing", "ro", {}, {"properties"}, kMany, "Ma_ke Links"},
        SensitivityCase{"ReadOnlyTwoFiles", "ro", {"one.txt", "two.txt"}, {"copy"}, kMany, "Ma_ke Links"},
        SensitivityCase{"ReadOnlyFolder", "ro", {"sub"}, {"properties", "copy", "add-folder-bookmark"}, kOne,
                        "Ma_ke Link"},
        SensitivityCase{"TrashNothing", "trash", {}, {"properties"}, kMany, "Ma_ke Links"},
        SensitivityCase{"TrashTwoFiles",
                        "trash",
                        {"t1", "t2"},
                        {"cut", "copy", "delete", "restore"},
                        kMany,
                        "Ma_ke Links"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

bool exists(const std::string &path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

// Cut in one view and paste in another folder's view: the files move on disk, and the pasted
// files end up selected where they arrived.
TEST(ViewClipboard, CutInOneViewPastesIntoAnother) {
  TempDir tmp;
  const std::string from = tmp / "from", to = tmp / "to";
  make_folder(from, {"keep.txt", "move1.txt", "move2.txt"});
  make_folder(to, {"old.txt"});
  // Watches for dialogs from before the first action, so the empty list at the end shows that the
  // move raised no question or error.
  DialogWatch dialogs;
  ViewHarness source(MORVEK_TYPE_ICON_VIEW);
  ViewHarness target(MORVEK_TYPE_DETAILS_VIEW);
  source.go(from, 3);
  target.go(to, 1);
  source.select({"move1.txt", "move2.txt"});
  gtk_action_activate(source.action("cut"));
  // The cut reaches the other view through the clipboard, so its "paste" becomes sensitive after
  // the loop has run, and activating it earlier would do nothing.
  ASSERT_TRUE(spin_until([&] { return gtk_action_is_sensitive(target.action("paste")); }));
  gtk_action_activate(target.action("paste"));
  ASSERT_TRUE(spin_until([&] { return exists(to + "/move1.txt") && exists(to + "/move2.txt"); }, 10000));
  // The originals are awaited separately, since a copy may be complete before its source is
  // removed.
  EXPECT_TRUE(spin_until([&] { return !exists(from + "/move1.txt") && !exists(from + "/move2.txt"); }));
  EXPECT_TRUE(exists(from + "/keep.txt"));
  // Two of three files left the source, which leaves 1 row, and joined one file in the target,
  // which makes 3.
  EXPECT_TRUE(spin_until([&] { return source.rows() == 1 && target.rows() == 3; }));
  EXPECT_TRUE(spin_until([&] { return target.selected() == std::vector<std::string>{"move1.txt", "move2.txt"}; }))
      << target.selected().size();
  EXPECT_TRUE(dialogs.texts().empty());
}

// In a read-only folder "paste" is insensitive; Ctrl+V with a folder selected must not paste into
// that folder behind the user's back.
TEST(ViewClipboard, ControlVInReadOnlyFolderPastesNothing) {
  TempDir tmp;
  const std::string src = tmp / "src", ro = tmp / "ro";
  make_folder(src, {"data.txt"});
  // The inner folder is made while its parent is still writable and keeps its own mode, so a paste
  // into it could succeed and would be noticed.
  make_folder(ro + "/inner");
  make_folder(ro, {}, 0555);
  ViewHarness source(MORVEK_TYPE_ICON_VIEW);
  ViewHarness h(MORVEK_TYPE_ICON_VIEW);
  source.go(src, 1);
  h.go(ro, 1);
  source.select({"data.txt"});
  gtk_action_activate(source.action("copy"));
  // "paste" stays insensitive in this folder and cannot tell when the clipboard has arrived, so
  // the wait watches "paste-into-folder" instead.
  ASSERT_TRUE(spin_until([&] { return gtk_action_is_sensitive(h.action("paste-into-folder")); }));
  h.select({"inner"});
  ASSERT_FALSE(gtk_action_is_sensitive(h.action("paste")));
  gtk_window_present(GTK_WINDOW(h.window()));
  h.key(GDK_KEY_v, GDK_CONTROL_MASK);
  // No event marks a paste that does not happen, so a fixed pause gives a wrong one time to reach
  // the disk before both places are checked.
  spin(500);
  EXPECT_FALSE(exists(ro + "/inner/data.txt"));
  EXPECT_FALSE(exists(ro + "/data.txt"));
}

}  // namespace

namespace {

// The Delete key ends in the "delete" action, which moves the selection to the trash.
TEST(ViewActions, DeleteKeyMovesTheSelectionToTheTrash) {
  TempDir tmp;
  make_folder(tmp.path(), {"gone.txt", "kept.txt"});
  DialogWatch dialogs;
  ViewHarness h(MORVEK_TYPE_DETAILS_VIEW);
  h.go(tmp.path(), 2);
  h.select({"gone.txt"});
  h.key(GDK_KEY_Delete);
  // The file leaves the folder through a job, hence the longer limit; the trash is checked next,
  // to tell a move from a deletion.
  EXPECT_TRUE(spin_until([&] { return !g_file_test((tmp / "gone.txt").c_str(), G_FILE_TEST_EXISTS); }, 10000));
  EXPECT_TRUE(g_file_test((home() + "/.local/share/Trash/files/gone.txt").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_TRUE(g_file_test((tmp / "kept.txt").c_str(), G_FILE_TEST_EXISTS));
  // The row goes once the view has noticed the change on disk, which can be later than the file's
  // own disappearance.
  EXPECT_TRUE(spin_until([&] { return h.names() == std::vector<std::string>{"kept.txt"}; }));
  // The only selected row went; its predecessor does not exist, so the new first row is selected.
  EXPECT_EQ(h.selected(), std::vector<std::string>{"kept.txt"});
  EXPECT_TRUE(dialogs.texts().empty());
}

// A template linked from a shared place gives a document of its own: editing it leaves the
// template alone.
TEST(ViewTemplates, ALinkedTemplateGivesAFileOfItsOwn) {
  TempDir tmp;
  const std::string shared = tmp / "shared", templates = tmp / "templates", dst = tmp / "dst";
  make_folder(shared);
  make_folder(templates);
  make_folder(dst);
  write_file(shared + "/note.txt", "template text\n");
  // The template is a link to a file elsewhere, so copying the link itself would leave the new
  // document tied to the shared one.
  ASSERT_EQ(symlink((shared + "/note.txt").c_str(), (templates + "/Note.txt").c_str()), 0);
  ViewHarness h(MORVEK_TYPE_ICON_VIEW);
  h.go(dst, 0);
  // The create dialog comes up with the template's name; it is confirmed as a user would.
  const guint answer = g_timeout_add(
      50, +[](gpointer) -> gboolean {
        for (GList *l = gtk_window_list_toplevels(), *lp = l; lp; lp = lp->next) {
          if (GTK_IS_DIALOG(lp->data) && gtk_widget_get_visible(GTK_WIDGET(lp->data))) {
            gtk_dialog_response(GTK_DIALOG(lp->data), GTK_RESPONSE_OK);
            g_list_free(l);
            return TRUE;
          }
          if (!lp->next) g_list_free(l);
        }
        return TRUE;
      },
      nullptr);
  MorvekVfsPath *path = morvek_vfs_path_new((templates + "/Note.txt").c_str(), nullptr);
  MorvekVfsInfo *info = morvek_vfs_info_new_for_path(path, nullptr);
  ASSERT_NE(info, nullptr);
  // Emits the action's signal with the template's info directly, so no menu has to be opened. The
  // references to info and path are released after the emission.
  g_signal_emit_by_name(h.action("create-document"), "create-template", info);
  morvek_vfs_info_unref(info);
  morvek_vfs_path_unref(path);
  ASSERT_TRUE(spin_until([&] { return g_file_test((dst + "/Note.txt").c_str(), G_FILE_TEST_EXISTS); }));
  // The callback returns TRUE even after answering a dialog, so the timeout has to be removed by
  // its id.
  g_source_remove(answer);
  struct stat st {};
  // lstat looks at the entry itself. The existence test above and the reading below both follow
  // links, so neither could tell a copied link from a regular file.
  ASSERT_EQ(lstat((dst + "/Note.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_file(dst + "/Note.txt"), "template text\n");
}

}  // namespace
