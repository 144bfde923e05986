/*
 * Removes a range of characters from each name, with both ends given as an offset counted from the
 * front or the back. Edits in the settings widgets arrive as property writes, which lead to the
 * public setters; these store the value, repaint the spin buttons, announce the change and notify.
 * Processing reads the same four fields and turns them into positions for the length of the name
 * at hand. The warning colour is decided without a name, so it and the processing check are
 * separate tests.
 */
#include "extensions/plugin-types.h"
#include "plugins/sbr/remove-renamer.h"

#include <glib/gi18n-lib.h>

#include "plugins/sbr/private.h"
#include "util/check.h"

using namespace morvek_sbr;

struct _MorvekSbrRemoveRenamer {
  MorvekxRenamer __parent__;
  // Both spinners are null until their rows are built, which is why update tests them. The
  // pointers are borrowed: the table packed into the renamer holds the widgets.
  GtkWidget *end_spinner;
  GtkWidget *start_spinner;
  guint end_offset;
  MorvekSbrOffsetMode end_offset_mode;
  guint start_offset;
  MorvekSbrOffsetMode start_offset_mode;
};

namespace {

enum { PROP_0, PROP_END_OFFSET, PROP_END_OFFSET_MODE, PROP_START_OFFSET, PROP_START_OFFSET_MODE };

// Set at registration, which must come before the first use of the type macro; until then it is 0.
GType remove_renamer_type;
gpointer parent_class;

// An order of the two settings that needs no name: every position from the front comes before
// every position from the back, and a larger offset from the back comes earlier.
guint ordering_key(guint offset, MorvekSbrOffsetMode mode) {
  // Inverting the bits reverses the order: offset 0 from the back gives 4294967295, the largest
  // key, and offset 2 gives 4294967293. An offset of 3 from the front stays 3 and so sorts before
  // both.
  return mode == MORVEK_SBR_OFFSET_MODE_RIGHT ? ~offset : offset;
}

// Shared last step of the setters, to be called once the new value is in its field, because it
// judges the range from the fields alone.
void update(MorvekSbrRemoveRenamer *self) {
  // Equal keys count as invalid too, since a range from 2 to 2 holds no characters.
  const bool invalid = ordering_key(self->start_offset, self->start_offset_mode) >=
                       ordering_key(self->end_offset, self->end_offset_mode);
  // Painted whether or not the spin buttons are realised yet: a modified style waits for them, and
  // a renamer realises before its children, so waiting for realisation would hide the state.
  if (self->start_spinner != nullptr) paint_invalid(self->start_spinner, invalid);
  if (self->end_spinner != nullptr) paint_invalid(self->end_spinner, invalid);
  morvekx_renamer_changed(MORVEKX_RENAMER(self));
}

// Chains up first so that the widget is realised by the parent class, then refreshes the colours
// and announces a change even though no setting has altered.
void remove_renamer_realize(GtkWidget *widget) {
  GTK_WIDGET_CLASS(parent_class)->realize(widget);
  update(MORVEK_SBR_REMOVE_RENAMER(widget));
}

// Offsets become positions for this name. With "photo.jpg" (9 characters), start 0 from the front
// and end 4 from the back give 0 and 9 - 4 = 5, so "photo" goes and ".jpg" remains. The result is
// a new string on both paths.
gchar *remove_renamer_process(MorvekxRenamer *renamer, MorvekxFileInfo *, const gchar *text, guint) {
  MorvekSbrRemoveRenamer *self = MORVEK_SBR_REMOVE_RENAMER(renamer);
  const guint n = g_utf8_strlen(text, -1);
  const guint start = offset_position(self->start_offset, self->start_offset_mode, n);
  const guint end = offset_position(self->end_offset, self->end_offset_mode, n);
  // Leaves start < end <= n, which splice needs. The end is not clamped: "ab" with end 3 from the
  // front stays "ab". An end 5 from the back wraps to 4294967293, also above n. A wrapped start
  // fails one of the two tests as well, as it exceeds any end within the text.
  if (start >= end || end > n) return g_strdup(text);
  return splice(text, start, end - start, nullptr);
}

void remove_renamer_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  MorvekSbrRemoveRenamer *self = MORVEK_SBR_REMOVE_RENAMER(object);
  switch (prop_id) {
    case PROP_END_OFFSET:
      g_value_set_uint(value, self->end_offset);
      break;
    case PROP_END_OFFSET_MODE:
      g_value_set_enum(value, self->end_offset_mode);
      break;
    case PROP_START_OFFSET:
      g_value_set_uint(value, self->start_offset);
      break;
    case PROP_START_OFFSET_MODE:
      g_value_set_enum(value, self->start_offset_mode);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

// Goes through the public setters, so a write by property name gets the same equality check,
// repaint and notification as a direct call.
void remove_renamer_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  MorvekSbrRemoveRenamer *self = MORVEK_SBR_REMOVE_RENAMER(object);
  switch (prop_id) {
    case PROP_END_OFFSET:
      morvek_sbr_remove_renamer_set_end_offset(self, g_value_get_uint(value));
      break;
    case PROP_END_OFFSET_MODE:
      morvek_sbr_remove_renamer_set_end_offset_mode(self, MorvekSbrOffsetMode(g_value_get_enum(value)));
      break;
    case PROP_START_OFFSET:
      morvek_sbr_remove_renamer_set_start_offset(self, g_value_get_uint(value));
      break;
    case PROP_START_OFFSET_MODE:
      morvek_sbr_remove_renamer_set_start_offset_mode(self, MorvekSbrOffsetMode(g_value_get_enum(value)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

void remove_renamer_class_init(gpointer klass, gpointer) {
  // Kept for the realize override, which has to call the parent's implementation.
  parent_class = g_type_class_peek_parent(klass);

  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->get_property = remove_renamer_get_property;
  object_class->set_property = remove_renamer_set_property;
  GTK_WIDGET_CLASS(klass)->realize = remove_renamer_realize;
  MORVEKX_RENAMER_CLASS(klass)->process = remove_renamer_process;

  // The construct flag makes GObject write the default 1 during construction; without it the
  // zeroed instance would start at 0, equal to the start offset. With both ends counted from the
  // front, a new renamer thus drops the first character: "abc" becomes "bc". Construct properties
  // are set after instance init, so the widgets already exist by then.
  g_object_class_install_property(object_class, PROP_END_OFFSET, uint_spec("end-offset", 1, G_PARAM_CONSTRUCT));
  g_object_class_install_property(
      object_class, PROP_END_OFFSET_MODE,
      enum_spec("end-offset-mode", MORVEK_SBR_TYPE_OFFSET_MODE, MORVEK_SBR_OFFSET_MODE_LEFT));
  g_object_class_install_property(object_class, PROP_START_OFFSET, uint_spec("start-offset", 0));
  g_object_class_install_property(
      object_class, PROP_START_OFFSET_MODE,
      enum_spec("start-offset-mode", MORVEK_SBR_TYPE_OFFSET_MODE, MORVEK_SBR_OFFSET_MODE_LEFT));
}

// Builds one table row for each end of the range. The widgets refer to the properties by name, so
// these names must match the ones installed in class init.
void remove_renamer_init(GTypeInstance *instance, gpointer) {
  MorvekSbrRemoveRenamer *self = MORVEK_SBR_REMOVE_RENAMER(instance);

  GtkWidget *table = gtk_table_new(2, 3, FALSE);
  gtk_table_set_row_spacings(GTK_TABLE(table), 6);
  gtk_table_set_col_spacings(GTK_TABLE(table), 12);
  gtk_box_pack_start(GTK_BOX(self), table, TRUE, TRUE, 0);

  const auto add_row = [&](guint row, const gchar *label_text, const gchar *offset, const gchar *mode) {
    GtkWidget *spinner = offset_spin_button_new(self, offset);
    // Made after the spinner, which it needs as its mnemonic target, though it is attached in the
    // column before it.
    GtkWidget *label = field_label_new(label_text, spinner, 1.0f);
    GtkWidget *combo = enum_combo_new(self, mode, MORVEK_SBR_TYPE_OFFSET_MODE);
    gtk_table_attach(GTK_TABLE(table), label, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
    gtk_table_attach(GTK_TABLE(table), spinner, 1, 2, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
    gtk_table_attach(GTK_TABLE(table), combo, 2, 3, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
    // Handed back so that update can paint it; the label and combo need no further access.
    return spinner;
  };
  self->start_spinner = add_row(0, _("Remove _From Position:"), "start-offset", "start-offset-mode");
  self->end_spinner = add_row(1, _("_To Position:"), "end-offset", "end-offset-mode");
  // Shows the table and its contents but not the renamer itself.
  gtk_widget_show_all(table);
}

}  // namespace

GType morvek_sbr_remove_renamer_get_type(void) { return remove_renamer_type; }

void morvek_sbr_remove_renamer_register_type(MorvekxProviderPlugin *plugin) {
  remove_renamer_type = morvekx::register_plugin_class(plugin, MORVEKX_TYPE_RENAMER, "MorvekSbrRemoveRenamer",
                                                       sizeof(MorvekSbrRemoveRenamerClass), remove_renamer_class_init,
                                                       sizeof(MorvekSbrRemoveRenamer), remove_renamer_init);
}

// clang-format off
// The expressions are written as the critical messages must name them.
guint morvek_sbr_remove_renamer_get_end_offset(MorvekSbrRemoveRenamer *remove_renamer) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_SBR_IS_REMOVE_RENAMER (remove_renamer), 0);
  return remove_renamer->end_offset;
}

// The equality check also ends the round trip of the mutual binding: a notification that writes
// the same value back stops here. The field is stored before notifying, so handlers that read the
// property see the new value.
void morvek_sbr_remove_renamer_set_end_offset(MorvekSbrRemoveRenamer *remove_renamer, guint end_offset) {
  MK_RETURN_IF_FAIL(MORVEK_SBR_IS_REMOVE_RENAMER (remove_renamer));
  if (remove_renamer->end_offset == end_offset) return;
  remove_renamer->end_offset = end_offset;
  update(remove_renamer);
  g_object_notify(G_OBJECT(remove_renamer), "end-offset");
}

MorvekSbrOffsetMode morvek_sbr_remove_renamer_get_end_offset_mode(MorvekSbrRemoveRenamer *remove_renamer) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_SBR_IS_REMOVE_RENAMER (remove_renamer), MORVEK_SBR_OFFSET_MODE_LEFT);
  return remove_renamer->end_offset_mode;
}

// Changing the side alone can make a range valid. Start 2 and end 1 from the front compare as 2 >=
// 1 and are painted; with the end counted from the back its key becomes 4294967294 and the colour
// clears.
void morvek_sbr_remove_renamer_set_end_offset_mode(MorvekSbrRemoveRenamer *remove_renamer,
                                                   MorvekSbrOffsetMode end_offset_mode) {
  MK_RETURN_IF_FAIL(MORVEK_SBR_IS_REMOVE_RENAMER (remove_renamer));
  if (remove_renamer->end_offset_mode == end_offset_mode) return;
  remove_renamer->end_offset_mode = end_offset_mode;
  update(remove_renamer);
  g_object_notify(G_OBJECT(remove_renamer), "end-offset-mode");
}

guint morvek_sbr_remove_renamer_get_start_offset(MorvekSbrRemoveRenamer *remove_renamer) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_SBR_IS_REMOVE_RENAMER (remove_renamer), 0);
  return remove_renamer->start_offset;
}

// Stores the offset even when it reaches or passes the end, without moving the end along. With
// both counted from the front, names then stay unchanged until one of the two is adjusted.
void morvek_sbr_remove_renamer_set_start_offset(MorvekSbrRemoveRenamer *remove_renamer, guint start_offset) {
  MK_RETURN_IF_FAIL(MORVEK_SBR_IS_REMOVE_RENAMER (remove_renamer));
  if (remove_renamer->start_offset == start_offset) return;
  remove_renamer->start_offset = start_offset;
  update(remove_renamer);
  g_object_notify(G_OBJECT(remove_renamer), "start-offset");
}

MorvekSbrOffsetMode morvek_sbr_remove_renamer_get_start_offset_mode(MorvekSbrRemoveRenamer *remove_renamer) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_SBR_IS_REMOVE_RENAMER (remove_renamer), MORVEK_SBR_OFFSET_MODE_LEFT);
  return remove_renamer->start_offset_mode;
}

// Start offset 0 from the back has the largest possible key, so no end setting makes that range
// valid: it begins where the name stops.
void morvek_sbr_remove_renamer_set_start_offset_mode(MorvekSbrRemoveRenamer *remove_renamer,
                                                     MorvekSbrOffsetMode start_offset_mode) {
  MK_RETURN_IF_FAIL(MORVEK_SBR_IS_REMOVE_RENAMER (remove_renamer));
  if (remove_renamer->start_offset_mode == start_offset_mode) return;
  remove_renamer->start_offset_mode = start_offset_mode;
  update(remove_renamer);
  g_object_notify(G_OBJECT(remove_renamer), "start-offset-mode");
}
// clang-format on
