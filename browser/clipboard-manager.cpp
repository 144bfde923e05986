/*
 * Keeps the cut or copied files in a list with a hash table beside it and passes them through
 * GTK's asynchronous clipboard calls. transfer_files fills both and takes the clipboard; GTK then
 * calls get_contents for the data and clear_contents when ownership ends. Whether a paste is
 * possible comes from the clipboard's targets, asked for after a change of owner, or by hand where
 * the display reports none. A paste packs its arguments into a PasteRequest and goes on in
 * contents_received once the data arrive. Requests under way hold a reference on the manager, so
 * their callbacks find it alive.
 */
#include "browser/clipboard-manager.h"

#include <glib/gi18n-lib.h>

#include <cstring>
#include <string>

#include "browser/dnd.h"
#include "util/check.h"
#include "util/ref-ptr.h"

using morvek::GCharPtr;

namespace {

constexpr char kCopiedFilesTarget[] = "x-special/gnome-copied-files";
// The manager hangs on its GtkClipboard under this key without a reference, so finalize has to
// take it off again.
constexpr char kManagerKey[] = "morvek-clipboard-manager";

enum { TARGET_COPIED_FILES = 0, TARGET_UTF8_STRING = 1 };

// The last field comes back to get_contents as info and picks the format; flags of 0 put no limit
// on which program or widget may take the data.
const GtkTargetEntry kTargets[] = {
    {const_cast<gchar *>(kCopiedFilesTarget), 0, TARGET_COPIED_FILES},
    {const_cast<gchar *>("UTF8_STRING"), 0, TARGET_UTF8_STRING},
};

enum { PROP_0, PROP_CAN_PASTE };
enum { CHANGED, LAST_SIGNAL };
guint manager_signals[LAST_SIGNAL];

}  // namespace

struct _MorvekClipboardManager {
  GObject __parent__;
  // One reference. Set by morvek_clipboard_manager_get_for_display after construction, not by
  // init, and needed by finalize, so a manager has to be made there.
  GtkClipboard *clipboard;
  // The result of the last TARGETS answer; FALSE until the first one arrives.
  gboolean can_paste;
  GdkAtom copied_files_atom;
  // release_files leaves this as it was, so once the list is emptied it tells nothing by itself;
  // the queries pair it with is_listed.
  gboolean files_cutted;
  // One reference per file, most recently added first.
  GList *files;
  // Each listed file to its link in files: a cut or copy of many files, and every icon drawn, ask
  // whether a file is among them, which a walk of the list answered in time growing with the list.
  GHashTable *links;
};

struct _MorvekClipboardManagerClass {
  GObjectClass __parent__;
  void (*changed)(MorvekClipboardManager *manager);
};

G_DEFINE_TYPE(MorvekClipboardManager, morvek_clipboard_manager, G_TYPE_OBJECT)

