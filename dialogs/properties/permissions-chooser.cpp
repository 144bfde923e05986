/*
 * Shows a file's owner, group and access bits and turns each choice of the user into a job on the
 * file. update fills the widgets from the file with the change handlers blocked; a user's choice
 * runs such a handler, which may ask about recursion and then hands a new job to run_job. The end
 * of the job reloads the file. The private struct holds the one running job and the identity of
 * the file last shown, which is copied before a question is asked. Questions run nested main
 * loops, so code after them checks that page and file are still there.
 */
#include "dialogs/properties/permissions-chooser.h"

#include <glib/gi18n-lib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <utility>
#include <string>
#include <vector>

#include "browser/enum-types.h"
#include "browser/gtk-extensions.h"
#include "browser/preferences.h"
#include "dialogs/dialogs.h"
#include "widgets/binding.h"
#include "util/gobject.h"
#include "util/check.h"
#include "util/ref-ptr.h"
#include "vfs/simple-job.h"
#include "vfs/user.h"
#include "vfs/vfs.h"

using morvek::RefPtr;

namespace {

enum { PROP_0, PROP_FILE, PROP_MUTABLE };

// A row whose name is NULL is a separator; group_row_is_separator and on_group_changed both rely
// on that.
enum { GROUP_COLUMN_NAME, GROUP_COLUMN_ID };

// The access combos, in the order of their class shifts' size.
enum { ACCESS_OTHERS, ACCESS_GROUP, ACCESS_OWNER, N_ACCESS };
// How far a class's three bits lie from the right of the mode: in 0640 the owner's 6 is at shift
// 6, the group's 4 at shift 3 and the others' 0 at shift 0.
constexpr guint kShift[N_ACCESS] = {0, 3, 6};

}  // namespace

struct _MorvekPermissionsChooser {
  GtkVBox __parent__;
};

struct MorvekPermissionsChooserPrivate {
  // An owned reference, or nullptr; the change handlers do nothing without it.
  MorvekFile *file = nullptr;
  GtkWidget *table = nullptr;
  GtkWidget *user_label = nullptr;
  GtkWidget *group_combo = nullptr;
  GtkWidget *access_combos[N_ACCESS] = {};
  GtkWidget *program_button = nullptr;
  // Its visibility also drives the whole warning row through a binding, so update only has to
  // switch the label.
  GtkWidget *fixperm_label = nullptr;
  GtkWidget *fixperm_button = nullptr;
  // The running job with its one reference, or nullptr. Only run_job fills it and only release_job
  // empties it.
  MorvekVfsJob *job = nullptr;
  GtkWidget *job_progress = nullptr;
  // The file the page shows, as the file's name led to it at the last update (0 and 0: none, so
  // that no change is made until the page is up to date).
  struct Shown {
    guint64 device = 0;
    guint64 inode = 0;
  } shown;
};

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekPermissionsChooser, morvek_permissions_chooser, GTK_TYPE_VBOX, MorvekPermissionsChooserPrivate)

namespace {

MorvekPermissionsChooserPrivate *priv_of(MorvekPermissionsChooser *chooser) {
  return static_cast<MorvekPermissionsChooserPrivate *>(morvek_permissions_chooser_get_instance_private(chooser));
}

gboolean is_mutable(MorvekPermissionsChooser *chooser) {
  MorvekFile *file = priv_of(chooser)->file;
  // Without a file nothing can be changed, which makes the bound widgets insensitive.
  return file != nullptr && morvek_file_is_chmodable(file);
}

GtkWindow *toplevel_of(MorvekPermissionsChooser *chooser) {
  GtkWidget *toplevel = gtk_widget_get_toplevel(GTK_WIDGET(chooser));
  // GTK returns the topmost ancestor even when that is no window, as for a page not yet packed
  // into one, so the result is tested before the cast. Callers have to cope with nullptr.
  return toplevel != nullptr && gtk_widget_is_toplevel(toplevel) && GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel)
                                                                                            : nullptr;
}

// Declared ahead because block_handlers finds the connections by these very function addresses.
void on_access_changed(GtkComboBox *combo, MorvekPermissionsChooser *chooser);
void on_group_changed(GtkComboBox *combo, MorvekPermissionsChooser *chooser);
void on_program_toggled(GtkToggleButton *button, MorvekPermissionsChooser *chooser);

// Blocks or unblocks every handler that turns a shown value into a change of the file.
void block_handlers(MorvekPermissionsChooserPrivate *priv, MorvekPermissionsChooser *chooser, bool block) {
  // GLib counts blocks, so each blocking call needs one matching unblocking call; one left over
  // would keep the widget from ever changing the file again.
  auto apply = [&](GtkWidget *widget, gpointer callback) {
    if (block)
      g_signal_handlers_block_by_func(widget, callback, chooser);
    else
      g_signal_handlers_unblock_by_func(widget, callback, chooser);
  };
  for (GtkWidget *combo : priv->access_combos) apply(combo, reinterpret_cast<gpointer>(on_access_changed));
  apply(priv->group_combo, reinterpret_cast<gpointer>(on_group_changed));
  apply(priv->program_button, reinterpret_cast<gpointer>(on_program_toggled));
}

using GroupPtr = RefPtr<MorvekVfsGroup>;

