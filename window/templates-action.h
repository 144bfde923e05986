// MorvekTemplatesAction: the "Create Document" action. Its menu item carries a submenu of the
// user's template files (the "Templates" folder of the home folder, with a submenu per subfolder),
// rebuilt each time it is shown, and an "Empty File" item. A subfolder's submenu reads its folder
// only when it is first shown, so that a big templates tree costs one level per opening. Choosing an entry emits
// "create-template" with the template's info; "Empty File" emits "create-empty-file".
#pragma once

#include <gtk/gtk.h>

#include "vfs/info.h"

G_BEGIN_DECLS

typedef struct _MorvekTemplatesAction MorvekTemplatesAction;
typedef struct _MorvekTemplatesActionClass MorvekTemplatesActionClass;

#define MORVEK_TYPE_TEMPLATES_ACTION (morvek_templates_action_get_type())
#define MORVEK_TEMPLATES_ACTION(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_TEMPLATES_ACTION, MorvekTemplatesAction))
#define MORVEK_TEMPLATES_ACTION_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST((klass), MORVEK_TYPE_TEMPLATES_ACTION, MorvekTemplatesActionClass))
#define MORVEK_IS_TEMPLATES_ACTION(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_TEMPLATES_ACTION))

struct _MorvekTemplatesAction {
  GtkAction __parent__;
};

struct _MorvekTemplatesActionClass {
  GtkActionClass __parent__;

  // Class closures of "create-empty-file" and "create-template".
  void (*create_empty_file)(MorvekTemplatesAction *templates_action);
  void (*create_template)(MorvekTemplatesAction *templates_action, const MorvekVfsInfo *info);
};

GType morvek_templates_action_get_type(void) G_GNUC_CONST;

GtkAction *morvek_templates_action_new(const gchar *name, const gchar *label);

G_END_DECLS
