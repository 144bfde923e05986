/*
 * Builds a settings window of four notebook pages and binds its controls to properties of one
 * MorvekPreferences object. The page builders create widgets through the layout helpers and then
 * bind them; for combo boxes, a pair of transforms converts between the stored value and the
 * position of an entry, so the value tables and the caption lists have to stay in the same order.
 * The creation function stores the preferences reference first, builds the pages from it and
 * places the dialog last, when its size is settled; finalize drops the reference. Two probes, made
 * before the dialog is built, decide whether the Advanced page offers volume management or only a
 * hint.
 */
#include "dialogs/preferences-dialog.h"

#include <glib/gi18n-lib.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>

#include "browser/enum-types.h"
#include "browser/gtk-extensions.h"
#include "browser/preferences.h"
#include "browser/util.h"
#include "dialogs/dialogs.h"
#include "widgets/binding.h"
#include "util/gobject.h"
#include "util/check.h"
#include "widgets/link-label.h"
#include "vfs/internal-command.h"
#include "vfs/volume-manager.h"

// Holds nothing but the parent instance, which GObject needs as the first member; the dialog's own
// state is in the private struct below.
struct _MorvekPreferencesDialog {
  YorbTitledDialog __parent__;
};

namespace {

struct MorvekPreferencesDialogPrivate {
  // An owned reference. It is filled by the creation function, not by init, and finalize releases
  // it without a null test, so any new way of creating the dialog has to set it too.
  MorvekPreferences *preferences = nullptr;
};

// Used for the availability check as well as for the launch, so both refer to the same program.
constexpr const gchar *kVolmanCommand = "quembrit-volman";

// The view combo's first three entries; the fourth stands for "void" (the last active view).
constexpr std::array<const gchar *, 3> kViewTypeNames = {"MorvekIconView", "MorvekDetailsView", "MorvekCompactView"};

// The order has to match the captions in add_icon_size_combo: position 3, for example, is
// MORVEK_ICON_SIZE_NORMAL here and "Normal" there.
constexpr std::array<gint, 7> kIconSizes = {
    MORVEK_ICON_SIZE_SMALLEST, MORVEK_ICON_SIZE_SMALLER, MORVEK_ICON_SIZE_SMALL,   MORVEK_ICON_SIZE_NORMAL,
    MORVEK_ICON_SIZE_LARGE,    MORVEK_ICON_SIZE_LARGER,  MORVEK_ICON_SIZE_LARGEST,
};

// The combo lists the choices from the most careful to the most sweeping, which is not the order
// of the enumeration's values.
constexpr std::array<gint, 3> kRecursivePermissions = {
    MORVEK_RECURSIVE_PERMISSIONS_ASK,
    MORVEK_RECURSIVE_PERMISSIONS_NEVER,
    MORVEK_RECURSIVE_PERMISSIONS_ALWAYS,
};

// The date combo's entries are generated by a loop over this table, so reordering or extending it
// needs no matching change to a caption list.
constexpr std::array<MorvekDateStyle, 4> kDateStyles = {
    MORVEK_DATE_STYLE_SIMPLE,
    MORVEK_DATE_STYLE_SHORT,
    MORVEK_DATE_STYLE_LONG,
    MORVEK_DATE_STYLE_ISO,
};

}  // namespace

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekPreferencesDialog, morvek_preferences_dialog, YORB_TYPE_TITLED_DIALOG, MorvekPreferencesDialogPrivate)

