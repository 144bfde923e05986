/*
 * Runs the file operations of the program as jobs with progress dialogs and keeps the list of
 * toplevel windows that decides when the main loop ends. Operations that need a target per source
 * build a second list in the same order; nearly all end in launch(), which creates the job, gives
 * it a dialog and hands that dialog to morvek_application_take_window(). Progress dialogs thus sit
 * in the same list as browser windows, and a job still holding one keeps the program alive after
 * the last browser window closes. The dialogs start hidden, and one shared timer shows whichever
 * are still listed when it fires. The application object itself lives only as long as its callers'
 * references.
 */
#include "window/application.h"

#include <glib/gi18n.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "browser/launcher.h"
#include "browser/preferences.h"
#include "browser/util.h"
#include "dialogs/dialogs.h"
#include "dialogs/progress-dialog.h"
#include "dialogs/renamer/dialog.h"
#include "util/check.h"
#include "util/ref-ptr.h"
#include "util/resource.h"
#include "util/util.h"
#include "vfs/ref-traits.h"
#include "vfs/vfs.h"
#include "window/window.h"

using morvek::GCharPtr;
using morvek::GErrorPtr;
using morvek::out;
using morvek::PathListPtr;
using morvek::PathPtr;
using morvek::RefPtr;

struct _MorvekApplication {
  GObject __parent__;
  // Reference taken in init and given back in finalize.
  MorvekPreferences *preferences;
  // Held windows, most recently taken first.
  GList *windows;
  // Source id of the pending show_dialogs() timer, 0 when none is pending; there is at most one at
  // a time.
  guint show_dialogs_timer_id;
  // Held as exactly TRUE or FALSE; GObject zeroes new instances, so it starts FALSE.
  gboolean daemon;
};

// GObject reserves property id 0, so PROP_0 only takes up that number.
enum { PROP_0, PROP_DAEMON };

G_DEFINE_TYPE(MorvekApplication, morvek_application, G_TYPE_OBJECT)

