/*
 * Builds the properties window of a file and keeps it in step with that file. The init function
 * lays out the pages once; set_file then takes a reference and a watch on a file, connects its
 * signals, runs update to fill the General page and collects further pages from extension
 * providers. The size, open-with, emblem and permissions widgets receive the file through bindings
 * on the "file" property, so set_file has to end with its notification. In the other direction,
 * the name entry queues rename_idle on the main loop and the icon button runs a chooser. Dispose
 * goes through set_file with a null file.
 */
#include "dialogs/properties/properties-dialog.h"

#include <gdk/gdkkeysyms.h>
#include <glib/gi18n-lib.h>

#include <cstring>

#include "browser/gtk-extensions.h"
#include "browser/icon-factory.h"
#include "browser/preferences.h"
#include "dialogs/dialogs.h"
#include "dialogs/open-with/chooser-button.h"
#include "dialogs/properties/emblem-chooser.h"
#include "dialogs/properties/permissions-chooser.h"
#include "dialogs/properties/size-label.h"
#include "extensions/property-page-provider.h"
#include "extensions/property-page.h"
#include "extensions/provider-factory.h"
#include "util/check.h"
#include "util/gobject.h"
#include "util/ref-ptr.h"
#include "vfs/path.h"
#include "vfs/volume-manager.h"
#include "vfs/volume.h"
#include "widgets/binding.h"
#include "widgets/icon-chooser-dialog.h"

// The parent instance has to be the first member, because GObject casts between the two types by
// address. The C++ state lives apart, in PropertiesDialogPrivate.
struct _MorvekPropertiesDialog {
  MorvekAbstractDialog __parent__;
};

namespace {

using morvek::GCharPtr;

// GObject reserves property id 0, so the real ids start at 1.
enum { PROP_0, PROP_FILE };
enum { RELOAD, LAST_SIGNAL };
guint dialog_signals[LAST_SIGNAL];

// The three shared services, the file and the entries of provider_pages are held by reference. The
// widget pointers are plain ones: the container tree owns those widgets, so they are good only as
// long as the window has not been destroyed.
struct PropertiesDialogPrivate {
  MorvekxProviderFactory *provider_factory = nullptr;
  GList *provider_pages = nullptr;
  MorvekPreferences *preferences = nullptr;
  MorvekVfsVolumeManager *volume_manager = nullptr;
  MorvekFile *file = nullptr;

  GtkWidget *notebook = nullptr;
  GtkWidget *icon_button = nullptr;
  // Moves between icon_button and name_box, depending on whether the icon may be changed; update
  // does the moving.
  GtkWidget *icon_image = nullptr;
  GtkWidget *name_box = nullptr;
  GtkWidget *name_entry = nullptr;
  GtkWidget *kind_ebox = nullptr;
  GtkWidget *kind_label = nullptr;
  GtkWidget *openwith_chooser = nullptr;
  GtkWidget *link_label = nullptr;
  GtkWidget *origin_label = nullptr;
  GtkWidget *deleted_label = nullptr;
  GtkWidget *modified_label = nullptr;
  GtkWidget *accessed_label = nullptr;
  GtkWidget *freespace_label = nullptr;
  GtkWidget *volume_image = nullptr;
  GtkWidget *volume_label = nullptr;
  GtkWidget *permissions_chooser = nullptr;

  // Nonzero from the queueing of a rename until rename_idle has returned; schedule_rename uses it
  // to hold back a second one.
  guint rename_idle_id = 0;

  ~PropertiesDialogPrivate();
};

void preferences_date_style_changed(MorvekPreferences *, GParamSpec *, gpointer dialog);

// The file is not released here, because dispose has already given it up through set_file.
PropertiesDialogPrivate::~PropertiesDialogPrivate() {
  if (preferences) {
    g_signal_handlers_disconnect_matched(preferences, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         (gpointer)preferences_date_style_changed, nullptr);
    g_object_unref(preferences);
  }
  // The notebook has its own references to these pages; this drops the ones the list took over
  // from the providers.
  g_list_free_full(provider_pages, g_object_unref);
  if (provider_factory) g_object_unref(provider_factory);
  if (volume_manager) g_object_unref(volume_manager);
  // The queued idle carries a bare pointer to the dialog, so it must not outlive it.
  if (rename_idle_id != 0) g_source_remove(rename_idle_id);
}

void morvek_properties_dialog_dispose(GObject *object);
void morvek_properties_dialog_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec);
void morvek_properties_dialog_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec);
void morvek_properties_dialog_response(GtkDialog *dialog, gint response);
gboolean morvek_properties_dialog_reload(MorvekPropertiesDialog *dialog);

}  // namespace

// Stands outside the unnamed namespace because the type function is public, and ahead of priv_of
// and the handlers because they use the private accessor and the parent class pointer it
// generates.
MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekPropertiesDialog, morvek_properties_dialog, MORVEK_TYPE_ABSTRACT_DIALOG,
                                    PropertiesDialogPrivate)

