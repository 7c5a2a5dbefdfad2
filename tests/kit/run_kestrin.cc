#include "run_kestrin.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "switches.h"
#include "system.h"

namespace e2e {

namespace {

// What every run shares, as the environment's set-up made it.
Setting setting;

// Ctrl+C records are typed into the shared console by some tests. Were the
// tool to leave Ctrl+C processing on, the console would send a control event
// to every process on it; this one must survive that to report the failure.
// The count tells the tests whether a key they typed interrupted anything.
volatile LONG g_control_events = 0;

BOOL WINAPI SurviveControlEvents(DWORD) {
  InterlockedIncrement(&g_control_events);
  return TRUE;
}

// A pipe whose write end a child inherits and whose read end stays here.
bool CreateOutputPipe(Handle* read, Handle* write) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &inherit, 1 << 16)) return false;
  SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
  read->Reset(r);
  write->Reset(w);
  return true;
}

// The tool's standard output for one run: the handle it inherits, and
// where the test reads what it wrote.
struct Output {
  Handle write;  // given to the tool, closed here once it has started
  Handle read;   // a pipe's end
  std::string file;
};

Output OpenOutput(Stdout kind) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  Output out;
  out.file = setting.work + "stdout.txt";
  DeleteFileA(out.file.c_str());
  switch (kind) {
    case Stdout::kPipe:
      CreateOutputPipe(&out.read, &out.write);
      break;
    case Stdout::kFile:
      out.write.Reset(CreateFileA(out.file.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0,
                                  nullptr));
      break;
    case Stdout::kNul:
      out.write.Reset(CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, 0, nullptr));
      break;
    case Stdout::kClosed:
      break;
    case Stdout::kConsole:
      ClearScreen();
      out.write.Reset(OpenScreen(&inherit));
      break;
    case Stdout::kReadOnlyFile:
      WriteWholeFile(out.file, "");
      out.write.Reset(CreateFileA(out.file.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0,
                                  nullptr));
      break;
  }
  return out;
}

bool HoldsCtrlC(const Keys& keys) {
  for (const INPUT_RECORD& record : keys)
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.uChar.AsciiChar == 3)
      return true;
  return false;
}

}  // namespace

void InstallControlEventCounter() { SetConsoleCtrlHandler(SurviveControlEvents, TRUE); }

std::string ToolSystemDirectory() {
  if (setting.tool_bits == 64) return SystemDirectory();
  char dir[MAX_PATH];
  UINT n = GetSystemWow64DirectoryA(dir, sizeof dir);
  return (n == 0 || n >= sizeof dir) ? SystemDirectory() : std::string(dir, n);
}

int ToolBits() { return setting.tool_bits; }

std::string ToolPath() { return setting.kestrin; }

bool ToolMemoryReadable() { return !CurrentSwitches().emulated; }

namespace {

// The console as every run finds it: input empty, the mode of the set-up,
// and the keys typed ahead (with an answer to type, a marker after them
// shows when the tool has taken them all: see TypeTheAnswer).
void PrepareConsole(const Invocation& run, Result* result) {
  HANDLE console = setting.console.get();
  FlushConsoleInputBuffer(console);
  SetConsoleMode(console, setting.input_mode);
  GetConsoleMode(console, &result->input_mode_before);
  Keys ahead = run.answer.empty() ? run.ahead : Join({run.ahead, Marker()});
  if (!ahead.empty()) {
    DWORD written = 0;
    WriteConsoleInputA(console, ahead.data(), static_cast<DWORD>(ahead.size()),
                       &written);
  }
}

// The tool's standard handles for one run: output as asked, standard error
// a pipe of its own (so that what goes there is seen apart), and input a
// file where the run gives its text.
struct Streams {
  Output out;
  Handle errors_read, errors_write;
  Handle in_file;
};

void OpenStreams(const Invocation& run, Streams* streams) {
  streams->out = OpenOutput(run.out);
  CreateOutputPipe(&streams->errors_read, &streams->errors_write);
  if (run.stdin_text != nullptr) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    std::string in_path = setting.work + "stdin.txt";
    WriteWholeFile(in_path, run.stdin_text);
    streams->in_file.Reset(CreateFileA(in_path.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ, &inherit, OPEN_EXISTING,
                                       0, nullptr));
  }
}