namespace {

// Holds no reference. Finalize clears it, so that a later morvek_application_get_default() builds
// a new object instead of returning a dead one.
MorvekApplication *default_application;

constexpr const gchar *kAccelsFile = "Morvek/accels.scm";

// The toolkit's own save empties the file before it writes and reports nothing, so a full disk
// (or a kill, or two processes quitting at once) left a cut file and the user's accelerators were
// gone. The map is dumped into memory first, then the file is replaced whole or not at all.
bool save_accels(const gchar *path, GError **error) {
  // An anonymous file in memory gives the toolkit the descriptor it wants without touching the
  // disk; MFD_CLOEXEC keeps it out of programs started meanwhile.
  const int fd = memfd_create("accels", MFD_CLOEXEC);
  if (fd < 0) {
    const int saved = errno;
    g_set_error_literal(error, G_FILE_ERROR, g_file_error_from_errno(saved), g_strerror(saved));
    return false;
  }
  gtk_accel_map_save_fd(fd);
  std::string text;
  // The end offset is the number of bytes the toolkit wrote. pread() then reads from offset 0
  // explicitly, so the position left at the end does not matter.
  const off_t size = lseek(fd, 0, SEEK_END);
  bool ok = size >= 0;
  if (ok) {
    text.resize(size_t(size));
    ok = pread(fd, text.data(), text.size(), 0) == ssize_t(text.size());
  }
  // Taken before close(), which may overwrite errno.
  const int saved = errno;
  close(fd);
  if (!ok) {
    g_set_error_literal(error, G_FILE_ERROR, g_file_error_from_errno(saved), g_strerror(saved));
    return false;
  }
  // GLib writes a temporary file next to path and renames it over the old one. The length is
  // passed explicitly, so the text need not be measured as a C string.
  return g_file_set_contents(path, text.data(), gssize(text.size()), error);
}

// Handler for "destroy", connected by morvek_application_take_window(). It unlists the window
// while the pointer is still valid, and ends the loop only if that emptied the list, no daemon was
// asked for and a loop is running.
void window_destroyed(GtkWidget *window, MorvekApplication *application) {
  MK_RETURN_IF_FAIL(g_list_find(application->windows, window) != nullptr);
  application->windows = g_list_remove(application->windows, window);
  // Windows also come and go outside the main loop (before it starts, in tests).
  if (application->windows == nullptr && !application->daemon && gtk_main_level() > 0) gtk_main_quit();
}

// One-shot timer callback that serves all progress dialogs held at that moment, not just the one
// that started it. If job A starts the timer at 0 ms and job B joins at 700 ms, both dialogs
// appear at 750 ms. A dialog destroyed before then has left the list and is never seen.
gboolean show_dialogs(gpointer user_data) {
  auto *application = MORVEK_APPLICATION(user_data);
  // Forgotten first, so that a job launched from here on gets a timer of its own.
  application->show_dialogs_timer_id = 0;
  for (GList *lp = application->windows; lp; lp = lp->next)
    if (MORVEK_IS_PROGRESS_DIALOG(lp->data)) gtk_widget_show(GTK_WIDGET(lp->data));
  return G_SOURCE_REMOVE;
}

// Destroying the dialog emits "destroy", and window_destroyed() then takes it off the list.
void progress_dialog_response(GtkWidget *dialog, gint, gpointer) { gtk_widget_destroy(dialog); }

using JobConstructor = MorvekVfsJob *(*)(GList *, GList *, GError **);

// This and the next two adapt one-list job functions to JobConstructor, whose second list they
// ignore; launch() can then treat them like the copy, link and move functions, which take sources
// and targets.
MorvekVfsJob *unlink_constructor(GList *sources, GList *, GError **error) {
  return morvek_vfs_unlink_files(sources, error);
}
MorvekVfsJob *creat_constructor(GList *sources, GList *, GError **error) {
  return morvek_vfs_create_files(sources, error);
}
MorvekVfsJob *mkdir_constructor(GList *sources, GList *, GError **error) {
  return morvek_vfs_make_directories(sources, error);
}

// Common end of the operations. Both lists remain the caller's, and several callers free them as
// soon as this returns. When the constructor fails, the error is shown and neither a dialog nor a
// timer is created.
void launch(MorvekApplication *application, gpointer parent, const gchar *icon_name, const gchar *title,
            JobConstructor constructor, GList *sources, GList *targets, GClosure *new_files_closure) {
  GtkWindow *window = nullptr;
  // window stays NULL when parent is a screen or NULL; the screen is then all that places the
  // dialog.
  GdkScreen *screen = morvek_util_parse_parent(parent, &window);

  GErrorPtr error;
  MorvekVfsJob *job = constructor(sources, targets, out(error));
  if (job == nullptr) {
    morvek_dialogs_show_error(parent, error.get(), _("Failed to launch operation"));
    return;
  }
  if (new_files_closure != nullptr) g_signal_connect_closure(job, "new-files", new_files_closure, FALSE);

  GtkWidget *dialog = GTK_WIDGET(g_object_new(MORVEK_TYPE_PROGRESS_DIALOG, "icon-name", icon_name, "title", title,
                                              "job", job, "screen", screen, nullptr));
  // Must come before the dialog is taken: morvek_application_take_window() gives a window without
  // a transient parent a window group of its own, which would part the dialog from its parent.
  if (window != nullptr) gtk_window_set_transient_for(GTK_WINDOW(dialog), window);
  // Connected after, so that the dialog's own response handling has run before the dialog is
  // destroyed.
  g_signal_connect_after(dialog, "response", G_CALLBACK(progress_dialog_response), nullptr);
  morvek_application_take_window(application, GTK_WINDOW(dialog));

  // A pending timer will show this dialog too, so a second one is not started. The delay is 750 ms
  // from the first launch, which spares short jobs a flashing dialog.
  if (application->show_dialogs_timer_id == 0)
    application->show_dialogs_timer_id = g_timeout_add(750, show_dialogs, application);
  // Gives up the reference the constructor returned; the job is not touched here again.
  g_object_unref(job);
}

// A base name from a trash record is used only when it names one plain entry.
bool usable_base_name(const gchar *name) {
  // An empty name, "." and ".." would denote the target folder itself or its parent rather than an
  // entry in it.
  if (name == nullptr || *name == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  // A slash would reach into another folder. The control test covers ASCII only, so the bytes of
  // UTF-8 names pass: "notes.txt" is accepted, "a/b" and a name with a newline are not.
  for (const gchar *p = name; *p; ++p)
    if (*p == '/' || g_ascii_iscntrl(*p)) return false;
  return true;
}

// Derives one target per source and launches only if every one could be made. If the third of five
// fails, the two targets already built are freed, the error is shown and nothing starts. An empty
// source list still reaches launch(), with an empty target list.
void collect_and_launch(MorvekApplication *application, gpointer parent, const gchar *icon_name, const gchar *title,
                        JobConstructor constructor, GList *sources, MorvekVfsPath *target_folder,
                        GClosure *new_files_closure) {
  PathListPtr targets;
  GList *reversed = nullptr;
  for (GList *lp = sources; lp; lp = lp->next) {
    GErrorPtr error;
    MorvekVfsPath *target =
        _morvek_application_target_for_source(static_cast<MorvekVfsPath *>(lp->data), target_folder, out(error));
    if (target == nullptr) {
      morvek_vfs_path_list_free(reversed);
      morvek_dialogs_show_error(parent, error.get(), _("Failed to launch operation"));
      return;
    }
    // Prepending avoids walking the list for each append; the reversal after the loop restores the
    // order, so that the nth target again belongs to the nth source.
    reversed = g_list_prepend(reversed, target);
  }
  // From here targets owns the list and its paths, and frees them once launch() has returned.
  targets.reset(g_list_reverse(reversed));
  launch(application, parent, icon_name, title, constructor, sources, targets.get(), new_files_closure);
}

// A modal yes/cancel question; TRUE for yes.
bool ask(gpointer parent, const gchar *primary, const gchar *secondary, const gchar *yes_label) {
  GtkWindow *window = nullptr;
  GdkScreen *screen = morvek_util_parse_parent(parent, &window);
  // The text goes through "%s" because it may contain a file name, and a percent sign in it must
  // not be read as a format.
  GtkWidget *dialog = gtk_message_dialog_new(window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", primary);
  if (window == nullptr) gtk_window_set_screen(GTK_WINDOW(dialog), screen);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, yes_label, GTK_RESPONSE_YES,
                         nullptr);
  // Enter answers yes. Escape or closing the dialog gives some other response, which the final
  // test counts as a refusal.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
  if (secondary) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary);
  // Closing the parent window during the run destroys the question with it: it must stay
  // allocated until it is destroyed here, and the answer no longer counts.
  morvek::WidgetHold held(dialog);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  // Read before the destroy below, so that it reports only a destruction that happened during the
  // run.
  const bool gone = held.gone();
  gtk_widget_destroy(dialog);
  return response == GTK_RESPONSE_YES && !gone;
}

// Makes a file of each name: absolute paths and URIs as they are, the rest below the working
// folder. A new list of new references, or NULL with error (the failing name in failed_name).
GList *files_for_names(const gchar *working_directory, gchar **filenames, std::string &failed_name, GError **error) {
  // Stops at the first name that fails and releases the files made so far, so a caller never gets
  // part of a list. An empty name array also yields NULL, without an error; callers must therefore
  // test the error and not the list.
  GList *files = nullptr;
  for (gchar **name = filenames; name && *name; ++name) {
    GCharPtr joined;
    const gchar *identifier = *name;
    // With the working folder "/srv/data", "a.txt" becomes "/srv/data/a.txt", while "/tmp/b"
    // passes unchanged. joined owns the built string, and identifier points into it until the end
    // of this pass.
    if (!g_path_is_absolute(identifier) && !morvek_util_looks_like_an_uri(identifier)) {
      joined.reset(g_build_filename(working_directory, identifier, nullptr));
      identifier = joined.get();
    }
    MorvekFile *file = morvek_file_get_for_uri(identifier, error);
    if (file == nullptr) {
      failed_name = *name;
      morvek_file_list_free(files);
      return nullptr;
    }
    files = g_list_prepend(files, file);
  }
  return g_list_reverse(files);
}

}  // namespace

