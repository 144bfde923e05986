// Drag and drop of the standard view: dragging the selection out, and taking dropped files, direct
// saves (XDS) and web links.
#include <gdk/gdkx.h>
#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <string>

#include "browser/dnd.h"
#include "browser/folder.h"
#include "browser/icon-factory.h"
#include "dialogs/dialogs.h"
#include "util/rc.h"
#include "window/views/standard-view-private.h"

using morvek::GCharPtr;
using morvek::RefPtr;
using namespace morvek::views;

namespace {

// These values are the info numbers of the target tables below. GTK hands the matching one to
// drag_data_received, which branches on it to tell a file list, a direct save and a web link
// apart. A new entry in drop_targets needs its own value here and its own branch there, or its
// drop ends as unsuccessful.
enum { TARGET_TEXT_URI_LIST, TARGET_XDND_DIRECT_SAVE0, TARGET_NETSCAPE_URL };

const GtkTargetEntry drag_targets[] = {
    {const_cast<gchar *>("text/uri-list"), 0, TARGET_TEXT_URI_LIST},
};
const GtkTargetEntry drop_targets[] = {
    {const_cast<gchar *>("text/uri-list"), 0, TARGET_TEXT_URI_LIST},
    {const_cast<gchar *>("XdndDirectSave0"), 0, TARGET_XDND_DIRECT_SAVE0},
    {const_cast<gchar *>("_NETSCAPE_URL"), 0, TARGET_NETSCAPE_URL},
};

// Shared by the source and the destination setup in dnd_init. ASK is no operation in itself:
// drag_data_received turns it into a real action through morvek_dnd_ask before it performs
// anything.
constexpr auto kAllActions = GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK | GDK_ACTION_ASK);

MorvekStandardViewClass *klass_of(MorvekStandardView *view) { return MORVEK_STANDARD_VIEW_GET_CLASS(view); }

// Yields NULL when the path no longer leads to a row or the row holds no file. The caller owns the
// returned reference and has to drop it.
MorvekFile *file_at(MorvekStandardView *view, GtkTreePath *path) {
  GtkTreeIter iter;
  MorvekFile *file = nullptr;
  if (gtk_tree_model_get_iter(GTK_TREE_MODEL(view->model), &iter, path))
    gtk_tree_model_get(GTK_TREE_MODEL(view->model), &iter, MORVEK_COLUMN_FILE, &file, -1);
  return file;
}

// The row under the point when its file takes drops itself (a folder or a program), else the
// current folder. New reference, or NULL; path_return gets the row's new path or NULL.
MorvekFile *drop_target(MorvekStandardView *view, gint x, gint y, GtkTreePath **path_return) {
  if (path_return) *path_return = nullptr;
  // The path belongs to this function from here on. It is either handed over through path_return
  // or freed, and a caller that passes a path_return must free what it gets.
  GtkTreePath *path = klass_of(view)->get_path_at_pos(view, x, y);
  if (path) {
    MorvekFile *file = file_at(view, path);
    if (file && (morvek_file_is_directory(file) || morvek_file_is_executable(file))) {
      if (path_return)
        *path_return = path;
      else
        gtk_tree_path_free(path);
      return file;
    }
    if (file) g_object_unref(file);
    gtk_tree_path_free(path);
  }
  // current_directory lends its result, so a reference is added. Callers can then unref whatever
  // they receive, whether it came from a row or from here.
  MorvekFile *directory = current_directory(view);
  return directory ? MORVEK_FILE(g_object_ref(directory)) : nullptr;
}

