# shellcheck shell=bash
# Finds Debian's 64-bit Wine loader and its wineserver. Sourced.
# The loader is always started through wine-fixed-layout (see there).
wine=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine-fixed-layout
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
# Wine's 32-bit loader (Debian's wine32:i386), which runs 32-bit programs in
# a 64-bit prefix (WoW64). It is an i386 Linux program.
# shellcheck disable=SC2034  # read by tests/wine/x86.sh
wine32=/usr/lib/wine/wine

# use_wine_prefix PREFIX [DLL_OVERRIDES]: the environment for a quiet 64-bit
# prefix that never shows the Mono or Gecko installer dialogs.
use_wine_prefix() {
  export WINEPREFIX=$1 WINEARCH=win64 WINEDEBUG=-all
  export WINEDLLOVERRIDES="${2:+$2;}mscoree,mshtml="
}

# make_wine_prefix LOG: fills $WINEPREFIX, logging to LOG, and waits until
# Wine is done.
make_wine_prefix() {
  "$wine" wineboot -i </dev/null >"$1" 2>&1
  "$wineserver" -w
}

# Now and then Wine did not start a program at all: its loader hands the
# program to start.exe, which failed with "Application could not be
# started, or no application associated with the specified file." and
# "ShellExecuteEx failed: Internal error.", and nothing of the program ran.
# The cause found (wine-fixed-layout) is gone; a start that fails so all
# the same is tried again. Any other outcome is the program's own.
wine_start_attempts=3

# wine_did_not_start FILE...: the files (a run's output) hold those two
# lines of start.exe's and nothing else.
wine_did_not_start() {
  local text
  text=$(cat -- "$@" | tr -d '\r' | sed '/^[[:space:]]*$/d')
  [ "$text" = "Application could not be started, or no application associated with the specified file."$'\n'"ShellExecuteEx failed: Internal error." ]
}

# wine_start_again ATTEMPT STATUS WHO PROGRAM FILE...: whether the run
# that ended with STATUS, its output in FILE..., is to be tried again: on
# a start that Wine did not make, before the last attempt. If so, says so
# (as WHO) on standard error and waits a second first.
wine_start_again() {
  local attempt=$1 status=$2 who=$3 program=$4
  shift 4
  if [ "$status" -eq 0 ] || [ "$attempt" -ge "$wine_start_attempts" ] ||
    ! wine_did_not_start "$@"; then
    return 1
  fi
  echo "$who: Wine did not start $program (start.exe: Internal error); trying again" >&2
  sleep 1
}

# wine_run PROGRAM [ARG...]: "$wine" PROGRAM ARG..., in the prefix that the
# environment names; its output and errors are shown once it has ended. A
# start that Wine did not make is tried again (wine_start_again). Returns
# the program's exit code.
wine_run() {
  local work attempt status
  work=$(mktemp -d)
  for ((attempt = 1; ; attempt++)); do
    status=0
    "$wine" "$@" >"$work/out" 2>"$work/err" || status=$?
    wine_start_again "$attempt" "$status" wine "$1" "$work/out" "$work/err" || break
  done
  cat "$work/out"
  cat "$work/err" >&2
  rm -rf -- "$work"
  return "$status"
}
