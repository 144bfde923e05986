/*
 * Inserts a formatted time into a name, taken from the clock or from the file's access or
 * modification time. For each name, process works out the position, fetches the time, formats it
 * and splices the text in; if one of these steps yields nothing usable, it returns a copy of the
 * name as it was. The settings live in the instance and are changed through the setters, which the
 * property code calls too. Each setter stores a new value first and then calls changed, so that
 * listeners see the new state.
 */
#include "extensions/plugin-types.h"
#include "plugins/sbr/date-renamer.h"

#include <glib/gi18n-lib.h>

#include <ctime>

#include "plugins/sbr/private.h"
#include "util/check.h"
#include "vfs/info.h"

using namespace morvek_sbr;

struct _MorvekSbrDateRenamer {
  MorvekxRenamer __parent__;
  MorvekSbrDateMode mode;
  // An owned copy, replaced by set_format and freed in finalize. While it is NULL or empty, names
  // stay as they are.
  gchar *format;
  // Counted in characters, not bytes, from the end that offset_mode names.
  guint offset;
  MorvekSbrOffsetMode offset_mode;
};

namespace {

enum { PROP_0, PROP_MODE, PROP_FORMAT, PROP_OFFSET, PROP_OFFSET_MODE };

GType date_renamer_type;
// Set in class_init; finalize needs it to chain up.
gpointer parent_class;

// Called by the setters after they have stored a value. The name must match an installed property
// exactly, because g_object_notify looks it up by that string.
void changed(MorvekSbrDateRenamer *self, const gchar *property) {
  morvekx_renamer_changed(MORVEKX_RENAMER(self));
  g_object_notify(G_OBJECT(self), property);
}

// The time the mode picks, 0 when the file has none.
gint64 time_of(MorvekSbrDateRenamer *self, MorvekxFileInfo *file) {
  // Returns before the file is asked for its info, so this mode also works for a file that has
  // none. The clock is read again for each name.
  if (self->mode == MORVEK_SBR_DATE_MODE_NOW) return time(nullptr);
  MorvekVfsInfo *info = morvekx_file_info_get_vfs_info(file);
  if (info == nullptr) return 0;
  // Copied out before the reference is dropped, since the info may be gone after the unref. A mode
  // other than NOW and ATIME reads the modification time.
  const gint64 result = self->mode == MORVEK_SBR_DATE_MODE_ATIME ? info->atime : info->mtime;
  morvek_vfs_info_unref(info);
  return result;
}

// The formatted local time in UTF-8, or NULL when there is nothing to insert: the format gives no
// text, its text does not fit in 1024 bytes, or a conversion between UTF-8 and the locale fails.
gchar *format_time(const gchar *format, gint64 seconds) {
  const time_t when = time_t(seconds);
  struct tm tm;
  // Fills the caller's struct instead of the shared one localtime uses, and gives NULL when the
  // year cannot be represented.
  if (localtime_r(&when, &tm) == nullptr) return nullptr;
  // strftime reads its format and writes its result in the locale's encoding, while names and
  // settings are UTF-8, so the text is converted on the way in and again on the way out.
  gchar *locale_format = g_locale_from_utf8(format, -1, nullptr, nullptr, nullptr);
  if (locale_format == nullptr) return nullptr;
  gchar buffer[1024];
  const size_t length = strftime(buffer, sizeof(buffer), locale_format, &tm);
  g_free(locale_format);
  // strftime gives 0 both when the text does not fit and when it is empty, as "%p" can be in a
  // locale without AM and PM. The buffer's content is not to be relied on after an overflow.
  if (length == 0) return nullptr;
  return g_locale_to_utf8(buffer, gssize(length), nullptr, nullptr, nullptr);
}

// The caller owns the result, so even an unchanged name is returned as a copy. The cheap checks
// come first, and the time is fetched only once the position is known to lie within the name.
gchar *date_renamer_process(MorvekxRenamer *renamer, MorvekxFileInfo *file, const gchar *text, guint) {
  MorvekSbrDateRenamer *self = MORVEK_SBR_DATE_RENAMER(renamer);
  if (self->format == nullptr || *self->format == '\0') return g_strdup(text);
  const guint n = g_utf8_strlen(text, -1);
  // For "report" n is 6. An offset of 2 from the right gives position 4, so the text goes between
  // "repo" and "rt".
  const guint pos = offset_position(self->offset, self->offset_mode, n);
  // A position equal to n is allowed and appends. An offset of 7 from the left of "report" is past
  // the end and leaves the name alone.
  if (pos > n) return g_strdup(text);
  const gint64 seconds = time_of(self, file);
  // Zero means "no time" here, so a file stamped exactly at the epoch is left unchanged as well.
  if (seconds == 0) return g_strdup(text);
  gchar *date = format_time(self->format, seconds);
  if (date == nullptr) return g_strdup(text);
  // A count of 0 replaces no characters, which makes this a pure insertion. The result must be
  // separate memory, as date is freed on the next line.
  gchar *result = splice(text, pos, 0, date);
  g_free(date);
  return result;
}

// The format is freed before chaining up, because the parent's finalize tears down the rest of the
// object.
void date_renamer_finalize(GObject *object) {
  g_free(MORVEK_SBR_DATE_RENAMER(object)->format);
  G_OBJECT_CLASS(parent_class)->finalize(object);
}

void date_renamer_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  MorvekSbrDateRenamer *self = MORVEK_SBR_DATE_RENAMER(object);
  switch (prop_id) {
    case PROP_MODE:
      g_value_set_enum(value, self->mode);
      break;
    case PROP_FORMAT:
      g_value_set_string(value, self->format);
      break;
    case PROP_OFFSET:
      g_value_set_uint(value, self->offset);
      break;
    case PROP_OFFSET_MODE:
      g_value_set_enum(value, self->offset_mode);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

// Values pass through the public setters, so a property write gets the same equality test and the
// same announcements as a direct call.
void date_renamer_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  MorvekSbrDateRenamer *self = MORVEK_SBR_DATE_RENAMER(object);
  switch (prop_id) {
    case PROP_MODE:
      morvek_sbr_date_renamer_set_mode(self, MorvekSbrDateMode(g_value_get_enum(value)));
      break;
    case PROP_FORMAT:
      morvek_sbr_date_renamer_set_format(self, g_value_get_string(value));
      break;
    case PROP_OFFSET:
      morvek_sbr_date_renamer_set_offset(self, g_value_get_uint(value));
      break;
    case PROP_OFFSET_MODE:
      morvek_sbr_date_renamer_set_offset_mode(self, MorvekSbrOffsetMode(g_value_get_enum(value)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

void date_renamer_class_init(gpointer klass, gpointer) {
  parent_class = g_type_class_peek_parent(klass);

  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = date_renamer_finalize;
  object_class->get_property = date_renamer_get_property;
  object_class->set_property = date_renamer_set_property;
  MORVEKX_RENAMER_CLASS(klass)->process = date_renamer_process;

  // Mode, offset and offset mode need no value at construction: their defaults (NOW, 0 and LEFT)
  // are all zero, which is what a new instance holds.
  g_object_class_install_property(object_class, PROP_MODE,
                                  enum_spec("mode", MORVEK_SBR_TYPE_DATE_MODE, MORVEK_SBR_DATE_MODE_NOW));
  // Zeroed memory would leave the format NULL. As a construct property it is set through
  // set_format while the object is being built, after init has run.
  g_object_class_install_property(object_class, PROP_FORMAT, string_spec("format", "%Y%m%d", G_PARAM_CONSTRUCT));
  g_object_class_install_property(object_class, PROP_OFFSET, uint_spec("offset", 0));
  g_object_class_install_property(object_class, PROP_OFFSET_MODE,
                                  enum_spec("offset-mode", MORVEK_SBR_TYPE_OFFSET_MODE, MORVEK_SBR_OFFSET_MODE_LEFT));
}

// Runs before the construct properties are applied, so the format is still NULL while the widgets
// are being created.
void date_renamer_init(GTypeInstance *instance, gpointer) {
  MorvekSbrDateRenamer *self = MORVEK_SBR_DATE_RENAMER(instance);

  GtkWidget *vbox = gtk_vbox_new(FALSE, 6);
  gtk_box_pack_start(GTK_BOX(self), vbox, TRUE, TRUE, 0);

  GtkWidget *hbox = gtk_hbox_new(FALSE, 12);
  gtk_box_pack_start(GTK_BOX(vbox), hbox, FALSE, FALSE, 0);
  GtkWidget *mode_combo = enum_combo_new(self, "mode", MORVEK_SBR_TYPE_DATE_MODE);
  gtk_box_pack_start(GTK_BOX(hbox), field_label_new(_("Insert _time:"), mode_combo), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(hbox), mode_combo, FALSE, FALSE, 0);
  GtkWidget *entry = text_entry_new(self, "format");
  gtk_widget_set_tooltip_text(entry,
                              _("The format describes the date and time parts to insert into the file name. For "
                                "example, %Y will be substituted with the year, %m with the month and %d with the "
                                "day. See the documentation of the date utility for additional information."));
  gtk_box_pack_start(GTK_BOX(hbox), field_label_new(_("_Format:"), entry), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(hbox), entry, TRUE, TRUE, 0);

  // The variable is reused for the second row; the first row already belongs to vbox.
  hbox = gtk_hbox_new(FALSE, 12);
  gtk_box_pack_start(GTK_BOX(vbox), hbox, FALSE, FALSE, 0);
  GtkWidget *spinner = offset_spin_button_new(self, "offset");
  gtk_box_pack_start(GTK_BOX(hbox), field_label_new(_("_At position:"), spinner), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(hbox), spinner, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(hbox), enum_combo_new(self, "offset-mode", MORVEK_SBR_TYPE_OFFSET_MODE), FALSE, FALSE, 0);
  gtk_widget_show_all(vbox);
}

}  // namespace

GType morvek_sbr_date_renamer_get_type(void) { return date_renamer_type; }

void morvek_sbr_date_renamer_register_type(MorvekxProviderPlugin *plugin) {
  // Until this has stored the id, the type macro and the casts built on it have no valid type to
  // work with.
  date_renamer_type = morvekx::register_plugin_class(plugin, MORVEKX_TYPE_RENAMER, "MorvekSbrDateRenamer",
                                                     sizeof(MorvekSbrDateRenamerClass), date_renamer_class_init,
                                                     sizeof(MorvekSbrDateRenamer), date_renamer_init);
}

// clang-format off
// The expressions are written as the critical messages must name them.
MorvekSbrDateMode morvek_sbr_date_renamer_get_mode(MorvekSbrDateRenamer *date_renamer) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_SBR_IS_DATE_RENAMER (date_renamer), MORVEK_SBR_DATE_MODE_NOW);
  return date_renamer->mode;
}

void morvek_sbr_date_renamer_set_mode(MorvekSbrDateRenamer *date_renamer, MorvekSbrDateMode mode) {
  MK_RETURN_IF_FAIL(MORVEK_SBR_IS_DATE_RENAMER (date_renamer));
  if (date_renamer->mode == mode) return;
  date_renamer->mode = mode;
  changed(date_renamer, "mode");
}

// The pointer is valid until the format is next changed or the renamer is finalized.
const gchar *morvek_sbr_date_renamer_get_format(MorvekSbrDateRenamer *date_renamer) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_SBR_IS_DATE_RENAMER (date_renamer), NULL);
  return date_renamer->format;
}

