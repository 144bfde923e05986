// What every benchmark shares: the size argument, timing, peak resident memory and the growth
// table that prints each measure per entry at every size, beside its reference, as ratios.
//
//   bench-x            runs at 10,000, 100,000 and 1,000,000 entries
//   bench-x 250000     runs at that size only
//   bench-x --smoke    runs once at a tiny size (CI)
#pragma once

#include <glib.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace bench {

struct Args {
  bool smoke = false;
  std::vector<size_t> sizes;
  int rounds(size_t n) const { return smoke ? 1 : n >= 1000000 ? 1 : 3; }
};

inline Args parse_args(int argc, char **argv, size_t smoke_size) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--smoke") == 0) {
      args.smoke = true;
    } else {
      char *end = nullptr;
      const unsigned long long n = strtoull(argv[i], &end, 10);
      if (end == argv[i] || *end != '\0' || n == 0) {
        fprintf(stderr, "usage: %s [--smoke | SIZE]\n", argv[0]);
        exit(2);
      }
      args.sizes.push_back(size_t(n));
    }
  }
  if (args.smoke)
    args.sizes = {smoke_size};
  else if (args.sizes.empty())
    args.sizes = {10000, 100000, 1000000};
  return args;
}

inline double now_s() { return double(g_get_monotonic_time()) / 1e6; }

// The best of rounds runs of body, in seconds.
inline double best_of(int rounds, const std::function<void()> &body) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const double start = now_s();
    body();
    best = std::min(best, now_s() - start);
  }
  return best;
}

// Runs body in a child process forked from the current state and returns what it returns (a
// number or a plain struct of numbers), so that each contender meets the same heap rather than
// the other's leftovers. A child that fails fails the run.
template <typename Body>
auto in_child(Body &&body) -> decltype(body()) {
  using Value = decltype(body());
  static_assert(std::is_trivially_copyable_v<Value>, "the value crosses a pipe");
  int fds[2];
  if (pipe(fds) != 0) {
    perror("pipe");
    exit(1);
  }
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const Value value = body();
    if (write(fds[1], &value, sizeof value) != ssize_t(sizeof value)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Value value{};
  const bool got = read(fds[0], &value, sizeof value) == ssize_t(sizeof value);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "benchmark invalid: a measuring child failed\n");
    exit(1);
  }
  return value;
}

