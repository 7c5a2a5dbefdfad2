// Real defects, planted on purpose: scripts/lint checks that clang-tidy and
// cppcheck, with this project's configurations, still report each of them,
// whichever version is installed. Never built.
#include <string>
#include <utility>

std::string UsedAfterMove(std::string text) {
  std::string taken = std::move(text);
  return text + taken;  // text was moved from
}

int NullDereference(bool flag) {
  int* value = nullptr;
  if (flag) return *value;  // value is null
  return 0;
}