void fill_groups(MorvekPermissionsChooserPrivate *priv, MorvekVfsUser *user, MorvekVfsGroup *file_group) {
  std::vector<GroupPtr> groups;
  // Root may give a file to any group and sees all of them; others are offered the groups of the
  // user passed in, which is the file's owner.
  if (geteuid() != 0) {
    for (GList *lp = morvek_vfs_user_get_groups(user); lp != nullptr; lp = lp->next)
      groups.emplace_back(MORVEK_VFS_GROUP(lp->data));
  } else {
    RefPtr<MorvekVfsUserManager> manager = RefPtr<MorvekVfsUserManager>::adopt(morvek_vfs_user_manager_get_default());
    GList *all = morvek_vfs_user_manager_get_all_groups(manager.get());
    // Here the list hands over a reference to each group, so the pointers adopt it. In the branch
    // above the groups are borrowed and the pointers take references of their own.
    for (GList *lp = all; lp != nullptr; lp = lp->next) groups.push_back(GroupPtr::adopt(MORVEK_VFS_GROUP(lp->data)));
    g_list_free(all);
  }
  // The file's own group is added by itself as the first row, so it is taken out of the rest to
  // keep it from appearing twice.
  const gid_t file_gid = morvek_vfs_group_get_id(file_group);
  // Records may be fresh objects after the manager's flush: compare groups by id.
  groups.erase(std::remove_if(groups.begin(), groups.end(),
                              [&](const GroupPtr &g) { return morvek_vfs_group_get_id(g.get()) == file_gid; }),
               groups.end());
  // Ids from 100 up come first, then names without regard to case: zeta (1000), audio (29) and
  // beta (1001) end up as beta, zeta, audio. The separator logic below needs the two kinds to be
  // contiguous.
  std::sort(groups.begin(), groups.end(), [](const GroupPtr &a, const GroupPtr &b) {
    const bool a_user = morvek_vfs_group_get_id(a.get()) >= 100, b_user = morvek_vfs_group_get_id(b.get()) >= 100;
    if (a_user != b_user) return a_user;
    return g_ascii_strcasecmp(morvek_vfs_group_get_name(a.get()), morvek_vfs_group_get_name(b.get())) < 0;
  });

  GtkListStore *store = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_UINT);
  GtkTreeIter iter;
  auto add = [&](MorvekVfsGroup *group) {
    gtk_list_store_append(store, &iter);
    gtk_list_store_set(store, &iter, GROUP_COLUMN_NAME, morvek_vfs_group_get_name(group), GROUP_COLUMN_ID,
                       guint(morvek_vfs_group_get_id(group)), -1);
  };
  auto separator = [&] {
    gtk_list_store_append(store, &iter);
    gtk_list_store_set(store, &iter, GROUP_COLUMN_NAME, nullptr, -1);
  };
  add(file_group);
  // Copied because each further row overwrites iter. A list store's iterators stay valid while
  // rows are appended.
  GtkTreeIter active = iter;
  if (!groups.empty()) separator();
  bool user_groups_seen = false;
  // The flag is set by the groups from 100 up and taken back by the first lower one, so one
  // separator falls between the two kinds. With only one kind present there is none beyond the one
  // under the file's group.
  for (const GroupPtr &group : groups) {
    const bool user_group = morvek_vfs_group_get_id(group.get()) >= 100;
    if (user_group)
      user_groups_seen = true;
    else if (std::exchange(user_groups_seen, false))
      separator();
    add(group.get());
  }
  gtk_combo_box_set_model(GTK_COMBO_BOX(priv->group_combo), GTK_TREE_MODEL(store));
  // Selecting a row emits "changed", which would start a group change; the caller has blocked that
  // handler.
  gtk_combo_box_set_active_iter(GTK_COMBO_BOX(priv->group_combo), &active);
  // The combo holds its own reference on the model.
  g_object_unref(store);
}

std::string owner_text(MorvekVfsUser *user) {
  if (user == nullptr) return _("Unknown file owner");
  const gchar *name = morvek_vfs_user_get_name(user);
  const gchar *real_name = morvek_vfs_user_get_real_name(user);
  // With a real name the text is "Real Name (login)", otherwise the login name alone.
  morvek::GCharPtr text(real_name != nullptr ? g_strdup_printf("%s (%s)", real_name, name) : g_strdup(name));
  std::string out = text.get();
  // Held to 1023 bytes without splitting a character.
  if (out.size() > 1023) {
    const gchar *end = nullptr;
    out.resize(1023);
    // end is left at the first byte that is not valid. If a three-byte character starts at offset
    // 1022, only one of its bytes is within the limit, end points to 1022 and the broken start is
    // cut off.
    g_utf8_validate(out.data(), gssize(out.size()), &end);
    out.resize(end - out.data());
  }
  return out;
}

// Changes are made only on the file the page shows: the owner of a folder may put a link to
// someone else's file at the shown name at any moment, and the page learns of it only later.
void remember_shown_file(MorvekPermissionsChooserPrivate *priv, MorvekFile *file) {
  // Cleared first, so that each early return below leaves no identity.
  priv->shown = {};
  const MorvekVfsInfo *info = morvek_file_get_info(file);
  // Yields nullptr for a path without a local form, and the page then has no identity to act on.
  morvek::GCharPtr local(
      morvek_vfs_path_translate_dup_string(morvek_file_get_path(file), MORVEK_VFS_PATH_SCHEME_FILE, nullptr));
  // lstat describes the name itself and stat what it leads to: the first tells whether it is a
  // link, the second gives the identity to change. A dangling link fails in stat.
  struct stat lsb {}, sb {};
  if (local == nullptr || lstat(local.get(), &lsb) != 0 || stat(local.get(), &sb) != 0) return;
  // Only while the disk still holds what the info describes; otherwise the coming update of the
  // file brings the page up to date first.
  const bool link = (info->flags & MORVEK_VFS_FILE_FLAGS_SYMLINK) != 0;
  // The type is compared as the file type bits moved down by 12: a regular file's 0100000 gives 8
  // and a folder's 0040000 gives 4.
  if (S_ISLNK(lsb.st_mode) != link || guint64(sb.st_dev) != info->device || sb.st_uid != info->uid ||
      guint((sb.st_mode & S_IFMT) >> 12) != info->type)
    return;
  priv->shown = {guint64(sb.st_dev), guint64(sb.st_ino)};
}

