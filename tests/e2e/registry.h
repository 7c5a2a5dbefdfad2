// The driver's service key as the end-to-end tests set it up and read it
// back, through the registry API.
#ifndef KESTRIN_E2E_REGISTRY_H_
#define KESTRIN_E2E_REGISTRY_H_

#include <windows.h>

#include <map>
#include <string>

namespace e2e {

extern const char kServicesKey[];    // HKLM subkey of all services
extern const char kServiceKey[];     // ...\ti21sony
extern const char kParametersKey[];  // ...\ti21sony\Parameters

struct Value {
  DWORD type;
  std::string data;
  bool operator==(const Value& o) const { return type == o.type && data == o.data; }
};
Value Dword(DWORD v);
Value String(const std::string& s);  // REG_SZ with its NUL
Value Binary(const std::string& bytes);
using Values = std::map<std::string, Value>;

// The states of the driver's key a test starts from.
enum class DriverKey {
  kAbsent,         // no ti21sony service key at all
  kServiceOnly,    // the service key without Parameters
  kWritable,       // Parameters, everyone may write
  kReadOnly,       // Parameters, everyone may read and nobody write
  kServicesLike,   // Parameters with the DACL of a service's key: Administrators
                   // and SYSTEM may write, Users may read
};

// Deletes the driver's service key, then makes it as `state` says, with
// `seed` in Parameters. The service key it makes carries a marker value, so
// that one left behind by a run that crashed is known as the tests' own.
// Returns what failed, or "".
std::string SetDriverKey(DriverKey state, const Values& seed);
// Removes the driver's service key, whatever DACL a test gave it, and makes
// sure it is gone. Returns what failed, or "".
std::string DeleteDriverKey();
// Where the driver's service key exists and the tests did not make it (a
// real driver's, which they must never change): what is known of it, to
// follow its name (" exists", or why it cannot be read). "" where there is
// no such key.
std::string ForeignDriverKey();

bool KeyExists(const char* subkey);
DWORD SubkeyCount(const char* subkey);
Values ReadParameters();  // every value of the Parameters key

}  // namespace e2e

#endif  // KESTRIN_E2E_REGISTRY_H_
