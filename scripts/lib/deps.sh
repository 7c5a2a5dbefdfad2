# shellcheck shell=bash
# Installs what building and testing Kestrin needs on Debian. Sourced.
#
# ensure_deps JOB [PACKAGE...]: each missing tool that JOB (package, run,
# test, root or verify; default test) needs is mapped to its Debian
# package, and each PACKAGE not installed is added. As root they are
# installed with apt-get; otherwise the one command to run is printed and
# the script stops.
#   root     a root of another Debian release (scripts/debian-root):
#            mmdebstrap, zstd for its kept base, and for an ordinary user
#            newuidmap
#   verify   checking a release against one packaged anew
#            (scripts/verify-release; the packaging has its own job)
#   package  building the Windows programs, the self-test kit and the ZIPs
#   run      building Kestrin.exe and running it under Wine
#   test     everything: the two above, Wine's 32-bit half and its
#            emulator, the native build and the static analysis (default)

# Where tools that are not Debian packages of this machine are put.
kestrin_deps_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/deps

# kestrin_missing_packages JOB [PACKAGE...]: what ensure_deps would install.
kestrin_missing_packages() {
  local job=${1:-test}
  shift || true
  local -a missing=()
  # need PACKAGE TEST...: PACKAGE is missing unless the test holds (every
  # package counts as missing for kestrin_job_packages).
  need() {
    local package=$1
    shift
    [ -z "${kestrin_every_package:-}" ] && "$@" >/dev/null 2>&1 || missing+=("$package")
  }
  local package
  # Further packages the caller names.
  for package in "$@"; do
    [ -z "${kestrin_every_package:-}" ] &&
      dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
      missing+=("$package")
  done
  if [ "$job" = root ]; then
    need mmdebstrap command -v mmdebstrap
    need uidmap command -v newuidmap
    need zstd command -v zstd
    echo "${missing[@]}"
    return 0
  fi
  if [ "$job" = verify ]; then
    # Unzipping the rebuilt ZIPs, zipping them again, reading a published
    # one in memory; osslsigncode attaches a published signature.
    need cmake command -v cmake
    need zip command -v zip
    need git command -v git
    need python3 command -v python3
    need osslsigncode command -v osslsigncode
    echo "${missing[@]}"
    return 0
  fi
  # Every job builds for Windows, with the GoogleTest source for the kit.
  need cmake command -v cmake
  need make command -v make
  need googletest test -f /usr/src/googletest/CMakeLists.txt
  need g++-mingw-w64-x86-64-posix command -v x86_64-w64-mingw32-g++-posix
  need binutils-mingw-w64-x86-64 command -v x86_64-w64-mingw32-windres
  # The checks of the program read its PE headers (cmake/pe-info.py, with
  # pefile).
  need python3 command -v python3
  need python3-pefile /usr/bin/python3 -c 'import pefile'
  if [ "$job" != run ]; then
    need g++-mingw-w64-i686-posix command -v i686-w64-mingw32-g++-posix
    need binutils-mingw-w64-i686 command -v i686-w64-mingw32-windres
    # The ZIPs, and the commit's time that every file in them carries.
    need zip command -v zip
    need git command -v git
  fi
  if [ "$job" != package ]; then
    need wine64 test -x /usr/lib/wine/wine64
    need wine command -v wineserver
    # wine-fixed-layout starts Wine through setarch.
    need util-linux command -v setarch
  fi
  if [ "$job" = test ]; then
    need g++ command -v g++
    need libgtest-dev test -f /usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake
    # Wine's 32-bit half, for the 32-bit Kestrin.exe, and the emulator that
    # runs it where the kernel does not run i386 programs.
    need wine32:i386 test -x /usr/lib/wine/wine
    need qemu-user-static command -v qemu-i386-static
    need bsdutils command -v script
    # x86.sh mounts binfmt_misc (a minimal root lacks mount).
    need mount command -v mount
    # The workflow validator is a Node.js program.
    need nodejs command -v node
    need clang-tidy command -v clang-tidy
    need cppcheck command -v cppcheck
    # Signing and its tests, the bats tests, shellcheck for the analysis.
    need osslsigncode command -v osslsigncode
    need openssl command -v openssl
    need bats command -v bats
    need shellcheck command -v shellcheck
  fi
  echo "${missing[@]}"
}

# kestrin_job_packages JOB [PACKAGE...]: every package JOB needs, whether
# installed here or not (the package set of scripts/debian-root's base).
kestrin_job_packages() {
  local kestrin_every_package=1
  kestrin_missing_packages "$@"
}

ensure_deps() {
  local missing
  missing=$(kestrin_missing_packages "$@")
  [ -z "$missing" ] && return 0
  local add_i386=
  case " $missing " in
    *:i386\ *) dpkg --print-foreign-architectures | grep -qx i386 ||
                  add_i386="dpkg --add-architecture i386 && " ;;
  esac
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: $missing"
    export DEBIAN_FRONTEND=noninteractive
    [ -z "$add_i386" ] || dpkg --add-architecture i386
    apt-get update -q
    # shellcheck disable=SC2086
    apt-get install -y -q $missing
  else
    fail "missing packages: $missing" \
      "run this once, then try again: ${add_i386:+sudo }${add_i386}sudo apt-get update && sudo apt-get install -y $missing"
  fi
}

# download_checked URL FILE HASH: URL into FILE through apt's own
# downloader, which checks it against HASH (SHA256:... or SHA512:...) and
# leaves no FILE if it differs. apt would drop to its _apt user, who may
# not write FILE's folder: it downloads as the user who runs this.
download_checked() {
  /usr/lib/apt/apt-helper -o APT::Sandbox::User="$(id -un)" download-file "$1" "$2" "$3"
}

