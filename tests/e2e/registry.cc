/*
 * Puts one service key under HKLM into a known state for a test, reads its parameters back and
 * removes it again. SetDriverKey goes through DeleteDriverKey first, then makes the service key
 * with its marker, then Parameters with the seed, and sets a DACL last. Only ForeignDriverKey
 * looks at the marker; the deleting functions do not, so it has to be asked before either of them
 * runs. Functions that change the key return an error text, empty on success.
 */
#include "registry.h"

#include "key_security.h"
#include "leftovers.h"

namespace e2e {

const char kServicesKey[] = "System\\CurrentControlSet\\Services";
const char kServiceKey[] = "System\\CurrentControlSet\\Services\\ti21sony";
const char kParametersKey[] =
    "System\\CurrentControlSet\\Services\\ti21sony\\Parameters";

namespace {

std::string Error(const std::string& what, LONG status) {
  return what + " failed, error " + std::to_string(status);
}

// Hands back the raw status, because callers must tell a missing key from one that exists but
// refuses to open.
LONG OpenStatus(const char* subkey) {
  HKEY key;
  LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, KEY_QUERY_VALUE, &key);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  return status;
}

// The value that marks the service key as made by these tests.
const char kMarker[] = "KestrinEndToEndTest";

// The service key, made with the marker.
LONG CreateServiceKey() {
  HKEY key;
  LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kServiceKey, 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  DieHereIfAsked("service-key");
  const char text[] = "made by kestrin_e2e; it deletes it again";
  // Until this value is written, ForeignDriverKey reports the new key as somebody else's, so it
  // goes in before Parameters is made.
  status = RegSetValueExA(key, kMarker, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text), sizeof text);
  RegCloseKey(key);
  return status;
}

}  // namespace

Value Dword(DWORD v) {
  // Bytes are kept in memory order, so 1 is stored as 01 00 00 00.
  return {REG_DWORD, std::string(reinterpret_cast<const char*>(&v), sizeof v)};
}

Value String(const std::string& s) {
  return {REG_SZ, std::string(s.c_str(), s.size() + 1)};
}

Value Binary(const std::string& bytes) { return {REG_BINARY, bytes}; }

std::string DeleteDriverKey() {
  LONG status = OpenStatus(kServiceKey);
  if (status == ERROR_FILE_NOT_FOUND) return {};
  // A DACL set by a test may refuse even the deletion: give access back.
  if (OpenStatus(kParametersKey) != ERROR_FILE_NOT_FOUND) {
    // Replaces the DACL with full access for everyone; the string names no owner, so the owner
    // stays as it was.
    status = SetKeySecurity(kParametersKey, "D:(A;;KA;;;WD)");
    if (status != ERROR_SUCCESS)
      return Error("giving access back to HKLM\\" + std::string(kParametersKey),
                   status);
  }
  status = RegDeleteTreeA(HKEY_LOCAL_MACHINE, kServiceKey);
  if (status == ERROR_SUCCESS)
    status = RegDeleteKeyA(HKEY_LOCAL_MACHINE, kServiceKey);
  // Success is judged by looking for the key again: an error from either deletion does not matter
  // once the key is gone.
  LONG left = OpenStatus(kServiceKey);
  if (left != ERROR_FILE_NOT_FOUND)
    return Error("deleting HKLM\\" + std::string(kServiceKey), status) +
           "; the key is still there (opening it gives " +
           std::to_string(left) + ")";
  return {};
}

std::string SetDriverKey(DriverKey state, const Values& seed) {
  std::string error = DeleteDriverKey();
  // A failed deletion stops here, so a test is never seeded on top of old values.
  if (!error.empty() || state == DriverKey::kAbsent) return error;
  LONG status = CreateServiceKey();
  if (status != ERROR_SUCCESS) return Error("making the service key", status);
  if (state == DriverKey::kServiceOnly) return {};
  HKEY key;
  status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kParametersKey, 0, nullptr, 0,
                           KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return Error("making the Parameters key", status);
  for (const auto& entry : seed) {
    // After the first failure the remaining values are skipped, and the key is still closed below.
    if (status == ERROR_SUCCESS)
      status = RegSetValueExA(
          key, entry.first.c_str(), 0, entry.second.type,
          reinterpret_cast<const BYTE*>(entry.second.data.data()),
          static_cast<DWORD>(entry.second.data.size()));
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return Error("seeding the Parameters key", status);
  // The read-only DACL would refuse the KEY_ALL_ACCESS open above, so it can only follow the
  // seeding. Its P keeps inherited entries from adding write access. kWritable matches neither
  // branch and keeps the DACL the key was created with.
  if (state == DriverKey::kReadOnly)
    status = SetKeySecurity(kParametersKey, "D:P(A;;KR;;;WD)");
  else if (state == DriverKey::kServicesLike)
    status = SetKeySecurity(kParametersKey,
                            "O:BAD:(A;;KA;;;BA)(A;;KA;;;SY)(A;;KR;;;BU)");
  return status == ERROR_SUCCESS ? std::string()
                                 : Error("setting the Parameters key's DACL", status);
}

std::string ForeignDriverKey() {
  HKEY key;
  LONG status =
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServiceKey, 0, KEY_QUERY_VALUE, &key);
  // Only "not found" means there is none. A key that may not be opened, say
  // one whose DACL refuses Administrators, is somebody's.
  if (status == ERROR_FILE_NOT_FOUND) return {};
  if (status != ERROR_SUCCESS)
    return " exists and cannot be read (error " + std::to_string(status) + ")";
  // Only the marker's presence counts; its text is not compared.
  LONG marked = RegQueryValueExA(key, kMarker, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return marked == ERROR_SUCCESS ? std::string() : std::string(" exists");
}

// Also false for a key that exists but cannot be opened for reading.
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
    // Any error ends the loop, not just the end of the list, so names must fit 255 characters and
    // data 1024 bytes to be read back.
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
