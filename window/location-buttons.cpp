/*
 * Lays out the chain from the root to a folder as a row of location buttons, with a slider at each
 * end when the row is too narrow. Setting a folder that is already in the row just moves the
 * active mark and keeps the deeper buttons, while any other folder rebuilds the row. Scrolling
 * does not move widgets: it picks the first button to show and queues a resize, and size_allocate
 * then decides which children are visible. Later scroll steps read that visibility back, so a
 * layout must run between them. The context menu leaves its folder on the actions, where their
 * handlers pick it up.
 */
#include "window/location-buttons.h"

#include <glib/gi18n-lib.h>
#include <glib/gstdio.h>

#include <vector>

#include "browser/clipboard-manager.h"
#include "browser/gtk-extensions.h"
#include "dialogs/create-dialog.h"
#include "dialogs/properties/properties-dialog.h"
#include "util/check.h"
#include "vfs/mime-database.h"
#include "vfs/path.h"
#include "window/application.h"
#include "window/location-buttons-private.h"

struct _MorvekLocationButtons {
  GtkContainer __parent__;
  GtkActionGroup *action_group;
  GtkUIManager *ui_manager;
  guint ui_merge_id;
  GtkWidget *left_slider;
  GtkWidget *right_slider;
  // Owned reference. It can be any folder of the row, not just the deepest one.
  MorvekFile *current_directory;
  // Worked out by size_request from the button height and used by size_allocate, so a request must
  // come before an allocation.
  gint slider_width;
  // Set when a slider is released, so that the "clicked" that follows does not scroll once more
  // after the press already did.
  gboolean ignore_click;
  // MorvekLocationButton, deepest folder first.
  GList *list;
  // A link of list, not owned: the button nearest the root from which the narrow layout starts.
  // Null means that it starts at the deepest folder. It must be reset when its link is removed.
  GList *first_scrolled_button;
  // Id of the repeat timer while a slider is held down, otherwise 0.
  guint scroll_timeout_id;
};

struct _MorvekLocationButtonsClass {
  GtkContainerClass __parent__;
};

enum { PROP_0, PROP_CURRENT_DIRECTORY, PROP_SELECTED_FILES, PROP_UI_MANAGER };

namespace {

constexpr const char *kFileKey = "morvek-file";
constexpr const char *kUi =
    "<ui>"
    "<accelerator action=\"location-buttons-down-folder\"/>"
    "<popup action=\"location-buttons-context-menu\">"
    "<menuitem action=\"location-buttons-open\"/>"
    "<menuitem action=\"location-buttons-open-in-new-window\"/>"
    "<separator/>"
    "<menuitem action=\"location-buttons-create-folder\"/>"
    "<menuitem action=\"location-buttons-empty-trash\"/>"
    "<separator/>"
    "<menuitem action=\"location-buttons-paste-into-folder\"/>"
    "<separator/>"
    "<menuitem action=\"location-buttons-properties\"/>"
    "</popup>"
    "</ui>";

void navigator_init(MorvekNavigatorIface *iface);
void component_init(MorvekComponentIface *iface);
void location_bar_init(MorvekLocationBarIface *iface);

}  // namespace

G_DEFINE_TYPE_WITH_CODE(MorvekLocationButtons, morvek_location_buttons, GTK_TYPE_CONTAINER,
                        G_IMPLEMENT_INTERFACE(MORVEK_TYPE_NAVIGATOR, navigator_init)
                            G_IMPLEMENT_INTERFACE(MORVEK_TYPE_COMPONENT, component_init)
                                G_IMPLEMENT_INTERFACE(MORVEK_TYPE_LOCATION_BAR, location_bar_init))

void _morvek_location_buttons_open_window_here(MorvekFile *directory, GdkScreen *screen) {
  MorvekApplication *application = morvek_application_get_default();
  morvek_application_open_window_here(application, directory, screen);
  g_object_unref(application);
}

