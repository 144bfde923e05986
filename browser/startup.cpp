/*
 * Keeps the start-up name and desktop flag in statics, and registers the string value transforms.
 */
#include "browser/startup.h"

#include "widgets/value-transforms.h"

#include <cstdlib>
#include <cstring>

namespace {

gchar *program_name;
gboolean desktop_flag;

}  // namespace

void morvek_startup_set_program_name(const gchar *name) {
  g_free(program_name);
  program_name = g_strdup(name ? name : "Quembrit");
}

// Still owned here: the next set frees a stored name.
const gchar *morvek_startup_get_program_name(void) { return program_name ? program_name : "Quembrit"; }

void morvek_startup_set_desktop_flag(gboolean desktop) { desktop_flag = desktop; }

// Reading clears the flag, so a second call gives FALSE until it is set again.
gboolean morvek_startup_take_desktop_flag(void) {
  gboolean desktop = desktop_flag;
  desktop_flag = FALSE;
  return desktop;
}

void morvek_startup_register_transforms(void) { _zub_value_register_string_transforms(TRUE); }
