#include "run_kestrin.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "handle.h"
#include "registry.h"

namespace e2e {

namespace {

// What every run shares; filled by the test environment's set-up.
struct Setting {
  std::string work;      // work folder, ends in a backslash
  std::string kestrin;   // the copy of Kestrin.exe that runs
  std::string cwd;       // current folder of every run
  std::string root_file; // a one-letter file in the root of the current drive
  bool root_file_made = false;  // by this run, which then deletes it
  int tool_bits = 64;
  Handle console;        // this test's console input
  // The console input mode every run starts from: the console's own at
  // set-up (line input with echo), so that a run that leaves it changed is
  // seen.
  DWORD input_mode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
  // How long one run may take. A 32-bit tool run through an emulator needs
  // far longer than the default; KESTRIN_RUN_TIMEOUT_S says so.
  DWORD timeout_ms = 15000;
  Handle admin_token;     // this test's token less the shutdown privileges
  Handle filtered_token;  // and with Administrators deny-only
};
Setting g;

// Ctrl+C records are typed into the shared console by some tests. Were the
// tool to leave Ctrl+C processing on, the console would send a control event
// to every process on it; this one must survive that to report the failure.
// The count tells the tests whether a key they typed interrupted anything.
volatile LONG g_control_events = 0;

BOOL WINAPI SurviveControlEvents(DWORD) {
  InterlockedIncrement(&g_control_events);
  return TRUE;
}

std::string EnvOrEmpty(const char* name) {
  char buffer[MAX_PATH];
  DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
  return (n == 0 || n >= sizeof buffer) ? std::string() : std::string(buffer, n);
}

// Everything `from` gives until its end (end of file, or a pipe whose
// writers have all closed it).
std::string ReadAll(HANDLE from) {
  std::string data;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0)
    data.append(buffer, got);
  return data;
}

std::string ReadWholeFile(const std::string& path) {
  Handle f(CreateFileA(path.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, 0, nullptr));
  return f.valid() ? ReadAll(f.get()) : std::string();
}

bool WriteWholeFile(const std::string& path, const std::string& data) {
  Handle f(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       0, nullptr));
  if (!f.valid()) return false;
  DWORD written = 0;
  return WriteFile(f.get(), data.data(), static_cast<DWORD>(data.size()),
                   &written, nullptr) != FALSE &&
         written == data.size();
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

// The SID of the Administrators group, in `sid`.
bool AdministratorsSid(BYTE (&sid)[SECURITY_MAX_SID_SIZE]) {
  DWORD size = sizeof sid;
  return CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size) !=
         FALSE;
}

// This test's token less SeShutdownPrivilege and SeRemoteShutdownPrivilege;
// with `filtered`, also with Administrators for deny only, as UAC gives an
// administrator at a prompt that is not elevated.
HANDLE MakeToken(bool filtered, std::string* error) {
  HANDLE own = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(),
                        TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_QUERY,
                        &own)) {
    *error = "cannot open this process's token";
    return nullptr;
  }
  LUID_AND_ATTRIBUTES drop[2] = {};
  LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &drop[0].Luid);
  LookupPrivilegeValueA(nullptr, SE_REMOTE_SHUTDOWN_NAME, &drop[1].Luid);
  BYTE admins[SECURITY_MAX_SID_SIZE];
  AdministratorsSid(admins);
  SID_AND_ATTRIBUTES deny_only = {admins, 0};
  HANDLE restricted = nullptr;
  if (!CreateRestrictedToken(own, 0, filtered ? 1 : 0, &deny_only, 2, drop, 0,
                             nullptr, &restricted)) {
    *error = "CreateRestrictedToken failed, error " +
             std::to_string(GetLastError());
    restricted = nullptr;
  }
  CloseHandle(own);
  return restricted;
}

// True if `token` holds neither shutdown privilege.
bool LacksShutdownPrivileges(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !GetTokenInformation(token, TokenPrivileges, buffer.data(),
                                        size, &size))
    return false;
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
    char name[64];
    DWORD name_size = sizeof name;
    LUID luid = privileges->Privileges[i].Luid;
    if (LookupPrivilegeNameA(nullptr, &luid, name, &name_size) &&
        (std::string(name) == SE_SHUTDOWN_NAME ||
         std::string(name) == SE_REMOTE_SHUTDOWN_NAME))
      return false;
  }
  return true;
}

