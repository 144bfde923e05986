/*
 * Describes the six enumerations to the GObject type system, so that properties and choice lists
 * can use them. Each table pairs a value with its name and its display text, and registration
 * turns the table into a type id kept in a static variable. The get_type functions only return
 * these variables and never register on demand. Registration therefore has to come before the
 * renamers' class_init functions, which pass the ids to their property specs.
 */
#include "plugins/sbr/enum-types.h"

#include <glib/gi18n-lib.h>

namespace {

// These six ids are written only by morvek_sbr_register_enum_types.
GType case_renamer_mode_type;
GType insert_mode_type;
GType number_mode_type;
GType offset_mode_type;
GType text_mode_type;
GType date_mode_type;

// The nicks are translated where they are shown, so they are only marked here.
const GEnumValue case_renamer_mode_values[] = {
    {MORVEK_SBR_CASE_RENAMER_MODE_LOWER, "MORVEK_SBR_CASE_RENAMER_MODE_LOWER", N_("lowercase")},
    {MORVEK_SBR_CASE_RENAMER_MODE_UPPER, "MORVEK_SBR_CASE_RENAMER_MODE_UPPER", N_("UPPERCASE")},
    {MORVEK_SBR_CASE_RENAMER_MODE_CAMEL, "MORVEK_SBR_CASE_RENAMER_MODE_CAMEL", N_("Camelcase")},
    {0, nullptr, nullptr},
};

// No length is passed along with a table, so the last entry marks its end. It is told apart by its
// null name, not by its 0, which is also the number of the first real value.
const GEnumValue insert_mode_values[] = {
    {MORVEK_SBR_INSERT_MODE_INSERT, "MORVEK_SBR_INSERT_MODE_INSERT", N_("Insert")},
    {MORVEK_SBR_INSERT_MODE_OVERWRITE, "MORVEK_SBR_INSERT_MODE_OVERWRITE", N_("Overwrite")},
    {0, nullptr, nullptr},
};

// The texts show what number_text produces: the padded modes fill up to 2, 3 or 4 digits, and
// longer numbers are not cut.
const GEnumValue number_mode_values[] = {
    {MORVEK_SBR_NUMBER_MODE_123, "MORVEK_SBR_NUMBER_MODE_123", N_("1, 2, 3, ...")},
    {MORVEK_SBR_NUMBER_MODE_010203, "MORVEK_SBR_NUMBER_MODE_010203", N_("01, 02, 03, ...")},
    {MORVEK_SBR_NUMBER_MODE_001002003, "MORVEK_SBR_NUMBER_MODE_001002003", N_("001, 002, 003, ...")},
    {MORVEK_SBR_NUMBER_MODE_000100020003, "MORVEK_SBR_NUMBER_MODE_000100020003", N_("0001, 0002, 0003, ...")},
    {MORVEK_SBR_NUMBER_MODE_ABC, "MORVEK_SBR_NUMBER_MODE_ABC", N_("a, b, c, d, ...")},
    {0, nullptr, nullptr},
};

// Left is value 0, so a zero-filled renamer counts from the front.
const GEnumValue offset_mode_values[] = {
    {MORVEK_SBR_OFFSET_MODE_LEFT, "MORVEK_SBR_OFFSET_MODE_LEFT", N_("From the front (left)")},
    {MORVEK_SBR_OFFSET_MODE_RIGHT, "MORVEK_SBR_OFFSET_MODE_RIGHT", N_("From the back (right)")},
    {0, nullptr, nullptr},
};

// Value 0 is "Old Name - Text - Number", but the number renamer defaults to NTO, so it has to set
// its text mode at construction.
const GEnumValue text_mode_values[] = {
    {MORVEK_SBR_TEXT_MODE_OTN, "MORVEK_SBR_TEXT_MODE_OTN", N_("Old Name - Text - Number")},
    {MORVEK_SBR_TEXT_MODE_NTO, "MORVEK_SBR_TEXT_MODE_NTO", N_("Number - Text - Old Name")},
    {MORVEK_SBR_TEXT_MODE_TN, "MORVEK_SBR_TEXT_MODE_TN", N_("Text - Number")},
    {MORVEK_SBR_TEXT_MODE_NT, "MORVEK_SBR_TEXT_MODE_NT", N_("Number - Text")},
    {0, nullptr, nullptr},
};

// Value 0 is the current time, which is what a new date renamer uses.
const GEnumValue date_mode_values[] = {
    {MORVEK_SBR_DATE_MODE_NOW, "MORVEK_SBR_DATE_MODE_NOW", N_("Current")},
    {MORVEK_SBR_DATE_MODE_ATIME, "MORVEK_SBR_DATE_MODE_ATIME", N_("Date Accessed")},
    {MORVEK_SBR_DATE_MODE_MTIME, "MORVEK_SBR_DATE_MODE_MTIME", N_("Date Modified")},
    {0, nullptr, nullptr},
};

}  // namespace

GType morvek_sbr_case_renamer_mode_get_type(void) { return case_renamer_mode_type; }
GType morvek_sbr_insert_mode_get_type(void) { return insert_mode_type; }
GType morvek_sbr_number_mode_get_type(void) { return number_mode_type; }
GType morvek_sbr_offset_mode_get_type(void) { return offset_mode_type; }
GType morvek_sbr_text_mode_get_type(void) { return text_mode_type; }
GType morvek_sbr_date_mode_get_type(void) { return date_mode_type; }

// The type names share one namespace with all other GObject types in the process, so each must be
// unique there.
void morvek_sbr_register_enum_types(MorvekxProviderPlugin *plugin) {
  case_renamer_mode_type =
      morvekx_provider_plugin_register_enum(plugin, "MorvekSbrCaseRenamerMode", case_renamer_mode_values);
  insert_mode_type = morvekx_provider_plugin_register_enum(plugin, "MorvekSbrInsertMode", insert_mode_values);
  number_mode_type = morvekx_provider_plugin_register_enum(plugin, "MorvekSbrNumberMode", number_mode_values);
  offset_mode_type = morvekx_provider_plugin_register_enum(plugin, "MorvekSbrOffsetMode", offset_mode_values);
  text_mode_type = morvekx_provider_plugin_register_enum(plugin, "MorvekSbrTextMode", text_mode_values);
  date_mode_type = morvekx_provider_plugin_register_enum(plugin, "MorvekSbrDateMode", date_mode_values);
}