namespace {

gint get_spacing(MorvekLocationButtons *self) {
  gint spacing = 3;
  gtk_widget_style_get(GTK_WIDGET(self), "spacing", &spacing, nullptr);
  return spacing;
}

// Buttons scrolled out of view stay shown in GTK's sense and lose just their child-visible flag.
// This flag, set by size_allocate, therefore tells what is on screen.
gboolean child_shown(GtkWidget *widget) { return gtk_widget_get_child_visible(widget); }

void stop_scrolling(MorvekLocationButtons *self) {
  if (self->scroll_timeout_id != 0) g_source_remove(self->scroll_timeout_id);
  self->scroll_timeout_id = 0;
}

MorvekLocationButton *button_of(GList *lp) { return MORVEK_LOCATION_BUTTON(lp->data); }

void button_clicked(MorvekLocationButton *button, MorvekLocationButtons *self);

// Makes the button's folder the current one and then asks the window to go there. It serves user
// clicks, hovering drags, the "down folder" action and set_current_directory, which all arrive
// through the "clicked" signal.
void button_clicked(MorvekLocationButton *button, MorvekLocationButtons *self) {
  MorvekFile *directory = button->file;
  if (directory == nullptr) return;
  // The new reference is taken before the old one is dropped, because both can be the same object
  // when the active button is clicked again.
  g_object_ref(directory);
  if (self->current_directory != nullptr) g_object_unref(self->current_directory);
  self->current_directory = directory;

  // A keyboard action or a programmatic change can select a button that is scrolled out of view.
  // The layout is then restarted from it.
  if (!child_shown(GTK_WIDGET(button))) {
    self->first_scrolled_button = g_list_find(self->list, button);
    gtk_widget_queue_resize(GTK_WIDGET(self));
  }
  for (GList *lp = self->list; lp != nullptr; lp = lp->next) {
    MorvekLocationButton *other = button_of(lp);
    // Changing "active" makes the inner toggle emit "clicked" again, which would bring control
    // back here for each changed button. The clicked button is set too, since a click on an active
    // toggle has just switched it off.
    g_signal_handlers_block_by_func(other, reinterpret_cast<gpointer>(button_clicked), self);
    g_object_set(other, "active", other->file == directory, nullptr);
    g_signal_handlers_unblock_by_func(other, reinterpret_cast<gpointer>(button_clicked), self);
  }
  // Comes last, when the row already agrees with the folder. If the window answers by setting the
  // same current directory, set_current_directory finds it unchanged and returns.
  morvek_navigator_change_directory(MORVEK_NAVIGATOR(self), directory);
}

// A vanished folder takes the folders below it along. The list begins with the deepest, so these
// are the links up to and including the button: with c, b, a for a/b/c, losing b removes c and b
// and keeps a.
void button_gone(MorvekLocationButton *button, MorvekLocationButtons *self) {
  std::vector<GtkWidget *> doomed;
  for (GList *lp = self->list; lp != nullptr; lp = lp->next) {
    doomed.push_back(GTK_WIDGET(lp->data));
    if (lp->data == button) break;
  }
  // Destroying a button makes container_remove delete its link, so the widgets are collected first
  // and the list is not walked while it shrinks.
  for (GtkWidget *widget : doomed) gtk_widget_destroy(widget);
}

void set_tooltip(GtkActionGroup *group, const gchar *name, const gchar *format, MorvekFile *file) {
  GtkAction *action = gtk_action_group_get_action(group, name);
  morvek_gtk_action_set_tooltip(action, format, morvek_file_get_display_name(file));
}

// Prepares the shared actions for one folder and pops up the menu. The actions exist once for the
// whole row, so their folder, state and tooltips have to be set anew each time the menu opens.
void button_context_menu(MorvekLocationButton *button, GdkEvent *event, MorvekLocationButtons *self) {
  MorvekFile *file = button->file;
  if (file == nullptr || self->ui_manager == nullptr) return;
  GtkActionGroup *group = self->action_group;
  MorvekVfsPath *path = morvek_file_get_path(file);
  const gboolean trash = morvek_vfs_path_get_scheme(path) == MORVEK_VFS_PATH_SCHEME_TRASH;

  // Each action gets its own reference to the folder, released when the next menu replaces it or
  // the action goes away. The handlers can thus rely on the file even if its button is destroyed
  // meanwhile.
  for (const char *name :
       {"location-buttons-open", "location-buttons-open-in-new-window", "location-buttons-create-folder",
        "location-buttons-empty-trash", "location-buttons-paste-into-folder", "location-buttons-properties"})
    g_object_set_data_full(G_OBJECT(gtk_action_group_get_action(group, name)), kFileKey, g_object_ref(file),
                           g_object_unref);

  GtkAction *action = gtk_action_group_get_action(group, "location-buttons-open");
  gtk_action_set_sensitive(action, file != self->current_directory);
  set_tooltip(group, "location-buttons-open", _("Open \"%s\" in this window"), file);
  set_tooltip(group, "location-buttons-open-in-new-window", _("Open \"%s\" in a new window"), file);

  action = gtk_action_group_get_action(group, "location-buttons-create-folder");
  gboolean writable = FALSE;
  // A trash folder is not tested for write access; there the action is both insensitive and
  // hidden.
  if (!trash) {
    gchar *local = morvek_vfs_path_dup_string(path);
    writable = local != nullptr && g_access(local, W_OK) == 0;
    g_free(local);
  }
  gtk_action_set_sensitive(action, writable);
  gtk_action_set_visible(action, !trash);
  set_tooltip(group, "location-buttons-create-folder", _("Create a new folder in \"%s\""), file);

  action = gtk_action_group_get_action(group, "location-buttons-empty-trash");
  // Only the top of the trash can be emptied, so folders inside it do not offer this. At the top,
  // the action is sensitive when the reported size is above 0.
  const gboolean trash_root = trash && morvek_vfs_path_get_parent(path) == nullptr;
  gtk_action_set_visible(action, trash_root);
  gtk_action_set_sensitive(action, trash_root && morvek_file_get_size(file) > 0);

  action = gtk_action_group_get_action(group, "location-buttons-paste-into-folder");
  MorvekClipboardManager *clipboard =
      morvek_clipboard_manager_get_for_display(gtk_widget_get_display(GTK_WIDGET(self)));
  gtk_action_set_sensitive(action, morvek_clipboard_manager_get_can_paste(clipboard));
  g_object_unref(clipboard);
  set_tooltip(group, "location-buttons-paste-into-folder",
              _("Move or copy files previously selected by a Cut or Copy command into \"%s\""), file);
  set_tooltip(group, "location-buttons-properties", _("View the properties of the folder \"%s\""), file);

  GtkWidget *menu = gtk_ui_manager_get_widget(self->ui_manager, "/location-buttons-context-menu");
  if (menu == nullptr) return;
  // The event is the right-button press passed on by toggle_button_press, so its button and time
  // fields are valid to read.
  morvek_gtk_menu_run(GTK_MENU(menu), button, nullptr, nullptr, event->button.button, event->button.time);
}

// Borrowed from the action, and null until a context menu has been opened for the first time. The
// handlers check for that.
MorvekFile *action_file(GtkAction *action) {
  return static_cast<MorvekFile *>(g_object_get_data(G_OBJECT(action), kFileKey));
}

// Goes one folder deeper in the row. The deepest comes first in the list, so the next deeper
// button is the previous link: with c, b, a and b active, c is clicked. At the deepest folder
// nothing happens.
void action_down_folder(GtkAction *, MorvekLocationButtons *self) {
  for (GList *lp = self->list; lp != nullptr; lp = lp->next)
    if (button_of(lp)->active) {
      if (lp->prev != nullptr) g_signal_emit_by_name(lp->prev->data, "clicked");
      return;
    }
}

void action_open(GtkAction *action, MorvekLocationButtons *self) {
  MorvekFile *file = action_file(action);
  if (file != nullptr && morvek_file_is_directory(file))
    morvek_navigator_change_directory(MORVEK_NAVIGATOR(self), file);
}

void action_open_in_new_window(GtkAction *action, MorvekLocationButtons *self) {
  if (MorvekFile *file = action_file(action))
    _morvek_location_buttons_open_window_here(file, gtk_widget_get_screen(GTK_WIDGET(self)));
}

// Asks for a name and creates a folder of that name inside the menu's folder. The MIME type and
// the database are needed just for the dialog and are released before the result is looked at, so
// a null name can return at once.
void action_create_folder(GtkAction *action, MorvekLocationButtons *self) {
  MorvekFile *file = action_file(action);
  if (file == nullptr) return;
  MorvekVfsMimeDatabase *database = morvek_vfs_mime_database_get_default();
  MorvekVfsMimeInfo *mime_info = morvek_vfs_mime_database_get_info(database, "inode/directory");
  gchar *name = morvek_show_create_dialog(GTK_WIDGET(self), mime_info, _("New Folder"), _("Create New Folder"));
  morvek_vfs_mime_info_unref(mime_info);
  g_object_unref(database);
  if (name == nullptr) return;
  MorvekVfsPath *path = morvek_vfs_path_relative(morvek_file_get_path(file), name);
  // A one-element list on the stack spares an allocation, but it exists only until this function
  // returns. The path in it remains owned here and is released after the call.
  GList paths = {path, nullptr, nullptr};
  MorvekApplication *application = morvek_application_get_default();
  morvek_application_mkdir(application, GTK_WIDGET(self), &paths, nullptr);
  g_object_unref(application);
  morvek_vfs_path_unref(path);
  g_free(name);
}

// The stored folder serves only as a sign that a menu was opened; the request goes to the
// application for the trash as a whole.
void action_empty_trash(GtkAction *action, MorvekLocationButtons *self) {
  if (action_file(action) == nullptr) return;
  MorvekApplication *application = morvek_application_get_default();
  morvek_application_empty_trash(application, GTK_WIDGET(self));
  g_object_unref(application);
}

void action_paste(GtkAction *action, MorvekLocationButtons *self) {
  MorvekFile *file = action_file(action);
  if (file == nullptr) return;
  MorvekClipboardManager *clipboard =
      morvek_clipboard_manager_get_for_display(gtk_widget_get_display(GTK_WIDGET(self)));
  morvek_clipboard_manager_paste_files(clipboard, morvek_file_get_path(file), GTK_WIDGET(self), nullptr, FALSE);
  g_object_unref(clipboard);
}

void action_properties(GtkAction *action, MorvekLocationButtons *self) {
  MorvekFile *file = action_file(action);
  if (file == nullptr) return;
  GtkWidget *toplevel = gtk_widget_get_toplevel(GTK_WIDGET(self));
  // For a widget outside any window GTK returns the topmost ancestor, which need not be a window,
  // so both tests are needed before it can be the dialog's parent.
  if (!gtk_widget_is_toplevel(toplevel) || !GTK_IS_WINDOW(toplevel)) return;
  GtkWidget *dialog = morvek_properties_dialog_new();
  gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(toplevel));
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  morvek_properties_dialog_set_file(MORVEK_PROPERTIES_DIALOG(dialog), file);
  gtk_widget_show(dialog);
}