// Brings each widget in line with the file. The order counts: refresh first, then the identity,
// then the widgets while their handlers are blocked, and the notification last.
void update(MorvekPermissionsChooser *chooser) {
  MorvekPermissionsChooserPrivate *priv = priv_of(chooser);
  MorvekFile *file = priv->file;
  if (file == nullptr) return;
  // A fast info knows neither the mode nor the owner.
  morvek_file_refresh_if_stale(file);
  remember_shown_file(priv, file);
  // Setting a combo or the check button emits the same signal as a user's choice. Unblocked,
  // showing a file would start jobs that change it.
  block_handlers(priv, chooser, true);

  RefPtr<MorvekVfsUser> user = RefPtr<MorvekVfsUser>::adopt(morvek_file_get_user(file));
  RefPtr<MorvekVfsGroup> group = RefPtr<MorvekVfsGroup>::adopt(morvek_file_get_group(file));
  if (user && group) fill_groups(priv, user.get(), group.get());
  // Runs for an unknown owner too; owner_text has a text for nullptr.
  gtk_label_set_text(GTK_LABEL(priv->user_label), owner_text(user.get()).c_str());

  // Shifting by one more than the class shift drops the execute bit and leaves read and write as a
  // number from 0 to 3, which is the row in the access combos. For 0640 the owner gets 3 (read and
  // write), the group 2 (read only) and the others 0 (none).
  const guint mode = morvek_file_get_info(file)->mode;
  for (int n = 0; n < N_ACCESS; ++n)
    gtk_combo_box_set_active(GTK_COMBO_BOX(priv->access_combos[n]), gint((mode >> (kShift[n] + 1)) & 3));

  // The program switch is offered only for regular files of these two types; the caption and the
  // warning follow its visibility through bindings.
  const bool program = morvek_file_get_kind(file) == MORVEK_VFS_FILE_TYPE_REGULAR &&
                       (morvekx_file_info_has_mime_type(MORVEKX_FILE_INFO(file), "application/x-executable") ||
                        morvekx_file_info_has_mime_type(MORVEKX_FILE_INFO(file), "application/x-shellscript"));
  gtk_widget_set_visible(priv->program_button, program);
  // One execute bit in any class is enough to show the switch as on.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(priv->program_button), (mode & 0111) != 0);

  // A folder is consistent when each class that may read it may also enter it, and the other way
  // round. Shifting by 2 lays the read bits over the execute bits, and XOR marks the classes where
  // they differ: 0755 gives 0, while 0744 gives 0011 because group and others can read but not
  // enter.
  const bool inconsistent = morvek_file_is_directory(file) && (((mode >> 2) ^ mode) & 0111) != 0;
  gtk_widget_set_visible(priv->fixperm_label, inconsistent);
  // The warning shows to anyone, the repair button only to those who may change the mode.
  gtk_widget_set_visible(priv->fixperm_button, inconsistent && is_mutable(chooser));

  block_handlers(priv, chooser, false);
  // "mutable" is worked out on each read and has no stored value to compare, so it is announced on
  // each update and the bindings set the sensitivity anew.
  g_object_notify(G_OBJECT(chooser), "mutable");
}

void on_file_changed(MorvekFile *, MorvekPermissionsChooser *chooser) { update(chooser); }

// A change that does not happen must not stay on the screen.
void show_real_state(MorvekPermissionsChooser *chooser) { update(chooser); }

// Declared ahead for on_job_finished, as its definition needs release_job, which in turn names the
// job handlers.
void stop_job(MorvekPermissionsChooser *chooser);

MorvekVfsJobResponse on_job_ask(MorvekVfsJob *, const gchar *message, MorvekVfsJobResponse choices,
                                MorvekPermissionsChooser *chooser) {
  // A single change connects no percent handler, so a question is one of the moments when its bar
  // first appears.
  gtk_widget_show(priv_of(chooser)->job_progress);
  GtkWindow *toplevel = toplevel_of(chooser);
  // With no window to ask in, the question is answered with cancel.
  if (toplevel == nullptr) return MORVEK_VFS_JOB_RESPONSE_CANCEL;
  // The question runs a main loop in which the page may be destroyed. The hold keeps the pointer
  // usable and gone() tells whether that happened.
  morvek::WidgetHold page(chooser);
  const MorvekVfsJobResponse response = morvek_dialogs_show_job_ask(toplevel, message, choices);
  // An answer given for a page that no longer exists counts as cancel.
  return page.gone() ? MORVEK_VFS_JOB_RESPONSE_CANCEL : response;
}

void on_job_error(MorvekVfsJob *, GError *error, MorvekPermissionsChooser *chooser) {
  gtk_widget_show(priv_of(chooser)->job_progress);
  // Held because the error dialog, too, lets other events run while the job is still inside this
  // handler.
  morvek::WidgetHold page(chooser);
  morvek_dialogs_show_job_error(toplevel_of(chooser), error);
}

void on_job_percent(MorvekVfsJob *, gdouble percent, MorvekPermissionsChooser *chooser) {
  MorvekPermissionsChooserPrivate *priv = priv_of(chooser);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(priv->job_progress), CLAMP(percent / 100.0, 0.0, 1.0));
  gtk_widget_show(priv->job_progress);
}

// The normal end takes the same way as the stop button, so the bar, the table and the file are
// treated alike in both.
void on_job_finished(MorvekVfsJob *, MorvekPermissionsChooser *chooser) { stop_job(chooser); }

void release_job(MorvekPermissionsChooserPrivate *priv, MorvekPermissionsChooser *chooser) {
  // Emptied before the cancel, so that anything the cancel sets off finds no job and a nested
  // stop_job returns at once.
  MorvekVfsJob *job = std::exchange(priv->job, nullptr);
  if (job == nullptr) return;
  morvek_vfs_job_cancel(job);
  g_signal_handlers_disconnect_by_func(job, reinterpret_cast<gpointer>(on_job_ask), chooser);
  g_signal_handlers_disconnect_by_func(job, reinterpret_cast<gpointer>(on_job_error), chooser);
  // A change that is not recursive never connected this one; disconnecting a handler that is not
  // there does nothing.
  g_signal_handlers_disconnect_by_func(job, reinterpret_cast<gpointer>(on_job_percent), chooser);
  g_signal_handlers_disconnect_by_func(job, reinterpret_cast<gpointer>(on_job_finished), chooser);
  g_object_unref(job);
}

