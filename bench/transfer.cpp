// Copies trees with the transfer job and with `cp` on the same file system, with the same warm
// caches, and prints the times side by side: (a) a few large files, (b) many small files in many
// folders. The reference keeps what the job keeps (mode, times, extended attributes, hard links;
// not the owner, which the job does not set): `cp -dR --preserve=mode,timestamps,links,xattr`.
// `--smoke` runs both on a handful of small files; a number as argument sets how many small files
// (b) copies (20000 by default).
#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/common.h"
#include "vfs/job.h"
#include "vfs/monitor.h"
#include "vfs/path.h"
#include "vfs/transfer-job.h"

namespace {

void write_data(const std::string &path, size_t size, guint32 seed) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    perror(path.c_str());
    exit(1);
  }
  std::vector<char> block(1 << 20);
  GRand *rand = g_rand_new_with_seed(seed);
  for (auto &c : block) c = static_cast<char>(g_rand_int(rand));
  g_rand_free(rand);
  for (size_t done = 0; done < size;) {
    const size_t n = std::min(block.size(), size - done);
    if (write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
      perror("write");
      exit(1);
    }
    done += n;
  }
  close(fd);
}


void remove_tree(const std::string &path) { bench::run({"rm", "-rf", path}); }

double seconds_since(gint64 start) { return (g_get_monotonic_time() - start) / 1e6; }

double time_cp(const std::string &source, const std::string &target) {
  remove_tree(target);
  sync();
  const gint64 start = g_get_monotonic_time();
  if (bench::run({"cp", "-dR", "--preserve=mode,timestamps,links,xattr", source, target}) != 0) {
    fprintf(stderr, "cp failed\n");
    exit(1);
  }
  return seconds_since(start);
}

double time_job(const std::string &source, const std::string &target) {
  remove_tree(target);
  sync();
  MorvekVfsPath *s = morvek_vfs_path_new(source.c_str(), nullptr);
  MorvekVfsPath *t = morvek_vfs_path_new(target.c_str(), nullptr);
  GList *sources = g_list_append(nullptr, s);
  GList *targets = g_list_append(nullptr, t);
  const gint64 start = g_get_monotonic_time();
  MorvekVfsJob *job = morvek_vfs_transfer_job_new(sources, targets, FALSE, nullptr);
  bool finished = false, failed = false;
  g_signal_connect(job, "finished", G_CALLBACK(+[](MorvekVfsJob *, bool *f) { *f = true; }), &finished);
  g_signal_connect(job, "error", G_CALLBACK(+[](MorvekVfsJob *, GError *e, bool *f) {
                     fprintf(stderr, "error: %s\n", e->message);
                     *f = true;
                   }),
                   &failed);
  morvek_vfs_job_launch(job);
  while (!finished) g_main_context_iteration(nullptr, TRUE);
  const double elapsed = seconds_since(start);
  g_object_unref(job);
  morvek_vfs_path_list_free(sources);
  morvek_vfs_path_list_free(targets);
  if (failed) exit(1);
  return elapsed;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Alternates the two so that both see the same state of the caches and the disk.
void compare(const char *what, const std::string &source, const std::string &base, int rounds) {
  const std::string target = base + "/target";
  time_cp(source, target);  // warms the source's pages and the allocator alike for both
  std::vector<double> job, cp, ratios;
  for (int i = 0; i < rounds; ++i) {
    job.push_back(time_job(source, target));
    cp.push_back(time_cp(source, target));
    ratios.push_back(job.back() / cp.back());
  }
  remove_tree(target);
  const double j = median(job), c = median(cp);
  printf("%-42s transfer job %8.3f s   cp %8.3f s   ratio of medians %.3f   per round", what, j, c, j / c);
  for (double r : ratios) printf(" %.2f", r);
  printf("\n");
  fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  const bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
  const long small_files = !smoke && argc > 1 ? strtol(argv[1], nullptr, 10) : 20000;
  if (small_files < 100) {
    fprintf(stderr, "usage: %s [--smoke | number of small files, at least 100]\n", argv[0]);
    return 2;
  }
  _morvek_vfs_path_init();
  MorvekVfsMonitor *monitor = morvek_vfs_monitor_get_default();
  _morvek_vfs_job_init();

  gchar *base_c = g_build_filename(g_get_tmp_dir(), "bench-transfer-XXXXXX", nullptr);
  if (!g_mkdtemp(base_c)) {
    perror("mkdtemp");
    return 1;
  }
  const std::string base = base_c;
  g_free(base_c);

  const int large_files = smoke ? 2 : 8;
  const size_t large_size = smoke ? 64 * 1024 : 128u * 1024 * 1024;
  const int per_folder = smoke ? 4 : 100;
  const int folders = smoke ? 3 : static_cast<int>(small_files / per_folder);
  // Per round the two move by a fifth either way on a shared machine; the median of nine settles.
  const int rounds = smoke ? 1 : 9;

  const std::string large = base + "/large";
  g_mkdir(large.c_str(), 0755);
  for (int i = 0; i < large_files; ++i) write_data(large + "/f" + std::to_string(i), large_size, i);

  const std::string small = base + "/small";
  g_mkdir(small.c_str(), 0755);
  GRand *rand = g_rand_new_with_seed(7);
  for (int d = 0; d < folders; ++d) {
    const std::string folder = small + "/d" + std::to_string(d);
    g_mkdir(folder.c_str(), 0755);
    for (int f = 0; f < per_folder; ++f)
      write_data(folder + "/f" + std::to_string(f), 1024 * g_rand_int_range(rand, 1, 17), d * 1000 + f);
  }
  g_rand_free(rand);

  char what[96];
  snprintf(what, sizeof what, "(a) %d files, %.1f MiB in all", large_files, large_files * large_size / 1048576.0);
  compare(what, large, base, rounds);
  snprintf(what, sizeof what, "(b) %d files of 1-16 KiB in %d folders", folders * per_folder, folders);
  compare(what, small, base, rounds);

  remove_tree(base);
  _morvek_vfs_job_shutdown();
  g_object_unref(monitor);
  return 0;
}
