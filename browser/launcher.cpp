/*
 * Keeps the open, open-with and send-to menu items in step with a view's selected files and
 * carries out the item chosen. A new selection, a new UI manager or a change of volumes leads to
 * update, which relabels the fixed actions, adds an action for each further application and leaves
 * the send-to entries to a low-priority idle. A generated action carries its handler or volume as
 * object data, which open_selection or volume_activated reads back on activation. Opening windows,
 * transferring files, choosing an application and showing errors go through process-wide hooks.
 * Dialogs and mounts can run a nested main loop, so those paths hold the launcher first.
 */
#include "browser/launcher.h"

#include <glib/gi18n.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "browser/gtk-extensions.h"
#include "browser/preferences.h"
#include "browser/sendto-model.h"
#include "browser/startup.h"
#include "util/gobject.h"
#include "util/check.h"
#include "util/ref-ptr.h"
#include "vfs/mime-application.h"
#include "vfs/mime-database.h"
#include "vfs/mime-handler.h"
#include "vfs/volume-manager.h"
#include "vfs/volume.h"

using morvek::GCharPtr;
using morvek::RefPtr;

namespace {

// These hooks are shared by every launcher in the process and are null until registered. Without
// the window or transfer hook a request ends in a G_IO_ERROR_NOT_SUPPORTED error, without the
// chooser hook a plain error is shown, and without the error hook the text goes to g_warning.
MorvekLauncherOpenWindowFunc open_window_func;
MorvekLauncherTransferFunc transfer_func;
MorvekLauncherOpenWithFunc open_with_func;
MorvekLauncherShowErrorFunc show_error_func;

// Object data key under which an action owns a reference to its target. The target is a MIME
// handler on actions connected to action_activated and a volume on those connected to
// volume_activated; open_selection casts without a check, so a volume's action must not be
// connected to it.
constexpr const char *handler_key = "morvek-launcher-handler";
// Matches both generated families, such as morvek-launcher-addon-application0-... and
// morvek-launcher-addon-action0-..., so one call removes them together.
constexpr const char *addon_prefix = "morvek-launcher-addon-";
// The fixed action sendto-desktop does not start with this prefix and therefore survives the
// removal of the generated send-to entries.
constexpr const char *sendto_prefix = "morvek-launcher-sendto";

// The menu bar and the context menu repeat the same placeholders below their roots, because add_ui
// appends one relative path to both. placeholder-applications occurs twice in each: directly in
// the menu for a short list and inside open-with-menu for a long one. Renaming a placeholder means
// changing the paths passed to add_ui too.
constexpr const char ui_description[] =
    "<ui>"
    "<menubar name=\"main-menu\"><menu action=\"file-menu\"><placeholder name=\"placeholder-launcher\">"
    "<menuitem action=\"open\"/><menuitem action=\"open-in-new-window\"/><menuitem action=\"open-in-same-window\"/>"
    "<placeholder name=\"placeholder-applications\"/><menuitem action=\"open-with-other\"/>"
    "<menu action=\"open-with-menu\"><placeholder name=\"placeholder-applications\"/><separator/>"
    "<menuitem action=\"open-with-other-in-menu\"/></menu><placeholder name=\"placeholder-actions\"/>"
    "</placeholder><menu action=\"sendto-menu\"><placeholder name=\"placeholder-sendto-actions\">"
    "<menuitem action=\"sendto-desktop\"/></placeholder></menu></menu></menubar>"
    "<popup name=\"file-context-menu\"><placeholder name=\"placeholder-launcher\">"
    "<menuitem action=\"open\"/><menuitem action=\"open-in-new-window\"/><menuitem action=\"open-in-same-window\"/>"
    "<placeholder name=\"placeholder-applications\"/><menuitem action=\"open-with-other\"/>"
    "<menu action=\"open-with-menu\"><placeholder name=\"placeholder-applications\"/><separator/>"
    "<menuitem action=\"open-with-other-in-menu\"/></menu><placeholder name=\"placeholder-actions\"/>"
    "</placeholder><menu action=\"sendto-menu\"><placeholder name=\"placeholder-sendto-actions\">"
    "<menuitem action=\"sendto-desktop\"/></placeholder></menu></popup>"
    "</ui>";

// The same places in the menu bar and the context menu.
constexpr const char *menu_roots[] = {"/main-menu/file-menu", "/file-context-menu"};

// GObject property ids start at 1, so PROP_0 only takes up the zero.
enum { PROP_0, PROP_CURRENT_DIRECTORY, PROP_SELECTED_FILES, PROP_UI_MANAGER, PROP_WIDGET };

}  // namespace

// Holds C++ members, so its constructor and destructor have to run; the zero-filled memory GObject
// hands out is not enough for them.
struct MorvekLauncherPrivate {
  RefPtr<MorvekFile> current_directory;
  // Owns the references that keep the bare pointers in selected_list valid. set_selected_files
  // rebuilds both in the same order, and changing one without the other would leave dangling or
  // missing entries.
  std::vector<RefPtr<MorvekFile>> selected;
  GList *selected_list = nullptr;  // mirrors `selected` for the interface's borrowed list
  RefPtr<GtkIconFactory> icon_factory;
  RefPtr<GtkActionGroup> action_group;
  RefPtr<GtkUIManager> ui_manager;
  // Merge id of the fixed menu description, or 0 while no UI manager is set.
  guint ui_merge_id = 0;
  // Covers the application items and the send-to items alike, so a single removal in update clears
  // both. 0 means that none are merged, and sendto_idle then makes an id of its own.
  guint ui_addons_merge_id = 0;
  // This pointer and the four action pointers below are borrowed from action_group, which keeps
  // the fixed actions for as long as it lives.
  GtkAction *action_open = nullptr;
  GtkAction *action_open_with_other = nullptr;
  GtkAction *action_open_in_new_window = nullptr;
  GtkAction *action_open_in_same_window = nullptr;
  GtkAction *action_open_with_other_in_menu = nullptr;
  GtkWidget *widget = nullptr;  // referenced
  RefPtr<MorvekVfsVolumeManager> volume_manager;
  RefPtr<MorvekSendtoModel> sendto_model;
  // 0 when no idle is pending. The idle holds no reference to the launcher, so a pending one has
  // to be removed in finalize.
  guint sendto_idle_id = 0;
  // When TRUE, folders are not opened in place even if there is a current directory; they go to
  // new windows instead.
  gboolean no_navigation = FALSE;
  GdkScreen *screen = nullptr;  // referenced
};

struct _MorvekLauncher {
  GObject __parent__;
  MorvekLauncherPrivate *priv;
};

static void morvek_launcher_navigator_init(MorvekNavigatorIface *iface);
static void morvek_launcher_component_init(MorvekComponentIface *iface);

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE_AND_CODE(MorvekLauncher, morvek_launcher, G_TYPE_OBJECT, MorvekLauncherPrivate, G_IMPLEMENT_INTERFACE(MORVEK_TYPE_NAVIGATOR, morvek_launcher_navigator_init)
                                G_IMPLEMENT_INTERFACE(MORVEK_TYPE_COMPONENT, morvek_launcher_component_init))

