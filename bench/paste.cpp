// Pastes many small files into a folder open in a browser window, as a user does: the files are put
// on the clipboard and the window's "paste" action runs, and the clock stops once every copy is a
// row of the view and selected there. The reference is `cp` of the same files on the same file
// system. The cost per file must stay flat as the count grows: the largest count may cost at most
// kGrowthLimit times per file what the smallest does, else the run fails. Every size runs in a
// child forked before the display is opened, in a fresh home.
//
//   bench-paste              2,000, 6,000 and 20,000 files
//   bench-paste 50000        that count only (no growth check)
//   bench-paste --smoke      a few hundred files
#include <gtk/gtk.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/common.h"
#include "browser/clipboard-manager.h"
#include "browser/component.h"
#include "browser/gtk-extensions.h"
#include "browser/hooks.h"
#include "browser/list-model.h"
#include "browser/startup.h"
#include "vfs/vfs.h"
#include "window/application.h"
#include "window/views/standard-view.h"
#include "window/window.h"

namespace {

// Generous: a linear road stays near 1 (the fixed costs even push it below); quadratic growth
// from 2,000 to 20,000 files gives about 10.
constexpr double kGrowthLimit = 3.0;

void make_files(const std::string &folder, size_t n) {
  char name[4096];
  for (size_t i = 0; i < n; ++i) {
    bench::format_whole(name, sizeof name, "%s/note-%06zu.txt", folder.c_str(), i);
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || write(fd, "a small file\n", 13) != 13) bench::fail("a source file could not be made");
    close(fd);
  }
}


void spin_until(const std::function<bool()> &done, double seconds = 900) {
  const double end = bench::now_s() + seconds;
  while (!done()) {
    if (bench::now_s() > end) bench::fail("the paste never finished");
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(200);
  }
}

guint count_selected(MorvekStandardView *view) {
  return g_list_length(morvek_component_get_selected_files(MORVEK_COMPONENT(view)));
}

struct Times {
  double rows = 0;      // until every copy is a row of the view
  double selected = 0;  // until every copy is selected as well
};


Times paste_in_window(const std::string &home, const std::string &source, const std::string &target, size_t n) {
  g_setenv("HOME", home.c_str(), TRUE);
  for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) g_unsetenv(var);
  gtk_init(nullptr, nullptr);
  morvek_vfs_init();
  morvek_stock_init();
  morvek_startup_register_transforms();
  MorvekApplication *application = morvek_application_get_default();
  // The program registers this at start-up; the clipboard reaches the application through it.
  _morvek_dnd_set_transfer_func([](gpointer parent, GList *paths, MorvekVfsPath *target, GdkDragAction action,
                                   GClosure *closure) -> gboolean {
    if (action != GDK_ACTION_COPY) return FALSE;
    MorvekApplication *app = morvek_application_get_default();
    morvek_application_copy_into(app, parent, paths, target, closure);
    g_object_unref(app);
    return TRUE;
  });

  MorvekVfsPath *target_path = morvek_vfs_path_new(target.c_str(), nullptr);
  MorvekFile *directory = morvek_file_get_for_path(target_path, nullptr);
  GtkWidget *window = morvek_application_open_window_here(application, directory, nullptr);
  if (!window) bench::fail("no window");
  auto *view = MORVEK_STANDARD_VIEW(_morvek_window_get_view(MORVEK_WINDOW(window)));
  spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(view)) && !view->loading && view->model; });

  GList *files = nullptr;
  for (size_t i = 0; i < n; ++i) {
    const std::string name = source + "/note-" + std::string(6 - std::to_string(i).size(), '0') + std::to_string(i) + ".txt";
    MorvekVfsPath *path = morvek_vfs_path_new(name.c_str(), nullptr);
    MorvekFile *file = morvek_file_get_for_path(path, nullptr);
    morvek_vfs_path_unref(path);
    if (!file) bench::fail("a source file has no file object");
    files = g_list_prepend(files, file);
  }
  MorvekClipboardManager *clipboard = morvek_clipboard_manager_get_for_display(gdk_display_get_default());
  morvek_clipboard_manager_copy_files(clipboard, files);
  GtkAction *paste = gtk_action_group_get_action(view->action_group, "paste");
  if (!paste) bench::fail("the view has no paste action");
  spin_until([&] { return gtk_action_is_sensitive(paste); }, 10);
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);

  Times t;
  const double start = bench::now_s();
  gtk_action_activate(paste);
  spin_until([&] { return morvek_list_model_get_num_files(view->model) == n; });
  t.rows = bench::now_s() - start;
  spin_until([&] { return count_selected(view) == n; });
  t.selected = bench::now_s() - start;

  morvek_file_list_free(files);
  g_object_unref(clipboard);
  g_object_unref(directory);
  morvek_vfs_path_unref(target_path);
  return t;
}

double time_cp(const std::string &source, const std::string &target) {
  bench::run({"rm", "-rf", target});
  bench::run({"mkdir", target});
  sync();
  const double start = bench::now_s();
  if (bench::run({"sh", "-c", "cp -p \"$0\"/* \"$1\"", source, target}) != 0) bench::fail("cp failed");
  return bench::now_s() - start;
}

}  // namespace

int main(int argc, char **argv) {
  bench::Args args = bench::parse_args(argc, argv, 300);
  const bool default_sizes = argc == 1;
  if (default_sizes) args.sizes = {2000, 6000, 20000};
  if (!g_getenv("DISPLAY")) bench::fail("no X display (run under xvfb-run)");

  char tmpl[] = "/tmp/bench-paste-XXXXXX";
  if (!g_mkdtemp(tmpl)) bench::fail("no temporary folder");
  const std::string root = tmpl;

  bench::Table table;
  std::vector<double> per_file;
  for (size_t n : args.sizes) {
    const std::string source = root + "/source", target = root + "/target", home = root + "/home";
    bench::run({"rm", "-rf", source, target, home});
    bench::run({"mkdir", "-p", source, target, home});
    make_files(source, n);
    const double theirs = time_cp(source, target);
    bench::run({"rm", "-rf", target});
    bench::run({"mkdir", target});
    sync();
    const Times ours = bench::in_child([&] { return paste_in_window(home, source, target, n); });
    fprintf(stderr, "%zu files: rows after %.2f s, selected after %.2f s (cp %.2f s)\n", n, ours.rows, ours.selected,
            theirs);
    table.add("paste: every copy a row", "cp", n, ours.rows, theirs, 0);
    table.add("paste: every copy selected", "cp", n, ours.selected, theirs, 0);
    per_file.push_back(ours.selected / double(n));
  }
  bench::run({"rm", "-rf", root});
  table.print("Paste of small files into a folder open in a window");

  if (default_sizes && per_file.size() >= 2) {
    const double growth = per_file.back() / per_file.front();
    printf("\ncost per file at %zu against %zu files: %.2f (limit %.1f)\n", args.sizes.back(), args.sizes.front(),
           growth, kGrowthLimit);
    if (growth > kGrowthLimit) {
      printf("FAILED: the cost per file grows with the count\n");
      return 1;
    }
  }
  return 0;
}
