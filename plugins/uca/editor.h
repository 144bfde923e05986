// MorvekUcaEditor ("Create Action" or "Edit Action"): edits one custom action on two pages, what
// it runs and when it appears.
#pragma once

#include <gtk/gtk.h>

#include "extensions/provider-plugin.h"
#include "plugins/uca/model.h"

G_BEGIN_DECLS

#define MORVEK_UCA_TYPE_EDITOR (morvek_uca_editor_get_type())
#define MORVEK_UCA_EDITOR(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_UCA_TYPE_EDITOR, MorvekUcaEditor))
#define MORVEK_UCA_IS_EDITOR(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_UCA_TYPE_EDITOR))

typedef struct _MorvekUcaEditor MorvekUcaEditor;
typedef struct _MorvekUcaEditorClass MorvekUcaEditorClass;

GType morvek_uca_editor_get_type(void) G_GNUC_CONST;

void morvek_uca_editor_register_type(MorvekxProviderPlugin *plugin);

// Fills the fields from the model's row.
void morvek_uca_editor_load(MorvekUcaEditor *uca_editor, MorvekUcaModel *uca_model, GtkTreeIter *iter);
// Stores the fields into the model's row.
void morvek_uca_editor_save(MorvekUcaEditor *uca_editor, MorvekUcaModel *uca_model, GtkTreeIter *iter);
// Shows icon (a theme icon name or an absolute image path) on the icon button and keeps it as the
// action's icon; NULL, or an icon that cannot be loaded, leaves "No icon".
void morvek_uca_editor_set_icon_name(MorvekUcaEditor *uca_editor, const gchar *icon);

// The command line for a program chosen in the browse dialog: its file name, quoted for the shell
// unless it already reads as one word, followed by " %f". Newly allocated.
gchar *_morvek_uca_editor_command_for_program(const gchar *filename);

G_END_DECLS
