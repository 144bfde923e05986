// MorvekPermissionsChooser: the "Permissions" page of the properties dialog. It shows a file's
// owner and lets the owner (or the superuser) change its group, the read and write access of owner,
// group and others, the execute permission of programs and scripts, and repair a folder whose read
// and enter permissions disagree. Every change runs as a background job; on a folder the user
// chooses whether it reaches everything below, unless the preference
// "misc-recursive-permissions" already holds the answer.
//
// Threads: main thread only; the jobs report through the main loop.
#pragma once

#include <gtk/gtk.h>

#include "browser/file.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_PERMISSIONS_CHOOSER (morvek_permissions_chooser_get_type())
#define MORVEK_PERMISSIONS_CHOOSER(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_PERMISSIONS_CHOOSER, MorvekPermissionsChooser))
#define MORVEK_IS_PERMISSIONS_CHOOSER(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_PERMISSIONS_CHOOSER))

typedef struct _MorvekPermissionsChooser MorvekPermissionsChooser;
typedef struct _MorvekPermissionsChooserClass MorvekPermissionsChooserClass;

struct _MorvekPermissionsChooserClass {
  GtkVBoxClass __parent__;
};

// GTK 2 defines no automatic cleanup for its widgets, which G_DECLARE_FINAL_TYPE would chain to.
GType morvek_permissions_chooser_get_type(void) G_GNUC_CONST;

// A new page without a file; the file is set through "file".
GtkWidget *morvek_permissions_chooser_new(void);

G_END_DECLS