// Ends the job and brings the page back to rest. release_job alone leaves the widgets as they are,
// which suits a job that is replaced or a page that is being finalized.
void stop_job(MorvekPermissionsChooser *chooser) {
  MorvekPermissionsChooserPrivate *priv = priv_of(chooser);
  if (priv->job == nullptr) return;
  release_job(priv, chooser);
  gtk_widget_hide(priv->job_progress);
  // Undoes the lock that run_job puts on the table for a recursive job.
  gtk_widget_set_sensitive(priv->table, TRUE);
  // The file object hears of the job's changes only while someone watches it, and of a change
  // that failed never: read the file again, so that the page shows what the disk holds.
  if (priv->file != nullptr) morvek_file_reload(priv->file);
}

void on_stop_clicked(GtkButton *, MorvekPermissionsChooser *chooser) { stop_job(chooser); }

// Takes over the caller's reference on job and makes it the current one. The handlers get a bare
// chooser pointer, which finalize makes harmless by calling release_job.
void run_job(MorvekPermissionsChooser *chooser, MorvekVfsJob *job, gboolean recursive) {
  MorvekPermissionsChooserPrivate *priv = priv_of(chooser);
  // One job at a time: a new change supersedes what the previous one had left to do.
  release_job(priv, chooser);
  priv->job = job;  // takes the constructor's reference
  g_signal_connect(job, "ask", G_CALLBACK(on_job_ask), chooser);
  g_signal_connect(job, "error", G_CALLBACK(on_job_error), chooser);
  g_signal_connect(job, "finished", G_CALLBACK(on_job_finished), chooser);
  // Only recursive jobs report progress here, so the bar does not flash up for a change of a
  // single file.
  if (recursive) g_signal_connect(job, "percent", G_CALLBACK(on_job_percent), chooser);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(priv->job_progress), 0.0);
  // While a folder tree is being changed no second change can be chosen; the stop button is
  // outside the table and stays usable.
  if (recursive) gtk_widget_set_sensitive(priv->table, FALSE);
}

// YES, NO, or anything else for an abandoned change.
gint ask_recursive(MorvekPermissionsChooser *chooser) {
  RefPtr<MorvekPreferences> preferences = RefPtr<MorvekPreferences>::adopt(morvek_preferences_get_default());
  // A starting value for g_object_get to overwrite; ASK leads to the dialog.
  MorvekRecursivePermissions mode = MORVEK_RECURSIVE_PERMISSIONS_ASK;
  g_object_get(preferences.get(), "misc-recursive-permissions", &mode, nullptr);
  // A remembered choice answers at once, with no dialog and no main loop.
  if (mode == MORVEK_RECURSIVE_PERMISSIONS_ALWAYS) return GTK_RESPONSE_YES;
  if (mode == MORVEK_RECURSIVE_PERMISSIONS_NEVER) return GTK_RESPONSE_NO;

  GtkWidget *dialog = gtk_dialog_new_with_buttons(
      _("Question"), toplevel_of(chooser),
      GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_NO_SEPARATOR), GTK_STOCK_CANCEL,
      GTK_RESPONSE_CANCEL, GTK_STOCK_NO, GTK_RESPONSE_NO, GTK_STOCK_YES, GTK_RESPONSE_YES, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);

  GtkWidget *hbox = gtk_hbox_new(FALSE, 6);
  gtk_container_set_border_width(GTK_CONTAINER(hbox), 8);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), hbox, TRUE, TRUE, 0);
  GtkWidget *image = gtk_image_new_from_stock(GTK_STOCK_DIALOG_QUESTION, GTK_ICON_SIZE_DIALOG);
  gtk_misc_set_alignment(GTK_MISC(image), 0.5f, 0.0f);
  gtk_box_pack_start(GTK_BOX(hbox), image, FALSE, FALSE, 0);
  GtkWidget *vbox = gtk_vbox_new(FALSE, 6);
  gtk_box_pack_start(GTK_BOX(hbox), vbox, TRUE, TRUE, 0);
  GtkWidget *label = gtk_label_new(_("Apply recursively?"));
  gtk_label_set_attributes(GTK_LABEL(label), morvek_pango_attr_list_big_bold());
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.0f);
  gtk_box_pack_start(GTK_BOX(vbox), label, FALSE, FALSE, 0);
  label = gtk_label_new(
      _("Do you want to apply your changes recursively to\nall files and subfolders below the selected folder?"));
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.0f);
  gtk_box_pack_start(GTK_BOX(vbox), label, TRUE, TRUE, 0);
  GtkWidget *button = gtk_check_button_new_with_mnemonic(_("Do _not ask me again"));
  // The text goes in as an argument of "%s", so a percent sign in a translation is not read as a
  // format.
  morvek_gtk_widget_set_tooltip(button, "%s",
                                _("If you select this option your choice will be remembered and you won't be asked "
                                  "again. You can use the preferences dialog to alter your choice afterwards."));
  gtk_box_pack_start(GTK_BOX(vbox), button, FALSE, FALSE, 0);
  gtk_widget_show_all(hbox);

  // The run is a main loop of its own: the page's window may close meanwhile (the properties
  // dialog closes when its file goes) and destroy the question with it.
  morvek::WidgetHold page(chooser), held_dialog(dialog), held_button(button);
  // If the dialog is destroyed during the run, this returns GTK_RESPONSE_NONE, which counts as
  // abandoned. The holds keep dialog and button readable for the lines below.
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  if (page.gone()) response = GTK_RESPONSE_NONE;
  // The tick counts only together with Yes or No. Cancelling with the box ticked stores nothing,
  // so the question comes again next time.
  if ((response == GTK_RESPONSE_YES || response == GTK_RESPONSE_NO) &&
      gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button))) {
    if (response == GTK_RESPONSE_YES)
      g_object_set(preferences.get(), "misc-recursive-permissions", MORVEK_RECURSIVE_PERMISSIONS_ALWAYS, nullptr);
    else if (response == GTK_RESPONSE_NO)
      g_object_set(preferences.get(), "misc-recursive-permissions", MORVEK_RECURSIVE_PERMISSIONS_NEVER, nullptr);
  }
  gtk_widget_destroy(dialog);
  return response;
}

