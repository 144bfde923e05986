/*
 * Drives the create dialog and the location dialog as a user would and checks what they show and
 * return. Some tests build a dialog directly and read its properties and widgets. Calls that block
 * in a modal loop need a Driver made beforehand, whose timer hands the mapped dialog to the next
 * queued step. The order there is: make the Driver, queue steps with then(), make the blocking
 * call, check its result. The Driver's scope ends before the next one begins, and its destructor
 * fails the test if a step was left over.
 */
#include "dialogs/create-dialog.h"

#include "dialogs/location-dialog.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <functional>
#include <string>

#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "tests/common/widget-helpers.h"
#include "vfs/path.h"
#include "vfs/vfs.h"

using morvek::test::run_main_loop_for;
using morvek::test::wait_until;

using namespace morvek::test;

namespace {

// Finds the image by its place: it shares a container with the first entry, so the entry's
// siblings are searched. If there are several images, the last one listed wins; if there is none,
// the result is NULL.
GtkWidget *find_image(GtkWidget *dialog) {
  GtkWidget *table = gtk_widget_get_parent(morvek::test::find_first(dialog, GTK_TYPE_ENTRY));
  GList *children = gtk_container_get_children(GTK_CONTAINER(table));
  GtkWidget *image = nullptr;
  for (GList *l = children; l; l = l->next)
    if (GTK_IS_IMAGE(l->data)) image = GTK_WIDGET(l->data);
  g_list_free(children);
  return image;
}

bool create_sensitive(GtkWidget *dialog) {
  return gtk_widget_get_sensitive(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK));
}

// Works the modal dialogs that a call under test runs, one step per dialog, from a timer that fires
// inside their nested main loops. A message dialog, opened on top of the create dialog, goes first.
class Driver {
 public:
  using Step = std::function<void(GtkWidget *dialog)>;
  // The timer fires in whichever main loop is running, so it also works inside the nested loop of
  // a dialog that blocks the test's own code.
  Driver() { timer_ = g_timeout_add(20, tick, this); }
  ~Driver() {
    // The callback holds a bare pointer to this object, so the timer must go first. The weak
    // pointer must go too: GObject would otherwise write NULL into answered_ after the Driver is
    // gone.
    g_source_remove(timer_);
    if (answered_) g_object_remove_weak_pointer(G_OBJECT(answered_), reinterpret_cast<gpointer *>(&answered_));
    EXPECT_TRUE(steps_.empty()) << "a dialog the test expected did not come up";
  }
  void then(Step step) { steps_.push_back(std::move(step)); }

 private:
  static gboolean tick(gpointer data) {
    auto *self = static_cast<Driver *>(data);
    GtkWidget *dialog = nullptr;
    // The caller owns the list but not the windows in it. No references are needed here, because
    // nothing that could destroy a window runs before the list is freed.
    GList *toplevels = gtk_window_list_toplevels();
    for (GList *l = toplevels; l; l = l->next) {
      auto *w = GTK_WIDGET(l->data);
      // A dialog answered by the last step may take a while to go on a loaded machine.
      if (!gtk_widget_get_mapped(w) || w == self->answered_) continue;
      // A message dialog replaces any earlier find, while a create dialog counts only if nothing
      // was found yet. With both open, the order [create, message] and the order [message, create]
      // both give the message dialog.
      if (GTK_IS_MESSAGE_DIALOG(w) || (MORVEK_IS_CREATE_DIALOG(w) && !dialog)) dialog = w;
    }
    g_list_free(toplevels);
    if (!dialog) return G_SOURCE_CONTINUE;
    if (self->steps_.empty() || ++self->waited_ > 500) {
      ADD_FAILURE() << "an unexpected dialog " << G_OBJECT_TYPE_NAME(dialog);
      // Without an answer the nested loop would never return and the test would hang. The dialog
      // is not stored in answered_, so it is answered again on later ticks until it is gone.
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
      return G_SOURCE_CONTINUE;
    }
    // The step is taken off the queue and the state updated before it runs, because a step may run
    // the main loop itself. GLib does not re-enter a timeout that is being dispatched, so no
    // second step can start meanwhile.
    Step step = std::move(self->steps_.front());
    self->steps_.pop_front();
    self->waited_ = 0;
    if (self->answered_)
      g_object_remove_weak_pointer(G_OBJECT(self->answered_), reinterpret_cast<gpointer *>(&self->answered_));
    self->answered_ = dialog;
    // answered_ becomes NULL once the dialog is destroyed. Otherwise a later dialog allocated at
    // the same address would be taken for the old one and skipped.
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer *>(&self->answered_));
    step(dialog);
    return G_SOURCE_CONTINUE;
  }
  GtkWidget *answered_ = nullptr;
  std::deque<Step> steps_;
  guint timer_ = 0;
  int waited_ = 0;
};

