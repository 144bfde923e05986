/*
 * Shows the keys of a desktop entry file as a form and writes a field back when Enter is pressed
 * in it, focus leaves it or its button is toggled. Data comes in through the file_changed slot,
 * which loads the file, fills the fields and shows those that suit the entry's type. It goes out
 * through the widget signals, which call save for the one widget concerned. The strings last read
 * or written link both directions: a change report with nothing new for an entry leaves that entry
 * alone. The instance init builds the widgets, so they exist before a file can be set.
 */
#include "extensions/plugin-types.h"
#include "plugins/apr/desktop-page.h"

#include <glib/gi18n-lib.h>
#include <unistd.h>

#include <memory>

#include "dialogs/dialogs.h"
#include "widgets/binding.h"
#include "util/ref-ptr.h"
#include "vfs/desktop-file.h"

namespace {

using morvek::GCharPtr;

constexpr const gchar kGroup[] = "Desktop Entry";

GType desktop_page_type;
gpointer parent_class;

// Lets a unique_ptr free the key file on each way out of a function, including the early return
// after a failed load.
struct KeyFileDeleter {
  void operator()(GKeyFile *key_file) const { g_key_file_free(key_file); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileDeleter>;

// The local path of the page's file, or NULL.
gchar *dup_local_path(MorvekAprAbstractPage *page) {
  // The result is NULL when the page has no file, the file gives no URI, or the URI does not
  // convert to a local path. The caller frees it.
  MorvekxFileInfo *file = morvek_apr_abstract_page_get_file(page);
  if (file == nullptr) return nullptr;
  GCharPtr uri(morvekx_file_info_get_uri(file));
  return uri ? g_filename_from_uri(uri.get(), nullptr, nullptr) : nullptr;
}

// The label keeps its own reference to the attribute list, so the local one is dropped. An
// alignment of 1.0 pushes the text to the right, next to its field, and 0.5 centres it vertically.
GtkWidget *bold_label(const gchar *text) {
  GtkWidget *label = gtk_label_new(text);
  PangoAttrList *attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  gtk_label_set_attributes(GTK_LABEL(label), attributes);
  pango_attr_list_unref(attributes);
  gtk_misc_set_alignment(GTK_MISC(label), 1.0f, 0.5f);
  return label;
}

// label names each of the targets for assistive technologies.
void relate_label(GtkWidget *label, std::initializer_list<GtkWidget *> targets) {
  // ATK does not derive one direction from the other, so each pair is entered twice: LABELLED_BY
  // on the target and LABEL_FOR on the label. Both the relation set and the new relation arrive
  // with a reference that must be dropped after the add.
  AtkObject *label_object = gtk_widget_get_accessible(label);
  for (GtkWidget *target : targets) {
    AtkObject *target_object = gtk_widget_get_accessible(target);
    AtkRelationSet *set = atk_object_ref_relation_set(target_object);
    AtkRelation *relation = atk_relation_new(&label_object, 1, ATK_RELATION_LABELLED_BY);
    atk_relation_set_add(set, relation);
    g_object_unref(relation);
    g_object_unref(set);

    set = atk_object_ref_relation_set(label_object);
    relation = atk_relation_new(&target_object, 1, ATK_RELATION_LABEL_FOR);
    atk_relation_set_add(set, relation);
    g_object_unref(relation);
    g_object_unref(set);
  }
}

// The tab label is a widget of its own that the dialog shows; it is replaced only when the text
// really changes.
void set_page_label(MorvekAprDesktopPage *page, const gchar *text) {
  // g_strcmp0 accepts NULL, so a page that has no label yet compares as different from a text.
  if (g_strcmp0(morvekx_property_page_get_label(MORVEKX_PROPERTY_PAGE(page)), text) != 0)
    morvekx_property_page_set_label(MORVEKX_PROPERTY_PAGE(page), text);
}

// gtk_widget_get_toplevel returns the topmost ancestor even when that is no window, hence the test
// before the cast to GTK_WINDOW. The dialog runs a nested main loop, so other callbacks, those of
// this page among them, can run before this returns.
void report_save_failure(MorvekAprDesktopPage *page, const gchar *path, const gchar *message) {
  GtkWidget *toplevel = gtk_widget_get_toplevel(GTK_WIDGET(page));
  GtkWidget *dialog = gtk_message_dialog_new(gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
                                             GtkDialogFlags(GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_MODAL),
                                             GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, _("Failed to save \"%s\"."), path);
  // The message goes through "%s" so that a percent sign in it is not taken as a format.
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s.", message);
  // The properties dialog may close meanwhile and take this one with it.
  morvek::WidgetHold held(dialog);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// Writes the value of one widget into the entry: the user's own launcher through a temporary
// file beside it, any other writable one in place, so that its owner and hard links stay.
void save(MorvekAprDesktopPage *page, GtkWidget *widget) {
  // Without a local path there is nothing to write to, and the remembered texts stay as they were.
  GCharPtr path(dup_local_path(MORVEK_APR_ABSTRACT_PAGE(page)));
  if (!path) return;

  const gchar *key = nullptr;
  const gchar *value = nullptr;
  // Records the entry's text as the last known one before the write, so that the change report
  // caused by the write finds nothing new and does not reset the entry. If the write fails, the
  // next report finds the file's value different from the record and shows it again. value points
  // into the entry's own buffer and is not freed here.
  auto remember = [&](gchar **last, const gchar *name) {
    value = gtk_entry_get_text(GTK_ENTRY(widget));
    g_free(*last);
    *last = g_strdup(value);
    key = name;
  };
  if (widget == page->description_entry)
    remember(&page->description_text, "GenericName");
  else if (widget == page->comment_entry)
    remember(&page->comment_text, "Comment");
  else if (widget == page->command_entry)
    remember(&page->command_text, "Exec");
  else if (widget == page->url_entry)
    remember(&page->url_text, "URL");
  else if (widget == page->snotify_button || widget == page->terminal_button) {
    // The buttons need no remembered text: set_check applies the file's state on each update.
    key = widget == page->snotify_button ? "StartupNotify" : "Terminal";
    value = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget)) ? "true" : "false";
  } else {
    return;
  }

  // The library writes the translation for the user's most preferred language that the entry
  // already has, else the untranslated key, keeping every other key, translation and comment.
  GError *error = nullptr;
  // On failure the typed text stays in the entry and the user is told why; the error belongs to
  // this function and is freed after the dialog closes.
  if (!_morvek_vfs_desktop_file_set_value(path.get(), key, value, &error)) {
    report_save_failure(page, path.get(), error->message);
    g_error_free(error);
  }
}

// An entry is not editable when the file was found unwritable, and then nothing is saved.
void entry_activate(GtkWidget *entry, MorvekAprDesktopPage *page) {
  if (gtk_editable_get_editable(GTK_EDITABLE(entry))) save(page, entry);
}

gboolean entry_focus_out(GtkWidget *entry, GdkEventFocus *, MorvekAprDesktopPage *page) {
  if (gtk_editable_get_editable(GTK_EDITABLE(entry))) save(page, entry);
  // FALSE lets the event travel on, which GtkEntry needs for its own focus handling.
  return FALSE;
}

// Reached when the user toggles a button; set_check blocks this handler while it applies the
// file's state.
void button_toggled(GtkWidget *button, MorvekAprDesktopPage *page) { save(page, button); }

// Shows value in entry when it differs from the last known text; an unchanged key leaves the entry
// (and whatever is being typed in it) alone.
void update_entry(GtkWidget *entry, gchar **last, gchar *value) {
  // Takes ownership of value: it is either kept as the new last text or freed. NULL stands for a
  // missing key and differs from an empty string. For example, with "vim" remembered and the key
  // now gone, the entry is cleared and NULL is remembered; a second update then compares NULL with
  // NULL and touches nothing.
  if (g_strcmp0(*last, value) != 0) {
    gtk_entry_set_text(GTK_ENTRY(entry), value != nullptr ? value : "");
    g_free(*last);
    *last = value;
  } else {
    g_free(value);
  }
}

void set_check(MorvekAprDesktopPage *page, GtkWidget *button, GKeyFile *key_file, const gchar *key) {
  // A key that is missing or not a boolean reads as FALSE, so the box is unchecked.
  const gboolean active = g_key_file_get_boolean(key_file, kGroup, key, nullptr);
  // Setting the state emits "toggled" when it changes; unblocked, that would make button_toggled
  // write the file while it is only being displayed.
  g_signal_handlers_block_by_func(button, reinterpret_cast<gpointer>(button_toggled), page);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), active);
  g_signal_handlers_unblock_by_func(button, reinterpret_cast<gpointer>(button_toggled), page);
}

