// MorvekSbrRemoveRenamer ("Remove Characters"): removes the characters between two positions,
// each counted from the front or from the back of the name.
#pragma once

#include "extensions/renamer.h"
#include "plugins/sbr/enum-types.h"

// Declares a final renamer type, with C linkage so that C code can use it too. A position is split
// into an unsigned offset and a mode for the end it is counted from, and each half has a getter
// and a setter of its own. Changing both halves of a position therefore takes two calls.
G_BEGIN_DECLS

#define MORVEK_SBR_TYPE_REMOVE_RENAMER (morvek_sbr_remove_renamer_get_type())
G_DECLARE_FINAL_TYPE(MorvekSbrRemoveRenamer, morvek_sbr_remove_renamer, MORVEK_SBR, REMOVE_RENAMER, MorvekxRenamer)

void morvek_sbr_remove_renamer_register_type(MorvekxProviderPlugin *plugin);

guint morvek_sbr_remove_renamer_get_end_offset(MorvekSbrRemoveRenamer *remove_renamer);
// The offset is unsigned, so a direction cannot be given by a negative number; that is the mode's
// part.
void morvek_sbr_remove_renamer_set_end_offset(MorvekSbrRemoveRenamer *remove_renamer, guint end_offset);
MorvekSbrOffsetMode morvek_sbr_remove_renamer_get_end_offset_mode(MorvekSbrRemoveRenamer *remove_renamer);
void morvek_sbr_remove_renamer_set_end_offset_mode(MorvekSbrRemoveRenamer *remove_renamer,
                                                   MorvekSbrOffsetMode end_offset_mode);
guint morvek_sbr_remove_renamer_get_start_offset(MorvekSbrRemoveRenamer *remove_renamer);
void morvek_sbr_remove_renamer_set_start_offset(MorvekSbrRemoveRenamer *remove_renamer, guint start_offset);
MorvekSbrOffsetMode morvek_sbr_remove_renamer_get_start_offset_mode(MorvekSbrRemoveRenamer *remove_renamer);
void morvek_sbr_remove_renamer_set_start_offset_mode(MorvekSbrRemoveRenamer *remove_renamer,
                                                     MorvekSbrOffsetMode start_offset_mode);

G_END_DECLS
