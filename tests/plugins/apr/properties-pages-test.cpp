// The properties dialog with the advanced properties plug-in registered as the program does it: a
// launcher gets the launcher page, an image the image page, and a plain file neither; pages
// follow the file when the dialog is given another.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/properties/properties-dialog.h"
#include "extensions/provider-factory.h"
#include "plugins/apr/plugin.h"
#include "tests/common/test-env.h"
#include "tests/common/widget-helpers.h"
#include "tests/common/file-helpers.h"
#include "tests/common/gtk-helpers.h"
#include "vfs/path.h"
#include "vfs/vfs.h"

using namespace morvek::test;

namespace {

class PropertiesPages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    morvek_vfs_init();
    morvekx_provider_factory_register_builtin(morvek_apr_initialize, morvek_apr_shutdown, morvek_apr_list_types);
  }

  static MorvekFile *local(const std::string &path) { return file_for(path); }

  // The tab labels of the dialog's notebook.
  static std::vector<std::string> tabs(GtkWidget *dialog) {
    std::vector<std::string> labels;
    GtkNotebook *notebook = GTK_NOTEBOOK(find_first(dialog, GTK_TYPE_NOTEBOOK));
    for (gint i = 0; i < gtk_notebook_get_n_pages(notebook); ++i) {
      GtkWidget *page = gtk_notebook_get_nth_page(notebook, i);
      if (!gtk_widget_get_visible(page)) continue;
      GtkWidget *label = gtk_notebook_get_tab_label(notebook, page);
      GtkWidget *text = GTK_IS_LABEL(label) ? label : find_first(label, GTK_TYPE_LABEL);
      labels.emplace_back(text ? gtk_label_get_text(GTK_LABEL(text)) : "?");
    }
    return labels;
  }

  TempDir dir;
};

TEST_F(PropertiesPages, LauncherAndImageGetTheirPagesAndAPlainFileNone) {
  write_file(dir / "tool.desktop", "[Desktop Entry]\nType=Application\nName=Tool\nExec=tool %f\n");
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 3);
  gdk_pixbuf_fill(pixbuf, 0x336699ff);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, (dir / "dot.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  write_file(dir / "plain.txt", "text\n");

  struct Case {
    const char *name;
    std::vector<std::string> tabs;
  };
  const std::vector<Case> cases = {
      {"tool.desktop", {"General", "Emblems", "Permissions", "Launcher"}},
      {"dot.png", {"General", "Emblems", "Permissions", "Image"}},
      {"plain.txt", {"General", "Emblems", "Permissions"}},
  };
  GtkWidget *dialog = morvek_properties_dialog_new();
  for (const Case &c : cases) {
    MorvekFile *file = local(dir / c.name);
    ASSERT_NE(file, nullptr) << c.name;
    // One dialog given one file after the other: the previous file's pages go.
    morvek_properties_dialog_set_file(MORVEK_PROPERTIES_DIALOG(dialog), file);
    EXPECT_EQ(tabs(dialog), c.tabs) << c.name;
    g_object_unref(file);
  }
  gtk_widget_destroy(dialog);
}

}  // namespace
