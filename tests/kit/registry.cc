#include "registry.h"

#include "key_security.h"
#include "switches.h"

namespace e2e {

const char kServicesKey[] = "System\\CurrentControlSet\\Services";
const char kServiceKey[] = "System\\CurrentControlSet\\Services\\ti21sony";
const char kParametersKey[] =
    "System\\CurrentControlSet\\Services\\ti21sony\\Parameters";

namespace {

std::string Error(const std::string& what, LONG status) {
  return what + " failed, error " + std::to_string(status);
}

LONG OpenStatus(const char* subkey) {
  HKEY key;
  LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, KEY_QUERY_VALUE, &key);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  return status;
}

// The value that marks the service key as made by these tests, and the one
// that marks the tests' imitation of a driver's key.
const char kMarker[] = "KestrinEndToEndTest";
const char kImitationTag[] = "KestrinEndToEndImitation";
// The class of every service key the tests make. A key gets its class as it
// is made, in the same call: a key of the tests' own is never without it,
// not even before it holds its marker value.
const char kKeyClass[] = "KestrinEndToEndTest";

// The service key, made new with the class kKeyClass and the value `tag`
// as its only content. A key that is there already is not the tests': it
// is neither marked nor changed.
LONG CreateServiceKey(const char* tag) {
  HKEY key;
  DWORD disposition = 0;
  char key_class[sizeof kKeyClass];
  lstrcpyA(key_class, kKeyClass);
  LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kServiceKey, 0, key_class, 0,
                                KEY_ALL_ACCESS, nullptr, &key, &disposition);
  if (status != ERROR_SUCCESS) return status;
  if (disposition != REG_CREATED_NEW_KEY) {
    RegCloseKey(key);
    return ERROR_ALREADY_EXISTS;
  }
  DieHereIfAsked("service-key");
  const char text[] = "made by kestrin_e2e; it deletes it again";
  status = RegSetValueExA(key, tag, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text), sizeof text);
  RegCloseKey(key);
  return status;
}

// The class, the one value and the subkeys of HKLM\`subkey`, or the error
// of reading.
struct KeyContent {
  LONG status = ERROR_SUCCESS;
  DWORD values = 0;
  DWORD subkeys = 0;
  std::string key_class;     // its class; "" where it has none, or a longer one
  std::string first_value;   // the name of its first value
  std::string first_subkey;  // the name of its first subkey
};

KeyContent ReadKeyContent(const char* subkey) {
  KeyContent content;
  HKEY key;
  content.status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, KEY_READ, &key);
  if (content.status != ERROR_SUCCESS) return content;
  content.status =
      RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &content.subkeys, nullptr,
                       nullptr, &content.values, nullptr, nullptr, nullptr, nullptr);
  char name[256];
  DWORD size = sizeof name;
  if (content.status == ERROR_SUCCESS &&
      RegQueryInfoKeyA(key, name, &size, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
    content.key_class.assign(name, size);
  size = sizeof name;
  if (content.status == ERROR_SUCCESS && content.values > 0 &&
      RegEnumValueA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) ==
          ERROR_SUCCESS)
    content.first_value.assign(name, size);
  size = sizeof name;
  if (content.status == ERROR_SUCCESS && content.subkeys > 0 &&
      RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) ==
          ERROR_SUCCESS)
    content.first_subkey.assign(name, size);
  RegCloseKey(key);
  return content;
}

std::string LeftAsItIs(KeyOwner owner, const std::string& why) {
  return "HKLM\\" + std::string(kServiceKey) +
         (owner == KeyOwner::kUnreadable ? " cannot be read (" : " is not the tests' own (") +
         why + "): left as it is";
}

}  // namespace

Value Dword(DWORD v) {
  return {REG_DWORD, std::string(reinterpret_cast<const char*>(&v), sizeof v)};
}

Value String(const std::string& s) {
  return {REG_SZ, std::string(s.c_str(), s.size() + 1)};
}

Value Binary(const std::string& bytes) { return {REG_BINARY, bytes}; }

