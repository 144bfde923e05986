// Copies trees with the transfer job and with `cp` on the same file system and prints the times
// side by side: (a) a few large files, (b) many small files in many folders. The reference keeps
// what the job keeps (mode, times, extended attributes, hard links; not the owner, which the job
// does not set): `cp -dR --preserve=mode,timestamps,links,xattr`; the two trees are compared once
// to hold that. Before each timed run the target is removed, the source read whole into the cache
// and everything written back, for both alike; the rounds alternate which goes first, and the
// figure is the median of the rounds' ratios.
// `--smoke` runs both on a handful of small files; `--large` or `--small` runs only that part,
// `--rounds N` sets the rounds (15), and a number sets how many small files (b) copies (20000).
#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/resource.h>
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
  // No more random bytes than the file holds: drawing a megabyte for each of thousands of small
  // files took longer than the runs measured.
  std::vector<char> block(std::min<size_t>(size, 1 << 20));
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

// Reads every file below path to its end, so that each contender starts with the whole source in
// the page cache (and its names and inodes in memory) whatever the other one or the rest of the
// machine did meanwhile.
void warm_tree(const std::string &path) {
  static std::vector<char> block(1 << 20);
  GDir *dir = g_dir_open(path.c_str(), 0, nullptr);
  if (dir == nullptr) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    while (read(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
    return;
  }
  while (const char *name = g_dir_read_name(dir)) warm_tree(path + "/" + name);
  g_dir_close(dir);
}

// Whether the trees a and b hold the same names with the same type, mode, times (to the
// nanosecond), links and content: what the two copies made must be the same for their times to
// be compared.
bool same_tree(const std::string &a, const std::string &b, bool top = true) {
  struct stat sa, sb;
  if (lstat(a.c_str(), &sa) != 0 || lstat(b.c_str(), &sb) != 0) return false;
  if (sa.st_mode != sb.st_mode || sa.st_nlink != sb.st_nlink || sa.st_mtim.tv_sec != sb.st_mtim.tv_sec ||
      sa.st_mtim.tv_nsec != sb.st_mtim.tv_nsec || (!top && S_ISREG(sa.st_mode) && sa.st_size != sb.st_size))
    return false;
  if (S_ISREG(sa.st_mode)) {
    gchar *ca = nullptr, *cb = nullptr;
    gsize la = 0, lb = 0;
    const bool same = g_file_get_contents(a.c_str(), &ca, &la, nullptr) &&
                      g_file_get_contents(b.c_str(), &cb, &lb, nullptr) && la == lb && memcmp(ca, cb, la) == 0;
    g_free(ca);
    g_free(cb);
    return same;
  }
  if (!S_ISDIR(sa.st_mode)) return true;
  GDir *dir = g_dir_open(a.c_str(), 0, nullptr);
  if (dir == nullptr) return false;
  size_t n = 0;
  bool same = true;
  while (const char *name = g_dir_read_name(dir)) {
    ++n;
    if (!(same = same_tree(a + "/" + name, b + "/" + name, false))) break;
  }
  g_dir_close(dir);
  if (!same) return false;
  GDir *other = g_dir_open(b.c_str(), 0, nullptr);
  if (other == nullptr) return false;
  size_t m = 0;
  while (g_dir_read_name(other)) ++m;
  g_dir_close(other);
  return n == m;
}

double seconds_since(gint64 start) { return (g_get_monotonic_time() - start) / 1e6; }

double seconds_of(const struct rusage &u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One timed run: the time it took, and the processor time it used (user and system), which
// tells a contender that waited from one that worked.
struct Run {
  double wall;
  double cpu;
};

// What both contenders start from: no target, the source warm, and nothing of an earlier run
// (theirs, ours, or the removal of a target) still waiting to be written back.
void prepare(const std::string &source, const std::string &target) {
  remove_tree(target);
  warm_tree(source);
  sync();
}

// The reference keeps what the job keeps: the mode, the access and modification times, extended
// attributes and hard links within the tree, symbolic links as links; the owner is left to the
// copier, as the job leaves it.
Run time_cp(const std::string &source, const std::string &target) {
  prepare(source, target);
  fflush(stdout);
  const gint64 start = g_get_monotonic_time();
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("cp", "cp", "-dR", "--preserve=mode,timestamps,links,xattr", source.c_str(), target.c_str(),
           static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    bench::fail("cp failed");
  return {seconds_since(start), seconds_of(usage)};
}

Run time_job(const std::string &source, const std::string &target) {
  prepare(source, target);
  MorvekVfsPath *s = morvek_vfs_path_new(source.c_str(), nullptr);
  MorvekVfsPath *t = morvek_vfs_path_new(target.c_str(), nullptr);
  GList *sources = g_list_append(nullptr, s);
  GList *targets = g_list_append(nullptr, t);
  struct rusage before {}, after {};
  getrusage(RUSAGE_SELF, &before);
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
  getrusage(RUSAGE_SELF, &after);
  g_object_unref(job);
  morvek_vfs_path_list_free(sources);
  morvek_vfs_path_list_free(targets);
  if (failed) exit(1);
  return {elapsed, seconds_of(after) - seconds_of(before)};
}

// The value below which the given share of v lies (0.5: the median).
double quantile(std::vector<double> v, double share) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(share * static_cast<double>(v.size() - 1) + 0.5)];
}

// Runs the two in turns, each round in the other order than the one before, so that neither is
// always the one that follows the other; the figure is the median of the rounds' ratios, which a
// round slowed by the rest of the machine moves least.
void compare(const char *what, const std::string &source, const std::string &base, int rounds) {
  const std::string target = base + "/target";
  // Once each untimed, so that neither pays for first use (the job's threads, cp's loading), and
  // to see that the two make the same tree.
  const std::string reference = base + "/reference";
  time_cp(source, reference);
  time_job(source, target);
  if (!same_tree(reference, target)) bench::fail("the job's copy differs from cp's");
  remove_tree(reference);
  std::vector<double> job, cp, ratios, cpu_ratios;
  for (int i = 0; i < rounds; ++i) {
    Run ours, theirs;
    if (i % 2 == 0) {
      ours = time_job(source, target);
      theirs = time_cp(source, target);
    } else {
      theirs = time_cp(source, target);
      ours = time_job(source, target);
    }
    job.push_back(ours.wall);
    cp.push_back(theirs.wall);
    ratios.push_back(ours.wall / theirs.wall);
    cpu_ratios.push_back(ours.cpu / theirs.cpu);
  }
  remove_tree(target);
  printf("%-42s transfer job %7.3f s   cp %7.3f s   ratio %.3f (quartiles %.2f-%.2f, processor time %.3f)   per round",
         what, quantile(job, 0.5), quantile(cp, 0.5), quantile(ratios, 0.5), quantile(ratios, 0.25),
         quantile(ratios, 0.75), quantile(cpu_ratios, 0.5));
  for (double r : ratios) printf(" %.2f", r);
  printf("\n");
  fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  bool smoke = false, large_only = false, small_only = false;
  long small_files = 20000;
  // Per round the two move by a fifth either way on a shared machine; the median of fifteen moves
  // by a few hundredths from run to run.
  int rounds = 15;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
    } else if (strcmp(argv[i], "--large") == 0) {
      large_only = true;
    } else if (strcmp(argv[i], "--small") == 0) {
      small_only = true;
    } else if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = static_cast<int>(strtol(argv[++i], nullptr, 10));
    } else {
      small_files = strtol(argv[i], nullptr, 10);
    }
  }
  if (small_files < 100 || rounds < 1 || (large_only && small_only)) {
    fprintf(stderr, "usage: %s [--smoke] [--large | --small] [--rounds N] [number of small files, at least 100]\n",
            argv[0]);
    return 2;
  }
  if (smoke) rounds = 1;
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

  const int large_files = small_only ? 0 : smoke ? 2 : 8;
  const size_t large_size = smoke ? 64 * 1024 : 128u * 1024 * 1024;
  const int per_folder = smoke ? 4 : 100;
  const int folders = large_only ? 0 : smoke ? 3 : static_cast<int>(small_files / per_folder);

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
  if (large_files > 0) compare(what, large, base, rounds);
  snprintf(what, sizeof what, "(b) %d files of 1-16 KiB in %d folders", folders * per_folder, folders);
  if (folders > 0) compare(what, small, base, rounds);

  remove_tree(base);
  _morvek_vfs_job_shutdown();
  g_object_unref(monitor);
  return 0;
}
