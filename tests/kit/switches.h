// The test program's own switches. They come from its command line only,
// never from the environment, where a wrapper, a CI runner's settings or an
// earlier run may have left anything:
//   --kestrin-run-timeout=S  how long one run of the tool may take, in whole
//                            seconds, 1 to 3600 (15 by default)
//   --kestrin-emulated       the tool runs through an emulator (x86.sh)
//   --kestrin-nested         a run this program started of itself
//   --kestrin-die-at=POINT   ends the program at POINT, as a kill would
#ifndef KESTRIN_E2E_SWITCHES_H_
#define KESTRIN_E2E_SWITCHES_H_

#include <windows.h>

#include <string>

namespace e2e {

constexpr DWORD kDefaultRunTimeoutS = 15;
// The exit code of a run refused for a switch it does not know or a value
// it does not take.
constexpr int kBadSwitch = 4;

struct Switches {
  DWORD run_timeout_s = kDefaultRunTimeoutS;
  bool emulated = false;
  bool nested = false;
  std::string die_at;  // "" or one of the points of DieHereIfAsked
};

// Reads the switches from the command line; arguments that do not begin
// with --kestrin are left to the test framework. "" on success, else one
// line saying which argument is wrong and what it takes.
std::string ReadSwitches(int argc, char** argv);
const Switches& CurrentSwitches();
// The switches for a run this program starts of itself: this run's timeout
// and emulation, and --kestrin-nested where `nested`; never a point to die
// at. Each begins with a blank.
std::string SwitchesForChild(bool nested);

// Where --kestrin-die-at names `point`, ends this process at once, as a
// kill would, with exit code kDied: for the tests of what a killed run
// leaves. The programs this one starts are not given the switch.
void DieHereIfAsked(const char* point);
constexpr unsigned kDied = 99;

}  // namespace e2e

#endif  // KESTRIN_E2E_SWITCHES_H_