// The names must match those in kUi and those looked up in button_context_menu. The context-menu
// entry has no handler because it only names the popup. N_ marks the texts for translation, which
// happens when they are added to the group.
const GtkActionEntry kActions[] = {
    {"location-buttons-down-folder", nullptr, N_("Down Folder"), "<alt>Down", nullptr, G_CALLBACK(action_down_folder)},
    {"location-buttons-context-menu", nullptr, N_("Context Menu"), nullptr, nullptr, nullptr},
    {"location-buttons-open", GTK_STOCK_OPEN, N_("_Open"), nullptr, nullptr, G_CALLBACK(action_open)},
    {"location-buttons-open-in-new-window", nullptr, N_("Open in New Window"), nullptr, nullptr,
     G_CALLBACK(action_open_in_new_window)},
    {"location-buttons-create-folder", nullptr, N_("Create _Folder..."), nullptr, nullptr,
     G_CALLBACK(action_create_folder)},
    {"location-buttons-empty-trash", nullptr, N_("_Empty Trash"), nullptr,
     N_("Delete all files and folders in the Trash"), G_CALLBACK(action_empty_trash)},
    {"location-buttons-paste-into-folder", GTK_STOCK_PASTE, N_("Paste Into Folder"), nullptr, nullptr,
     G_CALLBACK(action_paste)},
    {"location-buttons-properties", GTK_STOCK_PROPERTIES, N_("_Properties..."), nullptr, nullptr,
     G_CALLBACK(action_properties)},
};

