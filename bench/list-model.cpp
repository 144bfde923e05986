// Opening and re-sorting a large folder: our folder and list model (listing included, sorted by
// name with folders first, then by size and back) beside the GIO road that other file managers
// take: an enumerator of file infos into a list store under a sort model keyed by filename
// collation keys. Ours defers to the re-sort what the reference pays while loading, so the load
// and the re-sort by size are also given as their sum. Memory: the true peak of the heap and the
// peak resident size while each side holds its folder. Each side runs in a child forked from the
// same state.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "bench/common.h"
#include "bench/heap-counter.h"
#include "browser/list-model.h"
#include "vfs/vfs.h"

namespace {

void make_folder(const std::string &folder, size_t n) {
  static const char *const suffixes[] = {".txt", ".c", ".png", ".jpg", ".html", ".tar.gz", ".pdf", ""};
  char name[PATH_MAX];
  for (size_t i = 0; i < n; ++i) {
    if (i % 50 == 49) {
      bench::format_whole(name, sizeof name, "%s/Folder %zu", folder.c_str(), i);
      if (mkdir(name, 0755) != 0) bench::fail("a folder could not be made");
      continue;
    }
    // Distinct names: the number is unique, the prefix and suffix vary.
    bench::format_whole(name, sizeof name, "%s/%s-%zu%s", folder.c_str(), i % 3 ? "photo" : "Report",
                        (i * 7919) % n + n * (i % 2), suffixes[i % 8]);
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) bench::fail("a file could not be made");
    // Sparse sizes: sorting by size has something to sort without writing data.
    if (ftruncate(fd, off_t((i * 104729) % 1000003)) != 0) perror("ftruncate");
    close(fd);
  }
}

struct Figures {
  double load = 1e300, by_size = 1e300, by_name = 1e300;
  double load_and_size = 1e300;
  long long heap_peak = 0;
  size_t rss_peak = 0;
  size_t rows = 0;
  bool sorted = true;
};

// Whether the rows are sorted by size (folders first), read through the model's own columns.
bool ours_sorted_by_size(MorvekListModel *model) {
  GtkTreeModel *tree = GTK_TREE_MODEL(model);
  GtkTreeIter iter;
  bool ok = true;
  gint64 last = -1;
  bool in_files = false;
  for (gboolean valid = gtk_tree_model_get_iter_first(tree, &iter); valid && ok;
       valid = gtk_tree_model_iter_next(tree, &iter)) {
    MorvekFile *file = nullptr;
    gtk_tree_model_get(tree, &iter, MORVEK_COLUMN_FILE, &file, -1);
    const bool dir = morvek_file_get_kind(file) == MORVEK_VFS_FILE_TYPE_DIRECTORY;
    if (dir && in_files) ok = false;
    if (!dir) {
      if (!in_files) last = -1;
      in_files = true;
      const gint64 size = gint64(morvek_file_get_size(file));
      if (size < last) ok = false;
      last = size;
    }
    g_object_unref(file);
  }
  return ok;
}

// Whether the rows are in name order (folders first, case-sensitive): a fast re-sort to a wrong
// order measures nothing.
bool ours_sorted_by_name(MorvekListModel *model) {
  GtkTreeModel *tree = GTK_TREE_MODEL(model);
  GtkTreeIter iter;
  bool ok = true;
  MorvekFile *last = nullptr;
  for (gboolean valid = gtk_tree_model_get_iter_first(tree, &iter); valid && ok;
       valid = gtk_tree_model_iter_next(tree, &iter)) {
    MorvekFile *file = nullptr;
    gtk_tree_model_get(tree, &iter, MORVEK_COLUMN_FILE, &file, -1);
    if (last != nullptr) {
      const bool last_dir = morvek_file_get_kind(last) == MORVEK_VFS_FILE_TYPE_DIRECTORY;
      const bool dir = morvek_file_get_kind(file) == MORVEK_VFS_FILE_TYPE_DIRECTORY;
      if (dir && !last_dir) ok = false;
      if (dir == last_dir &&
          morvek_file_compare_names(morvek_file_get_display_name(last), morvek_file_get_display_name(file), TRUE) > 0)
        ok = false;
      g_object_unref(last);
    }
    last = file;
  }
  if (last != nullptr) g_object_unref(last);
  return ok;
}