// Whether a change on the file descends: FALSE for anything but a folder. FALSE in abandoned too
// when the user abandoned the change, after which the page shows the file as it is, or when the
// page went away during the question. The caller holds the page.
gboolean decide_recursive(MorvekPermissionsChooser *chooser, const morvek::WidgetHold &page, bool *abandoned) {
  *abandoned = false;
  // Used only before the question; afterwards the file is read from the private struct again, as
  // it may have been replaced or removed.
  MorvekFile *file = priv_of(chooser)->file;
  if (!morvek_file_is_directory(file)) return FALSE;
  // May run a main loop, or return at once when the preference already decides.
  const gint response = ask_recursive(chooser);
  // An answer counts only while there is still a page with a file to apply it to; otherwise Yes
  // and No fall through to the abandoned case.
  if (!page.gone() && priv_of(chooser)->file != nullptr) {
    if (response == GTK_RESPONSE_YES) return TRUE;
    if (response == GTK_RESPONSE_NO) return FALSE;
  }
  *abandoned = true;
  // The dialog ran a main loop: the page may have lost its file meanwhile.
  if (MorvekFile *now = priv_of(chooser)->file; now != nullptr && !page.gone())
    morvekx_file_info_changed(MORVEKX_FILE_INFO(now));
  return FALSE;
}

// shown is the file the user was looking at when choosing, taken before any question that lets
// the page update meanwhile.
void change_mode(MorvekPermissionsChooser *chooser, MorvekPermissionsChooserPrivate::Shown shown,
                 MorvekVfsFileMode dir_mask, MorvekVfsFileMode dir_mode, MorvekVfsFileMode file_mask,
                 MorvekVfsFileMode file_mode, gboolean recursive) {
  // The common end of the mode changes. Each mask names the bits to touch and the mode beside it
  // their new values, once for folders and once for files; callers pass 0 for the kind they leave
  // alone.
  MorvekPermissionsChooserPrivate *priv = priv_of(chooser);
  if (priv->file == nullptr) return;
  GError *error = nullptr;
  // The device and inode go along with the path, so that the change is tied to the file that was
  // shown and not just to its name.
  MorvekVfsJob *job =
      morvek_vfs_change_mode_of_seen(morvek_file_get_path(priv->file), shown.device, shown.inode, dir_mask, dir_mode,
                                     file_mask, file_mode, recursive, &error);
  // No job means that error is set. It is freed here, and the page returns to the file's real
  // state, since the combo already shows the refused choice.
  if (job == nullptr) {
    // The page may be closed while the error is on screen, so it is held until after the last
    // test.
    morvek::WidgetHold page(chooser);
    morvek_dialogs_show_error(chooser, error, _("Failed to apply new permissions"));
    g_error_free(error);
    if (!page.gone()) show_real_state(chooser);
    return;
  }
  run_job(chooser, job, recursive);
}

void on_access_changed(GtkComboBox *combo, MorvekPermissionsChooser *chooser) {
  MorvekPermissionsChooserPrivate *priv = priv_of(chooser);
  // Emptying or setting a combo can still arrive here without a file, and then there is nothing to
  // change.
  if (priv->file == nullptr) return;
  const gint index = gtk_combo_box_get_active(combo);
  // No row is selected, for instance after the model was replaced.
  if (index < 0) return;
  guint shift = 0;
  for (int n = 0; n < N_ACCESS; ++n)
    if (GTK_WIDGET(combo) == priv->access_combos[n]) shift = kShift[n];

  // The reverse of the shift in update: row 2 (read only) of the group combo gives 4 << 3 = 040,
  // row 3 (read and write) gives 060.
  const guint bits = guint(index * 2) << shift;
  guint dir_mask = 6u << shift, dir_mode = bits;
  // 6 covers read and write only, so a file keeps its execute bit when its access changes.
  const guint file_mask = 6u << shift, file_mode = bits;
  // Copied before the question: an update during its main loop may put another file's identity
  // into the private struct.
  const MorvekPermissionsChooserPrivate::Shown shown = priv->shown;
  gboolean recursive = FALSE;
  if (morvek_file_is_directory(priv->file)) {
    // Whoever may read a folder's names may enter it too.
    dir_mask = 7u << shift;
    // For a folder the execute bit follows the read bit. Read only for the group gives 050, write
    // only gives 020, and with the mask of 7 the old execute bit is cleared in the second case.
    if ((bits & (4u << shift)) != 0) dir_mode |= 1u << shift;
    morvek::WidgetHold page(chooser);
    bool abandoned = false;
    recursive = decide_recursive(chooser, page, &abandoned);
    if (abandoned) return;
  }
  change_mode(chooser, shown, MorvekVfsFileMode(dir_mask), MorvekVfsFileMode(dir_mode), MorvekVfsFileMode(file_mask),
              MorvekVfsFileMode(file_mode), recursive);
}

void on_program_toggled(GtkToggleButton *button, MorvekPermissionsChooser *chooser) {
  // Sets or clears execute for owner, group and others together. The zero pair for folders is
  // passed because the switch is shown for regular files only.
  const guint mode = gtk_toggle_button_get_active(button) ? 0111 : 0;
  change_mode(chooser, priv_of(chooser)->shown, MorvekVfsFileMode(0), MorvekVfsFileMode(0), MorvekVfsFileMode(0111),
              MorvekVfsFileMode(mode), FALSE);
}

