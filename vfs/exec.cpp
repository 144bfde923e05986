#include "vfs/exec.h"

#include <glib/gi18n-lib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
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

// The value of the variable named at text[dollar] ("$NAME" or "${NAME}"), NULL when it is unset
// or the name is empty; *end is set past the reference.
const gchar *variable_at(std::string_view text, size_t dollar, size_t *end) {
  const bool braced = dollar + 1 < text.size() && text[dollar + 1] == '{';
  const size_t start = dollar + 1 + (braced ? 1 : 0);
  size_t stop = start;
  while (stop < text.size() && is_name_char(text[stop])) ++stop;
  const gchar *value = nullptr;
  if (stop > start) value = g_getenv(std::string(text.substr(start, stop - start)).c_str());
  if (braced && stop < text.size() && text[stop] == '}') ++stop;
  *end = stop;
  return value;
}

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
    case 'f':
      return collect(ex, Item::LOCAL, true, out, error);
    case 'F':
      return collect(ex, Item::LOCAL, false, out, error);
    case 'u':
      return collect(ex, Item::URI, true, out, error);
    case 'U':
      return collect(ex, Item::URI, false, out, error);
    case 'd':
      return collect(ex, Item::DIR, true, out, error);
    case 'D':
      return collect(ex, Item::DIR, false, out, error);
    case 'n':
      return collect(ex, Item::NAME, true, out, error);
    case 'N':
      return collect(ex, Item::NAME, false, out, error);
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