namespace {

void update(MorvekLauncher *launcher);
void open_selection(MorvekLauncher *launcher, GtkAction *action);

// Prefers the screen the widget is on now and falls back to the one given at construction. The
// result is borrowed and may be null, which icon_theme_of handles by taking the default theme.
GdkScreen *widget_screen(MorvekLauncher *launcher) {
  MorvekLauncherPrivate *priv = launcher->priv;
  if (priv->widget) return gtk_widget_get_screen(priv->widget);
  return priv->screen;
}

// The error stays with the caller and may be null, in which case only the message is shown.
// Without a hook, a message M and an error E are logged as "M: E", and M alone without an error.
void show_error(MorvekLauncher *launcher, const GError *error, const std::string &message) {
  if (show_error_func)
    show_error_func(launcher->priv->widget, error, message.c_str());
  else
    g_warning("%s%s%s", message.c_str(), error ? ": " : "", error ? error->message : "");
}

std::string printf_string(const char *format, ...) G_GNUC_PRINTF(1, 2);
// Formats through GLib and copies the result into a std::string, so callers have nothing to free.
// The attribute on the declaration lets the compiler check the arguments against the format.
std::string printf_string(const char *format, ...) {
  va_list args;
  va_start(args, format);
  gchar *s = g_strdup_vprintf(format, args);
  va_end(args);
  std::string result(s);
  g_free(s);
  return result;
}

// Returns a list in the order of the files, with a path reference for each; the caller frees it
// with morvek_vfs_path_list_free. Prepending and then reversing keeps this linear, where appending
// would walk the list each time.
GList *path_list_of(const std::vector<MorvekFile *> &files) {
  GList *paths = nullptr;
  for (MorvekFile *file : files) paths = g_list_prepend(paths, morvek_vfs_path_ref(morvek_file_get_path(file)));
  return g_list_reverse(paths);
}

// Runs handler with the files; a failure shows the error naming the files.
void exec_handler(MorvekLauncher *launcher, MorvekVfsMimeHandler *handler, const std::vector<MorvekFile *> &files) {
  // The paths are freed whether or not the launch succeeds. files[0] is read only when there is
  // exactly one file, so an empty vector is not indexed.
  GList *paths = path_list_of(files);
  GError *error = nullptr;
  if (!morvek_vfs_mime_handler_exec(handler, widget_screen(launcher), paths, &error)) {
    const guint n = files.size();
    show_error(launcher, error,
               n == 1 ? printf_string(_("Failed to open file \"%s\""), morvek_file_get_display_name(files[0]))
                      : printf_string(ngettext("Failed to open %d file", "Failed to open %d files", n), (int)n));
    g_error_free(error);
  }
  morvek_vfs_path_list_free(paths);
}

// Registers the named icon under the stock id before the action is given that id, so the id
// already resolves when the action's menu items look it up.
void action_set_stock_icon(GtkIconFactory *factory, GtkAction *action, const char *stock_id, const char *icon) {
  morvek_gtk_icon_factory_insert_icon(factory, stock_id, icon);
  gtk_action_set_stock_id(action, stock_id);
}

// The toolkit returns a new list that merely borrows the actions, so removing actions from the
// group while walking it does not disturb the walk. Only the list itself is freed.
void remove_actions_with_prefix(GtkActionGroup *group, const char *prefix) {
  GList *actions = gtk_action_group_list_actions(group);
  for (GList *l = actions; l; l = l->next)
    if (g_str_has_prefix(gtk_action_get_name(GTK_ACTION(l->data)), prefix))
      gtk_action_group_remove_action(group, GTK_ACTION(l->data));
  g_list_free(actions);
}

// Adds the item to the menu bar and to the context menu under ui_addons_merge_id, which must be a
// live id at this point. A null action_name adds a separator. For example,
// "/sendto-menu/placeholder-sendto-actions" becomes
// "/main-menu/file-menu/sendto-menu/placeholder-sendto-actions" and the same path below
// "/file-context-menu".
void add_ui(MorvekLauncher *launcher, const char *placeholder, const char *action_name) {
  MorvekLauncherPrivate *priv = launcher->priv;
  for (const char *root : menu_roots) {
    std::string where = std::string(root) + placeholder;
    gtk_ui_manager_add_ui(priv->ui_manager.get(), priv->ui_addons_merge_id, where.c_str(), action_name, action_name,
                          action_name ? GTK_UI_MANAGER_MENUITEM : GTK_UI_MANAGER_SEPARATOR, FALSE);
  }
}

// Passes the action on, so that open_selection finds the handler stored on it instead of choosing
// by file type.
void action_activated(GtkAction *action, gpointer user_data) { open_selection(MORVEK_LAUNCHER(user_data), action); }

// Returns a borrowed action: the group takes its own reference and the creating one is dropped
// here. The caller connects "activate" itself, because the right callback depends on whether the
// handler is an application or a volume. The action name doubles as the stock id, and since it
// contains the launcher's address, launchers do not overwrite each other's icons among the default
// factories.
GtkAction *new_handler_action(MorvekLauncher *launcher, const std::string &name, const char *label, const char *tooltip,
                              GObject *handler, const char *icon) {
  MorvekLauncherPrivate *priv = launcher->priv;
  GtkAction *action = gtk_action_new(name.c_str(), label, tooltip, nullptr);
  g_object_set_data_full(G_OBJECT(action), handler_key, g_object_ref(handler), g_object_unref);
  if (icon) action_set_stock_icon(priv->icon_factory.get(), action, name.c_str(), icon);
  gtk_action_group_add_action(priv->action_group.get(), action);
  g_object_unref(action);
  return action;
}

GtkIconTheme *icon_theme_of(MorvekLauncher *launcher) {
  GdkScreen *screen = widget_screen(launcher);
  return screen ? gtk_icon_theme_get_for_screen(screen) : gtk_icon_theme_get_default();
}

gboolean sendto_idle(gpointer user_data);

// What in the selection decides the open actions.
struct SelectionCounts {
  guint selected = 0;
  guint directories = 0;
  guint executables = 0;
};

SelectionCounts count_selection(const MorvekLauncherPrivate *priv) {
  SelectionCounts counts;
  counts.selected = priv->selected.size();
  for (const auto &file : priv->selected) {
    if (morvek_file_is_directory(file.get()))
      counts.directories++;
    else if (morvek_file_is_executable(file.get()))
      counts.executables++;
  }
  return counts;
}

// Labels the open action for a selection of files: execute them, open them with their default
// application (whose own actions are added to *actions, and which leaves *applications), or choose.
// Returns whether there is a default application.
bool label_open_for_files(MorvekLauncher *launcher, const SelectionCounts &counts, GList **applications,
                          GList **actions) {
  // Must be called with at least one file and no folders; with an empty selection 0 would equal 0
  // and the action would be labelled as executing.
  MorvekLauncherPrivate *priv = launcher->priv;
  const guint n_selected = counts.selected;
  // Executables leave *applications whole, so every application that can open them is still
  // offered in the submenu.
  if (counts.executables == n_selected) {
    g_object_set(priv->action_open, "label", _("_Execute"), nullptr);
    morvek_gtk_action_set_tooltip(priv->action_open, "%s",
                                  ngettext("Execute the selected file", "Execute the selected files", n_selected));
    gtk_action_set_stock_id(priv->action_open, GTK_STOCK_EXECUTE);
    return false;
  }
  // The first application in the list is taken as the default.
  if (*applications) {
    auto *handler = MORVEK_VFS_MIME_HANDLER((*applications)->data);
    const char *name = morvek_vfs_mime_handler_get_name(handler);
    g_object_set(priv->action_open, "label", name, nullptr);
    morvek_gtk_action_set_tooltip(
        priv->action_open,
        ngettext("Use \"%s\" to open the selected file", "Use \"%s\" to open the selected files", n_selected), name);
    const char *icon = morvek_vfs_mime_handler_lookup_icon_name(handler, icon_theme_of(launcher));
    if (icon) {
      // The id is derived from the icon, so "text-editor" gives "icon-with-name-text-editor", and
      // selections whose default application shares that icon share the id.
      GCharPtr stock_id(g_strdup_printf("icon-with-name-%s", icon));
      action_set_stock_icon(priv->icon_factory.get(), priv->action_open, stock_id.get(), icon);
    } else {
      gtk_action_set_stock_id(priv->action_open, GTK_STOCK_OPEN);
    }
    // The action takes its own reference to the handler. From here on, activating the open action
    // runs this handler directly, without going through the grouping in open_selection.
    g_object_set_data_full(G_OBJECT(priv->action_open), handler_key, g_object_ref(handler), g_object_unref);
    *actions = morvek_vfs_mime_application_get_actions(MORVEK_VFS_MIME_APPLICATION(handler));
    // Drops the reference the list held before its link is deleted. The handler stays alive
    // through the open action, and the default is not offered a second time among the further
    // applications.
    g_object_unref(handler);
    *applications = g_list_delete_link(*applications, *applications);
    return true;
  }
  // No application suits the whole selection. With one file the open action itself leads to the
  // chooser; with several, open_selection finds a default for each file separately.
  if (n_selected == 1) {
    g_object_set(priv->action_open, "label", _("_Open With Other Application..."), nullptr);
    morvek_gtk_action_set_tooltip(priv->action_open, "%s",
                                  _("Choose another application with which to open the selected file"));
  } else {
    g_object_set(priv->action_open, "label", _("_Open With Default Applications"), nullptr);
    morvek_gtk_action_set_tooltip(priv->action_open, "%s",
                                  ngettext("Open the selected file with the default application",
                                           "Open the selected files with the default applications", n_selected));
  }
  return false;
}

// One menu item per further application, in a submenu when there are more than two (or when the
// files are executables); each application's own actions are added to *actions.
void add_application_items(MorvekLauncher *launcher, const SelectionCounts &counts, GList *applications,
                           bool has_default, GList **actions) {
  MorvekLauncherPrivate *priv = launcher->priv;
  const guint n_selected = counts.selected;
  // Counts what is left once the default has been taken out. A default plus two others stays in
  // the main menu, a default plus three others moves to the submenu.
  const guint n_remaining = g_list_length(applications);
  const char *placeholder;
  if (n_remaining > 2 || counts.executables == n_selected) {
    placeholder = "/placeholder-launcher/open-with-menu/placeholder-applications";
    // Only one of the two chooser items may show, in the same place as the applications. They need
    // a single file because open_with_other_activated passes just the first one to the chooser.
    gtk_action_set_visible(priv->action_open_with_other, FALSE);
    gtk_action_set_visible(priv->action_open_with_other_in_menu, n_selected == 1);
  } else {
    placeholder = "/placeholder-launcher/placeholder-applications";
    // A null action name puts a separator before the applications, and it is left out when there
    // are none.
    if (n_remaining > 0) add_ui(launcher, placeholder, nullptr);
    gtk_action_set_visible(priv->action_open_with_other_in_menu, FALSE);
    // Without a default application the open action is already labelled as the chooser, so a
    // second item for it would be a duplicate.
    gtk_action_set_visible(priv->action_open_with_other, n_selected == 1 && has_default);
  }
  GtkIconTheme *theme = icon_theme_of(launcher);
  int j = 0;
  for (GList *l = applications; l; l = l->next, j++) {
    auto *handler = MORVEK_VFS_MIME_HANDLER(l->data);
    const char *name = morvek_vfs_mime_handler_get_name(handler);
    // The index keeps names apart within this launcher and the address keeps them apart between
    // launchers. The name must start with addon_prefix, or update_for_files could not find the
    // action to remove it.
    std::string action_name = printf_string("morvek-launcher-addon-application%d-%p", j, (void *)launcher);
    std::string tooltip = printf_string(
        ngettext("Use \"%s\" to open the selected file", "Use \"%s\" to open the selected files", n_selected), name);
    GtkAction *action = new_handler_action(launcher, action_name, name, tooltip.c_str(), G_OBJECT(handler),
                                           morvek_vfs_mime_handler_lookup_icon_name(handler, theme));
    g_signal_connect(action, "activate", G_CALLBACK(action_activated), launcher);
    add_ui(launcher, placeholder, action_name.c_str());
    *actions = g_list_concat(*actions, morvek_vfs_mime_application_get_actions(MORVEK_VFS_MIME_APPLICATION(handler)));
  }
}

// The desktop-entry actions of the applications offered.
void add_action_items(MorvekLauncher *launcher, GList *actions) {
  // The separator goes in before the items and only when there is at least one.
  if (actions) add_ui(launcher, "/placeholder-launcher/placeholder-actions", nullptr);
  GtkIconTheme *theme = icon_theme_of(launcher);
  int j = 0;
  for (GList *l = actions; l; l = l->next, j++) {
    auto *handler = MORVEK_VFS_MIME_HANDLER(l->data);
    std::string action_name = printf_string("morvek-launcher-addon-action%d-%p", j, (void *)launcher);
    GtkAction *action = new_handler_action(launcher, action_name, morvek_vfs_mime_handler_get_name(handler), nullptr,
                                           G_OBJECT(handler), morvek_vfs_mime_handler_lookup_icon_name(handler, theme));
    g_signal_connect(action, "activate", G_CALLBACK(action_activated), launcher);
    add_ui(launcher, "/placeholder-launcher/placeholder-actions", action_name.c_str());
  }
}

// A selection of files only: the open action, the other applications and their actions.
void update_for_files(MorvekLauncher *launcher, const SelectionCounts &counts) {
  // The names of generated actions repeat from one update to the next, so the old ones have to
  // leave the group before new ones are added. The merge id comes next, since every add_ui call
  // below uses it.
  MorvekLauncherPrivate *priv = launcher->priv;
  remove_actions_with_prefix(priv->action_group.get(), addon_prefix);
  priv->ui_addons_merge_id = gtk_ui_manager_new_merge_id(priv->ui_manager.get());
  // An empty selection may have left the action insensitive in update_for_folders.
  gtk_action_set_sensitive(priv->action_open, TRUE);
  gtk_action_set_visible(priv->action_open_in_new_window, FALSE);

  // The list and its references are owned here. label_open_for_files may take off the first entry,
  // so what is freed below is only the remainder; the menu actions hold references of their own.
  GList *applications = morvek_file_list_get_applications(priv->selected_list);
  GList *actions = nullptr;
  const bool has_default = label_open_for_files(launcher, counts, &applications, &actions);
  add_application_items(launcher, counts, applications, has_default, &actions);
  g_list_free_full(applications, g_object_unref);
  add_action_items(launcher, actions);
  g_list_free_full(actions, g_object_unref);
}

// A selection that holds folders, or nothing: open them here or in new windows.
void update_for_folders(MorvekLauncher *launcher, const SelectionCounts &counts) {
  // Also serves mixed selections. Two folders give "Open in 2 New Windows", while one folder and
  // two files give a plain "_Open".
  MorvekLauncherPrivate *priv = launcher->priv;
  const guint n_selected = counts.selected, n_directories = counts.directories;
  const bool only_directories = n_directories == n_selected;
  if (only_directories && n_directories > 1) {
    gchar *label =
        g_strdup_printf(ngettext("Open in %d New Window", "Open in %d New Windows", n_selected), (int)n_selected);
    g_object_set(priv->action_open, "label", label, nullptr);
    g_free(label);
    morvek_gtk_action_set_tooltip(priv->action_open,
                                  ngettext("Open the selected directory in %d new window",
                                           "Open the selected directories in %d new windows", n_selected),
                                  (int)n_selected);
    gtk_action_set_sensitive(priv->action_open, TRUE);
  } else {
    morvek_gtk_action_set_tooltip(priv->action_open, "%s",
                                  ngettext("Open the selected file", "Open the selected files", n_selected));
    // Without a current directory there is no view to navigate, so opening a single folder leads
    // to a new window and the label says so.
    const bool one_folder_new_window = n_selected == 1 && n_directories == 1 && !priv->current_directory;
    g_object_set(priv->action_open, "label", one_folder_new_window ? _("_Open in New Window") : _("_Open"), nullptr);
    // Reached with nothing selected as well, since 0 folders out of 0 files passes
    // only_directories but not the test for more than one.
    gtk_action_set_sensitive(priv->action_open, n_selected > 0);
  }
  const bool one_folder = n_selected == 1 && n_directories == 1;
  gtk_action_set_sensitive(priv->action_open_in_new_window, one_folder);
  gtk_action_set_sensitive(priv->action_open_in_same_window, one_folder);
  // True for a single folder and also for an empty selection, where both counts are 0. The extra
  // item then stays visible but greyed, because one_folder is false.
  const bool offer =
      n_directories <= 1 && n_selected == n_directories && priv->current_directory && !priv->no_navigation;
  // The open action follows this preference for a single folder, so the extra item offers the
  // other choice: the same window when new windows are the rule, a new window otherwise.
  const bool always_new = morvek_preferences_get_boolean("always-new-window");
  gtk_action_set_visible(priv->action_open_in_new_window, offer && !always_new);
  gtk_action_set_visible(priv->action_open_in_same_window, offer && always_new);
  gtk_action_set_visible(priv->action_open_with_other, FALSE);
  gtk_action_set_visible(priv->action_open_with_other_in_menu, FALSE);
}

// Rebuilds the menu state from scratch. It does nothing without a UI manager, and set_ui_manager
// calls it once one is set, so selections made earlier are not lost.
void update(MorvekLauncher *launcher) {
  MorvekLauncherPrivate *priv = launcher->priv;
  if (!priv->ui_manager) return;
  GtkUIManager *ui = priv->ui_manager.get();

  if (priv->ui_addons_merge_id) {
    // GtkUIManager applies removals lazily. Forcing the update makes the old items disappear now,
    // before actions are taken out of the group and items with the same names are merged again.
    gtk_ui_manager_remove_ui(ui, priv->ui_addons_merge_id);
    gtk_ui_manager_ensure_update(ui);
    priv->ui_addons_merge_id = 0;
  }
  // Drops the default application of the previous selection. If it stayed, opening a folder after
  // a text file would start the text application with the folder.
  g_object_set_data(G_OBJECT(priv->action_open), handler_key, nullptr);
  gtk_action_set_stock_id(priv->action_open, GTK_STOCK_OPEN);

  const SelectionCounts counts = count_selection(priv);
  if (counts.selected > 0 && counts.directories == 0)
    update_for_files(launcher, counts);
  else
    update_for_folders(launcher, counts);

  // Several updates before the idle runs share one pass, which reads the selection as it is by
  // then. The low priority lets pending events and redraws go first.
  if (!priv->sendto_idle_id)
    priv->sendto_idle_id = gdk_threads_add_idle_full(G_PRIORITY_LOW, sendto_idle, launcher, nullptr);
}

void volume_activated(GtkAction *action, gpointer user_data) {
  auto *launcher = MORVEK_LAUNCHER(user_data);
  MorvekLauncherPrivate *priv = launcher->priv;
  auto *volume = MORVEK_VFS_VOLUME(g_object_get_data(G_OBJECT(action), handler_key));
  if (!volume || priv->selected.empty()) return;
  // Mounting may run a nested main loop in which the last outside reference to the launcher could
  // go away.
  RefPtr<MorvekLauncher> hold(launcher);
  if (!morvek_vfs_volume_is_mounted(volume)) {
    // For a widget that is in no window, GTK returns the topmost ancestor, which need not be a
    // window; the check keeps such a widget from being passed as a parent.
    GtkWidget *toplevel = priv->widget ? gtk_widget_get_toplevel(priv->widget) : nullptr;
    GError *error = nullptr;
    if (!morvek_vfs_volume_mount(volume, GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr, &error)) {
      show_error(launcher, error, printf_string(_("Failed to mount \"%s\""), morvek_vfs_volume_get_name(volume)));
      g_error_free(error);
      return;
    }
  }
  // Asked for only after the mount has succeeded, since an unmounted volume has no place to copy
  // to.
  MorvekVfsPath *mount_point = morvek_vfs_volume_get_mount_point(volume);
  if (!mount_point) return;
  std::vector<MorvekFile *> files;
  for (const auto &f : priv->selected) files.push_back(f.get());
  GList *paths = path_list_of(files);
  GError *error = nullptr;
  // A missing hook is turned into an ordinary error, so the branch below reports both cases; the
  // test on error keeps the null hook from being called. FALSE asks for a copy, whereas
  // sendto_desktop_activated passes TRUE for links.
  if (!transfer_func) g_set_error_literal(&error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "No application to copy files");
  if (error || !transfer_func(priv->widget, paths, mount_point, FALSE, &error)) {
    show_error(launcher, error, printf_string(_("Failed to send to \"%s\""), morvek_vfs_volume_get_name(volume)));
    g_clear_error(&error);
  }
  morvek_vfs_path_list_free(paths);
}

gboolean sendto_idle(gpointer user_data) {
  auto *launcher = MORVEK_LAUNCHER(user_data);
  MorvekLauncherPrivate *priv = launcher->priv;
  // Cleared first because returning G_SOURCE_REMOVE ends this source: finalize must not remove a
  // dead id, and the next update must be able to schedule a new idle.
  priv->sendto_idle_id = 0;
  if (!priv->ui_manager) return G_SOURCE_REMOVE;
  GtkActionGroup *group = priv->action_group.get();
  const guint n = priv->selected.size();

  GtkAction *desktop = gtk_action_group_get_action(group, "sendto-desktop");
  g_object_set(desktop, "label", ngettext("Desktop (Create Link)", "Desktop (Create Links)", n), nullptr);
  morvek_gtk_action_set_tooltip(desktop, "%s",
                                ngettext("Create a link to the selected file on the desktop",
                                         "Create links to the selected files on the desktop", n));
  // One file outside the local file scheme hides the desktop entry for the whole selection, and so
  // does an empty selection.
  bool all_local = n > 0;
  for (const auto &f : priv->selected)
    if (morvek_vfs_path_get_scheme(morvek_file_get_path(f.get())) != MORVEK_VFS_PATH_SCHEME_FILE) all_local = false;
  gtk_action_set_visible(desktop, all_local);

  // update has already removed the menu items of the previous pass, but their actions are still in
  // the group and would clash with the new ones by name.
  remove_actions_with_prefix(group, sendto_prefix);
  // After update_for_files the id exists and is shared, so the next update removes both kinds of
  // item at once. After update_for_folders it is 0 and has to be made here.
  if (!priv->ui_addons_merge_id) priv->ui_addons_merge_id = gtk_ui_manager_new_merge_id(priv->ui_manager.get());

  GtkIconTheme *theme = icon_theme_of(launcher);
  // Runs on across volumes and handlers and also counts skipped volumes, so names are unique but
  // may have gaps. With a fixed disk and then a USB stick, the stick becomes sendto1 and the first
  // handler sendto2.
  int counter = 0;
  auto tooltip_for = [n](const char *name) {
    return printf_string(ngettext("Send the selected file to \"%s\"", "Send the selected files to \"%s\"", n), name);
  };
  if (n > 0) {
    for (GList *l = morvek_vfs_volume_manager_get_volumes(priv->volume_manager.get()); l; l = l->next, counter++) {
      auto *volume = MORVEK_VFS_VOLUME(l->data);
      // Only removable volumes are offered, and discs are left out because these entries copy
      // files straight to the mount point.
      if (!morvek_vfs_volume_is_removable(volume) || morvek_vfs_volume_is_disc(volume)) continue;
      std::string name = printf_string("morvek-launcher-sendto%d-%p", counter, (void *)launcher);
      const char *label = morvek_vfs_volume_get_name(volume);
      GtkAction *action = new_handler_action(launcher, name, label, tooltip_for(label).c_str(), G_OBJECT(volume),
                                             morvek_vfs_volume_lookup_icon_name(volume, theme));
      g_signal_connect(action, "activate", G_CALLBACK(volume_activated), launcher);
      add_ui(launcher, "/sendto-menu/placeholder-sendto-actions", name.c_str());
    }
    // The handlers come with references that are released after the loop; each action has taken
    // its own by then.
    GList *handlers = morvek_sendto_model_get_matching(priv->sendto_model.get(), priv->selected_list);
    for (GList *l = handlers; l; l = l->next, counter++) {
      auto *handler = MORVEK_VFS_MIME_HANDLER(l->data);
      std::string name = printf_string("morvek-launcher-sendto%d-%p", counter, (void *)launcher);
      const char *label = morvek_vfs_mime_handler_get_name(handler);
      GtkAction *action = new_handler_action(launcher, name, label, tooltip_for(label).c_str(), G_OBJECT(handler),
                                             morvek_vfs_mime_handler_lookup_icon_name(handler, theme));
      g_signal_connect(action, "activate", G_CALLBACK(action_activated), launcher);
      add_ui(launcher, "/sendto-menu/placeholder-sendto-actions", name.c_str());
    }
    g_list_free_full(handlers, g_object_unref);
  }
  return G_SOURCE_REMOVE;
}

// Uses the handler stored on the action if there is one. Otherwise a single folder follows the
// window preference, several folders open in new windows, and the remaining files are executed or
// handed to their default applications.
void open_selection(MorvekLauncher *launcher, GtkAction *action) {
  MorvekLauncherPrivate *priv = launcher->priv;
  if (priv->selected.empty()) return;
  RefPtr<MorvekLauncher> hold(launcher);
  // The selection may change while programs start or dialogs run.
  std::vector<RefPtr<MorvekFile>> held = priv->selected;
  std::vector<MorvekFile *> files;
  for (const auto &f : held) files.push_back(f.get());

  auto *handler =
      action ? static_cast<MorvekVfsMimeHandler *>(g_object_get_data(G_OBJECT(action), handler_key)) : nullptr;
  if (handler) {
    // The action's data may be replaced by an update while the handler is being started, so it
    // needs a reference beyond the action's own.
    RefPtr<MorvekVfsMimeHandler> keep(handler);
    exec_handler(launcher, handler, files);
    return;
  }
  if (files.size() == 1 && morvek_file_is_directory(files[0])) {
    // A one-element list on the stack is enough, because the callee copies the files it needs
    // before anything can run.
    GList one = {files[0], nullptr, nullptr};
    if (morvek_preferences_get_boolean("always-new-window"))
      morvek_launcher_open_in_new_windows(launcher, &one);
    else
      morvek_launcher_open_in_same_window(launcher, &one);
    return;
  }

  GList *directories = nullptr;
  // Files are handled after the folders, so a mixed selection opens its folders first and then
  // goes on with the rest.
  std::vector<MorvekFile *> others;
  for (MorvekFile *file : files) {
    if (morvek_file_is_directory(file))
      directories = g_list_append(directories, file);
    else
      others.push_back(file);
  }
  if (directories) morvek_launcher_open_in_new_windows(launcher, directories);
  g_list_free(directories);
  if (others.empty()) return;

  // Executing needs every file to be executable. A script selected together with a text file is
  // not run; both go to their default applications.
  bool all_executable = true;
  for (MorvekFile *file : others)
    if (!morvek_file_is_executable(file)) all_executable = false;
  if (all_executable) {
    for (MorvekFile *file : others) {
      GError *error = nullptr;
      if (!morvek_file_execute(file, widget_screen(launcher), nullptr, &error)) {
        show_error(launcher, error,
                   printf_string(_("Failed to execute file \"%s\""), morvek_file_get_display_name(file)));
        g_error_free(error);
        // The first failure ends the run, so a selection of many broken programs shows one error
        // and not a series.
        return;
      }
    }
    return;
  }

  // Collects the files that share a default application, so it is started once with all of them.
  // Text files a and c around an image b give two groups, {a, c} and {b}, and two launches.
  struct Group {
    RefPtr<MorvekVfsMimeApplication> application;
    std::vector<MorvekFile *> files;
  };
  std::vector<Group> groups;
  MorvekVfsMimeDatabase *database = morvek_vfs_mime_database_get_default();
  MorvekFile *without_default = nullptr;
  for (MorvekFile *file : others) {
    MorvekVfsMimeInfo *info = morvek_file_get_mime_info(file);
    auto application = RefPtr<MorvekVfsMimeApplication>::adopt(
        info ? morvek_vfs_mime_database_get_default_application(database, info) : nullptr);
    if (!application) {
      without_default = file;
      break;
    }
    Group *group = nullptr;
    // Compares with the equality function and not by pointer, since separate lookups may return
    // different objects for one application.
    for (Group &g : groups)
      if (morvek_vfs_mime_application_equal(g.application.get(), application.get())) group = &g;
    if (!group) {
      groups.push_back({application, {}});
      // The pointer into the vector is used before the next push_back, which could move the
      // groups.
      group = &groups.back();
    }
    group->files.push_back(file);
  }
  g_object_unref(database);
  if (without_default) {
    if (open_with_func)
      open_with_func(without_default, priv->widget);
    else
      show_error(launcher, nullptr,
                 printf_string(_("Failed to open file \"%s\""), morvek_file_get_display_name(without_default)));
  }
  for (Group &g : groups) exec_handler(launcher, MORVEK_VFS_MIME_HANDLER(g.application.get()), g.files);
}

void open_activated(GtkAction *action, gpointer user_data) { open_selection(MORVEK_LAUNCHER(user_data), action); }

// The pointers are borrowed from the selection and are good only until it changes, so
// sendto_desktop_activated turns them into path references at once.
std::vector<MorvekFile *> borrowed_selection(MorvekLauncher *launcher) {
  std::vector<MorvekFile *> files;
  for (const auto &f : launcher->priv->selected) files.push_back(f.get());
  return files;
}

void open_in_new_window_activated(GtkAction *, gpointer user_data) {
  auto *launcher = MORVEK_LAUNCHER(user_data);
  morvek_launcher_open_in_new_windows(launcher, launcher->priv->selected_list);
}

void open_in_same_window_activated(GtkAction *, gpointer user_data) {
  auto *launcher = MORVEK_LAUNCHER(user_data);
  morvek_launcher_open_in_same_window(launcher, launcher->priv->selected_list);
}

void open_with_other_activated(GtkAction *, gpointer user_data) {
  auto *launcher = MORVEK_LAUNCHER(user_data);
  MorvekLauncherPrivate *priv = launcher->priv;
  if (priv->selected.empty()) return;
  // Keeps the file alive while the chooser runs, as the selection may change in the meantime.
  RefPtr<MorvekFile> file = priv->selected.front();
  if (open_with_func)
    open_with_func(file.get(), priv->widget);
  else
    show_error(launcher, nullptr,
               printf_string(_("Failed to open file \"%s\""), morvek_file_get_display_name(file.get())));
}

void sendto_desktop_activated(GtkAction *, gpointer user_data) {
  auto *launcher = MORVEK_LAUNCHER(user_data);
  MorvekLauncherPrivate *priv = launcher->priv;
  if (priv->selected.empty()) return;
  RefPtr<MorvekLauncher> hold(launcher);
  gchar *desktop_name = g_build_filename("/", g_get_home_dir(), "Desktop", nullptr);
  MorvekVfsPath *desktop = morvek_vfs_path_new(desktop_name, nullptr);
  g_free(desktop_name);
  // If no path can be made from the file name, the folder is resolved relative to the home path
  // instead.
  if (!desktop) {
    MorvekVfsPath *home = morvek_vfs_path_get_for_home();
    desktop = morvek_vfs_path_relative(home, "Desktop");
    morvek_vfs_path_unref(home);
  }
  GList *paths = path_list_of(borrowed_selection(launcher));
  GError *error = nullptr;
  if (!transfer_func) g_set_error_literal(&error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "No application to link files");
  if (error || !transfer_func(priv->widget, paths, desktop, TRUE, &error)) {
    show_error(launcher, error, _("Failed to create links on the desktop"));
    g_clear_error(&error);
  }
  morvek_vfs_path_list_free(paths);
  morvek_vfs_path_unref(desktop);
}

// The volumes affected do not matter, because the update schedules the idle that lists them all
// anew.
void volumes_changed(MorvekVfsVolumeManager *, GList *, gpointer user_data) { update(MORVEK_LAUNCHER(user_data)); }

// Lets go of the reference when the widget is destroyed, so that the launcher does not keep a dead
// widget as a dialog parent.
void widget_destroyed(GtkWidget *, gpointer user_data) {
  morvek_launcher_set_widget(MORVEK_LAUNCHER(user_data), nullptr);
}

// Interface implementations.
MorvekFile *get_current_directory(MorvekNavigator *navigator) {
  return MORVEK_LAUNCHER(navigator)->priv->current_directory.get();
}

void set_current_directory(MorvekNavigator *navigator, MorvekFile *directory) {
  auto *launcher = MORVEK_LAUNCHER(navigator);
  // Setting the same directory again gives no notification, which keeps two objects bound to each
  // other's property from looping.
  if (launcher->priv->current_directory.get() == directory) return;
  launcher->priv->current_directory = RefPtr<MorvekFile>(directory);
  g_object_notify(G_OBJECT(launcher), "current-directory");
}

GList *get_selected_files(MorvekComponent *component) { return MORVEK_LAUNCHER(component)->priv->selected_list; }

void set_selected_files(MorvekComponent *component, GList *files) {
  auto *launcher = MORVEK_LAUNCHER(component);
  MorvekLauncherPrivate *priv = launcher->priv;
  // Compares the two lists by pointer and order. Both must end together to count as equal: with
  // (A, B) against (A) one list still has B left, so the selection is replaced. An unchanged
  // selection costs no menu rebuild.
  GList *a = priv->selected_list, *b = files;
  while (a && b && a->data == b->data) a = a->next, b = b->next;
  if (!a && !b) return;
  g_list_free(priv->selected_list);
  priv->selected_list = nullptr;
  priv->selected.clear();
  for (GList *l = files; l; l = l->next) {
    priv->selected.emplace_back(MORVEK_FILE(l->data));
    // This list takes no references of its own; the vector entry added just before holds the file.
    priv->selected_list = g_list_prepend(priv->selected_list, l->data);
  }
  priv->selected_list = g_list_reverse(priv->selected_list);
  update(launcher);
  g_object_notify(G_OBJECT(launcher), "selected-files");
}

GtkUIManager *get_ui_manager(MorvekComponent *component) { return MORVEK_LAUNCHER(component)->priv->ui_manager.get(); }

void set_ui_manager(MorvekComponent *component, GtkUIManager *ui_manager) {
  auto *launcher = MORVEK_LAUNCHER(component);
  MorvekLauncherPrivate *priv = launcher->priv;
  if (priv->ui_manager.get() == ui_manager) return;
  if (priv->ui_manager) {
    // Items are removed from the old manager before the action group they refer to. Zeroing the
    // ids afterwards keeps them from being used with another manager, where they would mean
    // nothing.
    if (priv->ui_addons_merge_id) gtk_ui_manager_remove_ui(priv->ui_manager.get(), priv->ui_addons_merge_id);
    if (priv->ui_merge_id) gtk_ui_manager_remove_ui(priv->ui_manager.get(), priv->ui_merge_id);
    gtk_ui_manager_remove_action_group(priv->ui_manager.get(), priv->action_group.get());
    priv->ui_addons_merge_id = priv->ui_merge_id = 0;
  }
  priv->ui_manager = RefPtr<GtkUIManager>(ui_manager);
  if (ui_manager) {
    gtk_ui_manager_insert_action_group(ui_manager, priv->action_group.get(), -1);
    GError *error = nullptr;
    priv->ui_merge_id = gtk_ui_manager_add_ui_from_string(ui_manager, ui_description, -1, &error);
    // The description is a constant in the program, so a failed merge is a programming error, and
    // g_error ends the process.
    if (!priv->ui_merge_id) g_error("Failed to merge MorvekLauncher menus: %s", error->message);
    update(launcher);
  }
  g_object_notify(G_OBJECT(launcher), "ui-manager");
}

}  // namespace

