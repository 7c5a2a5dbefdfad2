# shellcheck shell=bash
# How a script ends, with all it started. Sourced.
#
# on_exit COMMAND: runs COMMAND (text, read by the shell when it runs) as
#   the script ends, however it ends but for SIGKILL: bash runs no EXIT trap
#   when TERM, INT or HUP end it, so those run COMMAND too, and end the
#   script with 128 + the signal's number. Before COMMAND, the process
#   groups that group_start started and that have not ended are ended
#   (end_groups): COMMAND cleans up after them, not under them. Sourcing
#   this file sets these traps with no COMMAND.
# in_group COMMAND...: runs COMMAND in a process group of its own, with
#   standard input from /dev/null, and waits for it; returns its exit code.
#   A signal that arrives while a program runs in the foreground is taken
#   only once that program has ended; while in_group waits, it is taken at
#   once, and the trap ends COMMAND's group. So whatever may run long runs
#   through in_group. A terminal's Ctrl-C (INT to the script's own group)
#   reaches COMMAND through the trap. Run by COMMAND of an in_group (or of
#   a lane of group_start), in_group runs its COMMAND in that group, in the
#   foreground: that group is ended as a whole.
# group_start COMMAND...: the same in the background (a lane beside the
#   script), from the script's own shell; group_pid is its process (and
#   group) id. group_wait PID waits for it.
# group_wait PID: waits for the first process of group PID; then ends what
#   is left of the group (a server a test left, say); returns the exit code.
# end_groups: ends the groups that have not ended, together: TERM (bats
#   then runs its teardowns, a script like this one its traps), and KILL to
#   what still runs KESTRIN_END_WAIT seconds later (default 20). Every wait
#   has an end. A script run by this one waits 4 seconds less, so it has
#   ended its own groups before this one would kill it.
# The run's processes: the first script of a run (no KESTRIN_RUN in its
#   environment) sets KESTRIN_RUN, which every process of the run inherits,
#   daemons included. Ended by a signal, that script ends, after the
#   groups, what of its run still runs outside them: a Wine prefix's
#   wineserver, and its programs, whose teardown a stopped test did not
#   reach, say: TERM, and KILL 2 seconds later (Wine's programs take no
#   TERM; their owners have ended already).

# A value other than 1 to 60 (a wrapper's leftover, say) is not taken.
case ${KESTRIN_END_WAIT:-} in
  [1-9] | [1-5][0-9] | 60) kestrin_end_wait=$KESTRIN_END_WAIT ;;
  *) kestrin_end_wait=20 ;;  # 20, 16, 12, 8, 4 down the deepest chain
esac
export KESTRIN_END_WAIT=$((kestrin_end_wait > 5 ? kestrin_end_wait - 4 : 2))
kestrin_groups=()
kestrin_in_group=
kestrin_run_first=
if [ -z "${KESTRIN_RUN:-}" ]; then
  export KESTRIN_RUN=$$.${EPOCHREALTIME/./}
  kestrin_run_first=1
fi
# shellcheck source=scripts/lib/marked.sh
source "$(dirname "${BASH_SOURCE[0]}")/marked.sh"

# COMMAND runs whole, and once: a command of it that fails (an rm of what
# may not be removed, say) neither ends it there, which errexit would, nor
# sets off the EXIT trap from within a signal's, nor changes the exit code.
on_exit() {
  # shellcheck disable=SC2064  # COMMAND's text is set now, its words read later
  trap "kestrin_ending; { $1; } || true" EXIT
  # shellcheck disable=SC2064
  trap "kestrin_ending signal; trap - EXIT; { $1; } || true; exit 143" TERM
  # shellcheck disable=SC2064
  trap "kestrin_ending signal; trap - EXIT; { $1; } || true; exit 130" INT
  # shellcheck disable=SC2064
  trap "kestrin_ending signal; trap - EXIT; { $1; } || true; exit 129" HUP
}

# kestrin_ending [signal]: a second signal does not cut the ending short (a
# caught signal, not an ignored one: what COMMAND starts may still be
# signalled).
kestrin_ending() {
  trap : TERM INT HUP
  end_groups
  if [ -n "${1:-}" ] && [ -n "$kestrin_run_first" ]; then
    end_strays
  fi
}

# end_strays: ends the processes of this run that still run.
end_strays() {
  local -a strays
  mapfile -t strays < <(marked_processes "KESTRIN_RUN=$KESTRIN_RUN")
  [ ${#strays[@]} -gt 0 ] || return 0
  kill -TERM "${strays[@]}" 2>/dev/null || true
  local end=$((${EPOCHREALTIME/./} + 2000000))
  while [ -n "$(marked_processes "KESTRIN_RUN=$KESTRIN_RUN")" ]; do
    if [ "${EPOCHREALTIME/./}" -ge "$end" ]; then
      mapfile -t strays < <(marked_processes "KESTRIN_RUN=$KESTRIN_RUN")
      kill -KILL "${strays[@]}" 2>/dev/null || true
      break
    fi
    sleep 0.1
  done
}

group_start() {
  kestrin_in_group=1  # this shell's copy, in the lane
  set -m  # job control: the job leads a process group of its own
  "$@" </dev/null &
  group_pid=$!
  set +m
  kestrin_in_group=
  kestrin_groups+=("$group_pid")
}

group_wait() {
  local status=0 pgid
  wait "$1" || status=$?
  stop_groups "$1"
  local -a left=()
  for pgid in "${kestrin_groups[@]}"; do
    [ "$pgid" = "$1" ] || left+=("$pgid")
  done
  kestrin_groups=("${left[@]}")
  return "$status"
}

in_group() {
  if [ -n "$kestrin_in_group" ]; then
    "$@" </dev/null
    return
  fi
  group_start "$@"
  group_wait "$group_pid"
}

end_groups() {
  [ ${#kestrin_groups[@]} -eq 0 ] || stop_groups "${kestrin_groups[@]}"
  kestrin_groups=()
}

# stop_groups PGID...: ends those groups (see end_groups) and reaps their
# first processes, this shell's children.
stop_groups() {
  local pgid
  if groups_running "$@"; then
    kill -TERM -- "${@/#/-}" 2>/dev/null || true
    kill -CONT -- "${@/#/-}" 2>/dev/null || true  # a stopped one takes it
    groups_end_within "$kestrin_end_wait" "$@" ||
      kill -KILL -- "${@/#/-}" 2>/dev/null || true
  fi
  for pgid in "$@"; do
    wait "$pgid" 2>/dev/null || true
  done
  return 0
}

# groups_end_within SECONDS PGID...: waits, up to SECONDS, until no process
# of those groups runs.
groups_end_within() {
  local end=$((${EPOCHREALTIME/./} + $1 * 1000000))
  shift
  while groups_running "$@"; do
    [ "${EPOCHREALTIME/./}" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# groups_running PGID...: a process of one of those groups runs (a zombie,
# ended but not yet reaped, does not).
groups_running() {
  local stat line state pgid
  for stat in /proc/[0-9]*/stat; do
    { read -r line <"$stat"; } 2>/dev/null || continue
    # After the name, in parentheses: state, parent, group, ...
    line=${line##*) }
    state=${line%% *}
    line=${line#* }
    line=${line#* }
    [ "$state" != Z ] || continue
    for pgid in "$@"; do
      [ "${line%% *}" != "$pgid" ] || return 0
    done
  done
  return 1
}

on_exit :
