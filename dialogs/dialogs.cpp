/*
 * Builds and runs the modal dialogs of the program: error messages, name prompts, the about box,
 * the questions of a file job, and the launch of help pages in a browser. A dialog function
 * shortens its texts, assembles the widgets, blocks in gtk_dialog_run and turns the GTK response
 * into its own result, with a closed or destroyed dialog counting as a cancel. A rename passes
 * from the prompt to a choice between two ways of renaming: one that works on the raw bytes of the
 * name, and the ordinary one for names that are valid UTF-8. Because gtk_dialog_run spins the main
 * loop, objects needed after it are held by a reference or copied before it.
 */
#include "dialogs/dialogs.h"

#include <glib/gi18n-lib.h>
#include <unistd.h>

#include <clocale>
#include <cstdarg>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "browser/gtk-extensions.h"
#include "browser/icon-factory.h"
#include "browser/preferences.h"
#include "browser/util.h"
#include "util/check.h"
#include "util/ref-ptr.h"
#include "util/util.h"
#include "vfs/extra-resource.h"
#include "vfs/io-local.h"
#include "vfs/path.h"
#include "vfs/mime-handler.h"

using morvek::GCharPtr;
using morvek::GErrorPtr;
using morvek::RefPtr;

namespace {

constexpr guint kLicenseGpl = 1;
// The bits that have a button in morvek_dialogs_show_job_ask, which complains about a choice
// outside this mask. A new response needs both a bit here and a row in the button table there.
constexpr guint kAllResponses = MORVEK_VFS_JOB_RESPONSE_YES | MORVEK_VFS_JOB_RESPONSE_YES_ALL |
                                MORVEK_VFS_JOB_RESPONSE_NO | MORVEK_VFS_JOB_RESPONSE_CANCEL |
                                MORVEK_VFS_JOB_RESPONSE_NO_ALL | MORVEK_VFS_JOB_RESPONSE_RETRY;

// Lets every label below widget wrap, inside a word too: a file name without blanks would
// otherwise stretch the dialog past the screen and push its buttons out of sight.
void wrap_labels(GtkWidget *widget) {
  if (GTK_IS_LABEL(widget)) {
    gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(widget), PANGO_WRAP_WORD_CHAR);
  } else if (GTK_IS_CONTAINER(widget)) {
    GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
    // The recursion goes through nested boxes and tables, so a label is reached at whatever depth
    // it is packed.
    for (GList *l = children; l; l = l->next) wrap_labels(GTK_WIDGET(l->data));
    // The list belongs to the caller of gtk_container_get_children, the widgets in it do not, so
    // only the list is freed.
    g_list_free(children);
  }
}

// A message names files by their whole paths, and a path can be thousands of characters long:
// wrapped, it made a dialog taller than the screen, its buttons out of reach. The middle of an
// overlong text gives way; its start and its end, which name the place and the file, stay.
constexpr glong kMaxShownCharacters = 800;

// Returns text as valid UTF-8 of at most 801 characters: a text of 1000 keeps its first 400 and
// last 400 with an ellipsis between them, while one of exactly 800 comes back whole. The repair
// comes first because the offset functions below need valid UTF-8, and counting in characters
// means a cut never splits a multi-byte sequence.
std::string fit_for_dialog(std::string_view text) {
  GCharPtr valid(g_utf8_make_valid(text.data(), gssize(text.size())));
  const glong length = g_utf8_strlen(valid.get(), -1);
  if (length <= kMaxShownCharacters) return valid.get();
  const gchar *head_end = g_utf8_offset_to_pointer(valid.get(), kMaxShownCharacters / 2);
  const gchar *tail = g_utf8_offset_to_pointer(valid.get(), length - kMaxShownCharacters / 2);
  return std::string(valid.get(), size_t(head_end - valid.get())) + "\u2026" + tail;
}

// Runs dialog and destroys it. The reference keeps the object valid when the dialog dies during
// the run (its parent destroyed under it), so that the destruction below never hits freed memory.
gint run_and_destroy(GtkWidget *dialog, bool wrap = true) {
  // Must happen after the caller has packed its widgets, since only labels that already exist are
  // reached.
  if (wrap) wrap_labels(gtk_dialog_get_content_area(GTK_DIALOG(dialog)));
  g_object_ref(dialog);
  // Yields GTK_RESPONSE_NONE when the dialog is destroyed during the run. That value is negative,
  // like those for Cancel and for closing the window, so callers can test the sign alone.
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  g_object_unref(dialog);
  return response;
}