void ours_round(const std::string &folder_path, Figures &f, bool check) {
  const long long heap_base = bench::heap_reset_peak();
  bench::reset_peak_rss();
  const size_t rss_base = bench::current_rss();
  double t = bench::now_s();
  MorvekVfsPath *path = morvek_vfs_path_new(folder_path.c_str(), nullptr);
  MorvekFile *dir = morvek_file_get_for_path(path, nullptr);
  MorvekFolder *folder = morvek_folder_get_for_file(dir);
  MorvekListModel *model = morvek_list_model_new();
  gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(model), MORVEK_COLUMN_NAME, GTK_SORT_ASCENDING);
  morvek_list_model_set_folder(model, folder);
  GtkTreeIter iter;
  gtk_tree_model_get_iter_first(GTK_TREE_MODEL(model), &iter);
  const double load = bench::now_s() - t;
  f.rows = morvek_list_model_get_num_files(model);

  t = bench::now_s();
  gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(model), MORVEK_COLUMN_SIZE, GTK_SORT_ASCENDING);
  const double by_size = bench::now_s() - t;
  if (check && !ours_sorted_by_size(model)) f.sorted = false;
  t = bench::now_s();
  gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(model), MORVEK_COLUMN_NAME, GTK_SORT_ASCENDING);
  const double by_name = bench::now_s() - t;
  f.heap_peak = std::max(f.heap_peak, bench::heap_peak.load() - heap_base);
  f.rss_peak = std::max(f.rss_peak, bench::peak_rss() - std::min(rss_base, bench::peak_rss()));
  if (check && !ours_sorted_by_name(model)) f.sorted = false;

  f.load = std::min(f.load, load);
  f.by_size = std::min(f.by_size, by_size);
  f.by_name = std::min(f.by_name, by_name);
  f.load_and_size = std::min(f.load_and_size, load + by_size);

  g_object_unref(model);
  g_object_unref(folder);
  g_object_unref(dir);
  morvek_vfs_path_unref(path);
}

enum { GIO_INFO, GIO_KEY, GIO_IS_DIR, GIO_SIZE, GIO_N_COLUMNS };

gint gio_compare(GtkTreeModel *model, GtkTreeIter *a, GtkTreeIter *b, gpointer by_size) {
  gchar *ka = nullptr, *kb = nullptr;
  gboolean da = FALSE, db = FALSE;
  guint64 sa = 0, sb = 0;
  gtk_tree_model_get(model, a, GIO_KEY, &ka, GIO_IS_DIR, &da, GIO_SIZE, &sa, -1);
  gtk_tree_model_get(model, b, GIO_KEY, &kb, GIO_IS_DIR, &db, GIO_SIZE, &sb, -1);
  gint c;
  if (da != db)
    c = da ? -1 : 1;
  else if (by_size != nullptr && sa != sb)
    c = sa < sb ? -1 : 1;
  else
    c = strcmp(ka, kb);
  g_free(ka);
  g_free(kb);
  return c;
}

void gio_round(const std::string &folder_path, Figures &f) {
  const long long heap_base = bench::heap_reset_peak();
  bench::reset_peak_rss();
  const size_t rss_base = bench::current_rss();
  double t = bench::now_s();
  GFile *file = g_file_new_for_path(folder_path.c_str());
  GFileEnumerator *enumerator = g_file_enumerate_children(
      file,
      "standard::name,standard::display-name,standard::type,standard::size,standard::fast-content-type,"
      "time::modified,unix::mode",
      G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
  GtkListStore *store =
      gtk_list_store_new(GIO_N_COLUMNS, G_TYPE_FILE_INFO, G_TYPE_STRING, G_TYPE_BOOLEAN, G_TYPE_UINT64);
  while (GFileInfo *info = g_file_enumerator_next_file(enumerator, nullptr, nullptr)) {
    gchar *key = g_utf8_collate_key_for_filename(g_file_info_get_display_name(info), -1);
    GtkTreeIter iter;
    gtk_list_store_insert_with_values(store, &iter, -1, GIO_INFO, info, GIO_KEY, key, GIO_IS_DIR,
                                      g_file_info_get_file_type(info) == G_FILE_TYPE_DIRECTORY, GIO_SIZE,
                                      guint64(g_file_info_get_size(info)), -1);
    g_free(key);
    g_object_unref(info);
  }
  g_object_unref(enumerator);
  g_object_unref(file);
  GtkTreeModel *sorted = gtk_tree_model_sort_new_with_model(GTK_TREE_MODEL(store));
  gtk_tree_sortable_set_sort_func(GTK_TREE_SORTABLE(sorted), GIO_KEY, gio_compare, nullptr, nullptr);
  gtk_tree_sortable_set_sort_func(GTK_TREE_SORTABLE(sorted), GIO_SIZE, gio_compare, GINT_TO_POINTER(1), nullptr);
  gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(sorted), GIO_KEY, GTK_SORT_ASCENDING);
  // The sort model builds and sorts its rows when they are first asked for.
  GtkTreeIter iter;
  gtk_tree_model_get_iter_first(sorted, &iter);
  const double load = bench::now_s() - t;
  f.rows = size_t(gtk_tree_model_iter_n_children(sorted, nullptr));

  t = bench::now_s();
  gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(sorted), GIO_SIZE, GTK_SORT_ASCENDING);
  const double by_size = bench::now_s() - t;
  t = bench::now_s();
  gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(sorted), GIO_KEY, GTK_SORT_ASCENDING);
  const double by_name = bench::now_s() - t;
  f.heap_peak = std::max(f.heap_peak, bench::heap_peak.load() - heap_base);
  f.rss_peak = std::max(f.rss_peak, bench::peak_rss() - std::min(rss_base, bench::peak_rss()));

  f.load = std::min(f.load, load);
  f.by_size = std::min(f.by_size, by_size);
  f.by_name = std::min(f.by_name, by_name);
  f.load_and_size = std::min(f.load_and_size, load + by_size);

  g_object_unref(sorted);
  g_object_unref(store);
}