// Runs a program with the arguments and waits for it; its exit status, or -1.
inline int run(const std::vector<std::string> &argv) {
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Peak resident memory in bytes since the last reset_peak_rss (the process's peak without one).
inline size_t peak_rss() {
  FILE *f = fopen("/proc/self/status", "re");
  size_t kb = 0;
  if (f != nullptr) {
    char line[256];
    while (fgets(line, sizeof line, f) != nullptr)
      if (strncmp(line, "VmHWM:", 6) == 0) kb = size_t(strtoull(line + 6, nullptr, 10));
    fclose(f);
  }
  if (kb == 0) {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    kb = size_t(usage.ru_maxrss);
  }
  return kb * 1024;
}

inline size_t current_rss() {
  FILE *f = fopen("/proc/self/status", "re");
  size_t kb = 0;
  if (f != nullptr) {
    char line[256];
    while (fgets(line, sizeof line, f) != nullptr)
      if (strncmp(line, "VmRSS:", 6) == 0) kb = size_t(strtoull(line + 6, nullptr, 10));
    fclose(f);
  }
  return kb * 1024;
}

// Lets the next peak_rss start from what is resident now.
inline void reset_peak_rss() {
  if (FILE *f = fopen("/proc/self/clear_refs", "we")) {
    fputs("5", f);
    fclose(f);
  }
}

// Fails the run: a benchmark whose input or output is not what it claims measures nothing.
[[noreturn]] inline void fail(const char *what) {
  fprintf(stderr, "benchmark invalid: %s\n", what);
  exit(1);
}

// snprintf that refuses to cut: a shortened name would change the work measured.
template <typename... A>
void format_whole(char *buffer, size_t size, const char *format, A... a) {
  const int n = snprintf(buffer, size, format, a...);
  if (n < 0 || size_t(n) >= size) fail("a generated name did not fit its buffer");
}

// One measure at one size: our time and the reference's for n entries, in seconds (or bytes for
// a memory measure, with unit set accordingly).
struct Figure {
  std::string measure;
  std::string reference;
  size_t n;
  double ours;
  double theirs;
  double goal;  // the ratio to stay under; 0 for none
  bool memory = false;
  size_t per = 0;  // what the figures are divided by; 0 for n (per entry)
};

class Table {
 public:
  void add(const Figure &f) { figures_.push_back(f); }
  void add(const std::string &measure, const std::string &reference, size_t n, double ours, double theirs,
           double goal) {
    figures_.push_back({measure, reference, n, ours, theirs, goal, false});
  }
  // A measure of a fixed number of operations at each size (per operation, not per entry).
  void add_per(const std::string &measure, const std::string &reference, size_t n, size_t operations, double ours,
               double theirs, double goal) {
    figures_.push_back({measure, reference, n, ours, theirs, goal, false, operations});
  }
  void add_memory(const std::string &measure, const std::string &reference, size_t n, double ours, double theirs,
                  double goal) {
    figures_.push_back({measure, reference, n, ours, theirs, goal, true});
  }

  // Per measure: our cost per entry at every size, the reference's, and the ratios. Returns
  // whether every goal held.
  bool print(const char *title) const {
    std::vector<size_t> sizes;
    std::vector<std::string> measures;
    for (const Figure &f : figures_) {
      if (std::find(sizes.begin(), sizes.end(), f.n) == sizes.end()) sizes.push_back(f.n);
      if (std::find(measures.begin(), measures.end(), f.measure) == measures.end()) measures.push_back(f.measure);
    }
    std::sort(sizes.begin(), sizes.end());
    printf("\n%s\n", title);
    printf("%-34s %-8s", "measure (per entry)", "");
    for (size_t n : sizes) printf(" %12zu", n);
    printf("   goal\n");
    bool all_held = true;
    for (const std::string &m : measures) {
      const Figure *any = nullptr;
      for (const Figure &f : figures_)
        if (f.measure == m) any = &f;
      const char *unit = any->memory ? "B" : "us";
      auto row = [&](const char *who, const std::string &label, auto value) {
        printf("%-34s %-8s", label.c_str(), who);
        for (size_t n : sizes) {
          const Figure *hit = nullptr;
          for (const Figure &f : figures_)
            if (f.measure == m && f.n == n) hit = &f;
          if (hit == nullptr)
            printf(" %12s", "-");
          else
            printf(" %12s", value(*hit).c_str());
        }
      };
      auto per_entry = [&](double v, size_t n) {
        if (any->per != 0) n = any->per;
        char text[32];
        if (any->memory)
          snprintf(text, sizeof text, "%.0f %s", v / double(n), unit);
        else
          snprintf(text, sizeof text, "%.3f %s", v * 1e6 / double(n), unit);
        return std::string(text);
      };
      row("ours", m, [&](const Figure &f) { return per_entry(f.ours, f.n); });
      printf("\n");
      row("ref", "  " + any->reference, [&](const Figure &f) { return per_entry(f.theirs, f.n); });
      printf("\n");
      bool held = true;
      row("ratio", "", [&](const Figure &f) {
        char text[32];
        const double ratio = f.ours / f.theirs;
        if (f.goal > 0 && !(ratio <= f.goal)) held = false;
        snprintf(text, sizeof text, "%.2f", ratio);
        return std::string(text);
      });
      if (any->goal > 0)
        printf("   <= %.2f %s\n", any->goal, held ? "held" : "MISSED");
      else
        printf("\n");
      all_held = all_held && held;
    }
    return all_held;
  }

 private:
  std::vector<Figure> figures_;
};

// Removes a generated tree.
inline void remove_tree(const std::string &top) {
  gchar *argv_rm[] = {const_cast<gchar *>("rm"), const_cast<gchar *>("-rf"), const_cast<gchar *>(top.c_str()),
                      nullptr};
  g_spawn_sync(nullptr, argv_rm, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace bench
