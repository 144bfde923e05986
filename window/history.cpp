/*
 * Keeps the trail of visited folders as two lists around a current one, and offers it through Back
 * and Forward actions whose toolbar buttons can drop down a menu of the entries. A folder set
 * through the navigator interface extends the trail. A click or menu choice goes through
 * history_go, which first moves the entries and then asks for the new folder; the answer arrives
 * in history_set_current_directory while that request is still running, and either confirms the
 * step or undoes it. Folders reported as destroyed leave both lists.
 */
#include "window/history.h"

#include <glib/gi18n-lib.h>

#include <initializer_list>

#include "browser/file-monitor.h"
#include "browser/icon-factory.h"
#include "util/check.h"

// MorvekHistoryAction.

struct _MorvekHistoryAction {
  GtkAction __parent__;
};

struct _MorvekHistoryActionClass {
  GtkActionClass __parent__;
};

// An action whose toolbar item is a menu button. It knows nothing of the history: the menu is
// filled by whoever handles its "show-menu" signal.
G_DEFINE_TYPE(MorvekHistoryAction, morvek_history_action, GTK_TYPE_ACTION)

namespace {

// Set in class_init, which runs before the first instance exists, so the id is valid whenever a
// button emits the signal.
guint show_menu_signal;

void history_action_show_menu(GtkWidget *button, MorvekHistoryAction *action) {
  // A fresh menu each time, so that it always lists the history as it is now.
  GtkWidget *menu = gtk_menu_new();
  // Must precede the signal, because fill_menu picks the icon theme by the menu's screen.
  gtk_menu_set_screen(GTK_MENU(menu), gtk_widget_get_screen(button));
  // Handlers run within this call, so the menu is filled by the time the button receives it.
  g_signal_emit(action, show_menu_signal, 0, menu);
  gtk_menu_tool_button_set_menu(GTK_MENU_TOOL_BUTTON(button), menu);
}

GtkWidget *history_action_create_tool_item(GtkAction *action) {
  // Icon and label stay null here because GTK takes them from the action once the item is
  // connected as its proxy.
  GtkToolItem *item = gtk_menu_tool_button_new(nullptr, nullptr);
  // Without a menu the button's arrow would stay insensitive.
  gtk_menu_tool_button_set_menu(GTK_MENU_TOOL_BUTTON(item), gtk_menu_new());
  g_signal_connect_object(item, "show-menu", G_CALLBACK(history_action_show_menu), action, GConnectFlags(0));
  return GTK_WIDGET(item);
}

}  // namespace

static void morvek_history_action_class_init(MorvekHistoryActionClass *klass) {
  GTK_ACTION_CLASS(klass)->create_tool_item = history_action_create_tool_item;
  show_menu_signal = g_signal_new(g_intern_static_string("show-menu"), G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0,
                                  nullptr, nullptr, g_cclosure_marshal_VOID__OBJECT, G_TYPE_NONE, 1, GTK_TYPE_MENU);
}

static void morvek_history_action_init(MorvekHistoryAction *) {}

GtkAction *morvek_history_action_new(const gchar *name, const gchar *label, const gchar *tooltip,
                                     const gchar *stock_id) {
  MK_RETURN_VAL_IF_FAIL(name != nullptr, nullptr);
  return GTK_ACTION(g_object_new(MORVEK_TYPE_HISTORY_ACTION, "name", name, "label", label, "tooltip", tooltip,
                                 "stock-id", stock_id, nullptr));
}

// MorvekHistory.

struct _MorvekHistory {
  GObject __parent__;
  // One owned reference, or null while no folder is set. During a step it moves into a list, and
  // the reference of the entry reached moves here.
  MorvekFile *current_directory;
  GtkActionGroup *action_group;
  GtkAction *action_back;
  GtkAction *action_forward;
  // MorvekFile, one reference each, nearest first; unbounded.
  GList *back_list;
  // Same order and ownership as back_list. After visiting A, B and C and going back once, B is
  // current, this list holds C and back_list holds A.
  GList *forward_list;
  // Tells which files are deleted.
  MorvekFileMonitor *file_monitor;
  // While a step asks the window to show the folder stepped to: the lists and folder as they were
  // before it, one reference each, put back if the window refuses that folder.
  bool stepping;
  MorvekFile *before_current;
  GList *before_back;
  GList *before_forward;
};