// Prepares the work folders: a copy of Kestrin.exe in bin\, with a program
// planted as Shutdown.exe beside it and another in the current folder of
// every run; the tokens; this test's console.
class KestrinEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    if (!SafeToRun(&error)) {
      // One line, and out: no test runs and no clean-up touches anything.
      std::printf("kestrin_e2e: %s; nothing was changed.\n", error.c_str());
      std::fflush(stdout);
      std::exit(kRefused);
    }
    if (!Prepare(&error)) FAIL() << "e2e set-up failed: " << error;
  }

  // Leaves nothing behind: the driver's key and every file made, and only
  // what this run made.
  void TearDown() override {
    std::string error = DeleteDriverKey();
    EXPECT_EQ("", error) << "the driver's key is left on this machine";
    for (const std::string& file :
         {g.kestrin, g.work + "bin\\Shutdown.exe", g.cwd + "\\Shutdown.exe",
          g.work + "stdout.txt", g.work + "stdin.txt"})
      DeleteFileA(file.c_str());
    if (g.root_file_made) DeleteFileA(g.root_file.c_str());
    RemoveDirectoryA((g.work + "bin").c_str());
    RemoveDirectoryA(g.cwd.c_str());
    RemoveDirectoryA(g.work.c_str());
  }

 private:
  // The tests change the machine: they must run elevated, and never on a
  // machine with the driver's key (they would replace it).
  static bool SafeToRun(std::string* error) {
    BYTE admins[SECURITY_MAX_SID_SIZE];
    BOOL is_admin = FALSE;
    if (!AdministratorsSid(admins) ||
        !CheckTokenMembership(nullptr, admins, &is_admin) || !is_admin) {
      *error = "not run as administrator (elevated); run it from an elevated prompt";
      return false;
    }
    std::string foreign = ForeignDriverKey();
    if (!foreign.empty()) {
      *error = std::string("HKLM\\") + kServiceKey + foreign +
               ": this machine has the ti21sony driver, whose key the tests "
               "would replace; run them on a disposable machine";
      return false;
    }
    return true;
  }

  static bool Prepare(std::string* error) {
    SetConsoleCtrlHandler(SurviveControlEvents, TRUE);
    std::string kestrin = EnvOrEmpty("KESTRIN_EXE");
    if (kestrin.empty()) {
      *error = "KESTRIN_EXE must name the Kestrin.exe to test";
      return false;
    }
    DWORD binary_type = 0;
    if (!GetBinaryTypeA(kestrin.c_str(), &binary_type) ||
        (binary_type != SCS_32BIT_BINARY && binary_type != SCS_64BIT_BINARY)) {
      *error = kestrin + " is not a Windows program";
      return false;
    }
    g.tool_bits = binary_type == SCS_64BIT_BINARY ? 64 : 32;
    std::string timeout = EnvOrEmpty("KESTRIN_RUN_TIMEOUT_S");
    if (!timeout.empty()) g.timeout_ms = 1000 * std::atoi(timeout.c_str());

    // TEMP may be in 8.3 form (C:\\Users\\RUNNER~1\\...): work in the long
    // form, the one Windows reports a program's path in.
    char temp[MAX_PATH], long_temp[MAX_PATH];
    DWORD n = GetTempPathA(sizeof temp, temp);
    DWORD long_n = n == 0 || n >= sizeof temp
                       ? 0
                       : GetLongPathNameA(temp, long_temp, sizeof long_temp);
    if (long_n == 0 || long_n >= sizeof long_temp) {
      *error = "no temporary folder";
      return false;
    }
    g.work = std::string(long_temp, long_n);
    if (g.work.back() != '\\') g.work += '\\';
    g.work += "kestrin-e2e\\";
    g.kestrin = g.work + "bin\\Kestrin.exe";
    g.cwd = g.work + "cwd";
    CreateDirectoryA(g.work.c_str(), nullptr);
    CreateDirectoryA((g.work + "bin").c_str(), nullptr);
    CreateDirectoryA(g.cwd.c_str(), nullptr);
    // Programs planted as Shutdown.exe beside the tool and in its current
    // folder: the tool must never start either (any program will do).
    if (!CopyFileA(kestrin.c_str(), g.kestrin.c_str(), FALSE) ||
        !CopyFileA(kestrin.c_str(), (g.work + "bin\\Shutdown.exe").c_str(), FALSE) ||
        !CopyFileA(kestrin.c_str(), (g.cwd + "\\Shutdown.exe").c_str(), FALSE)) {
      *error = "cannot prepare " + g.work;
      return false;
    }
    // A one-letter file in the root of the current drive: were "/*"
    // expanded as a wildcard, it would turn into "/n". A file of that name
    // that is already there serves as it is, untouched.
    g.root_file = g.cwd.substr(0, 2) + "\\n";
    Handle root_file(CreateFileA(g.root_file.c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_NEW, 0, nullptr));
    g.root_file_made = root_file.valid();
    if (GetFileAttributesA(g.root_file.c_str()) == INVALID_FILE_ATTRIBUTES) {
      *error = "cannot make " + g.root_file;
      return false;
    }

    g.admin_token.Reset(MakeToken(false, error));
    g.filtered_token.Reset(MakeToken(true, error));
    if (!g.admin_token.valid() || !g.filtered_token.valid()) return false;
    if (!LacksShutdownPrivileges(g.admin_token.get()) ||
        !LacksShutdownPrivileges(g.filtered_token.get())) {
      *error = "the tool's token still holds a shutdown privilege";
      return false;
    }

    // A program started without a console (a CI step, say) makes its own.
    for (int attempt = 0; attempt < 2 && !g.console.valid(); ++attempt) {
      if (attempt == 1) AllocConsole();
      g.console.Reset(CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    }
    if (!g.console.valid()) {
      *error = "no console: run the tests under a terminal";
      return false;
    }
    DWORD mode = 0;
    if (GetConsoleMode(g.console.get(), &mode) && mode != 0) g.input_mode = mode;
    // Left by a run that crashed: the marker says it is the tests' own.
    *error = DeleteDriverKey();
    return error->empty();
  }
};