static void morvek_application_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  auto *application = MORVEK_APPLICATION(object);
  switch (prop_id) {
    case PROP_DAEMON:
      g_value_set_boolean(value, application->daemon);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

static void morvek_application_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  auto *application = MORVEK_APPLICATION(object);
  switch (prop_id) {
    case PROP_DAEMON:
      // Uses the public setter, so that a value set as a property is normalised and compared in
      // the same way.
      morvek_application_set_daemon(application, g_value_get_boolean(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

static void morvek_application_finalize(GObject *object) {
  auto *application = MORVEK_APPLICATION(object);

  // A failed save is only logged: the object is going away and the rest of the cleanup has to run
  // regardless.
  if (GCharPtr path{yorb_resource_save_location(YORB_RESOURCE_CONFIG, kAccelsFile, TRUE)}) {
    GErrorPtr error;
    if (!save_accels(path.get(), out(error))) g_warning("Failed to save the accelerators: %s", error->message);
  } else
    g_warning("Failed to determine save location for %s", kAccelsFile);

  // The timer carries a bare pointer to this object and must not fire after it is gone.
  if (application->show_dialogs_timer_id != 0) g_source_remove(application->show_dialogs_timer_id);

  // Destroying a window must not end a main loop that may still run (a nested one, or none).
  while (application->windows != nullptr) {
    // The head is read afresh on each pass, because destroying one window can take others off the
    // list. The link goes and the handler is disconnected before the destroy, so
    // window_destroyed() does not run for a window that is no longer listed.
    auto *window = GTK_WIDGET(application->windows->data);
    application->windows = g_list_delete_link(application->windows, application->windows);
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(window_destroyed), application);
    gtk_widget_destroy(window);
  }

  g_object_unref(application->preferences);
  // An object created directly with g_object_new() is not the shared one and leaves the pointer
  // alone.
  if (default_application == application) default_application = nullptr;
  G_OBJECT_CLASS(morvek_application_parent_class)->finalize(object);
}

static void morvek_application_class_init(MorvekApplicationClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->finalize = morvek_application_finalize;
  gobject_class->get_property = morvek_application_get_property;
  gobject_class->set_property = morvek_application_set_property;
  // Not a construct property: the default of FALSE agrees with the zeroed field. The
  // static-strings flag lets GObject keep the literals without copying them.
  g_object_class_install_property(gobject_class, PROP_DAEMON,
                                  g_param_spec_boolean("daemon", "daemon", "daemon", FALSE,
                                                       GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

static void morvek_application_init(MorvekApplication *application) {
  application->preferences = morvek_preferences_get_default();
  // When no saved file is found, nothing is loaded and the accelerators stay as the program
  // registers them.
  if (GCharPtr path{yorb_resource_lookup(YORB_RESOURCE_CONFIG, kAccelsFile)}) gtk_accel_map_load(path.get());
}

MorvekApplication *morvek_application_get_default(void) {
  // Later calls add a reference, while the first hands over the one from creation, so each caller
  // owes one unref. Three calls leave a count of three.
  if (default_application != nullptr) return MORVEK_APPLICATION(g_object_ref(default_application));
  default_application = MORVEK_APPLICATION(g_object_new(MORVEK_TYPE_APPLICATION, nullptr));
  return default_application;
}

gboolean morvek_application_get_daemon(MorvekApplication *application) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_APPLICATION(application), FALSE);
  return application->daemon;
}

void morvek_application_set_daemon(MorvekApplication *application, gboolean daemon) {
  MK_RETURN_IF_FAIL(MORVEK_IS_APPLICATION(application));
  // Any non-zero gboolean becomes 1, so that setting 2 over a stored 1 counts as no change and
  // sends no notification.
  daemon = daemon != FALSE;
  if (application->daemon == daemon) return;
  // Only stored here: the main loop is reconsidered when a window goes, so switching the flag off
  // while no window is held does not end the loop by itself.
  application->daemon = daemon;
  g_object_notify(G_OBJECT(application), "daemon");
}

void morvek_application_take_window(MorvekApplication *application, GtkWindow *window) {
  MK_RETURN_IF_FAIL(MORVEK_IS_APPLICATION(application));
  MK_RETURN_IF_FAIL(GTK_IS_WINDOW(window));
  // Taking a window twice has no effect. One entry and one handler per window is what
  // window_destroyed() and finalize count on.
  if (g_list_find(application->windows, window) != nullptr) return;
  // A modal grab blocks only windows of the same group, so with a group each, a dialog on one
  // browser window leaves the others usable.
  if (gtk_window_get_transient_for(window) == nullptr) {
    GtkWindowGroup *group = gtk_window_group_new();
    gtk_window_group_add_window(group, window);
    g_object_unref(group);  // the window holds it
  }
  // The list adds no reference; GTK keeps a toplevel alive until it is destroyed, and this handler
  // drops the pointer at that point.
  g_signal_connect(window, "destroy", G_CALLBACK(window_destroyed), application);
  application->windows = g_list_prepend(application->windows, window);
}

gboolean morvek_application_has_windows(MorvekApplication *application) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_APPLICATION(application), FALSE);
  // Counts dialogs as well as browser windows, so this can be TRUE while
  // morvek_application_get_windows() returns an empty list.
  return application->windows != nullptr;
}

GList *morvek_application_get_windows(MorvekApplication *application) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_APPLICATION(application), nullptr);
  GList *windows = nullptr;
  for (GList *lp = application->windows; lp; lp = lp->next)
    if (MORVEK_IS_WINDOW(lp->data)) windows = g_list_prepend(windows, lp->data);
  return g_list_reverse(windows);
}

