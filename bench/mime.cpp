// Typing is on the path of every folder listing: names alone for the fast listing, names and then
// content for the full infos. This types (a) many file names through the fast lookup and (b) real
// files by name and content, each beside GLib's content-type guess doing the same work on the same
// system database (for files: the name first, then the first bytes when the name is uncertain, as
// GIO's local file infos do). Both sides get the same names, an untimed round first, and their
// rounds in turn, so that a change of clock speed meets both alike; the best round of each counts.
// Names whose answers differ are counted, so that speed is never bought with wrong types.
#include <gio/gio.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vfs/mime-database.h"

namespace {

const char *const kSuffixes[] = {
    "txt",     "c",    "h",   "cpp", "py",  "html", "png",  "jpg",    "JPG", "gif", "svg", "pdf",
    "odt",     "ods",  "doc", "xls", "zip", "tar",  "gz",   "tar.gz", "bz2", "xz",  "iso", "mp3",
    "ogg",     "flac", "mp4", "mkv", "avi", "webm", "json", "xml",    "css", "js",  "sh",  "md",
    "desktop", "deb",  "rpm", "o",   "so",  "log",  "conf", "ini",    "csv", "tex", "ps",  "ttf",
};
// Names whose type the rules cannot tell from a suffix: literals, globs and unknown suffixes.
const char *const kOddNames[] = {"Makefile", "README", "COPYING", "notes.unknownext", "core", "data.0001"};

std::vector<std::string> make_names(size_t count, bool odd) {
  std::vector<std::string> names;
  names.reserve(count);
  const size_t n_suffixes = G_N_ELEMENTS(kSuffixes);
  for (size_t i = 0; i < count; ++i) {
    if (odd && i % 20 == 19)
      names.push_back(std::string(kOddNames[(i / 20) % G_N_ELEMENTS(kOddNames)]));
    else
      names.push_back("file-" + std::to_string(i) + "." + kSuffixes[(i * 7) % n_suffixes]);
  }
  return names;
}

double seconds_since(gint64 start) { return double(g_get_monotonic_time() - start) / G_USEC_PER_SEC; }

// Runs one untimed round of each, then runs rounds of each in turn; the best time of each side.
template <typename Ours, typename Theirs>
std::pair<double, double> best_of(int runs, Ours ours, Theirs theirs) {
  ours();
  theirs();
  double best_ours = 1e30, best_theirs = 1e30;
  for (int r = 0; r < runs; ++r) {
    gint64 start = g_get_monotonic_time();
    ours();
    best_ours = std::min(best_ours, seconds_since(start));
    start = g_get_monotonic_time();
    theirs();
    best_theirs = std::min(best_theirs, seconds_since(start));
  }
  return {best_ours, best_theirs};
}

void report(const char *what, size_t count, double ours, double glib, double goal) {
  std::printf("%-44s %8zu  ours %8.1f ms  GLib %8.1f ms  ratio %.3f (goal <= %.2f)\n", what, count, ours * 1e3,
              glib * 1e3, ours / glib, goal);
}

// Files for (b): mostly names with a rule, some whose content must decide.
void make_files(const std::string &folder, size_t count, std::vector<std::string> &paths,
                std::vector<std::string> &names) {
  std::string elf(
      "\x7f"
      "ELF\x02\x01\x01",
      7);
  elf.resize(16, '\0');
  elf += std::string("\x02\x00\x3e\x00\x01\x00\x00\x00", 8);
  elf.resize(512, '\0');
  const std::string contents[] = {"plain words in a text file\n", "#!/bin/sh\necho hello\n", elf,
                                  std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "%PDF-1.4\n%\xe2\xe3\n"};
  for (size_t i = 0; i < count; ++i) {
    std::string name;
    if (i % 5 == 4)
      name = "noname-" + std::to_string(i);
    else
      name = "f" + std::to_string(i) + "." + kSuffixes[(i * 7) % G_N_ELEMENTS(kSuffixes)];
    std::string path = folder + "/" + name;
    const std::string &content = contents[i % G_N_ELEMENTS(contents)];
    g_file_set_contents(path.c_str(), content.data(), gssize(content.size()), nullptr);
    if (i % 15 == 2) g_chmod(path.c_str(), 0755);
    paths.push_back(path);
    names.push_back(name);
  }
}

}  // namespace

