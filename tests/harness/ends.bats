#!/usr/bin/env bats
# A run ends with its processes, however it ends: the real scripts/test,
# .ci/run and scripts/debian-root, each from a copy of the working tree (so
# that their clean-ups touch no build/ of this checkout), with stand-ins for
# the heavy tools they call (cmake, mmdebstrap, wineserver, osslsigncode:
# see setup_file).
# Stopped by a terminal's Ctrl-C, TERM, a closed terminal (HUP) or SIGKILL,
# no process of the run is left, a daemon of the run's (a wineserver has a
# session of its own) and a child that ignores TERM included; stopped
# gracefully, bats' teardowns run and the clean-up runs once nothing of the
# run runs any more.

setup() {
  [ -z "${KESTRIN_HARNESS_SKIP:-}" ] || skip "$KESTRIN_HARNESS_SKIP"
}

setup_file() {
  local root
  # What these tests prove rests on the run's PID namespace, which the
  # scripts make only as root where unshare --pid works: not inside
  # scripts/debian-root's root (there the stand-ins do not hold either:
  # Debian 13's bats, started through the stand-in, misses its validator).
  if [ "$(id -u)" -ne 0 ] || ! unshare --pid --fork --kill-child --mount-proc true >/dev/null 2>&1; then
    export KESTRIN_HARNESS_SKIP="no PID namespace of the run's own can be made here"
    return 0
  fi
  root=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)
  export KESTRIN_HARNESS_TREE=$BATS_FILE_TMPDIR/tree
  export KESTRIN_HARNESS_SHIMS=$BATS_FILE_TMPDIR/shims
  mkdir -p "$KESTRIN_HARNESS_TREE" "$KESTRIN_HARNESS_SHIMS"
  tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$KESTRIN_HARNESS_TREE" -xf -
  # The heavy tool: marks that it runs, starts a daemon (with
  # KESTRIN_HARNESS_DAEMON) and a child that ignores TERM, and runs bats on
  # a test that sleeps until it is stopped (its teardown_file leaves a
  # file).
  cat >"$KESTRIN_HARNESS_SHIMS/heavy" <<'SHIM'
#!/bin/bash
d=$KESTRIN_HARNESS_DIR
# apt-get is the heavy tool only when asked (KESTRIN_HARNESS_HEAVY=apt-get).
if [ "${0##*/}" = apt-get ] && [ "${KESTRIN_HARNESS_HEAVY:-}" != apt-get ]; then
  exec /usr/bin/apt-get "$@"
fi
# Neither is bats' child (bats would wait for it, or take its end for
# its test's); the second is in this process group.
if [ -n "${KESTRIN_HARNESS_DAEMON:-}" ]; then
  (setsid bash -c 'trap "" TERM; exec sleep 300' </dev/null >/dev/null 2>&1 & echo "$!" >"$d/daemon")
fi
( (trap '' TERM; exec sleep 300) </dev/null >/dev/null 2>&1 & )
# Not the outer bats' variables (its -f filter, say).
for name in $(compgen -e); do
  [[ $name != BATS_* ]] || unset "$name"
done
# Its own temporary files kept: bats' first process, signalled with the
# rest of its group, would remove them under its teardown.
TMPDIR=$d exec bats --no-tempdir-cleanup "$d/sleeper.bats" >"$d/heavy.log" 2>&1
SHIM
  # The clean-up's wineserver -k and -w: each call, and the processes of
  # the run (KESTRIN_HARNESS_RUN) that then run but for its own callers.
  cat >"$KESTRIN_HARNESS_SHIMS/wineserver" <<'SHIM'