void set_drop_highlight(MorvekStandardView *view, bool highlight) {
  MorvekStandardViewPrivate *priv = view->priv;
  // Motion events arrive in quick succession while the pointer moves; leaving early when nothing
  // changed avoids a redraw for each of them.
  if (priv->drop_highlight == highlight) return;
  priv->drop_highlight = highlight;
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

// Marks either one row or the view as a whole. With a file and a path the row is highlighted; with
// a file but no path the drop goes to the current folder and the view's own highlight is switched
// on. Passing NULL for both clears every mark.
void highlight_target(MorvekStandardView *view, MorvekFile *file, GtkTreePath *path) {
  g_object_set(view->icon_renderer, "drop-file", file, nullptr);
  klass_of(view)->highlight_path(view, path);
  set_drop_highlight(view, file && !path);
}

// Scrolls while the pointer rests near an edge, where no motion events would arrive to drive it.
// It returns TRUE in all cases, even while the child is not realized, so the timer runs until
// dnd_stop_autoscroll removes it.
gboolean autoscroll_timer(gpointer data) {
  auto *view = MORVEK_STANDARD_VIEW(data);
  GtkWidget *child = child_of(view);
  if (!child || !gtk_widget_get_realized(child)) return TRUE;
  GdkWindow *window = gtk_widget_get_window(child);
  gint x, y, width, height;
  gdk_window_get_pointer(window, &x, &y, nullptr);
  gdk_drawable_get_size(window, &width, &height);
  auto scroll = [](GtkAdjustment *adj, gint pos, gint size) {
    // The edge zone is 40 pixels wide and the step grows towards the edge. At height 500, y = 10
    // gives 10 - 40 = -30 and scrolls by -60; y = 480 gives 480 + 40 - 500 = 20 and scrolls by 40;
    // y = 300 gives MAX(0, -160) = 0 and leaves the position alone.
    const gint offset = pos <= 40 ? pos - 40 : MAX(0, pos + 40 - size);
    if (offset == 0 || !adj) return;
    // The highest valid value is upper minus one page, because the value names the start of the
    // visible part. Without the clamp the last steps would run past the content.
    const gdouble value = CLAMP(gtk_adjustment_get_value(adj) + 2 * offset, gtk_adjustment_get_lower(adj),
                                gtk_adjustment_get_upper(adj) - gtk_adjustment_get_page_size(adj));
    gtk_adjustment_set_value(adj, value);
  };
  scroll(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(view)), y, height);
  scroll(gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(view)), x, width);
  return TRUE;
}

// Called on every drag motion, so the id check is what keeps a second timer from starting and the
// first id from being lost. Priority 300 ranks below GTK's redraws and default idle work, so
// scrolling yields to them; the interval is 50 ms.
void start_autoscroll(MorvekStandardView *view) {
  MorvekStandardViewPrivate *priv = view->priv;
  if (priv->drag_scroll_timer_id == 0 && gtk_widget_get_realized(GTK_WIDGET(view)))
    priv->drag_scroll_timer_id = g_timeout_add_full(300, 50, autoscroll_timer, view, nullptr);
}

// Drag source.

void drag_begin(GtkWidget *child, GdkDragContext *context, MorvekStandardView *view) {
  MorvekStandardViewPrivate *priv = view->priv;
  // A list left over from an earlier drag is released first. The list made next is a snapshot of
  // the selection, and drag_data_get serves that snapshot even if the selection changes during the
  // drag.
  if (priv->drag_path_list) morvek_vfs_path_list_free(std::exchange(priv->drag_path_list, nullptr));
  priv->drag_path_list = morvek_file_list_to_path_list(view->selected_files);
  // An empty selection gives a NULL list. Leaving here also protects the next line, which reads
  // the first selected file without a check.
  if (!priv->drag_path_list) return;
  auto *first = MORVEK_FILE(view->selected_files->data);
  gint size = 48;
  g_object_get(view->icon_renderer, "size", &size, nullptr);
  // The view's own factory gets an extra reference so that both branches end up with one to
  // release, and the single unref below fits either case.
  MorvekIconFactory *factory = view->icon_factory
                                   ? MORVEK_ICON_FACTORY(g_object_ref(view->icon_factory))
                                   : morvek_icon_factory_get_for_icon_theme(
                                         gtk_icon_theme_get_for_screen(gtk_widget_get_screen(child)));
  GdkPixbuf *icon = morvek_icon_factory_load_file_icon(factory, first, MORVEK_FILE_ICON_STATE_DEFAULT, size);
  if (icon) {
    gtk_drag_set_icon_pixbuf(context, icon, 0, 0);
    g_object_unref(icon);
  }
  g_object_unref(factory);
}

