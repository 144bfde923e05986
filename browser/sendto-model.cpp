#include "browser/sendto-model.h"

#include <glib/gi18n-lib.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "browser/file.h"
#include "extensions/file-info.h"
#include "util/gobject.h"
#include "util/check.h"
#include "util/ref-ptr.h"
#include "vfs/extra-resource.h"
#include "vfs/mime-application.h"
#include "vfs/monitor.h"
#include "vfs/path.h"

using morvek::GCharPtr;
using morvek::GStrvPtr;
using morvek::RefPtr;

namespace {

constexpr const char *kFolder = "Morvek/sendto";
constexpr const char *kPattern = "Morvek/sendto/*.desktop";
constexpr const char *kBuiltinId = "quembrit-sendto-email.desktop";
// An installed description of the e-mail handler; the built-in one stands in its place.
constexpr const char *kBuiltinFile = "Morvek/sendto/morvek-sendto-email.desktop";

}  // namespace

struct _MorvekSendtoModel {
  GObject __parent__;
};

struct MorvekSendtoModelPrivate {
  RefPtr<MorvekVfsMonitor> monitor;
  // One per data folder: on its handler folder, or on the nearest folder above it that exists,
  // so that a handler folder made later is noticed too.
  std::vector<MorvekVfsMonitorHandle *> watches;
  // MorvekVfsMimeApplication, one reference each, in descending order of desktop id.
  GList *handlers = nullptr;
  bool loaded = false;
  // Set by any event: the next question reads the folders again and watches what exists then.
  bool rewatch = false;
};

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekSendtoModel, morvek_sendto_model, G_TYPE_OBJECT, MorvekSendtoModelPrivate)

namespace {

MorvekSendtoModel *default_model;

MorvekSendtoModelPrivate *priv_of(MorvekSendtoModel *model) {
  return static_cast<MorvekSendtoModelPrivate *>(morvek_sendto_model_get_instance_private(model));
}

void release_handlers(MorvekSendtoModelPrivate *priv) {
  g_list_free_full(priv->handlers, g_object_unref);
  priv->handlers = nullptr;
  priv->loaded = false;
}

// Anything that happens in a handler folder makes the next question read the folders again.
void folder_changed(MorvekVfsMonitor *, MorvekVfsMonitorHandle *, MorvekVfsMonitorEvent, MorvekVfsPath *,
                    MorvekVfsPath *, gpointer user_data) {
  MorvekSendtoModelPrivate *priv = priv_of(MORVEK_SENDTO_MODEL(user_data));
  release_handlers(priv);
  priv->rewatch = true;
}

gint compare_descending(gconstpointer a, gconstpointer b) {
  auto *app_a = MORVEK_VFS_MIME_APPLICATION(const_cast<gpointer>(a));
  auto *app_b = MORVEK_VFS_MIME_APPLICATION(const_cast<gpointer>(b));
  return strcmp(morvek_vfs_mime_application_get_desktop_id(app_b), morvek_vfs_mime_application_get_desktop_id(app_a));
}

void insert_handler(MorvekSendtoModelPrivate *priv, MorvekVfsMimeApplication *handler) {
  priv->handlers = g_list_insert_sorted(priv->handlers, handler, compare_descending);
}

void unwatch_folders(MorvekSendtoModelPrivate *priv) {
  for (MorvekVfsMonitorHandle *handle : priv->watches) morvek_vfs_monitor_remove(priv->monitor.get(), handle);
  priv->watches.clear();
}

void watch_folders(MorvekSendtoModel *model) {
  MorvekSendtoModelPrivate *priv = priv_of(model);
  if (!priv->monitor) priv->monitor = RefPtr<MorvekVfsMonitor>::adopt(morvek_vfs_monitor_get_default());
  unwatch_folders(priv);
  priv->rewatch = false;
  GStrvPtr dirs(extra_resource_dirs(YORB_RESOURCE_DATA));
  for (gchar **dir = dirs.get(); dir && *dir; ++dir) {
    GCharPtr folder(g_build_filename(*dir, kFolder, nullptr));
    // A folder that does not exist yet shows up as a change in the nearest one above it.
    while (!g_file_test(folder.get(), G_FILE_TEST_IS_DIR)) {
      GCharPtr parent(g_path_get_dirname(folder.get()));
      if (strcmp(parent.get(), folder.get()) == 0) break;
      folder = std::move(parent);
    }
    MorvekVfsPath *path = morvek_vfs_path_new(folder.get(), nullptr);
    if (!path) continue;
    if (MorvekVfsMonitorHandle *handle =
            morvek_vfs_monitor_add_directory(priv->monitor.get(), path, folder_changed, model))
      priv->watches.push_back(handle);
    morvek_vfs_path_unref(path);
  }
}

void load_handlers(MorvekSendtoModel *model) {
  MorvekSendtoModelPrivate *priv = priv_of(model);
  if (!priv->monitor || priv->rewatch) watch_folders(model);

  const MorvekVfsMimeDesktopFile builtin = {_("Mail Recipient"), "internet-mail", "quembrit-sendto-email %F", nullptr};
  if (MorvekVfsMimeApplication *handler =
          morvek_vfs_mime_application_new_from_file_virtual(nullptr, kBuiltinId, &builtin))
    insert_handler(priv, handler);

  // Relative names, each once: the first data folder that holds a name decides what it means.
  GStrvPtr names(extra_resource_match(YORB_RESOURCE_DATA, kPattern, TRUE));
  for (gchar **name = names.get(); name && *name; ++name) {
    if (strcmp(*name, kBuiltinFile) == 0) continue;
    GCharPtr desktop_id(g_path_get_basename(*name));
    // Two handlers under one id would be one menu item twice.
    if (strcmp(desktop_id.get(), kBuiltinId) == 0) continue;
    GCharPtr file(extra_resource_lookup(YORB_RESOURCE_DATA, *name));
    if (!file) continue;
    if (MorvekVfsMimeApplication *handler = morvek_vfs_mime_application_new_from_file(file.get(), desktop_id.get()))
      insert_handler(priv, handler);
  }
  priv->loaded = true;
}

bool is_trashed(gpointer file) {
  return morvek_vfs_path_get_scheme(morvek_file_get_path(MORVEK_FILE(file))) == MORVEK_VFS_PATH_SCHEME_TRASH;
}

bool has_one_of(gpointer file, const gchar *const *mime_types) {
  for (const gchar *const *type = mime_types; *type; ++type)
    if (morvekx_file_info_has_mime_type(MORVEKX_FILE_INFO(file), *type)) return true;
  return false;
}

bool takes_all(MorvekVfsMimeApplication *handler, GList *files, bool several, bool any_trashed) {
  const guint flags = morvek_vfs_mime_handler_get_flags(MORVEK_VFS_MIME_HANDLER(handler));
  if (several && !(flags & MORVEK_VFS_MIME_HANDLER_SUPPORTS_MULTI)) return false;
  if (any_trashed && !(flags & MORVEK_VFS_MIME_HANDLER_SUPPORTS_URIS)) return false;
  const gchar *const *mime_types = morvek_vfs_mime_application_get_mime_types(handler);
  if (!mime_types) return true;
  for (GList *item = files; item; item = item->next)
    if (!has_one_of(item->data, mime_types)) return false;
  return true;
}

}  // namespace

