// The end-to-end test program (the self-test kit's kestrin_e2e.exe): the
// gate first, before any test and any change; then the tests, with the
// environment that sets up and tears down what they share.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "environment.h"

namespace {

// Counts the tests that started.
class StartedTests : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override { ++started; }
  int started = 0;
};

// True where the command line picks the tests to run.
bool SelectsTests(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--gtest_filter", 14) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // The tests to run are chosen on the command line or not at all: a filter
  // or a shard left in the environment would quietly run fewer of them.
  // (The filter's default was read from it before main.)
  for (const char* selection : {"GTEST_FILTER=", "GTEST_TOTAL_SHARDS=", "GTEST_SHARD_INDEX="})
    _putenv(selection);
  const bool selected = SelectsTests(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  if (!selected) testing::GTEST_FLAG(filter) = "*";
  if (!testing::GTEST_FLAG(list_tests)) {
    const int refused = e2e::Gate();
    if (refused != 0) return refused;
  }
  testing::AddGlobalTestEnvironment(new e2e::KestrinEnvironment);
  auto* counter = new StartedTests;
  testing::UnitTest& unit_test = *testing::UnitTest::GetInstance();
  unit_test.listeners().Append(counter);
  const int result = RUN_ALL_TESTS();
  // Without a choice of tests, the verdict holds only for all of them.
  const int all = unit_test.total_test_count() - unit_test.disabled_test_count();
  if (result == 0 && !selected && !testing::GTEST_FLAG(list_tests) &&
      counter->started < all) {
    std::printf("kestrin_e2e: FAILED: only %d of the %d tests ran\n", counter->started, all);
    std::fflush(stdout);
    return 1;
  }
  return result;
}
