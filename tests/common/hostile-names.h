// File names chosen to break out of a command line, and a stand-in program that records the
// arguments it receives, for the tests of every place that puts outside names into a command.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/common/test-env.h"

namespace morvek::test {

// Each would run "touch PWNED" (in the current folder) or change the arguments if it reached a
// shell or an argument splitter unquoted.
inline std::vector<std::string> hostile_names() {
  return {
      "$(touch PWNED)",
      "`touch PWNED`",
      "a; touch PWNED",
      "it's'; touch PWNED; '",
      "say \"hi\"; touch PWNED; \"",
      "back\\\"; touch PWNED; \"\\",
      "new\ntouch PWNED",
      "%f %F %u %c",
      "-rf",
      "bad \xff\xfe utf-8",
      "$(touch PWNED)" + std::string(255 - 14, 'y'),
  };
}

// Writes an executable script that stores each argument followed by a zero byte in the file named
// by $OUT; returns its path.
inline std::string write_argument_recorder(const TempDir &dir) {
  std::string script = dir / "record-args";
  write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$OUT\"\n");
  chmod(script.c_str(), 0755);
  return script;
}

// The arguments a recorder stored, split at the zero bytes.
inline std::vector<std::string> recorded_arguments(const std::string &file) {
  std::vector<std::string> args;
  const std::string data = read_file(file);
  size_t start = 0;
  for (size_t nul; (nul = data.find('\0', start)) != std::string::npos; start = nul + 1)
    args.push_back(data.substr(start, nul - start));
  return args;
}

}  // namespace morvek::test
