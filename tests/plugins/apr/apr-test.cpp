// The advanced properties plug-in: which files get a page, what the launcher page shows for each
// kind of desktop entry and how it writes an edit back, and what the image page reads from an image.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "browser/file.h"
#include "extensions/property-page-provider.h"
#include "extensions/provider-factory.h"
#include "plugins/apr/desktop-page.h"
#include "plugins/apr/image-page.h"
#include "plugins/apr/plugin.h"
#include "plugins/apr/provider.h"
#include "tests/plugins/uca/uca-test.h"

namespace {

using morvek::test::read_file;
using morvek::test::run_command;
using morvek::test::TempDir;
using morvek::test::write_file;

// Registers the plug-in's types once per process, as the provider factory does for a built-in.
void use_plugin() {
  // The ASSERT macros return without a value, so a helper that uses them has to return void.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  // The initialiser of a static local runs on the first call only. Later calls, from whichever
  // test, just check the stored result again.
  static bool done = [] {
    morvek_vfs_init();
    MorvekxProviderModule *module =
        morvekx_provider_module_new_builtin(morvek_apr_initialize, morvek_apr_shutdown, morvek_apr_list_types);
    // Using the module makes it register its types. The use is never given back, so the types stay
    // available to every later test in the process.
    return g_type_module_use(G_TYPE_MODULE(module)) != FALSE;
  }();
  ASSERT_TRUE(done);
}

// The browser's own file object for a local path.
MorvekxFileInfo *local_file(const std::string &path) {
  // Needs an absolute path, because g_filename_to_uri() refuses a relative one. The caller owns
  // the returned reference.
  GError *error = nullptr;
  gchar *uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  MorvekFile *file = morvek_file_get_for_uri(uri, &error);
  g_free(uri);
  EXPECT_NE(file, nullptr) << path << ": " << (error ? error->message : "");
  g_clear_error(&error);
  return MORVEKX_FILE_INFO(file);
}

// The pages that a fresh provider offers for files, sunk and owned by the holder.
struct Pages {
  GList *list = nullptr;
  explicit Pages(GList *files) {
    auto *provider = MORVEKX_PROPERTY_PAGE_PROVIDER(g_object_new(MORVEK_APR_TYPE_PROVIDER, nullptr));
    list = morvekx_property_page_provider_get_pages(provider, files);
    // Handles pages that arrive floating: sinking them makes the holder an owner, as its
    // destructor expects.
    for (GList *lp = list; lp != nullptr; lp = lp->next) g_object_ref_sink(lp->data);
    // The provider can go now, since each page it handed out holds a reference of its own to it.
    // With no pages, this finalises it.
    g_object_unref(provider);
  }
  ~Pages() {
    for (GList *lp = list; lp != nullptr; lp = lp->next) {
      // Destroying ends the widget's life in GTK, and the unref then releases the memory that the
      // holder's reference kept.
      gtk_widget_destroy(GTK_WIDGET(lp->data));
      g_object_unref(lp->data);
    }
    g_list_free(list);
  }
  std::vector<std::string> types() const {
    std::vector<std::string> names;
    for (GList *lp = list; lp != nullptr; lp = lp->next) names.emplace_back(G_OBJECT_TYPE_NAME(lp->data));
    return names;
  }
};

// One desktop page over one file, as the properties dialog shows it.
struct DesktopPage {
  // Initialised before the constructor body runs, because the page is created from it. The holder
  // owns this reference.
  MorvekxFileInfo *file;
  // Not owned here: it is valid for as long as the window is.
  MorvekAprDesktopPage *page;
  GtkWidget *window;
  explicit DesktopPage(const std::string &path) : file(local_file(path)) {
    page = MORVEK_APR_DESKTOP_PAGE(g_object_new(MORVEK_APR_TYPE_DESKTOP_PAGE, "file", file, nullptr));
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Adding the floating page to the window makes the window its owner. The window itself is
    // never shown.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(page));
  }
  ~DesktopPage() {
    // Takes the page along with the window, while the file is still held by the reference dropped
    // next.
    gtk_widget_destroy(window);
    g_object_unref(file);
  }
  std::string label() const {
    const gchar *text = morvekx_property_page_get_label(MORVEKX_PROPERTY_PAGE(page));
    // A std::string must not be built from null, so a missing label gets a text of its own that a
    // failed comparison can print.
    return text ? text : "(none)";
  }
  static std::string text(GtkWidget *entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }
  // Types into an entry and presses Enter in it.
  static void enter(GtkWidget *entry, const char *text) {
    gtk_entry_set_text(GTK_ENTRY(entry), text);
    // Setting the text alone saves nothing; it is this signal that makes the page write its file.
    g_signal_emit_by_name(entry, "activate");
  }
  // The shown fields in table order: description, command, URL, comment, the two options.
  std::string shown() const {
    std::string result;
    for (GtkWidget *w : {page->description_entry, page->command_entry, page->url_entry, page->comment_entry,
                         page->snotify_button, page->terminal_button})
      result += gtk_widget_get_visible(w) ? "1" : "0";
    return result;
  }
};

// The caller frees the result. Without the flag for translations GLib would load only those of the
// current locale, and a lookup of "Name[de]" could fail although the key is in the file.
GKeyFile *load_key_file(const std::string &path) {
  GKeyFile *key_file = g_key_file_new();
  EXPECT_TRUE(g_key_file_load_from_file(
      key_file, path.c_str(), GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), nullptr));
  return key_file;
}