// Navigator and component.

MorvekFile *get_current_directory(MorvekNavigator *navigator) {
  return MORVEK_LOCATION_BUTTONS(navigator)->current_directory;
}

// Has three outcomes: an unchanged folder does nothing, a folder in the row is activated in place,
// and any other one, or null, empties the row before it is rebuilt. Files are compared by pointer.
void set_current_directory(MorvekNavigator *navigator, MorvekFile *directory) {
  MorvekLocationButtons *self = MORVEK_LOCATION_BUTTONS(navigator);
  if (self->current_directory == directory) return;

  if (directory != nullptr)
    for (GList *lp = self->list; lp != nullptr; lp = lp->next)
      if (button_of(lp)->file == directory) {
        // Going from docs up to home in the row root, home, docs keeps the docs button, so the
        // user can return to it. button_clicked stores the new current directory during this
        // emission.
        g_signal_emit_by_name(lp->data, "clicked");
        g_object_notify(G_OBJECT(self), "current-directory");
        return;
      }

  if (self->current_directory != nullptr) g_object_unref(self->current_directory);
  self->current_directory = nullptr;
  while (self->list != nullptr) gtk_container_remove(GTK_CONTAINER(self), GTK_WIDGET(self->list->data));
  // The links it could point to were freed with the buttons.
  self->first_scrolled_button = nullptr;

  if (directory != nullptr) {
    self->current_directory = MORVEK_FILE(g_object_ref(directory));
    // A second reference, because the loop gives up one for each folder it leaves, while
    // current_directory keeps its own.
    MorvekFile *file = MORVEK_FILE(g_object_ref(directory));
    while (file != nullptr) {
      GtkWidget *button = morvek_location_button_new();
      // The state is set before the signals are connected, so activating the new button does not
      // count as a click.
      g_object_set(button, "file", file, "active", file == directory, nullptr);
      g_signal_connect(button, "clicked", G_CALLBACK(button_clicked), self);
      g_signal_connect(button, "gone", G_CALLBACK(button_gone), self);
      g_signal_connect(button, "context-menu", G_CALLBACK(button_context_menu), self);
      // The walk goes from the folder up to the root, and appending keeps the deepest first, which
      // the rest of the code relies on.
      self->list = g_list_append(self->list, button);
      gtk_widget_set_parent(button, GTK_WIDGET(self));
      gtk_widget_show(button);
      // The parent comes with a reference that the next round releases. A null parent ends the
      // walk.
      MorvekFile *parent = morvek_file_get_parent(file, nullptr);
      g_object_unref(file);
      file = parent;
    }
  }
  g_object_notify(G_OBJECT(self), "current-directory");
}

void navigator_init(MorvekNavigatorIface *iface) {
  iface->get_current_directory = get_current_directory;
  iface->set_current_directory = set_current_directory;
}

// The row has no selection of its own, so reading it gives an empty list and setting it has no
// effect.
GList *get_selected_files(MorvekComponent *) { return nullptr; }
void set_selected_files(MorvekComponent *, GList *) {}
GtkUIManager *get_ui_manager(MorvekComponent *component) { return MORVEK_LOCATION_BUTTONS(component)->ui_manager; }

// Takes the menus and actions out of the old manager before they go into the new one. The merge id
// belongs to the manager that issued it, so it has to be used before the old manager is released.
void set_ui_manager(MorvekComponent *component, GtkUIManager *ui_manager) {
  MorvekLocationButtons *self = MORVEK_LOCATION_BUTTONS(component);
  if (self->ui_manager == ui_manager) return;
  if (self->ui_manager != nullptr) {
    gtk_ui_manager_remove_action_group(self->ui_manager, self->action_group);
    gtk_ui_manager_remove_ui(self->ui_manager, self->ui_merge_id);
    g_object_unref(self->ui_manager);
    self->ui_merge_id = 0;
  }
  self->ui_manager = ui_manager;
  if (ui_manager != nullptr) {
    g_object_ref(ui_manager);
    gtk_ui_manager_insert_action_group(ui_manager, self->action_group, -1);
    GError *error = nullptr;
    self->ui_merge_id = gtk_ui_manager_add_ui_from_string(ui_manager, kUi, -1, &error);
    // An id of 0 means that the UI text could not be merged. g_error ends the program, so this is
    // treated as a programming mistake and not as a condition to recover from.
    if (self->ui_merge_id == 0) g_error("Failed to merge MorvekLocationButtons menus: %s", error->message);
  }
  g_object_notify(G_OBJECT(self), "ui-manager");
}

void component_init(MorvekComponentIface *iface) {
  iface->get_selected_files = get_selected_files;
  iface->set_selected_files = set_selected_files;
  iface->get_ui_manager = get_ui_manager;
  iface->set_ui_manager = set_ui_manager;
}

