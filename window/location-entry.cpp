/*
 * Implements a folder location bar made of an editable path entry and a drop-down button listing
 * shortcuts and volumes. A typed path or a chosen menu item ends in a request through the
 * navigator interface to change folder; neither handler writes current_directory itself. That
 * field is written in set_current_directory, whose notify drives the binding that hands the folder
 * to the path entry. Files named in the entry are launched instead of opened as folders, and
 * Escape puts the current folder back into the text.
 */
#include "window/location-entry.h"

#include <gdk/gdkkeysyms.h>
#include <glib/gi18n-lib.h>

#include "browser/dnd.h"
#include "browser/gtk-extensions.h"
#include "browser/icon-factory.h"
#include "browser/path-entry.h"
#include "browser/shortcuts-model.h"
#include "widgets/binding.h"
#include "util/check.h"
#include "util/ref-ptr.h"
#include "vfs/volume.h"

using morvek::GCharPtr;
using morvek::GErrorPtr;

// GObject property ids must be above zero, so PROP_0 only fills the zero slot.
enum { PROP_0, PROP_CURRENT_DIRECTORY, PROP_SELECTED_FILES, PROP_UI_MANAGER };
enum { RESET, LAST_SIGNAL };

namespace {

guint signals[LAST_SIGNAL];

// Keys under which a menu item carries its row's volume or file from button_pressed to
// item_activated.
constexpr const char *kVolumeKey = "morvek-vfs-volume";
constexpr const char *kFileKey = "morvek-file";

// Declared ahead because the type macro below refers to the three interface initialisers before
// their definitions.
void navigator_init(MorvekNavigatorIface *iface);
void component_init(MorvekComponentIface *iface);
void location_bar_init(MorvekLocationBarIface *iface);

}  // namespace

G_DEFINE_TYPE_WITH_CODE(MorvekLocationEntry, morvek_location_entry, GTK_TYPE_HBOX,
                        G_IMPLEMENT_INTERFACE(MORVEK_TYPE_NAVIGATOR, navigator_init)
                            G_IMPLEMENT_INTERFACE(MORVEK_TYPE_COMPONENT, component_init)
                                G_IMPLEMENT_INTERFACE(MORVEK_TYPE_LOCATION_BAR, location_bar_init))