GtkWidget *morvek_application_open_window_here(MorvekApplication *application, MorvekFile *directory,
                                               GdkScreen *screen) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_APPLICATION(application), nullptr);
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(directory), nullptr);
  MK_RETURN_VAL_IF_FAIL(screen == nullptr || GDK_IS_SCREEN(screen), nullptr);
  if (screen == nullptr) screen = gdk_screen_get_default();

  // The time and a random number make the role differ between windows, even those opened in the
  // same second, so that a session or window manager can tell them apart.
  GCharPtr role{g_strdup_printf("Morvek-%u-%u", (guint)time(nullptr), (guint)g_random_int())};
  GtkWidget *window = GTK_WIDGET(g_object_new(MORVEK_TYPE_WINDOW, "role", role.get(), "screen", screen, nullptr));
  morvek_application_take_window(application, GTK_WINDOW(window));
  // Shown before the folder is listed, so that a large folder does not keep the window from the
  // screen; the folder's geometry is applied as the folder arrives.
  gtk_widget_show(window);
  // Sends the queued drawing requests to the display now, since the main loop that would otherwise
  // send them does not run until this function returns.
  gdk_display_flush(gtk_widget_get_display(window));
  morvek_window_set_current_directory(MORVEK_WINDOW(window), directory);
  return window;
}