// Starts the tool, watched, with the run's console, rights and handles.
bool StartTool(const Invocation& run, const Streams& streams, LaunchWatch* watch,
               Result* result) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = run.console == Console::kNone ? nullptr
                      : streams.in_file.valid()     ? streams.in_file.get()
                                                    : GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = streams.out.write.get();
  startup.hStdError = streams.errors_write.get();
  std::string command =
      "\"" + setting.kestrin + "\"" + (run.args.empty() ? "" : " " + run.args);
  DWORD flags = run.console == Console::kNone     ? DETACHED_PROCESS
                : run.console == Console::kHidden ? CREATE_NO_WINDOW
                                                  : 0;
  HANDLE token = run.rights == Rights::kFiltered ? setting.filtered_token.get()
                                                 : setting.admin_token.get();
  DWORD error = 0;
  if (!watch->Start(token, setting.kestrin, command, flags, &startup, setting.cwd,
                    &error)) {
    result->start_error = "CreateProcessAsUser failed, error " + std::to_string(error);
    return false;
  }
  if (!watch->leftover().empty()) {
    result->start_error = "debug events of an earlier run were still waiting: " +
                          watch->leftover();
  }
  return true;
}

// Once the tool is at its question, notes how it waits, and types the
// answer only where it waits safely; otherwise says why not.
void TypeTheAnswer(const Invocation& run, const Streams& streams,
                   LaunchWatch* watch, Result* result) {
  HANDLE console = setting.console.get();
  // The tool is at the question once it has taken every record waiting in
  // the console input, including the marker put there before it started,
  // which it skips.
  DWORD start = GetTickCount();
  DWORD pending = 1;
  while (GetTickCount() - start < setting.timeout_ms && !watch->Pump(10)) {
    if (GetNumberOfConsoleInputEvents(console, &pending) && pending == 0) break;
  }
  GetConsoleMode(console, &result->input_mode_at_question);
  if (run.out == Stdout::kConsole) result->screen_at_question = ScreenText();
  if (streams.out.read.valid())
    PeekNamedPipe(streams.out.read.get(), nullptr, 0, nullptr,
                  &result->piped_at_question, nullptr);
  // The answer is typed only while the tool waits in raw mode. Typed into
  // a console with Ctrl+C processing on, a Ctrl+C would interrupt every
  // process on it: under Wine the batch file that runs these tests too,
  // which would then end as if all had passed.
  if (watch->Ended())
    result->answer_withheld = "the tool ended before its question";
  else if (pending != 0)
    result->answer_withheld = "the tool did not take the keys waiting for it";
  else if ((result->input_mode_at_question & ENABLE_PROCESSED_INPUT) != 0)
    result->answer_withheld = "the tool waits with Ctrl+C processing on";
  else if ((result->input_mode_at_question & kCookedInput) != 0)
    result->answer_withheld = "the tool waits with line input or echo on";
  if (result->answer_withheld.empty()) {
    DWORD written = 0;
    WriteConsoleInputA(console, run.answer.data(),
                       static_cast<DWORD>(run.answer.size()), &written);
  }
}

// Lets the tool run to its end, to the run's stop condition, or to the
// deadline; then ends it, and takes what it did.
void FinishRun(const Invocation& run, LONG control_events_before,
               LaunchWatch* watch, Result* result) {
  if (!result->answer_withheld.empty()) {
    // Nothing more to see: it is ended below.
  } else if (run.stop_when != nullptr) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < setting.timeout_ms && !watch->Pump(10) &&
           !run.stop_when()) {
    }
    watch->Pump(run.stop_after_ms);
  } else {
    watch->Pump(setting.timeout_ms);
  }
  result->finished = watch->Ended();
  watch->Stop();
  result->exit_code = watch->exit_code();
  result->launches = watch->launches();
  GetConsoleMode(setting.console.get(), &result->input_mode_after);
  // A control event reaches this process on a thread of its own, a moment
  // after the key was typed; give it that moment where one could arise.
  if (HoldsCtrlC(Join({run.ahead, run.answer}))) {
    for (int i = 0; i < 25 && g_control_events == control_events_before; ++i)
      Sleep(20);
  }
  result->control_events =
      (g_control_events - control_events_before) + watch->control_events();
}

