#include "registry.h"

#include <sddl.h>

namespace e2e {

const char kServicesKey[] = "System\\CurrentControlSet\\Services";
const char kServiceKey[] = "System\\CurrentControlSet\\Services\\ti21sony";
const char kParametersKey[] =
    "System\\CurrentControlSet\\Services\\ti21sony\\Parameters";

namespace {

// Replaces the owner (if given) and the DACL of `subkey` with those of the
// SDDL text.
bool SetKeySecurity(const char* subkey, const char* sddl) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, WRITE_DAC | WRITE_OWNER,
                    &key) != ERROR_SUCCESS)
    return false;
  PSECURITY_DESCRIPTOR sd = nullptr;
  LONG status = ERROR_INVALID_PARAMETER;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                           &sd, nullptr)) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
    if (GetSecurityDescriptorOwner(sd, &owner, &defaulted) && owner != nullptr)
      what |= OWNER_SECURITY_INFORMATION;
    status = RegSetKeySecurity(key, what, sd);
    LocalFree(sd);
  }
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

// The value that marks the service key as made by these tests.
const char kMarker[] = "KestrinEndToEndTest";

// The service key, made with the marker.
void CreateServiceKey() {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kServiceKey, 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  const char text[] = "made by kestrin_e2e; it deletes it again";
  RegSetValueExA(key, kMarker, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 sizeof text);
  RegCloseKey(key);
}

}  // namespace

Value Dword(DWORD v) {
  return {REG_DWORD, std::string(reinterpret_cast<const char*>(&v), sizeof v)};
}

Value String(const std::string& s) {
  return {REG_SZ, std::string(s.c_str(), s.size() + 1)};
}

Value Binary(const std::string& bytes) { return {REG_BINARY, bytes}; }

void DeleteDriverKey() {
  // A DACL set by a test may refuse even the deletion: give access back.
  SetKeySecurity(kParametersKey, "D:(A;;KA;;;WD)");
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, kServiceKey);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kServiceKey);
}

void SetDriverKey(DriverKey state, const Values& seed) {
  DeleteDriverKey();
  if (state == DriverKey::kAbsent) return;
  CreateServiceKey();
  if (state == DriverKey::kServiceOnly) return;
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kParametersKey, 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  for (const auto& entry : seed) {
    RegSetValueExA(key, entry.first.c_str(), 0, entry.second.type,
                   reinterpret_cast<const BYTE*>(entry.second.data.data()),
                   static_cast<DWORD>(entry.second.data.size()));
  }
  RegCloseKey(key);
  if (state == DriverKey::kReadOnly)
    SetKeySecurity(kParametersKey, "D:P(A;;KR;;;WD)");
  else if (state == DriverKey::kServicesLike)
    SetKeySecurity(kParametersKey, "O:BAD:(A;;KA;;;BA)(A;;KA;;;SY)(A;;KR;;;BU)");
}

bool ForeignDriverKeyExists() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServiceKey, 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS)
    return false;
  LONG marked = RegQueryValueExA(key, kMarker, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return marked != ERROR_SUCCESS;
}

bool KeyExists(const char* subkey) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

DWORD SubkeyCount(const char* subkey) {
  HKEY key;
  DWORD count = 0;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return 0;
  RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return count;
}

Values ReadParameters() {
  Values values;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParametersKey, 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return values;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD name_size = sizeof name;
    BYTE data[1024];
    DWORD data_size = sizeof data;
    DWORD type = 0;
    if (RegEnumValueA(key, i, name, &name_size, nullptr, &type, data,
                      &data_size) != ERROR_SUCCESS)
      break;
    values[std::string(name, name_size)] = {
        type, std::string(reinterpret_cast<const char*>(data), data_size)};
  }
  RegCloseKey(key);
  return values;
}

}  // namespace e2e
