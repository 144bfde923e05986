/*
 * Checks the emblem page against small icon themes drawn into the test's home directory. The
 * fixture puts a chooser, not yet realized, into a window under the theme "morvek-emblems" and
 * gets a file object for a fresh note. show() realizes the page, which builds its buttons;
 * set_file() may come before or after it. buttons() reads the grid back from the widget tree and
 * emblems(), active() and button() pick from that, while stored() reads the metafile, so that what
 * is shown and what is saved can be compared.
 */
#include "dialogs/properties/emblem-chooser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/metafile.h"
#include "util/ref-ptr.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "tests/common/icon-theme-fixture.h"
#include "vfs/vfs.h"

using morvek::RefPtr;
using namespace morvek::test;

namespace {

// Two themes: "morvek-emblems" has a mixed-case set, one emblem with a display name, one icon
// that is not an emblem, one file that cannot be loaded and the emblems the browser sets itself;
// "morvek-emblems-2" shares one emblem with it and adds another; "morvek-plain" has no emblems.
void install_themes() {
  const std::string root = home() + "/.local/share/icons/morvek-emblems";
  const std::string emblems = root + "/48x48/emblems/";
  for (const char *name : {"emblem-important", "Emblem-Cool", "emblem-favorite", "Sticker", "emblem-symbolic-link",
                           "emblem-noread", "emblem-nowrite", "emblem-desktop"})
    draw_square(emblems + name + ".png", 48, 0xff0000ff);
  // The .icon file beside the picture supplies the display name, which the grid must show in place
  // of one made from the icon name.
  write_file(emblems + "emblem-favorite.icon", "[Icon Data]\nDisplayName=Best loved\n");
  // The name and place are those of an emblem, so only the attempt to load it can rule it out.
  write_file(emblems + "emblem-broken.png", "not a picture");
  // Named like an emblem but placed in the Applications context, which tells a choice by context
  // from a choice by name.
  draw_square(root + "/48x48/apps/emblem-app.png", 48, 0x00ff00ff);
  // Each directory listed needs its own section; its Context line is what makes the icons in it
  // emblems.
  write_file(root + "/index.theme",
             "[Icon Theme]\nName=Morvek Emblems\nComment=Drawn by the tests\n"
             "Directories=48x48/emblems,48x48/apps\n\n"
             "[48x48/emblems]\nSize=48\nContext=Emblems\nType=Fixed\n\n"
             "[48x48/apps]\nSize=48\nContext=Applications\nType=Fixed\n");

  const std::string second = home() + "/.local/share/icons/morvek-emblems-2";
  // The shared emblem-important lets a test switch themes and find a set emblem still on offer.
  for (const char *name : {"emblem-important", "emblem-new"})
    draw_square(second + "/48x48/emblems/" + name + ".png", 48, 0x0000ffff);
  write_file(second + "/index.theme",
             "[Icon Theme]\nName=Morvek Emblems 2\nComment=Drawn by the tests\nDirectories=48x48/emblems\n\n"
             "[48x48/emblems]\nSize=48\nContext=Emblems\nType=Fixed\n");

  // Monochrome variants beside a plain emblem and in place of one, and an emblem drawn large only.
  const std::string variants = home() + "/.local/share/icons/morvek-emblems-3";
  // emblem-shared exists plain and as variants, emblem-default only as variants. The grid must
  // offer the first as "emblem-shared" and the second as "emblem-default-symbolic", once each.
  for (const char *name : {"emblem-default-symbolic", "emblem-default-symbolic.symbolic", "emblem-shared",
                           "emblem-shared-symbolic", "emblem-shared-symbolic.symbolic"})
    draw_square(variants + "/48x48/emblems/" + name + ".png", 48, 0x0000ffff);
  // There is no 48 pixel version, so the page has to scale this one down.
  draw_square(variants + "/256x256/emblems/emblem-huge.png", 256, 0x00ff00ff);
  write_file(variants + "/index.theme",
             "[Icon Theme]\nName=Morvek Emblems 3\nComment=Drawn by the tests\n"
             "Directories=48x48/emblems,256x256/emblems\n\n"
             "[48x48/emblems]\nSize=48\nContext=Emblems\nType=Fixed\n\n"
             "[256x256/emblems]\nSize=256\nContext=Emblems\nType=Fixed\n");

  const std::string plain = home() + "/.local/share/icons/morvek-plain";
  draw_square(plain + "/48x48/apps/emblem-app.png", 48, 0x00ff00ff);
  write_file(plain + "/index.theme",
             "[Icon Theme]\nName=Morvek Plain\nComment=No emblems\nDirectories=48x48/apps\n\n"
             "[48x48/apps]\nSize=48\nContext=Applications\nType=Fixed\n");
}

// Only the test's own themes: the system's hicolor and its fallbacks carry emblems of their own.
void use_only_test_themes() {
  const std::string icons = home() + "/.local/share/icons";
  const gchar *path[] = {icons.c_str()};
  // Replaces the whole search path instead of adding to it, which is what shuts out the system's
  // directories.
  gtk_icon_theme_set_search_path(gtk_icon_theme_get_default(), path, 1);
}

// Handles the pending events after the change, so that work queued by the theme switch is done
// before the caller looks at the page.
void set_theme(const char *name) {
  g_object_set(gtk_settings_get_default(), "gtk-icon-theme-name", name, nullptr);
  while (gtk_events_pending()) gtk_main_iteration();
}

// A snapshot of one grid button. The strings and the state are copies, but widget is borrowed and
// no longer valid once the grid is rebuilt.
struct Button {
  std::string emblem;
  std::string label;
  bool active;
  GtkWidget *widget;
};

class EmblemChooser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { morvek_vfs_init(); }
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // The themes must be on disk before the search path and the theme name are set, so that the
    // lookup finds them.
    install_themes();
    use_only_test_themes();
    set_theme("morvek-emblems");
    write_file(dir / "note", "x");
    MorvekVfsPath *path = morvek_vfs_path_new((dir / "note").c_str(), nullptr);
    file = RefPtr<MorvekFile>::adopt(morvek_file_get_for_path(path, nullptr));
    morvek_vfs_path_unref(path);
    ASSERT_TRUE(file);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    chooser = morvek_emblem_chooser_new();
    gtk_container_add(GTK_CONTAINER(window), chooser);
  }
  void TearDown() override {
    // Runs even when an assertion stopped SetUp early, in which case window may still be null.
    // Destroying the window takes the chooser inside it along.
    if (window) gtk_widget_destroy(window);
  }

  void show() {
    gtk_widget_show_all(window);
    while (gtk_events_pending()) gtk_main_iteration();
  }

  // Walks the chooser's fixed nesting: viewport, table, toggle buttons, and in each button a box
  // with the image first and the label last. A change to that layout must be followed here. Before
  // the page is realized the table is there but empty, and so is the result.
  std::vector<Button> buttons() const {
    std::vector<Button> out;
    GtkWidget *viewport = gtk_bin_get_child(GTK_BIN(chooser));
    GtkWidget *table = gtk_bin_get_child(GTK_BIN(viewport));
    GList *children = gtk_container_get_children(GTK_CONTAINER(table));
    for (GList *l = children; l; l = l->next) {
      GtkWidget *button = GTK_WIDGET(l->data);
      GtkWidget *box = gtk_bin_get_child(GTK_BIN(button));
      GList *parts = gtk_container_get_children(GTK_CONTAINER(box));
      EXPECT_TRUE(GTK_IS_IMAGE(parts->data));
      // The emblem name comes from data attached to the button, since the label may show another
      // text.
      out.push_back({static_cast<const char *>(g_object_get_data(G_OBJECT(button), "morvek-emblem")),
                     gtk_label_get_text(GTK_LABEL(g_list_last(parts)->data)),
                     bool(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button))), button});
      g_list_free(parts);
    }
    g_list_free(children);
    return out;
  }
  std::vector<std::string> emblems() const {
    std::vector<std::string> out;
    for (auto &b : buttons()) out.push_back(b.emblem);
    return out;
  }
  // Follows the order of buttons(), so results compare in grid order, whatever order the emblems
  // were set in.
  std::vector<std::string> active() const {
    std::vector<std::string> out;
    for (auto &b : buttons())
      if (b.active) out.push_back(b.emblem);
    return out;
  }
  GtkWidget *button(const std::string &emblem) const {
    for (auto &b : buttons())
      if (b.emblem == emblem) return b.widget;
    // Marks the test failed without ending it; the caller then gets null.
    ADD_FAILURE() << "no button for " << emblem;
    return nullptr;
  }
  // What the metafile holds for the file, read without the file object's cache.
  std::string stored() const {
    RefPtr<MorvekMetafile> metafile = RefPtr<MorvekMetafile>::adopt(morvek_metafile_get_default());
    return morvek_metafile_fetch(metafile.get(), morvek_file_get_path(file.get()), MORVEK_METAFILE_KEY_EMBLEMS, "");
  }
  void set_file(MorvekFile *f) { g_object_set(chooser, "file", f, nullptr); }

  // Declared before file, so the file object is released before the directory is.
  TempDir dir;
  RefPtr<MorvekFile> file;
  GtkWidget *window = nullptr;
  GtkWidget *chooser = nullptr;
};

