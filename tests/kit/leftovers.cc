#include "leftovers.h"

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

#include "registry.h"
#include "switches.h"
#include "system.h"
#include "work_folder.h"

namespace e2e {

bool Nested() { return CurrentSwitches().nested; }

namespace {

const char kJournal[] = "SOFTWARE\\Kestrin-selftest\\Made";
const char kJournalParent[] = "SOFTWARE\\Kestrin-selftest";

// Each kind's word in the journal, in the order a next run undoes them:
// back into place first (an aside may lie in a tree), then the key, the
// files, the folders and last the trees.
struct Kind {
  Made kind;
  const char* word;
};
const Kind kKinds[] = {{Made::kAside, "aside"},
                       {Made::kDriverKey, "key"},
                       {Made::kFile, "file"},
                       {Made::kTree, "tree"}};

const char* Word(Made kind) {
  for (const Kind& k : kKinds)
    if (k.kind == kind) return k.word;
  return "";
}

// Where a journal entry's word comes in the undoing order; an unknown word
// last.
size_t Order(const std::string& word) {
  for (size_t i = 0; i < std::size(kKinds); ++i)
    if (word == kKinds[i].word) return i;
  return std::size(kKinds);
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsLink(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Removes `path` with all it holds. A link in it is never entered nor
// removed: only administrators can have put one into the kit's folder, and
// Wine has no call that removes a Unix symbolic link rather than what it
// points to. False where something could not be removed (a link counts
// in `links`).
bool DeleteTree(const std::string& path, int* links) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return !Exists(path);
  if (IsLink(attributes)) {
    ++*links;
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return DeleteFileA(path.c_str()) != FALSE;
  }
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name != "." && name != "..") DeleteTree(path + "\\" + name, links);
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  return RemoveDirectoryA(path.c_str()) != FALSE || !Exists(path);
}

struct Entry {
  std::string path;
  std::string kind;
  std::string extra;
};

// A nested run's journal: in its memory, as it runs beside the run that
// started it, whose journal it must not touch.
std::vector<Entry>& NestedJournal() {
  static std::vector<Entry> entries;
  return entries;
}

std::vector<Entry> ReadJournal() {
  if (Nested()) return NestedJournal();
  std::vector<Entry> entries;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kJournal, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return entries;
  for (DWORD i = 0;; ++i) {
    char name[MAX_PATH * 2];
    DWORD name_size = sizeof name;
    char data[MAX_PATH * 2];
    DWORD data_size = sizeof data - 1;
    DWORD type = 0;
    if (RegEnumValueA(key, i, name, &name_size, nullptr, &type,
                      reinterpret_cast<BYTE*>(data), &data_size) != ERROR_SUCCESS)
      break;
    if (type != REG_SZ) continue;
    data[data_size] = '\0';
    std::string text(data);
    const size_t blank = text.find(' ');
    entries.push_back({std::string(name, name_size), text.substr(0, blank),
                       blank == std::string::npos ? std::string() : text.substr(blank + 1)});
  }
  RegCloseKey(key);
  return entries;
}

// Undoes one entry: true when the thing is gone, was never made, or is no
// longer the tests' own (then `note` says so and it stays); false, with
// `note`, where the tests' own thing could not be removed.
bool UndoEntry(const Entry& e, std::string* note) {
  if (e.kind == "key") {
    // A key that is not (or no longer) the tests' own, a driver's installed
    // since, say, is left exactly as it is; its entry goes, with the line
    // that says so, and the refusal of such a machine follows.
    bool left_alone = false;
    *note = DeleteDriverKey(&left_alone);
    return note->empty() || left_alone;
  }
  if (e.kind == "aside") {
    if (Exists(e.extra) && !Exists(e.path) && !MoveFileA(e.extra.c_str(), e.path.c_str())) {
      *note = "cannot move " + e.extra + " back to " + e.path;
      return false;
    }
    return true;
  }
  if (!Exists(e.path)) return true;
  if (e.kind == "file") {
    // Only a file that holds what the tests wrote into it is theirs.
    if (ReadWholeFile(e.path) != e.extra) {
      *note = e.path + " has other content now: not the tests' own; left as it is";
      return true;
    }
    if (DeleteFileA(e.path.c_str())) return true;
    *note = "cannot delete " + e.path;
    return false;
  }
  if (e.kind == "tree") {
    // The kit's folder, as it made it (work_folder.h): else someone else's,
    // made in its name after a kill, and left as it is.
    const std::string not_the_kits = NotTheKitsFolder(e.path);
    if (!not_the_kits.empty()) {
      *note = e.path + " is not the tests' folder (" + not_the_kits + "): left as it is";
      return true;
    }
    int links = 0;
    if (DeleteTree(e.path, &links)) return true;
    if (links > 0) {
      *note = e.path + " holds a link that the tests did not make: left as it is, "
                       "with what the link points to";
      return true;
    }
    *note = "cannot delete " + e.path;
    return false;
  }
  *note = "unknown journal entry '" + e.kind + "' for " + e.path + "; left as it is";
  return true;
}

}  // namespace

bool Journal(Made kind, const std::string& path, const std::string& extra) {
  if (Nested()) {
    Unjournal(path);  // one entry per path, as a registry value is
    NestedJournal().push_back({path, Word(kind), extra});
    return true;
  }
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kJournal, 0, nullptr, 0, KEY_SET_VALUE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  std::string data = Word(kind);
  if (!extra.empty()) data += " " + extra;
  const LONG status = RegSetValueExA(key, path.c_str(), 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(data.c_str()),
                                     static_cast<DWORD>(data.size() + 1));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

void Unjournal(const std::string& path) {
  if (Nested()) {
    std::vector<Entry>& entries = NestedJournal();
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return e.path == path; }),
                  entries.end());
    return;
  }
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kJournal, 0, KEY_SET_VALUE | KEY_QUERY_VALUE,
                    &key) != ERROR_SUCCESS)
    return;
  RegDeleteValueA(key, path.c_str());
  DWORD values = 1;
  RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                   nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (values == 0) {
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kJournal);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kJournalParent);
  }
}

