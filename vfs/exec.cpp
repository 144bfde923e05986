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
using Frame = Quoting::Frame;
using Case = Frame::Case;
using Part = Frame::Part;
using Delimiter = Frame::Delimiter;

enum class Fed { WORD, BLANK, OPENED, CLOSED };

size_t backtick_levels(const Quoting &q) {
  return size_t(std::count_if(q.frames.begin(), q.frames.end(), [](const Frame &f) { return f.backtick; }));
}

bool opens_substitution(const Frame &f) {
  return (f.kind == Frame::COMMAND && f.substitution) || (f.kind == Frame::ARITHMETIC && f.dollar_form);
}

size_t substitution_depth(const Quoting &q) {
  return size_t(std::count_if(q.frames.begin(), q.frames.end(), opens_substitution));
}

void push(Quoting &q, Frame::Kind kind) {
  q.frames.emplace_back();
  q.frames.back().kind = kind;
}

// A here-document's delimiter is taken as text, never expanded: shells differ on one that holds
// an expansion.
void check_not_in_delimiter(Quoting &q) {
  for (auto it = q.frames.rbegin(); it != q.frames.rend(); ++it)
    if (it->kind == Frame::COMMAND) {
      if (it->delimiter_next != Delimiter::NONE) q.confused = true;
      return;
    }
}

Fed open_substitution(Quoting &q, bool backtick) {
  check_not_in_delimiter(q);
  const Frame &outside = q.frames.back();
  const bool in_double = outside.kind == Frame::DOUBLE || (outside.kind == Frame::BRACE && outside.in_double);
  if (q.frames.back().kind == Frame::HERE_DOCUMENT) q.frames.back().line_dead = true;
  push(q, Frame::COMMAND);
  Frame &f = q.frames.back();
  f.substitution = true;
  f.backtick = backtick;
  f.backtick_in_double = backtick && in_double;
  f.fresh = !backtick;
  return Fed::OPENED;
}

void open_brace(Quoting &q) {
  check_not_in_delimiter(q);
  const Frame &outside = q.frames.back();
  const bool in_double = outside.kind == Frame::DOUBLE || outside.kind == Frame::HERE_DOCUMENT ||
                         (outside.kind == Frame::BRACE && outside.in_double);
  if (q.frames.back().kind == Frame::HERE_DOCUMENT) q.frames.back().line_dead = true;
  push(q, Frame::BRACE);
  q.frames.back().in_double = in_double;
}

// Where the shell expands: a "$" may begin an expansion, which the next character ("(" or "{")
// opens, and a backtick opens a substitution wherever it stands.
Fed begin_expansion(Quoting &q, char c, bool dollar) {
  if (c == '$') {
    q.dollar = true;
  } else if (c == '(' && dollar) {
    return open_substitution(q, false);
  } else if (c == '{' && dollar) {
    open_brace(q);
  } else if (c == '`') {
    return open_substitution(q, true);
  }
  return Fed::WORD;
}

// Pops the frames from index `first` on: a substitution ends.
Fed close_frames(Quoting &q, size_t first) {
  while (q.frames.size() > first && q.frames.size() > 1) {
    const Frame &f = q.frames.back();
    // A here-document or a case still open where the substitution ends is read differently.
    if (f.kind == Frame::HERE_DOCUMENT || (f.kind == Frame::COMMAND && (!f.pending.empty() || !f.cases.empty())))
      q.confused = true;
    q.frames.pop_back();
  }
  return Fed::CLOSED;
}

bool is_reserved_keeping_command_position(const std::string &w) {
  static const char *const words[] = {"if", "then", "else", "elif", "do", "while", "until", "!", "{", "time"};
  return std::any_of(std::begin(words), std::end(words), [&](const char *r) { return w == r; });
}

