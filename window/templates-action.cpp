/*
 * Fills the document-creation submenu from disk one level at a time. Showing the top menu runs
 * fill_menu, which clears it and calls fill_from_folder for the templates folder; that lists the
 * level, adds template items, and hangs a PendingFolder on the submenu of each subfolder found to
 * hold a template. Showing such a submenu takes the PendingFolder off and runs fill_from_folder
 * again one level down. A chain of device and inode pairs travels along, copied into each pending
 * submenu, so that links cannot lead back up. Activating an item ends in one of the two signals
 * registered by class_init.
 */
#include "window/templates-action.h"

#include <glib/gi18n-lib.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "util/check.h"
#include "util/ref-ptr.h"
#include "util/util.h"
#include "vfs/path.h"

using morvek::GCharPtr;

enum { CREATE_EMPTY_FILE, CREATE_TEMPLATE, LAST_SIGNAL };

G_DEFINE_TYPE(MorvekTemplatesAction, morvek_templates_action, GTK_TYPE_ACTION)

namespace {

// Filled by class_init, which GObject runs before the first instance exists, so the handlers can
// emit without checking for 0.
guint templates_action_signals[LAST_SIGNAL];

struct InfoTraits {
  static void ref(MorvekVfsInfo *info) { morvek_vfs_info_ref(info); }
  static void unref(MorvekVfsInfo *info) { morvek_vfs_info_unref(info); }
};
using InfoPtr = morvek::RefPtr<MorvekVfsInfo, InfoTraits>;

// One child of a listed folder. The collation key is worked out once while listing, so sorting
// compares bytes and does not collate two names again at each comparison.
struct Entry {
  InfoPtr info;
  std::string collate_key;
  bool is_folder;
};

// A folder on the chain from the templates folder down to the one being filled; a link back up
// the chain would otherwise be followed for ever.
struct FolderId {
  // Inode numbers are unique only within one device, so both fields are needed to tell two folders
  // apart.
  dev_t device;
  ino_t inode;
  bool operator==(const FolderId &o) const { return device == o.device && inode == o.inode; }
  // Orders by device first and by inode within it, as std::set needs: {1, 9} comes before {2, 3},
  // and {2, 3} before {2, 4}.
  bool operator<(const FolderId &o) const { return device != o.device ? device < o.device : inode < o.inode; }
};

// Gives nullptr both for a file without MIME information and for one whose icon has no name in the
// theme; the item then stays without an image. The theme comes from the menu's screen, so a
// submenu needs its screen set before it is filled.
GtkWidget *item_image(GtkWidget *menu, const MorvekVfsInfo *info) {
  if (info->mime_info == nullptr) return nullptr;
  GtkIconTheme *icon_theme = gtk_icon_theme_get_for_screen(gtk_widget_get_screen(menu));
  const gchar *icon_name = morvek_vfs_mime_info_lookup_icon_name(info->mime_info, icon_theme);
  return icon_name != nullptr ? gtk_image_new_from_icon_name(icon_name, GTK_ICON_SIZE_MENU) : nullptr;
}

void template_activated(GtkWidget *item, MorvekTemplatesAction *templates_action) {
  auto *info = static_cast<MorvekVfsInfo *>(g_object_get_data(G_OBJECT(item), "morvek-vfs-info"));
  if (info != nullptr) g_signal_emit(templates_action, templates_action_signals[CREATE_TEMPLATE], 0, info);
}

// An unreadable folder gives the same empty list as an empty one. The caller owns the entries,
// each holding a reference to its info.
std::vector<Entry> list_folder(MorvekVfsPath *folder, const std::string &local) {
  std::vector<Entry> entries;
  GDir *dir = g_dir_open(local.c_str(), 0, nullptr);
  if (dir == nullptr) return entries;
  while (const gchar *name = g_dir_read_name(dir)) {
    if (name[0] == '.') continue;
    MorvekVfsPath *path = morvek_vfs_path_relative(folder, name);
    InfoPtr info = InfoPtr::adopt(morvek_vfs_info_new_for_path(path, nullptr));
    morvek_vfs_path_unref(path);
    // A file may vanish between the directory read and the query; it is skipped and the rest still
    // listed.
    if (!info) continue;
    const bool is_folder = info->type == MORVEK_VFS_FILE_TYPE_DIRECTORY;
    if (!is_folder && info->type != MORVEK_VFS_FILE_TYPE_REGULAR) continue;
    // Folding case first makes "README" and "readme" share one key. std::sort does not keep equal
    // elements in place, so the order of such a pair is not fixed.
    GCharPtr folded(g_utf8_casefold(info->display_name, -1));
    GCharPtr key(g_utf8_collate_key(folded.get(), -1));
    entries.push_back({std::move(info), key.get(), is_folder});
  }
  g_dir_close(dir);
  // Folders come before files, and each group is sorted by key: the files "b" and "A" and the
  // folder "z" end up as "z", "A", "b".
  std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
    if (a.is_folder != b.is_folder) return a.is_folder;
    return a.collate_key < b.collate_key;
  });
  return entries;
}

