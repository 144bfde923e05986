/*
 * Registers the side pane interface and forwards its two calls to the implementing widget's
 * function table, where either slot may be null.
 */
#include "window/side-pane.h"

#include <glib/gi18n.h>

#include "util/check.h"

// The macro below pastes "Interface" onto the type name, while the header's struct ends in
// "Iface".
typedef MorvekSidePaneIface MorvekSidePaneInterface;
G_DEFINE_INTERFACE_WITH_CODE(MorvekSidePane, morvek_side_pane, GTK_TYPE_WIDGET,
                             g_type_interface_add_prerequisite(g_define_type_id, MORVEK_TYPE_COMPONENT))

static void morvek_side_pane_default_init(MorvekSidePaneIface *iface) {
  // This only declares the property; an implementing class has to override it and handle its reads
  // and writes.
  g_object_interface_install_property(
      iface, g_param_spec_boolean("show-hidden", "show-hidden", "show-hidden", FALSE,
                                  static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

gboolean morvek_side_pane_get_show_hidden(MorvekSidePane *side_pane) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_SIDE_PANE(side_pane), FALSE);
  auto *iface = MORVEK_SIDE_PANE_GET_IFACE(side_pane);
  // A pane without a getter reads as FALSE.
  return iface->get_show_hidden ? iface->get_show_hidden(side_pane) : FALSE;
}

void morvek_side_pane_set_show_hidden(MorvekSidePane *side_pane, gboolean show_hidden) {
  MK_RETURN_IF_FAIL(MORVEK_IS_SIDE_PANE(side_pane));
  auto *iface = MORVEK_SIDE_PANE_GET_IFACE(side_pane);
  if (iface->set_show_hidden) iface->set_show_hidden(side_pane, show_hidden);
}