// Reads the raw text after the equals sign, without picking a translation, so "Comment" and
// "Comment[fr]" are told apart.
std::string key(GKeyFile *key_file, const char *name) {
  gchar *value = g_key_file_get_value(key_file, "Desktop Entry", name, nullptr);
  std::string result = value ? value : "(missing)";
  g_free(value);
  return result;
}

// Holds a comment line, two translations and a key of no standard meaning, so that a rewrite which
// loses any of them is noticed. It ends in a newline and has a single group, which lets a test
// append further keys.
constexpr const char kLauncher[] =
    "[Desktop Entry]\n"
    "# kept through every rewrite\n"
    "Version=1.0\n"
    "Type=Application\n"
    "Name=Viewer\n"
    "Name[de]=Betrachter\n"
    "GenericName=Image Viewer\n"
    "Comment=Shows pictures\n"
    "Comment[fr]=Montre des images\n"
    "Exec=viewer %f\n"
    "Terminal=false\n"
    "X-Morvek-Extra=kept\n";

TEST(AprProvider, OffersOnePageOnlyForASingleLocalLauncherOrImage) {
  use_plugin();
  TempDir dir;
  write_file(dir / "viewer.desktop", kLauncher);
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
  gdk_pixbuf_fill(pixbuf, 0x336699ff);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, (dir / "picture.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  write_file(dir / "notes.txt", "plain text\n");

  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> expected;
  };
  // The last case joins two files that each get a page on their own, so it is their number that
  // rules a page out. The "." stands for the temporary folder itself.
  const Case cases[] = {
      {{"viewer.desktop"}, {"MorvekAprDesktopPage"}},
      {{"picture.png"}, {"MorvekAprImagePage"}},
      {{"notes.txt"}, {}},
      {{"."}, {}},
      {{"viewer.desktop", "picture.png"}, {}},
  };
  for (const Case &c : cases) {
    GList *files = nullptr;
    for (const std::string &name : c.names) files = g_list_append(files, local_file(dir / name));
    Pages pages(files);
    EXPECT_EQ(pages.types(), c.expected) << c.names[0] << " and " << c.names.size() - 1 << " more";
    // Compares pointers: a page has to work on the very object it was offered, not on another one
    // for the same path.
    for (GList *lp = pages.list; lp != nullptr; lp = lp->next)
      EXPECT_EQ(morvek_apr_abstract_page_get_file(MORVEK_APR_ABSTRACT_PAGE(lp->data)), files->data);
    // The pages live on until the end of the round, so they outlast the list they were made from.
    morvekx_file_info_list_free(files);
  }

  // A launcher in the trash is no local file.
  uca_test::Files trashed{{"trash:///viewer.desktop", "application/x-desktop"}};
  EXPECT_TRUE(Pages(trashed.get()).types().empty());
}