// The order is by emblem name without regard to case: in byte order "Sticker" would come before
// "emblem-favorite", and by label "Best loved" would come first. The label drops a leading
// "emblem-" only in lower case, so "Emblem-Cool" keeps its whole name.
TEST_F(EmblemChooser, OffersTheThemesEmblemsSortedAndLabelled) {
  show();
  const std::vector<Button> all = buttons();
  std::vector<std::pair<std::string, std::string>> shown;
  for (auto &b : all) shown.emplace_back(b.emblem, b.label);
  // The automatic emblems, the icon outside the context and the unloadable file are left out.
  EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{{"Emblem-Cool", "Emblem-Cool"},
                                                                     {"emblem-favorite", "Best loved"},
                                                                     {"emblem-important", "important"},
                                                                     {"Sticker", "Sticker"}}));
  // Clicking a button must not move the keyboard focus into the grid.
  for (auto &b : all) EXPECT_FALSE(gtk_widget_get_can_focus(b.widget)) << b.emblem;
}

TEST_F(EmblemChooser, ShowsEachEmblemOnceByItsPlainNameAndAtItsSize) {
  set_theme("morvek-emblems-3");
  show();
  std::vector<std::pair<std::string, std::string>> shown;
  for (auto &b : buttons()) {
    shown.emplace_back(b.emblem, b.label);
    GtkWidget *box = gtk_bin_get_child(GTK_BIN(b.widget));
    GList *parts = gtk_container_get_children(GTK_CONTAINER(box));
    GdkPixbuf *pixbuf = gtk_image_get_pixbuf(GTK_IMAGE(parts->data));
    // Measures the loaded picture, not the space the widget was given, so the 256 pixel emblem
    // must really have been scaled.
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 48) << b.emblem;
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 48) << b.emblem;
    g_list_free(parts);
  }
  EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{
                       {"emblem-default-symbolic", "default"}, {"emblem-huge", "huge"}, {"emblem-shared", "shared"}}));
}

