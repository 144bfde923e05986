// Text helpers of the browser: file times as the user reads them, URI detection, RFC 3339 times,
// and the screen and window that a dialog's parent argument stands for.
#pragma once

#include <gtk/gtk.h>

#include <time.h>

#include "browser/enum-types.h"

G_BEGIN_DECLS

// New string: the time written in the style (translated "Unknown" for a time of 0).
gchar *morvek_util_humanize_file_time(time_t file_time, MorvekDateStyle date_style);
// TRUE when string starts with a URI scheme and its colon.
gboolean morvek_util_looks_like_an_uri(const gchar *string);
// parent is NULL, a GdkScreen or a GtkWidget. Returns the screen to use (borrowed) and, for a
// widget inside a toplevel window, that window (shown at once) in window_return.
GdkScreen *morvek_util_parse_parent(gpointer parent, GtkWindow **window_return);
// The local date and time "YYYY-MM-DDTHH:MM:SS" as a time, or 0 when it does not parse.
time_t morvek_util_time_from_rfc3339(const gchar *date_string);

G_END_DECLS