// What the tool wrote: standard error, and its output where it went.
void ReadWhatItWrote(const Invocation& run, const Streams& streams, Result* result) {
  result->errors = ReadAll(streams.errors_read.get());
  if (streams.out.read.valid()) {
    result->output = ReadAll(streams.out.read.get());
  } else if (run.out == Stdout::kFile || run.out == Stdout::kReadOnlyFile) {
    result->output = ReadWholeFile(streams.out.file);
  } else if (run.out == Stdout::kConsole) {
    result->screen_after = ScreenText(&result->cursor_after);
  }
}

}  // namespace

Result RunKestrin(const Invocation& run) {
  Result result;
  const LONG control_events_before = g_control_events;
  PrepareConsole(run, &result);
  Streams streams;
  OpenStreams(run, &streams);
  LaunchWatch watch;
  if (!StartTool(run, streams, &watch, &result)) return result;
  // Only the tool holds its ends now: a pipe ends when the tool does.
  streams.out.write.Reset();
  streams.errors_write.Reset();
  streams.in_file.Reset();
  if (!run.answer.empty()) TypeTheAnswer(run, streams, &watch, &result);
  FinishRun(run, control_events_before, &watch, &result);
  ReadWhatItWrote(run, streams, &result);
  FlushConsoleInputBuffer(setting.console.get());
  return result;
}

const Setting& CurrentSetting() { return setting; }
Setting& SettingToFill() { return setting; }

HANDLE AdminToken() { return setting.admin_token.get(); }
HANDLE FilteredToken() { return setting.filtered_token.get(); }

std::string RunAndCapture(const std::string& command_line, HANDLE token,
                          DWORD* exit_code, const char* directory,
                          DWORD timeout_ms) {
  if (timeout_ms == 0) timeout_ms = setting.timeout_ms;
  Handle out_read, out_write;
  if (!CreateOutputPipe(&out_read, &out_write)) {
    if (exit_code != nullptr) *exit_code = kNotStarted;
    return "[not started by the test: CreatePipe failed, error " +
           std::to_string(GetLastError()) + "]\n";
  }
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out_write.get();
  startup.hStdError = out_write.get();
  PROCESS_INFORMATION process = {};
  // A start that fails is tried twice more, a moment apart: what is tested
  // is the child once it runs, and a passing refusal of the system to start
  // one (seen once under load) is not the child's doing. Each failure is
  // said, so that a child that cannot start at all reads as such.
  std::string not_started;
  bool started = false;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    if (attempt > 0) Sleep(250);
    started = CreateProcessWith(token, nullptr, command_line, DETACHED_PROCESS,
                                directory, &startup, &process);
    if (!started)
      not_started += "[not started by the test: CreateProcess failed, error " +
                     std::to_string(GetLastError()) + "]\n";
  }
  out_write.Reset();
  if (!started) {
    if (exit_code != nullptr) *exit_code = kNotStarted;
    return not_started;
  }
  Handle process_handle(process.hProcess), thread_handle(process.hThread);
  // Read what is there while the child runs, never waiting on the pipe
  // itself: a child that hangs, or a grandchild that holds the pipe, would
  // keep it open for ever. Past the deadline the child is ended.
  std::string output;
  const DWORD start = GetTickCount();
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(out_read.get(), nullptr, 0, nullptr, &available, nullptr))
      break;  // every writer has closed it
    if (available > 0) {
      char buffer[4096];
      DWORD got = 0;
      DWORD want = available < sizeof buffer ? available : sizeof buffer;
      if (!ReadFile(out_read.get(), buffer, want, &got, nullptr) || got == 0) break;
      output.append(buffer, got);
      continue;
    }
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
      // Ended: what it wrote is in the pipe already.
      if (PeekNamedPipe(out_read.get(), nullptr, 0, nullptr, &available, nullptr) &&
          available > 0)
        continue;
      break;
    }
    if (GetTickCount() - start >= timeout_ms) {
      TerminateProcess(process.hProcess, kEndedAfterDeadline);
      WaitForSingleObject(process.hProcess, 5000);
      output += "\n[ended by the test: still running after " +
                std::to_string(timeout_ms) + " ms]\n";
      break;
    }
    Sleep(10);
  }
  if (exit_code != nullptr) GetExitCodeProcess(process.hProcess, exit_code);
  return output;
}

}  // namespace e2e