// Typing a location is the entry's business.
gboolean accept_focus(MorvekLocationBar *, const gchar *) { return FALSE; }

void location_bar_init(MorvekLocationBarIface *iface) { iface->accept_focus = accept_focus; }

// Sizing and scrolling.

gboolean is_rtl(MorvekLocationButtons *self) { return gtk_widget_get_direction(GTK_WIDGET(self)) == GTK_TEXT_DIR_RTL; }

// Reads the size stored by the last size request and does not measure again, so it is meaningful
// only after size_request has run for the children.
gint requested_width(GtkWidget *widget) {
  GtkRequisition requisition;
  gtk_widget_get_child_requisition(widget, &requisition);
  return requisition.width;
}

// Asks for the widest button and not for the sum, because the row can scroll. With more than one
// button there must also be room for both sliders.
void size_request(GtkWidget *widget, GtkRequisition *requisition) {
  MorvekLocationButtons *self = MORVEK_LOCATION_BUTTONS(widget);
  const gint spacing = get_spacing(self);
  requisition->width = requisition->height = 0;
  for (GList *lp = self->list; lp != nullptr; lp = lp->next) {
    GtkRequisition child;
    gtk_widget_size_request(GTK_WIDGET(lp->data), &child);
    requisition->width = MAX(requisition->width, child.width);
    requisition->height = MAX(requisition->height, child.height);
  }
  // Two thirds of the button height plus 5, but at most the height itself: a height of 30 gives
  // 25, and a height of 12 gives 12 instead of 13. It is taken before the border is added to the
  // height.
  self->slider_width = MIN(requisition->height, 2 * requisition->height / 3 + 5);
  // With a widest button of 80, sliders of 25 and a spacing of 3, the width becomes 80 + 2 * 28 =
  // 136.
  if (self->list != nullptr && self->list->next != nullptr) requisition->width += 2 * (self->slider_width + spacing);
  // The sliders need a request before they can be allocated.
  GtkRequisition unused;
  gtk_widget_size_request(self->left_slider, &unused);
  gtk_widget_size_request(self->right_slider, &unused);
  const gint border = gint(gtk_container_get_border_width(GTK_CONTAINER(widget)));
  requisition->width += 2 * border;
  requisition->height += 2 * border;
  widget->requisition = *requisition;
}

// The right slider leads to the deepest folder, the first in the list, and the left one to the
// root, the last. A slider is disabled when its end is on screen, and reaching either end also
// stops the repeat timer.
void update_sliders(MorvekLocationButtons *self) {
  if (self->list == nullptr) return;
  if (child_shown(GTK_WIDGET(self->list->data))) {
    gtk_widget_set_sensitive(self->right_slider, FALSE);
    stop_scrolling(self);
  } else {
    gtk_widget_set_sensitive(self->right_slider, TRUE);
  }
  if (!child_shown(GTK_WIDGET(g_list_last(self->list)->data))) {
    gtk_widget_set_sensitive(self->left_slider, TRUE);
  } else {
    gtk_widget_set_sensitive(self->left_slider, FALSE);
    stop_scrolling(self);
  }
}