namespace {

MorvekPreferencesDialogPrivate *priv_of(MorvekPreferencesDialog *dialog) {
  return static_cast<MorvekPreferencesDialogPrivate *>(morvek_preferences_dialog_get_instance_private(dialog));
}

// --- value transforms between settings and combo indices --------------------------------------

gboolean view_to_index(const GValue *src, GValue *dst, gpointer) {
  // A null or unknown name keeps the preset index 3, just as "void" does. "MorvekDetailsView"
  // gives 1.
  const gchar *name = g_value_get_string(src);
  gint index = 3;
  for (gsize i = 0; name && i < kViewTypeNames.size(); i++)
    if (strcmp(name, kViewTypeNames[i]) == 0) index = gint(i);
  g_value_set_int(dst, index);
  return TRUE;
}

gboolean index_to_view(const GValue *src, GValue *dst, gpointer) {
  const gint index = g_value_get_int(src);
  // A combo reports -1 while nothing is selected. Refusing the conversion keeps that from being
  // stored, and also keeps the array access below within its three names: 1 gives
  // "MorvekDetailsView", 3 gives "void".
  if (index < 0 || index > 3) return FALSE;
  g_value_set_string(dst, index < 3 ? kViewTypeNames[index] : "void");
  return TRUE;
}

// Maps an enumeration value to its position in a table of values; a value the table lacks
// leaves the combo without an active entry.
template <const auto &Table>
gboolean enum_to_index(const GValue *src, GValue *dst, gpointer) {
  const gint value = g_value_get_enum(src);
  // The search goes by value, so the enumeration's numbering does not matter: in
  // kRecursivePermissions, MORVEK_RECURSIVE_PERMISSIONS_NEVER is found at position 1 whatever its
  // number is.
  const auto it = std::find(Table.begin(), Table.end(), value);
  g_value_set_int(dst, it == Table.end() ? -1 : gint(it - Table.begin()));
  return TRUE;
}

// The reverse; no active entry (-1) keeps the setting as it is.
template <const auto &Table>
gboolean index_to_enum(const GValue *src, GValue *dst, gpointer) {
  const gint index = g_value_get_int(src);
  if (index < 0 || index >= gint(Table.size())) return FALSE;
  g_value_set_enum(dst, Table[index]);
  return TRUE;
}

// --- layout helpers ----------------------------------------------------------------------------

GtkWidget *add_page(GtkWidget *notebook, const gchar *title) {
  // The notebook owns the page; the pointer is returned only so that frames can be packed into it.
  // The page must be shown, because GtkNotebook leaves out the tab of a hidden child, while the
  // tab label is shown by the notebook itself.
  GtkWidget *vbox = gtk_vbox_new(FALSE, 12);
  gtk_container_set_border_width(GTK_CONTAINER(vbox), 12);
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), vbox, gtk_label_new(title));
  gtk_widget_show(vbox);
  return vbox;
}

// Returns the table inside the frame, not the frame, because callers only attach rows. With no
// shadow and a bold label widget, the frame appears as a heading above an indented block.
GtkWidget *add_frame(GtkWidget *page, const gchar *caption, guint rows, guint columns) {
  GtkWidget *frame = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_NONE);
  gtk_container_set_border_width(GTK_CONTAINER(frame), 0);
  gtk_box_pack_start(GTK_BOX(page), frame, FALSE, TRUE, 0);
  gtk_widget_show(frame);

  GtkWidget *label = gtk_label_new(caption);
  gtk_label_set_attributes(GTK_LABEL(label), morvek_pango_attr_list_bold());
  gtk_frame_set_label_widget(GTK_FRAME(frame), label);
  gtk_widget_show(label);

  GtkWidget *table = gtk_table_new(rows, columns, FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(table), 12);
  gtk_table_set_row_spacings(GTK_TABLE(table), 6);
  gtk_table_set_col_spacings(GTK_TABLE(table), 12);
  gtk_container_add(GTK_CONTAINER(frame), table);
  gtk_widget_show(table);
  return table;
}

// The default span covers both the label and the field column. GtkTable grows when a child is
// attached past its declared size, so a caller that wants to keep a table one column wide has to
// pass 0 and 1.
void attach_row(GtkWidget *table, GtkWidget *widget, guint row, guint left = 0, guint right = 2) {
  gtk_table_attach(GTK_TABLE(table), widget, left, right, row, row + 1, GtkAttachOptions(GTK_EXPAND | GTK_FILL),
                   GTK_FILL, 0, 0);
  gtk_widget_show(widget);
}

