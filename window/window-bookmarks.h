// What the window layer shares about bookmarks beyond the window's own menu.
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

// The user's changes of the bookmarks, by what the user did.
typedef enum {
  MORVEK_BOOKMARK_CHANGE_ADD,
  MORVEK_BOOKMARK_CHANGE_MOVE,
  MORVEK_BOOKMARK_CHANGE_REMOVE,
  MORVEK_BOOKMARK_CHANGE_RENAME,
} MorvekBookmarkChange;

// Tells the user, in an error dialog transient for parent's window (a widget, or NULL), that the
// change shows for this session but the bookmarks file could not be written, with error's reason.
void morvek_window_show_bookmark_save_error(gpointer parent, MorvekBookmarkChange change, const GError *error);

G_END_DECLS