#!/bin/bash
[ "${1:-}" != -p ] || exit 0
echo "$*" >>"$KESTRIN_HARNESS_DIR/wineserver-calls"
declare -A mine=()
pid=$$
while [ "$pid" -gt 1 ]; do
  mine[$pid]=1
  read -r line </proc/"$pid"/stat
  line=${line##*) }
  line=${line#* }
  pid=${line%% *}
done
# (grep without the mark, so that it does not find itself.)
for file in $(env -u KESTRIN_HARNESS_RUN grep -lsxzF -- \
  "KESTRIN_HARNESS_RUN=$KESTRIN_HARNESS_RUN" /proc/[0-9]*/environ); do
  pid=${file#/proc/}
  pid=${pid%/environ}
  [ -n "${mine[$pid]:-}" ] || echo "$pid" >>"$KESTRIN_HARNESS_DIR/running-at-cleanup"
done
exit 0
SHIM
  # Debian 12's osslsigncode, so that none is fetched; another with
  # KESTRIN_HARNESS_HEAVY=apt-get, so that scripts/test fetches 2.5 first
  # (apt-get download), before its first step.
  cat >"$KESTRIN_HARNESS_SHIMS/osslsigncode" <<'SHIM'
#!/bin/sh
if [ "${KESTRIN_HARNESS_HEAVY:-}" = apt-get ]; then echo "osslsigncode 2.9, using:"; else echo "osslsigncode 2.5, using:"; fi
SHIM
  chmod +x "$KESTRIN_HARNESS_SHIMS"/*
  ln -s heavy "$KESTRIN_HARNESS_SHIMS/cmake"
  ln -s heavy "$KESTRIN_HARNESS_SHIMS/mmdebstrap"
  ln -s heavy "$KESTRIN_HARNESS_SHIMS/apt-get"
}

# marked MARK: the processes of the run (KESTRIN_HARNESS_RUN=MARK in their
# environment), one a line. One grep reads every environment: a loop of
# bash over them, ten times a second beside CI's other lanes (hundreds of
# Wine processes), kept a processor half busy.
marked() {
  { grep -lsxzF -- "KESTRIN_HARNESS_RUN=$1" /proc/[0-9]*/environ || true; } |
    sed -n 's|^/proc/\([0-9]*\)/environ$|\1|p'
}

# stop_run SIGNAL TARGET STATUS COMMAND...: starts COMMAND (from the copy)
# leading a process group of its own, as a shell at a terminal starts it;
# once bats' test sleeps under it, sends SIGNAL to TARGET (group: the whole
# group, as Ctrl-C does, or bash passing on a terminal's HUP, or a CI
# runner's kill; first: the first process alone); then checks that no
# process of the run is left within 30 s, and that COMMAND ended with
# STATUS. With SIGNAL KILL nothing more; else bats ran teardown_file.
# Leaves the run's folder in $dir. KESTRIN_END_WAIT=16: the deepest script
# (scripts/test in its namespace) gives bats 8 s after TERM, enough for its
# teardowns beside CI's other lanes (4 s was not, under a load of 8).
stop_run() {
  local signal=$1 target=$2 expected=$3 pid status=0 tenths=0 left end
  shift 3
  dir=$(mktemp -d "$BATS_TEST_TMPDIR/run.$signal.$target.XXXX")
  local mark=$dir
  # (TEST: bats would take an @test line here for one of this file's.)
  sed 's/^TEST/@test/' >"$dir/sleeper.bats" <<'BATS'
teardown_file() {
  : >"$KESTRIN_HARNESS_DIR/teardown"
}
TEST "sleeps" {
  : >"$KESTRIN_HARNESS_DIR/ready"
  sleep 300
}
BATS
  set -m
  (cd "$KESTRIN_HARNESS_TREE" &&
    exec env PATH="$KESTRIN_HARNESS_SHIMS:$PATH" KESTRIN_HARNESS_DIR="$dir" \
      KESTRIN_HARNESS_RUN="$mark" KESTRIN_END_WAIT=16 "$@") >"$dir/run.log" 2>&1 &
  pid=$!
  set +m
  until [ -e "$dir/ready" ]; do
    [ "$tenths" -lt 600 ] || { cat "$dir/run.log" "$dir/heavy.log"; kill -KILL -- "-$pid"; echo "the stand-in's bats did not start within 60 s"; return 1; }
    sleep 0.1
    tenths=$((tenths + 1))
  done
  sleep 0.5  # bats, just started, has set its traps
  case $target in
    group) kill "-$signal" -- "-$pid" ;;
    first) kill "-$signal" "$pid" ;;
  esac
  end=$((SECONDS + 30))
  while left=$(marked "$mark") && [ -n "$left" ]; do
    if [ "$SECONDS" -ge "$end" ]; then
      ps -o pid,pgid,stat,args -p "$(echo "$left" | paste -sd,)" || true
      for pid in $left; do kill -KILL "$pid" 2>/dev/null || true; done
      echo "processes of the run still running 30 s after $signal"
      return 1
    fi
    sleep 0.25  # each look starts four processes
  done
  wait "$pid" || status=$?
  cat "$dir/run.log"
  cat "$dir/heavy.log" 2>/dev/null || true
  [ "$status" -eq "$expected" ]
  [ "$signal" = KILL ] || [ -e "$dir/teardown" ]
}

