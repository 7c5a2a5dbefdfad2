# shellcheck shell=bash
# nap: a tenth of a second, with no process started: a read that times out
# on a pipe that this shell holds open at both ends. The waits at a run's
# end (on-exit.sh's end_group, namespace-init) would otherwise fork a sleep
# ten times a second: at the end of a run, several levels of them together
# kept a processor half busy. Where no such pipe can be opened (no
# /dev/fd), a sleep. Sourced.
nap() {
  if [ -z "${kestrin_nap_fd:-}" ] && ! { exec {kestrin_nap_fd}<> <(:); } 2>/dev/null; then
    kestrin_nap_fd=
    sleep 0.1
    return 0
  fi
  read -rt 0.1 -u "$kestrin_nap_fd" _ || true
}