struct _MorvekHistoryClass {
  GObjectClass __parent__;
};

enum { PROP_0, PROP_ACTION_GROUP, PROP_CURRENT_DIRECTORY };

namespace {
void history_navigator_init(MorvekNavigatorIface *iface);
}

G_DEFINE_TYPE_WITH_CODE(MorvekHistory, morvek_history, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(MORVEK_TYPE_NAVIGATOR, history_navigator_init))

namespace {

// Key under which a menu item stores its distance from the current folder, counted from 1.
constexpr const char *kIndexKey = "morvek-history-index";

// An action is sensitive just while its list has entries, so this has to follow a change to either
// list.
void update_sensitivity(MorvekHistory *history) {
  gtk_action_set_sensitive(history->action_back, history->back_list != nullptr);
  gtk_action_set_sensitive(history->action_forward, history->forward_list != nullptr);
}

// Moves up to steps entries from the list gone along ("from") to the other one ("to"), through the
// current directory, and asks the window for the folder reached.
GList *drop_file(GList *list, MorvekFile *file) {
  // Removes repeated entries too: dropping A from A, B, A leaves B. Files are compared by pointer,
  // and each link removed gives back its one reference. The head may change, so callers must store
  // the result.
  for (GList *lp = list; lp != nullptr;) {
    GList *next = lp->next;
    if (lp->data == file) {
      g_object_unref(file);
      list = g_list_delete_link(list, lp);
    }
    lp = next;
  }
  return list;
}

// g_object_ref returns its argument and so works as the copy function; the new list holds
// references of its own.
GList *copy_files(GList *list) { return g_list_copy_deep(list, reinterpret_cast<GCopyFunc>(g_object_ref), nullptr); }

// Ends the time in which a step can be undone. After undo_refused_step the snapshot fields are
// null already, since their content has passed to the live lists.
void forget_before_step(MorvekHistory *history) {
  history->stepping = false;
  if (history->before_current != nullptr) g_object_unref(history->before_current);
  history->before_current = nullptr;
  morvek_file_list_free(history->before_back);
  morvek_file_list_free(history->before_forward);
  history->before_back = history->before_forward = nullptr;
}

// At C with back list B, A, going back 2 first makes B current with C in the forward list, then
// makes A current with B, C in the forward list and the back list empty.
void history_go(MorvekHistory *history, GList **from, GList **to, guint steps) {
  // A step the window takes while it answers another is its own: the first one is undone if refused.
  const bool outer = !history->stepping;
  if (outer) {
    history->before_current =
        history->current_directory != nullptr ? MORVEK_FILE(g_object_ref(history->current_directory)) : nullptr;
    history->before_back = copy_files(history->back_list);
    history->before_forward = copy_files(history->forward_list);
  }
  // Stops early when the list runs out, so too large a count ends at the farthest entry.
  // References travel with the entries, and none is added or dropped.
  for (; steps > 0 && *from != nullptr; --steps) {
    if (history->current_directory != nullptr) *to = g_list_prepend(*to, history->current_directory);
    GList *first = *from;
    history->current_directory = MORVEK_FILE(first->data);
    *from = g_list_delete_link(*from, first);
  }
  // Comes before the request below, so that code run by it finds the actions in line with the
  // lists.
  update_sensitivity(history);
  if (history->current_directory != nullptr) {
    history->stepping = true;
    // The answer has to come during this call, as the snapshot is dropped right after it.
    morvek_navigator_change_directory(MORVEK_NAVIGATOR(history), history->current_directory);
  }
  if (outer) forget_before_step(history);
}

// The window refused the folder the history stepped to (deleted since) and stays where it was: the
// step is undone, and the refused folder, which cannot be shown again, leaves both lists so that no
// later step runs into it.
bool undo_refused_step(MorvekHistory *history, MorvekFile *shown) {
  // The null test matters because before_current is null when no folder was shown before the step.
  if (!history->stepping || shown == nullptr || shown != history->before_current) return false;
  // At C with back list B, A, a step back makes B current. When C is set again, the old lists
  // return without B: back holds A, forward is empty and C is current.
  MorvekFile *refused = history->current_directory;
  morvek_file_list_free(history->back_list);
  morvek_file_list_free(history->forward_list);
  history->back_list = drop_file(history->before_back, refused);
  history->forward_list = drop_file(history->before_forward, refused);
  history->current_directory = history->before_current;
  // The live fields now own these, so they are cleared before forget_before_step could free them.
  history->before_back = history->before_forward = nullptr;
  history->before_current = nullptr;
  history->stepping = false;
  // Releases the reference that current_directory held, once drop_file no longer needs the
  // pointer.
  if (refused != nullptr) g_object_unref(refused);
  update_sensitivity(history);
  return true;
}

// A deleted folder cannot be gone back to; the current one is the window's to replace.
void history_file_destroyed(MorvekFileMonitor *, MorvekFile *file, MorvekHistory *history) {
  history->back_list = drop_file(history->back_list, file);
  history->forward_list = drop_file(history->forward_list, file);
  update_sensitivity(history);
}

// Adds the items nearest folder first, each with the number of steps that leads to it: with back
// list B, A the item for A stores 2, and activating it goes back 2.
void fill_menu(MorvekHistory *history, GtkWidget *menu, GList *list, GCallback activated) {
  MorvekIconFactory *icon_factory =
      morvek_icon_factory_get_for_icon_theme(gtk_icon_theme_get_for_screen(gtk_widget_get_screen(menu)));
  // Starts at 1 because morvek_history_go_back and morvek_history_go_forward reject 0.
  guint index = 1;
  for (GList *lp = list; lp != nullptr; lp = lp->next, ++index) {
    MorvekFile *file = MORVEK_FILE(lp->data);
    GtkWidget *item = gtk_image_menu_item_new_with_label(morvek_file_get_display_name(file));
    GdkPixbuf *icon = morvek_icon_factory_load_file_icon(icon_factory, file, MORVEK_FILE_ICON_STATE_DEFAULT, 16);
    // Without an icon the item shows its text alone. The image takes its own reference to the
    // pixbuf, so ours is dropped.
    if (icon != nullptr) {
      gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item), gtk_image_new_from_pixbuf(icon));
      g_object_unref(icon);
    }
    g_object_set_data(G_OBJECT(item), kIndexKey, GUINT_TO_POINTER(index));
    g_signal_connect_object(item, "activate", activated, history, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  }
  g_object_unref(icon_factory);
}

