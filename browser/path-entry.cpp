/*
 * Turns the text of an entry into a file and a folder, lists that folder for completion and shows
 * the file's icon in a window beside the text. A text change runs update, which resolves the text
 * and swaps the current folder, the current file and the model's folder; an insertion also queues
 * an idle that offers an inline completion. The offer's own edits are kept from update by
 * in_change, so the current file follows the typed text until the offer is accepted. In the other
 * direction, setting a file just writes its path or URI and lets update resolve it.
 */
#include "browser/path-entry.h"

#include <gdk/gdkkeysyms.h>
#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "browser/folder.h"
#include "browser/icon-factory.h"
#include "browser/icon-renderer.h"
#include "browser/list-model.h"
#include "browser/preferences.h"
#include "browser/util.h"
#include "util/gobject.h"
#include "util/check.h"
#include "vfs/path.h"

namespace {

enum { PROP_0, PROP_CURRENT_FILE };

enum { DELETE_SLASH_WORD, DELETE_ATOM, DELETE_LINE_TO, POPUP_FOLDER_MENU, LAST_SIGNAL };
guint signals[LAST_SIGNAL];

// GtkEntry's own implementation of the interface, saved so that the two overridden functions can
// chain up to it; without that chain typed text would not reach the entry.
GtkEditableClass *parent_editable_iface;

// The folder, the two files and the model are owned references. The icon factory and the icon
// window exist between realize and unrealize, so code that can run outside that span has to test
// them.
struct MorvekPathEntryPrivate {
  MorvekIconFactory *icon_factory = nullptr;
  MorvekFile *current_folder = nullptr;
  MorvekFile *current_file = nullptr;
  GdkWindow *icon_area = nullptr;
  MorvekListModel *model = nullptr;
  // The button pressed on the icon while a drag may still start from it, or 0; the position next
  // to it is where the press happened.
  guint drag_button = 0;
  gint drag_x = 0;
  gint drag_y = 0;
  // Set while the entry rewrites its own text for an inline completion.
  bool in_change = false;
  // An inline completion is shown selected.
  bool has_completion = false;
  // The file an inline completion shown selected stands for, when its name cannot be written as
  // text (accepting the completion then writes the file's URI).
  MorvekFile *completion_file = nullptr;
  // At most one completion idle is queued at a time; 0 means none.
  guint idle_id = 0;
};

}  // namespace

static void morvek_path_entry_editable_init(GtkEditableClass *iface);

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE_AND_CODE(MorvekPathEntry, morvek_path_entry, GTK_TYPE_ENTRY, MorvekPathEntryPrivate, G_IMPLEMENT_INTERFACE(GTK_TYPE_EDITABLE, morvek_path_entry_editable_init))

static MorvekPathEntryPrivate *priv(MorvekPathEntry *entry) {
  return static_cast<MorvekPathEntryPrivate *>(morvek_path_entry_get_instance_private(entry));
}

static gint icon_size_of(GtkWidget *widget) {
  gint size = 16;
  gtk_widget_style_get(widget, "icon-size", &size, nullptr);
  return size;
}

// The focus handler gets no event of its own, so the modifiers are read from the event being
// handled; without a current event Control counts as not held.
static gboolean control_held() {
  GdkModifierType state = GdkModifierType(0);
  return gtk_get_current_event_state(&state) && (state & GDK_CONTROL_MASK) != 0;
}

// The room the entry's frame and an outside focus line take on each side.
static void get_borders(GtkWidget *widget, gint *xborder, gint *yborder) {
  gboolean interior_focus = TRUE;
  gint focus_width = 0;
  gtk_widget_style_get(widget, "interior-focus", &interior_focus, "focus-line-width", &focus_width, nullptr);
  *xborder = *yborder = 0;
  if (gtk_entry_get_has_frame(GTK_ENTRY(widget))) {
    *xborder = gtk_widget_get_style(widget)->xthickness;
    *yborder = gtk_widget_get_style(widget)->ythickness;
  }
  // Just an outside focus line takes room: a frame thickness of 2 with a focus line of 1 gives 3
  // on each side, and 2 when the focus is drawn inside.
  if (!interior_focus) {
    *xborder += focus_width;
    *yborder += focus_width;
  }
}

// Characters of text as code points, so that positions count characters, not bytes.
static std::vector<gunichar> chars_of(const gchar *text) {
  // This conversion does not check its input and relies on the entry holding valid UTF-8. "é/a"
  // gives three elements, although it takes four bytes.
  glong n = 0;
  gunichar *ucs = g_utf8_to_ucs4_fast(text, -1, &n);
  std::vector<gunichar> out(ucs, ucs + n);
  g_free(ucs);
  return out;
}

// Without a selection both ends are the cursor, so the callers need one code path for deleting
// either.
static void get_bounds(GtkEditable *editable, gint *start, gint *end) {
  if (!gtk_editable_get_selection_bounds(editable, start, end)) *start = *end = gtk_editable_get_position(editable);
}

// Resolution.

static void set_model_folder(MorvekPathEntry *entry, MorvekFile *folder_file) {
  auto *p = priv(entry);
  GtkEntryCompletion *completion = gtk_entry_get_completion(GTK_ENTRY(entry));
  // Detached while it changes, so that the popup does not follow every row added on the way.
  g_object_ref(p->model);
  gtk_entry_completion_set_model(completion, nullptr);
  // Text that leads to no directory gives the model no folder, which leaves the completion nothing
  // to list.
  MorvekFolder *folder =
      folder_file && morvek_file_is_directory(folder_file) ? morvek_folder_get_for_file(folder_file) : nullptr;
  morvek_list_model_set_folder(p->model, folder);
  if (folder) g_object_unref(folder);
  gtk_entry_completion_set_model(completion, GTK_TREE_MODEL(p->model));
  g_object_unref(p->model);
}

// Serves as the base for relative text; a home path that yields no text falls back to the root
// folder.
static std::string home_folder() {
  MorvekVfsPath *home = morvek_vfs_path_get_for_home();
  gchar *text = morvek_vfs_path_dup_string(home);
  std::string out = text ? text : "/";
  g_free(text);
  morvek_vfs_path_unref(home);
  return out;
}

