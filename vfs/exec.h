// Desktop-entry command lines: expansion of an Exec template with its field codes for a list of
// files, and spawning the result on a screen with a cleaned environment.
#pragma once

#include <gdk/gdk.h>

G_BEGIN_DECLS

// Builds the argument vector of the Exec template for path_list (a GList of MorvekVfsPath or
// NULL). Each field code becomes its values quoted for the shell, the line is then split like a
// shell command line: outside quotes a value is one argument whatever it holds; inside a quoted
// region (a script for "sh -c", typically) the quoted value is escaped for that region, so that no
// name can close it and the inner shell sees each value as one quoted word; a value that no
// quoting can hold there fails with G_SHELL_ERROR_BAD_QUOTING. With expand_env,
// "$NAME" and "${NAME}" are replaced by the environment's values and a backslash takes the next
// character literally. With needs_terminal the terminal emulator's words come first. icon, name
// and desktop_file fill "%i", "%c" and "%k" and may be NULL. On success *argv (a new vector) and,
// when given, *argc are set.
gboolean _morvek_vfs_exec_parse(const gchar *exec, gboolean expand_env, GList *path_list, const gchar *icon,
                                const gchar *name, const gchar *desktop_file, gboolean needs_terminal, gint *argc,
                                gchar ***argv, GError **error);

// Starts argv asynchronously (internal commands run this executable), in working_directory when
// given, with envp (NULL: the process's own) minus DESKTOP_STARTUP_ID and with DISPLAY set to the
// screen's display. The child is not waited for. startup_notify and icon_name are accepted for the
// callers' sake and not used.
gboolean _morvek_vfs_exec_on_screen(GdkScreen *screen, const gchar *working_directory, gchar **argv, gchar **envp,
                                    GSpawnFlags flags, gboolean startup_notify, const gchar *icon_name, GError **error);

// "$NAME" and "${NAME}" replaced by the environment's values (nothing when unset or for an empty
// name), a backslash taking the next character literally. Returns a new string.
gchar *_morvek_vfs_exec_expand_variables(const gchar *text);

// Runs the formatted shell-like command line and waits for it. A non-zero exit status fails with
// G_FILE_ERROR_FAILED and the command's error output as message.
gboolean morvek_vfs_exec_sync(const gchar *command_fmt, GError **error, ...) G_GNUC_PRINTF(1, 3);

G_END_DECLS

#ifdef __cplusplus
#include <string>
#include <string_view>
#include <vector>

namespace morvek {

// Builds a command line from template text and outside values (file names, URIs, names) so that
// no value can change the command: the template's quoting is followed character by character,
// and each value is inserted in the form that the context it lands in reads back as the value
// itself. Where no such form exists, or where shells read the template differently up to that
// place, the value is refused.
class ShellLineBuilder {
 public:
  enum class Kind {
    // The line is split into an argument vector (as g_shell_parse_argv does); a quoted region is
    // taken for a script that the program hands to a shell.
    ARGUMENTS,
    // The line is run by "/bin/sh -c"; a quoted region is a shell word, unless it is in the
    // argument of a "-c" option (also "-ec" and the like), which makes that argument a script
    // for a further shell, also outside its quotes.
    SHELL,
  };
  explicit ShellLineBuilder(Kind kind) : kind_(kind) { outer_.shell = kind == Kind::SHELL; }

  // Template text.
  void append(char c);
  void append(std::string_view text);
  // Values of one field code; outside quotes each becomes a word of its own, inside quotes they
  // are separated by blanks. A backslash right before the code is dropped, since it would take
  // the value's first character. FALSE (with error set) when the values cannot stand where they
  // would land; from then on line() is empty, so that a caller that does not look runs nothing.
  bool append_values(const std::vector<std::string> &values, GError **error = nullptr);

  const std::string &line() const { return failed_ ? empty_ : line_; }

  // Where a shell's script stands among the words of a command: the word after a cluster of
  // short options that ends in "c" ("-c", "-ec"), whatever the program. After a program known
  // to be a shell also the first operand after a cluster that holds "c" ("-ce"), past the
  // options that follow it ("-e", "+x", "-o errexit", "--"); other programs' options after
  // "-c" ("tar -c -f", "wc -c -l") keep their arguments as they are.
  struct ScriptOperand {
    enum class State { NONE, OPTIONS, OPTION_ARGUMENT, OPERAND } state = State::NONE;
    // The last word that named a program names a shell; the next word is an option's argument.
    bool shell = false, option_argument = false;
    void word_ended(const std::string &word);
    // Whether the word being read would be the script.
    bool next() const { return state == State::OPTIONS || state == State::OPERAND; }
  };

