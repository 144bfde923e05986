/*
 * Drives a path entry widget in a real GTK window and checks how its text, its current file and
 * its completion listing follow each other. Every test gets a fresh temp folder, a few known names
 * in the home folder and a focused entry; it then sets or types text, sends keys or clicks, and
 * compares the outcome as text or URIs. Inline completion runs from the main loop, so the tests
 * control when it happens: setting text leaves it pending, while typing spins the loop. Key tests
 * need the entry focused, because keys are sent to the toplevel window.
 */
#include "browser/path-entry.h"

#include <gdk/gdkkeysyms.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "browser/list-model.h"
#include "browser/preferences.h"
#include "browser/startup.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/widget-helpers.h"
#include "tests/common/test-env.h"
#include "vfs/path.h"
#include "vfs/vfs.h"

using morvek::test::run_main_loop_for;
using morvek::test::wait_until;

using namespace morvek::test;

namespace {

// Gives a file as its URI, so it can be compared with what uri_of builds; a null file becomes
// "(none)", which lets the tables expect absence as plain text.
std::string path_of(MorvekFile *file) {
  if (!file) return "(none)";
  gchar *text = morvek_vfs_path_dup_uri(morvek_file_get_path(file));
  std::string out = text;
  g_free(text);
  return out;
}

// Needs an absolute path, since g_filename_to_uri returns NULL for a relative one and a string
// cannot be built from that. Bytes that are not ASCII are percent-escaped, so a name ending in the
// byte E9 ends in "%E9" and can be compared even when it is no UTF-8.
std::string uri_of(const std::string &path) {
  gchar *uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri;
  g_free(uri);
  return out;
}

class PathEntry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    morvek_vfs_init();
    morvek_startup_register_transforms();
  }
  void SetUp() override {
    // Skipping here keeps the test body from running, but TearDown still runs, which is why it
    // checks window for null.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    // The names are picked for their shared beginnings: Documents and Downloads part after "Do",
    // alpha stands alone, and .config-dir shares only its dot with .beta.
    for (const char *dir : {"alpha", "Documents", "Downloads", ".config-dir"}) g_mkdir((dir_ / dir).c_str(), 0755);
    // The last two names are C3 A9 and C3 A8 after "caf", so they agree in the first byte of their
    // last character and differ in the second. A prefix compared by bytes would end inside that
    // character.
    for (const char *file : {"beta.txt", ".beta", "caf\xc3\xa9", "caf\xc3\xa8"}) write_file(dir_ / file, "x");
    g_mkdir((home() + "/Docs").c_str(), 0755);
    write_file(home() + "/Docs/note", "x");

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    entry = morvek_path_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    // The window has to be shown before focus is given and before any test sends events, as those
    // need its GdkWindow to exist.
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(entry);
    morvek::test::give_window_focus(window);
    run_main_loop_for(20);
  }
  void TearDown() override {
    // Destroying the toplevel destroys the entry inside it as well, so entry needs no cleanup of
    // its own.
    if (window) gtk_widget_destroy(window);
  }

  MorvekPathEntry *path_entry() { return MORVEK_PATH_ENTRY(entry); }
  std::string text() { return gtk_entry_get_text(GTK_ENTRY(entry)); }
  // Without a name this is the temp folder with no trailing "/"; tests that want its contents
  // listed append one.
  std::string dir(const std::string &name = "") { return name.empty() ? dir_.path() : dir_ / name; }

  // Types text at the cursor as the user would, and lets the inline completion run.
  void type(const std::string &typed) {
    // The insertion moves position past the new text, and writing it back puts the cursor there.
    // Completion then sees the cursor behind what was typed, as with real typing.
    gint position = gtk_editable_get_position(GTK_EDITABLE(entry));
    gtk_editable_insert_text(GTK_EDITABLE(entry), typed.c_str(), -1, &position);
    gtk_editable_set_position(GTK_EDITABLE(entry), position);
    run_main_loop_for(30);
  }
  // Replaces the whole text and puts the cursor at the end (-1), without spinning the main loop.
  // Idle work this causes is still pending on return, which the Tab tests rely on.
  void set_text(const std::string &t) {
    gtk_entry_set_text(GTK_ENTRY(entry), t.c_str());
    gtk_editable_set_position(GTK_EDITABLE(entry), -1);
  }
  // Bounds are character offsets, not bytes, so the text is taken through the editable rather than
  // cut from the entry's UTF-8 string.
  std::string selection() {
    gint start = 0, end = 0;
    if (!gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), &start, &end)) return "";
    gchar *chars = gtk_editable_get_chars(GTK_EDITABLE(entry), start, end);
    std::string out = chars;
    g_free(chars);
    return out;
  }
  // The event goes to the toplevel's window and reaches the entry only as the focused widget.
  void send_key(guint keyval, guint state) {
    morvek::test::send_key(gtk_widget_get_window(window), keyval, GdkModifierType(state));
  }
  // A button press at x in the window of the entry's text, or on its icon.
  void press(GdkWindow *target, gdouble x, guint button, guint state) {
    morvek::test::click(target, button, x, 4, GdkModifierType(state));
  }
  // The entry's own child window that is not the text area: the icon's.
  GdkWindow *icon_window() {
    GdkWindow *text_window = gtk_entry_get_text_window(GTK_ENTRY(entry));
    // The peeked list belongs to GDK and must not be freed. GTK stores the owning widget as a
    // window's user data, which tells the entry's own child windows from others.
    for (GList *l = gdk_window_peek_children(gtk_widget_get_window(entry)); l; l = l->next) {
      gpointer owner = nullptr;
      gdk_window_get_user_data(GDK_WINDOW(l->data), &owner);
      if (l->data != text_window && owner == entry) return GDK_WINDOW(l->data);
    }
    return nullptr;
  }

  TempDir dir_;
  GtkWidget *window = nullptr;
  GtkWidget *entry = nullptr;
};