namespace {

// Declared early because release_files needs the handler's address to disconnect it.
void file_destroyed(MorvekFile *file, MorvekClipboardManager *manager);

// Undoes for each file what transfer_files did. The handler goes along with the reference, since a
// file held elsewhere lives on, and its later "destroy" would otherwise reach a manager that no
// longer lists it or is gone.
void release_files(MorvekClipboardManager *manager) {
  for (GList *lp = manager->files; lp != nullptr; lp = lp->next) {
    g_signal_handlers_disconnect_by_func(lp->data, reinterpret_cast<gpointer>(file_destroyed), manager);
    g_object_unref(lp->data);
  }
  g_list_free(manager->files);
  manager->files = nullptr;
  // The table owns neither keys nor values and hashes the bare pointers, so clearing it after the
  // files and links are released reads none of them.
  g_hash_table_remove_all(manager->links);
}

bool is_listed(const MorvekClipboardManager *manager, const MorvekFile *file) {
  return g_hash_table_contains(manager->links, file);
}

// Takes one destroyed file off the list. The table yields its link, so nothing is searched, and
// the other links keep their addresses, which leaves their table entries valid. The reference is
// dropped last because file is used until then.
void file_destroyed(MorvekFile *file, MorvekClipboardManager *manager) {
  auto *link = static_cast<GList *>(g_hash_table_lookup(manager->links, file));
  if (link == nullptr) return;
  g_hash_table_remove(manager->links, file);
  g_signal_handlers_disconnect_by_func(file, reinterpret_cast<gpointer>(file_destroyed), manager);
  manager->files = g_list_delete_link(manager->files, link);
  g_object_unref(file);
}

void targets_received(GtkClipboard *, GtkSelectionData *selection_data, gpointer user_data) {
  auto *manager = static_cast<MorvekClipboardManager *>(user_data);
  GdkAtom *targets = nullptr;
  gint n_targets = 0;
  // Reset first, so that an answer without a list of targets counts as nothing to paste.
  manager->can_paste = FALSE;
  if (gtk_selection_data_get_targets(selection_data, &targets, &n_targets)) {
    for (gint n = 0; n < n_targets; ++n)
      if (targets[n] == manager->copied_files_atom) {
        manager->can_paste = TRUE;
        break;
      }
    g_free(targets);
  }
  // Sent after each answer, even when can_paste has kept its value.
  g_signal_emit(manager, manager_signals[CHANGED], 0);
  g_object_notify(G_OBJECT(manager), "can-paste");
  // Gives back the reference taken in check_targets. The manager may be finalized here, so nothing
  // may use it afterwards.
  g_object_unref(manager);
}

// The answer arrives later; the reference keeps the manager alive until then.
void check_targets(MorvekClipboardManager *manager) {
  gtk_clipboard_request_contents(manager->clipboard, gdk_atom_intern_static_string("TARGETS"), targets_received,
                                 g_object_ref(manager));
}

void owner_changed(GtkClipboard *, GdkEvent *, MorvekClipboardManager *manager) { check_targets(manager); }

// Without such notification "owner-change" cannot be relied on, so transfer_files and
// contents_received then ask for the targets themselves.
bool display_notifies(MorvekClipboardManager *manager) {
  return gdk_display_supports_selection_notification(gtk_clipboard_get_display(manager->clipboard));
}

// Runs when somebody asks for the data, not at the time of the copy, so files destroyed in between
// are missing from the answer. After a cut, the first target gets "cut\n" followed by the path
// text, while UTF8_STRING gets the path text alone.
void get_contents(GtkClipboard *, GtkSelectionData *selection_data, guint info, gpointer owner) {
  auto *manager = MORVEK_CLIPBOARD_MANAGER(owner);
  GList *paths = morvek_file_list_to_path_list(manager->files);
  GCharPtr text(morvek_vfs_path_list_to_string(paths));
  morvek_vfs_path_list_free(paths);

  std::string data;
  if (info == TARGET_COPIED_FILES) data = manager->files_cutted ? "cut\n" : "copy\n";
  data += text.get() != nullptr ? text.get() : "";
  // 8 is the number of bits per unit; the length leaves out the terminating NUL.
  gtk_selection_data_set(selection_data, gtk_selection_data_get_target(selection_data), 8,
                         reinterpret_cast<const guchar *>(data.data()), gint(data.size()));
}

// Another owner took the clipboard (or it was cleared): the files are no longer on it.
void clear_contents(GtkClipboard *, gpointer owner) { release_files(MORVEK_CLIPBOARD_MANAGER(owner)); }

// Replaces the list, then claims the clipboard. Each file gets one reference, one table entry and
// one "destroy" handler, which release_files and file_destroyed undo as a set. If GTK refuses the
// claim, the list is emptied again, so that no file counts as cut without being on offer.
void transfer_files(MorvekClipboardManager *manager, GList *files, gboolean copy) {
  release_files(manager);
  manager->files_cutted = !copy;
  for (GList *lp = files; lp != nullptr; lp = lp->next) {
    auto *file = MORVEK_FILE(lp->data);
    // A file given twice would be pasted twice; the second copy would overwrite the first.
    if (is_listed(manager, file)) continue;
    manager->files = g_list_prepend(manager->files, g_object_ref(file));
    // Right after the prepend, manager->files is the new file's own link; the two lines must stay
    // in this order.
    g_hash_table_insert(manager->links, file, manager->files);
    g_signal_connect(file, "destroy", G_CALLBACK(file_destroyed), manager);
  }

  // Taking the clipboard again with the same owner keeps GTK from clearing the new list.
  if (!gtk_clipboard_set_with_owner(manager->clipboard, kTargets, G_N_ELEMENTS(kTargets), get_contents, clear_contents,
                                    G_OBJECT(manager)))
    release_files(manager);

  if (!display_notifies(manager)) check_targets(manager);
}

// What a paste has to remember between the request and its answer. Made by
// morvek_clipboard_manager_paste_files and freed at the end of contents_received.
struct PasteRequest {
  MorvekClipboardManager *manager;
  MorvekVfsPath *target_path;
  // A weak pointer: it turns null if the widget goes away before the answer, and the paste then
  // continues without a parent for its dialogs.
  GtkWidget *widget;
  GClosure *new_files_closure;
  gboolean link;
};

// While widget is set, GObject knows the address of this field and would write null into freed
// memory when the widget dies later. A null field was never registered or has already been
// cleared, so it needs no removal.
void paste_request_free(PasteRequest *request) {
  if (request->widget != nullptr)
    g_object_remove_weak_pointer(G_OBJECT(request->widget), reinterpret_cast<gpointer *>(&request->widget));
  if (request->new_files_closure != nullptr) g_closure_unref(request->new_files_closure);
  morvek_vfs_path_unref(request->target_path);
  g_object_unref(request->manager);
  g_slice_free(PasteRequest, request);
}

void show_nothing_to_paste(GtkWidget *parent) {
  _morvek_dnd_show_error(parent, nullptr, _("There is nothing on the clipboard to paste"));
}

// Strips prefix (ASCII case-insensitively) from the front of text.
bool skip_prefix(const gchar *&text, const char *prefix) {
  const size_t length = strlen(prefix);
  if (g_ascii_strncasecmp(text, prefix, length) != 0) return false;
  // text moves only on a match, so contents_received can try the next prefix from the same start.
  text += length;
  return true;
}

void contents_received(GtkClipboard *clipboard, GtkSelectionData *selection_data, gpointer user_data) {
  auto *request = static_cast<PasteRequest *>(user_data);
  MorvekClipboardManager *manager = request->manager;
  const gint length = gtk_selection_data_get_length(selection_data);
  const guchar *raw = gtk_selection_data_get_data(selection_data);

  if (length <= 0 || raw == nullptr) {
    show_nothing_to_paste(request->widget);
  } else {
    // The data are 8-bit without a NUL of their own; an embedded NUL ends the text.
    GCharPtr text(g_strndup(reinterpret_cast<const gchar *>(raw), gsize(length)));
    const gchar *rest = text.get();
    bool move = false;
    // "copy\n" matches in the first call and move stays false; "cut\n" fails the first, matches
    // the second and sets move. Text with neither header is read from its start and copied.
    if (!skip_prefix(rest, "copy\n") && skip_prefix(rest, "cut\n")) move = true;

    GError *error = nullptr;
    GList *paths = morvek_vfs_path_list_from_string(rest, &error);
    // A list that cannot be read and an empty one end alike; g_clear_error does nothing when no
    // error was set.
    if (paths == nullptr) {
      g_clear_error(&error);
      show_nothing_to_paste(request->widget);
    } else {
      // A link request wins over the header, so cut files are then linked and not moved.
      const GdkDragAction action = request->link ? GDK_ACTION_LINK : move ? GDK_ACTION_MOVE : GDK_ACTION_COPY;
      // The clipboard is emptied only once the move (or the link of cut files) is under way, so
      // that a refused paste leaves the cut files where the user can paste them elsewhere.
      if (_morvek_dnd_transfer(request->widget, paths, request->target_path, action, request->new_files_closure) &&
          move)
        gtk_clipboard_clear(clipboard);
      morvek_vfs_path_list_free(paths);
    }
  }

  // The clear above may have left can_paste out of date, with no signal to say so. check_targets
  // takes its own reference before the request gives up the one it holds.
  if (!display_notifies(manager)) check_targets(manager);
  paste_request_free(request);
}

}  // namespace

