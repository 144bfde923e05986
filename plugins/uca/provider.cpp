/*
 * Turns the user's custom actions into menu actions and runs the chosen one. For each menu request
 * the model names the fitting rows, and each becomes a GtkAction that carries its row reference
 * and a shared launch context as object data. Activation reads both back, lets the model build the
 * argument vector and spawns it in a folder derived from the first file. One child watch at a time
 * reports the end of the newest command to the file monitor, while earlier ones just reap their
 * process. A second interface adds the entry that opens the chooser.
 */
#include "plugins/uca/provider.h"

#include <gdk/gdk.h>
#include <glib/gi18n-lib.h>

#include "dialogs/dialogs.h"
#include "extensions/plugin-types.h"
#include "extensions/file-info.h"
#include "extensions/menu-provider.h"
#include "extensions/preferences-provider.h"
#include "plugins/uca/chooser.h"
#include "plugins/uca/model.h"
#include "util/check.h"
#include "vfs/monitor.h"
#include "vfs/path.h"

struct _MorvekUcaProvider {
  GObject __parent__;

  // A reference owned by the provider from provider_init until provider_finalize.
  MorvekUcaModel *model;
  // Number of the last action created; it only grows, so action names do not repeat within one
  // provider.
  gint counter;
  // Working folder of the most recent command and the id of its child watch (-1 for none).
  gchar *child_watch_path;
  gint child_watch_id;
};

namespace {

GType provider_type;
gpointer provider_parent_class;

GQuark row_quark;
GQuark context_quark;
GQuark folder_quark;

// What every action of one menu request shares: the files it was made for and the window (a
// weak pointer, NULL once the window is gone).
struct LaunchContext {
  // One count per action that carries the context; three matching rows give 3, and the third
  // context_unref frees it.
  gint ref_count;
  GList *files;
  GtkWindow *window;
};

LaunchContext *context_new(GList *files, GtkWindow *window) {
  auto *context = g_new0(LaunchContext, 1);
  context->ref_count = 1;
  context->files = morvekx_file_info_list_copy(files);
  context->window = window;
  // GObject stores the address of the window field and writes NULL there when the window is
  // finalised. The context must therefore stay at one address, and context_unref has to withdraw
  // the pointer before freeing the memory.
  if (window != nullptr) g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer *>(&context->window));
  return context;
}

void context_unref(gpointer data) {
  auto *context = static_cast<LaunchContext *>(data);
  if (--context->ref_count > 0) return;
  if (context->window != nullptr)
    g_object_remove_weak_pointer(G_OBJECT(context->window), reinterpret_cast<gpointer *>(&context->window));
  morvekx_file_info_list_free(context->files);
  g_free(context);
}

/* Child watches */

void close_process(GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }

// Runs whenever the watch goes away, either after child_watch has returned or when its callback is
// replaced. A second call does no harm, since the path is then NULL and the id already -1.
void child_watch_destroyed(gpointer data) {
  auto *provider = static_cast<MorvekUcaProvider *>(data);
  g_clear_pointer(&provider->child_watch_path, g_free);
  provider->child_watch_id = -1;
}

// The path is still set here because the destroy notify runs only after this callback returns. It
// is NULL when the command had no local working folder, and then no change is reported.
void child_watch(GPid pid, gint, gpointer data) {
  auto *provider = static_cast<MorvekUcaProvider *>(data);
  // GLib calls the watch from the main loop without the GDK lock, so it is taken here around the
  // monitor work.
  gdk_threads_enter();
  if (provider->child_watch_path != nullptr) {
    if (MorvekVfsPath *path = morvek_vfs_path_new(provider->child_watch_path, nullptr)) {
      MorvekVfsMonitor *monitor = morvek_vfs_monitor_get_default();
      morvek_vfs_monitor_feed(monitor, MORVEK_VFS_MONITOR_EVENT_CHANGED, path);
      g_object_unref(monitor);
      morvek_vfs_path_unref(path);
    }
  }
  close_process(pid, 0, nullptr);
  gdk_threads_leave();
}