void on_group_changed(GtkComboBox *combo, MorvekPermissionsChooser *chooser) {
  MorvekPermissionsChooserPrivate *priv = priv_of(chooser);
  if (priv->file == nullptr) return;
  GtkTreeIter iter;
  if (!gtk_combo_box_get_active_iter(combo, &iter)) return;
  gchar *name = nullptr;
  guint gid = 0;
  // The name comes back as a copy, needed only to tell a separator from a group and freed right
  // after the test.
  gtk_tree_model_get(gtk_combo_box_get_model(combo), &iter, GROUP_COLUMN_NAME, &name, GROUP_COLUMN_ID, &gid, -1);
  const bool separator = name == nullptr;
  g_free(name);
  if (separator) return;

  const MorvekPermissionsChooserPrivate::Shown shown = priv->shown;
  // Covers both the recursion question and the error dialog further down, each of which may see
  // the page closed.
  morvek::WidgetHold page(chooser);
  bool abandoned = false;
  const gboolean recursive = decide_recursive(chooser, page, &abandoned);
  // The file may have gone in the question's main loop even though one was set above.
  if (abandoned || priv->file == nullptr) return;
  GError *error = nullptr;
  // Same scheme as change_mode: the identity taken before the question goes with the path that is
  // current now.
  MorvekVfsJob *job = morvek_vfs_change_group_of_seen(morvek_file_get_path(priv->file), shown.device, shown.inode,
                                                      gid_t(gid), recursive, &error);
  if (job == nullptr) {
    morvek_dialogs_show_error(chooser, error, _("Failed to change group"));
    g_error_free(error);
    // Puts the combo back to the group that the file still has.
    if (!page.gone()) show_real_state(chooser);
    return;
  }
  run_job(chooser, job, recursive);
}

void on_fixperm_clicked(GtkButton *, MorvekPermissionsChooser *chooser) {
  // What the user saw when clicking; the question below leaves time for an update.
  const MorvekPermissionsChooserPrivate::Shown shown = priv_of(chooser)->shown;
  GtkWidget *dialog = gtk_message_dialog_new(
      toplevel_of(chooser), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, "%s", _("Correct folder permissions automatically?"));
  gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), _("Correct folder permissions"), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           _("The folder permissions will be reset to a consistent state. Only users "
                                             "allowed to read the contents of this folder will be allowed to enter the "
                                             "folder afterwards."));
  // The dialog is held too, so that destroying it below is valid even if it went away with its
  // parent window.
  morvek::WidgetHold page(chooser), held_dialog(dialog);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);

  // A page that went away during the question takes its change with it.
  MorvekFile *file = priv_of(chooser)->file;
  if (response != GTK_RESPONSE_OK || page.gone() || file == nullptr) return;
  // Read after the question, so the repair starts from the latest mode the page knows.
  const guint mode = morvek_file_get_info(file)->mode;
  // The owner gets read and enter in any case; group and others may enter exactly when they may
  // read. 0744 gives 0511 and ends as 0755, while 0610 gives 0500 and ends as 0700. The mask 0511
  // leaves the write bits and the read bits of group and others as they are.
  const guint dir_mode = 0500 | ((mode & 040) != 0 ? 010 : 0) | ((mode & 04) != 0 ? 01 : 0);
  change_mode(chooser, shown, MorvekVfsFileMode(0511), MorvekVfsFileMode(dir_mode), MorvekVfsFileMode(0),
              MorvekVfsFileMode(0), FALSE);
}

// Moves the page to another file. The old file's handler has to go before its reference does, and
// afterwards the new file is watched and shown.
void set_file(MorvekPermissionsChooser *chooser, MorvekFile *file) {
  MorvekPermissionsChooserPrivate *priv = priv_of(chooser);
  if (priv->file == file) return;
  if (priv->file != nullptr) {
    g_signal_handlers_disconnect_by_func(priv->file, reinterpret_cast<gpointer>(on_file_changed), chooser);
    g_object_unref(priv->file);
  }
  priv->file = file != nullptr ? MORVEK_FILE(g_object_ref(file)) : nullptr;
  if (priv->file != nullptr) {
    g_signal_connect(priv->file, "changed", G_CALLBACK(on_file_changed), chooser);
    update(chooser);
  } else {
    // update announces "mutable" itself when there is a file; without one it would return early,
    // so the widgets would stay sensitive.
    g_object_notify(G_OBJECT(chooser), "mutable");
  }
  g_object_notify(G_OBJECT(chooser), "file");
}

GtkWidget *caption(const gchar *text) {
  GtkWidget *label = gtk_label_new(text);
  gtk_label_set_attributes(GTK_LABEL(label), morvek_pango_attr_list_bold());
  gtk_misc_set_alignment(GTK_MISC(label), 1.0f, 0.5f);
  return label;
}

void attach_caption(GtkTable *table, guint row, const gchar *text, GtkWidget *widget) {
  GtkWidget *label = caption(text);
  gtk_table_attach(table, label, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
  // Ties the caption to the widget it names for assistive technology.
  morvek_gtk_label_set_a11y_relation(GTK_LABEL(label), widget);
}

void attach_spacer(GtkTable *table, guint row) {
  GtkWidget *spacer = gtk_alignment_new(0.0f, 0.0f, 0.0f, 0.0f);
  // Six pixels of empty height, with the width left to the table.
  gtk_widget_set_size_request(spacer, -1, 6);
  gtk_table_attach(table, spacer, 0, 2, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
}

void bind_sensitive(MorvekPermissionsChooser *chooser, GtkWidget *widget) {
  // The widget follows what is_mutable says each time "mutable" is announced, so update never sets
  // the sensitivity itself.
  zub_binding_new(G_OBJECT(chooser), "mutable", G_OBJECT(widget), "sensitive");
}

// The update decides whether these are shown; a show_all of the dialog must not.
void bind_visible(GtkWidget *source, GtkWidget *widget) {
  gtk_widget_set_no_show_all(widget, TRUE);
  zub_binding_new(G_OBJECT(source), "visible", G_OBJECT(widget), "visible");
}

// The label must stay the last child: the initialiser finds it as the end of the child list.
GtkWidget *warning_box(const gchar *text) {
  GtkWidget *hbox = gtk_hbox_new(FALSE, 6);
  gtk_box_pack_start(GTK_BOX(hbox), gtk_image_new_from_stock(GTK_STOCK_DIALOG_WARNING, GTK_ICON_SIZE_LARGE_TOOLBAR),
                     FALSE, FALSE, 0);
  GtkWidget *label = gtk_label_new(text);
  gtk_label_set_attributes(GTK_LABEL(label), morvek_pango_attr_list_small_italic());
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  gtk_box_pack_start(GTK_BOX(hbox), label, FALSE, FALSE, 0);
  // Done here, before bind_visible excludes the box from show_all, as its children would otherwise
  // remain hidden.
  gtk_widget_show_all(hbox);
  return hbox;
}

GtkWidget *access_combo(GtkTreeModel *model) {
  GtkWidget *combo = gtk_combo_box_new_with_model(model);
  GtkCellRenderer *renderer = gtk_cell_renderer_text_new();
  gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(combo), renderer, TRUE);
  // Column 0 is the only column of the access model, the translated text.
  gtk_cell_layout_set_attributes(GTK_CELL_LAYOUT(combo), renderer, "text", 0, nullptr);
  return combo;
}

gboolean group_row_is_separator(GtkTreeModel *model, GtkTreeIter *iter, gpointer) {
  gchar *name = nullptr;
  gtk_tree_model_get(model, iter, GROUP_COLUMN_NAME, &name, -1);
  // The name is a copy made by the model, so it is tested first and freed afterwards.
  const gboolean separator = name == nullptr;
  g_free(name);
  return separator;
}

}  // namespace