// Types Return into the dialog's entry, as the user finishing a name does.
void press_return(GtkWidget *dialog) {
  GtkWidget *entry = morvek::test::find_first(dialog, GTK_TYPE_ENTRY);
  // A toplevel passes key events to its focus widget, so the entry needs the focus or Return would
  // go elsewhere.
  gtk_widget_grab_focus(entry);
  EXPECT_TRUE(gtk_test_widget_send_key(entry, GDK_KEY_Return, GdkModifierType(0)));
}

class CreateDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { morvek_vfs_init(); }
  // gtk_init_check reports a missing display instead of ending the process, and a failed ASSERT in
  // SetUp keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
};

// The selection ends before the last dot: "report.txt" gives 0 to 6, "archive.tar.gz" gives 0 to
// 11. A leading dot starts no extension, so ".hidden" has no selection. The literal with the
// umlaut is split in two because a hex escape takes in every hex digit that follows, here the "be"
// of "ber".
TEST_F(CreateDialog, ProposedNameSelectsAllButTheExtension) {
  struct Case {
    const char *name;
    bool focused;
    gint start, end;  // end == start: no selection
  } cases[] = {
      {"report.txt", true, 0, 6},
      {"archive.tar.gz", true, 0, 11},
      // Offsets count characters, not bytes.
      {"\xc3\xbc"
       "ber.txt",
       true, 0, 4},
      {"New Folder", false, 0, 10},
      {".hidden", true, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GtkWidget *dialog = GTK_WIDGET(g_object_new(MORVEK_TYPE_CREATE_DIALOG, "filename", c.name, nullptr));
    GtkWidget *entry = morvek::test::find_first(dialog, GTK_TYPE_ENTRY);
    gint start = -1, end = -1;
    // The call returns TRUE only for a non-empty selection, so the bounds are compared only in
    // that case.
    const bool selected = gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), &start, &end);
    EXPECT_EQ(selected, c.end > c.start);
    if (selected) {
      EXPECT_EQ(start, c.start);
      EXPECT_EQ(end, c.end);
    }
    // A window remembers its focus widget before it is shown, so this works although the dialog
    // never appears on screen.
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(dialog)) == entry, c.focused);
    gchar *filename = nullptr;
    g_object_get(dialog, "filename", &filename, nullptr);
    EXPECT_STREQ(filename, c.name);
    g_free(filename);
    // GTK itself holds a reference to a toplevel, so it has to be destroyed rather than just
    // unreferenced.
    gtk_widget_destroy(dialog);
  }
}

TEST_F(CreateDialog, CreateIsSensitiveOnlyForNamesWithoutSlash) {
  GtkWidget *dialog = GTK_WIDGET(g_object_new(MORVEK_TYPE_CREATE_DIALOG, nullptr));
  EXPECT_FALSE(create_sensitive(dialog));
  struct Case {
    const char *text;
    bool ok;
  } cases[] = {{"abc", true},  {"", false},     {"/", false}, {"/abc", false},
               {"a/b", false}, {"abc/", false}, {" x", true}, {"..", true}};
  GtkWidget *entry = morvek::test::find_first(dialog, GTK_TYPE_ENTRY);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Setting the text emits "changed" at once. No main loop runs before the check, so the button
    // has to follow the text synchronously.
    gtk_entry_set_text(GTK_ENTRY(entry), c.text);
    EXPECT_EQ(create_sensitive(dialog), c.ok);
  }
  gtk_widget_destroy(dialog);
}

