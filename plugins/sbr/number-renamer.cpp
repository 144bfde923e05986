/*
 * Numbers the files by their index and joins the number with a text and, in two of the four
 * layouts, the old name. The start value is kept as the string that was entered and parsed again
 * on each use, since its validity depends on the mode. While it does not parse, the entry is
 * painted as invalid and process returns names unchanged. The setters store a value, call update
 * to repaint the entry and report the change, and then notify the property. Properties with
 * non-zero defaults are set at construction, after init has created the entry.
 */
#include "extensions/plugin-types.h"
#include "plugins/sbr/number-renamer.h"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "plugins/sbr/private.h"
#include "util/check.h"

using namespace morvek_sbr;

struct _MorvekSbrNumberRenamer {
  MorvekxRenamer __parent__;
  // A plain pointer to a child widget that its container keeps; update paints it. It is NULL until
  // init has created the entry.
  GtkWidget *start_entry;
  MorvekSbrNumberMode mode;
  // Owned, and kept even when invalid, so that a change of mode can make it valid: "a" fails in
  // the decimal modes but works in the alphabetic one.
  gchar *start;
  gchar *text;
  // Zero-filled memory would mean OTN; the construct property replaces that with NTO.
  MorvekSbrTextMode text_mode;
};

namespace {

enum { PROP_0, PROP_MODE, PROP_START, PROP_TEXT, PROP_TEXT_MODE };

GType number_renamer_type;
gpointer parent_class;

// The start value for the mode, or false when "start" does not give one. Decimal modes take what
// strtoul takes as a whole (leading blanks and a sign included) when it is a number of 32 bits:
// strtoul negates a value after "-" in its own type ("-1" gives its largest value), and a larger
// value would be cut, so the files after it would be numbered from 0 again. The alphabetic mode
// takes one letter.
bool start_value(const MorvekSbrNumberRenamer *self, guint *value) {
  const gchar *start = self->start;
  if (start == nullptr) return false;
  if (self->mode == MORVEK_SBR_NUMBER_MODE_ABC) {
    // Demands exactly one byte, which also rejects a letter outside ASCII, as it takes several
    // bytes in UTF-8.
    if (start[0] == '\0' || start[1] != '\0') return false;
    // The lower-case copy serves the range test alone. The value keeps the case as typed, so "B"
    // gives 66 and counts on with capitals.
    const gchar lower = g_ascii_tolower(start[0]);
    if (lower < 'a' || lower > 'z') return false;
    *value = guchar(start[0]);
    return true;
  }
  gchar *end = nullptr;
  // strtoul sets errno on overflow but never clears it, so an old ERANGE would reject a good
  // number.
  errno = 0;
  const unsigned long number = strtoul(start, &end, 10);
  // In turn this rejects text without digits (""), trailing characters ("12a"), a number too large
  // for unsigned long, and one too large for guint, such as 4294967296 where long has 64 bits.
  if (end == start || *end != '\0' || errno == ERANGE || number > G_MAXUINT) return false;
  const gchar *sign = start;
  while (g_ascii_isspace(*sign)) sign++;
  // "-5" comes out of strtoul as a huge value without an error, so the sign must be looked for in
  // the text. "-0" is let through because it is simply 0.
  if (*sign == '-' && number != 0) return false;
  *value = guint(number);
  return true;
}

// Shared by the setters and realize. The entry is repainted before the change is reported, and the
// parsed value is thrown away because only its validity matters here.
void update(MorvekSbrNumberRenamer *self) {
  guint value;
  // Painted whether or not the entry is realised yet, so that the first display shows the state.
  if (self->start_entry != nullptr) paint_invalid(self->start_entry, !start_value(self, &value));
  morvekx_renamer_changed(MORVEKX_RENAMER(self));
}

// The parent goes first, since realizing a widget creates its window resources; the entry's state
// is then painted again.
void number_renamer_realize(GtkWidget *widget) {
  GTK_WIDGET_CLASS(parent_class)->realize(widget);
  update(MORVEK_SBR_NUMBER_RENAMER(widget));
}

// The number is the start value plus the index, so index 0 shows the start itself. Padding is a
// minimum width: starting at 9 with two digits gives "09", "10" and, at index 91, "100".
gchar *number_text(const MorvekSbrNumberRenamer *self, guint value, guint idx) {
  // Counted wide: numbers go on past 4294967295 rather than begin again at 0.
  const guint64 number = guint64(value) + idx;
  switch (self->mode) {
    case MORVEK_SBR_NUMBER_MODE_010203:
      return g_strdup_printf("%02" G_GUINT64_FORMAT, number);
    case MORVEK_SBR_NUMBER_MODE_001002003:
      return g_strdup_printf("%03" G_GUINT64_FORMAT, number);
    case MORVEK_SBR_NUMBER_MODE_000100020003:
      return g_strdup_printf("%04" G_GUINT64_FORMAT, number);
    case MORVEK_SBR_NUMBER_MODE_ABC: {
      // Counted wide, so that a huge index cannot wrap back before the start letter.
      const guint64 last = g_ascii_islower(gchar(value)) ? 'z' : 'Z';
      // Letters stop at the end of the alphabet instead of wrapping: a start of "y" gives "y",
      // "z", "z" and so on. A capital start stops at "Z".
      const gchar letter = gchar(std::min<guint64>(guint64(value) + idx, last));
      // A single char has no terminator, so the length is passed explicitly.
      return g_strndup(&letter, 1);
    }
    case MORVEK_SBR_NUMBER_MODE_123:
    default:
      return g_strdup_printf("%" G_GUINT64_FORMAT, number);
  }
}

// The caller frees the result. The index selects the number, so the outcome depends on the file's
// place in the list and not on the file itself.
gchar *number_renamer_process(MorvekxRenamer *renamer, MorvekxFileInfo *, const gchar *name, guint idx) {
  MorvekSbrNumberRenamer *self = MORVEK_SBR_NUMBER_RENAMER(renamer);
  guint value;
  // With an invalid start the name is kept, not numbered from some fallback value.
  if (!start_value(self, &value)) return g_strdup(name);
  gchar *number = number_text(self, value, idx);
  // g_strconcat stops at the first NULL argument, so a NULL text would silently drop whatever
  // follows it.
  const gchar *text = self->text != nullptr ? self->text : "";
  gchar *result;
  // With name "song", text "-" and number "8", OTN gives "song-8", TN gives "-8", NT gives "8-"
  // and NTO gives "8-song". TN and NT drop the old name, so only the number tells the files apart.
  switch (self->text_mode) {
    case MORVEK_SBR_TEXT_MODE_OTN:
      result = g_strconcat(name, text, number, nullptr);
      break;
    case MORVEK_SBR_TEXT_MODE_TN:
      result = g_strconcat(text, number, nullptr);
      break;
    case MORVEK_SBR_TEXT_MODE_NT:
      result = g_strconcat(number, text, nullptr);
      break;
    case MORVEK_SBR_TEXT_MODE_NTO:
    default:
      result = g_strconcat(number, text, name, nullptr);
      break;
  }
  g_free(number);
  return result;
}

// Frees the two owned strings; the entry is left to the container that holds it.
void number_renamer_finalize(GObject *object) {
  MorvekSbrNumberRenamer *self = MORVEK_SBR_NUMBER_RENAMER(object);
  g_free(self->start);
  g_free(self->text);
  G_OBJECT_CLASS(parent_class)->finalize(object);
}

void number_renamer_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  MorvekSbrNumberRenamer *self = MORVEK_SBR_NUMBER_RENAMER(object);
  switch (prop_id) {
    case PROP_MODE:
      g_value_set_enum(value, self->mode);
      break;
    case PROP_START:
      g_value_set_string(value, self->start);
      break;
    case PROP_TEXT:
      g_value_set_string(value, self->text);
      break;
    case PROP_TEXT_MODE:
      g_value_set_enum(value, self->text_mode);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

// Goes through the public setters, so a changed property also repaints the entry and reports the
// renamer as changed.
void number_renamer_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  MorvekSbrNumberRenamer *self = MORVEK_SBR_NUMBER_RENAMER(object);
  switch (prop_id) {
    case PROP_MODE:
      morvek_sbr_number_renamer_set_mode(self, MorvekSbrNumberMode(g_value_get_enum(value)));
      break;
    case PROP_START:
      morvek_sbr_number_renamer_set_start(self, g_value_get_string(value));
      break;
    case PROP_TEXT:
      morvek_sbr_number_renamer_set_text(self, g_value_get_string(value));
      break;
    case PROP_TEXT_MODE:
      morvek_sbr_number_renamer_set_text_mode(self, MorvekSbrTextMode(g_value_get_enum(value)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

void number_renamer_class_init(gpointer klass, gpointer) {
  parent_class = g_type_class_peek_parent(klass);

  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = number_renamer_finalize;
  object_class->get_property = number_renamer_get_property;
  object_class->set_property = number_renamer_set_property;
  GTK_WIDGET_CLASS(klass)->realize = number_renamer_realize;
  MORVEKX_RENAMER_CLASS(klass)->process = number_renamer_process;

  // The default is value 0, which a new instance already holds, so this property needs no
  // construct flag.
  g_object_class_install_property(object_class, PROP_MODE,
                                  enum_spec("mode", MORVEK_SBR_TYPE_NUMBER_MODE, MORVEK_SBR_NUMBER_MODE_123));
  // The three construct properties reach their setters after init, so update already finds the
  // entry and paints it according to the start value "1".
  g_object_class_install_property(object_class, PROP_START, string_spec("start", "1", G_PARAM_CONSTRUCT));
  g_object_class_install_property(object_class, PROP_TEXT, string_spec("text", ". ", G_PARAM_CONSTRUCT));
  g_object_class_install_property(
      object_class, PROP_TEXT_MODE,
      enum_spec("text-mode", MORVEK_SBR_TYPE_TEXT_MODE, MORVEK_SBR_TEXT_MODE_NTO, G_PARAM_CONSTRUCT));
}

void number_renamer_init(GTypeInstance *instance, gpointer) {
  MorvekSbrNumberRenamer *self = MORVEK_SBR_NUMBER_RENAMER(instance);

  GtkWidget *hbox = gtk_hbox_new(FALSE, 12);
  gtk_box_pack_start(GTK_BOX(self), hbox, FALSE, FALSE, 0);
  GtkWidget *mode_combo = enum_combo_new(self, "mode", MORVEK_SBR_TYPE_NUMBER_MODE);
  gtk_box_pack_start(GTK_BOX(hbox), field_label_new(_("_Number Format:"), mode_combo), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(hbox), mode_combo, FALSE, FALSE, 0);
  // Kept in the instance, unlike the other widgets, because update has to paint it later.
  self->start_entry = text_entry_new(self, "start");
  // Limits what can be typed into the entry, not the property: set_start itself accepts longer
  // strings.
  gtk_entry_set_max_length(GTK_ENTRY(self->start_entry), 4);
  gtk_entry_set_width_chars(GTK_ENTRY(self->start_entry), 3);
  gtk_entry_set_alignment(GTK_ENTRY(self->start_entry), 1.0f);
  // Packing from the end places the first widget outermost, so the entry is packed before its
  // label to have the label on its left.
  gtk_box_pack_end(GTK_BOX(hbox), self->start_entry, TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(hbox), field_label_new(_("_Start With:"), self->start_entry), FALSE, FALSE, 0);
  gtk_widget_show_all(hbox);

  hbox = gtk_hbox_new(FALSE, 12);
  // The second row is packed from the end of the renamer's own box, the first from its start.
  gtk_box_pack_end(GTK_BOX(self), hbox, FALSE, FALSE, 0);
  GtkWidget *text_mode_combo = enum_combo_new(self, "text-mode", MORVEK_SBR_TYPE_TEXT_MODE);
  gtk_box_pack_start(GTK_BOX(hbox), field_label_new(_("Text _Format:"), text_mode_combo), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(hbox), text_mode_combo, FALSE, FALSE, 0);
  GtkWidget *text_entry = text_entry_new(self, "text");
  gtk_entry_set_width_chars(GTK_ENTRY(text_entry), 4);
  gtk_box_pack_end(GTK_BOX(hbox), text_entry, TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(hbox), field_label_new(_("_Text:"), text_entry, 1.0f), FALSE, FALSE, 0);
  gtk_widget_show_all(hbox);
}

}  // namespace

GType morvek_sbr_number_renamer_get_type(void) { return number_renamer_type; }

void morvek_sbr_number_renamer_register_type(MorvekxProviderPlugin *plugin) {
  // The class and instance sizes must be those of the structs used here, as GObject allocates by
  // them.
  number_renamer_type = morvekx::register_plugin_class(plugin, MORVEKX_TYPE_RENAMER, "MorvekSbrNumberRenamer",
                                                       sizeof(MorvekSbrNumberRenamerClass), number_renamer_class_init,
                                                       sizeof(MorvekSbrNumberRenamer), number_renamer_init);
}

// clang-format off
// The expressions are written as the critical messages must name them.
MorvekSbrNumberMode morvek_sbr_number_renamer_get_mode(MorvekSbrNumberRenamer *number_renamer) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_SBR_IS_NUMBER_RENAMER (number_renamer), MORVEK_SBR_NUMBER_MODE_123);
  return number_renamer->mode;
}

// A different mode can make the stored start valid or invalid, so update has to check it again.
void morvek_sbr_number_renamer_set_mode(MorvekSbrNumberRenamer *number_renamer, MorvekSbrNumberMode mode) {
  MK_RETURN_IF_FAIL(MORVEK_SBR_IS_NUMBER_RENAMER (number_renamer));
  if (number_renamer->mode == mode) return;
  number_renamer->mode = mode;
  update(number_renamer);
  g_object_notify(G_OBJECT(number_renamer), "mode");
}

const gchar *morvek_sbr_number_renamer_get_start(MorvekSbrNumberRenamer *number_renamer) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_SBR_IS_NUMBER_RENAMER (number_renamer), NULL);
  return number_renamer->start;
}

