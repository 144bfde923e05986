// MorvekEmblemChooser: the "Emblems" page of the properties dialog. A scrollable grid with one
// toggle button per emblem of the current icon theme; the active buttons are the file's user
// emblems, stored through the file object. The emblems that the browser shows by itself (link,
// unreadable, unwritable, desktop) are never offered here.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "browser/file.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_EMBLEM_CHOOSER (morvek_emblem_chooser_get_type())
#define MORVEK_EMBLEM_CHOOSER(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_EMBLEM_CHOOSER, MorvekEmblemChooser))
#define MORVEK_IS_EMBLEM_CHOOSER(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_EMBLEM_CHOOSER))

typedef struct _MorvekEmblemChooser MorvekEmblemChooser;
typedef struct _MorvekEmblemChooserClass MorvekEmblemChooserClass;

struct _MorvekEmblemChooserClass {
  GtkScrolledWindowClass __parent__;
};

// GTK 2 defines no automatic cleanup for its widgets, which G_DECLARE_FINAL_TYPE would chain to.
GType morvek_emblem_chooser_get_type(void) G_GNUC_CONST;

// A new page without a file; the file is set through "file".
GtkWidget *morvek_emblem_chooser_new(void);

G_END_DECLS
