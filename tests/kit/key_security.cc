/*
 * Writes and reads the owner and DACL of a key under HKEY_LOCAL_MACHINE as SDDL text. Both
 * functions report a Win32 error code, the reader through `status`, with an empty string on
 * failure.
 */
#include "key_security.h"

#include <sddl.h>

namespace e2e {

LONG SetKeySecurity(const char* subkey, const char* sddl, bool create) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                            &sd, nullptr))
    return static_cast<LONG>(GetLastError());
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  // The DACL is written in every case, the owner only if the SDDL names one: "D:..." alone asks
  // for WRITE_DAC, "O:BAD:..." for WRITE_OWNER too.
  SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
  REGSAM access = WRITE_DAC;
  if (GetSecurityDescriptorOwner(sd, &owner, &defaulted) && owner != nullptr) {
    what |= OWNER_SECURITY_INFORMATION;
    access |= WRITE_OWNER;
  }
  HKEY key;
  // With `create`, a key that exists already is opened and keeps its values.
  LONG status =
      create ? RegCreateKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, nullptr, 0, access,
                               nullptr, &key, nullptr)
             : RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, access, &key);
  if (status == ERROR_SUCCESS) {
    status = RegSetKeySecurity(key, what, sd);
    RegCloseKey(key);
  }
  LocalFree(sd);
  return status;
}

std::string KeySecurity(const char* subkey, LONG* status) {
  HKEY key;
  *status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, READ_CONTROL, &key);
  if (*status == ERROR_FILE_NOT_FOUND) return {};
  if (*status != ERROR_SUCCESS) {
    // Opening for backup reads past the DACL; asked to read a key, it must
    // make none.
    DWORD disposition = 0;
    *status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, nullptr,
                              REG_OPTION_BACKUP_RESTORE, READ_CONTROL, nullptr,
                              &key, &disposition);
    // Backup access needs SeBackupPrivilege enabled in the token; without it the open fails here.
    if (*status != ERROR_SUCCESS) return {};
    // Reached only if the key vanished after the first open.
    if (disposition == REG_CREATED_NEW_KEY) {
      RegCloseKey(key);
      RegDeleteKeyA(HKEY_LOCAL_MACHINE, subkey);
      *status = ERROR_FILE_NOT_FOUND;
      return {};
    }
  }
  // A descriptor over 4096 bytes is not retried: the caller gets ERROR_INSUFFICIENT_BUFFER.
  char buffer[4096];
  DWORD size = sizeof buffer;
  const SECURITY_INFORMATION what =
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  *status = RegGetKeySecurity(key, what, buffer, &size);
  RegCloseKey(key);
  if (*status != ERROR_SUCCESS) return {};
  char* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(
          buffer, SDDL_REVISION_1, what, &text, nullptr)) {
    *status = static_cast<LONG>(GetLastError());
    return {};
  }
  std::string sddl(text);
  // The conversion allocated `text`, so it is freed once copied.
  LocalFree(text);
  return sddl;
}

}  // namespace e2e
