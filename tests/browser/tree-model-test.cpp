/*
 * Drives the folder tree model through a real GtkTreeView, with folders in the test home and a
 * made-up volume, and compares the rows as short texts. The fixture puts a mirror beside the view
 * that replays the model's row signals and is compared with the real rows at chosen points and at
 * the end of each test. Listings arrive asynchronously: a folder holds a placeholder row until its
 * subfolders are known, so expanding waits for the placeholder to go, and changes made by a shell
 * are waited for in the main loop. The volume's state is set directly and then announced by a
 * call.
 */
#include "browser/tree-model.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser/preferences.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "vfs/vfs.h"
#include "vfs/volume-manager.h"

using namespace morvek::test;

// A volume whose status and mount point the test sets.
struct TreeTestVolume {
  MorvekVfsVolume parent;
  guint status;
  // Owned by the volume and released in finalize; get_mount_point lends it out without a new
  // reference. GObject zeroes new instances, so a volume starts with status 0 and no mount point,
  // and the init function has nothing to do.
  MorvekVfsPath *mount_point;
};
struct TreeTestVolumeClass {
  MorvekVfsVolumeClass parent;
};

G_DEFINE_TYPE(TreeTestVolume, tree_test_volume, MORVEK_VFS_TYPE_VOLUME)

static TreeTestVolume *tree_volume(MorvekVfsVolume *v) { return reinterpret_cast<TreeTestVolume *>(v); }

// Drops the subclass's own data first and then chains up, since the parent's finalize ends with
// the instance being freed.
static void tree_test_volume_finalize(GObject *object) {
  if (auto *mp = tree_volume(MORVEK_VFS_VOLUME(object))->mount_point) morvek_vfs_path_unref(mp);
  G_OBJECT_CLASS(tree_test_volume_parent_class)->finalize(object);
}

static void tree_test_volume_class_init(TreeTestVolumeClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = tree_test_volume_finalize;
  // The slots are plain function pointers, so the lambdas assigned below must not capture;
  // whatever varies between volumes is read from the instance.
  MorvekVfsVolumeClass *vc = &klass->parent;
  vc->get_kind = [](MorvekVfsVolume *) { return MORVEK_VFS_VOLUME_KIND_USBSTICK; };
  vc->get_name = [](MorvekVfsVolume *) -> const gchar * { return "Stick"; };
  vc->get_status = [](MorvekVfsVolume *v) { return MorvekVfsVolumeStatus(tree_volume(v)->status); };
  vc->get_mount_point = [](MorvekVfsVolume *v) { return tree_volume(v)->mount_point; };
  vc->is_ejectable = [](MorvekVfsVolume *) -> gboolean { return TRUE; };
}

static void tree_test_volume_init(TreeTestVolume *) {}

namespace {

// Mirrors the model's row signals into a plain tree, and compares it with the model's real rows
// after every change, so that a wrong path in any signal shows at once.
class TreeMirror {
 public:
  // Reads the rows once before connecting. From here on only signals change the mirrored tree, so
  // a change the model makes without a signal, or with a wrong path, leaves the two apart.
  explicit TreeMirror(GtkTreeModel *model) : model_(model) {
    read(nullptr, root_);
    ids_.push_back(g_signal_connect(model, "row-inserted", G_CALLBACK(inserted), this));
    ids_.push_back(g_signal_connect(model, "row-deleted", G_CALLBACK(deleted), this));
    ids_.push_back(g_signal_connect(model, "rows-reordered", G_CALLBACK(reordered), this));
    ids_.push_back(g_signal_connect(model, "row-changed", G_CALLBACK(changed), this));
    ids_.push_back(g_signal_connect(model, "row-has-child-toggled", G_CALLBACK(toggled), this));
  }
  // The model must still be alive here, which is why TearDown resets the mirror before it drops
  // the model.
  ~TreeMirror() {
    for (gulong id : ids_) g_signal_handler_disconnect(model_, id);
  }