// The folder whose listing the completion shows, read through the completion's model.
MorvekFile *completion_folder(MorvekPathEntry *entry) {
  GtkTreeModel *model = gtk_entry_completion_get_model(gtk_entry_get_completion(GTK_ENTRY(entry)));
  MorvekFolder *folder = morvek_list_model_get_folder(MORVEK_LIST_MODEL(model));
  // A model with no folder gives null, which path_of turns into the "(none)" of the tables.
  return folder ? morvek_folder_get_corresponding_file(folder) : nullptr;
}

TEST_F(PathEntry, ResolvesTextToFileAndCompletionFolder) {
  const std::string home_uri = uri_of(home());
  const std::string d = uri_of(dir());
  struct Case {
    std::string text, file, folder;
  };
  // The part after the last "/" names the file and the part before it the folder to list. So
  // "~/Docs/no" has no file but still lists Docs, while "~" has no slash and lists the parent of
  // home: for a home of /tmp/h that is /tmp.
  const std::vector<Case> cases = {
      {dir("beta.txt"), d + "/beta.txt", d},
      {dir() + "/", d, d},
      {dir(), d, d},
      {dir("missing"), "(none)", d},
      // A parent that does not exist gives neither file nor folder.
      {dir("nowhere/x"), "(none)", "(none)"},
      {"~/", home_uri, home_uri},
      {"~/Docs/no", "(none)", home_uri + "/Docs"},
      {"~/Docs/note", home_uri + "/Docs/note", home_uri + "/Docs"},
      // Relative text is taken below the home folder, with or without a "/".
      {"Docs/note", home_uri + "/Docs/note", home_uri + "/Docs"},
      {"Docs", home_uri + "/Docs", home_uri},
      {"/", "file:///", "file:///"},
      // A URI names its file and lists nothing.
      {uri_of(dir("beta.txt")), d + "/beta.txt", "(none)"},
      {"file:///nowhere-at-all", "(none)", "(none)"},
      {"~", home_uri, uri_of(home().substr(0, home().rfind('/')))},
      {"", "(none)", "(none)"},
  };
  // One entry goes through all cases, so a file or folder left over from the case before would
  // show up as a mismatch, notably where "(none)" is expected.
  for (const Case &c : cases) {
    set_text(c.text);
    EXPECT_EQ(path_of(morvek_path_entry_get_current_file(path_entry())), c.file) << c.text;
    EXPECT_EQ(path_of(completion_folder(path_entry())), c.folder) << c.text;
  }
}

