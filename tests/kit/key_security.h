// A key's owner and DACL from an SDDL text, for the tests' own keys.
#ifndef KESTRIN_E2E_KEY_SECURITY_H_
#define KESTRIN_E2E_KEY_SECURITY_H_

#include <windows.h>

#include <string>

namespace e2e {

// Gives HKLM\`subkey` (made first, if `create`) the DACL of the SDDL text,
// and its owner if the text names one. It asks for no more than that takes:
// Windows grants a key's owner READ_CONTROL and WRITE_DAC whatever its DACL
// says, but WRITE_OWNER only through the DACL (Wine is more lenient), so a
// key whose DACL refuses everything can still be given access back by its
// owner. Returns the Windows error code, ERROR_SUCCESS on success.
LONG SetKeySecurity(const char* subkey, const char* sddl, bool create = false);

// The owner and DACL of the existing key HKLM\`subkey` as an SDDL text; ""
// with `status` set where it cannot be read (ERROR_FILE_NOT_FOUND where
// there is no such key: none is made). Where its DACL refuses the caller,
// SeBackupPrivilege, if enabled, reads it all the same.
std::string KeySecurity(const char* subkey, LONG* status);

}  // namespace e2e

#endif  // KESTRIN_E2E_KEY_SECURITY_H_