  // Reads the rows afresh through the model's iterators and compares shape and file pointers. It
  // does not repair the mirror, so one wrong signal also shows in later checks.
  void check(const std::string &when) const {
    Node actual;
    read(nullptr, actual);
    EXPECT_TRUE(same(root_, actual)) << "row signals disagree with the rows after " << when;
  }

  int reorders = 0;

 private:
  struct Node {
    // Held without a reference, as it is only compared and never followed.
    MorvekFile *file = nullptr;  // NULL for a placeholder
    std::vector<std::unique_ptr<Node>> children;
  };

  MorvekFile *file_at(GtkTreeIter *iter) const {
    MorvekFile *file = nullptr;
    gtk_tree_model_get(model_, iter, MORVEK_TREE_MODEL_COLUMN_FILE, &file, -1);
    if (file) g_object_unref(file);  // the model keeps its own
    return file;
  }
  void read(GtkTreeIter *parent, Node &into) const {
    GtkTreeIter iter;
    for (gboolean ok = gtk_tree_model_iter_children(model_, &iter, parent); ok;
         ok = gtk_tree_model_iter_next(model_, &iter)) {
      auto node = std::make_unique<Node>();
      node->file = file_at(&iter);
      read(&iter, *node);
      into.children.push_back(std::move(node));
    }
  }
  static bool same(const Node &a, const Node &b) {
    if (a.file != b.file || a.children.size() != b.children.size()) return false;
    for (size_t n = 0; n < a.children.size(); ++n)
      if (!same(*a.children[n], *b.children[n])) return false;
    return true;
  }
  // Follows the first depth indices of the path. For the path 2:0:1, depth 3 gives the row itself,
  // depth 2 its parent 2:0, and depth 0 the unseen root above the top level. NULL means that the
  // mirror has no such row.
  Node *at(GtkTreePath *path, int depth) {
    Node *node = &root_;
    const gint *indices = gtk_tree_path_get_indices(path);
    for (int n = 0; n < depth; ++n) {
      if (indices[n] < 0 || size_t(indices[n]) >= node->children.size()) return nullptr;
      node = node->children[size_t(indices[n])].get();
    }
    return node;
  }

  static void inserted(GtkTreeModel *m, GtkTreePath *path, GtkTreeIter *iter, TreeMirror *self) {
    const int depth = gtk_tree_path_get_depth(path);
    Node *parent = self->at(path, depth - 1);
    ASSERT_NE(parent, nullptr) << "row-inserted below a row that does not exist";
    const gint index = gtk_tree_path_get_indices(path)[depth - 1];
    // The index may equal the number of children, which appends; a deletion below has to be
    // strictly smaller.
    ASSERT_LE(size_t(index), parent->children.size());
    // The node is created empty, so each child needs a row-inserted of its own. Children that were
    // there already would never reach the mirror.
    EXPECT_FALSE(gtk_tree_model_iter_has_child(m, iter)) << "a row came with children already";
    auto node = std::make_unique<Node>();
    node->file = self->file_at(iter);
    parent->children.insert(parent->children.begin() + index, std::move(node));
  }
  // GTK passes no iterator here because the row has already left the model. The mirror still has
  // it and drops it together with everything below.
  static void deleted(GtkTreeModel *, GtkTreePath *path, TreeMirror *self) {
    const int depth = gtk_tree_path_get_depth(path);
    Node *parent = self->at(path, depth - 1);
    ASSERT_NE(parent, nullptr);
    const gint index = gtk_tree_path_get_indices(path)[depth - 1];
    ASSERT_LT(size_t(index), parent->children.size()) << "row-deleted of a row that does not exist";
    parent->children.erase(parent->children.begin() + index);
  }
  static void reordered(GtkTreeModel *, GtkTreePath *path, GtkTreeIter *, gint *new_order, TreeMirror *self) {
    Node *node = self->at(path, gtk_tree_path_get_depth(path));
    ASSERT_NE(node, nullptr);
    std::vector<std::unique_ptr<Node>> next(node->children.size());
    // new_order maps new positions to old ones: {2, 0, 1} puts the former third row first, then
    // the former first and second.
    for (size_t n = 0; n < next.size(); ++n) next[n] = std::move(node->children[size_t(new_order[n])]);
    node->children = std::move(next);
    ++self->reorders;
  }
  static void changed(GtkTreeModel *, GtkTreePath *path, GtkTreeIter *iter, TreeMirror *self) {
    Node *node = self->at(path, gtk_tree_path_get_depth(path));
    ASSERT_NE(node, nullptr) << "row-changed of a row that does not exist";
    node->file = self->file_at(iter);  // a placeholder may have become a folder
  }
  // Changes nothing in the mirror. It checks that the model's answer about children agrees with
  // the insertions and deletions signalled so far.
  static void toggled(GtkTreeModel *m, GtkTreePath *path, GtkTreeIter *iter, TreeMirror *self) {
    Node *node = self->at(path, gtk_tree_path_get_depth(path));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(!node->children.empty(), bool(gtk_tree_model_iter_has_child(m, iter)));
  }

