/*
 * Keeps a shortcuts tree view in a scrolled window and offers it through the navigator, component
 * and side pane interfaces. The interface methods and the property handlers end in the same three
 * setters, for the folder, the selected files and the UI manager, which store their own references
 * and emit a notify. The folder setter drives the view's selection, while a row the user opens
 * goes the other way, to the navigator's change-directory call. The selected files decide how the
 * Send To action looks, and its handler adds them to the shared shortcuts model. Dispose passes
 * null through these setters.
 */
#include "window/shortcuts-pane.h"

#include <glib/gi18n.h>

#include "browser/shortcuts-model.h"
#include "util/gobject.h"
#include "util/ref-ptr.h"
#include "window/shortcuts-view.h"
#include "window/window-bookmarks.h"

using morvek::ObjectListPtr;
using morvek::RefPtr;

namespace {

enum { PROP_0, PROP_CURRENT_DIRECTORY, PROP_SELECTED_FILES, PROP_SHOW_HIDDEN, PROP_UI_MANAGER };

// The same action is merged at two places, the Send To submenu of the menu bar and that of the
// file context menu. The nesting repeats the names of those menus, since merging goes by name.
constexpr char kUi[] =
    "<ui>"
    "<menubar name='main-menu'><menu action='file-menu'><menu action='sendto-menu'>"
    "<placeholder name='placeholder-sendto-sidepane'><menuitem action='sendto-shortcuts'/></placeholder>"
    "</menu></menu></menubar>"
    "<popup name='file-context-menu'><menu action='sendto-menu'>"
    "<placeholder name='placeholder-sendto-sidepane'><menuitem action='sendto-shortcuts'/></placeholder>"
    "</menu></popup>"
    "</ui>";

}  // namespace

struct _MorvekShortcutsPane {
  GtkScrolledWindow __parent__;
};
struct _MorvekShortcutsPaneClass {
  GtkScrolledWindowClass __parent__;
};

struct MorvekShortcutsPanePrivate {
  RefPtr<MorvekFile> current_directory;
  ObjectListPtr selected_files;
  RefPtr<GtkActionGroup> action_group;
  RefPtr<GtkUIManager> ui_manager;
  // Handle of the merged menu text, valid only in the manager that gave it out; 0 while nothing is
  // merged.
  guint ui_merge_id = 0;
  // Borrowed: the scrolled window owns the view once it has been added as its child.
  GtkWidget *view = nullptr;
};

static void navigator_init(gpointer g_iface, gpointer);
static void component_init(gpointer g_iface, gpointer);
static void side_pane_init(gpointer g_iface, gpointer);

// Runs while the type is being registered. The interfaces have to be attached before class_init,
// because g_object_class_override_property looks the property names up in them.
static void add_interfaces(GType type) {
  const GInterfaceInfo navigator = {navigator_init, nullptr, nullptr};
  const GInterfaceInfo component = {component_init, nullptr, nullptr};
  const GInterfaceInfo side_pane = {side_pane_init, nullptr, nullptr};
  g_type_add_interface_static(type, MORVEK_TYPE_NAVIGATOR, &navigator);
  g_type_add_interface_static(type, MORVEK_TYPE_COMPONENT, &component);
  g_type_add_interface_static(type, MORVEK_TYPE_SIDE_PANE, &side_pane);
}

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE_AND_CODE(MorvekShortcutsPane, morvek_shortcuts_pane, GTK_TYPE_SCROLLED_WINDOW,
                                             MorvekShortcutsPanePrivate, add_interfaces(g_define_type_id))

static MorvekShortcutsPanePrivate *priv_of(MorvekShortcutsPane *pane) {
  return morvek_shortcuts_pane_get_instance_private(pane);
}

