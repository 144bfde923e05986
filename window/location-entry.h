// MorvekLocationEntry: the location bar that shows the current folder as an editable path, with a
// drop-down button listing the shortcuts (places, volumes and bookmarks). Escape puts the current
// folder back into the entry.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "window/location-bar.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_LOCATION_ENTRY (morvek_location_entry_get_type())
#define MORVEK_LOCATION_ENTRY(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_LOCATION_ENTRY, MorvekLocationEntry))
#define MORVEK_IS_LOCATION_ENTRY(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_LOCATION_ENTRY))

typedef struct _MorvekLocationEntry MorvekLocationEntry;
typedef struct _MorvekLocationEntryClass MorvekLocationEntryClass;

struct _MorvekLocationEntry {
  GtkHBox __parent__;
  MorvekFile *current_directory;
  GtkWidget *path_entry;
};
struct _MorvekLocationEntryClass {
  GtkHBoxClass __parent__;
  // Default handler of "reset"; TRUE when handled.
  gboolean (*reset)(MorvekLocationEntry *location_entry);
};

GType morvek_location_entry_get_type(void) G_GNUC_CONST;

GtkWidget *morvek_location_entry_new(void);

G_END_DECLS