// One round of one side in a child forked from the current state, its figures handed back
// through a pipe.
Figures round_in_child(const std::function<void(Figures &)> &round) {
  return bench::in_child([&round] {
    Figures f;
    round(f);
    return f;
  });
}

// Folds a round's figures into the best so far.
void keep_best(Figures &best, const Figures &round) {
  best.load = std::min(best.load, round.load);
  best.by_size = std::min(best.by_size, round.by_size);
  best.by_name = std::min(best.by_name, round.by_name);
  best.load_and_size = std::min(best.load_and_size, round.load_and_size);
  best.heap_peak = std::max(best.heap_peak, round.heap_peak);
  best.rss_peak = std::max(best.rss_peak, round.rss_peak);
  best.rows = round.rows;
  best.sorted = best.sorted && round.sorted;
}

// Three rounds at every size, one in a smoke run. A single round at a million rows moved by a
// third between runs of one binary; the best of three steadies it, and both sides take as many.
int rounds(const bench::Args &args) { return args.smoke ? 1 : 3; }

}  // namespace

int main(int argc, char **argv) {
  // --ours-only, for working on our side: its rounds alone, its figures in plain lines, no table.
  bool ours_only = false;
  std::vector<char *> kept_args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && strcmp(argv[i], "--ours-only") == 0)
      ours_only = true;
    else
      kept_args.push_back(argv[i]);
  }
  const bench::Args args = bench::parse_args(int(kept_args.size()), kept_args.data(), 200);
  morvek_vfs_init();
  bench::Table table;
  std::map<size_t, double> by_name_at;  // our re-sort to name at each size, in seconds

  for (const size_t n : args.sizes) {
    const int rounds = ::rounds(args);
    gchar *base = g_dir_make_tmp("morvek-bench-list-model-XXXXXX", nullptr);
    const std::string folder = std::string(base) + "/big";
    mkdir(folder.c_str(), 0755);
    make_folder(folder, n);

    // A first pass of each warms the page cache and leaves both sides' memory to the heap that
    // each child starts from, so that neither child's resident growth includes the other's
    // leftovers nor its own first touch; each round of each side then runs in a child of its own.
    {
      Figures warm;
      if (!ours_only) gio_round(folder, warm);
      ours_round(folder, warm, false);
    }
    // Each round of each side in a child of its own, the sides taking turns, so that a change
    // in the machine's load between rounds falls on both alike.
    Figures ours, gio;
    for (int r = 0; r < rounds; ++r) {
      keep_best(ours, round_in_child([&](Figures &f) { ours_round(folder, f, true); }));
      if (!ours_only) keep_best(gio, round_in_child([&](Figures &f) { gio_round(folder, f); }));
    }
    if (ours_only) {
      printf("%zu rows, ours alone, us per entry: load %.3f  re-sort by size %.3f  re-sort to name %.3f  "
             "peak heap %.0f bytes per entry\n",
             n, ours.load * 1e6 / double(n), ours.by_size * 1e6 / double(n), ours.by_name * 1e6 / double(n),
             double(ours.heap_peak) / double(n));
      fflush(stdout);
      if (!ours.sorted) bench::fail("our rows are out of order after a re-sort");
      gio.rows = n;
    }
    if (ours.rows != n || gio.rows != n) bench::fail("a model holds another number of rows than files made");
    if (!ours.sorted)
      bench::fail(
          "our rows are not in size order after the re-sort by size, or not in name order after the re-sort to name");

    table.add("load (listing + sort by name)", "GIO list store", n, ours.load, gio.load, 0);
    table.add("re-sort by size", "GIO list store", n, ours.by_size, gio.by_size, 0.4);
    table.add("load + re-sort by size", "GIO list store", n, ours.load_and_size, gio.load_and_size, 0.3);
    table.add("re-sort to name", "GIO list store", n, ours.by_name, gio.by_name, 0);
    by_name_at[n] = ours.by_name;
    table.add_memory("peak heap", "GIO list store", n, double(ours.heap_peak), double(gio.heap_peak), 1.0);
    table.add_memory("peak resident growth", "GIO list store", n, double(ours.rss_peak), double(gio.rss_peak), 0);

    bench::remove_tree(base);
    g_free(base);
  }
  if (!ours_only)
    table.print(args.smoke ? "a folder in the list model (one round; memory per file)"
                         : "a folder in the list model (best of 3 rounds of each side; memory per file)");
  // A sort's cost per entry grows as log n: from 100,000 to 1,000,000 rows by 1.2. More than that
  // says some step of the re-sort to name grows faster.
  if (by_name_at.count(100000) != 0 && by_name_at.count(1000000) != 0) {
    const double growth = (by_name_at[1000000] / 1e6) / (by_name_at[100000] / 1e5);
    printf("\nre-sort to name, growth per entry from 100000 to 1000000: %.2f (n log n: 1.20)   <= 1.30 %s\n",
           growth, growth <= 1.3 ? "held" : "MISSED");
  }
  return 0;
}