GtkWidget *morvek_application_open_window(MorvekApplication *application, MorvekFile *directory, GdkScreen *screen) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_APPLICATION(application), nullptr);
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_FILE(directory), nullptr);
  // The preference counts only when this process already has windows or is a daemon. Otherwise the
  // window opens here, or a fresh process would pass its very first window on to yet another.
  if (morvek_preferences_get_boolean("in-new-process") && (application->windows != nullptr || application->daemon)) {
    RefPtr<MorvekLauncher> launcher = RefPtr<MorvekLauncher>::adopt(morvek_launcher_new(TRUE, screen));
    // A one-element list on the stack, enough because it is needed only during the call below.
    GList one = {directory, nullptr, nullptr};
    morvek_launcher_open_in_new_windows(launcher.get(), &one);
    return nullptr;
  }
  return morvek_application_open_window_here(application, directory, screen);
}

gboolean morvek_application_process_filenames(MorvekApplication *application, const gchar *working_directory,
                                              gchar **filenames, GdkScreen *screen, GError **error) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_APPLICATION(application), FALSE);
  MK_RETURN_VAL_IF_FAIL(working_directory != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(filenames != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(screen == nullptr || GDK_IS_SCREEN(screen), FALSE);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, FALSE);

  std::string failed;
  GErrorPtr derror;
  GList *files = files_for_names(working_directory, filenames, failed, out(derror));
  // The error is tested because a NULL list is also the valid result for no names. The failure is
  // both shown and returned, the latter with the name put in front of the message.
  if (derror) {
    morvek_dialogs_show_error(screen, derror.get(), _("Failed to open \"%s\""), failed.c_str());
    g_set_error(error, derror->domain, derror->code, _("Failed to open \"%s\": %s"), failed.c_str(), derror->message);
    return FALSE;
  }
  for (GList *lp = files; lp; lp = lp->next) {
    auto *file = MORVEK_FILE(lp->data);
    GErrorPtr launch_error;
    if (!morvek_file_launch(file, screen, out(launch_error))) {
      morvek_dialogs_show_error(screen, launch_error.get(), _("Failed to open \"%s\""),
                                morvek_file_get_display_name(file));
      // With three files of which the second fails, the first has been launched, the third is not
      // tried, and the result is still TRUE.
      break;
    }
  }
  morvek_file_list_free(files);
  return TRUE;
}