static MorvekFile *file_for_path(MorvekVfsPath *path) {
  return path ? morvek_file_get_for_path(path, nullptr) : nullptr;
}

// The file and the completion folder that text names (new references or NULL).
static void resolve_text(const gchar *text, MorvekFile **file_return, MorvekFile **folder_return) {
  *file_return = *folder_return = nullptr;
  // A URI names a file but no completion folder, so no listing is offered while one is typed.
  if (morvek_util_looks_like_an_uri(text)) {
    MorvekVfsPath *path = morvek_vfs_path_new(text, nullptr);
    *file_return = file_for_path(path);
    if (path) morvek_vfs_path_unref(path);
    return;
  }

  // A directory typed without its last "/" is already its own completion folder: "/usr" gives /usr
  // as both file and folder. Other absolute text falls through and is split into folder and name
  // below.
  if (*text == '/') {
    MorvekVfsPath *path = morvek_vfs_path_new(text, nullptr);
    MorvekFile *file = file_for_path(path);
    if (path) morvek_vfs_path_unref(path);
    if (file && morvek_file_is_directory(file)) {
      *file_return = file;
      *folder_return = MORVEK_FILE(g_object_ref(file));
      return;
    }
    if (file) g_object_unref(file);
  }

  gchar *expanded = morvek_vfs_expand_filename(text, nullptr);
  if (!expanded) return;
  // "~/" expands to the bare home folder; without its "/" the home folder would be taken for a
  // name in its parent, and the parent listed for completion.
  if (g_str_has_suffix(text, "/") && !g_str_has_suffix(expanded, "/")) {
    gchar *with_slash = g_strconcat(expanded, "/", nullptr);
    g_free(expanded);
    expanded = with_slash;
  }
  gchar *folder_name = nullptr;
  gchar *name = nullptr;
  // Splits at the last "/": "/usr/loc" gives the folder "/usr" and the name "loc". For "/loc" the
  // slash is the first character, and cutting before it would leave an empty folder name, so the
  // root is named outright.
  if (const gchar *slash = strrchr(expanded, '/')) {
    if (slash == expanded) {
      folder_name = g_strdup("/");
    } else {
      gchar *utf8 = g_strndup(expanded, slash - expanded);
      gchar *local = g_filename_from_utf8(utf8, -1, nullptr, nullptr, nullptr);
      // A folder part that is still relative after the expansion is taken from the home folder, as
      // is a bare name without a slash: "docs/re" looks for "re" in the home folder's "docs".
      if (local && !g_path_is_absolute(local)) {
        gchar *absolute = g_build_filename(home_folder().c_str(), local, nullptr);
        g_free(local);
        local = absolute;
      }
      folder_name = local;
      g_free(utf8);
    }
    name = g_filename_from_utf8(slash + 1, -1, nullptr, nullptr, nullptr);
  } else {
    folder_name = g_strdup(home_folder().c_str());
    name = g_filename_from_utf8(expanded, -1, nullptr, nullptr, nullptr);
  }
  g_free(expanded);

  // Either is NULL when the text cannot be converted to the file-name encoding; both results then
  // stay NULL.
  if (folder_name && name) {
    if (MorvekVfsPath *folder_path = morvek_vfs_path_new(folder_name, nullptr)) {
      *folder_return = file_for_path(folder_path);
      // Text ending in "/" leaves an empty name, and the file is then the folder itself, with a
      // reference of its own because the caller releases both results.
      if (*name) {
        MorvekVfsPath *path = morvek_vfs_path_relative(folder_path, name);
        *file_return = file_for_path(path);
        morvek_vfs_path_unref(path);
      } else if (*folder_return) {
        *file_return = MORVEK_FILE(g_object_ref(*folder_return));
      }
      morvek_vfs_path_unref(folder_path);
    }
  }
  g_free(folder_name);
  g_free(name);
}

// Resolves the text again and replaces just what differs, comparing by pointer. The folder comes
// first, so that listeners to "current-file" already find the model set to the new folder.
static void update(MorvekPathEntry *entry) {
  auto *p = priv(entry);
  MorvekFile *file, *folder;
  resolve_text(gtk_entry_get_text(GTK_ENTRY(entry)), &file, &folder);

  if (folder != p->current_folder) {
    if (p->current_folder) g_object_unref(p->current_folder);
    p->current_folder = folder ? MORVEK_FILE(g_object_ref(folder)) : nullptr;
    set_model_folder(entry, folder);
    gtk_widget_queue_draw(GTK_WIDGET(entry));
  }

  if (file != p->current_file) {
    if (p->current_file) {
      // The public setter itself is the "changed" handler: connected swapped, it gets the entry
      // first and the file second. It has to be disconnected before the file is let go, or a file
      // no longer shown would still rewrite the text.
      g_signal_handlers_disconnect_by_func(p->current_file, gpointer(morvek_path_entry_set_current_file), entry);
      g_object_unref(p->current_file);
    }
    p->current_file = file ? MORVEK_FILE(g_object_ref(file)) : nullptr;
    // A change of the file from outside (a rename, a folder that appears) rewrites the text.
    if (file) g_signal_connect_swapped(file, "changed", G_CALLBACK(morvek_path_entry_set_current_file), entry);
    gtk_widget_queue_draw(GTK_WIDGET(entry));
    g_object_notify(G_OBJECT(entry), "current-file");
  }

  // These are the references from resolve_text; the fields took their own above.
  if (file) g_object_unref(file);
  if (folder) g_object_unref(folder);
}

// Completion.