static void morvek_launcher_navigator_init(MorvekNavigatorIface *iface) {
  iface->get_current_directory = get_current_directory;
  iface->set_current_directory = set_current_directory;
}

static void morvek_launcher_component_init(MorvekComponentIface *iface) {
  iface->get_selected_files = get_selected_files;
  iface->set_selected_files = set_selected_files;
  iface->get_ui_manager = get_ui_manager;
  iface->set_ui_manager = set_ui_manager;
}

static void morvek_launcher_init(MorvekLauncher *launcher) {
  auto *priv = static_cast<MorvekLauncherPrivate *>(morvek_launcher_get_instance_private(launcher));
  launcher->priv = priv;

  priv->icon_factory = RefPtr<GtkIconFactory>::adopt(gtk_icon_factory_new());
  // Makes the stock ids inserted later resolvable for any widget, since stock lookup goes through
  // the default factories. finalize has to undo this.
  gtk_icon_factory_add_default(priv->icon_factory.get());

  GtkActionGroup *group = gtk_action_group_new("MorvekLauncher");
  priv->action_group = RefPtr<GtkActionGroup>::adopt(group);
  // Must come before the actions are added, as the group translates labels and tooltips while
  // adding them.
  gtk_action_group_set_translation_domain(group, GETTEXT_PACKAGE);
  // The array may live on the stack because the group copies what it needs. sendto-desktop has an
  // empty label here; sendto_idle fills it in, with the singular or plural form that suits the
  // selection.
  const GtkActionEntry entries[] = {
      {"open", GTK_STOCK_OPEN, N_("_Open"), "<control>O", nullptr, G_CALLBACK(open_activated)},
      {"open-in-new-window", nullptr, N_("Open in New Window"), "<control><shift>O",
       N_("Open the selected directory in a new window"), G_CALLBACK(open_in_new_window_activated)},
      {"open-in-same-window", nullptr, N_("Open in Same Window"), nullptr,
       N_("Open the selected directory in the same window"), G_CALLBACK(open_in_same_window_activated)},
      {"open-with-other", nullptr, N_("Open With Other _Application..."), nullptr,
       N_("Choose another application with which to open the selected file"), G_CALLBACK(open_with_other_activated)},
      {"open-with-menu", nullptr, N_("Open With"), nullptr, nullptr, nullptr},
      {"open-with-other-in-menu", nullptr, N_("Open With Other _Application..."), nullptr,
       N_("Choose another application with which to open the selected file"), G_CALLBACK(open_with_other_activated)},
      {"sendto-desktop", "morvek-desktop", "", nullptr, nullptr, G_CALLBACK(sendto_desktop_activated)},
  };
  gtk_action_group_add_actions(group, entries, G_N_ELEMENTS(entries), launcher);
  priv->action_open = gtk_action_group_get_action(group, "open");
  priv->action_open_with_other = gtk_action_group_get_action(group, "open-with-other");
  priv->action_open_in_new_window = gtk_action_group_get_action(group, "open-in-new-window");
  priv->action_open_in_same_window = gtk_action_group_get_action(group, "open-in-same-window");
  priv->action_open_with_other_in_menu = gtk_action_group_get_action(group, "open-with-other-in-menu");

  priv->volume_manager = RefPtr<MorvekVfsVolumeManager>::adopt(morvek_vfs_volume_manager_get_default());
  // These connections take no reference to the launcher, so finalize disconnects them; the manager
  // can outlive the launcher.
  g_signal_connect(priv->volume_manager.get(), "volumes-added", G_CALLBACK(volumes_changed), launcher);
  g_signal_connect(priv->volume_manager.get(), "volumes-removed", G_CALLBACK(volumes_changed), launcher);
  priv->sendto_model = RefPtr<MorvekSendtoModel>::adopt(morvek_sendto_model_get_default());
}