static void morvek_permissions_chooser_init(MorvekPermissionsChooser *chooser) {
  auto *priv = priv_of(chooser);
  gtk_container_set_border_width(GTK_CONTAINER(chooser), 12);

  // Two columns, captions on the left and values on the right; the row numbers used below run from
  // 0 to 10.
  priv->table = gtk_table_new(11, 2, FALSE);
  GtkTable *table = GTK_TABLE(priv->table);
  gtk_table_set_col_spacings(table, 12);
  gtk_table_set_row_spacings(table, 6);
  gtk_box_pack_start(GTK_BOX(chooser), priv->table, TRUE, TRUE, 0);
  gtk_widget_show(priv->table);

  const GtkAttachOptions fill_expand = GtkAttachOptions(GTK_FILL | GTK_EXPAND);

  // Row 0: the owner.
  GtkWidget *hbox = gtk_hbox_new(FALSE, 0);
  gtk_table_attach(table, hbox, 1, 2, 0, 1, fill_expand, GTK_FILL, 0, 0);
  priv->user_label = gtk_label_new(_("Unknown"));
  gtk_misc_set_alignment(GTK_MISC(priv->user_label), 0.0f, 0.5f);
  gtk_misc_set_padding(GTK_MISC(priv->user_label), 0, 6);
  gtk_box_pack_start(GTK_BOX(hbox), priv->user_label, TRUE, TRUE, 0);
  attach_caption(table, 0, _("Owner:"), priv->user_label);
  gtk_widget_show_all(hbox);

  // The access combos share the model of the four read/write combinations.
  GtkListStore *access = gtk_list_store_new(1, G_TYPE_STRING);
  // The order is part of the encoding: the row number is the read bit times 2 plus the write bit,
  // which update and on_access_changed both count on. N_ only marks the texts, and _ translates
  // them when the rows are filled.
  for (const char *text : {N_("None"), N_("Write only"), N_("Read only"), N_("Read & Write")}) {
    GtkTreeIter iter;
    gtk_list_store_append(access, &iter);
    gtk_list_store_set(access, &iter, 0, _(text), -1);
  }
  // Taken by reference, so that the loop fills the array in the private struct.
  for (GtkWidget *&combo : priv->access_combos) combo = access_combo(GTK_TREE_MODEL(access));
  g_object_unref(access);

  auto attach_combo = [&](guint row, const gchar *text, GtkWidget *combo) {
    attach_caption(table, row, text, combo);
    gtk_table_attach(table, combo, 1, 2, row, row + 1, fill_expand, GTK_FILL, 0, 0);
    bind_sensitive(chooser, combo);
  };

  attach_combo(1, _("Access:"), priv->access_combos[ACCESS_OWNER]);
  attach_spacer(table, 2);

  GtkListStore *groups = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_UINT);
  priv->group_combo = gtk_combo_box_new_with_model(GTK_TREE_MODEL(groups));
  g_object_unref(groups);
  GtkCellRenderer *renderer = gtk_cell_renderer_text_new();
  gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(priv->group_combo), renderer, TRUE);
  gtk_cell_layout_set_attributes(GTK_CELL_LAYOUT(priv->group_combo), renderer, "text", GROUP_COLUMN_NAME, nullptr);
  gtk_combo_box_set_row_separator_func(GTK_COMBO_BOX(priv->group_combo), group_row_is_separator, nullptr, nullptr);
  attach_combo(3, _("Group:"), priv->group_combo);
  attach_combo(4, _("Access:"), priv->access_combos[ACCESS_GROUP]);
  attach_spacer(table, 5);
  attach_combo(6, _("Others:"), priv->access_combos[ACCESS_OTHERS]);
  attach_spacer(table, 7);

  // Row 8: the program switch, shown by the update.
  priv->program_button = gtk_check_button_new_with_mnemonic(_("Allow this file to _run as a program"));
  // Keeps the show_all further down from revealing a switch that only update may show.
  gtk_widget_set_no_show_all(priv->program_button, TRUE);
  gtk_table_attach(table, priv->program_button, 1, 2, 8, 9, fill_expand, GTK_FILL, 0, 0);
  bind_sensitive(chooser, priv->program_button);
  GtkWidget *label = caption(_("Program:"));
  gtk_table_attach(table, label, 0, 1, 8, 9, GTK_FILL, GTK_FILL, 0, 0);
  morvek_gtk_label_set_a11y_relation(GTK_LABEL(label), priv->program_button);
  bind_visible(priv->program_button, label);

  // Row 9: the warnings that go with the program switch and with an inconsistent folder.
  GtkWidget *vbox = gtk_vbox_new(FALSE, 0);
  gtk_table_attach(table, vbox, 1, 2, 9, 10, fill_expand, GTK_FILL, 0, 0);
  gtk_widget_show(vbox);
  hbox = warning_box(_("Allowing untrusted programs to run\npresents a security risk to your system."));
  gtk_box_pack_start(GTK_BOX(vbox), hbox, FALSE, FALSE, 0);
  // The warning about programs appears and disappears with the switch.
  bind_visible(priv->program_button, hbox);
  bind_sensitive(chooser, hbox);

  hbox = warning_box(
      _("The folder permissions are inconsistent, you\nmay not be able to work with files in this folder."));
  gtk_box_pack_start(GTK_BOX(vbox), hbox, FALSE, FALSE, 0);
  bind_sensitive(chooser, hbox);
  GList *parts = gtk_container_get_children(GTK_CONTAINER(hbox));
  // Picks out the label that warning_box packed last, since update switches the label and not the
  // box.
  priv->fixperm_label = GTK_WIDGET(g_list_last(parts)->data);
  g_list_free(parts);
  gtk_widget_set_no_show_all(priv->fixperm_label, TRUE);
  // warning_box has already shown the label, so it is hidden again until update finds an
  // inconsistent folder. The binding below makes the box follow.
  gtk_widget_hide(priv->fixperm_label);
  bind_visible(priv->fixperm_label, hbox);

  // Row 10: the repair button.
  hbox = gtk_hbox_new(FALSE, 0);
  gtk_table_attach(table, hbox, 1, 2, 10, 11, fill_expand, GTK_FILL, 0, 0);
  priv->fixperm_button = gtk_button_new_with_mnemonic(_("Correct folder permissions..."));
  morvek_gtk_widget_set_tooltip(priv->fixperm_button, "%s",
                                _("Click here to automatically fix the folder permissions."));
  gtk_widget_set_no_show_all(priv->fixperm_button, TRUE);
  gtk_box_pack_end(GTK_BOX(hbox), priv->fixperm_button, FALSE, FALSE, 0);
  // The row is hidden along with its button, as for the warning above.
  bind_visible(priv->fixperm_button, hbox);
  g_signal_connect(priv->fixperm_button, "clicked", G_CALLBACK(on_fixperm_clicked), chooser);

  gtk_widget_show_all(GTK_WIDGET(table));

  // Below the table: the progress of a running job.
  hbox = gtk_hbox_new(FALSE, 6);
  gtk_box_pack_start(GTK_BOX(chooser), hbox, FALSE, FALSE, 0);
  priv->job_progress = gtk_progress_bar_new();
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(priv->job_progress), _("Please wait..."));
  gtk_widget_set_no_show_all(priv->job_progress, TRUE);
  gtk_box_pack_start(GTK_BOX(hbox), priv->job_progress, TRUE, TRUE, 0);
  GtkWidget *button = gtk_button_new();
  morvek_gtk_widget_set_tooltip(button, "%s", _("Stop applying permissions recursively."));
  gtk_container_add(GTK_CONTAINER(button), gtk_image_new_from_stock(GTK_STOCK_CANCEL, GTK_ICON_SIZE_MENU));
  gtk_box_pack_end(GTK_BOX(hbox), button, FALSE, FALSE, 0);
  g_signal_connect(button, "clicked", G_CALLBACK(on_stop_clicked), chooser);
  // The button is shown for good; it is seen only while its box is, and that follows the progress
  // bar.
  gtk_widget_show_all(button);
  bind_visible(priv->job_progress, hbox);

  // Connected after the widgets are built, so nothing in the setup counts as a user's choice.
  // block_handlers addresses these same widgets, functions and chooser pointer, so the three must
  // match.
  for (GtkWidget *combo : priv->access_combos)
    g_signal_connect(combo, "changed", G_CALLBACK(on_access_changed), chooser);
  g_signal_connect(priv->group_combo, "changed", G_CALLBACK(on_group_changed), chooser);
  g_signal_connect(priv->program_button, "toggled", G_CALLBACK(on_program_toggled), chooser);
}