// The pending watch of an earlier command only reaps it from now on: a newer command (or none, at
// finalisation) is the one whose end refreshes the views.
void child_watch_make_reaper(MorvekUcaProvider *provider) {
  if (provider->child_watch_id < 0) return;
  if (GSource *source = g_main_context_find_source_by_id(nullptr, guint(provider->child_watch_id)))
    g_source_set_callback(source, G_SOURCE_FUNC(close_process), nullptr, nullptr);
  // Setting the callback ran the old destroy notify; this covers a source already gone.
  child_watch_destroyed(provider);
}

// Blocks in a nested main loop until the user answers; window may be NULL, which leaves the dialog
// without a parent.
void show_launch_error(GtkWindow *window, GtkAction *action, const GError *error) {
  GtkWidget *dialog = gtk_message_dialog_new(window, GtkDialogFlags(GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_MODAL),
                                             GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, _("Failed to launch action \"%s\"."),
                                             gtk_action_get_label(action));
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s.", error->message);
  // The window may close meanwhile and take the dialog with it.
  morvek::WidgetHold held(dialog);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

/* Menu provider */

GList *provider_get_file_actions(MorvekxMenuProvider *menu_provider, GtkWindow *window, GList *files) {
  // Builds the actions for a selection. The context is made only at the first usable row, so a
  // selection without matches allocates none.
  MorvekUcaProvider *provider = MORVEK_UCA_PROVIDER(menu_provider);
  GtkTreeModel *model = GTK_TREE_MODEL(provider->model);
  GList *paths = morvek_uca_model_match(provider->model, files);
  LaunchContext *context = nullptr;
  GList *actions = nullptr;
  // Walking backwards while prepending gives the list in row order without a slow append: rows 0,
  // 2, 5 are visited as 5, 2, 0 and come out as 0, 2, 5.
  for (GList *lp = g_list_last(paths); lp != nullptr; lp = lp->prev) {
    auto *path = static_cast<GtkTreePath *>(lp->data);
    GtkTreeIter iter;
    if (!gtk_tree_model_get_iter(model, &iter, path)) continue;
    gchar *label = nullptr;
    gchar *stock_id = nullptr;
    gchar *tooltip = nullptr;
    gtk_tree_model_get(model, &iter, MORVEK_UCA_MODEL_COLUMN_NAME, &label, MORVEK_UCA_MODEL_COLUMN_STOCK_ID, &stock_id,
                       MORVEK_UCA_MODEL_COLUMN_DESCRIPTION, &tooltip, -1);
    gchar *name = g_strdup_printf("MorvekUca::action-%d", ++provider->counter);
    GtkAction *action = gtk_action_new(name, label, tooltip, stock_id);
    // A row reference follows its row when others are inserted or removed, where a plain path
    // could come to point at another command while the menu is open.
    g_object_set_qdata_full(G_OBJECT(action), row_quark, gtk_tree_row_reference_new(model, path),
                            reinterpret_cast<GDestroyNotify>(gtk_tree_row_reference_free));
    if (context == nullptr)
      context = context_new(files, window);
    else
      context->ref_count++;
    g_object_set_qdata_full(G_OBJECT(action), context_quark, context, context_unref);
    // The closure owns a reference to the provider, released when the closure goes, so the
    // provider outlives every action it handed out. Swapping passes the provider first and the
    // action second, as morvek_uca_provider_activated expects.
    g_signal_connect_data(action, "activate", G_CALLBACK(morvek_uca_provider_activated), g_object_ref(provider),
                          reinterpret_cast<GClosureNotify>(reinterpret_cast<void (*)(void)>(g_object_unref)),
                          G_CONNECT_SWAPPED);
    actions = g_list_prepend(actions, action);
    g_free(name);
    g_free(label);
    g_free(stock_id);
    g_free(tooltip);
  }
  g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  return actions;
}

// Treats the folder as a selection of one and then marks each action, so that the command starts
// inside the folder and not in its parent.
GList *provider_get_folder_actions(MorvekxMenuProvider *menu_provider, GtkWindow *window, MorvekxFileInfo *folder) {
  // A list node on the stack is enough, since context_new keeps its own copy of the list.
  GList files = {folder, nullptr, nullptr};
  GList *actions = morvekx_menu_provider_get_file_actions(menu_provider, window, &files);
  for (GList *lp = actions; lp != nullptr; lp = lp->next)
    g_object_set_qdata(G_OBJECT(lp->data), folder_quark, GINT_TO_POINTER(TRUE));
  return actions;
}

void menu_provider_init(gpointer g_iface, gpointer) {
  auto *iface = static_cast<MorvekxMenuProviderIface *>(g_iface);
  iface->get_file_actions = provider_get_file_actions;
  iface->get_folder_actions = provider_get_folder_actions;
}

/* Preferences provider */

void manage_actions(GtkAction *, GtkWindow *window) {
  GtkWidget *chooser = GTK_WIDGET(g_object_new(MORVEK_UCA_TYPE_CHOOSER, nullptr));
  gtk_window_set_transient_for(GTK_WINDOW(chooser), window);
  gtk_widget_show(chooser);
}

GList *provider_get_actions(MorvekxPreferencesProvider *, GtkWindow *window) {
  GtkAction *action =
      gtk_action_new("MorvekUca::manage-actions", _("Configure c_ustom actions..."),
                     _("Setup custom actions that will appear in the file managers context menus"), nullptr);
  // Tied to the window, so that the action cannot open a chooser for a window that is gone.
  GClosure *closure = g_cclosure_new_object(G_CALLBACK(manage_actions), G_OBJECT(window));
  g_signal_connect_closure(action, "activate", closure, FALSE);
  return g_list_prepend(nullptr, action);
}

void preferences_provider_init(gpointer g_iface, gpointer) {
  static_cast<MorvekxPreferencesProviderIface *>(g_iface)->get_actions = provider_get_actions;
}

/* Object */

void provider_finalize(GObject *object) {
  MorvekUcaProvider *provider = MORVEK_UCA_PROVIDER(object);
  // The watch holds a bare provider pointer without a reference, so it must be detached before the
  // memory goes; the process is still reaped afterwards.
  child_watch_make_reaper(provider);
  g_object_unref(provider->model);
  G_OBJECT_CLASS(provider_parent_class)->finalize(object);
}

void provider_class_init(gpointer klass, gpointer) {
  provider_parent_class = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = provider_finalize;
  // The quarks are set in class initialisation, which runs before the first instance exists and so
  // before any action can use them.
  row_quark = g_quark_from_static_string("morvek-uca-row");
  context_quark = g_quark_from_static_string("morvek-uca-context");
  folder_quark = g_quark_from_static_string("morvek-uca-folder");
}

void provider_init(GTypeInstance *instance, gpointer) {
  MorvekUcaProvider *provider = reinterpret_cast<MorvekUcaProvider *>(instance);
  provider->model = morvek_uca_model_get_default();
  // Zero-filled instance memory would leave 0 here, which child_watch_make_reaper would take for a
  // pending watch, as it skips only negative ids.
  provider->child_watch_id = -1;
}

}  // namespace

