// The test program's environment: the gate that refuses, touching nothing,
// where the tests could do harm; the set-up that every run shares; and the
// tear-down, which removes exactly what this run made, as recorded when it
// made it, and nothing when it made nothing.
#ifndef KESTRIN_E2E_ENVIRONMENT_H_
#define KESTRIN_E2E_ENVIRONMENT_H_

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace e2e {

// Exit codes of this test program when it refuses to run.
constexpr int kNotAProgram = 2;  // KESTRIN_EXE names no Windows program
constexpr int kRefused = 3;      // not elevated, or the driver is installed

// The property (RecordProperty) of a test that skips by design, which the
// verdict then counts as run: only the one skip the README names, of the
// scenario that moves Windows' own Shutdown.exe.
constexpr char kSkippedByDesign[] = "skipped_by_design";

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
