# shellcheck shell=bash
# What the release's bats tests share: the release as scripts/package makes
# it, and a fresh Wine prefix to take it into (tests/harness/wine-prefix.bash).
# Sourced.

# shellcheck source=tests/harness/wine-prefix.bash
source "$BATS_TEST_DIRNAME/../harness/wine-prefix.bash"
# shellcheck source=scripts/lib/release.sh
source "$root/scripts/lib/release.sh"
# What the tests need of Windows that Wine's own tools lack (a key's owner
# and DACL), built by the windows preset: tests/wine/wine_helper.cc.
# shellcheck disable=SC2034  # read by the .bats files that source this
wine_helper=$root/build/windows/tests/wine/wine_helper.exe

# release_and_prefix: packages the release into $release, makes the prefix
# $prefix, and unzips the 64-bit program ($program64). For setup_file.
release_and_prefix() {
  local tmp=$BATS_FILE_TMPDIR
  export release=$tmp/release
  export program64=$tmp/Kestrin-$kestrin_version-win64/Kestrin.exe
  # Its log lives in a folder that bats deletes: on failure, shown here.
  # scripts/test packages once for the files that build nothing themselves
  # (KESTRIN_TEST_RELEASE), so that they may run beside one that does.
  if [ -n "${KESTRIN_TEST_RELEASE:-}" ]; then
    cp -r "$KESTRIN_TEST_RELEASE" "$release"
  else
    logged "$tmp/package.log" "$root/scripts/package" "$release"
  fi
  (cd "$tmp" && cmake -E tar xf "$release/Kestrin-$kestrin_version-win64.zip")
  test_prefix
}
