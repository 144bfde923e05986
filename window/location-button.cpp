/*
 * Shows one folder as a toggle button with an icon and a label, and follows that folder's file
 * object for changes and deletion. It does not navigate by itself: presses, hovering drags and a
 * vanished folder become the "clicked", "context-menu" and "gone" signals, which the owner
 * answers. The button is also a drag source for its folder and a drop target. A drag first fetches
 * the dragged paths to decide whether they are welcome, and a drop fetches them again before
 * acting on them. The fields for this state are shared by the drag handlers and reset by
 * drag_leave.
 */
#include <glib/gi18n-lib.h>

#include "browser/dnd.h"
#include "browser/gtk-extensions.h"
#include "browser/icon-factory.h"
#include "window/location-buttons-private.h"
#include "widgets/binding.h"
#include "util/check.h"
#include "vfs/path.h"

struct _MorvekLocationButtonClass {
  GtkAlignmentClass __parent__;
};

enum { BUTTON_PROP_0, BUTTON_PROP_ACTIVE, BUTTON_PROP_FILE };
enum { CLICKED, CONTEXT_MENU, GONE, BUTTON_LAST_SIGNAL };

G_DEFINE_TYPE(MorvekLocationButton, morvek_location_button, GTK_TYPE_ALIGNMENT)

namespace {

guint button_signals[BUTTON_LAST_SIGNAL];
const GtkTargetEntry kTargets[] = {{const_cast<gchar *>("text/uri-list"), 0, 0}};

// Redraws label, icon and weight from the file and the current state. Property changes, file
// changes, style changes and drag feedback all end here, so what is shown depends on the fields
// alone. Without a file it leaves the widgets as they are.
void update_display(MorvekLocationButton *self) {
  MorvekFile *file = self->file;
  if (file == nullptr) return;
  MorvekVfsPath *path = morvek_file_get_path(file);
  const gboolean trash = morvek_vfs_path_get_scheme(path) == MORVEK_VFS_PATH_SCHEME_TRASH;
  gtk_label_set_text(GTK_LABEL(self->label), morvek_file_get_display_name(file));
  // The root's icon says enough; a trash path needs its name to tell it apart.
  gtk_widget_set_visible(self->label, trash || !morvek_vfs_path_is_root(path));

  // Home, the desktop and any folder without a parent get an icon. The other buttons have text
  // alone, and their image is hidden rather than emptied.
  if (morvek_vfs_path_is_home(path) || morvek_file_is_desktop(file) || morvek_vfs_path_get_parent(path) == nullptr) {
    gint width = 16, height = 16;
    // The larger side is used, so a theme with 16 by 20 menu icons asks for 20. If the lookup
    // fails, 16 is used.
    const gint size = gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &width, &height) ? MAX(width, height) : 16;
    MorvekIconFactory *factory =
        morvek_icon_factory_get_for_icon_theme(gtk_icon_theme_get_for_screen(gtk_widget_get_screen(GTK_WIDGET(self))));
    GdkPixbuf *icon = morvek_icon_factory_load_file_icon(factory, file, self->file_icon_state, size);
    gtk_image_set_from_pixbuf(GTK_IMAGE(self->image), icon);
    // The image widget holds its own reference to the pixbuf, so the one from the loader is given
    // up here.
    if (icon != nullptr) g_object_unref(icon);
    g_object_unref(factory);
    gtk_widget_show(self->image);
  } else {
    gtk_widget_hide(self->image);
  }
  gtk_label_set_attributes(GTK_LABEL(self->label), self->active ? morvek_pango_attr_list_bold() : nullptr);
}

void file_changed(MorvekFile *, MorvekLocationButton *self) { update_display(self); }
// The owner may destroy this button while handling the signal, so nothing may use self after the
// emission.
void file_destroyed(MorvekFile *, MorvekLocationButton *self) { g_signal_emit(self, button_signals[GONE], 0); }

