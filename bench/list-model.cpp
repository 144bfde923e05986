// Opening and re-sorting a large folder: our folder and list model (listing included, sorted by
// name with folders first, then by size and back) beside the GIO road that other file managers
// take: an enumerator of file infos into a list store under a sort model keyed by filename
// collation keys. Times and peak heap per file of both, in one run.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <malloc.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "browser/list-model.h"
#include "vfs/vfs.h"

namespace {

double now_ms() { return g_get_monotonic_time() / 1000.0; }

size_t heap_in_use() {
  const struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

void make_folder(const std::string &folder, size_t n) {
  static const char *const suffixes[] = {".txt", ".c", ".png", ".jpg", ".html", ".tar.gz", ".pdf", ""};
  char name[96];
  for (size_t i = 0; i < n; ++i) {
    if (i % 50 == 49) {
      snprintf(name, sizeof(name), "%s/Folder %zu", folder.c_str(), i);
      mkdir(name, 0755);
      continue;
    }
    snprintf(name, sizeof(name), "%s/%s-%zu%s", folder.c_str(), i % 3 ? "photo" : "Report", (i * 7919) % n,
             suffixes[i % 8]);
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) continue;
    // Sparse sizes: sorting by size has something to sort without writing data.
    if (ftruncate(fd, off_t((i * 104729) % 1000003)) != 0) perror("ftruncate");
    close(fd);
  }
}

struct Figures {
  double load_ms = 1e300, by_size_ms = 1e300, by_name_ms = 1e300;
  size_t peak_bytes = 0;
  size_t rows = 0;
  void keep_best(const Figures &f) {
    load_ms = std::min(load_ms, f.load_ms);
    by_size_ms = std::min(by_size_ms, f.by_size_ms);
    by_name_ms = std::min(by_name_ms, f.by_name_ms);
    peak_bytes = std::max(peak_bytes, f.peak_bytes);
    rows = f.rows;
  }
};

Figures ours(const std::string &folder_path) {
  Figures f;
  const size_t base = heap_in_use();
  double t = now_ms();
  MorvekVfsPath *path = morvek_vfs_path_new(folder_path.c_str(), nullptr);
  MorvekFile *dir = morvek_file_get_for_path(path, nullptr);
  MorvekFolder *folder = morvek_folder_get_for_file(dir);
  MorvekListModel *model = morvek_list_model_new();
  gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(model), MORVEK_COLUMN_NAME, GTK_SORT_ASCENDING);
  morvek_list_model_set_folder(model, folder);
  GtkTreeIter iter;
  gtk_tree_model_get_iter_first(GTK_TREE_MODEL(model), &iter);
  f.load_ms = now_ms() - t;
  f.rows = morvek_list_model_get_num_files(model);
  f.peak_bytes = heap_in_use() - base;

  t = now_ms();
  gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(model), MORVEK_COLUMN_SIZE, GTK_SORT_ASCENDING);
  f.by_size_ms = now_ms() - t;
  f.peak_bytes = std::max(f.peak_bytes, heap_in_use() - base);
  t = now_ms();
  gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(model), MORVEK_COLUMN_NAME, GTK_SORT_ASCENDING);
  f.by_name_ms = now_ms() - t;
  f.peak_bytes = std::max(f.peak_bytes, heap_in_use() - base);

  g_object_unref(model);
  g_object_unref(folder);
  g_object_unref(dir);
  morvek_vfs_path_unref(path);
  return f;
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

Figures gio(const std::string &folder_path) {
  Figures f;
  const size_t base = heap_in_use();
  double t = now_ms();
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
  f.load_ms = now_ms() - t;
  f.rows = size_t(gtk_tree_model_iter_n_children(sorted, nullptr));
  f.peak_bytes = heap_in_use() - base;

  t = now_ms();
  gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(sorted), GIO_SIZE, GTK_SORT_ASCENDING);
  f.by_size_ms = now_ms() - t;
  f.peak_bytes = std::max(f.peak_bytes, heap_in_use() - base);
  t = now_ms();
  gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(sorted), GIO_KEY, GTK_SORT_ASCENDING);
  f.by_name_ms = now_ms() - t;
  f.peak_bytes = std::max(f.peak_bytes, heap_in_use() - base);

  g_object_unref(sorted);
  g_object_unref(store);
  return f;
}

void report(const char *what, double ms, double reference_ms, double goal) {
  printf("%-24s %10.1f ms   GIO reference %10.1f ms   ratio %5.2f (goal <= %.1f)\n", what, ms, reference_ms,
         ms / reference_ms, goal);
}

}  // namespace

int main(int argc, char **argv) {
  const bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
  const size_t n = smoke ? 200 : 100000;
  const int rounds = smoke ? 1 : 3;

  gchar *base = g_dir_make_tmp("morvek-bench-list-model-XXXXXX", nullptr);
  const std::string folder = std::string(base) + "/big";
  mkdir(folder.c_str(), 0755);
  make_folder(folder, n);

  morvek_vfs_init();
  // A first pass of each warms the page cache, the MIME database and the type system.
  ours(folder);
  gio(folder);
  Figures best_ours, best_gio;
  for (int i = 0; i < rounds; ++i) {
    best_ours.keep_best(ours(folder));
    best_gio.keep_best(gio(folder));
  }

  printf("folder of %zu entries, sorted by name with folders first (best of %d)\n", n, rounds);
  report("load (listing + sort)", best_ours.load_ms, best_gio.load_ms, 0.5);
  report("re-sort by size", best_ours.by_size_ms, best_gio.by_size_ms, 0.5);
  report("re-sort by name", best_ours.by_name_ms, best_gio.by_name_ms, 0.5);
  const double per_ours = double(best_ours.peak_bytes) / double(n);
  const double per_gio = double(best_gio.peak_bytes) / double(n);
  printf("%-24s %10.0f B    GIO reference %10.0f B    ratio %5.2f (goal <= 1.0)\n", "peak heap per file", per_ours,
         per_gio, per_ours / per_gio);

  gchar *argv_rm[] = {const_cast<gchar *>("rm"), const_cast<gchar *>("-rf"), base, nullptr};
  g_spawn_sync(nullptr, argv_rm, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  g_free(base);
  if (best_ours.rows != n || best_gio.rows != n) {
    fprintf(stderr, "row counts differ: %zu ours, %zu GIO, %zu made\n", best_ours.rows, best_gio.rows, n);
    return 1;
  }
  return 0;
}
