#!/usr/bin/env bats
# The harness stops at its first failure: a step that fails inside a
# function, or inside $(...), fails the script there, and nothing after it
# runs on a half-made result.

setup() {
  root=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)
  shims=$BATS_TEST_TMPDIR/shims
  mkdir -p "$shims"
}

# A template is made inside $(...); its fill failing at its first step here
# (wineboot's log cannot be written: a folder stands where it goes) must
# fail the set-up and leave neither a template nor its staging folder: every
# later prefix of the kind would be copied from it.
@test "a fill of a Wine prefix that fails fails the set-up and leaves no template" {
  local templates=$BATS_TEST_TMPDIR/templates prefix=$BATS_TEST_TMPDIR/prefix
  mkdir -p "$templates/win64.new.log"
  : >"$templates/.kestrin-wine-templates"

  run env KESTRIN_WINE_TEMPLATES="$templates" \
    "$root/scripts/lib/wine-prefix.sh" "$prefix" setup
  "$root/scripts/lib/wine-prefix.sh" "$prefix" teardown
  echo "$output"
  [ "$status" -ne 0 ]
  grep -q "the template $templates/win64 could not be made" <<<"$output"
  [ "$(find "$templates" -mindepth 1 -maxdepth 1 ! -name '*.lock' ! -name '*.log' -printf '%f\n')" = .kestrin-wine-templates ]
  [ ! -e "$prefix" ]
}

# Each step that prepares the root (the tree copied, the package cache made)
# ends the run where it fails: mmdebstrap, here a stand-in that reports the
# command in the root as passed, is never started, and the run's work folder
# goes.
@test "a failing step of the Debian root's preparation fails scripts/debian-root" {
  local tmp=$BATS_TEST_TMPDIR/tmp step
  cat >"$shims/mmdebstrap" <<'SHIM'
#!/bin/bash
echo started >"$KESTRIN_TEST_STARTED"
echo 0 >"$KESTRIN_ROOT_WORK/status"
SHIM
  cat >"$shims/failing-tar" <<'SHIM'
#!/bin/bash
echo "tar: ./tool/patch.cc: Cannot open: Permission denied" >&2
exit 2
SHIM
  chmod +x "$shims/mmdebstrap" "$shims/failing-tar"
  : >"$BATS_TEST_TMPDIR/a-file"
  while read -r step; do
    rm -rf "$tmp" "$BATS_TEST_TMPDIR/started" "$shims/tar"
    mkdir -p "$tmp"
    local cache=$BATS_TEST_TMPDIR/cache
    case $step in
      "the tree copied in") ln -s failing-tar "$shims/tar" ;;
      "the package cache made") cache=$BATS_TEST_TMPDIR/a-file ;;
    esac
    run env PATH="$shims:$PATH" TMPDIR="$tmp" XDG_CACHE_HOME="$cache" \
      KESTRIN_TEST_STARTED="$BATS_TEST_TMPDIR/started" "$root/scripts/debian-root" 13 true
    echo "$step: $output"
    [ "$status" -ne 0 ]
    [ ! -e "$BATS_TEST_TMPDIR/started" ]
    [ -z "$(ls -A "$tmp")" ]
  done <<'ROWS'
the tree copied in
the package cache made
ROWS
}
