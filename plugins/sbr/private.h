// What the builtin renamers share: positions of offsets, and the settings widgets bound both ways
// to a renamer's properties.
#pragma once

#include <gtk/gtk.h>

#include "extensions/provider-plugin.h"
#include "plugins/sbr/enum-types.h"

namespace morvek_sbr {

// Strings compared as settings are: NULL equals only NULL.
bool same_string(const gchar *a, const gchar *b);

// The character position an offset stands for in a text of length characters. From the back the
// subtraction wraps, so an offset past the start lands beyond every text and callers leave the
// name alone.
inline guint offset_position(guint offset, MorvekSbrOffsetMode mode, guint length) {
  return mode == MORVEK_SBR_OFFSET_MODE_RIGHT ? length - offset : offset;
}

// The text with insert placed at character pos, dropping the next remove characters (fewer when
// the text ends first). pos must not exceed the text's length.
gchar *splice(const gchar *text, guint pos, guint remove, const gchar *insert);

// Property specs with the property's name as nick and blurb, as every renamer setting has.
GParamSpec *uint_spec(const gchar *name, guint default_value, GParamFlags extra_flags = GParamFlags(0));
GParamSpec *enum_spec(const gchar *name, GType enum_type, gint default_value, GParamFlags extra_flags = GParamFlags(0));
GParamSpec *string_spec(const gchar *name, const gchar *default_value, GParamFlags extra_flags = GParamFlags(0));
GParamSpec *boolean_spec(const gchar *name, gboolean default_value);

// A spin button for an offset (0 to G_MAXUINT) whose value follows the renamer's property.
GtkWidget *offset_spin_button_new(gpointer renamer, const gchar *property);
// A choice list of the enumeration's translated nicks in value order, its index following the property.
GtkWidget *enum_combo_new(gpointer renamer, const gchar *property, GType enum_type);
// An entry whose text follows the string property (an unset string shows as an empty entry).
GtkWidget *text_entry_new(gpointer renamer, const gchar *property);
// A mnemonic label that labels field, for the keyboard and for assistive technologies.
GtkWidget *field_label_new(const gchar *mnemonic, GtkWidget *field, gfloat xalign = 0.0f);

// Shows a field's setting as invalid (light red base, white text) or restores the theme's colours.
void paint_invalid(GtkWidget *widget, bool invalid);

}  // namespace morvek_sbr
