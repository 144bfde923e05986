/*
 * Answers where a program's data, configuration, cache, icon and theme files are read and written.
 * The first valid call builds one table for the process, with a save folder and an ordered search
 * list for each type, and later calls reuse it. Lookups walk the list from the user's folder
 * towards the system ones, so the user's file wins, while save locations come from the save folder
 * alone. Pushing or popping a path changes the shared list for every later caller. Strings and
 * vectors handed out are copies that the caller frees.
 */
#include "util/resource.h"

#include <dirent.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "util/check.h"
#include "util/util.h"

#define TYPE_VALID(type) (static_cast<guint>(type) < kTypes)

namespace {

// Must equal the number of YorbResourceType values, since those serve directly as indexes into
// both arrays of Tables.
constexpr guint kTypes = 5;

struct Tables {
  std::string save[kTypes];
  std::vector<std::string> dirs[kTypes];
};

// The built tables; set once, by whichever thread asks first.
gsize tables = 0;

// The XDG rule: a variable that is unset, empty or not an absolute path counts as unset, so that
// nothing is ever saved relative to the current folder.
std::string user_folder(const char *variable, const char *fallback_below_home) {
  const char *value = g_getenv(variable);
  // The test is false for an empty string as well: with home /home/u, XDG_CACHE_HOME set to "" or
  // "cache" gives /home/u/.cache.
  if (value != nullptr && g_path_is_absolute(value)) return value;
  return std::string(yorb_get_homedir()) + fallback_below_home;
}

std::string make_user_folder(const char *variable, const char *fallback_below_home) {
  std::string folder = user_folder(variable, fallback_below_home);
  // A failure is only logged. The folder still enters the tables, so the other types and the
  // system folders stay usable.
  if (!yorb_mkdirhier(folder.c_str(), 0700, NULL))
    g_warning("Invalid %s directory `%s', program may behave incorrectly.", variable, folder.c_str());
  return folder;
}

void add_system_folders(std::vector<std::string> &list, const char *variable, const char *defaults,
                        const char *always) {
  auto absolute_parts = [](const char *text) {
    std::vector<std::string> parts;
    gchar **split = g_strsplit(text, ":", -1);
    for (gchar **part = split; *part != nullptr; ++part)
      if (g_path_is_absolute(*part)) parts.emplace_back(*part);
    g_strfreev(split);
    return parts;
  };
  const char *value = g_getenv(variable);
  std::vector<std::string> parts;
  if (value != nullptr) parts = absolute_parts(value);
  // With no usable entry the variable counts as unset.
  if (parts.empty()) parts = absolute_parts(defaults);
  list.insert(list.end(), parts.begin(), parts.end());
  // May repeat an earlier entry; normalise later keeps the first of the two.
  // XDG_DATA_DIRS="/opt/share:lib" adds /opt/share and then /usr/share, because the relative "lib"
  // is dropped.
  list.emplace_back(always);
}

std::string join(const std::string &folder, const char *name) {
  gchar *joined = g_build_filename(folder.c_str(), name, NULL);
  std::string result(joined);
  g_free(joined);
  return result;
}

// Strips trailing slashes before comparing and keeps the first of equal entries, so the search
// order survives: "/usr/share/", "/usr/local/share", "/usr/share" becomes /usr/share,
// /usr/local/share.
void normalise(std::vector<std::string> &list) {
  std::vector<std::string> out;
  for (std::string entry : list) {
    while (!entry.empty() && entry.back() == '/') entry.pop_back();
    if (entry.empty()) entry = "/";
    bool seen = false;
    for (const std::string &earlier : out) seen = seen || earlier == entry;
    if (!seen) out.push_back(std::move(entry));
  }
  list = std::move(out);
}

Tables *build_tables() {
  Tables *t = new Tables();
  const std::string home = yorb_get_homedir();

  t->save[YORB_RESOURCE_CACHE] = make_user_folder("XDG_CACHE_HOME", "/.cache");
  t->dirs[YORB_RESOURCE_CACHE].push_back(t->save[YORB_RESOURCE_CACHE]);
  t->save[YORB_RESOURCE_DATA] = make_user_folder("XDG_DATA_HOME", "/.local/share");
  t->dirs[YORB_RESOURCE_DATA].push_back(t->save[YORB_RESOURCE_DATA]);
  t->save[YORB_RESOURCE_CONFIG] = make_user_folder("XDG_CONFIG_HOME", "/.config");
  t->dirs[YORB_RESOURCE_CONFIG].push_back(t->save[YORB_RESOURCE_CONFIG]);

  // The data list must be complete before the icon and theme lists are derived from it below, or
  // the system folders would get no icons or themes entry.
  add_system_folders(t->dirs[YORB_RESOURCE_DATA], "XDG_DATA_DIRS", "/usr/share:/usr/local/share:/usr/share",
                     "/usr/share");
  add_system_folders(t->dirs[YORB_RESOURCE_CONFIG], "XDG_CONFIG_DIRS", "/etc/xdg:/etc/yorb4:/etc/xdg", "/etc/xdg");

  auto &icons = t->dirs[YORB_RESOURCE_ICONS];
  t->save[YORB_RESOURCE_ICONS] = join(t->save[YORB_RESOURCE_DATA], "icons");
  icons.push_back(t->save[YORB_RESOURCE_ICONS]);
  icons.push_back(join(home, ".icons"));
  for (const std::string &folder : t->dirs[YORB_RESOURCE_DATA]) icons.push_back(join(folder, "icons"));
  for (const char *fixed : {"/usr/share/pixmaps", "/usr/local/share/pixmaps", "/usr/share/share/pixmaps"})
    icons.emplace_back(fixed);

  auto &themes = t->dirs[YORB_RESOURCE_THEMES];
  t->save[YORB_RESOURCE_THEMES] = join(home, ".themes");
  themes.push_back(t->save[YORB_RESOURCE_THEMES]);
  for (const std::string &folder : t->dirs[YORB_RESOURCE_DATA]) themes.push_back(join(folder, "themes"));

  // Only the search lists are normalised; a save folder taken from a variable keeps any trailing
  // slash it came with.
  for (auto &list : t->dirs) normalise(list);
  return t;
}

Tables &get_tables() {
  // Threads that ask first wait for the one that builds, rather than building a table each.
  if (g_once_init_enter(&tables)) g_once_init_leave(&tables, reinterpret_cast<gsize>(build_tables()));
  // The table's address doubles as the once flag, which must not be zero. The table is not freed
  // and lives as long as the process.
  return *reinterpret_cast<Tables *>(tables);
}

gchar **to_strv(const std::vector<std::string> &list) {
  gchar **v = g_new(gchar *, list.size() + 1);
  for (size_t i = 0; i < list.size(); ++i) v[i] = g_strdup(list[i].c_str());
  v[list.size()] = nullptr;
  return v;
}

// Candidate paths of filename in the type's folders that exist with the right kind, in search order.
std::vector<std::string> lookup(YorbResourceType type, const gchar *filename, bool first_only) {
  std::vector<std::string> found;
  // A trailing slash asks for a folder: "apps/" matches only a directory, "apps" only a regular
  // file.
  GFileTest test = g_str_has_suffix(filename, "/") ? G_FILE_TEST_IS_DIR : G_FILE_TEST_IS_REGULAR;
  for (const std::string &folder : get_tables().dirs[type]) {
    std::string candidate = join(folder, filename);
    if (!g_file_test(candidate.c_str(), test)) continue;
    found.push_back(std::move(candidate));
    if (first_only) break;
  }
  return found;
}

void match_in(const std::string &folder, const std::string &prefix, std::string_view pattern,
              std::vector<std::string> &results) {
  if (pattern.empty() || pattern[0] == '/') return;
  DIR *dir = opendir(folder.c_str());
  if (dir == nullptr) return;

  std::string glob;
  std::string_view rest;
  bool want_dirs = false;
  size_t slash = pattern.find('/');
  if (slash != std::string_view::npos && slash + 1 < pattern.size()) {
    glob = pattern.substr(0, slash);
    rest = pattern.substr(slash + 1);
  } else if (slash != std::string_view::npos) {
    glob = pattern.substr(0, slash);
    want_dirs = true;
  } else {
    glob = pattern;
  }

  GPatternSpec *spec = g_pattern_spec_new(glob.c_str());
  std::vector<std::string> descents;
  while (struct dirent *entry = readdir(dir)) {
    const char *name = entry->d_name;
    // Other names that start with a dot do match a leading "*", unlike in a shell's default
    // globbing.
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    if (!g_pattern_spec_match_string(spec, name)) continue;
    std::string path = folder + "/" + name;
    if (!rest.empty()) {
      if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) match_in(path, prefix + name + "/", rest, descents);
    } else if (want_dirs) {
      if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) results.push_back(prefix + name + "/");
    } else if (g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) {
      results.push_back(prefix + name);
    }
  }
  g_pattern_spec_free(spec);
  closedir(dir);
  results.insert(results.end(), descents.begin(), descents.end());
}

}  // namespace