gboolean morvek_application_bulk_rename(MorvekApplication *application, const gchar *working_directory,
                                        gchar **filenames, gboolean standalone, GdkScreen *screen,
                                        gboolean allow_new_process, GError **error) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_APPLICATION(application), FALSE);
  MK_RETURN_VAL_IF_FAIL(working_directory != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(filenames != nullptr, FALSE);
  MK_RETURN_VAL_IF_FAIL(screen == nullptr || GDK_IS_SCREEN(screen), FALSE);
  MK_RETURN_VAL_IF_FAIL(error == nullptr || *error == nullptr, FALSE);

  // A working folder that does not resolve goes straight back through error without a dialog,
  // unlike a failing name below.
  RefPtr<MorvekFile> current = RefPtr<MorvekFile>::adopt(morvek_file_get_for_uri(working_directory, error));
  if (!current) return FALSE;
  std::string failed;
  GErrorPtr derror;
  GList *files = files_for_names(working_directory, filenames, failed, out(derror));
  if (derror) {
    // Started from a menu, the renamer has no terminal to tell which name failed: the user hears of
    // it as for any other name the program cannot open.
    morvek_dialogs_show_error(screen, derror.get(), _("Failed to open \"%s\""), failed.c_str());
    g_set_error(error, derror->domain, derror->code, _("Failed to open \"%s\": %s"), failed.c_str(), derror->message);
    return FALSE;
  }
  if (screen == nullptr) screen = gdk_screen_get_default();
  morvek_show_renamer_dialog(screen, current.get(), files, standalone, allow_new_process);
  morvek_file_list_free(files);
  return TRUE;
}

MorvekVfsPath *_morvek_application_target_for_source(MorvekVfsPath *source, MorvekVfsPath *target_folder,
                                                     GError **error) {
  MK_RETURN_VAL_IF_FAIL(source != nullptr, nullptr);
  MK_RETURN_VAL_IF_FAIL(target_folder != nullptr, nullptr);
  // A root has no parent and so no name that could be used for a child of the target folder.
  if (morvek_vfs_path_get_parent(source) == nullptr) {
    g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, g_strerror(EINVAL));
    return nullptr;
  }
  if (morvek_vfs_path_get_scheme(source) == MORVEK_VFS_PATH_SCHEME_TRASH) {
    // An entry's name inside the trash can differ from the one the file had. An entry
    // "report.txt.2" whose original path is "/srv/docs/report.txt" gives "report.txt" in the
    // target folder. If the info, the original path or a usable base name is lacking, control
    // falls through to the name of the entry itself.
    if (morvek::InfoPtr info = morvek::InfoPtr::adopt(morvek_vfs_info_new_for_path_fast(source, nullptr))) {
      GCharPtr original{morvek_vfs_info_get_metadata(info.get(), MORVEK_VFS_METADATA_TRASH_ORIGINAL_PATH, nullptr)};
      if (original) {
        GCharPtr base{g_path_get_basename(original.get())};
        if (usable_base_name(base.get()))
          if (MorvekVfsPath *target = morvek_vfs_path_relative(target_folder, base.get())) return target;
      }
    }
  }
  return morvek_vfs_path_relative(target_folder, morvek_vfs_path_get_name(source));
}

void morvek_application_copy_to(MorvekApplication *application, gpointer parent, GList *source_path_list,
                                GList *target_path_list, GClosure *new_files_closure) {
  MK_RETURN_IF_FAIL(MORVEK_IS_APPLICATION(application));
  // Targets are matched to sources by position, so the two lists must be equally long.
  MK_RETURN_IF_FAIL(g_list_length(source_path_list) == g_list_length(target_path_list));
  launch(application, parent, "stock_folder-copy", _("Copying files..."), morvek_vfs_copy_files, source_path_list,
         target_path_list, new_files_closure);
}

void morvek_application_copy_into(MorvekApplication *application, gpointer parent, GList *source_path_list,
                                  MorvekVfsPath *target_path, GClosure *new_files_closure) {
  MK_RETURN_IF_FAIL(MORVEK_IS_APPLICATION(application));
  MK_RETURN_IF_FAIL(target_path != nullptr);
  collect_and_launch(application, parent, "stock_folder-copy", _("Copying files..."), morvek_vfs_copy_files,
                     source_path_list, target_path, new_files_closure);
}

