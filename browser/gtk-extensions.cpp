/*
 * Small helpers that bundle the GTK, ATK and Pango calls behind tooltips, action sensitivity,
 * stock icons, popup menus and signal handler matching. Most take borrowed widgets, do their work
 * in one pass and keep nothing. The exceptions are the Pango lists, which shared_list builds on
 * first request and leaves in static pointers, and the popup menu, which blocks its caller in a
 * nested main loop until the menu closes. Temporary strings, icon sets and action groups are
 * released as soon as GTK holds its own copy or reference.
 */
#include "browser/gtk-extensions.h"

#include <cstdarg>

#include "util/check.h"
#include "widgets/compat.h"

namespace {

// The pointer comes in by reference, so the first call stores what make returns and later calls
// hand out the same list. The only reference stays with the static pointer: a caller that keeps or
// changes the list must ref or copy it.
PangoAttrList *shared_list(PangoAttrList *&list, PangoAttrList *(*make)()) {
  if (!list) list = make();
  return list;
}

void menu_deactivated(GtkMenu *, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop *>(loop)); }

}  // namespace

void morvek_gtk_action_set_tooltip(GtkAction *action, const gchar *format, ...) {
  MK_RETURN_IF_FAIL(GTK_IS_ACTION(action));
  MK_RETURN_IF_FAIL(format != NULL);
  va_list args;
  va_start(args, format);
  gchar *tooltip = g_strdup_vprintf(format, args);
  va_end(args);
  // The action keeps its own copy of the text, so the formatted string can be freed right after.
  g_object_set(action, "tooltip", tooltip, nullptr);
  g_free(tooltip);
}

void morvek_gtk_action_group_set_action_sensitive(GtkActionGroup *action_group, const gchar *action_name,
                                                  gboolean sensitive) {
  MK_RETURN_IF_FAIL(GTK_IS_ACTION_GROUP(action_group));
  MK_RETURN_IF_FAIL(action_name != NULL);
  // A name the group does not hold is passed over in silence.
  if (GtkAction *action = gtk_action_group_get_action(action_group, action_name))
    gtk_action_set_sensitive(action, sensitive);
}

void morvek_gtk_icon_factory_insert_icon(GtkIconFactory *icon_factory, const gchar *stock_id, const gchar *icon) {
  MK_RETURN_IF_FAIL(GTK_IS_ICON_FACTORY(icon_factory));
  MK_RETURN_IF_FAIL(stock_id != NULL);
  MK_RETURN_IF_FAIL(icon != NULL);
  GtkIconSource *source = gtk_icon_source_new();
  // A bare name stays a name here and is resolved by GTK against the icon theme when the icon is
  // rendered.
  if (g_path_is_absolute(icon))
    gtk_icon_source_set_filename(source, icon);
  else
    gtk_icon_source_set_icon_name(source, icon);
  GtkIconSet *set = gtk_icon_set_new();
  gtk_icon_set_add_source(set, source);
  // The set has copied the source and the factory takes its own reference on the set, so both
  // local ones are released below.
  gtk_icon_factory_add(icon_factory, stock_id, set);
  gtk_icon_set_unref(set);
  gtk_icon_source_free(source);
}

void morvek_gtk_label_set_a11y_relation(GtkLabel *label, GtkWidget *widget) {
  MK_RETURN_IF_FAIL(GTK_IS_LABEL(label));
  MK_RETURN_IF_FAIL(GTK_IS_WIDGET(widget));
  AtkObject *object = gtk_widget_get_accessible(widget);
  // The relation is recorded on the label's accessible and points at the widget's. The relation
  // set comes with a new reference, unlike the accessibles, which are borrowed.
  AtkRelationSet *relations = atk_object_ref_relation_set(gtk_widget_get_accessible(GTK_WIDGET(label)));
  AtkRelation *relation = atk_relation_new(&object, 1, ATK_RELATION_LABEL_FOR);
  atk_relation_set_add(relations, relation);
  g_object_unref(relation);
  g_object_unref(relations);
}