guint item_index(GtkWidget *item) { return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), kIndexKey)); }

void back_item_activated(GtkWidget *item, MorvekHistory *history) { morvek_history_go_back(history, item_index(item)); }
void forward_item_activated(GtkWidget *item, MorvekHistory *history) {
  morvek_history_go_forward(history, item_index(item));
}

// Runs inside the "show-menu" emission, after the empty menu is created and before the button gets
// it.
void show_back_menu(GtkAction *, GtkWidget *menu, MorvekHistory *history) {
  fill_menu(history, menu, history->back_list, G_CALLBACK(back_item_activated));
}
void show_forward_menu(GtkAction *, GtkWidget *menu, MorvekHistory *history) {
  fill_menu(history, menu, history->forward_list, G_CALLBACK(forward_item_activated));
}

void back_activated(GtkAction *, MorvekHistory *history) { morvek_history_go_back(history, 1); }
void forward_activated(GtkAction *, MorvekHistory *history) { morvek_history_go_forward(history, 1); }

MorvekFile *history_get_current_directory(MorvekNavigator *navigator) {
  return MORVEK_HISTORY(navigator)->current_directory;
}

// The order of the tests matters. A refused step back leaves the former folder at the head of the
// forward list, so without the undo test coming first its return would be taken for a step
// forward.
void history_set_current_directory(MorvekNavigator *navigator, MorvekFile *current_directory) {
  MorvekHistory *history = MORVEK_HISTORY(navigator);
  // A confirmed step ends here: history_go has already made the folder current, so the lists stay
  // and no notification is sent.
  if (history->current_directory == current_directory) return;

  if (undo_refused_step(history, current_directory)) {
    g_object_notify(G_OBJECT(history), "current-directory");
    return;
  }
  // Opening the folder Forward leads to counts as going forward and keeps the rest: at A with
  // forward list B, C, setting B leaves C. Setting D would empty the list.
  if (current_directory != nullptr && history->forward_list != nullptr &&
      history->forward_list->data == current_directory) {
    history_go(history, &history->forward_list, &history->back_list, 1);
  } else {
    morvek_file_list_free(history->forward_list);
    history->forward_list = nullptr;
    // The back list takes over the reference current_directory held, so none is added; the new
    // folder gets a fresh one.
    if (history->current_directory != nullptr)
      history->back_list = g_list_prepend(history->back_list, history->current_directory);
    history->current_directory = current_directory != nullptr ? MORVEK_FILE(g_object_ref(current_directory)) : nullptr;
    update_sensitivity(history);
  }
  g_object_notify(G_OBJECT(history), "current-directory");
}