  GtkTreeModel *model_;
  Node root_;
  std::vector<gulong> ids_;
};

// As the tree view's: hidden folders (the test home's own XDG folders among them) stay out unless asked for.
struct Filter {
  bool show_hidden = false;
};

// data is the fixture's filter. Flipping its flag tells the model nothing, so the tests call
// morvek_tree_model_refilter afterwards.
gboolean visible_func(MorvekTreeModel *, MorvekFile *file, gpointer data) {
  return static_cast<Filter *>(data)->show_hidden || !morvek_file_is_hidden(file);
}

class TreeModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { morvek_vfs_init(); }

  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    model = morvek_tree_model_get_default();
    // A real view references and releases the rows as it expands and collapses them.
    view = GTK_WIDGET(g_object_ref_sink(gtk_tree_view_new_with_model(GTK_TREE_MODEL(model))));
    // Created before the visible function is set, so that rows which come or go because of that
    // call are mirrored too.
    mirror = std::make_unique<TreeMirror>(GTK_TREE_MODEL(model));
    morvek_tree_model_set_visible_func(model, visible_func, &filter);
  }
  // The order matters: the last comparison needs the view and the model, the view goes before the
  // model it shows, and the mirror disconnects its handlers while the model still exists.
  void TearDown() override {
    mirror->check("the end of the test");
    gtk_widget_destroy(view);
    g_object_unref(view);
    mirror.reset();
    g_object_unref(model);
  }

  GtkTreeModel *tm() const { return GTK_TREE_MODEL(model); }

  static std::string path_of(MorvekFile *file) {
    gchar *s = morvek_vfs_path_dup_string(morvek_file_get_path(file));
    std::string out(s);
    g_free(s);
    return out;
  }
  std::string name_of(GtkTreeIter *iter) const {
    gchar *name = nullptr;
    gtk_tree_model_get(tm(), iter, MORVEK_TREE_MODEL_COLUMN_NAME, &name, -1);
    std::string out(name ? name : "");
    g_free(name);
    return out;
  }
  // The first row (depth first, from the home row) whose file has this local path.
  bool find(const std::string &path, GtkTreeIter *out, GtkTreeIter *parent = nullptr) const {
    GtkTreeIter iter;
    for (gboolean ok = gtk_tree_model_iter_children(tm(), &iter, parent); ok;
         ok = gtk_tree_model_iter_next(tm(), &iter)) {
      MorvekFile *file = nullptr;
      gtk_tree_model_get(tm(), &iter, MORVEK_TREE_MODEL_COLUMN_FILE, &file, -1);
      // A placeholder has no file and never matches. The result is kept in a variable so that the
      // reference is dropped before either way out.
      const bool match = file != nullptr && path_of(file) == path;
      if (file) g_object_unref(file);
      if (match) {
        *out = iter;
        return true;
      }
      if (find(path, out, &iter)) return true;
    }
    return false;
  }
  // When nothing is found the failure is recorded but the test goes on with a zeroed iterator, so
  // callers rely on the row being there.
  GtkTreeIter row(const std::string &path) const {
    GtkTreeIter iter{};
    EXPECT_TRUE(find(path, &iter)) << "no row for " << path;
    return iter;
  }
  // The rows below iter as "name(children)", placeholders as "…".
  std::string below(GtkTreeIter *parent) const {
    std::string out;
    GtkTreeIter iter;
    for (gboolean ok = gtk_tree_model_iter_children(tm(), &iter, parent); ok;
         ok = gtk_tree_model_iter_next(tm(), &iter)) {
      MorvekFile *file = nullptr;
      gtk_tree_model_get(tm(), &iter, MORVEK_TREE_MODEL_COLUMN_FILE, &file, -1);
      if (!out.empty()) out += ",";
      out += file ? name_of(&iter) : "…";
      if (file) g_object_unref(file);
      // An unloaded folder reads "b(…)", a loaded one with a subfolder x reads "b(x(…))", and a
      // loaded one without subfolders is just "b".
      const std::string sub = below(&iter);
      if (!sub.empty()) out += "(" + sub + ")";
    }
    return out;
  }
  std::string below(const std::string &path) const {
    GtkTreeIter iter = row(path);
    return below(&iter);
  }

  // The caller frees the path.
  GtkTreePath *tree_path(const std::string &path) const {
    GtkTreeIter iter = row(path);
    return gtk_tree_model_get_path(tm(), &iter);
  }
  void expand(GtkTreePath *tp, const std::string &what) {
    ASSERT_TRUE(gtk_tree_view_expand_row(GTK_TREE_VIEW(view), tp, FALSE)) << what;
    // Ends when the first child is no longer the placeholder, but also when the row has no
    // children left, as with a folder without subfolders, or is gone itself. The row is looked up
    // again by path on each round. A timeout is not reported here; it shows in the text comparison
    // that follows.
    wait_until([&] {
      GtkTreeIter now, first;
      return !gtk_tree_model_get_iter(tm(), &now, tp) || !gtk_tree_model_iter_children(tm(), &first, &now) ||
             name_of(&first) != "Loading...";
    });
    mirror->check("expanding " + what);
  }
  void expand(const std::string &path) {
    GtkTreePath *tp = tree_path(path);
    expand(tp, path);
    gtk_tree_path_free(tp);
  }
  // Makes the view release its references on the rows below, which the cleanup test depends on.
  void collapse(const std::string &path) {
    GtkTreePath *tp = tree_path(path);
    gtk_tree_view_collapse_row(GTK_TREE_VIEW(view), tp);
    gtk_tree_path_free(tp);
  }

  static void sh(const std::string &script) {
    CommandResult r = run_command({"sh", "-c", script});
    ASSERT_EQ(r.status, 0) << script << ": " << r.err;
  }
  // Makes missing parents too, so "w/.hidden/sub" creates all three levels, and returns the
  // absolute path.
  std::string mk(const std::string &relative) {
    const std::string path = home() + "/" + relative;
    g_mkdir_with_parents(path.c_str(), 0755);
    return path;
  }

  MorvekTreeModel *model = nullptr;
  GtkWidget *view = nullptr;
  std::unique_ptr<TreeMirror> mirror;
  // The model is given this member's address, so it has to stay valid until TearDown releases the
  // model.
  Filter filter;
};

