// Paths map names with wide vector blocks where the processor has them and with the narrow ones
// everywhere; a test of parsing holds both to the same results.
#pragma once

#include <gtest/gtest.h>

#include "vfs/path.h"

namespace morvek::test {

// Runs body with each way of mapping names this processor has, then leaves the default chosen.
template <typename Body>
void with_each_name_mapping(Body body) {
  const bool both = _morvek_vfs_path_use_wide_maps(TRUE);
  for (const bool wide : {true, false}) {
    if (!wide && !both) break;
    _morvek_vfs_path_use_wide_maps(wide);
    SCOPED_TRACE(wide ? "wide maps" : "narrow maps");
    body();
  }
  _morvek_vfs_path_use_wide_maps(TRUE);
}

}  // namespace morvek::test
