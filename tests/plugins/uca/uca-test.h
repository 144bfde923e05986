// Shared pieces of the custom actions tests: the plug-in's types registered through a built-in
// module, a file info of our own over a local or trash path (the browser's file object is built
// elsewhere), the actions file's place, a collector of the plug-in's log messages, and a way to
// answer a modal dialog from inside its own main loop.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "extensions/file-info.h"
#include "extensions/provider-module.h"
#include "plugins/uca/model.h"
#include "plugins/uca/plugin.h"
#include "tests/common/gtk-helpers.h"
#include "tests/common/test-env.h"
#include "vfs/info.h"
#include "vfs/mime-database.h"
#include "vfs/vfs.h"

namespace uca_test {

// Registers the plug-in's types once per process, as the provider factory would.
inline void use_plugin() {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  static bool done = [] {
    morvek_vfs_init();
    MorvekxProviderModule *module =
        morvekx_provider_module_new_builtin(morvek_uca_initialize, morvek_uca_shutdown, morvek_uca_list_types);
    return g_type_module_use(G_TYPE_MODULE(module)) != FALSE;
  }();
  ASSERT_TRUE(done);
}

inline std::string actions_file() { return std::string(g_get_user_config_dir()) + "/Morvek/uca.xml"; }

inline void write_actions(const std::string &text) {
  g_mkdir_with_parents((std::string(g_get_user_config_dir()) + "/Morvek").c_str(), 0700);
  morvek::test::write_file(actions_file(), text);
}

// A file as the plug-in sees it: path (local, or a "trash:" URI) and MIME type as given.
struct TestFileInfo {
  GObject parent;
  MorvekVfsPath *path;
  gchar *mime_type;
};
struct TestFileInfoClass {
  GObjectClass parent;
};

inline GType test_file_info_get_type();

inline gchar *tfi_name(MorvekxFileInfo *f) {
  return g_strdup(morvek_vfs_path_get_name(reinterpret_cast<TestFileInfo *>(f)->path));
}
inline gchar *tfi_uri(MorvekxFileInfo *f) { return morvek_vfs_path_dup_uri(reinterpret_cast<TestFileInfo *>(f)->path); }
inline gchar *tfi_parent_uri(MorvekxFileInfo *f) {
  MorvekVfsPath *parent = morvek_vfs_path_get_parent(reinterpret_cast<TestFileInfo *>(f)->path);
  return parent != nullptr ? morvek_vfs_path_dup_uri(parent) : nullptr;
}
inline gchar *tfi_scheme(MorvekxFileInfo *f) {
  return g_strdup(morvek_vfs_path_get_scheme(reinterpret_cast<TestFileInfo *>(f)->path) == MORVEK_VFS_PATH_SCHEME_TRASH
                      ? "trash"
                      : "file");
}
inline gchar *tfi_mime_type(MorvekxFileInfo *f) { return g_strdup(reinterpret_cast<TestFileInfo *>(f)->mime_type); }
inline gboolean tfi_has_mime_type(MorvekxFileInfo *f, const gchar *type) {
  return g_strcmp0(reinterpret_cast<TestFileInfo *>(f)->mime_type, type) == 0;
}
inline gboolean tfi_is_directory(MorvekxFileInfo *f) {
  return g_strcmp0(reinterpret_cast<TestFileInfo *>(f)->mime_type, "inode/directory") == 0;
}
inline MorvekVfsInfo *tfi_vfs_info(MorvekxFileInfo *f) {
  auto *file = reinterpret_cast<TestFileInfo *>(f);
  MorvekVfsInfo *info = _morvek_vfs_info_new_internal(file->path);
  MorvekVfsMimeDatabase *database = morvek_vfs_mime_database_get_default();
  info->mime_info = morvek_vfs_mime_database_get_info(database, file->mime_type);
  g_object_unref(database);
  return info;
}

inline void tfi_iface_init(gpointer g_iface, gpointer) {
  auto *iface = static_cast<MorvekxFileInfoIface *>(g_iface);
  iface->get_name = tfi_name;
  iface->get_uri = tfi_uri;
  iface->get_parent_uri = tfi_parent_uri;
  iface->get_uri_scheme = tfi_scheme;
  iface->get_mime_type = tfi_mime_type;
  iface->has_mime_type = tfi_has_mime_type;
  iface->is_directory = tfi_is_directory;
  iface->get_vfs_info = tfi_vfs_info;
}

inline gpointer tfi_parent_class;

inline void tfi_finalize(GObject *object) {
  auto *file = reinterpret_cast<TestFileInfo *>(object);
  morvek_vfs_path_unref(file->path);
  g_free(file->mime_type);
  G_OBJECT_CLASS(tfi_parent_class)->finalize(object);
}

inline void tfi_class_init(gpointer klass, gpointer) {
  tfi_parent_class = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = tfi_finalize;
}

inline GType test_file_info_get_type() {
  static GType type = [] {
    GType t = g_type_register_static_simple(G_TYPE_OBJECT, "UcaTestFileInfo", sizeof(TestFileInfoClass), tfi_class_init,
                                            sizeof(TestFileInfo), nullptr, GTypeFlags(0));
    static const GInterfaceInfo info = {tfi_iface_init, nullptr, nullptr};
    g_type_add_interface_static(t, MORVEKX_TYPE_FILE_INFO, &info);
    return t;
  }();
  return type;
}

// A new file info (one reference) for a local path or a "trash:" URI.
inline MorvekxFileInfo *file_info_new(const std::string &path, const char *mime_type) {
  auto *file = reinterpret_cast<TestFileInfo *>(g_object_new(test_file_info_get_type(), nullptr));
  file->path = morvek_vfs_path_new(path.c_str(), nullptr);
  file->mime_type = g_strdup(mime_type);
  EXPECT_NE(file->path, nullptr) << path;
  return MORVEKX_FILE_INFO(file);
}

// A list of file infos that releases them at the end of the scope.
class Files {
 public:
  Files() = default;
  Files(std::initializer_list<std::pair<std::string, const char *>> files) {
    for (const auto &[path, type] : files) add(path, type);
  }
  ~Files() { morvekx_file_info_list_free(list_); }
  Files(const Files &) = delete;
  Files &operator=(const Files &) = delete;
  void add(const std::string &path, const char *type) { list_ = g_list_append(list_, file_info_new(path, type)); }
  GList *get() const { return list_; }

