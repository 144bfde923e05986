// The browser's registered enumerations: columns, zoom levels and icon sizes, date styles, the
// recursive-permissions choice and the renamer mode. Each is a GLib enumeration type so that it
// can be a property type, is stored in the settings by value name and labels menu items with its
// nicks. Value tables are registered in the order given here; the string-to-enumeration
// transform of start-up reads an unknown name as the last value of a table, so the order is part
// of the settings format.
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

typedef enum {
  MORVEK_RENAMER_MODE_NAME = 0,
  MORVEK_RENAMER_MODE_SUFFIX = 1,
  MORVEK_RENAMER_MODE_BOTH = 2,
} MorvekRenamerMode;

typedef enum {
  MORVEK_DATE_STYLE_SIMPLE = 0,
  MORVEK_DATE_STYLE_SHORT = 1,
  MORVEK_DATE_STYLE_LONG = 2,
  MORVEK_DATE_STYLE_ISO = 3,
} MorvekDateStyle;

// The columns of the folder list model and the details view. METAINFO came last in number but is
// registered between SIZE and TYPE, so FILE_NAME stays the last value of the table.
typedef enum {
  MORVEK_COLUMN_DATE_ACCESSED = 0,
  MORVEK_COLUMN_DATE_MODIFIED = 1,
  MORVEK_COLUMN_GROUP = 2,
  MORVEK_COLUMN_MIME_TYPE = 3,
  MORVEK_COLUMN_NAME = 4,
  MORVEK_COLUMN_OWNER = 5,
  MORVEK_COLUMN_PERMISSIONS = 6,
  MORVEK_COLUMN_SIZE = 7,
  MORVEK_COLUMN_TYPE = 8,
  MORVEK_COLUMN_NONE = 9,
  MORVEK_COLUMN_FILE = 10,
  MORVEK_COLUMN_FILE_NAME = 11,
  MORVEK_COLUMN_METAINFO = 12,
} MorvekColumn;

// Icon sizes; the value is the size in pixels.
typedef enum {
  MORVEK_ICON_SIZE_SMALLEST = 16,
  MORVEK_ICON_SIZE_SMALLER = 24,
  MORVEK_ICON_SIZE_SMALL = 36,
  MORVEK_ICON_SIZE_NORMAL = 48,
  MORVEK_ICON_SIZE_LARGE = 64,
  MORVEK_ICON_SIZE_LARGER = 96,
  MORVEK_ICON_SIZE_LARGEST = 128,
  MORVEK_ICON_SIZE_WAV = 256,
  MORVEK_ICON_SIZE_WAV2 = 384,
  MORVEK_ICON_SIZE_WAV3 = 512,
  MORVEK_ICON_SIZE_WAV4 = 1024,
} MorvekIconSize;

typedef enum {
  MORVEK_RECURSIVE_PERMISSIONS_ASK = 0,
  MORVEK_RECURSIVE_PERMISSIONS_ALWAYS = 1,
  MORVEK_RECURSIVE_PERMISSIONS_NEVER = 2,
} MorvekRecursivePermissions;

// The eleven zoom levels of the views, smallest first; each maps to one MorvekIconSize.
typedef enum {
  MORVEK_ZOOM_LEVEL_SMALLEST = 0,
  MORVEK_ZOOM_LEVEL_SMALLER = 1,
  MORVEK_ZOOM_LEVEL_SMALL = 2,
  MORVEK_ZOOM_LEVEL_NORMAL = 3,
  MORVEK_ZOOM_LEVEL_LARGE = 4,
  MORVEK_ZOOM_LEVEL_LARGER = 5,
  MORVEK_ZOOM_LEVEL_LARGEST = 6,
  MORVEK_ZOOM_LEVEL_WAV = 7,
  MORVEK_ZOOM_LEVEL_WAV2 = 8,
  MORVEK_ZOOM_LEVEL_WAV3 = 9,
  MORVEK_ZOOM_LEVEL_WAV4 = 10,
} MorvekZoomLevel;

#define MORVEK_N_ZOOM_LEVELS 11

#define MORVEK_TYPE_RENAMER_MODE (morvek_renamer_mode_get_type())
#define MORVEK_TYPE_DATE_STYLE (morvek_date_style_get_type())
#define MORVEK_TYPE_COLUMN (morvek_column_get_type())
#define MORVEK_TYPE_ICON_SIZE (morvek_icon_size_get_type())
#define MORVEK_TYPE_RECURSIVE_PERMISSIONS (morvek_recursive_permissions_get_type())
#define MORVEK_TYPE_ZOOM_LEVEL (morvek_zoom_level_get_type())

GType morvek_renamer_mode_get_type(void) G_GNUC_CONST;
GType morvek_date_style_get_type(void) G_GNUC_CONST;
GType morvek_column_get_type(void) G_GNUC_CONST;
GType morvek_icon_size_get_type(void) G_GNUC_CONST;
GType morvek_recursive_permissions_get_type(void) G_GNUC_CONST;
// Also registers, once, the GValue transform from a zoom level to its icon size, through which a
// view's "zoom-level" drives a renderer's "size".
GType morvek_zoom_level_get_type(void) G_GNUC_CONST;

// The icon size in pixels of a valid zoom level (0 to 10).
MorvekIconSize morvek_zoom_level_to_icon_size(MorvekZoomLevel zoom_level);
// The smallest zoom level whose icon is at least size pixels; WAV4 for anything larger. The size
// is compared as an unsigned number, so a negative one reads as very large.
MorvekZoomLevel morvek_zoom_level_from_icon_size(gint size);

G_END_DECLS