static gboolean match_func(GtkEntryCompletion *, const gchar *, GtkTreeIter *iter, gpointer data) {
  // The key GTK passes is the whole text with its case folded, so it is ignored and the last
  // component is taken from the entry again, keeping case significant. Both sides are normalized
  // alike, so that a composed and a decomposed accent match. With "/usr/lo" the key is "lo" and
  // "local" matches; after a final "/" the key is empty and each row matches.
  auto *entry = MORVEK_PATH_ENTRY(data);
  gchar *text = g_utf8_normalize(gtk_entry_get_text(GTK_ENTRY(entry)), -1, G_NORMALIZE_ALL);
  if (!text) return FALSE;
  const gchar *slash = strrchr(text, '/');
  const gchar *key = slash ? slash + 1 : text;
  gboolean matched = *key == '\0';
  if (!matched) {
    gchar *name = nullptr;
    gtk_tree_model_get(GTK_TREE_MODEL(priv(entry)->model), iter, MORVEK_COLUMN_FILE_NAME, &name, -1);
    gchar *normalized = name ? g_utf8_normalize(name, -1, G_NORMALIZE_ALL) : nullptr;
    matched = normalized && g_str_has_prefix(normalized, key);
    g_free(normalized);
    g_free(name);
  }
  g_free(text);
  return matched;
}

// Whether the file's name survives the trip into the entry's text and back: a name whose bytes
// are not in the file-name encoding shows with replacement characters and names no file.
static bool name_fits_text(MorvekFile *file) {
  gchar *utf8 = g_filename_to_utf8(morvek_vfs_path_get_name(morvek_file_get_path(file)), -1, nullptr, nullptr, nullptr);
  g_free(utf8);
  return utf8 != nullptr;
}

static void forget_completion_file(MorvekPathEntry *entry) {
  auto *p = priv(entry);
  if (p->completion_file) g_object_unref(p->completion_file);
  p->completion_file = nullptr;
}

// Replaces what follows the last "/" of the text by tail.
static void replace_last_component(MorvekPathEntry *entry, const gchar *tail) {
  // GtkEditable counts characters while strrchr gives a byte address, hence the conversion: in
  // "/é/ab" the tail starts at character 3, not at byte 4. It is worked out before the deletion,
  // which changes the text the pointers lead into. Without a "/" the whole text is replaced.
  const gchar *text = gtk_entry_get_text(GTK_ENTRY(entry));
  const gchar *slash = strrchr(text, '/');
  gint position = slash ? gint(g_utf8_pointer_to_offset(text, slash + 1)) : 0;
  gtk_editable_delete_text(GTK_EDITABLE(entry), position, -1);
  gtk_editable_insert_text(GTK_EDITABLE(entry), tail, -1, &position);
}

static gboolean match_selected(GtkEntryCompletion *, GtkTreeModel *model, GtkTreeIter *iter, MorvekPathEntry *entry) {
  MorvekFile *file = nullptr;
  gchar *name = nullptr;
  // Both values are owned here, so they outlast the change of the model's folder that rewriting
  // the text can set off.
  gtk_tree_model_get(model, iter, MORVEK_COLUMN_FILE, &file, MORVEK_COLUMN_FILE_NAME, &name, -1);
  if (file && !name_fits_text(file)) {
    morvek_path_entry_set_current_file(entry, file);
  } else if (name) {
    std::string tail = name;
    // The added "/" makes the chosen folder the new completion folder, so the user can go on
    // typing inside it.
    if (file && morvek_file_is_directory(file)) tail += '/';
    replace_last_component(entry, tail.c_str());
    gtk_editable_set_position(GTK_EDITABLE(entry), -1);
  }
  g_free(name);
  if (file) g_object_unref(file);
  // TRUE stops GTK's default handling, which would put the row's text in place of the whole entry
  // text, folder part included.
  return TRUE;
}

// Extends the last component by what the matching names share. For "do" with "docs" and
// "documents" the candidate shrinks to "doc". With select the added part is shown selected as an
// offer; without it, for Tab, the text is simply completed. Unlike match_func this compares raw
// bytes, since the typed characters must stay an exact start of the name.
static void inline_complete(MorvekPathEntry *entry, bool select) {
  auto *p = priv(entry);
  const gchar *text = gtk_entry_get_text(GTK_ENTRY(entry));
  const gchar *slash = strrchr(text, '/');
  const gchar *key = slash ? slash + 1 : text;
  if (slash && *key == '\0') return;

  GtkTreeModel *model = GTK_TREE_MODEL(p->model);
  std::string candidate;
  MorvekFile *candidate_file = nullptr;
  gint matches = 0;
  bool all_fit = true;
  GtkTreeIter iter;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
    gchar *name = nullptr;
    gtk_tree_model_get(model, &iter, MORVEK_COLUMN_FILE_NAME, &name, -1);
    if (name && g_str_has_prefix(name, key)) {
      MorvekFile *file = nullptr;
      gtk_tree_model_get(model, &iter, MORVEK_COLUMN_FILE, &file, -1);
      if (file && !name_fits_text(file)) all_fit = false;
      // The first match hands its file over to candidate_file, and a second match drops it again,
      // so a file is still held after the loop just when there was a single match.
      if (matches++ == 0) {
        candidate = name;
        candidate_file = file;
        file = nullptr;
      } else {
        // Both ranges are bounded, so a name shorter than the candidate is no problem: "docs"
        // against "do" gives 2.
        const size_t n =
            std::mismatch(candidate.begin(), candidate.end(), name, name + strlen(name)).first - candidate.begin();
        candidate.resize(n);
        if (candidate_file) g_object_unref(candidate_file);
        candidate_file = nullptr;
      }
      if (file) g_object_unref(file);
    }
    g_free(name);
  }
  if (matches == 0) return;
  // Names that differ inside one multi-byte character share only its first bytes; what goes into
  // the entry must stay whole characters.
  const gchar *valid_end = nullptr;
  g_utf8_validate(candidate.data(), gssize(candidate.size()), &valid_end);
  candidate.resize(size_t(valid_end - candidate.data()));
  // Past a replacement character the shared text no longer names the files' real bytes.
  if (!all_fit && matches > 1) candidate.resize(std::min(candidate.size(), candidate.find("\xef\xbf\xbd")));

  if (matches == 1 && candidate_file && !all_fit && !select) {
    // Only the file's URI leads back to it.
    morvek_path_entry_set_current_file(entry, candidate_file);
    g_object_unref(candidate_file);
    return;
  }
  // For an offer the URI has to wait until the user accepts, so the file is kept aside here with
  // its own reference.
  MorvekFile *unfit_file =
      matches == 1 && !all_fit && candidate_file ? MORVEK_FILE(g_object_ref(candidate_file)) : nullptr;

  // A single matching folder also gets its "/", unless the text already names it as the current
  // file.
  if (matches == 1 && candidate_file && candidate_file != p->current_file && morvek_file_is_directory(candidate_file))
    candidate += '/';
  if (candidate_file) g_object_unref(candidate_file);

  // All three are counted in characters, before the edit below makes key dangle. For "/tmp/re"
  // completed to "read.me" prefix is 5, typed 2 and length 7, so characters 7 to 12 end up
  // selected.
  text = gtk_entry_get_text(GTK_ENTRY(entry));
  const gint prefix = slash ? gint(g_utf8_pointer_to_offset(text, key)) : 0;
  const gint typed = gint(g_utf8_strlen(key, -1));
  const gint length = gint(g_utf8_strlen(candidate.c_str(), -1));
  // The candidate adds nothing to what was typed, which also happens when the cuts above shortened
  // it.
  if (typed >= length) {
    if (unfit_file) g_object_unref(unfit_file);
    return;
  }
  // Without this flag the edits would run update on text the user has not accepted, and the
  // insertion would queue the idle again.
  p->in_change = true;
  gtk_editable_delete_text(GTK_EDITABLE(entry), prefix, -1);
  gint position = prefix;
  gtk_editable_insert_text(GTK_EDITABLE(entry), candidate.c_str(), -1, &position);
  p->in_change = false;
  if (select) {
    gtk_editable_select_region(GTK_EDITABLE(entry), prefix + typed, prefix + length);
    // Set after the selection is made, because the cursor and selection notifications call
    // selection_moved, which would clear the flag at once.
    p->has_completion = true;
    forget_completion_file(entry);
    p->completion_file = unfit_file;
    unfit_file = nullptr;
  }
  if (unfit_file) g_object_unref(unfit_file);
}

