// Paths are made for every listed file, so parsing and the two text forms are hot. Each shape
// parses absolute names and writes every path as a local string and as a URI, beside GLib's
// file-URI conversion in both directions on the same names:
//   below home     names below the home folder (whose nodes are shared), each released at once
//   elsewhere      names below another folder, each released at once
//   kept alive     names below another folder, all kept until the round ends, as a listing keeps
//                  them (and GLib's strings kept likewise)
#include <glib.h>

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

}  // namespace

int main(int argc, char **argv) {
  const bench::Args args = bench::parse_args(argc, argv, 1000);
  _morvek_vfs_path_init();
  const std::string home = yorb_get_homedir();
  if (home.empty() || home == "/") bench::fail("the home folder is the root: no names lie below it");
  bench::Table table;
  // Sums the results, so that no work can be left out; each child keeps its own.
  size_t sink = 0;

  for (const size_t count : args.sizes) {
    Shape shapes[] = {{"below home", make_names(home, count), false},
                      {"elsewhere", make_names("/srv/share/team", count), false},
                      {"kept alive", make_names("/srv/share/team", count), true}};
    for (Shape &shape : shapes) {
      std::vector<gchar *> kept_strings;
      std::vector<MorvekVfsPath *> kept_paths;
      if (shape.keep) {
        kept_strings.reserve(2 * count);
        kept_paths.reserve(count);
      }

      // Each round of each contender runs in a child of this state, so that none meets another's
      // heap, and the contenders take turns, so that a busy machine disturbs them alike.
      const std::function<void()> glib_round = [&] {
        for (const auto &name : shape.names) {
          gchar *uri = g_filename_to_uri(name.c_str(), nullptr, nullptr);
          gchar *back = g_filename_from_uri(uri, nullptr, nullptr);
          // The first bytes only: a length is not part of the work, and ours comes with its text.
          sink += size_t(guchar(uri[0])) + size_t(guchar(back[0]));
          if (shape.keep) {
            kept_strings.push_back(uri);
            kept_strings.push_back(back);
          } else {
            g_free(uri);
            g_free(back);
          }
        }
        for (gchar *s : kept_strings) g_free(s);
        kept_strings.clear();
      };

      gchar buf[4096];
      const std::function<void()> ours_round = [&] {
        for (const auto &name : shape.names) {
          MorvekVfsPath *path = morvek_vfs_path_new(name.c_str(), nullptr);
          const gint len = morvek_vfs_path_to_string(path, buf, sizeof buf, nullptr);
          if (len != gint(name.size() + 1)) bench::fail("a path's local text is not the name parsed");
          sink += len;
          sink += morvek_vfs_path_to_uri(path, buf, sizeof buf, nullptr);
          if (shape.keep)
            kept_paths.push_back(path);
          else
            morvek_vfs_path_unref(path);
        }
        for (MorvekVfsPath *p : kept_paths) morvek_vfs_path_unref(p);
        kept_paths.clear();
      };

      const std::function<void()> ours_dup_round = [&] {
        for (const auto &name : shape.names) {
          MorvekVfsPath *path = morvek_vfs_path_new(name.c_str(), nullptr);
          gchar *str = morvek_vfs_path_dup_string(path);
          gchar *uri = morvek_vfs_path_dup_uri(path);
          sink += size_t(guchar(str[0])) + size_t(guchar(uri[0]));
          if (shape.keep) {
            kept_paths.push_back(path);
            kept_strings.push_back(str);
            kept_strings.push_back(uri);
          } else {
            g_free(str);
            g_free(uri);
            morvek_vfs_path_unref(path);
          }
        }
        for (MorvekVfsPath *p : kept_paths) morvek_vfs_path_unref(p);
        kept_paths.clear();
        for (gchar *s : kept_strings) g_free(s);
        kept_strings.clear();
      };

      // Rounds run in pairs of children, GLib's and ours back to back, the order turned each
      // time, so that a change of the machine's load meets both sides of a pair alike. Each pair
      // gives a ratio; the figure is the pair with the median ratio, whose own two times are
      // printed. A child's first round warms its heap: the best of its rounds counts.
      struct Pair {
        double glib, ours, ours_dup;
      };
      const int per_child = args.smoke ? 1 : 3;
      std::vector<Pair> pairs(size_t(args.smoke ? 1 : count >= 1000000 ? 9 : 15));
      for (size_t k = 0; k < pairs.size(); ++k) {
        Pair &pair = pairs[k];
        auto glib = [&] { pair.glib = bench::in_child([&] { return bench::best_of(per_child, glib_round); }); };
        auto ours = [&] { pair.ours = bench::in_child([&] { return bench::best_of(per_child, ours_round); }); };
        auto dup = [&] {
          pair.ours_dup = bench::in_child([&] { return bench::best_of(per_child, ours_dup_round); });
        };
        if (k % 2 == 0) {
          glib();
          ours();
          dup();
        } else {
          dup();
          ours();
          glib();
        }
      }
      // The pair whose ratio of ours (the member given) to GLib's is the median.
      auto median = [&](double Pair::*member) {
        std::vector<Pair> sorted = pairs;
        std::sort(sorted.begin(), sorted.end(),
                  [&](const Pair &a, const Pair &b) { return a.*member / a.glib < b.*member / b.glib; });
        return sorted[sorted.size() / 2];
      };
      const Pair texts = median(&Pair::ours), dups = median(&Pair::ours_dup);
      table.add(std::string("parse+texts, ") + shape.name, "GLib to/from URI", count, texts.ours, texts.glib, 0.35);
      table.add(std::string("parse+dup texts, ") + shape.name, "GLib to/from URI", count, dups.ours_dup, dups.glib,
                0);
    }
  }
  table.print(
      "paths: parse, local text and URI of each name (median pair of 15 interleaved pairs, 9 at 1,000,000)");
  _morvek_vfs_path_shutdown();
  return 0;
}
