// Rc files: groups of key=value lines with optional localised variants of a key ("Name[de]=").
// One handle type, YorbRc, over two back ends: a single file (yorb_rc_simple_open) and a resource
// of the XDG lookup that stacks the user's file over the system-wide ones (yorb_rc_config_open).
// Passing NULL as a group name means the default group, the lines before any group header.
#pragma once

#include <glib.h>

#include "util/resource.h"

G_BEGIN_DECLS

typedef struct _YorbRc YorbRc;

// Saves a writable handle (through the flush slot), then frees it.
void yorb_rc_close(YorbRc *rc);
// Saves a writable, dirty handle. A failed save is logged and leaves the handle dirty, so that
// yorb_rc_is_dirty tells the caller and the next flush or the close tries again.
void yorb_rc_flush(YorbRc *rc);
// Forgets pending changes for saving purposes (clears the dirty flag); nothing is reloaded.
void yorb_rc_rollback(YorbRc *rc);
gboolean yorb_rc_is_dirty(const YorbRc *rc);
gboolean yorb_rc_is_readonly(const YorbRc *rc);
// The message locale the handle was opened in, or "C".
const gchar *yorb_rc_get_locale(const YorbRc *rc);

// New NULL-terminated vector of every group name in creation order; the default group is "[NULL]".
gchar **yorb_rc_get_groups(const YorbRc *rc);
// New NULL-terminated vector of the plain keys of the group, or NULL when there is no such group.
gchar **yorb_rc_get_entries(const YorbRc *rc, const gchar *group);
void yorb_rc_delete_group(YorbRc *rc, const gchar *group, gboolean global);
// The current group, NULL for the default group.
const gchar *yorb_rc_get_group(const YorbRc *rc);
gboolean yorb_rc_has_group(const YorbRc *rc, const gchar *group);
// Makes the group current, creating it (empty) when missing.
void yorb_rc_set_group(YorbRc *rc, const gchar *group);

// Entry operations act on the current group.
void yorb_rc_delete_entry(YorbRc *rc, const gchar *key, gboolean global);
gboolean yorb_rc_has_entry(const YorbRc *rc, const gchar *key);
// The value that fits the handle's locale best, else the fallback. The string belongs to the handle.
const gchar *yorb_rc_read_entry(const YorbRc *rc, const gchar *key, const gchar *fallback);
// The plain (unlocalised) value, else the fallback. The string belongs to the handle.
const gchar *yorb_rc_read_entry_untranslated(const YorbRc *rc, const gchar *key, const gchar *fallback);
gboolean yorb_rc_read_bool_entry(const YorbRc *rc, const gchar *key, gboolean fallback);
gint yorb_rc_read_int_entry(const YorbRc *rc, const gchar *key, gint fallback);
// New vector of the value split at the delimiter (default ","), or NULL when the key is missing.
gchar **yorb_rc_read_list_entry(const YorbRc *rc, const gchar *key, const gchar *delimiter);
void yorb_rc_write_entry(YorbRc *rc, const gchar *key, const gchar *value);
void yorb_rc_write_bool_entry(YorbRc *rc, const gchar *key, gboolean value);
void yorb_rc_write_int_entry(YorbRc *rc, const gchar *key, gint value);
// Joins the vector with the separator (default ",") and writes it.
void yorb_rc_write_list_entry(YorbRc *rc, const gchar *key, gchar **value, const gchar *separator);

// Opens one file. A name that is not an existing regular file gives NULL when read-only, else an
// empty writable handle whose first save creates the file. New handle, freed by yorb_rc_close.
YorbRc *yorb_rc_simple_open(const gchar *filename, gboolean readonly);
// Opens a resource by type and relative name: the user's file over every system file of that name.
// Writes go to the user's file only. New handle, freed by yorb_rc_close.
YorbRc *yorb_rc_config_open(YorbResourceType type, const gchar *resource, gboolean readonly);

G_END_DECLS