// The toolkit does not announce "active" for every way a combo's choice or a radio button's state
// changes (a radio button switched off by its group says nothing); the bindings depend on it.
void notify_active(GtkWidget *widget) { g_object_notify(G_OBJECT(widget), "active"); }

// Puts the label in column 0 and the combo in column 1. Only the combo's column expands, so it
// takes the spare width. The entries may be empty, as for the date formats, if the caller appends
// them before binding.
GtkWidget *add_combo(GtkWidget *table, guint row, const gchar *caption, std::initializer_list<const gchar *> entries) {
  GtkWidget *label = gtk_label_new_with_mnemonic(caption);
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  gtk_table_attach(GTK_TABLE(table), label, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
  gtk_widget_show(label);

  GtkWidget *combo = gtk_combo_box_text_new();
  for (const gchar *entry : entries) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), entry);
  g_signal_connect(combo, "changed", G_CALLBACK(notify_active), nullptr);
  attach_row(table, combo, row, 1, 2);
  // A label cannot take the focus, so the underlined letter in its caption needs this link to
  // reach the combo.
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), combo);
  morvek_gtk_label_set_a11y_relation(GTK_LABEL(label), combo);
  return combo;
}

GtkWidget *add_check(GtkWidget *table, guint row, const gchar *text, const gchar *tooltip,
                     MorvekPreferences *preferences, const gchar *property) {
  GtkWidget *button = gtk_check_button_new_with_mnemonic(text);
  // The preferences object goes first and the widget second, as in the other mutual bindings here.
  // The property has to be a boolean to match the button's "active".
  zub_mutual_binding_new(G_OBJECT(preferences), property, G_OBJECT(button), "active");
  if (tooltip) gtk_widget_set_tooltip_text(button, tooltip);
  attach_row(table, button, row);
  return button;
}

// to_index runs from the setting to the combo, from_index from the combo to the setting. Neither
// is given user data, so the enumeration transforms receive their table as a template argument
// instead.
void bind_combo(MorvekPreferences *preferences, const gchar *property, GtkWidget *combo, ZubBindingTransform to_index,
                ZubBindingTransform from_index) {
  zub_mutual_binding_new_full(G_OBJECT(preferences), property, G_OBJECT(combo), "active", to_index, from_index, nullptr,
                              nullptr);
}

GtkWidget *small_italic_label(const gchar *text, gfloat xalign) {
  GtkWidget *label = gtk_label_new(text);
  gtk_label_set_attributes(GTK_LABEL(label), morvek_pango_attr_list_small_italic());
  gtk_misc_set_alignment(GTK_MISC(label), xalign, 0.5f);
  gtk_widget_show(label);
  return label;
}

// --- pages -------------------------------------------------------------------------------------

void build_display_page(GtkWidget *notebook, MorvekPreferences *preferences) {
  GtkWidget *page = add_page(notebook, _("Display"));

  GtkWidget *table = add_frame(page, _("Default View"), 3, 2);
  GtkWidget *combo =
      add_combo(table, 0, _("View _new folders using:"),
                {_("Icon View"), _("Detailed List View"), _("Compact List View"), _("Last Active View")});
  bind_combo(preferences, "default-view", combo, view_to_index, index_to_view);
  add_check(table, 1, _("Sort _folders before files"),
            _("Select this option to list folders before files when you sort a folder."), preferences,
            "misc-folders-first");
  add_check(table, 2, _("_Show thumbnails"),
            _("Select this option to display previewable files within a folder as automatically generated "
              "thumbnail icons."),
            preferences, "misc-show-thumbnails");

  table = add_frame(page, _("Icon View"), 1, 2);
  add_check(table, 0, _("_Text beside icons"),
            _("Select this option to place the icon captions for items beside the icon rather than below the icon."),
            preferences, "misc-text-beside-icons");

  table = add_frame(page, _("Date"), 1, 2);
  combo = add_combo(table, 0, _("_Format:"), {});
  // One timestamp serves all the samples, so the entries differ only in style and not in the
  // moment they show.
  const time_t now = time(nullptr);
  for (MorvekDateStyle style : kDateStyles) {
    gchar *sample = morvek_util_humanize_file_time(now, style);
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), sample);
    // The combo's list store keeps its own copy of the text, so the sample can be freed at once.
    g_free(sample);
  }
  // Has to come after the loop: a combo cannot activate a row that its model does not have yet, so
  // binding earlier would leave the stored style unselected.
  bind_combo(preferences, "misc-date-style", combo, enum_to_index<kDateStyles>, index_to_enum<kDateStyles>);
}

