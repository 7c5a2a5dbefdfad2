# shellcheck shell=bash
# What the release's bats tests share: the release as scripts/package makes
# it, and a fresh Wine prefix to take it into, as strict as Windows where
# Wine can be (TEMP and TMP in 8.3 form, see wine-prefix.sh). Sourced.

root=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)
# No BATS_TEST_TIMEOUT: under load, bats' watchdog for it can outlive a
# quick test and keep bats waiting out the whole timeout (bats-core #1067,
# #1206; seen here: 900 s after signing.bats's last test). scripts/test puts
# a deadline on each bats run instead.
# shellcheck source=scripts/lib/wine.sh
source "$root/scripts/lib/wine.sh"
# shellcheck source=scripts/lib/release.sh
source "$root/scripts/lib/release.sh"

# logged LOG COMMAND...: runs COMMAND with its output in LOG; if it fails,
# shows LOG and what failed, and fails.
logged() {
  local log=$1 status=0
  shift
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    echo "set-up failed (exit code $status): $*" >&2
    return "$status"
  fi
}

# release_and_prefix: packages the release into $release, makes the prefix
# $prefix, and unzips the 64-bit program ($program64). For setup_file.
release_and_prefix() {
  local tmp=$BATS_FILE_TMPDIR
  export release=$tmp/release prefix=$tmp/wineprefix
  export program64=$tmp/Kestrin-$kestrin_version-win64/Kestrin.exe
  # Their logs live in a folder that bats deletes: on failure, shown here.
  # scripts/test packages once for the files that build nothing themselves
  # (KESTRIN_TEST_RELEASE), so that they may run beside one that does.
  if [ -n "${KESTRIN_TEST_RELEASE:-}" ]; then
    cp -r "$KESTRIN_TEST_RELEASE" "$release"
  else
    logged "$tmp/package.log" "$root/scripts/package" "$release"
  fi
  logged "$tmp/prefix.log" env \
    KESTRIN_WINE_HELPER="$root/build/windows/tests/e2e/wine_helper.exe" \
    "$root/scripts/lib/wine-prefix.sh" "$prefix" setup
  (cd "$tmp" && cmake -E tar xf "$release/Kestrin-$kestrin_version-win64.zip")
  # The prefix's services start with its first program and hold its output
  # open: let that be none that a test reads.
  in_wine cmd /c exit >/dev/null 2>&1 </dev/null
}

teardown_file() {
  "$root/scripts/lib/wine-prefix.sh" "$prefix" teardown
}

in_wine() {  # in_wine PROGRAM ARGS: runs a Windows program in the prefix, under Wine
  WINEPREFIX=$prefix WINEDEBUG=-all wine_run "$@"
}
