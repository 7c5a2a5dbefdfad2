// The end-to-end test program (the self-test kit's kestrin_e2e.exe): the
// gate first, before any test and any change; then the tests, with the
// environment that sets up and tears down what they share.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "environment.h"
#include "switches.h"

namespace {

// Counts the tests that started, and those of them that skipped where no
// skip is by design (kSkippedByDesign); names the first of those.
class StartedTests : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override { ++started; }
  void OnTestEnd(const testing::TestInfo& test) override {
    const testing::TestResult& result = *test.result();
    if (!result.Skipped()) return;
    for (int i = 0; i < result.test_property_count(); ++i)
      if (std::strcmp(result.GetTestProperty(i).key(), e2e::kSkippedByDesign) == 0) return;
    if (++skipped == 1)
      first_skipped = std::string(test.test_suite_name()) + "." + test.name();
  }
  int started = 0;
  int skipped = 0;
  std::string first_skipped;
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
  // So are the program's own switches: none is read from the environment.
  const std::string bad_switch = e2e::ReadSwitches(argc, argv);
  if (!bad_switch.empty()) {
    std::printf("kestrin_e2e: %s; nothing was changed.\n", bad_switch.c_str());
    std::fflush(stdout);
    return e2e::kBadSwitch;
  }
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
  // Without a choice of tests, the verdict holds only for all of them; a
  // test that skipped did not run, unless its skip is by design.
  const int all = unit_test.total_test_count() - unit_test.disabled_test_count();
  const int ran = counter->started - counter->skipped;
  if (result == 0 && !selected && !testing::GTEST_FLAG(list_tests) && ran < all) {
    std::string skipped;
    if (counter->skipped > 0)
      skipped = " (" + std::to_string(counter->skipped) + " skipped, the first " +
                counter->first_skipped + ")";
    std::printf("kestrin_e2e: FAILED: only %d of the %d tests ran%s\n", ran, all,
                skipped.c_str());
    std::fflush(stdout);
    return 1;
  }
  return result;
}
