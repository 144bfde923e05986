/*
 * Puts a fixed text into a name at a chosen position, either pushing the following characters
 * along or replacing as many as the text has. The process method turns the offset and its
 * direction into a character position and hands the edit to splice; without a text, or with a
 * position past the end, the name comes back as a copy. The four settings sit in the instance and
 * change only through the public setters, which the property code uses as well. A setter that
 * accepts a new value stores it and then calls changed.
 */
#include "extensions/plugin-types.h"
#include "plugins/sbr/insert-renamer.h"

#include <glib/gi18n-lib.h>

#include "plugins/sbr/private.h"
#include "util/check.h"

using namespace morvek_sbr;

struct _MorvekSbrInsertRenamer {
  MorvekxRenamer __parent__;
  MorvekSbrInsertMode mode;
  // In characters. Zero-filled at creation, which means directly before the first character or,
  // counted from the right, after the last.
  guint offset;
  MorvekSbrOffsetMode offset_mode;
  // An owned copy of valid UTF-8, or NULL. It stays NULL until a text is set, as the property has
  // no value at construction.
  gchar *text;
};

namespace {

enum { PROP_0, PROP_MODE, PROP_OFFSET, PROP_OFFSET_MODE, PROP_TEXT };

GType insert_renamer_type;
// The parent class is looked up once in class_init and used by finalize.
gpointer parent_class;

// Reports the renamer as changed first and notifies the property second; the new value must
// already be stored, because handlers of either may read it.
void changed(MorvekSbrInsertRenamer *self, const gchar *property) {
  morvekx_renamer_changed(MORVEKX_RENAMER(self));
  g_object_notify(G_OBJECT(self), property);
}

// Returns a new string in every case, which the caller frees.
gchar *insert_renamer_process(MorvekxRenamer *renamer, MorvekxFileInfo *, const gchar *text, guint) {
  MorvekSbrInsertRenamer *self = MORVEK_SBR_INSERT_RENAMER(renamer);
  // Nothing to insert. In overwrite mode an empty text would replace no characters either, so both
  // modes can stop here.
  if (self->text == nullptr || *self->text == '\0') return g_strdup(text);
  // Characters are counted, not bytes: "é" takes two bytes in UTF-8 but counts as one, so an edit
  // cannot split it.
  const guint n = g_utf8_strlen(text, -1);
  const guint pos = offset_position(self->offset, self->offset_mode, n);
  // A position equal to n is still valid and puts the text after the last character.
  if (pos > n) return g_strdup(text);
  // With "abcdef", position 2 and text "XY", inserting replaces 0 characters and gives "abXYcdef",
  // while overwriting replaces 2 and gives "abXYef". The count is not cut to what is left of the
  // name: at position 5 it is still 2 with one character remaining, and splice has to deal with
  // that.
  const guint overwritten = self->mode == MORVEK_SBR_INSERT_MODE_OVERWRITE ? g_utf8_strlen(self->text, -1) : 0;
  return splice(text, pos, overwritten, self->text);
}

// Frees the renamer's own text first, then lets the parent class release what it holds.
void insert_renamer_finalize(GObject *object) {
  g_free(MORVEK_SBR_INSERT_RENAMER(object)->text);
  G_OBJECT_CLASS(parent_class)->finalize(object);
}

void insert_renamer_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  MorvekSbrInsertRenamer *self = MORVEK_SBR_INSERT_RENAMER(object);
  switch (prop_id) {
    case PROP_MODE:
      g_value_set_enum(value, self->mode);
      break;
    case PROP_OFFSET:
      g_value_set_uint(value, self->offset);
      break;
    case PROP_OFFSET_MODE:
      g_value_set_enum(value, self->offset_mode);
      break;
    case PROP_TEXT:
      g_value_set_string(value, self->text);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

// Each case calls the public setter rather than writing the field, so the checks there also guard
// values that arrive as properties.
void insert_renamer_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  MorvekSbrInsertRenamer *self = MORVEK_SBR_INSERT_RENAMER(object);
  switch (prop_id) {
    case PROP_MODE:
      morvek_sbr_insert_renamer_set_mode(self, MorvekSbrInsertMode(g_value_get_enum(value)));
      break;
    case PROP_OFFSET:
      morvek_sbr_insert_renamer_set_offset(self, g_value_get_uint(value));
      break;
    case PROP_OFFSET_MODE:
      morvek_sbr_insert_renamer_set_offset_mode(self, MorvekSbrOffsetMode(g_value_get_enum(value)));
      break;
    case PROP_TEXT:
      // A text that is not valid UTF-8 is refused by the setter, and the property keeps its
      // previous value.
      morvek_sbr_insert_renamer_set_text(self, g_value_get_string(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

void insert_renamer_class_init(gpointer klass, gpointer) {
  parent_class = g_type_class_peek_parent(klass);

  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = insert_renamer_finalize;
  object_class->get_property = insert_renamer_get_property;
  object_class->set_property = insert_renamer_set_property;
  MORVEKX_RENAMER_CLASS(klass)->process = insert_renamer_process;

  // Both enum properties have value 0 as their default, matching the zero-filled instance, so they
  // need no setting at construction.
  g_object_class_install_property(object_class, PROP_MODE,
                                  enum_spec("mode", MORVEK_SBR_TYPE_INSERT_MODE, MORVEK_SBR_INSERT_MODE_INSERT));
  // Not a construct property: a new renamer inserts at the very front, while the declared default
  // of 1 is only what resetting the property picks.
  g_object_class_install_property(object_class, PROP_OFFSET, uint_spec("offset", 1));
  g_object_class_install_property(object_class, PROP_OFFSET_MODE,
                                  enum_spec("offset-mode", MORVEK_SBR_TYPE_OFFSET_MODE, MORVEK_SBR_OFFSET_MODE_LEFT));
  g_object_class_install_property(object_class, PROP_TEXT, string_spec("text", nullptr));
}

// Lays the controls out in a table of two rows and three columns: mode, label and text entry
// above, the position controls below.
void insert_renamer_init(GTypeInstance *instance, gpointer) {
  MorvekSbrInsertRenamer *self = MORVEK_SBR_INSERT_RENAMER(instance);

  GtkWidget *table = gtk_table_new(2, 3, FALSE);
  gtk_table_set_row_spacings(GTK_TABLE(table), 6);
  gtk_table_set_col_spacings(GTK_TABLE(table), 12);
  gtk_box_pack_start(GTK_BOX(self), table, FALSE, FALSE, 0);

  GtkWidget *mode_combo = enum_combo_new(self, "mode", MORVEK_SBR_TYPE_INSERT_MODE);
  gtk_table_attach(GTK_TABLE(table), mode_combo, 0, 1, 0, 1, GTK_FILL, GTK_FILL, 0, 0);
  GtkWidget *entry = text_entry_new(self, "text");
  GtkWidget *text_label = field_label_new(_("_Text:"), entry);
  gtk_table_attach(GTK_TABLE(table), text_label, 1, 2, 0, 1, GTK_FILL, GTK_FILL, 0, 0);
  // Only this cell may expand, so extra width goes to the text entry and the other controls keep
  // their size.
  gtk_table_attach(GTK_TABLE(table), entry, 2, 3, 0, 1, GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 0);

  GtkWidget *spinner = offset_spin_button_new(self, "offset");
  GtkWidget *position_label = field_label_new(_("_At position:"), spinner, 1.0f);
  // Spans the first two columns, which places the spinner and its direction list directly below
  // the text entry.
  gtk_table_attach(GTK_TABLE(table), position_label, 0, 2, 1, 2, GTK_FILL, GTK_FILL, 0, 0);
  GtkWidget *hbox = gtk_hbox_new(FALSE, 12);
  gtk_table_attach(GTK_TABLE(table), hbox, 2, 3, 1, 2, GTK_FILL, GTK_FILL, 0, 0);
  gtk_box_pack_start(GTK_BOX(hbox), spinner, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(hbox), enum_combo_new(self, "offset-mode", MORVEK_SBR_TYPE_OFFSET_MODE), FALSE, FALSE, 0);
  gtk_widget_show_all(table);
}

}  // namespace

GType morvek_sbr_insert_renamer_get_type(void) { return insert_renamer_type; }

void morvek_sbr_insert_renamer_register_type(MorvekxProviderPlugin *plugin) {
  // Only stores the id and describes the type; class_init runs later, when the class is first
  // used, and by then the enum types must be registered.
  insert_renamer_type = morvekx::register_plugin_class(plugin, MORVEKX_TYPE_RENAMER, "MorvekSbrInsertRenamer",
                                                       sizeof(MorvekSbrInsertRenamerClass), insert_renamer_class_init,
                                                       sizeof(MorvekSbrInsertRenamer), insert_renamer_init);
}

// clang-format off
// The expressions are written as the critical messages must name them.
MorvekSbrInsertMode morvek_sbr_insert_renamer_get_mode(MorvekSbrInsertRenamer *insert_renamer) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_SBR_IS_INSERT_RENAMER (insert_renamer), MORVEK_SBR_INSERT_MODE_INSERT);
  return insert_renamer->mode;
}

// Switching the mode changes the result for the same text and offset, so it is announced like any
// other setting.
void morvek_sbr_insert_renamer_set_mode(MorvekSbrInsertRenamer *insert_renamer, MorvekSbrInsertMode mode) {
  MK_RETURN_IF_FAIL(MORVEK_SBR_IS_INSERT_RENAMER (insert_renamer));
  if (insert_renamer->mode == mode) return;
  insert_renamer->mode = mode;
  changed(insert_renamer, "mode");
}

guint morvek_sbr_insert_renamer_get_offset(MorvekSbrInsertRenamer *insert_renamer) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_SBR_IS_INSERT_RENAMER (insert_renamer), 0);
  return insert_renamer->offset;
}