GtkWidget *add_icon_size_combo(GtkWidget *table, const gchar *caption, MorvekPreferences *preferences,
                               const gchar *property) {
  // Always uses row 0, so a frame can hold one such combo, and its other rows start at 1.
  GtkWidget *combo =
      add_combo(table, 0, caption,
                {_("Very Small"), _("Smaller"), _("Small"), _("Normal"), _("Large"), _("Larger"), _("Very Large")});
  bind_combo(preferences, property, combo, enum_to_index<kIconSizes>, index_to_enum<kIconSizes>);
  return combo;
}

void build_side_pane_page(GtkWidget *notebook, MorvekPreferences *preferences) {
  GtkWidget *page = add_page(notebook, _("Side Pane"));

  GtkWidget *table = add_frame(page, _("Shortcuts Pane"), 2, 2);
  add_icon_size_combo(table, _("_Icon Size:"), preferences, "shortcuts-icon-size");
  add_check(table, 1, _("Show Icon _Emblems"),
            _("Select this option to display icon emblems in the shortcuts pane for all folders for which emblems "
              "have been defined in the folders properties dialog."),
            preferences, "shortcuts-icon-emblems");

  table = add_frame(page, _("Tree Pane"), 2, 2);
  add_icon_size_combo(table, _("Icon _Size:"), preferences, "tree-icon-size");
  add_check(table, 1, _("Show Icon E_mblems"),
            _("Select this option to display icon emblems in the tree pane for all folders for which emblems have "
              "been defined in the folders properties dialog."),
            preferences, "tree-icon-emblems");
}

