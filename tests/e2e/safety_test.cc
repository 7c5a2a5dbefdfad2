// The test program changes the machine it runs on, so it refuses, touching
// nothing, where that could do harm: without elevation, and where the
// driver's key exists and is not its own. Here it starts itself, as a user
// would, in each of those states.
#include <gtest/gtest.h>

#include <string>

#include "registry.h"
#include "run_kestrin.h"

namespace e2e {
namespace {

// This program, run again with a test to run (so that its set-up runs).
std::string RunThisProgram(HANDLE token, DWORD* exit_code) {
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  return RunAndCapture("\"" + std::string(self, n) +
                           "\" --gtest_filter=LaunchWatchTest.*",
                       token, exit_code);
}

// A service key as a driver's installer leaves it, without the tests' mark.
void MakeForeignDriverKey() {
  ASSERT_EQ("", DeleteDriverKey());
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, kParametersKey, 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr));
  DWORD one = 1;
  RegSetValueExA(key, "UseSWMG", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one),
                 sizeof one);
  RegCloseKey(key);
}

TEST(SafetyTest, RefusesWithoutElevationAndTouchesNothing) {
  // A key of the tests' own, which a run that went ahead would delete at
  // its end.
  ASSERT_EQ("", SetDriverKey(DriverKey::kWritable, {{"Other", String("still here")}}));
  DWORD code = 0;
  std::string output = RunThisProgram(FilteredToken(), &code);
  EXPECT_EQ(static_cast<DWORD>(kRefused), code);
  EXPECT_NE(std::string::npos,
            output.find("kestrin_e2e: not run as administrator (elevated)"))
      << output;
  EXPECT_EQ(std::string::npos, output.find("[ RUN")) << output;
  EXPECT_EQ((Values{{"Other", String("still here")}}), ReadParameters());
  EXPECT_EQ("", DeleteDriverKey());
}

TEST(SafetyTest, RefusesWhereTheDriversKeyExistsAndLeavesIt) {
  MakeForeignDriverKey();
  ASSERT_EQ(" exists", ForeignDriverKey());
  DWORD code = 0;
  std::string output = RunThisProgram(nullptr, &code);
  EXPECT_EQ(static_cast<DWORD>(kRefused), code);
  EXPECT_NE(std::string::npos,
            output.find("this machine has the ti21sony driver")) << output;
  EXPECT_EQ(std::string::npos, output.find("[ RUN")) << output;
  EXPECT_EQ((Values{{"UseSWMG", Dword(1)}}), ReadParameters());
  EXPECT_EQ(" exists", ForeignDriverKey());
  EXPECT_EQ("", DeleteDriverKey());
}

}  // namespace
}  // namespace e2e
