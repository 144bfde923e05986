#include "dialogs/renamer/progress.h"

#include <glib/gi18n-lib.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <queue>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "browser/file.h"
#include "dialogs/dialogs.h"
#include "dialogs/renamer/pair.h"
#include "util/gobject.h"
#include "util/check.h"
#include "util/ref-ptr.h"
#include "vfs/io-local.h"
#include "vfs/path.h"

namespace {

using FilePtr = morvek::RefPtr<MorvekFile>;

struct Step {
  FilePtr file;
  // The new name: UTF-8 as the user chose it, or with raw set the name on disk itself (a revert
  // to a name in no character set).
  std::string name;
  bool raw = false;
  // An exchange with the file that holds the place this one is to take; both names change at
  // once. Exchanges of one ring share their ring number.
  FilePtr partner;
  guint ring = 0;
};

struct Done {
  FilePtr file;
  // The name to go back to, as it was on disk (raw) or, for a launcher, its shown name.
  std::string former;
  bool raw = false;
};

struct MorvekRenamerProgressPrivate {
  GtkWidget *bar = nullptr;
  std::vector<Done> done;
  std::deque<Step> pending;
  guint steps_done = 0;
  bool reverting = false;
  guint idle_id = 0;
  GMainLoop *loop = nullptr;
};

}  // namespace

MORVEK_DEFINE_TYPE_WITH_CXX_PRIVATE(MorvekRenamerProgress, morvek_renamer_progress, GTK_TYPE_ALIGNMENT, MorvekRenamerProgressPrivate)

