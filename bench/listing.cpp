// Listing a large folder: into fast infos (what a folder view opens with) and into full infos,
// beside GIO's enumerator doing the same work and a bare readdir loop (the floor). The fast
// listing's GIO reference asks for names and types only, which GIO answers without a stat, as
// ours does; the full listing's asks for what a full info holds, content type included.
#include <gio/gio.h>
#include <glib.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/common.h"
#include "vfs/info.h"
#include "vfs/io-local.h"
#include "vfs/path.h"
#include "vfs/vfs.h"

namespace {

size_t bare_readdir(const std::string &folder) {
  DIR *dp = opendir(folder.c_str());
  if (dp == nullptr) bench::fail("the folder cannot be opened");
  size_t n = 0;
  while (dirent *entry = readdir(dp))
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) ++n;
  closedir(dp);
  return n;
}

// Whether every listed name is one that make_folder made (so none was cut or mangled).
bool name_is_whole(const char *name) {
  static const char *const suffixes[] = {".txt", ".c", ".png", ".jpg", ".html", ".tar.gz", ".pdf", ""};
  size_t i = 0;
  if (sscanf(name, "folder-%zu", &i) == 1) return i % 50 == 49;
  if (sscanf(name, "file-%zu", &i) != 1) return false;
  char expected[64];
  bench::format_whole(expected, sizeof expected, "file-%zu%s", i, suffixes[i % 8]);
  return strcmp(name, expected) == 0;
}

size_t ours(MorvekVfsPath *folder, gboolean fast, bool check_names) {
  GError *error = nullptr;
  GList *infos = _morvek_vfs_io_local_listdir(folder, &error, fast);
  if (error != nullptr) {
    fprintf(stderr, "listing failed: %s\n", error->message);
    exit(1);
  }
  size_t n = 0;
  for (GList *lp = infos; lp != nullptr; lp = lp->next) {
    ++n;
    if (check_names && !name_is_whole(morvek_vfs_path_get_name(static_cast<MorvekVfsInfo *>(lp->data)->path)))
      bench::fail("a listed name is not the name made");
  }
  morvek_vfs_info_list_free(infos);
  return n;
}

size_t gio(const std::string &folder, const char *attributes) {
  GFile *file = g_file_new_for_path(folder.c_str());
  GFileEnumerator *enumerator =
      g_file_enumerate_children(file, attributes, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
  if (enumerator == nullptr) bench::fail("GIO cannot enumerate the folder");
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

constexpr const char *kGioNameAndType = "standard::name,standard::type";
constexpr const char *kGioFull =
    "standard::name,standard::display-name,standard::type,standard::size,standard::content-type,"
    "standard::is-hidden,time::modified,time::access,time::changed,unix::mode,unix::uid,unix::gid,unix::device,"
    "access::can-read,access::can-write,access::can-execute";

void make_folder(const std::string &folder, size_t n) {
  static const char *const suffixes[] = {".txt", ".c", ".png", ".jpg", ".html", ".tar.gz", ".pdf", ""};
  char name[PATH_MAX];
  for (size_t i = 0; i < n; ++i) {
    if (i % 50 == 49) {
      bench::format_whole(name, sizeof name, "%s/folder-%zu", folder.c_str(), i);
      if (mkdir(name, 0755) != 0) bench::fail("a folder could not be made");
      continue;
    }
    bench::format_whole(name, sizeof name, "%s/file-%zu%s", folder.c_str(), i, suffixes[i % 8]);
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) bench::fail("a file could not be made");
    if (i % 8 == 7) (void)!write(fd, "plain text\n", 11);
    close(fd);
  }
}

}  // namespace

int main(int argc, char **argv) {
  const bench::Args args = bench::parse_args(argc, argv, 200);
  morvek_vfs_init();
  bench::Table table;

  for (const size_t n : args.sizes) {
    const int rounds = args.rounds(n);
    gchar *base = g_dir_make_tmp("morvek-bench-listing-XXXXXX", nullptr);
    const std::string folder = std::string(base) + "/big";
    mkdir(folder.c_str(), 0755);
    make_folder(folder, n);
    MorvekVfsPath *path = morvek_vfs_path_new(folder.c_str(), nullptr);

    // A first listing warms the page cache and the MIME database for everyone, and checks names.
    if (ours(path, FALSE, true) != n) bench::fail("our full listing lost entries");
    if (gio(folder, kGioFull) != n) bench::fail("GIO's full listing lost entries");
    auto counted = [n](size_t got) {
      if (got != n) bench::fail("a listing returned another number of entries than made");
    };
    // Each contender runs in a child of this state, so that none meets another's heap, and the
    // contenders take turns, so that a busy machine disturbs them alike: the best of each over
    // its turns counts.
    const std::vector<std::function<void()>> contenders = {
        [&] { counted(bare_readdir(folder)); },
        [&] { counted(ours(path, TRUE, false)); },
        [&] { counted(gio(folder, kGioNameAndType)); },
        [&] { counted(ours(path, FALSE, false)); },
        [&] { counted(gio(folder, kGioFull)); },
    };
    std::vector<double> best(contenders.size(), 1e300);
    for (int turn = 0; turn < rounds; ++turn)
      for (size_t c = 0; c < contenders.size(); ++c)
        best[c] = std::min(best[c], bench::in_child([&] { return bench::best_of(2, contenders[c]); }));
    const double floor_s = best[0], fast_s = best[1], gio_fast_s = best[2], full_s = best[3], gio_full_s = best[4];

    table.add("fast listing", "GIO names+types", n, fast_s, gio_fast_s, 0.35);
    table.add("fast listing, floor", "bare readdir", n, fast_s, floor_s, 2.0);
    table.add("full listing", "GIO full", n, full_s, gio_full_s, 1.0);

    morvek_vfs_path_unref(path);
    bench::remove_tree(base);
    g_free(base);
  }
  table.print("listing a folder (best of 3 turns of 2 rounds, 1 turn at 1,000,000)");
  return 0;
}