// The icon of file at size pixels from the factory of the icon theme of screen.
GdkPixbuf *load_file_icon(GdkScreen *screen, MorvekFile *file, gint size) {
  MorvekIconFactory *icon_factory = morvek_icon_factory_get_for_icon_theme(gtk_icon_theme_get_for_screen(screen));
  GdkPixbuf *icon = morvek_icon_factory_load_file_icon(icon_factory, file, MORVEK_FILE_ICON_STATE_DEFAULT, size);
  // The reference to the factory is given back at once; the icon goes to the caller, who has to
  // release it.
  g_object_unref(icon_factory);
  return icon;
}

GtkWidget *file_image(GdkScreen *screen, MorvekFile *file, gint size) {
  GdkPixbuf *icon = load_file_icon(screen, file, size);
  GtkWidget *image = gtk_image_new_from_pixbuf(icon);
  // The image holds its own reference to the pixbuf. Without an icon the image is simply empty,
  // and there is nothing to release.
  if (icon) g_object_unref(icon);
  return image;
}

GtkWidget *aligned_label(const gchar *text) {
  GtkWidget *label = gtk_label_new(text);
  // Flush left and centred vertically, so that labels stacked in a table column line up.
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  return label;
}

// The name on disk for new_name, typed over display_name, the shown form of the name raw on disk
// that is no valid UTF-8 (each stray byte shown as U+FFFD): what the user left as it was at the
// start and at the end keeps its bytes, the edited middle is taken as typed. Empty when raw does
// not show as display_name.
std::string raw_new_name(const gchar *raw, const gchar *display_name, const gchar *new_name) {
  // One character as shown, with the half-open byte range [begin, end) it stands for in raw. The
  // two lengths differ for a stray byte: three bytes shown, one on disk.
  struct Unit {
    std::string shown;
    size_t begin, end;
  };
  std::vector<Unit> units;
  const size_t length = strlen(raw);
  for (size_t at = 0; at < length;) {
    const gunichar c = g_utf8_get_char_validated(raw + at, gssize(length - at));
    // The two values mean an invalid sequence and one cut off at the end of the string. In both
    // cases a single byte is consumed, giving one U+FFFD per stray byte; the comparison with
    // display_name below depends on this count.
    if (c == gunichar(-1) || c == gunichar(-2)) {
      units.push_back({"\xEF\xBF\xBD", at, at + 1});
      ++at;
    } else {
      const size_t next = size_t(g_utf8_next_char(raw + at) - raw);
      units.push_back({std::string(raw + at, next - at), at, next});
      at = next;
    }
  }
  std::string shown;
  for (const Unit &u : units) shown += u.shown;
  // If the shown form was made in some other way, the units cannot be mapped back to bytes, and
  // the empty result sends the caller to the ordinary rename.
  if (shown != display_name) return {};
  const std::string text = new_name;
  size_t head = 0, head_bytes = 0;
  // head_bytes grows only by bytes that matched, so it never passes the end of text and compare
  // cannot throw. At the very end of text the compare sees an empty piece, which differs from
  // every unit, and the loop stops.
  while (head < units.size() && text.compare(head_bytes, units[head].shown.size(), units[head].shown) == 0)
    head_bytes += units[head++].shown.size();
  size_t tail = units.size(), tail_bytes = 0;
  while (tail > head) {
    const std::string &piece = units[tail - 1].shown;
    // The size test keeps the tail from claiming bytes the head already took. With "aaa" shortened
    // to "aa", the head matches two units and the third finds 2 < 2 + 0 + 1, so it is dropped;
    // without the test the length of the middle below would wrap around.
    if (text.size() < head_bytes + tail_bytes + piece.size() ||
        text.compare(text.size() - tail_bytes - piece.size(), piece.size(), piece) != 0)
      break;
    tail_bytes += piece.size();
    --tail;
  }
  // For raw "a\xFFb.txt" with the b changed to c, the head covers two units (2 bytes on disk, 4 in
  // text) and the tail the four of ".txt". Bytes 0 to 2 and 3 to 7 of raw are kept, the middle is
  // the one byte "c", and the result is "a\xFFc.txt" with its stray byte intact.
  const size_t keep_head = head > 0 ? units[head - 1].end : 0;
  const size_t keep_tail = tail < units.size() ? units[tail].begin : length;
  return std::string(raw, keep_head) + text.substr(head_bytes, text.size() - head_bytes - tail_bytes) +
         std::string(raw + keep_tail, length - keep_tail);
}