// First chooses the button nearest the root that is to be shown, then places buttons from there
// towards the deepest folder until the space runs out, and finally hides the others and places the
// sliders.
void size_allocate(GtkWidget *widget, GtkAllocation *allocation) {
  MorvekLocationButtons *self = MORVEK_LOCATION_BUTTONS(widget);
  gtk_widget_set_allocation(widget, allocation);
  if (self->list == nullptr) return;

  const gint border = gint(gtk_container_get_border_width(GTK_CONTAINER(widget)));
  const gint spacing = get_spacing(self);
  const gboolean rtl = is_rtl(self);
  const gint available = allocation->width - 2 * border;
  gint needed = 0;
  // Counts one spacing per button, which is one more than there are gaps, so sliders can appear up
  // to one spacing early.
  for (GList *lp = self->list; lp != nullptr; lp = lp->next) needed += requested_width(GTK_WIDGET(lp->data)) + spacing;

  GList *first_button;
  gboolean need_sliders = FALSE;
  if (needed <= available) {
    first_button = g_list_last(self->list);
  } else {
    need_sliders = TRUE;
    const gint slider_space = 2 * (self->slider_width + spacing);
    first_button = self->first_scrolled_button != nullptr ? self->first_scrolled_button : self->list;
    gint width = requested_width(GTK_WIDGET(first_button->data));
    GList *lp = first_button->prev;
    // Counts how many deeper buttons fit beside the starting one. Ending with a null link means
    // that the deepest folder fits too, and there may be room left over.
    for (; lp != nullptr; lp = lp->prev) {
      const gint child = requested_width(GTK_WIDGET(lp->data));
      if (width + slider_space + spacing + child > available) break;
      width += child + spacing;
    }
    if (lp == nullptr) {
      // Fills leftover room with parent folders. With 260 available, sliders of 25, a spacing of 3
      // and widths of 90, 80, 70 and 60 from the deepest up, 90 + 56 + 3 + 80 = 229 fits. Adding
      // 70 would need 302, so the row starts at the button of 80.
      while (first_button->next != nullptr) {
        const gint child = requested_width(GTK_WIDGET(first_button->next->data));
        if (width + slider_space + spacing + child > available) break;
        width += child + spacing;
        first_button = first_button->next;
      }
    }
  }

  GtkAllocation child_allocation;
  child_allocation.y = allocation->y + border;
  child_allocation.height = MAX(allocation->height - 2 * border, 1);
  if (!rtl) {
    child_allocation.x = allocation->x + border;
    if (need_sliders) child_allocation.x += spacing + self->slider_width;
  } else {
    // In right-to-left layouts x begins at the right edge and moves left. Each button's width is
    // subtracted before it is placed, since an allocation names the left edge.
    child_allocation.x = allocation->x + allocation->width - border;
    if (need_sliders) child_allocation.x -= self->slider_width + spacing;
  }

  GList *lp = first_button;
  for (; lp != nullptr; lp = lp->prev) {
    GtkWidget *child = GTK_WIDGET(lp->data);
    child_allocation.width = requested_width(child);
    if (rtl) child_allocation.x -= child_allocation.width;
    if (need_sliders) {
      // Stops where a button would run into the far slider. In the example above, with no border,
      // the 80 button covers 28 to 108 and the 90 button 111 to 201; 201 + 28 = 229 is within 260,
      // so both are shown.
      const gboolean past = !rtl ? child_allocation.x + child_allocation.width + spacing + self->slider_width >
                                       allocation->x + border + available
                                 : child_allocation.x - spacing - self->slider_width < allocation->x + border;
      if (past) break;
    }
    gtk_widget_set_child_visible(child, TRUE);
    gtk_widget_size_allocate(child, &child_allocation);
    if (!rtl)
      child_allocation.x += child_allocation.width + spacing;
    else
      child_allocation.x -= spacing;
  }
  // Both ends have to be hidden explicitly, the deeper buttons here and those nearer the root
  // below, since the flags from the previous layout persist.
  for (; lp != nullptr; lp = lp->prev) gtk_widget_set_child_visible(GTK_WIDGET(lp->data), FALSE);
  for (lp = first_button->next; lp != nullptr; lp = lp->next) gtk_widget_set_child_visible(GTK_WIDGET(lp->data), FALSE);

  if (need_sliders) {
    // Copied for its vertical position and height, which the sliders share with the buttons.
    GtkAllocation slider = child_allocation;
    slider.width = self->slider_width;
    // The left slider stands at the root's end of the row, which is the right edge in
    // right-to-left layouts. Its meaning stays the same in both directions.
    slider.x = !rtl ? allocation->x + border : allocation->x + allocation->width - border - self->slider_width;
    gtk_widget_size_allocate(self->left_slider, &slider);
    slider.x = !rtl ? allocation->x + allocation->width - border - self->slider_width : allocation->x + border;
    gtk_widget_size_allocate(self->right_slider, &slider);
    gtk_widget_set_child_visible(self->left_slider, TRUE);
    gtk_widget_show_all(self->left_slider);
    gtk_widget_set_child_visible(self->right_slider, TRUE);
    gtk_widget_show_all(self->right_slider);
    update_sliders(self);
  } else {
    gtk_widget_set_child_visible(self->left_slider, FALSE);
    gtk_widget_set_child_visible(self->right_slider, FALSE);
  }
}

// Moves the view one button towards the root.
void scroll_left(MorvekLocationButtons *self) {
  gtk_widget_queue_resize(GTK_WIDGET(self));
  // Searches from the root for the first link whose deeper neighbour is visible. With d, c, b, a
  // in the list and d and c on screen, that is b, the hidden parent next to the visible ones.
  for (GList *lp = g_list_last(self->list); lp != nullptr; lp = lp->prev)
    if (lp->prev != nullptr && child_shown(GTK_WIDGET(lp->prev->data))) {
      self->first_scrolled_button = lp;
      return;
    }
}

// Moves the view one button towards the deepest folder.
void scroll_right(MorvekLocationButtons *self) {
  gtk_widget_queue_resize(GTK_WIDGET(self));
  GList *down_button = nullptr, *up_button = nullptr;
  // Finds the visible button closest to the deepest folder; the link before it is the hidden one
  // to bring in. It is null when the deepest folder is already on screen, and then there is
  // nothing to scroll to.
  for (GList *lp = self->list; lp != nullptr; lp = lp->next)
    if (child_shown(GTK_WIDGET(lp->data))) {
      down_button = lp->prev;
      break;
    }
  if (down_button == nullptr) return;
  for (GList *lp = g_list_last(self->list); lp != nullptr; lp = lp->prev)
    if (child_shown(GTK_WIDGET(lp->data))) {
      up_button = lp;
      break;
    }
  if (up_button == nullptr) return;

  GtkWidget *widget = GTK_WIDGET(self);
  GtkAllocation allocation, slider;
  gtk_widget_get_allocation(widget, &allocation);
  gtk_widget_get_allocation(self->right_slider, &slider);
  const gint border = gint(gtk_container_get_border_width(GTK_CONTAINER(widget)));
  const gint spacing = get_spacing(self);
  const gint needed = requested_width(GTK_WIDGET(down_button->data)) + spacing;
  // The room beyond the slider, to which the loop adds the width of each button it drops. In
  // left-to-right layouts this starts at 0 when the slider sits flush with the inner edge, as
  // size_allocate places it.
  gint space_available =
      !is_rtl(self) ? allocation.x + allocation.width - slider.x - slider.width - border : slider.x - allocation.x;
  // Gives up buttons at the root's end until the new one fits. If 73 is needed from a start of 0
  // and the visible buttons are 40 and 60 wide with a spacing of 3, the first frees 43 and the
  // second brings it to 106, so both go.
  while (space_available < needed && up_button->prev != nullptr) {
    space_available += requested_width(GTK_WIDGET(up_button->data)) + spacing;
    up_button = up_button->prev;
  }
  self->first_scrolled_button = up_button;
}

