// What the release tests need of Windows that Wine's own tools lack:
//
//   wine_helper key SUBKEY SDDL      makes HKLM\SUBKEY and gives it the DACL
//                                    of SDDL, and its owner if it names one
//   wine_helper key SUBKEY           prints the owner and DACL of HKLM\SUBKEY,
//                                    which must exist (none is made)
//   wine_helper hold NAME FILE       makes the mutex NAME, owned, with a DACL
//                                    that denies Administrators (as any user's
//                                    program may), says "holding NAME", and
//                                    holds it while FILE exists (at most 300 s)
//
// Exit code 0 on success; 1 with one line on standard error otherwise.
#include <windows.h>

#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "key_security.h"

namespace {

int Fail(const char* what, DWORD error) {
  std::fprintf(stderr, "wine_helper: %s failed, error %lu\n", what,
               static_cast<unsigned long>(error));
  return 1;
}

// Setting another owner than oneself, and reading a key one may not open,
// take these privileges (an administrator holds them, disabled).
void EnablePrivileges() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token))
    return;
  for (const char* name : {SE_RESTORE_NAME, SE_BACKUP_NAME, SE_TAKE_OWNERSHIP_NAME}) {
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueA(nullptr, name, &privileges.Privileges[0].Luid))
      AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
  }
  CloseHandle(token);
}

int SetKey(const char* subkey, const char* sddl) {
  LONG status = e2e::SetKeySecurity(subkey, sddl, /*create=*/true);
  return status == ERROR_SUCCESS ? 0 : Fail("setting the key's security", status);
}

int ShowKey(const char* subkey) {
  LONG status = ERROR_SUCCESS;
  const std::string sddl = e2e::KeySecurity(subkey, &status);
  if (status != ERROR_SUCCESS) return Fail("reading the key's owner and DACL", status);
  std::printf("%s\n", sddl.c_str());
  return 0;
}

int Hold(const char* name, const char* file) {
  SECURITY_ATTRIBUTES security = {sizeof security, nullptr, FALSE};
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
          "D:(D;;GA;;;BA)(A;;GA;;;WD)", SDDL_REVISION_1, &security.lpSecurityDescriptor,
          nullptr))
    return Fail("making the DACL", GetLastError());
  HANDLE mutex = CreateMutexA(&security, TRUE, name);
  if (mutex == nullptr) return Fail("making the mutex", GetLastError());
  std::printf("holding %s\n", name);
  std::fflush(stdout);
  for (int i = 0; i < 3000 && GetFileAttributesA(file) != INVALID_FILE_ATTRIBUTES; ++i)
    Sleep(100);
  CloseHandle(mutex);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  EnablePrivileges();
  if (argc == 4 && std::strcmp(argv[1], "key") == 0) return SetKey(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "key") == 0) return ShowKey(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "hold") == 0) return Hold(argv[2], argv[3]);
  std::fprintf(stderr, "usage: wine_helper key SUBKEY [SDDL] | hold NAME FILE\n");
  return 2;
}