// The word read in f has ended (at a blank or an operator).
void end_word(Quoting &q, Frame &f) {
  if (!f.word_started) return;
  const std::string word = std::move(f.word);
  f.script_operand.word_ended(word);
  const bool plain = f.word_plain, quoted = f.word_quoted;
  f.word.clear();
  f.word_started = false;
  f.word_plain = true;
  f.word_quoted = false;
  if (f.delimiter_next != Delimiter::NONE) {
    f.pending.push_back({word, quoted, f.delimiter_next == Delimiter::STRIP});
    f.delimiter_next = Delimiter::NONE;
    return;
  }
  if (!f.cases.empty()) {
    switch (f.cases.back()) {
      case Case::SUBJECT:
        f.cases.back() = Case::IN;
        return;
      case Case::IN:
        if (plain && word == "in")
          f.cases.back() = Case::PATTERN_START;
        else
          q.confused = true;
        return;
      case Case::PATTERN_START:
        if (plain && word == "esac") {
          f.cases.pop_back();
          f.command_position = false;
        } else {
          f.cases.back() = Case::PATTERN;
        }
        return;
      case Case::PATTERN:
        return;
      case Case::BODY:
        if (f.command_position && plain && word == "esac") {
          f.cases.pop_back();
          f.command_position = false;
          return;
        }
        break;
    }
  }
  if (f.command_position && plain && word == "case") {
    f.cases.push_back(Case::SUBJECT);
    f.command_position = false;
    return;
  }
  f.command_position = plain && f.command_position && is_reserved_keeping_command_position(word);
}

bool in_pattern(const Frame &f) {
  return !f.cases.empty() && (f.cases.back() == Case::PATTERN_START || f.cases.back() == Case::PATTERN);
}

// A line ends in the commands of f: the here-documents announced on it begin.
Fed end_command_line(Quoting &q) {
  Frame &f = q.frames.back();
  end_word(q, f);
  f.command_position = true;
  f.delimiter_next = Delimiter::NONE;
  if (!f.pending.empty()) {
    Quoting::HereDocument doc = std::move(f.pending.front());
    f.pending.erase(f.pending.begin());
    push(q, Frame::HERE_DOCUMENT);
    q.frames.back().document = std::move(doc);
  }
  return Fed::BLANK;
}

std::string_view without_leading_tabs(std::string_view text) {
  while (!text.empty() && text.front() == '\t') text.remove_prefix(1);
  return text;
}

// The escaped character c in the frame at the top.
Fed feed_escaped(Quoting &q, char c, std::string &content) {
  Frame &f = q.frames.back();
  switch (f.kind) {
    case Frame::COMMAND:
    case Frame::ARITHMETIC:
      if (c == '\n') return Fed::WORD;
      f.word_started = true;
      f.word_plain = false;
      f.word_quoted = true;
      f.word += c;
      content += c;
      break;
    case Frame::DOUBLE:
    case Frame::BRACE: {
      if (c == '\n') return Fed::WORD;
      const bool special = c == '"' || c == '\\' || c == '$' || c == '`' || (f.kind == Frame::BRACE && c == '}');
      if ((f.kind == Frame::DOUBLE || f.in_double) && !special) content += '\\';
      content += c;
      break;
    }
    case Frame::HERE_DOCUMENT:
      // bash joins the lines before it looks for the delimiter, dash does not.
      if (c == '\n') q.confused = true;
      f.body_line += '\\';
      f.body_line += c;
      return Fed::WORD;
    case Frame::ANSI:
      // dash reads $'...' as "$" and single quotes, which a "\'" ends.
      if (c == '\'') q.confused = true;
      if (c == '\\' || c == '"') {
        content += c;
      } else {
        content += '\\';
        content += c;
        q.content_lost = true;
      }
      return Fed::WORD;
    case Frame::SINGLE:
    case Frame::COMMENT:
      break;
  }
  return Fed::WORD;
}

