/*
 * Implements the public settings calls on top of the slot record, whichever back end filled it.
 * Calls check their arguments and pass through the matching slot; where a read-only handle leaves
 * a write-side slot empty, the call does nothing or gives a fixed answer. Typed reads and writes
 * convert to and from text and go through yorb_rc_read_entry and yorb_rc_write_entry, so back ends
 * deal in strings only. Changes stay in memory until a flush, which closing also performs.
 */
#include "util/rc.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "util/check.h"
#include "util/rc-private.h"

// Meant to run once per handle, as an earlier locale text would not be freed. A locale left NULL
// makes readers skip translations.
void _yorb_rc_init(YorbRc *rc) {
  MK_RETURN_IF_FAIL(rc != NULL);
  // A NULL second argument only queries the locale. The returned text may change with a later
  // setlocale, hence the copy.
  const char *locale = setlocale(LC_MESSAGES, NULL);
  if (locale != NULL && strcmp(locale, "C") != 0 && strcmp(locale, "POSIX") != 0) rc->locale = g_strdup(locale);
}

void yorb_rc_close(YorbRc *rc) {
  MK_RETURN_IF_FAIL(rc != NULL);
  MK_RETURN_IF_FAIL(rc->close != NULL);
  // Pending changes are saved on close; to drop them, call yorb_rc_rollback first.
  if (rc->flush != NULL) rc->flush(rc);
  // The close slot frees the record itself, so the locale is taken out first.
  gchar *locale = rc->locale;
  rc->close(rc);
  g_free(locale);
}

void yorb_rc_flush(YorbRc *rc) {
  MK_RETURN_IF_FAIL(rc != NULL);
  if (rc->flush != NULL) rc->flush(rc);
}

void yorb_rc_rollback(YorbRc *rc) {
  MK_RETURN_IF_FAIL(rc != NULL);
  if (rc->rollback != NULL) rc->rollback(rc);
}

gboolean yorb_rc_is_dirty(const YorbRc *rc) {
  MK_RETURN_VAL_IF_FAIL(rc != NULL, FALSE);
  return rc->is_dirty != NULL ? rc->is_dirty(rc) : FALSE;
}

// An empty slot means read-only, because such handles leave it unfilled; config_flush relies on
// this answer.
gboolean yorb_rc_is_readonly(const YorbRc *rc) {
  MK_RETURN_VAL_IF_FAIL(rc != NULL, TRUE);
  return rc->is_readonly != NULL ? rc->is_readonly(rc) : TRUE;
}

const gchar *yorb_rc_get_locale(const YorbRc *rc) {
  MK_RETURN_VAL_IF_FAIL(rc != NULL, "C");
  return rc->locale != NULL ? rc->locale : "C";
}

// The caller frees the array with g_strfreev. The default group appears in it as
// YORB_RC_DEFAULT_GROUP.
gchar **yorb_rc_get_groups(const YorbRc *rc) {
  MK_RETURN_VAL_IF_FAIL(rc != NULL, NULL);
  MK_RETURN_VAL_IF_FAIL(rc->get_groups != NULL, NULL);
  return rc->get_groups(rc);
}

// A NULL group stands for the default one. A group that does not exist gives NULL, and the caller
// frees any other result with g_strfreev.
gchar **yorb_rc_get_entries(const YorbRc *rc, const gchar *group) {
  MK_RETURN_VAL_IF_FAIL(rc != NULL, NULL);
  MK_RETURN_VAL_IF_FAIL(rc->get_entries != NULL, NULL);
  return rc->get_entries(rc, group);
}

void yorb_rc_delete_group(YorbRc *rc, const gchar *group, gboolean global) {
  MK_RETURN_IF_FAIL(rc != NULL);
  if (rc->delete_group != NULL) rc->delete_group(rc, group, global);
}

// NULL is also the regular answer while the default group is current.
const gchar *yorb_rc_get_group(const YorbRc *rc) {
  MK_RETURN_VAL_IF_FAIL(rc != NULL, NULL);
  MK_RETURN_VAL_IF_FAIL(rc->get_group != NULL, NULL);
  return rc->get_group(rc);
}

gboolean yorb_rc_has_group(const YorbRc *rc, const gchar *group) {
  MK_RETURN_VAL_IF_FAIL(rc != NULL, FALSE);
  MK_RETURN_VAL_IF_FAIL(rc->has_group != NULL, FALSE);
  return rc->has_group(rc, group);
}

// Selects the group that later entry reads, writes and deletions work on; NULL goes back to the
// default group.
void yorb_rc_set_group(YorbRc *rc, const gchar *group) {
  MK_RETURN_IF_FAIL(rc != NULL);
  MK_RETURN_IF_FAIL(rc->set_group != NULL);
  rc->set_group(rc, group);
}

void yorb_rc_delete_entry(YorbRc *rc, const gchar *key, gboolean global) {
  MK_RETURN_IF_FAIL(rc != NULL);
  MK_RETURN_IF_FAIL(key != NULL);
  if (rc->delete_entry != NULL) rc->delete_entry(rc, key, global);
}