TEST_F(PathEntry, TrashUriHasNoCompletionFolder) {
  // A folder is listed first, so the null afterwards shows that the trash URI dropped it and not
  // merely that none was ever set.
  set_text(dir() + "/");
  set_text("trash:///");
  EXPECT_EQ(completion_folder(path_entry()), nullptr);
}

TEST_F(PathEntry, SetCurrentFileWritesPathAndNotifies) {
  int notified = 0;
  // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK needs; the
  // swapped connection passes the counter as its first argument.
  g_signal_connect_swapped(entry, "notify::current-file", G_CALLBACK(+[](int *n) { ++*n; }), &notified);
  MorvekFile *folder = morvek_file_get_for_uri(uri_of(dir("alpha")).c_str(), nullptr);
  MorvekFile *file = morvek_file_get_for_uri(uri_of(dir("beta.txt")).c_str(), nullptr);
  ASSERT_NE(folder, nullptr);
  ASSERT_NE(file, nullptr);

  g_object_set(entry, "current-file", folder, nullptr);
  // A folder is written with a closing "/" and a plain file without one, so the entry is ready to
  // complete inside the folder.
  EXPECT_EQ(text(), dir("alpha") + "/");
  EXPECT_EQ(morvek_path_entry_get_current_file(path_entry()), folder);
  // The position counts characters and size() counts bytes, so the two agree only while the temp
  // path is ASCII.
  EXPECT_EQ(gtk_editable_get_position(GTK_EDITABLE(entry)), gint(text().size()));
  morvek_path_entry_set_current_file(path_entry(), file);
  EXPECT_EQ(text(), dir("beta.txt"));
  // One notification for each of the two ways of setting the file, by property and by function.
  // The count is read before the file is cleared, so clearing is not part of it.
  EXPECT_EQ(notified, 2);
  morvek_path_entry_set_current_file(path_entry(), nullptr);
  EXPECT_EQ(text(), "");

  MorvekVfsPath *trash = morvek_vfs_path_get_for_trash();
  if (MorvekFile *trash_file = morvek_file_get_for_path(trash, nullptr)) {
    morvek_path_entry_set_current_file(path_entry(), trash_file);
    EXPECT_EQ(text(), "trash:///");
    g_object_unref(trash_file);
  }
  morvek_vfs_path_unref(trash);
  g_object_unref(folder);
  g_object_unref(file);
}

TEST_F(PathEntry, InlineCompletionInsertsTheCommonPrefix) {
  struct Case {
    std::string typed, text, selected;
  };
  const std::vector<Case> cases = {
      // The only match, a folder, gets its "/" and the completed tail stays selected.
      {"al", "alpha/", "pha/"},
      {"b", "beta.txt", "eta.txt"},
      // Documents and Downloads share "Do": nothing to add, no "/".
      {"Do", "Do", ""},
      {"Doc", "Documents/", "uments/"},
      // Hidden names come only for a typed ".".
      {".b", ".beta", "eta"},
      {".", ".", ""},
      // café and cafè differ inside their last character: the prefix stops before it.
      {"ca", "caf", "f"},
      {"zz", "zz", ""},
  };
  for (const Case &c : cases) {
    // Starting over with just the folder matters, because the previous case left its completed
    // tail in the text.
    set_text(dir() + "/");
    type(c.typed);
    EXPECT_EQ(text(), dir() + "/" + c.text) << c.typed;
    EXPECT_EQ(selection(), c.selected) << c.typed;
  }
}

TEST_F(PathEntry, TextWithoutSlashCompletesInTheHomeFolder) {
  set_text("");
  type("Do");
  // Only Docs in the home folder begins with "Do"; had the temp folder been listed, Documents and
  // Downloads would have left the text at "Do".
  EXPECT_EQ(text(), "Docs/");
  set_text("~/Do");
  type("c");
  // The "~" stays as typed: completion adds to the text and does not expand it.
  EXPECT_EQ(text(), "~/Docs/");
}