// Sends the snapshot from drag_begin as one string of 8-bit units. GTK copies the bytes into the
// selection data, so the text can be freed at once.
void drag_data_get(GtkWidget *, GdkDragContext *, GtkSelectionData *data, guint, guint, MorvekStandardView *view) {
  gchar *text = morvek_vfs_path_list_to_string(view->priv->drag_path_list);
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar *>(text),
                         gint(strlen(text)));
  g_free(text);
}

void drag_data_delete(GtkWidget *child, GdkDragContext *, MorvekStandardView *) {
  // The receiving side moves the files; the view never deletes what it dragged.
  g_signal_stop_emission_by_name(child, "drag-data-delete");
}

// Ends the source side of a drag, whether or not it was dropped. The timer is stopped here too,
// since a drag that began in this view may also have been scrolling it.
void drag_end(GtkWidget *, GdkDragContext *, MorvekStandardView *view) {
  dnd_stop_autoscroll(view);
  MorvekStandardViewPrivate *priv = view->priv;
  if (priv->drag_path_list) morvek_vfs_path_list_free(std::exchange(priv->drag_path_list, nullptr));
}

// Drop target.

bool is_writable_local_folder(MorvekFile *file) {
  return file && morvek_file_is_directory(file) && file_is_writable(file) && !file_is_trashed(file);
}

// Resets everything a hover has built up: marks, timer and the fetched path list. GTK emits this
// signal before drag-drop as well, so the list seen during motion is gone by then and the drop
// fetches it again. drop_occurred is deliberately not among the things reset, as it belongs to the
// drop and not to the hover. The handlers below also call this directly to clean up after a
// finished or refused drop.
void drag_leave(GtkWidget *, GdkDragContext *, guint, MorvekStandardView *view) {
  MorvekStandardViewPrivate *priv = view->priv;
  g_object_set(view->icon_renderer, "drop-file", nullptr, nullptr);
  dnd_stop_autoscroll(view);
  set_drop_highlight(view, false);
  // The list and drop_data_ready go together: clearing the flag while keeping the list would make
  // drag_data_received overwrite the pointer and leak it.
  if (priv->drop_path_list) morvek_vfs_path_list_free(std::exchange(priv->drop_path_list, nullptr));
  priv->drop_data_ready = false;
  klass_of(view)->highlight_path(view, nullptr);
}

// Answers each motion with the action a drop here would have, in one of three ways: by the target
// folder alone for direct saves and links, by the fetched path list for files, or with a
// provisional refusal while that list is still on its way. It returns TRUE even over a refusing
// spot, because the refusal is expressed by status 0.
gboolean drag_motion(GtkWidget *child, GdkDragContext *context, gint x, gint y, guint time,
                     MorvekStandardView *view) {
  MorvekStandardViewPrivate *priv = view->priv;
  GdkAtom target = gtk_drag_dest_find_target(child, context, nullptr);
  // These two are judged without fetching data. For a direct save, the request for data is what
  // makes the source write its file, so it must wait for the drop.
  if (target == gdk_atom_intern_static_string("XdndDirectSave0") ||
      target == gdk_atom_intern_static_string("_NETSCAPE_URL")) {
    GtkTreePath *path = nullptr;
    MorvekFile *file = drop_target(view, x, y, &path);
    if (is_writable_local_folder(file)) {
      gdk_drag_status(context, gdk_drag_context_get_suggested_action(context), time);
      highlight_target(view, file, path);
    } else {
      gdk_drag_status(context, GdkDragAction(0), time);
      highlight_target(view, nullptr, nullptr);
    }
    if (path) gtk_tree_path_free(path);
    if (file) g_object_unref(file);
  } else if (priv->drop_data_ready) {
    GtkTreePath *path = nullptr;
    MorvekFile *file = drop_target(view, x, y, &path);
    GdkDragAction suggested = GdkDragAction(0);
    // The answer depends on the dragged files as well as the target, which is why this branch
    // needs the list. suggested stays 0 when there is no target, and the marks are then cleared.
    if (file) morvek_file_accepts_drop(file, priv->drop_path_list, context, &suggested);
    if (suggested)
      highlight_target(view, file, path);
    else
      highlight_target(view, nullptr, nullptr);
    gdk_drag_status(context, suggested, time);
    if (path) gtk_tree_path_free(path);
    if (file) g_object_unref(file);
  } else {
    // First motion of a URI-list drag. The reply reaches drag_data_received, which stores the list
    // and sets drop_data_ready; a later motion then gives the real answer. Until then the status
    // is 0, since nothing is known about the files.
    gtk_drag_get_data(child, context, target, time);
    gdk_drag_status(context, GdkDragAction(0), time);
  }
  start_autoscroll(view);
  return TRUE;
}

