// Feeds desktop-entry Exec templates to the command-line builder, and the same text as a shell
// line template. The input's first line is the template; every further line is one file for the
// field codes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vfs/exec.h"
#include "vfs/path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialised = [] {
    _morvek_vfs_path_init();
    return true;
  }();
  (void)initialised;

  std::string input(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = input.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(input.substr(start, nl - start));
  lines.push_back(input.substr(start));

  std::string exec = lines[0].c_str();  // the template ends at an embedded NUL, as in a key file
  GList *paths = nullptr;
  for (size_t i = 1; i < lines.size() && i < 8; ++i) {
    std::string name = "/" + std::string(lines[i].c_str());
    if (MorvekVfsPath *path = morvek_vfs_path_new(name.c_str(), nullptr)) paths = g_list_append(paths, path);
  }

  for (gboolean expand_env : {gboolean(FALSE), gboolean(TRUE)}) {
    gchar **argv = nullptr;
    gint argc = 0;
    if (_morvek_vfs_exec_parse(exec.c_str(), expand_env, paths, "icon", "Name", "/x.desktop", FALSE, &argc, &argv,
                               nullptr)) {
      if (argc <= 0 || argv[argc] != nullptr) __builtin_trap();
      g_strfreev(argv);
    }
  }
  morvek_vfs_path_list_free(paths);

  // As a shell line: "%v" takes the files' names, one value each; a 0x1e byte stands for a line
  // break, which the first line cannot hold.
  std::vector<std::string> values(lines.begin() + 1, lines.end());
  std::string shell_template = lines[0];
  std::replace(shell_template.begin(), shell_template.end(), '\x1e', '\n');
  morvek::ShellLineBuilder line(morvek::ShellLineBuilder::Kind::SHELL);
  bool refused = false;
  for (size_t i = 0; i < shell_template.size(); ++i) {
    if (shell_template.compare(i, 2, "%v") == 0) {
      GError *error = nullptr;
      if (!line.append_values(values, &error)) {
        if (error == nullptr || !line.line().empty()) __builtin_trap();
        g_error_free(error);
        refused = true;
      }
      ++i;
    } else {
      line.append(shell_template[i]);
    }
  }
  if (refused && !line.line().empty()) __builtin_trap();
  return 0;
}
