// Per-path metadata that the file system cannot hold: a file's user emblems and a folder's view
// settings, kept in the tdb database "Morvek/metafile.tdb" of the cache folder. Folder settings can
// be stored for the folder itself, its direct children or all its descendants; a lookup falls back
// from a path to its parent's rule for children and then to its further ancestors' rules for
// descendants, nearest first.
#pragma once

#include <glib-object.h>

#include "vfs/path.h"

G_BEGIN_DECLS

// One byte in each record.
typedef enum {
  MORVEK_METAFILE_KEY_EMBLEMS = 0,     // user emblem names joined by ";", default ""
  MORVEK_METAFILE_KEY_VIEW_TYPE = 1,   // GType name of the view class, default "void"
  MORVEK_METAFILE_KEY_ZOOM = 2,        // icon size in pixels "%d", default "32"
  MORVEK_METAFILE_KEY_GEOMETRY = 3,    // "%dx%d,%dx%d": x, y, width, height, default ""
  MORVEK_METAFILE_KEY_VIEW_FLAGS = 4,  // "%d", default "3"
} MorvekMetafileKey;

// Where a stored value applies; a store takes a mask of them.
typedef enum {
  MORVEK_METAFILE_SCOPE_SELF = 1 << 0,
  MORVEK_METAFILE_SCOPE_CHILDREN = 1 << 1,
  MORVEK_METAFILE_SCOPE_DESCENDANTS = 1 << 2,
} MorvekMetafileScope;

#define MORVEK_TYPE_METAFILE (morvek_metafile_get_type())
G_DECLARE_FINAL_TYPE(MorvekMetafile, morvek_metafile, MORVEK, METAFILE, GObject)

// A new reference on the shared metafile, opening the database on first use.
MorvekMetafile *morvek_metafile_get_default(void);

// The path's own value of key; for keys other than the emblems, else its parent's children rule,
// else the descendants rule of the grandparent and further ancestors. default_value when nothing
// is found, which may be NULL so that a reader can tell "no entry" from any stored text. The
// result points into the metafile's fetch buffer: valid only until the next fetch.
const gchar *morvek_metafile_fetch(MorvekMetafile *metafile, MorvekVfsPath *path, MorvekMetafileKey key,
                                   const gchar *default_value);

// Stores value under key for each scope in the mask. A value equal to default_value removes the key
// from that scope instead; a scope left with no keys loses its record. FALSE with error when the
// database is not open or refuses the write (a full disk); scopes after the failing one are left
// as they were.
gboolean morvek_metafile_store(MorvekMetafile *metafile, MorvekVfsPath *path, MorvekMetafileKey key,
                               const gchar *value, const gchar *default_value, MorvekMetafileScope scope_mask,
                               GError **error);

G_END_DECLS
