// XDG resource lookup: per-user save locations and ordered search lists for data, configuration,
// cache, icon and theme files.
#pragma once

#include <glib.h>

// Declares the calls that turn a resource type and a relative name or pattern into folders and
// files.
G_BEGIN_DECLS

typedef enum {
  // These values index arrays in resource.cpp, so they must run from 0 without gaps, and a new one
  // needs a larger kTypes there.
  YORB_RESOURCE_DATA = 0,
  YORB_RESOURCE_CONFIG = 1,
  YORB_RESOURCE_CACHE = 2,
  YORB_RESOURCE_ICONS = 3,
  YORB_RESOURCE_THEMES = 4,
} YorbResourceType;

typedef gboolean (*YorbMatchFunc)(YorbResourceType type, const gchar *relative_path, gpointer user_data);

// Free a returned vector with g_strfreev and a returned string with g_free.
gchar **yorb_resource_dirs(YorbResourceType type);
gchar *yorb_resource_lookup(YorbResourceType type, const gchar *filename);
gchar **yorb_resource_lookup_all(YorbResourceType type, const gchar *filename);
gchar **yorb_resource_match(YorbResourceType type, const gchar *pattern, gboolean unique);
gchar **yorb_resource_match_custom(YorbResourceType type, gboolean unique, YorbMatchFunc func, gpointer user_data);
void yorb_resource_push_path(YorbResourceType type, const gchar *path);
void yorb_resource_pop_path(YorbResourceType type);
gchar *yorb_resource_save_location(YorbResourceType type, const gchar *relative, gboolean create);

G_END_DECLS