// The same test as the menu's own: the folder lies off the chain and holds, somewhere beneath,
// a template file that is not hidden. Stops at the first one, so that a big tree is not read
// whole just to learn that a submenu has something in it.
// searched holds the folders entered so far: one left without a template has none to offer by
// another way either, and links between siblings would otherwise have a tree searched once for
// every way down to it, which grows exponentially with its depth.
bool search_templates(const std::string &local, const std::vector<FolderId> &chain, std::set<FolderId> &searched) {
  // stat follows symbolic links, so a link has the identity of the folder it points to; the two
  // loop tests below depend on that.
  struct stat sb {};
  if (stat(local.c_str(), &sb) != 0) return false;
  const FolderId id{sb.st_dev, sb.st_ino};
  if (std::find(chain.begin(), chain.end(), id) != chain.end()) return false;
  // Entered before: either still being searched (a link back up) or searched in vain.
  if (!searched.insert(id).second) return false;
  GDir *dir = g_dir_open(local.c_str(), 0, nullptr);
  if (dir == nullptr) return false;
  bool found = false;
  // Subfolders are put aside and entered after this level has been read. A file at this level thus
  // ends the search without going deeper, and the directory is closed before the recursion, so
  // depth does not pile up open handles.
  std::vector<std::string> folders;
  while (const gchar *name = g_dir_read_name(dir)) {
    if (name[0] == '.') continue;
    std::string child = local + "/" + name;
    struct stat csb {};
    if (stat(child.c_str(), &csb) != 0) continue;
    if (S_ISREG(csb.st_mode)) {
      found = true;
      break;
    }
    if (S_ISDIR(csb.st_mode)) folders.push_back(std::move(child));
  }
  g_dir_close(dir);
  for (size_t i = 0; !found && i < folders.size(); ++i) found = search_templates(folders[i], chain, searched);
  return found;
}

// Starts each search with an empty set. A successful search leaves the folders it went through in
// the set, so a second search sharing it would take them for folders without templates.
bool has_templates(const std::string &local, const std::vector<FolderId> &chain) {
  std::set<FolderId> searched;
  return search_templates(local, chain, searched);
}

bool fill_from_folder(MorvekTemplatesAction *templates_action, GtkWidget *menu, MorvekVfsPath *folder,
                      std::vector<FolderId> &chain);

// What a submenu needs to fill itself when it is first shown: its folder and the chain above it.
struct PendingFolder {
  // An owned reference, released by the destructor.
  MorvekVfsPath *path;
  // A copy, because fill_from_folder pops its own entry off the shared chain long before the
  // submenu is shown.
  std::vector<FolderId> chain;
  ~PendingFolder() { morvek_vfs_path_unref(path); }
};

