/*
 * Applies a security descriptor written as an SDDL string to one HKLM key, which it opens or
 * creates with only the access rights that the change needs.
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
  SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
  REGSAM access = WRITE_DAC;
  // A string without an O: part yields a null owner. Only the DACL is then replaced, and
  // WRITE_OWNER, which the key might refuse, is not requested.
  if (GetSecurityDescriptorOwner(sd, &owner, &defaulted) && owner != nullptr) {
    what |= OWNER_SECURITY_INFORMATION;
    access |= WRITE_OWNER;
  }
  HKEY key;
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

}  // namespace e2e
