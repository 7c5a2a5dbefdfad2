# shellcheck shell=bash
# What the release scripts share about building Kestrin.exe. Sourced.
kestrin_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# The version the release files are named with (Kestrin-<version>-win64.zip).
# shellcheck disable=SC2034  # read by the scripts that source this
kestrin_version=$(sed -n 's/^project(Kestrin VERSION \([0-9.]*\).*/\1/p' \
  "$kestrin_root/CMakeLists.txt")

# build_kestrin_from_scratch ARCH DIR: Kestrin.exe alone, for ARCH (x86_64 or
# i686), in a new build folder DIR, as a release builds it.
build_kestrin_from_scratch() {
  local arch=$1 dir=$2
  rm -rf "$dir"
  cmake -S "$kestrin_root" -B "$dir" \
    --toolchain "$kestrin_root/cmake/mingw-w64-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DBUILD_TESTING=OFF &&
  cmake --build "$dir" --target Kestrin
}
