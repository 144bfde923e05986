// MorvekSbrCaseRenamer ("Uppercase / Lowercase"): converts the letter case of the name.
#pragma once

#include "extensions/renamer.h"
#include "plugins/sbr/enum-types.h"

G_BEGIN_DECLS

#define MORVEK_SBR_TYPE_CASE_RENAMER (morvek_sbr_case_renamer_get_type())
G_DECLARE_FINAL_TYPE(MorvekSbrCaseRenamer, morvek_sbr_case_renamer, MORVEK_SBR, CASE_RENAMER, MorvekxRenamer)

void morvek_sbr_case_renamer_register_type(MorvekxProviderPlugin *plugin);

// An argument that is not a case renamer fails the check and gives the lowercase mode.
MorvekSbrCaseRenamerMode morvek_sbr_case_renamer_get_mode(MorvekSbrCaseRenamer *case_renamer);
// Setting the current mode does nothing; a new one reports the renamer as changed, then notifies
// "mode".
void morvek_sbr_case_renamer_set_mode(MorvekSbrCaseRenamer *case_renamer, MorvekSbrCaseRenamerMode mode);

G_END_DECLS
