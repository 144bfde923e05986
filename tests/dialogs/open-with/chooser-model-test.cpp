// The application chooser model: what its loader thread finds in the data folders, how the rows
// are grouped for a type, that the main loop keeps running meanwhile, and the removal of launchers.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "dialogs/open-with/chooser-model.h"
#include "util/ref-ptr.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "vfs/mime-application.h"
#include "vfs/mime-database.h"
#include "vfs/vfs.h"

namespace {

using morvek::RefPtr;
using morvek::test::run_command;
using morvek::test::TempDir;
using morvek::test::write_file;

constexpr const char kType[] = "application/x-morvek-chooser";

// The MimeType value is written as given, so callers supply the closing semicolon. The extra text
// comes last and still falls in the [Desktop Entry] group, so "NoDisplay=true\n" acts as a key of
// the entry.
std::string entry(const std::string &name, const std::string &mime_types, const std::string &extra = "") {
  std::string text = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true %f\n";
  if (!mime_types.empty()) text += "MimeType=" + mime_types + "\n";
  return text + extra;
}

// Two system data folders (first wins) and the user's own, fixed before the library reads the
// search lists; each test is a process of its own.
class DataFolders {
 public:
  DataFolders() {
    g_mkdir_with_parents((first_ / "applications/kde").c_str(), 0755);
    g_mkdir_with_parents((second_ / "applications").c_str(), 0755);
    g_mkdir_with_parents(user_apps().c_str(), 0755);
    // first_ stands before second_ in the list, which gives it precedence when both hold the same
    // desktop id.
    g_setenv("XDG_DATA_DIRS", (first_.path() + ":" + second_.path()).c_str(), TRUE);
  }
  std::string first(const std::string &name) const { return first_ / ("applications/" + name); }
  std::string second(const std::string &name) const { return second_ / ("applications/" + name); }
  static std::string user_apps() { return morvek::test::home() + "/.local/share/applications"; }
  // mimeinfo.cache for every folder, as the system's tool makes it.
  void index() const {
    // Run this after the launchers are written, since the cache only knows the files present at
    // that moment. ASSERT_EQ needs a void function and leaves just this one, at the first folder
    // that fails.
    for (const std::string &folder : {first_ / "applications", second_ / "applications", user_apps()}) {
      auto r = run_command({"update-desktop-database", folder});
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }

 private:
  TempDir first_, second_;
};

// Call this after DataFolders is constructed: GLib keeps the search lists it first reads, and a
// later g_setenv would go unnoticed.
void start_libraries() {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  morvek_vfs_init();
}

// The caller owns the returned reference and must unref it; the database reference is dropped on
// return.
MorvekVfsMimeInfo *mime_info(const char *name) {
  auto database = RefPtr<MorvekVfsMimeDatabase>::adopt(morvek_vfs_mime_database_get_default());
  return morvek_vfs_mime_database_get_info(database.get(), name);
}

// Owns one reference to a chooser model. The constructor returns while loading may still be going
// on, so call wait_loaded() before reading rows.
struct Model {
  MorvekChooserModel *model;
  explicit Model(const char *type = kType) {
    MorvekVfsMimeInfo *info = mime_info(type);
    model = morvek_chooser_model_new(info);
    // The reference is given up before loading has finished, so the model has to hold on to
    // whatever it needs of the type.
    morvek_vfs_mime_info_unref(info);
  }
  ~Model() {
    if (model != nullptr) g_object_unref(model);
  }
  GtkTreeModel *tree() const { return GTK_TREE_MODEL(model); }

  // Runs the main loop until the rows are in; returns how often a 10 ms timer ran meanwhile.
  int wait_loaded() {
    int ticks = 0;
    // The timer runs on the same main loop that wait_until turns, so it only counts while that
    // loop is free to dispatch.
    guint timer = g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
          ++*static_cast<int *>(data);
          return G_SOURCE_CONTINUE;
        },
        &ticks);
    EXPECT_TRUE(morvek::test::wait_until([&] { return !morvek_chooser_model_get_loading(model); }, 10000))
        << "the loader was never joined";
    // The timer holds the address of the local ticks, so it must be gone before the function
    // returns. That is also why a timeout above is an EXPECT, which carries on to this line.
    g_source_remove(timer);
    return ticks;
  }
};