// Renames a local file to a name on disk given as bytes.
bool rename_to_bytes(MorvekFile *file, const std::string &fs_name, GError **error) {
  MorvekVfsPath *parent = morvek_vfs_path_get_parent(morvek_file_get_path(file));
  // The name must denote an entry in the same folder: a slash or one of the dot names would lead
  // elsewhere, and a path without a parent has no folder to be renamed in.
  if (fs_name.empty() || fs_name.find('/') != std::string::npos || fs_name == "." || fs_name == ".." ||
      parent == nullptr) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, _("Invalid file name"));
    return false;
  }
  MorvekVfsPath *path = morvek_vfs_path_relative(parent, fs_name.c_str());
  GCharPtr source(morvek_vfs_path_dup_string(morvek_file_get_path(file)));
  GCharPtr target(morvek_vfs_path_dup_string(path));
  // The order matters: the file object is moved to the new path only once the rename on disk has
  // succeeded. The first step that fails fills error, and the second is then not tried.
  const bool ok = _morvek_vfs_io_local_rename_noreplace(source.get(), target.get(), error) &&
                  morvek_file_follow_move(file, path, error);
  morvek_vfs_path_unref(path);
  return ok;
}

// White space after the colon (or the empty line) does not belong to the secondary text.
const gchar *skip_space(const gchar *s) {
  while (*s && g_ascii_isspace(*s)) ++s;
  return s;
}

// The logo drawn in code, for an installation without its image files: a folder in two blues.
GdkPixbuf *fallback_logo() {
  constexpr int kSize = 64;
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kSize, kSize);
  // A new pixbuf has undefined contents, and the loop below skips the pixels outside the folder,
  // so these must be made transparent first.
  gdk_pixbuf_fill(pixbuf, 0x00000000);
  // Rows may be padded, so a row is found by the stride and not by 64 * 4 bytes.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar *pixels = gdk_pixbuf_get_pixels(pixbuf);
  // Takes a colour packed as 0xRRGGBBAA, the order in which the four bytes of a pixel lie in
  // memory: 0x1f4f8fff is stored as 1f, 4f, 8f, ff.
  auto put = [&](int x, int y, guint32 rgba) {
    guchar *p = pixels + y * stride + x * 4;
    p[0] = rgba >> 24;
    p[1] = (rgba >> 16) & 0xff;
    p[2] = (rgba >> 8) & 0xff;
    p[3] = rgba & 0xff;
  };
  for (int y = 10; y < 58; ++y)
    for (int x = 4; x < 60; ++x) {
      // The tab covers rows 10 to 17 and columns 4 to 27; the body covers rows 18 to 57 over the
      // full width, columns 4 to 59.
      const bool tab = y < 18 && x < 28;
      const bool body = y >= 18;
      if (!tab && !body) continue;
      // The upper edge of the body is drawn only from column 28 on, so no line separates the tab
      // from the body beneath it.
      const bool edge = x == 4 || x == 59 || y == 57 || y == 10 || (y == 18 && x >= 28);
      put(x, y, edge ? 0x1f4f8fffu : tab ? 0x4f8fcfffu : 0x6fafefffu);
    }
  return pixbuf;
}

}  // namespace

// Blocks until the user closes the message. The parent may be NULL, a screen or a widget; error
// may be NULL, and the secondary text is then left out. Both texts get a full stop appended, so
// format and the error message should come without one.
void morvek_dialogs_show_error(gpointer parent, const GError *error, const gchar *format, ...) {
  MK_RETURN_IF_FAIL(parent == NULL || GDK_IS_SCREEN(parent) || GTK_IS_WIDGET(parent));
  MK_RETURN_IF_FAIL(format != NULL);

  GtkWindow *window = nullptr;
  GdkScreen *screen = morvek_util_parse_parent(parent, &window);

  va_list args;
  va_start(args, format);
  GCharPtr message(g_strdup_vprintf(format, args));
  va_end(args);

  // The message is passed as an argument of "%s." and never as the format, since a file name in it
  // may hold percent signs.
  GtkWidget *dialog = gtk_message_dialog_new(window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s.",
                                             fit_for_dialog(message.get()).c_str());
  // With no window to take the screen from, the dialog has to be put on the wanted screen
  // explicitly.
  if (!window) gtk_window_set_screen(GTK_WINDOW(dialog), screen);
  if (error)
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s.",
                                             fit_for_dialog(error->message).c_str());
  run_and_destroy(dialog);
}

