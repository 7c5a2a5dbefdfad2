#!/usr/bin/env bats
# A run of the harness ends with its processes: stopped while bats runs in
# the foreground beside two lanes (lanes.sh, the code of scripts/test's last
# step), by a terminal's Ctrl-C (INT to the run's process group) or by TERM
# to the script alone, it ends every process it started, bats' teardowns
# run (they stop the tests' wineservers), and the clean-up runs once the
# rest has ended.

# shellcheck source=scripts/lib/marked.sh
source "$BATS_TEST_DIRNAME/../../scripts/lib/marked.sh"

# stop_run SIGNAL TARGET STATUS [stray]: starts lanes.sh leading a process
# group of its own, as a shell at a terminal starts it; once every sleeper
# runs, sends SIGNAL to TARGET (group: the whole group, as Ctrl-C does;
# script: the script alone); then checks that the script ended with
# STATUS, and that no process of the run is left. lanes.sh runs as a
# script that another started (KESTRIN_RUN set: its groups are what it
# ends); with stray, as the first of its run, with a daemon beside.
stop_run() {
  local signal=$1 target=$2 expected=$3 stray=${4:-} dir=$BATS_TEST_TMPDIR/run
  local mark=$BATS_TEST_TMPDIR pid status=0 tenths=0 name left
  local -a run=(env "KESTRIN_RUN=$mark")
  [ -z "$stray" ] || run=(env -u KESTRIN_RUN KESTRIN_HARNESS_STRAY=1)
  mkdir -p "$dir"
  set -m
  "${run[@]}" KESTRIN_HARNESS_RUN="$mark" KESTRIN_END_WAIT=2 \
    "$BATS_TEST_DIRNAME/lanes.sh" "$dir" >"$dir/run.log" 2>&1 &
  pid=$!
  set +m
  for name in foreground lane timeout $stray; do
    until [ -e "$dir/$name" ]; do
      [ "$tenths" -lt 300 ] || { cat "$dir"/*.log; kill -KILL -- "-$pid"; echo "$name did not start within 30 s"; return 1; }
      sleep 0.1
      tenths=$((tenths + 1))
    done
  done
  case $target in
    group) kill "-$signal" -- "-$pid" ;;
    script) kill "-$signal" "$pid" ;;
  esac
  # Within 20 s, no process of the run is left (the script gives its
  # groups 2 s after TERM, then kills them).
  local end=$((SECONDS + 20))
  while left=$(marked_processes "KESTRIN_HARNESS_RUN=$mark") && [ -n "$left" ]; do
    if [ "$SECONDS" -ge "$end" ]; then
      ps -o pid,pgid,stat,args -p "$(echo "$left" | paste -sd,)" || true
      # What is left of it goes, so that no other test waits on it.
      for pid in $left; do kill -KILL "$pid" 2>/dev/null || true; done
      echo "processes of the run still running 20 s after $signal"
      return 1
    fi
    sleep 0.1
  done
  wait "$pid" || status=$?
  cat "$dir/run.log"
  [ "$status" -eq "$expected" ]
  # The clean-up ran whole and once, though a command of it failed, and
  # found nothing of the run still running.
  [ "$(cat "$dir/cleanup-runs")" = ran ]
  [ -f "$dir/cleanup" ]
  [ ! -s "$dir/cleanup" ] || { echo "running at the clean-up: $(cat "$dir/cleanup")"; return 1; }
  # Both bats runs ran teardown_file.
  [ -e "$dir/teardown-foreground" ]
  [ -e "$dir/teardown-lane" ]
}

@test "a terminal's Ctrl-C (INT to the run's group) ends every process of the run, then cleans up" {
  stop_run INT group 130
}

@test "TERM to the script alone ends every process of the run, then cleans up" {
  stop_run TERM script 143
}

@test "TERM to the first script of a run ends a daemon of the run too, outside its groups" {
  stop_run TERM script 143 stray
}
