#include "dialogs/properties/size-label.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <functional>
#include <string>

#include "tests/common/file-helpers.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "vfs/vfs.h"

using morvek::test::run_main_loop_for;
using morvek::test::wait_until;

using namespace morvek::test;

namespace {

class SizeLabel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { morvek_vfs_init(); }
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    label = morvek_size_label_new();
    gtk_container_add(GTK_CONTAINER(window), label);
    // Not shown with show_all: the throbber's visibility is the label's own business.
    gtk_widget_show(label);
    gtk_widget_show(window);
    GList *children = gtk_container_get_children(GTK_CONTAINER(label));
    for (GList *l = children; l; l = l->next) {
      if (GTK_IS_EVENT_BOX(l->data)) event_box = GTK_WIDGET(l->data);
      if (GTK_IS_LABEL(l->data)) text_label = GTK_WIDGET(l->data);
    }
    g_list_free(children);
    ASSERT_NE(event_box, nullptr);
    ASSERT_NE(text_label, nullptr);
  }
  void TearDown() override {
    if (window) gtk_widget_destroy(window);
    setlocale(LC_ALL, "C");
  }

  static MorvekFile *file(const std::string &text) {
    MorvekFile *f = morvek::test::file_for(text);
    EXPECT_NE(f, nullptr) << text;
    return f;
  }
  void show(const std::string &path) {
    MorvekFile *f = file(path);
    g_object_set(label, "file", f, nullptr);
    g_object_unref(f);
  }
  std::string text() const { return gtk_label_get_text(GTK_LABEL(text_label)); }
  bool throbber_shown() const { return gtk_widget_get_visible(event_box); }

  // What a click does on the throbber's event box.
  gboolean press(guint button) {
    gtk_widget_realize(event_box);
    GdkEvent *event = gdk_event_new(GDK_BUTTON_PRESS);
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(event_box)));
    event->button.button = button;
    event->button.send_event = TRUE;
    const gboolean consumed = gtk_widget_event(event_box, event);
    gdk_event_free(event);
    return consumed;
  }

  // A folder of four 100-byte files, one of them in a subfolder.
  std::string make_tree() {
    const std::string top = dir / "tree";
    mkdir(top.c_str(), 0755);
    mkdir((top + "/sub").c_str(), 0755);
    for (const char *name : {"a", "b", "c", "sub/d"}) write_file(top + "/" + name, std::string(100, 'x'));
    return top;
  }

  TempDir dir;
  GtkWidget *window = nullptr;
  GtkWidget *label = nullptr;
  GtkWidget *event_box = nullptr;
  GtkWidget *text_label = nullptr;
};

TEST_F(SizeLabel, FileSizeIsGroupedByTheLocaleAndHumanisedAbove1024Bytes) {
  struct Case {
    const char *locale;
    off_t size;
    const char *text;
  };
  const Case cases[] = {
      {"C", 0, "0 Bytes"},
      {"C", 1024, "1024 Bytes"},
      {"C", 1025, "1.0 kB (1025 Bytes)"},
      {"C", 1234567, "1.2 MB (1234567 Bytes)"},
      {"de_DE.utf8", 1024, "1.024 Bytes"},
      {"de_DE.utf8", 999, "999 Bytes"},
      {"de_DE.utf8", 1234567, "1,2 MB (1.234.567 Bytes)"},
      {"de_DE.utf8", 5000000000, "4,7 GB (5.000.000.000 Bytes)"},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.size));
    ASSERT_NE(setlocale(LC_ALL, c.locale), nullptr);
    const std::string path = dir / ("f" + std::to_string(n++));
    write_file(path, "");
    ASSERT_EQ(truncate(path.c_str(), c.size), 0);
    show(path);
    EXPECT_EQ(text(), c.text);
    EXPECT_FALSE(throbber_shown());
  }
}

TEST_F(SizeLabel, FolderShowsTheDeepCountAndItsFinalTotalsWithoutAThrobberForAQuickCount) {
  const std::string tree = make_tree();
  // The subfolder's own size counts too, and file systems differ in it.
  struct stat sb {};
  ASSERT_EQ(stat((tree + "/sub").c_str(), &sb), 0);
  const auto totals = [&](int items, guint64 bytes) {
    gchar size[32];
    morvek_vfs_humanize_size(bytes + guint64(sb.st_size), size, sizeof size);
    return std::to_string(items) + " items, totalling " + size;
  };

  show(tree);
  EXPECT_EQ(text(), "Calculating...");
  // Four files and the subfolder.
  const std::string first = totals(5, 400);
  ASSERT_TRUE(wait_until([&] { return text() == first; })) << text() << " instead of " << first;
  // The count ended within a second: the throbber's timer went with it.
  run_main_loop_for(1300);
  EXPECT_FALSE(throbber_shown());
  EXPECT_EQ(text(), first);

  // A change of the folder counts again.
  write_file(dir / "tree/e", std::string(50, 'y'));
  MorvekFile *f = file(dir / "tree");
  g_signal_emit_by_name(f, "changed");
  g_object_unref(f);
  EXPECT_EQ(text(), "Calculating...");
  const std::string second = totals(6, 450);
  ASSERT_TRUE(wait_until([&] { return text() == second; })) << text() << " instead of " << second;
}

TEST_F(SizeLabel, AClickOnTheThrobberStopsTheCountForGood) {
  show(make_tree());
  ASSERT_EQ(text(), "Calculating...");
  // Only the first button stops the count; others go on to the widgets below.
  EXPECT_FALSE(press(3));
  EXPECT_EQ(text(), "Calculating...");
  EXPECT_TRUE(press(1));
  EXPECT_EQ(text(), "Calculation aborted");
  // The cancelled job still reports its totals and its end; none of it reaches the label.
  run_main_loop_for(500);
  EXPECT_EQ(text(), "Calculation aborted");
  EXPECT_FALSE(throbber_shown());
}

TEST_F(SizeLabel, ANewFileOrTheLabelsEndLetsGoOfARunningCount) {
  const std::string tree = make_tree();
  write_file(dir / "small", "abc");
  show(tree);
  show(dir / "small");
  EXPECT_EQ(text(), "3 Bytes");
  run_main_loop_for(500);
  EXPECT_EQ(text(), "3 Bytes");

  // A label destroyed in the middle of a count: the job's later notices must find nothing.
  show(tree);
  gtk_widget_destroy(window);
  window = nullptr;
  run_main_loop_for(500);
}

}  // namespace