// Mouse presses have already scrolled in slider_button_press, and their click is swallowed here. A
// click without a preceding release, such as one from the keyboard, does the scrolling itself.
void slider_clicked(GtkWidget *slider, MorvekLocationButtons *self) {
  if (self->ignore_click) {
    self->ignore_click = FALSE;
    return;
  }
  if (slider == self->left_slider)
    scroll_left(self);
  else
    scroll_right(self);
}

// Repeats the scrolling while a slider is held. The slider with the keyboard focus gives the
// direction, and the timer runs on until stop_scrolling removes it. GLib calls timeouts without
// the GDK lock, so it is taken here.
gboolean scroll_timeout(gpointer data) {
  auto *self = MORVEK_LOCATION_BUTTONS(data);
  gdk_threads_enter();
  if (gtk_widget_has_focus(self->left_slider))
    scroll_left(self);
  else if (gtk_widget_has_focus(self->right_slider))
    scroll_right(self);
  gdk_threads_leave();
  return G_SOURCE_CONTINUE;
}

gboolean slider_button_press(GtkWidget *slider, GdkEventButton *event, MorvekLocationButtons *self) {
  if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
  // scroll_timeout recognises the pressed slider by its focus, so the press must move the focus
  // there.
  if (!gtk_widget_has_focus(slider)) gtk_widget_grab_focus(slider);
  self->ignore_click = FALSE;
  if (slider == self->left_slider)
    scroll_left(self);
  else
    scroll_right(self);
  // The first number is the priority and the second the interval of 200 milliseconds. A priority
  // of 300 ranks below GTK's resizing and redrawing, so a queued layout can run before the next
  // step reads which buttons are visible.
  if (self->scroll_timeout_id == 0)
    self->scroll_timeout_id = g_timeout_add_full(300, 200, scroll_timeout, self, nullptr);
  return FALSE;
}

// Runs before the button's own release handling, which emits "clicked", so the flag is in place
// when slider_clicked is called.
gboolean slider_button_release(GtkWidget *, GdkEventButton *event, MorvekLocationButtons *self) {
  if (event->type != GDK_BUTTON_RELEASE) return FALSE;
  stop_scrolling(self);
  self->ignore_click = TRUE;
  return FALSE;
}

GtkWidget *new_slider(MorvekLocationButtons *self, GtkArrowType arrow_type) {
  GtkWidget *slider = gtk_button_new();
  g_signal_connect(slider, "button-press-event", G_CALLBACK(slider_button_press), self);
  g_signal_connect(slider, "button-release-event", G_CALLBACK(slider_button_release), self);
  g_signal_connect(slider, "clicked", G_CALLBACK(slider_clicked), self);
  gtk_container_add(GTK_CONTAINER(slider), gtk_arrow_new(arrow_type, GTK_SHADOW_OUT));
  // Reaches container_add, which sets the parent and leaves list alone. Sliders are therefore not
  // treated as folder buttons.
  gtk_container_add(GTK_CONTAINER(self), slider);
  gtk_widget_show_all(slider);
  return slider;
}

// A row that leaves the screen may not see the release of a held slider, so the repeat timer is
// ended here. Loss of sensitivity and a grab by another widget are handled likewise below.
void unmap(GtkWidget *widget) {
  stop_scrolling(MORVEK_LOCATION_BUTTONS(widget));
  GTK_WIDGET_CLASS(morvek_location_buttons_parent_class)->unmap(widget);
}

void state_changed(GtkWidget *widget, GtkStateType previous) {
  if (!gtk_widget_is_sensitive(widget)) stop_scrolling(MORVEK_LOCATION_BUTTONS(widget));
  // The base class may have no handler for this, so the pointer is tested before the call.
  if (GTK_WIDGET_CLASS(morvek_location_buttons_parent_class)->state_changed)
    GTK_WIDGET_CLASS(morvek_location_buttons_parent_class)->state_changed(widget, previous);
}

void grab_notify(GtkWidget *widget, gboolean was_grabbed) {
  // FALSE means that another widget's grab has begun to keep events away from this one; TRUE means
  // that such a grab has ended.
  if (!was_grabbed) stop_scrolling(MORVEK_LOCATION_BUTTONS(widget));
}

// Container.

void container_add(GtkContainer *container, GtkWidget *widget) { gtk_widget_set_parent(widget, GTK_WIDGET(container)); }

