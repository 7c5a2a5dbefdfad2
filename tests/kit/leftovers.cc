#include "leftovers.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

#include "registry.h"
#include "switches.h"
#include "system.h"

namespace e2e {

bool Nested() { return CurrentSwitches().nested; }

// Of the folder itself, never of one a link at `path` points to (on Windows).
std::string FolderIdentity(const std::string& path) {
  Handle folder(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!folder.valid() || !GetFileInformationByHandle(folder.get(), &info)) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%08lx-%08lx%08lx",
                static_cast<unsigned long>(info.dwVolumeSerialNumber),
                static_cast<unsigned long>(info.nFileIndexHigh),
                static_cast<unsigned long>(info.nFileIndexLow));
  return text;
}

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
const Kind kKinds[] = {{Made::kAside, "aside"},   {Made::kDriverKey, "key"},
                       {Made::kFile, "file"},     {Made::kFolder, "folder"},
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

// What a tree holds that it is not the tests' to enter: links, and folders
// whose identity the tree's journal entry does not hold.
struct NotEntered {
  int links = 0;
  int folders = 0;
};

// Removes `path` with all it holds. A link (a junction, a symbolic link) is
// not the tests': it is left, never entered nor removed, at any level (and
// Wine has no call that removes a Unix symbolic link rather than what it
// points to). A folder is entered only where its identity is among
// `identities` (the tests' own folders of the tree), else left with all it
// holds.
bool DeleteTree(const std::string& path, const std::vector<std::string>& identities,
                NotEntered* left) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return !Exists(path);
  if (IsLink(attributes)) {
    ++left->links;
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return DeleteFileA(path.c_str()) != FALSE;
  }
  if (std::find(identities.begin(), identities.end(), FolderIdentity(path)) ==
      identities.end()) {
    ++left->folders;
    return false;
  }
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name != "." && name != "..") DeleteTree(path + "\\" + name, identities, left);
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  return RemoveDirectoryA(path.c_str()) != FALSE || !Exists(path);
}

// The words of `text`, split at blanks.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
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
  // A folder the tests made is theirs only while it is a folder: in TEMP,
  // the same user's programs may put a link in its place without elevation.
  const DWORD attributes = GetFileAttributesA(e.path.c_str());
  if ((e.kind == "folder" || e.kind == "tree") && IsLink(attributes)) {
    *note = e.path + " is a link now, not the tests' folder: left as it is, with what it "
                     "points to";
    return true;
  }
  // A tree not yet identified is one that a run killed at once after making
  // it left: empty, like a folder's.
  if (e.kind == "folder" || (e.kind == "tree" && e.extra.empty())) {
    if (!RemoveDirectoryA(e.path.c_str()))
      *note = e.path + " is not empty: not the tests' alone; left as it is";
    return true;
  }
  if (e.kind == "tree") {
    // The tree's own identity first, then those of the folders made in it.
    const std::vector<std::string> identities = Words(e.extra);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || FolderIdentity(e.path) != identities[0]) {
      *note = e.path + " is another folder now, not the one the tests made: left as it is";
      return true;
    }
    NotEntered left;
    if (DeleteTree(e.path, identities, &left)) return true;
    if (left.links > 0) {
      *note = e.path + " holds a link that the tests did not make: left as it is, "
                       "with what the link points to";
      return true;
    }
    if (left.folders > 0) {
      *note = e.path + " holds a folder that the tests did not make: left as it is, "
                       "with what that folder holds";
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

bool MakeFolderIn(const std::string& tree, const std::string& folder) {
  if (!CreateDirectoryA(folder.c_str(), nullptr)) return false;
  const std::string identity = FolderIdentity(folder);
  if (identity.empty()) return false;
  for (const Entry& e : ReadJournal())
    if (e.path == tree && e.kind == "tree" && !e.extra.empty())
      return Journal(Made::kTree, tree, e.extra + " " + identity);
  return false;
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

std::string TakeLock() {
  if (Nested()) return {};
  // Held until the process ends; the system releases it even on a kill.
  static HANDLE lock = nullptr;
  if (lock != nullptr) return {};
  HANDLE mutex = CreateMutexA(nullptr, TRUE, "Global\\Kestrin-selftest");
  if (mutex == nullptr)
    return "cannot make the lock Global\\Kestrin-selftest (error " +
           std::to_string(GetLastError()) + ")";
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
