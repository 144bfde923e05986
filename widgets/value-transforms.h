// String-to-value transforms through which settings read from rc files become property values.
// GLib has none from strings; these are the program's rules for every setting it stores.
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

// Registers the string-to-boolean, -int and -uint transforms where GLib has none yet, and the
// string-to-enum transform where it has none yet or, with replace_enum, always:
// - any text but exactly "FALSE" reads as TRUE;
// - numbers are read in base 10, leading junk giving 0 and trailing junk ignored;
// - an enumeration reads the value whose name equals the text, an unknown name the last value of
//   the table (0 for an empty table).
void _zub_value_register_string_transforms(gboolean replace_enum);

G_END_DECLS
