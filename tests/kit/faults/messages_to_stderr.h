// Forced into a test-only build of Kestrin.exe (-include): its messages go
// to standard error, not standard output. The self-test kit must fail for it.
#include <stdio.h>
#undef stdout
#define stdout stderr