std::string base_name(const std::string &path) {
  gchar *name = g_path_get_basename(path.c_str());
  std::string out(name);
  g_free(name);
  return out;
}

TEST_F(TreeModelTest, TopLevelRowsWaitWithAPlaceholderAndLoadWhenShown) {
  mk("b/y");
  mk("b/x");
  mk("a");
  write_file(home() + "/file", "");
  GtkTreeIter iter;
  std::vector<std::string> top;
  for (gboolean ok = gtk_tree_model_get_iter_first(tm(), &iter); ok; ok = gtk_tree_model_iter_next(tm(), &iter)) {
    top.push_back(name_of(&iter));
    PangoAttrList *attrs = nullptr;
    gtk_tree_model_get(tm(), &iter, MORVEK_TREE_MODEL_COLUMN_ATTR, &attrs, -1);
    EXPECT_NE(attrs, nullptr) << "top-level rows are bold";
    if (attrs) pango_attr_list_unref(attrs);
    GtkTreeIter child;
    ASSERT_TRUE(gtk_tree_model_iter_children(tm(), &child, &iter));
    EXPECT_EQ(name_of(&child), "Loading...");
    gtk_tree_model_get(tm(), &child, MORVEK_TREE_MODEL_COLUMN_ATTR, &attrs, -1);
    EXPECT_NE(attrs, nullptr) << "placeholders are italic";
    if (attrs) pango_attr_list_unref(attrs);
    // The placeholder is the only child so far.
    EXPECT_FALSE(gtk_tree_model_iter_next(tm(), &child));
  }
  EXPECT_EQ(top, (std::vector<std::string>{base_name(home()), "Trash", "File System"}));

  // Nothing is listed before a row below the home row is needed.
  run_main_loop_for(100);
  EXPECT_EQ(below(home()), "…");

  expand(home());
  EXPECT_EQ(below(home()), "a(…),b(…)") << "the two folders replace the placeholder, sorted; files stay out";
  expand(home() + "/b");
  EXPECT_EQ(below(home()), "a(…),b(x(…),y(…))");
  // A folder without subfolders loses its placeholder, and with it its expander.
  expand(home() + "/a");
  EXPECT_EQ(below(home()), "a,b(x(…),y(…))");
  GtkTreeIter a = row(home() + "/a");
  EXPECT_FALSE(gtk_tree_model_iter_has_child(tm(), &a));
}