// A plain copy of a model row and its children, detached from the model, so whole trees compare
// with == and print on failure.
struct Row {
  std::string name;
  std::string desktop_id;  // empty without an application
  bool italic = false;
  bool bold = false;
  std::vector<Row> children;
  bool operator==(const Row &) const = default;
};

// The library always searches /usr/share last; what the machine has installed there is left out of
// the comparisons.
bool installed_on_the_system(const std::string &desktop_id) {
  // Without the check for an empty id the path would be the folder /usr/share/applications/
  // itself, which usually exists, and the placeholder row would be dropped as installed.
  return !desktop_id.empty() && g_file_test(("/usr/share/applications/" + desktop_id).c_str(), G_FILE_TEST_EXISTS);
}

// Reads the row and, by recursion, everything below it. The filter for installed applications
// applies to children only, so the row passed in is always returned.
Row read_row(GtkTreeModel *model, GtkTreeIter *iter) {
  Row row;
  gchar *name = nullptr;
  MorvekVfsMimeApplication *application = nullptr;
  PangoStyle style;
  PangoWeight weight;
  gboolean style_set, weight_set;
  gtk_tree_model_get(model, iter, MORVEK_CHOOSER_MODEL_COLUMN_NAME, &name, MORVEK_CHOOSER_MODEL_COLUMN_APPLICATION,
                     &application, MORVEK_CHOOSER_MODEL_COLUMN_STYLE, &style, MORVEK_CHOOSER_MODEL_COLUMN_STYLE_SET,
                     &style_set, MORVEK_CHOOSER_MODEL_COLUMN_WEIGHT, &weight, MORVEK_CHOOSER_MODEL_COLUMN_WEIGHT_SET,
                     &weight_set, -1);
  // gtk_tree_model_get hands out a copy of the string and a new reference to the object, so both
  // are released here.
  row.name = name ? name : "";
  g_free(name);
  if (application != nullptr) {
    row.desktop_id = morvek_vfs_mime_application_get_desktop_id(application);
    g_object_unref(application);
  }
  // A style or weight counts only when its companion "set" column is true. The weight must be
  // exactly 600; a row at 700 would read as not bold.
  row.italic = style_set && style == PANGO_STYLE_ITALIC;
  row.bold = weight_set && weight == 600;
  GtkTreeIter child;
  for (gboolean ok = gtk_tree_model_iter_children(model, &child, iter); ok;
       ok = gtk_tree_model_iter_next(model, &child))
    if (Row r = read_row(model, &child); !installed_on_the_system(r.desktop_id)) row.children.push_back(r);
  return row;
}

std::vector<Row> read_rows(GtkTreeModel *model) {
  std::vector<Row> rows;
  GtkTreeIter iter;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter))
    rows.push_back(read_row(model, &iter));
  return rows;
}

// Lets gtest print rows readably: a group with one application comes out as "{Recommended
// Applications bold {Viewer viewer.desktop}}".
std::ostream &operator<<(std::ostream &os, const Row &row) {
  os << "{" << row.name << (row.desktop_id.empty() ? "" : " " + row.desktop_id) << (row.italic ? " italic" : "")
     << (row.bold ? " bold" : "");
  for (const Row &child : row.children) os << " " << child;
  return os << "}";
}

Row app(const std::string &name, const std::string &id) { return Row{name, id, false, false, {}}; }
// The three builders fix the look expected of each kind of row: applications are plain, group
// titles bold, the placeholder italic, and the last two carry no desktop id.
Row group(const std::string &title, std::vector<Row> children) { return Row{title, "", false, true, children}; }
Row none_available() { return Row{"None available", "", true, false, {}}; }

// Searches the rows below the groups, never the groups themselves. On success found points at the
// match and can go straight to the remove call; on failure it must not be used.
bool find_row(GtkTreeModel *model, const std::string &desktop_id, GtkTreeIter *found) {
  GtkTreeIter parent;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &parent); ok; ok = gtk_tree_model_iter_next(model, &parent))
    for (gboolean c = gtk_tree_model_iter_children(model, found, &parent); c;
         c = gtk_tree_model_iter_next(model, found))
      if (read_row(model, found).desktop_id == desktop_id) return true;
  return false;
}