// Can run more than once: each setter returns early when its value is already null. The UI manager
// goes before the selection, so the update caused by clearing the selection returns at once and
// schedules no new idle.
static void morvek_launcher_dispose(GObject *object) {
  auto *launcher = MORVEK_LAUNCHER(object);
  morvek_navigator_set_current_directory(MORVEK_NAVIGATOR(launcher), nullptr);
  morvek_component_set_ui_manager(MORVEK_COMPONENT(launcher), nullptr);
  morvek_launcher_set_widget(launcher, nullptr);
  morvek_component_set_selected_files(MORVEK_COMPONENT(launcher), nullptr);
  G_OBJECT_CLASS(morvek_launcher_parent_class)->dispose(object);
}

// Takes back what would otherwise call into or point at freed memory: the pending idle and the
// volume signals. Chaining up comes last because priv is used until then.
static void morvek_launcher_finalize(GObject *object) {
  auto *launcher = MORVEK_LAUNCHER(object);
  MorvekLauncherPrivate *priv = launcher->priv;
  if (priv->screen) g_object_unref(priv->screen);
  if (priv->sendto_idle_id) g_source_remove(priv->sendto_idle_id);
  gtk_icon_factory_remove_default(priv->icon_factory.get());
  g_signal_handlers_disconnect_by_data(priv->volume_manager.get(), launcher);
  g_list_free(priv->selected_list);
  G_OBJECT_CLASS(morvek_launcher_parent_class)->finalize(object);
}

