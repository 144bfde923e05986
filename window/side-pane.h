// MorvekSidePane: the window component left of the view (the shortcuts pane, the folder tree).
// The window binds "show-hidden" of its side pane to its own setting.
//
// The wrappers check their argument.
#pragma once

#include <gtk/gtk.h>

#include "browser/component.h"

G_BEGIN_DECLS

typedef struct _MorvekSidePane MorvekSidePane;
typedef struct _MorvekSidePaneIface MorvekSidePaneIface;

#define MORVEK_TYPE_SIDE_PANE (morvek_side_pane_get_type())
#define MORVEK_SIDE_PANE(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_SIDE_PANE, MorvekSidePane))
#define MORVEK_IS_SIDE_PANE(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_SIDE_PANE))
#define MORVEK_SIDE_PANE_GET_IFACE(obj) \
  (G_TYPE_INSTANCE_GET_INTERFACE((obj), MORVEK_TYPE_SIDE_PANE, MorvekSidePaneIface))

struct _MorvekSidePaneIface {
  GTypeInterface __parent__;

  gboolean (*get_show_hidden)(MorvekSidePane *side_pane);
  void (*set_show_hidden)(MorvekSidePane *side_pane, gboolean show_hidden);
};

GType morvek_side_pane_get_type(void) G_GNUC_CONST;

gboolean morvek_side_pane_get_show_hidden(MorvekSidePane *side_pane);
void morvek_side_pane_set_show_hidden(MorvekSidePane *side_pane, gboolean show_hidden);

G_END_DECLS