namespace {

// The format must hold exactly one %s, which argument fills. The error stays owned by the caller,
// and the formatted text is freed on return.
void show_error(gpointer parent, const GError *error, const gchar *format, const gchar *argument) {
  GCharPtr message(g_strdup_printf(format, argument));
  _morvek_dnd_show_error(parent, error, message.get());
}

// Returns a borrowed pointer, null when no folder is set; a caller that keeps it must take its own
// reference.
MorvekFile *get_current_directory(MorvekNavigator *navigator) {
  return MORVEK_LOCATION_ENTRY(navigator)->current_directory;
}

// The widget owns one reference to the folder, and null clears it. Setting the same pointer again
// returns early without a notify, so listeners hear only of real changes. The notify comes after
// the field is stored, so a handler that reads the property sees the new folder.
void set_current_directory(MorvekNavigator *navigator, MorvekFile *current_directory) {
  MorvekLocationEntry *self = MORVEK_LOCATION_ENTRY(navigator);
  if (self->current_directory == current_directory) return;
  if (current_directory != nullptr) g_object_ref(current_directory);
  if (self->current_directory != nullptr) g_object_unref(self->current_directory);
  self->current_directory = current_directory;
  g_object_notify(G_OBJECT(self), "current-directory");
}

void navigator_init(MorvekNavigatorIface *iface) {
  iface->get_current_directory = get_current_directory;
  iface->set_current_directory = set_current_directory;
}

// The component interface wants these accessors, but this widget keeps neither a selection nor a
// UI manager: the getters answer null and the setters drop their argument.
GList *get_selected_files(MorvekComponent *) { return nullptr; }
void set_selected_files(MorvekComponent *, GList *) {}
GtkUIManager *get_ui_manager(MorvekComponent *) { return nullptr; }
void set_ui_manager(MorvekComponent *, GtkUIManager *) {}

void component_init(MorvekComponentIface *iface) {
  iface->get_selected_files = get_selected_files;
  iface->set_selected_files = set_selected_files;
  iface->get_ui_manager = get_ui_manager;
  iface->set_ui_manager = set_ui_manager;
}

// Focus has to come first, because a GtkEntry may select its whole text when it gains focus. With
// initial text "/", the cursor then lands after the slash and the next key appends to it; in the
// opposite order that key could replace it. Without initial text the whole path is selected, ready
// to be typed over.
gboolean accept_focus(MorvekLocationBar *location_bar, const gchar *initial_text) {
  GtkWidget *entry = MORVEK_LOCATION_ENTRY(location_bar)->path_entry;
  gtk_widget_grab_focus(entry);
  if (initial_text != nullptr) {
    gtk_entry_set_text(GTK_ENTRY(entry), initial_text);
    gtk_editable_set_position(GTK_EDITABLE(entry), -1);
  } else {
    gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
  }
  return TRUE;
}

void location_bar_init(MorvekLocationBarIface *iface) { iface->accept_focus = accept_focus; }

// Handles Enter in the path entry. A text that resolves to no file is ignored, a folder is opened
// with the cursor left at the end of the text, and anything else is launched.
void entry_activated(GtkWidget *entry, MorvekLocationEntry *self) {
  MorvekFile *file = morvek_path_entry_get_current_file(MORVEK_PATH_ENTRY(entry));
  if (file == nullptr) return;
  // Launching or changing folders may replace the entry's file; keep ours alive meanwhile.
  morvek::RefPtr<MorvekFile> hold(file);
  if (morvek_file_is_directory(file)) {
    morvek_navigator_change_directory(MORVEK_NAVIGATOR(self), file);
    gtk_widget_grab_focus(entry);
    gtk_editable_set_position(GTK_EDITABLE(entry), -1);
    return;
  }
  GError *error = nullptr;
  if (!morvek_file_launch(file, entry, &error)) {
    GErrorPtr owned(error);
    show_error(entry, error, _("Failed to launch \"%s\""), morvek_file_get_display_name(file));
  }
  // The text named the launched file; the bar goes back to showing where the user is.
  if (self->current_directory != nullptr)
    morvek_path_entry_set_current_file(MORVEK_PATH_ENTRY(entry), self->current_directory);
}

void entry_popup_folder_menu(GtkWidget *, MorvekLocationEntry *self) {
  morvek_navigator_popup_folder_menu(MORVEK_NAVIGATOR(self));
}

// Default handler of the "reset" signal. Returning TRUE tells the accumulator that the signal was
// handled, which ends the emission.
gboolean reset(MorvekLocationEntry *self) {
  morvek_path_entry_set_current_file(MORVEK_PATH_ENTRY(self->path_entry), self->current_directory);
  gtk_editable_select_region(GTK_EDITABLE(self->path_entry), 0, -1);
  return TRUE;
}

// Runs for a chosen menu item. A volume is mounted first if need be, then replaced by the file of
// its mount point, so both kinds of item end in the same folder change. Any failure on the way
// shows an error and leaves the current folder alone.
void item_activated(GtkWidget *item, MorvekLocationEntry *self) {
  auto *volume = static_cast<MorvekVfsVolume *>(g_object_get_data(G_OBJECT(item), kVolumeKey));
  morvek::RefPtr<MorvekFile> file;
  if (volume != nullptr) {
    GtkWidget *toplevel = gtk_widget_get_toplevel(GTK_WIDGET(self));
    // gtk_widget_get_toplevel returns the topmost ancestor even if that is no window, hence the
    // check before it serves as parent.
    GtkWindow *window = GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
    GError *error = nullptr;
    if (!morvek_vfs_volume_is_mounted(volume) && !morvek_vfs_volume_mount(volume, window, &error)) {
      GErrorPtr owned(error);
      show_error(self, error, _("Failed to mount \"%s\""), morvek_vfs_volume_get_name(volume));
      return;
    }
    MorvekVfsPath *mount_point = morvek_vfs_volume_get_mount_point(volume);
    // The lookup hands over a new reference, so it is adopted; the file read from the item further
    // down is borrowed, so there the constructor takes a reference of its own.
    if (mount_point != nullptr) file = morvek::RefPtr<MorvekFile>::adopt(morvek_file_get_for_path(mount_point, &error));
    if (!file) {
      GErrorPtr owned(error);
      show_error(self, error, _("Failed to determine the mount point for %s"), morvek_vfs_volume_get_name(volume));
      return;
    }
  } else {
    file = morvek::RefPtr<MorvekFile>(static_cast<MorvekFile *>(g_object_get_data(G_OBJECT(item), kFileKey)));
    // Separators are connected to this handler as well and carry neither volume nor file.
    if (!file) return;
  }
  if (morvek_file_is_directory(file.get())) morvek_navigator_change_directory(MORVEK_NAVIGATOR(self), file.get());
}

// Menu position callback; data is the whole bar, not the button, so the menu lines up with the
// bar's left edge.
void position_menu(GtkMenu *menu, gint *x, gint *y, gboolean *push_in, gpointer data) {
  GtkWidget *widget = GTK_WIDGET(data);
  GtkWidget *toplevel = gtk_widget_get_toplevel(widget);
  const gint border = gint(gtk_container_get_border_width(GTK_CONTAINER(widget)));
  GtkRequisition bar_request, menu_request;
  gtk_widget_size_request(widget, &bar_request);
  gtk_widget_size_request(GTK_WIDGET(menu), &menu_request);

  // Adds the toplevel's screen origin to the bar's offset inside it, then moves in by the border
  // to meet the children's edges. With origin 100,50, offset 0,30, bar height 34 and border 4, the
  // menu starts at x = 104 and y = 50 + 30 + 34 - 4 = 110.
  gint root_x = 0, root_y = 0, dx = 0, dy = 0;
  if (GdkWindow *window = gtk_widget_get_window(toplevel)) gdk_window_get_origin(window, &root_x, &root_y);
  gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &dx, &dy);
  *x = root_x + dx + border;
  *y = root_y + dy + bar_request.height - border;

