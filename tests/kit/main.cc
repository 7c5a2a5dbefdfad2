// The end-to-end test program (the self-test kit's kestrin_e2e.exe): the
// gate first, before any test and any change; then the tests, with the
// environment that sets up and tears down what they share.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "environment.h"
#include "switches.h"

namespace {

// The variables through which GoogleTest, or a test runner it serves, would
// change a run: every GTEST_* (flags, shards, the shard status file) and
// those of Bazel's protocol (a filter, fail-fast, a report, and a file that
// GoogleTest creates and deletes: an elevated run must not do that to a
// file a variable names). Removed from this process, so that neither it nor
// a run it starts of itself reads them.
void ClearTestFrameworkVariables() {
  std::vector<std::string> names = {"TESTBRIDGE_TEST_ONLY",
                                    "TESTBRIDGE_TEST_RUNNER_FAIL_FAST",
                                    "XML_OUTPUT_FILE", "TEST_PREMATURE_EXIT_FILE",
                                    "TEST_TMPDIR"};
  if (char* block = GetEnvironmentStringsA()) {
    for (const char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1) {
      const char* equals = std::strchr(entry + 1, '=');  // "=C:=C:\..." names a drive
      if (equals != nullptr && _strnicmp(entry, "GTEST_", 6) == 0)
        names.emplace_back(entry, equals);
    }
    FreeEnvironmentStringsA(block);
  }
  for (const std::string& name : names) {
    _putenv((name + "=").c_str());
    SetEnvironmentVariableA(name.c_str(), nullptr);
  }
}

// GoogleTest took each flag's default from its GTEST_* variable before main
// ran. Every flag gets its own default back here, before the command line
// is read: what the command line says holds, the environment says nothing.
void UseTheFlagsDefaults() {
  GTEST_FLAG_SET(also_run_disabled_tests, false);
  GTEST_FLAG_SET(break_on_failure, false);
  GTEST_FLAG_SET(catch_exceptions, true);
  GTEST_FLAG_SET(color, "auto");
  GTEST_FLAG_SET(fail_fast, false);
  GTEST_FLAG_SET(filter, "*");
  GTEST_FLAG_SET(install_failure_signal_handler, false);
  GTEST_FLAG_SET(output, "");
  GTEST_FLAG_SET(brief, false);
  GTEST_FLAG_SET(print_time, true);
  GTEST_FLAG_SET(print_utf8, true);
  GTEST_FLAG_SET(random_seed, 0);
  GTEST_FLAG_SET(repeat, 1);
  GTEST_FLAG_SET(recreate_environments_when_repeating, false);
  GTEST_FLAG_SET(shuffle, false);
  GTEST_FLAG_SET(stack_trace_depth, testing::kMaxStackTraceDepth);
  GTEST_FLAG_SET(stream_result_to, "");
  GTEST_FLAG_SET(throw_on_failure, false);
#if GTEST_USE_OWN_FLAGFILE_FLAG_
  GTEST_FLAG_SET(flagfile, "");
#endif
}

// What the verdict and the clean-up rest on, whatever the command line
// says too: each test runs once, in its order, to the end of the run, and a
// failure neither stops the program (a breakpoint, an exception) nor skips
// the tests after it, so that the tear-down always runs.
void RunEachTestOnceToTheEnd() {
  GTEST_FLAG_SET(also_run_disabled_tests, false);
  GTEST_FLAG_SET(break_on_failure, false);
  GTEST_FLAG_SET(catch_exceptions, true);
  GTEST_FLAG_SET(fail_fast, false);
  GTEST_FLAG_SET(repeat, 1);
  GTEST_FLAG_SET(recreate_environments_when_repeating, false);
  GTEST_FLAG_SET(shuffle, false);
  GTEST_FLAG_SET(stream_result_to, "");
  GTEST_FLAG_SET(throw_on_failure, false);
}

// How often each test ended, by its full name.
class Runs : public testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const testing::TestInfo& test) override {
    ++count[std::string(test.test_suite_name()) + "." + test.name()];
  }
  std::map<std::string, int> count;
};

bool SkippedByDesign(const testing::TestResult& result) {
  for (int i = 0; i < result.test_property_count(); ++i)
    if (std::strcmp(result.GetTestProperty(i).key(), e2e::kSkippedByDesign) == 0) return true;
  return false;
}

bool Disabled(const char* name) { return std::strncmp(name, "DISABLED_", 9) == 0; }

// The verdict, from each test's own result: every test the run holds (all
// of the program's, or those its command line chose) ran once and passed,
// or skipped by design. What is wrong, one entry for each test.
std::vector<std::string> WhatDidNotPass(const testing::UnitTest& unit_test, const Runs& runs,
                                        bool selected, int* held) {
  std::vector<std::string> wrong;
  *held = 0;
  for (int i = 0; i < unit_test.total_test_suite_count(); ++i) {
    const testing::TestSuite& suite = *unit_test.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const testing::TestInfo& test = *suite.GetTestInfo(j);
      if (selected ? !test.should_run() : Disabled(suite.name()) || Disabled(test.name()))
        continue;
      ++*held;
      const std::string name = std::string(suite.name()) + "." + test.name();
      const auto found = runs.count.find(name);
      const int times = found == runs.count.end() ? 0 : found->second;
      const testing::TestResult& result = *test.result();
      if (times != 1)
        wrong.push_back(name + (times == 0 ? " did not run"
                                           : " ran " + std::to_string(times) + " times"));
      else if (result.Failed())
        wrong.push_back(name + " failed");
      else if (result.Skipped() && !SkippedByDesign(result))
        wrong.push_back(name + " skipped");
    }
  }
  return wrong;
}

// True where the command line picks the tests to run.
bool SelectsTests(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--gtest_filter", 14) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing of the run is taken from the environment, where a wrapper, a CI
  // runner's settings or an earlier run may have left anything: not the
  // test framework's flags, nor the program's own switches.
  ClearTestFrameworkVariables();
  UseTheFlagsDefaults();
  const std::string bad_switch = e2e::ReadSwitches(argc, argv);
  if (!bad_switch.empty()) {
    std::printf("kestrin_e2e: %s; nothing was changed.\n", bad_switch.c_str());
    std::fflush(stdout);
    return e2e::kBadSwitch;
  }
  const bool selected = SelectsTests(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  RunEachTestOnceToTheEnd();
  const bool listing = GTEST_FLAG_GET(list_tests);
  if (!listing) {
    const int refused = e2e::Gate();
    if (refused != 0) return refused;
  }
  testing::AddGlobalTestEnvironment(new e2e::KestrinEnvironment);
  auto* runs = new Runs;
  testing::UnitTest& unit_test = *testing::UnitTest::GetInstance();
  unit_test.listeners().Append(runs);
  const int result = RUN_ALL_TESTS();
  if (listing) return result;
  int held = 0;
  const std::vector<std::string> wrong = WhatDidNotPass(unit_test, *runs, selected, &held);
  if (!wrong.empty()) {
    std::printf("kestrin_e2e: FAILED: %zu of the %d tests did not pass once (the first: %s)\n",
                wrong.size(), held, wrong[0].c_str());
    std::fflush(stdout);
    return 1;
  }
  return result == 0 ? 0 : 1;
}
