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

namespace e2e {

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
// Paths compared as Windows compares them: each in its long form (not 8.3),
// case ignored.
bool SamePath(const std::string& a, const std::string& b);

// The system folder, as GetSystemDirectoryA gives it (to a 32-bit program
// too: Windows names system32 to both).
std::string SystemDirectory();
// The folder whose Shutdown.exe the tool's launch really starts: system32
// for a 64-bit tool; for a 32-bit tool on 64-bit Windows, SysWOW64, where
// the file system redirects its system32.
std::string ToolSystemDirectory();
int ToolBits();  // 32 or 64, read from the tool's PE header
std::string ToolPath();  // the copy of Kestrin.exe that runs
bool OnWine();
// False where the tool runs through an emulator (x86.sh says so with
// --kestrin-emulated): then no memory of the processes it starts can be
// read from outside, so their command line and show code are unknown.
bool ToolMemoryReadable();

constexpr DWORD kEndedAfterDeadline = 0xE2E0DEAD;
// The exit code RunAndCapture gives a child it could not start.
constexpr DWORD kNotStarted = 0xE2E05747;

// The value of an environment variable, "" where it is not set.
std::string EnvOrEmpty(const char* name);
// A file's whole content ("" where it cannot be read); a new file, or one
// replaced, holding `data`.
std::string ReadWholeFile(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::string& data);
// From now on, console control events reach this process's counter
// (Result::control_events) instead of ending it.
void InstallControlEventCounter();

}  // namespace e2e

#endif  // KESTRIN_E2E_RUN_KESTRIN_H_