// One character for the region at the top of q.
Fed feed_char(Quoting &q, char c, std::string &content) {
  const bool dollar = std::exchange(q.dollar, false);
  if (q.escape) {
    q.escape = false;
    return feed_escaped(q, c, content);
  }
  q.dollar_before_escape = dollar && c == '\\';
  if (c == '\n' && q.frames.back().kind != Frame::HERE_DOCUMENT && q.frames.back().kind != Frame::COMMENT &&
      std::any_of(q.frames.begin(), q.frames.end(), [](const Frame &f) { return f.kind == Frame::HERE_DOCUMENT; }))
    // A line break inside a region inside a here-document's body: bash looks for the delimiter in
    // it, dash does not.
    q.confused = true;
  Frame &f = q.frames.back();
  switch (f.kind) {
    case Frame::COMMENT:
      if (c != '\n') return Fed::WORD;
      q.frames.pop_back();
      return end_command_line(q);

    case Frame::SINGLE:
      if (c == '\'') {
        q.frames.pop_back();
      } else {
        content += c;
      }
      return Fed::WORD;

    case Frame::ANSI:
      if (c == '\\')
        q.escape = true;
      else if (c == '\'')
        q.frames.pop_back();
      else
        content += c;
      return Fed::WORD;

    case Frame::HERE_DOCUMENT: {
      if (c == '\n') {
        if (!f.line_dead) {
          std::string_view line = f.body_line;
          if (f.document.strip_tabs) line = without_leading_tabs(line);
          if (line == f.document.delimiter) {
            q.frames.pop_back();
            Frame &below = q.frames.back();
            if (!below.pending.empty()) {
              Quoting::HereDocument doc = std::move(below.pending.front());
              below.pending.erase(below.pending.begin());
              push(q, Frame::HERE_DOCUMENT);
              q.frames.back().document = std::move(doc);
            }
            return Fed::BLANK;
          }
        }
        f.body_line.clear();
        f.line_dead = false;
        return Fed::WORD;
      }
      if (f.document.quoted) {
        f.body_line += c;
        return Fed::WORD;
      }
      if (c == '\\') {
        q.escape = true;
        return Fed::WORD;
      }
      f.body_line += c;
      return begin_expansion(q, c, dollar);
    }

    case Frame::DOUBLE:
      if (c == '\\') {
        q.escape = true;
        return Fed::WORD;
      }
      if (c == '"') {
        q.frames.pop_back();
        return Fed::WORD;
      }
      content += c;
      if (!q.shell) return Fed::WORD;
      return begin_expansion(q, c, dollar);

    case Frame::BRACE: {
      if (f.part == Part::NAME) {
        if (c == '}') {
          q.frames.pop_back();
          return Fed::WORD;
        }
        const bool name_char = g_ascii_isalnum(c) || c == '_';
        const bool special = std::strchr("#!@*?-$", c) != nullptr;
        content += c;
        if (!f.name_seen && (name_char || special)) {
          // "${#" and "${!" are prefixes, the others special parameters or a name's start.
          if (c != '#' && c != '!') f.name_seen = true;
          return Fed::WORD;
        }
        if (f.name_seen && name_char) return Fed::WORD;
        if (c == ':')
          f.part = Part::COLON;
        else if (std::strchr("-=?+", c))
          f.part = Part::WORD;
        else if (c == '#' || c == '%')
          f.part = Part::PATTERN;
        else
          f.part = Part::OTHER;
        return Fed::WORD;
      }
      if (f.part == Part::COLON) {
        if (std::strchr("-=?+", c)) {
          content += c;
          f.part = Part::WORD;
          return Fed::WORD;
        }
        // An offset: arithmetic.
        f.part = Part::OTHER;
      }
      if (c == '}') {
        q.frames.pop_back();
        return Fed::WORD;
      }
      if (c == '\\') {
        q.escape = true;
        return Fed::WORD;
      }
      if (c == '"') {
        push(q, Frame::DOUBLE);
        return Fed::WORD;
      }
      if (c == '\'') {
        if (dollar) {
          // bash reads $'...' here too (and dash a "$" and single quotes, or text in double quotes).
          if (f.in_double) q.confused = true;
          if (!content.empty() && content.back() == '$') content.pop_back();
          push(q, Frame::ANSI);
        } else if (!f.in_double || f.part == Part::PATTERN) {
          push(q, Frame::SINGLE);
        } else {
          // Text for dash; bash still pairs the quotes when it looks for the "}".
          q.confused = true;
          content += c;
        }
        return Fed::WORD;
      }
      content += c;
      return begin_expansion(q, c, dollar);
    }

    case Frame::ARITHMETIC: {
      if (f.closing) {
        const bool dollar_form = f.dollar_form;
        q.frames.pop_back();
        if (c != ')') q.confused = true;
        return dollar_form ? Fed::CLOSED : Fed::WORD;
      }
      content += c;
      if (c == '\\') {
        content.pop_back();
        q.escape = true;
      } else if (c == '$' || c == '`' || ((c == '(' || c == '{') && dollar)) {
        return begin_expansion(q, c, dollar);
      } else if (c == '(') {
        ++f.parens;
      } else if (c == ')') {
        if (f.parens > 0)
          --f.parens;
        else
          f.closing = true;
      } else if (c == '\'' || c == '"' || c == '\n' || (c == '<' && !f.dollar_form)) {
        // Quotes and lines here are read differently; "((" is two subshells for dash, in which
        // "<<" starts a here-document.
        q.confused = true;
      }
      return Fed::WORD;
    }

    case Frame::COMMAND:
      break;
  }

  // Commands.
  const char last = std::exchange(f.last, c);
  const bool fresh = std::exchange(f.fresh, false);
  const bool subshell_just_opened = std::exchange(f.subshell_just_opened, false);
  if (!q.shell) {
    if (c == '\\') {
      q.escape = true;
      f.word_started = true;
      return Fed::WORD;
    }
    if (c == '\'' || c == '"') {
      push(q, c == '\'' ? Frame::SINGLE : Frame::DOUBLE);
      q.frames[q.frames.size() - 2].word_started = true;
      return Fed::WORD;
    }
    if (c == ' ' || c == '\t' || c == '\n') {
      f.word_started = false;
      return Fed::BLANK;
    }
    if (c == '#' && !f.word_started) {
      push(q, Frame::COMMENT);
      return Fed::WORD;
    }
    f.word_started = true;
    content += c;
    return Fed::WORD;
  }

  if (fresh && c == '(') {
    // "$((": arithmetic.
    f.kind = Frame::ARITHMETIC;
    f.dollar_form = true;
    f.substitution = false;
    return Fed::WORD;
  }
  if (c != '<') f.angles = 0;
  if (f.delimiter_next != Delimiter::NONE && last == '<' && c == '-' && !f.word_started) {
    f.delimiter_next = Delimiter::STRIP;
    return Fed::WORD;
  }
  switch (c) {
    case '\\':
      q.escape = true;
      f.word_started = true;
      f.word_plain = false;
      return Fed::WORD;
    case '\'':
      f.word_started = true;
      f.word_plain = false;
      f.word_quoted = true;
      if (dollar) {
        if (!f.word.empty() && f.word.back() == '$') f.word.pop_back();
        if (!content.empty() && content.back() == '$') content.pop_back();
        push(q, Frame::ANSI);
      } else {
        push(q, Frame::SINGLE);
      }
      return Fed::WORD;
    case '"':
      f.word_started = true;
      f.word_plain = false;
      f.word_quoted = true;
      push(q, Frame::DOUBLE);
      return Fed::WORD;
    case ' ':
    case '\t':
      end_word(q, f);
      return Fed::BLANK;
    case '\n':
      return end_command_line(q);
    case '#':
      if (!f.word_started) {
        push(q, Frame::COMMENT);
        return Fed::WORD;
      }
      break;
    case '$':
      f.word_started = true;
      f.word_plain = false;
      f.word += c;
      content += c;
      q.dollar = true;
      return Fed::WORD;
    case '{':
      if (dollar) {
        content += c;
        open_brace(q);
        return Fed::WORD;
      }
      break;
    case '`':
      f.word_started = true;
      f.word_plain = false;
      content += c;
      return open_substitution(q, true);
    case '(':
      content += c;
      if (dollar) {
        f.word_started = true;
        f.word_plain = false;
        return open_substitution(q, false);
      }
      end_word(q, f);
      if (!f.cases.empty() && f.cases.back() == Case::PATTERN_START) return Fed::WORD;
      if (subshell_just_opened) {
        // "((": arithmetic for bash.
        --f.parens;
        push(q, Frame::ARITHMETIC);
        return Fed::WORD;
      }
      ++f.parens;
      f.command_position = true;
      f.subshell_just_opened = true;
      return Fed::WORD;
    case ')':
      end_word(q, f);
      if (in_pattern(f)) {
        f.cases.back() = Case::BODY;
        f.command_position = true;
        content += c;
        return Fed::WORD;
      }
      if (f.parens > 0) {
        --f.parens;
        content += c;
        return Fed::WORD;
      }
      if (f.substitution && !f.backtick) {
        content += c;
        return close_frames(q, q.frames.size() - 1);
      }
      content += c;
      return Fed::WORD;
    case ';':
    case '&':
      end_word(q, f);
      if (last == ';' && !f.cases.empty() && f.cases.back() == Case::BODY) f.cases.back() = Case::PATTERN_START;
      if (f.cases.empty() || f.cases.back() != Case::PATTERN_START) f.command_position = true;
      content += c;
      return Fed::WORD;
    case '|':
      end_word(q, f);
      if (!in_pattern(f)) f.command_position = true;
      content += c;
      return Fed::WORD;
    case '<':
    case '>':
      end_word(q, f);
      content += c;
      if (c == '<') {
        ++f.angles;
        // "<<" announces a here-document, bash's "<<<" a here-string.
        if (f.angles == 2) f.delimiter_next = Delimiter::PLAIN;
        if (f.angles == 3) f.delimiter_next = Delimiter::NONE;
      }
      return Fed::WORD;
    default:
      break;
  }
  f.word_started = true;
  f.word += c;
  content += c;
  return Fed::WORD;
}