namespace {

// Takes an untyped pointer so that GObject, GtkDialog and signal handlers can pass theirs without
// a cast. Nothing is checked: the pointer must be a MorvekPropertiesDialog.
PropertiesDialogPrivate *priv_of(gpointer dialog) { return morvek_properties_dialog_get_instance_private(dialog); }

// Goes through the "reload" signal instead of calling update, so it takes the same path as the F5
// key. The new style itself is read in update.
void preferences_date_style_changed(MorvekPreferences *, GParamSpec *, gpointer dialog) {
  gboolean handled = FALSE;
  g_signal_emit(dialog, dialog_signals[RELOAD], 0, &handled);
}

// The bold caption of column 0, following the visibility of its value widget.
GtkWidget *add_caption(GtkTable *table, guint row, const gchar *text, GtkWidget *value) {
  GtkWidget *label = gtk_label_new(text);
  gtk_label_set_attributes(GTK_LABEL(label), morvek_pango_attr_list_bold());
  gtk_misc_set_alignment(GTK_MISC(label), 1.0f, 0.5f);
  gtk_table_attach(table, label, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 3);
  gtk_widget_show(label);
  // The binding runs from value to caption, so code that shows or hides a row touches the value
  // widget alone. Without a value the caption simply stays visible.
  if (value) zub_binding_new(G_OBJECT(value), "visible", G_OBJECT(label), "visible");
  return label;
}

// Shows the widget as well, so a row is visible after construction until update hides it for lack
// of a value.
void add_value(GtkTable *table, guint row, GtkWidget *value) {
  gtk_table_attach(table, value, 1, 2, row, row + 1, GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 3);
  gtk_widget_show(value);
}

// The label comes back unshown; the caller or add_value shows it. Paths are passed
// PANGO_ELLIPSIZE_START so that a narrow window cuts their beginning and the last components,
// which tell files apart, stay readable.
GtkWidget *value_label(gboolean selectable, PangoEllipsizeMode ellipsize) {
  GtkWidget *label = gtk_label_new("");
  gtk_label_set_selectable(GTK_LABEL(label), selectable);
  gtk_label_set_ellipsize(GTK_LABEL(label), ellipsize);
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  return label;
}

// An empty row 12 pixels high that separates groups. With a widget in follow it disappears
// together with that widget; with null it is permanent.
void add_spacer(GtkTable *table, guint row, GtkWidget *follow) {
  GtkWidget *spacer = gtk_alignment_new(0.0f, 0.0f, 0.0f, 0.0f);
  gtk_widget_set_size_request(spacer, -1, 12);
  gtk_table_attach(table, spacer, 0, 2, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
  gtk_widget_show(spacer);
  if (follow) zub_binding_new(G_OBJECT(follow), "visible", G_OBJECT(spacer), "visible");
}

// Shows the label with text, or hides it when there is none.
void set_optional(GtkWidget *label, const gchar *text) {
  // Null alone means absent: an empty string would still show the row. The caption follows through
  // the binding made in add_caption.
  if (text != nullptr) {
    gtk_label_set_text(GTK_LABEL(label), text);
    gtk_widget_show(label);
  } else {
    gtk_widget_hide(label);
  }
}

// Refills the General page and the window title from the current file. It runs when a file is set
// and again on each "changed" signal, so it must be repeatable and must undo what an earlier run
// showed, which is why the branches below both show and hide.
void update(MorvekPropertiesDialog *dialog) {
  PropertiesDialogPrivate *priv = priv_of(dialog);
  MorvekFile *file = priv->file;
  if (file == nullptr) return;
  // The queries below may re-read the file, which replaces its info: never keep the info across them.

  MorvekDateStyle date_style = MORVEK_DATE_STYLE_SIMPLE;
  g_object_get(priv->preferences, "misc-date-style", &date_style, nullptr);

  // Copied because the name is still needed for the entry further down, after queries that may
  // replace the string it came from.
  GCharPtr display_name_copy(g_strdup(morvek_file_get_display_name(file)));
  const gchar *display_name = display_name_copy.get();
  GCharPtr title(g_strdup_printf(_("%s - Properties"), display_name));
  gtk_window_set_title(GTK_WINDOW(dialog), title.get());

  GtkIconTheme *theme = gtk_icon_theme_get_for_screen(gtk_widget_get_screen(GTK_WIDGET(dialog)));
  MorvekIconFactory *factory = morvek_icon_factory_get_for_icon_theme(theme);
  GdkPixbuf *icon = morvek_icon_factory_load_file_icon(factory, file, MORVEK_FILE_ICON_STATE_DEFAULT, 48);
  g_object_unref(factory);
  gtk_image_set_from_pixbuf(GTK_IMAGE(priv->icon_image), icon);
  gtk_window_set_icon(GTK_WINDOW(dialog), icon);
  // The image and the window took their own references, so the one from the factory is given back.
  // The icon may be null, which leaves both without a picture.
  if (icon) g_object_unref(icon);

  // Only a desktop entry that may be written can take a custom icon; then the image is a button.
  g_object_ref(priv->icon_image);
  // Removing the image drops the container's reference. The extra one taken just before keeps the
  // image alive until its new parent has it, and the unref after the branches balances it.
  if (GtkWidget *parent = gtk_widget_get_parent(priv->icon_image))
    gtk_container_remove(GTK_CONTAINER(parent), priv->icon_image);
  if (morvek_file_is_desktop_file(file) && (morvek_file_get_vfs_flags(file) & MORVEK_VFS_FILE_FLAGS_WRITABLE) != 0) {
    gtk_container_add(GTK_CONTAINER(priv->icon_button), priv->icon_image);
    gtk_widget_show(priv->icon_button);
  } else {
    gtk_box_pack_start(GTK_BOX(priv->name_box), priv->icon_image, FALSE, TRUE, 0);
    gtk_widget_hide(priv->icon_button);
  }
  g_object_unref(priv->icon_image);

  // A file that cannot be renamed keeps a read-only entry, whose text can still be selected and
  // copied.
  gtk_editable_set_editable(GTK_EDITABLE(priv->name_entry), morvek_file_is_renameable(file));
  // An equal name leaves the entry alone, so a "changed" signal about something else, such as a
  // new date, does not move the cursor, reset the selection or pull the focus back.
  if (strcmp(display_name, gtk_entry_get_text(GTK_ENTRY(priv->name_entry))) != 0) {
    gtk_entry_set_text(GTK_ENTRY(priv->name_entry), display_name);
    // Has to come before the selection below, since a GtkEntry that gets the focus normally
    // selects its whole text and would override it.
    gtk_widget_grab_focus(priv->name_entry);
    // The stem is what users usually rename; the extension stays out of the selection.
    if (const gchar *dot = strrchr(display_name, '.')) {
      // GTK counts characters while strrchr yields a byte position, so the pointer is converted.
      // For "report.txt" the offset is 6 and "report" is selected; "archive.tar.gz" gives 11 and
      // selects "archive.tar". For ".bashrc" the offset is 0, and the selection made by the focus
      // stays.
      const glong offset = g_utf8_pointer_to_offset(display_name, dot);
      if (offset > 0) gtk_editable_select_region(GTK_EDITABLE(priv->name_entry), 0, gint(offset));
    }
  }

  MorvekVfsMimeInfo *mime_info = morvek_file_get_mime_info(file);
  // Held because the flag and kind queries below may replace the info behind it, while comment
  // still points into this object. It is released once the last text taken from it has been copied
  // into a widget.
  if (mime_info) morvek_vfs_mime_info_ref(mime_info);
  const gchar *comment = mime_info ? morvek_vfs_mime_info_get_comment(mime_info) : nullptr;
  if (comment == nullptr) comment = "";
  const gboolean is_link = (morvek_file_get_vfs_flags(file) & MORVEK_VFS_FILE_FLAGS_SYMLINK) != 0 ||
                           morvek_file_get_kind(file) == MORVEK_VFS_FILE_TYPE_SYMLINK;
  // Tested before is_link, because a link without a target can satisfy both tests and would
  // otherwise read "link to" something.
  if (mime_info && strcmp(morvek_vfs_mime_info_get_name(mime_info), "inode/symlink") == 0) {
    gtk_label_set_text(GTK_LABEL(priv->kind_label), _("broken link"));
  } else if (is_link) {
    GCharPtr text(g_strdup_printf(_("link to %s"), comment));
    gtk_label_set_text(GTK_LABEL(priv->kind_label), text.get());
  } else {
    gtk_label_set_text(GTK_LABEL(priv->kind_label), comment);
  }
  gtk_widget_set_tooltip_text(priv->kind_ebox, mime_info ? morvek_vfs_mime_info_get_name(mime_info) : nullptr);
  if (mime_info) morvek_vfs_mime_info_unref(mime_info);

  // A folder, a link that stays unresolved or a program has no application to choose; hiding the
  // button takes its caption along.
  if (morvek_file_get_kind(file) == MORVEK_VFS_FILE_TYPE_REGULAR && !morvek_file_is_executable(file)) {
    gtk_widget_show(priv->openwith_chooser);
  } else {
    gtk_widget_hide(priv->openwith_chooser);
  }

  GCharPtr link_target;
  if (is_link) {
    GCharPtr target(
        morvek_vfs_info_get_metadata(morvek_file_get_info(file), MORVEK_VFS_METADATA_SYMLINK_TARGET, nullptr));
    // A target is raw bytes in the file name encoding, whereas a label needs valid UTF-8;
    // g_filename_display_name supplies that. If there is no target, link_target stays null and the
    // row is hidden.
    if (target) link_target.reset(g_filename_display_name(target.get()));
  }
  set_optional(priv->link_label, link_target.get());

  GCharPtr original_path(morvek_file_get_original_path(file));
  // The null test is needed because g_filename_display_name does not accept a null name. Files
  // without an original path get no row.
  GCharPtr original_display(original_path ? g_filename_display_name(original_path.get()) : nullptr);
  set_optional(priv->origin_label, original_display.get());
  GCharPtr deleted(morvek_file_get_deletion_date(file, date_style));
  set_optional(priv->deleted_label, deleted.get());
  GCharPtr modified(morvek_file_get_date_string(file, MORVEK_FILE_DATE_MODIFIED, date_style));
  set_optional(priv->modified_label, modified.get());
  GCharPtr accessed(morvek_file_get_date_string(file, MORVEK_FILE_DATE_ACCESSED, date_style));
  set_optional(priv->accessed_label, accessed.get());

  guint64 free_space = 0;
  GCharPtr free_text;
  // Free space is asked for folders alone. For other files, or when the query fails, free_text
  // stays null and the row disappears.
  if (morvek_file_is_directory(file) && morvek_vfs_info_get_free_space(morvek_file_get_info(file), &free_space)) {
    free_text.reset(morvek_vfs_humanize_size(free_space, nullptr, 0));
  }
  set_optional(priv->freespace_label, free_text.get());

  MorvekVfsVolume *volume = nullptr;
  // For an item in the trash no volume is looked up, so volume stays null and the whole volume row
  // is hidden.
  if (morvek_vfs_path_get_scheme(morvek_file_get_path(file)) != MORVEK_VFS_PATH_SCHEME_TRASH) {
    volume = morvek_file_get_volume(file, priv->volume_manager);
  }
  if (volume) {
    const gchar *icon_name = morvek_vfs_volume_lookup_icon_name(volume, theme);
    MorvekIconFactory *volume_factory = morvek_icon_factory_get_for_icon_theme(theme);
    GdkPixbuf *volume_icon = morvek_icon_factory_load_icon(volume_factory, icon_name, 16, FALSE);
    g_object_unref(volume_factory);
    gtk_image_set_from_pixbuf(GTK_IMAGE(priv->volume_image), volume_icon);
    if (volume_icon) g_object_unref(volume_icon);
    gtk_label_set_text(GTK_LABEL(priv->volume_label), morvek_vfs_volume_get_name(volume));
    // Showing or hiding this one label switches the entire row, through the chain of bindings made
    // in the init function.
    gtk_widget_show(priv->volume_label);
  } else {
    gtk_widget_hide(priv->volume_label);
  }
}

void file_changed(MorvekFile *, gpointer dialog) { update(MORVEK_PROPERTIES_DIALOG(dialog)); }
// Destroying the window leads to dispose, which disconnects this handler and drops the file.
void file_destroyed(MorvekFile *, gpointer dialog) { gtk_widget_destroy(GTK_WIDGET(dialog)); }

// Compares the entry with the current name and renames the file if they differ. It returns FALSE
// on every path, so the source runs once and GLib then calls rename_idle_destroyed.
gboolean rename_idle(gpointer user_data) {
  MorvekPropertiesDialog *dialog = MORVEK_PROPERTIES_DIALOG(user_data);
  PropertiesDialogPrivate *priv = priv_of(dialog);
  // The file test comes first on purpose: after dispose there is no file, and the entry may then
  // be gone as well.
  if (priv->file == nullptr || !gtk_widget_is_sensitive(priv->name_entry)) return FALSE;
  MorvekFile *file = priv->file;

  // Byte for byte: two names that collate alike are still two different names on disk.
  const gchar *new_name = gtk_entry_get_text(GTK_ENTRY(priv->name_entry));
  GCharPtr old_name(g_strdup(morvek_file_get_display_name(file)));
  if (strcmp(new_name, old_name.get()) == 0) return FALSE;

  // Renaming can set off signals that close the window or make it let go of its file. These two
  // references keep both objects valid until the function returns.
  morvek::RefPtr<MorvekPropertiesDialog> hold(dialog);
  morvek::RefPtr<MorvekFile> hold_file(file);
  GError *error = nullptr;
  if (!morvek_dialogs_rename_file_from_shown(file, old_name.get(), new_name, &error)) {
    // Restored before the message appears, so that a later focus change finds equal names and does
    // not try the same rename again.
    gtk_entry_set_text(GTK_ENTRY(priv->name_entry), old_name.get());
    morvek_dialogs_show_error(dialog, error, _("Failed to rename \"%s\""), old_name.get());
    g_error_free(error);
  }
  return FALSE;
}

// Runs when the source is destroyed, whether it finished or was removed, so rename_idle_id does
// not keep the id of a dead source.
void rename_idle_destroyed(gpointer dialog) { priv_of(dialog)->rename_idle_id = 0; }

void schedule_rename(MorvekPropertiesDialog *dialog) {
  PropertiesDialogPrivate *priv = priv_of(dialog);
  // Enter followed by a loss of focus asks twice; the second request is dropped while the first is
  // pending. The id also stays set while rename_idle runs, so a focus change caused by its error
  // message queues nothing.
  if (priv->rename_idle_id != 0) return;
  priv->rename_idle_id = g_idle_add_full(G_PRIORITY_DEFAULT, rename_idle, dialog, rename_idle_destroyed);
}

void name_activated(GtkEntry *, gpointer dialog) { schedule_rename(MORVEK_PROPERTIES_DIALOG(dialog)); }

gboolean name_focus_out(GtkWidget *, GdkEventFocus *, gpointer dialog) {
  schedule_rename(MORVEK_PROPERTIES_DIALOG(dialog));
  // FALSE lets the event go on to GtkEntry, whose own focus handling must still run.
  return FALSE;
}

void icon_button_clicked(GtkButton *, gpointer user_data) {
  MorvekPropertiesDialog *dialog = MORVEK_PROPERTIES_DIALOG(user_data);
  PropertiesDialogPrivate *priv = priv_of(dialog);
  if (priv->file == nullptr) return;
  morvek::RefPtr<MorvekFile> file(priv->file);
  GCharPtr title(g_strdup_printf(_("Select an Icon for \"%s\""), morvek_file_get_display_name(file.get())));
  GtkWidget *chooser = zub_icon_chooser_dialog_new(title.get(), GTK_WINDOW(dialog), GTK_STOCK_CANCEL,
                                                   GTK_RESPONSE_CANCEL, GTK_STOCK_OK, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_alternative_button_order(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT, GTK_RESPONSE_CANCEL, -1);
  gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  const gchar *custom_icon = morvek_vfs_info_get_custom_icon(morvek_file_get_info(file.get()));
  // Preselects the icon in use; a null or empty name leaves the chooser without a selection.
  if (custom_icon && *custom_icon) zub_icon_chooser_dialog_set_icon(ZUB_ICON_CHOOSER_DIALOG(chooser), custom_icon);

  // The properties window closes when its file goes, also while the chooser runs its own loop.
  morvek::WidgetHold owner(dialog), held(chooser);
  // Both tests are needed: the first covers a window destroyed during the nested loop, the second
  // a window that is still there but no longer has a file.
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT && !owner.gone() && priv->file != nullptr) {
    GCharPtr icon(zub_icon_chooser_dialog_get_icon(ZUB_ICON_CHOOSER_DIALOG(chooser)));
    GError *error = nullptr;
    if (!morvek_file_set_custom_icon(priv->file, icon.get(), &error)) {
      // Taken off the screen first, so the error message does not compete with a chooser that has
      // already been answered.
      gtk_widget_hide(chooser);
      morvek_dialogs_show_error(dialog, error, _("Failed to change icon of \"%s\""),
                                morvek_file_get_display_name(priv->file));
      g_error_free(error);
    }
  }
  gtk_widget_destroy(chooser);
}

// The single way in and out for the file, used by the property, the public setter and dispose. The
// dialog holds a reference, a watch and two signal handlers for exactly as long as priv->file is
// set, so these have to be taken and released together.
void set_file(MorvekPropertiesDialog *dialog, MorvekFile *file) {
  PropertiesDialogPrivate *priv = priv_of(dialog);
  // Setting the same file again changes nothing and sends no notification. It also makes a
  // repeated dispose harmless, as null equals null.
  if (priv->file == file) return;
  if (priv->file) {
    morvek_file_unwatch(priv->file);
    g_signal_handlers_disconnect_by_func(priv->file, (gpointer)file_changed, dialog);
    g_signal_handlers_disconnect_by_func(priv->file, (gpointer)file_destroyed, dialog);
    // The handlers are already gone here, so a "destroy" signal caused by this release cannot
    // close the window, and the pointer is null before the reference is dropped.
    g_object_unref(std::exchange(priv->file, nullptr));
  }
  if (file) {
    priv->file = MORVEK_FILE(g_object_ref(file));
    morvek_file_watch(file);
    g_signal_connect(file, "changed", G_CALLBACK(file_changed), dialog);
    g_signal_connect(file, "destroy", G_CALLBACK(file_destroyed), dialog);
    update(dialog);

    GList *pages = nullptr;
    // A list of one node on the stack, which spares an allocation. It exists only during this
    // call, so it must not be freed with g_list_free.
    GList file_list = {file, nullptr, nullptr};
    GList *providers =
        morvekx_provider_factory_list_providers(priv->provider_factory, MORVEKX_TYPE_PROPERTY_PAGE_PROVIDER);
    for (GList *lp = providers; lp; lp = lp->next) {
      GList *provided = morvekx_property_page_provider_get_pages(MORVEKX_PROPERTY_PAGE_PROVIDER(lp->data), &file_list);
      // Concatenation takes over the nodes of the provided list, so that list is not freed
      // separately; a provider without pages returns null, which adds nothing.
      pages = g_list_concat(pages, provided);
    }
    g_list_free_full(providers, g_object_unref);

    // Destroying a page takes it out of the notebook. The list still holds a reference, so the
    // pointers stay valid until the next line releases them.
    for (GList *lp = priv->provider_pages; lp; lp = lp->next) gtk_widget_destroy(GTK_WIDGET(lp->data));
    g_list_free_full(std::exchange(priv->provider_pages, nullptr), g_object_unref);
    for (GList *lp = pages; lp; lp = lp->next) {
      GtkWidget *page = GTK_WIDGET(lp->data);
      // The list's reference becomes ours; a floating one is sunk into it.
      if (g_object_is_floating(page)) g_object_ref_sink(page);
      GtkWidget *label = morvekx_property_page_get_label_widget(MORVEKX_PROPERTY_PAGE(page));
      // Appended behind the built-in General, Emblems and Permissions pages. The notebook takes
      // its own reference beside the one in the list.
      gtk_notebook_append_page(GTK_NOTEBOOK(priv->notebook), page, label);
      gtk_widget_show(page);
    }
    priv->provider_pages = pages;

    // Permissions of a trashed item are those of the trash's copy, not of anything the user owns.
    if (morvek_vfs_path_get_scheme(morvek_file_get_path(file)) == MORVEK_VFS_PATH_SCHEME_TRASH) {
      gtk_widget_hide(priv->permissions_chooser);
    } else {
      gtk_widget_show(priv->permissions_chooser);
    }
  }
  // Carries the new file, or null, to the widgets bound to "file". When a file is set this comes
  // after update, so the General page is filled before they react.
  g_object_notify(G_OBJECT(dialog), "file");
}

// Default handler of the "reload" signal. It reports FALSE without a file, so the key press counts
// as unhandled; the page itself is refilled once the file emits "changed".
gboolean morvek_properties_dialog_reload(MorvekPropertiesDialog *dialog) {
  PropertiesDialogPrivate *priv = priv_of(dialog);
  if (priv->file == nullptr) return FALSE;
  morvek_file_reload(priv->file);
  return TRUE;
}

void morvek_properties_dialog_response(GtkDialog *dialog, gint response) {
  if (response == GTK_RESPONSE_CLOSE) {
    gtk_widget_destroy(GTK_WIDGET(dialog));
  } else if (response == GTK_RESPONSE_HELP) {
    morvek_dialogs_show_help(dialog, "working-with-files-and-folders", "file-properties");
  } else if (GTK_DIALOG_CLASS(morvek_properties_dialog_parent_class)->response) {
    // Other responses go to the parent class, whose handler may be unset.
    GTK_DIALOG_CLASS(morvek_properties_dialog_parent_class)->response(dialog, response);
  }
}

void morvek_properties_dialog_dispose(GObject *object) {
  // Before the parent's dispose, which destroys the child widgets: from here on no file signal can
  // reach update, and the bound children get a null file while they still exist. GObject may run
  // dispose more than once; the later calls return early in set_file.
  set_file(MORVEK_PROPERTIES_DIALOG(object), nullptr);
  G_OBJECT_CLASS(morvek_properties_dialog_parent_class)->dispose(object);
}

void morvek_properties_dialog_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  switch (prop_id) {
    case PROP_FILE:
      g_value_set_object(value, priv_of(object)->file);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

void morvek_properties_dialog_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  switch (prop_id) {
    case PROP_FILE:
      // The value only lends the file; set_file takes its own reference. A null object is accepted
      // and clears the file.
      set_file(MORVEK_PROPERTIES_DIALOG(object), MORVEK_FILE(g_value_get_object(value)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

}  // namespace

static void morvek_properties_dialog_class_init(MorvekPropertiesDialogClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->dispose = morvek_properties_dialog_dispose;
  object_class->get_property = morvek_properties_dialog_get_property;
  object_class->set_property = morvek_properties_dialog_set_property;
  GTK_DIALOG_CLASS(klass)->response = morvek_properties_dialog_response;
  klass->reload = morvek_properties_dialog_reload;

  g_object_class_install_property(object_class, PROP_FILE,
                                  g_param_spec_object("file", "file", "file", MORVEK_TYPE_FILE,
                                                      GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

  // G_SIGNAL_ACTION lets the key bindings below emit it. The accumulator stops at the first
  // handler that returns TRUE, and because of G_SIGNAL_RUN_LAST an ordinary connected handler
  // comes before the class's own and can take its place.
  dialog_signals[RELOAD] =
      g_signal_new("reload", G_TYPE_FROM_CLASS(klass), GSignalFlags(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION),
                   G_STRUCT_OFFSET(MorvekPropertiesDialogClass, reload), g_signal_accumulator_true_handled, nullptr,
                   nullptr, G_TYPE_BOOLEAN, 0);

  GtkBindingSet *binding_set = gtk_binding_set_by_class(klass);
  gtk_binding_entry_add_signal(binding_set, GDK_KEY_F5, GdkModifierType(0), "reload", 0);
  gtk_binding_entry_add_signal(binding_set, GDK_KEY_r, GDK_CONTROL_MASK, "reload", 0);
}

// Builds all built-in widgets with no file set. Rows are numbered by a running counter: the name
// is row 0, a spacer row 1, the kind row 2, and so on, so a new row is added by placing its block
// where it belongs.
static void morvek_properties_dialog_init(MorvekPropertiesDialog *dialog) {
  PropertiesDialogPrivate *priv = priv_of(dialog);
  priv->preferences = morvek_preferences_get_default();
  g_signal_connect(priv->preferences, "notify::misc-date-style", G_CALLBACK(preferences_date_style_changed), dialog);
  priv->provider_factory = morvekx_provider_factory_get_default();
  priv->volume_manager = morvek_vfs_volume_manager_get_default();

  gtk_dialog_add_buttons(GTK_DIALOG(dialog), GTK_STOCK_HELP, GTK_RESPONSE_HELP, GTK_STOCK_CLOSE, GTK_RESPONSE_CLOSE,
                         nullptr);
  gtk_dialog_set_has_separator(GTK_DIALOG(dialog), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 420, 430);

  priv->notebook = gtk_notebook_new();
  gtk_container_set_border_width(GTK_CONTAINER(priv->notebook), 6);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), priv->notebook, TRUE, TRUE, 0);
  gtk_widget_show(priv->notebook);

  // Created with a single row; gtk_table_attach enlarges the table as higher rows are used.
  GtkWidget *table_widget = gtk_table_new(1, 2, FALSE);
  GtkTable *table = GTK_TABLE(table_widget);
  gtk_table_set_col_spacings(table, 12);
  gtk_container_set_border_width(GTK_CONTAINER(table), 6);
  gtk_notebook_append_page(GTK_NOTEBOOK(priv->notebook), table_widget, gtk_label_new(_("General")));
  gtk_widget_show(table_widget);

  guint row = 0;
  priv->name_box = gtk_hbox_new(FALSE, 6);
  gtk_table_attach(table, priv->name_box, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 3);
  gtk_widget_show(priv->name_box);
  // Left unshown: the image starts directly in name_box, and update shows the button when it moves
  // the image inside.
  priv->icon_button = gtk_button_new();
  g_signal_connect(priv->icon_button, "clicked", G_CALLBACK(icon_button_clicked), dialog);
  gtk_box_pack_start(GTK_BOX(priv->name_box), priv->icon_button, FALSE, TRUE, 0);
  priv->icon_image = gtk_image_new();
  gtk_box_pack_start(GTK_BOX(priv->name_box), priv->icon_image, FALSE, TRUE, 0);
  gtk_widget_show(priv->icon_image);
  GtkWidget *name_caption = gtk_label_new(_("Name:"));
  gtk_label_set_attributes(GTK_LABEL(name_caption), morvek_pango_attr_list_bold());
  gtk_misc_set_alignment(GTK_MISC(name_caption), 1.0f, 0.5f);
  gtk_box_pack_end(GTK_BOX(priv->name_box), name_caption, TRUE, TRUE, 0);
  gtk_widget_show(name_caption);

  priv->name_entry = gtk_entry_new();
  // Read-only until update knows whether the file can be renamed.
  gtk_editable_set_editable(GTK_EDITABLE(priv->name_entry), FALSE);
  g_signal_connect(priv->name_entry, "activate", G_CALLBACK(name_activated), dialog);
  g_signal_connect(priv->name_entry, "focus-out-event", G_CALLBACK(name_focus_out), dialog);
  add_value(table, row, priv->name_entry);
  ++row;

  // The first spacer follows the kind caption, which is always shown.
  GtkWidget *kind_caption_holder = nullptr;
  // Reserves row 1 now, although the spacer is attached further down, because the caption it
  // follows does not exist until row 2 has been built.
  const guint spacer_row = row++;

  priv->kind_label = value_label(TRUE, PANGO_ELLIPSIZE_END);
  gtk_widget_show(priv->kind_label);
  priv->kind_ebox = gtk_event_box_new();
  // Without a visible window the box draws nothing of its own; it is there to carry the tooltip
  // with the MIME type name that update sets.
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(priv->kind_ebox), FALSE);
  gtk_event_box_set_above_child(GTK_EVENT_BOX(priv->kind_ebox), TRUE);
  gtk_container_add(GTK_CONTAINER(priv->kind_ebox), priv->kind_label);
  kind_caption_holder = add_caption(table, row, _("Kind:"), priv->kind_ebox);
  add_value(table, row++, priv->kind_ebox);
  add_spacer(table, spacer_row, kind_caption_holder);

  priv->openwith_chooser = morvek_chooser_button_new();
  zub_binding_new(G_OBJECT(dialog), "file", G_OBJECT(priv->openwith_chooser), "file");
  add_caption(table, row, _("Open With:"), priv->openwith_chooser);
  // The caption was given the same row; the counter moves on only here, with the value. Swapping
  // the two calls would put the caption one row too low.
  add_value(table, row++, priv->openwith_chooser);

  priv->link_label = value_label(TRUE, PANGO_ELLIPSIZE_START);
  add_caption(table, row, _("Link Target:"), priv->link_label);
  add_value(table, row++, priv->link_label);

  priv->origin_label = value_label(TRUE, PANGO_ELLIPSIZE_START);
  add_caption(table, row, _("Original Path:"), priv->origin_label);
  add_value(table, row++, priv->origin_label);

  add_spacer(table, row++, nullptr);

  priv->deleted_label = value_label(TRUE, PANGO_ELLIPSIZE_NONE);
  add_caption(table, row, _("Deleted:"), priv->deleted_label);
  add_value(table, row++, priv->deleted_label);

  priv->modified_label = value_label(TRUE, PANGO_ELLIPSIZE_NONE);
  add_caption(table, row, _("Modified:"), priv->modified_label);
  add_value(table, row++, priv->modified_label);

  priv->accessed_label = value_label(TRUE, PANGO_ELLIPSIZE_NONE);
  add_caption(table, row, _("Accessed:"), priv->accessed_label);
  add_value(table, row++, priv->accessed_label);

  add_spacer(table, row++, nullptr);

  GtkWidget *size_label = morvek_size_label_new();
  // This label follows the file by itself, which is why update has no code for the size.
  zub_binding_new(G_OBJECT(dialog), "file", G_OBJECT(size_label), "file");
  add_caption(table, row, _("Size:"), size_label);
  add_value(table, row++, size_label);

  GtkWidget *volume_box = gtk_hbox_new(FALSE, 6);
  priv->volume_image = gtk_image_new();
  gtk_box_pack_start(GTK_BOX(volume_box), priv->volume_image, FALSE, TRUE, 0);
  priv->volume_label = value_label(TRUE, PANGO_ELLIPSIZE_NONE);
  gtk_box_pack_start(GTK_BOX(volume_box), priv->volume_label, TRUE, TRUE, 0);
  add_caption(table, row, _("Volume:"), volume_box);
  add_value(table, row++, volume_box);
  // Bound after the row is shown, so that the hidden label hides the whole row from the start.
  zub_binding_new(G_OBJECT(priv->volume_label), "visible", G_OBJECT(priv->volume_image), "visible");
  // Completes the chain: the image follows volume_label, the box follows the image, and the
  // caption follows the box through add_caption. A change to volume_label thus reaches all four
  // widgets.
  zub_binding_new(G_OBJECT(priv->volume_image), "visible", G_OBJECT(volume_box), "visible");

  priv->freespace_label = value_label(TRUE, PANGO_ELLIPSIZE_NONE);
  add_caption(table, row, _("Free Space:"), priv->freespace_label);
  add_value(table, row++, priv->freespace_label);

  add_spacer(table, row++, nullptr);

  GtkWidget *emblems = morvek_emblem_chooser_new();
  zub_binding_new(G_OBJECT(dialog), "file", G_OBJECT(emblems), "file");
  gtk_notebook_append_page(GTK_NOTEBOOK(priv->notebook), emblems, gtk_label_new(_("Emblems")));
  gtk_widget_show(emblems);

  priv->permissions_chooser = morvek_permissions_chooser_new();
  // The binding supplies the file, while set_file decides about visibility, hiding the page for
  // items in the trash.
  zub_binding_new(G_OBJECT(dialog), "file", G_OBJECT(priv->permissions_chooser), "file");
  gtk_notebook_append_page(GTK_NOTEBOOK(priv->notebook), priv->permissions_chooser, gtk_label_new(_("Permissions")));
  gtk_widget_show(priv->permissions_chooser);

  gtk_widget_grab_focus(priv->name_entry);
}

GtkWidget *morvek_properties_dialog_new(void) {
  return GTK_WIDGET(g_object_new(MORVEK_TYPE_PROPERTIES_DIALOG, nullptr));
}

// The file is lent without a new reference, so a caller that keeps it must take one. The result is
// null when no file is set.
MorvekFile *morvek_properties_dialog_get_file(MorvekPropertiesDialog *dialog) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_PROPERTIES_DIALOG(dialog), nullptr);
  return priv_of(dialog)->file;
}

// Does the same as setting the "file" property; null clears the file.
void morvek_properties_dialog_set_file(MorvekPropertiesDialog *dialog, MorvekFile *file) {
  MK_RETURN_IF_FAIL(MORVEK_IS_PROPERTIES_DIALOG(dialog));
  MK_RETURN_IF_FAIL(file == NULL || MORVEK_IS_FILE(file));
  set_file(dialog, file);
}