// A name another program proposes for a file in our folder: one plain component, valid text in the
// file-name encoding.
bool acceptable_drop_name(const gchar *name) {
  // Validation comes first because the loop below steps by UTF-8 characters and relies on
  // well-formed text.
  if (!name || !*name || !g_utf8_validate(name, -1, nullptr)) return false;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  // Refusing "/" keeps the name inside the folder: "notes.txt" passes, while "sub/notes.txt" and
  // "../notes.txt" do not. Control characters, line breaks among them, are refused too.
  for (const gchar *p = name; *p; p = g_utf8_next_char(p))
    if (*p == '/' || g_unichar_iscntrl(g_utf8_get_char(p))) return false;
  gchar *local = g_filename_from_utf8(name, -1, nullptr, nullptr, nullptr);
  g_free(local);
  return local != nullptr;
}

// The local file name of name in folder. A new string, or NULL.
gchar *child_file_name(MorvekFile *folder, const gchar *name) {
  gchar *folder_path = morvek_vfs_path_dup_string(morvek_file_get_path(folder));
  gchar *local = g_filename_from_utf8(name, -1, nullptr, nullptr, nullptr);
  gchar *full = folder_path && local ? g_build_filename(folder_path, local, nullptr) : nullptr;
  g_free(local);
  g_free(folder_path);
  return full;
}

// The file URI of a local file name, so that "%", "#", "?" and blanks stay part of the name. A
// new string, or NULL.
gchar *file_uri(const gchar *file_name) {
  return file_name ? g_filename_to_uri(file_name, nullptr, nullptr) : nullptr;
}

// The source writes whatever it saves to the name it is given, over anything there: an existing
// entry (a dangling link too, which would take the data elsewhere) is replaced only when the user
// says so.
bool may_save_over(MorvekStandardView *view, const gchar *file_name) {
  struct stat sb;
  // lstat looks at the entry itself and does not follow links, so a dangling link counts as
  // existing and leads to the question; stat would report it as missing.
  if (g_lstat(file_name, &sb) != 0) return true;
  GCharPtr shown(g_filename_display_name(file_name));
  GCharPtr question(g_strdup_printf(_("The file \"%s\" already exists. Would you like to replace it?\n\n"
                                      "If you replace an existing file, its contents will be overwritten."),
                                    shown.get()));
  GtkWidget *toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // Any answer other than YES counts as a no, and drag_drop then refuses the drop before the
  // source has been given a file name.
  return morvek_dialogs_show_job_ask(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr, question.get(),
                                     MorvekVfsJobResponse(MORVEK_VFS_JOB_RESPONSE_YES |
                                                          MORVEK_VFS_JOB_RESPONSE_CANCEL)) ==
         MORVEK_VFS_JOB_RESPONSE_YES;
}

GdkAtom xds_atom() { return gdk_atom_intern_static_string("XdndDirectSave0"); }
GdkAtom text_plain_atom() { return gdk_atom_intern_static_string("text/plain"); }

// Refusing a drop still answers the source: over XDND the toolkit sends nothing back for a drop
// that its handler turns down, and the other program would wait for the answer for ever.
gboolean refuse_drop(MorvekStandardView *view, GtkWidget *child, GdkDragContext *context, guint time) {
  // The source gets its answer first, then the hover state is cleared. The TRUE returned tells GTK
  // that the drop was dealt with, so drag_drop can return this result directly.
  gtk_drag_finish(context, FALSE, FALSE, time);
  drag_leave(child, context, time, view);
  return TRUE;
}

