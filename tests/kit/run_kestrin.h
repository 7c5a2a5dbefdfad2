// Runs the real Kestrin.exe as a child process that shares this test's
// console, watched as its debugger (launch_watch.h), and reports all that
// crosses the process boundary: exit code, output, console, launches.
#ifndef KESTRIN_E2E_RUN_KESTRIN_H_
#define KESTRIN_E2E_RUN_KESTRIN_H_

#include <windows.h>

#include <string>
#include <vector>

#include "console.h"
#include "launch_watch.h"
#include "switches.h"
#include "system.h"

namespace e2e {

// What every run shares; filled by the environment's set-up (environment.h).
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
// The same, for the set-up to fill.
Setting& SettingToFill();

// Where the tool's standard output goes. kConsole: this test's console
// screen, cleared before the run.
enum class Stdout { kPipe, kFile, kNul, kClosed, kReadOnlyFile, kConsole };

// The console the tool is started with.
enum class Console {
  kShared,  // this test's, which the test types into
  kNone,    // none at all (DETACHED_PROCESS)
  kHidden,  // a new one without a window, which nobody types into
            // (CREATE_NO_WINDOW), as deployment agents and tasks start programs
};

// The rights the tool runs with. Both lack the shutdown privileges, so that
// not even a launch the watch missed could restart the machine.
enum class Rights {
  kAdmin,     // this test's own token
  kFiltered,  // as UAC filters an administrator: Administrators deny-only
};

struct Invocation {
  std::string args;   // command line after the program name
  Keys ahead;         // waiting in the console before start
  Keys answer;        // typed once the tool waits for a key
  Stdout out = Stdout::kPipe;
  const char* stdin_text = nullptr;  // standard input from a file with this
  Console console = Console::kShared;
  Rights rights = Rights::kAdmin;
  // If set: end the tool `stop_after_ms` after `stop_when` first held
  // (polled while it runs), if it has not ended by itself.
  bool (*stop_when)() = nullptr;
  DWORD stop_after_ms = 0;
};

struct Result {
  std::string start_error;        // why the tool did not start, if it did not
  DWORD exit_code = 0;
  bool finished = false;          // ended by itself
  // Why `answer` was not typed, if it was not: it is typed only while the
  // tool waits for its key in raw mode (see RunKestrin).
  std::string answer_withheld;
  std::string output;             // standard output, bytes as written
  std::string errors;             // standard error, read apart
  std::vector<Launch> launches;   // every process the tool started
  long control_events = 0;        // console control events raised
  // The console input mode before the run, while the tool waited for the
  // answer, and after the run.
  DWORD input_mode_before = 0;
  DWORD input_mode_at_question = 0;
  DWORD input_mode_after = 0;
  // With Stdout::kPipe and an answer: bytes in the pipe while the tool
  // waited for the key.
  DWORD piped_at_question = 0;
  // With Stdout::kConsole: the screen's text when the answer was typed and
  // when the tool had ended, and the cursor then.
  std::string screen_at_question;
  std::string screen_after;
  COORD cursor_after = {0, 0};
};

Result RunKestrin(const Invocation& run);

// Runs a command line with no console, not watched (with `token`, if
// given), and returns its standard output and, if asked, its exit code.
// A child still running after the run timeout is ended with
// kEndedAfterDeadline, and the output says so; one that cannot be started
// has kNotStarted, and the output says why.
// `timeout_ms` 0: the run timeout.
std::string RunAndCapture(const std::string& command_line,
                          HANDLE token = nullptr, DWORD* exit_code = nullptr,
                          const char* directory = nullptr, DWORD timeout_ms = 0);
// The tokens the tool runs with (Rights::kAdmin, Rights::kFiltered).
HANDLE AdminToken();
HANDLE FilteredToken();
// The input mode bits that must be off while the tool waits for its key:
// with any of them on, a key would need Enter, be echoed, or (Ctrl+C)
// interrupt every process on the console. Windows may report further flags
// (extended ones, for instance), so only these are checked.
constexpr DWORD kCookedInput =
    ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
// The folder whose Shutdown.exe the tool's launch really starts: system32
// for a 64-bit tool; for a 32-bit tool on 64-bit Windows, SysWOW64, where
// the file system redirects its system32.
std::string ToolSystemDirectory();
int ToolBits();  // 32 or 64, read from the tool's PE header
std::string ToolPath();  // the copy of Kestrin.exe that runs
// False where the tool runs through an emulator (x86.sh says so with
// --kestrin-emulated): then no memory of the processes it starts can be
// read from outside, so their command line and show code are unknown.
bool ToolMemoryReadable();

constexpr DWORD kEndedAfterDeadline = 0xE2E0DEAD;
// The exit code RunAndCapture gives a child it could not start.
constexpr DWORD kNotStarted = 0xE2E05747;

// From now on, console control events reach this process's counter
// (Result::control_events) instead of ending it.
void InstallControlEventCounter();

}  // namespace e2e

#endif  // KESTRIN_E2E_RUN_KESTRIN_H_
