// Forced into a test-only build of Kestrin.exe (-include): its restart
// command starts shown, not hidden. The self-test kit must fail for it.
#include <windows.h>
#define WinExec(command_line, show) WinExec((command_line), SW_SHOWNORMAL)