// Returns a new string that the caller frees, or NULL when the user cancelled or left the text as
// it was. selection_length counts characters, not bytes; zero leaves focus and selection to GTK.
// file only supplies the icon and may be NULL.
gchar *morvek_dialogs_ask_new_name(GtkWindow *parent, const gchar *text, MorvekFile *file, gint selection_length) {
  MK_RETURN_VAL_IF_FAIL(parent == NULL || GTK_IS_WINDOW(parent), NULL);
  MK_RETURN_VAL_IF_FAIL(text != NULL, NULL);
  MK_RETURN_VAL_IF_FAIL(file == NULL || MORVEK_IS_FILE(file), NULL);

  GCharPtr title(g_strdup_printf(_("Rename \"%s\""), text));
  GtkWidget *dialog = gtk_dialog_new_with_buttons(
      title.get(), parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_NO_SEPARATOR),
      GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, _("_Rename"), GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 300, -1);

  GtkWidget *table = gtk_table_new(2, 2, FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(table), 6);
  gtk_table_set_col_spacings(GTK_TABLE(table), 6);
  gtk_table_set_row_spacings(GTK_TABLE(table), 3);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), table, TRUE, TRUE, 0);
  gtk_widget_show(table);

  if (file) {
    GtkWidget *image = file_image(gtk_widget_get_screen(dialog), file, 48);
    gtk_table_attach(GTK_TABLE(table), image, 0, 1, 0, 2, GTK_FILL, GTK_FILL, 6, 6);
    gtk_widget_show(image);
  }

  GtkWidget *label = aligned_label(_("Enter the new name:"));
  gtk_table_attach(GTK_TABLE(table), label, 1, 2, 0, 1, GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 0);
  gtk_widget_show(label);

  GtkWidget *entry = gtk_entry_new();
  // Enter in the entry triggers the default response, which is OK.
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_table_attach(GTK_TABLE(table), entry, 1, 2, 1, 2, GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 0);
  gtk_widget_show(entry);

  gtk_entry_set_text(GTK_ENTRY(entry), text);
  if (selection_length > 0) {
    // The focus has to come first: an entry that grabs the focus may select its whole text, which
    // would undo a region selected before.
    gtk_widget_grab_focus(entry);
    gtk_editable_select_region(GTK_EDITABLE(entry), 0, selection_length);
  }

  gchar *result = nullptr;
  wrap_labels(gtk_dialog_get_content_area(GTK_DIALOG(dialog)));
  // The run is done here and not by run_and_destroy because the entry must still exist when its
  // text is read. The reference keeps the dialog object valid if its parent is destroyed
  // meanwhile; the response is then not OK and the entry is not touched.
  g_object_ref(dialog);
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
    gtk_widget_hide(dialog);
    const gchar *new_text = gtk_entry_get_text(GTK_ENTRY(entry));
    // The entry owns new_text, so it is copied before the dialog is destroyed. An unchanged name
    // yields NULL, which spares callers a rename to the same name.
    if (strcmp(new_text, text) != 0) result = g_strdup(new_text);
  }
  gtk_widget_destroy(dialog);
  g_object_unref(dialog);
  return result;
}

gchar *morvek_dialogs_show_rename_string(GtkWindow *parent, const gchar *text) {
  return morvek_dialogs_ask_new_name(parent, text, nullptr, 0);
}

// shown_name must be the exact text the user started from, since raw_new_name compares it with the
// bytes on disk. Only a local file that is not a desktop file and whose name is not valid UTF-8
// takes the way through bytes.
gboolean morvek_dialogs_rename_file_from_shown(MorvekFile *file, const gchar *shown_name, const gchar *new_name,
                                               GError **error) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), FALSE);
  MK_RETURN_VAL_IF_FAIL(shown_name != NULL && new_name != NULL, FALSE);
  // A name on disk that is no valid UTF-8 shows its stray bytes as U+FFFD; renaming through the
  // shown form would write that character in their place.
  MorvekVfsPath *path = morvek_file_get_path(file);
  const gchar *raw = morvek_vfs_path_get_name(path);
  std::string fs_name;
  if (!morvek_file_is_desktop_file(file) && morvek_vfs_path_get_scheme(path) == MORVEK_VFS_PATH_SCHEME_FILE &&
      !g_utf8_validate(raw, -1, nullptr))
    fs_name = raw_new_name(raw, shown_name, new_name);
  // fs_name is empty when the name on disk needs no special care, when its shown form could not be
  // mapped back, or when nothing would be left of the name; all of these go to the ordinary
  // rename.
  return !fs_name.empty() ? rename_to_bytes(file, fs_name, error) : morvek_file_rename(file, new_name, error);
}

