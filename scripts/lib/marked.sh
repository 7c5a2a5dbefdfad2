# shellcheck shell=bash
# Processes known by a variable in their environment, which every process
# inherits from the one that started it (a daemon too). Sourced.

# marked_processes NAME=VALUE: the process ids of the processes with
# NAME=VALUE in their environment (zombies, ended but not reaped, have
# none), but for this shell and its script's ($$); one a line. Reads
# /proc, starts nothing.
marked_processes() {
  local folder pid variable
  local -a environment
  for folder in /proc/[0-9]*; do
    pid=${folder#/proc/}
    if [ "$pid" = "$BASHPID" ] || [ "$pid" = "$$" ]; then
      continue
    fi
    { mapfile -d '' -t environment <"$folder/environ"; } 2>/dev/null || continue
    for variable in "${environment[@]}"; do
      if [ "$variable" = "$1" ]; then
        echo "$pid"
        break
      fi
    done
  done
  return 0
}