// Stores the folder and moves the view's selection to its row. Selecting this way emits no
// shortcut-activated, since the view sends that only when a row is opened, so following the window
// does not start another navigation.
static void set_current_directory(MorvekShortcutsPane *pane, MorvekFile *directory) {
  MorvekShortcutsPanePrivate *priv = priv_of(pane);
  // The same pointer, null included, changes nothing and sends no notify. A repeated dispose
  // relies on this: the folder is null by then, so the child view, which may be gone, is not
  // touched.
  if (priv->current_directory.get() == directory) return;
  priv->current_directory = RefPtr<MorvekFile>(directory);
  if (directory)
    morvek_shortcuts_view_select_by_file(MORVEK_SHORTCUTS_VIEW(priv->view), directory);
  else
    gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(priv->view)));
  g_object_notify(G_OBJECT(pane), "current-directory");
}

// Replaces the selection and works out from it whether the Send To action is shown, how it is
// worded and whether it can be clicked. With two folders of which one is already a shortcut, n is
// 2, the label takes its plural form and the action stays sensitive; once both are shortcuts it is
// still shown but greyed.
static void set_selected_files(MorvekShortcutsPane *pane, GList *files) {
  MorvekShortcutsPanePrivate *priv = priv_of(pane);
  // The caller may hand back our own list (the refresh after adding), so copy before releasing.
  GList *copy = g_list_copy_deep(
      files, [](gconstpointer file, gpointer) -> gpointer { return g_object_ref(G_OBJECT(file)); }, nullptr);
  priv->selected_files.reset(copy);

  // An empty selection counts as not all folders, which hides the action.
  bool all_folders = files != nullptr;
  bool any_new = false;
  guint n = 0;
  RefPtr<MorvekShortcutsModel> model = RefPtr<MorvekShortcutsModel>::adopt(morvek_shortcuts_model_get_default());
  // The loop goes on after the first new folder because n must count them all for the plural form.
  // A non-folder ends it early, and n is then not used.
  for (GList *l = copy; l && all_folders; l = l->next, ++n) {
    MorvekFile *file = MORVEK_FILE(l->data);
    if (!morvek_file_is_directory(file)) {
      all_folders = false;
      break;
    }
    GtkTreeIter iter;
    if (!morvek_shortcuts_model_iter_for_file(model.get(), file, &iter)) any_new = true;
  }
  GtkAction *action = gtk_action_group_get_action(priv->action_group.get(), "sendto-shortcuts");
  gtk_action_set_visible(action, all_folders);
  if (all_folders) {
    g_object_set(action, "label", ngettext("Side Pane (Create Shortcut)", "Side Pane (Create Shortcuts)", n), "tooltip",
                 ngettext("Add the selected folder to the shortcuts side pane",
                          "Add the selected folders to the shortcuts side pane", n),
                 nullptr);
    gtk_action_set_sensitive(action, any_new);
  }
  g_object_notify(G_OBJECT(pane), "selected-files");
}

// Appends the selected folders to the model one at a time and stops at the first that cannot be
// saved, so one failure gives one message. Folders added before it stay.
static void sendto_shortcuts(GtkAction *, MorvekShortcutsPane *pane) {
  MorvekShortcutsPanePrivate *priv = priv_of(pane);
  RefPtr<MorvekShortcutsModel> model = RefPtr<MorvekShortcutsModel>::adopt(morvek_shortcuts_model_get_default());
  for (GList *l = priv->selected_files.get(); l; l = l->next) {
    MorvekFile *file = MORVEK_FILE(l->data);
    if (!morvek_file_is_directory(file)) continue;
    // An index equal to the row count means the place after the last row. It is worked out again
    // for each folder because the model can grow: with 7 rows the first goes to 7, and once it is
    // in, the next goes to 8.
    GtkTreePath *end =
        gtk_tree_path_new_from_indices(gtk_tree_model_iter_n_children(GTK_TREE_MODEL(model.get()), nullptr), -1);
    GError *error = nullptr;
    const gboolean saved = morvek_shortcuts_model_add(model.get(), end, file, &error);
    gtk_tree_path_free(end);
    if (!saved) {
      morvek_window_show_bookmark_save_error(pane, MORVEK_BOOKMARK_CHANGE_ADD, error);
      g_error_free(error);
      break;
    }
  }
  // Runs the setter on the unchanged list to compare it with the model again, which greys the
  // action once each folder has its row.
  set_selected_files(pane, priv->selected_files.get());
}

