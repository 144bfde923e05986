// MorvekHistory: the folders a browser window visited before its current one and those it can go
// forward to again, with the window's "back" and "forward" actions. It is a navigator: the window
// binds its "current-directory" and answers its "change-directory". The toolbar buttons of the two
// actions (MorvekHistoryAction) carry drop-down menus of the visited folders.
//
// A folder that is deleted drops out of both lists.
#pragma once

#include <gtk/gtk.h>

#include "browser/navigator.h"

G_BEGIN_DECLS

typedef struct _MorvekHistory MorvekHistory;
typedef struct _MorvekHistoryClass MorvekHistoryClass;

#define MORVEK_TYPE_HISTORY (morvek_history_get_type())
#define MORVEK_HISTORY(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_HISTORY, MorvekHistory))
#define MORVEK_IS_HISTORY(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_HISTORY))

GType morvek_history_get_type(void) G_GNUC_CONST;

// A new history without a current directory; both actions insensitive.
MorvekHistory *morvek_history_new(void);

// Borrowed, or NULL. The actions are added to it with their accelerators ("<alt>Left" and
// "<alt>Right").
GtkActionGroup *morvek_history_get_action_group(MorvekHistory *history);
void morvek_history_set_action_group(MorvekHistory *history, GtkActionGroup *action_group);

// Goes back (or forward) by steps (>= 1) and emits "change-directory" with the folder reached.
void morvek_history_go_back(MorvekHistory *history, guint steps);
void morvek_history_go_forward(MorvekHistory *history, guint steps);

// Borrowed lists of MorvekFile, nearest first; valid until the history next changes.
GList *_morvek_history_get_back_list(MorvekHistory *history);
GList *_morvek_history_get_forward_list(MorvekHistory *history);
// Borrowed: the history's "back" and "forward" actions.
GtkAction *_morvek_history_get_back_action(MorvekHistory *history);
GtkAction *_morvek_history_get_forward_action(MorvekHistory *history);

// MorvekHistoryAction: an action whose tool item is a button with a drop-down menu; "show-menu"
// (GtkMenu) asks for the menu's items each time the menu is about to show.
typedef struct _MorvekHistoryAction MorvekHistoryAction;
typedef struct _MorvekHistoryActionClass MorvekHistoryActionClass;

#define MORVEK_TYPE_HISTORY_ACTION (morvek_history_action_get_type())
#define MORVEK_HISTORY_ACTION(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_HISTORY_ACTION, MorvekHistoryAction))
#define MORVEK_IS_HISTORY_ACTION(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_HISTORY_ACTION))

GType morvek_history_action_get_type(void) G_GNUC_CONST;

GtkAction *morvek_history_action_new(const gchar *name, const gchar *label, const gchar *tooltip,
                                     const gchar *stock_id);

G_END_DECLS