// Accepting an inline completion whose name cannot be text writes the completed file's URI.
static void accept_completion_file(MorvekPathEntry *entry) {
  auto *p = priv(entry);
  if (!p->has_completion || !p->completion_file) return;
  // The reference moves to a local and both fields are cleared first: writing the URI moves the
  // cursor, and selection_moved would otherwise release the file while it is in use.
  MorvekFile *file = p->completion_file;
  p->completion_file = nullptr;
  p->has_completion = false;
  morvek_path_entry_set_current_file(entry, file);
  g_object_unref(file);
}

static gboolean inline_idle(gpointer data) {
  auto *entry = MORVEK_PATH_ENTRY(data);
  // GLib runs a plain idle without the GDK lock, so it is taken here.
  gdk_threads_enter();
  const gchar *text = gtk_entry_get_text(GTK_ENTRY(entry));
  // Empty text or text ending in "/" has no started name to complete.
  if (*text && !g_str_has_suffix(text, "/")) inline_complete(entry, true);
  gdk_threads_leave();
  return FALSE;
}

// Runs both when the idle has finished and when finalize removes it, so idle_id does not outlive
// its source.
static void inline_idle_destroyed(gpointer data) { priv(MORVEK_PATH_ENTRY(data))->idle_id = 0; }

// Tab accepts what inline completion offers, or completes as far as the listing allows.
static void accept_completion(MorvekPathEntry *entry) {
  auto *p = priv(entry);
  accept_completion_file(entry);
  // Completing needs the cursor behind the last character; both numbers count characters, not
  // bytes.
  if (!p->has_completion &&
      gtk_editable_get_position(GTK_EDITABLE(entry)) == g_utf8_strlen(gtk_entry_get_text(GTK_ENTRY(entry)), -1))
    inline_complete(entry, false);
  // Going to the end deselects an offered completion and thereby keeps it as text; selection_moved
  // then clears the flag and resolves the text.
  gtk_editable_set_position(GTK_EDITABLE(entry), -1);
  // The edits made by inline_complete skipped update because of in_change; this signal brings the
  // current file and folder up to the final text.
  g_signal_emit_by_name(entry, "changed");
}

// Connected to the entry, this runs before the class's own key handling, and TRUE keeps Tab from
// moving the focus. Control+Tab passes through and still leaves the entry.
static gboolean key_pressed(MorvekPathEntry *entry, GdkEventKey *event) {
  if (event->keyval == GDK_KEY_Tab && (event->state & GDK_CONTROL_MASK) == 0) {
    accept_completion(entry);
    return TRUE;
  }
  return FALSE;
}

static void selection_moved(MorvekPathEntry *entry) {
  auto *p = priv(entry);
  // Ordinary typing moves the cursor too, so nothing is done unless an offer is pending. Once it
  // ends, the text may hold characters update has not yet seen.
  if (!p->has_completion) return;
  p->has_completion = false;
  forget_completion_file(entry);
  update(entry);
}

// GtkEditable.

static void editable_changed(GtkEditable *editable) {
  auto *entry = MORVEK_PATH_ENTRY(editable);
  if (parent_editable_iface->changed) parent_editable_iface->changed(editable);
  if (!priv(entry)->in_change) update(entry);
}

static void editable_do_insert_text(GtkEditable *editable, const gchar *text, gint length, gint *position) {
  auto *entry = MORVEK_PATH_ENTRY(editable);
  auto *p = priv(entry);
  parent_editable_iface->do_insert_text(editable, text, length, position);
  // The offer waits for an idle because the insertion is still under way and update has yet to
  // switch the model to the right folder. The high priority lets it run before redrawing.
  // Deletions queue nothing, so a character just erased is not offered back at once.
  if (!p->in_change && p->idle_id == 0)
    p->idle_id = g_idle_add_full(G_PRIORITY_HIGH, inline_idle, entry, inline_idle_destroyed);
}

static void morvek_path_entry_editable_init(GtkEditableClass *iface) {
  parent_editable_iface = static_cast<GtkEditableClass *>(g_type_interface_peek_parent(iface));
  iface->changed = editable_changed;
  iface->do_insert_text = editable_do_insert_text;
}