// clang-format off
gchar **yorb_resource_dirs(YorbResourceType type) {
  MK_RETURN_VAL_IF_FAIL(TYPE_VALID (type), NULL);
  return to_strv(get_tables().dirs[type]);
}

gchar *yorb_resource_lookup(YorbResourceType type, const gchar *filename) {
  MK_RETURN_VAL_IF_FAIL(TYPE_VALID (type), NULL);
  MK_RETURN_VAL_IF_FAIL(filename != NULL && strlen (filename) > 0, NULL);
  std::vector<std::string> found = lookup(type, filename, true);
  return found.empty() ? nullptr : g_strdup(found.front().c_str());
}

gchar **yorb_resource_lookup_all(YorbResourceType type, const gchar *filename) {
  MK_RETURN_VAL_IF_FAIL(TYPE_VALID (type), NULL);
  MK_RETURN_VAL_IF_FAIL(filename != NULL && strlen (filename) > 0, NULL);
  return to_strv(lookup(type, filename, false));
}

gchar **yorb_resource_match(YorbResourceType type, const gchar *pattern, gboolean unique) {
  MK_RETURN_VAL_IF_FAIL(TYPE_VALID (type), NULL);
  MK_RETURN_VAL_IF_FAIL(pattern != NULL, NULL);
  std::vector<std::string> results;
  // Results are relative to the type's folders, so a name present in two folders comes up twice.
  // With unique set only the first is kept, at its place in the search order.
  for (const std::string &folder : get_tables().dirs[type]) match_in(folder, "", pattern, results);
  if (unique) {
    std::vector<std::string> kept;
    for (std::string &result : results) {
      bool seen = false;
      for (const std::string &earlier : kept) seen = seen || earlier == result;
      if (!seen) kept.push_back(std::move(result));
    }
    results = std::move(kept);
  }
  return to_strv(results);
}