KeyOwner DriverKeyOwner(std::string* why) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  const KeyContent service = ReadKeyContent(kServiceKey);
  // Only "not found" means there is none. A key that may not be opened, say
  // one whose DACL refuses Administrators, is somebody's.
  if (service.status == ERROR_FILE_NOT_FOUND) return KeyOwner::kNone;
  if (service.status != ERROR_SUCCESS) {
    *why = "error " + std::to_string(service.status);
    return KeyOwner::kUnreadable;
  }
  // Made by the tests, or not: a key without their class is a driver's,
  // also an empty one (made by its installer, and not yet filled).
  const bool made_here = service.key_class == kKeyClass;
  if (made_here && service.values == 0 && service.subkeys == 0) return KeyOwner::kEmpty;
  const bool marked = made_here && service.values == 1 && service.first_value == kMarker;
  const bool imitation =
      made_here && service.values == 1 && service.first_value == kImitationTag;
  if (!marked && !imitation) {
    *why = made_here && service.values > 0 ? "" : "no mark of the tests";
    if (service.values > 0)
      *why += (why->empty() ? "" : "; ") + std::to_string(service.values) + " values, " +
              service.first_value + " first";
    return KeyOwner::kSomeoneElse;
  }
  if (service.subkeys == 0) return marked ? KeyOwner::kTests : KeyOwner::kImitation;
  if (service.subkeys > 1 || lstrcmpiA(service.first_subkey.c_str(), "Parameters") != 0) {
    *why = "subkeys the tests do not make";
    return KeyOwner::kSomeoneElse;
  }
  const KeyContent parameters = ReadKeyContent(kParametersKey);
  if (parameters.status != ERROR_SUCCESS) {
    *why = "its Parameters key: error " + std::to_string(parameters.status);
    return KeyOwner::kUnreadable;
  }
  if (parameters.subkeys != 0) {
    *why = "subkeys the tests do not make";
    return KeyOwner::kSomeoneElse;
  }
  return marked ? KeyOwner::kTests : KeyOwner::kImitation;
}

std::string DeleteDriverKey(bool* left_alone) {
  std::string why;
  const KeyOwner owner = DriverKeyOwner(&why);
  const bool not_the_tests =
      owner == KeyOwner::kSomeoneElse || owner == KeyOwner::kUnreadable;
  if (left_alone != nullptr) *left_alone = not_the_tests;
  if (owner == KeyOwner::kNone) return {};
  if (not_the_tests) return LeftAsItIs(owner, why);
  // A DACL set by a test may refuse even the deletion: give access back, to
  // Administrators alone.
  LONG status = ERROR_SUCCESS;
  if (OpenStatus(kParametersKey) != ERROR_FILE_NOT_FOUND) {
    status = SetKeySecurity(kParametersKey, "D:(A;;KA;;;BA)");
    if (status != ERROR_SUCCESS)
      return Error("giving access back to HKLM\\" + std::string(kParametersKey),
                   status);
  }
  status = RegDeleteTreeA(HKEY_LOCAL_MACHINE, kServiceKey);
  if (status == ERROR_SUCCESS)
    status = RegDeleteKeyA(HKEY_LOCAL_MACHINE, kServiceKey);
  LONG left = OpenStatus(kServiceKey);
  if (left != ERROR_FILE_NOT_FOUND)
    return Error("deleting HKLM\\" + std::string(kServiceKey), status) +
           "; the key is still there (opening it gives " +
           std::to_string(left) + ")";
  return {};
}

namespace {

// Makes HKLM\`subkey` and writes `seed` into it.
LONG CreateWithValues(const char* subkey, const Values& seed) {
  HKEY key;
  LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  for (const auto& entry : seed) {
    if (status == ERROR_SUCCESS)
      status = RegSetValueExA(
          key, entry.first.c_str(), 0, entry.second.type,
          reinterpret_cast<const BYTE*>(entry.second.data.data()),
          static_cast<DWORD>(entry.second.data.size()));
  }
  RegCloseKey(key);
  return status;
}

}  // namespace

std::string SetDriverKey(DriverKey state, const Values& seed) {
  std::string error = DeleteDriverKey();
  if (!error.empty() || state == DriverKey::kAbsent) return error;
  LONG status = CreateServiceKey(kMarker);
  if (status != ERROR_SUCCESS) return Error("making the service key new", status);
  if (state == DriverKey::kServiceOnly) return {};
  status = CreateWithValues(kParametersKey, seed);
  if (status != ERROR_SUCCESS) return Error("making and seeding the Parameters key", status);
  if (state == DriverKey::kReadOnly)
    status = SetKeySecurity(kParametersKey, "D:P(A;;KR;;;WD)");
  else if (state == DriverKey::kServicesLike)
    status = SetKeySecurity(kParametersKey,
                            "O:BAD:(A;;KA;;;BA)(A;;KA;;;SY)(A;;KR;;;BU)");
  return status == ERROR_SUCCESS ? std::string()
                                 : Error("setting the Parameters key's DACL", status);
}

std::string MakeImitationDriverKey() {
  std::string error = DeleteDriverKey();
  if (!error.empty()) return error;
  LONG status = CreateServiceKey(kImitationTag);
  if (status == ERROR_SUCCESS)
    status = CreateWithValues(kParametersKey, {{"UseSWMG", Dword(1)}});
  return status == ERROR_SUCCESS ? std::string()
                                 : Error("making the imitation of a driver's key", status);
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