void morvek_gtk_menu_run(GtkMenu *menu, gpointer parent, GtkMenuPositionFunc func, gpointer data, guint button,
                         guint32 activate_time) {
  MK_RETURN_IF_FAIL(GTK_IS_MENU(menu));
  MK_RETURN_IF_FAIL(parent == NULL || GDK_IS_SCREEN(parent) || GTK_IS_WIDGET(parent));

  // Owning the menu keeps it alive through the nested loop even if its other holders let go; both
  // ways out release this reference.
  zub_gtk_object_ref_sink(menu);
  if (parent && GDK_IS_SCREEN(parent))
    gtk_menu_set_screen(menu, GDK_SCREEN(parent));
  else if (parent)
    gtk_menu_set_screen(menu, gtk_widget_get_screen(GTK_WIDGET(parent)));

  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  // Connected before the popup, so that a deactivation during the popup itself is not missed.
  gulong id = g_signal_connect(menu, "deactivate", G_CALLBACK(menu_deactivated), loop);
  gtk_menu_popup(menu, nullptr, nullptr, func, data, button, activate_time);
  // Without its pointer grab (another program holds one) the toolkit leaves the menu unshown, and
  // no "deactivate" would ever end the wait.
  if (!gtk_widget_get_visible(GTK_WIDGET(menu))) {
    g_signal_handler_disconnect(menu, id);
    g_main_loop_unref(loop);
    g_object_unref(menu);
    return;
  }
  gtk_grab_add(GTK_WIDGET(menu));
  // The GDK lock must not be held while the loop runs, because GDK's own event sources take it for
  // their dispatch and would block. The caller is therefore expected to hold it, and holds it
  // again on return.
  gdk_threads_leave();
  g_main_loop_run(loop);
  gdk_threads_enter();
  g_main_loop_unref(loop);
  // The menu may outlive this call through another reference; a handler left behind would then
  // quit a loop that has been freed.
  g_signal_handler_disconnect(menu, id);
  gtk_grab_remove(GTK_WIDGET(menu));
  g_object_unref(menu);
}

void morvek_gtk_ui_manager_add_provided_actions(GtkUIManager *ui_manager, const gchar *group_name,
                                                const gchar *placeholder, GList *actions) {
  GtkActionGroup *group = gtk_action_group_new(group_name);
  // One merge id covers the whole batch of menu items.
  const guint merge_id = gtk_ui_manager_new_merge_id(ui_manager);
  for (GList *l = actions; l; l = l->next) {
    GtkAction *action = GTK_ACTION(l->data);
    gtk_action_group_add_action(group, action);
    // The action's name serves both as the item's name and as the action it refers to. FALSE for
    // top appends, so the items appear in list order.
    gtk_ui_manager_add_ui(ui_manager, merge_id, placeholder, gtk_action_get_name(action), gtk_action_get_name(action),
                          GTK_UI_MANAGER_MENUITEM, FALSE);
  }
  // The group has its own reference on each action by now, so the list's references can go.
  g_list_free_full(actions, g_object_unref);
  // Position -1 puts the group last: on a name clash, morvek_gtk_ui_manager_get_action_by_name
  // finds the action of an earlier group.
  gtk_ui_manager_insert_action_group(ui_manager, group, -1);
  g_object_unref(group);
}

GtkAction *morvek_gtk_ui_manager_get_action_by_name(GtkUIManager *ui_manager, const gchar *action_name) {
  MK_RETURN_VAL_IF_FAIL(GTK_IS_UI_MANAGER(ui_manager), NULL);
  MK_RETURN_VAL_IF_FAIL(action_name != NULL, NULL);
  for (GList *lp = gtk_ui_manager_get_action_groups(ui_manager); lp; lp = lp->next)
    if (GtkAction *action = gtk_action_group_get_action(GTK_ACTION_GROUP(lp->data), action_name)) return action;
  return nullptr;
}

void morvek_gtk_widget_set_tooltip(GtkWidget *widget, const gchar *format, ...) {
  MK_RETURN_IF_FAIL(GTK_IS_WIDGET(widget));
  MK_RETURN_IF_FAIL(format != NULL);
  va_list args;
  va_start(args, format);
  gchar *tooltip = g_strdup_vprintf(format, args);
  va_end(args);
  gtk_widget_set_tooltip_text(widget, tooltip);
  g_free(tooltip);
}

GtkTreePath *morvek_gtk_tree_model_get_last_path(GtkTreeModel *model) {
  MK_RETURN_VAL_IF_FAIL(GTK_IS_TREE_MODEL(model), NULL);
  // A NULL iterator counts the top-level rows. Indices start at 0, so a model of 3 rows gives the
  // path "2".
  const gint n = gtk_tree_model_iter_n_children(model, nullptr);
  return n > 0 ? gtk_tree_path_new_from_indices(n - 1, -1) : nullptr;
}

// Only the function and the data are compared; the zeros passed for signal id, detail and closure
// are ignored. Handlers of one callback with different data are thus told apart.
static constexpr GSignalMatchType kByFuncAndData = GSignalMatchType(G_SIGNAL_MATCH_FUNC | G_SIGNAL_MATCH_DATA);

