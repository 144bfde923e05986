/*
 * Converts between file times and text in local time, tests strings for a URI scheme and resolves
 * a dialog's parent. Formatting counts calendar days through days_before to pick its wording, then
 * hands the pattern to format_time. No state is kept between calls, but resolving a parent may
 * show its window.
 */
#include "browser/util.h"

#include <glib/gi18n.h>

#include <cstring>
#include <ctime>

#include "util/check.h"
#include "widgets/strings.h"

namespace {

gchar *format_time(const gchar *format, const struct tm *tm) { return zub_strdup_strftime(format, tm); }

// Days from the calendar day of then to that of now, both in local time; negative for the future.
gint days_before(const struct tm &then, const struct tm &now) {
  GDate *a = g_date_new_dmy(GDateDay(then.tm_mday), GDateMonth(then.tm_mon + 1), GDateYear(then.tm_year + 1900));
  GDate *b = g_date_new_dmy(GDateDay(now.tm_mday), GDateMonth(now.tm_mon + 1), GDateYear(now.tm_year + 1900));
  // Only the dates count, not the hours: 23:59 yesterday against 00:01 today gives 1 after two
  // minutes.
  gint days = g_date_days_between(a, b);
  g_date_free(a);
  g_date_free(b);
  return days;
}

}  // namespace

gchar *morvek_util_humanize_file_time(time_t file_time, MorvekDateStyle date_style) {
  // 0 stands for a time that is not known, so a file dated exactly at the epoch reads the same.
  if (file_time == 0) return g_strdup(_("Unknown"));

  struct tm tm;
  if (!localtime_r(&file_time, &tm)) return g_strdup(_("Unknown"));

  if (date_style == MORVEK_DATE_STYLE_LONG) return format_time("%c", &tm);
  if (date_style != MORVEK_DATE_STYLE_SIMPLE && date_style != MORVEK_DATE_STYLE_SHORT)
    return format_time("%Y-%m-%d %H:%M:%S", &tm);

  const time_t now_time = time(nullptr);
  struct tm now;
  localtime_r(&now_time, &now);
  const gint days = days_before(tm, now);
  const bool simple = date_style == MORVEK_DATE_STYLE_SIMPLE;
  if (days == 0) return simple ? g_strdup(_("Today")) : format_time(_("Today at %X"), &tm);
  if (days == 1) return simple ? g_strdup(_("Yesterday")) : format_time(_("Yesterday at %X"), &tm);
  // Stops at 6 because 7 days back has today's weekday name again. Future times, such as days =
  // -1, match none of these tests and get the date below.
  if (days >= 2 && days <= 6) return format_time(simple ? "%A" : _("%A at %X"), &tm);
  return format_time(simple ? "%x" : _("%x at %X"), &tm);
}

gboolean morvek_util_looks_like_an_uri(const gchar *string) {
  MK_RETURN_VAL_IF_FAIL(string != NULL, FALSE);
  if (!g_ascii_isalpha(*string)) return FALSE;
  const gchar *s = string + 1;
  while (g_ascii_isalnum(*s) || *s == '+' || *s == '-' || *s == '.') s++;
  return *s == ':';
}

GdkScreen *morvek_util_parse_parent(gpointer parent, GtkWindow **window_return) {
  MK_RETURN_VAL_IF_FAIL(parent == NULL || GDK_IS_SCREEN(parent) || GTK_IS_WIDGET(parent), NULL);
  if (window_return) *window_return = nullptr;
  if (!parent) return gdk_screen_get_default();
  if (GDK_IS_SCREEN(parent)) return GDK_SCREEN(parent);

  GtkWidget *toplevel = gtk_widget_get_toplevel(GTK_WIDGET(parent));
  // gtk_widget_get_toplevel returns the topmost ancestor even when that is no window, hence the
  // extra tests.
  if (toplevel && gtk_widget_is_toplevel(toplevel) && GTK_IS_WINDOW(toplevel)) {
    // A dialog placed over a window that is not on screen yet would be placed against nothing.
    gtk_widget_show_now(toplevel);
    if (window_return) *window_return = GTK_WINDOW(toplevel);
  }
  return gtk_widget_get_screen(GTK_WIDGET(parent));
}

time_t morvek_util_time_from_rfc3339(const gchar *date_string) {
  MK_RETURN_VAL_IF_FAIL(date_string != NULL, 0);
  struct tm tm;
  // strptime sets just the fields it parses, so the rest must start at zero.
  memset(&tm, 0, sizeof tm);
  if (!strptime(date_string, "%FT%T", &tm)) return 0;
  // The text says nothing about daylight saving; mktime knows whether it was in force that day.
  tm.tm_isdst = -1;
  return mktime(&tm);
}