namespace {

// The lock's name, inside a private namespace whose boundary holds the
// Administrators group: only a process whose token holds that group,
// enabled, can make the namespace, and its DACL lets only SYSTEM and
// Administrators open it. A name in Global\, which any user may make
// first (with a DACL that shuts administrators out), would let anyone keep
// the kit from running.
const wchar_t kNamespace[] = L"Kestrin-selftest";
const wchar_t kLockName[] = L"Kestrin-selftest\\lock";
// Only SYSTEM and Administrators, for the namespace and the mutex alike.
const char kAdminsOnly[] = "D:P(A;;GA;;;SY)(A;;GA;;;BA)";
// Wine (8 and 10) has no private namespaces: CreateBoundaryDescriptorW is a
// stub and the other calls are missing. There every process runs as the
// one user, an administrator, so no other user can make a name first: the
// lock is a mutex of this name in Global\ (not the one the kit once took).
const char kWineLockName[] = "Global\\Kestrin-selftest-on-Wine";

using CreateBoundaryDescriptorFn = HANDLE(WINAPI*)(LPCWSTR, ULONG);
using AddSidToBoundaryDescriptorFn = BOOL(WINAPI*)(HANDLE*, PSID);
using CreatePrivateNamespaceFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPVOID, LPCWSTR);
using OpenPrivateNamespaceFn = HANDLE(WINAPI*)(LPVOID, LPCWSTR);

std::string WithError(const std::string& what) {
  return what + " (error " + std::to_string(GetLastError()) + ")";
}

