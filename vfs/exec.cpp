#include "vfs/exec.h"

#include <glib/gi18n-lib.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "util/check.h"
#include "util/ref-ptr.h"
#include "vfs/internal-command.h"
#include "vfs/mime-handler.h"
#include "vfs/path.h"

using morvek::GCharPtr;
using morvek::GErrorPtr;
using morvek::GStrvPtr;

namespace {

bool is_name_char(char c) { return g_ascii_isalnum(c) || c == '_'; }

// The lazily translated facts about one file that the field codes need. A file whose local form
// cannot be made fails only the codes that need it.
struct FileFacts {
  explicit FileFacts(MorvekVfsPath *p) : path(p) {}
  MorvekVfsPath *path;
  bool local_done = false;
  GCharPtr local;

  const gchar *local_path(GError **error) {
    if (!local_done) {
      local.reset(morvek_vfs_path_translate_dup_string(path, MORVEK_VFS_PATH_SCHEME_FILE, error));
      if (!local) return nullptr;
      local_done = true;
    }
    return local.get();
  }
};

struct Expansion {
  std::vector<FileFacts> files;
  const gchar *icon;
  const gchar *name;
  const gchar *desktop_file;
};

enum class Item { LOCAL, URI, DIR, NAME };

// One field value per file; files without a parent are skipped for DIR.
bool collect(Expansion &ex, Item item, bool first_only, std::vector<std::string> &out, GError **error) {
  for (auto &file : ex.files) {
    switch (item) {
      case Item::LOCAL: {
        const gchar *local = file.local_path(error);
        if (!local) return false;
        out.emplace_back(local);
        break;
      }
      case Item::URI: {
        GCharPtr uri(morvek_vfs_path_dup_uri(file.path));
        if (uri) out.emplace_back(uri.get());
        break;
      }
      case Item::DIR: {
        if (morvek_vfs_path_is_root(file.path)) break;
        const gchar *local = file.local_path(error);
        if (!local) return false;
        GCharPtr dir(g_path_get_dirname(local));
        out.emplace_back(dir.get());
        break;
      }
      case Item::NAME:
        out.emplace_back(morvek_vfs_path_get_name(file.path));
        break;
    }
    if (first_only) break;
  }
  return true;
}

// The values that the code stands for: a list for the plural codes, at most one value otherwise.
// Unknown codes stand for nothing.
bool values_of(Expansion &ex, char code, std::vector<std::string> &out, GError **error) {
  switch (code) {
    case 'f': return collect(ex, Item::LOCAL, true, out, error);
    case 'F': return collect(ex, Item::LOCAL, false, out, error);
    case 'u': return collect(ex, Item::URI, true, out, error);
    case 'U': return collect(ex, Item::URI, false, out, error);
    case 'd': return collect(ex, Item::DIR, true, out, error);
    case 'D': return collect(ex, Item::DIR, false, out, error);
    case 'n': return collect(ex, Item::NAME, true, out, error);
    case 'N': return collect(ex, Item::NAME, false, out, error);
    case 'i':
      if (ex.icon && *ex.icon) {
        out.emplace_back("--icon");
        out.emplace_back(ex.icon);
      }
      return true;
    case 'c':
      if (ex.name) out.emplace_back(ex.name);
      return true;
    case 'k':
      if (ex.desktop_file) out.emplace_back(ex.desktop_file);
      return true;
    default:
      return true;
  }
}

// Replaces the field codes of one word of the split template. A word that is exactly one code
// becomes as many words as the code has values, so a file name is always exactly one argument;
// a code within a word is replaced inside it (several values joined by blanks).
bool expand_word(Expansion &ex, std::string_view word, std::vector<std::string> &argv, GError **error) {
  if (word.size() == 2 && word[0] == '%' && word[1] != '%') {
    return values_of(ex, word[1], argv, error);
  }

  std::string result;
  bool had_code = false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '%') {
      result += word[i];
    } else if (i + 1 == word.size()) {
      result += '%';
    } else if (word[++i] == '%') {
      result += '%';
    } else {
      had_code = true;
      std::vector<std::string> values;
      if (!values_of(ex, word[i], values, error)) return false;
      for (size_t v = 0; v < values.size(); ++v) {
        if (v > 0) result += ' ';
        result += values[v];
      }
    }
  }
  // A word made only of codes that stand for nothing disappears, as it would in a shell.
  if (!(had_code && result.empty())) argv.push_back(std::move(result));
  return true;
}