TEST_F(TreeModelTest, FoldersMadeAndRemovedOutsideComeAndGo) {
  mk("keep/inner");
  mk("gone/deep/deeper");
  expand(home());
  expand(home() + "/gone");
  expand(home() + "/gone/deep");
  // deeper was never expanded and shows its placeholder, although nothing lies below it.
  ASSERT_EQ(below(home()), "gone(deep(deeper(…))),keep(…)");

  // Made by another process, so the model can learn of the folders only by watching the disk. The
  // new rows are expected in sorted places, one before and one after the existing ones.
  sh("mkdir '" + home() + "/middle' '" + home() + "/another'");
  EXPECT_TRUE(wait_until([&] { return below(home()) == "another(…),gone(deep(deeper(…))),keep(…),middle(…)"; }))
      << below(home());
  mirror->check("two folders made by the shell");

  // Deleting a shown folder removes its row and everything below it.
  sh("rm -r '" + home() + "/gone'");
  EXPECT_TRUE(wait_until([&] { return below(home()) == "another(…),keep(…),middle(…)"; })) << below(home());
  mirror->check("a tree removed by the shell");
  sh("rmdir '" + home() + "/middle'");
  EXPECT_TRUE(wait_until([&] { return below(home()) == "another(…),keep(…)"; })) << below(home());
}

TEST_F(TreeModelTest, HiddenFoldersFollowTheVisibleFunction) {
  const std::string w = mk("w");
  mk("w/.hidden/sub");
  mk("w/shown");
  expand(home());
  expand(w);
  EXPECT_EQ(below(w), "shown(…)") << "a folder the view rejects came in with the listing";

  filter.show_hidden = true;
  morvek_tree_model_refilter(model);
  mirror->check("showing hidden folders");
  // Compared without waiting: refiltering has to bring the rejected folder back within the call.
  EXPECT_EQ(below(w), ".hidden(…),shown(…)");
  expand(w + "/.hidden");
  EXPECT_EQ(below(w), ".hidden(sub(…)),shown(…)");

  filter.show_hidden = false;
  morvek_tree_model_refilter(model);
  mirror->check("hiding hidden folders");
  EXPECT_EQ(below(w), "shown(…)");

  sh("mkdir '" + w + "/.later' '" + w + "/later'");
  EXPECT_TRUE(wait_until([&] { return below(w) == "later(…),shown(…)"; })) << below(w);
  filter.show_hidden = true;
  morvek_tree_model_refilter(model);
  // .later was created while hidden folders were rejected and still appears at once. .hidden
  // returns with a placeholder, although sub was loaded under it earlier: hiding it discarded its
  // rows.
  EXPECT_EQ(below(w), ".hidden(…),.later(…),later(…),shown(…)");
}

