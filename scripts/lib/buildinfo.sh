# shellcheck shell=bash
# The build environment of a release, recorded beside it as
# Kestrin-<version>.buildinfo (in the spirit of Debian's .buildinfo): the
# Debian release and the exact versions of the packages that decide the
# bytes of the release's files. Sourced.
# shellcheck source=scripts/lib/release.sh
source "$(dirname "${BASH_SOURCE[0]}")/release.sh"

# The packages whose versions decide the bytes: the cross compilers and
# their runtime, binutils, the Windows headers and import libraries, CMake
# and make (the build), the GoogleTest source (built into the kit) and zip.
kestrin_build_packages=(
  binutils-mingw-w64-i686
  binutils-mingw-w64-x86-64
  cmake
  g++-mingw-w64-i686-posix
  g++-mingw-w64-x86-64-posix
  gcc-mingw-w64-base
  gcc-mingw-w64-i686-posix
  gcc-mingw-w64-i686-posix-runtime
  gcc-mingw-w64-x86-64-posix
  gcc-mingw-w64-x86-64-posix-runtime
  googletest
  make
  mingw-w64-common
  mingw-w64-i686-dev
  mingw-w64-x86-64-dev
  zip
)

# write_buildinfo FILE STAMP: the buildinfo of a release built here now,
# whose files carry STAMP. Fails, naming it, if a package is not installed.
write_buildinfo() {
  local file=$1 stamp=$2 package version
  {
    echo "Format: Kestrin buildinfo 1"
    echo "Source: Kestrin"
    echo "Version: $kestrin_version"
    echo "Commit: $(git -C "$kestrin_root" rev-parse HEAD 2>/dev/null || echo unknown)"
    echo "Files-Date: $stamp UTC"
    echo "Build-Origin: Debian"
    echo "Build-Release: $(debian_codename)"
    echo "Build-Architecture: $(dpkg --print-architecture)"
    echo "Installed-Build-Depends:"
    for package in "${kestrin_build_packages[@]}"; do
      version=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null) ||
        fail "$package is not installed, so the buildinfo cannot name its version" "install it (scripts/package does)"
      echo " $package (= $version)"
    done
  } >"$file"
}

# buildinfo_packages FILE: "package version" lines of a buildinfo.
buildinfo_packages() {
  sed -n 's/^ \([^ ]*\) (= \(.*\)),\{0,1\}$/\1 \2/p' "$1"
}

# buildinfo_differences PUBLISHED REBUILT: one line for each package whose
# version differs between the two (or that one of them lacks), and for a
# different Debian release; nothing when the environments are the same.
buildinfo_differences() {
  local published=$1 rebuilt=$2
  local release_a release_b
  release_a=$(sed -n 's/^Build-Release: //p' "$published")
  release_b=$(sed -n 's/^Build-Release: //p' "$rebuilt")
  [ "$release_a" = "$release_b" ] ||
    echo "Debian release: the release was built on ${release_a:-?}, this rebuild on ${release_b:-?}"
  LC_ALL=C join -a1 -a2 -e '(none)' -o 0,1.2,2.2 \
    <(buildinfo_packages "$published" | LC_ALL=C sort) \
    <(buildinfo_packages "$rebuilt" | LC_ALL=C sort) |
    awk '$2 != $3 { print $1 ": the release was built with " $2 ", this rebuild with " $3 }'
}
