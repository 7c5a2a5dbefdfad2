# shellcheck shell=bash
# What the bats tests that run Windows programs share: the checkout
# ($root), Wine (scripts/lib/wine.sh), and a throwaway prefix as strict as
# Windows where Wine can be (TEMP and TMP in 8.3 form, see wine-prefix.sh).
# Sourced by the tests of the harness and, through release-prefix.bash, by
# those of the release.

root=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)
# No BATS_TEST_TIMEOUT: under load, bats' watchdog for it can outlive a
# quick test and keep bats waiting out the whole timeout (bats-core #1067,
# #1206; seen here: 900 s after signing.bats's last test). scripts/test puts
# a deadline on each bats run instead.
# shellcheck source=scripts/lib/wine.sh
source "$root/scripts/lib/wine.sh"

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

# test_prefix: makes the prefix $prefix, its log in a folder that bats
# deletes (on failure, shown here), and starts its services. For setup_file.
test_prefix() {
  export prefix=$BATS_FILE_TMPDIR/wineprefix
  logged "$BATS_FILE_TMPDIR/prefix.log" \
    "$root/scripts/lib/wine-prefix.sh" "$prefix" setup short-temp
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
