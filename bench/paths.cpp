// Paths are made for every listed file, so parsing and the two text forms are hot. This parses
// names below the home folder and prints each as a local string and as a URI, beside GLib's
// file-URI conversion in both directions on the same names.
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "util/util.h"
#include "vfs/path.h"

namespace {

std::vector<std::string> make_names(size_t count) {
  const std::string home = yorb_get_homedir();
  static const char *const folders[] = {"Documents", "Music/Some Album", "src/project/lib", "Pictures/2024",
                                        "Downloads"};
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string name = home + "/" + folders[i % 5] + "/d" + std::to_string(i % 97) + "/";
    switch (i % 4) {
      case 0:
        name += "file-" + std::to_string(i) + ".txt";
        break;
      case 1:
        name += "Track " + std::to_string(i) + " (live).ogg";
        break;
      case 2:
        name += "caf\xc3\xa9-" + std::to_string(i) + ".jpg";
        break;
      default:
        name += "README_" + std::to_string(i);
        break;
    }
    names.push_back(std::move(name));
  }
  return names;
}

// The best of a few rounds, so that a busy machine disturbs the figures less.
template <typename F>
double best_of(int rounds, F &&body) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const gint64 start = g_get_monotonic_time();
    body();
    best = std::min(best, double(g_get_monotonic_time() - start) / 1e6);
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  const bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
  const size_t count = smoke ? 1000 : 1000000;
  _morvek_vfs_path_init();
  const std::vector<std::string> names = make_names(count);
  size_t sink = 0;

  const int rounds = smoke ? 1 : 5;

  // Reference: GLib turns each name into a URI and back.
  const double glib_time = best_of(rounds, [&] {
    for (const auto &name : names) {
      gchar *uri = g_filename_to_uri(name.c_str(), nullptr, nullptr);
      gchar *back = g_filename_from_uri(uri, nullptr, nullptr);
      sink += strlen(back);
      g_free(uri);
      g_free(back);
    }
  });

  // Ours: parse, write both text forms into buffers, release.
  gchar buf[4096];
  const double ours_time = best_of(rounds, [&] {
    for (const auto &name : names) {
      MorvekVfsPath *path = morvek_vfs_path_new(name.c_str(), nullptr);
      sink += morvek_vfs_path_to_string(path, buf, sizeof buf, nullptr);
      sink += morvek_vfs_path_to_uri(path, buf, sizeof buf, nullptr);
      morvek_vfs_path_unref(path);
    }
  });

  // The same with the allocating text forms.
  const double ours_dup_time = best_of(rounds, [&] {
    for (const auto &name : names) {
      MorvekVfsPath *path = morvek_vfs_path_new(name.c_str(), nullptr);
      gchar *str = morvek_vfs_path_dup_string(path);
      gchar *uri = morvek_vfs_path_dup_uri(path);
      sink += strlen(str) + strlen(uri);
      g_free(str);
      g_free(uri);
      morvek_vfs_path_unref(path);
    }
  });

  printf("paths below the home folder: %zu names\n", count);
  printf("  GLib g_filename_to_uri + g_filename_from_uri: %8.3f s (reference)\n", glib_time);
  printf("  parse + to_string + to_uri (buffers):        %8.3f s  ratio %.2f\n", ours_time, ours_time / glib_time);
  printf("  parse + dup_string + dup_uri:                %8.3f s  ratio %.2f\n", ours_dup_time,
         ours_dup_time / glib_time);
  if (sink == 0) printf("(nothing measured)\n");
  _morvek_vfs_path_shutdown();
  return 0;
}
