/*
 * Turns the XML text of custom actions into ActionText records and back. Reading drives GMarkup
 * callbacks over a stack of states: start_element pushes the state of an accepted element, text
 * adds to the field that the top state stands for, and end_element pops, handing the record over
 * when an action closes. The callbacks share one Parser, a local of parse_actions. Reader and
 * writer both take the kind elements and their bits from kActionChildren.
 */
#include "plugins/uca/actions-file.h"

#include <cstring>

#include "util/util.h"

namespace morvek::uca {

namespace {

enum class State {
  Root,
  Actions,
  Action,
  Icon,
  Name,
  Command,
  Patterns,
  Description,
  Directories,
  AudioFiles,
  ImageFiles,
  OtherFiles,
  TextFiles,
  VideoFiles,
};

// kind is 0 for a child that carries text; otherwise it is the one type bit that the presence of
// the element sets.
struct ElementName {
  const char *element;
  State state;
  guint kind;
};

// Everything that may appear inside <action>, in the bit order of the kinds for the empty ones.
constexpr ElementName kActionChildren[] = {
    {"icon", State::Icon, 0},
    {"name", State::Name, 0},
    {"command", State::Command, 0},
    {"patterns", State::Patterns, 0},
    {"description", State::Description, 0},
    {"directories", State::Directories, kDirectories},
    {"audio-files", State::AudioFiles, kAudioFiles},
    {"image-files", State::ImageFiles, kImageFiles},
    {"other-files", State::OtherFiles, kOtherFiles},
    {"text-files", State::TextFiles, kTextFiles},
    {"video-files", State::VideoFiles, kVideoFiles},
};

// Gives null for Root, which has no element, so end_element rules that state out before it
// compares names.
const char *element_of(State state) {
  switch (state) {
    case State::Root:
      return nullptr;
    case State::Actions:
      return "actions";
    case State::Action:
      return "action";
    default:
      for (const auto &child : kActionChildren)
        if (child.state == state) return child.element;
      return nullptr;
  }
}

// A localisable text: the variant with the best locale score wins; a plain one only while no
// localised variant has scored.
struct Localized {
  std::string text;
  guint score = 0;
  bool take = false;

  // Decides whether the text that follows is kept, and drops the earlier variant if so. After a
  // plain name the score is 0; a variant matching with 2 replaces it; one matching with 1 is then
  // skipped, and so is a later plain one. An equal score keeps the earlier variant.
  void start(const char *lang, const char *locale) {
    if (lang == nullptr) {
      take = score == 0;
    } else {
      const guint match = yorb_locale_match(locale, lang);
      take = score < match;
      if (take) score = match;
    }
    if (take) text.clear();
  }
};

struct Parser {
  const char *locale;
  const std::function<void(const ActionText &)> *on_action;
  std::vector<State> stack;
  ActionText current;
  Localized name;
  Localized description;

  State top() const { return stack.back(); }
};

const char *find_lang(const gchar **names, const gchar **values) {
  for (; *names != nullptr; ++names, ++values)
    if (strcmp(*names, "xml:lang") == 0) return *values;
  return nullptr;
}

void start_element(GMarkupParseContext *, const gchar *element, const gchar **names, const gchar **values,
                   gpointer data, GError **error) {
  auto *p = static_cast<Parser *>(data);
  switch (p->top()) {
    case State::Root:
      if (strcmp(element, "actions") == 0) {
        p->stack.push_back(State::Actions);
        return;
      }
      break;
    case State::Actions:
      if (strcmp(element, "action") == 0) {
        // Everything collected for one action starts anew here, or the next one would inherit its
        // texts, type bits and locale scores.
        p->current = ActionText();
        p->name = Localized();
        p->description = Localized();
        p->stack.push_back(State::Action);
        return;
      }
      break;
    case State::Action:
      for (const auto &child : kActionChildren) {
        if (strcmp(element, child.element) != 0) continue;
        // The opening tag alone sets the bit; the text children add 0.
        p->current.types |= child.kind;
        if (child.state == State::Name) p->name.start(find_lang(names, values), p->locale);
        if (child.state == State::Description) p->description.start(find_lang(names, values), p->locale);
        p->stack.push_back(child.state);
        return;
      }
      break;
    default:
      break;
  }
  // Reached for whatever the present state does not accept, such as any element inside <name>.
  // Setting the error makes GMarkup stop.
  g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_UNKNOWN_ELEMENT, "Unknown element <%s>", element);
}

void end_element(GMarkupParseContext *, const gchar *element, gpointer data, GError **error) {
  auto *p = static_cast<Parser *>(data);
  if (p->top() == State::Root) {
    g_set_error_literal(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT,
                        "End element handler called while in root context");
    return;
  }
  if (strcmp(element, element_of(p->top())) != 0) {
    g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_UNKNOWN_ELEMENT, "Unknown closing element <%s>", element);
    return;
  }
  if (p->top() == State::Action) {
    // The variants can come in any order, so the winning texts are settled only when the action
    // closes.
    p->current.name = p->name.text;
    p->current.description = p->description.text;
    (*p->on_action)(p->current);
  }
  p->stack.pop_back();
}