gboolean yorb_rc_has_entry(const YorbRc *rc, const gchar *key) {
  MK_RETURN_VAL_IF_FAIL(rc != NULL, FALSE);
  MK_RETURN_VAL_IF_FAIL(key != NULL, FALSE);
  // A back end without this slot is asked for the plain value instead, so a key counts as present
  // when it has one.
  if (rc->has_entry != NULL) return rc->has_entry(rc, key);
  MK_RETURN_VAL_IF_FAIL(rc->read_entry != NULL, FALSE);
  return rc->read_entry(rc, key, FALSE) != NULL;
}

// Checks nothing itself: callers must have tested rc, key and the slot.
static const gchar *read_entry(const YorbRc *rc, const gchar *key, gboolean translated) {
  return rc->read_entry(rc, key, translated);
}

// The result belongs to the handle, or is the fallback pointer itself, so the caller must not free
// it.
const gchar *yorb_rc_read_entry(const YorbRc *rc, const gchar *key, const gchar *fallback) {
  MK_RETURN_VAL_IF_FAIL(rc != NULL, fallback);
  MK_RETURN_VAL_IF_FAIL(key != NULL, fallback);
  MK_RETURN_VAL_IF_FAIL(rc->read_entry != NULL, fallback);
  const gchar *value = read_entry(rc, key, TRUE);
  return value != NULL ? value : fallback;
}

const gchar *yorb_rc_read_entry_untranslated(const YorbRc *rc, const gchar *key, const gchar *fallback) {
  MK_RETURN_VAL_IF_FAIL(rc != NULL, fallback);
  MK_RETURN_VAL_IF_FAIL(key != NULL, fallback);
  MK_RETURN_VAL_IF_FAIL(rc->read_entry != NULL, fallback);
  const gchar *value = read_entry(rc, key, FALSE);
  return value != NULL ? value : fallback;
}

// The fallback covers a missing key only. "Yes" gives TRUE by the caseless comparison, while any
// unlisted text, such as "off", gives FALSE.
gboolean yorb_rc_read_bool_entry(const YorbRc *rc, const gchar *key, gboolean fallback) {
  const gchar *value = yorb_rc_read_entry(rc, key, NULL);
  if (value == NULL) return fallback;
  return g_ascii_strcasecmp(value, "on") == 0 || g_ascii_strcasecmp(value, "true") == 0 ||
         g_ascii_strcasecmp(value, "yes") == 0;
}

gint yorb_rc_read_int_entry(const YorbRc *rc, const gchar *key, gint fallback) {
  const gchar *value = yorb_rc_read_entry(rc, key, NULL);
  if (value == NULL) return fallback;
  // strtol leaves errno alone on success, so an old error would otherwise be taken for a failed
  // conversion.
  errno = 0;
  long number = strtol(value, NULL, 10);
  if (errno != 0) return fallback;
  return static_cast<gint>(number);
}

gchar **yorb_rc_read_list_entry(const YorbRc *rc, const gchar *key, const gchar *delimiter) {
  const gchar *value = yorb_rc_read_entry(rc, key, NULL);
  if (value == NULL) return NULL;
  // g_strsplit does not accept an empty delimiter, so that case gets the comma too.
  if (delimiter == NULL || *delimiter == '\0') delimiter = ",";
  return g_strsplit(value, delimiter, -1);
}

// Without a write slot the value is dropped silently. NULL is refused as a value; removing a key
// is the job of yorb_rc_delete_entry.
void yorb_rc_write_entry(YorbRc *rc, const gchar *key, const gchar *value) {
  MK_RETURN_IF_FAIL(rc != NULL);
  MK_RETURN_IF_FAIL(key != NULL);
  MK_RETURN_IF_FAIL(value != NULL);
  if (rc->write_entry != NULL) rc->write_entry(rc, key, value);
}

void yorb_rc_write_bool_entry(YorbRc *rc, const gchar *key, gboolean value) {
  yorb_rc_write_entry(rc, key, value ? "true" : "false");
}

void yorb_rc_write_int_entry(YorbRc *rc, const gchar *key, gint value) {
  // Ample room: the longest 32-bit value, -2147483648, takes 11 characters and the terminator.
  gchar buffer[32];
  g_snprintf(buffer, sizeof buffer, "%d", value);
  yorb_rc_write_entry(rc, key, buffer);
}

// Elements are joined without escaping, so the separator must not occur inside one: "a,b" and "c"
// joined by commas read back as three elements.
void yorb_rc_write_list_entry(YorbRc *rc, const gchar *key, gchar **value, const gchar *separator) {
  MK_RETURN_IF_FAIL(value != NULL);
  if (separator == NULL) separator = ",";
  gchar *joined = g_strjoinv(separator, value);
  yorb_rc_write_entry(rc, key, joined);
  g_free(joined);
}