// Deletion.

static gboolean delete_slash_word(MorvekPathEntry *entry) {
  GtkEditable *editable = GTK_EDITABLE(entry);
  gint start, end;
  get_bounds(editable, &start, &end);
  const auto s = chars_of(gtk_entry_get_text(GTK_ENTRY(entry)));
  gint position = std::min<gint>(start, gint(s.size()));
  // Slashes before the cursor go together with the component they end. With the cursor at the end
  // of "/usr/local/", position goes from 11 to 10 and then to 5, which leaves "/usr/". A selection
  // is deleted along with it, up to its end.
  if (position > 0 && s[position - 1] == '/')
    while (position > 0 && s[position - 1] == '/') position--;
  while (position > 0 && s[position - 1] != '/') position--;
  gtk_editable_delete_text(editable, position, end);
  return TRUE;
}

static gboolean delete_atom(MorvekPathEntry *entry) {
  GtkEditable *editable = GTK_EDITABLE(entry);
  gint start, end;
  if (gtk_editable_get_selection_bounds(editable, &start, &end)) {
    gtk_editable_delete_selection(editable);
    return TRUE;
  }
  const gint cursor = gtk_editable_get_position(editable);
  if (cursor <= 0) return TRUE;
  const auto s = chars_of(gtk_entry_get_text(GTK_ENTRY(entry)));
  gint position = std::min<gint>(cursor, gint(s.size())) - 1;
  // With this preference a "/" before the cursor takes its whole component along. position goes
  // back to the cursor first, so that the run of slashes is skipped from its end: "/usr/local/"
  // becomes "/usr/" rather than "/usr/local".
  if (s[position] == '/' && morvek_preferences_get_boolean("rox-backspace")) {
    position++;
    while (position > 0 && s[position - 1] == '/') position--;
    while (position > 0 && s[position - 1] != '/') position--;
  }
  gtk_editable_delete_text(editable, position, cursor);
  return TRUE;
}

static gboolean delete_line_to(MorvekPathEntry *entry) {
  gint start, end;
  get_bounds(GTK_EDITABLE(entry), &start, &end);
  // With a selection the deletion runs to the selection's end: in "/usr/local" with "usr"
  // selected, characters 0 to 4 go and "/local" stays.
  gtk_editable_delete_text(GTK_EDITABLE(entry), 0, end);
  return TRUE;
}

// Control+click on a component cuts the text after it and opens that folder.
static void jump_to_component(MorvekPathEntry *entry, bool from_start) {
  const auto s = chars_of(gtk_entry_get_text(GTK_ENTRY(entry)));
  size_t at = from_start ? 0 : size_t(std::max(0, gtk_editable_get_position(GTK_EDITABLE(entry))));
  // From the start, the scan below would stop at the leading "/" and yield just the root.
  // Beginning at 1, a click on the icon with "/usr/local/bin" gives "/usr/", and a click inside
  // "local" gives "/usr/local/".
  if (at == 0 && !s.empty() && s[0] == '/') at = 1;
  while (at < s.size() && s[at] != '/') at++;
  // Nothing but slashes after the component means there is nothing to cut, and the click opens
  // nothing.
  if (std::all_of(s.begin() + std::min(at, s.size()), s.end(), [](gunichar c) { return c == '/'; })) return;
  gchar *head = g_ucs4_to_utf8(s.data(), glong(at), nullptr, nullptr, nullptr);
  if (!head) return;
  std::string text = std::string(head) + "/";
  g_free(head);
  gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
  gtk_editable_set_position(GTK_EDITABLE(entry), -1);
  g_signal_emit_by_name(entry, "activate");
}

// Widget.

static void icon_area_geometry(MorvekPathEntry *entry, GdkRectangle *rect) {
  GtkWidget *widget = GTK_WIDGET(entry);
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  gint xborder, yborder;
  get_borders(widget, &xborder, &yborder);
  gint text_x, text_y, text_width, text_height;
  GTK_ENTRY_GET_CLASS(entry)->get_text_area_size(GTK_ENTRY(entry), &text_x, &text_y, &text_width, &text_height);
  // Four pixels more than the icon, which expose_event splits into a margin on both sides: a 16
  // pixel icon gets a window 20 wide and is drawn at 2. The same 4 recurs in get_text_area_size
  // and size_request and has to agree with it.
  const gint icon_width = icon_size_of(widget) + 4;
  rect->width = icon_width;
  rect->height = std::max(icon_width, text_height);
  rect->y = std::max(0, (allocation.height - rect->height) / 2);
  if (gtk_widget_get_direction(widget) == GTK_TEXT_DIR_RTL)
    rect->x = allocation.width - xborder - icon_width - 4;
  else
    rect->x = xborder;
}

// The text area gives up the icon's room; the entry places and scrolls its text by this.
static void get_text_area_size(GtkEntry *entry, gint *x, gint *y, gint *width, gint *height) {
  GTK_ENTRY_CLASS(morvek_path_entry_parent_class)->get_text_area_size(entry, x, y, width, height);
  const gint icon_width = icon_size_of(GTK_WIDGET(entry)) + 4;
  // Callers may pass NULL for values they do not need. Left to right, the text starts after the
  // icon; right to left, the smaller width alone frees the room at the right edge.
  if (gtk_widget_get_direction(GTK_WIDGET(entry)) != GTK_TEXT_DIR_RTL && x) *x += icon_width;
  if (width) *width = std::max(1, *width - icon_width);
}

static void size_request(GtkWidget *widget, GtkRequisition *requisition) {
  GTK_WIDGET_CLASS(morvek_path_entry_parent_class)->size_request(widget, requisition);
  gint xborder, yborder;
  get_borders(widget, &xborder, &yborder);
  const gint icon_size = icon_size_of(widget);
  const gint text_height = requisition->height - 2 * yborder;
  requisition->width += icon_size + xborder + 4;
  // The icon's margin is added inside the borders. If the parent asks for 22 with a border of 3,
  // the text takes 16, a 16 pixel icon needs 20, and the result is 26.
  requisition->height = std::max(icon_size + 4, text_height) + 2 * yborder;
}

