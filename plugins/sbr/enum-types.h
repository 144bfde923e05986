// The builtin renamers plug-in: six renamers for the bulk rename dialog (date and time, case,
// insert or overwrite, numbering, removal of characters, search and replace) and the provider that
// hands them out. Every type is registered through the plug-in's module, so each get_type function
// below returns G_TYPE_INVALID until the plug-in has been initialised.
//
// This header holds the enumerations of the renamers' settings. Their value names are what the
// settings files store; their nicks are the texts of the renamers' choice lists, in value order.
#pragma once

#include "extensions/provider-plugin.h"

G_BEGIN_DECLS

typedef enum {
  MORVEK_SBR_CASE_RENAMER_MODE_LOWER,
  MORVEK_SBR_CASE_RENAMER_MODE_UPPER,
  MORVEK_SBR_CASE_RENAMER_MODE_CAMEL,
} MorvekSbrCaseRenamerMode;

typedef enum {
  MORVEK_SBR_INSERT_MODE_INSERT,
  MORVEK_SBR_INSERT_MODE_OVERWRITE,
} MorvekSbrInsertMode;

typedef enum {
  MORVEK_SBR_NUMBER_MODE_123,
  MORVEK_SBR_NUMBER_MODE_010203,
  MORVEK_SBR_NUMBER_MODE_001002003,
  MORVEK_SBR_NUMBER_MODE_000100020003,
  MORVEK_SBR_NUMBER_MODE_ABC,
} MorvekSbrNumberMode;

// An offset from the right counts characters back from the end: position = length - offset.
typedef enum {
  MORVEK_SBR_OFFSET_MODE_LEFT,
  MORVEK_SBR_OFFSET_MODE_RIGHT,
} MorvekSbrOffsetMode;

typedef enum {
  MORVEK_SBR_TEXT_MODE_OTN,
  MORVEK_SBR_TEXT_MODE_NTO,
  MORVEK_SBR_TEXT_MODE_TN,
  MORVEK_SBR_TEXT_MODE_NT,
} MorvekSbrTextMode;

typedef enum {
  MORVEK_SBR_DATE_MODE_NOW,
  MORVEK_SBR_DATE_MODE_ATIME,
  MORVEK_SBR_DATE_MODE_MTIME,
} MorvekSbrDateMode;

#define MORVEK_SBR_TYPE_CASE_RENAMER_MODE (morvek_sbr_case_renamer_mode_get_type())
#define MORVEK_SBR_TYPE_INSERT_MODE (morvek_sbr_insert_mode_get_type())
#define MORVEK_SBR_TYPE_NUMBER_MODE (morvek_sbr_number_mode_get_type())
#define MORVEK_SBR_TYPE_OFFSET_MODE (morvek_sbr_offset_mode_get_type())
#define MORVEK_SBR_TYPE_TEXT_MODE (morvek_sbr_text_mode_get_type())
#define MORVEK_SBR_TYPE_DATE_MODE (morvek_sbr_date_mode_get_type())

GType morvek_sbr_case_renamer_mode_get_type(void);
GType morvek_sbr_insert_mode_get_type(void);
GType morvek_sbr_number_mode_get_type(void);
GType morvek_sbr_offset_mode_get_type(void);
GType morvek_sbr_text_mode_get_type(void);
GType morvek_sbr_date_mode_get_type(void);

// Registers the six enumerations through plugin, in the order they are declared above.
void morvek_sbr_register_enum_types(MorvekxProviderPlugin *plugin);

G_END_DECLS
