#include "vfs/extra-resource.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "util/check.h"

namespace {

constexpr const char *kConfigured[EXTRA_RESOURCE_N_INSTALL_DIRS] = {
    "/usr", "/usr/bin", "/usr/lib", "/usr/libexec", "/usr/share", "/etc", "/usr/share/locale", "/usr/lib/quembritx-1",
};
constexpr const char *kVariables[EXTRA_RESOURCE_N_INSTALL_DIRS] = {
    "QUEMBRIT_PREFIXDIR", "QUEMBRIT_BINDIR",     "QUEMBRIT_LIBDIR",    "QUEMBRIT_LIBEXECDIR",
    "QUEMBRIT_DATADIR",   "QUEMBRIT_SYSCONFDIR", "QUEMBRIT_LOCALEDIR", "QUEMBRIT_MORVEKXDIR",
};
constexpr guint kResourceTypes = 5;

// Everything is computed on the main thread during start-up and only read afterwards, so no lock.
struct State {
  bool initialised = false;
  gchar *argv0 = nullptr;
  ExtraResourceInstallDir init_kind = EXTRA_RESOURCE_PREFIX_DIR;
  bool runtime_done = false;
  gchar *runtime_dir = nullptr;
  ExtraResourceInstallDir runtime_kind = EXTRA_RESOURCE_PREFIX_DIR;
  gchar *dirs[EXTRA_RESOURCE_N_INSTALL_DIRS] = {};
  gchar *configured[EXTRA_RESOURCE_N_INSTALL_DIRS] = {};
  bool program_path_set = false;
  gchar *program_path = nullptr;
  std::vector<std::string> extra[kResourceTypes];
};

State &state() {
  // Deliberately leaked: the folders are handed out as borrowed strings for the life of the process.
  static State *s = new State();
  return *s;
}

bool kind_valid(ExtraResourceInstallDir kind) { return guint(kind) < EXTRA_RESOURCE_N_INSTALL_DIRS; }

#define TYPE_VALID(type) (guint(type) < kResourceTypes)

// The target of /proc/self/exe. A target that does not fit into 128 KiB cannot be a real file name
// and leaves the process in a state it cannot describe itself in, so the process ends.
gchar *read_self_exe() {
  gsize size = 256;
  for (;;) {
    gchar *buffer = static_cast<gchar *>(g_try_malloc(size));
    if (!buffer) exit(1);
    ssize_t n = readlink("/proc/self/exe", buffer, size);
    if (n < 0) {
      g_free(buffer);
      return nullptr;
    }
    if (gsize(n) < size) {
      buffer[n] = '\0';
      return buffer;
    }
    g_free(buffer);
    if (size >= 131072) exit(1);
    size *= 2;
  }
}

// The text before the last '/'; the file itself when there is none. A file directly in the root
// lies in "/", not in the empty folder.
std::string dir_part(std::string_view file) {
  auto slash = file.rfind('/');
  if (slash == std::string_view::npos) return std::string(file);
  if (slash == 0) return "/";
  return std::string(file.substr(0, slash));
}

std::string_view last_component(std::string_view file) {
  auto slash = file.rfind('/');
  return slash == std::string_view::npos ? file : file.substr(slash + 1);
}

// Components of a canonical folder, the root of an absolute one counting as the first component "/".
std::vector<std::string> components(std::string_view folder) {
  std::vector<std::string> out;
  if (!folder.empty() && folder[0] == '/') out.emplace_back("/");
  size_t start = 0;
  while (start <= folder.size()) {
    size_t end = folder.find('/', start);
    if (end == std::string_view::npos) end = folder.size();
    std::string_view part = folder.substr(start, end - start);
    if (part == "..") {
      if (!out.empty() && out.back() != "/") out.pop_back();
    } else if (!part.empty() && part != ".") {
      out.emplace_back(part);
    }
    start = end + 1;
  }
  return out;
}

std::string join_components(const std::vector<std::string> &parts, size_t count) {
  std::string out;
  size_t i = 0;
  bool absolute = count > 0 && parts[0] == "/";
  if (absolute) {
    out = "/";
    i = 1;
  }
  for (; i < count; i++) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += parts[i];
  }
  if (out.empty()) out = ".";
  return out;
}