  // How one shell reads the text fed to it so far: a stack of the regions open at its end.
  struct Quoting {
    Quoting() { frames.emplace_back(); }
    struct HereDocument {
      std::string delimiter;
      bool quoted = false, strip_tabs = false;
    };
    struct Frame {
      enum Kind {
        // Commands: the line itself, "$(...)" or backticks.
        COMMAND,
        SINGLE,
        DOUBLE,
        // bash's $'...', in which backslash escapes are read.
        ANSI,
        // "${...}".
        BRACE,
        HERE_DOCUMENT,
        // "$((...))" and "((...))".
        ARITHMETIC,
        COMMENT,
      } kind = COMMAND;

      // COMMAND
      bool substitution = false, backtick = false;
      // Backticks take a level of backslashes away before their text is read: a backslash waits
      // for the character after it. Inside double quotes a backslash before a double quote goes too.
      bool backslash = false, backtick_in_double = false;
      // Nothing read yet after "$(": a "(" makes it arithmetic.
      bool fresh = false;
      int parens = 0;
      // The word being read: its text without quotes, whether it is all unquoted literal text
      // (a reserved word can only be that), whether some of it was quoted; the word before.
      std::string word;
      bool word_started = false, word_plain = true, word_quoted = false;
      ScriptOperand script_operand;
      // Whether a word here would be a command's first (where "case" and "esac" count).
      bool command_position = true;
      // The character before, the "<" in a row ("<<" and "<<<"), and a "(" that a second "("
      // right after makes arithmetic.
      char last = 0;
      int angles = 0;
      bool subshell_just_opened = false;
      // The next word is a here-document's delimiter ("<<-" strips tabs); the here-documents
      // whose bodies start with the next line.
      enum class Delimiter { NONE, PLAIN, STRIP } delimiter_next = Delimiter::NONE;
      std::vector<HereDocument> pending;
      // The open case commands, innermost last: where in each the text stands.
      enum class Case { SUBJECT, IN, PATTERN_START, PATTERN, BODY };
      std::vector<Case> cases;

      // BRACE: inside double quotes (or a here-document), and which part of it the text is in.
      bool in_double = false;
      enum class Part { NAME, COLON, WORD, PATTERN, OTHER } part = Part::NAME;
      bool name_seen = false;

      // HERE_DOCUMENT: the body line read so far, and whether it can still be the delimiter.
      HereDocument document;
      std::string body_line;
      bool line_dead = false;

      // ARITHMETIC: "$((" rather than "((", and a ")" that the next one closes it with.
      bool dollar_form = false, closing = false;
    };
    std::vector<Frame> frames;
    // Whether the text is a shell's (substitutions, here-documents ...) or an argument
    // splitter's, which knows only quotes, backslashes and comments.
    bool shell = true;
    // A backslash waits for the character it escapes; it starts at escape_at in the line.
    bool escape = false;
    size_t escape_at = 0;
    // The last character was a "$" that a "(", "{" or "'" would make an expansion; the
    // backslash that waits came right after such a "$".
    bool dollar = false, dollar_before_escape = false;
    // The shells read the text so far differently (or in a way not followed here): no value
    // can be placed safely after it.
    bool confused = false;
    // The words' text after quote removal is not known (escapes of $'...').
    bool content_lost = false;
  };

 private:
  Kind kind_;
  std::string line_;
  bool failed_ = false;
  const std::string empty_;
  Quoting outer_;
  // The quoting of the current word's text as a further shell reads it.
  Quoting inner_;
  std::string word_;
  ScriptOperand script_operand_;
  bool word_lost_ = false;
  // The current word holds a quoted region or a backslash: a "-c" argument written so is a
  // script throughout.
  bool word_quoted_ = false;
  // The word being read where each open substitution of the line began.
  struct Context {
    Quoting inner;
    std::string word;
    ScriptOperand script_operand;
    bool word_lost, word_quoted;
  };
  std::vector<Context> outside_;
};

}  // namespace morvek
#endif