const bool kRegistered =
    testing::AddGlobalTestEnvironment(new KestrinEnvironment) != nullptr;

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
  out.file = g.work + "stdout.txt";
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

std::string SystemDirectory() {
  char dir[MAX_PATH];
  UINT n = GetSystemDirectoryA(dir, sizeof dir);
  return std::string(dir, n);
}

std::string ToolSystemDirectory() {
  if (g.tool_bits == 64) return SystemDirectory();
  char dir[MAX_PATH];
  UINT n = GetSystemWow64DirectoryA(dir, sizeof dir);
  return (n == 0 || n >= sizeof dir) ? SystemDirectory() : std::string(dir, n);
}

int ToolBits() { return g.tool_bits; }

std::string ToolPath() { return g.kestrin; }

bool OnWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool ToolMemoryReadable() { return EnvOrEmpty("KESTRIN_TOOL_EMULATED") != "1"; }

bool SetSystemShutdownPresent(bool present) {
  if (!OnWine()) return false;
  std::string real = ToolSystemDirectory() + "\\shutdown.exe";
  std::string aside = g.work + "shutdown.exe.aside";
  return present ? MoveFileA(aside.c_str(), real.c_str()) != FALSE
                 : MoveFileA(real.c_str(), aside.c_str()) != FALSE;
}

