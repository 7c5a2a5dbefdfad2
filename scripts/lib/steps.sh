# shellcheck shell=bash
# The timer of a long run's steps. Sourced.
#   step NAME COMMAND...      runs COMMAND under a heading, noting how long it took
#   step_times                each step's time, one line each
# step_heading: what each heading starts with (default "==").
step_heading=${step_heading:-==}
step_lines=()

step() {
  local name=$1 start=$SECONDS
  shift
  echo "$step_heading $name"
  "$@"
  step_lines+=("$(printf '%5d s  %s' $((SECONDS - start)) "$name")")
  echo "$step_heading $name: done in $((SECONDS - start)) s"
}

step_times() {
  printf '%s\n' "${step_lines[@]}"
}