static void morvek_permissions_chooser_finalize(GObject *object) {
  MorvekPermissionsChooser *chooser = MORVEK_PERMISSIONS_CHOOSER(object);
  MorvekPermissionsChooserPrivate *priv = priv_of(chooser);
  // Cancels a job that still runs; its handlers would otherwise be called with a freed chooser.
  release_job(priv, chooser);
  // Done by hand rather than through set_file, which would announce property changes on an object
  // that is already being finalized.
  if (priv->file != nullptr) {
    g_signal_handlers_disconnect_by_func(priv->file, reinterpret_cast<gpointer>(on_file_changed), chooser);
    g_object_unref(priv->file);
  }
  G_OBJECT_CLASS(morvek_permissions_chooser_parent_class)->finalize(object);
}

static void morvek_permissions_chooser_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  MorvekPermissionsChooser *chooser = MORVEK_PERMISSIONS_CHOOSER(object);
  switch (prop_id) {
    case PROP_FILE:
      g_value_set_object(value, priv_of(chooser)->file);
      break;
    case PROP_MUTABLE:
      // Computed from the file at the moment of reading.
      g_value_set_boolean(value, is_mutable(chooser));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void morvek_permissions_chooser_set_property(GObject *object, guint prop_id, const GValue *value,
                                                    GParamSpec *pspec) {
  switch (prop_id) {
    case PROP_FILE:
      // A NULL object detaches the page from its file.
      set_file(MORVEK_PERMISSIONS_CHOOSER(object), MORVEK_FILE(g_value_get_object(value)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void morvek_permissions_chooser_class_init(MorvekPermissionsChooserClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->finalize = morvek_permissions_chooser_finalize;
  gobject_class->get_property = morvek_permissions_chooser_get_property;
  gobject_class->set_property = morvek_permissions_chooser_set_property;

  g_object_class_install_property(
      gobject_class, PROP_FILE,
      g_param_spec_object("file", "file", "file", MORVEK_TYPE_FILE,
                          GParamFlags(G_PARAM_READWRITE | G_PARAM_EXPLICIT_NOTIFY | G_PARAM_STATIC_STRINGS)));
  // Read-only from outside: the value follows from the file, and set_file and update announce it.
  g_object_class_install_property(gobject_class, PROP_MUTABLE,
                                  g_param_spec_boolean("mutable", "mutable", "mutable", FALSE,
                                                       GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
}

GtkWidget *morvek_permissions_chooser_new(void) {
  return GTK_WIDGET(g_object_new(MORVEK_TYPE_PERMISSIONS_CHOOSER, nullptr));
}
