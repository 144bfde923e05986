// MorvekComponent: a navigator that also acts on the window's selection and merges its own menu
// items into the window's UI manager. The window binds "selected-files" and "ui-manager" of every
// component to its own.
//
// The wrappers check nothing: callers pass objects that implement the interface.
#pragma once

#include <gtk/gtk.h>

#include "browser/navigator.h"

G_BEGIN_DECLS

typedef struct _MorvekComponent MorvekComponent;
typedef struct _MorvekComponentIface MorvekComponentIface;

#define MORVEK_TYPE_COMPONENT (morvek_component_get_type())
#define MORVEK_COMPONENT(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_COMPONENT, MorvekComponent))
#define MORVEK_IS_COMPONENT(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_COMPONENT))
#define MORVEK_COMPONENT_GET_IFACE(obj) \
  (G_TYPE_INSTANCE_GET_INTERFACE((obj), MORVEK_TYPE_COMPONENT, MorvekComponentIface))

struct _MorvekComponentIface {
  GTypeInterface __parent__;

  // The implementation's own list of MorvekFile: borrowed, valid until the selection changes.
  GList *(*get_selected_files)(MorvekComponent *component);
  // Selects exactly those files of the list that the component shows.
  void (*set_selected_files)(MorvekComponent *component, GList *selected_files);
  // Borrowed, or NULL.
  GtkUIManager *(*get_ui_manager)(MorvekComponent *component);
  void (*set_ui_manager)(MorvekComponent *component, GtkUIManager *ui_manager);
};

GType morvek_component_get_type(void) G_GNUC_CONST;

// Borrowed list and files; neither freed nor kept beyond the next selection change.
GList *morvek_component_get_selected_files(MorvekComponent *component);
void morvek_component_set_selected_files(MorvekComponent *component, GList *selected_files);
// Borrowed, or NULL.
GtkUIManager *morvek_component_get_ui_manager(MorvekComponent *component);
void morvek_component_set_ui_manager(MorvekComponent *component, GtkUIManager *ui_manager);

G_END_DECLS