const gchar *configured_canonical(ExtraResourceInstallDir kind) {
  State &s = state();
  if (!s.configured[kind]) s.configured[kind] = _extra_resource_canonical_dir(kConfigured[kind]);
  return s.configured[kind];
}

void compute_runtime_dir() {
  State &s = state();
  if (s.runtime_done) return;
  s.runtime_done = true;
  const gchar *prefix = g_getenv("QUEMBRIT_PREFIX");
  if (prefix && !*prefix) prefix = nullptr;
  gchar *self = prefix ? nullptr : read_self_exe();
  s.runtime_dir =
      _extra_resource_choose_runtime_dir(prefix, self, s.argv0, g_getenv("_"), s.init_kind, &s.runtime_kind);
  g_free(self);
}

// Appends b to a, dropping every string equal to an earlier one; a missing vector leaves the other
// one untouched.
gchar **join_vectors(gchar **a, gchar **b) {
  if (!a) return b;
  if (!b) return a;
  GPtrArray *out = g_ptr_array_new();
  auto take = [out](gchar **v) {
    for (gchar **p = v; *p; p++) {
      bool seen = false;
      for (guint i = 0; i < out->len && !seen; i++) seen = strcmp(static_cast<gchar *>(out->pdata[i]), *p) == 0;
      if (seen)
        g_free(*p);
      else
        g_ptr_array_add(out, *p);
    }
    g_free(v);
  };
  take(a);
  take(b);
  g_ptr_array_add(out, nullptr);
  return reinterpret_cast<gchar **>(g_ptr_array_free(out, FALSE));
}

gchar **to_vector(const std::vector<std::string> &list) {
  gchar **v = g_new0(gchar *, list.size() + 1);
  for (size_t i = 0; i < list.size(); i++) v[i] = g_strndup(list[i].data(), list[i].size());
  return v;
}

bool matches_kind(const std::string &path, bool want_dir) {
  return g_file_test(path.c_str(), want_dir ? G_FILE_TEST_IS_DIR : G_FILE_TEST_IS_REGULAR);
}

std::string candidate(const std::string &folder, const gchar *name) {
  gchar *joined = g_build_filename(folder.c_str(), name, nullptr);
  std::string out(joined);
  g_free(joined);
  return out;
}

// The recursive glob match of the XDG lookup, over one folder: a trailing '/' in the last
// component asks for directories, anything else for regular files.
void match_in_folder(const std::string &folder, const std::string &prefix, const char *pattern,
                     std::vector<std::string> &results) {
  if (!*pattern || *pattern == '/') return;
  GDir *dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (!dir) return;
  const char *slash = strchr(pattern, '/');
  std::string glob;
  const char *rest = nullptr;
  bool want_dir = false;
  if (slash && slash[1]) {
    glob.assign(pattern, slash);
    rest = slash + 1;
  } else {
    glob = pattern;
    if (!glob.empty() && glob.back() == '/') {
      glob.pop_back();
      want_dir = true;
    }
  }
  GPatternSpec *spec = g_pattern_spec_new(glob.c_str());
  std::vector<std::string> descents;
  while (const gchar *name = g_dir_read_name(dir)) {
    if (!g_pattern_spec_match_string(spec, name)) continue;
    std::string path = folder + "/" + name;
    if (rest) {
      if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) match_in_folder(path, prefix + name + "/", rest, descents);
    } else if (matches_kind(path, want_dir)) {
      results.push_back(prefix + name + (want_dir ? "/" : ""));
    }
  }
  g_pattern_spec_free(spec);
  g_dir_close(dir);
  results.insert(results.end(), descents.begin(), descents.end());
}

void drop_duplicates(std::vector<std::string> &list) {
  std::vector<std::string> out;
  for (auto &s : list) {
    bool seen = false;
    for (auto &o : out) seen = seen || o == s;
    if (!seen) out.push_back(std::move(s));
  }
  list = std::move(out);
}

}  // namespace

const gchar *_extra_resource_configured_dir(ExtraResourceInstallDir kind) {
  MK_RETURN_VAL_IF_FAIL(kind_valid(kind), nullptr);
  return kConfigured[kind];
}