void build_behavior_page(GtkWidget *notebook, MorvekPreferences *preferences) {
  GtkWidget *page = add_page(notebook, _("Behavior"));
  GtkWidget *table = add_frame(page, _("Navigation"), 8, 1);

  // The null group starts a new radio group, which the double-click button joins further down.
  GtkWidget *single = gtk_radio_button_new_with_mnemonic(nullptr, _("_Single click to activate items"));
  g_signal_connect(single, "toggled", G_CALLBACK(notify_active), nullptr);
  zub_mutual_binding_new(G_OBJECT(preferences), "misc-single-click", G_OBJECT(single), "active");
  attach_row(table, single, 0, 0, 1);

  GtkWidget *align = gtk_alignment_new(0.0f, 0.0f, 1.0f, 1.0f);
  // The padding order is top, bottom, left, right: 18 pixels on the left indent the delay controls
  // beneath the radio button they belong to.
  gtk_alignment_set_padding(GTK_ALIGNMENT(align), 0, 6, 18, 0);
  // One-way, since nothing else changes the sensitivity. An insensitive container disables its
  // children, so the label, the slider and the marks all follow this single binding.
  zub_binding_new(G_OBJECT(single), "active", G_OBJECT(align), "sensitive");
  attach_row(table, align, 1, 0, 1);

  GtkWidget *vbox = gtk_vbox_new(FALSE, 0);
  gtk_container_add(GTK_CONTAINER(align), vbox);
  gtk_widget_show(vbox);

  GtkWidget *label = gtk_label_new_with_mnemonic(
      _("Specify the d_elay before an item gets selected\nwhen the mouse pointer is paused over it:"));
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  gtk_box_pack_start(GTK_BOX(vbox), label, FALSE, FALSE, 0);
  gtk_widget_show(label);

  GtkWidget *space = gtk_alignment_new(0.0f, 0.0f, 0.0f, 0.0f);
  gtk_widget_set_size_request(space, -1, 6);
  gtk_box_pack_start(GTK_BOX(vbox), space, FALSE, FALSE, 0);
  gtk_widget_show(space);

  // Runs from 0 to 2000 in steps of 100. The number itself is not drawn; the marks below the
  // slider describe the range instead.
  GtkWidget *scale = gtk_hscale_new_with_range(0.0, 2000.0, 100.0);
  gtk_scale_set_draw_value(GTK_SCALE(scale), FALSE);
  // The step is only what the keys move by; a drag or a click would set any value in between.
  g_signal_connect(
      scale, "change-value", G_CALLBACK(+[](GtkRange *range, GtkScrollType, gdouble value) -> gboolean {
        // Runs when the user moves the slider, not when the setting changes elsewhere, so a stored
        // 525 is displayed as it is. One key step up from there asks for 625, which is rounded to
        // 600.
        GtkAdjustment *adjustment = gtk_range_get_adjustment(range);
        const gdouble step = gtk_adjustment_get_step_increment(adjustment);
        // The highest value a GtkRange can reach is its upper bound less the page size.
        const gdouble upper = gtk_adjustment_get_upper(adjustment) - gtk_adjustment_get_page_size(adjustment);
        // Rounds to the nearest step, then clamps, as the requested value may lie outside the
        // range. 1234 becomes 12.34 steps and so 1200; 2080 rounds to 2100 and is cut to 2000.
        // Setting the adjustment also notifies its "value", which is what the binding below
        // listens to.
        gtk_adjustment_set_value(adjustment,
                                 CLAMP(step * std::round(value / step), gtk_adjustment_get_lower(adjustment), upper));
        // TRUE stops the default handler, which would otherwise go on to set the unrounded value.
        return TRUE;
      }),
      nullptr);
  gtk_widget_set_tooltip_text(
      scale, _("When single-click activation is enabled, pausing the mouse pointer over an item will automatically "
               "select that item after the chosen delay. You can disable this behavior by moving the slider to the "
               "left-most position. This behavior may be useful when single clicks activate items, and you want "
               "only to select the item without activating it."));
  gtk_box_pack_start(GTK_BOX(vbox), scale, FALSE, FALSE, 0);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), scale);
  // Binds the adjustment and not the scale, because GtkRange keeps its position there and has no
  // "value" property of its own.
  zub_mutual_binding_new(G_OBJECT(preferences), "misc-single-click-timeout",
                         G_OBJECT(gtk_range_get_adjustment(GTK_RANGE(scale))), "value");
  gtk_widget_show(scale);

  // Homogeneous, so the three labels get cells of equal width. Aligned left, centre and right in
  // them, they sit under the start, the middle and the end of the slider.
  GtkWidget *marks = gtk_hbox_new(TRUE, 9);
  gtk_box_pack_start(GTK_BOX(vbox), marks, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(marks), small_italic_label(_("Disabled"), 0.0f), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(marks), small_italic_label(_("Medium"), 0.5f), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(marks), small_italic_label(_("Long"), 1.0f), TRUE, TRUE, 0);
  gtk_widget_show(marks);

  // Bound after the single-click button: a group always keeps one member active, so only this
  // order lets a stored FALSE switch the group over to double click.
  GtkWidget *dbl =
      gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(single), _("_Double click to activate items"));
  g_signal_connect(dbl, "toggled", G_CALLBACK(notify_active), nullptr);
  // Double click has no setting of its own; this button shows the inverse of "misc-single-click".
  // Choosing it stores FALSE, and the group switches the single button off, whose own binding then
  // writes the same FALSE, so the two cannot disagree.
  zub_mutual_binding_new_with_negation(G_OBJECT(preferences), "misc-single-click", G_OBJECT(dbl), "active");
  attach_row(table, dbl, 2, 0, 1);

  add_check(table, 3, _("Always open in _new window"), nullptr, preferences, "always-new-window");
  add_check(table, 4, _("Open each window in a new _process"), nullptr, preferences, "in-new-process");
  add_check(table, 5, _("Backspace behaves as in _ROX for URL bar"), nullptr, preferences, "rox-backspace");
  add_check(table, 6, _("Only releasing right mouse button pops _up context menu"), nullptr, preferences,
            "mouseup-menu");
  add_check(table, 7, _("CTRL+MOUSE WHEEL UP _zooms in rather than CTRL+MOUSE WHEEL DOWN"), nullptr, preferences,
            "sane-wheel-zoom");
}