  GdkScreen *screen = gtk_widget_get_screen(widget);
  GdkRectangle monitor;
  gdk_screen_get_monitor_geometry(screen, gdk_screen_get_monitor_at_point(screen, *x, *y), &monitor);
  if (*y + menu_request.height > monitor.y + monitor.height) *y = *y - menu_request.height + bar_request.height;
  *push_in = TRUE;
}

// Takes over the caller's reference to icon, which may be null: the image holds its own, so this
// one is released here.
GtkWidget *new_item(const gchar *label, GdkPixbuf *icon) {
  GtkWidget *item = gtk_image_menu_item_new_with_label(label);
  if (icon != nullptr) {
    gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item), gtk_image_new_from_pixbuf(icon));
    g_object_unref(icon);
  }
  return item;
}

void button_pressed(GtkWidget *button, MorvekLocationEntry *self);

// The block matches on function and data, so self must be the same pointer that was passed when
// the handlers were connected.
void set_button_active(GtkWidget *button, MorvekLocationEntry *self, gboolean active) {
  // Toggling emits "clicked", which would open the menu again.
  morvek_signal_handlers_block_by_func(button, reinterpret_cast<gpointer>(button_pressed), self);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), active);
  morvek_signal_handlers_unblock_by_func(button, reinterpret_cast<gpointer>(button_pressed), self);
}