// Takes the way through the factory instead of use_plugin(): the plug-in is registered first and
// the default factory is then asked for everything that provides property pages.
TEST(AprProvider, FactoryHandsOutTheBuiltInProvider) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  morvek_vfs_init();
  morvekx_provider_factory_register_builtin(morvek_apr_initialize, morvek_apr_shutdown, morvek_apr_list_types);
  MorvekxProviderFactory *factory = morvekx_provider_factory_get_default();
  GList *providers = morvekx_provider_factory_list_providers(factory, MORVEKX_TYPE_PROPERTY_PAGE_PROVIDER);
  std::vector<std::string> names;
  for (GList *lp = providers; lp != nullptr; lp = lp->next) names.emplace_back(G_OBJECT_TYPE_NAME(lp->data));
  // Compares the whole list, so a second provider or a repeated one fails as well.
  EXPECT_EQ(names, std::vector<std::string>{"MorvekAprProvider"});
  g_list_free_full(providers, g_object_unref);
  g_object_unref(factory);
}

TEST(AprDesktopPage, ShowsTheFieldsOfEachKindOfEntry) {
  use_plugin();
  TempDir dir;
  struct Case {
    const char *text;
    const char *label;
    const char *shown;  // description, command, URL, comment, startup notification, terminal
    const char *command_or_url;
    bool snotify, terminal;
  };
  // The first entry has no Type and still counts as a launcher, and its "Terminal=yes" leaves the
  // option off where "true" turns it on. Fields are shown by kind and not by content: the second
  // launcher has no comment and the link has none either, yet both show the entry for it. A file
  // that cannot be parsed shows no field at all.
  const Case cases[] = {
      {"[Desktop Entry]\nName=A\nGenericName=Editor\nComment=Edits\nExec=ed %f\nStartupNotify=true\nTerminal=yes\n",
       "Launcher", "110111", "ed %f", true, false},
      {"[Desktop Entry]\nType=Application\nName=A\nExec=vi\nTerminal=true\n", "Launcher", "110111", "vi", false, true},
      {"[Desktop Entry]\nType=Link\nName=A\nGenericName=Site\nURL=http://example.org/\n", "Link", "101100",
       "http://example.org/", false, false},
      {"[Desktop Entry]\nType=Directory\nName=A\nGenericName=Folder\nComment=Things\n", "Directory", "100100", "",
       false, false},
      {"this is no key file\n", "Unknown", "000000", "", false, false},
  };
  int n = 0;
  for (const Case &c : cases) {
    const std::string path = dir / ("entry" + std::to_string(n++) + ".desktop");
    write_file(path, c.text);
    DesktopPage p(path);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(p.label(), c.label);
    EXPECT_EQ(p.shown(), c.shown);
    // Position 1 stands for the command and position 2 for the URL. No kind shows both, so one
    // expected text serves for either.
    if (c.shown[1] == '1') {
      EXPECT_EQ(DesktopPage::text(p.page->command_entry), c.command_or_url);
    }
    if (c.shown[2] == '1') {
      EXPECT_EQ(DesktopPage::text(p.page->url_entry), c.command_or_url);
    }
    // The options are compared even where they are hidden, and there they have to be off.
    EXPECT_EQ(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(p.page->snotify_button)), c.snotify);
    EXPECT_EQ(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(p.page->terminal_button)), c.terminal);
    // Each label follows its field.
    GtkWidget *description_label = nullptr;
    // The page's single child is the container that holds both labels and fields.
    GList *children = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(p.page))));
    // The label is looked up by its untranslated text, since the page is only asked here for its
    // fields.
    for (GList *lp = children; lp != nullptr; lp = lp->next)
      if (GTK_IS_LABEL(lp->data) && g_strcmp0(gtk_label_get_text(GTK_LABEL(lp->data)), "Description:") == 0)
        description_label = GTK_WIDGET(lp->data);
    g_list_free(children);
    // Without this the visibility check below would be given a null widget.
    ASSERT_NE(description_label, nullptr);
    EXPECT_EQ(gtk_widget_get_visible(description_label), c.shown[0] == '1');
  }
}