TEST_F(EmblemChooser, TogglingStoresAllActiveEmblemsInGridOrder) {
  show();
  set_file(file.get());
  EXPECT_EQ(active(), std::vector<std::string>{});

  // Clicked in the reverse of grid order, so the stored "emblem-favorite;Sticker" can only come
  // from the grid.
  gtk_button_clicked(GTK_BUTTON(button("Sticker")));
  gtk_button_clicked(GTK_BUTTON(button("emblem-favorite")));
  EXPECT_EQ(stored(), "emblem-favorite;Sticker");
  EXPECT_EQ(active(), (std::vector<std::string>{"emblem-favorite", "Sticker"}));

  // A second click switches the emblem off and must leave the other one stored.
  gtk_button_clicked(GTK_BUTTON(button("Sticker")));
  EXPECT_EQ(stored(), "emblem-favorite");
  GList *names = morvek_file_get_emblem_names(file.get());
  ASSERT_EQ(g_list_length(names), 1u);
  EXPECT_STREQ(static_cast<const char *>(names->data), "emblem-favorite");
  // Only the list cells are freed here; the names are not the caller's to free.
  g_list_free(names);
}

TEST_F(EmblemChooser, FollowsTheFileAndStoresNothingWhenShowingIt) {
  write_file(dir / "other", "y");
  MorvekVfsPath *path = morvek_vfs_path_new((dir / "other").c_str(), nullptr);
  RefPtr<MorvekFile> other = RefPtr<MorvekFile>::adopt(morvek_file_get_for_path(path, nullptr));
  morvek_vfs_path_unref(path);
  // Sticker comes first, against the grid's order, so a write back by the page would show as
  // "emblem-important;Sticker". The casts are needed because GList holds non-const pointers.
  GList *names = g_list_append(nullptr, const_cast<char *>("Sticker"));
  names = g_list_append(names, const_cast<char *>("emblem-important"));
  morvek_file_set_emblem_names(other.get(), names);
  g_list_free(names);

  set_file(file.get());
  show();
  EXPECT_EQ(active(), std::vector<std::string>{});
  set_file(other.get());
  EXPECT_EQ(active(), (std::vector<std::string>{"emblem-important", "Sticker"}));
  // Showing the file's emblems must not write them back in the grid's order.
  RefPtr<MorvekMetafile> metafile = RefPtr<MorvekMetafile>::adopt(morvek_metafile_get_default());
  EXPECT_STREQ(
      morvek_metafile_fetch(metafile.get(), morvek_file_get_path(other.get()), MORVEK_METAFILE_KEY_EMBLEMS, ""),
      "Sticker;emblem-important");

  // A change made elsewhere shows at once; the old file is no longer followed.
  names = g_list_append(nullptr, const_cast<char *>("Emblem-Cool"));
  morvek_file_set_emblem_names(other.get(), names);
  // The old file is changed last, so no later update of the other one can cover up an effect it
  // had on the page.
  morvek_file_set_emblem_names(file.get(), nullptr);
  g_list_free(names);
  EXPECT_EQ(active(), std::vector<std::string>{"Emblem-Cool"});
}

