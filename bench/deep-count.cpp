// Counting a large tree: the deep count job (on the pool, its statuses delivered through the main
// loop) beside `du -s --apparent-size` over the same tree, which does the same walk and the same
// status calls in one process.
#include <glib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "bench/common.h"
#include "vfs/vfs.h"

namespace {

// Returns the shortest of the runs in milliseconds, since the monotonic clock counts microseconds.
// With no rounds it would return the 1e300 it starts from.
double best_ms(int rounds, const std::function<void()> &body) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const gint64 start = g_get_monotonic_time();
    body();
    best = std::min(best, (g_get_monotonic_time() - start) / 1000.0);
  }
  return best;
}

// files files of a few bytes each, 100 to a folder, ten folders to a parent.
void make_tree(const std::string &top, size_t files) {
  char name[512];
  for (size_t i = 0; i < files; ++i) {
    // File 1234 gets leaf 12 and lands in p1/l12. A leaf's first file has i % 100 == 0, so
    // counting upwards makes each folder just before the files that go in it.
    const size_t leaf = i / 100;
    if (i % 100 == 0) {
      bench::format_whole(name, sizeof(name), "%s/p%zu/l%zu", top.c_str(), leaf / 10, leaf);
      g_mkdir_with_parents(name, 0755);
    }
    bench::format_whole(name, sizeof(name), "%s/p%zu/l%zu/file-%zu.txt", top.c_str(), leaf / 10, leaf, i);
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      perror(name);
      exit(1);
    }
    // Sizes cycle from 0 to 36 bytes, which stays within the 37 characters of the literal below;
    // size 0 leaves the file empty without a write.
    const size_t size = i % 37;
    if (size > 0 && write(fd, "0123456789012345678901234567890123456", size) != ssize_t(size)) exit(1);
    close(fd);
  }
}

struct Totals {
  guint64 size = 0;
  guint files = 0, folders = 0;
  bool finished = false;
};

// Starts a job and turns the default main context until it reports its end. The handlers write
// into the local totals through a pointer, so the loop must not be left before "finished" has
// arrived.
Totals deep_count(const std::string &top) {
  Totals totals;
  MorvekVfsPath *path = morvek_vfs_path_new(top.c_str(), nullptr);
  MorvekVfsJob *job = morvek_vfs_deep_count(path, MORVEK_VFS_DEEP_COUNT_FLAGS_NONE, nullptr);
  morvek_vfs_path_unref(path);
  g_signal_connect(job, "status-ready",
                   G_CALLBACK(+[](MorvekVfsJob *, guint64 size, guint files, guint folders, guint, Totals *t) {
                     // Each status replaces the one before it rather than adding to it, so the
                     // totals returned are those of the last status delivered.
                     t->size = size;
                     t->files = files;
                     t->folders = folders;
                   }),
                   &totals);
  g_signal_connect(job, "finished", G_CALLBACK(+[](MorvekVfsJob *, Totals *t) { t->finished = true; }), &totals);
  while (!totals.finished) g_main_context_iteration(nullptr, TRUE);
  g_object_unref(job);
  return totals;
}

// Blocks until du exits, so a timed run includes starting the process as well as its walk. Its
// output is discarded; only the exit status is checked.
void du(const std::string &top) {
  const gchar *argv[] = {"du", "-s", "--apparent-size", top.c_str(), nullptr};
  gint status = 0;
  GError *error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<gchar **>(argv), nullptr,
                    GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr, nullptr, nullptr,
                    &status, &error) ||
      status != 0) {
    fprintf(stderr, "du failed: %s\n", error ? error->message : "exit status");
    exit(1);
  }
}

}  // namespace

int main(int argc, char **argv) {
  const bench::Args args = bench::parse_args(argc, argv, 300);
  morvek_vfs_init();
  bench::Table table;
  for (const size_t files : args.sizes) {
    const int rounds = args.smoke ? 1 : files >= 1000000 ? 2 : 5;
    gchar *tmp = g_dir_make_tmp("bench-deep-count-XXXXXX", nullptr);
    const std::string top = std::string(tmp) + "/tree";
    make_tree(top, files);

    // Warm the caches for both, so that neither pays for the first reading of the tree.
    const Totals totals = deep_count(top);
    du(top);
    if (totals.files != files) bench::fail("the deep count counted another number of files than made");

    const double ours = best_ms(rounds, [&] {
      // Checked in every timed round, so that a run that stopped short cannot pass for a fast one.
      if (deep_count(top).files != files) bench::fail("a deep count lost files");
    });
    const double reference = best_ms(rounds, [&] { du(top); });
    // The table takes seconds, hence the division by 1000. A goal of 0 sets no limit, so the ratio
    // is printed without a verdict.
    table.add("deep count", "du -s --apparent-size", files, ours / 1000, reference / 1000, 0);
    // Removes the temporary directory itself, and with it the tree inside, before the next size
    // makes its own.
    bench::remove_tree(tmp);
    g_free(tmp);
  }
  table.print("counting a tree of small files, 100 to a folder (best of 5 rounds, 2 at 1,000,000)");
  morvek_vfs_shutdown();
  return 0;
}