TEST(AprDesktopPage, WritesAnEditBackAndKeepsEverythingElse) {
  use_plugin();
  TempDir dir;
  const std::string path = dir / "viewer.desktop";
  write_file(path, kLauncher);
  // An unusual mode, so that a rewrite which falls back to default permissions shows in the check
  // further down.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  // A second name for the same file: it shows the edit too, the link is not split.
  ASSERT_EQ(link(path.c_str(), (dir / "original").c_str()), 0);

  DesktopPage p(path);
  // The description is the GenericName of the entry, not its Name.
  EXPECT_EQ(DesktopPage::text(p.page->description_entry), "Image Viewer");
  EXPECT_EQ(DesktopPage::text(p.page->comment_entry), "Shows pictures");
  DesktopPage::enter(p.page->comment_entry, "Shows all your pictures");
  // A toggle is saved at once, without Enter. It is the second save in a row, so the comment
  // written just before has to survive it.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p.page->terminal_button), TRUE);

  GKeyFile *key_file = load_key_file(path);
  EXPECT_EQ(key(key_file, "Comment"), "Shows all your pictures");
  EXPECT_EQ(key(key_file, "Terminal"), "true");
  EXPECT_EQ(key(key_file, "Comment[fr]"), "Montre des images");
  EXPECT_EQ(key(key_file, "Name[de]"), "Betrachter");
  EXPECT_EQ(key(key_file, "Exec"), "viewer %f");
  EXPECT_EQ(key(key_file, "X-Morvek-Extra"), "kept");
  g_key_file_free(key_file);
  EXPECT_NE(read_file(path).find("# kept through every rewrite"), std::string::npos);

  // Both names still lead to the same content only if the save wrote into the existing file.
  // Replacing it by renaming a new file over it would leave the old text under the other name.
  EXPECT_EQ(read_file(dir / "original"), read_file(path)) << "the hard link was split";
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also carries.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  // An outside tool confirms that the result is still a valid desktop entry, so it has to be
  // installed where the test runs.
  auto r = run_command({"desktop-file-validate", path});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Nothing of the temporary file stays behind.
  GDir *folder = g_dir_open(dir.path().c_str(), 0, nullptr);
  int entries = 0;
  while (g_dir_read_name(folder) != nullptr) ++entries;
  g_dir_close(folder);
  // The launcher and its second name. GLib leaves "." and ".." out of the listing.
  EXPECT_EQ(entries, 2);
}

TEST(AprDesktopPage, ChangesOnDiskReachTheEntriesButLeaveTextBeingTyped) {
  use_plugin();
  TempDir dir;
  const std::string path = dir / "viewer.desktop";
  write_file(path, kLauncher);
  DesktopPage p(path);
  // Sets the text without Enter, so the page has an edit that is not in the file.
  gtk_entry_set_text(GTK_ENTRY(p.page->description_entry), "half typed");

  std::string text = kLauncher;
  // "Shows pictures" is 14 characters long and occurs only in the plain Comment line.
  text.replace(text.find("Shows pictures"), 14, "Changed elsewhere");
  write_file(path, text);
  // Stands for the notice that the file has changed; the check that follows relies on the page
  // reading it again in response.
  morvekx_file_info_changed(p.file);
  EXPECT_EQ(DesktopPage::text(p.page->comment_entry), "Changed elsewhere");
  // The entry keeps the unsaved text, although the file still says "Image Viewer" for this field.
  EXPECT_EQ(DesktopPage::text(p.page->description_entry), "half typed");
}

