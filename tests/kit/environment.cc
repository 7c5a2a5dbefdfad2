#include "environment.h"

#include <cstdio>
#include <vector>

#include "leftovers.h"
#include "registry.h"
#include "run_kestrin.h"
#include "switches.h"
#include "system.h"
#include "work_folder.h"

namespace e2e {

namespace {

Setting& setting = SettingToFill();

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

// The program KESTRIN_EXE names, with its bitness, or why there is none.
bool ToolToTest(std::string* path, int* bits, std::string* error) {
  *path = EnvOrEmpty("KESTRIN_EXE");
  if (path->empty()) {
    *error = "KESTRIN_EXE must name the Kestrin.exe to test";
    return false;
  }
  DWORD binary_type = 0;
  if (!GetBinaryTypeA(path->c_str(), &binary_type) ||
      (binary_type != SCS_32BIT_BINARY && binary_type != SCS_64BIT_BINARY)) {
    *error = *path + " is not a Windows program";
    return false;
  }
  *bits = binary_type == SCS_64BIT_BINARY ? 64 : 32;
  return true;
}

// A new folder of this run's own in `parent` (which ends in a backslash),
// under a fresh name: one that is there already is never used. Journalled
// before it is made, so that a kill in between leaves nothing unrecorded;
// a next run removes it only where it is the kit's (work_folder.h).
bool MakeWorkFolder(const std::string& parent, std::string* work, std::string* error) {
  DWORD failure = 0;
  for (int n = 0; n < 10; ++n) {
    const std::string name = FreshWorkFolderName(parent);
    if (name.empty()) break;
    if (!Journal(Made::kTree, name)) {
      *error = "cannot write the journal of what this run makes (HKLM\\SOFTWARE)";
      return false;
    }
    if (MakeWorkFolderAt(name)) {
      // The same check that a next run makes before it removes the folder.
      *error = NotTheKitsFolder(name);
      if (!error->empty()) {
        *error = name + " is not as the kit made it: " + *error;
        return false;
      }
      *work = name + "\\";
      return true;
    }
    failure = GetLastError();
    Unjournal(name);
    if (failure != ERROR_ALREADY_EXISTS) break;
  }
  *error = "cannot make a new folder in " + parent + " (error " + std::to_string(failure) + ")";
  return false;
}

// Copies `from` to `to`, which must not exist yet.
bool CopyNew(const std::string& from, const std::string& to) {
  return CopyFileA(from.c_str(), to.c_str(), TRUE) != FALSE;
}

// What C:\\n holds when the tests made it: a file with other content is
// not theirs.
const char kRootFileText[] =
    "made by kestrin_e2e (the Kestrin self-test kit), which deletes it again\r\n";

// The work folder: the copy of the tool that runs, and programs planted as
// Shutdown.exe beside it and in its current folder, which the tool must
// never start (any program will do).
bool MakeWorkTree(const std::string& kestrin, std::string* error) {
  const std::string parent = WorkFolderParent(error);
  if (parent.empty()) return false;
  const std::string unsafe = CheckParent(parent);
  if (!unsafe.empty()) {
    *error = parent + " is no place for the kit's folder: " + unsafe;
    return false;
  }
  if (!MakeWorkFolder(parent, &setting.work, error)) return false;
  setting.kestrin = setting.work + "bin\\Kestrin.exe";
  setting.cwd = setting.work + "cwd";
  // In the work folder, which goes whole with its journal entry.
  if (!CreateDirectoryA((setting.work + "bin").c_str(), nullptr) ||
      !CreateDirectoryA(setting.cwd.c_str(), nullptr) || !CopyNew(kestrin, setting.kestrin) ||
      !CopyNew(kestrin, setting.work + "bin\\Shutdown.exe") ||
      !CopyNew(kestrin, setting.cwd + "\\Shutdown.exe")) {
    *error = "cannot prepare " + setting.work + ", error " + std::to_string(GetLastError());
    return false;
  }
  return true;
}

// A one-letter file in the root of the current drive: were "/*" expanded
// as a wildcard, it would turn into "/n". A file of that name that is
// already there serves as it is, untouched. The tests' own is written in
// the work folder and moved into place whole, so that it is recognisably
// theirs from the moment it exists.
bool MakeRootFile(std::string* error) {
  const std::string root_file = setting.cwd.substr(0, 2) + "\\n";
  if (GetFileAttributesA(root_file.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const std::string staged = setting.work + "n";
    if (!Journal(Made::kFile, root_file, kRootFileText) ||
        !WriteWholeFile(staged, kRootFileText)) {
      *error = "cannot make " + root_file;
      return false;
    }
    if (!MoveFileA(staged.c_str(), root_file.c_str())) DeleteFileA(staged.c_str());
  }
  if (GetFileAttributesA(root_file.c_str()) == INVALID_FILE_ATTRIBUTES) {
    *error = "cannot make " + root_file;
    return false;
  }
  return true;
}

// The tokens the tool runs with, neither holding a shutdown privilege.
bool MakeTokens(std::string* error) {
  setting.admin_token.Reset(MakeToken(false, error));
  setting.filtered_token.Reset(MakeToken(true, error));
  if (!setting.admin_token.valid() || !setting.filtered_token.valid()) return false;
  if (!LacksShutdownPrivileges(setting.admin_token.get()) ||
      !LacksShutdownPrivileges(setting.filtered_token.get())) {
    *error = "the tool's token still holds a shutdown privilege";
    return false;
  }
  return true;
}

// The console's input, and the mode every run starts from. A program
// started without a console (a CI step, say) makes its own.
bool OpenConsole(std::string* error) {
  for (int attempt = 0; attempt < 2 && !setting.console.valid(); ++attempt) {
    if (attempt == 1) AllocConsole();
    setting.console.Reset(CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
  }
  if (!setting.console.valid()) {
    *error = "no console: run the tests under a terminal";
    return false;
  }
  DWORD mode = 0;
  if (GetConsoleMode(setting.console.get(), &mode) && mode != 0) setting.input_mode = mode;
  return true;
}

bool Prepare(std::string* error) {
  InstallControlEventCounter();
  // Every service key the tests make, from here to the tear-down, is theirs.
  if (!Journal(Made::kDriverKey, std::string("HKLM\\") + kServiceKey)) {
    *error = "cannot write the journal of what this run makes (HKLM\\SOFTWARE)";
    return false;
  }
  std::string kestrin;
  if (!ToolToTest(&kestrin, &setting.tool_bits, error)) return false;
  setting.timeout_ms = 1000 * CurrentSwitches().run_timeout_s;
  if (!MakeWorkTree(kestrin, error) || !MakeRootFile(error) || !MakeTokens(error) ||
      !OpenConsole(error))
    return false;
  // Left by a run that crashed: the marker says it is the tests' own.
  *error = DeleteDriverKey();
  DieHereIfAsked("set-up");
  return error->empty();
}

}  // namespace

int Gate() {
  std::string error;
  std::string kestrin;
  int bits = 0;
  if (!ToolToTest(&kestrin, &bits, &error)) {
    std::printf("kestrin_e2e: %s; nothing was changed.\n", error.c_str());
    std::fflush(stdout);
    return kNotAProgram;
  }
  // The tests change the machine: they must run elevated, and never on a
  // machine with the driver's key (they would replace it).
  BYTE admins[SECURITY_MAX_SID_SIZE];
  BOOL is_admin = FALSE;
  if (!AdministratorsSid(admins) ||
      !CheckTokenMembership(nullptr, admins, &is_admin) || !is_admin) {
    error = "not run as administrator (elevated); run it from an elevated prompt";
  } else if (!(error = TakeLock()).empty()) {
    // Another run's things are not this one's to touch.
  } else {
    // What a run that was killed left goes first: then a driver's key that
    // is still there is somebody else's.
    std::vector<std::string> said;
    const std::string left = UndoJournal(&said);
    for (const std::string& line : said)
      std::printf("kestrin_e2e: left by an earlier run that was killed: %s\n", line.c_str());
    if (!left.empty()) {
      error = "an earlier run that was killed left what cannot be removed: " + left;
    } else {
      std::string why;
      const KeyOwner owner = DriverKeyOwner(&why);
      if (owner != KeyOwner::kNone && owner != KeyOwner::kTests)
        error = std::string("HKLM\\") + kServiceKey +
                (owner == KeyOwner::kUnreadable ? " exists and cannot be read (" + why + ")"
                                                : std::string(" exists")) +
                ": this machine has the ti21sony driver, whose key the tests "
                "would replace; run them on a disposable machine";
    }
  }
  if (error.empty()) return 0;
  std::printf("kestrin_e2e: %s; nothing was changed.\n", error.c_str());
  std::fflush(stdout);
  return kRefused;
}

bool SetSystemShutdownPresent(bool present) {
  if (!OnWine() || setting.work.empty()) return false;
  const std::string real = ToolSystemDirectory() + "\\shutdown.exe";
  const std::string aside = setting.work + "shutdown.exe.aside";
  if (present) {
    if (!MoveFileA(aside.c_str(), real.c_str())) return false;
    Unjournal(real);
    return true;
  }
  if (!Journal(Made::kAside, real, aside)) return false;
  if (!MoveFileA(real.c_str(), aside.c_str())) {
    Unjournal(real);
    return false;
  }
  DieHereIfAsked("aside");
  return true;
}

void KestrinEnvironment::SetUp() {
  std::string error;
  if (!Prepare(&error)) FAIL() << "e2e set-up failed: " << error;
}

void KestrinEnvironment::TearDown() {
  // What the journal holds, the way a next run would remove it: the
  // driver's key and everything else only where it is still the tests' own.
  // What is somebody else's now is left as it is, and said so.
  std::vector<std::string> said, left_alone;
  const std::string left = UndoJournal(&said, &left_alone);
  for (const std::string& line : left_alone) std::printf("kestrin_e2e: %s\n", line.c_str());
  EXPECT_EQ("", left) << "left on this machine";
}

}  // namespace e2e