TEST_F(CreateDialog, ReturnsTheTypedNameAndNothingOnCancel) {
  GtkWidget *parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *button = gtk_button_new();
  gtk_container_add(GTK_CONTAINER(parent), button);
  gtk_widget_show_all(parent);
  {
    // The inner scope ends this Driver before the loop below makes its own; two alive at once
    // would both reach for the same dialog.
    Driver driver;
    driver.then([&](GtkWidget *dialog) {
      EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(parent));
      EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
      EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "New Folder");
      GtkWidget *entry = morvek::test::find_first(dialog, GTK_TYPE_ENTRY);
      // Return on a refused name leaves the dialog open.
      gtk_entry_set_text(GTK_ENTRY(entry), "a/b");
      press_return(dialog);
      // Gives a wrongly accepted name time to close the dialog. The step is still running, so the
      // dialog stays this step's own and can then be given a valid name.
      run_main_loop_for(50);
      EXPECT_TRUE(gtk_widget_get_mapped(dialog));
      gtk_entry_set_text(GTK_ENTRY(entry), "Projects");
      press_return(dialog);
    });
    // A button is passed instead of its window, so the transient check in the step shows that the
    // toplevel is looked up from any widget inside it.
    gchar *name = morvek_show_create_dialog(button, nullptr, "Untitled Folder", "New Folder");
    EXPECT_STREQ(name, "Projects");
    g_free(name);
  }
  // Cancel and closing the window both have to give NULL, not the proposed name.
  for (gint response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_DELETE_EVENT}) {
    Driver driver;
    driver.then([&](GtkWidget *dialog) { gtk_dialog_response(GTK_DIALOG(dialog), response); });
    EXPECT_EQ(morvek_show_create_dialog(nullptr, nullptr, "x.txt", "New File"), nullptr);
  }
  gtk_widget_destroy(parent);
}

TEST_F(CreateDialog, NameIsGivenInTheFileNameEncoding) {
  g_setenv("G_FILENAME_ENCODING", "ISO-8859-1", TRUE);
  {
    Driver driver;
    driver.then([](GtkWidget *dialog) {
      gtk_entry_set_text(GTK_ENTRY(morvek::test::find_first(dialog, GTK_TYPE_ENTRY)), "caf\xc3\xa9");
      press_return(dialog);
    });
    gchar *name = morvek_show_create_dialog(nullptr, nullptr, "x", "New File");
    // The typed é is two bytes in UTF-8, c3 a9, and one byte in ISO-8859-1, e9. The result is
    // therefore four bytes long, not five.
    EXPECT_STREQ(name, "caf\xe9");
    g_free(name);
  }
  {
    // A name the encoding cannot hold is reported and not handed on half-converted.
    std::string message;
    Driver driver;
    driver.then([](GtkWidget *dialog) {
      gtk_entry_set_text(GTK_ENTRY(morvek::test::find_first(dialog, GTK_TYPE_ENTRY)), "\xe6\x97\xa5\xe6\x9c\xac");
      press_return(dialog);
    });
    // Answers the error message that follows the create dialog. Until that dialog is gone,
    // answered_ keeps it from being given this step.
    driver.then([&](GtkWidget *dialog) {
      ASSERT_TRUE(GTK_IS_MESSAGE_DIALOG(dialog));
      gchar *text = nullptr;
      g_object_get(dialog, "text", &text, nullptr);
      message = text ? text : "";
      g_free(text);
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    });
    EXPECT_EQ(morvek_show_create_dialog(nullptr, nullptr, "x", "New File"), nullptr);
    EXPECT_EQ(message, "Cannot convert filename \"\xe6\x97\xa5\xe6\x9c\xac\" to the local encoding.");
  }
  // The environment belongs to the whole process, so later tests would otherwise get names in this
  // encoding too.
  g_unsetenv("G_FILENAME_ENCODING");
}