static void morvek_clipboard_manager_init(MorvekClipboardManager *manager) {
  manager->copied_files_atom = gdk_atom_intern_static_string(kCopiedFilesTarget);
  // Files are told apart by address, and the table takes no reference; the one held through the
  // list keeps the keys valid.
  manager->links = g_hash_table_new(g_direct_hash, g_direct_equal);
}

// release_files still needs the table, so it runs before the table is destroyed. The clipboard can
// outlive the manager: its handler and its data entry both hold a bare pointer and have to go, or
// the next lookup would find a dead manager.
static void morvek_clipboard_manager_finalize(GObject *object) {
  auto *manager = MORVEK_CLIPBOARD_MANAGER(object);
  release_files(manager);
  g_hash_table_destroy(manager->links);
  g_signal_handlers_disconnect_by_func(manager->clipboard, reinterpret_cast<gpointer>(owner_changed), manager);
  g_object_set_data(G_OBJECT(manager->clipboard), kManagerKey, nullptr);
  g_object_unref(manager->clipboard);
  G_OBJECT_CLASS(morvek_clipboard_manager_parent_class)->finalize(object);
}

static void morvek_clipboard_manager_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  auto *manager = MORVEK_CLIPBOARD_MANAGER(object);
  switch (prop_id) {
    case PROP_CAN_PASTE:
      g_value_set_boolean(value, manager->can_paste);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void morvek_clipboard_manager_class_init(MorvekClipboardManagerClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->finalize = morvek_clipboard_manager_finalize;
  gobject_class->get_property = morvek_clipboard_manager_get_property;

  // Read-only, because targets_received alone writes can_paste and also sends the notification.
  g_object_class_install_property(gobject_class, PROP_CAN_PASTE,
                                  g_param_spec_boolean("can-paste", "can-pase", "can-paste", FALSE,
                                                       GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

  manager_signals[CHANGED] = g_signal_new("changed", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST,
                                          G_STRUCT_OFFSET(MorvekClipboardManagerClass, changed), nullptr, nullptr,
                                          g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

MorvekClipboardManager *morvek_clipboard_manager_get_for_display(GdkDisplay *display) {
  MK_RETURN_VAL_IF_FAIL(GDK_IS_DISPLAY(display), nullptr);
  GtkClipboard *clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (auto *manager = static_cast<MorvekClipboardManager *>(g_object_get_data(G_OBJECT(clipboard), kManagerKey)))
    return MORVEK_CLIPBOARD_MANAGER(g_object_ref(manager));

  auto *manager = MORVEK_CLIPBOARD_MANAGER(g_object_new(MORVEK_TYPE_CLIPBOARD_MANAGER, nullptr));
  // Has to be in place before check_targets below, which asks this clipboard.
  manager->clipboard = GTK_CLIPBOARD(g_object_ref(clipboard));
  g_object_set_data(G_OBJECT(clipboard), kManagerKey, manager);
  g_signal_connect(clipboard, "owner-change", G_CALLBACK(owner_changed), manager);
  check_targets(manager);
  return manager;
}

gboolean morvek_clipboard_manager_get_can_paste(MorvekClipboardManager *manager) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_CLIPBOARD_MANAGER(manager), FALSE);
  return manager->can_paste;
}

void morvek_clipboard_manager_copy_files(MorvekClipboardManager *manager, GList *files) {
  MK_RETURN_IF_FAIL(MORVEK_IS_CLIPBOARD_MANAGER(manager));
  transfer_files(manager, files, TRUE);
}

void morvek_clipboard_manager_cut_files(MorvekClipboardManager *manager, GList *files) {
  MK_RETURN_IF_FAIL(MORVEK_IS_CLIPBOARD_MANAGER(manager));
  transfer_files(manager, files, FALSE);
}

gboolean morvek_clipboard_manager_has_cutted_file(MorvekClipboardManager *manager, const MorvekFile *file) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_CLIPBOARD_MANAGER(manager), FALSE);
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), FALSE);
  return manager->files_cutted && is_listed(manager, file);
}