# test_run_stopped SIGNAL TARGET STATUS [HEAVY]: a run of scripts/test
# stopped while HEAVY runs: cmake (its first step's, default), or apt-get
# (fetching osslsigncode 2.5, before the steps). A Wine prefix of the
# windows preset is made (its marker), which its clean-up tears down: that
# calls wineserver -k and -w. The daemon ignores TERM, as Wine's do.
# The clean-up ran once, after every other process of the run had ended,
# and removed the prefix and the templates.
test_run_stopped() {
  local signal=$1 target=$2 expected=$3 heavy=${4:-cmake}
  local prefix=$KESTRIN_HARNESS_TREE/build/windows/wineprefix
  mkdir -p "$prefix"
  : >"$prefix/.kestrin-wine-prefix"
  KESTRIN_HARNESS_HEAVY=$heavy KESTRIN_HARNESS_DAEMON=1 stop_run "$signal" "$target" "$expected" scripts/test
  [ -f "$dir/daemon" ]
  if [ "$signal" = KILL ]; then
    return 0
  fi
  [ "$(cat "$dir/wineserver-calls")" = "$(printf -- '-k\n-w')" ]
  [ ! -s "$dir/running-at-cleanup" ] || { echo "running at the clean-up: $(cat "$dir/running-at-cleanup")"; return 1; }
  [ ! -e "$prefix" ] && [ ! -e "$prefix.removing" ]
  [ ! -e "$KESTRIN_HARNESS_TREE/build/wine-templates" ]
}

@test "scripts/test stopped by Ctrl-C, TERM or a closed terminal ends every process of its run, then cleans up" {
  local row
  while read -r row; do
    echo "== $row"
    # shellcheck disable=SC2086  # the row's words
    test_run_stopped $row
  done <<'ROWS'
INT group 130 apt-get
TERM first 143 apt-get
HUP group 129 apt-get
TERM first 143 cmake
ROWS
}

@test "scripts/test killed with SIGKILL, its group or itself alone, leaves no process of its run" {
  test_run_stopped KILL group 137
  test_run_stopped KILL first 137
}

# The figures of the ending (how long to wait before KILL) in a locale
# whose decimal mark is a comma: bats' teardown is still reached, and the
# child that ignores TERM still killed.
@test "scripts/test stopped in a locale with a decimal comma ends as in any other" {
  local locales=$BATS_FILE_TMPDIR/locales
  mkdir -p "$locales"
  localedef -i de_DE -f UTF-8 "$locales/de_DE.UTF-8" 2>/dev/null ||
    skip "no de_DE locale can be made here (localedef, package locales)"
  export LOCPATH=$locales LC_ALL=de_DE.UTF-8
  [[ $(bash -c 'echo "$EPOCHREALTIME"') == *,* ]]
  test_run_stopped TERM first 143
}