void submenu_shown(GtkWidget *submenu, MorvekTemplatesAction *templates_action) {
  // Stealing detaches the data without running its destroy notify, so a later show finds nothing
  // and does not add the items twice. The object is then deleted here; for a submenu that is not
  // shown, the notify deletes it.
  auto *pending = static_cast<PendingFolder *>(g_object_steal_data(G_OBJECT(submenu), "morvek-pending-folder"));
  if (pending == nullptr) return;
  fill_from_folder(templates_action, submenu, pending->path, pending->chain);
  delete pending;
}

// Fills one level; a subfolder's submenu fills itself when it is first shown. Returns whether
// anything was added.
bool fill_from_folder(MorvekTemplatesAction *templates_action, GtkWidget *menu, MorvekVfsPath *folder,
                      std::vector<FolderId> &chain) {
  GCharPtr local(morvek_vfs_path_dup_string(folder));
  struct stat sb {};
  if (!local || stat(local.get(), &sb) != 0) return false;
  const FolderId id{sb.st_dev, sb.st_ino};
  // Returns before the push, so the chain is unchanged on this path and the push below stays
  // paired with the pop at the end.
  if (std::find(chain.begin(), chain.end(), id) != chain.end()) return false;
  // Pushed before the children are examined, so that has_templates and the copies given to
  // submenus already count this folder as part of the chain.
  chain.push_back(id);

  bool added = false;
  for (const Entry &entry : list_folder(folder, local.get())) {
    MorvekVfsInfo *info = entry.info.get();
    GtkWidget *item;
    if (entry.is_folder) {
      GCharPtr sub_local(morvek_vfs_path_dup_string(info->path));
      // Leaves out a subfolder with nothing to offer, so the user does not open an empty submenu.
      if (!sub_local || !has_templates(sub_local.get(), chain)) continue;
      GtkWidget *submenu = gtk_menu_new();
      gtk_menu_set_screen(GTK_MENU(submenu), gtk_widget_get_screen(menu));
      g_object_set_data_full(G_OBJECT(submenu), "morvek-pending-folder",
                             new PendingFolder{morvek_vfs_path_ref(info->path), chain},
                             [](gpointer data) { delete static_cast<PendingFolder *>(data); });
      g_signal_connect_object(submenu, "show", G_CALLBACK(submenu_shown), templates_action, GConnectFlags(0));
      item = gtk_image_menu_item_new_with_label(info->display_name);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    } else {
      // Cuts the label at the last dot: "Letter.odt" shows as "Letter" and "a.tar.gz" as "a.tar";
      // a name without a dot is shown whole.
      const gchar *dot = strrchr(info->display_name, '.');
      GCharPtr label(dot != nullptr ? g_strndup(info->display_name, gsize(dot - info->display_name))
                                    : g_strdup(info->display_name));
      item = gtk_image_menu_item_new_with_label(label.get());
      // The item takes a reference of its own, since the entry drops its reference when the loop
      // ends.
      g_object_set_data_full(G_OBJECT(item), "morvek-vfs-info", morvek_vfs_info_ref(info),
                             reinterpret_cast<GDestroyNotify>(morvek_vfs_info_unref));
      g_signal_connect_object(item, "activate", G_CALLBACK(template_activated), templates_action, GConnectFlags(0));
    }
    if (GtkWidget *image = item_image(menu, info)) gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item), image);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
    added = true;
  }
  chain.pop_back();
  return added;
}

// Returns a reference the caller must release. When the string cannot be turned into a path, the
// folder is built relative to the home path instead.
MorvekVfsPath *templates_folder() {
  GCharPtr local(g_build_filename(yorb_get_homedir(), "Templates", nullptr));
  if (MorvekVfsPath *path = morvek_vfs_path_new(local.get(), nullptr)) return path;
  MorvekVfsPath *home = morvek_vfs_path_get_for_home();
  MorvekVfsPath *path = morvek_vfs_path_relative(home, "Templates");
  morvek_vfs_path_unref(home);
  return path;
}