gchar *_extra_resource_canonical_dir(const gchar *folder) {
  MK_RETURN_VAL_IF_FAIL(folder != NULL, nullptr);
  auto parts = components(folder);
  return g_strdup(join_components(parts, parts.size()).c_str());
}

gchar *_extra_resource_compute_dir(const gchar *runtime_dir, ExtraResourceInstallDir runtime_kind,
                                   ExtraResourceInstallDir wanted) {
  MK_RETURN_VAL_IF_FAIL(runtime_dir != NULL, nullptr);
  MK_RETURN_VAL_IF_FAIL(kind_valid(runtime_kind) && kind_valid(wanted), nullptr);
  auto r = components(runtime_dir);
  auto da = components(configured_canonical(runtime_kind));
  auto dk = components(configured_canonical(wanted));
  size_t shared = 0;
  while (shared < da.size() && shared < dk.size() && da[shared] == dk[shared]) shared++;
  // A run-time folder shallower than the configured one cannot lose more than it has: it keeps its
  // root (an absolute folder) or nothing (a relative one).
  long keep = long(r.size()) - long(da.size() - shared);
  long floor = (!r.empty() && r[0] == "/") ? 1 : 0;
  if (keep < floor) keep = floor;
  std::vector<std::string> out(r.begin(), r.begin() + keep);
  out.insert(out.end(), dk.begin() + shared, dk.end());
  return g_strdup(join_components(out, out.size()).c_str());
}

gchar *_extra_resource_choose_runtime_dir(const gchar *prefix_env, const gchar *self_exe, const gchar *argv0,
                                          const gchar *underscore, ExtraResourceInstallDir given_kind,
                                          ExtraResourceInstallDir *kind_out) {
  std::string folder;
  ExtraResourceInstallDir kind = given_kind;
  if (!prefix_env && self_exe) {
    folder = dir_part(self_exe);
  } else if (prefix_env) {
    folder = prefix_env;
    kind = EXTRA_RESOURCE_PREFIX_DIR;
  } else if (argv0 && strchr(argv0, '/')) {
    folder = dir_part(argv0);
  } else if (argv0 && underscore && strchr(underscore, '/') && last_component(underscore) == last_component(argv0)) {
    folder = dir_part(underscore);
  } else {
    folder = "/usr";
    kind = EXTRA_RESOURCE_PREFIX_DIR;
  }
  // A relative folder would change meaning with every change of the working folder, and children are
  // often started elsewhere; pin it to the folder the process started in.
  if (folder.empty() || folder[0] != '/') {
    gchar *cwd = g_get_current_dir();
    folder = std::string(cwd) + "/" + folder;
    g_free(cwd);
  }
  if (kind_out) *kind_out = kind;
  return _extra_resource_canonical_dir(folder.c_str());
}

const gchar *extra_resource_get_install_dir(ExtraResourceInstallDir kind) {
  MK_RETURN_VAL_IF_FAIL(kind_valid(kind), nullptr);
  State &s = state();
  if (!s.dirs[kind]) {
    compute_runtime_dir();
    s.dirs[kind] = _extra_resource_compute_dir(s.runtime_dir, s.runtime_kind, kind);
    g_setenv(kVariables[kind], s.dirs[kind], TRUE);
  }
  return s.dirs[kind];
}

void extra_resource_init(const gchar *argv0, ExtraResourceInstallDir kind) {
  MK_RETURN_IF_FAIL(kind_valid(kind));
  State &s = state();
  if (s.initialised) return;
  s.initialised = true;
  s.argv0 = g_strdup(argv0);
  s.init_kind = kind;
  for (int k = 0; k < EXTRA_RESOURCE_N_INSTALL_DIRS; k++) extra_resource_get_install_dir(ExtraResourceInstallDir(k));

  // Installed in the system prefix, the program's folders are the system's and already searched.
  if (strcmp(s.dirs[EXTRA_RESOURCE_PREFIX_DIR], "/usr") == 0) return;
  const std::string data = s.dirs[EXTRA_RESOURCE_DATA_DIR];
  const std::string sysconf = s.dirs[EXTRA_RESOURCE_SYSCONF_DIR];
  // The user's folders go first so that the user's files keep precedence over the program's own.
  auto push_user = [](YorbResourceType type) {
    if (gchar *user = yorb_resource_save_location(type, nullptr, FALSE)) {
      extra_resource_push_path(type, user);
      g_free(user);
    }
  };
  push_user(YORB_RESOURCE_DATA);
  extra_resource_push_path(YORB_RESOURCE_DATA, data.c_str());
  push_user(YORB_RESOURCE_CONFIG);
  extra_resource_push_path(YORB_RESOURCE_CONFIG, (sysconf + "/xdg").c_str());
  push_user(YORB_RESOURCE_ICONS);
  extra_resource_push_path(YORB_RESOURCE_ICONS, (data + "/icons").c_str());
  push_user(YORB_RESOURCE_THEMES);
  extra_resource_push_path(YORB_RESOURCE_THEMES, (data + "/themes").c_str());
}