namespace {

MorvekRenamerProgressPrivate *priv(MorvekRenamerProgress *progress) {
  return static_cast<MorvekRenamerProgressPrivate *>(morvek_renamer_progress_get_instance_private(progress));
}

std::optional<std::string> folder_of(MorvekFile *file) {
  MorvekVfsPath *parent = morvek_vfs_path_get_parent(morvek_file_get_path(file));
  if (parent == nullptr) return std::nullopt;
  morvek::GCharPtr text(morvek_vfs_path_dup_string(parent));
  return std::string(text.get());
}

std::string local_path_of(MorvekFile *file) {
  morvek::GCharPtr text(morvek_vfs_path_dup_string(morvek_file_get_path(file)));
  return text.get();
}

// The places on disk a rename leaves and takes. A desktop entry is renamed by rewriting its Name
// key, so it neither frees nor takes a place.
std::optional<std::string> current_place(MorvekFile *file) {
  if (morvek_file_is_desktop_file(file)) return std::nullopt;
  std::optional<std::string> folder = folder_of(file);
  if (!folder) return std::nullopt;
  return *folder + '/' + morvek_vfs_path_get_name(morvek_file_get_path(file));
}

std::optional<std::string> target_place(const Step &step) {
  MorvekFile *file = step.file.get();
  if (morvek_file_is_desktop_file(file)) return std::nullopt;
  std::optional<std::string> folder = folder_of(file);
  if (!folder) return std::nullopt;
  if (step.raw) return *folder + '/' + step.name;
  morvek::GCharPtr fs_name(g_filename_from_utf8(step.name.c_str(), -1, nullptr, nullptr, nullptr));
  if (!fs_name) return std::nullopt;
  return *folder + '/' + fs_name.get();
}

// Orders the renames so that each takes a name only once the file of the batch that held it has
// moved away. Renames that form a ring (a swap is the smallest) cannot all wait for each other:
// the ring is turned by exchanging names along it, two at a time, so that no file ever passes
// through a name of neither. Names held by files outside the batch are left to the rename, which
// refuses to replace them.
std::deque<Step> plan(std::vector<Step> wanted) {
  static guint rings = 0;
  const size_t n = wanted.size();
  std::vector<std::optional<std::string>> from(n), to(n);
  std::unordered_map<std::string, size_t> holder;
  for (size_t i = 0; i < n; ++i) {
    from[i] = current_place(wanted[i].file.get());
    to[i] = target_place(wanted[i]);
    if (from[i]) holder.try_emplace(*from[i], i);
  }

  constexpr size_t kNone = SIZE_MAX;
  std::vector<size_t> waits_for(n, kNone);
  std::vector<std::vector<size_t>> waiting(n);
  for (size_t i = 0; i < n; ++i) {
    if (!to[i]) continue;
    auto it = holder.find(*to[i]);
    if (it == holder.end() || it->second == i) continue;
    waits_for[i] = it->second;
    waiting[it->second].push_back(i);
  }

  std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> ready;
  for (size_t i = 0; i < n; ++i)
    if (waits_for[i] == kNone) ready.push(i);
  auto release = [&](size_t i) {
    for (size_t d : waiting[i]) {
      if (waits_for[d] != i) continue;
      waits_for[d] = kNone;
      ready.push(d);
    }
    waiting[i].clear();
  };

  std::deque<Step> order;
  std::vector<bool> emitted(n, false);
  std::vector<size_t> visited(n, 0);
  size_t generation = 0, left = n, first = 0;
  while (left > 0) {
    if (ready.empty()) {
      // Everything left waits for something left, so following the waits from any of them ends
      // in a ring.
      while (emitted[first]) ++first;
      ++generation;
      size_t j = first;
      while (visited[j] != generation) {
        visited[j] = generation;
        j = waits_for[j];
      }
      std::vector<size_t> ring = {j};
      for (size_t k = waits_for[j]; k != j; k = waits_for[k]) ring.push_back(k);
      // Each exchange puts one file at its new name and hands its old place on to the next.
      const guint id = ++rings;
      for (size_t t = 0; t + 1 < ring.size(); ++t) {
        Step step = wanted[ring[t]];
        step.partner = wanted[ring[t + 1]].file;
        step.ring = id;
        order.push_back(std::move(step));
      }
      for (size_t k : ring) {
        emitted[k] = true;
        --left;
      }
      for (size_t k : ring) release(k);
      continue;
    }
    const size_t i = ready.top();
    ready.pop();
    if (emitted[i]) continue;
    emitted[i] = true;
    --left;
    order.push_back(std::move(wanted[i]));
    release(i);
  }
  return order;
}

void quit(MorvekRenamerProgressPrivate *p) {
  if (p->loop != nullptr && g_main_loop_is_running(p->loop)) g_main_loop_quit(p->loop);
}

// Undoes the run so far: every file renamed goes back to the name it had on disk when the run
// began, last renamed first, ordered like any other batch.
void start_revert(MorvekRenamerProgressPrivate *p) {
  std::unordered_map<MorvekFile *, const Done *> original;
  for (const Done &d : p->done) original.try_emplace(d.file.get(), &d);
  std::vector<Step> back;
  std::unordered_set<MorvekFile *> seen;
  for (auto it = p->done.rbegin(); it != p->done.rend(); ++it) {
    if (!seen.insert(it->file.get()).second) continue;
    const Done *first = original[it->file.get()];
    Step step;
    step.file = it->file;
    step.name = first->former;
    step.raw = first->raw;
    back.push_back(std::move(step));
  }
  p->reverting = true;
  p->pending = plan(std::move(back));
  p->done.clear();
  p->steps_done = 0;
}

// The name to remember for going back: on disk as it is, for a launcher the name it shows.
Done former_of(const FilePtr &file) {
  if (morvek_file_is_desktop_file(file.get())) return Done{file, morvek_file_get_display_name(file.get()), false};
  return Done{file, morvek_vfs_path_get_name(morvek_file_get_path(file.get())), true};
}

MorvekVfsPath *path_in_folder(MorvekFile *file, const std::string &fs_name) {
  MorvekVfsPath *parent = morvek_vfs_path_get_parent(morvek_file_get_path(file));
  return parent != nullptr ? morvek_vfs_path_relative(parent, fs_name.c_str()) : nullptr;
}

// Renames file to a name on disk that need not be valid in any character set.
bool rename_raw(MorvekFile *file, const std::string &fs_name, GError **error) {
  gchar *utf8 = g_filename_to_utf8(fs_name.c_str(), -1, nullptr, nullptr, nullptr);
  morvek::GCharPtr owned(utf8);
  if (utf8 != nullptr) {
    morvek::GCharPtr back(g_filename_from_utf8(utf8, -1, nullptr, nullptr, nullptr));
    if (back && fs_name == back.get()) return morvek_file_rename(file, utf8, error);
  }
  MorvekVfsPath *path = path_in_folder(file, fs_name);
  if (path == nullptr) {
    g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, g_strerror(EINVAL));
    return false;
  }
  morvek::GCharPtr target(morvek_vfs_path_dup_string(path));
  const std::string source = local_path_of(file);
  const bool ok = _morvek_vfs_io_local_rename_noreplace(source.c_str(), target.get(), error) &&
                  morvek_file_follow_move(file, path, error);
  morvek_vfs_path_unref(path);
  return ok;
}

