// How often the full file lookup agrees with GIO's content type (what `gio info -a
// standard::content-type` prints) over a corpus of real files: every regular file below the given
// folders (by default /usr/share and /usr/lib), plus the sample files of the MIME tests. Prints the
// agreement and the largest classes of disagreement, each as "GIO's type <- ours" with an example.
// Two rules of the database differ from GIO on purpose, and the files where only they disagree are
// counted apart: content that no rule knows becomes "application/x-extension-" and the suffix (so
// that it can have applications of its own) where GIO says "application/octet-stream" or
// "text/plain", and an empty file keeps the type of its name where GIO calls every empty file
// "text/plain".
// `--smoke` types the sample files and a small system folder only; `--all` lists every class.
#include <ftw.h>
#include <sys/stat.h>
#include <gio/gio.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/vfs/mime-samples.h"
#include "vfs/mime-database.h"

namespace {

std::vector<std::string> *corpus_files = nullptr;

int collect(const char *path, const struct stat *st, int flag, struct FTW *) {
  if (flag == FTW_F && S_ISREG(st->st_mode)) corpus_files->push_back(path);
  return 0;
}

std::string gio_type(const std::string &path) {
  GFile *file = g_file_new_for_path(path.c_str());
  GFileInfo *info =
      g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  std::string type = info && g_file_info_get_content_type(info) ? g_file_info_get_content_type(info) : "(none)";
  if (info) g_object_unref(info);
  g_object_unref(file);
  return type;
}

// A type name in the database's canonical form, so that an alias and its type count as one.
std::string canonical(MorvekVfsMimeDatabase *db, const std::string &type) {
  MorvekVfsMimeInfo *info = morvek_vfs_mime_database_get_info(db, type.c_str());
  std::string name = morvek_vfs_mime_info_get_name(info);
  morvek_vfs_mime_info_unref(info);
  return name;
}

}  // namespace

int main(int argc, char **argv) {
  bool smoke = false, all = false;
  std::vector<std::string> roots;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0)
      smoke = true;
    else if (std::strcmp(argv[i], "--all") == 0)
      all = true;
    else
      roots.push_back(argv[i]);
  }
  if (roots.empty())
    roots = smoke ? std::vector<std::string>{"/usr/share/mime/packages"}
                  : std::vector<std::string>{"/usr/share", "/usr/lib"};

  std::vector<std::string> files;
  corpus_files = &files;
  for (const auto &root : roots) nftw(root.c_str(), collect, 64, FTW_PHYS);
  const size_t n_system = files.size();

  gchar *samples = g_dir_make_tmp("mime-corpus-XXXXXX", nullptr);
  for (const auto &sample : morvek::test::mime_samples()) {
    std::string path = std::string(samples) + "/" + sample.name;
    g_file_set_contents(path.c_str(), sample.content.data(), gssize(sample.content.size()), nullptr);
    files.push_back(path);
  }

  MorvekVfsMimeDatabase *db = morvek_vfs_mime_database_get_default();
  std::map<std::pair<std::string, std::string>, std::pair<size_t, std::string>> classes;
  size_t agree = 0, by_design = 0;
  gint64 ours_us = 0, gio_us = 0;
  for (const auto &path : files) {
    gint64 t0 = g_get_monotonic_time();
    MorvekVfsMimeInfo *info = morvek_vfs_mime_database_get_info_for_file(db, path.c_str(), nullptr);
    gint64 t1 = g_get_monotonic_time();
    std::string theirs = gio_type(path);
    gio_us += g_get_monotonic_time() - t1;
    ours_us += t1 - t0;
    std::string ours = morvek_vfs_mime_info_get_name(info);
    morvek_vfs_mime_info_unref(info);
    if (ours == theirs || ours == canonical(db, theirs)) {
      ++agree;
      continue;
    }
    struct stat st;
    const bool empty = stat(path.c_str(), &st) == 0 && st.st_size == 0;
    if (g_str_has_prefix(ours.c_str(), "application/x-extension-") || (empty && theirs == "text/plain")) ++by_design;
    auto &entry = classes[{theirs, ours}];
    if (entry.first++ == 0) entry.second = path;
  }

  const double percent = files.empty() ? 100.0 : 100.0 * double(agree) / double(files.size());
  std::printf("corpus: %zu files (%zu system, %zu samples), agree with GIO on %zu: %.3f %% (goal >= 99.5 %%)\n",
              files.size(), n_system, files.size() - n_system, agree, percent);
  const size_t counted = files.size() - by_design;
  std::printf("without the %zu files of the two rules that differ by design: %.3f %%\n", by_design,
              counted ? 100.0 * double(agree) / double(counted) : 100.0);
  std::printf("time per file: ours %.2f us, GIO %.2f us\n", files.empty() ? 0.0 : double(ours_us) / files.size(),
              files.empty() ? 0.0 : double(gio_us) / files.size());

  std::vector<std::pair<size_t, std::pair<std::string, std::string>>> sorted;
  for (const auto &[key, value] : classes) sorted.push_back({value.first, key});
  std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
  const size_t shown = all ? sorted.size() : std::min<size_t>(sorted.size(), smoke ? 10 : 40);
  if (!sorted.empty()) std::printf("disagreements (%zu classes), GIO <- ours:\n", sorted.size());
  for (size_t i = 0; i < shown; ++i) {
    const auto &[count, key] = sorted[i];
    std::printf("%7zu  %s <- %s   e.g. %s\n", count, key.first.c_str(), key.second.c_str(),
                classes[key].second.c_str());
  }

  for (const auto &sample : morvek::test::mime_samples()) g_unlink((std::string(samples) + "/" + sample.name).c_str());
  g_rmdir(samples);
  g_free(samples);
  g_object_unref(db);
  return 0;
}
