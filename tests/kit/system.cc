/*
 * Thin wrappers over Win32 calls that keep no state and fold failure into the plain result: an
 * empty string, false, or in SamePath the path as given. Files opened here belong to a Handle, so
 * every return closes them.
 */
#include "system.h"

namespace e2e {

std::string EnvOrEmpty(const char* name) {
  char buffer[MAX_PATH];
  DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
  // With too small a buffer n is the size needed, so a value of 260 characters or more reads as
  // unset.
  return (n == 0 || n >= sizeof buffer) ? std::string() : std::string(buffer, n);
}

std::string ReadAll(HANDLE from) {
  std::string data;
  char buffer[4096];
  DWORD got = 0;
  // A pipe with no writers left makes ReadFile fail, while a file's end gives zero bytes; both end
  // the loop.
  while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0)
    data.append(buffer, got);
  return data;
}

std::string ReadWholeFile(const std::string& path) {
  Handle f(CreateFileA(path.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, 0, nullptr));
  return f.valid() ? ReadAll(f.get()) : std::string();
}

bool WriteWholeFile(const std::string& path, const std::string& data) {
  Handle f(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       0, nullptr));
  if (!f.valid()) return false;
  DWORD written = 0;
  return WriteFile(f.get(), data.data(), static_cast<DWORD>(data.size()),
                   &written, nullptr) != FALSE &&
         written == data.size();
}

std::string SystemDirectory() {
  char dir[MAX_PATH];
  UINT n = GetSystemDirectoryA(dir, sizeof dir);
  return std::string(dir, n);
}

bool SamePath(const std::string& a, const std::string& b) {
  auto long_form = [](const std::string& path) {
    char buffer[MAX_PATH * 2];
    DWORD n = GetLongPathNameA(path.c_str(), buffer, sizeof buffer);
    // The call fails for a path that does not exist, which is then compared as given.
    return n == 0 || n >= sizeof buffer ? path : std::string(buffer, n);
  };
  return _stricmp(long_form(a).c_str(), long_form(b).c_str()) == 0;
}

bool OnWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace e2e