// Exchanges the names of a and b at once where the file system offers it; elsewhere through a
// temporary name, put back when a later part fails.
bool exchange(MorvekFile *a, MorvekFile *b, GError **error) {
  const std::string path_a = local_path_of(a), path_b = local_path_of(b);
  MorvekVfsPath *place_a = morvek_vfs_path_ref(morvek_file_get_path(a));
  MorvekVfsPath *place_b = morvek_vfs_path_ref(morvek_file_get_path(b));
  bool ok;
  if (renameat2(AT_FDCWD, path_a.c_str(), AT_FDCWD, path_b.c_str(), RENAME_EXCHANGE) == 0) {
    ok = morvek_file_follow_move(a, place_b, error) && morvek_file_follow_move(b, place_a, error);
  } else if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    g_set_error_literal(error, G_FILE_ERROR, g_file_error_from_errno(errno), g_strerror(errno));
    ok = false;
  } else {
    static guint counter = 0;
    const std::string name_a = morvek_vfs_path_get_name(place_a), name_b = morvek_vfs_path_get_name(place_b);
    std::string temporary;
    for (struct stat sb;;) {
      temporary = ".morvek-rename-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
      if (lstat((folder_of(a).value_or("") + "/" + temporary).c_str(), &sb) != 0) break;
    }
    ok = false;
    if (rename_raw(a, temporary, error)) {
      if (rename_raw(b, name_a, error)) {
        ok = rename_raw(a, name_b, error);
        if (!ok) rename_raw(b, name_b, nullptr);
      }
      if (!ok) rename_raw(a, name_a, nullptr);
    }
  }
  morvek_vfs_path_unref(place_a);
  morvek_vfs_path_unref(place_b);
  return ok;
}

gint ask(MorvekRenamerProgress *progress, const std::string &former, const Step &step, const GError *error) {
  MorvekRenamerProgressPrivate *p = priv(progress);
  morvek::GCharPtr shown(step.raw ? g_filename_display_name(step.name.c_str()) : g_strdup(step.name.c_str()));
  GtkWidget *toplevel = gtk_widget_get_toplevel(GTK_WIDGET(progress));
  GtkWidget *dialog = gtk_message_dialog_new(
      gtk_widget_is_toplevel(toplevel) && GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_ERROR,
      GTK_BUTTONS_NONE, _("Failed to rename \"%s\" to \"%s\"."), former.c_str(), shown.get());
  if (!p->reverting && !p->done.empty()) {
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(dialog), "%s",
        _("You can either choose to skip this file and continue to rename the remaining files, or revert the "
          "previously renamed files to their previous names, or cancel the operation without reverting previous "
          "changes."));
    gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), _("_Revert Changes"), GTK_RESPONSE_REJECT);
    gtk_dialog_add_button(GTK_DIALOG(dialog), _("_Skip This File"), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  } else if (!p->pending.empty()) {
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(dialog), "%s",
        _("Do you want to skip this file and continue to rename the remaining files?"));
    gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), _("_Skip This File"), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  } else {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s.", error->message);
    gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_CLOSE, GTK_RESPONSE_CANCEL);
  }
  // The bulk renamer's window may close meanwhile and take the question with it.
  morvek::WidgetHold held(dialog);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response;
}

// One rename; false once the run is over.
bool step(MorvekRenamerProgress *progress) {
  MorvekRenamerProgressPrivate *p = priv(progress);
  if (p->pending.empty()) {
    quit(p);
    return false;
  }
  Step current = std::move(p->pending.front());
  p->pending.pop_front();

  const gint i = static_cast<gint>(p->steps_done) + 1;
  const gint n = static_cast<gint>(p->pending.size()) + i;
  morvek::GCharPtr text(g_strdup_printf("%d/%d", i, n));
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(p->bar), text.get());
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(p->bar), CLAMP(static_cast<gdouble>(i) / MAX(n, 1), 0.0, 1.0));

  MorvekFile *file = current.file.get();
  const std::string former = morvek_file_get_display_name(file);
  Done before = former_of(current.file), partner_before;
  if (current.partner) partner_before = former_of(current.partner);
  GError *error = nullptr;
  bool ok;
  if (current.partner)
    ok = exchange(file, current.partner.get(), &error);
  else if (current.raw)
    ok = rename_raw(file, current.name, &error);
  else
    ok = morvek_file_rename(file, current.name.c_str(), &error);
  if (ok) {
    ++p->steps_done;
    p->done.push_back(std::move(before));
    if (current.partner) p->done.push_back(std::move(partner_before));
  } else {
    if (current.ring != 0) {
      // The ring's later exchanges would hand on a place this one did not take.
      std::erase_if(p->pending, [&](const Step &s) { return s.ring == current.ring; });
    }
    const gint response = ask(progress, former, current, error);
    g_error_free(error);
    if (p->loop == nullptr || !g_main_loop_is_running(p->loop)) return false;
    if (response == GTK_RESPONSE_REJECT) {
      start_revert(p);
    } else if (response != GTK_RESPONSE_ACCEPT) {
      quit(p);
      return false;
    }
  }
  if (p->pending.empty() || !g_main_loop_is_running(p->loop)) {
    quit(p);
    return false;
  }
  return true;
}