 private:
  GList *list_ = nullptr;
};

// Collects the messages of one log domain while it lives.
class Log {
 public:
  explicit Log(const char *domain = "morvek-uca") : domain_(domain) {
    id_ = g_log_set_handler(
        domain_.c_str(), GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        [](const gchar *, GLogLevelFlags, const gchar *message, gpointer self) {
          static_cast<Log *>(self)->messages.emplace_back(message);
        },
        this);
  }
  ~Log() { g_log_remove_handler(domain_.c_str(), id_); }
  bool has(const std::string &part) const {
    for (const auto &m : messages)
      if (m.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> messages;

 private:
  std::string domain_;
  guint id_;
};

// Runs act on the first visible toplevel of type (polling from the main loop) once it shows; the
// modal loop that shows it is the one that delivers the poll.
inline void when_shown(GType type, std::function<void(GtkWidget *)> act) {
  struct Pending {
    GType type;
    std::function<void(GtkWidget *)> act;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 20,
      [](gpointer data) -> gboolean {
        auto *pending = static_cast<Pending *>(data);
        GList *toplevels = gtk_window_list_toplevels();
        GtkWidget *found = nullptr;
        for (GList *lp = toplevels; lp != nullptr && found == nullptr; lp = lp->next)
          if (G_TYPE_CHECK_INSTANCE_TYPE(lp->data, pending->type) && gtk_widget_get_visible(GTK_WIDGET(lp->data)))
            found = GTK_WIDGET(lp->data);
        g_list_free(toplevels);
        if (found == nullptr) return TRUE;
        pending->act(found);
        return FALSE;
      },
      new Pending{type, std::move(act)}, [](gpointer data) { delete static_cast<Pending *>(data); });
}

// Every widget below root, depth first.
inline void walk(GtkWidget *root, const std::function<void(GtkWidget *)> &visit) {
  visit(root);
  if (GTK_IS_CONTAINER(root)) {
    GList *children = gtk_container_get_children(GTK_CONTAINER(root));
    for (GList *lp = children; lp != nullptr; lp = lp->next) walk(GTK_WIDGET(lp->data), visit);
    g_list_free(children);
  }
}

// The field that the mnemonic label with this text names.
inline GtkWidget *field_for(GtkWidget *root, const char *label_text) {
  GtkWidget *field = nullptr;
  walk(root, [&](GtkWidget *w) {
    if (GTK_IS_LABEL(w) && g_strcmp0(gtk_label_get_label(GTK_LABEL(w)), label_text) == 0 && field == nullptr)
      field = gtk_label_get_mnemonic_widget(GTK_LABEL(w));
  });
  return field;
}

// The check button with this mnemonic label, or the button with this tooltip.
inline GtkWidget *button_labelled(GtkWidget *root, const char *text) {
  GtkWidget *found = nullptr;
  walk(root, [&](GtkWidget *w) {
    if (found != nullptr || !GTK_IS_BUTTON(w)) return;
    gchar *tip = gtk_widget_get_tooltip_text(w);
    if (g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), text) == 0 || g_strcmp0(tip, text) == 0) found = w;
    g_free(tip);
  });
  return found;
}

// The text of every label below root, joined by newlines.
inline std::string texts_of(GtkWidget *root) {
  std::string all;
  walk(root, [&](GtkWidget *w) {
    if (GTK_IS_LABEL(w)) all += std::string(gtk_label_get_text(GTK_LABEL(w))) + "\n";
  });
  return all;
}

// Reads a row's column as a string (NULL as "<unset>").
inline std::string column_text(MorvekUcaModel *model, gint row, gint column) {
  GtkTreeIter iter;
  if (!gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(model), &iter, nullptr, row)) return "<no row>";
  gchar *value = nullptr;
  gtk_tree_model_get(GTK_TREE_MODEL(model), &iter, column, &value, -1);
  std::string text = value != nullptr ? value : "<unset>";
  g_free(value);
  return text;
}

inline guint column_types(MorvekUcaModel *model, gint row) {
  GtkTreeIter iter;
  guint types = 0;
  if (gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(model), &iter, nullptr, row))
    gtk_tree_model_get(GTK_TREE_MODEL(model), &iter, MORVEK_UCA_MODEL_COLUMN_TYPES, &types, -1);
  return types;
}

// Appends a row with the given fields.
inline void add_action(MorvekUcaModel *model, const char *name, const char *command, const char *patterns = "*",
                       guint types = 0x3f, const char *description = nullptr, const char *icon = nullptr) {
  GtkTreeIter iter;
  morvek_uca_model_append(model, &iter);
  morvek_uca_model_update(model, &iter, name, description, icon, command, patterns, types);
}


}  // namespace uca_test
