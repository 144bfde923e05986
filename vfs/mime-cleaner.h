// The MIME defaults cleaner: an internal command that tidies the launchers left behind by commands
// the user typed in the open-with dialog. It deletes launchers whose program is gone, merges
// launchers of the same command, and rewrites the user's defaults.list to name only what still
// loads.
#pragma once

#include <glib.h>

G_BEGIN_DECLS

// Runs the cleaner in this process; the exit status (0 success, 1 failure). It changes the
// process's working folder.
int morvek_vfs_mime_cleaner_main(void);

// Enters the cleaner into the table of internal commands; start-up calls it once, before the
// table is first consulted.
void morvek_vfs_mime_cleaner_register(void);

G_END_DECLS
