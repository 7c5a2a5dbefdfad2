#include "launch_watch.h"

#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace e2e {

namespace {

static_assert(sizeof(void*) == 8,
              "the watch reads 64-bit process parameters: build it for x64");

// A 32-bit program under WoW64 raises this breakpoint as its own initial
// one, after the 64-bit loader's.
constexpr DWORD kWx86Breakpoint = 0x4000001F;

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  int size = WideCharToMultiByte(CP_ACP, 0, wide.data(),
                                 static_cast<int>(wide.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                      &text[0], size, nullptr, nullptr);
  return text;
}

bool ReadMemory(HANDLE process, std::uint64_t address, void* buffer,
                size_t size) {
  SIZE_T got = 0;
  return ReadProcessMemory(process, reinterpret_cast<const void*>(address),
                           buffer, size, &got) != FALSE &&
         got == size;
}

std::string ImagePath(HANDLE process) {
  char path[MAX_PATH * 2];
  DWORD size = sizeof path;
  if (QueryFullProcessImageNameA(process, 0, path, &size) == FALSE) return {};
  return std::string(path, size);
}

// The system's console host, which Windows (and Wine) start for a process
// that gets a new console, such as one started with CREATE_NO_WINDOW.
bool IsConsoleHost(const Launch& launch) {
  char dir[MAX_PATH];
  UINT n = GetSystemDirectoryA(dir, sizeof dir);
  std::string host = std::string(dir, n) + "\\conhost.exe";
  return n != 0 && _stricmp(host.c_str(), launch.image.c_str()) == 0;
}

// Where a process keeps what it was started with, in the 64-bit layout that
// every process on 64-bit Windows has (a 32-bit one under WoW64 too, beside
// its 32-bit copy; Wine's ProcessWow64Information does not give the address
// of that copy, so the 64-bit one is read for every process). The process
// parameters (RTL_USER_PROCESS_PARAMETERS) are documented only up to the
// command line; the fields after it have kept their places since Windows
// NT, and Wine lays them out the same way. The tests prove these offsets on
// launches whose values they set themselves (launch_watch_test.cc).
constexpr size_t kPebParameters = 0x20;    // PEB.ProcessParameters
constexpr size_t kCommandLine = 0x70;      // parameters.CommandLine
constexpr size_t kWindowFlags = 0xA4;      // STARTUPINFO.dwFlags
constexpr size_t kShowWindowFlags = 0xA8;  // STARTUPINFO.wShowWindow
static_assert(offsetof(PEB, ProcessParameters) == kPebParameters, "PEB");
static_assert(offsetof(RTL_USER_PROCESS_PARAMETERS, CommandLine) ==
                  kCommandLine,
              "RTL_USER_PROCESS_PARAMETERS");

}  // namespace

bool ReadStartParameters(HANDLE process, Launch* launch) {
  PROCESS_BASIC_INFORMATION basic = {};
  if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic,
                                sizeof basic, nullptr) != 0)
    return false;
  std::uint64_t parameters = 0;
  if (!ReadMemory(process,
                  reinterpret_cast<std::uint64_t>(basic.PebBaseAddress) +
                      kPebParameters,
                  &parameters, sizeof parameters) ||
      parameters == 0)
    return false;
  unsigned char block[kShowWindowFlags + 4];
  if (!ReadMemory(process, parameters, block, sizeof block)) return false;
  DWORD window_flags = 0, show_window = 0;
  std::uint16_t length = 0;  // UNICODE_STRING: Length, MaximumLength, Buffer
  std::uint64_t buffer = 0;
  std::memcpy(&length, block + kCommandLine, sizeof length);
  std::memcpy(&buffer, block + kCommandLine + 8, sizeof buffer);
  std::memcpy(&window_flags, block + kWindowFlags, sizeof window_flags);
  std::memcpy(&show_window, block + kShowWindowFlags, sizeof show_window);
  std::wstring command(length / sizeof(wchar_t), L'\0');
  if (length == 0 || !ReadMemory(process, buffer, &command[0], length))
    return false;
  launch->command_line = Narrow(command);
  launch->show_given = (window_flags & STARTF_USESHOWWINDOW) != 0;
  launch->show = launch->show_given ? static_cast<int>(show_window) : -1;
  launch->parameters_read = true;
  return true;
}

bool CreateProcessWith(HANDLE token, const char* program,
                       const std::string& command_line, DWORD flags,
                       const char* directory, STARTUPINFOA* startup,
                       PROCESS_INFORMATION* info) {
  std::vector<char> command(command_line.begin(), command_line.end());
  command.push_back('\0');
  return (token != nullptr
              ? CreateProcessAsUserA(token, program, command.data(), nullptr,
                                     nullptr, TRUE, flags, nullptr, directory,
                                     startup, info)
              : CreateProcessA(program, command.data(), nullptr, nullptr, TRUE,
                               flags, nullptr, directory, startup, info)) !=
         FALSE;
}

LaunchWatch::~LaunchWatch() {
  if (started_) Stop();
}