void on_volman_link(SexyUrlLabel *label, const gchar *url, gpointer) {
  // The address is only a token that has to equal the href in the link's markup; anything else is
  // ignored.
  if (g_strcmp0(url, "volman-config:") != 0) return;
  gchar *argv[] = {const_cast<gchar *>(kVolmanCommand), const_cast<gchar *>("--configure"), nullptr};
  GError *error = nullptr;
  // The command is a bare name, so the search path flag is needed, in line with the lookup in
  // volman_known. On failure the error belongs to this function, which frees it after showing it.
  if (!morvek_vfs_internal_command_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, &error)) {
    morvek_dialogs_show_error(label, error, _("Failed to display the volume management settings"));
    g_error_free(error);
  }
}

// Fills row 0 only, with the icon in column 0 and the text in column 1, so it is meant for a table
// that holds nothing else.
void add_hint(GtkWidget *table, const gchar *text) {
  GtkWidget *image = gtk_image_new_from_stock(GTK_STOCK_DIALOG_INFO, GTK_ICON_SIZE_DND);
  gtk_misc_set_alignment(GTK_MISC(image), 0.5f, 0.5f);
  gtk_table_attach(GTK_TABLE(table), image, 0, 1, 0, 1, GTK_FILL, GTK_FILL, 0, 0);
  gtk_widget_show(image);

  GtkWidget *label = gtk_label_new(text);
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  attach_row(table, label, 0, 1, 2);
}