TEST_F(TreeModelTest, CaseSensitivityResortsEveryLevelButTheTop) {
  // The letters give different orders under the two rules: a, b, C and p, Q without regard to
  // case, but C, a, b and Q, p with it, since capitals sort first.
  for (const char *name : {"b/Q", "b/p", "C", "a"}) mk(name);
  MorvekPreferences *preferences = morvek_preferences_get_default();
  g_object_set(preferences, "misc-case-sensitive", FALSE, nullptr);
  expand(home());
  expand(home() + "/b");
  EXPECT_EQ(below(home()), "a(…),b(p(…),Q(…)),C(…)");

  g_object_set(preferences, "misc-case-sensitive", TRUE, nullptr);
  gboolean case_sensitive = FALSE;
  g_object_get(model, "case-sensitive", &case_sensitive, nullptr);
  EXPECT_TRUE(case_sensitive) << "the preference is not bound";
  mirror->check("turning case sensitivity on");
  EXPECT_EQ(below(home()), "C(…),a(…),b(Q(…),p(…))");
  // One emission for the rows below home and one for those below b. The count starts with the
  // mirror, so loading the folders must not have caused any either.
  EXPECT_EQ(mirror->reorders, 2);
  GtkTreeIter first;
  ASSERT_TRUE(gtk_tree_model_get_iter_first(tm(), &first));
  EXPECT_EQ(name_of(&first), base_name(home())) << "the top level keeps its order";
  g_object_unref(preferences);
}

TEST_F(TreeModelTest, CleanupUnloadsFoldersNobodyShows) {
  mk("a/inner");
  mk("b");
  expand(home());
  expand(home() + "/a");
  ASSERT_EQ(below(home()), "a(inner(…)),b(…)");

  // Collapsed, the rows below home are no longer referenced.
  collapse(home());
  morvek_tree_model_cleanup(model);
  // 200 ms is meant to be shorter than the delay, so the rows must all still be there afterwards.
  run_main_loop_for(200);
  EXPECT_EQ(below(home()), "a(inner(…)),b(…)") << "the cleanup ran before its delay";
  // The row inner gives way to a placeholder, while a and b themselves remain below the collapsed
  // home row.
  EXPECT_TRUE(wait_until([&] { return below(home()) == "a(…),b(…)"; })) << below(home());
  mirror->check("the cleanup");
  // Shown again, it loads again.
  expand(home());
  expand(home() + "/a");
  EXPECT_EQ(below(home()), "a(inner(…)),b(…)");
}

