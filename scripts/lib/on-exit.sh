# shellcheck shell=bash
# How a script ends, with all it started. Sourced.
#
# in_group COMMAND...: runs COMMAND in a process group of its own, from
#   /dev/null, waits for it and returns its exit code. The group's leader
#   (a small shell, below) gets USR1 from the kernel when this script dies,
#   however (setpriv --pdeathsig), and kills its group. While in_group
#   waits, a signal's trap runs at once and ends the group (end_group);
#   once COMMAND has ended, what is left of its group is ended too.
# alone COMMAND...: in_group, with COMMAND in a PID namespace of its own
#   under namespace-init, where alone_possible (as root). Killing the leader takes unshare with it, and unshare
#   (--kill-child) the namespace's first process, whose end ends all of
#   it. Where no PID namespace can be made, it says so and runs in_group.
# in_alone: this script is the COMMAND that alone started.
# on_exit COMMAND: runs COMMAND (text, read when it runs) as the script
#   ends, however it ends but for SIGKILL: on EXIT, and on TERM, INT and
#   HUP, which then end the script with 128 + the signal's number. Before
#   COMMAND, in_group's group is ended: COMMAND cleans up after it, not
#   under it. Sourcing this file sets these traps with no COMMAND.
# end_group: TERM to the group (bats then runs its teardowns, a script its
#   traps), KILL to what still runs KESTRIN_END_WAIT seconds later (default
#   20; a script run by this one waits 4 less, so it ends its own first).
#   No CONT: bats, continued while it takes TERM, skips its teardowns.

# A value other than 1 to 60 (a wrapper's leftover, say) is not taken.
case ${KESTRIN_END_WAIT:-} in
  [1-9] | [1-5][0-9] | 60) kestrin_end_wait=$KESTRIN_END_WAIT ;;
  *) kestrin_end_wait=20 ;;  # 20, 16, 12, 8, 4 down the deepest chain
esac
export KESTRIN_END_WAIT=$((kestrin_end_wait > 5 ? kestrin_end_wait - 4 : 2))
kestrin_group=
kestrin_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# COMMAND runs whole, and once: a command of it that fails (an rm of what
# may not be removed, say) neither ends it there, which errexit would, nor
# sets off the EXIT trap from within a signal's, nor changes the exit code.
# A second signal does not cut the ending short (a caught signal, not an
# ignored one: what COMMAND starts may still be signalled).
on_exit() {
  local signal
  # shellcheck disable=SC2064  # COMMAND's text is set now, its words read later
  trap "trap : TERM INT HUP; end_group; { $1; } || true" EXIT
  for signal in HUP:129 INT:130 TERM:143; do
    # shellcheck disable=SC2064
    trap "trap : TERM INT HUP; end_group; trap - EXIT; { $1; } || true; exit ${signal#*:}" "${signal%:*}"
  done
}

# The leader: USR1 (the parent-death signal) kills the group; other signals
# reach COMMAND from the one who signals the group, and the leader waits on.
# COMMAND gets INT and QUIT back, which bash ignores in a background job.
# shellcheck disable=SC2016  # the leader's own words
kestrin_leader='trap "kill -KILL 0" USR1
trap : TERM INT HUP
env --default-signal=INT,QUIT "$@" &
while :; do
  status=0
  wait "$!" || status=$?
  kill -0 "$!" 2>/dev/null || exit "$status"
done'

# kestrin_lead_function COMMAND...: the leader's loop, for a function.
kestrin_lead_function() {
  local child status
  trap : TERM INT HUP
  "$@" &
  child=$!
  while :; do
    status=0
    wait "$child" || status=$?
    kill -0 "$child" 2>/dev/null || exit "$status"
  done
}

in_group() {
  local status=0
  set -m  # job control: the job leads a process group of its own
  if [ "$(type -t "$1")" = function ]; then
    # A function of this script needs this shell's functions and variables:
    # its leader is a subshell, with no parent-death signal (as root the
    # run's PID namespace ends it; an ordinary user's run has none).
    kestrin_lead_function "$@" </dev/null &
  else
    setpriv --pdeathsig USR1 bash -c "$kestrin_leader" in_group "$@" </dev/null &
  fi
  kestrin_group=$!
  set +m
  wait "$kestrin_group" || status=$?
  end_group
  return "$status"
}

# alone_possible: a PID namespace can be made here, as root; else says why
# in one line and fails, and the script runs on as it is, its steps in
# their groups. An ordinary user's PID namespace needs a user namespace,
# and one that maps only the user leaves newuidmap nothing to map:
# scripts/debian-root's removal of a killed run's root (its subordinate
# ids) would fail inside.
# shellcheck disable=SC2154  # script_name: prelude.sh's
alone_possible() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "$script_name: as an ordinary user, no PID namespace of its own: what it starts is ended through its process groups" >&2
    return 1
  fi
  if ! unshare --pid --fork --kill-child --mount-proc true >/dev/null 2>&1; then
    echo "$script_name: no PID namespace of its own here (unshare --pid failed): what it starts is ended through its process groups" >&2
    return 1
  fi
}

alone() {
  in_group unshare --pid --fork --kill-child --mount-proc -- "$kestrin_lib/namespace-init" "$@"
}

# namespace-init sets KESTRIN_ALONE to its namespace; its COMMAND is its
# child, pid 2 or more, whose parent is pid 1.
in_alone() {
  local mine
  mine=$(readlink /proc/self/ns/pid)
  [ "${KESTRIN_ALONE:-}" = "$mine" ] && [ "$PPID" -eq 1 ]
}

end_group() {
  local pgid=$kestrin_group end=$((SECONDS + kestrin_end_wait))
  [ -n "$pgid" ] || return 0
  kestrin_group=
  if group_running "$pgid"; then
    kill -TERM -- "-$pgid" 2>/dev/null || true
    while group_running "$pgid" && [ "$SECONDS" -lt "$end" ]; do
      nap
    done
    kill -KILL -- "-$pgid" 2>/dev/null || true
  fi
  wait "$pgid" 2>/dev/null || true  # its leader, this shell's child
}

# shellcheck source=scripts/lib/nap.sh
source "$kestrin_lib/nap.sh"

# group_running PGID: a process of that group runs (a zombie, ended but not
# yet reaped, does not).
group_running() {
  local stat line state
  for stat in /proc/[0-9]*/stat; do
    { read -r line <"$stat"; } 2>/dev/null || continue
    # After the name, in parentheses: state, parent, group, ...
    line=${line##*) }
    state=${line%% *}
    line=${line#* }
    line=${line#* }
    [ "$state" = Z ] || [ "${line%% *}" != "$1" ] || return 0
  done
  return 1
}

on_exit :
