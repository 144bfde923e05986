// Listing a large folder: into fast infos (what a folder view opens with) and into full infos,
// beside GIO's enumerator doing the same work and a bare readdir loop (the floor).
#include <gio/gio.h>
#include <glib.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "vfs/info.h"
#include "vfs/io-local.h"
#include "vfs/io-trash.h"
#include "vfs/path.h"
#include "vfs/vfs.h"

namespace {

double best_ms(int rounds, const std::function<size_t()> &body, size_t *count) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const gint64 start = g_get_monotonic_time();
    *count = body();
    best = std::min(best, (g_get_monotonic_time() - start) / 1000.0);
  }
  return best;
}

size_t bare_readdir(const std::string &folder) {
  DIR *dp = opendir(folder.c_str());
  size_t n = 0;
  while (dirent *entry = readdir(dp))
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) ++n;
  closedir(dp);
  return n;
}

size_t ours(MorvekVfsPath *folder, gboolean fast) {
  GError *error = nullptr;
  GList *infos = _morvek_vfs_io_local_listdir(folder, &error, fast);
  if (error != nullptr) {
    fprintf(stderr, "listing failed: %s\n", error->message);
    exit(1);
  }
  const size_t n = g_list_length(infos);
  morvek_vfs_info_list_free(infos);
  return n;
}

size_t gio(const std::string &folder, bool sniff) {
  GFile *file = g_file_new_for_path(folder.c_str());
  const char *attributes =
      sniff ? "standard::name,standard::type,standard::size,standard::content-type,time::modified,unix::mode"
            : "standard::name,standard::type,standard::size,standard::fast-content-type,time::modified,unix::mode";
  GFileEnumerator *enumerator =
      g_file_enumerate_children(file, attributes, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
  size_t n = 0;
  // Keep every info alive until the end, as a listing does.
  GList *kept = nullptr;
  while (GFileInfo *info = g_file_enumerator_next_file(enumerator, nullptr, nullptr)) {
    kept = g_list_prepend(kept, info);
    ++n;
  }
  g_list_free_full(kept, g_object_unref);
  g_object_unref(enumerator);
  g_object_unref(file);
  return n;
}

void make_folder(const std::string &folder, size_t n) {
  static const char *const suffixes[] = {".txt", ".c", ".png", ".jpg", ".html", ".tar.gz", ".pdf", ""};
  char name[64];
  for (size_t i = 0; i < n; ++i) {
    if (i % 50 == 49) {
      snprintf(name, sizeof(name), "%s/folder-%zu", folder.c_str(), i);
      mkdir(name, 0755);
      continue;
    }
    snprintf(name, sizeof(name), "%s/file-%zu%s", folder.c_str(), i, suffixes[i % 8]);
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (i % 8 == 7 && fd >= 0) (void)!write(fd, "plain text\n", 11);
    if (fd >= 0) close(fd);
  }
}

void report(const char *what, double ms, double reference_ms, const char *reference, double goal) {
  printf("%-22s %10.1f ms   %-18s %10.1f ms   ratio %6.2f (goal <= %.1f)\n", what, ms, reference, reference_ms,
         ms / reference_ms, goal);
}

}  // namespace

int main(int argc, char **argv) {
  const bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
  const size_t n = smoke ? 200 : 100000;
  const int rounds = smoke ? 1 : 3;

  gchar *base = g_dir_make_tmp("morvek-bench-listing-XXXXXX", nullptr);
  const std::string folder = std::string(base) + "/big";
  mkdir(folder.c_str(), 0755);
  make_folder(folder, n);

  morvek_vfs_init();
  MorvekVfsPath *path = morvek_vfs_path_new(folder.c_str(), nullptr);

  size_t count_floor = 0, count_fast = 0, count_full = 0, count_gio_fast = 0, count_gio_full = 0;
  // A first listing warms the page cache and the MIME database for everyone.
  ours(path, FALSE);
  gio(folder, true);
  const double floor_ms = best_ms(
      rounds, [&] { return bare_readdir(folder); }, &count_floor);
  const double fast_ms = best_ms(
      rounds, [&] { return ours(path, TRUE); }, &count_fast);
  const double gio_fast_ms = best_ms(
      rounds, [&] { return gio(folder, false); }, &count_gio_fast);
  const double full_ms = best_ms(
      rounds, [&] { return ours(path, FALSE); }, &count_full);
  const double gio_full_ms = best_ms(
      rounds, [&] { return gio(folder, true); }, &count_gio_full);

  printf("listing %zu entries (best of %d)\n", n, rounds);
  report("fast infos", fast_ms, gio_fast_ms, "GIO fast type", 0.5);
  report("fast infos", fast_ms, floor_ms, "bare readdir", 3.0);
  report("full infos", full_ms, gio_full_ms, "GIO content type", 1.0);

  morvek_vfs_path_unref(path);
  const bool counts_agree =
      count_floor == n && count_fast == n && count_full == n && count_gio_fast == n && count_gio_full == n;
  gchar *argv_rm[] = {const_cast<gchar *>("rm"), const_cast<gchar *>("-rf"), base, nullptr};
  g_spawn_sync(nullptr, argv_rm, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  g_free(base);
  if (!counts_agree) {
    fprintf(stderr, "entry counts differ\n");
    return 1;
  }
  return 0;
}