// Starts the drop but does not complete it. After the checks it requests the data, and
// drag_data_received does the work and calls gtk_drag_finish. Each way out before that request
// must go through refuse_drop.
gboolean drag_drop(GtkWidget *child, GdkDragContext *context, gint x, gint y, guint time, MorvekStandardView *view) {
  GdkAtom target = gtk_drag_dest_find_target(child, context, nullptr);
  if (target == GDK_NONE) return refuse_drop(view, child, context, time);
  const bool saves_here = target == xds_atom() || target == gdk_atom_intern_static_string("_NETSCAPE_URL");
  // The folder is looked up here only for targets that create a file. For a URI list it stays
  // empty, and the target is found when the data arrives.
  RefPtr<MorvekFile> folder = RefPtr<MorvekFile>::adopt(saves_here ? drop_target(view, x, y, nullptr) : nullptr);
  // A source may drop where the motion was refused; the trash's names are no local names, and a
  // folder the user cannot write takes nothing.
  if (saves_here && !is_writable_local_folder(folder.get())) return refuse_drop(view, child, context, time);
  if (target == xds_atom()) {
    GdkWindow *source = gdk_drag_context_get_source_window(context);
    guchar *prop = nullptr;
    gint length = 0;
    GdkAtom type;
    gint format;
    // In the XDS protocol the source puts the proposed file name in this property on its own
    // window. Without that window or property there is no name to save under.
    if (!source || !gdk_property_get(source, xds_atom(), text_plain_atom(), 0, 1024, FALSE, &type, &format, &length,
                                     &prop))
      return refuse_drop(view, child, context, time);
    GCharPtr name(g_strndup(reinterpret_cast<gchar *>(prop), length));
    g_free(prop);
    // An unacceptable name leaves file_name NULL, which makes uri NULL as well, so the single
    // check below covers a bad name, a folder without a path and a failed conversion.
    GCharPtr file_name(acceptable_drop_name(name.get()) ? child_file_name(folder.get(), name.get()) : nullptr);
    GCharPtr uri(file_uri(file_name.get()));
    if (!uri) {
      // Refuse before showing the message, so that the source is not kept waiting until the user
      // closes the dialog.
      refuse_drop(view, child, context, time);
      morvek_dialogs_show_error(view, nullptr, _("Invalid filename provided by XDS drag site"));
      return TRUE;
    }
    if (!may_save_over(view, file_name.get())) return refuse_drop(view, child, context, time);
    // The full URI replaces the proposed name in the same property. This has to happen before
    // gtk_drag_get_data, because the source reads the destination from here when the request
    // reaches it.
    gdk_property_change(source, xds_atom(), text_plain_atom(), 8, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar *>(uri.get()), gint(strlen(uri.get())));
  }
  // Set before the request, so that drag_data_received takes the reply as a drop to carry out and
  // not as data fetched during motion.
  view->priv->drop_occurred = true;
  gtk_drag_get_data(child, context, target, time);
  return TRUE;
}