void set_visible(GtkWidget *widget, bool visible) {
  if (visible)
    gtk_widget_show(widget);
  else
    gtk_widget_hide(widget);
}

// Runs for a newly set file and again for each change of it. It takes the file from the page,
// through dup_local_path, and not from the signal's argument.
void desktop_page_file_changed(MorvekAprAbstractPage *abstract_page, MorvekxFileInfo *) {
  MorvekAprDesktopPage *page = MORVEK_APR_DESKTOP_PAGE(abstract_page);
  GCharPtr path(dup_local_path(abstract_page));
  KeyFilePtr key_file(g_key_file_new());
  // With no path or an unreadable entry the fields are hidden, but their contents and the
  // remembered texts stay in step, so a later successful load can go on comparing them.
  if (!path || !_morvek_vfs_desktop_file_load(key_file.get(), path.get(), G_KEY_FILE_NONE, nullptr)) {
    set_page_label(page, _("Unknown"));
    for (GtkWidget *widget : {page->description_entry, page->command_entry, page->url_entry, page->comment_entry,
                              page->snotify_button, page->terminal_button})
      gtk_widget_hide(widget);
    return;
  }

  // An entry without a Type is treated as an application.
  GCharPtr type(g_key_file_get_string(key_file.get(), kGroup, "Type", nullptr));
  if (!type) type.reset(g_strdup("Application"));
  const bool is_application = strcmp(type.get(), "Application") == 0;
  const bool is_link = strcmp(type.get(), "Link") == 0;
  // Another type is shown by its raw name: for "Directory" the tab reads "Directory" and only the
  // description and the comment are visible.
  set_page_label(page, is_application ? _("Launcher") : is_link ? _("Link") : type.get());

  // A NULL locale selects the translation for the user's current languages, falling back to the
  // untranslated key. update_entry takes over the returned string.
  update_entry(page->description_entry, &page->description_text,
               g_key_file_get_locale_string(key_file.get(), kGroup, "GenericName", nullptr, nullptr));
  update_entry(page->comment_entry, &page->comment_text,
               g_key_file_get_locale_string(key_file.get(), kGroup, "Comment", nullptr, nullptr));
  gtk_widget_show(page->description_entry);
  gtk_widget_show(page->comment_entry);

  // Only the keys that suit the type are read; the fields of the other type keep their old
  // contents while hidden.
  if (is_application) {
    update_entry(page->command_entry, &page->command_text,
                 g_key_file_get_string(key_file.get(), kGroup, "Exec", nullptr));
    set_check(page, page->snotify_button, key_file.get(), "StartupNotify");
    set_check(page, page->terminal_button, key_file.get(), "Terminal");
  } else if (is_link) {
    update_entry(page->url_entry, &page->url_text, g_key_file_get_string(key_file.get(), kGroup, "URL", nullptr));
  }
  set_visible(page->command_entry, is_application);
  set_visible(page->snotify_button, is_application);
  set_visible(page->terminal_button, is_application);
  set_visible(page->url_entry, is_link);

  // Checked anew on each update, so a change of permissions takes effect with the next report. A
  // read-only file leaves its texts selectable for copying, while the two buttons are greyed out.
  const bool writable = access(path.get(), W_OK) == 0;
  for (GtkWidget *entry : {page->description_entry, page->command_entry, page->url_entry, page->comment_entry})
    gtk_editable_set_editable(GTK_EDITABLE(entry), writable);
  gtk_widget_set_sensitive(page->snotify_button, writable);
  gtk_widget_set_sensitive(page->terminal_button, writable);
}

