/*
 * Prints the banner, then lets the first argument choose: help or unknown text ends the run with
 * the usage text, anything else goes on to set the driver parameters. Only when that succeeds is a
 * restart considered. Output goes through the caller's Platform, which is also handed to the patch
 * and restart steps.
 */
#include "entry.h"

#include <cstring>

#include "kestrin.h"
#include "platform.h"
#include "version.h"

namespace kestrin {

namespace {

// The banner; the version resource repeats its copyright and version.
const char kCopyrightLine[] = KESTRIN_COPYRIGHT "\n";
const char kProductLine[] = "Vaskori Kestrin_C0 utility , Version " KESTRIN_VERSION
                           " " KESTRIN_RELEASE_DATE "\n\n";

// The /r and /n forms share kPatch; the argument's text, not this value, is what reaches
// DecideRestart.
enum class Option { kHelp, kPatch };

struct OptionEntry {
  const char* text;
  Option option;
};

// Matched whole and case-sensitively: the upper-case forms are accepted
// because they are listed here, not because case is ignored.
const OptionEntry kOptions[] = {
    {"/h", Option::kHelp},  {"/H", Option::kHelp},  {"/?", Option::kHelp},
    {"/r", Option::kPatch}, {"/R", Option::kPatch}, {"/n", Option::kPatch},
    {"/N", Option::kPatch},
};

const OptionEntry* FindOption(const char* arg) {
  for (const OptionEntry& entry : kOptions) {
    if (std::strcmp(arg, entry.text) == 0) return &entry;
  }
  return nullptr;
}

}  // namespace

void PrintUsage(Platform& platform) {
  platform.Print("Kestrin.exe Command option:\n");
  platform.Print("    /h or /? : show this help\n");
  platform.Print("    /r : reboot system after set values successful\n");
  platform.Print("    /n : do not reboot system after set values successful\n");
}

int Run(int argc, const char* const* argv, Platform& platform) {
  platform.Print(kCopyrightLine);
  platform.Print(kProductLine);

  // Null means no argument: the option check is skipped and the values are set. An empty argument
  // is not null, matches no entry and ends with kExitBadOption.
  const char* first_arg = (argc > 1 && argv != nullptr) ? argv[1] : nullptr;
  if (first_arg != nullptr) {
    const OptionEntry* entry = FindOption(first_arg);
    if (entry == nullptr) {
      PrintUsage(platform);
      return kExitBadOption;
    }
    if (entry->option == Option::kHelp) {
      PrintUsage(platform);
      return kExitOk;
    }
  }

  if (PatchDriverParameters(platform) != PatchOutcome::kOk)
    return kExitPatchFailed;
  // Here first_arg is null or one of /r, /R, /n and /N.
  DecideRestart(platform, first_arg);
  return kExitOk;
}

}  // namespace kestrin
