#include "work_folder.h"

#include <windows.h>

#include <aclapi.h>
#include <ntsecapi.h>
#include <sddl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "system.h"

namespace e2e {
namespace {

// Owner Administrators; SYSTEM and Administrators only, inherited by all
// made in it; protected, so that nothing of the parent's DACL applies.
const char kKitFolderSecurity[] = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
const char kTrustedInstaller[] =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
// Rights over a folder with which their holder may delete or rename what
// others made in it, or give themselves such rights.
constexpr DWORD kTakeOverRights =
    DELETE | WRITE_DAC | WRITE_OWNER | FILE_DELETE_CHILD | GENERIC_ALL;

struct Sid {
  BYTE bytes[SECURITY_MAX_SID_SIZE] = {};
  PSID get() { return bytes; }
};

bool WellKnown(WELL_KNOWN_SID_TYPE type, Sid* sid) {
  DWORD size = sizeof sid->bytes;
  return CreateWellKnownSid(type, nullptr, sid->bytes, &size) != FALSE;
}

// This process's user: under Wine, the owner of every file.
bool ProcessUser(Sid* sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  const bool ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
                  CopySid(sizeof sid->bytes, sid->bytes,
                          reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
  CloseHandle(token);
  return ok;
}

std::string SidText(PSID sid) {
  char* text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return "an unreadable SID";
  std::string result = text;
  LocalFree(text);
  return result;
}

// SYSTEM, Administrators, TrustedInstaller; and under Wine, its one user.
bool Trusted(PSID sid) {
  Sid system, admins, user;
  if ((WellKnown(WinLocalSystemSid, &system) && EqualSid(sid, system.get())) ||
      (WellKnown(WinBuiltinAdministratorsSid, &admins) && EqualSid(sid, admins.get())))
    return true;
  if (OnWine() && ProcessUser(&user) && EqualSid(sid, user.get())) return true;
  return SidText(sid) == kTrustedInstaller;
}

// A folder's owner and DACL, read through a handle to the folder itself,
// never to what a link there points to.
class Security {
 public:
  Security() = default;
  Security(const Security&) = delete;
  Security& operator=(const Security&) = delete;
  ~Security() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }
  // "" on success, else why the folder's cannot be read.
  std::string Read(const std::string& path) {
    // Wine opens what a Unix symbolic link points to, even asked for the
    // link itself; its attributes, read by name, say that it is a link.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      return "it is a link";
    Handle folder(CreateFileA(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!folder.valid() || !GetFileInformationByHandle(folder.get(), &info))
      return "it cannot be opened (error " + std::to_string(GetLastError()) + ")";
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "it is a link";
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return "it is not a folder";
    const DWORD status = GetSecurityInfo(
        folder.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &owner_, nullptr, &dacl_, nullptr, &descriptor_);
    if (status != ERROR_SUCCESS)
      return "its owner and DACL cannot be read (error " + std::to_string(status) + ")";
    return {};
  }
  PSID owner() const { return owner_; }
  PACL dacl() const { return dacl_; }
  bool Protected() const {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    return GetSecurityDescriptorControl(descriptor_, &control, &revision) &&
           (control & SE_DACL_PROTECTED) != 0;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  PSID owner_ = nullptr;
  PACL dacl_ = nullptr;
};

// The DACL's entries that grant access, with their SID and rights; false
// where one of another kind grants it (an object ACE), which is not read.
struct Grant {
  PSID sid;
  DWORD mask;
  bool inherit_only;
};
bool Grants(PACL dacl, std::vector<Grant>* grants) {
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return false;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    switch (header->AceType) {
      case ACCESS_DENIED_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_ACE_TYPE:
      case ACCESS_DENIED_OBJECT_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
        break;  // takes rights away only
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        grants->push_back({&allowed->SidStart, allowed->Mask,
                           (header->AceFlags & INHERIT_ONLY_ACE) != 0});
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

std::string WorkFolderParent(std::string* error) {
  char windows[MAX_PATH];
  const UINT n = GetSystemWindowsDirectoryA(windows, sizeof windows);
  if (n == 0 || n >= sizeof windows) {
    *error = "no Windows folder";
    return {};
  }
  const std::string temp = std::string(windows, n) + "\\Temp";
  char long_form[MAX_PATH];
  const DWORD long_n = GetLongPathNameA(temp.c_str(), long_form, sizeof long_form);
  if (long_n == 0 || long_n >= sizeof long_form) {
    *error = "no " + temp;
    return {};
  }
  return std::string(long_form, long_n) + "\\";
}

std::string CheckParent(const std::string& parent) {
  Security security;
  std::string why = security.Read(parent);
  if (!why.empty()) return why;
  if (!Trusted(security.owner())) return "it is owned by " + SidText(security.owner());
  if (security.dacl() == nullptr) return "it has no DACL: anyone may do anything in it";
  std::vector<Grant> grants;
  if (!Grants(security.dacl(), &grants))
    return "its DACL holds an entry of a kind the kit does not read";
  for (const Grant& grant : grants)
    if (!grant.inherit_only && (grant.mask & kTakeOverRights) != 0 && !Trusted(grant.sid))
      return SidText(grant.sid) + " may delete or rename what others made in it";
  return {};
}

std::string FreshWorkFolderName(const std::string& parent) {
  unsigned char random[8];
  if (!RtlGenRandom(random, sizeof random)) return {};
  std::string name = parent + "kestrin-e2e-";
  char hex[3];
  for (unsigned char byte : random) {
    std::snprintf(hex, sizeof hex, "%02x", byte);
    name += hex;
  }
  return name;
}

bool MakeWorkFolderAt(const std::string& path) {
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
          kKitFolderSecurity, SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr))
    return false;
  const bool made = CreateDirectoryA(path.c_str(), &attributes) != FALSE;
  const DWORD error = GetLastError();
  LocalFree(attributes.lpSecurityDescriptor);
  SetLastError(error);
  return made;
}

std::string NotTheKitsFolder(const std::string& path) {
  Security security;
  std::string why = security.Read(path);
  if (!why.empty()) return why;
  Sid system, admins, user;
  if (!WellKnown(WinLocalSystemSid, &system) || !WellKnown(WinBuiltinAdministratorsSid, &admins))
    return "the SIDs of SYSTEM and Administrators cannot be made";
  std::vector<Grant> grants;
  if (security.dacl() == nullptr || !Grants(security.dacl(), &grants))
    return "its DACL is not the one the kit gives its folder";
  if (OnWine()) {
    // Wine shows the Unix owner and mode: its one user, and no one else.
    if (!ProcessUser(&user) || !EqualSid(security.owner(), user.get()))
      return "it is owned by " + SidText(security.owner());
    for (const Grant& grant : grants)
      if (!EqualSid(grant.sid, system.get()) && !EqualSid(grant.sid, admins.get()) &&
          !EqualSid(grant.sid, user.get()))
        return "its DACL admits " + SidText(grant.sid);
    return {};
  }
  if (!EqualSid(security.owner(), admins.get()))
    return "it is owned by " + SidText(security.owner());
  bool has_system = false, has_admins = false;
  for (const Grant& grant : grants) {
    if (grant.mask != FILE_ALL_ACCESS || grant.inherit_only) return "its DACL is not the kit's";
    has_system = has_system || EqualSid(grant.sid, system.get());
    has_admins = has_admins || EqualSid(grant.sid, admins.get());
  }
  if (!security.Protected() || grants.size() != 2 || !has_system || !has_admins ||
      security.dacl()->AceCount != 2)
    return "its DACL is not the kit's";
  return {};
}

}  // namespace e2e