guint morvek_signal_handlers_disconnect_by_func(gpointer instance, gpointer callback, gpointer data) {
  return g_signal_handlers_disconnect_matched(instance, kByFuncAndData, 0, 0, nullptr, callback, data);
}

// Blocks are counted by GObject: a handler blocked twice runs again only after two unblocks.
guint morvek_signal_handlers_block_by_func(gpointer instance, gpointer callback, gpointer data) {
  return g_signal_handlers_block_matched(instance, kByFuncAndData, 0, 0, nullptr, callback, data);
}

guint morvek_signal_handlers_unblock_by_func(gpointer instance, gpointer callback, gpointer data) {
  return g_signal_handlers_unblock_matched(instance, kByFuncAndData, 0, 0, nullptr, callback, data);
}

PangoAttrList *morvek_pango_attr_list_wrap(PangoAttribute *attribute, ...) {
  PangoAttrList *list = pango_attr_list_new();
  va_list args;
  va_start(args, attribute);
  // A NULL first argument ends the loop before any va_arg and yields an empty list.
  for (; attribute; attribute = va_arg(args, PangoAttribute *)) {
    attribute->start_index = 0;
    // The open end makes the attribute independent of the text's length, so one list fits any
    // label.
    attribute->end_index = G_MAXUINT;
    pango_attr_list_insert(list, attribute);
  }
  va_end(args);
  return list;
}

// The lists are built on the main thread only and live for the whole run.
static PangoAttrList *big_list, *big_bold_list, *bold_list, *italic_list, *small_italic_list, *underline_list;

PangoAttrList *morvek_pango_attr_list_big(void) {
  // The scale is relative to the widget's font: 10 points become 12.
  return shared_list(big_list, [] { return morvek_pango_attr_list_wrap(pango_attr_scale_new(1.2), nullptr); });
}

PangoAttrList *morvek_pango_attr_list_big_bold(void) {
  return shared_list(big_bold_list, [] {
    return morvek_pango_attr_list_wrap(pango_attr_scale_new(1.2), pango_attr_weight_new(PANGO_WEIGHT_BOLD), nullptr);
  });
}

PangoAttrList *morvek_pango_attr_list_bold(void) {
  return shared_list(bold_list,
                     [] { return morvek_pango_attr_list_wrap(pango_attr_weight_new(PANGO_WEIGHT_BOLD), nullptr); });
}

PangoAttrList *morvek_pango_attr_list_italic(void) {
  return shared_list(italic_list,
                     [] { return morvek_pango_attr_list_wrap(pango_attr_style_new(PANGO_STYLE_ITALIC), nullptr); });
}

PangoAttrList *morvek_pango_attr_list_small_italic(void) {
  return shared_list(small_italic_list, [] {
    // The inverse of the big factor: 12 points become 10.
    return morvek_pango_attr_list_wrap(pango_attr_scale_new(1 / 1.2), pango_attr_style_new(PANGO_STYLE_ITALIC),
                                       nullptr);
  });
}

PangoAttrList *morvek_pango_attr_list_underline_single(void) {
  return shared_list(underline_list, [] {
    return morvek_pango_attr_list_wrap(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), nullptr);
  });
}

void morvek_stock_init(void) {
  // Each stock id is paired with a theme icon name. None of the names is an absolute path, so
  // every entry becomes a themed source, not a file.
  static constexpr struct {
    const gchar *stock_id;
    const gchar *icon;
  } icons[] = {
      {"morvek-downloads", "emblem-downloads"},
      {"morvek-documents", "emblem-documents"},
      {"morvek-pictures", "emblem-photos"},
      {"morvek-public", "emblem-shared"},
      {"morvek-desktop", "gnome-fs-desktop"},
      {"morvek-home", "gnome-fs-home"},
      {"morvek-shortcuts", "stock_quembrit-shortcuts"},
      {"morvek-templates", "stock_quembrit-templates"},
      {"morvek-trash-empty", "gnome-fs-trash-empty"},
      {"morvek-trash-full", "gnome-fs-trash-full"},
      {"morvek-music", "audio-x-generic"},
      {"morvek-videos", "video-x-generic"},
  };
  GtkIconFactory *factory = gtk_icon_factory_new();
  for (const auto &icon : icons)
    if (zub_gtk_icon_exists(icon.icon)) morvek_gtk_icon_factory_insert_icon(factory, icon.stock_id, icon.icon);
  // The default factory list takes its own reference, which keeps the icons registered after the
  // local one is dropped.
  gtk_icon_factory_add_default(factory);
  g_object_unref(factory);
}
