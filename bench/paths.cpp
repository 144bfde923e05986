// Paths are made for every listed file, so parsing and the two text forms are hot. Each shape
// parses absolute names and writes every path as a local string and as a URI, beside GLib's
// file-URI conversion in both directions on the same names:
//   below home     names below the home folder (whose nodes are shared), each released at once
//   elsewhere      names below another folder, each released at once
//   kept alive     names below another folder, all kept until the round ends, as a listing keeps
//                  them (and GLib's strings kept likewise)
#include <glib.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/common.h"
#include "util/util.h"
#include "vfs/path.h"

namespace {

std::vector<std::string> make_names(const std::string &top, size_t count) {
  static const char *const folders[] = {"Documents", "Music/Some Album", "src/project/lib", "Pictures/2024",
                                        "Downloads"};
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string name = top + "/" + folders[i % 5] + "/d" + std::to_string(i % 97) + "/";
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

struct Shape {
  const char *name;
  std::vector<std::string> names;
  bool keep;
};

// One contender in a child process of its own, so that none meets another's heap, doing one
// slice of a round at a time when told to and reporting the time it took. The parent has all
// contenders take turns slice by slice, so that a change of the machine's load (on this shared
// machine a matter of milliseconds) meets each of them alike.
class Contender {
 public:
  enum Op : int { kWork, kRelease, kExit };

  // work makes the names [first, last); release lets go of what the round kept of them.
  Contender(int cpu, std::function<void(size_t, size_t)> work, std::function<void(size_t, size_t)> release) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) bench::fail("no pipe for a contender");
    fflush(stdout);
    pid_ = fork();
    if (pid_ == 0) {
      close(to_child[1]);
      close(from_child[0]);
      // Every contender on the parent's processor: the same core's load for all of them.
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      sched_setaffinity(0, sizeof set, &set);
      Command command{};
      while (read(to_child[0], &command, sizeof command) == ssize_t(sizeof command) && command.op != kExit) {
        const double start = bench::now_s();
        if (command.op == kWork)
          work(command.first, command.last);
        else
          release(command.first, command.last);
        const double took = bench::now_s() - start;
        if (write(from_child[1], &took, sizeof took) != ssize_t(sizeof took)) _exit(1);
      }
      _exit(0);
    }
    close(to_child[0]);
    close(from_child[1]);
    to_ = to_child[1];
    from_ = from_child[0];
  }
  Contender(const Contender &) = delete;
  Contender &operator=(const Contender &) = delete;

  double run(Op op, size_t first, size_t last) {
    const Command command{op, first, last};
    double took = 0;
    if (write(to_, &command, sizeof command) != ssize_t(sizeof command) ||
        read(from_, &took, sizeof took) != ssize_t(sizeof took))
      bench::fail("a measuring child failed");
    return took;
  }

  ~Contender() {
    const Command command{kExit, 0, 0};
    const bool sent = write(to_, &command, sizeof command) == ssize_t(sizeof command);
    close(to_);
    close(from_);
    int status = 0;
    waitpid(pid_, &status, 0);
    if (!sent || !WIFEXITED(status) || WEXITSTATUS(status) != 0) bench::fail("a measuring child failed");
  }

 private:
  struct Command {
    int op;
    size_t first, last;
  };
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

}  // namespace

