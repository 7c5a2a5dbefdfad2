// The end-to-end test program (the self-test kit's kestrin_e2e.exe): the
// gate first, before any test and any change; then the tests, with the
// environment that sets up and tears down what they share.
#include <gtest/gtest.h>

#include "environment.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!testing::GTEST_FLAG(list_tests)) {
    const int refused = e2e::Gate();
    if (refused != 0) return refused;
  }
  testing::AddGlobalTestEnvironment(new e2e::KestrinEnvironment);
  return RUN_ALL_TESTS();
}
