/*
 * Registers the browser's enumerations with GLib and converts between zoom levels and icon sizes.
 * Each get_type function registers its value table on the first call and returns the same type
 * afterwards. The zoom level type also brings a value transform, so that GObject can turn a level
 * into a size when one property drives another. Both directions of the conversion read one table
 * of sizes.
 */
#include "browser/enum-types.h"

#include <glib/gi18n.h>

#include <array>

#include "util/check.h"

namespace {

// Indexed by MorvekZoomLevel and holding the MorvekIconSize values, so it must stay in step with
// both enumerations. It must also stay ascending, because the search by size takes the first entry
// that is large enough.
constexpr std::array<gint32, MORVEK_N_ZOOM_LEVELS> kIconSizes = {16, 24, 36, 48, 64, 96, 128, 256, 384, 512, 1024};

// GLib keeps the pointer to the table instead of copying it, so callers pass static arrays that
// end with a zeroed entry.
GType register_enum(const gchar *name, const GEnumValue *values) {
  return g_enum_register_static(g_intern_static_string(name), values);
}

void zoom_level_to_icon_size(const GValue *src, GValue *dest) {
  g_value_set_enum(dest, morvek_zoom_level_to_icon_size(MorvekZoomLevel(g_value_get_enum(src))));
}

}  // namespace

GType morvek_renamer_mode_get_type(void) {
  // The third member is marked for translation with N_, which leaves it untranslated here; whoever
  // shows it has to translate it. GLib finds the end of the table by the missing name, so a real
  // entry may have the value 0.
  static const GEnumValue values[] = {
      {MORVEK_RENAMER_MODE_NAME, "MORVEK_RENAMER_MODE_NAME", N_("Name only")},
      {MORVEK_RENAMER_MODE_SUFFIX, "MORVEK_RENAMER_MODE_SUFFIX", N_("Suffix only")},
      {MORVEK_RENAMER_MODE_BOTH, "MORVEK_RENAMER_MODE_BOTH", N_("Name and Suffix")},
      {0, nullptr, nullptr},
  };
  // A function-local static is initialised once even when threads race, so the type name is
  // registered a single time.
  static const GType type = register_enum("MorvekRenamerMode", values);
  return type;
}

GType morvek_date_style_get_type(void) {
  static const GEnumValue values[] = {
      {MORVEK_DATE_STYLE_SIMPLE, "MORVEK_DATE_STYLE_SIMPLE", "simple"},
      {MORVEK_DATE_STYLE_SHORT, "MORVEK_DATE_STYLE_SHORT", "short"},
      {MORVEK_DATE_STYLE_LONG, "MORVEK_DATE_STYLE_LONG", "long"},
      {MORVEK_DATE_STYLE_ISO, "MORVEK_DATE_STYLE_ISO", "iso"},
      {0, nullptr, nullptr},
  };
  static const GType type = register_enum("MorvekDateStyle", values);
  return type;
}

GType morvek_column_get_type(void) {
  // An unknown name in the settings reads as the last entry before the terminator, here the file
  // name column, so a new column must not be added after it.
  static const GEnumValue values[] = {
      {MORVEK_COLUMN_DATE_ACCESSED, "MORVEK_COLUMN_DATE_ACCESSED", N_("Date Accessed")},
      {MORVEK_COLUMN_DATE_MODIFIED, "MORVEK_COLUMN_DATE_MODIFIED", N_("Date Modified")},
      {MORVEK_COLUMN_GROUP, "MORVEK_COLUMN_GROUP", N_("Group")},
      {MORVEK_COLUMN_MIME_TYPE, "MORVEK_COLUMN_MIME_TYPE", N_("MIME Type")},
      {MORVEK_COLUMN_NAME, "MORVEK_COLUMN_NAME", N_("Name")},
      {MORVEK_COLUMN_OWNER, "MORVEK_COLUMN_OWNER", N_("Owner")},
      {MORVEK_COLUMN_PERMISSIONS, "MORVEK_COLUMN_PERMISSIONS", N_("Permissions")},
      {MORVEK_COLUMN_SIZE, "MORVEK_COLUMN_SIZE", N_("Size")},
      {MORVEK_COLUMN_METAINFO, "MORVEK_COLUMN_METAINFO", N_("MetaInfo")},
      {MORVEK_COLUMN_TYPE, "MORVEK_COLUMN_TYPE", N_("Type")},
      {MORVEK_COLUMN_NONE, "MORVEK_COLUMN_NONE", N_("Natural Order")},
      {MORVEK_COLUMN_FILE, "MORVEK_COLUMN_FILE", N_("File")},
      {MORVEK_COLUMN_FILE_NAME, "MORVEK_COLUMN_FILE_NAME", N_("File Name")},
      {0, nullptr, nullptr},
  };
  static const GType type = register_enum("MorvekColumn", values);
  return type;
}