// Builds a new menu from the shortcuts model on each call, so it shows the rows as they are now,
// and runs it with the button held down.
void button_pressed(GtkWidget *button, MorvekLocationEntry *self) {
  GtkWidget *menu = gtk_menu_new();
  MorvekIconFactory *icon_factory =
      morvek_icon_factory_get_for_icon_theme(gtk_icon_theme_get_for_screen(gtk_widget_get_screen(button)));
  GtkIconTheme *icon_theme = morvek_icon_factory_get_icon_theme(icon_factory);
  gint width = 16, height = 16;
  gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &width, &height);
  const gint size = MAX(width, height);
  GtkTreeModel *model = GTK_TREE_MODEL(morvek_shortcuts_model_get_default());

  GtkTreeIter iter;
  for (gboolean valid = gtk_tree_model_get_iter_first(model, &iter); valid;
       valid = gtk_tree_model_iter_next(model, &iter)) {
    MorvekFile *file = nullptr;
    MorvekVfsVolume *volume = nullptr;
    gtk_tree_model_get(model, &iter, MORVEK_SHORTCUTS_MODEL_COLUMN_FILE, &file, MORVEK_SHORTCUTS_MODEL_COLUMN_VOLUME,
                       &volume, -1);
    GtkWidget *item;
    // The volume is tested first, so a row with both a volume and a file appears under the
    // volume's name. A row with neither becomes a separator.
    if (volume != nullptr) {
      GdkPixbuf *icon = nullptr;
      if (const gchar *icon_name = morvek_vfs_volume_lookup_icon_name(volume, icon_theme))
        icon = morvek_icon_factory_load_icon(icon_factory, icon_name, size, FALSE);
      item = new_item(morvek_vfs_volume_get_name(volume), icon);
    } else if (file != nullptr) {
      item = new_item(morvek_file_get_display_name(file),
                      morvek_icon_factory_load_file_icon(icon_factory, file, MORVEK_FILE_ICON_STATE_DEFAULT, size));
    } else {
      item = gtk_separator_menu_item_new();
    }
    // The references from the model pass to the item.
    g_object_set_data_full(G_OBJECT(item), kVolumeKey, volume, volume ? g_object_unref : nullptr);
    g_object_set_data_full(G_OBJECT(item), kFileKey, file, file ? g_object_unref : nullptr);
    g_signal_connect(item, "activate", G_CALLBACK(item_activated), self);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  }
  // The items hold their own references to files and volumes, so the model and the icon factory
  // can be released before the menu runs.
  g_object_unref(model);
  g_object_unref(icon_factory);

  GtkAllocation allocation;
  gtk_widget_get_allocation(GTK_WIDGET(self), &allocation);
  const gint border = gint(gtk_container_get_border_width(GTK_CONTAINER(self)));
  // Makes the menu as wide as the bar's contents: 400 pixels with a border of 4 gives 392. A bar
  // too narrow for its borders would give a negative width, which is raised to -1, GTK's value for
  // the natural size.
  gtk_widget_set_size_request(menu, MAX(allocation.width - 2 * border, -1), -1);
  gtk_menu_shell_select_first(GTK_MENU_SHELL(menu), FALSE);

  set_button_active(button, self, TRUE);
  morvek_gtk_menu_run(GTK_MENU(menu), button, position_menu, self, 1, gtk_get_current_event_time());
  set_button_active(button, self, FALSE);
}

void get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  switch (prop_id) {
    case PROP_CURRENT_DIRECTORY:
      g_value_set_object(value, MORVEK_LOCATION_ENTRY(object)->current_directory);
      break;
    case PROP_SELECTED_FILES:
      g_value_set_boxed(value, nullptr);
      break;
    case PROP_UI_MANAGER:
      g_value_set_object(value, nullptr);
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
    // Accepted without effect, matching the empty interface setters.
    case PROP_SELECTED_FILES:
    case PROP_UI_MANAGER:
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

// Setting the folder to null drops the widget's reference. This has to precede the parent's
// finalize, after which the instance must no longer be used.
void finalize(GObject *object) {
  morvek_component_set_selected_files(MORVEK_COMPONENT(object), nullptr);
  morvek_component_set_ui_manager(MORVEK_COMPONENT(object), nullptr);
  morvek_navigator_set_current_directory(MORVEK_NAVIGATOR(object), nullptr);
  G_OBJECT_CLASS(morvek_location_entry_parent_class)->finalize(object);
}

}  // namespace