// A link launcher for a dropped web address; FALSE when none could be written.
bool write_link(MorvekFile *folder, const gchar *url, const gchar *title) {
  // The title becomes part of a file name, so it has to meet the same rules as a name proposed by
  // a direct save: a title with a "/" is refused.
  if (!is_writable_local_folder(folder) || !acceptable_drop_name(title)) return false;
  gchar *folder_path = morvek_vfs_path_dup_string(morvek_file_get_path(folder));
  if (!folder_path) return false;
  gchar *program = g_find_program_in_path("zub-desktop-item-edit");
  bool ok = false;
  if (program) {
    // The arguments go to the program as an array without a shell, so blanks and quotes in the
    // address or title need no escaping. The result tells only whether the program could be
    // started, as the call does not wait for it.
    const gchar *argv[] = {program,  "--type=Link",  "--url", url, "--name", title, "--create-new",
                           folder_path, nullptr};
    ok = g_spawn_async(folder_path, const_cast<gchar **>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                       nullptr);
    g_free(program);
    g_free(folder_path);
    return ok;
  }
  // Cannot be NULL: acceptable_drop_name has already required this same conversion to succeed.
  gchar *local_title = g_filename_from_utf8(title, -1, nullptr, nullptr, nullptr);
  // Tries the plain title first and then the suffixes 0 to 99, which makes 101 names. If
  // "News.desktop" and "News0.desktop" exist, the link goes to "News1.desktop"; if all are taken,
  // ok stays false. The loop also ends when a file cannot be opened, since another suffix is tried
  // only for a name in use.
  for (gint n = -1; n < 100 && !ok; ++n) {
    gchar *base = n < 0 ? g_strconcat(local_title, ".desktop", nullptr)
                        : g_strdup_printf("%s%d.desktop", local_title, n);
    gchar *file_name = g_build_filename(folder_path, base, nullptr);
    g_free(base);
    if (g_file_test(file_name, G_FILE_TEST_EXISTS)) {
      g_free(file_name);
      continue;
    }
    YorbRc *rc = yorb_rc_simple_open(file_name, FALSE);
    g_free(file_name);
    if (!rc) break;
    yorb_rc_set_group(rc, "Desktop Entry");
    yorb_rc_write_entry(rc, "Version", "1.0");
    yorb_rc_write_entry(rc, "Encoding", "UTF-8");
    yorb_rc_write_entry(rc, "Type", "Link");
    yorb_rc_write_entry(rc, "Name", title);
    yorb_rc_write_entry(rc, "Icon", "gnome-fs-bookmark");
    yorb_rc_write_entry(rc, "URL", url);
    yorb_rc_close(rc);
    ok = true;
  }
  g_free(local_title);
  g_free(folder_path);
  return ok;
}

// Receives the reply to both requests made above. The first part stores a path list if none is
// held yet; for a request from drag_motion the work ends there. After drag_drop the second part
// acts on the data, and each path through it calls gtk_drag_finish and then drag_leave exactly
// once.
void drag_data_received(GtkWidget *child, GdkDragContext *context, gint x, gint y, GtkSelectionData *data, guint info,
                        guint time, MorvekStandardView *view) {
  MorvekStandardViewPrivate *priv = view->priv;
  const gint length = gtk_selection_data_get_length(data);
  const gint format = gtk_selection_data_get_format(data);
  const auto *bytes = reinterpret_cast<const gchar *>(gtk_selection_data_get_data(data));
  // Several motions may have sent a request before the first reply came in. Only the first reply
  // is parsed; later ones must not replace the list that is already held.
  if (!priv->drop_data_ready) {
    if (info == TARGET_TEXT_URI_LIST && format == 8 && length > 0) {
      gchar *text = g_strndup(bytes, length);
      priv->drop_path_list = morvek_vfs_path_list_from_string(text, nullptr);
      g_free(text);
    }
    // Set even when the data was unusable. The list is then NULL, and drag_motion goes on to judge
    // it instead of requesting the data again on each motion.
    priv->drop_data_ready = true;
  }
  if (!priv->drop_occurred) return;
  // Cleared at once, so that one drop is carried out one time and later replies count as motion
  // data again.
  priv->drop_occurred = false;

  bool success = false;
  if (info == TARGET_XDND_DIRECT_SAVE0) {
    // The XDS answer is a single byte: "S" when the source has saved to the URI from drag_drop,
    // "F" when it could not.
    if (format == 8 && length == 1 && bytes[0] == 'F') {
      if (GdkWindow *source = gdk_drag_context_get_source_window(context))
        gdk_property_change(source, xds_atom(), text_plain_atom(), 8, GDK_PROP_MODE_REPLACE,
                            reinterpret_cast<const guchar *>(""), 0);
    } else if (format == 8 && length == 1 && bytes[0] == 'S') {
      // The source wrote the file itself, so the folder is reloaded to show it. The target is
      // looked up anew at the same point and may differ by now, hence the second directory check.
      MorvekFile *file = drop_target(view, x, y, nullptr);
      if (file && morvek_file_is_directory(file)) {
        MorvekFolder *folder = morvek_folder_get_for_file(file);
        morvek_folder_reload(folder);
        g_object_unref(folder);
      }
      if (file) g_object_unref(file);
    }
    success = true;
  } else if (info == TARGET_NETSCAPE_URL) {
    if (format == 8 && length > 0) {
      gchar *text = g_strndup(bytes, length);
      gchar **parts = g_strsplit(text, "\n", -1);
      g_free(text);
      // The data is the address, a line break and the title, so exactly two parts are expected.
      // Anything else creates no link, shows no message and ends as an unsuccessful drop.
      if (g_strv_length(parts) == 2) {
        MorvekFile *folder = drop_target(view, x, y, nullptr);
        if (folder) {
          success = write_link(folder, parts[0], parts[1]);
          g_object_unref(folder);
        }
        if (!success) {
          // The drop is finished before the message opens, so the source need not wait for the
          // user. parts is freed last because the message still uses the address, and the return
          // keeps the common ending below from finishing the drop twice.
          gtk_drag_finish(context, FALSE, FALSE, time);
          drag_leave(child, context, time, view);
          morvek_dialogs_show_error(view, nullptr, _("Failed to create a link for the URL \"%s\""), parts[0]);
          g_strfreev(parts);
          return;
        }
      }
      g_strfreev(parts);
    }
  } else if (info == TARGET_TEXT_URI_LIST) {
    GtkTreePath *path = nullptr;
    MorvekFile *file = drop_target(view, x, y, &path);
    if (path) gtk_tree_path_free(path);
    if (file) {
      const GdkDragAction actions = morvek_file_accepts_drop(file, priv->drop_path_list, context, nullptr);
      // At least one real operation must be allowed; a result holding only ASK would leave the
      // user nothing to choose from.
      if (actions & (GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK)) {
        GdkDragAction action = gdk_drag_context_get_selected_action(context);
        if (action == GDK_ACTION_ASK)
          action = morvek_dnd_ask(GTK_WIDGET(view), file, priv->drop_path_list, time, actions);
        // The action is 0 when none was chosen, for instance in answer to the question. Nothing is
        // performed then and the drop is reported as unsuccessful.
        if (action)
          success = morvek_dnd_perform(GTK_WIDGET(view), file, priv->drop_path_list, action,
                                       new_files_closure(view));
      }
      g_object_unref(file);
    }
  }
  // The delete argument is FALSE even after a move, because morvek_dnd_perform handles the files
  // and the source must not remove them as well. drag_leave comes last, as it frees the path list
  // used above.
  gtk_drag_finish(context, success, FALSE, time);
  drag_leave(child, context, time, view);
}

}  // namespace