GType morvek_icon_size_get_type(void) {
  static const GEnumValue values[] = {
      {MORVEK_ICON_SIZE_SMALLEST, "MORVEK_ICON_SIZE_SMALLEST", "smallest"},
      {MORVEK_ICON_SIZE_SMALLER, "MORVEK_ICON_SIZE_SMALLER", "smaller"},
      {MORVEK_ICON_SIZE_SMALL, "MORVEK_ICON_SIZE_SMALL", "small"},
      {MORVEK_ICON_SIZE_NORMAL, "MORVEK_ICON_SIZE_NORMAL", "normal"},
      {MORVEK_ICON_SIZE_LARGE, "MORVEK_ICON_SIZE_LARGE", "large"},
      {MORVEK_ICON_SIZE_LARGER, "MORVEK_ICON_SIZE_LARGER", "larger"},
      {MORVEK_ICON_SIZE_LARGEST, "MORVEK_ICON_SIZE_LARGEST", "largest"},
      {MORVEK_ICON_SIZE_WAV, "MORVEK_ICON_SIZE_WAV", "wav"},
      {MORVEK_ICON_SIZE_WAV2, "MORVEK_ICON_SIZE_WAV2", "wav2"},
      {MORVEK_ICON_SIZE_WAV3, "MORVEK_ICON_SIZE_WAV3", "wav3"},
      {MORVEK_ICON_SIZE_WAV4, "MORVEK_ICON_SIZE_WAV4", "wav4"},
      {0, nullptr, nullptr},
  };
  static const GType type = register_enum("MorvekIconSize", values);
  return type;
}

GType morvek_recursive_permissions_get_type(void) {
  static const GEnumValue values[] = {
      {MORVEK_RECURSIVE_PERMISSIONS_ASK, "MORVEK_RECURSIVE_PERMISSIONS_ASK", "ask"},
      {MORVEK_RECURSIVE_PERMISSIONS_ALWAYS, "MORVEK_RECURSIVE_PERMISSIONS_ALWAYS", "always"},
      {MORVEK_RECURSIVE_PERMISSIONS_NEVER, "MORVEK_RECURSIVE_PERMISSIONS_NEVER", "never"},
      {0, nullptr, nullptr},
  };
  static const GType type = register_enum("MorvekRecursivePermissions", values);
  return type;
}

GType morvek_zoom_level_get_type(void) {
  static const GEnumValue values[] = {
      {MORVEK_ZOOM_LEVEL_SMALLEST, "MORVEK_ZOOM_LEVEL_SMALLEST", "smallest"},
      {MORVEK_ZOOM_LEVEL_SMALLER, "MORVEK_ZOOM_LEVEL_SMALLER", "smaller"},
      {MORVEK_ZOOM_LEVEL_SMALL, "MORVEK_ZOOM_LEVEL_SMALL", "small"},
      {MORVEK_ZOOM_LEVEL_NORMAL, "MORVEK_ZOOM_LEVEL_NORMAL", "normal"},
      {MORVEK_ZOOM_LEVEL_LARGE, "MORVEK_ZOOM_LEVEL_LARGE", "large"},
      {MORVEK_ZOOM_LEVEL_LARGER, "MORVEK_ZOOM_LEVEL_LARGER", "larger"},
      {MORVEK_ZOOM_LEVEL_LARGEST, "MORVEK_ZOOM_LEVEL_LARGEST", "largest"},
      {MORVEK_ZOOM_LEVEL_WAV, "MORVEK_ZOOM_LEVEL_WAV", "wav"},
      {MORVEK_ZOOM_LEVEL_WAV2, "MORVEK_ZOOM_LEVEL_WAV2", "wav2"},
      {MORVEK_ZOOM_LEVEL_WAV3, "MORVEK_ZOOM_LEVEL_WAV3", "wav3"},
      {MORVEK_ZOOM_LEVEL_WAV4, "MORVEK_ZOOM_LEVEL_WAV4", "wav4"},
      {0, nullptr, nullptr},
  };
  // The transform is registered inside the initialiser, so no caller gets the type without it. The
  // same call also registers the icon size type if that has not happened yet.
  static const GType type = [] {
    GType t = register_enum("MorvekZoomLevel", values);
    g_value_register_transform_func(t, morvek_icon_size_get_type(), zoom_level_to_icon_size);
    return t;
  }();
  return type;
}

MorvekIconSize morvek_zoom_level_to_icon_size(MorvekZoomLevel zoom_level) {
  // The cast makes a negative level very large, so one comparison covers both ends of the range; a
  // level outside it gives the normal size, 48.
  MK_RETURN_VAL_IF_FAIL(guint(zoom_level) < kIconSizes.size(), MORVEK_ICON_SIZE_NORMAL);
  return MorvekIconSize(kIconSizes[zoom_level]);
}

// For size 50 the entries 24, 36 and 48 are too small and 64 gives LARGE. A size of 16 or less
// gives SMALLEST at once, and 1025 runs off the table to WAV4. As an unsigned number -1 becomes
// 4294967295 and ends there too.
MorvekZoomLevel morvek_zoom_level_from_icon_size(gint size) {
  const guint pixels = guint(size);
  if (pixels <= guint(kIconSizes[0])) return MORVEK_ZOOM_LEVEL_SMALLEST;
  for (guint level = 1; level < kIconSizes.size(); level++)
    if (guint(kIconSizes[level]) >= pixels) return MorvekZoomLevel(level);
  return MORVEK_ZOOM_LEVEL_WAV4;
}
