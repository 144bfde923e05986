// Shortcuts for GTK chores that the browser's windows, views and dialogs share: tooltips,
// sensitivity, icon factories, accessibility relations, modal menus and signal handlers; the
// shared Pango attribute lists of emphasised labels; and the registration of the program's stock
// icons at start-up.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

void morvek_gtk_action_set_tooltip(GtkAction *action, const gchar *format, ...) G_GNUC_PRINTF(2, 3);
void morvek_gtk_action_group_set_action_sensitive(GtkActionGroup *action_group, const gchar *action_name,
                                                  gboolean sensitive);
// Adds an icon set with one source under stock_id: the file when icon is an absolute file name,
// else the theme icon of that name.
void morvek_gtk_icon_factory_insert_icon(GtkIconFactory *icon_factory, const gchar *stock_id, const gchar *icon);
// Marks label as the label of widget for assistive technologies.
void morvek_gtk_label_set_a11y_relation(GtkLabel *label, GtkWidget *widget);
// Pops the menu up on parent's screen (parent is a GdkScreen, a GtkWidget or NULL) and runs a
// nested main loop until the menu is deactivated. Takes over the menu's floating reference and
// releases the menu at the end.
// Lends the provided actions to ui_manager at the placeholder path, in a group of their own that
// the manager holds; the actions keep their own callbacks. Consumes the list and its references.
void morvek_gtk_ui_manager_add_provided_actions(GtkUIManager *ui_manager, const gchar *group_name,
                                                const gchar *placeholder, GList *actions);
void morvek_gtk_menu_run(GtkMenu *menu, gpointer parent, GtkMenuPositionFunc func, gpointer data, guint button,
                         guint32 activate_time);
// The first action of that name in the manager's action groups, in their order; borrowed.
GtkAction *morvek_gtk_ui_manager_get_action_by_name(GtkUIManager *ui_manager, const gchar *action_name);
void morvek_gtk_widget_set_tooltip(GtkWidget *widget, const gchar *format, ...) G_GNUC_PRINTF(2, 3);
// A new path of the last top-level row, NULL for an empty model.
GtkTreePath *morvek_gtk_tree_model_get_last_path(GtkTreeModel *model);

// The signal handlers of instance connected with callback and data.
guint morvek_signal_handlers_disconnect_by_func(gpointer instance, gpointer callback, gpointer data);
guint morvek_signal_handlers_block_by_func(gpointer instance, gpointer callback, gpointer data);
guint morvek_signal_handlers_unblock_by_func(gpointer instance, gpointer callback, gpointer data);

// A new list holding each of the NULL-terminated attributes over the whole text; takes them over.
PangoAttrList *morvek_pango_attr_list_wrap(PangoAttribute *attribute, ...) G_GNUC_NULL_TERMINATED;
// Shared lists, made on first use and kept for the whole run; borrowed.
PangoAttrList *morvek_pango_attr_list_big(void);
PangoAttrList *morvek_pango_attr_list_big_bold(void);
PangoAttrList *morvek_pango_attr_list_bold(void);
PangoAttrList *morvek_pango_attr_list_italic(void);
PangoAttrList *morvek_pango_attr_list_small_italic(void);
PangoAttrList *morvek_pango_attr_list_underline_single(void);

// Registers the program's stock icons ("morvek-home", "morvek-trash-full", ...) from the default
// icon theme in a factory of their own; an icon the theme lacks is left out. Start-up calls it once.
void morvek_stock_init(void);

G_END_DECLS