TEST(AprDesktopPage, UnderGermanEditsTheGermanTranslationWhenThereIsOne) {
  // GLib takes the preferred languages for key file lookups from this variable, so it is set
  // before any page reads a file. It stays set for the rest of the process.
  g_setenv("LANGUAGE", "de", TRUE);
  use_plugin();
  TempDir dir;
  struct Case {
    const char *extra;
    const char *plain_after;
    const char *german_after;
  };
  // With a German generic name in the file the edit goes there and the plain value keeps its text.
  // Without one the edit changes the plain value, and no German key is added.
  const Case cases[] = {
      {"GenericName[de]=Bildbetrachter\n", "Image Viewer", "Neu"},
      {"", "Neu", "(missing)"},
  };
  int n = 0;
  for (const Case &c : cases) {
    const std::string path = dir / ("viewer" + std::to_string(n++) + ".desktop");
    write_file(path, std::string(kLauncher) + c.extra);
    DesktopPage p(path);
    EXPECT_EQ(DesktopPage::text(p.page->description_entry), *c.extra ? "Bildbetrachter" : "Image Viewer");
    DesktopPage::enter(p.page->description_entry, "Neu");
    GKeyFile *key_file = load_key_file(path);
    EXPECT_EQ(key(key_file, "GenericName"), c.plain_after);
    // Looks at the exact key in the file, since a lookup by locale would fall back to the plain
    // value and hide a missing translation.
    EXPECT_EQ(key(key_file, "GenericName[de]"), c.german_after);
    g_key_file_free(key_file);
  }
}

TEST(AprDesktopPage, ALauncherTheUserMayNotWriteCannotBeEdited) {
  use_plugin();
  TempDir dir;
  const std::string path = dir / "viewer.desktop";
  write_file(path, kLauncher);
  // Everyone may read the launcher but only its owner may write it, so another user sees a
  // complete page that is locked.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  const std::string original = read_file(path);
  // The page is built inside the callback, so that the question of whether the file can be written
  // is asked as the other user.
  EXPECT_TRUE(morvek::test::run_as_nobody([&] {
    DesktopPage p(path);
    EXPECT_EQ(p.label(), "Launcher");
    EXPECT_FALSE(gtk_widget_get_sensitive(p.page->terminal_button));
    EXPECT_FALSE(gtk_widget_get_sensitive(p.page->snotify_button));
    EXPECT_FALSE(gtk_editable_get_editable(GTK_EDITABLE(p.page->comment_entry)));
    // Enter in a read-only entry saves nothing.
    g_signal_emit_by_name(p.page->comment_entry, "activate");
  }));
  // Checked after the callback, as the original user, against the text read before it.
  EXPECT_EQ(read_file(path), original);
}

TEST(AprDesktopPage, AFailedSaveIsReportedAndCreatesNoFile) {
  use_plugin();
  TempDir dir;
  const std::string path = dir / "viewer.desktop";
  write_file(path, kLauncher);
  DesktopPage p(path);
  // The page has already read the launcher, so its fields stay filled while the file to save to is
  // gone.
  ASSERT_EQ(g_unlink(path.c_str()), 0);

  std::string primary;
  // Has to be in place before the edit, because the message appears while enter() is still
  // running. The response answers the dialog, which would otherwise wait for a user.
  uca_test::when_shown(GTK_TYPE_MESSAGE_DIALOG, [&](GtkWidget *dialog) {
    gchar *text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    primary = text ? text : "";
    g_free(text);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  });
  DesktopPage::enter(p.page->command_entry, "viewer --new %f");
  EXPECT_EQ(primary, "Failed to save \"" + path + "\".");
  // The save must not bring the deleted launcher back under its old name.
  EXPECT_FALSE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS));
  // What was typed stays in the entry after the failure, so it is not lost.
  EXPECT_EQ(DesktopPage::text(p.page->command_entry), "viewer --new %f");
}

