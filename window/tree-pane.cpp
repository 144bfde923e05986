/*
 * Wraps the tree view in a scrolled side pane and stands between it and the window. The window
 * sets the current folder and the hidden-files setting on the pane, through the interfaces or the
 * properties; both ways meet in the same two setters, which store the value and notify, and
 * bindings tie these properties to those of the same name on the inner view. In the other
 * direction, the view's "change-directory" signal becomes a navigation request made by the pane.
 * The pane keeps no selection and no UI manager.
 */
#include "window/tree-pane.h"

#include "window/tree-view.h"
#include "widgets/binding.h"

namespace {
enum { PROP_0, PROP_CURRENT_DIRECTORY, PROP_SELECTED_FILES, PROP_SHOW_HIDDEN, PROP_UI_MANAGER };
}

struct _MorvekTreePane {
  GtkScrolledWindow __parent__;
  // An owned reference, or NULL when no folder is set.
  MorvekFile *current_directory;
  gboolean show_hidden;
  // A plain pointer to the child; the container holds the reference.
  GtkWidget *view;
};
struct _MorvekTreePaneClass {
  GtkScrolledWindowClass __parent__;
};

static void navigator_init(MorvekNavigatorIface *iface);
static void component_init(MorvekComponentIface *iface);
static void side_pane_init(MorvekSidePaneIface *iface);

G_DEFINE_TYPE_WITH_CODE(MorvekTreePane, morvek_tree_pane, GTK_TYPE_SCROLLED_WINDOW,
                        G_IMPLEMENT_INTERFACE(MORVEK_TYPE_NAVIGATOR, navigator_init)
                            G_IMPLEMENT_INTERFACE(MORVEK_TYPE_COMPONENT, component_init)
                                G_IMPLEMENT_INTERFACE(MORVEK_TYPE_SIDE_PANE, side_pane_init))

static void set_current_directory(MorvekTreePane *pane, MorvekFile *directory) {
  // Compares objects, not paths. Setting the same folder again sends no notification, so two
  // parties that echo each other's changes come to rest.
  if (pane->current_directory == directory) return;
  if (pane->current_directory) g_object_unref(pane->current_directory);
  pane->current_directory = directory ? MORVEK_FILE(g_object_ref(directory)) : nullptr;
  // Sent after the field has changed, because whoever listens reads the new value back through the
  // property.
  g_object_notify(G_OBJECT(pane), "current-directory");
}

static void set_show_hidden(MorvekTreePane *pane, gboolean show_hidden) {
  // A gboolean is an int, so any non-zero value may arrive: 4 becomes 1 here and then compares
  // equal to a stored TRUE.
  show_hidden = !!show_hidden;
  if (pane->show_hidden == show_hidden) return;
  pane->show_hidden = show_hidden;
  g_object_notify(G_OBJECT(pane), "show-hidden");
}

static void navigator_init(MorvekNavigatorIface *iface) {
  // Hands out the stored pointer without a new reference; a caller that keeps it must take one.
  iface->get_current_directory = [](MorvekNavigator *navigator) {
    return MORVEK_TREE_PANE(navigator)->current_directory;
  };
  iface->set_current_directory = [](MorvekNavigator *navigator, MorvekFile *directory) {
    set_current_directory(MORVEK_TREE_PANE(navigator), directory);
  };
}

// The tree acts on its own row, not on the window's selection, and merges no menu items.
static void component_init(MorvekComponentIface *iface) {
  iface->get_selected_files = [](MorvekComponent *) -> GList * { return nullptr; };
  iface->set_selected_files = [](MorvekComponent *, GList *) {};
  iface->get_ui_manager = [](MorvekComponent *) -> GtkUIManager * { return nullptr; };
  iface->set_ui_manager = [](MorvekComponent *, GtkUIManager *) {};
}

static void side_pane_init(MorvekSidePaneIface *iface) {
  iface->get_show_hidden = [](MorvekSidePane *side_pane) { return MORVEK_TREE_PANE(side_pane)->show_hidden; };
  iface->set_show_hidden = [](MorvekSidePane *side_pane, gboolean show_hidden) {
    set_show_hidden(MORVEK_TREE_PANE(side_pane), show_hidden);
  };
}