// Both flags must be TRUE for the real controls to appear. Otherwise, building the page is itself
// enough to write FALSE to the shared volume management setting, even if the user touches nothing.
void build_advanced_page(GtkWidget *notebook, MorvekPreferences *preferences, gboolean device_backend,
                         gboolean volman_available) {
  GtkWidget *page = add_page(notebook, _("Advanced"));

  GtkWidget *table = add_frame(page, _("Folder Permissions"), 2, 1);
  GtkWidget *label = gtk_label_new(
      _("When changing the permissions of a folder, you\ncan also apply the changes to the contents of the\nfolder. "
        "Select the default behavior below:"));
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  attach_row(table, label, 0, 0, 1);
  // Built by hand because its label stands above it instead of beside it, so the "changed" handler
  // that add_combo would connect has to be connected here as well.
  GtkWidget *combo = gtk_combo_box_text_new();
  // These captions follow the order of kRecursivePermissions: entry 1, "Apply to Folder Only", is
  // stored as MORVEK_RECURSIVE_PERMISSIONS_NEVER.
  for (const gchar *entry : {_("Ask everytime"), _("Apply to Folder Only"), _("Apply to Folder and Contents")})
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), entry);
  g_signal_connect(combo, "changed", G_CALLBACK(notify_active), nullptr);
  bind_combo(preferences, "misc-recursive-permissions", combo, enum_to_index<kRecursivePermissions>,
             index_to_enum<kRecursivePermissions>);
  attach_row(table, combo, 1, 0, 1);

  table = add_frame(page, _("Volume Management"), 2, 2);
  if (device_backend && volman_available) {
    GtkWidget *button = gtk_check_button_new_with_mnemonic(_("Enable _Volume Management"));
    zub_mutual_binding_new(G_OBJECT(preferences), "misc-volume-management", G_OBJECT(button), "active");
    attach_row(table, button, 0);

    GtkWidget *link = sexy_url_label_new();
    // Translations have to keep the href unchanged, since on_volman_link compares it literally.
    sexy_url_label_set_markup(SEXY_URL_LABEL(link),
                              _("<a href=\"volman-config:\">Configure</a> the management of removable drives\n"
                                "and media (i.e. how cameras should be handled)."));
    gtk_misc_set_alignment(GTK_MISC(link), 0.0f, 0.5f);
    // The configuration link can be used only while volume management is switched on.
    zub_binding_new(G_OBJECT(button), "active", G_OBJECT(link), "sensitive");
    g_signal_connect(link, "url-activated", G_CALLBACK(on_volman_link), nullptr);
    attach_row(table, link, 1);
  } else {
    // A missing back end decides the text before a missing program does: with neither present, the
    // hint is about the back end, because installing the package alone would not bring up the
    // controls.
    add_hint(table, device_backend ? _("Install the \"quembrit-volman\" package to use\nthe volume management "
                                       "support in Quembrit.")
                                   : _("Build quembrit-vfs with HAL support to use\nthe volume management support "
                                       "in Quembrit."));
    // Nothing could honour the setting, and nothing here could switch it back on.
    g_object_set(preferences, "misc-volume-management", FALSE, nullptr);
  }
}

// --- class ---------------------------------------------------------------------------------------

void preferences_dialog_response(GtkDialog *dialog, gint response) {
  // Help leaves the dialog open. The remaining responses destroy it, including the one GTK sends
  // when the window is closed through the window manager.
  if (response == GTK_RESPONSE_HELP)
    morvek_dialogs_show_help(dialog, "preferences", nullptr);
  else
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void preferences_dialog_finalize(GObject *object) {
  MorvekPreferencesDialogPrivate *priv = priv_of(MORVEK_PREFERENCES_DIALOG(object));
  g_object_unref(priv->preferences);
  G_OBJECT_CLASS(morvek_preferences_dialog_parent_class)->finalize(object);
}

// The user's configuration program is found on the search path; the internal table is asked as
// well so that a build carrying it as an internal command finds it too.
gboolean volman_known() {
  // An internal command needs no executable on the search path, so this answer comes first and
  // spares the lookup.
  if (morvek_vfs_internal_command_is_internal(kVolmanCommand)) return TRUE;
  gchar *path = g_find_program_in_path(kVolmanCommand);
  g_free(path);
  return path != nullptr;
}

gboolean volume_manager_has_device_backend() {
  MorvekVfsVolumeManager *manager = morvek_vfs_volume_manager_get_default();
  // Judges the back end by the manager's runtime type: a class that can report devices has a
  // "device-added" signal, and the lookup returns 0 for one that has not. The instance is obtained
  // first because g_signal_lookup needs the type's class to be loaded.
  const gboolean found = g_signal_lookup("device-added", G_OBJECT_TYPE(manager)) != 0;
  g_object_unref(manager);
  return found;
}

void place_on_parent(GtkWindow *dialog, GtkWindow *parent) {
  GdkScreen *screen = gtk_window_get_screen(parent);
  // The screen has to be chosen before realizing, which creates the dialog's window on it.
  gtk_window_set_screen(dialog, screen);
  gtk_widget_realize(GTK_WIDGET(dialog));

  gint parent_x, parent_y, parent_width, parent_height, width, height;
  gtk_window_get_position(parent, &parent_x, &parent_y);
  gtk_window_get_size(parent, &parent_width, &parent_height);
  gtk_window_get_size(dialog, &width, &height);

  GdkRectangle monitor;
  // The parent's top left corner picks the monitor. For a parent that straddles two monitors the
  // dialog therefore goes to the one with that corner, even if most of the parent is on the other.
  gdk_screen_get_monitor_geometry(screen, gdk_screen_get_monitor_at_point(screen, parent_x, parent_y), &monitor);
  // Pulls the far edge in first and the near edge last, so the near edge wins when both cannot
  // fit. On a monitor from 0 to 1280, a 500 wide dialog wanted at 1050 moves to 780. An 800 high
  // dialog on a 768 high monitor would get -32 and ends at 0, which keeps its top visible.
  auto limit = [](gint position, gint origin, gint extent, gint size) {
    position = std::min(position, origin + extent - size);
    return std::max(position, origin);
  };
  // The difference is negative when the dialog is wider than its parent, which centres it just the
  // same: a parent at 1000 and 400 wide puts a 500 wide dialog at 950 before the limit applies.
  const gint x = limit(parent_x + (parent_width - width) / 2, monitor.x, monitor.width, width);
  const gint y = limit(parent_y + (parent_height - height) / 2, monitor.y, monitor.height, height);
  gtk_window_move(dialog, x, y);
}

}  // namespace