TEST_F(EmblemChooser, ThemeSwitchRebuildsAndKeepsTheFilesEmblems) {
  GList *names = g_list_append(nullptr, const_cast<char *>("emblem-important"));
  morvek_file_set_emblem_names(file.get(), names);
  g_list_free(names);
  set_file(file.get());
  show();
  EXPECT_EQ(active(), std::vector<std::string>{"emblem-important"});

  set_theme("morvek-emblems-2");
  EXPECT_EQ(emblems(), (std::vector<std::string>{"emblem-important", "emblem-new"}));
  // The buttons are new, so their state must have been taken from the file again.
  EXPECT_EQ(active(), std::vector<std::string>{"emblem-important"});
  // Rebuilding sets buttons active without a user's click, and that must not change what is
  // stored.
  EXPECT_EQ(stored(), "emblem-important");

  // A theme without emblems leaves an empty page.
  set_theme("morvek-plain");
  EXPECT_EQ(emblems(), std::vector<std::string>{});
}

TEST_F(EmblemChooser, ButtonsExistOnlyWhileRealized) {
  set_file(file.get());
  EXPECT_EQ(emblems(), std::vector<std::string>{}) << "nothing is built before the page is realized";
  show();
  EXPECT_EQ(emblems().size(), 4u);
  // Unrealizes the chooser alone; it stays in its window and can be realized again below.
  gtk_widget_unrealize(chooser);
  EXPECT_EQ(emblems(), std::vector<std::string>{});
  // A theme change while unrealized reaches nothing.
  set_theme("morvek-emblems-2");
  gtk_widget_realize(chooser);
  // The page reads the theme when it is realized, so it shows the current one although the switch
  // came while it had no buttons.
  EXPECT_EQ(emblems(), (std::vector<std::string>{"emblem-important", "emblem-new"}));
}

// Emblems that cannot be stored (here: the database cannot be opened) would show as set and be gone
// at the next start: the user is told, and the page and the file keep what is stored.
TEST_F(EmblemChooser, AnEmblemThatCannotBeStoredIsReportedAndNotShown) {
  const std::string database = home() + "/.cache/Morvek/metafile.tdb";
  // A directory in the place of the database file makes opening it fail.
  ASSERT_EQ(g_mkdir_with_parents(database.c_str(), 0700), 0);
  LogCapture log({"Morvek"});
  log.expect("Morvek", G_LOG_LEVEL_WARNING, "Failed to open metafile database*");
  show();
  set_file(file.get());

  // Answers the error dialog from inside its own main loop, keeping its texts.
  struct Told {
    std::vector<std::string> texts;
    // Collects the text of the widget and of everything below it, one line per label, so the
    // checks need not know how the dialog is laid out.
    static std::string of(GtkWidget *widget) {
      std::string out;
      if (GTK_IS_LABEL(widget)) out = std::string(gtk_label_get_text(GTK_LABEL(widget))) + "\n";
      if (GTK_IS_CONTAINER(widget)) {
        GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList *l = children; l; l = l->next) out += of(GTK_WIDGET(l->data));
        g_list_free(children);
      }
      return out;
    }
  } told;
  // The click below does not return until the error dialog is answered, so the answer has to come
  // from a timer started before it.
  const guint timer = g_timeout_add(
      10,
      [](gpointer data) -> gboolean {
        GList *toplevels = gtk_window_list_toplevels();
        for (GList *l = toplevels; l; l = l->next) {
          // The toplevels include the test's own window, which is no dialog, and may include
          // dialogs that are hidden.
          if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
            static_cast<Told *>(data)->texts.push_back(Told::of(GTK_WIDGET(l->data)));
            gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_CLOSE);
          }
        }
        g_list_free(toplevels);
        // Keeps running, as the dialog may not be up at the first tick, and a second dialog would
        // be recorded too and fail the count below.
        return G_SOURCE_CONTINUE;
      },
      &told);
  gtk_button_clicked(GTK_BUTTON(button("Sticker")));
  // The timer never ends by itself and points at told, so it must be gone before told is.
  g_source_remove(timer);

  // Fatal, because the checks below read the first entry.
  ASSERT_EQ(told.texts.size(), 1u);
  EXPECT_NE(told.texts[0].find("Failed to set emblems of \"note\""), std::string::npos) << told.texts[0];
  EXPECT_NE(told.texts[0].find("Failed to open metafile database"), std::string::npos) << told.texts[0];
  EXPECT_EQ(active(), std::vector<std::string>{});
  // Asks the file object as well, since its own list could differ from what the page shows.
  GList *names = morvek_file_get_emblem_names(file.get());
  EXPECT_EQ(g_list_length(names), 0u);
  g_list_free(names);
  log.check();
  // Clears away the directory that blocks the database, so that tests run later in this home can
  // open it.
  remove_tree(home() + "/.cache/Morvek");
}

}  // namespace
