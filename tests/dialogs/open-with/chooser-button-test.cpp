// The chooser button of the properties dialog: it names the type's default application, its menu
// lists the default once and first, and choosing another makes that one the default.
#include "dialogs/open-with/chooser-button.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/test-env.h"
#include "tests/common/widget-helpers.h"
#include "tests/common/gtk-helpers.h"
#include "util/ref-ptr.h"
#include "vfs/mime-application.h"
#include "vfs/mime-database.h"
#include "vfs/path.h"
#include "vfs/vfs.h"

using namespace morvek::test;

namespace {

// This one string goes into the MIME package, both launchers, defaults.list and the expected saved
// line, so a change here reaches them all.
constexpr const char kType[] = "application/x-morvek-button";

class ChooserButton : public ::testing::Test {
 protected:
  void SetUp() override {
    // A type of our own (known by its suffix) with two applications, the second the default.
    g_mkdir_with_parents((system_.path() + "/applications").c_str(), 0755);
    g_mkdir_with_parents((system_.path() + "/mime/packages").c_str(), 0755);
    write_file(
        system_.path() + "/mime/packages/morvek-button.xml",
        std::string(
            "<?xml version=\"1.0\"?>\n<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">"
            "<mime-type type=\"") +
            kType + "\"><comment>Button test data</comment><glob pattern=\"*.mbt\"/></mime-type></mime-info>\n");
    // The tool compiles the XML into the tables the MIME lookup reads; without it the *.mbt suffix
    // would not lead to kType.
    auto r = run_command({"update-mime-database", system_.path() + "/mime"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *name : {"alpha", "beta"}) {
      write_file(system_.path() + "/applications/" + name + ".desktop",
                 std::string("[Desktop Entry]\nType=Application\nName=") + name + "\nExec=true " + name +
                     " %f\nMimeType=" + kType + ";\n");
    }
    // The default is beta although alpha comes first by name, so a menu in plain name order could
    // not pass for one that puts the default first.
    write_file(system_.path() + "/applications/defaults.list",
               std::string("[Default Applications]\n") + kType + "=beta.desktop\n");
    r = run_command({"update-desktop-database", system_.path() + "/applications"});
    ASSERT_EQ(r.status, 0) << r.err;
    // GLib reads the data folder list once and keeps it, so the variable has to be set before GTK
    // and the library start.
    g_setenv("XDG_DATA_DIRS", system_.path().c_str(), TRUE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    morvek_vfs_init();

    write_file(home() + "/data.mbt", "x");
    MorvekVfsPath *path = morvek_vfs_path_new((home() + "/data.mbt").c_str(), nullptr);
    file = morvek_file_get_for_path(path, nullptr);
    morvek_vfs_path_unref(path);
    ASSERT_NE(file, nullptr);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    button = morvek_chooser_button_new();
    gtk_container_add(GTK_CONTAINER(window), button);
    gtk_widget_show_all(window);
    g_object_set(button, "file", file, nullptr);
  }
  // TearDown also runs when an ASSERT in SetUp stopped it early, hence the null checks. Destroying
  // the window takes the button inside it along.
  void TearDown() override {
    if (window) gtk_widget_destroy(window);
    if (file) g_object_unref(file);
  }

  std::string shown_name() const {
    // The loop returns in its first pass: the first label found inside the button counts as the
    // name shown.
    for (GtkWidget *label : find_all(button, GTK_TYPE_LABEL)) return gtk_label_get_text(GTK_LABEL(label));
    return "";
  }

  // Pops the menu up and returns its item labels; activates the item labelled choose, if any.
  std::vector<std::string> menu(const std::string &choose = "") {
    std::vector<std::string> labels;
    // GTK puts a popped-up menu in a toplevel window of its own, so the callback looks at the
    // window's child and answers G_MAXINT for a window that holds something else.
    Answerer popup(GTK_TYPE_WINDOW, [&](GtkWidget *w) -> gint {
      GtkWidget *child = gtk_bin_get_child(GTK_BIN(w));
      if (!GTK_IS_MENU(child)) return G_MAXINT;
      GtkWidget *chosen = nullptr;
      GList *items = gtk_container_get_children(GTK_CONTAINER(child));
      for (GList *l = items; l; l = l->next) {
        // A separator has no label child and is recorded as "-".
        GtkWidget *label = gtk_bin_get_child(GTK_BIN(l->data));
        std::string text = GTK_IS_LABEL(label) ? gtk_label_get_text(GTK_LABEL(label)) : "-";
        labels.push_back(text);
        if (text == choose) chosen = GTK_WIDGET(l->data);
      }
      // Only the list is freed; the items belong to the menu, so chosen stays usable.
      g_list_free(items);
      gtk_menu_shell_deactivate(GTK_MENU_SHELL(child));
      if (chosen) gtk_menu_item_activate(GTK_MENU_ITEM(chosen));
      return 0;
    });
    // The menu opens on "pressed" of the inner GtkButton, and the callback must have filled labels
    // by the time the emission returns.
    GtkWidget *inner = find_first(button, GTK_TYPE_BUTTON);
    g_signal_emit_by_name(inner, "pressed");
    EXPECT_TRUE(popup.answered());
    return labels;
  }

  TempDir system_;
  MorvekFile *file = nullptr;
  GtkWidget *window = nullptr;
  GtkWidget *button = nullptr;
};

TEST_F(ChooserButton, MenuListsTheDefaultOnceAndFirstAndChoosingSetsTheDefault) {
  EXPECT_EQ(shown_name(), "beta");
  EXPECT_EQ(menu(), (std::vector<std::string>{"beta", "alpha", "-", "Other Application..."}));

  // Choosing alpha must write the user's own defaults.list, change the button's label and swap the
  // first two menu entries, while the separator and last item stay put.
  menu("alpha");
  EXPECT_NE(read_file(home() + "/.local/share/applications/defaults.list").find(std::string(kType) + "=alpha.desktop"),
            std::string::npos);
  EXPECT_EQ(shown_name(), "alpha") << "the button follows the file's new default";
  EXPECT_EQ(menu(), (std::vector<std::string>{"alpha", "beta", "-", "Other Application..."}));
}

}  // namespace