// "$NAME" and "${NAME}" become the variable's value (nothing when unset), a backslash takes the
// next character literally. With keep_field_codes, field codes pass through untouched and every
// other "%" is doubled, so that a value can never turn into a field code.
std::string expand_variables(std::string_view text, bool keep_field_codes) {
  std::string out;
  auto literal = [&](char c) {
    // A "%" that came from a value or an escape is not a field code.
    if (keep_field_codes && c == '%') out += '%';
    out += c;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (keep_field_codes && c == '%') {
      out += c;
      if (i + 1 < text.size()) out += text[++i];
    } else if (c == '\\') {
      if (i + 1 < text.size()) literal(text[++i]);
    } else if (c == '$') {
      bool braced = i + 1 < text.size() && text[i + 1] == '{';
      size_t start = i + 1 + (braced ? 1 : 0);
      size_t end = start;
      while (end < text.size() && is_name_char(text[end])) ++end;
      if (end > start) {
        std::string name(text.substr(start, end - start));
        if (const gchar *value = g_getenv(name.c_str())) {
          for (const gchar *p = value; *p; ++p) literal(*p);
        }
      }
      if (braced && end < text.size() && text[end] == '}') ++end;
      i = end - 1;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

gchar *_morvek_vfs_exec_expand_variables(const gchar *text) {
  MK_RETURN_VAL_IF_FAIL(text != NULL, NULL);
  return g_strdup(expand_variables(text, false).c_str());
}

gboolean _morvek_vfs_exec_parse(const gchar *exec, gboolean expand_env, GList *path_list, const gchar *icon,
                                const gchar *name, const gchar *desktop_file, gboolean needs_terminal, gint *argc,
                                gchar ***argv, GError **error) {
  MK_RETURN_VAL_IF_FAIL(exec != NULL, FALSE);
  MK_RETURN_VAL_IF_FAIL(argv != NULL, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);

  std::string line = expand_env ? expand_variables(exec, true) : std::string(exec);

  // Split first, so that what the field codes bring in is never split or interpreted again.
  gchar **words_raw = nullptr;
  if (!g_shell_parse_argv(line.c_str(), nullptr, &words_raw, error)) return FALSE;
  GStrvPtr words(words_raw);

  Expansion ex{{}, icon, name, desktop_file};
  for (GList *lp = path_list; lp; lp = lp->next) ex.files.emplace_back(static_cast<MorvekVfsPath *>(lp->data));

  std::vector<std::string> result;
  if (needs_terminal) {
    GStrvPtr prefix(_morvek_vfs_mime_handler_get_terminal_prefix());
    for (gchar **p = prefix.get(); p && *p; ++p) result.emplace_back(*p);
  }
  for (gchar **w = words.get(); *w; ++w) {
    if (!expand_word(ex, *w, result, error)) return FALSE;
  }
  if (result.empty()) {
    g_set_error_literal(error, G_SHELL_ERROR, G_SHELL_ERROR_EMPTY_STRING,
                        _("Text was empty (or contained only whitespace)"));
    return FALSE;
  }

  gchar **vector = g_new0(gchar *, result.size() + 1);
  for (size_t i = 0; i < result.size(); ++i) vector[i] = g_strdup(result[i].c_str());
  if (argc) *argc = static_cast<gint>(result.size());
  *argv = vector;
  return TRUE;
}

gboolean _morvek_vfs_exec_on_screen(GdkScreen *screen, const gchar *working_directory, gchar **argv, gchar **envp,
                                    GSpawnFlags flags, gboolean startup_notify, const gchar *icon_name,
                                    GError **error) {
  MK_RETURN_VAL_IF_FAIL(screen == NULL || GDK_IS_SCREEN(screen), FALSE);
  MK_RETURN_VAL_IF_FAIL(argv != NULL && argv[0] != NULL, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);
  (void)startup_notify;
  (void)icon_name;

  if (!screen) screen = gdk_screen_get_default();

  GStrvPtr own_env;
  if (!envp) {
    own_env.reset(g_get_environ());
    envp = own_env.get();
  }

  // The child must appear on the given screen and must not take over our startup notification.
  std::vector<gchar *> env;
  for (gchar **e = envp; *e; ++e) {
    if (g_str_has_prefix(*e, "DESKTOP_STARTUP_ID") || g_str_has_prefix(*e, "DISPLAY")) continue;
    env.push_back(*e);
  }
  GCharPtr display;
  if (screen) {
    GCharPtr name(gdk_screen_make_display_name(screen));
    display.reset(g_strconcat("DISPLAY=", name.get(), nullptr));
    env.push_back(display.get());
  }
  env.push_back(nullptr);

  return morvek_vfs_internal_command_spawn_on_screen(screen, working_directory, argv, env.data(), flags, nullptr,
                                                     error);
}

gboolean morvek_vfs_exec_sync(const gchar *command_fmt, GError **error, ...) {
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);
  MK_RETURN_VAL_IF_FAIL(command_fmt != NULL, FALSE);

  va_list args;
  va_start(args, error);
  GCharPtr command(g_strdup_vprintf(command_fmt, args));
  va_end(args);

  gchar *err_out = nullptr;
  gint status = 0;
  if (!g_spawn_command_line_sync(command.get(), nullptr, &err_out, &status, error)) return FALSE;
  GCharPtr err_text(err_out);

  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return TRUE;

  gchar *message = err_text ? g_strstrip(err_text.get()) : nullptr;
  if (message) {
    size_t len = strlen(message);
    while (len > 0 && message[len - 1] == '.') message[--len] = '\0';
  }
  g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
                      (message && *message) ? message : _("Unknown error"));
  return FALSE;
}