// Moves the button to another file, or to none. The old file's handlers carry self as their data,
// so they are found by it and disconnected before the watch and the reference are given up. Each
// watch must be matched by one unwatch, which the early return for an unchanged file also
// preserves.
void set_file(MorvekLocationButton *self, MorvekFile *file) {
  if (self->file == file) return;
  if (self->file != nullptr) {
    g_signal_handlers_disconnect_matched(self->file, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, self);
    morvek_file_unwatch(self->file);
    g_object_unref(self->file);
  }
  self->file = file;
  if (file != nullptr) {
    g_object_ref(file);
    morvek_file_watch(file);
    g_signal_connect(file, "changed", G_CALLBACK(file_changed), self);
    g_signal_connect(file, "destroy", G_CALLBACK(file_destroyed), self);
    // A button that is not realized yet is not drawn here; button_realize_update does it once the
    // widget is realized.
    if (gtk_widget_get_realized(GTK_WIDGET(self))) update_display(self);
  }
  g_object_notify(G_OBJECT(self), "file");
}

// Keeps the button from changing size when its label turns bold.
void label_alignment_size_request(GtkWidget *alignment, GtkRequisition *requisition, MorvekLocationButton *self) {
  // Measures the same text twice, plain and bold, on a layout of its own, so the label itself is
  // not touched.
  const gchar *text = gtk_label_get_text(GTK_LABEL(self->label));
  PangoLayout *layout = gtk_widget_create_pango_layout(self->label, text);
  gint width = 0, height = 0, bold_width = 0, bold_height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  pango_layout_set_attributes(layout, morvek_pango_attr_list_bold());
  pango_layout_get_pixel_size(layout, &bold_width, &bold_height);
  g_object_unref(layout);
  // The label is hidden for a root folder, and then it must not reserve any width.
  if (!gtk_widget_get_visible(self->label)) return;
  (void)alignment;
  // The request is raised, not replaced. A text 60 pixels wide in plain and 66 in bold asks for at
  // least 66 in both states, so activating the button does not shift its neighbours.
  requisition->width = MAX(requisition->width, MAX(width, bold_width));
  requisition->height = MAX(requisition->height, MAX(height, bold_height));
}

// Double and triple presses arrive as other event types and are passed over. A middle press marks
// the toggle as inconsistent, which toggle_button_release looks for. A right press becomes
// "context-menu" and stops there, while a left press goes on to the toggle's own handling.
gboolean toggle_button_press(GtkWidget *toggle, GdkEventButton *event, MorvekLocationButton *self) {
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  if (event->button == 2) {
    gtk_toggle_button_set_inconsistent(GTK_TOGGLE_BUTTON(toggle), TRUE);
  } else if (event->button == 3) {
    g_signal_emit(self, button_signals[CONTEXT_MENU], 0, event);
    return TRUE;
  }
  return FALSE;
}

// The inconsistent mark proves that the middle press began on this button. It is taken off before
// the new window is opened, and a release without it does nothing.
gboolean toggle_button_release(GtkWidget *toggle, GdkEventButton *event, MorvekLocationButton *self) {
  if (event->button == 2 && gtk_toggle_button_get_inconsistent(GTK_TOGGLE_BUTTON(toggle))) {
    gtk_toggle_button_set_inconsistent(GTK_TOGGLE_BUTTON(toggle), FALSE);
    if (self->file != nullptr) _morvek_location_buttons_open_window_here(self->file, gtk_widget_get_screen(toggle));
  }
  return FALSE;
}

// GTK emits the toggle's "clicked" for a user's click and also when code changes its active state.
// An owner that sets "active" from its "clicked" handler must therefore block that handler
// meanwhile.
void toggle_clicked(GtkWidget *, MorvekLocationButton *self) { g_signal_emit(self, button_signals[CLICKED], 0); }

void drag_data_get(GtkWidget *, GdkDragContext *, GtkSelectionData *data, guint, guint, MorvekLocationButton *self) {
  if (self->file == nullptr) return;
  // The path in the list is borrowed from the file, so only the list cell is freed afterwards. The
  // selection data copies the text, which is why the string can be freed too.
  GList *list = g_list_append(nullptr, morvek_file_get_path(self->file));
  gchar *text = morvek_vfs_path_list_to_string(list);
  g_list_free(list);
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar *>(text),
                         gint(strlen(text)));
  g_free(text);
}