// Only the remembered strings are freed here; the widgets are children of the page and go with the
// container.
void desktop_page_finalize(GObject *object) {
  MorvekAprDesktopPage *page = MORVEK_APR_DESKTOP_PAGE(object);
  g_free(page->description_text);
  g_free(page->command_text);
  g_free(page->url_text);
  g_free(page->comment_text);
  G_OBJECT_CLASS(parent_class)->finalize(object);
}

void desktop_page_class_init(gpointer klass, gpointer) {
  parent_class = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = desktop_page_finalize;
  MORVEK_APR_ABSTRACT_PAGE_CLASS(klass)->file_changed = desktop_page_file_changed;
}

// Lays out seven rows: 0 to 3 hold the entries, 4 is the gap, and 5 and 6 hold the two option
// buttons.
void desktop_page_init(GTypeInstance *instance, gpointer) {
  MorvekAprDesktopPage *page = reinterpret_cast<MorvekAprDesktopPage *>(instance);
  gtk_container_set_border_width(GTK_CONTAINER(page), 12);

  GtkWidget *table = gtk_table_new(7, 2, FALSE);
  gtk_table_set_col_spacings(GTK_TABLE(table), 12);
  // The distance between rows comes from the 3 pixels of padding above and below each child, 6
  // between neighbours. GtkTable skips the padding of hidden children, so a hidden row leaves no
  // gap, which row spacing would.
  gtk_table_set_row_spacings(GTK_TABLE(table), 0);
  gtk_container_add(GTK_CONTAINER(page), table);
  gtk_widget_show(table);

  // A null label leaves the first column free, as for the check buttons, which share the
  // "Options:" title.
  auto attach = [&](GtkWidget *label, GtkWidget *field, guint row) {
    if (label != nullptr) {
      gtk_table_attach(GTK_TABLE(table), label, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 3);
      gtk_widget_show(label);
    }
    gtk_table_attach(GTK_TABLE(table), field, 1, 2, row, row + 1, GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL, 0,
                     3);
    gtk_widget_show(field);
  };
  auto add_entry = [&](const gchar *label_text, const gchar *tooltip, guint row) {
    GtkWidget *label = bold_label(label_text);
    GtkWidget *entry = gtk_entry_new();
    gtk_widget_set_tooltip_text(entry, tooltip);
    g_signal_connect(entry, "activate", G_CALLBACK(entry_activate), page);
    g_signal_connect(entry, "focus-out-event", G_CALLBACK(entry_focus_out), page);
    attach(label, entry, row);
    relate_label(label, {entry});
    // Ties the label's visibility to the entry's, so the file_changed slot only has to show or
    // hide the entry.
    zub_binding_new(G_OBJECT(entry), "visible", G_OBJECT(label), "visible");
    return entry;
  };
  auto add_check = [&](const gchar *mnemonic, const gchar *tooltip, guint row) {
    GtkWidget *button = gtk_check_button_new_with_mnemonic(mnemonic);
    gtk_widget_set_tooltip_text(button, tooltip);
    g_signal_connect(button, "toggled", G_CALLBACK(button_toggled), page);
    attach(nullptr, button, row);
    return button;
  };

  page->description_entry = add_entry(
      _("Description:"), _("The generic name of the entry, for example \"Web Browser\" in case of Firefox."), 0);
  page->command_entry = add_entry(_("Command:"), _("The program to execute, possibly with arguments."), 1);
  page->url_entry = add_entry(_("URL:"), _("The URL to access."), 2);
  page->comment_entry = add_entry(_("Comment:"),
                                  _("Tooltip for the entry, for example \"View sites on the Internet\" in case of "
                                    "Firefox. Should not be redundant with the name or the description."),
                                  3);
  // The fifth row stays empty and sets the options apart.
  gtk_table_set_row_spacing(GTK_TABLE(table), 4, 24);

  GtkWidget *options = bold_label(_("Options:"));
  gtk_table_attach(GTK_TABLE(table), options, 0, 1, 5, 6, GTK_FILL, GTK_FILL, 0, 3);
  gtk_widget_show(options);
  page->snotify_button = add_check(_("Use _startup notification"),
                                   _("Select this option to enable startup notification when the command is run "
                                     "from the file manager or the menu. Not every application supports startup "
                                     "notification."),
                                   5);
  page->terminal_button =
      add_check(_("Run in _terminal"), _("Select this option to run the command in a terminal window."), 6);
  // One title names both buttons for assistive technologies.
  relate_label(options, {page->snotify_button, page->terminal_button});
  // Following one button is enough, because the slot shows and hides both together.
  zub_binding_new(G_OBJECT(page->snotify_button), "visible", G_OBJECT(options), "visible");
}

}  // namespace

GType morvek_apr_desktop_page_get_type(void) { return desktop_page_type; }

void morvek_apr_desktop_page_register_type(MorvekxProviderPlugin *plugin) {
  // The parent type is looked up here, so the abstract page must be registered before this call.
  desktop_page_type = morvekx::register_plugin_class(plugin, MORVEK_APR_TYPE_ABSTRACT_PAGE, "MorvekAprDesktopPage",
                                                     sizeof(MorvekAprDesktopPageClass), desktop_page_class_init,
                                                     sizeof(MorvekAprDesktopPage), desktop_page_init);
}
