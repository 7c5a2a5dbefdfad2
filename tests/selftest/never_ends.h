// Forced into a test-only build of Kestrin.exe (-include): on one path, the
// usage text (help, or an argument that is not an option), it never ends.
// The self-test kit must fail those rows and still end, with its summary.
#include <stdio.h>
#include <string.h>
#include <windows.h>
static int NeverEndingFputs(const char* text, FILE* stream) {
  if (strncmp(text, "Kestrin.exe Command option:", 27) == 0) {
    for (;;) Sleep(INFINITE);
  }
  return fputs(text, stream);
}
#define fputs NeverEndingFputs
