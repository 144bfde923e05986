#include "dialogs/renamer/progress.h"

#include <glib/gi18n-lib.h>
#include <sys/stat.h>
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
#include "dialogs/renamer/pair.h"
#include "util/check.h"
#include "util/ref-ptr.h"
#include "vfs/path.h"

namespace {

using FilePtr = morvek::RefPtr<MorvekFile>;

struct Step {
  FilePtr file;
  std::string name;
  // The step only moves the file out of the way of a ring of renames; final_name is where its
  // own rename later takes it.
  bool temporary = false;
  std::string final_name;
};

struct Done {
  FilePtr file;
  // The name to go back to.
  std::string former;
};

// A file that sits at a temporary name between the two halves of a ring.
struct Staged {
  FilePtr file;
  std::string original;
  std::string final_name;
};

struct MorvekRenamerProgressPrivate {
  GtkWidget *bar = nullptr;
  std::vector<Done> done;
  std::deque<Step> pending;
  std::map<MorvekFile *, Staged> staged;
  bool reverting = false;
  guint idle_id = 0;
  GMainLoop *loop = nullptr;
};

}  // namespace

G_DEFINE_TYPE_WITH_PRIVATE(MorvekRenamerProgress, morvek_renamer_progress, GTK_TYPE_ALIGNMENT)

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

// The places on disk a rename leaves and takes. A desktop entry is renamed by rewriting its Name
// key, so it neither frees nor takes a place.
std::optional<std::string> current_place(MorvekFile *file) {
  if (morvek_file_is_desktop_file(file)) return std::nullopt;
  std::optional<std::string> folder = folder_of(file);
  if (!folder) return std::nullopt;
  return *folder + '/' + morvek_vfs_path_get_name(morvek_file_get_path(file));
}

std::optional<std::string> target_place(MorvekFile *file, const std::string &name) {
  if (morvek_file_is_desktop_file(file)) return std::nullopt;
  std::optional<std::string> folder = folder_of(file);
  if (!folder) return std::nullopt;
  morvek::GCharPtr fs_name(g_filename_from_utf8(name.c_str(), -1, nullptr, nullptr, nullptr));
  if (!fs_name) return std::nullopt;
  return *folder + '/' + fs_name.get();
}

// A name in file's folder that nothing in the batch uses and nothing on disk has.
std::string temporary_name(MorvekFile *file, const std::unordered_set<std::string> &taken) {
  static guint counter = 0;
  const std::string folder = folder_of(file).value_or("");
  for (;;) {
    std::string name = ".morvek-rename-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    const std::string place = folder + '/' + name;
    struct stat sb;
    if (taken.count(place) == 0 && lstat(place.c_str(), &sb) != 0) return name;
  }
}

