// Runs a program as its debugger, so that every process it starts is seen
// at its creation, before it runs any code of its own, and is ended there.
// This is how any debugger works, on Windows and under Wine alike: nothing
// the watched program launches ever runs.
#ifndef KESTRIN_E2E_LAUNCH_WATCH_H_
#define KESTRIN_E2E_LAUNCH_WATCH_H_

#include <windows.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "system.h"

namespace e2e {

// A process that the watched program started, as it was to run.
struct Launch {
  std::string image;         // full path of the program file
  std::string command_line;  // as the process received it
  bool show_given = false;   // STARTF_USESHOWWINDOW was set
  int show = -1;             // wShowWindow, when show_given
  int bits = 0;              // 32 or 64
  // command_line, show_given and show were read from the process. They
  // cannot be when its memory cannot be read from outside: a 32-bit process
  // run through qemu-user, whose addresses are not the emulator's own.
  bool parameters_read = false;
};

// The exit code the watcher gives every process it ends.
constexpr UINT kEndedByWatch = 0xDEAD;

class LaunchWatch {
 public:
  LaunchWatch() = default;
  LaunchWatch(const LaunchWatch&) = delete;
  LaunchWatch& operator=(const LaunchWatch&) = delete;
  // Ends whatever still runs: a watched process never outlives its watch.
  ~LaunchWatch();

  // Starts `command_line` under this watch with CreateProcessAsUserA (or
  // CreateProcessA when `token` is null). Handles are inherited. Returns
  // false and sets *error to GetLastError() if it does not start.
  // Before that, a debug event left over from an earlier watch on this
  // thread is taken, its process ended, and said in leftover().
  bool Start(HANDLE token, const std::string& program,
             const std::string& command_line, DWORD flags,
             STARTUPINFOA* startup, const std::string& directory,
             DWORD* error);

  // Handles debug events for up to `ms` milliseconds, or until the started
  // process and every process it launched have ended. Returns Ended().
  bool Pump(DWORD ms);
  bool Ended() const { return ended_ && live_.empty(); }

  // Ends the started process, if it still runs, and waits for the end of
  // every watched process. Then it goes on taking events until none has
  // come for kQuietMs: on Windows a process's creation is reported when its
  // first thread starts, which can be after its creator's exit (Wine's
  // CreateProcess waits for the new process, so there it never is). A
  // launch reported late is still seen, in its own run.
  void Stop();
  static constexpr DWORD kQuietMs = 200;

  DWORD exit_code() const { return exit_code_; }
  // What the started process itself was started with, read as a launch's.
  const Launch& started() const { return started_launch_; }
  const std::vector<Launch>& launches() const { return launches_; }
  // Console control events (Ctrl+C, Ctrl+Break) raised in watched processes.
  long control_events() const { return control_events_; }
  // The debug events of an earlier watch that were still waiting when this
  // one started, described; "" if there were none.
  const std::string& leftover() const { return leftover_; }

 private:
  DWORD HandleEvent(const DEBUG_EVENT& event);
  // Handles `event`, lets its process go on, and stops watching a console
  // host once it is released.
  void Take(const DEBUG_EVENT& event);

  Handle process_;
  Handle thread_;
  DWORD process_id_ = 0;
  std::set<DWORD> live_;        // watched processes not yet ended
  std::set<DWORD> to_release_;  // console hosts, to be no longer watched
  // (process, exception code) of the initial breakpoints already passed.
  std::set<std::pair<DWORD, DWORD>> initial_breakpoints_;
  bool started_ = false;
  bool ended_ = false;
  DWORD exit_code_ = 0;
  Launch started_launch_;
  std::vector<Launch> launches_;
  long control_events_ = 0;
  std::string leftover_;
};

// CreateProcessAsUserA with `token`, or CreateProcessA when it is null;
// handles are inherited. On failure, GetLastError() says why.
bool CreateProcessWith(HANDLE token, const char* program,
                       const std::string& command_line, DWORD flags,
                       const char* directory, STARTUPINFOA* startup,
                       PROCESS_INFORMATION* info);

// Reads what `process` was started with from its process parameters: its
// command line and show flags. For a launch whose creation was just seen.
// False, leaving `launch` as it was, if they cannot be read.
bool ReadStartParameters(HANDLE process, Launch* launch);

}  // namespace e2e

#endif  // KESTRIN_E2E_LAUNCH_WATCH_H_
