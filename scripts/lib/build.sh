# shellcheck shell=bash
# What the release scripts share about building Kestrin.exe. Sourced.
kestrin_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# The version the release files are named with (Kestrin-<version>-win64.zip).
# shellcheck disable=SC2034  # read by the scripts that source this
kestrin_version=$(sed -n 's/^project(Kestrin VERSION \([0-9.]*\).*/\1/p' \
  "$kestrin_root/CMakeLists.txt")
