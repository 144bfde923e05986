// The dialogs library: every window through which the browser talks to the user beyond its folder
// windows. This header holds the dialog helpers, the one set of modal dialogs that every other
// part uses: errors, renaming, the about box, the manual, and the three questions a background job
// asks (a general question, the replace question, an error).
//
// Every helper is synchronous: it builds its dialog, runs it in a nested main loop, destroys it and
// returns the answer. None keeps state between calls.
//
// Threads: main thread only. The job dialogs run while the asking job's worker waits for them.
#pragma once

#include <gtk/gtk.h>

#include "browser/file.h"
#include "vfs/enums.h"
#include "vfs/info.h"

G_BEGIN_DECLS

// parent is a GtkWidget, a GdkScreen or NULL. The primary text is the formatted message with a
// period appended; the error's message (and a period), when one is given, is the secondary text.
void morvek_dialogs_show_error(gpointer parent, const GError *error, const gchar *format, ...) G_GNUC_PRINTF(3, 4);

// Asks for a new name of file and renames it; a failure is reported to the user. TRUE when the
// file was renamed; an unchanged name or a cancel is no rename and returns FALSE.
gboolean morvek_dialogs_show_rename_file(GtkWindow *parent, MorvekFile *file);
// Renames file to new_name, typed over shown_name (the name as the user saw it). The bytes of a
// name on disk that is no valid UTF-8 stay where the typed name keeps what was shown of them.
gboolean morvek_dialogs_rename_file_from_shown(MorvekFile *file, const gchar *shown_name, const gchar *new_name,
                                               GError **error);
// A new string with the new text, or NULL when the user cancelled or left it unchanged.
gchar *morvek_dialogs_show_rename_string(GtkWindow *parent, const gchar *text);
// The rename dialog itself. file (or NULL) lends its icon; the first `selection_length` characters
// are selected when that is positive. A new string, or NULL for a cancel or an unchanged text.
gchar *morvek_dialogs_ask_new_name(GtkWindow *parent, const gchar *text, MorvekFile *file, gint selection_length);

void morvek_dialogs_show_about(GtkWindow *parent, const gchar *title, const gchar *format, ...) G_GNUC_PRINTF(3, 4);

// Opens the manual's page (NULL: "index"), at the anchor when one is given, in the user's web
// browser on parent's screen; parent is a GtkWidget, a GdkScreen or NULL. A missing manual does
// nothing.
void morvek_dialogs_show_help(gpointer parent, const gchar *page, const gchar *anchor);
// The manual's file of page in locale: a new path when it can be read, else NULL (logging a
// critical message when warn is set).
gchar *morvek_dialogs_lookup_help_file(const gchar *page, const gchar *locale, gboolean warn);

// One button per bit of choices; returns the chosen one, CANCEL when the dialog was dismissed.
MorvekVfsJobResponse morvek_dialogs_show_job_ask(GtkWindow *parent, const gchar *question,
                                                 MorvekVfsJobResponse choices);
// YES, YES_ALL, NO or CANCEL.
MorvekVfsJobResponse morvek_dialogs_show_job_ask_replace(GtkWindow *parent, MorvekVfsInfo *src_info,
                                                         MorvekVfsInfo *dst_info);
void morvek_dialogs_show_job_error(GtkWindow *parent, const GError *error);

G_END_DECLS

#ifdef __cplusplus
namespace morvek {

// Keeps a widget alive across a nested main loop (a dialog's run) and notes whether it was
// destroyed meanwhile, so that the code after the loop never touches freed memory and drops what
// it meant to do for an owner that went away.
class WidgetHold {
 public:
  explicit WidgetHold(gpointer widget);
  ~WidgetHold();
  WidgetHold(const WidgetHold &) = delete;
  WidgetHold &operator=(const WidgetHold &) = delete;
  bool gone() const { return gone_; }

 private:
  GObject *object_;
  gulong handler_ = 0;
  bool gone_ = false;
};

}  // namespace morvek
#endif
