# shellcheck shell=bash
# The processes of one run of a test, known by a variable in their
# environment, which every process a run starts inherits:
# KESTRIN_HARNESS_RUN=MARK. Sourced.

# marked_processes MARK: the process ids of the processes (zombies, ended
# but not reaped, aside) with KESTRIN_HARNESS_RUN=MARK in their
# environment, but for this shell and its script's ($$); one a line. Reads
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
      if [ "$variable" = "KESTRIN_HARNESS_RUN=$1" ]; then
        echo "$pid"
        break
      fi
    done
  done
  return 0
}