void morvek_application_link_into(MorvekApplication *application, gpointer parent, GList *source_path_list,
                                  MorvekVfsPath *target_path, GClosure *new_files_closure) {
  MK_RETURN_IF_FAIL(MORVEK_IS_APPLICATION(application));
  MK_RETURN_IF_FAIL(target_path != nullptr);
  collect_and_launch(application, parent, "stock_link", _("Creating symbolic links..."), morvek_vfs_link_files,
                     source_path_list, target_path, new_files_closure);
}

void morvek_application_move_into(MorvekApplication *application, gpointer parent, GList *source_path_list,
                                  MorvekVfsPath *target_path, GClosure *new_files_closure) {
  MK_RETURN_IF_FAIL(MORVEK_IS_APPLICATION(application));
  MK_RETURN_IF_FAIL(target_path != nullptr);
  // Affects only the icon and the title; a move into the trash is the same job as any other move.
  const bool into_trash = morvek_vfs_path_get_scheme(target_path) == MORVEK_VFS_PATH_SCHEME_TRASH;
  collect_and_launch(application, parent, into_trash ? "gnome-fs-trash-full" : "stock_folder-move",
                     into_trash ? _("Moving files into the trash...") : _("Moving files..."), morvek_vfs_move_files,
                     source_path_list, target_path, new_files_closure);
}

void morvek_application_unlink_files(MorvekApplication *application, gpointer parent, GList *file_list) {
  MK_RETURN_IF_FAIL(MORVEK_IS_APPLICATION(application));
  if (file_list == nullptr) return;

  PathListPtr paths;
  GList *reversed = nullptr;
  bool permanently = false;
  GdkModifierType state;
  // Returns FALSE when no event is being handled, and state is then not looked at.
  if (gtk_get_current_event_state(&state) && (state & GDK_SHIFT_MASK) != 0) permanently = true;
  for (GList *lp = file_list; lp; lp = lp->next) {
    MorvekVfsPath *path = morvek_file_get_path(MORVEK_FILE(lp->data));
    // One trashed file decides for the whole selection: two ordinary files and one from the trash
    // are all three deleted for good, after one question.
    if (morvek_vfs_path_get_scheme(path) == MORVEK_VFS_PATH_SCHEME_TRASH) permanently = true;
    // The path belongs to the file, while paths will release each element it holds, so the list
    // needs a reference of its own.
    reversed = g_list_prepend(reversed, morvek_vfs_path_ref(path));
  }
  paths.reset(g_list_reverse(reversed));

  if (!permanently) {
    PathPtr trash = PathPtr::adopt(morvek_vfs_path_get_for_trash());
    morvek_application_move_into(application, parent, paths.get(), trash.get(), nullptr);
    return;
  }

  // A single file is named in the question. For more, n is passed twice, once to choose the plural
  // form and once to fill in the number.
  const guint n = g_list_length(file_list);
  GCharPtr question;
  if (n == 1)
    question.reset(g_strdup_printf(_("Are you sure that you want to\npermanently delete \"%s\"?"),
                                   morvek_file_get_display_name(MORVEK_FILE(file_list->data))));
  else
    question.reset(
        g_strdup_printf(ngettext("Are you sure that you want to permanently\ndelete the selected file?",
                                 "Are you sure that you want to permanently\ndelete the %u selected files?", n),
                        n));
  if (ask(parent, question.get(), _("If you delete a file, it is permanently lost."), GTK_STOCK_DELETE))
    launch(application, parent, "stock_delete", _("Deleting files..."), unlink_constructor, paths.get(), nullptr,
           nullptr);
}

void morvek_application_creat(MorvekApplication *application, gpointer parent, GList *path_list,
                              GClosure *new_files_closure) {
  MK_RETURN_IF_FAIL(MORVEK_IS_APPLICATION(application));
  // The new paths travel as the job's sources, and there are no targets.
  launch(application, parent, "stock_new", _("Creating files..."), creat_constructor, path_list, nullptr,
         new_files_closure);
}

void morvek_application_mkdir(MorvekApplication *application, gpointer parent, GList *path_list,
                              GClosure *new_files_closure) {
  MK_RETURN_IF_FAIL(MORVEK_IS_APPLICATION(application));
  launch(application, parent, "stock_folder", _("Creating directories..."), mkdir_constructor, path_list, nullptr,
         new_files_closure);
}

