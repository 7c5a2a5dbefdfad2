# shellcheck shell=bash
# What the release scripts share: the version, the files of a release, the
# Debian release where releases are made, and comparing what they build.
# Sourced.
kestrin_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# The version the release files are named with (Kestrin-<version>-win64.zip).
# shellcheck disable=SC2034  # read by the scripts that source this
kestrin_version=$(sed -n 's/^project(Kestrin VERSION \([0-9.]*\).*/\1/p' \
  "$kestrin_root/CMakeLists.txt")

# A release's files, named Kestrin-<version> and one of these endings: the
# programs' ZIPs, the kit, the build environment, the programs' detached
# signatures (a signed release), and the hashes of all the others (last).
kestrin_release_endings=(-win64.zip -win32.zip -selftest.zip .buildinfo
  -win64.p7 -win32.p7 -SHA256SUMS)
# This version's release files, in that order.
# shellcheck disable=SC2034  # read by the scripts that source this
kestrin_release_files=("${kestrin_release_endings[@]/#/Kestrin-$kestrin_version}")

# is_release_file NAME: NAME is a release file of any version.
is_release_file() {
  local ending
  for ending in "${kestrin_release_endings[@]}"; do
    # shellcheck disable=SC2053  # the ending is matched as it is
    [[ $1 == Kestrin-*"$ending" ]] && return 0
  done
  return 1
}

# The files of each program's ZIP, beside their SHA256SUMS.
# shellcheck disable=SC2034  # read by the scripts that source this
kestrin_program_files=(Kestrin.exe README.md install.cmd uninstall.cmd)

# Debian 12 is where releases are made: a machine of another release makes
# and verifies them in a Debian 12 root (scripts/debian-root).
# shellcheck disable=SC2034  # read by the scripts that source this
kestrin_release_debian=bookworm

# This machine's Debian code name (bookworm, trixie, ...), or "unknown".
debian_codename() {
  local codename=
  if [ -r /etc/os-release ]; then
    codename=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release | tr -d '"')
  fi
  echo "${codename:-unknown}"
}

# difference A B: where two files that are not the same first differ.
difference() {
  if [ "$(stat -c %s "$1")" != "$(stat -c %s "$2")" ]; then
    echo "the sizes differ"
  else
    # cmp -l lists the differing bytes as numbers, in any language.
    echo "first difference at byte $(cmp -l "$1" "$2" | awk 'NR == 1 { print $1; exit }' || true)"
  fi
}

# release_folder_is_ok OUT: OUT is new, or a folder holding release files
# (is_release_file: an earlier release, of this version replaced, of another
# kept) and nothing else; otherwise fails, with why in
# release_folder_problem. Nothing in OUT is ever deleted by a name read
# from its listing.
# shellcheck disable=SC2034  # release_folder_problem is read by the caller
release_folder_is_ok() {
  local out=$1 entry name
  release_folder_problem=
  [ -e "$out" ] || [ -L "$out" ] || return 0
  if [ ! -d "$out" ] || [ -L "$out" ]; then
    release_folder_problem="$out is not a folder; give a new or empty folder, or an earlier release's"
    return 1
  fi
  for entry in "$out"/* "$out"/.[!.]* "$out"/..?*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    name=$(basename "$entry")
    if [ -L "$entry" ] || [ ! -f "$entry" ] || ! is_release_file "$name"; then
      release_folder_problem="$out holds $(printf '%q' "$name"), which packaging does not write; give a new or empty folder, or an earlier release's (nothing was changed)"
      return 1
    fi
  done
}

# A file copied into OUT but not yet renamed into place, for the caller's
# clean-up: kestrin_staged.
kestrin_staged=

# replace_release OUT FROM: this version's release files from FROM into OUT.
# Each is first copied beside its final name, then renamed onto it, so an
# earlier release's file is replaced whole or not at all, and files of other
# versions are kept; SHA256SUMS comes last. A file of this version that the
# new release lacks (an earlier signed release's .p7) goes after the new
# files are in place. Then lists what it wrote.
replace_release() {
  local into=$1 from=$2 name
  mkdir -p "$into"
  for name in "${kestrin_release_files[@]}"; do
    [ -f "$from/$name" ] || continue
    kestrin_staged=$(mktemp "$into/.$name.XXXXXX")
    cp -- "$from/$name" "$kestrin_staged"
    chmod 644 "$kestrin_staged"
    mv -f -- "$kestrin_staged" "$into/$name"
    kestrin_staged=
  done
  for name in "${kestrin_release_files[@]}"; do
    [ -f "$from/$name" ] || rm -f -- "${into:?}/$name"
  done
  for name in "${kestrin_release_files[@]}"; do
    [ -f "$into/$name" ] || continue
    echo "$into/$name"
    case $name in
      *.zip) cmake -E tar tf "$into/$name" | sed 's/^/  /' ;;
    esac
  done
}