static void morvek_sendto_model_finalize(GObject *object) {
  MorvekSendtoModelPrivate *priv = priv_of(MORVEK_SENDTO_MODEL(object));
  release_handlers(priv);
  unwatch_folders(priv);
  G_OBJECT_CLASS(morvek_sendto_model_parent_class)->finalize(object);
}

static void morvek_sendto_model_class_init(MorvekSendtoModelClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = morvek_sendto_model_finalize;
}

static void morvek_sendto_model_init(MorvekSendtoModel *) {}

MorvekSendtoModel *morvek_sendto_model_get_default(void) {
  if (default_model) return MORVEK_SENDTO_MODEL(g_object_ref(default_model));
  default_model = MORVEK_SENDTO_MODEL(g_object_new(MORVEK_TYPE_SENDTO_MODEL, nullptr));
  g_object_add_weak_pointer(G_OBJECT(default_model), reinterpret_cast<gpointer *>(&default_model));
  return default_model;
}

GList *morvek_sendto_model_get_matching(MorvekSendtoModel *sendto_model, GList *files) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_SENDTO_MODEL(sendto_model), NULL);
  if (!files) return nullptr;

  MorvekSendtoModelPrivate *priv = priv_of(sendto_model);
  if (!priv->loaded) load_handlers(sendto_model);

  const bool several = files->next != nullptr;
  bool any_trashed = false;
  for (GList *item = files; item && !any_trashed; item = item->next) any_trashed = is_trashed(item->data);

  // The handlers are kept in descending order, so prepending gives the ascending result.
  GList *matching = nullptr;
  for (GList *item = priv->handlers; item; item = item->next) {
    auto *handler = MORVEK_VFS_MIME_APPLICATION(item->data);
    if (takes_all(handler, files, several, any_trashed)) matching = g_list_prepend(matching, g_object_ref(handler));
  }
  return matching;
}
