// The main of every test executable: a fresh HOME and XDG folders for the process, set before any
// library code can read the environment, and removed when the tests end.
#include <gtest/gtest.h>

#include <cstdlib>

namespace morvek::test {
void set_up_home();
void tear_down_home();
}  // namespace morvek::test

int main(int argc, char **argv) {
  morvek::test::set_up_home();
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  morvek::test::tear_down_home();
  return rc;
}
