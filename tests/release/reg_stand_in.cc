// reg.exe as the release tests put it where install.cmd and uninstall.cmd
// call it (%SystemRoot%\System32\reg.exe, with SystemRoot pointing at a
// folder of the test's own): it runs the system's real reg.exe with the
// same arguments and ends with its exit code, except for a call whose
// arguments hold the text of KESTRIN_TEST_REG_FAILS. That call ends at once
// with STATUS_DLL_INIT_FAILED and runs nothing, as a program that Windows
// could not start does (cmd then sees a negative exit code). Never shipped.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

constexpr DWORD kDllInitFailed = 0xC0000142;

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

}  // namespace

int main() {
  const wchar_t* arguments = Arguments();
  wchar_t fails[1024];
  const DWORD n = GetEnvironmentVariableW(L"KESTRIN_TEST_REG_FAILS", fails, 1024);
  if (n > 0 && n < 1024 && std::wcsstr(arguments, fails) != nullptr)
    ExitProcess(kDllInitFailed);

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