TEST_F(PathEntry, TabCompletesWithoutSelectionAndKeepsTheFocus) {
  set_text(dir() + "/al");
  // Before the idle completion runs.
  send_key(GDK_KEY_Tab, 0);
  EXPECT_EQ(text(), dir("alpha") + "/");
  EXPECT_EQ(selection(), "");
  EXPECT_TRUE(gtk_widget_has_focus(entry));
  // Lets the completion queued by set_text run after Tab has done its work; it must neither add to
  // the text nor select anything.
  run_main_loop_for(30);
  EXPECT_EQ(text(), dir("alpha") + "/");
  EXPECT_EQ(path_of(morvek_path_entry_get_current_file(path_entry())), uri_of(dir("alpha")));
}

TEST_F(PathEntry, TabAcceptsAnInlineCompletion) {
  set_text(dir() + "/");
  type("Doc");
  ASSERT_EQ(selection(), "uments/");
  // The current file follows only once the completion is accepted.
  EXPECT_EQ(path_of(morvek_path_entry_get_current_file(path_entry())), "(none)");
  send_key(GDK_KEY_Tab, 0);
  EXPECT_EQ(text(), dir("Documents") + "/");
  EXPECT_EQ(selection(), "");
  EXPECT_EQ(path_of(morvek_path_entry_get_current_file(path_entry())), uri_of(dir("Documents")));
}

// A name that is no UTF-8 shows with a replacement character, which names nothing: completing it
// must write what leads back to the real file.
TEST_F(PathEntry, CompletingANameThatIsNoUtf8LeadsToTheFile) {
  // The lone byte E9 is no valid UTF-8, so the text shown for this name cannot simply be turned
  // back into the file name.
  const std::string odd = dir("odd"), child = odd + "/caf\xe9";
  ASSERT_EQ(g_mkdir(odd.c_str(), 0755), 0);
  ASSERT_EQ(g_mkdir(child.c_str(), 0755), 0);

  // Tab before the inline completion runs.
  set_text(odd + "/ca");
  send_key(GDK_KEY_Tab, 0);
  EXPECT_EQ(path_of(morvek_path_entry_get_current_file(path_entry())), uri_of(child));
  EXPECT_TRUE(gtk_widget_has_focus(entry));

  // Tab accepting the inline completion shown selected.
  set_text(odd + "/");
  type("ca");
  ASSERT_NE(selection(), "");
  send_key(GDK_KEY_Tab, 0);
  EXPECT_EQ(path_of(morvek_path_entry_get_current_file(path_entry())), uri_of(child));
  EXPECT_EQ(selection(), "");

  // Enter accepts it too.
  set_text(odd + "/");
  type("ca");
  g_signal_emit_by_name(entry, "activate");
  EXPECT_EQ(path_of(morvek_path_entry_get_current_file(path_entry())), uri_of(child));

  // Choosing it from the completion list.
  set_text(odd + "/");
  GtkEntryCompletion *completion = gtk_entry_get_completion(GTK_ENTRY(entry));
  GtkTreeModel *model = gtk_entry_completion_get_model(completion);
  GtkTreeIter iter;
  // The folder is read asynchronously, so the row has to be waited for. The odd folder holds only
  // this one child so far, which makes the first row the right one.
  ASSERT_TRUE(wait_until([&] { return gtk_tree_model_get_iter_first(model, &iter) != FALSE; }));
  gboolean handled = FALSE;
  g_signal_emit_by_name(completion, "match-selected", model, &iter, &handled);
  // A handled signal stops GTK's default handler, which would put the displayed column text into
  // the entry, replacement character included.
  EXPECT_TRUE(handled);
  EXPECT_EQ(path_of(morvek_path_entry_get_current_file(path_entry())), uri_of(child));

  // Two such names share only the text before the bytes that differ.
  write_file(odd + "/caf\xe8", "x");
  set_text(odd + "/c");
  send_key(GDK_KEY_Tab, 0);
  EXPECT_EQ(text(), odd + "/caf");
}

