// MorvekSbrNumberRenamer ("Numbering"): numbers the files in the order of the dialog's list, from a
// start value (a number, or a letter for the alphabetic mode), joined with a fixed text and,
// optionally, the old name.
#pragma once

#include "extensions/renamer.h"
#include "plugins/sbr/enum-types.h"

G_BEGIN_DECLS

#define MORVEK_SBR_TYPE_NUMBER_RENAMER (morvek_sbr_number_renamer_get_type())
G_DECLARE_FINAL_TYPE(MorvekSbrNumberRenamer, morvek_sbr_number_renamer, MORVEK_SBR, NUMBER_RENAMER, MorvekxRenamer)

void morvek_sbr_number_renamer_register_type(MorvekxProviderPlugin *plugin);

MorvekSbrNumberMode morvek_sbr_number_renamer_get_mode(MorvekSbrNumberRenamer *number_renamer);
void morvek_sbr_number_renamer_set_mode(MorvekSbrNumberRenamer *number_renamer, MorvekSbrNumberMode mode);
// Not copies; NULL when unset.
const gchar *morvek_sbr_number_renamer_get_start(MorvekSbrNumberRenamer *number_renamer);
void morvek_sbr_number_renamer_set_start(MorvekSbrNumberRenamer *number_renamer, const gchar *start);
const gchar *morvek_sbr_number_renamer_get_text(MorvekSbrNumberRenamer *number_renamer);
// Refuses text that is not valid UTF-8.
void morvek_sbr_number_renamer_set_text(MorvekSbrNumberRenamer *number_renamer, const gchar *text);
MorvekSbrTextMode morvek_sbr_number_renamer_get_text_mode(MorvekSbrNumberRenamer *number_renamer);
void morvek_sbr_number_renamer_set_text_mode(MorvekSbrNumberRenamer *number_renamer, MorvekSbrTextMode text_mode);

G_END_DECLS
