#include <gtest/gtest.h>

#include <gdk/gdkkeysyms.h>

#include <map>
#include <string>
#include <vector>

#include "widgets/icon-chooser-dialog.h"
#include "widgets/icon-chooser-model.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "tests/common/icon-theme-fixture.h"

namespace {

std::map<std::string, guint> contexts_of(GtkTreeModel *model) {
  std::map<std::string, guint> contexts;
  GtkTreeIter iter;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
    gchar *name;
    guint context;
    gtk_tree_model_get(model, &iter, ZUB_ICON_CHOOSER_MODEL_COLUMN_ICON_NAME, &name,
                       ZUB_ICON_CHOOSER_MODEL_COLUMN_CONTEXT, &context, -1);
    contexts[name] = context;
    g_free(name);
  }
  return contexts;
}

TEST(IconChooserModel, ListsEveryIconSortedWithItsContext) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  morvek::test::install_icon_theme();
  GtkIconTheme *theme = gtk_icon_theme_get_default();
  ZubIconChooserModel *model = zub_icon_chooser_model_get_for_icon_theme(theme);
  auto contexts = contexts_of(GTK_TREE_MODEL(model));
  EXPECT_EQ(contexts["morvek-sized"], guint(ZUB_ICON_CHOOSER_CONTEXT_APPLICATIONS));
  EXPECT_EQ(contexts["morvek-device"], guint(ZUB_ICON_CHOOSER_CONTEXT_DEVICES));
  EXPECT_EQ(contexts["morvek-emblem"], guint(ZUB_ICON_CHOOSER_CONTEXT_EMBLEMS));
  // A context outside the table, and none at all.
  EXPECT_EQ(contexts["morvek-odd"], guint(ZUB_ICON_CHOOSER_CONTEXT_OTHER));
  EXPECT_EQ(contexts["morvek-plain"], guint(ZUB_ICON_CHOOSER_CONTEXT_OTHER));

  // Sorted by name without regard to case, as the chooser shows them.
  GtkTreeIter iter;
  gchar *previous = nullptr;
  for (gboolean ok = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(model), &iter); ok;
       ok = gtk_tree_model_iter_next(GTK_TREE_MODEL(model), &iter)) {
    gchar *name;
    gtk_tree_model_get(GTK_TREE_MODEL(model), &iter, ZUB_ICON_CHOOSER_MODEL_COLUMN_ICON_NAME, &name, -1);
    if (previous != nullptr) {
      EXPECT_LE(g_ascii_strcasecmp(previous, name), 0) << previous << " before " << name;
    }
    g_free(previous);
    previous = name;
  }
  g_free(previous);

  ASSERT_TRUE(zub_icon_chooser_model_get_iter_for_icon_name(model, &iter, "morvek-emblem"));
  gchar *display = nullptr;
  gtk_tree_model_get(GTK_TREE_MODEL(model), &iter, ZUB_ICON_CHOOSER_MODEL_COLUMN_DISPLAY_NAME, &display, -1);
  EXPECT_STREQ(display, "morvek-emblem") << "without a display name in the theme, the icon name";
  g_free(display);
  EXPECT_FALSE(zub_icon_chooser_model_get_iter_for_icon_name(model, &iter, "Morvek-Emblem"));
  EXPECT_EQ(gtk_tree_model_get_column_type(GTK_TREE_MODEL(model), 3), G_TYPE_INVALID);
  g_object_unref(model);
}

TEST(IconChooserModel, IsSharedPerThemeAndRefilledWhenItChanges) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  morvek::test::install_icon_theme();
  GtkIconTheme *theme = gtk_icon_theme_get_default();
  ZubIconChooserModel *first = zub_icon_chooser_model_get_for_icon_theme(theme);
  ZubIconChooserModel *second = zub_icon_chooser_model_get_for_icon_theme(theme);
  EXPECT_EQ(first, second);
  g_object_unref(second);

  int inserted = 0, deleted = 0;
  g_signal_connect(first, "row-inserted", G_CALLBACK(+[](GtkTreeModel *, GtkTreePath *path, GtkTreeIter *, int *n) {
                     EXPECT_EQ(gtk_tree_path_get_indices(path)[0], 0);
                     ++*n;
                   }),
                   &inserted);
  g_signal_connect(first, "row-deleted", G_CALLBACK(+[](GtkTreeModel *, GtkTreePath *, int *n) { ++*n; }), &deleted);
  const gint before = gtk_tree_model_iter_n_children(GTK_TREE_MODEL(first), nullptr);

  morvek::test::draw_square(morvek::test::home() + "/.local/share/icons/morvek-test/16x16/devices/morvek-new.png", 16,
                            0x808080ff);
  // A new search folder makes the theme reload and announce the change.
  gtk_icon_theme_append_search_path(theme, (morvek::test::home() + "/no-icons-here").c_str());
  morvek::test::flush_main_loop();
  EXPECT_EQ(deleted, before);
  EXPECT_EQ(inserted, before + 1);
  EXPECT_EQ(contexts_of(GTK_TREE_MODEL(first))["morvek-new"], guint(ZUB_ICON_CHOOSER_CONTEXT_DEVICES));

  // The last release ends the sharing; the next caller gets a fresh model.
  g_object_unref(first);
  EXPECT_EQ(g_object_get_data(G_OBJECT(theme), "zub-icon-chooser-default-model"), nullptr);
}