Result RunKestrin(const Invocation& run) {
  Result result;
  HANDLE console = g.console.get();
  LONG control_events_before = g_control_events;
  FlushConsoleInputBuffer(console);
  SetConsoleMode(console, g.input_mode);
  GetConsoleMode(console, &result.input_mode_before);
  // With an answer to type, a marker after the keys typed ahead shows when
  // the tool has taken them all (see below).
  Keys ahead = run.answer.empty() ? run.ahead : Join({run.ahead, Marker()});
  if (!ahead.empty()) {
    DWORD written = 0;
    WriteConsoleInputA(console, ahead.data(), static_cast<DWORD>(ahead.size()),
                       &written);
  }

  Output out = OpenOutput(run.out);
  // Standard error of its own, so that what goes there is seen apart.
  Handle errors_read, errors_write;
  CreateOutputPipe(&errors_read, &errors_write);
  Handle in_file;
  if (run.stdin_text != nullptr) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    std::string in_path = g.work + "stdin.txt";
    WriteWholeFile(in_path, run.stdin_text);
    in_file.Reset(CreateFileA(in_path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                              &inherit, OPEN_EXISTING, 0, nullptr));
  }

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = run.console == Console::kNone ? nullptr
                      : in_file.valid()             ? in_file.get()
                                                    : GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out.write.get();
  startup.hStdError = errors_write.get();
  std::string command =
      "\"" + g.kestrin + "\"" + (run.args.empty() ? "" : " " + run.args);
  DWORD flags = run.console == Console::kNone     ? DETACHED_PROCESS
                : run.console == Console::kHidden ? CREATE_NO_WINDOW
                                                  : 0;
  HANDLE token = run.rights == Rights::kFiltered ? g.filtered_token.get()
                                                 : g.admin_token.get();

  LaunchWatch watch;
  DWORD error = 0;
  if (!watch.Start(token, g.kestrin, command, flags, &startup, g.cwd, &error)) {
    result.start_error = "CreateProcessAsUser failed, error " + std::to_string(error);
    return result;
  }
  if (!watch.leftover().empty()) {
    result.start_error = "debug events of an earlier run were still waiting: " +
                         watch.leftover();
  }
  // Only the tool holds its ends now: a pipe ends when the tool does.
  out.write.Reset();
  errors_write.Reset();
  in_file.Reset();

  if (!run.answer.empty()) {
    // The tool is at the question once it has taken every record waiting in
    // the console input, including the marker put there before it started,
    // which it skips.
    DWORD start = GetTickCount();
    DWORD pending = 1;
    while (GetTickCount() - start < g.timeout_ms && !watch.Pump(10)) {
      if (GetNumberOfConsoleInputEvents(console, &pending) && pending == 0) break;
    }
    GetConsoleMode(console, &result.input_mode_at_question);
    if (run.out == Stdout::kConsole) result.screen_at_question = ScreenText();
    if (out.read.valid())
      PeekNamedPipe(out.read.get(), nullptr, 0, nullptr,
                    &result.piped_at_question, nullptr);
    // The answer is typed only while the tool waits in raw mode. Typed into
    // a console with Ctrl+C processing on, a Ctrl+C would interrupt every
    // process on it: under Wine the batch file that runs these tests too,
    // which would then end as if all had passed.
    if (watch.Ended())
      result.answer_withheld = "the tool ended before its question";
    else if (pending != 0)
      result.answer_withheld = "the tool did not take the keys waiting for it";
    else if ((result.input_mode_at_question & ENABLE_PROCESSED_INPUT) != 0)
      result.answer_withheld = "the tool waits with Ctrl+C processing on";
    else if ((result.input_mode_at_question & kCookedInput) != 0)
      result.answer_withheld = "the tool waits with line input or echo on";
    if (result.answer_withheld.empty()) {
      DWORD written = 0;
      WriteConsoleInputA(console, run.answer.data(),
                         static_cast<DWORD>(run.answer.size()), &written);
    }
  }

  if (!result.answer_withheld.empty()) {
    // Nothing more to see: it is ended below.
  } else if (run.stop_when != nullptr) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < g.timeout_ms && !watch.Pump(10) &&
           !run.stop_when()) {
    }
    watch.Pump(run.stop_after_ms);
  } else {
    watch.Pump(g.timeout_ms);
  }
  result.finished = watch.Ended();
  watch.Stop();
  result.exit_code = watch.exit_code();
  result.launches = watch.launches();
  GetConsoleMode(console, &result.input_mode_after);
  // A control event reaches this process on a thread of its own, a moment
  // after the key was typed; give it that moment where one could arise.
  if (HoldsCtrlC(Join({run.ahead, run.answer}))) {
    for (int i = 0; i < 25 && g_control_events == control_events_before; ++i)
      Sleep(20);
  }
  result.control_events =
      (g_control_events - control_events_before) + watch.control_events();

  result.errors = ReadAll(errors_read.get());
  if (out.read.valid()) {
    result.output = ReadAll(out.read.get());
  } else if (run.out == Stdout::kFile || run.out == Stdout::kReadOnlyFile) {
    result.output = ReadWholeFile(out.file);
  } else if (run.out == Stdout::kConsole) {
    result.screen_after = ScreenText(&result.cursor_after);
  }
  FlushConsoleInputBuffer(console);
  return result;
}

HANDLE AdminToken() { return g.admin_token.get(); }
HANDLE FilteredToken() { return g.filtered_token.get(); }

bool SamePath(const std::string& a, const std::string& b) {
  auto long_form = [](const std::string& path) {
    char buffer[MAX_PATH * 2];
    DWORD n = GetLongPathNameA(path.c_str(), buffer, sizeof buffer);
    return n == 0 || n >= sizeof buffer ? path : std::string(buffer, n);
  };
  return _stricmp(long_form(a).c_str(), long_form(b).c_str()) == 0;
}

std::string RunAndCapture(const std::string& command_line, HANDLE token,
                          DWORD* exit_code) {
  Handle out_read, out_write;
  if (!CreateOutputPipe(&out_read, &out_write)) return {};
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out_write.get();
  startup.hStdError = out_write.get();
  PROCESS_INFORMATION process = {};
  bool started = CreateProcessWith(token, nullptr, command_line,
                                   DETACHED_PROCESS, nullptr, &startup, &process);
  out_write.Reset();
  if (!started) return {};
  Handle process_handle(process.hProcess), thread_handle(process.hThread);
  std::string output = ReadAll(out_read.get());
  WaitForSingleObject(process.hProcess, g.timeout_ms);
  if (exit_code != nullptr) GetExitCodeProcess(process.hProcess, exit_code);
  return output;
}

}  // namespace e2e