// One character of the text the shell parses (after backticks took their backslashes away); the
// text a quoted region adds to a word joins that word of the commands around it.
Fed feed_decoded(Quoting &q, char c, std::string &content) {
  const Frame::Kind kind = q.frames.back().kind;
  // The commands whose word a quoted region's text belongs to.
  size_t word_frame = 0;
  if (kind == Frame::SINGLE || kind == Frame::DOUBLE || kind == Frame::ANSI || kind == Frame::BRACE)
    for (word_frame = q.frames.size(); word_frame > 0 && q.frames[word_frame - 1].kind != Frame::COMMAND;)
      --word_frame;
  std::string text;
  const Fed fed = feed_char(q, c, text);
  if (word_frame > 0 && word_frame <= q.frames.size()) q.frames[word_frame - 1].word += text;
  content += text;
  return fed;
}

// Feeds one character of shell text to q; the characters it stands for in the word go to
// content. BLANK where a word ends, OPENED and CLOSED where a command substitution begins and
// ends.
Fed feed(Quoting &q, char c, std::string &content) {
  // The text of backticks is what is left after each enclosing pair of backticks has taken its
  // level of backslashes away; an unescaped backtick at a level ends that level, whatever quotes
  // are open inside it.
  std::string stream(1, c);
  if (q.shell)
    for (size_t i = 0; i < q.frames.size() && !stream.empty(); ++i) {
      Frame &level = q.frames[i];
      if (!level.backtick) continue;
      std::string out;
      for (char x : stream) {
        if (level.backslash) {
          level.backslash = false;
          if (x != '\\' && x != '`' && x != '$' && !(x == '"' && level.backtick_in_double)) out += '\\';
          out += x;
        } else if (x == '\\') {
          level.backslash = true;
        } else if (x == '`') {
          content += x;
          return close_frames(q, i);
        } else {
          out += x;
        }
      }
      stream = std::move(out);
    }
  Fed fed = Fed::WORD;
  for (char x : stream) fed = feed_decoded(q, x, content);
  return fed;
}