// Opens the kit's private namespace, made by this run or by another one
// still running; its handle stays open until the process ends. "" on
// success, else why not (`missing`: this Windows has no such calls).
std::string OpenNamespace(bool* missing) {
  // Looked up, not imported: Wine lacks some of them, and the program must
  // start there too.
  HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  auto create_boundary = reinterpret_cast<CreateBoundaryDescriptorFn>(
      GetProcAddress(kernel32, "CreateBoundaryDescriptorW"));
  auto add_sid = reinterpret_cast<AddSidToBoundaryDescriptorFn>(
      GetProcAddress(kernel32, "AddSIDToBoundaryDescriptor"));
  auto create_namespace = reinterpret_cast<CreatePrivateNamespaceFn>(
      GetProcAddress(kernel32, "CreatePrivateNamespaceW"));
  auto open_namespace = reinterpret_cast<OpenPrivateNamespaceFn>(
      GetProcAddress(kernel32, "OpenPrivateNamespaceW"));
  *missing = create_boundary == nullptr || add_sid == nullptr ||
             create_namespace == nullptr || open_namespace == nullptr;
  if (*missing) return "this Windows has no private namespaces";
  HANDLE boundary = create_boundary(kNamespace, 0);
  if (boundary == nullptr) {
    *missing = true;  // a stub
    return WithError("cannot make the lock's boundary descriptor");
  }
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof admins;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size) ||
      !add_sid(&boundary, admins))
    return WithError("cannot put Administrators into the lock's boundary");
  SECURITY_ATTRIBUTES security = {sizeof security, nullptr, FALSE};
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
          kAdminsOnly, SDDL_REVISION_1, &security.lpSecurityDescriptor, nullptr))
    return WithError("cannot make the lock's DACL");
  // Made here, or opened where another run made it; that run may end in
  // between, so a few rounds.
  HANDLE space = nullptr;
  for (int round = 0; round < 10 && space == nullptr; ++round) {
    space = create_namespace(&security, boundary, kNamespace);
    if (space == nullptr && GetLastError() == ERROR_ALREADY_EXISTS)
      space = open_namespace(boundary, kNamespace);
  }
  const std::string error =
      space == nullptr ? WithError("cannot make or open the lock's private namespace") : "";
  LocalFree(security.lpSecurityDescriptor);
  // The boundary descriptor is kept, as the namespace handle is: both go
  // with the process.
  return error;
}

}  // namespace

std::string TakeLock() {
  if (Nested()) return {};
  // Held until the process ends; the system releases it even on a kill.
  static HANDLE lock = nullptr;
  if (lock != nullptr) return {};
  bool missing = false;
  const std::string no_namespace = OpenNamespace(&missing);
  HANDLE mutex = nullptr;
  if (no_namespace.empty()) {
    SECURITY_ATTRIBUTES security = {sizeof security, nullptr, FALSE};
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA(
            kAdminsOnly, SDDL_REVISION_1, &security.lpSecurityDescriptor, nullptr)) {
      mutex = CreateMutexW(&security, TRUE, kLockName);
      LocalFree(security.lpSecurityDescriptor);
    }
  } else if (missing && OnWine()) {
    mutex = CreateMutexA(nullptr, TRUE, kWineLockName);
  } else {
    return no_namespace;
  }
  if (mutex == nullptr) return WithError("cannot make the kit's lock");
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return "another kestrin_e2e (self-test kit) is running on this machine; "
           "run again when it has ended";
  }
  lock = mutex;
  return {};
}

std::string UndoJournal(std::vector<std::string>* said,
                        std::vector<std::string>* left_alone) {
  std::vector<Entry> entries = ReadJournal();
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (Order(a.kind) != Order(b.kind)) return Order(a.kind) < Order(b.kind);
    return a.path.size() > b.path.size();  // the deeper first
  });
  std::string errors;
  for (const Entry& e : entries) {
    const bool was_there =
        e.kind == "key" ? DriverKeyOwner() != KeyOwner::kNone
                        : Exists(e.path) || (e.kind == "aside" && Exists(e.extra));
    std::string note;
    if (!UndoEntry(e, &note)) {
      errors += (errors.empty() ? "" : "; ") + note;
      continue;  // still the tests' own: the journal keeps it
    }
    if (!note.empty()) {
      said->push_back(note);
      if (left_alone != nullptr) left_alone->push_back(note);
    } else if (was_there && e.kind == "aside")
      said->push_back("put back " + e.path);
    else if (was_there)
      said->push_back("removed " + (e.kind == "key" ? "HKLM\\" + std::string(kServiceKey) : e.path));
    Unjournal(e.path);
  }
  return errors;
}

}  // namespace e2e