static void morvek_tree_pane_dispose(GObject *object) {
  MorvekTreePane *pane = MORVEK_TREE_PANE(object);
  // Clearing through the setter drops the reference and notifies while the child view still
  // exists, since the parent's dispose comes last. GObject may run dispose more than once; the
  // second time the folder is already NULL and the setter returns at once.
  morvek_navigator_set_current_directory(MORVEK_NAVIGATOR(pane), nullptr);
  morvek_component_set_selected_files(MORVEK_COMPONENT(pane), nullptr);
  morvek_component_set_ui_manager(MORVEK_COMPONENT(pane), nullptr);
  G_OBJECT_CLASS(morvek_tree_pane_parent_class)->dispose(object);
}

static void morvek_tree_pane_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  MorvekTreePane *pane = MORVEK_TREE_PANE(object);
  switch (prop_id) {
    case PROP_CURRENT_DIRECTORY:
      g_value_set_object(value, pane->current_directory);
      break;
    case PROP_SELECTED_FILES:
      g_value_set_boxed(value, nullptr);
      break;
    case PROP_SHOW_HIDDEN:
      g_value_set_boolean(value, pane->show_hidden);
      break;
    case PROP_UI_MANAGER:
      g_value_set_object(value, nullptr);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

static void morvek_tree_pane_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  MorvekTreePane *pane = MORVEK_TREE_PANE(object);
  switch (prop_id) {
    case PROP_CURRENT_DIRECTORY:
      set_current_directory(pane, MORVEK_FILE(g_value_get_object(value)));
      break;
    // Accepted and ignored, so that a window setting these on any side pane does not get the
    // invalid-property warning.
    case PROP_SELECTED_FILES:
    case PROP_UI_MANAGER:
      break;
    case PROP_SHOW_HIDDEN:
      set_show_hidden(pane, g_value_get_boolean(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

static void morvek_tree_pane_class_init(MorvekTreePaneClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->dispose = morvek_tree_pane_dispose;
  object_class->get_property = morvek_tree_pane_get_property;
  object_class->set_property = morvek_tree_pane_set_property;
  // These properties are declared by the interfaces; a class that implements them has to override
  // each one to give it an id for its get and set functions.
  g_object_class_override_property(object_class, PROP_CURRENT_DIRECTORY, "current-directory");
  g_object_class_override_property(object_class, PROP_SELECTED_FILES, "selected-files");
  g_object_class_override_property(object_class, PROP_SHOW_HIDDEN, "show-hidden");
  g_object_class_override_property(object_class, PROP_UI_MANAGER, "ui-manager");
}

static void morvek_tree_pane_init(MorvekTreePane *pane) {
  GtkScrolledWindow *scrolled = GTK_SCROLLED_WINDOW(pane);
  // With NULL the scrolled window makes its own adjustments, which the tree view then takes over
  // when it is added.
  gtk_scrolled_window_set_hadjustment(scrolled, nullptr);
  gtk_scrolled_window_set_vadjustment(scrolled, nullptr);
  gtk_scrolled_window_set_shadow_type(scrolled, GTK_SHADOW_IN);
  gtk_scrolled_window_set_policy(scrolled, GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);

  pane->view = morvek_tree_view_new();
  zub_binding_new(G_OBJECT(pane), "show-hidden", G_OBJECT(pane->view), "show-hidden");
  zub_binding_new(G_OBJECT(pane), "current-directory", G_OBJECT(pane->view), "current-directory");
  // Swapped, so the pane arrives as the first argument and the folder as the second, which matches
  // the parameters of morvek_navigator_change_directory.
  g_signal_connect_swapped(pane->view, "change-directory", G_CALLBACK(morvek_navigator_change_directory), pane);
  gtk_container_add(GTK_CONTAINER(pane), pane->view);
  gtk_widget_show(pane->view);
}

GtkWidget *morvek_tree_pane_new(void) { return GTK_WIDGET(g_object_new(MORVEK_TYPE_TREE_PANE, nullptr)); }
