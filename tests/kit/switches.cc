/*
 * Reads the kit's own command-line switches into one record shared by the functions here, and
 * writes them out again for a child run. ReadSwitches returns an empty string if it took them all,
 * else a message about the first bad one; switches before that one stay set. It has to run first,
 * as the other functions read the record it fills.
 */
#include "switches.h"

#include <cstdio>
#include <cstring>

namespace e2e {
namespace {

Switches switches;

constexpr DWORD kMaxRunTimeoutS = 3600;
const char kTimeout[] = "--kestrin-run-timeout=";
const char kDieAt[] = "--kestrin-die-at=";
// Where DieHereIfAsked is called.
const char* const kPoints[] = {"set-up", "service-key", "foreign-key", "users-folder",
                               "aside"};

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Whole seconds from 1 to kMaxRunTimeoutS, in decimal digits and nothing
// else: no sign, no blank, no suffix.
bool ReadSeconds(const char* text, DWORD* seconds) {
  DWORD value = 0;
  if (*text == '\0') return false;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + static_cast<DWORD>(*c - '0');
    // Checked after each digit, so value never passes 36009 and cannot wrap: 4294967297, which is
    // 1 in 32 bits, is refused at 4294.
    if (value > kMaxRunTimeoutS) return false;
  }
  *seconds = value;
  return value != 0;
}

}  // namespace

std::string ReadSwitches(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Other arguments, such as --gtest_filter, are passed over; whatever begins with --kestrin
    // must match a case below.
    if (!StartsWith(arg, "--kestrin")) continue;
    if (std::strcmp(arg, "--kestrin-emulated") == 0) {
      switches.emulated = true;
    } else if (std::strcmp(arg, "--kestrin-nested") == 0) {
      switches.nested = true;
    } else if (StartsWith(arg, kTimeout)) {
      if (!ReadSeconds(arg + std::strlen(kTimeout), &switches.run_timeout_s))
        return std::string(arg) + ": the timeout is a whole number of seconds, 1 to " +
               std::to_string(kMaxRunTimeoutS);
    } else if (StartsWith(arg, kDieAt)) {
      switches.die_at = arg + std::strlen(kDieAt);
      std::string points;
      bool known = false;
      for (const char* point : kPoints) {
        known = known || switches.die_at == point;
        points += (points.empty() ? "" : ", ") + std::string(point);
      }
      if (!known) return std::string(arg) + ": no such point (" + points + ")";
    } else {
      return std::string(arg) +
             ": no such switch (there are --kestrin-run-timeout=S, --kestrin-emulated, "
             "--kestrin-nested and --kestrin-die-at=POINT)";
    }
  }
  return {};
}

const Switches& CurrentSwitches() { return switches; }

// Begins with a blank, to follow the program's name directly. The die-at point is left out, so a
// child does not inherit it.
std::string SwitchesForChild(bool nested) {
  std::string args = " " + std::string(kTimeout) + std::to_string(switches.run_timeout_s);
  if (switches.emulated) args += " --kestrin-emulated";
  if (nested) args += " --kestrin-nested";
  return args;
}

void DieHereIfAsked(const char* point) {
  if (switches.die_at == point) {
    std::printf("kestrin_e2e: ending here, at %s, as --kestrin-die-at asks\n", point);
    // TerminateProcess does not flush stdio buffers, so without this the line could be lost when
    // output goes to a pipe.
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), kDied);
  }
}

}  // namespace e2e
