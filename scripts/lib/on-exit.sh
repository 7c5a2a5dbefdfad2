# shellcheck shell=bash
# on_exit COMMAND: runs COMMAND (text, read by the shell when it runs) as
# the script ends, however it ends but for SIGKILL: bash runs no EXIT trap
# when TERM, INT or HUP end it, so those run COMMAND too, and end the
# script with 128 + the signal's number. A signal that arrives while a
# program runs in the foreground is taken once that program has ended.
# Sourced.
on_exit() {
  # shellcheck disable=SC2064  # COMMAND's text is set now, its words read later
  trap "$1" EXIT
  # shellcheck disable=SC2064
  trap "$1; trap - EXIT; exit 143" TERM
  # shellcheck disable=SC2064
  trap "$1; trap - EXIT; exit 130" INT
  # shellcheck disable=SC2064
  trap "$1; trap - EXIT; exit 129" HUP
}
