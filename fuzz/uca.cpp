// Reads arbitrary bytes as a custom actions file under a few message locales, writes the actions
// it got, and requires the written text to read back to exactly the same actions.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <glib.h>

#include "plugins/uca/actions-file.h"

namespace {

using morvek::uca::ActionText;

std::vector<ActionText> read_actions(const std::string &text, const char *locale, bool *ok) {
  std::vector<ActionText> actions;
  GError *error = nullptr;
  *ok = morvek::uca::parse_actions(
      text, locale, [&](const ActionText &a) { actions.push_back(a); }, &error);
  if (error != nullptr) g_error_free(error);
  return actions;
}

bool same(const ActionText &a, const ActionText &b) {
  return a.name == b.name && a.description == b.description && a.icon == b.icon && a.command == b.command &&
         a.patterns == b.patterns && a.types == b.types;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  for (const char *locale : {"C", "fr_FR.UTF-8", "de_DE@euro"}) {
    bool ok = false;
    std::vector<ActionText> actions = read_actions(text, locale, &ok);
    // Only the bits of the six kinds are written.
    for (ActionText &a : actions) a.types &= 0x3f;
    const std::string written = morvek::uca::format_actions(actions);
    bool reread_ok = false;
    const std::vector<ActionText> again = read_actions(written, locale, &reread_ok);
    if (!reread_ok || again.size() != actions.size()) abort();
    for (size_t i = 0; i < actions.size(); ++i)
      if (!same(actions[i], again[i])) abort();
  }
  return 0;
}