void empty_file_activated(GtkWidget *, MorvekTemplatesAction *templates_action) {
  g_signal_emit(templates_action, templates_action_signals[CREATE_EMPTY_FILE], 0);
}

// The templates, or "No Templates installed", then a separator and "Empty File".
void fill_menu(MorvekTemplatesAction *templates_action, GtkWidget *menu) {
  // gtk_container_get_children returns a new list, so destroying the items while walking it does
  // not disturb the walk. Destroying them also frees the infos and pending folders they carry.
  GList *children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList *lp = children; lp != nullptr; lp = lp->next) gtk_widget_destroy(GTK_WIDGET(lp->data));
  g_list_free(children);

  MorvekVfsPath *folder = templates_folder();
  std::vector<FolderId> chain;
  const bool added = folder != nullptr && fill_from_folder(templates_action, menu, folder, chain);
  if (folder != nullptr) morvek_vfs_path_unref(folder);

  GtkWidget *item;
  if (!added) {
    item = gtk_menu_item_new_with_label(_("No Templates installed"));
    gtk_widget_set_sensitive(item, FALSE);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  }

  item = gtk_separator_menu_item_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  gtk_widget_show(item);

  item = gtk_image_menu_item_new_with_mnemonic(_("_Empty File"));
  gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item), gtk_image_new_from_stock(GTK_STOCK_NEW, GTK_ICON_SIZE_MENU));
  g_signal_connect_object(item, "activate", G_CALLBACK(empty_file_activated), templates_action, GConnectFlags(0));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  gtk_widget_show(item);
}

void menu_shown(GtkWidget *menu, MorvekTemplatesAction *templates_action) { fill_menu(templates_action, menu); }

// The submenu is created empty and filled by its "show" handler, so building the item reads
// nothing from disk.
GtkWidget *templates_action_create_menu_item(GtkAction *action) {
  GtkWidget *item = GTK_ACTION_CLASS(morvek_templates_action_parent_class)->create_menu_item(action);
  GtkWidget *menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
  g_signal_connect_object(menu, "show", G_CALLBACK(menu_shown), action, GConnectFlags(0));
  return item;
}

}  // namespace

static void morvek_templates_action_class_init(MorvekTemplatesActionClass *klass) {
  GTK_ACTION_CLASS(klass)->create_menu_item = templates_action_create_menu_item;

  templates_action_signals[CREATE_EMPTY_FILE] =
      g_signal_new(g_intern_static_string("create-empty-file"), G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST,
                   G_STRUCT_OFFSET(MorvekTemplatesActionClass, create_empty_file), nullptr, nullptr,
                   g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
  // The static scope flag keeps GObject from copying the info for the emission; a handler that
  // wants to keep it must take its own reference.
  templates_action_signals[CREATE_TEMPLATE] =
      g_signal_new(g_intern_static_string("create-template"), G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST,
                   G_STRUCT_OFFSET(MorvekTemplatesActionClass, create_template), nullptr, nullptr,
                   g_cclosure_marshal_VOID__BOXED, G_TYPE_NONE, 1, MORVEK_VFS_TYPE_INFO | G_SIGNAL_TYPE_STATIC_SCOPE);
}

static void morvek_templates_action_init(MorvekTemplatesAction *) {}

GtkAction *morvek_templates_action_new(const gchar *name, const gchar *label) {
  MK_RETURN_VAL_IF_FAIL(name != nullptr, nullptr);
  // GtkAction would hide an item whose submenu is empty, and this one is empty until first shown,
  // so "hide-if-empty" is turned off.
  return GTK_ACTION(
      g_object_new(MORVEK_TYPE_TEMPLATES_ACTION, "hide-if-empty", FALSE, "label", label, "name", name, nullptr));
}
