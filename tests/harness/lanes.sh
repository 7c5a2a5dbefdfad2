#!/bin/bash
# A run as scripts/test's last step runs, for ends.bats, with the same code
# (scripts/lib/on-exit.sh, scripts/lib/bats-run.sh): beside a bats run in
# the foreground (bats_run), a lane that runs bats too, and a lane whose
# timeout leads a process group; each sleeps, with a child that ignores
# INT (started in the background of a shell without job control), and the
# timeout's one also TERM.
#
#   KESTRIN_HARNESS_RUN=MARK lanes.sh DIR
#
# In DIR: a file for each sleeper once it runs (foreground, lane, timeout,
# stray: see below),
# teardown-NAME once bats ran teardown_file, and cleanup, by the clean-up
# (on_exit), holding the run's processes still running then (marked.sh),
# and cleanup-runs, a line for each time the clean-up ran.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir=$1
# shellcheck source=scripts/lib/on-exit.sh
source "$here/../../scripts/lib/on-exit.sh"
# shellcheck source=scripts/lib/bats-run.sh
source "$here/../../scripts/lib/bats-run.sh"

# Its first command fails, as an rm of what may not be removed would: the
# rest runs all the same, once (a line in cleanup-runs each time).
# shellcheck disable=SC2317  # run by the traps
clean_up() {
  rm -- "$dir/not-there" 2>/dev/null
  echo ran >>"$dir/cleanup-runs"
  marked_processes "KESTRIN_HARNESS_RUN=$KESTRIN_HARNESS_RUN" >"$dir/cleanup.new"
  mv "$dir/cleanup.new" "$dir/cleanup"
}
on_exit clean_up

cat >"$dir/sleeper.bats" <<'BATS'
teardown_file() {
  : >"$KESTRIN_HARNESS_DIR/teardown-$KESTRIN_HARNESS_NAME"
}
@test "sleeps" {
  sleep 300 &
  : >"$KESTRIN_HARNESS_DIR/$KESTRIN_HARNESS_NAME"
  sleep 300
}
BATS
export KESTRIN_HARNESS_DIR=$dir

KESTRIN_HARNESS_NAME=lane group_start bats_run "$dir/sleeper.bats" >"$dir/lane.log" 2>&1
lane=$group_pid
# A child that ignores TERM too: only KILL ends it.
# shellcheck disable=SC2016  # the words of bash -c
group_start timeout 300 bash -c ': >"$1/timeout"; (trap "" TERM; exec sleep 300) & sleep 300' - "$dir"
timed=$group_pid
# With KESTRIN_HARNESS_STRAY, a daemon (as a Wine prefix's wineserver is):
# a session of its own, in no group of this script's.
if [ -n "${KESTRIN_HARNESS_STRAY:-}" ]; then
  # shellcheck disable=SC2016  # the words of bash -c
  setsid bash -c ': >"$1/stray"; exec sleep 300' - "$dir" >/dev/null 2>&1 &
fi
KESTRIN_HARNESS_NAME=foreground bats_run "$dir/sleeper.bats" >"$dir/foreground.log" 2>&1 || true
group_wait "$lane" || true
group_wait "$timed" || true
