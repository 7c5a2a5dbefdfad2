// Forced into a test-only build of Kestrin.exe (-include): on one path, the
// usage text asked for with /?, it never ends. The self-test kit must fail
// those rows and still end, with its summary. (One path, not every one that
// shows the usage text: each row that hangs waits out the kit's deadline.)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
static int NeverEndingFputs(const char* text, FILE* stream) {
  if (strncmp(text, "Kestrin.exe Command option:", 27) == 0 && __argc > 1 &&
      strcmp(__argv[1], "/?") == 0) {
    for (;;) Sleep(INFINITE);
  }
  return fputs(text, stream);
}
#define fputs NeverEndingFputs