TEST_F(PathEntry, DeletionKeysRemovePathComponents) {
  struct Case {
    const char *before;
    guint keyval, state;
    gboolean rox;
    const char *after;
  };
  // Ctrl+W drops trailing slashes together with the component before them, so "/usr//" becomes
  // "/". The rox setting changes BackSpace only after a "/": "/home/user/" becomes "/home/", but
  // "/home/us" loses just its "s". Accented letters go as whole characters, not single bytes.
  const Case cases[] = {
      {"/usr/local/", GDK_KEY_w, GDK_CONTROL_MASK, FALSE, "/usr/"},
      {"/usr/loc", GDK_KEY_w, GDK_CONTROL_MASK, FALSE, "/usr/"},
      {"/usr//", GDK_KEY_w, GDK_CONTROL_MASK, FALSE, "/"},
      {"/home/user/", GDK_KEY_BackSpace, 0, FALSE, "/home/user"},
      {"/home/user/", GDK_KEY_BackSpace, 0, TRUE, "/home/"},
      {"/home/us", GDK_KEY_BackSpace, 0, TRUE, "/home/u"},
      {"/t\xc3\xa9l\xc3\xa9", GDK_KEY_BackSpace, 0, FALSE, "/t\xc3\xa9l"},
      {"/\xc3\xa9t\xc3\xa9/\xc3\xa0", GDK_KEY_w, GDK_CONTROL_MASK, FALSE, "/\xc3\xa9t\xc3\xa9/"},
      {"/usr/local", GDK_KEY_u, GDK_CONTROL_MASK, FALSE, ""},
  };
  for (const Case &c : cases) {
    // Set for every case, since the preference belongs to no single entry and would otherwise
    // carry over from the case before.
    morvek_preferences_set_int("rox-backspace", c.rox);
    set_text(c.before);
    send_key(c.keyval, c.state);
    EXPECT_EQ(text(), c.after) << c.before << " rox " << c.rox;
  }
}

TEST_F(PathEntry, DeletionKeysWorkOnTheSelectionAndCursor) {
  set_text("/usr/local/share");
  gtk_editable_select_region(GTK_EDITABLE(entry), 7, 9);  // "ca" of local
  send_key(GDK_KEY_w, GDK_CONTROL_MASK);
  // The deletion runs from the start of the component to the end of the selection: offsets 5 to 9,
  // "loca", leaving the final "l" of local.
  EXPECT_EQ(text(), "/usr/l/share");
  set_text("/usr/local/share");
  gtk_editable_set_position(GTK_EDITABLE(entry), 10);
  send_key(GDK_KEY_u, GDK_CONTROL_MASK);
  // Only the ten characters before the cursor go, "/usr/local"; what follows it stays.
  EXPECT_EQ(text(), "/share");
  set_text("/usr/local");
  gtk_editable_set_position(GTK_EDITABLE(entry), 0);
  send_key(GDK_KEY_BackSpace, 0);
  // At the very start there is nothing to delete, and the text must stay whole.
  EXPECT_EQ(text(), "/usr/local");
}

