// A loadable extension module that lacks "morvek_extension_list_types", which the loader must
// refuse and close again.
#include <glib.h>
#include <gmodule.h>

extern "C" {

G_MODULE_EXPORT void morvek_extension_initialize(gpointer) { g_setenv("TEST_MODULE_INITIALIZED", "1", TRUE); }

G_MODULE_EXPORT void morvek_extension_shutdown(void) {}
}