gboolean morvek_dialogs_show_rename_file(GtkWindow *parent, MorvekFile *file) {
  MK_RETURN_VAL_IF_FAIL(parent == NULL || GTK_IS_WINDOW(parent), FALSE);
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), FALSE);

  // The dialog runs the main loop, in which others may drop their references to file, and it is
  // still needed for the rename afterwards.
  RefPtr<MorvekFile> hold(file);
  // A copy: a rename replaces the file's info, and with it the string the info owns.
  GCharPtr display_name(g_strdup(morvek_file_get_display_name(file)));

  // The extension stays out of the selection, so typing replaces only the base of the name.
  gint selection_length = 0;
  // The last dot decides: "photo.jpg" selects 5 characters and "a.tar.gz" selects "a.tar". A name
  // whose only dot is the first character, such as ".profile", gives 0 and so no selection of its
  // own. Folders have no extension to spare.
  if (!morvek_file_is_directory(file)) {
    if (const gchar *dot = g_utf8_strrchr(display_name.get(), -1, '.'))
      selection_length = gint(g_utf8_pointer_to_offset(display_name.get(), dot));
  }

  GCharPtr name(morvek_dialogs_ask_new_name(parent, display_name.get(), file, selection_length));
  // Covers a cancel and an unchanged name alike, so FALSE does not by itself mean that an error
  // was shown.
  if (!name) return FALSE;

  GError *error = nullptr;
  if (!morvek_dialogs_rename_file_from_shown(file, display_name.get(), name.get(), &error)) {
    // Frees the error when the block ends, after the message that uses it has been closed.
    GErrorPtr hold_error(error);
    morvek_dialogs_show_error(parent, error, _("Failed to rename \"%s\""), display_name.get());
    return FALSE;
  }
  return TRUE;
}

// title is the program name shown and format builds the comment line. Returns only after the
// dialog has been closed.
void morvek_dialogs_show_about(GtkWindow *parent, const gchar *title, const gchar *format, ...) {
  MK_RETURN_IF_FAIL(parent == NULL || GTK_IS_WINDOW(parent));
  MK_RETURN_IF_FAIL(title != NULL);
  MK_RETURN_IF_FAIL(format != NULL);

  static const gchar *const authors[] = {"The Quembrit developers", nullptr};
  static const gchar *const documenters[] = {"The Quembrit developers", nullptr};
  static const gchar *const artists[] = {"The Quembrit developers", nullptr};

  va_list args;
  va_start(args, format);
  GCharPtr comments(g_strdup_vprintf(format, args));
  va_end(args);

  GCharPtr logo_path(g_build_filename(extra_resource_get_install_dir(EXTRA_RESOURCE_DATA_DIR), "pixmaps", "Quembrit",
                                      "Quembrit-about-logo.png", nullptr));
  GdkPixbuf *logo = gdk_pixbuf_new_from_file(logo_path.get(), nullptr);
  // A missing or unreadable image is no error for the user; the drawn folder takes its place.
  if (!logo) logo = fallback_logo();

  GtkWidget *dialog = gtk_about_dialog_new();
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  GtkAboutDialog *about = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(about, title);
  gtk_about_dialog_set_comments(about, comments.get());
  gtk_about_dialog_set_version(about, "1.0.2");
  gtk_about_dialog_set_license(about, yorb_get_license_text(kLicenseGpl));
  gtk_about_dialog_set_translator_credits(about, _("translator-credits"));
  gtk_about_dialog_set_authors(about, const_cast<const gchar **>(authors));
  gtk_about_dialog_set_documenters(about, const_cast<const gchar **>(documenters));
  gtk_about_dialog_set_artists(about, const_cast<const gchar **>(artists));
  gtk_about_dialog_set_website(about, "https://quembrit.example/");
  gtk_about_dialog_set_logo(about, logo);
  // The dialog keeps its own reference to the logo, so this one can go before the run.
  g_object_unref(logo);
  run_and_destroy(dialog, false);
}

// Returns the path of the page for exactly this locale string as a new string, or NULL when it
// cannot be read. There is no fallback here; morvek_dialogs_show_help calls it once for each
// candidate.
gchar *morvek_dialogs_lookup_help_file(const gchar *page, const gchar *locale, gboolean warn) {
  MK_RETURN_VAL_IF_FAIL(page != NULL, NULL);
  MK_RETURN_VAL_IF_FAIL(locale != NULL, NULL);

  std::string path = extra_resource_get_install_dir(EXTRA_RESOURCE_DATA_DIR);
  path.append("/doc/Quembrit/html/").append(locale).append("/").append(page).append(".html");
  if (access(path.c_str(), R_OK) == 0) return g_strdup(path.c_str());
  if (warn) g_log("Morvek", G_LOG_LEVEL_CRITICAL, "Failed to access help file %s", path.c_str());
  return nullptr;
}

