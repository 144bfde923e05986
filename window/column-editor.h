// MorvekColumnEditor: the dialog in which the user chooses which columns the details view shows,
// in which order, and whether their widths are fixed. It edits the shared column model.
#pragma once

#include <gtk/gtk.h>

#include "browser/abstract-dialog.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_COLUMN_EDITOR (morvek_column_editor_get_type())
#define MORVEK_COLUMN_EDITOR(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_COLUMN_EDITOR, MorvekColumnEditor))
#define MORVEK_IS_COLUMN_EDITOR(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_COLUMN_EDITOR))

typedef struct _MorvekColumnEditor MorvekColumnEditor;
typedef struct _MorvekColumnEditorClass MorvekColumnEditorClass;

struct _MorvekColumnEditor {
  MorvekAbstractDialog __parent__;
};
struct _MorvekColumnEditorClass {
  MorvekAbstractDialogClass __parent__;
};

GType morvek_column_editor_get_type(void) G_GNUC_CONST;

// Runs the editor until it is answered, then destroys it. parent is a widget, a screen or NULL;
// over a widget inside a window the editor is modal, transient for that window and destroyed with
// it.
void morvek_show_column_editor(gpointer parent);

G_END_DECLS