// Moves the pane's action group and menu text from the old manager to the new one. The old one has
// to be cleaned up while priv still points to it, because the merge id means nothing to another
// manager.
static void set_ui_manager(MorvekShortcutsPane *pane, GtkUIManager *ui_manager) {
  MorvekShortcutsPanePrivate *priv = priv_of(pane);
  if (priv->ui_manager.get() == ui_manager) return;
  if (priv->ui_manager) {
    gtk_ui_manager_remove_ui(priv->ui_manager.get(), priv->ui_merge_id);
    gtk_ui_manager_remove_action_group(priv->ui_manager.get(), priv->action_group.get());
    priv->ui_merge_id = 0;
  }
  priv->ui_manager = RefPtr<GtkUIManager>(ui_manager);
  if (ui_manager) {
    gtk_ui_manager_insert_action_group(ui_manager, priv->action_group.get(), -1);
    GError *error = nullptr;
    priv->ui_merge_id = gtk_ui_manager_add_ui_from_string(ui_manager, kUi, -1, &error);
    // kUi is a constant, so a parse failure is a programming error; g_error ends the program.
    if (priv->ui_merge_id == 0) g_error("Failed to merge MorvekShortcutsPane menus: %s", error->message);
  }
  g_object_notify(G_OBJECT(pane), "ui-manager");
}

static void navigator_init(gpointer g_iface, gpointer) {
  auto *iface = static_cast<MorvekNavigatorIface *>(g_iface);
  iface->get_current_directory = [](MorvekNavigator *navigator) {
    return priv_of(MORVEK_SHORTCUTS_PANE(navigator))->current_directory.get();
  };
  iface->set_current_directory = [](MorvekNavigator *navigator, MorvekFile *directory) {
    set_current_directory(MORVEK_SHORTCUTS_PANE(navigator), directory);
  };
}

// Both getters lend what the pane holds. The file list in particular is freed by the next
// set_selected_files, so it must not be kept across one.
static void component_init(gpointer g_iface, gpointer) {
  auto *iface = static_cast<MorvekComponentIface *>(g_iface);
  iface->get_selected_files = [](MorvekComponent *component) {
    return priv_of(MORVEK_SHORTCUTS_PANE(component))->selected_files.get();
  };
  iface->set_selected_files = [](MorvekComponent *component, GList *files) {
    set_selected_files(MORVEK_SHORTCUTS_PANE(component), files);
  };
  iface->get_ui_manager = [](MorvekComponent *component) {
    return priv_of(MORVEK_SHORTCUTS_PANE(component))->ui_manager.get();
  };
  iface->set_ui_manager = [](MorvekComponent *component, GtkUIManager *ui_manager) {
    set_ui_manager(MORVEK_SHORTCUTS_PANE(component), ui_manager);
  };
}

// Shortcuts show no hidden files, so there is nothing to switch.
static void side_pane_init(gpointer g_iface, gpointer) {
  auto *iface = static_cast<MorvekSidePaneIface *>(g_iface);
  iface->get_show_hidden = [](MorvekSidePane *) -> gboolean { return FALSE; };
  iface->set_show_hidden = [](MorvekSidePane *, gboolean) {};
}

// GObject may run dispose more than once, so it releases through setters that accept null. They
// must run before the chain-up, which destroys the child view that the folder setter still
// unselects.
static void morvek_shortcuts_pane_dispose(GObject *object) {
  MorvekShortcutsPane *pane = MORVEK_SHORTCUTS_PANE(object);
  set_current_directory(pane, nullptr);
  set_selected_files(pane, nullptr);
  // The manager holds its own reference to the action group, whose handler has the bare pane
  // pointer as data. Taking the group out here keeps a menu from calling into a pane that is gone.
  set_ui_manager(pane, nullptr);
  G_OBJECT_CLASS(morvek_shortcuts_pane_parent_class)->dispose(object);
}

