// MorvekxFileInfo: the one view of a file that plug-ins get. Menu, property-page and renamer
// providers receive files as objects implementing it, and the browser's selection properties carry
// lists of them (MorvekxFileInfoList), so plug-ins never depend on the browser's own file object.
#pragma once

#include <glib-object.h>

#include "vfs/info.h"

G_BEGIN_DECLS

#define MORVEKX_TYPE_FILE_INFO (morvekx_file_info_get_type())
G_DECLARE_INTERFACE(MorvekxFileInfo, morvekx_file_info, MORVEKX, FILE_INFO, GObject)

typedef MorvekxFileInfoInterface MorvekxFileInfoIface;

struct _MorvekxFileInfoInterface {
  GTypeInterface __parent__;

  // Every getter must be filled: the wrappers call them unchecked. Strings are newly allocated.
  gchar *(*get_name)(MorvekxFileInfo *file_info);
  gchar *(*get_uri)(MorvekxFileInfo *file_info);
  // NULL where there is no parent.
  gchar *(*get_parent_uri)(MorvekxFileInfo *file_info);
  gchar *(*get_uri_scheme)(MorvekxFileInfo *file_info);
  // NULL when the file has no type.
  gchar *(*get_mime_type)(MorvekxFileInfo *file_info);
  // TRUE for the type itself and every type it is a subclass of.
  gboolean (*has_mime_type)(MorvekxFileInfo *file_info, const gchar *mime_type);
  gboolean (*is_directory)(MorvekxFileInfo *file_info);
  // A new reference.
  MorvekVfsInfo *(*get_vfs_info)(MorvekxFileInfo *file_info);

  void (*reserved0)(void);
  void (*reserved1)(void);
  void (*reserved2)(void);
  void (*reserved3)(void);
  void (*reserved4)(void);
  void (*reserved5)(void);
  void (*reserved6)(void);

  // Class closures of "changed" and "renamed".
  void (*changed)(MorvekxFileInfo *file_info);
  void (*renamed)(MorvekxFileInfo *file_info);

  void (*reserved7)(void);
  void (*reserved8)(void);
  void (*reserved9)(void);
};

// Each getter returns a newly allocated string (or a new reference) that the caller frees.
gchar *morvekx_file_info_get_name(MorvekxFileInfo *file_info);
gchar *morvekx_file_info_get_uri(MorvekxFileInfo *file_info);
gchar *morvekx_file_info_get_parent_uri(MorvekxFileInfo *file_info);
gchar *morvekx_file_info_get_uri_scheme(MorvekxFileInfo *file_info);
gchar *morvekx_file_info_get_mime_type(MorvekxFileInfo *file_info);
gboolean morvekx_file_info_has_mime_type(MorvekxFileInfo *file_info, const gchar *mime_type);
gboolean morvekx_file_info_is_directory(MorvekxFileInfo *file_info);
MorvekVfsInfo *morvekx_file_info_get_vfs_info(MorvekxFileInfo *file_info);

// Emit "changed" (some fact about the file changed) and "renamed" (the file has a new name; an
// implementation emits "renamed" and then "changed").
void morvekx_file_info_changed(MorvekxFileInfo *file_info);
void morvekx_file_info_renamed(MorvekxFileInfo *file_info);

// Boxed "MorvekxFileInfoList": a GList of MorvekxFileInfo, each element holding one reference.
// The empty list is NULL.
#define MORVEKX_TYPE_FILE_INFO_LIST (morvekx_file_info_list_get_type())
GType morvekx_file_info_list_get_type(void) G_GNUC_CONST;

// A new list of the same elements in the same order, one new reference each.
GList *morvekx_file_info_list_copy(GList *file_info_list);
// Releases one reference on every element and frees the cells.
void morvekx_file_info_list_free(GList *file_info_list);

G_END_DECLS
