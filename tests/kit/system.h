// What every part of the test program uses of the system, below all of
// them: a Win32 handle owned by one object, environment variables, whole
// files, the system folder, paths compared as Windows compares them, and
// whether this is Wine.
#ifndef KESTRIN_E2E_SYSTEM_H_
#define KESTRIN_E2E_SYSTEM_H_

#include <windows.h>

#include <string>

namespace e2e {

// A Win32 handle owned by one object and closed when that object goes.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { Reset(); }
  Handle(Handle&& other) noexcept : handle_(other.Release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return handle_; }
  // Both null and INVALID_HANDLE_VALUE mean "none": Win32 uses either.
  bool valid() const {
    return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
  }
  HANDLE Release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void Reset(HANDLE handle = nullptr) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// The value of an environment variable, "" where it is not set.
std::string EnvOrEmpty(const char* name);
// Everything `from` gives until its end (end of file, or a pipe whose
// writers have all closed it).
std::string ReadAll(HANDLE from);
// A file's whole content ("" where it cannot be read); a new file, or one
// replaced, holding `data`.
std::string ReadWholeFile(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::string& data);
// The system folder, as GetSystemDirectoryA gives it (to a 32-bit program
// too: Windows names system32 to both).
std::string SystemDirectory();
// Paths compared as Windows compares them: each in its long form (not 8.3),
// case ignored.
bool SamePath(const std::string& a, const std::string& b);
bool OnWine();

}  // namespace e2e

#endif  // KESTRIN_E2E_SYSTEM_H_
