// Forced into a test-only build of Kestrin.exe (-include): while it waits
// for its key, Ctrl+C processing stays on. The self-test kit must fail for it.
#include <windows.h>
#define SetConsoleMode(console, mode) \
  SetConsoleMode((console), (mode) | ENABLE_PROCESSED_INPUT)