static void morvek_shortcuts_pane_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  MorvekShortcutsPanePrivate *priv = priv_of(MORVEK_SHORTCUTS_PANE(object));
  switch (prop_id) {
    case PROP_CURRENT_DIRECTORY:
      g_value_set_object(value, priv->current_directory.get());
      break;
    case PROP_SELECTED_FILES:
      g_value_set_boxed(value, priv->selected_files.get());
      break;
    case PROP_SHOW_HIDDEN:
      g_value_set_boolean(value, FALSE);
      break;
    case PROP_UI_MANAGER:
      g_value_set_object(value, priv->ui_manager.get());
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

static void morvek_shortcuts_pane_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  MorvekShortcutsPane *pane = MORVEK_SHORTCUTS_PANE(object);
  switch (prop_id) {
    case PROP_CURRENT_DIRECTORY:
      set_current_directory(pane, MORVEK_FILE(g_value_get_object(value)));
      break;
    case PROP_SELECTED_FILES:
      set_selected_files(pane, static_cast<GList *>(g_value_get_boxed(value)));
      break;
    // Accepted and ignored, so that code setting the property on a side pane gets no warning about
    // an unknown id.
    case PROP_SHOW_HIDDEN:
      break;
    case PROP_UI_MANAGER:
      set_ui_manager(pane, GTK_UI_MANAGER(g_value_get_object(value)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

static void morvek_shortcuts_pane_class_init(MorvekShortcutsPaneClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->dispose = morvek_shortcuts_pane_dispose;
  object_class->get_property = morvek_shortcuts_pane_get_property;
  object_class->set_property = morvek_shortcuts_pane_set_property;
  g_object_class_override_property(object_class, PROP_CURRENT_DIRECTORY, "current-directory");
  g_object_class_override_property(object_class, PROP_SELECTED_FILES, "selected-files");
  g_object_class_override_property(object_class, PROP_SHOW_HIDDEN, "show-hidden");
  g_object_class_override_property(object_class, PROP_UI_MANAGER, "ui-manager");
}

static void morvek_shortcuts_pane_init(MorvekShortcutsPane *pane) {
  MorvekShortcutsPanePrivate *priv = priv_of(pane);
  priv->action_group = RefPtr<GtkActionGroup>::adopt(gtk_action_group_new("MorvekShortcutsPane"));
  gtk_action_group_set_translation_domain(priv->action_group.get(), GETTEXT_PACKAGE);
  // Label and tooltip are left for set_selected_files, which words them for one or several
  // folders.
  const GtkActionEntry entries[] = {
      {"sendto-shortcuts", "morvek-shortcuts", "", "", nullptr, G_CALLBACK(sendto_shortcuts)},
  };
  gtk_action_group_add_actions(priv->action_group.get(), entries, G_N_ELEMENTS(entries), pane);
  gtk_action_set_visible(gtk_action_group_get_action(priv->action_group.get(), "sendto-shortcuts"), FALSE);

  GtkScrolledWindow *scrolled = GTK_SCROLLED_WINDOW(pane);
  gtk_scrolled_window_set_hadjustment(scrolled, nullptr);
  gtk_scrolled_window_set_vadjustment(scrolled, nullptr);
  gtk_scrolled_window_set_shadow_type(scrolled, GTK_SHADOW_IN);
  // No sideways scrolling: the view's text cell cuts long names with an ellipsis instead.
  gtk_scrolled_window_set_policy(scrolled, GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);

  priv->view = morvek_shortcuts_view_new();
  // Swapped, so the handler receives the pane as the navigator first and the activated file
  // second.
  g_signal_connect_swapped(priv->view, "shortcut-activated", G_CALLBACK(morvek_navigator_change_directory), pane);
  gtk_container_add(GTK_CONTAINER(pane), priv->view);
  gtk_widget_show(priv->view);
}

GtkWidget *morvek_shortcuts_pane_new(void) { return GTK_WIDGET(g_object_new(MORVEK_TYPE_SHORTCUTS_PANE, nullptr)); }