TEST_F(CreateDialog, ShowsTheIconOfTheTypeOnceRealized) {
  // An icon outside any theme folder is found at every size.
  TempDir icons;
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48);
  // A new pixbuf holds undefined pixels until it is filled.
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  // The icon is named after the type with the slash turned into a dash: text/x-morvek-sample
  // becomes text-x-morvek-sample.
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, (icons / "text-x-morvek-sample.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icons.path().c_str());
  MorvekVfsMimeInfo *info = morvek_vfs_mime_info_new("text/x-morvek-sample", -1);

  GtkWidget *dialog = GTK_WIDGET(g_object_new(MORVEK_TYPE_CREATE_DIALOG, "mime-info", info, nullptr));
  GtkWidget *image = find_image(dialog);
  EXPECT_FALSE(gtk_widget_get_visible(image));
  gtk_widget_show(dialog);
  ASSERT_TRUE(gtk_widget_get_visible(image));
  GdkPixbuf *shown = gtk_image_get_pixbuf(GTK_IMAGE(image));
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(shown), 48);

  // Clearing the type on a dialog already shown hides the image again, and setting it back shows
  // it without another call to show. The test keeps its own reference to info for this and drops
  // it at the end.
  g_object_set(dialog, "mime-info", nullptr, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(image));
  g_object_set(dialog, "mime-info", info, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(image));
  gtk_widget_destroy(dialog);
  morvek_vfs_mime_info_unref(info);
}

TEST_F(CreateDialog, LocationDialogOpensOnlyExistingLocations) {
  TempDir dir;
  mkdir((dir / "docs").c_str(), 0755);
  write_file(dir / "docs/notes.txt", "x");

  GtkWidget *dialog = morvek_location_dialog_new();
  GtkWidget *entry = morvek::test::find_first(dialog, GTK_TYPE_ENTRY);
  GtkWidget *open = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(entry && open);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Open Location");
  EXPECT_FALSE(gtk_widget_get_sensitive(open));

  // "do" is a half-typed "docs" and "notes.txt.bak" goes on past an existing name, so a match on
  // the beginning of a name is not enough. The cases switch between missing and existing, which
  // makes the button change in both directions.
  struct Case {
    std::string text;
    bool exists;
  } cases[] = {{dir / "missing", false},
               {dir / "do", false},
               {dir / "docs", true},
               {dir / "docs/notes.txt", true},
               {dir / "docs/notes.txt.bak", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    gtk_entry_set_text(GTK_ENTRY(entry), c.text.c_str());
    MorvekFile *file = morvek_location_dialog_get_selected_file(MORVEK_LOCATION_DIALOG(dialog));
    EXPECT_EQ(file != nullptr, c.exists);
    EXPECT_EQ(gtk_widget_get_sensitive(open), c.exists);
    if (file) {
      gchar *path = morvek_vfs_path_dup_string(morvek_file_get_path(file));
      EXPECT_EQ(path, c.text);
      g_free(path);
    }
  }

  // A file given to the dialog shows in the entry and is what it returns.
  gchar *uri = g_filename_to_uri((dir / "docs").c_str(), nullptr, nullptr);
  MorvekFile *docs = morvek_file_get_for_uri(uri, nullptr);
  g_free(uri);
  ASSERT_NE(docs, nullptr);
  // Starts from an empty entry and an insensitive button, so that what follows can only come from
  // setting the file.
  gtk_entry_set_text(GTK_ENTRY(entry), "");
  EXPECT_FALSE(gtk_widget_get_sensitive(open));
  morvek_location_dialog_set_selected_file(MORVEK_LOCATION_DIALOG(dialog), docs);
  // A folder is shown with a slash at its end: the file for "docs" puts "docs/" in the entry, yet
  // the dialog still returns the very same object.
  EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(entry))), dir / "docs/");
  EXPECT_EQ(morvek_location_dialog_get_selected_file(MORVEK_LOCATION_DIALOG(dialog)), docs);
  EXPECT_TRUE(gtk_widget_get_sensitive(open));
  g_object_unref(docs);
  gtk_widget_destroy(dialog);
}

}  // namespace
