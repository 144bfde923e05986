// The slot record behind every YorbRc and the entry points of the single-file back end that the
// configuration back end builds on. Only the rc sources include this.
#pragma once

#include <glib.h>

#include "util/rc.h"

G_BEGIN_DECLS

// A back end fills the slots it supports; a read-only handle leaves the write side (flush,
// rollback, is_dirty, is_readonly, write_entry) empty. The close slot frees the whole record.
struct _YorbRc {
  void (*close)(YorbRc *rc);
  void (*flush)(YorbRc *rc);
  void (*rollback)(YorbRc *rc);
  gboolean (*is_dirty)(const YorbRc *rc);
  gboolean (*is_readonly)(const YorbRc *rc);
  gchar **(*get_groups)(const YorbRc *rc);
  gchar **(*get_entries)(const YorbRc *rc, const gchar *group);
  void (*delete_group)(YorbRc *rc, const gchar *group, gboolean global);
  const gchar *(*get_group)(const YorbRc *rc);
  gboolean (*has_group)(const YorbRc *rc, const gchar *group);
  void (*set_group)(YorbRc *rc, const gchar *group);
  void (*delete_entry)(YorbRc *rc, const gchar *key, gboolean global);
  gboolean (*has_entry)(const YorbRc *rc, const gchar *key);
  const gchar *(*read_entry)(const YorbRc *rc, const gchar *key, gboolean translated);
  void (*write_entry)(YorbRc *rc, const gchar *key, const gchar *value);

  // The process's message locale when the handle was made; NULL for "C", "POSIX" or none.
  gchar *locale;
};

// The two back ends extend the record; these entry points take and give the record itself.
typedef struct _YorbRcSimple YorbRcSimple;
typedef struct _YorbRcConfig YorbRcConfig;

// The name the default group (the lines before any header) goes by in group lists.
#define YORB_RC_DEFAULT_GROUP "[NULL]"

// Stores the process's message locale in the handle; every constructor of a file handle calls it.
void _yorb_rc_init(YorbRc *rc);

// A handle on filename holding only the default group. With share set, all texts go into share's
// string store, which lives until the last handle using it is closed.
// share and the result are simple handles.
YorbRc *_yorb_rc_simple_new(YorbRc *share, const gchar *filename, gboolean readonly);
// Reads the simple handle's file; FALSE only when it cannot be opened for reading.
gboolean _yorb_rc_simple_parse(YorbRc *simple);
// The file the simple handle reads and saves.
const gchar *_yorb_rc_simple_get_filename(const YorbRc *simple);

YorbRc *_yorb_rc_config_new(YorbResourceType type, const gchar *resource, gboolean readonly);

G_END_DECLS