template <typename T>
T *find_child(GtkWidget *widget, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return reinterpret_cast<T *>(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  T *found = nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList *l = children; l != nullptr && found == nullptr; l = l->next)
    found = find_child<T>(GTK_WIDGET(l->data), type);
  g_list_free(children);
  return found;
}

struct Chooser {
  GtkWidget *dialog;
  GtkComboBox *combo;
  GtkWidget *ok;

  Chooser() {
    morvek::test::install_icon_theme();
    dialog = zub_icon_chooser_dialog_new("Select an Icon", nullptr, GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_OK,
                                         GTK_RESPONSE_OK, nullptr);
    combo = find_child<GtkComboBox>(dialog, GTK_TYPE_COMBO_BOX);
    ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  }
  ~Chooser() { gtk_widget_destroy(dialog); }

  std::string icon() {
    gchar *icon = zub_icon_chooser_dialog_get_icon(ZUB_ICON_CHOOSER_DIALOG(dialog));
    std::string result = icon != nullptr ? icon : "(none)";
    g_free(icon);
    return result;
  }
};

TEST(IconChooserDialog, SetIconSwitchesToTheIconsContextAndReturnsIt) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  Chooser c;
  ASSERT_NE(c.combo, nullptr);
  EXPECT_EQ(gtk_combo_box_get_active(c.combo), 2) << "starts on Application Icons";
  EXPECT_EQ(c.icon(), "(none)");
  EXPECT_FALSE(gtk_widget_get_sensitive(c.ok));

  ASSERT_TRUE(zub_icon_chooser_dialog_set_icon(ZUB_ICON_CHOOSER_DIALOG(c.dialog), "morvek-emblem"));
  EXPECT_EQ(gtk_combo_box_get_active(c.combo), 5) << "switched to Emblems";
  EXPECT_EQ(c.icon(), "morvek-emblem");
  EXPECT_TRUE(gtk_widget_get_sensitive(c.ok));

  // Under "All Icons" every icon shows, so the row stays.
  gtk_combo_box_set_active(c.combo, 13);
  ASSERT_TRUE(zub_icon_chooser_dialog_set_icon(ZUB_ICON_CHOOSER_DIALOG(c.dialog), "morvek-odd"));
  EXPECT_EQ(gtk_combo_box_get_active(c.combo), 13);
  EXPECT_EQ(c.icon(), "morvek-odd");
  // An uncategorized icon is listed under its own row too.
  ASSERT_TRUE(zub_icon_chooser_dialog_set_icon(ZUB_ICON_CHOOSER_DIALOG(c.dialog), "morvek-device"));
  gtk_combo_box_set_active(c.combo, 11);
  ASSERT_TRUE(zub_icon_chooser_dialog_set_icon(ZUB_ICON_CHOOSER_DIALOG(c.dialog), "morvek-plain"));
  EXPECT_EQ(gtk_combo_box_get_active(c.combo), 11);

  EXPECT_FALSE(zub_icon_chooser_dialog_set_icon(ZUB_ICON_CHOOSER_DIALOG(c.dialog), "morvek-no-such-icon"));
}

TEST(IconChooserDialog, ImageFilesOnlyAcceptImages) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  morvek::test::TempDir dir;
  const std::string text = dir / "notes.txt";
  const std::string image = dir / "picture.png";
  morvek::test::write_file(text, "not an image\n");
  morvek::test::draw_square(image, 8, 0xff0000ff);

  Chooser c;
  GtkFileChooser *files = find_child<GtkFileChooser>(c.dialog, GTK_TYPE_FILE_CHOOSER_WIDGET);
  ASSERT_NE(files, nullptr);
  gtk_combo_box_set_active(c.combo, 15);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(files)));
  gtk_file_chooser_set_filter(files, gtk_file_filter_new());  // so that the text file can be selected
  gtk_file_chooser_select_filename(files, text.c_str());
  auto has_selection = [&] {
    gchar *name = gtk_file_chooser_get_filename(files);
    g_free(name);
    return name != nullptr;
  };
  morvek::test::wait_until(has_selection);
  EXPECT_EQ(c.icon(), "(none)");
  EXPECT_FALSE(gtk_widget_get_sensitive(c.ok));

  ASSERT_TRUE(zub_icon_chooser_dialog_set_icon(ZUB_ICON_CHOOSER_DIALOG(c.dialog), image.c_str()));
  EXPECT_EQ(gtk_combo_box_get_active(c.combo), 15);
  EXPECT_TRUE(morvek::test::wait_until([&] { return c.icon() == image; })) << c.icon();
  EXPECT_TRUE(gtk_widget_get_sensitive(c.ok));

  gtk_combo_box_set_active(c.combo, 2);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(files)));
}

TEST(IconChooserDialog, ControlWClosesLikeTheWindowButton) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  Chooser c;
  int deletes = 0;
  g_signal_connect(c.dialog, "delete-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, int *n) {
                     ++*n;
                     return TRUE;
                   }),
                   &deletes);
  gtk_widget_show(c.dialog);
  morvek::test::flush_main_loop();
  morvek::test::send_key(c.dialog->window, GDK_KEY_W, GDK_CONTROL_MASK);
  EXPECT_EQ(deletes, 1);
}

}  // namespace