static void size_allocate(GtkWidget *widget, GtkAllocation *allocation) {
  GTK_WIDGET_CLASS(morvek_path_entry_parent_class)->size_allocate(widget, allocation);
  auto *p = priv(MORVEK_PATH_ENTRY(widget));
  // An allocation can arrive before the widget is realized, when there is no icon window yet;
  // realize then places it by the same geometry.
  if (p->icon_area) {
    GdkRectangle rect;
    icon_area_geometry(MORVEK_PATH_ENTRY(widget), &rect);
    gdk_window_move_resize(p->icon_area, rect.x, rect.y, rect.width, rect.height);
  }
}

static void realize(GtkWidget *widget) {
  GTK_WIDGET_CLASS(morvek_path_entry_parent_class)->realize(widget);
  auto *p = priv(MORVEK_PATH_ENTRY(widget));
  p->icon_factory =
      morvek_icon_factory_get_for_icon_theme(gtk_icon_theme_get_for_screen(gtk_widget_get_screen(widget)));

  GdkRectangle rect;
  icon_area_geometry(MORVEK_PATH_ENTRY(widget), &rect);
  GdkWindowAttr attributes = {};
  attributes.x = rect.x;
  attributes.y = rect.y;
  attributes.width = rect.width;
  attributes.height = rect.height;
  attributes.window_type = GDK_WINDOW_CHILD;
  attributes.wclass = GDK_INPUT_OUTPUT;
  attributes.visual = gtk_widget_get_visual(widget);
  attributes.colormap = gtk_widget_get_colormap(widget);
  attributes.event_mask = gtk_widget_get_events(widget) | GDK_EXPOSURE_MASK | GDK_POINTER_MOTION_MASK |
                          GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK |
                          GDK_LEAVE_NOTIFY_MASK;
  p->icon_area =
      gdk_window_new(gtk_widget_get_window(widget), &attributes, GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL | GDK_WA_COLORMAP);
  // Routes the window's events to this widget; the handlers tell icon from text by comparing the
  // event's window.
  gdk_window_set_user_data(p->icon_area, widget);
  gdk_window_set_background(p->icon_area, &gtk_widget_get_style(widget)->base[gtk_widget_get_state(widget)]);
  gdk_window_show(p->icon_area);
  gtk_widget_queue_resize(widget);
}

static void unrealize(GtkWidget *widget) {
  auto *p = priv(MORVEK_PATH_ENTRY(widget));
  // Taken down before chaining up, because the parent's unrealize destroys the window this one is
  // a child of.
  gdk_window_set_user_data(p->icon_area, nullptr);
  gdk_window_destroy(p->icon_area);
  p->icon_area = nullptr;
  g_object_unref(p->icon_factory);
  p->icon_factory = nullptr;
  GTK_WIDGET_CLASS(morvek_path_entry_parent_class)->unrealize(widget);
}

static gboolean expose_event(GtkWidget *widget, GdkEventExpose *event) {
  auto *p = priv(MORVEK_PATH_ENTRY(widget));
  if (event->window != p->icon_area)
    return GTK_WIDGET_CLASS(morvek_path_entry_parent_class)->expose_event(widget, event);

  gint width = gdk_window_get_width(p->icon_area);
  gint height = gdk_window_get_height(p->icon_area);
  gtk_paint_flat_box(gtk_widget_get_style(widget), p->icon_area, gtk_widget_get_state(widget), GTK_SHADOW_NONE,
                     &event->area, widget, "entry_bg", 0, 0, width, height);
  const gint icon_size = icon_size_of(widget);
  // Text that names no file falls back to the folder's icon, and to a stock error icon when there
  // is no folder either.
  MorvekFile *file = p->current_file ? p->current_file : p->current_folder;
  GdkPixbuf *icon =
      file ? morvek_icon_factory_load_file_icon(p->icon_factory, file, MORVEK_FILE_ICON_STATE_DEFAULT, icon_size)
           : gtk_widget_render_icon(widget, GTK_STOCK_DIALOG_ERROR, GTK_ICON_SIZE_SMALL_TOOLBAR, "path_entry");
  if (icon) {
    cairo_t *cr = gdk_cairo_create(p->icon_area);
    gdk_cairo_rectangle(cr, &event->area);
    cairo_clip(cr);
    gdk_cairo_set_source_pixbuf(cr, icon, (width - gdk_pixbuf_get_width(icon)) / 2.0,
                                (height - gdk_pixbuf_get_height(icon)) / 2.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    g_object_unref(icon);
  }
  return TRUE;
}

static gboolean button_press_event(GtkWidget *widget, GdkEventButton *event) {
  auto *entry = MORVEK_PATH_ENTRY(widget);
  auto *p = priv(entry);
  const bool control = (event->state & GDK_CONTROL_MASK) != 0;
  const bool on_icon = event->window == p->icon_area;
  // A plain left or right press on the icon is remembered for a possible drag and not passed on,
  // so the text cursor stays where it is.
  if (on_icon && !control && (event->button == 1 || event->button == 3)) {
    if (!gtk_widget_has_focus(widget)) gtk_widget_grab_focus(widget);
    p->drag_button = event->button;
    p->drag_x = gint(event->x);
    p->drag_y = gint(event->y);
    return TRUE;
  }
  // The parent goes first because it moves the cursor to the clicked character, from which
  // jump_to_component reads the component.
  gboolean handled = GTK_WIDGET_CLASS(morvek_path_entry_parent_class)->button_press_event(widget, event);
  // A double click sends further events of other types; testing for the plain press keeps those
  // from jumping again.
  if (control && event->button == 1 && event->type == GDK_BUTTON_PRESS) {
    jump_to_component(entry, on_icon);
    handled = TRUE;
  }
  return handled;
}

static gboolean button_release_event(GtkWidget *widget, GdkEventButton *event) {
  auto *p = priv(MORVEK_PATH_ENTRY(widget));
  if (event->window == p->icon_area) {
    if (event->button == 3 && (event->state & GDK_CONTROL_MASK) == 0) {
      p->drag_button = 0;
      g_signal_emit(widget, signals[POPUP_FOLDER_MENU], 0);
      return TRUE;
    }
    // Buttons are numbered from 1, so a drag_button of 0 matches no release.
    if (event->button == p->drag_button) {
      p->drag_button = 0;
      return TRUE;
    }
  }
  return GTK_WIDGET_CLASS(morvek_path_entry_parent_class)->button_release_event(widget, event);
}

static gboolean motion_notify_event(GtkWidget *widget, GdkEventMotion *event) {
  auto *p = priv(MORVEK_PATH_ENTRY(widget));
  // A drag needs a pending press on the icon, a file to give away and enough movement to tell it
  // from a click.
  if (p->drag_button != 0 && p->current_file && event->window == p->icon_area &&
      gtk_drag_check_threshold(widget, p->drag_x, p->drag_y, gint(event->x), gint(event->y))) {
    GtkTargetEntry target = {const_cast<gchar *>("text/uri-list"), 0, 0};
    GtkTargetList *targets = gtk_target_list_new(&target, 1);
    GdkDragContext *context = gtk_drag_begin(
        widget, targets, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK | GDK_ACTION_ASK),
        gint(p->drag_button), reinterpret_cast<GdkEvent *>(event));
    gtk_target_list_unref(targets);
    if (p->icon_factory) {
      const gint size = std::max(icon_size_of(widget), 24);
      if (GdkPixbuf *icon = morvek_icon_factory_load_file_icon(p->icon_factory, p->current_file,
                                                               MORVEK_FILE_ICON_STATE_DEFAULT, size)) {
        gtk_drag_set_icon_pixbuf(context, icon, 0, 0);
        g_object_unref(icon);
      }
    }
    // The press is used up, so further motion cannot start a second drag.
    p->drag_button = 0;
    return TRUE;
  }
  return GTK_WIDGET_CLASS(morvek_path_entry_parent_class)->motion_notify_event(widget, event);
}