gboolean step_idle(gpointer data) {
  gdk_threads_enter();
  const bool more = step(MORVEK_RENAMER_PROGRESS(data));
  gdk_threads_leave();
  return more;
}

void step_destroyed(gpointer data) { priv(MORVEK_RENAMER_PROGRESS(data))->idle_id = 0; }

}  // namespace

static void morvek_renamer_progress_init(MorvekRenamerProgress *self) {
  MorvekRenamerProgressPrivate *p = morvek_renamer_progress_get_instance_private(self);
  gtk_alignment_set(GTK_ALIGNMENT(self), 0.5f, 0.5f, 1.0f, 0.0f);
  p->bar = gtk_progress_bar_new();
  gtk_container_add(GTK_CONTAINER(self), p->bar);
  gtk_widget_show(p->bar);
}

static void morvek_renamer_progress_destroy(GtkObject *object) {
  quit(priv(MORVEK_RENAMER_PROGRESS(object)));
  GTK_OBJECT_CLASS(morvek_renamer_progress_parent_class)->destroy(object);
}

static void morvek_renamer_progress_finalize(GObject *object) {
  G_OBJECT_CLASS(morvek_renamer_progress_parent_class)->finalize(object);
}

static void morvek_renamer_progress_class_init(MorvekRenamerProgressClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = morvek_renamer_progress_finalize;
  GTK_OBJECT_CLASS(klass)->destroy = morvek_renamer_progress_destroy;
}

GtkWidget *morvek_renamer_progress_new(void) { return GTK_WIDGET(g_object_new(MORVEK_TYPE_RENAMER_PROGRESS, nullptr)); }

void morvek_renamer_progress_run(MorvekRenamerProgress *renamer_progress, GList *pair_list) {
  MK_RETURN_IF_FAIL(MORVEK_IS_RENAMER_PROGRESS(renamer_progress));
  MorvekRenamerProgressPrivate *p = priv(renamer_progress);
  if (p->loop != nullptr) return;

  g_object_ref(renamer_progress);
  p->done.clear();
  p->pending.clear();
  p->steps_done = 0;
  p->reverting = false;

  std::vector<Step> wanted;
  for (GList *lp = pair_list; lp != nullptr; lp = lp->next) {
    auto *pair = static_cast<MorvekRenamerPair *>(lp->data);
    if (pair != nullptr && MORVEK_IS_FILE(pair->file) && pair->name != nullptr) {
      Step step;
      step.file = FilePtr(pair->file);
      step.name = pair->name;
      wanted.push_back(std::move(step));
    }
  }
  p->pending = plan(std::move(wanted));

  p->idle_id = g_idle_add_full(300, step_idle, renamer_progress, step_destroyed);
  p->loop = g_main_loop_new(nullptr, FALSE);
  gdk_threads_leave();
  g_main_loop_run(p->loop);
  gdk_threads_enter();
  g_main_loop_unref(p->loop);
  p->loop = nullptr;
  if (p->idle_id != 0) g_source_remove(p->idle_id);

  p->done.clear();
  p->pending.clear();
  g_object_unref(renamer_progress);
}

gboolean morvek_renamer_progress_running(MorvekRenamerProgress *renamer_progress) {
  MK_RETURN_VAL_IF_FAIL(MORVEK_IS_RENAMER_PROGRESS(renamer_progress), FALSE);
  return priv(renamer_progress)->loop != nullptr;
}

void morvek_renamer_progress_cancel(MorvekRenamerProgress *renamer_progress) {
  MK_RETURN_IF_FAIL(MORVEK_IS_RENAMER_PROGRESS(renamer_progress));
  quit(priv(renamer_progress));
}
