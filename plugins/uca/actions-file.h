// The custom actions file ("Morvek/uca.xml"): its reader and its writer, kept free of the toolkit
// so that the parser can be fuzzed on its own.
#pragma once

#include <glib.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvek::uca {

// The file kinds of an action, as bits of its types; also the empty elements of the file.
enum FileKind : guint {
  kDirectories = 1u << 0,
  kAudioFiles = 1u << 1,
  kImageFiles = 1u << 2,
  kOtherFiles = 1u << 3,
  kTextFiles = 1u << 4,
  kVideoFiles = 1u << 5,
};

// One action as the file holds it; empty texts stand for unset fields.
struct ActionText {
  std::string name;
  std::string description;
  std::string icon;
  std::string command;
  // Joined with ";", as written.
  std::string patterns;
  guint types = 0;
};

// Parses the whole file text. Every completed action is handed to on_action in file order, so a
// failure part-way leaves the actions before it delivered. locale is the message locale that picks
// among the "xml:lang" variants of name and description. FALSE with a markup error on failure.
bool parse_actions(std::string_view text, const char *locale, const std::function<void(const ActionText &)> &on_action,
                   GError **error);

// The file text for the actions, in order.
std::string format_actions(const std::vector<ActionText> &actions);

}  // namespace morvek::uca