// Looks for the page under the full locale, then under its language, then under "C". For
// "de_DE.UTF-8" the folders tried are "de_DE.UTF-8", "de" and "C". Without a page name the index
// is shown.
void morvek_dialogs_show_help(gpointer parent, const gchar *page, const gchar *anchor) {
  MK_RETURN_IF_FAIL(parent == NULL || GDK_IS_SCREEN(parent) || GTK_IS_WIDGET(parent));

  GdkScreen *screen = morvek_util_parse_parent(parent, nullptr);
  if (!page) page = "index";

  // A null second argument only queries the locale and changes nothing.
  const gchar *locale = setlocale(LC_ALL, nullptr);
  if (!locale) locale = "C";

  gchar *path = morvek_dialogs_lookup_help_file(page, locale, FALSE);
  if (!path) {
    // Cuts at the first underscore. A locale without one, such as "C", is kept whole, and the same
    // folder is then simply tried again.
    const std::string language(locale, strcspn(locale, "_"));
    path = morvek_dialogs_lookup_help_file(page, language.c_str(), FALSE);
  }
  // Only this last attempt warns, because a page missing in the user's language is normal as long
  // as the "C" one exists.
  if (!path) path = morvek_dialogs_lookup_help_file(page, "C", TRUE);
  if (!path) return;

  // The anchor is added after the lookup, since the file test needs the bare path.
  GCharPtr target(anchor ? g_strconcat(path, "#", anchor, nullptr) : g_strdup(path));
  g_free(path);
  // The browser gets the page as one word of its argument vector; no shell sees the path.
  morvek_vfs_mime_open_URI_as(target.get(), screen, "WebBrowser");
}

// Returns the one bit the user chose. Cancel, Escape, closing the window and the loss of the
// parent all give MORVEK_VFS_JOB_RESPONSE_CANCEL, even if choices does not contain it.
MorvekVfsJobResponse morvek_dialogs_show_job_ask(GtkWindow *parent, const gchar *question,
                                                 MorvekVfsJobResponse choices) {
  MK_RETURN_VAL_IF_FAIL(parent == NULL || GTK_IS_WINDOW(parent), MORVEK_VFS_JOB_RESPONSE_CANCEL);
  MK_RETURN_VAL_IF_FAIL(question != NULL, MORVEK_VFS_JOB_RESPONSE_CANCEL);
  // An unknown bit gets no button, but the question is still asked with the others.
  if ((guint(choices) & ~kAllResponses) != 0)
    g_return_if_fail_warning(G_LOG_DOMAIN, __func__, "(choices & ~MORVEK_VFS_JOB_RESPONSE_ALL) == 0");

  std::string primary, secondary;
  // The first ": " splits the question: "Cannot read a: Try again?" becomes "Cannot read a." over
  // "Try again?". Only if there is none does an empty line split it, and then no full stop is
  // added. A text with neither is shown whole as the primary one.
  if (const gchar *colon = strstr(question, ": ")) {
    primary.assign(question, colon - question).append(".");
    secondary = skip_space(colon + 1);
  } else if (const gchar *blank = strstr(question, "\n\n")) {
    primary.assign(question, blank - question);
    secondary = skip_space(blank);
  } else {
    primary = question;
  }

  GtkWidget *dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                             fit_for_dialog(primary).c_str());
  if (!secondary.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", fit_for_dialog(secondary).c_str());

  // bit is tested against choices, while response is what the dialog reports. They differ only for
  // Cancel, which uses the GTK value so that it falls among the negative responses.
  struct Button {
    guint bit;
    const gchar *label;
    gint response;
  };
  // The order of the rows sets the order of the buttons and also the default, as the loop shows.
  // The labels are only marked for translation here and translated when the button is made.
  const Button buttons[] = {
      {MORVEK_VFS_JOB_RESPONSE_CANCEL, N_("_Cancel"), GTK_RESPONSE_CANCEL},
      {MORVEK_VFS_JOB_RESPONSE_NO_ALL, N_("N_o to all"), MORVEK_VFS_JOB_RESPONSE_NO_ALL},
      {MORVEK_VFS_JOB_RESPONSE_RETRY, N_("_Retry"), MORVEK_VFS_JOB_RESPONSE_RETRY},
      {MORVEK_VFS_JOB_RESPONSE_NO, N_("_No"), MORVEK_VFS_JOB_RESPONSE_NO},
      {MORVEK_VFS_JOB_RESPONSE_YES_ALL, N_("Yes to _all"), MORVEK_VFS_JOB_RESPONSE_YES_ALL},
      {MORVEK_VFS_JOB_RESPONSE_YES, N_("_Yes"), MORVEK_VFS_JOB_RESPONSE_YES},
  };
  for (const Button &b : buttons) {
    if ((guint(choices) & b.bit) == 0) continue;
    GtkWidget *button = gtk_button_new_with_mnemonic(_(b.label));
    // Must come before the default response is set, because GTK accepts only a widget that can be
    // the default.
    gtk_widget_set_can_default(button, TRUE);
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, b.response);
    gtk_widget_show(button);
    // Each button added takes over the default, so the last one present wins: Yes if it is
    // offered, but Retry for a choice of Cancel and Retry.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), b.response);
  }

  const gint response = run_and_destroy(dialog);
  // The job responses are positive and the GTK ones negative, so the sign tells a chosen bit from
  // a dismissed dialog.
  return response > 0 ? MorvekVfsJobResponse(response) : MORVEK_VFS_JOB_RESPONSE_CANCEL;
}