// Orders the renames so that each takes a name only once the file of the batch that held it has
// moved away. Renames that form a ring (a swap is the smallest) cannot all wait for each other:
// one file of the ring first moves to a temporary name, which frees the place the ring needs.
// Names held by files outside the batch are left to the rename, which refuses to replace them.
std::deque<Step> plan(std::vector<Step> wanted) {
  const size_t n = wanted.size();
  std::vector<std::optional<std::string>> from(n), to(n);
  std::unordered_map<std::string, size_t> holder;
  std::unordered_set<std::string> taken;
  for (size_t i = 0; i < n; ++i) {
    from[i] = current_place(wanted[i].file.get());
    to[i] = target_place(wanted[i].file.get(), wanted[i].name);
    if (from[i]) {
      holder.try_emplace(*from[i], i);
      taken.insert(*from[i]);
    }
    if (to[i]) taken.insert(*to[i]);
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
      std::string name = temporary_name(wanted[j].file.get(), taken);
      taken.insert(folder_of(wanted[j].file.get()).value_or("") + '/' + name);
      order.push_back(Step{wanted[j].file, std::move(name), true, wanted[j].name});
      release(j);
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

// Undoes the run so far: every file renamed goes back to the name it had when the run began,
// last renamed first, ordered like any other batch.
void start_revert(MorvekRenamerProgressPrivate *p) {
  std::unordered_map<MorvekFile *, std::string> original;
  for (const Done &d : p->done) original.try_emplace(d.file.get(), d.former);
  std::vector<Step> back;
  std::unordered_set<MorvekFile *> seen;
  for (auto it = p->done.rbegin(); it != p->done.rend(); ++it)
    if (seen.insert(it->file.get()).second) back.push_back(Step{it->file, original[it->file.get()], false, {}});
  p->reverting = true;
  p->done.clear();
  p->staged.clear();
  p->pending = plan(std::move(back));
}

gint ask(MorvekRenamerProgress *progress, const std::string &former, const Step &step, const GError *error) {
  MorvekRenamerProgressPrivate *p = priv(progress);
  GtkWidget *toplevel = gtk_widget_get_toplevel(GTK_WIDGET(progress));
  GtkWidget *dialog = gtk_message_dialog_new(
      gtk_widget_is_toplevel(toplevel) && GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_ERROR,
      GTK_BUTTONS_NONE, _("Failed to rename \"%s\" to \"%s\"."), former.c_str(), step.name.c_str());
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

  const gint i = static_cast<gint>(p->done.size()) + 1;
  const gint n = static_cast<gint>(p->pending.size()) + i;
  morvek::GCharPtr text(g_strdup_printf("%d/%d", i, n));
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(p->bar), text.get());
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(p->bar), CLAMP(static_cast<gdouble>(i) / MAX(n, 1), 0.0, 1.0));

  MorvekFile *file = current.file.get();
  const std::string former = morvek_file_get_display_name(file);
  GError *error = nullptr;
  if (morvek_file_rename(file, current.name.c_str(), &error)) {
    if (current.temporary) {
      auto &staged = p->staged[file];
      staged.file = current.file;
      staged.final_name = current.final_name;
      // A file may pass through a ring twice only in a revert, which starts afresh.
      if (staged.original.empty()) staged.original = former;
    } else {
      p->staged.erase(file);
    }
    p->done.push_back(Done{current.file, former});
  } else {
    if (current.temporary) {
      // Without the temporary name the file's own rename can only fail as well.
      for (auto it = p->pending.begin(); it != p->pending.end(); ++it) {
        if (it->file.get() == file && !it->temporary) {
          p->pending.erase(it);
          break;
        }
      }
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

// A run that ends between the two halves of a ring must not leave a file under its temporary
// name: it goes on to its new name if that is free, else back to the one it had.
void settle(MorvekRenamerProgressPrivate *p) {
  for (auto &[file, staged] : p->staged) {
    if (morvek_file_rename(file, staged.final_name.c_str(), nullptr)) continue;
    if (morvek_file_rename(file, staged.original.c_str(), nullptr)) continue;
    g_warning("\"%s\" keeps its temporary name \"%s\"", staged.original.c_str(), morvek_file_get_display_name(file));
  }
  p->staged.clear();
}

}  // namespace

static void morvek_renamer_progress_init(MorvekRenamerProgress *self) {
  MorvekRenamerProgressPrivate *p =
      new (morvek_renamer_progress_get_instance_private(self)) MorvekRenamerProgressPrivate();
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
  priv(MORVEK_RENAMER_PROGRESS(object))->~MorvekRenamerProgressPrivate();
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
  p->staged.clear();
  p->reverting = false;

  std::vector<Step> wanted;
  for (GList *lp = pair_list; lp != nullptr; lp = lp->next) {
    auto *pair = static_cast<MorvekRenamerPair *>(lp->data);
    if (pair != nullptr && MORVEK_IS_FILE(pair->file) && pair->name != nullptr)
      wanted.push_back(Step{FilePtr(pair->file), pair->name, false, {}});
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

  settle(p);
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