// Takes any string without a check: an unusable start only marks the entry, and just the number or
// letter derived from it can reach a file name.
void morvek_sbr_number_renamer_set_start(MorvekSbrNumberRenamer *number_renamer, const gchar *start) {
  MK_RETURN_IF_FAIL(MORVEK_SBR_IS_NUMBER_RENAMER (number_renamer));
  // Tested before the free, so passing the pointer from get_start back in does no harm.
  if (same_string(number_renamer->start, start)) return;
  g_free(number_renamer->start);
  number_renamer->start = g_strdup(start);
  update(number_renamer);
  g_object_notify(G_OBJECT(number_renamer), "start");
}

// The string belongs to the renamer and is replaced by the next change of the text.
const gchar *morvek_sbr_number_renamer_get_text(MorvekSbrNumberRenamer *number_renamer) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_SBR_IS_NUMBER_RENAMER (number_renamer), NULL);
  return number_renamer->text;
}

void morvek_sbr_number_renamer_set_text(MorvekSbrNumberRenamer *number_renamer, const gchar *text) {
  MK_RETURN_IF_FAIL(MORVEK_SBR_IS_NUMBER_RENAMER (number_renamer));
  // The text ends up in file names, which must stay valid UTF-8 (settings files are outside input).
  if (text != NULL) MK_RETURN_IF_FAIL(g_utf8_validate (text, -1, NULL));
  if (same_string(number_renamer->text, text)) return;
  g_free(number_renamer->text);
  // NULL is stored as NULL, which process treats as an empty text between name and number.
  number_renamer->text = g_strdup(text);
  update(number_renamer);
  g_object_notify(G_OBJECT(number_renamer), "text");
}

MorvekSbrTextMode morvek_sbr_number_renamer_get_text_mode(MorvekSbrNumberRenamer *number_renamer) {
  // The value for a wrong argument is OTN, not the property's default NTO.
  MK_RETURN_VAL_IF_FAIL(MORVEK_SBR_IS_NUMBER_RENAMER (number_renamer), MORVEK_SBR_TEXT_MODE_OTN);
  return number_renamer->text_mode;
}

void morvek_sbr_number_renamer_set_text_mode(MorvekSbrNumberRenamer *number_renamer, MorvekSbrTextMode text_mode) {
  MK_RETURN_IF_FAIL(MORVEK_SBR_IS_NUMBER_RENAMER (number_renamer));
  // At construction NTO differs from the zero-filled OTN, so the default gets past this test and
  // is stored.
  if (number_renamer->text_mode == text_mode) return;
  number_renamer->text_mode = text_mode;
  update(number_renamer);
  g_object_notify(G_OBJECT(number_renamer), "text-mode");
}
// clang-format on