gchar **yorb_resource_match_custom(YorbResourceType type, gboolean unique, YorbMatchFunc func, gpointer user_data) {
  MK_RETURN_VAL_IF_FAIL(TYPE_VALID (type), NULL);
  MK_RETURN_VAL_IF_FAIL(func != NULL, NULL);
  (void)unique;
  (void)user_data;
  get_tables();
  // No caller needs a custom rule yet; the function is kept for the interface's completeness.
  return g_new0(gchar *, 1);
}

void yorb_resource_push_path(YorbResourceType type, const gchar *path) {
  MK_RETURN_IF_FAIL(TYPE_VALID (type));
  MK_RETURN_IF_FAIL(path != NULL);
  // Goes to the end, so it is searched last, and it is not normalised. Icon and theme lists were
  // derived when the table was built, so a pushed data path does not reach them.
  get_tables().dirs[type].emplace_back(path);
}

void yorb_resource_pop_path(YorbResourceType type) {
  MK_RETURN_IF_FAIL(TYPE_VALID (type));
  auto &list = get_tables().dirs[type];
  // Removes the last entry whatever its origin, so each pop must pair with an earlier push.
  if (!list.empty()) list.pop_back();
}

gchar *yorb_resource_save_location(YorbResourceType type, const gchar *relative, gboolean create) {
  MK_RETURN_VAL_IF_FAIL(TYPE_VALID (type), NULL);
  const std::string &base = get_tables().save[type];
  // Returns the base whatever create says. Building the table has tried to make the data,
  // configuration and cache folders, but not those for icons and themes.
  if (relative == NULL || *relative == '\0') return g_strdup(base.c_str());
  std::string path = join(base, relative);
  if (create) {
    std::string folder = path;
    // For "app/rc" only the parent "app" is made, leaving the file to the caller; for "app/rc/"
    // the whole path is a folder and is made.
    if (!g_str_has_suffix(relative, "/")) {
      gchar *parent = g_path_get_dirname(path.c_str());
      folder = parent;
      g_free(parent);
    }
    if (!yorb_mkdirhier(folder.c_str(), 0700, NULL)) return NULL;
  }
  return g_strdup(path.c_str());
}
// clang-format on