void morvek_application_empty_trash(MorvekApplication *application, gpointer parent) {
  MK_RETURN_IF_FAIL(MORVEK_IS_APPLICATION(application));
  if (!ask(parent, _("Remove all files and folders from the Trash?"),
           _("If you choose to empty the Trash, all items in it will be permanently lost. Please note that you can "
             "also delete them separately."),
           _("_Empty Trash")))
    return;
  PathPtr trash = PathPtr::adopt(morvek_vfs_path_get_for_trash());
  // The only source is the root of the trash, not a list of its entries. Both the stack node and
  // the path outlive the call to launch().
  GList one = {trash.get(), nullptr, nullptr};
  launch(application, parent, "gnome-fs-trash-empty", _("Emptying the Trash..."), unlink_constructor, &one, nullptr,
         nullptr);
}

void morvek_application_restore_files(MorvekApplication *application, gpointer parent, GList *trash_file_list,
                                      GClosure *new_files_closure) {
  MK_RETURN_IF_FAIL(MORVEK_IS_APPLICATION(application));

  GList *sources = nullptr;
  GList *targets = nullptr;
  // Captures by reference, so it frees the lists as they stand when it is called, on the early
  // exits as well as at the end.
  auto drop = [&] {
    morvek_vfs_path_list_free(sources);
    morvek_vfs_path_list_free(targets);
  };
  for (GList *lp = trash_file_list; lp; lp = lp->next) {
    auto *file = MORVEK_FILE(lp->data);
    GErrorPtr error;
    GCharPtr original{morvek_file_get_original_path(file)};
    MorvekVfsPath *target = nullptr;
    // Fills in the error itself, so that a missing original path and an unusable one share the
    // failure branch below.
    if (!original)
      g_set_error(out(error), G_FILE_ERROR, G_FILE_ERROR_INVAL, _("Failed to determine the original path for \"%s\""),
                  morvek_file_get_display_name(file));
    else
      target = morvek_vfs_path_new(original.get(), out(error));

    if (target != nullptr) {
      // Borrowed from target and valid only as long as target is.
      MorvekVfsPath *folder = morvek_vfs_path_get_parent(target);
      GCharPtr folder_string{folder ? morvek_vfs_path_dup_string(folder) : nullptr};
      // Checked for each file in turn: a folder created for one file exists by the time the next
      // one needs it, and the question is not repeated.
      if (folder_string && !g_file_test(folder_string.get(), G_FILE_TEST_IS_DIR)) {
        GCharPtr folder_name{morvek_vfs_path_dup_display_name(folder)};
        GCharPtr primary{g_strdup_printf(_("Create the folder \"%s\"?"), folder_name.get())};
        GCharPtr secondary{g_strdup_printf(_("The folder \"%s\" does not exist anymore, but it is required to restore "
                                             "the file \"%s\" from the trash. Do you want to create the folder again?"),
                                           folder_name.get(), morvek_file_get_display_name(file))};
        if (!ask(parent, primary.get(), secondary.get(), _("C_reate Folder"))) {
          // target is not in the list yet, so drop() would not release it. Refusing one folder
          // cancels the whole restore, though folders created for earlier files remain.
          morvek_vfs_path_unref(target);
          drop();
          return;
        }
        if (!yorb_mkdirhier(folder_string.get(), 0755, out(error))) {
          morvek_vfs_path_unref(target);
          // Leads to the failure branch below, with error already set by the folder creation.
          target = nullptr;
        }
      }
    }
    if (target == nullptr) {
      morvek_dialogs_show_error(parent, error.get(), _("Failed to restore \"%s\""), morvek_file_get_display_name(file));
      drop();
      return;
    }
    sources = g_list_prepend(sources, morvek_vfs_path_ref(morvek_file_get_path(file)));
    // The list takes over the reference to target, whereas the source path above is borrowed from
    // the file and had to be referenced.
    targets = g_list_prepend(targets, target);
  }
  sources = g_list_reverse(sources);
  targets = g_list_reverse(targets);
  // Without files there is no job, and so no dialog. The lists are released either way.
  if (sources != nullptr)
    launch(application, parent, "stock_folder-move", _("Restoring files..."), morvek_vfs_move_files, sources, targets,
           new_files_closure);
  drop();
}
