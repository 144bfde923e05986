/*
 * Fills a two-level tree with the applications that can open files, the ones recommended for a
 * MIME type in one group and the rest in another. Creating the model starts a thread that reads
 * the desktop entries into a plain list; a timer on the main loop waits for it, joins it and
 * builds the rows, so the tree store is touched by the main thread alone. The two threads share
 * just the atomic loaded and cancelled flags, and the list changes hands through the join. Since
 * the thread works on a pointer into the model's private data, finalize must join it before that
 * memory goes.
 */
#include "dialogs/open-with/chooser-model.h"

#include <glib/gi18n-lib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "util/check.h"
#include "util/gobject.h"
#include "util/ref-ptr.h"
#include "vfs/extra-resource.h"
#include "vfs/mime-application.h"
#include "vfs/mime-database.h"

namespace {

using morvek::GCharPtr;

enum { PROP_0, PROP_LOADING, PROP_MIME_INFO };

struct MorvekChooserModelPrivate {
  MorvekVfsMimeInfo *mime_info = nullptr;
  // Non-null from init until the thread has been joined; this pointer, not the loaded flag, is
  // what "loading" reports.
  GThread *thread = nullptr;
  guint poll_id = 0;
  // Written by one thread, read by the other.
  gint loaded = 0;
  // Set by the main thread in finalize and read by the loader, while loaded travels the other way.
  // Both go through atomic calls.
  gint cancelled = 0;
};

using AppList = std::vector<MorvekVfsMimeApplication *>;

const gchar *name_of(MorvekVfsMimeApplication *application) {
  return morvek_vfs_mime_handler_get_name(MORVEK_VFS_MIME_HANDLER(application));
}

}  // namespace

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekChooserModel, morvek_chooser_model, GTK_TYPE_TREE_STORE,
                                    MorvekChooserModelPrivate)

namespace {

MorvekChooserModelPrivate *priv_of(MorvekChooserModel *model) { return morvek_chooser_model_get_instance_private(model); }

// Called from the loader thread, between directory entries and between data folders.
bool is_cancelled(MorvekChooserModelPrivate *priv) { return g_atomic_int_get(&priv->cancelled) != 0; }

// Folders already entered, by device and inode: a symbolic link to an enclosing folder would
// otherwise send the scan round in circles until the stack runs out.
using Visited = std::set<std::pair<dev_t, ino_t>>;

// Adds the applications below folder to found, which receives one reference for each. prefix is
// the path relative to the data folder, NULL at the top, and grows with each level: in a/b the
// file x.desktop has the path a/b/x.desktop and so the id a-b-x.desktop. Folders that cannot be
// read are skipped silently.
void scan_directory(MorvekChooserModelPrivate *priv, const std::string &folder, const gchar *prefix, Visited &visited,
                    AppList &found) {
  struct stat st;
  // The insertion doubles as the test: it fails when this device and inode pair is already
  // present, and the folder is then left without being opened.
  if (stat(folder.c_str(), &st) != 0 || !visited.insert({st.st_dev, st.st_ino}).second) return;
  GDir *dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (dir == nullptr) return;
  for (const gchar *entry; !is_cancelled(priv) && (entry = g_dir_read_name(dir)) != nullptr;) {
    const std::string path = folder + "/" + entry;
    GCharPtr id(prefix != nullptr ? g_strconcat(prefix, "/", entry, nullptr) : g_strdup(entry));
    // stat() follows symbolic links, so a linked entry counts as whatever it points to and a
    // dangling link is skipped.
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      scan_directory(priv, path, id.get(), visited, found);
    } else if (S_ISREG(st.st_mode) && g_str_has_suffix(entry, ".desktop")) {
      // The desktop id of kde/foo.desktop is kde-foo.desktop.
      for (gchar *s = id.get(); *s != '\0'; ++s)
        if (*s == '/') *s = '-';
      MorvekVfsMimeApplication *application = morvek_vfs_mime_application_new_from_file(path.c_str(), id.get());
      if (application == nullptr) continue;
      // An application that declares no MIME types is left out, and its reference is released here
      // because found never takes it.
      if (morvek_vfs_mime_application_get_mime_types(application) != nullptr)
        found.push_back(application);
      else
        g_object_unref(application);
    }
  }
  g_dir_close(dir);
}