// Pieces are appended because GMarkup can split one text, for instance around a comment. The text
// is not null-terminated, hence the length. Blanks between elements end up in the default case.
void text(GMarkupParseContext *, const gchar *text, gsize length, gpointer data, GError **) {
  auto *p = static_cast<Parser *>(data);
  const std::string_view piece(text, length);
  switch (p->top()) {
    case State::Icon:
      p->current.icon += piece;
      break;
    case State::Command:
      p->current.command += piece;
      break;
    case State::Patterns:
      p->current.patterns += piece;
      break;
    case State::Name:
      if (p->name.take) p->name.text += piece;
      break;
    case State::Description:
      if (p->description.take) p->description.text += piece;
      break;
    default:
      break;
  }
}

// The escaping lets a command such as "a && b" go out as "a &amp;&amp; b" and read back unchanged.
void append_escaped(std::string &out, const char *element, const std::string &value) {
  gchar *escaped = g_markup_escape_text(value.c_str(), gssize(value.size()));
  out += '<';
  out += element;
  out += '>';
  out += escaped;
  out += "</";
  out += element;
  out += '>';
  g_free(escaped);
}

}  // namespace

bool parse_actions(std::string_view text_in, const char *locale,
                   const std::function<void(const ActionText &)> &on_action, GError **error) {
  static const GMarkupParser kParser = {start_element, end_element, text, nullptr, nullptr};
  Parser parser{locale != nullptr ? locale : "C", &on_action, {}, {}, {}, {}};
  parser.stack.reserve(20);
  parser.stack.push_back(State::Root);
  GMarkupParseContext *context = g_markup_parse_context_new(&kParser, GMarkupParseFlags(0), &parser, nullptr);
  // end_parse runs only after a successful parse, so the error is set at most once. It catches
  // text that stops early, such as an <actions> that is never closed.
  const bool ok = g_markup_parse_context_parse(context, text_in.data(), gssize(text_in.size()), error) &&
                  g_markup_parse_context_end_parse(context, error);
  g_markup_parse_context_free(context);
  return ok;
}

std::string format_actions(const std::vector<ActionText> &actions) {
  std::string out = "<?xml encoding=\"UTF-8\" version=\"1.0\"?>\n<actions>";
  for (const ActionText &action : actions) {
    out += "<action>";
    // The text elements are written even when empty, and without "xml:lang", so they read back as
    // plain variants.
    append_escaped(out, "icon", action.icon);
    append_escaped(out, "name", action.name);
    append_escaped(out, "command", action.command);
    append_escaped(out, "description", action.description);
    append_escaped(out, "patterns", action.patterns);
    // Types of 17, which is kDirectories (1) plus kTextFiles (16), give
    // <directories/><text-files/>.
    for (const auto &child : kActionChildren)
      if (child.kind != 0 && (action.types & child.kind) != 0) {
        out += '<';
        out += child.element;
        out += "/>";
      }
    out += "</action>";
  }
  out += "</actions>\n";
  return out;
}

}  // namespace morvek::uca