// "$NAME" and "${NAME}" become the variable's value (nothing when unset), a backslash takes the
// next character literally.
std::string expand_variables(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      if (i + 1 < text.size()) out += text[++i];
    } else if (c == '$') {
      size_t end = i;
      if (const gchar *value = variable_at(text, i, &end)) out += value;
      i = end - 1;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

namespace morvek {

namespace {

using Quoting = ShellLineBuilder::Quoting;

enum class Fed { WORD, BLANK, OPENED, CLOSED };

bool in_backticks(const Quoting &q) {
  return std::any_of(q.open.begin(), q.open.end(), [](const Quoting::Substitution &s) { return s.backtick; });
}

Fed open_substitution(Quoting &q, bool backtick, bool escaped) {
  q.open.push_back({q.mode, backtick, escaped, 0});
  q.mode = Quoting::PLAIN;
  return Fed::OPENED;
}

Fed close_substitution(Quoting &q) {
  q.mode = q.open.back().outside;
  q.open.pop_back();
  return Fed::CLOSED;
}

// Feeds one character of shell text to q; the characters it stands for in the word go to
// content. BLANK at a blank that ends a word, OPENED and CLOSED where a command substitution
// begins and ends.
Fed feed(Quoting &q, char c, std::string &content) {
  const bool dollar = std::exchange(q.dollar, false);
  if (q.escape) {
    q.escape = false;
    if (c == '\n') return Fed::WORD;
    if (q.mode == Quoting::DOUBLE && c != '"' && c != '\\' && c != '$' && c != '`') content += '\\';
    content += c;
    // Backticks take one level of backslashes away before their text is read, so an escaped
    // backtick there opens or closes a substitution inside it.
    if (c == '`' && q.substitutions && in_backticks(q)) {
      if (q.open.back().escaped) return close_substitution(q);
      return open_substitution(q, true, true);
    }
    return Fed::WORD;
  }
  // The end of backticks is found before their text is parsed, so quotes do not hide it.
  if (c == '`' && q.substitutions && in_backticks(q)) {
    content += c;
    // Substitutions opened inside the backticks end with them.
    bool closed_backticks;
    do {
      closed_backticks = q.open.back().backtick && !q.open.back().escaped;
      close_substitution(q);
    } while (!closed_backticks);
    return Fed::CLOSED;
  }
  switch (q.mode) {
    case Quoting::PLAIN:
    case Quoting::DOUBLE: {
      const bool plain = q.mode == Quoting::PLAIN;
      if (c == '\\') {
        q.escape = true;
        return Fed::WORD;
      }
      if (plain && c == '\'') {
        q.mode = Quoting::SINGLE;
        return Fed::WORD;
      }
      if (c == '"') {
        q.mode = plain ? Quoting::DOUBLE : Quoting::PLAIN;
        return Fed::WORD;
      }
      if (plain && (c == ' ' || c == '\t' || c == '\n')) return Fed::BLANK;
      content += c;
      if (!q.substitutions) return Fed::WORD;
      if (c == '$') {
        q.dollar = true;
      } else if (c == '(' && dollar) {
        return open_substitution(q, false, false);
      } else if (c == '`') {
        return open_substitution(q, true, false);
      } else if (plain && !q.open.empty() && !q.open.back().backtick) {
        if (c == '(') {
          ++q.open.back().parens;
        } else if (c == ')') {
          if (q.open.back().parens == 0) return close_substitution(q);
          --q.open.back().parens;
        }
      }
      return Fed::WORD;
    }
    case Quoting::SINGLE:
      if (c == '\'')
        q.mode = Quoting::PLAIN;
      else
        content += c;
      return Fed::WORD;
  }
  return Fed::WORD;
}

// text as it has to stand inside the given number of backticks to be read back as text.
std::string through_backticks(std::string text, size_t levels) {
  for (size_t i = 0; i < levels; ++i) {
    std::string out;
    for (char c : text) {
      if (c == '\\' || c == '`' || c == '$') out += '\\';
      out += c;
    }
    text = std::move(out);
  }
  return text;
}

size_t backtick_levels(const Quoting &q) {
  return size_t(std::count_if(q.open.begin(), q.open.end(), [](const Quoting::Substitution &s) { return s.backtick; }));
}

// value as the text that reads back as value inside a region of the given mode; PLAIN gives a
// single-quoted word.
std::string quote_for(Quoting::Mode mode, std::string_view value) {
  std::string out;
  switch (mode) {
    case Quoting::PLAIN: {
      GCharPtr quoted(g_shell_quote(std::string(value).c_str()));
      out = quoted.get();
      break;
    }
    case Quoting::SINGLE:
      for (char c : value) {
        if (c == '\'')
          out += "'\\''";
        else
          out += c;
      }
      break;
    case Quoting::DOUBLE:
      for (char c : value) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
        out += c;
      }
      break;
  }
  return out;
}

std::string quote_all(Quoting::Mode mode, const std::vector<std::string> &values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ' ';
    out += quote_for(mode, values[i]);
  }
  return out;
}

}  // namespace

void ShellLineBuilder::append(char c) {
  const size_t at = line_.size();
  line_ += c;
  // The characters a backslash pair stands for start where the backslash does.
  const size_t origin = outer_.escape ? outer_.escape_at : at;
  const bool was_escape = outer_.escape;
  std::string content;
  const Fed fed = feed(outer_, c, content);
  if (!was_escape && outer_.escape) outer_.escape_at = at;
  if (fed == Fed::BLANK) {
    if (!word_.empty()) previous_word_ = std::move(word_);
    word_.clear();
    inner_ = Quoting();
    return;
  }
  // A substitution's words are a line of their own; its output joins the word it stands in.
  if (fed == Fed::OPENED) {
    // The "$" of "$(" belongs to the substitution, which a further shell never sees.
    inner_.dollar = false;
    outside_.push_back({inner_, std::move(word_), std::move(previous_word_)});
    word_.clear();
    previous_word_.clear();
    inner_ = Quoting();
    return;
  }
  if (fed == Fed::CLOSED) {
    while (outside_.size() > outer_.open.size()) {
      inner_ = std::move(outside_.back().inner);
      word_ = std::move(outside_.back().word) + '%';
      previous_word_ = std::move(outside_.back().previous_word);
      outside_.pop_back();
    }
    return;
  }
  std::string ignored;
  for (char k : content) {
    word_ += k;
    const bool inner_was_escape = inner_.escape;
    feed(inner_, k, ignored);
    if (!inner_was_escape && inner_.escape) inner_.escape_at = origin;
  }
}

