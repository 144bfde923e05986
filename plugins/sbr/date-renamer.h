// MorvekSbrDateRenamer ("Insert Date / Time"): inserts the current time, or the file's last access
// or modification time, formatted with a strftime format, at a position in the name.
#pragma once

#include "extensions/renamer.h"
#include "plugins/sbr/enum-types.h"

G_BEGIN_DECLS

#define MORVEK_SBR_TYPE_DATE_RENAMER (morvek_sbr_date_renamer_get_type())
G_DECLARE_FINAL_TYPE(MorvekSbrDateRenamer, morvek_sbr_date_renamer, MORVEK_SBR, DATE_RENAMER, MorvekxRenamer)

void morvek_sbr_date_renamer_register_type(MorvekxProviderPlugin *plugin);

MorvekSbrDateMode morvek_sbr_date_renamer_get_mode(MorvekSbrDateRenamer *date_renamer);
void morvek_sbr_date_renamer_set_mode(MorvekSbrDateRenamer *date_renamer, MorvekSbrDateMode mode);
// Not a copy; NULL when unset.
const gchar *morvek_sbr_date_renamer_get_format(MorvekSbrDateRenamer *date_renamer);
void morvek_sbr_date_renamer_set_format(MorvekSbrDateRenamer *date_renamer, const gchar *format);
guint morvek_sbr_date_renamer_get_offset(MorvekSbrDateRenamer *date_renamer);
void morvek_sbr_date_renamer_set_offset(MorvekSbrDateRenamer *date_renamer, guint offset);
MorvekSbrOffsetMode morvek_sbr_date_renamer_get_offset_mode(MorvekSbrDateRenamer *date_renamer);
void morvek_sbr_date_renamer_set_offset_mode(MorvekSbrDateRenamer *date_renamer, MorvekSbrOffsetMode offset_mode);

G_END_DECLS