// Opens the folder when a drag has rested on the button long enough. The id is cleared first
// because returning G_SOURCE_REMOVE ends the source, and drag_leave or the finalizer would
// otherwise try to remove it again.
gboolean hover_timeout(gpointer data) {
  auto *self = MORVEK_LOCATION_BUTTON(data);
  self->drag_timer_id = 0;
  g_signal_emit(self, button_signals[CLICKED], 0);
  return G_SOURCE_REMOVE;
}

// Motion events come in quick succession, so an unchanged state returns before the icon is loaded
// again.
void set_icon_state(MorvekLocationButton *self, MorvekFileIconState state) {
  if (self->file_icon_state == state) return;
  self->file_icon_state = state;
  update_display(self);
}

// Forgets everything known about the current drag. GTK also sends "drag-leave" just before
// "drag-drop", so the path list is already gone when the drop arrives. drop_occurred is not
// touched here.
void drag_leave(GtkWidget *, GdkDragContext *, guint, MorvekLocationButton *self) {
  set_icon_state(self, MORVEK_FILE_ICON_STATE_DEFAULT);
  morvek_vfs_path_list_free(self->drop_path_list);
  self->drop_path_list = nullptr;
  self->drop_data_ready = FALSE;
  if (self->drag_timer_id != 0) g_source_remove(self->drag_timer_id);
  self->drag_timer_id = 0;
}

// Works in two phases. Until the paths are known it requests them and reports no action, which
// refuses a drop for the moment. Once drag_data_received has stored them, the file decides which
// actions it takes, and the icon shows whether there are any.
gboolean drag_motion(GtkWidget *toggle, GdkDragContext *context, gint, gint, guint time, MorvekLocationButton *self) {
  // The timer starts only while the paths are still missing, so after it has fired it is not
  // started again by later motion over the same button once they have arrived.
  if (self->drag_timer_id == 0 && !self->drop_data_ready) {
    gint delay = 225;
    g_object_get(gtk_widget_get_settings(toggle), "gtk-menu-popdown-delay", &delay, nullptr);
    self->drag_timer_id = g_timeout_add(guint(delay), hover_timeout, self);
  }
  if (!self->drop_data_ready) {
    gtk_drag_get_data(toggle, context, gdk_atom_intern_static_string("text/uri-list"), time);
    gdk_drag_status(context, GdkDragAction(0), time);
    return TRUE;
  }
  GdkDragAction suggested = GdkDragAction(0);
  GdkDragAction actions =
      self->file ? morvek_file_accepts_drop(self->file, self->drop_path_list, context, &suggested) : GdkDragAction(0);
  gdk_drag_status(context, suggested, time);
  set_icon_state(self, actions != 0 ? MORVEK_FILE_ICON_STATE_DROP : MORVEK_FILE_ICON_STATE_DEFAULT);
  return TRUE;
}

// Receives the answers to both requests, the one from drag_motion and the one from drag_drop. The
// first part stores the paths, and the rest runs only for a drop.
void drag_data_received(GtkWidget *toggle, GdkDragContext *context, gint, gint, GtkSelectionData *data, guint,
                        guint time, MorvekLocationButton *self) {
  if (!self->drop_data_ready && gtk_selection_data_get_format(data) == 8 && gtk_selection_data_get_length(data) > 0) {
    gchar *text = g_strndup(reinterpret_cast<const gchar *>(gtk_selection_data_get_data(data)),
                            gtk_selection_data_get_length(data));
    self->drop_path_list = morvek_vfs_path_list_from_string(text, nullptr);
    g_free(text);
    // Set even if the parser returned an empty list, so that drag_motion stops asking. An empty or
    // wrongly formatted answer leaves it unset.
    self->drop_data_ready = TRUE;
  }
  if (!self->drop_occurred) return;
  self->drop_occurred = FALSE;
  gboolean success = FALSE;
  GdkDragAction suggested = GdkDragAction(0);
  GdkDragAction actions = self->file && self->drop_path_list
                              ? morvek_file_accepts_drop(self->file, self->drop_path_list, context, &suggested)
                              : GdkDragAction(0);
  // Ask alone is not something that can be carried out, so at least one of copy, move and link
  // must be on offer.
  if ((actions & (GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK)) != 0) {
    // If the drag settled on "ask", the user picks from the offered actions; otherwise the file's
    // suggestion is used. An action of 0 performs nothing, and the drop is reported as failed.
    GdkDragAction action = gdk_drag_context_get_selected_action(context) == GDK_ACTION_ASK
                               ? morvek_dnd_ask(toggle, self->file, self->drop_path_list, time, actions)
                               : suggested;
    if (action != 0) success = morvek_dnd_perform(toggle, self->file, self->drop_path_list, action, nullptr);
  }
  // The third argument is FALSE even after a move, so the source is not asked to delete its data.
  gtk_drag_finish(context, success, FALSE, time);
  // GTK's own leave signal came before this data was fetched, so the list stored above has to be
  // released by hand.
  drag_leave(toggle, context, time, self);
}