// Returns before anything is pasted. The arguments are kept by reference in the request, so the
// caller may drop its own at once.
void morvek_clipboard_manager_paste_files(MorvekClipboardManager *manager, MorvekVfsPath *target_path,
                                          GtkWidget *widget, GClosure *new_files_closure, gboolean link) {
  MK_RETURN_IF_FAIL(MORVEK_IS_CLIPBOARD_MANAGER(manager));
  MK_RETURN_IF_FAIL(target_path != nullptr);
  MK_RETURN_IF_FAIL(widget == nullptr || GTK_IS_WIDGET(widget));

  auto *request = g_slice_new0(PasteRequest);
  request->manager = MORVEK_CLIPBOARD_MANAGER(g_object_ref(manager));
  request->target_path = morvek_vfs_path_ref(target_path);
  request->link = link;
  if (widget != nullptr) {
    request->widget = widget;
    g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer *>(&request->widget));
  }
  if (new_files_closure != nullptr) {
    // The reference comes before the sink: a floating closure loses its initial reference in
    // g_closure_sink and could be freed there. On a closure already sunk, that call does nothing.
    request->new_files_closure = g_closure_ref(new_files_closure);
    g_closure_sink(new_files_closure);
  }
  // Plain text is not asked for, so text on the clipboard is not taken for file names. From here
  // contents_received owns the request.
  gtk_clipboard_request_contents(manager->clipboard, manager->copied_files_atom, contents_received, request);
}

gboolean morvek_clipboard_manager_widget_has_cutted_file(GtkWidget *widget, MorvekFile *file) {
  MK_RETURN_VAL_IF_FAIL(GTK_IS_WIDGET(widget), FALSE);
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(file), FALSE);
  // A widget that is not yet in a window with a screen has no display to take the clipboard from.
  if (!gtk_widget_has_screen(widget)) return FALSE;
  // Looking up only: drawing an icon must not make a manager (and take part in the clipboard).
  GtkClipboard *clipboard = gtk_widget_get_clipboard(widget, GDK_SELECTION_CLIPBOARD);
  auto *manager = static_cast<MorvekClipboardManager *>(g_object_get_data(G_OBJECT(clipboard), kManagerKey));
  return manager != nullptr && manager->files_cutted && is_listed(manager, file);
}