static void morvek_launcher_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  auto *launcher = MORVEK_LAUNCHER(object);
  switch (prop_id) {
    case PROP_CURRENT_DIRECTORY:
      g_value_set_object(value, get_current_directory(MORVEK_NAVIGATOR(launcher)));
      break;
    case PROP_SELECTED_FILES:
      g_value_set_boxed(value, get_selected_files(MORVEK_COMPONENT(launcher)));
      break;
    case PROP_UI_MANAGER:
      g_value_set_object(value, get_ui_manager(MORVEK_COMPONENT(launcher)));
      break;
    case PROP_WIDGET:
      g_value_set_object(value, morvek_launcher_get_widget(launcher));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

static void morvek_launcher_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  auto *launcher = MORVEK_LAUNCHER(object);
  switch (prop_id) {
    case PROP_CURRENT_DIRECTORY:
      set_current_directory(MORVEK_NAVIGATOR(launcher), MORVEK_FILE(g_value_get_object(value)));
      break;
    case PROP_SELECTED_FILES:
      set_selected_files(MORVEK_COMPONENT(launcher), static_cast<GList *>(g_value_get_boxed(value)));
      break;
    case PROP_UI_MANAGER:
      set_ui_manager(MORVEK_COMPONENT(launcher), GTK_UI_MANAGER(g_value_get_object(value)));
      break;
    case PROP_WIDGET:
      morvek_launcher_set_widget(launcher, GTK_WIDGET(g_value_get_object(value)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

static void morvek_launcher_class_init(MorvekLauncherClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->dispose = morvek_launcher_dispose;
  gobject_class->finalize = morvek_launcher_finalize;
  gobject_class->get_property = morvek_launcher_get_property;
  gobject_class->set_property = morvek_launcher_set_property;
  // These three properties are declared by the navigator and component interfaces, so only
  // "widget" is installed as the launcher's own.
  g_object_class_override_property(gobject_class, PROP_CURRENT_DIRECTORY, "current-directory");
  g_object_class_override_property(gobject_class, PROP_SELECTED_FILES, "selected-files");
  g_object_class_override_property(gobject_class, PROP_UI_MANAGER, "ui-manager");
  g_object_class_install_property(
      gobject_class, PROP_WIDGET,
      g_param_spec_object("widget", "widget", "widget", GTK_TYPE_WIDGET, static_cast<GParamFlags>(G_PARAM_READWRITE)));
}

MorvekLauncher *morvek_launcher_new(gboolean no_navigation, GdkScreen *screen) {
  MK_RETURN_VAL_IF_FAIL(screen == nullptr || GDK_IS_SCREEN(screen), nullptr);
  auto *launcher = MORVEK_LAUNCHER(g_object_new(MORVEK_TYPE_LAUNCHER, nullptr));
  // Setting this after construction is early enough, since no menu is built before a UI manager is
  // set. The screen is referenced here and released in finalize.
  launcher->priv->no_navigation = no_navigation;
  if (screen) launcher->priv->screen = GDK_SCREEN(g_object_ref(screen));
  return launcher;
}

GtkWidget *morvek_launcher_get_widget(MorvekLauncher *launcher) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_LAUNCHER(launcher), nullptr);
  return launcher->priv->widget;
}

// Keeps a reference and watches "destroy", which calls back in with null. The old handler is
// disconnected before its reference is dropped, as the widget may be freed by that unref.
void morvek_launcher_set_widget(MorvekLauncher *launcher, GtkWidget *widget) {
  MK_RETURN_IF_FAIL(MORVEK_IS_LAUNCHER(launcher));
  MK_RETURN_IF_FAIL(widget == nullptr || GTK_IS_WIDGET(widget));
  MorvekLauncherPrivate *priv = launcher->priv;
  if (priv->widget == widget) return;
  if (priv->widget) {
    g_signal_handlers_disconnect_by_func(priv->widget, (gpointer)widget_destroyed, launcher);
    g_object_unref(priv->widget);
  }
  priv->widget = widget;
  if (widget) {
    g_object_ref(widget);
    g_signal_connect(widget, "destroy", G_CALLBACK(widget_destroyed), launcher);
  }
  g_object_notify(G_OBJECT(launcher), "widget");
}

void morvek_launcher_open_file(MorvekLauncher *launcher, MorvekFile *file, gboolean same_window) {
  MK_RETURN_IF_FAIL(MORVEK_IS_LAUNCHER(launcher));
  MK_RETURN_IF_FAIL(MORVEK_IS_FILE(file));
  GList one = {file, nullptr, nullptr};
  if (same_window)
    morvek_launcher_open_in_same_window(launcher, &one);
  else
    morvek_launcher_open_in_new_windows(launcher, &one);
}

// Asks first when there is more than one file and then opens a window for each folder, skipping
// entries that are not folders. A failure is reported for that folder and the loop goes on with
// the next one.
void morvek_launcher_open_in_new_windows(MorvekLauncher *launcher, GList *files) {
  MK_RETURN_IF_FAIL(MORVEK_IS_LAUNCHER(launcher));
  MorvekLauncherPrivate *priv = launcher->priv;
  RefPtr<MorvekLauncher> hold(launcher);
  // The list may be the selection itself, which a nested main loop can change.
  std::vector<RefPtr<MorvekFile>> list;
  for (GList *l = files; l; l = l->next) list.emplace_back(MORVEK_FILE(l->data));
  const guint n = list.size();
  if (n > 1) {
    GtkWidget *toplevel = priv->widget ? gtk_widget_get_toplevel(priv->widget) : nullptr;
    GtkWidget *dialog = gtk_message_dialog_new(
        GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
        GTK_BUTTONS_NONE, "%s", _("Are you sure you want to open all folders?"));
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog),
                                             ngettext("This will open %d separate file manager window.",
                                                      "This will open %d separate file manager windows.", n),
                                             (int)n);
    gchar *label = g_strdup_printf(ngettext("Open %d New Window", "Open %d New Windows", n), (int)n);
    gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), label, GTK_RESPONSE_YES);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
    g_free(label);
    // The question goes with its window when that closes during the run; it must stay allocated
    // until it is destroyed here. With the launcher's widget gone, the windows are not wanted.
    const bool had_widget = priv->widget != nullptr;
    RefPtr<GtkWidget> held(dialog);
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Closing the dialog in another way than by the confirming button counts as a refusal. A
    // launcher that had no widget to begin with is not stopped by the second test.
    if (response != GTK_RESPONSE_YES || (had_widget && priv->widget == nullptr)) return;
  }
  // Read after the dialog, since the widget may have changed while it ran. Here the screen given
  // at construction wins over the widget's, the reverse of widget_screen.
  GdkScreen *screen = priv->screen ? priv->screen : (priv->widget ? gtk_widget_get_screen(priv->widget) : nullptr);
  const bool new_process = morvek_preferences_get_boolean("in-new-process");
  for (const auto &file : list) {
    if (!morvek_file_is_directory(file.get())) continue;
    if (new_process) {
      gchar *uri = morvek_vfs_path_dup_uri(morvek_file_get_path(file.get()));
      // The program is started again with the folder's URI as its only argument; GLib copies the
      // arguments, so the URI can be freed straight away.
      gchar *argv[] = {const_cast<gchar *>(morvek_startup_get_program_name()), uri, nullptr};
      g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr);
      g_free(uri);
    } else {
      GError *error = nullptr;
      if (!open_window_func)
        g_set_error_literal(&error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "No application to open windows");
      // An error set for the missing hook short-circuits the call, so the null hook is not called
      // and one branch reports both failures.
      if (error || !open_window_func(file.get(), screen, &error)) {
        show_error(launcher, error,
                   printf_string(_("Failed to open \"%s\""), morvek_file_get_display_name(file.get())));
        g_clear_error(&error);
      }
    }
  }
}

