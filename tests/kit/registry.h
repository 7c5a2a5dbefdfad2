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

// Whose the driver's service key is, as far as its class and content show.
// Every service key the tests make carries their class from the moment it
// exists; one without it is never theirs, not even an empty one.
enum class KeyOwner {
  kNone,        // there is no such key
  kTests,       // made by the tests: their class, their marker is its only
                // value, and it holds no more than the tests write (a
                // Parameters key without subkeys)
  kImitation,   // made by the tests to look like a driver's (tagged so)
  kEmpty,       // their class, no values and no subkeys: what a run killed
                // between making the key and marking it leaves; holds
                // nothing to lose
  kSomeoneElse, // anything else: a driver's installer adds values such as
                // ImagePath, Start and Type, or has made the key and not
                // yet filled it
  kUnreadable,  // it, or its Parameters key, may not be read
};
// The owner of the driver's service key; `why`, where given, says what of
// it shows that (for kSomeoneElse and kUnreadable).
KeyOwner DriverKeyOwner(std::string* why = nullptr);

// Deletes the driver's service key, then makes it as `state` says, with
// `seed` in Parameters. The service key it makes is a new one, and carries
// the tests' class and a marker value, so that one left behind by a run
// that crashed is known as the tests' own. Returns what failed, or "".
std::string SetDriverKey(DriverKey state, const Values& seed);
// Removes the driver's service key where the tests made it (any of
// kTests, kImitation, kEmpty), whatever DACL a test gave it, and makes sure
// it is gone; a key of anyone else is left exactly as it is, its DACL too.
// Returns "" when it is gone (or was never there), else what failed or why
// the key is not the tests' to delete; `left_alone`, where given, says
// which of those two it is (true: the key is not the tests').
std::string DeleteDriverKey(bool* left_alone = nullptr);
// A service key that imitates a driver's (a Parameters key with the one
// value UseSWMG = 1), for the tests of the refusal: made new, tagged as the
// tests' own, which the refusal does not accept but the removal does.
// Returns what failed, or "".
std::string MakeImitationDriverKey();

bool KeyExists(const char* subkey);
DWORD SubkeyCount(const char* subkey);
Values ReadParameters();  // every value of the Parameters key

}  // namespace e2e

#endif  // KESTRIN_E2E_REGISTRY_H_