void extra_resource_set_program_path(const gchar *argv0) {
  State &s = state();
  if (s.program_path_set) return;
  s.program_path_set = true;
  s.program_path = read_self_exe();
  if (s.program_path) return;
  if (argv0 && strchr(argv0, '/'))
    s.program_path = g_canonicalize_filename(argv0, nullptr);
  else
    s.program_path = g_strdup(argv0 ? argv0 : "Quembrit");
}

const gchar *extra_resource_get_program_path(void) {
  State &s = state();
  if (!s.program_path) {
    s.program_path = g_build_filename(extra_resource_get_install_dir(EXTRA_RESOURCE_BIN_DIR), "Quembrit", nullptr);
    s.program_path_set = true;
  }
  return s.program_path;
}

// clang-format off
// The expressions are written as the critical messages must name them.
void extra_resource_push_path(YorbResourceType type, const gchar *path) {
  MK_RETURN_IF_FAIL(TYPE_VALID (type));
  MK_RETURN_IF_FAIL(path != NULL);
  state().extra[type].emplace_back(path);
}

gchar *extra_resource_lookup(YorbResourceType type, const gchar *filename) {
  MK_RETURN_VAL_IF_FAIL(TYPE_VALID (type), nullptr);
  MK_RETURN_VAL_IF_FAIL(filename != NULL && strlen (filename) > 0, nullptr);
  // clang-format on
  const bool want_dir = filename[strlen(filename) - 1] == '/';
  for (const auto &folder : state().extra[type]) {
    std::string path = candidate(folder, filename);
    if (matches_kind(path, want_dir)) return g_strdup(path.c_str());
  }
  return yorb_resource_lookup(type, filename);
}

// clang-format off
gchar **extra_resource_lookup_all(YorbResourceType type, const gchar *filename) {
  MK_RETURN_VAL_IF_FAIL(TYPE_VALID (type), nullptr);
  MK_RETURN_VAL_IF_FAIL(filename != NULL && strlen (filename) > 0, nullptr);
  // clang-format on
  const auto &extra = state().extra[type];
  gchar **own = nullptr;
  if (!extra.empty()) {
    const bool want_dir = filename[strlen(filename) - 1] == '/';
    std::vector<std::string> found;
    for (const auto &folder : extra) {
      std::string path = candidate(folder, filename);
      if (matches_kind(path, want_dir)) found.push_back(std::move(path));
    }
    own = to_vector(found);
  }
  return join_vectors(own, yorb_resource_lookup_all(type, filename));
}

// clang-format off
gchar **extra_resource_match(YorbResourceType type, const gchar *pattern, gboolean unique) {
  MK_RETURN_VAL_IF_FAIL(TYPE_VALID (type), nullptr);
  MK_RETURN_VAL_IF_FAIL(pattern != NULL, nullptr);
  // clang-format on
  const auto &extra = state().extra[type];
  gchar **own = nullptr;
  if (!extra.empty()) {
    std::vector<std::string> found;
    for (const auto &folder : extra) match_in_folder(folder, "", pattern, found);
    if (unique) drop_duplicates(found);
    own = to_vector(found);
  }
  return join_vectors(own, yorb_resource_match(type, pattern, unique));
}

// clang-format off
gchar **extra_resource_dirs(YorbResourceType type) {
  MK_RETURN_VAL_IF_FAIL(TYPE_VALID (type), nullptr);
  // clang-format on
  const auto &extra = state().extra[type];
  return join_vectors(extra.empty() ? nullptr : to_vector(extra), yorb_resource_dirs(type));
}
