// The test program's environment: the gate that refuses, touching nothing,
// where the tests could do harm; the set-up that every run shares; and the
// tear-down, which removes exactly what this run made, as recorded when it
// made it, and nothing when it made nothing.
#ifndef KESTRIN_E2E_ENVIRONMENT_H_
#define KESTRIN_E2E_ENVIRONMENT_H_

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "handle.h"
#include "switches.h"

namespace e2e {

// Exit codes of this test program when it refuses to run.
constexpr int kNotAProgram = 2;  // KESTRIN_EXE names no Windows program
constexpr int kRefused = 3;      // not elevated, or the driver is installed

// The property (RecordProperty) of a test that skips by design, which the
// verdict then counts as run: only the one skip the README names, of the
// scenario that moves Windows' own Shutdown.exe.
constexpr char kSkippedByDesign[] = "skipped_by_design";

// What every run shares; filled by the set-up.
struct Setting {
  std::string work;      // this run's own new work folder, ends in a backslash
  std::string kestrin;   // the copy of Kestrin.exe that runs
  std::string cwd;       // current folder of every run
  int tool_bits = 64;
  Handle console;        // this test's console input
  // The console input mode every run starts from: the console's own at
  // set-up (line input with echo), so that a run that leaves it changed is
  // seen.
  DWORD input_mode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
  // How long one run may take. A 32-bit tool run through an emulator needs
  // far longer than the default; --kestrin-run-timeout says so.
  DWORD timeout_ms = 1000 * kDefaultRunTimeoutS;
  Handle admin_token;     // this test's token less the shutdown privileges
  Handle filtered_token;  // and with Administrators deny-only
};
const Setting& CurrentSetting();

// Before any test and any change: where the tests must not run, prints one
// line and returns the exit code to end with; otherwise returns 0.
int Gate();

// Moves the Shutdown.exe of the tool's system folder aside (`present`
// false) or back, recording it, so that the tear-down puts it back if a
// test could not. Only for Wine: Windows' own system files are not the
// tests' to move.
bool SetSystemShutdownPresent(bool present);

class KestrinEnvironment : public testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace e2e

#endif  // KESTRIN_E2E_ENVIRONMENT_H_