bool LaunchWatch::Start(HANDLE token, const std::string& program,
                        const std::string& command_line, DWORD flags,
                        STARTUPINFOA* startup, const std::string& directory,
                        DWORD* error) {
  // Events that an earlier watch did not wait long enough for: each is
  // taken (a process it reports is ended) and named.
  DEBUG_EVENT event = {};
  while (WaitForDebugEvent(&event, 0) != FALSE) {
    leftover_ += (leftover_.empty() ? "" : ", ") + std::string("event ") +
                 std::to_string(event.dwDebugEventCode) + " of process " +
                 std::to_string(event.dwProcessId);
    if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
      leftover_ += " (" + ImagePath(event.u.CreateProcessInfo.hProcess) + ")";
      TerminateProcess(event.u.CreateProcessInfo.hProcess, kEndedByWatch);
      if (event.u.CreateProcessInfo.hFile != nullptr)
        CloseHandle(event.u.CreateProcessInfo.hFile);
    } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT &&
               event.u.LoadDll.hFile != nullptr) {
      CloseHandle(event.u.LoadDll.hFile);
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
  }
  PROCESS_INFORMATION info = {};
  if (!CreateProcessWith(token, program.c_str(), command_line,
                         flags | DEBUG_PROCESS, directory.c_str(), startup,
                         &info)) {
    *error = GetLastError();
    return false;
  }
  // Should this program die, Windows ends every process it watches.
  DebugSetProcessKillOnExit(TRUE);
  process_.Reset(info.hProcess);
  thread_.Reset(info.hThread);
  process_id_ = info.dwProcessId;
  live_.insert(process_id_);
  started_ = true;
  return true;
}

DWORD LaunchWatch::HandleEvent(const DEBUG_EVENT& event) {
  switch (event.dwDebugEventCode) {
    case CREATE_PROCESS_DEBUG_EVENT: {
      const CREATE_PROCESS_DEBUG_INFO& created = event.u.CreateProcessInfo;
      if (created.hFile != nullptr) CloseHandle(created.hFile);
      live_.insert(event.dwProcessId);
      Launch launch;
      launch.image = ImagePath(created.hProcess);
      BOOL wow64 = FALSE;
      IsWow64Process(created.hProcess, &wow64);
      launch.bits = wow64 != FALSE ? 32 : 64;
      ReadStartParameters(created.hProcess, &launch);
      if (event.dwProcessId == process_id_) {
        started_launch_ = launch;
        break;
      }
      if (IsConsoleHost(launch)) {
        // Started for a process that gets a console of its own, not by the
        // tool's choice: it must run, or that console is gone. Let it go.
        to_release_.insert(event.dwProcessId);
        break;
      }
      // A launch: it is ended before it runs any code of its own.
      TerminateProcess(created.hProcess, kEndedByWatch);
      launches_.push_back(launch);
      break;
    }
    case EXIT_PROCESS_DEBUG_EVENT:
      live_.erase(event.dwProcessId);
      if (event.dwProcessId == process_id_) {
        ended_ = true;
        exit_code_ = event.u.ExitProcess.dwExitCode;
      }
      break;
    case LOAD_DLL_DEBUG_EVENT:
      if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
      break;
    case EXCEPTION_DEBUG_EVENT: {
      DWORD code = event.u.Exception.ExceptionRecord.ExceptionCode;
      // The loader's breakpoint, once per process, and for a 32-bit
      // process under WoW64 the 32-bit loader's second one. (Wine's 32-bit
      // processes raise neither.)
      if ((code == EXCEPTION_BREAKPOINT || code == kWx86Breakpoint) &&
          initial_breakpoints_.insert({event.dwProcessId, code}).second) {
        return DBG_CONTINUE;
      }
      // Everything else goes back to the process as if no debugger were
      // there, Ctrl+C and Ctrl+Break included, so it behaves as it would.
      if (code == DBG_CONTROL_C || code == DBG_CONTROL_BREAK) ++control_events_;
      return DBG_EXCEPTION_NOT_HANDLED;
    }
    default:
      break;
  }
  return DBG_CONTINUE;
}

bool LaunchWatch::Pump(DWORD ms) {
  DWORD start = GetTickCount();
  while (!Ended()) {
    DWORD spent = GetTickCount() - start;
    if (spent >= ms) break;
    DEBUG_EVENT event = {};
    if (WaitForDebugEvent(&event, ms - spent) == FALSE) break;
    Take(event);
  }
  return Ended();
}

void LaunchWatch::Take(const DEBUG_EVENT& event) {
  DWORD status = HandleEvent(event);
  ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  if (to_release_.erase(event.dwProcessId) != 0) {
    DebugActiveProcessStop(event.dwProcessId);
    live_.erase(event.dwProcessId);
  }
}

void LaunchWatch::Stop() {
  if (!started_) return;
  if (!ended_) TerminateProcess(process_.get(), kEndedByWatch);
  // Every watched process ends now; their last events still come.
  for (int i = 0; i < 100 && !Pump(100); ++i) {
  }
  if (!Ended()) DebugActiveProcessStop(process_id_);
  // Late events: launches reported after the tool's exit, and their ends.
  DEBUG_EVENT event = {};
  while (WaitForDebugEvent(&event, kQuietMs) != FALSE) Take(event);
  started_ = false;
}

}  // namespace e2e
