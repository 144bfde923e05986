// The widget library's memory helpers with overflow checks and its string helpers: equality that
// admits NULL, replacement, mnemonic elision, a UTF-8 strftime and interned strings.
#pragma once

#include <glib.h>

#include <time.h>

G_BEGIN_DECLS

/* g_malloc of size x count; a product that does not fit in a gsize ends the program with an
 * error message instead of allocating a short block. */
gpointer zub_malloc_n(gsize size, gsize count);
gpointer zub_malloc0_n(gsize size, gsize count);
gpointer zub_realloc_n(gpointer mem, gsize size, gsize count);

/* Calls free_func on every element, then frees the list. */
void zub_slist_free_full(GSList *list, GDestroyNotify free_func);

/* TRUE when both are NULL or both are equal strings. */
gboolean zub_str_is_equal(const gchar *a, const gchar *b);
/* New string with every non-overlapping occurrence of pattern replaced, scanning from the left. */
gchar *zub_str_replace(const gchar *str, const gchar *pattern, const gchar *replacement);
/* New copy without mnemonic underscores ("__" gives one underscore). */
gchar *zub_str_elide_underscores(const gchar *text);
/* New NULL-terminated copy of the first num strings of strv, which must hold that many. */
gchar **zub_strndupv(gchar **strv, gint num);

const gchar *zub_intern_string(const gchar *string);
const gchar *zub_intern_static_string(const gchar *string);

/* strftime for a UTF-8 format, returning a new UTF-8 string (NULL when the format cannot be
 * converted to the locale's encoding). Besides the standard conversions it takes the flags '-'
 * (no padding) and '_' (space padding) before a numeric conversion. */
gchar *zub_strdup_strftime(const gchar *format, const struct tm *tm);

G_END_DECLS