void history_navigator_init(MorvekNavigatorIface *iface) {
  iface->get_current_directory = history_get_current_directory;
  iface->set_current_directory = history_set_current_directory;
}

void history_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  MorvekHistory *history = MORVEK_HISTORY(object);
  switch (prop_id) {
    case PROP_ACTION_GROUP:
      g_value_set_object(value, history->action_group);
      break;
    case PROP_CURRENT_DIRECTORY:
      g_value_set_object(value, history->current_directory);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

void history_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  MorvekHistory *history = MORVEK_HISTORY(object);
  switch (prop_id) {
    case PROP_ACTION_GROUP:
      morvek_history_set_action_group(history, GTK_ACTION_GROUP(g_value_get_object(value)));
      break;
    case PROP_CURRENT_DIRECTORY:
      // The property and the interface method share one setter, so both extend the trail in the
      // same way.
      history_set_current_directory(MORVEK_NAVIGATOR(history), MORVEK_FILE(g_value_get_object(value)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

// Dispose can run more than once, so the fields it releases are left null and a repeat finds
// nothing to do. Lists and actions stay until finalize.
void history_dispose(GObject *object) {
  MorvekHistory *history = MORVEK_HISTORY(object);
  g_clear_object(&history->current_directory);
  // Removing the actions from their group needs them to exist still, so they are released later,
  // in finalize.
  morvek_history_set_action_group(history, nullptr);
  if (history->file_monitor != nullptr) {
    g_signal_handlers_disconnect_by_func(history->file_monitor, reinterpret_cast<gpointer>(history_file_destroyed),
                                         history);
    g_clear_object(&history->file_monitor);
  }
  G_OBJECT_CLASS(morvek_history_parent_class)->dispose(object);
}

void history_finalize(GObject *object) {
  MorvekHistory *history = MORVEK_HISTORY(object);
  for (GtkAction *action : {history->action_back, history->action_forward}) {
    // Others may keep an action alive longer than the history, and its handlers hold the bare
    // history pointer. Matching on that pointer cuts both "activate" and "show-menu".
    g_signal_handlers_disconnect_matched(action, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, history);
    g_object_unref(action);
  }
  morvek_file_list_free(history->back_list);
  morvek_file_list_free(history->forward_list);
  G_OBJECT_CLASS(morvek_history_parent_class)->finalize(object);
}

}  // namespace

static void morvek_history_class_init(MorvekHistoryClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->get_property = history_get_property;
  gobject_class->set_property = history_set_property;
  gobject_class->dispose = history_dispose;
  gobject_class->finalize = history_finalize;

  // With explicit notify a write is not announced by GObject itself;
  // morvek_history_set_action_group does it, and just when the group changes.
  g_object_class_install_property(
      gobject_class, PROP_ACTION_GROUP,
      g_param_spec_object("action-group", "action-group", "action-group", GTK_TYPE_ACTION_GROUP,
                          GParamFlags(G_PARAM_READWRITE | G_PARAM_EXPLICIT_NOTIFY | G_PARAM_STATIC_STRINGS)));
  g_object_class_override_property(gobject_class, PROP_CURRENT_DIRECTORY, "current-directory");
}

static void morvek_history_init(MorvekHistory *history) {
  history->action_back =
      morvek_history_action_new("back", _("Back"), _("Go to the previous visited folder"), GTK_STOCK_GO_BACK);
  g_signal_connect(history->action_back, "activate", G_CALLBACK(back_activated), history);
  g_signal_connect(history->action_back, "show-menu", G_CALLBACK(show_back_menu), history);

  history->action_forward =
      morvek_history_action_new("forward", _("Forward"), _("Go to the next visited folder"), GTK_STOCK_GO_FORWARD);
  g_signal_connect(history->action_forward, "activate", G_CALLBACK(forward_activated), history);
  g_signal_connect(history->action_forward, "show-menu", G_CALLBACK(show_forward_menu), history);

  // Both lists start empty, so both actions start insensitive; they must have been created by now.
  update_sensitivity(history);

  history->file_monitor = morvek_file_monitor_get_default();
  g_signal_connect(history->file_monitor, "file-destroyed", G_CALLBACK(history_file_destroyed), history);
}

MorvekHistory *morvek_history_new(void) { return MORVEK_HISTORY(g_object_new(MORVEK_TYPE_HISTORY, nullptr)); }

GtkActionGroup *morvek_history_get_action_group(MorvekHistory *history) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_HISTORY(history), nullptr);
  return history->action_group;
}

// The group gets a reference of its own from the history. Null leaves the actions in no group,
// which dispose uses.
void morvek_history_set_action_group(MorvekHistory *history, GtkActionGroup *action_group) {
  MK_RETURN_IF_FAIL(MORVEK_IS_HISTORY(history));
  MK_RETURN_IF_FAIL(action_group == nullptr || GTK_IS_ACTION_GROUP(action_group));
  // The old group is released before the new one is referenced, so passing the same group through
  // could free it in between.
  if (history->action_group == action_group) return;

  if (history->action_group != nullptr) {
    gtk_action_group_remove_action(history->action_group, history->action_back);
    gtk_action_group_remove_action(history->action_group, history->action_forward);
    g_object_unref(history->action_group);
  }
  history->action_group = action_group;
  if (action_group != nullptr) {
    g_object_ref(action_group);
    gtk_action_group_add_action_with_accel(action_group, history->action_back, "<alt>Left");
    gtk_action_group_add_action_with_accel(action_group, history->action_forward, "<alt>Right");
  }
  g_object_notify(G_OBJECT(history), "action-group");
}

// The entries passed move to the forward list, from which morvek_history_go_forward can retrace
// them.
void morvek_history_go_back(MorvekHistory *history, guint steps) {
  MK_RETURN_IF_FAIL(MORVEK_IS_HISTORY(history));
  MK_RETURN_IF_FAIL(steps >= 1);
  history_go(history, &history->back_list, &history->forward_list, steps);
}

void morvek_history_go_forward(MorvekHistory *history, guint steps) {
  MK_RETURN_IF_FAIL(MORVEK_IS_HISTORY(history));
  MK_RETURN_IF_FAIL(steps >= 1);
  history_go(history, &history->forward_list, &history->back_list, steps);
}

// The list remains the history's: the caller must not free it, and the next step or new folder may
// change it.
GList *_morvek_history_get_back_list(MorvekHistory *history) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_HISTORY(history), nullptr);
  return history->back_list;
}

GList *_morvek_history_get_forward_list(MorvekHistory *history) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_HISTORY(history), nullptr);
  return history->forward_list;
}

// Returns a borrowed pointer; the history keeps the reference.
GtkAction *_morvek_history_get_back_action(MorvekHistory *history) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_HISTORY(history), nullptr);
  return history->action_back;
}

GtkAction *_morvek_history_get_forward_action(MorvekHistory *history) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_HISTORY(history), nullptr);
  return history->action_forward;
}