// The loader thread: every visible application of every data folder, the first folder winning
// for a desktop id, sorted by name. The result is a heap-allocated AppList holding one reference
// per application.
gpointer load_applications(gpointer data) {
  auto *priv = static_cast<MorvekChooserModelPrivate *>(data);
  auto *result = new AppList;
  // Spans all data folders, unlike found and visited, which start afresh for each one. This is
  // what lets an earlier folder's entry shadow a later one with the same id.
  std::set<std::string> ids;

  morvek::GStrvPtr folders(extra_resource_lookup_all(YORB_RESOURCE_DATA, "applications/"));
  std::vector<std::string> seen_folders;
  for (gchar **fp = folders.get(); fp != nullptr && *fp != nullptr && !is_cancelled(priv); ++fp) {
    // Trailing slashes are stripped so that /usr/share/applications/ and /usr/share/applications
    // count as one folder. The size check keeps a bare "/" from becoming empty.
    std::string folder(*fp);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (std::find(seen_folders.begin(), seen_folders.end(), folder) != seen_folders.end()) continue;
    seen_folders.push_back(folder);

    AppList found;
    Visited visited;
    scan_directory(priv, folder, nullptr, visited, found);
    for (MorvekVfsMimeApplication *application : found) {
      const bool hidden = (morvek_vfs_mime_handler_get_flags(MORVEK_VFS_MIME_HANDLER(application)) &
                           MORVEK_VFS_MIME_HANDLER_HIDDEN) != 0;
      // Hidden is tested first and short-circuits the insertion, so a hidden entry does not claim
      // its id and a visible one in a later folder can still be listed.
      if (hidden || !ids.insert(morvek_vfs_mime_application_get_desktop_id(application)).second) {
        g_object_unref(application);
        continue;
      }
      // Inserting after equal names keeps applications of the same name in the order they were
      // found. The comparison is by bytes, so "Zim" comes before "abiword".
      auto pos = std::upper_bound(
          result->begin(), result->end(), application,
          [](MorvekVfsMimeApplication *a, MorvekVfsMimeApplication *b) { return strcmp(name_of(a), name_of(b)) < 0; });
      result->insert(pos, application);
    }
  }

  // Must stay the last step before returning: once the main thread sees the flag it joins without
  // expecting to wait. It is set after a cancelled scan too, with a partial list as the result.
  g_atomic_int_set(&priv->loaded, 1);
  return result;
}

void free_app_list(AppList *list) {
  for (MorvekVfsMimeApplication *application : *list) g_object_unref(application);
  delete list;
}

// Appends a bold heading row with the applications as its children, or an italic placeholder if
// there are none. Headings and placeholder leave the application column empty, which is how
// morvek_chooser_model_remove() tells them from real entries.
void append_group(MorvekChooserModel *model, const gchar *title, const gchar *icon, const AppList &applications) {
  GtkTreeStore *store = GTK_TREE_STORE(model);
  GtkTreeIter parent, child;
  gtk_tree_store_append(store, &parent, nullptr);
  gtk_tree_store_set(store, &parent, MORVEK_CHOOSER_MODEL_COLUMN_NAME, title, MORVEK_CHOOSER_MODEL_COLUMN_ICON, icon,
                     MORVEK_CHOOSER_MODEL_COLUMN_WEIGHT, PANGO_WEIGHT_SEMIBOLD, MORVEK_CHOOSER_MODEL_COLUMN_WEIGHT_SET,
                     TRUE, -1);
  if (applications.empty()) {
    gtk_tree_store_append(store, &child, &parent);
    gtk_tree_store_set(store, &child, MORVEK_CHOOSER_MODEL_COLUMN_NAME, _("None available"),
                       MORVEK_CHOOSER_MODEL_COLUMN_STYLE, PANGO_STYLE_ITALIC, MORVEK_CHOOSER_MODEL_COLUMN_STYLE_SET,
                       TRUE, -1);
    return;
  }
  GtkIconTheme *icon_theme = gtk_icon_theme_get_default();
  for (MorvekVfsMimeApplication *application : applications) {
    MorvekVfsMimeHandler *handler = MORVEK_VFS_MIME_HANDLER(application);
    gtk_tree_store_append(store, &child, &parent);
    // The store copies the strings and takes its own reference to the application, so the caller
    // may release its list right afterwards.
    gtk_tree_store_set(store, &child, MORVEK_CHOOSER_MODEL_COLUMN_NAME, morvek_vfs_mime_handler_get_name(handler),
                       MORVEK_CHOOSER_MODEL_COLUMN_ICON, morvek_vfs_mime_handler_lookup_icon_name(handler, icon_theme),
                       MORVEK_CHOOSER_MODEL_COLUMN_APPLICATION, application, -1);
  }
}

