// reg.exe as the release tests put it where install.cmd and uninstall.cmd
// call it (%SystemRoot%\System32\reg.exe, with SystemRoot pointing at a
// folder of the test's own): it runs the system's real reg.exe with the
// same arguments and ends with its exit code, except for the calls that the
// environment makes fail. Never shipped.
//
//   KESTRIN_TEST_REG_FAILS=TEXT    a call whose arguments hold TEXT fails
//                                  as a program that did not start
//   KESTRIN_TEST_REG_CALLS=FOLDER  every call is counted in FOLDER\count
//                                  (the number of calls so far, in ASCII)
//                                  and its arguments added to FOLDER\calls
//   KESTRIN_TEST_REG_FAIL=N:WHEN:AS   with the count: call N fails,
//       WHEN once: that call only; cut: that call and every later one;
//       AS   1: as reg's own failure (exit code 1, nothing done);
//            start: as a program that Windows could not start.
//
// A program that did not start ends at once with STATUS_DLL_INIT_FAILED and
// runs nothing (cmd then sees a negative exit code). Where the count cannot
// be kept the call ends with 3, which the files take for a reg.exe that
// did not run.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

constexpr DWORD kDllInitFailed = 0xC0000142;
constexpr int kNoCount = 3;

// The arguments of this process's command line: what follows its program
// name, as Windows splits that off (quoted, or up to the first blank).
const wchar_t* Arguments() {
  const wchar_t* p = GetCommandLineW();
  if (*p == L'"') {
    ++p;
    while (*p != L'\0' && *p != L'"') ++p;
    if (*p == L'"') ++p;
  } else {
    while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
  }
  return p;
}

std::wstring Variable(const wchar_t* name) {
  wchar_t value[1024];
  const DWORD n = GetEnvironmentVariableW(name, value, 1024);
  return n > 0 && n < 1024 ? std::wstring(value, n) : std::wstring();
}

// The number of this call (1 for the first) in FOLDER\count, which it
// updates; 0 where that file cannot be read or written. The calls of one
// test come one after the other, but the file is opened for this process
// alone all the same, and a busy file is waited for (up to 5 s).
unsigned long CountCall(const std::wstring& folder) {
  const std::wstring path = folder + L"\\count";
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100; ++attempt) {
    file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) break;
    Sleep(50);
  }
  if (file == INVALID_HANDLE_VALUE) return 0;
  char text[32] = {};
  DWORD got = 0;
  unsigned long number = 0;
  if (ReadFile(file, text, sizeof text - 1, &got, nullptr)) {
    text[got] = '\0';
    number = std::strtoul(text, nullptr, 10) + 1;
  }
  const int length = number > 0 ? std::snprintf(text, sizeof text, "%lu", number) : 0;
  DWORD put = 0;
  if (length <= 0 || SetFilePointer(file, 0, nullptr, FILE_BEGIN) != 0 ||
      !WriteFile(file, text, static_cast<DWORD>(length), &put, nullptr) ||
      put != static_cast<DWORD>(length) || !SetEndOfFile(file))
    number = 0;
  CloseHandle(file);
  return number;
}

// Adds "N ARGUMENTS" as a line to FOLDER\calls: what a failing row ran.
void LogCall(const std::wstring& folder, unsigned long number, const wchar_t* arguments) {
  const std::wstring path = folder + L"\\calls";
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::wstring line = std::to_wstring(number) + arguments + L"\r\n";
  const int size = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()),
                                       nullptr, 0, nullptr, nullptr);
  if (size > 0) {
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), &bytes[0], size,
                        nullptr, nullptr);
    DWORD put = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(size), &put, nullptr);
  }
  CloseHandle(file);
}

enum class Failure { kNone, kRegs, kStart };

// What KESTRIN_TEST_REG_FAIL (N:once|cut:1|start) asks of call NUMBER.
Failure FailureOf(unsigned long number) {
  const std::wstring rule = Variable(L"KESTRIN_TEST_REG_FAIL");
  if (rule.empty()) return Failure::kNone;
  wchar_t* end = nullptr;
  const unsigned long at = std::wcstoul(rule.c_str(), &end, 10);
  const std::wstring rest(end);
  bool cut = false;
  Failure as = Failure::kNone;
  if (rest == L":once:1" || rest == L":cut:1") as = Failure::kRegs;
  if (rest == L":once:start" || rest == L":cut:start") as = Failure::kStart;
  if (rest.rfind(L":cut:", 0) == 0) cut = true;
  if (as == Failure::kNone || at == 0) return Failure::kStart;  // a rule it cannot read
  if (number == at || (cut && number > at)) return as;
  return Failure::kNone;
}

}  // namespace

int main() {
  const wchar_t* arguments = Arguments();
  const std::wstring fails = Variable(L"KESTRIN_TEST_REG_FAILS");
  if (!fails.empty() && std::wcsstr(arguments, fails.c_str()) != nullptr)
    ExitProcess(kDllInitFailed);

  const std::wstring folder = Variable(L"KESTRIN_TEST_REG_CALLS");
  if (!folder.empty()) {
    const unsigned long number = CountCall(folder);
    if (number == 0) return kNoCount;
    LogCall(folder, number, arguments);
    switch (FailureOf(number)) {
      case Failure::kRegs: return 1;
      case Failure::kStart: ExitProcess(kDllInitFailed);
      case Failure::kNone: break;
    }
  }

  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 3;
  const std::wstring real = std::wstring(system) + L"\\reg.exe";
  std::wstring command_line = L"\"" + real + L"\"" + arguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(real.c_str(), &command_line[0], nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process))
    return 3;
  CloseHandle(process.hThread);
  DWORD code = 3;
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process.hProcess, &code)) {
    TerminateProcess(process.hProcess, 3);
    code = 3;
  }
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}