static void drag_data_get(GtkWidget *widget, GdkDragContext *, GtkSelectionData *data, guint, guint) {
  auto *p = priv(MORVEK_PATH_ENTRY(widget));
  // The text may have changed since the drag began and no longer name a file; no data is sent
  // then.
  if (!p->current_file) return;
  GList *paths = morvek_vfs_path_list_append(nullptr, morvek_file_get_path(p->current_file));
  gchar *text = morvek_vfs_path_list_to_string(paths);
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar *>(text),
                         gint(strlen(text)));
  g_free(text);
  morvek_vfs_path_list_free(paths);
}

static gboolean focus(GtkWidget *widget, GtkDirectionType direction) {
  // Covers Tab arriving as a focus move instead of a key press. TRUE claims the move as done and
  // keeps the focus here, while with Control held it goes on to the parent.
  if (direction == GTK_DIR_TAB_FORWARD && gtk_widget_has_focus(widget) && !control_held()) {
    accept_completion(MORVEK_PATH_ENTRY(widget));
    return TRUE;
  }
  return GTK_WIDGET_CLASS(morvek_path_entry_parent_class)->focus(widget, direction);
}

static void activate(GtkEntry *entry) {
  // A pending offer is accepted before GtkEntry's own activation: a name that cannot be text
  // becomes its URI, while for a usual one moving the cursor deselects the offer and so resolves
  // the full text.
  accept_completion_file(MORVEK_PATH_ENTRY(entry));
  if (priv(MORVEK_PATH_ENTRY(entry))->has_completion) gtk_editable_set_position(GTK_EDITABLE(entry), -1);
  GTK_ENTRY_CLASS(morvek_path_entry_parent_class)->activate(entry);
}

// Object.

static void morvek_path_entry_init(MorvekPathEntry *entry) {
  auto *p = priv(entry);
  p->model = morvek_list_model_new();
  // Hidden files are listed as well, so that names starting with a dot can be completed.
  morvek_list_model_set_show_hidden(p->model, TRUE);
  morvek_list_model_set_folders_first(p->model, TRUE);
  gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(p->model), MORVEK_COLUMN_FILE_NAME, GTK_SORT_ASCENDING);

  GtkEntryCompletion *completion = gtk_entry_completion_new();
  GtkCellRenderer *icon = morvek_icon_renderer_new();
  g_object_set(icon, "size", MORVEK_ICON_SIZE_SMALLEST, nullptr);
  gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(completion), icon, FALSE);
  gtk_cell_layout_add_attribute(GTK_CELL_LAYOUT(completion), icon, "file", MORVEK_COLUMN_FILE);
  GtkCellRenderer *text = gtk_cell_renderer_text_new();
  gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(completion), text, TRUE);
  // The popup shows the display name, whereas matching and inserting use the file name column.
  gtk_cell_layout_add_attribute(GTK_CELL_LAYOUT(completion), text, "text", MORVEK_COLUMN_NAME);
  gtk_entry_completion_set_match_func(completion, match_func, entry, nullptr);
  g_signal_connect(completion, "match-selected", G_CALLBACK(match_selected), entry);
  gtk_entry_completion_set_model(completion, GTK_TREE_MODEL(p->model));
  gtk_entry_set_completion(GTK_ENTRY(entry), completion);
  g_object_unref(completion);

  g_signal_connect(entry, "key-press-event", G_CALLBACK(key_pressed), nullptr);
  // An offer can end by a moved cursor or by a changed selection alone, so both are watched.
  g_signal_connect(entry, "notify::cursor-position", G_CALLBACK(selection_moved), nullptr);
  g_signal_connect(entry, "notify::selection-bound", G_CALLBACK(selection_moved), nullptr);
}