TEST(AprImagePage, ShowsTheFormatAndSizeOfAnImage) {
  use_plugin();
  TempDir dir;
  struct Case {
    const char *name;
    const char *format;  // for gdk-pixbuf, or NULL to write no image
    int width, height;
    const char *type_text;
    const char *size_text;
  };
  // The size reads width first, so the wide image and the photo would show the two being swapped.
  // The broken file has the name of a PNG but not the content, and both of its texts are
  // "Unknown".
  const Case cases[] = {
      {"wide.png", "png", 3, 2, "png (PNG)", "3x2 pixels"},
      {"photo.jpg", "jpeg", 40, 30, "jpeg (JPEG)", "40x30 pixels"},
      {"dot.png", "png", 1, 1, "png (PNG)", "1x1 pixels"},
      {"broken.png", nullptr, 0, 0, "Unknown", "Unknown"},
  };
  for (const Case &c : cases) {
    const std::string path = dir / c.name;
    if (c.format != nullptr) {
      GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, c.width, c.height);
      gdk_pixbuf_fill(pixbuf, 0xcc8844ff);
      ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), c.format, nullptr, nullptr));
      g_object_unref(pixbuf);
    } else {
      write_file(path, "not a picture at all");
    }
    MorvekxFileInfo *file = local_file(path);
    // This page is in no window, so the test sinks it and is its only owner. That is why it is
    // both destroyed and unreferenced below.
    auto *page =
        MORVEK_APR_IMAGE_PAGE(g_object_ref_sink(g_object_new(MORVEK_APR_TYPE_IMAGE_PAGE, "file", file, nullptr)));
    EXPECT_STREQ(morvekx_property_page_get_label(MORVEKX_PROPERTY_PAGE(page)), "Image");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(page->type_label)), c.type_text) << c.name;
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(page->size_label)), c.size_text) << c.name;
    gtk_widget_destroy(GTK_WIDGET(page));
    g_object_unref(page);
    g_object_unref(file);
  }

  // A sparse file of 64 GB that starts as an XPM: read to its end, it took minutes.
  const std::string sparse = dir / "sparse.xpm";
  // The header "2 1 1 1" means 2 pixels wide, 1 high, 1 colour and 1 character per pixel, so the
  // size is known from the first few bytes. The comment opened at the end is never closed.
  write_file(sparse, "/* XPM */\nstatic char *x[] = {\n\"2 1 1 1\",\n\"a c #ffffff\",\n\"aa\"};\n/*");
  // Extends the file with a hole that takes up almost no disk space. The shift is done in 64 bits,
  // as 64 * 2^30 does not fit into an int.
  ASSERT_EQ(truncate(sparse.c_str(), 64LL << 30), 0);
  MorvekxFileInfo *file = local_file(sparse);
  // Measures processor time and not the clock, so a busy machine does not make the test fail.
  const gint64 start = morvek::test::process_cpu_time_us();
  auto *page =
      MORVEK_APR_IMAGE_PAGE(g_object_ref_sink(g_object_new(MORVEK_APR_TYPE_IMAGE_PAGE, "file", file, nullptr)));
  // Both sides are in microseconds, so the limit is 5,000,000, or five seconds of work.
  EXPECT_LT(morvek::test::process_cpu_time_us() - start, 5 * G_USEC_PER_SEC);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(page->size_label)), "2x1 pixels");
  gtk_widget_destroy(GTK_WIDGET(page));
  g_object_unref(page);
  g_object_unref(file);
}

}  // namespace