# Debian 12's osslsigncode, the version the release's signing was first
# proved with, and its amd64 package's SHA256 (from Debian 12's index).
osslsigncode_25_version=2.5-4
osslsigncode_25_amd64_sha256=f3e32b717f34f074cd3ae3ed93cc3c9edbc09d8ef8eb2b897fd0437bdd2f9cf2

# ensure_osslsigncode_25: where the installed osslsigncode is not Debian 12's
# own 2.5 (a backport, or Debian 13's), fetches 2.5 from its Debian package
# into build/deps, so that the signing tests prove releases made with both.
# Prints the folder holding that osslsigncode, or nothing where 2.5 is the
# one installed, or where its package cannot be fetched or does not start
# (then says so on stderr).
ensure_osslsigncode_25() {
  local dir=$kestrin_deps_dir/osslsigncode-2.5 installed
  installed=$(osslsigncode --version 2>/dev/null | sed -n '1s/^osslsigncode \([0-9.]*\).*/\1/p')
  [ "$installed" != 2.5 ] || return 0
  if [ ! -x "$dir/bin/osslsigncode" ]; then
    rm -rf "$dir"
    mkdir -p "$dir/bin"
    if ! fetch_osslsigncode_25 "$dir/osslsigncode.deb" >/dev/null 2>&1 ||
       ! dpkg-deb -x "$dir/osslsigncode.deb" "$dir/root" >/dev/null 2>&1; then
      echo "note: Debian 12's osslsigncode 2.5 could not be fetched" >&2
      rm -rf "$dir"
      return 0
    fi
    ln -s ../root/usr/bin/osslsigncode "$dir/bin/osslsigncode"
  fi
  # Its libraries (libcurl, libssl) are this machine's: it must start.
  if ! "$dir/bin/osslsigncode" --version >/dev/null 2>&1; then
    echo "note: Debian 12's osslsigncode 2.5 does not start here:" \
      "$("$dir/bin/osslsigncode" --version 2>&1 | head -n 1)" >&2
    return 0
  fi
  echo "$dir/bin"
}

# fetch_osslsigncode_25 FILE: Debian 12's osslsigncode package into FILE:
# through apt where its sources name Debian 12; otherwise (Debian 13, say)
# from the pool of a Debian archive those sources name, which keeps every
# release's packages, checked against the SHA256 above (amd64 only).
fetch_osslsigncode_25() {
  local file=$1 deb=osslsigncode_${osslsigncode_25_version}_amd64.deb uri
  local folder
  folder=$(dirname "$file")
  if (cd "$folder" && apt-get download -q "osslsigncode=$osslsigncode_25_version"); then
    mv "$folder"/osslsigncode_"$osslsigncode_25_version"_*.deb "$file"
    return 0
  fi
  [ "$(dpkg --print-architecture)" = amd64 ] || return 1
  # shellcheck disable=SC2016  # apt's field, not the shell's
  for uri in $(apt-get indextargets --format '$(REPO_URI)' 'Created-By: Packages' | sort -u); do
    if download_checked "${uri%/}/pool/main/o/osslsigncode/$deb" \
         "$file" "SHA256:$osslsigncode_25_amd64_sha256"; then
      return 0
    fi
  done
  return 1
}

# ensure_action_validator: the GitHub workflow validator from the npm
# registry, put into build/deps once. Prints the program to run with node.
# Its three packages (the validator, its WebAssembly core, and chalk, the
# one package they need) are taken as the registry publishes them, each
# checked against its SHA-512 (the registry's integrity value, here in
# hex), and unpacked where Node.js looks for them: only Node.js is
# installed, not npm with its hundreds of Debian packages.
ensure_action_validator() {
  local version=0.6.0
  local dir=$kestrin_deps_dir/action-validator-$version
  local cli=$dir/node_modules/@action-validator/cli/cli.mjs
  if [ ! -f "$cli" ]; then
    # Made in $new and put in place whole: a run stopped half way leaves
    # no validator that lacks a package.
    local new=$dir.new name file sha512
    rm -rf "$dir" "$new"
    while read -r name file sha512; do
      mkdir -p "$new/node_modules/$name"
      if ! download_checked "https://registry.npmjs.org/$name/-/$file" "$new/$file" \
          "SHA512:$sha512" >&2 ||
        ! tar -xzf "$new/$file" --strip-components=1 --no-same-owner \
          -C "$new/node_modules/$name"; then
        rm -rf "$new"
        fail "could not fetch $name from the npm registry" "check the connection to registry.npmjs.org and try again"
      fi
      rm -f "$new/$file"
    done <<EOF
@action-validator/cli cli-$version.tgz 67c4d838ae06a9422923452eb295093c1e9d86bd27893ba68702398a2655a854579b8bb4e5b65ac2714a96da6fa0551f260f661db6c806595eaac449020979dd
@action-validator/core core-$version.tgz b4f825c02afc326f125b3c2755ec30166a91c7dd45d16bccb0cd01440a87e022da9721a7766e775efa7e51c512cecc29935c248c80d823b47212158c2f23e48a
chalk chalk-5.2.0.tgz ade7b71aac3f9dacd000fb89244cbe6af765ed07d931c52f98720a80466418bfb1381cd1beea791f1a3a2c7b8c71e4b139a6ee24b266e58a7ff7647d78c98cbc
EOF
    # -T: a folder that another run put there meanwhile fails this one,
    # instead of taking this one inside it.
    mv -T "$new" "$dir"
  fi
  printf '%s\n' "$cli"
}