# A clean-up stopped half-way (here rm, which took the marker first, and
# then its caller, were killed) leaves nothing that the next run refuses:
# a Wine prefix's teardown, and scripts/test's templates.
@test "a clean-up stopped half-way leaves nothing that a later run refuses" {
  local prefix=$BATS_TEST_TMPDIR/prefix templates=$BATS_TEST_TMPDIR/templates
  cat >"$KESTRIN_HARNESS_SHIMS/rm" <<'SHIM'
#!/bin/bash
# rm -rf of a marked folder: the marker goes first; then rm and its caller
# are stopped.
for target; do :; done
if [ -n "${KESTRIN_HARNESS_STOP_RM:-}" ] && [ -d "$target" ] && [[ $target == */prefix* ]]; then
  /bin/rm -f -- "$target/.kestrin-wine-prefix" "$target/.kestrin-wine-templates"
  kill -KILL "$PPID"
  exit 1
fi
exec /bin/rm "$@"
SHIM
  chmod +x "$KESTRIN_HARNESS_SHIMS/rm"
  mkdir -p "$prefix" "$templates/win64"
  : >"$prefix/.kestrin-wine-prefix"
  : >"$templates/.kestrin-wine-templates"
  : >"$templates/win64/system.reg"
  export KESTRIN_HARNESS_DIR=$BATS_TEST_TMPDIR
  PATH="$KESTRIN_HARNESS_SHIMS:$PATH" KESTRIN_HARNESS_STOP_RM=1 \
    "$KESTRIN_HARNESS_TREE/scripts/lib/wine-prefix.sh" "$prefix" teardown || true
  run env PATH="$KESTRIN_HARNESS_SHIMS:$PATH" KESTRIN_WINE_TEMPLATES="$templates" \
    "$KESTRIN_HARNESS_TREE/scripts/lib/wine-prefix.sh" "$prefix" setup
  echo "$output"
  [ "$status" -eq 0 ]
  [ -f "$prefix/system.reg" ] && [ ! -e "$prefix.removing" ]

  # scripts/test's templates, removed by its clean-up after a TERM.
  rm -f "$KESTRIN_HARNESS_SHIMS/rm"
  cat >"$KESTRIN_HARNESS_SHIMS/rm" <<'SHIM'
#!/bin/bash
for target; do :; done
if [ -n "${KESTRIN_HARNESS_STOP_RM:-}" ] && [ -d "$target" ] && [[ $target == */wine-templates* ]] &&
  [ -f "$KESTRIN_HARNESS_DIR/ready" ]; then
  /bin/rm -f -- "$target/.kestrin-wine-templates"
  kill -KILL "$PPID"
  exit 1
fi
exec /bin/rm "$@"
SHIM
  chmod +x "$KESTRIN_HARNESS_SHIMS/rm"
  KESTRIN_HARNESS_STOP_RM=1 stop_run TERM first 137 scripts/test
  rm -f "$KESTRIN_HARNESS_SHIMS/rm"
  stop_run INT group 130 scripts/test
  run grep -q "not a folder of templates made here" "$dir/run.log"
  [ "$status" -eq 1 ]
}

# scripts/debian-root: mmdebstrap (the stand-in) runs the command in a
# root; a real mmdebstrap's own namespace ends what the command starts.
@test "scripts/debian-root stopped by TERM, a closed terminal or SIGKILL leaves no process of its run" {
  local row tmp
  while read -r row; do
    echo "== $row"
    tmp=$BATS_TEST_TMPDIR/tmp.${row// /.}
    mkdir -p "$tmp"
    # shellcheck disable=SC2086  # the row's words
    TMPDIR=$tmp XDG_CACHE_HOME=$BATS_TEST_TMPDIR/cache stop_run $row scripts/debian-root 13 true
    # Stopped gracefully, its work folder went.
    [ "${row%% *}" = KILL ] || [ -z "$(ls -A "$tmp")" ]
  done <<'ROWS'
TERM first 143
HUP group 129
INT group 130
KILL group 137
KILL first 137
ROWS
}

@test ".ci/run stopped by TERM or SIGKILL to its group leaves no process of its run" {
  stop_run TERM first 143 .ci/run
  stop_run KILL group 137 .ci/run
}
