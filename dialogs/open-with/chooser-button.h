// MorvekChooserButton: the compact chooser of the properties dialog. A button that shows the
// default application of the file's type and drops down a menu of the other candidates, with
// "Other Application..." leading to the open-with dialog.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "browser/file.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_CHOOSER_BUTTON (morvek_chooser_button_get_type())
#define MORVEK_CHOOSER_BUTTON(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_CHOOSER_BUTTON, MorvekChooserButton))
#define MORVEK_IS_CHOOSER_BUTTON(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_CHOOSER_BUTTON))

typedef struct _MorvekChooserButton MorvekChooserButton;
typedef struct _MorvekChooserButtonClass MorvekChooserButtonClass;

struct _MorvekChooserButtonClass {
  GtkHBoxClass __parent__;
};

GType morvek_chooser_button_get_type(void) G_GNUC_CONST;

// A new button without a file; the file is set through "file".
GtkWidget *morvek_chooser_button_new(void);

G_END_DECLS
