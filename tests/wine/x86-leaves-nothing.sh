#!/bin/bash
# x86.sh leaves the machine as it found it: no binfmt_misc entry of its own
# and no binfmt_misc mount that was not there before, also where a run that
# was killed left its entry (and its mount) behind.
#
#   x86-leaves-nothing.sh record STATE     what the machine has now, into STATE
#   x86-leaves-nothing.sh check STATE      fails unless the machine has that
#   x86-leaves-nothing.sh killed-run PREFIX HARNESS.exe KESTRIN32.exe
#       leaves what a killed x86.sh leaves (the mount, if it was not there,
#       and its entry), runs x86.sh, and checks that the entry is gone; then
#       takes back its own mount and checks the machine is as before.
#       Exits with 77 (skipped) where it cannot plant the entry: not root,
#       no qemu-i386-static, or no binfmt_misc.
#   x86-leaves-nothing.sh sigkill PREFIX HARNESS.exe KESTRIN32.exe
#       starts x86.sh, kills it with SIGKILL while its tests run, and checks
#       that the machine is as before: no entry, no mount, no wineserver
#       more than before. Exits with 77 where x86.sh registers on the
#       machine itself (no private binfmt_misc), where SIGKILL leaves the
#       entry for the next run to remove, or runs no emulator at all; that
#       run is ended with TERM instead, and its trap stops what it started.
# shellcheck source=scripts/lib/prelude.sh
source "$(dirname "$0")/../../scripts/lib/prelude.sh"
here=$script_dir
wine_prefix_sh=$kestrin_root/scripts/lib/wine-prefix.sh
# shellcheck source=tests/wine/x86-binfmt.sh
source "$here/x86-binfmt.sh"

# The binfmt_misc mount and the entries registered, one a line.
machine_state() {
  if awk '$5 == "'"$binfmt"'" { found = 1 } END { exit !found }' /proc/self/mountinfo &&
     [ -f "$binfmt/status" ]; then
    echo "binfmt_misc mounted"
    local entry
    for entry in "$binfmt"/*; do
      case $(basename "$entry") in status | register) ;; *) echo "entry $(basename "$entry")" ;; esac
    done
  else
    echo "binfmt_misc not mounted"
  fi
}

case ${1:-} in
  record)
    machine_state >"$2"
    ;;
  check)
    if ! diff -u "$2" <(machine_state); then
      echo "x86.sh left the machine changed (- before, + now)" >&2
      exit 1
    fi
    echo "as found: $(tr '\n' ';' <"$2")"
    ;;
  killed-run)
    prefix=$2 harness=$3 kestrin32=$4
    qemu=$(command -v qemu-i386-static || true)
    if [ "$(id -u)" -ne 0 ] || [ -z "$qemu" ]; then
      echo "skipped: needs root and qemu-i386-static"
      exit 77
    fi
    before=$(machine_state)
    mounted=
    if [ ! -f "$binfmt/status" ]; then
      mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null ||
        { echo "skipped: binfmt_misc cannot be mounted here"; exit 77; }
      mounted=1
    fi
    # shellcheck disable=SC2317  # run by the EXIT trap
    take_back() {
      [ ! -e "$binfmt/$binfmt_entry" ] || echo -1 >"$binfmt/$binfmt_entry" || true
      [ -z "$mounted" ] || umount "$binfmt" || true
    }
    trap take_back EXIT
    if [ -e "$binfmt/$binfmt_entry" ]; then
      echo "a $binfmt_entry entry is there already; not planting one" >&2
      exit 1
    fi
    # Planted also where the kernel runs i386 programs itself: x86.sh then
    # takes the entry as it finds it, and must still remove it.
    # What x86.sh registers, as a run killed before its end leaves it.
    register_i386 "$qemu"
    echo "left as a killed run leaves it: $(machine_state | tr '\n' ';')"
    KESTRIN_X86_FILTER='MainPaths/ScenarioTest.Run/help' "$here/x86.sh" "$prefix" "$harness" "$kestrin32"
    if [ -e "$binfmt/$binfmt_entry" ]; then
      echo "x86.sh left the $binfmt_entry entry of the killed run" >&2
      exit 1
    fi
    take_back
    trap - EXIT
    if [ "$before" != "$(machine_state)" ]; then
      echo "the machine is not as before: was '$before', is '$(machine_state)'" >&2
      exit 1
    fi
    echo "x86.sh removed the killed run's entry; the machine is as before"
    ;;
  sigkill)
    prefix=$2 harness=$3 kestrin32=$4
    log=$(mktemp)
    trap 'rm -f "$log"' EXIT
    before=$(machine_state)
    servers=$(pgrep -c -x wineserver || true)
    "$here/x86.sh" "$prefix" "$harness" "$kestrin32" >"$log" 2>&1 &
    run=$!
    # Killed once its tests have started, or after two minutes at most.
    for _ in $(seq 240); do
      grep -q 'WoW64 prefix made' "$log" && break
      kill -0 "$run" 2>/dev/null || break
      sleep 0.5
    done
    cat "$log"
    if ! grep -q 'registered in a binfmt_misc of this run' "$log"; then
      # Without namespaces of its own a SIGKILL would leave its prefix's
      # wineserver and tests running: TERM, whose trap stops them, instead.
      kill -TERM "$run" 2>/dev/null || true
      for _ in $(seq 600); do kill -0 "$run" 2>/dev/null || break; sleep 0.5; done
      kill -KILL "$run" 2>/dev/null || true
      wait "$run" 2>/dev/null || true
      echo "skipped: x86.sh did not take its private binfmt_misc here"
      exit 77
    fi
    sleep 2
    kill -KILL "$run"
    wait "$run" 2>/dev/null || true
    # The namespaces' processes end with their first one, asynchronously.
    for _ in $(seq 20); do
      [ "$(pgrep -c -x wineserver || true)" -le "$servers" ] && break
      sleep 0.5
    done
    # The killed run's prefix (1.3 GB) is all it leaves, and goes too.
    "$wine_prefix_sh" "$prefix" teardown
    if [ "$before" != "$(machine_state)" ]; then
      echo "a killed x86.sh changed the machine: was '$before', is '$(machine_state)'" >&2
      exit 1
    fi
    if [ "$(pgrep -c -x wineserver || true)" -gt "$servers" ]; then
      echo "a killed x86.sh left a wineserver running" >&2
      exit 1
    fi
    echo "x86.sh killed with SIGKILL: nothing registered, nothing mounted, nothing running"
    ;;
  *)
    usage_error "$0 record|check STATE, or killed-run|sigkill PREFIX HARNESS KESTRIN32"
    ;;
esac
