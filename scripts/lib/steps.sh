# shellcheck shell=bash
# The timer of a long run's steps. Sourced.
#   step NAME COMMAND...      runs COMMAND under a heading, noting how long it took
#   step_beside NAME LOG COMMAND...
#                             starts COMMAND in the background, its output into
#                             LOG, to run beside the steps that follow
#   step_wait                 waits for the steps started beside, shows their
#                             output, and fails if one failed
#   step_stop                 ends the steps started beside (for a trap)
#   step_times                each step's time, one line each
# step_heading: what each heading starts with (default "==").
step_heading=${step_heading:-==}
step_lines=()
step_beside_pids=()
step_beside_names=()
step_beside_logs=()

step() {
  local name=$1 start=$SECONDS
  shift
  echo "$step_heading $name"
  "$@"
  step_lines+=("$(printf '%5d s  %s' $((SECONDS - start)) "$name")")
  echo "$step_heading $name: done in $((SECONDS - start)) s"
}

step_beside() {
  local name=$1 log=$2
  shift 2
  echo "$step_heading $name: started beside the steps below (its output: $log)"
  rm -f -- "$log.end"
  (
    start=$SECONDS status=0
    "$@" >"$log" 2>&1 </dev/null || status=$?
    echo "$((SECONDS - start)) $status" >"$log.end"
  ) &
  step_beside_pids+=($!)
  step_beside_names+=("$name")
  step_beside_logs+=("$log")
}

step_wait() {
  local i seconds status failed=0
  for i in "${!step_beside_pids[@]}"; do
    wait "${step_beside_pids[$i]}" || true
    echo "$step_heading ${step_beside_names[$i]} (beside the steps above)"
    cat -- "${step_beside_logs[$i]}"
    read -r seconds status <"${step_beside_logs[$i]}.end" 2>/dev/null || { seconds='?'; status=1; }
    step_lines+=("$(printf '%5s s  %s (beside the others)' "$seconds" "${step_beside_names[$i]}")")
    echo "$step_heading ${step_beside_names[$i]}: exit code $status, done in $seconds s"
    [ "$status" = 0 ] || failed=1
  done
  step_beside_pids=()
  return "$failed"
}

# kill_tree PID: TERM to PID and every process below it, the lowest first.
kill_tree() {
  local child
  for child in $(pgrep -P "$1" 2>/dev/null); do kill_tree "$child"; done
  kill -TERM "$1" 2>/dev/null || true
}

step_stop() {
  local pid
  for pid in "${step_beside_pids[@]}"; do kill_tree "$pid"; done
  for pid in "${step_beside_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  step_beside_pids=()
}

step_times() {
  printf '%s\n' "${step_lines[@]}"
}
