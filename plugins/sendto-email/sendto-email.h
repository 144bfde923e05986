// The send-to-e-mail command: given files, it composes a new e-mail in the user's mail program with
// the files attached, offering first to pack them into one zip archive (folders are always packed).
// It runs as "--internal-command quembrit-sendto-email FILES..." in a short-lived process of its own,
// with its own dialogs, and ends with an exit status.
#pragma once

#include <glib.h>

G_BEGIN_DECLS

// argv[0] is the command's name (used in messages), argv[1..] the files, each an absolute path or
// a URI. Returns 0 when the mail was composed, the user cancelled, or a failure was shown in a
// dialog; 1 for a usage error or an argument that names no readable file.
int morvek_sendto_email_main(int argc, char **argv);

// Enters the command into the program's internal-command table.
void morvek_sendto_email_register(void);

// Internal, exposed for checking.

typedef enum {
  MORVEK_SENDTO_EMAIL_SEND_DIRECTLY,
  MORVEK_SENDTO_EMAIL_ASK,
  MORVEK_SENDTO_EMAIL_PACK,
} MorvekSendtoEmailPlan;

// What to do with the files of info_list (a GList of MorvekVfsInfo, borrowed).
MorvekSendtoEmailPlan _morvek_sendto_email_plan(GList *info_list);

// The file name of the archive that packs the files of info_list (non-empty). A new string.
gchar *_morvek_sendto_email_archive_name(GList *info_list);

// The "mailto:" URI that attaches the files named by the "file" URIs of uri_list (a GList of
// strings, borrowed). A new string.
gchar *_morvek_sendto_email_mailto(GList *uri_list);

G_END_DECLS