gboolean drag_drop(GtkWidget *toggle, GdkDragContext *context, gint, gint, guint time, MorvekLocationButton *self) {
  GdkAtom target = gtk_drag_dest_find_target(toggle, context, nullptr);
  if (target != gdk_atom_intern_static_string("text/uri-list")) {
    // Refused, but answered: the toolkit sends nothing back for a drop its handler turns down, and
    // the other program would wait for the answer.
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }
  // Tells drag_data_received that the next data belongs to a drop. The request is needed again
  // because the leave signal before the drop discarded the paths.
  self->drop_occurred = TRUE;
  gtk_drag_get_data(toggle, context, target, time);
  return TRUE;
}

// A new style can bring other icons and another menu icon size, so the icon is loaded again after
// the parent has taken the style over.
void button_style_set(GtkWidget *widget, GtkStyle *previous) {
  GTK_WIDGET_CLASS(morvek_location_button_parent_class)->style_set(widget, previous);
  update_display(MORVEK_LOCATION_BUTTON(widget));
}

void button_realize_update(GtkWidget *widget, gpointer) { update_display(MORVEK_LOCATION_BUTTON(widget)); }

void button_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  auto *self = MORVEK_LOCATION_BUTTON(object);
  switch (prop_id) {
    case BUTTON_PROP_ACTIVE:
      g_value_set_boolean(value, self->active);
      break;
    case BUTTON_PROP_FILE:
      g_value_set_object(value, self->file);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

void button_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  auto *self = MORVEK_LOCATION_BUTTON(object);
  switch (prop_id) {
    case BUTTON_PROP_ACTIVE: {
      const gboolean active = g_value_get_boolean(value);
      // The toggle's state is bound to this property in both directions. Returning when nothing
      // changes ends the exchange between them and avoids a needless notification.
      if (bool(self->active) == bool(active)) return;
      self->active = active;
      update_display(self);
      g_object_notify(object, "active");
      break;
    }
    case BUTTON_PROP_FILE:
      set_file(self, MORVEK_FILE(g_value_get_object(value)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

// A pending hover timer and the file's handlers both hold a bare pointer to the button, so they
// have to go before the memory does. Setting the file to null disconnects, unwatches and releases
// it.
void button_finalize(GObject *object) {
  auto *self = MORVEK_LOCATION_BUTTON(object);
  morvek_vfs_path_list_free(self->drop_path_list);
  if (self->drag_timer_id != 0) g_source_remove(self->drag_timer_id);
  set_file(self, nullptr);
  G_OBJECT_CLASS(morvek_location_button_parent_class)->finalize(object);
}

}  // namespace

static void morvek_location_button_class_init(MorvekLocationButtonClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->finalize = button_finalize;
  gobject_class->get_property = button_get_property;
  gobject_class->set_property = button_set_property;
  GTK_WIDGET_CLASS(klass)->style_set = button_style_set;

  // With explicit notification GObject sends no "notify" by itself; the setters send it when a
  // value really changes.
  constexpr auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_EXPLICIT_NOTIFY | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(gobject_class, BUTTON_PROP_ACTIVE,
                                  g_param_spec_boolean("active", "active", "active", FALSE, flags));
  g_object_class_install_property(gobject_class, BUTTON_PROP_FILE,
                                  g_param_spec_object("file", "file", "file", MORVEK_TYPE_FILE, flags));

  const GType type = G_TYPE_FROM_CLASS(klass);
  button_signals[CLICKED] = g_signal_new(g_intern_static_string("clicked"), type, G_SIGNAL_RUN_LAST, 0, nullptr,
                                         nullptr, g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
  // The event is passed with static scope, which means it is not copied for the emission. A
  // handler may use it during the call but must not keep the pointer.
  button_signals[CONTEXT_MENU] =
      g_signal_new(g_intern_static_string("context-menu"), type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                   g_cclosure_marshal_VOID__BOXED, G_TYPE_NONE, 1, GDK_TYPE_EVENT | G_SIGNAL_TYPE_STATIC_SCOPE);
  button_signals[GONE] = g_signal_new(g_intern_static_string("gone"), type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                                      g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

static void morvek_location_button_init(MorvekLocationButton *self) {
  GtkWidget *toggle = gtk_toggle_button_new();
  gtk_widget_set_can_focus(toggle, FALSE);
  gtk_container_add(GTK_CONTAINER(self), toggle);
  gtk_widget_show(toggle);
  self->toggle = toggle;
  // Keeps the toggle and the "active" property equal: a click on the toggle reaches the property,
  // and setting the property presses or releases the toggle.
  zub_mutual_binding_new(G_OBJECT(toggle), "active", G_OBJECT(self), "active");

  GtkWidget *hbox = gtk_hbox_new(FALSE, 2);
  gtk_container_add(GTK_CONTAINER(toggle), hbox);
  gtk_widget_show(hbox);

  self->image = gtk_image_new();
  // The image is not shown here, because update_display decides whether this folder has an icon.
  gtk_box_pack_start(GTK_BOX(hbox), self->image, TRUE, FALSE, 0);

  GtkWidget *alignment = gtk_alignment_new(0.5f, 0.5f, 1.0f, 1.0f);
  gtk_box_pack_start(GTK_BOX(hbox), alignment, TRUE, TRUE, 0);
  gtk_widget_show(alignment);
  self->label = gtk_label_new(nullptr);
  gtk_container_add(GTK_CONTAINER(alignment), self->label);
  gtk_widget_show(self->label);
  // Connected after the default handling, so the handler adjusts a request that the alignment has
  // already worked out.
  g_signal_connect_after(alignment, "size-request", G_CALLBACK(label_alignment_size_request), self);

  g_signal_connect(toggle, "button-press-event", G_CALLBACK(toggle_button_press), self);
  g_signal_connect(toggle, "button-release-event", G_CALLBACK(toggle_button_release), self);
  g_signal_connect(toggle, "clicked", G_CALLBACK(toggle_clicked), self);
  g_signal_connect(self, "realize", G_CALLBACK(button_realize_update), nullptr);

  gtk_drag_source_set(toggle, GDK_BUTTON1_MASK, kTargets, G_N_ELEMENTS(kTargets), GDK_ACTION_LINK);
  g_signal_connect(toggle, "drag-data-get", G_CALLBACK(drag_data_get), self);
  // The default drop handling is left out, so drag_drop must fetch the data and every drop must be
  // ended with gtk_drag_finish.
  gtk_drag_dest_set(toggle, GtkDestDefaults(GTK_DEST_DEFAULT_MOTION | GTK_DEST_DEFAULT_HIGHLIGHT), kTargets,
                    G_N_ELEMENTS(kTargets),
                    GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK | GDK_ACTION_ASK));
  g_signal_connect(toggle, "drag-motion", G_CALLBACK(drag_motion), self);
  g_signal_connect(toggle, "drag-drop", G_CALLBACK(drag_drop), self);
  g_signal_connect(toggle, "drag-data-received", G_CALLBACK(drag_data_received), self);
  g_signal_connect(toggle, "drag-leave", G_CALLBACK(drag_leave), self);
}

GtkWidget *morvek_location_button_new(void) { return GTK_WIDGET(g_object_new(MORVEK_TYPE_LOCATION_BUTTON, nullptr)); }
