/*
 * Builds key records to type into the console, and opens, blanks and reads its screen. Single
 * records and sequences share one vector type, so Join can chain them. ClearScreen and ScreenText
 * are linked by the cursor: clearing sends it home, and reading stops at its row.
 */
#include "console.h"

namespace e2e {

Keys KeyUp(char ch, WORD virtual_key, DWORD state) {
  INPUT_RECORD up = {};
  up.EventType = KEY_EVENT;
  up.Event.KeyEvent.bKeyDown = FALSE;
  up.Event.KeyEvent.wRepeatCount = 1;
  up.Event.KeyEvent.wVirtualKeyCode = virtual_key;
  up.Event.KeyEvent.uChar.AsciiChar = ch;
  up.Event.KeyEvent.dwControlKeyState = state;
  return {up};
}

Keys KeyDown(char ch, WORD virtual_key, DWORD state) {
  Keys records = KeyUp(ch, virtual_key, state);
  records[0].Event.KeyEvent.bKeyDown = TRUE;
  return records;
}

Keys Press(char ch, WORD virtual_key, DWORD state) {
  return Join({KeyDown(ch, virtual_key, state), KeyUp(ch, virtual_key, state)});
}

Keys Marker() { return KeyUp(0, VK_F24); }

Keys Join(const std::vector<Keys>& parts) {
  Keys all;
  for (const Keys& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// CONOUT$ names the console's active screen buffer even where standard output is redirected; the
// caller closes the handle.
HANDLE OpenScreen(SECURITY_ATTRIBUTES* security) {
  return CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, security, OPEN_EXISTING,
                     0, nullptr);
}

void ClearScreen() {
  HANDLE screen = OpenScreen();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(screen, &info) != FALSE) {
    DWORD written = 0;
    FillConsoleOutputCharacterA(screen, ' ', info.dwSize.X * info.dwSize.Y,
                                COORD{0, 0}, &written);
    SetConsoleCursorPosition(screen, COORD{0, 0});
  }
  CloseHandle(screen);
}

std::string ScreenText(COORD* cursor) {
  std::string text;
  HANDLE screen = OpenScreen();
  CONSOLE_SCREEN_BUFFER_INFO info;
  // On failure the text stays empty and *cursor is left unwritten.
  if (GetConsoleScreenBufferInfo(screen, &info) != FALSE) {
    if (cursor != nullptr) *cursor = info.dwCursorPosition;
    std::vector<char> row(info.dwSize.X);
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
      DWORD got = 0;
      ReadConsoleOutputCharacterA(screen, row.data(), info.dwSize.X,
                                  COORD{0, y}, &got);
      std::string line(row.data(), got);
      // An all-blank row gives npos, and npos + 1 wraps to 0, so the whole row goes; "ab  " gives
      // 1 and is cut from 2.
      line.erase(line.find_last_not_of(' ') + 1);
      if (y > 0) text += '\n';
      text += line;
    }
  }
  CloseHandle(screen);
  return text;
}

}  // namespace e2e