// Shows the existing file (dst_info) above the one that would replace it (src_info). Skip returns
// the NO response, Replace All returns YES_ALL, and a dismissed dialog returns CANCEL.
MorvekVfsJobResponse morvek_dialogs_show_job_ask_replace(GtkWindow *parent, MorvekVfsInfo *src_info,
                                                         MorvekVfsInfo *dst_info) {
  MK_RETURN_VAL_IF_FAIL(parent == NULL || GTK_IS_WINDOW(parent), MORVEK_VFS_JOB_RESPONSE_CANCEL);
  MK_RETURN_VAL_IF_FAIL(src_info != NULL, MORVEK_VFS_JOB_RESPONSE_CANCEL);
  MK_RETURN_VAL_IF_FAIL(dst_info != NULL, MORVEK_VFS_JOB_RESPONSE_CANCEL);

  MorvekDateStyle date_style = MORVEK_DATE_STYLE_SIMPLE;
  {
    // The block releases the preferences before the dialog runs; only the date style is needed
    // further on.
    RefPtr<MorvekPreferences> preferences = RefPtr<MorvekPreferences>::adopt(morvek_preferences_get_default());
    g_object_get(preferences.get(), "misc-date-style", &date_style, nullptr);
  }
  // The lookups hand over a reference, which adopt takes without adding another. Both files stay
  // alive until the dialog is gone.
  auto src_file = RefPtr<MorvekFile>::adopt(morvek_file_get_for_info(src_info));
  auto dst_file = RefPtr<MorvekFile>::adopt(morvek_file_get_for_info(dst_info));

  GtkWidget *dialog = gtk_dialog_new_with_buttons(
      _("Confirm to replace files"), parent,
      GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_NO_SEPARATOR), GTK_STOCK_CANCEL,
      GTK_RESPONSE_CANCEL, _("_Skip"), MORVEK_VFS_JOB_RESPONSE_NO, _("Replace _All"), MORVEK_VFS_JOB_RESPONSE_YES_ALL,
      _("_Replace"), MORVEK_VFS_JOB_RESPONSE_YES, nullptr);
  // Used where the GTK settings ask for the alternative button order; the list names the same four
  // responses and ends with -1.
  gtk_dialog_set_alternative_button_order(GTK_DIALOG(dialog), MORVEK_VFS_JOB_RESPONSE_YES,
                                          MORVEK_VFS_JOB_RESPONSE_YES_ALL, MORVEK_VFS_JOB_RESPONSE_NO,
                                          GTK_RESPONSE_CANCEL, -1);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), MORVEK_VFS_JOB_RESPONSE_YES);
  GdkScreen *screen = gtk_widget_get_screen(dialog);

  GtkWidget *table = gtk_table_new(5, 3, FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(table), 10);
  gtk_table_set_row_spacings(GTK_TABLE(table), 6);
  gtk_table_set_col_spacings(GTK_TABLE(table), 5);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), table, TRUE, TRUE, 0);

  // Puts child into the single row top. Column 0, which holds the icon, keeps its natural width,
  // and the other columns share the extra space.
  const auto attach = [table](GtkWidget *child, guint left, guint right, guint top, guint padding = 0) {
    const auto x_options = left == 0 ? GTK_FILL : GtkAttachOptions(GTK_EXPAND | GTK_FILL);
    gtk_table_attach(GTK_TABLE(table), child, left, right, top, top + 1, x_options, GTK_FILL, padding, padding);
  };

  GtkWidget *image = gtk_image_new_from_icon_name("stock_folder-copy", GTK_ICON_SIZE_BUTTON);
  gtk_misc_set_alignment(GTK_MISC(image), 0.5f, 0.0f);
  attach(image, 0, 1, 0, 6);

  GCharPtr text(
      g_strdup_printf(_("This folder already contains a file \"%s\"."), morvek_file_get_display_name(dst_file.get())));
  GtkWidget *label = aligned_label(text.get());
  gtk_label_set_attributes(GTK_LABEL(label), morvek_pango_attr_list_big());
  attach(label, 1, 3, 0);

  // Q_ strips the part up to the bar when there is no translation; it only gives translators the
  // context.
  attach(aligned_label(Q_("ReplaceDialogPart1|Do you want to replace the existing file")), 1, 3, 1);

  // Captures the date style by value and builds a label of two lines, size and modification date,
  // for either file.
  const auto facts = [date_style](MorvekFile *file) {
    GCharPtr size(morvek_file_get_size_string(file));
    GCharPtr date(morvek_file_get_date_string(file, MORVEK_FILE_DATE_MODIFIED, date_style));
    GCharPtr text(g_strdup_printf("%s %s\n%s %s", _("Size:"), size.get(), _("Modified:"), date.get()));
    return aligned_label(text.get());
  };

  attach(file_image(screen, dst_file.get(), 48), 1, 2, 2, 6);
  attach(facts(dst_file.get()), 2, 3, 2);
  attach(aligned_label(Q_("ReplaceDialogPart2|with the following file?")), 1, 3, 3);
  attach(file_image(screen, src_file.get(), 48), 1, 2, 4);
  attach(facts(src_file.get()), 2, 3, 4);
  gtk_widget_show_all(table);

  const gint response = run_and_destroy(dialog);
  return response < 0 ? MORVEK_VFS_JOB_RESPONSE_CANCEL : MorvekVfsJobResponse(response);
}