static void morvek_preferences_dialog_class_init(MorvekPreferencesDialogClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = preferences_dialog_finalize;
  GTK_DIALOG_CLASS(klass)->response = preferences_dialog_response;
}

static void morvek_preferences_dialog_init(MorvekPreferencesDialog *) {}

// Takes the two probe results as arguments, so each form of the Advanced page can be built
// whatever the machine provides.
GtkWidget *_morvek_preferences_dialog_new_for_volume_support(GtkWindow *parent, gboolean device_backend,
                                                             gboolean volman) {
  MK_RETURN_VAL_IF_FAIL(parent == NULL || GTK_IS_WINDOW(parent), nullptr);
  auto *dialog = MORVEK_PREFERENCES_DIALOG(g_object_new(MORVEK_TYPE_PREFERENCES_DIALOG, nullptr));
  MorvekPreferences *preferences = morvek_preferences_get_default();
  // Hands the reference over to the dialog. The page builders below only borrow the pointer.
  priv_of(dialog)->preferences = preferences;

  gtk_dialog_set_has_separator(GTK_DIALOG(dialog), FALSE);
  gtk_window_set_icon_name(GTK_WINDOW(dialog), "yorb-filemanager");
  // With resizing off, the window keeps the size its contents ask for, which is also the size used
  // for centring.
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_title(GTK_WINDOW(dialog), _("File Manager Preferences"));
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), GTK_STOCK_CLOSE, GTK_RESPONSE_CLOSE, GTK_STOCK_HELP, GTK_RESPONSE_HELP,
                         nullptr);

  GtkWidget *notebook = gtk_notebook_new();
  gtk_container_set_border_width(GTK_CONTAINER(notebook), 6);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), notebook, TRUE, TRUE, 0);
  gtk_widget_show(notebook);

  // The order of these calls is the order of the tabs.
  build_display_page(notebook, preferences);
  build_side_pane_page(notebook, preferences);
  build_behavior_page(notebook, preferences);
  build_advanced_page(notebook, preferences, device_backend, volman);

  // Comes after the pages because centring needs the final size. Nothing here shows the dialog, so
  // that is left to the caller.
  if (parent) place_on_parent(GTK_WINDOW(dialog), parent);
  return GTK_WIDGET(dialog);
}

GtkWidget *morvek_preferences_dialog_new(GtkWindow *parent) {
  MK_RETURN_VAL_IF_FAIL(parent == NULL || GTK_IS_WINDOW(parent), nullptr);
  // The probes run again for each new dialog, so a configuration program installed in the meantime
  // is noticed the next time the preferences are opened.
  return _morvek_preferences_dialog_new_for_volume_support(parent, volume_manager_has_device_backend(), volman_known());
}