static void morvek_location_entry_class_init(MorvekLocationEntryClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->finalize = finalize;
  gobject_class->get_property = get_property;
  gobject_class->set_property = set_property;
  klass->reset = reset;

  // These properties are declared by the interfaces; overriding ties each to a local id that
  // get_property and set_property switch on.
  g_object_class_override_property(gobject_class, PROP_CURRENT_DIRECTORY, "current-directory");
  g_object_class_override_property(gobject_class, PROP_SELECTED_FILES, "selected-files");
  g_object_class_override_property(gobject_class, PROP_UI_MANAGER, "ui-manager");

  // G_SIGNAL_ACTION is what lets a key binding emit the signal. The class offset makes reset the
  // default handler, which G_SIGNAL_RUN_LAST places after handlers connected normally; one of
  // those returning TRUE keeps it from running.
  signals[RESET] =
      g_signal_new(g_intern_static_string("reset"), G_TYPE_FROM_CLASS(klass),
                   GSignalFlags(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION), G_STRUCT_OFFSET(MorvekLocationEntryClass, reset),
                   g_signal_accumulator_true_handled, nullptr, nullptr, G_TYPE_BOOLEAN, 0);

  GtkBindingSet *binding_set = gtk_binding_set_by_class(klass);
  gtk_binding_entry_add_signal(binding_set, GDK_KEY_Escape, GdkModifierType(0), "reset", 0);
}

static void morvek_location_entry_init(MorvekLocationEntry *self) {
  gtk_box_set_spacing(GTK_BOX(self), 0);
  gtk_container_set_border_width(GTK_CONTAINER(self), 4);

  // A vertical size group gives the entry and the button the same height.
  GtkSizeGroup *size_group = gtk_size_group_new(GTK_SIZE_GROUP_VERTICAL);

  self->path_entry = morvek_path_entry_new();
  // Must follow the creation of path_entry; from here on, a change of folder reaches the entry
  // through the property notify.
  zub_binding_new(G_OBJECT(self), "current-directory", G_OBJECT(self->path_entry), "current-file");
  // Connected after, so the entry's own default "activate" handler has run before the file is read
  // from it.
  g_signal_connect_after(self->path_entry, "activate", G_CALLBACK(entry_activated), self);
  g_signal_connect_after(self->path_entry, "popup-folder-menu", G_CALLBACK(entry_popup_folder_menu), self);
  gtk_box_pack_start(GTK_BOX(self), self->path_entry, TRUE, TRUE, 0);
  gtk_size_group_add_widget(size_group, self->path_entry);
  gtk_widget_show(self->path_entry);

  GtkWidget *button = gtk_toggle_button_new();
  GtkWidget *arrow = gtk_arrow_new(GTK_ARROW_DOWN, GTK_SHADOW_NONE);
  gtk_container_add(GTK_CONTAINER(button), arrow);
  gtk_widget_show(arrow);
  // "pressed" opens the menu as soon as the mouse button goes down, while "clicked" also covers
  // activation from the keyboard.
  g_signal_connect(button, "pressed", G_CALLBACK(button_pressed), self);
  g_signal_connect(button, "clicked", G_CALLBACK(button_pressed), self);
  gtk_box_pack_start(GTK_BOX(self), button, FALSE, FALSE, 0);
  gtk_size_group_add_widget(size_group, button);
  gtk_widget_show(button);

  // The grouped widgets keep the size group alive, so the local reference can go.
  g_object_unref(size_group);
}

GtkWidget *morvek_location_entry_new(void) { return GTK_WIDGET(g_object_new(MORVEK_TYPE_LOCATION_ENTRY, nullptr)); }
