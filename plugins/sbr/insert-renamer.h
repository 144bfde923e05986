// MorvekSbrInsertRenamer ("Insert / Overwrite"): puts a text at a position counted from the front
// or the back of the name, either inserted or written over the characters there.
#pragma once

#include "extensions/renamer.h"
#include "plugins/sbr/enum-types.h"

G_BEGIN_DECLS

#define MORVEK_SBR_TYPE_INSERT_RENAMER (morvek_sbr_insert_renamer_get_type())
G_DECLARE_FINAL_TYPE(MorvekSbrInsertRenamer, morvek_sbr_insert_renamer, MORVEK_SBR, INSERT_RENAMER, MorvekxRenamer)

void morvek_sbr_insert_renamer_register_type(MorvekxProviderPlugin *plugin);

MorvekSbrInsertMode morvek_sbr_insert_renamer_get_mode(MorvekSbrInsertRenamer *insert_renamer);
void morvek_sbr_insert_renamer_set_mode(MorvekSbrInsertRenamer *insert_renamer, MorvekSbrInsertMode mode);
guint morvek_sbr_insert_renamer_get_offset(MorvekSbrInsertRenamer *insert_renamer);
void morvek_sbr_insert_renamer_set_offset(MorvekSbrInsertRenamer *insert_renamer, guint offset);
MorvekSbrOffsetMode morvek_sbr_insert_renamer_get_offset_mode(MorvekSbrInsertRenamer *insert_renamer);
void morvek_sbr_insert_renamer_set_offset_mode(MorvekSbrInsertRenamer *insert_renamer, MorvekSbrOffsetMode offset_mode);
// Not a copy; NULL when unset.
const gchar *morvek_sbr_insert_renamer_get_text(MorvekSbrInsertRenamer *insert_renamer);
void morvek_sbr_insert_renamer_set_text(MorvekSbrInsertRenamer *insert_renamer, const gchar *text);

G_END_DECLS
