# shellcheck shell=bash
# bats_run FILE...: the bats tests in FILE..., each with its time, which
# must end within 30 minutes (they take about 3 to 6 here), in a process
# group of their own (in_group, on-exit.sh). bats' own per-test
# timeout is not used, since its watchdog can outlive a quick test under
# load and keep bats waiting out the whole timeout, a variable a wrapper
# left included. timeout stays in that group (--foreground): the group, not
# timeout, is what a signal ends; at the deadline it stops bats, and
# in_group what bats left. Sourced, after on-exit.sh.
bats_run() {
  local status=0
  BATS_TEST_TIMEOUT='' in_group timeout --foreground --kill-after=60 1800 bats --timing "$@" || status=$?
  # shellcheck disable=SC2154  # script_name: prelude.sh's
  [ "$status" -ne 124 ] || echo "${script_name:-bats_run}: bats $* did not end within 30 minutes; stopped it" >&2
  return "$status"
}
