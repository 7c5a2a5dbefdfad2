// The console that the tests share with Kestrin.exe: input records to type
// into it, and its screen's text.
#ifndef KESTRIN_E2E_CONSOLE_H_
#define KESTRIN_E2E_CONSOLE_H_

#include <windows.h>

#include <string>
#include <vector>

namespace e2e {

using Keys = std::vector<INPUT_RECORD>;

Keys KeyDown(char ch, WORD virtual_key, DWORD state = 0);
Keys KeyUp(char ch, WORD virtual_key, DWORD state = 0);
Keys Press(char ch, WORD virtual_key, DWORD state = 0);  // down, then up
// A record the tool takes and skips: the release of a key that no keyboard
// has (F24). Once it is gone from the console input, so is all before it.
// (Focus events would do under Wine, but Windows keeps them for its own use.)
Keys Marker();
Keys Join(const std::vector<Keys>& parts);

// The console screen; `security` makes the handle inheritable, or not.
HANDLE OpenScreen(SECURITY_ATTRIBUTES* security = nullptr);
void ClearScreen();
// The screen's lines up to the cursor's, trailing blanks dropped; and where
// the cursor is.
std::string ScreenText(COORD* cursor = nullptr);

}  // namespace e2e

#endif  // KESTRIN_E2E_CONSOLE_H_