TEST_F(TreeModelTest, VolumesStandBeforeTheRootAndCollapseWhenUnmounted) {
  const std::string mount_point = mk("media/stick");
  mk("media/stick/photos");
  MorvekVfsVolumeManager *manager = morvek_vfs_volume_manager_get_default();
  auto *stick = MORVEK_VFS_VOLUME(g_object_new(tree_test_volume_get_type(), nullptr));
  // State and mount point are set before the volume is added, so the model sees a mounted volume
  // from the start.
  tree_volume(stick)->status = MORVEK_VFS_VOLUME_STATUS_PRESENT | MORVEK_VFS_VOLUME_STATUS_MOUNTED;
  tree_volume(stick)->mount_point = morvek_vfs_path_new(mount_point.c_str(), nullptr);
  morvek_vfs_volume_manager_add(manager, stick);
  mirror->check("a volume added");

  std::vector<std::string> top;
  GtkTreeIter iter;
  for (gboolean ok = gtk_tree_model_get_iter_first(tm(), &iter); ok; ok = gtk_tree_model_iter_next(tm(), &iter))
    top.push_back(name_of(&iter));
  EXPECT_EQ(top, (std::vector<std::string>{base_name(home()), "Trash", "Stick", "File System"}));

  GtkTreeIter volume_row;
  // This iterator is used before and after the unmounting, so the test relies on iterators staying
  // valid as long as their row exists.
  ASSERT_TRUE(gtk_tree_model_iter_nth_child(tm(), &volume_row, nullptr, 2));
  // Addressed by position, third at the top level. A search by folder path starts at the home row,
  // and the mount point lies below home as well.
  GtkTreePath *tp = gtk_tree_path_new_from_indices(2, -1);
  expand(tp, "the volume");
  gtk_tree_path_free(tp);
  EXPECT_TRUE(wait_until([&] { return below(&volume_row) == "photos(…)"; })) << below(&volume_row);

  morvek_vfs_volume_manager_volume_pre_unmount(manager, stick);
  // Checked right after the call: the rows below the volume must be gone before the unmounting
  // itself goes on.
  EXPECT_EQ(below(&volume_row), "…");
  tree_volume(stick)->status = MORVEK_VFS_VOLUME_STATUS_PRESENT;
  morvek_vfs_volume_changed(stick);
  // A start value other than NULL proves that the model really wrote NULL into it.
  MorvekFile *file = reinterpret_cast<MorvekFile *>(1);
  gtk_tree_model_get(tm(), &volume_row, MORVEK_TREE_MODEL_COLUMN_FILE, &file, -1);
  EXPECT_EQ(file, nullptr) << "an unmounted volume keeps no file";
  EXPECT_EQ(name_of(&volume_row), "Stick");
  mirror->check("unmounting");

  // With neither status bit set the row disappears, four top-level rows becoming three, although
  // the manager still holds the volume.
  tree_volume(stick)->status = 0;
  morvek_vfs_volume_changed(stick);
  EXPECT_EQ(gtk_tree_model_iter_n_children(tm(), nullptr), 3);
  mirror->check("the volume going away");
  morvek_vfs_volume_manager_remove(manager, stick);
  g_object_unref(stick);
  g_object_unref(manager);
}

// Expanding a folder of many subfolders costs in proportion to their number: every row was found
// by walking its siblings from the first, and a folder of 20,000 subfolders froze the window for
// 15 s. Four times the folders may cost about four times as much, not sixteen.
TEST_F(TreeModelTest, ExpandingManySubfoldersGrowsLinearly) {
  auto fill = [&](const std::string &name, int count) {
    const std::string folder = mk(name);
    // Counting from 100000 gives all names the same length, so their sorted order is the order of
    // their numbers.
    for (int i = 0; i < count; ++i) g_mkdir((folder + "/d" + std::to_string(100000 + i)).c_str(), 0755);
    return folder;
  };
  const std::string small = fill("small", 2500), large = fill("large", 10000);
  // Done before measuring, so that the cost of listing home falls on neither folder.
  expand(home());
  auto cost = [&](const std::string &folder) {
    // Processor time leaves out waiting for the disk and the load of other programs. It does
    // include the view, the mirror's handlers and the mirror's check inside expand, so those have
    // to stay linear too.
    const gint64 start = process_cpu_time_us();
    expand(folder);
    return process_cpu_time_us() - start;
  };
  const gint64 small_cost = cost(small), large_cost = cost(large);
  GtkTreeIter iter = row(large);
  EXPECT_EQ(gtk_tree_model_iter_n_children(tm(), &iter), 10000);
  // Linear growth gives a ratio near 4 and quadratic growth one near 16; 8 is a factor of two away
  // from either.
  EXPECT_LT(large_cost, 8 * small_cost) << small_cost << " us for 2,500 folders, " << large_cost << " us for 10,000";
}

}  // namespace
