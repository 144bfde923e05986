/*
 * Compares setting strings, cuts and joins names by character, builds property specs and makes
 * settings widgets. Each control builder ties its widget to a named property of the renamer
 * through a mutual binding, so the renamers need no signal handlers of their own to pick up edits.
 * Nothing here keeps state between calls.
 */
#include "plugins/sbr/private.h"

#include <glib/gi18n-lib.h>

#include <cstring>

#include "browser/gtk-extensions.h"
#include "widgets/binding.h"

namespace morvek_sbr {

bool same_string(const gchar *a, const gchar *b) {
  // Two NULLs are equal as pointers, while one NULL beside a string is not, so strcmp never
  // receives NULL.
  if (a == nullptr || b == nullptr) return a == b;
  return strcmp(a, b) == 0;
}

// Counts characters, not bytes: splice("abcdef", 1, 2, "X") puts cut at b and rest at d and
// returns "aXdef". The caller frees the result with g_free.
gchar *splice(const gchar *text, guint pos, guint remove, const gchar *insert) {
  const gchar *cut = g_utf8_offset_to_pointer(text, pos);
  const gchar *rest = cut;
  // Testing for the terminator lets remove run past the end: "abc" from 1 with 9 to remove gives
  // "a".
  for (guint i = 0; i < remove && *rest != '\0'; i++) rest = g_utf8_next_char(rest);
  GString *result = g_string_sized_new(strlen(text) + (insert ? strlen(insert) : 0));
  g_string_append_len(result, text, cut - text);
  if (insert != nullptr) g_string_append(result, insert);
  g_string_append(result, rest);
  return g_string_free(result, FALSE);
}

namespace {

// GObject keeps static strings by pointer instead of copying them, so the names given to the spec
// functions must be literals or live as long.
constexpr GParamFlags kSettingFlags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);

// An empty entry stands for an unset string; GtkEntry refuses NULL text.
gboolean string_to_entry_text(const GValue *src_value, GValue *dst_value, gpointer) {
  const gchar *text = g_value_get_string(src_value);
  g_value_set_string(dst_value, text != nullptr ? text : "");
  return TRUE;
}

}  // namespace

GParamSpec *uint_spec(const gchar *name, guint default_value, GParamFlags extra_flags) {
  return g_param_spec_uint(name, name, name, 0, G_MAXUINT, default_value, GParamFlags(kSettingFlags | extra_flags));
}

GParamSpec *enum_spec(const gchar *name, GType enum_type, gint default_value, GParamFlags extra_flags) {
  return g_param_spec_enum(name, name, name, enum_type, default_value, GParamFlags(kSettingFlags | extra_flags));
}

GParamSpec *string_spec(const gchar *name, const gchar *default_value, GParamFlags extra_flags) {
  return g_param_spec_string(name, name, name, default_value, GParamFlags(kSettingFlags | extra_flags));
}

GParamSpec *boolean_spec(const gchar *name, gboolean default_value) {
  return g_param_spec_boolean(name, name, name, default_value, kSettingFlags);
}

GtkWidget *offset_spin_button_new(gpointer renamer, const gchar *property) {
  // The upper bound is G_MAXUINT, the same as in uint_spec. The page size stays 0 because GTK
  // subtracts it from the highest value that can be reached.
  GtkObject *adjustment = gtk_adjustment_new(0.0, 0.0, 4294967295.0, 1.0, 10.0, 0.0);
  GtkWidget *spin = gtk_spin_button_new(GTK_ADJUSTMENT(adjustment), 1.0, 0);
  gtk_entry_set_width_chars(GTK_ENTRY(spin), 4);
  gtk_entry_set_alignment(GTK_ENTRY(spin), 1.0f);
  gtk_entry_set_activates_default(GTK_ENTRY(spin), TRUE);
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(spin), TRUE);
  gtk_spin_button_set_snap_to_ticks(GTK_SPIN_BUTTON(spin), TRUE);
  zub_mutual_binding_new(G_OBJECT(renamer), property, G_OBJECT(adjustment), "value");
  return spin;
}

GtkWidget *enum_combo_new(gpointer renamer, const gchar *property, GType enum_type) {
  GtkWidget *combo = gtk_combo_box_text_new();
  auto *klass = static_cast<GEnumClass *>(g_type_class_ref(enum_type));
  // Rows are appended in the order of the class's value table, and the row index is bound to the
  // property. The enumeration's values must therefore run 0, 1, 2 and so on without gaps.
  for (guint i = 0; i < klass->n_values; i++)
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), _(klass->values[i].value_nick));
  g_type_class_unref(klass);
  // Bound after the rows are added, since an index can select only a row that exists.
  zub_mutual_binding_new(G_OBJECT(renamer), property, G_OBJECT(combo), "active");
  return combo;
}

GtkWidget *text_entry_new(gpointer renamer, const gchar *property) {
  GtkWidget *entry = gtk_entry_new();
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  zub_mutual_binding_new_full(G_OBJECT(renamer), property, G_OBJECT(entry), "text", string_to_entry_text, nullptr,
                              nullptr, nullptr);
  return entry;
}

GtkWidget *field_label_new(const gchar *mnemonic, GtkWidget *field, gfloat xalign) {
  GtkWidget *label = gtk_label_new_with_mnemonic(mnemonic);
  gtk_misc_set_alignment(GTK_MISC(label), xalign, 0.5f);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), field);
  morvek_gtk_label_set_a11y_relation(GTK_LABEL(label), field);
  return label;
}

void paint_invalid(GtkWidget *widget, bool invalid) {
  if (invalid) {
    GdkColor base, text;
    gdk_color_parse("#ff6666", &base);
    gdk_color_parse("White", &text);
    gtk_widget_modify_base(widget, GTK_STATE_NORMAL, &base);
    gtk_widget_modify_text(widget, GTK_STATE_NORMAL, &text);
  } else {
    // A null colour removes the earlier override, so the widget follows the theme again.
    gtk_widget_modify_base(widget, GTK_STATE_NORMAL, nullptr);
    gtk_widget_modify_text(widget, GTK_STATE_NORMAL, nullptr);
  }
}

}  // namespace morvek_sbr