namespace morvek::views {

// Call this once per child, since a second call would connect the handlers twice. The signals keep
// a plain pointer to view without a reference, so view has to outlive child or be disconnected
// from it.
void dnd_init(MorvekStandardView *view, GtkWidget *child) {
  // With no default behaviour set, GTK neither answers motions nor requests data or finishes drops
  // by itself. The handlers connected here must do all of that.
  gtk_drag_dest_set(child, GtkDestDefaults(0), drop_targets, G_N_ELEMENTS(drop_targets), kAllActions);
  g_signal_connect(child, "drag-leave", G_CALLBACK(drag_leave), view);
  g_signal_connect(child, "drag-motion", G_CALLBACK(drag_motion), view);
  g_signal_connect(child, "drag-drop", G_CALLBACK(drag_drop), view);
  g_signal_connect(child, "drag-data-received", G_CALLBACK(drag_data_received), view);

  gtk_drag_source_set(child, GDK_BUTTON1_MASK, drag_targets, G_N_ELEMENTS(drag_targets), kAllActions);
  g_signal_connect(child, "drag-begin", G_CALLBACK(drag_begin), view);
  g_signal_connect(child, "drag-data-get", G_CALLBACK(drag_data_get), view);
  g_signal_connect(child, "drag-data-delete", G_CALLBACK(drag_data_delete), view);
  g_signal_connect(child, "drag-end", G_CALLBACK(drag_end), view);
}

// May be called at any time and repeatedly, as an id of 0 means no timer is running. The id is
// reset in the same step, which lets start_autoscroll begin again on the next motion.
void dnd_stop_autoscroll(MorvekStandardView *view) {
  MorvekStandardViewPrivate *priv = view->priv;
  if (priv->drag_scroll_timer_id) g_source_remove(std::exchange(priv->drag_scroll_timer_id, 0));
}

}  // namespace morvek::views