TEST(ChooserModel, GroupsTheDataFoldersApplicationsForTheTypeWhileTheMainLoopRuns) {
  DataFolders data;
  write_file(data.first("viewer.desktop"), entry("Viewer", std::string(kType) + ";"));
  // A launcher in a subfolder gets the folder name in its id, so kde/sub.desktop is expected as
  // kde-sub.desktop.
  write_file(data.first("kde/sub.desktop"), entry("Alpha Sub", "text/x-other;"));
  // This one and the next two must not appear: an entry without MimeType, one with NoDisplay, and
  // a file without the .desktop suffix.
  write_file(data.first("nomime.desktop"), entry("No Types", ""));
  write_file(data.first("nodisplay.desktop"), entry("Not Shown", "text/x-other;", "NoDisplay=true\n"));
  write_file(data.first("notes.txt"), entry("Not An Entry", "text/x-other;"));
  // Same id as the launcher in the first folder, so only "Viewer" may be listed and never "Viewer
  // From Second".
  write_file(data.second("viewer.desktop"), entry("Viewer From Second", std::string(kType) + ";"));
  write_file(data.second("zeta.desktop"), entry("Zeta", "text/x-other;"));
  write_file(data.second("beta.desktop"), entry("Beta", "text/x-other;"));
  data.index();
  // A link back to the folder itself must not list its entries again under longer ids.
  ASSERT_EQ(symlink(".", data.second("again").c_str()), 0);
  start_libraries();

  Model m;
  // The main loop has not turned since construction, so the model must still report loading and
  // have no rows, however quick the scan was.
  EXPECT_TRUE(morvek_chooser_model_get_loading(m.model));
  EXPECT_EQ(gtk_tree_model_iter_n_children(m.tree(), nullptr), 0) << "rows before the loader was joined";
  int notified = 0;
  // The swapped connection passes &notified as the first argument, and the plus turns the lambda
  // into the function pointer G_CALLBACK needs. Connecting before the loop runs catches the single
  // change from loading to loaded.
  g_signal_connect_swapped(m.model, "notify::loading", G_CALLBACK(+[](int *n) { ++*n; }), &notified);

  // At least six ticks of a 10 ms timer must fit into the wait; a scan on the main thread would
  // hold them back.
  EXPECT_GT(m.wait_loaded(), 5) << "the main loop stalled while the loader ran";
  EXPECT_EQ(notified, 1);
  // The second group mixes both data folders in name order: Alpha Sub from the first, then Beta
  // and Zeta from the second, although zeta was written before beta.
  std::vector<Row> expected = {
      group("Recommended Applications", {app("Viewer", "viewer.desktop")}),
      group("Other Applications",
            {app("Alpha Sub", "kde-sub.desktop"), app("Beta", "beta.desktop"), app("Zeta", "zeta.desktop")}),
  };
  EXPECT_EQ(read_rows(m.tree()), expected);

  GtkTreeIter iter;
  gchar *icon = nullptr;
  ASSERT_TRUE(gtk_tree_model_get_iter_first(m.tree(), &iter));
  gtk_tree_model_get(m.tree(), &iter, MORVEK_CHOOSER_MODEL_COLUMN_ICON, &icon, -1);
  EXPECT_STREQ(icon, "preferences-desktop-default-applications");
  g_free(icon);
}

TEST(ChooserModel, TypeWithoutApplicationsOffersThePlaceholderAndRowsWithoutApplicationStay) {
  DataFolders data;
  write_file(data.first("zeta.desktop"), entry("Zeta", "text/x-other;"));
  data.index();
  start_libraries();

  Model m;
  m.wait_loaded();
  const std::vector<Row> expected = {
      group("Recommended Applications", {none_available()}),
      group("Other Applications", {app("Zeta", "zeta.desktop")}),
  };
  ASSERT_EQ(read_rows(m.tree()), expected);

  GtkTreeIter group_row, placeholder;
  ASSERT_TRUE(gtk_tree_model_get_iter_first(m.tree(), &group_row));
  ASSERT_TRUE(gtk_tree_model_iter_children(m.tree(), &placeholder, &group_row));
  GError *error = nullptr;
  // Removing a row without an application counts as success: it returns true, sets no error and
  // leaves the tree as it was. The second call uses an iterator taken before the first, which
  // works because no row went away.
  EXPECT_TRUE(morvek_chooser_model_remove(m.model, &placeholder, &error));
  EXPECT_TRUE(morvek_chooser_model_remove(m.model, &group_row, &error));
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(read_rows(m.tree()), expected);
}