// Timer callback on the main loop. While the loader is busy it returns at once and is called again
// at the next interval; the tree is filled in a single pass once the list is complete.
gboolean poll_loader(gpointer data) {
  MorvekChooserModel *model = MORVEK_CHOOSER_MODEL(data);
  MorvekChooserModelPrivate *priv = priv_of(model);
  if (!g_atomic_int_get(&priv->loaded)) return G_SOURCE_CONTINUE;

  // GLib runs timeout callbacks without the GDK lock, so it is taken here before the tree and its
  // listeners are touched, and released on the way out.
  gdk_threads_enter();
  auto *all = static_cast<AppList *>(g_thread_join(priv->thread));
  // Cleared before the notification below, so a listener that reads "loading" there already gets
  // FALSE.
  priv->thread = nullptr;

  AppList recommended;
  if (priv->mime_info != nullptr) {
    morvek::RefPtr<MorvekVfsMimeDatabase> database =
        morvek::RefPtr<MorvekVfsMimeDatabase>::adopt(morvek_vfs_mime_database_get_default());
    GList *list = morvek_vfs_mime_database_get_applications(database.get(), priv->mime_info);
    for (GList *lp = list; lp != nullptr; lp = lp->next) recommended.push_back(MORVEK_VFS_MIME_APPLICATION(lp->data));
    g_list_free(list);  // the references move to recommended
  }
  // Borrows its pointers from all and owns nothing, so all must not be freed before the second
  // group has been appended. Recommended applications are filtered out, which keeps an application
  // from appearing in both groups.
  AppList others;
  for (MorvekVfsMimeApplication *application : *all) {
    const bool is_recommended = std::any_of(recommended.begin(), recommended.end(),
                                            [&](auto *r) { return morvek_vfs_mime_application_equal(r, application); });
    if (!is_recommended) others.push_back(application);
  }

  append_group(model, _("Recommended Applications"), "preferences-desktop-default-applications", recommended);
  append_group(model, _("Other Applications"), "gnome-applications", others);

  for (MorvekVfsMimeApplication *application : recommended) g_object_unref(application);
  free_app_list(all);
  // Sent after both groups are in place, so a listener can use the rows straight away.
  g_object_notify(G_OBJECT(model), "loading");
  gdk_threads_leave();
  return G_SOURCE_REMOVE;
}

// Runs whenever the timer goes away, be it because poll_loader() finished or because finalize
// removed it. Zeroing the id keeps finalize from removing a source that no longer exists.
void poll_destroyed(gpointer data) { priv_of(MORVEK_CHOOSER_MODEL(data))->poll_id = 0; }

}  // namespace

static void morvek_chooser_model_init(MorvekChooserModel *model) {
  MorvekChooserModelPrivate *priv = priv_of(model);
  // The types must stand in the order of the column enum, and they have to be set before the first
  // row is appended.
  GType types[MORVEK_CHOOSER_MODEL_N_COLUMNS] = {
      G_TYPE_STRING,     G_TYPE_STRING,  MORVEK_VFS_TYPE_MIME_APPLICATION, PANGO_TYPE_STYLE, G_TYPE_BOOLEAN,
      PANGO_TYPE_WEIGHT, G_TYPE_BOOLEAN,
  };
  gtk_tree_store_set_column_types(GTK_TREE_STORE(model), MORVEK_CHOOSER_MODEL_N_COLUMNS, types);
  // The thread starts before the construct property "mime-info" is set, so the loader must not
  // read mime_info; matching against the type is left to poll_loader().
  priv->thread = g_thread_new("morvek-chooser-loader", load_applications, priv);
  // The timer holds no reference to the model, so it does not keep an abandoned model alive;
  // finalize removes it instead.
  priv->poll_id = g_timeout_add_full(G_PRIORITY_LOW, 200, poll_loader, model, poll_destroyed);
}