int main(int argc, char **argv) {
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  const size_t n_names = smoke ? 2000 : 200000;
  const size_t n_files = smoke ? 100 : 5000;
  // Each of our rounds takes about 10 ms: on a shared machine five rounds a side left one slice of
  // another process's time in the best of ours often enough to move the ratio by half.
  const int runs = smoke ? 1 : 21;

  MorvekVfsMimeDatabase *db = morvek_vfs_mime_database_get_default();
  // Both sides load their rules before anything is timed.
  morvek_vfs_mime_info_unref(morvek_vfs_mime_database_get_info_for_name(db, "warm.txt"));
  g_free(g_content_type_guess("warm.txt", nullptr, 0, nullptr));

  size_t sink = 0;
  for (bool odd : {false, true}) {
    std::vector<std::string> names = make_names(n_names, odd);
    std::vector<std::string> name_paths;
    name_paths.reserve(names.size());
    for (const auto &name : names) name_paths.push_back("/home/user/Documents/" + name);

    size_t differ = 0;
    std::string example;
    for (size_t i = 0; i < names.size(); ++i) {
      MorvekVfsMimeInfo *info =
          morvek_vfs_mime_database_get_info_for_file_po(db, name_paths[i].c_str(), names[i].c_str(), TRUE);
      gchar *type = g_content_type_guess(names[i].c_str(), nullptr, 0, nullptr);
      if (std::strcmp(morvek_vfs_mime_info_get_name(info), type) != 0 && differ++ == 0)
        example = names[i] + ": " + morvek_vfs_mime_info_get_name(info) + ", GLib " + type;
      g_free(type);
      morvek_vfs_mime_info_unref(info);
    }
    auto [ours, glib] = best_of(
        runs,
        [&] {
          for (size_t i = 0; i < names.size(); ++i) {
            MorvekVfsMimeInfo *info =
                morvek_vfs_mime_database_get_info_for_file_po(db, name_paths[i].c_str(), names[i].c_str(), TRUE);
            sink += reinterpret_cast<uintptr_t>(info) & 1;
            morvek_vfs_mime_info_unref(info);
          }
        },
        [&] {
          for (const auto &name : names) {
            gchar *type = g_content_type_guess(name.c_str(), nullptr, 0, nullptr);
            sink += type[0] & 1;
            g_free(type);
          }
        });
    // The fast lookup takes the last suffix alone (a ".tar.gz" is a ".gz"), by design.
    if (differ) std::printf("    answers differ on %zu of %zu names, e.g. %s\n", differ, names.size(), example.c_str());
    report(odd ? "(a) file names, 1 in 20 without a suffix rule" : "(a) file names with a suffix rule", names.size(),
           ours, glib, 0.15);
  }

  gchar *folder = g_dir_make_tmp("bench-mime-XXXXXX", nullptr);
  std::vector<std::string> paths, file_names;
  make_files(folder, n_files, paths, file_names);
  const gsize sniff = 4096;
  std::vector<guchar> buffer(sniff);
  auto [ours, glib] = best_of(
      runs,
      [&] {
        for (size_t i = 0; i < paths.size(); ++i) {
          MorvekVfsMimeInfo *info =
              morvek_vfs_mime_database_get_info_for_file(db, paths[i].c_str(), file_names[i].c_str());
          sink += reinterpret_cast<uintptr_t>(info) & 1;
          morvek_vfs_mime_info_unref(info);
        }
      },
      [&] {
        for (size_t i = 0; i < paths.size(); ++i) {
          gboolean uncertain = FALSE;
          gchar *type = g_content_type_guess(file_names[i].c_str(), nullptr, 0, &uncertain);
          if (uncertain) {
            g_free(type);
            ssize_t got = 0;
            int fd = open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
              got = read(fd, buffer.data(), sniff);
              close(fd);
            }
            type = g_content_type_guess(file_names[i].c_str(), buffer.data(), got > 0 ? gsize(got) : 0, nullptr);
          }
          sink += type[0] & 1;
          g_free(type);
        }
      });
  report("(b) real files, name and content", paths.size(), ours, glib, 1.0);

  for (const auto &path : paths) g_unlink(path.c_str());
  g_rmdir(folder);
  g_free(folder);
  g_object_unref(db);
  return sink == size_t(-1) ? 1 : 0;
}