int main(int argc, char **argv) {
  const bench::Args args = bench::parse_args(argc, argv, 1000);
  _morvek_vfs_path_init();
  const std::string home = yorb_get_homedir();
  if (home.empty() || home == "/") bench::fail("the home folder is the root: no names lie below it");
  bench::Table table;
  // Sums the results, so that no work can be left out; each child keeps its own.
  size_t sink = 0;
  const int cpu = std::max(0, sched_getcpu());

  for (const size_t count : args.sizes) {
    Shape shapes[] = {{"below home", make_names(home, count), false},
                      {"elsewhere", make_names("/srv/share/team", count), false},
                      {"kept alive", make_names("/srv/share/team", count), true}};
    for (Shape &shape : shapes) {
      // What a round keeps of each name, until its release: GLib's two strings, our path (and
      // our two strings where they are duplicated).
      std::vector<gchar *> kept_uris, kept_backs;
      std::vector<MorvekVfsPath *> kept_paths;
      if (shape.keep) {
        kept_uris.resize(count);
        kept_backs.resize(count);
        kept_paths.resize(count);
      }
      auto release_strings = [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
          g_free(kept_uris[i]);
          g_free(kept_backs[i]);
        }
      };
      auto release_paths = [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) morvek_vfs_path_unref(kept_paths[i]);
      };

      auto glib_work = [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
          gchar *uri = g_filename_to_uri(shape.names[i].c_str(), nullptr, nullptr);
          gchar *back = g_filename_from_uri(uri, nullptr, nullptr);
          // The first bytes only: a length is not part of the work, and ours comes with its text.
          sink += size_t(guchar(uri[0])) + size_t(guchar(back[0]));
          if (shape.keep) {
            kept_uris[i] = uri;
            kept_backs[i] = back;
          } else {
            g_free(uri);
            g_free(back);
          }
        }
      };

      gchar buf[4096];
      auto ours_work = [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
          const std::string &name = shape.names[i];
          MorvekVfsPath *path = morvek_vfs_path_new(name.c_str(), nullptr);
          const gint len = morvek_vfs_path_to_string(path, buf, sizeof buf, nullptr);
          if (len != gint(name.size() + 1)) bench::fail("a path's local text is not the name parsed");
          sink += len;
          sink += morvek_vfs_path_to_uri(path, buf, sizeof buf, nullptr);
          if (shape.keep)
            kept_paths[i] = path;
          else
            morvek_vfs_path_unref(path);
        }
      };

      auto ours_dup_work = [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
          MorvekVfsPath *path = morvek_vfs_path_new(shape.names[i].c_str(), nullptr);
          gchar *str = morvek_vfs_path_dup_string(path);
          gchar *uri = morvek_vfs_path_dup_uri(path);
          sink += size_t(guchar(str[0])) + size_t(guchar(uri[0]));
          if (shape.keep) {
            kept_paths[i] = path;
            kept_backs[i] = str;
            kept_uris[i] = uri;
          } else {
            g_free(str);
            g_free(uri);
            morvek_vfs_path_unref(path);
          }
        }
      };

      // A round is made in slices of names, each contender doing a slice in turn (the order
      // turned at every slice); in the kept shape the releases follow, sliced alike. A round's
      // ratio is our time over GLib's, both summed over its slices, and the figure is the round
      // with the median ratio, whose own times are printed. Each child's first round warms its
      // heap and does not count.
      Contender glib(cpu, glib_work, release_strings);
      Contender ours(cpu, ours_work, release_paths);
      Contender ours_dup(cpu, ours_dup_work, [&](size_t first, size_t last) {
        release_paths(first, last);
        release_strings(first, last);
      });
      struct Round {
        double glib, ours, ours_dup;
      };
      const size_t slice = 10000;
      const int rounds = args.smoke ? 1 : count >= 1000000 ? 5 : 15;
      std::vector<Round> measured;
      for (int r = args.smoke ? 1 : 0; r <= rounds; ++r) {
        Round round{0, 0, 0};
        const Contender::Op ops[] = {Contender::kWork, Contender::kRelease};
        int turn = 0;
        for (const Contender::Op op : ops) {
          if (op == Contender::kRelease && !shape.keep) break;
          for (size_t first = 0; first < count; first += slice, ++turn) {
            const size_t last = std::min(count, first + slice);
            if (turn % 2 == 0) {
              round.glib += glib.run(op, first, last);
              round.ours += ours.run(op, first, last);
              round.ours_dup += ours_dup.run(op, first, last);
            } else {
              round.ours_dup += ours_dup.run(op, first, last);
              round.ours += ours.run(op, first, last);
              round.glib += glib.run(op, first, last);
            }
          }
        }
        if (r > 0) measured.push_back(round);
      }
      // The round whose ratio of ours (the member given) to GLib's is the median.
      auto median = [&](double Round::*member) {
        std::vector<Round> sorted = measured;
        std::sort(sorted.begin(), sorted.end(),
                  [&](const Round &a, const Round &b) { return a.*member / a.glib < b.*member / b.glib; });
        return sorted[sorted.size() / 2];
      };
      const Round texts = median(&Round::ours), dups = median(&Round::ours_dup);
      table.add(std::string("parse+texts, ") + shape.name, "GLib to/from URI", count, texts.ours, texts.glib, 0.35);
      table.add(std::string("parse+dup texts, ") + shape.name, "GLib to/from URI", count, dups.ours_dup, dups.glib,
                0);
    }
  }
  table.print(
      "paths: parse, local text and URI of each name (median of 15 rounds, 5 at 1,000,000, taken in turns by "
      "slices of 10,000 names)");
  _morvek_vfs_path_shutdown();
  return 0;
}