static void morvek_path_entry_finalize(GObject *object) {
  auto *entry = MORVEK_PATH_ENTRY(object);
  auto *p = priv(entry);
  if (p->current_folder) g_object_unref(p->current_folder);
  if (p->current_file) {
    // The file can outlive the entry, and its handler holds the bare entry pointer.
    g_signal_handlers_disconnect_by_func(p->current_file, gpointer(morvek_path_entry_set_current_file), entry);
    g_object_unref(p->current_file);
  }
  // The idle holds no reference on the entry and would run on freed memory if it stayed queued.
  if (p->idle_id) g_source_remove(p->idle_id);
  forget_completion_file(entry);
  g_object_unref(p->model);
  G_OBJECT_CLASS(morvek_path_entry_parent_class)->finalize(object);
}

static void get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  if (prop_id == PROP_CURRENT_FILE)
    g_value_set_object(value, morvek_path_entry_get_current_file(MORVEK_PATH_ENTRY(object)));
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
}

static void set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  if (prop_id == PROP_CURRENT_FILE)
    morvek_path_entry_set_current_file(MORVEK_PATH_ENTRY(object), MORVEK_FILE(g_value_get_object(value)));
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
}

// The accumulator ends the emission at the first handler that returns TRUE, so a connected handler
// can replace the built-in deletion. Being action signals, they can be emitted from key bindings.
static guint delete_signal(MorvekPathEntryClass *klass, const gchar *name, glong offset) {
  return g_signal_new(name, G_TYPE_FROM_CLASS(klass), GSignalFlags(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION), offset,
                      g_signal_accumulator_true_handled, nullptr, nullptr, G_TYPE_BOOLEAN, 0);
}

static void morvek_path_entry_class_init(MorvekPathEntryClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = morvek_path_entry_finalize;
  object_class->get_property = get_property;
  object_class->set_property = set_property;

  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->size_request = size_request;
  widget_class->size_allocate = size_allocate;
  widget_class->realize = realize;
  widget_class->unrealize = unrealize;
  widget_class->focus = focus;
  widget_class->expose_event = expose_event;
  widget_class->button_press_event = button_press_event;
  widget_class->button_release_event = button_release_event;
  widget_class->motion_notify_event = motion_notify_event;
  widget_class->drag_data_get = drag_data_get;

  GtkEntryClass *entry_class = GTK_ENTRY_CLASS(klass);
  entry_class->activate = activate;
  entry_class->get_text_area_size = get_text_area_size;

  klass->delete_slash_word = delete_slash_word;
  klass->delete_atom = delete_atom;
  klass->delete_line_to = delete_line_to;

  g_object_class_install_property(
      object_class, PROP_CURRENT_FILE,
      g_param_spec_object("current-file", "current-file", "current-file", MORVEK_TYPE_FILE, G_PARAM_READWRITE));
  gtk_widget_class_install_style_property(
      widget_class, g_param_spec_int("icon-size", _("Icon size"), _("The icon size for the path entry"), 1, G_MAXINT,
                                     16, G_PARAM_READABLE));

  signals[DELETE_SLASH_WORD] =
      delete_signal(klass, "delete-slash-word", G_STRUCT_OFFSET(MorvekPathEntryClass, delete_slash_word));
  signals[DELETE_ATOM] = delete_signal(klass, "delete-atom", G_STRUCT_OFFSET(MorvekPathEntryClass, delete_atom));
  signals[DELETE_LINE_TO] =
      delete_signal(klass, "delete-line-to", G_STRUCT_OFFSET(MorvekPathEntryClass, delete_line_to));
  signals[POPUP_FOLDER_MENU] = g_signal_new("popup-folder-menu", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0,
                                            nullptr, nullptr, g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);

  GtkBindingSet *binding_set = gtk_binding_set_by_class(klass);
  // This class's bindings are looked up before those of GtkEntry, so plain BackSpace runs
  // delete-atom in place of the entry's own deletion.
  gtk_binding_entry_add_signal(binding_set, GDK_KEY_w, GDK_CONTROL_MASK, "delete-slash-word", 0);
  gtk_binding_entry_add_signal(binding_set, GDK_KEY_BackSpace, GdkModifierType(0), "delete-atom", 0);
  gtk_binding_entry_add_signal(binding_set, GDK_KEY_u, GDK_CONTROL_MASK, "delete-line-to", 0);
}

// Public interface.

GtkWidget *morvek_path_entry_new(void) { return GTK_WIDGET(g_object_new(MORVEK_TYPE_PATH_ENTRY, nullptr)); }

// Borrowed, and NULL when the text names no file. While an inline completion is merely offered,
// this is still the file of the typed part.
MorvekFile *morvek_path_entry_get_current_file(MorvekPathEntry *entry) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_PATH_ENTRY(entry), nullptr);
  return priv(entry)->current_file;
}

// Writes the file as text and leaves the fields to update, which runs from the text change. NULL
// empties the entry. A local path that is valid UTF-8 is written as it is, other files as a URI,
// and a local folder gets a final "/" so that its content is listed for completion.
void morvek_path_entry_set_current_file(MorvekPathEntry *entry, MorvekFile *file) {
  MK_RETURN_IF_FAIL(MORVEK_IS_PATH_ENTRY(entry));
  MK_RETURN_IF_FAIL(file == NULL || MORVEK_IS_FILE(file));
  std::string text;
  if (file) {
    MorvekVfsPath *path = morvek_file_get_path(file);
    gchar *local =
        morvek_vfs_path_get_scheme(path) == MORVEK_VFS_PATH_SCHEME_FILE ? morvek_vfs_path_dup_string(path) : nullptr;
    if (local && g_utf8_validate(local, -1, nullptr)) {
      text = local;
      // Asked of the disk, not of the file object, whose re-read would announce a change and
      // bring us back here.
      if (!g_str_has_suffix(local, "/") && g_file_test(local, G_FILE_TEST_IS_DIR)) text += '/';
    } else {
      gchar *uri = morvek_vfs_path_dup_uri(path);
      text = uri;
      g_free(uri);
    }
    g_free(local);
  }
  // The string is finished by now, and file is not used from here on: the change runs update,
  // which may drop the entry's reference on it.
  gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
  gtk_editable_set_position(GTK_EDITABLE(entry), -1);
  gtk_widget_queue_draw(GTK_WIDGET(entry));
}