TEST(ChooserModel, RemovesAUserCreatedLauncherButNotAnInstalledApplication) {
  DataFolders data;
  write_file(data.first("viewer.desktop"), entry("Viewer", std::string(kType) + ";"));
  data.index();
  start_libraries();
  {
    auto database = RefPtr<MorvekVfsMimeDatabase>::adopt(morvek_vfs_mime_database_get_default());
    MorvekVfsMimeInfo *info = mime_info(kType);
    GError *error = nullptr;
    // Adding a command line for a type writes a launcher into the user's folder, here "mytool" as
    // mytool-usercreated.desktop. It has to exist before the model is built, or the scan would
    // miss it.
    auto typed = RefPtr<MorvekVfsMimeApplication>::adopt(
        morvek_vfs_mime_database_add_application(database.get(), info, "mytool", "cat %f", &error));
    morvek_vfs_mime_info_unref(info);
    // The message is only evaluated when the assertion fails, so error is not dereferenced while
    // it is null.
    ASSERT_TRUE(typed) << error->message;
  }
  const std::string launcher = DataFolders::user_apps() + "/mytool-usercreated.desktop";
  ASSERT_TRUE(g_file_test(launcher.c_str(), G_FILE_TEST_EXISTS));

  Model m;
  m.wait_loaded();
  GtkTreeIter iter;
  ASSERT_TRUE(find_row(m.tree(), "mytool-usercreated.desktop", &iter)) << ::testing::PrintToString(read_rows(m.tree()));
  GError *error = nullptr;
  // Removal has to take away both the file on disk and the row, which the next checks look at
  // separately.
  EXPECT_TRUE(morvek_chooser_model_remove(m.model, &iter, &error));
  EXPECT_EQ(error, nullptr);
  EXPECT_FALSE(g_file_test(launcher.c_str(), G_FILE_TEST_EXISTS));
  EXPECT_FALSE(find_row(m.tree(), "mytool-usercreated.desktop", &iter));

  ASSERT_TRUE(find_row(m.tree(), "viewer.desktop", &iter));
  // The same call on an application from a system folder must return false with an error set, and
  // leave its row and file alone.
  EXPECT_FALSE(morvek_chooser_model_remove(m.model, &iter, &error));
  ASSERT_NE(error, nullptr);
  g_clear_error(&error);
  EXPECT_TRUE(find_row(m.tree(), "viewer.desktop", &iter));
  EXPECT_TRUE(g_file_test(data.first("viewer.desktop").c_str(), G_FILE_TEST_EXISTS));
}

TEST(ChooserModel, ReleasingTheModelDuringALongScanStopsTheLoaderPromptly) {
  DataFolders data;
  // The many small files make the scan long enough to be interrupted. None has the type asked for,
  // so all 3000 belong under the second group.
  for (int i = 0; i < 3000; ++i)
    write_file(data.first("app" + std::to_string(i) + ".desktop"), entry("App " + std::to_string(i), "text/x-other;"));
  start_libraries();
  using Clock = std::chrono::steady_clock;

  auto started = Clock::now();
  { Model m; }  // finalized at once, with the loader in the middle of the folder
  const auto cancelled = Clock::now() - started;

  // The full load is timed after the cancelled one, when the files may already be cached, so any
  // such gain goes to the full load and makes the comparison stricter.
  started = Clock::now();
  Model full;
  full.wait_loaded();
  const auto loaded = Clock::now() - started;
  // The limit is relative, so it holds on slow and fast machines alike: if a full load takes 400
  // ms, creating and releasing the model must take under 200 ms.
  EXPECT_LT(cancelled, loaded / 2);
  std::vector<Row> rows = read_rows(full.tree());
  // An ASSERT, because the next line indexes rows[1].
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].children.size(), 3000u);
}

}  // namespace