void morvek_launcher_open_in_same_window(MorvekLauncher *launcher, GList *files) {
  MK_RETURN_IF_FAIL(MORVEK_IS_LAUNCHER(launcher));
  MorvekLauncherPrivate *priv = launcher->priv;
  // Navigates in place only for exactly one folder, with a current directory and navigation
  // allowed. Other input, including an empty list, goes to open_in_new_windows, which does nothing
  // for an empty list.
  if (files && !files->next && morvek_file_is_directory(MORVEK_FILE(files->data)) && priv->current_directory &&
      !priv->no_navigation)
    morvek_navigator_change_directory(MORVEK_NAVIGATOR(launcher), MORVEK_FILE(files->data));
  else
    morvek_launcher_open_in_new_windows(launcher, files);
}

// The setters replace the hook for every launcher at once, and passing null restores the fallback
// behaviour.
void _morvek_launcher_set_open_window_func(MorvekLauncherOpenWindowFunc func) { open_window_func = func; }
void _morvek_launcher_set_transfer_func(MorvekLauncherTransferFunc func) { transfer_func = func; }
void _morvek_launcher_set_open_with_func(MorvekLauncherOpenWithFunc func) { open_with_func = func; }
void _morvek_launcher_set_show_error_func(MorvekLauncherShowErrorFunc func) { show_error_func = func; }