// Returns 0 until morvek_uca_provider_register_type has run, so registration must come before any
// use of the type macros.
GType morvek_uca_provider_get_type(void) { return provider_type; }

void morvek_uca_provider_register_type(MorvekxProviderPlugin *plugin) {
  static const GInterfaceInfo menu_provider_info = {menu_provider_init, nullptr, nullptr};
  static const GInterfaceInfo preferences_provider_info = {preferences_provider_init, nullptr, nullptr};
  provider_type =
      morvekx::register_plugin_class(plugin, G_TYPE_OBJECT, "MorvekUcaProvider", sizeof(MorvekUcaProviderClass),
                                     provider_class_init, sizeof(MorvekUcaProvider), provider_init);
  morvekx_provider_plugin_add_interface(plugin, provider_type, MORVEKX_TYPE_MENU_PROVIDER, &menu_provider_info);
  morvekx_provider_plugin_add_interface(plugin, provider_type, MORVEKX_TYPE_PREFERENCES_PROVIDER,
                                        &preferences_provider_info);
}

// Runs the row's command as it stands now, not as it was when the menu was built, because the row
// is read from the model again. A row deleted meanwhile makes the activation do nothing.
void morvek_uca_provider_activated(MorvekUcaProvider *uca_provider, GtkAction *action) {
  // clang-format off
  MK_RETURN_IF_FAIL(MORVEK_UCA_IS_PROVIDER (uca_provider));
  MK_RETURN_IF_FAIL(GTK_IS_ACTION (action));
  // clang-format on
  auto *row = static_cast<GtkTreeRowReference *>(g_object_get_qdata(G_OBJECT(action), row_quark));
  if (row == nullptr || !gtk_tree_row_reference_valid(row)) return;
  auto *context = static_cast<LaunchContext *>(g_object_get_qdata(G_OBJECT(action), context_quark));
  GtkWindow *window = context != nullptr ? context->window : nullptr;
  GList *files = context != nullptr ? context->files : nullptr;

  GtkTreeIter iter;
  GtkTreePath *path = gtk_tree_row_reference_get_path(row);
  // The result needs no test, as the reference was found valid just above and nothing has changed
  // the model since.
  gtk_tree_model_get_iter(GTK_TREE_MODEL(uca_provider->model), &iter, path);
  gtk_tree_path_free(path);

  GError *error = nullptr;
  gint argc = 0;
  gchar **argv = nullptr;
  if (morvek_uca_model_parse_argv(uca_provider->model, &iter, files, &argc, &argv, &error)) {
    gchar *working_directory = nullptr;
    if (files != nullptr) {
      gchar *uri = morvekx_file_info_get_uri(MORVEKX_FILE_INFO(files->data));
      // NULL for a URI that is not a local file; the command then inherits the program's current
      // folder and its end reports no change.
      gchar *filename = g_filename_from_uri(uri, nullptr, nullptr);
      g_free(uri);
      // For a selected /home/user/a.txt the command starts in /home/user. For the marked folder
      // /home/user/docs it starts in /home/user/docs itself.
      if (filename != nullptr && g_object_get_qdata(G_OBJECT(action), folder_quark) == nullptr) {
        working_directory = g_path_get_dirname(filename);
        g_free(filename);
      } else {
        working_directory = filename;
      }
    }
    GPid pid;
    // Without the do-not-reap flag GLib would reap the child itself and the watch below could not
    // follow it.
    if (g_spawn_async(working_directory, argv, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                      nullptr, nullptr, &pid, &error)) {
      // Must come before the two assignments below: detaching the old watch clears both fields,
      // which would wipe the new id and path.
      child_watch_make_reaper(uca_provider);
      // In GLib a larger number means less urgent, so at 300 the watch is served after default
      // idle work at 200.
      uca_provider->child_watch_id =
          gint(g_child_watch_add_full(300, pid, child_watch, uca_provider, child_watch_destroyed));
      // The provider takes over the string, and child_watch_destroyed frees it; only a failed
      // spawn frees it here.
      uca_provider->child_watch_path = working_directory;
    } else {
      g_free(working_directory);
    }
    g_strfreev(argv);
  }
  // Reached with an error from either step, building the argument vector or spawning, so both end
  // in the same dialog.
  if (error != nullptr) {
    show_launch_error(window, action, error);
    g_error_free(error);
  }
}
