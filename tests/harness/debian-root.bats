#!/usr/bin/env bats
# scripts/debian-root's clean-up of what a killed run left.

root=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)
# No BATS_TEST_TIMEOUT (see wine-prefix.bash): scripts/test puts a deadline
# on the whole run.

# A scripts/debian-root run killed with SIGKILL while mmdebstrap works (here
# a stand-in that makes a root's folder, owned by subordinate ids where it
# can, in the TMPDIR it is given, and waits) leaves its work folder. The
# next run removes that, and nothing else: not a live run's (its lock is
# held), not a folder named like one without a lock, not mmdebstrap's own
# folder of another program.
@test "scripts/debian-root removes what a killed run left in TMPDIR, and only that" {
  local shims=$BATS_TEST_TMPDIR/shims tmp=$BATS_TEST_TMPDIR/tmp killed left holder
  mkdir -p "$shims" "$tmp/mmdebstrap.other" "$tmp/kestrin-debian-root.nolock" \
    "$tmp/kestrin-debian-root.live"
  cat >"$shims/mmdebstrap" <<'SHIM'
#!/bin/bash
[ -z "${KESTRIN_TEST_MMDEBSTRAP_FAILS:-}" ] || exit 1
root=$(mktemp -d "$TMPDIR/mmdebstrap.XXXXXXXXXX")
mkdir -p "$root/usr/bin" && echo root >"$root/usr/bin/file"
[ "$(id -u)" -ne 0 ] || chown -R 100000:100000 "$root" 2>/dev/null || true
echo "$$" >"$KESTRIN_TEST_STARTED.pid"
echo "$TMPDIR" >"$KESTRIN_TEST_STARTED"
exec sleep 600
SHIM
  chmod +x "$shims/mmdebstrap"
  # A live run: its lock is held (here by this test).
  exec {holder}>"$tmp/kestrin-debian-root.live/lock"
  flock -n "$holder"

  PATH="$shims:$PATH" TMPDIR="$tmp" KESTRIN_TEST_STARTED="$BATS_TEST_TMPDIR/started" \
    setsid "$root/scripts/debian-root" 13 true >"$BATS_TEST_TMPDIR/killed.log" 2>&1 &
  killed=$!
  local tenths=0
  until [ -s "$BATS_TEST_TMPDIR/started" ]; do
    [ "$tenths" -lt 600 ] || { cat "$BATS_TEST_TMPDIR/killed.log"; echo "mmdebstrap was not started within 60 s"; return 1; }
    sleep 0.1
    tenths=$((tenths + 1))
  done
  # What a real kill reaches: the script's own process group (mmdebstrap
  # runs in one of its own). The kernel ends mmdebstrap with the script.
  kill -KILL -- "-$killed"
  wait "$killed" || true
  local mmdebstrap
  mmdebstrap=$(cat "$BATS_TEST_TMPDIR/started.pid")
  tenths=0
  while [ -e "/proc/$mmdebstrap" ] && [ "$(awk '{ print $3 }' "/proc/$mmdebstrap/stat" 2>/dev/null)" != Z ]; do
    [ "$tenths" -lt 50 ] || { kill -KILL "$mmdebstrap"; echo "mmdebstrap still ran 5 s after its script was killed"; return 1; }
    sleep 0.1
    tenths=$((tenths + 1))
  done
  left=$(cat "$BATS_TEST_TMPDIR/started")
  [ -f "$left/lock" ]
  compgen -G "$left/mmdebstrap.*/usr/bin/file"

  run env PATH="$shims:$PATH" TMPDIR="$tmp" KESTRIN_TEST_MMDEBSTRAP_FAILS=1 \
    "$root/scripts/debian-root" 13 true
  exec {holder}>&-
  echo "$output"
  [ "$status" -eq 1 ]
  grep -qF "debian-root: removing $left, left by a run that was killed" <<<"$output"
  [ ! -e "$left" ]
  [ "$(find "$tmp" -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')" = \
    "kestrin-debian-root.live kestrin-debian-root.nolock mmdebstrap.other " ]
}