// error must not be NULL, but its message may be, and is then treated as empty. Nothing is
// returned, as the only button closes the dialog.
void morvek_dialogs_show_job_error(GtkWindow *parent, const GError *error) {
  MK_RETURN_IF_FAIL(parent == NULL || GTK_IS_WINDOW(parent));
  MK_RETURN_IF_FAIL(error != NULL);

  const gchar *message = error->message ? error->message : "";
  std::string primary = message, secondary;
  const gchar *colon = strstr(message, ": ");
  // "Failed to open a: Permission denied" is split into "Failed to open a." and "Permission
  // denied.". A message that begins with the colon is left whole, as its primary text would
  // otherwise be a lone full stop.
  if (colon && colon > message) {
    primary.assign(message, colon - message).append(".");
    secondary = skip_space(colon + 1);
    // The full stop is added only where the text does not already end with one.
    if (!secondary.empty() && !std::string_view(secondary).ends_with(".")) secondary.append(".");
  }

  GtkWidget *dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                             fit_for_dialog(primary).c_str());
  if (!secondary.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", fit_for_dialog(secondary).c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_CLOSE, GTK_RESPONSE_CANCEL);
  run_and_destroy(dialog);
}

namespace morvek {

// Keeps the widget's memory valid and records its destruction in gone_, so that code running a
// main loop can tell afterwards whether the widget still lives. The handler is given the address
// of gone_, so this object must stay in place while it is connected.
WidgetHold::WidgetHold(gpointer widget) : object_(G_OBJECT(g_object_ref(widget))) {
  handler_ = g_signal_connect(
      object_, "destroy", G_CALLBACK(+[](GtkObject *, gpointer gone) { *static_cast<bool *>(gone) = true; }), &gone_);
}

WidgetHold::~WidgetHold() {
  // Destroying a GTK 2 object also removes its signal handlers, and disconnecting one that is gone
  // would log a warning. When the widget outlives this object, the disconnect is needed, or the
  // handler would write to a dead gone_. The reference goes last, because both calls need a live
  // object.
  if (g_signal_handler_is_connected(object_, handler_)) g_signal_handler_disconnect(object_, handler_);
  g_object_unref(object_);
}

}  // namespace morvek