// Any value is accepted. One that lies beyond a given name has no effect on that name but may
// still suit longer ones.
void morvek_sbr_insert_renamer_set_offset(MorvekSbrInsertRenamer *insert_renamer, guint offset) {
  MK_RETURN_IF_FAIL(MORVEK_SBR_IS_INSERT_RENAMER (insert_renamer));
  if (insert_renamer->offset == offset) return;
  insert_renamer->offset = offset;
  changed(insert_renamer, "offset");
}

// A wrong argument yields LEFT, which is also the property's default.
MorvekSbrOffsetMode morvek_sbr_insert_renamer_get_offset_mode(MorvekSbrInsertRenamer *insert_renamer) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_SBR_IS_INSERT_RENAMER (insert_renamer), MORVEK_SBR_OFFSET_MODE_LEFT);
  return insert_renamer->offset_mode;
}

void morvek_sbr_insert_renamer_set_offset_mode(MorvekSbrInsertRenamer *insert_renamer,
                                               MorvekSbrOffsetMode offset_mode) {
  MK_RETURN_IF_FAIL(MORVEK_SBR_IS_INSERT_RENAMER (insert_renamer));
  if (insert_renamer->offset_mode == offset_mode) return;
  insert_renamer->offset_mode = offset_mode;
  changed(insert_renamer, "offset-mode");
}

// Hands out the stored pointer, which the next change of the text or the end of the renamer makes
// invalid.
const gchar *morvek_sbr_insert_renamer_get_text(MorvekSbrInsertRenamer *insert_renamer) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_SBR_IS_INSERT_RENAMER (insert_renamer), NULL);
  return insert_renamer->text;
}

void morvek_sbr_insert_renamer_set_text(MorvekSbrInsertRenamer *insert_renamer, const gchar *text) {
  MK_RETURN_IF_FAIL(MORVEK_SBR_IS_INSERT_RENAMER (insert_renamer));
  // The text ends up in file names, which must stay valid UTF-8 (settings files are outside input).
  if (text != NULL) MK_RETURN_IF_FAIL(g_utf8_validate (text, -1, NULL));
  // Compared before anything is freed, so the string obtained from get_text can be passed in
  // again.
  if (same_string(insert_renamer->text, text)) return;
  g_free(insert_renamer->text);
  // A NULL text stays NULL and turns the renamer into one that leaves names alone.
  insert_renamer->text = g_strdup(text);
  changed(insert_renamer, "text");
}
// clang-format on