// The order matters: the timer goes first so that it cannot join the thread as well, then the
// loader is stopped and joined, and only then is the private data given up.
static void morvek_chooser_model_finalize(GObject *object) {
  MorvekChooserModelPrivate *priv = priv_of(MORVEK_CHOOSER_MODEL(object));
  if (priv->poll_id != 0) g_source_remove(priv->poll_id);
  if (priv->thread != nullptr) {
    // The loader looks at the flag before every entry, so this waits for one desktop entry at most.
    g_atomic_int_set(&priv->cancelled, 1);
    // The join returns the list even after a cancel, and the references in it have no other owner.
    free_app_list(static_cast<AppList *>(g_thread_join(priv->thread)));
    priv->thread = nullptr;
  }
  if (priv->mime_info != nullptr) morvek_vfs_mime_info_unref(priv->mime_info);
  G_OBJECT_CLASS(morvek_chooser_model_parent_class)->finalize(object);
}

static void morvek_chooser_model_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  MorvekChooserModel *model = MORVEK_CHOOSER_MODEL(object);
  switch (prop_id) {
    case PROP_LOADING:
      g_value_set_boolean(value, morvek_chooser_model_get_loading(model));
      break;
    case PROP_MIME_INFO:
      g_value_set_boxed(value, morvek_chooser_model_get_mime_info(model));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

static void morvek_chooser_model_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  MorvekChooserModelPrivate *priv = priv_of(MORVEK_CHOOSER_MODEL(object));
  switch (prop_id) {
    case PROP_MIME_INFO:
      // Construct only: set once.
      priv->mime_info = static_cast<MorvekVfsMimeInfo *>(g_value_dup_boxed(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

static void morvek_chooser_model_class_init(MorvekChooserModelClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->finalize = morvek_chooser_model_finalize;
  gobject_class->get_property = morvek_chooser_model_get_property;
  gobject_class->set_property = morvek_chooser_model_set_property;

  g_object_class_install_property(gobject_class, PROP_LOADING,
                                  g_param_spec_boolean("loading", "loading", "loading", FALSE,
                                                       GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  // Construct-only because the rows are computed once from this type; nothing here would regroup
  // them for a different one.
  g_object_class_install_property(
      gobject_class, PROP_MIME_INFO,
      g_param_spec_boxed("mime-info", "mime-info", "mime-info", MORVEK_VFS_TYPE_MIME_INFO,
                         GParamFlags(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
}

// clang-format off
// The expressions are written as the critical messages must name them.
MorvekChooserModel *morvek_chooser_model_new(MorvekVfsMimeInfo *mime_info) {
  MK_RETURN_VAL_IF_FAIL(mime_info != NULL, NULL);
  return MORVEK_CHOOSER_MODEL(g_object_new(MORVEK_TYPE_CHOOSER_MODEL, "mime-info", mime_info, nullptr));
}

gboolean morvek_chooser_model_get_loading(MorvekChooserModel *model) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_CHOOSER_MODEL (model), FALSE);
  return priv_of(model)->thread != nullptr;
}

MorvekVfsMimeInfo *morvek_chooser_model_get_mime_info(MorvekChooserModel *model) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_CHOOSER_MODEL (model), NULL);
  return priv_of(model)->mime_info;
}

// Removes the row's application through the database first and drops the row only if that worked,
// so a failure leaves the tree as it was and sets error. A heading or placeholder row counts as
// success with nothing removed.
gboolean morvek_chooser_model_remove(MorvekChooserModel *model, GtkTreeIter *iter, GError **error) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_CHOOSER_MODEL (model), FALSE);
  MK_RETURN_VAL_IF_FAIL(iter != NULL, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);
  // clang-format on
  MorvekVfsMimeApplication *application = nullptr;
  // gtk_tree_model_get() returns a new reference for an object column; adopting it below releases
  // it on each return path.
  gtk_tree_model_get(GTK_TREE_MODEL(model), iter, MORVEK_CHOOSER_MODEL_COLUMN_APPLICATION, &application, -1);
  if (application == nullptr) return TRUE;
  auto app = morvek::RefPtr<MorvekVfsMimeApplication>::adopt(application);
  auto database = morvek::RefPtr<MorvekVfsMimeDatabase>::adopt(morvek_vfs_mime_database_get_default());
  if (!morvek_vfs_mime_database_remove_application(database.get(), app.get(), error)) return FALSE;
  // GTK moves iter on to the next row at the same level or invalidates it, so the caller must not
  // expect it to still name the removed row.
  gtk_tree_store_remove(GTK_TREE_STORE(model), iter);
  return TRUE;
}