void morvek_sbr_date_renamer_set_format(MorvekSbrDateRenamer *date_renamer, const gchar *format) {
  MK_RETURN_IF_FAIL(MORVEK_SBR_IS_DATE_RENAMER (date_renamer));
  // The comparison comes before the free, so a caller may pass back the very string that
  // get_format returned.
  if (same_string(date_renamer->format, format)) return;
  g_free(date_renamer->format);
  // g_strdup turns NULL into NULL, so passing NULL clears the format and switches the insertion
  // off.
  date_renamer->format = g_strdup(format);
  changed(date_renamer, "format");
}

guint morvek_sbr_date_renamer_get_offset(MorvekSbrDateRenamer *date_renamer) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_SBR_IS_DATE_RENAMER (date_renamer), 0);
  return date_renamer->offset;
}

// There is no upper limit: names differ in length, so process checks the position against each
// one.
void morvek_sbr_date_renamer_set_offset(MorvekSbrDateRenamer *date_renamer, guint offset) {
  MK_RETURN_IF_FAIL(MORVEK_SBR_IS_DATE_RENAMER (date_renamer));
  if (date_renamer->offset == offset) return;
  date_renamer->offset = offset;
  changed(date_renamer, "offset");
}

MorvekSbrOffsetMode morvek_sbr_date_renamer_get_offset_mode(MorvekSbrDateRenamer *date_renamer) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_SBR_IS_DATE_RENAMER (date_renamer), MORVEK_SBR_OFFSET_MODE_LEFT);
  return date_renamer->offset_mode;
}

void morvek_sbr_date_renamer_set_offset_mode(MorvekSbrDateRenamer *date_renamer, MorvekSbrOffsetMode offset_mode) {
  MK_RETURN_IF_FAIL(MORVEK_SBR_IS_DATE_RENAMER (date_renamer));
  if (date_renamer->offset_mode == offset_mode) return;
  date_renamer->offset_mode = offset_mode;
  changed(date_renamer, "offset-mode");
}
// clang-format on
