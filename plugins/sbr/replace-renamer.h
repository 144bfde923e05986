// MorvekSbrReplaceRenamer ("Search & Replace"): replaces every occurrence of a plain text in the
// name, or the first match of a POSIX extended regular expression, whose replacement may refer to
// the match and its groups.
#pragma once

#include "extensions/renamer.h"
#include "plugins/sbr/enum-types.h"

G_BEGIN_DECLS

#define MORVEK_SBR_TYPE_REPLACE_RENAMER (morvek_sbr_replace_renamer_get_type())
G_DECLARE_FINAL_TYPE(MorvekSbrReplaceRenamer, morvek_sbr_replace_renamer, MORVEK_SBR, REPLACE_RENAMER, MorvekxRenamer)

void morvek_sbr_replace_renamer_register_type(MorvekxProviderPlugin *plugin);

gboolean morvek_sbr_replace_renamer_get_case_sensitive(MorvekSbrReplaceRenamer *replace_renamer);
void morvek_sbr_replace_renamer_set_case_sensitive(MorvekSbrReplaceRenamer *replace_renamer, gboolean case_sensitive);
// Not copies; NULL when unset. The setters refuse text that is not valid UTF-8.
const gchar *morvek_sbr_replace_renamer_get_pattern(MorvekSbrReplaceRenamer *replace_renamer);
void morvek_sbr_replace_renamer_set_pattern(MorvekSbrReplaceRenamer *replace_renamer, const gchar *pattern);
const gchar *morvek_sbr_replace_renamer_get_replacement(MorvekSbrReplaceRenamer *replace_renamer);
void morvek_sbr_replace_renamer_set_replacement(MorvekSbrReplaceRenamer *replace_renamer, const gchar *replacement);
gboolean morvek_sbr_replace_renamer_get_regexp(MorvekSbrReplaceRenamer *replace_renamer);
void morvek_sbr_replace_renamer_set_regexp(MorvekSbrReplaceRenamer *replace_renamer, gboolean regexp);

G_END_DECLS
