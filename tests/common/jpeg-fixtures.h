// JPEG files as encoders write them (made with ImageMagick) and as a crafted file may have them:
// a progressive image with one of its scans repeated, each repeat one more pass of the decoder
// over every block for the few bytes it takes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/test-env.h"

namespace morvek::test {

// A w x h JPEG of a gradient, written by convert with the given options ("-interlace", "JPEG"
// for a progressive one); empty (and a test failure) when convert fails.
inline std::string convert_jpeg(int w, int h, const std::vector<std::string> &options) {
  TempDir dir;
  std::vector<std::string> argv{"convert", "-size", std::to_string(w) + "x" + std::to_string(h), "gradient:red-blue"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(dir / "out.jpg");
  const CommandResult r = run_command(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  return read_file(dir / "out.jpg");
}

// The JPEG with its last scan (its start-of-scan segment and the data after it) copied `times`
// more before the end-of-image marker; the tables that scan uses stay in force for its copies.
// FF DA cannot occur inside entropy-coded data, so the last one found is that scan's marker.
inline std::string repeat_last_scan(const std::string &jpeg, int times) {
  const size_t end = jpeg.size() - 2;
  EXPECT_EQ(jpeg.substr(end), "\xFF\xD9");
  const size_t last = jpeg.rfind("\xFF\xDA");
  EXPECT_NE(last, std::string::npos);
  std::string out = jpeg.substr(0, end);
  for (int i = 0; i < times; ++i) out.append(jpeg, last, end - last);
  return out + "\xFF\xD9";
}

}  // namespace morvek::test