void ShellLineBuilder::append(std::string_view text) {
  for (char c : text) append(c);
}

void ShellLineBuilder::append_values(const std::vector<std::string> &values) {
  // A shell's "-c" takes the script, also at the end of a cluster of short options ("-ec").
  const bool after_c =
      previous_word_.size() >= 2 && previous_word_.front() == '-' && previous_word_.back() == 'c' &&
      std::all_of(previous_word_.begin() + 1, previous_word_.end(), [](char c) { return g_ascii_isalpha(c); });
  const bool script = outer_.mode != Quoting::PLAIN && (kind_ == Kind::ARGUMENTS || after_c);
  if (outer_.escape) {
    line_.resize(outer_.escape_at);
    outer_.escape = false;
  } else if (script && inner_.escape) {
    line_.resize(inner_.escape_at);
    inner_.escape = false;
    if (!word_.empty()) word_.pop_back();
  }
  outer_.dollar = inner_.dollar = false;
  if (values.empty()) return;
  if (!script) {
    line_ += through_backticks(quote_all(outer_.mode, values), backtick_levels(outer_));
  } else {
    // Quoted for the shell that runs the region, then escaped for the region itself.
    line_ += through_backticks(
        quote_for(outer_.mode, through_backticks(quote_all(inner_.mode, values), backtick_levels(inner_))),
        backtick_levels(outer_));
  }
  // What a value holds is never a word of the template.
  word_ += '%';
}

}  // namespace morvek

gchar *_morvek_vfs_exec_expand_variables(const gchar *text) {
  MK_RETURN_VAL_IF_FAIL(text != NULL, NULL);
  return g_strdup(expand_variables(text).c_str());
}

gboolean _morvek_vfs_exec_parse(const gchar *exec, gboolean expand_env, GList *path_list, const gchar *icon,
                                const gchar *name, const gchar *desktop_file, gboolean needs_terminal, gint *argc,
                                gchar ***argv, GError **error) {
  MK_RETURN_VAL_IF_FAIL(exec != NULL, FALSE);
  MK_RETURN_VAL_IF_FAIL(argv != NULL, FALSE);
  MK_RETURN_VAL_IF_FAIL(error == NULL || *error == NULL, FALSE);

  Expansion ex{{}, icon, name, desktop_file};
  for (GList *lp = path_list; lp; lp = lp->next) ex.files.emplace_back(static_cast<MorvekVfsPath *>(lp->data));

  morvek::ShellLineBuilder line(morvek::ShellLineBuilder::Kind::ARGUMENTS);
  std::string_view text(exec);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 1 == text.size()) {
        line.append('%');
      } else if (text[++i] == '%') {
        line.append('%');
      } else {
        std::vector<std::string> values;
        if (!values_of(ex, text[i], values, error)) return FALSE;
        line.append_values(values);
      }
    } else if (expand_env && c == '\\') {
      if (i + 1 < text.size()) line.append(text[++i]);
    } else if (expand_env && c == '$') {
      size_t end = i;
      if (const gchar *value = variable_at(text, i, &end)) line.append(value);
      i = end - 1;
    } else {
      line.append(c);
    }
  }

  gchar **words_raw = nullptr;
  if (!g_shell_parse_argv(line.line().c_str(), nullptr, &words_raw, error)) return FALSE;
  GStrvPtr words(words_raw);

  std::vector<std::string> result;
  if (needs_terminal) {
    GStrvPtr prefix(_morvek_vfs_mime_handler_get_terminal_prefix());
    for (gchar **p = prefix.get(); p && *p; ++p) result.emplace_back(*p);
  }
  for (gchar **w = words.get(); *w; ++w) result.emplace_back(*w);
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
  g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, (message && *message) ? message : _("Unknown error"));
  return FALSE;
}
