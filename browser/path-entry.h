// MorvekPathEntry: a one-line entry for a path or URI. As the user types it resolves the text into
// the file it names (its icon is drawn at the start of the entry) and the folder whose listing
// completes the last path component, offers those names in a popup and inline, deletes by path
// component (Control+W, BackSpace, Control+U), lets the file be dragged from its icon and jumps to
// a component on Control+click.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "browser/file.h"

G_BEGIN_DECLS

#define MORVEK_TYPE_PATH_ENTRY (morvek_path_entry_get_type())
#define MORVEK_PATH_ENTRY(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MORVEK_TYPE_PATH_ENTRY, MorvekPathEntry))
#define MORVEK_IS_PATH_ENTRY(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MORVEK_TYPE_PATH_ENTRY))

typedef struct _MorvekPathEntry MorvekPathEntry;
typedef struct _MorvekPathEntryClass MorvekPathEntryClass;

struct _MorvekPathEntry {
  GtkEntry __parent__;
};
struct _MorvekPathEntryClass {
  GtkEntryClass __parent__;
  // Default handlers of "delete-slash-word", "delete-atom" and "delete-line-to"; TRUE when handled.
  gboolean (*delete_slash_word)(MorvekPathEntry *entry);
  gboolean (*delete_atom)(MorvekPathEntry *entry);
  gboolean (*delete_line_to)(MorvekPathEntry *entry);
};

GType morvek_path_entry_get_type(void) G_GNUC_CONST;

GtkWidget *morvek_path_entry_new(void);

// The file the text names, or NULL; borrowed.
MorvekFile *morvek_path_entry_get_current_file(MorvekPathEntry *entry);
// Writes the file's path (a folder's with a trailing "/"), or its URI when the path is no UTF-8 or
// lies in the trash, into the entry; NULL empties it.
void morvek_path_entry_set_current_file(MorvekPathEntry *entry, MorvekFile *file);

G_END_DECLS