// Handles sliders and folder buttons apart, since the sliders are held by their own fields and not
// by list. Those fields are cleared so that container_forall skips a slider that is gone. A widget
// that is neither is ignored.
void container_remove(GtkContainer *container, GtkWidget *widget) {
  MorvekLocationButtons *self = MORVEK_LOCATION_BUTTONS(container);
  if (widget == self->left_slider || widget == self->right_slider) {
    gtk_widget_unparent(widget);
    if (widget == self->left_slider) self->left_slider = nullptr;
    if (widget == self->right_slider) self->right_slider = nullptr;
    return;
  }
  GList *link = g_list_find(self->list, widget);
  if (link == nullptr) return;
  // The scroll position must not point at a button that is gone.
  if (self->first_scrolled_button == link) self->first_scrolled_button = nullptr;
  // Read before the widget is unparented. A hidden button took no room, so its removal needs no
  // new layout.
  const gboolean was_visible = gtk_widget_get_visible(widget);
  // Someone else may still hold a reference to the button, so its handlers must not keep pointing
  // at this row.
  g_signal_handlers_disconnect_matched(widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, self);
  self->list = g_list_delete_link(self->list, link);
  gtk_widget_unparent(widget);
  if (was_visible) gtk_widget_queue_resize(GTK_WIDGET(container));
}

void container_forall(GtkContainer *container, gboolean include_internals, GtkCallback callback, gpointer data) {
  MorvekLocationButtons *self = MORVEK_LOCATION_BUTTONS(container);
  for (GList *lp = self->list; lp != nullptr;) {
    GtkWidget *child = GTK_WIDGET(lp->data);
    // Advances before the callback, which may destroy the child and thereby free its link.
    lp = lp->next;
    callback(child, data);
  }
  // The sliders are internal children: they are reported just to callers that ask for internals,
  // so ordinary container walks see folder buttons alone.
  if (include_internals) {
    if (self->left_slider != nullptr) callback(self->left_slider, data);
    if (self->right_slider != nullptr) callback(self->right_slider, data);
  }
}

void get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  MorvekLocationButtons *self = MORVEK_LOCATION_BUTTONS(object);
  switch (prop_id) {
    case PROP_CURRENT_DIRECTORY:
      g_value_set_object(value, self->current_directory);
      break;
    case PROP_SELECTED_FILES:
      g_value_set_boxed(value, nullptr);
      break;
    case PROP_UI_MANAGER:
      g_value_set_object(value, self->ui_manager);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

void set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  switch (prop_id) {
    case PROP_CURRENT_DIRECTORY:
      set_current_directory(MORVEK_NAVIGATOR(object), MORVEK_FILE(g_value_get_object(value)));
      break;
    case PROP_SELECTED_FILES:
      break;
    case PROP_UI_MANAGER:
      set_ui_manager(MORVEK_COMPONENT(object), GTK_UI_MANAGER(g_value_get_object(value)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

void finalize(GObject *object) {
  MorvekLocationButtons *self = MORVEK_LOCATION_BUTTONS(object);
  // Must come before the action group is released, because leaving the UI manager still needs the
  // group.
  set_ui_manager(MORVEK_COMPONENT(self), nullptr);
  // The timer holds a bare pointer to this object and would otherwise fire after it is gone.
  stop_scrolling(self);
  if (self->current_directory != nullptr) g_object_unref(self->current_directory);
  self->current_directory = nullptr;
  g_object_unref(self->action_group);
  G_OBJECT_CLASS(morvek_location_buttons_parent_class)->finalize(object);
}

}  // namespace

static void morvek_location_buttons_class_init(MorvekLocationButtonsClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->finalize = finalize;
  gobject_class->get_property = get_property;
  gobject_class->set_property = set_property;

  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->unmap = unmap;
  widget_class->size_request = size_request;
  widget_class->size_allocate = size_allocate;
  widget_class->state_changed = state_changed;
  widget_class->grab_notify = grab_notify;

  GtkContainerClass *container_class = GTK_CONTAINER_CLASS(klass);
  container_class->add = container_add;
  container_class->remove = container_remove;
  container_class->forall = container_forall;

  g_object_class_override_property(gobject_class, PROP_CURRENT_DIRECTORY, "current-directory");
  g_object_class_override_property(gobject_class, PROP_SELECTED_FILES, "selected-files");
  g_object_class_override_property(gobject_class, PROP_UI_MANAGER, "ui-manager");

  // A theme can change the gap between the buttons. The default of 3 matches the starting value in
  // get_spacing.
  gtk_widget_class_install_style_property(
      widget_class, g_param_spec_int("spacing", _("Spacing"), _("The amount of space between the path buttons"), 0,
                                     G_MAXINT, 3, G_PARAM_READABLE));
}

static void morvek_location_buttons_init(MorvekLocationButtons *self) {
  // Without a window of its own the row draws in its parent's, so size_allocate has to add the
  // allocation's x and y to each child position.
  gtk_widget_set_has_window(GTK_WIDGET(self), FALSE);
  gtk_widget_set_redraw_on_allocate(GTK_WIDGET(self), FALSE);

  self->action_group = gtk_action_group_new("MorvekLocationButtons");
  // The domain has to be set first, because the labels and tooltips are translated while the
  // actions are being added.
  gtk_action_group_set_translation_domain(self->action_group, GETTEXT_PACKAGE);
  gtk_action_group_add_actions(self->action_group, kActions, G_N_ELEMENTS(kActions), self);

  self->left_slider = new_slider(self, GTK_ARROW_LEFT);
  self->right_slider = new_slider(self, GTK_ARROW_RIGHT);
}

GtkWidget *morvek_location_buttons_new(void) { return GTK_WIDGET(g_object_new(MORVEK_TYPE_LOCATION_BUTTONS, nullptr)); }