// A backslash waits for the character it escapes, in the text or for a level of backticks.
bool backslash_waits(const Quoting &q) {
  return q.escape || std::any_of(q.frames.begin(), q.frames.end(), [](const Frame &f) { return f.backslash; });
}

void drop_backslashes(Quoting &q) {
  q.escape = false;
  for (Frame &f : q.frames) f.backslash = false;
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

std::string single_quoted_text(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out;
}

std::string double_quoted_text(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

bool refuse(GError **error, const char *message) {
  g_set_error_literal(error, G_SHELL_ERROR, G_SHELL_ERROR_BAD_QUOTING, message);
  return false;
}

// value as the text that reads back as value where q stands; false (error set) where no text
// does. A here-document's body line learns that it can no longer be the delimiter.
bool quote_for(Quoting &q, std::string_view value, std::string &out, GError **error) {
  if (q.confused)
    return refuse(error, _("The command's quoting is read differently by different shells before a file name: "
                           "the name cannot be put into it safely"));
  Frame &f = q.frames.back();
  // bash reads a substitution or expansion inside backticks first from the raw text, before the
  // backticks took their backslashes away: quotes and backslashes of a value pair up differently
  // there than in what dash (and bash afterwards) runs.
  bool nested_in_backticks = false;
  for (size_t i = 0, backticks = 0; i < q.frames.size(); ++i) {
    const Frame &g = q.frames[i];
    if (g.backtick) ++backticks;
    if (backticks > 0 && !g.backtick &&
        ((g.kind == Frame::COMMAND && g.substitution) || g.kind == Frame::BRACE || g.kind == Frame::ARITHMETIC))
      nested_in_backticks = true;
  }
  if (nested_in_backticks && value.find_first_of("'\"\\") != std::string_view::npos)
    return refuse(error, _("A file name holding quotes or backslashes cannot stand in a substitution inside "
                           "backticks"));
  if (f.kind != Frame::HERE_DOCUMENT && value.find('\n') != std::string_view::npos &&
      std::any_of(q.frames.begin(), q.frames.end(), [](const Frame &g) { return g.kind == Frame::HERE_DOCUMENT; }))
    // bash looks for the delimiter in every line of the body, also inside its expansions.
    return refuse(error, _("A file name holding a line break cannot stand in an expansion inside a here-document"));
  switch (f.kind) {
    case Frame::COMMAND:
      if (f.delimiter_next != Delimiter::NONE)
        return refuse(error, _("A file name cannot be the delimiter of a here-document"));
      f.word_started = true;
      f.word_plain = false;
      out = GCharPtr(g_shell_quote(std::string(value).c_str())).get();
      return true;
    case Frame::SINGLE:
      // Inside a pattern of "${X#'...'}" in double quotes the quote is closed around double quotes.
      if (q.frames.size() > 1 && q.frames[q.frames.size() - 2].kind == Frame::BRACE &&
          q.frames[q.frames.size() - 2].in_double)
        out = "'\"" + double_quoted_text(value) + "\"'";
      else
        out = single_quoted_text(value);
      return true;
    case Frame::ANSI:
      // Read by bash as escapes; dash reads single quotes, in which "\x27" is text and no quote.
      for (char c : value) {
        if (c == '\\')
          out += "\\\\";
        else if (c == '\'')
          out += "\\x27";
        else
          out += c;
      }
      return true;
    case Frame::DOUBLE:
      out = double_quoted_text(value);
      return true;
    case Frame::BRACE:
      if (f.part != Part::WORD && f.part != Part::PATTERN)
        return refuse(error, _("A file name cannot stand in this part of a parameter expansion"));
      // Double quotes of their own: bash pairs single quotes up to the "}" otherwise.
      out = f.in_double ? "\"" + double_quoted_text(value) + "\"" : GCharPtr(g_shell_quote(std::string(value).c_str())).get();
      return true;
    case Frame::ARITHMETIC:
      return refuse(error, _("A file name cannot stand in an arithmetic expression"));
    case Frame::COMMENT:
      // The shell ignores it; a line break in the name would end the comment.
      return true;
    case Frame::HERE_DOCUMENT: {
      const std::string &delimiter = f.document.delimiter;
      std::string line = f.body_line;
      if (f.document.strip_tabs) line = std::string(without_leading_tabs(line));
      const bool starts_delimiter = !f.line_dead && delimiter.compare(0, line.size(), line) == 0;
      if (f.document.quoted) {
        // Nothing is read in its body: no quoting exists.
        if (value.find('\n') != std::string_view::npos)
          return refuse(error, _("A file name holding a line break cannot stand in a quoted here-document"));
        // "<<-" strips the tabs a name starts with too when nothing but tabs stands before it.
        const std::string_view text =
            f.document.strip_tabs && line.empty() ? without_leading_tabs(value) : std::string_view(value);
        if (starts_delimiter && delimiter.compare(line.size(), text.size(), text) == 0 &&
            line.size() + text.size() <= delimiter.size())
          return refuse(error, _("A file name would end the here-document it stands in"));
        out = value;
      } else {
        // A line that starts with an empty expansion is never the delimiter.
        const char *const empty = "${IFS+}";
        if ((starts_delimiter || value.find('\n') != std::string_view::npos) &&
            delimiter.find('$') != std::string::npos)
          return refuse(error, _("A file name would end the here-document it stands in"));
        if (starts_delimiter) out = empty;
        for (char c : value) {
          if (c == '\\' || c == '$' || c == '`') out += '\\';
          out += c;
          if (c == '\n') out += empty;
        }
      }
      f.line_dead = true;
      return true;
    }
  }
  return true;
}

bool quote_all(Quoting &q, const std::vector<std::string> &values, std::string &out, GError **error) {
  for (size_t i = 0; i < values.size(); ++i) {
    std::string one;
    if (!quote_for(q, values[i], one, error)) return false;
    if (i > 0) out += ' ';
    out += one;
  }
  return true;
}

// Whether each value, written bare where q stands, is read back as itself by every shell: text of
// characters that no shell quotes, expands or splits, holding a "/" or "." so that it is no
// reserved word of any shell, in commands or quotes (no pattern, here-document or expansion).
bool reads_as_itself_in_any_shell(const Quoting &q, const std::vector<std::string> &values) {
  const Frame &f = q.frames.back();
  const bool plain_place =
      (f.kind == Frame::COMMAND && f.delimiter_next == Delimiter::NONE && f.cases.empty()) ||
      f.kind == Frame::DOUBLE || (f.kind == Frame::SINGLE && q.frames[q.frames.size() - 2].kind == Frame::COMMAND);
  if (q.confused || !plain_place || values.empty()) return false;
  for (const std::string &value : values) {
    if (value.find_first_of("/.") == std::string::npos) return false;
    for (char c : value)
      if (c == '\0' || (!g_ascii_isalnum(c) && std::strchr("/._,+:-", c) == nullptr)) return false;
  }
  return true;
}

bool in_quoted_region(const Quoting &q) {
  if (std::any_of(q.frames.begin(), q.frames.end(), [](const Frame &f) { return f.kind == Frame::HERE_DOCUMENT; }))
    return false;
  const Frame &f = q.frames.back();
  return f.kind == Frame::SINGLE || f.kind == Frame::DOUBLE || f.kind == Frame::ANSI ||
         (f.kind == Frame::BRACE && f.in_double);
}

// Whether a script's value lands in the argument of a "-c" inside that script: a third shell's
// script, which is not followed here.
bool in_script_of_script(const Quoting &q) {
  for (auto it = q.frames.rbegin(); it != q.frames.rend(); ++it)
    if (it->kind == Frame::COMMAND)
      return it->script_operand.next() && (it->word_quoted || &*it != &q.frames.back());
  return false;
}

// A cluster of short options ("-e", "+x", "-ec"); with "c" among them a shell takes a script.
bool is_option_cluster(const std::string &word) {
  return word.size() >= 2 && (word.front() == '-' || word.front() == '+') &&
         std::all_of(word.begin() + 1, word.end(), [](char c) { return g_ascii_isalpha(c); });
}

// Whether a command word names a shell, by its base name; the line's words run on over operators
// without blanks ("x;sh").
bool is_shell_name(const std::string &word) {
  static const char *const shells[] = {"sh", "bash", "dash", "ash", "ksh", "mksh", "ksh93", "zsh", "yash", "posh"};
  const size_t cut = word.find_last_of("/;&|(");
  const std::string base = cut == std::string::npos ? word : word.substr(cut + 1);
  return std::any_of(std::begin(shells), std::end(shells), [&](const char *s) { return base == s; });
}

}  // namespace

void ShellLineBuilder::ScriptOperand::word_ended(const std::string &word) {
  using S = State;
  const bool cluster = is_option_cluster(word);
  // A shell's "-o" and bash's "-O" take the next word as their argument.
  const bool takes_argument = shell && cluster && word.find_first_of("oO", 1) != std::string::npos;
  if (cluster && word.front() == '-' && (word.back() == 'c' || (shell && word.find('c') != std::string::npos))) {
    state = takes_argument ? S::OPTION_ARGUMENT : S::OPTIONS;
    return;
  }
  switch (state) {
    case S::OPTION_ARGUMENT:
      state = S::OPTIONS;
      return;
    case S::OPTIONS:
      // "--" and a lone "-" end a shell's options: the next word is the script, whatever it holds.
      if (shell && (word == "--" || word == "-")) {
        state = S::OPERAND;
        return;
      }
      if (shell && cluster) {
        state = takes_argument ? S::OPTION_ARGUMENT : S::OPTIONS;
        return;
      }
      state = S::NONE;
      break;
    case S::OPERAND:
      state = S::NONE;
      return;
    case S::NONE:
      break;
  }
  if (std::exchange(option_argument, false)) return;
  if (word.front() == '-' || word.front() == '+') {
    option_argument = takes_argument;
    return;
  }
  // A program named by an expansion ("$SHELL") may be a shell too.
  shell = is_shell_name(word) || word.find_first_of("$`") != std::string::npos;
}

void ShellLineBuilder::append(char c) {
  const size_t at = line_.size();
  line_ += c;
  // The characters a backslash pair stands for start where the backslash does.
  const bool was_escape = backslash_waits(outer_);
  const size_t origin = was_escape ? outer_.escape_at : at;
  std::string content;
  outer_.content_lost = false;
  const Fed fed = feed(outer_, c, content);
  if (outer_.content_lost) word_lost_ = true;
  if (in_quoted_region(outer_) || backslash_waits(outer_)) word_quoted_ = true;
  if (!was_escape && backslash_waits(outer_)) outer_.escape_at = at;
  if (fed == Fed::BLANK) {
    if (!word_.empty()) script_operand_.word_ended(word_);
    word_.clear();
    word_lost_ = word_quoted_ = false;
    inner_ = Quoting();
    return;
  }
  // A substitution's words are a line of their own; its output joins the word it stands in.
  if (fed == Fed::OPENED) {
    // The "$" of "$(" belongs to the substitution, which a further shell never sees.
    inner_.dollar = false;
    outside_.push_back({inner_, std::move(word_), script_operand_, word_lost_, word_quoted_});
    word_.clear();
    script_operand_ = ScriptOperand();
    word_lost_ = word_quoted_ = false;
    inner_ = Quoting();
    return;
  }
  if (fed == Fed::CLOSED) {
    while (outside_.size() > substitution_depth(outer_)) {
      inner_ = std::move(outside_.back().inner);
      word_ = std::move(outside_.back().word) + '%';
      script_operand_ = outside_.back().script_operand;
      word_lost_ = outside_.back().word_lost;
      word_quoted_ = outside_.back().word_quoted;
      outside_.pop_back();
    }
    return;
  }
  std::string ignored;
  for (char k : content) {
    word_ += k;
    const bool inner_was_escape = backslash_waits(inner_);
    ignored.clear();
    feed(inner_, k, ignored);
    if (!inner_was_escape && backslash_waits(inner_)) inner_.escape_at = origin;
  }
}

void ShellLineBuilder::append(std::string_view text) {
  for (char c : text) append(c);
}

bool ShellLineBuilder::append_values(const std::vector<std::string> &values, GError **error) {
  if (failed_) return refuse(error, _("The command line was refused already"));
  const bool after_c = script_operand_.next();
  // Outside the quotes of a "-c" argument that has some, the value is still part of the script
  // ("sh -c \"printf %s \"%f").
  const bool script = (in_quoted_region(outer_) && (kind_ == Kind::ARGUMENTS || after_c)) ||
                      (after_c && word_quoted_ && outer_.frames.back().kind == Frame::COMMAND);
  // A "$" right before the value (also before a backslash that is dropped) would take the
  // value's first characters into an expansion: "$(" and "${" in any shell, "$'" in bash.
  auto dollar_before = [](const Quoting &q) {
    return q.dollar || (q.escape && q.dollar_before_escape);
  };
  if (dollar_before(outer_) || (script && dollar_before(inner_))) {
    failed_ = true;
    return refuse(error, _("A file name cannot follow a \"$\": it would be read as part of an expansion"));
  }
  if (backslash_waits(outer_)) {
    line_.resize(outer_.escape_at);
    drop_backslashes(outer_);
  } else if (script && backslash_waits(inner_)) {
    // Only the backslash goes, however the line around it quotes it: a quote of the line that
    // closed after it stays ("sh -c 'R \'%f").
    const size_t end = line_.find_first_not_of('\\', inner_.escape_at);
    line_.erase(inner_.escape_at, end == std::string::npos ? std::string::npos : end - inner_.escape_at);
    drop_backslashes(inner_);
    if (!word_.empty()) word_.pop_back();
  }
  outer_.dollar = inner_.dollar = false;
  if (values.empty()) return true;
  std::string text;
  bool ok = true;
  if (!script) {
    ok = quote_all(outer_, values, text, error);
    text = through_backticks(std::move(text), backtick_levels(outer_));
  } else if (word_lost_) {
    ok = refuse(error, _("The script a file name stands in cannot be followed safely"));
  } else if (in_script_of_script(inner_) && !reads_as_itself_in_any_shell(inner_, values)) {
    ok = refuse(error, _("A file name with characters a shell reads specially cannot stand in a script inside "
                         "a script"));
  } else if (outer_.frames.back().kind == Frame::ANSI && !reads_as_itself_in_any_shell(inner_, values)) {
    // bash turns the escapes of $'...' into the script's quotes; dash reads single quotes, in
    // which they stay text, and runs a script in which the value stands unquoted.
    ok = refuse(error, _("A file name with characters a shell reads specially cannot stand in a script written "
                         "in $'...'"));
  } else {
    // Quoted for the shell that runs the region, then escaped for the region itself. Values that
    // every shell reads as themselves go in bare, so that a program that is no shell ("wc -c")
    // gets them as they are too.
    std::string inner_text;
    if (reads_as_itself_in_any_shell(inner_, values)) {
      for (size_t i = 0; i < values.size(); ++i) inner_text += (i > 0 ? " " : "") + values[i];
      inner_.frames.back().word_started = true;
      inner_.frames.back().word_plain = false;
    } else {
      ok = quote_all(inner_, values, inner_text, error);
    }
    ok = ok && quote_for(outer_, through_backticks(std::move(inner_text), backtick_levels(inner_)), text, error);
    text = through_backticks(std::move(text), backtick_levels(outer_));
  }
  if (!ok) {
    failed_ = true;
    return false;
  }
  line_ += text;
  // What a value holds is never a word of the template.
  word_ += '%';
  return true;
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
        if (!line.append_values(values, error)) return FALSE;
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
