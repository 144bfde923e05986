/*
 * Converts a name to lower case, to upper case or to capitalised words, and builds the settings
 * row that offers these modes. Registration stores the type id that the get_type function returns,
 * so it has to run before an instance is created. Property writes go through the public setter,
 * which stores the mode and then announces the change. The process method holds no state of its
 * own: it reads the stored mode afresh for each name and returns a new string.
 */
#include "extensions/plugin-types.h"
#include "plugins/sbr/case-renamer.h"

#include <glib/gi18n-lib.h>

#include <cstring>

#include "plugins/sbr/private.h"
#include "util/check.h"

using namespace morvek_sbr;

struct _MorvekSbrCaseRenamer {
  MorvekxRenamer __parent__;
  // GObject zero-fills new instances, so this starts as the first enumerator, lowercase, which is
  // also the declared default of the property.
  MorvekSbrCaseRenamerMode mode;
};

namespace {

enum { PROP_0, PROP_MODE };

GType case_renamer_type;

// Only white space separates words: "foo-bar" is one word, and a word starting with digits gets
// its first letter raised ("3Rd").
gchar *camelcase(const gchar *text) {
  // The byte length is just a first guess at the size; the GString grows if a converted letter
  // takes more bytes than the original.
  GString *result = g_string_sized_new(strlen(text));
  bool word_start = true;
  for (const gchar *p = text; *p != '\0'; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (g_unichar_isspace(c)) {
      // The flag survives a run of blanks, and only a letter clears it: "hELLO  wORLD" becomes
      // "Hello  World".
      word_start = true;
    } else if (word_start && g_unichar_isalpha(c)) {
      c = g_unichar_toupper(c);
      word_start = false;
    } else {
      // Characters without case also come here, unchanged and without clearing the flag, so "(abc"
      // becomes "(Abc".
      c = g_unichar_tolower(c);
    }
    g_string_append_unichar(result, c);
  }
  return g_string_free(result, FALSE);
}

// Each branch returns newly allocated text that the caller must free. The file and the index play
// no part.
gchar *case_renamer_process(MorvekxRenamer *renamer, MorvekxFileInfo *, const gchar *text, guint) {
  switch (MORVEK_SBR_CASE_RENAMER(renamer)->mode) {
    case MORVEK_SBR_CASE_RENAMER_MODE_UPPER:
      // This maps the whole string and may lengthen it ("ß" becomes "SS"), while camelcase maps
      // one character to one character.
      return g_utf8_strup(text, -1);
    case MORVEK_SBR_CASE_RENAMER_MODE_CAMEL:
      return camelcase(text);
    case MORVEK_SBR_CASE_RENAMER_MODE_LOWER:
    // An unknown value falls back to lowercase, so a string is returned in any case.
    default:
      return g_utf8_strdown(text, -1);
  }
}

void case_renamer_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  switch (prop_id) {
    case PROP_MODE:
      g_value_set_enum(value, MORVEK_SBR_CASE_RENAMER(object)->mode);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

void case_renamer_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  switch (prop_id) {
    case PROP_MODE:
      morvek_sbr_case_renamer_set_mode(MORVEK_SBR_CASE_RENAMER(object),
                                       MorvekSbrCaseRenamerMode(g_value_get_enum(value)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

void case_renamer_class_init(gpointer klass, gpointer) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->get_property = case_renamer_get_property;
  object_class->set_property = case_renamer_set_property;
  MORVEKX_RENAMER_CLASS(klass)->process = case_renamer_process;

  // The enum's type id is read here, so the enum types must be registered before this class is
  // first used.
  g_object_class_install_property(
      object_class, PROP_MODE,
      enum_spec("mode", MORVEK_SBR_TYPE_CASE_RENAMER_MODE, MORVEK_SBR_CASE_RENAMER_MODE_LOWER));
}

void case_renamer_init(GTypeInstance *instance, gpointer) {
  MorvekSbrCaseRenamer *self = MORVEK_SBR_CASE_RENAMER(instance);
  GtkWidget *hbox = gtk_hbox_new(FALSE, 12);
  gtk_box_pack_start(GTK_BOX(self), hbox, FALSE, FALSE, 0);
  GtkWidget *combo = enum_combo_new(self, "mode", MORVEK_SBR_TYPE_CASE_RENAMER_MODE);
  gtk_box_pack_start(GTK_BOX(hbox), field_label_new(_("Con_vert to:"), combo), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(hbox), combo, FALSE, FALSE, 0);
  gtk_widget_show_all(hbox);
}

}  // namespace

GType morvek_sbr_case_renamer_get_type(void) { return case_renamer_type; }

void morvek_sbr_case_renamer_register_type(MorvekxProviderPlugin *plugin) {
  case_renamer_type = morvekx::register_plugin_class(plugin, MORVEKX_TYPE_RENAMER, "MorvekSbrCaseRenamer",
                                                     sizeof(MorvekSbrCaseRenamerClass), case_renamer_class_init,
                                                     sizeof(MorvekSbrCaseRenamer), case_renamer_init);
}

// clang-format off
// The expressions are written as the critical messages must name them.
MorvekSbrCaseRenamerMode morvek_sbr_case_renamer_get_mode(MorvekSbrCaseRenamer *case_renamer) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_SBR_IS_CASE_RENAMER (case_renamer), MORVEK_SBR_CASE_RENAMER_MODE_LOWER);
  return case_renamer->mode;
}

void morvek_sbr_case_renamer_set_mode(MorvekSbrCaseRenamer *case_renamer, MorvekSbrCaseRenamerMode mode) {
  MK_RETURN_IF_FAIL(MORVEK_SBR_IS_CASE_RENAMER (case_renamer));
  // Without this test, writing the current value again would still announce a change.
  if (case_renamer->mode == mode) return;
  // Stored before the announcements, so that handlers already read the new mode.
  case_renamer->mode = mode;
  morvekx_renamer_changed(MORVEKX_RENAMER(case_renamer));
  g_object_notify(G_OBJECT(case_renamer), "mode");
}
// clang-format on