TEST_F(PathEntry, ControlClickOpensTheClickedComponent) {
  int activated = 0;
  g_signal_connect_swapped(entry, "activate", G_CALLBACK(+[](int *n) { ++*n; }), &activated);

  set_text("/usr/local/share");
  // Between the "s" and the "r" of usr.
  PangoLayout *layout = gtk_entry_get_layout(GTK_ENTRY(entry));
  PangoRectangle pos;
  // Index 2 is a byte index and falls on the "s", after "/" and "u". The result is in Pango units,
  // hence PANGO_PIXELS below, and the extra pixel moves the click off the glyph's edge.
  pango_layout_index_to_pos(layout, 2, &pos);
  gint offset_x = 0, offset_y = 0;
  gtk_entry_get_layout_offsets(GTK_ENTRY(entry), &offset_x, &offset_y);
  gint text_x = 0;
  // The layout offsets count from the entry, while the click is given relative to the text window,
  // so that window's own x has to be subtracted.
  gdk_window_get_position(gtk_entry_get_text_window(GTK_ENTRY(entry)), &text_x, nullptr);
  press(gtk_entry_get_text_window(GTK_ENTRY(entry)), offset_x - text_x + PANGO_PIXELS(pos.x) + 1, 1, GDK_CONTROL_MASK);
  EXPECT_EQ(text(), "/usr/");
  EXPECT_EQ(activated, 1);

  // On the icon the first component is taken; a click on the last component does nothing.
  set_text("/usr/local/share");
  ASSERT_NE(icon_window(), nullptr);
  press(icon_window(), 4, 1, GDK_CONTROL_MASK);
  EXPECT_EQ(text(), "/usr/");
  EXPECT_EQ(activated, 2);
  // Here the first component is also the last, so neither the text nor the activation count may
  // change.
  set_text("/usr/");
  press(icon_window(), 4, 1, GDK_CONTROL_MASK);
  EXPECT_EQ(text(), "/usr/");
  EXPECT_EQ(activated, 2);
}

TEST_F(PathEntry, RightClickOnTheIconAsksForTheFolderMenu) {
  int popups = 0;
  g_signal_connect_swapped(entry, "popup-folder-menu", G_CALLBACK(+[](int *n) { ++*n; }), &popups);
  ASSERT_NE(icon_window(), nullptr);
  press(icon_window(), 4, 3, 0);
  EXPECT_EQ(popups, 1);
  // The text area leaves the icon its room.
  EXPECT_GE(gdk_window_get_width(icon_window()), 20);
  gint text_x = 0;
  gdk_window_get_position(gtk_entry_get_text_window(GTK_ENTRY(entry)), &text_x, nullptr);
  gint icon_x = 0;
  gdk_window_get_position(icon_window(), &icon_x, nullptr);
  // Both positions are relative to the entry's window and can be compared directly: the text must
  // begin at or after the icon's right edge.
  EXPECT_GE(text_x, icon_x + gdk_window_get_width(icon_window()));
}

TEST_F(PathEntry, CompletionListShowsMatchingNames) {
  set_text(dir() + "/");
  type("D");
  run_main_loop_for(400);  // the toolkit opens the popup after a short delay
  // The popup lists what the match function lets through.
  GtkTreeView *list = nullptr;
  // The list itself is ours to free, but the windows in it are not referenced; nothing here
  // destroys one while it is walked.
  GList *toplevels = gtk_window_list_toplevels();
  for (GList *l = toplevels; l && !list; l = l->next) {
    // A std::function, because the search calls itself by name. It goes depth first and stops at
    // the first tree view, freeing each child list on the way back.
    std::function<GtkWidget *(GtkWidget *)> find = [&](GtkWidget *w) -> GtkWidget * {
      if (GTK_IS_TREE_VIEW(w)) return w;
      if (!GTK_IS_CONTAINER(w)) return nullptr;
      GList *children = gtk_container_get_children(GTK_CONTAINER(w));
      GtkWidget *found = nullptr;
      for (GList *c = children; c && !found; c = c->next) found = find(GTK_WIDGET(c->data));
      g_list_free(children);
      return found;
    };
    // Leaves out the test's own window and hidden toplevels, so only a popup that is really open
    // can supply the list.
    if (l->data != window && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      if (GtkWidget *found = find(GTK_WIDGET(l->data))) list = GTK_TREE_VIEW(found);
  }
  g_list_free(toplevels);
  ASSERT_NE(list, nullptr);
  GtkTreeModel *model = gtk_tree_view_get_model(list);
  std::vector<std::string> names;
  GtkTreeIter iter;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
    gchar *name = nullptr;
    // The model hands out a copy of the string, which is freed once it is in names.
    gtk_tree_model_get(model, &iter, MORVEK_COLUMN_FILE_NAME, &name, -1);
    names.push_back(name);
    g_free(name);
  }
  // Compares order as well as content, so the rows must come sorted and nothing that does not
  // begin with "D" may slip in.
  EXPECT_EQ(names, (std::vector<std::string>{"Documents", "Downloads"}));
}

}  // namespace
